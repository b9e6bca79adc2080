// Force feedback: blasts playing on 24 channels and their strength at a point.
#include <gtest/gtest.h>

#include "car_info_builder.h"
#include "force_feedback.h"
#include "player.h"
#include "time_handler.h"

namespace {

u32 H(const void* p) { return Port_PtrToHandle(p); }

class ForceFeedbackTest : public ::testing::Test {
protected:
    // Each test starts from freshly initialised channels and a fixed 16 ms step, so the number of
    // heartbeats decides how much time passes: 20 heartbeats are 320 ms.
    void SetUp() override
    {
        ForceFeedback_Init();
        g_iDeltaTimeMS = 16;
    }
    void TearDown() override { ForceFeedback_Init(); }

    /** An effect of radii r0 and r1, full rumble, the three times, and force keys of `forceKeys` keys. */
    ForceFeedbackEffect* Effect(f32 r0, f32 r1, s32 time = 1000, u32 forceKeys = 1)
    {
        ForceFeedbackEffect* e = b_.New<ForceFeedbackEffect>();
        e->forceTime = e->activeTime = e->rumbleTime = time;
        KeyPoint* range = b_.New<KeyPoint>();
        *range = KeyPoint{r0, r1, 0, 0, 0, {}};
        // The range track sits inside the effect itself, while the rumble and force tracks are
        // separate records reached through handles. One key carries both radii.
        e->rangeKeys = KeyTrack{1, H(range)};
        KeyF32* rumble = b_.New<KeyF32>();
        *rumble = KeyF32{1.0f, 0, 0, {}, 0};
        KeyTrack* rt = b_.New<KeyTrack>();
        *rt = KeyTrack{1, H(rumble)};
        e->rumbleKeys = H32<KeyTrack>::From(rt);
        KeyF32* force = b_.New<KeyF32>(forceKeys);
        for (u32 i = 0; i < forceKeys; i++)
            force[i] = KeyF32{f32(i), 0, 0, {}, 10};
        KeyTrack* ft = b_.New<KeyTrack>();
        *ft = KeyTrack{forceKeys, H(force)};
        e->forceKeys = H32<KeyTrack>::From(ft);
        return e;
    }
    struct Force {
        s8 active;
        u8 rumble;
        f32 force;
    };
    // Takes the point by value so that callers can pass a temporary and the function still has an
    // address to hand over.
    static Force At(Vector4 p)
    {
        // Zeroed first, so an output the call leaves unwritten reads as 0.
        Force f{};
        ForceFeedback_GetForce(&p, &f.active, &f.rumble, &f.force);
        return f;
    }
    TestEnv::RecordBlock b_;
};

TEST_F(ForceFeedbackTest, ShareByDistanceBetweenTheRadii)
{
    const Vector4 at{0, 0, 0, 1};
    ForceFeedback_Play(Effect(10, 20), &at);
    ForceFeedback_Heartbeat();
    struct Case {
        const char* name;
        f32 d;
        Force want;
    };
    // The share is (r1 - d) / (r1 - r0). With radii 10 and 20, d = 15 gives 5 / 10 = 0.5 and a
    // rumble of 127 (127.5 cut down); d = 0 gives 20 / 10 = 2, which the force keeps but the
    // rumble byte cannot.
    const Case cases[] = {
        {"on the outer radius: nothing", 20, {0, 0, 0}},
        {"halfway", 15, {1, 127, 0.5f}},
        {"inside the inner radius the share passes 1, the rumble stops at 255", 0, {1, 255, 2.0f}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Force f = At(Vector4{k.d, 0, 0, 1});
        EXPECT_EQ(f.active, k.want.active);
        EXPECT_EQ(f.rumble, k.want.rumble);
        EXPECT_FLOAT_EQ(f.force, k.want.force);
    }
    Force none{};
    ForceFeedback_GetForce(nullptr, &none.active, &none.rumble, &none.force);
    EXPECT_EQ(none.rumble, 0);

    ForceFeedback_Init();
    // Here r1 - r0 is 0, so the share cannot come from the division; a point at distance 5 must
    // read exactly 1.
    ForceFeedback_Play(Effect(20, 20), &at);
    ForceFeedback_Heartbeat();
    EXPECT_FLOAT_EQ(At(Vector4{5, 0, 0, 1}).force, 1.0f) << "equal radii share fully inside";
    EXPECT_EQ(At(Vector4{5, 0, 0, 1}).rumble, 255);
}

TEST_F(ForceFeedbackTest, TwentyFourChannelsAndFinishedOnesFree)
{
    const Vector4 at{0, 0, 0, 1}, far{1000, 0, 0, 1};
    for (int i = 0; i < 24; i++)
        ForceFeedback_Play(Effect(10, 20), &at);
    // The different position is the marker: had this blast replaced one of the 24, that channel's
    // x would be 1000.
    ForceFeedback_Play(Effect(10, 20), &far);
    for (const ForceFeedback& ch : g_forcefeedback)
        EXPECT_EQ(ch.pos.x, 0.0f) << "the 25th is dropped";

    ForceFeedback_Init();
    // Play takes a channel even when all three times are zero; only the heartbeat releases it.
    ForceFeedback_Play(Effect(10, 20, 0), &at);
    EXPECT_NE(g_forcefeedback[0].effect, 0u);
    ForceFeedback_Heartbeat();
    EXPECT_EQ(g_forcefeedback[0].effect, 0u) << "three zero times free the channel";

    // Tracks of different lengths each keep their own place.
    ForceFeedback_Play(Effect(10, 20, 200, 5), &at);
    // 20 steps of 16 ms make 320 ms, past the 200 ms of all three times, so the channel must be
    // free despite five force keys against one rumble key.
    for (int i = 0; i < 20; i++)
        ForceFeedback_Heartbeat();
    EXPECT_EQ(g_forcefeedback[0].effect, 0u);
}

} // namespace
