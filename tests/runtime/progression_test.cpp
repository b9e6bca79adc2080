// The progression manager: its entry by previous state, the heartbeat over a
// writer-made "mcp" pack and the synthetic data folder's worlds (opening
// steps, the sliced world load under the loading interface, closing
// sequences), level ends and failed worlds.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "data_folder.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "fresh_process.h"
#include "game_settings.h"
#include "game_states.h"
#include "gfx.h"
#include "gx_recorder.h"
#include "log_capture.h"
#include "port_state.h"
#include "progression.h"
#include "progression_writer.h"
#include "runtime_fixture.h"
#include "sdk_vi.h"
#include "standin_calls.h"
#include "state.h"
#include "test_env.h"
#include "testland.h"
#include "vi_clock.h"
#include "world.h"

using namespace ProgWriter;
using PackWriter::Archive;
using PackWriter::Layout;

namespace {

void NoSleep(u64) {}

// The neighbouring states as plain rows, so only state 11 acts; play's exit
// unloads the world as play does.
s32 OtherHeartbeat() { return 1; }
s32 OtherChange(s32) { return 1; }
s32 PlayExit(s32)
{
    World_Unload();
    return 1;
}

constexpr const char* kMenus = Testland::kMenus;

/** Streaming slots in use, of every type but the link type that keeps the "mcp" pack. */
int SlotsInUse()
{
    int used = 0;
    for (s32 type = 0; type < s32(DATAPACK_NUM_TYPES); type++) {
        if (type == DATAPACK_LINK)
            continue;
        for (u32 i = 0; const StreamingPack* s = FileStreaming_Slot(i, type); i++)
            used += s->used ? 1 : 0;
    }
    return used;
}

bool WorldLoaded(const char* name) { return FileStreaming_GetPackID(name, DATAPACK_WORLD, 0) >= 0 && g_worldData.world; }

int Count(const std::string& what)
{
    const auto& calls = StandIn_Calls();
    return int(std::count(calls.begin(), calls.end(), what));
}

// A level with an opening movie and screen, a loading interface, a won
// sequence with a screen that moves on, and a lost one that replays.
Level FullLevel(const std::string& world)
{
    Level l;
    l.world = world;
    l.steps = {Movie("intro"), Screen(kMenus, Testland::kMenuStartup)};
    l.loadingPack = kMenus;
    l.loadingId = Testland::kMenuLoading;
    l.win = {Sequence{{Screen(kMenus, Testland::kMenuWin)}, 1}};
    l.lose = {Sequence{{}, 0}};
    return l;
}

Level BareLevel(const std::string& world)
{
    Level l;
    l.world = world;
    return l;
}

// The scripts of the one "mcp" pack every test reads.
enum : s32 { MAIN, EMPTY, LAST, UNRUNNABLE, NAMELESS, FAILING, SCRIPT_COUNT };

std::vector<Script> Scripts()
{
    Level last = BareLevel("w0");
    last.win = {Sequence{{}, 1}};
    Level unrunnable = BareLevel("w0");
    unrunnable.steps = {Screen("missing", 9), Step{2, "", "", 0}};
    unrunnable.loadingPack = "missing";
    unrunnable.loadingId = 4;
    Level nameless = BareLevel("w1");
    nameless.loadingNameless = true;
    Level failing = BareLevel("broken");
    failing.loadingPack = kMenus;
    failing.loadingId = Testland::kMenuLoading;
    Level second = BareLevel("w1");
    second.lose = {Sequence{{}, 0}};
    return {Script{{FullLevel("w0"), second}}, Script{}, Script{{last}}, Script{{unrunnable}},
            Script{{nameless}}, Script{{failing}}};
}

// The game reads its master control record once and keeps the "mcp" pack for
// the whole run; so do these tests: the data folder, the file layer and the
// streaming slots are made once per process and the pack is never released.
class Progression : public RuntimeTest {
protected:
    static void SetUpTestSuite()
    {
        static bool s_made;
        if (s_made)
            return;
        s_made = true;
        EnsureGameHeap();
        const std::string dir = TestEnv::MakeTempDir("zolt-prog");
        Testland::Options broken;
        broken.collisionVersion = 12;
        if (!Testland::Write(dir) || !Testland::WriteWorld(dir, "w0", {}) || !Testland::WriteWorld(dir, "w1", {}) ||
            !Testland::WriteWorld(dir, "DemoLand", {}) || !Testland::WriteWorld(dir, "broken", broken))
            return;
        // The folder's own "mcp" gives way to one with the scripts of these tests.
        Archive mcp(Layout::PC);
        const Script demo{{BareLevel("w0")}};
        WriteMcp(mcp.AddPack(DATAPACK_LINK, 0), Scripts(), &demo);
        if (!PackWriter::WriteArchive(dir, "mcp", mcp))
            return;
        TestEnv::UseDataFolder(dir);
    }

