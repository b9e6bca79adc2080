// Destructibles, physical objects and movers made from written records, on
// the collision writer's terrain with a fixed frame time.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "car_info_builder.h"
#include "collision_fixture.h"
#include "components.h"
#include "destructible.h"
#include "destructible_writer.h"
#include "test_players.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "trigger.h"

using namespace ctest;
using DestructibleWriter::Spec;

namespace {

// Seconds per frame. The whole-millisecond time set beside it in SetUp is 16, the whole part of
// 16.67, so the two are not exact multiples of each other.
constexpr f32 kFrame = 1.0f / 60.0f;

// Common ground for the tests: a grid, an empty set of pools, a fixed frame time and a polygon
// terrain. Records and tracks made through the helpers live in placed_ until TearDown, so a handle
// stays good for the whole test.
class Destructibles : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // Every position used below has to lie inside these bounds: -10 to 50 in x and z, -10 to
        // 30 in y.
        const Vector4 lo{-10, -10, -10, 1}, hi{50, 30, 50, 1};
        Grid_Init(&lo, &hi, 4, 4);
        ThingManager_VORDA_Init();
        g_fDeltaTimeSec = kFrame;
        g_iDeltaTimeMS = 16;
        g_bFreezeWorld = 0;
        terrain_ = std::make_unique<CollisionWriter::Terrain>(CollisionWriter::Sample(TERRAIN_MODE_POLYS));
    }
    void TearDown() override
    {
        // The things go first: they hold handles into the placed records and may stand on the
        // terrain, so both must still exist while the manager releases them.
        ThingManager_VORDA_Release();
        terrain_.reset();
        placed_.clear();
    }
    /** The record of `s`, placed in game memory; its handle. */
    u32 Record(const Spec& s)
    {
        PackWriter::Blob b;
        const u32 at = DestructibleWriter::Write(b, s);
        // The blob is a local and dies on return; the placed copy is what the handle points into.
        // Holding it by unique_ptr keeps the Placed object where it is when the vector grows.
        placed_.push_back(std::make_unique<DestructibleWriter::Placed>(b));
        return placed_.back()->Handle(at);
    }
    // Writes a key-frame track and returns its handle, to be passed to Make as anim. Entry i of
    // times is the time of entry i of points, so both need the same length.
    u32 Track(const std::vector<Vector4>& points, const std::vector<f32>& times)
    {
        PackWriter::Blob b;
        const u32 at = DestructibleWriter::WriteTrack(b, points, times);
        placed_.push_back(std::make_unique<DestructibleWriter::Placed>(b));
        return placed_.back()->Handle(at);
    }
    // Creates a thing through the manager as the game does, with identity orientation. The pool
    // and the move type are separate arguments because tests also combine them in unusual ways. An
    // anim of 0 means no track.
    Thing* Make(s32 pool, u32 record, s32 moveType, Vector4 pos, Vector4 angVel = {}, u32 anim = 0, f32 speed = 0)
    {
        DestructibleParams p{};
        p.pos = pos;
        p.quat = Quaternion{0, 0, 0, 1};
        p.angVel = angVel;
        p.record.v = record;
        p.moveType = moveType;
        p.anim.v = anim;
        p.speed = speed;
        return ThingManager_VORDA_CreateThing(pool, &p);
    }
    // Counts the things in a pool that are still in use. A released thing stops counting at once,
    // even if its slot is not yet marked free.
    static u32 Live(s32 pool)
    {
        u32 n = 0;
        for (u32 i = 0; i < ThingManager_PoolSize(pool); i++) {
            const Thing* t = ThingManager_Slot(pool, i);
            n += !(t->flags & (THING_FLAG_FREE | THING_FLAG_RELEASED));
        }
        return n;
    }
    // Finds the live thing with the lowest slot index, or null when the pool has none. Needed
    // where the code under test creates the thing and no pointer to it comes back.
    static Thing* FirstLive(s32 pool)
    {
        for (u32 i = 0; i < ThingManager_PoolSize(pool); i++) {
            Thing* t = ThingManager_Slot(pool, i);
            if (!(t->flags & (THING_FLAG_FREE | THING_FLAG_RELEASED)))
                return t;
        }
        return nullptr;
    }
    std::unique_ptr<CollisionWriter::Terrain> terrain_;
    std::vector<std::unique_ptr<DestructibleWriter::Placed>> placed_;
};

