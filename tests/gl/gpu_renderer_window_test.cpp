// The SDL GPU renderer on the display's Vulkan device (Mesa's software one
// under Xvfb): the probe scenes and a few geometry scenes drawn on it and on
// OpenGL must give the same frames within 2 per channel, and its recording
// rules (fans, culling, uniform blocks, samplers, pipelines) hold.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu_pipeline_keys.h"
#include "gpu_renderer.h"
#include "gx_render.h"
#include "log_capture.h"
#include "port_state.h"
#include "probe_scenes.h"
#include "test_arena.h"
#include "test_env.h"

namespace {

using namespace Probe;

// Draw records made by hand: identity transforms, vertex colour or texture 0.
struct Direct {
    GXVSUniforms vs{};
    GXFSUniforms fs{};
    GXDrawCall call{};

    explicit Direct(bool textured = false)
    {
        for (int r = 0; r < 3; r++)
            vs.posMtx[r][r] = 1.0f;
        for (int r = 0; r < 4; r++)
            vs.proj[r][r] = 1.0f;
        vs.counts[0] = 1; // one texture coordinate: vertex coordinate 0 as it is
        vs.counts[1] = 1;
        vs.texGen[0][0] = 1;
        vs.texGen[0][1] = 4;
        vs.texGen[0][2] = -1;
        vs.chan[0][2] = 1; // material from the vertex colour, unlit
        vs.chan[2][2] = 1;
        fs.misc[0] = 1;
        fs.order[0][0] = 0;
        fs.order[0][1] = textured ? 0 : 255;
        fs.order[0][2] = 0;
        // d = texture or rasterised colour; a, b, c zero.
        fs.cin[0][0] = fs.cin[0][1] = fs.cin[0][2] = 15;
        fs.cin[0][3] = textured ? 8 : 10;
        fs.ain[0][0] = fs.ain[0][1] = fs.ain[0][2] = 7;
        fs.ain[0][3] = textured ? 4 : 5;
        fs.cop[0][3] = fs.aop[0][3] = 1;
        fs.alphaComp[0] = fs.alphaComp[3] = 7;
        call.vs = &vs;
        call.fs = &fs;
        const f32 vp[6] = {0, 0, kW, kH, 0, 1};
        std::memcpy(call.viewport, vp, sizeof vp);
        const int sc[4] = {0, 0, kW, kH};
        std::memcpy(call.scissor, sc, sizeof sc);
        call.colorWrite = call.alphaWrite = 1;
        call.depthFunc = 7;
    }

