// Frame time from the time base: clamping, the carried rest, fixed steps,
// the wrap of the reading, and the repeating timers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <algorithm>

#include "fresh_process.h"
#include "standin_calls.h"
#include "test_arena.h"
#include "time_handler.h"
#include "world_records.h"

namespace {

constexpr u32 kStart = 1000000;

/** Ticks of the 40.5 MHz time base for `us` microseconds (us even keeps it whole). */
u32 Ticks(u32 us)
{
    return static_cast<u32>(static_cast<u64>(us) * 81 / 2);
}

TEST(FrameTime, ClampsToOneTo34Ms)
{
    struct Case {
        u32 frameUs;
        s32 ms;
        f32 fms, sec, inv, f60;
        s32 i60;
    };
    static const Case kCases[] = {
        {100000, 34, 34.0f, 0.034f, 29.411762f, 2.04f, 2},
        {34000, 34, 34.0f, 0.034f, 29.411762f, 2.04f, 2},
        {200, 1, 1.0f, 0.001f, 999.99994f, 0.06f, 0},
        {20000, 20, 20.0f, 0.02f, 50.0f, 1.2f, 1},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.frameUs);
        TimeHandler_ResetAt(Ticks(kStart));
        TimeHandler_MeasureAt(Ticks(kStart + k.frameUs), 0);
        EXPECT_EQ(g_iDeltaTimeMS, k.ms);
        EXPECT_FLOAT_EQ(g_fDeltaTimeMS, k.fms);
        EXPECT_FLOAT_EQ(g_fDeltaTimeSec, k.sec);
        EXPECT_FLOAT_EQ(g_fDeltaTimeSec_inv, k.inv);
        EXPECT_FLOAT_EQ(g_fDeltaTime60th, k.f60);
        EXPECT_EQ(g_iDeltaTime60th, k.i60);
    }
}

std::vector<s32> RunFrames(u32 frameUs, u32 fixedUs, int frames)
{
    std::vector<s32> ms;
    TimeHandler_ResetAt(Ticks(kStart));
    for (int i = 1; i <= frames; i++) {
        TimeHandler_MeasureAt(Ticks(kStart + i * frameUs), fixedUs);
        ms.push_back(g_iDeltaTimeMS);
    }
    return ms;
}

TEST(FrameTime, SubMillisecondRestIsCarried)
{
    EXPECT_EQ(RunFrames(16500, 0, 6), (std::vector<s32>{16, 17, 16, 17, 16, 17}));
    EXPECT_FLOAT_EQ(g_fDeltaTimeMS, 16.5f);
    EXPECT_EQ(g_iLastDeltaTimeMS, 16); // the previous frame's, without the rest
}

TEST(FrameTime, FixedStepIgnoresTheClock)
{
    for (u32 clockUs : {2u, 16500u, 90000u}) {
        SCOPED_TRACE(clockUs);
        EXPECT_EQ(RunFrames(clockUs, 16667, 6), (std::vector<s32>{16, 17, 17, 16, 17, 17}));
        EXPECT_FLOAT_EQ(g_fDeltaTimeMS, 16.667f);
        EXPECT_EQ(g_iDeltaTime60th, 1);
    }
}

TEST(FrameTime, SwitchesChooseTheStep)
{
    // Each case runs in a fresh process: the switches are read once.
    struct Case {
        const char* deterministic;
        const char* step;
        s32 ms;
    };
    static const Case kCases[] = {{"1", nullptr, 16}, {nullptr, "20000", 20}, {"1", "5000", 5}};
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.ms);
        std::vector<std::string> env;
        if (k.deterministic)
            env.push_back(std::string("ZOLT_DETERMINISTIC=") + k.deterministic);
        if (k.step)
            env.push_back(std::string("ZOLT_FIXEDSTEP=") + k.step);
        TestEnv::RunFresh(std::to_string(k.ms), env, [&] {
            TimeHandler_Init();
            TimeHandler_Heartbeat(); // far less than a millisecond after the start
            TimeHandler_Heartbeat();
            EXPECT_EQ(g_iLastDeltaTimeMS, k.ms);
            EXPECT_GE(g_iDeltaTimeMS, k.ms);
        });
    }
}

