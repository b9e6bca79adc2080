// The conversion run as the launcher starts it: `game --convert-qdl` over
// testland's PC and PS2 copies, its lines and converted.txt, archives found to
// six folders down, and a run stopped by an entry the game doesn't load.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "launcher.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

// A final newline adds no empty entry, since getline then finds nothing more to read. So back() is
// the last line the run printed, and empty text gives an empty vector.
std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Runs the conversion from inside `dir`, so the relative preference folder P lands there too.
// Standard error is thrown away: `out` then holds only the lines meant for the launcher, and the
// tests can rely on which one comes first or last.
int Convert(const std::string& dir, const std::string& data, const std::string& part, std::string* out)
{
    out->clear();
    return TestEnv::Run("cd " + dir + " && SDL_AUDIO_DRIVER=dummy ZOLT_PREF_DIR=P timeout 120 " + TestEnv::BinDir() +
                            "/game --convert-qdl " + part + " --data " + data + " 2>/dev/null",
                        out);
}

TEST(ConvertRun, ConvertsTheCopiesAndWritesConvertedTxtLast)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-convert-run");
    std::string out;
    for (const char* layout : {"pc", "ps2"})
        ASSERT_EQ(TestEnv::Run("cd " + dir + " && " + TestEnv::BinDir() + "/make-testland --model drive --layout " +
                                   layout + " " + layout,
                               &out),
                  0)
            << out;
    // A copy of one archive six folders down is found; seven down is not.
    fs::create_directories(dir + "/pc/a/b/c/d/e/f/g");
    // The folders a to f make six levels, and g is the seventh. Both copies hold the same valid
    // pack, so only depth can decide which one is converted.
    fs::copy_file(dir + "/pc/testitems.qpc", dir + "/pc/a/b/c/d/e/f/Deep6.qpc");
    fs::copy_file(dir + "/pc/testitems.qpc", dir + "/pc/a/b/c/d/e/f/g/deep7.qpc");
    // A hidden file with a pack's extension but no pack inside. The run below must still end with
    // 0 and print no @error line.
    TestEnv::WriteFile(dir + "/pc/.hidden.qpc", "not a pack", 10);

    for (const char* copy : {"pc", "ps2"}) {
        const std::string data = dir + "/" + copy;
        const std::string part = dir + "/" + copy + ".part";
        ASSERT_EQ(Convert(dir, data, part, &out), 0) << out;
        const std::vector<std::string> lines = LinesOf(out);
        std::vector<std::string> names;
        unsigned done = 0, total = 0;
        for (const std::string& l : lines) {
            char name[128] = {};
            // The width 127 leaves room for the terminator in name[128]. `done` and `total` keep
            // the values of the last line read, which the checks after the loop use.
            if (sscanf(l.c_str(), "@convert %u %u %127s", &done, &total, name) == 3)
                names.push_back(name);
            EXPECT_NE(l.rfind("@error", 0), 0u) << l;
        }
        ASSERT_FALSE(names.empty()) << out;
        EXPECT_EQ(names.back(), "done");
        EXPECT_EQ(done, total);
        // Case-insensitive order; QPS/ENGLISH/ taken off.
        const bool pc = std::string(copy) == "pc";
        // The capital F sorts before a small a in plain byte order, so Deep6 comes first only if
        // case is ignored. On the PS2 copy the bare name FK_share shows that the folder prefix is
        // gone.
        EXPECT_EQ(names.front(), pc ? "a/b/c/d/e/f/Deep6" : "FK_share");
        // The comparison with `pc` works both ways: the PC run must list the deep copy, and the
        // PS2 run must not.
        EXPECT_EQ(std::count(names.begin(), names.end(), "a/b/c/d/e/f/Deep6") > 0, pc) << out;
        EXPECT_EQ(std::count(names.begin(), names.end(), "a/b/c/d/e/f/g/deep7"), 0) << out;

        const std::vector<uint8_t> txt = TestEnv::ReadFile(part + "/converted.txt");
        const std::vector<std::string> conv = LinesOf(std::string(txt.begin(), txt.end()));
        ASSERT_GE(conv.size(), 4u);
        EXPECT_EQ(conv[1], "source=" + data);
        // `done` comes from the closing "done" line, so the file must record the same number of
        // packs as the run reported.
        EXPECT_EQ(conv[2], "packs=" + std::to_string(done));
        EXPECT_EQ(conv[3].rfind("file=", 0), 0u);
        int packs = 0;
        EXPECT_EQ(launcher::ConvertedState(part.c_str(), data.c_str(), &packs), 1);
        EXPECT_EQ(packs, int(done));
    }

    // An entry of type 11 after good ones: what came before is converted, then the run stops.
    std::vector<uint8_t> bad = TestEnv::ReadFile(dir + "/pc/testcars.qpc");
    // The count is a little-endian 16-bit number at byte 12. Entries of 24 bytes follow from byte
    // 16, with the type at byte 4 of each. With 3 entries the last type is at 16 + 48 + 4 = 68. At
    // least two are needed so that a good entry comes before the bad one.
    const uint32_t count = bad[12] | bad[13] << 8;
    ASSERT_GE(count, 2u);
    bad[16 + 24 * (count - 1) + 4] = 11;
    TestEnv::WriteFile(dir + "/pc/testcars.qpc", bad);
    EXPECT_EQ(Convert(dir, dir + "/pc", dir + "/bad.part", &out), 1);
    const std::vector<std::string> lines = LinesOf(out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "@error testcars: a pack of a type or version the game doesn't load");
    // The progress line for testcars must stand directly before the error, which shows the run had
    // reached that pack when it stopped.
    EXPECT_NE(out.find(" testcars\n@error"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir + "/bad.part/converted.txt"));
}

