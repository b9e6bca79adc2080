// trigger.h -- the level scripts: triggers and their tests, the condition
// modes, the event entries, the action queue and the table of action handlers.
// Script data are 32-bit words in packs; every handle in them is checked
// against the records it may name before it is followed.
#pragma once

#include "common.h"

struct DataPack;
struct InterfaceHeader;
struct TriggerAction;

/** A trigger record as stored in packs (44 bytes). */
struct Trigger {
    u32 type;           // TriggerType
    H32<u32> param;     // the test's words
    u32 paramWords;     // not read by the tests
    H32<Trigger> conditions; // [numConditions]: only type and param are used
    u32 numConditions;
    H32<TriggerAction> actions;     // [numActions]
    H32<TriggerAction> elseActions; // [numElseActions], queued instead, by the in-air trigger on landing
    u32 numActions;
    u32 numElseActions;
    u32 state;          // TriggerState, written at run time
    u8 mode;            // TriggerCond
    u8 reserved[3];
};
static_assert(sizeof(Trigger) == 44 && offsetof(Trigger, state) == 0x24 && offsetof(Trigger, mode) == 0x28);

/** An action record as stored in packs (24 bytes); the queue holds the record itself, not a copy. */
struct TriggerAction {
    u32 type;       // ActionType
    H32<u32> data;  // the handler's words; 0: the handler gets null
    u32 paramWords;
    s32 delayInit;  // ms from queueing to running
    u32 count;      // queueings left; 0xFFFFFFFF unlimited
    s32 delay;      // ms left, written at run time
};
static_assert(sizeof(TriggerAction) == 24 && offsetof(TriggerAction, count) == 0x10);

enum TriggerType : u32 {
    TRIGGER_TRUE = 0,
    TRIGGER_AIRBOX_ENTERED = 1,
    TRIGGER_AIRBOX_EXITED = 2,
    TRIGGER_AIRBOX_STOP_IN = 3,
    TRIGGER_DESTRUCTIBLE_KILLED = 4,
    TRIGGER_CREATURE_KILLED = 5,
    TRIGGER_ITEM_PICKUP = 6,
    TRIGGER_INTERFACE_END = 7,
    TRIGGER_LEVEL_START = 8,
    TRIGGER_TIMER_VALUE_CHECK = 9,
    TRIGGER_MOVEABLE_END = 10,
    TRIGGER_VARIABLE_VALUE_CHECK = 11,
    TRIGGER_VEHICLE_KILLED = 12,
    TRIGGER_P2P_ACTIVATED = 13,
    TRIGGER_CREATURE_DROPPED_OFF = 14,
    TRIGGER_INTERFACE_PACK_END = 15,
    TRIGGER_VEHICLE_DAMAGE = 16,
    TRIGGER_PLAYER_VEHICLE_GEAR = 17,
    TRIGGER_PLAYER_VEHICLE_IN_AIR = 18,
    TRIGGER_ITEM_VOLUME_ENTERED = 19,
    TRIGGER_CODE_VARIABLE_VALUE_CHECK = 20,
    TRIGGER_CREATURE_PICKED_UP = 21,
    TRIGGER_GAME_ROUNDS_COMPLETE = 22,
    TRIGGER_GAME_ROUND_X_COMPLETE = 23,
    TRIGGER_ITEM_DROPPED = 24,
    TRIGGER_MOVABLE_VOLUME_ENTERED = 25,
    TRIGGER_SOUND_SEQ_QUEUE_END = 26,
    TRIGGER_CREATURE_VOLUME_ENTERED = 27,
    TRIGGER_NUM_TYPES = 28,
};

enum TriggerState : u32 {
    TRIGGER_STATE_ARMED = 1,
    TRIGGER_STATE_DONE = 2,
    TRIGGER_STATE_FIRED = 16,
};

enum TriggerCond : u8 {
    TRIGGER_COND_ALL = 0,
    TRIGGER_COND_ANY = 1,
    TRIGGER_COND_NOT_ALL = 2,
    TRIGGER_COND_NONE = 3,
};

