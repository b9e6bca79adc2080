// testland's title menu drawn by the real `game` on OpenGL, patched and as
// the pack has it (ZOLT_ORIGINAL_MAINMENU): the two frames differ only in the
// bands of the menu's rows (their tighter spacing and the added Quit Game
// row at y 333), never in the picture, the title or the version line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "test_env.h"
#include "testland.h"

namespace {

constexpr int kW = 640, kH = 480; // the menus' own units, one to a pixel
constexpr int kFrame = 120;

struct Bmp {
    std::vector<uint8_t> bytes;
    uint32_t Le32(size_t o) const
    {
        return bytes[o] | bytes[o + 1] << 8 | bytes[o + 2] << 16 | uint32_t(bytes[o + 3]) << 24;
    }
    bool Whole() const { return bytes.size() > 54 && bytes[0] == 'B' && bytes[1] == 'M' && Le32(18) == uint32_t(kW); }
    uint32_t At(int x, int y) const
    {
        const int32_t h = int32_t(Le32(22));
        const uint32_t bpp = bytes[28] / 8u, stride = (Le32(18) * bpp + 3) & ~3u;
        const int row = h < 0 ? y : int(h) - 1 - y;
        const size_t o = Le32(10) + size_t(row) * stride + size_t(x) * bpp;
        return bytes[o] | bytes[o + 1] << 8 | bytes[o + 2] << 16;
    }
};

Bmp Title(const std::string& dir, const std::string& env)
{
    mkdir((dir + "/dump").c_str(), 0755);
    std::string out;
    TestEnv::Run("cd " + dir + " && (SDL_AUDIO_DRIVER=dummy ZOLT_NO_DIALOG=1 ZOLT_PREF_DIR=. " + env +
                     " ZOLT_DUMP=dump ZOLT_DETERMINISTIC=1 " + TestEnv::BinDir() +
                     "/game --renderer opengl --data ../data --window 640x480 > log 2>&1 & pid=$!; i=0; "
                     "while [ ! -e dump/frame00" + std::to_string(kFrame + 60) +
                     ".bmp ] && [ $i -lt 1200 ] && kill -0 $pid 2>/dev/null; do sleep 0.1; i=$((i+1)); done; "
                     "kill $pid 2>/dev/null; wait $pid; cat log)",
                 &out);
    return Bmp{TestEnv::ReadFile(dir + "/dump/frame00" + std::to_string(kFrame) + ".bmp")};
}

} // namespace

TEST(MainMenuLook, PatchedRowsDifferOnlyInTheirBands)
{
    const std::string root = TestEnv::MakeTempDir("zolt-main-menu-look");
    ASSERT_TRUE(Testland::Write(root + "/data"));
    mkdir((root + "/patched").c_str(), 0755);
    mkdir((root + "/original").c_str(), 0755);
    const Bmp patched = Title(root + "/patched", "");
    const Bmp original = Title(root + "/original", "ZOLT_ORIGINAL_MAINMENU=1");
    ASSERT_TRUE(patched.Whole() && original.Whole()) << TestEnv::ReadFile(root + "/patched/log").size();

    // Bands of consecutive pixel rows where the frames differ.
    std::vector<std::pair<int, int>> bands;
    for (int y = 0; y < kH; y++) {
        bool differs = false;
        for (int x = 0; x < kW && !differs; x++)
            differs = patched.At(x, y) != original.At(x, y);
        if (!differs)
            continue;
        if (!bands.empty() && bands.back().second == y - 1)
            bands.back().second = y;
        else
            bands.push_back({y, y});
    }
    ASSERT_FALSE(bands.empty()) << "the patched menu looks the same";
    // A row at y prints over [y - half, y + half] of its glyph cells; the
    // pack's rows lie on 198 + 26 k, the patched ones on 195 + 23 k.
    const int half = int(Testland::kMenuFontCell) / 2 + 1;
    auto onARow = [&](int y) {
        for (int k = 0; k < 6; k++)
            if (std::abs(y - (198 + 26 * k)) <= half)
                return true;
        for (int k = 0; k < 7; k++)
            if (std::abs(y - (195 + 23 * k)) <= half)
                return true;
        return false;
    };
    bool quitBand = false;
    for (const auto& [top, bottom] : bands) {
        for (int y = top; y <= bottom; y++)
            EXPECT_TRUE(onARow(y)) << "pixel row " << y << " differs off the rows' bands";
        quitBand |= top <= 333 && bottom >= 333;
    }
    EXPECT_TRUE(quitBand) << "no band at the Quit Game row";
}
