// collision_box.h -- what the box tests share inside the collision files:
// box axes, projected spans and handles.
#pragma once

#include "collision.h"
#include "collision_vec.h"

/** The word the loaded collision record's material table holds at `index`; 0 without one. */
u32 Collision_MaterialWord(u32 index);

namespace coll {

inline const Vector4& Axis(const CollisionOBox* b, int k) { return *b->axis[k].get(); }

/** An interval on an axis with the indices of the points that gave its ends. */
struct Span {
    f32 lo, hi;
    int loAt, hiAt;
};

inline Span Project(const Vector4* pts, u32 n, const Vector4& axis)
{
    Span s{cv::Dot(axis, pts[0]), 0.0f, 0, 0};
    s.hi = s.lo;
    for (u32 i = 1; i < n; i++) {
        const f32 d = cv::Dot(axis, pts[i]);
        if (d < s.lo) {
            s.lo = d;
            s.loAt = int(i);
        }
        if (d > s.hi) {
            s.hi = d;
            s.hiAt = int(i);
        }
    }
    return s;
}

inline Span Corners(const CollisionOBox* b, const Vector4& axis) { return Project(b->corners, 8, axis); }

/** The box's slab on its own axis k: centre projection +- extent. */
inline Span Slab(const CollisionOBox* b, int k)
{
    const f32 c = cv::Dot(Axis(b, k), b->center);
    return {c - b->extent[k], c + b->extent[k], 0, 0};
}

/** Box axis (k mod 3), negated (x, y, z) for k of 3 or more. */
inline Vector4 SignedAxis(const CollisionOBox* b, int k)
{
    const Vector4& a = Axis(b, k % 3);
    return k >= 3 ? Vector4{-a.x, -a.y, -a.z, a.w} : a;
}

inline u32 H(const void* p) { return p ? Port_PtrToHandle(p) : 0; }

inline s32 Step(DividingAxis& d, f32 dir, f32 minA, f32 maxA, f32 minB, f32 maxB)
{
    d.dir = dir;
    d.minA = minA;
    d.maxA = maxA;
    d.minB = minB;
    d.maxB = maxB;
    return Collision_ProcessDividingAxis(&d);
}

/** On which end of `y` a zero-time axis finds the shallowest overlap yet. */
enum Side { SIDE_APART = -1, SIDE_NONE = 0, SIDE_LO = 1, SIDE_HI = 2 };

/**
 * One zero-time separating axis with spans `x` and `y`: SIDE_APART when they
 * don't overlap; else the end of `y` whose overlap is shallower than `best`
 * (a depth, negative, taken as the new `best`), the high end winning when
 * both are; SIDE_NONE when neither is.
 */
inline Side Shallowest(const Span& x, const Span& y, f32& best)
{
    if (x.lo > y.hi || x.hi < y.lo)
        return SIDE_APART;
    Side side = SIDE_NONE;
    if (x.hi > y.lo && y.lo - x.hi > best) {
        best = y.lo - x.hi;
        side = SIDE_LO;
    }
    if (x.lo < y.hi && x.lo - y.hi > best) {
        best = x.lo - y.hi;
        side = SIDE_HI;
    }
    return side;
}

/**
 * A static edge contact: corner c moves along box axis a onto the plane
 * through p with normal pn; the contact normal is m, unit length, turned
 * toward the box centre.
 */
inline void EdgeContact(const Vector4& c, const Vector4& a, const Vector4& pn, const Vector4& p, const Vector4& m,
                        const Vector4& center, CollisionInfo* hit)
{
    const Vector4 plane = cv::PlaneThrough(pn, p);
    const f32 denom = cv::Dot(plane, a);
    const f32 s = denom != 0.0f ? -cv::PlaneDist(plane, c) / denom : 0.0f;
    hit->pos = cv::Mad(c, a, s);
    Vector4 normal = cv::Unit(m);
    if (cv::Dot(normal, cv::Sub(center, hit->pos)) < 0.0f)
        normal = cv::Neg(normal);
    hit->normal = normal;
}

/** The first free slot of a contact cache, else the one unused longest (the first on ties). */
template <class S, size_t N, class Free> S* FreeOrOldest(S (&slots)[N], Free isFree)
{
    for (S& s : slots)
        if (isFree(s))
            return &s;
    S* oldest = &slots[0];
    for (S& s : slots)
        if (s.time > oldest->time)
            oldest = &s;
    return oldest;
}

} // namespace coll
