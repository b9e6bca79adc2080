// A test-side pad source: four SDL virtual gamepads in the four ports, pressed
// and held by virtual key, sampled by the game's own input when the test says a
// retrace happened. Also the test's say over which ports count as plugged in.
#pragma once

#include <utility>
#include <vector>

#include "port.h"

namespace TestPads {

/** Four virtual gamepads fill the ports and the game's input is created; once per program. */
void Attach();
/** The key goes down on `pad` at the next Retrace and up at the one after. */
void Press(s32 pad, s32 key);
/** The key goes down (or up) at the next Retrace and stays so. */
void Hold(s32 pad, s32 key, bool down);
/** One retrace: the buttons change as asked and the pads are sampled into the game's records. */
void Retrace();
/** Every key up, sampled, and all four ports plugged in again. */
void Reset();
/** The rumble requests (low, high motor) pad `pad`'s gamepad saw, oldest first; Reset clears them. */
std::vector<std::pair<u16, u16>> Rumbles(s32 pad);
/** The ports (bit per port) that count as plugged in; all four unless a test pulls one. */
void SetPluggedIn(u32 mask);

} // namespace TestPads
