// Models drawn through the whole scene on the OpenGL renderer and read back:
// an opaque group in its vertex colour, a lit group facing the light, an
// alpha group blended over the ground, and a shadow volume darkening it.
// ZOLT_SHOWPX=1 prints every fourth pixel of the frame.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "anim_writer.h"
#include "geometry.h"
#include "geometry_writer.h"
#include "gx_render.h"
#include "probe_scenes.h"
#include "test_arena.h"

namespace {

using GeomWriter::Level;
using GeomWriter::Model;

struct Placed {
    std::unique_ptr<AnimWriter::Placed> blob;
    u32 handle;
};

Placed Place(const Model& m)
{
    PackWriter::Blob b;
    const u32 at = GeomWriter::Write(b, m);
    auto p = std::make_unique<AnimWriter::Placed>(b);
    const u32 h = p->Handle(at);
    return {std::move(p), h};
}

/** One quad of `half` size facing +z, flat in `color`, drawn with `flags`. */
Model Quad(u16 flags, GXColor color, f32 half, u16 blend = 0)
{
    Model m;
    m.distances = {0.0f};
    Level l = GeomWriter::QuadLevel(flags, 0xFFFF);
    for (Vector4& p : l.pos)
        p.x *= half, p.y *= half;
    for (GXColor& c : l.clr)
        c = color;
    l.groups[0].blendMode = blend;
    m.levels.push_back(l);
    m.bboxMin = {-half, -half, -1, half * 1.5f};
    m.bboxMax = {half, half, 1, half * 1.5f};
    return m;
}

Matrix4 At(f32 x, f32 y, f32 z)
{
    Matrix4 m = g_identity;
    m.v[3] = {x, y, z, 1};
    return m;
}

class GeometryFrame : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("ZOLT_NO_VIWAIT", "1", 1);
        TestEnv::EnsureGameHeap();
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
        Probe::OpenWindowRenderer(&g_gxGL);
    }
    static void TearDownTestSuite()
    {
        Probe::CloseWindowRenderer();
        g_gxr = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    /** The EFB pixel under a point of the view (game screen 640 x 480 scaled to the EFB). */
    static const u8* Pixel(const std::vector<u8>& px, const Vector4& world)
    {
        f32 in[3] = {world.x, world.y, world.z}, out[4];
        Gfx_TransformVector(in, out);
        const int x = std::clamp(int(out[0] * Probe::kW / 640), 0, Probe::kW - 1);
        const int y = std::clamp(int(out[1] * Probe::kH / 480), 0, Probe::kH - 1);
        return &px[(size_t(y) * Probe::kW + x) * 4];
    }
};

void ExpectColor(const u8* got, int r, int g, int b, const char* what)
{
    EXPECT_NEAR(got[0], r, 3) << what;
    EXPECT_NEAR(got[1], g, 3) << what;
    EXPECT_NEAR(got[2], b, 3) << what;
}

TEST_F(GeometryFrame, OpaqueLitAlphaAndShadowPixels)
{
    Gfx_Create();
    Gfx_CreateView(0, 640, 480);
    GX_DrawBeginFrame();
    const f32 black[4] = {0, 0, 0, 0}; // the frame's alpha counts shadow volumes
    g_gxr->clear(black, 1.0f);
    Gfx_BeginScene();
    Gfx_SetProjectionMatrix(90);
    Gfx_SetCameraMatrix(nullptr, nullptr, nullptr, nullptr);
    const GXColor ambient = {48, 48, 48, 255}, light = {100, 150, 200, 255};
    const Vector4 dir = {0, 0, -1, 0}; // lights faces toward the camera (+z)
    Gfx_SetAmbientColor(&ambient);
    Gfx_SetParallelLight(&light, &dir);

    const Placed ground = Place(Quad(0, {150, 150, 150, 255}, 200));
    const Placed opaque = Place(Quad(0, {200, 100, 50, 255}, 2));
    const Placed lit = Place(Quad(GROUP_LIT, {0, 0, 0, 255}, 2));
    const Placed window = Place(Quad(GROUP_BLENDED, {0, 0, 255, 128}, 2, 5));
    const Matrix4 groundAt = At(0, 0, -40), opaqueAt = At(-5, 0, -10), litAt = At(5, 0, -10), windowAt = At(0, 5, -10);
    Gfx_DrawGeometry(ground.handle, &groundAt);
    Gfx_DrawGeometry(opaque.handle, &opaqueAt);
    Gfx_DrawGeometry(lit.handle, &litAt);
    Gfx_DrawGeometry(window.handle, &windowAt);
    Model shadowModel;
    shadowModel.distances = {0.0f};
    shadowModel.levels.push_back(GeomWriter::ShadowBoxLevel());
    for (f32& v : shadowModel.levels[0].shadowVerts)
        v *= 3;
    const Placed shadow = Place(shadowModel);
    const Matrix4 shadowAt = At(-8, -6, -20);
    Gfx_DrawGeometry(shadow.handle, &shadowAt);
    Gfx_EndScene();
    const std::vector<u8> px = Probe::Read();
    if (getenv("ZOLT_SHOWPX"))
        for (int y = 0; y < Probe::kH; y += 4) {
            for (int x = 0; x < Probe::kW; x += 4)
                fprintf(stderr, "%02x%02x%02x ", px[(y * Probe::kW + x) * 4] >> 0, px[(y * Probe::kW + x) * 4 + 1], px[(y * Probe::kW + x) * 4 + 2]);
            fprintf(stderr, "\n");
        }

    ExpectColor(Pixel(px, {0, -15, -40, 1}), 150, 150, 150, "ground");
    ExpectColor(Pixel(px, {-5, 0, -10, 1}), 200, 100, 50, "opaque group in its vertex colour");
    ExpectColor(Pixel(px, {5, 0, -10, 1}), 148, 198, 248, "lit group: ambient + light facing it");
    const f32 a = 128 / 255.0f;
    ExpectColor(Pixel(px, {0, 5, -10, 1}), int(150 * (1 - a) + 0.5f), int(150 * (1 - a) + 0.5f),
                int(255 * a + 150 * (1 - a) + 0.5f), "alpha group over the ground");
    // The shadow model's lit edge at x -5 sweeps down and right along the light: the ground behind it darkens.
    const u8* shaded = Pixel(px, {-2, -9, -20, 1});
    for (int c = 0; c < 3; c++)
        EXPECT_LT(shaded[c], 140) << "shadow, channel " << c;
    ExpectColor(Pixel(px, {8, -9, -20, 1}), 150, 150, 150, "ground beside the shadow");
}

} // namespace
