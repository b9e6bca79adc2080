// State changes and the process list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "runtime_fixture.h"
#include "services.h"
#include "state.h"

namespace {

// Fake states 2 (title) and 3 (movie) whose answers a test chooses.
s32 g_exitAnswer, g_enterAnswer;
// Handlers append here in the order they are called, with the state number they were given. Tests
// compare the whole vector, so a wrong order, a wrong argument and an extra call all show up.
std::vector<std::string> g_calls;

// Shared by both fake states. What it returns matters less than its address, which ChangeRules
// compares with Heartbeat_Process.
s32 FakeHeartbeat() { return 1; }
s32 FakeExit(s32 next)
{
    // The call is recorded before the answer is given, so a refusal still leaves its trace.
    g_calls.push_back("exit->" + std::to_string(next));
    return g_exitAnswer;
}
s32 FakeEnter(s32 prev)
{
    g_calls.push_back("enter<-" + std::to_string(prev));
    return g_enterAnswer;
}

// Replaces rows 2 and 3 of a newly created table with the fakes and leaves the other rows as
// StateManager_Create filled them.
class States : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        StateManager_Create();
        // The braces fill a row in field order: interrupt (none), heartbeat, enter, exit.
        for (s32 s : {STATE_TITLE_SCREEN, STATE_MOVIE})
            g_pStateManager->states[s] = {0, FnHandle(FakeHeartbeat), FnHandle(FakeEnter), FnHandle(FakeExit)};
        // Both fakes accept by default, so a test can reach its starting state before it chooses
        // other answers.
        g_exitAnswer = g_enterAnswer = 1;
        g_calls.clear();
    }
    void TearDown() override { StateManager_Destroy(); }
};

TEST_F(States, TableAsCreated)
{
    // SetUp has put fakes into rows 2 and 3, so the table is built again to see the real rows.
    // TearDown then destroys this second manager.
    StateManager_Destroy();
    StateManager_Create();
    const StateManager* sm = g_pStateManager;
    EXPECT_EQ(sm->current, -1);
    EXPECT_EQ(sm->next, -1);
    for (s32 s = 0; s < STATE_COUNT; s++) {
        const GameState& g = sm->states[s];
        // These rows have a heartbeat, an enter and an exit handler; the rest have none of the
        // three. ChangeRules relies on this when it uses rows 0 and 4 as empty ones.
        const bool filled = s == 2 || s == 3 || s == 5 || s == 6 || s == 8 || s == 11 || s == 12;
        EXPECT_EQ(g.interrupt, 0u) << s;
        EXPECT_EQ(g.heartbeat != 0, filled) << s;
        EXPECT_EQ(g.enter != 0, filled) << s;
        EXPECT_EQ(g.exit != 0, filled) << s;
    }
    EXPECT_EQ(sm->states[5].heartbeat, FnHandle(StateGamePlay_Heartbeat));
    EXPECT_EQ(sm->states[12].enter, FnHandle(StateGameManager_Init));
    EXPECT_EQ(sm->states[11].exit, FnHandle(StateProgressionManager_Shutdown));
}

// The queue holds a single request. Queuing 2 while 11 waits returns 11 and drops the 2.
// StateManager_QueuedState hands the request over and clears it, so a second read gives -1 and the
// next request is accepted.
TEST_F(States, FirstQueuedRequestOfAFrameWins)
{
    EXPECT_EQ(StateManager_QueueChange(11), 11);
    EXPECT_EQ(StateManager_QueueChange(2), 11);
    EXPECT_EQ(StateManager_QueuedState(), 11);
    EXPECT_EQ(StateManager_QueuedState(), -1);
    EXPECT_EQ(StateManager_QueueChange(2), 2);
}

