// Player 1's car in a frame of testland's driving folder drawn by the game's
// own main loop on OpenGL: the session runs as the headless camera scenario
// does (title, a race chosen there, the level played), and a frame of play
// after the start lock, the car settled on its tile behind its chase camera,
// is read back as it ends, before the display copy clears it. In another
// session the car is held short of the level's creature, heading at it, and
// the creature's figure shows past the car in its magenta skin, lit from one
// side, which turns with the light (PC and GameCube folders, both renderers).
// A shot of the car's gun shows its texture in flight (PC and GameCube
// folders, both renderers); a sprite shot of its launcher shows the texture
// every sprite shot is drawn with (both renderers).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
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
#include "thing_kinds.h"
#include "thing_manager.h"
#include "weapons.h"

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
    const Player* p = c ? c->player.get() : nullptr;
    const CarA* car = p ? Port_Resolve<CarA>(p->vehicle.v) : nullptr;
    const Matrix4* bones = car ? car->motionState.animMatrices.get() : nullptr;
    ASSERT_NE(bones, nullptr) << "player 1's car and its bones";
    s_shot.cameraType = c->mode.get()[0];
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
            // under the ambient grey and a parallel light of the level's grey
            // and tile 1's red. Where it covers the ground (a point of its
            // upper right half, in bone 0's axes), green and blue are alike,
            // at least the ambient light's, and red is above.
            Vector4 panel{0.7f, 0.7f, 0.0f, 1.0f}, at;
            XformVec(&s_shot.bone0, &panel, &at);
            at.w = 1.0f;
            const u8* px = Pixel(at);
            EXPECT_NEAR(px[1], px[2], 3);
            EXPECT_GE(px[1], s_shot.ambient.g - 3);
            EXPECT_GT(px[0], px[1] + 20);
        });
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
}

// The level's creature while its mind drives it; null before it appears and after it goes.
Creature* TheCreature()
{
    AICreature* mind = gs_pCurrentAICreature;
    return mind && mind->ai.state == 2 ? Port_Resolve<Creature>(mind->AsPlayer()->vehicle.v) : nullptr;
}

// A point of the creature's figure in the world: `local` in bone `bone`'s axes.
Vector4 OnTheCreature(const Creature* c, u32 bone, Vector4 local)
{
    const Matrix4* bones = c->motion.animMatrices.get();
    EXPECT_NE(bones, nullptr);
    EXPECT_LT(bone, c->motion.numMatrices);
    Vector4 at{};
    if (bones && bone < c->motion.numMatrices)
        XformVec(&bones[bone], &local, &at);
    at.w = 1.0f;
    return at;
}

// Holds player 1's car 15 units short of the creature along the chase
// camera's view, level, each frame of play the creature is there: the
// camera, following the car, then looks past it at the creature. Counts the
// frames it held the car in `held`.
void HoldTheCarAtTheCreature(int& held)
{
    const Creature* c = TheCreature();
    Player* human = PlayerManager_GetHumanPlayerByIndex(0);
    Thing* car = human ? human->vehicle.get() : nullptr;
    const Camera* cam = CameraManager_GetCameraByIndex(0);
    if (!c || !car || !cam)
        return;
    Vector4 ahead = cam->dir;
    const f32 len = std::hypot(ahead.x, ahead.z);
    ahead = len > 0 ? Vector4{ahead.x / len, 0, ahead.z / len, 0} : Vector4{0, 0, 1, 0};
    car->pos() = Vector4{c->base.pos().x - 15 * ahead.x, 1, c->base.pos().z - 15 * ahead.z, 1};
    car->vel = Vector4{0, 0, 0, 0};
    held++;
}