    void SetUp() override
    {
        RuntimeTest::SetUp();
        // Whatever another test read before, the record is this folder's.
        GameSettings_ForgetMCP();
        const MCP* mcp = GameSettings_GetMCP();
        ASSERT_NE(mcp, nullptr);
        ASSERT_EQ(mcp->numScripts, u32(SCRIPT_COUNT));
        GXRec::Install(); // frames end in a present
        // Screens draw into the display list the game makes at start-up.
        ASSERT_EQ(Gfx_DisplayList_Create(), 1);
        StateManager_Create();
        for (s32 other : {STATE_TITLE_SCREEN, STATE_MOVIE, STATE_GAME_PLAY, STATE_GAME_MANAGER})
            g_pStateManager->states[other] = {0, FnHandle(OtherHeartbeat), FnHandle(OtherChange), FnHandle(OtherChange)};
        g_pStateManager->states[STATE_GAME_PLAY].exit = FnHandle(PlayExit);
        StandIn_Reset();
        VIClock::Set(nullptr, NoSleep);
        SetDemo(false);
        GameSettings_SetCodeVariable(301, 0, 0);
        g_GameProgressionState = {};
        g_GameProgressionEndState = {PROG_END_WON, 0};
        g_GameProgressionID = 0;
        g_bRestartCurrentLevel = 0;
        g_bLoadingDemoLand = 0;
        g_bLoadingThreadRunning = 0;
    }
    void TearDown() override
    {
        if (g_pStateManager)
            StateManager_Destroy();
        World_Unload();
        for (s32 type = 0; type < s32(DATAPACK_NUM_TYPES); type++)
            if (type != DATAPACK_LINK)
                FileStreaming_ReleaseAllDataPacks(type, 1);
        DataPack_CloseFiles();
        g_bLoadingThreadRunning = 0;
        VIClock::Set(nullptr, nullptr);
    }

    static void SetDemo(bool on) { GameSettings_SetCodeVariable(408, 0, on ? 1 : 0); }

    /** Enters state 11 from `prev` as the state manager does; the state reached. */
    static s32 Enter(s32 prev)
    {
        StateManager_QueuedState();
        g_pStateManager->current = prev;
        return StateManager_GotoState(STATE_PROGRESSION_MANAGER);
    }

    /** Runs state 11's heartbeats until it queues or reaches another state; that state, -1 after `limit`. */
    static s32 RunUntilLeaving(int limit = 50)
    {
        for (int i = 0; i < limit; i++) {
            StateProgressionManager_Heartbeat();
            if (StateManager_CurrState() != STATE_PROGRESSION_MANAGER)
                return StateManager_CurrState();
            const s32 queued = StateManager_QueuedState();
            if (queued != STATE_NONE)
                return queued;
        }
        return -1;
    }

