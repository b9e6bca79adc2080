// The shared bitmap fonts: slots per texture, the glyph grid of each letter
// set, lines, scaled lines, measuring and word-wrapped paragraphs, checked as
// the rectangles they queue into the frame's 2-D list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "components.h"
#include "fonts.h"
#include "gfx.h"
#include "gx_recorder.h"
#include "runtime_fixture.h"
#include "textures.h"

namespace {

// Drives the shared font table through adding, releasing, measuring and printing, and judges
// printing by the glyph rectangles left in g_pGDL. The fixture starts each test with an empty font
// table and two textures of known width. Rectangles pile up across prints, so a test calls Clear
// before it looks at a new one. For paragraphs, CharOf and Lines turn the rectangles back into
// placed text to compare with the expected lines.
constexpr u16 kTex = 5, kOtherTex = 6;

class Fonts : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        GXRec::Install();
        Gfx_Create();
        Gfx_BeginScene();
        Gfx_FontManager_Init();
        // Widths must be in place before a font is added, since its glyph coordinates are
        // fractions of them: a cell 16 wide in a texture of 256 takes 1/16 of s.
        m_texture[kTex].texWidth = 256;
        m_texture[kOtherTex].texWidth = 128;
        g_textcolor = GXColor{1, 2, 3, 4};
    }
    void TearDown() override { Gfx_FontManager_Init(); }

    static std::vector<GDLRect> Rects()
    {
        return {g_pGDL->rects2D, g_pGDL->rects2D + g_pGDL->numRects2D};
    }
    static void Clear() { g_pGDL->numRects2D = 0; }
};

// The character whose glyph a rectangle shows; '?' when none of the font's has its corner.
char CharOf(const Font& f, const GDLRect& r)
{
    // Goes upward from 33, past the space, which queues no rectangle, and takes the first glyph
    // whose corner matches exactly. Codes without an advance are passed over, as those outside the
    // letter set have no cell.
    for (u32 c = 33; c < 128; c++)
        if (f.chars[c].s0 == r.v[0].s && f.chars[c].t0 == r.v[0].t && f.chars[c].spacingX)
            return char(c);
    return '?';
}

