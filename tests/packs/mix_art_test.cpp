// A mixed build's interface art: copies found by their alpha shape, font
// pages compared glyph by glyph, and mixed loads of an interface pack whose
// art comes from one set and whose press-start line reads the recipe's text.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data_pack.h"
#include "file_streaming.h"
#include "game_heap.h"
#include "mix.h"
#include "mix_fixtures.h"
#include "mix_recipe_test.h"
#include "mix_iface_fixtures.h"
#include "pack_hooks.h"
#include "pack_writer.h"
#include "port_mix.h"
#include "port_services.h"
#include "script_builder.h"
#include "test_env.h"

namespace fs = std::filesystem;
using PackWriter::Layout;

namespace {

// A decoded copy of `w` x `h` whose pixels `fn` gives as RGBA.
template <class F> RelTex Decoded(u32 w, u32 h, std::vector<u8>& px, F fn)
{
    px.assign(size_t(w) * h * 4, 0);
    for (u32 y = 0; y < h; y++)
        for (u32 x = 0; x < w; x++) {
            const u32 c = fn(x, y);
            for (u32 k = 0; k < 4; k++)
                px[4 * (size_t(y) * w + x) + k] = u8(c >> (24 - 8 * k));
        }
    RelTex t{};
    t.ok = 1;
    t.w = w;
    t.h = h;
    t.rgba = px.data();
    return t;
}

struct MixEnv : MixFixtures::RecipeTest {
    void SetUp() override
    {
        dir = TestEnv::MakeTempDir("mixart");
        setenv("ZOLT_QDL_DIR", (dir + "/qdl").c_str(), 1);
        for (const char* k : {"ZOLT_MIX_GC", "ZOLT_MIX_PC", "ZOLT_MIX_PS2"})
            setenv(k, (dir + "/none").c_str(), 1);
    }
};

// The own copy's alpha: half clear, half solid.
u32 OwnAlpha(u32 x) { return x < 4 ? 20 : 200; }

TEST_F(MixEnv, ShapePairTakesAClearWinnerOrTheTexturesOwnIndex)
{
    // The set's textures 0-5 differ from the own copy's alpha by these amounts; 6 has another size.
    const u32 deltas[6] = {3, 10, 9, 30, 80, 20};
    PackWriter::Archive a(Layout::GameCube);
    PackWriter::Pack& p = a.AddPack(0, 9);
    p.data.U32(0);
    for (u32 d : deltas)
        p.AddRgba8Texture(8, 8, [d](u32 x, u32) { return 0x40404000u | (OwnAlpha(x) + d); });
    p.AddRgba8Texture(4, 4, [](u32, u32) { return 0x404040FFu; });
    ASSERT_TRUE(PackWriter::WriteArchive(dir + "/gc", "mixa", a));
    setenv("ZOLT_MIX_GC", (dir + "/gc").c_str(), 1);
    Setup(R"({"name": "a", "releases": ["gc"]})");
    MixPack mp;
    MixPack_Set(&mp, "mixa.qgc", 0, 9);
    RelPack rp;
    RelPack_Open(&rp, &mp, 0);
    ASSERT_TRUE(rp.ok);

    std::vector<u8> px, solid;
    const RelTex own = Decoded(8, 8, px, [](u32 x, u32) { return 0x40404000u | OwnAlpha(x); });
    const RelTex opaque = Decoded(8, 8, solid, [](u32, u32) { return 0x404040FFu; });
    struct Case {
        const char* what;
        std::vector<u32> free; // the set's textures not taken yet
        u32 idx;
        bool uniform;
        s32 want;
    };
    const Case cases[] = {
        {"3 and 10: the best", {0, 1}, 6, false, 0},
        {"3 and 9: the texture's own index, scored 9", {0, 2}, 2, false, 2},
        {"3 and 9: its own index is no candidate", {0, 2}, 6, false, -1},
        {"3 and 9: its own index scores 30", {0, 2, 3}, 3, false, -1},
        {"30 and 80: none", {3, 4}, 6, false, -1},
        {"one candidate of 3", {0}, 6, false, 0},
        {"nearly opaque: the same index", {5}, 5, true, 5},
        {"nearly opaque: the same index has another size", {6}, 6, true, -1},
        {"nearly opaque: the same index is taken", {}, 5, true, -1},
    };
    for (const Case& c : cases) {
        std::vector<u8> taken(1024, 1);
        for (u32 f : c.free)
            taken[f] = 0;
        RelTex out;
        const s32 got = ShapePair(&rp, &mp, 1, c.idx, c.uniform ? &opaque : &own, taken.data(), &out);
        EXPECT_EQ(got, c.want) << c.what;
        if (got >= 0) {
            EXPECT_TRUE(out.ok && out.w == 8) << c.what;
            EXPECT_EQ(taken[size_t(got)], 1) << c.what << ": marked taken";
        }
        RelTex_Free(&out);
    }
    EXPECT_EQ(PortMix_Stats().artByShape, 4u);
    RelPack_Close(&rp);
}

TEST_F(MixEnv, InterfaceUsesFollowTheTextureRelocations)
{
    using namespace ScriptBuilder;
    Screen s;
    s.objects.push_back(Object{});
    Object text;
    text.type = IFACE_DEF_TEXT;
    text.text = std::string(1, 'x');
    s.objects.push_back(text);
    PackWriter::Blob b;
    b.U32(0);
    Written w;
    b.Pointer(Write(b, s, &w)); // headers are found through the words that point at them
    // The image shows share pack 7's texture 3; the text's font this pack's page 0.
    const u32 relocs = b.U32(w.textures[0].first);
    b.U32((7u << 16) | 3);
    b.U32(w.fonts[0]);
    b.U32(0);
    Placed placed(b);
    DataPack pack{};
    strcpy(pack.refs[0].name, "shr_mixart");
    pack.refs[0].id = 7;
    pack.relocs.v = placed.Handle(relocs);
    pack.numRelocs = 2;
    u8* base = placed.At<u8>(0);
    const u32 numPointers = u32(b.Pointers().size());

    PortMix_NoteUiRefs(&pack, base, placed.Size(), 1, b.Pointers().data(), numPointers, nullptr, 0);
    const PortMixUiRef* ref = PortMix_FindUiRef("shr_mixart", 7, 3, 0);
    ASSERT_NE(ref, nullptr) << "the share pack's texture the image shows";
    EXPECT_EQ(ref->what, PORTMIX_UI_ART);

    Setup(R"({"name": "m", "releases": ["gc"]})");
    MixPack mp;
    MixPack_Set(&mp, "mixi", DATAPACK_INTERFACE, 5);
    std::vector<u8> marks = MixMarks(&pack, &mp, base, placed.Size(), 2, b.Pointers().data(), numPointers, nullptr, 0);
    EXPECT_EQ(marks, (std::vector<u8>{2, 0})) << "the font's page";
    // The share pack marks its texture 3 from the list, once.
    MixPack_Set(&mp, "shr_mixart", DATAPACK_SHARE, 7);
    marks = MixMarks(nullptr, &mp, base, placed.Size(), 4, b.Pointers().data(), numPointers, nullptr, 0);
    EXPECT_EQ(marks, (std::vector<u8>{0, 0, 0, 1}));
    EXPECT_EQ(PortMix_Stats().uiShared, 1u);
}

TEST(MixArt, GlyphDistanceComparesBlocksOfTheLargerPage)
{
    auto glyph = [](u32 x, u32 y) { return (x * 7 + y * 3) % 5 < 2 ? 0xFFFFFFFFu : 0x00000000u; };
    std::vector<u8> a, b, c, d, e;
    const RelTex set = Decoded(128, 128, a, glyph);
    const RelTex sharp = Decoded(256, 256, b, [&](u32 x, u32 y) { return glyph(x / 2, y / 2); });
    // Clear pixels count as black whatever their colour.
    const RelTex tinted = Decoded(256, 256, c, [&](u32 x, u32 y) { return glyph(x / 2, y / 2) | 0x00FF0000u; });
    const RelTex other = Decoded(256, 256, d, [&](u32 x, u32 y) { return glyph(x / 2 + 1, y / 2); });
    const RelTex odd = Decoded(200, 200, e, glyph);
    EXPECT_FLOAT_EQ(GlyphDistance(&sharp, &set), 0.f);
    EXPECT_FLOAT_EQ(GlyphDistance(&set, &sharp), 0.f) << "either order";
    EXPECT_FLOAT_EQ(GlyphDistance(&tinted, &set), 0.f);
    EXPECT_GE(GlyphDistance(&other, &set), 12.f);
    EXPECT_FLOAT_EQ(GlyphDistance(&odd, &set), 255.f) << "200 is no multiple of 128";
}

u32 At(u32 handle, u32 off)
{
    u32 v;
    memcpy(&v, static_cast<const u8*>(Port_HandleToPtr(handle)) + off, 4);
    return v;
}
u16 Be16(const u8* p) { return u16(p[0] << 8 | p[1]); }

struct MixedInterface : MixEnv {
    void SetUp() override
    {
        MixEnv::SetUp();
        ASSERT_TRUE(PackWriter::WriteArchive(dir + "/gc", "mixi", MixFixtures::InterfacePack(Layout::GameCube)));
        ASSERT_TRUE(PackWriter::WriteArchive(dir + "/pc", "mixi", MixFixtures::InterfacePack(Layout::PC)));
        ASSERT_TRUE(PackWriter::WriteArchive(dir + "/ps2", "mixi", MixFixtures::InterfacePack(Layout::PS2)));
        setenv("ZOLT_MIX_GC", (dir + "/gc").c_str(), 1);
        setenv("ZOLT_MIX_PC", (dir + "/pc").c_str(), 1);
        setenv("ZOLT_MIX_PS2", (dir + "/ps2").c_str(), 1);
    }
    // The texts of the screen's objects 1 to 3, through their records.
    static std::vector<std::string> Texts(const DataPack& pack)
    {
        const u32 table = At(pack.base.v, 4);
        const u32 header = At(table, 0);
        const u32 objects = At(header, 16);
        std::vector<std::string> out;
        for (u32 i = 1; i <= 3; i++) {
            const u32 text = At(objects + 108 * i, 20);
            const u32 cell = At(text, 0);
            out.emplace_back(static_cast<const char*>(Port_HandleToPtr(At(cell, 0))));
        }
        return out;
    }
    // The format code and width of texture i's rewritten header.
    static std::pair<u32, u32> Header(const DataPack& pack, u32 i)
    {
        const u8* h = pack.base.get() + TexHeader(0, pack.textureData - pack.base.v, i);
        return {Be16(h), Be16(h + 2)};
    }
};

TEST_F(MixedInterface, ArtFromOneSetFontsFromThePCPressStartFromTheRecipe)
{
    const std::string line = "PRESS ANY BUTTON TO START THE MIXED GAME NOW!!!"; // 47 characters
    ASSERT_EQ(line.size(), 47u);
    struct Case {
        const char* iface;
        u32 artFrom[3], fontFrom[3], byShape;
        u32 art0Code; // texture 0's format code: 0x101 made here
    };
    const Case cases[] = {
        // Yellow on a GameCube base: the GameCube's art whatever "assets" says, turned to the PC's colours.
        {"gc", {2, 0, 0}, {1, 1, 0}, 0, 0x101},
        // Silver: the PS2's paired art, and its texture 4 found by shape.
        {"ps2", {0, 0, 2}, {0, 1, 1}, 1, 0x101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iface);
        // A recipe of its own per case: the pack cache keeps each mix apart.
        const std::string iface = c.iface;
        Setup(R"({"name": "i)" + iface + R"(", "releases": ["gc", "pc", "ps2"], "look": "pc", "interface": ")" + iface +
              R"(", "press_start": ")" + line + R"(", "assets": [{"match": "*", "from": ["pc"]}]})");
        DataPack pack{};
        ASSERT_TRUE(DataPack_LoadFile("mixi", &pack, DATAPACK_INTERFACE, 5));
        const PortMixStats& s = PortMix_Stats();
        for (u32 r = 0; r < 3; r++) {
            EXPECT_EQ(s.artFrom[r], c.artFrom[r]) << r;
            EXPECT_EQ(s.fontFrom[r], c.fontFrom[r]) << r;
        }
        EXPECT_EQ(s.fontOther, 1u) << "page 2's glyphs differ on the PC";
        EXPECT_EQ(s.artByShape, c.byShape);
        EXPECT_EQ(s.uiElsewhere, 0u);
        EXPECT_EQ(Header(pack, 0).first, c.art0Code);
        EXPECT_EQ(Header(pack, 1), std::make_pair(0x101u, 16u)) << "the PC's sharper page";
        EXPECT_EQ(Header(pack, 3), std::make_pair(0x101u, 8u)) << "no interface's: the PC's by the rule";
        const std::vector<std::string> texts = Texts(pack);
        EXPECT_EQ(texts[0], line);
        EXPECT_EQ(texts[1], "Options");
        EXPECT_EQ(texts[2], "press start") << "role 0 is no press-start line";
        DataPack_ReleaseDataPack(&pack);
        DataPack_CloseFiles();
    }
}