// Scales x, y and z to unit length. The input must not have zero length; (1, 1, 0) becomes about
// (0.707, 0.707, 0).
Vector4 Normalised(Vector4 v)
{
    const f32 l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return V(v.x / l, v.y / l, v.z / l);
}

Spec Shape(u8 type)
{
    Spec s;
    s.type = type;
    // Both spheres are filled in whatever the type. For the sphere shape the far one decides the
    // bounding radius: its centre is 5 away from the origin and its own radius is 1, giving 6,
    // against 1 + 0.5 for the other.
    s.spheres = {{V(0, 1, 0), 0.5f}, {V(3, 0, 4), 1.0f}};
    return s;
}

TEST_F(Destructibles, CreationSetsShapeHealthAndKindByRecord)
{
    Spec noInfo;
    noInfo.info = false;
    Spec noGeometry = Shape(3);
    noGeometry.geometry = false;
    Spec damaged = Shape(0);
    // Health comes from the record only when it takes damage; the other records in the table start
    // with 1.
    damaged.takesDamage = 1;
    damaged.maxHealth = 40;
    // What a thing without a usable shape must carry: it exists, but takes part in no hits with
    // objects or terrain.
    const u32 dead = THING_FLAG_DEAD | THING_FLAG_NO_OBJECT_HITS | THING_FLAG_NO_TERRAIN_HITS;
    // flagsSet lists flags that must be present; further flags do not fail the case. The box
    // radius sqrt(0.75) is the distance from the centre to a corner with half extents of 0.5.
    struct Case {
        const char* name;
        Spec spec;
        s16 collision;
        f32 radius;
        s32 health;
        u32 flagsSet;
        bool grid;
    } cases[] = {
        {"box", Shape(0), THING_COLLIDE_OBOX, std::sqrt(0.75f), 1, THING_FLAG_NO_TERRAIN_HITS | THING_FLAG_AT_REST, true},
        {"box with health", damaged, THING_COLLIDE_OBOX, std::sqrt(0.75f), 40, THING_FLAG_AT_REST, true},
        {"hull", Shape(1), THING_COLLIDE_HULL, 30.0f, 1, THING_FLAG_NO_TERRAIN_HITS, true},
        {"second hull", Shape(6), THING_COLLIDE_HULL2, 30.0f, 1, THING_FLAG_NO_TERRAIN_HITS, true},
        {"spheres", Shape(7), THING_COLLIDE_SPHERES, 6.0f, 1, THING_FLAG_NO_TERRAIN_HITS, true},
        {"dead from birth", Shape(4), THING_COLLIDE_NONE, 0.0f, 1, dead, false},
        {"no collision", Shape(2), THING_COLLIDE_NONE, 0.0f, 1, dead, false},
        {"past the shapes", Shape(9), THING_COLLIDE_NONE, 0.0f, 1, dead, false},
        {"record without info", noInfo, THING_COLLIDE_NONE, 0.0f, 1, dead, false},
        {"geometry box without geometry", noGeometry, THING_COLLIDE_NONE, 0.0f, 1, dead, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Thing* t = Make(THING_DESTRUCTIBLE, Record(c.spec), DESTRUCTIBLE_STATIC, P(5, 3, 5));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->collisionType, c.collision);
        EXPECT_NEAR(t->radius, c.radius, 1e-4f);
        EXPECT_EQ(t->health, c.health);
        EXPECT_EQ(t->flags & c.flagsSet, c.flagsSet);
        EXPECT_EQ(t->flags & THING_FLAG_DYNAMIC, 0u);
        // The grid handle is 0 for things without a shape, so a grid query cannot find them.
        EXPECT_EQ(t->gridObject.v != 0, c.grid);
        EXPECT_TRUE(Thing_IsKind(t, g_destructibleVTable));
        // Every shape, sound or not, can be hit, damaged and released.
        CollisionInfo hit{};
        hit.normal = V(0, 1, 0);
        // Called through the thing's own table, so the entry in the table is tested along with the
        // function.
        ThingOp<ThingImpactFn>(t, THING_V_DYNAMIC_COLLIDE_IMPACT)(t, &hit, 0, 1.0f);
        // Frees the place for the next case, which is created at the same position.
        Destructible_Release(t);
    }
}

