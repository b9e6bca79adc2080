// script_values.h -- what the level scripts keep and look at: the world's
// timers and variables, the numbered code variables, and the tests and
// actions on cars, volumes and teleporters. Each test takes its trigger's
// parameter words and answers 1 or 0; each action takes its data words and
// answers 1. A null block does nothing and answers 0.
#pragma once

#include "common.h"

struct TileCar;
struct WorldVolume;

// ---------------------------------------------------------------------------
// Timers, variables and code variables (script_values.cpp).

/** The "Timers" process: moves every running timer of the loaded world by the frame's milliseconds. */
void TimerManager_Heartbeat();

/**
 * A code variable as the scripts see it: 1 to 27 read the car of the car start
 * tile whose handle is `arg`, the rest the game settings.
 * \returns 0 for a tile variable whose `arg` names no start tile of the world, or whose tile has no car.
 * \sa SetCodeVariable
 */
f32 GetCodeVariable(s32 var, u32 arg);
/** Writes a code variable; the value is clamped to the field it lands in (NaN as 0). */
void SetCodeVariable(s32 var, u32 arg, f32 value);
struct CarA;
struct CarACollider;
/** The collider of a car's description; null when either word names nothing. */
const CarACollider* Script_CarCollider(const CarA* car);
/** The car start tile (the world's own or an online extra) whose handle is `h`; null when none is. */
TileCar* Script_TileCar(u32 h);
/**
 * The record at handle `h` when it is one of the `count` records of `size`
 * bytes of the world's table at `table`; null for anything else.
 */
void* Script_Record(u32 h, u32 table, u32 count, u32 size);
template <class T> T* Script_Record(u32 h, u32 table, u32 count)
{
    return static_cast<T*>(Script_Record(h, table, count, u32(sizeof(T))));
}

s32 TriggerTimerValueCheck(u32* params);
s32 TriggerVariableValueCheck(u32* params);
s32 TriggerCodeVariableValueCheck(u32* params);
s32 ActionTimerChangeValue(u32* data);
s32 ActionTimerChangeMode(u32* data);
s32 ActionVariableChangeValue(u32* data);
s32 ActionVariableChangeMode(u32* data);
s32 ActionCodeVariableModifyValue(u32* data);

/**
 * How many words the block of a trigger type (`action` 0) or action type
 * (`action` 1) of this header reaches, count words included, reading only the
 * first `avail` words; above `avail` when the block runs past them.
 * \returns -1 for a type this header does not hold.
 */
s64 ScriptValues_BlockWords(s32 action, u32 type, const u32* words, u32 avail);

// ---------------------------------------------------------------------------
// Cars, volumes and teleporters (script_vehicles.cpp).

s32 TriggerAirboxEntered(u32* params);
s32 TriggerAirboxExited(u32* params);
s32 TriggerAirboxStopIn(u32* params);
s32 TriggerP2PActivated(u32* params);
s32 TriggerVehicleDamage(u32* params);
s32 TriggerPlayerVehicleGear(u32* params);
s32 TriggerPlayerVehicleInAir(u32* params);
s32 TriggerItemVolumeEntered(u32* params);
s32 TriggerMovableVolumeEntered(u32* params);
s32 TriggerCreatureVolumeEntered(u32* params);
/**
 * 1 when an online extra car of the block's subject list is inside `volume`
 * while it is enabled (with `stopped`, moving with a squared speed below 50).
 */
s32 TriggerPortExtraIn(u32* params, u32 numVolumes, WorldVolume* volume, s32 stopped);
s32 ActionAirboxChangeMode(u32* data);
s32 ActionVehicleTeleport(u32* data);
