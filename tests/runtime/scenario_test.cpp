// One session of the game on the synthetic data folder, headless: the game's
// own main loop from the start-up steps to the title screen, a race chosen
// there, the level loaded and played, a won level's closing sequence and the
// way back to the title. Each run is a fresh process, so that its switches
// and the game's one-time start-up are its own; two runs under the
// deterministic switch give the same transcript and draw the same frames.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "audio.h"
#include "components.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "fresh_process.h"
#include "frame_of_play.h"
#include "game_main.h"
#include "game_settings.h"
#include "game_states.h"
#include "interface_manager.h"
#include "geometry.h"
#include "gx_tex.h"
#include "gx_recorder.h"
#include "lights.h"
#include "log_capture.h"
#include "mixer_clock.h"
#include "port_state.h"
#include "qdl_fixtures.h"
#include "shader_holder.h"
#include "sdk_card.h"
#include "sdk_os.h"
#include "standin_calls.h"
#include "state.h"
#include "test_arena.h"
#include "test_env.h"
#include "testland.h"
#include "textures.h"

namespace {

constexpr int kFrameLimit = 5000;
constexpr int kTitleFramesBeforeRace = 3;
constexpr int kPlayFramesBeforeEnd = 30;

// The lines the child printed with this prefix, without it.
std::vector<std::string> Lines(const std::string& out, const std::string& prefix)
{
    return TestEnv::PrintedLines(out, prefix);
}

bool HasLine(const std::vector<std::string>& lines, const std::string& text)
{
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// Prints a digest of every loaded pack's data as it lies in memory, the PC
// release's own marks cleared (a texture format's PC flag, a geometry level's
// layout tag) and every handle into game memory taken relative to its pack or
// heap block, so that a GameCube run and a PC run can be compared wherever
// their allocations lie.
void PrintPacks()
{
    std::vector<const StreamingPack*> loaded;
    std::vector<s32> types;
    for (s32 type = 0; type < s32(DATAPACK_NUM_TYPES); type++)
        for (u32 slot = 0; slot < g_MaxStreamingDataPacks[type]; slot++) {
            const StreamingPack* sp = FileStreaming_Slot(slot, type);
            if (sp && sp->used && sp->loaded && sp->pack.base) {
                loaded.push_back(sp);
                types.push_back(type);
            }
        }
    for (size_t n = 0; n < loaded.size(); n++) {
        const StreamingPack* sp = loaded[n];
        const DataPack& p = sp->pack;
        const u8* base = p.base.get();
        std::vector<u8> data(base, base + p.dataSize);
        const u32 step = p.portFormat == 0 ? 32 : 16;
        for (u32 t = 0; t < p.numTextures; t++) {
            const u64 at = u64(p.textureData - p.base.v) + u64(step) * t;
            if (at + 12 > data.size())
                continue;
            // 32-bit texels lie as each release stores them (GameCube tiles,
            // PC rows, brighter as the PC release keeps them): compare what
            // they decode to, the PC ones in the GameCube look (each colour
            // squared) the game shows them in.
            const bool pcTexels = data[at] & 1;
            data[at] &= 0xFE;
            u32 texels;
            memcpy(&texels, &data[at + 8], 4);
            const u32 w = u32(data[at + 2] << 8 | data[at + 3]), h = u32(data[at + 4] << 8 | data[at + 5]);
            const u64 size = u64(w) * h * 4;
            if (data[at + 1] != 1 || texels < p.base.v || texels - p.base.v + size > data.size())
                continue;
            std::vector<u8> rgba(size);
            GX_PortDecodeLevel(pcTexels ? TF_PC_RGBA8 : TF_RGBA8, &data[texels - p.base.v], w, h, rgba.data());
            for (u64 i = 0; pcTexels && i < size; i++)
                if (i % 4 != 3)
                    rgba[i] = u8((rgba[i] * rgba[i] + 127) / 255);
            memcpy(&data[texels - p.base.v], rgba.data(), size);
        }
        for (size_t i = 0; i + 1 < data.size(); i += 2)
            if (data[i] == 0x43 && data[i + 1] == 0x50)
                data[i] = data[i + 1] = 0;
        for (size_t i = 0; i + 4 <= data.size(); i += 4) {
            u32 w;
            memcpy(&w, data.data() + i, 4);
            const u32 was = w;
            for (size_t k = 0; k < loaded.size() && w == was; k++) {
                const DataPack& q = loaded[k]->pack;
                if (w >= q.base.v && w - q.base.v < q.dataSize)
                    w = (u32(k) << 24 ^ (w - q.base.v)) | 0x80000000u;
            }
            // Anything else the game allocated: by its place in its block and the block's size.
            // The arena in use, not the size the environment asks for: the test heap is smaller.
            const u8 *start, *end;
            if (w == was && w >= PORT_ARENA_BASE && w - PORT_ARENA_BASE < g_portArenaSize &&
                Port_HeapBlockAt(Port_HandleToPtr(w), &start, &end))
                w = u32(static_cast<const u8*>(Port_HandleToPtr(w)) - start) ^ u32(end - start) << 12 ^ 0x40000000u;
            memcpy(data.data() + i, &w, 4);
        }
        u64 h = 1469598103934665603ull;
        for (u8 b : data)
            h = (h ^ b) * 1099511628211ull;
        printf("pack: %s type %d id %u, %u bytes, %016" PRIx64 "\n", sp->name, types[n], sp->id, p.dataSize, h);
    }
}

u32 HeapInUse()
{
    u32 used = 0, size = 0;
    Port_HeapUsage(__OSCurrHeap, &used, &size);
    return used;
}

// The texture table's entries in use, and among them the pack textures with
// an image: "textures: <when> <used> <pack images> <compressed pack images>".
void PrintTextures(const char* when)
{
    int used = 0, packImages = 0, compressed = 0;
    for (s32 i = 1; i < m_totalTextures; i++) {
        const Texture& t = m_texture[i];
        used += t.data || t.refCount;
        packImages += t.fromPack && t.data;
        compressed += t.fromPack && t.data && (t.format & 0xFF) == 4; // the PC release flags 0x100
    }
    printf("textures: %s %d %d %d\n", when, used, packImages, compressed);
}

// The sources sounding: started and holding a voice or their slot.
int SourcesSounding()
{
    int n = 0;
    for (u32 i = 0; g_sources && i < SOUND_SOURCES; i++)
        n += g_sources[i].playing && (g_sources[i].voice != -1 || g_sources[i].looping);
    return n;
}

// Prints, for a frame of play that started effects or sounds, how many ("play: <frame> <effects> <sounds>").
void PrintEffects(int playFrame, size_t* seen)
{
    const std::vector<std::string>& calls = StandIn_Calls();
    int effects = 0, sounds = 0;
    for (size_t i = *seen; i < calls.size(); i++) {
        effects += calls[i] == "ThingManager_VORDA_CreateThing(1)";
        sounds += calls[i] == "SoundSource_Play";
    }
    *seen = calls.size();
    if (effects || sounds)
        printf("play: %d %d %d\n", playFrame, effects, sounds);
}

// Prints where the ground's texture has scrolled to ("scroll: <frame> <x>"):
// the first material bound to a shader is the ground's.
void PrintScroll(int playFrame)
{
    const ShaderHolderGX& g = g_shaderHolder.gx[0];
    if (g_shaderHolder.numGX && g.params)
        printf("scroll: %d %.4f\n", playFrame, double(g.params->scrollX));
}

// Plays the session on `data` and prints every log line ("log: "), a digest
// of each frame's recorded draws ("frame: ") and of each frame's mixed sound
// when it holds any ("audio: "; mixed on the game's clock, the fixed step's
// blocks after each frame), then how it ended ("end: ").
// The level's own timer wins it; ZOLT_SCENARIO_PLAY_FRAMES makes the session
// win it itself after that many frames of play (for a level without the timer).
// `eachPlayFrame` runs after every frame of play with its number.
// Open screens other than child screens.
u32 OpenScreens()
{
    u32 n = 0;
    for (const Interface& im : g_interface)
        n += im.count && !im.isChild;
    return n;
}

// Pad presses from the title into Joyride's race: "One Player", up to
// "Joyride", its options, its world, the car (in the car select's pane), the item.
constexpr const char* kIntoJoyride = "+40:a,+40:up,+40:a,+40:a,+40:a,+40:a,+40:a";

// With ZOLT_SCENARIO_MENU the pads (ZOLT_AUTOINPUT) walk the menu: the session
// neither chooses the race itself nor waits more than kMenuFrames at the title
// for one, and prints the music volume the menu leaves ("music volume: ").
constexpr int kMenuFrames = 400;

void PlaySession(const std::string& data, const std::function<void(int)>& eachPlayFrame = {})
{
    const bool byMenu = getenv("ZOLT_SCENARIO_MENU") != nullptr;
    const char* framesOfPlay = getenv("ZOLT_SCENARIO_PLAY_FRAMES");
    const int playFor = framesOfPlay ? atoi(framesOfPlay) : kPlayFramesBeforeEnd;
    const bool endByTimer = framesOfPlay == nullptr;
    size_t callsSeen = StandIn_Calls().size();
    TestEnv::StartHeadless(data);
    TestEnv::LogCapture log;

    CARDInit(); // as the program's entry does: the card's folder is this process's own
    ASSERT_EQ(Main_Init(), 1);
    ASSERT_TRUE(MixerClock::Take()) << "a fixed game step";
    std::vector<f32> mixed;
    int frames = 0, titleFrames = 0, playFrames = 0, titleVisits = 0;
    s32 last = STATE_NONE;
    bool raced = false, ended = false, paused = false, resumed = false;
    size_t drawsBefore = GXRec::Get().draws.size(), callsBefore = GXRec::Get().calls.size();
    // The log goes out frame by frame: the test drive's quit on leaving the
    // race ends the process at the next event pump.
    size_t logged = 0;
    const auto printLog = [&] {
        const std::vector<TestEnv::LogCapture::Line> lines = log.Lines();
        for (; logged < lines.size(); logged++)
            printf("log: %s\n", lines[logged].text.c_str());
        fflush(stdout);
    };
    while (frames < kFrameLimit && Main_Loop()) {
        frames++;
        printLog();
        const GXRec::Recorder& rec = GXRec::Get();
        printf("frame: %d %016" PRIx64 "\n", frames, GXRec::Digest(drawsBefore, callsBefore));
        mixed.clear();
        MixerClock::Step(&mixed);
        if (std::any_of(mixed.begin(), mixed.end(), [](f32 v) { return v != 0.0f; }))
            printf("audio: %d %016" PRIx64 "\n", frames, MixerClock::Digest(mixed.data(), mixed.size()));
        // Only this frame's digest reads the records: a long session would
        // otherwise hold every draw it made.
        GXRec::Get().draws.clear();
        GXRec::Get().calls.clear();
        drawsBefore = rec.draws.size();
        callsBefore = rec.calls.size();
        const s32 state = StateManager_CurrState();
        if (state == STATE_GAME_PLAY && g_pauseState && !paused) {
            paused = true;
            printf("paused: frame %d of play, %u interfaces\n", playFrames,
                   InterfaceManager_GetTotalActiveInterfaces());
        }
        if (state == STATE_GAME_PLAY && paused && !g_pauseState && !resumed) {
            resumed = true;
            printf("resumed: frame %d of play, %u interfaces\n", playFrames,
                   InterfaceManager_GetTotalActiveInterfaces());
        }
        if (state != last)
            printf("slots: %d %u\n", state, OpenScreens());
        if (state != last && state == STATE_TITLE_SCREEN) {
            titleVisits++;
            titleFrames = 0;
        }
        last = state;
        if (state == STATE_TITLE_SCREEN) {
            // Back at the title after the race: the session is over.
            if (raced) {
                printf("heap: %u in use at the title after the level\n", HeapInUse());
                printf("sounding: %d at the title after the level\n", SourcesSounding());
                break;
            }
            if (byMenu && ++titleFrames == kMenuFrames)
                break;
            // The menu's race choice: progression 0 from its first level.
            if (!byMenu && ++titleFrames == kTitleFramesBeforeRace) {
                printf("heap: %u in use at the title before the level\n", HeapInUse());
                PrintTextures("title");
                StateProgressionManager_SetProgressionID(0, 0);
                StateManager_QueueChange(STATE_PROGRESSION_MANAGER);
                raced = true;
            }
        }
        if (byMenu && state == STATE_PROGRESSION_MANAGER)
            raced = true;
        if (state == STATE_GAME_PLAY && !ended) {
            if (eachPlayFrame)
                eachPlayFrame(playFrames + 1);
            PrintEffects(playFrames + 1, &callsSeen);
            PrintScroll(playFrames + 1);
            // The lamp's corona: "corona: <frame> <fade ms> <red>".
            if (g_totalCoronas)
                printf("corona: %d %u %u\n", playFrames + 1, g_aCorona[0].time, g_aCorona[0].color.color[0]);
        }
        if (state == STATE_GAME_PLAY && !ended && ++playFrames == playFor) {
            PrintPacks();
            PrintTextures("play");
            // Without the level's timer, the ending its trigger would give: won, closing sequence 0.
            if (!endByTimer) {
                s32 end[2] = {4, 0};
                ActionEndLevel(end);
                ended = true;
            }
        }
    }
    PrintTextures("end");
    printLog();
    if (byMenu)
        printf("music volume: %u\n", GameSettings_GetCodeVariable(207, 0));
    printf("end: state %d, %d title visits, %d frames of play\n", StateManager_CurrState(), titleVisits,
           playFrames);
    fflush(stdout);
}

// A session in a fresh process under the deterministic switch: what it printed.
std::string RunScenario(const std::string& part, const std::string& data, std::vector<std::string> env = {},
                        const std::function<void(int)>& eachPlayFrame = {})
{
    env.push_back("ZOLT_DETERMINISTIC=1");
    env.push_back("ZOLT_NO_VIWAIT=1");
    const TestEnv::FreshRun run = TestEnv::RunFresh(part, env, [&] { PlaySession(data, eachPlayFrame); });
    return run.out;
}

std::vector<std::string> Transcript(const std::string& out)
{
    std::vector<std::string> states;
    for (const std::string& l : Lines(out, "log: "))
        if (l.compare(0, 6, "state ") == 0)
            states.push_back(l);
    return states;
}

// The state changes and the screens opened between them, in order.
std::vector<std::string> Screens(const std::string& out)
{
    std::vector<std::string> lines;
    for (const std::string& l : Lines(out, "log: "))
        if (l.compare(0, 6, "state ") == 0 || l.compare(0, 17, "interface create:") == 0)
            lines.push_back(l);
    return lines;
}

TEST(Scenario, RaceWonAndBackToTheTitleTheSameWayTwice)
{
    const std::string data = TestEnv::MakeTempDir("scenario");
    ASSERT_TRUE(Testland::Write(data));
    // Both runs before any check: each fresh process runs this test's code up to its own run.
    const std::string first = RunScenario("first", data);
    const std::string second = RunScenario("second", data);
    const std::vector<std::string> transcript = Transcript(first);
    // The state log names the title screen STATE_NONE.
    const std::vector<std::string> road = {
        "state STATE_NONE -> STATE_GAME_MANAGER",
        "state STATE_GAME_MANAGER -> STATE_NONE", // the movies (state 3)
        "state STATE_NONE -> STATE_GAME_MANAGER",
        "state STATE_GAME_MANAGER -> STATE_NONE",
        "state STATE_NONE -> STATE_PROGRESSION_MANAGER",
        "state STATE_PROGRESSION_MANAGER -> STATE_GAME_PLAY",
        "state STATE_GAME_PLAY -> STATE_PROGRESSION_MANAGER",
        "state STATE_PROGRESSION_MANAGER -> STATE_NONE",
    };
    EXPECT_EQ(transcript, road) << first;
    EXPECT_TRUE(HasLine(Lines(first, "log: "), "movie testlogo.thp: 64x48, 3 frames at 29.97 fps, audio 2 ch 32000 Hz"));
    EXPECT_TRUE(HasLine(Lines(first, "log: "), "movie testintro.thp: 32x48, 3 frames at 29.97 fps, audio 0 ch 0 Hz"));
    // The won ending plays its closing sequence: the win screen's pack loads after the level ends.
    const std::vector<std::string> log = Lines(first, "log: ");
    const auto won = std::find(log.begin(), log.end(), "progression: the level ends: won (sequence 0)");
    ASSERT_NE(won, log.end()) << first;
    const std::string winScreen = std::string("data pack ") + Testland::kMenus + ": type 1 id " +
                                  std::to_string(Testland::kMenuWin);
    EXPECT_NE(std::find(won, log.end(), winScreen), log.end()) << first;
    // The level's own 500 ms timer wins it: its check sees 0 after 30 steps of 16 or 17 ms, and the
    // level leaves play in the next frame.
    EXPECT_EQ(Lines(first, "end: "), std::vector<std::string>{"state 2, 2 title visits, 31 frames of play"});

    // The world's four textures are registered in play, the compressed one
    // with its image, and given up with the level.
    const std::vector<std::string> textures = Lines(first, "textures: ");
    ASSERT_EQ(textures.size(), 3u) << first;
    int title[3], play[3], end[3];
    ASSERT_EQ(sscanf(textures[0].c_str(), "title %d %d %d", &title[0], &title[1], &title[2]), 3) << textures[0];
    ASSERT_EQ(sscanf(textures[1].c_str(), "play %d %d %d", &play[0], &play[1], &play[2]), 3) << textures[1];
    ASSERT_EQ(sscanf(textures[2].c_str(), "end %d %d %d", &end[0], &end[1], &end[2]), 3) << textures[2];
    // The title menu pack's textures (its font and the car select's pictures) leave as play starts.
    constexpr int kMenuTextures = 1 + int(Testland::kCarouselTextures);
    EXPECT_GE(play[0], title[0] - kMenuTextures + 4);
    EXPECT_GE(play[1], title[1] - kMenuTextures + 4);
    EXPECT_EQ(play[2], title[2] + 1) << textures[1];
    EXPECT_EQ(end[0], title[0]) << "the used count returns to its baseline";

    // The ground's animated material scrolls a little further every frame of play.
    const std::vector<std::string> scroll = Lines(first, "scroll: ");
    ASSERT_GE(scroll.size(), 29u) << first;
    float last = -1.0f;
    for (const std::string& l : scroll) {
        int frame = 0;
        float x = 0.0f;
        ASSERT_EQ(sscanf(l.c_str(), "%d %f", &frame, &x), 2) << l;
        EXPECT_GT(x, last) << l;
        last = x;
    }
    EXPECT_LT(last, 1.0f) << "half a period of play";

    EXPECT_EQ(Transcript(second), transcript) << second;
    // The menus open as their states start (the start-up screen in the second game-manager visit, the
    // title menu with its synced child, the loading and closing screens), and player 1's car opens its
    // one-view heads-up screen as play starts; a state starts with at most its own screen open.
    const std::vector<std::string> screens = Screens(first);
    const std::vector<std::string> expected = {
        road[0],
        road[1],
        road[2],
        "interface create: header id 101, 2 objects",
        road[3],
        "interface create: header id 100, 10 objects",
        "interface create: header id 150, 1 objects",
        road[4],
        "interface create: header id 102, 2 objects",
        road[5],
        "interface create: header id 40, 6 objects (player)",
        road[6],
        "interface create: header id 103, 2 objects",
        road[7],
        "interface create: header id 100, 10 objects",
        "interface create: header id 150, 1 objects",
    };
    EXPECT_EQ(screens, expected) << first;
    for (const std::string& l : Lines(first, "slots: "))
        EXPECT_LE(std::stoul(l.substr(l.find(' ') + 1)), 1u) << l;
    EXPECT_EQ(Screens(second), screens) << second;
    // Every frame drew the same as in the first run, and sounded the same:
    // the speaker's sine through every frame of play at least.
    const std::vector<std::string> frames = Lines(first, "frame: ");
    EXPECT_GT(frames.size(), 30u);
    EXPECT_EQ(Lines(second, "frame: "), frames);
    const std::vector<std::string> audio = Lines(first, "audio: ");
    EXPECT_GE(audio.size(), 30u) << first;
    EXPECT_EQ(Lines(second, "audio: "), audio);
}

// The menu's lines, autoinput presses and state changes, in order.
std::vector<std::string> MenuWalk(const std::string& out)
{
    std::vector<std::string> lines;
    for (const std::string& l : Lines(out, "log: "))
        if (l.rfind("state ", 0) == 0 || l.rfind("interface create:", 0) == 0 || l.rfind("autoinput:", 0) == 0)
            lines.push_back(l);
    return lines;
}

// Pads walk the main menu into the race: A on "One Player", up to "Joyride",
// A there, on its options, on its world, on the car in the car select's pane
// and on the item; in the race start pauses and A on the pause menu's
// "Resume" resumes it. The GameCube folder walks the same way.
TEST(Scenario, PadsWalkTheMainMenuIntoTheRace)
{
    const std::string data = TestEnv::MakeTempDir("scenario-menu");
    const std::string gcData = TestEnv::MakeTempDir("scenario-menu-gc");
    ASSERT_TRUE(Testland::Write(data));
    ASSERT_TRUE(Testland::Write(gcData, Testland::Default(), PackWriter::Layout::GameCube));
    const std::vector<std::string> env = {"ZOLT_SCENARIO_MENU=1", std::string("ZOLT_AUTOINPUT=") + kIntoJoyride +
                                                                        ",+10:start*3,+40:a"};
    const std::string first = RunScenario("first", data, env);
    const std::string second = RunScenario("second", data, env);
    const std::string gc = RunScenario("gc", gcData, env);
    const std::vector<std::string> walk = MenuWalk(first);
    const std::vector<std::string> expected = {
        "interface create: header id 100, 10 objects",
        "autoinput: a",
        "interface create: header id 160, 4 objects",
        "autoinput: up",
        "autoinput: a",
        "interface create: header id 164, 2 objects",
        "autoinput: a",
        "interface create: header id 167, 2 objects",
        "autoinput: a",
        "interface create: header id 8, 2 objects",
        "interface create: header id 2, 114 objects", // its carousel widened
        "autoinput: a",
        "interface create: header id 3, 3 objects",
        "autoinput: a",
        "state STATE_NONE -> STATE_PROGRESSION_MANAGER",
        "state STATE_PROGRESSION_MANAGER -> STATE_GAME_PLAY",
        "interface create: header id 40, 6 objects (player)",
        "autoinput: start",
        "interface create: header id 9, 4 objects",
        "autoinput: a",
        "state STATE_GAME_PLAY -> STATE_PROGRESSION_MANAGER",
    };
    // Each expected line (an autoinput line by its start) appears after the one before it.
    size_t at = 0;
    for (const std::string& e : expected) {
        while (at < walk.size() && walk[at].rfind(e, 0) != 0)
            at++;
        EXPECT_LT(at, walk.size()) << "missing in order: " << e << "\n" << first;
    }
    // The pause menu opens beside the heads-up screen and closes on "Resume";
    // the level's 500 ms timer stands still while paused, so play lasts its
    // 32 frames and the paused ones (the clock counts whole milliseconds, so
    // where the frames fall on it decides the last one).
    EXPECT_EQ(Lines(first, "paused: "), std::vector<std::string>{"frame 13 of play, 2 interfaces"}) << first;
    EXPECT_EQ(Lines(first, "resumed: "), std::vector<std::string>{"frame 68 of play, 1 interfaces"}) << first;
    EXPECT_EQ(Lines(first, "end: "), std::vector<std::string>{"state 2, 2 title visits, 87 frames of play"}) << first;
    for (const std::string* other : {&second, &gc}) {
        EXPECT_EQ(MenuWalk(*other), walk) << *other;
        for (const char* prefix : {"paused: ", "resumed: ", "end: "})
            EXPECT_EQ(Lines(*other, prefix), Lines(first, prefix)) << *other;
    }
}

// ZOLT_START=race: no movie, no start-up or title screen; the title state
// hands over to the progression at once, which plays Joyride's level on car 0
// and item 0 and comes back to the title.
TEST(Scenario, TheRaceShortcutLeavesTheTitleAtOnceForThePlay)
{
    const std::string data = TestEnv::MakeTempDir("scenario-start");
    ASSERT_TRUE(Testland::Write(data));
    const std::string out = RunScenario("start", data, {"ZOLT_SCENARIO_MENU=1", "ZOLT_START=race"});
    const std::vector<std::string> log = Lines(out, "log: ");
    EXPECT_TRUE(HasLine(log, "start: race, joyride (progression 4) world 0, car 0 item 0")) << out;
    EXPECT_TRUE(HasLine(log, "progression: script 4 level 0 of 1, registered track -1")) << out;
    const auto race = std::find(log.begin(), log.end(), "state STATE_NONE -> STATE_PROGRESSION_MANAGER");
    ASSERT_NE(race, log.end()) << out;
    for (auto l = log.begin(); l != log.end(); ++l) {
        EXPECT_NE(l->rfind("movie ", 0), 0u) << *l;
        if (l < race) {
            EXPECT_NE(l->rfind("interface create: ", 0), 0u) << "a screen before the race: " << *l;
        }
    }
    const std::vector<std::string> road = {
        "state STATE_NONE -> STATE_GAME_MANAGER",
        "state STATE_GAME_MANAGER -> STATE_NONE",
        "state STATE_NONE -> STATE_PROGRESSION_MANAGER",
        "state STATE_PROGRESSION_MANAGER -> STATE_GAME_PLAY",
        "state STATE_GAME_PLAY -> STATE_PROGRESSION_MANAGER",
        "state STATE_PROGRESSION_MANAGER -> STATE_NONE",
    };
    EXPECT_EQ(Transcript(out), road) << out;
    // The title state opens no screen of its own.
    const std::vector<std::string> slots = Lines(out, "slots: ");
    ASSERT_GE(slots.size(), 3u) << out;
    EXPECT_EQ(slots[1], "2 0") << "the title state with no screen open";
}

// The start shortcuts find testland's screens: each value's lines, and the
// screen it opens (none for the race, which the options set up for).
TEST(Scenario, StartShortcutsFindTheirScreensInTestlandsMenus)
{
    const std::string data = TestEnv::MakeTempDir("scenario-starts");
    ASSERT_TRUE(Testland::Write(data));
    struct Case {
        const char* value;
        std::vector<std::string> lines; // in this order
    };
    const Case cases[] = {
        {"menu:mode=drag", {"start: menu, drag (the Drag Race row's screen)", "interface create: header id 162"}},
        {"worldselect:mode=battle,world=TESTARENA",
         {"start: options: code variable 0x12C = 1", "start: worldselect, battle (progression 3) at world 0",
          "interface create: header id 166"}},
        {"race:mode=battle,car=1",
         {"start: options: code variable 0x131 = 2", "start: race, battle (progression 3) world 0, car 1 item 0",
          "progression: script 3 level 0 of 1"}},
        {"itemselect:car=1,item=2",
         {"start: itemselect, joyride (progression 4) world 0, car 1 item 2", "interface create: header id 8",
          "interface create: header id 2", "start: the car select picked car 1; the item select is up"}},
        {"race:mode=mpbattle", {"start: race, mpbattle (progression 7) world 0, car 0 item 0"}},
        {"race:mode=drag,world=testarena", {"start: progression 2 has no world testarena; ZOLT_START ignored"}},
    };
    std::vector<std::string> outs;
    for (const Case& c : cases)
        outs.push_back(RunScenario(c.value, data, {"ZOLT_SCENARIO_MENU=1", std::string("ZOLT_START=") + c.value}));
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].value);
        const std::vector<std::string> log = Lines(outs[i], "log: ");
        auto at = log.begin();
        for (const std::string& line : cases[i].lines) {
            at = std::find_if(at, log.end(), [&](const std::string& l) { return l.rfind(line, 0) == 0; });
            EXPECT_NE(at, log.end()) << "missing in order: " << line << "\n" << outs[i];
            if (at == log.end())
                break;
        }
    }
}

