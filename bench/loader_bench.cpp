// Loading a pack of about 4 MB through the loader (table of contents cached,
// archive open: one header, sound and main-part read, relocation, release)
// against reading the same file's bytes raw, in one run; the ratio of the two
// is what a load costs over a plain read of its file.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "data_pack.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "game_main.h"
#include "pack_bench.h"
#include "pack_writer.h"
#include "port_state.h"
#include "sdk_os.h"
#include "test_env.h"

namespace {

std::string s_dir;

void Setup()
{
    static bool s_done = false;
    if (s_done)
        return;
    s_done = true;
    s_dir = bench::StartPackBench(64u << 20, "zolt-loader-bench");

    // 4 MB of records, one pointer every 64 bytes and a local reference every 4 KB.
    PackWriter::Archive a(PackWriter::Layout::PC);
    bench::FillPack(a.AddPack(DATAPACK_CAR, 1), 4u << 20);
    PackWriter::WriteArchive(s_dir, "FK_big", a);
}

void BM_LoadPack(benchmark::State& state)
{
    Setup();
    DataPack pack{};
    for (auto _ : state) {
        if (!DataPack_LoadFile("FK_big", &pack, DATAPACK_CAR, 1))
            state.SkipWithError("the pack did not load");
        benchmark::DoNotOptimize(pack.base.v);
        DataPack_ReleaseDataPack(&pack);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (4 << 20));
}
BENCHMARK(BM_LoadPack)->Unit(benchmark::kMillisecond);

// The same bytes read through the game's file layer from a file kept open,
// as the loader keeps its archive open between loads.
void BM_ReadRaw(benchmark::State& state)
{
    Setup();
    bench::ReadRaw(state, "FK_big.qgc", 4 << 20);
}
BENCHMARK(BM_ReadRaw)->Unit(benchmark::kMillisecond);

// The same bytes read as the loader reads a main part of 1 MB or more: in
// stripes shared among the helper threads. BM_LoadPack over this row is the
// loader's own cost beyond its read.
void BM_ReadRawWide(benchmark::State& state)
{
    Setup();
    bench::ReadRaw(state, "FK_big.qgc", 4 << 20, File_ReadWide);
}
BENCHMARK(BM_ReadRawWide)->Unit(benchmark::kMillisecond);

// The raw read followed by the one pass a load cannot leave out: the blob's
// handle added at every entry of its pointer table (the file is read anew each
// time, so the pass never adds twice). Its time over BM_ReadRaw is the least a
// load costs beyond the read, with one pointer in every 64 bytes.
void BM_ReadRawAndRelocate(benchmark::State& state)
{
    Setup();
    s32 size = 0;
    const s32 file = File_Open(0, "FK_big.qgc", 0, &size);
    if (file == -1) {
        state.SkipWithError("the archive did not open");
        return;
    }
    // In game memory, as a pack's block is: relocation adds arena handles.
    u8* bytes = static_cast<u8*>(Allocate(u32(size) + 64, 0, "raw read"));
    u32 count = 0;
    FileTOCEntry entry;
    DataPackFileHeader h;
    PackLayout layout;
    u64 start = 0;
    const bool laidOut =
        File_Read(file, size, bytes) > 0 &&
        PackFile_ReadArchiveHead(bytes, PACK_RELEASE_PC, false, u64(size), nullptr, &count, nullptr, 0) &&
        count == 1 && (PackFile_ReadEntry(bytes + PACK_ARCHIVE_HEAD, 0, PACK_RELEASE_PC, &entry), true) &&
        PackFile_EntryStart(entry, 0, count, false, &start, nullptr, 0) &&
        (PackFile_ReadHeader(bytes + start, PACK_RELEASE_PC, &h), true) &&
        PackFile_Layout(h, PACK_RELEASE_PC, false, start, u64(size), &layout, nullptr, 0);
    if (!laidOut)
        state.SkipWithError("the pack's layout could not be read");
    for (auto _ : state) {
        if (!laidOut)
            break;
        File_Seek(file, 0, 0);
        if (File_Read(file, size, bytes) <= 0)
            state.SkipWithError("the archive could not be read");
        UpdatePointers(reinterpret_cast<const u32*>(bytes + layout.pointers), h.numPointers, bytes + layout.blob);
        benchmark::DoNotOptimize(bytes);
    }
    File_Close(file);
    Deallocate(bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * (4 << 20));
}
BENCHMARK(BM_ReadRawAndRelocate)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
