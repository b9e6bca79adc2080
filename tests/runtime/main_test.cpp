// The game's top level: game memory, the start-up into the first states, the
// main loop's state changes and the conversion run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "game_main.h"
#include "gx_recorder.h"
#include "log_capture.h"
#include "math3d.h"
#include "port_services.h"
#include "runtime_fixture.h"
#include "state.h"

namespace {

using GameMemory = RuntimeTest;

TEST_F(GameMemory, AllocateAndDeallocate)
{
    EXPECT_EQ(Allocate(0, 0, "none"), nullptr);
    Deallocate(nullptr);
    void* a = Allocate(1, 0, "a");
    void* b = Allocate(100, 0, "b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 32, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 32, 0u);
    EXPECT_NE(a, b);
    Deallocate(a);
    Deallocate(b);
}

TEST_F(GameMemory, RunningOutIsFatalWithTheHeapSize)
{
    const std::string want = "The game ran out of memory: 4000000000 bytes asked of its " +
                             std::to_string(Port_GameHeapMB()) + " MB heap \\(the log has the use\\)";
    EXPECT_DEATH(Allocate(4000000000u, 0, "huge"), want);
}

s32 RefusingEnter(s32) { return 0; }

class TopLevel : public RuntimeTest {};

TEST_F(TopLevel, StartsInTheGameManagerAndFollowsQueuedChanges)
{
    // Frames end in a present: a recording renderer takes it.
    GXRec::Install();
    TestEnv::LogCapture log;
    ASSERT_EQ(Main_Init(), 1);
    EXPECT_EQ(StateManager_CurrState(), STATE_GAME_MANAGER);
    EXPECT_NE(g_pMatrixCacheData, nullptr);
    // Without a start-up pack the game manager hands over to the progression manager.
    EXPECT_EQ(Main_Loop(), 1);
    EXPECT_EQ(StateManager_CurrState(), STATE_PROGRESSION_MANAGER);
    EXPECT_EQ(log.Count("state STATE_NONE -> STATE_GAME_MANAGER"), 1);
    EXPECT_EQ(log.Count("state STATE_GAME_MANAGER -> STATE_PROGRESSION_MANAGER"), 1);
    EXPECT_EQ(Main_Loop(), 1);
    const s32 running = StateManager_CurrState();

    // A queued state whose entry fails ends the loop.
    g_pStateManager->states[STATE_MOVIE].enter = FnHandle(RefusingEnter);
    EXPECT_EQ(StateManager_QueueChange(STATE_MOVIE), STATE_MOVIE);
    EXPECT_EQ(Main_Loop(), 0);
    EXPECT_EQ(StateManager_CurrState(), running);

    EXPECT_EQ(Main_Shutdown(), 1);
    EXPECT_EQ(g_pStateManager, nullptr);
    EXPECT_EQ(g_pMatrixCacheData, nullptr);
}

TEST_F(TopLevel, AConversionRunEntersNoState)
{
    // In a child: the conversion mark lasts for the rest of the process.
    EXPECT_EXIT(
        {
            Port_ConvertBegin();
            const s32 ok = Main_Init();
            std::_Exit(ok == 1 && StateManager_CurrState() == STATE_NONE ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