enum ActionType : u32 {
    ACTION_AIRBOX_CHANGE_MODE = 0,
    ACTION_CAMERA_SET_TARGETS = 1,
    ACTION_DESTRUCTIBLE_CHANGE_MODE = 2,
    ACTION_FX_POINT_CHANGE_MODE = 3,
    ACTION_INTERFACE_PLAY = 4,
    ACTION_ITEM_CHANGE_MODE = 5,
    ACTION_END_LEVEL = 6,
    ACTION_TIMER_CHANGE_VALUE = 7,
    ACTION_TIMER_CHANGE_MODE = 8,
    ACTION_MOVEABLE_CHANGE_MODE = 9,
    ACTION_MUSIC_CHANGE = 10,
    ACTION_MUSIC_SET_SONG = 11,
    ACTION_NAV_POINT_CHANGE_MODE = 12,
    ACTION_PAUSE_GAME = 13,
    ACTION_SPEAKER_CHANGE_MODE = 14,
    ACTION_TARGET_ARROW_SET_TARGET = 15,
    ACTION_VARIABLE_CHANGE_VALUE = 16,
    ACTION_VEHICLE_CHANGE_MODE = 17,
    ACTION_VEHICLE_AI_SET_NAMED_PATH = 18,
    ACTION_VERTEX_COLOR_SEQ_CHANGE_MODE = 19,
    ACTION_PRINT_DEBUG_STRING = 20,
    ACTION_VEHICLE_TELEPORT = 21,
    ACTION_VEHICLE_CHANGE_CONTROL = 22,
    ACTION_SET_PLAYER_VEHICLE = 23,
    ACTION_VEHICLE_REMOVE_ITEM = 24,
    ACTION_VEHICLE_REMOVE_CREATURE = 25,
    ACTION_VARIABLE_CHANGE_MODE = 26,
    ACTION_LOAD_INTERFACE_PACK = 27,
    ACTION_PLAY_INTERFACE_PACK = 28,
    ACTION_UNLOAD_INTERFACE_PACK = 29,
    ACTION_END_INTERFACE_PACK = 30,
    ACTION_END_INTERFACE = 31,
    ACTION_HUD_CHANGE_MODE = 32,
    ACTION_SCRIPT_LIGHT_CHANGE_MODE = 33,
    ACTION_CODE_VARIABLE_MODIFY_VALUE = 34,
    ACTION_MISSION_OBJ_CHANGE_MODE = 35,
    ACTION_PAUSE_TAC_SYSTEM = 36,
    ACTION_SWAP_AI_SCRIPT = 37,
    ACTION_RESET_GAME_ROUND = 38,
    ACTION_ROUND_COMPLETE = 39,
    ACTION_VEHICLE_GIVE_ITEM = 40,
    ACTION_SET_PLAYER_ORDER = 41,
    ACTION_PLAY_SOUND_SEQUENCE = 42,
    ACTION_CREATURE_CHANGE_MODE = 43,
    ACTION_NUM_TYPES = 44,
};

/** The mode and command words of script data; the numbers are stored in packs. */
enum TacToken : u32 {
    TAC_OFF = 0,
    TAC_ON = 1,
    TAC_TOGGLE = 2,
    TAC_KILL = 3,
    TAC_SET_SPEED = 6,
    TAC_PAUSE = 7,
    TAC_RESUME = 8,
    TAC_AI_HOLD = 9,
    TAC_SPAWN = 10,
    TAC_START = 11,
    TAC_STOP = 12,
    TAC_TO_START = 13,
    TAC_TO_END = 14,
    TAC_ADD = 15,
    TAC_SUBTRACT = 16,
    TAC_SET = 17,
    TAC_LESS = 20,
    TAC_GREATER = 21,
    TAC_EQUAL = 22,
    TAC_SHOW = 23,
    TAC_HIDE = 24,
    TAC_REMOVE = 25,
    TAC_KILL_HIDDEN = 26,
    TAC_LOCK_CONTROL = 34,
    TAC_UNLOCK_CONTROL = 35,
    TAC_ORDER_LOOP = 39,
    TAC_ORDER_JUMP = 41,
    TAC_DAMAGE_LOST = 42,
    TAC_DAMAGE_BELOW = 43,
    TAC_MULTIPLY = 45,
    TAC_DIVIDE = 46,
    TAC_GREATER_EQUAL = 47,
    TAC_LESS_EQUAL = 48,
};

/** The kind word that opens an operand block. */
enum TacOperand : u32 {
    OPERAND_CONSTANT = 0,
    OPERAND_VARIABLE = 1,
    OPERAND_CODE_VARIABLE = 2,
};

/** A test: the trigger's (or condition's) words, never null when called from the registry; answers 1 or 0. */
using TriggerTestFn = s32 (*)(u32* params);
/** An action handler: the action's words, null when it has none (it then does nothing). */
using ActionFn = s32 (*)(u32* data);

constexpr u32 ACTION_QUEUE_SIZE = 80;

// ---------------------------------------------------------------------------
// The trigger registry.

void Trigger_Create();
void Trigger_Init();
void Trigger_Destroy();
/**
 * Registers the trigger under its type. With a pack, the trigger and every
 * word its test, conditions and actions read must lie in the pack's data or
 * its share packs' data; without one, in the heap block that holds the
 * trigger. Answers 1, or 0 (logged) for an unknown type, a full type or data
 * reaching outside.
 */
