// The terrain queries over the sample level of the collision writer, in both
// modes: ray casts through the cell grid, the point test, swept and static
// boxes, the compact BSP, sweep numbers, and the check of damaged packs.
#include <sys/resource.h>
#include <unistd.h>

#include "collision_fixture.h"

using namespace ctest;
using CollisionWriter::Level;
using CollisionWriter::Sample;
using CollisionWriter::Terrain;

namespace {

// Holds at most one sample level at a time in terrain_. Tests switch modes or levels through Use,
// and TearDown drops whatever level is left, so no test starts with another test's terrain in
// place.
class CollisionTerrain : public Fixture {
protected:
    void TearDown() override { terrain_.reset(); }
    // The returned reference, and polygon or cell pointers taken from it, last only until the next
    // Use or TearDown, since both destroy the level.
    Terrain& Use(const Level& l)
    {
        // The old level must go before the new one is built. Assigning over it would construct the
        // second while the first was still installed, and the first's destructor would run last.
        terrain_.reset();
        terrain_ = std::make_unique<Terrain>(l);
        return *terrain_;
    }
    std::unique_ptr<Terrain> terrain_;
};

// Component of the ramp's unit normal (-kR, kR, 0). With w = 20 * kR the plane is x - y = 20, so
// (25, 5, 5) lies on it: -25 + 5 + 20 = 0.
const f32 kR = 1.0f / std::sqrt(2.0f);

// RayHitsPoly answers the fraction of dir at which the ray meets the face, or the limit on a miss,
// so a want of 1 means no hit here. From y 5 with dir -10 the fraction is 5 / 10 = 0.5. The
// slanted ray starts outside at x -4 but is at x 1 by then, so the crossing point decides, not the
// start.
TEST_F(CollisionTerrain, RayAgainstOnePolygon)
{
    Terrain& t = Use(Sample(TERRAIN_MODE_POLYS));
    TerrainPoly* floor = t.PolyAt(0);
    struct Case {
        const char* what;
        Vector4 start, dir;
        f32 limit, want;
    } cases[] = {
        {"down onto the face", P(10, 5, 10), V(0, -10, 0), 1, 0.5f},
        {"starting behind the plane", P(10, -5, 10), V(0, -10, 0), 1, 1},
        {"parallel to the plane", P(10, 5, 10), V(10, 0, 0), 1, 1},
        {"away from the face", P(10, 5, 10), V(0, 10, 0), 1, 1},
        {"from behind toward the back face", P(10, -5, 10), V(0, 10, 0), 1, 1},
        {"starting on the plane", P(10, 0, 10), V(0, -10, 0), 1, 0},
        {"not reaching the plane", P(10, 5, 10), V(0, -1, 0), 1, 1},
        {"beside the polygon", P(25, 5, 10), V(0, -10, 0), 1, 1},
        {"beside, past a corner", P(-1, 5, -1), V(0, -10, 0), 1, 1},
        {"slanting in across an edge", P(-4, 5, 10), V(10, -10, 0), 1, 0.5f},
    };
    for (const Case& c : cases) {
        Vector4 s = c.start, d = c.dir;
        EXPECT_FLOAT_EQ(RayHitsPoly(&s, &d, floor, c.limit), c.want) << c.what;
    }
}

TEST_F(CollisionTerrain, RayCastsInBothModes)
{
    for (u32 mode : {TERRAIN_MODE_POLYS, TERRAIN_MODE_BSP}) {
        SCOPED_TRACE(mode ? "BSP mode" : "polygon mode");
        Terrain& t = Use(Sample(mode));
        struct Case {
            const char* what;
            Vector4 start, dir;
            f32 time;
            Vector4 pos, plane;
            u32 surface;
        } cases[] = {
            {"down onto the floor", P(5, 15, 5), V(0, -20, 0), 0.75f, P(5, 0, 5), V(0, 1, 0, 0), 0},
            {"along x into the wall", P(1, 5, 30), V(40, 0, 0), 0.85f, P(35, 5, 30), V(-1, 0, 0, 35), 2},
            {"down from above the grid onto the ramp", P(25, 20, 5), V(0, -20, 0), 0.75f, P(25, 5, 5),
             V(-kR, kR, 0, 20 * kR), 1},
            {"along x onto the ramp", P(15, 5, 15), V(20, 0, 0), 0.5f, P(25, 5, 15), V(-kR, kR, 0, 20 * kR), 1},
        };
        for (const Case& c : cases) {
            Vector4 s = c.start, d = c.dir;
            // Goes in as the limit and comes out as the hit's fraction, so it has to be set back
            // to 1 before each cast.
            f32 time = 1.0f;
            CollisionInfo hit{};
            // An arbitrary mark that shows below whether the cast wrote the type.
            hit.type = 77;
            ASSERT_EQ(RayHitsTerrain_Aux3(&s, &d, &time, &hit), 1) << c.what;
            EXPECT_NEAR(time, c.time, 1e-5f) << c.what;
            EXPECT_TRUE(Near(hit.pos, c.pos)) << c.what;
            // Compares w too, so the whole plane is checked and not just its direction.
            EXPECT_TRUE(Near(hit.normal, c.plane, 1e-4f, true)) << c.what;
            EXPECT_EQ(hit.material.v, t.Word(c.surface)) << c.what;
            EXPECT_EQ(hit.type, 77) << "ray casts leave the type alone";
        }
        // Short of the floor, and exactly at the limit: no hit, nothing written.
        for (f32 reach : {-14.0f, -15.0f}) {
            // From y 15 a reach of -14 ends at y 1. A reach of -15 ends on the floor at time 1.0,
            // which equals the limit, and a hit must come strictly before the limit.
            Vector4 s = P(5, 15, 5), d = V(0, reach, 0);
            f32 time = 1.0f;
            EXPECT_EQ(RayHitsTerrain_Aux3(&s, &d, &time, nullptr), 0) << reach;
            EXPECT_EQ(time, 1.0f);
        }
        // The end-point form casts the same ray.
        Vector4 from = P(5, 15, 5), to = P(5, -5, 5);
        f32 time = 1.0f;
        // The second vector is an end point here, not a direction: 5 down to -5 is the same 20
        // units, hence 15 / 20 again. A null record is accepted even when there is a hit.
        EXPECT_EQ(RayHitsTerrain(&from, &to, &time, nullptr), 1);
        EXPECT_FLOAT_EQ(time, 0.75f);
    }
}

TEST_F(CollisionTerrain, BspCellsKeepTheirMarginAndReportLeavingSolid)
{
    Terrain& t = Use(Sample(TERRAIN_MODE_BSP));
    // Cell (2, 1, 0) holds the ramp's tree over y 10..20: a crossing at y 9.95 is within its 0.1 margin, 9.8 not.
    TerrainCell* upper = t.CellAt(1 + 2 + 4 * (0 + 4 * 1));
    // Guards the index arithmetic above: 1 + 2 + 4 * (0 + 4 * 1) = 19, with x running fastest,
    // then z, then y, and grid cells counted from 1.
    ASSERT_EQ(upper->min.y, 10.0f);
    // The ramp's height is x - 20, so x 29.95 crosses at y 9.95, which is 0.05 below the cell and
    // reported, while x 29.8 crosses at 9.8, which is 0.2 below and not.
    for (auto [x, reported] : {std::pair{29.95f, true}, {29.8f, false}}) {
        Vector4 s = P(x, 20, 5), d = V(0, -20, 0), plane{};
        f32 time = 1.0f;
        EXPECT_EQ(RayHitsBSP(&s, &d, upper, &time, &plane) != 0, reported) << x;
    }
    // A segment starting in the floor's solid is reported where it leaves, with that plane.
    Vector4 s = P(5, -2, 5), d = V(0, 5, 0);
    f32 time = 1.0f;
    CollisionInfo hit{};
    // The segment climbs from y -2 by 5, so it leaves the solid at 2 / 5 = 0.4. The plane still
    // faces up, out of the floor, although the segment moves along the normal.
    ASSERT_EQ(RayHitsTerrain_Aux3(&s, &d, &time, &hit), 1);
    EXPECT_FLOAT_EQ(time, 0.4f);
    EXPECT_TRUE(Near(hit.pos, P(5, 0, 5)));
    EXPECT_TRUE(Near(hit.normal, V(0, 1, 0, 0), 0.0f, true));

    // Through the block's six planes: entering its top face.
    Vector4 top = P(15, 10, 35), down = V(0, -10, 0);
    time = 1.0f;
    ASSERT_EQ(RayHitsTerrain_Aux3(&top, &down, &time, &hit), 1);
    // The block's top is at y 6: (10 - 6) / 10 = 0.4.
    EXPECT_FLOAT_EQ(time, 0.4f);
    EXPECT_EQ(hit.material.v, t.Word(3));

    // A material word of 0 reads as a miss.
    Level zero = Sample(TERRAIN_MODE_BSP);
    // Surface 0 is the floor's, so the drop that hits at 0.75 in the ray cast test must now find
    // nothing.
    zero.zeroWords = {0};
    // Destroys the level that t and upper point into; neither may be used after this.
    Use(zero);
    Vector4 above = P(5, 15, 5), fall = V(0, -20, 0);
    time = 1.0f;
    EXPECT_EQ(RayHitsTerrain_Aux3(&above, &fall, &time, nullptr), 0);
}

// A point exactly on the floor's plane, (5, 0, 5), counts as outside. Points beyond the grid
// answer 0, and so must NaN and 1e30, which do not convert to a usable cell number.
TEST_F(CollisionTerrain, PointTest)
{
    Use(Sample(TERRAIN_MODE_BSP));
    struct Case {
        Vector4 p;
        s8 inside;
    } cases[] = {{P(15, 3, 35), 1}, {P(15, 7, 35), 0}, {P(11, 3, 35), 0}, {P(5, -1, 5), 1}, {P(5, 1, 5), 0},
                 {P(5, 0, 5), 0},   {P(37, 5, 5), 1},  {P(-50, -5, 0), 0}, {P(NAN, 0, 0), 0}, {P(1e30f, 0, 0), 0}};
    for (const Case& c : cases) {
        Vector4 p = c.p;
        EXPECT_EQ(VectorHitsTerrain(&p), c.inside) << c.p.x << ", " << c.p.y << ", " << c.p.z;
    }
    Use(Sample(TERRAIN_MODE_POLYS));
    // The same point that was inside the floor in BSP mode.
    Vector4 below = P(5, -1, 5);
    EXPECT_EQ(VectorHitsTerrain(&below), 0) << "polygon cells carry no tree";
}

TEST_F(CollisionTerrain, SweptBoxesInBothModes)
{
    for (u32 mode : {TERRAIN_MODE_POLYS, TERRAIN_MODE_BSP}) {
        SCOPED_TRACE(mode ? "BSP mode" : "polygon mode");
        Terrain& t = Use(Sample(mode));
        Box box(P(5, 3, 5), V(1, 1, 1));
        Vector4 vel = V(0, -4, 0);
        f32 time = 1.0f;
        CollisionInfo hit{};
        ASSERT_EQ(OBoxHitsTerrain(box.b, &vel, &time, &hit), 1);
        // The underside starts at y 2 and moves by 4: 2 / 4 = 0.5.
        EXPECT_FLOAT_EQ(time, 0.5f);
        EXPECT_TRUE(Near(hit.normal, V(0, 1, 0)));
        EXPECT_EQ(hit.material.v, t.Word(0));
        if (mode == TERRAIN_MODE_BSP) {
            EXPECT_EQ(hit.type, COLLISION_NEAR_CONTACT);
            // All four underside corners land at time 0.5 together, so the position shows which
            // corner's hit was kept.
            EXPECT_TRUE(Near(hit.pos, P(4, 0, 6))) << "corner 2 is cast first";
        } else {
            // Face on face: a corner of the box's underside, not one of the floor's far corners.
            EXPECT_EQ(hit.type, 2);
            EXPECT_EQ(hit.pos.y, 0.0f);
            EXPECT_NEAR(hit.pos.x, 5.0f, 1.0f);
            EXPECT_NEAR(hit.pos.z, 5.0f, 1.0f);
        }

        // Into the wall along x, walking the cells from the window.
        Box flying(P(5, 5, 25), V(1, 1, 1));
        Vector4 across = V(40, 0, 0);
        time = 1.0f;
        ASSERT_EQ(OBoxHitsTerrain(flying.b, &across, &time, &hit), 1);
        // The leading face starts at x 6 and the wall is at x 35, so the gap is 29 of the 40 units
        // travelled.
        EXPECT_NEAR(time, 29.0f / 40.0f, 1e-5f);
        EXPECT_NEAR(hit.pos.x, 35.0f, 1e-4f);
        EXPECT_TRUE(Near(hit.normal, V(-1, 0, 0)));

        // Wholly below the origin on one axis: never a hit, even moving up through the floor.
        Box under(P(5, -30, 5), V(1, 1, 1));
        Vector4 up = V(0, 100, 0);
        time = 1.0f;
        // The box's top, at y -29, would reach the floor at time 0.29. The answer is still 0
        // because the starting position alone rules the box out.
        EXPECT_EQ(OBoxHitsTerrain(under.b, &up, &time, &hit), 0);

        // Clear of everything.
        Box free(P(5, 5, 15), V(1, 1, 1));
        Vector4 along = V(0, 0, 3);
        time = 1.0f;
        EXPECT_EQ(OBoxHitsTerrain(free.b, &along, &time, &hit), 0);
        EXPECT_EQ(time, 1.0f);
    }
}

// The resting box's underside is exactly at y 0. Touching counts as overlap both for the swept
// test, at time 0, and for the static test; a gap of 0.5 does not.
TEST_F(CollisionTerrain, ABoxAlreadyTouchingIsReportedFromTheWindow)
{
    Use(Sample(TERRAIN_MODE_POLYS));
    Box resting(P(5, 1, 5), V(1, 1, 1));
    Vector4 vel = V(3, -1, 0);
    f32 time = 1.0f;
    CollisionInfo hit{};
    ASSERT_EQ(OBoxHitsTerrain(resting.b, &vel, &time, &hit), 1);
    EXPECT_EQ(time, 0.0f);
    EXPECT_EQ(hit.type, COLLISION_OVERLAP);
    EXPECT_TRUE(Near(hit.normal, V(0, 1, 0)));
    EXPECT_EQ(OBoxHitsTerrainZeroTimeEdgesOnly(resting.b, &hit), 1);
    Box lifted(P(5, 1.5f, 5), V(1, 1, 1));
    EXPECT_EQ(OBoxHitsTerrainZeroTimeEdgesOnly(lifted.b, &hit), 0);
}

// OBoxHitsCell picks the static test when it is handed g_zeroVector itself. A caller with its own
// zero movement gets the swept test, which writes a type and fills the box's projections.
TEST_F(CollisionTerrain, OnlyTheSharedZeroVectorAsksForTheStaticTest)
{
    Terrain& t = Use(Sample(TERRAIN_MODE_POLYS));
    TerrainCell* cell = t.CellAt(1); // grid position (0, 0, 0)
    Box sunk(P(5, 0.5f, 5), V(1, 1, 1));
    Vector4 otherZero = V(0, 0, 0, 1);
    CollisionInfo hit{};
    f32 time = 1.0f;
    hit.type = 77;
    // The cell test is called directly here, so the test takes a sweep number itself. The fresh
    // number before the second call keeps marks left by the first from making the polygons look
    // already tested.
    World_NextSweep();
    EXPECT_EQ(OBoxHitsCell(sunk.b, &g_zeroVector, cell, &time, &hit), 1);
    EXPECT_EQ(hit.type, 77) << "the static polygon test writes no type";
    // Still the 0 left by the memset in Box, as the static path fills no projections. The swept
    // path below stores 0.5, the centre's y.
    EXPECT_EQ(sunk.b->centerProj[2], 0.0f);
    World_NextSweep();
    EXPECT_EQ(OBoxHitsCell(sunk.b, &otherZero, cell, &time, &hit), 1);
    EXPECT_EQ(hit.type, COLLISION_OVERLAP) << "another zero vector runs the swept test";
    EXPECT_EQ(sunk.b->centerProj[2], 0.5f);
}

// Runs in a child process: if the cell walk never ended, the alarm would kill the child after 10
// seconds and the test would fail instead of hanging the run. The expected time is (35 - 6) / 10 =
// 2.9, and the limit of 10 leaves room to reach it.
TEST_F(CollisionTerrain, ABoxSweepTyingXAndZEnds)
{
    Use(Sample(TERRAIN_MODE_POLYS));
    // Equal boundary times on x and z below y's: stepping y there would repeat for ever.
    EXPECT_EXIT(
        {
            alarm(10);
            Box box(P(5, 5, 5), V(1, 1, 1));
            Vector4 vel = V(10, 0, 10);
            f32 time = 10.0f;
            const s32 hit = OBoxHitsTerrain(box.b, &vel, &time, nullptr);
            _exit(hit == 1 && std::fabs(time - 2.9f) < 1e-4f ? 0 : 1); // the wall; the ramp ends before
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CollisionTerrain, CompactBsp)
{
    BSPNode nodes[2]{};
    nodes[0].plane = V(0, 1, 0, 0); // solid below y = 0
    Vector4 on = P(3, 0, 0), above = P(3, 1, 0), below = P(3, -1, 0);
    EXPECT_EQ(BSPN0_CollideWithVector(nodes, &on), 1) << "a point on the plane is behind it";
    EXPECT_EQ(BSPN0_CollideWithVector(nodes, &above), 0);
    // Turns the node into one that jumps back, with a distance of 0. The walk has to end there as
    // solid instead of visiting the same node for ever.
    nodes[0].type = 2;
    nodes[0].next = 0; // a back jump of 0 would name the node itself
    EXPECT_EQ(BSPN0_CollideWithVector(nodes, &below), 1);

    // Back to the plain node for the segment tests. Note the asymmetry with points: a point on the
    // plane is solid, while a segment lying in it is not.
    nodes[0].type = 0;
    Vector4 a = P(-1, 0, 0), b = P(1, 0, 0);
    EXPECT_EQ(BSPN0_CollideWithSegment(nodes, nullptr, &a, &b), nullptr) << "a segment in the plane is in front";
    Vector4 top = P(0, 1, 0), bottom = P(0, -1, 0);
    // The result is the address of the crossed plane inside the node, and the end point is cut
    // back in place to the crossing, from y -1 to 0.
    EXPECT_EQ(BSPN0_CollideWithSegment(nodes, nullptr, &top, &bottom), &nodes[0].plane);
    EXPECT_TRUE(Near(bottom, P(0, 0, 0)));
    Vector4 inside = P(0, -1, 0), deeper = P(0, -2, 0);
    EXPECT_EQ(BSPN0_CollideWithSegment(nodes, nullptr, &inside, &deeper), nullptr);
    // Stands for a segment that starts in solid, where no plane is crossed on entry. With null in
    // its place that case reads as a miss; with it, the marker's address comes back and the end
    // point is pulled to the start.
    Vector4 marker{};
    EXPECT_EQ(BSPN0_CollideWithSegment(nodes, &marker, &inside, &deeper), &marker);
    EXPECT_TRUE(Near(deeper, inside));
}

TEST_F(CollisionTerrain, SweepNumbersWrapByClearingTheMarks)
{
    for (u32 mode : {TERRAIN_MODE_POLYS, TERRAIN_MODE_BSP}) {
        Terrain& t = Use(Sample(mode));
        const bool bsp = mode == TERRAIN_MODE_BSP;
        t.PolyAt(0)->sweep = 5;
        if (bsp)
            t.EdgeAt(0)->sweep = 5;
        g_worldData.sweep = 41;
        World_NextSweep();
        EXPECT_EQ(g_worldData.sweep, 42);
        // All bits set, so adding one gives 0. That is also the value of a cleared mark, so the
        // count skips to 1; otherwise every cleared polygon or edge would look already visited.
        g_worldData.sweep = -1;
        World_NextSweep();
        EXPECT_EQ(g_worldData.sweep, 1);
        EXPECT_EQ(t.PolyAt(0)->sweep, bsp ? 5u : 0u) << "polygon marks are cleared in polygon mode only";
        if (bsp) {
            EXPECT_EQ(t.EdgeAt(0)->sweep, 0u);
        }
    }
}

// With no world installed each query must answer 0 and leave time alone, though the box and the
// ray are placed where the sample floor would be hit.
TEST_F(CollisionTerrain, NoWorldOrNoRecordAnswersNothing)
{
    const H32<World> before = g_worldData.world;
    g_worldData.world = {};
    Box box(P(5, 0.5f, 5), V(1, 1, 1));
    Vector4 s = P(5, 5, 5), d = V(0, -10, 0);
    f32 time = 1.0f;
    CollisionInfo hit{};
    EXPECT_EQ(RayHitsTerrain_Aux3(&s, &d, &time, &hit), 0);
    EXPECT_EQ(OBoxHitsTerrain(box.b, &d, &time, &hit), 0);
    EXPECT_EQ(OBoxHitsTerrainZeroTimeEdgesOnly(box.b, &hit), 0);
    EXPECT_EQ(VectorHitsTerrain(&s), 0);
    EXPECT_EQ(time, 1.0f);
    // The world pointer is global and this test has no level to restore it. The checks above are
    // EXPECT and not ASSERT, so this line runs even when one fails.
    g_worldData.world = before;
}

// ---------------------------------------------------------------------------
// Damaged packs, each refused with its reason.

TEST_F(CollisionTerrain, DamagedPacksAreRefusedWithTheirReason)
{
    using W = WorldCollision;
    // The lambdas capture nothing, so they convert to plain function pointers, and each edits the
    // placed record directly. A reason is repeated where different values must lead to it: the
    // cell index is refused when moved past the end, but also when moved by 2, which leaves it
    // misaligned for its 4-byte entries.
    struct Case {
        const char* reason;
        void (*damage)(W* c, u32 size);
    } cases[] = {
        {"a grid count is not positive", [](W* c, u32) { c->numY = 0; }},
        {"a grid count is not positive", [](W* c, u32) { c->numX = -4; }},
        {"the grid has too many positions", [](W* c, u32) { c->numX = c->numZ = 1 << 20; }},
        // 2^66 positions: a 64-bit product wraps to 0 and would pass as an empty grid.
        {"the grid has too many positions", [](W* c, u32) { c->numX = c->numY = c->numZ = 1 << 22; }},
        {"a cell size is not a positive number", [](W* c, u32) { c->cellSize[1] = 0.0f; }},
        {"a cell size is not a positive number", [](W* c, u32) { c->cellSize[2] = NAN; }},
        {"a cell size is not a positive number", [](W* c, u32) { c->cellSize[0] = INFINITY; }},
        {"the mode is neither polygons nor BSP", [](W* c, u32) { c->mode = 2; }},
        {"the cell index lies outside the pack", [](W* c, u32 size) { c->cellIndex.v += size; }},
        {"the cell index lies outside the pack", [](W* c, u32) { c->cellIndex.v += 2; }},
        {"the cells lie outside the pack", [](W* c, u32) { c->cells.v = 0; }},
        {"the polygons lie outside the pack", [](W* c, u32) { c->numPolys = 0x08000000; }},
        {"the edges lie outside the pack", [](W* c, u32) { c->numEdges = 0x7FFFFFFF; }},
        {"a cell index names a cell outside the pack", [](W* c, u32) { c->cellIndex.get()[5] = 100000; }},
        {"a cell index names a cell outside the pack", [](W* c, u32) { c->cellIndex.get()[5] = -1; }},
        // 80 x this index is 2^32 + 64: a 32-bit sum would wrap back into the pack.
        {"a cell index names a cell outside the pack",
         [](W* c, u32) { c->cellIndex.get()[5] = 53687092; }},
        {"a cell names a polygon past the polygon count", [](W* c, u32) { c->numPolys = 1; }},
        {"a cell names an edge past the edge count", [](W* c, u32) { c->numEdges = 2; }},
        {"a polygon has fewer than 3 vertices", [](W* c, u32) { c->polys.get()[1].numVerts = 2; }},
        {"a polygon's vertices lie outside the pack",
         [](W* c, u32) { c->polys.get()[1].numVerts = 0x10000000; }},
        {"a polygon vertex names a reference vertex the polygon lacks",
         [](W* c, u32) { Port_Resolve<Vector4>(c->polys.get()[2].verts.v)[1].w = 4.0f; }},
        {"a polygon vertex names a reference vertex the polygon lacks",
         [](W* c, u32) { Port_Resolve<Vector4>(c->polys.get()[2].verts.v)[1].w = NAN; }},
        {"a material number lies past the material table",
         [](W* c, u32) { c->edges.get()[3].material = 0x40000000; }},
        {"a material word names no surface inside the pack", [](W* c, u32) { c->materials.get()[1] = 64; }},
        {"a BSP child lies outside the pack",
         [](W* c, u32) { Port_Resolve<TerrainBSPNode>(c->cells.get()[1].nodes.v)->back = 0xFFF0; }},
        {"a cell's BSP loops back on itself",
         [](W* c, u32) { Port_Resolve<TerrainBSPNode>(c->cells.get()[14].nodes.v)[5].back = 2; }},
        {"a cell's BSP lies outside the pack",
         [](W* c, u32 size) { c->cells.get()[1].nodes.v += size; }},
        {"a cell's polygon list lies outside the pack",
         [](W* c, u32) { c->cells.get()[1].numPolys = 0x40000000; }},
        {"a cell's edge list lies outside the pack",
         [](W* c, u32) { c->cells.get()[1].numEdges = 0x40000000; }},
    };
    const PackWriter::Blob blob = CollisionWriter::Build(Sample(TERRAIN_MODE_BSP));
    {
        // The undamaged pack has to pass first, or the refusals below could come from the sample
        // itself. The same bytes are then refused when the stated size is only 95.
        CollisionWriter::Placed sound(blob);
        ASSERT_EQ(Collision_CheckPack(sound.data(), sound.size()), nullptr);
        EXPECT_STREQ(Collision_CheckPack(sound.data(), 95), "the pack is smaller than its collision record");
    }
    for (const Case& c : cases) {
        // A fresh placement per case keeps one case's damage out of the next.
        CollisionWriter::Placed pack(blob);
        c.damage(pack.record(), pack.size());
        const char* why = Collision_CheckPack(pack.data(), pack.size());
        // Null means the pack was accepted; the substitute text makes such a failure readable
        // beside the expected reason.
        EXPECT_STREQ(why ? why : "(accepted)", c.reason);
    }
}

} // namespace
