// The script tests and actions on cars, volumes and teleporters.
#include <cmath>

#include "car_info_builder.h"
#include "math3d.h"
#include "port_online_spawn.h"
#include "script_level.h"

namespace {

constexpr u32 kOff = 0, kOn = 1, kToggle = 2, kDamageLost = 42, kDamageBelow = 43;

class ScriptVehicles : public ScriptLevel {
protected:
    void SetUp() override
    {
        ScriptLevel::SetUp();
        // Volume v is a sphere of radius 10 round x = 100 v (volume 0 round the origin, volume 1 round x 100).
        for (u32 v = 0; v < kVolumes; v++) {
            volumes_[v].shape = VOLUME_SHAPE_SPHERE;
            volumes_[v].center = Vector4{100.0f * f32(v), 0, 0, 1};
            volumes_[v].radiusSq = 100.0f;
        }
        Place(Car(0), 500.0f);
        Place(Car(1), 500.0f);
    }
    static void Place(CarA* car, f32 x, f32 speedSq = 0.0f)
    {
        car->base.pos() = Vector4{x, 0, 0, 1};
        car->base.vel = Vector4{std::sqrt(speedSq), 0, 0, 0};
    }
    u32 Volume(u32 i) const { return H(&volumes_[i]); }
    // Both volumes, then both car tiles.
    u32* AirboxBlock() { return Block({2, Volume(0), Volume(1), 2, Tile(0), Tile(1)}); }
    void FirstCameraFollows(u32 player) { CameraManager_FirstCamera()->player.v = player ? H(players_[player - 1]) : 0; }
};

TEST_F(ScriptVehicles, AirboxTestsLookOnlyAtEnabledVolumes)
{
    struct Case {
        const char* what;
        u32 enabled;  // of volume 1
        f32 x, speedSq; // car 1
        s32 entered, exited, stopIn;
    };
    static const Case kCases[] = {
        {"inside, still", 1, 100.0f, 0.0f, 1, 0, 1},
        {"inside at speed squared 49.9", 1, 100.0f, 49.9f, 1, 0, 1},
        {"inside at speed squared 50", 1, 100.0f, 50.0f, 1, 0, 0},
        {"outside", 1, 200.0f, 0.0f, 0, 1, 0},
        {"inside a switched-off airbox", 0, 100.0f, 0.0f, 0, 1, 0},
        {"inside an airbox whose word is 2", 2, 100.0f, 0.0f, 0, 1, 0},
    };
    volumes_[0].enabled = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        volumes_[1].enabled = c.enabled;
        Place(Car(1), c.x, c.speedSq);
        EXPECT_EQ(TriggerAirboxEntered(AirboxBlock()), c.entered);
        EXPECT_EQ(TriggerAirboxExited(AirboxBlock()), c.exited);
        EXPECT_EQ(TriggerAirboxStopIn(AirboxBlock()), c.stopIn);
    }
}

TEST_F(ScriptVehicles, AirboxesCountOnlineExtrasAndSkipRecordsThatAreNoSubject)
{
    // Online with port 5 taking part beside the level's two human starts: port 5
    // gets an extra start, copied from port 1's, its car sitting in volume 0.
    tiles_[0].port = 1;
    tiles_[1].port = 2;
    StandIn_SetOnline(1);
    OnlineSpawn_SetSession(1, 0x13);
    Port_OnlineExpandSpawns(world_);
    TileCar* extra = Port_OnlineExtraTile(0);
    ASSERT_NE(extra, nullptr);
    Thing* extraCar = ThingManager_VORDA_CreateThing(THING_CAR, TestEnv::TestCarParams());
    ASSERT_NE(extraCar, nullptr);
    extraCar->pos() = Vector4{0, 0, 0, 1};
    extra->car = H32<Thing>::From(extraCar);
    EXPECT_EQ(TriggerAirboxEntered(AirboxBlock()), 1);
    EXPECT_EQ(TriggerAirboxStopIn(AirboxBlock()), 1);
    EXPECT_EQ(TriggerAirboxExited(AirboxBlock()), 0);
    EXPECT_EQ(TriggerPortExtraIn(AirboxBlock(), 2, &volumes_[1], 0), 0);
    // A subject list without every human start does not reach the extras.
    EXPECT_EQ(TriggerAirboxEntered(Block({2, Volume(0), Volume(1), 1, Tile(0)})), 0);
    Port_OnlineExpandSpawns(nullptr);
    OnlineSpawn_SetSession(0, 0);
    StandIn_SetOnline(0);

    // Words naming no volume or no tile of the world (the former extra is none now) are skipped, never followed.
    Place(Car(0), 0.0f);
    EXPECT_EQ(TriggerAirboxEntered(Block({2, 0x1234, Volume(0) + 4, 1, Tile(0)})), 0);
    EXPECT_EQ(TriggerAirboxEntered(Block({1, Volume(0), 2, 0x1234, H(extra)})), 0);
    EXPECT_EQ(TriggerAirboxEntered(Block({1, Volume(0), 1, Tile(0)})), 1);
}

