// The viewer's frame ring at 1920 x 1080 on the display it finds (Xvfb with
// llvmpipe in our runs): frames published per second through the ring, with a
// client that takes every frame, against the same scene read back whole with
// readEFB every frame. Counters: the ring's rate, the ratio of the two, the
// ring's "msCopy" (time a published frame's copy took) and the process's CPU
// time per frame in each loop.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "gx/gx_tex.h"
#include "gx_render.h"
#include "jsonc.h"
#include "port_state.h"
#include "port_viewer_local.h"
#include "test_arena.h"

namespace {

constexpr int kW = 1920, kH = 1080;
double s_readFps = 0;

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void Open()
{
    static bool open = false;
    if (open)
        return;
    open = true;
    TestEnv::EnsureArena();
    g_port.winW = 640;
    g_port.winH = 480;
    g_port.vsync = 0;
    g_gxr = &g_gxGL;
    char err[VIEWER_ERR];
    // Frame sharing sizes the frame buffer from the first frame on.
    if (!g_gxr->open() || !ViewerFrames_Configure(kW, kH, err, sizeof err)) {
        std::fprintf(stderr, "viewer_frames_bench: no OpenGL renderer or ring\n");
        std::exit(1);
    }
    GXInit(nullptr, 0);
    GXSetCopyClear(GXColor{20, 20, 30, 255}, 0xFFFFFF);
    const f32 ident[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    GXSetProjection(ident, 1);
    GXSetCullMode(0);
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
    GXSetVtxAttrFmt(0, GX_VA_POS, 1, GX_F32, 0);
    GXSetVtxAttrFmt(0, GX_VA_CLR0, 1, GX_RGBA8, 0);
    GXSetNumTevStages(1);
    GXSetTevOrder(0, 0xFF, 0xFF, 4);
    GXSetTevOp(0, 4);
}

// A few hundred triangles over the frame: the copy, not the drawing, is measured.
void Draw()
{
    GX_PortBeginFrame();
    GXBegin(GX_TRIANGLES, 0, 300 * 3);
    for (int i = 0; i < 300; i++) {
        const f32 x = -1 + 2.0f * f32(i % 20) / 20, y = -1 + 2.0f * f32(i / 20) / 15;
        const u32 rgba = 0xFF0000FFu | u32(i * 7 & 255) << 16;
        for (int v = 0; v < 3; v++) {
            GXWGFifo_f32(x + (v == 1 ? 0.1f : 0));
            GXWGFifo_f32(y + (v == 2 ? 0.13f : 0));
            GXWGFifo_f32(-0.5f);
            GXWGFifo_u32(rgba);
        }
    }
}

void Present()
{
    GXCopyDisp(nullptr, 1);
    GX_PortPresent();
}

// The client's side: the ring mapped, `consumed` kept up with `published`.
u8* MapRing()
{
    JsonWriter w;
    Jw_Init(&w);
    Jw_BeginObject(&w, nullptr, 1);
    ViewerFrames_WriteInfo(&w);
    Jw_EndObject(&w);
    JsonNode* info = Json_Parse(w.buf, w.len, nullptr, 0);
    Jw_Free(&w);
    const char* name = Json_Get(info, "name")->string;
    const size_t size = size_t(Json_GetInt(info, "size", 0));
    const int fd = shm_open(name, O_RDWR, 0);
    void* p = fd >= 0 ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (fd >= 0)
        close(fd);
    Json_Free(info);
    if (p == MAP_FAILED) {
        std::fprintf(stderr, "viewer_frames_bench: the ring could not be mapped\n");
        std::exit(1);
    }
    return static_cast<u8*>(p);
}

u32 Word(const u8* ring, u32 off) { return __atomic_load_n(reinterpret_cast<const u32*>(ring + off), __ATOMIC_ACQUIRE); }

void BM_ReadEFBEveryFrame(benchmark::State& state)
{
    Open();
    std::vector<u8> px(size_t(kW) * kH * 4);
    const double cpu0 = CpuSeconds();
    const u64 t0 = SDL_GetTicksNS();
    for (auto _ : state) {
        Draw();
        g_gxr->readEFB(px.data());
        Present();
    }
    const double secs = double(SDL_GetTicksNS() - t0) / 1e9;
    s_readFps = double(state.iterations()) / secs;
    state.counters["frames_per_s"] = s_readFps;
    state.counters["cpu_ms_per_frame"] = (CpuSeconds() - cpu0) * 1e3 / double(state.iterations());
}
BENCHMARK(BM_ReadEFBEveryFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_RingFrames(benchmark::State& state)
{
    Open();
    u8* ring = MapRing();
    u32 frame = 0;
    const u32 first = Word(ring, 28);
    const double cpu0 = CpuSeconds();
    const u64 t0 = SDL_GetTicksNS();
    for (auto _ : state) {
        Draw();
        ViewerFrames_EndFrame(frame++);
        Present();
        const u32 latest = Word(ring, 32);
        __atomic_store_n(reinterpret_cast<u32*>(ring + 36), Word(ring, 64 + 32 * latest + 20), __ATOMIC_RELEASE);
    }
    const double secs = double(SDL_GetTicksNS() - t0) / 1e9;
    const double fps = double(Word(ring, 28) - first) / secs;
    state.counters["published_per_s"] = fps;
    state.counters["cpu_ms_per_frame"] = (CpuSeconds() - cpu0) * 1e3 / double(state.iterations());
    if (s_readFps > 0)
        state.counters["ratio_vs_readEFB"] = fps / s_readFps;
    JsonWriter w;
    Jw_Init(&w);
    Jw_BeginObject(&w, nullptr, 1);
    ViewerFrames_WriteStats(&w);
    Jw_EndObject(&w);
    if (JsonNode* stats = Json_Parse(w.buf, w.len, nullptr, 0)) {
        state.counters["msCopy"] = Json_GetNumber(Json_Get(stats, "frames"), "msCopy", 0);
        Json_Free(stats);
    }
    Jw_Free(&w);
}
// After the read-back loop, so the ring's run has its ratio.
BENCHMARK(BM_RingFrames)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
        std::fprintf(stderr, "viewer_frames_bench needs a display: %s\n", SDL_GetError());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    ViewerFrames_Shutdown();
    SDL_Quit();
    return 0;
}
