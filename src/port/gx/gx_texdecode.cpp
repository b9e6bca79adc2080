// gx_texdecode.cpp -- console tiled formats and the PC release's formats to
// RGBA8, level sizes, the GameCube look and colour-matrix modifiers.
#include "gx_tex_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace gxtex {

// Turns stored texture images into RGBA8 rows, works out how many bytes mip levels take, and keeps
// a table of colour matrices for decoded pixels. GX_PortDecodeLevel picks a tile shape and a small
// lambda for the format, then DecodeTiles walks the source while the lambda fills one tile at a
// time. BlockSize feeds GX_PortLevelSize, which LevelsSize sums over a mip chain, so its block
// shapes must agree with the tile byte counts given to DecodeTiles. GX_TexModSet, GX_TexModClear
// and GX_TexModFind share one unsorted array whose length is g_gxTexMods.
BlockInfo BlockSize(u32 fmt)
{
    switch (fmt) {
    case TF_I4:
    case TF_C4:
    case TF_CMPR:
        // Block width, height, bits per texel and whether the format is known: 8 x 8 at 4 bits
        // makes a 32-byte tile.
        return {8, 8, 4, true};
    case TF_I8:
    case TF_IA4:
    case TF_C8:
        return {8, 4, 8, true};
    case TF_IA8:
    case TF_RGB565:
    case TF_RGB5A3:
    case TF_C14X2:
        return {4, 4, 16, true};
    case TF_RGBA8:
        return {4, 4, 32, true};
    case TF_PC_RGB8:
        return {1, 1, 24, true};
    case TF_PC_RGBA8:
        return {1, 1, 32, true};
    case TF_PC_DXT1:
        return {4, 4, 4, true};
    case TF_PC_DXT5:
        return {4, 4, 8, true};
    default:
        // Unknown formats still get a non-zero block, so the divisions in GX_PortLevelSize stay
        // defined; the false flag tells them apart.
        return {4, 4, 16, false};
    }
}

// Copies the top bits into the empty low ones, so 0 stays 0 and full scale reaches 255. A 5-bit 16
// becomes 132 here but 131 in kScale5, so the two are not interchangeable.
static inline void Expand565(u16 c, u8* out)
{
    u32 r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    out[0] = static_cast<u8>(r << 3 | r >> 2);
    out[1] = static_cast<u8>(g << 2 | g >> 4);
    out[2] = static_cast<u8>(b << 3 | b >> 2);
    out[3] = 255;
}

void BlockPalette(u16 c0, u16 c1, u8 pal[4][4])
{
    Expand565(c0, pal[0]);
    Expand565(c1, pal[1]);
    // The raw 16-bit values choose the mode, not the expanded colours. Here the blends are 5/8 and
    // 3/8: channels 255 and 0 give 159 and 95.
    if (c0 > c1) {
        for (int c = 0; c < 3; c++) {
            pal[2][c] = static_cast<u8>((5 * pal[0][c] + 3 * pal[1][c]) >> 3);
            pal[3][c] = static_cast<u8>((3 * pal[0][c] + 5 * pal[1][c]) >> 3);
        }
        pal[2][3] = pal[3][3] = 255;
    } else {
        for (int c = 0; c < 3; c++) {
            // An odd sum rounds towards the first colour: 255 and 0 give 128, 0 and 255 give 127.
            // Entry 3 keeps this midpoint colour although its alpha is 0.
            u8 v = static_cast<u8>((pal[0][c] + pal[1][c] + (pal[0][c] > pal[1][c] ? 1 : 0)) >> 1);
            pal[2][c] = pal[3][c] = v;
        }
        pal[2][3] = 255;
        pal[3][3] = 0;
    }
}

