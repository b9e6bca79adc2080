// A car on the real terrain: it settles on its springs, drives, brakes and
// reverses, and its tyres leave skids and throw sparks, dust and particles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "car_drive.h"
#include "cara.h"
#include "collision.h"
#include "collision_writer.h"
#include "math3d.h"
#include "particles.h"
#include "drive_car.h"
#include "gfx.h"
#include "standin_calls.h"
#include "test_players.h"
#include "thing_manager.h"

namespace {

using TestEnv::DriveCar;

class CarGround : public TestEnv::DriveFixture {};

u32 H(const void* p) { return Port_PtrToHandle(p); }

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
    // Five seconds at full throttle and the stop take the car some 450 units.
    CollisionWriter::Terrain floor(CollisionWriter::Flat(64, TERRAIN_MODE_POLYS));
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

// The tyre effects of one 120 ms frame on a surface record under the floor:
// skid colour and strength, sparks and dust paced by their shared timer,
// particles by their own, and rates that give no interval create nothing.
TEST_F(CarGround, TyreEffectsFollowTheSurface)
{
    CollisionWriter::Terrain floor(CollisionWriter::Flat(10, TERRAIN_MODE_POLYS));
    TestEnv::RecordBlock block;
    SuspSurface* surface = block.New<SuspSurface>();
    GXColor* own = block.New<GXColor>();
    *own = GXColor{1, 2, 3, 4};
    ParticleInfo* particle = block.New<ParticleInfo>();
    particle->type = 9; // draws nothing
    Port_Resolve<u32>(floor.record()->materials.v)[0] = H(surface);
    DriveCar d;
    Player* p = TestPlayers::Human(1);
    constexpr u32 kSpark = 0x1234, kDust = 0x5678;
    struct Case {
        const char* what;
        u8 type;
        u8 dusts;
        f32 sideways, grade;
        f32 dustRate, particleInterval;
        bool sparks, dust, particles;
        u32 wantSparks, wantDust, wantParticles;
        u8 wantAlpha, wantRed;
    } cases[] = {
        {"a slide on a plain surface", 0, 0, 150, 0, 0, 0, false, false, false, 0, 0, 0, 128, 10},
        {"a surface of its own colour", 2, 0, 150, 0, 0, 0, false, false, false, 0, 0, 0, 128, 1},
        {"a surface that takes no skids", 1, 0, 150, 0, 0, 0, false, false, false, 0, 0, 0, 0, 0},
        {"a slip below the skid limit", 0, 0, 100, 0, 0, 0, false, false, false, 0, 0, 0, 0, 0},
        {"sparks every 50 ms from the driven wheels", 1, 1, 150, 0, 0, 0, true, false, false, 4, 0, 0, 0, 0},
        {"dust every 80 ms", 1, 0, 0, 60, 12, 0, false, true, false, 0, 4, 0, 0, 0},
        {"a negative dust rate", 1, 0, 0, 60, -1000, 0, false, true, false, 0, 0, 0, 0, 0},
        {"a dust rate that is no number", 1, 0, 0, 60, NAN, 0, false, true, false, 0, 0, 0, 0, 0},
        {"particles every 50 ms", 1, 0, 150, 0, 0, 0.2f, false, false, true, 0, 0, 8, 0, 0},
        {"a negative particle interval", 1, 0, 150, 0, 0, -0.2f, false, false, true, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *surface = SuspSurface{};
        surface->type = c.type;
        surface->grip = 1.0f;
        surface->skidLife = 77;
        surface->skidColor.v = H(own);
        surface->sparkThing = c.sparks ? kSpark : 0;
        surface->dustThing = c.dust ? kDust : 0;
        surface->dustRate = c.dustRate;
        surface->particle.v = c.particles ? H(particle) : 0;
        surface->particleInterval = c.particleInterval;
        for (u32 i = 0; i < 4; i++)
            d.b.wheels[i].dusts = c.dusts;
        CarA* car = Make(d, p, {50, 3, 50, 1});
        ASSERT_NE(car, nullptr);
        Frames(60);
        ASSERT_EQ(car->numWheelsGrounded, 4u);
        for (CarAWheelState& w : car->wheelStates)
            w.sparkTimer = w.dustTimer = 0;
        car->base.vel = Vector4{c.sideways, 0, 0, 0};
        car->localAxis = Vector4{};
        car->gradeOrReverse = c.grade;
        StandIn_Reset();
        // These frames run no particle manager or camera, so the budget and
        // the one view's camera are set here, not left from earlier tests:
        // particles are only made near a camera.
        g_numParticlesCreatedThisFrame = 0;
        g_CurrentViews = 1;
        g_window[0].cameraPos = car->base.pos();
        Step(120);
        CarA_ComputeForces(car);
        Step(16);

        u32 sparks = 0, dust = 0;
        f32 param = 0.0f;
        for (const DebrisParams& e : StandIn_EventSeqParams()) {
            sparks += e.debris == kSpark;
            dust += e.debris == kDust;
            if (e.debris == kSpark)
                param = e.unusedParam;
        }
        EXPECT_EQ(sparks, c.wantSparks);
        if (sparks) {
            EXPECT_FLOAT_EQ(param, 0.6f) << "450 - (150 - 20) x 3 = 60 gives 0.6";
        }
        EXPECT_EQ(dust, c.wantDust);
        size_t particles = 0;
        for (const std::string& call : StandIn_Calls())
            particles += call.rfind("CreateParticle(", 0) == 0;
        EXPECT_EQ(particles, c.wantParticles);
        const CarAWheelState& w = car->wheelStates[0];
        EXPECT_EQ(w.skidColor[3], c.wantAlpha) << "spring 250 gives full strength: 128 under the colour's 200";
        if (c.wantAlpha) {
            EXPECT_EQ(w.skidColor[0], c.wantRed);
            EXPECT_EQ(w.skidLife, c.type == 2 ? 77u : 900u);
        }
        Thing_Release(&car->base);
        Frames(1);
    }
}

// One force pass on a settled car sliding sideways: the tyres hold it, except
// while slave weapon 0 runs; undriven wheels touch the ground without force;
// and a car at a standstill with no pedal loses its side slip outright.
TEST_F(CarGround, WheelForcesOfOnePass)
{
    CollisionWriter::Terrain floor(CollisionWriter::Flat(10, TERRAIN_MODE_POLYS));
    DriveCar d;
    Player* p = TestPlayers::Human(1);
    struct Case {
        const char* what;
        u8 driven;
        s32 weapon0;
        f32 sideways, grade; // a wheel speed of 2 or more keeps the car from parking
        bool pushedBack, slipKilled;
    } cases[] = {{"a slide", 1, 10001, 10, 5, true, false},
                 {"a slide under slave weapon 0", 1, 0, 10, 5, false, false},
                 {"undriven wheels", 0, 10001, 10, 5, false, false},
                 {"a creep at a standstill", 1, 10001, 0.5f, 0, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (u32 i = 0; i < 4; i++)
            d.b.wheels[i].driven = 1;
        CarA* car = Make(d, p, {50, 3, 50, 1});
        ASSERT_NE(car, nullptr);
        Frames(60);
        for (u32 i = 0; i < 4; i++)
            d.b.wheels[i].driven = c.driven;
        car->slaveWeaponRpm[0] = c.weapon0;
        car->base.vel = Vector4{c.sideways, 0, 0, 0};
        car->localAxis = car->angularMomentum = Vector4{};
        car->gradeOrReverse = c.grade;
        car->rpm = c.grade / d.b.gears[1].ratio;
        CarA_ComputeForces(car);
        EXPECT_EQ(car->numWheelsGrounded, 4u);
        EXPECT_EQ(car->forceAccum.x < -1.0f, c.pushedBack) << car->forceAccum.x;
        if (!c.driven) {
            EXPECT_FLOAT_EQ(car->forceAccum.y, -1000.0f) << "gravity alone";
        }
        EXPECT_EQ(car->base.vel.x == 0.0f, c.slipKilled) << car->base.vel.x;
        Thing_Release(&car->base);
        Frames(1);
    }
}

} // namespace
