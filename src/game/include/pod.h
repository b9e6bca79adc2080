// pod.h -- the drop pod a car carries (pool 13): its placement record in the
// car pack, its flags, and the drop of one carried creature.
#pragma once

#include "thing_kinds.h"
#include "world.h"

/** A pod's placement, read in place from the car's start-slave entry (pack data, 64 bytes). */
struct PodInfo {
    Vector4 target;      // in the pod's axes
    Vector4 dropPoint;   // in the pod's axes
    Vector4 modelOrigin; // in the pod's axes
    u8 pad30[12];
    H32<MotionAnim> model; // the pod's; the start slave's `enabled`
};
static_assert(offsetof(PodInfo, dropPoint) == 16 && offsetof(PodInfo, modelOrigin) == 32);
static_assert(offsetof(PodInfo, model) == 60 && sizeof(PodInfo) == 64);
static_assert(offsetof(PodInfo, model) == offsetof(CarAStartSlave, enabled));

// Pod flags.
constexpr u32 POD_FLAG_HOLD_OUTRO = 0x10;  // the outro stops at the end of the loop range
constexpr u32 POD_FLAG_PLAY_OUTRO = 0x20;  // lets one outro run through; every drop clears it
constexpr u32 POD_FLAG_RELEASE = 0x100000; // drop the carried volume creatures on the next move

/** The highest stunt score a drop brings its owner to. */
constexpr u32 POD_MAX_DROP_POINTS = 99999;

/** The pod's placement record, or null when its handle names no whole record. */
const PodInfo* Pod_Info(const Pod* pod);
/** Throws creature `c` (one of the pod's slaves) out at the drop point toward the target, and scores it. */
void Pod_DropCreature(Pod* pod, Creature* c);
