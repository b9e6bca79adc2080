// How a computer car drives: path timers and replanning on a nav loop,
// steering and approach, the speed band, the stuck recovery, the rubber band
// and the dynamic cars that come and go with the cameras.
#include <cmath>

#include "ai_car_fixture.h"
#include "camera.h"
#include "components.h"
#include "grid.h"
#include "level_arena.h"
#include "nav.h"

using namespace TestEnv;

namespace {

// Puts a computer car into an exact situation, runs a step of its driving code and checks the
// controls, timers or spawned car that result. Loop lays the nav points, Computer or Moving makes
// the car, and most tests then write its record directly before the call they check. Fresh runs
// the whole teardown and setup between table cases, so earlier player, car and nav pointers are
// dead after it and a test that needs the nav must call Loop again.
u32 H(const void* p) { return Port_PtrToHandle(p); }

class AICarDrive : public AICarTest {
protected:
    void SetUp() override
    {
        AICarTest::SetUp();
        const Vector4 lo{-500, -50, -500, 1}, hi{500, 50, 500, 1};
        Grid_Init(&lo, &hi, 16, 16);
        CameraManager_Init();
        arena_ = std::make_unique<LevelArena>();
    }
    // The arena goes last because the nav points, world and tiles laid in it must outlive the game
    // objects that refer to them. Variable 301 is global and TheRubberBand changes it. The nav is
    // released even after tests that never called Loop.
    void TearDown() override
    {
        NavHolder_Release();
        CameraManager_Init();
        GameSettings_SetCodeVariable(301, 0, 0);
        AICarTest::TearDown();
        arena_.reset();
    }
    /** Eight points round the origin, 100 apart from it, as the race line. */
    void Loop()
    {
        // Each point names the next as its way point and the last wraps round: 6 leads to 7, 7 to
        // 0. The graph must be in the arena before NavHolder_Init takes the nav from the world.
        NavGraph g = NavGraph::Loop(8, 100.0f);
        for (u32 i = 0; i < 8; i++) {
            g.points[i].type = 1;
            g.points[i].speed = 30.0f;
            g.points[i].nextWayPoint = s32((i + 1) % 8);
        }
        AddNav(*arena_, g);
        arena_->Install();
        NavHolder_Init(arena_->world()->nav.v);
    }
    /** A car at `pos` moving along +z at `speed`, facing +z. */
    Player* Moving(const AIScriptBuilder& s, f32 speed, u8 model = 1)
    {
        Player* p = Computer(s, {0, 5, 0, 1}, model);
        car_->base.vel = {0, 0, speed, 0};
        return p;
    }
    /** One drive at the steer point `at`, which is also the target. */
    static void Drive(Player* p, Vector4 at)
    {
        Control_ClearControl(p);
        Ai(p)->steerPoint = at;
        AI_Car_DriveToTarget(p, &at, 0.0f);
    }
    /** Starts over between the cases of a table: the car pool holds eight. */
    void Fresh()
    {
        TearDown();
        SetUp();
    }
    std::unique_ptr<LevelArena> arena_;
};

// The first state current, so its approach distances apply.
void MakeCurrent(Player* p)
{
    AICar* ai = AICar_Of(p);
    ai->current = ai->active[0] = H(&ai->slots[0]);
}

} // namespace

TEST_F(AICarDrive, APathPointGetsItsTimeByItsSpeedCappedByTheScript)
{
    Loop();
    struct Case {
        f32 point, script;
        u32 ms;
    };
    // The lower of the two speeds sets the time: point 120 under script 90 gives 6000 ms, and 200
    // under 120 gives 4500. A point speed of 0 does not mean slow: it gets 3000, like the fast
    // point.
    for (Case c : {Case{0, 300, 3000}, Case{200, 300, 3000}, Case{120, 300, 4500}, Case{80, 300, 6000},
                   Case{120, 90, 6000}, Case{200, 120, 4500}}) {
        AICarScript head{};
        head.speed = c.script;
        AIScriptBuilder s(AIState(AI_STATE_NAV), head);
        Player* p = Computer(s);
        NavHolder_GetNavPoint(0)->speed = c.point;
        Ai(p)->path[0] = H(NavHolder_GetNavPoint(0));
        Ai(p)->pathIndex = 0;
        AI_Car_ClearedNavPoint_800087C8(p, true);
        EXPECT_EQ(Ai(p)->pathTimer, c.ms) << c.point << " " << c.script;
        Fresh();
        Loop();
    }
}

