// States 2, 3 and 6: the title screen's menu, its movies and demo loop; the
// movie list with its skip rule and volumes; the render test's scene.
#include <cmath>
#include <cstring>

#include "fresh_process.h"
#include "log_capture.h"
#include "states_fixture.h"
#include "thp.h"
#include "thp_writer.h"

// Runs the game's movie, title screen and render test states through real passes of the main loop
// and checks what they leave behind. A test builds a record with the fixture, queues or enters a
// state, then reads globals, code variables, log lines, recorded calls and the drawn image. Movie
// playback that depends on timing runs inside a fresh process on a fixed time step, so beats can
// be counted exactly. The states share global data, so cases that need a clean start run TearDown
// and SetUp between them, and call counts are reset just before the step they measure.
extern Camera* g_pCamera;
extern f32 g_cameraAngle;
extern f32 g_cameraRange;
extern Vector4 g_carPos[80];

namespace {

// Gives the tests movie lists as handles into pack data. The handles belong to the record's pack,
// which the fixture keeps loaded until TearDown, so they must not be used after it.
class Movie : public StatesTest {
protected:
    // Movie lists come from pack data: each is a movie step of a record's pack.
    std::vector<u32> Lists(const std::vector<std::string>& lists)
    {
        // One step per list, in the same order, so handle i belongs to lists[i]. Putting several
        // lists in one record needs a single UseRecord call, which matters because that call
        // replaces the record the game sees.
        McpWriter::Setup setup;
        for (const std::string& list : lists)
            setup.steps.push_back({0, list, "", 0});
        const MCP* mcp = UseRecord(setup);
        const MCPStep* steps = mcp->steps.get();
        std::vector<u32> handles;
        for (size_t i = 0; i < lists.size(); i++)
            handles.push_back(steps[i].movie.v);
        return handles;
    }
    void Play(const std::string& list) { StateMovie_SetMovieToPlay(Lists({list})[0]); }
    // Writes into the suite's data folder, where a list's names are looked up. With 0 channels the
    // movie has no sound. A failed write is reported, but the ASSERT returns from this helper only
    // and the calling test goes on.
    static void WriteMovie(const std::string& name, u32 frames, int channels = 2)
    {
        ASSERT_TRUE(TestEnv::WriteFile(DataPath() + "/" + name,
                                       ThpWriter::Write(ThpWriter::Simple(32, 16, frames, channels))));
    }
};

// An empty name between two commas is kept, while a trailing comma adds none: "a,,b" gives three
// names and "a," gives one. An empty list gives no name at all, and a name of 40 characters is cut
// to 31.
TEST_F(Movie, ListsSplitAtCommas)
{
    struct Case {
        const char* list;
        std::vector<std::string> names;
    };
    // Named here because the last case keeps a bare pointer to its characters, so it must live as
    // long as the table.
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
        // The name walk is driven by this global index, so it goes back to 0 before each list;
        // otherwise a list could be read from where the previous one stopped.
        g_curMovieIndex = 0;
        std::vector<std::string> names;
        while (const char* n = StateMovie_GetNextMovieName())
            names.push_back(n);
        EXPECT_EQ(names, c.names);
    }
    // A handle of 0 means no list, and asking for a name then answers null instead of reading
    // through it.
    StateMovie_SetMovieToPlay(0);
    EXPECT_EQ(StateMovie_GetNextMovieName(), nullptr);
}

// Movies run on the fixed step in a fresh process, with SDL's dummy sound device.
const std::vector<std::string> kMovieEnv = {"ZOLT_FIXEDSTEP=16667", "SDL_AUDIO_DRIVER=dummy"};