TEST(DriveFrame, TheCreatureShowsPastTheCarInItsSkin)
{
    const std::string data = TestEnv::MakeTempDir("drive-frame-creature");
    ASSERT_TRUE(Testland::Write(data, Testland::Drive()));
    const TestEnv::FreshRun run = TestEnv::RunFresh(
        "opengl", {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "SDL_AUDIO_DRIVER=dummy"}, [&] {
            int held = 0;
            Vector4 head{}, beside{};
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
                [&](int) { HoldTheCarAtTheCreature(held); });
            ASSERT_FALSE(s_px.empty());
            ASSERT_GT(held, 60) << "frames the car was held at the creature";
            // Magenta: the skin has no green, whatever the light, and even the
            // grey ambient alone leaves red and blue well above it.
            const u8* px = Pixel(head);
            EXPECT_LT(px[1], 16) << int(px[0]) << ", " << int(px[1]) << ", " << int(px[2]);
            EXPECT_GT(px[0], 40);
            EXPECT_GT(px[2], 40);
            // Beside it the ground's checker, whose colours both hold green.
            const u8* off = Pixel(beside);
            EXPECT_GT(off[1], 40) << "beside the figure: " << int(off[0]) << ", " << int(off[1]) << ", " << int(off[2]);
        });
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
}

// The driving model's folders (written below a test's folder under these
// names) and the renderers the frames are read from.
struct Folder {
    const char* name;
    PackWriter::Layout layout;
};
constexpr Folder kFolders[] = {{"pc", PackWriter::Layout::PC}, {"gamecube", PackWriter::Layout::GameCube}};
struct Renderer {
    const char* name;
    const GXRenderer* renderer;
};
const Renderer kRenderers[] = {{"opengl", &g_gxGL}, {"sdl_gpu", &g_gxSDLGPU}};

// The sides of the creature's head (a box over [-0.4, 0.4] x [0, 0.8] x
// [-0.4, 0.4] in bone 3's axes) that face the camera as the frame is read,
// and where their middles show.
struct Side {
    int n;
    Vector4 middle;
};
std::vector<Side> s_sides;

void NoteTheHead()
{
    NoteTheShot();
    s_sides.clear();
    const Creature* c = TheCreature();
    ASSERT_NE(c, nullptr) << "the creature is there as the frame is read";
    const Matrix4* bones = c->motion.animMatrices.get();
    ASSERT_NE(bones, nullptr);
    for (int n = 0; n < 6; n++) {
        Vector4 normal{0, 0, 0, 0};
        (&normal.x)[n / 2] = n % 2 ? 1.0f : -1.0f;
        const Vector4 middle = OnTheCreature(c, 3, {normal.x * 0.4f, 0.4f + normal.y * 0.4f, normal.z * 0.4f, 1});
        const Matrix4& b = bones[3];
        const Vector4 out{normal.x * b.v[0].x + normal.y * b.v[1].x + normal.z * b.v[2].x,
                          normal.x * b.v[0].y + normal.y * b.v[1].y + normal.z * b.v[2].y,
                          normal.x * b.v[0].z + normal.y * b.v[1].z + normal.z * b.v[2].z, 0};
        const Vector4 toEye = Sub(s_shot.eye, middle);
        if (Dot(out, toEye) > 0.25f * std::sqrt(Dot(out, out) * Dot(toEye, toEye)))
            s_sides.push_back({n, middle});
    }
}

// Each side of the head in view, printed "side: <n> <red>": the brightest
// red of the skin (no green) in a patch round its middle. The skin's brighter
// texel has red 0xFF: under the grey ambient light alone (100) it shows 100,
// and a light that falls on the side adds to it.
void PrintTheHeadsSides()
{
    for (const Side& side : s_sides) {
        const u8* at = Pixel(side.middle);
        const size_t centre = size_t(at - s_px.data()) / 4;
        const int cx = int(centre % kW), cy = int(centre / kW);
        int red = -1;
        for (int y = std::max(0, cy - 3); y <= std::min(kH - 1, cy + 3); y++)
            for (int x = std::max(0, cx - 3); x <= std::min(kW - 1, cx + 3); x++) {
                const u8* p = &s_px[(size_t(y) * kW + size_t(x)) * 4];
                if (p[1] < 16)
                    red = std::max(red, int(p[0]));
            }
        printf("side: %d %d\n", side.n, red);
    }
}

// Turns the light the creature is drawn with to the other side: it draws at
// once in the frame, in the light state the frame before left current, which
// this makes a copy of that state with its direction reversed.
void TurnTheLight()
{
    GDL& l = *g_pGDL;
    constexpr s32 kSpare = GDL_LIGHT_STATES - 1;
    GDLLightState s = l.lightStates[m_curLightState >= 0 && m_curLightState < kSpare ? m_curLightState : 0];
    s.lightDir = Vector4{-s.lightDir.x, -s.lightDir.y, -s.lightDir.z, 0};
    l.lightStates[kSpare] = s;
    m_curLightState = kSpare;
}

