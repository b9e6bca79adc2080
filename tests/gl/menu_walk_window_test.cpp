// The real `game` walked through testland's patched menus by scripted pad
// presses: Options' Graphics screen opened and left (it applies and stores
// the choices), Multi-Player's Battle down to the two-pane car select, then
// Quit Game and its confirmation, which end the program with status 0; and,
// on a 16:9 window with the menu dump on, Multi-Player's online menu, where
// hosting through a tunnel is refused, and One Player's widened car strip.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_env.h"
#include "testland.h"

namespace {

// One leg of the walk: the presses, and a log line (its start) that must
// follow them, in order.
struct Leg {
    const char* presses;
    const char* then;
};

// The title's rows cycle One Player, Multi-Player, Load Game, Save Game,
// Options, Extras, Quit Game, the first chosen as it opens; the built
// Multi-Player row opens the online chooser (a copy of the Multi-Player
// screen, so the same header id), whose second row, Local, opens the built
// Multi-Player list (One Player's header copied) with Drag Race and Battle.
// Game Settings' Controller row has Graphics above it, whose Max FPS is the
// fourth row; leaving Game Settings goes through the save reminder to the
// title.
const Leg kWalk[] = {
    {"+40:down,+20:a", "interface create: header id 160, 4 objects"},
    {"+40:down,+20:a", "interface create: header id 160, 4 objects"},
    {"+40:down,+20:a", "interface create: header id 163, "},
    {"+40:a", "interface create: header id 166, "},
    {"+40:a", "interface create: header id 8, 3 objects"}, // both players' panes
    {"+130:b,+40:b,+40:b,+40:b,+40:b", "interface create: header id 100, "},
    {"+40:down,+20:down,+20:down,+20:a", "interface create: header id 161, 28 objects"},
    {"+40:up,+20:a", "interface create: header id 161, 35 objects"},
    {"+40:down,+20:down,+20:down,+20:right,+20:b", "graphics: "},
    {"+40:b", "interface create: header id 100, "},
    {"+60:up,+20:a", "interface create: header id 170, 4 objects"},
    {"+40:down,+20:a", ""}, // Yes, Quit: No is chosen as the screen opens
};

template <size_t N>
std::string Presses(const Leg (&walk)[N])
{
    std::string all;
    for (const Leg& l : walk)
        if (*l.presses)
            all += std::string(all.empty() ? "" : ",") + l.presses;
    return all;
}

std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Each leg's line follows the one before it in the log.
template <size_t N>
void ExpectInOrder(const std::vector<std::string>& lines, const Leg (&walk)[N], const std::string& log)
{
    auto at = lines.begin();
    for (const Leg& l : walk) {
        if (!*l.then)
            continue;
        at = std::find_if(at, lines.end(), [&](const std::string& s) { return s.find(l.then) != std::string::npos; });
        ASSERT_NE(at, lines.end()) << "after " << l.presses << " no " << l.then << "\n" << log;
        ++at; // the next leg's screen comes after this one's
    }
}

// A dumped frame (ZOLT_DUMP's BMP) read back.
struct Bmp {
    std::vector<uint8_t> bytes;
    uint32_t Le32(size_t o) const
    {
        return bytes[o] | bytes[o + 1] << 8 | bytes[o + 2] << 16 | uint32_t(bytes[o + 3]) << 24;
    }
    bool Whole() const { return bytes.size() > 54 && bytes[0] == 'B' && bytes[1] == 'M'; }
    int W() const { return int(Le32(18)); }
    int H() const { return std::abs(int32_t(Le32(22))); }
    // R, G and B of pixel (x, y), y 0 at the top.
    std::array<int, 3> At(int x, int y) const
    {
        const int32_t h = int32_t(Le32(22));
        const uint32_t bpp = bytes[28] / 8u, stride = (Le32(18) * bpp + 3) & ~3u;
        const int row = h < 0 ? y : int(h) - 1 - y;
        const size_t o = Le32(10) + size_t(row) * stride + size_t(x) * bpp;
        return {bytes[o + 2], bytes[o + 1], bytes[o]};
    }
    // Pixels of rows [y0, y1), columns [x0, x1), that `test` takes.
    template <class F> int Count(int y0, int y1, F test, int x0 = 0, int x1 = 1 << 30) const
    {
        int n = 0;
        for (int y = std::max(y0, 0); y < std::min(y1, H()); y++)
            for (int x = std::max(x0, 0); x < std::min(x1, W()); x++)
                n += test(At(x, y));
        return n;
    }
};

bool Lit(const std::array<int, 3>& c) { return c[0] > 160 && c[1] > 160 && c[2] > 160; }
bool Highlit(const std::array<int, 3>& c) { return c[0] > 200 && c[1] > 150 && c[2] < 80; }
// A pixel of one of the strip's pictures, in that picture's own colour (a
// frame's border added over it would lighten it).
bool Coloured(const std::array<int, 3>& c)
{
    for (const u32 rgba : Testland::kCarouselPictureColors) {
        const int want[3] = {int(rgba >> 24), int((rgba >> 16) & 0xFF), int((rgba >> 8) & 0xFF)};
        if (std::abs(c[0] - want[0]) <= 12 && std::abs(c[1] - want[1]) <= 12 && std::abs(c[2] - want[2]) <= 12)
            return true;
    }
    return false;
}

// The frame dumped last while the screen whose creation logs `create` (its
// `nth` creation) was open: after that line and before the next scripted
// press. -1 when none was dumped.
int FrameOf(const std::vector<std::string>& lines, const std::string& create, int nth = 0)
{
    size_t i = 0;
    for (int seen = -1; i < lines.size() && seen < nth; i++)
        seen += lines[i].find(create) != std::string::npos;
    int frame = -1;
    for (; i < lines.size() && lines[i].rfind("autoinput: ", 0) != 0; i++)
        if (lines[i].rfind("frame ", 0) == 0)
            frame = atoi(lines[i].c_str() + 6);
    return frame;
}

Bmp Dumped(const std::string& dir, int frame)
{
    char name[32];
    snprintf(name, sizeof name, "/frame%05d.bmp", frame);
    return Bmp{TestEnv::ReadFile(dir + name)};
}

// Title -> Options -> Graphics, Max FPS one step right and back; title ->
// Save Game: the card screen's slot and the naming screen's Done save the
// game, which takes the player to the title; One Player -> Drag Race -> its
// options -> its world -> the car select -> the item select, back to the
// title and Quit Game. Each screen looked at waits long enough for a frame
// to be dumped.
const Leg kScreensWalk[] = {
    {"+40:down,+20:down,+20:down,+20:down,+20:a", "interface create: header id 161, 28 objects"},
    {"+130:up,+20:a", "interface create: header id 161, 35 objects"},
    {"+130:down,+20:down,+20:down,+20:right,+20:b", "graphics: "},
    {"+40:b", "interface create: header id 100, "},
    {"+130:down,+20:down,+20:down,+20:a", "interface create: header id 168, 4 objects"},
    {"+130:a", "interface create: header id 7, 2 objects"},
    {"+40:a", "interface create: header id 100, "},
    {"+130:a", "interface create: header id 160, 4 objects"},
    {"+40:a,+40:a,+40:a", "interface create: header id 2, "},
    {"+130:a", "interface create: header id 3, 3 objects"},
    {"+130:b,+40:b,+40:b,+40:b,+40:b", "interface create: header id 100, "},
    {"+60:up,+20:a", "interface create: header id 170, 4 objects"},
    {"+130:down,+20:a", ""}, // Yes, Quit: No is chosen as the screen opens
};

TEST(MenuWalk, EveryScreenShowsItsRowsAndSaveGameSaves)
{
    struct Case {
        const char* name;
        const char* renderer;
        const char* env;
        const char* saved; // the log line of the save
    };
    // The screens are looked at in both renderers.
    const Case kCases[] = {
        {"the memory card", "opengl", "", "CARDWrite"},
        {"the JSON store", "opengl", "ZOLT_SAVES=json", "saves: wrote default/"},
        {"the memory card, SDL GPU", "vulkan", "", "CARDWrite"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string dir = TestEnv::MakeTempDir("zolt-menu-screens");
        ASSERT_TRUE(Testland::Write(dir + "/data"));
        std::string log;
        const int status = TestEnv::Run(
            "cd " + dir + " && mkdir -p pref dump && SDL_AUDIO_DRIVER=dummy ZOLT_NO_DIALOG=1 " + c.env +
                " ZOLT_PREF_DIR=pref ZOLT_DETERMINISTIC=1 ZOLT_NO_VIWAIT=1 ZOLT_DUMP=dump "
                "ZOLT_AUTOINPUT='" + Presses(kScreensWalk) + "' timeout 400 " + TestEnv::BinDir() +
                "/game --renderer " + c.renderer + " --window 640x480 --data data 2>&1",
            &log);
        EXPECT_EQ(status, 0) << log;
        if (std::string(c.renderer) == "vulkan") {
            EXPECT_NE(log.find("SDL_GPU driver vulkan"), std::string::npos) << log;
        }
        const std::vector<std::string> lines = LinesOf(log);
        ExpectInOrder(lines, kScreensWalk, log);
        // Max FPS moved one step from 60 for one press.
        EXPECT_NE(log.find("max 90 FPS"), std::string::npos) << log;
        // The naming screen's Done saved, then the title opened.
        const auto named = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("interface create: header id 7, 2 objects") != std::string::npos;
        });
        const auto saved = std::find_if(named, lines.end(), [&](const std::string& l) { return l.find(c.saved) == 0; });
        ASSERT_NE(saved, lines.end()) << log;
        EXPECT_NE(std::find_if(saved, lines.end(),
                               [](const std::string& l) { return l.find("header id 100, ") != std::string::npos; }),
                  lines.end());
        if (*c.env)
            continue; // the screens look the same whichever store saves

        const std::string dump = dir + "/dump";
        // The title, opened again: the rows in white, the one selected in
        // yellow, and the version line below them.
        const Bmp title = Dumped(dump, FrameOf(lines, "interface create: header id 100, ", 1));
        ASSERT_TRUE(title.Whole()) << log;
        std::vector<int> yellowRows;
        for (int y = 0; y < title.H(); y++)
            if (title.Count(y, y + 1, Highlit) > 0)
                yellowRows.push_back(y);
        ASSERT_FALSE(yellowRows.empty()) << "no row highlighted";
        EXPECT_LT(yellowRows.back() - yellowRows.front(), int(Testland::kMenuFontCell)) << "one row highlighted";
        EXPECT_GT(title.Count(185, 345, Lit), 500) << "the rows";
        EXPECT_GT(title.Count(430, 450, Lit), 20) << "the version line";

        // Game Settings and Graphics: the values beside their rows (Game
        // Settings' first two rows, Graphics' Display, VSync and Max FPS).
        const struct {
            const char* create;
            std::vector<int> ys;
            int x0, x1;
        } kValues[] = {{"interface create: header id 161, 28 objects", {192, 215}, 380, 560},
                       {"interface create: header id 161, 35 objects", {218, 241, 264}, 380, 500}};
        for (const auto& v : kValues) {
            SCOPED_TRACE(v.create);
            const Bmp b = Dumped(dump, FrameOf(lines, v.create));
            ASSERT_TRUE(b.Whole());
            for (int y : v.ys) {
                SCOPED_TRACE(y);
                EXPECT_GT(b.Count(y - 8, y + 9, Lit, v.x0, v.x1), 10) << "no value drawn";
            }
        }

        // The card screen, the car select and the item select each show their rows.
        const struct {
            const char* create;
            int y0, y1;
        } kSelects[] = {{"interface create: header id 168, 4 objects", 100, 300},
                        {"interface create: header id 2, ", 100, 200},
                        {"interface create: header id 3, 3 objects", 100, 200}};
        for (const auto& sel : kSelects) {
            SCOPED_TRACE(sel.create);
            const Bmp b = Dumped(dump, FrameOf(lines, sel.create));
            ASSERT_TRUE(b.Whole());
            EXPECT_GT(b.Count(sel.y0, sel.y1, Lit), 100) << "no rows";
            EXPECT_GT(b.Count(sel.y0, sel.y1, Highlit), 20) << "no row highlighted";
        }
        // Confirm Quit: its warning inside the picture, and one row chosen,
        // the first of the two (No), above the other.
        const Bmp quit = Dumped(dump, FrameOf(lines, "interface create: header id 170, 4 objects"));
        ASSERT_TRUE(quit.Whole()) << log;
        EXPECT_GT(quit.Count(140, 200, Lit), 500) << "the warning";
        EXPECT_EQ(quit.Count(0, quit.H(), Lit, 0, 16), 0) << "text at the left edge";
        EXPECT_EQ(quit.Count(0, quit.H(), Lit, quit.W() - 16), 0) << "text at the right edge";
        std::vector<int> chosen;
        for (int y = 0; y < quit.H(); y++)
            if (quit.Count(y, y + 1, Highlit) > 0)
                chosen.push_back(y);
        ASSERT_FALSE(chosen.empty()) << "no row chosen";
        EXPECT_GT(quit.Count(chosen.back() + 1, quit.H(), Lit), 100) << "the chosen row is not the upper one";

        // The car select's strip of car pictures and the car's bars.
        const Bmp cars = Dumped(dump, FrameOf(lines, "interface create: header id 2, "));
        EXPECT_GT(cars.Count(int(Testland::kCarouselY) - 20, int(Testland::kCarouselY) + 20, Coloured), 5000);
        // The car's first and last bars, left and right of the menu car.
        EXPECT_GT(cars.Count(320, 350, Lit, 190, 240), 10) << "the car's first bar";
        EXPECT_GT(cars.Count(320, 350, Lit, 400, 450), 10) << "the car's last bar";
    }
}

