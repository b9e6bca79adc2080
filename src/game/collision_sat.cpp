// collision_sat.cpp -- an oriented box against one terrain polygon or edge by
// separating axes, swept and static, and the cache of the last real contact
// of each box with a terrain feature.
#include "collision_box.h"
#include "time_handler.h"

using namespace coll;
using namespace cv;

// Each entry belongs to one box and one terrain feature and keeps the position and normal of a
// contact found by a sweep. OOBHitsPoly and OBoxHitsSegment store entries; OOBHitsPoly reads one
// back when box and polygon overlap from the start, where no axis gives an entry time to build a
// contact from.
CollisionTri g_aCollisionTriPairCache[CONTACT_CACHE_SLOTS];

// Narrows the window from tEnter to tExit by one axis, with span A moving at speed dir against a
// still span B. Returns 0 when they cannot meet inside the window, 2 when A came from above and
// this axis set the latest entry so far, 3 for the same from below, and 1 when no new entry was
// set.
s32 Collision_ProcessDividingAxis(DividingAxis* a)
{
    // Almost no motion along the axis: spans that are apart stay apart, and the divisions below
    // would blow up.
    if (std::fabs(a->dir) < 1e-9f)
        return (a->minB > a->maxA || a->minA > a->maxB) ? 0 : 1;
    s32 r = 1;
    if (a->minA > a->maxB) {
        if (a->dir > 0.0f)
            return 0;
        // Worked case: A 5 to 6, B 0 to 2, dir -1. Entry is (2 - 5) / -1 = 3, and t1, the exit, is
        // (0 - 6) / -1 = 6.
        const f32 t0 = (a->maxB - a->minA) / a->dir;
        if (t0 > a->tExit)
            return 0;
        const f32 t1 = (a->minB - a->maxA) / a->dir;
        if (t0 > a->tEnter) {
            a->tEnter = t0;
            r = 2;
        }
        if (t1 < a->tExit)
            a->tExit = t1;
    } else if (a->minB > a->maxA) {
        if (a->dir <= 0.0f)
            return 0;
        const f32 t0 = (a->minB - a->maxA) / a->dir;
        const f32 t1 = (a->maxB - a->minA) / a->dir;
        if (t0 > a->tEnter) {
            a->tEnter = t0;
            r = 3;
        }
        if (t1 < a->tExit)
            a->tExit = t1;
    } else {
        // Spans that overlap already can only limit the exit; the result stays 1, so such an axis
        // never becomes the contact axis.
        const f32 exit = a->dir > 0.0f ? (a->maxB - a->minA) / a->dir : (a->minB - a->maxA) / a->dir;
        if (exit < a->tExit)
            a->tExit = exit;
    }
    return a->tEnter > a->tExit ? 0 : r;
}

namespace {
// A polygon vertex carries in w the index of another vertex, not a coordinate, which is why
// positions copied from vertices get their w set to 1.
u32 RefVertex(const Vector4& v) { return u32(v.w); }
u32 Prev(u32 i, u32 n) { return i ? i - 1 : n - 1; }

// The two values of a polygon edge on an axis: its end i and its reference vertex, ordered.
Span EdgeValues(const Vector4* v, u32 i, const Vector4& axis)
{
    // The axes passed in are perpendicular to edge i, so both its ends project to one value and
    // end i stands for the pair; the reference vertex is taken as the other limit of the polygon.
    const u32 r = RefVertex(v[i]);
    const f32 a = Dot(axis, v[i]), b = Dot(axis, v[r]);
    return a <= b ? Span{a, b, int(i), int(r)} : Span{b, a, int(r), int(i)};
}

// How far outside a box face a polygon vertex may lie and still count as on it.
constexpr f32 kFaceSlack = 0.01f;

/**
 * Whether a polygon vertex lies on a face of the box across axis k, the box's
 * centre at `center`. A polygon lying square across that axis (a wall met
 * face on) ties its vertices with the polygon's own face on every axis that
 * a vertex contact can come from; the vertex remembered is then any of them,
 * often one far off the box (the wall's corner), and the contact is the
 * faces': a corner of the box against the polygon.
 */
bool OnBoxFace(const CollisionOBox* box, int k, const Vector4& center, const Vector4& vertex)
{
    const Vector4 off = Sub(vertex, center);
    for (int j = 0; j < 3; j++)
        if (j != k && std::fabs(Dot(Axis(box, j), off)) > box->extent[j] + kFaceSlack)
            return false;
    return true;
}
} // namespace

