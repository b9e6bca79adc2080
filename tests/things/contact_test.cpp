// Force boxes, teleporters, item pick-up and end effects.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "car_info_builder.h"
#include "components.h"
#include "level_arena.h"
#include "math3d.h"
#include "standin_calls.h"
#include "test_arena.h"
#include "test_players.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "world.h"

namespace {

u32 H(const void* p) { return Port_PtrToHandle(p); }

// Compares x, y and z within 1e-4 and ignores w. A NaN in one of the three makes it false, so a
// spoiled vector cannot pass.
bool Near(const Vector4& a, const Vector4& b)
{
    return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f && std::fabs(a.z - b.z) < 1e-4f;
}
// The whole logged text must match, so "ThingManager_VORDA_CreateThing(1)" leaves out calls with
// another argument.
int Count(const std::string& name)
{
    int n = 0;
    for (const std::string& c : StandIn_Calls())
        n += c == name;
    return n;
}
// The next table random number the game draws.
void NextRandom(f32 u)
{
    // A draw steps the index first and then reads, so the value goes one slot ahead. The mask
    // wraps the table of 1024: at index 1023 the next slot is 0. The value waits there until a
    // number is drawn.
    RandomNumberGenerator& g = g_randomNumberGenerator;
    g.floats[(g.index + 1) & 1023] = u;
}

// Sine and cosine of 45 degrees: used for the quarter turn of a gate, whose quaternion holds half
// the angle, and for the direction of a diagonal force.
constexpr f32 kHalfSqrt2 = 0.70710678f;

// Every test starts with an empty grid and thing manager and with a zeroed world of its own, which
// it fills with what it needs. The game reaches that world through a global handle, so TearDown
// takes the handle away before the object is gone.
class Contact : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestEnv::EnsureGameHeap(); // the test cars' matrix cache
        const Vector4 lo{-500, -50, -500, 1}, hi{500, 50, 500, 1};
        Grid_Init(&lo, &hi, 16, 16);
        ThingManager_VORDA_Init();
        g_worldData.world = H32<World>::From(&world_);
        // Calls logged by earlier tests or by the set-up above must not show in a test's counts.
        StandIn_Calls().clear();
    }
    void TearDown() override
    {
        g_worldData.world = H32<World>{};
        ThingManager_VORDA_Release();
    }
    // Position and velocity are written after creation, so they replace whatever creation set. The
    // result is used without a null check: tests must not ask for more things than a pool holds.
    Thing* Make(s32 pool, const Vector4& pos, const Vector4& vel = Vector4{})
    {
        Thing* t = ThingManager_VORDA_CreateThing(pool, pool == THING_CAR ? TestEnv::TestCarParams() : nullptr);
        t->pos() = pos;
        t->vel = vel;
        return t;
    }
    // A member, so each test gets a new one and the handle set in SetUp stays valid until TearDown
    // has run.
    World world_{};
};

