// The creature of the driving folder with its creatures, headless: the game's own main loop from
// the title into the level, in a fresh process under the deterministic
// switch. The creature appears at a node of its volume, walks between the
// nodes, stands while player 1's car is beside it, walks on once the car is
// gone, and goes when the camera's point is 600 units away; a second run
// tells the same story.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "ai.h"
#include "camera.h"
#include "components.h"
#include "creature.h"
#include "fresh_process.h"
#include "frame_of_play.h"
#include "test_env.h"
#include "testland.h"

namespace {

// The story's turns, in frames of play at 60 a second.
constexpr int kCarNear = 900, kCarBack = 1100, kCarFar = 1500, kPlayFrames = 1800;

f32 FlatDist(const Vector4& a, const Vector4& b) { return std::hypot(a.x - b.x, a.z - b.z); }

/** The camera's point 150 units ahead. */
Vector4 CameraPoint(const Camera* c) { return {c->pos.x + 150 * c->dir.x, c->pos.y + 150 * c->dir.y, c->pos.z + 150 * c->dir.z, 1}; }

void Place(Thing* car, const Vector4& at)
{
    car->pos() = at;
    car->vel = Vector4{0, 0, 0, 0};
}

// Prints the story: where the creature appeared, how far it walked and how
// many nodes it went for, whether it stood while the car was near, whether it
// walked on, and when it went.
void Story(const std::string& data)
{
    int spawnFrame = 0, goneFrame = 0, nodeChanges = 0, nearFrames = 0, standingFrames = 0;
    f32 walked = 0, walkedAfter = 0, movedWhileNear = 0;
    u32 lastNode = 0;
    Vector4 last{};
    TestEnv::PlayFromTitle(data, kPlayFrames, {}, [&](int frame) {
        AICreature* mind = gs_pCurrentAICreature;
        Player* human = PlayerManager_GetHumanPlayerByIndex(0);
        Thing* car = human ? human->vehicle.get() : nullptr;
        Camera* cam = CameraManager_GetCameraByIndex(0);
        ASSERT_NE(car, nullptr);
        ASSERT_NE(cam, nullptr);
        Creature* c = mind && mind->ai.state == 2 ? Port_Resolve<Creature>(mind->AsPlayer()->vehicle.v) : nullptr;
        if (c && !spawnFrame) {
            spawnFrame = frame;
            f32 best = 1e9f;
            for (const Vector4& n : Testland::kCreatureNodes)
                best = std::fmin(best, FlatDist(n, c->base.pos()));
            printf("spawn: at a node %s, %.0f from the camera point\n", best < 1.0f ? "yes" : "no",
                   FlatDist(CameraPoint(cam), c->base.pos()));
            last = c->base.pos();
            lastNode = mind->node.v;
        }
        if (c && spawnFrame) {
            const f32 step = FlatDist(last, c->base.pos());
            last = c->base.pos();
            if (frame < kCarNear)
                walked += step;
            else if (frame >= kCarNear + 30 && frame < kCarBack)
                movedWhileNear += step;
            else if (frame >= kCarBack + 60 && frame < kCarFar)
                walkedAfter += step;
            if (mind->node.v != lastNode) {
                nodeChanges++;
                lastNode = mind->node.v;
            }
            if (frame >= kCarNear + 30 && frame < kCarBack) {
                nearFrames++;
                standingFrames += mind->nearestCar != 0 && mind->AsPlayer()->stickY == 0;
            }
        }
        // The car comes beside the creature, goes back to its start, then far off.
        if (c && frame >= kCarNear && frame < kCarBack)
            Place(car, {c->base.pos().x + Testland::kCreatureNearCar / 2, 1, c->base.pos().z, 1});
        else if (frame >= kCarBack && frame < kCarBack + 5)
            Place(car, {-5, 1, 0, 1});
        else if (frame >= kCarFar && frame < kCarFar + 5)
            Place(car, {-150, 1, -150, 1});
        if (frame > kCarFar && !goneFrame && spawnFrame && !c) {
            goneFrame = frame;
            printf("gone: %s\n", mind && mind->ai.state == 0 ? "the mind is free" : "the mind is not free");
        }
    });
    printf("walk: %s, %d node changes\n", walked > 10.0f ? "walked" : "stood", nodeChanges > 0 ? 1 : 0);
    printf("near: stood %d of %d frames, moved %.0f\n", standingFrames, nearFrames, movedWhileNear);
    printf("after: %s\n", walkedAfter > 5.0f ? "walked on" : "stood on");
    printf("gone: within %s\n", goneFrame && goneFrame < kCarFar + 120 ? "two seconds" : "never");
}

TEST(CreatureScenario, ItAppearsWalksStandsForTheCarAndGoesAndTwoRunsMatch)
{
    const std::string data = TestEnv::MakeTempDir("creature-scenario");
    Testland::Model m = Testland::Drive();
    ASSERT_TRUE(Testland::Write(data, m));
    const std::vector<std::string> env = {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "ZOLT_TESTDRIVE=1"};
    const TestEnv::FreshRun one = TestEnv::RunFresh("one", env, [&] { Story(data); });
    const TestEnv::FreshRun two = TestEnv::RunFresh("two", env, [&] { Story(data); });
    ASSERT_EQ(one.status, 0) << one.err;
    const auto lines = [](const std::string& out) {
        std::vector<std::string> all;
        for (const char* p : {"spawn: ", "walk: ", "near: ", "after: ", "gone: "})
            for (const std::string& l : TestEnv::PrintedLines(out, p))
                all.push_back(p + l);
        return all;
    };
    const std::vector<std::string> story = lines(one.out);
    ASSERT_EQ(story.size(), 6u) << one.out;
    EXPECT_EQ(story[0].rfind("spawn: at a node yes, ", 0), 0u) << story[0];
    int dist = 0;
    ASSERT_EQ(sscanf(story[0].c_str(), "spawn: at a node yes, %d from", &dist), 1) << story[0];
    EXPECT_GT(dist, 400);
    EXPECT_LT(dist, 600);
    EXPECT_EQ(story[1], "walk: walked, 1 node changes");
    EXPECT_EQ(story[2].rfind("near: stood ", 0), 0u);
    int stood = 0, of = 0;
    ASSERT_EQ(sscanf(story[2].c_str(), "near: stood %d of %d", &stood, &of), 2) << story[2];
    EXPECT_EQ(stood, of) << story[2];
    EXPECT_GT(of, 100);
    EXPECT_EQ(story[3], "after: walked on");
    EXPECT_EQ(story[4], "gone: the mind is free");
    EXPECT_EQ(story[5], "gone: within two seconds");
    EXPECT_EQ(lines(two.out), story) << "a second run";
}

} // namespace