// The options screen (four rows down the title), its music row (three down
// Game Settings, past the footers it opens): left twice lowers the music
// volume from 100 to 80, and B goes back to the title menu.
TEST(Scenario, PadsStepTheMusicVolumeOnTheOptionsScreen)
{
    const std::string data = TestEnv::MakeTempDir("scenario-options");
    ASSERT_TRUE(Testland::Write(data));
    const std::string out = RunScenario(
        "options", data, {"ZOLT_SCENARIO_MENU=1", "ZOLT_AUTOINPUT=+40:down,+20:down,+20:down,+20:down,+20:a,+40:down,+20:down,+20:down,"
                             "+20:left*4,+20:left*4,+20:b"});
    EXPECT_EQ(Lines(out, "music volume: "), std::vector<std::string>{"80"}) << out;
    std::vector<std::string> creates;
    for (const std::string& l : MenuWalk(out))
        if (l.rfind("interface create:", 0) == 0)
            creates.push_back(l);
    const std::vector<std::string> screens = {
        "interface create: header id 161, 28 objects", "interface create: header id 182, 1 objects",
        "interface create: header id 183, 1 objects",  "interface create: header id 100, 10 objects",
        "interface create: header id 150, 1 objects",
    };
    ASSERT_GE(creates.size(), screens.size()) << out;
    EXPECT_EQ(std::vector<std::string>(creates.end() - long(screens.size()), creates.end()), screens) << out;
}

