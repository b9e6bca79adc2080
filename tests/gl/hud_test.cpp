// The frame-rate overlay: which intervals count, the three rates, and the
// image handed to the renderer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gx_render.h"
#include "port_hud.h"

namespace {

struct Image {
    std::vector<u8> rgba;
    int w = 0, h = 0;
    int dst[4] = {};
    int calls = 0;
};
Image s_image;

void RecordImage(const u8* rgba, int w, int h, const int* dst)
{
    s_image.rgba.assign(rgba, rgba + static_cast<size_t>(w) * h * 4);
    s_image.w = w;
    s_image.h = h;
    std::memcpy(s_image.dst, dst, sizeof s_image.dst);
    s_image.calls++;
}

std::string Line()
{
    char buf[64];
    Port_HudLine(buf, sizeof buf);
    return buf;
}

u64 s_now = 1000;
void Tick(u64 dtNS, int times = 1)
{
    for (int i = 0; i < times; i++) {
        s_now += dtNS;
        Port_HudTickAt(s_now);
    }
}

constexpr u64 kMs = 1000000;

// The overlay keeps one ring for the whole run, so its story is told in order.
TEST(FrameRateOverlay, CountsFramesAndDrawsTheLine)
{
    setenv("ZOLT_FPSHUD", "1", 1);
    GXRenderer table{};
    table.drawImage = RecordImage;
    g_gxr = &table;

    Port_HudTickAt(s_now); // the first tick only sets the time
    Port_HudDraw(640, 480);
    EXPECT_EQ(Line(), "");
    EXPECT_EQ(s_image.calls, 0) << "nothing drawn before an interval is recorded";
    Tick(250 * kMs); // a pause, not a frame
    EXPECT_EQ(Line(), "");
    Tick(20 * kMs);
    EXPECT_EQ(Line(), "FPS 50.0 AVG 50.0 1% LOW 50.0");

    // 250 intervals: 2 slow ones early on, the latest 20 all fast.
    Tick(20 * kMs);
    Tick(10 * kMs, 248);
    EXPECT_EQ(Line(), "FPS 100.0 AVG 99.2 1% LOW 50.0");

    // 5,000 in all: the ring keeps 4,096, LOW the 40 longest (50 of 30 ms among them).
    Tick(10 * kMs, 4000);
    Tick(30 * kMs, 50);
    Tick(10 * kMs, 700);
    const double avg = 4096.0 * 1000 / (4046 * 10 + 50 * 30);
    char want[64];
    std::snprintf(want, sizeof want, "FPS 100.0 AVG %.1f 1%% LOW 33.3", avg);
    EXPECT_EQ(Line(), want);

    Port_HudDraw(640, 480);
    ASSERT_EQ(s_image.calls, 1);
    const int chars = static_cast<int>(std::strlen(want));
    EXPECT_EQ(s_image.w, chars * 12 + 6);
    EXPECT_EQ(s_image.h, 22);
    const int dst[4] = {6, 6, chars * 12 + 12, 28};
    EXPECT_EQ(0, std::memcmp(s_image.dst, dst, sizeof dst));
    const u8 background[4] = {24, 24, 24, 255};
    EXPECT_EQ(0, std::memcmp(&s_image.rgba[0], background, 4));
    // "F" at x 4: its top row is five set pixels, each a 2 x 2 block.
    for (int x = 4; x < 14; x++)
        EXPECT_EQ(s_image.rgba[(4 * s_image.w + x) * 4], 255) << "x " << x;
    EXPECT_EQ(s_image.rgba[(4 * s_image.w + 14) * 4], 24);

    // The next 31 calls draw the same image again, clipped to a small EFB.
    Port_HudDraw(50, 20);
    EXPECT_EQ(s_image.calls, 2);
    const int clipped[4] = {6, 6, 50, 20};
    EXPECT_EQ(0, std::memcmp(s_image.dst, clipped, sizeof clipped));
    g_gxr = nullptr;
}

// The player's notice: broken into lines at blanks, centred at the foot of
// the picture, drawn for 480 frames, and small enough for a small window.
TEST(Notice, LinesAtTheFootForItsFrames)
{
    GXRenderer table{};
    table.drawImage = RecordImage;
    g_gxr = &table;
    s_image = Image{};

    Port_Notice("The save on memory card A is damaged: its data fails its checksum.");
    EXPECT_TRUE(Port_NoticeShown());
    Port_NoticeDraw(640, 480);
    ASSERT_EQ(s_image.calls, 1);
    // Two lines, the longer "THE SAVE ON MEMORY CARD A IS DAMAGED:" of 37 characters.
    EXPECT_EQ(s_image.w, 37 * 12 + 8);
    EXPECT_EQ(s_image.h, 2 * 18 + 8);
    const int dst[4] = {(640 - s_image.w) / 2, 480 - 24 - s_image.h, (640 - s_image.w) / 2 + s_image.w, 480 - 24};
    EXPECT_EQ(0, std::memcmp(s_image.dst, dst, sizeof dst));
    // "T" at x 4: its top row is five set pixels, each a 2 x 2 block.
    for (int x = 4; x < 14; x++)
        EXPECT_EQ(s_image.rgba[(4 * s_image.w + x) * 4], 255) << "x " << x;

    // A window of 320 pixels takes glyphs of one pixel.
    Port_NoticeDraw(320, 240);
    EXPECT_EQ(s_image.w, 37 * 6 + 8);
    EXPECT_LE(s_image.dst[2], 320);
    for (int i = 2; i < 480; i++)
        Port_NoticeDraw(640, 480);
    EXPECT_FALSE(Port_NoticeShown());
    Port_NoticeDraw(640, 480);
    EXPECT_EQ(s_image.calls, 480);

    Port_Notice("");
    EXPECT_FALSE(Port_NoticeShown());
    g_gxr = nullptr;
}

} // namespace
