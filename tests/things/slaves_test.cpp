// Slaves: spawning by trigger type, tag release, moving and drawing at the
// owner's pose, emancipation, and shared sets drawn at every owner.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "components.h"
#include "emitter.h"
#include "game_main.h"
#include "gfx.h"
#include "math3d.h"
#include "sdk_os.h"
#include "test_arena.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "world.h"

namespace {

// What a slave of the test kind saw when it was moved or drawn.
struct Seen {
    // Used for identity checks alone. The pose beside it is copied during the call, because
    // Thing_MoveSlaves and Thing_DrawSlaves put the slave's own pose back afterwards.
    const Thing* thing;
    Vector4 pos;
    Quaternion quat;
    Vector4 vel;
};
// Global, because a vtable entry is a plain function with no way to reach the fixture. SetUp
// empties both before each test.
std::vector<Seen> s_moves, s_draws;
// When set, SeenMove releases this thing in the middle of a move walk. Null leaves the walk
// undisturbed.
Thing* s_releaseOnMove = nullptr;

s32 SeenMove(Thing* t)
{
    // Recorded before the release below, since releasing the owner can hand t itself back to its
    // pool.
    s_moves.push_back({t, t->pos(), t->quat, t->vel});
    if (s_releaseOnMove)
        Thing_ReleaseOp(s_releaseOnMove);
    return 1;
}
void SeenDraw(Thing* t) { s_draws.push_back({t, t->pos(), t->quat, t->vel}); }

// A copy of g_debrisVTable with MOVE and DRAW swapped for the two recorders above. Owner() and
// Slave() point their things at it.
ThingVTable s_seenTable;

// What each pool's INIT was handed.
struct Made {
    s32 type;
    // A copy of the bytes, so a test can still read them once the caller's parameter block is
    // gone. Empty when INIT was given null.
    std::vector<u8> params;
};
std::vector<Made> s_made;
// Pools whose INIT is swapped for RecordingInit. THING_PHYSICAL and THING_ITEM are not among them,
// so owners and the item slave leave no entry in s_made, while a default Slave() from THING_ATTACH
// does.
constexpr s32 kWatchedPools[] = {THING_DEBRIS, THING_EMITTER, THING_SOUNDSEQ, THING_RACK, THING_ATTACH,
                                 THING_TRACER, THING_MOTION,  THING_RADAR_BLIP};
// The parameters arrive as an untyped pointer, so the pool decides how many bytes to copy. The
// default stands for THING_RADAR_BLIP: another pool added to kWatchedPools needs its own case here
// and in TableOfPool.
size_t ParamSize(s32 type)
{
    switch (type) {
    case THING_DEBRIS: return sizeof(DebrisParams);
    case THING_EMITTER: return sizeof(EmitterParams);
    case THING_SOUNDSEQ: return sizeof(SoundSeqParams);
    case THING_RACK: return sizeof(Vector4);
    case THING_ATTACH: return sizeof(AttachParams);
    case THING_TRACER: return sizeof(TracerParams);
    case THING_MOTION: return sizeof(MotionParams);
    default: return sizeof(RadarBlipParams);
    }
}
// Runs the common Thing_Init in place of the pool's own INIT. The kind's own setup is skipped, so
// one dummy word can serve as the data record of many kinds.
s32 RecordingInit(Thing* t, void* params)
{
    Made m{s32(t->type), {}};
    if (params) {
        const u8* p = static_cast<const u8*>(params);
        m.params.assign(p, p + ParamSize(m.type));
    }
    s_made.push_back(m);
    return Thing_Init(t, params);
}
// The size check catches a pool handed another kind's parameters, or null, which is recorded as no
// bytes. The reference points into m's buffer and is good only until s_made is cleared.
template <class P> const P& ParamsOf(const Made& m)
{
    EXPECT_EQ(m.params.size(), sizeof(P));
    return *reinterpret_cast<const P*>(m.params.data());
}

// Returns a reference so that SetUp can patch the INIT entry in place and TearDown can restore it.
// The debris pool is served by g_eventSeqVTable; g_debrisVTable, from which s_seenTable is copied,
// is left unpatched.
ThingVTable& TableOfPool(s32 type)
{
    switch (type) {
    case THING_DEBRIS: return g_eventSeqVTable;
    case THING_EMITTER: return g_emitterVTable;
    case THING_SOUNDSEQ: return g_soundSeqVTable;
    case THING_RACK: return g_wildCardRackVTable;
    case THING_ATTACH: return g_attachVTable;
    case THING_TRACER: return g_tracerVTable;
    case THING_MOTION: return g_motionVTable;
    default: return g_radarBlipVTable;
    }
}

// Ignores w, so tests that care about it compare it separately, as with p.pos.w.
bool Near(const Vector4& a, const Vector4& b)
{
    return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f && std::fabs(a.z - b.z) < 1e-4f;
}
// Compares component by component, so q and -q count as different although they are the same
// rotation.
bool Near(const Quaternion& a, const Quaternion& b)
{
    return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f && std::fabs(a.z - b.z) < 1e-4f &&
           std::fabs(a.w - b.w) < 1e-4f;
}

u32 H(const void* p) { return Port_PtrToHandle(p); }
// Walks the next handles from the head until a zero handle, so an empty list gives 0.
u32 Count(const ThingList& list)
{
    u32 n = 0;
    for (u32 h = list.head.v; h; h = (Port_Resolve<Thing>(h)->next).v)
        n++;
    return n;
}

// A quarter turn about y: x goes to -z, z to x.
constexpr f32 kHalfSqrt2 = 0.70710678f;

class Slaves : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The whole table is copied first, so the operations the tests do not replace, such as
        // release, still have an entry to call.
        for (u32 i = 0; i < THING_V_COUNT; i++)
            s_seenTable[i] = g_debrisVTable[i];
        s_seenTable[THING_V_MOVE] = FnHandle(&SeenMove);
        s_seenTable[THING_V_DRAW] = FnHandle(&SeenDraw);
        for (s32 type : kWatchedPools) {
            // The original must be saved before the next line overwrites it, or TearDown would
            // have nothing to put back.
            savedInit_[type] = TableOfPool(type)[THING_V_INIT];
            TableOfPool(type)[THING_V_INIT] = FnHandle(&RecordingInit);
        }
        s_moves.clear();
        s_draws.clear();
        s_made.clear();
        s_releaseOnMove = nullptr;
        g_pSourcePlayer = nullptr;
        const Vector4 lo{-500, 0, -500, 1}, hi{500, 0, 500, 1};
        Grid_Init(&lo, &hi, 16, 16);
        ThingManager_VORDA_Init();
        // Records the triggers name live in memory that stays put for the test.
        memset(memory_, 0, sizeof memory_);
        // With the memory zeroed and the offset back at 0, New() hands out zero-filled records
        // again.
        used_ = 0;
    }
    void TearDown() override
    {
        // Things are released while the fixture's records still exist. The vtables are restored
        // after that because they are globals shared with other tests.
        ThingManager_VORDA_Release();
        for (s32 type : kWatchedPools)
            TableOfPool(type)[THING_V_INIT] = savedInit_[type];
        // The player set by a test lies in memory_, which goes away with the fixture.
        g_pSourcePlayer = nullptr;
    }
    // Hands out consecutive pieces of memory_. No constructor runs: a record starts as zero bytes,
    // and tests rely on that for the fields they leave unset.
    template <class R> R* New(u32 count = 1)
    {
        R* r = reinterpret_cast<R*>(memory_ + used_);
        // Rounds the size up to a multiple of 16 so the next record stays aligned: a 4-byte u32
        // uses 16 bytes, and 20 bytes would use 32.
        used_ += u32((sizeof(R) * count + 15) & ~size_t(15));
        EXPECT_LE(used_, sizeof memory_);
        return r;
    }
    // An owner of the test kind at `pos`, turned a quarter about y.
    Thing* Owner(const Vector4& pos)
    {
        // THING_PHYSICAL is not a watched pool, so creating an owner does not disturb the counts
        // taken from s_made.
        Thing* t = ThingManager_VORDA_CreateThing(THING_PHYSICAL, nullptr);
        t->vtable.v = H(s_seenTable);
        SetQuarterTurn(t, pos);
        return t;
    }
    static void SetQuarterTurn(Thing* t, const Vector4& pos)
    {
        // Half of 90 degrees has sine and cosine 0.7071, which gives y and w. Quaternion and
        // matrix are both set so that they describe the same turn.
        t->quat = Quaternion{0.0f, kHalfSqrt2, 0.0f, kHalfSqrt2};
        QuaternionToSubMatrix(&t->quat, &t->mtxRows);
        t->pos() = pos;
    }
    // A slave of the test kind at local `pos`, tagged `tag`, on the owner's list.
    Thing* Slave(Thing* owner, const Vector4& pos, u8 tag = 255, s32 pool = THING_ATTACH)
    {
        // Null parameters, so an entry in s_made from here has no bytes. It still counts, as the
        // tag test's total of five shows.
        Thing* s = ThingManager_VORDA_CreateSlave(pool, nullptr, 0);
        s->vtable.v = H(s_seenTable);
        s->pos() = pos;
        s->slaveTag = tag;
        ThingManagerList_Append(&owner->slaves, s);
        return s;
    }
    Vector4 World(const Thing* owner, const Vector4& local)
    {
        Vector4 out = local;
        XformVec(&owner->mtxRows, &local, &out);
        return out;
    }

    u32 savedInit_[THING_POOL_COUNT] = {};
    alignas(16) u8 memory_[4096];
    u32 used_ = 0;
};