void DecodeDXTColor(u16 c0, u16 c1, bool fourColour, bool opaque3, u8 pal[4][4])
{
    Expand565(c0, pal[0]);
    Expand565(c1, pal[1]);
    // DXT5 colour blocks force four colours whatever the order of c0 and c1. The weights add up to
    // 64, so equal endpoints come back unchanged; 255 and 0 give 171 and 84.
    if (fourColour || c0 > c1) {
        for (int c = 0; c < 3; c++) {
            pal[2][c] = static_cast<u8>((43 * pal[0][c] + 21 * pal[1][c] + 32) >> 6);
            pal[3][c] = static_cast<u8>((21 * pal[0][c] + 43 * pal[1][c] + 32) >> 6);
        }
        pal[2][3] = pal[3][3] = 255;
    } else {
        for (int c = 0; c < 3; c++) {
            pal[2][c] = static_cast<u8>((pal[0][c] + pal[1][c] + 1) >> 1);
            pal[3][c] = 0;
        }
        pal[2][3] = 255;
        pal[3][3] = opaque3 ? 255 : 0;
    }
}

// Squares each colour channel in place on a 0 to 255 scale and leaves alpha alone: 128 becomes 64,
// 255 stays 255.
void SquareColours(u8* rgba, u32 pixels)
{
    for (u32 i = 0; i < pixels; i++, rgba += 4)
        for (int c = 0; c < 3; c++)
            rgba[c] = static_cast<u8>((rgba[c] * rgba[c] + 127) / 255);
}

// Sides halve per level but stop at 1, and the shift is capped at 31 because a wider shift of a
// u32 is undefined. CMPR at 16 x 16 with three levels is 128 + 32 + 32 = 192 bytes, since the 4 x
// 4 level still fills an 8 x 8 tile.
u64 LevelsSize(u32 fmt, u32 w, u32 h, u32 levels)
{
    u64 total = 0;
    for (u32 l = 0; l < levels; l++)
        total += GX_PortLevelSize(fmt, std::max(1u, w >> std::min(l, 31u)), std::max(1u, h >> std::min(l, 31u)));
    return total;
}

// The starting value is a parameter, so passing an earlier result continues the hash over another
// range; zero bytes return h unchanged.
u32 Fnv1a32(const void* p, size_t n, u32 h)
{
    const u8* b = static_cast<const u8*>(p);
    for (size_t i = 0; i < n; i++)
        h = (h ^ b[i]) * 16777619u;
    return h;
}

} // namespace gxtex

using namespace gxtex;

// Rounds both sides up to whole blocks, widened first so the rounding cannot wrap. A 10 x 10 I4
// image counts as 16 x 16, or 128 bytes.
u32 GX_PortLevelSize(u32 fmt, u32 w, u32 h)
{
    BlockInfo b = BlockSize(fmt);
    u64 tw = (static_cast<u64>(w) + b.w - 1) / b.w * b.w;
    u64 th = (static_cast<u64>(h) + b.h - 1) / b.h * b.h;
    return static_cast<u32>(tw * th * b.bpp / 8);
}

// ---------------------------------------------------------------------------
// Decoding: every tiled format decodes a whole tile into a small array and
// copies the rows that fall inside the image, so partial tiles need no
// per-pixel bounds checks.

namespace {

inline u16 BE16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }
inline u16 LE16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }

inline void Put(u8* px, u8 r, u8 g, u8 b, u8 a)
{
    px[0] = r;
    px[1] = g;
    px[2] = b;
    px[3] = a;
}

// The source must hold whole tiles even where the image uses only part of one. With w = 10 and
// 8-wide tiles, the second tile of a row supplies two columns, yet src still moves on by the full
// tileBytes.
template <u32 TW, u32 TH, class TileFn>
void DecodeTiles(const u8* src, u32 w, u32 h, u8* out, u32 tileBytes, TileFn decodeTile)
{
    u8 tile[TH][TW][4];
    const u32 tilesX = (w + TW - 1) / TW, tilesY = (h + TH - 1) / TH;
    for (u32 ty = 0; ty < tilesY; ty++) {
        const u32 rows = std::min(TH, h - ty * TH);
        for (u32 tx = 0; tx < tilesX; tx++, src += tileBytes) {
            decodeTile(src, tile);
            const u32 cols = std::min(TW, w - tx * TW);
            for (u32 y = 0; y < rows; y++)
                std::memcpy(out + ((static_cast<size_t>(ty) * TH + y) * w + tx * TW) * 4, tile[y][0], cols * 4);
        }
    }
}

