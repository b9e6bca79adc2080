// Drawing 2,048 queued two-level cubes through the scene's end (one view and
// four split-screen views) against handing the same groups straight to the
// platform's mesh drawing, in one run on the recording renderer: what the
// queue, culling, levels and group dispatch cost on top of the draws.
#include <benchmark/benchmark.h>

#include <memory>

#include "anim_writer.h"
#include "geometry.h"
#include "geometry_writer.h"
#include "gx_recorder.h"
#include "test_arena.h"

namespace {

// Build makes one model and 2,048 placement matrices on first use, and all three benchmarks share
// them. The two scene benchmarks go through EndScene, which picks the views, then in each
// iteration begins a scene, sets a camera per active window, queues every cube and ends the scene.
// BM_DirectGroupDraws uses the same matrices but sets each one and draws the group itself.
constexpr int kEntries = 2048;

struct Scene {
    std::unique_ptr<AnimWriter::Placed> placed;
    u32 handle = 0;
    Matrix4 at[kEntries];
};

Scene& Build()
{
    static Scene s;
    // The placed model doubles as the built flag, so later calls skip the one-time renderer and
    // view setup.
    if (s.placed)
        return s;
    TestEnv::EnsureGameHeap();
    setenv("ZOLT_NO_VIWAIT", "1", 1);
    GXRec::Install();
    GXRec::SetWindowSize(640, 480);
    Gfx_Create();
    Gfx_CreateView(0, 640, 480);
    GeomWriter::Model m;
    m.distances = {40, 400};
    m.levels = {GeomWriter::CubeLevel(0, 1), GeomWriter::CubeLevel(0, 2)};
    PackWriter::Blob b;
    const u32 top = GeomWriter::Write(b, m);
    s.placed = std::make_unique<AnimWriter::Placed>(b);
    s.handle = s.placed->Handle(top);
    // Lays the cubes out 16 across, 8 high and 16 deep: i = 2047 gives column 15, row 7, layer 15,
    // so x 21, y 9, z -100.
    for (int i = 0; i < kEntries; i++) {
        s.at[i] = g_identity;
        s.at[i].v[3] = {f32(i % 16) * 3 - 24, f32(i / 16 % 8) * 3 - 12, -10 - f32(i / 128) * 6, 1};
    }
    return s;
}

void Cameras()
{
    for (s32 w = 0; w < GFX_WINDOWS; w++) {
        // The shift binds before the mask, so this tests bit w: with g_CurrentViews at 1, only
        // window 0 gets a camera.
        if (!(g_CurrentViews >> w & 1))
            continue;
        Gfx_SetRenderWindow(w);
        Gfx_SetProjectionMatrix(90);
        Gfx_SetCameraMatrix(nullptr, nullptr, nullptr, nullptr);
    }
    Gfx_SetRenderWindow(0);
}

void Views(bool four)
{
    if (four) {
        ViewManager_SetFourPlayer();
        for (s32 v = 1; v <= 4; v++)
            ViewManager_EnableView(v, 1);
    } else {
        ViewManager_SetSinglePlayer();
        g_CurrentViews = 1;
    }
}

void EndScene(benchmark::State& state, bool four)
{
    Scene& s = Build();
    Views(four);
    for (auto _ : state) {
        Gfx_BeginScene();
        Cameras();
        for (int i = 0; i < kEntries; i++)
            Gfx_DrawGeometry(s.handle, &s.at[i]);
        Gfx_EndScene();
        // The timer stops while the recorder is emptied, so that cleanup stays out of the result.
        state.PauseTiming();
        GXRec::Clear();
        state.ResumeTiming();
    }
    // Goes back to one view, so the four-view setup does not carry over into whatever runs next.
    Views(false);
}

void BM_EndSceneOneView(benchmark::State& state) { EndScene(state, false); }
void BM_EndSceneFourViews(benchmark::State& state) { EndScene(state, true); }

void BM_DirectGroupDraws(benchmark::State& state)
{
    Scene& s = Build();
    Views(false);
    const Geometry* g = s.placed->At<Geometry>(0);
    // Takes the first level and its first group for every cube, so no level is chosen by distance.
    const GeometryLevel* level = g->groups.get();
    const GeometryGroup* group = level->groups.get();
    for (auto _ : state) {
        Gfx_BeginScene();
        Cameras();
        for (int i = 0; i < kEntries; i++) {
            Gfx_SetWorldMatrix(&s.at[i]);
            Render_DrawGroupPrims(level, group, 0);
        }
        state.PauseTiming();
        GXRec::Clear();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_EndSceneOneView)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EndSceneFourViews)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectGroupDraws)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
