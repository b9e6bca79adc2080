// testland's world drawn by the game's own main loop on OpenGL and on the SDL
// GPU renderer (Vulkan): the session runs as the headless scenario does
// (title, a race chosen there, the level played) and the 30th frame of play
// is read back as it ends, before the display copy clears it. On each, the
// ground, the blocks and the parked car lie where the test projects them from
// player 1's chase camera as the frame placed it, and the car's shadow darkens the
// ground beside it; and the two frames agree pixel for pixel within a small
// tolerance. ZOLT_SHOWPX=1 prints the frame. The driving race's frame, from a
// PC folder and from a GameCube one, shows its ground's checks on both
// renderers, and the two folders draw it alike.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "components.h"
#include "file_streaming.h"
#include "fresh_process.h"
#include "frame_of_play.h"
#include "game_main.h"
#include "game_states.h"
#include "geometry.h"
#include "gx_render.h"
#include "gx_tex.h"
#include "math3d.h"
#include "pack_writer.h"
#include "port_services.h"
#include "port_state.h"
#include "state.h"
#include "test_env.h"
#include "test_arena.h"
#include "testland.h"
#include "textures.h"

namespace {

constexpr int kW = 640, kH = 480;
constexpr int kFrameOfPlay = 30;

std::vector<u8> s_px;
std::vector<GDLDrawEntry> s_entries;
std::vector<GDLLightState> s_lights;
std::vector<Matrix4> s_matrices;
std::vector<u8> s_groundTexels;

struct Camera {
    Vector4 eye, forward, right, up;
};

// The basis the frame was drawn from: window 0's camera as the view's camera placed it.
Camera s_cam;

// What the tests read from the game as the frame is read back.
void NoteTheFrame()
{
    s_cam = {g_window[0].cameraPos, g_window[0].cameraRight, g_window[0].cameraAt, g_window[0].cameraUp};
    // The frame's queued models and light states, as its scene ended.
    const GDL& l = *g_pGDL;
    for (u32 i = 0; i < l.numDrawEntries; i++) {
        s_entries.push_back(l.drawEntries[i]);
        const Matrix4* m = Gfx_GetWorldMatrixState(l.drawEntries[i].matrix);
        s_matrices.push_back(m ? *m : g_identity);
    }
    s_lights.assign(l.lightStates, l.lightStates + std::min<u32>(l.numLightStates, GDL_LIGHT_STATES));
    // The ground's texture as the renderer was given it (the PC texture darkened to the console's look).
    const Testland::Model m = Testland::Default();
    for (u32 slot = 0; slot < g_MaxStreamingDataPacks[DATAPACK_WORLD_TEXTURE]; slot++) {
        const StreamingPack* sp = FileStreaming_Slot(slot, DATAPACK_WORLD_TEXTURE);
        if (sp && sp->used && sp->loaded && sp->pack.textureIDs && m.world.scene->groundTexture < sp->pack.numTextures) {
            const u16 id = sp->pack.textureIDs.get()[m.world.scene->groundTexture];
            const Testland::Texture& t = m.world.textures[m.world.scene->groundTexture];
            s_groundTexels.assign(size_t(t.across) * t.rows * 4, 0);
            EXPECT_EQ(GX_PortDecodeTexObj(&m_gxTexObjArray[id], 0, s_groundTexels.data()), 1);
        }
    }
}

Vector4 Sub(const Vector4& a, const Vector4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0}; }
f32 Dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector4 Unit(const Vector4& v)
{
    const f32 n = std::sqrt(Dot(v, v));
    return {v.x / n, v.y / n, v.z / n, 0};
}

struct Px {
    int x, y;
};

