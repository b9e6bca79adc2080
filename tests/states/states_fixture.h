// The game's states over a writer-made data folder: an "mcp" archive whose
// master control record is read once per program (as in the game), interface
// packs for the start-up steps and the menu, and the emulated memory card.
// Each test puts its own record in place of the first one; the game holds one
// link pack only, so a test's record comes in a pack of a roomier type.
#pragma once

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "data_folder.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "game_main.h"
#include "game_settings.h"
#include "game_states.h"
#include "gx_recorder.h"
#include "log_capture.h"
#include "mcp_writer.h"
#include "port_state.h"
#include "sdk_card.h"
#include "services.h"
#include "standin_calls.h"
#include "state.h"
#include "test_arena.h"
#include "start_shortcut.h"
#include "test_env.h"
#include "test_pads.h"
#include "time_handler.h"

class StatesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static bool s_ready = false;
        if (s_ready)
            return;
        s_ready = true;
        TestEnv::EnsureGameHeap();
        setenv("ZOLT_NO_VIWAIT", "1", 1);
        GXRec::Install();
        Gfx_Create();
        CARDInit();
        s_data = TestEnv::MakeTempDir("zolt-states");
        TestEnv::UseDataFolder(s_data);
        McpWriter::Setup base;
        base.textures = 2;
        ASSERT_TRUE(PackWriter::WriteArchive(s_data, "mcp", McpWriter::Archive(base)));
        // The start-up screens end by their timeouts; the menu stays until the test ends it.
        for (u32 id : {5u, 6u, 7u})
            ASSERT_TRUE(PackWriter::WriteArchive(s_data, InterfaceName(id),
                                                 McpWriter::InterfaceArchive(id, id == 7 ? 0 : 1)));
        ASSERT_NE(GameSettings_GetMCP(), nullptr);
        s_base = *GameSettings_GetMCP();
        GameInfo info;
        GameSettings_GetGameInfo(&info);
        FileManager_SetAppInfo(Port_Resolve<const char>(info.name), Port_Resolve<const char>(info.id),
                               Port_Resolve<const char>(info.title), Port_Resolve<const char>(info.fileName),
                               Port_Resolve<const char>(info.icon));
    }

    void SetUp() override
    {
        const std::string card = std::string(getenv("ZOLT_PREF_DIR")) + "/memcardA";
        TestEnv::Run("rm -rf '" + card + "' && mkdir -p '" + card + "'");
        StateManager_Create();
        // These tests come from and go back to state 11 without a progression
        // script: a neutral row that enters from anywhere stands for it.
        g_pStateManager->states[STATE_PROGRESSION_MANAGER] = {0, FnHandle(NeutralFrame), FnHandle(NeutralEnter),
                                                             FnHandle(NeutralExit)};
        StandIn_Reset();
        log_.Clear();
        TestPads::Attach();
        unsetenv("ZOLT_START");
        Port_StartReset();
        g_GameManagerState = {};
        g_interfacePackID = -1;
        g_bInterfacePlaying = 0;
        GameSetting_Init();
    }

    void TearDown() override
    {
        InterfaceManager_ReleaseAllInterfaces();
        TestPads::Reset();
        StateManager_Destroy();
        *GameSettings_GetMCP() = s_base;
        for (s32 t : {0, 1, 2, 4, 5, 6, 8, 9})
            FileStreaming_ReleaseAllDataPacks(t, 1);
        if (mcpSlot_ >= 0)
            FileStreaming_ReleaseDataPack(u32(mcpSlot_), DATAPACK_MUSIC);
        mcpSlot_ = -1;
        FileStreaming_HeartBeat();
        unsetenv("ZOLT_START");
    }

    static s32 NeutralFrame()
    {
        ShowStats_StartFrame();
        ProcessManager_Heartbeat(0);
        ShowStats_BeginScene();
        ProcessManager_Render(1);
        ShowStats_EndScene();
        return 1;
    }
    static s32 NeutralEnter(s32)
    {
        ProcessManager_Init();
        ProcessManager_Add("TimeHandler", nullptr, TimeHandler_Heartbeat, nullptr, PROCESS_ACTIVE);
        return 1;
    }
    static s32 NeutralExit(s32) { return 1; }

    /** The interface pack archive of the fixture with that id (5 "intro", 6 "cardui", 7 "menu"). */
    static std::string InterfaceName(u32 id) { return id == 5 ? "intro" : id == 6 ? "cardui" : "menu"; }

    /** Makes `setup` the master control record the game sees. */
    MCP* UseRecord(const McpWriter::Setup& setup)
    {
        const std::string stem = "mcp" + std::to_string(++s_records);
        EXPECT_TRUE(PackWriter::WriteArchive(s_data, stem, McpWriter::Archive(setup, DATAPACK_MUSIC, 1)));
        mcpSlot_ = FileStreaming_LoadDataPack(stem.c_str(), DATAPACK_MUSIC, 1, 0);
        EXPECT_GE(mcpSlot_, 0);
        DataPack* pack = mcpSlot_ >= 0 ? FileStreaming_InitializeDataPack(u32(mcpSlot_), DATAPACK_MUSIC, 1) : nullptr;
        const MCP* fresh = pack ? static_cast<const MCP*>(DataPack_GetScript(pack, 0)) : nullptr;
        EXPECT_NE(fresh, nullptr);
        MCP* mcp = GameSettings_GetMCP();
        if (fresh)
            *mcp = *fresh;
        return mcp;
    }

    /** In a death test's child: log lines go to stderr again, where the parent reads them. */
    static void LogToStderr() { SDL_SetLogOutputFunction(SDL_GetDefaultLogOutputFunction(), nullptr); }

    /** The suite's data folder. */
    static const std::string& DataPath() { return s_data; }

    /** One pass of the main loop; answers its result. */
    static s32 Loop() { return Main_Loop(); }

    static int Count(const char* call)
    {
        const auto& c = StandIn_Calls();
        return int(std::count(c.begin(), c.end(), std::string(call)));
    }
    static int CountPrefix(const std::string& prefix)
    {
        int n = 0;
        for (const std::string& c : StandIn_Calls())
            n += c.rfind(prefix, 0) == 0;
        return n;
    }
    static std::vector<std::string> Only(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& c : StandIn_Calls())
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }

    /** The movie player's lines logged since the test (or its case) began. */
    std::vector<std::string> MovieLines() const
    {
        std::vector<std::string> out;
        for (const auto& l : log_.Lines())
            if (l.text.rfind("movie ", 0) == 0)
                out.push_back(l.text);
        return out;
    }

    TestEnv::LogCapture log_;
    static inline std::string s_data;
    static inline MCP s_base;
    static inline int s_records;
    s32 mcpSlot_ = -1;
};
