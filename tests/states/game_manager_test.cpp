// State 12: the start-up steps of the master control record, the hand-over to
// the title screen or the progression manager, demo returns and the
// progression scripts it answers.
#include <cstdlib>
#include <cstring>

#include "fresh_process.h"
#include "interface_manager.h"
#include "script_builder.h"
#include "states_fixture.h"

namespace {

using Step = McpWriter::Step;

class GameManager : public StatesTest {
protected:
    // Runs the main loop until state `until` is current (at most `frames`
    // passes); answers the states in the order they became current.
    std::vector<s32> RunUntil(s32 until, int frames = 60)
    {
        std::vector<s32> seen = {StateManager_CurrState()};
        for (int i = 0; i < frames && StateManager_CurrState() != until; i++) {
            EXPECT_EQ(Loop(), 1);
            if (StateManager_CurrState() != seen.back())
                seen.push_back(StateManager_CurrState());
        }
        return seen;
    }
    // A valid save file on card A, so that loading the default card data applies it.
    void SaveOnCard()
    {
        GameSettings_SetCodeVariable(504, 0, 1);
        const s32 letters[10] = {0, 1, 2, 36, 36, 36, 36, 36, 36, 36};
        GameSettings_SetSaveGameName(letters);
        ASSERT_EQ(GameSettings_SaveGame(), 1);
        StandIn_Reset();
    }
};

// The record's archive can be missing from the data: the run ends there,
// naming the file, instead of walking on to a title screen without a menu. An
// archive that opens without the record still hands over to the progression.
TEST_F(GameManager, WithoutTheRecordsArchiveTheRunEnds)
{
    const std::string noRecord = TestEnv::MakeTempDir("zolt-norecord");
    ASSERT_TRUE(PackWriter::WriteArchive(noRecord, "mcp", McpWriter::InterfaceArchive(5)));
    const std::string noArchive = TestEnv::MakeTempDir("zolt-nomcp");
    auto enterWith = [](const std::string& data) {
        LogToStderr();
        FileStreaming_ReleaseAllDataPacks(DATAPACK_LINK, 1);
        FileStreaming_HeartBeat();
        TestEnv::UseDataFolder(data);
        StateManager_GotoState(STATE_GAME_MANAGER);
        std::_Exit(StateManager_QueuedState() == STATE_PROGRESSION_MANAGER ? 0 : 2);
    };
    EXPECT_EXIT(enterWith(noRecord), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(enterWith(noArchive), ::testing::ExitedWithCode(1),
                "The game data are incomplete: mcp.qgc can't be opened");
}

TEST_F(GameManager, SkipFlagHandsOverToTheProgressionManagerWithoutAStep)
{
    McpWriter::Setup setup;
    setup.skipWorldPacks = 1;
    setup.steps = {{0, "logo", "", 0}, {4, "", "intro", 5}};
    UseRecord(setup);
    ASSERT_EQ(StateManager_GotoState(STATE_GAME_MANAGER), STATE_GAME_MANAGER);
    EXPECT_EQ(RunUntil(STATE_PROGRESSION_MANAGER, 3), (std::vector<s32>{12, 11}));
    EXPECT_EQ(MovieLines().size(), 0u);
    EXPECT_EQ(Count("InterfaceManager_Create"), 0);
}

// The whole walk: a movie step through state 3 and back, an interface step
// that runs until its interface is released, and the card step. A card step in
// last place shows its own interface and loads the card data on both ends of
// its step; elsewhere it loads the data once.
TEST_F(GameManager, StartUpStepsReachTheTitleScreen)
{
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int cardLoads;
        int interfaces;
    };
    const Case cases[] = {
        {"movie, interface, card", {{0, "logo,intro", "", 0}, {4, "", "intro", 5}, {1, "", "cardui", 6}}, 2, 2},
        {"movie, card, interface", {{0, "logo,intro", "", 0}, {1, "", "cardui", 6}, {4, "", "intro", 5}}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != cases) {
            TearDown();
            SetUp();
        }
        SaveOnCard();
        McpWriter::Setup setup;
        setup.steps = c.steps;
        UseRecord(setup);
        ASSERT_EQ(StateManager_GotoState(STATE_GAME_MANAGER), STATE_GAME_MANAGER);
        const std::vector<s32> seen = RunUntil(STATE_TITLE_SCREEN);
        EXPECT_EQ(seen, (std::vector<s32>{12, 3, 12, 2}));
        EXPECT_EQ(MovieLines(), (std::vector<std::string>{"movie logo: not found or not a THP file",
                                                          "movie intro: not found or not a THP file"}));
        // The step interfaces, then the title screen's menu.
        EXPECT_EQ(Count("InterfaceManager_Create"), c.interfaces + 1);
        EXPECT_EQ(Count("SetMusicGVol"), c.cardLoads);
        EXPECT_EQ(g_interfacePackID, -1);
        EXPECT_EQ(FileStreaming_GetPackID("intro", DATAPACK_INTERFACE, 5), -1) << "the step's pack is released";
        EXPECT_GE(FileStreaming_GetPackID("menu", DATAPACK_INTERFACE, 7), 0);
    }
}

TEST_F(GameManager, AnInterfaceStepWaitsForItsInterface)
{
    // A step screen that plays 100 ms: frames are at most 34 ms, so it spans four frames or more.
    ASSERT_TRUE(PackWriter::WriteArchive(DataPath(), "slowintro", McpWriter::InterfaceArchive(5, 100)));
    McpWriter::Setup setup;
    setup.steps = {{4, "", "slowintro", 5}};
    UseRecord(setup);
    ASSERT_EQ(StateManager_GotoState(STATE_GAME_MANAGER), STATE_GAME_MANAGER);
    int frames = 0;
    for (; frames < 200 && (frames == 0 || g_bInterfacePlaying); frames++) {
        Loop();
        if (g_bInterfacePlaying) {
            EXPECT_EQ(g_GameManagerState.unused4, 0);
        }
    }
    EXPECT_GE(frames, 4);
    EXPECT_GE(FileStreaming_GetPackID("menu", DATAPACK_INTERFACE, 7), 0) << "the last step loads the menu ahead";
    EXPECT_EQ(g_bInterfacePlaying, 0);
    EXPECT_EQ(g_GameManagerState.unused4, 1);
    EXPECT_EQ(Count("InterfaceManager_Create"), 1);
    Loop(); // hands the menu over and queues the title screen
    Loop();
    EXPECT_EQ(StateManager_CurrState(), STATE_TITLE_SCREEN);
    EXPECT_STREQ(g_mainMenuFile, "menu");
    EXPECT_EQ(g_mainMenuFileID, 7);
}

// An interface that outlives the step's own holds the step without the step
// taking it for its own (which nothing would end) or starting its interface again.
TEST_F(GameManager, AnInterfaceStepWaitsForEveryInterfaceToEnd)
{
    // The step's screen stays until the test ends it.
    ASSERT_TRUE(PackWriter::WriteArchive(DataPath(), "stayintro", McpWriter::InterfaceArchive(5)));
    McpWriter::Setup setup;
    setup.steps = {{4, "", "stayintro", 5}, {0, "", "", 0}};
    UseRecord(setup);
    ASSERT_EQ(StateManager_GotoState(STATE_GAME_MANAGER), STATE_GAME_MANAGER);
    Loop();
    ASSERT_EQ(g_bInterfacePlaying, 1);
    const s32 own = 0; // the only screen open
    ASSERT_NE(g_interface[own].count, 0u);
    const s32 other = InterfaceManager_Create(ScriptBuilder::SmallScreen(), nullptr, nullptr);
    ASSERT_GE(other, 0);
    InterfaceManager_EndInterface(own);
    EXPECT_EQ(g_interface[own].state, IFACE_ENDING) << "the step's interface loads out";
    for (int frame = 0; frame < 3; frame++) {
        Loop();
        EXPECT_EQ(g_bInterfacePlaying, 0) << frame;
        EXPECT_EQ(g_GameManagerState.unused4, 0) << frame;
    }
    EXPECT_EQ(Count("InterfaceManager_Create"), 2) << "the step's interface is not started again";
    InterfaceManager_EndInterface(other);
    Loop();
    EXPECT_EQ(g_GameManagerState.unused4, 1);
    FileStreaming_HeartBeat();
    EXPECT_EQ(FileStreaming_GetPackID("stayintro", DATAPACK_INTERFACE, 5), -1) << "the step's pack is released";
}

// Interface steps that cannot show anything move on instead of waiting.
TEST_F(GameManager, StepsWithoutAnInterfaceMoveOn)
{
    struct Case {
        const char* what;
        Step step;
        bool startShortcut;
    };
    const Case cases[] = {
        {"start shortcut", {4, "", "intro", 5}, true},
        {"missing pack", {4, "", "nosuch", 5}, false},
        {"missing script", {4, "", "intro", 9}, false},
        {"no pack reference", {4, "", "", 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != cases) {
            TearDown();
            SetUp();
        }
        if (c.startShortcut)
            setenv("ZOLT_START", "battle", 1);
        McpWriter::Setup setup;
        setup.steps = {c.step, {0, "", "", 0}};
        UseRecord(setup);
        ASSERT_EQ(StateManager_GotoState(STATE_GAME_MANAGER), STATE_GAME_MANAGER);
        Loop();
        EXPECT_EQ(g_GameManagerState.unused4, 1);
        EXPECT_EQ(g_bInterfacePlaying, 0);
        EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 0u);
        EXPECT_EQ(FileStreaming_GetPackID("intro", DATAPACK_INTERFACE, 5), -1);
        Loop(); // a movie step without a list moves on too
        EXPECT_EQ(g_GameManagerState.unused4, 2);
        Loop();
        Loop();
        EXPECT_EQ(StateManager_CurrState(), STATE_TITLE_SCREEN);
    }
}

// What the record leads to is used only when it lies whole in a loaded pack:
// a table whose count runs past the pack, or a record or text elsewhere in
// memory, is taken as missing.
TEST_F(GameManager, RecordDataOutsideItsPackIsNotUsed)
{
    enum Fault { STEP_COUNT, STEP_PACK_REF, MOVIE_LIST, SCRIPT_COUNT, DEMO, BINDINGS };
    const struct {
        Fault fault;
        const char* what;
    } cases[] = {{STEP_COUNT, "step count"}, {STEP_PACK_REF, "a step's pack reference"},
                 {MOVIE_LIST, "a movie list"}, {SCRIPT_COUNT, "script count"},
                 {DEMO, "the demo record"}, {BINDINGS, "control bindings"}};
    std::vector<void*> blocks;
    // Bytes in game memory but in no pack.
    auto outside = [&](const void* bytes, u32 n) {
        void* p = Allocate(n, 0, "not a pack");
        memcpy(p, bytes, n);
        blocks.push_back(p);
        return Port_PtrToHandle(p);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != cases) {
            TearDown();
            SetUp();
        }
        McpWriter::Setup setup;
        setup.steps = {{c.fault == MOVIE_LIST ? u8(0) : u8(4), "logo", "intro", 5}};
        setup.scripts = {0xA0};
        setup.demo = true;
        setup.demoList = {3};
        MCP* mcp = UseRecord(setup);
        MCPStep* step = mcp->steps.get();
        switch (c.fault) {
        case STEP_COUNT: mcp->numSteps = 100000; break;
        case STEP_PACK_REF: {
            const u32* ref = step->pack.get();
            step->pack.v = outside(ref, 8);
            break;
        }
        case MOVIE_LIST: step->movie.v = outside("evil", 5); break;
        case SCRIPT_COUNT: mcp->numScripts = 100000; break;
        case DEMO: {
            const MCPDemo demo = {0, {}, 1000, 0x1234};
            mcp->demo.v = outside(&demo, sizeof demo);
            break;
        }
        case BINDINGS: {
            u8 keys[16];
            for (u8 i = 0; i < 16; i++)
                keys[i] = u8(i + 1);
            const u32 binding[3] = {0, outside(keys, 16), 0};
            const u32 set = outside(binding, sizeof binding);
            mcp->bindings = outside(&set, 4);
            mcp->numBindings = 1;
            break;
        }
        }
        if (c.fault == SCRIPT_COUNT || c.fault == DEMO) {
            GameSettings_SetCodeVariable(408, 0, c.fault == DEMO);
            EXPECT_EQ(StateGameManager_GetProgScript(0), 0u);
            GameSettings_SetCodeVariable(408, 0, 0);
            continue;
        }
        if (c.fault == BINDINGS) {
            GameSettings_ResetControllerConfig(1);
            const u8 zero[16] = {};
            EXPECT_EQ(memcmp(g_generalGameSettings.controllers[0].binding, zero, 16), 0);
            continue;
        }
        ASSERT_EQ(StateManager_GotoState(STATE_GAME_MANAGER), STATE_GAME_MANAGER);
        RunUntil(STATE_TITLE_SCREEN);
        EXPECT_EQ(StateManager_CurrState(), STATE_TITLE_SCREEN);
        EXPECT_EQ(MovieLines().size(), 0u);
        EXPECT_EQ(Count("InterfaceManager_Create"), 1) << "only the title screen's menu";
    }
    for (void* p : blocks)
        Deallocate(p);
}