    void Draw(int prim, const GXVertex* v, u32 n)
    {
        call.prim = prim;
        call.v = v;
        call.n = n;
        g_gxr->draw(&call);
    }
};

GXVertex Vtx(f32 x, f32 y, GXColor c, f32 s = 0, f32 t = 0)
{
    GXVertex v{};
    v.pos[0] = x;
    v.pos[1] = y;
    v.pos[2] = -0.5f;
    v.nrm[2] = 64;
    v.clr[0][0] = c.r;
    v.clr[0][1] = c.g;
    v.clr[0][2] = c.b;
    v.clr[0][3] = c.a;
    v.tex[0][0] = s;
    v.tex[0][1] = t;
    return v;
}

/** The centre of pixel (x, y) in clip space. */
f32 ClipX(int x) { return (static_cast<f32>(x) + 0.5f) / kW * 2 - 1; }
f32 ClipY(int y) { return 1 - (static_cast<f32>(y) + 0.5f) / kH * 2; }

// Geometry the probe scenes do not have: fans, culling that keeps lines and
// points, cached meshes with and without their own matrix slots.
std::vector<Scene> GeometryScenes()
{
    std::vector<Scene> s;
    s.push_back({"a fan of five vertices",
                 [] {
                     Direct d;
                     const GXColor c{250, 120, 10, 255};
                     const GXVertex fan[5] = {Vtx(0, 0, c), Vtx(-0.9f, 0.9f, c), Vtx(0.9f, 0.9f, c),
                                              Vtx(0.9f, -0.9f, c), Vtx(-0.9f, -0.9f, c)};
                     d.Draw(GXR_TRIANGLEFAN, fan, 5);
                 },
                 // Three triangles: top, right and bottom; the left one is missing.
                 {{40, 5, {250, 120, 10, 255}}, {78, 30, {0, 0, 0, 255}}, {70, 30, {250, 120, 10, 255}},
                  {40, 55, {250, 120, 10, 255}}, {8, 30, {0, 0, 0, 255}}}});
    s.push_back({"culling everything keeps lines and points",
                 [] {
                     Direct d;
                     d.call.cull = 3;
                     const GXColor c{255, 255, 255, 255};
                     const GXVertex tri[3] = {Vtx(-1, 1, c), Vtx(1, 1, c), Vtx(-1, -1, c)};
                     d.Draw(GXR_TRIANGLES, tri, 3);
                     const GXVertex line[2] = {Vtx(-1, ClipY(10), c), Vtx(1, ClipY(10), c)};
                     d.Draw(GXR_LINES, line, 2);
                     const GXVertex point = Vtx(ClipX(40), ClipY(40), GXColor{0, 255, 0, 255});
                     d.Draw(GXR_POINTS, &point, 1);
                 },
                 {{5, 5, {0, 0, 0, 255}}, {40, 10, {255, 255, 255, 255}}, {40, 40, {0, 255, 0, 255}},
                  {41, 40, {0, 0, 0, 255}}}});
    s.push_back({"front faces are the clockwise ones",
                 [] {
                     Direct d;
                     d.call.cull = 1;
                     const GXColor c{255, 255, 255, 255};
                     // Clockwise on the screen: culled. Counter-clockwise: drawn.
                     const GXVertex cw[3] = {Vtx(-1, 1, c), Vtx(0, 1, c), Vtx(-1, -1, c)};
                     const GXVertex ccw[3] = {Vtx(0, 1, c), Vtx(0, -1, c), Vtx(1, 1, c)};
                     d.Draw(GXR_TRIANGLES, cw, 3);
                     d.Draw(GXR_TRIANGLES, ccw, 3);
                 },
                 {{5, 5, {0, 0, 0, 255}}, {45, 5, {255, 255, 255, 255}}}});
    s.push_back({"cached meshes, one matrix slot per draw or per vertex",
                 [] {
                     Direct d;
                     // Slot 1 moves everything right by half the screen.
                     for (int r = 0; r < 3; r++)
                         d.vs.posMtx[3 + r][r] = 1.0f;
                     d.vs.posMtx[3][3] = 1.0f;
                     GXMeshVertex v[4]{};
                     const f32 xy[4][2] = {{-1, 1}, {0, 1}, {0, 0}, {-1, 0}};
                     for (int i = 0; i < 4; i++) {
                         v[i].pos[0] = xy[i][0];
                         v[i].pos[1] = xy[i][1];
                         v[i].pos[2] = -0.5f;
                         v[i].nrm[2] = 64;
                         v[i].clr[0] = 200;
                         v[i].clr[3] = 255;
                         v[i].mtxIdx = i < 2 ? 1.0f : 0.0f; // skinned: the top edge moves
                     }
                     const u16 idx[6] = {0, 1, 2, 0, 2, 3};
                     void* ib = g_gxr->meshIndices(idx, 6);
                     void* plain = g_gxr->meshVertices(v, 4, 0, ib);
                     void* skinned = g_gxr->meshVertices(v, 4, 1, ib);
                     ASSERT_TRUE(ib && plain && skinned);
                     d.call.prim = GXR_TRIANGLES;
                     const GXMeshDraw slot1{plain, ib, 0, 6, 1.0f};
                     d.call.mesh = &slot1;
                     d.call.n = 6;
                     g_gxr->draw(&d.call);
                     const GXMeshDraw own{skinned, ib, 0, 6, 0.0f};
                     d.call.mesh = &own;
                     d.fs.reg[0][0] = 0.5f; // another pixel block, so both draws are recorded apart
                     g_gxr->draw(&d.call);
                     d.call.mesh = nullptr;
                     g_gxr->meshDestroy(skinned);
                     g_gxr->meshDestroy(plain);
                     g_gxr->meshDestroy(ib);
                 },
                 {{60, 5, {200, 0, 0, 0}}, {20, 45, {0, 0, 0, 255}}}});
    return s;
}

class GPURenderer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        unsetenv("ZOLT_NO_TEVGEN");
        TestEnv::EnsureArena();
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
        g_port.gpuDriver = "vulkan";
    }
    static void TearDownTestSuite() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

    static std::vector<std::vector<u8>> Frames(GXRenderer* r, const std::vector<Scene>& scenes)
    {
        OpenWindowRenderer(r);
        std::vector<std::vector<u8>> frames;
        for (const Scene& sc : scenes) {
            StartScene();
            sc.draw();
            frames.push_back(Read());
        }
        CloseWindowRenderer();
        return frames;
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

    void SetUp() override { OpenWindowRenderer(&g_gxSDLGPU); }
    void TearDown() override
    {
        if (g_gxr == &g_gxSDLGPU && g_port.window)
            CloseWindowRenderer();
    }
};