// The creature's figure is lit: in the level's own light one side of its head
// shows brighter than the ambient light alone makes it, and with the light
// turned to the other side that side falls back to the ambient light; the
// skinned figure's normals turn with its bones. In the PC and the GameCube
// layout, on both renderers.
TEST(DriveFrame, TheCreatureIsLitFromOneSideThatTurnsWithTheLight)
{
    const std::string dir = TestEnv::MakeTempDir("drive-frame-creature-light");
    for (const Folder& f : kFolders)
        ASSERT_TRUE(Testland::Write(dir + "/" + f.name, Testland::Drive(), f.layout));
    // Every run starts before any is checked: a fresh process runs the test up to its own part.
    TestEnv::FreshRun runs[2][2][2]; // renderer, layout, light turned
    for (int r = 0; r < 2; r++)
        for (int k = 0; k < 2; k++)
            for (int turned = 0; turned < 2; turned++) {
                const std::string data = dir + "/" + kFolders[k].name;
                const GXRenderer& renderer = *kRenderers[r].renderer;
                runs[r][k][turned] = TestEnv::RunFresh(
                    std::string(kRenderers[r].name) + "-" + kFolders[k].name + (turned ? "-turned" : ""),
                    {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "SDL_AUDIO_DRIVER=dummy"}, [&] {
                        int held = 0;
                        s_px = TestEnv::ReadFrameOfPlay(data, renderer, kCreatureFrame, NoteTheHead, [&](int) {
                            HoldTheCarAtTheCreature(held);
                            if (turned)
                                TurnTheLight();
                        });
                        ASSERT_FALSE(s_px.empty());
                        ASSERT_GT(held, 60) << "frames the car was held at the creature";
                        PrintTheHeadsSides();
                    });
            }
    for (int r = 0; r < 2; r++)
        for (int k = 0; k < 2; k++) {
            SCOPED_TRACE(std::string(kRenderers[r].name) + " " + kFolders[k].name);
            std::map<int, int> red[2];
            for (int turned = 0; turned < 2; turned++) {
                const TestEnv::FreshRun& run = runs[r][k][turned];
                EXPECT_TRUE(run.ran) << run.err;
                EXPECT_EQ(run.status, 0) << run.err;
                for (const std::string& line : TestEnv::PrintedLines(run.out, "side: ")) {
                    int n = -1, v = -1;
                    if (sscanf(line.c_str(), "%d %d", &n, &v) == 2)
                        red[turned][n] = v;
                }
            }
            // The side the level's light falls on most, and what is left of it with the light turned.
            int lit = -1, dark = 256;
            for (const auto& [n, v] : red[0])
                if (red[1].count(n) && v - red[1][n] > lit - dark)
                    lit = v, dark = red[1][n];
            printf("%s %s: the lit side's red %d, %d with the light turned\n", kRenderers[r].name, kFolders[k].name, lit,
                   dark);
            EXPECT_GE(lit, 130) << "no side of the head lit beyond the ambient light";
            EXPECT_LE(dark, 110) << "the lit side stays lit with the light turned away";
        }
}

// The first shot in flight as the frame is read back; w 0 when there is none.
Vector4 s_shotAt;

void NoteTheShotInFlight()
{
    NoteTheShot();
    s_shotAt = {};
    for (const ThingSlotProjectile& p : g_thingManager_VORDA.projectiles)
        if (!(p.base.flags & (THING_FLAG_FREE | THING_FLAG_RELEASED))) {
            s_shotAt = p.base.pos();
            s_shotAt.w = 1.0f;
            return;
        }
}