TEST_F(Contact, ForceBoxesPushByTypeOncePerEntryOrEveryCall)
{
    // One force box round the origin; a thing enters and leaves as its radius grows and shrinks.
    TestEnv::EnsureGameHeap();
    TestEnv::LevelArena level;
    ForceBox& box = *level.New<ForceBox>();
    TestEnv::VolumeGridSpec grid;
    grid.volumes.resize(1);
    grid.volumes[0].type = VOLUME_FORCE_BOX;
    grid.volumes[0].data = H(&box);
    TestEnv::AddVolumes(level, grid);
    // The volumes are already in the level at this point; the level then becomes the world, and
    // the volume manager is started after that.
    level.Install();
    VolumeManager_Initialize();
    WorldVolume& volume = *Port_Resolve<WorldVolume>(level.world()->volumes.v);
    auto inside = [&](bool in) { volume.radiusSq = in ? 100.0f : 0.0f; };
    struct Case {
        s32 pool;
        s32 airTime;
        u16 type;
        s8 oneShot, carOnly;
        Vector4 vel, force, after2; // the velocity after two calls inside
        // Whether the thing carries the in-box flag after two calls. It is what stops a one-shot
        // box from pushing again, so boxes that push on every call leave it clear.
        bool flagged;
    };
    // Type 2 pushes along the force by the share of the velocity that points that way. The
    // direction is (d, d, 0), so a velocity of (1, 0, 0) has a share of d, and the force (2, 2, 0)
    // adds (2d, 2d, 0).
    const f32 d = kHalfSqrt2; // (1, 0, 0) along (2, 2, 0)
    // Type 1 adds the force: (0, 2, 0) twice gives y = 4, once gives 2. Type 0 works along the
    // thing's own travel: (3, 4, 0) has speed 5, and a force of length 10 makes it 15, which is
    // (9, 12, 0). Type 2 does nothing to a thing moving against it. Type 7 pushes nothing, yet a
    // one-shot box still sets the flag. Car-only boxes spare a car in the air but not a
    // projectile.
    const Case cases[] = {
        {THING_PROJECTILE, 0, 1, 0, 0, {1, 0, 0, 0}, {0, 2, 0, 0}, {1, 4, 0, 0}, false},
        {THING_PROJECTILE, 0, 1, 1, 0, {1, 0, 0, 0}, {0, 2, 0, 0}, {1, 2, 0, 0}, true},
        {THING_PROJECTILE, 0, 0, 0, 0, {1, 0, 0, 0}, {0, 9, 0, 0}, {4, 0, 0, 0}, false},
        {THING_PROJECTILE, 0, 0, 1, 0, {3, 4, 0, 0}, {0, 0, 10, 0}, {9, 12, 0, 0}, true},
        {THING_PROJECTILE, 0, 2, 1, 0, {1, 0, 0, 0}, {2, 2, 0, 0}, {1 + 2 * d, 2 * d, 0, 0}, true},
        {THING_PROJECTILE, 0, 2, 0, 0, {-1, 0, 0, 0}, {2, 2, 0, 0}, {-1, 0, 0, 0}, false},
        {THING_PROJECTILE, 0, 7, 1, 0, {1, 0, 0, 0}, {2, 2, 0, 0}, {1, 0, 0, 0}, true},
        {THING_CAR, 3, 1, 1, 1, {1, 0, 0, 0}, {0, 2, 0, 0}, {1, 0, 0, 0}, false},   // airborne: spared
        {THING_CAR, 0, 1, 1, 1, {1, 0, 0, 0}, {0, 2, 0, 0}, {1, 2, 0, 0}, true},    // on the ground
        {THING_CAR, 3, 1, 1, 0, {1, 0, 0, 0}, {0, 2, 0, 0}, {1, 2, 0, 0}, true},    // not car-only
        {THING_PROJECTILE, 0, 1, 1, 1, {1, 0, 0, 0}, {0, 2, 0, 0}, {1, 2, 0, 0}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "pool " << k.pool << " air " << k.airTime << " type " << k.type
                                        << " one-shot " << int(k.oneShot) << " car-only " << int(k.carOnly));
        box.type = k.type;
        box.oneShot = k.oneShot;
        box.carOnly = k.carOnly;
        box.force = k.force;
        Thing* t = Make(k.pool, Vector4{0, 0, 0, 1}, k.vel);
        if (k.pool == THING_CAR)
            reinterpret_cast<CarA*>(t)->airTime = k.airTime;
        inside(true);
        // The first call is the entry and the second finds the thing still inside, which tells
        // one-shot boxes from those that push on every call.
        Thing_CollideWithForceBoxes(t);
        Thing_CollideWithForceBoxes(t);
        EXPECT_TRUE(Near(t->vel, k.after2)) << t->vel.x << " " << t->vel.y << " " << t->vel.z;
        EXPECT_EQ((t->flags & THING_FLAG_IN_FORCE_BOX) != 0, k.flagged);
        // Out and back in: a one-shot box pushes again.
        inside(false);
        // A call made outside the box clears the flag, and that is what lets the next entry push.
        Thing_CollideWithForceBoxes(t);
        EXPECT_FALSE(t->flags & THING_FLAG_IN_FORCE_BOX);
        // Limited to type 1, whose cases all start at (1, 0, 0) with force (0, 2, 0), so a second
        // push always ends at (1, 4, 0).
        if (k.oneShot && k.flagged && k.type == 1) {
            inside(true);
            Thing_CollideWithForceBoxes(t);
            EXPECT_TRUE(Near(t->vel, Vector4{1, 4, 0, 0}));
        }
        Thing_ReleaseOp(t);
        ThingManagerList_RemoveReleasedThings(&g_thingManager_VORDA.activeList);
    }
    // A volume without its record, or no world: nothing.
    volume.data = 0;
    // The thing must be within the radius here, so that only the missing record can explain why
    // its velocity stays the same.
    inside(true);
    Thing* t = Make(THING_PROJECTILE, Vector4{0, 0, 0, 1}, Vector4{1, 0, 0, 0});
    Thing_CollideWithForceBoxes(t);
    EXPECT_TRUE(Near(t->vel, Vector4{1, 0, 0, 0}));
    volume.data = H(&box);
    // The record is back in place by now, so this time it is the missing world alone that stops
    // the push.
    g_worldData.world = {};
    Thing_CollideWithForceBoxes(t);
    EXPECT_TRUE(Near(t->vel, Vector4{1, 0, 0, 0}));
    // The level is a local that goes away before TearDown, so the volume manager is released here
    // while its volumes still exist.
    VolumeManager_Release();
}

