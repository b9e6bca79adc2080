// Oriented boxes and hulls, their pools, box against box, the separating-axis
// step, box against one polygon or edge, the two contact caches and the small
// ray tests.
#include "collision_fixture.h"

using namespace ctest;

namespace {
using CollisionBoxes = Fixture;

// The bounds are lopsided in z and differ on each axis, so an axis taken in the wrong order shows
// in the extents and a centre left at the matrix's origin shows in z.
TEST_F(CollisionBoxes, BuildNamesTheMatrixRowsAndPutsCornersTwoThreeSixSevenUnderneath)
{
    Matrix4* m = NewMatrix(P(10, 0, 0));
    CollisionOBox b{};
    Vector4 bounds[2] = {P(-1, -2, -3), P(1, 2, 5)};
    BuildOOB(bounds, m, &b);
    // The box stores handles to the matrix's own rows, not copies, so the matrix must outlive it.
    // The order is z, x, y, and the extents follow it: (5 + 3) / 2 = 4, then 1, then 2.
    EXPECT_EQ(b.axis[0].v, Port_PtrToHandle(&m->v[2]));
    EXPECT_EQ(b.axis[1].v, Port_PtrToHandle(&m->v[0]));
    EXPECT_EQ(b.axis[2].v, Port_PtrToHandle(&m->v[1]));
    EXPECT_EQ(b.extent[0], 4.0f);
    EXPECT_EQ(b.extent[1], 1.0f);
    EXPECT_EQ(b.extent[2], 2.0f);
    EXPECT_TRUE(Near(b.center, P(10, 0, 1)));
    // Bit 1 of a corner's index picks the lower y, which gives exactly 2, 3, 6 and 7. Corner 0 has
    // the maximum on each axis; corner 5, binary 101, has x and z at their minimum and y still on
    // top.
    for (int c : {2, 3, 6, 7})
        EXPECT_EQ(b.corners[c].y, -2.0f) << "corner " << c;
    EXPECT_TRUE(Near(b.corners[0], P(11, 2, 5)));
    EXPECT_TRUE(Near(b.corners[5], P(9, 2, -3)));

    // The offset form moves the reference point but still names the given matrix's rows.
    CollisionOBox o{};
    Vector4 rot = P(0, 5, 0);
    BuildOOBOffset(bounds, m, &rot, &o);
    // The offset is added to the matrix's position and the bounds' own middle: (10, 0, 0) + (0, 5,
    // 0) + (0, 0, 1).
    EXPECT_TRUE(Near(o.center, P(10, 5, 1)));
    EXPECT_EQ(o.axis[1].v, Port_PtrToHandle(&m->v[0]));
    Deallocate(m);
}

TEST_F(CollisionBoxes, PoolsHandOutTheLowestFreeSlotAndNullWhenFull)
{
    std::vector<CollisionOBox*> got;
    for (u32 i = 0; i < OBOX_POOL_SIZE; i++)
        got.push_back(OBoxHolder_Get());
    // Slots go out in ascending order from an empty pool, so the last box handed out sits in the
    // last slot.
    EXPECT_EQ(got.back(), &g_aOBox[OBOX_POOL_SIZE - 1]);
    EXPECT_EQ(OBoxHolder_Get(), nullptr) << "the 513th box";
    OBoxHolder_Release(got[300]);
    OBoxHolder_Release(got[5]);
    // Releasing null changes nothing: the next two calls still find slots 5 and 300, the lower one
    // first although it was freed later.
    OBoxHolder_Release(nullptr);
    EXPECT_EQ(OBoxHolder_Get(), got[5]);
    EXPECT_EQ(OBoxHolder_Get(), got[300]);

    int owner = 0;
    for (u32 i = 0; i < HULL_POOL_SIZE; i++)
        EXPECT_NE(OConvexHullHolder_Get(&owner), nullptr);
    EXPECT_EQ(OConvexHullHolder_Get(&owner), nullptr);
    // With each other slot taken, the freed one is the only one that can come back.
    OConvexHullHolder_Release(&g_aOConvexHull[3]);
    EXPECT_EQ(OConvexHullHolder_Get(&owner), &g_aOConvexHull[3]);
}

TEST_F(CollisionBoxes, HullsAreBuiltInWorldSpaceAndRefusedPastTheirRoom)
{
    // One block holds the whole hull: the header at 0, room for 17 faces from 64, their indices
    // behind them and 40 vertices from 1024. The cases with too many faces or vertices therefore
    // still point at memory of this block.
    auto* mem = static_cast<u8*>(Allocate(4096, 0, "test hull"));
    std::memset(mem, 0, 4096);
    auto* hull = reinterpret_cast<ConvexHull*>(mem);
    auto* faces = reinterpret_cast<ConvexHullFace*>(mem + 64);
    auto* indices = reinterpret_cast<u32*>(mem + 64 + 32 * 17);
    auto* verts = reinterpret_cast<Vector4*>(mem + 1024);
    for (u32 i = 0; i < 40; i++)
        verts[i] = P(f32(i), 0, 0);
    verts[1] = P(0, 1, 0);
    hull->numVerts = 4;
    hull->numFaces = 1;
    hull->verts = H32<Vector4>::From(verts);
    hull->faces = H32<ConvexHullFace>::From(faces);
    faces[0].normal = V(0, 1, 0);
    faces[0].indices = H32<u32>::From(indices);
    // The first index names the vertex the face's plane is laid through, here vertex 1 at local
    // (0, 1, 0).
    indices[0] = 1;
    Matrix4* m = NewMatrix(P(100, 0, 0), 2, 90.0f); // x turns to y
    Vector4 rot = P(0, 0, 2);
    OConvexHull out{};
    ASSERT_EQ(BuildOConvexHullOffset(&out, hull, m, &rot), 1);
    EXPECT_TRUE(Near(out.pos, P(100, 0, 2)));
    EXPECT_TRUE(Near(out.verts[1], P(99, 0, 2))) << "local y turns to -x";
    // A plane holds n . p + w = 0: the turned normal (-1, 0, 0) and the vertex at x = 99 give w =
    // 99.
    EXPECT_TRUE(Near(out.planes[0], V(-1, 0, 0, 99), 1e-4f, true)) << "through vertex 1, normal turned";
    EXPECT_EQ(out.hull, Port_PtrToHandle(hull));

    struct Case {
        // Each row breaks one bound and keeps the others: too many vertices, too many faces, or
        // index 4 where four vertices allow 0 to 3.
        u32 verts, faces, index;
    } bad[] = {{33, 1, 0}, {4, 17, 0}, {4, 1, 4}};
    for (const Case& c : bad) {
        hull->numVerts = c.verts;
        hull->numFaces = c.faces;
        // All 17 faces get a valid index list, so the second row is refused for its count and not
        // for a face without indices.
        for (u32 f = 0; f < 17; f++)
            faces[f].indices = H32<u32>::From(indices);
        indices[0] = c.index;
        EXPECT_EQ(BuildOConvexHullOffset(&out, hull, m, &rot), 0) << c.verts << " " << c.faces << " " << c.index;
    }
    Deallocate(m);
    Deallocate(mem);
}

TEST_F(CollisionBoxes, DividingAxisStep)
{
    struct Case {
        f32 dir, minA, maxA, minB, maxB, tEnter, tExit;
        // 0 means the two stay apart on this axis for the whole interval, 1 that they overlap with
        // no later entry found, 2 that A enters from above and 3 that it enters from below.
        s32 result;
        // For A [3, 4] coming down at speed 1 onto B [0, 1], the entry is (3 - 1) / 1 = 2 and the
        // exit (4 - 0) / 1 = 4. In the last row the exit, (3 - 0) / 2 = 1.5, comes before the
        // entry of 3 already found, so the axis separates them.
        f32 enter, exit;
    } cases[] = {
        {5e-10f, 2, 3, 0, 1, 0, 10, 0, 0, 10},  // no relative motion, apart
        {5e-10f, 1, 2, 0, 1, 0, 10, 1, 0, 10},  // no relative motion, touching
        {-1, 3, 4, 0, 1, 0, 10, 2, 2, 4},       // A comes down onto B
        {1, 3, 4, 0, 1, 0, 10, 0, 0, 10},       // A above, moving away
        {1, 0, 1, 3, 4, 0, 10, 3, 2, 4},        // A comes up onto B
        {-1, 0, 1, 3, 4, 0, 10, 0, 0, 10},      // A below, moving away
        {-1, 3, 4, 0, 1, 0, 1, 0, 0, 1},        // the entry lies past the interval
        {-1, 1, 2, 0, 1, 0, 10, 1, 0, 2},       // touching counts as overlap
        {1, 0, 2, 1, 3, 0, 10, 1, 0, 3},        // overlapping: only the exit narrows
        {-1, 3, 4, 0, 1, 3, 10, 1, 3, 4},       // an entry earlier than one already found
        {-1, 3, 4, 0, 1, 0, 3.5f, 2, 2, 3.5f},  // the exit past the limit stays at the limit
        {2, 0, 2, 1, 3, 3, 10, 0, 0, 0},        // overlapping, but out before an entry already found
    };
    for (const Case& c : cases) {
        // The record is input and output in one: the step narrows tEnter and tExit in place, so
        // one record can be carried from axis to axis.
        DividingAxis d{c.dir, c.minA, c.maxA, c.minB, c.maxB, c.tEnter, c.tExit};
        const s32 r = Collision_ProcessDividingAxis(&d);
        EXPECT_EQ(r, c.result) << c.dir << " A[" << c.minA << ", " << c.maxA << "] B[" << c.minB << ", " << c.maxB << "]";
        // After a 0 the times carry no meaning, so the last two columns of those rows are not
        // compared.
        if (r) {
            EXPECT_EQ(d.tEnter, c.enter);
            EXPECT_EQ(d.tExit, c.exit);
        }
    }
}

TEST_F(CollisionBoxes, BoxAgainstBoxTimesKindsAndTheOverlapCache)
{
    Box a(P(0, 0, 0), V(1, 1, 1));
    Box gap(P(5, 0, 0), V(1, 1, 1));
    Vector4 velA = V(2, 0, 0), still = V(0, 0, 0);
    CollisionInfo hit{};
    // The faces are 5 - 1 - 1 = 3 apart and close at speed 2, hence 1.5.
    EXPECT_FLOAT_EQ(OBoxHitsOBox(a.b, &velA, gap.b, &still, &hit, 10.0f), 1.5f);
    EXPECT_EQ(hit.type, 1) << "B's nearest corner against A's face";
    EXPECT_TRUE(Near(hit.normal, V(-1, 0, 0))) << "from B toward A";
    EXPECT_FLOAT_EQ(hit.pos.x, 4.0f);
    // A miss returns the limit itself, so a hit is a result below maxT. The contact at 1.5 lies
    // past this limit of 1.
    EXPECT_FLOAT_EQ(OBoxHitsOBox(a.b, &velA, gap.b, &still, nullptr, 1.0f), 1.0f) << "not before maxT";

    // Touching boxes overlap even while moving apart; a small gap moving apart never meets.
    Box touching(P(2, 0, 0), V(1, 1, 1));
    Box apart(P(2.1f, 0, 0), V(1, 1, 1));
    Vector4 away = V(-1, 0, 0);
    // The cache starts empty, so the next call has to work out the touching pair's contact itself.
    // The reversed query further down relies on what that call stores.
    CollisionPairCache_Clear();
    EXPECT_EQ(OBoxHitsOBox(a.b, &away, touching.b, &still, &hit, 10.0f), 0.0f);
    EXPECT_EQ(hit.type, COLLISION_OVERLAP);
    EXPECT_TRUE(Near(hit.normal, V(-1, 0, 0)));
    EXPECT_TRUE(Near(hit.pos, P(1, 0, 0)));
    EXPECT_EQ(OBoxHitsOBox(a.b, &away, apart.b, &still, &hit, 10.0f), 10.0f);

    // The pair asked the other way round finds the cached contact with its normal negated.
    EXPECT_EQ(OBoxHitsOBox(touching.b, &still, a.b, &away, &hit, 10.0f), 0.0f);
    EXPECT_EQ(hit.type, COLLISION_OVERLAP);
    EXPECT_TRUE(Near(hit.normal, V(1, 0, 0)));

    EXPECT_EQ(OBoxHitsOBoxZeroTime(a.b, touching.b, &hit), 1);
    EXPECT_EQ(OBoxHitsOBoxZeroTime(a.b, apart.b, &hit), 0);
    // The boxes overlap by 2 - 1.5 = 0.5 in x, 2 - 0.2 = 1.8 in y and 2 in z, so x is the shortest
    // way out.
    Box deep(P(1.5f, 0.2f, 0), V(1, 1, 1));
    EXPECT_EQ(OBoxHitsOBoxZeroTime(a.b, deep.b, &hit), 1);
    EXPECT_TRUE(Near(hit.normal, V(-1, 0, 0))) << "least penetration along x";
}

TEST_F(CollisionBoxes, ContactCachesForgetAfterASecondAndReplaceTheSlotUnusedLongest)
{
    Vector4 pos = P(1, 2, 3), n = V(0, 1, 0, 7);
    // Both caches: aged by the frame time, forgotten past 1,000 ms, a fifth pair takes the oldest slot.
    g_iDeltaTimeMS = 100;
    CollisionPairCache_Clear();
    CollisionTriCache_Clear();
    // The keys are plain numbers standing for handles; the caches only compare them.
    for (u32 k = 1; k <= 4; k++) {
        OBoxCache_Set(k, 100 + k, &pos, &n);
        CollisionTriCache_Set(k, 100 + k, &pos, &n);
        // Only the first two rounds age the entries, which leaves the four slots at 200, 100, 0
        // and 0 ms. Slot 0 is then the one to be replaced.
        if (k <= 2) {
            CollisionPairCache_Heartbeat();
            CollisionTriCache_Heartbeat();
        }
    }
    EXPECT_EQ(g_aCollisionPairCache[0].time, 200);
    OBoxCache_Set(5, 105, &pos, &n);
    CollisionTriCache_Set(5, 105, &pos, &n);
    EXPECT_EQ(g_aCollisionPairCache[0].objectA.v, 5u);
    EXPECT_EQ(g_aCollisionTriPairCache[0].triId0.v, 5u);

    g_iDeltaTimeMS = 600;
    // Pair 2 is now at 700 ms and the others at 600. Another 600 would forget them all, so pair 2
    // is refreshed in between: by a store in the box cache, by a read in the polygon cache.
    CollisionPairCache_Heartbeat();
    CollisionTriCache_Heartbeat();
    OBoxCache_Set(2, 102, &pos, &n);
    Vector4 p2{}, n2{};
    EXPECT_EQ(CollisionTriCache_Get(2, 102, &p2, &n2), 1) << "a read refreshes";
    CollisionPairCache_Heartbeat();
    CollisionTriCache_Heartbeat();
    EXPECT_EQ(g_aCollisionPairCache[1].objectA.v, 2u);
    // A zero handle marks an empty slot.
    EXPECT_EQ(g_aCollisionPairCache[0].objectA.v, 0u) << "1,200 ms unused";
    EXPECT_EQ(CollisionTriCache_Get(2, 102, &p2, &n2), 1);
    EXPECT_EQ(CollisionTriCache_Get(3, 103, &p2, &n2), 0);

    // A reversed pair stored again keeps its order and takes the normal negated, w kept.
    CollisionPairCache_Clear();
    OBoxCache_Set(1, 2, &pos, &n);
    Vector4 n3 = V(1, 0, 0, 9);
    OBoxCache_Set(2, 1, &pos, &n3);
    EXPECT_EQ(g_aCollisionPairCache[0].objectA.v, 1u);
    // The stored w is still 7 from the first normal; the 9 of the second store is dropped.
    EXPECT_TRUE(Near(g_aCollisionPairCache[0].normal, V(-1, 0, 0, 7), 0.0f, true));
}

// ---------------------------------------------------------------------------
// A box against one polygon or edge: the floor of the sample level (y = 0, x and z 0..20).

class CollisionFeatures : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // The terrain is built here and not with the fixture object, so that it follows the base
        // class's SetUp.
        terrain_ = std::make_unique<CollisionWriter::Terrain>(CollisionWriter::Sample(TERRAIN_MODE_POLYS));
        floor_ = terrain_->PolyAt(0);
    }
    void TearDown() override { terrain_.reset(); }
    std::unique_ptr<CollisionWriter::Terrain> terrain_;
    // Borrowed from terrain_, so it is valid only until TearDown destroys that.
    TerrainPoly* floor_ = nullptr;
};

