// The real `game` walked through testland's patched menus by scripted pad
// presses: Options' Graphics screen opened and left (it applies and stores
// the choices), Multi-Player's Battle down to the two-pane car select, then
// Quit Game and its confirmation, which end the program with status 0.
#include <gtest/gtest.h>

#include <algorithm>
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

std::string Presses()
{
    std::string all;
    for (const Leg& l : kWalk)
        all += std::string(all.empty() ? "" : ",") + l.presses;
    return all;
}

} // namespace

TEST(MenuWalk, GraphicsMultiPlayerBattleAndQuit)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-menu-walk");
    ASSERT_TRUE(Testland::Write(dir + "/data"));
    std::string log;
    const int status = TestEnv::Run("cd " + dir + " && mkdir -p pref && SDL_AUDIO_DRIVER=dummy ZOLT_NO_DIALOG=1 "
                                    "ZOLT_PREF_DIR=pref ZOLT_DETERMINISTIC=1 ZOLT_NO_VIWAIT=1 "
                                    "ZOLT_AUTOINPUT='" + Presses() + "' timeout 150 " + TestEnv::BinDir() +
                                        "/game --renderer opengl --window 320x240 --data data 2>&1",
                                    &log);
    EXPECT_EQ(status, 0) << log;
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    auto at = lines.begin();
    for (const Leg& l : kWalk) {
        if (!*l.then)
            continue;
        at = std::find_if(at, lines.end(), [&](const std::string& s) { return s.find(l.then) != std::string::npos; });
        ASSERT_NE(at, lines.end()) << "after " << l.presses << " no " << l.then << "\n" << log;
        ++at; // the next leg's screen comes after this one's
    }
    EXPECT_EQ(TestEnv::Run("test -s " + dir + "/pref/graphics.cfg"), 0) << "the graphics choices were stored";
}
