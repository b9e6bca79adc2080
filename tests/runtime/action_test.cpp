// The action queue: counts, delays, a full queue, actions queued by
// handlers, the debug print's held entry, and the handlers of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "components.h"
#include "grid.h"
#include "thing_manager.h"
#include "log_capture.h"
#include "runtime_fixture.h"
#include "script_writer.h"
#include "sound_sequence.h"
#include "standin_calls.h"
#include "time_handler.h"
#include "trigger.h"
#include "world.h"

namespace {

class ActionTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        Trigger_Init();
        Action_Init();
        StandIn_Reset();
        // Every delay below is worked out from this step of 16 ms a heartbeat.
        g_iDeltaTimeMS = 16;
    }
    // The hook comes off before the queue and the triggers it reaches are torn down.
    void TearDown() override
    {
        StandIn_SetCallHook(nullptr);
        Action_ReleaseAllActions();
        Trigger_Destroy();
    }
    // Looks at every entry instead of stopping at the first empty one, because entries are freed
    // out of order and leave gaps.
    u32 Queued()
    {
        u32 n = 0;
        for (u32 i = 0; i < ACTION_QUEUE_SIZE; i++)
            n += Action_Entry(i) != nullptr;
        return n;
    }
    // Compares the whole text, arguments included, so a call for another round is not counted.
    u32 Calls(const std::string& call)
    {
        u32 n = 0;
        for (const std::string& c : StandIn_Calls())
            n += c == call;
        return n;
    }

    // Owns the records that queued entries refer to. As a member it outlives TearDown, so they
    // still exist when the queue is released.
    ScriptBlock s;
};

TEST_F(ActionTest, CountsRunDownAndAUsedUpActionStaysUsedUp)
{
    TriggerAction* a = s.Record(ScriptAction(ACTION_SPEAKER_CHANGE_MODE, 0, 0, 2));
    EXPECT_EQ(Action_AddAction(a), 1);
    // This 0 is no refusal: Queued() below finds two entries. The add took the last use, 1 to 0,
    // and the result tells that none is left.
    EXPECT_EQ(Action_AddAction(a), 0);
    EXPECT_EQ(Action_AddAction(a), 0) << "count 0: refused";
    EXPECT_EQ(a->count, 0u) << "never wraps round to unlimited";
    EXPECT_EQ(Queued(), 2u);
    TriggerAction* unlimited = s.Record(ScriptAction(ACTION_SPEAKER_CHANGE_MODE, 0));
    EXPECT_EQ(Action_AddAction(unlimited), 1);
    EXPECT_EQ(unlimited->count, 0xFFFFFFFFu);
}

TEST_F(ActionTest, ADelayRunsOutInWholeFrames)
{
    TriggerAction* a = s.Record(ScriptAction(ACTION_ROUND_COMPLETE, s.Words({3}), 1000));
    Action_AddAction(a);
    // 63 heartbeats take 1008 from 1000 and leave -8, yet nothing has run: a heartbeat that counts
    // the delay down does not also run the action. The next one finds it used up and does.
    for (int beat = 1; beat < 64; beat++)
        Action_Heartbeat();
    EXPECT_EQ(a->delay, -8);
    EXPECT_EQ(Calls("GameRules_ForceRoundEnd(3)"), 0u);
    Action_Heartbeat();
    EXPECT_EQ(Calls("GameRules_ForceRoundEnd(3)"), 1u) << "in the 64th heartbeat";
    EXPECT_EQ(Queued(), 0u);

    // Queued twice while it waits: both entries count the one delay down.
    Action_AddAction(a);
    for (int beat = 0; beat < 40; beat++)
        Action_Heartbeat();
    Action_AddAction(a);
    // With two entries each heartbeat takes 32, so even a full 1000 is gone after 32 of them
    // (1024) and the 33rd can run both. Alone, the second entry would need 64.
    for (int beat = 0; beat < 33; beat++)
        Action_Heartbeat();
    EXPECT_EQ(Calls("GameRules_ForceRoundEnd(3)"), 3u) << "both ran early";
}

