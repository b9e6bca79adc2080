// The player heartbeat: respawning dead cars, routes and the target arrow.
#include <cmath>
#include <memory>

#include "car_info_builder.h"
#include "components.h"
#include "game_settings.h"
#include "grid.h"
#include "level_arena.h"
#include "nav.h"
#include "players_fixture.h"
#include "thing_manager.h"
#include "thing_kinds.h"
#include "thing_ops.h"

namespace {

constexpr s32 CV_VERSUS_MODE = 301;

// Calls Player_Heartbeat directly on players in a small level, with each call counting as one 16
// ms step. A test lays its tiles first, then calls Install, then makes a player and brings it to
// the state it wants; Route adds a chain of nav points and a live car on top of this.
class Heartbeat : public PlayersTest {
protected:
    void SetUp() override
    {
        PlayersTest::SetUp();
        const Vector4 lo{-1000, -50, -1000, 1}, hi{1000, 50, 1000, 1};
        Grid_Init(&lo, &hi, 16, 16);
        ThingManager_VORDA_Init();
        TestEnv::TestCarParams(); // the matrix cache
        arena_ = std::make_unique<TestEnv::LevelArena>();
        GameSettings_SetCodeVariable(CV_VERSUS_MODE, 0, 0);
        g_TargetArrow = TargetArrow{0, 0, 0, 0, -1, 0, 0};
    }
    void TearDown() override
    {
        // Route points this global at `target_`, a member of the fixture, so the handle has to go
        // before the fixture object does.
        g_TargetArrow = TargetArrow{0, 0, 0, 0, -1, 0, 0};
        GameSettings_SetCodeVariable(CV_VERSUS_MODE, 0, 0);
        // The arena goes after its users: the nav holder was given nav data that lies in it, and
        // cars and players hold handles to its tiles.
        NavHolder_Release();
        ThingManager_VORDA_Release();
        g_worldData = WorldData{};
        arena_.reset();
        PlayersTest::TearDown();
    }
    /** Start tiles (mode, x, respawn) laid in the world. */
    TileCar* Tiles(std::initializer_list<std::array<f32, 3>> specs)
    {
        std::vector<TileCar> tiles;
        for (const auto& s : specs) {
            TileCar t{};
            t.mode = u32(s[0]);
            t.pos = Vector4{s[1], 0, 0, 1};
            t.respawn = s8(s[2]);
            t.info.v = TestEnv::TestCarInfo();
            tiles.push_back(t);
        }
        arena_->world()->numTileCars = u32(tiles.size());
        arena_->world()->tileCars.v = arena_->Array(tiles);
        return Port_Resolve<TileCar>(arena_->world()->tileCars.v);
    }
    // The nav data has to be added before the arena is installed, and the holder is given it from
    // the world afterwards. Without a graph the holder is not initialised here.
    void Install(const TestEnv::NavGraph* nav = nullptr)
    {
        if (nav)
            TestEnv::AddNav(*arena_, *nav);
        arena_->Install();
        if (nav)
            NavHolder_Init(arena_->world()->nav.v);
    }
    /** A dead car player of `tile` holding fire, `ms` after its death. */
    static void Dead(Player* p, TileCar* tile, u32 ms)
    {
        // With no vehicle to take them from, type and car info are filled in as Player_SetThing
        // would leave them after a car is lost.
        p->vehicle = {};
        p->tileCar = Port_PtrToHandle(tile);
        p->type = THING_CAR;
        p->aiScripts = tile->info.v;
        p->buttonFire = 1;
        p->deadTime = ms;
    }
    std::unique_ptr<TestEnv::LevelArena> arena_;
};

TEST_F(Heartbeat, ARespawnNeedsMoreThanTwoSecondsFireAndNoLock)
{
    TileCar* tile = Tiles({{0, 50, 1}});
    Install();
    Player* p = TestPlayers::Computer();
    // 1984 + 16 = 2000: the limit has to be passed, not just reached.
    Dead(p, tile, 1984);
    Player_Heartbeat(p);
    EXPECT_EQ(p->vehicle.v, 0u) << "exactly 2000 ms";
    EXPECT_EQ(p->deadTime, 2000u);

    p->buttonFire = 0;
    Player_Heartbeat(p);
    EXPECT_EQ(p->vehicle.v, 0u) << "fire not held";
    p->buttonFire = 1;
    p->flags |= PLAYER_FLAG_LOCKED;
    Player_Heartbeat(p);
    EXPECT_EQ(p->vehicle.v, 0u) << "locked";
    p->flags &= ~PLAYER_FLAG_LOCKED;

    p->deadTime = 2001;
    Player_Heartbeat(p);
    Thing* car = p->vehicle.get();
    ASSERT_NE(car, nullptr) << "2017 ms";
    EXPECT_EQ(p->deadTime, 0u);
    EXPECT_EQ(tile->car.v, p->vehicle.v);
    EXPECT_EQ(car->trigger, Port_PtrToHandle(tile));
    EXPECT_FLOAT_EQ(car->pos().x, 50.0f);
    EXPECT_FLOAT_EQ(car->pos().y, 10.0f);
}

TEST_F(Heartbeat, ATileThatDoesNotRespawnRemovesThePlayer)
{
    TileCar* tile = Tiles({{0, 0, 0}});
    Install();
    Player* p = TestPlayers::Computer();
    const u8 before = PlayerManager_PlayerCount();
    // Fire is held and 5000 ms is well past the limit, so the tile's respawn value of 0 decides
    // alone.
    Dead(p, tile, 5000);
    Player_Heartbeat(p);
    EXPECT_EQ(PlayerManager_PlayerCount(), before - 1);
    EXPECT_EQ(p->vehicle.v, 0u);
}

TEST_F(Heartbeat, VersusTwoTakesTheModeOneTileFarthestFromTheCars)
{
    // Distances from the car placed at x = 100 are 400, 100, 300 and 200. The first tile is the
    // farthest, but its mode is 0, so the choice falls among the other three and -200 wins.
    TileCar* tiles = Tiles({{0, 500, 1}, {1, 0, 1}, {1, -200, 1}, {1, 300, 1}});
    Install();
    CarAParams other = *TestEnv::TestCarParams(Vector4{100, 0, 0, 1});
    ASSERT_NE(ThingManager_VORDA_CreateThing(THING_CAR, &other), nullptr);
    GameSettings_SetCodeVariable(CV_VERSUS_MODE, 0, 2);
    Player* p = TestPlayers::Computer();
    Dead(p, &tiles[0], 5000);
    Player_Heartbeat(p);
    const Thing* car = p->vehicle.get();
    ASSERT_NE(car, nullptr);
    EXPECT_FLOAT_EQ(car->pos().x, -200.0f) << "300 from the car, against 200 and 100";
    EXPECT_EQ(tiles[0].car.v, p->vehicle.v) << "the player's own tile keeps the car";
}

TEST_F(Heartbeat, VersusThreeRespawnsAtTheDeathPointFacingTheRespawnPoint)
{
    TileCar* tile = Tiles({{0, 500, 1}});
    TestEnv::NavGraph g;
    g.points = {{{0, 0, 0, 1}}, {{30, 0, 0, 1}}};
    g.Connect(0, 1);
    Install(&g);
    GameSettings_SetCodeVariable(CV_VERSUS_MODE, 0, 3);
    Player* p = TestPlayers::Computer();
    Dead(p, tile, 5000);
    p->deathNavPoint = 0;
    p->respawnNavPoint = 1;
    Player_Heartbeat(p);
    const Thing* car = p->vehicle.get();
    ASSERT_NE(car, nullptr);
    EXPECT_NEAR(car->pos().x, 0.0f, 1e-4f);
    EXPECT_NEAR(car->pos().y, 10.0f, 1e-4f);
    // Row 2 is the car's forward axis: from (0, 0, 0) to (30, 0, 0) gives the unit vector (1, 0,
    // 0). Row 1 stays upright.
    EXPECT_NEAR(car->mtxRows.v[2].x, 1.0f, 1e-4f) << "facing the respawn point";
    EXPECT_NEAR(car->mtxRows.v[1].y, 1.0f, 1e-4f);
    EXPECT_EQ(p->deathNavPoint, -1);
    EXPECT_EQ(p->respawnNavPoint, -1);
}

// A chain of seven points 100 apart along z; the arrow's target at the last.
class Route : public Heartbeat {
protected:
    void SetUp() override
    {
        Heartbeat::SetUp();
        TestEnv::NavGraph g;
        for (int i = 0; i < 7; i++)
            g.points.push_back({{0, 0, 100.0f * f32(i), 1}});
        for (int i = 0; i < 6; i++)
            g.Connect(i, i + 1);
        Install(&g);
        player_ = TestPlayers::Human(1);
        CarAParams params = *TestEnv::TestCarParams(Vector4{0, 0, -10, 1}, Port_PtrToHandle(player_));
        car_ = reinterpret_cast<CarA*>(ThingManager_VORDA_CreateThing(THING_CAR, &params));
        ASSERT_NE(car_, nullptr);
        player_->vehicle = H32<Thing>::From(&car_->base);
        car_->navPointIndex = 0;
        target_ = Vector4{0, 0, 600, 1};
        g_TargetArrow.position = H32<Vector4>::From(&target_);
        g_TargetArrow.nearestNavPoint = 6;
    }
    u32 Point(s32 i) { return Port_PtrToHandle(NavHolder_GetNavPoint(i)); }
    Player* player_ = nullptr;
    CarA* car_ = nullptr;
    Vector4 target_{};
};

TEST_F(Route, TheRouteLeadsToTheArrowAndItsWayPointLiesAbout300Ahead)
{
    // An expired timer makes the heartbeat search for a route; the search then restarts it at 900
    // or more.
    car_->navTimer = 0;
    Player_Heartbeat(player_);
    ASSERT_EQ(car_->path[0], Point(0));
    ASSERT_EQ(car_->path[6], Point(6));
    EXPECT_GE(car_->navTimer, 900);
    EXPECT_NEAR(car_->navDist, car_->pathLength + 10.0f, 1e-3f) << "behind the first point";
    EXPECT_EQ(g_TargetArrow.wayPoint.v, Point(3)) << "10 + 100 + 100 + 100 passes 300";
    EXPECT_EQ(g_TargetArrow.switchCount, 0);

    g_TargetArrow.switchCount = 5;
    Player_Heartbeat(player_);
    EXPECT_EQ(g_TargetArrow.switchCount, 5) << "the same way point is not switched again";

    // From z = 250 the next point is 3, at 50, and points 4, 5 and 6 lie at 150, 250 and 350 along
    // the route. Point 6 is the first past 300, so it becomes the way point and 3 the previous
    // one.
    car_->base.pos().z = 250;
    Player_Heartbeat(player_);
    EXPECT_NEAR(car_->navDist, car_->pathLength - 300.0f + 50.0f, 1e-3f);
    EXPECT_EQ(g_TargetArrow.wayPoint.v, Point(6));
    EXPECT_EQ(g_TargetArrow.prevWayPoint.v, Point(3));

    // A route cut short: the arrow points at the target itself.
    car_->path[4] = 0;
    Player_Heartbeat(player_);
    EXPECT_EQ(g_TargetArrow.wayPoint.v, 0u);
    EXPECT_NEAR(car_->navDist, 350.0f, 1e-3f);
}

TEST_F(Route, AWayPointCycleOfSkippedPointsEndsTheSearch)
{
    // With no arrow target, the goal in mode 3 comes from following nextWayPoint.
    g_TargetArrow.position = {};
    GameSettings_SetCodeVariable(CV_VERSUS_MODE, 0, 3);
    // The links form a ring, 0 to 6 and back to 0, and type 1 makes each point one to skip. A
    // search that just walked on until it met a usable point would not return.
    for (s32 i = 0; i < 7; i++) {
        NavHolder_GetNavPoint(i)->type = 1;
        NavHolder_GetNavPoint(i)->nextWayPoint = (i + 1) % 7;
    }
    car_->navTimer = 0;
    car_->path[0] = 0;
    Player_Heartbeat(player_);
    EXPECT_EQ(car_->path[0], 0u) << "no goal: no route";
    // The timer restarts after a failed search too, so the search is not repeated on every frame.
    EXPECT_GE(car_->navTimer, 900);

    // From point 0 the walk skips 1 and 2 and stops at 3. The path then runs from 0 to 3 with a
    // null entry behind the last.
    NavHolder_GetNavPoint(3)->type = 0;
    car_->navTimer = 0;
    Player_Heartbeat(player_);
    EXPECT_EQ(car_->path[0], Point(0));
    EXPECT_EQ(car_->path[3], Point(3));
    EXPECT_EQ(car_->path[4], 0u) << "the route ends at the first way point not skipped";
}

TEST_F(Heartbeat, TheDisplayReportsTheLostVehicleOnceAndTheScoreWhenItChanged)
{
    Player* p = TestPlayers::Human(1);
    p->thingLost = 1;
    p->scoreDirty = 1;
    p->stuntPoints = 12345678;
    InterfaceHudInfo info{};
    Player_GetInterfaceInfo(p, &info);
    EXPECT_EQ(info.state[0], 1);
    EXPECT_STREQ(info.text, "1234567") << "eight characters hold seven digits";
    EXPECT_EQ(p->scoreDirty, 0);
    Player_GetInterfaceInfo(p, &info);
    // State 1 is given once for the lost vehicle; the next call already gives 2.
    EXPECT_EQ(info.state[0], 2);
}

} // namespace