s32 Trigger_AddTrigger(void* trigger, const DataPack* pack);
s32 Trigger_ReleaseTrigger(void* trigger);
/** Whether the record at `trigger` is in a registry; the record itself is not read. */
bool Trigger_IsRegistered(const void* trigger);
void Trigger_PauseTACSystem(s8 paused);
u8 Trigger_IsTACSystemPaused();
void Trigger_Heartbeat();
s8 TriggerCheckConditions(u8 mode, s32 count, s32 conds);
/** The registered triggers of a type, and their number. */
Trigger* const* Trigger_Registered(u32 type, u32* count);

void Trigger_InterfaceEnd(u32 id);
void Trigger_VehicleKilled(void* vehicle);
void Trigger_DestructibleKilled(void* thing);
void Trigger_ItemPickedUp(void* vehicle, void* item);
void Trigger_ItemDropped(void* vehicle, void* item);
void Trigger_CreatureDroppedOff(void* vehicle, void* creature);
void Trigger_GameRoundsComplete();
void Trigger_GameRoundXComplete();
void Trigger_SoundSequenceQueueEmptied();

void Trigger_SaveActions(s32* saved, u32 max);
void Trigger_RestoreActions(const s32* saved, u32 max);

Trigger* Port_TriggerFinishTemplate();
s32 Port_TriggerAtFinish(void* car);
void Port_TriggerFireRoundComplete(u32 number);
s32 Port_TriggerItemWatched(void* spawner, s32 fire);
InterfaceHeader* Port_TriggerRoundSummary();
void Port_TriggerDump();

// ---------------------------------------------------------------------------
// Trigger tests, one per type (the registry's table holds them in type order).

s32 TriggerTrue(u32* params);
s32 TriggerAirboxEntered(u32* params);
s32 TriggerAirboxExited(u32* params);
s32 TriggerAirboxStopIn(u32* params);
s32 TriggerDesructibleKilled(u32* params);
s32 TriggerCreatureKilled(u32* params);
s32 TriggerItemPickup(u32* params);
s32 TriggerInterfaceEnd(u32* params);
s32 TriggerLevelStart(u32* params);
s32 TriggerTimerValueCheck(u32* params);
s32 TriggerMoveableEnd(u32* params);
s32 TriggerVariableValueCheck(u32* params);
s32 TriggerVehicleKilled(u32* params);
s32 TriggerP2PActivated(u32* params);
s32 TriggerCreatureDroppedOff(u32* params);
s32 TriggerVehicleDamage(u32* params);
s32 TriggerPlayerVehicleGear(u32* params);
s32 TriggerPlayerVehicleInAir(u32* params);
s32 TriggerItemVolumeEntered(u32* params);
s32 TriggerCodeVariableValueCheck(u32* params);
s32 TriggerCreaturePickedUp(u32* params);
s32 TriggerGameRoundsComplete(u32* params);
s32 TriggerGameRoundXComplete(u32* params);
s32 TriggerItemDropped(u32* params);
s32 TriggerMovableVolumeEntered(u32* params);
s32 TriggerSoundSeqQueueEnd(u32* params);
s32 TriggerCreatureVolumeEntered(u32* params);

// ---------------------------------------------------------------------------
// The action queue.

void Action_Create();
s32 Action_Init();
void Action_Destroy();
void Action_ReleaseAllActions();
/** Queues the action; answers whether it may be queued again. */
s32 Action_AddAction(TriggerAction* action);
void Action_Heartbeat();
/** The queue's entry i (null when free), for the tests and the dump. */
TriggerAction* Action_Entry(u32 i);
/** The handler of an action type; null past the table. */
ActionFn Action_Handler(u32 type);

// Handlers of the table that belong to no other component.
s32 ActionCameraSetTargets(u32* data);
s32 ActionNavPointChangeMode(u32* data);
s32 ActionSpeakerChangeMode(u32* data);
s32 ActionVehicleAISetNamedPath(u32* data);
s32 ActionPrintDebugString(u32* data);
s32 ActionSetPlayerVehicle(u32* data);
s32 ActionVehicleRemoveCreature(u32* data);
s32 ActionLoadInterfacePack(u32* data);
s32 ActionUnloadInterfacePack(u32* data);
s32 ActionScriptLightChangeMode(u32* data);
s32 ActionMissionObjChangeMode(u32* data);
s32 ActionPauseTACSystem(u32* data);
s32 ActionResetGameRound(u32* data);
s32 ActionRoundComplete(u32* data);
s32 ActionSetPlayerOrder(u32* data);
s32 ActionPlaySoundSequence(u32* data);

