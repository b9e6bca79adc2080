// The car's control models, freestyle stunts, landing scores, parking and
// slave weapons, on a record-built car in the air (these programs' terrain
// finds nothing), each step called on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "car_drive.h"
#include "cara.h"
#include "components.h"
#include "data_gen.h"
#include "drive_car.h"
#include "math3d.h"
#include "player.h"
#include "standin_calls.h"
#include "test_players.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"

namespace {

using TestEnv::DriveCar;

// Steps a car's control, stunt, landing and slave weapon functions one call at a time and checks
// the car, its player and the message buffers after each. Most cases start from Fresh, which
// replaces the things and players, so nothing carries over except the shared car records, which a
// test edits to vary limits. Inputs go in as raw player bytes and car timers, then a single
// function runs. Flags in transmissionFlags link the stages: a failed stunt or a blast's impulse
// set there keeps a new stunt from starting.
constexpr u32 TF_STUNT_IMPULSE = 0x2, TF_REVERSE = 0x4, TF_BRAKE_LIGHTS = 0x20, TF_LOADED = 0x80,
              TF_LOAD_ZONE = 0x200, TF_GRIP = 0x100, TF_CRASH_STEER = 0x2000, TF_STUNT_FAILED = 0x40000;
// The frame length used in the expected values. The timers count in whole milliseconds, so one
// step adds 16 to them.
constexpr f32 kDt = 0.016f;
// The stick's largest value is 127 of 128, so full lock is slightly less than 45 degrees: about
// -0.779 rad. Pushing the stick to the positive side steers to a negative angle.
constexpr f32 kFullLock = 127.0f * 0.0078125f * -45.0f * 0.017453292f;

u32 H(const void* p) { return Port_PtrToHandle(p); }

// The list is chained by handles, from the head through each thing's next field, and a zero handle
// ends it. Tests compare counts before and after a call to see whether slaves were released.
u32 SlaveCount(const CarA* car)
{
    u32 n = 0;
    for (u32 h = car->motionState.slaves.head.v; h; h = (Port_Resolve<Thing>(h)->next).v)
        n++;
    return n;
}

// Holds the player of the latest car, so a test can press keys for it after Fresh returns.
class CarDrive : public TestEnv::DriveFixture {
protected:
    /** A fresh car of `d` for a fresh player: a person's (port 1) or a computer's. */
    CarA* Fresh(const DriveCar& d, bool human = true)
    {
        // Manager and players start over here, so a car or player from an earlier call must not be
        // used again. The player is picked after the reset and before Make, which ties the car to
        // it.
        ThingManager_VORDA_Init();
        TestPlayers::Reset();
        player_ = human ? TestPlayers::Human(1) : TestPlayers::Computer();
        CarA* car = Make(d, player_);
        // The reversing delay is counted from this timer, so it has to start at zero for the step
        // counts below to hold.
        car->reverseTimer = 0;
        return car;
    }
    Player* player_ = nullptr;
};

TEST_F(CarDrive, DampFactorsAndImpactMultiplier)
{
    EXPECT_FLOAT_EQ(g_frictionTable[0][1], 0.99996f);
    EXPECT_FLOAT_EQ(g_frictionTable[8][9], f32(std::pow(0.9956, 9)));
    EXPECT_FLOAT_EQ(GetDampFactor(3, 25), g_frictionTable[3][9] * g_frictionTable[3][9] * g_frictionTable[3][5]);
    // Rows above 8 are built from smaller ones: 9 is row 8 times row 1, and 17 is row 8 twice
    // times row 1. Column 0 of row 0 gives 1, which damps nothing.
    EXPECT_FLOAT_EQ(GetDampFactor(9, 4), g_frictionTable[8][4] * g_frictionTable[1][4]);
    EXPECT_FLOAT_EQ(GetDampFactor(17, 3), g_frictionTable[8][3] * g_frictionTable[8][3] * g_frictionTable[1][3]);
    EXPECT_FLOAT_EQ(GetDampFactor(0, 0), 1.0f);

    Thing t{};
    t.axis(1) = Vector4{0, 1, 0, 0};
    CollisionInfo hit{};
    // The last argument is the factor for a contact along the car's up axis. A normal against that
    // axis gives 1 instead, whatever is passed in.
    hit.normal = Vector4{0, -1, 0, 0};
    EXPECT_EQ(CarA_GetImpactMultiplier(&t, &hit, 0.5f), 1.0f) << "a contact against the up axis";
    hit.normal = Vector4{0, 1, 0, 0};
    EXPECT_FLOAT_EQ(CarA_GetImpactMultiplier(&t, &hit, 0.5f), 0.5f) << "one along it";
}

// Braking at a standstill lights the brakes at once and reverses after the
// delay, the engine speed falling to no less than minus the upshift speed.
TEST_F(CarDrive, GearedBrakeAtRestReverses)
{
    DriveCar d(1, 3); // four slave sets: set 3 is the brake lights
    CarA* car = Fresh(d);
    player_->brake = 255;
    CarA_PreMove_Control_FK(car);
    EXPECT_TRUE(car->transmissionFlags & TF_BRAKE_LIGHTS) << "at once";
    EXPECT_EQ(car->reverseTimer, 16u);
    // Counting starts at 1 because one step has already run. After this loop 31 steps make 496 ms,
    // and the next reaches 512 ms, which is past the delay.
    for (u32 i = 1; i < 31; i++)
        CarA_PreMove_Control_FK(car);
    EXPECT_FALSE(car->transmissionFlags & TF_REVERSE) << "496 ms is within the delay";
    CarA_PreMove_Control_FK(car);
    EXPECT_TRUE(car->transmissionFlags & TF_REVERSE);
    EXPECT_FALSE(car->transmissionFlags & TF_BRAKE_LIGHTS);
    EXPECT_LT(car->rpm, 0.0f);
    // Enough further steps for the engine speed to reach its floor, so the checks below see the
    // limit itself and not a value on the way there.
    for (u32 i = 0; i < 300; i++)
        CarA_PreMove_Control_FK(car);
    EXPECT_FLOAT_EQ(car->rpm, -d.b.info->upshiftRpm);
    // In reverse the wheel speed is tied to the engine speed through the ratio of gear entry 1, so
    // both are negative.
    EXPECT_FLOAT_EQ(car->gradeOrReverse, car->rpm * d.b.gears[1].ratio);
}

TEST_F(CarDrive, GearedModelCases)
{
    DriveCar d(1, 3);
    // The rev limiter: the wheel speed loses 10 % a second and the engine brakes.
    {
        CarA* car = Fresh(d);
        car->curveTableIdx = 3;
        car->gradeOrReverse = 132.0f;
        car->rpm = 6000.0f;
        car->transmissionFlags |= TF_BRAKE_LIGHTS;
        player_->throttle = 255;
        CarA_PreMove_Control_FK(car);
        // The first term is the 10 % loss a second over one frame: 132 becomes 131.789. The second
        // is the engine brake, about 0.008, and it applies although the throttle is fully down.
        // The brake lights still go out.
        const f32 g = 132.0f * (1.0f - 0.1f * kDt) - 0.01f * 0.2f * 255.0f * kDt;
        EXPECT_NEAR(car->gradeOrReverse, g, 1e-3f);
        EXPECT_FALSE(car->transmissionFlags & TF_BRAKE_LIGHTS);
    }
    // Throttle with the handbrake below 1000 rpm: a burnout.
    for (f32 rpm : {500.0f, -1500.0f}) {
        SCOPED_TRACE(rpm);
        CarA* car = Fresh(d);
        car->rpm = rpm;
        player_->throttle = 255;
        player_->button15 = 255;
        CarA_PreMove_Control_FK(car);
        EXPECT_TRUE(car->transmissionFlags & 0x8000);
        EXPECT_FLOAT_EQ(car->gripBlend, rpm < -1000.0f ? 1.0f : 0.2f);
    }
    // A stunt in progress: no keys, no steering, no brake lights.
    {
        CarA* car = Fresh(d);
        // Both timers are set well past the stunt start delay, so the pushed stick counts as a
        // stunt and not as steering. The wheels then turn back by one frame's slew, from 0.2 to
        // 0.152.
        car->airTime = car->lowSpeedFlag = 1000;
        car->transmissionFlags |= TF_BRAKE_LIGHTS;
        car->steerAngle = 0.2f;
        player_->throttle = 255;
        player_->stickX = 127;
        CarA_PreMove_Control_FK(car);
        EXPECT_EQ(car->gradeOrReverse, 0.0f);
        EXPECT_FALSE(car->transmissionFlags & TF_BRAKE_LIGHTS);
        EXPECT_NEAR(car->steerAngle, 0.2f - 3.0f * kDt, 1e-6f) << "slewed toward 0";
    }
    // Steering: slewed to 45 degrees at full stick, half while slave weapon 1 runs.
    for (s32 weapon : {10001, 0}) {
        CarA* car = Fresh(d);
        car->slaveWeaponRpm[1] = weapon;
        player_->stickX = 127;
        CarA_PreMove_Control_FK(car);
        EXPECT_NEAR(car->steerAngle, -3.0f * kDt, 1e-6f);
        // Full lock needs about 17 frames at this rate, so 60 more are ample. The exact result
        // shows that the angle stops at the limit without passing it.
        for (u32 i = 0; i < 60; i++)
            CarA_PreMove_Control_FK(car);
        EXPECT_FLOAT_EQ(car->steerAngle, weapon ? kFullLock : kFullLock * 0.5f);
    }
}

TEST_F(CarDrive, Mode2Cases)
{
    DriveCar d(1);
    // Load below speed 30 (no load zone here), unload on a second press or by speed.
    {
        CarA* car = Fresh(d);
        car->driveMode = 2;
        car->base.vel = Vector4{0, 0, 29, 0};
        // The button stays down over the next three steps, and each step counts as a press:
        // loaded, unloaded, loaded again. The third is there so that the speed check has something
        // to unload.
        player_->buttonsHeld = 1;
        CarA_PreMove_Control_Mode2(car);
        EXPECT_TRUE(car->transmissionFlags & TF_LOADED);
        EXPECT_FALSE(car->transmissionFlags & TF_LOAD_ZONE);
        CarA_PreMove_Control_Mode2(car);
        EXPECT_FALSE(car->transmissionFlags & TF_LOADED) << "a second press unloads";
        CarA_PreMove_Control_Mode2(car);
        // The key is let go before the speed rises past 30, so the unloading cannot be the work of
        // another press.
        player_->buttonsHeld = 0;
        car->base.vel = Vector4{0, 0, 31, 0};
        CarA_PreMove_Control_Mode2(car);
        EXPECT_FALSE(car->transmissionFlags & TF_LOADED) << "speed unloads";
    }
    // The reverse byte flips a positive engine speed first.
    {
        CarA* car = Fresh(d);
        car->driveMode = 2;
        car->rpm = 2000.0f;
        player_->button14 = 255;
        CarA_PreMove_Control_Mode2(car);
        // The flip turns 2000 into -2000, and the same step then goes on accelerating backwards.
        // That is why the result must lie strictly below -2000, yet not below the reverse limit.
        EXPECT_LT(car->rpm, -2000.0f);
        EXPECT_GE(car->rpm, -d.b.info->upshiftRpm);
    }
    // Steering, unslewed: full lock to 30, none from 180, and held after a crash.
    struct Steer {
        f32 forward;
        s32 sinceCrash;
        f32 k;
        bool held;
    } cases[] = {{0, 1000, 1, false},     {30, 1000, 1, false},   {105, 1000, 0.5f, false},
                 {180, 1000, 0, false},   {250, 1000, 0, false},  {-50, 1000, 1, false},
                 {0, 50, 0, true},        {0, 150, 1, false}};
    for (const Steer& c : cases) {
        SCOPED_TRACE(testing::Message() << c.forward << " " << c.sinceCrash);
        CarA* car = Fresh(d);
        car->driveMode = 2;
        car->base.vel = Vector4{0, 0, c.forward, 0};
        car->lowSpeedFlag = c.sinceCrash;
        if (c.sinceCrash < 1000)
            car->transmissionFlags |= TF_CRASH_STEER;
        player_->stickX = 127;
        CarA_PreMove_Control_Mode2(car);
        // The whole angle appears after a single step, unlike in the geared model, where it is
        // slewed over many frames.
        EXPECT_NEAR(car->steerAngle, c.k * 127.0f * 0.0078125f * -0.7853982f, 1e-5f);
        EXPECT_EQ((car->transmissionFlags & TF_CRASH_STEER) != 0, c.held);
    }
}

TEST_F(CarDrive, Mode2BrakeReversesWithoutAReverseKey)
{
    DriveCar d(1);
    struct Case {
        u8 mode, key, brake;
        f32 grade;
        // The brake is copied into the reverse byte only if all conditions hold: mode 2, no key
        // bound to reverse, and a wheel speed of exactly zero. Each other row breaks one of them,
        // or has no brake to copy.
        u8 want;
    } cases[] = {{2, KEY_UNBOUND, 200, 0, 200}, {1, KEY_UNBOUND, 200, 0, 0}, {2, 7, 200, 0, 0},
                 {2, KEY_UNBOUND, 200, 1, 0},   {2, KEY_UNBOUND, 0, 0, 0}};
    for (const Case& c : cases) {
        CarA* car = Fresh(d);
        car->driveMode = c.mode;
        car->gradeOrReverse = c.grade;
        player_->keys[4] = c.key;
        player_->brake = c.brake;
        // Cleared beforehand, so a nonzero value can only have come from the call. That call is
        // given just the player and has to reach the car's mode and wheel speed through it.
        player_->button14 = 0;
        CarA_PortMode2Reverse(player_);
        EXPECT_EQ(player_->button14, c.want);
    }
}

// The gate, the stick axes, both stunt keys and the rotation below which the
// car's own rotation stays in charge.
TEST_F(CarDrive, FreestyleStunts)
{
    DriveCar d(1);
    struct Gate {
        const char* what;
        bool human;
        s8 stickX;
        s32 air;
        u32 flags;
        bool want;
    } gates[] = {{"a person's car, stick pushed", true, 64, 300, 0, true},
                 {"a computer's car", false, 127, 300, 0, false},
                 {"the stick short of 64", true, 63, 300, 0, false},
                 {"within the start delay", true, 127, 200, 0, false},
                 {"a blast's stunt impulse", true, 127, 300, TF_STUNT_IMPULSE, false},
                 {"a stunt that failed", true, 127, 300, TF_STUNT_FAILED, false}};
    for (const Gate& g : gates) {
        SCOPED_TRACE(g.what);
        CarA* car = Fresh(d, g.human);
        car->airTime = car->lowSpeedFlag = g.air;
        car->transmissionFlags |= g.flags;
        player_->stickX = g.stickX;
        EXPECT_EQ(CarA_DoFreeStyleStunts(car) != 0, g.want);
    }

    struct Turn {
        const char* what;
        s8 stickX;
        u8 key0, key10;
        f32 pitchRate;
        u8 axis;
        s32 answer;
        f32 stuntTime; // after one frame
    } turns[] = {{"stick at 100: no axis", 100, 0, 0, 4, 0, 0, 0},
                 {"stick at 101: the up axis", 101, 0, 0, 4, 1, 1, 20.0f * 3.0f * kDt},
                 {"both keys: no roll, yet scored", 0, 1, 1, 4, 0, 0, 30.0f * 2.0f * kDt},
                 {"a rotation of 1.6", 127, 0, 0, 1.6f, 1, 0, 20.0f * 3.0f * kDt},
                 {"a rotation of 1.7", 127, 0, 0, 1.7f, 1, 1, 20.0f * 3.0f * kDt}};
    for (const Turn& c : turns) {
        SCOPED_TRACE(c.what);
        d.stunt->pitchRate = c.pitchRate;
        CarA* car = Fresh(d);
        car->airTime = car->lowSpeedFlag = 1000;
        player_->stickX = c.stickX;
        player_->button10 = c.key0;
        player_->button1A = c.key10;
        Quaternion q{};
        EXPECT_EQ(CarA_StuntsGetNewOrientation(car, &q, kDt), c.answer);
        EXPECT_EQ(car->stuntAxis, c.axis);
        EXPECT_FLOAT_EQ(car->stuntTime, c.stuntTime);
        if (c.axis == 1) {
            EXPECT_EQ(car->stuntAxisVec.y, 1.0f) << "the up axis, captured";
        }
        if (c.answer) {
            // When the stunt takes over, the quaternion handed back has to be of unit length, as
            // the car's orientation is built from it.
            EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
            EXPECT_GT(car->stuntSpin.x, 0.0f);
        }
        // No frame passes between the two calls, so a repeat within the same frame must not score
        // again.
        CarA_StuntsGetNewOrientation(car, &q, kDt);
        EXPECT_FLOAT_EQ(car->stuntTime, c.stuntTime) << "counted once a frame";
    }
    // The table's last row left the rate at 1.7. It is put back because the car records are shared
    // by everything made from them.
    d.stunt->pitchRate = 4.0f;
    // Past the fail time the score text shows the points.
    CarA* car = Fresh(d);
    car->airTime = car->lowSpeedFlag = 1000;
    // One more frame adds 0.96 and gives 346.56, and the text shows 346: points are cut to whole
    // numbers, not rounded.
    car->stuntTime = 345.6f;
    player_->stickX = 127;
    Quaternion q{};
    ASSERT_EQ(CarA_StuntsGetNewOrientation(car, &q, kDt), 1);
    EXPECT_STREQ(player_->stuntScoreBuf, "Points +346");
    EXPECT_EQ(car->stuntScoreMessage, H(&player_->stuntScoreText.v));
}

TEST_F(CarDrive, StuntFailure)
{
    DriveCar d(1);
    TestEnv::RecordBlock block;
    u32* things = block.New<u32>(3);
    // These values are only markers; the test checks which one is passed on to the event sequence.
    things[0] = 0x100, things[1] = 0x200, things[2] = 0x300;
    d.stunt->numFailThings = 3;
    d.stunt->failThings = H32<u32>::From(things);
    struct Case {
        const char* what;
        f32 stuntTime, maxFail;
        bool message;
        u32 thing; // 0 none
    } cases[] = {{"at the fail time", 100.0f, 1100.0f, false, 0},
                 {"past it by less than a whole unit", 100.5f, 1100.0f, true, 0},
                 {"half way to the top", 600.5f, 1100.0f, true, 0x300},
                 {"just past it", 101.0f, 1100.0f, true, 0x100},
                 {"a top below the fail time", 600.0f, 50.0f, true, 0x100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d.stunt->maxFailTime = c.maxFail;
        CarA* car = Fresh(d);
        car->stuntTime = c.stuntTime;
        car->stuntSpin.x = 5.0f;
        car->base.vel = Vector4{1, 2, 3, 0};
        // The buffer is shared between cars, so it is emptied first; otherwise the text of the row
        // before could pass for a new message.
        std::memset(stunt_msg_buffer, 0, STUNT_MSG_SIZE);
        StandIn_Reset();
        CarA_StuntFail(car);
        EXPECT_TRUE(car->transmissionFlags & TF_STUNT_FAILED);
        EXPECT_EQ(car->stuntTime, 0.0f);
        EXPECT_EQ(car->stuntSpin.x, 0.0f);
        EXPECT_EQ(car->stuntMessage, c.message ? H(&g_stuntLossString) : 0u);
        EXPECT_STREQ(stunt_msg_buffer, c.message ? "Stunt Failed" : "");
        const auto& seqs = StandIn_EventSeqParams();
        ASSERT_EQ(seqs.size(), c.thing ? 1u : 0u);
        if (c.thing) {
            EXPECT_EQ(seqs[0].debris, c.thing);
            // The debris keeps the car's level motion, but its vertical speed is dropped: of (1,
            // 2, 3) the y part becomes 0.
            EXPECT_EQ(seqs[0].vel.y, 0.0f);
            EXPECT_EQ(seqs[0].vel.z, 3.0f);
        }
    }
}

// Landing on all four wheels after a stunt: the score by the landing's
// surface, the player's capped points, the rack's ammunition and turbo.
TEST_F(CarDrive, StuntLandings)
{
    DriveCar d(1);
    TestEnv::RecordBlock block;
    char* nice = block.New<char>(8);
    std::strcpy(nice, "Nice ");
    char* great = block.New<char>(8);
    std::strcpy(great, "Great ");
    u32* texts = block.New<u32>(2);
    texts[0] = H(nice), texts[1] = H(great);
    d.b.weapon->maxAmmo = 50;
    struct Case {
        const char* what;
        f32 normalY, maxFail;
        u32 messages, pointsBefore;
        s32 turboBefore;
        const char* text; // null: none
        u32 points;
        s32 turbo;
        s16 ammo;
    } cases[] = {
        {"upside down", -1, 1100, 2, 0, 0, "CEILING PLANT!|600 x8", 4800, 9600, 50},
        {"on a wall", 0, 1100, 2, 0, 0, "Wall Plant|600 x3", 1800, 3600, 50},
        {"on the floor", 1, 1100, 2, 0, 0, "Great 600\n", 600, 1200, 50},
        {"upside down without messages", -1, 1100, 0, 0, 0, nullptr, 600, 1200, 50},
        {"a top below the fail time", -1, 50, 2, 0, 0, nullptr, 0, 1200, 50},
        {"points and turbo at their caps", 1, 1100, 2, 99990, 29500, "Great 600\n", 99999, 30000, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d.stunt->maxFailTime = c.maxFail;
        d.stunt->numMessages = c.messages;
        d.stunt->messages = H32<u32>::From(texts);
        CarA* car = Fresh(d);
        auto* rack = reinterpret_cast<WildCardRack*>(ThingManagerList_GetByType(&car->motionState.slaves, THING_RACK));
        ASSERT_NE(rack, nullptr);
        rack->slots[0].item.v = H(d.b.item);
        // Five short of the weapon's limit of 50, so the landing's refill has to stop at the limit
        // to give the expected 50.
        rack->slots[0].ammo = 45;
        player_->stuntPoints = c.pointsBefore;
        player_->scoreDirty = 0;
        car->turboTime = c.turboBefore;
        car->stuntTime = 600.7f;
        car->groundNormal = Vector4{0, c.normalY, 0, 0};
        car->numWheelsGrounded = 4;
        car->stuntPopup = 0;
        std::memset(stunt_msg_buffer, 0, STUNT_MSG_SIZE);
        CarA_ComputeSuspensionForces_Aux1(car);
        EXPECT_EQ(car->stuntTime, 0.0f);
        EXPECT_EQ(player_->stuntPoints, c.points);
        // The score display is marked for redrawing only when points were given, which needs a top
        // above the fail time of 100.
        EXPECT_EQ(player_->scoreDirty, c.maxFail > 100 ? 1 : 0);
        EXPECT_EQ(car->turboTime, c.turbo);
        EXPECT_EQ(rack->slots[0].ammo, c.ammo);
        EXPECT_EQ(rack->slots[1].ammo, 0) << "an empty slot gains nothing";
        EXPECT_STREQ(stunt_msg_buffer, c.text ? c.text : "");
        EXPECT_EQ(car->stuntPopup, c.text ? H(&g_stuntLossString) : 0u);
    }
    // A computer's car scores nothing.
    CarA* car = Fresh(d, false);
    car->stuntTime = 600.7f;
    car->numWheelsGrounded = 4;
    CarA_ComputeSuspensionForces_Aux1(car);
    // The stunt time is left as it was, where a person's landing sets it to 0, so the landing code
    // passes over a computer's car without touching its stunt.
    EXPECT_EQ(car->stuntTime, 600.7f);
}

// A car on all four wheels with grip and no wheel speed parks: above up.y
// 0.83 always, above 0.6 only with the brake lights on and no throttle.
TEST_F(CarDrive, Parking)
{
    DriveCar d(1);
    struct Case {
        f32 upY;
        bool lights;
        bool parks;
    } cases[] = {{0.85f, false, true}, {0.7f, false, false}, {0.7f, true, true}, {0.5f, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.upY << (c.lights ? " with lights" : ""));
        CarA* car = Fresh(d);
        // Tilts the car about its side axis. The value s completes the up vector to unit length,
        // and the forward axis uses -s and the same upY, so the two stay at right angles.
        const f32 s = std::sqrt(1.0f - c.upY * c.upY);
        car->base.axis(1) = Vector4{0, c.upY, s, 0};
        car->base.axis(2) = Vector4{0, -s, c.upY, 0};
        car->numWheelsGrounded = 4;
        car->transmissionFlags |= TF_GRIP | (c.lights ? TF_BRAKE_LIGHTS : 0u);
        car->groundNormal = Vector4{0, 1, 0, 0};
        car->forceAccum = Vector4{3, 4, 5, 0};
        car->base.vel = Vector4{2, 0, 0, 0};
        CarA_ComputeSuspensionForces_Aux1(car);
        // Parking slows the car by a tenth per sixtieth of a second, scaled to the frame: 0.9 to
        // the power 0.96 is about 0.904, so 2 becomes about 1.81. The sideways force is cleared,
        // while the vertical one stays.
        EXPECT_FLOAT_EQ(car->base.vel.x, c.parks ? 2.0f * std::pow(0.9f, 60.0f * kDt) : 2.0f);
        EXPECT_EQ(car->forceAccum.x, c.parks ? 0.0f : 3.0f);
        EXPECT_EQ(car->forceAccum.y, 4.0f);
    }
}

TEST_F(CarDrive, StuntImpulseAndSlaveWeapons)
{
    DriveCar d(1, 3);
    d.b.info->numSlaveWeapons = 2;
    d.b.info->slaveWeapons.v = H(&d.b.slaveSets[1]); // empty lists
    CarA* car = Fresh(d);
    const Vector4 lin{0, 0, 5, 0};
    // Elements 0 and 5 are the x and y entries of the diagonal. Momentum is spin divided by the
    // inverse inertia, so 2 / 0.5 gives 4. An entry of 0 would divide by zero and has to give no
    // momentum instead.
    car->inverseBodyInertia.m[5] = 0.5f;
    car->inverseBodyInertia.m[0] = 0.0f; // an axis that cannot turn
    const Vector4 spin{7, 2, 0, 0};
    CarA_StuntImpulse(car, &lin, &spin);
    EXPECT_TRUE(car->transmissionFlags & TF_STUNT_IMPULSE);
    EXPECT_EQ(car->base.vel.z, 5.0f);
    EXPECT_EQ(car->angularMomentum.y, 4.0f);
    EXPECT_EQ(car->angularMomentum.x, 0.0f) << "no momentum for an axis that cannot turn";

    const u32 before = SlaveCount(car);
    car->slaveWeaponRpm[0] = 0;
    CarA_SlaveWeaponHeartbeat(car);
    // A started weapon counts the frame's 16 ms, while 10001 marks one that is not running and is
    // not counted up. Stopping a weapon puts its timer back to that mark.
    EXPECT_EQ(car->slaveWeaponRpm[0], 16);
    EXPECT_EQ(car->slaveWeaponRpm[1], 10001) << "an idle weapon keeps its timer";
    CarA_SlaveWeaponStop(car, 1);
    EXPECT_EQ(car->slaveWeaponRpm[1], 10001);
    EXPECT_EQ(SlaveCount(car), before) << "stopping an idle weapon releases nothing";
    CarA_SlaveWeaponStop(car, 0);
    EXPECT_EQ(car->slaveWeaponRpm[0], 10001);
    for (s32 w : {-1, 8})
        CarA_SlaveWeaponStop(car, w); // outside the eight: ignored
    // Also shows that the calls with -1 and 8 wrote to none of the timers.
    for (s32 r : car->slaveWeaponRpm)
        EXPECT_EQ(r, 10001);
}

} // namespace