// The speaker's sound sequence sounds every 250 ms and the first quadrant's
// emitter starts an effect every 500 ms (30 frames of the fixed step) while
// the level plays; nothing sounds once it is over. Play ends before the
// placed items spawn at 1.5 s, as their spawn scripts are effects too.
TEST(Scenario, EmitterAndSpeakerSequenceKeepTimeInPlay)
{
    const std::string data = TestEnv::MakeTempDir("scenario-effects");
    Testland::Model m = Testland::Default();
    m.world.endTimerMs = 0; // plays past it
    ASSERT_TRUE(Testland::Write(data, m));
    const std::string out = RunScenario("effects", data, {"ZOLT_SCENARIO_PLAY_FRAMES=88"});
    std::vector<int> effectFrames, soundFrames;
    for (const std::string& l : Lines(out, "play: ")) {
        int frame = 0, effects = 0, sounds = 0;
        ASSERT_EQ(sscanf(l.c_str(), "%d %d %d", &frame, &effects, &sounds), 3) << l;
        EXPECT_LE(effects, 1) << l;
        if (effects)
            effectFrames.push_back(frame);
        if (sounds)
            soundFrames.push_back(frame);
    }
    ASSERT_GE(effectFrames.size(), 3u) << out;
    for (size_t i = 1; i < effectFrames.size(); i++)
        EXPECT_NEAR(effectFrames[i] - effectFrames[i - 1], 30, 1) << out;
    ASSERT_GE(soundFrames.size(), 6u) << out;
    for (size_t i = 2; i < soundFrames.size(); i++)
        EXPECT_NEAR(soundFrames[i] - soundFrames[i - 1], 15, 1) << out;
    EXPECT_EQ(Lines(out, "sounding: "), std::vector<std::string>{"0 at the title after the level"}) << out;

    // The lamp ahead of the camera is seen and fades in from black over its
    // fade time, a frame's step at a time. The chase camera then follows the
    // car down onto the ground and looks up at it, losing the lamp, which
    // fades out again a frame's step at a time.
    const u32 fadeMs = Testland::Default().world.quads[0].fx[1].coronaFadeMs;
    std::vector<std::pair<u32, u32>> corona; // fade ms, red
    for (const std::string& l : Lines(out, "corona: ")) {
        int frame = 0;
        u32 ms = 0, red = 0;
        ASSERT_EQ(sscanf(l.c_str(), "%d %u %u", &frame, &ms, &red), 3) << l;
        corona.emplace_back(ms, red);
    }
    ASSERT_GT(corona.size(), fadeMs / 16 + 5) << out;
    EXPECT_EQ(corona.front().first, 0u);
    size_t lit = 0;
    for (size_t i = 1; i < corona.size(); i++) {
        SCOPED_TRACE(i);
        if (!lit) {
            EXPECT_GE(corona[i].second, corona[i - 1].second);
        }
        const s64 step = s64(corona[i].first) - s64(corona[i - 1].first);
        if (step != 0 && corona[i].first > 0 && corona[i - 1].first > 0 && corona[i].first < fadeMs &&
            corona[i - 1].first < fadeMs) {
            EXPECT_NEAR(f64(std::llabs(step)), 16.667, 1.0);
        }
        if (!lit && corona[i].first >= fadeMs)
            lit = i;
    }
    ASSERT_GT(lit, 0u) << out;
    EXPECT_GT(corona[lit - 1].second, 0u);
    EXPECT_LT(corona[lit - 1].second, 255u);
    EXPECT_EQ(corona[lit].second, 255u);
}