TEST_F(CollisionFeatures, SweptBoxAgainstAPolygon)
{
    const f32 tilted = (3.0f - std::sqrt(2.0f)) / 4.0f; // a corner 3 - sqrt 2 above the plane at speed 4
    struct Case {
        const char* what;
        Vector4 pos;
        f32 roll; // about z
        Vector4 vel;
        // A box with level faces starts with its underside 3 - 1 = 2 above the plane and needs 2 /
        // 4 = 0.5. From a height of 9 it would need 8 / 4 = 2, past the limit of 1.
        f32 t;
        u8 type;
        // From behind, the upper corner reaches the plane first, but the contact is reported at
        // the lowest corner: -3 - sqrt 2, raised by the 4 x t travelled, which is about -2.83.
        f32 posY;
    } cases[] = {
        {"a corner comes down onto the face", P(10, 3, 10), 45, V(0, -4, 0), tilted, 2, 0.0f},
        {"a face comes down onto the polygon: a corner of it", P(10, 3, 10), 0, V(0, -4, 0), 0.5f, 2, 0.0f},
        {"from behind, the lowest corner and the polygon's plane", P(10, -3, 10), 45, V(0, 4, 0), tilted, 2,
         -3.0f - std::sqrt(2.0f) + 4.0f * tilted},
        {"beside the polygon", P(30, 3, 10), 0, V(0, -4, 0), 1.0f, 0, 0.0f},
        {"falling short", P(10, 9, 10), 0, V(0, -4, 0), 1.0f, 0, 0.0f},
    };
    for (const Case& c : cases) {
        Box box(c.pos, V(1, 1, 1), 2, c.roll);
        Vector4 vel = c.vel;
        CollisionInfo hit{};
        EXPECT_NEAR(OOBHitsPoly(box.b, floor_, &vel, &hit, 1.0f), c.t, 1e-5f) << c.what;
        // A result equal to the limit is a miss, so there is no contact to check.
        if (c.t == 1.0f)
            continue;
        EXPECT_EQ(hit.type, c.type) << c.what;
        EXPECT_NEAR(hit.pos.y, c.posY, 1e-4f) << c.what;
        // 1.5 leaves a little room over the turned box's half width of sqrt 2, about 1.41.
        EXPECT_LE(std::fabs(hit.pos.x - c.pos.x), 1.5f) << c.what << ": on the box";
        EXPECT_LE(std::fabs(hit.pos.z - c.pos.z), 1.5f) << c.what << ": on the box";
        EXPECT_TRUE(Near(hit.normal, V(0, 1, 0))) << c.what;
        EXPECT_EQ(hit.material.v, terrain_->Word(0)) << c.what;
        // A hit also leaves the polygon's handle on the box.
        EXPECT_EQ(box.b->cachedPoly, Port_PtrToHandle(floor_)) << c.what;
    }
}

