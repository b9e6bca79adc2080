// The real `game` presents its frames on both renderers: with ZOLT_DUMP set,
// the frame dumps appear as BMP files of the frame buffer's size, and the
// SDL GPU run's match the OpenGL run's within 2 per channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "test_env.h"
#include "testland.h"

namespace {

// Runs `game` on the renderer until the dump after frame 120 exists (so that
// one is whole, however slow the machine); answers the log. The run waits on
// testland's title screen; under a fixed step, without movies, both runs
// show the same frames whatever their speed. The window is the menus' own
// size: the title's rows lie on odd units, and a smaller window would put
// their glyphs' edges on half pixels, which the two renderers may round apart.
std::string DumpFrames(const std::string& dir, const std::string& renderer)
{
    EXPECT_TRUE(Testland::Write(dir + "/data"));
    mkdir((dir + "/dump").c_str(), 0755);
    std::string out;
    TestEnv::Run("cd " + dir + " && (ZOLT_DUMP=dump ZOLT_DETERMINISTIC=1 ZOLT_NO_MOVIE=1 " + TestEnv::BinDir() +
                     "/game --renderer " + renderer + " --data data --window 640x480 > log 2>&1 & pid=$!; i=0; "
                     "while [ ! -e dump/frame00180.bmp ] && [ $i -lt 1200 ] && kill -0 $pid 2>/dev/null; do "
                     "sleep 0.1; i=$((i+1)); done; kill $pid 2>/dev/null; wait $pid; cat log)",
                 &out);
    return out;
}

} // namespace

TEST(GameFrames, BothRenderersPresentAndDumpTheSameFrames)
{
    const std::string gl = TestEnv::MakeTempDir("zolt-frames-gl");
    std::string out = DumpFrames(gl, "opengl");
    EXPECT_NE(out.find("OpenGL"), std::string::npos) << out;
    const std::vector<uint8_t> bmp = TestEnv::ReadFile(gl + "/dump/frame00000.bmp");
    ASSERT_GT(bmp.size(), 54u) << out;
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    const auto le32 = [&](size_t o) { return bmp[o] | bmp[o + 1] << 8 | bmp[o + 2] << 16 | uint32_t(bmp[o + 3]) << 24; };
    EXPECT_EQ(le32(18), 640u);
    EXPECT_EQ(int32_t(le32(22)) < 0 ? uint32_t(-int32_t(le32(22))) : le32(22), 480u);
    // At 60 frames a second the run reaches the second dump (every 60 frames).
    EXPECT_FALSE(TestEnv::ReadFile(gl + "/dump/frame00060.bmp").empty()) << out;

    const std::string vk = TestEnv::MakeTempDir("zolt-frames-vk");
    out = DumpFrames(vk, "vulkan");
    EXPECT_NE(out.find("SDL_GPU driver vulkan"), std::string::npos) << out;
    EXPECT_EQ(out.find("falling back"), std::string::npos) << out;
    for (const char* frame : {"frame00000.bmp", "frame00060.bmp", "frame00120.bmp"}) {
        const std::vector<uint8_t> a = TestEnv::ReadFile(gl + "/dump/" + frame);
        const std::vector<uint8_t> b = TestEnv::ReadFile(vk + "/dump/" + frame);
        ASSERT_EQ(a.size(), b.size()) << frame << "\n" << out;
        int worst = 0;
        for (size_t i = 54; i < a.size(); i++)
            worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
        EXPECT_LE(worst, 2) << frame;
    }
}