// The silver set on a PC base: art follows the PS2 object that shows it
// where the colour pass paired the screens, not the pairing row, which here
// pairs each texture with the PS2's of its index.
TEST_F(MixEnv, SilverArtIsThePairedObjectsTexture)
{
    ASSERT_TRUE(PackWriter::WriteArchive(dir + "/pc", "ifo", MixIfaceFixtures::ColourPack(Layout::PC, false).archive));
    ASSERT_TRUE(PackWriter::WriteArchive(dir + "/ps2", "ifo", MixIfaceFixtures::ColourPack(Layout::PS2, true).archive));
    setenv("ZOLT_MIX_PC", (dir + "/pc").c_str(), 1);
    setenv("ZOLT_MIX_PS2", (dir + "/ps2").c_str(), 1);
    Setup(R"({"name": "o", "releases": ["pc", "ps2"], "interface": "ps2", "base": [{"match": "*", "from": "pc"}]})");
    DataPack pack{};
    ASSERT_TRUE(DataPack_LoadFile("ifo", &pack, DATAPACK_INTERFACE, 1));
    const PortMixStats& s = PortMix_Stats();
    EXPECT_EQ(s.artByObject, 3u);
    EXPECT_EQ(s.artFrom[2], 3u);
    EXPECT_EQ(s.artFallback, 0u);

    MixPack mp;
    MixPack_Set(&mp, "ifo.qgc", DATAPACK_INTERFACE, 1);
    RelPack ps2, pc;
    RelPack_Open(&ps2, &mp, 2);
    RelPack_Open(&pc, &mp, 1);
    ASSERT_TRUE(ps2.ok && pc.ok);
    // Base texture i as its objects show it on the PS2 (the colour pass's map); 2 is shown by none and stays.
    const struct {
        u32 rel, index;
    } want[4] = {{2, 2}, {2, 3}, {1, 2}, {2, 0}};
    const u8* base = pack.base.get();
    for (u32 i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        const u8* h = base + TexHeader(1, pack.textureData - pack.base.v, i);
        u32 handle;
        memcpy(&handle, h + 8, 4);
        RelTex t;
        RelTex_Read(&t, want[i].rel == 2 ? &ps2 : &pc, &mp, want[i].index);
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(Be16(h + 2), t.w);
        // The PS2's indexed copies are made into 32-bit colour; the PC's own stays as stored.
        if (want[i].rel == 2) {
            RelTex_Decode(&t, 2);
            ASSERT_TRUE(t.ok);
            EXPECT_EQ(Be16(h), 0x101u);
            EXPECT_EQ(memcmp(Port_HandleToPtr(handle), t.rgba, size_t(t.w) * t.h * 4), 0);
        } else {
            EXPECT_EQ(memcmp(Port_HandleToPtr(handle), t.pix, t.size), 0);
        }
        RelTex_Free(&t);
    }
    RelPack_Close(&ps2);
    RelPack_Close(&pc);
    DataPack_ReleaseDataPack(&pack);
}

} // namespace
