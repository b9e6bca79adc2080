// drive_car.cpp -- the driving test car and its fixture.
#include "drive_car.h"

#include "gc_geometry_writer.h"
#include "standin_calls.h"
#include "test_arena.h"
#include "test_players.h"
#include "testland.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"

namespace TestEnv {

// The builder lays out the car's records, and the body then writes driving values through its
// pointers. Four things must agree by index: skeleton nodes, corner positions, wheel records and
// the bone number each wheel names.
DriveCar::DriveCar(u8 driveMode, u32 slaveSets, u32 parts)
    : b(CarSpec{.driveMode = driveMode,
                .parts = parts,
                .extraSlaveSets = slaveSets,
                .torqueCurve = {0.3f, 0.2f, 0.0f, 0.0f}})
{
    const auto H = [](const void* p) { return RecordBlock::Handle(p); };
    // A root with four children: the wheels, two units below it.
    auto* skel = b.model->skeleton.get();
    auto* nodes = skel->nodes.get();
    nodes[0].numChildren = 4;
    const f32 corners[4][2] = {{-1.5f, 2.5f}, {1.5f, 2.5f}, {-1.5f, -2.5f}, {1.5f, -2.5f}};
    // Node 0 is the root, so wheel i hangs on node i + 1 and its position is corners[i]. Wheel 0
    // therefore uses bone 1 at (-1.5, -2, 2.5), and the wheel loop below must keep that same shift
    // by one.
    for (u32 i = 1; i <= 4; i++)
        nodes[i] = {{0, 0, 0, 1}, {corners[i - 1][0], -2.0f, corners[i - 1][1]}, 0, 0, 1, 0};
    b.info->maxRpm = 6000.0f;
    b.info->upshiftRpm = 4800.0f;
    b.info->downshiftRpm = 1800.0f;
    b.info->turboRpmScale = 1.5f;
    // Gear 0 takes the one negative ratio; the other three rise from 0.01 to 0.022.
    const f32 ratios[4] = {-0.01f, 0.01f, 0.016f, 0.022f};
    for (u32 i = 0; i < 4; i++)
        b.gears[i].ratio = ratios[i];
    b.engine->steerRate = 3.0f;
    b.engine->reverseDelay = 500;
    b.engine->maxGrade = 100.0f;
    b.engine->selfRightDelay = 1000;
    b.engine->selfRightArm = 10.0f;
    b.accel->brakeDecel = 0.5f;
    b.accel->engineBrake = 0.01f;
    b.accel->reverseThrottleDecel = 0.5f;
    b.accel->tractionLift = 1.0f;
    for (u32 i = 0; i < 4; i++) {
        CarTrailBone& w = b.wheels[i];
        w.offset = 0.5f;
        w.restLength = 1.0f;
        w.springRate = 500.0f;
        w.damping = 60.0f;
        w.friction = 1.0f;
        w.maxFriction = 10000.0f;
        w.driven = 1;
        w.skids = 1;
        w.bone = u16(i + 1);
    }
    stunt = b.block.New<CarAStuntInfo>();
    stunt->pitchRate = 4.0f;
    stunt->rollRate = 3.0f;
    stunt->spinRate = 2.0f;
    stunt->maxTime = 500.0f;
    stunt->pitchScore = 10.0f;
    stunt->rollScore = 20.0f;
    stunt->spinScore = 30.0f;
    stunt->startDelay = 200;
    stunt->minFailTime = 100.0f;
    stunt->maxFailTime = 1100.0f;
    stunt->turboPerPoint = 2.0f;
    b.info->stunt = H32<CarAStuntInfo>::From(stunt);
    skid = b.block.New<GXColor>();
    *skid = GXColor{10, 20, 30, 200};
    b.info->skidColor = H(skid);
    b.info->skidMarkTexture = 7;
    b.info->skidLife = 900;
}

TestlandCar::TestlandCar()
{
    // A rigid model without sounds: what drives is the same.
    const u32 geometry = Testland::WriteModel(pack.data, GCGeometry::CarModelConverted(false), Testland::ModelForm::Converted);
    // The car record needs the model's offset, so the model is written first. The pack is placed
    // last, once both are in it, and Handle() turns the offset kept here into a handle.
    at = Testland::WriteBoxCar(pack, geometry, false, false, true);
    placed = std::make_unique<AnimWriter::Placed>(pack.data);
}

void DriveFixture::SetUpTestSuite() { EnsureGameHeap(); }

void DriveFixture::SetUp()
{
    ThingManager_VORDA_Init();
    TestPlayers::Reset();
    StandIn_Reset();
    Step(16);
}

void DriveFixture::TearDown()
{
    ThingManager_VORDA_Release();
    TestPlayers::Reset();
    Step(0);
}

// The same step is held in four forms that must agree: 16 ms gives 0.016 s and an inverse of 62.5.
// A step of zero sets the inverse to 0 instead of dividing by zero.
void DriveFixture::Step(s32 ms)
{
    g_iDeltaTimeMS = g_iLastDeltaTimeMS = ms;
    g_fDeltaTimeMS = f32(ms);
    g_fDeltaTimeSec = f32(ms) / 1000.0f;
    g_fDeltaTimeSec_inv = ms ? 1000.0f / f32(ms) : 0.0f;
}

// The car gets a handle to d's own records, so d has to outlive it. A failed creation is reported
// without stopping the test, and the caller then receives null.
CarA* DriveFixture::Make(const DriveCar& d, Player* p, Vector4 pos)
{
    CarAParams params = *TestCarParams(pos, 0);
    params.info.v = d.b.Handle();
    auto* car = reinterpret_cast<CarA*>(ThingManager_VORDA_CreateThing(THING_CAR, &params));
    EXPECT_NE(car, nullptr);
    if (car && p)
        Player_SetThing(p, &car->base);
    return car;
}

void DriveFixture::Frames(u32 n)
{
    for (u32 i = 0; i < n; i++)
        ThingManager_VORDA_Heartbeat();
}

// Health goes to zero before the impact handler runs, so the handler meets a car that has none
// left. The hit itself carries zero for its last two arguments.
void DestroyCar(Thing* car, Thing* killer)
{
    car->health = 0;
    CollisionInfo hit{};
    hit.thingA = H32<Thing>::From(car);
    hit.thingB = H32<Thing>::From(killer);
    hit.pos = car->pos();
    hit.normal = car->mtxRows.v[1];
    ThingOp<ThingImpactFn>(car, THING_V_DYNAMIC_COLLIDE_IMPACT)(car, &hit, 0, 0.0f);
}

} // namespace TestEnv
