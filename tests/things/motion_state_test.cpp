// Motion states: the phase machine, events in both directions, slave lists by
// tag, slaves moved and drawn at their bones, the weapon slot's outro hold and
// aim bone, and the end of a state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "components.h"
#include "math3d.h"
#include "motion.h"
#include "test_arena.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"

namespace {

u32 H(const void* p) { return Port_PtrToHandle(p); }

// Pose and velocity are copied at the moment of the call, because a slave is at its bone only
// while it is being moved or drawn and gets its own values back afterwards.
struct Seen {
    const Thing* thing;
    Vector4 pos;
    Vector4 vel;
};
std::vector<Seen> s_moves, s_draws;
// Records the call and does nothing else, so the pose stays the one the motion state set up.
s32 SeenMove(Thing* t)
{
    s_moves.push_back({t, t->pos(), t->vel});
    return 1;
}
void SeenDraw(Thing* t) { s_draws.push_back({t, t->pos(), t->vel}); }
ThingVTable s_seenTable;

// With the default tag of -1 all slaves in the list are counted, otherwise those with that tag.
// Thing::slaveTag is compared as it stands, so 0 is a tag like the others.
u32 Count(const ThingList& list, s32 tag = -1)
{
    u32 n = 0;
    for (u32 h = list.head.v; h; h = (Port_Resolve<Thing>(h)->next).v)
        n += tag < 0 || Port_Resolve<Thing>(h)->slaveTag == tag;
    return n;
}

// An entry with no matrix pointer is free. The three sizes are added up, so a test can compare
// totals without knowing which size its block came from.
u32 FreeCacheEntries()
{
    u32 n = 0;
    for (const MatrixCacheEntry& e : g_pMatrixCacheData->small)
        n += e.mtx == 0;
    for (const MatrixCacheEntry& e : g_pMatrixCacheData->medium)
        n += e.mtx == 0;
    for (const MatrixCacheEntry& e : g_pMatrixCacheData->large)
        n += e.mtx == 0;
    return n;
}

bool Near(const Vector4& a, const Vector4& b)
{
    return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f && std::fabs(a.z - b.z) < 1e-4f;
}

/** What a test model has: phases present with their ranges, loop rule, and its events. */
struct Spec {
    const MotionRange* intro = nullptr;
    const MotionRange* loop = nullptr;
    const MotionRange* outro = nullptr;
    u8 loopMode = MOTION_LOOP_WRAP;
    u8 maxLoops = 0;
};

class MotionStates : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starts from a complete table of a real kind and replaces two entries, so that releasing
        // a recording slave still goes through working functions.
        for (u32 i = 0; i < THING_V_COUNT; i++)
            s_seenTable[i] = g_debrisVTable[i];
        s_seenTable[THING_V_MOVE] = FnHandle(&SeenMove);
        s_seenTable[THING_V_DRAW] = FnHandle(&SeenDraw);
        s_moves.clear();
        s_draws.clear();
        const Vector4 lo{-500, 0, -500, 1}, hi{500, 0, 500, 1};
        Grid_Init(&lo, &hi, 16, 16);
        ThingManager_VORDA_Init();
        TestEnv::EnsureGameHeap();
        Init_Math3D();
        if (!g_pMatrixCacheData)
            MatrixCache_Create();
        memset(memory_, 0, sizeof memory_);
        used_ = 0;
        // With models at 1 animation frame per second, a step's seconds are also its animation
        // frames.
        g_fDeltaTimeSec = 1.0f;
        g_fDeltaTimeMS = 16.0f;
    }
    void TearDown() override { ThingManager_VORDA_Release(); }

    // Takes the next 16-byte aligned piece of the zeroed memory_. No constructors run, and
    // whatever is made here lasts until the test ends.
    template <class R> R* New(u32 count = 1)
    {
        R* r = reinterpret_cast<R*>(memory_ + used_);
        used_ += u32((sizeof(R) * count + 15) & ~size_t(15));
        EXPECT_LE(used_, sizeof memory_);
        return r;
    }
    const MotionRange* Range(f32 start, f32 end)
    {
        MotionRange* r = New<MotionRange>();
        *r = {start, end};
        return r;
    }
    /** A three-bone chain at rest: root, then +1 along x, then +2 along y; one animation frame per second. */
    MotionAnim* Model(const Spec& s)
    {
        MotionAnim* a = New<MotionAnim>();
        a->fps = 1.0f;
        a->hasIntro = s.intro != nullptr;
        // A Spec names a loop mode even when it has no loop range; passing it on would announce a
        // phase that has no range.
        a->loopMode = s.loop ? s.loopMode : 0;
        a->hasOutro = s.outro != nullptr;
        a->maxLoops = s.maxLoops;
        const MotionRange* ranges[3] = {s.intro, s.loop, s.outro};
        // The slot number is the phase number: intro 0, loop 1, outro 2.
        for (int i = 0; i < 3; i++)
            a->phases[i].v = ranges[i] ? H(ranges[i]) : 0;
        CreatureSkeleton* skel = New<CreatureSkeleton>();
        AnimNode* nodes = New<AnimNode>(3);
        // The offsets add up along the chain: with the root at the origin, bone 1 is at {1, 0, 0}
        // and bone 2 at {1, 2, 0}.
        nodes[0] = {{0, 0, 0, 1}, {0, 0, 0}, 1, 0, 1, 0};
        nodes[1] = {{0, 0, 0, 1}, {1, 0, 0}, 1, 0, 1, 0};
        nodes[2] = {{0, 0, 0, 1}, {0, 2, 0}, 0, 0, 1, 0};
        skel->numBones = 3;
        skel->nodes = H32<AnimNode>::From(nodes);
        a->skeleton.v = H(skel);
        return a;
    }
    MotionState* Start(MotionAnim* a, s32 reset = 0)
    {
        MotionState* ms = New<MotionState>();
        ms->model.v = H(a);
        // The model must be set before this call, which picks the starting phase from it and takes
        // a matrix block. Each started state has to be released, or its cache entry stays taken.
        MotionState_Init(ms, reset);
        return ms;
    }
    /** Triggers of type 4 (a rack, made from the trigger's position) at the given times and bones. */
    SlaveList* Triggers(std::initializer_list<std::pair<f32, u16>> entries)
    {
        // The triggers stay in the fixture's memory and the list holds a handle to them, so
        // several models may share one list.
        SlaveTrigger* t = New<SlaveTrigger>(u32(entries.size()));
        u32 i = 0;
        for (auto [time, bone] : entries) {
            t[i].type = 4;
            t[i].time = time;
            t[i].id = bone;
            t[i].pos = {0, 0, 0, 1};
            i++;
        }
        SlaveList* list = New<SlaveList>();
        *list = {u32(entries.size()), H(t)};
        return list;
    }
    /** A slave of the recording kind on bone `bone`, at local `pos`. */
    Thing* Slave(MotionState* ms, u8 bone, const Vector4& pos, u8 tag = 7)
    {
        Thing* s = ThingManager_VORDA_CreateSlave(THING_ATTACH, nullptr, bone);
        // The kind's own functions are exchanged for the recording ones after creation, so the
        // slave itself is made in the usual way.
        s->vtable.v = H(s_seenTable);
        s->flags &= ~THING_FLAG_WORLD_SPACE; // a plain slave at its bone, not an attached effect
        s->pos() = pos;
        s->slaveTag = tag;
        // From here on the slave belongs to the state and is dealt with when the state or its tag
        // is released.
        ThingManagerList_Append(&ms->slaves, s);
        return s;
    }
    // Advances by dt seconds. Without an owner matrix the time still runs, but no events fire, so
    // the phase tests can leave it out.
    static void Step(MotionState* ms, f32 dt, Matrix4* owner = nullptr, Vector4* vel = nullptr)
    {
        g_fDeltaTimeSec = dt;
        MotionState_Heartbeat(ms, owner, vel);
    }

    alignas(16) u8 memory_[8192];
    u32 used_ = 0;
};