TEST_F(ScriptVehicles, ItemMoverAndCreatureVolumes)
{
    Thing* item = ThingManager_VORDA_CreateThing(THING_ITEM, nullptr);
    Thing* mover = ThingManager_VORDA_CreateThing(THING_PHYSICAL, nullptr);
    Thing* creature = ThingManager_VORDA_CreateThing(THING_CREATURE, nullptr);
    ASSERT_TRUE(item && mover && creature);
    item_->thing = H32<Thing>::From(item);
    path_->thing = H32<Thing>::From(mover);
    creature_->creature = H32<Thing>::From(creature);
    item->pos() = mover->pos() = creature->pos() = Vector4{100, 0, 0, 1};

    EXPECT_EQ(TriggerItemVolumeEntered(Block({1, Volume(1), 1, H(item_)})), 1);
    EXPECT_EQ(TriggerMovableVolumeEntered(Block({1, Volume(1), 1, H(path_)})), 1);
    EXPECT_EQ(TriggerCreatureVolumeEntered(Block({1, Volume(1), 1, H(creature_)})), 1);
    EXPECT_EQ(TriggerCreatureVolumeEntered(Block({1, Volume(0), 1, H(creature_)})), 0);
    volumes_[1].enabled = 0;
    EXPECT_EQ(TriggerMovableVolumeEntered(Block({1, Volume(1), 1, H(path_)})), 0);
    volumes_[1].enabled = 1;

    // A carried item is where the vehicle carrying it is.
    item->player.v = H(players_[0]);
    Place(Car(0), 0.0f);
    EXPECT_EQ(TriggerItemVolumeEntered(Block({1, Volume(1), 1, H(item_)})), 0);
    EXPECT_EQ(TriggerItemVolumeEntered(Block({1, Volume(0), 1, H(item_)})), 1);
    // A subject without a thing, or a record of another list, counts for nothing.
    creature_->creature = {};
    EXPECT_EQ(TriggerCreatureVolumeEntered(Block({1, Volume(1), 1, H(creature_)})), 0);
    EXPECT_EQ(TriggerCreatureVolumeEntered(Block({1, Volume(1), 1, H(path_)})), 0);
}

TEST_F(ScriptVehicles, TeleportedCarsOfTheListedTiles)
{
    EXPECT_EQ(TriggerP2PActivated(Block({1, Volume(0), 2, Tile(0), Tile(1)})), 0);
    Car(1)->base.flags |= THING_FLAG_IN_TELEPORTER;
    EXPECT_EQ(TriggerP2PActivated(Block({1, Volume(0), 2, Tile(0), Tile(1)})), 1);
    EXPECT_EQ(TriggerP2PActivated(Block({0, 2, Tile(0), Tile(1)})), 0) << "no volumes";
    EXPECT_EQ(TriggerP2PActivated(Block({1, Volume(0), 1, Tile(0)})), 0);
}

TEST_F(ScriptVehicles, DamageLostUpdatesEveryRememberedHealth)
{
    // Two cars, 10 lost counts; remembered healths follow.
    u32* block = Block({2, Tile(0), Tile(1), kDamageLost, 10, 100, 100});
    Car(0)->base.health = 85; // lost 15
    Car(1)->base.health = 95;
    EXPECT_EQ(TriggerVehicleDamage(block), 1);
    EXPECT_EQ(block[5], 85u);
    EXPECT_EQ(block[6], 95u) << "visited after the first car counted";
    Car(1)->base.health = 85; // lost exactly 10 since the last test
    EXPECT_EQ(TriggerVehicleDamage(block), 0);
    Car(1)->base.health = 74;
    EXPECT_EQ(TriggerVehicleDamage(block), 1);
    EXPECT_EQ(block[6], 74u);
    // A tile without a car keeps its word.
    tiles_[0].car = {};
    Car(1)->base.health = 10;
    block[5] = 777;
    EXPECT_EQ(TriggerVehicleDamage(block), 1);
    EXPECT_EQ(block[5], 777u);
    EXPECT_EQ(TriggerVehicleDamage(Block({0, kDamageLost, 10})), 0);
}

TEST_F(ScriptVehicles, DamageBelowAFractionOfFullHealth)
{
    struct Case {
        s32 health, amount, want;
    };
    static const Case kCases[] = {{49, 4, 1}, {50, 4, 0}, {-5, 0, 0}, {-5, -1, 0}, {-300, -1, 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.health << " below 200 / " << c.amount);
        Car(0)->base.health = c.health;
        EXPECT_EQ(TriggerVehicleDamage(Block({1, Tile(0), kDamageBelow, u32(c.amount), 0})), c.want);
    }
    Car(0)->base.health = 1;
    EXPECT_EQ(TriggerVehicleDamage(Block({1, Tile(0), 44, 4, 0})), 0) << "another token";
}

