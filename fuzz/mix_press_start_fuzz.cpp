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
#include "fuzz_heap_blob.h"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& dir = Root();
    if (size < 12 || size > (1u << 20))
        return 0;
    const u32 flags = data[0];
    const u32 numPointers = Port_Load32(data + 4), numRelocs = Port_Load32(data + 8);
    if (numPointers > 4096 || numRelocs > 4096 || 12 + 4 * u64(numPointers) + 8 * u64(numRelocs) + 4 > size)
        return 0;
    const uint8_t* relocsAt = data + 12 + 4 * size_t(numPointers);
    const uint8_t* blob = relocsAt + 8 * size_t(numRelocs);
    const u32 blobSize = u32(data + size - blob);
    char err[256];
    if (!Port_MixSetup((dir + "/r" + std::to_string(flags & 1) + ".jsonc").c_str(), 0, fuzz::MixFolder, err, sizeof err))
        abort();
    const u32 before = fuzz::HeapUsed();
    {
        const fuzz::HeapBlob held(blob, blobSize, data + 12, numPointers, relocsAt, numRelocs);
        if (held.ok()) {
            DataPack pack{};
            held.Name(pack);
            const u32 type = flags & 2 ? DATAPACK_SHARE : DATAPACK_INTERFACE;
            const u32 numTex = 1 + (flags >> 2 & 15);
            PortMix_BeginPack("mixp", type, 1);
            const MixPack* mp = PortMix_Top();
            MixPressStart(&pack, mp, held.base, blobSize, held.pointers.data(), numPointers, nullptr, 0);
            const std::vector<u8> marks = MixMarks(&pack, mp, held.base, blobSize, numTex, held.pointers.data(),
                                                   numPointers, nullptr, 0);
            for (u8 m : marks)
                if (m > 2)
                    abort();
            PortMix_EndPack();
            PortGeometry_Release(&pack);
        }
    }
    if (fuzz::HeapUsed() != before)
        abort();
    PortMix_Clear();
    return 0;
}
