// A car on the real terrain: it settles on its springs, drives, brakes and
// reverses, and its tyres leave skids and throw sparks, dust and particles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
#include "thing_ops.h"
#include "time_handler.h"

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

// A settled car sinking at 5 units a second, its frames of `pattern`: the
// damper rate its wheels measure. A short frame measures nothing; the long
// one after it measures the change of both and divides by the time of both
// (in whole milliseconds, as the frames count them: 16 for 1/60 s).
TEST_F(CarGround, DamperRateSpansTheFramesSinceItsMeasure)
{
    CollisionWriter::Terrain floor(CollisionWriter::Flat(64, TERRAIN_MODE_POLYS));
    DriveCar d;
    struct Case {
        const char* what;
        std::vector<u32> us;
        f32 rate;
    } cases[] = {
        {"steady 1/60 s", {16667, 16667, 16667}, 5.0f * 16.667f / 16.0f},
        {"9.6 ms, then 17", {17000, 9600, 17000}, 5.0f * 26.6f / 26.0f},
        {"two short frames, then a long one", {17000, 8000, 7000, 17000}, 5.0f * 32.0f / 32.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CarA* car = Make(d, nullptr, {320, 3, 320, 1});
        ASSERT_NE(car, nullptr);
        Frames(60);
        ASSERT_EQ(car->numWheelsGrounded, 4u);
        for (u32 us : c.us) {
            TimeHandler_MeasureAt(0, us);
            CarA_ComputeForces(car);
            car->base.pos().y -= 5.0f * f32(us) * 1e-6f; // the move that follows the frame's forces
            CarA_Move(&car->base);
        }
        EXPECT_NEAR(car->wheelStates[0].damperRate, c.rate, 0.02f * c.rate);
        Thing_Release(&car->base);
        Step(16);
        Frames(1);
    }
}

// Turns a car about its forward axis by `angle` radians, its matrix and its
// flags for a changed orientation kept with it.
void RollAboutItsLength(Thing& t, f32 angle)
{
    const Vector4 fwd{0, 0, 1, 0};
    GenerateQuaternion(&fwd, &t.quat, angle);
    QuaternionToSubMatrix(&t.quat, &t.mtxRows);
    t.flags |= 0x180;
}

// testland's car (front wheels steered on their carriers) on a fresh thing
// manager, at (320, 3, 320) and driven by player 1, who is returned in `p`.
CarA* TestlandCarFor(const TestEnv::TestlandCar& model, Player** p)
{
    ThingManager_VORDA_Init();
    TestPlayers::Reset();
    *p = TestPlayers::Human(1);
    CarAParams params = *TestEnv::TestCarParams({320, 3, 320, 1}, 0);
    params.info.v = model.Handle();
    auto* car = reinterpret_cast<CarA*>(ThingManager_VORDA_CreateThing(THING_CAR, &params));
    EXPECT_NE(car, nullptr);
    if (car)
        Player_SetThing(*p, &car->base);
    return car;
}

// testland's car in a steady turn on the floor, its frames of `pattern`
// microseconds, taken in turn: how far over it leans (the lowest height of
// its up axis) once the turn has begun.
f32 LeanInTurn(const TestEnv::TestlandCar& model, s32 stick, f32 speed, const std::vector<u32>& pattern)
{
    Player* p = nullptr;
    CarA* car = TestlandCarFor(model, &p);
    if (!car)
        return 1.0f;
    f32 lowest = 1.0f, t = 0.0f;
    for (u32 k = 0; t < 7.0f; k++) {
        const u32 us = pattern[k % pattern.size()];
        TimeHandler_MeasureAt(0, us); // the frame's time as the game publishes it
        t += f32(us) * 1e-6f;
        // Up to speed on a straight, then the turn at about that speed.
        const f32 v = std::hypot(car->base.vel.x, car->base.vel.z);
        p->throttle = t > 1.0f && v < speed ? 255 : 0;
        p->stickX = t > 3.0f ? s8(stick) : 0;
        ThingManager_VORDA_Heartbeat();
        if (t > 3.0f)
            lowest = std::min(lowest, car->base.axis(1).y);
    }
    TimeHandler_MeasureAt(0, 16667);
    return lowest;
}

// Frames that come unevenly (a short one, a long one) turn the car as steady
// 1/60 s frames do. The car leans hard in these turns and the hardest tip it
// whatever the frames, so single turns are not compared: across 21 turns the
// uneven frames tip it over no more often than the steady ones (moved as they
// came, 9.6 and 17 ms in turn tipped it in 8 of them, the steady frames in 1).
TEST_F(CarGround, UnevenFramesTurnAsSteadyOnes)
{
    CollisionWriter::Terrain floor(CollisionWriter::Flat(64, TERRAIN_MODE_POLYS));
    const TestEnv::TestlandCar model;
    std::vector<u32> jitter; // a seeded jitter between 8 and 17.4 ms
    for (u32 i = 0, seed = 7; i < 499; i++) {
        seed = seed * 1103515245u + 12345u;
        jitter.push_back(8000 + (seed >> 8) % 9400);
    }
    const std::vector<u32> steady{16667}, alternating{9600, 17000};
    struct Pattern {
        const char* what;
        const std::vector<u32>& us;
        int tipped = 0;
    } patterns[] = {{"steady 1/60 s", steady}, {"9.6 and 17 ms in turn", alternating}, {"seeded jitter", jitter}};
    constexpr f32 kTipped = 0.35f; // about 70 degrees over: on its side
    for (s32 stick = 26; stick <= 50; stick += 4)
        for (f32 speed : {27.0f, 29.0f, 31.0f})
            for (Pattern& pt : patterns)
                pt.tipped += LeanInTurn(model, stick, speed, pt.us) < kTipped;
    for (const Pattern& pt : patterns)
        EXPECT_LE(pt.tipped, patterns[0].tipped + 1) << pt.what << "; steady frames tipped it " << patterns[0].tipped;
}

// testland's car thrown onto its side while sliding along at 15 units a
// second: the ground's impulses on its box brake it and turn it back onto its
// wheels, with the wheel centred and with full lock after it was stuck (the
// tilt's pivot beside its box). A car whose box met the ground without an
// impulse slid on at the speed it had, on its side, for as long as the floor
// went on, and off its edge.
TEST_F(CarGround, OnItsSideItStopsAndRightsItself)
{
    CollisionWriter::Terrain floor(CollisionWriter::Flat(64, TERRAIN_MODE_POLYS));
    const TestEnv::TestlandCar model;
    static const struct {
        const char* what;
        s8 stick;
    } kCases[] = {{"the wheel centred", 0}, {"full lock left, stuck", -127}, {"full lock right, stuck", 127}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Player* p = nullptr;
        CarA* car = TestlandCarFor(model, &p);
        ASSERT_NE(car, nullptr);
        Thing& t = car->base;
        RollAboutItsLength(t, 1.45f); // 83 degrees, as the online car lay
        t.vel = Vector4{0, 0, 15.0f, 0};
        p->stickX = c.stick;
        if (c.stick)
            car->stuckCounter = 700; // long enough stuck for the tilt
        const f32 z0 = t.pos().z;
        for (u32 i = 0; i < 180; i++) {
            TimeHandler_MeasureAt(0, 16667);
            ThingManager_VORDA_Heartbeat();
        }
        EXPECT_GT(t.axis(1).y, 0.9f) << "still on its side after 3 s";
        EXPECT_LT(std::hypot(t.vel.x, t.vel.z), 1.0f) << "still sliding after 3 s";
        EXPECT_LT(std::fabs(t.pos().z - z0), 20.0f) << "slid from z " << z0 << " to " << t.pos().z;
        Thing_Release(&t);
        Frames(1);
    }
    TimeHandler_MeasureAt(0, 16667);
}

// A box car on its side, resting a little into testland's one-sided floor,
// with the tilt's pivot one unit outside its box (under the floor, or above
// it on the other side): its lowest corners start behind the floor, where
// their rays meet nothing, yet no turn takes them deeper (the box's edges
// through the floor refuse it), so the car never sinks through.
TEST_F(CarGround, NeverTurnsThroughTheFloor)
{
    // testland's floor: one polygon under the whole grid, its edges far off.
    CollisionWriter::Level level = CollisionWriter::Level::Grid({0, -5, 0, 1}, 10.0f, 64, 1, 64, TERRAIN_MODE_POLYS);
    const u32 surface = level.AddSurface(0.8f);
    level.AddPoly({{{0, 0, 0, 1}, {0, 0, 640, 1}, {640, 0, 640, 1}, {640, 0, 0, 1}}, surface});
    CollisionWriter::Terrain floor(level);
    DriveCar d;
    for (f32 sign : {1.0f, -1.0f}) {
        for (f32 side : {1.0f, -1.0f}) {
            SCOPED_TRACE(std::string(sign > 0 ? "turning one way" : "turning the other") +
                         (side > 0 ? ", tilted to one side" : ", to the other"));
            CarA* car = Make(d, nullptr, {320, 10, 320, 1});
            ASSERT_NE(car, nullptr);
            Thing& t = car->base;
            // On its side: turned a quarter about its forward axis, its lower
            // face 0.05 into the floor (y = 0).
            RollAboutItsLength(t, 1.5707964f);
            const auto lowest = [&] {
                const auto* box = static_cast<CollisionOBox*>(CarA_GetOrientedCollision(&t));
                f32 y = INFINITY;
                for (const Vector4& c : box->corners)
                    y = std::min(y, c.y);
                return y;
            };
            t.pos().y -= lowest() + 0.05f;
            t.flags |= 0x180;
            const Vector4& m = car->colliderMin;
            CarA_SetBodyOffset(car, side > 0 ? m.x - 1.0f : 1.0f - m.x, 1.0f - m.y, 0.0f);
            const f32 start = lowest();
            ASSERT_NEAR(start, -0.05f, 1e-3f);
            t.vel = Vector4{};
            for (u32 i = 0; i < 120; i++) {
                car->localAxis = Vector4{0, 0, sign * 3.0f, 0};
                CarA_DynamicRotation(&t, 1.0f / 60.0f);
                ASSERT_GE(lowest(), start - 1e-3f) << "turn " << i << ", pivot at y " << t.pos().y;
            }
            Thing_Release(&t);
            Frames(1);
        }
    }
}

} // namespace

