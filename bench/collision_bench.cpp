// Terrain queries on a 64 x 64-cell level (a floor split into a polygon per
// cell) in both modes: ray casts and swept boxes through the cell grid,
// against testing every polygon of the level for the same rays and boxes.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "collision_writer.h"
#include "game_main.h"
#include "math3d.h"
#include "test_arena.h"

namespace {

constexpr s32 kCells = 64;
constexpr u32 kQueries = 256;

struct Query {
    Vector4 start, dir; // a ray; a box's centre and velocity
};

struct Level {
    std::unique_ptr<CollisionWriter::Terrain> terrain;
    std::vector<Query> rays, boxes;
    Matrix4* mtx = nullptr;
    CollisionOBox* box = nullptr;

    explicit Level(u32 mode)
    {
        TestEnv::EnsureGameHeap();
        Init_Math3D();
        terrain = std::make_unique<CollisionWriter::Terrain>(CollisionWriter::Flat(kCells, mode));
        mtx = static_cast<Matrix4*>(Allocate(sizeof(Matrix4), 0, "bench"));
        box = static_cast<CollisionOBox*>(Allocate(sizeof(CollisionOBox), 0, "bench"));
        std::mt19937 rng(11);
        std::uniform_real_distribution<f32> pos(20, 620), height(1.5f, 4), slant(-15, 15);
        // Short casts of the kinds cars and projectiles make: down from above the floor, a little slanted.
        for (u32 i = 0; i < kQueries; i++) {
            rays.push_back({{pos(rng), height(rng), pos(rng), 1}, {slant(rng), -6, slant(rng), 0}});
            boxes.push_back({{pos(rng), height(rng), pos(rng), 1}, {slant(rng), -6, slant(rng), 0}});
        }
    }
    ~Level()
    {
        terrain.reset();
        Deallocate(box);
        Deallocate(mtx);
    }
    void Place(const Query& q)
    {
        *mtx = g_identity;
        mtx->v[3] = q.start;
        Vector4 bounds[2] = {{-1, -1, -2, 1}, {1, 0.5f, 2, 1}}; // a car's size
        BuildOOB(bounds, mtx, box);
    }
    u32 NumPolys() const { return terrain->record()->numPolys; }
};

// One level at a time is the loaded world; the last one stays for the program.
Level& L(u32 mode)
{
    static Level* level = nullptr;
    static u32 current = ~0u;
    if (current != mode) {
        delete level;
        level = new Level(mode);
        current = mode;
    }
    return *level;
}

void BM_RayCast(benchmark::State& state)
{
    Level& l = L(u32(state.range(0)));
    for (auto _ : state) {
        u32 hits = 0;
        for (Query& q : l.rays) {
            f32 t = 1.0f;
            CollisionInfo hit;
            hits += u32(RayHitsTerrain_Aux3(&q.start, &q.dir, &t, &hit));
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * kQueries);
}

void BM_RayEveryPolygon(benchmark::State& state)
{
    Level& l = L(u32(state.range(0)));
    for (auto _ : state) {
        f32 sum = 0;
        for (Query& q : l.rays) {
            f32 best = 1.0f;
            for (u32 p = 0; p < l.NumPolys(); p++)
                best = RayHitsPoly(&q.start, &q.dir, l.terrain->PolyAt(p), best);
            sum += best;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kQueries);
}

void BM_SweptBox(benchmark::State& state)
{
    Level& l = L(u32(state.range(0)));
    for (auto _ : state) {
        u32 hits = 0;
        for (Query& q : l.boxes) {
            l.Place(q);
            f32 t = 1.0f;
            CollisionInfo hit;
            hits += u32(OBoxHitsTerrain(l.box, &q.dir, &t, &hit));
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * kQueries);
}

void BM_BoxEveryPolygon(benchmark::State& state)
{
    Level& l = L(u32(state.range(0)));
    for (auto _ : state) {
        f32 sum = 0;
        for (Query& q : l.boxes) {
            l.Place(q);
            f32 best = 1.0f;
            CollisionInfo hit;
            for (u32 p = 0; p < l.NumPolys(); p++)
                best = OOBHitsPoly(l.box, l.terrain->PolyAt(p), &q.dir, &hit, best);
            sum += best;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kQueries);
}

// Argument: 0 polygon mode, 1 BSP mode (the every-polygon baselines test the same level's polygons).
BENCHMARK(BM_RayCast)->Arg(0);
BENCHMARK(BM_RayEveryPolygon)->Arg(0);
BENCHMARK(BM_SweptBox)->Arg(0);
BENCHMARK(BM_BoxEveryPolygon)->Arg(0);
BENCHMARK(BM_RayCast)->Arg(1);
BENCHMARK(BM_SweptBox)->Arg(1);

} // namespace

BENCHMARK_MAIN();