TEST_F(GPURenderer, ScenesMatchOpenGLWithinTwo)
{
    CloseWindowRenderer(); // each renderer is opened in turn below
    std::vector<Scene> scenes = Scenes();
    for (Scene& sc : GeometryScenes())
        scenes.push_back(sc);
    const std::vector<std::vector<u8>> gl = Frames(&g_gxGL, scenes);
    const u32 special = g_gxShaderStats.special;
    const std::vector<std::vector<u8>> gpu = Frames(&g_gxSDLGPU, scenes);
    EXPECT_GT(g_gxShaderStats.special, special) << "the precompiled specialised shaders served some draws";
    for (size_t i = 0; i < scenes.size(); i++) {
        Check(scenes[i], gl[i]);
        Check(scenes[i], gpu[i]);
        int worst = 0, at = -1;
        for (size_t k = 0; k < gl[i].size(); k++) {
            const int d = std::abs(int(gl[i][k]) - int(gpu[i][k]));
            if (d > worst) {
                worst = d;
                at = static_cast<int>(k);
            }
        }
        EXPECT_LE(worst, 2) << scenes[i].name << ": pixel (" << (at / 4) % kW << ", " << (at / 4) / kW
                            << ") channel " << at % 4;
    }
    // Only the general pixel shader.
    setenv("ZOLT_NO_TEVGEN", "1", 1);
    const u32 specialBefore = g_gxShaderStats.special;
    const std::vector<std::vector<u8>> general = Frames(&g_gxSDLGPU, scenes);
    unsetenv("ZOLT_NO_TEVGEN");
    EXPECT_EQ(g_gxShaderStats.special, specialBefore);
    for (size_t i = 0; i < scenes.size(); i++)
        EXPECT_TRUE(general[i] == gpu[i]) << scenes[i].name << ": the general shader's frame differs";
    OpenWindowRenderer(&g_gxSDLGPU);
}