TEST(MenuWalk, GraphicsMultiPlayerBattleAndQuit)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-menu-walk");
    ASSERT_TRUE(Testland::Write(dir + "/data"));
    std::string log;
    const int status = TestEnv::Run("cd " + dir + " && mkdir -p pref dump && SDL_AUDIO_DRIVER=dummy ZOLT_NO_DIALOG=1 "
                                    "ZOLT_PREF_DIR=pref ZOLT_DETERMINISTIC=1 ZOLT_NO_VIWAIT=1 ZOLT_DUMP=dump "
                                    "ZOLT_AUTOINPUT='" + Presses(kWalk) + "' timeout 150 " + TestEnv::BinDir() +
                                        "/game --renderer opengl --window 320x240 --data data 2>&1",
                                    &log);
    EXPECT_EQ(status, 0) << log;
    const std::vector<std::string> lines = LinesOf(log);
    ExpectInOrder(lines, kWalk, log);
    EXPECT_EQ(TestEnv::Run("test -s " + dir + "/pref/graphics.cfg"), 0) << "the graphics choices were stored";

    // Both players' panes show their strips of car pictures, the first 45
    // units above the one-player pane's place (on a window of half the
    // menu's units) and the second 185 below it; each strip is widened as
    // One Player's is, so it reaches both edges of the window, where five
    // slots end short of them.
    const Bmp panes = Dumped(dir + "/dump", FrameOf(lines, "interface create: header id 8, 3 objects"));
    ASSERT_TRUE(panes.Whole()) << log;
    for (const f32 shift : {-45.0f, 185.0f}) {
        SCOPED_TRACE(shift);
        const int y = int((Testland::kCarouselY + Testland::kMenuCarAt.y + shift) / 2);
        EXPECT_GT(panes.Count(y - 10, y + 10, Coloured), 1000) << "no strip";
        EXPECT_GT(panes.Count(y - 10, y + 10, Coloured, 0, 12), 50) << "the strip ends short of the left edge";
        EXPECT_GT(panes.Count(y - 10, y + 10, Coloured, panes.W() - 12), 50) << "the strip ends short of the right edge";
    }
}

