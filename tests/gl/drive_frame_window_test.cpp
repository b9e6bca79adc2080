// Player 1's car in a frame of testland's driving folder drawn by the game's
// own main loop on OpenGL: the session runs as the headless camera scenario
// does (title, a race chosen there, the level played), and a frame of play
// after the start lock, the car settled on its tile behind its chase camera,
// is read back as it ends, before the display copy clears it. In another
// session the car is held short of the level's creature, heading at it, and
// the creature's figure shows past the car in its magenta skin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "camera.h"
#include "components.h"
#include "ai.h"
#include "creature.h"
#include "fresh_process.h"
#include "frame_of_play.h"
#include "gfx.h"
#include "gx_render.h"
#include "math3d.h"
#include "test_env.h"
#include "testland.h"

namespace {

constexpr int kW = 640, kH = 480;
constexpr int kFrameOfPlay = 120;
constexpr int kCreatureFrame = 400;

std::vector<u8> s_px;

// What the read-back frame was drawn from, as its scene ended.
struct Shot {
    Vector4 eye, forward, right, up;
    f32 fov;
    u32 cameraType;
    Matrix4 bone0; // player 1's car's first bone in the world
    GXColor ambient;
} s_shot;

// As the frame is read back: where it was drawn from.
void NoteTheShot()
{
    const GfxWindow& w = g_window[0];
    s_shot = {w.cameraPos, w.cameraRight, w.cameraAt, w.cameraUp, w.fov, 0, {}, g_pGDL->lightStates[0].ambientColor};
    const Camera* c = CameraManager_GetCameraByIndex(0);
    const Player* p = c ? Port_Resolve<Player>(c->player) : nullptr;
    const CarA* car = p ? Port_Resolve<CarA>(p->vehicle) : nullptr;
    const Matrix4* bones = car ? Port_Resolve<const Matrix4>(car->motionState.animMatrices) : nullptr;
    ASSERT_NE(bones, nullptr) << "player 1's car and its bones";
    s_shot.cameraType = Port_Resolve<u32>(c->mode)[0];
    s_shot.bone0 = bones[0];
}

Vector4 Sub(const Vector4& a, const Vector4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0}; }
f32 Dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The EFB pixel under a world point: the play view's perspective (its vertical
// angle the horizontal one's 1.0714 times over the 4:3 screen); the view's side
// vector points left on the screen.
const u8* Pixel(const Vector4& p)
{
    const Vector4 d = Sub(p, s_shot.eye);
    const f32 z = Dot(d, s_shot.forward);
    const f32 t = std::tan(s_shot.fov * 1.0714285f * 0.75f * 0.5f * f32(M_PI) / 180.0f);
    const f32 x = Dot(d, s_shot.right) / (z * t * (4.0f / 3.0f)), y = Dot(d, s_shot.up) / (z * t);
    const int px = int(std::floor((0.5f - 0.5f * x) * kW)), py = int(std::floor((0.5f - 0.5f * y) * kH));
    EXPECT_TRUE(px >= 0 && px < kW && py >= 0 && py < kH) << px << ", " << py;
    return &s_px[(size_t(std::clamp(py, 0, kH - 1)) * kW + size_t(std::clamp(px, 0, kW - 1))) * 4];
}

TEST(DriveFrame, PlayerOnesCarShowsAheadOfItsChaseCamera)
{
    const std::string data = TestEnv::MakeTempDir("drive-frame");
    ASSERT_TRUE(Testland::Write(data, Testland::Drive()));
    const TestEnv::FreshRun run = TestEnv::RunFresh(
        "opengl", {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "SDL_AUDIO_DRIVER=dummy"}, [&] {
            s_px = TestEnv::ReadFrameOfPlay(data, g_gxGL, kFrameOfPlay, NoteTheShot);
            ASSERT_FALSE(s_px.empty());
            EXPECT_EQ(s_shot.cameraType, u32(CAMERA_PLAYER));
            // The car model's lit panel faces the camera: its white material
            // under the ambient grey and the red parallel light. Where it
            // covers the ground (a point of its upper right half, in bone 0's
            // axes), green and blue are the ambient light's and red is above.
            Vector4 panel{0.7f, 0.7f, 0.0f, 1.0f}, at;
            XformVec(&s_shot.bone0, &panel, &at);
            at.w = 1.0f;
            const u8* px = Pixel(at);
            EXPECT_NEAR(px[1], s_shot.ambient.g, 3);
            EXPECT_NEAR(px[2], s_shot.ambient.b, 3);
            EXPECT_GT(px[0], px[1] + 20);
        });
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
}