// The shortcut skips the whole introduction: the movies too, not only the
// start-up screens.
TEST_F(GameManager, StartShortcutSkipsTheMoviesAndLoadsTheMenuAheadOnTheLastStep)
{
    setenv("ZOLT_START", "battle", 1);
    McpWriter::Setup setup;
    setup.steps = {{0, "logo,intro", "", 0}, {4, "", "intro", 5}};
    UseRecord(setup);
    ASSERT_EQ(StateManager_GotoState(STATE_GAME_MANAGER), STATE_GAME_MANAGER);
    Loop();
    EXPECT_EQ(StateManager_CurrState(), STATE_GAME_MANAGER);
    EXPECT_EQ(g_GameManagerState.unused4, 1);
    Loop();
    EXPECT_EQ(Count("InterfaceManager_Create"), 0);
    EXPECT_GE(FileStreaming_GetPackID("menu", DATAPACK_INTERFACE, 7), 0);
    EXPECT_EQ(MovieLines().size(), 0u);
}

TEST_F(GameManager, ReturningFromADemoRunsTheLastStepAgain)
{
    McpWriter::Setup setup;
    setup.steps = {{0, "logo", "", 0}, {4, "", "intro", 5}};
    UseRecord(setup);
    ASSERT_EQ(StateManager_GotoState(STATE_GAME_MANAGER), STATE_GAME_MANAGER);
    RunUntil(STATE_TITLE_SCREEN);
    ASSERT_EQ(StateManager_CurrState(), STATE_TITLE_SCREEN);

    // The demo loop started from the title screen ends in state 12.
    ASSERT_EQ(StateManager_GotoState(STATE_PROGRESSION_MANAGER), STATE_PROGRESSION_MANAGER);
    g_gameDifficulty = 1;
    GameSettings_SetCodeVariable(408, 0, 1);
    GameSettings_SetCodeVariable(200, 0, 3);
    StandIn_Reset();
    log_.Clear();
    ASSERT_EQ(StateManager_GotoState(STATE_GAME_MANAGER), STATE_GAME_MANAGER);
    EXPECT_EQ(GameSettings_GetCodeVariable(408, 0), 0u);
    EXPECT_EQ(GameSettings_GetCodeVariable(200, 0), 1u);
    EXPECT_EQ(g_GameManagerState.unused4, 1);
    EXPECT_EQ(RunUntil(STATE_TITLE_SCREEN), (std::vector<s32>{12, 2}));
    EXPECT_EQ(Count("InterfaceManager_Create"), 2) << "the intro once more, then the menu";
    EXPECT_EQ(MovieLines().size(), 0u);
}

