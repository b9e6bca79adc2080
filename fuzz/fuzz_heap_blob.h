// fuzz_heap_blob.h -- a pack's blob placed in the game heap as the loader
// leaves it: each listed pointer word turned from an offset into a handle,
// and its texture relocations beside it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "data_pack.h"
#include "game_main.h"
#include "port_bytes.h"
#include "port_services.h"

namespace fuzz {

struct HeapBlob {
    u8* base = nullptr;
    DataPackPair* relocs = nullptr; // null when there are none
    std::vector<u32> pointers;      // the listed offsets, aligned for the hooks that take them
    u32 size = 0, numRelocs = 0;

    // `pointerBytes` holds `numPointers` offsets and `relocBytes` `numRelocs`
    // pairs, both at any alignment. `ok` is false when the heap is full.
    HeapBlob(const uint8_t* blob, u32 blobSize, const uint8_t* pointerBytes, u32 numPointers,
             const uint8_t* relocBytes, u32 numRelocs)
        : pointers(numPointers), size(blobSize), numRelocs(numRelocs)
    {
        for (u32 i = 0; i < numPointers; i++)
            pointers[i] = Port_Load32(pointerBytes + 4 * size_t(i));
        base = static_cast<u8*>(Allocate(blobSize, 0, "fuzz"));
        if (numRelocs)
            relocs = static_cast<DataPackPair*>(Allocate(8 * numRelocs, 0, "fuzz relocs"));
        if (!ok())
            return;
        memcpy(base, blob, blobSize);
        if (relocs)
            memcpy(relocs, relocBytes, 8 * size_t(numRelocs));
        const u32 handle = Port_PtrToHandle(base);
        for (u32 at : pointers)
            if (at % 4 == 0 && u64(at) + 4 <= blobSize)
                Port_Store32(base + at, Port_Load32(base + at) + handle);
    }
    ~HeapBlob()
    {
        if (relocs)
            Deallocate(relocs);
        if (base)
            Deallocate(base);
    }
    HeapBlob(const HeapBlob&) = delete;
    HeapBlob& operator=(const HeapBlob&) = delete;

    bool ok() const { return base && (relocs || !numRelocs); }

    /** Names the relocations in `pack`, for the hooks that read them from the pack. */
    void Name(DataPack& pack) const
    {
        pack.relocs.v = relocs ? Port_PtrToHandle(relocs) : 0;
        pack.numRelocs = numRelocs;
    }
};

} // namespace fuzz
