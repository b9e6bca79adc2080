// Drop pods: the release pass over the carried things, one drop's throw and
// score, the outro hold, and which parts a part mask shows.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ai.h"
#include "cara.h"
#include "components.h"
#include "math3d.h"
#include "motion.h"
#include "pod.h"
#include "standin_calls.h"
#include "test_arena.h"
#include "test_players.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"

namespace {

u32 H(const void* p) { return Port_PtrToHandle(p); }

// Compares x, y and z only. The w component is ignored, so a wrong w in a position or velocity
// would not fail a test that uses this.
bool Near(const Vector4& a, const Vector4& b)
{
    return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f && std::fabs(a.z - b.z) < 1e-4f;
}

// A creature's data record as far as a drop reads it: the drop words at 84 and 88.
struct CreatureDropRecord {
    // Fills the bytes up to offset 84, which is a multiple of 4, so dropOff follows without
    // padding and dropType lands at 88. With the 27 bytes of rest the sum is 84 + 4 + 1 + 27 =
    // 116; the assert below checks that total, not the single offsets.
    u8 head[84];
    u32 dropOff;
    u8 dropType;
    u8 rest[27];
};
static_assert(sizeof(CreatureDropRecord) == 116);

// Gives each test a pod at (10, 0, 10) whose owner has a vehicle of health 100. A test hangs
// things on the pod's slave list with Carried or CarriedMotion, then calls Release to run one move
// step, and reads the outcome from the lists, the creature, the owner and the vehicle.
class Pods : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestEnv::EnsureGameHeap();
        Init_Math3D();
        const Vector4 lo{-500, -100, -500, 1}, hi{500, 100, 500, 1};
        Grid_Init(&lo, &hi, 16, 16);
        ThingManager_VORDA_Init();
        TestPlayers::Reset();
        StandIn_Reset();
        g_fDeltaTimeSec = 0.0f; // the model stands still: only the pod's own steps act
        // New runs no constructors, so this clearing is what gives each record its zero fields. It
        // has to come before the first New.
        std::memset(memory_, 0, sizeof memory_);
        used_ = 0;

        info_ = New<PodInfo>();
        // Both points are relative to the pod: from (10, 0, 10) the drop point is (10, 2, 13) and
        // the target (18, 7, 16) in the world.
        info_->dropPoint = {0, 2, 3, 1};
        info_->target = {8, 7, 6, 1};
        PodParams p{};
        p.pos = {10, 0, 10, 1};
        // The pod refers to info_ by handle, and a drop is expected to see later edits: a test
        // below moves the target after the pod exists.
        p.info.v = H(info_);
        pod_ = reinterpret_cast<Pod*>(ThingManager_VORDA_CreateThing(THING_POD, &p));
        ASSERT_NE(pod_, nullptr);

        owner_ = TestPlayers::Human(1);
        vehicle_ = ThingManager_VORDA_CreateThing(THING_MOTION, nullptr);
        vehicle_->health = 100;
        owner_->vehicle.v = H(vehicle_);
        // Scoring follows this chain of handles, pod to owner to vehicle. Points and counters go
        // to the owner, health to the vehicle.
        pod_->base.player.v = H(owner_);

        record_ = New<CreatureDropRecord>();
        dropOff_ = New<s32>(4);
        // One drop adds the first word to the vehicle's health (100 + 25 = 125) and the last to
        // the owner's points (0 + 300).
        const s32 values[4] = {25, 0, 0, 300};
        std::memcpy(dropOff_, values, sizeof values);
        record_->dropOff = H(dropOff_);
        record_->dropType = 7;

