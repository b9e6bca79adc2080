// Probe scenes drawn through the console graphics calls on the OpenGL
// renderer, read back from the EFB; specialised and general pixel programs
// must give the same frames.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gl_funcs.h"
#include "gx_dl_writer.h"
#include "gx/gx_tex.h"
#include "gx_render.h"
#include "probe_scenes.h"
#include "port_state.h"
#include "tex_writer.h"
#include "test_arena.h"

namespace {

using namespace Probe;

class GLRenderer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        unsetenv("ZOLT_NO_TEVGEN");
        TestEnv::EnsureArena();
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
        OpenWindowRenderer(&g_gxGL);
    }
    static void TearDownTestSuite()
    {
        CloseWindowRenderer();
        g_gxr = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    /** Draws the scene until a specialised program served it (or the general one is all there is). */
    static std::vector<u8> DrawScene(const Scene& sc, bool wantSpecial)
    {
        for (int attempt = 0; attempt < 200; attempt++) {
            StartScene();
            const u32 before = g_gxShaderStats.special;
            sc.draw();
            if (!wantSpecial || g_gxShaderStats.special > before)
                return Read();
            SDL_Delay(10);
        }
        ADD_FAILURE() << "no specialised program became ready";
        return Read();
    }

    static void Check(const Scene& sc, const std::vector<u8>& px)
    {
        for (const Px& p : sc.expect) {
            const u8* got = &px[(static_cast<size_t>(p.y) * kW + p.x) * 4];
            for (int c = 0; c < 4; c++) {
                if (c == 3 && p.rgba[3] == 0)
                    continue;
                EXPECT_NEAR(got[c], p.rgba[c], 2) << sc.name << " at (" << p.x << ", " << p.y << ") channel " << c;
            }
        }
    }
};

TEST_F(GLRenderer, ProbeScenesMatchOnSpecialisedAndGeneralPrograms)
{
    const std::vector<Scene> scenes = Scenes();
    std::vector<std::vector<u8>> special;
    for (const Scene& sc : scenes) {
        special.push_back(DrawScene(sc, true));
        Check(sc, special.back());
    }

    // The same scenes with only the general pixel program.
    CloseWindowRenderer();
    setenv("ZOLT_NO_TEVGEN", "1", 1);
    OpenWindowRenderer(&g_gxGL);
    const u32 specialBefore = g_gxShaderStats.special;
    for (size_t i = 0; i < scenes.size(); i++) {
        const std::vector<u8> general = DrawScene(scenes[i], false);
        Check(scenes[i], general);
        EXPECT_TRUE(general == special[i]) << scenes[i].name << ": the two programs' frames differ";
    }
    EXPECT_EQ(g_gxShaderStats.special, specialBefore);
    CloseWindowRenderer();
    unsetenv("ZOLT_NO_TEVGEN");
    OpenWindowRenderer(&g_gxGL);
}

TEST_F(GLRenderer, ClearReadBackAndAsynchronousGrabs)
{
    StartScene();
    ClearReadBackAndGrabs();
}

TEST_F(GLRenderer, CullingFansAndMeshes)
{
    StartScene();
    GXSetTevOp(0, TEV_PASSCLR);
    GXSetTevOrder(0, NULL_ID, NULL_ID, COLOR0A0);
    GXSetCullMode(3);
    FullScreen(kWhite);
    EXPECT_EQ(Read()[(30 * kW + 40) * 4], 0) << "culling both faces removes every triangle";

    // Points stay: one at the centre of pixel (40, 30).
    GXBegin(GX_POINTS, 0, 1);
    GXWGFifo_f32((40.5f / kW) * 2 - 1);
    GXWGFifo_f32(1 - (30.5f / kH) * 2);
    GXWGFifo_f32(-0.5f);
    for (f32 n : {0.0f, 0.0f, 1.0f})
        GXWGFifo_f32(n);
    for (int i = 0; i < 4; i++)
        GXWGFifo_u8(255);
    GXWGFifo_f32(0);
    GXWGFifo_f32(0);
    std::vector<u8> px = Read();
    EXPECT_EQ(px[(30 * kW + 40) * 4], 255);
    EXPECT_EQ(px[(30 * kW + 41) * 4], 0);

    // A fan of two vertices draws nothing and disturbs nothing.
    GXSetCullMode(0);
    GXVertex two[2]{};
    GX_Draw(GX_TRIANGLEFAN, two, 2);
    EXPECT_TRUE(Read() == px);

    // A cached mesh: two triangles over the left half, indexed, in matrix slot 0.
    GXMeshVertex v[4]{};
    const f32 xy[4][2] = {{-1, 1}, {0, 1}, {0, -1}, {-1, -1}};
    for (int i = 0; i < 4; i++) {
        v[i].pos[0] = xy[i][0];
        v[i].pos[1] = xy[i][1];
        v[i].pos[2] = -0.5f;
        v[i].nrm[2] = 64;
        v[i].clr[0] = 200;
        v[i].clr[3] = 255;
    }
    const u16 idx[6] = {0, 1, 2, 0, 2, 3};
    void* ib = g_gxr->meshIndices(idx, 6);
    void* vb = g_gxr->meshVertices(v, 4, 0, ib);
    ASSERT_NE(ib, nullptr);
    ASSERT_NE(vb, nullptr);
    GXMeshDraw m{vb, ib, 0, 6, 0.0f};
    GX_DrawMesh(&m);
    px = Read();
    EXPECT_EQ(px[(30 * kW + 10) * 4], 200);
    EXPECT_EQ(px[(30 * kW + 70) * 4], 0);
    g_gxr->meshDestroy(vb);
    g_gxr->meshDestroy(ib);

    // An immediate draw right after works with the mesh gone.
    Rect(0, 1, 1, -1, GXColor{0, 0, 77, 255});
    EXPECT_EQ(Read()[(30 * kW + 70) * 4 + 2], 77);
}

