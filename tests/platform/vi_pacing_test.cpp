// Frame pacing on a fake clock, and the event pump's full-screen keys and quit.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define LSAN_OFF() __lsan_disable()
#define LSAN_ON() __lsan_enable()
#else
#define LSAN_OFF()
#define LSAN_ON()
#endif

#include "gx_recorder.h"
#include "port_state.h"
#include "sdk_os.h"
#include "sdk_vi.h"
#include "test_arena.h"
#include "vi_clock.h"

namespace {

constexpr u64 kPeriod60 = 16666666;

u64 g_now;
u64 g_wakeLag;
std::vector<u64> g_sleeps;

u64 FakeNow() { return g_now; }
void FakeSleep(u64 ns)
{
    g_sleeps.push_back(ns);
    g_now += ns + g_wakeLag;
}

class Pacing : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_port.maxFps = 60;
        g_now = 5000000000ull;
        g_wakeLag = 80000; // the sleep overshoots by 80 us
        g_sleeps.clear();
        VIClock::Set(FakeNow, FakeSleep);
    }
    void TearDown() override
    {
        VIClock::Set(nullptr, nullptr);
    }
};

TEST_F(Pacing, OnTimeFramesStayOnTheGrid)
{
    const u64 start = g_now;
    VIInit();
    EXPECT_EQ(VI_PortNextDeadline(), start + kPeriod60);
    for (int frame = 0; frame < 120; frame++) {
        g_now += 5000000; // 5 ms of work
        const u64 deadline = VI_PortNextDeadline();
        const u64 before = g_now;
        VI_PortPace();
        ASSERT_EQ(VI_PortNextDeadline(), start + (frame + 2) * kPeriod60) << frame;
        // The sleep covers exactly what was left to the deadline; its lag does not accumulate.
        ASSERT_EQ(g_sleeps.back(), deadline - before) << frame;
    }
    EXPECT_EQ(g_sleeps.size(), 120u);
    // After the first frame each sleep is the period less the work and the previous lag.
    EXPECT_EQ(g_sleeps[10], kPeriod60 - 5000000 - g_wakeLag);
}

TEST_F(Pacing, ALateFrameRebasesWithoutCatchingUp)
{
    VIInit();
    g_now += 5000000;
    VI_PortPace();
    const u64 missed = VI_PortNextDeadline();
    g_now = missed + 40000000; // this frame ends 40 ms after its deadline
    VI_PortPace();
    EXPECT_EQ(g_sleeps.size(), 1u); // no sleep for the late frame
    EXPECT_EQ(VI_PortNextDeadline(), g_now + kPeriod60);

    const u64 rebased = g_now;
    for (int frame = 0; frame < 5; frame++) {
        g_now += 5000000;
        VI_PortPace();
        // Full sleeps again: nothing rushes to make up the lost frames.
        EXPECT_GE(g_sleeps.back(), kPeriod60 - 5000000 - g_wakeLag);
        EXPECT_EQ(VI_PortNextDeadline(), rebased + (frame + 2) * kPeriod60);
    }
}

TEST_F(Pacing, RateRules)
{
    struct Case {
        int fps;
        u64 period;
    };
    static const Case kCases[] = {{60, 16666666}, {0, 1000000}, {1001, 1000000}, {1000, 1000000},
                                  {29, 33333333}, {30, 33333333}, {144, 6944444}};
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.fps);
        g_port.maxFps = k.fps;
        EXPECT_EQ(VI_PortPeriodNS(), k.period);
    }
}

// The precise sleep itself on a fake clock: the system's sleep overshoots by
// g_overshoot and each clock read takes a microsecond, so the reads after a
// sleep count the microseconds spent spinning to the deadline.
u64 g_overshoot;
u32 g_readsAfterSleep;
u64 TickingNow()
{
    g_readsAfterSleep++;
    return g_now += 1000;
}
void OvershootingDelay(u64 ns)
{
    g_now += ns + g_overshoot;
    g_readsAfterSleep = 0;
}
void PreciseOnTheFakes(u64 ns) { VI_PortSleepPrecise(ns, TickingNow, OvershootingDelay); }