        AIPlayerParams mind{};
        mind.kind = AI_KIND_CREATURE;
        mind_ = reinterpret_cast<AICreature*>(PlayerManager_NewAIPlayer(&mind));
        ASSERT_NE(mind_, nullptr);
        // Only creatures minded by a volume player are let go; a test sets this to 0 to see one
        // stay.
        mind_->volume = 1;
    }
    void TearDown() override { ThingManager_VORDA_Release(); }

    // Hands out the next piece of memory_, rounding each size up to 16 so that the following
    // record stays 16-aligned: a 116-byte drop record takes 128. Nothing is given back before the
    // next SetUp.
    template <class R> R* New(u32 count = 1)
    {
        R* r = reinterpret_cast<R*>(memory_ + used_);
        used_ += u32((sizeof(R) * count + 15) & ~size_t(15));
        EXPECT_LE(used_, sizeof memory_);
        return r;
    }
    /** The pool's one creature, carried by the pod (taken back after a drop), minded by the volume creature player. */
    Creature* Carried()
    {
        // The first call in a test makes the creature. Later calls reuse it, and since a drop has
        // moved it to the active list, it must leave that list before it is appended to the slaves
        // again.
        if (!creature_)
            creature_ = reinterpret_cast<Creature*>(ThingManager_VORDA_CreateSlave(THING_CREATURE, nullptr, 0));
        else if (ThingManagerList_Get(&g_thingManager_VORDA.activeList, &creature_->base))
            ThingManagerList_Remove(&g_thingManager_VORDA.activeList, &creature_->base);
        Creature* c = creature_;
        Thing* t = &c->base;
        c->info.v = H(record_);
        // The time scale, the step timer and flag 0x10 start at values that a drop changes (to 1,
        // to -1 and to clear), so a creature that was not dropped can be told from one that was.
        c->timeScale = 0.0f;
        c->stepTimer = 500;
        t->player.v = H(mind_);
        t->trigger = 0;
        t->flags |= 0x10;
        ThingManagerList_Append(&pod_->motion.slaves, t);
        return c;
    }
    Thing* CarriedMotion()
    {
        Thing* t = ThingManager_VORDA_CreateSlave(THING_MOTION, nullptr, 0);
        ThingManagerList_Append(&pod_->motion.slaves, t);
        return t;
    }
    // The flag alone does nothing until the pod moves. The move operation makes the pass and is
    // expected to clear the flag, so each further release has to set it again.
    void Release()
    {
        pod_->base.flags |= POD_FLAG_RELEASE;
        ThingOp<ThingMoveFn>(&pod_->base, THING_V_MOVE)(&pod_->base);
    }

    alignas(16) u8 memory_[2048];
    u32 used_ = 0;
    PodInfo* info_ = nullptr;
    Pod* pod_ = nullptr;
    Player* owner_ = nullptr;
    Thing* vehicle_ = nullptr;
    CreatureDropRecord* record_ = nullptr;
    s32* dropOff_ = nullptr;
    AICreature* mind_ = nullptr;
    // Null when a test begins, because googletest builds a new fixture object for each one.
    Creature* creature_ = nullptr;
};

TEST_F(Pods, APassWithoutVolumeCreaturesDropsNothingAndEndsTheRelease)
{
    Thing* other = CarriedMotion();
    Creature* c = Carried();
    mind_->volume = 0; // a tile creature
    Release();
    EXPECT_FALSE(pod_->base.flags & POD_FLAG_RELEASE);
    EXPECT_TRUE(ThingManagerList_Get(&pod_->motion.slaves, other));
    EXPECT_TRUE(ThingManagerList_Get(&pod_->motion.slaves, &c->base));
    EXPECT_EQ(c->timeScale, 0.0f);
    EXPECT_EQ(owner_->stuntPoints, 0u);

    // An empty list too; and a pod not told to release keeps what it carries.
    ThingManagerList_Remove(&pod_->motion.slaves, other);
    ThingManagerList_Remove(&pod_->motion.slaves, &c->base);
    Release();
    EXPECT_FALSE(pod_->base.flags & POD_FLAG_RELEASE);
    // The creature could now be dropped, so only the unset release flag keeps it aboard. The move
    // is called directly because Release would set that flag.
    mind_->volume = 1;
    ThingManagerList_Append(&pod_->motion.slaves, &c->base);
    ThingOp<ThingMoveFn>(&pod_->base, THING_V_MOVE)(&pod_->base);
    EXPECT_TRUE(ThingManagerList_Get(&pod_->motion.slaves, &c->base));
}

