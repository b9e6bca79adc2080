// hud.cpp -- the frame-rate overlay: a ring of presented-frame intervals and
// one line of text drawn over every copied frame.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gx_render.h"
#include "port_hud.h"

namespace {

// The ring holds the last 4096 intervals, about 68 seconds at 60 frames a second. Port_HudTickAt
// fills it, and Port_HudLine reads all filled slots for its averages.
constexpr u32 kRing = 4096;
constexpr u64 kMaxIntervalNS = 250000000; // a longer gap is a pause, not a frame
constexpr int kMaxWidth = 640;

// Until the ring is full the filled slots are 0 to s_count - 1, and afterwards all of them are, so
// a loop over the first s_count slots sees valid intervals when their order does not matter.
u64 s_dt[kRing];
u32 s_next;
u32 s_count;
// Zero stands for no frame seen yet, so the first tick only sets the clock and records no
// interval.
u64 s_lastNS;

char s_text[48];
// Sized for the larger scale: 29 rows are 7 glyph rows of 3 pixels plus a margin of 4 above and
// below. BuildImage must not exceed either bound, since Fill does no clipping.
u8 s_rgba[kMaxWidth * 29 * 4];
int s_w, s_h;
u32 s_draws;

// Space to "Z"; one byte per row, bit 4 the leftmost column.
const u8 s_glyph[59][7] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // space
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}, // !
    {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00}, // "
    {0x0A, 0x1F, 0x0A, 0x0A, 0x0A, 0x1F, 0x0A}, // #
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}, // $
    {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}, // %
    {0x08, 0x14, 0x14, 0x08, 0x15, 0x12, 0x0D}, // &
    {0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}, // '
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}, // (
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}, // )
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00}, // *
    {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}, // +
    {0x00, 0x00, 0x00, 0x00, 0x04, 0x04, 0x08}, // ,
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}, // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}, // .
    {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}, // /
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}, // 1
    {0x0E, 0x11, 0x01, 0x06, 0x08, 0x10, 0x1F}, // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}, // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}, // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}, // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}, // 9
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}, // :
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08}, // ;
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}, // <
    {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}, // =
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}, // >
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}, // ?
    {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E}, // @
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, // A
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, // B
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}, // C
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}, // D
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, // E
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, // F
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}, // G
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, // H
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, // I
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}, // J
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}, // K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, // L
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}, // M
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}, // N
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, // O
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, // P
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}, // Q
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, // R
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}, // S
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, // T
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, // U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, // V
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}, // W
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, // X
    {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}, // Y
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, // Z
};

bool HudOn()
{
    // The environment is read once, at the first draw; a later change has no effect. Only the
    // first character counts, so "10" turns the overlay on as well.
    static const bool on = [] {
        const char* e = Port_Env("ZOLT_FPSHUD");
        return e && e[0] == '1';
    }();
    return on;
}

/** The i-th most recent interval, 0 the latest. */
u64 Recent(u32 i) { return s_dt[(s_next + kRing - 1 - i) % kRing]; }

// Draws `text` in white from (x0, y0) into an RGBA image of w x h, each
// glyph pixel a v x v block; characters outside space to "Z" are skipped.
void DrawGlyphs(const char* text, int x0, int y0, int v, u8* rgba, int w, int h)
{
    for (int c = 0; text[c]; c++) {
        const int ch = static_cast<unsigned char>(text[c]);
        if (ch < ' ' || ch > 'Z')
            continue;
        // The cell comes from the character's index, not from the number drawn, so a skipped
        // character still leaves a blank cell. A cell is 6 glyph pixels wide: 5 of glyph and 1 of
        // gap.
        const int gx = x0 + c * 6 * v;
        for (int row = 0; row < 7; row++) {
            for (int col = 0; col < 5; col++) {
                // Column 0 tests bit 0x10 and column 4 tests bit 0x01.
                if (!(s_glyph[ch - ' '][row] & (0x10 >> col)))
                    continue;
                for (int dy = 0; dy < v; dy++) {
                    for (int dx = 0; dx < v; dx++) {
                        const int x = gx + col * v + dx, y = y0 + row * v + dy;
                        // Clipping covers the right and bottom edges only, so callers must pass an
                        // x0 and y0 that are not negative.
                        if (x >= w || y >= h)
                            continue;
                        std::memset(rgba + (y * w + x) * 4, 255, 4);
                    }
                }
            }
        }
    }
}