    static bool InterfaceSlotUsed(u32 id) { return FileStreaming_GetPackID(kMenus, DATAPACK_INTERFACE, id) >= 0; }
};

TEST_F(Progression, EntryByPreviousState)
{
    enum Expect { NONE, STARTED, DEMO, KEPT };
    struct Case {
        const char* what;
        s32 prev;
        bool demo, restart, scriptSet;
        s32 phase, step, index; // before
        s32 result;
        Expect script;
        s32 phaseAfter, stepAfter, indexAfter;
        s32 queued;
    };
    const Case kCases[] = {
        {"title starts the script", 2, false, false, false, 1, 3, 1, 1, STARTED, 0, 0, 1, -1},
        {"an index past the levels starts at 0", 2, false, false, false, 0, 0, 2, 1, STARTED, 0, 0, 0, -1},
        {"from itself too", 11, false, false, true, 2, 1, 1, 1, STARTED, 0, 0, 1, -1},
        {"game manager loads the current level", 12, false, false, true, 0, 1, 1, 1, KEPT, 1, 1, 1, -1},
        {"game manager in demo mode starts the demo", 12, true, false, false, 1, 0, 0, 1, DEMO, 0, 0, 0, -1},
        {"a movie is done: next step", 3, false, false, true, 0, 1, 0, 1, KEPT, 0, 2, 0, -1},
        {"a closing movie is done: next step", 3, false, false, true, 2, 0, 0, 1, KEPT, 2, 1, 0, -1},
        {"a movie while loading changes nothing", 3, false, false, true, 1, 4, 0, 1, KEPT, 1, 4, 0, -1},
        {"a movie without a script is refused", 3, false, false, false, 0, 1, 0, 0, NONE, 0, 1, 0, -1},
        {"a demo's movie goes to the title", 3, true, false, true, 0, 1, 0, 1, KEPT, 0, 1, 0, 2},
        {"play ended: closing sequence", 5, false, false, true, 1, 7, 0, 1, KEPT, 2, 0, 0, -1},
        {"play restarted: opening steps", 5, false, true, true, 1, 7, 0, 1, KEPT, 0, 0, 0, -1},
        {"play without a script loads again", 5, false, false, false, 1, 7, 0, 1, NONE, 1, 7, 0, -1},
        {"state 0", 0, false, false, true, 0, 0, 0, 0, KEPT, 0, 0, 0, -1},
        {"state 1", 1, false, false, true, 0, 0, 0, 0, KEPT, 0, 0, 0, -1},
        {"state 4", 4, false, false, true, 0, 0, 0, 0, KEPT, 0, 0, 0, -1},
        {"state 6", 6, false, false, true, 0, 0, 0, 0, KEPT, 0, 0, 0, -1},
        {"state 8", 8, false, false, true, 0, 0, 0, 0, KEPT, 0, 0, 0, -1},
        {"state 10", 10, false, false, true, 0, 0, 0, 0, KEPT, 0, 0, 0, -1},
    };
    const u32 kSet = 0x12345678; // a script handle these entries only compare
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        StandIn_Reset();
        SetDemo(c.demo);
        g_bRestartCurrentLevel = c.restart;
        g_GameProgressionState = {c.scriptSet ? kSet : 0, c.phase, c.index, u32(c.step), 0, {}, 7};
        g_GameProgressionEndState = {5, 3};
        GameSettings_SetCodeVariable(301, 0, 4);
        StateManager_QueuedState();
        TestEnv::LogCapture log;

        EXPECT_EQ(StateProgressionManager_Init(c.prev), c.result);
        const GameProgressionState& st = g_GameProgressionState;
        EXPECT_EQ(st.phase, c.phaseAfter);
        EXPECT_EQ(s32(st.step), c.stepAfter);
        EXPECT_EQ(st.index, c.indexAfter);
        EXPECT_EQ(StateManager_QueuedState(), c.queued);
        EXPECT_EQ(GameSettings_GetCodeVariable(301, 0), 0u) << "versus mode 4 is cleared on every entry";
        EXPECT_EQ(Count("Grid_Init"), 1);
        EXPECT_EQ(g_processManager.count, 8u);
        if (c.prev == 5 || (c.prev == 12 && !c.demo)) {
            EXPECT_EQ(st.worldState, 0);
        }
        switch (c.script) {
        case KEPT: EXPECT_EQ(st.script.v, kSet); break;
        case NONE: EXPECT_EQ(st.script.v, 0u); break;
        case STARTED:
        case DEMO: {
            const ProgScript* s = st.script.get();
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->count, c.script == STARTED ? 2 : 1);
            EXPECT_EQ(st.worldState, 0);
            EXPECT_EQ(g_GameProgressionEndState.kind, PROG_END_WON);
            EXPECT_EQ(g_GameProgressionEndState.sequence, 0);
            EXPECT_EQ(log.Count("progression: script 0 level " + std::to_string(c.indexAfter) + " of " +
                                std::to_string(s->count) + ", registered track -1"),
                      1);
            break;
        }
        }
    }
}