// In a race on the driving world, Start opens the pause menu, whose second
// row, Save, saves the game to the card at once (under the pause menu's own
// name) and stays open; its next row quits to the title, and the title's
// Quit Game ends the run.
const Leg kPauseSaveWalk[] = {
    {"+30:start", "interface create: header id 9, 4 objects"},
    {"+40:down,+20:a", "CARDWrite"},
    {"+60:down,+20:a", "interface create: header id 100, "},
    {"+100:up,+20:a", "interface create: header id 170, 4 objects"},
    {"+40:down,+20:a", ""}, // Yes, Quit: No is chosen as the screen opens
};

TEST(MenuWalk, ThePauseMenusSaveSaves)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-pause-save");
    ASSERT_TRUE(Testland::Write(dir + "/data", Testland::Drive()));
    std::string log;
    const int status =
        TestEnv::Run("cd " + dir + " && mkdir -p pref && SDL_AUDIO_DRIVER=dummy ZOLT_NO_DIALOG=1 ZOLT_START=race "
                     "ZOLT_PREF_DIR=pref ZOLT_DETERMINISTIC=1 ZOLT_NO_VIWAIT=1 ZOLT_AUTOINPUT='" +
                         Presses(kPauseSaveWalk) + "' timeout 150 " + TestEnv::BinDir() +
                         "/game --renderer opengl --window 320x240 --data data 2>&1",
                     &log);
    EXPECT_EQ(status, 0) << log;
    ExpectInOrder(LinesOf(log), kPauseSaveWalk, log);
}

