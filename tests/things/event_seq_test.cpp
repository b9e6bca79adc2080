// Effect scripts stepped by their sequence thing at fixed frames: waits in
// whole milliseconds, loops, random blocks, the spawns they make (read from
// the creation records the thing manager was handed) and how they end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "components.h"
#include "effect_writer.h"
#include "emitter.h"
#include "event_seq.h"
#include "geometry.h"
#include "gfx.h"
#include "math3d.h"
#include "pack_hooks.h"
#include "particles.h"
#include "standin_calls.h"
#include "test_arena.h"
#include "thing_kinds.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "weapons.h"

using namespace EffectWriter;

namespace {

// A call is recorded as its bare name or as the name with arguments in brackets. Asking for the
// bracket after the name keeps a longer name with the same start out of the count.
size_t Count(const std::string& call)
{
    const auto& c = StandIn_Calls();
    return size_t(std::count_if(c.begin(), c.end(), [&](const std::string& s) {
        return s == call || s.rfind(call + "(", 0) == 0;
    }));
}

size_t Spawned(s32 type)
{
    const auto& s = StandIn_Spawns();
    return size_t(std::count_if(s.begin(), s.end(), [&](const StandInSpawn& x) { return x.type == type; }));
}

// The sprite particles alive, in slot order.
std::vector<const ParticleSprite*> Sprites()
{
    std::vector<const ParticleSprite*> out;
    for (const ParticleSprite& p : g_particleManager.sprites)
        if (!(p.flags & PARTICLE_DEAD))
            out.push_back(&p);
    return out;
}

// A spawn placement of `count` things, no offset, forward.
EventSeqEmit Many(s32 count, s32 range = 0)
{
    EventSeqEmit e{};
    e.countBase = count;
    e.countRange = range;
    return e;
}

// Shared set-up for the scripts. The sequence under test is created in the thing manager but moved
// by hand, so a sequence or emitter that a script spawns stays still and is judged by its creation
// record.
class EventSeqs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestEnv::EnsureGameHeap(); }
    void SetUp() override
    {
        const Vector4 lo{-500, 0, -500, 1}, hi{500, 0, 500, 1};
        Grid_Init(&lo, &hi, 16, 16);
        ThingManager_VORDA_Init();
        // Tests overwrite entries of the shared random table, so it is filled anew from a fixed
        // seed before each test; the seed has to come before the filling.
        Port_SRand(7);
        RandomNumberGenerator_FillTables();
        StandIn_Reset();
        ParticleManager_Init();
        StandIn_SetOnline(0);
        PlayerManager_Init();
        views_ = g_CurrentViews;
        std::memcpy(cameras_, g_window, sizeof cameras_);
        g_CurrentViews = 0;
        g_fDeltaTimeMS = 16.0f;
    }
    void TearDown() override
    {
        ThingManager_VORDA_Release();
        PlayerManager_Init();
        g_CurrentViews = views_;
        std::memcpy(g_window, cameras_, sizeof cameras_);
    }
    u8 views_ = 0;
    GfxWindow cameras_[GFX_WINDOWS];
    Player owner_{};

    // Places the block and starts its script at `script`.
    EventSeq* Start(const Block& b, u32 script, Vector4 vel = {}, f32 speedScale = 0.0f, u32 owner = 0)
    {
        // placed_ keeps the block's records in place while the script runs. The next Start
        // replaces it, so a sequence from an earlier script must not be moved afterwards.
        placed_ = std::make_unique<Placed>(b);
        DebrisParams p{};
        p.pos = Vector4{1, 2, 3, 1};
        p.quat = Quaternion{0, 0, 0, 1};
        p.vel = vel;
        p.angVel = Vector4{0, 0, 7, 0};
        p.debris = placed_->Handle(script);
        p.owner = owner;
        p.speedScale = speedScale;
        auto* seq = reinterpret_cast<EventSeq*>(ThingManager_VORDA_CreateThing(THING_DEBRIS, &p));
        // Cleared after the creation, so the sequence's own record does not count among the
        // spawns.
        StandIn_Reset();
        return seq;
    }
    static bool Released(const EventSeq* s) { return (s->base.flags & THING_FLAG_RELEASED) != 0; }
    static u32 FreeSequences()
    {
        u32 n = 0;
        // Walks the manager's free list, so a sequence counts as freed only when its slot is back
        // on it, not when it merely has the released flag.
        for (u32 h = g_thingManager_VORDA.freeList[THING_DEBRIS].head.v; h; h = (Port_Resolve<Thing>(h)->next).v)
            n++;
        return n;
    }
    // A sprite particle of one frame; `range` its camera range.
    u32 Particle(Block& b, f32 range = 0.0f)
    {
        // The records hang in a chain, info to anim to frames, and are added from the far end so
        // that an offset exists before it is linked.
        ParticleSpriteAnim anim{};
        anim.sizeBase = 1;
        anim.numFrames = 1;
        const u32 frame = b.Floats({0});
        const u32 animAt = b.Add(anim);
        b.Link(animAt + offsetof(ParticleSpriteAnim, frames), frame);
        ParticleInfo info{};
        info.type = PARTICLE_TYPE_SPRITE;
        info.lifeBase = 1000;
        info.range = range;
        const u32 at = b.Add(info);
        b.Link(at + offsetof(ParticleInfo, anim), animAt);
        return at;
    }
    // Sixteen zero bytes, which serve as a light and also as the operand of spawns whose contents
    // a test does not look at, such as the item.
    u32 Light(Block& b) { return b.Floats({0, 0, 0, 0}); }
    u32 Shot(Block& b) { return b.Add(ProjectileInfo{}); }
    std::unique_ptr<Placed> placed_;
};

