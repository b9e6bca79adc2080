// car_drive_local.h -- what the control, suspension and stunt files share:
// the car's record parts, its gear, its slave sets and its effects.
#pragma once

#include <cmath>
#include <cstring>

#include "cara.h"
#include "collision_vec.h"
#include "components.h"
#include "data_span.h"
#include "event_seq.h"
#include "motion.h"
#include "player.h"
#include "thing_manager.h"

namespace car_drive {

constexpr u32 TF_STUNT_IMPULSE = 0x2;
constexpr u32 TF_REVERSE = 0x4;
constexpr u32 TF_RESYNC = 0x10;
constexpr u32 TF_BRAKE_LIGHTS = 0x20;
constexpr u32 TF_GROUND_SPIN = 0x40;
constexpr u32 TF_LOADED = 0x80;
constexpr u32 TF_GRIP = 0x100;
constexpr u32 TF_LOAD_ZONE = 0x200;
constexpr u32 TF_TURBO = 0x1000;
constexpr u32 TF_CRASH_STEER = 0x2000;
constexpr u32 TF_HANDBRAKE = 0x8000;
constexpr u32 TF_FRONT_HIT = 0x10000;
constexpr u32 TF_STUNT_COUNTED = 0x20000;
constexpr u32 TF_STUNT_FAILED = 0x40000;
constexpr u32 TF_LONG_AIR = 0x80000;
constexpr s32 kSlaveWeaponIdle = 10000;
constexpr s32 kSlaveWeaponStopped = 10001;

inline u32 H(const void* p) { return p ? Port_PtrToHandle(p) : 0; }

// A car exists only with a record that passed its checks at creation; the
// parts those checks do not cover are read bounded by the record's block.
inline const CarAInfo* Info(const CarA* car) { return DataSpan_At<CarAInfo>(DataSpan{}, car->vehicleIface, 1); }
template <class T> const T* Part(const void* owner, u32 h, size_t n = 1) { return DataSpan_Word<T>(owner, h, n); }
inline const CarAEngine* Engine(const CarAInfo* info) { return Part<CarAEngine>(info, info->engine.v); }
inline const CarAAccel* Accel(const CarAInfo* info) { return Part<CarAAccel>(info, info->accel.v); }
inline const CarAStuntInfo* Stunt(const CarAInfo* info) { return Part<CarAStuntInfo>(info, info->stunt.v); }
inline Player* PlayerOf(const CarA* car) { return car->base.player.get(); }

/** The ratio of the current gear (gear 1 when the index lies outside the list). */
inline f32 Ratio(const CarA* car, const CarAInfo* info)
{
    const CarAGear* gears = Part<CarAGear>(info, info->gears.v, info->numGears);
    const u32 i = car->curveTableIdx >= 1 && car->curveTableIdx < info->numGears ? car->curveTableIdx : 1;
    return gears ? gears[i].ratio : 1.0f;
}

/** Slave set `k` of the car's sets started under tag `k`; nothing when the car has no such set. */
inline void StartSet(CarA* car, const CarAInfo* info, u32 k)
{
    if (const CarASlaveSet* set = CarA_SlaveSet(info, k))
        MotionState_InitAllSlavesNow(&car->motionState,
                                     reinterpret_cast<SlaveList*>(const_cast<u32*>(&set->count)), u8(k));
}

/** An event sequence `id` (none when 0) at `pos` turned by `quat`, moving with `vel`. */
inline void StartSequence(u32 id, const Vector4& pos, const Quaternion& quat, const Vector4& vel, f32 param = 0.0f)
{
    EventSeq_Play(id, pos, quat, vel, 0, param);
}

/** Entry min(n - 1, f x n + 0.5) of a list of n, entry 0 when n is 1. */
inline u32 ScaledIndex(u32 n, f32 f)
{
    if (n <= 1)
        return 0;
    const u32 k = Port_FloatToInt<u32>(f64(f) * f64(n) + 0.5);
    return k < n - 1 ? k : n - 1;
}

/** A pack text: its start and how many bytes of it may be read. */
inline const char* PackText(const void* owner, u32 h, int* len)
{
    const char* s = Part<char>(owner, h);
    if (!s)
        return nullptr;
    const size_t room = DataSpan_Room(s, 256);
    *len = int(strnlen(s, room < 256 ? room : 256));
    return s;
}

} // namespace car_drive
