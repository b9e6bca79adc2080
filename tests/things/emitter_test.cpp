// Emitters: when they start their effects, which ones, how far a camera may
// be, how a limited one ends, and the effect points' switch.
#include <gtest/gtest.h>

#include <vector>

#include "components.h"
#include "emitter.h"
#include "game_main.h"
#include "game_states.h"
#include "gfx.h"
#include "math3d.h"
#include "sound_sequence.h"
#include "standin_calls.h"
#include "test_arena.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "world.h"

namespace {

u32 H(const void* p) { return Port_PtrToHandle(p); }

class Emitters : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestEnv::EnsureGameHeap();
        ThingManager_VORDA_Init();
        StandIn_Reset();
        g_bFreezeWorld = 0;
        savedViews_ = g_CurrentViews;
        savedCamera_ = g_window[0].cameraPos;
        // A bit mask of the views in play: 1 is window 0, and 0x6 in the range test is windows 1
        // and 2.
        g_CurrentViews = 1;
        g_window[0].cameraPos = Vector4{0, 0, 0, 1};
        for (u32 i = 0; i < 3; i++)
            fx_[i] = H(&scripts_[i]);
        desc_.fxCount = 1;
        desc_.fxIds.v = H(fx_);
        desc_.delayBase = 100;
        Randoms({0.0f});
    }
    void TearDown() override
    {
        ThingManager_VORDA_Release();
        g_CurrentViews = savedViews_;
        g_window[0].cameraPos = savedCamera_;
    }

    // The random table from its next read on.
    static void Randoms(const std::vector<f32>& values)
    {
        RandomNumberGenerator& g = g_randomNumberGenerator;
        // Slot 1 gets values[0], since with index 0 the next read is slot 1; slot 0 comes last in
        // the cycle and gets values[1023 % size].
        for (u32 i = 0; i < 1024; i++)
            g.floats[i] = values[(i + 1023) % 1024 % values.size()];
        g.index = 0;
    }

    Emitter* Make(f32 drawDist = 0.0f, u32 owner = 0)
    {
        EmitterParams p{};
        p.pos = Vector4{10, 0, 0, 0};
        p.quat = Quaternion{0, 0, 0, 1};
        p.emitter = H(&desc_);
        p.owner = owner;
        p.drawDist = drawDist;
        return reinterpret_cast<Emitter*>(ThingManager_VORDA_CreateThing(THING_EMITTER, &p));
    }
    // Effects started by one frame of `ms`.
    size_t Frame(Emitter* e, f32 ms)
    {
        // Counts by difference, so the records pile up over a test and back() is the newest
        // effect.
        const size_t before = StandIn_EventSeqParams().size();
        g_fDeltaTimeMS = ms;
        Emitter_Move(&e->base);
        return StandIn_EventSeqParams().size() - before;
    }
    static bool Released(const Emitter* e) { return e->base.flags & THING_FLAG_RELEASED; }

    struct Script {
        u32 count = 0, entries = 0;
    } scripts_[3];
    u32 fx_[3] = {};
    EmitterDesc desc_{};
    u8 savedViews_ = 0;
    Vector4 savedCamera_{};
};

TEST_F(Emitters, FirstEffectOnFirstMoveThenAtItsDelays)
{
    Emitter* e = Make();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Frame(e, 0.0f), 1u) << "due on the first move even in a frame of 0 ms";
    EXPECT_EQ(Frame(e, 0.0f), 0u);
    EXPECT_EQ(Frame(e, 99.5f), 0u);
    EXPECT_EQ(Frame(e, 0.5f), 0u) << "100 ms have passed: due on the next frame";
    EXPECT_EQ(Frame(e, 1.0f), 1u);
    // 101 ms lie behind, so this frame ends at 351 and passes the turns due at 200 and 300.
    EXPECT_EQ(Frame(e, 250.0f), 2u) << "several effects in one long frame";
    const DebrisParams& p = StandIn_EventSeqParams().back();
    EXPECT_EQ(p.debris, fx_[0]);
    EXPECT_EQ(p.pos.x, 10.0f);
    EXPECT_EQ(p.pos.w, 1.0f);
}

