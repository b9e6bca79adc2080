// Particles: the budget, the rings, what creation sets, the coarse step's
// interval, terrain hits on a built floor, death effects, and drawing.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "collision_writer.h"
#include "effects_fixture.h"
#include "game_main.h"
#include "thing_manager.h"

using namespace fx;

namespace {

constexpr u32 kGeometry = 0x1234; // never resolved: the draw list only carries it
// Given as the event script in death effect lists and looked for again in the debris field of the
// recorded sequences.
constexpr u32 kScript = 0x5678;

// The helpers build particle descriptions, create from them through the real CreateParticle, run
// heartbeats and read the results straight out of the slots of g_particleManager. Descriptions
// point at their anims by handle, so a test can change an anim after building it and the next
// particle made sees the change. References into the slots stay tied to the ring: once it comes
// round, they show the newer particle.
class Particles : public EffectsTest {
protected:
    struct Made {
        ParticleInfo* info;
        ParticleGXAnim* anim;
    };
    // The default life of 1000000 ms outlasts the longest run here, 400 frames of 16 ms, so a
    // geometry particle found dead was not killed by age unless its test set a short life. The
    // anim is returned too, because tests alter its frames, sizes, keys or sound.
    Made Geometry(u8 collide, s32 life = 1000000)
    {
        // Value initialization zeroes the rest: no keys, no random ranges, no spin and no bounce
        // sound unless a test adds them.
        ParticleGXAnim a{};
        a.collide = collide;
        a.sizeBase = 1.0f;
        a.numFrames = 1;
        a.frames.v = Array<u32>({kGeometry});
        ParticleGXAnim* anim = New(a);
        ParticleInfo i{};
        i.type = PARTICLE_TYPE_GEOMETRY;
        i.anim = Port_PtrToHandle(anim);
        i.lifeBase = life;
        return {New(i), anim};
    }
    // Sprites live in a ring of their own, outside the groups, so tests read them from
    // g_particleManager.sprites. Size 2 and blend 3 are the numbers the drawing test expects back.
    ParticleInfo* Sprite(s32 life, u32 frame = 0x10005)
    {
        ParticleSpriteAnim a{};
        a.blend = 3;
        a.sizeBase = 2.0f;
        a.numFrames = 1;
        a.frames.v = Array<u32>({frame});
        ParticleInfo i{};
        i.type = PARTICLE_TYPE_SPRITE;
        i.anim = Port_PtrToHandle(New(a));
        i.lifeBase = life;
        return New(i);
    }
    // Count and list are set together and have to agree, because the count tells how many entries
    // of the list may be drawn from. An entry may be 0, which starts nothing.
    void DeathEffects(ParticleInfo* info, const std::vector<u32>& scripts)
    {
        info->numDeathFx = u32(scripts.size());
        info->deathFx.v = Array(scripts);
    }
    // The geometry particle's slot (null for a sprite or when no ring moved).
    static ParticleGX* Make(const ParticleInfo* info, Vector4 pos, Vector4 vel = V(0, 0, 0),
                            Vector4 accel = V(0, 0, 0), f32 age = 0.0f)
    {
        // CreateParticle returns no slot here, so the write positions are noted first: the group
        // whose position has changed took the particle, and its old position is the slot. This
        // holds across the wrap too, as going from the last slot to 0 is also a change. A creation
        // that takes a slot but makes nothing still returns that slot, marked dead.
        u32 next[PARTICLE_GROUPS];
        for (u32 g = 0; g < PARTICLE_GROUPS; g++)
            next[g] = g_particleManager.groups[g].next;
        Quaternion q = {0, 0, 0, 1};
        // The 1.0f is the particle's own speed of time. Tests that need another speed or a
        // rotation call CreateParticle themselves.
        CreateParticle(&pos, &vel, &accel, &q, info, 1.0f, age);
        for (u32 g = 0; g < PARTICLE_GROUPS; g++)
            if (g_particleManager.groups[g].next != next[g])
                return &GX(g, next[g]);
        return nullptr;
    }
    static ParticleGX& GX(u32 group, u32 slot) { return g_particleManager.groups[group].particles[slot]; }
    static void Frames(int n)
    {
        for (int i = 0; i < n; i++)
            ParticleManager_Heartbeat();
    }
};

// ---------------------------------------------------------------------------
// The budget.

TEST_F(Particles, BudgetByRequestCountAndPriority)
{
    struct Case {
        u32 request; // the request's number in the frame
        u8 priority;
        s32 allowed;
    };
    // The rows sit on both sides of each limit. Priority 9 passes as request 11 and fails as 12,
    // where priority 8 still passes; the limits then go on to 21, 31, 41 and 51. Priorities 1 and
    // 0 share the last one, 101. A lower number therefore gets more room.
    static const Case kCases[] = {
        {1, 255, 1}, {11, 9, 1},  {12, 9, 0},  {12, 8, 1},  {21, 8, 1},  {22, 8, 0},  {22, 6, 1},
        {31, 6, 1},  {32, 6, 0},  {32, 4, 1},  {41, 4, 1},  {42, 4, 0},  {42, 2, 1},  {51, 2, 1},
        {52, 2, 0},  {52, 1, 1},  {101, 1, 1}, {101, 0, 1}, {102, 1, 0}, {102, 0, 0}, {5000, 0, 0},
    };
    ParticleInfo info{};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "request " << c.request << ", priority " << int(c.priority));
        // The counter holds the requests already made, so request 12 is set up as 11 and the call
        // itself brings it to 12. The check after the call shows that a refused request is counted
        // as well.
        g_numParticlesCreatedThisFrame = c.request - 1;
        info.priority = c.priority;
        EXPECT_EQ(ParticleManager_CanCreatureParticle(&info), c.allowed);
        EXPECT_EQ(g_numParticlesCreatedThisFrame, c.request);
    }
}