TEST(Scenario, GameCubeFolderPlaysAsThePcFolderWithTheSamePackData)
{
    const std::string pcData = TestEnv::MakeTempDir("scenario-pc");
    const std::string gcData = TestEnv::MakeTempDir("scenario-gc");
    // A GameCube pack's texture headers take twice the room, so with more
    // than one texture the packs would lie differently in memory.
    Testland::Model m = Testland::Default();
    m.world.textures.resize(1);
    m.world.playLook = false; // its font and map are two textures more
    // The scene's models take the GameCube form in its folder, so its world pack's bytes differ from the
    // PC one's (the pack tests compare the models those bytes load as).
    m.world.scene.reset();
    // The PC folder's car packs hold the GameCube model too, so the packs lie alike in memory.
    m.gameCubeCars = true;
    ASSERT_TRUE(Testland::Write(pcData, m));
    ASSERT_TRUE(Testland::Write(gcData, m, PackWriter::Layout::GameCube));
    const std::string pc = RunScenario("pc", pcData);
    const std::string gc = RunScenario("gc", gcData, {"ZOLT_GEOMLOG=1"});
    EXPECT_EQ(Transcript(gc), Transcript(pc)) << gc;
    EXPECT_EQ(Screens(gc), Screens(pc)) << gc;
    EXPECT_EQ(Lines(gc, "end: "), Lines(pc, "end: "));
    // The GameCube sounds and song, converted, are heard as the PC ones.
    EXPECT_GE(Lines(pc, "audio: ").size(), 30u) << pc;
    EXPECT_EQ(Lines(gc, "audio: "), Lines(pc, "audio: "));
    // The car packs carry the GameCube model, converted when they load: their
    // data differs by release.
    auto notCars = [](std::vector<std::string> packs) {
        std::erase_if(packs, [](const std::string& l) { return l.find(" type 0 ") != std::string::npos; });
        return packs;
    };
    const std::vector<std::string> packs = notCars(Lines(pc, "pack: "));
    EXPECT_GT(packs.size(), 5u) << pc;
    EXPECT_EQ(notCars(Lines(gc, "pack: ")), packs);
    const std::vector<std::string> log = Lines(gc, "log: ");
    for (const char* skinned : {"0", "1"})
        EXPECT_TRUE(HasLine(log, std::string("geometry: 1 GameCube geometries (") + skinned +
                                     " skinned), 2 levels converted, 0 shadow, 0 not converted (not drawn)"))
            << gc;
    // The converted blocks go with their packs: leaving the level gives back what it took.
    const std::vector<std::string> heap = Lines(gc, "heap: ");
    ASSERT_EQ(heap.size(), 2u) << gc;
    EXPECT_EQ(heap[0].substr(0, heap[0].find(' ')), heap[1].substr(0, heap[1].find(' '))) << gc;
}

