// Blasts: which things in the grid they reach, the falloff and the push by
// mass, the team rules, terrain in the way, the car effects, hit sequences,
// the flashes and the rumble.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "car_info_builder.h"
#include "collision_script.h"
#include "components.h"
#include "effect_writer.h"
#include "event_seq.h"
#include "game_settings.h"
#include "key_tracks.h"
#include "particles.h"
#include "standin_calls.h"
#include "test_arena.h"
#include "thing_kinds.h"
#include "thing_ops.h"
#include "world.h"

using namespace EffectWriter;

namespace {

// One call of TestImpact. The collision info is copied, so it can be checked after the blast has
// returned.
struct Hit {
    s32 damage;
    f32 impulse;
    CollisionInfo info;
};
// Both maps are keyed by address and read with operator[]: an unregistered thing weighs 0, and a
// thing that was not reached has an empty list of hits.
std::map<const Thing*, f32> s_mass;
std::map<const Thing*, std::vector<Hit>> s_hits;

f32 TestMass(Thing* t) { return s_mass[t]; }
void TestImpact(Thing* t, CollisionInfo* hit, s32 damage, f32 impulse) { s_hits[t].push_back({damage, impulse, *hit}); }

// Static, because the targets hold a handle to it and are still released through it in TearDown,
// after the test body has ended.
ThingVTable s_table;

// Counts lines that are the bare name or the name followed by an opening bracket, whatever the
// arguments. "CarA_SlaveWeaponStop" matches "CarA_SlaveWeaponStop(2)" but not a longer name that
// merely begins the same way.
size_t Count(const std::string& call)
{
    const auto& c = StandIn_Calls();
    return size_t(std::count_if(c.begin(), c.end(), [&](const std::string& s) {
        return s == call || s.rfind(call + "(", 0) == 0;
    }));
}
// Needs the whole line to match, arguments included, where Count looks at the name alone.
bool Called(const std::string& line)
{
    const auto& c = StandIn_Calls();
    return std::find(c.begin(), c.end(), line) != c.end();
}

// The defaults describe a blast that reaches destructibles whoever owns them, at full force up to
// 10 units and fading to nothing at 30. The damage type is also the damage value the tests expect
// to be dealt, hence the 5 in their checks.
struct BlastSpec {
    u8 targets = BLAST_TARGET_DESTRUCTIBLES;
    u8 team = 1;
    u8 occluded = 0;
    u8 effect = 0;
    s32 damageType = 5;
    f32 force = 1000;
    f32 inner = 10, outer = 30;
    bool hitSequence = false;
    u8 flash = 0;
    u8 rumble = 0;
};

class Blasts : public ::testing::Test {
protected:
    // The owners of the things a test makes: they outlive the test's body,
    // since TearDown releases those things, and a release reads its owner.
    Player a_{}, b_{};

    static void SetUpTestSuite() { TestEnv::EnsureGameHeap(); }
    void SetUp() override
    {
        // Targets behave as debris except for the two entries replaced below, which supply the
        // scripted mass and record the impact.
        for (u32 i = 0; i < THING_V_COUNT; i++)
            s_table[i] = g_debrisVTable[i];
        s_table[THING_V_GET_MASS] = FnHandle(&TestMass);
        s_table[THING_V_DYNAMIC_COLLIDE_IMPACT] = FnHandle(&TestImpact);
        s_mass.clear();
        s_hits.clear();
        CollisionScript::Clear();
        const Vector4 lo{-500, 0, -500, 1}, hi{500, 0, 500, 1};
        Grid_Init(&lo, &hi, 16, 16);
        ThingManager_VORDA_Init();
        StandIn_Reset();
        FlashHolder_Init();
        // Variable 408 is the one the rumble test sets to 1 for a playing demo. It is cleared both
        // here and in TearDown so that no test inherits it.
        GameSettings_SetCodeVariable(408, 0, 0);
    }
    void TearDown() override
    {
        CollisionScript::Clear();
        ThingManager_VORDA_Release();
        GameSettings_SetCodeVariable(408, 0, 0);
    }