// Adds a world of three gates. Gate 0 catches things at the origin, gate 1 is the usual
// destination, and gate 2 has no destinations of its own until a test gives it some. Tests change
// the gates in place, which the world sees at once because it refers to this array.
class Teleporters : public Contact {
protected:
    void SetUp() override
    {
        // The base set-up comes first because it makes the manager and hooks up the world that the
        // gates are put into.
        Contact::SetUp();
        // Gate 0 at the origin sends to the gates `dest_` names; gate 1 stands at
        // (100, 0, 0) turned a quarter about y (its x axis along -z).
        for (u32 i = 0; i < 3; i++)
            for (u32 j = 0; j < 16; j++)
                gates_[i].mtx.m[j] = j % 5 == 0 ? 1.0f : 0.0f;
        gates_[0].radius = 5.0f;
        // Only dest_[0] is in use at first; the second entry counts once a test raises this to 2.
        gates_[0].numDest = 1;
        gates_[0].dest = H32<u32>::From(dest_);
        gates_[0].damage = 30;
        const Quaternion q{0, kHalfSqrt2, 0, kHalfSqrt2};
        QuaternionToSubMatrix(&q, &gates_[1].mtx);
        // The last row is the gate's place. It is written after the quaternion has filled in the
        // turn.
        gates_[1].mtx.v[3] = Vector4{100, 0, 0, 1};
        gates_[1].debris = 77;
        gates_[2].mtx.v[3] = Vector4{0, 10, 300, 1};
        gates_[2].radius = 1.0f;
        // Destination indices are checked against this count, so 3 is the first one that is not
        // valid.
        world_.numTeleporters = 3;
        world_.teleporters = H32<Teleporter>::From(gates_);
        dest_[0] = 1;
        dest_[1] = 0;
    }
    // Stands inside gate 0, whose radius is 5, and off its centre, so a kept relative position can
    // be told from the centre. Its health of 20 is less than the gate's damage of 30.
    Thing* Traveller()
    {
        Thing* t = Make(THING_PROJECTILE, Vector4{1, 0, 0, 1}, Vector4{0, 0, 2, 0});
        t->health = 20;
        return t;
    }
    Teleporter gates_[3]{};
    u32 dest_[2];
};