TEST_F(ActionTest, AFullQueueDropsTheActionAndLeavesItsTriggerFired)
{
    // An unlimited count lets one record fill every entry, and the delay marks them as still
    // waiting.
    TriggerAction* filler = s.Record(ScriptAction(ACTION_SPEAKER_CHANGE_MODE, 0, 5000));
    for (u32 i = 0; i < ACTION_QUEUE_SIZE; i++)
        ASSERT_EQ(Action_AddAction(filler), 1);
    Trigger t{};
    t.type = TRIGGER_LEVEL_START;
    t.actions.v = s.Actions({ScriptAction(ACTION_SPEAKER_CHANGE_MODE, 0, 0, 1)});
    t.numActions = 1;
    Trigger* rec = s.Add(t);
    ASSERT_EQ(Trigger_AddTrigger(rec, nullptr), 1);
    Trigger_Heartbeat();
    EXPECT_EQ(rec->state, u32(TRIGGER_STATE_FIRED)) << "not done";
    EXPECT_EQ(rec->actions->count, 1u) << "its count kept";
}

// The heartbeat walks the entries upward and a new action takes the lowest free one, so an action
// queued during the walk runs at once only if its entry is still ahead.
TEST_F(ActionTest, ActionsQueuedByAHandlerRunThisFrameOrTheNextByTheirEntry)
{
    // Ending a round fires the rounds-complete triggers, whose action resets the round.
    Trigger t{};
    t.type = TRIGGER_GAME_ROUNDS_COMPLETE;
    t.actions.v = s.Actions({ScriptAction(ACTION_RESET_GAME_ROUND, s.Words({1, 0, 0}))});
    t.numActions = 1;
    ASSERT_EQ(Trigger_AddTrigger(s.Add(t), nullptr), 1);
    // Plays the game's part: the recorded round end fires the triggers while the handler is still
    // running, so the reset is queued in the middle of the walk. The test is on the prefix,
    // whatever the round number.
    StandIn_SetCallHook([](const std::string& call) {
        if (call.rfind("GameRules_ForceRoundEnd", 0) == 0)
            Trigger_GameRoundsComplete();
    });
    TriggerAction* end = s.Record(ScriptAction(ACTION_ROUND_COMPLETE, s.Words({1})));
    TriggerAction* first = s.Record(ScriptAction(ACTION_SPEAKER_CHANGE_MODE, 0));

    Action_AddAction(end); // entry 0; the reset lands in entry 1, after it
    Action_Heartbeat();
    EXPECT_EQ(Calls("GameRules_ResetRound(1, 0, 0)"), 1u) << "same heartbeat";

    StandIn_Calls().clear();
    Action_AddAction(first); // entry 0, freed before entry 1 runs
    Action_AddAction(end);   // entry 1; the reset lands in entry 0, before it
    Action_Heartbeat();
    EXPECT_EQ(Calls("GameRules_ResetRound(1, 0, 0)"), 0u);
    Action_Heartbeat();
    EXPECT_EQ(Calls("GameRules_ResetRound(1, 0, 0)"), 1u) << "next heartbeat";
}

TEST_F(ActionTest, TheKindZeroDebugPrintHoldsItsEntryForSixtyFrames)
{
    TriggerAction* a = s.Record(ScriptAction(ACTION_PRINT_DEBUG_STRING, s.Words({0, 0, 0})));
    Action_AddAction(a);
    // Stops one run short, so the two checks together pin the limit at exactly 60.
    for (int beat = 0; beat < 59; beat++)
        Action_Heartbeat();
    EXPECT_EQ(Queued(), 1u);
    Action_Heartbeat();
    EXPECT_EQ(Queued(), 0u) << "gone after the 60th run";
}

TEST_F(ActionTest, UnknownTypesAreFreedUnrunAndReportedOnce)
{
    TestEnv::LogCapture log;
    TriggerAction* a = s.Record(ScriptAction(60, s.Words({1})));
    Action_AddAction(a);
    // The second entry is there to show that a repeat of the same type adds no further line to the
    // log.
    Action_AddAction(a);
    Action_Heartbeat();
    EXPECT_EQ(Queued(), 0u);
    EXPECT_EQ(log.Count("action: action of unknown type 60"), 1);
}

