// The test autopilot: its route and number switches, and its runs on
// testland's default world at a fixed step of 16 ms, each in a fresh process
// that reads the switches anew: when a goal counts as reached, the watchdogs,
// the route started over at an online stage's start, the timeout of a run
// whose controls never unlock, a battle's verdict, two worlds in a row, and
// the quadrant log.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <cstdlib>
#include <string>
#include <vector>

#include "ai.h"
#include "ai_script_builder.h"
#include "autopilot.h"
#include "components.h"
#include "fresh_process.h"
#include "game_settings.h"
#include "game_states.h"
#include "gfx.h"
#include "log_capture.h"
#include "player.h"
#include "port_state.h"
#include "standin_calls.h"
#include "state.h"
#include "testland.h"
#include "testland_suite.h"
#include "thing_manager.h"
#include "time_handler.h"
#include "world.h"

namespace {

TEST(AutopilotSwitches, RouteStrings)
{
    struct Case {
        const char* text;
        std::vector<std::vector<f32>> points;
    };
    const Case cases[] = {
        {"1,2; 3,4 ;;5,6", {{1, 2}, {3, 4}, {5, 6}}},
        {"1,2,x", {{1, 2}}},
        {"nan,1", {}},
        {"1,2;3,inf;5,6", {{1, 2}}},
        {" \t-1.5,2e1;", {{-1.5f, 20}}},
        {"1;2", {}},
        {"", {}},
        {nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        f32 out[AUTOPILOT_ROUTE_POINTS][2] = {};
        const u32 n = Port_AutopilotReadRoute(c.text, out);
        ASSERT_EQ(n, c.points.size());
        for (u32 i = 0; i < n; i++) {
            EXPECT_EQ(out[i][0], c.points[i][0]) << i;
            EXPECT_EQ(out[i][1], c.points[i][1]) << i;
        }
    }
    std::string many;
    for (int i = 0; i < 65; i++)
        many += std::to_string(i) + "," + std::to_string(-i) + " ";
    f32 out[AUTOPILOT_ROUTE_POINTS + 1][2] = {};
    out[AUTOPILOT_ROUTE_POINTS][0] = 12345.0f;
    EXPECT_EQ(Port_AutopilotReadRoute(many.c_str(), out), AUTOPILOT_ROUTE_POINTS);
    EXPECT_EQ(out[63][1], -63.0f);
    EXPECT_EQ(out[AUTOPILOT_ROUTE_POINTS][0], 12345.0f) << "nothing written past the room";
}

TEST(AutopilotSwitches, EnvIntTakesOnlyValuesAboveZero)
{
    struct Case {
        const char* value; // null: unset
        s32 expected;
    };
    const Case cases[] = {{nullptr, 7}, {"0", 7}, {"-5", 7}, {"abc", 7}, {"45", 45}, {"99999999999", INT_MAX}};
    const char* name = "ZOLT_TEST_ENVINT";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv(name, c.value, 1);
        else
            unsetenv(name);
        EXPECT_EQ(EnvInt(name, 7), c.expected);
    }
    unsetenv(name);
}

constexpr s32 kStepMs = 16;

class Autopilot : public TestlandSuite<Autopilot> {
public:
    static constexpr const char* kFolder = "autopilot";

protected:
    /**
     * The body in a fresh process (RunFresh); the suite's data folder is closed
     * there before the process ends, while the file layer it stops still exists.
     */
    static void Fresh(const std::string& part, const std::vector<std::string>& env, const std::function<void()>& body)
    {
        TestEnv::RunFresh(part, env, [&] {
            body();
            s_data.Close();
        });
    }
    static Player* Person() { return PlayerManager_GetHumanPlayerByIndex(0); }
    static CarA* CarOf(const Player* p) { return Port_Resolve<CarA>(p->vehicle.v); }
    static Vector4& Pos(const Player* p) { return CarOf(p)->base.pos(); }
    static void Step()
    {
        g_iDeltaTimeMS = kStepMs;
        g_fDeltaTimeMS = f32(kStepMs);
        g_fDeltaTimeSec = f32(kStepMs) / 1000.0f;
    }
    /** One frame of the "Player" process. */
    static void Frame()
    {
        Step();
        PlayerManager_Heartbeat();
    }
    /** Leaving play presents frames, whose event pump would end the process on the verdict's quit. */
    static void KeepRunning()
    {
        g_port.quit = 0;
        g_port.exitStatus = 0;
    }
    /** The verdict line without its prefix, empty when none was logged. */
    static std::string Verdict(const TestEnv::LogCapture& log)
    {
        for (const auto& l : log.Lines())
            if (l.text.rfind("autopilot: PASSED", 0) == 0 || l.text.rfind("autopilot: FAILED", 0) == 0)
                return l.text.substr(11);
        return {};
    }
    /** Frames until a verdict (at most `limit`); answers the frame that gave it, 0 none. */
    template <class Before> static int FramesToVerdict(const TestEnv::LogCapture& log, int limit, Before before)
    {
        for (int f = 1; f <= limit; f++) {
            before(f);
            Frame();
            if (!Verdict(log).empty())
                return f;
        }
        return 0;
    }
    /** Gives every script slot of player 1's car a computer script that goes for any car. */
    static void GiveCarAScript(const TestEnv::AIScriptBuilder& script)
    {
        CarAInfo* info = CarOf(Person())->vehicleIface.get();
        for (H32<AICarScript>& s : info->aiScripts)
            s.v = script.Handle();
    }
};

const std::vector<std::string> kRouteEnv = {"ZOLT_AUTOPILOT=1", "ZOLT_AUTOPILOT_ROUTE=60,0;-60,0"};

// Tile 0's car stands about 55 units from nav point 4 (-60, 0, 0), which is
// also its nearest: a goal there needs no route and is reached at once; a
// goal at nav point 0 is planned round the loop, and the car put 10 units
// from it still has route points left.
TEST_F(Autopilot, AGoalIsReachedOnlyWithTheRouteDone)
{
    struct Case {
        const char* part;
        const char* route;
        bool moveNearGoal;
        int plans; // of "the next goal" after five frames
    };
    const Case cases[] = {{"no route", "-60,0;60,0", false, 2}, {"route left", "60,0;-60,0", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        Fresh(c.part, {"ZOLT_AUTOPILOT=1", std::string("ZOLT_AUTOPILOT_ROUTE=") + c.route}, [&] {
            ASSERT_TRUE(Testland::StartDefaultPlay());
            TestEnv::LogCapture log;
            Player* p = Person();
            Frame();
            EXPECT_EQ(log.Count("autopilot: progression 0 level 0: ZOLT_AUTOPILOT_ROUTE's points, 8 nav points"), 1);
            if (c.moveNearGoal) {
                EXPECT_EQ(log.Count("autopilot: plan (the next goal): to 60 "), 1);
                Pos(p).x = 50.0f;
                Pos(p).z = 0.0f;
            }
            for (int f = 0; f < 4; f++)
                Frame();
            EXPECT_EQ(log.Count("autopilot: plan (the next goal)"), c.plans);
            EXPECT_EQ(Verdict(log), "");
            ASSERT_EQ(StateGamePlay_Shutdown(STATE_PROGRESSION_MANAGER), 1);
        });
    }
}

// Online each stage holds the cars at their starts until the go; a route
// starts over there from its first point, the one chosen for the car's start,
// rather than going on from where the last stage left it. The goal at nav
// point 4 is reached at once (above), and the goal after it is far.
TEST_F(Autopilot, AnOnlineStageStartsTheRouteOver)
{
    Fresh("", {"ZOLT_AUTOPILOT=1", "ZOLT_AUTOPILOT_ROUTE=-60,0;60,0"}, [&] {
        ASSERT_TRUE(Testland::StartDefaultPlay());
        StandIn_SetOnline(1);
        TestEnv::LogCapture log;
        for (int f = 0; f < 5; f++)
            Frame();
        ASSERT_EQ(log.Count("autopilot: plan (the next goal): to -60 "), 1);
        ASSERT_EQ(log.Count("autopilot: plan (the next goal): to 60 "), 1);

        // The game's frames while held (the drive is not asked for), then the go.
        StandIn_SetOnlineHold(1);
        for (int f = 0; f < 3; f++)
            Port_AutopilotFrame();
        StandIn_SetOnlineHold(0);
        for (int f = 0; f < 5; f++) {
            Port_AutopilotFrame();
            Frame();
        }
        EXPECT_EQ(log.Count("autopilot: plan (the next goal): to -60 "), 2) << "the first point again";
        EXPECT_EQ(log.Count("autopilot: plan (the next goal)"), 4) << "once a hold, however long";
        EXPECT_EQ(Verdict(log), "");
        StandIn_SetOnline(0);
        ASSERT_EQ(StateGamePlay_Shutdown(STATE_PROGRESSION_MANAGER), 1);
    });
}

// Each watchdog by its own fault; a frame with two faults reports the first in the order.
TEST_F(Autopilot, WatchdogsEndTheRun)
{
    struct Case {
        const char* part;
        int frame; // the verdict's
        const char* verdict;
    };
    const Case cases[] = {
        {"jump", 10, "FAILED: the car moved over 500 units in a frame (reset by the game) (0.2 s"},
        {"below", 10, "FAILED: fell below the lowest nav point / goal (0.2 s"},
        {"jump and below", 10, "FAILED: the car moved over 500 units in a frame (reset by the game) (0.2 s"},
        {"unsticking", 314, "FAILED: unsticking (reversing) for 5 s (5.0 s"},
        {"still", 626, "FAILED: stuck: under 20 units moved in 10 s (10.0 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        const std::string part = c.part;
        Fresh(part, kRouteEnv, [&] {
            ASSERT_TRUE(Testland::StartDefaultPlay());
            TestEnv::LogCapture log;
            Player* p = Person();
            const Vector4 start = Pos(p);
            const int at = FramesToVerdict(log, 700, [&](int f) {
                if (f == 10 && (part == "jump" || part == "jump and below"))
                    Pos(p).x += 501.0f;
                if (f == 10 && (part == "below" || part == "jump and below"))
                    Pos(p).y = -250.0f;
                if (part == "unsticking") {
                    // Reversing out of a jam for good, while the car keeps moving; the
                    // driver is there from the first frame on.
                    if (AICar* d = Port_AutopilotDriver()) {
                        d->stuckTimer = 1000;
                        d->stuckForward = CarOf(p)->base.mtxRows.v[2]; // not turned yet
                    }
                    Pos(p).x = start.x + 0.5f * f32(f % 100);
                }
                if (part == "still")
                    Pos(p) = start;
            });
            EXPECT_EQ(at, c.frame);
            EXPECT_EQ(Verdict(log).rfind(c.verdict, 0), 0u) << Verdict(log);
            EXPECT_EQ(g_port.exitStatus, 1);
            EXPECT_EQ(g_port.quit, 1);
            KeepRunning();
            ASSERT_EQ(StateGamePlay_Shutdown(STATE_PROGRESSION_MANAGER), 1);
        });
    }
}

// Controls locked for good: the timeout still ends the run, in the first frame past it.
TEST_F(Autopilot, LockedControlsTimeOut)
{
    Fresh("", {"ZOLT_AUTOPILOT=1", "ZOLT_AUTOPILOT_TIMEOUT=5"}, [&] {
        ASSERT_TRUE(Testland::StartDefaultPlay());
        TestEnv::LogCapture log;
        Player* p = Person();
        const int at = FramesToVerdict(log, 400, [&](int) { p->flags |= PLAYER_FLAG_LOCKED; });
        EXPECT_EQ(at, 5000 / kStepMs + 1);
        EXPECT_EQ(Verdict(log).rfind("FAILED: timed out (5.0 s, 0 objectives, at ", 0), 0u) << Verdict(log);
        EXPECT_EQ(g_port.exitStatus, 1);
        EXPECT_EQ(g_port.quit, 1);
        // The run is over: the locked reader writes the block again.
        Frame();
        EXPECT_EQ(p->throttle, 255);
        EXPECT_EQ(p->brake, 255);
        KeepRunning();
        ASSERT_EQ(StateGamePlay_Shutdown(STATE_PROGRESSION_MANAGER), 1);
    });
}

// Which switch value drives what: 0 and text leave the person's reader alone;
// a tour is driven even in a battle progression, and testland's nav loop is
// too small for a tour goal 400 units off.
TEST_F(Autopilot, SwitchValues)
{
    struct Case {
        const char* part;
        const char* value;
        const char* start; // the start line's kind; null: no run
        const char* verdict;
    };
    const Case cases[] = {
        {"zero", "0", nullptr, ""},
        {"text", "abc", nullptr, ""},
        {"tour", "tour", "a tour", "FAILED: no goal it can drive to"},
        {"battle", "1", "the combat AI", "FAILED: the car has no AI script to fight with"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        Fresh(c.part, {std::string("ZOLT_AUTOPILOT=") + c.value}, [&] {
            ASSERT_TRUE(Testland::StartDefaultPlay());
            StateProgressionManager_SetProgressionID(3, 0);
            TestEnv::LogCapture log;
            Frame();
            EXPECT_EQ(log.Count("autopilot: progression"), c.start ? 1 : 0);
            if (c.start) {
                EXPECT_EQ(log.Count(std::string("autopilot: progression 3 level 0: ") + c.start + ", 8 nav points"), 1);
            }
            EXPECT_EQ(Verdict(log).rfind(c.verdict, 0), 0u) << Verdict(log);
            EXPECT_EQ(g_port.exitStatus, c.start ? 1 : 0);
            KeepRunning();
            ASSERT_EQ(StateGamePlay_Shutdown(STATE_PROGRESSION_MANAGER), 1);
        });
    }
}

// In a battle the combat AI drives player 1's car, which keeps its own health
// and grip; kills are logged as they change and the round's end gives the verdict.
TEST_F(Autopilot, BattleRoundEndGivesTheVerdict)
{
    Fresh("", {"ZOLT_AUTOPILOT=1"}, [&] {
        ASSERT_TRUE(Testland::StartDefaultPlay());
        StateProgressionManager_SetProgressionID(3, 0);
        AICarScript head{};
        head.healthScale = 0.5f;
        head.gripScale = 0.5f;
        const TestEnv::AIScriptBuilder script(TestEnv::AIState(AI_STATE_ANY_CAR), head);
        GiveCarAScript(script);
        TestEnv::LogCapture log;
        Player* p = Person();
        CarA* car = CarOf(p);
        const s32 health = car->base.health;
        const f32 grip = car->gripScale;
        for (int f = 0; f < 30; f++)
            Frame();
        EXPECT_EQ(log.Count("autopilot: progression 3 level 0: the combat AI, 8 nav points"), 1);
        EXPECT_EQ(log.Count("autopilot: the combat AI takes over at 0.0 s"), 1);
        EXPECT_EQ(car->base.health, health);
        EXPECT_EQ(car->gripScale, grip);
        p->kills = 1;
        Frame();
        EXPECT_EQ(log.Count("autopilot: kills at 0.5 s: player 1 1, best opponent 0"), 1);
        Frame();
        EXPECT_EQ(log.Count("autopilot: kills at"), 1) << "only changes";
        EXPECT_EQ(Verdict(log), "");

        // The rules' round end: player 1 won it.
        GameSettings_SetCodeVariable(401, 1, GameSettings_GetCodeVariable(401, 1) + 1);
        GameSettings_SetCodeVariable(404, 1, 1);
        g_bWaitingForRoundReset = 1;
        Frame();
        EXPECT_EQ(log.Count("autopilot: round over at 0.5 s: won (wins 1, winner 1)"), 1);
        EXPECT_EQ(log.Count("autopilot: battle round: player 1 1 kills, 0 frames firing"), 1);
        EXPECT_EQ(Verdict(log).rfind("FAILED: never fired (0.5 s", 0), 0u) << Verdict(log);
        EXPECT_EQ(g_port.exitStatus, 1);
        g_bWaitingForRoundReset = 0;
        KeepRunning();
        ASSERT_EQ(StateGamePlay_Shutdown(STATE_PROGRESSION_MANAGER), 1);
    });
}

// Online a round's end gives the round's verdict, won, lost or won by
// nobody, also for a round the level's scripts reset in the frame that ended
// it, and the session plays on; leaving the session's level ends the game
// without failing, reporting a last round that no frame saw.
TEST_F(Autopilot, OnlineRoundsGiveTheirOwnVerdictsAndTheLevelLeftEndsTheGame)
{
    const auto nextRound = [](u32 winner) {
        if (winner)
            GameSettings_SetCodeVariable(401, winner, GameSettings_GetCodeVariable(401, winner) + 1);
        GameSettings_SetCodeVariable(400, 0, GameSettings_GetCodeVariable(400, 0) + 1);
    };
    Fresh("", kRouteEnv, [&] {
        ASSERT_TRUE(Testland::StartDefaultPlay());
        StandIn_SetOnline(1);
        GameSettings_SetCodeVariable(400, 0, 1);
        TestEnv::LogCapture log;
        Frame();
        const struct {
            u32 winner; // 0 nobody
            const char* over;
            const char* verdict; // up to the time
            u32 round;
        } rounds[] = {
            {2, ": lost (wins 0, winner 2)", "FAILED: the round lost (", 1},
            {0, ": nobody won (wins 0, winner nobody)", "FAILED: nobody won the round (", 2},
            {1, ": won (wins 1, winner 1)", "PASSED: the round won (", 3},
        };
        for (const auto& r : rounds) {
            SCOPED_TRACE(r.over);
            log.Clear();
            nextRound(r.winner);
            Frame();
            Frame();
            EXPECT_EQ(log.Count(r.over), 1);
            const std::string verdict = Verdict(log);
            EXPECT_EQ(verdict.rfind(r.verdict, 0), 0u) << verdict;
            EXPECT_NE(verdict.find(" s, online: round " + std::to_string(r.round) + ")"), std::string::npos) << verdict;
            EXPECT_EQ(log.Count("autopilot: round over"), 1) << "once a round";
        }
        EXPECT_EQ(g_port.quit, 0) << "the session plays on";

        // The last round ended the level in its own frame: the title reports it and ends the game.
        log.Clear();
        ASSERT_EQ(StateGamePlay_Shutdown(STATE_PROGRESSION_MANAGER), 1);
        GameSettings_SetCodeVariable(401, 1, 2);
        GameSettings_SetCodeVariable(407, 0, 1);
        Port_AutopilotTitle(STATE_GAME_PLAY);
        EXPECT_EQ(log.Count(": won (wins 2, winner 1)"), 1);
        EXPECT_NE(Verdict(log).find(" s, online: round 4)"), std::string::npos) << Verdict(log);
        EXPECT_EQ(log.Count("autopilot: the online session's rounds are over: the game ends"), 1);
        EXPECT_EQ(g_port.quit, 1);
        EXPECT_EQ(g_port.exitStatus, 0);
        StandIn_SetOnline(0);
        KeepRunning();
    });
}

// A level's end frees the drivers once their queued work has left the
// computer players' queue; the next world builds new ones. Under the
// sanitizers a freed driver left in the queue, or a driver never freed, fails.
TEST_F(Autopilot, TwoWorldsInARow)
{
    Fresh("", {"ZOLT_AUTOPILOT=1"}, [&] {
        const AICarScript head{};
        const TestEnv::AIScriptBuilder script(TestEnv::AIState(AI_STATE_ANY_CAR), head);
        TestEnv::LogCapture log;
        for (int world = 1; world <= 2; world++) {
            SCOPED_TRACE(world);
            ASSERT_TRUE(Testland::StartDefaultPlay());
            StateProgressionManager_SetProgressionID(3, 0);
            GiveCarAScript(script);
            Frame();
            // The readers alone: the combat driver's work waits in the queue.
            Step();
            Player_InputHeartbeat(Person());
            Player_InputHeartbeat(Person());
            ASSERT_NE(gs_pAsyncEventHead, nullptr);
            ASSERT_EQ(StateGamePlay_Shutdown(STATE_PROGRESSION_MANAGER), 1);
            EXPECT_EQ(gs_pAsyncEventHead, nullptr) << "the drivers' entries left with them";
            EXPECT_EQ(Port_AutopilotDriver(), nullptr);
        }
        EXPECT_EQ(log.Count("autopilot: progression"), 2);
        EXPECT_EQ(log.Count("autopilot: the combat AI takes over"), 2);
        EXPECT_EQ(Verdict(log), "");
    });
}

// The title after start-up is where a run begins; the title after a level
// played without a verdict ends the run, since nothing drives again. The
// run's clock counts the frames of every state.
TEST_F(Autopilot, BackAtTheTitleWithoutAVerdictFails)
{
    std::vector<std::string> env = kRouteEnv; // a route: a first frame that drives, without a verdict
    env.push_back("ZOLT_AUTOPILOT_TIMEOUT=2");
    Fresh("", env, [&] {
        TestEnv::LogCapture log;
        Port_AutopilotTitle(STATE_GAME_MANAGER);
        Port_AutopilotTitle(STATE_MOVIE);
        EXPECT_EQ(Verdict(log), "");
        ASSERT_TRUE(Testland::StartDefaultPlay());
        Frame();
        EXPECT_EQ(log.Count("autopilot: progression"), 1);
        KeepRunning();
        ASSERT_EQ(StateGamePlay_Shutdown(STATE_PROGRESSION_MANAGER), 1);
        Port_AutopilotTitle(STATE_GAME_PLAY);
        EXPECT_EQ(Verdict(log).rfind("FAILED: back at the title without a verdict (", 0), 0u) << Verdict(log);
        EXPECT_EQ(g_port.exitStatus, 1);
        // The verdict is given once: the clock stops with it.
        for (int f = 0; f < 200; f++) {
            Step();
            Port_AutopilotFrame();
        }
        EXPECT_EQ(log.Count("autopilot: FAILED"), 1);
        KeepRunning();
    });
    Fresh("clock", {"ZOLT_AUTOPILOT=1", "ZOLT_AUTOPILOT_TIMEOUT=2"}, [&] {
        TestEnv::LogCapture log;
        int at = 0;
        for (int f = 1; f <= 400 && !at; f++) {
            Step();
            Port_AutopilotFrame();
            if (!Verdict(log).empty())
                at = f;
        }
        EXPECT_EQ(at, 2000 / kStepMs + 1);
        EXPECT_EQ(Verdict(log).rfind("FAILED: timed out (2.0 s, 0 objectives, at 0 0 0)", 0), 0u) << Verdict(log);
        KeepRunning();
    });
}

// The quadrant log writes a line only when the first camera's quadrant changes.
TEST_F(Autopilot, QuadrantLogLogsChanges)
{
    Fresh("", {"ZOLT_QUADLOG=1"}, [&] {
        ASSERT_TRUE(Testland::StartDefaultPlay());
        TestEnv::LogCapture log;
        for (const f32 x : {-5.0f, -5.0f, 100.0f, 100.0f, -5.0f, -5.0f}) {
            g_CurrentViews = 1;
            g_window[0].cameraPos = {x, 0.0f, 0.0f, 1.0f};
            World_Render();
        }
        std::vector<std::string> lines;
        for (const auto& l : log.Lines())
            if (l.text.rfind("quadrant: ", 0) == 0)
                lines.push_back(l.text);
        EXPECT_EQ(lines, (std::vector<std::string>{"quadrant: frame 1 camera in 0", "quadrant: frame 3 camera in 1",
                                                   "quadrant: frame 5 camera in 0"}));
        ASSERT_EQ(StateGamePlay_Shutdown(STATE_PROGRESSION_MANAGER), 1);
    });
}

} // namespace