TEST_F(Progression, AProgressionThatNamesNoScriptGoesBackToTheTitle)
{
    TestEnv::LogCapture log;
    StateProgressionManager_SetProgressionID(SCRIPT_COUNT, 0);
    ASSERT_EQ(Enter(STATE_TITLE_SCREEN), STATE_PROGRESSION_MANAGER);
    EXPECT_EQ(log.Count("progression: script 6 does not exist"), 1);
    EXPECT_EQ(StateManager_QueuedState(), STATE_TITLE_SCREEN);
    StateProgressionManager_Heartbeat();
    EXPECT_EQ(SlotsInUse(), 0) << "a missing script is not the demo land";
    EXPECT_EQ(g_bLoadingDemoLand, 0);
}

TEST_F(Progression, WalksALevelAndItsClosingSequences)
{
    StateProgressionManager_SetProgressionID(MAIN, 0);
    ASSERT_EQ(Enter(STATE_TITLE_SCREEN), STATE_PROGRESSION_MANAGER);
    const GameProgressionState& st = g_GameProgressionState;

    // The opening movie goes to the movie state, which comes back with the step done.
    EXPECT_EQ(RunUntilLeaving(), STATE_MOVIE);
    ASSERT_EQ(Enter(STATE_MOVIE), STATE_PROGRESSION_MANAGER);
    EXPECT_EQ(st.step, 1u);

    // The screen plays until no interface is active (its timeout ends it after
    // 20 ms, frames taking at least 1 ms); its pack is then released.
    StateProgressionManager_Heartbeat();
    EXPECT_EQ(st.loaded, 1);
    EXPECT_TRUE(InterfaceSlotUsed(1));
    EXPECT_EQ(Count("InterfaceManager_Create"), 1);
    for (int i = 0; i < 100 && st.phase == PROG_PHASE_STEPS; i++)
        StateProgressionManager_Heartbeat();
    EXPECT_EQ(st.phase, PROG_PHASE_LOADING);
    EXPECT_FALSE(InterfaceSlotUsed(1));

    // The world loads under the loading interface; play follows once it has ended.
    EXPECT_EQ(RunUntilLeaving(), STATE_GAME_PLAY);
    EXPECT_TRUE(WorldLoaded("w0"));
    EXPECT_EQ(Count("InterfaceManager_Create"), 2);
    EXPECT_EQ(Count("InterfaceManager_EndInterface"), 1);
    EXPECT_EQ(st.worldState, 7);
    EXPECT_EQ(g_bLoadingDemoLand, 0);
    ASSERT_EQ(StateManager_GotoState(STATE_GAME_PLAY), STATE_GAME_PLAY);
    EXPECT_FALSE(InterfaceSlotUsed(2));

    // Won: the win sequence's screen, then the next level.
    {
        TestEnv::LogCapture log;
        s32 won[2] = {PROG_END_WON, 0};
        EXPECT_EQ(ActionEndLevel(won), 1);
        EXPECT_EQ(log.Count("progression: the level ends: won (sequence 0)"), 1);
    }
    ASSERT_EQ(StateManager_GotoState(STATE_PROGRESSION_MANAGER), STATE_PROGRESSION_MANAGER);
    EXPECT_EQ(st.phase, PROG_PHASE_CLOSING);
    for (int i = 0; i < 100 && st.phase == PROG_PHASE_CLOSING; i++)
        StateProgressionManager_Heartbeat();
    EXPECT_EQ(Count("InterfaceManager_Create"), 3);
    EXPECT_EQ(st.phase, PROG_PHASE_STEPS);
    EXPECT_EQ(st.index, 1);

    // Level 1 has no steps, no loading interface and no win list.
    EXPECT_EQ(RunUntilLeaving(), STATE_GAME_PLAY);
    EXPECT_TRUE(WorldLoaded("w1"));
    EXPECT_EQ(Count("InterfaceManager_Create"), 3);

    // Any end kind but won plays the lose list, whose advance of 0 replays the level.
    ASSERT_EQ(StateManager_GotoState(STATE_GAME_PLAY), STATE_GAME_PLAY);
    {
        TestEnv::LogCapture log;
        s32 lost[2] = {5, 0};
        ActionEndLevel(lost);
        EXPECT_EQ(log.Count("progression: the level ends: lost (sequence 0)"), 1);
    }
    ASSERT_EQ(StateManager_GotoState(STATE_PROGRESSION_MANAGER), STATE_PROGRESSION_MANAGER);
    EXPECT_FALSE(WorldLoaded("w1")) << "play's exit unloaded it";
    EXPECT_EQ(RunUntilLeaving(), STATE_GAME_PLAY);
    EXPECT_EQ(st.index, 1);
    EXPECT_TRUE(WorldLoaded("w1"));

    // A sequence index past the level's list leaves for the title.
    ASSERT_EQ(StateManager_GotoState(STATE_GAME_PLAY), STATE_GAME_PLAY);
    s32 won[2] = {PROG_END_WON, 0};
    ActionEndLevel(won);
    ASSERT_EQ(StateManager_GotoState(STATE_PROGRESSION_MANAGER), STATE_PROGRESSION_MANAGER);
    EXPECT_EQ(RunUntilLeaving(), STATE_TITLE_SCREEN);
}