// The launcher's Convert page converts the PC copy in a child run and the
// next play reads its converted packs; a PS2 disc image given at the start
// is imported into the preference folder and filed as the PS2 copy.
TEST(ConvertRun, TheLauncherConvertsAndImportsThePS2Disc)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-convert-launcher");
    std::string out;
    ASSERT_EQ(TestEnv::Run("cd " + dir + " && " + TestEnv::BinDir() + "/make-testland --model drive --layout pc pc && " +
                               TestEnv::BinDir() + "/make-testland --model drive --layout ps2 --form disc ps2.iso",
                           &out),
              0)
        << out;
    fs::create_directories(dir + "/P");
    const std::string cfg = "pc=" + dir + "/pc\nplay=pc\n";
    // The configuration has to be in place before the launcher starts, as it names the PC copy and
    // makes it the one to play.
    TestEnv::WriteFile(dir + "/P/sources.cfg", cfg.data(), cfg.size());
    const std::string game = "cd " + dir + " && env -u ZOLT_NO_DIALOG SDL_AUDIO_DRIVER=dummy ZOLT_PREF_DIR=P "
                             "ZOLT_NO_MOVIE=1 ZOLT_NO_VIWAIT=1 ZOLT_NO_VSYNC=1 ";
    const std::string window = " timeout 300 " + TestEnv::BinDir() + "/game --launcher --renderer opengl --window 320x240 2>&1";
    // The scripted input clicks on the Convert page, waits for the conversion and only then starts
    // the game. The click position belongs to the 320x240 window set above. Standard error is
    // merged in, so messages from either stream can be found in `out`.
    EXPECT_EQ(TestEnv::Run(game + "ZOLT_LAUNCHER_TAB=convert ZOLT_LAUNCHER_INPUT=click:40:104,waitconvert,wait:100,start "
                                  "ZOLT_START=race ZOLT_AUTOPILOT=1 ZOLT_DETERMINISTIC=1 ZOLT_AUTOPILOT_TIMEOUT=180" + window,
                           &out),
              0)
        << out;
    EXPECT_NE(out.find("launcher: the PC copy loads from its converted packs, P/converted/pc"), std::string::npos) << out;
    EXPECT_NE(out.find("autopilot: PASSED: the level won ("), std::string::npos) << out;
    int packs = 0;
    // The source given here has to be the folder that was converted, as the state is asked for a
    // pair of converted folder and source.
    EXPECT_EQ(launcher::ConvertedState((dir + "/P/converted/pc").c_str(), (dir + "/pc").c_str(), &packs), 1);
    EXPECT_GT(packs, 0);
    EXPECT_FALSE(fs::exists(dir + "/P/converted/pc.part"));

    TestEnv::Run(game + "ZOLT_LAUNCHER_DISC=ps2=ps2.iso ZOLT_LAUNCHER_INPUT=wait:3000 ZOLT_LAUNCHER_SHOT=shot.bmp" + window,
                 &out);
    EXPECT_TRUE(fs::exists(dir + "/P/ps2/QPS/ENGLISH/FK_share.qps")) << out;
    const std::vector<uint8_t> sources = TestEnv::ReadFile(dir + "/P/sources.cfg");
    // The entry must hold the full path although the preference folder was given as the relative
    // P. The newline in the search text makes sure the path ends there.
    EXPECT_NE(std::string(sources.begin(), sources.end()).find("ps2=" + dir + "/P/ps2\n"), std::string::npos)
        << std::string(sources.begin(), sources.end());
}

} // namespace
