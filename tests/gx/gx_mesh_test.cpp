// The mesh cache: converted levels drawn group by group from static buffers,
// checked with the recording renderer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "gx_recorder.h"
#include "log_capture.h"
#include "sdk_os.h"
#include "test_arena.h"

namespace {

// A level whose arrays and index lists live in one game-heap block, as
// converted levels do.
struct Level {
    u8* block = nullptr;
    f32* pos;
    f32* nrm;
    u8* clr;
    f32* uv;
    u32* bones; // 2, 2
    // One slot is filled per group, so a test may pass at most four groups.
    u16* lists[4];
    u32 counts[4] = {};
    GXPortMesh mesh{};

    // The mesh holds this function and the Level's own address, and the counts and lists are read
    // afresh at each call. A Level must therefore stay where it was built, and a test that changes
    // lists[0] is seen by the next draw.
    static const u16* GroupIdx(const void* level, u32 group, u32* count)
    {
        const Level* l = static_cast<const Level*>(level);
        *count = l->counts[group];
        return l->lists[group];
    }

    // A group's count is its list's length unless given has an entry for it; {0, 0} makes a list
    // of three indices report none.
    explicit Level(std::vector<std::vector<u16>> groups, std::vector<u32> given = {})
    {
        block = static_cast<u8*>(OSAllocFromHeap(__OSCurrHeap, 4096));
        // Whatever is not filled in below stays zero, such as the z of each position and the x and
        // y of each normal.
        memset(block, 0, 4096);
        pos = reinterpret_cast<f32*>(block);
        // Eight vertices lie in consecutive arrays: positions from byte 0, normals from 96,
        // texture coordinates from 192, colours from 256, bone counts from 288 and index lists
        // from 296. Changing one size moves everything after it.
        nrm = pos + 3 * 8;
        uv = nrm + 3 * 8;
        clr = reinterpret_cast<u8*>(uv + 2 * 8);
        for (int i = 0; i < 8; i++) {
            // x is the vertex number, so that a vertex can be recognised in the recorded output.
            pos[3 * i] = f32(i);
            pos[3 * i + 1] = f32(10 + i);
            nrm[3 * i + 2] = i % 2 ? -1.0f : 0.5f;
            uv[2 * i] = f32(i) / 8;
            const u8 c[4] = {u8(i), 2, 3, 100};
            memcpy(clr + 4 * i, c, 4);
        }
        bones = reinterpret_cast<u32*>(clr + 32);
        bones[0] = bones[1] = 2;
        u16* at = reinterpret_cast<u16*>(clr + 40);
        for (size_t g = 0; g < groups.size(); g++) {
            lists[g] = at;
            memcpy(at, groups[g].data(), 2 * groups[g].size());
            counts[g] = g < given.size() ? given[g] : u32(groups[g].size());
            // Lists are packed without gaps: after a first list of 12 indices the second starts 24
            // bytes further on.
            at += groups[g].size();
        }
        // 12, 12, 4 and 8 are the bytes per vertex of the four arrays. No bones are given here;
        // tests that want them set boneCounts and numBones before drawing.
        mesh = GXPortMesh{pos, nrm, clr, uv, 12, 12, 4, 8, nullptr, 0, this, u32(groups.size()), GroupIdx};
    }
    // Levels() counts for the whole program and one test expects exactly 1, so a Level must leave
    // no entry behind for later tests.
    ~Level()
    {
        OSFreeToHeap(__OSCurrHeap, block); // drops the level's entry
        GX_MeshCollect();
    }
};

u32 Built()
{
    u32 levels, variants, built;
    u64 vtx, idx, ticks;
    GX_MeshStats(&levels, &variants, &built, &vtx, &idx, &ticks);
    return built;
}
u32 Levels()
{
    u32 levels, variants, built;
    u64 vtx, idx, ticks;
    GX_MeshStats(&levels, &variants, &built, &vtx, &idx, &ticks);
    return levels;
}

// Gives each test a game heap, which Level allocates from, and a recorder that is in place before
// GXInit runs.
class MeshCache : public ::testing::Test {
  protected:
    GXRec::Recorder* rec = nullptr;
    void SetUp() override
    {
        TestEnv::EnsureGameHeap();
        rec = &GXRec::Install();
        GXRec::SetWindowSize(640, 480);
        GXInit(nullptr, 0);
    }
    // As x equals the vertex number, this list reads as the index list after its expansion to
    // triangles.
    std::vector<f32> Xs() const
    {
        std::vector<f32> xs;
        for (const GXMeshVertex& v : rec->meshVerts)
            xs.push_back(v.pos[0]);
        return xs;
    }
};

} // namespace