// Each movie of the list in turn, the first at the music volume and the
// others at the effects volume, then back to the state that asked; a name
// that is no movie plays as one that ended.
TEST_F(Movie, PlaysTheListAndReturns)
{
    // The checks inside run in the other process and come back as r.failures. That list would also
    // be empty if the body had not run, which is why r.ran is checked too.
    const TestEnv::FreshRun r = TestEnv::RunFresh("list", kMovieEnv, [&] {
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_AUDIO));
        WriteMovie("a.thp", 2);
        WriteMovie("b.thp", 1);
        g_generalGameSettings.audio.musicVolume = 80;
        g_generalGameSettings.audio.sfxVolume = 50;
        ASSERT_EQ(StateManager_GotoState(STATE_PROGRESSION_MANAGER), STATE_PROGRESSION_MANAGER);
        Play("a.thp,,b.thp");
        StateManager_QueueChange(STATE_MOVIE);
        TestEnv::LogCapture log;
        std::vector<f32> gains;
        int loops = 0;
        // The first pass is let through because the change is still queued and the current state
        // is still 11. The limit of 40 stops a movie that does not end from hanging the test.
        for (; loops < 40 && (loops == 0 || StateManager_CurrState() == STATE_MOVIE); loops++) {
            EXPECT_EQ(Loop(), 1);
            THPPeek p{};
            // A gain is kept when it differs from the last one, so several beats of one movie
            // leave one entry. The empty name in the middle leaves none, hence two gains for three
            // names.
            if (Mpeg_PortPeek(&p) && (gains.empty() || gains.back() != p.gain))
                gains.push_back(p.gain);
        }
        EXPECT_EQ(StateManager_CurrState(), STATE_PROGRESSION_MANAGER);
        std::vector<std::string> lines;
        for (const auto& l : log.Lines())
            if (l.text.rfind("movie ", 0) == 0)
                lines.push_back(l.text);
        EXPECT_EQ(lines, (std::vector<std::string>{"movie a.thp: 32x16, 2 frames at 29.97 fps, audio 2 ch 32000 Hz",
                                                   "movie : not found or not a THP file",
                                                   "movie b.thp: 32x16, 1 frames at 29.97 fps, audio 2 ch 32000 Hz"}));
        // The volumes are percentages: 80 gives 0.8 for the first movie and 50 gives 0.5 for the
        // later one, both scaled by the same constant.
        EXPECT_EQ(gains, (std::vector<f32>{0.8f * 0.13116455f, 0.5f * 0.13116455f}));
        // a's two frames take 5 beats, b's one 3; each end takes a beat (the
        // empty name's too), and the last loop enters state 11.
        EXPECT_EQ(loops, 5 + 1 + 1 + 3 + 1 + 1);
        // The list handle is cleared on the way out. The second run below relies on this: it
        // queues the movie state again without setting a list.
        EXPECT_EQ(g_moviePlaybackName, 0u);
        EXPECT_FALSE(Mpeg_Heartbeat());

        // No list at all returns at once.
        StateManager_QueueChange(STATE_MOVIE);
        Loop();
        Loop();
        EXPECT_EQ(StateManager_CurrState(), STATE_PROGRESSION_MANAGER);
    });
    EXPECT_TRUE(r.ran);
    EXPECT_EQ(r.failures, std::vector<std::string>{});
}

