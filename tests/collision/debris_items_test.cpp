// Debris pieces and items over real terrain: the debris macro steps by camera
// distance, their bounce and rest, still pieces; items' creation, fall,
// bounce and rest, spin, pick-up delay and the dropper's vehicle.
#include <memory>

#include "car_info_builder.h"
#include "collision_fixture.h"
#include "components.h"
#include "gfx.h"
#include "standin_calls.h"
#include "test_players.h"
#include "thing_kinds.h"
#include "thing_manager.h"
#include "thing_ops.h"

using namespace ctest;

namespace {

// Positions move by a sixtieth of a second, while timers count the whole 16 ms set in SetUp, so
// delays in these tests are worked out at 16 ms a frame.
constexpr f32 kFrame = 1.0f / 60.0f;

// A floor at y = 0 over x and z 0..40 and a wall facing -x at x = 35, y 0..20.
CollisionWriter::Level FloorAndWall()
{
    using CollisionWriter::Poly;
    CollisionWriter::Level l = CollisionWriter::Level::Grid(V(0, 0, 0), 10.0f, 4, 2, 4, TERRAIN_MODE_POLYS);
    const u32 m = l.AddSurface(0.5f);
    // The order of the corners sets the side a polygon faces: the first edge crossed with the
    // second points up for the floor and towards -x for the wall.
    l.AddPoly(Poly{{V(0, 0, 0), V(0, 0, 40), V(40, 0, 40), V(40, 0, 0)}, m});
    l.AddPoly(Poly{{V(35, 0, 0), V(35, 0, 40), V(35, 20, 40), V(35, 20, 0)}, m});
    return l;
}

// Debris and items are created through the thing manager with MakeDebris and MakeItem and then
// moved one frame at a time by calling their move functions directly. The terrain is real; cars
// and players are only what a test sets up.
class Pieces : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        terrain_ = std::make_unique<CollisionWriter::Terrain>(FloorAndWall());
        const Vector4 lo{0, 0, 0, 1}, hi{40, 20, 40, 1};
        Grid_Init(&lo, &hi, 4, 4);
        ThingManager_VORDA_Init();
        StandIn_Reset();
        TestPlayers::Reset();
        g_fDeltaTimeSec = kFrame;
        g_fDeltaTimeSec_inv = 60.0f;
        g_iDeltaTimeMS = 16;
        g_CurrentViews = 1;
        g_window[0].cameraPos = P(0, 0, 0);
    }
    void TearDown() override
    {
        // The things are released while the terrain they move over still stands.
        ThingManager_VORDA_Release();
        terrain_.reset();
        PlayerManager_Init();
    }
    void CameraAt(const Vector4& piece, f32 dist) { g_window[0].cameraPos = P(piece.x + dist, piece.y, piece.z); }

    Debris* MakeDebris(Vector4 pos, Vector4 vel, u32 moves = 1, s32 life = 10000)
    {
        DebrisPartParams p{};
        p.pos = pos;
        p.quat = Quaternion{0, 0, 0, 1};
        // The fourth value is the spin rate, and the bounce test reads it back from spinAxis.w.
        p.spinAxis = V(1, 0, 0, 3.0f);
        p.vel = vel;
        p.life = life;
        p.mass = 2.5f;
        p.moves = moves;
        Thing* t = ThingManager_VORDA_CreateThing(THING_DEBRIS_PIECE, &p);
        EXPECT_NE(t, nullptr);
        EXPECT_EQ(p.pos.w, 1.0f) << "the creator's record is made a point";
        return reinterpret_cast<Debris*>(t);
    }
    ItemThing* MakeItem(Vector4 pos, ItemRecord* rec, f32 drawDist = 0.0f, bool falling = false, Vector4 vel = {})
    {
        ItemParams p{};
        p.quat = Quaternion{0, 0, 0, 1};
        p.pos = pos;
        p.vel = vel;
        p.record = H32<ItemRecord>::From(rec);
        p.drawDist = drawDist;
        Thing* t = ThingManager_VORDA_CreateThing(THING_ITEM, &p);
        EXPECT_NE(t, nullptr);
        // Items are created at rest, so one that is to fall must have the flag cleared afterwards.
        if (falling)
            t->flags &= ~THING_FLAG_AT_REST;
        return reinterpret_cast<ItemThing*>(t);
    }
    // Gives a blank record that the fixture frees. Deallocate runs no destructor, so T must be a
    // plain record that owns nothing.
    template <class T> T* New()
    {
        auto* p = static_cast<T*>(Allocate(sizeof(T), 0, "pieces test"));
        *p = T{};
        blocks_.push_back(p);
        return p;
    }
    // This runs after TearDown, so the records are freed only once the items that refer to them
    // are gone.
    ~Pieces() override
    {
        for (void* p : blocks_)
            Deallocate(p);
    }
    std::unique_ptr<CollisionWriter::Terrain> terrain_;
    std::vector<void*> blocks_;
};

