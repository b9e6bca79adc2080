// A car's collision response, rotation, damage, death, combos and pick-ups.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "car_info_builder.h"
#include "cara.h"
#include "collision_script.h"
#include "components.h"
#include "data_gen.h"
#include "grid.h"
#include "math3d.h"
#include "player.h"
#include "standin_calls.h"
#include "test_arena.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "world.h"

namespace {

// Drives a car's collision response, damage, rotation, combo and pick-up functions directly, each
// on a car created through the thing manager rather than in a running game loop. The shared
// fixture gives each test an empty grid, manager and world and a frame of 1/60 s. A test then
// builds car data, makes the car, fills in a contact or item by hand, calls one function and reads
// the car's and player's fields back. Terrain answers come from a script, and stunt impulses are
// checked through a log of calls. Cars reach their data, players and surfaces by handle, so loops
// that use locals release the manager before those locals end.
u32 H(const void* p) { return p ? Port_PtrToHandle(p) : 0; }
// A heads-up message as the display reads it: a cell holding the text's handle.
std::string Message(u32 cell)
{
    // Two handles are followed in turn, and either may be zero: no message cell, or a cell with no
    // text. Both cases read as an empty string, so a test can compare the result without a null
    // check.
    const u32* c = cell ? Port_Resolve<u32>(cell) : nullptr;
    const char* text = c && *c ? Port_Resolve<char>(*c) : nullptr;
    return text ? text : "";
}
// Counts log entries that begin with the name. The search is pinned to position 0, so text after
// the name does not matter, but a longer function name with the same beginning would count too.
int Count(const std::string& name)
{
    int n = 0;
    for (const std::string& c : StandIn_Calls())
        n += c.rfind(name, 0) == 0;
    return n;
}

class CarCrash : public ::testing::Test {
protected:
    // The grid, manager and world pointer are set up before any car is made. The fixed frame of
    // 1/60 s matters to the expected numbers: losses and turns below are worked out for exactly
    // one such frame.
    void SetUp() override
    {
        TestEnv::EnsureGameHeap();
        const Vector4 lo{-500, -50, -500, 1}, hi{500, 50, 500, 1};
        Grid_Init(&lo, &hi, 16, 16);
        ThingManager_VORDA_Init();
        CollisionScript::Clear();
        g_worldData.world = H32<World>::From(&world_);
        g_fDeltaTimeSec = 1.0f / 60.0f;
        StandIn_Calls().clear();
        for (Player& p : players_)
            p = Player{};
    }
    void TearDown() override
    {
        // A script can capture a test's locals by reference, and those are gone once the test body
        // returns. It is dropped first so that releasing the things cannot call into it.
        CollisionScript::Clear();
        g_worldData.world = H32<World>{};
        ThingManager_VORDA_Release();
    }
    // The parameters carry the builder's handle, not its fields, so a test can still change
    // collider data through the builder after the car exists. A failed creation is reported by an
    // EXPECT, since a function that returns a value cannot use ASSERT; the caller then gets null.
    CarA* Make(TestEnv::CarInfoBuilder& b, Vector4 pos = {0, 0, 0, 1}, Player* player = nullptr)
    {
        CarAParams* p = TestEnv::TestCarParams(pos, H(player));
        p->info.v = b.Handle();
        Thing* t = ThingManager_VORDA_CreateThing(THING_CAR, p);
        EXPECT_NE(t, nullptr);
        return reinterpret_cast<CarA*>(t);
    }
    // A hit on terrain at p with normal n.
    static CollisionInfo Hit(CarA* car, Vector4 p, Vector4 n, u32 material = 0)
    {
        // Everything not given stays zero. In particular thingB is empty, so a hit has no other
        // party unless the test names one, and material 0 means the contact has no surface record.
        CollisionInfo c{};
        c.pos = p;
        c.normal = n;
        c.thingA.v = H(car);
        c.material.v = material;
        return c;
    }
    World world_{};
    // The cars' players outlive the cars, which TearDown releases.
    Player players_[2];
};

// ---------------------------------------------------------------------------
// The collision response.

struct ImpactCase {
    const char* name;
    Vector4 pos, normal;
    f32 impulse;
    bool grip;          // the contact names a surface of grip 1
    s8 throttle;        // -1: the car has no player
    Vector4 vel;        // on entry
    Vector4 wantVel;
    f32 wantYawMomentum;
    // A car starts at 1, so 1 means the contact left it alone and 0 means the grip was taken away.
    // The test compares it exactly, without a tolerance.
    f32 wantGripBlend;
    u32 wantFlags;      // transmission flags set
};

// Each row is one contact on a new car at the origin with no rotation, so world and body axes
// agree and the expected values can be worked out by hand.
TEST_F(CarCrash, ImpactResponseByContact)
{
    const Vector4 fwd{0, 0, 30, 0};
    // Completes (0, 0.4, -kWall) to unit length: 0.16 + 0.84 = 1, kWall about 0.917. At dv 10 the
    // high wall gives y +4 and z 30 - 9.17. The low wall loses the y part, but its z part is not
    // scaled back up to 10.
    const f32 kWall = std::sqrt(1.0f - 0.16f);
    // Mass 10: dv = impulse / 10. A nose side hit at (1, 0, 4) along +x gives
    // a yaw torque of 4 x impulse, replaced by -clamp(|y|, 1200, 4500).
    const ImpactCase cases[] = {
        {"impulse 0 changes nothing", {0, 0, 4, 1}, {0, 0, -1, 0}, 0, true, -1, fwd, fwd, 0, 1, 0},
        {"grip slows the car by 2 %", {0, 0, 4, 1}, {0, 0, -1, 0}, 100, true, -1, fwd, {0, 0, 20 * 0.98f, 0}, 0, 1, 0},
        {"no surface, no grip step", {0, 0, 4, 1}, {0, 0, -1, 0}, 100, false, -1, fwd, {0, 0, 20, 0}, 0, 1, 0},
        {"a low wall is met level", {0, 2, 4, 1}, {0, 0.4f, -kWall, 0}, 100, false, -1, fwd, {0, 0, 30 - 10 * kWall, 0}, 0, 1, 0},
        {"a wall at 5 keeps its normal", {0, 5, 4, 1}, {0, 0.4f, -kWall, 0}, 100, false, -1, fwd, {0, 4, 30 - 10 * kWall, 0}, 0, 1, 0},
        {"yaw 1000 becomes 1200", {1, 0, 4, 1}, {1, 0, 0, 0}, 250, false, -1, fwd, {25, 0, 30, 0}, -1200, 0, 0},
        {"yaw 3000 stays", {1, 0, 4, 1}, {1, 0, 0, 0}, 750, false, -1, fwd, {75, 0, 30, 0}, -3000, 0, 0},
        {"yaw 6000 becomes 4500", {1, 0, 4, 1}, {1, 0, 0, 0}, 1500, false, -1, fwd, {150, 0, 30, 0}, -4500, 0, 0},
        {"scrape with the throttle held loses grip", {1, 0, 4, 1}, {1, 0, 0, 0}, 750, false, 100, fwd, {75, 0, 30, 0}, -3000, 0, 0},
        {"scrape without throttle sets 0x10", {1, 0, 4, 1}, {1, 0, 0, 0}, 750, false, 0, fwd, {75, 0, 30, 0}, -3000, 1, 0x10},
    };
    for (const ImpactCase& k : cases) {
        SCOPED_TRACE(k.name);
        TestEnv::CarInfoBuilder b;
        // A turning limit this large cannot come into play, so the momentum read back shows only
        // the response's own clamp.
        b.engine->maxAngularVel = 1e9f;
        Player driver{};
        // -1 stands for a missing player and is stored as 0, because the cast alone would make it
        // 255, a full throttle.
        driver.throttle = u8(k.throttle < 0 ? 0 : k.throttle);
        CarA* car = Make(b, {0, 0, 0, 1}, k.throttle < 0 ? nullptr : &driver);
        // A surface record runs on past its grip to its effect tables (none here).
        struct {
            SurfaceMaterial head;
            u8 tables[56];
        } surface{};
        surface.head.friction = 1.0f;
        car->base.vel = k.vel;
        car->numWheelsGrounded = 4;
        // Cleared so that bit 0x10, if set afterwards, can only come from this impact.
        car->transmissionFlags = 0;
        CollisionInfo c = Hit(car, k.pos, k.normal, k.grip ? H(&surface) : 0);
        // The damage argument is 0, which keeps these rows to motion, grip and flags.
        CarA_DynamicCollideImpact(&car->base, &c, 0, k.impulse);
        EXPECT_NEAR(car->base.vel.x, k.wantVel.x, 1e-3f);
        EXPECT_NEAR(car->base.vel.y, k.wantVel.y, 1e-3f);
        EXPECT_NEAR(car->base.vel.z, k.wantVel.z, 1e-3f);
        EXPECT_NEAR(car->angularMomentum.y, k.wantYawMomentum, 1e-2f);
        EXPECT_EQ(car->gripBlend, k.wantGripBlend);
        EXPECT_EQ(car->transmissionFlags & 0x10, k.wantFlags);
        // The car holds handles to the builder and the driver, both locals of this pass, so it is
        // released while they still exist. The manager is then started again for the next row.
        ThingManager_VORDA_Release();
        ThingManager_VORDA_Init();
    }
}

// The frame is one sixtieth of a second, so one call takes exactly ten percent: -10 becomes -9 and
// 50 becomes 45. The impulse is 0, which shows that this loss does not depend on the strength of
// the hit.
TEST_F(CarCrash, OnItsRoofAHitFromBelowStopsTenPercentPerSixtiethAndTilts)
{
    TestEnv::CarInfoBuilder b;
    b.engine->maxAngularVel = 1e9f;
    CarA* car = Make(b);
    // Upside down: rolled half a turn about the forward axis.
    car->base.quat = Quaternion{0, 0, 1, 0};
    // Orientation is stored twice, as a quaternion and as matrix rows. After the quaternion is set
    // by hand the rows must be rebuilt, or the two would disagree about which way is up.
    QuaternionToSubMatrix(&car->base.quat, &car->base.mtxRows);
    car->base.vel = Vector4{0, -10, 0, 0};
    car->angularMomentum = Vector4{0, 0, 50, 0};
    CollisionInfo c = Hit(car, {0, -1, 0, 1}, {0, 1, 0, 0});
    CarA_DynamicCollideImpact(&car->base, &c, 0, 0.0f);
    EXPECT_EQ(car->stuckTimer, 100);
    EXPECT_NEAR(car->base.vel.y, -9.0f, 1e-4f);
    EXPECT_NEAR(car->angularMomentum.z, 45.0f, 1e-3f);

    // Nose first into the ground: the body point moves to lift it, and back on the next such hit.
    car->base.vel = Vector4{0, 0, 0, 0};
    // The same contact is sent twice to show the toggle: state 0 to 3 and back to 0, with the body
    // offset going from 1 to 1 - colliderMin.y and back to 1.
    c = Hit(car, {0, 0, 4, 1}, {0, 0, -1, 0});
    CarA_DynamicCollideImpact(&car->base, &c, 0, 0.0f);
    EXPECT_EQ(car->tiltState, 3);
    EXPECT_FLOAT_EQ(car->bodyOffset.y, 1.0f - car->colliderMin.y);
    CarA_DynamicCollideImpact(&car->base, &c, 0, 0.0f);
    EXPECT_EQ(car->tiltState, 0);
    EXPECT_FLOAT_EQ(car->bodyOffset.y, 1.0f);
}

// Damage gathers in damageAccum, and 30 at a time moves to health while more than 30 is held, so 1
// to 30 remains. Three hits of 11 make 33: 30 is taken and 3 stays. A hit of 60 takes only one
// step, as the 30 left over is not above 30.
TEST_F(CarCrash, DamageTakesStepsOfThirtyUnlessSlaveWeaponThreeRuns)
{
    TestEnv::CarInfoBuilder b;
    CarA* car = Make(b);
    CollisionInfo c = Hit(car, {0, 50, 0, 1}, {0, 0, -1, 0});
    for (int i = 0; i < 3; i++)
        CarA_DynamicCollideImpact(&car->base, &c, 11, 0.0f);
    EXPECT_EQ(car->base.health, 70) << "three hits of 11";
    EXPECT_EQ(car->damageAccum, 3);
    car->damageAccum = 0;
    CarA_DynamicCollideImpact(&car->base, &c, 60, 0.0f);
    EXPECT_EQ(car->base.health, 40);
    EXPECT_EQ(car->damageAccum, 30);

    // A weapon's timer at 0 means it is running, while 10001, set again further down, means idle.
    // Velocity is cleared as well, so the -10 expected below is the impulse alone: 100 over mass
    // 10, along -z.
    car->slaveWeaponRpm[3] = 0;
    car->base.vel = Vector4{};
    CarA_DynamicCollideImpact(&car->base, &c, 60, 100.0f);
    EXPECT_EQ(car->base.health, 40) << "slave weapon 3 shields the car";
    EXPECT_NEAR(car->base.vel.z, -10.0f, 1e-4f) << "the rest of the response still runs";

    // An outsized level is taken at once, not 30 at a time.
    car->slaveWeaponRpm[3] = 10001;
    b.collider->maxHealth = 1 << 30;
    car->base.health = 1 << 30;
    CarA_DynamicCollideImpact(&car->base, &c, 0x7FFFFFF0, 0.0f);
    // The 30 held from before plus the level is 2147483662, more than 32 bits hold, so the
    // expected value is worked out in 64 bits. Taking one off before the remainder and adding it
    // back keeps the result within 1 to 30; here it is 22.
    EXPECT_EQ(car->damageAccum, s32((30LL + 0x7FFFFFF0 - 1) % 30 + 1));

    // Damage and threshold at the ends of their range: the level saturates, never wrapping to the other sign.
    car->damageAccum = 0;
    car->base.health = 1 << 30;
    b.collider->damageThreshold = 31;
    // The threshold is subtracted from the level. INT32_MIN - 31 in wrapping arithmetic would be
    // 2147483617, a huge hit, so health staying put shows the result was held at the minimum.
    CarA_DynamicCollideImpact(&car->base, &c, INT32_MIN, 0.0f);
    EXPECT_EQ(car->base.health, 1 << 30) << "far below the threshold";
    b.collider->damageThreshold = -31;
    // Subtracting -31 from INT32_MAX would wrap to a negative level and do no harm. Held at the
    // maximum it leaves 7 in the accumulator and takes 2147483640, which is more than the 1 << 30
    // of health.
    CarA_DynamicCollideImpact(&car->base, &c, INT32_MAX, 0.0f);
    EXPECT_EQ(car->damageAccum, s32((INT32_MAX - 1LL) % 30 + 1));
    EXPECT_LT(car->base.health, 0) << "far above it: the car dies";
}

TEST_F(CarCrash, PartsBreakWithinFiveUnitsGatedByLevelImpulseAndHealth)
{
    struct Case {
        const char* name;
        f32 dist;
        s32 level;
        f32 impulse;
        s32 health;
        u32 want;
    };
    // With damageLevel 2, a level of 5 is enough at any impulse, while a level of 1 needs an
    // impulse above 70 in size; -71 shows that the sign is ignored. Health of 101 against a limit
    // of 100 percent of 100 blocks the break even at level 5.
    const Case cases[] = {
        {"at 4.99 it breaks", 4.99f, 5, 0, 100, 1},  {"at 5 it stays", 5.0f, 5, 0, 100, 0},
        {"a low level at impulse 70 breaks nothing", 1, 1, 70, 100, 0},
        {"a low level at impulse 71 breaks", 1, 1, -71, 100, 1},
        {"healthier than damagePercent breaks nothing", 1, 5, 0, 100 + 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TestEnv::CarSpec spec;
        // With a single part, the mask read below is 1 when it has broken and 0 when it has not.
        spec.parts = 1;
        TestEnv::CarInfoBuilder b(spec);
        b.info->damageLevel = 2;
        b.info->damagePercent = 100;
        b.collider->maxHealth = 100;
        CarA* car = Make(b);
        car->base.health = k.health;
        const Matrix4* bones = car->motionState.animMatrices.get();
        ASSERT_NE(bones, nullptr);
        // The distance is measured from the part's bone, whose position is the last matrix row.
        // Moving along x alone makes the offset exactly the distance in the table.
        Vector4 hit = bones[0].v[3];
        hit.x += k.dist;
        CarA_ProcessDamageSystem(car, &hit, k.level, k.impulse);
        EXPECT_EQ(car->partVisMask, k.want);
        ThingManager_VORDA_Release();
        ThingManager_VORDA_Init();
    }
}

// The credit follows the contact: thingB is the other car, and that car's player gets the kill. A
// hit of 200 takes six steps of 30, so health goes from 100 to -80.
TEST_F(CarCrash, DeathCreditsTheOtherPlayerAndReleasesTheCar)
{
    TestEnv::CarInfoBuilder b;
    Player& victim = players_[0];
    Player& killer = players_[1];
    // The default control reader is what marks a player as human, and the victim's hit-by-human
    // flag depends on it.
    killer.controlReader = FnHandle(Player_DefaultControlReader);
    CarA* car = Make(b, {0, 0, 0, 1}, &victim);
    CarA* other = Make(b, {0, 0, 20, 1}, &killer);
    CollisionInfo c = Hit(car, {0, 50, 0, 1}, {0, 0, -1, 0});
    c.thingB.v = H(other);
    CarA_DynamicCollideImpact(&car->base, &c, 200, 0.0f);
    EXPECT_LE(car->base.health, 0);
    EXPECT_EQ(killer.kills, 1);
    EXPECT_EQ(victim.kills, 0);
    EXPECT_TRUE(victim.flags & PLAYER_FLAG_HIT_BY_HUMAN) << "killed by a human's car";
    EXPECT_TRUE(car->base.flags & THING_FLAG_RELEASED);

    // Pack data whose end-effect list names nothing: the car dies without the effect.
    TestEnv::CarSpec packed;
    packed.gameHeap = true;
    TestEnv::CarInfoBuilder pb(packed);
    // The list claims one entry, but its handle leads nowhere, so the death code has to cope with
    // a failed lookup. This car also has no player and its contact no thingB, so nobody is
    // credited.
    pb.collider->numEndFx = 1;
    pb.collider->endFx = 0x1234;
    CarA* lone = Make(pb, {0, 0, 40, 1});
    CollisionInfo h = Hit(lone, {0, 50, 40, 1}, {0, 0, -1, 0});
    CarA_DynamicCollideImpact(&lone->base, &h, 200, 0.0f);
    EXPECT_TRUE(lone->base.flags & THING_FLAG_RELEASED);
}

// ---------------------------------------------------------------------------
// The rotation.

TEST_F(CarCrash, AHullCarNeverTurnsAndABoxCarTurnsOnlyWhenNoCornerHits)
{
    TestEnv::CarSpec hullSpec;
    hullSpec.colliderType = 1;
    TestEnv::CarInfoBuilder hb(hullSpec);
    CarA* hull = Make(hb);
    // Three radians a second about the up axis. A box car would turn by it, as the last part of
    // this test shows, so an unchanged quaternion comes from the collider type and not from a lack
    // of spin.
    hull->localAxis = Vector4{0, 3, 0, 0};
    const Quaternion q0 = hull->base.quat;
    CarA_DynamicRotation(&hull->base, 1.0f / 60.0f);
    EXPECT_EQ(hull->base.quat.y, q0.y);

    world_.collision.v = 1; // the terrain answers come from the script
    TestEnv::CarInfoBuilder b;
    CarA* car = Make(b, {0, 0, 100, 1});
    car->localAxis = Vector4{0, 3, 0, 0};
    std::vector<f32> limits;
    // Records the time limit each corner is given before changing it. Only the second query
    // reports a hit, at half its limit, so the list shows both the full limit and the shortened
    // one.
    CollisionScript::SetTerrain([&](Thing*, f32* t, CollisionInfo* hit) {
        limits.push_back(*t);
        if (limits.size() != 2)
            return 0;
        *t *= 0.5f;
        hit->normal = Vector4{1, 0, 0, 0};
        hit->pos = car->base.pos();
        return 1;
    });
    CarA_DynamicRotation(&car->base, 1.0f / 60.0f);
    // One query for each of the box's eight corners: the search goes on after a hit, since a later
    // corner might be stopped even sooner.
    ASSERT_EQ(limits.size(), 8u);
    EXPECT_FLOAT_EQ(limits[1], 1.0f / 60.0f);
    EXPECT_FLOAT_EQ(limits[2], 0.5f / 60.0f) << "later corners test only up to the hit";
    EXPECT_EQ(car->base.quat.y, 0.0f) << "a corner hit keeps the orientation";

    CollisionScript::Clear();
    // With the script and the collision handle both gone nothing can block the turn. The spin is
    // set again, so that the result does not depend on what the blocked attempt left in it.
    world_.collision = {};
    car->localAxis = Vector4{0, 3, 0, 0};
    CarA_DynamicRotation(&car->base, 1.0f / 60.0f);
    // 3 rad/s for 1/60 s is 0.05 rad. The quaternion holds the sine of half the angle, 0.025, and
    // the matrix the sine of the whole. Absolute values keep the check free of the sign
    // convention.
    EXPECT_NEAR(std::fabs(car->base.quat.y), std::sin(0.025f), 1e-5f);
    EXPECT_NEAR(std::fabs(car->base.mtxRows.v[2].x), std::sin(0.05f), 1e-5f);
}

// ---------------------------------------------------------------------------
// Combos and pick-ups.

TEST_F(CarCrash, CombosRepairStopTurboAndStuntsOnlyOnTheGround)
{
    TestEnv::CarInfoBuilder b;
    Player driver{};
    CarA* car = Make(b, {0, 0, 0, 1}, &driver);
    car->partVisMask = 5;
    car->base.health = 10;
    driver.combo = 2;
    CarA_ExecuteCombo(car);
    EXPECT_EQ(car->partVisMask, 0u);
    EXPECT_EQ(car->base.health, 100);
    EXPECT_EQ(driver.combo, 0);

    car->base.vel = Vector4{1, 2, 3, 0};
    car->rpm = 500;
    driver.combo = 5;
    CarA_ExecuteCombo(car);
    EXPECT_EQ(car->base.vel.z, 0.0f);
    EXPECT_EQ(car->rpm, 0.0f);
    driver.combo = 6;
    CarA_ExecuteCombo(car);
    EXPECT_EQ(car->turboTime, 30000);

    // A nonzero air time is enough to count as airborne. The stunt is not saved for the landing:
    // the combo is cleared although no impulse was given.
    car->airTime = 100;
    driver.combo = 9;
    CarA_ExecuteCombo(car);
    EXPECT_EQ(Count("CarA_StuntImpulse"), 0) << "dropped in the air";
    EXPECT_EQ(driver.combo, 0);
    car->airTime = 0;
    driver.combo = 16;
    CarA_ExecuteCombo(car);
    EXPECT_EQ(Count("CarA_StuntImpulse"), 1);
    EXPECT_EQ(Message(car->stuntPopup), "spin");

    driver.combo = 3;
    CarA_ExecuteCombo(car);
    EXPECT_TRUE(car->base.flags & THING_FLAG_RELEASED) << "self-destruct";
}

TEST_F(CarCrash, PickupsByType)
{
    struct Case {
        u8 type;
        bool human;
        s8 want;
    };
    // A result of 1 means taken and 0 refused. Type 10 depends on the driver: a human gets it, a
    // computer does not. Types 9, 11 and 8 are taken by a computer's car too.
    const Case cases[] = {{0, true, 0}, {4, true, 0}, {5, true, 0}, {12, true, 0}, {1, true, 1},
                          {9, false, 1}, {10, false, 0}, {10, true, 1}, {11, false, 1}, {8, false, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.type));
        TestEnv::CarInfoBuilder b;
        Player driver{};
        if (k.human)
            driver.controlReader = FnHandle(Player_DefaultControlReader);
        CarA* car = Make(b, {0, 0, 0, 1}, &driver);
        ItemRecord rec{};
        rec.type = k.type;
        rec.names = 0x1234;
        auto* item = reinterpret_cast<ItemThing*>(ThingManager_VORDA_CreateThing(THING_ITEM, nullptr));
        ASSERT_NE(item, nullptr);
        item->record.v = H(&rec);
        EXPECT_EQ(CarA_ProcessItemPickup(car, item), k.want);
        EXPECT_EQ(car->pickupId, 0x1234u) << "recorded for every type";
        // The item must vanish exactly when it was taken; a refused one stays in the world for
        // another car.
        EXPECT_EQ(bool(item->base.flags & THING_FLAG_RELEASED), k.want == 1);
        EXPECT_EQ(car->pickupCount, k.type == 9 ? 1 : 0);
        ThingManager_VORDA_Release();
        ThingManager_VORDA_Init();
    }
}

TEST_F(CarCrash, PointsAreCappedAndASecondCarriedItemIsRefused)
{
    TestEnv::CarInfoBuilder b;
    CarAStuntInfo stunt{};
    stunt.turboPerPoint = 1000.0f;
    b.info->stunt = H32<CarAStuntInfo>::From(&stunt);
    Player& driver = players_[0];
    driver.controlReader = FnHandle(Player_DefaultControlReader);
    CarA* car = Make(b, {0, 0, 0, 1}, &driver);
    // 99989 + 50 would be 100039, so the total stops at 99999. Turbo would gain 50 x 1000 and
    // stops at 30000. The message still shows the item's full 50, not the 10 that fitted.
    driver.stuntPoints = 99989;
    car->turboTime = 0;
    ItemRecord points{};
    points.type = 11;
    points.value = 50;
    auto* item = reinterpret_cast<ItemThing*>(ThingManager_VORDA_CreateThing(THING_ITEM, nullptr));
    item->record.v = H(&points);
    EXPECT_EQ(CarA_ProcessItemPickup(car, item), 1);
    EXPECT_EQ(driver.stuntPoints, 99999u);
    EXPECT_EQ(car->turboTime, 30000);
    EXPECT_EQ(Message(car->stuntPopup), "Points +50");
    EXPECT_EQ(driver.scoreDirty, 1);

    ItemRecord carried{};
    carried.type = 7;
    auto* first = reinterpret_cast<ItemThing*>(ThingManager_VORDA_CreateThing(THING_ITEM, nullptr));
    auto* second = reinterpret_cast<ItemThing*>(ThingManager_VORDA_CreateThing(THING_ITEM, nullptr));
    // Both items share one record, so the refusal of the second can only come from what the car
    // already carries, not from a difference between the items.
    first->record.v = second->record.v = H(&carried);
    EXPECT_EQ(CarA_ProcessItemPickup(car, first), 1);
    EXPECT_TRUE(first->base.flags & 0x8);
    EXPECT_EQ(CarA_ProcessItemPickup(car, second), 0) << "already carrying";
    EXPECT_FALSE(second->base.flags & THING_FLAG_RELEASED);
}

} // namespace