TEST_F(CollisionFeatures, ABoxRestingOnAPolygonOverlapsAndReportsTheCachedContact)
{
    // The underside lies exactly in the plane, at 1 - 1 = 0, which already counts as overlap.
    Box box(P(10, 1, 10), V(1, 1, 1));
    Vector4 vel = V(0, -1, 0);
    CollisionInfo hit{};
    EXPECT_EQ(OOBHitsPoly(box.b, floor_, &vel, &hit, 1.0f), 0.0f);
    EXPECT_EQ(hit.type, COLLISION_OVERLAP);
    EXPECT_TRUE(Near(hit.pos, P(0, 0, 0))) << "no cached contact: the first vertex";
    EXPECT_TRUE(Near(hit.normal, floor_->plane, 0.0f, true));
    Vector4 pos = P(10, 0, 10), n = V(0, 1, 0, 0);
    // The key is the box's handle first and the polygon's second, the order in which the lookup
    // finds it.
    CollisionTriCache_Set(Port_PtrToHandle(box.b), Port_PtrToHandle(floor_), &pos, &n);
    EXPECT_EQ(OOBHitsPoly(box.b, floor_, &vel, &hit, 1.0f), 0.0f);
    EXPECT_TRUE(Near(hit.pos, pos));

    EXPECT_EQ(OBoxHitsPolyZeroTime(box.b, floor_, &hit), 1);
    // Turned by 10 degrees the box reaches cos 10 + sin 10, about 1.16, below its centre, so it is
    // some 0.66 deep in the floor and far deeper along the polygon's sides.
    Box sunk(P(10, 0.5f, 10), V(1, 1, 1), 2, 10.0f);
    EXPECT_EQ(OBoxHitsPolyZeroTime(sunk.b, floor_, &hit), 1);
    EXPECT_TRUE(Near(hit.normal, V(0, 1, 0))) << "least penetration through the face";
    Box above(P(10, 1.5f, 10), V(1, 1, 1));
    EXPECT_EQ(OBoxHitsPolyZeroTime(above.b, floor_, &hit), 0);
}

