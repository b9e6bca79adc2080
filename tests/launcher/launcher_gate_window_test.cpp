// The launcher as a player meets it: on the Games page the GameCube row's
// "Import disc image..." asks the system's file dialog (SDL's zenity one,
// answered by a stand-in script), the image is filed and chosen, and Start
// plays it through a race the autopilot wins; ZOLT_LAUNCHER_DISC's "gc="
// imports the image as the dialog does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_env.h"

namespace {

TEST(LauncherGate, ImportsTheGameCubeImageAndPlaysIt)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-launcher-gate");
    std::string out;
    ASSERT_EQ(TestEnv::Run("cd " + dir + " && " + TestEnv::BinDir() +
                               "/make-testland --model drive --layout gamecube --form disc gc.iso",
                           &out),
              0)
        << out;
    const int status = TestEnv::Run(
        "cd " + dir + " && env -u ZOLT_NO_DIALOG SDL_AUDIO_DRIVER=dummy ZOLT_PREF_DIR=P PICK=gc.iso "
        "SDL_FILE_DIALOG_DRIVER=zenity PATH=" + TestEnv::SourceDir() + "/tests/support/dialog:$PATH "
        "ZOLT_LAUNCHER_TAB=games ZOLT_LAUNCHER_INPUT=click:256:79,wait:1000,start ZOLT_START=race ZOLT_AUTOPILOT=1 "
        "ZOLT_DETERMINISTIC=1 ZOLT_NO_MOVIE=1 ZOLT_NO_VIWAIT=1 ZOLT_NO_VSYNC=1 ZOLT_AUTOPILOT_TIMEOUT=180 "
        "timeout 300 " + TestEnv::BinDir() + "/game --launcher --renderer opengl --window 320x240 2>&1",
        &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("autopilot: PASSED: the level won ("), std::string::npos) << out;
    EXPECT_NE(out.find("disc image " + dir + "/gc.iso"), std::string::npos) << out;
    const std::vector<uint8_t> cfg = TestEnv::ReadFile(dir + "/P/sources.cfg");
    EXPECT_EQ(std::string(cfg.begin(), cfg.end()), "gc=" + dir + "/gc.iso\nplay=gc\n");
}

// The same image named by ZOLT_LAUNCHER_DISC's "gc=": used in place, filed
// and chosen as the dialog's answer is; the shot ends the launcher.
TEST(LauncherGate, TheEnvironmentNamesAGameCubeImage)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-launcher-gcdisc");
    std::string out;
    ASSERT_EQ(TestEnv::Run("cd " + dir + " && " + TestEnv::BinDir() +
                               "/make-testland --model basic --layout gamecube --form disc gc.iso",
                           &out),
              0)
        << out;
    const int status = TestEnv::Run("cd " + dir + " && env -u ZOLT_NO_DIALOG SDL_AUDIO_DRIVER=dummy ZOLT_PREF_DIR=P "
                                    "ZOLT_LAUNCHER_DISC=gc=gc.iso ZOLT_LAUNCHER_SHOT=shot.bmp timeout 120 " +
                                        TestEnv::BinDir() + "/game --launcher --window 320x240 2>&1",
                                    &out);
    EXPECT_EQ(status, 0) << out;
    const std::vector<uint8_t> cfg = TestEnv::ReadFile(dir + "/P/sources.cfg");
    EXPECT_EQ(std::string(cfg.begin(), cfg.end()), "gc=" + dir + "/gc.iso\nplay=gc\n");
    EXPECT_FALSE(TestEnv::ReadFile(dir + "/shot.bmp").empty());
}

// The PC disc image as the player has it: imported on the import thread into
// the preference folder (the cabinet's files and the movies), filed as the PC
// copy and played.
TEST(LauncherGate, ImportsThePcDiscAndPlaysIt)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-launcher-pcdisc");
    std::string out;
    ASSERT_EQ(TestEnv::Run("cd " + dir + " && " + TestEnv::BinDir() + "/make-testland --model drive --layout pc pcdata && " +
                               TestEnv::BinDir() + "/make-testland --model drive --layout pc --form disc pc.iso",
                           &out),
              0)
        << out;
    const int status = TestEnv::Run(
        "cd " + dir + " && env -u ZOLT_NO_DIALOG SDL_AUDIO_DRIVER=dummy ZOLT_PREF_DIR=P ZOLT_LAUNCHER_DISC=pc=pc.iso "
        "ZOLT_LAUNCHER_INPUT=wait:5000,start ZOLT_START=race ZOLT_AUTOPILOT=1 ZOLT_DETERMINISTIC=1 ZOLT_NO_MOVIE=1 "
        "ZOLT_NO_VIWAIT=1 ZOLT_NO_VSYNC=1 ZOLT_AUTOPILOT_TIMEOUT=180 timeout 300 " + TestEnv::BinDir() +
            "/game --launcher --renderer opengl --window 320x240 2>&1",
        &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("autopilot: PASSED: the level won ("), std::string::npos) << out;
    const std::vector<uint8_t> cfg = TestEnv::ReadFile(dir + "/P/sources.cfg");
    EXPECT_EQ(std::string(cfg.begin(), cfg.end()), "pc=" + dir + "/P/pc\nplay=pc\n");
    // The cabinet's files are the PC layout's, byte for byte; the movie is beside them.
    for (const char* name : {"FK_share.qpc", "mcp.qpc", "testland.qpc", "testcars.qpc", "drone.chk"})
        EXPECT_EQ(TestEnv::ReadFile(dir + "/P/pc/" + name), TestEnv::ReadFile(dir + "/pcdata/" + name)) << name;
    EXPECT_FALSE(TestEnv::ReadFile(dir + "/P/pc/FMV_/fkboot.bik").empty());
}

} // namespace
