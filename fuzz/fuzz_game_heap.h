// What the fuzz targets that reach the game heap share: a silent log, the
// handle arena with the game heap over it, the heap's level between inputs,
// and a data folder of the process's own for inputs read through files.
#pragma once

#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_manager.h"
#include "game_main.h"
#include "port.h"
#include "port_state.h"
#include "sdk_os.h"

namespace fuzz {

inline void Quiet(void*, int, SDL_LogPriority, const char*) {}

// `keepTop` bytes at the arena's end stay out of the heap, for inputs placed there.
inline void StartGameHeap(u32 keepTop = 0)
{
    SDL_SetLogOutputFunction(Quiet, nullptr);
    Port_InitHandles(16u << 20);
    OSInit();
    u8* lo = static_cast<u8*>(OSInitAlloc(OSGetArenaLo(), OSGetArenaHi(), 1));
    u8* hi = static_cast<u8*>(OSGetArenaHi()) - keepTop;
    OSSetCurrentHeap(OSCreateHeap(lo, hi));
    OSSetArenaLo(hi);
}

inline u32 HeapUsed()
{
    u32 used = 0, size = 0;
    Port_HeapUsage(__OSCurrHeap, &used, &size);
    return used;
}

// A data folder named after the target and the process, made the game's and opened.
inline std::string StartDataFolder(const char* target)
{
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zolt-" + target + "-fuzz-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0755);
    g_port.dataDir = SDL_strdup(dir.c_str());
    FileManager_Create();
    return dir;
}

// The pointer-table form: a count (its bits in `flagMask` are flags, handed
// back in *flags), that many pointer-slot offsets (as many as fit), the blob.
// Returns where the blob starts; 0 when the input has no blob or is too big.
inline size_t SplitPointerForm(const uint8_t* data, size_t size, u32 flagMask, u32* flags, std::vector<u32>* pointers)
{
    if (size < 4 || size > (4u << 20))
        return 0;
    u32 n;
    memcpy(&n, data, 4);
    *flags = n & flagMask;
    n &= ~flagMask;
    const size_t room = (size - 4) / 4;
    if (n > room)
        n = u32(room);
    pointers->assign(n, 0);
    if (n)
        memcpy(pointers->data(), data + 4, 4 * size_t(n));
    const size_t at = 4 + 4 * size_t(n);
    return at < size ? at : 0;
}

// A blob of the pointer-table form in an exact-size block of game memory,
// its listed slots relocated as the loader leaves them; null when none.
inline u8* PlaceRelocated(const uint8_t* data, u32 blobSize, const std::vector<u32>& pointers)
{
    u8* blob = static_cast<u8*>(Allocate(blobSize, 0, ""));
    if (!blob)
        return nullptr;
    memcpy(blob, data, blobSize);
    const u32 handle = Port_PtrToHandle(blob);
    for (u32 p : pointers)
        if (p % 4 == 0 && u64(p) + 4 <= blobSize) {
            u32 w;
            memcpy(&w, blob + p, 4);
            w += handle;
            memcpy(blob + p, &w, 4);
        }
    return blob;
}

// An input of the pointer-table form (no flags) placed as PlaceRelocated
// places it, its size in *blobSize; null when it has no blob.
inline u8* PlaceInput(const uint8_t* data, size_t size, u32* blobSize)
{
    std::vector<u32> pointers;
    u32 flags = 0;
    const size_t at = SplitPointerForm(data, size, 0, &flags, &pointers);
    if (!at)
        return nullptr;
    *blobSize = u32(size - at);
    return PlaceRelocated(data + at, *blobSize, pointers);
}

} // namespace fuzz
