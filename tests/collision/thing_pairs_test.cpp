// Thing against thing by collision types, and standing boxes against the boxes
// of nearby things.
#include <map>

#include "collision_fixture.h"
#include "data_folder.h"
#include "file_streaming.h"
#include "pack_writer.h"
#include "thing_manager.h"

using namespace ctest;

namespace {

// Each thing's box, rebuilt from its record's bounds whenever it is asked.
std::map<const Thing*, CollisionOBox> s_boxes;
std::map<const Thing*, f32> s_rayHit; // where its own ray operation answers a hit

// Works only on things from Make, which are destructibles with a record. The box sits in a
// std::map, whose elements don't move when others are added, so a returned pointer stays good
// until SetUp clears the map. Asking again rewrites the same box from the thing's current matrix.
void* BoxOfThing(Thing* t)
{
    const auto* rec = reinterpret_cast<Destructible*>(t)->record.get();
    const auto* info = rec->info.get();
    Vector4* bounds = Port_Resolve<Vector4>(info->box);
    BuildOOB(bounds, &t->mtxRows, &s_boxes[t]);
    return &s_boxes[t];
}
// Returning the limit itself means "no hit", as for a thing with no entry. A scripted time counts
// only when strictly below the limit: 0.25 under a limit of 1 comes back as 0.25.
f32 ScriptedRay(Thing* t, Vector4*, Vector4*, CollisionInfo*, f32 limit)
{
    const auto it = s_rayHit.find(t);
    return it != s_rayHit.end() && it->second < limit ? it->second : limit;
}

// Things refer to this table by handle, so it is static and outlives them.
ThingVTable s_table;

class ThingPairs : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // Starts from the destructible's operations and replaces just three, so the tests control
        // the box and the ray answer while the rest stays real.
        for (u32 i = 0; i < THING_V_COUNT; i++)
            s_table[i] = g_destructibleVTable[i];
        s_table[THING_V_INIT] = FnHandle(&Thing_Init);
        s_table[THING_V_GET_ORIENTED_COLLISION] = FnHandle(&BoxOfThing);
        s_table[THING_V_COLLIDE_WITH_RAY] = FnHandle(&ScriptedRay);
        // Both maps are keyed by address, and a later test's thing may get the address of an
        // earlier one, so old entries must go.
        s_boxes.clear();
        s_rayHit.clear();
        const Vector4 lo{-50, -50, -50, 1}, hi{50, 50, 50, 1};
        Grid_Init(&lo, &hi, 4, 4);
        ThingManager_VORDA_Init();

        // Unit boxes; one sphere of radius 1 at the centre, kept in a loaded pack.
        bounds_[0] = P(-1, -1, -1);
        bounds_[1] = P(1, 1, 1);
        // The square root of 3, the distance from the centre of a unit box to its corner. Make
        // gives things the same radius.
        bounds_[2] = V(1.7320508f, 0, 0);
        boxInfo_.type = 0;
        boxInfo_.box = Port_PtrToHandle(bounds_);
        folder_.Open("pairs");
        PackWriter::Archive a(PackWriter::Layout::PC);
        PackWriter::Blob& b = a.AddPack(DATAPACK_SHARE, 9).data;
        b.U32(1);
        // The count, this pointer and the 8 zero bytes fill the first 16 bytes, so offset 16 is
        // where the sphere's floats begin. Adding a field before them means changing this number
        // too.
        b.Pointer(16);
        b.Zeros(8);
        // The centre with w = 1, then the radius of 1, then padding zeros.
        for (f32 f : {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f})
            b.F32(f);
        ASSERT_TRUE(PackWriter::WriteArchive(folder_, "FK_pairs", a));
        // The order matters: loading yields the slot, initialising that slot yields the pack, and
        // only then is its base used as the sphere data.
        const s32 slot = FileStreaming_LoadDataPack("FK_pairs", DATAPACK_SHARE, 9, 0);
        ASSERT_GE(slot, 0);
        const DataPack* pack = FileStreaming_InitializeDataPack(u32(slot), DATAPACK_SHARE, 1);
        ASSERT_NE(pack, nullptr);
        sphereInfo_.type = 7;
        sphereInfo_.box = pack->base.v;
        boxRec_.info = H32<DestructibleInfo>::From(&boxInfo_);
        sphereRec_.info = H32<DestructibleInfo>::From(&sphereInfo_);
    }
    void TearDown() override
    {
        // The things hold handles to records inside this fixture, so they are released while those
        // records still exist.
        ThingManager_VORDA_Release();
        folder_.Close();
    }
    // A negative layer keeps the thing out of the grid, which is enough for tests that hand both
    // things over directly. Searches for nearby things need it in a layer.
    Thing* Make(s16 type, Vector4 pos, Vector4 vel, s32 layer = 2)
    {
        Thing* t = ThingManager_VORDA_CreateThing(THING_DESTRUCTIBLE, nullptr);
        // Set after creation, so creating the thing doesn't go through the test's own table.
        t->vtable = H32<u32>::From(s_table);
        // The position is part of this matrix, so the identity must be written first or it would
        // wipe the position out.
        t->mtxRows = g_identity;
        t->pos() = pos;
        t->vel = vel;
        t->radius = 1.7320508f;
        t->collisionType = type;
        // Only THING_COLLIDE_SPHERES gets the sphere record. The other types, rays and hulls
        // included, carry the box record.
        reinterpret_cast<Destructible*>(t)->record.v =
            Port_PtrToHandle(type == THING_COLLIDE_SPHERES ? &sphereRec_ : &boxRec_);
        if (layer >= 0)
            Thing_AddToGrid(t, layer);
        return t;
    }

    Vector4 bounds_[3];
    DestructibleInfo boxInfo_{}, sphereInfo_{};
    ThingRecord boxRec_{}, sphereRec_{};
    TestEnv::DataFolder folder_;
};

