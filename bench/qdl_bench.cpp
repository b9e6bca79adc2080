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
#include "pack_writer.h"
#include "port_services.h"
#include "port_state.h"
#include "sdk_os.h"
#include "test_env.h"

namespace {

constexpr u32 kPacks = 16;
constexpr u32 kPackBytes = 4u << 20;
constexpr s64 kTotal = s64(kPacks) * kPackBytes;

void Quiet(void*, int, SDL_LogPriority, const char*) {}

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
    if (!getenv("QDL_BENCH_LOG")) SDL_SetLogOutputFunction(Quiet, nullptr);
    Port_InitHandles(64u << 20);
    OSInit();
    u8* lo = static_cast<u8*>(OSInitAlloc(OSGetArenaLo(), OSGetArenaHi(), 1));
    u8* hi = static_cast<u8*>(OSGetArenaHi());
    OSSetCurrentHeap(OSCreateHeap(lo, hi));
    OSSetArenaLo(hi);
    const std::string dir = TestEnv::MakeTempDir("zolt-qdl-bench");
    g_port.dataDir = SDL_strdup(dir.c_str());
    FileManager_Create();
    DataPack_Initialize();

    // Words, one pointer every 64 bytes and a local reference every 4 KB.
    PackWriter::Archive a(PackWriter::Layout::GameCube);
    for (u32 id = 0; id < kPacks; id++) {
        PackWriter::Pack& p = a.AddPack(DATAPACK_SHARE, id);
        p.BeginScripts(1);
        const u32 first = p.data.U32(1);
        p.SetScript(0, first, 1);
        while (p.data.Size() < kPackBytes) {
            const u32 at = p.data.Size();
            if (at % 4096 == 0)
                p.LocalRef(first);
            else if (at % 64 == 0)
                p.data.Pointer(first);
            else
                p.data.U32(at);
        }
    }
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
    s32 size = 0;
    const s32 file = File_Open(0, "FK_big.qgc", 0, &size);
    if (file == -1) {
        state.SkipWithError("the archive did not open");
        return;
    }
    std::vector<u8> bytes(static_cast<size_t>(size));
    for (auto _ : state) {
        File_Seek(file, 0, 0);
        if (File_Read(file, size, bytes.data()) <= 0)
            state.SkipWithError("the archive could not be read");
        benchmark::DoNotOptimize(bytes.data());
    }
    File_Close(file);
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(BM_ReadRaw)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