// A two-frame stereo movie: the frame due per beat, the sound queued as the
// frames are read, and the picture drawn in the safe area.
TEST_F(Movie, TwoFrameStereoMovie)
{
    const TestEnv::FreshRun r = TestEnv::RunFresh("two", kMovieEnv, [&] {
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_AUDIO));
        const ThpWriter::Movie movie = ThpWriter::Simple(64, 32, 2, 2);
        ASSERT_TRUE(TestEnv::WriteFile(DataPath() + "/two.thp", ThpWriter::Write(movie)));
        ASSERT_EQ(StateManager_GotoState(STATE_PROGRESSION_MANAGER), STATE_PROGRESSION_MANAGER);
        GXRec::SetWindowSize(800, 480);
        Play("two.thp");
        StateManager_QueueChange(STATE_MOVIE);
        // Cleared after the change is queued and before the first pass, so the drawImage calls
        // counted below are the movie's own, one per beat.
        GXRec::Clear();
        std::vector<u32> shown;
        std::vector<s64> audio;
        do {
            Loop();
            THPPeek p{};
            if (!Mpeg_PortPeek(&p))
                break;
            shown.push_back(p.shown);
            audio.push_back(p.audioBytes);
            // The shown number counts from 1, so picture p.shown - 1 is decoded here and compared
            // byte for byte with the recorded image, four bytes to a pixel.
            std::vector<u8> expect(64 * 32 * 4);
            ASSERT_TRUE(THPJpeg_Decode(movie.pictures[p.shown - 1].data(), u32(movie.pictures[p.shown - 1].size()),
                                       expect.data(), 64, 32));
            EXPECT_EQ(GXRec::Get().image, expect) << "beat " << shown.size();
        } while (StateManager_CurrState() != STATE_PROGRESSION_MANAGER && shown.size() < 20);
        // A frame at 29.97 a second lasts about 33,367 us. Two steps of 16,667 us make 33,334,
        // just short of it, so the first picture holds for a third beat. Two frames last about
        // 66,733 us and four steps make 66,668, so the second picture is still up on the fifth.
        EXPECT_EQ(shown, (std::vector<u32>{1, 1, 1, 2, 2}));
        const s64 bytes = s64(movie.audio[0].size() + movie.audio[1].size()) * 2;
        // The amount is already full on the first beat, while picture 1 is shown, and does not
        // grow when picture 2 comes up.
        EXPECT_EQ(audio, std::vector<s64>(5, bytes)) << "both frames' sound is queued as they are read";

        // The picture fills the safe area; its flat corner keeps the colour written.
        const GXRec::Recorder& rec = GXRec::Get();
        // The safe area is the largest 4:3 box centred in the frame. At 800 by 480, d is 600 and h
        // is smaller, so the box is 640 wide with 80 left free on either side: corners 80,0 and
        // 720,480. A taller frame gets its free space above and below instead.
        const int w = rec.efbW, h = rec.efbH, d = w * 3 / 4;
        const int sx = h < d ? (w - h * 4 / 3) / 2 : 0, sy = h < d ? 0 : (h - d) / 2;
        const int sw = h < d ? h * 4 / 3 : w, sh = h < d ? h : d;
        const std::string call = "drawImage 64 32 " + std::to_string(sx) + " " + std::to_string(sy) + " " +
                                 std::to_string(sx + sw) + " " + std::to_string(sy + sh);
        EXPECT_EQ(GXRec::CallsStarting("drawImage").size(), 5u);
        EXPECT_EQ(GXRec::CallsStarting("drawImage").back(), call);
        // Index 1 is the second frame, the one left on screen. The source has three bytes to a
        // pixel and the image four, so x 5, y 2 is pixel 133, at byte 399 in one and 532 in the
        // other. The tolerance of 2 allows for JPEG loss.
        const std::vector<u8> source = ThpWriter::TestPicture(64, 32, 1);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 32; x++)
                for (int c = 0; c < 3; c++)
                    ASSERT_NEAR(rec.image[size_t(y * 64 + x) * 4 + size_t(c)], source[size_t(y * 64 + x) * 3 + size_t(c)], 2)
                        << x << "," << y;
    });
    EXPECT_TRUE(r.ran);
    EXPECT_EQ(r.failures, std::vector<std::string>{});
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
    // Beats without a press are counted and a press sets the count back. A press on beat 11 has
    // ten quiet beats before it and fails; on beat 12 it has eleven and skips. After a press on 5,
    // beats 6 to 15 are ten, so 16 fails, while 17 has eleven. Without a skip the first movie
    // takes its 31 beats and the second starts on 32.
    const Case cases[] = {
        {"within ten frames", {5}, 32},
        {"on the eleventh frame", {11}, 32},
        {"after eleven quiet frames", {12}, 12},
        {"a press restarts the count", {5, 16}, 32},
        {"eleven quiet frames after a press", {5, 17}, 17},
        {"held from the start", held, 32},
    };
    const TestEnv::FreshRun r = TestEnv::RunFresh("skip", kMovieEnv, [&] {
        // 15 frames: 31 beats at 29.97 frames a second on the 16,667 us step.
        WriteMovie("a.thp", 15, 0);
        WriteMovie("b.thp", 15, 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // The first case uses the SetUp the test itself was given; later ones need a new one
            // so that no quiet count, queued state or pad input carries over.
            if (&c != cases) {
                TearDown();
                SetUp();
            }
            ASSERT_EQ(StateManager_GotoState(STATE_PROGRESSION_MANAGER), STATE_PROGRESSION_MANAGER);
            Play("a.thp,b.thp");
            StateManager_QueueChange(STATE_MOVIE);
            TestEnv::LogCapture log;
            int startedAt = 0;
            for (int beat = 1; beat <= 40 && !startedAt; beat++) {
                // Odd beats press A and even beats press Start, so both buttons are seen to skip:
                // Start on beat 12 and A on beat 17.
                if (std::count(c.pressAt.begin(), c.pressAt.end(), beat))
                    TestPads::Press(0, beat % 2 ? INPUT_KEY_A : INPUT_KEY_START);
                // The pads are updated before the pass so that a press counts in its own beat; the
                // expected starts on beats 12 and 17 depend on it.
                TestPads::Retrace();
                Loop();
                if (log.Count("movie b.thp") == 1)
                    startedAt = beat;
            }
            EXPECT_EQ(startedAt, c.nextStartsAt);
        }
    });
    EXPECT_TRUE(r.ran);
    EXPECT_EQ(r.failures, std::vector<std::string>{});
}

