// The real game driving testland's lap unattended: player 1's car goes round
// the checkpoints the target arrow points at and the run ends on its verdict
// and exit status, alike from run to run and from the PC folder to the
// GameCube one; a route round the lap's corners passes, and one behind the
// wall ends on a watchdog. make-testland's own world passes too, and a run
// that never races (its world refused, or held at the title) still ends on a
// verdict.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "test_env.h"

namespace {

struct Lap {
    int status = -1;
    std::vector<std::string> lines; // the autopilot's and the quadrant log's
    std::string log;
    bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    bool HasPrefix(const std::string& prefix) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
};

// A testland folder of the driving model in `layout` (make-testland's own
// world with `model` empty), written once per program.
std::string Folder(const std::string& layout, const std::string& model = "drive")
{
    static std::string root;
    if (root.empty())
        root = TestEnv::MakeTempDir("zolt-lap");
    const std::string dir = root + "/" + layout + (model.empty() ? "-own" : "");
    if (TestEnv::Run("test -d " + dir) != 0) {
        std::string out;
        const std::string options = (model.empty() ? "" : "--model " + model + " ") + "--layout " + layout + " ";
        EXPECT_EQ(TestEnv::Run(TestEnv::BinDir() + "/make-testland " + options + dir, &out), 0) << out;
    }
    return dir;
}

// The game started straight into the race with the autopilot at the wheel;
// frames step at a fixed rate as fast as they draw. `env` comes after the
// defaults, so it may change them.
Lap Drive(const std::string& folder, const std::string& env = "")
{
    Lap lap;
    lap.status = TestEnv::Run("SDL_AUDIO_DRIVER=dummy ZOLT_NO_DIALOG=1 ZOLT_NO_MOVIE=1 ZOLT_NO_VIWAIT=1 ZOLT_NO_VSYNC=1 "
                              "ZOLT_DETERMINISTIC=1 ZOLT_AUTOPILOT=1 ZOLT_AUTOPILOT_TIMEOUT=180 ZOLT_QUADLOG=1 "
                              "ZOLT_START=race " +
                                  env + " timeout 120 " + TestEnv::BinDir() +
                                  "/game --renderer opengl --window 320x240 --data " + folder + " 2>&1",
                              &lap.log);
    std::istringstream in(lap.log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("autopilot: ", 0) == 0 || line.rfind("quadrant: ", 0) == 0)
            lap.lines.push_back(line);
    return lap;
}

TEST(AutopilotLap, DrivesTheLapAlikeTwiceAndInBothLayouts)
{
    const Lap pc = Drive(Folder("pc"));
    EXPECT_EQ(pc.status, 0) << pc.log;
    EXPECT_TRUE(pc.Has("autopilot: progression 4 level 0: the objectives, 8 nav points")) << pc.log;
    for (const char* n : {"1", "2", "3"})
        EXPECT_TRUE(pc.HasPrefix(std::string("autopilot: objective ") + n + " reached at ")) << n << "\n" << pc.log;
    EXPECT_TRUE(pc.HasPrefix("autopilot: all 4 objectives done at ")) << pc.log;
    ASSERT_FALSE(pc.lines.empty()) << pc.log;
    EXPECT_EQ(pc.lines.back().rfind("autopilot: PASSED: the level won (", 0), 0u) << pc.log;
    EXPECT_NE(pc.lines.back().find(" s, 4 objectives, at "), std::string::npos) << "the count the line before gave";
    // The lap starts in the quadrant west of x = 25 and its start line lies in the other.
    EXPECT_TRUE(pc.Has("quadrant: frame 1 camera in 0")) << pc.log;
    const auto east = [](const std::string& l) {
        const std::string in1 = " camera in 1";
        return l.rfind("quadrant: ", 0) == 0 && l.size() > in1.size() && l.compare(l.size() - in1.size(), in1.size(), in1) == 0;
    };
    EXPECT_TRUE(std::any_of(pc.lines.begin(), pc.lines.end(), east)) << pc.log;

    const Lap again = Drive(Folder("pc"));
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.lines, pc.lines);
    const Lap gc = Drive(Folder("gamecube"));
    EXPECT_EQ(gc.status, 0) << gc.log;
    EXPECT_EQ(gc.lines, pc.lines);
}