// Handlers of the level's timers, variables and code variables, and of
// vehicles, volumes and teleporters (each answers 1; null data: nothing).
s32 ActionAirboxChangeMode(u32* data);
s32 ActionTimerChangeValue(u32* data);
s32 ActionTimerChangeMode(u32* data);
s32 ActionVariableChangeValue(u32* data);
s32 ActionVariableChangeMode(u32* data);
s32 ActionCodeVariableModifyValue(u32* data);
s32 ActionVehicleTeleport(u32* data);

// Handlers of cars, item spawners, creatures, destructibles, movers, effect
// points, vertex-colour sequences, interfaces and cameras.
// (the quadrant streaming calls the destructible and effect-point handlers
// with one record at a time through their QuadModeAction forms)
s32 ActionDestructibleChangeMode(u32* data);
s32 ActionInterfacePlay(u32* data);
s32 ActionItemChangeMode(u32* data);
s32 ActionMoveableChangeMode(u32* data);
s32 ActionVehicleChangeMode(u32* data);
s32 ActionVertexColorSeqChangeMode(u32* data);
s32 ActionTargetArrowSetTarget(u32* data);
s32 ActionVehicleChangeControl(u32* data);
s32 ActionVehicleRemoveItem(u32* data);
s32 ActionEndInterface(u32* data);
s32 ActionSwapAIScript(u32* data);
s32 ActionVehicleGiveItem(u32* data);
s32 ActionCreatureChangeMode(u32* data);

/**
 * What the words of the running trigger may name: the data of the pack that
 * holds it and of its share packs, as its registration bounded them (for a
 * substitute action, also its row of copied words).
 */
struct TacScope {
    struct Region {
        const u8* lo;
        const u8* hi;
    };
    Region r[4];
    u32 n = 0;

    void Add(const u8* lo, size_t size)
    {
        if (lo && n < 4)
            r[n++] = {lo, lo + size};
    }
    /** `bytes` bytes at p lie in one region. */
    bool Holds(const u8* p, u64 bytes) const
    {
        for (u32 i = 0; i < n; i++)
            if (p >= r[i].lo && p < r[i].hi && bytes <= u64(r[i].hi - p))
                return true;
        return false;
    }
};

/** The scope of the trigger test or action running now; null outside the registry's and the queue's runs. */
extern const TacScope* g_tacScope;

/**
 * The words the action's handler reads lie in the scope (as registration
 * checked them): the script's own writes into its pack may have changed a
 * count or handle since.
 */
bool Tac_ActionFits(const TriggerAction& a, const TacScope& scope);

/** Runs script code in a scope, restoring the one before on leaving. */
struct TacScopeGuard {
    const TacScope* saved;
    explicit TacScopeGuard(const TacScope* s) : saved(g_tacScope) { g_tacScope = s; }
    ~TacScopeGuard() { g_tacScope = saved; }
    TacScopeGuard(const TacScopeGuard&) = delete;
    TacScopeGuard& operator=(const TacScopeGuard&) = delete;
};

/**
 * The `count` records of type T from the one a script word names. While a
 * trigger or action runs they must lie inside its pack's data (a word naming
 * anything else, such as heap bookkeeping, names no record); outside such runs
 * the word must be an arena handle with room for them. Else null. Script words
 * are outside data: a stray one must read as "no record", never as a fatal
 * handle.
 */
template <class T> inline T* Tac_Record(u32 h, u32 count = 1)
{
    const u32 off = h - PORT_ARENA_BASE;
    if (h < PORT_ARENA_BASE || off >= g_portArenaSize || u64(g_portArenaSize - off) < u64(count) * sizeof(T))
        return nullptr;
    u8* p = g_portArena + off;
    if (reinterpret_cast<uintptr_t>(p) % alignof(T) != 0)
        return nullptr;
    if (g_tacScope && !g_tacScope->Holds(p, u64(count) * sizeof(T)))
        return nullptr;
    return reinterpret_cast<T*>(p);
}
/** The same for a typed record field. */
template <class T> inline T* Tac_Record(H32<T> h, u32 count = 1) { return Tac_Record<T>(h.v, count); }

struct Thing;
/**
 * The thing of pool `type` (THING_CAR, THING_EMITTER, ...) that a handle the
 * game writes into records at run time names, such as a start tile's car or an
 * effect point's emitter; null unless it is one of the pool's slots (the word
 * is still pack data until the game writes it).
 */
Thing* Tac_Thing(u32 h, s32 type);
/**
 * As Tac_Thing, and null as well for a free slot: a record keeps its thing's
 * handle across frames, and the thing may have gone back to its pool since.
 */
Thing* Tac_LiveThing(u32 h, s32 type);
struct CarA;
struct TileCar;
/** The car on a start tile: its car word as a live slot of the car pool; null for none or no tile. */
CarA* Tac_TileCar(const TileCar* tile);