TEST_F(GameManager, ProgressionScripts)
{
    McpWriter::Setup setup;
    setup.scripts = {0xA0, 0xA1};
    setup.demo = true;
    setup.demoList = {3};
    UseRecord(setup);
    const MCP* mcp = GameSettings_GetMCP();
    const u32* scripts = Port_Resolve<const u32>(mcp->scripts);
    const u32 demoList = mcp->demo->script.v;
    struct Case {
        s32 index;
        bool demo;
        u32 expected;
    };
    const Case cases[] = {
        {0, false, scripts[0]}, {1, false, scripts[1]}, {2, false, 0}, {-1, false, 0}, {0, true, demoList},
        {5, true, demoList},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << (c.demo ? " demo" : ""));
        GameSettings_SetCodeVariable(408, 0, c.demo);
        EXPECT_EQ(StateGameManager_GetProgScript(c.index), c.expected);
    }
    EXPECT_EQ(*Port_Resolve<const u32>(scripts[1]), 0xA1u);
    EXPECT_EQ(*Port_Resolve<const u32>(demoList), 1u);
}

// The record's pack gives its textures up and registers them afresh.
TEST_F(GameManager, RefreshingTheRecordsTextures)
{
    StateGameManager_RefreshMCPTextures();
    const std::vector<std::string> want = {"Gfx_UnLoadTexture", "Gfx_UnLoadTexture", "Gfx_LoadTexture_RAM",
                                           "Gfx_LoadTexture_RAM"};
    std::vector<std::string> got;
    for (const std::string& c : StandIn_Calls())
        if (c == "Gfx_UnLoadTexture" || c == "Gfx_LoadTexture_RAM")
            got.push_back(c);
    EXPECT_EQ(got, want);
}