// Names the menu archive and pack before each test. Pack 7 is the one the fixture writes without a
// timeout, so the menu does not end by itself during a test.
class Title : public StatesTest {
protected:
    void SetUp() override
    {
        StatesTest::SetUp();
        StateTitleScreen_SetMenuFile("menu", 7);
    }
};

// A refused entry shows in the result of StateManager_GotoState: it answers the state the game was
// in, here the game manager, and no interface has been created.
TEST_F(Title, EntryNeedsTheMenuPackAndItsScript)
{
    struct Case {
        const char* file;
        s32 id;
        s32 result;
    };
    const Case cases[] = {
        {"menu", 7, STATE_TITLE_SCREEN}, {nullptr, 7, STATE_GAME_MANAGER},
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
    // A menu archive that cannot be opened ends the run, naming the file.
    StateTitleScreen_SetMenuFile("nosuch", 7);
    // The exit happens in a child process, so this test goes on afterwards. The fixture captures
    // log lines, so they must be sent back to stderr there for the message to be matched.
    EXPECT_EXIT(
        {
            LogToStderr();
            StateManager_GotoState(STATE_TITLE_SCREEN);
        },
        ::testing::ExitedWithCode(1), "The game data are incomplete: nosuch.qgc can't be opened");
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

    // Message 17 carries the script to come back to. It marks a movie as playing, and that mark
    // makes the following exit keep the pack and the interface.
    IfaceMsg msg{};
    msg.type = 17;
    msg.value = Port_PtrToHandle(script);
    TitleScreen_Interface(&msg);
    EXPECT_EQ(msg.result, 4);
    EXPECT_EQ(g_bPlayingFMV, 1);
    // Names no file in the data folder, so the movie counts as ended and the second pass is
    // already back at the title. The string must outlive both passes, since the list is given as a
    // handle to its characters.
    std::string clip = "clip";
    StateMovie_SetMovieToPlay(Port_PtrToHandle(clip.c_str()));
    StateManager_QueueChange(STATE_MOVIE);
    // Read before the call record is reset. Being above 0, it proves that loading a pack does
    // leave this call, so the count of 0 after the return means something.
    const int loads = Count("PortMix_BeginPack");
    StandIn_Reset();
    Loop();
    EXPECT_EQ(StateManager_CurrState(), STATE_MOVIE);
    EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 1u);
    EXPECT_EQ(FileStreaming_GetPackID("menu", DATAPACK_INTERFACE, 7), slot);
    Loop();
    EXPECT_EQ(StateManager_CurrState(), STATE_TITLE_SCREEN);
    EXPECT_GT(loads, 0);
    EXPECT_EQ(Count("PortMix_BeginPack"), 0) << "no pack was loaded again";
    // The interface is created once more on return, from the remembered script; the flag and the
    // script are then cleared so that a later entry is an ordinary one.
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
    // The pack's slot is checked after a streaming heartbeat, the same order TearDown uses after
    // its releases.
    FileStreaming_HeartBeat();
    EXPECT_EQ(FileStreaming_GetPackID("menu", DATAPACK_INTERFACE, 7), -1);
}