// A stage count above the 16 stages there are draws as 16: the result comes
// from the last real stage, here one that writes register 1, never from a
// register named past the stage table.
TEST_F(GLRenderer, StageCountAboveSixteenDrawsAsSixteen)
{
    std::vector<std::vector<u8>> frames;
    for (u8 stages : {16, 17, 255}) {
        SCOPED_TRACE(static_cast<int>(stages));
        StartScene();
        GXSetTevColor(0, GXColor{0, 0, 255, 255});
        GXSetTevColor(1, GXColor{0, 255, 0, 255});
        // Stages 0 to 14 keep PREV (blue); stage 15 puts the vertex colour in register 1.
        for (u32 s = 0; s < 15; s++) {
            GXSetTevOrder(s, NULL_ID, NULL_ID, COLOR0A0);
            GXSetTevColorIn(s, CC_ZERO, CC_ZERO, CC_ZERO, CC_CPREV);
            GXSetTevAlphaIn(s, CA_ZERO, CA_ZERO, CA_ZERO, CA_APREV);
        }
        GXSetTevOrder(15, NULL_ID, NULL_ID, COLOR0A0);
        GXSetTevColorIn(15, CC_ZERO, CC_ZERO, CC_ZERO, CC_RASC);
        GXSetTevAlphaIn(15, CA_ZERO, CA_ZERO, CA_ZERO, CA_RASA);
        GXSetTevColorOp(15, 0, 0, 0, 1, 1);
        GXSetTevAlphaOp(15, 0, 0, 0, 1, 1);
        GXSetNumTevStages(stages);
        FullScreen(GXColor{200, 10, 20, 255});
        frames.push_back(Read());
        const u8* mid = &frames.back()[(30 * kW + 40) * 4];
        EXPECT_NEAR(mid[0], 200, 1);
        EXPECT_NEAR(mid[1], 10, 1);
        EXPECT_NEAR(mid[2], 20, 1);
    }
    EXPECT_TRUE(frames[1] == frames[0]);
    EXPECT_TRUE(frames[2] == frames[0]);
}