// Fires one trigger per case into an empty list, then checks which pool was used and what its INIT
// received. A refused trigger must leave both the list and s_made empty.
TEST_F(Slaves, EachTriggerTypeMakesItsKindFromItsRecord)
{
    Player* source = New<Player>();
    g_pSourcePlayer = source;
    u32* script = New<u32>();
    *script = 7; // a nonzero first word
    // Stays zero: a type 1 trigger whose script begins with a zero word makes nothing.
    u32* emptyScript = New<u32>();
    // Type 1 marks the record that a type 6 trigger skips in split view. The sprite below keeps
    // type 0 and is made there.
    AttachInfo* corona = New<AttachInfo>();
    corona->type = 1;
    AttachInfo* sprite = New<AttachInfo>();
    const u32 data = H(script);

    struct Case {
        u8 type;
        u32 data;
        s32 pool; // -1: nothing made
        bool split;
    };
    // Of the types tried with data 0, type 4 alone makes a thing; its rack takes just the
    // trigger's position.
    const Case cases[] = {
        {1, data, THING_DEBRIS, false},       {1, H(emptyScript), -1, false}, {1, 0, -1, false},
        {2, data, THING_EMITTER, false},      {2, 0, -1, false},              {3, data, THING_SOUNDSEQ, false},
        {3, 0, -1, false},                    {4, 0, THING_RACK, false},      {5, data, THING_ATTACH, false},
        {5, 0, -1, false},                    {6, data, THING_ATTACH, false}, {6, H(corona), THING_ATTACH, false},
        {6, H(corona), -1, true},             {6, H(sprite), THING_ATTACH, true},  {7, data, THING_TRACER, false},
        {8, data, THING_MOTION, false},       {8, 0, -1, false},              {9, data, THING_RADAR_BLIP, false},
        {9, 0, -1, false},                    {10, 0, -1, false},             {11, data, -1, false},
        {0, data, -1, false},
    };
    // Position, rotation and velocity for the spawn. Here b is a quaternion held in a Vector4,
    // hence quat.z of 1 below. The w of a is 0, so a w of 1 in the parameters was put there by the
    // spawning code. The position differs from trig.pos, which shows which of the two a kind uses.
    Vector4 a{1, 2, 3, 0}, b{0, 0, 1, 0}, c{4, 5, 6, 0};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(k.type) << " data " << k.data << " split " << k.split);
        s_made.clear();
        // The view format is what the split cases turn on: 2 for split, 1 otherwise.
        g_viewFormat = k.split ? 2 : 1;
        ThingList list{};
        SlaveTrigger trig{};
        trig.pos = Vector4{9, 8, 7, 0};
        trig.type = k.type;
        trig.id = 0x1234;
        trig.data = k.data;
        ThingManagerList_TriggerSlaves(&list, &trig, &a, &b, &c, 12);
        if (k.pool < 0) {
            EXPECT_EQ(list.head.v, 0u);
            EXPECT_TRUE(s_made.empty());
            continue;
        }
        ASSERT_EQ(s_made.size(), 1u);
        EXPECT_EQ(s_made[0].type, k.pool);
        Thing* t = list.head.get();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->slaveBone, 0x34) << "the id's low byte";
        EXPECT_EQ(t->slaveTag, 12);
        EXPECT_TRUE(t->flags & THING_FLAG_SLAVE);
        // A slave lives on the list it was spawned into and not on the manager's active list as
        // well.
        EXPECT_FALSE(ThingManagerList_Get(&g_thingManager_VORDA.activeList, t));
        const Made& m = s_made[0];
        switch (k.type) {
        case 1: {
            const auto& p = ParamsOf<DebrisParams>(m);
            EXPECT_TRUE(Near(p.pos, a) && Near(p.vel, c));
            EXPECT_EQ(p.quat.z, 1.0f);
            EXPECT_EQ(p.debris, data);
            EXPECT_EQ(p.owner, H(source));
            EXPECT_EQ(p.speedScale, 0.0f);
            break;
        }
        case 2: {
            const auto& p = ParamsOf<EmitterParams>(m);
            EXPECT_TRUE(Near(p.pos, a));
            EXPECT_EQ(p.pos.w, 1.0f);
            EXPECT_EQ(p.emitter, data);
            EXPECT_EQ(p.owner, H(source));
            break;
        }
        case 3: {
            const auto& p = ParamsOf<SoundSeqParams>(m);
            EXPECT_EQ(p.seq, data);
            EXPECT_EQ(p.flag, 1u);
            break;
        }
        case 4: {
            const auto& p = ParamsOf<Vector4>(m);
            EXPECT_TRUE(Near(p, trig.pos)) << "the trigger's own position";
            EXPECT_EQ(p.w, 1.0f);
            break;
        }
        case 5:
        case 6: {
            const auto& p = ParamsOf<AttachParams>(m);
            EXPECT_EQ(p.info.v, k.data);
            EXPECT_TRUE(Near(p.pos, trig.pos));
            // Types 5 and 6 fill the same parameters and differ in this flag.
            EXPECT_EQ(p.geometry, k.type == 5 ? 1 : 0);
            EXPECT_EQ(p.player, H(source));
            break;
        }
        case 7: {
            const auto& p = ParamsOf<TracerParams>(m);
            EXPECT_EQ(p.pos.w, 1.0f);
            EXPECT_EQ(p.def.v, data);
            EXPECT_EQ(p.time, 20);
            EXPECT_EQ(p.player, H(source));
            break;
        }
        case 8: {
            const auto& p = ParamsOf<MotionParams>(m);
            EXPECT_EQ(p.model.v, data);
            EXPECT_EQ(p.slaves.v, 0u);
            break;
        }
        case 9: {
            const auto& p = ParamsOf<RadarBlipParams>(m);
            EXPECT_EQ(p.data.v, data);
            EXPECT_TRUE(Near(p.pos, a));
            break;
        }
        }
        // The list is a local, so its slave must go back to the pool before the case ends. Cases
        // that made nothing left the loop earlier with an empty list.
        ThingManagerList_ReleaseAndRemoveAll(&list);
    }
    // A global, put back so later tests do not run in split view.
    g_viewFormat = 1;
}