struct Line {
    f32 x, y;
    std::string text;
    bool operator==(const Line&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Line& l) { return os << "(" << l.x << "," << l.y << " \"" << l.text << "\")"; }

// The queued glyphs read back as lines: a space for each empty advance of `pitch`.
std::vector<Line> Lines(const Font& f, const std::vector<GDLRect>& rects, f32 pitch)
{
    std::vector<Line> out;
    for (const GDLRect& r : rects) {
        // A change of y opens a line, so this relies on glyphs being queued line by line. The
        // line's x is that of its first visible glyph.
        if (out.empty() || out.back().y != r.v[0].y)
            out.push_back({r.v[0].x, r.v[0].y, ""});
        Line& l = out.back();
        // The glyph's column from its distance to the line's start: in "CD EF" at pitch 10 the E
        // lies 30 on, so column 3, and resize pads "CD" with one space. This holds only while the
        // characters share one pitch.
        const size_t at = size_t(std::lround((r.v[0].x - l.x) / pitch));
        l.text.resize(at, ' ');
        l.text += CharOf(f, r);
    }
    return out;
}

TEST_F(Fonts, ATextureHasOneSlotSharedByItsUsers)
{
    const s32 a = Gfx_FontManager_AddFont(kTex, 1, 16, 16, 10);
    EXPECT_EQ(Gfx_FontManager_AddFont(kTex, 1, 16, 16, 10), a) << "same font twice";
    EXPECT_EQ(g_fontManager.fonts[a].refCount, 2);
    EXPECT_EQ(g_fontManager.numFonts, 1u);

    // Other sizes over the same texture take the slot over, re-laid out.
    EXPECT_EQ(Gfx_FontManager_AddFont(kTex, 0, 32, 8, 12), a);
    const Font& f = g_fontManager.fonts[a];
    EXPECT_EQ(f.refCount, 3);
    EXPECT_EQ(f.numLetters, 80);
    EXPECT_EQ(f.width, 32.0f);
    // '1' is the second cell of the digits-first set, so it starts one new width of 32 in, not the
    // old 16.
    EXPECT_FLOAT_EQ(f.chars[u8('1')].s0, 32.0f / 256);
    EXPECT_EQ(u8(f.chars[u8('1')].spacingX), 12);

    const s32 b = Gfx_FontManager_AddFont(kOtherTex, 1, 8, 8, 8);
    EXPECT_NE(b, a);
    EXPECT_EQ(g_fontManager.numFonts, 2u);

    // Three adds need three releases: 0 means users remain, 1 that the slot is free, which is also
    // the answer for a slot not in use or an id out of range.
    EXPECT_EQ(Gfx_FontManager_ReleaseFont(a), 0);
    EXPECT_EQ(Gfx_FontManager_ReleaseFont(a), 0);
    EXPECT_EQ(Gfx_FontManager_ReleaseFont(a), 1);
    EXPECT_FALSE(g_fontManager.fonts[a].inUse);
    EXPECT_EQ(Gfx_FontManager_ReleaseFont(a), 1) << "a free slot";
    EXPECT_EQ(g_fontManager.numFonts, 1u);
    for (s32 id : {-1, 16, 255})
        EXPECT_EQ(Gfx_FontManager_ReleaseFont(id), 1) << id;
    EXPECT_EQ(g_fontManager.numFonts, 1u);
}

TEST_F(Fonts, ASeventeenthTextureGetsAnIdThatPrintsNothing)
{
    for (u16 t = 0; t < FONT_SLOTS; t++)
        ASSERT_EQ(Gfx_FontManager_AddFont(u16(100 + t), 1, 16, 16, 10), s32(t));
    const s32 none = Gfx_FontManager_AddFont(200, 1, 16, 16, 10);
    EXPECT_EQ(none, FONT_NONE);
    EXPECT_EQ(g_fontManager.numFonts, FONT_SLOTS);
    EXPECT_EQ(Gfx_FontManager_Print("AB", u32(none), 0, 0, 0, 0), 0u);
    EXPECT_EQ(Gfx_FontManager_Print("AB", u8(none), 0, 0, 0, 0), 0u) << "as an object keeps it";
    f32 w = -1, h = -1;
    Gfx_FontManager_GetPrintRect("AB", none, &w, &h, 0);
    EXPECT_EQ(w, 0.0f);
    EXPECT_EQ(h, 0.0f);
    EXPECT_TRUE(Rects().empty());
    EXPECT_EQ(Gfx_FontManager_ReleaseFont(none), 1);
}

TEST_F(Fonts, GlyphCellsFollowTheLetterSetInRowsOfTheTextureWidth)
{
    struct Case {
        u32 caseMode;
        u8 numLetters;
        char probe;  // a glyph to find
        u32 cell;    // its cell number in the set
    };
    static const Case kCases[] = {
        {0, 80, 'a', 40}, {1, 54, '\'', 53}, {2, 70, '.', 26}, {3, 43, '"', 35}, {3, 43, '#', 42}, {9, 80, '\'', 79},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "case mode " << c.caseMode << " glyph " << c.probe);
        Gfx_FontManager_Init();
        const s32 id = Gfx_FontManager_AddFont(kTex, c.caseMode, 16, 16, 10);
        const Font& f = g_fontManager.fonts[id];
        EXPECT_EQ(f.numLetters, c.numLetters);
        EXPECT_EQ(std::strlen(f.letters.get()), c.numLetters);
        const FontChar& g = f.chars[u8(c.probe)];
        // For 'a' in cell 40, column 40 % 16 = 8 gives s0 0.5, and row 40 / 16 = 2, a whole-number
        // division, gives t0 1 - 32/256 = 0.875. t falls from 1 as the rows go down.
        EXPECT_FLOAT_EQ(g.s0, f32(c.cell % 16) / 16);
        EXPECT_FLOAT_EQ(g.t0, 1.0f - f32(c.cell / 16) * 16 / 256);
        EXPECT_FLOAT_EQ(g.s1, g.s0 + 10.0f / 256);
        EXPECT_FLOAT_EQ(g.t1, g.t0 - 16.0f / 256);
        EXPECT_EQ(g.spacingX, 10);
    }

    // 16 cells a row: the 17th glyph ('G' in the digits-first set) opens the second row.
    Gfx_FontManager_Init();
    const Font& f = g_fontManager.fonts[Gfx_FontManager_AddFont(kTex, 0, 16, 16, 10)];
    EXPECT_FLOAT_EQ(f.chars[u8('F')].s0, 15.0f / 16);
    EXPECT_FLOAT_EQ(f.chars[u8('G')].s0, 0.0f);
    EXPECT_FLOAT_EQ(f.chars[u8('G')].t0, 1.0f - 16.0f / 256);
    EXPECT_EQ(f.chars[u8(' ')].spacingX, 10);
    EXPECT_EQ(f.chars[u8('\t')].spacingX, 0) << "outside the set";

