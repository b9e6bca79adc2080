// A bullet hole and a closed skid segment handed to the OpenGL renderer as
// their quad groups and read back: each covers the pixels its corners span
// and nothing beside them.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <vector>

#include "cara.h"
#include "components.h"
#include "gfx.h"
#include "gx_render.h"
#include "marks.h"
#include "math3d.h"
#include "probe_scenes.h"
#include "runtime_fixture.h"
#include "time_handler.h"

namespace {

using namespace Probe;

class MarksGL : public RuntimeTest {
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
};

// The 640 x 480 screen on the 80 x 60 frame buffer: eight screen units a pixel.
int Brightness(const std::vector<u8>& px, f32 x, f32 y)
{
    const size_t i = (size_t(y / 8) * kW + size_t(x / 8)) * 4;
    return px[i] + px[i + 1] + px[i + 2];
}

TEST_F(MarksGL, AHoleAndASkidShowWhereTheirCornersLie)
{
    StartScene();
    Gfx_Create();
    Gfx_CreateView(0, 640, 480);
    g_CurrentViews = 1;
    Gfx_BeginScene();
    Trail_Init();
    BulletHole_Init();
    g_iDeltaTimeMS = 16;
    g_fDeltaTimeSec = 0.016f;

    // In screen units: a hole of half side 40 about (160, 240), its plane the screen's.
    Matrix4 m = g_identity;
    m.v[3] = Vector4{160, 240, 0, 1};
    BulletHole_AddSegment(&m, 0xFFFF, GXColor{255, 255, 255, 255}, 5000, 40.0f);
    // A skid along +x from (400, 240) to (560, 240), 40 units to each side (the
    // first call after init meets record 0 and lays nothing).
    s32 h = -1;
    const Vector4 dir{1, 0, 0, 0};
    Vector4 at{400, 0, 240, 1};
    Trail_AddSegment(&h, &at, &dir, 0xFFFF, GXColor{255, 255, 255, 255}, 100, 40, 40);
    Trail_AddSegment(&h, &at, &dir, 0xFFFF, GXColor{255, 255, 255, 255}, 100, 40, 40);
    ASSERT_GE(h, 1);
    g_trailTimer = 0.1f;
    at.x = 560;
    Trail_AddSegment(&h, &at, &dir, 0xFFFF, GXColor{255, 255, 255, 255}, 100, 40, 40);
    // The skid lies in x and z: its z becomes the screen's y.
    TrailSegment& s = g_TrialData[h];
    for (int c = 0; c < 4; c++) {
        s.v[4 * c + 1] = s.v[4 * c + 2];
        s.v[4 * c + 2] = 0.0f;
    }
    BulletHole_Render();
    Trail_Render();

    Gfx_SetOrthoMatrix();
    Render_StateZEnable(0);
    Render_StateCullMode(0);
    Render_StateAlphaBlendEnable(0);
    Render_DrawTriGroup();
    const std::vector<u8> px = Read();

    EXPECT_GT(Brightness(px, 160, 240), 0) << "the hole's centre";
    EXPECT_GT(Brightness(px, 480, 240), 0) << "the skid's middle";
    EXPECT_EQ(Brightness(px, 300, 240), 0) << "between them";
    EXPECT_EQ(Brightness(px, 160, 320), 0) << "below the hole";
    EXPECT_EQ(Brightness(px, 480, 100), 0) << "above the skid";
}

} // namespace