TEST_F(ActionTest, HandlersGivenNoDataDoNothing)
{
    for (u32 type = 0; type < ACTION_NUM_TYPES; type++) {
        SCOPED_TRACE(type);
        // The result is called unchecked, so each type below ACTION_NUM_TYPES must have a handler,
        // even one that does nothing.
        Action_Handler(type)(nullptr);
    }
    EXPECT_EQ(Action_Handler(ACTION_NUM_TYPES), nullptr);
}

TEST_F(ActionTest, SwitchesOfTheTriggerSystemNavPointsAndObjectives)
{
    struct Case {
        u32 token;
        u8 before, after;
    };
    // Toggle is tried from both states. The last token is none of the three: it leaves the pause
    // as it was, and the handler still returns 1.
    static const Case kPause[] = {{TAC_PAUSE, 0, 1}, {TAC_RESUME, 1, 0}, {TAC_TOGGLE, 0, 1}, {TAC_TOGGLE, 1, 0}, {5, 1, 1}};
    for (const Case& c : kPause) {
        SCOPED_TRACE(c.token);
        Trigger_PauseTACSystem(s8(c.before));
        u32 w[1] = {c.token};
        EXPECT_EQ(ActionPauseTACSystem(w), 1);
        EXPECT_EQ(Trigger_IsTACSystemPaused(), c.after);
    }
    // The last case leaves the system paused, and that state is global.
    Trigger_PauseTACSystem(0);

    // Records named through their handles; a null handle is skipped.
    u8 nav[96] = {};
    u8* point = reinterpret_cast<u8*>(s.Record(nav));
    // The mode, the number of handles, then the handles: here a null one comes first, to show that
    // the one after it is still reached.
    u32 navWords[4] = {1, 2, 0, ScriptBlock::H(point)};
    EXPECT_EQ(ActionNavPointChangeMode(navWords), 1);
    EXPECT_EQ(point[0x50], 1);
    WorldObjectiveInfo* info = s.Record(WorldObjectiveInfo{});
    WorldObjective* obj = s.Record(WorldObjective{0, ScriptBlock::H(info)});
    u32 objWords[3] = {0x103, 1, ScriptBlock::H(obj)};
    EXPECT_EQ(ActionMissionObjChangeMode(objWords), 1);
    EXPECT_EQ(info->mode, 3) << "the low byte";
}

TEST_F(ActionTest, SoundSequencesPlayQueueOrClear)
{
    const Vector4 lo{-500, 0, -500, 1}, hi{500, 0, 500, 1};
    Grid_Init(&lo, &hi, 16, 16);
    ThingManager_VORDA_Init();
    const u32 info = s.Words({0, 1, 0, 0}); // no time limit, any number of players, no keys
    struct Case {
        u32 play, queued;
        const char* what;
        u32 plays, inQueue;
    };
    // The cases build on each other and must keep this order: the queue goes from 1 to 1, then to
    // 2, then to 0.
    static const Case kCases[] = {{1, 0, "played at once", 1, 1},
                                  {1, 1, "played queued", 0, 2},
                                  {0, 1, "queue cleared", 0, 0}};
    // The queue holds the sequences queued so far; the first case queues one
    // so that playing at once is seen to leave the queue alone.
    u32 first[3] = {1, 1, info};
    EXPECT_EQ(ActionPlaySoundSequence(first), 0);
    ASSERT_EQ(SoundSequence_GetTotalElementsInQueue(), 1u);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so that the plays counted are its own.
        StandIn_Calls().clear();
        u32 w[3] = {c.play, c.queued, info};
        EXPECT_EQ(ActionPlaySoundSequence(w), 0);
        const std::vector<std::string>& calls = StandIn_Calls();
        EXPECT_EQ(u32(std::count_if(calls.begin(), calls.end(),
                                    [](const std::string& l) { return l.rfind("SoundSequence_Play(", 0) == 0; })),
                  c.plays);
        EXPECT_EQ(SoundSequence_GetTotalElementsInQueue(), c.inQueue);
    }
    ThingManager_VORDA_Release();
}

} // namespace
