// testland's car select drawn by the game's own main loop on the OpenGL
// renderer and read back, with testland's mod on and a test car (number 34,
// on the data of car 3): turned to the test car, the middle of the strip
// shows the picture of car 3, as turned to car 3 itself (both unlocked, so
// no lock mark covers them). The mod's car (33), locked in a new game, wears
// the lock mark over its picture; unlocked for the run it does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fresh_process.h"
#include "frame_of_play.h"
#include "gx_render.h"
#include "mods_writer.h"
#include "test_env.h"
#include "testland.h"

namespace {

constexpr int kW = 640, kH = 480;

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool Near(const Rgb& o) const
    {
        return std::max({std::abs(r - o.r), std::abs(g - o.g), std::abs(b - o.b)}) <= 8;
    }
};

// The colour of the middle picture, below where a lock mark would lie.
Rgb Middle(const std::vector<u8>& px)
{
    const auto pixel = [&](int x, int y) {
        const u8* p = &px[(size_t(y) * kW + size_t(x)) * 4];
        return Rgb{p[0], p[1], p[2]};
    };
    const auto coloured = [&](int y) {
        const Rgb c = pixel(kW / 2, y);
        return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) > 60;
    };
    int bottom = kH - 1, top;
    while (bottom > 0 && !coloured(bottom))
        bottom--;
    for (top = bottom; top > 0 && coloured(top - 1);)
        top--;
    EXPECT_GT(bottom - top, 20) << "no picture in the middle";
    return pixel(kW / 2, bottom - (bottom - top) / 8);
}

// The pixels of the lock mark's padlock body in the middle slot: those of its
// colour within 40 units of the strip's middle, beside and above and below.
int LockPixels(const std::vector<u8>& px)
{
    const Rgb lock{int(Testland::kCarouselLockColor >> 24), int(Testland::kCarouselLockColor >> 16 & 0xFF),
                   int(Testland::kCarouselLockColor >> 8 & 0xFF)};
    const int y0 = int(Testland::kCarouselY);
    int n = 0;
    for (int y = y0 - 40; y <= y0 + 40; y++)
        for (int x = kW / 2 - 40; x <= kW / 2 + 40; x++) {
            const u8* p = &px[(size_t(y) * kW + size_t(x)) * 4];
            n += Rgb{p[0], p[1], p[2]}.Near(lock);
        }
    return n;
}

// The car select opened at `car` with the cars `unlock` unlocked, in a fresh
// process that prints what `look` reads from it.
TestEnv::FreshRun OpenedAt(const std::string& data, const std::string& mods, const std::string& lock, int car,
                           const std::string& unlock, void (*look)(const std::vector<u8>&))
{
    return TestEnv::RunFresh(
        "car " + std::to_string(car) + " unlocking " + unlock,
        {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "SDL_AUDIO_DRIVER=dummy", "ZOLT_MODS_DIR=" + mods,
         "ZOLT_IDS_LOCK=" + lock, "ZOLT_TEST_EXTRA_CARS=1", "ZOLT_TEST_UNLOCK_CARS=" + unlock,
         "ZOLT_START=carselect:car=" + std::to_string(car)},
        [&] {
            TestEnv::FrameToRead what;
            what.titleFrame = 60;
            what.w = kW;
            what.h = kH;
            const std::vector<u8> px = TestEnv::ReadFrame(data, g_gxGL, what);
            ASSERT_EQ(px.size(), size_t(kW) * kH * 4);
            look(px);
            fflush(stdout);
        });
}

void PrintMiddle(const std::vector<u8>& px)
{
    const Rgb c = Middle(px);
    printf("MIDDLE %d %d %d\n", c.r, c.g, c.b);
}

void PrintLock(const std::vector<u8>& px) { printf("LOCK %d\n", LockPixels(px)); }

TestEnv::FreshRun OpenedAt(const std::string& data, const std::string& mods, const std::string& lock, int car)
{
    return OpenedAt(data, mods, lock, car, "34", PrintMiddle);
}

Rgb MiddleOf(const TestEnv::FreshRun& run)
{
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = TestEnv::PrintedLines(run.out, "MIDDLE ");
    Rgb got;
    if (lines.size() == 1)
        sscanf(lines[0].c_str(), "%d %d %d", &got.r, &got.g, &got.b);
    else
        ADD_FAILURE() << run.out;
    return got;
}

// testland with its mod in a mods folder of its own, and where its ids.lock goes.
struct Modded {
    std::string data, mods, lock;
};
Modded WriteModded()
{
    Modded f{TestEnv::MakeTempDir("widen-window"), TestEnv::MakeTempDir("widen-window-mods"),
             TestEnv::MakeTempDir("widen-window-lock") + "/ids.lock"};
    EXPECT_TRUE(Testland::Write(f.data));
    EXPECT_TRUE(ModsWriter::WriteFolder(f.mods + "/testland", ModsWriter::Files(ModsWriter::TestlandMod())));
    return f;
}

TEST(ContentWidenWindow, TheTestCarShowsItsAliassPicture)
{
    const Modded f = WriteModded();
    const std::string &data = f.data, &mods = f.mods, &lock = f.lock;
    const TestEnv::FreshRun three = OpenedAt(data, mods, lock, 3);
    const TestEnv::FreshRun test = OpenedAt(data, mods, lock, 34);
    const TestEnv::FreshRun two = OpenedAt(data, mods, lock, 2);
    const Rgb alias = MiddleOf(three), got = MiddleOf(test), other = MiddleOf(two);
    EXPECT_TRUE(got.Near(alias)) << got.r << " " << got.g << " " << got.b << ", car 3's " << alias.r << " "
                                 << alias.g << " " << alias.b;
    EXPECT_FALSE(other.Near(alias)) << "cars 2 and 3 look alike";
}

TEST(ContentWidenWindow, TheModsLockedCarWearsTheLockMark)
{
    const Modded f = WriteModded();
    const std::string &data = f.data, &mods = f.mods, &lock = f.lock;
    // Every fresh process runs the test's body up to its own part: the runs
    // come first, their checks after.
    const TestEnv::FreshRun locked = OpenedAt(data, mods, lock, 33, "none", PrintLock);
    const TestEnv::FreshRun unlocked = OpenedAt(data, mods, lock, 33, "33", PrintLock);
    const auto marked = [](const TestEnv::FreshRun& run) {
        EXPECT_TRUE(run.ran) << run.err;
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> lines = TestEnv::PrintedLines(run.out, "LOCK ");
        EXPECT_EQ(lines.size(), 1u) << run.out;
        return lines.size() == 1 ? atoi(lines[0].c_str()) : -1;
    };
    // The padlock's body is some 19 by 14 pixels, less its keyhole.
    EXPECT_GT(marked(locked), 100) << "the locked car's picture has no lock mark";
    EXPECT_EQ(marked(unlocked), 0) << "the unlocked car's picture has a lock mark";
}

} // namespace