// The EFB pixel under a world point: a perspective of the play view's field
// (its vertical angle the horizontal one's 1.0714 times over the 4:3 screen,
// as the game sets it) over the whole EFB.
Px Project(const Camera& c, const Vector4& p, f32 fov)
{
    const Vector4 d = Sub(p, c.eye);
    const f32 z = Dot(d, c.forward);
    const f32 t = std::tan(fov * 1.0714285f * 0.75f * 0.5f * f32(M_PI) / 180.0f);
    const f32 x = Dot(d, c.right) / (z * t * (4.0f / 3.0f)), y = Dot(d, c.up) / (z * t);
    // The view's side vector points left on the screen: the projection mirrors x.
    return {int(std::floor((0.5f - 0.5f * x) * kW)), int(std::floor((0.5f - 0.5f * y) * kH))};
}

const u8* At(Px p)
{
    const int x = std::clamp(p.x, 0, kW - 1), y = std::clamp(p.y, 0, kH - 1);
    return &s_px[(size_t(y) * kW + x) * 4];
}

void ExpectColor(const u8* got, int r, int g, int b, const std::string& what, int tolerance = 3)
{
    EXPECT_NEAR(got[0], r, tolerance) << what;
    EXPECT_NEAR(got[1], g, tolerance) << what;
    EXPECT_NEAR(got[2], b, tolerance) << what;
}

// The light state the frame queued the model at `pos` with; fails when it queued none there.
const GDLLightState* LightAt(const Vector4& pos)
{
    for (size_t i = 0; i < s_entries.size(); i++) {
        const Vector4& t = s_matrices[i].v[3];
        if (std::fabs(t.x - pos.x) < 1e-4f && std::fabs(t.y - pos.y) < 1e-4f && std::fabs(t.z - pos.z) < 1e-4f) {
            const s32 s = s_entries[i].lightState;
            return s >= 0 && size_t(s) < s_lights.size() ? &s_lights[size_t(s)] : &s_lights.at(0);
        }
    }
    ADD_FAILURE() << "nothing queued at " << pos.x << ", " << pos.y << ", " << pos.z;
    return nullptr;
}

// A lit group's colour: the ambient colour and the parallel light on `normal`.
// The back end places the light in view space from the state's direction
// taken in the unturned model's axes, so for these unturned models the light
// lies along that direction in the camera's axes (right, up, forward).
void ExpectLit(const u8* got, const GDLLightState* s, const Camera& c, const Vector4& normal, const std::string& what)
{
    ASSERT_NE(s, nullptr) << what;
    const Vector4& d = s->lightDir;
    const Vector4 toLight = Unit({d.x * c.right.x + d.y * c.up.x + d.z * c.forward.x,
                                  d.x * c.right.y + d.y * c.up.y + d.z * c.forward.y,
                                  d.x * c.right.z + d.y * c.up.z + d.z * c.forward.z, 0});
    const f32 k = std::max(0.0f, Dot(Unit(normal), toLight));
    auto channel = [&](u8 a, u8 l) { return std::min(255, int(std::lround(a + k * l))); };
    ExpectColor(got, channel(s->ambientColor.r, s->lightColor.r), channel(s->ambientColor.g, s->lightColor.g),
                channel(s->ambientColor.b, s->lightColor.b), what);
}

