// Skid trails and bullet holes: pacing and chaining of a wheel's trail, the
// free-record search of both rings, ageing and fading, and the quad groups
// they hand the display list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cara.h"
#include "components.h"
#include "gfx.h"
#include "frame_fixture.h"
#include "marks.h"
#include "math3d.h"
#include "time_handler.h"

namespace {

constexpr GXColor kGrey{10, 20, 30, 200};

class Marks : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        Trail_Init();
        BulletHole_Init();
        // The trails' first search starts at record 0, which is never used: that call lays nothing.
        s32 h = -1;
        Lay(&h, 0);
        EXPECT_EQ(h, -1);
    }
    void TearDown() override { Frame(0); }
    // The quad groups of this frame's list: (texture, records) each.
    static std::vector<std::pair<u16, u32>> QuadGroups()
    {
        std::vector<std::pair<u16, u32>> out;
        const GDL& l = *g_pGDL;
        const GDLGroupTri* g = Port_Resolve<GDLGroupTri>(l.groupTris);
        for (s32 i = 0; i < l.numGroupTris; i++)
            if (g[i].type == 4)
                out.emplace_back(g[i].tex, g[i].count);
        return out;
    }
    static void Lay(s32* handle, f32 x, u32 life = 100, u16 tex = 3)
    {
        const Vector4 pos{x, 0, 5, 1}, dir{1, 0, 0, 0};
        Trail_AddSegment(handle, &pos, &dir, tex, kGrey, life, 0.5f, 0.25f);
    }
    static void Hole(u16 tex, s32 life, f32 x = 0)
    {
        Matrix4 m = g_identity;
        m.v[3] = Vector4{x, 1, 2, 1};
        BulletHole_AddSegment(&m, tex, kGrey, life, 0.5f);
    }
};

// A wheel's calls within one pacing step keep the handle; the second paced
// call closes the first segment, the third chains a new one from its end.
TEST_F(Marks, ATrailIsPacedAndChainsItsSegments)
{
    s32 h = -1;
    Lay(&h, 0);
    ASSERT_GE(h, 1);
    const s32 first = h;
    const TrailSegment& a = g_TrialData[first];
    EXPECT_EQ(a.life, 1600) << "life comes in 16 ms units";
    EXPECT_EQ(a.active, 0);
    // Across +x the side vector is (0, 0, -1): width1 to one side, width0 to the other.
    EXPECT_FLOAT_EQ(a.v[2], 5 - 0.25f);
    EXPECT_FLOAT_EQ(a.v[6], 5 + 0.5f);
    for (int i = 0; i < 4; i++) {
        Lay(&h, 1.0f + i);
        EXPECT_EQ(h, first);
    }
    EXPECT_EQ(a.active, 0) << "the clock has not passed 1/15 s";
    g_trailTimer = 0.07f;
    Lay(&h, 2);
    EXPECT_EQ(h, first);
    EXPECT_EQ(a.active, 1);
    EXPECT_FLOAT_EQ(a.v[8], 2.0f);
    EXPECT_FLOAT_EQ(a.v[7], 1.0f) << "t = s + half the length along the first edge";
    Lay(&h, 6);
    ASSERT_NE(h, first);
    const TrailSegment& b = g_TrialData[h];
    EXPECT_EQ(std::memcmp(&b.v[0], &a.v[8], 3 * sizeof(f32)), 0);
    EXPECT_EQ(std::memcmp(&b.v[4], &a.v[12], 3 * sizeof(f32)), 0);
    EXPECT_FLOAT_EQ(b.v[3], a.v[7]) << "the new segment starts at the old end's row";
    EXPECT_FLOAT_EQ(b.v[7], 1.0f + 2.0f);
    EXPECT_EQ(b.active, 1);
}

