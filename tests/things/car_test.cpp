// The car thing: which records make a car, what creation builds from them,
// and the frame's forces, turbo, tilt and log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <string>

#include "ai_car.h"
#include "car_info_builder.h"
#include "cara.h"
#include "audio.h"
#include "components.h"
#include "fresh_process.h"
#include "game_settings.h"
#include "log_capture.h"
#include "player.h"
#include "standin_calls.h"
#include "test_arena.h"
#include "test_players.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "world.h"

namespace {

// The turbo cases press and release this bit in the player's held buttons from frame to frame.
constexpr u32 kThrottleBit = 1u << ACTION_THROTTLE;

class Cars : public ::testing::Test {
protected:
    // Runs once, ahead of the first SetUp, so the heap is ready before a record or a car is made.
    static void SetUpTestSuite() { TestEnv::EnsureGameHeap(); }
    void SetUp() override
    {
        // The box spans 1000 units on each axis; the cars of these tests stand within about 15
        // units of the origin, well inside it.
        const Vector4 lo{-500, -500, -500, 1}, hi{500, 500, 500, 1};
        Grid_Init(&lo, &hi, 16, 16);
        ThingManager_VORDA_Init();
        TestPlayers::Reset();
        StandIn_Reset();
        // The global points into this fixture object, which lives for one test only, so TearDown
        // must clear it.
        g_sources = sources_;
        // The same frame length in both units, 16 ms and 0.016 s. The turbo cases later change
        // only the milliseconds.
        g_iDeltaTimeMS = 16;
        g_fDeltaTimeSec = 0.016f;
    }
    void TearDown() override
    {
        // The turbo cases set this cheat, and the global would carry it into the next test.
        g_codeVariables.cheatsEnabled[5] = 0;
        g_worldData.world = H32<World>{};
        // Done while g_sources still points at the array, so release code that touches a source
        // finds it.
        ThingManager_VORDA_Release();
        g_sources = nullptr;
        g_iDeltaTimeMS = 0;
        g_fDeltaTimeSec = 0.0f;
    }

