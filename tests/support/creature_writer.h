// creature_writer.h -- a creature's data record laid in memory for tests: its
// motion-state animations (one model each, from the MotionAnim writer), death
// animations and breakable parts; and a creature made from it at a place.
#pragma once

#include <vector>

#include "car_info_builder.h"
#include "creature.h"
#include "level_arena.h"

namespace TestEnv {

struct CreatureSpec {
    u32 bones = 4;
    s32 health = 100;
    u32 numAnims = 23;           // entries of the motion-state table; the ones in `missing` have no model
    std::vector<u32> missing;
    u32 deathAnims = 1;
    f32 forward = 0.5f;          // per animation frame, on every entry
    f32 fps = 30.0f;
    f32 loopEnd = 10.0f;
    std::vector<u32> partBones;  // a damage part on each of these bones
    bool gameHeap = true;
};

/** The entries that play once (fire, and the rest of the table's one-shots): their models end after one loop. */
bool CreatureEntryIsOneShot(u32 entry);

struct CreatureBuilder {
    explicit CreatureBuilder(const CreatureSpec& s = {});
    RecordBlock block;
    CreatureInfo* info = nullptr;
    CreatureAnimEntry* anims = nullptr;
    CreatureAnimEntry* deaths = nullptr;
    std::vector<MotionAnim*> models; // per entry of `anims`; null for a missing one
    DamagePartList* partList = nullptr;
    DamagePart* parts = nullptr;
    u32 Handle() const { return RecordBlock::Handle(info); }
};

/** A creature of the record at `pos` facing `heading`, for `player` (0 none); null when the pool refuses. */
Creature* MakeCreature(const CreatureBuilder& b, Vector4 pos, f32 heading = 0.0f, u32 player = 0);

struct CreatureNodeSpec {
    Vector4 pos;
    u32 enabled = 1;
    std::vector<u32> links; // indices of the volume's nodes
};

struct CreatureVolumeSpec {
    Vector4 center{0, 0, 0, 1};
    f32 radiusSq = 1e6f; // a sphere
    u32 maxAlive = 5;
    std::vector<CreatureNodeSpec> nodes;
    bool creatures = true; // false: an empty creature list
};

/** Lays each volume's nodes, links and record in the arena (spawning the creature record `info`) and lists it in `grid`. */
void AddCreatureVolumes(LevelArena& arena, VolumeGridSpec& grid, const std::vector<CreatureVolumeSpec>& volumes, u32 info);

} // namespace TestEnv
