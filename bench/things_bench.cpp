// One thing-manager frame over a flat level holding 400 static crates and 100
// crates falling onto the floor among them, against the same frame once the
// 100 have settled into static destructibles (500 statics, the pool's size).
// The counter "substeps" is the mean flight sub-steps of a crate still flying
// in the measured frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "collision_writer.h"
#include "components.h"
#include "destructible_writer.h"
#include "game_main.h"
#include "grid.h"
#include "math3d.h"
#include "test_arena.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"

namespace {

constexpr u32 kStatics = 400;
constexpr u32 kFalling = 100;
constexpr s32 kCells = 8; // 80 x 80 units

u64 s_turns = 0;
void CountedTurn(Thing* t, f32 dt)
{
    s_turns++;
    PhysicalObject_DynamicRotation(t, dt);
}

struct Scene {
    std::unique_ptr<CollisionWriter::Terrain> terrain;
    std::unique_ptr<DestructibleWriter::Placed> records;
    u32 crate = 0;

    Scene()
    {
        TestEnv::EnsureGameHeap();
        Init_Math3D();
        RandomNumberGenerator_FillTables();
        OBoxHolder_Init();
        OConvexHullHolder_Init();
        terrain = std::make_unique<CollisionWriter::Terrain>(CollisionWriter::Flat(kCells, TERRAIN_MODE_POLYS));
        PackWriter::Blob b;
        const u32 at = DestructibleWriter::Write(b, DestructibleWriter::Crate());
        records = std::make_unique<DestructibleWriter::Placed>(b);
        crate = records->Handle(at);
        g_physicalObjectVTable[THING_V_DYNAMIC_ROTATION] = FnHandle(&CountedTurn);
        g_fDeltaTimeSec = 1.0f / 60.0f;
        g_iDeltaTimeMS = 16;
        g_bFreezeWorld = 0;
    }
    ~Scene() { g_physicalObjectVTable[THING_V_DYNAMIC_ROTATION] = FnHandle(&PhysicalObject_DynamicRotation); }

    void Make(s32 pool, s32 moveType, Vector4 pos)
    {
        DestructibleParams p{};
        p.pos = pos;
        p.quat = {0, 0, 0, 1};
        p.record.v = crate;
        p.moveType = moveType;
        ThingManager_VORDA_CreateThing(pool, &p);
    }
    // Statics on a 20 x 20 lattice; the falling crates between them, 2 to 8 units up.
    void Reset()
    {
        const Vector4 lo{0, -10, 0, 1}, hi{80, 40, 80, 1};
        Grid_Init(&lo, &hi, 8, 8);
        ThingManager_VORDA_Init();
        for (u32 i = 0; i < kStatics; i++)
            Make(THING_DESTRUCTIBLE, DESTRUCTIBLE_STATIC, {2.0f + 4.0f * f32(i % 20), 0.5f, 2.0f + 4.0f * f32(i / 20), 1});
        std::mt19937 rng(5);
        std::uniform_real_distribution<f32> height(2.5f, 8.5f);
        for (u32 i = 0; i < kFalling; i++)
            Make(THING_PHYSICAL, DESTRUCTIBLE_PHYSICAL, {4.0f + 8.0f * f32(i % 10), height(rng), 4.0f + 8.0f * f32(i / 10), 1});
    }
    static u32 Live(s32 pool)
    {
        u32 n = 0;
        for (u32 i = 0; i < ThingManager_PoolSize(pool); i++)
            n += !(ThingManager_Slot(pool, i)->flags & (THING_FLAG_FREE | THING_FLAG_RELEASED));
        return n;
    }
};

// The frame 30 frames into the fall: crates falling, landing and bouncing,
// some settled already. Each iteration starts the fall again.
void BM_FallingFrame(benchmark::State& state)
{
    static Scene scene;
    u64 turns = 0, fallers = 0, frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scene.Reset();
        for (int f = 0; f < 30; f++)
            ThingManager_VORDA_Heartbeat();
        fallers += Scene::Live(THING_PHYSICAL);
        s_turns = 0;
        state.ResumeTiming();
        ThingManager_VORDA_Heartbeat();
        turns += s_turns;
        frames++;
    }
    state.counters["substeps"] = fallers ? f64(turns) / f64(fallers) : 0.0;
    state.counters["flying"] = frames ? f64(fallers) / f64(frames) : 0.0;
}
BENCHMARK(BM_FallingFrame)->Iterations(300)->Unit(benchmark::kMicrosecond);

// The same frame once every crate has settled: 500 static destructibles.
void BM_SettledFrame(benchmark::State& state)
{
    static Scene scene;
    scene.Reset();
    for (int f = 0; f < 240; f++)
        ThingManager_VORDA_Heartbeat();
    for (auto _ : state)
        ThingManager_VORDA_Heartbeat();
    state.counters["flying"] = Scene::Live(THING_PHYSICAL);
    state.counters["statics"] = Scene::Live(THING_DESTRUCTIBLE);
}
BENCHMARK(BM_SettledFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
