// States 2, 3 and 6: the title screen's menu, its movies and demo loop; the
// movie list with its skip rule and volumes; the render test's scene.
#include <cmath>
#include <cstring>

#include "states_fixture.h"

extern Camera* g_pCamera;
extern f32 g_cameraAngle;
extern f32 g_cameraRange;
extern Vector4 g_carPos[80];

namespace {

class Movie : public StatesTest {
protected:
    // Movie lists come from pack data: each is a movie step of a record's pack.
    std::vector<u32> Lists(const std::vector<std::string>& lists)
    {
        McpWriter::Setup setup;
        for (const std::string& list : lists)
            setup.steps.push_back({0, list, "", 0});
        const MCP* mcp = UseRecord(setup);
        const MCPStep* steps = Port_Resolve<const MCPStep>(mcp->steps);
        std::vector<u32> handles;
        for (size_t i = 0; i < lists.size(); i++)
            handles.push_back(steps[i].movie);
        return handles;
    }
    void Play(const std::string& list) { StateMovie_SetMovieToPlay(Lists({list})[0]); }
};

TEST_F(Movie, ListsSplitAtCommas)
{
    struct Case {
        const char* list;
        std::vector<std::string> names;
    };
    const std::string longName(40, 'x');
    const Case cases[] = {
        {"logo,intro", {"logo", "intro"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a"}},
        {"", {}},
        {longName.c_str(), {std::string(31, 'x')}},
    };
    std::vector<std::string> lists;
    for (const Case& c : cases)
        lists.push_back(c.list);
    const std::vector<u32> handles = Lists(lists);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        StateMovie_SetMovieToPlay(handles[size_t(&c - cases)]);
        g_curMovieIndex = 0;
        std::vector<std::string> names;
        while (const char* n = StateMovie_GetNextMovieName())
            names.push_back(n);
        EXPECT_EQ(names, c.names);
    }
    StateMovie_SetMovieToPlay(0);
    EXPECT_EQ(StateMovie_GetNextMovieName(), nullptr);
}

// Each movie of the list in turn, the first at the music volume and the
// others at the effects volume, then back to the state that asked.
TEST_F(Movie, PlaysTheListAndReturns)
{
    g_generalGameSettings.audio.musicVolume = 80;
    g_generalGameSettings.audio.sfxVolume = 100;
    ASSERT_EQ(StateManager_GotoState(STATE_PROGRESSION_MANAGER), STATE_PROGRESSION_MANAGER);
    Play("a,,b");
    StateManager_QueueChange(STATE_MOVIE);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(Loop(), 1);
    EXPECT_EQ(StateManager_CurrState(), STATE_PROGRESSION_MANAGER);
    EXPECT_EQ(Only("Mpeg_StartMovie"), (std::vector<std::string>{"Mpeg_StartMovie(a, 80, 0)", "Mpeg_StartMovie(, 100, 1)",
                                                                 "Mpeg_StartMovie(b, 100, 1)"}));
    EXPECT_EQ(Count("Mpeg_Create"), 3);
    EXPECT_EQ(Count("Mpeg_Destroy"), 3);
    EXPECT_EQ(g_moviePlaybackName, 0u);

    // No list at all returns at once.
    StandIn_Reset();
    StateManager_QueueChange(STATE_MOVIE);
    Loop();
    Loop();
    EXPECT_EQ(StateManager_CurrState(), STATE_PROGRESSION_MANAGER);
    EXPECT_EQ(CountPrefix("Mpeg_StartMovie"), 0);
}

// A press skips only after more than ten frames in a row without one.
TEST_F(Movie, SkipNeedsElevenQuietFrames)
{
    struct Case {
        const char* what;
        std::vector<int> pressAt; // heartbeats, from 1, in which A is pressed
        int nextStartsAt;         // heartbeat in which the second movie starts
    };
    std::vector<int> held;
    for (int f = 1; f <= 40; f++)
        held.push_back(f);
    const Case cases[] = {
        {"within ten frames", {5}, 31},
        {"on the eleventh frame", {11}, 31},
        {"after eleven quiet frames", {12}, 12},
        {"a press restarts the count", {5, 16}, 31},
        {"eleven quiet frames after a press", {5, 17}, 17},
        {"held from the start", held, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != cases) {
            TearDown();
            SetUp();
        }
        StandIn_SetMovieLength(30);
        ASSERT_EQ(StateManager_GotoState(STATE_PROGRESSION_MANAGER), STATE_PROGRESSION_MANAGER);
        Play("a,b");
        StateManager_QueueChange(STATE_MOVIE);
        int startedAt = 0;
        for (int beat = 1; beat <= 40 && !startedAt; beat++) {
            if (std::count(c.pressAt.begin(), c.pressAt.end(), beat))
                TestPads::Press(0, beat % 2 ? INPUT_KEY_A : INPUT_KEY_START);
            TestPads::Retrace();
            Loop();
            if (CountPrefix("Mpeg_StartMovie(b") == 1)
                startedAt = beat;
        }
        EXPECT_EQ(startedAt, c.nextStartsAt);
    }
}

class Title : public StatesTest {
protected:
    void SetUp() override
    {
        StatesTest::SetUp();
        StandIn_SetInterfaceLife(0);
        StateTitleScreen_SetMenuFile("menu", 7);
    }
};

TEST_F(Title, EntryNeedsTheMenuPackAndItsScript)
{
    struct Case {
        const char* file;
        s32 id;
        s32 result;
    };
    const Case cases[] = {
        {"menu", 7, STATE_TITLE_SCREEN}, {nullptr, 7, STATE_GAME_MANAGER}, {"nosuch", 7, STATE_GAME_MANAGER},
        {"menu", 9, STATE_GAME_MANAGER}, // no pack 9 in the menu archive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.file ? c.file : "none") << " " << c.id);
        if (&c != cases) {
            TearDown();
            SetUp();
        }
        McpWriter::Setup setup;
        UseRecord(setup);
        ASSERT_EQ(StateManager_GotoState(STATE_GAME_MANAGER), STATE_GAME_MANAGER);
        StateTitleScreen_SetMenuFile(c.file, c.id);
        EXPECT_EQ(StateManager_GotoState(STATE_TITLE_SCREEN), c.result);
        EXPECT_EQ(Count("InterfaceManager_Create"), c.result == STATE_TITLE_SCREEN ? 1 : 0);
    }
}

// The menu plays a movie: its pack and interface stay, and the return starts
// the remembered script again without loading the pack.
TEST_F(Title, MenuMovieKeepsThePack)
{
    ASSERT_EQ(StateManager_GotoState(STATE_PROGRESSION_MANAGER), STATE_PROGRESSION_MANAGER);
    ASSERT_EQ(StateManager_GotoState(STATE_TITLE_SCREEN), STATE_TITLE_SCREEN);
    EXPECT_EQ(Count("SoundManager_Init"), 1) << "coming from the progression the sound starts afresh";
    const s32 slot = FileStreaming_GetPackID("menu", DATAPACK_INTERFACE, 7);
    ASSERT_GE(slot, 0);
    void* script = DataPack_GetScript(g_pTitleDataPack, 7);
    ASSERT_NE(script, nullptr);

    IfaceMsg msg{};
    msg.type = 17;
    msg.value = Port_PtrToHandle(script);
    TitleScreen_Interface(&msg);
    EXPECT_EQ(msg.result, 4);
    EXPECT_EQ(g_bPlayingFMV, 1);
    std::string clip = "clip";
    StateMovie_SetMovieToPlay(Port_PtrToHandle(clip.c_str()));
    StateManager_QueueChange(STATE_MOVIE);
    const int loads = Count("Port_ModsBeginPack");
    StandIn_Reset();
    Loop();
    EXPECT_EQ(StateManager_CurrState(), STATE_MOVIE);
    EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 1u);
    EXPECT_EQ(FileStreaming_GetPackID("menu", DATAPACK_INTERFACE, 7), slot);
    Loop();
    EXPECT_EQ(StateManager_CurrState(), STATE_TITLE_SCREEN);
    EXPECT_GT(loads, 0);
    EXPECT_EQ(Count("Port_ModsBeginPack"), 0) << "no pack was loaded again";
    EXPECT_EQ(Count("InterfaceManager_Create"), 1);
    EXPECT_EQ(Count("SoundManager_Init"), 0);
    EXPECT_EQ(g_bPlayingFMV, 0);
    EXPECT_EQ(g_pInterfaceScript, nullptr);
    EXPECT_EQ(g_pTitleDataPack, FileStreaming_InitializeDataPack(u32(slot), DATAPACK_INTERFACE, 0));

    // Leaving for a race releases the menu.
    StateManager_QueueChange(STATE_PROGRESSION_MANAGER);
    Loop();
    EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 0u);
    EXPECT_EQ(g_pTitleDataPack, nullptr);
    FileStreaming_HeartBeat();
    EXPECT_EQ(FileStreaming_GetPackID("menu", DATAPACK_INTERFACE, 7), -1);
}

