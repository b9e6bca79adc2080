// Shots and homing shots: launch, flight caps and trails, the proximity fuse,
// impacts by collide mode (holes on the right surfaces only, effects riding
// what was hit, sticking), recoil on the shooter, and the homing steering.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>

#include "car_info_builder.h"
#include "cara.h"
#include "collision_writer.h"
#include "components.h"
#include "drive_car.h"
#include "event_seq.h"
#include "grid.h"
#include "marks.h"
#include "math3d.h"
#include "player.h"
#include "standin_calls.h"
#include "test_players.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "weapons.h"

namespace {

using TestEnv::DriveCar;
using TestEnv::RecordBlock;

// Null becomes 0 here and never reaches Port_PtrToHandle, so Fire can pass a null player and a
// check against 0 means "no target".
u32 H(const void* p) { return p ? Port_PtrToHandle(p) : 0; }

// The records a test fills (infos, homing parameters, colours, surfaces) live in block_ and are
// linked by handle. They must outlast the shots that read them, so they belong to the fixture and
// last exactly one test.
class Shots : public TestEnv::DriveFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first, since the rest builds on its environment. The hole table is
        // global, so it is set up again here; otherwise Holes() could count what an earlier test
        // left behind.
        TestEnv::DriveFixture::SetUp();
        BulletHole_Init();
        script_ = block_.New<EventSeqScript>(); // an effect that does nothing
    }
    // A plain unguided shot, from which each test changes only what it is about. The tests show
    // what collideMode selects: 0 bursts, 1 nudges the shot off the surface, 6 sticks.
    ProjectileInfo* Info(u8 collideMode = 0)
    {
        ProjectileInfo* i = block_.New<ProjectileInfo>();
        i->collideMode = collideMode;
        // Long enough that age never ends a shot here: the longest run is 30 frames, about 480 ms
        // at 16 ms each. A shot that is gone has therefore hit something.
        i->lifeBase = 5000;
        i->mass = 1.0f;
        // Far above the speeds fired here, so the cap stays out of the way until a test lowers it.
        i->maxSpeed = 1000.0f;
        i->impactFx = H(script_);
        return i;
    }
    // Turns an existing info into a homing one. It overwrites guidance with 1 and links the
    // parameters by handle, so a change made later through the returned pointer also reaches shots
    // already using this info.
    SmartProjParams* Smart(ProjectileInfo* i)
    {
        SmartProjParams* s = block_.New<SmartProjParams>();
        s->turnMax = 3.0f;
        s->turnOut = 4.0f;
        s->turnIn = 8.0f;
        s->dropRange = 10.0f;
        s->gain = 60.0f;
        s->fov = 60.0f;
        s->minRange = 2.0f;
        i->guidance = 1;
        i->smart.v = H(s);
        return s;
    }
    // A shot at pos flying along +z (its nose) at `speed`, fired by `by` (none when null).
    ThingSlotProjectile* Fire(const ProjectileInfo* info, Vector4 pos, f32 speed = 50.0f, Player* by = nullptr)
    {
        ProjectileParams p{};
        p.pos = pos;
        p.vel = Vector4{0, 0, speed, 0};
        // The identity rotation keeps the nose on +z, in line with the velocity. A test that wants
        // another direction overwrites base.vel after launch.
        p.quat = Quaternion{0, 0, 0, 1};
        p.info.v = H(info);
        p.player.v = H(by);
        return reinterpret_cast<ThingSlotProjectile*>(ThingManager_VORDA_CreateThing(THING_PROJECTILE, &p));
    }
    // A running count, so tests that expect an exact number call StandIn_Reset just before the
    // step they measure.
    static u32 Effects() { return u32(StandIn_EventSeqParams().size()); }
    // Scans the whole table, because a slot is in use only while its life is above 0.
    static u32 Holes()
    {
        u32 n = 0;
        for (const BulletHole& h : g_bulletData)
            n += h.life > 0;
        return n;
    }
    // Either flag counts, so the answer holds right after an impact as well as after further
    // frames have run.
    static bool Gone(const ThingSlotProjectile* p) { return p->base.flags & (THING_FLAG_RELEASED | THING_FLAG_FREE); }
    RecordBlock block_{64 * 1024};
    EventSeqScript* script_ = nullptr;
};

