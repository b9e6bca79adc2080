// A mixed game as a player starts it: testland's GameCube and PC copies, the
// recipe taking the cars from the GameCube's and the rest from the PC's, a
// race the autopilot wins.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <SDL3/SDL.h>

#include "launcher.h"
#include "qdl.h"
#include "test_env.h"
#include "testland.h"

namespace {

QdlHeader HeadOf(const std::string& path)
{
    QdlHeader h{};
    const std::vector<uint8_t> bytes = TestEnv::ReadFile(path);
    if (bytes.size() >= sizeof h)
        memcpy(&h, bytes.data(), sizeof h);
    return h;
}

std::string Text(const std::string& path)
{
    const std::vector<uint8_t> bytes = TestEnv::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The uirefs.txt line of testland's title picture, a texture of the share pack shown as art.
std::string TitlePictureRef()
{
    return std::string("ref ") + Testland::kShare + " 1 " + std::to_string(Testland::kShareTitlePicture & 0xFFFF) +
           " 1\n";
}

TEST(MixGate, TwoReleasesPlayTheRace)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-mix-gate");
    std::string out;
    ASSERT_EQ(TestEnv::Run(TestEnv::BinDir() + "/make-testland --model drive --releases " + dir + "/R", &out), 0)
        << out;
    const int status = TestEnv::Run(
        "cd " + dir + " && SDL_AUDIO_DRIVER=dummy ZOLT_PREF_DIR=R/pref ZOLT_START=race ZOLT_AUTOPILOT=1 "
        "ZOLT_DETERMINISTIC=1 ZOLT_NO_MOVIE=1 ZOLT_NO_VIWAIT=1 ZOLT_NO_VSYNC=1 ZOLT_AUTOPILOT_TIMEOUT=180 "
        "timeout 300 " + TestEnv::BinDir() + "/game --mix R/two.jsonc --renderer opengl --window 320x240 2>&1",
        &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("autopilot: PASSED: the level won ("), std::string::npos) << out;
    const std::string R = dir + "/R";
    EXPECT_NE(out.find("mix: recipe two, GameCube look, yellow (GameCube) interface; gc " + R + "/gc, pc " + R +
                       "/pc, ps2 -"),
              std::string::npos)
        << out;
    const size_t at = out.find("mix: stamp ");
    ASSERT_NE(at, std::string::npos) << out;
    unsigned stamp = 0;
    char folder[32] = "";
    ASSERT_EQ(sscanf(out.c_str() + at, "mix: stamp %8x, cache folder %31s", &stamp, folder), 2);
    EXPECT_STREQ(folder, "mix-two");

    // The cache records where each archive was read from: the cars from the GameCube copy, the rest from the PC's.
    const std::string cache = R + "/pref/qdl/mix-two/";
    const QdlHeader cars = HeadOf(cache + "testcars.qdl");
    EXPECT_EQ(cars.source, 0x100u) << "a mix's pack of the GameCube release";
    EXPECT_EQ(cars.reserved[0], stamp);
    EXPECT_EQ(cars.sourceSize, TestEnv::ReadFile(R + "/gc/testcars.qgc").size());
    for (const char* name : {"testland", "testitems", "fk_share"}) {
        const QdlHeader h = HeadOf(cache + name + ".qdl");
        EXPECT_EQ(h.source, 0x101u) << name;
        EXPECT_EQ(h.reserved[0], stamp) << name;
    }
}

// The mixed game built ahead: every buildable pack loaded twice, the folder
// left with its list of builds and references, then the race played from it.
TEST(MixGate, TwoReleasesBuildThenRace)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-mix-build");
    std::string out;
    ASSERT_EQ(TestEnv::Run(TestEnv::BinDir() + "/make-testland --model drive --releases " + dir + "/R", &out), 0)
        << out;
    const std::string env = "cd " + dir + " && SDL_AUDIO_DRIVER=dummy ZOLT_PREF_DIR=R/pref ";
    int status = TestEnv::Run(env + "timeout 300 " + TestEnv::BinDir() + "/game --mix-build R/two.jsonc 2>&1", &out);
    ASSERT_EQ(status, 0) << out;
    unsigned packs = 0, total = 0;
    const size_t done = out.find(" packs converted for two");
    ASSERT_NE(done, std::string::npos) << out;
    ASSERT_EQ(sscanf(out.c_str() + out.rfind("mix: ", done), "mix: %u packs converted", &packs), 1);
    ASSERT_EQ(sscanf(out.c_str() + out.find("@convert "), "@convert 0 %u", &total), 1) << out;
    EXPECT_GT(packs, 10u);
    EXPECT_EQ(total, 2 * packs) << "every pack loads twice";
    EXPECT_NE(out.find("mix: " + std::to_string(packs) + " packs; textures from gc "), std::string::npos) << out;
    EXPECT_NE(out.find("mix: interface yellow (gc): art from gc "), std::string::npos) << out;
    const std::string cache = dir + "/R/pref/qdl/";
    EXPECT_TRUE(std::filesystem::exists(cache + "mix-two/built.cfg"));
    EXPECT_NE(Text(cache + "mix-two/uirefs.txt").find(TitlePictureRef()), std::string::npos);
    // There even when the build took no asset from another copy (the shipped pairing table pairs none).
    EXPECT_TRUE(std::filesystem::exists(cache + "mix-two/manifest.jsonl"));
    EXPECT_FALSE(std::filesystem::exists(cache + "mix-two.part"));
    EXPECT_FALSE(std::filesystem::exists(cache + "mix-two.old"));

