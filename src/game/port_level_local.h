// port_level_local.h -- the applied level's state and the record tables shared
// by the apply, its checks and the tables of the world's records.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common.h"
#include "data_pack.h"

struct JsonNode;
struct World;
struct Trigger;

// ---------------------------------------------------------------------------
// Record layouts of a world pack.

enum LevelFieldKind : u8 { LF_NONE = 0, LF_PTR = 1, LF_COUNT = 2 };

enum LevelLayout : s8 {
    LL_NONE = -1,
    LL_CAR_A_ACCEL,
    LL_CAR_A_COLLIDER,
    LL_CAR_A_ENGINE,
    LL_CAR_A_HUD,
    LL_CAR_A_INFO,
    LL_CAR_A_STUNT_INFO,
    LL_CREATURE_INFO,
    LL_DESTRUCTIBLE_INFO,
    LL_IFACE_OBJECT_DEF,
    LL_ITEM_RECORD,
    LL_PROJECTILE_INFO,
    LL_QUAD_CONTENTS,
    LL_QUAD_FX_POINT,
    LL_QUAD_INSTANCE,
    LL_QUAD_ITEM,
    LL_SMART_PROJ_PARAMS,
    LL_TELEPORTER,
    LL_TILE_CAR,
    LL_TILE_CREATURE,
    LL_TILE_LIGHT,
    LL_TILE_PATH,
    LL_TILE_SPEAKER,
    LL_TRIGGER,
    LL_WEAPON_INFO,
    LL_WORLD,
    LL_WORLD_GAME_DATA,
    LL_WORLD_OBJECTIVE,
    LL_WORLD_QUAD,
    LL_WORLD_TIMER,
    LL_WORLD_VARIABLE,
    LL_WORLD_VOLUME,
    LL_COUNT
};

struct LevelField {
    u16 off;
    u16 size;
    u8 kind;     // LevelFieldKind
    s8 target;   // LevelLayout the pointer leads to, or LL_NONE
    u16 count;   // 1 + the offset of the element count for an array; 0 for one record
    u16 item;    // the target's size
};

struct LevelIndex {
    u16 off, size;
};

struct LevelStruct {
    const char* name;
    u32 size;
    const LevelField* fields;
    u32 count;
    const LevelIndex* index;
    u32 numIndex;
};

extern const LevelStruct Port_LevelFields[LL_COUNT];

// The four arrays a level grows.
enum LevelGrowKind : s8 { LG_NONE = -1, LG_TILE_CARS, LG_OBJECTIVES, LG_QUAD_ITEMS, LG_QUAD_FX, LG_COUNT };

struct LevelGrowable {
    u8 owner; // 0 the World record, 1 a quadrant's contents
    u16 pointer, count, elemSize;
    s8 layout;
    u8 numPtrWords;
    u16 ptrWords[8];
    const char* name;
};
extern const LevelGrowable g_levelGrowables[LG_COUNT];

enum LevelWordKind : u8 { WK_UNKNOWN = 0, WK_NUMBER = 1, WK_POINTER = 2, WK_COUNT = 3, WK_INDEX = 4, WK_TRIGGER = 5 };
const char* Level_WordKindText(u32 kind);

// ---------------------------------------------------------------------------
// The applied level.

struct LevelPart {
    const char* id = nullptr;
    const char* kind = "data";
    u8* mem = nullptr;
    u32 size = 0;
    int own = 0;
    u32 slot = 0;
    const JsonNode* node = nullptr;
};

struct LevelPatch {
    u8* at;
    u8* old; // the old bytes when more than 4
    u32 size;
    u32 oldWord;
};

struct LevelGrow {
    u8* old;
    u32 oldSize;
    u8* mem;
    u32 size;
    u32 elemSize;
    s32 kind; // LevelGrowKind
    u8* record;
};

struct LevelState {
    DataPack* pack = nullptr;
    World* world = nullptr;
    char* id = nullptr;
    char* path = nullptr;
    u32 origTriggers = 0, origNumTriggers = 0;
    u8* triggers = nullptr;
    u32 numTriggers = 0, numKept = 0;
    std::vector<u32> keptIndex; // the base trigger each kept copy came from
    u32 origTimers = 0, origNumTimers = 0, origVariables = 0, origNumVariables = 0;
    u32* timers = nullptr;
    u32* variables = nullptr;
    u32 numTimerSlots = 0, numVariableSlots = 0;
    u8* arena = nullptr; // every block of the level, carved from one heap block
    u32 arenaSize = 0, arenaUsed = 0;
    std::vector<std::pair<u8*, u32>> blocks; // each block of the arena and its size, in order
    std::vector<LevelPatch> patches;
    std::vector<LevelGrow> grows;
    std::vector<u8*> volumes;
    std::vector<const char*> volumeIds;
    std::vector<LevelPart> parts;
    std::vector<u8*> linked;
    std::vector<u8> notedBits, wordKind, recStart;
    std::vector<Trigger*> registered;     // the level's triggers in the registries
    std::vector<u8*> baseRegistered;      // base triggers the apply took out of the registries
    std::vector<u32> baseStates;
    JsonNode* doc = nullptr;
    bool applied = false; // the pack and world use the level's tables
};

extern LevelState s_lv;
extern int s_strictBase;

/** Writes the reason into `err` (when given); answers false. */
bool Level_Fail(char* err, u32 errSize, const char* fmt, ...) PORT_PRINTF(3, 4);
u8* PackData();
u32 PackSize();
/** A zeroed block of the level's own. */
u8* Level_Block(u32 size);
/** Records the old bytes at `at` and writes `bytes`; false when out of memory. */
bool Level_Patch(u8* at, const void* bytes, u32 size);
bool Level_Noted(const u8* at);
/** The pack's own address for `p` (through the old part of a grown array), or null. */
const u8* Level_Origin(const u8* p);
/** The block `p` lies in among the level's blocks, grown arrays, tables and the pack's data. */
bool Level_Container(const u8* p, const u8** lo, const u8** hi);
/** The address a handle names among the containers, or null. */
u8* Level_HandleTarget(u32 h);
bool Level_WasLinked(const u8* slot);

/** Applies a document held in memory (no world check); undoes the applied level first. */
bool Level_ApplyText(DataPack* pack, const char* text, size_t size, char* err, u32 errSize);
/** Applies the level file at `path`; with `world`, the document must be made for it. */
bool Level_ApplyFile(DataPack* pack, const char* world, const char* path, char* err, u32 errSize);
/** Takes the applied level out; nothing when none is. */
void Level_Unapply();

// Inner checks (port_level_check.cpp).
bool Level_BuildTypedMap(char* err, u32 errSize);
bool Level_CheckAll(char* err, u32 errSize);
/** The start override: 1 when off or done; else 0 and the reason. */
s32 Level_StartOverride(char* err, u32 errSize);
/**
 * The level file that line `line` of the check list at `list` names: a
 * relative line is taken from the list's own folder, so that a list and the
 * files beside it can be moved together.
 */
std::string Level_CheckPath(const char* list, const char* line);