TEST_F(Particles, RefusedRequestsCountUntilTheFrameIsDrawn)
{
    ParticleInfo low{}, high{};
    low.priority = 9;
    high.priority = 8;
    int allowed = 0;
    // Requests 1 to 11 are within priority 9's limit; 12 to 15 are refused but still move the
    // counter to 15.
    for (int i = 0; i < 15; i++)
        allowed += ParticleManager_CanCreatureParticle(&low);
    EXPECT_EQ(allowed, 11);
    // Four refusals have used up requests 12 to 15 of priority 8's room.
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(ParticleManager_CanCreatureParticle(&high), 1) << i;
    // The six before were requests 16 to 21, so this is number 22, one past priority 8's limit.
    EXPECT_EQ(ParticleManager_CanCreatureParticle(&high), 0);
    // Drawing is what starts a new budget. Without it the next priority 9 request would be number
    // 24 and be refused.
    ParticleManager_Render();
    EXPECT_EQ(g_numParticlesCreatedThisFrame, 0u);
    EXPECT_EQ(ParticleManager_CanCreatureParticle(&low), 1);
}

// ---------------------------------------------------------------------------
// Rings and groups.

TEST_F(Particles, RingsReuseTheOldestSlot)
{
    const Made hits = Geometry(PARTICLE_COLLIDE_DIES);
    // This makes 641 particles for a ring of 640 slots. Each x is the particle's number, so a
    // slot's x tells which particle holds it.
    for (int i = 0; i <= 640; i++)
        Make(hits.info, P(f32(i), 0, 0));
    EXPECT_EQ(GX(0, 0).pos.x, 640.0f) << "the 641st replaces the first";
    EXPECT_EQ(GX(0, 1).pos.x, 1.0f);
    EXPECT_EQ(g_particleManager.groups[0].next, 1u);

    // The non-colliding ones take groups 2 and 1 in turn.
    const Made free = Geometry(0);
    const ParticleGX* a = Make(free.info, P(1, 2, 3));
    const ParticleGX* b = Make(free.info, P(4, 5, 6));
    const ParticleGX* c = Make(free.info, P(7, 8, 9));
    ASSERT_TRUE(a && b && c);
    // The test does not fix which of the two groups comes first. It takes the group from the first
    // particle and uses 3 - groupA for the other, turning 1 into 2 and 2 into 1. If the particle
    // were in neither group, the next check would fail.
    const u32 groupA = a == &GX(1, 0) ? 1 : 2;
    EXPECT_EQ(a, &GX(groupA, 0));
    EXPECT_EQ(b, &GX(3 - groupA, 0));
    EXPECT_EQ(c, &GX(groupA, 1));
    EXPECT_EQ(b->pos.y, 5.0f);
    EXPECT_FALSE(b->flags & PARTICLE_DEAD);

    const ParticleInfo* sprite = Sprite(1000);
    // The sprite ring has 512 slots, so the 513th sprite, with x = 512, lands in slot 0.
    for (int i = 0; i <= 512; i++)
        Make(sprite, P(f32(i), 0, 0));
    EXPECT_EQ(g_particleManager.sprites[0].pos.x, 512.0f);
    EXPECT_EQ(g_particleManager.spriteNext, 1u);
}

