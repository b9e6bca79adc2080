// testland's car select on a 16:9 window, drawn by the game's own main loop
// on the OpenGL renderer and read back: the strip of car pictures, widened
// from five slots, reaches into both bands beside the 4:3 middle, each slot
// showing the car as many places from the chosen one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fresh_process.h"
#include "frame_of_play.h"
#include "gx_render.h"
#include "test_env.h"
#include "testland.h"

namespace {

constexpr int kW = 1280, kH = 720;
constexpr f32 kUnit = f32(kH) / 480.0f; // pixels a screen unit across; x 320 is the window's middle
constexpr u32 kCars = 33;               // the game's own cars: the strip wraps round them

// The window pixel column of screen x `x`.
int Column(f32 x) { return int(f32(kW) / 2 + (x - 320.0f) * kUnit); }

struct Rgb {
    int r, g, b;
    bool Near(const Rgb& o) const
    {
        return std::max({std::abs(r - o.r), std::abs(g - o.g), std::abs(b - o.b)}) <= 8;
    }
};

TEST(Carousel, WideWindowShowsCarPicturesInBothBands)
{
    const std::string data = TestEnv::MakeTempDir("carousel-wide");
    ASSERT_TRUE(Testland::Write(data));
    const TestEnv::FreshRun run = TestEnv::RunFresh(
        "wide",
        {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "SDL_AUDIO_DRIVER=dummy", "ZOLT_START=carselect:car=0"}, [&] {
            TestEnv::FrameToRead what;
            what.titleFrame = 60; // the pane's strip is long in place
            what.w = kW;
            what.h = kH;
            const std::vector<u8> px = TestEnv::ReadFrame(data, g_gxGL, what);
            ASSERT_EQ(px.size(), size_t(kW) * kH * 4);
            const auto pixel = [&](int x, int y) {
                const u8* p = &px[(size_t(y) * kW + size_t(x)) * 4];
                return Rgb{p[0], p[1], p[2]};
            };
            // The rows of the middle picture (car 0's, unlocked): the coloured
            // run of the middle column, from the bottom (the background and
            // the frames are grey; the pictures' channels lie far apart).
            int bottom = kH - 1, top;
            const auto coloured = [&](int y) {
                const Rgb c = pixel(kW / 2, y);
                return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) > 60;
            };
            while (bottom > 0 && !coloured(bottom))
                bottom--;
            for (top = bottom; top > 0 && coloured(top - 1);)
                top--;
            ASSERT_GT(bottom - top, 20) << "no picture in the middle";
            // Below where a lock mark would lie (the picture's middle half).
            const int row = bottom - (bottom - top) / 8;
            const auto at = [&](int x) { return pixel(x, row); };
            const auto slotColumn = [](s32 k, f32 dx) {
                return Column(320.0f + Testland::kCarouselStep * f32(k) + dx);
            };
            // Each picture's colour as the middle shows it: slot k holds car
            // k (mod kCars), slots -2 to 2 all four pictures.
            Rgb picture[Testland::kCarouselPictures];
            for (s32 k = -2; k <= 2; k++)
                picture[u32(s32(kCars) + k) % kCars % Testland::kCarouselPictures] = at(slotColumn(k, 0.0f));
            for (u32 i = 1; i < Testland::kCarouselPictures; i++)
                EXPECT_FALSE(picture[i].Near(picture[0])) << "pictures 0 and " << i << " look alike";

            // The bands left and right of the 4:3 middle: slots -4 and -3,
            // 3 and 4 reach into them, each as far in as its picture does.
            const int band = (kW - kH * 4 / 3) / 2;
            const f32 half = Testland::kCarouselPicture[0] / 2 - 8.0f; // clear of the frame
            const struct {
                s32 slot;
                f32 dx;
            } samples[] = {{-4, half}, {-3, -half}, {3, half}, {4, -half}};
            for (const auto& s : samples) {
                SCOPED_TRACE(s.slot);
                const int x = slotColumn(s.slot, s.dx);
                ASSERT_TRUE(x >= 0 && x < kW);
                EXPECT_TRUE(x < band || x >= kW - band) << "column " << x << " lies in the 4:3 middle";
                const Rgb want = picture[u32(s32(kCars) + s.slot) % kCars % Testland::kCarouselPictures];
                const Rgb got = at(x);
                EXPECT_TRUE(got.Near(want)) << "pixel (" << x << ", " << row << ") " << got.r << " " << got.g << " "
                                            << got.b << ", want " << want.r << " " << want.g << " " << want.b;
            }
        });
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
}

} // namespace
