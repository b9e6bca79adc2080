// destructible.h -- what destructibles, movers and physical objects offer
// beyond their table slots (thing_ops.h): their pack records, the forces the
// drone applies through them, and the track position of a mover.
#pragma once

#include "thing_kinds.h"
#include "world.h"

constexpr u8 DESTRUCTIBLE_BOX = 0;
constexpr u8 DESTRUCTIBLE_HULL = 1;
constexpr u8 DESTRUCTIBLE_GEOMETRY_BOX = 3;
constexpr u8 DESTRUCTIBLE_NO_COLLISION = 4;
constexpr u8 DESTRUCTIBLE_HULL2 = 6;
constexpr u8 DESTRUCTIBLE_SPHERES = 7;

// Flags of these kinds that the common thing flags leave unnamed.
constexpr u32 DESTRUCTIBLE_FLAG_REST_FALLBACK = 0x1; // with DYNAMIC or AT_REST: the physical move falls back
constexpr u32 DESTRUCTIBLE_FLAG_MOVER_TURNED = 0x10; // the mover's rotation was applied this frame
constexpr u32 DESTRUCTIBLE_FLAG_HUMAN_KILL = 0x20;   // destroyed by a human player's thing
constexpr u32 DESTRUCTIBLE_FLAG_TURNED = 0x100;      // orientation changed: rebuild the box
constexpr u32 DESTRUCTIBLE_FLAG_MOVER_STOPPED = 0x4000;

/** The object's data record, or null when its handle names nothing sound. */
const ThingRecord* Destructible_Record(const Destructible* d);
/** The record's physical data, or null when the record has none. */
const DestructibleInfo* Destructible_Info(const Destructible* d);

/**
 * The diagonal inverse inertia of the info's body with extents (x, y, z):
 * 1 / (Ii x mass x (the other two extents squared)) per axis; an axis whose
 * product is zero or not finite gets 0, so that no push is divided by it.
 */
Vector4 Destructible_InverseInertia(const DestructibleInfo* info, f32 x, f32 y, f32 z);

/** F = dir x scale at `point`: force += F, torque += (point - position) x F. */
void PhysicalObject_ProcessForce(PhysicalObject* o, Vector4* point, Vector4* dir, f32 scale);
/** Applies and clears the accumulated force and torque over the frame; recomputes the angular velocity. */
void PhysicalObject_IntegrateNonLateral(PhysicalObject* o);

s32 Mover_Init(Thing* thing, void* params);
/** The track's key position at `time` into pos[0..2]; nothing without a track. */
void Mover_GetTrackPos(Destructible* d, f32* pos, f32 time);
struct Anim;
/**
 * The mover's track, or null. The handle comes from the thing's creation
 * record, not from a script, so a running trigger's pack does not bound it.
 */
const Anim* Mover_Track(const Destructible* d);