TEST_F(EventSeqs, WaitsCountWholeMillisecondsOfTheFrames)
{
    struct Case {
        const char* name;
        u32 firstWait, secondWait;
        f32 frameMs;
        Vector4 vel;
        f32 speedScale;
        int particleFrame, lightFrame;
    };
    // A wait ends when the time at hand is more than it asks, not equal to it. At 16 ms a wait of
    // 100 has 96 after six frames and 112 after seven; the 12 left over pass a wait of 11 in the
    // same frame but not one of 12.
    const Case cases[] = {
        {"100 ms at 16: the 7th frame; 11 of its 12 left then run on", 100, 11, 16, {}, 0, 7, 7},
        {"12 left is not more than a wait of 12: the next frame", 100, 12, 16, {}, 0, 7, 8},
        {"speedScale 0.01 at 100 units/s: twice as fast", 100, 0, 16, {100, 0, 0}, 0.01f, 4, 4},
        {"speedScale without speed: real time", 100, 0, 16, {}, 0.01f, 7, 7},
        {"the fraction carried: 10.5 ms frames pass 51 in the 5th", 51, 0, 10.5f, {}, 0, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Block b;
        const u32 script = Script(b, {{EVSEQ_OP_WAIT, c.firstWait},
                                      Spawn(EVSEQ_OP_PARTICLES, Particle(b), Emit(b, Many(1))),
                                      {EVSEQ_OP_WAIT, c.secondWait},
                                      Spawn(EVSEQ_OP_LIGHT, Light(b), FixedEmit(b, {}))});
        // speedScale adds speed x scale to the rate: 1 + 100 x 0.01 = 2, so a frame counts 32 ms
        // and the fourth reaches 128. At 10.5 ms five frames make 52.5, more than 51; were the
        // halves dropped in each frame, it would be 50 and the wait would last into a sixth.
        g_fDeltaTimeMS = c.frameMs;
        EventSeq* seq = Start(b, script, c.vel, c.speedScale);
        int particle = 0, light = 0;
        for (int f = 1; f <= 20 && !light; f++) {
            EventSeq_Move(&seq->base);
            if (!particle && !Sprites().empty())
                particle = f;
            if (Count("LightHolder_Add"))
                light = f;
        }
        EXPECT_EQ(particle, c.particleFrame);
        EXPECT_EQ(light, c.lightFrame);
        ThingManager_VORDA_Init();
        ParticleManager_Init();
    }
}

TEST_F(EventSeqs, LoopsRunTheirBlockOneMoreTimeThanAsked)
{
    // The operand counts the repeats after the first run: 0 runs the block once and 2 runs it
    // three times. With no wait in the script one move does it all and releases the sequence.
    for (u32 a : {0u, 2u}) {
        SCOPED_TRACE(a);
        Block b;
        const u32 script = Script(b, {{EVSEQ_OP_LOOP_START, a},
                                      Spawn(EVSEQ_OP_PROJECTILES, Shot(b), Emit(b, Many(1))),
                                      {EVSEQ_OP_LOOP_END}});
        EventSeq* seq = Start(b, script);
        EventSeq_Move(&seq->base);
        EXPECT_EQ(Spawned(THING_PROJECTILE), a + 1);
        EXPECT_TRUE(Released(seq));
        ThingManager_VORDA_Init();
    }
}

TEST_F(EventSeqs, RandomBlocksRunTheirPicksThenGoOnAfterTheirEnd)
{
    for (u32 a : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(a);
        for (u32 seed = 1; seed <= 20; seed++) {
            Port_SRand(seed);
            RandomNumberGenerator_FillTables();
            Block b;
            const u32 emit = Emit(b, Many(1));
            // The three choices spawn different types, so their sum is the number of picks. The
            // light after the block must be made exactly once, which shows that the script goes on
            // behind RANDOM_END whichever choices ran.
            const u32 script = Script(b, {{EVSEQ_OP_RANDOM, a},
                                          Spawn(EVSEQ_OP_PROJECTILES, Shot(b), emit),
                                          Spawn(EVSEQ_OP_EMITTERS, Light(b), emit),
                                          Spawn(EVSEQ_OP_SEQUENCES, Script(b, {}), emit),
                                          {EVSEQ_OP_RANDOM_END},
                                          Spawn(EVSEQ_OP_LIGHT, Light(b), FixedEmit(b, {}))});
            EventSeq* seq = Start(b, script);
            EventSeq_Move(&seq->base);
            const size_t picks = Spawned(THING_PROJECTILE) + Spawned(THING_EMITTER) + Spawned(THING_DEBRIS);
            ASSERT_EQ(picks, std::max(a, 1u));
            ASSERT_EQ(Count("LightHolder_Add"), 1u);
            ASSERT_TRUE(Released(seq));
            ThingManager_VORDA_Init();
        }
    }
}

TEST_F(EventSeqs, ScriptsEndByReleasingTheirSequence)
{
    // A last wait releases in the frame it runs out in.
    Block b;
    const u32 script = Script(b, {Spawn(EVSEQ_OP_LIGHT, Light(b), FixedEmit(b, {})), {EVSEQ_OP_WAIT, 30}});
    EventSeq* seq = Start(b, script);
    // 16 ms have passed after the first move and 32 after the second: more than the 30 asked, and
    // as no entry follows, that move releases the sequence.
    EXPECT_EQ(EventSeq_Move(&seq->base), 1);
    EXPECT_FALSE(Released(seq));
    EXPECT_EQ(EventSeq_Move(&seq->base), 1);
    EXPECT_TRUE(Released(seq));
    ThingManager_VORDA_Init();

    // An unknown entry stalls the sequence on it for good, answering 0: the
    // entries before it ran once, and only its pack's release frees it.
    for (u32 op : {9u, 16u, 24u, 27u, 28u, 31u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(op);
        Block u;
        const u32 s = Script(u, {Spawn(EVSEQ_OP_LIGHT, Light(u), FixedEmit(u, {})), {op}, {EVSEQ_OP_WAIT, 5}});
        EventSeq* q = Start(u, s);
        for (int f = 0; f < 3; f++)
            EXPECT_EQ(EventSeq_Move(&q->base), 0);
        EXPECT_FALSE(Released(q));
        // step is the index of the entry in hand: the light was 0, the unknown one is 1. It never
        // reaches the wait behind it, and the light's count of 1 shows that the moves do not start
        // over.
        EXPECT_EQ(q->step, 1u);
        EXPECT_EQ(Count("LightHolder_Add"), 1u);
        const u32 h = placed_->Handle(s);
        // h is the script's handle. A range that starts 4 bytes behind it must leave the sequence
        // alone, and the one from h on below frees it.
        ThingManager_Invalidate(h + 4, h + 64);
        EXPECT_EQ(FreeSequences(), ThingManager_PoolSize(THING_DEBRIS) - 1) << "another pack's release";
        ThingManager_Invalidate(h, h + 4);
        EXPECT_EQ(FreeSequences(), ThingManager_PoolSize(THING_DEBRIS)) << "its own pack's release";
        ThingManager_VORDA_Init();
    }
    // No script: the sequence stays, doing nothing, until play ends. A value
    // that is no handle names nothing: released at once.
    DebrisParams none{};
    none.quat = Quaternion{0, 0, 0, 1};
    EventSeq* q = reinterpret_cast<EventSeq*>(ThingManager_VORDA_CreateThing(THING_DEBRIS, &none));
    EXPECT_EQ(EventSeq_Move(&q->base), 0);
    EXPECT_EQ(EventSeq_Move(&q->base), 0);
    EXPECT_FALSE(Released(q));
    ThingManager_VORDA_Release();
    EXPECT_EQ(FreeSequences(), ThingManager_PoolSize(THING_DEBRIS)) << "play's end released it";
    ThingManager_VORDA_Init();
    // A registry handle reaches 4095 bytes past its global, which is no
    // built storage; nor do the arena's last bytes hold a whole script.
    static const u32 small = 0;
    const u32 pastGlobal = Port_PtrToHandleSlow(&small) + 0xFF0;
    const u32 arenaEnd = PORT_ARENA_BASE + g_portArenaSize - 4;
    for (u32 script : {0x5EBu, 0x7FFFFFF0u, pastGlobal, arenaEnd}) {
        SCOPED_TRACE(script);
        none.debris = script;
        q = reinterpret_cast<EventSeq*>(ThingManager_VORDA_CreateThing(THING_DEBRIS, &none));
        // An answer of 0 does not tell whether a sequence is still alive: here it comes with a
        // release, above it came without one.
        EXPECT_EQ(EventSeq_Move(&q->base), 0);
        EXPECT_TRUE(Released(q));
    }

    // No-operations and a null operand just go on.
    Block n;
    // The projectile entry has a good placement but no operand; it is passed over and the script
    // goes on to its end.
    const u32 s = Script(n, {{EVSEQ_OP_NOP}, {EVSEQ_OP_NOP2}, {EVSEQ_OP_PROJECTILES, 0, -1, Emit(n, Many(1))}});
    q = Start(n, s);
    EXPECT_EQ(EventSeq_Move(&q->base), 1);
    EXPECT_TRUE(Released(q));
    EXPECT_EQ(Spawned(THING_PROJECTILE), 0u);
}

TEST_F(EventSeqs, AHugeLoopWithoutWaitsRunsInSlicesAndEnds)
{
    Block b;
    const u32 script = Script(b, {{EVSEQ_OP_LOOP_START, 100000},
                                  Spawn(EVSEQ_OP_LIGHT, Light(b), FixedEmit(b, {})),
                                  {EVSEQ_OP_LOOP_END}});
    EventSeq* seq = Start(b, script);
    // One move steps through at most 4,096 entries. The loop start takes one, and the other 4,095
    // are 2,047 pairs of light and loop end and one more light, hence 2,048. The full 1 + 2 x
    // 100,001 = 200,003 entries make 48 full moves and a shorter 49th.
    EventSeq_Move(&seq->base);
    EXPECT_EQ(Count("LightHolder_Add"), 2048u) << "4,096 entries: the loop start, then light and loop end";
    EXPECT_FALSE(Released(seq));
    int frames = 1;
    while (!Released(seq) && frames < 100) {
        EventSeq_Move(&seq->base);
        frames++;
    }
    EXPECT_EQ(frames, 49) << "200,003 entries";
    EXPECT_EQ(Count("LightHolder_Add"), 100001u);
}

TEST_F(EventSeqs, SpawnRecordsCarryPoseOperandAndOwner)
{
    Block b;
    EventSeqEmit fwd = Many(1);
    fwd.speedBase = 5;
    fwd.extraBase = 3;
    const u32 emit = Emit(b, fwd);
    const u32 thingRec = b.Add(ThingRecord{0, 0, 0, 1, 0, 250.0f});
    const u32 info = Light(b);
    const u32 shot = Shot(b);
    const u32 emitterDesc = b.Add(EmitterDesc{});
    const u32 child = Script(b, {});
    // The order matters: the destructible entry is in world space, which sets the sequence's
    // rotation back to identity, so it comes last and the entries before it still see the quarter
    // turn.
    const u32 script = Script(b, {Spawn(EVSEQ_OP_PROJECTILES, shot, emit),
                                  Spawn(EVSEQ_OP_SEQUENCES, child, emit),
                                  Spawn(EVSEQ_OP_EMITTERS, emitterDesc, emit),
                                  Spawn(EVSEQ_OP_PHYSICAL, thingRec, emit),
                                  Spawn(EVSEQ_OP_ITEM, info, FixedEmit(b, {10, 0, 0, 0, 0, 0})),
                                  Spawn(EVSEQ_OP_DESTRUCTIBLE, thingRec, FixedEmit(b, {}, 1))});
    Player& owner = owner_; // the things keep its handle until TearDown releases them
    const u32 ownerH = Port_PtrToHandle(&owner);
    const f32 h = std::sqrt(0.5f);
    EventSeq* seq = Start(b, script, {}, 0, ownerH);
    seq->base.quat = Quaternion{0, h, 0, h};
    EventSeq_Move(&seq->base);
    Matrix4 r = g_identity;
    const Quaternion turned{0, h, 0, h};
    QuaternionToSubMatrix(&turned, &r);

    const auto& s = StandIn_Spawns();
    ASSERT_EQ(s.size(), 6u);
    const auto proj = s[0].As<ProjectileParams>();
    EXPECT_EQ(s[0].type, THING_PROJECTILE);
    EXPECT_NEAR(proj.vel.x, 5 * r.v[2].x, 1e-5f);
    // extraBase, which the placement call does not return, goes into the record as gravity.
    EXPECT_EQ(proj.gravity, 3.0f);
    EXPECT_EQ(proj.info.v, placed_->Handle(shot));
    EXPECT_EQ(proj.player.v, ownerH);
    const auto sub = s[1].As<DebrisParams>();
    EXPECT_EQ(sub.debris, placed_->Handle(child));
    EXPECT_EQ(sub.owner, ownerH);
    EXPECT_EQ(sub.speedScale, 0.0f);
    EXPECT_EQ(sub.angVel.z, 0.0f);
    const auto em = s[2].As<EmitterParams>();
    EXPECT_EQ(em.emitter, placed_->Handle(emitterDesc));
    EXPECT_EQ(em.owner, ownerH);
    EXPECT_NEAR(em.quat.y, h, 1e-6f);
    const auto phys = s[3].As<DestructibleParams>();
    EXPECT_EQ(s[3].type, THING_PHYSICAL);
    EXPECT_EQ(phys.moveType, DESTRUCTIBLE_PHYSICAL);
    EXPECT_EQ(phys.angVel.z, 7.0f) << "the sequence's own spin";
    // The physical and the destructible entry share thingRec with its 250, but only the
    // destructible passes it on as its draw distance.
    EXPECT_EQ(phys.drawDist, 0.0f);
    const auto item = s[4].As<ItemParams>();
    EXPECT_EQ(s[4].type, THING_ITEM);
    // 1 from the sequence plus the offset's 10. Turned by the sequence, the 10 would point along
    // z.
    EXPECT_NEAR(item.pos.x, 11.0f, 1e-5f) << "offset along the world's axes";
    EXPECT_EQ(item.quat.w, 1.0f);
    const auto des = s[5].As<DestructibleParams>();
    EXPECT_EQ(s[5].type, THING_DESTRUCTIBLE);
    EXPECT_EQ(des.moveType, DESTRUCTIBLE_STATIC);
    EXPECT_EQ(des.drawDist, 250.0f) << "the record's own";
    EXPECT_EQ(des.quat.y, 0.0f) << "world space resets the sequence's rotation";
    EXPECT_EQ(seq->base.quat.w, 1.0f);
}

TEST_F(EventSeqs, SpawnCountsStayWithinTheirPool)
{
    struct Case {
        s32 base, range;
        size_t made;
    };
    // A count below 1 still makes one projectile, and 100000 is cut to 140. The cap keeps a
    // script's number from asking for more things than the pool has.
    for (const Case& c : {Case{-5, 0, 1}, Case{0, 0, 1}, Case{3, 0, 3}, Case{100000, 0, 140}, Case{-100, 0, 1}}) {
        SCOPED_TRACE(c.base);
        Block b;
        const u32 script = Script(b, {Spawn(EVSEQ_OP_PROJECTILES, Shot(b), Emit(b, Many(c.base, c.range)))});
        EventSeq* seq = Start(b, script);
        EventSeq_Move(&seq->base);
        EXPECT_EQ(Spawned(THING_PROJECTILE), c.made);
        ThingManager_VORDA_Init();
    }
}

TEST_F(EventSeqs, ParticlesOutOfCameraRangeOnlyForOnePlayer)
{
    struct Case {
        const char* name;
        int humans;
        s32 online;
        f32 cameraX;
        u32 requests; // made this frame before
        size_t made;
    };
    const Case cases[] = {
        {"two players, both far", 2, 0, 1000, 0, 0},
        {"two players, one near", 2, 0, 5, 0, 2},
        {"one player, far", 1, 0, 1000, 0, 2},
        {"online, far", 2, 1, 1000, 0, 2},
        {"the budget spent", 1, 0, 5, 200, 0},
    };
    // The sequence stands at (1, 2, 3) and the particle's range is 10: a camera at x 5 is 4 away,
    // one at 1000 is 999 away, and the second camera at 2000 is far in each case. Distance counts
    // only with two players on one machine; the spent budget of 200 stops particles even when the
    // camera is near.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerManager_Init();
        for (int i = 0; i < c.humans; i++)
            PlayerManager_NewHumanPlayer();
        StandIn_SetOnline(c.online);
        ParticleManager_Init();
        g_numParticlesCreatedThisFrame = c.requests;
        g_CurrentViews = 3;
        g_window[0].cameraPos = Vector4{c.cameraX, 2, 3, 1};
        g_window[1].cameraPos = Vector4{2000, 2, 3, 1};
        Block b;
        const u32 script = Script(b, {Spawn(EVSEQ_OP_PARTICLES, Particle(b, 10.0f), Emit(b, Many(2)))});
        EventSeq* seq = Start(b, script);
        EventSeq_Move(&seq->base);
        EXPECT_EQ(Sprites().size(), c.made);
        ThingManager_VORDA_Init();
    }
    StandIn_SetOnline(0);
}

TEST_F(EventSeqs, ParticlesStartInMillisecondUnitsAtTheSequencesRate)
{
    Block b;
    EventSeqEmit e = Many(1);
    // The placement speaks in units per second and a particle in units per millisecond: 2000
    // becomes 2 a millisecond, and the spin of 1000 becomes an acceleration of 0.001 along the
    // flight. extraBase feeds the acceleration along y.
    e.speedBase = 2000;
    e.spinBase = 1000;
    e.extraBase = 1000;
    const u32 script = Script(b, {Spawn(EVSEQ_OP_PARTICLES, Particle(b), Emit(b, e))});
    EventSeq* seq = Start(b, script, {0, 0, 100, 0}, 0.01f);
    EventSeq_Move(&seq->base);
    ASSERT_EQ(Sprites().size(), 1u);
    const ParticleSprite& p = *Sprites()[0];
    EXPECT_NEAR(p.vel.z, 2.0f, 1e-5f);
    EXPECT_NEAR(p.accel.z, 0.001f, 1e-7f);
    EXPECT_NEAR(p.accel.y, 1000 * 9.6667e-7f, 1e-8f);
    // speed is the particle's clock and not its velocity: 1 + 100 x 0.01 = 2, the rate of the
    // sequence that made it.
    EXPECT_NEAR(p.speed, 2.0f, 1e-5f);
}

TEST_F(EventSeqs, SoundSequencesOfAnOwnerNeedAHumanHitOrAllPlayers)
{
    struct Case {
        const char* name;
        bool owner;
        u32 flags;
        u8 allPlayers;
        size_t plays;
    };
    const Case cases[] = {
        {"no owner", false, 0, 0, 1},
        {"owner not hit by a human", true, 0, 0, 0},
        {"owner hit by a human", true, PLAYER_FLAG_HIT_BY_HUMAN, 0, 1},
        {"for all players", true, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player& owner = owner_; // the things keep its handle until TearDown releases them
        owner.flags = c.flags;
        Block b;
        // Byte 4 of this record is the flag for all players; the other bytes stay zero.
        u8 info[8] = {};
        info[4] = c.allPlayers;
        const u32 script = Script(b, {Spawn(EVSEQ_OP_SOUND_SEQUENCE, b.AddBytes(info, 8), FixedEmit(b, {}))});
        EventSeq* seq = Start(b, script, {}, 0, c.owner ? Port_PtrToHandle(&owner) : 0);
        EventSeq_Move(&seq->base);
        EXPECT_EQ(Count("SoundSequence_Play"), c.plays);
        ThingManager_VORDA_Init();
    }
}

TEST_F(EventSeqs, DebrisPartsDrawInOrderAndCarryTheirEmitter)
{
    Block b;
    // This part makes nothing but still uses up its two draws, for speed and vector, so the second
    // part's numbers start at the sixth float.
    DebrisPartDesc skipped{};
    skipped.geometry = 0x1234; // names nothing
    DebrisPartDesc part{};
    part.dir = Vector4{0, 2, 0, 0};
    part.mass = 3;
    part.spinMin = 90;
    part.spinMax = 180;
    // The list finds its parts by one address and a count of 2, so the two records have to be
    // added directly after each other.
    const u32 partsAt = b.Add(skipped);
    const u32 second = b.Add(part);
    const u32 model = b.Add(Geometry{});
    b.Link(second + offsetof(DebrisPartDesc, geometry), model);
    b.Link(second + offsetof(DebrisPartDesc, slave), b.Add(EmitterDesc{}));
    // Life base and range in milliseconds, then the number of parts: with a draw of 0.2 the life
    // is 1000 + 500 x 0.2 = 1100.
    const u32 list = b.Add(DebrisPartList{1000, 500, 2, 0});
    b.Link(list + offsetof(DebrisPartList, parts), partsAt);
    EventSeqEmit e = Many(1);
    e.speedBase = 2;
    e.speedRange = 4;
    e.extraBase = -10;
    e.extraRange = 2;
    e.inheritVel = 1;
    e.inheritScale = 0.5f;
    const u32 script = Script(b, {Spawn(EVSEQ_OP_DEBRIS, list, Emit(b, e))});
    Player& owner = owner_; // the things keep its handle until TearDown releases them
    EventSeq* seq = Start(b, script, {4, 0, 0, 0}, 0, Port_PtrToHandle(&owner));

    // The count; the emission: speed, spin. Part 1: speed, vector. Part 2:
    // speed, vector, gravity, life, spin axis, spin.
    RandomNumberGenerator& g = g_randomNumberGenerator;
    const f32 draws[] = {0, 0, 0, 0, 0, 0.5f, 0.5f, 0.25f, 0.2f, 0.25f, 0.5f};
    for (u32 i = 0; i < 11; i++)
        g.floats[1 + i] = draws[i];
    g.index = 0;
    g.vectors[0] = Vector4{0, 0, 1, 0};
    g.vectors[384] = Vector4{0.6f, 0, 0.8f, 0};
    g.vectors[192] = Vector4{1, 0, 0, 0};
    EventSeq_Move(&seq->base);

    ASSERT_EQ(Spawned(THING_DEBRIS_PIECE), 1u) << "a part whose model names nothing makes nothing";
    const auto& s = StandIn_Spawns();
    const auto d = s[0].As<DebrisPartParams>();
    EXPECT_EQ(d.geometry, placed_->Handle(model));
    EXPECT_FLOAT_EQ(d.gravity, -9.5f);
    EXPECT_NEAR(d.pos.y, 2 + 2, 1e-5f);
    // The vector times speedBase, the direction times the drawn speed over |dir|^2, half the sequence's.
    EXPECT_NEAR(d.vel.x, 0.6f * 2 + 2, 1e-5f);
    // The drawn speed is 2 + 4 x 0.5 = 4 and |dir|^2 is also 4, so y is 2 x 4 / 4 = 2. The x above
    // is 0.6 x 2 plus half of the sequence's 4, so 3.2.
    EXPECT_NEAR(d.vel.y, 2 * 4 / 4.0f, 1e-5f);
    EXPECT_NEAR(d.vel.z, 0.8f * 2, 1e-5f);
    EXPECT_EQ(d.life, 1100);
    EXPECT_EQ(d.moves, 1u);
    EXPECT_EQ(d.mass, 3.0f);
    EXPECT_EQ(d.spinAxis.x, 1.0f);
    // 90 + 180 x 0.5 = 180 degrees: spinMax is a span added to spinMin, not an upper limit.
    EXPECT_NEAR(d.spinAxis.w, 180 * 0.017453292f, 1e-5f);
    // 1 float for the count, 2 for the emission, 2 for the skipped part and 6 for the second make
    // 11.
    EXPECT_EQ(g.index, 11u);

    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].type, THING_EMITTER);
    EXPECT_TRUE(s[1].slave);
    const auto em = s[1].As<EmitterParams>();
    EXPECT_EQ(em.owner, Port_PtrToHandle(&owner));
    EXPECT_EQ(em.quat.w, 1.0f);
    Thing* piece = &g_thingManager_VORDA.debris[0].base;
    for (auto& slot : g_thingManager_VORDA.debris)
        if (!(slot.base.flags & THING_FLAG_FREE))
            piece = &slot.base;
    Thing* slave = piece->slaves.head.get();
    ASSERT_NE(slave, nullptr);
    EXPECT_EQ(slave->type, u32(THING_EMITTER));
    EXPECT_EQ(slave->slaveTag, 255);
}