namespace {

// A human's car shakes its pad by the velocity change of a hit: e = |dv| x 0.06,
// a kick above 2, then a shake of 0.3, 0.5, 0.7 or 0.8 s (32 ms per unit of strength x seconds).
TEST_F(Heartbeat, ImpactsRumbleTheDriversPadByTheirVelocityChange)
{
    Player* p = TestPlayers::Human(1);
    CarAParams params = *TestEnv::TestCarParams(Vector4{0, 0, 0, 1}, Port_PtrToHandle(p));
    Thing* car = ThingManager_VORDA_CreateThing(THING_CAR, &params);
    ASSERT_NE(car, nullptr);
    const s32 pad = p->device;
    ASSERT_GE(pad, 0);
    struct Case {
        f32 e;
        s32 ms;
    };
    // Durations are 32 ms times the seconds, cut to whole ms: 32 x 0.3 = 9.6 gives 9, 32 x 0.5
    // gives 16 and 32 x 0.7 = 22.4 gives 22. The impulse is worked backwards from e: for e = 1 it
    // is 1 / 0.06 x 10, about 167, which gives mass 10 a dv of about 16.7.
    for (const Case& k : {Case{1.0f, 9}, Case{2.5f, 16}, Case{5.0f, 22}}) {
        SCOPED_TRACE(k.e);
        rumbleStatus[pad] = {};
        CollisionInfo c{};
        c.pos = Vector4{0, -1, 0, 1};
        c.normal = Vector4{0, 1, 0, 0};
        c.thingA = H32<Thing>::From(car);
        // Mass 10: dv = impulse / 10.
        CarA_DynamicCollideImpact(car, &c, 0, k.e / 0.06f * 10.0f);
        EXPECT_EQ(rumbleStatus[pad].duration, k.ms);
        EXPECT_EQ(rumbleStatus[pad].active, 1);
    }
    EXPECT_FALSE(TestPads::Rumbles(pad).empty());
}

} // namespace