TEST_F(Destructibles, TheMoveTypeChoosesTableAndFlags)
{
    // One record serves all three things, so the differences below come from the pool and the move
    // type alone.
    const u32 record = Record(Shape(0));
    Thing* mover = Make(THING_PHYSICAL, record, DESTRUCTIBLE_MOVER, P(5, 3, 5));
    Thing* physical = Make(THING_PHYSICAL, record, DESTRUCTIBLE_PHYSICAL, P(5, 8, 5));
    Thing* other = Make(THING_DESTRUCTIBLE, record, 7, P(5, 3, 5));
    EXPECT_TRUE(Thing_IsKind(mover, g_moverVTable));
    // The mask is wider than the expected value on purpose: AT_REST must be clear, although the
    // same box as a static destructible has it set.
    EXPECT_EQ(mover->flags & (THING_FLAG_FIXED | THING_FLAG_NO_TERRAIN_HITS | THING_FLAG_DYNAMIC | THING_FLAG_AT_REST),
              THING_FLAG_FIXED | THING_FLAG_NO_TERRAIN_HITS | THING_FLAG_DYNAMIC);
    EXPECT_TRUE(Thing_IsKind(physical, g_physicalObjectVTable));
    // DYNAMIC and NO_TERRAIN_HITS are in the mask only, so both must be clear: a physical object
    // has to meet the terrain to land.
    EXPECT_EQ(physical->flags & (THING_FLAG_PUSHABLE | THING_FLAG_NO_OBJECT_HITS | THING_FLAG_DYNAMIC | THING_FLAG_NO_TERRAIN_HITS),
              THING_FLAG_PUSHABLE | THING_FLAG_NO_OBJECT_HITS);
    EXPECT_FLOAT_EQ(physical->pos().y, 8.2f) << "raised on creation";
    EXPECT_TRUE(Thing_IsKind(other, g_destructibleVTable)) << "an unknown move type keeps the pool's table";
}

TEST_F(Destructibles, AGeometryBoxIsTakenFromTheGeometryOnce)
{
    // Placed by hand instead of through Record, because the test needs the Placed object itself to
    // look at the record afterwards.
    PackWriter::Blob b;
    Spec s = Shape(3);
    s.half = V(2, 1, 3);
    const u32 at = DestructibleWriter::Write(b, s);
    DestructibleWriter::Placed placed(b);
    const u32 record = placed.Handle(at);
    const ThingRecord* rec = placed.At<ThingRecord>(at);
    Thing* first = Make(THING_DESTRUCTIBLE, record, DESTRUCTIBLE_STATIC, P(5, 3, 5));
    const DestructibleInfo* info = Destructible_Info(reinterpret_cast<Destructible*>(first));
    ASSERT_NE(info, nullptr);
    // Creating the thing changes the shared record: type 3 becomes type 0, the plain box, so later
    // things of this record are made as ordinary boxes.
    EXPECT_EQ(info->type, 0) << "rewritten in the pack data";
    const Vector4* box = Port_Resolve<Vector4>(info->box);
    EXPECT_TRUE(Near(box[1], V(2, 1, 3)));
    // The third vector holds the bounding radius in x: the square root of 2*2 + 1*1 + 3*3 = 14.
    EXPECT_NEAR(box[2].x, std::sqrt(14.0f), 1e-4f);
    EXPECT_EQ(first->collisionType, THING_COLLIDE_OBOX);
    // The second object of the record keeps the box the first one wrote.
    Port_Resolve<GeometryBox>(rec->geometry)->bboxMax = P(9, 9, 9);
    // The geometry now has a different maximum corner. If this creation read it again, the half
    // extents in box[1] would change.
    Make(THING_DESTRUCTIBLE, record, DESTRUCTIBLE_STATIC, P(5, 3, 5));
    EXPECT_TRUE(Near(box[1], V(2, 1, 3)));
}

// ---------------------------------------------------------------------------
// Impacts.

