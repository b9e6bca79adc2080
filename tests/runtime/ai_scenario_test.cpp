// The computer drivers of the race folder, headless: the game's own main loop
// from the title into the level, in a fresh process under the deterministic
// switch. Tile 1's computer drives the race line round the nav loop, its way
// point printed as it changes, and fires its gun as it passes player 1's car
// parked beside the line; the dynamic tile's car comes while the camera is
// near it, goes when the camera is far and comes again when it is back; a
// second run tells the same story.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ai_car.h"
#include "camera.h"
#include "components.h"
#include "frame_of_play.h"
#include "fresh_process.h"
#include "player.h"
#include "test_env.h"
#include "testland.h"
#include "thing_kinds.h"
#include "thing_manager.h"
#include "trigger.h"

namespace {

// Frames of play at 60 a second: the laps, then the camera leaves the dynamic
// tile and comes back.
constexpr int kLapFrames = 2700, kCameraAway = 2760, kCameraBack = 3060, kPlayFrames = 3360;
constexpr int kWayPoints = 8, kLaps = 2;
// Player 1's car waits 15 units outside the line halfway from way point 5 to
// 6, nearer than 6 is from 5 (placed until the start lock is over), and far
// off while the camera is away.
constexpr int kParkUntil = 90;
constexpr Vector4 kParked{-27.0f, 1.0f, -65.0f, 1.0f}, kAway{-5.0f, 1.0f, 250.0f, 1.0f};

f32 Dist(const Vector4& a, const Vector4& b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

void Place(Thing* car, const Vector4& at)
{
    car->pos() = at;
    car->vel = Vector4{0, 0, 0, 0};
}

Player* DriverOf(const CarA* car)
{
    return car ? reinterpret_cast<const Thing*>(car)->player.get() : nullptr;
}

// Prints the story: "wp: <frame> <way point>" on each change of tile 1's way
// point, "fire: <frame> <distance to player 1's car>" on each frame it fires,
// "dynamic: <frame> <here|gone> <camera distance>" on each change of the
// dynamic tile's car, and at the end "shots: <the most shots alive at once>".
void Story(const std::string& data)
{
    s32 lastWay = -2;
    bool dynamicHere = false;
    int mostShots = 0;
    TestEnv::PlayFromTitle(data, kPlayFrames, {}, [&](int frame) {
        Player* human = PlayerManager_GetHumanPlayerByIndex(0);
        Thing* mine = human ? Tac_LiveThing(human->vehicle.v, THING_CAR) : nullptr;
        Player* driver = DriverOf(Tac_TileCar(World_GetTileCar(1)));
        const Camera* cam = CameraManager_GetCameraByIndex(0);
        ASSERT_NE(mine, nullptr);
        ASSERT_NE(driver, nullptr);
        ASSERT_NE(cam, nullptr);
        if (frame < kParkUntil || (frame >= kCameraBack && frame < kCameraBack + 5))
            Place(mine, kParked);
        else if (frame >= kCameraAway && frame < kCameraAway + 5)
            Place(mine, kAway);
        const AICar* ai = AICar_Of(driver);
        if (ai->wayPoint != lastWay) {
            lastWay = ai->wayPoint;
            printf("wp: %d %d\n", frame, lastWay);
        }
        const Thing* computer = driver->vehicle.get();
        if (driver->buttonsHeld & (1u << ACTION_FIRE))
            printf("fire: %d %.0f\n", frame, double(Dist(computer->pos(), mine->pos())));
        int live = 0;
        for (const ThingSlotProjectile& p : g_thingManager_VORDA.projectiles)
            live += !(p.base.flags & (THING_FLAG_FREE | THING_FLAG_RELEASED));
        mostShots = std::max(mostShots, live);
        const CarA* dynamic = Tac_TileCar(World_GetTileCar(2));
        if ((dynamic != nullptr) != dynamicHere) {
            dynamicHere = dynamic != nullptr;
            printf("dynamic: %d %s %.0f\n", frame, dynamicHere ? "here" : "gone",
                   double(Dist(cam->pos, Testland::kDynamicTile)));
        }
    });
    printf("shots: %d\n", mostShots);
    fflush(stdout);
}

struct Event {
    int frame = 0, value = 0;
};

std::vector<Event> Events(const std::string& out, const char* prefix)
{
    std::vector<Event> events;
    for (const std::string& l : TestEnv::PrintedLines(out, prefix)) {
        Event e;
        if (sscanf(l.c_str(), "%d %d", &e.frame, &e.value) == 2)
            events.push_back(e);
        else
            ADD_FAILURE() << prefix << l;
    }
    return events;
}

TEST(AIScenario, TheComputerLapsTheLineFiresAtTheParkedCarAndTheDynamicCarFollowsTheCamera)
{
    const std::string data = TestEnv::MakeTempDir("ai-scenario");
    ASSERT_TRUE(Testland::Write(data, Testland::ComputerRace()));
    const std::vector<std::string> env = {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1"};
    const TestEnv::FreshRun one = TestEnv::RunFresh("one", env, [&] { Story(data); });
    const TestEnv::FreshRun two = TestEnv::RunFresh("two", env, [&] { Story(data); });
    ASSERT_TRUE(one.ran) << one.err;
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(two.status, 0) << two.err;

    // The way points in the line's order from the first, for two laps within the bound.
    const std::vector<Event> way = Events(one.out, "wp: ");
    ASSERT_GE(way.size(), size_t(kLaps * kWayPoints + 1)) << one.out;
    EXPECT_EQ(way[0].value, 0);
    for (size_t i = 1; i <= size_t(kLaps * kWayPoints); i++)
        EXPECT_EQ(way[i].value, way[i - 1].value == kWayPoints - 1 ? 0 : way[i - 1].value + 1) << "change " << i;
    EXPECT_LT(way[kLaps * kWayPoints].frame, kLapFrames);

    // It fires near the parked car on each lap (it comes by way point 6 once a
    // lap), and nowhere else.
    const std::vector<Event> fire = Events(one.out, "fire: ");
    std::vector<int> firesPerLap(kLaps);
    for (const Event& f : fire) {
        EXPECT_LE(f.value, Testland::kComputerChaseDist + 5) << "fired at frame " << f.frame;
        for (int lap = 0; lap < kLaps; lap++)
            firesPerLap[size_t(lap)] += f.frame > way[size_t(lap * kWayPoints)].frame &&
                                        f.frame <= way[size_t((lap + 1) * kWayPoints)].frame;
    }
    for (int lap = 0; lap < kLaps; lap++)
        EXPECT_GT(firesPerLap[size_t(lap)], 0) << "lap " << lap;
    const std::vector<std::string> shots = TestEnv::PrintedLines(one.out, "shots: ");
    ASSERT_EQ(shots.size(), 1u) << one.out;
    EXPECT_GT(std::stoi(shots[0]), 0) << "the presses fire the gun";

    // The dynamic car: here while the camera is within reach, gone once it is
    // far, here again when it is back.
    const std::vector<std::string> dynamic = TestEnv::PrintedLines(one.out, "dynamic: ");
    ASSERT_EQ(dynamic.size(), 3u) << one.out;
    int frames[3] = {}, dist[3] = {};
    char state[3][8] = {};
    for (size_t i = 0; i < 3; i++)
        ASSERT_EQ(sscanf(dynamic[i].c_str(), "%d %7s %d", &frames[i], state[i], &dist[i]), 3) << dynamic[i];
    EXPECT_STREQ(state[0], "here");
    EXPECT_LT(frames[0], 120);
    EXPECT_GT(dist[0], Testland::kDynamicNear);
    EXPECT_LT(dist[0], Testland::kDynamicFar);
    EXPECT_STREQ(state[1], "gone");
    EXPECT_GT(frames[1], kCameraAway);
    EXPECT_LT(frames[1], kCameraAway + 60);
    EXPECT_GE(dist[1], Testland::kDynamicFar);
    EXPECT_STREQ(state[2], "here");
    EXPECT_GT(frames[2], kCameraBack);
    EXPECT_LT(frames[2], kCameraBack + 60);

    for (const char* p : {"wp: ", "fire: ", "dynamic: ", "shots: "})
        EXPECT_EQ(TestEnv::PrintedLines(two.out, p), TestEnv::PrintedLines(one.out, p)) << "a second run, " << p;
}

} // namespace