TEST_F(ThingPairs, TheTestFollowsTheCollisionTypes)
{
    constexpr s16 BOX = THING_COLLIDE_OBOX, RAY = THING_COLLIDE_RAY, SPH = THING_COLLIDE_SPHERES;
    // For a miss, time is 1, the limit passed in, because the time must then be left alone. Boxes
    // that already overlap hit at time 0, but spheres that start inside a box report nothing.
    struct Case {
        const char* what;
        s16 typeA, typeB;
        f32 xA, vxA, xB, vxB;
        bool hit;
        f32 time;
        u8 kind; // the hit's type when checked, 0 not checked
    };
    // Unit boxes and a sphere of radius 1: moving at 10 a gap of 3 closes at 0.3.
    const Case cases[] = {
        {"boxes meeting", BOX, BOX, 0, 10, 5, 0, true, 0.3f, 0},
        {"boxes meeting, both moving", BOX, BOX, 0, 5, 5, -5, true, 0.3f, 0},
        {"boxes overlapping", BOX, BOX, 0, 0, 1.5f, 0, true, 0.0f, COLLISION_OVERLAP},
        {"boxes far apart", BOX, BOX, 0, 1, 40, 0, false, 1.0f, 0},
        {"ray into a box", RAY, BOX, 0, 10, 5, 0, true, 0.25f, 0},
        {"box against a ray", BOX, RAY, 0, 0, 5, -10, true, 0.5f, 0},
        {"spheres into a box", SPH, BOX, 0, 10, 5, 0, true, 0.3f, 0},
        {"box into spheres", BOX, SPH, 5, -10, 0, 0, true, 0.3f, 0},
        {"spheres overlapping a box", SPH, BOX, 0, 10, 1.5f, 0, false, 1.0f, 0},
        {"box overlapping spheres", BOX, SPH, 1.5f, -10, 0, 0, false, 1.0f, 0},
        {"spheres against a ray", SPH, RAY, 0, 0, 5, -10, true, 0.5f, 0},
        {"item sphere against a box", THING_COLLIDE_SPHERE, BOX, 0, 10, 5, 0, false, 1.0f, 0},
        {"hull against a box", THING_COLLIDE_HULL, BOX, 0, 10, 5, 0, false, 1.0f, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Thing* a = Make(k.typeA, P(k.xA, 0, 0), V(k.vxA, 0, 0), -1);
        Thing* b = Make(k.typeB, P(k.xB, 0, 0), V(k.vxB, 0, 0), -1);
        // The two times differ to show who is asked: when one thing is a ray, the other one's ray
        // operation answers. With the ray as a the result is b's 0.25, with the ray as b it is a's
        // 0.5.
        s_rayHit[a] = 0.5f;
        s_rayHit[b] = 0.25f;
        CollisionInfo hit{};
        f32 t = 1.0f;
        EXPECT_EQ(Thing_TestThingCollision(a, b, &t, &hit) != 0, k.hit);
        EXPECT_NEAR(t, k.time, 1e-4f);
        if (k.kind) {
            EXPECT_EQ(hit.type, k.kind);
        }
        Thing_ReleaseOp(a);
        Thing_ReleaseOp(b);
        // Releasing only marks the things; this takes them off the active list, so that cases
        // don't pile up.
        ThingManagerList_RemoveReleasedThings(&g_thingManager_VORDA.activeList);
    }
}

TEST_F(ThingPairs, ASphereMeetsTheBoxFaceFromOutside)
{
    Thing* s = Make(THING_COLLIDE_SPHERES, P(0, 0, 0), V(10, 0, 0), -1);
    // Raised by 0.5, the box still spans y from -0.5 to 1.5, so the sphere meets the face squarely
    // at y = 0. A hit point taken from the box's centre would show as y = 0.5.
    Thing* b = Make(THING_COLLIDE_OBOX, P(5, 0.5f, 0), V(0, 0, 0), -1);
    CollisionInfo hit{};
    f32 t = 1.0f;
    ASSERT_TRUE(Thing_TestThingCollision(s, b, &t, &hit));
    EXPECT_NEAR(t, 0.3f, 1e-4f);
    // The centre reaches (3, 0, 0): the nearest point of the box is (4, 0, 0), in
    // the box's axes (-1, -0.5, 0), and the normal runs from the centre to it.
    EXPECT_TRUE(Near(hit.pos, P(4, 0, 0)));
    EXPECT_TRUE(Near(hit.normal, V(1, 0, 0)));
}

TEST_F(ThingPairs, StandingBoxesFindTheBoxesOfNearbyThings)
{
    Thing* me = Make(THING_COLLIDE_OBOX, P(0, 0, 0), V(0, 0, 0));
    // Leaves only the object half of the combined terrain and object tests to answer.
    me->flags |= THING_FLAG_NO_TERRAIN_HITS;
    CollisionOBox* mine = static_cast<CollisionOBox*>(BoxOfThing(me));
    // Two unit boxes 1.5 apart overlap by 0.5.
    Thing* touching = Make(THING_COLLIDE_OBOX, P(1.5f, 0, 0), V(0, 0, 0));
    CollisionInfo info{};
    EXPECT_EQ(OBox_CollideAllThingsZeroTime(mine, me, &info), 1);
    EXPECT_EQ(info.thingA.v, Port_PtrToHandle(me));
    EXPECT_EQ(info.thingB.v, Port_PtrToHandle(touching));
    EXPECT_EQ(OBoxHitsTerrainAndObjectsZeroTime(mine, me, &info), 1);
    EXPECT_EQ(OBoxHitsTerrainAndObjectsZeroTimeEdgesOnly(mine, me, &info), 1);

    // Dead, of another shape, or apart: none of them counts; nor does the thing itself.
    touching->flags |= THING_FLAG_DEAD;
    // At 1.5 it would overlap if it were a box, so only its collision type keeps it out.
    Thing* sphere = Make(THING_COLLIDE_SPHERES, P(0, 1.5f, 0), V(0, 0, 0));
    // Just beyond the two radii together, 2 * 1.732 = 3.46, and the boxes themselves are 1.6
    // apart.
    Thing* apart = Make(THING_COLLIDE_OBOX, P(0, 0, 3.6f), V(0, 0, 0));
    EXPECT_EQ(OBox_CollideAllThingsZeroTime(mine, me, &info), 0);
    EXPECT_EQ(OBoxHitsTerrainAndObjectsZeroTime(mine, me, &info), 0);
    // The touching box counts again, so the 0 below is due to the flag on the asking thing alone.
    touching->flags &= ~THING_FLAG_DEAD;
    me->flags |= THING_FLAG_NO_OBJECT_HITS;
    EXPECT_EQ(OBoxHitsTerrainAndObjectsZeroTime(mine, me, &info), 0) << "objects not asked";
    (void)sphere;
    (void)apart;
}

} // namespace