// A session with the converted-pack cache recording, then one with the
// archives' pack bodies spoilt that can only have placed its packs from the
// cache: the same transcript, packs and frames. An archive written again is
// out of date and loads from its source.
// A session in a fresh process on the folders the parent made, named in the
// environment (a fresh process makes folders of its own).
std::string RunOnFolder(const std::string& part, const std::string& data, const std::string& cache)
{
    const std::vector<std::string> env = {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "ZOLT_QDL=1",
                                          "ZOLT_QDL_WRITE=1",     "ZOLT_QDL_DIR=" + cache, "ZOLT_SCENARIO_DATA=" + data};
    return TestEnv::RunFresh(part, env, [] { PlaySession(getenv("ZOLT_SCENARIO_DATA")); }).out;
}

TEST(Scenario, SecondSessionPlacesEveryPackFromTheCache)
{
    if (TestEnv::IsFreshProcess()) {
        for (const char* layout : {"PC", "GameCube"})
            for (const char* step : {"record-", "place-", "touched-"})
                RunOnFolder(std::string(step) + layout, "", "");
        return;
    }
    for (PackWriter::Layout layout : {PackWriter::Layout::PC, PackWriter::Layout::GameCube}) {
        const std::string name = PackWriter::LayoutName(layout);
        SCOPED_TRACE(name);
        const std::string data = TestEnv::MakeTempDir("scenario-qdl");
        const std::string cache = TestEnv::MakeTempDir("scenario-qdl-cache");
        ASSERT_TRUE(Testland::Write(data, Testland::Default(), layout));
        const std::string first = RunOnFolder("record-" + name, data, cache);
        const std::vector<QdlFixtures::Source> archives = QdlFixtures::Land(layout);
        for (const QdlFixtures::Source& a : archives)
            QdlFixtures::SpoilPackBodies(data + "/" + PackWriter::ArchivePath(layout, a.stem), a.built);
        const std::string second = RunOnFolder("place-" + name, data, cache);
        // One archive written anew (its bodies right again): out of date.
        const QdlFixtures::Source& menus =
            *std::find_if(archives.begin(), archives.end(), [](const auto& a) { return a.stem == Testland::kMenus; });
        const std::string menusPath = data + "/" + PackWriter::ArchivePath(layout, menus.stem);
        ASSERT_TRUE(TestEnv::WriteFile(menusPath, menus.built.bytes));
        struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 100, 0}};
        utimensat(AT_FDCWD, menusPath.c_str(), later, 0);
        const std::string third = RunOnFolder("touched-" + name, data, cache);

        const std::vector<std::string> log1 = Lines(first, "log: "), log2 = Lines(second, "log: ");
        const std::string folder = layout == PackWriter::Layout::PC ? "/pc/" : "/gc/";
        for (const QdlFixtures::Source& a : archives) {
            if (a.stem == Testland::kArena)
                continue; // the session never plays the battle arena
            std::string stem = a.stem;
            for (char& c : stem)
                c = char(tolower(c));
            const std::string file = cache + folder + stem + ".qdl";
            EXPECT_TRUE(HasLine(log2, "qdl: " + file)) << file;
            if (a.stem == Testland::kMenus) {
                EXPECT_TRUE(HasLine(Lines(third, "log: "), "qdl: " + file + " is out of date, loading the source"))
                    << third;
            }
        }
        for (const std::string& l : log1)
            EXPECT_EQ(l.find("not cached"), std::string::npos) << l;
        EXPECT_EQ(Transcript(second), Transcript(first)) << second;
        EXPECT_EQ(Lines(second, "end: "), Lines(first, "end: "));
        EXPECT_GT(Lines(first, "pack: ").size(), 5u) << first;
        EXPECT_EQ(Lines(second, "pack: "), Lines(first, "pack: "));
        EXPECT_EQ(Lines(second, "frame: "), Lines(first, "frame: "));
        EXPECT_EQ(Transcript(third), Transcript(first)) << third;
    }
}