TEST(AutopilotLap, RoutesEndOnTheirVerdict)
{
    struct Case {
        const char* name;
        const char* route;
        int status;
        const char* verdict;
    };
    const Case cases[] = {
        // The lap's corners in the loop's order from the one nearest the start:
        // driving them wins the level on the way.
        {"the lap's corners", "-60,0;0,-60;60,0;0,60", 0, "autopilot: PASSED: the level won ("},
        // West of the wall at x = -150: the car drives into it, is pushed back
        // off it, goes round its end and off the floor's edge.
        {"behind the wall", "-300,0", 1, "autopilot: FAILED: fell below the lowest nav point / goal ("},
    };
    for (const Case& c : cases) {
        const Lap lap = Drive(Folder("pc"), std::string("ZOLT_AUTOPILOT_ROUTE='") + c.route + "'");
        EXPECT_EQ(lap.status, c.status) << c.name << "\n" << lap.log;
        EXPECT_TRUE(lap.Has("autopilot: progression 4 level 0: ZOLT_AUTOPILOT_ROUTE's points, 8 nav points"))
            << c.name << "\n" << lap.log;
        ASSERT_FALSE(lap.lines.empty()) << c.name << "\n" << lap.log;
        EXPECT_EQ(lap.lines.back().rfind(c.verdict, 0), 0u) << c.name << "\n" << lap.log;
        if (c.status == 0) {
            EXPECT_TRUE(lap.HasPrefix("autopilot: reached point ")) << c.name << "\n" << lap.log;
        }
    }
}

// make-testland's own world is one the autopilot can race: the lap with a
// computer driving car 1 beside it, won at the start line.
TEST(AutopilotLap, MakeTestlandsOwnWorldPasses)
{
    const Lap lap = Drive(Folder("pc", ""));
    EXPECT_EQ(lap.status, 0) << lap.log;
    EXPECT_TRUE(lap.HasPrefix("autopilot: all 4 objectives done at ")) << lap.log;
    ASSERT_FALSE(lap.lines.empty()) << lap.log;
    EXPECT_EQ(lap.lines.back().rfind("autopilot: PASSED: the level won (", 0), 0u) << lap.log;
}

// Runs that never race end on a failing verdict instead of waiting at the
// title: a world pack cut in half is refused and the game goes back to the
// title; without the race queued the game waits at the title until the
// timeout, which counts from the run's start.
TEST(AutopilotLap, ARunThatNeverRacesFailsWithAVerdict)
{
    const std::string cut = TestEnv::MakeTempDir("zolt-lap-cut") + "/data";
    ASSERT_EQ(TestEnv::Run("cp -r " + Folder("pc", "") + " " + cut), 0);
    const std::string pack = cut + "/testland.qpc";
    ASSERT_EQ(TestEnv::Run("truncate -s $(( $(stat -c %s " + pack + ") / 2 )) " + pack), 0);
    struct Case {
        const char* name;
        std::string folder, env, verdict;
    };
    const Case cases[] = {
        {"world refused", cut, "ZOLT_AUTOPILOT_TIMEOUT=20", "autopilot: FAILED: back at the title without racing ("},
        {"held at the title", Folder("pc", ""), "ZOLT_START= ZOLT_AUTOPILOT_TIMEOUT=3",
         "autopilot: FAILED: timed out (3.0 s, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Lap lap = Drive(c.folder, c.env);
        EXPECT_EQ(lap.status, 1) << lap.log;
        ASSERT_EQ(lap.lines.size(), 1u) << lap.log;
        EXPECT_EQ(lap.lines[0].rfind(c.verdict, 0), 0u) << lap.log;
    }
}

} // namespace