// Sweeps the box along vel against a still polygon and returns the contact time, or maxT for none.
// It tries the box's axes, the polygon's normal and three cross products per edge, 16 axes for a
// quad; the last to raise tEnter sets kind: 1 for a polygon vertex, 2 for a box corner, 3 for edge
// against edge. Without hit nothing is cached.
f32 OOBHitsPoly(CollisionOBox* box, TerrainPoly* poly, Vector4* vel, CollisionInfo* hit, f32 maxT)
{
    const Vector4* v = poly->verts.get();
    const u32 n = poly->numVerts;
    DividingAxis d{0, 0, 0, 0, 0, 0.0f, maxT};
    int kind = 0, axis = 0, vert = 0, corner = 0, edgeEnd = 0;
    for (int k = 0; k < 3; k++) {
        const Vector4& ax = Axis(box, k);
        const Span p = Project(v, n, ax);
        const Span b = Slab(box, k);
        // The velocity is negated because the polygon is treated as the mover and the box as
        // still.
        const s32 r = Step(d, -Dot(ax, *vel), p.lo, p.hi, b.lo, b.hi);
        if (r == 0)
            return maxT;
        if (r >= 2) {
            kind = 1;
            vert = r == 2 ? p.loAt : p.hiAt;
            // Adding 3 marks a polygon met on the box's upper side, and axis % 3 recovers k later:
            // 1 is kept as 4, and 4 % 3 is 1.
            axis = r == 2 ? k + 3 : k;
        }
    }
    int lowest = 0; // the box corner lowest along the polygon's normal
    {
        const Span b = Corners(box, poly->plane);
        // On its own normal the polygon is the single value -plane.w.
        const s32 r = Step(d, -Dot(poly->plane, *vel), -poly->plane.w, -poly->plane.w, b.lo, b.hi);
        if (r == 0)
            return maxT;
        lowest = b.loAt;
        if (r >= 2) {
            kind = 2;
            corner = b.loAt;
        }
    }
    for (u32 i = 0; i < n; i++) {
        const Vector4 e = Sub(v[i], v[Prev(i, n)]);
        for (int k = 0; k < 3; k++) {
            // Left unnormalised: gaps and speed scale by the same factor, so the times do not
            // change. An edge parallel to the box axis gives a zero product, which counts as
            // overlap and rules nothing out.
            const Vector4 ax = Cross(Axis(box, k), e);
            const Span p = EdgeValues(v, i, ax);
            const Span b = Corners(box, ax);
            const s32 r = Step(d, -Dot(ax, *vel), p.lo, p.hi, b.lo, b.hi);
            if (r == 0)
                return maxT;
            if (r >= 2) {
                kind = 3;
                axis = k;
                corner = r == 2 ? b.hiAt : b.loAt;
                vert = r == 2 ? p.loAt : p.hiAt;
                edgeEnd = int(i);
            }
        }
    }
    const f32 t = d.tEnter;
    if (!hit || !(t < maxT))
        return t;
    if (kind == 1 && !OnBoxFace(box, axis % 3, Mad(box->center, *vel, t), v[vert])) {
        kind = 2;
        corner = lowest;
    }
    hit->type = u8(kind);
    hit->material.v = Collision_MaterialWord(poly->material);
    box->cachedPoly = H(poly);
    Vector4 pos{}, normal{};
    switch (kind) {
    case 2:
        pos = Mad(box->corners[corner], *vel, t);
        normal = poly->plane;
        break;
    case 3: {
        const Vector4& c = box->corners[corner];
        const Vector4& a = Axis(box, axis);
        // Where the corner is at the contact: the box edge from there may lie in the polygon's plane.
        const Vector4 at = Mad(c, *vel, t);
        if (std::fabs(PlaneDist(poly->plane, at)) <= 0.1f && std::fabs(PlaneDist(poly->plane, Add(at, a))) <= 0.1f) {
            // The box edge lies in the polygon's plane: a face contact.
            hit->type = 2;
            pos = at;
            normal = poly->plane;
            break;
        }
        // P is the plane the moving box edge sweeps out, so the contact lies where the polygon's
        // edge crosses it. With d0 = 2 and d1 = -6 that is 2 / 8 = 0.25 of the way along e from
        // q0.
        const Vector4 P = PlaneThrough(Unit(Cross(a, *vel)), c);
        const Vector4& q0 = v[vert];
        const Vector4 e = Sub(v[Prev(u32(edgeEnd), n)], v[edgeEnd]);
        const f32 d0 = PlaneDist(P, q0), d1 = PlaneDist(P, Add(q0, e));
        // An edge parallel to that plane has no single crossing, and the division below would be
        // by nearly zero.
        if (std::fabs(d0 - d1) < 1e-5f) {
            pos = q0;
            normal = Unit(Neg(*vel));
        } else {
            pos = Mad(q0, e, d0 / (d0 - d1));
            normal = Unit(Cross(a, e));
            if (Dot(normal, *vel) > 0.0f)
                normal = Neg(normal);
        }
        break;
    }
    case 1:
        pos = v[vert];
        normal = SignedAxis(box, axis);
        break;
    default:
        hit->type = COLLISION_OVERLAP;
        // No axis raised tEnter, so t is 0 and no feature was met first. The pair's last real
        // contact answers, or else the first vertex and the plane; returning from here keeps that
        // substitute out of the cache.
        if (!CollisionTriCache_Get(H(box), H(poly), &hit->pos, &hit->normal)) {
            hit->pos = v[0];
            hit->pos.w = 1.0f;
            hit->normal = poly->plane;
        }
        return t;
    }
    pos.w = 1.0f;
    hit->pos = pos;
    hit->normal = normal;
    CollisionTriCache_Set(H(box), H(poly), &pos, &normal);
    return t;
}

