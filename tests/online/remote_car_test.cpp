// A remote player's car driven by its owner's snapshots through the control
// reader's online step: controls and score copied, buttons consumed once,
// the car pulled or snapped toward its snapshot and turned, a dead car
// destroyed once, and a respawn asked for by pressing fire.
#include <gtest/gtest.h>

#include <cmath>

#include <SDL3/SDL.h>

#include "car_info_builder.h"
#include "cara.h"
#include "components.h"
#include "math3d.h"
#include "port_online_play.h"
#include "port_online_spawn.h"
#include "standin_calls.h"
#include "test_arena.h"
#include "test_players.h"
#include "thing.h"
#include "thing_manager.h"
#include "time_handler.h"
#include "world.h"

namespace {

class RemoteCarDrive : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestEnv::EnsureGameHeap(); }
    void SetUp() override
    {
        ThingManager_VORDA_Init();
        TestPlayers::Reset();
        g_fDeltaTimeSec = 1.0f / 60.0f;
        StandIn_SetOnline(1);
        OnlineSpawn_SetSession(1, 0x07);
        Port_OnlineLevelLoading();
        OnlinePlay_ForgetRemotes();
        player_ = TestPlayers::Human(2);
        ASSERT_NE(player_, nullptr);
        car_ = ThingManager_VORDA_CreateThing(THING_CAR, TestEnv::TestCarParams({0, 0, 0, 1}, Port_PtrToHandle(player_)));
        ASSERT_NE(car_, nullptr);
        player_->vehicle = H32<Thing>::From(car_);
        car_->player = H32<Player>::From(player_);
        Port_OnlineSetupPlayer(player_, nullptr);
    }
    void TearDown() override
    {
        Port_OnlineLevelLoading();
        OnlinePlay_ForgetRemotes();
        OnlineSpawn_SetSession(0, 0);
        StandIn_SetOnline(0);
        ThingManager_VORDA_Release();
    }
    bool Offer(const CarSnapshot& s)
    {
        u8 bytes[SNAPSHOT_SIZE];
        Snapshot_Write(s, bytes);
        return RemoteCar_Accept(OnlinePlay_Remote(2), bytes, SNAPSHOT_SIZE, SDL_GetTicks());
    }
    static CarSnapshot At(f32 x, u32 seq)
    {
        CarSnapshot s{};
        s.seq = seq;
        s.pos = {x, 0, 0, 1};
        s.quat = {0, 1, 0, 0}; // half a turn about y
        s.health = 42;
        s.buttons = 0x7;
        s.stickX = -60;
        s.stickY = 100;
        s.throttle = 255;
        s.brake = 9;
        s.flags = SNAPSHOT_FIRE;
        s.points = 500;
        return s;
    }

    Player* player_ = nullptr;
    Thing* car_ = nullptr;
};

TEST_F(RemoteCarDrive, TheCopyTakesItsOwnersControlsAndFollowsItsSnapshot)
{
    Port_OnlineRemoteControl(player_);
    EXPECT_EQ(car_->pos().x, 0.0f) << "no snapshot yet: left alone";

    ASSERT_TRUE(Offer(At(30, 1)));
    Port_OnlineRemoteControl(player_);
    EXPECT_EQ(player_->stickX, -60);
    EXPECT_EQ(player_->stickY, 100);
    EXPECT_EQ(player_->throttle, 255);
    EXPECT_EQ(player_->brake, 9);
    EXPECT_EQ(player_->buttonFire, 255);
    EXPECT_EQ(player_->buttonsHeld, 0x5u) << "without the switch button";
    EXPECT_EQ(player_->stuntPoints, 500u);
    EXPECT_EQ(player_->scoreDirty, 1);
    EXPECT_EQ(car_->health, 42);
    EXPECT_NEAR(car_->pos().x, 3.0f, 0.01f) << "pulled by 6 dt of 30";
    EXPECT_NE(reinterpret_cast<CarA*>(car_)->transmissionFlags & 0x10u, 0u)
        << "its wheel speed follows the velocity it was given at its next landing";
    EXPECT_GT(std::fabs(car_->quat.y), 0.0f) << "turning toward the snapshot";
    EXPECT_NEAR(car_->mtxRows.v[0].x, 1.0f - 2.0f * car_->quat.y * car_->quat.y, 1e-4f) << "the matrix follows";

    Port_OnlineRemoteControl(player_);
    EXPECT_EQ(player_->buttonsHeld, 0u) << "buttons are consumed once";

    ASSERT_TRUE(Offer(At(200, 2)));
    Port_OnlineRemoteControl(player_);
    EXPECT_FLOAT_EQ(car_->pos().x, 200.0f) << "far behind: snapped";

    // A player the session does not know is left alone.
    Player* other = TestPlayers::Human(3);
    ASSERT_NE(other, nullptr);
    other->stickX = 5;
    Port_OnlineRemoteControl(other);
    EXPECT_EQ(other->stickX, 5);
}

