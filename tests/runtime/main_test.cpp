// The game's top level: game memory, the start-up into the first states, the
// main loop's state changes and the conversion run.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "game_main.h"
#include "game_states.h"
#include "game_settings.h"
#include "gx_recorder.h"
#include "log_capture.h"
#include "math3d.h"
#include "mcp_writer.h"
#include "port_services.h"
#include "port_state.h"
#include "interface_manager.h"
#include "runtime_fixture.h"
#include "state.h"
#include "test_env.h"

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
// A heartbeat that changes state itself, as the progression manager does.
s32 AskingForTheMovie()
{
    StateManager_GotoState(STATE_MOVIE);
    return 1;
}

class TopLevel : public RuntimeTest {};

TEST_F(TopLevel, StartsInTheGameManagerAndFollowsQueuedChanges)
{
    // A master control record whose skip flag hands over to the progression manager.
    const std::string data = TestEnv::MakeTempDir("zolt-top");
    McpWriter::Setup setup;
    setup.skipWorldPacks = 1;
    ASSERT_TRUE(PackWriter::WriteArchive(data, "mcp", McpWriter::Archive(setup)));
    char* const dataBefore = g_port.dataDir;
    g_port.dataDir = SDL_strdup(data.c_str());
    GameSettings_ForgetMCP();
    // Earlier tests in this process may have left the game manager holding
    // their record, or screens open (which hold its steps); a started game
    // begins without either.
    g_GameManagerState = {};
    InterfaceManager_ReleaseAllInterfaces();
    // Frames end in a present: a recording renderer takes it.
    GXRec::Install();
    {
        TestEnv::LogCapture log;
        ASSERT_EQ(Main_Init(), 1);
        EXPECT_EQ(StateManager_CurrState(), STATE_GAME_MANAGER);
        EXPECT_NE(g_pMatrixCacheData, nullptr);
        EXPECT_EQ(Main_Loop(), 1);
        EXPECT_EQ(StateManager_CurrState(), STATE_PROGRESSION_MANAGER);
        EXPECT_EQ(log.Count("state STATE_NONE -> STATE_GAME_MANAGER"), 1);
        EXPECT_EQ(log.Count("state STATE_GAME_MANAGER -> STATE_PROGRESSION_MANAGER"), 1);
    }

    // A state that does not start ends the run with status 1 and names it,
    // whether the main loop or a state's own heartbeat asked for it.
    g_pStateManager->states[STATE_MOVIE].enter = FnHandle(RefusingEnter);
    EXPECT_EQ(StateManager_QueueChange(STATE_MOVIE), STATE_MOVIE);
    EXPECT_EXIT(Main_Loop(), ::testing::ExitedWithCode(1),
                "The game can't go on: its movie state did not start \\(the log says why\\)");
    EXPECT_EQ(StateManager_QueuedState(), STATE_MOVIE);
    const StateHeartbeatFn heartbeat = Heartbeat_Process;
    Heartbeat_Process = AskingForTheMovie;
    EXPECT_EXIT(Main_Loop(), ::testing::ExitedWithCode(1), "its movie state did not start");
    Heartbeat_Process = heartbeat;
    // The refusal is reported once.
    EXPECT_EQ(StateManager_GotoState(STATE_MOVIE), STATE_PROGRESSION_MANAGER);
    EXPECT_EQ(StateManager_TakeRefusedEntry(), STATE_MOVIE);
    EXPECT_EQ(StateManager_TakeRefusedEntry(), STATE_NONE);

    EXPECT_EQ(Main_Shutdown(), 1);
    EXPECT_EQ(g_pStateManager, nullptr);
    EXPECT_EQ(g_pMatrixCacheData, nullptr);
    SDL_free(g_port.dataDir);
    g_port.dataDir = dataBefore;
    GameSettings_ForgetMCP();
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