TEST_F(Title, MenuMessages)
{
    ASSERT_EQ(StateManager_GotoState(STATE_PROGRESSION_MANAGER), STATE_PROGRESSION_MANAGER);
    struct Case {
        s32 type;
        bool demo;
        s32 result;
        s32 queued;
    };
    const Case cases[] = {
        {5, false, 0, -1}, {5, true, 0, STATE_PROGRESSION_MANAGER}, {6, false, 4, -1},
        {9, false, 0, STATE_TITLE_SCREEN}, {15, false, 0, -1}, {3, false, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << (c.demo ? " demo" : ""));
        GameSettings_SetCodeVariable(408, 0, c.demo);
        IfaceMsg msg{};
        msg.type = c.type;
        TitleScreen_Interface(&msg);
        EXPECT_EQ(msg.result, c.result);
        EXPECT_EQ(StateManager_QueuedState(), c.queued);
    }
}

TEST_F(Title, DemoLoopInOrderAndBack)
{
    McpWriter::Setup setup;
    setup.demo = true;
    setup.demoList = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    UseRecord(setup);
    GameSettings_SetCodeVariable(200, 0, 2);
    std::vector<u32> modes;
    for (int i = 0; i < 9; i++) {
        GameSettings_SetCodeVariable(301, 0, 0);
        TitleScreen_RunDemoLoop();
        modes.push_back(GameSettings_GetCodeVariable(301, 0));
        if (i == 0) {
            EXPECT_EQ(g_gameDifficulty, 2);
        }
    }
    EXPECT_EQ(modes, (std::vector<u32>{3, 3, 3, 3, 3, 3, 2, 2, 3}));
    EXPECT_EQ(GameSettings_GetCodeVariable(408, 0), 1u);
    EXPECT_EQ(GameSettings_GetCodeVariable(307, 0), 3u);
    EXPECT_EQ(GameSettings_GetCodeVariable(305, 0), 1u);
    EXPECT_EQ(GameSettings_GetCodeVariable(200, 0), 3u);

    // The menu shown after a demo gives the difficulty back.
    g_gameDifficulty = 2;
    ASSERT_EQ(StateManager_GotoState(STATE_PROGRESSION_MANAGER), STATE_PROGRESSION_MANAGER);
    ASSERT_EQ(StateManager_GotoState(STATE_TITLE_SCREEN), STATE_TITLE_SCREEN);
    EXPECT_EQ(GameSettings_GetCodeVariable(408, 0), 0u);
    EXPECT_EQ(GameSettings_GetCodeVariable(200, 0), 2u);

    // Without a demo list nothing starts.
    UseRecord(McpWriter::Setup{});
    GameSettings_SetCodeVariable(301, 0, 7);
    TitleScreen_RunDemoLoop();
    EXPECT_EQ(GameSettings_GetCodeVariable(301, 0), 7u);
    EXPECT_EQ(GameSettings_GetCodeVariable(408, 0), 0u);
}