// Plays to the frame on `renderer`, checks what it shows and writes its pixels to `pixels`.
void PlayToTheFrame(const std::string& data, const GXRenderer& renderer, const std::string& pixels)
{
    s_px = TestEnv::ReadFrameOfPlay(data, renderer, kFrameOfPlay, NoteTheFrame);
    ASSERT_FALSE(s_px.empty());
    EXPECT_TRUE(TestEnv::WriteFile(pixels, s_px));
    if (getenv("ZOLT_SHOWPX"))
        for (int y = 0; y < kH; y += 8) {
            for (int x = 0; x < kW; x += 8)
                fprintf(stderr, "%02x%02x%02x ", s_px[(y * kW + x) * 4], s_px[(y * kW + x) * 4 + 1],
                        s_px[(y * kW + x) * 4 + 2]);
            fprintf(stderr, "\n");
        }

    const Testland::Model m = Testland::Default();
    const Testland::Scene& s = *m.world.scene;
    // Player 1's chase camera: 12 behind and 4 above its car, looking a little down along it.
    const Camera cam = s_cam;
    EXPECT_NEAR(cam.eye.x, m.world.tiles[0].pos.x, 0.01f);
    EXPECT_NEAR(cam.eye.z, m.world.tiles[0].pos.z - 12.0f, 1.0f);
    EXPECT_NEAR(cam.forward.z, 0.97f, 0.05f);
    const f32 fov = g_window[0].fov;
    auto px = [&](f32 x, f32 y, f32 z) { return At(Project(cam, {x, y, z, 1}, fov)); };
    auto prop = [](const Testland::Prop& p, size_t group) {
        const GeomWriter::Level& l = p.model.levels[0];
        return l.clr[l.groups[group].indices[0]];
    };

    // The ground: its texture in its vertex colour, before the car and beside its shadow.
    ASSERT_FALSE(s_groundTexels.empty()) << "the world texture pack was not loaded";
    const u8* texel = s_groundTexels.data(); // a texture of one colour
    const int ground[3] = {texel[0] * s.groundColor.r / 255, texel[1] * s.groundColor.g / 255,
                           texel[2] * s.groundColor.b / 255};
    ExpectColor(px(-2, 0, 1), ground[0], ground[1], ground[2], "ground");
    const Vector4 car = s.car.pos;
    ExpectColor(px(car.x + 3.5f, 0, car.z - 4), ground[0], ground[1], ground[2], "ground beside the car's shadow");

    // The blocks' faces toward the camera (z -1 of their boxes).
    const GXColor block = prop(s.block, 0);
    ExpectColor(px(s.block.pos.x, 1, s.block.pos.z - 1), block.r, block.g, block.b, "opaque block");
    ExpectLit(px(s.litBlock.pos.x, 1, s.litBlock.pos.z - 1), LightAt(s.litBlock.pos), cam, {0, 0, -1, 0}, "lit block");

    // The car's rear (z -2.5): its body between the panels, a lit panel, and
    // the window blended over the body.
    const GXColor body = prop(s.car, 0), window = prop(s.car, 2);
    const Vector4 panelNormal = s.car.model.levels[0].nrm[s.car.model.levels[0].groups[1].indices[0]];
    ExpectColor(px(car.x, car.y + 0.8f, car.z - 2.5f), body.r, body.g, body.b, "car body");
    ExpectLit(px(car.x - 0.9f, car.y + 0.8f, car.z - 2.55f), LightAt(car), cam, panelNormal, "lit panel");
    const f32 a = window.a / 255.0f;
    auto over = [&](u8 top, u8 under) { return int(std::lround(top * a + under * (1 - a))); };
    ExpectColor(px(car.x, car.y + 1.3f, car.z - 2.55f), over(window.r, body.r), over(window.g, body.g),
                over(window.b, body.b), "window over the body");

    // The shadow: the light falls along (1, -1, 0), so the body's shadow
    // reaches as far beside it (+x) as the body stands high.
    const u8* shade = px(car.x + 2.3f, 0, car.z - 2);
    for (int c = 0; c < 3; c++)
        EXPECT_LT(shade[c], ground[c] * 0.8f) << "shadow beside the car, channel " << c;
}

// How far the two renderers' frames may differ. A channel may round
// differently where a value falls between two steps (blending, lighting, the
// texture's filtering): each channel of each pixel within kChannelTolerance.
// An edge that runs exactly through a row of pixel centres (a sprite placed
// on whole pixels) goes to the row on one side under OpenGL, whose window y
// runs up, and to the row on the other side under Vulkan, whose y runs down:
// such a pixel matches, within the channel tolerance, the other frame's pixel
// one row above or below, and at most kShiftedPixels pixels may be so.
constexpr int kChannelTolerance = 2;
constexpr int kShiftedPixels = 64;