// Built at compile time, hence the v() that initialises the array before the loop. Division
// truncates, with both ends exact at 0 and 255.
template <u32 Max> struct ScaleTable {
    u8 v[Max + 1];
    constexpr ScaleTable() : v()
    {
        for (u32 i = 0; i <= Max; i++)
            v[i] = static_cast<u8>(i * 255 / Max);
    }
};
constexpr ScaleTable<31> kScale5;
constexpr ScaleTable<63> kScale6;
constexpr ScaleTable<7> kScale3;

inline u32 Scale5(u32 v) { return kScale5.v[v]; }

// Both halves are computed and one is picked without a branch: images mix
// opaque and translucent texels freely, and the branch mispredicts.
inline void DecodeRGB5A3(u16 v, u8* px)
{
    // Both candidates hold red in the lowest byte and alpha in the highest, the order in which the
    // final Put takes them apart.
    const u32 opaque = Scale5((v >> 10) & 31) | Scale5((v >> 5) & 31) << 8 | Scale5(v & 31) << 16 | 0xFFu << 24;
    const u32 clear = ((v >> 8) & 15) * 17 | ((v >> 4) & 15) * 17 << 8 | (v & 15) * 17 << 16 |
                      static_cast<u32>(kScale3.v[(v >> 12) & 7]) << 24;
    // Bit 15 becomes a mask of all ones or all zeros. For 0x3F00 it is clear, so the result is red
    // 255, green 0, blue 0 and alpha 3 * 255 / 7 = 109.
    const u32 pick = 0u - (v >> 15);
    const u32 c = (opaque & pick) | (clear & ~pick);
    Put(px, static_cast<u8>(c), static_cast<u8>(c >> 8), static_cast<u8>(c >> 16), static_cast<u8>(c >> 24));
}

// One 4 x 4 CMPR block into a 4 x 4 window of a tile whose rows are `stride` pixels apart.
void DecodeCMPRBlock(const u8* b, u8 (*dst)[4], u32 stride)
{
    u8 pal[4][4];
    BlockPalette(BE16(b), BE16(b + 2), pal);
    for (u32 y = 0; y < 4; y++) {
        // The leftmost pixel sits in the top two bits: 0x1B selects entries 0, 1, 2, 3.
        const u8 row = b[4 + y];
        for (u32 x = 0; x < 4; x++)
            std::memcpy(dst[y * stride + x], pal[(row >> (6 - 2 * x)) & 3], 4);
    }
}

void DecodeDXT1Block(const u8* b, bool fourColour, u8 (*dst)[4])
{
    u8 pal[4][4];
    DecodeDXTColor(LE16(b), LE16(b + 2), fourColour, true, pal);
    // Unlike CMPR, the first pixel is in the lowest two bits, so a first byte of 0xE4 selects 0,
    // 1, 2, 3.
    u32 bits = static_cast<u32>(b[4]) | static_cast<u32>(b[5]) << 8 | static_cast<u32>(b[6]) << 16 |
               static_cast<u32>(b[7]) << 24;
    for (u32 n = 0; n < 16; n++, bits >>= 2)
        std::memcpy(dst[n], pal[bits & 3], 4);
}

void DecodeDXT5Block(const u8* b, u8 (*dst)[4])
{
    // Colour goes first because it writes alpha 255 into every pixel, which the last loop then
    // replaces.
    DecodeDXT1Block(b + 8, true, dst);
    u32 a[8];
    a[0] = b[0];
    a[1] = b[1];
    // The order of the endpoints chooses between six blends and four blends plus fixed 0 and 255.
    // Weights are in 64ths: endpoints 255 and 0 give 219 for the first blend.
    if (a[0] > a[1]) {
        static const u32 kW[6] = {9, 18, 27, 37, 46, 55};
        for (int i = 0; i < 6; i++)
            a[2 + i] = (a[1] * kW[i] + (64 - kW[i]) * a[0] + 32) >> 6;
    } else {
        static const u32 kW[4] = {13, 26, 38, 51};
        for (int i = 0; i < 4; i++)
            a[2 + i] = (a[1] * kW[i] + (64 - kW[i]) * a[0] + 32) >> 6;
        a[6] = 0;
        a[7] = 255;
    }
    // Sixteen 3-bit indices fill 48 bits and some straddle bytes, so they are gathered into one
    // word, low byte first.
    u64 bits = 0;
    for (int i = 0; i < 6; i++)
        bits |= static_cast<u64>(b[2 + i]) << (8 * i);
    for (u32 n = 0; n < 16; n++, bits >>= 3)
        dst[n][3] = static_cast<u8>(a[bits & 7]);
}

} // namespace