void Fill(u8* rgba, int pixels, u8 grey)
{
    for (int i = 0; i < pixels; i++) {
        u8* p = rgba + i * 4;
        p[0] = p[1] = p[2] = grey;
        p[3] = 255;
    }
}

void BuildImage(int efbH)
{
    // A picture more than 999 lines high gets glyph pixels of 3 x 3, a lower one 2 x 2.
    const int v = efbH <= 999 ? 2 : 3;
    const int chars = static_cast<int>(std::strlen(s_text));
    s_h = v == 2 ? 22 : 29;
    // The last cell's gap counts toward the right margin, which keeps 4 pixels on both sides: at
    // scale 2 that is 4 + 12n - 2 + 4 = 12n + 6, at scale 3 it is 18n + 5. Text of 29 characters
    // gives 354 or 527 pixels; wider text is cut at kMaxWidth.
    s_w = std::min(chars * 6 * v + (v == 2 ? 6 : 5), kMaxWidth);
    Fill(s_rgba, s_w * s_h, 24);
    DrawGlyphs(s_text, 4, 4, v, s_rgba, s_w, s_h);
}

// The notice: a few lines for the player, drawn into the picture for a
// number of frames.
constexpr int kNoticeLines = 4;
constexpr int kNoticeChars = 40;
constexpr u32 kNoticeFrames = 480; // eight seconds at 60 frames a second
char s_notice[kNoticeLines][kNoticeChars + 1];
int s_noticeCount;
u32 s_noticeLeft;
// Room for the largest notice: 40 characters of 18 pixels by 4 lines of 27 pixels at scale 3, plus
// margins of 4. Port_NoticeDraw relies on its scale never passing 3.
u8 s_noticeRgba[(kNoticeChars * 18 + 8) * (kNoticeLines * 27 + 8) * 4];

} // namespace

void Port_HudTickAt(u64 nowNS)
{
    if (s_lastNS) {
        const u64 dt = nowNS - s_lastNS;
        // The subtraction is unsigned, so a clock that stands still or runs back must be ruled out
        // here. A rejected interval still moves s_lastNS on, and measuring resumes with the next
        // frame.
        if (nowNS > s_lastNS && dt < kMaxIntervalNS) {
            s_dt[s_next] = dt;
            s_next = (s_next + 1) % kRing;
            if (s_count < kRing)
                s_count++;
        }
    }
    s_lastNS = nowNS;
}

void Port_HudTick() { Port_HudTickAt(SDL_GetTicksNS()); }

void Port_HudLine(char* out, size_t cap)
{
    if (!cap)
        return;
    out[0] = 0;
    const u32 c = s_count;
    if (!c)
        return;
    // The current rate covers the 20 latest intervals, or all of them while there are fewer.
    const u32 n = std::min<u32>(c, 20);
    u64 latest = 0, all = 0;
    for (u32 i = 0; i < c; i++) {
        all += Recent(i);
        if (i < n)
            latest += Recent(i);
    }
    // One interval in a hundred, at least one: 250 intervals give k = 2, a full ring gives 40,
    // which is also the size of the list below.
    const u32 k = c < 100 ? 1 : std::min<u32>(c / 100, 40);
    // The k longest intervals, kept in a small descending list.
    u64 longest[40];
    u32 have = 0;
    for (u32 i = 0; i < c; i++) {
        const u64 d = s_dt[i];
        if (have == k && d <= longest[k - 1])
            continue;
        // A list not yet full grows by one; a full one gives up its last and shortest entry.
        // Longer neighbours stay ahead of d while shorter ones shift down, so longest[k - 1]
        // remains the value to beat.
        u32 j = have < k ? have++ : k - 1;
        while (j > 0 && longest[j - 1] < d) {
            longest[j] = longest[j - 1];
            j--;
        }
        longest[j] = d;
    }
    u64 slow = 0;
    for (u32 i = 0; i < k; i++)
        slow += longest[i];
    // Frames over their summed time, not a mean of single rates: 20 intervals adding up to 400 ms
    // give 50.0. A zero sum gives 0 instead of a division by zero.
    auto rate = [](u64 frames, u64 ns) { return ns ? static_cast<double>(frames) * 1e9 / static_cast<double>(ns) : 0.0; };
    std::snprintf(out, cap, "FPS %.1f AVG %.1f 1%% LOW %.1f", rate(n, latest), rate(c, all), rate(k, slow));
}

