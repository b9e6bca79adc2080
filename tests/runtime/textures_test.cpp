// The texture table: loose BTF and Targa files, sharing by name, pack
// textures and the texture objects.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "data_folder.h"
#include "game_main.h"
#include "gfx.h"
#include "runtime_fixture.h"
#include "tex_writer.h"
#include "textures.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Textures : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        folder_.Open("tex");
        Gfx_TextureHandler_Destroy();
        Gfx_TextureHandler_Create();
    }
    void TearDown() override { Gfx_TextureHandler_Destroy(); }

    void Write(const std::string& name, const Bytes& bytes)
    {
        std::ofstream(folder_ + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    static Bytes Image(s32 id, size_t n)
    {
        const u8* p = static_cast<const u8*>(Gfx_PortTextureImage(id));
        return p ? Bytes(p, p + n) : Bytes{};
    }
    static bool Free(s32 id) { return !m_texture[id].data && !m_texture[id].refCount; }

    TestEnv::DataFolder folder_;
};

struct DecodeCase {
    const char* what;
    const char* file;
    Bytes bytes;
    u16 across, rows, format;
    u32 pipe; // the texture object's format
    Bytes rgba;
};

TEST_F(Textures, EveryDepthDecodesToRedGreenBlue)
{
    using TexWriter::Btf;
    using TexWriter::Tga;
    const DecodeCase cases[] = {
        // Palette entries are blue, green, red(, alpha); index 2 lies past the two entries and reads black.
        {"btf 8", "a.btf", Btf(1, 1, 3, 8, 2, 0, {1, 2, 3, 4, 5, 6, 1, 0, 2}), 3, 1, 0, 0x40,
         {6, 5, 4, 3, 2, 1, 0, 0, 0}},
        {"btf 9", "a.btf", Btf(2, 1, 2, 9, 1, 0, {1, 2, 3, 4, 0, 0}), 2, 1, 1, 0x41, {3, 2, 1, 4, 3, 2, 1, 4}},
        {"btf 12", "a.btf", Btf(3, 4, 4, 12, 0, 0, Bytes(8, 0xA5)), 4, 4, 4, 14, Bytes(8, 0xA5)},
        {"btf 24", "a.btf", Btf(1, 2, 1, 24, 0, 0, {1, 2, 3, 4, 5, 6}), 1, 2, 0, 0x40, {3, 2, 1, 6, 5, 4}},
        {"btf 32", "a.btf", Btf(1, 1, 1, 32, 0, 0, {1, 2, 3, 4}), 1, 1, 1, 0x41, {3, 2, 1, 4}},
        // 0x7C1F: red 31, green 0, blue 31; 0x03E0: green only.
        {"tga 16", "a.tga", Tga(2, 1, 16, {0x1F, 0x7C, 0xE0, 0x03}), 2, 1, 0, 0x40, {248, 0, 248, 0, 248, 0}},
        {"tga 24 with an id field", "a.tga", Tga(1, 2, 24, {1, 2, 3, 4, 5, 6}, 2, 0, 3), 1, 2, 0, 0x40,
         {3, 2, 1, 6, 5, 4}},
        {"tga 32", "a.tga", Tga(1, 1, 32, {1, 2, 3, 4}), 1, 1, 1, 0x41, {3, 2, 1, 4}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        Gfx_TextureHandler_Destroy();
        Gfx_TextureHandler_Create();
        std::remove((folder_ + "/a.btf").c_str());
        std::remove((folder_ + "/a.tga").c_str());
        Write(c.file, c.bytes);
        ASSERT_EQ(Gfx_LoadTexture("a"), 1);
        const Texture& t = m_texture[1];
        EXPECT_EQ(t.texWidth, c.across);
        EXPECT_EQ(t.width, c.rows);
        EXPECT_EQ(t.format, c.format);
        EXPECT_EQ(t.refCount, 1);
        EXPECT_EQ(t.fromPack, 0);
        EXPECT_STREQ(t.name, "a");
        EXPECT_EQ(Image(1, c.rgba.size()), c.rgba);
        EXPECT_EQ(m_gxTexObjArray[1].w[2], c.pipe);
        EXPECT_EQ(m_gxTexObjArray[1].w[1], u32(c.across) << 16 | c.rows);
        EXPECT_EQ(m_gxTexObjArray[1].w[3], 1u << 8 | 1u) << "repeats both ways";
    }
}

TEST_F(Textures, RefusedFilesLeaveTheEntryFree)
{
    using TexWriter::Btf;
    using TexWriter::Tga;
    const struct {
        const char* what;
        const char* file;
        Bytes bytes;
    } cases[] = {
        {"side 0", "r.btf", Btf(1, 0, 4, 24, 0, 0, Bytes(12))},
        {"side 1025", "r.btf", Btf(1, 1025, 1, 24, 0, 0, Bytes(3 * 1025))},
        {"depth 16", "r.btf", Btf(1, 1, 1, 16, 0, 0, Bytes(2))},
        {"300 colours", "r.btf", Btf(1, 1, 1, 8, 300, 0, Bytes(901))},
        {"version 4", "r.btf", Btf(4, 1, 1, 24, 0, 0, Bytes(3))},
        {"short texels", "r.btf", Btf(2, 2, 2, 32, 0, 0, Bytes(15))},
        {"short palette", "r.btf", Btf(2, 1, 1, 8, 4, 0, Bytes(5))},
        {"short header", "r.btf", Bytes{3, 0, 1, 0, 1, 0, 24, 0, 0, 0, 0, 0, 0}},
        {"tga colour map", "r.tga", Tga(1, 1, 24, Bytes(3), 2, 1)},
        {"tga run-length", "r.tga", Tga(1, 1, 24, Bytes(4), 10)},
        {"tga depth 8", "r.tga", Tga(1, 1, 8, Bytes(1))},
        {"tga short", "r.tga", Tga(2, 2, 24, Bytes(11))},
        {"tga side 0", "r.tga", Tga(0, 2, 24, Bytes(6))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove((folder_ + "/r.btf").c_str());
        std::remove((folder_ + "/r.tga").c_str());
        Write(c.file, c.bytes);
        EXPECT_EQ(Gfx_LoadTexture("r"), -1);
        EXPECT_TRUE(Free(1));
        EXPECT_EQ(GXGetTexObjData(&m_gxTexObjArray[1]), nullptr);
    }
    EXPECT_EQ(Gfx_LoadTexture("missing"), -1);
    Write("ok.tga", TexWriter::Tga(1, 1, 24, Bytes(3)));
    EXPECT_EQ(Gfx_LoadTexture("ok"), 1) << "the refusals left id 1 free";
}

TEST_F(Textures, NamesAreCutAndSharedIgnoringCase)
{
    const Bytes pixel = TexWriter::Btf(1, 1, 1, 24, 0, 0, {1, 2, 3});
    Write("road.btf", pixel);
    Write("_none_.tga", TexWriter::Tga(1, 1, 24, {1, 2, 3}));
    const std::string longName = std::string(34, 'x');
    Write(longName + ".btf", pixel);

    EXPECT_EQ(Gfx_LoadTexture("_NONE_"), -1);
    const s32 road = Gfx_LoadTexture("road.btf");
    EXPECT_EQ(road, 1);
    EXPECT_EQ(Gfx_LoadTexture("Road.TGA"), road) << "both cut to road";
    EXPECT_EQ(m_texture[road].refCount, 2);
    EXPECT_EQ(Gfx_LoadTexture("_none_.tga"), 2) << "an ordinary name in lower case";
    EXPECT_STREQ(m_texture[2].name, "_none_");

    const s32 first = Gfx_LoadTexture((longName + "aaaaaa").c_str());
    EXPECT_EQ(first, 3);
    EXPECT_EQ(std::string(m_texture[first].name), longName);
    EXPECT_EQ(Gfx_LoadTexture((longName + "bbbbbb").c_str()), first) << "matched on the first 34 characters";

    // Unloading: the shared entry lives until its last reference; a free id changes nothing.
    Gfx_UnLoadTexture(u16(road));
    EXPECT_EQ(m_texture[road].refCount, 1);
    EXPECT_NE(Gfx_PortTextureImage(road), nullptr);
    Gfx_UnLoadTexture(u16(road));
    EXPECT_TRUE(Free(road));
    EXPECT_EQ(m_texture[road].name[0], 0);
    EXPECT_EQ(GXGetTexObjData(&m_gxTexObjArray[road]), nullptr);
    Gfx_UnLoadTexture(u16(road));
    EXPECT_EQ(m_texture[road].refCount, 0);
    Gfx_UnLoadTexture(60000);
    EXPECT_EQ(Gfx_LoadTexture("road"), road) << "the lowest free id again";

    Gfx_TextureManager_Init();
    for (s32 id = 1; id < m_totalTextures; id++)
        ASSERT_TRUE(Free(id)) << id;
}

TEST_F(Textures, MipChainsRecordTheLevelsTheFileHolds)
{
    // One side of 1: one level whatever numMips says.
    Write("thin.btf", TexWriter::Btf(1, 1, 512, 24, 0, 5, Bytes(3 * 512, 7)));
    const s32 thin = Gfx_LoadTexture("thin");
    ASSERT_EQ(thin, 1);
    EXPECT_EQ(m_texture[thin].height, 1);
    EXPECT_EQ(m_gxTexObjArray[thin].w[4], 0u) << "no mip mapping";

    // 8 x 8 with numMips 5: levels of 8, 4 and 2 texels a side follow each other.
    Bytes texels(3 * (64 + 16 + 4));
    for (size_t i = 0; i < texels.size(); i++)
        texels[i] = u8(i);
    Write("chain.btf", TexWriter::Btf(1, 8, 8, 24, 0, 5, texels));
    const s32 chain = Gfx_LoadTexture("chain");
    ASSERT_EQ(chain, 2);
    EXPECT_EQ(m_texture[chain].height, 3);
    EXPECT_EQ(m_gxTexObjArray[chain].w[4], 1u);
    f32 maxLod;
    std::memcpy(&maxLod, &m_gxTexObjArray[chain].w[6], 4);
    EXPECT_FLOAT_EQ(maxLod, 2.0f / 1.15f);
    EXPECT_EQ(Image(chain, 3 * 84).back(), u8(texels[3 * 84 - 3])) << "the last level's last texel, swapped";

    // A wrap-mode change rebuilds the object, clamped, with the same levels.
    Gfx_SetTextureWrapMode(chain, 1);
    EXPECT_EQ(m_gxTexObjArray[chain].w[3], 0u);
    std::memcpy(&maxLod, &m_gxTexObjArray[chain].w[6], 4);
    EXPECT_FLOAT_EQ(maxLod, 2.0f / 1.15f);
}

TEST_F(Textures, BindingProgramsTheStagesOnlyOnAChange)
{
    // A mark in the pipeline state shows whether the next call programmed it.
    const auto programs = [](u16 id) {
        g_gx.numTexGens = 9;
        Render_SetTextureHandle(id);
        return g_gx.numTexGens != 9;
    };
    EXPECT_TRUE(programs(0xFFFF));
    EXPECT_EQ(g_gx.numTexGens, 0);
    EXPECT_TRUE(programs(0xFFFF)) << "no texture is programmed every time";
    EXPECT_TRUE(programs(7));
    EXPECT_EQ(g_gx.numTexGens, 1);
    EXPECT_FALSE(programs(7)) << "the same texture again";
    EXPECT_TRUE(programs(8));
    EXPECT_TRUE(programs(2047)) << "past the objects: texturing off";
    EXPECT_EQ(g_gx.numTexGens, 0);
}

// Pack texture headers: four big-endian 16-bit fields, the image handle, a spare word.
Bytes Header(u16 format, u16 across, u16 rows, u16 levels, u32 image)
{
    Bytes h;
    for (u16 v : {format, across, rows, levels}) {
        h.push_back(u8(v >> 8));
        h.push_back(u8(v));
    }
    h.resize(16);
    std::memcpy(&h[8], &image, 4);
    return h;
}

TEST_F(Textures, PackTexturesAndAFullTable)
{
    // A pack: 64 bytes of RGBA8 image (4 x 4), then three headers.
    constexpr u32 kSize = 64 + 3 * 16;
    u8* pack = static_cast<u8*>(Allocate(kSize, 0, "pack"));
    std::memset(pack, 0, kSize);
    const u32 base = Port_PtrToHandle(pack);
    const Bytes headers[] = {Header(1, 4, 4, 1, base), Header(1, 4, 4, 1, base + 80), Header(0x101, 0, 4, 1, base)};
    for (int i = 0; i < 3; i++)
        std::memcpy(pack + 64 + 16 * i, headers[i].data(), 16);

    u32 cursor = base + 64;
    const u16 good = Gfx_LoadTexture_RAM(&cursor, base, base + kSize);
    EXPECT_EQ(good, 1);
    EXPECT_EQ(cursor, base + 80);
    EXPECT_STREQ(m_texture[good].name, "/pack:1");
    EXPECT_EQ(m_texture[good].fromPack, 1);
    EXPECT_EQ(Gfx_PortTextureImage(good), pack);
    EXPECT_EQ(m_gxTexObjArray[good].w[2], 6u);

    // Past the pack's end, and a side of 0: no image, but the id stays taken.
    const u16 past = Gfx_LoadTexture_RAM(&cursor, base, base + kSize);
    const u16 empty = Gfx_LoadTexture_RAM(&cursor, base, base + kSize);
    EXPECT_EQ(past, 2);
    EXPECT_EQ(empty, 3);
    EXPECT_EQ(Gfx_PortTextureImage(past), nullptr);
    EXPECT_EQ(m_texture[past].refCount, 1);
    EXPECT_EQ(cursor, base + kSize);

    // All but one id taken: the first texture takes it, the next gets none.
    for (s32 id = 4; id < m_totalTextures - 1; id++)
        m_texture[id].refCount = 1;
    cursor = base + 64;
    EXPECT_EQ(Gfx_LoadTexture_RAM(&cursor, base, base + kSize), m_totalTextures - 1);
    EXPECT_EQ(Gfx_LoadTexture_RAM(&cursor, base, base + kSize), 0xFFFF);
    Write("loose.btf", TexWriter::Btf(1, 1, 1, 24, 0, 0, Bytes(3)));
    EXPECT_EQ(Gfx_LoadTexture("loose"), -1);
    EXPECT_EQ(Gfx_PortTextureImage(1), pack) << "nothing was overwritten";

    Gfx_TextureManager_Init();
    EXPECT_TRUE(Free(1));
    Deallocate(pack);
}

// The bound id's object lives on in the pipeline's map 0: when its entry is
// released and the id taken by another pack's texture, or built again, the map
// follows, so nothing draws from the released pack's memory.
TEST_F(Textures, TheBoundTextureFollowsItsEntry)
{
    constexpr u32 kSize = 64 + 16;
    u8* first = static_cast<u8*>(Allocate(kSize, 0, "pack"));
    u8* second = static_cast<u8*>(Allocate(kSize, 0, "pack"));
    const auto load = [](u8* pack) {
        const u32 base = Port_PtrToHandle(pack);
        std::memcpy(pack + 64, Header(1, 4, 4, 1, base).data(), 16);
        u32 cursor = base + 64;
        return Gfx_LoadTexture_RAM(&cursor, base, base + kSize);
    };
    const auto mapImage = [] { return g_gx.texObj[0].w[0]; };

    ASSERT_EQ(load(first), 1);
    Render_SetTextureHandle(1);
    EXPECT_EQ(mapImage(), Port_PtrToHandle(first));
    Gfx_UnLoadTexture(1);
    EXPECT_EQ(mapImage(), 0u) << "the released pack's image is no longer drawn";
    ASSERT_EQ(load(second), 1);
    EXPECT_EQ(mapImage(), Port_PtrToHandle(second)) << "binding id 1 again changes nothing, so the map must";
    Gfx_SetTextureWrapMode(1, 1);
    EXPECT_EQ(g_gx.texObj[0].w[3], 0u) << "the object built again, clamped";

    ASSERT_EQ(load(first), 2);
    Gfx_UnLoadTexture(2);
    EXPECT_EQ(mapImage(), Port_PtrToHandle(second)) << "an id not bound leaves the map alone";
    Gfx_TextureManager_Init();
    Deallocate(second);
    Deallocate(first);
}

// A converted or mixed-in texture: its header in the pack, its image in a
// block of its own. The header is checked against the pack, the image against its block.
TEST_F(Textures, AHeaderInItsPackWithItsImageInABlockOfItsOwn)
{
    constexpr u32 kPack = 32, kBlock = 64;
    u8* pack = static_cast<u8*>(Allocate(kPack, 0, "pack"));
    u8* block = static_cast<u8*>(Allocate(kBlock, 0, "block"));
    const u32 base = Port_PtrToHandle(pack), image = Port_PtrToHandle(block);
    std::memcpy(pack, Header(0x101, 4, 4, 1, image).data(), 16);
    std::memcpy(pack + 16, Header(0x101, 4, 4, 1, base).data(), 16); // an image in the pack, not in the block
    u32 cursor = base;
    const u16 inBlock = Gfx_LoadTexture_RAM(&cursor, base, base + kPack, image, image + kBlock);
    const u16 inPack = Gfx_LoadTexture_RAM(&cursor, base, base + kPack, image, image + kBlock);
    EXPECT_EQ(Gfx_PortTextureImage(inBlock), block);
    EXPECT_EQ(Gfx_PortTextureImage(inPack), nullptr);
    cursor = base + kPack; // a header past the pack's end: no texture at all
    EXPECT_EQ(Gfx_LoadTexture_RAM(&cursor, base, base + kPack, image, image + kBlock), 0xFFFF);
    Gfx_TextureManager_Init();
    Deallocate(block);
    Deallocate(pack);
}

TEST_F(Textures, AnImageAtThePacksEndIsNotInIt)
{
    // A format with no texels to count: only the image's place can refuse it.
    constexpr u32 kSize = 16;
    u8* pack = static_cast<u8*>(Allocate(kSize, 0, "pack"));
    const u32 base = Port_PtrToHandle(pack);
    std::memcpy(pack, Header(0, 4, 4, 1, base + kSize).data(), 16);
    u32 cursor = base;
    const u16 id = Gfx_LoadTexture_RAM(&cursor, base, base + kSize);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(Gfx_PortTextureImage(id), nullptr);
    Gfx_TextureManager_Init();
    Deallocate(pack);
}

} // namespace