TEST_F(AICarDrive, TheRouteIsPlannedAnewAtIndexThirtyAndTheRaceLineAdvances)
{
    Loop();
    AINodeSpec st = AIState(AI_STATE_RACE_LINE);
    AIScriptBuilder s(st);
    Player* p = Computer(s);
    AICar* ai = Ai(p);
    EXPECT_EQ(Beat(p), 0);
    EXPECT_EQ(ai->wayPoint, 0) << "the first way point found";
    EXPECT_EQ(ai->targetNav.v, H(NavHolder_GetNavPoint(0)));

    // Clearing entry 29 takes the index to 30, which forces a new plan; the state's target, point
    // 4, becomes its destination.
    ai->slots[0].target = H(NavHolder_GetNavPoint(4));
    ai->pathIndex = 29;
    ai->path[29] = H(NavHolder_GetNavPoint(3));
    AI_Car_ClearedNavPoint_800087C8(p, false);
    EXPECT_LT(ai->pathIndex, 30u);
    EXPECT_EQ(ai->pathDest, 4);

    // Passing the way point that is the path point moves the line on.
    ai->wayPoint = 2;
    ai->pathIndex = 0;
    ai->path[0] = H(NavHolder_GetNavPoint(2));
    AI_Car_ClearedNavPoint_800087C8(p, false);
    EXPECT_EQ(ai->wayPoint, 3);
}

TEST_F(AICarDrive, SteeringCases)
{
    struct Case {
        const char* what;
        f32 speed;
        Vector4 at;
        s8 stick;
        u8 brake, handbrake, throttle;
    };
    // The target's angle is positive to the right (+x); a positive angle steers negative.
    const Case cases[] = {
        {"at rest, 90 degrees aside: full stick, and a crawl accelerates", 0, {30, 5, 0, 1}, -127, 0, 0, 255},
        {"nearly ahead: proportional", 30, {1.5f, 5, 50, 1}, -10, 0, 0, 255},
        {"slow, behind aside and near: turn round", 20, {20, 5, -10, 1}, 127, 255, 0, 0},
        {"fast, well off the nose and near: hard turn", 50, {30, 5, 30, 1}, -127, 255, 255, 0},
    };
    AIScriptBuilder s(AIState(AI_STATE_ANY_CAR));
    for (const Case& c : cases) {
        Player* p = Moving(s, c.speed);
        MakeCurrent(p);
        // Near 0 and far 1 keep approach braking out of these cases, whose targets lie well beyond
        // 1, and a speed limit of 0 sets no limit. What remains is the steering.
        s.states[0]->approachNear = 0.0f;
        s.states[0]->approachFar = 1.0f;
        Ai(p)->speedLimit = 0.0f;
        Drive(p, c.at);
        EXPECT_NEAR(p->stickX, c.stick, 1) << c.what;
        EXPECT_EQ(p->brake, c.brake) << c.what;
        EXPECT_EQ(p->button15, c.handbrake) << c.what;
        EXPECT_EQ(p->throttle, c.throttle) << c.what;
        // Only the turn-round case brakes without the handbrake. Its stick is reversed: 127 for a
        // target on the right, where driving ahead would give a negative value.
        if (c.brake && !c.handbrake) {
            EXPECT_EQ(Ai(p)->stuckTimer, 80) << "a turn-round runs as a recovery in model 1";
        }
        Fresh();
    }
}

