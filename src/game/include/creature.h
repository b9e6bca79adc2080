// creature.h -- the creature thing (pool 7) with its data records in packs,
// and the creature mind's level records: creature volumes, their nodes and
// the run-time spawn tables.
#pragma once

#include "ai.h"
#include "thing_kinds.h"
#include "world.h"

struct CreatureList;
struct DamagePart;
struct DamagePartList;
struct EmitterDesc;
struct Geometry;

/** One animation of a creature (pack data, 96 bytes); a null `model` is a missing entry. */
struct CreatureAnimEntry {
    H32<MotionAnim> model;
    f32 forward; // distance per animation frame along matrix row 0
    f32 side;    // along row 2
    f32 lift;    // upwards, with `impulse`
    f32 start;   // animation time the drive starts (or the kick happens)
    f32 end;
    u8 unused18;
    u8 impulse;  // non-zero: one kick when the animation passes `start`
    u8 reserved1A[70];
};
static_assert(sizeof(CreatureAnimEntry) == 96 && offsetof(CreatureAnimEntry, impulse) == 25);

/** A body part that may be blown off (pack data, 28 bytes). */
struct DamagePart {
    u8 spawned;   // non-zero: never blown off
    u8 useOffset;
    u16 unused2;
    u16 bone;
    u16 unused6;
    H32<Geometry> geom;        // the debris
    H32<Vector4> offset;       // in bone space
    H32<Vector4> slavePos;
    u32 debris;                // effect record id; 0 none
    H32<EmitterDesc> slaveInfo; // an emitter record
};
static_assert(sizeof(DamagePart) == 28 && offsetof(DamagePart, geom) == 8 && offsetof(DamagePart, slaveInfo) == 24);

struct DamagePartList {
    u32 count;
    H32<DamagePart> parts; // [count]
};
static_assert(sizeof(DamagePartList) == 8);

/** A creature's data record (pack data, 116 bytes). */
struct CreatureInfo {
    u8 reserved0[4];
    s32 health;
    u8 reserved8[12];
    u32 numAnims;
    H32<CreatureAnimEntry> anims; // [numAnims], indexed by the motion-state table
    u8 reserved1C[16];
    u32 numDeathAnims;
    H32<CreatureAnimEntry> deathAnims; // [numDeathAnims]
    u32 slaves[2];
    u32 numDeathFx;
    u32 deathFx;
    u32 aiScripts[4]; // handles of the mind's script per difficulty
    H32<s32> dropOff; // values a pod's drop reads
    u8 dropType;
    u8 reserved59[23];
    H32<DamagePartList> damageParts;
};
static_assert(sizeof(CreatureInfo) == 116 && offsetof(CreatureInfo, numDeathAnims) == 44 &&
              offsetof(CreatureInfo, aiScripts) == 68 && offsetof(CreatureInfo, dropType) == 88 &&
              offsetof(CreatureInfo, damageParts) == 112);

/** The creation record of a creature. */
struct CreatureInit {
    Vector4 pos;
    f32 heading;
    H32<CreatureInfo> info;
    H32<Player> player;
};
static_assert(offsetof(CreatureInit, player) == 24);

// Thing flags of a creature.
constexpr u32 CREATURE_FLAG_NO_SWEEP = 0x4;
constexpr u32 CREATURE_FLAG_ONE_SHOT = 0x10; // the playing animation may not be interrupted
constexpr u32 CREATURE_FLAG_DYING = 0x20;
constexpr u32 CREATURE_FLAG_DRAWN = 0x4000;
/** Player flag: the creature follows the player's `aiHeading` and `aiSpeed`. */
constexpr u32 PLAYER_FLAG_CREATURE_MIND = 0x100;

constexpr s32 CREATURE_STATE_DEATH = 0xffff;
/** Milliseconds a dead creature lies before it removes itself. */
constexpr s32 CREATURE_DEAD_MS = 20000;

void Creature_MotionStateInit(Creature* creature, s32 state, bool reset, bool keepTime);
void Creature_InterpretControls(Creature* creature);
void Creature_MacroStep(Creature* creature, s32 ignored, s32 frameMs, f32 dt);
void Creature_MicroStep(Creature* creature, f32 dt);
void Creature_PartialGibb(Creature* creature, s32 count);
/** The creature's data record, or null when its handle names no whole record. */
const CreatureInfo* Creature_Info(const Creature* creature);

// ---------------------------------------------------------------------------
// The creature mind's level records.

/** A creature volume is a volume of type VOLUME_CREATURE: `enabled` spawns, `data` names its CreatureVolumeInfo. */
using CreatureVolume = WorldVolume;

/** What a creature volume holds (pack data, 20 bytes). */
struct CreatureVolumeInfo {
    u8 disabled;
    u8 reserved1[3];
    u32 maxAlive;
    H32<CreatureList> creatures;
    u32 numNodes;
    H32<u32> nodes; // u32[numNodes]: CreatureNode handles
};
static_assert(sizeof(CreatureVolumeInfo) == 20 && offsetof(CreatureVolumeInfo, nodes) == 16);

struct CreatureList {
    u32 count;
    H32<u32> infos; // u32[count]: CreatureInfo handles
};

/** A point of a volume's walking graph (pack data, 32 bytes). */
struct CreatureNode {
    Vector4 pos;
    u32 reserved10;
    u32 enabled;
    u32 numLinks;
    H32<u32> links; // u32[numLinks]: CreatureNode handles
};
static_assert(sizeof(CreatureNode) == 32 && offsetof(CreatureNode, links) == 28);

constexpr u32 CREATURE_MAX_VOLUMES = 256;
constexpr u32 CREATURE_MAX_NODES = 32;
constexpr u32 CREATURE_NEAR_CARS = 8;

/** A creature volume's bookkeeping. */
struct SpawnVolume {
    H32<CreatureVolume> volume;
    s32 alive;
    u32 index;  // the node used last
    s32 counts[CREATURE_MAX_NODES];
};

/** Where a car will be shortly; a null `car` ends the table. */
struct NearestCar {
    u32 car;
    Vector4 pos;
};

extern SpawnVolume gs_aSpawnVolumes[CREATURE_MAX_VOLUMES];
extern NearestCar gs_aNearestCars[CREATURE_NEAR_CARS];
extern s32 gs_currentVolume;
extern AICreature* gs_pCurrentAICreature;

void AI_Creature_AsyncHeartbeat(Player* player);
void AI_Creature_VolumeState(Player* player);
/** A creature from a tile (`index` -1, `spawner` a TileCreature) or from node `index` of a SpawnVolume. */
bool AI_Creature_Spawn(Player* player, void* spawner, s32 index);
void AI_Creature_PopulateVolumes();
bool AI_Creature_Deactivate(Player* player);
