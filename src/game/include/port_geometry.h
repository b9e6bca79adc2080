// port_geometry.h -- converted level geometry: the console releases' levels of
// detail as indexed triangle lists in one block per pack.
#pragma once

#include <memory>
#include <vector>

#include "data_pack.h"
#include "port.h"

/** Level layouts (u16 at 0 of a level record). */
enum : u16 {
    PORT_LAYOUT_GX = 0,
    PORT_LAYOUT_INDEXED = 0x5043,
    PORT_LAYOUT_INDEXED_NOCULL = 0x5053,
};

/** What the last conversion found; `why` is its last failure text or null. */
struct PortGeometryStats {
    u32 geoms, skinned, shadow, levels, failed, flipped;
    const char* why;
};
extern PortGeometryStats g_portGeometryStats;

/**
 * Converts every GameCube level found in the relocated blob [base, base +
 * size).
 *
 * \param pointers the pack's pointer-slot offsets; only those words are trusted
 * as handles. \returns the block the converted levels live in (the caller keeps
 * it), or null when none was converted.
 */
void* PortGeometry_ConvertGC(u8* base, u32 size, const u32* pointers, u32 numPointers, const DataPackPair* references,
                             u32 numReferences);

/**
 * Converts every PS2 level found in the relocated blob [base, base + size);
 * shadow levels are switched off, levels that fail are left with no group.
 *
 * \param texIdRelocs the pack's texture-id relocations: those naming the
 * texture word of a converted group get bit 31 in their slot offset. \returns
 * the block the converted levels live in, or null when none was converted.
 */
void* PortGeometry_ConvertPS2(u8* base, u32 size, const u32* pointers, u32 numPointers, DataPackPair* texIdRelocs,
                              u32 numTexIdRelocs);

// Shared by the releases' converters.

/** The blob being converted: handles resolve into it only when they lie wholly
 * inside. */
struct GeoBlob {
    u8* base;
    u32 size;
    u32 baseHandle;
    bool Inside(u32 handle, u64 len, u32* off) const;
};

/** One converted level before placing. */
struct LevelOut {
    u8* lod = nullptr;    // the level record
    u8* groups = nullptr; // its group records
    u32 numVerts = 0;
    std::vector<float> pos;             // x, y, z, 0 per vertex
    std::vector<float> nrm;             // x, y, z, 0 per vertex; empty: none
    std::vector<u8> clr;                // r, g, b, a per vertex; empty: none
    std::vector<float> uv;              // s, t per vertex
    std::vector<std::vector<u16>> tris; // per group, three per triangle
    bool skinned = false;
    u16 layout = PORT_LAYOUT_INDEXED;
    std::vector<u8> bone;
    u32 boneCounts[8] = {};
    LevelOut* next = nullptr;
};

/** Orders vertices by bone, keeping their order within a bone; false when out
 * of memory. */
bool LevelOut_SortByBone(LevelOut* lv);
u64 LevelOut_Size(const LevelOut* lv);
/** Writes the level at `at` and rewrites its records; answers the end of what
 * it wrote. */
u8* LevelOut_Place(const LevelOut* lv, u8* at);
void LevelOut_Free(LevelOut* lv);
/** Places a list of levels in one new block (freeing them); null with *oom set
 * when the block can't be had. */
void* LevelOut_PlaceAll(LevelOut* list, bool* oom);
