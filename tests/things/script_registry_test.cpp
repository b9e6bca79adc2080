// Scripts on the tiny level run through the trigger registry and the action
// queue: the in-air trigger's landing list, and debug prints of message texts
// from a loaded pack.
#include <string>

#include "data_folder.h"
#include "file_streaming.h"
#include "pack_writer.h"
#include "script_level.h"
#include "script_writer.h"
#include "trigger.h"

using namespace PackWriter;

namespace {

class ScriptRegistry : public ScriptLevel {
protected:
    void SetUp() override
    {
        ScriptLevel::SetUp();
        Trigger_Init();
        Action_Init();
        StandIn_Reset();
    }
    void TearDown() override
    {
        Action_ReleaseAllActions();
        Trigger_Destroy();
        ScriptLevel::TearDown();
    }
    // The types queued, in queue order, then the queue emptied.
    static std::vector<u32> TakeQueued()
    {
        std::vector<u32> types;
        for (u32 i = 0; i < ACTION_QUEUE_SIZE; i++)
            if (const TriggerAction* a = Action_Entry(i))
                types.push_back(a->type);
        Action_ReleaseAllActions();
        return types;
    }
};

TEST_F(ScriptRegistry, TheInAirTriggerQueuesItsElseActionsOnLanding)
{
    CameraManager_FirstCamera()->player = H32<Player>::From(players_[0]);
    ScriptBlock s;
    Trigger t{};
    t.type = TRIGGER_PLAYER_VEHICLE_IN_AIR;
    t.param.v = s.Words({0, 30, 0}); // 30 ms of air time
    t.actions.v = s.Actions({ScriptAction(ACTION_SPEAKER_CHANGE_MODE, 0)});
    t.numActions = 1;
    t.elseActions.v = s.Actions({ScriptAction(ACTION_SCRIPT_LIGHT_CHANGE_MODE, 0), ScriptAction(ACTION_SCRIPT_LIGHT_CHANGE_MODE, 0)});
    t.numElseActions = 2;
    Trigger* trigger = s.Add(t);
    ASSERT_EQ(Trigger_AddTrigger(trigger, nullptr), 1);

    const std::vector<u32> none, takeOff = {ACTION_SPEAKER_CHANGE_MODE},
                                 landing = {ACTION_SCRIPT_LIGHT_CHANGE_MODE, ACTION_SCRIPT_LIGHT_CHANGE_MODE};
    struct Step {
        s32 airTime;
        const std::vector<u32>& queued;
    };
    const Step steps[] = {{0, none}, {40, takeOff}, {50, none}, {0, landing}, {0, none}, {30, takeOff}, {0, landing}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.airTime);
        Car(0)->airTime = step.airTime;
        Trigger_Heartbeat();
        EXPECT_EQ(TakeQueued(), step.queued);
    }

    // A landing while the conditions fail queues neither list.
    Trigger_ReleaseTrigger(trigger);
    t.conditions.v = s.Conditions({Trigger{TRIGGER_CREATURE_KILLED}});
    t.numConditions = 1;
    t.param.v = s.Words({0, 30, 1}); // in the air
    trigger = s.Add(t);
    ASSERT_EQ(Trigger_AddTrigger(trigger, nullptr), 1);
    Car(0)->airTime = 50;
    Trigger_Heartbeat();
    Car(0)->airTime = 0;
    Trigger_Heartbeat();
    EXPECT_EQ(TakeQueued(), none);
}

TEST_F(ScriptRegistry, DebugPrintKindFourShowsAMessageTextThatEndsInsideItsPack)
{
    TestEnv::DataFolder data;
    data.Open("print-debug");
    tiles_[0].port = 1; // the one human tile the message goes to
    // The scripts' pack, and a pack whose data ends in a text with no terminator.
    Archive a(Layout::PC);
    Pack& p = a.AddPack(DATAPACK_INTERFACE, 6);
    p.data.U32(0);
    const u32 text = p.data.Text("FK lap record");
    // Word 2 of the print names its text (an offset in the pack).
    ScriptWriter::Add(p, {TRIGGER_LEVEL_START, {}, {}, {{ACTION_PRINT_DEBUG_STRING, {{4, 0, text}, 1u << 2}}}});
    Pack& q = a.AddPack(DATAPACK_INTERFACE, 7);
    q.data.U32(0);
    const u32 cut = q.data.Bytes("FK cut", 6);
    ASSERT_TRUE(WriteArchive(data, "FK_prints", a));
    s32 slots[2];
    const DataPack* packs[2];
    for (u32 i = 0; i < 2; i++) {
        slots[i] = FileStreaming_LoadDataPack("FK_prints", DATAPACK_INTERFACE, 6 + i, 0);
        ASSERT_GE(slots[i], 0);
        packs[i] = FileStreaming_InitializeDataPack(u32(slots[i]), DATAPACK_INTERFACE, 1);
        ASSERT_NE(packs[i], nullptr);
    }
    ASSERT_EQ(packs[1]->dataSize, cut + 6) << "the text ends the pack's data";

    StandIn_Calls().clear();
    Trigger_Heartbeat();
    Action_Heartbeat();
    const std::vector<std::string> shown = {"InterfaceManager_SetPlayerMessage(FK lap record, 0)"};
    EXPECT_EQ(StandIn_Calls(), shown);

    // A text running past its pack's end, or outside every handed-out pack, shows nothing.
    StandIn_Calls().clear();
    EXPECT_EQ(ActionPrintDebugString(Block({4, 0, packs[1]->base.v + cut})), 1);
    EXPECT_EQ(ActionPrintDebugString(Block({4, 0, H(Block({0x6C6C6548, 0}))})), 1);
    EXPECT_TRUE(StandIn_Calls().empty()) << StandIn_Calls()[0];
    for (s32 slot : slots)
        FileStreaming_ReleaseDataPack(u32(slot), DATAPACK_INTERFACE);
    FileStreaming_HeartBeat();
}

} // namespace