TEST_F(EventSeqs, SoundsTakeASourceOnlyWhenPositionalAndComplete)
{
    Block b;
    // The first field sets the kind: 1 is flat, 0 needs a range and 2 is positional without one.
    const EventSeqSound flat{1, {}, 0.5f, 1, 0, 3, 0};
    const EventSeqSound ranged{0, {}, 0.5f, 1, 0, 3, 0};
    const EventSeqSound bare{2, {}, 0.5f, 1, 0, 3, 0};
    const u32 withRange = b.Add(ranged);
    b.Link(withRange + offsetof(EventSeqSound, range), b.Floats({10, 100}));
    const u32 place = FixedEmit(b, {});
    const u32 script = Script(b, {Spawn(EVSEQ_OP_SOUND, b.Add(flat), place),
                                  Spawn(EVSEQ_OP_SOUND, b.Add(ranged), place),
                                  Spawn(EVSEQ_OP_SOUND, withRange, place),
                                  Spawn(EVSEQ_OP_SOUND, b.Add(bare), place),
                                  {EVSEQ_OP_SOUND, 0, b.Add(bare), -1}});
    EventSeq* seq = Start(b, script);
    EventSeq_Move(&seq->base);
    // The two sources are the ranged sound with its range linked and the first of the bare ones,
    // which has a placement.
    EXPECT_EQ(Count("SoundManager_CreateSource"), 2u)
        << "not for a flat sample, a ranged sound without its range or a positional one without its placement";
    EXPECT_TRUE(Released(seq));
}

