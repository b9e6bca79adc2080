// vi.cpp -- the one place a frame ends on the host: present, the event pump,
// the sleep to the frame deadline and the start of the next frame.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "gfx_config.h"
#include "gx.h"
#include "port_hud.h"
#include "port_state.h"
#include "sdk_os.h"
#include "sdk_vi.h"
#include "vi_services.h"

// The game's whole-millisecond frame time, read by the frame-rate log. Weak:
// programs without the game (platform tests) have none.
extern s32 g_iDeltaTimeMS __attribute__((weak));

namespace {
u64 s_nextFrameNS;
u32 s_retraceCount;
VIRetraceCallback s_postRetrace;

u64 s_lastRetraceNS;
u64 s_spanNS;
u64 s_idleNS;

// A sleep wakes late by the scheduler, so it is cut short by about as much as
// sleeps overshoot and the rest is waited out on the clock. The margin is a
// high percentile of the recent overshoots, not the last or the worst: one
// late wake-up (another process, the host of a virtual machine) would then
// keep the next frames spinning for long, and a thread that spins is the one
// that loses its processor. Steady lateness (a loaded machine) moves the
// percentile within a few frames.
constexpr u32 kOvershoots = 64;
constexpr u32 kAboveMargin = 3; // overshoots of the last 64 allowed past the margin: about the 95th percentile
constexpr u64 kMarginFloorNS = 20000;
constexpr u64 kMarginCeilingNS = 2000000;
constexpr u64 kFirstOvershootNS = 150000; // assumed until sleeps have been measured

struct SleepMargin {
    u64 overshoot[kOvershoots];
    u32 next = 0;
    u64 ns = kFirstOvershootNS + kMarginFloorNS;
    SleepMargin() { std::fill(std::begin(overshoot), std::end(overshoot), kFirstOvershootNS); }

    void Note(u64 over)
    {
        overshoot[next] = over;
        next = (next + 1) % kOvershoots;
        u64 sorted[kOvershoots];
        std::copy(std::begin(overshoot), std::end(overshoot), sorted);
        u64* at = sorted + kOvershoots - 1 - kAboveMargin;
        std::nth_element(sorted, at, std::end(sorted));
        ns = std::min(*at + kMarginFloorNS, kMarginCeilingNS);
    }
} s_margin;

bool NoViWait()
{
    static int s_on = -1;
    if (s_on < 0) {
        const char* v = Port_Env("ZOLT_NO_VIWAIT");
        s_on = v && v[0] == '1';
    }
    return s_on;
}

struct FpsLog {
    bool known = false;
    bool on = false;
    u64 startNS = 0;
    s32 frames = 0;
    s64 deltaSumMS = 0;
} s_fps;

void FpsLogFrame()
{
    if (!s_fps.known) {
        s_fps.known = true;
        s_fps.on = Port_Env("ZOLT_FPSLOG") != nullptr;
        s_fps.startNS = VI_PortNow();
    }
    if (!s_fps.on)
        return;
    s_fps.frames++;
    s_fps.deltaSumMS += &g_iDeltaTimeMS ? g_iDeltaTimeMS : 0;
    const u64 now = VI_PortNow();
    const u64 elapsed = now - s_fps.startNS;
    if (elapsed <= 4999999999ull)
        return;
    const double frames = s_fps.frames;
    Port_Log("FPS %.2f (game delta avg %.2f ms, %.2f ms/frame of work in %d frames)",
             frames * 1e9 / static_cast<double>(elapsed), static_cast<double>(s_fps.deltaSumMS) / frames,
             static_cast<double>(s_spanNS - s_idleNS) / frames / 1e6, s_fps.frames);
    s_fps.startNS = now;
    s_fps.frames = 0;
    s_fps.deltaSumMS = 0;
    s_idleNS = 0;
    s_spanNS = 0;
}
} // namespace

u64 VI_PortPeriodNS()
{
    return 1000000000ull / static_cast<u64>(Port_GfxFrameRate());
}

// Weak, both: a test program paces frames on a clock of its own.
__attribute__((weak)) u64 VI_PortNow()
{
    return SDL_GetTicksNS();
}

__attribute__((weak)) void VI_PortSleep(u64 ns)
{
    VI_PortSleepPrecise(ns, SDL_GetTicksNS, SDL_DelayNS);
}

void VI_PortSleepPrecise(u64 ns, u64 (*now)(), void (*delay)(u64 ns))
{
    const u64 start = now();
    const u64 target = start + ns;
    if (ns > s_margin.ns) {
        const u64 want = ns - s_margin.ns;
        delay(want);
        const u64 slept = now() - start;
        s_margin.Note(slept > want ? slept - want : 0);
    }
    while (now() < target)
        SDL_CPUPauseInstruction();
}

u64 VI_PortNextDeadline()
{
    return s_nextFrameNS;
}

void VIInit()
{
    // The sleeps to the deadline end when asked, not up to the default 50 us later.
#ifdef __linux__
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    s_nextFrameNS = VI_PortNow() + VI_PortPeriodNS();
}

void VI_PortPace()
{
    const u64 t = VI_PortNow();
    const u64 period = VI_PortPeriodNS();
    if (t < s_nextFrameNS) {
        if (NoViWait()) {
            s_nextFrameNS = t + period;
            return;
        }
        const u64 wait = s_nextFrameNS - t;
        VI_PortSleep(wait);
        s_idleNS += wait;
        // On time: stay on the grid, so frames do not drift by their wake-up lag.
        s_nextFrameNS += period;
    } else {
        // Late: start a new grid from now rather than rushing frames to catch up.
        s_nextFrameNS = t + period;
    }
}

void Port_PumpEvents()
{
    Pad_PortMouseUpdate();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        Port_TextHandleEvent(&e);
        if (e.type == SDL_EVENT_QUIT) {
            g_port.quit = 1;
            continue;
        }
        if (e.type == SDL_EVENT_KEY_DOWN &&
            (e.key.key == SDLK_F11 || (e.key.key == SDLK_RETURN && (e.key.mod & SDL_KMOD_ALT)))) {
            g_port.fullscreen = !g_port.fullscreen;
            if (g_port.window)
                SDL_SetWindowFullscreen(g_port.window, g_port.fullscreen != 0);
        }
        Pad_PortHandleEvent(&e);
    }
    // Every file is written whole when saved, so nothing is lost by not shutting down in order.
    if (g_port.quit)
        std::exit(g_port.exitStatus);
}

void VIWaitForRetrace()
{
    const u64 now = VI_PortNow();
    if (s_lastRetraceNS != 0)
        s_spanNS += now - s_lastRetraceNS;
    s_lastRetraceNS = now;

    GX_PortPresent();
    Port_PumpEvents();
    Port_GiantUnlock();
    VI_PortPace();
    Port_GiantLock();
    Port_InterruptPoint();
    s_retraceCount++;
    Port_HudTick();
    FpsLogFrame();
    Pad_PortSample();
    if (s_postRetrace)
        s_postRetrace(s_retraceCount);
    GX_PortBeginFrame();
}

VIRetraceCallback VISetPostRetraceCallback(VIRetraceCallback callback)
{
    VIRetraceCallback prev = s_postRetrace;
    s_postRetrace = callback;
    return prev;
}

u32 VIGetNextField()
{
    return s_retraceCount & 1;
}

u32 VIGetTvFormat()
{
    return 0;
}

void VIConfigure(const GXRenderModeObj*) {}
void VIFlush() {}
void VISetNextFrameBuffer(void*) {}
void VISetBlack(BOOL) {}
