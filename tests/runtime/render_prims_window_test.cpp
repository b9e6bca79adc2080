// The frame's sprites, triangle groups, rectangles and flash drawn on the
// OpenGL renderer and read back: each shape shows the colours the test works
// out from its texture, its vertex colours and the flash's blend.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "data_folder.h"
#include "gfx.h"
#include "gx_render.h"
#include "probe_scenes.h"
#include "runtime_fixture.h"
#include "tex_writer.h"
#include "textures.h"

namespace {

using namespace Probe;

struct Rgb {
    int r, g, b;
};

class RenderPrimsGL : public RuntimeTest {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
        OpenWindowRenderer(&g_gxGL);
    }
    static void TearDownTestSuite()
    {
        CloseWindowRenderer();
        g_gxr = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    void SetUp() override
    {
        RuntimeTest::SetUp();
        folder_.Open("prims-gl");
        Gfx_TextureHandler_Destroy();
        Gfx_TextureHandler_Create();
    }
    void TearDown() override { Gfx_TextureHandler_Destroy(); }

    TestEnv::DataFolder folder_;
};

// The 640 x 480 screen on the 80 x 60 frame buffer: eight screen units a pixel.
Rgb At(const std::vector<u8>& px, f32 x, f32 y)
{
    const size_t i = (size_t(y / 8) * kW + size_t(x / 8)) * 4;
    return {px[i], px[i + 1], px[i + 2]};
}

void ExpectNear(Rgb got, Rgb want, const char* what)
{
    EXPECT_NEAR(got.r, want.r, 2) << what;
    EXPECT_NEAR(got.g, want.g, 2) << what;
    EXPECT_NEAR(got.b, want.b, 2) << what;
}

TEST_F(RenderPrimsGL, SpriteGroupsRectangleAndFlashShowTheirComputedPixels)
{
    // A 2 x 2 texture, rows top first: red, green / blue, white (BTF texels are blue, green, red, alpha).
    const Rgb texel[2][2] = {{{255, 0, 0}, {0, 255, 0}}, {{0, 0, 255}, {255, 255, 255}}};
    std::vector<u8> body;
    for (const auto& row : texel)
        for (const Rgb& c : row)
            body.insert(body.end(), {u8(c.b), u8(c.g), u8(c.r), 255});
    const std::vector<u8> btf = TexWriter::Btf(1, 2, 2, 32, 0, 0, body);
    std::ofstream(folder_ + "/quads.btf", std::ios::binary)
        .write(reinterpret_cast<const char*>(btf.data()), std::streamsize(btf.size()));
    const s32 tex = Gfx_LoadTexture("quads");
    ASSERT_GT(tex, 0);

    StartScene();
    Gfx_Create();
    Gfx_CreateView(0, 640, 480);
    g_CurrentViews = 1;
    Gfx_BeginScene();
    GDL& l = *g_pGDL;

    // The shapes lie so that pixel centres fall on texel centres, where
    // filtering changes nothing. The sprite: centre (84, 84), side 128; its
    // top-left corner takes the texture's bottom row, so it shows the texture
    // upside down.
    l.num2DSprites = 1;
    l.sprites2D[0] = GDL2DSprite{84, 84, 0, 128, 0, {255, 255, 255, 255}, u16(tex), 0, 0};
    // A flat green triangle and a textured quad, upright (s row 0 above, t row 1 below).
    GDLGroupTriVtx* flat = Gfx_Begin_GroupTriFlat(0xFFFF, 0, 0);
    ASSERT_NE(flat, nullptr);
    *flat = GDLGroupTriVtx{0, 200, 100, 255, 176, 16, 0, 0, 304, 16, 0, 0, 176, 144, 0, 0, 0, 0, 0, 0};
    Gfx_End_GroupTri(1);
    GDLGroupQuadVtx* quad = Gfx_Begin_GroupQuadFlat(u16(tex), 0, 0);
    ASSERT_NE(quad, nullptr);
    *quad = GDLGroupQuadVtx{255, 255, 255, 255, 340, 20, 0, 0, 468, 20, 0, 1, 340, 148, 0, 0, 468, 148, 0, 0};
    Gfx_End_GroupTri(1);
    // A flat rectangle.
    GDLRect* r = Gfx_Add2DRectangle();
    const f32 rx[4] = {496, 496, 624, 624}, ry[4] = {16, 144, 144, 16};
    for (int k = 0; k < 4; k++)
        r->v[k] = GDL2DVtx{rx[k], ry[k], 0, 1, 0, 0, {50, 60, 200, 255}};
    r->tex = 0xFFFF;
    r->blendMode = 0;
    // Half a red flash over everything.
    const GXColor flash = {255, 0, 0, 128};
    Gfx_ScreenOverlay(&flash, 5);

    Gfx_SetOrthoMatrix();
    Render_StateZEnable(0);
    Render_StateCullMode(0);
    Render_StateAlphaBlendEnable(0);
    Render_DrawSprite();
    Render_DrawTriGroup();
    Render_DrawRectangles();
    Render_ScreenFlash();
    const std::vector<u8> px = Read();

    const f32 a = 128.0f / 255.0f;
    const auto flashed = [&](Rgb c) {
        return Rgb{int(std::lround(255 * a + c.r * (1 - a))), int(std::lround(c.g * (1 - a))),
                   int(std::lround(c.b * (1 - a)))};
    };
    // Quadrant centres: the sprite's (rows flipped), then the quad's.
    for (int row = 0; row < 2; row++)
        for (int col = 0; col < 2; col++) {
            ExpectNear(At(px, 52 + 64 * col, 52 + 64 * row), flashed(texel[1 - row][col]), "sprite");
            ExpectNear(At(px, 372 + 64 * col, 52 + 64 * row), flashed(texel[row][col]), "textured group");
        }
    ExpectNear(At(px, 200, 40), flashed({0, 200, 100}), "flat group");
    ExpectNear(At(px, 290, 130), flashed({0, 0, 0}), "beyond the triangle's long side");
    ExpectNear(At(px, 560, 80), flashed({50, 60, 200}), "rectangle");
    ExpectNear(At(px, 320, 400), flashed({0, 0, 0}), "the cleared screen");
}

} // namespace