// Static overlap test: 0 as soon as one axis separates the two, else 1, with the contact taken
// from the axis of least penetration.
s8 OBoxHitsPolyZeroTime(CollisionOBox* box, TerrainPoly* p, CollisionInfo* hit)
{
    const Vector4* v = p->verts.get();
    const u32 n = p->numVerts;
    f32 best = -99999.9f;
    int kind = 0, axis = 0, vert = 0, corner = 0, edgeEnd = 0;
    bool negate = false;
    for (int k = 0; k < 3; k++) {
        const Span pv = Project(v, n, Axis(box, k));
        const Side side = Shallowest(Slab(box, k), pv, best);
        if (side == SIDE_APART)
            return 0;
        if (side != SIDE_NONE) {
            kind = 1, axis = k, negate = side == SIDE_LO;
            vert = side == SIDE_LO ? pv.loAt : pv.hiAt;
        }
    }
    int lowest = 0; // the box corner lowest along the polygon's normal
    {
        const Span b = Corners(box, p->plane);
        const f32 at = -p->plane.w;
        const Side side = Shallowest(b, Span{at, at, 0, 0}, best);
        if (side == SIDE_APART)
            return 0;
        lowest = b.loAt;
        if (side != SIDE_NONE)
            kind = 2, corner = b.loAt;
    }
    for (u32 i = 0; i < n; i++) {
        const Vector4 e = Sub(v[i], v[Prev(i, n)]);
        for (int k = 0; k < 3; k++) {
            Vector4 ax = Cross(Axis(box, k), e);
            // Depths are compared between axes here, so unlike in the sweep each axis needs unit
            // length; a nearly zero product has no usable direction.
            if (LenSq(ax) < 1e-4f)
                continue;
            ax = Unit(ax);
            const Span b = Corners(box, ax);
            const Side side = Shallowest(b, EdgeValues(v, i, ax), best);
            if (side == SIDE_APART)
                return 0;
            if (side != SIDE_NONE) {
                kind = 3, axis = k, edgeEnd = int(i);
                corner = side == SIDE_LO ? b.hiAt : b.loAt;
            }
        }
    }
    if (!hit || !kind)
        return 1;
    if (kind == 1 && !OnBoxFace(box, axis, box->center, v[vert])) {
        kind = 2;
        corner = lowest;
    }
    switch (kind) {
    case 2:
        hit->pos = box->corners[corner];
        hit->normal = p->plane;
        break;
    case 3: {
        const Vector4& a = Axis(box, axis);
        const Vector4 e = Sub(v[edgeEnd], v[Prev(u32(edgeEnd), n)]);
        // m is perpendicular to both edges, so the plane through v[edgeEnd] with normal Cross(e,
        // m) holds the whole polygon edge, and the box edge crosses it where the two lines pass
        // closest.
        const Vector4 m = Cross(e, a);
        EdgeContact(box->corners[corner], a, Cross(e, m), v[edgeEnd], m, box->center, hit);
        break;
    }
    default: {
        hit->pos = v[vert];
        hit->pos.w = 1.0f;
        const Vector4& a = Axis(box, axis);
        hit->normal = negate ? Neg(a) : a;
        break;
    }
    }
    return 1;
}

