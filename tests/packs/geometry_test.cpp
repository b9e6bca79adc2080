// Level geometry conversion: GameCube display lists into indexed triangle
// lists placed in one block per pack, and the blocks kept per owner.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game_heap.h"
#include "game_main.h"
#include "gc_geometry_writer.h"
#include "log_capture.h"
#include "pack_hooks.h"
#include "port_geometry.h"
#include "ps2_geometry_writer.h"

using namespace GCGeometry;
using PackWriter::Blob;
using TestEnv::LogCapture;

namespace {

// Stays 0 if the port call leaves its outputs untouched. The kept-blocks test compares two
// readings of this rather than absolute sizes, because other allocations may already sit on the
// heap.
u32 HeapInUse()
{
    u32 used = 0, size = 0;
    Port_HeapUsage(__OSCurrHeap, &used, &size);
    return used;
}

// Copies the bytes out instead of casting the pointer, so fields at any alignment can be read
// without breaking aliasing rules. The value comes back in host byte order.
template <class T> T Get(const u8* p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
void Put(u8* p, u32 v) { memcpy(p, &v, 4); }
const u8* At(u32 handle) { return static_cast<const u8*>(Port_HandleToPtr(handle)); }

// A blob placed in game memory and relocated as the loader leaves it.
struct Placed {
    // Owned by this object together with block, and both are freed when the scope ends. Pointers
    // taken from Level() or Read() are therefore good only while the Placed lives.
    u8* base = nullptr;
    u32 size = 0;
    // Blob offsets of the words that hold pointers. The constructor relocates those words, and the
    // converters receive the same list.
    std::vector<u32> pointers;
    void* block = nullptr;
    explicit Placed(const Blob& b) : size(b.Size()), pointers(b.Pointers())
    {
        base = static_cast<u8*>(Allocate(size, 0, ""));
        memcpy(base, b.Host().data(), size);
        // A pointer word starts out as an offset into the blob. Adding the handle of base makes it
        // a handle to the same spot in game memory: a word holding 0x40 ends up as the handle of
        // base + 0x40.
        for (u32 p : pointers)
            Put(base + p, Get<u32>(base + p) + Port_PtrToHandle(base));
    }
    ~Placed()
    {
        if (block)
            Deallocate(block);
        Deallocate(base);
    }
    void* Convert()
    {
        void* b = PortGeometry_ConvertGC(base, size, pointers.data(), u32(pointers.size()), nullptr, 0);
        // Remembers the first block returned. A repeat run that converts nothing answers null, and
        // that must not wipe out the pointer the destructor has to free.
        if (b && !block)
            block = b;
        return b;
    }
    // relocs is passed on as the vector's own storage, so marks the converter sets on the pairs
    // show up in the caller's vector. With no vector it gets null and a count of 0.
    void* ConvertPS2(std::vector<DataPackPair>* relocs = nullptr)
    {
        void* b = PortGeometry_ConvertPS2(base, size, pointers.data(), u32(pointers.size()),
                                          relocs ? relocs->data() : nullptr, relocs ? u32(relocs->size()) : 0);
        if (b && !block)
            block = b;
        return b;
    }
    // The word at header + 8 is a handle to the level records. Taking off the handle of base gives
    // an offset again, and records lie 24 bytes apart, so level 2 is 48 bytes past the first.
    u8* Level(u32 header, u32 l) { return base + (Get<u32>(base + header + 8) - Port_PtrToHandle(base)) + 24 * l; }
};

// What a converted level holds, read back through its handles.
struct Out {
    u16 tag;
    std::vector<std::vector<u16>> tris; // per group, the index list up to its closing 0
    std::vector<u32> numTris;
    u32 boneCounts[8] = {};
    const u8* header;
};
// Works on a converted record: tag at 0, group count at 2, handles to the groups at 8 and to the
// array header at 12. A group takes 32 bytes, with its triangle count at 16 and its index list
// handle at 28. On a level that was not converted these fields mean something else, so call it
// after a successful conversion.
Out Read(const u8* rec)
{
    Out o;
    o.tag = Get<u16>(rec);
    o.header = At(Get<u32>(rec + 12));
    const u8* groups = At(Get<u32>(rec + 8));
    for (u32 g = 0; g < Get<u16>(rec + 2); g++) {
        const u32 n = Get<u32>(groups + 32 * g + 16);
        const u16* idx = reinterpret_cast<const u16*>(At(Get<u32>(groups + 32 * g + 28)));
        o.numTris.push_back(n);
        // Takes one entry more than the triangles need, so the closing 0 is compared too. One
        // triangle gives four entries, and the expected lists in the tests end in an extra 0 for
        // this reason.
        o.tris.emplace_back(idx, idx + 3 * n + 1);
    }
    return o;
}

// Values are derived from the index, so a test can tell which source vertex landed where: position
// 4 is (4, 8, 12) and its uv is (0.5, 0.5). The array sizes matter to the failure cases: with 8
// positions, 8 uvs and 2 colours, the first indices out of range are 8, 8 and 2.
Model OneGroup(u16 flags, std::vector<Prim> prims)
{
    Model m;
    for (int i = 0; i < 8; i++) {
        m.pos.insert(m.pos.end(), {float(i), float(2 * i), float(3 * i)});
        m.uv.insert(m.uv.end(), {float(i) / 8, 0.5f});
    }
    m.clr = {10, 20, 30, 40, 50, 60, 70, 80};
    m.nrm = {0, 0, 1};
    m.levels.push_back(Level{0, {Group{flags, std::move(prims), {}}}});
    return m;
}

// Vertex i uses position i and uv i, so the expected triangle lists can be written as plain
// sequence numbers. Keep n at 8 or less, the number of positions OneGroup supplies.
Prim Seq(u8 op, u32 n)
{
    Prim p{op, {}};
    for (u32 i = 0; i < n; i++)
        p.v.push_back(Vertex{0, u16(i), 0, u16(i)});
    return p;
}

class GeometryConversion : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { EnsureGameHeap(); }
};

} // namespace