TEST_F(Destructibles, OnlyDamageAboveArmourCounts)
{
    // Armour is subtracted from the damage first: 30 - 5 takes 25 from 100 and leaves 75, while
    // 105 - 5 takes all 100. With a maximum health of 0 even damage 0, below the armour, kills.
    struct Case {
        u8 takesDamage;
        s32 maxHealth, armour, damage;
        bool dies;
        s32 health; // when it survives
    } cases[] = {
        {1, 100, 5, 5, false, 100},  // equal to armour: nothing
        {1, 100, 5, 30, false, 75},
        {1, 100, 5, 105, true, 0},
        {1, 0, 5, 0, true, 0},       // no health: the first impact kills
        {0, 100, 0, 1000, false, 1}, // takes no damage
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "maxHealth " << c.maxHealth << " damage " << c.damage);
        Spec s = Shape(0);
        s.takesDamage = c.takesDamage;
        s.maxHealth = c.maxHealth;
        s.armour = c.armour;
        Thing* t = Make(THING_DESTRUCTIBLE, Record(s), DESTRUCTIBLE_STATIC, P(5, 3, 5));
        CollisionInfo hit{};
        hit.normal = V(0, 1, 0);
        hit.pos = P(5, 2, 5);
        // The last argument is the push along the normal. It is applied on a fatal impact too, and
        // the velocity can still be read from the released slot.
        Destructible_DynamicCollideImpact(t, &hit, c.damage, 20.0f);
        EXPECT_EQ((t->flags & THING_FLAG_RELEASED) != 0, c.dies);
        if (!c.dies) {
            EXPECT_EQ(t->health, c.health);
        } else {
            EXPECT_FLOAT_EQ(t->vel.y, 20.0f) << "pushed by force over mass";
        }
    }
}

TEST_F(Destructibles, ADeathMarksTheInstanceAndTheHumanKiller)
{
    Spec s = Shape(0);
    s.takesDamage = 1;
    s.maxHealth = 10;
    const u32 record = Record(s);
    // The instance and its thing name each other by handle, so the instances come from the game's
    // allocator and not from the stack, and must be handed back at the end.
    auto* in = static_cast<QuadInstance*>(Allocate(sizeof(QuadInstance) * 2, 0, "test instances"));
    std::memset(static_cast<void*>(in), 0, sizeof(QuadInstance) * 2);
    TestPlayers::Reset();
    Player* human = TestPlayers::Human(1);
    CarAParams cp = *TestEnv::TestCarParams();
    Thing* car = ThingManager_VORDA_CreateThing(THING_CAR, &cp);
    // The kill is credited through this link: the impact names the car, and the car names its
    // human player.
    car->player = H32<Player>::From(human);
    for (u32 mode : {u32(TAC_ON), u32(TAC_KILL_HIDDEN)}) {
        SCOPED_TRACE(mode);
        // Each mode gets its own instance, so what the first death writes cannot affect the
        // second.
        QuadInstance& q = in[mode == TAC_ON ? 0 : 1];
        Thing* t = Make(THING_DESTRUCTIBLE, record, DESTRUCTIBLE_STATIC, P(5, 3, 5));
        q.thing = H32<Thing>::From(t);
        q.mode = mode;
        // The link back from the thing to its instance; through it the death finds the mode to
        // change and the handle to clear.
        t->trigger = Port_PtrToHandle(&q);
        CollisionInfo hit{};
        hit.normal = V(0, 1, 0);
        hit.thingA = H32<Thing>::From(car);
        hit.thingB = H32<Thing>::From(t);
        // 50 damage against a maximum health of 10 is fatal in both modes, so only the instance's
        // mode decides between release and hiding.
        Destructible_DynamicCollideImpact(t, &hit, 50, 0.0f);
        if (mode == TAC_ON) {
            EXPECT_TRUE(t->flags & THING_FLAG_RELEASED);
            EXPECT_TRUE(t->flags & DESTRUCTIBLE_FLAG_HUMAN_KILL);
            EXPECT_EQ(q.mode, u32(TAC_KILL));
            // Cleared on release, because the slot may be used again and the instance would then
            // name a different thing.
            EXPECT_EQ(q.thing.v, 0u);
        } else {
            // Hidden in place: the slot is kept and the instance still names it.
            EXPECT_FALSE(t->flags & THING_FLAG_RELEASED);
            EXPECT_EQ(t->flags & (THING_FLAG_DEAD | THING_FLAG_HIDDEN), THING_FLAG_DEAD | THING_FLAG_HIDDEN);
            EXPECT_EQ(q.mode, u32(TAC_KILL_HIDDEN));
            EXPECT_EQ(q.thing.v, Port_PtrToHandle(t));
        }
    }
    Deallocate(in);
}

