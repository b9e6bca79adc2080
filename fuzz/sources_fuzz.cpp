// Fuzzes sources.cfg: whatever record a text reads as must be written and
// read back as the same record, the damage check must name what it finds and
// find none in what a sound text is written back as, and the prototype's own key reader
// must take any text.
#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "proto.h"
#include "releases.h"

namespace {

bool Same(const Sources& a, const Sources& b)
{
    for (int r = 0; r < PORT_RELEASES; r++) {
        if (!a.path[r] != !b.path[r] || (a.path[r] && strcmp(a.path[r], b.path[r]) != 0))
            return false;
    }
    return a.play == b.play && a.mix == b.mix && a.skip == b.skip && a.tab == b.tab && a.proto == b.proto &&
           a.ifacePS2 == b.ifacePS2;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    Sources read;
    ReadSources(&read, text, size);
    char* written = SourcesText(&read);
    if (!written)
        abort();
    Sources again;
    ReadSources(&again, written, strlen(written));
    if (!Same(read, again))
        abort();
    char why[160] = "";
    const bool damaged = SourcesDamage(text, size, why, sizeof why);
    if (damaged && !why[0])
        abort(); // a damaged text is always named
    if (!damaged && SourcesDamage(written, strlen(written), why, sizeof why))
        abort(); // what a sound text reads as is written back sound
    SDL_free(written);
    FreeSources(&read);
    FreeSources(&again);

    for (const char* key : {"proto", "ps2beta", "proto_debughud"}) {
        char* value = Port_ProtoSettingIn(text, size, key);
        if (value && (!*value || strpbrk(value, "\r\n")))
            abort(); // a value is one line, never empty
        SDL_free(value);
    }
    return 0;
}
