// car_records.h -- the car's own reads of its data record for the car's
// collision, damage and route code. A car exists only with a record that
// passed its creation checks, so these only resolve.
#pragma once


#include "data_span.h"
#include "motion.h"
#include "player.h"
#include "thing_kinds.h"
#include "world.h"

namespace CarRec {

template <class T> const T* At(u32 h, size_t count = 1) { return DataSpan_At<T>(DataSpan{}, h, count); }
template <class T> const T* At(H32<T> h, size_t count = 1) { return At<T>(h.v, count); }

inline CarA* Car(Thing* t) { return reinterpret_cast<CarA*>(t); }
inline const CarAInfo* Info(const CarA* car) { return At<CarAInfo>(car->vehicleIface); }
inline const CarACollider* Collider(const CarA* car) { return At<CarACollider>(Info(car)->collider.v); }
inline const CarAEngine* Engine(const CarA* car) { return At<CarAEngine>(Info(car)->engine.v); }
inline const MotionAnim* Model(const CarA* car)
{
    const CarAModelRef* ref = At<CarAModelRef>(Info(car)->modelRef.v);
    return ref ? At<MotionAnim>(ref->data.v) : nullptr;
}
inline Player* PlayerOf(const Thing* t) { return t->player.get(); }
inline Thing* ThingAt(u32 h) { return h ? Port_Resolve<Thing>(h) : nullptr; }

inline f32 Dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector4 Cross(const Vector4& a, const Vector4& b)
{
    return Vector4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
inline Vector4 Sub(const Vector4& a, const Vector4& b) { return Vector4{a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }
inline Vector4 Mul(const Vector4& v, f32 s) { return Vector4{v.x * s, v.y * s, v.z * s, 0.0f}; }
inline void Add(Vector4& a, const Vector4& b, f32 s = 1.0f)
{
    a.x += b.x * s;
    a.y += b.y * s;
    a.z += b.z * s;
}

/** The first slave of the motion state whose pool is `type`, or null. */
inline Thing* FirstSlave(const MotionState& ms, u32 type)
{
    for (u32 h = ms.slaves.head.v; h;) {
        Thing* slave = Port_Resolve<Thing>(h);
        if (!slave)
            return nullptr;
        if (slave->type == type)
            return slave;
        h = slave->next.v;
    }
    return nullptr;
}

} // namespace CarRec