    // A test-kind thing in the destructibles' layer at x along the x axis.
    Thing* Target(f32 x, f32 mass = 10, u32 player = 0, u32 flags = 0, s16 collision = THING_COLLIDE_OBOX)
    {
        // The thing is made as a physical one and then given the test table, so its impacts land
        // in s_hits.
        Thing* t = ThingManager_VORDA_CreateThing(THING_PHYSICAL, nullptr);
        t->vtable = H32<u32>::From(s_table);
        t->pos() = Vector4{x, 0, 0, 1};
        t->radius = 1;
        // Added to the flags that creation set, not written over them.
        t->flags |= flags;
        t->player.v = player;
        t->collisionType = collision;
        s_mass[t] = mass;
        Thing_AddToGrid(t, GRID_LAYER_DESTRUCTIBLES);
        return t;
    }
    CarA* Car(f32 x, u32 player = 0)
    {
        auto* car = reinterpret_cast<CarA*>(ThingManager_VORDA_CreateThing(THING_CAR, TestEnv::TestCarParams()));
        car->base.pos() = Vector4{x, 0, 0, 1};
        car->base.radius = 1;
        car->base.player.v = player;
        car->base.collisionType = THING_COLLIDE_OBOX;
        Thing_AddToGrid(&car->base, GRID_LAYER_CARS);
        return car;
    }
    // The blast record in a block of its own; its handle stays valid while the fixture lives.
    const BlastRecord* Make(const BlastSpec& s)
    {
        // Everything is laid out in one block by offset and joined with Link; it becomes usable
        // game memory only when Placed takes it at the end.
        Block b;
        BlastDamage d{};
        d.targets = s.targets;
        d.occluded = s.occluded;
        d.effect = s.effect;
        d.damageType = s.damageType;
        d.force = s.force;
        const u32 dmg = b.Add(d);
        if (s.hitSequence)
            b.Link(dmg + offsetof(BlastDamage, hitDebris), hitScript_ = Script(b, {}));
        // A single key holds both radii, inner first and outer second.
        const u32 keys = b.Add(KeyPoint{s.inner, s.outer, 0, 0, 0, {}});
        BlastRecord r{};
        r.blast = 1;
        r.team = s.team;
        r.flash = s.flash;
        r.rumble[1] = s.rumble;
        r.numRadiusKeys = 1;
        const u32 at = b.Add(r);
        b.Link(at + offsetof(BlastRecord, damage), dmg);
        b.Link(at + offsetof(BlastRecord, radius), keys);
        // Each Placed is held by pointer, so records returned earlier stay put when the vector
        // grows.
        blocks_.push_back(std::make_unique<Placed>(b));
        // hitScript_ keeps the offset from an earlier call and would mean nothing in this block,
        // so it is read only when this spec has a hit sequence.
        hitHandle_ = s.hitSequence ? blocks_.back()->Handle(hitScript_) : 0;
        return blocks_.back()->At<BlastRecord>(at);
    }
    // A sequence at the origin owned by `owner` to set the blast off from.
    EventSeq* Source(u32 owner)
    {
        DebrisParams p{};
        p.quat = Quaternion{0, 0, 0, 1};
        p.owner = owner;
        auto* seq = reinterpret_cast<EventSeq*>(ThingManager_VORDA_CreateThing(THING_DEBRIS, &p));
        // Making things may itself be logged, so the log is emptied here. What the tests count
        // afterwards comes from the blast alone, provided the source is made after the targets and
        // cars.
        StandIn_Reset();
        return seq;
    }
    // Always goes off at the origin. Without a given source a fresh one with no owner is made,
    // which also empties the call log.
    void Blast(const BlastRecord* r, EventSeq* source = nullptr)
    {
        const Vector4 origin{0, 0, 0, 1};
        Blast_Play(r, &origin, source ? source : Source(0));
    }
    // Gives the last impulse, or -1 for a thing the blast never reached, which tells it apart from
    // a hit with no push.
    static f32 Impulse(const Thing* t) { return s_hits[t].empty() ? -1.0f : s_hits[t].back().impulse; }