TEST_F(RemoteCarDrive, ADeadCopyIsDestroyedOnceAndComesBackOnFire)
{
    ASSERT_TRUE(Offer(At(30, 1)));
    RemoteCar* r = OnlinePlay_Remote(2);
    RemoteCar_SetAlive(r, false);
    Port_OnlineRemoteControl(player_);
    EXPECT_EQ(r->killed, 1);
    EXPECT_LE(car_->health, 0);

    player_->vehicle = {}; // the car is gone
    Port_OnlineRemoteControl(player_);
    EXPECT_EQ(player_->buttonFire, 0);
    RemoteCar_SetAlive(r, true);
    Port_OnlineRemoteControl(player_);
    EXPECT_EQ(player_->buttonFire, 255) << "the owner's car is back: respawn";
    EXPECT_EQ(r->have, 0) << "the next snapshot is taken whatever its number";
}


// A car lying on its side that its player tilts turns about a point past the
// edge of its box: its position drops three units under the ground it lies
// on while the box stays. Whichever way owner and copy are tilted, the copy
// puts its box (its body point) where the owner's is, not into the ground.
TEST_F(RemoteCarDrive, ACopyPutsItsBoxWhereItsOwnersIsHoweverEitherIsTilted)
{
    Thing* owner = ThingManager_VORDA_CreateThing(THING_CAR, TestEnv::TestCarParams({40, 0, 0, 1}));
    ASSERT_NE(owner, nullptr);
    // On its right side: the side axis points down, the up axis along +x;
    // the box (2 units to either side) lies on the ground with its centre 2 up.
    const Quaternion onSide{0, 0, -0.70710678f, 0.70710678f};
    owner->quat = onSide;
    QuaternionToSubMatrix(&owner->quat, &owner->mtxRows);
    ASSERT_NEAR(owner->mtxRows.v[0].y, -1.0f, 1e-4f);
    const auto body = [](Thing* t) {
        Vector4 b;
        XformVec(&t->mtxRows, &reinterpret_cast<CarA*>(t)->bodyOffset, &b);
        return b;
    };
    const Vector4 lying = body(owner);
    owner->pos().y += 2.0f - lying.y;
    const Vector4 box = body(owner);
    ASSERT_NEAR(box.y, 2.0f, 1e-4f);

    // The tilts a player's stick gives (its collider's least corner is -2, -1, -4).
    const Vector4 plain{0, 1, 0, 0}, left{-3, 2, 0, 0}, right{3, 2, 0, 0};
    const struct {
        const char* what;
        Vector4 ownerOffset, copyOffset;
    } cases[] = {
        {"neither tilted", plain, plain},
        {"the owner tilted", left, plain},
        {"the copy tilted", plain, left},
        {"tilted the two ways", left, right},
    };
    const f32 dt = g_fDeltaTimeSec;
    g_fDeltaTimeSec = 0.2f; // a long frame: the copy is placed and turned at once
    u32 seq = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CarA* o = reinterpret_cast<CarA*>(owner);
        CarA_SetBodyOffset(o, c.ownerOffset.x, c.ownerOffset.y, c.ownerOffset.z);
        ASSERT_NEAR(body(owner).y, box.y, 1e-4f) << "a tilt moves the position, not the box";
        CarSnapshot s = At(0, ++seq);
        s.pos = Snapshot_CarPlace(o);
        s.quat = owner->quat;
        if (c.ownerOffset.y == plain.y) {
            EXPECT_FLOAT_EQ(s.pos.x, owner->pos().x) << "an untilted car's snapshot holds its position";
            EXPECT_FLOAT_EQ(s.pos.y, owner->pos().y);
        }

        car_->quat = Quaternion{0, 0, 0, 1};
        QuaternionToSubMatrix(&car_->quat, &car_->mtxRows);
        car_->pos() = Vector4{0, 2, 0, 1};
        CarA_SetBodyOffset(reinterpret_cast<CarA*>(car_), c.copyOffset.x, c.copyOffset.y, c.copyOffset.z);
        ASSERT_TRUE(Offer(s));
        Port_OnlineRemoteControl(player_);
        const Vector4 got = body(car_);
        EXPECT_NEAR(got.x, box.x, 1e-3f);
        EXPECT_NEAR(got.y, box.y, 1e-3f) << "the copy's box is " << box.y - got.y << " units below its owner's";
        EXPECT_NEAR(got.z, box.z, 1e-3f);
    }
    g_fDeltaTimeSec = dt;
}

} // namespace