TEST_F(Pacing, OneLateWakeKeepsNoFrameSpinningAndSteadyLatenessIsWaitedOut)
{
    VIClock::Set(TickingNow, PreciseOnTheFakes);
    VIInit();
    struct Frame {
        u64 lateUs;
        u32 spinUs;
    };
    const auto frame = [] {
        g_now += 5000000;
        const u64 deadline = VI_PortNextDeadline();
        VI_PortPace();
        return Frame{(g_now - deadline) / 1000, g_readsAfterSleep};
    };
    const auto run = [&](int frames, u64 overshootUs) {
        std::vector<Frame> out;
        g_overshoot = overshootUs * 1000;
        for (int i = 0; i < frames; i++)
            out.push_back(frame());
        return out;
    };
    // Quiet: sleeps overshoot by 60 us; once that is known, frames end on time after a short spin.
    for (const Frame& f : run(64, 60))
        EXPECT_LE(f.lateUs, 5u);
    for (const Frame& f : run(20, 60)) {
        EXPECT_LE(f.lateUs, 5u);
        EXPECT_LE(f.spinUs, 40u);
    }
    // One sleep 2 ms late: that frame is late, the next ones spin no longer than before.
    EXPECT_GT(run(1, 2000)[0].lateUs, 1900u);
    for (const Frame& f : run(20, 60)) {
        EXPECT_LE(f.lateUs, 5u);
        EXPECT_LE(f.spinUs, 40u);
    }
    // Sleeps 1 ms late on every frame (a loaded machine): after a few frames
    // the sleep ends early enough and the frames end on time again.
    const std::vector<Frame> loaded = run(30, 1000);
    for (size_t i = 4; i < loaded.size(); i++) {
        EXPECT_LE(loaded[i].lateUs, 5u) << i;
        EXPECT_LE(loaded[i].spinUs, 40u) << i;
    }
}

void PushKey(SDL_Keycode key, SDL_Keymod mod)
{
    SDL_Event e = {};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.key = key;
    e.key.mod = mod;
    e.key.down = true;
    SDL_PushEvent(&e);
}

class Pump : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The event start-up opens the session bus, whose library keeps memory
        // past SDL_Quit; what is allocated meanwhile is not the pump's to free.
        LSAN_OFF();
        SDL_SetHint(SDL_HINT_SHUTDOWN_DBUS_ON_QUIT, "1");
        ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS));
        g_port.quit = 0;
        g_port.fullscreen = 0;
        g_port.window = nullptr;
    }
    void TearDown() override
    {
        SDL_Quit();
        LSAN_ON();
    }
};

TEST_F(Pump, FullScreenKeysToggleOnEachKeyDown)
{
    struct Case {
        SDL_Keycode key;
        SDL_Keymod mod;
        int fullscreen;
    };
    static const Case kCases[] = {
        {SDLK_F11, SDL_KMOD_NONE, 1},     {SDLK_RETURN, SDL_KMOD_LALT, 0}, {SDLK_RETURN, SDL_KMOD_NONE, 0},
        {SDLK_RETURN, SDL_KMOD_RALT, 1}, {SDLK_A, SDL_KMOD_LALT, 1},      {SDLK_F11, SDL_KMOD_SHIFT, 0},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.key);
        PushKey(k.key, k.mod);
        Port_PumpEvents();
        EXPECT_EQ(g_port.fullscreen, k.fullscreen);
    }
}

