// Texts online play writes into its menu screens, cut into lines: the first
// two bytes pick the first line and the count, the rest is the text (up to
// its first NUL, as a C string arrives). Every line written holds at most 15
// characters, a line cut short ends after a break character, the lines read
// in order give back the start of the text, and nothing past the screen's
// text lines is touched.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "port_menu_local.h"

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "online_lines_fuzz: %s\n", what);
        abort();
    }
}

constexpr u32 kText = 5; // the tunnel lobby's text lines; three rows follow
PortMenu::OnlineScreen s_screen;

void Reset()
{
    PortMenu::Built(&s_screen, sizeof s_screen);
    s_screen.numLines = 8;
    s_screen.numText = kText;
    for (u32 j = 0; j < 8; j++) {
        s_screen.lineObject[j] = j;
        PortMenu::TextCopy& t = s_screen.text[j];
        strcpy(t.str, j < kText ? "#" : "row");
        t.slot = Port_PtrToHandle(t.str);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    Reset();
    const u32 first = data[0] >= 0xF0 ? 0xFFFFFFF0u + (data[0] & 0xF) : data[0] % 10;
    const u32 count = data[1] % 12;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    PortMenu::SetOnlineLines(&s_screen, first, count, text.c_str());

    const char* rest = text.c_str();
    for (u32 k = 0; k < count; k++) {
        const u32 cut = PortMenu::OnlineLineCut(rest, k + 1 == count);
        const size_t left = strlen(rest);
        Check(cut <= PortMenu::PANEL_LINE_CHARS && cut <= left, "cut too long");
        Check(cut == left || cut == PortMenu::PANEL_LINE_CHARS || (cut >= 2 && strchr("-/. :", rest[cut - 1])),
              "cut short without a break");
        const u64 line = u64(first) + k;
        if (line < kText) {
            const char* shown = s_screen.text[line].str;
            Check(strlen(shown) == cut && memcmp(shown, rest, cut) == 0, "line differs from the text");
        }
        rest += cut;
    }
    for (u32 j = 0; j < kText; j++)
        if (u64(j) < first || u64(j) >= u64(first) + count)
            Check(strcmp(s_screen.text[j].str, "#") == 0, "a line outside the range changed");
    for (u32 j = kText; j < 8; j++)
        Check(strcmp(s_screen.text[j].str, "row") == 0, "a row changed");
    return 0;
}