TEST_F(Pods, ADropThrowsTheCreatureFromTheDropPointTowardTheTarget)
{
    Thing* other = CarriedMotion();
    Creature* c = Carried();
    Thing* t = &c->base;
    pod_->count = 2;
    pod_->base.flags |= POD_FLAG_PLAY_OUTRO;
    Release();

    EXPECT_FALSE(ThingManagerList_Get(&pod_->motion.slaves, t));
    EXPECT_TRUE(ThingManagerList_Get(&g_thingManager_VORDA.activeList, t));
    EXPECT_TRUE(ThingManagerList_Get(&pod_->motion.slaves, other)) << "what is not a creature stays";
    EXPECT_TRUE(Near(t->pos(), {10, 2, 13, 1})) << "the drop point in the world";
    // The step position lies one unit below the drop point.
    EXPECT_TRUE(Near(c->stepPos, {10, 1, 13, 1}));
    EXPECT_EQ(c->stepTimer, -1);
    EXPECT_EQ(c->timeScale, 1.0f);
    // Toward the target (18, 7, 16) from the pod (10, 0, 10), flattened: (0.8, 0, 0.6).
    EXPECT_TRUE(Near(t->vel, {12, 10, 9, 0}));
    // The offset to the target is (8, 6) on the ground, of length 10, hence the direction (0.8,
    // 0.6). The throw is 15 along it, giving 12 and 9, plus 10 upward. Heading is measured from z
    // toward x, so x comes first in atan2.
    EXPECT_NEAR(c->heading, std::atan2(0.8f, 0.6f), 1e-5f);
    EXPECT_NEAR(t->mtxRows.v[2].x, 0.8f, 1e-4f) << "faces the way it is thrown";
    EXPECT_NEAR(t->mtxRows.v[2].z, 0.6f, 1e-4f);
    // Masking both bits checks two things at once: 0x10 is cleared and the no-object-hits flag is
    // set.
    EXPECT_EQ(t->flags & (0x10 | THING_FLAG_NO_OBJECT_HITS), THING_FLAG_NO_OBJECT_HITS);
    EXPECT_EQ(c->turnRate, 0.0f);
    EXPECT_EQ(pod_->count, 1u);
    EXPECT_FALSE(pod_->base.flags & (POD_FLAG_PLAY_OUTRO | POD_FLAG_RELEASE));
    EXPECT_EQ(owner_->stuntPoints, 300u);
    EXPECT_EQ(vehicle_->health, 125);

    // With the target straight above, nothing is left to aim along: straight up.
    info_->target = {0, 50, 0, 1};
    pod_->count = 0;
    c = Carried();
    Release();
    EXPECT_TRUE(Near(c->base.vel, {0, 10, 0, 0}));
    EXPECT_EQ(c->heading, 0.0f);
    EXPECT_EQ(pod_->count, 0u) << "never below 0";
}