TEST_F(Slaves, TagReleaseTwiceSpawnAndTypeNinetyNine)
{
    SlaveTrigger* trig = New<SlaveTrigger>(2);
    u32* script = New<u32>();
    *script = 1;
    trig[0].type = 1;
    trig[0].id = 3;
    trig[0].data = H(script);
    trig[0].pos = Vector4{1, 0, 0, 0};
    trig[1].type = 4;
    trig[1].id = 4;
    SlaveList* list = New<SlaveList>();
    list->count = 2;
    list->slaves = H32<SlaveTrigger>::From(trig);

    Thing* owner = Owner(Vector4{0, 0, 0, 1});
    Thing* other = Slave(owner, Vector4{}, 5); // another tag stays
    // The same list and tag twice: the second call first releases what the first made. One slave
    // tagged 5 plus a set of two leaves 3, where 5 would mean nothing was replaced.
    Thing_InitAllSlavesNow(H(owner), list, 7);
    Thing_InitAllSlavesNow(H(owner), list, 7);
    EXPECT_EQ(Count(owner->slaves), 3u) << "the second call replaced the first set";
    // The head of the free list is taken to be the debris just returned. It must carry the free
    // flag without the released one, so it is not waiting for a later cleanup.
    const ThingList freeDebris = g_thingManager_VORDA.freeList[THING_DEBRIS];
    EXPECT_EQ(freeDebris.head.get()->flags & (THING_FLAG_FREE | THING_FLAG_RELEASED),
              THING_FLAG_FREE) << "the replaced slaves went straight back";
    Thing* rack = ThingManagerList_GetByType(&owner->slaves, THING_RACK);
    ASSERT_NE(rack, nullptr);
    EXPECT_EQ(owner->slaves.head.v, H(rack)) << "spawned in order, each at the head";
    ASSERT_EQ(s_made.size(), 5u) << "the other slave, then two sets of two";
    // Entry 0 is the slave tagged 5, entries 1 and 2 the first set, 3 and 4 the second, so 3 is
    // the second set's debris. A list spawn uses the trigger's own position, no rotation and no
    // velocity.
    const auto& p = ParamsOf<DebrisParams>(s_made[3]);
    EXPECT_TRUE(Near(p.pos, trig[0].pos));
    EXPECT_TRUE(Near(p.quat, Quaternion{0, 0, 0, 1}));
    EXPECT_TRUE(Near(p.vel, Vector4{}));

    // Type 99 releases the bone's slaves of that tag only.
    SlaveTrigger kill{};
    kill.type = 99;
    // For type 99 the id selects the bone, here that of the rack, which came from the trigger with
    // id 4.
    kill.id = 4;
    Vector4 z{};
    ThingManagerList_TriggerSlaves(&owner->slaves, &kill, &z, &z, &z, 6);
    EXPECT_FALSE(rack->flags & THING_FLAG_RELEASED) << "another tag";
    ThingManagerList_TriggerSlaves(&owner->slaves, &kill, &z, &z, &z, 7);
    EXPECT_TRUE(rack->flags & THING_FLAG_RELEASED);
    EXPECT_FALSE(other->flags & THING_FLAG_RELEASED);
}

