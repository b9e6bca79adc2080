// mixer_clock.h -- the game's mixed sound on the game's own clock: the "ax"
// thread stopped once the game has started it, and each fixed step of game
// time mixed as the blocks it covers, so that what a session hears does not
// depend on how fast the machine runs it.
#pragma once

#include <vector>

#include "port.h"

namespace MixerClock {

/**
 * Stops the mixer thread that the game started (its voices and callbacks
 * stay); from now on only Step mixes. Needs a fixed game step
 * (ZOLT_FIXEDSTEP or ZOLT_DETERMINISTIC): false without one.
 */
bool Take();
/** Mixes the blocks one fixed step of game time covers, appended to `out` as interleaved stereo. */
void Step(std::vector<f32>* out);
/** FNV-1a (64-bit) over the samples' bytes. */
u64 Digest(const f32* samples, size_t count);

} // namespace MixerClock