TEST_F(GameManager, TheStartUpInterfaceReleaseEndsADemoIntoTheProgression)
{
    IfaceMsg msg{};
    msg.type = 5;
    g_bInterfacePlaying = 1;
    ASSERT_EQ(StateManager_GotoState(STATE_SHUTDOWN), STATE_SHUTDOWN);
    StateGameManager_InterfaceHandler(&msg);
    EXPECT_EQ(g_bInterfacePlaying, 0);
    EXPECT_EQ(StateManager_QueuedState(), -1);
    GameSettings_SetCodeVariable(408, 0, 1);
    StateGameManager_InterfaceHandler(&msg);
    EXPECT_EQ(StateManager_QueuedState(), STATE_PROGRESSION_MANAGER);
}

TEST_F(GameManager, EnteringTheShutDownStateEndsTheMainLoop)
{
    McpWriter::Setup setup;
    setup.steps = {{4, "", "intro", 5}};
    UseRecord(setup);
    ASSERT_EQ(StateManager_GotoState(STATE_GAME_MANAGER), STATE_GAME_MANAGER);
    EXPECT_EQ(Loop(), 1);
    ASSERT_EQ(StateManager_QueueChange(STATE_SHUTDOWN), STATE_SHUTDOWN);
    EXPECT_EQ(Loop(), 0);
    EXPECT_EQ(StateManager_CurrState(), STATE_SHUTDOWN);
}

} // namespace

namespace {
// At the program's end the link packs are released; the record the settings
// held lay in one of them, so it is no longer handed out.
TEST_F(GameManager, RecordIsGoneOnceItsPackIsReleased)
{
    ASSERT_NE(GameSettings_GetMCP(), nullptr);
    // In a fresh process, so the other tests of this program keep the record.
    TestEnv::RunFresh("", {}, [] {
        StateGameManager_Release();
        FileStreaming_HeartBeat();
        EXPECT_EQ(GameSettings_GetMCP(), nullptr);
        EXPECT_EQ(GameSettings_GetGameType(), 0);
    });
}
} // namespace
