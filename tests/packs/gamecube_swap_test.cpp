// The GameCube byte-order conversion against the pack writer: a pack written
// big-endian and converted must equal its little-endian twin byte for byte
// (the PC release's own marks aside), and the claim map's rules hold on small
// blobs made for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data_pack.h"
#include "game_heap.h"
#include "game_main.h"
#include "gx_tex.h"
#include "pack_hooks.h"
#include "emitter_writer.h"
#include "port_swap.h"
#include "script_builder.h"
#include "testland.h"
#include "world.h"

using namespace PackWriter;

namespace {

struct Entry {
    FileTOCEntry e{};
    u64 start = 0;
    DataPackFileHeader h{};
    PackLayout layout{};
};

std::vector<Entry> Entries(const std::vector<u8>& f, u32 release)
{
    std::vector<Entry> out;
    char why[256] = "";
    u32 count = 0;
    EXPECT_TRUE(PackFile_ReadArchiveHead(f.data(), release, false, f.size(), nullptr, &count, why, sizeof why)) << why;
    for (u32 i = 0; i < count; i++) {
        Entry p;
        PackFile_ReadEntry(&f[PACK_ARCHIVE_HEAD], i, release, &p.e);
        EXPECT_TRUE(PackFile_EntryStart(p.e, i, count, false, &p.start, why, sizeof why)) << why;
        if (p.e.type != DATAPACK_GEOMETRY) {
            PackFile_ReadHeader(&f[p.start], release, &p.h);
            EXPECT_TRUE(PackFile_Layout(p.h, release, false, p.start, f.size(), &p.layout, why, sizeof why)) << why;
        }
        out.push_back(p);
    }
    return out;
}

// A copy of bytes [from, to) of the file in game memory, as the loader holds them.
struct Block {
    u8* p = nullptr;
    u32 size = 0;
    Block(const std::vector<u8>& f, u64 from, u64 to) : size(u32(to - from))
    {
        EnsureGameHeap();
        p = static_cast<u8*>(Allocate(size + 4, 0, "test block"));
        memcpy(p, &f[from], size);
    }
    ~Block() { Deallocate(p); }
    std::vector<u8> Bytes() const { return {p, p + size}; }
};

// The main part (tables, blob, reference and pointer tables) converted as the loader does it.
std::vector<u8> MainPart(const std::vector<u8>& f, const Entry& p, u32 release)
{
    Block b(f, p.layout.relocs, p.layout.end);
    const DataPackFileHeader& h = p.h;
    const u64 t = 8 * (u64(h.numRelocs) + h.numGX + h.numSoundRelocs);
    u8* blob = b.p + (p.layout.blob - p.layout.relocs);
    g_portSwapPackType = s32(p.e.type);
    snprintf(g_portSwapPackName, sizeof g_portSwapPackName, "test#%u", p.e.id);
    g_portSwapNumTextureRelocs = h.numRelocs;
    PortData_PackData(release, b.p, u32(t / 4), blob, h.dataSize, reinterpret_cast<DataPackPair*>(blob + h.dataSize),
                      h.numTexRelocs, reinterpret_cast<u32*>(blob + h.dataSize + 8 * u64(h.numTexRelocs)),
                      h.numPointers, h.textureDataOffset, h.numTextures, h.shaderOffset, h.numShaders,
                      h.triggerOffset, h.numTriggers);
    g_portSwapPackType = -1;
    return b.Bytes();
}

// The sound part: pointers swapped and relocated, descriptors and samples converted, then the
// relocation taken back so that two copies compare.
std::vector<u8> SoundPart(const std::vector<u8>& f, const Entry& p, u32 release)
{
    const DataPackFileHeader& h = p.h;
    Block b(f, p.layout.soundTable, p.layout.soundData + h.soundDataSize);
    u8* base = b.p + (p.layout.soundData - p.layout.soundTable);
    u32* table = reinterpret_cast<u32*>(b.p);
    PortData_SoundData(base, h.soundDataSize);
    PortData_SoundPointers(release, table, h.numSoundPointers, base);
    const u32 handle = Port_PtrToHandle(base);
    auto shift = [&](s64 by) {
        for (u32 i = 0; i < h.numSoundPointers; i++) {
            u32 w;
            memcpy(&w, base + table[i], 4);
            w = u32(w + by);
            memcpy(base + table[i], &w, 4);
        }
    };
    shift(handle);
    PortData_SFX(release, base + h.sfxOffset, h.numSounds);
    shift(-s64(handle));
    if (h.songBankOffset) // both releases' banks end in the GameCube form
        PortData_SongBank(release, base + h.songBankOffset);
    PortData_SoundData(nullptr, 0);
    return b.Bytes();
}

std::vector<u8> QuadPart(const std::vector<u8>& f, const Entry& p, u32 release)
{
    Block b(f, p.start, p.start + p.e.quadSize);
    PortData_QuadPack(release, b.p, b.size, p.e.id);
    return b.Bytes();
}

// Offsets where the two conversions differ other than by the PC release's own
// marks: a texture format's flag (bit 0 of a header's first byte) and a
// geometry level's layout tag (0x5043 where the GameCube level holds 0).
std::vector<size_t> Differences(const std::vector<u8>& gc, const std::vector<u8>& pc,
                                const std::vector<size_t>& textureHeaders)
{
    std::vector<size_t> out;
    if (gc.size() != pc.size())
        return {size_t(-1)};
    for (size_t i = 0; i < gc.size(); i++) {
        if (gc[i] == pc[i])
            continue;
        bool flag = false;
        for (size_t t : textureHeaders)
            flag |= i == t && (gc[i] ^ pc[i]) == 0x01;
        const bool tag = i % 2 == 0 && i + 1 < gc.size() && pc[i] == 0x43 && pc[i + 1] == 0x50 && gc[i] == 0 &&
                         gc[i + 1] == 0;
        if (tag) {
            i++;
            continue;
        }
        if (!flag)
            out.push_back(i);
    }
    return out;
}

// 32-bit textures lie as each release stores them (GameCube ones in 4 x 4
// tiles of alpha-red then green-blue pairs, PC ones in plain rows and
// brighter, as the PC release keeps them), which the texture loader decodes,
// not the pack conversion: checks the PC texels in the GameCube look (each
// colour squared) give the GameCube texels, within the step where no PC level
// squares exactly, then gives the GameCube copy the PC bytes so the rest compares.
void MatchRgba8Texels(std::vector<u8>& gc, const std::vector<u8>& pc, u64 blobAt,
                      const std::vector<size_t>& textureHeaders)
{
    for (size_t at : textureHeaders) {
        if (at + 12 > pc.size() || (pc[at] << 8 | pc[at + 1]) != (PORT_TEX_PC_RGBA8 | 0x0100))
            continue;
        const u32 w = u32(pc[at + 2] << 8 | pc[at + 3]), h = u32(pc[at + 4] << 8 | pc[at + 5]);
        u32 texels;
        memcpy(&texels, &pc[at + 8], 4);
        const u64 from = blobAt + texels, size = u64(w) * h * 4;
        ASSERT_LE(from + size, pc.size()) << "texels of the texture at " << at;
        std::vector<u8> a(size), b(size);
        GX_PortDecodeLevel(TF_RGBA8, &gc[from], w, h, a.data());
        GX_PortDecodeLevel(TF_PC_RGBA8, &pc[from], w, h, b.data());
        int worst = 0;
        for (size_t i = 0; i < size; i++) {
            const int look = i % 4 == 3 ? b[i] : (b[i] * b[i] + 127) / 255;
            worst = std::max(worst, std::abs(look - int(a[i])));
        }
        EXPECT_LE(worst, 1) << "texels of the " << w << " x " << h << " texture at " << at;
        memcpy(&gc[from], &pc[from], size);
    }
}

std::string Show(const std::vector<size_t>& at, const std::vector<u8>& gc, const std::vector<u8>& pc)
{
    std::string s;
    for (size_t i = 0; i < at.size() && i < 8; i++) {
        if (at[i] == size_t(-1))
            return "sizes differ";
        char b[64];
        snprintf(b, sizeof b, "@%zu gc %02x pc %02x; ", at[i], gc[at[i]], pc[at[i]]);
        s += b;
    }
    return s;
}

Testland::Model Busy()
{
    Testland::Model m = Testland::Default();
    // A GameCube pack's texture headers take twice the room: with more than
    // one texture the two releases' packs are not the same size.
    m.world.textures.resize(1);
    m.world.playLook = false; // the world pack's font and map are two textures more
    m.carousel = false;       // and the car select's pictures six more in the menu pack
    m.world.scene->gameCubeModels = true; // the PC twin holds the scene as the GameCube packs do
    m.world.triggers = 2;
    Testland::Instance in;
    in.pos = {1.0f, 2.0f, 3.0f, 1.0f};
    m.world.quads[0].instances.push_back(in); // beside the crate, whose records hold bytes
    m.extraWorlds.clear(); // the arena is the world again, under another name
    return m;
}

} // namespace

