// net_clock.cpp -- the transport's clock as the test sets it.
#include "net_clock.h"

#include <SDL3/SDL.h>

#include <atomic>

#include "net_internal.h"

namespace {
std::atomic<u64 (*)()> s_now{nullptr}; // read on the network thread
} // namespace

void NetClock::Set(u64 (*now)())
{
    s_now = now;
}

u64 Net_Now()
{
    u64 (*now)() = s_now.load();
    return now ? now() : SDL_GetTicks();
}