TEST_F(CollisionFeatures, SweptBoxAgainstAnEdge)
{
    // A box turned about x (a box edge along x lowest) falls across an edge along z: edge on edge at the origin.
    const f32 t = (3.0f - std::sqrt(2.0f)) / 4.0f;
    Box box(P(0, 3, 0), V(1, 1, 1), 0, 45.0f);
    Vector4 vel = V(0, -4, 0);
    // Each swept call in this test follows a Project with the same velocity; the zero-time call on
    // the clear box does without one.
    box.Project(vel);
    Vector4 seg[2] = {P(0, 0, -5), P(0, 0, 5)};
    CollisionInfo hit{};
    // A leftover value, to show that the hit overwrites the material with 0: a bare edge has none.
    hit.material.v = 9;
    EXPECT_NEAR(OBoxHitsSegment(box.b, &vel, seg, 1.0f, &hit), t, 1e-5f);
    EXPECT_EQ(hit.type, 3);
    EXPECT_TRUE(Near(hit.pos, P(0, 0, 0)));
    EXPECT_TRUE(Near(hit.normal, V(0, 1, 0))) << "against the motion";
    EXPECT_EQ(hit.material.v, 0u);

    // An upright box falls onto the edge's end: a face against the end.
    Box upright(P(0, 3, 5.5f), V(1, 1, 1));
    upright.Project(vel);
    // The box covers z 4.5 to 6.5, so the edge's end at 5 lies under it, and its underside falls 2
    // units at speed 4.
    EXPECT_NEAR(OBoxHitsSegment(upright.b, &vel, seg, 1.0f, &hit), 0.5f, 1e-6f);
    EXPECT_EQ(hit.type, 1);
    EXPECT_TRUE(Near(hit.normal, V(0, 1, 0)));
    EXPECT_EQ(hit.pos.y, 0.0f) << "an end of the edge (both lie level: the first)";

    // Already across the edge: 255 with the static contact.
    Box across(P(0, 0.5f, 0), V(1, 1, 1));
    across.Project(vel);
    EXPECT_EQ(OBoxHitsSegment(across.b, &vel, seg, 1.0f, &hit), 0.0f);
    EXPECT_EQ(hit.type, COLLISION_OVERLAP);
    // Lifting the box by 0.5 frees it, while sideways it would take 1, so the normal points up.
    EXPECT_TRUE(Near(hit.normal, V(0, 1, 0)));
    EXPECT_EQ(OBoxHitsSegmentZeroTime(across.b, seg, nullptr), 1);
    Box clear(P(0, 1.5f, 0), V(1, 1, 1));
    EXPECT_EQ(OBoxHitsSegmentZeroTime(clear.b, seg, &hit), 0);
}