TEST_F(AICarDrive, ApproachAndTheSpeedBand)
{
    struct Case {
        f32 near, far, dist, speed, limit;
        u8 brake, throttle;
    };
    // The midpoint m splits braking from throttle. At 15 the brake is (20 - 15) / (20 - 10) of
    // 255, about 128; at 25 the throttle is (25 - 20) / (30 - 20), about 127. In the band, one
    // unit over the limit gives half brake, one under half throttle, five under full throttle.
    const Case cases[] = {
        // approach: n 10, f 30, m 20
        {10, 30, 5, 15, 0, 255, 0},
        {10, 30, 15, 15, 0, 128, 0},
        {10, 30, 25, 15, 0, 0, 127},
        {10, 30, 40, 15, 0, 0, 255},
        {10, 10, 5, 15, 0, 255, 0}, // equal distances brake fully inside
        {10, 10, 15, 15, 0, 0, 255},
        // the band round a limit of 20
        {0, 1, 50, 21, 20, 127, 0},
        {0, 1, 50, 19, 20, 0, 128},
        {0, 1, 50, 15, 20, 0, 255},
        {0, 1, 50, 9, 5, 0, 255}, // below speed 10 the car always accelerates
    };
    AIScriptBuilder s(AIState(AI_STATE_ANY_CAR));
    for (const Case& c : cases) {
        Player* p = Moving(s, c.speed);
        MakeCurrent(p);
        s.states[0]->approachNear = c.near;
        s.states[0]->approachFar = c.far;
        Ai(p)->speedLimit = c.limit;
        Drive(p, {0, 5, c.dist, 1});
        EXPECT_EQ(p->brake, c.brake) << c.near << "/" << c.far << " at " << c.dist << " speed " << c.speed;
        EXPECT_EQ(p->throttle, c.throttle) << c.near << "/" << c.far << " at " << c.dist << " speed " << c.speed;
        Fresh();
    }
}

TEST_F(AICarDrive, AStillCarRecoversThenPauses)
{
    struct Case {
        u8 model;
        f32 endTurn; // degrees after which the recovery ends
        s32 pause;
    };
    AIScriptBuilder s(AIState(AI_STATE_ANY_CAR));
    for (Case c : {Case{1, 30, -120}, Case{2, 45, -180}}) {
        Player* p = Computer(s, {0, 5, 0, 1}, c.model);
        AICar* ai = Ai(p);
        // A zero timer and a last position equal to the present one make the car count as still
        // from the first call.
        ai->stuckTimer = 0;
        ai->lastPos = car_->base.pos();
        ai->steerPoint = {-10, 5, 10, 1};
        u32 frames = 0;
        while (!AI_Car_CheckIfStuck(p) && frames < 30)
            frames++;
        EXPECT_EQ(frames, 10u) << "ten 16 ms frames pass nine still ticks";
        EXPECT_GT(ai->stuckTimer, 100);
        Control_ClearControl(p);
        EXPECT_TRUE(AI_Car_CheckIfStuck(p));
        // The steer point is at x -10. Driving ahead, the stick would go positive for it; the
        // recovery holds it the opposite way.
        EXPECT_EQ(p->stickX, -127) << "held towards the steer point's side";
        EXPECT_EQ(c.model == 1 ? p->brake : p->button14, 255);
        // Turned just past the end angle: the pause starts.
        const f32 a = (c.endTurn + 1.0f) * 0.017453292f;
        // Only the facing row is turned, to 31 degrees for model 1, about (0.515, 0, 0.857), and
        // to 46 for model 2.
        car_->base.mtxRows.v[2] = Vector4{std::sin(a), 0.0f, std::cos(a), 0.0f};
        // The call that starts the pause still returns true. The timer then holds the pause as a
        // negative number, and the next call returns false.
        EXPECT_TRUE(AI_Car_CheckIfStuck(p));
        EXPECT_EQ(ai->stuckTimer, c.pause);
        EXPECT_FALSE(AI_Car_CheckIfStuck(p));
        Fresh();
    }
}

