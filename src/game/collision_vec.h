// collision_vec.h -- the small vector sums the collision tests repeat, kept
// inline (x, y, z; w carried only where a caller sets it).
#pragma once

#include <cmath>

#include "common.h"

namespace cv {

inline f32 Dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector4 Add(const Vector4& a, const Vector4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w}; }
inline Vector4 Sub(const Vector4& a, const Vector4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }
inline Vector4 Scale(const Vector4& a, f32 s) { return {a.x * s, a.y * s, a.z * s, 0.0f}; }
/** a + b * s, a point when a is one (w of a kept). */
inline Vector4 Mad(const Vector4& a, const Vector4& b, f32 s) { return {a.x + b.x * s, a.y + b.y * s, a.z + b.z * s, a.w}; }
inline Vector4 Neg(const Vector4& a) { return {-a.x, -a.y, -a.z, a.w}; }
inline Vector4 Cross(const Vector4& a, const Vector4& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
inline f32 LenSq(const Vector4& a) { return Dot(a, a); }
/** Unit length, or unchanged when zero. */
inline Vector4 Unit(const Vector4& a)
{
    const f32 l = std::sqrt(LenSq(a));
    return l > 0.0f ? Vector4{a.x / l, a.y / l, a.z / l, 0.0f} : Vector4{a.x, a.y, a.z, 0.0f};
}
/** Signed distance of p from the plane (normal, offset in w). */
inline f32 PlaneDist(const Vector4& plane, const Vector4& p) { return Dot(plane, p) + plane.w; }
/** The plane with normal n through p. */
inline Vector4 PlaneThrough(const Vector4& n, const Vector4& p) { return {n.x, n.y, n.z, -Dot(n, p)}; }

} // namespace cv