TEST_F(Pieces, DebrisStepsGrowWithTheNearestCameraDistance)
{
    struct Case {
        f32 dist;
        s32 lo, hi; // the step's length in ms
    };
    // The step grows from 60 units out to 900: at 100 it is (100 - 60) / 840 * 500, about 23 ms,
    // plus up to 50. At 5000 it is no longer than at 900.
    const Case cases[] = {{0, 16, 16}, {100, 23, 74}, {480, 250, 300}, {900, 500, 550}, {5000, 500, 550}};
    for (const Case& c : cases)
        for (int rep = 0; rep < 8; rep++) {
            SCOPED_TRACE(c.dist);
            Debris* d = MakeDebris(P(5, 10, 5), V(1, 0, 0));
            CameraAt(d->base.pos(), c.dist);
            ASSERT_EQ(Debris_Move(&d->base), 1);
            // One frame of 16 ms is already off macroTime, so it is added back to get the full
            // step.
            const s32 step = d->macroTime + 16;
            EXPECT_GE(step, c.lo);
            EXPECT_LE(step, c.hi);
            // The drawn position moves one frame toward the step's end, at the step's speed.
            EXPECT_TRUE(Near(d->base.pos(), P(5.0f + 0.016f, 10, 5), 2e-3f));
            EXPECT_EQ(g_iDeltaTimeMS, 16) << "the frame's time is back after the step";
            EXPECT_EQ(g_fDeltaTimeSec, kFrame);
            Thing_Release(&d->base);
        }
}

TEST_F(Pieces, DebrisBounceOnceHalvingAndRestBelowOne)
{
    struct Case {
        Vector4 vel;
        Vector4 after; // the velocity after the step's bounce
        bool rest;
        f32 spin; // a sideways bounce keeps spinning about a new axis, an upright one stops
    };
    // The bounce turns the fall round and halves the speed, so -10 becomes 5 and a sideways 4
    // becomes 2. From -1.5 only 0.75 would be left, which is under one, so the piece rests. Even
    // that slow fall covers its 0.5 units in 0.33 s, inside the first half-second step.
    const Case cases[] = {
        {V(0, -10, 0), V(0, 5, 0), false, 0.0f},
        {V(4, -10, 0), V(2, 5, 0), false, 3.0f},
        {V(0, -1.5f, 0), V(0, 0, 0), true, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vel.x << ", " << c.vel.y);
        Debris* d = MakeDebris(P(5, 0.5f, 5), c.vel);
        CameraAt(d->base.pos(), 2000); // half-second steps: the floor is in reach of the first
        Debris_Move(&d->base);
        EXPECT_TRUE(Near(d->base.vel, c.after));
        EXPECT_EQ((d->base.flags & 1u) != 0, c.rest);
        EXPECT_EQ(d->spinAxis.w, c.spin);
        EXPECT_GE(d->macroPos.y, 0.0f) << "never ends a step under the floor";
        // A resting piece stops at its step's end and stays there.
        const Vector4 end = d->macroPos;
        // 80 frames are 1280 ms, more than two of the longest steps of 550 ms, so a resting piece
        // has had every chance to move on.
        for (int f = 0; f < 80; f++)
            Debris_Move(&d->base);
        if (c.rest) {
            EXPECT_TRUE(Near(d->base.pos(), end));
            EXPECT_EQ(d->macroVel.x + d->macroVel.y + d->macroVel.z, 0.0f);
        }
    }
}

TEST_F(Pieces, AStillPieceSpinsInPlaceAndExpires)
{
    // The piece is given a velocity here and gravity below, so that staying in place shows that a
    // moves value of 0 overrides both.
    Debris* d = MakeDebris(P(5, 10, 5), V(3, 3, 3), 0, 30);
    d->gravity = -50.0f;
    EXPECT_NE(d->base.flags & THING_FLAG_DEAD, 0u);
    EXPECT_EQ(Debris_GetMass(&d->base), 2.5f);
    CameraAt(d->base.pos(), 0);
    // Life 30 at 16 ms a frame: 30, 14, -2, then released.
    EXPECT_EQ(Debris_Move(&d->base), 1);
    EXPECT_EQ(Debris_Move(&d->base), 1);
    EXPECT_TRUE(Near(d->base.pos(), P(5, 10, 5))) << "it never leaves its spawn point";
    EXPECT_LT(d->base.quat.w, 0.9999f) << "it spins";
    EXPECT_EQ(Debris_Move(&d->base), 0);
    EXPECT_NE(d->base.flags & THING_FLAG_RELEASED, 0u);
}