// The largest channel difference between pixel (x, y) of `a` and pixel (x, y + dy) of `b`.
int PixelDifference(const std::vector<u8>& a, const std::vector<u8>& b, int x, int y, int dy)
{
    if (y + dy < 0 || y + dy >= kH)
        return 256;
    int d = 0;
    for (int c = 0; c < 4; c++)
        d = std::max(d, std::abs(int(a[(size_t(y) * kW + x) * 4 + c]) - int(b[(size_t(y + dy) * kW + x) * 4 + c])));
    return d;
}

TEST(TestlandFrame, GroundBlocksParkedCarAndItsShadowInTheThirtiethFrameOfPlay)
{
    const std::string data = TestEnv::MakeTempDir("testland-frame");
    ASSERT_TRUE(Testland::Write(data));
    const struct {
        const char* name;
        const GXRenderer* renderer;
    } renderers[] = {{"opengl", &g_gxGL}, {"sdl_gpu", &g_gxSDLGPU}};
    std::vector<u8> frames[2];
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(renderers[i].name);
        // The child makes a data folder of its own; the pixels go where the parent reads them.
        const std::string pixels = data + "/frame-" + renderers[i].name + ".rgba";
        const TestEnv::FreshRun run = TestEnv::RunFresh(
            renderers[i].name,
            {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "SDL_AUDIO_DRIVER=dummy", "ZOLT_TEST_PIXELS=" + pixels},
            [&] { PlayToTheFrame(data, *renderers[i].renderer, getenv("ZOLT_TEST_PIXELS")); });
        EXPECT_TRUE(run.ran) << run.err;
        EXPECT_EQ(run.status, 0) << run.err;
        frames[i] = TestEnv::ReadFile(pixels);
    }
    ASSERT_EQ(frames[0].size(), size_t(kW) * kH * 4);
    ASSERT_EQ(frames[1].size(), frames[0].size());
    const std::vector<u8>&gl = frames[0], &gpu = frames[1];
    int worst = 0, worstInPlace = 0, shifted = 0, unmatched = 0;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            const int d = PixelDifference(gl, gpu, x, y, 0);
            worst = std::max(worst, d);
            if (d > kChannelTolerance &&
                std::min(PixelDifference(gl, gpu, x, y, -1), PixelDifference(gl, gpu, x, y, 1)) <= kChannelTolerance) {
                shifted++;
                continue;
            }
            worstInPlace = std::max(worstInPlace, d);
            if (d <= kChannelTolerance)
                continue;
            if (unmatched++ < 8)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs by " << d << ", OpenGL "
                              << int(gl[(size_t(y) * kW + x) * 4]) << " " << int(gl[(size_t(y) * kW + x) * 4 + 1])
                              << " " << int(gl[(size_t(y) * kW + x) * 4 + 2]) << ", SDL GPU "
                              << int(gpu[(size_t(y) * kW + x) * 4]) << " " << int(gpu[(size_t(y) * kW + x) * 4 + 1])
                              << " " << int(gpu[(size_t(y) * kW + x) * 4 + 2]);
        }
    printf("renderers: worst channel difference %d; %d pixels one row apart; worst of the others %d\n", worst,
           shifted, worstInPlace);
    EXPECT_EQ(unmatched, 0);
    EXPECT_LE(shifted, kShiftedPixels);
}

// The race's ground: checks of `tile` / 8 units (an 8 x 8 checker repeated
// every `tile` units from the ground's corner). Four checks beside player 1's
// start tile, within the fog's near distance and clear of every model, show
// the checker's two colours, alternating along x and along z as its texels do.
// The pixel holding a check's middle samples up to half a pixel beside it,
// where the bilinear filter mixes a little of the neighbouring check in.
constexpr int kFilteredCheck = 8;