TEST_F(Progression, LeavesWhenTheLevelsRunOut)
{
    struct Case {
        const char* what;
        s32 script, index;
        bool demo;
        bool played; // the level was won before
        s32 leavesFor;
    };
    const Case kCases[] = {
        {"a script without levels", EMPTY, 0, false, false, STATE_TITLE_SCREEN},
        {"a negative level index", LAST, -1, false, false, STATE_TITLE_SCREEN},
        {"the same in demo mode", LAST, -1, true, false, STATE_GAME_MANAGER},
        {"won past the last level", LAST, 0, false, true, STATE_TITLE_SCREEN},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetDemo(false);
        StateProgressionManager_SetProgressionID(c.demo ? 0 : c.script, c.index);
        SetDemo(c.demo);
        ASSERT_EQ(Enter(c.demo ? STATE_GAME_MANAGER : STATE_TITLE_SCREEN), STATE_PROGRESSION_MANAGER);
        if (c.played) {
            ASSERT_EQ(StateManager_GotoState(STATE_GAME_PLAY), STATE_GAME_PLAY);
            s32 won[2] = {PROG_END_WON, 0};
            ActionEndLevel(won);
            ASSERT_EQ(StateManager_GotoState(STATE_PROGRESSION_MANAGER), STATE_PROGRESSION_MANAGER);
            StateProgressionManager_Heartbeat();
            EXPECT_EQ(g_GameProgressionState.index, 1);
            EXPECT_EQ(StateManager_CurrState(), STATE_PROGRESSION_MANAGER) << "the next heartbeat leaves";
        }
        EXPECT_EQ(RunUntilLeaving(), c.leavesFor);
    }
}