// Writes w * h * 4 bytes with no row padding, and does nothing for null pointers or a zero side.
// Colour-index formats get no palette lookup: C4 and C8 come out as grey, C14X2 as RGB5A3.
void GX_PortDecodeLevel(u32 fmt, const void* srcv, u32 w, u32 h, void* rgbav)
{
    const u8* src = static_cast<const u8*>(srcv);
    u8* out = static_cast<u8*>(rgbav);
    if (!src || !out || !w || !h)
        return;
    using Tile88 = u8[8][8][4];
    using Tile84 = u8[4][8][4];
    using Tile44 = u8[4][4][4];
    switch (fmt) {
    case TF_I4:
    case TF_C4:
        DecodeTiles<8, 8>(src, w, h, out, 32, [](const u8* t, Tile88& px) {
            for (u32 i = 0; i < 64; i++) {
                // The high nibble is the left pixel: 0x3A gives 51, then 170. Intensity is copied
                // into alpha too.
                u8 v = static_cast<u8>(((i & 1) ? t[i >> 1] & 15 : t[i >> 1] >> 4) * 17);
                Put(px[i >> 3][i & 7], v, v, v, v);
            }
        });
        break;
    case TF_I8:
    case TF_C8:
        DecodeTiles<8, 4>(src, w, h, out, 32, [](const u8* t, Tile84& px) {
            for (u32 i = 0; i < 32; i++)
                Put(px[i >> 3][i & 7], t[i], t[i], t[i], t[i]);
        });
        break;
    case TF_IA4:
        DecodeTiles<8, 4>(src, w, h, out, 32, [](const u8* t, Tile84& px) {
            for (u32 i = 0; i < 32; i++) {
                u8 v = static_cast<u8>((t[i] & 15) * 17);
                Put(px[i >> 3][i & 7], v, v, v, static_cast<u8>((t[i] >> 4) * 17));
            }
        });
        break;
    case TF_IA8:
        DecodeTiles<4, 4>(src, w, h, out, 32, [](const u8* t, Tile44& px) {
            for (u32 i = 0; i < 16; i++)
                Put(px[i >> 2][i & 3], t[2 * i + 1], t[2 * i + 1], t[2 * i + 1], t[2 * i]);
        });
        break;
    case TF_RGB565:
        DecodeTiles<4, 4>(src, w, h, out, 32, [](const u8* t, Tile44& px) {
            for (u32 i = 0; i < 16; i++) {
                u16 v = BE16(t + 2 * i);
                Put(px[i >> 2][i & 3], kScale5.v[v >> 11], kScale6.v[(v >> 5) & 63], kScale5.v[v & 31], 255);
            }
        });
        break;
    case TF_RGB5A3:
    case TF_C14X2:
        DecodeTiles<4, 4>(src, w, h, out, 32, [](const u8* t, Tile44& px) {
            for (u32 i = 0; i < 16; i++)
                DecodeRGB5A3(BE16(t + 2 * i), px[i >> 2][i & 3]);
        });
        break;
    case TF_RGBA8:
        DecodeTiles<4, 4>(src, w, h, out, 64, [](const u8* t, Tile44& px) {
            // A 64-byte tile is split in two: alpha and red pairs in the first 32 bytes, green and
            // blue pairs in the rest.
            for (u32 i = 0; i < 16; i++)
                Put(px[i >> 2][i & 3], t[2 * i + 1], t[32 + 2 * i], t[32 + 2 * i + 1], t[2 * i]);
        });
        break;
    case TF_CMPR:
        DecodeTiles<8, 8>(src, w, h, out, 32, [](const u8* t, Tile88& px) {
            // The four blocks run left to right, then down, so k = 2 starts at row 4, column 0;
            // the stride of 8 is the width of the whole tile.
            for (u32 k = 0; k < 4; k++)
                DecodeCMPRBlock(t + 8 * k, &px[(k >> 1) * 4][(k & 1) * 4], 8);
        });
        break;
    case TF_PC_RGB8: {
        const size_t n = static_cast<size_t>(w) * h;
        for (size_t i = 0; i < n; i++, src += 3, out += 4)
            Put(out, src[0], src[1], src[2], 255);
        break;
    }
    case TF_PC_RGBA8:
        std::memcpy(out, src, static_cast<size_t>(w) * h * 4);
        break;
    case TF_PC_DXT1:
        DecodeTiles<4, 4>(src, w, h, out, 8,
                          [](const u8* t, Tile44& px) { DecodeDXT1Block(t, false, &px[0][0]); });
        break;
    case TF_PC_DXT5:
        DecodeTiles<4, 4>(src, w, h, out, 16, [](const u8* t, Tile44& px) { DecodeDXT5Block(t, &px[0][0]); });
        break;
    default:
        break; // unknown formats leave the output as it was
    }
}

