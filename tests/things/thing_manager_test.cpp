// The thing pools and the thing manager's frame, with a test kind whose
// operations count their calls and scripted terrain and thing contacts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "car_info_builder.h"
#include "collision_script.h"
#include "components.h"
#include "game_states.h"
#include "test_players.h"
#include "thing_manager.h"
#include "time_handler.h"
#include "world.h"

namespace {

// What one thing of the test kind answers and what it was asked.
struct Probe {
    f32 mass = 1.0f;
    SurfaceMaterial surface = g_defaultSurfaceScript;
    // Counts of how often each operation ran on this thing. They add up over frames until the
    // fixture clears the probes.
    int preMoves = 0, moves = 0, draws = 0, rotations = 0;
    std::vector<std::pair<s32, f32>> impacts; // damage, impulse
    Vector4 lastNormal{};
    Thing* makeOnRelease = nullptr;
};
// Keyed by address, so a slot that is released and handed out again within a test goes on with the
// same probe and its old counts.
std::map<const Thing*, Probe> s_probes;
std::vector<const Thing*> s_moveOrder;
// At -1 a release creates nothing. From 0 up it is the pool type of the thing made during each
// release of the test kind.
s32 s_makeOnReleaseType = -1;

// Asking about an unknown thing creates a default probe. Map entries do not move when others are
// added, so the surface pointer handed to the manager stays good.
Probe& P(const Thing* t) { return s_probes[t]; }

s32 TestPreMove(Thing* t) { return ++P(t).preMoves; }
s32 TestMove(Thing* t)
{
    P(t).moves++;
    s_moveOrder.push_back(t);
    return 1;
}
void TestDraw(Thing* t) { P(t).draws++; }
f32 TestMass(Thing* t) { return P(t).mass; }
SurfaceMaterial* TestSurface(Thing* t) { return &P(t).surface; }
void TestImpact(Thing* t, CollisionInfo* hit, s32 damage, f32 impulse)
{
    P(t).impacts.emplace_back(damage, impulse);
    // The contact record belongs to the caller and may be filled again later, so the normal is
    // copied.
    P(t).lastNormal = hit->normal;
}
void TestRotation(Thing* t, f32) { P(t).rotations++; }
void TestRelease(Thing* t)
{
    Thing_Release(t);
    // The new thing is made after the real release has run, in the middle of whatever pass is
    // releasing. It keeps its own pool's table, so releasing it does not create yet another.
    if (s_makeOnReleaseType >= 0)
        P(t).makeOnRelease = ThingManager_VORDA_CreateThing(s_makeOnReleaseType, s_makeOnReleaseType == THING_CAR ? TestEnv::TestCarParams() : nullptr);
}

ThingVTable s_testTable;

void BuildTestTable()
{
    // Start from a pool's table (its unnamed slots are the common defaults), then our own.
    for (u32 i = 0; i < THING_V_COUNT; i++)
        s_testTable[i] = g_debrisVTable[i];
    // The pool's own init, release and other replaced operations must not run on the test kind,
    // since its things may come from pools with quite different layouts.
    s_testTable[THING_V_INIT] = FnHandle(&Thing_Init);
    s_testTable[THING_V_RELEASE] = FnHandle(&TestRelease);
    s_testTable[THING_V_PRE_MOVE] = FnHandle(&TestPreMove);
    s_testTable[THING_V_MOVE] = FnHandle(&TestMove);
    s_testTable[THING_V_DRAW] = FnHandle(&TestDraw);
    s_testTable[THING_V_GET_MASS] = FnHandle(&TestMass);
    s_testTable[THING_V_GET_SURFACE_SCRIPT] = FnHandle(&TestSurface);
    s_testTable[THING_V_DYNAMIC_COLLIDE_IMPACT] = FnHandle(&TestImpact);
    s_testTable[THING_V_DYNAMIC_ROTATION] = FnHandle(&TestRotation);
}

constexpr f32 kFrame = 1.0f / 60.0f;

class Things : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Some tests call SetUp and TearDown themselves to get fresh pools for each case of a
        // table, so both must work when run repeatedly within one test.
        BuildTestTable();
        s_probes.clear();
        s_moveOrder.clear();
        s_makeOnReleaseType = -1;
        CollisionScript::Clear();
        const Vector4 lo{-500, 0, -500, 1}, hi{500, 0, 500, 1};
        Grid_Init(&lo, &hi, 16, 16);
        ThingManager_VORDA_Init();
        g_fDeltaTimeSec = kFrame;
        g_bFreezeWorld = 0;
    }
    void TearDown() override
    {
        // Scripted contacts often capture a test's locals by reference, and those are gone by now.
        // They are dropped before anything else can call them.
        CollisionScript::Clear();
        // Tests that need terrain point this at a World on their own stack, so the handle must not
        // outlive them.
        g_worldData.world = H32<World>{};
        ThingManager_VORDA_Release();
    }

    // A test-kind thing of pool `type` at x, moving at vx along x.
    Thing* Make(s32 type = THING_PHYSICAL, f32 x = 0.0f, f32 vx = 0.0f, u32 flags = 0)
    {
        Thing* t = ThingManager_VORDA_CreateThing(type, type == THING_CAR ? TestEnv::TestCarParams() : nullptr);
        // A pool with no free slot answers null, which is passed on to the test.
        if (!t)
            return nullptr;
        // The table is swapped after creation, so the slot is set up by its own pool's operations
        // and what is counted starts from here.
        t->vtable = H32<u32>::From(s_testTable);
        t->pos() = Vector4{x, 0, 0, 1};
        t->vel = Vector4{vx, 0, 0, 0};
        t->flags |= flags;
        // A health above 0 matters to the overlap response: a thing at 0 is collided with and not
        // pushed apart.
        t->health = 100;
        P(t);
        return t;
    }
    // A mover: a ray thing in the grid's layer 0.
    Thing* Mover(f32 x, f32 vx)
    {
        // Without the dynamic flag the frame does not treat the thing as a mover, and its velocity
        // would leave the position unchanged.
        Thing* t = Make(THING_PHYSICAL, x, vx, THING_FLAG_DYNAMIC);
        t->collisionType = THING_COLLIDE_RAY;
        t->radius = 1.0f;
        Thing_AddToGrid(t, 0);
        return t;
    }
    // Every pair tested meets at `time` into the sub-step; answers the count of tests.
    const int& ContactEverySubStep(f32 time)
    {
        // The caller gets a reference to this counter, so it reads the number of tests after the
        // frame has run. The script overwrites the sub-step's time with a fixed value, however
        // much of the frame is left.
        contacts_ = 0;
        CollisionScript::SetThings([this, time](Thing*, Thing*, f32* dt, CollisionInfo* hit) {
            contacts_++;
            hit->type = 1;
            hit->normal = Vector4{-1, 0, 0, 0};
            *dt = time;
            return 1;
        });
        return contacts_;
    }
    int contacts_ = 0;
    static u32 H(const Thing* t) { return Port_PtrToHandle(t); }
    static bool OnList(const ThingList& list, const Thing* t)
    {
        return ThingManagerList_Get(const_cast<ThingList*>(&list), const_cast<Thing*>(t)) != 0;
    }
};