TEST_F(StatesTest, RenderTestScene)
{
    ASSERT_EQ(StateManager_GotoState(STATE_RENDER_TEST), STATE_RENDER_TEST);
    EXPECT_EQ(Count("Geometry_Get(car)"), 1);
    EXPECT_EQ(Count("Gfx_LoadTexture(font36)"), 1);
    EXPECT_EQ(Count("Gfx_LoadTexture(dirt)"), 1);
    const Vector4& car = g_carPos[2 * 10 + 3];
    EXPECT_EQ(car.x, 20.0f);
    EXPECT_EQ(car.z, 90.0f);
    TestPads::Hold(0, INPUT_KEY_LEFT, true);
    TestPads::Hold(0, INPUT_KEY_UP, true);
    TestPads::Retrace();
    StandIn_Reset();
    EXPECT_EQ(Loop(), 1);
    TestPads::Reset();
    EXPECT_NEAR(g_cameraAngle, 6.2831853f - 0.075f, 1e-5);
    EXPECT_EQ(g_cameraRange, 59.0f);
    EXPECT_NEAR(g_pCamera->pos.x, 50 + 59 * std::sin(g_cameraAngle), 1e-3);
    EXPECT_NEAR(g_pCamera->pos.z, 120 + 59 * std::cos(g_cameraAngle), 1e-3);
    EXPECT_EQ(Count("Gfx_DrawGeometry"), 81);
    // The ground: one group of two triangles, drawn by the triangle-group pass.
    ASSERT_NE(g_pGDL, nullptr);
    EXPECT_EQ(g_pGDL->numGroupTris, 1);
    EXPECT_EQ(Port_Resolve<GDLGroupTri>(g_pGDL->groupTris)[0].count, 2u);
    EXPECT_EQ(Count("Render_DrawTriGroup(0)"), 1);
    EXPECT_EQ(Count("Camera_PrepareForRender"), 1);
}

} // namespace