TEST_F(Emitters, EffectCarriesTheEmittersPoseOwnerAndSpeedScale)
{
    desc_.speedScale = 0.25f;
    Player player{};
    Emitter* e = Make(0.0f, H(&player));
    e->base.vel = Vector4{0, 4, 0, 0};
    e->base.quat = Quaternion{0, 1, 0, 0};
    ASSERT_EQ(Frame(e, 0.0f), 1u);
    const DebrisParams& p = StandIn_EventSeqParams().back();
    EXPECT_EQ(p.owner, H(&player));
    EXPECT_EQ(p.speedScale, 0.25f);
    EXPECT_EQ(p.vel.y, 4.0f);
    EXPECT_EQ(p.quat.y, 1.0f);
    EXPECT_EQ(StandIn_Calls().back(), "ThingManager_VORDA_CreateThing(1)");
}

TEST_F(Emitters, LimitedEmitterReleasesItselfInItsLastEffectsFrame)
{
    desc_.limited = 1;
    desc_.count = 3;
    Emitter* e = Make();
    EXPECT_EQ(Frame(e, 0.0f), 1u);
    EXPECT_EQ(Frame(e, 100.0f), 0u);
    EXPECT_FALSE(Released(e));
    EXPECT_EQ(Frame(e, 1.0f), 1u);
    EXPECT_FALSE(Released(e));
    // 101 ms lie behind, so the frame ends at 601 and has room for the turns at 200, 300, 400, 500
    // and 600, but the count of 3 stops it after the first of them.
    EXPECT_EQ(Frame(e, 500.0f), 1u) << "the third effect, and no more however long the frame";
    EXPECT_TRUE(Released(e));

    // Silent turns (0 entries) count as turns.
    ThingManager_VORDA_Release();
    ThingManager_VORDA_Init();
    // desc_ points to fx_, so this silences entry 0 of the list. The 1000 ms hold the turns at 0,
    // 100 and 200 that use up the count of 3.
    fx_[0] = 0;
    Emitter* silent = Make();
    EXPECT_EQ(Frame(silent, 1000.0f), 0u);
    EXPECT_TRUE(Released(silent));
}

TEST_F(Emitters, SpeedScaleRunsTheClockWithSpeedCappedAtOneSecond)
{
    desc_.speedScale = 0.5f;
    desc_.delayBase = 50;
    Emitter* e = Make();
    e->base.vel = Vector4{0, 0, 20, 0};
    // 10 ms at speed 20 and scale 0.5: 110 ms, so effects at 0, 50 and 100.
    EXPECT_EQ(Frame(e, 10.0f), 3u);
    // Three delays of 50 put the next effect at 150, and 150 - 110 = 40.
    EXPECT_EQ(e->timeToNextFx, 40u);

    desc_.delayBase = 1000;
    Emitter* capped = Make();
    capped->base.vel = Vector4{0, 0, 20, 0};
    // 1,100 ms cut to 1,000: the second effect is due just at the frame's end, not 100 ms before it.
    EXPECT_EQ(Frame(capped, 100.0f), 1u);
    EXPECT_EQ(capped->timeToNextFx, 0u);
    EXPECT_LT(capped->dtRemainder, 1.0f) << "only the fraction waits for the next frame";

    // Still, the scale adds nothing.
    Emitter* still = Make();
    EXPECT_EQ(Frame(still, 10.0f), 1u);
    EXPECT_EQ(still->timeToNextFx, 990u);
}

TEST_F(Emitters, RangeFromDrawDistanceOrDescription)
{
    // A draw distance given at creation wins; at 0 the description's range counts, and only with
    // hasRange set. A range of 0 means no limit, as a check near the end of the next test shows.
    desc_.range = 75.0f;
    const struct {
        f32 drawDist;
        u8 hasRange;
        f32 range;
    } cases[] = {{50.0f, 1, 50.0f}, {0.0f, 1, 75.0f}, {0.0f, 0, 0.0f}};
    for (const auto& c : cases) {
        desc_.hasRange = c.hasRange;
        EXPECT_EQ(Make(c.drawDist)->range, c.range) << c.drawDist << " " << int(c.hasRange);
    }
}