// ---------------------------------------------------------------------------
// Pools.

TEST_F(Things, PoolsHandOutFromTheTopThenLastInFirstOut)
{
    ThingPools& p = g_thingManager_VORDA;
    // Nine requests for a pool of eight: slots 7 down to 0 are handed out, then null.
    Thing* cars[9];
    for (Thing*& c : cars)
        c = ThingManager_VORDA_CreateThing(THING_CAR, TestEnv::TestCarParams());
    EXPECT_EQ(cars[0], &p.cars[7].base);
    EXPECT_EQ(cars[1], &p.cars[6].base);
    EXPECT_EQ(cars[7], &p.cars[0].base);
    EXPECT_EQ(cars[8], nullptr) << "a ninth car while eight are active";
    // Each car took its rack from pool 8 as a slave on its motion state's list.
    EXPECT_EQ(ThingManagerList_GetByType(&p.cars[7].motionState.slaves, THING_RACK), &p.wildCardRacks[15].base);
    // The rack is reached through its car alone, so walking the active list does not meet it a
    // second time.
    EXPECT_FALSE(OnList(p.activeList, &p.wildCardRacks[15].base));

    // Released: marked and still listed until the removal pass; a second release returns it once.
    Thing_ReleaseOp(cars[3]);
    Thing_ReleaseOp(cars[3]);
    EXPECT_EQ(cars[3]->flags & THING_RELEASE_MARK, THING_RELEASE_MARK);
    EXPECT_TRUE(OnList(p.activeList, cars[3]));
    // A released car still occupies its slot until the removal pass, so the pool stays empty here.
    EXPECT_EQ(ThingManager_VORDA_CreateThing(THING_CAR, TestEnv::TestCarParams()), nullptr);
    ThingManagerList_RemoveReleasedThings(&p.activeList);
    EXPECT_FALSE(OnList(p.activeList, cars[3]));
    EXPECT_EQ(cars[3]->flags & (THING_FLAG_FREE | THING_FLAG_RELEASED), THING_FLAG_FREE);
    EXPECT_EQ(p.freeList[THING_CAR].head.v, H(cars[3]));
    // The pool was empty, so the returned car must be the single entry of the free list. Returning
    // it twice would have linked it to itself.
    EXPECT_EQ(cars[3]->next.v, 0u) << "returned once";
    // Racks are handed out from the top like cars: the first car has rack 15, so the fourth,
    // cars[3], has rack 15 - 3 = 12.
    EXPECT_EQ(p.freeList[THING_RACK].head.v, H(&p.wildCardRacks[12].base)) << "its rack went back with it";
    EXPECT_EQ(ThingManager_VORDA_CreateThing(THING_CAR, TestEnv::TestCarParams()), cars[3]);
    EXPECT_EQ(ThingManager_VORDA_CreateThing(THING_CAR, TestEnv::TestCarParams()), nullptr);

    // Every slot of every pool, once.
    u32 total = 0;
    // A new Init returns everything in use, so walking all the free lists must meet each slot. A
    // lost slot would lower the total and one listed twice would raise it.
    ThingManager_VORDA_Init();
    for (u32 type = 0; type < THING_POOL_COUNT; type++)
        for (u32 h = p.freeList[type].head.v; h; h = (Port_Resolve<Thing>(h)->next).v, total++)
            EXPECT_EQ(Port_Resolve<Thing>(h)->type, type);
    EXPECT_EQ(total, 1816u);
    EXPECT_EQ(p.projectiles[3].lensFlare, -1);
}