TEST_F(GPURenderer, FansCullingAndUniformBlocksAsRecorded)
{
    StartScene();
    Direct d;
    const GXColor c{255, 255, 255, 255};
    const GXVertex five[5] = {Vtx(0, 0, c), Vtx(-1, 1, c), Vtx(1, 1, c), Vtx(1, -1, c), Vtx(-1, -1, c)};
    GPURecordStats before = g_gpuStats;
    d.Draw(GXR_TRIANGLEFAN, five, 5);
    EXPECT_EQ(g_gpuStats.draws - before.draws, 1u);
    EXPECT_EQ(g_gpuStats.vertices - before.vertices, 9u) << "three triangles";

    before = g_gpuStats;
    d.Draw(GXR_TRIANGLEFAN, five, 2);
    d.call.cull = 3;
    d.Draw(GXR_TRIANGLES, five, 3);
    d.Draw(GXR_TRIANGLESTRIP, five, 4);
    EXPECT_EQ(g_gpuStats.draws, before.draws) << "a two-vertex fan and culled triangles record nothing";
    d.Draw(GXR_LINES, five, 2);
    d.Draw(GXR_POINTS, five, 1);
    EXPECT_EQ(g_gpuStats.draws - before.draws, 2u);

    // Equal blocks are stored and pushed once; a changed pixel block once more.
    Read();
    before = g_gpuStats;
    d.call.cull = 0;
    d.Draw(GXR_TRIANGLES, five, 3);
    d.Draw(GXR_TRIANGLES, five + 1, 3);
    d.fs.reg[1][0] = 1.0f;
    d.Draw(GXR_TRIANGLES, five + 2, 3);
    Read();
    EXPECT_EQ(g_gpuStats.vsBlocks - before.vsBlocks, 1u);
    EXPECT_EQ(g_gpuStats.vsPushes - before.vsPushes, 1u);
    EXPECT_EQ(g_gpuStats.fsBlocks - before.fsBlocks, 2u);
    EXPECT_EQ(g_gpuStats.fsPushes - before.fsPushes, 2u);
}

TEST_F(GPURenderer, SixtyFifthSamplerDrawsLinearClamp)
{
    // Two texels, black then white.
    void* tex = g_gxr->texCreate(GXR_TEX_RGBA8, 2, 1, 1);
    ASSERT_NE(tex, nullptr);
    const u8 texels[8] = {0, 0, 0, 255, 255, 255, 255, 255};
    g_gxr->texUpload(tex, GXR_TEX_RGBA8, 0, 2, 1, texels);
    Direct d(true);
    d.call.tex[0] = tex;
    const GXColor c{255, 255, 255, 255};
    // s runs from -1 at the left edge to 2 at the right.
    const GXVertex quad[4] = {Vtx(-1, 1, c, -1, 0.5f), Vtx(-1, -1, c, -1, 0.5f), Vtx(1, 1, c, 2, 0.5f),
                              Vtx(1, -1, c, 2, 0.5f)};
    auto drawWith = [&](GXSampler s) {
        d.call.samp[0] = s;
        d.Draw(GXR_TRIANGLESTRIP, quad, 4);
    };
    const GXSampler nearestRepeat{0, 0, 0, 1, 1};
    StartScene();
    drawWith(nearestRepeat);
    std::vector<u8> px = Read();
    const int atQuarter = 60; // s = 1.27 there: repeat gives black, clamp white
    const int atMiddle = 40;  // s = 0.52 there: nearest gives white, linear grey
    EXPECT_EQ(px[(30 * kW + atQuarter) * 4], 0);

    // Fill the table with 64 other settings (mip 1 or 2 never matches the probe's).
    const u32 made = g_gpuStats.samplers;
    int n = 0;
    for (u8 mip = 1; mip < 3 && n < 64; mip++)
        for (u8 ws = 0; ws < 3 && n < 64; ws++)
            for (u8 wt = 0; wt < 3 && n < 64; wt++)
                for (u8 mag = 0; mag < 2 && n < 64; mag++)
                    for (u8 mn = 0; mn < 2 && n < 64; mn++, n++)
                        drawWith(GXSampler{mn, mag, mip, ws, wt});
    ASSERT_EQ(n, 64);
    StartScene(); // a new frame, so the probe is not the first draw of the old one
    const GXSampler nearestMirror{0, 0, 0, 2, 2};
    drawWith(nearestMirror);
    px = Read();
    EXPECT_LE(g_gpuStats.samplers - made, 64u);
    EXPECT_EQ(px[(30 * kW + atQuarter) * 4], 255) << "clamped to the white edge";
    EXPECT_NEAR(px[(30 * kW + atMiddle) * 4], 128, 40) << "filtered between the texels";
    g_gxr->texDestroy(tex);
}