    // Makes a car from the builder's record and ties it to the player if one is given. Returns
    // null when creation refuses the record, so callers check the result before use.
    static CarA* Make(const TestEnv::CarInfoBuilder& b, Player* player = nullptr, Vector4 pos = {0, 10, 0, 1})
    {
        // Called for its side effect only; the parameters it returns are not used, since those
        // below carry the builder's own record.
        TestEnv::TestCarParams(); // the matrix cache
        CarAParams p{};
        p.pos = pos;
        p.quat = Quaternion{0, 0, 0, 1};
        // Creation gets a handle to the record, so the builder must still be alive here and any
        // change to the record must be made before this call.
        p.info.v = b.Handle();
        p.player.v = player ? Port_PtrToHandle(player) : 0;
        auto* car = reinterpret_cast<CarA*>(ThingManager_VORDA_CreateThing(THING_CAR, &p));
        // The link from player back to car is made only once the car exists; a refused record
        // leaves the player as it was.
        if (car && player)
            player->vehicle = H32<Thing>::From(&car->base);
        return car;
    }
    // Goes through the car's operation table instead of naming the function, so the tests run what
    // the table holds for this step.
    static void PreMove(CarA* car) { ThingOp<ThingPreMoveFn>(&car->base, THING_V_PRE_MOVE)(&car->base); }
    SoundSource sources_[SOUND_SOURCES] = {};
    // Counts exact matches only: a call logged with an argument must be asked for with that
    // argument.
    static int Count(const std::string& what)
    {
        return int(std::count(StandIn_Calls().begin(), StandIn_Calls().end(), what));
    }
};

// Each spoiled record is refused, its pool slot given back; the last case is sound.
TEST_F(Cars, RecordsThatCannotMakeACarAreRefused)
{
    using Spoil = std::function<void(TestEnv::CarInfoBuilder&)>;
    // NaN fails every ordered comparison and infinity is greater than zero, so a plain check for
    // "zero or less" would let both through. These values show that finiteness is checked as well.
    const f32 nan = std::numeric_limits<f32>::quiet_NaN(), inf = std::numeric_limits<f32>::infinity();
    // One change to an otherwise sound record, so a refusal can be put down to that change alone.
    // The collider type is 0 for a box car and 1 for a hull car.
    struct Case {
        const char* name;
        Spoil spoil;
        u8 colliderType = 0;
    };
    // Count limits are tried at one past the maximum, as with CAR_MAX_WHEELS + 1. The sound case
    // must stay last, because the loop below knows it by its position.
    const Case cases[] = {
        {"no collider", [](auto& b) { b.info->collider = {}; }},
        {"no engine", [](auto& b) { b.info->engine = {}; }},
        {"no acceleration", [](auto& b) { b.info->accel = {}; }},
        {"no model", [](auto& b) { b.info->modelRef = {}; }},
        {"a model without a skeleton", [](auto& b) { b.model->skeleton = {}; }},
        {"a box car without a box", [](auto& b) { b.collider->box = 0; }},
        {"a hull car without a hull", [](auto& b) { b.collider->hull = {}; }, 1},
        {"a hull too large", [](auto& b) { b.hull->numVerts = HULL_MAX_VERTS + 1; }, 1},
        {"nine wheels", [](auto& b) { b.info->numWheels = CAR_MAX_WHEELS + 1; }},
        {"a wheel past the skeleton", [](auto& b) { b.wheels[3].bone = 5; }},
        {"a wheel's carrier before bone 0", [](auto& b) { b.wheels[0].parent = u8(b.wheels[0].bone + 1); }},
        {"a wheel without a radius", [](auto& b) { b.wheels[1].offset = 0.0f; }},
        {"one gear", [](auto& b) { b.info->numGears = 1; }},
        {"a zero ratio", [](auto& b) { b.gears[1].ratio = 0.0f; }},
        {"a ratio not finite", [=](auto& b) { b.gears[3].ratio = nan; }},
        {"33 parts", [](auto& b) { Port_Resolve<CarPartList>(b.model->parts)->count = CAR_MAX_PARTS + 1; }},
        {"a part past the skeleton",
         [](auto& b) { Port_Resolve<CarPart>(Port_Resolve<CarPartList>(b.model->parts)->parts.v)[1].mtxIndex = 5; }},
        {"start items past the pack", [](auto& b) { b.info->numStartItems = 1u << 20; }},
        {"slave sets past the pack", [](auto& b) { b.info->numSlaves = 1u << 20; }},
        {"a start item without a weapon", [](auto& b) { b.item->weapon = {}; }},
        {"a zero mass", [](auto& b) { b.collider->mass = 0.0f; }},
        {"a mass not finite", [=](auto& b) { b.collider->mass = nan; }},
        {"a negative top speed", [](auto& b) { b.info->maxRpm = -1.0f; }},
        {"no health", [](auto& b) { b.collider->maxHealth = 0; }},
        {"an endless turbo scale", [=](auto& b) { b.info->turboRpmScale = inf; }},
        {"a hull car that is sound", [](auto&) {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv::CarSpec spec;
        spec.gameHeap = true; // lists are checked against the block that holds the record
        spec.colliderType = c.colliderType;
        // Two parts, so that the case which spoils parts[1] has a second entry to write to.
        spec.parts = 2;
        TestEnv::CarInfoBuilder b(spec);
        // The record is spoiled before the car is made, since it is creation that must refuse it.
        c.spoil(b);
        CarA* car = Make(b);
        // Compares addresses, so only the last entry of the table counts as sound.
        const bool sound = &c == &cases[std::size(cases) - 1];
        EXPECT_EQ(car != nullptr, sound);
        if (car) {
            EXPECT_EQ(car->base.collisionType, THING_COLLIDE_HULL);
            EXPECT_EQ(car->base.radius, 13.0f);
            // Two steps: the car is released, then the manager takes released things off the
            // active list, all before this pass's builder goes away.
            Thing_ReleaseOp(&car->base);
            ThingManager_ReturnReleased(&g_thingManager_VORDA.activeList);
        }
    }
    // Every refused slot went back: the pool still makes a car.
    TestEnv::CarInfoBuilder b;
    // The default record is a box car, so this also covers the shape that the sound hull case
    // above does not.
    CarA* car = Make(b);
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(car->base.collisionType, THING_COLLIDE_OBOX);
    EXPECT_FLOAT_EQ(car->base.radius, 4.6f);
}

TEST_F(Cars, CreationFitsTheTorqueCurveThroughBothEnds)
{
    struct Case {
        u8 driveMode;
        // Highest power first: a*x^3 + b*x^2 + c*x + d. For mode 1 at x = 6000 that is 140 - 300 +
        // 60 + 200 = 100, and the slope there is 0.07 - 0.1 + 0.01 = -0.02.
        f64 want[4];
    };
    // Through (0, 200) with slope 0.01 and (6000, 100) with slope -0.02; Mode2
    // through (0, 200) with slope 1e-7 and (6000, 0) flat.
    const Case cases[] = {
        {1, {6.481481481e-10, -8.333333333e-06, 0.01, 200.0}},
        {2, {1.851854630e-09, -1.66667e-05, 1e-07, 200.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.driveMode));
        TestEnv::CarSpec spec;
        spec.driveMode = c.driveMode;
        TestEnv::CarInfoBuilder b(spec);
        CarA* car = Make(b);
        ASSERT_NE(car, nullptr);
        EXPECT_EQ(car->driveMode, c.driveMode);
        // The tolerance is relative, one part in 100000, because the coefficients run from about
        // 1e-10 up to 200 and a fixed one would suit only some of them. None of the wanted values
        // is zero, so it never shrinks to nothing.
        for (u32 i = 0; i < 4; i++)
            EXPECT_NEAR(car->torquePolyCoeffs[i], c.want[i], std::fabs(c.want[i]) * 1e-5) << "coefficient " << i;
        Thing_ReleaseOp(&car->base);
    }
}

TEST_F(Cars, DriveModeTwoNeedsEveryCondition)
{
    struct Case {
        const char* name;
        u8 data;
        s32 handling;
        s32 playback;
        u32 demo;
        u8 want;
    };
    // Only record mode 1 depends on the settings: it becomes 2 with handling 2, no playback and no
    // demo, and stays 1 if one of these fails. Mode 0 stays 0 even when all of them hold, and mode
    // 2 stays 2 even with handling 0.
    const Case cases[] = {
        {"all hold", 1, 2, PLAYBACK_OFF, 0, 2},   {"record mode 0", 0, 2, PLAYBACK_OFF, 0, 0},
        {"record mode 2", 2, 0, PLAYBACK_OFF, 0, 2}, {"other handling", 1, 1, PLAYBACK_OFF, 0, 1},
        {"a playback", 1, 2, PLAYBACK_PLAYING, 0, 1}, {"the demo loop", 1, 2, PLAYBACK_OFF, 1, 1},
    };
    // Saved because its value before the test is not known here; the playback and demo settings
    // are simply put back to off at the end.
    const s32 handling = g_generalGameSettings.audio.handling;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_generalGameSettings.audio.handling = u8(c.handling);
        g_playbackStatus = c.playback;
        g_codeVariables.demoMode = s8(c.demo);
        EXPECT_EQ(CarA_PortDriveMode(c.data), c.want);
    }
    // A failed EXPECT does not leave the test, so these resets are reached even when a case fails.
    g_generalGameSettings.audio.handling = u8(handling);
    g_playbackStatus = PLAYBACK_OFF;
    g_codeVariables.demoMode = 0;
}

// Sources only for the sets the record has; the rack only from slave set 0.
TEST_F(Cars, CreationMakesOnlyWhatTheRecordHas)
{
    TestEnv::CarInfoBuilder full;
    CarA* car = Make(full);
    ASSERT_NE(car, nullptr);
    // Wind and engine play their samples over the record's range; rolling starts silent.
    struct Want {
        s32 sample;
        f32 volume;
    };
    const Want want[3] = {{3, 0.0f}, {4, 0.0f}, {-1, 0.0f}};
    for (u32 i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        // An ASSERT, because the id is used as an index on the next line and -1 would read in
        // front of the array.
        ASSERT_GE(car->soundIds[i], 0);
        const SoundSource& src = g_sources[car->soundIds[i]];
        EXPECT_EQ(src.sample, want[i].sample);
        EXPECT_EQ(src.volume, want[i].volume);
        EXPECT_EQ(src.nearDist, 10.0f);
        EXPECT_EQ(src.farDist, 200.0f);
        // Make's default position has y = 10, so the source starts where the car is.
        EXPECT_EQ(src.pos.y, 10.0f);
    }
    EXPECT_EQ(Count("WildCardRack_Add"), 1) << "the null start item is skipped";
    // No turbo window is open on a new car; a first press sets this to 700, as the turbo test
    // shows.
    EXPECT_EQ(car->turboCooldown, -1);
    for (const CarAWheelState& w : std::span(car->wheelStates, 4))
        EXPECT_EQ(w.skidTrail, -1);

    // Forgets the first car's calls, so the count for the second car starts from zero.
    StandIn_Reset();
    TestEnv::CarSpec bare;
    bare.sounds = false;
    bare.rack = false;
    // Set 0 brings no rack here, but there is a further slave set, and the car must still end up
    // without a rack.
    bare.extraSlaveSets = 1;
    TestEnv::CarInfoBuilder b(bare);
    CarA* plain = Make(b);
    ASSERT_NE(plain, nullptr);
    for (s32 id : plain->soundIds)
        EXPECT_EQ(id, -1);
    EXPECT_EQ(Count("WildCardRack_Add"), 0) << "no rack: the start item has nowhere to go";
    EXPECT_EQ(ThingManagerList_GetByType(&plain->motionState.slaves, THING_RACK), nullptr);

    // Invalidate answers for the record's handle in [start, end).
    const u32 h = b.Handle();
    // The range [h, h + 1) holds just the handle, so start itself counts as inside. The next two
    // ranges stop right before the handle and begin right after it.
    EXPECT_EQ(CarA_Invalidate(&plain->base, h, h + 1), 1);
    EXPECT_EQ(CarA_Invalidate(&plain->base, h - 4, h), 0) << "end is not inside";
    EXPECT_EQ(CarA_Invalidate(&plain->base, h + 1, h + 8), 0);
}

TEST_F(Cars, TurboStartsOnASecondPressWithinItsWindow)
{
    // Each case runs four frames: first press, release for the length of the gap, second press,
    // then one frame with the given throttle and brake. The field started is checked after the
    // third frame and runs after the fourth, both by bit 0x1000 of the transmission flags.
    struct Case {
        const char* name;
        s32 gapMs;     // after the first press
        s32 fuel;      // turboTime
        bool human, cheat;
        u8 throttle, brake; // on the frame after the start
        bool started, runs;
    };
    // The window is 700 ms long and its end still counts: a gap of 700 starts the turbo, 701 does
    // not. Without fuel it does not start at all, while a released throttle or a touch of brake
    // ends it one frame after the start.
    const Case cases[] = {
        {"700 ms", 700, 500, true, false, 255, 0, true, true},
        {"701 ms: the press opens a new window", 701, 500, true, false, 255, 0, false, false},
        {"no fuel", 100, 0, true, false, 255, 0, false, false},
        {"throttle released", 100, 500, true, false, 0, 0, true, false},
        {"brake", 100, 500, true, false, 255, 10, true, false},
        {"cheat 5: endless", 100, 500, true, true, 255, 0, true, true},
        {"cheat 5 is for people only", 100, 500, false, true, 255, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPlayers::Reset();
        Player* p = c.human ? TestPlayers::Human(1) : TestPlayers::Computer();
        ASSERT_NE(p, nullptr);
        TestEnv::CarInfoBuilder b;
        CarA* car = Make(b, p);
        ASSERT_NE(car, nullptr);
        g_codeVariables.cheatsEnabled[5] = c.cheat ? 1 : 0;
        car->turboTime = c.fuel;
        p->throttle = 255;
        p->buttonsHeld = kThrottleBit;
        g_iDeltaTimeMS = 16;
        PreMove(car);
        EXPECT_FALSE(car->transmissionFlags & 0x1000) << "the first press only opens the window";
        EXPECT_EQ(car->turboCooldown, 700);
        p->buttonsHeld = 0;
        // The whole gap passes in one long frame with the button up, which also makes the next
        // press a new one and not a button still held.
        g_iDeltaTimeMS = c.gapMs;
        PreMove(car);
        p->buttonsHeld = kThrottleBit;
        g_iDeltaTimeMS = 16;
        PreMove(car);
        EXPECT_EQ((car->transmissionFlags & 0x1000) != 0, c.started);
        // The button is up again on the last frame, so whether the turbo goes on is decided by the
        // throttle and brake values and not by the press.
        p->buttonsHeld = 0;
        p->throttle = c.throttle;
        p->brake = c.brake;
        PreMove(car);
        EXPECT_EQ((car->transmissionFlags & 0x1000) != 0, c.runs);
        if (c.runs) {
            // The start frame and the one after it burn 16 ms each, so 500 becomes 468. With the
            // cheat a person's fuel reads 30000 instead, while a computer driver burns fuel as
            // usual.
            EXPECT_EQ(car->turboTime, c.cheat && c.human ? 30000 : c.fuel - 32);
        }
        Thing_ReleaseOp(&car->base);
        ThingManager_ReturnReleased(&g_thingManager_VORDA.activeList);
    }
}

// A car on its side, stuck past 600 ms, leans by the stick beyond +-64.
TEST_F(Cars, TiltNeedsTheStickPastSixtyFour)
{
    struct Case {
        u8 state;
        s8 stick;
        s32 stuck;
        // The y part of the car's up axis: 0 is flat on its side, 1 would be upright.
        f32 upY;
        u8 want;
    };
    // From state 0 a lean starts only with the counter above 600 and the stick beyond 64: right
    // gives 1, left gives 2. With the counter at 0, a lean in state 1 holds at 64 and ends at 63.
    // At 601 the stick is judged as for a new lean, so 64 ends it and -65 turns it into 2. State 3
    // lasts with the stick centred, but an up of 0.36 ends both states 1 and 3.
    const Case cases[] = {
        {0, 65, 601, 0, 1}, {0, -65, 601, 0, 2}, {0, 64, 601, 0, 0}, {0, 65, 600, 0, 0},
        {1, 63, 0, 0, 0},   {1, 64, 0, 0, 1},    {1, 64, 601, 0, 0}, {1, -65, 601, 0, 2},
        {3, 0, 0, 0, 3},    {1, 65, 601, 0.36f, 0}, {3, 0, 0, 0.36f, 0},
    };
    TestPlayers::Reset();
    Player* p = TestPlayers::Human(1);
    ASSERT_NE(p, nullptr);
    TestEnv::CarInfoBuilder b;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << int(c.state) << " stick " << int(c.stick) << " stuck "
                                        << c.stuck << " up " << c.upY);
        CarA* car = Make(b, p);
        ASSERT_NE(car, nullptr);
        // On its side: up is mostly sideways.
        const f32 s = std::sqrt(1.0f - c.upY * c.upY);
        // The two rows stay of unit length and at right angles for any upY, because s is the
        // square root of 1 - upY squared. At upY = 0 they are (0, -1, 0) and (1, 0, 0).
        car->base.mtxRows.v[0] = Vector4{c.upY, -s, 0, 0};
        car->base.mtxRows.v[1] = Vector4{s, c.upY, 0, 0};
        car->tiltState = c.state;
        car->stuckCounter = c.stuck;
        p->stickX = c.stick;
        // Position and turned body offset are copied before the frame, since starting a lean
        // changes both.
        const Vector4 pos = car->base.pos();
        Vector4 body0;
        XformVecOrientation(&car->base.mtxRows, &car->bodyOffset, &body0);
        PreMove(car);
        EXPECT_EQ(car->tiltState, c.want);
        // Only a lean that begins from state 0 is checked for its new offset, which is derived
        // from the first box vector.
        if (c.want == 1 && c.state == 0) {
            EXPECT_FLOAT_EQ(car->bodyOffset.x, b.box[0].x - 1.0f);
            EXPECT_FLOAT_EQ(car->bodyOffset.y, 1.0f - b.box[0].y);
            // The body point stays where it was (gravity moved the velocity only).
            Vector4 body1;
            // A new offset alone would make the body jump, so the position has to move by the same
            // amount the other way. The sum of the two is what must not change.
            XformVecOrientation(&car->base.mtxRows, &car->bodyOffset, &body1);
            EXPECT_NEAR(car->base.pos().x + body1.x, pos.x + body0.x, 1e-5f);
            EXPECT_NEAR(car->base.pos().y + body1.y, pos.y + body0.y, 1e-5f);
        }
        // Once the car is upright enough the counter is cleared; the case that enters with 601
        // shows it.
        if (c.upY > 0.35f) {
            EXPECT_EQ(car->stuckCounter, 0);
        }
        Thing_ReleaseOp(&car->base);
        ThingManager_ReturnReleased(&g_thingManager_VORDA.activeList);
    }
}

// The radar blip shows the share of health left; a computer car's share is
// measured against its script's scaled health.
TEST_F(Cars, RadarBlipHealthByDriver)
{
    struct Case {
        const char* what;
        bool human;
        f32 scale; // 0: no script
        s32 health;
        f32 want;
    };
    // 40 health gives 0.4, so full health is 100. Half scale makes that 50: 40 of 50 is 0.8, and
    // 80 of 50 would be 1.6 but stops at 1. A negative scale counts as no scale, which gives 0.4
    // again.
    const Case cases[] = {
        {"a person", true, 0.5f, 40, 0.4f},
        {"a computer with a half scale", false, 0.5f, 40, 0.8f},
        {"a computer above its scaled health", false, 0.5f, 80, 1.0f},
        {"a computer without a script", false, 0.0f, 40, 0.4f},
        {"a computer with a spoiled scale", false, -2.0f, 40, 0.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestPlayers::Reset();
        Player* player = c.human ? TestPlayers::Human(1) : TestPlayers::Computer();
        ASSERT_NE(player, nullptr);
        AICarScript script{};
        script.healthScale = c.scale;
        if (!c.human)
            player->aiScript = c.scale != 0.0f ? Port_PtrToHandle(&script) : 0;
        TestEnv::CarInfoBuilder b;
        CarA* car = Make(b, player);
        ASSERT_NE(car, nullptr);
        RadarBlipData data{};
        RadarBlipParams params{};
        params.data = H32<RadarBlipData>::From(&data);
        Thing* blip = ThingManager_VORDA_CreateThing(THING_RADAR_BLIP, &params);
        ASSERT_NE(blip, nullptr);
        // Creation put the blip on the active list, and it has to leave that list before it can
        // join the car's slaves, where CarA_Move fills in its health.
        ThingManagerList_Remove(&g_thingManager_VORDA.activeList, blip);
        ThingManagerList_Append(&car->motionState.slaves, blip);
        car->base.health = c.health;
        CarA_Move(&car->base);
        EXPECT_FLOAT_EQ(reinterpret_cast<RadarBlip*>(blip)->health, c.want);
        // The script is a local of this pass, so the player must not keep a handle to it.
        player->aiScript = 0;
        Thing_ReleaseOp(&car->base);
        ThingManager_ReturnReleased(&g_thingManager_VORDA.activeList);
    }
}

// The log level is read once per process: each level runs in its own. Two
// people's cars both log every 30th frame.
TEST_F(Cars, CarLogCadenceByLevel)
{
    struct Case {
        const char* level;
        int human, ai;
    };
    // Sixty frames in a row hold exactly two multiples of 30, whatever the counter starts at. Each
    // logged car therefore gives two lines: four for two people at level 1, and two more for the
    // computer's car at level 2.
    const Case cases[] = {{"0", 0, 0}, {"1", 4, 0}, {"2", 4, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // The level goes in as an environment variable of the new process, so it is in place
        // before the first read.
        const TestEnv::FreshRun run = TestEnv::RunFresh(std::string("level ") + c.level,
                                                        {std::string("ZOLT_CARLOG=") + c.level}, [&] {
            TestEnv::LogCapture log;
            Player* person = TestPlayers::Human(1);
            Player* second = TestPlayers::Human(2);
            Player* computer = TestPlayers::Computer();
            // An ASSERT in here leaves only the lambda, not the whole test.
            ASSERT_TRUE(person && second && computer);
            TestEnv::CarInfoBuilder b;
            CarA* a = Make(b, person);
            // Placed at x = -10 so that its log lines can be told from the first car's by their
            // position.
            CarA* a2 = Make(b, second, Vector4{-10, 10, 0, 1});
            CarA* ai = Make(b, computer, Vector4{10, 10, 0, 1});
            ASSERT_TRUE(a && a2 && ai);
            for (int f = 0; f < 60; f++) {
                // The cadence follows this counter, and calling the pre-move step alone does not
                // stand for a whole game frame, so the test advances it.
                g_frameCounter++;
                PreMove(a);
                PreMove(a2);
                PreMove(ai);
            }
            EXPECT_EQ(log.Count("carlog: mode 1 gear 1"), c.human);
            EXPECT_EQ(log.Count("pos -10 "), c.human / 2) << "the second person's car";
            // Computer cars log under their own prefix, which the count for people's cars does not
            // match.
            EXPECT_EQ(log.Count("carlog ai: "), c.ai);
        });
        EXPECT_TRUE(run.ran);
    }
}

} // namespace
