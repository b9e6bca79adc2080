// The drone on the collision writer's flat floor: its springs at rest, the
// settling that leads to driving, the stick, impacts, its camera, and move
// type 3 outside the drone's pool.
#include <cmath>
#include <memory>

#include "camera.h"
#include "collision_fixture.h"
#include "collision_vec.h"
#include "components.h"
#include "destructible.h"
#include "destructible_writer.h"
#include "drone.h"
#include "log_capture.h"
#include "pod_drone_writer.h"
#include "test_players.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"

using namespace ctest;
using DestructibleWriter::Spec;
using cv::Dot;

namespace {

constexpr f32 kFrame = 1.0f / 60.0f;
// The height at which every ray meets the floor 4 units down: compression 0.
constexpr f32 kRestY = 4.0f - 2.0f + 0.48041f;

class Drones : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        const Vector4 lo{-10, -10, -10, 1}, hi{50, 30, 50, 1};
        Grid_Init(&lo, &hi, 4, 4);
        ThingManager_VORDA_Init();
        TestPlayers::Reset();
        g_fDeltaTimeSec = kFrame;
        g_iDeltaTimeMS = g_iLastDeltaTimeMS = 16;
        g_bFreezeWorld = 0;
        floor_ = std::make_unique<CollisionWriter::Terrain>(CollisionWriter::Flat(4, TERRAIN_MODE_POLYS));
    }
    void TearDown() override
    {
        ThingManager_VORDA_Release();
        floor_.reset();
        placed_.clear();
    }
    static Spec Body() { return PodDroneWriter::DroneBody(); }
    u32 Record(const Spec& s)
    {
        PackWriter::Blob b;
        const u32 at = DestructibleWriter::Write(b, s);
        placed_.push_back(std::make_unique<DestructibleWriter::Placed>(b));
        return placed_.back()->Handle(at);
    }
    Drone* Make(Vector4 pos, const Spec& s = Body())
    {
        DroneParams p{};
        p.pos = pos;
        p.quat = Quaternion{0, 0, 0, 1};
        p.info.v = Record(s);
        return reinterpret_cast<Drone*>(ThingManager_VORDA_CreateThing(THING_DRONE, &p));
    }
    /** The forces of this frame from the contacts alone. */
    static void Forces(Drone* d)
    {
        d->p.force = d->p.torque = V(0, 0, 0);
        Drone_ComputeSuspensionForces(d);
    }
    std::unique_ptr<CollisionWriter::Terrain> floor_;
    std::vector<std::unique_ptr<DestructibleWriter::Placed>> placed_;
};

TEST_F(Drones, CreationSetsBodyCameraAndWheels)
{
    Drone* d = Make(P(20, 5, 20));
    ASSERT_NE(d, nullptr);
    Thing* t = &d->p.d.base;
    EXPECT_TRUE(Thing_IsKind(t, g_droneVTable));
    EXPECT_EQ(t->collisionType, THING_COLLIDE_OBOX);
    EXPECT_NEAR(t->radius, std::sqrt(3.4f * 3.4f + 1.0f + 5.6f * 5.6f), 1e-4f);
    EXPECT_EQ(t->health, 50);
    EXPECT_EQ(t->flags & (THING_FLAG_DYNAMIC | THING_FLAG_MOVED), THING_FLAG_DYNAMIC | THING_FLAG_MOVED);
    EXPECT_EQ(d->state, DRONE_SETTLING);
    EXPECT_EQ(d->animTime, 0.0f) << "no key-frame file: start time 0";
    // Box inverse inertia: 1 / (I x m x (the other two extents squared)).
    const f32 i = 1.0f / 3.0f;
    EXPECT_NEAR(d->p.invInertia.x, 1.0f / (i * 100 * (1.0f + 5.6f * 5.6f)), 1e-7f);
    EXPECT_NEAR(d->p.invInertia.y, 1.0f / (i * 100 * (5.6f * 5.6f + 3.4f * 3.4f)), 1e-7f);
    EXPECT_NEAR(d->p.invInertia.z, 1.0f / (i * 100 * (1.0f + 3.4f * 3.4f)), 1e-7f);
    EXPECT_TRUE(Near(d->wheels[2], V(-3.39446f, -0.48041f, 5.61668f, 1.0f)));

    CameraInfo info{};
    info.mtx = g_identity;
    info.mtx.v[1] = V(0.3f, 0.5f, 0.1f);
    ThingOp<ThingCameraFn>(t, THING_V_GET_CAMERA_ORIENTATION)(t, 0, &info);
    EXPECT_EQ(info.cameraCount, 1u);
    EXPECT_EQ(info.lookAhead, 1.0f);
    EXPECT_TRUE(Near(info.mtx.v[1], V(0, 1, 0)));
    const auto* mode = info.subMode.get();
    ASSERT_EQ(mode->type, CAMERA_SUB_CHASE);
    const auto* chase = Port_Resolve<CameraChaseParams>(mode->params);
    const f32 want[7] = {75, 20, 5, 40, 20, 0, 0};
    EXPECT_EQ(0, std::memcmp(chase, want, sizeof want));

    // Props of another shape: no box, unit inertia; zero mass: no axis to divide by.
    ThingManager_VORDA_Init();
    Spec other = Body();
    other.type = 7;
    d = Make(P(20, 5, 20), other);
    EXPECT_TRUE(Near(d->p.invInertia, V(1, 1, 1)));
    EXPECT_EQ(d->p.d.base.collisionType, THING_COLLIDE_NONE);
    ThingManager_VORDA_Init();
    Spec weightless = Body();
    weightless.mass = 0.0f;
    d = Make(P(20, 5, 20), weightless);
    EXPECT_TRUE(Near(d->p.invInertia, V(0, 0, 0)));
}

