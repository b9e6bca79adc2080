// vi_clock.h -- the frame pacing's clock and sleep (VI_PortNow, VI_PortSleep)
// in the programs that link this file: a test sets its own, a fake clock or a
// sleep that only counts; while it sets none, the system's run as in the game.
#pragma once

#include "port.h"

namespace VIClock {

/** Pace on `now` (ns) and `sleep` from now on; a null one is the system's again. */
void Set(u64 (*now)(), void (*sleep)(u64 ns));

} // namespace VIClock