// A press of R as the start lock ends fires the burst gun; its shot, a cube
// wearing a checker of Testland::kGunShotColours, is read back in flight
// from PC and GameCube folders on both renderers: the middle of the cube
// shows the texture's colours (one of them, or a mix where texels meet), not
// the black of a missing texture, and the two folders' frames are alike,
// the shot's streak included.
TEST(DriveFrame, AFiredShotShowsItsTexture)
{
    // A press at retrace 100 is seen in play frame 75; the shot leaves the
    // muzzle at the weapon's event some frames later and falls to the ground ahead.
    constexpr int kShotFrame = 88;
    const std::string dir = TestEnv::MakeTempDir("drive-frame-shot");
    for (const Folder& f : kFolders)
        ASSERT_TRUE(Testland::Write(dir + "/" + f.name, Testland::Drive(), f.layout));
    TestEnv::FreshRun runs[2][2];
    std::string pixels[2][2];
    for (int r = 0; r < 2; r++)
        for (int k = 0; k < 2; k++) {
            const std::string name = std::string(kRenderers[r].name) + "-" + kFolders[k].name;
            const std::string data = dir + "/" + kFolders[k].name;
            const GXRenderer& renderer = *kRenderers[r].renderer;
            pixels[r][k] = dir + "/shot-" + name + ".rgba";
            runs[r][k] = TestEnv::RunFresh(
                name,
                {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "SDL_AUDIO_DRIVER=dummy", "ZOLT_AUTOINPUT=100:r*1",
                 "ZOLT_TEST_PIXELS=" + pixels[r][k]},
                [&] {
                    s_px = TestEnv::ReadFrameOfPlay(data, renderer, kShotFrame, NoteTheShotInFlight);
                    ASSERT_FALSE(s_px.empty());
                    EXPECT_TRUE(TestEnv::WriteFile(getenv("ZOLT_TEST_PIXELS"), s_px));
                    ASSERT_EQ(s_shotAt.w, 1.0f) << "no shot in flight";
                    const u8* px = Pixel(s_shotAt);
                    for (int c = 0; c < 3; c++) {
                        const int a = int(Testland::kGunShotColours[0] >> (24 - 8 * c) & 0xFF),
                                  b = int(Testland::kGunShotColours[1] >> (24 - 8 * c) & 0xFF);
                        EXPECT_GE(px[c], std::min(a, b) - 3) << "channel " << c;
                        EXPECT_LE(px[c], std::max(a, b) + 3) << "channel " << c;
                    }
                });
        }
    // The shot, its streak and the rest of the frame are the same from both
    // folders, within the step of the GameCube look on the PC copy's textures.
    for (int r = 0; r < 2; r++) {
        SCOPED_TRACE(kRenderers[r].name);
        for (int k = 0; k < 2; k++) {
            EXPECT_TRUE(runs[r][k].ran) << kFolders[k].name << ": " << runs[r][k].err;
            EXPECT_EQ(runs[r][k].status, 0) << kFolders[k].name << ": " << runs[r][k].err;
        }
        const std::vector<u8> pc = TestEnv::ReadFile(pixels[r][0]), gc = TestEnv::ReadFile(pixels[r][1]);
        ASSERT_EQ(pc.size(), size_t(kW) * kH * 4);
        ASSERT_EQ(gc.size(), pc.size());
        int unmatched = 0;
        for (size_t i = 0; i < pc.size(); i += 4)
            for (size_t c = i; c < i + 3; c++)
                if (std::abs(int(pc[c]) - int(gc[c])) > 2 && unmatched++ < 8)
                    ADD_FAILURE() << "pixel (" << i / 4 % kW << ", " << i / 4 / kW << ") differs: PC " << int(pc[c])
                                  << ", GameCube " << int(gc[c]);
        EXPECT_EQ(unmatched, 0);
    }
}

// The first shot in flight drawn as a sprite as the frame is read back, and
// its view depth; w 0 when there is none.
Vector4 s_spriteAt;
f32 s_spriteDepth = 0.0f;

void NoteTheSpriteInFlight()
{
    NoteTheShot();
    s_spriteAt = {};
    for (const ThingSlotProjectile& p : g_thingManager_VORDA.projectiles) {
        const ProjectileInfo* info = p.info.get();
        if ((p.base.flags & (THING_FLAG_FREE | THING_FLAG_RELEASED)) || !info || info->drawMode != 1)
            continue;
        s_spriteAt = p.base.pos();
        s_spriteAt.w = 1.0f;
        s_spriteDepth = Dot(Sub(s_spriteAt, s_shot.eye), s_shot.forward);
        return;
    }
}