// A slave list in pack data (a block of the game heap) spawns only what lies
// in its pack: a list running past its block spawns nothing, and a trigger word
// naming memory outside the game heap, heap bookkeeping or a record that
// straddles its block's end makes nothing. A record in another block (a share
// pack the loader pointed the word into) is taken.
TEST_F(Slaves, PackListsAndTheirWordsStayInsideThePacks)
{
    TestEnv::EnsureGameHeap();
    auto* pack = static_cast<u8*>(Allocate(512, 0, "slave pack"));
    auto* share = static_cast<u8*>(Allocate(sizeof(EmitterDesc), 0, "share pack"));
    std::memset(pack, 0, 512);
    std::memset(share, 0, sizeof(EmitterDesc));
    const u8 *lo, *hi;
    // The bounds are asked for because the block may be larger than the 512 bytes requested, and
    // the cases below need its real end.
    ASSERT_TRUE(Port_HeapBlockAt(pack, &lo, &hi));
    auto* set = reinterpret_cast<SharedSlaves*>(const_cast<u8*>(hi) - 8); // its list's words lie past the end

    // The list head at 0, the triggers from 64 and the emitter description at 320 share one block,
    // so the list itself passes and each word is judged separately.
    auto* trig = reinterpret_cast<SlaveTrigger*>(pack + 64);
    const struct {
        u8 type;
        u32 data;
    } words[] = {
        {2, H(pack + 320)},      // an emitter description in the pack: made
        {2, H(share)},           // one in a share pack: made
        {2, H(memory_)},         // host memory: no pack's
        {1, H(lo) - 16},         // the block's bookkeeping
        {10, H(set)},            // a shared set running past the pack
    };
    for (u32 i = 0; i < std::size(words); i++) {
        trig[i].type = words[i].type;
        trig[i].data = words[i].data;
    }
    auto* list = reinterpret_cast<SlaveList*>(pack);
    list->count = u32(std::size(words));
    list->slaves = H32<SlaveTrigger>::From(trig);

    ThingList slaves{};
    ThingManagerList_InitAllSlavesNow(&slaves, list, 7);
    // Two of the five words are accepted. The three refused ones do not stop the walk, and no
    // other thing reaches INIT.
    ASSERT_EQ(s_made.size(), 2u);
    EXPECT_EQ(s_made[0].type, THING_EMITTER);
    EXPECT_EQ(ParamsOf<EmitterParams>(s_made[0]).emitter, H(pack + 320));
    EXPECT_EQ(ParamsOf<EmitterParams>(s_made[1]).emitter, H(share));
    EXPECT_EQ(set->active, 0u) << "the straddling set is not written";
    // The refused set must not take up a holder either.
    for (const SharedSlaveHolder& holder : g_aSharedSlaveHolder)
        EXPECT_NE(holder.key, H(set));

    // A count that runs past the block spawns none of the list, not the triggers that fit.
    s_made.clear();
    // The number of whole triggers between trig and the block's end, plus one: the smallest count
    // that runs over. If 14 fit, the count becomes 15.
    list->count = u32((hi - reinterpret_cast<u8*>(trig)) / sizeof(SlaveTrigger)) + 1;
    ThingManagerList_InitAllSlavesNow(&slaves, list, 7);
    EXPECT_TRUE(s_made.empty());
    EXPECT_EQ(Count(slaves), 0u) << "the earlier set of the tag is gone";

    // The slaves go first, since their records lie in the two blocks freed next.
    ThingManagerList_ReleaseAndRemoveAll(&slaves);
    Deallocate(share);
    Deallocate(pack);
}