// Multi-Player's local Drag Race with two pads: both panes of the car select
// choose (pad 1, then pad 2), the item select starts the multi-player drag
// race, and each player has a car and a half of the screen: two two-view
// heads-up screens, and both cars in the car log. The autopilot drives
// player 1 round the lap, which ends the run.
const Leg kTwoPlayerWalk[] = {
    {"+40:down,+20:a", "interface create: header id 160, 4 objects"},
    {"+40:down,+20:a", "interface create: header id 160, 4 objects"},
    {"+40:a", "interface create: header id 162, "},
    {"+40:a", "interface create: header id 165, "},
    {"+40:a", "interface create: header id 8, 3 objects"}, // both players' panes
    {"+40:a,+40:a2", "interface create: header id 3, "},
    {"+40:a", "progression: script 5 level 0 of 1"},
    {"", "interface create: header id 41, 5 objects (player)"},
    {"", "interface create: header id 41, 5 objects (player)"},
    {"", "autopilot: PASSED: the level won ("},
};

TEST(MenuWalk, TwoPadsRaceTwoCarsInASplitScreen)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-menu-walk-two");
    ASSERT_TRUE(Testland::Write(dir + "/data", Testland::ComputerRace()));
    std::string log;
    const int status = TestEnv::Run("cd " + dir + " && mkdir -p pref && SDL_AUDIO_DRIVER=dummy ZOLT_NO_DIALOG=1 "
                                    "ZOLT_PREF_DIR=pref ZOLT_DETERMINISTIC=1 ZOLT_NO_VIWAIT=1 ZOLT_CARLOG=1 "
                                    "ZOLT_AUTOPILOT=1 ZOLT_AUTOPILOT_TIMEOUT=150 ZOLT_DUMP=dump "
                                    "ZOLT_AUTOINPUT='" + Presses(kTwoPlayerWalk) + "' timeout 150 " +
                                        TestEnv::BinDir() + "/game --renderer opengl --window 320x240 --data data 2>&1",
                                    &log);
    EXPECT_EQ(status, 0) << log;
    const std::vector<std::string> lines = LinesOf(log);
    ExpectInOrder(lines, kTwoPlayerWalk, log);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "interface create: header id 40, 6 objects (player)"), 0)
        << "no full-screen heads-up screen\n" << log;
    // Each half shows its player's display: a minimap and a radar with its
    // blips in its own half (the third frame dumped after the second display
    // opened).
    const auto second = std::find_if(
        std::find_if(lines.begin(), lines.end(),
                     [](const std::string& l) { return l.find("header id 41, 5 objects (player)") != std::string::npos; }) +
            1,
        lines.end(), [](const std::string& l) { return l.find("header id 41, 5 objects (player)") != std::string::npos; });
    int frame = -1, seen = 0;
    for (auto l = second; l != lines.end() && seen < 3; ++l)
        if (l->rfind("frame ", 0) == 0 && ++seen == 3)
            frame = atoi(l->c_str() + 6);
    const Bmp halves = Dumped(dir + "/dump", frame);
    ASSERT_TRUE(halves.Whole()) << frame << "\n" << log;
    const auto map = [](const std::array<int, 3>& c) { return c[0] > 200 && c[1] > 170 && c[2] > 60 && c[2] < 200; };
    const auto blip = [](const std::array<int, 3>& c) { return c[0] > 230 && c[1] > 230 && c[2] < 40; };
    // The map's corner at (24, 140) of a half, 60 units a side, on a window of half the units.
    for (const int top : {10, 230}) {
        SCOPED_TRACE(top);
        EXPECT_GT(halves.Count((top + 150) / 2, (top + 190) / 2, map, 14, 40), 100) << "no minimap in the half";
        // The player's own blip at the radar's centre, 8 units square.
        const int rx = int(Testland::kHudRadar[0]) / 2, ry = (top + int(Testland::kHudRadar[1])) / 2;
        EXPECT_GT(halves.Count(ry - 5, ry + 5, blip, rx - 5, rx + 5), 8) << "no radar blip in the half";
    }

    // Both people's cars log from their start tiles' places on: x -5 and x -15.
    const auto race = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.rfind("progression: script 5", 0) == 0; });
    for (const char* at : {"pos -5 ", "pos -15 "}) {
        EXPECT_TRUE(std::any_of(race, lines.end(), [&](const std::string& l) {
            return l.rfind("carlog: ", 0) == 0 && l.find(at) != std::string::npos;
        })) << at << "\n" << log;
    }
}