// StateManager_GotoState returns the state in force after the call: the target when accepted,
// otherwise the old state 2. A target that is out of range or has no heartbeat is turned down
// before any handler runs.
TEST_F(States, ChangeRules)
{
    struct Case {
        const char* what;
        s32 exitAnswer, enterAnswer;
        s32 target, result;
        std::vector<std::string> calls;
    };
    // Answers are judged by their low byte: 0x201 ends in 01 and accepts, while 0x100 is nonzero
    // but ends in 00 and refuses. When entry refuses, the exit of state 2 has already run, and
    // state 2 is kept without being entered again.
    const std::vector<Case> kCases = {
        {"accepted", 1, 1, 3, 3, {"exit->3", "enter<-2"}},
        {"only the low byte counts", 0x201, 0x301, 3, 3, {"exit->3", "enter<-2"}},
        {"exit refuses", 0x100, 1, 3, 2, {"exit->3"}},
        {"entry refuses after the exit ran", 1, 0, 3, 2, {"exit->3", "enter<-2"}},
        {"a state may be changed to itself", 1, 1, 2, 2, {"exit->2", "enter<-2"}},
        {"above the table", 1, 1, 13, 2, {}},
        {"negative", 1, 1, -1, 2, {}},
        {"a state without a heartbeat", 1, 1, 4, 2, {}},
        {"another empty row", 1, 1, 0, 2, {}},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.what);
        // Every case starts from state 2. Getting there runs fakes too, so the record is cleared
        // only afterwards, and both answers must be 1 at this point.
        ASSERT_EQ(StateManager_GotoState(2), 2);
        g_calls.clear();
        g_exitAnswer = k.exitAnswer;
        g_enterAnswer = k.enterAnswer;
        EXPECT_EQ(StateManager_GotoState(k.target), k.result);
        EXPECT_EQ(StateManager_CurrState(), k.result);
        EXPECT_EQ(g_calls, k.calls);
        // States 2 and 3 share this heartbeat, so the same check fits accepted and refused
        // changes.
        EXPECT_EQ(Heartbeat_Process, &FakeHeartbeat);
        g_exitAnswer = g_enterAnswer = 1;
    }
}

TEST_F(States, ChangesAreLoggedByName)
{
    // Row 12 borrows the fakes, so the change to it does not start the real game manager.
    g_pStateManager->states[12] = g_pStateManager->states[2];
    TestEnv::LogCapture log;
    ASSERT_EQ(StateManager_GotoState(12), 12);
    ASSERT_EQ(StateManager_GotoState(3), 3);
    EXPECT_EQ(StateManager_GotoState(13), 3);
    EXPECT_EQ(StateManager_GotoState(-1), 3);
    std::vector<std::string> lines;
    for (const auto& l : log.Lines())
        lines.push_back(l.text);
    // Two accepted changes give two lines; the refused targets 13 and -1 log nothing. State 3 has
    // no name of its own and prints as STATE_NONE, just like the initial -1.
    const std::vector<std::string> want = {"state STATE_NONE -> STATE_GAME_MANAGER",
                                           "state STATE_GAME_MANAGER -> STATE_NONE"};
    EXPECT_EQ(lines, want);

    char buf[32];
    EXPECT_STREQ(State_GetGameStateStr(4, buf), "STATE_START_MENU");
    EXPECT_STREQ(State_GetGameStateStr(5, buf), "STATE_GAME_PLAY");
    EXPECT_STREQ(State_GetGameStateStr(8, buf), "STATE_SHUTDOWN");
    EXPECT_STREQ(State_GetGameStateStr(11, buf), "STATE_PROGRESSION_MANAGER");
    // State 6 has handlers in the table but no name, so it falls back to STATE_NONE.
    EXPECT_STREQ(State_GetGameStateStr(6, buf), "STATE_NONE");
}

// ---------------------------------------------------------------------------
// Process list.

std::vector<std::string> g_ran;
// The list's count at the moment InitA ran, which shows whether the new entry was already counted.
u32 g_countSeenByInit;

void InitA()
{
    g_ran.push_back("initA");
    g_countSeenByInit = g_processManager.count;
}
void UpdA() { g_ran.push_back("A"); }
void UpdB() { g_ran.push_back("B"); }
void UpdC() { g_ran.push_back("C"); }
void RenA() { g_ran.push_back("rA"); }
void RenB() { g_ran.push_back("rB"); }
// Grows the list while ProcessManager_Heartbeat is still walking it.
void UpdAdder()
{
    g_ran.push_back("adder");
    ProcessManager_Add("late", nullptr, UpdC, nullptr, 0);
}

// Needs no game heap or state manager; the one test that does sets them up itself. The list and
// g_StopInput are globals, so they are reset before each test.
class Processes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProcessManager_Init();
        g_ran.clear();
        g_StopInput = 0;
    }
};

std::vector<std::string> Names()
{
    std::vector<std::string> n;
    for (u32 i = 0; i < g_processManager.count; i++)
        n.push_back(g_processManager.processes[i].name);
    return n;
}