TEST(GameCubeSwap, TestlandPacksConvertToTheirPcTwins)
{
    const Testland::Model m = Busy();
    const Testland::Build pc = Testland::Archives(m, Layout::PC), gc = Testland::Archives(m, Layout::GameCube);
    for (const auto& [stem, archive] : pc.archives) {
        SCOPED_TRACE(stem);
        const std::vector<u8> pcBytes = archive.Bytes(), gcBytes = gc.archives.at(stem).Bytes();
        ASSERT_EQ(pcBytes.size(), gcBytes.size());
        // The table of contents.
        std::vector<u8> toc(gcBytes.begin(), gcBytes.begin() + std::min<size_t>(gcBytes.size(), 2048));
        PortData_TOC(PACK_RELEASE_GC, toc.data(), u32(toc.size() / 4));
        const size_t tocBytes = PackFile_TOCBytes(u32(Entries(pcBytes, PACK_RELEASE_PC).size()));
        EXPECT_EQ(memcmp(toc.data(), pcBytes.data(), std::min(tocBytes, toc.size())), 0);

        const std::vector<Entry> a = Entries(pcBytes, PACK_RELEASE_PC), b = Entries(gcBytes, PACK_RELEASE_GC);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); i++) {
            SCOPED_TRACE("pack " + std::to_string(i) + " type " + std::to_string(a[i].e.type));
            if (a[i].e.type == DATAPACK_GEOMETRY) {
                const std::vector<u8> g = QuadPart(gcBytes, b[i], PACK_RELEASE_GC),
                                      p = QuadPart(pcBytes, a[i], PACK_RELEASE_PC);
                const std::vector<size_t> d = Differences(g, p, {});
                EXPECT_TRUE(d.empty()) << Show(d, g, p);
                continue;
            }
            u8 header[sizeof(DataPackFileHeader)];
            memcpy(header, &gcBytes[b[i].start], sizeof header);
            PortData_PackHeader(PACK_RELEASE_GC, header, 20, 2, 20);
            EXPECT_EQ(memcmp(header, &pcBytes[a[i].start], sizeof header), 0);

            std::vector<size_t> headers;
            const u64 blobAt = a[i].layout.blob - a[i].layout.relocs;
            for (u32 t = 0; t < a[i].h.numTextures; t++)
                headers.push_back(size_t(blobAt + a[i].h.textureDataOffset + 32 * t));
            std::vector<u8> g = MainPart(gcBytes, b[i], PACK_RELEASE_GC);
            const std::vector<u8> p = MainPart(pcBytes, a[i], PACK_RELEASE_PC);
            MatchRgba8Texels(g, p, blobAt, headers);
            const std::vector<size_t> d = Differences(g, p, headers);
            EXPECT_TRUE(d.empty()) << Show(d, g, p);
            // Texture headers end big-endian, the order the texture loader swaps; PC ones carry the PC flag.
            // (The world's textures here; the menu pack holds its font's.)
            for (u32 t = 0; a[i].e.type == DATAPACK_WORLD_TEXTURE && t < a[i].h.numTextures; t++) {
                const size_t at = headers[t];
                const Testland::Texture& want = m.world.textures[t];
                EXPECT_EQ(g[at] << 8 | g[at + 1], want.format);
                EXPECT_EQ(p[at] << 8 | p[at + 1], want.format | 0x0100);
                EXPECT_EQ(g[at + 2] << 8 | g[at + 3], want.across);
            }
            if (a[i].h.soundDataSize) {
                const std::vector<u8> gs = SoundPart(gcBytes, b[i], PACK_RELEASE_GC),
                                      ps = SoundPart(pcBytes, a[i], PACK_RELEASE_PC);
                const std::vector<size_t> ds = Differences(gs, ps, {});
                EXPECT_TRUE(ds.empty()) << Show(ds, gs, ps);
            }
        }
    }
}