// ---------------------------------------------------------------------------
// Rays against a box, a sphere and a collider.

TEST_F(CollisionBoxes, RaysAgainstABoxAndASphere)
{
    Vector4 box[2] = {P(-1, -1, -1), P(1, 1, 1)};
    Vector4 hit[2];
    Vector4 start = P(-5, 0, 0), dir = V(1, 0, 0);
    EXPECT_FLOAT_EQ(RayBoxTest(&start, &dir, box, 10.0f, hit), 4.0f);
    EXPECT_TRUE(Near(hit[0], P(-1, 0, 0)));
    // The second vector is the plane of the face that was hit: at x = -1 with normal (-1, 0, 0), w
    // is -1.
    EXPECT_TRUE(Near(hit[1], V(-1, 0, 0, -1), 0.0f, true));
    Vector4 inside = P(0, 0, 0), past = P(-5, 3, 0);
    EXPECT_EQ(RayBoxTest(&inside, &dir, box, 10.0f, hit), 10.0f) << "a start inside is no hit";
    EXPECT_EQ(RayBoxTest(&past, &dir, box, 10.0f, nullptr), 10.0f);

    Vector4 center = P(0, 0, 0), back = V(-1, 0, 0), in = P(0.5f, 0, 0);
    CollisionInfo ci{};
    EXPECT_FLOAT_EQ(RaySphereTest(&start, &dir, &center, 1.0f, 10.0f, &ci), 4.0f);
    EXPECT_TRUE(Near(ci.normal, V(-1, 0, 0)));
    // Unlike the box test, a start inside the sphere is a hit at time 0, its normal running from
    // the centre through the start.
    EXPECT_EQ(RaySphereTest(&in, &dir, &center, 1.0f, 10.0f, &ci), 0.0f);
    EXPECT_TRUE(Near(ci.normal, V(1, 0, 0))) << "outward from inside";
    EXPECT_EQ(RaySphereTest(&start, &back, &center, 1.0f, 10.0f, &ci), 10.0f) << "moving away";
    EXPECT_EQ(RaySphereTest(&start, &dir, &center, 1.0f, 3.0f, &ci), 3.0f) << "ends short";
    EXPECT_EQ(RaySphereTest(&past, &dir, &center, 1.0f, 10.0f, &ci), 10.0f) << "passes beside";
}

