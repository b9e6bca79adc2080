// A writer-made GameCube archive of 64 MB (16 packs of 4 MB) loaded pack by
// pack from its source (read, byte-order conversion, relocation), placed from
// its converted-pack cache file, and read raw into memory, in one run with the
// page cache warm: the ratios cache/source and cache/raw are the cache's gain
// and what placing costs over the bare read.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "data_pack.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "game_main.h"
#include "pack_bench.h"
#include "pack_writer.h"
#include "port_services.h"
#include "port_state.h"
#include "sdk_os.h"
#include "test_env.h"

namespace {

constexpr u32 kPacks = 16;
constexpr u32 kPackBytes = 4u << 20;
constexpr s64 kTotal = s64(kPacks) * kPackBytes;

void LoadEvery()
{
    DataPack pack{};
    for (u32 id = 0; id < kPacks; id++) {
        if (!DataPack_LoadFile("FK_big", &pack, DATAPACK_SHARE, id))
            abort();
        benchmark::DoNotOptimize(pack.base.v);
        DataPack_ReleaseDataPack(&pack);
    }
}

void Setup()
{
    static bool s_done = false;
    if (s_done)
        return;
    s_done = true;
    const std::string dir = bench::StartPackBench(64u << 20, "zolt-qdl-bench");

    PackWriter::Archive a(PackWriter::Layout::GameCube);
    for (u32 id = 0; id < kPacks; id++)
        bench::FillPack(a.AddPack(DATAPACK_SHARE, id), kPackBytes);
    PackWriter::WriteArchive(dir, "FK_big", a);
    // Recorded once; each benchmark then opens the archive in its own mode.
    Qdl_Use((dir + "/qdl").c_str(), 0, 1);
    LoadEvery();
    DataPack_CloseFiles();
}

void Run(benchmark::State& state, int reading)
{
    Setup();
    Qdl_SetModes(reading, 0);
    for (auto _ : state) {
        DataPack_CloseFiles(); // the archive (and its cache file) opened anew each time
        LoadEvery();
    }
    DataPack_CloseFiles();
    state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
}

void BM_FromSource(benchmark::State& state) { Run(state, 0); }
BENCHMARK(BM_FromSource)->Unit(benchmark::kMillisecond);

void BM_FromCache(benchmark::State& state) { Run(state, 1); }
BENCHMARK(BM_FromCache)->Unit(benchmark::kMillisecond);

// The archive's bytes read whole through the file layer.
void BM_ReadRaw(benchmark::State& state)
{
    Setup();
    bench::ReadRaw(state, "FK_big.qgc", kTotal);
}
BENCHMARK(BM_ReadRaw)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
