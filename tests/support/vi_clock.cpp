// vi_clock.cpp -- the frame pacing's clock and sleep as the test sets them.
#include "vi_clock.h"

#include <SDL3/SDL.h>

#include "sdk_vi.h"

namespace {
u64 (*s_now)();
void (*s_sleep)(u64 ns);
} // namespace

void VIClock::Set(u64 (*now)(), void (*sleep)(u64 ns))
{
    s_now = now;
    s_sleep = sleep;
}

u64 VI_PortNow()
{
    return s_now ? s_now() : SDL_GetTicksNS();
}

void VI_PortSleep(u64 ns)
{
    if (s_sleep)
        s_sleep(ns);
    else
        VI_PortSleepPrecise(ns, SDL_GetTicksNS, SDL_DelayNS);
}