TEST_F(Marks, HandlesThatNameNoLiveSegmentStartANewTrail)
{
    s32 live = -1;
    Lay(&live, 0);
    const struct {
        const char* name;
        s32 handle;
        u32 life;
        bool lays;
    } cases[] = {
        {"none", -1, 10, true},      {"record 0", 0, 10, true},      {"past the ring", 1000, 10, true},
        {"negative", -7, 10, true},  {"a free record", 500, 10, true}, {"no life", -1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s32 h = c.handle;
        g_trailTimer = 0.0f;
        Lay(&h, 3, c.life);
        if (!c.lays) {
            EXPECT_EQ(h, -1);
            continue;
        }
        ASSERT_GE(h, 1);
        EXPECT_NE(h, live);
        EXPECT_EQ(g_TrialData[h].active, 0) << "a fresh segment, not an extended one";
    }
    // The ring full: no segment, and the handle says so.
    for (u32 i = 1; i < TRAIL_SEGMENTS; i++)
        g_TrialData[i].life = 5;
    s32 h = -1;
    Lay(&h, 0);
    EXPECT_EQ(h, -1);
}

TEST_F(Marks, HolesFillEveryRecordButTheFirstThenNoMore)
{
    for (u32 i = 0; i < 510; i++)
        Hole(4, 5000);
    const u32 before = g_nextBullet;
    Hole(4, 5000);
    u32 live = 0;
    for (u32 i = 0; i < BULLET_HOLES; i++)
        live += g_bulletData[i].life > 0;
    EXPECT_EQ(live, 511u);
    EXPECT_EQ(g_bulletData[0].life, 0);
    Hole(4, 5000, 9);
    live = 0;
    for (u32 i = 0; i < BULLET_HOLES; i++)
        live += g_bulletData[i].life > 0;
    EXPECT_EQ(live, 511u) << "only record 0 is free: nothing is added";
    EXPECT_NE(before, 0u);
    // The corners span rows 0 and 1 about row 3.
    const BulletHole& h = g_bulletData[1];
    EXPECT_FLOAT_EQ(h.v[0], 0.5f);
    EXPECT_FLOAT_EQ(h.v[1], 1.5f);
    EXPECT_FLOAT_EQ(h.v[12], -0.5f);
    EXPECT_FLOAT_EQ(h.v[13], 0.5f);
    EXPECT_FLOAT_EQ(h.v[7], 1.0f);
}

TEST_F(Marks, MarksFadeInTheirLastTwoSecondsAndFree)
{
    Hole(4, 1000);
    Hole(4, 10000);
    BulletHole_Heartbeat();
    EXPECT_EQ(g_bulletData[1].life, 984);
    EXPECT_EQ(g_bulletData[1].a, 984u * 128 / 2000) << "faded from its first heartbeat";
    EXPECT_EQ(g_bulletData[2].a, 200u);
    Frame(1000);
    BulletHole_Heartbeat();
    EXPECT_EQ(g_bulletData[1].life, 0) << "free again";
    // A trail's alpha falls the same way, and the clock loses a step once past it.
    s32 h = -1;
    Lay(&h, 0, 100);
    g_trailTimer = 0.1f;
    Frame(16);
    Trail_Heartbeat();
    EXPECT_EQ(g_TrialData[h].color[3], 128u * 1584 / 2000);
    EXPECT_NEAR(g_trailTimer, 0.1f - 1.0f / 15 + 0.016f, 1e-6f);
}

// Runs of equal textures share a group; open trail segments are not drawn.
TEST_F(Marks, EachRunOfEqualTexturesIsOneQuadGroup)
{
    Hole(4, 5000);
    Hole(4, 5000);
    Hole(5, 5000);
    Hole(4, 5000);
    BulletHole_Render();
    EXPECT_EQ(QuadGroups(), (std::vector<std::pair<u16, u32>>{{4, 2}, {5, 1}, {4, 1}}));
    const GDLGroupQuadVtx* q = Port_Resolve<GDLGroupQuadVtx>(g_pGDL->groupQuadVtx);
    EXPECT_EQ(std::memcmp(&q[0], &g_bulletData[1], sizeof(GDLGroupQuadVtx)), 0) << "copied unchanged";

    Gfx_BeginScene();
    s32 a = -1, b = -1;
    Lay(&a, 0, 100, 7);
    Lay(&b, 0, 100, 7);
    Trail_Render();
    EXPECT_TRUE(QuadGroups().empty()) << "open segments are not drawn";
    g_trailTimer = 0.1f;
    Lay(&a, 3, 100, 7);
    Lay(&b, 3, 100, 7);
    Trail_Render();
    EXPECT_EQ(QuadGroups(), (std::vector<std::pair<u16, u32>>{{7, 2}}));
}

} // namespace
