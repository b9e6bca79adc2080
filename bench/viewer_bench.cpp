// The viewer's "load" of a pack of 50,000 linked records: the node graph's
// build against the loader's load of the same pack, in one run. The ratio of
// the two is what describing a pack costs over loading it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "data_pack.h"
#include "file_streaming.h"
#include "pack_bench.h"
#include "pack_hooks.h"
#include "pack_writer.h"
#include "port_viewer_local.h"

namespace {

constexpr u32 kRecords = 50000;
std::string s_dir;
std::vector<u32> s_pointers;

// Script 0 is the first of a list of 16-byte records, each pointing at the next.
void Setup()
{
    static bool s_done = false;
    if (s_done)
        return;
    s_done = true;
    s_dir = bench::StartPackBench(64u << 20, "zolt-viewer-bench");
    g_viewer.on = 1;
    PackWriter::Archive a(PackWriter::Layout::PC);
    PackWriter::Pack& p = a.AddPack(DATAPACK_CAR, 1);
    p.BeginScripts(1);
    std::vector<u32> at(kRecords);
    for (u32 i = 0; i < kRecords; i++)
        at[i] = p.data.Words({0, i, i * 3, 0});
    for (u32 i = 0; i + 1 < kRecords; i++)
        p.data.SetPointer(at[i], at[i + 1]);
    p.SetScript(0, at[0], 0);
    PackWriter::WriteArchive(s_dir, "FK_list", a);
}

void BM_LoadPack(benchmark::State& state)
{
    Setup();
    DataPack pack{};
    for (auto _ : state) {
        if (!DataPack_LoadFile("FK_list", &pack, DATAPACK_CAR, 1))
            state.SkipWithError("the pack did not load");
        benchmark::DoNotOptimize(pack.base.v);
        DataPack_ReleaseDataPack(&pack);
        Viewer_ForgetPack(&pack);
    }
}
BENCHMARK(BM_LoadPack)->Unit(benchmark::kMillisecond);

// The graph's build of the loaded pack with the pointers the loader noted
// (noted again before each build, outside the timing: a build takes them).
void BM_BuildGraph(benchmark::State& state)
{
    Setup();
    static DataPack pack{};
    if (!DataPack_LoadFile("FK_list", &pack, DATAPACK_CAR, 1)) {
        state.SkipWithError("the pack did not load");
        return;
    }
    VPack vp{};
    vp.used = 1;
    vp.type = DATAPACK_CAR;
    vp.pack = &pack;
    vp.size = pack.dataSize;
    // The loader's own note of the pack, kept for every build.
    std::vector<u32> pointers;
    Viewer_BuildGraph(&vp);
    for (u32 w = 0; w < vp.size / 4; w++)
        if (vp.slotKind && vp.slotKind[w] == VSLOT_POINTER)
            pointers.push_back(w * 4);
    u32 nodes = vp.numNodes;
    for (auto _ : state) {
        state.PauseTiming();
        Port_ViewerNotePack(&pack, pointers.data(), u32(pointers.size()), nullptr, 0);
        state.ResumeTiming();
        Viewer_BuildGraph(&vp);
        nodes = vp.numNodes;
    }
    state.counters["nodes"] = nodes;
    Viewer_FreeGraph(&vp);
    DataPack_ReleaseDataPack(&pack);
}
BENCHMARK(BM_BuildGraph)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