namespace {

// A blob of `size` bytes 0x10, 0x11, ... converted with the claims `claims`
// (a pointer word's bytes are claimed by Swapper_ClaimPointers, the rest set directly).
std::vector<u8> Finished(const std::vector<u8>& claims, u32 size, const std::vector<u32>& pointers = {})
{
    EnsureGameHeap();
    u8* blob = static_cast<u8*>(Allocate(size + 1, 0, "test blob"));
    for (u32 i = 0; i < size; i++)
        blob[i] = u8(0x10 + i);
    Swapper s;
    Swapper_Init(&s, blob, size, 4);
    Swapper_ClaimPointers(&s, pointers.data(), u32(pointers.size()), nullptr, 0);
    for (size_t i = 0; i < claims.size() && i < size; i++)
        if (claims[i])
            s.Claim(u32(i), 1, claims[i]);
    Swapper_Finish(&s, "test");
    std::vector<u8> out(blob, blob + size);
    Deallocate(blob);
    return out;
}

} // namespace

TEST(GameCubeSwap, FinalSwapFollowsTheClaims)
{
    struct Case {
        const char* what;
        std::vector<u8> claims;
        std::vector<u8> want; // the word 10 11 12 13 after the swap
    };
    const Case cases[] = {
        {"unclaimed: a word", {0, 0, 0, 0}, {0x13, 0x12, 0x11, 0x10}},
        {"claimed a word", {2, 4, 4, 4}, {0x13, 0x12, 0x11, 0x10}},
        {"two halves", {3, 3, 3, 3}, {0x11, 0x10, 0x13, 0x12}},
        {"bytes", {4, 4, 4, 4}, {0x10, 0x11, 0x12, 0x13}},
        {"third byte a byte: first half swapped, second kept", {0, 0, 4, 0}, {0x11, 0x10, 0x12, 0x13}},
        {"second byte a byte: first half kept, second swapped", {0, 4, 0, 0}, {0x10, 0x11, 0x13, 0x12}},
        {"a half beside bytes", {4, 4, 3, 3}, {0x10, 0x11, 0x13, 0x12}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Finished(c.claims, 4), c.want) << c.what;
}

TEST(GameCubeSwap, PointerClaimsStayAndTailsAndEmptyBlobsAreKept)
{
    // The pointer at 0 is swapped once when claimed; later claims of its bytes are ignored.
    EXPECT_EQ(Finished({4, 3, 3, 2}, 4, {0}), (std::vector<u8>{0x13, 0x12, 0x11, 0x10}));
    // Seven bytes: one word swapped, the three-byte tail as read.
    EXPECT_EQ(Finished({}, 7), (std::vector<u8>{0x13, 0x12, 0x11, 0x10, 0x14, 0x15, 0x16}));
    // An empty blob still gets a claim map and nothing is touched.
    EXPECT_TRUE(Finished({}, 0).empty());

    // A texture slot typed as two halves gets bit 31; a word slot does not.
    u8 blob[8] = {};
    Swapper s;
    Swapper_Init(&s, blob, 8, 4);
    s.Half(0);
    s.Half(2);
    s.Word(4);
    DataPackPair relocs[2] = {{0, 1}, {4, 2}};
    Swapper_FlagTextureSlots(&s, relocs, 2);
    EXPECT_EQ(relocs[0].slot, 0x80000000u);
    EXPECT_EQ(relocs[1].slot, 4u);
    Swapper_Finish(&s, "test");
}

TEST(GameCubeSwap, StringTargetsNeedThreeCharactersAndEnoughWordCharacters)
{
    struct Case {
        std::string text; // then a NUL unless `open`
        bool claimed;
        bool open = false;
    };
    const Case cases[] = {
        {"ab", false},      {"a.b", true},     {"a.-", false}, {"--------", true},
        {"ab\x01", false},  {"ab\x7f", false}, {"abc", false, true},
    };
    for (const Case& c : cases) {
        // A pointer word at 0 names the text at 4.
        std::vector<u8> blob(4, 0);
        blob[3] = 4;
        blob.insert(blob.end(), c.text.begin(), c.text.end());
        if (!c.open)
            blob.push_back(0);
        Swapper s;
        Swapper_Init(&s, blob.data(), u32(blob.size()), 4);
        const u32 pointer = 0;
        Swapper_ClaimPointers(&s, &pointer, 1, nullptr, 0);
        Claim_StringTargets(&s, &pointer, 1);
        EXPECT_EQ(s.claim[4] == CLAIM_BYTE, c.claimed) << c.text;
        Swapper_Finish(&s, "test");
    }
}

namespace {

// The blob written big-endian and converted as a pack of `type`, and its little-endian twin.
struct Twin {
    std::vector<u8> converted, little;
};

Twin Convert(const Blob& b, s32 type, u32 textureDataOffset = 0, u32 numTextures = 0, u32 shaderOffset = 0,
             u32 numShaders = 0, u32 triggerOffset = 0, u32 numTriggers = 0)
{
    Twin t;
    t.little = b.Emit(false);
    t.converted = b.Emit(true);
    std::vector<u32> pointers = b.Pointers();
    for (u32& p : pointers)
        p = Port_Swap32(p);
    g_portSwapPackType = type;
    g_portSwapNumTextureRelocs = 0;
    PortSwap_PackData(nullptr, 0, t.converted.data(), u32(t.converted.size()), nullptr, 0, pointers.data(),
                      u32(pointers.size()), textureDataOffset, numTextures, shaderOffset, numShaders, triggerOffset,
                      numTriggers);
    g_portSwapPackType = -1;
    return t;
}

void ExpectTwins(const Twin& t)
{
    const std::vector<size_t> d = Differences(t.converted, t.little, {});
    EXPECT_TRUE(d.empty()) << Show(d, t.converted, t.little);
}

// A shadow model: one level whose first group has the shadow flag, its groups naming 32-byte edges.
u32 ShadowGeometry(Blob& b)
{
    const u32 edges = b.Align(4);
    for (int e = 0; e < 2; e++) {
        b.F32(1.0f + e);
        b.F32(2.0f);
        b.F32(3.0f);
        b.U16(u16(10 + e));
        b.U16(u16(20 + e));
        for (int w = 0; w < 4; w++)
            b.U32(0x01000000u + w);
    }
    const u32 g = b.Align(4);
    b.U16(0);
    b.U16(1);
    b.U16(9);
    b.U16(0);
    const u32 levels = b.U32(0);
    const u32 lod = b.U32(0);
    for (int i = 0; i < 12; i++)
        b.F32(float(i));
    const u32 level = b.U16(0x0102);
    b.U16(1);
    b.U16(0x0304);
    b.U16(0x0506);
    const u32 groups = b.U32(0);
    const u32 vertices = b.U32(0);
    b.U32(7);
    b.U32(8);
    const u32 group = b.U16(0x0708);
    b.U16(0x4000); // shadow
    const u8 colour[4] = {1, 2, 3, 4};
    b.Bytes(colour, 4);
    b.U32(0);
    b.U32(0);
    b.U32(2); // edges
    b.U32(0x11223344);
    b.U32(0x55667788);
    const u32 edgeSlot = b.U32(0);
    b.SetPointer(levels, level);
    b.SetPointer(lod, edges);
    b.SetPointer(groups, group);
    b.SetPointer(vertices, edges);
    b.SetPointer(edgeSlot, edges);
    return g;
}

} // namespace

TEST(GameCubeSwap, WalkerFamiliesConvertToTheirLittleEndianTwins)
{
    {
        SCOPED_TRACE("geometry with a shadow level");
        Blob b;
        const u32 named = b.U32(0);
        const u32 g = ShadowGeometry(b);
        b.SetPointer(named, g);
        // The shadow level's group keeps its texture word unflagged: no walker types it as halves.
        const Twin t = Convert(b, DATAPACK_GEOMETRY);
        ExpectTwins(t);
    }
    {
        SCOPED_TRACE("BSP tree");
        Blob b;
        const u32 root = b.U32(0);
        const u32 node0 = b.Align(4);
        // Node 0: a front child follows, a back child two nodes on.
        for (int n = 0; n < 3; n++) {
            b.F32(0.0f);
            b.F32(1.0f);
            b.F32(0.0f);
            b.F32(float(n));
            b.U8(n == 0 ? 3 : 0);
            b.U8(0x5A);
            b.U16(n == 0 ? 2 : 0x1234);
            for (int w = 0; w < 3; w++)
                b.U32(0x0A0B0C0Du);
        }
        const u32 head = b.Align(4);
        for (int w = 0; w < 10; w++)
            b.U32(w == 2 ? 0 : 0x100u + w);
        const u32 nodes = b.U32(0);
        b.SetPointer(nodes, node0);
        b.SetPointer(root, head);
        ExpectTwins(Convert(b, DATAPACK_GEOMETRY));
    }
    {
        SCOPED_TRACE("collision");
        Blob b;
        WorldCollision c{};
        c.numX = c.numY = c.numZ = 1;
        c.version = WORLD_COLLISION_VERSION;
        c.numEdges = 1;
        c.numPolys = 1;
        const u32 at = b.Record(c);
        const u32 index = b.U32(0);
        const u32 cell = b.Align(4);
        for (int w = 0; w < 12; w++)
            b.U32(0x200u + w);
        const u32 nodesSlot = b.U32(0);
        b.U32(0);
        const u32 polysSlot = b.U32(0);
        b.U32(1);
        b.U32(2); // edges
        const u32 edgesSlot = b.U32(0);
        b.U32(0);
        b.U32(0);
        const u32 nodes = b.Align(4);
        for (int n = 0; n < 2; n++) {
            for (int k = 0; k < 4; k++)
                b.F32(0.5f);
            b.U32(n); // material
            b.U16(n == 0 ? 1 : 0xFFFF);
            b.U16(0xFFFF);
            b.U32(0);
            b.U32(0);
        }
        const u32 cellEdges = b.U16(0);
        b.U16(0);
        const u32 cellPolys = b.U32(0);
        const u32 edge = b.Align(4);
        for (int w = 0; w < 9; w++)
            b.U32(w == 9 ? 0 : 0x300u + w);
        for (int w = 0; w < 3; w++)
            b.U32(w == 0 ? 2 : 0);
        const u32 poly = b.Align(4);
        for (int w = 0; w < 7; w++)
            b.U32(0x400u + w);
        b.U32(1); // material
        const u32 materials = b.Align(4);
        const u32 m0 = b.U32(0), m1 = b.U32(0), m2 = b.U32(0);
        std::vector<u32> surfaces;
        for (int s = 0; s < 3; s++) {
            surfaces.push_back(b.U8(1));
            b.U8(u8(2 + s));
            b.U16(u16(0x0304 + s));
        }
        b.SetPointer(m0, surfaces[0]);
        b.SetPointer(m1, surfaces[1]);
        b.SetPointer(m2, surfaces[2]);
        b.Link(at, &WorldCollision::cellIndex, index);
        b.Link(at, &WorldCollision::cells, cell);
        b.Link(at, &WorldCollision::edges, edge);
        b.Link(at, &WorldCollision::polys, poly);
        b.Link(at, &WorldCollision::materials, materials);
        b.SetPointer(nodesSlot, nodes);
        b.SetPointer(polysSlot, cellPolys);
        b.SetPointer(edgesSlot, cellEdges);
        ExpectTwins(Convert(b, DATAPACK_COLLISION));
    }
    {
        SCOPED_TRACE("a world's speaker: its sound's type and its sound sequence");
        Blob b;
        ::World world{};
        world.numSpeakers = 1;
        const u32 at = b.Record(world);
        TileSpeaker speaker{};
        speaker.pos = {1.0f, 2.0f, 3.0f, 1.0f};
        const u32 sp = b.Record(speaker);
        TileSpeakerSound sound{};
        sound.type = 2;
        sound.volume = 0.5f;
        sound.sound = 3;
        const u32 so = b.Record(sound);
        EmitterWriter::SoundSeqSpec seq;
        seq.maxInstances = 3;
        seq.durationRange = 0x0102;
        seq.keys = {{0.0f, 1, 2, 0, true}, {250.0f, 0, 1, 0, false}};
        const EmitterWriter::SoundSeqAt made = EmitterWriter::Write(b, seq);
        b.Link(sp, &TileSpeaker::sound, so);
        b.Link(sp, &TileSpeaker::soundSeq, made.info);
        b.Link(at, &::World::speakers, sp);
        ExpectTwins(Convert(b, DATAPACK_WORLD));
    }
    {
        SCOPED_TRACE("shader key tracks");
        Blob b;
        const u32 colourKeys = b.Align(4);
        for (int k = 0; k < 2; k++) {
            const u8 rgba[8] = {1, 2, 3, 4, 5, 6, 7, u8(8 + k)};
            b.Bytes(rgba, 8);
            b.F32(0.25f * k);
        }
        const u32 pointKeys = b.Align(4);
        for (int k = 0; k < 2; k++) {
            b.F32(1.0f);
            b.F32(2.0f);
            b.F32(3.0f);
            const u8 flags[4] = {9, 8, 7, u8(k)};
            b.Bytes(flags, 4);
        }
        const u32 def = b.Align(4);
        const u8 head[4] = {1, 0, 0, 0};
        b.Bytes(head, 4);
        b.U32(2);
        const u32 c = b.U32(0);
        b.U32(2);
        const u32 p = b.U32(0);
        b.U32(0);
        b.SetPointer(c, colourKeys);
        b.SetPointer(p, pointKeys);
        const u32 table = b.Align(4);
        b.Pointer(def);
        b.U32(0);
        b.U32(0);
        ExpectTwins(Convert(b, DATAPACK_WORLD_TEXTURE, 0, 0, table, 1));
    }
}

TEST(GameCubeSwap, CreatureRecordsOfTilesAndVolumesConvertToTheirTwins)
{
    Blob b;
    ::World world{};
    world.numTileCreatures = 1;
    world.numVolumes = 1;
    const u32 at = b.Record(world);
    TileCreature tile{};
    tile.pos = {1.0f, 2.0f, 3.0f, 1.0f};
    tile.spawnable = 1;
    const u32 tileAt = b.Record(tile);
    CreatureInfo info{};
    info.health = 40;
    info.numAnims = 1;
    info.dropType = 7;
    const u32 infoAt = b.Record(info);
    CreatureAnimEntry anim{};
    anim.forward = 0.5f;
    anim.unused18 = 2;
    anim.impulse = 1;
    const u32 animAt = b.Record(anim);
    const u32 partsAt = b.Record(DamagePartList{1, 0});
    const u32 partAt = b.Record(DamagePart{1, 1, 0x0102, 0x0304, 0x0506, 0, 0, 0, 9, 0});
    WorldVolume volume{};
    volume.type = VOLUME_CREATURE;
    volume.enabled = 1;
    const u32 volumeAt = b.Record(volume);
    const u32 volInfoAt = b.Record(CreatureVolumeInfo{1, {}, 3, 0, 1, 0});
    const u32 listAt = b.Record(CreatureList{1, 0});
    const u32 infoSlot = b.U32(0);
    const u32 nodeSlot = b.U32(0);
    CreatureNode node{};
    node.enabled = 1;
    const u32 nodeAt = b.Record(node);
    b.Link(at, &::World::tileCreatures, tileAt);
    b.Link(at, &::World::volumes, volumeAt);
    b.Link(tileAt, &TileCreature::info, infoAt);
    b.Link(infoAt, &CreatureInfo::anims, animAt);
    b.Link(infoAt, &CreatureInfo::damageParts, partsAt);
    b.Link(partsAt, &DamagePartList::parts, partAt);
    b.Link(volumeAt, &WorldVolume::data, volInfoAt);
    b.Link(volInfoAt, &CreatureVolumeInfo::creatures, listAt);
    b.Link(volInfoAt, &CreatureVolumeInfo::nodes, nodeSlot);
    b.Link(listAt, &CreatureList::infos, infoSlot);
    b.SetPointer(infoSlot, infoAt);
    b.SetPointer(nodeSlot, nodeAt);
    ExpectTwins(Convert(b, DATAPACK_WORLD));
}

TEST(GameCubeSwap, GroupTextureWordsOfDrawnLevelsBecomeHalfSlots)
{
    // A model of two levels, one group each: level 0 drawn, level 1 a shadow level.
    Blob b;
    const u32 named = b.U32(0);
    const u32 list = b.Align(32);
    const u8 dl[8] = {0x90, 0, 3, 0, 1, 2, 0, 0};
    b.Bytes(dl, sizeof dl);
    const u32 g = b.Align(4);
    b.U16(0);
    b.U16(2);
    b.U16(0);
    b.U16(0);
    const u32 levelsSlot = b.U32(0);
    const u32 lodSlot = b.U32(0);
    b.Zeros(48);
    u32 levels[2], groupSlots[2], vertexSlots[2];
    for (int l = 0; l < 2; l++) {
        levels[l] = b.U16(0);
        b.U16(1);
        b.U16(0);
        b.U16(0);
        groupSlots[l] = b.U32(0);
        vertexSlots[l] = b.U32(0);
        b.U32(0);
        b.U32(0);
    }
    u32 groups[2], textureWords[2];
    for (int l = 0; l < 2; l++) {
        groups[l] = b.U16(0);
        b.U16(l == 1 ? 0x4000 : 0);
        b.Zeros(12);
        b.U32(8); // display-list size (the shadow level: its edge count)
        b.U16(1);
        b.U16(2);
        textureWords[l] = b.U16(0);
        b.U16(0);
        b.SetPointer(b.U32(0), list);
    }
    const u32 vertices = b.U32(0);
    b.U32(0);
    b.U32(0);
    b.U32(0);
    b.SetPointer(named, g);
    b.SetPointer(levelsSlot, levels[0]);
    b.SetPointer(lodSlot, vertices);
    for (int l = 0; l < 2; l++) {
        b.SetPointer(groupSlots[l], groups[l]);
        b.SetPointer(vertexSlots[l], vertices);
    }
    std::vector<u8> blob = b.Emit(true);
    std::vector<u32> pointers = b.Pointers();
    for (u32& p : pointers)
        p = Port_Swap32(p);
    // The texture-ID relocations, big-endian as read.
    std::vector<u32> relocs = {Port_Swap32(textureWords[0]), 0, Port_Swap32(textureWords[1]), Port_Swap32(1)};
    g_portSwapPackType = DATAPACK_GEOMETRY;
    g_portSwapNumTextureRelocs = 2;
    PortSwap_PackData(relocs.data(), u32(relocs.size()), blob.data(), u32(blob.size()), nullptr, 0, pointers.data(),
                      u32(pointers.size()), 0, 0, 0, 0, 0, 0);
    g_portSwapPackType = -1;
    EXPECT_EQ(relocs[0], 0x80000000u | textureWords[0]) << "a drawn level's group texture word: two halves";
    EXPECT_EQ(relocs[2], textureWords[1]) << "a shadow level's group: one word";
    EXPECT_EQ(relocs[3], 1u);
    // The loader writes the number as the pair (0, number): the second half only.
    DataPack_WriteTextureSlot(blob.data(), relocs[0], 7);
    auto half = [&](u32 at) {
        u16 v;
        memcpy(&v, &blob[at], 2);
        return v;
    };
    EXPECT_EQ(half(textureWords[0]), 0);
    EXPECT_EQ(half(textureWords[0] + 2), 7);
}

namespace {

// A trigger of type 7 whose parameter names the cell holding a screen's header.
u32 ScreenTrigger(Blob& b, u32 cell)
{
    const u32 trigger = b.U32(7);
    b.SetPointer(b.U32(0), cell);
    b.Zeros(32);
    b.U8(2);
    b.Zeros(3);
    return trigger;
}

} // namespace

TEST(GameCubeSwap, AnInterfaceHeaderReachedManyWaysIsWalkedOnce)
{
    // A screen whose child object and whose own event lead back to itself, also named by a trigger.
    Blob b;
    b.U32(0x01020304);
    InterfaceHeader h{};
    h.id = 0x0102;
    h.numObjects = 1;
    h.events.count = 1;
    h.mode = 3;
    const u32 header = b.Record(h);
    const u32 cell = b.U32(0);
    b.SetPointer(cell, header);
    const u32 object = b.U8(0);
    b.U8(6); // a child screen
    b.Zeros(8);
    b.U16(0x0A0B);
    b.U16(0x0C0D);
    b.U16(0);
    b.Zeros(44);
    const u32 child = b.U32(0);
    b.Zeros(44);
    b.SetPointer(child, cell);
    const u32 def = b.U32(0); // target
    b.U8(1);                  // flags
    b.U8(1);                  // type 1: go to the target screen
    b.U16(0x0E0F);
    b.Zeros(32);
    b.SetPointer(def, header);
    const u32 event = b.U8(4);
    b.Zeros(7);
    b.SetPointer(b.U32(0), def);
    b.Link(header, &InterfaceHeader::objects, object);
    b.Link(header, &InterfaceHeader::events, &IfaceEventList::events, event);
    const u32 trigger = ScreenTrigger(b, cell);

    ExpectTwins(Convert(b, DATAPACK_WORLD_TEXTURE, 0, 0, 0, 0, trigger, 1));
}

TEST(GameCubeSwap, AScreenOpenedByTheAllReadyEventAndItsDebugTextConvert)
{
    // The first screen's only event opens the second, which nothing else names;
    // the second shows a debug text whose 8-byte record ends the blob.
    Blob b;
    b.U32(0x01020304);
    IfaceFont font{};
    font.texture = 0x01020304;
    font.typeDelay = 0x05060708;
    font.spacing = 1.5f;
    const u32 fontAt = b.Record(font);
    IfaceObjectDef object{};
    object.type = IFACE_DEF_DEBUG_TEXT;
    object.id = 0x0A0B;
    object.linkId = 0x0C0D0E0F;
    const u32 objectAt = b.Record(object);
    InterfaceHeader second{};
    second.id = 0x0203;
    second.numObjects = 1;
    second.loadInTime = 0x11223344;
    const u32 secondAt = b.Record(second);
    b.Link(secondAt, &InterfaceHeader::objects, objectAt);
    IfaceEventDef def{};
    def.type = IFACE_EVENT_ALL_READY;
    def.id = 0x0E0F;
    def.delta = 0x01020304;
    const u32 defAt = b.Record(def);
    b.Link(defAt, &IfaceEventDef::target, secondAt);
    IfaceEvent event{};
    event.type = IFACE_EVENT_ALL_READY;
    event.delay = 0x01020304;
    const u32 eventAt = b.Record(event);
    b.Link(eventAt, &IfaceEvent::def, defAt);
    InterfaceHeader first{};
    first.id = 0x0102;
    first.events.count = 1;
    const u32 firstAt = b.Record(first);
    b.Link(firstAt, &InterfaceHeader::events, &IfaceEventList::events, eventAt);
    const u32 cell = b.U32(0);
    b.SetPointer(cell, firstAt);
    const u32 trigger = ScreenTrigger(b, cell);
    const u32 textAt = b.Record(IfaceDebugText{0, 0});
    b.Link(textAt, &IfaceDebugText::font, fontAt);
    b.Link(objectAt, &IfaceObjectDef::sub, textAt);

    ExpectTwins(Convert(b, DATAPACK_WORLD_TEXTURE, 0, 0, 0, 0, trigger, 1));
}

TEST(GameCubeSwap, ScreensReachedOnlyThroughTheirEventsConvert)
{
    // The pack's one script opens the second screen from an event of its own,
    // and the second (a box, a debug text and a row) goes on to the third
    // from the row's event: neither is named anywhere else.
    Pack p;
    p.BeginScripts(1);
    ScriptBuilder::Screen third;
    third.id = 0x0A03;
    third.objects.resize(1);
    third.objects[0].type = IFACE_DEF_TEXT;
    third.objects[0].text = "Third";
    const u32 thirdAt = ScriptBuilder::Write(p.data, third);

    ScriptBuilder::Screen second;
    second.id = 0x0A02;
    second.loadIn = 0x11223344;
    second.objects.resize(3);
    second.objects[0].type = IFACE_DEF_BOX;
    second.objects[1].type = IFACE_DEF_DEBUG_TEXT;
    ScriptBuilder::Object& row = second.objects[2];
    row.active = 1;
    row.record = 1;
    row.events = {ScriptBuilder::Event{IFACE_EVENT_A, 0x01020304, 32, 0x0E0F, thirdAt}};
    const u32 secondAt = ScriptBuilder::Write(p.data, second);

    ScriptBuilder::Screen first;
    first.id = 0x0A01;
    first.mode = 3;
    first.objects.resize(1);
    first.events = {ScriptBuilder::Event{IFACE_EVENT_ALL_READY, 0x05060708, 31, 0x0C0D, secondAt}};
    p.SetScript(0, ScriptBuilder::Write(p.data, first), 0);

    ExpectTwins(Convert(p.data, DATAPACK_INTERFACE));
}

TEST(GameCubeSwap, RecognisedAnimationsAndEventSequencesConvertToTheirTwins)
{
    Blob b;
    b.U32(0x0BADF00D);
    // A skeleton of two bones (unit quaternions; parent bytes add up to one).
    const u32 bones = b.Align(4);
    for (int i = 0; i < 2; i++) {
        b.F32(0.0f);
        b.F32(0.0f);
        b.F32(0.6f);
        b.F32(0.8f);
        b.Zeros(12);
        const u8 tail[4] = {u8(i), 0x11, 0x22, 0x33};
        b.Bytes(tail, 4);
    }
    const u32 skeleton = b.U32(2);
    b.Zeros(12);
    const u32 nodes = b.U32(0);
    // A key animation: its 16-bit channel array of three entries.
    const u32 channels = b.U16(0x0102);
    b.U16(0x0304);
    b.U16(0x0506);
    b.U16(0);
    const u32 keys = b.Align(4);
    b.Zeros(8);
    b.F32(0.0f);
    b.F32(10.0f);
    b.U32(3);
    b.Zeros(8);
    const u32 k28 = b.U32(0), k32 = b.U32(0), k36 = b.U32(0);
    b.U32(30);
    b.Zeros(8);
    // A rigid part.
    const u32 part = b.U32(0x12345678);
    b.U16(0x0A0B);
    b.U16(0x0C0D);
    // The model.
    const u32 model = b.U32(0);
    b.U32(0);
    b.U32(1);
    const u32 rigid = b.U32(0);
    b.U32(0); // keys: the key animation is found by the pointer scan alone
    const u32 skeletonSlot = b.U32(0);
    b.F32(30.0f);
    const u8 phases[4] = {1, 2, 0, 3};
    b.Bytes(phases, 4);
    b.Zeros(28);
    // An event sequence: one entry of kind 10 with its two records.
    const u32 a = b.Align(4);
    const u8 four[4] = {4, 3, 2, 1};
    b.Bytes(four, 4);
    const u32 entryB = b.Align(4);
    b.Zeros(24);
    b.Bytes(four, 4);
    const u32 entries = b.U32(10);
    const u32 aSlot = b.U32(0), bSlot = b.U32(0);
    const u32 script = b.U32(1);
    const u32 entriesSlot = b.U32(0);

    b.SetPointer(nodes, bones);
    for (u32 slot : {k28, k32, k36})
        b.SetPointer(slot, channels);
    b.SetPointer(rigid, part);
    b.SetPointer(skeletonSlot, skeleton);
    b.SetPointer(aSlot, a);
    b.SetPointer(bSlot, entryB);
    b.SetPointer(entriesSlot, entries);
    // The pointer list names the model, the key animation and the script: the scans recognise them.
    for (u32 target : {model, keys, script})
        b.Pointer(target);
    ExpectTwins(Convert(b, DATAPACK_MUSIC));
}

// A shot's record behind an event sequence: its flag bytes, its homing
// parameters' two bytes and delay, the hole's colour bytes, the first byte
// of its sprite record, and its slave list, which lies in the record: a
// trigger of a streak whose bytes 32 to 35 are bytes.
TEST(GameCubeSwap, AShotsRecordConvertsToItsTwin)
{
    Blob b;
    b.U32(0x0BADF00D);
    const u32 streak = b.Zeros(32);
    const u8 streakBytes[4] = {3, 1, 0, 5};
    b.Bytes(streakBytes, 4);
    for (u32 at = 36; at < 92; at += 4)
        at >= 48 && at < 68 ? b.F32(0.25f * f32(at)) : b.U32(at == 68 || at == 76 || at >= 84 ? 0 : 0x0A0B0C00u + at);
    SlaveTrigger trigger{};
    trigger.pos = Vector4{1, 2, 3, 1};
    trigger.type = 7;
    trigger.id = 0x0304;
    trigger.time = 0.5f;
    trigger.holder = 2;
    const u32 triggerAt = b.Record(trigger);
    b.Link(triggerAt, &SlaveTrigger::data, streak);
    const u8 colour[4] = {0x11, 0x22, 0x33, 0x44};
    const u32 hole = b.Bytes(colour, 4);
    const u32 sprite = b.U8(7);
    b.U8(9);
    b.U16(0x0102);
    const u32 smart = b.U8(0);
    b.U8(1);
    b.U16(300);
    for (int i = 0; i < 8; i++)
        b.F32(0.5f * f32(i));
    const u8 flags[12] = {1, 0, 0, 6, 2, 1, 0, 1, 2, 0, 0, 0};
    const u32 info = b.Bytes(flags, 12);
    for (u32 at = 12; at < 176; at += 4)
        at == 44 || at == 64 ? b.F32(2.5f) : b.U32(0x01020300u + at);
    const u8 emitBytes[4] = {1, 0, 3, 4};
    const u32 emit = b.Zeros(32);
    b.Bytes(emitBytes, 4);
    const u32 entries = b.U32(2);
    const u32 aSlot = b.U32(0), bSlot = b.U32(0);
    const u32 script = b.U32(1);
    const u32 entriesSlot = b.U32(0);
    for (u32 at : {12u, 16u, 100u, 104u, 112u, 116u, 120u, 144u, 152u, 164u})
        b.SetU32(info + at, 0);
    b.SetU32(info + 140, 0);
    b.SetU32(info + 148, 0);
    b.SetU32(info + 156, 1);
    b.SetPointer(info + 160, triggerAt);
    b.SetPointer(info + 96, sprite);
    b.SetPointer(info + 168, smart);
    b.SetPointer(info + 172, hole);
    b.SetPointer(aSlot, info);
    b.SetPointer(bSlot, emit);
    b.SetPointer(entriesSlot, entries);
    b.Pointer(script);
    ExpectTwins(Convert(b, DATAPACK_MUSIC));
}

TEST(GameCubeSwap, CarRecordsConvertToTheirTwins)
{
    Blob b;
    const u32 count = b.U32(1);
    const u32 entriesSlot = b.U32(0);
    const u32 entry = b.U32(0);
    b.U32(0);
    (void)count;
    CarAInfo car{};
    car.damagePercent = 50;
    car.driveMode = 1;
    car.skidLife = 0x1234;
    car.numStartSlaves = 2;
    const u32 carAt = b.Record(car);
    // Drop pods: the tag is a half inside the pod's bytes, beside two plain bytes.
    CarAStartSlave pod{};
    pod.pad00[0x30] = 0xAB;
    pod.pad00[0x31] = 0xCD;
    pod.tag = 0x1207;
    pod.count = 3;
    const u32 pods = b.Records(std::vector<CarAStartSlave>{pod, CarAStartSlave{}});
    // A computer-driver script whose behaviour tree has one child with a state of subtype 3.
    const u32 limits = b.Align(4);
    b.Zeros(16);
    const u8 filter[4] = {1, 2, 3, 4};
    b.Bytes(filter, 4);
    const u32 info = b.Align(4);
    const u8 head[8] = {2, 3, 1, 0, 0, 1, 2, 0};
    b.Bytes(head, 8);
    b.Zeros(12);
    for (int i = 0; i < 17; i++)
        b.F32(float(i));
    const u32 limitsSlot = b.U32(0);
    b.U32(0);
    const u32 child = b.U32(0);
    b.U32(0);
    b.U32(0);
    const u32 script = b.F32(1.0f);
    for (int i = 0; i < 8; i++)
        b.F32(2.0f);
    const u8 weapon[4] = {0, 0, 9, 0};
    b.Bytes(weapon, 4);
    b.U32(0); // root: no state of its own
    b.U32(1);
    const u32 childrenSlot = b.U32(0);
    // The collider with its surface material.
    const u32 material = b.U8(1);
    b.U8(2);
    b.U16(0x0304);
    const u32 collider = b.Align(4);
    b.Zeros(16);
    const u8 shape[4] = {1, 5, 6, 7};
    b.Bytes(shape, 4);
    b.Zeros(28);
    const u32 materialSlot = b.U32(0);
    b.Zeros(24);

    b.SetPointer(entriesSlot, entry);
    b.SetPointer(entry, carAt);
    b.SetPointer(limitsSlot, limits);
    b.SetPointer(child, info);
    b.SetPointer(childrenSlot, child);
    b.LinkSlot(b.Slot(carAt, &CarAInfo::aiScripts, 1), script);
    b.Link(carAt, &CarAInfo::collider, collider);
    b.Link(carAt, &CarAInfo::startSlaves, pods);
    b.SetPointer(materialSlot, material);
    ExpectTwins(Convert(b, DATAPACK_CAR));
}