    std::vector<std::unique_ptr<Placed>> blocks_;
    u32 hitScript_ = 0, hitHandle_ = 0;
};

// The falloff is (outer - distance) / (outer - inner), at most 1, so at 20 it is (30 - 20) / 20 =
// 0.5. The expected push is mass times a speed capped at 600: mass 10 gives 10 x 100 = 1000, while
// mass 1 would give 1000 and is held at 600.
TEST_F(Blasts, PushFallsOffWithDistanceAndIsSpreadOverMass)
{
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    struct Case {
        const char* name;
        f32 x, mass, impulse; // -1: not reached
    };
    const Case cases[] = {
        {"centre: the whole force over mass 10", 0, 10, 1000},
        {"inside the inner radius: whole", 9, 10, 1000},
        {"halfway out: half", 20, 10, 500},
        {"at the outer radius: nothing", 30, 10, -1},
        {"beyond: nothing", 31, 10, -1},
        {"mass 1: capped at 600", 0, 1, 600},
        {"mass 0.005: 0.005 x min(2000 F, 600)", 0, 0.005f, 3},
        {"mass 0.005 halfway: still the cap", 20, 0.005f, 3},
        {"mass NaN: damage without push", 0, nan, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A later target may get the address of an earlier one, so old hits must go before each
        // case.
        s_hits.clear();
        Thing* t = Target(c.x, c.mass);
        Blast(Make({}));
        EXPECT_NEAR(Impulse(t), c.impulse, 1e-3f);
        // Unreached cases have no last hit to read. The NaN case passes with impulse 0, so its
        // damage is checked as well.
        if (c.impulse >= 0) {
            EXPECT_EQ(s_hits[t].back().damage, 5);
        }
        ThingManager_VORDA_Init();
    }
}

// Each target stands at 5, inside the full-force radius, with an ordinary mass, so only the flags,
// the collision type, the layers or the damage type can decide the outcome.
TEST_F(Blasts, SkipRulesLeaveTheirThingsAlone)
{
    struct Case {
        const char* name;
        u32 flags;
        s16 collision;
        u8 targets;
        s32 damageType;
        bool hit;
    };
    const Case cases[] = {
        {"at rest, no damage type", THING_FLAG_AT_REST, THING_COLLIDE_OBOX, BLAST_TARGET_DESTRUCTIBLES, 0, false},
        {"at rest, with a damage type", THING_FLAG_AT_REST, THING_COLLIDE_OBOX, BLAST_TARGET_DESTRUCTIBLES, 3, true},
        {"moving, no damage type", 0, THING_COLLIDE_OBOX, BLAST_TARGET_DESTRUCTIBLES, 0, true},
        {"dead", THING_FLAG_DEAD, THING_COLLIDE_OBOX, BLAST_TARGET_DESTRUCTIBLES, 3, false},
        {"released", THING_FLAG_RELEASED, THING_COLLIDE_OBOX, BLAST_TARGET_DESTRUCTIBLES, 3, false},
        {"bit 0x1000000", 0x1000000, THING_COLLIDE_OBOX, BLAST_TARGET_DESTRUCTIBLES, 3, false},
        {"no collision", 0, THING_COLLIDE_NONE, BLAST_TARGET_DESTRUCTIBLES, 3, false},
        {"a ray thing without 0x4", 0, THING_COLLIDE_RAY, BLAST_TARGET_DESTRUCTIBLES, 3, false},
        {"a ray thing with 0x4", 0, THING_COLLIDE_RAY, BLAST_TARGET_DESTRUCTIBLES | BLAST_TARGET_PROJECTILES, 3, true},
        {"a layer not searched", 0, THING_COLLIDE_OBOX, BLAST_TARGET_CARS, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_hits.clear();
        Thing* t = Target(5, 10, 0, c.flags, c.collision);
        BlastSpec s;
        s.targets = c.targets;
        s.damageType = c.damageType;
        Blast(Make(s));
        EXPECT_EQ(!s_hits[t].empty(), c.hit);
        ThingManager_VORDA_Init();
    }
}

// All three things stand within the inner radius, so distance plays no part; ownership is compared
// by player handle.
TEST_F(Blasts, TeamRulesByTheSequencesOwner)
{
    const u32 ha = Port_PtrToHandle(&a_), hb = Port_PtrToHandle(&b_);
    struct Case {
        const char* name;
        u8 team;
        u32 owner;
        bool own, other, none;
    };
    // With no owner, team 2 hits nothing, not even the thing that has no player either. The
    // flashes treat that same pair of null owners as equal.
    const Case cases[] = {
        {"team 0 spares the owner's own", 0, ha, false, true, true},
        {"team 2 hits only the owner's own", 2, ha, true, false, false},
        {"other teams hit all", 1, ha, true, true, true},
        {"no owner, team 2: nothing", 2, 0, false, false, false},
        {"no owner, team 0: all", 0, 0, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_hits.clear();
        Thing* own = Target(1, 10, ha);
        Thing* other = Target(2, 10, hb);
        Thing* none = Target(3, 10, 0);
        BlastSpec s;
        s.team = c.team;
        Blast(Make(s), Source(c.owner));
        EXPECT_EQ(!s_hits[own].empty(), c.own);
        EXPECT_EQ(!s_hits[other].empty(), c.other);
        EXPECT_EQ(!s_hits[none].empty(), c.none);
        ThingManager_VORDA_Init();
    }
}

TEST_F(Blasts, TerrainInTheWayShieldsWhenOccluded)
{
    // A wall at x = 5 between the centre and the car.
    CollisionScript::SetRay([](const Vector4& start, const Vector4& dir, f32, CollisionInfo*) {
        // `dir` spans the whole ray, so start plus dir is its end. From the centre to the car, 0 <
        // 5 and 8 > 5 report a hit; the near thing's ray ends at 3 and passes. Only rays going
        // outward through the wall count.
        return (start.x < 5 && start.x + dir.x > 5) ? 1 : 0;
    });
    for (u8 occluded : {u8(1), u8(0)}) {
        SCOPED_TRACE(occluded);
        Car(8); // beyond the wall
        Thing* near = Target(3);
        BlastSpec s;
        s.targets = BLAST_TARGET_CARS | BLAST_TARGET_DESTRUCTIBLES;
        s.occluded = occluded;
        s.effect = 3;
        s.hitSequence = true;
        Blast(Make(s));
        // The car's share of each count below. The near thing always adds one hit sequence, so one
        // is expected with the wall in force and two without.
        const size_t hits = occluded ? 0 : 1;
        EXPECT_EQ(Count("CarA_DynamicCollideImpact"), hits) << "damage and push";
        EXPECT_EQ(Count("CarA_SlaveWeaponStop"), hits) << "car effect";
        EXPECT_EQ(StandIn_Spawns().size(), hits + 1) << "hit sequences: the near thing's and the car's";
        EXPECT_FALSE(s_hits[near].empty()) << "the near thing has no wall before it";
        ThingManager_VORDA_Init();
        StandIn_Reset();
    }
}

TEST_F(Blasts, ImpactRecordAndHitSequence)
{
    Thing* centre = Target(0);
    Thing* side = Target(0);
    // The position, rotation and velocity are all given distinctive values, because the hit
    // sequence is expected to copy each of them from the thing it strikes.
    side->pos() = Vector4{0, 0, 4, 1};
    side->quat = Quaternion{0, 1, 0, 0};
    side->vel = Vector4{1, 2, 3, 0};
    BlastSpec s;
    s.hitSequence = true;
    const BlastRecord* r = Make(s);
    // Made here rather than inside Blast so that its handle can be compared with thingB.
    EventSeq* src = Source(0);
    Blast(r, src);
    ASSERT_EQ(s_hits[centre].size(), 1u);
    // This target is at distance zero and has no direction to push along, so the upward normal is
    // a special case.
    const CollisionInfo& c = s_hits[centre][0].info;
    EXPECT_EQ(c.normal.y, 1.0f) << "straight up from the centre itself";
    EXPECT_EQ(c.thingA.v, Port_PtrToHandle(centre));
    EXPECT_EQ(c.thingB.v, Port_PtrToHandle(src));
    EXPECT_EQ(c.material.v, 0u);
    const CollisionInfo& d = s_hits[side][0].info;
    // The normal points from the centre to the thing: (0, 0, 4) over its length 4 is (0, 0, 1).
    EXPECT_FLOAT_EQ(d.normal.z, 1.0f);
    EXPECT_EQ(d.pos.z, 0.0f) << "at the centre";

    const auto& spawns = StandIn_Spawns();
    ASSERT_EQ(spawns.size(), 2u);
    // The order in which the two things are struck is not relied on, so the side thing's sequence
    // is picked out by its z of 4.
    const auto hit = spawns[0].As<DebrisParams>().pos.z == 4 ? spawns[0].As<DebrisParams>() : spawns[1].As<DebrisParams>();
    EXPECT_EQ(spawns[1].type, THING_DEBRIS);
    EXPECT_EQ(hit.debris, hitHandle_);
    EXPECT_EQ(hit.pos.z, 4.0f);
    EXPECT_EQ(hit.quat.y, 1.0f);
    EXPECT_EQ(hit.vel.z, 3.0f);
    // The source's owner is handed on to the hit sequence, and this source has none.
    EXPECT_EQ(hit.owner, 0u);
}

TEST_F(Blasts, CarEffectsStopTheirWeapon)
{
    TestEnv::CarInfoBuilder data;
    data.collider->maxHealth = 321;
    // With mass 1 the full force of 1000 is held at 600, the impulse in the call checked at the
    // end of the loop.
    data.collider->mass = 1.0f;
    struct Case {
        u8 effect;
        s32 weapon, rpm;
    };
    // Each row gives the effect, the weapon slot it stops and the rpm left in that slot. The slots
    // do not follow the effects in order: effect 5 stops slot 4 and effect 6 stops slot 3.
    for (const Case& c : {Case{2, 0, 9000}, Case{3, 1, 5000}, Case{4, 2, 0}, Case{5, 4, 0}, Case{6, 3, 0}}) {
        SCOPED_TRACE(int(c.effect));
        CarA* car = Car(0);
        car->vehicleIface.v = data.Handle();
        car->base.health = 5;
        car->partVisMask = 0xFF;
        // A value no effect leaves behind, so an expected 0 proves that the slot was written.
        car->slaveWeaponRpm[c.weapon] = 1234;
        car->base.axis(1) = Vector4{0, 1, 0, 0};
        // A slave of tag 2 in the motion state's list, there to show that effect 5 releases it and
        // the other effects keep it.
        Thing* tagged = ThingManager_VORDA_CreateSlave(THING_ATTACH, nullptr, 0);
        tagged->slaveTag = 2;
        ThingManagerList_Append(&car->motionState.slaves, tagged);
        BlastSpec s;
        s.targets = BLAST_TARGET_CARS;
        s.effect = c.effect;
        Blast(Make(s));
        EXPECT_TRUE(Called("CarA_SlaveWeaponStop(" + std::to_string(c.weapon) + ")"));
        EXPECT_EQ(car->slaveWeaponRpm[c.weapon], c.rpm);
        EXPECT_EQ(Count("CarA_StuntImpulse"), c.effect == 2 ? 1u : 0u);
        if (c.effect == 2) {
            EXPECT_TRUE(Called("CarA_StuntImpulse(-9)"));
        }
        // Effect 5 alone fills health to the collider's maximum, clears the part mask and drops
        // the tagged slave; the other effects must leave all three as they were set above.
        EXPECT_EQ(car->base.health, c.effect == 5 ? 321 : 5);
        EXPECT_EQ(car->partVisMask, c.effect == 5 ? 0u : 0xFFu);
        EXPECT_EQ(ThingManagerList_Get(&car->motionState.slaves, tagged) == 0, c.effect == 5)
            << "the motion state's slaves of tag 2 released";
        EXPECT_TRUE(Called("CarA_DynamicCollideImpact(5, 600, 2)")) << "pushed from two units above the centre";
        ThingManager_VORDA_Init();
        StandIn_Reset();
    }
}

// The flashes started: thing handle and strength.
std::map<u32, f32> Flashes()
{
    // Keyed by thing handle, so a test can compare the whole set at once, with cars that should
    // not flash showing up as extra entries.
    std::map<u32, f32> out;
    for (Flash& f : g_pFlash)
        if (f.flash)
            out[u32(f.thingHandle)] = f.time;
    // Reading also empties the holder, so each call returns only the flashes started since the
    // previous one.
    FlashHolder_Init();
    return out;
}

// The cars stand at 20, 5, 40 and 0, and `targets` is 0, so the blast searches no layer for damage
// and the flashes are seen to work without it.
TEST_F(Blasts, FlashesReachEachCarByItsOwnRule)
{
    const u32 ha = Port_PtrToHandle(&a_), hb = Port_PtrToHandle(&b_);
    const u32 own = Port_PtrToHandle(Car(20, ha));
    const u32 other = Port_PtrToHandle(Car(5, hb));
    Car(40, hb);
    const u32 stranger = Port_PtrToHandle(Car(0, 0));
    BlastSpec s;
    s.flash = 1;
    s.team = 0;
    s.targets = 0;
    Blast(Make(s), Source(ha));
    EXPECT_EQ(Flashes(), (std::map<u32, f32>{{other, 1.0f}, {stranger, 1.0f}}))
        << "not the owner's own, none beyond the outer radius";

    // Team 2 with no owner: two null owners count as the same.
    s.team = 2;
    // Only the car without a player matches the missing owner. The damage rules differ here:
    // there, team 2 without an owner hits nothing.
    Blast(Make(s), Source(0));
    EXPECT_EQ(Flashes(), (std::map<u32, f32>{{stranger, 1.0f}}));

    // The owner's own at halfway, by team 2.
    Blast(Make(s), Source(ha));
    // At 20 units the strength is (30 - 20) / (30 - 10) = 0.5, the same falloff as the push.
    EXPECT_EQ(Flashes(), (std::map<u32, f32>{{own, 0.5f}}));
}

// The same record is played twice and only variable 408 changes in between, so the first blast
// shows that the record does rumble.
TEST_F(Blasts, NoRumbleWhileADemoPlays)
{
    BlastSpec s;
    s.rumble = 1;
    Blast(Make(s));
    EXPECT_EQ(Count("ForceFeedback_Play"), 1u);
    StandIn_Reset();
    GameSettings_SetCodeVariable(408, 0, 1);
    Blast(Make(s));
    EXPECT_EQ(Count("ForceFeedback_Play"), 0u);
}

// Goes through an event sequence instead of calling Blast_Play directly, to check that the entry's
// offset is added to the sequence's position.
TEST_F(Blasts, ABlastEntryGoesOffAtItsPlacedPosition)
{
    Thing* t = Target(12);
    Block b;
    BlastDamage d{};
    d.targets = BLAST_TARGET_DESTRUCTIBLES;
    d.damageType = 1;
    d.force = 1000;
    const u32 dmg = b.Add(d);
    // Inner radius 1 and outer radius 3 are too small to reach the target at 12 from the origin,
    // so a hit proves that the offset was applied.
    const u32 keys = b.Add(KeyPoint{1, 3, 0, 0, 0, {}});
    BlastRecord r{};
    r.blast = 1;
    r.team = 1;
    r.numRadiusKeys = 1;
    const u32 rec = b.Add(r);
    b.Link(rec + offsetof(BlastRecord, damage), dmg);
    b.Link(rec + offsetof(BlastRecord, radius), keys);
    // Link writes into the block and not into `r`, so this copy still has a null damage field;
    // only its radius keys are linked.
    BlastRecord noDamage = r;
    const u32 broken = b.Add(noDamage);
    b.Link(broken + offsetof(BlastRecord, radius), keys);
    const u32 script = Script(b, {Spawn(EVSEQ_OP_BLAST, broken, FixedEmit(b, {})),
                                  Spawn(EVSEQ_OP_BLAST, rec, FixedEmit(b, {10, 0, 0, 0, 0, 0}))});
    Placed placed(b);
    DebrisParams p{};
    p.quat = Quaternion{0, 0, 0, 1};
    p.debris = placed.Handle(script);
    Thing* seq = ThingManager_VORDA_CreateThing(THING_DEBRIS, &p);
    // Moving the sequence is what plays its entries.
    EventSeq_Move(seq);
    ASSERT_EQ(s_hits[t].size(), 1u) << "2 units from the offset centre, none from the record without damage";
    // The centre is at x = 10, so the target is 2 away: (3 - 2) / (3 - 1) = 0.5 of the force of
    // 1000. Mass 10 keeps it clear of the cap.
    EXPECT_NEAR(s_hits[t][0].impulse, 500, 1e-3f);
}

} // namespace