TEST(FrameTime, ReadingWrapsAfter2To29Ticks)
{
    EXPECT_EQ(TimeHandler_TickToUs(1u << 29), 0u);
    EXPECT_EQ(TimeHandler_TickToUs(81), 2u);
    const u32 top = (1u << 29) - 1; // the largest reading: max_time reaches the wrap point
    TimeHandler_ResetAt(top - Ticks(10000));
    TimeHandler_MeasureAt(top, 0);
    TimeHandler_MeasureAt(top + Ticks(5000), 0);
    EXPECT_NEAR(g_fDeltaTimeMS, 5.0f, 0.01f);
    EXPECT_EQ(g_iLastTimeMS, static_cast<s32>(((top + Ticks(5000)) & 0x1FFFFFFF) / 40500));
}

TEST(FrameTime, SubStepOverrideAndRestore)
{
    RunFrames(20000, 0, 1);
    const f32 sec = g_fDeltaTimeSec;
    TimeHandler_SetTimeElapsedSec_f32(0.005f);
    EXPECT_EQ(g_iDeltaTimeMS, 5);
    EXPECT_FLOAT_EQ(g_fDeltaTimeSec_inv, 200.0f);
    TimeHandler_SetTimeElapsedSec_f32(sec);
    EXPECT_EQ(g_iDeltaTimeMS, 20);
    EXPECT_FLOAT_EQ(g_fDeltaTime60th, 1.2f);
}

TEST(FrameTime, Timer300PulsesOnceEvery300Ms)
{
    g_timer300 = 300;
    g_timer163 = 163;
    g_timer78 = 78;
    g_iDeltaTimeMS = 10;
    std::vector<int> pulses;
    // The timer runs out after 310 ms of 10 ms frames, then every 300 ms.
    for (int frame = 1; frame <= 301; frame++) {
        Timer_Heartbeat();
        if (Timer_Interrupt300())
            pulses.push_back(frame);
    }
    ASSERT_EQ(pulses.size(), 10u);
    EXPECT_EQ(pulses[0], 31);
    for (size_t i = 1; i < pulses.size(); i++)
        EXPECT_EQ(pulses[i] - pulses[i - 1], 30);
}

// The debug font: a release frees only a font the init made, and inits and
// releases stay balanced over states that init without game data or twice.
TEST(FrameStatistics, DebugFontReleasedOnlyWhenMade)
{
    TestEnv::EnsureGameHeap();
    auto fontCalls = [] {
        std::string seen;
        for (const std::string& c : StandIn_Calls()) {
            if (c == "Gfx_FontManager_AddFont")
                seen += '+';
            else if (c == "Gfx_FontManager_ReleaseFont")
                seen += '-';
        }
        return seen;
    };
    struct Case {
        bool world, font;
        int inits, releases;
        const char* calls;
    };
    const Case cases[] = {
        {false, false, 1, 2, ""},  // no game data: nothing to free
        {true, false, 1, 1, ""},   // game data without a font
        {true, true, 1, 2, "+-"},  // a second release frees nothing
        {true, true, 2, 1, "+-+-"}, // an init without a release replaces its font
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls);
        StandIn_Reset();
        TestEnv::WorldRecords world;
        DebugFontInfo* font = world.New<DebugFontInfo>();
        world.gameData.debugFont.v = c.font ? TestEnv::WorldRecords::Handle(font) : 0;
        if (c.world)
            world.Install();
        for (int i = 0; i < c.inits; i++)
            ShowStats_Init();
        for (int i = 0; i < c.releases; i++)
            ShowStats_Release();
        EXPECT_EQ(fontCalls(), c.calls);
    }
}

} // namespace
