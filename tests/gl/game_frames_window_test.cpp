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
    // Nothing ends the game loop here: the run is stopped once the dump after
    // the second one exists (so the second is whole), however slow the machine.
    TestEnv::Run("cd " + dir + " && (ZOLT_DUMP=dump " + TestEnv::BinDir() +
                     "/game --renderer opengl --data . --window 320x240 > log 2>&1 & pid=$!; i=0; "
                     "while [ ! -e dump/frame00120.bmp ] && [ $i -lt 1200 ] && kill -0 $pid 2>/dev/null; do "
                     "sleep 0.1; i=$((i+1)); done; kill $pid 2>/dev/null; wait $pid; cat log)",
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
