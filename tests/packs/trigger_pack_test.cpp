// A pack's scripts: registered when the pack is set up (words reaching past
// its data refused), and gone with it, together with every waiting action.
#include <gtest/gtest.h>

#include "data_folder.h"
#include "file_streaming.h"
#include "game_heap.h"
#include "log_capture.h"
#include "pack_writer.h"
#include "script_writer.h"
#include "standin_calls.h"
#include "trigger.h"

using namespace PackWriter;

namespace {

TEST(TriggerPacks, ScriptsComeAndGoWithTheirPackAndTakeTheQueueAlong)
{
    EnsureGameHeap();
    TestEnv::DataFolder data;
    data.Open("triggers");
    Trigger_Init();
    Action_Init();
    TestEnv::LogCapture log;

    Archive a(Layout::PC);
    Pack& p = a.AddPack(DATAPACK_INTERFACE, 5);
    p.data.U32(0);
    ScriptWriter::Add(p, {TRIGGER_LEVEL_START, {}, {}, {{ACTION_SPEAKER_CHANGE_MODE, {}, 1000, 1}}});
    ScriptWriter::Add(p, {TRIGGER_VEHICLE_KILLED, {{1000, 0}}, {}, {}});
    ASSERT_TRUE(WriteArchive(data, "FK_scripts", a));
    const s32 slot = FileStreaming_LoadDataPack("FK_scripts", DATAPACK_INTERFACE, 5, 0);
    ASSERT_GE(slot, 0);
    ASSERT_NE(FileStreaming_InitializeDataPack(u32(slot), DATAPACK_INTERFACE, 1), nullptr);

    u32 n;
    Trigger_Registered(TRIGGER_LEVEL_START, &n);
    EXPECT_EQ(n, 1u);
    Trigger_Registered(TRIGGER_VEHICLE_KILLED, &n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(log.Count("trigger: refused a trigger of type 12"), 1);

    // Its action waits, beside one of another pack's.
    Trigger_Heartbeat();
    ScriptBlock other;
    Action_AddAction(other.Record(ScriptAction(ACTION_SPEAKER_CHANGE_MODE, 0, 1000)));
    EXPECT_NE(Action_Entry(0), nullptr);
    EXPECT_NE(Action_Entry(1), nullptr);

    FileStreaming_ReleaseDataPack(u32(slot), DATAPACK_INTERFACE);
    FileStreaming_HeartBeat();
    Trigger_Registered(TRIGGER_LEVEL_START, &n);
    EXPECT_EQ(n, 0u);
    for (u32 i = 0; i < ACTION_QUEUE_SIZE; i++)
        EXPECT_EQ(Action_Entry(i), nullptr) << i;
    Trigger_Destroy();
    data.Close();
}

} // namespace
