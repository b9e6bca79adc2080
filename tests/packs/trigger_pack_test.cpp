// A pack's scripts: registered when the pack is set up (words reaching past
// its data refused), and gone with it, together with every waiting action.
#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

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

// Releasing a pack reads only the records its refresh registered: one the
// refresh refused, or all of a pack released before its refresh, may hold
// anything. They are poisoned for the address sanitizer, which the unit tests
// run under, so that a read of them fails the test. A table off the records'
// alignment is refused at load.
TEST(TriggerPacks, ReleaseReadsOnlyTheRecordsItsRefreshRegistered)
{
    EnsureGameHeap();
    TestEnv::DataFolder data;
    data.Open("trigger-release");
    Trigger_Init();
    Action_Init();
    TestEnv::LogCapture log;

    Archive a(Layout::PC);
    for (u32 id : {1u, 2u}) {
        Pack& p = a.AddPack(DATAPACK_INTERFACE, id);
        p.data.U32(0);
        ScriptWriter::Add(p, {TRIGGER_LEVEL_START, {}, {}, {}});
        ScriptWriter::Add(p, {TRIGGER_VEHICLE_KILLED, {{1000, 0}}, {}, {}}); // refused: reaches outside
    }
    Pack& off = a.AddPack(DATAPACK_INTERFACE, 3);
    for (u32 i = 0; i < 13; i++)
        off.data.U32(TRIGGER_LEVEL_START);
    off.numTriggers = 1;
    off.triggerOffset = 5;
    ASSERT_TRUE(WriteArchive(data, "FK_release", a));

    struct Case {
        u32 id;
        bool refresh;
        u32 poisonFrom; // the first record left unregistered
    };
    for (const Case& c : {Case{1, true, 1}, Case{2, false, 0}}) {
        SCOPED_TRACE(c.id);
        const s32 slot = FileStreaming_LoadDataPack("FK_release", DATAPACK_INTERFACE, c.id, 0);
        ASSERT_GE(slot, 0);
        if (c.refresh) {
            ASSERT_NE(FileStreaming_InitializeDataPack(u32(slot), DATAPACK_INTERFACE, 1), nullptr);
        }
        u32 n;
        Trigger_Registered(TRIGGER_LEVEL_START, &n);
        EXPECT_EQ(n, c.refresh ? 1u : 0u);
        const DataPack& pack = FileStreaming_Slot(u32(slot), DATAPACK_INTERFACE)->pack;
        u8* unregistered = pack.triggers.get() + 44 * c.poisonFrom;
        const size_t bytes = 44 * (pack.numTriggers - c.poisonFrom);
        ASAN_POISON_MEMORY_REGION(unregistered, bytes);
        FileStreaming_ReleaseDataPack(u32(slot), DATAPACK_INTERFACE);
        FileStreaming_HeartBeat();
        ASAN_UNPOISON_MEMORY_REGION(unregistered, bytes);
        Trigger_Registered(TRIGGER_LEVEL_START, &n);
        EXPECT_EQ(n, 0u);
    }

    const s32 refused = FileStreaming_LoadDataPack("FK_release", DATAPACK_INTERFACE, 3, 0);
    if (refused >= 0) {
        EXPECT_FALSE(FileStreaming_Slot(u32(refused), DATAPACK_INTERFACE)->pack.base);
        FileStreaming_ReleaseDataPack(u32(refused), DATAPACK_INTERFACE);
        FileStreaming_HeartBeat();
    }
    EXPECT_EQ(log.Count("its 1 triggers at 5 are not on a 4-byte boundary"), 1);
    Trigger_Destroy();
    data.Close();
}

} // namespace
