// Frame pacing on a fake clock, and the event pump's full-screen keys and quit.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define LSAN_OFF() __lsan_disable()
#define LSAN_ON() __lsan_enable()
#else
#define LSAN_OFF()
#define LSAN_ON()
#endif

#include "port_state.h"
#include "sdk_vi.h"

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
        VI_PortSetClock(FakeNow, FakeSleep);
    }
    void TearDown() override { VI_PortSetClock(nullptr, nullptr); }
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

} // namespace
