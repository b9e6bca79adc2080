// Fuzzes a mixed build's texture pass: the input is a loaded pack's blob (its
// texture headers first, each image word an offset in it, relocated as the
// loader leaves it) and, after it, the PC's copy of the "mixt" archive, which
// the pairing table of the pack tests pairs with it. One flag byte picks the
// base release (GameCube or PC), the look and the interface set.
#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_files.h"
#include "fuzz_mix.h"
#include "fuzz_game_heap.h"
#include "mix.h"
#include "pack_hooks.h"
#include "port_mix.h"
#include "port_services.h"

namespace {

const std::string& Root()
{
    static const std::string root = [] {
        fuzz::StartGameHeap();
        const std::string dir = fuzz::MakeMixReleases("mix_textures_fuzz");
        for (int k = 0; k < 8; k++) {
            const std::string text = std::string("{\"name\": \"f\", \"releases\": [\"gc\", \"pc\"], \"look\": \"") +
                                     (k & 1 ? "pc" : "gc") + "\", \"interface\": \"" + (k & 2 ? "ps2" : "gc") +
                                     "\", \"base\": [{\"match\": \"*\", \"from\": \"" + (k & 4 ? "pc" : "gc") +
                                     "\"}], \"assets\": [{\"match\": \"*\", \"from\": \"best\"}]}";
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
    if (size < 8 || size > (1u << 20))
        return 0;
    const u32 flags = data[0];
    u32 blobSize;
    memcpy(&blobSize, data + 4, 4);
    if (blobSize < 16 || blobSize > size - 8)
        return 0;
    const uint8_t* blob = data + 8;
    PutFile(dir + "/pc/mixt.qpc", blob + blobSize, size - 8 - blobSize);
    char err[256];
    if (!Port_MixSetup((dir + "/r" + std::to_string(flags & 7) + ".jsonc").c_str(), 0, fuzz::MixFolder, err, sizeof err))
        abort();
    const u32 before = fuzz::HeapUsed();
    u8* base = static_cast<u8*>(Allocate(blobSize, 0, "fuzz"));
    if (base) {
        memcpy(base, blob, blobSize);
        const u32 handle = Port_PtrToHandle(base);
        const bool gc = !(flags & 4);
        const u32 numTex = 1 + (flags >> 3 & 15);
        for (u32 i = 0, at = 0; i < numTex && at + 16 <= blobSize; i++, at = u32(TexHeader(gc ? 0 : 1, at, 1))) {
            u32 word;
            memcpy(&word, base + at + 8, 4);
            word += handle;
            memcpy(base + at + 8, &word, 4);
        }
        DataPack pack{};
        PortMix_BeginPack("mixt", 0, 3);
        PortMix_Textures(&pack, gc ? 0 : 1, base, blobSize, 0, numTex, nullptr, 0, nullptr, 0);
        PortMix_EndPack();
        PortGeometry_Release(&pack);
        Deallocate(base);
    }
    if (fuzz::HeapUsed() != before)
        abort();
    PortMix_Clear();
    return 0;
}