TEST(Scenario, StartPressedInPlayPausesWithThePauseMenuOpen)
{
    const std::string data = TestEnv::MakeTempDir("scenario-pause");
    ASSERT_TRUE(Testland::Write(data));
    // The retrace count reaches 36 in the tenth frame of play (the start-up movies take 15 retraces).
    const std::vector<std::string> env = {"ZOLT_AUTOINPUT=36:start*3"};
    const std::string first = RunScenario("first", data, env);
    const std::string second = RunScenario("second", data, env);
    EXPECT_TRUE(HasLine(Lines(first, "log: "), "autoinput: start at frame 36 for 3 frames")) << first;
    // The pause menu beside player 1's heads-up screen, which stays through play.
    EXPECT_EQ(Lines(first, "paused: "), std::vector<std::string>{"frame 10 of play, 2 interfaces"}) << first;
    EXPECT_EQ(Transcript(second), Transcript(first)) << second;
    EXPECT_EQ(Lines(second, "paused: "), Lines(first, "paused: "));
}

// The driving model: both start tiles' controls are locked by the level's
// start and unlocked a second later; the pad script then holds A, pushes the
// scripted stick left and holds L. Each frame of play prints player 1's
// control block ("block: <frame> <stickX> <stickY> <throttle> <brake> <press
// bits> <combo entries> <first entry> <locked>") and the computer driver's
// sticks ("driver: <frame> <stickX> <stickY>"). Frames kRecordFrom + 1 to
// kRecordTo are recorded on the memory card and played back right after.
constexpr int kRecordFrom = 70, kRecordTo = 200;