// Multi-Player opens the online chooser (a copy of the Multi-Player screen,
// so the same header id, with fewer objects than the online menu's three
// rows); its Online row opens the online menu, whose first row, Tunnel Host,
// fails to host here, says so in the log and opens the information screen;
// back on the title,
// One Player's Joyride leads to the car select, whose strip widens on the
// wide window; then Quit Game.
const Leg kOnlineWalk[] = {
    {"+40:down,+20:a", "interface create: header id 160, 4 objects"},
    {"+40:a", "interface create: header id 160, 7 objects"},
    {"+40:a", "menu: Tunnel Host: online play did not start hosting"},
    {"", "interface create: header id 160, 6 objects"}, // the title, three lines, Back
    {"+60:b,+40:b,+40:b", "interface create: header id 100, "},
    {"+40:up,+20:a", "interface create: header id 160, 4 objects"},
    {"+40:up,+20:a", "interface create: header id 164, "},
    {"+40:a", "interface create: header id 167, "},
    {"+40:a", "carousel: header 2: 60 -> 114 objects"},
    {"", "interface create: header id 2, 114 objects"},
    {"+90:b,+40:b,+40:b,+40:b", "interface create: header id 100, "},
    {"+60:up,+20:a", "interface create: header id 170, 4 objects"},
    {"+40:down,+20:a", ""}, // Yes, Quit: No is chosen as the screen opens
};

