// testland in the GameCube layout, checked at the byte level: every archive
// holds the same packs and tables as its PC copy, read through the game's
// archive readers in big-endian order, its records read big-endian give the
// model's values, and the disc image holds those archives.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data_pack.h"
#include "sdk_dvd.h"
#include "test_env.h"
#include "testland.h"

using namespace PackWriter;

namespace {

struct ReadPack {
    FileTOCEntry entry{};
    u64 start = 0;
    DataPackFileHeader header{};
    PackLayout layout{};
    std::vector<u32> tables; // every table word in order
};

// Reads an archive's packs (quadrant packs by entry only) with the game's readers.
std::vector<ReadPack> Read(const std::vector<u8>& f, u32 release)
{
    std::vector<ReadPack> out;
    char why[256] = "";
    u32 count = 0;
    EXPECT_TRUE(PackFile_ReadArchiveHead(f.data(), release, false, f.size(), nullptr, &count, why, sizeof why)) << why;
    for (u32 i = 0; i < count; i++) {
        ReadPack p;
        PackFile_ReadEntry(&f[PACK_ARCHIVE_HEAD], i, release, &p.entry);
        EXPECT_TRUE(PackFile_EntryStart(p.entry, i, count, false, &p.start, why, sizeof why)) << why;
        if (p.entry.type != DATAPACK_GEOMETRY) {
            PackFile_ReadHeader(&f[p.start], release, &p.header);
            EXPECT_TRUE(PackFile_Layout(p.header, release, false, p.start, f.size(), &p.layout, why, sizeof why))
                << why;
            for (u64 at = p.layout.relocs; at < p.layout.blob; at += 4)
                p.tables.push_back(PackFile_Word(&f[at], release));
            for (u64 at = p.layout.texRelocs; at < p.layout.end; at += 4)
                p.tables.push_back(PackFile_Word(&f[at], release));
        }
        out.push_back(p);
    }
    return out;
}

u32 BE(const std::vector<u8>& f, u64 at, u32 width)
{
    u32 v = 0;
    for (u32 i = 0; i < width; i++)
        v = (v << 8) | f[at + i];
    return v;
}

// A model that uses every kind of content the writers add.
Testland::Model Everything()
{
    Testland::Model m = Testland::Default();
    m.world.sounds = {Testland::Sound{}};
    m.world.triggers = 2;
    // One texture: GameCube texture headers lie 32 bytes apart, PC ones 16, so
    // only a single texture keeps the two archives the same size.
    m.world.textures = {Testland::Texture{0, 16, 4, 0x11223344}};
    m.world.scene.reset(); // its converted models are the PC release's only
    for (Testland::Quadrant& q : m.world.quads)
        q.displayList = true;
    Testland::Instance in;
    in.pos = {1.0f, 2.0f, 3.0f, 1.0f};
    m.world.quads[0].instances = {in};
    return m;
}

} // namespace