    // A texture without width lays every glyph out at zero.
    Gfx_FontManager_Init();
    // The fixture sets no width for texture 0; plain zeros here mean that no infinity or NaN from
    // a division by zero reached the coordinates.
    const Font& z = g_fontManager.fonts[Gfx_FontManager_AddFont(0, 0, 16, 16, 10)];
    for (char c : {'0', 'Z', '\''}) {
        EXPECT_EQ(z.chars[u8(c)].s0, 0.0f);
        EXPECT_EQ(z.chars[u8(c)].s1, 0.0f);
        EXPECT_EQ(z.chars[u8(c)].t1, 1.0f);
    }
}

TEST_F(Fonts, LinesQueueOneRectanglePerGlyphInTheTextColour)
{
    const s32 id = Gfx_FontManager_AddFont(kTex, 1, 16, 16.7f, 10);
    Gfx_FontManager_SetCharacterSpacing(id, 'B', 20, 3);
    Gfx_SetTextColor(9, 8, 7, 6);
    EXPECT_EQ(Gfx_FontManager_Print("ab c", u32(id), 3, 100, 50, 2), 16u);
    const Font& f = g_fontManager.fonts[id];
    auto rects = Rects();
    ASSERT_EQ(rects.size(), 3u) << "lower case as capitals; the space draws nothing";
    const char glyph[3] = {'A', 'B', 'C'};
    // A advances 10 + 2 to 112, B 20 + 2 to 134, and the space 12 more, so C stands at 146.
    const f32 x[3] = {100, 112, 112 + 22 + 12};
    const f32 w[3] = {10, 20, 10};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(glyph[i]);
        const GDLRect& r = rects[size_t(i)];
        const FontChar& g = f.chars[u8(glyph[i])];
        EXPECT_EQ(r.tex, kTex);
        EXPECT_EQ(r.blendMode, 3);
        EXPECT_FLOAT_EQ(r.v[0].x, x[i]);
        EXPECT_FLOAT_EQ(r.v[0].y, 50);
        EXPECT_FLOAT_EQ(r.v[2].x, x[i] + w[i]);
        EXPECT_FLOAT_EQ(r.v[2].y, 50 + 16.7f);
        // Corners go round the glyph: v[0] has s0 and t0, v[1] the lower t1, v[2] is opposite
        // v[0], and v[3] is back at t0.
        EXPECT_EQ(r.v[0].s, g.s0);
        EXPECT_EQ(r.v[1].t, g.t1);
        EXPECT_EQ(r.v[2].s, g.s1);
        EXPECT_EQ(r.v[3].t, g.t0);
        EXPECT_EQ(r.v[3].color.a, 6);
    }
    EXPECT_FLOAT_EQ(f.chars[u8('B')].s1, f.chars[u8('B')].s0 + 20.0f / 256);
    EXPECT_EQ(f.chars[u8('B')].spacingY, 3);

    // Scaled: widths and advances by the first value, heights by the second, at depth 0.
    Clear();
    const f32 scale[2] = {2, 0.5f};
    Gfx_FontManager_PrintScale("AB", id, scale, 1, 10, 20, 2);
    rects = Rects();
    ASSERT_EQ(rects.size(), 2u);
    // The spacing is scaled along with the width: (10 + 2) * 2 = 24. B's own width of 20 becomes
    // 40.
    EXPECT_FLOAT_EQ(rects[1].v[0].x, 10 + 24);
    EXPECT_FLOAT_EQ(rects[1].v[2].x, 10 + 24 + 40);
    EXPECT_FLOAT_EQ(rects[1].v[2].y, 20 + 16.7f * 0.5f);
    EXPECT_EQ(rects[1].v[0].z, 0.0f);

    f32 width = 0, height = 0;
    Gfx_FontManager_GetPrintRect("ab c", id, &width, &height, 2.5f);
    // 10 + 2.5 is cut to 12 and 20 + 2.5 to 22, so the steps add up to 58 and the result is 55.5.
    EXPECT_EQ(width, 12 + 22 + 12 + 12 - 2.5f) << "each step cut to a whole number, less one spacing";
    EXPECT_FLOAT_EQ(height, 16.7f);
    // An empty text has no trailing spacing to take off, so the width is 0 and not -2.5.
    Gfx_FontManager_GetPrintRect("", id, &width, &height, 2.5f);
    EXPECT_EQ(width, 0.0f);

    // Codes past 127, signed bytes among them, draw and advance nothing; their spacing is ignored.
    Clear();
    Gfx_FontManager_SetCharacterSpacing(id, 200, 50, 50);
    Gfx_FontManager_SetCharacterSpacing(7, 'A', 50, 50); // a free slot
    // 0xC8 is the code 200 given a spacing above. Where char is signed these three are negative,
    // so they cannot index the glyph table as they are.
    const char high[] = {'A', char(0xC8), char(0x80), char(0xFF), 'B', 0};
    Gfx_FontManager_Print(high, u32(id), 0, 0, 0, 0);
    rects = Rects();
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_FLOAT_EQ(rects[1].v[0].x, 10);
    Gfx_FontManager_GetPrintRect(high, id, &width, &height, 0);
    EXPECT_EQ(width, 30.0f);
    EXPECT_EQ(Gfx_FontManager_Print("A", 7, 0, 0, 0, 0), 0u) << "a free slot prints nothing";
}

