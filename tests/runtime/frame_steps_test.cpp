// The same game at every frame rate: at fixed steps from 30 to 1000 frames a
// second a car dropped on testland's floor comes to rest at the same height
// and drives as far in the same time, and the autopilot drives the lap of the
// driving and race models to its end. Each run is a fresh process that reads
// its step from ZOLT_FIXEDSTEP.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cara.h"
#include "fresh_process.h"
#include "frame_of_play.h"
#include "game_main.h"
#include "gx_recorder.h"
#include "player.h"
#include "sdk_card.h"
#include "state.h"
#include "test_env.h"
#include "testland.h"
#include "testland_suite.h"
#include "thing_manager.h"
#include "time_handler.h"

namespace {

constexpr f32 kSettleSeconds = 2.0f, kDriveSeconds = 3.0f;

std::string Step(s32 us) { return std::to_string(us) + " us"; }

class FrameSteps : public TestlandSuite<FrameSteps> {
public:
    static constexpr const char* kFolder = "frame-steps";

protected:
    /**
     * In a fresh process at `us` a frame: player 1's car, spawned above its
     * tile, falls and settles for 2 s with no pedal, then drives 3 s at full
     * throttle with the stick centred. Prints "settled: <height>" and
     * "driven: <distance on the ground>".
     */
    static void SettleAndDrive(s32 us)
    {
        ASSERT_TRUE(Testland::StartDefaultPlay());
        Player* p = PlayerManager_GetHumanPlayerByIndex(0);
        ASSERT_NE(p, nullptr);
        auto* car = Port_Resolve<CarA>(p->vehicle.v);
        ASSERT_NE(car, nullptr);
        TimeHandler_Init();
        const auto frames = [&](f32 seconds, bool throttle) {
            for (s64 f = 0; f < s64(std::lround(seconds * 1e6 / us)); f++) {
                TimeHandler_Heartbeat();
                PlayerManager_Heartbeat();
                // Over what the pad reader wrote: no pad is held in this process.
                p->throttle = throttle ? 255 : 0;
                p->stickX = 0;
                ThingManager_VORDA_Heartbeat();
            }
        };
        frames(kSettleSeconds, false);
        const Vector4 start = car->base.pos();
        printf("settled: %.4f\n", double(start.y));
        frames(kDriveSeconds, true);
        const Vector4 end = car->base.pos();
        printf("driven: %.4f\n", std::hypot(double(end.x - start.x), double(end.z - start.z)));
        fflush(stdout);
        EXPECT_EQ(StateGamePlay_Shutdown(STATE_PROGRESSION_MANAGER), 1);
    }
};

// The table of steps, 30 to 1000 frames a second; 16667 us is the 60 Hz the
// others are held to. The 30 Hz step moves in two sub-frames.
TEST_F(FrameSteps, ACarSettlesAndDrivesAlikeAtEveryStep)
{
    const s32 steps[] = {33333, 16667, 11111, 8333, 6944, 4167, 2083, 1000};
    // Every run starts before any is checked: each fresh process runs only its own.
    std::map<s32, TestEnv::FreshRun> runs;
    for (s32 us : steps)
        runs[us] = TestEnv::RunFresh(Step(us), {"ZOLT_FIXEDSTEP=" + std::to_string(us)}, [&] {
            SettleAndDrive(us);
            s_data.Close();
        });
    std::map<s32, std::pair<f32, f32>> got;
    for (s32 us : steps) {
        SCOPED_TRACE(Step(us));
        const TestEnv::FreshRun& run = runs[us];
        ASSERT_EQ(run.status, 0) << run.err;
        const auto settled = TestEnv::PrintedLines(run.out, "settled: ");
        const auto driven = TestEnv::PrintedLines(run.out, "driven: ");
        ASSERT_EQ(settled.size(), 1u) << run.out;
        ASSERT_EQ(driven.size(), 1u) << run.out;
        got[us] = {std::stof(settled[0]), std::stof(driven[0])};
    }
    const auto [height60, distance60] = got[16667];
    EXPECT_GT(distance60, 50.0f) << "full throttle for 3 s";
    for (s32 us : steps) {
        SCOPED_TRACE(Step(us));
        EXPECT_NEAR(got[us].first, height60, 0.1f) << "at rest on its wheels";
        EXPECT_NEAR(got[us].second, distance60, 0.05f * distance60);
    }
}

// ---------------------------------------------------------------------------
// The autopilot's lap, headless: the game runs from its start into the race
// and the autopilot's verdict ends the process.

std::string LapFolder(const char* model)
{
    static std::map<std::string, std::string> s_folders;
    std::string& dir = s_folders[model];
    if (dir.empty()) {
        dir = TestEnv::MakeTempDir((std::string("lap-") + model).c_str());
        const bool race = std::string(model) == "race";
        EXPECT_TRUE(Testland::Write(dir, race ? Testland::ComputerRace() : Testland::Drive()));
    }
    return dir;
}

void Lap(const std::string& data)
{
    TestEnv::StartHeadless(data);
    CARDInit();
    ASSERT_EQ(Main_Init(), 1);
    // The verdict quits the process at the next event pump, with its status.
    for (int f = 0; f < 400000 && Main_Loop(); f++) {
        GXRec::Get().draws.clear();
        GXRec::Get().calls.clear();
    }
    ADD_FAILURE() << "the game ended without a verdict";
}

void ExpectLaps(const std::vector<s32>& steps)
{
    struct Run {
        std::string what;
        TestEnv::FreshRun run;
    };
    // Every run starts before any is checked: each fresh process runs only its own.
    std::vector<Run> runs;
    for (const char* model : {"drive", "race"}) {
        const std::string data = LapFolder(model);
        for (s32 us : steps) {
            const std::string what = std::string(model) + " model at " + Step(us);
            const std::vector<std::string> env = {"ZOLT_START=race", "ZOLT_AUTOPILOT=1", "ZOLT_AUTOPILOT_TIMEOUT=120",
                                                  "ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1",
                                                  "ZOLT_FIXEDSTEP=" + std::to_string(us)};
            runs.push_back({what, TestEnv::RunFresh(what, env, [&] { Lap(data); })});
        }
    }
    for (const Run& r : runs) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.run.status, 0) << r.run.err;
        const std::vector<std::string> verdict = TestEnv::PrintedLines(r.run.err, "autopilot: PASSED: ");
        ASSERT_EQ(verdict.size(), 1u) << r.run.err;
        EXPECT_EQ(verdict[0].rfind("the level won (", 0), 0u) << verdict[0];
    }
}

// 30, 60 and 120 frames a second: the three that take least time.
TEST(FrameStepLaps, TheAutopilotDrivesTheLapAt30To120Hz) { ExpectLaps({33333, 16667, 8333}); }

// 144, 240 and 480 frames a second, by hand: --gtest_also_run_disabled_tests.
TEST(FrameStepLaps, DISABLED_TheAutopilotDrivesTheLapAt144To480Hz) { ExpectLaps({6944, 4167, 2083}); }

} // namespace
