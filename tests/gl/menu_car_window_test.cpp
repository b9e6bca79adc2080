// The car select that `ZOLT_START` opens shows the menu car: the real `game`
// on OpenGL, with ZOLT_DUMP, draws it where its place ahead of the menu camera
// projects once the car exists, and nothing there before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "test_env.h"
#include "testland.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;

struct Bmp {
    std::vector<uint8_t> bytes;
    uint32_t Le32(size_t o) const
    {
        return bytes[o] | bytes[o + 1] << 8 | bytes[o + 2] << 16 | uint32_t(bytes[o + 3]) << 24;
    }
    bool Whole() const { return bytes.size() > 54 && bytes[0] == 'B' && bytes[1] == 'M'; }
    // The brightest channel at (x, y), counted from the top left.
    int At(int x, int y) const
    {
        const int32_t h = int32_t(Le32(22));
        const uint32_t bpp = bytes[28] / 8u, stride = (Le32(18) * bpp + 3) & ~3u;
        const int row = h < 0 ? y : int(h) - 1 - y;
        const size_t o = Le32(10) + size_t(row) * stride + size_t(x) * bpp;
        return std::max({bytes[o], bytes[o + 1], bytes[o + 2]});
    }
};

// The pixels of a box around (cx, cy) lit in `b` and dark in `a`.
int Lit(const Bmp& a, const Bmp& b, int cx, int cy, int half)
{
    int n = 0;
    for (int y = cy - half; y <= cy + half; y++)
        for (int x = cx - half; x <= cx + half; x++)
            n += a.At(x, y) < 32 && b.At(x, y) > 128;
    return n;
}

} // namespace

TEST(MenuCar, CarSelectShortcutDrawsTheCarAheadOfTheMenuCamera)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-menu-car");
    ASSERT_TRUE(Testland::Write(dir + "/data"));
    mkdir((dir + "/dump").c_str(), 0755);
    std::string out;
    // Car 0's model is a rigid part; the menus do not draw skinned models.
    TestEnv::Run("cd " + dir + " && (ZOLT_START=carselect:car=0 ZOLT_DUMP=dump ZOLT_DETERMINISTIC=1 " +
                     TestEnv::BinDir() + "/game --renderer opengl --data data --window " + std::to_string(kWidth) +
                     "x" + std::to_string(kHeight) + " > log 2>&1 & pid=$!; i=0; "
                     "while [ ! -e dump/frame00120.bmp ] && [ $i -lt 1200 ] && kill -0 $pid 2>/dev/null; do "
                     "sleep 0.1; i=$((i+1)); done; kill $pid 2>/dev/null; wait $pid; cat log)",
                 &out);
    ASSERT_NE(out.find("start: carselect, joyride (progression 4) world 0, car 0 item 0"), std::string::npos) << out;
    const Bmp before{TestEnv::ReadFile(dir + "/dump/frame00000.bmp")};
    const Bmp after{TestEnv::ReadFile(dir + "/dump/frame00060.bmp")};
    ASSERT_TRUE(before.Whole() && after.Whole()) << out;

    // With the menu camera at the origin looking along +z and a 90 degree
    // view, the car's place projects at half its y over z below the centre.
    const int cx = kWidth / 2;
    const int cy = kHeight / 2 + int(kHeight / 2 * -Testland::kMenuCarAt.y / Testland::kMenuCarAt.z);
    EXPECT_GT(Lit(before, after, cx, cy, 12), 10) << out;
}