// `t` is the checker the ground wears; `level`, when given, turns each of
// its colour channels into the one the frame shows.
void ExpectGroundChecks(const std::string& what, const Testland::Texture* drawn = nullptr, u8 (*level)(u8) = nullptr)
{
    const Testland::Model m = Testland::ComputerRace();
    const Testland::Scene& s = *m.world.scene;
    const Testland::Texture& t = drawn ? *drawn : m.world.textures[s.groundTexture];
    ASSERT_TRUE(t.checker);
    ASSERT_GT(s.groundTile, 0.0f);
    const f32 check = s.groundTile / f32(t.across);
    const int i0 = int(std::floor((-13.0f - s.groundLo.x) / check)), j0 = int(std::floor((1.0f - s.groundLo.z) / check));
    for (int j = j0; j < j0 + 2; j++)
        for (int i = i0; i < i0 + 2; i++) {
            const f32 x = s.groundLo.x + (f32(i) + 0.5f) * check, z = s.groundLo.z + (f32(j) + 0.5f) * check;
            const u32 c = (i ^ j) & 1 ? t.colour2 : t.colour;
            const auto shown = [&](u32 v) { return int(level ? level(u8(v)) : u8(v)); };
            ExpectColor(At(Project(s_cam, {x, 0, z, 1}, g_window[0].fov)), shown(c >> 24), shown(c >> 16 & 0xFF),
                        shown(c >> 8 & 0xFF),
                        what + ": check " + std::to_string(i - i0) + ", " + std::to_string(j - j0) + " at x " +
                            std::to_string(x) + ", z " + std::to_string(z),
                        kFilteredCheck);
        }
}

TEST(TestlandFrame, RaceGroundShowsItsChecksAndThePCFolderDrawsAsTheGameCubeOne)
{
    const std::string dir = TestEnv::MakeTempDir("testland-race-frame");
    const Testland::Model m = Testland::ComputerRace();
    const struct {
        const char* name;
        PackWriter::Layout layout;
    } layouts[] = {{"pc", PackWriter::Layout::PC}, {"gamecube", PackWriter::Layout::GameCube}};
    for (const auto& l : layouts)
        ASSERT_TRUE(Testland::Write(dir + "/" + l.name, m, l.layout));
    const struct {
        const char* name;
        const GXRenderer* renderer;
    } renderers[] = {{"opengl", &g_gxGL}, {"sdl_gpu", &g_gxSDLGPU}};
    // Every run starts before any is checked: a fresh process runs the test up to its own part.
    TestEnv::FreshRun runs[2][2];
    std::string pixels[2][2];
    for (int r = 0; r < 2; r++)
        for (int k = 0; k < 2; k++) {
            const std::string name = std::string(renderers[r].name) + "-" + layouts[k].name;
            const std::string data = dir + "/" + layouts[k].name;
            const GXRenderer& renderer = *renderers[r].renderer;
            pixels[r][k] = dir + "/frame-" + name + ".rgba";
            runs[r][k] = TestEnv::RunFresh(
                name,
                {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "SDL_AUDIO_DRIVER=dummy", "ZOLT_TEST_PIXELS=" + pixels[r][k]},
                [&] {
                    s_px = TestEnv::ReadFrameOfPlay(data, renderer, kFrameOfPlay, [] {
                        s_cam = {g_window[0].cameraPos, g_window[0].cameraRight, g_window[0].cameraAt,
                                 g_window[0].cameraUp};
                    });
                    ASSERT_FALSE(s_px.empty());
                    EXPECT_TRUE(TestEnv::WriteFile(getenv("ZOLT_TEST_PIXELS"), s_px));
                    ExpectGroundChecks(name);
                });
        }
    for (int r = 0; r < 2; r++) {
        SCOPED_TRACE(renderers[r].name);
        std::vector<u8> frames[2];
        for (int k = 0; k < 2; k++) {
            EXPECT_TRUE(runs[r][k].ran) << layouts[k].name << ": " << runs[r][k].err;
            EXPECT_EQ(runs[r][k].status, 0) << layouts[k].name << ": " << runs[r][k].err;
            frames[k] = TestEnv::ReadFile(pixels[r][k]);
        }
        // The PC copy stores its textures as the PC release does, which the
        // GameCube look (the default) turns into the GameCube texels, up to a
        // step where no PC level squares to the GameCube one exactly.
        ASSERT_EQ(frames[0].size(), size_t(kW) * kH * 4);
        ASSERT_EQ(frames[1].size(), frames[0].size());
        int worst = 0, unmatched = 0;
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++) {
                const int d = PixelDifference(frames[0], frames[1], x, y, 0);
                worst = std::max(worst, d);
                if (d > kChannelTolerance && unmatched++ < 8)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs by " << d;
            }
        printf("%s: the PC and GameCube folders' frames differ by %d at most\n", renderers[r].name, worst);
        EXPECT_EQ(unmatched, 0);
    }
}

