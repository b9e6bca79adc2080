// The object grid's box query over 1,024 registered objects, against a plain
// bounding-box scan of the same objects doing the same job.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "grid.h"

namespace {

// Fixture puts the same random boxes into the grid and into a plain list, and makes one set of
// queries for both benchmarks. F builds it on first use, ahead of the timed loop. An iteration
// runs all 256 queries, so the reported items are queries, not objects found.
constexpr u32 kObjects = GRID_MAX_OBJECTS;
constexpr u32 kQueries = 256;

struct Box {
    Vector4 lo, hi;
    u32 layer, id;
};

struct Fixture {
    std::vector<Box> objects, queries;

    Fixture()
    {
        const Vector4 lo{-500, 0, -500, 1}, hi{500, 0, 500, 1};
        Grid_Init(&lo, &hi, 16, 16);
        // The fixed seed makes the boxes and queries repeatable; adding or reordering draws
        // changes everything generated after them.
        std::mt19937 rng(7);
        std::uniform_real_distribution<f32> pos(-500, 480), size(2, 20);
        std::uniform_int_distribution<u32> layer(0, 3);
        // Things the size of cars and crates; queries the size of a mover's swept box.
        for (u32 i = 0; i < kObjects; i++) {
            // Corners stay below 480 and sizes below 20, which keeps objects within the grid's
            // edge at 500.
            const f32 x = pos(rng), z = pos(rng);
            Box b{{x, 0, z, 1}, {x + size(rng), 0, z + size(rng), 1}, layer(rng), i + 1};
            Grid_AddObject(b.layer, b.id, &b.lo, &b.hi);
            objects.push_back(b);
        }
        for (u32 i = 0; i < kQueries; i++) {
            const f32 x = pos(rng), z = pos(rng);
            queries.push_back(Box{{x, 0, z, 1}, {x + 2 * size(rng), 0, z + 2 * size(rng), 1}, 0, 0});
        }
    }
};

Fixture& F()
{
    static Fixture f;
    return f;
}

void BM_GridGetObjects(benchmark::State& state)
{
    Fixture& f = F();
    GridResult results[512];
    for (auto _ : state) {
        u32 found = 0;
        for (const Box& q : f.queries)
            found += Grid_GetObjects(&q.lo, &q.hi, 0x7, results, 512);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kQueries);
}

void BM_LinearBoxScan(benchmark::State& state)
{
    Fixture& f = F();
    GridResult results[512];
    for (auto _ : state) {
        u32 found = 0;
        for (const Box& q : f.queries) {
            u32 n = 0;
            // The mask 0x7 keeps layers 0 to 2, as 0x7 >> 3 leaves 0 for layer 3. Boxes that just
            // touch count as overlapping, height is ignored, and n < 512 guards the results array.
            for (const Box& o : f.objects)
                if ((0x7u >> o.layer & 1) && o.lo.x <= q.hi.x && o.hi.x >= q.lo.x && o.lo.z <= q.hi.z &&
                    o.hi.z >= q.lo.z && n < 512)
                    results[n++] = GridResult{o.layer, o.id};
            found += n;
        }
        benchmark::DoNotOptimize(found);
        // Marks the array as used too, or the compiler could drop the stores and time only the
        // count.
        benchmark::DoNotOptimize(results);
    }
    state.SetItemsProcessed(state.iterations() * kQueries);
}

BENCHMARK(BM_GridGetObjects);
BENCHMARK(BM_LinearBoxScan);

} // namespace

BENCHMARK_MAIN();