TEST_F(Pump, QuitEndsTheProcessWithStatusZeroAfterTheQueue)
{
    EXPECT_EXIT(
        {
            // Shows, as the process ends, that the key after the quit was still handled.
            std::atexit(+[] {
                std::fprintf(stderr, "fullscreen at exit %d\n", g_port.fullscreen);
                SDL_Quit();
            });
            SDL_Event quit = {};
            quit.type = SDL_EVENT_QUIT;
            SDL_PushEvent(&quit);
            PushKey(SDLK_F11, SDL_KMOD_NONE);
            Port_PumpEvents();
            // Not reached: the pump ends the process once the queue is drained.
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "fullscreen at exit 1");
    // The quit flag set by someone else ends the process at the next pump too.
    EXPECT_EXIT(
        {
            std::atexit(SDL_Quit);
            g_port.quit = 1;
            Port_PumpEvents();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

// One retrace watched from every side it touches: the clock, the renderer, the
// full-screen key the pump handles, a load that can run only while the frame
// gives up the giant lock, and the post-retrace callback. Each entry carries
// the full-screen flag, which shows whether the pump has run yet.
std::vector<std::string> g_steps;
GXRenderer g_watched;
void (*g_recPresent)();
void (*g_recClear)(const f32*, f32);
OSThread g_load;
SDL_Semaphore* g_loadDone;
bool g_armLoad;
u32 g_callbackCount;

void Step(const char* what)
{
    g_steps.push_back(std::string(what) + " " + std::to_string(g_port.fullscreen));
}

u64 StepNow()
{
    Step("now");
    return g_now;
}

void StepSleep(u64 ns)
{
    g_now += ns;
    if (!g_armLoad)
        return;
    Step("sleep");
    // The load gets the giant lock only if the frame let go of it; the wait is
    // bounded only so that a frame that keeps it fails instead of hanging.
    OSResumeThread(&g_load);
    SDL_WaitSemaphoreTimeout(g_loadDone, 10000);
    Step("woke");
}

void* LoadBody(void*)
{
    Step("load");
    SDL_SignalSemaphore(g_loadDone);
    return nullptr;
}

class Retrace : public Pump {
protected:
    void SetUp() override
    {
        Pump::SetUp();
        TestEnv::EnsureOS();
        g_port.maxFps = 60;
        g_now = 9000000000ull;
        g_steps.clear();
        g_armLoad = false;
        g_loadDone = SDL_CreateSemaphore(0);
        OSCreateThread(&g_load, LoadBody, nullptr, nullptr, 20480, 16, 1);
        GXRec::Install();
        g_watched = *g_gxr;
        g_recPresent = g_watched.present;
        g_recClear = g_watched.clear;
        g_watched.present = [] {
            Step("present");
            g_recPresent();
        };
        g_watched.clear = [](const f32* rgba, f32 depth) {
            Step("clear");
            g_recClear(rgba, depth);
        };
        g_gxr = &g_watched;
        VIClock::Set(StepNow, StepSleep);
        VISetPostRetraceCallback([](u32 count) {
            g_callbackCount = count;
            Step("callback");
        });
    }
    void TearDown() override
    {
        VISetPostRetraceCallback(nullptr);
        VIClock::Set(nullptr, nullptr);
        GXRec::Install();
        SDL_DestroySemaphore(g_loadDone);
        Pump::TearDown();
    }
};

TEST_F(Retrace, StepsRunInOrder)
{
    VIInit();
    VIWaitForRetrace(); // the first retrace also starts the frame-rate log's clock
    const u32 count = g_callbackCount;

    GX_DrawInit(); // the next frame begin clears the new EFB
    g_now += 5000000;
    PushKey(SDLK_F11, SDL_KMOD_NONE);
    g_armLoad = true;
    g_steps.clear();
    VIWaitForRetrace();

    const std::vector<std::string> expected = {
        "now 0",      // the time between retraces is taken first
        "present 0",  // then the finished frame is shown, before the events
        "now 1",      // the pump has run: the pacing clock is read after it
        "sleep 1",    // to the deadline, without the giant lock:
        "load 1",     // a load runs meanwhile
        "woke 1",
        "callback 1", // the lock is back, the frame counted
        "clear 1",    // and the next frame begins last
    };
    EXPECT_EQ(g_steps, expected);
    EXPECT_EQ(g_callbackCount, count + 1);
}

} // namespace
