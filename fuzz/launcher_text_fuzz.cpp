// Fuzzes the launcher's outside text: the input up to its first zero byte as
// a ZOLT_LAUNCHER_INPUT value (queued, not run: every item becomes at most
// one event, and waits stay within their bounds), the rest as a mod name,
// report line, path or plan line fitted and wrapped at the pages' widths and
// hangs (no line passes its width or its buffer, and wrapping always ends).
#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>

#include "fuzz_dbus.h"
#include "launcher.h"

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "launcher_text_fuzz: %s\n", what);
        abort();
    }
}

struct Wrapped {
    int chars;
    size_t lines = 0;
    size_t taken = 0;
};

void OnLine(void* user, const char* text, int indent, float y)
{
    auto* w = static_cast<Wrapped*>(user);
    const size_t n = strlen(text);
    Check(n >= 1, "an empty line");
    Check(n < 256, "a line past its buffer");
    Check(int(n) <= SDL_max(1, w->chars - indent), "a line past its width");
    w->lines++;
    w->taken += n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool events = SDL_Init(SDL_INIT_EVENTS);
    const std::string all(reinterpret_cast<const char*>(data), size);
    const size_t cut = all.find('\0');
    const std::string script = all.substr(0, cut);
    const std::string text = cut == std::string::npos ? std::string() : all.substr(cut + 1).c_str();

    if (events && script.size() < 4096) {
        Launcher L;
        launcher::QueueInput(L, script.c_str());
        Check(L.scripted == 1, "the script not marked");
        size_t items = 1; // the end marker
        for (char c : script)
            items += c == ',' || c == ' ';
        SDL_Event e;
        size_t queued = 0;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_EVENT_POLL_SENTINEL)
                continue;
            queued++;
            if (e.type >= SDL_EVENT_USER)
                Check(e.user.code >= -1 && e.user.code <= 600000, "a wait past its bounds");
        }
        Check(queued <= items + 1, "more events than items");
    }

    char out[256];
    for (int chars : {3, 58, 74}) {
        launcher::Fit(out, sizeof out, text.c_str(), chars);
        const size_t n = strlen(out);
        Check(n < sizeof out, "a fitted text past its buffer");
        if (text.size() > size_t(chars)) {
            Check(n == size_t(chars), "a fitted text not of its width");
            Check(text.compare(text.size() - (n - 3), n - 3, out + 3) == 0, "a fitted text not its end");
        }
    }
    launcher::Fit(out, 8, text.c_str(), 74);
    Check(strlen(out) < 8, "a fitted text past a small buffer");

    for (const auto& [chars, hang, bottom] : {std::tuple{74, 0, 72.0f}, std::tuple{74, 4, 322.0f},
                                              std::tuple{1, 4, 5000.0f}, std::tuple{300, 0, 5000.0f}}) {
        Wrapped w{chars};
        const float y = launcher::WrapLines(0, bottom, chars, hang, text.c_str(), OnLine, &w);
        Check(y == 11.0f * float(w.lines), "the answer is not below the last line");
        Check(w.taken <= text.size(), "more taken than given");
    }
    return 0;
}