void Port_HudDraw(int efbW, int efbH)
{
    if (!HudOn() || !s_count)
        return;
    // The text is worked out on one draw in 32, which keeps the digits readable and spares the
    // walk over the ring; the draws between reuse the image.
    if (s_draws++ % 32 == 0 || !s_text[0]) {
        char line[sizeof s_text];
        Port_HudLine(line, sizeof line);
        if (std::strcmp(line, s_text) != 0 || !s_w) {
            std::memcpy(s_text, line, sizeof s_text);
            BuildImage(efbH);
        }
    }
    const int dst[4] = {6, 6, std::min(efbW, s_w + 6), std::min(efbH, s_h + 6)};
    g_gxr->drawImage(s_rgba, s_w, s_h, dst);
}

void Port_Notice(const char* text)
{
    // Lines of at most kNoticeChars, broken at blanks; capitals, the only
    // letters the overlay's glyphs have.
    s_noticeCount = 0;
    // A null or empty text clears a notice still on show, and text beyond the fourth line is
    // dropped.
    const char* at = text ? text : "";
    while (*at && s_noticeCount < kNoticeLines) {
        while (*at == ' ')
            at++;
        size_t take = std::min(std::strlen(at), size_t(kNoticeChars));
        if (at[take] != '\0') {
            // The cut falls at the last blank at or before the limit. A word longer than 40
            // characters has none and is split at the limit. The blank itself is skipped when the
            // next line starts.
            size_t blank = take;
            while (blank > 0 && at[blank] != ' ')
                blank--;
            if (blank > 0)
                take = blank;
        }
        for (size_t i = 0; i < take; i++)
            s_notice[s_noticeCount][i] = char(SDL_toupper(static_cast<unsigned char>(at[i])));
        s_notice[s_noticeCount][take] = '\0';
        // Only trailing blanks give an empty line; it is not counted.
        if (take)
            s_noticeCount++;
        at += take;
    }
    s_noticeLeft = s_noticeCount ? kNoticeFrames : 0;
}

int Port_NoticeShown() { return s_noticeLeft > 0; }

void Port_NoticeDraw(int efbW, int efbH)
{
    // The countdown starts only once there is something to draw with, so a notice posted early
    // keeps its full time.
    if (!s_noticeLeft || !g_gxr || !g_gxr->drawImage)
        return;
    s_noticeLeft--;
    size_t longest = 1;
    for (int i = 0; i < s_noticeCount; i++)
        longest = std::max(longest, std::strlen(s_notice[i]));
    // As large as the picture lets the longest line be, at most three
    // screen pixels a glyph pixel.
    const int fit = (efbW - 16) / (int(longest) * 6 + 2);
    // Example: 40 characters in a picture 640 wide give fit = 624 / 242 = 2. A picture too narrow
    // even for scale 1 still gets scale 1, and the target rectangle is then bounded by the
    // picture's edges.
    const int v = std::clamp(std::min(fit, efbH <= 999 ? 2 : 3), 1, 3);
    const int w = int(longest) * 6 * v + 8, h = s_noticeCount * 9 * v + 8;
    Fill(s_noticeRgba, w * h, 40);
    for (int i = 0; i < s_noticeCount; i++)
        DrawGlyphs(s_notice[i], 4, 4 + i * 9 * v, v, s_noticeRgba, w, h);
    // Centred, with its lower edge 24 pixels above the bottom of the picture.
    const int x0 = std::max(0, (efbW - w) / 2), y0 = std::max(0, efbH - h - 24);
    const int dst[4] = {x0, y0, std::min(efbW, x0 + w), std::min(efbH, y0 + h)};
    g_gxr->drawImage(s_noticeRgba, w, h, dst);
}
