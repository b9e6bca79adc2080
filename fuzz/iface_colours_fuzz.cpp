// Fuzzes the silver interface set's pass over a loaded interface pack: its
// blob (pointer words as offsets, relocated here as the loader leaves them),
// its pointer list and texture slots, then the PS2's copy of the "ifc"
// archive, through the texture hook of a mix that shows the silver set.
//
// Input: u8 flags (bit 0: a PC base, else the GameCube; bit 1: 65,536
// textures), three pad bytes, u32 blob size, u32 pointer count, u32 slot
// count, the blob, the pointers (u32), the slots (u32 position, u32 texture),
// and the rest: the PS2 archive.
#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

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
        const std::string dir = fuzz::MakeMixReleases("iface_colours_fuzz");
        for (int pc = 0; pc < 2; pc++) {
            const std::string text = std::string(R"({"name": "f", "releases": ["gc", "pc", "ps2"], "interface": "ps2",)") +
                                     R"( "press_start": "PRESS START", "base": [{"match": "*", "from": ")" +
                                     (pc ? "pc" : "gc") + "\"}]}";
            PutFile(dir + "/r" + std::to_string(pc) + ".jsonc", text.data(), text.size());
        }
        return dir;
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& dir = Root();
    if (size < 16 || size > (1u << 20))
        return 0;
    const u32 flags = data[0];
    const u64 blobSize = Port_Load32(data + 4), numPointers = Port_Load32(data + 8), numSlots = Port_Load32(data + 12);
    const u64 tables = 4 * numPointers + 8 * numSlots;
    if (blobSize < 4 || 16 + blobSize + tables > size)
        return 0;
    const uint8_t* blob = data + 16;
    const uint8_t* pointers = blob + blobSize;
    const uint8_t* slots = pointers + 4 * numPointers;
    const uint8_t* archive = slots + 8 * numSlots;
    PutFile(dir + "/ps2/QPS/ENGLISH/ifc.qps", archive, size_t(data + size - archive));
    const bool pc = flags & 1;
    char err[256];
    if (!Port_MixSetup((dir + "/r" + std::to_string(pc ? 1 : 0) + ".jsonc").c_str(), 0, fuzz::MixFolder, err,
                       sizeof err))
        abort();
    const u32 before = fuzz::HeapUsed();
    {
        const fuzz::HeapBlob held(blob, u32(blobSize), pointers, u32(numPointers), slots, u32(numSlots));
        if (held.ok()) {
            DataPack pack{};
            held.Name(pack);
            PortMix_BeginPack("ifc", DATAPACK_INTERFACE, 1);
            PortMix_Textures(&pack, pc ? 1 : 0, held.base, held.size, 0, flags & 2 ? 65536 : 4, held.pointers.data(),
                             u32(numPointers), nullptr, 0);
            PortMix_EndPack();
            PortGeometry_Release(&pack);
        }
    }
    if (fuzz::HeapUsed() != before)
        abort();
    PortMix_Clear();
    return 0;
}
