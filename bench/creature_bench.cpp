// One frame of the creatures' mind and a stepping creature under four
// cameras: 256 creature volumes of 32 nodes each around the cameras, beside
// the same frame with one volume. The counter "budget" is the frame's time
// as a share of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <memory>

#include "ai.h"
#include "camera.h"
#include "collision_writer.h"
#include "creature.h"
#include "creature_writer.h"
#include "game_main.h"
#include "game_settings.h"
#include "gfx.h"
#include "grid.h"
#include "level_arena.h"
#include "math3d.h"
#include "player.h"
#include "test_arena.h"
#include "test_players.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"

namespace {

// Scene lays out a level of creature volumes, four fixed cameras and one creature steered by a
// player of its own, and Frame runs one step of it. A step turns the cameras, runs the creature
// mind, drains the AI events, and then gives the players and the things their heartbeats. Run
// times those steps for both benchmarks, which differ only in the number of volumes. Both scenes
// use the same global managers, so the runs of one must be over before the other is built.
struct Scene {
    std::unique_ptr<TestEnv::LevelArena> arena;
    std::unique_ptr<TestEnv::CreatureBuilder> creature;
    Player walker{};
    Creature* stepping = nullptr;
    u32 frame = 0;

    explicit Scene(u32 volumes)
    {
        TestEnv::EnsureGameHeap();
        Init_Math3D();
        RandomNumberGenerator_FillTables();
        OBoxHolder_Init();
        OConvexHullHolder_Init();
        MatrixCache_Create();
        Gfx_Create();
        Gfx_CreateView(0, 640, 480);
        const Vector4 lo{-4000, -100, -4000, 1}, hi{4000, 100, 4000, 1};
        Grid_Init(&lo, &hi, 8, 8);
        ThingManager_VORDA_Init();
        // The step length is kept in several forms, all set by hand here; they must agree when the
        // rate is changed.
        g_fDeltaTimeSec = 1.0f / 60.0f;
        g_fDeltaTimeSec_inv = 60.0f;
        g_fDeltaTimeMS = 16.0f;
        g_iDeltaTimeMS = 16;
        g_bFreezeWorld = 0;
        TestPlayers::Reset();
        creature = std::make_unique<TestEnv::CreatureBuilder>();
        arena = std::make_unique<TestEnv::LevelArena>(2 * 1024 * 1024);
        std::array<f32, 7> script{};
        script[6] = 400.0f;
        const u32 scriptH = TestEnv::LevelArena::Handle(arena->New(script));
        // Each slot gets the same handle, so the creature meets the same script whichever slot is
        // used.
        for (u32& s : creature->info->aiScripts)
            s = scriptH;
        std::vector<TestEnv::CreatureVolumeSpec> specs(volumes);
        for (u32 v = 0; v < volumes; v++) {
            // Rings of volumes around the origin, their nodes 400 to 600 units from some camera.
            const f32 a = 6.2831853f * f32(v) / f32(volumes), r = 500.0f + 3.0f * f32(v % 50);
            // The angle shares one full turn among the volumes, while the radius runs from 500 to
            // 647 and starts again after 50. A single volume lands at (500, 0, 0).
            specs[v].center = {r * std::cos(a), 0, r * std::sin(a), 1};
            // A radius of 50. The nodes reach at most 35 along x and 15 along z from the centre,
            // about 38 units, so they all lie inside.
            specs[v].radiusSq = 2500.0f;
            // The nodes form a closed loop, each linked to the next and the one before: node 0
            // links to 1 and 31. Adding 31 is a step back only while there are 32 nodes.
            for (u32 n = 0; n < CREATURE_MAX_NODES; n++)
                specs[v].nodes.push_back({{specs[v].center.x + f32(n % 8) * 5.0f, 0, specs[v].center.z + f32(n / 8) * 5.0f, 1},
                                          1, {(n + 1) % CREATURE_MAX_NODES, (n + 31) % CREATURE_MAX_NODES}});
        }
        TestEnv::VolumeGridSpec grid;
        // A cell of 8000 from -4000 covers the level's whole width in x and z.
        grid.origin[0] = grid.origin[2] = -4000.0f;
        grid.cellSize[0] = grid.cellSize[1] = grid.cellSize[2] = 8000.0f;
        TestEnv::AddCreatureVolumes(*arena, grid, specs, creature->Handle());
        TestEnv::AddVolumes(*arena, grid);
        arena->Install();
        PlayerManager_Init();
        g_cameraManager.count = 4;
        for (u32 c = 0; c < 4; c++) {
            // Bit 0 of c picks the side in x and bit 1 the side in z, so camera 2 stands at (-300,
            // 20, 300).
            g_cameraManager.cameras[c].pos = {c & 1 ? 300.0f : -300.0f, 20, c & 2 ? 300.0f : -300.0f, 1};
            g_cameraManager.cameras[c].dir = {0, 0, 1, 0};
        }
        walker.stickY = 127;
        walker.aiSpeed = 1.0f;
        // The handle stands for walker's address, so a Scene must stay where it was built, as the
        // static ones below do.
        stepping = TestEnv::MakeCreature(*creature, {0, 0.1f, 0, 1}, 0.0f, Port_PtrToHandle(&walker));
    }

    void Frame()
    {
        // The cameras turn slowly, so creatures keep coming and going.
        frame++;
        for (u32 c = 0; c < 4; c++) {
            // The cameras look a quarter turn apart, and each needs about 628 frames to come
            // round.
            const f32 a = 0.01f * f32(frame) + 1.5707963f * f32(c);
            g_cameraManager.cameras[c].dir = {std::cos(a), 0, std::sin(a), 0};
        }
        // The events are drained in the same frame, so their cost is counted here and they don't
        // pile up for later frames.
        AI_Creature_AsyncProcess();
        while (AI_ProcessEvent()) {
        }
        PlayerManager_Heartbeat();
        ThingManager_VORDA_Heartbeat();
    }
};

void Run(benchmark::State& state, Scene& scene)
{
    f64 seconds = 0.0;
    u64 frames = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        scene.Frame();
        seconds += std::chrono::duration<f64>(std::chrono::steady_clock::now() - t0).count();
        frames++;
    }
    // A mean of 1 ms a frame gives 0.06; the test avoids dividing by zero when no frame ran.
    state.counters["budget"] = frames ? seconds / f64(frames) / (1.0 / 60.0) : 0.0;
}

void BM_CreatureFrame256Volumes(benchmark::State& state)
{
    static Scene scene(256);
    Run(state, scene);
}
BENCHMARK(BM_CreatureFrame256Volumes)->Unit(benchmark::kMicrosecond);

void BM_CreatureFrameOneVolume(benchmark::State& state)
{
    static Scene scene(1);
    Run(state, scene);
}
BENCHMARK(BM_CreatureFrameOneVolume)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
