// ai_car.h -- the computer-driven car: its behaviour script as the packs hold
// it, the run-time record of its tree walk, route, stuck recovery and weapon
// timers, and the functions that turn a script into a control block.
#pragma once

#include "ai.h"

struct Thing;
struct NavPoint;

// ---------------------------------------------------------------------------
// Pack records (read in place; reserved bytes are kept).

/** A state's conditions on the own car (subtype 1). */
struct AILocalStats {
    u8 health;  // 0 no test, 1 health below, 2 health above
    u8 grip;    // 0, 1 below, 2 above
    u8 weapons; // 0, 1 fewer than, 2 more than
    u8 reserved03[3];
    u16 weaponCount;
    s32 healthValue; // percent
    f32 gripValue;
};
static_assert(sizeof(AILocalStats) == 16 && offsetof(AILocalStats, weaponCount) == 6);

/** A state's target filter (subtype 3) over the car's target records. */
struct AITargetLimits {
    s32 limit[4];
    u8 mode;    // 1 keeps the targets that exceed the limits; others drop them
    u8 compare; // 1 any limit exceeded counts; others: every set limit
    u8 reserved12[2];
};
static_assert(sizeof(AITargetLimits) == 20 && offsetof(AITargetLimits, mode) == 16);

constexpr u8 AI_STATE_HUMAN_CAR = 1;
constexpr u8 AI_STATE_NO_CAR = 2;
constexpr u8 AI_STATE_ANY_CAR = 3;
constexpr u8 AI_STATE_ITEM = 6;
constexpr u8 AI_STATE_ITEM_1_6 = 7;
constexpr u8 AI_STATE_ITEM_2 = 8;
constexpr u8 AI_STATE_WEAPON = 9;
constexpr u8 AI_STATE_NAV = 10;
constexpr u8 AI_STATE_ITEM_7 = 11;
constexpr u8 AI_STATE_ITEM_6 = 13;
constexpr u8 AI_STATE_RACE_LINE = 14;

constexpr u8 AI_SUBTYPE_STATS = 1;
constexpr u8 AI_SUBTYPE_NO_CARS = 2;
constexpr u8 AI_SUBTYPE_LIMITS = 3;

/** One state of a behaviour tree (96 bytes). */
struct AIStateInfo {
    u8 type;       // AI_STATE_*: the kind of target
    u8 subtype;    // AI_SUBTYPE_*
    u8 sortMode;   // 0 nearest, 1 farthest, 2 random, 3 preferred, others the first found
    u8 reserved03[2];
    u8 holdTarget; // a held target is reconsidered after retargetTime; a nav target is kept once reached
    u8 uses;       // 0 unlimited
    u8 reserved07[13];
    f32 minDist, maxDist;         // 0 and 0: no distance window
    f32 center, range;            // degrees; 0 and 0, or range 180: no angle window
    f32 approachNear, approachFar;
    u8 reserved2C[8];
    u32 retargetTime;             // ms
    s32 duration[2];              // ms: base and random range
    s32 heartbeat[2];
    s32 cooldown[2];
    u8 reserved50[8];
    u32 stats;                    // handle of AILocalStats (subtype 1) or AITargetLimits (subtype 3)
    u32 debris;                   // effect started on entry; 0 none
};
static_assert(offsetof(AIStateInfo, minDist) == 20 && offsetof(AIStateInfo, approachFar) == 40);
static_assert(offsetof(AIStateInfo, retargetTime) == 52 && offsetof(AIStateInfo, duration) == 56);
static_assert(offsetof(AIStateInfo, cooldown) == 72 && offsetof(AIStateInfo, stats) == 88 && sizeof(AIStateInfo) == 96);

/** A node of a behaviour tree; a node without info only groups its children. */
struct AIStateNode {
    H32<AIStateInfo> info; // or 0
    u32 numChildren;
    H32<AIStateNode> children; // [numChildren]
};
static_assert(sizeof(AIStateNode) == 12);

/** A computer driver's script (52 bytes). */
struct AICarScript {
    f32 healthScale;
    f32 gripScale;
    u8 reserved08[4];
    f32 speed;          // cruising speed: the base of the speed limit, a cap on path speeds
    u8 reserved10[4];
    f32 reloadScale[2]; // base and random range of the factor on weapon decision times
    f32 damageScale;    // on the impact damage this car takes
    u8 reserved20[6];
    u8 preferredWeapon; // weapon priority preferred among items and rack slots
    u8 reserved27;
    AIStateNode root;
};
static_assert(offsetof(AICarScript, speed) == 12 && offsetof(AICarScript, reloadScale) == 20);
static_assert(offsetof(AICarScript, preferredWeapon) == 38 && offsetof(AICarScript, root) == 40 &&
              sizeof(AICarScript) == 52);

// ---------------------------------------------------------------------------
// The run-time record.

