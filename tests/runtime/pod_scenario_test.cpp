// Car 0's drop pod in a session of the driving folder, headless: the game's
// own main loop from the title into the level in a fresh process under the
// deterministic switch. The pod rides on player 1's car and plays its model
// there; two runs give the same pod, frame for frame.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "camera.h"
#include "components.h"
#include "fresh_process.h"
#include "game_main.h"
#include "game_states.h"
#include "gx_recorder.h"
#include "motion.h"
#include "port_state.h"
#include "sdk_card.h"
#include "state.h"
#include "test_arena.h"
#include "test_env.h"
#include "testland.h"
#include "thing_manager.h"

namespace {

constexpr int kFrameLimit = 5000;
constexpr int kTitleFramesBeforeRace = 3;
constexpr int kPlayFrames = 240;

void Play(const std::string& data, const std::function<void(int)>& eachPlayFrame)
{
    TestEnv::EnsureGameHeap();
    GXRec::Install();
    SDL_free(g_port.dataDir);
    g_port.dataDir = SDL_strdup(data.c_str());
    CARDInit();
    ASSERT_EQ(Main_Init(), 1);
    int frames = 0, titleFrames = 0, play = 0;
    while (frames++ < kFrameLimit && play < kPlayFrames && Main_Loop()) {
        const s32 state = StateManager_CurrState();
        if (state == STATE_TITLE_SCREEN && ++titleFrames == kTitleFramesBeforeRace) {
            StateProgressionManager_SetProgressionID(0, 0);
            StateManager_QueueChange(STATE_PROGRESSION_MANAGER);
        }
        if (state == STATE_GAME_PLAY)
            eachPlayFrame(++play);
    }
    EXPECT_EQ(play, kPlayFrames) << "frames of play";
}

bool OnList(const ThingList& list, const Thing* t)
{
    for (u32 h = list.head; h; h = Port_Resolve<Thing>(h)->next)
        if (Port_Resolve<Thing>(h) == t)
            return true;
    return false;
}

// One run's pod, a line every 20 frames: its phase, time and drop point.
std::vector<std::string> PodRun(const std::string& data, const char* part)
{
    const std::vector<std::string> env = {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "ZOLT_TESTDRIVE=1",
                                          "ZOLT_AUTOINPUT=90:a*120"};
    const TestEnv::FreshRun run = TestEnv::RunFresh(part, env, [&] {
        f32 firstTime = -1.0f;
        bool looped = false;
        f32 farthest = 0.0f;
        Play(data, [&](int frame) {
            const Camera* c = CameraManager_GetCameraByIndex(0);
            ASSERT_NE(c, nullptr);
            const Player* player = Port_Resolve<Player>(c->player);
            ASSERT_NE(player, nullptr);
            CarA* car = Port_Resolve<CarA>(player->vehicle);
            ASSERT_NE(car, nullptr);
            const Pod* pod = reinterpret_cast<const Pod*>(ThingManager_Slot(THING_POD, 0));
            ASSERT_FALSE(pod->base.flags & THING_FLAG_FREE) << "frame " << frame;
            ASSERT_TRUE(OnList(car->motionState.slaves, &pod->base)) << "the pod rides on the car";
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