// L selects car 0's homing launcher and R fires it: its shot is a sprite (a
// billboard of its size in blend mode 5, opaque white). The sprite takes
// texture 0, which no pack fills: both renderers sample that empty texture
// as black, so the shot shows as a black square of its size over the ground,
// the same on OpenGL and the SDL GPU device.
TEST(RealData, ASpriteShotDrawsItsTextureOnBothRenderers)
{
    // Presses at retraces 100 and 140 are seen in play frames 75 and 115; the
    // shot leaves some frames later and flies for a second at most.
    constexpr int kSpriteFrame = 130;
    const std::string dir = TestEnv::MakeTempDir("drive-frame-sprite");
    ASSERT_TRUE(Testland::Write(dir + "/gamecube", Testland::Drive(), PackWriter::Layout::GameCube));
    TestEnv::FreshRun runs[2];
    std::string pixels[2];
    for (int r = 0; r < 2; r++) {
        const GXRenderer& renderer = *kRenderers[r].renderer;
        pixels[r] = dir + "/sprite-" + kRenderers[r].name + ".rgba";
        runs[r] = TestEnv::RunFresh(
            kRenderers[r].name,
            {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "SDL_AUDIO_DRIVER=dummy", "ZOLT_AUTOINPUT=100:l*1,140:r*1",
             "ZOLT_TEST_PIXELS=" + pixels[r]},
            [&] {
                s_px = TestEnv::ReadFrameOfPlay(dir + "/gamecube", renderer, kSpriteFrame, NoteTheSpriteInFlight);
                ASSERT_FALSE(s_px.empty());
                EXPECT_TRUE(TestEnv::WriteFile(getenv("ZOLT_TEST_PIXELS"), s_px));
                ASSERT_EQ(s_spriteAt.w, 1.0f) << "no sprite shot in flight";
                // The square's half side on the screen, and the screen's right and up in the world.
                const f32 t = std::tan(s_shot.fov * 1.0714285f * 0.75f * 0.5f * f32(M_PI) / 180.0f);
                const f32 half = 0.5f * Testland::kHomingShotSize / (s_spriteDepth * t) * 0.5f * kH;
                ASSERT_GT(half, 3.0f) << "the square covers a few pixels at least";
                const f32 world = 0.5f * Testland::kHomingShotSize / half; // world units a pixel
                for (f32 k : {0.0f, 0.5f}) {
                    for (const Vector4& side : {s_shot.right, s_shot.up}) {
                        const f32 d = k * half * world;
                        const u8* px = Pixel({s_spriteAt.x + side.x * d, s_spriteAt.y + side.y * d,
                                              s_spriteAt.z + side.z * d, 1});
                        EXPECT_LE(std::max({px[0], px[1], px[2]}), 4)
                            << k << " of the half side from the middle: " << int(px[0]) << ", " << int(px[1]) << ", "
                            << int(px[2]);
                    }
                }
                // Beyond the square, the ground.
                const f32 d = 2.5f * half * world;
                const u8* out = Pixel({s_spriteAt.x - s_shot.up.x * d, s_spriteAt.y - s_shot.up.y * d,
                                       s_spriteAt.z - s_shot.up.z * d, 1});
                EXPECT_GT(out[0], 60) << "below the square: " << int(out[0]) << ", " << int(out[1]) << ", "
                                      << int(out[2]);
            });
    }
    for (int r = 0; r < 2; r++) {
        EXPECT_TRUE(runs[r].ran) << kRenderers[r].name << ": " << runs[r].err;
        EXPECT_EQ(runs[r].status, 0) << kRenderers[r].name << ": " << runs[r].err;
    }
    // The two renderers draw the same frame, the square included.
    const std::vector<u8> gl = TestEnv::ReadFile(pixels[0]), gpu = TestEnv::ReadFile(pixels[1]);
    ASSERT_EQ(gl.size(), size_t(kW) * kH * 4);
    ASSERT_EQ(gpu.size(), gl.size());
    int unmatched = 0;
    for (size_t i = 0; i < gl.size(); i += 4)
        for (size_t c = i; c < i + 3; c++)
            unmatched += std::abs(int(gl[c]) - int(gpu[c])) > 8;
    EXPECT_LT(unmatched, 200) << "channels that differ by more than 8 between the renderers";
}

} // namespace