TEST_F(Destructibles, AZeroDeathTimeDiesInTheSecondFrameAndDropsItsDebris)
{
    Spec s = Shape(0);
    // Zero counts as a real death time, not as a wish to live for ever.
    s.deathTime = 0;
    s.debris = {77};
    Thing* t = Make(THING_DESTRUCTIBLE, Record(s), DESTRUCTIBLE_STATIC, P(5, 3, 5));
    // Taken before the death, so the later check measures only what this one adds: one debris
    // entry, one more live thing.
    const u32 before = Live(THING_DEBRIS);
    EXPECT_EQ(Destructible_Move(t), 1);
    EXPECT_FALSE(t->flags & THING_FLAG_RELEASED);
    EXPECT_EQ(Destructible_Move(t), 1) << "the frame of its death still answers 1";
    EXPECT_TRUE(t->flags & THING_FLAG_RELEASED);
    EXPECT_EQ(Live(THING_DEBRIS), before + 1);
    // A thing that has already been released answers 0, which tells the frame of its death apart
    // from the frames after it.
    EXPECT_EQ(Destructible_Move(t), 0);
}

// ---------------------------------------------------------------------------
// Mode tokens.

TEST_F(Destructibles, TokensActOnInstancesWithThingsAndRecordOnAll)
{
    const u32 record = Record(Shape(0));
    struct Case {
        u32 token;
        bool released;
        u32 flags; // DEAD | HIDDEN afterwards, when kept
    } cases[] = {
        {TAC_OFF, false, THING_FLAG_DEAD | THING_FLAG_HIDDEN}, {TAC_ON, false, 0},
        {TAC_KILL, true, 0},                                   {TAC_REMOVE, true, 0},
        {TAC_KILL_HIDDEN, false, THING_FLAG_DEAD | THING_FLAG_HIDDEN}, {TAC_TOGGLE, false, 0},
    };
    auto* in = static_cast<QuadInstance*>(Allocate(sizeof(QuadInstance) * 2, 0, "test instances"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        // Cleared for every token, so neither the mode nor the handle of the previous round can
        // satisfy the checks.
        std::memset(static_cast<void*>(in), 0, sizeof(QuadInstance) * 2);
        Thing* t = Make(THING_DESTRUCTIBLE, record, DESTRUCTIBLE_STATIC, P(5, 3, 5));
        // TAC_ON starts from a dead and hidden thing, so the expected 0 proves that it clears both
        // flags. The other tokens start from a visible one; TAC_TOGGLE leaves it so and only
        // stores its token.
        t->flags |= c.token == TAC_ON ? THING_FLAG_DEAD | THING_FLAG_HIDDEN : 0;
        in[0].thing = H32<Thing>::From(t);
        t->trigger = Port_PtrToHandle(&in[0]);
        in[1].mode = 99; // no thing: only the token is kept
        // The action covers both instances: the first with a thing, the second without.
        QuadModeAction a{c.token, 2, in};
        EXPECT_EQ(ActionDestructibleChangeMode(&a), 1);
        EXPECT_EQ((t->flags & THING_FLAG_RELEASED) != 0, c.released);
        if (!c.released) {
            EXPECT_EQ(t->flags & (THING_FLAG_DEAD | THING_FLAG_HIDDEN), c.flags);
        }
        EXPECT_EQ(in[0].mode, c.token);
        EXPECT_EQ(in[1].mode, c.token);
        EXPECT_EQ(in[0].thing.v, c.released ? 0u : Port_PtrToHandle(t));
    }
    Deallocate(in);
}

// ---------------------------------------------------------------------------
// Physical objects.

TEST_F(Destructibles, ACrateDroppedOnTheFloorSettlesIntoAStaticDestructible)
{
    // The floor's material word is 0 in the second level: the default surface answers.
    for (bool material : {true, false}) {
        SCOPED_TRACE(material ? "floor with material" : "floor without material");
        auto level = CollisionWriter::Sample(TERRAIN_MODE_POLYS);
        if (!material)
            level.zeroWords = {0};
        // Released before the new one is built; with the assignment alone, the new terrain would
        // be constructed while the old one still existed.
        terrain_.reset();
        terrain_ = std::make_unique<CollisionWriter::Terrain>(level);
        // Empties the pools again, so the crate that came to rest in the first round is not
        // counted in the second.
        ThingManager_VORDA_Init();
        Thing* crate = Make(THING_PHYSICAL, Record(DestructibleWriter::Crate()), DESTRUCTIBLE_PHYSICAL, P(5, 5.5f, 5));
        ASSERT_NE(crate, nullptr);
        int frames = 0;
        // Settling releases the crate and creates a destructible in its place, so an empty
        // physical pool means it has landed. The limit of 180 frames is 3 s at 60 frames a second.
        while (Live(THING_PHYSICAL) && frames < 180) {
            ThingManager_VORDA_Heartbeat();
            frames++;
            // With half extents of 0.5 the centre rests at 0.5, so this allows the crate to sink
            // in by at most 0.05.
            ASSERT_GT(crate->pos().y, 0.45f) << "never through the floor";
        }
        EXPECT_LT(frames, 180) << "settled within 3 s";
        ASSERT_EQ(Live(THING_DESTRUCTIBLE), 1u);
        Thing* rest = FirstLive(THING_DESTRUCTIBLE);
        EXPECT_TRUE(rest->flags & THING_FLAG_AT_REST);
        EXPECT_NEAR(rest->pos().y, 0.5f, 0.1f);
        EXPECT_NEAR(rest->pos().x, 5.0f, 0.01f);
        // The absolute value is taken because a quaternion and its negative describe the same
        // rotation.
        EXPECT_NEAR(std::fabs(rest->quat.w), 1.0f, 1e-3f) << "lands flat as it fell";
    }
}

// One contact against the floor plane, asked of an object whose underside
// lies on it: whether it settles depends on the push, the normal and the
// other thing.
TEST_F(Destructibles, ALandingSettlesOnlyWhenFlatSlowAndOnStillGround)
{
    const u32 record = Record(DestructibleWriter::Crate());
    Thing* still = Make(THING_DESTRUCTIBLE, record, DESTRUCTIBLE_STATIC, P(15, 0.5f, 15));
    Thing* moving = Make(THING_DESTRUCTIBLE, record, DESTRUCTIBLE_STATIC, P(15, 0.5f, 5));
    // Same record and same creation as the still one; only this flag makes it count as moving
    // ground.
    moving->flags &= ~THING_FLAG_AT_REST;
    struct Case {
        const char* name;
        f32 j;
        Vector4 normal;
        Thing* other;
        Vector4 tilt; // angular velocity at creation
        bool settles;
    } cases[] = {
        {"slow and flat", 10.0f, V(0, 1, 0), nullptr, V(0, 0, 0), true},
        {"onto a still thing", 10.0f, V(0, 1, 0), still, V(0, 0, 0), true},
        {"too hard: bounces", 25.0f, V(0, 1, 0), nullptr, V(0, 0, 0), false},
        {"steep normal", 10.0f, Normalised(V(1, 1, 0)), nullptr, V(0, 0, 0), false},
        {"onto a moving thing", 10.0f, V(0, 1, 0), moving, V(0, 0, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created well above the floor and lowered afterwards: an object embedded at creation is
        // released at once, and creation also raises it by 0.2.
        Thing* t = Make(THING_PHYSICAL, record, DESTRUCTIBLE_PHYSICAL, P(5, 10, 5), c.tilt);
        ASSERT_NE(t, nullptr);
        t->pos().y = 0.5f; // its underside on the floor plane
        t->flags |= THING_FLAG_MOVED;
        t->vel = V(0, -0.5f, 0);
        // Counted anew in each case, as the two supports and the crates settled by earlier cases
        // are in this pool as well.
        const u32 statics = Live(THING_DESTRUCTIBLE);
        CollisionInfo hit{};
        hit.pos = P(5, 0, 5);
        hit.normal = c.normal;
        hit.thingA = H32<Thing>::From(t);
        // Without another thing the handle is 0, and the contact is one with the terrain.
        hit.thingB.v = c.other ? Port_PtrToHandle(c.other) : 0;
        PhysicalObject_DynamicCollideImpact(t, &hit, 0, c.j);
        EXPECT_EQ((t->flags & THING_FLAG_RELEASED) != 0, c.settles);
        EXPECT_EQ(Live(THING_DESTRUCTIBLE), statics + (c.settles ? 1 : 0));
        if (!c.settles) {
            // The push divided by the mass of 10 is added along the normal. The hard case gives
            // -0.5 + 2.5 = 2.0; the steep one -0.5 + 0.707, about 0.207.
            EXPECT_NEAR(t->vel.y, -0.5f + c.j / 10.0f * c.normal.y, 1e-4f);
        }
        Destructible_Release(t);
    }
}

TEST_F(Destructibles, AngularSpeedIsCappedAndHullsNeverTurn)
{
    Spec heavy = DestructibleWriter::Crate();
    Thing* box = Make(THING_PHYSICAL, Record(heavy), DESTRUCTIBLE_PHYSICAL, P(5, 10, 5));
    auto* o = reinterpret_cast<PhysicalObject*>(box);
    CollisionInfo hit{};
    // The contact is off centre by 0.5 in x and z and level with the raised centre at 10.2, so a
    // push along x turns the box about its upright axis only.
    hit.pos = P(5.5f, 10.2f, 5.5f);
    hit.normal = V(1, 0, 0);
    PhysicalObject_DynamicCollideImpact(box, &hit, 0, 5000.0f);
    Vector4 local;
    // The angular momentum is held in world axes, while the inverse inertia is one factor per body
    // axis. It has to be turned into the body's frame before the product gives an angular
    // velocity.
    InverseXformVecOrientation(&box->mtxRows, &o->angMomentum, &local);
    local = V(local.x * o->invInertia.x, local.y * o->invInertia.y, local.z * o->invInertia.z);
    EXPECT_NEAR(std::sqrt(local.x * local.x + local.y * local.y + local.z * local.z), 100.0f, 1e-2f);

    Spec hullSpec = DestructibleWriter::Crate();
    hullSpec.type = 1;
    Thing* hull = Make(THING_PHYSICAL, Record(hullSpec), DESTRUCTIBLE_PHYSICAL, P(15, 10, 15), V(3, 2, 1));
    // Without this check the unchanged orientation below would prove nothing, since a hull with no
    // spin would not turn either.
    ASSERT_NE(reinterpret_cast<PhysicalObject*>(hull)->angVel.x, 0.0f) << "it has spin to turn with";
    for (int f = 0; f < 10; f++)
        ThingManager_VORDA_Heartbeat();
    EXPECT_FLOAT_EQ(hull->quat.w, 1.0f);
    EXPECT_LT(hull->pos().y, 10.2f) << "it falls all the same";
}

TEST_F(Destructibles, FaultyPhysicalDataNeitherFliesNorDividesByZero)
{
    // Embedded in the floor at creation: released at once.
    Thing* embedded = Make(THING_PHYSICAL, Record(DestructibleWriter::Crate()), DESTRUCTIBLE_PHYSICAL, P(5, -0.2f, 5));
    // The raise of 0.2 brings the centre from -0.2 to 0 only, which leaves the lower half of the
    // crate below the floor.
    EXPECT_TRUE(embedded->flags & THING_FLAG_RELEASED);

    Spec massless = DestructibleWriter::Crate();
    massless.mass = 0.0f;
    Spec nanInertia = DestructibleWriter::Crate();
    nanInertia.inertia[1] = std::numeric_limits<f32>::quiet_NaN();
    Spec flat = DestructibleWriter::Crate();
    // The inertia about x is built from the y and z extents, so here it is zero and its inverse
    // must not be formed by a plain division.
    flat.half = V(1, 0, 0); // zero extents on two axes
    Thing* m = Make(THING_PHYSICAL, Record(massless), DESTRUCTIBLE_PHYSICAL, P(5, 10, 5), V(1, 1, 1));
    Thing* n = Make(THING_PHYSICAL, Record(nanInertia), DESTRUCTIBLE_PHYSICAL, P(15, 10, 5), V(1, 1, 1));
    Thing* f = Make(THING_PHYSICAL, Record(flat), DESTRUCTIBLE_PHYSICAL, P(5, 10, 15), V(1, 1, 1));
    for (int i = 0; i < 30; i++)
        ThingManager_VORDA_Heartbeat();
    // Still at its creation height of 10 + 0.2 after 30 frames, so gravity does not move it
    // either.
    EXPECT_FLOAT_EQ(m->pos().y, 10.2f) << "no mass: it does not fly";
    const Vector4& inv = reinterpret_cast<PhysicalObject*>(m)->invInertia;
    EXPECT_EQ(inv.x + inv.y + inv.z, 0.0f);
    // The axis with the unusable inertia gets an inverse of 0: it cannot be turned, and no NaN
    // reaches the orientation.
    EXPECT_EQ(reinterpret_cast<PhysicalObject*>(n)->invInertia.y, 0.0f);
    for (Thing* t : {n, f}) {
        const auto* o = reinterpret_cast<PhysicalObject*>(t);
        for (f32 v : {t->pos().x, t->pos().y, t->pos().z, t->quat.x, t->quat.w, o->angMomentum.x, o->angMomentum.y})
            EXPECT_TRUE(std::isfinite(v));
        // Bad inertia affects turning only; both objects must still fall.
        EXPECT_LT(t->pos().y, 10.2f);
    }
}

// ---------------------------------------------------------------------------
// Movers.

TEST_F(Destructibles, AMoverWrapsToItsStartAndStopsDead)
{
    // Keys one unit of distance per unit of time apart along each leg, so track time and distance
    // travelled can be read as the same number.
    const u32 track = Track({P(0, 2, 0), P(10, 2, 0), P(10, 2, 10)}, {0.0f, 10.0f, 20.0f});
    Spec still = Shape(2); // no collision: not dynamic, placed on the key
    // At speed 0 the next key is (1, 2, 0). The thing without collision is put there; the other
    // stays at the start with the velocity that covers 1 unit in 1/60 s, which is 60. Speed 6 adds
    // 6/60 = 0.1 unit, hence 66.
    struct Case {
        const char* name;
        u32 record;
        f32 speed;
        Vector4 pos, vel;
    } cases[] = {
        {"placed, speed 0", Record(still), 0.0f, P(1, 2, 0), V(0, 0, 0)},
        {"by velocity, speed 0", Record(Shape(0)), 0.0f, P(0, 2, 0), V(60, 0, 0)},
        {"by velocity, speed 6", Record(Shape(0)), 6.0f, P(0, 2, 0), V(66, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created away from the track on purpose: the expected positions show that the track, not
        // the creation position, decides where a mover is.
        Thing* t = Make(THING_PHYSICAL, c.record, DESTRUCTIBLE_MOVER, P(30, 2, 30), {}, track, c.speed);
        ASSERT_TRUE(Thing_IsKind(t, g_moverVTable));
        Mover_PreMove(t);
        EXPECT_TRUE(Near(t->pos(), c.pos, 1e-3f));
        EXPECT_TRUE(Near(t->vel, c.vel, 1e-2f));
        Destructible_Release(t);
    }

    // Script control through the path that names it.
    auto* path = static_cast<TilePath*>(Allocate(sizeof(TilePath), 0, "test path"));
    std::memset(static_cast<void*>(path), 0, sizeof *path);
    Thing* t = Make(THING_PHYSICAL, Record(Shape(0)), DESTRUCTIBLE_MOVER, P(30, 2, 30), {}, track, 1.0f);
    path->thing = H32<Thing>::From(t);
    // The words of the action: first the mode, then which end to jump to, then the new speed; the
    // last is the handle of the path, which leads to the mover.
    u32 stop[6] = {TAC_STOP, TAC_TO_END, 0, 0, 1, Port_PtrToHandle(path)};
    {
        // As a trigger runs it: its pack holds the path, while the track lies in the mover's own pack.
        TacScope pack;
        pack.Add(reinterpret_cast<const u8*>(path), sizeof *path);
        // The pack is the running one only until the closing brace; the later actions run without
        // it.
        TacScopeGuard running(&pack);
        EXPECT_EQ(ActionMoveableChangeMode(stop), 1);
    }
    EXPECT_TRUE(Near(t->pos(), P(10, 2, 10)));
    Mover_PreMove(t);
    EXPECT_TRUE(Near(t->vel, V(0, 0, 0))) << "stopped: cars on it stand still";
    u32 start[6] = {TAC_START, TAC_TO_START, 4, 0, 1, Port_PtrToHandle(path)};
    ActionMoveableChangeMode(start);
    EXPECT_FLOAT_EQ(reinterpret_cast<Destructible*>(t)->speed, 4.0f);
    EXPECT_TRUE(Near(t->pos(), P(0, 2, 0)));
    Mover_PreMove(t);
    // From the first key at speed 4 the step is 4/60 of a unit in 1/60 s, so the velocity equals
    // the speed.
    EXPECT_TRUE(Near(t->vel, V(4, 0, 0), 1e-2f));
    u32 kill[6] = {TAC_KILL, 0, 0, 0, 1, Port_PtrToHandle(path)};
    ActionMoveableChangeMode(kill);
    EXPECT_TRUE(t->flags & THING_FLAG_RELEASED);
    Deallocate(path);
}

} // namespace
