// testland in the GameCube layout: every archive holds the same packs and
// tables as its PC twin, read through the game's archive readers in
// big-endian order, its records read big-endian give the model's values, the
// disc image holds those archives, and the drawn scene's display lists load
// as the PC folder's converted models.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data_folder.h"
#include "data_pack.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "game_heap.h"
#include "game_main.h"
#include "geometry.h"
#include "gfx.h"
#include "sdk_dvd.h"
#include "test_env.h"
#include "testland.h"
#include "world.h"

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
    m.carousel = false; // the menu pack's textures would part the sizes, as below
    // The world and the battle arena beside it alike.
    for (Testland::Level* w : {&m.world, &m.extraWorlds.at(0)}) {
        w->sounds = {Testland::Sound{}};
        w->triggers = 2;
        w->playLook = false; // its two textures would part the sizes, as below
        // One texture: GameCube texture headers lie 32 bytes apart, PC ones 16, so
        // only a single texture keeps the two archives the same size.
        w->textures = {Testland::Texture{0, 16, 4, 0x11223344}};
        w->scene->gameCubeModels = true; // the PC twin holds the scene as the GameCube packs do
        for (Testland::Quadrant& q : w->quads)
            q.displayList = true;
        Testland::Instance in;
        in.pos = {1.0f, 2.0f, 3.0f, 1.0f};
        w->quads[0].instances = {in};
    }
    return m;
}