TEST(MenuWalk, OnlineTunnelHostRefusedThenTheWideCarStrip)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-menu-walk-online");
    ASSERT_TRUE(Testland::Write(dir + "/data"));
    std::string log;
    const int status =
        TestEnv::Run("cd " + dir + " && mkdir -p pref dump && SDL_AUDIO_DRIVER=dummy ZOLT_NO_DIALOG=1 "
                     "ZOLT_PREF_DIR=pref ZOLT_DETERMINISTIC=1 ZOLT_NO_VIWAIT=1 ZOLT_MENUDUMP=2 ZOLT_DUMP=dump "
                     "ZOLT_AUTOINPUT='" + Presses(kOnlineWalk) + "' timeout 150 " + TestEnv::BinDir() +
                         "/game --renderer opengl --window 1280x720 --data data 2>&1",
                     &log);
    EXPECT_EQ(status, 0) << log;
    const std::vector<std::string> lines = LinesOf(log);
    ExpectInOrder(lines, kOnlineWalk, log);

    // The kept dump of testland's menus (One Player's walk into its car
    // select) is all in this log, in its order: the title dumps every screen
    // it reaches, the car select its widened lists.
    std::vector<std::string> dumped;
    for (const std::string& l : lines)
        if (l.rfind("menudump:", 0) == 0)
            dumped.push_back(l);
    std::ifstream kept(TestEnv::SourceDir() + "/tests/runtime/testland_menus.dump");
    ASSERT_TRUE(kept.good());
    auto at = dumped.begin();
    size_t keptLines = 0;
    for (std::string line; std::getline(kept, line);) {
        if (line.rfind("menudump:", 0) != 0)
            continue;
        keptLines++;
        at = std::find(at, dumped.end(), line);
        ASSERT_NE(at, dumped.end()) << "kept dump line missing: " << line;
    }
    EXPECT_GT(keptLines, 100u);
    // Screens lie in the pack by their distance from its first, the system's
    // own by their place in its storage: no distance is negative.
    size_t own = 0;
    for (const std::string& l : dumped) {
        if (l.rfind("menudump: S", 0) != 0)
            continue;
        const std::string at = l.substr(l.find(' ', 11) + 1);
        EXPECT_NE(at[0], '-') << l;
        own += at.rfind("own+", 0) == 0;
    }
    EXPECT_GT(own, 5u) << "the online and multi-player screens";

    // The information screen shows why hosting failed, a line each.
    auto shown = [&](const char* text) {
        return std::any_of(dumped.begin(), dumped.end(), [&](const std::string& l) {
            return l.find(std::string("\"") + text + "\" x 320 active") != std::string::npos;
        });
    };
    for (const char* text : {"Install", "cloudflared", "to host"})
        EXPECT_TRUE(shown(text)) << text;

    // Frames were dumped on the way (the strip is checked by pixels in the
    // carousel window test).
    EXPECT_EQ(TestEnv::Run("test -s " + dir + "/dump/frame00600.bmp"), 0);
}

} // namespace