TEST_F(GPURenderer, PipelineTableGrowsPastItsSize)
{
    TestEnv::LogCapture log;
    StartScene();
    Direct d;
    const GXColor c{0, 0, 0, 0};
    const GXVertex tri[3] = {Vtx(-1, 1, c), Vtx(1, 1, c), Vtx(-1, -1, c)};
    d.call.depthTest = 1;
    int keys = 0;
    for (u8 src = 0; src < 10 && keys < 1026; src++)
        for (u8 dst = 0; dst < 10 && keys < 1026; dst++)
            for (u8 fn = 0; fn < 8 && keys < 1026; fn++)
                for (u8 rev = 0; rev < 2 && keys < 1026; rev++, keys++) {
                    d.call.blend = 1;
                    d.call.blendSrc = src;
                    d.call.blendDst = dst;
                    d.call.depthFunc = fn;
                    d.call.blendRevSub = rev;
                    d.Draw(GXR_TRIANGLES, tri, 3);
                }
    Read();
    EXPECT_EQ(log.Count("more than 1024 pipeline states"), 1);
    // One key past the table's size, and a draw after them still reaches the frame.
    StartScene();
    Direct last;
    const GXColor white{255, 255, 255, 255};
    const GXVertex full[3] = {Vtx(-1, 1, white), Vtx(3, 1, white), Vtx(-1, -3, white)};
    last.Draw(GXR_TRIANGLES, full, 3);
    EXPECT_EQ(Read()[(30 * kW + 40) * 4], 255);
}

// The keys a run draws with are saved beside its frames, at most once a
// second, and the next open makes their pipelines before any frame; a save
// that cannot be written is said once and not tried again. An open with no
// kept keys makes a race start's pipelines instead, which are not kept
// unless drawn with; either way each is drawn once before the first frame.
TEST_F(GPURenderer, KeysAreSavedBesideTheFramesAndMadeAtTheNextOpen)
{
    CloseWindowRenderer();
    const char* before = SDL_getenv("ZOLT_PREF_DIR");
    const std::string keptPref = before ? before : "";
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "a writable folder" : "a folder where the file can't be written");
        const std::string pref = TestEnv::MakeTempDir("gpu-keys-pref");
        const std::string path = pref + "/gpu_pipelines.bin";
        if (!writable) { // the save writes "<file>.tmp" first: a folder there fails it
            ASSERT_TRUE(SDL_CreateDirectory((path + ".tmp").c_str()));
        }
        setenv("ZOLT_PREF_DIR", pref.c_str(), 1);
        TestEnv::LogCapture log;
        OpenWindowRenderer(&g_gxSDLGPU);
        StartScene();
        EXPECT_EQ(log.Count("pipelines of a race's start made"), 1);
        EXPECT_EQ(log.Count("pipelines of earlier runs made"), 0);
        EXPECT_EQ(log.Count("first draws of"), 1);
        Direct d;
        const GXColor red{255, 0, 0, 255};
        const GXVertex tri[3] = {Vtx(-1, 1, red), Vtx(3, 1, red), Vtx(-1, -3, red)};
        d.Draw(GXR_TRIANGLES, tri, 3);
        g_gxr->present();
        SDL_Delay(1100); // past the second between two saves
        g_gxr->present();
        GPUKeyList saved{};
        for (int i = 0; i < 500 && writable && !saved.count; i++) {
            SDL_Delay(10);
            GPUKeys_Load(path.c_str(), &saved);
        }
        CloseWindowRenderer();
        if (!writable) {
            EXPECT_EQ(log.Count("sdl_gpu: can't save "), 1);
            continue;
        }
        EXPECT_EQ(saved.count, 1u) << "saved while the renderer was open, the one drawn key only";
        EXPECT_EQ(log.Count("sdl_gpu: can't save "), 0);
        OpenWindowRenderer(&g_gxSDLGPU);
        StartScene();
        EXPECT_EQ(log.Count("pipelines of earlier runs made"), 1);
        EXPECT_EQ(log.Count("pipelines of a race's start made"), 1) << "only at the first open";
        EXPECT_EQ(log.Count("first draws of"), 2);
        CloseWindowRenderer();
    }
    setenv("ZOLT_PREF_DIR", keptPref.c_str(), 1);
    OpenWindowRenderer(&g_gxSDLGPU);
}