TEST_F(Pieces, ItemsAreMadeAtRestWithTheirRecordsValues)
{
    WeaponInfo* weapon = New<WeaponInfo>();
    weapon->ammo = 25;
    ItemRecord* rec = New<ItemRecord>();
    rec->radius = 2.0f;
    rec->spinMin = 90.0f;
    rec->weapon = H32<WeaponInfo>::From(weapon);
    struct Case {
        f32 drawDist, want;
        bool weapon;
        s16 ammo;
    };
    // A draw distance of 0 takes the default of 500, while 80 is kept. Ammunition comes from the
    // record's weapon, and without one it is 0.
    for (const Case& c : {Case{0.0f, 500.0f, true, 25}, Case{80.0f, 80.0f, false, 0}}) {
        SCOPED_TRACE(c.drawDist);
        // Both cases share one record, so its weapon is set anew before the item is made from it.
        rec->weapon.v = c.weapon ? Port_PtrToHandle(weapon) : 0;
        ItemThing* it = MakeItem(P(5, 0.5f, 5), rec, c.drawDist);
        EXPECT_EQ(it->drawDist, c.want);
        EXPECT_EQ(it->ammo, c.ammo);
        EXPECT_EQ(it->pickupRadiusSq, 4.0f);
        EXPECT_EQ(it->base.radius, 2.0f);
        EXPECT_EQ(it->pickupDelay, 1000);
        EXPECT_NE(it->base.flags & THING_FLAG_AT_REST, 0u);
        EXPECT_NE(it->base.gridObject.v, 0u);
        EXPECT_EQ(Item_GetNearestNavPoint(&it->base), -1) << "no navigation points";
        // A quarter turn a tenth of a second: after one frame, 10 x 90 degrees / 60 about the vertical.
        Item_Move(&it->base);
        // One frame turns the item 10 * 90 / 60 = 15 degrees, and a quaternion holds half of that:
        // the sine and cosine of 7.5 degrees, about 0.131 and 0.991. The signs are dropped because
        // a quaternion and its negative are the same turn.
        const f32 half = 0.5f * 1.5707963f * 10.0f * kFrame;
        EXPECT_NEAR(std::fabs(it->base.quat.y), std::sin(half), 1e-4f);
        EXPECT_NEAR(std::fabs(it->base.quat.w), std::cos(half), 1e-4f);
    }
}

TEST_F(Pieces, FallingItemsBounceOffWallsAndRestOnFloors)
{
    ItemRecord* rec = New<ItemRecord>();
    rec->radius = 1.0f;
    // Thrown at the wall: it bounces back and keeps falling.
    ItemThing* thrown = MakeItem(P(34.5f, 5, 5), rec, 0, true, V(60, 0, 0));
    Item_Move(&thrown->base);
    EXPECT_LT(thrown->base.vel.x, 0.0f);
    EXPECT_EQ(thrown->base.flags & THING_FLAG_AT_REST, 0u) << "a wall does not stop it";
    // Dropped: it bounces lower each time and comes to rest on the floor.
    ItemThing* dropped = MakeItem(P(5, 5, 5), rec, 0, true);
    // 600 frames are ten seconds, enough for both items to stop bouncing.
    for (int f = 0; f < 600; f++) {
        Item_Move(&thrown->base);
        Item_Move(&dropped->base);
    }
    for (ItemThing* it : {thrown, dropped}) {
        EXPECT_NE(it->base.flags & THING_FLAG_AT_REST, 0u);
        EXPECT_NE(it->base.flags & 1u, 0u);
        EXPECT_NEAR(it->base.pos().y, 0.0f, 0.05f);
        EXPECT_TRUE(Near(it->base.vel, V(0, 0, 0)));
    }
    EXPECT_LT(thrown->base.pos().x, 35.0f);
    // One found inside the terrain stops there at once.
    terrain_.reset();
    terrain_ = std::make_unique<CollisionWriter::Terrain>(CollisionWriter::Flat(4, TERRAIN_MODE_BSP));
    // It starts a unit below the floor with a downward speed, so an unchanged position shows that
    // it was stopped before moving.
    ItemThing* buried = MakeItem(P(5, -1, 5), rec, 0, true, V(0, -20, 0));
    Item_Move(&buried->base);
    EXPECT_NE(buried->base.flags & THING_FLAG_AT_REST, 0u);
    EXPECT_TRUE(Near(buried->base.pos(), P(5, -1, 5)));
}