TEST_F(Particles, AnimWithoutADrawableFrameTakesTheSlotAndMakesNothing)
{
    const Made live = Geometry(PARTICLE_COLLIDE_DIES);
    Make(live.info, P(1, 0, 0));
    ASSERT_FALSE(GX(0, 0).flags & PARTICLE_DEAD);

    const Made noFrames = Geometry(PARTICLE_COLLIDE_DIES);
    noFrames.anim->numFrames = 0;
    const Made nullFrame = Geometry(PARTICLE_COLLIDE_DIES);
    // Here the list resolves and has one entry, but the entry is 0. That differs from a handle
    // that does not resolve, which takes no slot at all.
    nullFrame.anim->frames.v = Array<u32>({0});
    // Turning the ring back puts the first bad particle on top of the live one in slot 0.
    // Otherwise the two would take slots 1 and 2, and nothing would show that the old particle is
    // ended.
    g_particleManager.groups[0].next = 0;
    Make(noFrames.info, P(2, 0, 0));
    Make(nullFrame.info, P(3, 0, 0));
    EXPECT_EQ(g_particleManager.groups[0].next, 2u);
    EXPECT_TRUE(GX(0, 0).flags & PARTICLE_DEAD) << "the old particle in the slot is gone";
    EXPECT_TRUE(GX(0, 1).flags & PARTICLE_DEAD);
    // Heartbeats run over the emptied slots before drawing, so both passes have to skip them.
    Frames(3);
    ParticleManager_Render();
    EXPECT_EQ(g_pGDL->numDrawEntries, 0u);
}