// Type 7 counts its counter up and stops at 65535, while 0, 3 and 6 count theirs down and stop at
// 0. The changed mark is set even when the value was already at its limit. Type 8 touches no
// counter.
TEST_F(Pods, TheDropTypeMovesOneCounterAndTheScoreSaturates)
{
    struct Case {
        u8 type;
        u16 before, after;
        u8 changed;
    };
    const Case cases[] = {{7, 0, 1, 1},     {7, 65535, 65535, 1}, {0, 0, 0, 1},
                          {3, 2, 1, 1},     {6, 1, 0, 1},         {8, 4, 4, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(k.type) << " from " << k.before);
        record_->dropType = k.type;
        std::memset(owner_->counters, 0, sizeof owner_->counters);
        // Type 8 wraps to counter 0 here, so that counter holds 4 and must still hold 4
        // afterwards.
        owner_->counters[k.type % 8] = k.before;
        owner_->countersChanged = 0;
        Carried();
        Release();
        EXPECT_EQ(owner_->counters[k.type % 8], k.after);
        EXPECT_EQ(owner_->countersChanged, k.changed);
        for (u32 i = 0; i < 8; i++) {
            if (i != k.type % 8u) {
                EXPECT_EQ(owner_->counters[i], 0) << i;
            }
        }
    }

    // Points stop at 99,999; health saturates.
    owner_->stuntPoints = 99900;
    dropOff_[3] = 1000;
    // Adding 25 would pass INT_MAX by 20, so the sum has to be clamped rather than wrapped.
    vehicle_->health = INT_MAX - 5;
    Carried();
    Release();
    EXPECT_EQ(owner_->stuntPoints, POD_MAX_DROP_POINTS);
    EXPECT_EQ(vehicle_->health, INT_MAX);

    // No scoring without an owner's vehicle or drop values, yet the creature drops.
    for (int missing = 0; missing < 3; missing++) {
        SCOPED_TRACE(missing);
        owner_->scoreDirty = 0;
        owner_->stuntPoints = 0;
        // Each round takes away one link, the drop values, the vehicle or the pod's owner, and
        // restores the other two.
        record_->dropOff = missing == 0 ? 0 : H(dropOff_);
        owner_->vehicle.v = missing == 1 ? 0 : H(vehicle_);
        pod_->base.player.v = missing == 2 ? 0 : H(owner_);
        Creature* c = Carried();
        Release();
        EXPECT_EQ(c->timeScale, 1.0f);
        EXPECT_EQ(owner_->scoreDirty, 0);
        EXPECT_EQ(owner_->stuntPoints, 0u);
    }
}

TEST_F(Pods, ADroppedTileCreatureClearsItsTilesWordAt32)
{
    TileCreature* tile = New<TileCreature>();
    tile->spawnable = 0x3f800000u;
    Creature* c = Carried();
    // Set after Carried, which zeroes the trigger.
    c->base.trigger = H(tile);
    Release();
    EXPECT_EQ(tile->spawnable, 0u);
}

TEST_F(Pods, TheOutroIsHeldAtTheLoopsEndUntilItIsLetThrough)
{
    // The ranges stand for intro, loop and outro in that order, so the loop ends at 30, the time a
    // held outro is put back to.
    MotionRange* ranges = New<MotionRange>(3);
    ranges[0] = {0, 10};
    ranges[1] = {20, 30};
    ranges[2] = {40, 50};
    MotionAnim* model = New<MotionAnim>();
    model->fps = 1.0f;
    model->hasIntro = model->hasOutro = 1;
    model->loopMode = MOTION_LOOP_WRAP;
    for (u32 i = 0; i < 3; i++)
        model->phases[i].v = H(&ranges[i]);
    pod_->motion.model = pod_->motion.layer.anim = H32<MotionAnim>::From(model);
    MotionLayer& layer = pod_->motion.layer;
    struct Case {
        u32 flags;
        f32 time;
        u8 phase;
        f32 wantTime;
        u8 wantPhase;
    };
    // At 45 a held outro goes back to 30 but keeps its outro phase. At 50 it has reached its end
    // and starts over at the intro instead. The play flag, a missing hold flag or the loop phase
    // each leave the time alone.
    const Case cases[] = {
        {POD_FLAG_HOLD_OUTRO, 45, MOTION_OUTRO, 30, MOTION_OUTRO},
        {POD_FLAG_HOLD_OUTRO, 50, MOTION_OUTRO, 0, MOTION_INTRO},
        {POD_FLAG_HOLD_OUTRO | POD_FLAG_PLAY_OUTRO, 45, MOTION_OUTRO, 45, MOTION_OUTRO},
        {0, 45, MOTION_OUTRO, 45, MOTION_OUTRO},
        {POD_FLAG_HOLD_OUTRO, 25, MOTION_LOOP, 25, MOTION_LOOP},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << k.flags << " time " << k.time);
        // Replaces just the two outro flags and leaves the pod's others as they were.
        pod_->base.flags = (pod_->base.flags & ~(POD_FLAG_HOLD_OUTRO | POD_FLAG_PLAY_OUTRO)) | k.flags;
        layer.time = k.time;
        layer.phase = k.phase;
        ThingOp<ThingMoveFn>(&pod_->base, THING_V_MOVE)(&pod_->base);
        EXPECT_EQ(layer.time, k.wantTime);
        EXPECT_EQ(layer.phase, k.wantPhase);
    }

    // The next pod of the slot, without a model, does not play this one's.
    ThingManager_VORDA_Init();
    Pod* next = reinterpret_cast<Pod*>(ThingManager_VORDA_CreateThing(THING_POD, nullptr));
    // The check after this means something only if the same slot is reused, since that is where
    // the old model's handle was stored.
    ASSERT_EQ(next, pod_);
    EXPECT_EQ(next->motion.layer.anim.v, 0u);
}