// Models arrive as display lists, decoded once into the vertex pool and drawn
// from there in batches; the frames must be byte for byte those of the same
// geometry sent immediately, on the first call (decoded) and the second (cached).
TEST_F(GLRenderer, DisplayListsDrawLikeImmediateGeometry)
{
    struct Prim {
        u32 prim;
        std::vector<u8> idx;
    };
    // Positions in clip space, fetched by index as a model's are.
    static const f32 pos[][3] = {{-1, 1, -0.5f},   {-0.2f, 1, -0.5f}, {-1, 0.2f, -0.5f}, {-0.2f, 0.2f, -0.5f},
                                 {0.1f, 0.9f, -0.3f}, {0.9f, 0.8f, -0.3f}, {0.2f, 0.1f, -0.3f}, {0.95f, 0.05f, -0.3f},
                                 {-0.9f, -0.1f, -0.6f}, {-0.1f, -0.2f, -0.6f}, {-0.15f, -0.9f, -0.6f},
                                 {-0.85f, -0.95f, -0.6f}, {0.5f, -0.5f, -0.4f}, {0.95f, -0.2f, -0.4f},
                                 {0.8f, -0.95f, -0.4f}, {0.1f, -0.8f, -0.4f}};
    static const Prim prims[] = {
        {GX_TRIANGLES, {0, 1, 2, 1, 3, 2}},
        {GX_TRIANGLESTRIP, {4, 5, 6, 7}},
        {GX_QUADS, {8, 9, 10, 11}},
        {GX_TRIANGLEFAN, {12, 13, 14, 15}},
    };
    auto colour = [](u32 i) { return GXColor{u8(37 * i + 20), u8(255 - 29 * i), u8(91 * i), 255}; };
    auto setUp = [] {
        StartScene();
        GXClearVtxDesc();
        GXSetVtxDesc(GX_VA_POS, GX_INDEX8);
        GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
        GXSetVtxAttrFmt(0, GX_VA_POS, 1, GX_F32, 0);
        GXSetVtxAttrFmt(0, GX_VA_CLR0, 1, GX_RGBA8, 0);
        GXSetArray(GX_VA_POS, pos, 12);
        GXSetTevOp(0, TEV_PASSCLR);
        GXSetTevOrder(0, NULL_ID, NULL_ID, COLOR0A0);
    };

    setUp();
    u32 k = 0;
    for (const Prim& p : prims) {
        GXBegin(p.prim, 0, static_cast<u16>(p.idx.size()));
        for (u8 i : p.idx) {
            const GXColor c = colour(k++);
            GXWGFifo_u8(i);
            GXWGFifo_u8(c.r);
            GXWGFifo_u8(c.g);
            GXWGFifo_u8(c.b);
            GXWGFifo_u8(c.a);
        }
    }
    const std::vector<u8> immediate = Read();
    int lit = 0;
    for (size_t i = 0; i < immediate.size(); i += 4)
        lit += immediate[i] | immediate[i + 1] | immediate[i + 2] ? 1 : 0;
    ASSERT_GT(lit, kW * kH / 4) << "the scene draws";

    DLWriter w;
    k = 0;
    for (const Prim& p : prims) {
        w.Draw(p.prim, 0, static_cast<u32>(p.idx.size()));
        for (u8 i : p.idx) {
            const GXColor c = colour(k++);
            w.U8(i).U8(c.r).U8(c.g).U8(c.b).U8(c.a);
        }
    }
    w.Pad32();
    u8* list = g_portArena + (5u << 20);
    std::memcpy(list, w.data(), w.size());

    u32 hit0, miss0, drop, abort, flush;
    GX_FifoStats(&hit0, &miss0, &drop, &abort, &flush);
    for (const char* pass : {"decoded", "cached"}) {
        SCOPED_TRACE(pass);
        setUp();
        GXCallDisplayList(list, w.size());
        const std::vector<u8> listed = Read();
        EXPECT_TRUE(listed == immediate) << "the display list's frame differs from the immediate one";
    }
    u32 hit1, miss1;
    GX_FifoStats(&hit1, &miss1, &drop, &abort, &flush);
    EXPECT_EQ(miss1 - miss0, 1u);
    EXPECT_EQ(hit1 - hit0, 1u) << "the second call replays the cached batch";
    Port_InvalidateDisplayLists(list, w.size());
}

TEST_F(GLRenderer, DisplayCopyLetterboxesWithAndWithoutGamma)
{
    StartScene();
    const f32 rgba[4] = {0.5f, 0.25f, 1.0f, 0.0f};
    g_gxr->clear(rgba, 1.0f);
    const int src[4] = {0, 0, 40, 60}; // 2:3 into the 4:3 window: bars left and right
    struct Case {
        int gamma;
        u8 inside[3];
    };
    // Power 1 is a blit; gamma 0 is power 2, drawn by the gamma program.
    const Case kCases[] = {{50, {128, 64, 255}}, {0, {64, 16, 255}}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.gamma);
        g_port.gamma = c.gamma;
        g_gxr->copyDisp(src);
        std::vector<u8> win(static_cast<size_t>(kW) * kH * 4);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl.glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, win.data());
        const u8* bar = &win[(30 * kW + 5) * 4];
        const u8* mid = &win[(30 * kW + 40) * 4];
        EXPECT_EQ(bar[0] + bar[1] + bar[2], 0);
        EXPECT_EQ(bar[3], 255);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(mid[i], c.inside[i], 2) << "channel " << i;
        EXPECT_EQ(mid[3], 255) << "the window is opaque";
        g_gxr->present();
    }
    g_port.gamma = 50;
    // Draws after the gamma program still use their own programs.
    GXSetTevOp(0, TEV_PASSCLR);
    GXSetTevOrder(0, NULL_ID, NULL_ID, COLOR0A0);
    FullScreen(GXColor{10, 20, 30, 255});
    EXPECT_EQ(Read()[(30 * kW + 40) * 4 + 1], 20);
}

} // namespace
