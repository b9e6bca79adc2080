// A mixed game as a player starts it: testland's GameCube and PC copies, the
// recipe taking the cars from the GameCube's and the rest from the PC's, a
// race the autopilot wins.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qdl.h"
#include "test_env.h"

namespace {

QdlHeader HeadOf(const std::string& path)
{
    QdlHeader h{};
    const std::vector<uint8_t> bytes = TestEnv::ReadFile(path);
    if (bytes.size() >= sizeof h)
        memcpy(&h, bytes.data(), sizeof h);
    return h;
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

} // namespace
