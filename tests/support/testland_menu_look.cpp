// testland_menu_look.cpp -- how the title menu pack looks: one texture of
// 16 x 16 font cells (capitals only), each glyph its character's shape in a
// small pixel font drawn at twice its size, whose texels above the four rows
// of glyphs are the background picture's colour, and the places and colours
// of the menu's objects. One texture keeps the pack laid out alike in every
// release.
#include <iterator>

#include "script_builder.h"
#include "testland.h"
#include "tex_writer.h"

namespace Testland {

namespace {

constexpr u32 kFontSide = 256, kGlyphRows = 4; // 54 capitals-only glyphs, 16 a row
constexpr u32 kWhite = 0xFFFFFFFFu, kClear = 0x00000000u, kBackground = 0x102080FFu;

// The capitals-only letter set's shapes in its order (0 to 9, A to Z, then
// . , ! ? ; : + - * / = % " ( ) & # and the apostrophe): 7 rows of 5 pixels
// from the top, '#' lit.
constexpr u32 kShapeW = 5, kShapeH = 7, kShapeScale = 2, kShapeX = 3, kShapeY = 1;
constexpr const char* kShapes[][kShapeH] = {
    {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}, // 0
    {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}, // 1
    {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}, // 2
    {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}, // 3
    {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}, // 4
    {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}, // 5
    {".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."}, // 6
    {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}, // 7
    {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}, // 8
    {".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."}, // 9
    {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}, // A
    {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}, // B
    {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}, // C
    {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}, // D
    {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}, // E
    {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}, // F
    {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}, // G
    {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}, // H
    {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}, // I
    {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}, // J
    {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}, // K
    {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}, // L
    {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}, // M
    {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}, // N
    {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}, // O
    {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}, // P
    {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}, // Q
    {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}, // R
    {".####", "#....", "#....", ".###.", "....#", "....#", "####."}, // S
    {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}, // T
    {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}, // U
    {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}, // V
    {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}, // W
    {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}, // X
    {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}, // Y
    {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}, // Z
    {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}, // .
    {".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}, // ,
    {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}, // !
    {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}, // ?
    {".....", ".##..", ".##..", ".....", ".##..", "..#..", ".#..."}, // ;
    {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}, // :
    {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."}, // +
    {".....", ".....", ".....", "#####", ".....", ".....", "....."}, // -
    {".....", "..#..", "#.#.#", ".###.", "#.#.#", "..#..", "....."}, // *
    {"....#", "....#", "...#.", "..#..", ".#...", "#....", "#...."}, // /
    {".....", ".....", "#####", ".....", "#####", ".....", "....."}, // =
    {"##..#", "##..#", "...#.", "..#..", ".#...", "#..##", "#..##"}, // %
    {".#.#.", ".#.#.", ".#.#.", ".....", ".....", ".....", "....."}, // "
    {"...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#."}, // (
    {".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#..."}, // )
    {".##..", "#..#.", "#.#..", ".#...", "#.#.#", "#..#.", ".##.#"}, // &
    {".#.#.", ".#.#.", "#####", ".#.#.", "#####", ".#.#.", ".#.#."}, // #
    {"..#..", "..#..", ".#...", ".....", ".....", ".....", "....."}, // '
};
static_assert(std::size(kShapes) == 54, "one shape per letter of the capitals-only set");
static_assert(kShapeX + kShapeW * kShapeScale <= kMenuFontCell && kShapeY + kShapeH * kShapeScale <= kMenuFontCell);

// Glyph n's texel (gx, gy), gy 0 at its top: its shape at twice its size,
// 3 texels in from the cell's left and 1 down from its top.
bool GlyphLit(u32 n, u32 gx, u32 gy)
{
    if (n >= std::size(kShapes) || gx < kShapeX || gy < kShapeY)
        return false;
    const u32 x = (gx - kShapeX) / kShapeScale, y = (gy - kShapeY) / kShapeScale;
    return x < kShapeW && y < kShapeH && kShapes[n][y][x] == '#';
}

} // namespace

bool MenuGlyphLit(u32 cell, u32 gx, u32 gy) { return GlyphLit(cell, gx, gy); }

u32 AddMenuFontTexture(PackWriter::Pack& p, PackWriter::Layout layout)
{
    // The font's first row of cells is the image's bottom one, and a glyph's
    // top takes its cell's bottom texel row: each cell is stored upside down.
    const auto texel = [](u32 x, u32 y) {
        const u32 row = (kFontSide - 1 - y) / kMenuFontCell, col = x / kMenuFontCell;
        if (row >= kGlyphRows)
            return kBackground;
        const u32 gy = y % kMenuFontCell;
        return GlyphLit(row * (kFontSide / kMenuFontCell) + col, x % kMenuFontCell, kMenuFontCell - 1 - gy) ? kWhite
                                                                                                            : kClear;
    };
    return p.AddTexture(1, kFontSide, kFontSide, 1, Rgba8Texels(layout, kFontSide, kFontSide, texel));
}

u32 AddMenuBackgroundTexture(PackWriter::Pack& p)
{
    return p.AddRgba8Texture(8, 8, [](u32, u32) { return kBackground; });
}

void LayOutMenu(ScriptBuilder::Screen& s)
{
    const KeyColor white{{255, 255, 255, 255}, 0, 0, {}, 0.0f};
    u32 row = 0;
    for (ScriptBuilder::Object& o : s.objects) {
        if (o.type == IFACE_DEF_IMAGE) {
            // Every corner at the middle of the texture's corner texel, which is
            // background: a filtered sample there takes nothing from its neighbours.
            constexpr f32 kCorner = 0.5f / f32(kFontSide);
            o.uv = {KeyUV{{kCorner, kCorner, kCorner, kCorner, kCorner, kCorner, kCorner, kCorner}, 0, 0, {}, 0.0f}};
            o.pos = {KeyScale{{320, 240, 0, 1}, 0, 0, {}, 0, {}}};
            o.scale = {KeyScale{{640, 480, 1, 1}, 0, 0, {}, 0, {}}};
            o.color = {white};
            if (o.states.empty())
                o.states = {ScriptBuilder::State{1}}; // shown
        } else if (o.type == IFACE_DEF_TEXT) {
            o.pos = {KeyScale{{kMenuTextX, kMenuFirstRowY + kMenuRowStep * f32(row++), 0, 1}, 0, 0, {}, 0, {}}};
            o.color = {white};
            o.fontCase = 1;
            o.fontCell = u8(kMenuFontCell);
            o.fontSpacing = f32(kMenuFontCell);
        }
    }
}

} // namespace Testland
