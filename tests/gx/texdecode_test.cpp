// Texture formats against hand-computed pixels, level sizes and colour modifiers.
#include <gtest/gtest.h>

#include "gx_tex.h"
#include "tex_writer.h"

#include <array>
#include <cstring>
#include <vector>

namespace {

using RGBA = std::array<u8, 4>;

// Puts slack bytes of 0xEE behind the image, fails if one of them changed, then trims the result
// to exactly w * h * 4 bytes. A write beyond the slack goes unnoticed, so a test that fears a
// larger overrun must pass a larger slack. src must hold the whole level, because only its pointer
// is handed on.
std::vector<u8> Decode(u32 fmt, const std::vector<u8>& src, u32 w, u32 h, size_t slack = 16)
{
    std::vector<u8> out(static_cast<size_t>(w) * h * 4 + slack, 0xEE);
    GX_PortDecodeLevel(fmt, src.data(), w, h, out.data());
    for (size_t i = static_cast<size_t>(w) * h * 4; i < out.size(); i++)
        EXPECT_EQ(out[i], 0xEE) << "wrote past the image at byte " << i;
    out.resize(static_cast<size_t>(w) * h * 4);
    return out;
}

// Pixels lie row by row without padding, four bytes each: in an image 13 wide, x 2, y 1 starts at
// byte (13 + 2) * 4 = 60. Neither coordinate is checked against the image.
RGBA Px(const std::vector<u8>& rgba, u32 w, u32 x, u32 y)
{
    const u8* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

std::string Str(const RGBA& c)
{
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ", " +
           std::to_string(c[3]) + ")";
}

// The colour is variadic because its commas would split a single macro argument. It lands in a
// braced u8 list, so channels computed at run time need a u8 cast to avoid a narrowing error. x
// and y are expanded twice and must have no side effects.
#define EXPECT_PX(rgba, w, x, y, ...) EXPECT_EQ(Str(Px(rgba, w, x, y)), Str(RGBA{__VA_ARGS__})) << "at " << x << ", " << y

} // namespace

// One texel value repeated over one tile; every decoded pixel must be the expected colour.
TEST(TexDecode, TexelValuesOfEveryUncompressedFormat)
{
    struct Case {
        const char* what;
        u32 fmt, tw, th, bits;
        u32 texel;
        RGBA want;
    };
    // 5- and 6-bit channels scale by 255 / 31 or 255 / 63 and round down: 16 * 255 / 31 gives 131.
    // RGB5A3 switches on its top bit. In 0x3A5F it is clear, so alpha is 3, which replicates to 96
    // + 12 + 1 = 109, and the nibbles A, 5 and F times 17 give 170, 85 and 255. IA4 0x3C holds
    // alpha 3 (51) above intensity 12 (204).
    static const Case kCases[] = {
        {"I4 nibble x 17", TF_I4, 8, 8, 4, 0x5, {85, 85, 85, 85}},
        {"C4 is grey", TF_C4, 8, 8, 4, 0xF, {255, 255, 255, 255}},
        {"I8", TF_I8, 8, 4, 8, 0x7F, {127, 127, 127, 127}},
        {"C8 index as grey", TF_C8, 8, 4, 8, 0x2A, {42, 42, 42, 42}},
        {"IA4 low intensity, high alpha", TF_IA4, 8, 4, 8, 0x3C, {204, 204, 204, 51}},
        {"IA8 alpha then intensity", TF_IA8, 4, 4, 16, 0x4090, {0x90, 0x90, 0x90, 0x40}},
        {"RGB565 white", TF_RGB565, 4, 4, 16, 0xFFFF, {255, 255, 255, 255}},
        {"RGB565 r5 16 rounds down", TF_RGB565, 4, 4, 16, 0x8000, {131, 0, 0, 255}},
        {"RGB565 g6 32", TF_RGB565, 4, 4, 16, 0x0400, {0, 129, 0, 255}},
        {"RGB565 b5 1", TF_RGB565, 4, 4, 16, 0x0001, {0, 0, 8, 255}},
        {"RGB5A3 opaque 555", TF_RGB5A3, 4, 4, 16, 0xFC00 | (16 << 5) | 1, {255, 131, 8, 255}},
        {"RGB5A3 alpha 7 is opaque black", TF_RGB5A3, 4, 4, 16, 0x7000, {0, 0, 0, 255}},
        {"RGB5A3 zero is transparent black", TF_RGB5A3, 4, 4, 16, 0x0000, {0, 0, 0, 0}},
        {"RGB5A3 4443", TF_RGB5A3, 4, 4, 16, 0x3A5F, {170, 85, 255, 109}},
        {"C14X2 as RGB5A3", TF_C14X2, 4, 4, 16, 0x3A5F, {170, 85, 255, 109}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> src = TexWriter::Tiled(c.tw, c.th, c.bits, c.tw, c.th, [&](u32, u32) { return c.texel; });
        std::vector<u8> rgba = Decode(c.fmt, src, c.tw, c.th);
        for (u32 y = 0; y < c.th; y++)
            for (u32 x = 0; x < c.tw; x++)
                EXPECT_PX(rgba, c.tw, x, y, c.want[0], c.want[1], c.want[2], c.want[3]);
    }
}

// Several tiles with a partial last row and column: each pixel carries its own
// coordinates, so a tile or nibble put in the wrong place shows.
TEST(TexDecode, TilesLieInRowOrderAndPartialTilesAreDropped)
{
    // 13 x 6 is no multiple of any tile size used here, so the last column of tiles and the last
    // row are cut: I8 needs 2 x 2 tiles, IA8 4 x 2 and I4 2 x 1. The width stays below 16, so x +
    // 16 * y differs for every pixel and never exceeds 92.
    const u32 w = 13, h = 6;
    auto value = [](u32 x, u32 y) { return (x + 16 * y) & 0xFF; };
    struct Case {
        u32 fmt, tw, th, bits;
    };
    for (Case c : {Case{TF_I8, 8, 4, 8}, Case{TF_IA8, 4, 4, 16}, Case{TF_I4, 8, 8, 4}}) {
        SCOPED_TRACE(c.fmt);
        std::vector<u8> src = TexWriter::Tiled(c.tw, c.th, c.bits, w, h, [&](u32 x, u32 y) {
            return c.fmt == TF_I4 ? (x + y) & 15 : c.fmt == TF_IA8 ? 0xFF00 | value(x, y) : value(x, y);
        });
        // Must hold before decoding: if the writer produced fewer bytes than the decoder expects
        // for this size, the decoder would read past src.
        ASSERT_EQ(src.size(), GX_PortLevelSize(c.fmt, w, h));
        std::vector<u8> rgba = Decode(c.fmt, src, w, h);
        for (u32 y = 0; y < h; y++)
            for (u32 x = 0; x < w; x++) {
                const u8 v = static_cast<u8>(c.fmt == TF_I4 ? ((x + y) & 15) * 17 : value(x, y));
                EXPECT_PX(rgba, w, x, y, v, v, v, static_cast<u8>(c.fmt == TF_IA8 ? 255 : v));
            }
    }
}

// One tile is two 32-byte halves, alpha/red pairs first and green/blue pairs second. Texel 5 takes
// bytes 10 and 11 (205, 5) and bytes 42 and 43 (55, 105), which makes the pixel (5, 55, 105, 205).
TEST(TexDecode, RGBA8TileHoldsAlphaRedThenGreenBlue)
{
    std::vector<u8> tile(64);
    for (u32 i = 0; i < 16; i++) {
        tile[2 * i] = static_cast<u8>(200 + i);     // a
        tile[2 * i + 1] = static_cast<u8>(i);       // r
        tile[32 + 2 * i] = static_cast<u8>(50 + i); // g
        tile[33 + 2 * i] = static_cast<u8>(100 + i);
    }
    std::vector<u8> rgba = Decode(TF_RGBA8, tile, 4, 4);
    for (u32 i = 0; i < 16; i++)
        EXPECT_PX(rgba, 4, i % 4, i / 4, u8(i), u8(50 + i), u8(100 + i), u8(200 + i));
}

// These rows are plain and untiled. The three-byte format gets alpha 255, while the four-byte one
// must come through byte for byte.
TEST(TexDecode, PCRowFormats)
{
    std::vector<u8> rgb = {10, 20, 30, 40, 50, 60};
    std::vector<u8> out = Decode(TF_PC_RGB8, rgb, 2, 1);
    EXPECT_PX(out, 2, 0, 0, 10, 20, 30, 255);
    EXPECT_PX(out, 2, 1, 0, 40, 50, 60, 255);
    std::vector<u8> rgba = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(Decode(TF_PC_RGBA8, rgba, 1, 2), rgba);
}

// Red 0xF800 and blue 0x001F expand to 255 and 0; the blends below are worked by hand.
TEST(TexDecode, CMPRFourAndThreeColourBlocks)
{
    const u8 idx[16] = {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // four colours (c0 > c1): (5 c0 + 3 c1) >> 3 and (3 c0 + 5 c1) >> 3
    std::vector<u8> four = TexWriter::CmprBlock(0xF800, 0x001F, idx);
    // three colours (c0 <= c1): both blends (c0 + c1 + (c0 > c1 ? 1 : 0)) >> 1, entry 3 transparent
    std::vector<u8> three = TexWriter::CmprBlock(0x001F, 0xF800, idx);
    // An 8 x 8 tile is four 4 x 4 blocks in the order top-left, top-right, bottom-left,
    // bottom-right, so the three-colour block starts at x 4 of the first row.
    std::vector<u8> tile = four;
    TexWriter::Append(tile, three);
    TexWriter::Append(tile, TexWriter::CmprBlock(0x07E0, 0, {}));     // bottom-left: solid green
    // Block colours repeat their high bits instead of scaling: 16 becomes 128 + 4 = 132 and 32
    // becomes 128 + 2 = 130, where the RGB565 texels above give 131 and 129.
    TexWriter::Append(tile, TexWriter::CmprBlock(0x8410, 0xFFFF, {})); // bottom-right: 5/6-bit replication

    std::vector<u8> rgba = Decode(TF_CMPR, tile, 8, 8);
    EXPECT_PX(rgba, 8, 0, 0, 255, 0, 0, 255);
    EXPECT_PX(rgba, 8, 1, 0, 0, 0, 255, 255);
    // Red is (5 * 255) >> 3 = 159 and blue (3 * 255) >> 3 = 95. Index 3 swaps the two weights.
    EXPECT_PX(rgba, 8, 2, 0, 159, 0, 95, 255);
    EXPECT_PX(rgba, 8, 3, 0, 95, 0, 159, 255);
    EXPECT_PX(rgba, 8, 0, 1, 95, 0, 159, 255); // second row starts with index 3
    EXPECT_PX(rgba, 8, 4, 0, 0, 0, 255, 255);
    EXPECT_PX(rgba, 8, 5, 0, 255, 0, 0, 255);
    // The extra 1 is decided per channel. Red has c0 0 and c1 255, so 255 >> 1 = 127; blue has
    // them the other way round, so 256 >> 1 = 128.
    EXPECT_PX(rgba, 8, 6, 0, 127, 0, 128, 255);
    EXPECT_PX(rgba, 8, 7, 0, 127, 0, 128, 0); // three-colour index 3: the average, transparent
    EXPECT_PX(rgba, 8, 1, 6, 0, 255, 0, 255);
    EXPECT_PX(rgba, 8, 7, 7, 132, 130, 132, 255);
}

// A 4 x 4 image still occupies a whole 32-byte tile. The three blocks outside it are blue, so any
// of them leaking into the picture shows against the red.
TEST(TexDecode, SmallCMPRImageReadsOnlyTheTopLeftBlock)
{
    std::vector<u8> tile = TexWriter::CmprBlock(0xF800, 0, {});
    for (int k = 0; k < 3; k++)
        TexWriter::Append(tile, TexWriter::CmprBlock(0x001F, 0, {}));
    ASSERT_EQ(GX_PortLevelSize(TF_CMPR, 4, 4), tile.size());
    // An unclipped 8 x 8 tile would be 256 bytes where the image has 64; the wider slack is there
    // to catch it.
    std::vector<u8> rgba = Decode(TF_CMPR, tile, 4, 4, 256);
    for (u32 y = 0; y < 4; y++)
        for (u32 x = 0; x < 4; x++)
            EXPECT_PX(rgba, 4, x, y, 255, 0, 0, 255);
}

TEST(TexDecode, DXT1Blocks)
{
    const u8 idx[16] = {0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<u8> src = TexWriter::Dxt1Block(0xF800, 0x001F, idx); // four colours: (43 c0 + 21 c1 + 32) >> 6
    TexWriter::Append(src, TexWriter::Dxt1Block(0x001F, 0xF800, idx)); // three: (c0 + c1 + 1) >> 1, black
    std::vector<u8> rgba = Decode(TF_PC_DXT1, src, 8, 4);
    EXPECT_PX(rgba, 8, 0, 0, 255, 0, 0, 255);
    EXPECT_PX(rgba, 8, 1, 0, 0, 0, 255, 255);
    // (43 * 255 + 32) >> 6 = 171 for red and (21 * 255 + 32) >> 6 = 84 for blue, unlike the 159
    // and 95 that CMPR makes from the same two colours.
    EXPECT_PX(rgba, 8, 2, 0, 171, 0, 84, 255);
    EXPECT_PX(rgba, 8, 3, 0, 84, 0, 171, 255);
    EXPECT_PX(rgba, 8, 0, 1, 255, 0, 0, 255);
    EXPECT_PX(rgba, 8, 6, 0, 128, 0, 128, 255);
    EXPECT_PX(rgba, 8, 7, 0, 0, 0, 0, 255); // the PC drew it opaque
}

TEST(TexDecode, DXT5AlphaPalettesAndFourColourColours)
{
    const u8 aidx[16] = {2, 7, 6, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const u8 idx[16] = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // a0 > a1: eight values; c0 < c1 still reads as four colours in a DXT5 block
    std::vector<u8> src = TexWriter::Dxt5Block(200, 100, aidx, 0x001F, 0xF800, idx);
    // a0 <= a1: six values, then 0 and 255
    TexWriter::Append(src, TexWriter::Dxt5Block(100, 200, aidx, 0x001F, 0xF800, idx));
    std::vector<u8> rgba = Decode(TF_PC_DXT5, src, 8, 4);
    // The exact blend for alpha index 2 is (6 * 200 + 100) / 7 = 185.7, for index 7 it is 114.3
    // and for index 6 it is 128.6. The expected 186, 114 and 128 follow neither plain rounding nor
    // truncation, so a tidier formula in the decoder would fail here.
    EXPECT_PX(rgba, 8, 0, 0, 171, 0, 84, 186);
    EXPECT_PX(rgba, 8, 1, 0, 0, 0, 255, 114);
    EXPECT_PX(rgba, 8, 2, 0, 0, 0, 255, 128);
    EXPECT_PX(rgba, 8, 3, 0, 0, 0, 255, 200);
    EXPECT_PX(rgba, 8, 0, 1, 0, 0, 255, 100);
    // In the six-value palette index 2 is (4 * 100 + 200) / 5 = 120, and indices 6 and 7 are the
    // fixed 0 and 255.
    EXPECT_PX(rgba, 8, 4, 0, 171, 0, 84, 120);
    EXPECT_PX(rgba, 8, 5, 0, 0, 0, 255, 255);
    EXPECT_PX(rgba, 8, 6, 0, 0, 0, 255, 0);
}

TEST(TexDecode, UnknownFormatWritesNothing)
{
    std::vector<u8> src(32, 0x55);
    std::vector<u8> out(64, 0xEE);
    GX_PortDecodeLevel(7, src.data(), 4, 4, out.data());
    EXPECT_EQ(out, std::vector<u8>(64, 0xEE));
}

TEST(TexDecode, LevelSizesRoundUpToWholeTiles)
{
    struct Case {
        u32 fmt, w, h, bytes;
    };
    // I4 9 x 9 needs 2 x 2 tiles of 32 bytes, 128 in all, and DXT1 5 x 5 needs 2 x 2 blocks of 8.
    // The PC row formats are not padded: 3 * 2 * 3 = 18. The unknown format 99 still gets a size,
    // equal to four 32-byte tiles of 4 x 4.
    static const Case kCases[] = {
        {TF_I4, 1, 1, 32},        {TF_I4, 9, 9, 128},       {TF_I8, 8, 4, 32},       {TF_IA4, 9, 5, 128},
        {TF_RGB5A3, 5, 4, 64},    {TF_RGBA8, 4, 4, 64},     {TF_CMPR, 4, 4, 32},     {TF_CMPR, 16, 8, 64},
        {TF_PC_RGB8, 3, 2, 18},   {TF_PC_RGBA8, 3, 2, 24},  {TF_PC_DXT1, 5, 5, 32},  {TF_PC_DXT5, 4, 4, 16},
        {99, 5, 5, 128},          {TF_RGB565, 2048, 2048, 2048u * 2048 * 2},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(GX_PortLevelSize(c.fmt, c.w, c.h), c.bytes) << "format " << c.fmt << " " << c.w << "x" << c.h;
}

// Each of the three rows makes one output channel from red, green and blue weights plus an offset,
// where an offset of 1 stands for 255. Alpha passes through unchanged.
TEST(TexModifier, MatrixRowsMixChannelsAndClamp)
{
    struct Case {
        const char* what;
        f32 m[12];
        RGBA in, want;
    };
    // Halves round up: 1.5 to 2, 2.5 to 3 and 127.5 to 128. In the clamp case red reaches 400,
    // green -255 and blue 200 + 127.5, so both limits are hit.
    static const Case kCases[] = {
        {"offset rows turn every pixel white", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {10, 20, 30, 40}, {255, 255, 255, 40}},
        {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {"swap red and blue", {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0}, {10, 20, 30, 0}, {30, 20, 10, 0}},
        {"rounds to nearest", {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0}, {3, 5, 255, 7}, {2, 3, 128, 7}},
        {"clamps both ends", {2, 0, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0.5f}, {200, 20, 200, 1}, {255, 0, 255, 1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        GXTexMod mod{};
        std::memcpy(mod.m, c.m, sizeof mod.m);
        RGBA px = c.in;
        GX_TexModApply(&mod, px.data(), 1, 1);
        EXPECT_EQ(Str(px), Str(c.want));
    }
}

TEST(TexModifier, OneEntryPerImageRemovedByItsOwner)
{
    static u8 imageA[32], imageB[32], imageC[32];
    // Both owners hold 0, so only their addresses can tell them apart.
    int ownerX = 0, ownerY = 0;
    const f32 m1[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const f32 m2[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Counts are compared with this starting value, so entries already in the table do not disturb
    // the test.
    const u32 base = g_gxTexMods;
    const u32 a = Port_PtrToHandle(imageA), b = Port_PtrToHandle(imageB), c = Port_PtrToHandle(imageC);

    GX_TexModSet(imageA, m1, &ownerX);
    // Copied out now, because setting the same image again replaces its entry and the old key
    // would be gone.
    const u32 key1 = GX_TexModFind(a)->key;
    GX_TexModSet(imageA, m2, &ownerX);
    EXPECT_EQ(g_gxTexMods, base + 1);
    ASSERT_NE(GX_TexModFind(a), nullptr);
    EXPECT_EQ(GX_TexModFind(a)->m[3], 1.0f);
    // A new matrix must change the key even though image and owner stay the same; the low bit is
    // set in any case checked here.
    EXPECT_NE(GX_TexModFind(a)->key, key1);
    EXPECT_EQ(GX_TexModFind(a)->key & 1, 1u);

    GX_TexModSet(nullptr, m1, &ownerX);
    EXPECT_EQ(g_gxTexMods, base + 1);

    // Entries now stand as A (X), B (Y), C (X). Clearing Y takes out the middle one and must spare
    // A, and leaves X's two entries for the second clear.
    GX_TexModSet(imageB, m1, &ownerY);
    GX_TexModSet(imageC, m1, &ownerX);
    GX_TexModClear(&ownerY);
    EXPECT_EQ(GX_TexModFind(b), nullptr);
    EXPECT_NE(GX_TexModFind(a), nullptr);
    // Adjacent entries of one owner: the entry moved into a freed place is looked at too.
    GX_TexModClear(&ownerX);
    EXPECT_EQ(GX_TexModFind(a), nullptr);
    EXPECT_EQ(GX_TexModFind(c), nullptr);
    EXPECT_EQ(g_gxTexMods, base);
}