TEST_F(CollisionBoxes, RaysAgainstACollider)
{
    auto* mem = static_cast<u8*>(Allocate(512, 0, "test collider"));
    // The zeroed type makes this a box collider; the type is changed further down for the spheres.
    std::memset(mem, 0, 512);
    auto* props = reinterpret_cast<CarACollider*>(mem);
    auto* box = reinterpret_cast<Vector4*>(mem + 128);
    box[0] = P(-1, -1, -2);
    box[1] = P(1, 1, 2);
    props->box = Port_PtrToHandle(box);
    props->material.v = 0x1234;
    Matrix4* m = NewMatrix(P(10, 0, 0), 1, 90.0f); // local z along world x
    Vector4 start = P(0, 0, 0), dir = V(1, 0, 0);
    CollisionInfo hit{};
    // The quarter turn lays the box's half length of 2 along the ray, so its face is at 10 - 2 =
    // 8; unturned it would be at 9.
    EXPECT_NEAR(PhysicalProperties_CollideWithRay(props, m, &start, &dir, 20.0f, &hit), 8.0f, 1e-5f);
    EXPECT_TRUE(Near(hit.pos, P(8, 0, 0)));
    EXPECT_TRUE(Near(hit.normal, V(-1, 0, 0)));
    EXPECT_EQ(hit.material.v, 0x1234u);

    // Spheres: the nearest of the list, with or without a record.
    auto* list = reinterpret_cast<u32*>(mem + 256);
    auto* spheres = reinterpret_cast<Vector4*>(mem + 320);
    // The list is a count and a handle to its spheres, each two vectors: the centre, then the
    // radius in x.
    list[0] = 2;
    list[1] = Port_PtrToHandle(spheres);
    spheres[0] = P(0, 0, 5);
    spheres[1] = V(1, 0, 0);
    spheres[2] = P(0, 0, 2);
    spheres[3] = V(1, 0, 0);
    // The type decides how the box handle is read: here it points to a sphere list, no longer to
    // two corners.
    props->type = 7;
    props->box = Port_PtrToHandle(list);
    Matrix4* id = NewMatrix(P(0, 0, 0));
    Vector4 from = P(0, 0, -5), along = V(0, 0, 1);
    // The farther sphere comes first in the list, at 10 - 1 = 9, so stopping at the first hit
    // would fail; the second gives 7 - 1 = 6.
    EXPECT_NEAR(PhysicalProperties_CollideWithRay(props, id, &from, &along, 20.0f, nullptr), 6.0f, 1e-5f);
    props->type = 1;
    // A collider of type 1 is not hit by this ray, and the full length comes back.
    EXPECT_EQ(PhysicalProperties_CollideWithRay(props, id, &from, &along, 20.0f, &hit), 20.0f);
    Deallocate(id);
    Deallocate(m);
    Deallocate(mem);
}

} // namespace