TEST_F(MeshCache, StripListsBecomeTrianglesWithoutDegenerates)
{
    // 0x8004 opens a strip of four indices, 0x8005 one of five, and 0xFFFF ends the list. The
    // second group has no strip header and is taken as a plain triangle list.
    Level l({{0x8004, 0, 1, 2, 3, 0x8005, 4, 5, 5, 6, 7, 0xFFFF}, {0, 1, 2, 3, 4}});
    const u32 before = Built(); // the count runs over the whole program
    // Drawing group 0 builds group 1 as well: its 0, 1, 2 are already at the end of Xs() before it
    // is drawn.
    GX_PortDrawGroup(&l.mesh, 0, 0);
    ASSERT_FALSE(rec->draws.empty());
    EXPECT_EQ(rec->draws.back().mesh.first, 0u);
    EXPECT_EQ(rec->draws.back().mesh.count, 9u);
    // (a, b, c), (c, b, d); of the second strip only (5, 6, 7) has three different indices.
    // A triangle list keeps its whole triangles only.
    EXPECT_EQ(Xs(), (std::vector<f32>{0, 1, 2, 2, 1, 3, 5, 6, 7, 0, 1, 2}));
    GX_PortDrawGroup(&l.mesh, 1, 0);
    // Group 1 starts right behind the three triangles, or nine vertices, of group 0.
    EXPECT_EQ(rec->draws.back().mesh.first, 9u);
    EXPECT_EQ(rec->draws.back().mesh.count, 3u);
    EXPECT_EQ(Built() - before, 1u) << "one variant serves every group";
}

TEST_F(MeshCache, EmptyGroupsDrawNothing)
{
    // Both counts are given as 0, so the words present in the lists must not be drawn.
    Level l({{0xFFFF}, {0, 1, 2}}, {0, 0});
    for (u32 g = 0; g < 2; g++)
        GX_PortDrawGroup(&l.mesh, g, 0);
    EXPECT_TRUE(rec->draws.empty());
    EXPECT_TRUE(GXRec::CallsStarting("meshVertices").empty());
}

TEST_F(MeshCache, VariantsPerAttributeSetUpToEight)
{
    Level l({{0, 1, 2}});
    l.mesh.boneCounts = l.bones;
    l.mesh.numBones = 2;
    const u32 before = Built();
    // The first two values are two keys. 0x2F is 0x0F with the culling bit 0x20 added, so it
    // reuses the second build.
    GX_PortDrawGroup(&l.mesh, 0, 0x0B);
    GX_PortDrawGroup(&l.mesh, 0, 0x0F);
    GX_PortDrawGroup(&l.mesh, 0, 0x2F); // culling is no part of the key
    EXPECT_EQ(Built() - before, 2u);
    EXPECT_EQ(GXRec::CallsStarting("meshVertices").size(), 2u);
    // Six more keys bring the level from two variants to its limit of eight.
    for (u32 use : {0x10u, 0x11u, 0x12u, 0x13u, 0x14u, 0x15u})
        GX_PortDrawGroup(&l.mesh, 0, use);
    EXPECT_EQ(Built() - before, 8u);
    const size_t draws = rec->draws.size();
    GX_PortDrawGroup(&l.mesh, 0, 0x16);
    ASSERT_EQ(rec->draws.size(), draws + 1);
    EXPECT_EQ(rec->draws.back().call.mesh, nullptr) << "the ninth key draws uncached";
    // An uncached draw carries its own three vertices instead of pointing to a mesh.
    EXPECT_EQ(rec->draws.back().verts.size(), 3u);
    EXPECT_EQ(Built() - before, 8u);
}

TEST_F(MeshCache, VertexRule)
{
    // Index positions 0 to 3 name vertices 0 to 3, so meshVerts[1] and meshVerts[3] below are
    // those same vertices.
    Level l({{0, 1, 2, 3, 2, 1}});
    l.mesh.boneCounts = l.bones;
    l.mesh.numBones = 2;
    // Normals are scaled by 64: 1.99 x 64 = 127.36 becomes 127, and vertex 1's z of -1 becomes
    // -64.
    l.nrm[3 * 1] = 1.99f;           // rounds to 127 after clamping
    l.nrm[3 * 1 + 1] = -0.0078125f; // -0.5 rounds away from zero
    GX_PortDrawGroup(&l.mesh, 0, GX_PORT_SKIN | GX_PORT_USE_NRM | GX_PORT_USE_CLR | GX_PORT_USE_UV);
    ASSERT_EQ(rec->meshVerts.size(), 6u);
    const GXMeshVertex& v1 = rec->meshVerts[1];
    EXPECT_EQ(v1.nrm[0], 127);
    EXPECT_EQ(v1.nrm[1], -1);
    EXPECT_EQ(v1.nrm[2], -64);
    EXPECT_EQ(v1.nrm[3], 0);
    EXPECT_EQ(v1.clr[0], 1);
    EXPECT_EQ(v1.clr[3], 255) << "alpha only with its bit";
    EXPECT_EQ(v1.tex[0], 1.0f / 8);
    // Bone counts 2, 2 assign vertices 0 and 1 to bone 0, and 2 and 3 to bone 1.
    EXPECT_EQ(rec->meshVerts[1].mtxIdx, 0.0f);
    EXPECT_EQ(rec->meshVerts[3].mtxIdx, 1.0f) << "vertex 3 lies in bone 1's run";
    // Without colours asked for, white; the draw's slot comes from the current matrix.
    g_gx.curMtx = 33;
    GX_PortDrawGroup(&l.mesh, 0, GX_PORT_CLR_ALPHA);
    EXPECT_EQ(rec->meshVerts[0].clr[0], 255);
    // The slot is the matrix id divided by 3 and held at 10: 33 gives 11 and so 10, while 6 gives
    // 2.
    EXPECT_EQ(rec->draws.back().mesh.slot, 10.0f);
    g_gx.curMtx = 6;
    GX_PortDrawGroup(&l.mesh, 0, GX_PORT_CLR_ALPHA);
    EXPECT_EQ(rec->draws.back().mesh.slot, 2.0f);
    g_gx.curMtx = 0;
}

