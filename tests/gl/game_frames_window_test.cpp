// The real `game` on the OpenGL renderer presents its frames: with ZOLT_DUMP
// set, the frame dumps appear as BMP files of the frame buffer's size.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "test_env.h"

TEST(GameFrames, OpenGLPresentsAndDumpsFrames)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-frames");
    mkdir((dir + "/files").c_str(), 0755);
    mkdir((dir + "/dump").c_str(), 0755);
    ASSERT_TRUE(TestEnv::WriteFile(dir + "/files/FK_share.qgc", "share", 5));
    std::string out;
    // Nothing ends the game loop yet: the run is stopped after a few seconds.
    TestEnv::Run("ZOLT_DUMP=" + dir + "/dump timeout -k 5 4 " + TestEnv::BinDir() + "/game --renderer opengl --data " +
                     dir + " --window 320x240 2>&1",
                 &out);
    EXPECT_NE(out.find("OpenGL"), std::string::npos) << out;
    const std::vector<uint8_t> bmp = TestEnv::ReadFile(dir + "/dump/frame00000.bmp");
    ASSERT_GT(bmp.size(), 54u) << out;
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    const auto le32 = [&](size_t o) { return bmp[o] | bmp[o + 1] << 8 | bmp[o + 2] << 16 | uint32_t(bmp[o + 3]) << 24; };
    EXPECT_EQ(le32(18), 320u);
    EXPECT_EQ(int32_t(le32(22)) < 0 ? uint32_t(-int32_t(le32(22))) : le32(22), 240u);
    // At 60 frames a second the run reaches the second dump (every 60 frames).
    EXPECT_FALSE(TestEnv::ReadFile(dir + "/dump/frame00060.bmp").empty()) << out;
}
