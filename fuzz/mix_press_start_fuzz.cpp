// Fuzzes a mixed build's interface steps on a loaded pack: the press-start
// rewrite and the marking of the textures interfaces show. The input is a
// flag byte (bit 0 the silver set, bit 1 a share pack, bits 2-5 the texture
// count less one), three bytes, the pointer and texture relocation counts,
// the pointer offsets, the relocations (slot, texture) and the blob, whose
// pointer words are relocated as the loader leaves them.
#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "fuzz_game_heap.h"
#include "fuzz_mix.h"
#include "mix.h"
#include "pack_hooks.h"
#include "port_mix.h"
#include "port_services.h"

namespace {

const std::string& Root()
{
    static const std::string root = [] {
        fuzz::StartGameHeap();
        const std::string dir = fuzz::MakeMixReleases("mix_press_start_fuzz");
        for (int k = 0; k < 2; k++) {
            const std::string text = std::string("{\"name\": \"p\", \"releases\": [\"gc\", \"pc\"], \"interface\": \"") +
                                     (k ? "ps2" : "gc") +
                                     "\", \"press_start\": \"PRESS ANY BUTTON TO START THE MIXED GAME NOW!!!\"}";
            PutFile(dir + "/r" + std::to_string(k) + ".jsonc", text.data(), text.size());
        }
        return dir;
    }();
    return root;
}

u32 Get(const uint8_t* p)
{
    u32 v;
    memcpy(&v, p, 4);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& dir = Root();
    if (size < 12 || size > (1u << 20))
        return 0;
    const u32 flags = data[0];
    const u32 numPointers = Get(data + 4), numRelocs = Get(data + 8);
    if (numPointers > 4096 || numRelocs > 4096 || 12 + 4 * u64(numPointers) + 8 * u64(numRelocs) + 4 > size)
        return 0;
    std::vector<u32> pointers(numPointers);
    if (numPointers)
        memcpy(pointers.data(), data + 12, 4 * size_t(numPointers));
    const uint8_t* relocsAt = data + 12 + 4 * size_t(numPointers);
    const uint8_t* blob = relocsAt + 8 * size_t(numRelocs);
    const u32 blobSize = u32(data + size - blob);
    char err[256];
    if (!Port_MixSetup((dir + "/r" + std::to_string(flags & 1) + ".jsonc").c_str(), 0, fuzz::MixFolder, err, sizeof err))
        abort();
    const u32 before = fuzz::HeapUsed();
    u8* base = static_cast<u8*>(Allocate(blobSize, 0, "fuzz"));
    DataPackPair* relocs = static_cast<DataPackPair*>(Allocate(8 * numRelocs + 8, 0, "fuzz relocs"));
    if (base && relocs) {
        memcpy(base, blob, blobSize);
        if (numRelocs)
            memcpy(relocs, relocsAt, 8 * size_t(numRelocs));
        const u32 handle = Port_PtrToHandle(base);
        for (u32 p : pointers)
            if (p % 4 == 0 && u64(p) + 4 <= blobSize) {
                const u32 word = Get(base + p) + handle;
                memcpy(base + p, &word, 4);
            }
        DataPack pack{};
        pack.relocs.v = Port_PtrToHandle(relocs);
        pack.numRelocs = numRelocs;
        const u32 type = flags & 2 ? DATAPACK_SHARE : DATAPACK_INTERFACE;
        const u32 numTex = 1 + (flags >> 2 & 15);
        PortMix_BeginPack("mixp", type, 1);
        const MixPack* mp = PortMix_Top();
        MixPressStart(&pack, mp, base, blobSize, pointers.data(), numPointers, nullptr, 0);
        const std::vector<u8> marks = MixMarks(&pack, mp, base, blobSize, numTex, pointers.data(), numPointers,
                                               nullptr, 0);
        for (u8 m : marks)
            if (m > 2)
                abort();
        PortMix_EndPack();
        PortGeometry_Release(&pack);
    }
    if (relocs)
        Deallocate(relocs);
    if (base)
        Deallocate(base);
    if (fuzz::HeapUsed() != before)
        abort();
    PortMix_Clear();
    return 0;
}