TEST_F(Slaves, MoveAndDrawSeeTheWorldPoseWhileTheSlaveKeepsItsOwn)
{
    Thing* owner = Owner(Vector4{10, 0, 0, 1});
    owner->vel = Vector4{3, 0, 0, 0};
    Thing* s = Slave(owner, Vector4{1, 2, 0, 1});
    s->quat = Quaternion{0, 0, 0, 1};
    // Differs from the owner's velocity, so the test can tell that the slave is shown the owner's
    // (3, 0, 0) in place of its own, not the sum of both.
    s->vel = Vector4{0, 0, 9, 0};
    Thing* self = Slave(owner, Vector4{5, 5, 5, 1});
    // With this flag set the position is handed to MOVE as it stands; otherwise the owner's pose
    // would be applied to (5, 5, 5) a second time.
    self->flags |= 0x400000; // holds world coordinates itself
    Thing* hidden = Slave(owner, Vector4{}, 255);
    hidden->flags |= THING_FLAG_HIDDEN;

    Thing_MoveSlaves(owner);
    Thing_DrawSlaves(owner);
    // x goes to -z under the quarter turn: (1, 2, 0) lands at (10, 2, -1).
    const Vector4 world{10, 2, -1, 1};
    const Quaternion turned{0, kHalfSqrt2, 0, kHalfSqrt2};
    std::vector<const Thing*> moved;
    for (const Seen& m : s_moves) {
        moved.push_back(m.thing);
        if (m.thing == s) {
            EXPECT_TRUE(Near(m.pos, world));
            EXPECT_TRUE(Near(m.quat, turned));
            EXPECT_TRUE(Near(m.vel, owner->vel));
        }
        if (m.thing == self) {
            EXPECT_TRUE(Near(m.pos, Vector4{5, 5, 5, 1})) << "unchanged";
        }
    }
    // The hidden slave is moved as well; hiding affects drawing alone.
    EXPECT_EQ(moved.size(), 3u);
    ASSERT_EQ(s_draws.size(), 2u) << "the hidden slave is not drawn";
    for (const Seen& d : s_draws) {
        if (d.thing == s) {
            EXPECT_TRUE(Near(d.pos, world) && Near(d.quat, turned));
        }
    }
    // After both walks the slave holds its local pose and velocity again. If the world pose
    // stayed, the next walk would apply the owner's turn and offset on top of it.
    EXPECT_TRUE(Near(s->pos(), Vector4{1, 2, 0, 1}));
    EXPECT_TRUE(Near(s->quat, Quaternion{0, 0, 0, 1}));
    EXPECT_TRUE(Near(s->vel, Vector4{0, 0, 9, 0}));

    // A slave whose MOVE releases the owner ends the walk.
    s_moves.clear();
    // The owner's release also returns its slaves to their pools, so their links no longer lead
    // along this list. The walk must stop after the first of the three.
    s_releaseOnMove = owner;
    Thing_MoveSlaves(owner);
    EXPECT_EQ(s_moves.size(), 1u);
}