TEST_F(Teleporters, ArrivalsFollowTheDestinationsFlags)
{
    struct Case {
        // Given to the destination gate. Relative position carries the offset over, turned: (1, 0,
        // 0) becomes (0, 0, -1), so the thing lands at (100, 0, -1). Keep-relative turns the
        // velocity (0, 0, 2) into (2, 0, 0), but only together with keep-velocity; without that
        // one the thing arrives at rest.
        u32 flags;
        Vector4 pos, vel;
    };
    // Relative to gate 0 the thing stands at (1, 0, 0) moving along +z; gate 1 turns
    // x to -z and z to +x.
    const Case cases[] = {
        {0, {100, 0, 0, 1}, {0, 0, 0, 0}},
        {TELEPORTER_KEEP_VELOCITY, {100, 0, 0, 1}, {0, 0, 2, 0}},
        {TELEPORTER_RELATIVE_POS, {100, 0, -1, 1}, {0, 0, 0, 0}},
        {TELEPORTER_KEEP_RELATIVE, {100, 0, 0, 1}, {0, 0, 0, 0}},
        {TELEPORTER_KEEP_RELATIVE | TELEPORTER_KEEP_VELOCITY, {100, 0, 0, 1}, {2, 0, 0, 0}},
        {TELEPORTER_KEEP_RELATIVE | TELEPORTER_KEEP_VELOCITY | TELEPORTER_RELATIVE_POS, {100, 0, -1, 1}, {2, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << k.flags);
        // Set on gate 1 and not on the gate that catches the thing, since arrival follows the
        // destination.
        gates_[1].flags = k.flags;
        StandIn_Calls().clear();
        Thing* t = Traveller();
        EXPECT_EQ(Thing_CollideWithTeleporters(t), 1);
        EXPECT_TRUE(Near(t->pos(), k.pos)) << t->pos().x << " " << t->pos().y << " " << t->pos().z;
        EXPECT_TRUE(Near(t->vel, k.vel)) << t->vel.x << " " << t->vel.y << " " << t->vel.z;
        // The thing takes over the gate's orientation in each of the cases, whatever the flags
        // say.
        EXPECT_TRUE(Near(t->axis(0), Vector4{0, 0, -1, 0})) << "the gate's orientation";
        EXPECT_NEAR(t->quat.y, kHalfSqrt2, 1e-4f);
        // Taking 30 from 20 would leave -10, so the loss stops at 1.
        EXPECT_EQ(t->health, 1) << "damage never kills";
        // Gate 0 has no debris record here and gate 1 has 77, so one effect is made.
        EXPECT_EQ(Count("ThingManager_VORDA_CreateThing(1)"), 1) << "debris at the destination only";
        Thing_ReleaseOp(t);
    }
}

TEST_F(Teleporters, OnePassPerEntryRandomDestinationAndCatchRules)
{
    dest_[0] = 0;
    dest_[1] = 1;
    // With two destinations the draw picks k = floor(2 * u): 0.2 gives 0 and 0.7 gives 1.
    gates_[0].numDest = 2;
    gates_[0].debris = 5;
    gates_[0].damage = 0;
    gates_[1].flags = 0;

    // The table's next number 0.2 picks k = 0: the gate itself.
    NextRandom(0.2f);
    Thing* t = Traveller();
    EXPECT_EQ(Thing_CollideWithTeleporters(t), 1);
    EXPECT_TRUE(Near(t->pos(), Vector4{0, 0, 0, 1}));
    EXPECT_EQ(t->health, 20);
    EXPECT_EQ(Count("ThingManager_VORDA_CreateThing(1)"), 2) << "debris at both gates, here one and the same";
    // Still inside: caught but not sent again.
    NextRandom(0.7f);
    // Had a number been drawn, 0.7 would have sent the thing to gate 1. It stays at the origin,
    // and the unused 0.7 is still next in the table for the entry further down.
    EXPECT_EQ(Thing_CollideWithTeleporters(t), 1);
    EXPECT_TRUE(Near(t->pos(), Vector4{0, 0, 0, 1}));
    // Out and back: 0.7 picks k = 1.
    t->pos() = Vector4{50, 0, 0, 1};
    // The call outside returns 0 and clears the flag; without it the next visit would count as
    // still inside.
    EXPECT_EQ(Thing_CollideWithTeleporters(t), 0);
    EXPECT_FALSE(t->flags & THING_FLAG_IN_TELEPORTER);
    t->pos() = Vector4{1, 0, 0, 1};
    EXPECT_EQ(Thing_CollideWithTeleporters(t), 1);
    EXPECT_TRUE(Near(t->pos(), Vector4{100, 0, 0, 1}));

    // Flag 4 also catches what lies below the gate, or far out.
    gates_[2].numDest = 1;
    // Gate 2 shares the list but uses only its first entry, which is gate 0.
    gates_[2].dest = H32<u32>::From(dest_);
    // At y = 0 it is below gate 2, which stands at y = 10, but about 360 units away and also
    // outside gate 0, so without the flag nothing catches it.
    Thing* below = Make(THING_PROJECTILE, Vector4{-200, 0, 0, 1});
    EXPECT_EQ(Thing_CollideWithTeleporters(below), 0);
    gates_[2].flags = TELEPORTER_CATCH_BELOW;
    EXPECT_EQ(Thing_CollideWithTeleporters(below), 1);
    // At y = 50 this one is above the gate, so only its distance can be the reason it is caught.
    Thing* far = Make(THING_PROJECTILE, Vector4{20000, 50, 0, 1});
    EXPECT_EQ(Thing_CollideWithTeleporters(far), 1);

    // A destination past the world's list leaves the gate unused.
    gates_[2].flags = 0;
    // One bad index is enough: dest_[0] is still valid, yet the thing is not sent at all and keeps
    // its place.
    dest_[1] = 3;
    Thing* u = Traveller();
    EXPECT_EQ(Thing_CollideWithTeleporters(u), 0);
    EXPECT_TRUE(Near(u->pos(), Vector4{1, 0, 0, 1}));
    g_worldData.world = H32<World>{};
    EXPECT_EQ(Thing_CollideWithTeleporters(u), 0);
}

TEST_F(Teleporters, ACarArrivesWithoutItsNavigation)
{
    TestPlayers::Reset();
    Player* driver = TestPlayers::Computer();
    Thing* car = Make(THING_CAR, Vector4{1, 0, 0, 1});
    car->player.v = H(driver);
    // A value other than -1, so the reset on arrival can be seen; the old point belongs to the
    // place the car has left.
    reinterpret_cast<CarA*>(car)->navPointIndex = 12;
    EXPECT_EQ(Thing_CollideWithTeleporters(car), 1);
    EXPECT_EQ(reinterpret_cast<CarA*>(car)->navPointIndex, -1);
    EXPECT_EQ(Count("AICar_ForceNewPath"), 1) << "a computer driver looks for a new path";
    car->player.v = H(TestPlayers::Human(1));
    car->pos() = Vector4{1, 0, 0, 1};
    // The car was put back at gate 0 without a call outside the gates, so the flag is cleared by
    // hand; otherwise it would count as still inside.
    car->flags &= ~THING_FLAG_IN_TELEPORTER;
    EXPECT_EQ(Thing_CollideWithTeleporters(car), 1);
    // Still 1 from the first trip: a car with a person at the wheel asks for no new path.
    EXPECT_EQ(Count("AICar_ForceNewPath"), 1);
}

TEST_F(Contact, OneItemPerCallTheFirstInGridOrderInReachAndPastItsDelay)
{
    // Only the first record is set up as a weapon; the other stays zeroed and is what the looker
    // must leave alone.
    ItemRecord weapon{}, other{};
    weapon.type = 3;
    weapon.pickupDebris = 44;
    QuadItem spawner{};
    spawner.respawn = 5000;
    ItemThing* items[4];
    for (int i = 0; i < 4; i++) {
        Thing* t = Make(THING_ITEM, Vector4{f32(i), 0, 0, 1});
        t->radius = 0.5f;
        t->collisionType = THING_COLLIDE_SPHERE;
        Thing_AddToGrid(t, 3);
        items[i] = reinterpret_cast<ItemThing*>(t);
        // A reach of 10 units, which covers all four items from x = 1.5, so each of them could be
        // taken until the test holds some back.
        items[i]->pickupRadiusSq = 100.0f;
        items[i]->record.v = H(&weapon);
        items[i]->spawner.v = H(&spawner);
        items[i]->ammo = s16(10 + i);
        items[i]->pickupDelay = 0;
    }
    Thing* car = Make(THING_CAR, Vector4{1.5f, 0, 0, 1});
    car->radius = 5.0f;
    // The grid's own order decides; the first two are held back.
    const Vector4 lo{-3.5f, -5, -5, 1}, hi{6.5f, 5, 5, 1};
    GridResult order[8];
    ASSERT_EQ(Grid_GetObjects(&lo, &hi, 8, order, 8), 4u);
    ItemThing* first = Port_Resolve<ItemThing>(order[0].id);
    ItemThing* second = Port_Resolve<ItemThing>(order[1].id);
    ItemThing* third = Port_Resolve<ItemThing>(order[2].id);
    ItemThing* fourth = Port_Resolve<ItemThing>(order[3].id);
    // The first is held back by its delay. The second gets a reach of 0.1, and the car is at least
    // 0.5 from every item. That leaves the third as the first one that can be picked up.
    first->pickupDelay = 3;
    second->pickupRadiusSq = 0.01f;
    // Not taken (an item that stays where it lies): no debris.
    ItemRecord lying{};
    third->record.v = H(&lying);
    StandIn_Calls().clear();
    Thing_CollideWithItems(car);
    // The whole call list is compared, so this also shows that the fourth item is not tried after
    // the third was turned down.
    EXPECT_EQ(StandIn_Calls(), (std::vector<std::string>{"CarA_ProcessItemPickup(" + std::to_string(H(third)) + ")"}));
    third->record.v = H(&weapon);
    StandIn_Calls().clear();
    Thing_CollideWithItems(car);
    // The order counts as well: the pick-up is handled, the weapon goes into the rack, and only
    // then comes the debris.
    EXPECT_EQ(StandIn_Calls(), (std::vector<std::string>{
                                   "CarA_ProcessItemPickup(" + std::to_string(H(third)) + ")", "WildCardRack_Add",
                                   "ThingManager_VORDA_CreateThing(1)"}));
    EXPECT_TRUE(third->base.flags & THING_FLAG_RELEASED) << "the car took it";
    EXPECT_EQ(spawner.timer, 5000);
    // Set back so that the 5000 found after the looker's turn can only come from its own pick-up.
    spawner.timer = 0;
    // The third item is gone and the first two are still held back, so the fourth is now next in
    // line.
    third = fourth;

    // The looker takes weapons into its rack only.
    StandIn_Calls().clear();
    Thing* looker = Make(THING_LOOKER, Vector4{1.5f, 0, 0, 1});
    looker->radius = 5.0f;
    // As a looker made while the racks' pool was full.
    ThingManagerList_ReleaseAndRemoveAll(&looker->slaves);
    Thing_CollideWithItems(looker);
    EXPECT_EQ(Count("WildCardRack_Add"), 0) << "no rack";
    Thing* rack = ThingManager_VORDA_CreateSlave(THING_RACK, nullptr, 0);
    ThingManagerList_Append(&looker->slaves, rack);
    // The rack is there this time, so it is the record that keeps the looker from taking the item.
    third->record.v = H(&other);
    Thing_CollideWithItems(looker);
    EXPECT_EQ(Count("WildCardRack_Add"), 0) << "not a weapon";
    third->record.v = H(&weapon);
    Thing_CollideWithItems(looker);
    // The count runs over all three of the looker's calls, so only this last one added something.
    EXPECT_EQ(Count("WildCardRack_Add"), 1);
    EXPECT_TRUE(third->base.flags & THING_FLAG_RELEASED);
    EXPECT_EQ(spawner.timer, 5000);
    EXPECT_EQ(Count("ThingManager_VORDA_CreateThing(1)"), 1);
}

TEST_F(Contact, EndEffectsPickAtRandomAndTheOtherPartyOwnsThem)
{
    DebrisParams seen{};
    // A zero entry stands for no effect. With two entries, a draw of 0.1 picks index 0 and 0.9
    // picks index 1, the effect 55.
    u32 fx[2] = {0, 55};
    CarACollider shape{};
    shape.numEndFx = 2;
    shape.endFx = H(fx);
    Player mine{}, theirs{};
    Thing* t = Make(THING_DESTRUCTIBLE, Vector4{3, 0, 0, 1});
    t->player.v = H(&mine);
    Thing* other = Make(THING_CAR, Vector4{});
    other->player.v = H(&theirs);

    NextRandom(0.1f); // k = 0: an empty entry
    Thing_ProcessEndEvent(t, &shape, nullptr, nullptr);
    EXPECT_EQ(Count("ThingManager_VORDA_CreateThing(1)"), 0);
    // Without a shape there is no effect list to pick from, so nothing is made.
    Thing_ProcessEndEvent(t, nullptr, nullptr, nullptr);
    EXPECT_EQ(Count("ThingManager_VORDA_CreateThing(1)"), 0);

    // The effect's record, from the event sequences' INIT.
    static DebrisParams* s_seen;
    // A static pointer, because a lambda that is to become a plain function pointer cannot capture
    // the local it writes to.
    s_seen = &seen;
    // The table is global, so the old entry is kept and put back at the end of the test.
    const u32 savedInit = g_eventSeqVTable[THING_V_INIT];
    g_eventSeqVTable[THING_V_INIT] = FnHandle(+[](Thing* th, void* p) {
        *s_seen = *static_cast<DebrisParams*>(p);
        // The usual set-up still runs, so the manager gets a properly made thing; the replacement
        // only takes a copy of the parameters first.
        return Thing_Init(th, p);
    });
    CollisionInfo hit{};
    // The thing itself is put in as A, so the owner has to come from B; an owner always taken from
    // A would be the wrong player.
    hit.thingA.v = H(t);
    hit.thingB.v = H(other);
    Vector4 spin{0, 1, 0, 0};
    NextRandom(0.9f);
    Thing_ProcessEndEvent(t, &shape, &hit, &spin);
    EXPECT_EQ(seen.debris, 55u);
    EXPECT_EQ(seen.owner, H(&theirs)) << "thingA is the thing itself: thingB's player";
    EXPECT_TRUE(Near(seen.pos, Vector4{3, 0, 0, 1}));
    EXPECT_TRUE(Near(seen.angVel, spin));
    // The call before used up its number, so the slot for the next draw has to be set again.
    NextRandom(0.9f);
    Thing_ProcessEndEvent(t, &shape, nullptr, nullptr);
    // With no collision there is no other party, and the effect belongs to the thing's own player.
    EXPECT_EQ(seen.owner, H(&mine));
    g_eventSeqVTable[THING_V_INIT] = savedInit;
}

} // namespace
