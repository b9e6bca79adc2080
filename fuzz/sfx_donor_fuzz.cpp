// Fuzzes the choice of donor sounds: the input is six sound records of a PS2
// or GameCube base (a flag byte picks which) and, after them, the PC's copy
// of the "mixs" archive that the pack tests' pairing table pairs with them;
// the chosen sounds are placed into a block as the loader would.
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
        const std::string dir = fuzz::MakeMixReleases("sfx_donor_fuzz");
        const std::string text = R"({"name": "f", "releases": ["gc", "pc"], "assets": [{"match": "*", "from": ["pc"]}]})";
        PutFile(dir + "/r.jsonc", text.data(), text.size());
        return dir;
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr u32 kCount = 6;
    const std::string& dir = Root();
    if (size < 1 + 32 * kCount || size > (1u << 20))
        return 0;
    const u32 fmt = data[0] & 1 ? 0 : 2;
    u8 desc[32 * kCount];
    memcpy(desc, data + 1, sizeof desc);
    PutFile(dir + "/pc/mixs.qpc", data + 1 + sizeof desc, size - 1 - sizeof desc);
    char err[256];
    if (!Port_MixSetup((dir + "/r.jsonc").c_str(), 0, fuzz::MixFolder, err, sizeof err))
        abort();
    const u32 before = fuzz::HeapUsed();
    PortMix_BeginPack("mixs", 9, 1);
    PortMix_SFXPrepare(fmt, desc, kCount);
    if (fmt != 2)
        PortMix_SFX(fmt, desc, kCount);
    PortMix_SFXDone();
    PortMix_EndPack();
    if (fuzz::HeapUsed() != before)
        abort();
    PortMix_Clear();
    return 0;
}
