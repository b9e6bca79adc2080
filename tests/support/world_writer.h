// world_writer.h -- builds a world pack (the level record with its quadrants,
// their neighbours and contents, and the thing and item records these name)
// and the quadrant packs of its quadrant archive, for the streaming tests.
#pragma once

#include <string>
#include <vector>

#include "collision.h"
#include "pack_writer.h"
#include "world.h"

namespace PackWriter {

struct InstanceSpec {
    bool isStatic = false;
    u8 noDraw = 0;
    bool sharedSlaves = false; // the record's slave list names one shared set
    Vector4 bboxMin{}, bboxMax{};
    u32 mode = 1;
    u8 defMode = 1;
    s8 respawn = 0;
    bool hasDrawDist = false;
    f32 drawDist = 0.0f;
};

struct FxSpec {
    bool emitter = false, corona = false;
    u32 mode = 1;
    u8 defMode = 1;
};

struct ItemSpec {
    bool record = true;
    u8 type = 0;       // the item record's type; 7 follows its player's vehicle
    bool spawnDebris = false;
    s32 respawn = 0, timer = 0;
    u32 mode = QUAD_ITEM_ON;
    u8 defMode = QUAD_ITEM_ON;
};

struct QuadSpec {
    u32 id = 0;
    u32 numGeoms = 1;
    bool bsp = true;               // false: the world quadrant
    std::vector<u32> neighbours;   // quadrant ids, as the pack stores them
    bool contents = true;
    std::vector<InstanceSpec> instances;
    std::vector<FxSpec> fx;
    std::vector<ItemSpec> items;
    bool pack = true;              // its quadrant pack is in the archive
    u32 packNumGeoms = ~0u;        // the count its archive entry gives (~0: numGeoms)
    std::string sharePack;         // non-empty: its pack takes a word of this share pack (id 3)
};

struct WorldSpec {
    std::string name = "FK_world"; // its quadrant archive is name + ".qgc"
    u32 id = 5;
    std::vector<QuadSpec> quads;
};

/** Compact BSP nodes stored field by field; returns where the first starts. */
u32 WriteBsp(Blob& b, const std::vector<BSPNode>& nodes);

/** The world pack's id in its archive. */
constexpr u32 WORLD_PACK_ID = 1;

/**
 * Adds the world pack (type 4, WORLD_PACK_ID) to `worldArchive` and a quadrant
 * pack for each quadrant that asks for one to `quadArchive` (may be the same
 * archive). Quadrant i's pack id is i + 1 with its display-list count above.
 */
void AddWorld(Archive& worldArchive, Archive& quadArchive, const WorldSpec& w);

} // namespace PackWriter