TEST_F(Drones, AtRestEachPointPushes700AndTheDamperFollowsTheChange)
{
    Drone* d = Make(P(20, kRestY, 20));
    Forces(d);
    EXPECT_EQ(d->numContacts, 4u);
    EXPECT_NEAR(d->p.force.y, 4 * 700.0f, 0.5f);
    EXPECT_NEAR(d->suspension[0], 0.0f, 1e-4f);

    // Half a unit lower: compression 0.5 after 0 a frame ago.
    d->p.d.base.pos().y -= 0.5f;
    Forces(d);
    EXPECT_NEAR(d->p.force.y, 4 * (700.0f * 1.5f + 0.5f / 0.016f * 100.0f), 2.0f);
    // A previous frame of no length: the spring alone.
    g_iLastDeltaTimeMS = 0;
    d->suspension[0] = d->suspension[1] = d->suspension[2] = d->suspension[3] = 0.0f;
    Forces(d);
    EXPECT_NEAR(d->p.force.y, 4 * 700.0f * 1.5f, 2.0f);
    EXPECT_TRUE(std::isfinite(d->p.torque.x));

    // Out of reach: no contact, back to settling.
    d->state = DRONE_DRIVING;
    d->p.d.base.pos().y = 20.0f;
    Forces(d);
    EXPECT_EQ(d->numContacts, 0u);
    EXPECT_EQ(d->suspension[0], -1.0f);
    EXPECT_EQ(d->state, DRONE_SETTLING);
}

TEST_F(Drones, DroppedOnTheFloorItSettlesIntoDrivingAndTheStickTurnsIt)
{
    Drone* d = Make(P(20, kRestY + 0.5f, 20));
    Thing* t = &d->p.d.base;
    int frames = 0;
    for (; frames < 600 && d->state != DRONE_DRIVING; frames++) {
        ThingManager_VORDA_Heartbeat();
        ASSERT_GT(t->pos().y, 0.5f) << "never through the floor";
    }
    ASSERT_EQ(d->state, DRONE_DRIVING) << "settled within 10 s";
    EXPECT_EQ(d->numContacts, 4u);

    Player* player = TestPlayers::Human(1);
    ASSERT_NE(player, nullptr);
    t->player = H32<Player>::From(player);
    player->stickX = 64;
    player->stickY = 127;
    const Vector4 fwd0 = t->axis(2);
    for (int i = 0; i < 60; i++) {
        ThingManager_VORDA_Heartbeat();
        player->stickX = 64; // nothing reads the pads here; the stick is held
        player->stickY = 127;
    }
    EXPECT_EQ(d->state, DRONE_DRIVING);
    EXPECT_GT(d->speed, 1.0f) << "pushed forward";
    EXPECT_LT(Dot(t->axis(2), fwd0), 0.999f) << "turned";
    // The slide is taken out before the frame turns the drone: what is left is that one frame's turn.
    EXPECT_LT(std::fabs(Dot(t->vel, t->axis(0))), 0.02f * d->speed) << "no sideways slide while driving";
}

