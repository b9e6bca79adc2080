// mcp_writer.h -- builds the "mcp" archive's master control record (start-up
// steps, progression scripts, the demo record) and small interface packs
// whose script the start-up steps and the title screen run.
#pragma once

#include <string>
#include <vector>

#include "pack_writer.h"

namespace McpWriter {

struct Step {
    u8 type = 0;        // 0 movie, 1 memory-card data, 4 interface
    std::string movie;  // comma-separated list; empty: no list
    std::string pack;   // interface pack's archive; empty: no pack reference
    u32 id = 0;         // its pack id and script id
};

struct Setup {
    u8 skipWorldPacks = 0;
    u8 gameType = 0;
    std::string menuName = "menu";
    s32 menuFile = 7;
    std::vector<Step> steps;
    std::vector<u32> scripts;   // each entry points at a record whose first word is this value
    bool demo = false;
    u8 demoRandom = 0;
    u32 demoTime = 0;
    std::vector<u32> demoList;  // the demo progression list after its count
    u32 textures = 0;           // blank textures the pack carries
};

/** An archive holding one pack (the game's: link pack 3, id 0) whose script 0 is the record. */
PackWriter::Archive Archive(const Setup& setup, u32 type = DATAPACK_LINK, u32 packId = 0);

/**
 * An archive of one interface pack (type 1, `id`) whose script `id` is a
 * screen of one image; with `endAfterMs` its timeout ends it that long after it
 * opens (its load-out takes no time: it is released in that frame), without
 * it stays open.
 */
PackWriter::Archive InterfaceArchive(u32 id, u32 endAfterMs = 0);

} // namespace McpWriter