TEST_F(Things, RemovalPassReturnsEveryReleasedThingAndItsSlaves)
{
    ThingPools& p = g_thingManager_VORDA;
    ThingList list{};
    // The test puts these things on its own list and not on the active one, so the frame and the
    // manager's own passes play no part here.
    Thing* a = ThingManager_VORDA_CreateSlave(THING_ITEM, nullptr, 3);
    Thing* b = ThingManager_VORDA_CreateSlave(THING_ITEM, nullptr, 4);
    Thing* slave = ThingManager_VORDA_CreateSlave(THING_ATTACH, nullptr, 255);
    ASSERT_TRUE(a && b && slave);
    EXPECT_EQ(a->flags & THING_FLAG_SLAVE, THING_FLAG_SLAVE);
    ThingManagerList_Append(&list, a);
    ThingManagerList_Append(&list, b);
    ThingManagerList_Append(&a->slaves, slave);
    a->health = 77;
    Thing_Init(a, nullptr);
    EXPECT_EQ(a->health, 77) << "INIT leaves health alone";
    // INIT empties the thing's list of slaves, so the slave has to be put on again before the
    // release.
    ThingManagerList_Append(&a->slaves, slave);

    ThingManagerList_ReleaseAll(&list);
    ThingManagerList_RemoveReleasedThings(&list);
    EXPECT_EQ(list.head.v, 0u);
    // Free lists are last in, first out: a at the head with b behind it means that b went back
    // first.
    EXPECT_EQ(p.freeList[THING_ITEM].head.v, H(a)) << "a was returned last";
    EXPECT_EQ(a->next.v, H(b));
    // The test releases just the two items. The slave goes back because its owner does.
    EXPECT_EQ(p.freeList[THING_ATTACH].head.v, H(slave));

    // Slaves by tag go straight back.
    Thing* c = ThingManager_VORDA_CreateSlave(THING_ITEM, nullptr, 9);
    Thing* d = ThingManager_VORDA_CreateSlave(THING_ITEM, nullptr, 8);
    EXPECT_EQ(c->slaveBone, 9) << "the id names the slave's bone";
    // The search below goes by slaveTag, a field separate from the bone, so the tags are set by
    // hand.
    c->slaveTag = 9;
    d->slaveTag = 8;
    ThingManagerList_Append(&list, c);
    ThingManagerList_Append(&list, d);
    // Unlike an ordinary release, this takes the match off the list and frees it at once, with no
    // removal pass. The other item must be left as a proper list of one.
    ThingManagerList_ReleaseSlavesBySlaveType(&list, 9);
    EXPECT_EQ(list.head.v, H(d));
    EXPECT_EQ(d->next.v, 0u);
    EXPECT_EQ(c->flags & (THING_FLAG_FREE | THING_FLAG_RELEASED), THING_FLAG_FREE);
    EXPECT_EQ(p.freeList[THING_ITEM].head.v, H(c));

    CollisionInfo ci{};
    // The two things are compared as plain handle values and are not resolved, so small made-up
    // numbers will do.
    ci.thingA.v = 5;
    ci.thingB.v = 6;
    EXPECT_EQ(CollisionInfo_GetOther(&ci, 5), 6u);
    EXPECT_EQ(CollisionInfo_GetOther(&ci, 6), 5u);
    EXPECT_EQ(CollisionInfo_GetOther(&ci, 7), 5u) << "neither thing: thingA";
}

TEST_F(Things, InitReleasesWhatReleasesCreate)
{
    Thing* t = Make(THING_ITEM);
    s_makeOnReleaseType = THING_DEBRIS_PIECE;
    ThingManager_VORDA_Init();
    // A non-null result proves that the release ran and created something while Init was clearing
    // the pools. One pass alone would leave that new thing on the active list.
    ASSERT_NE(P(t).makeOnRelease, nullptr);
    EXPECT_EQ(g_thingManager_VORDA.activeList.head.v, 0u) << "the second pass took what the first made";
    EXPECT_EQ(P(t).makeOnRelease->flags & THING_FLAG_FREE, THING_FLAG_FREE);
}

TEST_F(Things, AThingReleasedMidFrameIsNeitherMovedNorDrawnAndComesBackAfterThePass)
{
    Thing* keep = Make(THING_PHYSICAL, 0, 60.0f);
    Thing* gone = Make(THING_PHYSICAL, 0, 60.0f);
    // The first thing moved (the newest, at the head) releases the other.
    static Thing* s_victim;
    s_victim = gone;
    // The table is static because the things still use it when TearDown releases them, after the
    // test's locals are gone.
    static ThingVTable releasing;
    memcpy(releasing, s_testTable, sizeof releasing);
    releasing[THING_V_MOVE] = FnHandle(+[](Thing* t) -> s32 {
        TestMove(t);
        Thing_ReleaseOp(s_victim);
        return 1;
    });
    // Made last, so it stands at the head of the active list and moves before its victim. In the
    // other order the victim would already have moved.
    Thing* releaser = Make(THING_PHYSICAL);
    releaser->vtable = H32<u32>::From(releasing);

    ThingManager_VORDA_Heartbeat();
    EXPECT_EQ(P(keep).moves, 1);
    EXPECT_EQ(P(gone).moves, 0);
    EXPECT_EQ(P(releaser).moves, 1);
    // The release happens in the middle of the walk but the slot goes back at the end of the
    // frame, so the walk can go on over a list that is still intact.
    EXPECT_EQ(g_thingManager_VORDA.freeList[THING_PHYSICAL].head.v, H(gone)) << "back after this frame's pass";
    ThingManager_VORDA_Render();
    EXPECT_EQ(P(gone).draws, 0);
    EXPECT_EQ(P(keep).draws, 1);
    keep->flags |= THING_FLAG_HIDDEN;
    ThingManager_VORDA_Render();
    EXPECT_EQ(P(keep).draws, 1) << "hidden";
    EXPECT_EQ(g_pNoRayCollideThing, nullptr);
    // The slot freed last is handed out first, and its flags no longer keep it from use.
    EXPECT_EQ(ThingManager_VORDA_CreateThing(THING_PHYSICAL, nullptr), gone);
}

// ---------------------------------------------------------------------------
// The frame.

