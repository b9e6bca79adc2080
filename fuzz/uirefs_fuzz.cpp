// Fuzzes uirefs.txt: the input is read as the playing mix's list; whatever it
// lists must be entries a reader can keep (a plain archive name of at most 15
// characters, a mark of 1 to 3).
#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_files.h"
#include "mix.h"
#include "port_services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/uirefs_fuzz.XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made)
            abort();
        setenv("ZOLT_QDL_DIR", made, 1);
        SDL_CreateDirectory((std::string(made) + "/mix-f").c_str());
        return std::string(made);
    }();
    MixState& m = PortMix_State();
    m.on = 1;
    m.stamp = 0x12345678;
    SDL_strlcpy(m.cacheName, "mix-f", sizeof m.cacheName);
    PutFile(dir + "/mix-f/uirefs.txt", data, size);
    Port_MixUiRefsLoad(nullptr, nullptr);
    u32 count = 0;
    const PortMixUiRef* refs = PortMix_UiRefs(&count);
    for (u32 i = 0; i < count; i++)
        if (strnlen(refs[i].archive, sizeof refs[i].archive) >= sizeof refs[i].archive || refs[i].what < 1 ||
            refs[i].what > 3)
            abort();
    return 0;
}