// The handler is called directly while state 11 is current; the title screen is not entered.
// Message 5 is tried with variable 408 off and on, and leads back to state 11 only during a demo.
// The rows share one setup, and a row after a queued change still expects -1.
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

// Nine runs over a list of eight show the wrap: the first six entries give mode 3, the next two
// mode 2, and the ninth run is back at the first entry with mode 3.
TEST_F(Title, DemoLoopInOrderAndBack)
{
    McpWriter::Setup setup;
    setup.demo = true;
    setup.demoList = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    UseRecord(setup);
    GameSettings_SetCodeVariable(200, 0, 2);
    std::vector<u32> modes;
    for (int i = 0; i < 9; i++) {
        // Set to 0 before each run so that a run which writes no mode cannot pass on the value of
        // the one before.
        GameSettings_SetCodeVariable(301, 0, 0);
        TitleScreen_RunDemoLoop();
        modes.push_back(GameSettings_GetCodeVariable(301, 0));
        // The player's difficulty is checked after the first run, when variable 200 held the
        // player's 2. By the end of the runs it holds the demo's 3.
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
    // The 7 is a marker that none of the demo modes above use; finding it unchanged shows that the
    // run stopped before setting a mode.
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
    // Drops the calls made on entry, so the counts below are those of a single frame.
    StandIn_Reset();
    EXPECT_EQ(Loop(), 1);
    TestPads::Reset();
    // Left turns the camera by 0.075 and the angle wraps round to just under a full turn instead
    // of going negative. Up brings the range to 59. Around the centre 50,120 that puts the camera
    // at about x 45.58 and z 178.83.
    EXPECT_NEAR(g_cameraAngle, 6.2831853f - 0.075f, 1e-5);
    EXPECT_EQ(g_cameraRange, 59.0f);
    EXPECT_NEAR(g_pCamera->pos.x, 50 + 59 * std::sin(g_cameraAngle), 1e-3);
    EXPECT_NEAR(g_pCamera->pos.z, 120 + 59 * std::cos(g_cameraAngle), 1e-3);
    // One more than the 80 positions in g_carPos. These draws add nothing to the triangle count
    // checked below, which stays at the ground's two.
    EXPECT_EQ(Count("Gfx_DrawGeometry"), 81);
    // The ground: one group of two triangles, drawn by the triangle-group pass.
    ASSERT_NE(g_pGDL, nullptr);
    EXPECT_EQ(g_pGDL->numGroupTris, 1);
    EXPECT_EQ(Port_Resolve<GDLGroupTri>(g_pGDL->groupTris)[0].count, 2u);
    EXPECT_EQ(g_debugTriCount, 2u) << "the frame's triangles: the ground's two";
    EXPECT_EQ(Count("Camera_PrepareForRender"), 1);
}

} // namespace
