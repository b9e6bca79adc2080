// Fuzzes the conversion of model levels: the input is a pointer count, the
// pointer-slot offsets and the blob; the blob is placed in game memory in an
// exact-size block, its listed slots relocated as the loader leaves them, and
// converted.
#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_game_heap.h"
#include "game_main.h"
#include "port.h"
#include "port_geometry.h"
#include "sdk_os.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartGameHeap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (4u << 20))
        return 0;
    u32 n;
    memcpy(&n, data, 4);
    const size_t room = (size - 4) / 4;
    if (n > room)
        n = u32(room);
    std::vector<u32> pointers(n);
    if (n)
        memcpy(pointers.data(), data + 4, 4 * size_t(n));
    const size_t at = 4 + 4 * size_t(n);
    const u32 blobSize = u32(size - at);
    if (!blobSize)
        return 0;
    u8* blob = static_cast<u8*>(Allocate(blobSize, 0, ""));
    if (!blob)
        return 0;
    memcpy(blob, data + at, blobSize);
    const u32 handle = Port_PtrToHandle(blob);
    for (u32 p : pointers)
        if (p % 4 == 0 && u64(p) + 4 <= blobSize) {
            u32 w;
            memcpy(&w, blob + p, 4);
            w += handle;
            memcpy(blob + p, &w, 4);
        }
    if (void* block = PortGeometry_ConvertGC(blob, blobSize, pointers.data(), n, nullptr, 0))
        Deallocate(block);
    Deallocate(blob);
    return 0;
}