TEST_F(Emitters, OutOfCameraRangeCountsTurnsWithoutEffects)
{
    desc_.limited = 1;
    desc_.count = 2;
    g_CurrentViews = 0x6; // two split views, both 150 away
    // TearDown restores window 0 only, so the test puts these two back itself.
    const Vector4 saved[2] = {g_window[1].cameraPos, g_window[2].cameraPos};
    g_window[1].cameraPos = Vector4{10, 150, 0, 1};
    g_window[2].cameraPos = Vector4{10, 0, 150, 1};
    Emitter* far = Make(100.0f);
    EXPECT_EQ(Frame(far, 0.0f), 0u);
    EXPECT_EQ(Frame(far, 101.0f), 0u);
    EXPECT_TRUE(Released(far)) << "both turns counted";

    Emitter* near = Make(100.0f);
    g_window[2].cameraPos = Vector4{10, 0, 99, 1};
    EXPECT_EQ(Frame(near, 0.0f), 1u) << "the nearest camera decides";

    // Measured once a frame: a camera moving in after the move is seen only on the next one.
    Emitter* later = Make(100.0f);
    g_window[2].cameraPos = Vector4{10, 0, 150, 1};
    EXPECT_EQ(Frame(later, 0.0f), 0u);
    g_window[2].cameraPos = Vector4{10, 0, 50, 1};
    // The camera is now 50 away, but this still answers with the distance of 150 taken in the last
    // move. The next Frame measures again before its turn and starts the effect.
    EXPECT_EQ(Emitter_InCameraRange(later, 100.0f), 0);
    EXPECT_EQ(Frame(later, 101.0f), 1u);
    EXPECT_EQ(Emitter_InCameraRange(later, 0.0f), 1);
    g_window[1].cameraPos = saved[0];
    g_window[2].cameraPos = saved[1];
}

TEST_F(Emitters, ZeroOrNegativeDelaysCountAsOneMillisecond)
{
    // With a delay of 0 taken as it is, the clock would never get past a turn and the frame would
    // not end. At 1 ms a frame of 5 holds five turns, and the next one of 3 holds those at 5, 6
    // and 7.
    for (s32 delay : {0, -40}) {
        desc_.delayBase = delay;
        Emitter* e = Make();
        EXPECT_EQ(Frame(e, 5.0f), 5u) << delay; // at 0, 1, 2, 3 and 4 ms
        EXPECT_EQ(Frame(e, 3.0f), 3u) << delay;
    }
}

TEST_F(Emitters, PickModes)
{
    desc_.fxCount = 3;
    desc_.delayBase = 1;
    auto picked = [&](u8 mode, u32 effects) {
        desc_.pickMode = mode;
        StandIn_Reset();
        // Each call makes a new emitter, so a choice kept in the emitter starts afresh; the random
        // table runs on from where Randoms left it.
        Emitter* e = Make();
        Frame(e, f32(effects)); // a turn every ms
        std::vector<u32> ids;
        // An effect is named by its place in fx_; 9 marks a handle that is not in the list.
        for (const DebrisParams& p : StandIn_EventSeqParams())
            ids.push_back(p.debris == fx_[0] ? 0 : p.debris == fx_[1] ? 1 : p.debris == fx_[2] ? 2 : 9);
        return ids;
    };
    EXPECT_EQ(picked(EMITTER_PICK_CYCLE, 4), (std::vector<u32>{0, 1, 2, 0})) << "a cycle starts at entry 0";
    EXPECT_EQ(picked(EMITTER_PICK_CYCLE, 2), (std::vector<u32>{0, 1})) << "and again for a new emitter";
    // Draws of 0.99 pick entry 2: the delay draws come first in each turn.
    Randoms({0.0f, 0.99f, 0.0f, 0.4f, 0.0f, 0.0f});
    // In each turn the second float picks: 0.99 x 3 = 2.97 gives entry 2, 0.4 x 3 = 1.2 gives
    // entry 1 and 0 gives entry 0.
    EXPECT_EQ(picked(EMITTER_PICK_RANDOM, 3), (std::vector<u32>{2, 1, 0}));
    Randoms({0.7f});
    EXPECT_EQ(picked(EMITTER_PICK_KEEP, 3), (std::vector<u32>{2, 2, 2})) << "chosen once at creation";
    Randoms({0.9999999f});
    EXPECT_EQ(picked(EMITTER_PICK_RANDOM, 3), (std::vector<u32>{2, 2, 2})) << "never past the list";
}

