// port_spawn_box.h -- the spawn envelope: one box that holds the collision box
// of every car, for placing cars on start places where the room a car takes
// must be known before its car is chosen.
//
// Two envelopes are kept, one over the base cars and one over every car the
// registry counts; each is measured at its first use in a run, by loading
// every car pack once, and never changes afterwards. Until then, and when no
// car has a usable box, a fixed box that holds the retail cars stands in.
#pragma once

#include "port.h"

/** The lower and upper corner of the box that holds the retail cars. */
constexpr f32 PORT_SPAWN_RETAIL_MIN[3] = {-5.0f, -1.4f, -14.0f};
constexpr f32 PORT_SPAWN_RETAIL_MAX[3] = {5.0f, 5.25f, 13.0f};

/**
 * The envelope of the base cars (`all` 0) or of every car (`all` non-zero),
 * measured now when this choice was not measured yet in this run.
 *
 * \param min receives the lower corner (x, y, z).
 * \param max receives the upper corner (x, y, z).
 * \param cars receives the number of cars measured; may be null.
 * \returns 1 when at least one car was measured, else 0 (the corners are then
 *          the retail box).
 * \threadsafety Main thread, under the giant lock: it loads and releases car
 *               packs through the ordinary streaming slots, one at a time.
 * \sa Port_SpawnEnvelopeKnown
 */
s32 Port_SpawnEnvelope(f32 min[3], f32 max[3], u32* cars, s32 all);

/**
 * The envelope of a choice as far as it is known, without measuring: the
 * measured box when it holds a car, else the retail box.
 *
 * \returns 1 when that choice was measured (or tried) already, else 0.
 * \threadsafety Under the giant lock.
 */
s32 Port_SpawnEnvelopeKnown(f32 min[3], f32 max[3], s32 all);

struct DataPack;
/**
 * The box collider of the car in a loaded car pack: its first script is the
 * car's record, whose collider must be a box lying whole in the pack, with
 * each upper coordinate at least the lower one.
 * \returns whether the car has such a box; its corners go to `min` and `max`.
 */
bool Port_SpawnCarBox(const DataPack* pack, f32 min[3], f32 max[3]);
