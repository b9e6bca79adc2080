// The renderers on the display they find (Xvfb with llvmpipe and lavapipe in
// our runs): frames per second of a 640 x 480 scene of 3,000 triangles under
// six pixel setups on OpenGL and on SDL GPU (Vulkan), and the time to the
// first OpenGL frame with no program compiled yet.
// ZOLT_DUMP=<folder> also writes the scene's first frame there.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gx/gx_tex.h"
#include "gx_render.h"
#include "port_state.h"
#include "test_arena.h"

namespace {

constexpr int kTriangles = 3000;
constexpr int kSetups = 6;

void Prepare();
void Close();

GXRenderer* s_renderer = &g_gxGL;
double s_glFps = 0; // the OpenGL scene's rate, for the SDL GPU run's ratio

void Open()
{
    g_port.winW = 640;
    g_port.winH = 480;
    g_port.vsync = 0;
    g_port.gpuDriver = "vulkan";
    g_gxr = s_renderer;
    if (!g_gxr->open()) {
        std::fprintf(stderr, "gl_bench: the %s renderer did not open\n", g_gxr->name());
        std::exit(1);
    }
    Prepare();
}

/** Makes r the open renderer. */
void Use(GXRenderer* r)
{
    if (g_gxr == r)
        return;
    Close();
    s_renderer = r;
    Open();
}

void Close()
{
    GX_TexCacheReset();
    g_gxr->close();
    SDL_DestroyWindow(g_port.window);
    g_port.window = nullptr;
}

void* Texture()
{
    static u8* image = nullptr;
    if (!image) {
        TestEnv::EnsureArena();
        image = g_portArena + (2u << 20);
        // 32 x 32 RGBA8 in 4 x 4 tiles: each tile 32 bytes of AR then 32 of GB.
        for (int tile = 0; tile < 64; tile++) {
            u8* t = image + tile * 64;
            for (int i = 0; i < 16; i++) {
                const int tx = (tile % 8) * 4 + i % 4, ty = (tile / 8) * 4 + i / 4;
                t[2 * i] = 255;
                t[2 * i + 1] = static_cast<u8>(tx * 8);
                t[32 + 2 * i] = static_cast<u8>(ty * 8);
                t[32 + 2 * i + 1] = static_cast<u8>(((tx ^ ty) & 4) ? 255 : 64);
            }
        }
    }
    return image;
}

/** Pixel setup k of the scene: each has its own shader key. */
void Setup(int k)
{
    static GXTexObj obj;
    GXInitTexObj(&obj, Texture(), 32, 32, TF_RGBA8, 1, 1, 0);
    GXLoadTexObj(&obj, 0);
    GXSetNumTevStages(1);
    GXSetAlphaCompare(7, 0, 0, 7, 0);
    GXSetFog(0, 0, 1, 0.1f, 10, GXColor{0, 0, 0, 255});
    GXSetTevOrder(0, 0, 0, 4);
    switch (k) {
    case 0: GXSetTevOp(0, 3); break; // replace
    case 1: GXSetTevOp(0, 0); break; // modulate
    case 2: GXSetTevOp(0, 4); GXSetTevOrder(0, 0xFF, 0xFF, 4); break; // vertex colour
    case 3: GXSetTevOp(0, 2); break; // blend
    case 4: // modulate, then add a register colour in a second stage
        GXSetNumTevStages(2);
        GXSetTevOp(0, 0);
        GXSetTevOrder(1, 0xFF, 0xFF, 0xFF);
        GXSetTevColorIn(1, 15, 15, 15, 0);
        GXSetTevColorOp(1, 0, 0, 0, 1, 0);
        GXSetTevColor(1, GXColor{40, 0, 40, 255});
        break;
    default: // modulate with linear fog and an alpha test
        GXSetTevOp(0, 0);
        GXSetFog(2, 0.2f, 0.8f, 0.1f, 10, GXColor{30, 30, 90, 255});
        GXSetAlphaCompare(4, 32, 0, 7, 0);
        break;
    }
}

void Vertex(f32 x, f32 y, f32 z, u32 rgba, f32 s, f32 t)
{
    GXWGFifo_f32(x);
    GXWGFifo_f32(y);
    GXWGFifo_f32(z);
    GXWGFifo_u32(rgba);
    GXWGFifo_f32(s);
    GXWGFifo_f32(t);
}

/** Console state for the scene, once per renderer open (GXInit makes the EFB). */
void Prepare()
{
    GXInit(nullptr, 0);
    GXSetCopyClear(GXColor{20, 20, 30, 255}, 0xFFFFFF);
    const f32 ident[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    GXSetProjection(ident, 1);
    GXSetCullMode(0);
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
    GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    GXSetVtxAttrFmt(0, GX_VA_POS, 1, GX_F32, 0);
    GXSetVtxAttrFmt(0, GX_VA_CLR0, 1, GX_RGBA8, 0);
    GXSetVtxAttrFmt(0, GX_VA_TEX0, 1, GX_F32, 0);
}

void Scene()
{
    GX_PortBeginFrame();
    // A grid of small triangles, one band of rows per pixel setup.
    constexpr int cols = 50, rows = kTriangles / cols;
    for (int r = 0; r < rows; r++) {
        if (r % (rows / kSetups) == 0)
            Setup(r / (rows / kSetups));
        GXBegin(GX_TRIANGLES, 0, cols * 3);
        const f32 y0 = 1 - 2.0f * r / rows, y1 = 1 - 2.0f * (r + 1) / rows;
        for (int c = 0; c < cols; c++) {
            const f32 x0 = -1 + 2.0f * c / cols, x1 = -1 + 2.0f * (c + 1) / cols;
            const u32 rgba = 0xFF0000FFu | static_cast<u32>(c * 5) << 16 | static_cast<u32>(r * 4) << 8;
            const f32 z = -0.2f - 0.6f * c / cols;
            Vertex(x0, y0, z, rgba, 0, 0);
            Vertex(x1, y0, z, rgba, 1, 0);
            Vertex(x0, y1, z, rgba, 0, 1);
        }
    }
    GXCopyDisp(nullptr, 1);
    GX_PortPresent();
}

void BM_SceneFrames(benchmark::State& state)
{
    Use(state.range(0) ? &g_gxSDLGPU : &g_gxGL);
    state.SetLabel(state.range(0) ? "sdl_gpu" : "opengl");
    Scene(); // compiles what it needs; the measured frames use ready programs
    for (int i = 0; i < 50 && g_gxShaderStats.pending; i++) {
        SDL_Delay(20);
        Scene();
    }
    const u64 t0 = SDL_GetTicksNS();
    for (auto _ : state)
        Scene();
    std::vector<u8> px(640 * 480 * 4);
    g_gxr->readEFB(px.data()); // waits for the last frame
    const double fps = static_cast<double>(state.iterations()) / (static_cast<double>(SDL_GetTicksNS() - t0) / 1e9);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = kTriangles;
    if (state.range(0) == 0) {
        s_glFps = fps;
        state.counters["specialised_programs"] = g_gxShaderStats.programs;
    } else if (s_glFps > 0) {
        state.counters["fps_vs_opengl"] = fps / s_glFps;
    }
}
// Argument 0: OpenGL; 1: SDL GPU. OpenGL runs first, so the second has its ratio.
BENCHMARK(BM_SceneFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// From a fresh context to the first frame read back, then to every
// specialised program ready (the frames between are drawn by the general one).
void BM_FirstFrameCold(benchmark::State& state)
{
    Use(&g_gxGL);
    double allReadyMs = 0;
    for (auto _ : state) {
        Close();
        const u64 t0 = SDL_GetTicksNS();
        Open();
        Scene();
        std::vector<u8> px(640 * 480 * 4);
        g_gxr->readEFB(px.data());
        const u64 t1 = SDL_GetTicksNS();
        state.SetIterationTime(static_cast<double>(t1 - t0) / 1e9);
        while (g_gxShaderStats.pending && SDL_GetTicksNS() - t1 < 5000000000ull)
            Scene();
        allReadyMs += static_cast<double>(SDL_GetTicksNS() - t0) / 1e6;
    }
    state.counters["all_specialised_ready_ms"] = allReadyMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirstFrameCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    TestEnv::EnsureArena();
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
        std::fprintf(stderr, "gl_bench needs a display: %s\n", SDL_GetError());
        return 1;
    }
    Open(); // BM_FirstFrameCold starts by closing
    benchmark::RunSpecifiedBenchmarks();
    Close();
    SDL_Quit();
    return 0;
}