TEST_F(MeshCache, FreeingAnyWatchedByteDropsTheLevel)
{
    Level l({{0, 1, 2}});
    GX_PortDrawGroup(&l.mesh, 0, 0);
    EXPECT_EQ(Levels(), 1u);
    GX_MeshInvalidate(l.uv + 8, 4); // past the used vertices: nothing
    EXPECT_EQ(Levels(), 1u);
    // Vertex 2 occupies bytes 24 to 35, so this one-byte range touches the very end of what the
    // build used.
    GX_MeshInvalidate(reinterpret_cast<u8*>(l.pos) + 35, 1); // the last byte of vertex 2's position
    EXPECT_EQ(Levels(), 0u);
    const u32 built = Built();
    GX_PortDrawGroup(&l.mesh, 0, 0);
    EXPECT_EQ(Built(), built + 1) << "built again";
    // A list that moved also rebuilds.
    l.lists[0] += 3;
    // The copied indices are still 0, 1, 2 and only their address differs, so the address alone
    // must cause the rebuild. Six bytes moved by six do not overlap.
    memcpy(l.lists[0], l.lists[0] - 3, 6);
    GX_PortDrawGroup(&l.mesh, 0, 0);
    EXPECT_EQ(Built(), built + 2);
    EXPECT_EQ(Levels(), 1u);
}

TEST_F(MeshCache, ArraysAreReadOnlyInsideTheirBlock)
{
    // A triangle-list index past the block reads zeros, not the memory after it.
    Level l({{0, 1, 200}});
    GX_PortDrawGroup(&l.mesh, 0, GX_PORT_USE_UV);
    ASSERT_EQ(rec->meshVerts.size(), 3u);
    EXPECT_EQ(rec->meshVerts[2].pos[0], 0.0f);
    EXPECT_EQ(rec->meshVerts[1].pos[0], 1.0f);
}

TEST_F(MeshCache, SwitchedOffEveryGroupIsBuiltAtEachDraw)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the mode is decided once per process
    // The threadsafe style runs the binary again for this block, so the variable is set before the
    // child's first draw. The child reports through its exit code. Uncached, the strip arrives as
    // its four vertices rather than six triangle corners, with vertex 3 keeping its source alpha
    // of 100.
    EXPECT_EXIT(
        {
            setenv("ZOLT_NO_MESHCACHE", "1", 1);
            Level l({{0x8004, 0, 1, 2, 3, 0xFFFF}, {0, 1, 2, 3}});
            GX_PortDrawGroup(&l.mesh, 0, GX_PORT_USE_CLR | GX_PORT_CLR_ALPHA);
            GX_PortDrawGroup(&l.mesh, 1, 0);
            const bool ok = rec->draws.size() == 2 && !rec->draws[0].call.mesh && rec->draws[0].verts.size() == 4 &&
                            rec->draws[0].verts[3].clr[0][3] == 100 && rec->draws[1].verts.size() == 4 &&
                            GXRec::CallsStarting("mesh").empty();
            _exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "mesh cache: off");
}

TEST_F(MeshCache, VerifyModeReportsChangedSources)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two draws of unchanged data must log no difference. After the change 30 draws give only 20
    // reports, because the reports stop at that number.
    EXPECT_EXIT(
        {
            setenv("ZOLT_MESHVERIFY", "1", 1);
            Level l({{0, 1, 2}});
            TestEnv::LogCapture log;
            GX_PortDrawGroup(&l.mesh, 0, 0);
            GX_PortDrawGroup(&l.mesh, 0, 0);
            const int quiet = log.Count("ZOLT_MESHVERIFY");
            l.pos[0] = 5; // changed without being freed or rewritten through the heap
            for (int i = 0; i < 30; i++)
                GX_PortDrawGroup(&l.mesh, 0, 0);
            const bool ok = log.Count("mesh cache: on, verifying every draw") == 1 && quiet == 0 &&
                            log.Count("vertices differ from the cached build") == 20;
            _exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
