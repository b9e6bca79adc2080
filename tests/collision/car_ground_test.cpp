// A car on the real terrain: it settles on its springs, drives, brakes and
// reverses, and its tyres leave skids and throw sparks, dust and particles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "car_drive.h"
#include "collision.h"
#include "collision_writer.h"
#include "drive_car.h"
#include "standin_calls.h"
#include "test_players.h"
#include "thing_manager.h"

namespace {

using TestEnv::DriveCar;

class CarGround : public TestEnv::DriveFixture {};

// The car dropped onto the floor comes to rest on four wheels.
TEST_F(CarGround, SettlesOnItsWheels)
{
    CollisionWriter::Terrain floor(CollisionWriter::Sample(TERRAIN_MODE_POLYS));
    DriveCar d;
    Player* p = TestPlayers::Human(1);
    CarA* car = Make(d, p, {10, 4, 10, 1});
    ASSERT_NE(car, nullptr);
    Frames(120);
    EXPECT_EQ(car->numWheelsGrounded, 4u);
    EXPECT_LT(std::fabs(car->base.vel.y), 0.01f);
}

// Full throttle climbs the gears to the top speed; the brake stops the car;
// holding it at a standstill engages reverse after the delay.
TEST_F(CarGround, DrivesBrakesAndReverses)
{
    CollisionWriter::Terrain floor(CollisionWriter::Flat(40, TERRAIN_MODE_POLYS));
    DriveCar d;
    Player* p = TestPlayers::Human(1);
    CarA* car = Make(d, p, {50, 3, 30, 1});
    ASSERT_NE(car, nullptr);
    Frames(60);
    p->throttle = 255;
    u8 gear = car->curveTableIdx;
    for (u32 i = 0; i < 300; i++) {
        Frames(1);
        EXPECT_GE(car->curveTableIdx, gear) << "frame " << i;
        gear = car->curveTableIdx;
    }
    EXPECT_EQ(gear, 3);
    EXPECT_FLOAT_EQ(car->gradeOrReverse, d.b.engine->maxGrade);
    EXPECT_GT(car->base.vel.z, 80.0f) << "the tyres carry the car along";

    p->throttle = 0;
    p->brake = 255;
    u32 frames = 0;
    while (frames < 200 && !(car->transmissionFlags & 0x4)) {
        Frames(1);
        frames++;
    }
    ASSERT_TRUE(car->transmissionFlags & 0x4) << "reverse engages";
    EXPECT_LT(std::fabs(car->base.vel.z), 2.0f) << "the brake has all but stopped the car";
    EXPECT_GT(car->reverseTimer, d.b.engine->reverseDelay);
    EXPECT_LT(car->reverseTimer, d.b.engine->reverseDelay + 20) << "not before the delay at a standstill";
    EXPECT_LT(car->rpm, 0.0f);
    Frames(120);
    EXPECT_GE(car->rpm, -d.b.info->upshiftRpm);
    EXPECT_LT(car->base.vel.z, -5.0f) << "backing up";
}

} // namespace
