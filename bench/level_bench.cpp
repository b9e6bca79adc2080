// A level of 500 parts, three appends of 1,000 elements and 1,000 patches
// applied to an 8 MB world pack with about 200,000 pointers and taken out
// again, against loading that pack, in one run: the ratio of the two is what
// a level costs over the load of its world.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "components.h"
#include "level_writer.h"
#include "pack_bench.h"
#include "port_level.h"
#include "port_level_local.h"
#include "world.h"

namespace {

// Both benchmarks work on one pack file and one level text, which the first call of Setup makes
// and later calls leave alone. The first benchmark loads and releases the pack in each iteration.
// The second loads it once, outside the timed loop, then applies the text and takes it out again,
// so each iteration starts from an unedited pack.
constexpr u32 kPackBytes = 8u << 20;
constexpr u32 kElems = 1000;

std::string s_level;

void Setup()
{
    // The library may call a benchmark function several times to settle its iteration count, so
    // the pack must be built only on the first call.
    static bool s_done = false;
    if (s_done)
        return;
    s_done = true;
    const std::string dir = bench::StartPackBench(96u << 20, "zolt-level-bench");
    PackWriter::Archive a(PackWriter::Layout::PC);
    PackWriter::Pack& p = a.AddPack(DATAPACK_WORLD, 1);
    PackWriter::Blob& b = p.data;
    const u32 world = b.Record(::World{});
    const u32 cars = b.Records(std::vector<TileCar>(kElems));
    b.Link(world, &::World::tileCars, cars);
    b.Set(world, &::World::numTileCars, kElems);
    const u32 objectives = b.Records(std::vector<WorldObjective>(kElems));
    b.Link(world, &::World::objectives, objectives);
    b.Set(world, &::World::numObjectives, kElems);
    const u32 items = b.Records(std::vector<QuadItem>(kElems));
    const u32 contents = b.Record(QuadContents{});
    b.Link(contents, &QuadContents::items, items);
    b.Set(contents, &QuadContents::numItems, kElems);
    // One quad is enough: world leads to quad, quad to contents, contents to the 1,000 items.
    const u32 quad = b.Records(std::vector<WorldQuad>(1));
    b.Link(quad, &WorldQuad::contents, contents);
    b.Link(world, &::World::quads, quad);
    b.Set(world, &::World::numQuads, 1u);
    // The rest: a pointer into the tile cars every 40 bytes.
    for (u32 i = 0; b.Size() < kPackBytes; i++) {
        // One word in ten is a pointer, and its target moves on one car each time, wrapping after
        // the last: i = 9990 points at car 999, i = 10000 at car 0 again.
        if (i % 10 == 0)
            b.Pointer(cars + (i / 10 % kElems) * u32(sizeof(TileCar)));
        else
            b.U32(i);
    }
    PackWriter::WriteArchive(dir, "FK_levelworld", a);

    using TestEnv::LevelDoc;
    LevelDoc d;
    for (u32 i = 0; i < 500; i++)
        d.Part("p" + std::to_string(i), "data", std::string(128, '0'), {{0, LevelDoc::Root({{"p", 12}})}});
    const std::vector<std::string> list(kElems, "{\"fromIndex\": 3}");
    d.Append(LevelDoc::Root({}), 12, 8, 96, list);
    d.Append(LevelDoc::Root({}), 92, 88, 8, list);
    d.Append(LevelDoc::Root({{"p", 36}, {"p", 48}}), 24, 20, 64, list);
    // Each patch has its own target: the last step of the path is 96 * i, from 0 up to 95,904 for
    // i = 999.
    for (u32 i = 0; i < kElems; i++)
        d.Patch(LevelDoc::Root({{"p", 12}, {"a", 96ll * i}}), 4, "0000803f");
    s_level = d.Text();
}

void BM_LoadWorldPack(benchmark::State& state)
{
    Setup();
    DataPack pack{};
    for (auto _ : state) {
        if (!DataPack_LoadFile("FK_levelworld", &pack, DATAPACK_WORLD, 1))
            state.SkipWithError("the pack did not load");
        benchmark::DoNotOptimize(pack.base.v);
        DataPack_ReleaseDataPack(&pack);
    }
}
BENCHMARK(BM_LoadWorldPack)->Unit(benchmark::kMillisecond);

void BM_ApplyAndUndoLevel(benchmark::State& state)
{
    Setup();
    DataPack pack{};
    if (!DataPack_LoadFile("FK_levelworld", &pack, DATAPACK_WORLD, 1)) {
        state.SkipWithError("the pack did not load");
        return;
    }
    char err[256];
    for (auto _ : state) {
        // On failure the loop ends without the undo, and the pack is still released below.
        if (!Level_ApplyText(&pack, s_level.data(), s_level.size(), err, sizeof err)) {
            state.SkipWithError(err);
            break;
        }
        // Undone inside the timed loop, so its cost counts and the next apply does not stack on
        // this one.
        Level_Unapply();
    }
    DataPack_ReleaseDataPack(&pack);
}
BENCHMARK(BM_ApplyAndUndoLevel)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