// A slab two units high that answers rays from above, standing in for a car.
f32 SlabRay(Thing* t, Vector4* start, Vector4* dir, CollisionInfo* hit, f32 maxDist)
{
    const f32 top = t->pos().y + 2.0f;
    // Returning maxDist means no hit. Level and rising rays miss, which also keeps the division
    // below from a zero, and so do rays that start under the top.
    if (dir->y >= 0.0f || start->y < top)
        return maxDist;
    // The distance along the ray: from y = 4 straight down to a top at 2 it is 2. Only heights are
    // looked at, so the slab has no edges in x or z.
    const f32 h = (start->y - top) / -dir->y;
    if (h >= maxDist)
        return maxDist;
    hit->normal = V(0, 1, 0);
    return h;
}
// Things refer to this table by handle, so it must outlive them and cannot be local to the test.
ThingVTable s_slab;

TEST_F(Pieces, TheDroppersVehicleIsNoObstacleUntilTheDelayEnds)
{
    // The slab takes all the debris functions and then has just its ray test replaced.
    for (u32 i = 0; i < THING_V_COUNT; i++)
        s_slab[i] = g_debrisVTable[i];
    s_slab[THING_V_COLLIDE_WITH_RAY] = FnHandle(&SlabRay);
    Thing* slab = ThingManager_VORDA_CreateThing(THING_PHYSICAL, nullptr);
    slab->vtable = H32<u32>::From(s_slab);
    slab->mtxRows = g_identity;
    slab->pos() = P(5, 0, 5);
    slab->radius = 3.0f;
    // Added only after its position and radius are set, so the grid files it where it really is.
    Thing_AddToGrid(slab, 0);
    Player* dropper = TestPlayers::Computer();
    ASSERT_NE(dropper, nullptr);
    dropper->vehicle = H32<Thing>::From(slab);
    ItemRecord* rec = New<ItemRecord>();
    for (bool dropped : {true, false}) {
        SCOPED_TRACE(dropped ? "the dropper's" : "anyone else's");
        ItemThing* it = MakeItem(P(5, 4, 5), rec, 0, true);
        it->base.player.v = dropped ? Port_PtrToHandle(dropper) : 0;
        // 240 frames are about four seconds, and the 1000 ms delay ends on frame 63. The dropper's
        // item falls through to the floor at 0, while the other lands on the slab's top at 2.
        for (int f = 0; f < 240; f++)
            Item_Move(&it->base);
        EXPECT_NEAR(it->base.pos().y, dropped ? 0.0f : 2.0f, 0.05f);
        EXPECT_EQ(it->base.player.v, 0u) << "forgotten once the delay is over";
    }
}

TEST_F(Pieces, NoItemIsTakenInItsFirstSecond)
{
    ItemRecord* rec = New<ItemRecord>();
    rec->radius = 1.5f;
    rec->type = 9; // taken by any car
    ItemThing* it = MakeItem(P(5, 0.5f, 5), rec);
    Thing* car = ThingManager_VORDA_CreateThing(THING_CAR, TestEnv::TestCarParams());
    // Car and item overlap from the first frame, so nothing but the delay can hold the pick-up
    // back.
    car->pos() = P(5, 0, 5);
    car->radius = 1.0f;
    const std::string took = "CarA_ProcessItemPickup(" + std::to_string(Port_PtrToHandle(it)) + ")";
    auto taken = [&] { return std::count(StandIn_Calls().begin(), StandIn_Calls().end(), took); };
    // 62 frames make 992 ms, just short of the 1000 ms delay; the one after the loop makes 1008
    // and ends it.
    for (int f = 0; f < 62; f++) {
        Item_Move(&it->base);
        Thing_CollideWithItems(car);
    }
    EXPECT_EQ(taken(), 0) << "992 ms";
    Item_Move(&it->base);
    Thing_CollideWithItems(car);
    EXPECT_EQ(taken(), 1);
    EXPECT_NE(it->base.flags & THING_FLAG_RELEASED, 0u);
}

} // namespace
