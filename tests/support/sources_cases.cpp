/*
 * Holds a table of small key=value texts, each with a name and the values expected from it. The
 * path lists run in the order gc, pc, ps2, ps2beta, with nullptr for a source that should have
 * none; fields a row leaves out take Case's defaults. The table is built on the first call to All,
 * and later calls return the same one.
 */
#include "sources_cases.h"

namespace SourcesCases {

const std::vector<Case>& All()
{
    using namespace std::string_literals;
    // A text with zero bytes inside needs the `s` suffix, which keeps the literal's full length; a
    // plain literal would be cut at the first zero.
    static const std::vector<Case> kCases = {
        {"empty", "", {}},
        {"keys-exact", "PS2=/a\nps2beta=/b\nPc=/c\nps2=/d\n", {nullptr, nullptr, "/d", "/b"}},
        {"later-lines-win", "gc=/one\ngc=/two\npc=/p\npc=\n", {"/two", "/p"}},
        {"line-ends", "gc=/g\r\n\r\npc=/p\rplay=pc\n\n\r", {"/g", "/p"}, 1},
        {"not-text-gives-nothing", "gc=/a\0junk\npc=\0/p\nps2=/s\x01\nps2beta=/b\n"s, {nullptr, nullptr, nullptr, "/b"}},
        {"tab-any-case", "tab=Saves\n", {}, -1, 0, 0, 2},
        {"tab-unknown", "tab=mods\ntab=garage\n", {}},
        {"proto-any-case", "proto=REPLACE\n", {}, -1, 0, 0, -1, 3},
        {"proto-unknown-kept", "proto=added\nproto=everything\n", {}, -1, 0, 0, -1, 2},
        {"skip-exact", "skip=1\n", {}, -1, 0, 1},
        {"skip-other", "skip=yes\nskip=1 \n", {}},
        {"play-copy", "ps2=/s\nplay=ps2\n", {nullptr, nullptr, "/s"}, 2},
        {"play-prototype-ignored", "ps2beta=/b\nplay=ps2beta\n", {nullptr, nullptr, nullptr, "/b"}},
        {"mix-lowest-copy", "ps2=/s\ngc=/g\nplay=mix:ultimate\n", {"/g", nullptr, "/s"}, 0, 1},
        {"mix-replaces-play", "pc=/p\nps2=/s\nplay=ps2\nplay=mix:ultimate\n", {nullptr, "/p", "/s"}, 1, 1},
        {"play-replaces-mix", "pc=/p\nplay=mix:ultimate\nplay=pc\n", {nullptr, "/p"}, 1},
        {"mix-without-copies", "play=mix:ultimate\n", {}, -1, 1},
        {"interface-ps2", "interface= PS2 \n", {}, -1, 0, 0, -1, 0, 1},
        {"interface-other", "interface=ps2\ninterface=silver\n", {}},
        {"everything",
         "gc=/g\npc=/p\nps2=/s\nps2beta=/b\nplay=pc\nproto=added\nskip=1\ninterface=ps2\ntab=mods\n",
         {"/g", "/p", "/s", "/b"}, 1, 0, 1, 4, 2, 1},
    };
    return kCases;
}

} // namespace SourcesCases