TEST_F(Processes, AddAndRelease)
{
    ProcessManager_Add("A", InitA, UpdA, RenA, 0);
    EXPECT_EQ(g_ran, std::vector<std::string>{"initA"});
    // Init runs inside ProcessManager_Add, before the entry is counted.
    EXPECT_EQ(g_countSeenByInit, 0u);
    ProcessManager_Add(nullptr, nullptr, UpdB, nullptr, 0);
    ProcessManager_Add("A", nullptr, UpdC, nullptr, 0);
    ProcessManager_Add("ExactlyFifteen!", nullptr, nullptr, nullptr, 0);
    // A null name is stored as "...", duplicate names are allowed, and fifteen characters are kept
    // whole.
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "...", "A", "ExactlyFifteen!"}));
    const Process& first = g_processManager.processes[0];
    EXPECT_EQ(first.init, FnHandle(InitA));
    // The render function's handle is kept in the arg field.
    EXPECT_EQ(static_cast<u32>(first.arg), FnHandle(RenA));
    EXPECT_EQ(g_processManager.processes[1].init, 0u);

    ProcessManager_Release("A"); // the first of two
    EXPECT_EQ(Names(), (std::vector<std::string>{"...", "A", "ExactlyFifteen!"}));
    // UpdC belongs to the second "A", so the first was removed and the later entries moved down
    // one place in order.
    EXPECT_EQ(g_processManager.processes[1].update, FnHandle(UpdC));
    ProcessManager_Release("a"); // exact comparison
    ProcessManager_Release("nothing");
    EXPECT_EQ(g_processManager.count, 3u);
}

TEST_F(Processes, TheListHoldsTwentySevenAndRefusesMore)
{
    TestEnv::LogCapture log;
    for (u32 i = 0; i < PROCESS_MAX; i++)
        ProcessManager_Add(("p" + std::to_string(i)).c_str(), nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(log.Lines().size(), 0u);
    // A copy of the last entry, to prove that the refused add does not overwrite it.
    const Process guard = g_processManager.processes[PROCESS_MAX - 1];
    ProcessManager_Add("extra", InitA, UpdA, nullptr, 0);
    EXPECT_EQ(g_processManager.count, PROCESS_MAX);
    EXPECT_EQ(std::memcmp(&guard, &g_processManager.processes[PROCESS_MAX - 1], sizeof guard), 0);
    EXPECT_TRUE(g_ran.empty()); // its init does not run either
    EXPECT_EQ(log.Count("\"extra\" not added"), 1);
}

// The two flags work in opposite directions. Heartbeat(0) and Render(1) run every entry that has
// the function, while Heartbeat(1) and Render(0) run only entries marked PROCESS_ACTIVE. C has no
// render function and is skipped in both render passes.
TEST_F(Processes, PassesRunInListOrderWithThePausedFlag)
{
    ProcessManager_Add("A", nullptr, UpdA, RenA, PROCESS_ACTIVE);
    ProcessManager_Add("B", nullptr, UpdB, RenB, 0);
    ProcessManager_Add("C", nullptr, UpdC, nullptr, PROCESS_ACTIVE);

    ProcessManager_Heartbeat(0);
    ProcessManager_Render(1);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"A", "B", "C", "rA", "rB"}));
    g_ran.clear();
    ProcessManager_Heartbeat(1);
    ProcessManager_Render(0);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"A", "C", "rA"}));
}

// The pass must notice the grown count as it goes: "late" is appended behind "adder" and its UpdC
// runs in the same heartbeat.
TEST_F(Processes, AnEntryAddedDuringThePassRunsInIt)
{
    ProcessManager_Add("adder", nullptr, UpdAdder, nullptr, 0);
    ProcessManager_Heartbeat(0);
    EXPECT_EQ(g_ran, (std::vector<std::string>{"adder", "C"}));
}

TEST_F(Processes, HeldInputStopsTheUpdatesOutsidePlay)
{
    EnsureGameHeap();
    StateManager_Create();
    // Written directly, so no state handlers run.
    g_pStateManager->current = STATE_TITLE_SCREEN;
    ProcessManager_Add("A", nullptr, UpdA, nullptr, 0);
    g_StopInput = 1;
    ProcessManager_Heartbeat(0);
    EXPECT_TRUE(g_ran.empty());
    g_pStateManager->current = STATE_GAME_PLAY;
    ProcessManager_Heartbeat(0);
    EXPECT_EQ(g_ran, std::vector<std::string>{"A"});
    // The flag is global and would otherwise stay set after this test.
    g_StopInput = 0;
    StateManager_Destroy();
}

} // namespace