// Sweeps the box against the edge from seg[0] to seg[1] and returns the contact time, or maxT for
// none. centerProj and velProj must already match this box and vel; OBoxHitsCell fills them.
f32 OBoxHitsSegment(CollisionOBox* box, Vector4* vel, Vector4* seg, f32 maxT, CollisionInfo* hit)
{
    const Vector4& a = seg[0];
    const Vector4& b = seg[1];
    DividingAxis d{0, 0, 0, 0, 0, 0.0f, maxT};
    int kind = 0, axis = 0, corner = 0;
    const Vector4* end = &a;
    for (int k = 0; k < 3; k++) {
        const Span e = Project(seg, 2, Axis(box, k));
        const s32 r = Step(d, box->velProj[k], e.lo, e.hi, box->centerProj[k] - box->extent[k],
                           box->centerProj[k] + box->extent[k]);
        if (r == 0)
            return maxT;
        if (r >= 2) {
            kind = 1;
            end = &seg[r == 2 ? e.loAt : e.hiAt];
            axis = r == 2 ? k + 3 : k;
        }
    }
    const Vector4 ab = Sub(a, b);
    for (int k = 0; k < 3; k++) {
        const Vector4 ax = Cross(Axis(box, k), ab);
        // ax is perpendicular to the edge, so the whole edge projects to this one value.
        const f32 at = Dot(ax, a);
        const Span c = Corners(box, ax);
        const s32 r = Step(d, -Dot(ax, *vel), at, at, c.lo, c.hi);
        if (r == 0)
            return maxT;
        if (r >= 2) {
            kind = 3;
            axis = k;
            corner = r == 2 ? c.hiAt : c.loAt;
        }
    }
    const f32 t = d.tEnter;
    if (!hit || !(t < maxT))
        return t;
    hit->material = {};
    hit->type = u8(kind);
    box->cachedPoly = 0;
    Vector4 pos{}, normal{};
    if (kind == 1) {
        pos = *end;
        normal = SignedAxis(box, axis);
    } else if (kind == 3) {
        const Vector4& ax = Axis(box, axis);
        const Vector4 P = PlaneThrough(Unit(Cross(ax, *vel)), box->corners[corner]);
        const f32 d0 = PlaneDist(P, a), d1 = PlaneDist(P, b);
        if (std::fabs(d0 - d1) < 1e-5f) {
            pos = a;
            normal = Unit(Neg(*vel));
        } else {
            pos = Mad(a, Sub(b, a), d0 / (d0 - d1));
            normal = Unit(Cross(ax, Sub(b, a)));
            if (Dot(normal, *vel) > 0.0f)
                normal = Neg(normal);
        }
    } else {
        // Overlapping from the start: the static test supplies position and normal, and nothing is
        // cached.
        hit->type = COLLISION_OVERLAP;
        OBoxHitsSegmentZeroTime(box, seg, hit);
        return 0.0f;
    }
    pos.w = 1.0f;
    normal.w = 0.0f;
    hit->pos = pos;
    hit->normal = normal;
    CollisionTriCache_Set(H(box), H(seg), &pos, &normal);
    return t;
}