// The level's creature while its mind drives it; null before it appears and after it goes.
Creature* TheCreature()
{
    AICreature* mind = gs_pCurrentAICreature;
    return mind && mind->ai.state == 2 ? Port_Resolve<Creature>(mind->AsPlayer()->vehicle) : nullptr;
}

// A point of the creature's figure in the world: `local` in bone `bone`'s axes.
Vector4 OnTheCreature(const Creature* c, u32 bone, Vector4 local)
{
    const Matrix4* bones = Port_Resolve<const Matrix4>(c->motion.animMatrices);
    EXPECT_NE(bones, nullptr);
    EXPECT_LT(bone, c->motion.numMatrices);
    Vector4 at{};
    if (bones && bone < c->motion.numMatrices)
        XformVec(&bones[bone], &local, &at);
    at.w = 1.0f;
    return at;
}

TEST(DriveFrame, TheCreatureShowsPastTheCarInItsSkin)
{
    const std::string data = TestEnv::MakeTempDir("drive-frame-creature");
    ASSERT_TRUE(Testland::Write(data, Testland::Drive()));
    const TestEnv::FreshRun run = TestEnv::RunFresh(
        "opengl", {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "SDL_AUDIO_DRIVER=dummy"}, [&] {
            int held = 0;
            Vector4 head{}, beside{};
            const auto holdTheCar = [&](int) {
                const Creature* c = TheCreature();
                Player* human = PlayerManager_GetHumanPlayerByIndex(0);
                Thing* car = human ? Port_Resolve<Thing>(human->vehicle) : nullptr;
                if (!c || !car)
                    return;
                // 15 units short of it along the chase camera's view, level:
                // the camera, following the car, then looks past it at the creature.
                const Camera* cam = CameraManager_GetCameraByIndex(0);
                if (!cam)
                    return;
                Vector4 ahead = cam->dir;
                const f32 len = std::hypot(ahead.x, ahead.z);
                ahead = len > 0 ? Vector4{ahead.x / len, 0, ahead.z / len, 0} : Vector4{0, 0, 1, 0};
                car->pos() = Vector4{c->base.pos().x - 15 * ahead.x, 1, c->base.pos().z - 15 * ahead.z, 1};
                car->vel = Vector4{0, 0, 0, 0};
                held++;
            };
            s_px = TestEnv::ReadFrameOfPlay(
                data, g_gxGL, kCreatureFrame,
                [&] {
                    NoteTheShot();
                    const Creature* c = TheCreature();
                    ASSERT_NE(c, nullptr) << "the creature is there as the frame is read";
                    // The head's middle (bone 3 is its foot), above the car's roof; and
                    // as high in the air 4 units to its side.
                    head = OnTheCreature(c, 3, {0, 0.4f, 0, 1});
                    const Vector4& r = s_shot.right;
                    const f32 len = std::sqrt(Dot(r, r));
                    beside = Vector4{head.x + 4 * r.x / len, head.y + 4 * r.y / len, head.z + 4 * r.z / len, 1};
                },
                holdTheCar);
            ASSERT_FALSE(s_px.empty());
            ASSERT_GT(held, 60) << "frames the car was held at the creature";
            // Lit magenta: the skin has no green, whatever the light, and
            // even the grey ambient alone leaves red and blue well above it.
            const u8* px = Pixel(head);
            EXPECT_LT(px[1], 16) << int(px[0]) << ", " << int(px[1]) << ", " << int(px[2]);
            EXPECT_GT(px[0], 40);
            EXPECT_GT(px[2], 40);
            const u8* off = Pixel(beside);
            EXPECT_GT(off[1], 40) << "beside the figure: " << int(off[0]) << ", " << int(off[1]) << ", " << int(off[2]);
        });
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
}

} // namespace
