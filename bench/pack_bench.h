// What the benchmarks that load packs share: a silent log, the handle arena
// with one game heap over it and a data folder of their own, made as the
// start-up makes them; and the raw read of an archive that loads are
// measured against.
#pragma once

#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "data_pack.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "pack_writer.h"
#include "port_state.h"
#include "sdk_os.h"
#include "test_env.h"

namespace bench {

inline void Quiet(void*, int, SDL_LogPriority, const char*) {}

/** The heap over an arena of `arenaBytes` and a new data folder named after `name`; its path. */
inline std::string StartPackBench(u32 arenaBytes, const char* name)
{
    SDL_SetLogOutputFunction(Quiet, nullptr);
    Port_InitHandles(arenaBytes);
    OSInit();
    u8* lo = static_cast<u8*>(OSInitAlloc(OSGetArenaLo(), OSGetArenaHi(), 1));
    u8* hi = static_cast<u8*>(OSGetArenaHi());
    OSSetCurrentHeap(OSCreateHeap(lo, hi));
    OSSetArenaLo(hi);
    const std::string dir = TestEnv::MakeTempDir(name);
    g_port.dataDir = SDL_strdup(dir.c_str());
    FileManager_Create();
    DataPack_Initialize();
    return dir;
}

/**
 * The archive's bytes read whole, again and again, through the file layer
 * from a file kept open, with `read` (File_Read, or File_ReadWide as the
 * loader reads a large main part).
 */
inline void ReadRaw(benchmark::State& state, const char* archive, int64_t bytesPerRead,
                    s32 (*read)(s32, s32, void*) = File_Read)
{
    s32 size = 0;
    const s32 file = File_Open(0, archive, 0, &size);
    if (file == -1) {
        state.SkipWithError("the archive did not open");
        return;
    }
    std::vector<u8> bytes(static_cast<size_t>(size));
    for (auto _ : state) {
        File_Seek(file, 0, 0);
        if (read(file, size, bytes.data()) <= 0)
            state.SkipWithError("the archive could not be read");
        benchmark::DoNotOptimize(bytes.data());
    }
    File_Close(file);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytesPerRead);
}

/** A script-table root, then words up to `bytes`: a pointer every 64 bytes and a local reference every 4 KB. */
inline void FillPack(PackWriter::Pack& p, u32 bytes)
{
    p.BeginScripts(1);
    const u32 first = p.data.U32(1);
    p.SetScript(0, first, 1);
    while (p.data.Size() < bytes) {
        const u32 at = p.data.Size();
        if (at % 4096 == 0)
            p.LocalRef(first);
        else if (at % 64 == 0)
            p.data.Pointer(first);
        else
            p.data.U32(at);
    }
}

} // namespace bench