TEST_F(Slaves, ReleasingTheOwnerFreesTagTwoThirtyNineAtItsWorldPose)
{
    Thing* owner = Owner(Vector4{10, 0, 0, 1});
    // This tag lets a slave outlive its owner. The slave tagged 3 below is the ordinary case,
    // freed along with the owner.
    Thing* kept = Slave(owner, Vector4{1, 2, 0, 1}, SLAVE_TAG_EMANCIPATE, THING_ITEM);
    // A sphere of radius 1 gives the item an extent with which it can enter the grid.
    kept->collisionType = THING_COLLIDE_SPHERE;
    kept->radius = 1.0f;
    // Slave() installed the recording table; the item needs its own operations back for the
    // release to treat it as an item.
    kept->vtable.v = H(g_itemVTable);
    // Set beforehand so the test can see it cleared: an item cut loose must not stay at rest.
    kept->flags |= THING_FLAG_AT_REST;
    Thing* gone = Slave(owner, Vector4{}, 3);

    Thing_ReleaseOp(owner);
    EXPECT_TRUE(ThingManagerList_Get(&g_thingManager_VORDA.activeList, kept));
    EXPECT_TRUE(Near(kept->pos(), Vector4{10, 2, -1, 1}));
    EXPECT_TRUE(Near(kept->axis(0), Vector4{0, 0, -1, 0})) << "the owner's turn taken into its matrix";
    EXPECT_NE(kept->gridObject.v, 0u) << "an item enters the grid";
    EXPECT_FALSE(kept->flags & THING_FLAG_AT_REST);
    EXPECT_TRUE(kept->flags & THING_FLAG_SLAVE) << "left as it was";
    EXPECT_TRUE(gone->flags & THING_FLAG_FREE) << "released and returned within the owner's release";

    // A box round the item's world position (10, 2, -1). The mask 8 is 1 << 3 and selects layer 3
    // alone.
    Vector4 lo{9, -5, -5, 1}, hi{11, 5, 5, 1};
    GridResult found[4];
    ASSERT_EQ(Grid_GetObjects(&lo, &hi, 8, found, 4), 1u) << "in layer 3";
    EXPECT_EQ(found[0].id, H(kept));
}