TEST_F(ScriptVehicles, InAirFiresOnTakeOffAndOnLanding)
{
    FirstCameraFollows(1);
    u32* block = Block({0, 30, 0});
    struct Step {
        s32 airTime, want;
        u32 state;
    };
    static const Step kSteps[] = {{0, 0, 0}, {20, 0, 0}, {30, 1, 1}, {40, 0, 1}, {5, 0, 1}, {0, 1, 0}, {0, 0, 0}, {31, 1, 1}};
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.airTime);
        Car(0)->airTime = s.airTime;
        EXPECT_EQ(TriggerPlayerVehicleInAir(block), s.want);
        EXPECT_EQ(block[2], s.state);
    }
    // Without a player or vehicle the player tests answer 0.
    FirstCameraFollows(0);
    block[2] = 0;
    EXPECT_EQ(TriggerPlayerVehicleInAir(block), 0);
    EXPECT_EQ(TriggerPlayerVehicleGear(Block({0, 0})), 0);
}

TEST_F(ScriptVehicles, GearOfTheFirstCamerasPlayer)
{
    FirstCameraFollows(2);
    Car(1)->curveTableIdx = 3;
    EXPECT_EQ(TriggerPlayerVehicleGear(Block({0, 3})), 1);
    EXPECT_EQ(TriggerPlayerVehicleGear(Block({0, 2})), 0);
    players_[1]->vehicle = {};
    EXPECT_EQ(TriggerPlayerVehicleGear(Block({0, 3})), 0);
}

TEST_F(ScriptVehicles, AirboxModeAction)
{
    struct Case {
        u32 mode, before, after;
    };
    static const Case kCases[] = {{kOff, 1, 0}, {kOn, 0, 1}, {kToggle, 1, 0}, {kToggle, 0, 1},
                                  {kToggle, 2, 1}, {9, 0, 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " from " << c.before);
        volumes_[0].enabled = volumes_[1].enabled = c.before;
        EXPECT_EQ(ActionAirboxChangeMode(Block({c.mode, 2, Volume(0), Volume(1)})), 1);
        EXPECT_EQ(volumes_[0].enabled, c.after);
        EXPECT_EQ(volumes_[1].enabled, c.after);
    }
    volumes_[0].enabled = 1;
    ActionAirboxChangeMode(Block({kToggle, 1, Volume(0)}));
    ActionAirboxChangeMode(Block({kToggle, 1, Volume(0)}));
    EXPECT_EQ(volumes_[0].enabled, 1u) << "toggled twice";
    EXPECT_EQ(ActionAirboxChangeMode(Block({kOff, 2, 0x1234, 0})), 1) << "no volumes named";
    EXPECT_EQ(ActionAirboxChangeMode(nullptr), 0);
}

TEST_F(ScriptVehicles, ScriptedTeleport)
{
    // The gate faces along world z (a quarter turn about y) at (5, 6, 7).
    gate_->mtx = Matrix4{{{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {5, 6, 7, 1}}};
    Car(0)->base.vel = Vector4{10, 0, 0, 0}; // forward along its own x
    Car(0)->navPointIndex = 12;

    // Without flag 2: the player's vehicle gets combo 5 and keeps its velocity.
    EXPECT_EQ(ActionVehicleTeleport(Block({0, H(gate_), 1, Tile(0)})), 1);
    EXPECT_EQ(players_[0]->combo, 5);
    EXPECT_FLOAT_EQ(Car(0)->base.vel.x, 10.0f);
    EXPECT_FLOAT_EQ(Car(0)->base.vel.z, 0.0f);
    EXPECT_EQ(memcmp(&Car(0)->base.mtxRows, &gate_->mtx, sizeof(Matrix4)), 0);
    Quaternion q;
    SubMatrixToQuaternion(&gate_->mtx, &q);
    // The car's move keeps its quaternion of unit length: the same turn, to rounding.
    const Quaternion& got = Car(0)->base.quat;
    EXPECT_NEAR(std::fabs(got.x * q.x + got.y * q.y + got.z * q.z + got.w * q.w), 1.0f, 1e-6f);
    EXPECT_TRUE(Car(0)->base.flags & THING_FLAG_IN_TELEPORTER);
    EXPECT_EQ(Car(0)->navPointIndex, -1);

    // With flag 2 the velocity keeps its direction relative to the heading; no combo.
    gate_->flags = TELEPORTER_KEEP_VELOCITY;
    Car(1)->base.vel = Vector4{10, 0, 0, 0};
    EXPECT_EQ(ActionVehicleTeleport(Block({0, H(gate_), 1, Tile(1)})), 1);
    EXPECT_EQ(players_[1]->combo, 0);
    EXPECT_NEAR(Car(1)->base.vel.x, 0.0f, 1e-5f);
    EXPECT_NEAR(Car(1)->base.vel.z, -10.0f, 1e-5f);

    // A car that is not its player's vehicle gets no combo; a word naming no gate moves nothing.
    players_[0]->combo = 0;
    players_[0]->vehicle = {};
    gate_->flags = 0;
    ActionVehicleTeleport(Block({0, H(gate_), 1, Tile(0)}));
    EXPECT_EQ(players_[0]->combo, 0);
    Car(0)->base.pos() = Vector4{1, 1, 1, 1};
    EXPECT_EQ(ActionVehicleTeleport(Block({0, H(gate_) + 4, 1, Tile(0)})), 1);
    EXPECT_EQ(Car(0)->base.pos().x, 1.0f);
}

} // namespace
