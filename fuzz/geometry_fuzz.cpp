// Fuzzes the conversion of model levels: the input is a pointer count (its
// bit 31 turns the PS2 orientation pass on), the pointer-slot offsets and the
// blob; the blob is placed in game memory in an exact-size block, its listed
// slots relocated as the loader leaves them, and converted by each release's
// converter in turn, from a fresh copy each.
#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    std::vector<u32> pointers;
    u32 flags = 0;
    const size_t at = fuzz::SplitPointerForm(data, size, 0x80000000u, &flags, &pointers);
    if (!at)
        return 0;
    const bool orient = flags != 0;
    const u32 n = u32(pointers.size());
    const u32 blobSize = u32(size - at);
    if (u8* blob = fuzz::PlaceRelocated(data + at, blobSize, pointers)) {
        if (void* block = PortGeometry_ConvertGC(blob, blobSize, pointers.data(), n, nullptr, 0))
            Deallocate(block);
        Deallocate(blob);
    }
    // Texture-id relocations naming the word 12 bytes past each pointer slot
    // reach a group's texture word when the slot is its packet's.
    std::vector<DataPackPair> relocs;
    for (u32 p : pointers)
        relocs.push_back(DataPackPair{p + 12, 0});
    if (u8* blob = fuzz::PlaceRelocated(data + at, blobSize, pointers)) {
        if (orient)
            setenv("ZOLT_PS2CULL", "1", 1);
        else
            unsetenv("ZOLT_PS2CULL");
        if (void* block = PortGeometry_ConvertPS2(blob, blobSize, pointers.data(), n, relocs.data(), n))
            Deallocate(block);
        Deallocate(blob);
    }
    return 0;
}