    status = TestEnv::Run(env + "ZOLT_START=race ZOLT_AUTOPILOT=1 ZOLT_DETERMINISTIC=1 ZOLT_NO_MOVIE=1 "
                                "ZOLT_NO_VIWAIT=1 ZOLT_NO_VSYNC=1 ZOLT_AUTOPILOT_TIMEOUT=180 timeout 300 " +
                                TestEnv::BinDir() + "/game --mix R/two.jsonc --renderer opengl --window 320x240 2>&1",
                          &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("/qdl/mix-two/testcars.qdl"), std::string::npos)
        << "placed from the built folder\n" << out;
    EXPECT_NE(out.find("autopilot: PASSED: the level won ("), std::string::npos) << out;
}

// The interface scan of the built-in recipe over testland's copies, as a
// played mix without its list runs it: the title's picture is the share
// pack's, so the list names that texture as art.
TEST(MixGate, ScanListsTheSharePictureOfTheTitle)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-mix-scan");
    std::string out;
    ASSERT_EQ(TestEnv::Run(TestEnv::BinDir() + "/make-testland --model drive --releases " + dir + "/R", &out), 0)
        << out;
    ASSERT_EQ(TestEnv::Run("cd " + dir + " && SDL_AUDIO_DRIVER=dummy ZOLT_PREF_DIR=R/pref timeout 120 " +
                               TestEnv::BinDir() + "/game --mix-scan ultimate 2>&1",
                           &out),
              0)
        << out;
    EXPECT_NE(out.find("mix: 1 textures of share packs shown by other packs' interfaces\n"), std::string::npos) << out;
    const std::string refs = Text(dir + "/R/pref/qdl/mix-ultimate/uirefs.txt");
    EXPECT_NE(refs.find("\ncount=1\n" + TitlePictureRef()), std::string::npos) << refs;
}

// The launcher over testland's copies offers the mixed game on its Play page:
// a row of white text below the three copies' rows, the probe of the built-in
// recipe having found two or more of them.
TEST(MixGate, PlayPageOffersTheMixedGame)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-mix-row");
    std::string out;
    ASSERT_EQ(TestEnv::Run(TestEnv::BinDir() + "/make-testland --model drive --releases " + dir + "/R", &out), 0)
        << out;
    auto shot = [&](const std::string& sources) {
        if (!sources.empty()) {
            EXPECT_TRUE(TestEnv::WriteFile(dir + "/R/pref/sources.cfg", sources.data(), sources.size()));
        }
        TestEnv::Run("cd " + dir + " && env -u ZOLT_NO_DIALOG SDL_AUDIO_DRIVER=dummy ZOLT_PREF_DIR=R/pref ZOLT_LAUNCHER_TAB=play "
                     "ZOLT_LAUNCHER_INPUT=wait:500 ZOLT_LAUNCHER_SHOT=shot.bmp timeout 120 " + TestEnv::BinDir() +
                         "/game --launcher --window 640x420 2>&1",
                     &out);
        return SDL_LoadBMP((dir + "/shot.bmp").c_str());
    };
    // White text in the row after the copies' three (the launcher's 640 x 420 area).
    auto rowText = [](SDL_Surface* s, float y0) {
        const float scale = float(s->w) / kLauncherW;
        for (float y = y0; y < y0 + 10; y += 0.5f)
            for (float x = 148; x < 260; x += 0.5f) {
                Uint8 r, g, b, a;
                SDL_ReadSurfacePixel(s, int(x * scale), int(y * scale), &r, &g, &b, &a);
                if (r == 235 && g == 235 && b == 240)
                    return true;
            }
        return false;
    };
    SDL_Surface* with = shot("");
    ASSERT_NE(with, nullptr) << out;
    EXPECT_TRUE(rowText(with, 66 + 34 * 3 + 1)) << "the \"Mixed game (ultimate)\" row";
    SDL_DestroySurface(with);
    const std::vector<uint8_t> cfg = TestEnv::ReadFile(dir + "/R/pref/sources.cfg");
    std::string text(cfg.begin(), cfg.end());
    // Without the GameCube and PS2 copies the recipe has one release left: no row.
    std::string onlyPc;
    for (size_t at = 0, nl; at < text.size(); at = nl + 1) {
        nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        const std::string line = text.substr(at, nl - at);
        if (line.rfind("gc=", 0) != 0 && line.rfind("ps2=", 0) != 0)
            onlyPc += line + "\n";
    }
    SDL_Surface* without = shot(onlyPc);
    ASSERT_NE(without, nullptr) << out;
    EXPECT_FALSE(rowText(without, 66 + 34 * 1 + 1));
    SDL_DestroySurface(without);
}

} // namespace