TEST_F(Progression, RestartReplaysTheOpeningSteps)
{
    StateProgressionManager_SetProgressionID(MAIN, 0);
    ASSERT_EQ(Enter(STATE_TITLE_SCREEN), STATE_PROGRESSION_MANAGER);
    g_GameProgressionState.step = 2;
    g_GameProgressionState.phase = PROG_PHASE_LOADING;
    ASSERT_EQ(StateManager_GotoState(STATE_GAME_PLAY), STATE_GAME_PLAY);

    StateProgressionManager_RestartCurrentLevel();
    EXPECT_EQ(g_bRestartCurrentLevel, 1);
    ASSERT_EQ(StateManager_GotoState(STATE_PROGRESSION_MANAGER), STATE_PROGRESSION_MANAGER);
    EXPECT_EQ(g_GameProgressionState.phase, PROG_PHASE_STEPS);
    EXPECT_EQ(RunUntilLeaving(), STATE_MOVIE) << "the opening movie again";

    s32 lost[2] = {5, 2};
    ActionEndLevel(lost);
    EXPECT_EQ(g_bRestartCurrentLevel, 0) << "a level end clears the request";
    EXPECT_EQ(g_GameProgressionEndState.kind, 5);
    EXPECT_EQ(g_GameProgressionEndState.sequence, 2);

    // In demo mode a level end leaves for the game manager and keeps the end state.
    SetDemo(true);
    s32 won[2] = {PROG_END_WON, 1};
    EXPECT_EQ(ActionEndLevel(won), 1);
    EXPECT_EQ(g_GameProgressionEndState.kind, 5);
    EXPECT_EQ(g_GameProgressionEndState.sequence, 2);
}

TEST_F(Progression, WithoutAScriptTheGameManagerLoadsDemoLand)
{
    ASSERT_EQ(Enter(STATE_GAME_MANAGER), STATE_PROGRESSION_MANAGER);
    EXPECT_EQ(RunUntilLeaving(), STATE_GAME_PLAY);
    EXPECT_TRUE(WorldLoaded("DemoLand"));
    EXPECT_EQ(Count("InterfaceManager_Create"), 0);
    EXPECT_EQ(g_bLoadingDemoLand, 1);
}

TEST_F(Progression, StepsThatCannotRun)
{
    TestEnv::LogCapture log;
    StateProgressionManager_SetProgressionID(UNRUNNABLE, 0);
    ASSERT_EQ(Enter(STATE_TITLE_SCREEN), STATE_PROGRESSION_MANAGER);

    // A screen whose pack cannot be loaded is logged and passed.
    StateProgressionManager_Heartbeat();
    EXPECT_EQ(log.Count("progression: the interface pack missing 9 cannot start"), 1);
    EXPECT_EQ(g_GameProgressionState.step, 1u);
    EXPECT_EQ(g_GameProgressionState.loaded, 0);

    // A step of an unknown type holds the level there.
    EXPECT_EQ(RunUntilLeaving(20), -1);
    EXPECT_EQ(g_GameProgressionState.step, 1u);
    EXPECT_EQ(g_GameProgressionState.phase, PROG_PHASE_STEPS);

    // A loading interface that cannot start is logged once; the world still loads.
    g_GameProgressionState.phase = PROG_PHASE_LOADING;
    EXPECT_EQ(RunUntilLeaving(), STATE_GAME_PLAY);
    EXPECT_TRUE(WorldLoaded("w0"));
    EXPECT_EQ(log.Count("progression: the interface pack missing 4 cannot start"), 1);
    ASSERT_EQ(StateManager_GotoState(STATE_GAME_PLAY), STATE_GAME_PLAY);
    ASSERT_EQ(StateManager_GotoState(STATE_TITLE_SCREEN), STATE_TITLE_SCREEN);

    // A loading interface whose pack has no name: none is started.
    StandIn_Reset();
    StateProgressionManager_SetProgressionID(NAMELESS, 0);
    ASSERT_EQ(Enter(STATE_TITLE_SCREEN), STATE_PROGRESSION_MANAGER);
    EXPECT_EQ(RunUntilLeaving(), STATE_GAME_PLAY);
    EXPECT_TRUE(WorldLoaded("w1"));
    EXPECT_EQ(Count("InterfaceManager_Create"), 0);
}