TEST_F(AICarDrive, TheRubberBand)
{
    Loop();
    struct Case {
        f32 behind; // own route length minus the reference car's
        u32 versus;
        f32 limit;  // times the script's speed
        s32 turbo;
    };
    // A positive first value means more route left than the reference car: 3125 against 2000
    // doubles the limit to 40 and gives turbo. Ahead by 750 the limit drops to 13.34, or to 16
    // with variable 301 at 3, and twice that lead lowers it no further.
    for (Case c : {Case{1125, 1, 2.0f, 10000}, Case{-750, 1, 0.667f, 0}, Case{-750, 3, 0.8f, 0},
                   Case{-1500, 3, 0.8f, 0}}) {
        GameSettings_SetCodeVariable(301, 0, c.versus);
        AIScriptBuilder s(AIState(AI_STATE_RACE_LINE));
        Player* p = Computer(s);
        CarA* own = car_;
        CarA* ref = Other({0, 5, 120, 1});
        Camera* cam = CameraManager_GetNewCamera();
        Camera_SetPlayer(cam, ref->base.player.get());
        cam->pos = {0, 5, 110, 1};
        Beat(p);
        // Both lengths are written right before the call under test, so that nothing the beat does
        // can change them.
        ref->navDist = 2000.0f;
        own->navDist = 2000.0f + c.behind;
        AI_Car_AsyncHeartbeat(p);
        EXPECT_NEAR(Ai(p)->speedLimit, 20.0f * c.limit, 0.01f) << c.behind << " versus " << c.versus;
        EXPECT_EQ(own->turboTime, c.turbo) << c.behind;
        Fresh();
        Loop();
    }
}

TEST_F(AICarDrive, ADynamicCarComesBetweenItsDistancesAndGoesBeyondTheFarOne)
{
    CarSpec spec;
    spec.gameHeap = true;
    CarInfoBuilder rec(spec);
    TileCar* tile = arena_->New<TileCar>();
    tile->pos = {0, 0, 0, 1};
    tile->info = H32<CarAInfo>::From(rec.info);
    tile->port = 5;
    tile->dynamic = 1;
    tile->mode = 1;
    tile->nearDist = 50.0f;
    tile->farDist = 200.0f;
    tile->respawn = 0;
    tile->vehicle = u32(-1);
    arena_->world()->numTileCars = 1;
    arena_->world()->tileCars = H32<TileCar>::From(tile);
    arena_->Install();
    Camera* cam = CameraManager_GetNewCamera();
    // Both distances are exclusive: at exactly 50 or 200 nothing spawns. These cameras come before
    // the one at 100 because this tile gives only one car a level.
    for (f32 d : {40.0f, 50.0f, 200.0f, 250.0f}) {
        cam->pos = {0, 0, d, 1};
        AI_Car_AsyncProcess();
        EXPECT_EQ(tile->car.v, 0u) << "camera at " << d;
    }
    cam->pos = {0, 0, 100, 1};
    AI_Car_AsyncProcess();
    ASSERT_NE(tile->car.v, 0u);
    Thing* car = tile->car.get();
    Player* p = car->player.get();
    EXPECT_EQ(Ai(p)->base.state, 1);
    EXPECT_NEAR(car->pos().y, 10.0f, 0.01f);
    EXPECT_STREQ(p->name, "Dynamic AI");

    cam->pos = {0, 0, 150, 1};
    AI_Car_AsyncHeartbeat(p);
    EXPECT_EQ(tile->car.v, H(car)) << "still within reach";
    cam->pos = {0, 0, 260, 1};
    // The first camera moves too, so that whichever of the two is measured stands 260 away, beyond
    // the far distance of 200.
    CameraManager_FirstCamera()->pos = cam->pos;
    // This call removes both the car and its player, so neither pointer may be used after it.
    AI_Car_AsyncHeartbeat(p);
    EXPECT_EQ(tile->car.v, 0u);
    EXPECT_EQ(PlayerManager_PlayerCount(), 0);
    cam->pos = {0, 0, 100, 1};
    AI_Car_AsyncProcess();
    EXPECT_EQ(tile->car.v, 0u) << "a tile without respawn spawns once a level";
    AI_Car_NewLevel();
    AI_Car_AsyncProcess();
    EXPECT_NE(tile->car.v, 0u);
}