// The frame time as the time handler publishes it, 30 to 1000 frames a
// second: the drone dropped on the floor comes to rest on its springs at the
// height it rests at in frames of 1/60 s, never through the floor.
TEST_F(Drones, ItComesToRestAtTheSameHeightAtEveryFrameRate)
{
    f32 rest60 = 0.0f;
    for (u32 us : {16667u, 33333u, 11111u, 8333u, 6944u, 4167u, 2083u, 1500u, 1000u}) {
        SCOPED_TRACE(us);
        ThingManager_VORDA_Init();
        TimeHandler_ResetAt(0);
        Drone* d = Make(P(20, kRestY + 0.5f, 20));
        Thing* t = &d->p.d.base;
        for (u32 f = 0; f < 4000000u / us; f++) {
            TimeHandler_MeasureAt(0, us);
            ThingManager_VORDA_Heartbeat();
            ASSERT_GT(t->pos().y, 0.5f) << "never through the floor";
        }
        EXPECT_EQ(d->numContacts, 4u);
        EXPECT_LT(std::fabs(t->vel.y), 0.05f) << "at rest";
        if (us == 16667u)
            rest60 = t->pos().y;
        EXPECT_NEAR(t->pos().y, rest60, 0.02f);
    }
}

TEST_F(Drones, ThreeContactsNeverDriveAndTheStickDoesNothing)
{
    Drone* d = Make(P(20, kRestY, 20));
    Thing* t = &d->p.d.base;
    Player* player = TestPlayers::Human(1);
    t->player = H32<Player>::From(player);
    player->stickX = 100;
    player->stickY = 100;
    d->wheels[3] = V(500, -0.48041f, 5.6f, 1.0f); // beyond the floor's edge
    for (int i = 0; i < 5; i++) {
        Forces(d);
        EXPECT_EQ(d->numContacts, 3u);
        EXPECT_EQ(d->state, DRONE_SETTLING);
    }
    EXPECT_TRUE(Near(d->p.angMomentum, V(0, 0, 0)));
}

TEST_F(Drones, TheStickPushesOnlyBelowSpeed100ButAlwaysTurns)
{
    Drone* d = Make(P(20, kRestY, 20));
    Thing* t = &d->p.d.base;
    Player* player = TestPlayers::Human(1);
    t->player = H32<Player>::From(player);
    player->stickX = -20;
    player->stickY = 100;
    struct Case {
        f32 speed;
        bool pushed;
    };
    for (const Case& c : {Case{99.0f, true}, Case{100.0f, false}, Case{-100.0f, false}, Case{-99.9f, true}}) {
        SCOPED_TRACE(c.speed);
        d->state = DRONE_DRIVING;
        d->p.angMomentum = V(3, 7, 0);
        t->vel = V(5, 0, c.speed); // the sideways part goes
        Forces(d);
        EXPECT_FLOAT_EQ(d->speed, c.speed);
        EXPECT_NEAR(t->vel.x, 0.0f, 1e-5f);
        EXPECT_NEAR(d->p.force.z, c.pushed ? 100 * 12.1f : 0.0f, 1e-2f);
        EXPECT_TRUE(Near(d->p.angMomentum, V(3, 200, 0))) << "the spin about up is the stick's";
    }
}

TEST_F(Drones, AnImpactStopsTheDrivenSpeedAndAWreckEnds)
{
    Drone* d = Make(P(20, kRestY, 20));
    Thing* t = &d->p.d.base;
    d->speed = 40.0f;
    t->vel = V(0, 0, 40);
    CollisionInfo hit{};
    hit.pos = P(20, kRestY, 25.6f);
    hit.normal = V(0, 0, -1);
    Drone_DynamicCollideImpact(t, &hit, 0, 1000.0f);
    EXPECT_EQ(d->speed, 0.0f);
    EXPECT_NEAR(t->vel.z, 30.0f, 1e-4f) << "1000 against a mass of 100";
    EXPECT_TRUE(Near(d->p.angMomentum, V(0, 0, 0))) << "a push through the centre line";
    EXPECT_FALSE(t->flags & THING_FLAG_RELEASED);

    t->health = 0;
    hit.pos = P(23.4f, kRestY, 25.6f);
    Drone_DynamicCollideImpact(t, &hit, 0, 10.0f);
    EXPECT_GT(std::fabs(d->p.angVel.y), 0.0f) << "an off-centre push turns it";
    EXPECT_TRUE(t->flags & THING_FLAG_RELEASED);
}

TEST_F(Drones, MoveType3OutsideTheDronePoolIsAPhysicalObject)
{
    TestEnv::LogCapture log;
    Spec s = Body();
    s.mass = 10.0f;
    for (int i = 0; i < 2; i++) {
        DestructibleParams p{};
        p.pos = P(10.0f + 10 * i, 5, 20);
        p.quat = Quaternion{0, 0, 0, 1};
        p.record.v = Record(s);
        p.moveType = 3;
        Thing* t = ThingManager_VORDA_CreateThing(THING_PHYSICAL, &p);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(Thing_IsKind(t, g_physicalObjectVTable));
    }
    EXPECT_EQ(log.Count("move type 3"), 1) << "logged once";
    for (int i = 0; i < 60; i++)
        ThingManager_VORDA_Heartbeat(); // the sanitizer build sees every write stay in the slot
}

} // namespace