// A mix of a GameCube base and the PC's world textures, in the PC look: the
// ground shows the PC copy's checks as the PC release stores them, not the
// GameCube's. The PC copy's checker is brighter than the GameCube's, so the
// frame tells the two apart (and from a texture drawn white).
TEST(TestlandFrame, MixedLoadDrawsThePCCopyOfTheGroundInThePCLook)
{
    const std::string dir = TestEnv::MakeTempDir("testland-mix-frame");
    const Testland::Model gc = Testland::ComputerRace();
    Testland::Model pc = gc;
    Testland::Texture& checker = pc.world.textures[pc.world.scene->groundTexture];
    const auto raise = [](u32 c) {
        u32 out = c & 0xFF;
        for (int shift = 8; shift < 32; shift += 8)
            out |= std::min<u32>(255, (c >> shift & 0xFF) + 0x10) << shift;
        return out;
    };
    checker.colour = raise(checker.colour);
    checker.colour2 = raise(checker.colour2);
    ASSERT_TRUE(Testland::Write(dir + "/gc", gc, PackWriter::Layout::GameCube));
    ASSERT_TRUE(Testland::Write(dir + "/pc", pc, PackWriter::Layout::PC));
    const std::string recipe = dir + "/mix.jsonc";
    const std::string text = R"({"name": "frame", "releases": ["gc", "pc"], "look": "pc",
        "base": [{"match": "*", "from": "gc"}],
        "assets": [{"match": "base://testland/*", "from": ["pc"]}]})";
    ASSERT_TRUE(TestEnv::WriteFile(recipe, text.data(), text.size()));
    // The second run places the mixed pack from the pack cache the first recorded.
    for (const char* part : {"first load", "from the pack cache"}) {
        SCOPED_TRACE(part);
        const TestEnv::FreshRun run = TestEnv::RunFresh(
            part,
            {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "SDL_AUDIO_DRIVER=dummy", "ZOLT_MIX_GC=" + dir + "/gc",
             "ZOLT_MIX_PC=" + dir + "/pc", "ZOLT_MIX_PS2=" + dir + "/none", "ZOLT_QDL_DIR=" + dir + "/qdl",
             "ZOLT_PREF_DIR=" + dir + "/pref"},
            [&] {
                char err[256];
                ASSERT_TRUE(
                    Port_MixSetup(recipe.c_str(), 0, [](const char* d) { return SDL_strdup(d); }, err, sizeof err))
                    << err;
                ASSERT_NE(Port_MixRoot(0), nullptr);
                s_px = TestEnv::ReadFrameOfPlay(Port_MixRoot(0), g_gxGL, kFrameOfPlay, [] {
                    s_cam = {g_window[0].cameraPos, g_window[0].cameraRight, g_window[0].cameraAt,
                             g_window[0].cameraUp};
                });
                ASSERT_FALSE(s_px.empty());
                ExpectGroundChecks(part, &checker, PackWriter::PCReleaseLevel);
            });
        EXPECT_TRUE(run.ran) << run.err;
        EXPECT_EQ(run.status, 0) << run.err;
    }
}

} // namespace