TEST_F(GPURenderer, ReadAfterClearGrabsAndDisplayCopy)
{
    StartScene();
    ClearReadBackAndGrabs();

    // Frames shown and not shown, then drawing goes on. The present mode is
    // applied once per change of the vertical-sync setting.
    TestEnv::LogCapture log;
    const int src[4] = {0, 0, 40, 60};
    const int past[4] = {-8, -8, kW + 8, kH + 8}; // reaches past the EFB on every side
    for (int gamma : {50, 0}) {
        g_port.gamma = gamma;
        for (const int* rect : {src, past}) {
            g_gxr->copyDisp(rect);
            g_gxr->present();
            g_gxr->present();
        }
    }
    g_port.gamma = 50;
    EXPECT_EQ(log.Count("present mode: "), 1);
    const u8 image[4 * 4] = {10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30, 255};
    const int dst[4] = {0, 0, 40, 30};
    g_gxr->drawImage(image, 2, 2, dst);
    const std::vector<u8> px = Read();
    EXPECT_NEAR(px[(10 * kW + 10) * 4 + 2], 30, 1);
    EXPECT_EQ(px[(10 * kW + 50) * 4 + 1], 255);
}

// Texture data reach the device through one transfer buffer, sub-allocated
// flush after flush within a command buffer, grown when a flush needs more,
// and through a transfer buffer of its own above 8 MiB.
TEST_F(GPURenderer, UploadsAcrossFlushesAndAboveEightMiB)
{
    StartScene();
    struct Band {
        int w, h;
        u8 rgb[3];
        f32 y0, y1;
    };
    // Largest first, so the later ones fit after it in the buffer it grew to.
    const Band bands[] = {{256, 256, {200, 0, 0}, 1.0f, 0.5f},
                          {64, 64, {0, 180, 0}, 0.5f, 0.0f},
                          {4, 4, {0, 0, 160}, 0.0f, -0.5f},
                          {1536, 1536, {90, 90, 90}, -0.5f, -1.0f}}; // 9 MiB
    std::vector<void*> textures;
    const u32 passes = g_gxCopyPasses;
    for (const Band& b : bands) {
        std::vector<u8> texels(static_cast<size_t>(b.w) * b.h * 4);
        for (size_t i = 0; i < texels.size(); i += 4) {
            std::memcpy(&texels[i], b.rgb, 3);
            texels[i + 3] = 255;
        }
        void* tex = g_gxr->texCreate(GXR_TEX_RGBA8, b.w, b.h, 1);
        ASSERT_NE(tex, nullptr);
        g_gxr->texUpload(tex, GXR_TEX_RGBA8, 0, b.w, b.h, texels.data());
        textures.push_back(tex);
        Direct d(true);
        d.call.tex[0] = tex;
        d.call.samp[0] = GXSampler{1, 1, 0, 0, 0};
        const GXColor c{255, 255, 255, 255};
        const GXVertex quad[4] = {Vtx(-1, b.y0, c, 0, 0), Vtx(-1, b.y1, c, 0, 1), Vtx(1, b.y0, c, 1, 0),
                                  Vtx(1, b.y1, c, 1, 1)};
        d.Draw(GXR_TRIANGLESTRIP, quad, 4);
        // A flush point that does not end the command buffer.
        const u8 dot[4] = {1, 2, 3, 255};
        const int corner[4] = {0, 0, 1, 1};
        g_gxr->drawImage(dot, 1, 1, corner);
    }
    const std::vector<u8> px = Read();
    EXPECT_EQ(g_gxCopyPasses - passes, 4u);
    EXPECT_GT(g_gxStagingBytes, 0u);
    for (int i = 0; i < 4; i++) {
        const u8* p = &px[(static_cast<size_t>(7 + 15 * i) * kW + 40) * 4];
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(p[k], bands[i].rgb[k], 1) << "band " << i << " channel " << k;
    }
    EXPECT_EQ(px[2], 3) << "the last image is on top";
    for (void* t : textures)
        g_gxr->texDestroy(t);
}

} // namespace