constexpr u32 AI_CAR_SLOTS = 32;
constexpr u32 AI_CAR_CHAIN = 4;
constexpr u32 AI_CAR_PATH = 32;
constexpr u32 AI_CAR_RECORDS = 16;

/** The run-time state of one state of the tree. */
struct AIStateSlot {
    H32<AIStateInfo> info; // 0 ends the used slots
    u32 durationTimer; // ms
    u32 cooldownTimer;
    u32 retargetTimer;
    u32 target;        // handle of a Thing or a NavPoint
    u8 usesLeft;
    u8 pad[3];
};
static_assert(sizeof(AIStateSlot) == 24);

/** What the car remembers of a target. */
struct AITargetRecord {
    u32 thing;
    s16 stats[4];
    f32 age[2]; // ms
};
static_assert(sizeof(AITargetRecord) == 20);

/** A computer-driven car player. */
struct AICar {
    AIPlayer base;
    AIStateSlot slots[AI_CAR_SLOTS]; // depth-first order
    u32 active[AI_CAR_CHAIN];        // the entered chain from the top; 0 ends it
    u32 current;                     // the deepest entered state; 0 none
    H32<Thing> obstacle;             // in the way
    u32 targetThing;
    H32<NavPoint> targetNav;
    Vector4 steerPoint;
    f32 targetDistSq;                // of the target found last: limits child states
    f32 minDistSq;
    f32 center, range;               // the last entered state's angle window
    u32 path[AI_CAR_PATH];           // handles of NavPoint
    s32 wayPoint;                    // -2 not chosen yet, -1 none
    u32 pathIndex;                   // 32: no path
    s32 pathDest;                    // -1 none
    u32 pathTimer;                   // ms
    AITargetRecord records[AI_CAR_RECORDS];
    AIEvent scanEvent;
    u32 scanTimer;                   // ms; 0 no scan pending
    Vector4 stuckForward;
    Vector4 lastPos;
    s32 stillFrames;                 // 60 Hz ticks
    s32 stuckTimer;                  // ticks: > 0 recovering, < 0 pause, 0 watching
    f32 stuckAcc;
    f32 speedLimit;                  // 0 none
    s16 steer;
    u8 treeRefused;                  // the script's tree was refused at the last reset: the car brakes
    u8 pad1;
    AIEvent weaponEvent;
    u32 weaponTimer;                 // ms; 0 none pending
    u32 weaponSwitchTimer;
    f32 nearSq, farSq;
    u32 scaledCar;                   // the car whose health the script has scaled

    Player* AsPlayer() { return base.AsPlayer(); }
};

/** How an AICar reached through a Player is reached. */
inline AICar* AICar_Of(Player* player) { return reinterpret_cast<AICar*>(player); }

// The tree (ai_car_tree.cpp).
void AI_Car_ResetState(Player* player, const AIStateNode* node);
bool AI_Car_DetermineState(Player* player);
bool AI_Car_DetermineStateBranch(Player* player, const AIStateNode* node, bool skip);
bool AI_Car_EnterState(Player* player, AIStateSlot* slot, u32 level);
bool AI_Car_CheckLocalStats(Player* player, const AIStateInfo* info);
bool AI_Car_PassesLimits(Player* player, const AITargetLimits* limits, Thing* thing);
/** The car's script, null when its handle names none. */
const AICarScript* AI_Car_Script(Player* player);
/** The state of a slot, or null. */
const AIStateInfo* AI_Car_SlotInfo(const AIStateSlot* slot);
/** The player's car when it drives one (its operation table is the car's); else null. */
struct CarA;
CarA* AI_Car_Vehicle(Player* player);
/** The car's drive model: 1 or 2 (2 without a car). */
u8 AI_Car_DriveModel(Player* player);

// Routes and driving (ai_car_drive.cpp).
/** Forgets the dynamic tiles spent in the level before and starts the tile cycle over. */
void AI_Car_NewLevel();
void AI_Car_AsyncHeartbeat(Player* player);
bool AI_Car_PrepareNavPath(Player* player, s32 from, s32 dest);
void AI_Car_ClearedNavPoint_800087C8(Player* player, bool initial);
void AI_Car_SeekPoint(Player* player);
void AI_Car_LeadTarget(Player* player);
void AI_Car_DriveToTarget(Player* player, const Vector4* target, f32 speed);
bool AI_Car_CheckIfStuck(Player* player);
void Port_AICarFollowPath(Player* player);
/** The path point at `pathIndex`, or null. */
NavPoint* AI_Car_PathPoint(AICar* ai);

// Targets and weapons (ai_car_targets.cpp).
bool AI_Car_DetermineTarget(Player* player, AIStateSlot* slot, u32 level);
void AI_Car_AsyncScanDestructibles(Player* player);
void AI_Car_WeaponAsyncHeartbeat_80008210(Player* player);
void Port_AICarAttack(Player* player, Thing* enemy, AIStateSlot* fallback);
