// A movie picture on the OpenGL renderer: after Mpeg_Render the EFB holds the
// decoded picture, scaled into the safe area.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <vector>

#include "gx/gx_tex.h"
#include "gx_render.h"
#include "port_state.h"
#include "test_arena.h"
#include "thp.h"
#include "thp_writer.h"

TEST(MovieGL, RenderShowsThePictureInTheSafeArea)
{
    constexpr int kW = 80, kH = 60; // 4:3: the safe area is the whole EFB
    setenv("ZOLT_NO_VIWAIT", "1", 1);
    TestEnv::EnsureArena();
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
    g_port.winW = kW;
    g_port.winH = kH;
    g_port.fullscreen = 0;
    GXRenderer* saved = g_gxr;
    g_gxr = &g_gxGL;
    ASSERT_EQ(g_gxr->open(), 1);
    GXInit(nullptr, 0);
    GX_DrawBeginFrame();

    // 64 x 48: the flat top-left quarter covers whole 16 x 16 units.
    const std::vector<u8> file = ThpWriter::Write(ThpWriter::Simple(64, 48, 1));
    ASSERT_TRUE(Mpeg_PortStartStream(SDL_IOFromConstMem(file.data(), file.size()), "gl.thp", 1.0f));
    ASSERT_TRUE(Mpeg_Heartbeat());
    Mpeg_Render();
    std::vector<u8> efb(size_t(kW) * kH * 4);
    ASSERT_EQ(g_gxr->readEFB(efb.data()), 1);
    const std::vector<u8> source = ThpWriter::TestPicture(64, 48, 0);
    // Inside the flat quarter's whole 16 x 16 units (40 x 20 on the EFB), away from their edges.
    for (int y = 3; y < 17; y++)
        for (int x = 3; x < 37; x++)
            for (int c = 0; c < 3; c++)
                ASSERT_NEAR(efb[size_t(y * kW + x) * 4 + size_t(c)], source[size_t(c)], 2) << x << "," << y;
    // The gradient half is there too: the right edge is bluer at the left than at the right.
    EXPECT_GT(efb[size_t(5 * kW + 42) * 4 + 2], efb[size_t(5 * kW + 77) * 4 + 2]);

    Mpeg_Destroy();
    GX_TexCacheReset();
    g_gxr->close();
    SDL_DestroyWindow(g_port.window);
    g_port.window = nullptr;
    g_gxr = saved;
}
