// ai_car_local.h -- what the computer car's tree, driving and target files
// share: handle and timer helpers, the car's records and its weapon rack.
#pragma once

#include <cmath>

#include "ai.h"
#include "car_records.h"
#include "data_span.h"
#include "math3d.h"
#include "nav.h"
#include "thing_manager.h"
#include "time_handler.h"
#include "weapons.h"

namespace AICarLocal {

constexpr f32 kRadToDeg = 57.29578f;
constexpr s32 CV_VERSUS_MODE = 301;
constexpr s32 CV_DEMO_MODE = 408;

inline u32 H(const void* p) { return p ? Port_PtrToHandle(p) : 0; }
inline u32 FrameMs() { return g_iDeltaTimeMS > 0 ? u32(g_iDeltaTimeMS) : 0; }
/** A drawn time in ms as a timer: negative values hold at 0. */
inline u32 TimerOf(s32 ms) { return ms > 0 ? u32(ms) : 0u; }
/** A computed time in ms as a timer: clamped, NaN 0. */
inline u32 TimerOfF(f32 ms) { return Port_FloatToInt<u32>(ms); }
inline u8 ControlOf(f32 v) { return Port_FloatToInt<u8>(v); }
inline f32 DistSq(const Vector4& a, const Vector4& b)
{
    const f32 x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return x * x + y * y + z * z;
}
inline f32 LenSq(const Vector4& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

inline Thing* ThingAt(u32 h) { return h ? Port_Resolve<Thing>(h) : nullptr; }
inline NavPoint* NavAt(u32 h) { return h ? Port_Resolve<NavPoint>(h) : nullptr; }
inline bool Gone(const Thing* t) { return !t || (t->flags & THING_FLAG_FREE); }

/** The player's vehicle, car or not. */
inline Thing* VehicleOf(Player* player) { return ThingAt(player->vehicle.v); }
inline const CarACollider* ColliderOf(const CarA* car)
{
    const CarAInfo* info = CarRec::Info(car);
    return info ? CarRec::At<CarACollider>(info->collider.v) : nullptr;
}
/** The car's weapon rack, null without one. */
inline WildCardRack* RackOf(CarA* car)
{
    return reinterpret_cast<WildCardRack*>(ThingManagerList_GetByType(&car->motionState.slaves, THING_RACK));
}
inline const ItemRecord* ItemOf(u32 h) { return DataSpan_Whole<ItemRecord>(h); }
inline const WeaponInfo* WeaponOf(const ItemRecord* item)
{
    return item ? DataSpan_Word<WeaponInfo>(item, item->weapon) : nullptr;
}
/** The vehicle's nearest nav point, -1 when it has none. */
inline s32 NearestNav(Thing* t)
{
    const u32* table = t ? t->vtable.get() : nullptr;
    if (!table || !table[THING_V_GET_NEAREST_NAV_POINT])
        return -1;
    return ThingOp<ThingNavPointFn>(t, THING_V_GET_NEAREST_NAV_POINT)(t);
}
/** The way point after `p` on the race line: its successor when it is a race-line point, else -1. */
inline s32 NextWayPoint(const NavPoint* p) { return p && p->type == 1 ? p->nextWayPoint : -1; }

} // namespace AICarLocal