// Checks how each primitive is unrolled. In a strip each second triangle swaps its first two
// corners to keep the winding, so 0 1 2 3 gives 0 1 2 and then 2 1 3. A fan starts each triangle
// at vertex 0.
TEST_F(GeometryConversion, PrimitivesBecomeTriangleLists)
{
    struct Case {
        const char* name;
        Prim prim;
        std::vector<u16> tris;
    };
    // The low three bits of a GX draw command select a vertex format, not the primitive, so 0x98
    // and 0x9A are both strips and 0xA3 is a fan.
    const Case cases[] = {
        {"strip a..e", Seq(0x98, 5), {0, 1, 2, 2, 1, 3, 2, 3, 4}},
        {"list of 7 drops the partial triangle", Seq(0x90, 7), {0, 1, 2, 3, 4, 5}},
        {"fan", Seq(0xA3, 4), {0, 1, 2, 0, 2, 3}},
        {"strip of 2 adds nothing", Seq(0x9A, 2), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Blob b;
        Model m = OneGroup(0x00, {c.prim});
        if (c.tris.empty())
            m.levels[0].groups[0].prims.push_back(Seq(0x90, 3)); // a level needs a vertex to convert
        const u32 h = Write(b, m);
        Placed p(b);
        ASSERT_NE(p.Convert(), nullptr) << g_portGeometryStats.why;
        const Out o = Read(p.Level(h, 0));
        EXPECT_EQ(o.tag, PORT_LAYOUT_INDEXED);
        std::vector<u16> want = c.tris;
        if (c.tris.empty())
            want = {0, 1, 2}; // the list alone, sharing the strip's two vertices
        want.push_back(0);
        EXPECT_EQ(o.tris[0], want);
        // The closing 0 is no part of the count: the five-vertex strip has 10 entries, and (10 -
        // 1) / 3 gives 3 triangles.
        EXPECT_EQ(o.numTris[0], (want.size() - 1) / 3);
    }
}

TEST_F(GeometryConversion, PlacedLevelCarriesItsArraysAndSharesVertices)
{
    // The same indices in a lit and an unlit group make two vertices; a
    // vertex repeated within a group is shared.
    Model m =
        OneGroup(0x16, {{0x90, {{0, 1, 0, 1}, {0, 2, 0, 2}, {0, 3, 0, 3}, {0, 1, 0, 1}, {0, 3, 0, 3}, {0, 4, 0, 4}}}});
    // Group 0 names six vertices but four different ones, so it fills 0 to 3. This group repeats
    // three of those index sets or nearly so, yet gets 4 to 6 because it is unlit. Numbering runs
    // on through the level, giving seven vertices in all.
    m.levels[0].groups.push_back(Group{0x97, {{0x90, {{0, 1, 0, 1}, {0, 2, 1, 2}, {0, 3, 0, 3}}}}, {}});
    Blob b;
    const u32 h = Write(b, m);
    Placed p(b);
    u8* block = static_cast<u8*>(p.Convert());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(g_portGeometryStats.geoms, 1u);
    EXPECT_EQ(g_portGeometryStats.levels, 1u);
    const Out o = Read(p.Level(h, 0));
    EXPECT_EQ(o.tris[0], (std::vector<u16>{0, 1, 2, 0, 2, 3, 0}));
    EXPECT_EQ(o.tris[1], (std::vector<u16>{4, 5, 6, 0}));
    // The level starts at the block rounded up to 32, its header first.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(o.header) % 32, 0u);
    EXPECT_LT(o.header - block, 32);
    const u8* pos = At(Get<u32>(o.header));
    const u8* clr = At(Get<u32>(o.header + 4));
    const u8* uv = At(Get<u32>(o.header + 8));
    const u8* nrm = At(Get<u32>(o.header + 12));
    EXPECT_EQ(pos, o.header + 32);
    // Arrays follow one another, each starting on a multiple of 16 bytes. With seven vertices the
    // positions take exactly 112 bytes, the colours 28 padded to 32, and the uvs 56 padded to 64.
    EXPECT_EQ(clr, pos + 16 * 7);
    EXPECT_EQ(uv, clr + 32);
    EXPECT_EQ(nrm, uv + 64);
    // Four handles fill the first 16 bytes of the 32-byte header, and the rest must be zero.
    for (u32 i = 16; i < 32; i++)
        EXPECT_EQ(o.header[i], 0);
    // Vertex 3 (lit, position 4): position with a 0 w, its normal, colour white.
    EXPECT_EQ(Get<float>(pos + 16 * 3), 4.0f);
    EXPECT_EQ(Get<float>(pos + 16 * 3 + 8), 12.0f);
    EXPECT_EQ(Get<float>(pos + 16 * 3 + 12), 0.0f);
    EXPECT_EQ(Get<u32>(clr + 4 * 3), 0xFFFFFFFFu);
    EXPECT_EQ(Get<float>(nrm + 16 * 3 + 8), 1.0f);
    EXPECT_EQ(Get<float>(uv + 8 * 3), 0.5f);
    // Vertex 5 (unlit, colour 1): its colour, a zero normal.
    EXPECT_EQ(Get<u32>(clr + 4 * 5), Get<u32>(m.clr.data() + 4));
    EXPECT_EQ(Get<float>(nrm + 16 * 5 + 8), 0.0f);
}

TEST_F(GeometryConversion, SkinnedLevelsSortVerticesByBone)
{
    // The first number of a vertex is three times its bone, so 6, 0, 6, 3 mean bones 2, 0, 2, 1.
    // The last two vertices repeat the first two and add nothing to the bone counts.
    Model m =
        OneGroup(0x02, {{0x90, {{6, 0, 0, 0}, {0, 1, 0, 1}, {6, 2, 0, 2}, {3, 3, 0, 3}, {6, 0, 0, 0}, {0, 1, 0, 1}}}});
    m.skinned = true;
    Blob b;
    const u32 h = Write(b, m);
    Placed p(b);
    ASSERT_NE(p.Convert(), nullptr) << g_portGeometryStats.why;
    EXPECT_EQ(g_portGeometryStats.skinned, 1u);
    const u8* rec = p.Level(h, 0);
    const Out o = Read(rec);
    // Bones 2, 0, 2, 1 become 0-bone, 1-bone, then the two 2-bone vertices.
    EXPECT_EQ(o.tris[0], (std::vector<u16>{2, 0, 3, 1, 2, 0, 0}));
    const u8* pos = At(Get<u32>(o.header));
    // Position x equals the source index, so these four reads show the new order 1, 3, 0, 2. The
    // two vertices of bone 2 keep the order in which they were first met, and the index list above
    // is renumbered to match.
    EXPECT_EQ(Get<float>(pos), 1.0f);
    EXPECT_EQ(Get<float>(pos + 16), 3.0f);
    EXPECT_EQ(Get<float>(pos + 32), 0.0f);
    EXPECT_EQ(Get<float>(pos + 48), 2.0f);
    const u8* counts = At(Get<u32>(rec + 16));
    const u32 want[8] = {1, 1, 2, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(counts, want, 32), 0);
}

TEST_F(GeometryConversion, ShadowConvertedAndFailedLevelsAreLeftAlone)
{
    Model m = OneGroup(0x00, {Seq(0x90, 3)});
    m.levels.push_back(Level{0, {Group{0x4000, {Seq(0x90, 3)}, {}}}});         // shadow
    m.levels.push_back(Level{0, {Group{0x00, {Seq(0x90, 3)}, {0xB8, 0, 0}}}}); // fails
    Blob b;
    const u32 h = Write(b, m);
    Placed p(b);
    const std::vector<u8> before(p.base, p.base + p.size);
    LogCapture log;
    setenv("ZOLT_GEOMLOG", "1", 1);
    // One good level is enough for a block to come back, even though another level of the same
    // geometry fails.
    ASSERT_NE(p.Convert(), nullptr);
    unsetenv("ZOLT_GEOMLOG");
    EXPECT_EQ(log.Count("geometry: 1 GameCube geometries (0 skinned), 1 levels converted, 1 shadow, 1 not converted "
                        "(not drawn): last for a display-list command other than triangles, strips, fans"),
              1);
    for (u32 l : {1u, 2u}) {
        const u8* rec = p.Level(h, l);
        const u32 off = u32(rec - p.base);
        EXPECT_TRUE(std::equal(rec, rec + 24, before.begin() + off)) << "level " << l;
    }
    // A second run finds the converted level tagged and changes nothing.
    const std::vector<u8> once(p.base, p.base + p.size);
    EXPECT_EQ(p.Convert(), nullptr);
    EXPECT_EQ(std::vector<u8>(p.base, p.base + p.size), once);
    // The statistics describe the latest call and do not add up over calls, which lets the tests
    // compare them with exact numbers.
    EXPECT_EQ(g_portGeometryStats.levels, 0u);
}

// A failed GameCube conversion must return null, give its reason and leave the blob byte for byte
// as it was. The PS2 path differs: there a failed level has its group count set to 0.
TEST_F(GeometryConversion, EachFailureIsCountedWithItsReason)
{
    struct Case {
        const char* why;
        std::vector<u8> dl;
        bool skinned;
    };
    auto dl = [](std::initializer_list<u8> bytes) { return std::vector<u8>(bytes); };
    // A command is one opcode byte and a big-endian 16-bit count, then per vertex a position,
    // colour or normal, and uv index of 16 bits each, led by a matrix byte when skinned. So {0x90,
    // 0x40, 0x01} announces 0x4001 vertices with none behind it, the next case has five bytes
    // where two vertices need twelve, and matrix byte 24 is 3 * 8, one past the last bone, 7. Zero
    // bytes are skipped, which leaves the last case without a vertex.
    const Case cases[] = {
        {"a display-list command other than triangles, strips, fans", dl({0x61, 0, 0}), false},
        {"a display-list command other than triangles, strips, fans", dl({0x90, 0x40, 0x01}), false},
        {"a display-list command other than triangles, strips, fans", dl({0x90, 0, 2, 0, 0, 0, 0, 0}), false},
        {"a bone past 8", dl({0x90, 0, 1, 24, 0, 0, 0, 0, 0, 0}), true},
        {"an index out of its array", dl({0x90, 0, 1, 0, 8, 0, 0, 0, 0}), false},
        {"an index out of its array", dl({0x90, 0, 1, 0, 0, 0, 0, 0, 8}), false},
        {"an index out of its array", dl({0x90, 0, 1, 0, 0, 0, 2, 0, 0}), false},
        {"a level with no vertex", dl({0, 0, 0, 0}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Model m = OneGroup(c.skinned ? 0x16 : 0x00, {});
        m.skinned = c.skinned;
        m.levels[0].groups[0].raw = c.dl;
        Blob b;
        Write(b, m);
        Placed p(b);
        const std::vector<u8> before(p.base, p.base + p.size);
        EXPECT_EQ(p.Convert(), nullptr);
        EXPECT_EQ(g_portGeometryStats.failed, 1u);
        EXPECT_STREQ(g_portGeometryStats.why, c.why);
        EXPECT_EQ(std::vector<u8>(p.base, p.base + p.size), before);
    }
    // Records that point outside the blob.
    for (u32 field : {8u, 12u}) {
        Model m = OneGroup(0x00, {Seq(0x90, 3)});
        Blob b;
        const u32 h = Write(b, m);
        Placed p(b);
        u8* rec = p.Level(h, 0);
        if (field == 8) {
            // the second group of two lies past the blob's end
            rec[2] = 2;
            // The first group record ends exactly at the blob's end, so the range check has to
            // cover the whole group array and not just its start.
            Put(rec + 8, Port_PtrToHandle(p.base) + p.size - 32);
        } else {
            // Leaves 8 bytes before the end of the blob, too few for the vertex buffer record this
            // handle leads to.
            Put(rec + 12, Port_PtrToHandle(p.base) + p.size - 8);
        }
        EXPECT_EQ(p.Convert(), nullptr);
        if (field == 12)
            EXPECT_STREQ(g_portGeometryStats.why, "groups or vertex buffer outside the blob");
        else
            EXPECT_EQ(g_portGeometryStats.levels, 0u);
    }
    {
        Model m = OneGroup(0x00, {Seq(0x90, 3)});
        Blob b;
        const u32 h = Write(b, m);
        Placed p(b);
        u8* groups = p.base + (Get<u32>(p.Level(h, 0) + 8) - Port_PtrToHandle(p.base));
        Put(groups + 16, p.size);
        EXPECT_EQ(p.Convert(), nullptr);
        EXPECT_STREQ(g_portGeometryStats.why, "a display list outside the blob");
    }
}

// Blocks 0 and 2 go to one owner and block 1 to the other. Releasing the first owner must leave
// block 1 in place, so heap use stays above the baseline until the second release. Keeping null
// has to be accepted, since a conversion with nothing to do returns null.
TEST_F(GeometryConversion, KeptBlocksAreFreedWithTheirOwner)
{
    const u32 baseline = HeapInUse();
    int owner = 0, other = 0;
    PortGeometry_Keep(&owner, nullptr);
    for (int i = 0; i < 3; i++)
        PortGeometry_Keep(i == 1 ? &other : &owner, Allocate(100, 0, ""));
    PortGeometry_Release(&owner);
    EXPECT_GT(HeapInUse(), baseline);
    PortGeometry_Release(&other);
    EXPECT_EQ(HeapInUse(), baseline);

    // The death test runs its body in a child process, so the entries it adds, which are not heap
    // blocks, never reach this process's table. 1025 entries overflow the limit of 1024 whatever
    // was kept before.
    EXPECT_DEATH(
        {
            for (u32 i = 0; i < 1025; i++)
                PortGeometry_Keep(&owner, &owner);
        },
        "PortGeometry_Keep: more than 1024 kept blocks");
}

// ---------------------------------------------------------------------------
// PS2 levels.

namespace {

namespace P = PS2Geometry;

// As the tests below use it, kind 1 is an unskinned level, 2 a skinned one and 3 a shadow.
P::Model OnePS2Group(std::vector<P::Batch> batches, u16 kind = 1)
{
    P::Model m;
    P::Packet pk;
    pk.batches = std::move(batches);
    m.levels.push_back(P::Level{kind, {P::Group{0, {pk}, 0}}});
    return m;
}

// Built from a strip, whose opening vertices carry the no-triangle mark in w. A list has no such
// marks, so w is cleared along with the change of primitive.
P::Batch List(u32 n)
{
    P::Batch bt = P::Strip(n);
    bt.prim = 3;
    for (P::Vertex& v : bt.v)
        v.w = 0;
    return bt;
}

// Sets ZOLT_PS2CULL for a scope (null: unset).
struct Cull {
    // Tests switch values several times within one process, so this works only if the converter
    // looks at the variable on each conversion. Leaving the scope unsets it rather than restoring
    // an earlier value.
    explicit Cull(const char* v) { v ? setenv("ZOLT_PS2CULL", v, 1) : unsetenv("ZOLT_PS2CULL"); }
    ~Cull() { unsetenv("ZOLT_PS2CULL"); }
};

} // namespace

TEST_F(GeometryConversion, PS2StripsAndListsBecomeTriangles)
{
    // Winding restarts at the break instead of running on from the start of the batch. Vertex 5
    // closes 3 4 5 unswapped, although as the sixth vertex of one long strip it would give 4 3 5;
    // vertex 6 then closes the swapped 5 4 6.
    P::Batch twoStrips = P::Strip(7);
    twoStrips.v[3].w = twoStrips.v[4].w = P::kNoTriangle; // a break: D, E close nothing
    struct Case {
        const char* name;
        P::Batch batch;
        const char* cull;
        u16 tag;
        std::vector<u16> tris;
    };
    // Unset and "0" both give the no-cull tag, while "1" gives the same tag as GameCube levels.
    const Case cases[] = {
        {"strip a..e", P::Strip(5), nullptr, PORT_LAYOUT_INDEXED_NOCULL, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
        {"list of 6", List(6), "0", PORT_LAYOUT_INDEXED_NOCULL, {0, 1, 2, 3, 4, 5}},
        {"list of 7 drops the partial triangle", List(7), "1", PORT_LAYOUT_INDEXED, {0, 1, 2, 3, 4, 5}},
        {"two strips in a batch", twoStrips, "1", PORT_LAYOUT_INDEXED, {0, 1, 2, 3, 4, 5, 5, 4, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cull cull(c.cull);
        Blob b;
        const u32 h = P::Write(b, OnePS2Group({c.batch}));
        Placed p(b);
        ASSERT_NE(p.ConvertPS2(), nullptr) << g_portGeometryStats.why;
        const Out o = Read(p.Level(h, 0));
        EXPECT_EQ(o.tag, c.tag);
        std::vector<u16> want = c.tris;
        want.push_back(0);
        EXPECT_EQ(o.tris[0], want);
    }
}

TEST_F(GeometryConversion, PS2ColoursScaleAndGroupsTakeTheLevelClass)
{
    // A colour batch and a normal batch in one level: both arrays kept, lit
    // vertices white, unlit ones with a zero normal.
    P::Batch clr = List(3), nrm = List(3);
    clr.normals = false;
    clr.colours = true;
    const u8 colours[3][4] = {{0x80, 0x40, 0x00, 0x40}, {0x7F, 0x01, 0xFF, 0x20}, {0, 0, 0, 0}};
    for (int i = 0; i < 3; i++)
        memcpy(clr.v[i].c, colours[i], 4);
    // Gives the normal batch positions of its own. Its vertices become 3 to 5 behind the colour
    // batch's 0 to 2, which the offsets 12 and 16 * 3 below rely on.
    for (P::Vertex& v : nrm.v)
        v.z = 5;
    P::Model m = OnePS2Group({clr, nrm});
    // In a level with both kinds of batch, 0x4017 passes through unchanged, while the others gain
    // 0x2000 or 0x1000. 0x0017 also loses the bits 0x16, but 0x0006 keeps its own.
    const u16 flags[] = {0x4017, 0x0017, 0x8000, 0x0006};
    const u16 want[] = {0x4017, 0x2001, 0x9000, 0x2006};
    m.levels[0].groups.resize(4, m.levels[0].groups[0]);
    for (int g = 0; g < 4; g++)
        m.levels[0].groups[g].flags = flags[g];
    Blob b;
    const u32 h = P::Write(b, m);
    Placed p(b);
    ASSERT_NE(p.ConvertPS2(), nullptr) << g_portGeometryStats.why;
    const Out o = Read(p.Level(h, 0));
    const u8* clrOut = At(Get<u32>(o.header + 4));
    const u8* nrmOut = At(Get<u32>(o.header + 12));
    // A zero handle is how a level says it has no such array, so the contents are compared only
    // once both are known to be there.
    ASSERT_NE(Get<u32>(o.header + 4), 0u);
    ASSERT_NE(Get<u32>(o.header + 12), 0u);
    // Colour channels grow about twofold and alpha about fourfold, stopping at 255: colour 0x40
    // gives 129, alpha 0x20 gives 130, and both 0x80 in a colour and 0x40 in alpha are already
    // full.
    const u8 scaled[3][4] = {{255, 129, 0, 255}, {255, 2, 255, 130}, {0, 0, 0, 0}};
    EXPECT_EQ(memcmp(clrOut, scaled, 12), 0);
    EXPECT_EQ(Get<u32>(clrOut + 12), 0xFFFFFFFFu) << "a vertex of a normal batch is white";
    EXPECT_EQ(Get<float>(nrmOut + 8), 0.0f) << "a vertex of a colour batch has no normal";
    EXPECT_EQ(Get<float>(nrmOut + 16 * 3 + 8), 1.0f);
    const u8* groups = At(Get<u32>(p.Level(h, 0) + 8));
    for (int g = 0; g < 4; g++)
        EXPECT_EQ(Get<u16>(groups + 32 * g + 2), want[g]) << "group " << g;

    // Levels of one kind of batch drop the other array and take its class.
    for (bool normals : {false, true}) {
        P::Batch bt = List(3);
        bt.normals = normals;
        bt.colours = !normals;
        Blob b2;
        const u32 h2 = P::Write(b2, OnePS2Group({bt}));
        Placed p2(b2);
        ASSERT_NE(p2.ConvertPS2(), nullptr);
        const u8* rec = p2.Level(h2, 0);
        const Out o2 = Read(rec);
        EXPECT_EQ(Get<u32>(o2.header + 4) != 0, !normals);
        EXPECT_EQ(Get<u32>(o2.header + 12) != 0, normals);
        EXPECT_EQ(Get<u16>(At(Get<u32>(rec + 8)) + 2), normals ? 0x0800 : 0x1000);
    }
}

TEST_F(GeometryConversion, PS2SkinnedLevelsTakeBonesFromTheirMatrixSlots)
{
    // Slots -1, 0, 1 name bones 2, 0, 1; bit 15 is the strip flag, not part of the slot.
    P::Batch strip = P::Strip(4), list = List(3);
    // The first two carry the strip flag, so vertices 2 and 3 each close a triangle. With the flag
    // taken off, the slots are 0, 1, 1, 0.
    const u32 slots[] = {0x8000u, 0x8001u, 1u, 0u};
    for (int i = 0; i < 4; i++)
        strip.v[i].w = slots[i];
    // With bit 15 ignored this still reads as slot -1, so the whole list hangs on the bone in the
    // first table entry.
    for (P::Vertex& v : list.v)
        v.w = 0xFFFFFFFFu;
    P::Model m = OnePS2Group({strip, list}, 2);
    // The bone table is indexed by slot + 1: entry 0 serves slot -1 and entry 2 serves slot 1.
    // Slot 0 uses entry 1, left at its default of bone 0.
    m.levels[0].groups[0].packets[0].bones[0] = 2;
    m.levels[0].groups[0].packets[0].bones[2] = 1;
    Blob b;
    const u32 h = P::Write(b, m);
    Placed p(b);
    ASSERT_NE(p.ConvertPS2(), nullptr) << g_portGeometryStats.why;
    EXPECT_EQ(g_portGeometryStats.skinned, 1u);
    const u8* rec = p.Level(h, 0);
    // Bones 0, 1, 1, 0, 2, 2, 2 in written order, sorted by bone.
    const u32 want[8] = {2, 2, 3, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(At(Get<u32>(rec + 16)), want, 32), 0);
    // Sorting moves strip vertices 0, 1, 2, 3 to 0, 2, 3, 1, so triangles 0 1 2 and 2 1 3 become 0
    // 2 3 and 3 2 1. The list's vertices have the highest bone and stay at 4 to 6.
    EXPECT_EQ(Read(rec).tris[0], (std::vector<u16>{0, 2, 3, 3, 2, 1, 4, 5, 6, 0}));
}

TEST_F(GeometryConversion, PS2ShadowLevelsAreSwitchedOffAndTextureSlotsMarked)
{
    P::Model m = OnePS2Group({P::Strip(3)});
    m.levels.push_back(P::Level{3, m.levels[0].groups});          // shadow
    m.levels.push_back(P::Level{1, {P::Group{0, {P::Packet{{}, {}, {P::Vif(0x50, 0, 0)}}}, 0}}}); // fails
    // A second group in the shadow level shows that switching off reaches each group and not just
    // the first.
    m.levels[1].groups.push_back(m.levels[1].groups[0]);
    Blob b;
    const u32 h = P::Write(b, m);
    Placed p(b);
    // Slots are offsets into the blob. The three pairs are a converted level's word at 24, its
    // neighbour at 20, and the word at 24 of a level that fails.
    std::vector<DataPackPair> relocs = {{P::GroupAt(b, h, 0, 0) + 24, 0},
                                        {P::GroupAt(b, h, 0, 0) + 20, 0},
                                        {P::GroupAt(b, h, 2, 0) + 24, 0}};
    LogCapture log;
    setenv("ZOLT_GEOMLOG", "1", 1);
    ASSERT_NE(p.ConvertPS2(&relocs), nullptr);
    unsetenv("ZOLT_GEOMLOG");
    EXPECT_EQ(log.Count("geometry: 1 PS2 geometries (0 skinned levels), 1 levels converted (0 strips turned), 1 shadow "
                        "(off), 1 not converted (not drawn): last for a PS2 VIF command other than NOP, OFFSET, BASE, "
                        "MSCNT"),
              1);
    // Unlike the GameCube path, which leaves shadow levels untouched, this one clears the tag, the
    // header handle and each group's count, so nothing is left to draw.
    const u8* shadow = p.Level(h, 1);
    EXPECT_EQ(Get<u16>(shadow), 0);
    EXPECT_EQ(Get<u32>(shadow + 12), 0u);
    for (u32 g = 0; g < 2; g++)
        EXPECT_EQ(Get<u32>(p.base + P::GroupAt(b, h, 1, g) + 16), 0u);
    EXPECT_EQ(Get<u16>(p.Level(h, 2) + 2), 0) << "a failed level keeps no group";
    // The mark goes in the top bit, so the low 31 bits still give the offset.
    EXPECT_EQ(relocs[0].slot, (P::GroupAt(b, h, 0, 0) + 24) | 0x80000000u);
    EXPECT_EQ(relocs[1].slot, P::GroupAt(b, h, 0, 0) + 20);
    EXPECT_EQ(relocs[2].slot, P::GroupAt(b, h, 2, 0) + 24) << "not a converted level's";

    // Memory converted once is not converted again; a blob without PS2
    // geometry answers null.
    const std::vector<u8> once(p.base, p.base + p.size);
    EXPECT_EQ(p.ConvertPS2(), nullptr);
    EXPECT_EQ(std::vector<u8>(p.base, p.base + p.size), once);
    EXPECT_EQ(g_portGeometryStats.levels, 0u);
}

TEST_F(GeometryConversion, PS2FailuresEmptyTheLevel)
{
    // Takes the batch by value and returns the changed copy, so a case can spoil one vertex
    // without affecting the batches shared with other cases.
    auto withW = [](P::Batch bt, u32 i, u32 w) {
        bt.v[i].w = w;
        return bt;
    };
    P::Batch both = List(3), noUV = List(3), fewNormals = List(3), fan = List(3);
    both.colours = true;
    fan.prim = 5;
    P::Batch skinnedSlot2 = withW(List(3), 1, 2);
    struct Case {
        const char* why;
        std::vector<P::Batch> batches;
        std::vector<u32> raw;
        u16 kind = 1;
    };
    std::vector<u32> tooMany;
    // Each round appends the codes of a packet with one batch, so the joined packet holds 65
    // batches, one over the limit.
    for (int i = 0; i < 65; i++) {
        const std::vector<u32> one = P::VifCodes(P::Packet{{}, {List(3)}, {}});
        tooMany.insert(tooMany.end(), one.begin(), one.end());
    }
    // Cases with batches break the data, those with raw codes break the stream itself. For
    // instance, unpack 0x6C with a count of 200 asks for 200 four-word elements while two words
    // follow, and a lone NOP is valid but yields no vertex.
    const Case cases[] = {
        {"a PS2 batch without positions, uvs and one of normals/colours", {both}, {}},
        {"a PS2 GIF primitive other than strips and lists", {fan}, {}},
        {"a PS2 strip that doesn't start with two no-triangle vertices", {withW(P::Strip(4), 1, 0)}, {}},
        {"a PS2 matrix slot without a bone", {skinnedSlot2}, {}, 2},
        {"a PS2 VIF command other than NOP, OFFSET, BASE, MSCNT", {}, {P::Vif(0x14, 0, 0)}},
        {"a PS2 VIF code running past its packet", {}, {P::Vif(0x01, 0, 0x0404), P::Vif(0x6C, 200, 0), 0, 0}},
        {"a PS2 unpack other than a GIF tag, positions, uvs, normals or colours",
         {},
         {P::Vif(0x01, 0, 0x0103), P::Vif(0x6C, 1, 1), 0, 0, 0, 0}},
        {"more than 64 PS2 batches in a packet", {}, tooMany},
        {"a level with no vertex", {}, {P::Vif(0, 0, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        P::Model m = OnePS2Group(c.batches, c.kind);
        m.levels[0].groups[0].packets[0].raw = c.raw;
        m.levels[0].groups[0].packets[0].bones[2] = 8; // slot 1: no bone
        Blob b;
        const u32 h = P::Write(b, m);
        Placed p(b);
        EXPECT_EQ(p.ConvertPS2(), nullptr);
        EXPECT_EQ(g_portGeometryStats.failed, 1u);
        EXPECT_STREQ(g_portGeometryStats.why, c.why);
        EXPECT_EQ(Get<u16>(p.Level(h, 0) + 2), 0);
    }
    // A group packet that reaches past the blob.
    Blob b;
    const u32 h = P::Write(b, OnePS2Group({List(3)}));
    Placed p(b);
    // Moves the packet handle to 16 bytes before the end of the blob, so the packet's start is
    // inside but its data is not.
    Put(p.base + P::GroupAt(b, h, 0, 0) + 12, Port_PtrToHandle(p.base) + p.size - 16);
    EXPECT_EQ(p.ConvertPS2(), nullptr);
    EXPECT_STREQ(g_portGeometryStats.why, "a PS2 group packet outside the blob");
}

// A skinned group's pairs may all name one DMA packet: read again and again,
// it would grow the triangle lists with every pair. A conversion reads no more
// batch vertices than the pack has room for positions.
TEST_F(GeometryConversion, PS2SkinnedPairsNamingOnePacketOverAndOverAreRefused)
{
    // 255 vertices make 85 whole triangles. Eight such packets hold 2040 vertices, enough for the
    // repeated reads to exceed what a pack storing just one of them has room for.
    P::Packet big;
    big.batches = {List(255)};
    for (const bool overAndOver : {false, true}) {
        SCOPED_TRACE(overAndOver ? "eight pairs name one packet" : "eight pairs, eight packets");
        P::Model m;
        m.levels.push_back(P::Level{2, {P::Group{0, std::vector<P::Packet>(8, big), 0, overAndOver}}});
        Blob b;
        const u32 h = P::Write(b, m);
        Placed p(b);
        void* block = p.ConvertPS2();
        if (!overAndOver) {
            ASSERT_NE(block, nullptr) << g_portGeometryStats.why;
            EXPECT_EQ(Read(p.Level(h, 0)).numTris[0], 8u * 85u);
            continue;
        }
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(g_portGeometryStats.failed, 1u);
        EXPECT_STREQ(g_portGeometryStats.why, "PS2 packets naming more vertices than the pack holds");
        EXPECT_EQ(Get<u16>(p.Level(h, 0) + 2), 0) << "the level is not drawn";
    }
}

TEST_F(GeometryConversion, PS2OrientationTurnsStripsAgainstTheirNormals)
{
    // Two one-triangle strips share the edge P0 -> P1 in the same direction;
    // the first faces along its normals (+z), the second against them.
    auto vtx = [](float x, float y, float s, u32 w) {
        P::Vertex v;
        v.x = x;
        v.y = y;
        v.s = s;
        v.w = w;
        return v;
    };
    // The third corners lie on opposite sides of the shared edge, at y = 1 and y = -1, so the
    // cross products point to +z and -z. The different s gives the second strip its own vertices 3
    // and 4 at the same two positions.
    P::Batch bt;
    bt.v = {vtx(0, 0, 0, P::kNoTriangle), vtx(1, 0, 0, P::kNoTriangle), vtx(0, 1, 0, 0),
            vtx(0, 0, 1, P::kNoTriangle), vtx(1, 0, 1, P::kNoTriangle), vtx(0, -1, 1, 0)};
    for (const char* cull : {"0", "1"}) {
        SCOPED_TRACE(cull);
        Cull c(cull);
        Blob b;
        const u32 h = P::Write(b, OnePS2Group({bt}));
        Placed p(b);
        ASSERT_NE(p.ConvertPS2(), nullptr) << g_portGeometryStats.why;
        const Out o = Read(p.Level(h, 0));
        // With culling on, the strip facing against its normals has its first two corners swapped,
        // 3 4 5 becoming 4 3 5, and counts as one flip. Without culling both sides are drawn, so
        // the written order stays.
        if (!strcmp(cull, "1")) {
            EXPECT_EQ(o.tag, PORT_LAYOUT_INDEXED);
            EXPECT_EQ(g_portGeometryStats.flipped, 1u);
            EXPECT_EQ(o.tris[0], (std::vector<u16>{0, 1, 2, 4, 3, 5, 0}));
        } else {
            EXPECT_EQ(o.tag, PORT_LAYOUT_INDEXED_NOCULL);
            EXPECT_EQ(g_portGeometryStats.flipped, 0u);
            EXPECT_EQ(o.tris[0], (std::vector<u16>{0, 1, 2, 3, 4, 5, 0}));
        }
    }
}

// The fuzz seed's model: every kind of level and batch at once.
TEST_F(GeometryConversion, PS2SampleModelConvertsWhole)
{
    // The culling mode may change tags and winding, but the counts below must be the same in both
    // modes. The skinned level is one of the two converted ones, while the shadow is counted
    // separately.
    for (const char* cull : {"0", "1"}) {
        SCOPED_TRACE(cull);
        Cull c(cull);
        Blob b;
        P::Write(b, P::SampleModel());
        Placed p(b);
        ASSERT_NE(p.ConvertPS2(), nullptr) << g_portGeometryStats.why;
        EXPECT_EQ(g_portGeometryStats.geoms, 1u);
        EXPECT_EQ(g_portGeometryStats.levels, 2u);
        EXPECT_EQ(g_portGeometryStats.skinned, 1u);
        EXPECT_EQ(g_portGeometryStats.shadow, 1u);
        EXPECT_EQ(g_portGeometryStats.failed, 0u);
    }
}