TEST_F(Fonts, ParagraphsWrapAtSpacesBarsAndTheBoxAndStopAtMaxChars)
{
    struct Case {
        const char* name;
        const char* text;
        u32 maxChars;
        // 0 is left, 1 centred, 2 right: "AB" is 20 wide, so in a box of 100 it starts 40 or 80
        // in.
        s32 align;
        // A line is drawn only if its whole step fits the height: two steps of 20 fill 40, while
        // 39 has room for one. The width is looser: "CD EF" is 50 wide in a box of 45 and stays
        // whole, as the text ends there.
        f32 width, height;
        std::vector<Line> lines;
    };
    // Glyphs advance 10, lines step 16 + 4; the box stands at (100, 50).
    static const Case kCases[] = {
        {"a bar breaks the line", "AB|CD", 99, 0, 200, 200, {{100, 50, "AB"}, {100, 70, "CD"}}},
        {"wrap at the last space", "AB CD EF", 99, 0, 45, 200, {{100, 50, "AB"}, {100, 70, "CD EF"}}},
        {"a long word breaks after the character past the box", "ABCDEFGH", 99, 0, 25, 200,
         {{100, 50, "ABC"}, {100, 70, "DEF"}, {100, 90, "GH"}}},
        {"five characters, spaces counted", "ABC DEFG", 5, 0, 200, 200, {{100, 50, "ABC D"}}},
        {"a line a bar ends counts one later", "AB|CD", 2, 0, 200, 200, {{100, 50, "A"}}},
        {"lower case as capitals, leading spaces skipped", "  ab|  c", 99, 0, 200, 200,
         {{100, 50, "AB"}, {100, 70, "C"}}},
        {"centred", "AB", 99, 1, 100, 200, {{140, 50, "AB"}}},
        {"right", "AB", 99, 2, 100, 200, {{180, 50, "AB"}}},
        {"two lines fill a box of 40", "A|B|C", 99, 0, 200, 40, {{100, 50, "A"}, {100, 70, "B"}}},
        {"one line in a box of 39", "A|B|C", 99, 0, 200, 39, {{100, 50, "A"}}},
        {"a negative width still ends each line", "ABC", 99, 0, -5, 200,
         {{100, 50, "A"}, {100, 70, "B"}, {100, 90, "C"}}},
        {"nothing with maxChars 0", "ABC", 0, 0, 200, 200, {}},
    };
    const s32 id = Gfx_FontManager_AddFont(kTex, 1, 16, 16, 10);
    const Font& f = g_fontManager.fonts[id];
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Clear();
        Gfx_FontManager_PrintParagraph(c.text, c.maxChars, id, 0, c.align, nullptr, 100, 50, 0, c.width, c.height, 4);
        EXPECT_EQ(Lines(f, Rects(), 10), c.lines);
    }

    // Scaled: the box is measured in scaled widths and the lines step by the scaled height.
    Clear();
    const f32 scale[2] = {2, 2};
    // Each character advances 20, so "AB" and the space reach 60, past 45, and the line breaks.
    // The gap of 4 is scaled too: (16 + 4) * 2 = 40.
    Gfx_FontManager_PrintParagraph("AB CD", 99, id, 0, 0, scale, 0, 0, 0, 45, 200, 4);
    EXPECT_EQ(Lines(f, Rects(), 20), (std::vector<Line>{{0, 0, "AB"}, {0, 40, "CD"}}));

    // A line longer than the buffer is cut into buffer-sized lines.
    Clear();
    const std::string lng(600, 'A');
    // maxChars and the box are too large to matter here, so the cut after 512 comes from the
    // buffer alone and leaves 88 of the 600 letters. Even with a gap of 0 the lines differ in y by
    // the font's height, which Lines needs to tell them apart.
    Gfx_FontManager_PrintParagraph(lng.c_str(), 5000, id, 0, 0, nullptr, 0, 0, 0, 1e9f, 1e9f, 0);
    const auto lines = Lines(f, Rects(), 10);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text.size(), 512u);
    EXPECT_EQ(lines[1].text.size(), 88u);
}

} // namespace