TEST_F(Emitters, NoEffectsNoDescriptionOrSwitchedOffDoNothing)
{
    desc_.fxCount = 0;
    EXPECT_EQ(Frame(Make(), 500.0f), 0u);
    EmitterParams none{};
    Emitter* bare = reinterpret_cast<Emitter*>(ThingManager_VORDA_CreateThing(THING_EMITTER, &none));
    EXPECT_EQ(Frame(bare, 500.0f), 0u);
    desc_.fxCount = 1;
    Emitter* off = Make();
    off->base.flags |= EMITTER_FLAG_OFF;
    EXPECT_EQ(Frame(off, 500.0f), 0u);
    // If the clock ran on while off, switching the emitter on would let loose the effects saved up
    // in between.
    EXPECT_EQ(off->dtRemainder, 0.0f) << "its clock stands still";
}

TEST_F(Emitters, CarriesItsSoundSequence)
{
    SoundSeqInfo seq{};
    desc_.soundSeq.v = H(&seq);
    Emitter* e = Make();
    SoundSequence* all[128];
    ASSERT_EQ(ThingManager_GetActiveSoundSequences(reinterpret_cast<void**>(all), 128), 1);
    EXPECT_EQ(all[0]->info.v, H(&seq));
    EXPECT_EQ(all[0]->base.pos().x, e->base.pos().x);
}

// The effect points' switch.
TEST_F(Emitters, EffectPointModes)
{
    // The points lie in game memory, as pack data does: script words name nothing else.
    auto* points = static_cast<QuadFxPoint*>(Allocate(2 * sizeof(QuadFxPoint), 0, "effect points"));
    memset(static_cast<void*>(points), 0, 2 * sizeof(QuadFxPoint));
    Emitter* e = Make();
    points[0].thing.v = Port_PtrToHandle(e);
    e->base.trigger = H(&points[0]);
    // A script action in words: the mode, the number of points, then a handle for each point.
    u32 action[4] = {0, 2, H(&points[0]), H(&points[1])};
    auto apply = [&](u32 mode) {
        action[0] = mode;
        EXPECT_EQ(ActionFXPointChangeMode(action), 1);
        return (e->base.flags & EMITTER_FLAG_OFF) != 0;
    };
    EXPECT_TRUE(apply(0));
    EXPECT_EQ(points[1].mode, 0u) << "a point without an emitter takes the mode too";
    EXPECT_EQ(Frame(e, 500.0f), 0u);
    EXPECT_FALSE(apply(1));
    EXPECT_EQ(Frame(e, 0.0f), 1u);
    const u32 before = e->base.flags;
    // Mode 2 turns the flag over and is stored in the point as 2, while 0 and 1 set the flag
    // outright.
    apply(2);
    EXPECT_TRUE(apply(2) == false && e->base.flags == before) << "toggled twice: as it was";
    EXPECT_EQ(points[0].mode, 2u);
    apply(7);
    EXPECT_EQ(e->base.flags, before) << "an unknown mode switches nothing";
    EXPECT_EQ(ActionFXPointChangeMode(nullptr), 1);
    // TearDown releases the emitter, and a release clears the point its trigger names. The link
    // has to go before the points are freed, or that write would land in freed memory.
    e->base.trigger = 0;
    Deallocate(points);
}

TEST_F(Emitters, ReleaseClearsItsEffectPoint)
{
    desc_.limited = 1;
    desc_.count = 1;
    QuadFxPoint point{};
    Emitter* e = Make();
    // The link runs both ways, point to emitter and emitter to point, and the release must cut
    // both ends.
    point.thing.v = Port_PtrToHandle(e);
    e->base.trigger = H(&point);
    EXPECT_EQ(Frame(e, 0.0f), 1u);
    ASSERT_TRUE(Released(e));
    EXPECT_EQ(point.thing.v, 0u);
    EXPECT_EQ(e->base.trigger, 0u);

    // A new emitter keeps no link its slot held before.
    for (u32 i = 0; i < ThingManager_PoolSize(THING_EMITTER); i++)
        if (Thing* slot = ThingManager_Slot(THING_EMITTER, i); slot->flags & THING_FLAG_FREE)
            slot->trigger = H(&point);
    // Make takes one of the slots just marked with a stale trigger, so 0 here shows that creation
    // clears the field.
    EXPECT_EQ(Make()->base.trigger, 0u);
}

} // namespace