void PrintDriving(int frame)
{
    const Player* one = PlayerManager_GetHumanPlayerByIndex(0);
    for (u32 i = 0; const Player* p = PlayerManager_GetPlayerByIndex(i); i++)
        if (!Player_IsHuman(p))
            printf("driver: %d %d %d\n", frame, p->stickX, p->stickY);
    if (one)
        printf("block: %d %d %d %u %u %u %u %u %u\n", frame, one->stickX, one->stickY, one->throttle, one->brake,
               one->buttonsHeld, one->comboCount, one->comboInputs[0], one->flags & PLAYER_FLAG_LOCKED);
    if (frame == kRecordFrom && !Playback_StartRecording(FILE_DEVICE_CARD_A, "testdrive"))
        printf("recording refused\n");
    if (frame == kRecordTo) {
        const u32 n = Playback_StopRecording();
        printf("recorded: %u\n", n);
        if (!Playback_StartPlayback(FILE_DEVICE_CARD_A, "testdrive", n))
            printf("playback refused\n");
    }
}

struct Block {
    int frame, stickX, stickY;
    u32 throttle, brake, pressed, comboCount, combo0, locked;
};

std::vector<Block> Blocks(const std::string& out)
{
    std::vector<Block> blocks;
    for (const std::string& l : Lines(out, "block: ")) {
        Block b{};
        if (sscanf(l.c_str(), "%d %d %d %u %u %u %u %u %u", &b.frame, &b.stickX, &b.stickY, &b.throttle, &b.brake,
                   &b.pressed, &b.comboCount, &b.combo0, &b.locked) == 9)
            blocks.push_back(b);
    }
    return blocks;
}

