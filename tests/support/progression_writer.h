// progression_writer.h -- writes progression scripts (levels with their
// opening steps, loading interface, world and closing sequences) and the
// master control record that lists them into a writer-made "mcp" pack.
#pragma once

#include <string>
#include <vector>

#include "pack_writer.h"

namespace ProgWriter {

/** A movie step (`pack` empty: `text` is the movie list), an interface step, or any other type. */
struct Step {
    u8 type = 0;
    std::string text; // movie list
    std::string pack; // interface pack file
    s32 id = 0;
};
Step Movie(const std::string& list);
Step Screen(const std::string& pack, s32 id);

struct Sequence {
    std::vector<Step> steps;
    u16 advance = 1;
};

struct Level {
    std::string world;
    std::vector<Step> steps;
    std::string loadingPack; // empty: no loading interface
    s32 loadingId = 0;
    bool loadingNameless = false; // a loading ProgPack whose name handle is 0
    std::vector<Sequence> win, lose;
};

struct Script {
    std::vector<Level> levels;
};

/**
 * Fills `pack` (type 3, id 0; empty) with the master control record as its
 * script 0, listing `scripts` and, when `demo` is given, a demo record whose
 * progression list is that script.
 */
void WriteMcp(PackWriter::Pack& pack, const std::vector<Script>& scripts, const Script* demo = nullptr);

} // namespace ProgWriter