// The sample scripts (the fuzz target's seeds) run to their ends: each sets
// off spawns, and each ends or stands for good on its unknown entry.
TEST_F(EventSeqs, SampleScriptsRunToTheirEnds)
{
    for (const auto& [name, block] : SampleBlocks()) {
        SCOPED_TRACE(name);
        placed_ = std::make_unique<Placed>(block);
        DebrisParams p{};
        p.quat = Quaternion{0, 0, 0, 1};
        p.vel = Vector4{3, 0, 0, 0};
        // A sample block keeps the handle of its script in its first word.
        p.debris = *placed_->At<u32>(0);
        auto* seq = reinterpret_cast<EventSeq*>(ThingManager_VORDA_CreateThing(THING_DEBRIS, &p));
        StandIn_Reset();
        s32 moved = 1;
        for (int f = 0; f < 200 && !Released(seq); f++)
            moved = EventSeq_Move(&seq->base);
        // A sequence stuck on an unknown entry is never released and answers 0, so that last
        // answer counts as an end too; one still waiting after 200 frames answers 1 and fails.
        EXPECT_TRUE(Released(seq) || moved == 0);
        EXPECT_GT(StandIn_Spawns().size() + Sprites().size() + Count("LightHolder_Add"), 0u);
        ThingManager_VORDA_Init();
    }
}

} // namespace
