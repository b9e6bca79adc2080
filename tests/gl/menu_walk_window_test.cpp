// The real `game` walked through testland's patched menus by scripted pad
// presses: Options' Graphics screen opened and left (it applies and stores
// the choices), Multi-Player's Battle down to the two-pane car select, then
// Quit Game and its confirmation, which end the program with status 0; and,
// on a 16:9 window with the menu dump on, Multi-Player's online menu, where
// hosting through a tunnel is refused, and One Player's widened car strip.
#include <gtest/gtest.h>

#include <algorithm>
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
    {"+60:b,+40:b,+40:b,+40:b,+40:b", "interface create: header id 100, "},
    {"+40:down,+20:down,+20:down,+20:a", "interface create: header id 161, 28 objects"},
    {"+40:up,+20:a", "interface create: header id 161, 35 objects"},
    {"+40:down,+20:down,+20:down,+20:right,+20:b", "graphics: "},
    {"+40:b", "interface create: header id 100, "},
    {"+60:up,+20:a", "interface create: header id 170, 4 objects"},
    {"+40:a", ""}, // Yes, Quit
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

TEST(MenuWalk, GraphicsMultiPlayerBattleAndQuit)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-menu-walk");
    ASSERT_TRUE(Testland::Write(dir + "/data"));
    std::string log;
    const int status = TestEnv::Run("cd " + dir + " && mkdir -p pref && SDL_AUDIO_DRIVER=dummy ZOLT_NO_DIALOG=1 "
                                    "ZOLT_PREF_DIR=pref ZOLT_DETERMINISTIC=1 ZOLT_NO_VIWAIT=1 "
                                    "ZOLT_AUTOINPUT='" + Presses(kWalk) + "' timeout 150 " + TestEnv::BinDir() +
                                        "/game --renderer opengl --window 320x240 --data data 2>&1",
                                    &log);
    EXPECT_EQ(status, 0) << log;
    ExpectInOrder(LinesOf(log), kWalk, log);
    EXPECT_EQ(TestEnv::Run("test -s " + dir + "/pref/graphics.cfg"), 0) << "the graphics choices were stored";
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
    {"", "interface create: header id 41, 3 objects (player)"},
    {"", "interface create: header id 41, 3 objects (player)"},
    {"", "autopilot: PASSED: the level won ("},
};

TEST(MenuWalk, TwoPadsRaceTwoCarsInASplitScreen)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-menu-walk-two");
    ASSERT_TRUE(Testland::Write(dir + "/data", Testland::ComputerRace()));
    std::string log;
    const int status = TestEnv::Run("cd " + dir + " && mkdir -p pref && SDL_AUDIO_DRIVER=dummy ZOLT_NO_DIALOG=1 "
                                    "ZOLT_PREF_DIR=pref ZOLT_DETERMINISTIC=1 ZOLT_NO_VIWAIT=1 ZOLT_CARLOG=1 "
                                    "ZOLT_AUTOPILOT=1 ZOLT_AUTOPILOT_TIMEOUT=150 "
                                    "ZOLT_AUTOINPUT='" + Presses(kTwoPlayerWalk) + "' timeout 150 " +
                                        TestEnv::BinDir() + "/game --renderer opengl --window 320x240 --data data 2>&1",
                                    &log);
    EXPECT_EQ(status, 0) << log;
    const std::vector<std::string> lines = LinesOf(log);
    ExpectInOrder(lines, kTwoPlayerWalk, log);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "interface create: header id 40, 6 objects (player)"), 0)
        << "no full-screen heads-up screen\n" << log;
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
    {"+40:a", "carousel: header 2: 55 -> 109 objects"},
    {"", "interface create: header id 2, 109 objects"},
    {"+90:b,+40:b,+40:b,+40:b", "interface create: header id 100, "},
    {"+60:up,+20:a", "interface create: header id 170, 4 objects"},
    {"+40:a", ""}, // Yes, Quit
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
    std::ifstream kept(std::string(ZOLT_SOURCE_DIR) + "/tests/runtime/testland_menus.dump");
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
