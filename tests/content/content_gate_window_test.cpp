// The real game with testland's mod installed: the start scans the mods,
// numbers the mod's car, item and track in ids.lock, and a race in the mod's
// car (number 33) plays on its alias's pack and is won; a second start finds
// ids.lock complete and leaves it as it was. The mod's track races as the
// copy of its alias's level that the joyride's progression gains, also when
// its world select is opened at it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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

// make-testland's drive model in T under `root` with its mod installed in the
// preference folder P; false when either step failed.
bool Installed(const std::string& root)
{
    std::string out;
    if (TestEnv::Run(TestEnv::BinDir() + "/make-testland --model drive " + root + "/T 2>&1", &out) != 0) {
        ADD_FAILURE() << out;
        return false;
    }
    const GameRun install = Game("ZOLT_PREF_DIR=" + root + "/P", "--install-mod " + root + "/T/testland.qmod");
    EXPECT_EQ(install.status, 0) << install.log;
    return install.status == 0;
}

TEST(ContentGate, TheModsCarRacesOnItsAliasPack)
{
    const std::string root = TestEnv::MakeTempDir("zolt-content-gate");
    const std::string data = root + "/T", pref = root + "/P";
    ASSERT_TRUE(Installed(root));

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

// The joyride's world select covers track 0, the mod track's alias: its
// progression gains a copy of that level, which the race starts at.
TEST(ContentGate, TheModsTrackRacesAsItsCopiedLevel)
{
    const std::string root = TestEnv::MakeTempDir("zolt-content-gate");
    ASSERT_TRUE(Installed(root));
    const GameRun run = Game("ZOLT_PREF_DIR=" + root +
                                 "/P ZOLT_START=race:world=uid://testland-track,car=33 ZOLT_AUTOPILOT=1 "
                                 "ZOLT_AUTOPILOT_TIMEOUT=180 ZOLT_DETERMINISTIC=1",
                             "--renderer opengl --window 320x240 --data " + root + "/T");
    EXPECT_EQ(run.status, 0) << run.log;
    for (const char* line : {"content: progression 4: level 1 is track 57 (testland)",
                             "content: progression 4: tracks 0..0, 1 levels and 1 registered",
                             "start: race, joyride (progression 4) world 1, car 33 item 0",
                             "progression: script 4 level 1 of 2, registered track 57"})
        EXPECT_TRUE(run.Has(line)) << line << "\n" << run.log;
    EXPECT_TRUE(run.HasPrefix("autopilot: PASSED: the level won (")) << run.log;
}

// The lit pixels of rows [y0, y1) of a dumped frame (ZOLT_DUMP's BMP) left of column x1.
int LitLeftOf(const std::vector<uint8_t>& bmp, int y0, int y1, int x1)
{
    if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M')
        return -1;
    auto le32 = [&](size_t o) { return uint32_t(bmp[o] | bmp[o + 1] << 8 | bmp[o + 2] << 16 | uint32_t(bmp[o + 3]) << 24); };
    const int32_t h = int32_t(le32(22));
    const uint32_t bpp = bmp[28] / 8u, stride = (le32(18) * bpp + 3) & ~3u;
    int n = 0;
    for (int y = y0; y < y1; y++) {
        const int row = h < 0 ? y : h - 1 - y;
        for (int x = 0; x < x1; x++) {
            const size_t o = le32(10) + size_t(row) * stride + size_t(x) * bpp;
            n += o + 2 < bmp.size() && bmp[o + 1] > 60 && bmp[o + 2] > 100; // the chosen row's yellow
        }
    }
    return n;
}

// Opened at the mod's track, the world select offers it as its second level
// under its own name, wider than its alias's (locked in a new game: the test
// unlock lands as the screen is made, and is never saved); pressed through
// the car and item selects, the race plays that level.
TEST(ContentGate, TheWorldSelectOpensAtTheModsTrack)
{
    const std::string root = TestEnv::MakeTempDir("zolt-content-gate");
    ASSERT_TRUE(Installed(root));
    const GameRun run = Game("ZOLT_PREF_DIR=" + root +
                                 "/P ZOLT_START=worldselect:world=uid://testland-track ZOLT_TEST_UNLOCK_TRACKS=57 "
                                 "ZOLT_AUTOINPUT=+130:a,+60:a,+60:a ZOLT_DUMP=" + root + "/D "
                                 "ZOLT_AUTOPILOT=1 ZOLT_AUTOPILOT_TIMEOUT=180 ZOLT_DETERMINISTIC=1",
                             "--renderer opengl --window 320x240 --data " + root + "/T");
    // "TESTLAND CHANGED" reaches further left than "TESTLAND" would, whose
    // first letter begins at x 129 of 320.
    EXPECT_GT(LitLeftOf(TestEnv::ReadFile(root + "/D/frame00120.bmp"), 80, 100, 120), 10);
    EXPECT_FALSE(run.HasPrefix("autosave: ")) << run.log;
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_TRUE(run.Has("start: worldselect, joyride (progression 4) at world 1")) << run.log;
    EXPECT_NE(run.log.find("progression 4's world select: levels 0..1, tracks 0..0 and 57"), std::string::npos)
        << run.log;
    EXPECT_TRUE(run.Has("content: test: unlocking track 57")) << run.log;
    EXPECT_TRUE(run.HasPrefix("progression: script 4 level 1 of 2, registered track 57")) << run.log;
    EXPECT_TRUE(run.HasPrefix("autopilot: PASSED: the level won (")) << run.log;
}

// The strength of a pitch in a dump of the mixer (48 kHz stereo floats, the
// left channel): the loudest tenth of a second of it (Goertzel power).
double Pitch(const std::vector<float>& left, double hz)
{
    const size_t win = 4800;
    const double c = 2 * std::cos(2 * M_PI * hz / 48000.0);
    double loudest = 0;
    for (size_t at = 0; at + win <= left.size(); at += win) {
        double s1 = 0, s2 = 0;
        for (size_t i = at; i < at + win; i++) {
            const double s0 = left[i] + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        loudest = std::max(loudest, (s1 * s1 + s2 * s2 - c * s1 * s2) / double(win * win));
    }
    return loudest;
}

// The mod's changes in a race in its car: the car's record patched, the
// speaker's 440 Hz tone replaced by the mod's 1,320 Hz one and the world's
// song by the mod's 770 Hz track, heard in the mixer's dump.
TEST(ModGate, PatchesSoundsAndMusicInARace)
{
    const std::string root = TestEnv::MakeTempDir("zolt-mod-gate");
    const std::string data = root + "/T", pref = root + "/P";
    ASSERT_TRUE(Installed(root));
    const GameRun run = Game("ZOLT_PREF_DIR=" + pref + " ZOLT_MODS_LOG=1 ZOLT_AUDIODUMP=" + pref +
                                 "/mix.f32 ZOLT_START=race:car=33 ZOLT_AUTOPILOT=1 ZOLT_AUTOPILOT_TIMEOUT=180 "
                                 "ZOLT_DETERMINISTIC=1",
                             "--renderer opengl --window 320x240 --data " + data);
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_TRUE(run.Has("mods: Testland: 1 values of uid://testland-racer")) << run.log;
    EXPECT_TRUE(run.Has("mods: uid://testland-racer CarAInfo.maxRpm = 6500 (was 6000)")) << run.log;
    EXPECT_TRUE(run.Has("mods: Testland: base://testland/world_0/sound/1: sounds/tone1320.wav, 3333 samples at "
                        "44000 Hz, loop 0"))
        << run.log;
    EXPECT_TRUE(run.HasPrefix("autopilot: PASSED: the level won (")) << run.log;

    const std::string dump = Slurp(pref + "/mix.f32");
    std::vector<float> left(dump.size() / 8);
    for (size_t i = 0; i < left.size(); i++)
        memcpy(&left[i], dump.data() + 8 * i, 4);
    ASSERT_GT(left.size(), 48000u) << "a second of sound at least";
    // Without the mod the 440 Hz tone measures about 1.5e-3 and the other two
    // under 1e-5.
    EXPECT_GT(Pitch(left, 1320), 1e-4);
    EXPECT_GT(Pitch(left, 770), 1e-4);
    EXPECT_LT(Pitch(left, 440), 1e-4);
}

// The hue (degrees) most of the pixels in a block of the lower right of a
// dumped 24-bit frame have, to 10 degrees: there the chase view shows only
// the ground, whichever of its two checks; -1 when the file is no such frame.
int GroundHue(const std::vector<uint8_t>& bmp)
{
    const auto le = [&](size_t o, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; i--)
            v = v << 8 | bmp[o + i];
        return v;
    };
    if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M' || le(28, 2) != 24)
        return -1;
    const uint32_t off = le(10, 4), w = le(18, 4), h = le(22, 4), stride = (w * 3 + 3) & ~3u;
    if (w != 320 || h != 240 || off + size_t(stride) * h > bmp.size())
        return -1;
    int votes[36] = {};
    for (uint32_t y = 180; y < 230; y++) // rows from the top; the file keeps them bottom up
        for (uint32_t x = 240; x < 310; x++) {
            const uint8_t* p = &bmp[off + size_t(h - 1 - y) * stride + x * 3];
            const double b = p[0], g = p[1], r = p[2], hi = std::max({r, g, b}), lo = std::min({r, g, b});
            if (hi - lo < 32)
                continue; // grey: no hue to speak of
            double hue = r == hi ? (g - b) / (hi - lo) : g == hi ? 2 + (b - r) / (hi - lo) : 4 + (r - g) / (hi - lo);
            hue = std::fmod(hue * 60 + 360, 360);
            votes[int(std::lround(hue / 10)) % 36]++;
        }
    const int* most = std::max_element(votes, votes + 36);
    return *most ? int(most - votes) * 10 : -1;
}

// The mod turns the hue of the world's texture the ground wears by 120
// degrees: the ground of a frame of the race shows it, against a race with
// every mod off.
TEST(ModGate, TurnsTheGroundsHueInARace)
{
    const std::string root = TestEnv::MakeTempDir("zolt-mod-gate");
    const std::string data = root + "/T", pref = root + "/P";
    ASSERT_TRUE(Installed(root));
    int hue[2];
    for (int on : {0, 1}) {
        const std::string dump = root + "/dump" + std::to_string(on);
        ASSERT_EQ(TestEnv::Run("mkdir " + dump), 0); // the dump does not make its folder
        const GameRun run = Game("ZOLT_PREF_DIR=" + pref + " ZOLT_MODS=" + std::to_string(on) + " ZOLT_DUMP=" + dump +
                                     " ZOLT_START=race:car=33 ZOLT_AUTOPILOT=1 ZOLT_AUTOPILOT_OBJECTIVES=1 "
                                     "ZOLT_AUTOPILOT_TIMEOUT=180 ZOLT_DETERMINISTIC=1",
                                 "--renderer opengl --window 320x240 --data " + data);
        EXPECT_EQ(run.status, 0) << run.log;
        EXPECT_TRUE(run.HasPrefix("autopilot: PASSED")) << run.log;
        hue[on] = GroundHue(TestEnv::ReadFile(dump + "/frame00120.bmp"));
        ASSERT_GE(hue[on], 0) << "mods " << on << "\n" << run.log;
    }
    // The checker's oranges sit at 20 degrees.
    EXPECT_NEAR(hue[0], 20, 10);
    EXPECT_NEAR((hue[1] - hue[0] + 360) % 360, 120, 10);
}

} // namespace
