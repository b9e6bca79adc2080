// Fuzzes mixed-build recipes: the text before the first NUL byte goes through
// the recipe reader, each line after it is an id matched against every rule
// and asked for its release order and asset verdict.
#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mix.h"
#include "port_services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const size_t recipeSize = strnlen(text, size);
    int listed[3], numListed = 0;
    char err[256];
    if (!PortMix_ReadRecipe(text, recipeSize, "fuzz", 0, listed, &numListed, err, sizeof err)) {
        if (!err[0])
            abort(); // a refusal always says why
        return 0;
    }
    MixState& m = PortMix_State();
    if (numListed < 0 || numListed > 3)
        abort();
    for (int i = 0; i < numListed; i++) {
        m.root[listed[i]] = SDL_strdup("r");
        m.order[m.numOrder++] = listed[i];
    }
    m.on = 1;
    std::string rest(text + recipeSize + (recipeSize < size ? 1 : 0), text + size);
    size_t at = 0;
    while (at <= rest.size()) {
        size_t nl = rest.find('\n', at);
        if (nl == std::string::npos)
            nl = rest.size();
        const std::string id = rest.substr(at, nl - at);
        at = nl + 1;
        if (id.find('\0') != std::string::npos)
            continue;
        for (const MixRules* rules : {&m.base, &m.assets, &m.files})
            for (s32 i = 0; i < rules->count; i++)
                if (PortMix_Glob(rules->rule[i].match, id.c_str()) && !PortMix_Glob("*", id.c_str()))
                    abort();
        if (!PortMix_Glob(id.c_str(), id.c_str()) && id.find_first_of("*?") == std::string::npos)
            abort(); // a text without wildcards matches itself
        // A rule may name a release twice: at most six entries.
        for (s32 k = 0; k < 8; k++) {
            const s32 r = Port_MixCandidate(id.c_str(), k);
            if (r < -1 || r > 2 || (k >= 6 && r != -1))
                abort();
        }
        s32 order[3];
        const s32 v = Port_MixAssetRule(id.c_str(), order);
        if (v < -2 || v > 3)
            abort();
    }
    PortMix_Clear();
    return 0;
}
