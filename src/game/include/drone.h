// drone.h -- the drone (pool 14): a small four-point vehicle built on the
// physical object, its pack records and its creation parameters.
#pragma once

#include "thing_kinds.h"

struct DroneProps;

/**
 * The drone's data record (pack data, 20 bytes). Its head is laid out as a
 * thing record's: the common destructible operations read their physical data
 * through the word at 12; the drone's own operations read `props`.
 */
struct DroneInfo {
    u8 head[16];
    H32<DroneProps> props;
};
static_assert(offsetof(DroneInfo, props) == 16 && sizeof(DroneInfo) == 20);

/** The drone's physical data (pack data, 72 bytes): the head of a destructible's data record. */
struct DroneProps {
    f32 inertia[3];
    u8 pad0C[4];
    u8 type; // 0 box
    u8 pad11[3];
    s32 health;
    u8 pad18[8];
    f32 mass;
    f32 gravity;
    u8 pad28[4];
    f32 spinDamping;
    u8 pad30[20];
    H32<Vector4> box; // three Vector4: entry 1 the half extents, entry 2's x the bounding radius
};
static_assert(offsetof(DroneProps, type) == 16 && offsetof(DroneProps, health) == 20 && offsetof(DroneProps, mass) == 32);
static_assert(offsetof(DroneProps, spinDamping) == 44 && offsetof(DroneProps, box) == 68 && sizeof(DroneProps) == 72);

/** The drone's creation parameters. */
struct DroneParams {
    Vector4 pos;
    u8 unused10[32];
    Quaternion quat;
    H32<DroneInfo> info;
};
static_assert(offsetof(DroneParams, quat) == 48 && offsetof(DroneParams, info) == 64);

/** The head of the drone's key-frame file: its start time at byte 8. */
struct DroneAnim {
    u8 head[8];
    f32 start;
};
static_assert(offsetof(DroneAnim, start) == 8);

/** The key-frame file the drone reads its start time from. */
constexpr const char* DRONE_ANIM_FILE = "NPP.ANI";

constexpr u8 DRONE_SETTLING = 0;
constexpr u8 DRONE_DRIVING = 1;

/** The drone's physical data, or null when its record or the record's word names none. */
const DroneProps* Drone_Props(const Drone* drone);
/** The start time of a loaded key-frame file; 0 for data too short to hold one or not finite. */
f32 Drone_AnimStartTime(const void* anim);
/** The contact, friction, steering and push forces of this frame, and the state change. */
void Drone_ComputeSuspensionForces(Drone* drone);