// The quadrant that draws the scene: the first without a BSP box.
u32 SceneQuad(const Testland::Model& m)
{
    u32 q = 0;
    while (q < m.world.quads.size() && m.world.quads[q].hi.x > m.world.quads[q].lo.x)
        q++;
    return q;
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
    const u32 scene = SceneQuad(m);
    for (size_t q = 0; q < m.world.quads.size(); q++) {
        const u64 contents = base + BE(f, quads + q * sizeof(WorldQuad) + offsetof(WorldQuad, contents), 4);
        const auto& want = m.world.quads[q];
        ASSERT_EQ(BE(f, contents + offsetof(QuadContents, numItems), 4), want.items.size());
        // The scene's quadrant places its four props after its own instances.
        ASSERT_EQ(BE(f, contents + offsetof(QuadContents, numInstances), 4),
                  want.instances.size() + (q == scene ? 4 : 0));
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

namespace {

u32 Bits(f32 f)
{
    u32 v;
    memcpy(&v, &f, 4);
    return v;
}

template <class... A> std::string Line(const char* format, A... args)
{
    char line[256];
    snprintf(line, sizeof line, format, args...);
    return line;
}

// What drawing reads of a loaded model, through its handles, a line each:
// the record's numbers, each level's distance, layout and groups; a drawn
// group's record (its handles aside), its triangles, and the vertices they
// name; a shadow group's flags and edges and the positions those name.
// Floats as their bits.
std::vector<std::string> Drawn(u32 handle)
{
    std::vector<std::string> out;
    const Geometry* g = Port_Resolve<Geometry>(handle);
    if (!g)
        return {"no model"};
    out.push_back(Line("model: %u levels, skip %u", g->numGroups, g->skipDraw));
    for (const Vector4* v : {&g->bboxMin, &g->bboxMax, &g->center})
        out.push_back(Line("bounds %08x %08x %08x %08x", Bits(v->x), Bits(v->y), Bits(v->z), Bits(v->w)));
    const f32* distances = g->lodDistances.get();
    const GeometryLevel* levels = g->groups.get();
    for (u32 l = 0; l < g->numGroups; l++) {
        const GeometryLevel& lv = levels[l];
        const GeometryGroup* groups = lv.groups.get();
        out.push_back(Line("level %u: distance %08x, layout %04x, %u groups, bones %u", l, Bits(distances[l]),
                           lv.layout, lv.numGroups, lv.boneCounts));
        const bool shadow = groups[0].flags & GROUP_HIDDEN;
        u32 numVerts = 0;
        for (u32 k = 0; k < lv.numGroups; k++) {
            const GeometryGroup& gr = groups[k];
            if (shadow) {
                out.push_back(Line("shadow group %u: flags %04x, %u edges", k, gr.flags, gr.numTris));
                const SilhouetteEdge* e = Port_Resolve<SilhouetteEdge>(gr.indices);
                for (u32 i = 0; i < gr.numTris; i++) {
                    out.push_back(Line("edge %u %u: %08x %08x %08x, %08x %08x %08x", e[i].v0, e[i].v1,
                                       Bits(e[i].normal0[0]), Bits(e[i].normal0[1]), Bits(e[i].normal0[2]),
                                       Bits(e[i].normal1[0]), Bits(e[i].normal1[1]), Bits(e[i].normal1[2])));
                    numVerts = std::max<u32>(numVerts, std::max(e[i].v0, e[i].v1) + 1u);
                }
                continue;
            }
            u32 colour;
            memcpy(&colour, &gr.color, 4);
            out.push_back(Line("group %u: flags %04x, colour %08x, scroll %u, %u triangles, blend %u, name %04x, "
                               "texture %04x %04x",
                               k, gr.flags, colour, gr.uvScroll, gr.numTris, gr.blendMode, gr.nameOffset,
                               gr.textureOverride, gr.texture));
            const u16* idx = Port_Resolve<u16>(gr.indices);
            std::string tris = "triangles:";
            for (u32 i = 0; i < 3 * gr.numTris; i++) {
                tris += " " + std::to_string(idx[i]);
                numVerts = std::max<u32>(numVerts, idx[i] + 1u);
            }
            out.push_back(tris);
        }
        if (shadow) {
            const f32* p = Port_Resolve<f32>(lv.vertices);
            for (u32 i = 0; i < numVerts; i++)
                out.push_back(Line("position %08x %08x %08x", Bits(p[3 * i]), Bits(p[3 * i + 1]), Bits(p[3 * i + 2])));
            continue;
        }
        const PortPCVertexBuffer* vb = Port_Resolve<PortPCVertexBuffer>(lv.vertices);
        const f32* pos = Port_Resolve<f32>(vb->pos);
        const u8* clr = Port_Resolve<u8>(vb->clr);
        const f32* uv = Port_Resolve<f32>(vb->uv);
        const f32* nrm = Port_Resolve<f32>(vb->nrm);
        for (u32 i = 0; i < numVerts; i++) {
            std::string v = Line("vertex %u: %08x %08x %08x %08x", i, Bits(pos[4 * i]), Bits(pos[4 * i + 1]),
                                 Bits(pos[4 * i + 2]), Bits(pos[4 * i + 3]));
            v += clr ? Line(", colour %02x%02x%02x%02x", clr[4 * i], clr[4 * i + 1], clr[4 * i + 2], clr[4 * i + 3])
                     : ", no colour";
            v += uv ? Line(", uv %08x %08x", Bits(uv[2 * i]), Bits(uv[2 * i + 1])) : ", no uv";
            v += nrm ? Line(", normal %08x %08x %08x %08x", Bits(nrm[4 * i]), Bits(nrm[4 * i + 1]),
                            Bits(nrm[4 * i + 2]), Bits(nrm[4 * i + 3]))
                     : ", no normal";
            out.push_back(v);
        }
    }
    return out;
}

} // namespace

// The scene's models as the game holds them once their packs load: converted
// from display lists in the GameCube folder, as written in the PC one, the same.
TEST(TestlandGameCube, SceneLoadsAsThePcFoldersModels)
{
    EnsureGameHeap();
    const Testland::Model m = Testland::Default();
    const u32 sceneQuad = SceneQuad(m);
    std::vector<std::string> drawn[2];
    for (const Layout layout : {Layout::PC, Layout::GameCube}) {
        SCOPED_TRACE(LayoutName(layout));
        std::vector<std::string>& models = drawn[layout == Layout::GameCube];
        TestEnv::DataFolder data;
        data.Open("testland-scene");
        ASSERT_TRUE(Testland::Write(data, m, layout));
        DataPack world{};
        ASSERT_EQ(DataPack_LoadFile(m.world.name.c_str(), &world, DATAPACK_WORLD, 0), 1);
        // The props: the last four instances of the scene's quadrant.
        const World* w = reinterpret_cast<const World*>(world.base.get());
        const QuadPack& q = w->quads.get()[sceneQuad];
        const QuadContents* c = Port_Resolve<QuadContents>(q.contents);
        ASSERT_GE(c->numInstances, 4u);
        const QuadInstance* in = c->instances.get();
        for (u32 i = c->numInstances - 4; i < c->numInstances; i++) {
            const std::vector<std::string> d = Drawn(in[i].record.get()->geometry);
            models.insert(models.end(), d.begin(), d.end());
        }

        // The ground: the model the scene quadrant's geometry list names.
        const PackWriter::Built built = Testland::Archives(m, layout).archives.at(m.world.name).Build();
        size_t at = 0;
        while (at < built.entries.size() &&
               !(built.entries[at].type == DATAPACK_GEOMETRY && (built.entries[at].quadId & 0xFFFF) == sceneQuad + 1))
            at++;
        ASSERT_LT(at, built.entries.size());
        const s32 file = File_Open(0, (m.world.name + ".qgc").c_str(), 0, nullptr);
        ASSERT_NE(file, -1);
        QuadPack* quad = TestEnv::LoadQuadrant(file, built, at);
        ASSERT_TRUE(quad->data);
        u32 ground;
        memcpy(&ground, quad->data.get() + 8, 4);
        const std::vector<std::string> d = Drawn(ground);
        models.insert(models.end(), d.begin(), d.end());
        DataPack_ReleaseQuadPack(quad);
        Deallocate(quad);
        File_Close(file);
        TestEnv::ReleasePack(&world);
    }
    EXPECT_GT(drawn[0].size(), 100u);
    EXPECT_EQ(drawn[1], drawn[0]);
}
