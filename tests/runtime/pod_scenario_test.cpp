// Car 0's drop pod in a session of the driving folder, headless: the game's
// own main loop from the title into the level in a fresh process under the
// deterministic switch. The pod rides on player 1's car and plays its model
// there; two runs give the same pod, frame for frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "camera.h"
#include "components.h"
#include "frame_of_play.h"
#include "fresh_process.h"
#include "motion.h"
#include "test_env.h"
#include "testland.h"
#include "thing_manager.h"

namespace {

constexpr int kPlayFrames = 240;

// One run's pod, a line every 20 frames: its phase, time and drop point.
std::vector<std::string> PodRun(const std::string& data, const char* part)
{
    const std::vector<std::string> env = {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "ZOLT_TESTDRIVE=1",
                                          "ZOLT_AUTOINPUT=90:a*120"};
    const TestEnv::FreshRun run = TestEnv::RunFresh(part, env, [&] {
        f32 firstTime = -1.0f;
        bool looped = false;
        f32 farthest = 0.0f;
        TestEnv::PlayFromTitle(data, kPlayFrames, {}, [&](int frame) {
            const Camera* c = CameraManager_GetCameraByIndex(0);
            ASSERT_NE(c, nullptr);
            const Player* player = c->player.get();
            ASSERT_NE(player, nullptr);
            CarA* car = Port_Resolve<CarA>(player->vehicle.v);
            ASSERT_NE(car, nullptr);
            Pod* pod = reinterpret_cast<Pod*>(ThingManager_Slot(THING_POD, 0));
            ASSERT_FALSE(pod->base.flags & THING_FLAG_FREE) << "frame " << frame;
            ASSERT_TRUE(ThingManagerList_Get(&car->motionState.slaves, &pod->base)) << "the pod rides on the car";
            const MotionLayer& l = pod->motion.layer;
            firstTime = firstTime < 0.0f ? l.time : firstTime;
            looped |= l.phase == MOTION_LOOP && l.time != firstTime;
            // The drop point is worked out in the world every frame, in reach of the car.
            const Vector4 d{pod->dropPoint.x - car->base.pos().x, pod->dropPoint.y - car->base.pos().y,
                            pod->dropPoint.z - car->base.pos().z, 0};
            farthest = std::fmax(farthest, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
            if (frame % 20 == 0)
                printf("pod %d: phase %u time %.4f drop %.3f %.3f %.3f\n", frame, l.phase, double(l.time),
                       double(pod->dropPoint.x), double(pod->dropPoint.y), double(pod->dropPoint.z));
        });
        EXPECT_TRUE(looped) << "the model went on from its intro into its loop";
        EXPECT_LT(farthest, 10.0f) << "the drop point stays with the car";
    });
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    return TestEnv::PrintedLines(run.out, "pod ");
}

TEST(PodScenario, ThePodPlaysOnTheCarAndTwoRunsMatch)
{
    const std::string data = TestEnv::MakeTempDir("pod-scenario");
    ASSERT_TRUE(Testland::Write(data, Testland::Drive()));
    const std::vector<std::string> one = PodRun(data, "one"), two = PodRun(data, "two");
    EXPECT_EQ(one.size(), size_t(kPlayFrames / 20));
    EXPECT_EQ(one, two);
}

} // namespace