// A description read from pack words that name nothing, or arrays leaving the
// info's block, makes no particle and takes no slot; a live particle whose
// description stops resolving dies quietly. None of it stops the game.
TEST_F(Particles, DescriptionsThatNameNothingMakeNoParticle)
{
    constexpr u32 kNothing = 0x5EB;
    struct Case {
        const char* name;
        // Each entry spoils one field of a fresh, working description, so a refusal can only come
        // from that field.
        void (*damage)(ParticleInfo*, ParticleGXAnim*);
    };
    static const Case kCases[] = {
        {"anim", [](ParticleInfo* i, ParticleGXAnim*) { i->anim = kNothing; }},
        {"frames", [](ParticleInfo*, ParticleGXAnim* a) { a->frames.v = kNothing; }},
        {"colour keys", [](ParticleInfo* i, ParticleGXAnim*) { i->colorKeys = KeyTrack{2, kNothing}; }},
        {"scale keys", [](ParticleInfo*, ParticleGXAnim* a) { a->scaleKeys = KeyTrack{1, kNothing}; }},
        {"death effects", [](ParticleInfo* i, ParticleGXAnim*) { i->numDeathFx = 3, i->deathFx.v = kNothing; }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Made m = Geometry(0);
        c.damage(m.info, m.anim);
        // A non-colliding particle may go to group 1 or 2, so the two positions are added: a slot
        // taken in either would change the sum.
        const u32 next = g_particleManager.groups[1].next + g_particleManager.groups[2].next;
        EXPECT_EQ(Make(m.info, P(1, 0, 0)), nullptr);
        EXPECT_EQ(g_particleManager.groups[1].next + g_particleManager.groups[2].next, next);
    }

    // In one block of game memory: a frame list running past its end.
    u8* block = static_cast<u8*>(Allocate(sizeof(ParticleInfo) + sizeof(ParticleGXAnim) + 4, 0, "particle pack"));
    // The end comes from the heap itself, as that is the limit the frame list is held to.
    const u8 *lo = nullptr, *end = nullptr;
    ASSERT_TRUE(Port_HeapBlockAt(block, &lo, &end));
    auto* info = reinterpret_cast<ParticleInfo*>(block);
    auto* anim = reinterpret_cast<ParticleGXAnim*>(block + sizeof(ParticleInfo));
    *info = ParticleInfo{};
    *anim = ParticleGXAnim{};
    info->anim = Port_PtrToHandle(anim);
    info->lifeBase = 1000;
    // The list starts at the block's last four bytes: one u32 fits exactly and a second would
    // begin at the end. The 4 extra bytes asked for above keep this word clear of the anim.
    anim->frames.v = Port_PtrToHandle(end - 4);
    // The word must not be 0, or the one-frame case would fail for lack of a drawable frame and
    // not for its length.
    memcpy(const_cast<u8*>(end) - 4, &kGeometry, 4);
    anim->numFrames = 1;
    EXPECT_NE(Make(info, P(1, 0, 0)), nullptr) << "one frame fits";
    anim->numFrames = 2;
    EXPECT_EQ(Make(info, P(1, 0, 0)), nullptr) << "two run past the block";

    // Alive, then its anim names nothing: it dies at its next coarse step, drawing nothing.
    anim->numFrames = 1;
    // The particle made for the one-frame check is still alive and shares this info, so the count
    // of no draw entries below covers both.
    ParticleGX* p = Make(info, P(1, 0, 0));
    ASSERT_NE(p, nullptr);
    info->anim = kNothing;
    Frames(3);
    EXPECT_TRUE(p->flags & PARTICLE_DEAD);
    ParticleManager_Render();
    EXPECT_EQ(g_pGDL->numDrawEntries, 0u);
    // Freed last, because the particles made from this block look up their description in it
    // during the heartbeats above.
    Deallocate(block);
}

// ---------------------------------------------------------------------------
// Creation.

TEST_F(Particles, AgeStartsLifeAndKeysPartWayThrough)
{
    const Made m = Geometry(0, 2000);
    m.info->colorKeys = Track<KeyColor>({Col(0, 0, 0, 255, 0), Col(200, 100, 50, 255, 2000)});
    // An age of 0.5 skips half of the 2000 ms: 1000 ms are left, and the colour stands midway
    // between the keys, 200 / 2 = 100 and 100 / 2 = 50.
    const ParticleGX& p = *Make(m.info, P(0, 0, 0), V(0, 0, 0), V(0, 0, 0), 0.5f);
    EXPECT_EQ(p.life, 1000);
    EXPECT_EQ(p.color.color[0], 100);
    EXPECT_EQ(p.color.color[1], 50);
    EXPECT_EQ(p.rate, 1.0f);

    // With a random extra life the keys span the life the particle really has.
    SetRandom(0.5f);
    // Life becomes 1000 + 0.5 x 1000 = 1500 ms. The rate slows the key clock to 1000 / 1500, so it
    // has advanced by the base life of 1000 when the 1500 ms are over.
    m.info->lifeBase = 1000;
    m.info->lifeRange = 1000;
    const ParticleGX& q = *Make(m.info, P(0, 0, 0));
    EXPECT_EQ(q.life, 1500);
    EXPECT_FLOAT_EQ(q.rate, 1000.0f / 1500.0f);
}

TEST_F(Particles, TintedOnlyWhenTheKeysChangeTheColour)
{
    struct Case {
        const char* name;
        std::vector<KeyColor> keys;
        u8 tinted;
    };
    // A single key tints only if its red, green or blue is below 255; an alpha of 10 does not
    // count. With two keys the particle is tinted whatever their values, even when both are white.
    const Case cases[] = {
        {"no keys", {}, 0},
        {"one white key", {Col(255, 255, 255, 10, 0)}, 0},
        {"one coloured key", {Col(255, 255, 254, 255, 0)}, 1},
        {"two white keys", {Col(255, 255, 255, 255, 0), Col(255, 255, 255, 255, 10)}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Made m = Geometry(PARTICLE_COLLIDE_DIES);
        m.info->colorKeys = Track(c.keys);
        g_particleManager.groups[0].next = 0;
        Make(m.info, P(0, 0, 0));
        EXPECT_EQ(GX(0, 0).tinted, c.tinted);
    }
}

// ---------------------------------------------------------------------------
// The coarse step.

TEST_F(Particles, CoarseStepIntervalGrowsWithCameraDistance)
{
    struct Case {
        const char* name;
        bool split;
        f32 distance;
        s32 interval; // ms between coarse steps
    };
    // The intervals fit about 0.7 ms a unit, cut to whole ms, with a ceiling of 700 and a floor of
    // one 10 ms frame. Split screen counts the distance double. At 400 units the query stops at
    // the root of 99,999.9, about 316.2; doubled that is 632.5, and 0.7 of it gives 442.
    static const Case kCases[] = {
        {"far", false, 1500.0f, 700},
        {"just inside the far limit", false, 1000.0f, 700},
        {"one unit: every frame", false, 1.0f, 10},
        {"500 units", false, 500.0f, 349},
        {"split screen: 100 as 200", true, 100.0f, 139},
        // The nearest-camera distance of split views stops at 99,999.9 squared.
        {"split screen: 400 as the query's ceiling", true, 400.0f, 442},
    };
    const Made m = Geometry(0);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ParticleManager_Init();
        if (c.split) {
            ViewManager_SetTwoPlayerHorizontal();
            g_CurrentViews = 2 | 4;
        } else {
            ViewManager_SetSinglePlayer();
            g_CurrentViews = 1;
        }
        SetCamera(P(0, 0, 0));
        // The camera is at the origin, so the x coordinate is the distance itself.
        const ParticleGX& p = *Make(m.info, P(c.distance, 0, 0));
        std::vector<std::pair<int, s32>> steps; // frame, life spent
        s32 life = p.life;
        // Life changes only at a coarse step, by the whole interval at once, so a change marks a
        // step. The slowest case steps at frames 2, 72 and 142, which the limit of 150 leaves room
        // for.
        for (int frame = 1; frame <= 150 && steps.size() < 3; frame++) {
            ParticleManager_Heartbeat();
            if (p.life != life)
                steps.push_back({frame, life - p.life});
            life = p.life;
        }
        ASSERT_EQ(steps.size(), 3u);
        EXPECT_EQ(steps[0].first, 2) << "the first coarse step comes the frame after creation";
        for (const auto& s : steps)
            EXPECT_EQ(s.second, c.interval);
        // A step waits for a whole number of frames, so the interval is rounded up: 349 ms gives
        // 358 / 10 = 35 frames, and 442 ms gives 45.
        EXPECT_EQ(steps[1].first - steps[0].first, (c.interval + 9) / 10);
    }
}

TEST_F(Particles, MovesBetweenCoarseStepsAlongTheLine)
{
    SetCamera(P(0, 0, 0));
    const Made m = Geometry(0);
    const ParticleGX& p = *Make(m.info, P(1500, 0, 0), V(0.01f, 0, 0));
    Frames(2); // creation frame, then the first coarse step of 700 ms: 7 units ahead
    EXPECT_NEAR(p.macroPos.x, 1507.0f, 1e-3f);
    // macroPos is the end of the stretch and pos the place on it now. One 10 ms frame at 0.01
    // units per ms has covered 0.1 of the 7 units.
    EXPECT_NEAR(p.pos.x, 1500.1f, 1e-3f);
    Frames(34);
    // With these 34 frames, 35 of the 70 are done: half the stretch, 3.5 units.
    EXPECT_NEAR(p.pos.x, 1503.5f, 1e-3f);
}

TEST_F(Particles, SpritesAgeByTheirSpeedCarryingFractionsAndFall)
{
    ParticleInfo* info = Sprite(1000);
    Port_Resolve<ParticleSpriteAnim>(info->anim)->rotSpeedBase = 100.0f; // degrees per second
    Vector4 pos = P(0, 10, 0), vel = V(0.1f, 0, 0), accel = V(0, -0.001f, 0);
    Quaternion q = {0, 0, 0, 1};
    // Called directly because Make fixes the speed of time at 1; here it is 0.25, so a 10 ms frame
    // is 2.5 ms to the sprite.
    CreateParticle(&pos, &vel, &accel, &q, info, 0.25f, 0.0f);
    const ParticleSprite& s = g_particleManager.sprites[0];
    std::vector<s32> lives;
    for (int i = 0; i < 4; i++) {
        ParticleManager_Heartbeat();
        lives.push_back(s.life);
    }
    // 2.5 ms of its time a frame: the half carried over makes every other frame 3.
    EXPECT_EQ(lives, (std::vector<s32>{998, 995, 993, 990}));
    // Spin follows the sprite's own time: four frames of 0.01 s at 100 degrees per second and a
    // quarter speed make 1 degree.
    EXPECT_NEAR(s.rot, 4 * 100.0f * 0.01f * 0.25f, 1e-4f);
    // The velocity gains its acceleration before the position moves, each frame.
    EXPECT_NEAR(s.vel.y, -0.04f, 1e-6f);
    // Movement uses the full 10 ms, not the quarter: the sprite falls 0.1, 0.2, 0.3 and 0.4 units,
    // 1 in all, and goes 4 x 10 x 0.1 = 4 units along x.
    EXPECT_NEAR(s.pos.y, 10.0f - 0.001f * 10 * 10 * (1 + 2 + 3 + 4), 1e-4f);
    EXPECT_NEAR(s.pos.x, 4.0f, 1e-4f);
}

// ---------------------------------------------------------------------------
// Terrain hits, on the sample level's floor (y = 0 over x and z 0..20).

class ParticlesOnFloor : public Particles {
protected:
    void SetUp() override
    {
        Particles::SetUp();
        // Built after the base set-up and held by pointer, so that TearDown can choose when it
        // goes.
        terrain_ = std::make_unique<CollisionWriter::Terrain>(CollisionWriter::Sample(TERRAIN_MODE_POLYS));
        SetFrame(16);
        SetCamera(P(5, 3, 5)); // near: a coarse step every frame
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse. Left to the member's destructor, the terrain would last until
        // after the base class had been torn down.
        terrain_.reset();
        Particles::TearDown();
    }
    std::unique_ptr<CollisionWriter::Terrain> terrain_;
};

// The first three blocks share the ring of group 0 and find their particles by fixed slots 0, 1
// and 2. Their order matters, and another colliding particle made among them would shift the
// numbers.
TEST_F(ParticlesOnFloor, CollideModes)
{
    const Vector4 start = P(5, 3, 5);
    // At 0.05 units per ms the 3 units to the floor take under 60 ms, about four frames of 16 ms,
    // so each run below goes on well past the first hit.
    const Vector4 down = V(0, -0.05f, 0);
    // The sideways part makes a particle that should be still drift along x if it is not.
    const Vector4 gravity = V(0.0001f, -0.0003f, 0);

    {
        SCOPED_TRACE("1 dies at the first hit");
        const Made m = Geometry(PARTICLE_COLLIDE_DIES);
        DeathEffects(m.info, {kScript});
        Make(m.info, start, down, gravity);
        Frames(100);
        EXPECT_TRUE(GX(0, 0).flags & PARTICLE_DEAD);
        const auto& seqs = StandIn_EventSeqParams();
        ASSERT_EQ(seqs.size(), 1u);
        EXPECT_EQ(seqs[0].debris, kScript);
        EXPECT_NEAR(seqs[0].pos.y, 0.0f, 1e-3f) << "dies where it hit";
        // The sequence gets the speed of the fall; a reflected velocity would point up.
        EXPECT_LT(seqs[0].vel.y, 0.0f);
    }
    {
        SCOPED_TRACE("2 bounces, with its sound while fast, and comes to rest");
        // Clears the sequence recorded for the first particle's death, so that the empty list
        // checked at the end shows that this one never died.
        StandIn_Reset();
        const Made m = Geometry(PARTICLE_COLLIDE_BOUNCES);
        struct Blank {
            u8 bytes[64];
        };
        m.anim->bounceSound = Port_PtrToHandle(New(Blank{})); // a sound sequence that plays nothing
        // No sideways pull here, since x is expected to stay at 5 through all the bounces.
        Make(m.info, start, down, V(0, -0.0003f, 0));
        const ParticleGX& p = GX(0, 1);
        Frames(400);
        EXPECT_FALSE(p.flags & PARTICLE_DEAD);
        EXPECT_TRUE(p.flags & PARTICLE_AT_REST);
        EXPECT_NEAR(p.pos.y, 0.0f, 1e-3f);
        EXPECT_NEAR(p.pos.x, 5.0f, 1e-4f);
        // The sound sequence is asked for, or its thing (pool 16) made.
        const std::string asked = "SoundSequence_Play(" + std::to_string(m.anim->bounceSound) + ")";
        const auto& calls = StandIn_Calls();
        EXPECT_GE(std::count(calls.begin(), calls.end(), asked) +
                      std::count(calls.begin(), calls.end(), "ThingManager_VORDA_CreateThing(16)"),
                  1);
        EXPECT_TRUE(StandIn_EventSeqParams().empty());
    }
    {
        SCOPED_TRACE("3 sticks where it hits");
        const Made m = Geometry(PARTICLE_COLLIDE_STICKS);
        Make(m.info, start, down, gravity);
        const ParticleGX& p = GX(0, 2);
        Frames(30);
        ASSERT_TRUE(p.flags & PARTICLE_AT_REST);
        EXPECT_EQ(p.bounce, 0.0f);
        EXPECT_EQ(p.accel.x, 0.0f);
        EXPECT_EQ(p.accel.y, 0.0f);
        // A copy, because p refers to the live slot and would follow any later movement.
        const Vector4 at = p.pos;
        EXPECT_NEAR(at.y, 0.0f, 1e-3f);
        Frames(30);
        EXPECT_EQ(p.pos.x, at.x);
        EXPECT_EQ(p.pos.y, at.y);
    }
    {
        SCOPED_TRACE("4 stays where it was made");
        const Made m = Geometry(PARTICLE_COLLIDE_STAYS);
        // It is given speed and acceleration on purpose: staying put has to come from the collide
        // mode.
        const ParticleGX& p = *Make(m.info, start, down, gravity);
        Frames(30);
        EXPECT_EQ(p.pos.x, start.x);
        EXPECT_EQ(p.pos.y, start.y);
        EXPECT_FALSE(p.flags & PARTICLE_DEAD);
    }
}

// ---------------------------------------------------------------------------
// Death.

TEST_F(Particles, DeathStartsTheDrawnEventSequence)
{
    const Made m = Geometry(0, 5);
    // The first death relies on the fixture's starting random value picking entry 0.
    DeathEffects(m.info, {0, kScript});
    const ParticleGX* p = Make(m.info, P(1, 2, 3), V(0, 0, 0.5f));
    Frames(3); // made, one coarse step of 10 ms (life -5), then death
    EXPECT_TRUE(p->flags & PARTICLE_DEAD);
    EXPECT_TRUE(StandIn_EventSeqParams().empty()) << "entry 0 of the list starts nothing";

    // With two entries, 0.75 x 2 = 1.5 is cut to 1, which picks kScript.
    SetRandom(0.75f);
    Make(m.info, P(1, 2, 3), V(0, 0, 0.5f));
    Frames(3);
    ASSERT_EQ(StandIn_EventSeqParams().size(), 1u);
    const DebrisParams& d = StandIn_EventSeqParams()[0];
    EXPECT_EQ(d.debris, kScript);
    EXPECT_EQ(d.vel.z, 0.5f);
    EXPECT_EQ(d.angVel.x, 0.0f);

    // A sprite's sequence takes no rotation.
    ParticleInfo* sprite = Sprite(0);
    DeathEffects(sprite, {kScript});
    Vector4 pos = P(7, 8, 9), vel = V(0, 0, 0), accel = V(0, 0, 0);
    // A unit rotation other than identity (0.36 + 0.64 = 1), so the identity found in the sequence
    // cannot have come from the sprite.
    Quaternion q = {0.6f, 0, 0, 0.8f};
    CreateParticle(&pos, &vel, &accel, &q, sprite, 1.0f, 0.0f);
    Frames(2);
    // The list was not cleared, so the sprite's sequence is the second one.
    ASSERT_EQ(StandIn_EventSeqParams().size(), 2u);
    const DebrisParams& s = StandIn_EventSeqParams()[1];
    EXPECT_EQ(s.pos.x, 7.0f);
    EXPECT_EQ(s.quat.x, 0.0f);
    EXPECT_EQ(s.quat.w, 1.0f);
    EXPECT_TRUE(g_particleManager.sprites[0].flags & PARTICLE_DEAD);
}

// ---------------------------------------------------------------------------
// Drawing.

TEST_F(Particles, FrozenWorldIsDrawnNotMoved)
{
    const Made m = Geometry(0);
    const ParticleGX& p = *Make(m.info, P(1, 0, 0), V(0.1f, 0, 0));
    Make(Sprite(1000), P(2, 0, 0), V(0.1f, 0, 0));
    // Two frames take the geometry particle through its first coarse step, so both particles are
    // really moving when the world freezes.
    Frames(2);
    // Both are copied by value; references would change along with the slots and the comparison
    // would prove nothing.
    const ParticleGX before = p;
    const ParticleSprite sprite = g_particleManager.sprites[0];
    g_bFreezeWorld = 1;
    Frames(5);
    EXPECT_EQ(p.pos.x, before.pos.x);
    EXPECT_EQ(p.life, before.life);
    EXPECT_EQ(p.timer, before.timer);
    EXPECT_EQ(g_particleManager.sprites[0].pos.x, sprite.pos.x);
    EXPECT_EQ(g_particleManager.sprites[0].life, sprite.life);
    ParticleManager_Render();
    EXPECT_EQ(g_pGDL->numDrawEntries, 1u);
    EXPECT_EQ(g_pGDL->numSprites, 1u);
}

TEST_F(Particles, DrawnWithKeyColourScaleAndBillboard)
{
    const Made tinted = Geometry(0);
    tinted.anim->sizeBase = 2.0f;
    // Three different scales, so that swapped axes would show in the matrix.
    tinted.anim->scaleKeys = Track<KeyScale>({KeyScale{{1, 2, 3, 1}, 0, 0, {}, 0, {}}});
    tinted.info->colorKeys = Track<KeyColor>({Col(10, 20, 30, 40, 0)});
    Make(tinted.info, P(1, 2, 3));
    const Made plain = Geometry(0);
    Make(plain.info, P(4, 5, 6));

    ParticleInfo* sprite = Sprite(1000, 0xABCD0007);
    Port_Resolve<ParticleSpriteAnim>(sprite->anim)->rotBase = 30.0f;
    Make(sprite, P(7, 8, 9));
    // Stands for 40 requests already made, so that the 0 at the end can only come from drawing.
    g_numParticlesCreatedThisFrame = 40;

    ParticleManager_Render();
    ASSERT_EQ(g_pGDL->numDrawEntries, 2u);
    // The two geometry particles go to different groups, and the test does not depend on which is
    // drawn first; the tint tells them apart.
    const bool tintedFirst = g_pGDL->drawEntries[0].useBaseColor != 0;
    const GDLDrawEntry& a = g_pGDL->drawEntries[tintedFirst ? 0 : 1];
    EXPECT_EQ(a.geometry, kGeometry);
    EXPECT_EQ(a.useBaseColor, 1);
    EXPECT_EQ(a.color.r, 10);
    EXPECT_EQ(a.color.a, 40);
    const Matrix4* mtx = Gfx_GetWorldMatrixState(a.matrix);
    // The length of a matrix row is the scale along that axis: 2 x 2 = 4 for y and 3 x 2 = 6 for
    // z. Row 3 holds the position.
    EXPECT_NEAR(MagnitudeVector(&mtx->v[1]), 4.0f, 1e-4f) << "key scale 2 x size 2";
    EXPECT_NEAR(MagnitudeVector(&mtx->v[2]), 6.0f, 1e-4f);
    EXPECT_EQ(mtx->v[3].x, 1.0f);
    EXPECT_EQ(mtx->v[3].z, 3.0f);
    EXPECT_EQ(g_pGDL->drawEntries[tintedFirst ? 1 : 0].useBaseColor, 0);
    EXPECT_EQ(g_state.flags & GFX_STATE_BASE_COLOR, 0u) << "the base colour is off again";

    ASSERT_EQ(g_pGDL->numSprites, 1u);
    // The frame 0xABCD0007 is expected in list 7, whose head is the index of the first sprite, 0.
    EXPECT_EQ(g_pGDL->spriteHeads[7], 0u);
    const GDLSprite& s = g_pGDL->sprites[0];
    EXPECT_EQ(s.blendMode, 3);
    // The angle is drawn the other way round: 360 - 30 = 330.
    EXPECT_EQ(s.rot, 330.0f);
    EXPECT_EQ(s.pos.w, 2.0f) << "unit size key x size 2";
    EXPECT_EQ(s.r, 255) << "no colour keys: white";
    EXPECT_EQ(g_numParticlesCreatedThisFrame, 0u);
}

} // namespace