TEST_F(Slaves, SharedSetsSpawnOnceAndDrawAtEveryOwner)
{
    SlaveTrigger* inner = New<SlaveTrigger>();
    inner->type = 4; // one rack, placed at local (1, 0, 0)
    inner->pos = Vector4{1, 0, 0, 0};
    // A marker of 238, beyond the 64 holders, so a valid index found later must have been written
    // by the spawn.
    inner->holder = 0xEE;
    SharedSlaves* set = New<SharedSlaves>();
    set->list.count = 1;
    set->list.slaves = H32<SlaveTrigger>::From(inner);
    // The owners' list names the set through this trigger, and the set's own list names the rack:
    // names, outer, set, inner.
    SlaveTrigger* outer = New<SlaveTrigger>();
    outer->type = SLAVE_TRIGGER_SHARED;
    outer->data = H(set);
    SlaveList* names = New<SlaveList>();
    names->count = 1;
    names->slaves = H32<SlaveTrigger>::From(outer);

    Thing* a = Owner(Vector4{10, 0, 0, 1});
    Thing* b = Owner(Vector4{-10, 0, 0, 1});
    Thing_InitAllSlavesNow(H(a), names, 255);
    Thing_InitAllSlavesNow(H(b), names, 255);
    EXPECT_EQ(s_made.size(), 1u) << "one set for both owners";
    EXPECT_EQ(a->slaves.head.v, 0u) << "nothing joins the owner's list";
    EXPECT_EQ(set->active, 1u);
    ASSERT_LT(inner->holder, SHARED_SLAVE_HOLDERS);
    // The spawn writes its holder index into the set's trigger, and that index is how the set's
    // slaves are found again.
    SharedSlaveHolder& holder = g_aSharedSlaveHolder[inner->holder];
    EXPECT_EQ(holder.key, H(set));
    Thing* rack = holder.slaves.head.get();
    ASSERT_NE(rack, nullptr);
    rack->vtable.v = H(s_seenTable);
    // Placed by hand, because RecordingInit skips the rack's own INIT.
    rack->pos() = Vector4{1, 0, 0, 1};

    // The names list is passed in since the owner's slave list is empty. The same rack is drawn
    // once per owner: local (1, 0, 0) turns to (0, 0, -1), then each owner's position is added.
    Thing_DrawSharedSlaves(a, names);
    Thing_DrawSharedSlaves(b, names);
    ASSERT_EQ(s_draws.size(), 2u);
    EXPECT_TRUE(Near(s_draws[0].pos, Vector4{10, 0, -1, 1}));
    EXPECT_TRUE(Near(s_draws[1].pos, Vector4{-10, 0, -1, 1}));
    EXPECT_TRUE(Near(rack->pos(), Vector4{1, 0, 0, 1}));
    SharedSlaveHolder_MoveAll();
    ASSERT_EQ(s_moves.size(), 1u) << "moved once, in its own coordinates";
    EXPECT_TRUE(Near(s_moves[0].pos, Vector4{1, 0, 0, 1}));

    // A restart empties the holders and the set spawns again.
    ThingManager_VORDA_Init();
    // The set lives outside the manager, so its active word must be cleared too. Left at 1, it
    // would look already spawned and the next owner would get nothing.
    EXPECT_EQ(set->active, 0u);
    EXPECT_EQ(holder.key, 0u);
    s_draws.clear();
    // Drawing does not spawn: an inactive set stays undrawn until Thing_InitAllSlavesNow runs
    // again.
    Thing_DrawSharedSlaves(a, names);
    EXPECT_TRUE(s_draws.empty());
    s_made.clear();
    // The restart took the old owners with it, so a new one is made.
    a = Owner(Vector4{10, 0, 0, 1});
    Thing_InitAllSlavesNow(H(a), names, 255);
    EXPECT_EQ(s_made.size(), 1u);
    EXPECT_EQ(set->active, 1u);

    // Every holder taken: index 64, nothing spawned or drawn.
    ThingManager_VORDA_Init();
    // Zeroed sets with empty lists: each takes a holder without making a thing, and the indices
    // come out in order from 0 to 63.
    SharedSlaves* sets = New<SharedSlaves>(SHARED_SLAVE_HOLDERS);
    for (u32 i = 0; i < SHARED_SLAVE_HOLDERS; i++)
        EXPECT_EQ(SharedSlaveHolder_Get(&sets[i]), i);
    s_made.clear();
    EXPECT_EQ(SharedSlaveHolder_Get(set), SHARED_SLAVE_HOLDERS);
    EXPECT_TRUE(s_made.empty());
    // Forces the state of an active set with no holder. Index 64 is one past the array, so drawing
    // must check it before looking up the holder.
    set->active = 1;
    inner->holder = SHARED_SLAVE_HOLDERS;
    Thing_DrawSharedSlaves(a, names);
    EXPECT_TRUE(s_draws.empty());
}

} // namespace
