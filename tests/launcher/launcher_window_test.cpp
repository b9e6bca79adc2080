// The real `game` without --data: whether the launcher plays the chosen copy
// at once or opens its window, and the frames it draws, read back from its
// screenshots against the buttons its layout places.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher.h"
#include "test_env.h"
#include "testland.h"

namespace {

// A copy the data check accepts and the game ends on at once: only the
// shared archive, so the game says what is missing and stops.
std::string Copy(const std::string& root)
{
    const std::string dir = root + "/copy";
    std::filesystem::create_directories(dir + "/files");
    EXPECT_TRUE(TestEnv::WriteFile(dir + "/files/FK_share.qgc", "share", 5));
    return dir;
}

struct GameRun {
    int status = -1;
    std::string out;
    bool shot = false;
    std::string dir; // the run's folder: its preferences, log and shot.bmp
};

// `game` in a new empty folder of `root` (so the default search finds nothing
// there) with the preference folder pref/ there holding `sources`. Each run
// has a folder of its own: a process of an earlier run that outlived its stop
// can write neither into this run's preferences nor into its log.
GameRun Game(const std::string& root, const std::string& sources, const std::string& env, const std::string& args = "")
{
    GameRun r;
    r.dir = root + "/run-XXXXXX";
    if (!mkdtemp(r.dir.data()))
        ADD_FAILURE() << "no folder for the run in " << root;
    const std::string dir = r.dir;
    std::filesystem::create_directories(dir + "/pref");
    if (!sources.empty()) {
        EXPECT_TRUE(TestEnv::WriteFile(dir + "/pref/sources.cfg", sources.data(), sources.size()));
    }
    // With windows allowed the game shows its error in a box that waits for
    // the player: the run is stopped once the error is logged. The box is
    // drawn by a process forked from the game, which is stopped first so
    // that it is not left waiting on the display. Without windows the game
    // ends by itself after its error, and its status counts: it is waited for.
    const bool box = env.find("ZOLT_NO_DIALOG=1") == std::string::npos;
    TestEnv::Run("cd " + dir + " && (env -u ZOLT_NO_DIALOG SDL_AUDIO_DRIVER=dummy ZOLT_PREF_DIR=" + dir +
                     "/pref ZOLT_MODS_DIR=" + root + "/mods ZOLT_LAUNCHER_SHOT=" + dir + "/shot.bmp " + env + " " +
                     TestEnv::BinDir() + "/game --window 320x240 " + args +
                     " > log 2>&1 & pid=$!; i=0; while [ $i -lt 600 ] && kill -0 $pid 2>/dev/null" +
                     (box ? " && ! grep -q '^ERROR: ' log" : "") + "; do sleep 0.1; i=$((i+1)); done; "
                     "if kill -0 $pid 2>/dev/null; then pkill -9 -P $pid; kill -9 $pid; wait $pid 2>/dev/null; echo exit=stopped; "
                     "else wait $pid; echo exit=$?; fi; cat log)",
                 &r.out);
    const size_t at = r.out.find("exit=");
    r.status = at == std::string::npos ? -2 : r.out.compare(at, 12, "exit=stopped") == 0 ? -1 : atoi(r.out.c_str() + at + 5);
    r.shot = std::filesystem::exists(dir + "/shot.bmp");
    return r;
}

struct Shot {
    SDL_Surface* s = nullptr;
    ~Shot() { SDL_DestroySurface(s); }
    // The colour at a logical point of the 640 x 420 area.
    SDL_Color At(float x, float y) const
    {
        SDL_Color c{};
        const float scale = float(s->w) / kLauncherW;
        SDL_ReadSurfacePixel(s, int(x * scale + 0.5f), int(y * scale + 0.5f), &c.r, &c.g, &c.b, &c.a);
        return c;
    }
};

bool Is(SDL_Color c, Uint8 r, Uint8 g, Uint8 b) { return c.r == r && c.g == g && c.b == b; }

::testing::AssertionResult Colour(const Shot& shot, float x, float y, Uint8 r, Uint8 g, Uint8 b)
{
    const SDL_Color c = shot.At(x, y);
    if (Is(c, r, g, b))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at (" << x << ", " << y << "): " << int(c.r) << "," << int(c.g) << ","
                                         << int(c.b) << ", wanted " << int(r) << "," << int(g) << "," << int(b);
}

bool AnyColour(const Shot& shot, float x0, float y0, float x1, float y1, Uint8 r, Uint8 g, Uint8 b)
{
    for (float y = y0; y < y1; y += 0.5f)
        for (float x = x0; x < x1; x += 0.5f)
            if (Is(shot.At(x, y), r, g, b))
                return true;
    return false;
}

TEST(LauncherStart, PlaysAtOnceOrOpensTheWindow)
{
    const std::string root = TestEnv::MakeTempDir("zolt-launcher-start");
    const std::string copy = Copy(root);
    const std::string chosen = "gc=" + copy + "\nplay=gc\n";
    const char* kGameRan = "The game data are incomplete: mcp.qgc can't be opened.";
    struct Case {
        const char* what;
        std::string sources, env, args;
        int status; // -1: the game's error, whether it ended or was stopped at its box
        bool shot;   // the window drew
        bool played; // the game ran on the copy
    };
    const Case kCases[] = {
        {"a usable copy with skip=1", chosen + "skip=1\n", "", "", -1, false, true},
        {"skip=1 and --launcher", chosen + "skip=1\n", "", "--launcher", 0, true, false},
        {"a usable copy without skip", chosen, "", "", 0, true, false},
        {"a usable copy, no windows", chosen, "ZOLT_NO_DIALOG=1", "", -1, false, true},
        {"no copy, no windows", "", "ZOLT_NO_DIALOG=1", "", 1, false, false},
        {"a window that cannot open", chosen, "SDL_RENDER_DRIVER=nothing", "--launcher", -1, false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const GameRun r = Game(root, c.sources, c.env, c.args);
        if (c.status == -1)
            EXPECT_TRUE(r.status == -1 || r.status == 1) << r.out;
        else
            EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.shot, c.shot) << r.out;
        EXPECT_EQ(r.out.find(kGameRan) != std::string::npos, c.played) << r.out;
    }
    // Without a copy and without windows the data is simply not found.
    const GameRun none = Game(root, "", "ZOLT_NO_DIALOG=1");
    EXPECT_NE(none.out.find("Game data not found."), std::string::npos) << none.out;
    const GameRun broken = Game(root, chosen, "SDL_RENDER_DRIVER=nothing", "--launcher");
    EXPECT_NE(broken.out.find("launcher: "), std::string::npos) << broken.out;
}

// Reads the shot back against the layout of the same state in this process.
void ExpectButtons(const Shot& shot, Launcher& L)
{
    launcher::Layout(L);
    for (int i = 0; i < L.numButtons; i++) {
        const LauncherButton& b = L.buttons[i];
        SCOPED_TRACE(b.label);
        const SDL_Color in = shot.At(b.r.x + 3, b.r.y + 3);
        if (i >= L.numFocus) {
            if (b.source == L.tab || (L.savesView && b.source == 2))
                EXPECT_TRUE(Colour(shot, b.r.x + 3, b.r.y + 3, 60, 74, 120));
            else
                EXPECT_TRUE(Colour(shot, b.r.x + 3, b.r.y + 3, 30, 35, 52));
            continue;
        }
        EXPECT_TRUE(Is(in, 38, 44, 64) || Is(in, 70, 90, 150) || Is(in, 40, 110, 60))
            << int(in.r) << "," << int(in.g) << "," << int(in.b);
        // Nothing of the button is drawn just outside its rectangle.
        EXPECT_FALSE(Is(shot.At(b.r.x - 2, b.r.y + 9), in.r, in.g, in.b));
    }
}

TEST(LauncherFrames, EveryPageAndThePreview)
{
    const std::string root = TestEnv::MakeTempDir("zolt-launcher-frames");
    const std::string copy = Copy(root);
    const std::string sources = "gc=" + copy + "\nplay=gc\n";
    ASSERT_TRUE(Testland::WriteImportSaves(root));
    const std::string saves = root + "/testland-saves/";
    setenv("ZOLT_MODS_DIR", (root + "/mods").c_str(), 1);
    struct Case {
        const char* what;
        std::string env;
        int tab;
        bool preview;
    };
    const Case kCases[] = {
        {"play", "", 0, false},
        {"games by page down", "ZOLT_LAUNCHER_INPUT=pgdn", 1, false},
        {"saves by the tab bar", "ZOLT_LAUNCHER_INPUT=click:340:16", 2, false},
        {"convert by shoulders", "ZOLT_LAUNCHER_INPUT=rb,rb,rb,rb,lb", 3, false},
        {"mods", "ZOLT_LAUNCHER_TAB=Mods", 4, false},
        {"settings by page up", "ZOLT_LAUNCHER_INPUT=pgup", 5, false},
        {"the preview", "ZOLT_LAUNCHER_IMPORT=" + saves + "testland.psu\\;" + saves + "testland.gci", 2, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const GameRun r = Game(root, sources, c.env);
        ASSERT_TRUE(r.shot) << r.out;
        ASSERT_EQ(r.status, 0) << r.out;
        Shot shot;
        shot.s = SDL_LoadBMP((r.dir + "/shot.bmp").c_str());
        ASSERT_NE(shot.s, nullptr) << SDL_GetError();
        EXPECT_EQ(shot.s->w * kLauncherH, shot.s->h * kLauncherW);
        EXPECT_TRUE(Colour(shot, 2, 2, 18, 22, 34));
        EXPECT_TRUE(AnyColour(shot, 24, 13, 32, 21, 255, 210, 80)); // the title's first letter
        EXPECT_TRUE(Colour(shot, 100, 26, 60, 74, 120));            // the rule under it

        Launcher L;
        L.src.path[0] = SDL_strdup(copy.c_str());
        L.src.play = 0;
        L.tab = c.tab;
        if (c.preview) {
            char* files[2] = {SDL_strdup((saves + "testland.psu").c_str()),
                              SDL_strdup((saves + "testland.gci").c_str())};
            launcher::AddSaves(L, files, 2);
            SDL_free(files[0]);
            SDL_free(files[1]);
            ASSERT_EQ(L.numSaves, 2);
            // The preview names the save, and its status is orange.
            EXPECT_TRUE(AnyColour(shot, 24, 372, 200, 380, 255, 190, 120));
        }
        launcher::RefreshConverted(L);
        ExpectButtons(shot, L);
        launcher::CloseSaves(L);
        FreeSources(&L.src);
    }
    unsetenv("ZOLT_MODS_DIR");
}

TEST(LauncherFrames, AVanishedCopyOpensOnTheRememberedPage)
{
    const std::string root = TestEnv::MakeTempDir("zolt-launcher-vanished");
    const GameRun r = Game(root, "pc=" + root + "/gone\nplay=pc\ntab=saves\n", "");
    ASSERT_TRUE(r.shot) << r.out;
    Shot shot;
    shot.s = SDL_LoadBMP((r.dir + "/shot.bmp").c_str());
    ASSERT_NE(shot.s, nullptr);
    Launcher L;
    L.tab = 2;
    L.src.path[1] = SDL_strdup("/gone");
    L.src.play = 1;
    launcher::Layout(L);
    const LauncherButton& saves = L.buttons[L.numFocus + 2];
    EXPECT_TRUE(Colour(shot, saves.r.x + 3, saves.r.y + 3, 60, 74, 120));
    // The status line carries the message.
    EXPECT_TRUE(AnyColour(shot, 24, 372, 300, 380, 255, 190, 120));
    FreeSources(&L.src);
}

TEST(LauncherFrames, ADamagedSourcesCfgIsNamedOnTwoLinesAndKept)
{
    const std::string root = TestEnv::MakeTempDir("zolt-launcher-damaged");
    const std::string damaged = std::string("gc=/gone\n\x01\x02\x03", 12);
    const GameRun r = Game(root, damaged, "");
    ASSERT_TRUE(r.shot) << r.out;
    EXPECT_NE(r.out.find("sources.cfg: " + r.dir + "/pref/sources.cfg is damaged: byte 9 is 0x01, which is not text; "
                         "it is kept as it is"),
              std::string::npos)
        << r.out;
    Shot shot;
    shot.s = SDL_LoadBMP((r.dir + "/shot.bmp").c_str());
    ASSERT_NE(shot.s, nullptr);
    // The status runs on to a second line that ends above the Play button, and not past the picture's right edge.
    EXPECT_TRUE(AnyColour(shot, 24, 370, 300, 378, 255, 190, 120));
    EXPECT_TRUE(AnyColour(shot, 24, 381, 300, 389, 255, 190, 120));
    EXPECT_FALSE(AnyColour(shot, 0, 389, 640, 392, 255, 190, 120));
    EXPECT_FALSE(AnyColour(shot, 618, 370, 640, 392, 255, 190, 120));
    EXPECT_EQ(TestEnv::ReadFile(r.dir + "/pref/sources.cfg"), std::vector<uint8_t>(damaged.begin(), damaged.end()));
}

} // namespace
