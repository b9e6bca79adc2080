// Fuzzes the launcher's readers of a conversion child's output and of the
// converted copies' notes: the first byte picks the reader (0 the child's
// lines, fed in pieces; 1 converted.txt; 2 built.cfg), the rest is its text.
#include <SDL3/SDL.h>

#include <cstdint>
#include <cstring>

#include "launcher.h"

namespace {

void Quiet(void*, int, SDL_LogPriority, const char*) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SDL_SetLogOutputFunction(Quiet, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;
    int packs = 0;
    switch (data[0] % 3) {
    case 0: {
        static Launcher L;
        L.convLineLen = 0;
        for (size_t at = 0; at < n; at += 7)
            launcher::FeedConvert(L, text + at, n - at < 7 ? n - at : 7);
        if (strnlen(L.convName, sizeof L.convName) >= sizeof L.convName ||
            strnlen(L.convError, sizeof L.convError) >= sizeof L.convError || L.convLineLen >= sizeof L.convLine)
            __builtin_trap();
        break;
    }
    case 1:
        launcher::ConvertedText(text, n, "/copy", &packs);
        break;
    default:
        launcher::BuiltText(text, n, 0x1234, &packs);
        break;
    }
    return 0;
}
