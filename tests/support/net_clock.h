// net_clock.h -- the transport's clock (Net_Now) in the programs that link
// this file: a test sets a clock of its own; while it sets none, the clock is
// SDL's, as in the game.
#pragma once

#include "port.h"

namespace NetClock {

/** The transport's clock (ms) from now on; null: SDL's again. */
void Set(u64 (*now)());

} // namespace NetClock