TEST_F(MotionStates, PhasesAdvanceByTheirRules)
{
    // The state after one step; a case's steps build on each other.
    struct Expect {
        f32 dt;
        u8 phase;
        f32 time;
        u8 loops;
        s32 done;
        u8 reverse;
    };
    struct Case {
        const char* name;
        Spec spec;
        u8 startPhase;
        f32 startTime;
        std::vector<Expect> steps;
    };
    // The ranges do not overlap, so a time by itself already tells which phase it belongs to.
    const MotionRange* intro = Range(0, 10);
    const MotionRange* loop = Range(20, 30);
    const MotionRange* outro = Range(40, 50);
    // Overshoot is carried into the next phase but dropped by a wrap: 8 + 4 = 12 in the intro
    // becomes 20 + 2 = 22, while 26 + 7 = 33 in the loop restarts at 20. Landing on 30 exactly is
    // not yet a wrap; the next 0.5 is. Ping-pong reflects at the end, 32 to 28, and stops at the
    // start, 22 - 6 = 16 to 20, where the loop is counted and the direction turns forward again.
    // After the last counted loop, 33 enters the outro at 43.
    const Case cases[] = {
        {"loop only starts in the loop", {nullptr, loop}, 1, 20, {{4, 1, 24, 0, 0, 0}}},
        {"outro only starts in the outro", {nullptr, nullptr, outro}, 2, 40, {{4, 2, 44, 0, 0, 0}}},
        {"intro overshoot carried into the loop", {intro, loop}, 0, 0, {{8, 0, 8, 0, 0, 0}, {4, 1, 22, 0, 0, 0}}},
        {"intro without loop enters the outro", {intro, nullptr, outro}, 0, 0, {{13, 2, 43, 0, 0, 0}}},
        {"intro alone stays at its end", {intro}, 0, 0, {{13, 0, 10, 0, 0, 0}}},
        {"a wrap restarts exactly at start",
         {nullptr, loop},
         1,
         20,
         {{6, 1, 26, 0, 0, 0}, {7, 1, 20, 1, 0, 0}, {10, 1, 30, 1, 0, 0}, {0.5f, 1, 20, 2, 0, 0}}},
        {"three loops without outro hold the end",
         {nullptr, loop, nullptr, MOTION_LOOP_WRAP, 3},
         1,
         20,
         {{11, 1, 20, 1, 0, 0}, {11, 1, 20, 2, 0, 0}, {11, 1, 30, 3, 1, 0}, {1, 1, 30, 3, 1, 0}, {1, 1, 30, 3, 1, 0}}},
        {"counted loops enter the outro with the overshoot",
         {nullptr, loop, outro, MOTION_LOOP_WRAP, 2},
         1,
         20,
         {{11, 1, 20, 1, 0, 0}, {13, 2, 43, 2, 0, 0}}},
        {"ping-pong counts one loop per return to start",
         {nullptr, loop, nullptr, MOTION_LOOP_PINGPONG},
         1,
         20,
         {{6, 1, 26, 0, 0, 0}, {6, 1, 28, 0, 0, 1}, {6, 1, 22, 0, 0, 1}, {6, 1, 20, 1, 0, 0}, {6, 1, 26, 1, 0, 0}}},
        {"an intro enters a ping-pong loop",
         {intro, loop, nullptr, MOTION_LOOP_PINGPONG},
         0,
         0,
         {{12, 1, 22, 0, 0, 0}, {9, 1, 29, 0, 0, 1}}},
        {"another loop mode stops at the end and counts",
         {nullptr, loop, nullptr, MOTION_LOOP_NONE + 3},
         1,
         20,
         {{12, 1, 30, 1, 0, 0}, {1, 1, 30, 2, 0, 0}}},
        {"the outro's end is done, again every frame",
         {nullptr, nullptr, outro},
         2,
         40,
         {{12, 2, 50, 0, 1, 0}, {1, 2, 50, 0, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MotionState* ms = Start(Model(c.spec));
        // Checked before the first step: the start already chooses the first phase the model has,
        // and its time is that range's start.
        EXPECT_EQ(ms->mode, c.startPhase);
        EXPECT_EQ(ms->layer.phase, c.startPhase);
        EXPECT_EQ(ms->layer.time, c.startTime);
        int n = 0;
        for (const Expect& e : c.steps) {
            SCOPED_TRACE(n++);
            Step(ms, e.dt);
            EXPECT_EQ(ms->layer.phase, e.phase);
            EXPECT_FLOAT_EQ(ms->layer.time, e.time);
            EXPECT_EQ(ms->layer.loops, e.loops);
            EXPECT_EQ(ms->layer.done, e.done);
            EXPECT_EQ(ms->layer.reverse, e.reverse);
        }
        // Gives the matrix block back before the next case takes one.
        MotionState_Release(ms);
    }
}

TEST_F(MotionStates, UnplayableModelsStayAtRest)
{
    const MotionRange* loop = Range(20, 30);
    // Three ways to be unplayable: no phase at all, a loop announced without a range, and too many
    // bones.
    MotionAnim* noPhase = Model({});
    MotionAnim* noRange = Model({nullptr, loop});
    noRange->phases[1] = {};
    MotionAnim* manyBones = Model({nullptr, loop});
    // Only the count is raised while the node array still has three entries, so the model must be
    // refused before its nodes are walked.
    manyBones->skeleton.get()->numBones = 65;
    const u32 baseline = FreeCacheEntries();
    for (MotionAnim* a : {noPhase, noRange, manyBones}) {
        MotionState* ms = Start(a);
        EXPECT_EQ(ms->layer.anim.v, 0u);
        EXPECT_EQ(ms->animMatrices.v, 0u);
        // Stepping, drawing and releasing must all cope with a state that has neither an animation
        // nor matrices.
        Step(ms, 5);
        EXPECT_EQ(ms->layer.time, 0.0f);
        MotionState_Draw(ms);
        MotionState_Release(ms);
    }
    // A refused model may not have taken a cache entry and kept it.
    EXPECT_EQ(FreeCacheEntries(), baseline);

    MotionState* none = New<MotionState>();
    // Set beforehand to show that a reset clears the loop count even when there is no model to
    // start.
    none->loops = 3;
    MotionState_Init(none, 1);
    EXPECT_EQ(none->loops, 0);
    EXPECT_EQ(none->animMatrices.v, 0u);
}

TEST_F(MotionStates, EventsFireOncePerPassEitherWay)
{
    // The event at 10 lies just before the turn at 12, so a few one-frame steps pass it in both
    // directions.
    MotionAnim* a = Model({nullptr, Range(0, 12), nullptr, MOTION_LOOP_PINGPONG});
    SlaveList* events = Triggers({{10.0f, 0}});
    a->events = *events;
    MotionState* ms = Start(a);
    Matrix4 owner = g_identity;
    // Starting at 9.5 keeps the step ends off the event's time, so each crossing is clear: 9.5 to
    // 10.5 going up, 10.5 to 9.5 coming down.
    ms->layer.time = 9.5f;
    Step(ms, 1, &owner); // 9.5 -> 10.5
    EXPECT_EQ(Count(ms->slaves, MOTION_EVENT_TAG), 1u);
    Step(ms, 1, &owner); // 11.5
    Step(ms, 1, &owner); // 12.5 reflects to 11.5: the raw time passes no event backwards
    EXPECT_EQ(Count(ms->slaves), 1u);
    Step(ms, 1, &owner); // 10.5
    EXPECT_EQ(Count(ms->slaves), 1u);
    Step(ms, 1, &owner); // 9.5 passes 10 backwards
    EXPECT_EQ(Count(ms->slaves), 2u);
    Step(ms, 1); // no owner matrix: no events
    // Put back in front of the event and running forward, so this step does cross 10, and the
    // missing owner matrix is what keeps the count at 2.
    ms->layer.time = 9.5f;
    ms->layer.reverse = 0;
    Step(ms, 1);
    EXPECT_EQ(Count(ms->slaves), 2u);

    // A wrapping loop fires again on its next pass.
    MotionState* wrap = Start(Model({nullptr, Range(0, 12)}));
    wrap->model.get()->events = *events;
    // The 14 steps go 10.5, 11.5, then past 12 back to 0, and on up to 11. The event at 10 is
    // passed on the first step and once more on the second round.
    wrap->layer.time = 9.5f;
    for (int i = 0; i < 14; i++)
        Step(wrap, 1, &owner);
    EXPECT_EQ(Count(wrap->slaves), 2u);
    MotionState_Release(ms);
    MotionState_Release(wrap);
}

TEST_F(MotionStates, SlaveListsByTag)
{
    MotionState* ms = Start(Model({nullptr, Range(0, 10)}));
    // The window runs from the given time up to, but not including, that time plus the frame's
    // milliseconds: 1000 to 1016.
    SlaveList* timed = Triggers({{999, 0}, {1000, 0}, {1015.5f, 1}, {1016, 0}});
    g_fDeltaTimeMS = 16.0f;
    MotionState_InitSlavesTimed(ms, timed, 5, 1000);
    EXPECT_EQ(Count(ms->slaves, 5), 2u) << "1000 and 1015.5 fire in a 16 ms frame from 1000; 999 and 1016 do not";

    MotionState_InitAllSlavesNow(ms, Triggers({{0, 0}, {0, 1}}), 6);
    MotionState_InitAllSlavesNow(ms, Triggers({{0, 2}}), MOTION_EVENT_TAG);
    // Two timed slaves with tag 5, two with tag 6 and one with the events' tag: spawning one tag
    // leaves the others alone.
    EXPECT_EQ(Count(ms->slaves), 5u);
    MotionState_InitAllSlavesNow(ms, Triggers({{0, 2}}), 6);
    EXPECT_EQ(Count(ms->slaves, 6), 1u) << "spawning a tag first releases that tag";

    Thing* gone = ms->slaves.head.get();
    // The pointer is used below as a slave of tag 6, so the test stops here if the head of the
    // list is a different one.
    ASSERT_EQ(gone->slaveTag, 6);
    MotionState_ReleaseSlavesByType(ms, 6);
    EXPECT_EQ(Count(ms->slaves, 6), 0u);
    EXPECT_EQ(Count(ms->slaves), 3u);
    // Off the state's list and marked free, but not yet released, which is why its flags can still
    // be read here.
    EXPECT_TRUE(gone->flags & THING_FLAG_FREE);
    EXPECT_FALSE(gone->flags & THING_FLAG_RELEASED);

    // A restart keeps the block and releases only the events' slaves.
    const u32 block = ms->animMatrices.v;
    MotionState_Init(ms, 1);
    EXPECT_EQ(ms->animMatrices.v, block);
    EXPECT_EQ(ms->layer.blend, 0.0f);
    EXPECT_EQ(Count(ms->slaves, MOTION_EVENT_TAG), 0u);
    // The slaves of tag 5 live through the restart; it is not a release of the state.
    EXPECT_EQ(Count(ms->slaves, 5), 2u);
    MotionState_Release(ms);
}

TEST_F(MotionStates, SlavesMoveAndDrawAtTheirBones)
{
    MotionState* ms = Start(Model({nullptr, Range(0, 10)}));
    const Quaternion still{0, 0, 0, 1};
    const Vector4 at{5, 0, 0, 1};
    // The matrices now hold the pose at x = 5, so the tip is at 5 + 1 along x and 2 along y.
    MotionState_BuildMatricesWorld(&still, &at, ms);
    const Matrix4* bones = ms->animMatrices.get();
    EXPECT_TRUE(Near(bones[2].v[3], {6, 2, 0, 1}));

    Thing* onTip = Slave(ms, 2, {0, 0, 1, 1});
    // The model has bones 0 to 2, so 3 is the first number without a matrix.
    Thing* pastBones = Slave(ms, 3, {0, 0, 1, 1});
    onTip->vel = {9, 9, 9, 0};
    Matrix4 owner = g_identity;
    owner.v[3] = {0, 100, 0, 1};
    Vector4 ownerVel{1, 2, 3, 0};
    // With a time step of 0 the pose stays, and the recorded place is the slave's offset, the bone
    // and the owner put together: {0, 0, 1} + {6, 2, 0} + {0, 100, 0} = {6, 102, 1}.
    Step(ms, 0, &owner, &ownerVel);
    ASSERT_EQ(s_moves.size(), 1u) << "a bone past the state's bones is skipped";
    EXPECT_EQ(s_moves[0].thing, onTip);
    EXPECT_TRUE(Near(s_moves[0].pos, {6, 102, 1, 1})) << s_moves[0].pos.x << " " << s_moves[0].pos.y << " " << s_moves[0].pos.z;
    EXPECT_TRUE(Near(s_moves[0].vel, ownerVel));
    EXPECT_TRUE(Near(onTip->pos(), {0, 0, 1, 1})) << "the slave keeps its own pose";
    // The owner's velocity is lent for the length of the call; without giving the old one back,
    // the slave's own motion would be lost.
    EXPECT_TRUE(Near(onTip->vel, {9, 9, 9, 0}));

    MotionState_DrawSlaves(ms, &g_identity);
    ASSERT_EQ(s_draws.size(), 1u);
    EXPECT_TRUE(Near(s_draws[0].pos, {6, 2, 1, 1})) << "the identity counts as no owner matrix";
    pastBones->flags |= THING_FLAG_HIDDEN;

    // Without its block the state moves and draws no bone slave.
    const u32 block = ms->animMatrices.v;
    // The handle is set aside, not released, to put the state in the position of one that got no
    // block.
    ms->animMatrices = {};
    Step(ms, 0, &owner, &ownerVel);
    MotionState_DrawSlaves(ms, nullptr);
    MotionState_Draw(ms);
    EXPECT_EQ(s_moves.size(), 1u);
    EXPECT_EQ(s_draws.size(), 1u);
    // Must go back before the release, or the cache entry would never be returned.
    ms->animMatrices.v = block;
    MotionState_Release(ms);
}

TEST_F(MotionStates, ReleaseSetsTaggedSlavesFreeAndReturnsTheBlock)
{
    const u32 baseline = FreeCacheEntries();
    MotionState* ms = Start(Model({nullptr, Range(0, 10)}));
    // A state takes one cache entry for all its matrices, here 3 of them.
    EXPECT_EQ(FreeCacheEntries(), baseline - 1);
    EXPECT_EQ(ms->numMatrices, 3);
    const Quaternion still{0, 0, 0, 1};
    const Vector4 at{5, 0, 0, 1};
    MotionState_BuildMatricesWorld(&still, &at, ms);
    // This tag lets a slave outlive the state; the other slave, with an ordinary tag, goes down
    // with it.
    Thing* freed = Slave(ms, 1, {0, 0, 1, 1}, SLAVE_TAG_EMANCIPATE);
    Thing* other = Slave(ms, 2, {0, 0, 1, 1});
    MotionState_Release(ms);
    EXPECT_EQ(FreeCacheEntries(), baseline);
    EXPECT_EQ(ms->animMatrices.v, 0u);
    EXPECT_EQ(ms->numMatrices, 0);
    EXPECT_EQ(ms->slaves.head.v, 0u);
    // Its local {0, 0, 1} is turned into a world position, bone 1 at {6, 0, 0} plus the offset,
    // since there will be no bone to place it from now on.
    EXPECT_TRUE(Near(freed->pos(), {6, 0, 1, 1})) << "left where its bone put it";
    // The thing manager's active list has taken it over, so it is no longer tied to the state that
    // was released.
    EXPECT_TRUE(ThingManagerList_Get(&g_thingManager_VORDA.activeList, freed));
    EXPECT_TRUE(other->flags & THING_FLAG_FREE);
}

TEST_F(MotionStates, WeaponSlotHoldsItsOutroWithoutAmmunition)
{
    struct Case {
        s16 ammo;
        u32 perShot;
        f32 time;
    };
    // A negative count is unlimited: unsigned, it is never below the cost of a shot.
    const Case cases[] = {{0, 1, 10}, {2, 3, 10}, {3, 3, 4}, {-1, 1, 4}, {-1, 0x7FFFFFFF, 4}};
    // Each slot starts at 3 in an outro from 0 to 10. With enough for a shot the step of 1 leads
    // to 4; with too little the time is put at the end, 10. Equal counts as enough, as 3 against 3
    // shows, and -1 widened to unsigned 32 bits is 4294967295, above even 0x7FFFFFFF.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ammo " << c.ammo << " per shot " << c.perShot);
        WildCardSlot* slot = New<WildCardSlot>();
        WeaponInfo* weapon = New<WeaponInfo>();
        ItemRecord* item = New<ItemRecord>();
        weapon->ammoPerShot = c.perShot;
        item->weapon = H32<WeaponInfo>::From(weapon);
        slot->item.v = H(item);
        slot->ammo = c.ammo;
        // The model has an outro and nothing else, so the slot is in the phase in question from
        // the start.
        slot->motion.model.v = H(Model({nullptr, nullptr, Range(0, 10)}));
        MotionState_Init(&slot->motion, 0);
        slot->motion.layer.time = 3;
        g_fDeltaTimeSec = 1;
        WildcardState_Heartbeat(slot, &g_identity, nullptr);
        EXPECT_FLOAT_EQ(slot->motion.layer.time, c.time);
        MotionState_Release(&slot->motion);
    }
}

TEST_F(MotionStates, WeaponSlotTurnsItsAimBone)
{
    // The turn is h = 0.5 x angle x scale about x: the same as a rest pose already turned by it.
    const f32 angle = 1.2f, scale = 0.5f;
    // 0.5 x 1.2 x 0.5 = 0.3. A quaternion holds half the angle, so the bone turns by 0.6 radians.
    const f32 h = 0.5f * angle * scale;
    const Quaternion q{std::sin(h), 0, 0, std::cos(h)};
    Matrix4 place = g_identity;
    place.v[3] = {1, 2, 3, 1};
    MotionAnim* turnedRest = Model({nullptr, Range(0, 10)});
    // Only this model's bone 1 is changed; Model makes new nodes for each call, so the slots below
    // start from an unturned rest pose.
    Port_Resolve<AnimNode>(turnedRest->skeleton.get()->nodes.v)[1].rot = q;
    MotionState* want = Start(turnedRest);
    const Quaternion still{0, 0, 0, 1};
    // The reference is built at the same place as the slot, so the two results can be compared
    // directly in the world.
    MotionState_BuildMatricesWorld(&still, &place.v[3], want);

    for (u8 mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(int(mode));
        WildCardSlot* slot = New<WildCardSlot>();
        WeaponInfo* weapon = New<WeaponInfo>();
        ItemRecord* item = New<ItemRecord>();
        weapon->aimMode = mode;
        // Bone 1 is turned and bone 2 hangs 2 units off it along y, so the turn shows in where
        // bone 2 ends up.
        weapon->aimBone = 1;
        item->weapon = H32<WeaponInfo>::From(weapon);
        slot->item.v = H(item);
        slot->angle = angle;
        slot->scale = scale;
        slot->motion.model.v = H(Model({nullptr, Range(0, 10)}));
        MotionState_Init(&slot->motion, 0);
        // No time passes, so a difference from the rest pose can come only from the aim.
        g_fDeltaTimeSec = 0;
        WildcardState_Heartbeat(slot, &place, nullptr);
        const Matrix4* got = slot->motion.animMatrices.get();
        const Matrix4* ref = want->animMatrices.get();
        // Modes 0 and 3 leave the bone as the animation has it.
        const bool turns = mode == 1 || mode == 2;
        // Unturned, the tip is at {1, 2, 3} + {1, 0, 0} + {0, 2, 0} = {2, 4, 3}. Turned by 0.6
        // about x its height is 2 + 2 x cos 0.6, about 3.65, so the two outcomes are far enough
        // apart to tell.
        EXPECT_TRUE(Near(got[2].v[3], turns ? ref[2].v[3] : Vector4{2, 4, 3, 1}));
        // The aimed bone turns about its own origin, so its position is the same in all four
        // modes.
        EXPECT_TRUE(Near(got[1].v[3], {2, 2, 3, 1}));
        MotionState_Release(&slot->motion);
    }
    // Released after the loop, because each mode compares with its matrices.
    MotionState_Release(want);
}

} // namespace