TEST_F(Things, FrameWithoutMoversMovesNothingByVelocityButRunsEveryMove)
{
    Thing* a = Make(THING_PHYSICAL, 5, 60.0f); // not dynamic: no mover
    Thing* b = Make(THING_ITEM, 1, 0.0f, THING_FLAG_AT_REST);
    const u32 frames = g_frameCounter;
    ThingManager_VORDA_Heartbeat();
    // At 60 units a second it would have gone one unit in this frame, to 6, had it counted as a
    // mover.
    EXPECT_EQ(a->pos().x, 5.0f);
    EXPECT_EQ(P(a).moves, 1);
    EXPECT_EQ(P(b).moves, 1);
    EXPECT_EQ(P(a).preMoves, 1);
    EXPECT_EQ(P(b).preMoves, 0) << "at rest: no PRE_MOVE";
    EXPECT_EQ(g_frameCounter, frames + 1);
    // MOVE runs from the head: the newest first.
    EXPECT_EQ(s_moveOrder, (std::vector<const Thing*>{b, a}));
}

TEST_F(Things, NearContactsLiftByTheOffsetUntilTheFirstDeepOne)
{
    World world{};
    g_worldData.world = H32<World>::From(&world);
    Thing* m = Mover(0, 0);
    // The terrain script reads this by reference, so changing it between frames changes the depth
    // of the next contact.
    f32 depth = -0.1f;
    CollisionScript::SetTerrain([&](Thing*, f32*, CollisionInfo* hit) {
        hit->type = COLLISION_NEAR_CONTACT;
        hit->normal = Vector4{0, 1, 0, 0};
        hit->pos = Vector4{0, depth, 0, 1};
        return 1;
    });
    Vector4 rayDir{};
    CollisionScript::SetRay([&](const Vector4&, const Vector4& dir, f32 limit, CollisionInfo* hit) {
        rayDir = dir;
        EXPECT_EQ(limit, 1.5f);
        hit->normal = Vector4{0, 0, 1, 0};
        return 1;
    });
    ThingManager_VORDA_Heartbeat();
    // The lift is the fixed offset of 0.2, not the 0.1 by which the contact lies below the thing.
    EXPECT_NEAR(m->pos().y, 0.2f, 1e-6f) << "lifted by 0.2 without stopping";
    EXPECT_EQ(m->flags & THING_FLAG_MOVED, THING_FLAG_MOVED);
    EXPECT_EQ(P(m).impacts.size(), 1u) << "the lift answers as the sub-step's contact";

    depth = -0.25f; // deeper than 0.2: the offset becomes 0.3 and the ray's normal pushes
    m->pos().y = 0;
    ThingManager_VORDA_Heartbeat();
    EXPECT_EQ(m->pos().y, 0.0f);
    EXPECT_EQ(m->flags & (THING_FLAG_PUSHED | THING_FLAG_MOVED), THING_FLAG_PUSHED | THING_FLAG_MOVED);
    // The push goes along z, the normal the ray answered, and not along the contact's own normal,
    // which points up.
    EXPECT_NEAR(m->pushVel.z, 10.0f, 1e-5f);
    EXPECT_NEAR(rayDir.y, -0.25f, 1e-6f) << "cast toward the contact";

    depth = -0.1f;
    m->pos().y = 0;
    // The push of 10 from the last frame would still carry the thing along, so both velocities are
    // cleared before the next one.
    m->vel = m->pushVel = Vector4{0, 0, 0, 0};
    ThingManager_VORDA_Heartbeat();
    // The depth of the first frame now lifts by 0.3, because the offset outlives the frame that
    // raised it. The parts of this test must therefore keep their order: the 0.2 check has to come
    // before any deep contact.
    EXPECT_NEAR(m->pos().y, 0.3f, 1e-6f) << "0.3 for the rest of the run";
}

TEST_F(Things, OverlapsInTheTerrainArePushedOutAlongTheNormal)
{
    World world{};
    g_worldData.world = H32<World>::From(&world);
    Thing* m = Mover(0, 0);
    m->vel = Vector4{0, -4.5f, 0, 0};
    CollisionScript::SetTerrain([](Thing*, f32* t, CollisionInfo* hit) {
        hit->type = COLLISION_OVERLAP;
        hit->normal = Vector4{0, 1, 0, 0};
        *t = 0;
        return 1;
    });
    ThingManager_VORDA_Heartbeat();
    // Here d is the speed along the normal, -4.5, so the push is 15.5 + 4.5 = 20. Added to the
    // velocity it leaves 15.5 away from the ground.
    EXPECT_NEAR(m->pushVel.y, 20.0f, 1e-5f) << "15.5 - d";
    EXPECT_NEAR(m->vel.y, 15.5f, 1e-5f);
    // An overlap uses up none of the frame's time: the thing moves a full sixtieth of a second at
    // the new speed and gets no impact call.
    EXPECT_NEAR(m->pos().y, 15.5f * kFrame, 1e-5f) << "pushed, not stopped";
    EXPECT_TRUE(P(m).impacts.empty());
}