// Progression tables whose counts run past the "mcp" pack are taken as missing:
// a script's levels end the progression, a level's opening steps are passed.
TEST_F(Progression, TablesRunningPastTheirPackAreNotWalked)
{
    struct Case {
        const char* what;
        bool levels; // else the level's opening steps
        s32 leavesFor;
        int interfaces;
    };
    const Case kCases[] = {
        {"levels", true, STATE_TITLE_SCREEN, 0},
        {"opening steps", false, STATE_GAME_PLAY, 1}, // only the loading interface
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        StandIn_Reset();
        ProgScript* script = Port_Resolve<ProgScript>(StateGameManager_GetProgScript(MAIN));
        ASSERT_NE(script, nullptr);
        ProgLevel* level = script->levels.get();
        const ProgScript keptScript = *script;
        const ProgLevel keptLevel = *level;
        if (c.levels)
            script->count = 0x1000000;
        else
            level->count = 0x1000000;
        StateProgressionManager_SetProgressionID(MAIN, 0);
        ASSERT_EQ(Enter(STATE_TITLE_SCREEN), STATE_PROGRESSION_MANAGER);
        EXPECT_EQ(RunUntilLeaving(), c.leavesFor);
        EXPECT_EQ(Count("InterfaceManager_Create"), c.interfaces);
        *script = keptScript;
        *level = keptLevel;
        if (c.leavesFor == STATE_GAME_PLAY) {
            ASSERT_EQ(StateManager_GotoState(STATE_GAME_PLAY), STATE_GAME_PLAY);
        }
        ASSERT_EQ(StateManager_GotoState(STATE_TITLE_SCREEN), STATE_TITLE_SCREEN);
    }
}

// The step is read once per process: the test runs in a fresh one that has it from the start.
TEST_F(Progression, LoadingSlicesUnderAFixedStep)
{
    TestEnv::RunFresh("", {"ZOLT_FIXEDSTEP=16667"}, [&] {
        ASSERT_EQ(Port_FixedStepUs(), 16667u);
        StateProgressionManager_SetProgressionID(LAST, 0);
        ASSERT_EQ(Enter(STATE_TITLE_SCREEN), STATE_PROGRESSION_MANAGER);
        g_GameProgressionState.phase = PROG_PHASE_LOADING;

        // While the loading thread is busy each heartbeat makes one call, which waits.
        g_bLoadingThreadRunning = 1;
        for (int i = 0; i < 3; i++)
            StateProgressionManager_Heartbeat();
        EXPECT_EQ(g_GameProgressionState.worldState, 0);
        EXPECT_FALSE(WorldLoaded("w0"));

        // Then one heartbeat runs the loader until the world is done.
        g_bLoadingThreadRunning = 0;
        StateProgressionManager_Heartbeat();
        EXPECT_EQ(g_GameProgressionState.worldState, 7);
        EXPECT_TRUE(WorldLoaded("w0"));
        EXPECT_EQ(RunUntilLeaving(), STATE_GAME_PLAY);
    });
}

TEST_F(Progression, AFailedWorldReturnsToTheTitleWithNothingHeld)
{
    for (bool demo : {false, true}) {
        SCOPED_TRACE(demo ? "demo" : "play");
        SetDemo(false);
        StandIn_Reset();
        StateProgressionManager_SetProgressionID(FAILING, 0);
        ASSERT_EQ(Enter(STATE_TITLE_SCREEN), STATE_PROGRESSION_MANAGER);
        SetDemo(demo);
        g_GameProgressionState.phase = PROG_PHASE_LOADING;

        TestEnv::LogCapture log;
        EXPECT_EQ(RunUntilLeaving(), demo ? STATE_GAME_MANAGER : STATE_TITLE_SCREEN);
        EXPECT_EQ(log.Count("progression: the world broken failed to load; back to the title"), 1);
        EXPECT_EQ(log.Count("world broken: "), 1) << "the loader gives the reason";
        EXPECT_EQ(Count("InterfaceManager_Create"), 1);
        EXPECT_EQ(Count("InterfaceManager_EndInterface"), 1);
        EXPECT_EQ(SlotsInUse(), 0) << "the world's packs and the loading interface's are released";
        EXPECT_FALSE(g_worldData.world);
        EXPECT_FALSE(g_worldData.collisionPack);
    }
}

} // namespace