TEST_F(Shots, LaunchSetsLifeKeyRateAndTheSpeedCap)
{
    // Life may come out longer than its base when there is a range, and the key rate then slows to
    // match: a base of 1000 that became 1250 plays at 1000 / 1250 = 0.8. With a base of 0 that
    // ratio would be 0, so the rate has to stay 1.
    const struct {
        s32 base, range;
        bool stretched;
    } cases[] = {{1000, 500, true}, {0, 500, false}, {1000, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        ProjectileInfo* i = Info();
        i->lifeBase = c.base;
        i->lifeRange = c.range;
        ThingSlotProjectile* p = Fire(i, {5, 5, 5, 1});
        ASSERT_NE(p, nullptr);
        // Only the lower bound is known in advance, so the expected rate below is worked out from
        // the life the shot actually got.
        EXPECT_GE(p->life, c.base);
        EXPECT_FLOAT_EQ(p->keyRate, c.stretched ? f32(c.base) / f32(p->life) : 1.0f);
    }
    ProjectileInfo* fast = Info();
    fast->thrust = 500.0f;
    fast->maxSpeed = 60.0f;
    // One 16 ms step of thrust would give 59 + 500 * 0.016 = 67, so a result of 60 can only come
    // from the cap.
    ThingSlotProjectile* p = Fire(fast, {5, 5, 5, 1}, 59.0f);
    Projectile_PreMove(&p->base);
    EXPECT_FLOAT_EQ(MagnitudeVector(&p->base.vel), 60.0f);
}

// Trail effects by time: one per step of the spacing; a step of 0 or below makes none.
TEST_F(Shots, TrailEffectsFollowTheSpacing)
{
    const struct {
        const char* name;
        u32 base;
        u32 effects;
    } cases[] = {{"every 40 ms over 10 frames of 16", 40, 3}, {"a step of 0", 0, 0}, {"a negative step", u32(-40), 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectileInfo* i = Info();
        i->trailMode = 1;
        i->trailFx = H(script_);
        u32* spacing = block_.New<u32>(2);
        spacing[0] = c.base;
        i->trailSpacing.v = H(spacing);
        // Launched at rest, so that time alone can bring on trail effects, not distance covered.
        ThingSlotProjectile* p = Fire(i, {5, 5, 5, 1}, 0.0f);
        StandIn_Reset();
        for (int f = 0; f < 10; f++)
            Projectile_MoveBase(&p->base);
        // Ten frames make 160 ms, yet the count is 3 and not 160 / 40 = 4, so this also pins how
        // the spacing falls on whole frames.
        EXPECT_EQ(Effects(), c.effects);
    }
}

// The fuse tests every proximityInterval ms, never against the shooter's own car.
TEST_F(Shots, TheFuseWaitsItsIntervalAndSparesTheShooter)
{
    DriveCar d;
    Player* shooter = TestPlayers::Human(1);
    CarA* own = Make(d, shooter, {5, 1, 5, 1});
    ProjectileInfo* i = Info();
    i->proximityRadius = 3.0f;
    i->proximityInterval = 100;
    // One unit from the shooter's car, well inside the radius of 3. The 20 frames that follow last
    // 320 ms, more than three intervals, so the fuse has had its chances to go off.
    ThingSlotProjectile* p = Fire(i, {5, 1, 6, 1}, 0.0f, shooter);
    for (int f = 0; f < 20; f++)
        Projectile_ProximityDetection(&p->base);
    EXPECT_FALSE(Gone(p)) << "its own car is never a hit";
    CarA* other = Make(d, nullptr, {5, 1, 9, 1});
    ASSERT_NE(other, nullptr);
    StandIn_Reset();
    // Leaves 50 ms of the interval. Three frames make 48 ms, just short of it, and the fourth
    // makes 64 and lets the test run.
    p->proximityTimer = 50;
    for (int f = 0; f < 3; f++)
        Projectile_ProximityDetection(&p->base);
    EXPECT_FALSE(Gone(p)) << "the interval has not passed";
    Projectile_ProximityDetection(&p->base);
    EXPECT_TRUE(Gone(p));
    EXPECT_EQ(Effects(), 1u);
    // Without this car the first half of the test would have had nothing to spare.
    EXPECT_NE(own, nullptr);
}

// A burst leaves a hole only on the world, on a surface whose second byte is 0;
// on a car the effect rides the car, whichever side of the contact the shot is.
TEST_F(Shots, BurstsLeaveHolesOnlyWhereTheSurfaceTakesThem)
{
    SurfaceMaterial* marked = block_.New<SurfaceMaterial>(2);
    marked[1].reserved[1] = 1;
    ProjectileInfo* i = Info();
    // A bit above the low 16 is set on purpose: the hole must come out with texture 9, so the
    // upper part must not leak into it.
    i->holeTexture = 0x10009;
    i->holeLifeBase = 3000;
    i->holeSizeBase = 0.5f;
    // Four different bytes, so that checking r and a also catches a reversed channel order.
    GXColor* colour = block_.New<GXColor>();
    *colour = GXColor{1, 2, 3, 4};
    i->holeColor.v = H(colour);
    DriveCar d;
    CarA* car = Make(d, nullptr, {20, 1, 20, 1});
    const struct {
        const char* name;
        u32 material;
        bool onCar;
        u32 holes;
        bool shotSecond;
    } cases[] = {{"world, byte 0", H(&marked[0]), false, 1, false},
                 {"world, byte 1", H(&marked[1]), false, 0, false},
                 {"no surface", 0, false, 0, false},
                 {"a car", H(&marked[0]), true, 0, false},
                 {"a car, the shot second", H(&marked[0]), true, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Holes and recorded effects are global and would add up from case to case, so both start
        // afresh.
        BulletHole_Init();
        StandIn_Reset();
        ThingSlotProjectile* p = Fire(i, {5, 5, 5, 1});
        CollisionInfo hit{};
        hit.pos = Vector4{5, 5, 6, 1};
        hit.normal = Vector4{0, 0, 1, 0};
        hit.thingA.v = H(p);
        hit.thingB.v = c.onCar ? H(car) : 0;
        // The same contact seen from the other side: the things change places and the normal turns
        // round with them.
        if (c.shotSecond) {
            std::swap(hit.thingA, hit.thingB);
            hit.normal = Vector4{0, 0, -1, 0};
        }
        hit.material.v = c.material;
        // The car is shared by the cases and may still carry the effect of the one before, so the
        // check is that the head of its list changed, not merely that there is one.
        const u32 slavesBefore = car->base.slaves.head.v;
        Projectile_DynamicCollideImpact(&p->base, &hit, 0, 0.0f);
        EXPECT_TRUE(Gone(p));
        EXPECT_EQ(Holes(), c.holes);
        if (c.holes) {
            // The first hole after BulletHole_Init lands in slot 1, not slot 0.
            const BulletHole& h = g_bulletData[1];
            EXPECT_EQ(h.texture, 9);
            EXPECT_EQ(h.r, 1u);
            EXPECT_EQ(h.a, 4u);
        }
        if (c.onCar) {
            ASSERT_NE(car->base.slaves.head.v, slavesBefore);
            EXPECT_EQ(car->base.slaves.head.get()->slaveTag, 239) << "the effect rides the car";
        } else {
            EXPECT_EQ(Effects(), 1u);
        }
    }
}

// Shots fired into the floor and the wall of the sample level through the
// real frame: a hole on the floor, none on the wall whose surface refuses them.
TEST_F(Shots, AShotIntoTheFloorBurstsAndLeavesAHole)
{
    auto level = CollisionWriter::Sample(TERRAIN_MODE_POLYS);
    // Must be set before Terrain is built from the level. Surface 2 is the one the second shot
    // runs into.
    level.surfaces[2].reserved[1] = 1;
    CollisionWriter::Terrain terrain(level);
    const Vector4 lo{0, 0, 0, 1}, hi{40, 20, 40, 1};
    Grid_Init(&lo, &hi, 4, 4);
    // Sets up the thing lists anew over the level's grid, so shots and cars are created only after
    // this.
    ThingManager_VORDA_Init();
    ProjectileInfo* i = Info();
    i->holeTexture = 9;
    i->holeLifeBase = 3000;
    i->holeSizeBase = 0.5f;
    // Fire can only launch along +z, so this shot starts at rest and gets its downward velocity by
    // hand.
    ThingSlotProjectile* down = Fire(i, {10, 6, 10, 1}, 0.0f);
    down->base.vel = Vector4{0, -40, 0, 0};
    ThingSlotProjectile* wall = Fire(i, {30, 15, 20, 1}, 0.0f);
    wall->base.vel = Vector4{40, 0, 0, 0};
    // About 0.48 s. The floor is 6 units away, 0.15 s at speed 40, and even the 10 units to the
    // grid's edge at x = 40 take the other shot only 0.25 s.
    Frames(30);
    EXPECT_TRUE(Gone(down));
    EXPECT_TRUE(Gone(wall));
    // Both shots burst, so a single hole means the wall took none. It has to be an ASSERT because
    // the next line reads that hole's slot.
    ASSERT_EQ(Holes(), 1u);
    EXPECT_NEAR(g_bulletData[1].v[1], 0.5f, 1e-3f) << "half a unit off the floor";
}

// A shot fired level into a car, through the real frame: it bursts on the
// car's nose and leaves no hole, neither on the car nor hanging in the air
// where the car was.
TEST_F(Shots, AShotIntoACarBurstsOnItWithoutAHole)
{
    auto level = CollisionWriter::Sample(TERRAIN_MODE_POLYS);
    CollisionWriter::Terrain terrain(level);
    const Vector4 lo{0, 0, 0, 1}, hi{40, 20, 40, 1};
    Grid_Init(&lo, &hi, 4, 4);
    ThingManager_VORDA_Init();
    DriveCar d;
    const CarA* car = Make(d, nullptr, {10, 1, 20, 1});
    ProjectileInfo* i = Info();
    i->holeTexture = 9;
    i->holeLifeBase = 3000;
    i->holeSizeBase = 0.5f;
    ThingSlotProjectile* shot = Fire(i, {10, 1.5f, 10, 1}, 40.0f);
    // Enough for 12.8 units at speed 40, while the car's centre is 10 away. A shot that missed
    // would end up beyond the car and fail the position checks below.
    Frames(20);
    ASSERT_TRUE(Gone(shot));
    EXPECT_LT(shot->base.pos().z, car->base.pos().z);
    EXPECT_GT(shot->base.pos().z, car->base.pos().z - 3.0f) << "the shot burst on the car's nose";
    EXPECT_EQ(Holes(), 0u);
}

// No frame runs between the calls, so the nine contacts count as one frame's. Eight of them each
// move the shot 0.02 along the normal, from 5 to 5.16; the ninth marks it stuck and moves it no
// further. The limit stops the shot but doesn't release it.
TEST_F(Shots, NudgesStopAfterEightContactsAFrame)
{
    ThingSlotProjectile* p = Fire(Info(1), {5, 5, 5, 1});
    CollisionInfo hit{};
    hit.normal = Vector4{0, 1, 0, 0};
    hit.thingA.v = H(p);
    for (int k = 0; k < 8; k++)
        Projectile_DynamicCollideImpact(&p->base, &hit, 0, 0.0f);
    EXPECT_NEAR(p->base.pos().y, 5 + 8 * 0.02f, 1e-5f);
    EXPECT_FALSE(p->base.flags & THING_FLAG_STUCK);
    Projectile_DynamicCollideImpact(&p->base, &hit, 0, 0.0f);
    EXPECT_TRUE(p->base.flags & THING_FLAG_STUCK);
    EXPECT_NEAR(p->base.pos().y, 5 + 8 * 0.02f, 1e-5f);
    EXPECT_FALSE(Gone(p));
}

// A sticky shot on the world only stops; on a car it rides it, and goes when the car goes.
TEST_F(Shots, StickyShotsStopOrRideWhatTheyHit)
{
    ThingSlotProjectile* wall = Fire(Info(6), {5, 5, 5, 1});
    CollisionInfo hit{};
    hit.normal = Vector4{0, 0, -1, 0};
    hit.thingA.v = H(wall);
    Projectile_DynamicCollideImpact(&wall->base, &hit, 0, 0.0f);
    EXPECT_TRUE(wall->base.flags & THING_FLAG_NO_PRE_MOVE);
    EXPECT_EQ(MagnitudeVector(&wall->base.vel), 0.0f);
    EXPECT_FALSE(Gone(wall));

    DriveCar d;
    CarA* car = Make(d, nullptr, {10, 1, 10, 1});
    ThingSlotProjectile* p = Fire(Info(6), {10, 1.5f, 8, 1});
    // The hit is used again with the car first and the shot second, so sticking must work out
    // which of the two things is the shot.
    hit.thingA.v = H(car);
    hit.thingB.v = H(p);
    Projectile_DynamicCollideImpact(&p->base, &hit, 0, 0.0f);
    // The shot is moved, not shared: it joins the car's slaves and leaves the active list.
    EXPECT_EQ(ThingManagerList_Get(&car->base.slaves, &p->base), 1);
    EXPECT_EQ(ThingManagerList_Get(&g_thingManager_VORDA.activeList, &p->base), 0);
    // The car stands unrotated at z = 10 and the shot hit at z = 8, so its position relative to
    // the car is 8 - 10 = -2.
    EXPECT_NEAR(p->base.pos().z, -2.0f, 1e-4f) << "kept in the car's frame";
    Frames(10);
    EXPECT_FALSE(Gone(p));
    Thing_ReleaseOp(&car->base);
    Frames(3);
}

// Recoil and damage are both booked inside Fire, with no frame run and nothing hit. The shot
// leaves along +z, so the car's z velocity must drop.
TEST_F(Shots, RecoilPushesTheShooterBackAndCountsTheDamage)
{
    DriveCar d;
    Player* shooter = TestPlayers::Human(1);
    CarA* car = Make(d, shooter, {10, 1, 10, 1});
    ASSERT_NE(car, nullptr);
    ProjectileInfo* i = Info();
    i->recoil = 1.0f;
    i->damageBase = 7;
    const f32 before = car->base.vel.z;
    Fire(i, {10, 1.5f, 12, 1}, 100.0f, shooter);
    EXPECT_LT(car->base.vel.z, before);
    EXPECT_EQ(shooter->damageDealt, 7);
    // A shot of no mass pushes nothing.
    i->mass = 0.0f;
    const f32 now = car->base.vel.z;
    Fire(i, {10, 1.5f, 12, 1}, 100.0f, shooter);
    // An exact comparison is right here: no frame runs between the two readings, so even a tiny
    // push would show.
    EXPECT_EQ(car->base.vel.z, now);
}

// The guidance number alone isn't enough: while the smart handle is unset the shot gets the plain
// table. Smart then supplies the parameters, and the next shot gets the homing one.
TEST_F(Shots, GuidanceWithoutHomingParametersFliesUnguided)
{
    ProjectileInfo* i = Info();
    i->guidance = 2;
    ThingSlotProjectile* p = Fire(i, {5, 5, 5, 1});
    EXPECT_TRUE(Thing_IsKind(&p->base, g_projectileVTable));
    Smart(i);
    ThingSlotProjectile* q = Fire(i, {5, 5, 5, 1});
    EXPECT_TRUE(Thing_IsKind(&q->base, g_smartProjectileAVTable));
    Thing_ReleaseOp(&q->base);
    EXPECT_TRUE(Thing_IsKind(&q->base, g_projectileVTable)) << "release puts the plain table back";
}

// Acquisition: the car in the cone, not one nearer than minRange nor one outside it.
TEST_F(Shots, HomingShotsChooseACarInTheirCone)
{
    DriveCar d;
    ProjectileInfo* i = Info();
    i->thrust = 100.0f;
    i->maxSpeed = 80.0f;
    SmartProjParams* s = Smart(i);
    // The target is picked at launch, so cars must be in place before Fire. This one is 1 unit
    // away, under the minRange of 2.
    Make(d, nullptr, {5, 5, 6, 1});    // nearer than minRange
    Make(d, nullptr, {25, 5, 20, 1});  // 53 degrees off: outside the 30 degree half cone
    ThingSlotProjectile* p = Fire(i, {5, 5, 5, 1}, 50.0f);
    EXPECT_EQ(p->target.v, 0u);
    // With nothing to chase it flies straight on at the thrust-driven, capped speed.
    Projectile_Move(&p->base);
    SmartProjectileA_PreMove(&p->base);
    SmartProjectileA_PreMove(&p->base);
    // Only the two PreMove calls add thrust, 1.6 each, giving 53.2. That is below the cap of 80,
    // so the sum shows in full.
    EXPECT_FLOAT_EQ(p->base.vel.z, 50.0f + 2 * 100.0f * 0.016f);
    EXPECT_EQ(p->turnZ, 0.0f);
    // Offset by 2 sideways and 20 ahead, about 6 degrees off the nose and so well inside the cone.
    CarA* ahead = Make(d, nullptr, {7, 5, 25, 1});
    ThingSlotProjectile* q = Fire(i, {5, 5, 5, 1}, 50.0f);
    EXPECT_EQ(q->target.v, H(ahead));
    // Reaches the next shot through the shared parameters. The cars made here are all at z above
    // 5, so a cone pointing backwards is empty.
    s->invertZ = 1;
    ThingSlotProjectile* back = Fire(i, {5, 5, 5, 1}, 50.0f);
    EXPECT_EQ(back->target.v, 0u) << "inverted, the cone looks behind";
}

TEST_F(Shots, HomingShotsRollWhenFarTurnWhenNearAndHoldForTheirDelay)
{
    DriveCar d;
    ProjectileInfo* i = Info();
    i->maxSpeed = 80.0f;
    SmartProjParams* s = Smart(i);
    s->delay = 100;
    CarA* target = Make(d, nullptr, {8, 5, 45, 1});
    ThingSlotProjectile* p = Fire(i, {5, 5, 5, 1}, 50.0f);
    ASSERT_EQ(p->target.v, H(target));
    // Slowed by hand to a known value, so that a held frame shows up as an unchanged z velocity.
    p->base.vel = Vector4{0, 0, 10, 0};
    EXPECT_EQ(SmartProjectileA_PreMove(&p->base), 0) << "the delay holds one frame";
    EXPECT_EQ(p->timer, -1);
    EXPECT_EQ(p->base.vel.z, 10.0f);
    EXPECT_EQ(SmartProjectileA_PreMove(&p->base), 1);
    EXPECT_EQ(p->turnZ, 0.8f) << "far: rolls";
    EXPECT_GT(p->turnX, 0.0f) << "toward the target's side";
    EXPECT_LE(std::fabs(p->turnX), s->turnMax);
    // Now (1, 0, 7) from the shot, about 7.07 and inside the dropRange of 10; before, it was 40
    // away. No frame runs to carry the box along, so its centre is moved by hand as well.
    target->base.pos() = Vector4{6, 5, 12, 1};
    target->orientedBox.center = Vector4{6, 5, 12, 1};
    SmartProjectileA_PreMove(&p->base);
    EXPECT_EQ(p->turnZ, 0.0f) << "near: no roll";
    // One unit aside over seven ahead gives 1 / 7, about 0.143. The tolerance leaves room for the
    // small turn the shot has already made.
    EXPECT_NEAR(p->turnX, 1.0f * 60.0f / 60.0f / 7.0f, 0.05f);
}

// A shot with a target grazing a wall slides along it; head on it bursts.
TEST_F(Shots, HomingShotsSkimWallsAtShallowAngles)
{
    DriveCar d;
    ProjectileInfo* i = Info();
    Smart(i);
    CarA* target = Make(d, nullptr, {5, 5, 40, 1});
    const struct {
        const char* name;
        Vector4 normal;
        bool skims;
    } cases[] = {{"grazing", {0.6f, 0, -0.8f, 0}, false}, {"shallow", {-1, 0, 0.2f, 0}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThingSlotProjectile* p = Fire(i, {5, 5, 5, 1}, 50.0f);
        ASSERT_EQ(p->target.v, H(target));
        CollisionInfo hit{};
        // The cases give normals of convenient length; {-1, 0, 0.2} is 1.02 long, so they are
        // brought to unit length before use.
        const f32 len = MagnitudeVector(&c.normal);
        hit.normal = Vector4{c.normal.x / len, c.normal.y / len, c.normal.z / len, 0};
        hit.thingA.v = H(p);
        SmartProjectileA_DynamicCollideImpact(&p->base, &hit, 0, 0.0f);
        // Flying along +z, the shot meets {0.6, 0, -0.8} at about 53 degrees to the surface and
        // bursts. The other normal leaves it only about 11 degrees from the wall, and it lives on.
        EXPECT_EQ(Gone(p), !c.skims);
        if (c.skims) {
            // Skimming turns the velocity but must not cost speed.
            EXPECT_NEAR(MagnitudeVector(&p->base.vel), 50.0f, 1e-3f);
            // The nose, axis 2, must be at right angles to the normal. The y term is left out
            // because both normals have y = 0.
            EXPECT_NEAR(p->base.axis(2).x * hit.normal.x + p->base.axis(2).z * hit.normal.z, 0.0f, 1e-4f)
                << "turned along the wall";
        }
    }
}

} // namespace