TEST_F(Things, OverlappingMoversArePushedApartOncePerPairPerFrame)
{
    struct Case {
        const char* name;
        s32 healthB;
        u32 flagsA;
        // These follow the contact's thingA and thingB, which are b and a in this test, while
        // flagsA is set on the thing named a.
        f32 pushA, pushB; // expected vel.x changes
        bool collides;
    };
    static const Case kCases[] = {
        {"both pushed", 100, 0, -5.5f, 5.5f, false},
        {"a held thing hands its push on", 100, THING_FLAG_FIXED, -11.0f, 0.0f, false},
        {"a dead one collides instead", 0, 0, 0.0f, 0.0f, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case needs empty pools and probes, or the movers of the case before would take part
        // as well.
        SetUp();
        Thing* a = Mover(0, 0);
        Thing* b = Mover(1, 0);
        a->flags |= c.flagsA;
        b->health = c.healthB;
        int tests = 0;
        CollisionScript::SetThings([&](Thing*, Thing*, f32* dt, CollisionInfo* hit) {
            tests++;
            hit->type = COLLISION_OVERLAP;
            hit->normal = Vector4{-1, 0, 0, 0};
            *dt = 0;
            return 1;
        });
        // b is the newer, so the first mover tested against a.
        ThingManager_VORDA_Heartbeat();
        if (!c.collides) {
            // Both things are movers, so a's own turn would otherwise test the pair again and push
            // twice. The push is 11 in all: 5.5 each, or the whole 11 on b when a is held.
            EXPECT_EQ(tests, 1) << "the pair is not tested again this frame";
            EXPECT_NEAR(b->vel.x, c.pushA, 1e-5f);
            EXPECT_NEAR(a->vel.x, c.pushB, 1e-5f);
            EXPECT_EQ(g_aCI[0].thingA.v, H(b));
            EXPECT_EQ(g_aCI[0].thingB.v, H(a));
            EXPECT_TRUE(P(a).impacts.empty());
            // Pushed things keep their push velocity into the next frame; then, unpushed, lose it.
            EXPECT_EQ(b->flags & THING_FLAG_PUSHED, THING_FLAG_PUSHED);
            // With no contact in the second frame, the velocity that came from the push is taken
            // off again and b is at rest.
            CollisionScript::Clear();
            ThingManager_VORDA_Heartbeat();
            EXPECT_EQ(b->vel.x, 0.0f);
            EXPECT_EQ(b->pushVel.x, 0.0f);
        } else {
            // With a dead partner the overlap is answered as an ordinary contact at time 0, which
            // uses no time, so the pair is tested again in later sub-steps.
            EXPECT_GT(tests, 1);
            EXPECT_FALSE(P(a).impacts.empty());
        }
        TearDown();
    }
}

TEST_F(Things, ZeroLengthSubStepsStopThePairAtTheEleventh)
{
    Thing* a = Mover(0, 30.0f);
    Thing* b = Mover(1, -30.0f);
    // A contact at time 0 moves the frame no further, so without a limit on such sub-steps the
    // frame would not end.
    const int& tests = ContactEverySubStep(0.0f);
    ThingManager_VORDA_Heartbeat();
    EXPECT_EQ(tests, 11);
    // At the limit both things are stopped and marked as stuck. One more sub-step, in which the
    // pair is not tested, then covers the rest of the frame.
    EXPECT_EQ(a->vel.x, 0.0f);
    EXPECT_EQ(b->vel.x, 0.0f);
    EXPECT_EQ(a->flags & THING_FLAG_STUCK, THING_FLAG_STUCK);
    EXPECT_EQ(b->flags & THING_FLAG_STUCK, THING_FLAG_STUCK);
    EXPECT_EQ(P(a).rotations, 12) << "eleven stuck sub-steps and the one that ends the frame";
}

TEST_F(Things, TinySubStepsEndTheFrameAfterAHundred)
{
    Mover(0, 1.0f);
    Mover(1, -1.0f);
    // A frame of 1/60 s would take some 16,667 steps of this length. The limit for steps that are
    // short but not zero is separate from the one for zero-length steps, and higher.
    const int& tests = ContactEverySubStep(0.000001f);
    ThingManager_VORDA_Heartbeat();
    EXPECT_EQ(tests, 102) << "the 102nd sub-step, shorter than 0.00001 s, ends the frame";
}

TEST_F(Things, AShooterAndItsShotNeverCollide)
{
    Thing* car = Mover(0, 0);
    Thing* shot = Mover(0.5f, 0);
    TestPlayers::Reset();
    Player* shooter = TestPlayers::Human(1);
    ASSERT_NE(shooter, nullptr);
    // The link runs from the shot to its player and from the player to the vehicle. The pair is
    // skipped because that vehicle is the other thing.
    shooter->vehicle.v = H(car);
    shot->player = H32<Player>::From(shooter);
    int tests = 0;
    CollisionScript::SetThings([&](Thing*, Thing*, f32*, CollisionInfo*) {
        tests++;
        return 0;
    });
    ThingManager_VORDA_Heartbeat();
    EXPECT_EQ(tests, 0);
    shot->player = {};
    ThingManager_VORDA_Heartbeat();
    // The counter runs over both frames, so the single test belongs to the second, in which the
    // shot has no owner.
    EXPECT_EQ(tests, 1);
}

// Two boxes without rotation meet along -x: j = -(1 + |eA eB|) vRel / (1/mA + 1/mB).
TEST_F(Things, TheImpulseIsTheHandComputedOne)
{
    struct Case {
        const char* name;
        // The plain case gives (1 + 0.4) x 15 / (1/2 + 1/3) = 21 / 0.8333 = 25.2. Restitution
        // enters by its absolute value, and a negative sign takes the impulse away from the other
        // thing alone.
        f32 massA, massB, eA, eB;
        f32 wantA, wantB;
    };
    // vA = n.vA = -10, vB = n.vB = 5, vRel = -15.
    static const Case kCases[] = {
        {"plain", 2, 3, 0.5f, 0.8f, 25.2f, -25.2f},
        {"B gives A nothing", 2, 3, 0.5f, -0.8f, 0.0f, -25.2f},
        {"A gives B nothing", 2, 3, -0.5f, 0.8f, 25.2f, 0.0f},
        {"a mass of 0", 0, 3, 0.5f, 0.8f, 0.0f, 0.0f},
        {"a mass that is no number", 2, NAN, 0.5f, 0.8f, 0.0f, 0.0f},
        {"a negative mass", -2, 3, 0.5f, 0.8f, 0.0f, 0.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Made before a, so that a is the newer and comes first as mover. The script waits for
        // exactly that order, with a as mover and b as other.
        Thing* b = Mover(5, -5.0f);
        Thing* a = Mover(0, 10.0f);
        b->damage = 7;
        a->damage = 3;
        P(a).mass = c.massA;
        P(b).mass = c.massB;
        P(a).surface.restitution = c.eA;
        P(b).surface.restitution = c.eB;
        // One contact is enough: with the impact operation replaced nothing changes the
        // velocities, so the script would otherwise report the same meeting again.
        bool once = false;
        CollisionScript::SetThings([&](Thing* m, Thing* o, f32* dt, CollisionInfo* hit) {
            if (once || m != a || o != b)
                return 0;
            once = true;
            hit->type = 1;
            hit->normal = Vector4{-1, 0, 0, 0};
            hit->pos = Vector4{2.5f, 0, 0, 1};
            *dt *= 0.5f;
            return 1;
        });
        ThingManager_VORDA_Heartbeat();
        // Both things are told of the contact even when a bad mass makes the impulse 0, so each
        // case expects exactly one call. Stopping here also keeps the reads of the first entry
        // valid.
        ASSERT_EQ(P(a).impacts.size(), 1u);
        ASSERT_EQ(P(b).impacts.size(), 1u);
        EXPECT_EQ(P(a).impacts[0].first, 7) << "A takes B's damage";
        EXPECT_EQ(P(b).impacts[0].first, 3);
        EXPECT_NEAR(P(a).impacts[0].second, c.wantA, 1e-4f);
        EXPECT_NEAR(P(b).impacts[0].second, c.wantB, 1e-4f);
        // The contact comes halfway through the step and the rest is covered afterwards: 10 x 1/60
        // = 0.1667 in all.
        EXPECT_NEAR(a->pos().x, 10.0f * kFrame, 1e-5f) << "both moved the whole frame";
        TearDown();
    }
}

TEST_F(Things, CarsLoseASixtiethOfTheirForwardAccelerationEachFrame)
{
    Thing* car = ThingManager_VORDA_CreateThing(THING_CAR, TestEnv::TestCarParams());
    ASSERT_NE(car, nullptr);
    // A sixtieth of 30 is 0.5, the amount added before the sub-steps and taken off after them. If
    // one of the two were missing, the frame would end at 4.5 or 3.5 and not at 4.
    reinterpret_cast<CarA*>(car)->forwardAccel = 30.0f;
    // The car's own pre-move pushes it a sixtieth along its side axis...
    car->vel = Vector4{4, 0, 0, 0};
    ThingOp<ThingMoveFn>(car, THING_V_PRE_MOVE)(car);
    EXPECT_NEAR(car->vel.x, 4.5f, 1e-6f);
    // ...and the frame takes that push back after the sub-steps.
    car->vel = Vector4{4, 0, 0, 0};
    ThingManager_VORDA_Heartbeat();
    EXPECT_NEAR(car->vel.x, 4.0f, 1e-6f);
}

TEST_F(Things, TheFrozenFrameMovesOnlyTheLookerAndFlaggedSoundSequences)
{
    Thing* other = Make(THING_PHYSICAL, 0, 60.0f, THING_FLAG_DYNAMIC);
    Thing* quiet = Make(THING_SOUNDSEQ);
    Thing* loud = Make(THING_SOUNDSEQ);
    // Make gave both the test table, so the sound sequences' own table is put back for the manager
    // to call.
    quiet->vtable = loud->vtable = H32<u32>::From(g_soundSeqVTable);
    loud->flags |= THING_FLAG_PUSHABLE;
    static std::vector<const Thing*> s_seqMoves;
    s_seqMoves.clear();
    // This table is shared by every sound sequence, so its real entry is kept and put back below.
    // The checks in between do not leave the test when they fail, so the restore is reached.
    const u32 realMove = g_soundSeqVTable[THING_V_MOVE];
    g_soundSeqVTable[THING_V_MOVE] = FnHandle(+[](Thing* t) -> s32 {
        s_seqMoves.push_back(t);
        return 1;
    });
    Thing& looker = g_thingManager_VORDA.looker[0].base;
    // The table is set on the slot while it is still free, so a wrong call would show up in the
    // probe's count.
    looker.vtable = H32<u32>::From(s_testTable);
    g_bFreezeWorld = 1;
    ThingManager_VORDA_Heartbeat();
    EXPECT_EQ(P(&looker).preMoves, 0) << "a free looker slot is not called";
    EXPECT_EQ(P(other).preMoves + P(other).moves, 0);
    EXPECT_EQ(other->pos().x, 0.0f);
    EXPECT_EQ(s_seqMoves, std::vector<const Thing*>{loud});
    g_soundSeqVTable[THING_V_MOVE] = realMove;

    Thing* lk = ThingManager_VORDA_CreateThing(THING_LOOKER, nullptr);
    ASSERT_EQ(lk, &looker);
    // Creation gives the slot its own table again, so the test table is set a second time before
    // the calls can be counted.
    lk->vtable = H32<u32>::From(s_testTable);
    const u32 frames = g_frameCounter;
    ThingManager_VORDA_Heartbeat();
    EXPECT_EQ(P(lk).preMoves, 1);
    // A frozen frame does not advance the frame counter, although the looker has been moved.
    EXPECT_EQ(g_frameCounter, frames);
    g_bFreezeWorld = 0;
}

} // namespace

namespace {

CollisionOBox s_box;
void* TestBox(Thing*) { return &s_box; }

TEST_F(Things, DynamicBoxesCoverTheSweepByCollisionType)
{
    // The bits of i choose x, y and z, so corner 5 is (1, 0, 1) and the eight span the cube from 0
    // to 1. The stored box is set to -7 to 7 on purpose: the result then tells which of the two
    // was used.
    for (u32 i = 0; i < 8; i++)
        s_box.corners[i] = Vector4{f32(i & 1), f32(i >> 1 & 1), f32(i >> 2 & 1), 1};
    s_box.min = Vector4{-7, -7, -7, 1};
    s_box.max = Vector4{7, 7, 7, 1};
    static ThingVTable boxed;
    memcpy(boxed, s_testTable, sizeof boxed);
    boxed[THING_V_GET_ORIENTED_COLLISION] = FnHandle(&TestBox);
    struct Case {
        const char* name;
        s16 type;
        u32 flags;
        bool box;
        Vector4 lo, hi;
    };
    // The empty answer has its low corner above its high one, so as a range it contains no point.
    constexpr f32 F = 99999.9f;
    // Position (10, 0, 0), velocity (4, -2, 0), radius 1, expand 0.5.
    static const Case kCases[] = {
        {"none: the position", THING_COLLIDE_NONE, 0, false, {10, 0, 0}, {10, 0, 0}},
        {"ray: now to ahead", THING_COLLIDE_RAY, 0, false, {10, -1, 0}, {12, 0, 0}},
        {"sphere: widened by the radius", THING_COLLIDE_SPHERE, 0, false, {9, -2, -1}, {13, 1, 1}},
        {"spheres", THING_COLLIDE_SPHERES, 0, false, {9, -2, -1}, {13, 1, 1}},
        {"box: corners now and ahead", THING_COLLIDE_OBOX, 0, true, {0, -1, 0}, {3, 1, 1}},
        {"box at rest: its stored box", THING_COLLIDE_OBOX, THING_FLAG_AT_REST, true, {-7, -7, -7}, {7, 7, 7}},
        {"box without one: the position", THING_COLLIDE_OBOX, 0, false, {10, 0, 0}, {10, 0, 0}},
        {"above 6: empty", 7, 0, false, {F, F, F}, {-F, -F, -F}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Thing* t = Make(THING_PHYSICAL, 10, 4.0f, c.flags);
        if (c.box)
            t->vtable = H32<u32>::From(boxed);
        t->vel.y = -2.0f;
        t->radius = 1.0f;
        t->collisionType = c.type;
        Vector4 lo, hi;
        // The last argument is how many seconds to look ahead: 10 + 4 x 0.5 = 12 in x and -2 x 0.5
        // = -1 in y. The ray covers both positions, the sphere adds 1 on every side, and the
        // moving box covers its corners at both ends, so x from 0 to 1 becomes 0 to 3.
        Thing_GetDynamicMinMax(t, &lo, &hi, 0.5f);
        EXPECT_EQ(lo.x, c.lo.x);
        EXPECT_EQ(lo.y, c.lo.y);
        EXPECT_EQ(lo.z, c.lo.z);
        EXPECT_EQ(hi.x, c.hi.x);
        EXPECT_EQ(hi.y, c.hi.y);
        EXPECT_EQ(hi.z, c.hi.z);
    }
}

TEST_F(Things, MoversPastFiveHundredAndTwelveMoveWithoutCollision)
{
    World world{};
    g_worldData.world = H32<World>::From(&world);
    std::vector<Thing*> movers;
    for (u32 i = 0; i < 520; i++) {
        // The things are drawn from two pools, 500 and 20. All stand at the same place with the
        // same speed, so their position on the active list is what sets them apart.
        Thing* t = Make(i < 500 ? THING_DESTRUCTIBLE : THING_PHYSICAL, 0, 60.0f, THING_FLAG_DYNAMIC);
        ASSERT_NE(t, nullptr);
        t->collisionType = THING_COLLIDE_RAY;
        movers.push_back(t);
    }
    std::map<const Thing*, int> tested;
    CollisionScript::SetTerrain([&](Thing* m, f32*, CollisionInfo*) {
        tested[m]++;
        return 0;
    });
    ThingManager_VORDA_Heartbeat();
    // The active list runs from the newest: the eight oldest are past the 512th.
    for (u32 i = 0; i < 520; i++) {
        SCOPED_TRACE(i);
        // Of the 520, 512 may collide. The eight left over are not tested against the terrain at
        // all but still move by their velocity, 60 x 1/60 = 1.
        EXPECT_EQ(tested.count(movers[i]) ? 1 : 0, i < 8 ? 0 : 1);
        EXPECT_NEAR(movers[i]->pos().x, 1.0f, 1e-5f) << "every mover covers the frame";
    }
}

} // namespace

namespace {

// Cars as the response reads them: the test car's record with an engine and a
// weightless box collider of the response's own.
struct CarData {
    // A copy, so the changes below do not reach the record that other tests share.
    CarAInfo info = *Port_Resolve<CarAInfo>(TestEnv::TestCarInfo());
    CarAEngine engine{};
    CarACollider collider{};
    Vector4 box[3] = {{-1, -1, -2, 1}, {1, 1, 2, 1}, {3, 0, 0, 0}};
    CarData()
    {
        // The record points into this same object, so a CarData must stay where it was built: a
        // copy would still refer to the engine and collider of the original.
        info.engine = H32<CarAEngine>::From(&engine);
        info.collider = H32<CarACollider>::From(&collider);
        collider.box = Port_PtrToHandle(box);
        collider.mass = 1.0f;
        engine.maxImpactVel = 100.0f;
        engine.damageScale = 2.0f;
    }
};

class CarResponse : public Things {
protected:
    void SetUp() override
    {
        Things::SetUp();
        // Only the impact entry of the shared car table is replaced. Everything else a car does
        // stays real, which the response needs to recognise it as a car.
        realImpact_ = g_carAVTable[THING_V_DYNAMIC_COLLIDE_IMPACT];
        g_carAVTable[THING_V_DYNAMIC_COLLIDE_IMPACT] = FnHandle(&TestImpact);
    }
    void TearDown() override
    {
        // Put back before the base class releases the things, so that later tests find the cars'
        // table whole.
        g_carAVTable[THING_V_DYNAMIC_COLLIDE_IMPACT] = realImpact_;
        Things::TearDown();
    }
    Thing* Car(f32 z, f32 vz)
    {
        Thing* car = ThingManager_VORDA_CreateThing(THING_CAR, TestEnv::TestCarParams());
        // Make is not used for these cars because it would replace their table. The record is
        // swapped after creation, which has already read the test car's own.
        reinterpret_cast<CarA*>(car)->vehicleIface = H32<CarAInfo>::From(&data_.info);
        car->pos() = Vector4{0, 0, z, 1};
        car->vel = Vector4{0, 0, vz, 0};
        car->flags |= THING_FLAG_DYNAMIC;
        car->collisionType = THING_COLLIDE_RAY;
        car->health = 100;
        Thing_AddToGrid(car, 0);
        P(car);
        return car;
    }
    CarData data_;
    u32 realImpact_ = 0;
};

// Head-on along z: A's nose (box z 2) meets B at z 2, so A rams B:
// j = -(1 + 0.6 x 0.6)(-20) / 2 = 13.6, and B takes trunc(2 x 13.6 x 1) = 27.
TEST_F(CarResponse, ACarRammingAnotherDealsItsEnginesShareOfTheImpulse)
{
    // The older of the two, so that A comes first as mover and the script's condition is met. It
    // stands at z 4 with its nose at 4 + 2 = 6, on the far side from the contact at z 2.
    Thing* b = Car(4, -10);
    Thing* a = Car(0, 10);
    a->damage = 5;
    b->damage = 9;
    bool once = false;
    CollisionScript::SetThings([&](Thing* m, Thing* o, f32* dt, CollisionInfo* hit) {
        if (once || m != a || o != b)
            return 0;
        once = true;
        hit->type = 1;
        hit->normal = Vector4{0, 0, -1, 0};
        hit->pos = Vector4{0, 0, 2, 1};
        *dt = 0;
        return 1;
    });
    ThingManager_VORDA_Heartbeat();
    ASSERT_EQ(P(a).impacts.size(), 1u);
    ASSERT_EQ(P(b).impacts.size(), 1u);
    // The two impulses are equal and opposite, since both restitutions are positive and neither
    // side is exempt.
    EXPECT_NEAR(P(a).impacts[0].second, 13.6f, 1e-4f);
    EXPECT_NEAR(P(b).impacts[0].second, -13.6f, 1e-4f);
    EXPECT_EQ(P(b).impacts[0].first, 27) << "rammed";
    EXPECT_EQ(P(a).impacts[0].first, 9) << "B's nose is not at the contact: A takes B's damage";
}

TEST_F(CarResponse, TerrainHitsHoldACarsImpactSpeedAndBlendTheNormalOnItsRoof)
{
    World world{};
    g_worldData.world = H32<World>::From(&world);
    Thing* car = Car(0, 0);
    car->vel = Vector4{0, -50, 0, 0};
    // The contact comes at time 0, so repeating it would give several impacts in one frame. The
    // flag is lowered again for the second half.
    bool once = false;
    CollisionScript::SetTerrain([&](Thing*, f32* t, CollisionInfo* hit) {
        if (once)
            return 0;
        once = true;
        hit->type = 2;
        hit->normal = Vector4{0, 1, 0, 0};
        hit->pos = car->pos();
        *t = 0;
        return 1;
    });
    // Upright on flat ground the multiplier is 0: the limit is 0.3 x 100.
    ThingManager_VORDA_Heartbeat();
    // The fall of 50 is above the limit of 30 and is cut to it, with its direction kept.
    EXPECT_NEAR(car->vel.y, -30.0f, 1e-4f);
    ASSERT_EQ(P(car).impacts.size(), 1u);
    EXPECT_EQ(P(car).lastNormal.y, 1.0f);

    // On its roof, the normal leans toward -vel by min(1.0 x 0.6 x 1.0, 1) (the default surfaces).
    once = false;
    // The second row is the car's up axis, and pointing it down puts the car on its roof.
    car->mtxRows.v[1] = Vector4{0, -1, 0, 0};
    car->vel = Vector4{30, -40, 0, 0};
    ThingManager_VORDA_Heartbeat();
    ASSERT_EQ(P(car).impacts.size(), 2u);
    // The speed is 50, so -vel has the direction (-0.6, 0.8). A share of 0.6 gives 0.4 x (0, 1) +
    // 0.6 x (-0.6, 0.8) = (-0.36, 0.88), which is then brought to length 1.
    const f32 x = -0.36f, y = 0.88f, len = std::sqrt(x * x + y * y);
    EXPECT_NEAR(P(car).lastNormal.x, x / len, 1e-5f);
    EXPECT_NEAR(P(car).lastNormal.y, y / len, 1e-5f);
}

} // namespace