// hit is filled in while axes are still being tested, so its position and normal count only after
// a return of 1.
s8 OBoxHitsSegmentZeroTime(CollisionOBox* box, Vector4* seg, CollisionInfo* hit)
{
    const Vector4& a = seg[0];
    const Vector4& b = seg[1];
    f32 best = -99999.9f;
    bool edgeKind = false;
    int axis = 0, corner = 0;
    for (int k = 0; k < 3; k++) {
        const Vector4& ax = Axis(box, k);
        const Span e = Project(seg, 2, ax);
        // The centre's own projection: the static cell tests zero centerProj before they get here.
        const Span s = Slab(box, k);
        if (s.lo > e.hi || e.lo > s.hi)
            return 0;
        // Depths are negative and the largest wins: -0.2 on a later axis replaces -0.5.
        if (s.hi > e.lo && e.lo - s.hi > best) {
            best = e.lo - s.hi;
            edgeKind = false;
            if (hit) {
                hit->pos = seg[e.loAt];
                hit->normal = {-ax.x, -ax.y, -ax.z, -ax.w};
            }
        }
        if (e.hi > s.lo && s.lo - e.hi > best) {
            best = s.lo - e.hi;
            edgeKind = false;
            if (hit) {
                hit->pos = seg[e.hiAt];
                hit->normal = ax;
            }
        }
    }
    const Vector4 ab = Sub(a, b);
    for (int k = 0; k < 3; k++) {
        const Vector4 ax = Unit(Cross(Axis(box, k), ab));
        const Span c = Corners(box, ax);
        const f32 at = Dot(ax, a);
        if (c.lo > at || at > c.hi)
            return 0;
        if (at < c.hi && at - c.hi > best) {
            best = at - c.hi;
            edgeKind = true, axis = k, corner = c.hiAt;
        }
        if (c.lo < at && c.lo - at > best) {
            best = c.lo - at;
            edgeKind = true, axis = k, corner = c.loAt;
        }
    }
    if (hit && best < 0.0f && edgeKind) {
        const Vector4& ax = Axis(box, axis);
        const Vector4 d = Sub(b, a);
        const Vector4 m = Cross(d, ax);
        EdgeContact(box->corners[corner], ax, Cross(d, m), a, m, box->center, hit);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The terrain contact cache.

namespace {
void Forget(CollisionTri& s)
{
    s.triId0 = {};
    s.triId1 = 0;
    s.time = 99999;
}
} // namespace

void CollisionTriCache_Clear()
{
    for (CollisionTri& s : g_aCollisionTriPairCache)
        Forget(s);
}

// Ages the entries by the frame time and drops those past 1000. At 16 a frame, an entry nobody
// uses survives 62 calls (992) and goes on the 63rd (1008).
void CollisionTriCache_Heartbeat()
{
    for (CollisionTri& s : g_aCollisionTriPairCache) {
        if (s.triId0)
            s.time += u32(g_iDeltaTimeMS);
        if (s.time > 1000)
            Forget(s);
    }
}

// On a miss pos and normal stay untouched, and the 0 tells the caller to fall back.
s32 CollisionTriCache_Get(u32 triId0, u32 triId1, Vector4* pos, Vector4* normal)
{
    for (CollisionTri& s : g_aCollisionTriPairCache)
        if (s.triId0.v == triId0 && s.triId1 == triId1) {
            *pos = s.pos;
            *normal = s.normal;
            // Reading renews the entry, so a lasting overlap keeps its contact for as long as it
            // is asked for.
            s.time = 0;
            return 1;
        }
    return 0;
}

void CollisionTriCache_Set(u32 triId0, u32 triId1, Vector4* pos, Vector4* normal)
{
    CollisionTri* slot = nullptr;
    for (CollisionTri& s : g_aCollisionTriPairCache)
        if (s.triId0.v == triId0 && s.triId1 == triId1) {
            slot = &s;
            break;
        }
    // The pair's own slot is looked for first, so no pair fills two slots.
    if (!slot)
        slot = FreeOrOldest(g_aCollisionTriPairCache, [](const CollisionTri& s) { return !s.triId0; });
    slot->time = 0;
    slot->normal = *normal;
    slot->triId0.v = triId0;
    slot->triId1 = triId1;
    slot->pos = *pos;
}
