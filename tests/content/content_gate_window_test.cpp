// The real game with testland's mod installed: the start scans the mods,
// numbers the mod's car, item and track in ids.lock, and a race in the mod's
// car (number 33) plays on its alias's pack and is won; a second start finds
// ids.lock complete and leaves it as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "test_env.h"

namespace {

struct GameRun {
    int status = -1;
    std::string log;
    std::vector<std::string> lines;
    bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    bool HasPrefix(const std::string& prefix) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
};

GameRun Game(const std::string& env, const std::string& args)
{
    GameRun r;
    r.status = TestEnv::Run("SDL_AUDIO_DRIVER=dummy ZOLT_NO_DIALOG=1 ZOLT_NO_MOVIE=1 ZOLT_NO_VIWAIT=1 ZOLT_NO_VSYNC=1 " +
                                env + " timeout 120 " + TestEnv::BinDir() + "/game " + args + " 2>&1",
                            &r.log);
    std::istringstream in(r.log);
    for (std::string line; std::getline(in, line);)
        r.lines.push_back(line);
    return r;
}

std::string Slurp(const std::string& path)
{
    const std::vector<uint8_t> b = TestEnv::ReadFile(path);
    return std::string(b.begin(), b.end());
}

TEST(ContentGate, TheModsCarRacesOnItsAliasPack)
{
    const std::string root = TestEnv::MakeTempDir("zolt-content-gate");
    const std::string data = root + "/T", pref = root + "/P";
    std::string out;
    ASSERT_EQ(TestEnv::Run(TestEnv::BinDir() + "/make-testland --model drive " + data + " 2>&1", &out), 0) << out;
    const GameRun install = Game("ZOLT_PREF_DIR=" + pref, "--install-mod " + data + "/testland.qmod");
    ASSERT_EQ(install.status, 0) << install.log;

    const std::string race = "ZOLT_PREF_DIR=" + pref +
                             " ZOLT_START=race:car=33 ZOLT_AUTOPILOT=1 ZOLT_AUTOPILOT_TIMEOUT=180 ZOLT_DETERMINISTIC=1";
    const std::string args = "--renderer opengl --window 320x240 --data " + data;
    const GameRun first = Game(race, args);
    EXPECT_EQ(first.status, 0) << first.log;
    const std::string lock = pref + "/ids.lock";
    for (const std::string& line : {
             std::string("mods: 1 in the mods folder, some on"),
             "mods: " + lock + " brought up to date with the mods' entries",
             "content: " + lock + ": cars uid://testland-racer is number 33",
             "content: " + lock + ": tracks uid://testland-track is number 57",
             "content: " + lock + ": items uid://testland-item is number 12",
             "content: 3 entries from " + lock,
             std::string("content: 34 cars (2 in testcars), 58 tracks, 13 items"),
             std::string("start: race, joyride (progression 4) world 0, car 33 item 0"),
             // Car 33's load finds its pack: testcars' pack 1, relabelled.
             std::string("data pack testcars: type 0 id 33"),
         })
        EXPECT_TRUE(first.Has(line)) << line << "\n" << first.log;
    EXPECT_FALSE(first.HasPrefix("Could not load the data pack")) << first.log;
    ASSERT_FALSE(first.lines.empty());
    EXPECT_TRUE(first.HasPrefix("autopilot: PASSED: the level won (")) << first.log;
    const std::string written = Slurp(lock);
    EXPECT_NE(written.find("\"uid://testland-racer\": {\n      \"number\": 33,"), std::string::npos) << written;

    // The second start: the same numbers from the file, which stays as it was.
    const GameRun second = Game(race, args);
    EXPECT_EQ(second.status, 0) << second.log;
    EXPECT_TRUE(second.Has("content: 3 entries from " + lock)) << second.log;
    EXPECT_TRUE(second.Has("content: 34 cars (2 in testcars), 58 tracks, 13 items")) << second.log;
    EXPECT_FALSE(second.HasPrefix("mods: " + lock)) << second.log;
    EXPECT_FALSE(second.HasPrefix("content: " + lock + ":")) << second.log;
    EXPECT_TRUE(second.HasPrefix("autopilot: PASSED: the level won (")) << second.log;
    EXPECT_EQ(Slurp(lock), written);
}

} // namespace
