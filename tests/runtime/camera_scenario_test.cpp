// The cameras in a session of the driving folder, headless: the game's own
// main loop from the title into the level, each in a fresh process under the
// deterministic switch. Player 1's chase camera trails its car, the level's
// timers hand every camera to a look-at on tile 0's car and back (also when
// a level has grown the start tiles, which moves them out of the world pack),
// the world's camera effect emitter rides ahead of the camera, and with two
// players each view feeds its own sound listener and its display's place on
// the screen.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "audio.h"
#include "camera.h"
#include "components.h"
#include "frame_of_play.h"
#include "fresh_process.h"
#include "game_settings.h"
#include "math3d.h"
#include "test_env.h"
#include "testland.h"
#include "world.h"

namespace {

constexpr int kFramesPerSecond = 60; // the deterministic step

Vector4 Minus(const Vector4& a, const Vector4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0}; }
f32 Dot3(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
f32 Length(const Vector4& v) { return std::sqrt(Dot3(v, v)); }
Vector4 Unit(const Vector4& v)
{
    const f32 l = Length(v);
    return {v.x / l, v.y / l, v.z / l, 0};
}

Thing* VehicleOf(const Camera* c)
{
    const Player* p = c->player.get();
    return p ? p->vehicle.get() : nullptr;
}

/** `offset` in the axes of the thing's matrix. */
Vector4 InAxesOf(const Thing* t, const Vector4& offset)
{
    Vector4 at = offset, out;
    at.w = 1.0f;
    XformVec(&t->mtxRows, &at, &out);
    return out;
}

// Plays the driving folder `data`, written from `m`, from the title to half a
// second past the look-at show, checking player 1's camera every frame;
// `leveled`: a level that grows the start tiles by one was applied.
void PlayTheShow(const std::string& data, const Testland::Model& m, bool leveled)
{
    const Testland::CameraShow show = *m.world.cameras;
    const int lookAtFrame = int(show.lookAtMs) * kFramesPerSecond / 1000;
    const int playerFrame = int(show.playerMs) * kFramesPerSecond / 1000;
    int firstLookAt = 0, lastLookAt = 0, fxFrames = 0, trailFrames = 0, drivingFor = 0;
    TestEnv::PlayFromTitle(data, playerFrame + 30, {}, [&](int frame) {
        if (frame == 1) {
            const u32 tiles = u32(m.world.tiles.size()) + (leveled ? 1 : 0);
            EXPECT_EQ(g_worldData.world->numTileCars, tiles) << "start tiles";
        }
        Camera* c = CameraManager_GetCameraByIndex(0);
        ASSERT_NE(c, nullptr);
        Thing* car = VehicleOf(c);
        ASSERT_NE(car, nullptr);
        const u32 type = c->mode.get()[0];
        const Player* player = c->player.get();

        // The emitter: the camera's position plus the car's velocity times the lead.
        if (const Thing* fx = c->cameraFx.get()) {
            const Vector4 want = {c->pos.x + car->vel.x * show.fxLead, c->pos.y + car->vel.y * show.fxLead,
                                  c->pos.z + car->vel.z * show.fxLead, 1};
            EXPECT_LT(Length(Minus(fx->pos(), want)), 1e-3f) << "frame " << frame;
            fxFrames++;
        }

        // Once the car has driven on the ground for two seconds, and until the look-at,
        // the chase camera trails it: as far behind its target, and as high above it,
        // as the chase entry's distance, height and downward look put it.
        const CarA* driven = reinterpret_cast<const CarA*>(car);
        const bool driving = driven->airTime == 0 && driven->groundedScale > 0.0f &&
                             car->vel.x * car->vel.x + car->vel.z * car->vel.z > 25.0f;
        drivingFor = driving ? drivingFor + 1 : 0;
        if (drivingFor >= 2 * kFramesPerSecond && frame < lookAtFrame) {
            CameraInfo info{};
            info.fov = 60.0f;
            ThingOp<ThingCameraFn>(car, THING_V_GET_CAMERA_ORIENTATION)(car, player->cameraIndex, &info);
            const CameraSubMode* e = info.subMode.get();
            ASSERT_NE(e, nullptr);
            ASSERT_EQ(e->type, CAMERA_SUB_CHASE);
            const CameraChaseParams* p = Port_Resolve<CameraChaseParams>(e->params);
            const f32 slope = std::sqrt(1.0f + p->lookDrop * p->lookDrop);
            const f32 behind = p->distance / slope, above = p->height + p->distance * p->lookDrop / slope;
            Vector4 nose = car->axis(2);
            nose.y = 0.0f;
            nose = Unit(nose);
            const Vector4 back = Minus(info.target, c->pos);
            EXPECT_NEAR(Dot3(back, nose), behind, 0.1f * behind) << "frame " << frame;
            EXPECT_NEAR(c->pos.y - info.target.y, above, 0.1f * above) << "frame " << frame;
            EXPECT_NEAR(Dot3(back, {nose.z, 0, -nose.x, 0}), 0.0f, 0.1f * behind) << "frame " << frame;
            EXPECT_EQ(type, CAMERA_PLAYER);
            // What it trails stands on drawn ground, or the view shows the car over nothing.
            const Vector4 at = car->pos(), lo = m.world.scene->groundLo, hi = m.world.scene->groundHi;
            EXPECT_TRUE(at.x >= lo.x && at.x <= hi.x && at.z >= lo.z && at.z <= hi.z)
                << "frame " << frame << ": the car at " << at.x << ", " << at.z << " is off the drawn ground";
            trailFrames++;
        }

        // The look-at holds from its timer to the next, on the car as it moves.
        if (type == CAMERA_LOOK_AT) {
            firstLookAt = firstLookAt ? firstLookAt : frame;
            EXPECT_EQ(lastLookAt ? lastLookAt + 1 : frame, frame) << "the look-at held";
            lastLookAt = frame;
            EXPECT_LT(Length(Minus(c->pos, InAxesOf(car, show.lookFrom))), 1e-3f) << "frame " << frame;
            const Vector4 aim = Unit(Minus(InAxesOf(car, show.lookAt), c->pos));
            EXPECT_GT(Dot3(c->dir, aim), 0.99999f) << "frame " << frame;
            EXPECT_FLOAT_EQ(g_window[0].fov, show.fov);
            EXPECT_TRUE(player->flags & PLAYER_FLAG_CAMERA_VIEWS_CAR);
        } else if (frame > lookAtFrame + 2) {
            EXPECT_EQ(type, CAMERA_PLAYER) << "frame " << frame;
        }
    });
    EXPECT_NEAR(firstLookAt, lookAtFrame, 2);
    EXPECT_NEAR(lastLookAt, playerFrame, 2);

    // The frames checked for the trailing chase camera: none while the car does not drive.
    printf("trailing: %d frames\n", trailFrames);
    EXPECT_EQ(fxFrames, playerFrame + 30);
}

TEST(CameraScenario, ChaseLookAtOnTheTimersAndTheEmitterAhead)
{
    const std::string data = TestEnv::MakeTempDir("camera-scenario");
    const Testland::Model m = Testland::Drive();
    ASSERT_TRUE(m.world.cameras);
    ASSERT_TRUE(Testland::Write(data, m));
    // testland's good level appends a start tile: the world's tiles move into the level's block.
    ASSERT_TRUE(Testland::WriteLevels(data, m));
    const std::string level = data + "/testland-levels/good.json";
    // A held from the unlock on for three seconds.
    std::vector<std::string> env = {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "ZOLT_TESTDRIVE=1",
                                    "ZOLT_AUTOINPUT=90:a*180"};
    std::vector<std::string> leveled = env;
    leveled.push_back("ZOLT_LEVEL=" + level);
    const auto show_ = [&](const std::string& part, const std::vector<std::string>& with) {
        return TestEnv::RunFresh(part, with, [&] { PlayTheShow(data, m, part == "level"); });
    };
    for (const TestEnv::FreshRun& run : {show_("one", env), show_("level", leveled)}) {
        const size_t trailing = run.out.find("trailing: ");
        if (trailing != std::string::npos)
            printf("camera scenario: %s",
                   run.out.substr(trailing, run.out.find('\n', trailing) + 1 - trailing).c_str());
        EXPECT_TRUE(run.ran) << run.err;
        EXPECT_EQ(run.status, 0) << run.err;
    }
}

TEST(CameraScenario, TwoPlayersGetAListenerAndADisplayPlaceEach)
{
    const std::string data = TestEnv::MakeTempDir("camera-scenario-two");
    Testland::Model m = Testland::Drive();
    m.world.tiles[1].port = 2;
    ASSERT_TRUE(Testland::Write(data, m));
    const std::vector<std::string> env = {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1"};
    const TestEnv::FreshRun run = TestEnv::RunFresh("two", env, [&] {
        // The second person chooses the first one's car.
        auto choose = [] { GameSettings_SetCodeVariable(203, 2, GameSettings_GetCodeVariable(203, 1)); };
        TestEnv::PlayFromTitle(data, 10, choose, [&](int frame) {
            if (frame != 10)
                return;
            ASSERT_EQ(CameraManager_GetActiveCameras(), 2u);
            EXPECT_EQ(g_numListeners, 1) << "two listeners (the count less one)";
            // By view: the display's place as it is rebuilt.
            const struct {
                s32 x, y;
            } kPlaces[] = {{0, 10}, {0, 230}};
            bool seen[2] = {};
            for (u32 i = 0; i < 2; i++) {
                SCOPED_TRACE(i);
                const Camera* c = CameraManager_GetCameraByIndex(i);
                Player* player = c->player.get();
                ASSERT_NE(player, nullptr);
                ASSERT_TRUE(player->view == 1 || player->view == 2) << player->view;
                const u32 v = u32(player->view - 1);
                seen[v] = true;
                // View v + 1 feeds listener v, with its camera's place this frame.
                EXPECT_EQ(g_listener[v].pos.x, c->pos.x);
                EXPECT_EQ(g_listener[v].pos.z, c->pos.z);
                EXPECT_EQ(g_listener[v].vel.z, c->vel.z);
                Thing* car = VehicleOf(c);
                ASSERT_NE(car, nullptr);
                const u32 flags = player->flags;
                player->flags |= PLAYER_FLAG_HUD_REBUILD;
                InterfaceHudInfo info{};
                ThingOp<ThingHudFn>(car, THING_V_GET_INTERFACE_INFO)(car, &info);
                player->flags = flags;
                EXPECT_EQ(info.x, kPlaces[v].x);
                EXPECT_EQ(info.y, kPlaces[v].y);
            }
            EXPECT_TRUE(seen[0] && seen[1]);
            EXPECT_NE(g_listener[0].pos.x, g_listener[1].pos.x) << "each listener its own camera's";
        });
    });
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
}

} // namespace
