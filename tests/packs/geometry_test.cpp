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

using namespace GCGeometry;
using PackWriter::Blob;
using TestEnv::LogCapture;

namespace {

u32 HeapInUse()
{
    u32 used = 0, size = 0;
    Port_HeapUsage(__OSCurrHeap, &used, &size);
    return used;
}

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
    u8* base = nullptr;
    u32 size = 0;
    std::vector<u32> pointers;
    void* block = nullptr;
    explicit Placed(const Blob& b) : size(b.Size()), pointers(b.Pointers())
    {
        base = static_cast<u8*>(Allocate(size, 0, ""));
        memcpy(base, b.Host().data(), size);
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
        if (b && !block)
            block = b;
        return b;
    }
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
        o.tris.emplace_back(idx, idx + 3 * n + 1);
    }
    return o;
}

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

Prim Seq(u8 op, u32 n)
{
    Prim p{op, {}};
    for (u32 i = 0; i < n; i++)
        p.v.push_back(Vertex{0, u16(i), 0, u16(i)});
    return p;
}

class Geometry : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { EnsureGameHeap(); }
};

} // namespace

TEST_F(Geometry, PrimitivesBecomeTriangleLists)
{
    struct Case {
        const char* name;
        Prim prim;
        std::vector<u16> tris;
    };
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
        EXPECT_EQ(o.numTris[0], (want.size() - 1) / 3);
    }
}

TEST_F(Geometry, PlacedLevelCarriesItsArraysAndSharesVertices)
{
    // The same indices in a lit and an unlit group make two vertices; a
    // vertex repeated within a group is shared.
    Model m =
        OneGroup(0x16, {{0x90, {{0, 1, 0, 1}, {0, 2, 0, 2}, {0, 3, 0, 3}, {0, 1, 0, 1}, {0, 3, 0, 3}, {0, 4, 0, 4}}}});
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
    EXPECT_EQ(clr, pos + 16 * 7);
    EXPECT_EQ(uv, clr + 32);
    EXPECT_EQ(nrm, uv + 64);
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

TEST_F(Geometry, SkinnedLevelsSortVerticesByBone)
{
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
    EXPECT_EQ(Get<float>(pos), 1.0f);
    EXPECT_EQ(Get<float>(pos + 16), 3.0f);
    EXPECT_EQ(Get<float>(pos + 32), 0.0f);
    EXPECT_EQ(Get<float>(pos + 48), 2.0f);
    const u8* counts = At(Get<u32>(rec + 16));
    const u32 want[8] = {1, 1, 2, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(counts, want, 32), 0);
}

TEST_F(Geometry, ShadowConvertedAndFailedLevelsAreLeftAlone)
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
    EXPECT_EQ(g_portGeometryStats.levels, 0u);
}

TEST_F(Geometry, EachFailureIsCountedWithItsReason)
{
    struct Case {
        const char* why;
        std::vector<u8> dl;
        bool skinned;
    };
    auto dl = [](std::initializer_list<u8> bytes) { return std::vector<u8>(bytes); };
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
            Put(rec + 8, Port_PtrToHandle(p.base) + p.size - 32);
        } else {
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

TEST_F(Geometry, KeptBlocksAreFreedWithTheirOwner)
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

    EXPECT_DEATH(
        {
            for (u32 i = 0; i < 1025; i++)
                PortGeometry_Keep(&owner, &owner);
        },
        "PortGeometry_Keep: more than 1024 kept blocks");
}