TEST_F(Pods, AModelWordNamingNoModelPlaysNothing)
{
    // A pack word that was never a handle: the pod stands without a model instead of stopping the game.
    ThingManager_VORDA_Init();
    info_->model.v = 0x1234;
    PodParams p{};
    p.info.v = H(info_);
    Pod* pod = reinterpret_cast<Pod*>(ThingManager_VORDA_CreateThing(THING_POD, &p));
    ASSERT_NE(pod, nullptr);
    EXPECT_EQ(pod->motion.model.v, 0u);
    // Moving and drawing have no result to compare; the test passes if both return.
    ThingOp<ThingMoveFn>(&pod->base, THING_V_MOVE)(&pod->base);
    ThingOp<ThingDrawFn>(&pod->base, THING_V_DRAW)(&pod->base);
}

TEST_F(Pods, APartShowsWhenItsMaskBitMatchesItsFlag)
{
    // Four parts on bones 0 and 1: flags 0, 1, 0, 1; part 3 moved by its offset; part 2 on a missing bone.
    CarPart* parts = New<CarPart>(4);
    const u8 flags[4] = {0, 1, 0, 1};
    const u16 bones[4] = {0, 1, 5, 1};
    Vector4* offset = New<Vector4>();
    *offset = {1, 2, 3, 0};
    for (u32 j = 0; j < 4; j++) {
        parts[j].flags = flags[j];
        parts[j].mtxIndex = bones[j];
        // The geometry number names the part, so 103 in the drawn list is part 3.
        parts[j].geom.v = 100 + j;
    }
    parts[3].xform = 1;
    parts[3].offset = H32<Vector4>::From(offset);
    CarPartList* list = New<CarPartList>();
    *list = {4, H(parts)};
    MotionAnim* model = New<MotionAnim>();
    model->parts = H(list);
    Matrix4* mtx = New<Matrix4>(2);
    mtx[0] = mtx[1] = g_identity;
    mtx[1].v[3] = {5, 0, 0, 1};

    // Static, so that the callback can reach it without a capture.
    static std::vector<std::pair<u32, Vector4>> s_drawn;
    struct Case {
        u32 mask;
        std::vector<u32> geoms;
    };
    // Bit j belongs to part j, which shows when the bit equals its flag. Mask 0xA sets bits 1 and
    // 3, so all four parts match, but part 2 is left out because bone 5 is beyond the two
    // matrices. Mask 0 matches parts 0 and 2, and again only 100 is drawn.
    const Case cases[] = {{0, {100}}, {0xA, {100, 101, 103}}, {0x3, {101}}, {0xFFFFFFFF, {101, 103}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mask);
        s_drawn.clear();
        CarParts_Draw(model, k.mask, UINT32_MAX, mtx, 2,
                      [](u32 geom, const Matrix4& m, bool) { s_drawn.push_back({geom, m.v[3]}); });
        std::vector<u32> got;
        for (const auto& d : s_drawn)
            got.push_back(d.first);
        EXPECT_EQ(got, k.geoms);
        for (const auto& d : s_drawn) {
            if (d.first == 103) {
                // Part 3's offset (1, 2, 3) moved by bone 1's translation (5, 0, 0) gives (6, 2,
                // 3).
                EXPECT_TRUE(Near(d.second, {6, 2, 3, 1})) << "bone 1 applied to the offset";
            }
        }
    }
}

} // namespace