TEST(TestlandGameCube, ArchivesHoldThePcPacksBigEndian)
{
    const Testland::Model m = Everything();
    const Testland::Build pc = Testland::Archives(m, Layout::PC), gc = Testland::Archives(m, Layout::GameCube);
    ASSERT_EQ(pc.archives.size(), gc.archives.size());
    for (const auto& [stem, archive] : pc.archives) {
        SCOPED_TRACE(stem);
        ASSERT_TRUE(gc.archives.count(stem));
        const std::vector<u8> pcBytes = archive.Bytes(), gcBytes = gc.archives.at(stem).Bytes();
        ASSERT_EQ(pcBytes.size(), gcBytes.size());
        EXPECT_NE(pcBytes, gcBytes);
        const std::vector<ReadPack> a = Read(pcBytes, PACK_RELEASE_PC), b = Read(gcBytes, PACK_RELEASE_GC);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(memcmp(&a[i].entry, &b[i].entry, sizeof(FileTOCEntry)), 0);
            EXPECT_EQ(memcmp(&a[i].header, &b[i].header, sizeof(DataPackFileHeader)), 0);
            EXPECT_EQ(a[i].tables, b[i].tables);
        }
    }

    // The world pack's records read big-endian give the model's values.
    const std::vector<u8> f = gc.archives.at(m.world.name).Bytes();
    const std::vector<ReadPack> packs = Read(f, PACK_RELEASE_GC);
    const ReadPack* world = nullptr;
    const ReadPack* textures = nullptr;
    size_t quadPacks = 0;
    for (const ReadPack& p : packs) {
        world = p.entry.type == DATAPACK_WORLD ? &p : world;
        textures = p.entry.type == DATAPACK_WORLD_TEXTURE ? &p : textures;
        quadPacks += p.entry.type == DATAPACK_GEOMETRY;
    }
    ASSERT_TRUE(world && textures);
    EXPECT_EQ(quadPacks, m.world.quads.size());
    const u64 base = world->layout.blob;
    ASSERT_EQ(BE(f, base + offsetof(World, numQuads), 4), m.world.quads.size());
    ASSERT_EQ(BE(f, base + offsetof(World, numTileCars), 4), m.world.tiles.size());
    const u64 tiles = base + BE(f, base + offsetof(World, tileCars), 4);
    for (size_t t = 0; t < m.world.tiles.size(); t++) {
        const u64 at = tiles + t * sizeof(TileCar);
        EXPECT_EQ(f[at + offsetof(TileCar, port)], m.world.tiles[t].port) << "tile " << t;
        EXPECT_EQ(BE(f, at + offsetof(TileCar, vehicle), 4), m.world.tiles[t].vehicle) << "tile " << t;
        EXPECT_EQ(f[at + offsetof(TileCar, itemID)], 255);
    }
    const u64 quads = base + BE(f, base + offsetof(World, quads), 4);
    for (size_t q = 0; q < m.world.quads.size(); q++) {
        const u64 contents = base + BE(f, quads + q * sizeof(WorldQuad) + offsetof(WorldQuad, contents), 4);
        const auto& want = m.world.quads[q];
        ASSERT_EQ(BE(f, contents + offsetof(QuadContents, numItems), 4), want.items.size());
        ASSERT_EQ(BE(f, contents + offsetof(QuadContents, numInstances), 4), want.instances.size());
        const u64 items = base + BE(f, contents + offsetof(QuadContents, items), 4);
        for (size_t i = 0; i < want.items.size(); i++) {
            const u64 at = items + i * sizeof(QuadItem);
            EXPECT_EQ(BE(f, at + offsetof(QuadItem, id), 2), want.items[i].id) << "quadrant " << q << " item " << i;
            EXPECT_EQ(f[at + offsetof(QuadItem, lo)], want.items[i].lo);
            EXPECT_EQ(BE(f, at + offsetof(QuadItem, respawn), 4), u32(want.items[i].respawn));
        }
    }
    EXPECT_EQ(world->header.numSounds, m.world.sounds.size());
    EXPECT_EQ(world->header.numTriggers, m.world.triggers + 2) << "and the level timer's start and check";

    // Texture headers: their 16-bit fields are little-endian in every release's
    // file; the GameCube's headers lie 32 bytes apart.
    ASSERT_EQ(textures->header.numTextures, m.world.textures.size());
    EXPECT_EQ(textures->header.numShaders, m.world.textures.size());
    for (size_t t = 0; t < m.world.textures.size(); t++) {
        const u64 at = textures->layout.blob + textures->header.textureDataOffset + 32 * t;
        EXPECT_EQ(f[at] | f[at + 1] << 8, m.world.textures[t].format);
        EXPECT_EQ(f[at + 2] | f[at + 3] << 8, m.world.textures[t].across);
        EXPECT_EQ(f[at + 4] | f[at + 5] << 8, m.world.textures[t].rows);
    }
}

TEST(TestlandGameCube, DiscImageHoldsTheArchives)
{
    const Testland::Model m = Everything();
    const Testland::Build gc = Testland::Archives(m, Layout::GameCube);
    const std::string dir = TestEnv::MakeTempDir("zolt-testland-disc");
    const std::string image = dir + "/testland.iso";
    ASSERT_TRUE(TestEnv::WriteFile(image, Testland::DiscImage(m)));
    ASSERT_TRUE(Disc_Open(image.c_str())) << SDL_GetError();
    for (const auto& [stem, archive] : gc.archives) {
        SCOPED_TRACE(stem);
        SDL_IOStream* io = Disc_OpenFile((stem + ".qgc").c_str());
        ASSERT_NE(io, nullptr);
        size_t size = 0;
        void* bytes = SDL_LoadFile_IO(io, &size, true);
        ASSERT_NE(bytes, nullptr);
        const std::vector<u8> want = archive.Bytes();
        EXPECT_EQ(size, want.size());
        EXPECT_EQ(size == want.size() && memcmp(bytes, want.data(), size) == 0, true);
        SDL_free(bytes);
    }
    Disc_Close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