// ---------------------------------------------------------------------------
// Modifiers.

u32 g_gxTexMods = 0;
static GXTexMod* s_mods = nullptr;
static u32 s_modCap = 0;

// Holds one entry per image handle; setting an image again replaces its matrix and owner.
void GX_TexModSet(const void* image, const f32* m, void* owner)
{
    const u32 handle = Port_PtrToHandle(image);
    if (!handle || !m)
        return;
    GXTexMod* e = nullptr;
    for (u32 i = g_gxTexMods; i-- > 0;)
        if (s_mods[i].image == handle) {
            e = &s_mods[i];
            break;
        }
    if (!e) {
        if (g_gxTexMods == s_modCap) {
            // The old pointer is kept until the call succeeds, so a failed growth leaves the table
            // intact and drops just the new entry. Growth can move the array, which ends the life
            // of pointers from GX_TexModFind.
            void* grown = std::realloc(s_mods, (s_modCap + 16) * sizeof(GXTexMod));
            if (!grown)
                return;
            s_mods = static_cast<GXTexMod*>(grown);
            s_modCap += 16;
        }
        e = &s_mods[g_gxTexMods++];
        e->image = handle;
    }
    std::memcpy(e->m, m, sizeof e->m);
    e->owner = owner;
    // The low bit keeps the key from ever being 0. It depends on the matrix alone, so images with
    // equal matrices share a key.
    e->key = Fnv1a32(e->m, sizeof e->m) | 1u;
}

// Fills each gap with the last entry, so order is not kept and pointers from GX_TexModFind may
// then refer to another image.
void GX_TexModClear(void* owner)
{
    for (u32 i = 0; i < g_gxTexMods;) {
        if (s_mods[i].owner == owner)
            s_mods[i] = s_mods[--g_gxTexMods]; // the moved entry is looked at next
        else
            i++;
    }
}

const GXTexMod* GX_TexModFind(u32 image)
{
    for (u32 i = 0; i < g_gxTexMods; i++)
        if (s_mods[i].image == image)
            return &s_mods[i];
    return nullptr;
}

void GX_TexModApply(const GXTexMod* mod, void* rgbav, u32 w, u32 h)
{
    if (!mod || !rgbav)
        return;
    u8* px = static_cast<u8*>(rgbav);
    const f32* m = mod->m;
    const size_t n = static_cast<size_t>(w) * h;
    for (size_t i = 0; i < n; i++, px += 4) {
        const f32 r = px[0], g = px[1], b = px[2];
        u8 res[3];
        for (int c = 0; c < 3; c++) {
            const f32* row = m + 4 * c;
            // The fourth column is an offset in units of full scale. With row 0.5, 0, 0, 0.25 and
            // red 200 the sum is 100 + 63.75 + 0.5 = 164.25. Results wait in res because all three
            // rows need the original channels; alpha is untouched.
            f32 v = row[0] * r + row[1] * g + row[2] * b + row[3] * 255.0f + 0.5f;
            // NaN from a broken matrix lands on 0
            res[c] = Port_FloatToInt<u8>(v);
        }
        px[0] = res[0];
        px[1] = res[1];
        px[2] = res[2];
    }
}