TEST(Scenario, DrivingStartsLockedThenThePadReachesPlayerOneAndItsRecordingPlaysBack)
{
    const std::string data = TestEnv::MakeTempDir("scenario-drive");
    ASSERT_TRUE(Testland::Write(data, Testland::Drive()));
    // Play starts at about retrace 27 and the lock lasts 60 frames.
    const std::vector<std::string> env = {"ZOLT_TESTDRIVE=1", "ZOLT_SCENARIO_PLAY_FRAMES=360",
                                          "ZOLT_AUTOINPUT=106:a*30,136:sleft*20,166:l*20"};
    const std::string first = RunScenario("first", data, env, PrintDriving);
    const std::string second = RunScenario("second", data, env, PrintDriving);
    const std::vector<Block> blocks = Blocks(first);
    ASSERT_GT(blocks.size(), size_t(kRecordTo + 140)) << first;

    // Locked by the level's first frame for a second: from the next frame on,
    // as long as the frame before ended locked, both pedals are held.
    EXPECT_EQ(blocks[0].locked, 1u) << first;
    size_t i = 1;
    for (; i < blocks.size() && blocks[i - 1].locked; i++) {
        EXPECT_EQ(blocks[i].throttle, 255u) << blocks[i].frame;
        EXPECT_EQ(blocks[i].brake, 255u) << blocks[i].frame;
    }
    EXPECT_NEAR(blocks[i - 1].frame, 60, 2) << "unlocked after a second";
    for (; i < blocks.size(); i++)
        EXPECT_FALSE(blocks[i].locked) << blocks[i].frame;
    const std::vector<std::string> log = Lines(first, "log: ");
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.rfind("testdrive: driving after ", 0) == 0; }),
              1)
        << first;

    // A: full throttle, its press bit in its first frame only.
    std::vector<const Block*> throttle, pressed, left, combo;
    for (size_t k = 1; k < blocks.size(); k++) {
        const Block& b = blocks[k];
        if (blocks[k - 1].locked)
            continue;
        if (b.throttle == 255)
            throttle.push_back(&b);
        if (b.pressed & (1u << 2))
            pressed.push_back(&b);
        // Full left: the pad's clamped -72 times 125/74.
        if (b.stickX == -121)
            left.push_back(&b);
        if (b.pressed == (1u << 1) && b.comboCount == 1 && b.combo0 == (1u << 1))
            combo.push_back(&b);
    }
    ASSERT_EQ(throttle.size(), 30u) << first;
    ASSERT_EQ(pressed.size(), 1u) << first;
    EXPECT_EQ(pressed[0], throttle[0]);
    EXPECT_EQ(throttle.back()->frame - throttle[0]->frame, 29);
    ASSERT_GE(left.size(), 20u) << first;
    EXPECT_GT(left[0]->frame, throttle.back()->frame);
    EXPECT_LE(left[19]->frame, kRecordTo);
    ASSERT_EQ(combo.size(), 1u) << "the switch key's own press is the first entry of its hold";
    EXPECT_GT(combo[0]->frame, left[19]->frame);

    // Both players' sticks come back frame by frame, then the game pauses. The
    // level's creature has a player of its own whose controls are recorded too.
    const int recorded = kRecordTo - kRecordFrom;
    EXPECT_EQ(Lines(first, "recorded: "), std::vector<std::string>{std::to_string(6 * recorded)}) << first;
    auto at = [](const std::vector<std::string>& lines, int frame) {
        for (const std::string& l : lines)
            if (atoi(l.c_str()) == frame)
                return l.substr(l.find(' ') + 1);
        return std::string("none");
    };
    const std::vector<std::string> drivers = Lines(first, "driver: ");
    for (int k = 1; k <= recorded; k++) {
        const Block* was = &blocks[0];
        const Block* now = &blocks[0];
        for (const Block& b : blocks) {
            if (b.frame == kRecordFrom + k)
                was = &b;
            if (b.frame == kRecordTo + k)
                now = &b;
        }
        ASSERT_EQ(now->frame, kRecordTo + k);
        EXPECT_EQ(now->stickX, was->stickX) << now->frame;
        EXPECT_EQ(now->stickY, was->stickY) << now->frame;
        EXPECT_EQ(at(drivers, kRecordTo + k), at(drivers, kRecordFrom + k)) << kRecordTo + k;
    }
    // Player 1's heads-up screen and the race's screen stay through play.
    EXPECT_EQ(Lines(first, "paused: "),
              std::vector<std::string>{"frame " + std::to_string(kRecordTo + recorded - 1) + " of play, 2 interfaces"})
        << first;

    EXPECT_EQ(Lines(second, "block: "), Lines(first, "block: "));
    EXPECT_EQ(Lines(second, "driver: "), Lines(first, "driver: "));
    EXPECT_EQ(Transcript(second), Transcript(first));
}

TEST(Scenario, WorldWithAnOldCollisionPackReturnsToTheTitle)
{
    const std::string data = TestEnv::MakeTempDir("scenario-old");
    Testland::Options old;
    old.collisionVersion = 12;
    ASSERT_TRUE(Testland::Write(data, old));
    const std::string out = RunScenario("old", data);
    const std::vector<std::string> road = {
        "state STATE_NONE -> STATE_GAME_MANAGER",
        "state STATE_GAME_MANAGER -> STATE_NONE", // the movies (state 3)
        "state STATE_NONE -> STATE_GAME_MANAGER",
        "state STATE_GAME_MANAGER -> STATE_NONE",
        "state STATE_NONE -> STATE_PROGRESSION_MANAGER",
        "state STATE_PROGRESSION_MANAGER -> STATE_NONE",
    };
    EXPECT_EQ(Transcript(out), road) << out;
    EXPECT_TRUE(HasLine(Lines(out, "log: "), "world testland: the collision pack's version is 12, not 13")) << out;
    EXPECT_EQ(Lines(out, "end: "), std::vector<std::string>{"state 2, 2 title visits, 0 frames of play"});
}

} // namespace
