// testland's copies as make-testland --releases lays them out: Start plays
// the chosen PC copy, and saves of other releases go through the preview
// into the save store.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_env.h"

namespace {

// Runs the built game as a child process inside one release folder and judges it by its exit
// status, its printed lines and the files it leaves. Releases() has make-testland fill that folder
// on the first call and hands out the same path afterwards. Game() starts the game there with
// pref/ as its preference folder, so what one test leaves in pref/ is still there for the next.
std::string Releases()
{
    static std::string dir;
    if (dir.empty()) {
        dir = TestEnv::MakeTempDir("zolt-launcher-releases");
        std::string out;
        EXPECT_EQ(TestEnv::Run(TestEnv::BinDir() + "/make-testland --model drive --releases " + dir, &out), 0) << out;
    }
    return dir;
}

// Runs the game once and returns its output, stderr included, with the exit status in *status. The
// text of env is pasted into a shell command among other NAME=value words, so a value holding a
// ';' must bring its own quotes. A game that hangs is ended by timeout after 300 seconds.
std::string Game(const std::string& dir, const std::string& env, int* status)
{
    std::string out;
    *status = TestEnv::Run("cd " + dir + " && env -u ZOLT_NO_DIALOG SDL_AUDIO_DRIVER=dummy ZOLT_PREF_DIR=" + dir +
                               "/pref ZOLT_NO_MOVIE=1 ZOLT_NO_VIWAIT=1 ZOLT_NO_VSYNC=1 " + env + " timeout 300 " +
                               TestEnv::BinDir() + "/game --renderer opengl --window 320x240 2>&1",
                           &out);
    return out;
}

TEST(LauncherReleases, StartPlaysTheChosenPCCopy)
{
    const std::string dir = Releases();
    int status = -1;
    const std::string out = Game(dir,
                                 "ZOLT_LAUNCHER_INPUT=start ZOLT_START=race ZOLT_AUTOPILOT=1 ZOLT_DETERMINISTIC=1 "
                                 "ZOLT_AUTOPILOT_TIMEOUT=180",
                                 &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("autopilot: PASSED: the level won ("), std::string::npos) << out;
    EXPECT_NE(out.find("autopilot: progression 4 level 0"), std::string::npos) << out;
}

TEST(LauncherReleases, SavesOfOtherReleasesAreImported)
{
    const std::string dir = Releases();
    // The folder is shared, so a zolt.json left by an earlier run could pass for an import;
    // without the old saves it can only come from this one.
    std::filesystem::remove_all(dir + "/pref/saves");
    const std::string saves = dir + "/testland-saves/";
    int status = -1;
    // Start in the preview presses its "Import".
    const std::string out = Game(dir,
                                 "ZOLT_LAUNCHER_IMPORT='" + saves + "testland.psu;" + saves +
                                     "testland.gci' ZOLT_LAUNCHER_INPUT=start ZOLT_LAUNCHER_SHOT=" + dir +
                                     "/import.bmp",
                                 &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(std::filesystem::exists(dir + "/import.bmp")) << out;
    const std::vector<uint8_t> json = TestEnv::ReadFile(dir + "/pref/saves/default/zolt.json");
    EXPECT_FALSE(json.empty()) << out;
}

} // namespace
