// A writer-made GameCube archive of 64 MB (16 packs of 4 MB) loaded pack by
// pack from its source (read, byte-order conversion, relocation), placed from
// its converted-pack cache file, and read raw into memory, in one run with the
// page cache warm: the ratios cache/source and cache/raw are the cache's gain
// and what placing costs over the bare read. BM_CacheOverRaw places and reads
// raw in turns, so that both meet the same machine, and gives the ratio of
// their wall and of their CPU times (the thread's, the system's part too), and
// of their fastest turns (on a machine others use, the least disturbed).
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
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

// Wall and thread CPU seconds since it was made.
struct Clocks {
    double wall = Now(CLOCK_MONOTONIC), cpu = Now(CLOCK_THREAD_CPUTIME_ID);
    static double Now(clockid_t id)
    {
        timespec t{};
        clock_gettime(id, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }
    void AddTo(double* w, double* c, double* fastest) const
    {
        const double took = Now(CLOCK_MONOTONIC) - wall;
        *w += took;
        *c += Now(CLOCK_THREAD_CPUTIME_ID) - cpu;
        *fastest = std::min(*fastest, took);
    }
};

void BM_CacheOverRaw(benchmark::State& state)
{
    Setup();
    Qdl_SetModes(1, 0);
    s32 size = 0;
    const s32 file = File_Open(0, "FK_big.qgc", 0, &size);
    if (file == -1) {
        state.SkipWithError("the archive did not open");
        return;
    }
    std::vector<u8> bytes(static_cast<size_t>(size));
    double cacheWall = 0, cacheCpu = 0, rawWall = 0, rawCpu = 0, cacheMin = 1e9, rawMin = 1e9;
    for (auto _ : state) {
        const Clocks placing;
        DataPack_CloseFiles();
        LoadEvery();
        placing.AddTo(&cacheWall, &cacheCpu, &cacheMin);
        const Clocks reading;
        File_Seek(file, 0, 0);
        if (File_Read(file, size, bytes.data()) <= 0)
            state.SkipWithError("the archive could not be read");
        benchmark::DoNotOptimize(bytes.data());
        reading.AddTo(&rawWall, &rawCpu, &rawMin);
    }
    File_Close(file);
    DataPack_CloseFiles();
    const double n = double(state.iterations());
    state.counters["cache_ms"] = cacheWall / n * 1e3;
    state.counters["raw_ms"] = rawWall / n * 1e3;
    state.counters["cache_per_raw"] = cacheWall / rawWall;
    state.counters["cache_per_raw_cpu"] = cacheCpu / rawCpu;
    state.counters["cache_per_raw_fastest"] = cacheMin / rawMin;
    state.counters["cache_fastest_ms"] = cacheMin * 1e3;
    state.counters["raw_fastest_ms"] = rawMin * 1e3;
}
BENCHMARK(BM_CacheOverRaw)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
