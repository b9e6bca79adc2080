// collision_obox.cpp -- oriented boxes and hulls with their fixed pools, the
// box-against-box tests with their contact cache, and the ray tests against a
// box, a sphere and a thing's collider.
#include "collision_box.h"
#include "math3d.h"
#include "time_handler.h"

using namespace coll;
using namespace cv;

// Fixed pools: a box is taken while inUse is set, a hull while its hull handle is nonzero.
CollisionOBox g_aOBox[OBOX_POOL_SIZE];
OConvexHull g_aOConvexHull[HULL_POOL_SIZE];
CollisionPair g_aCollisionPairCache[CONTACT_CACHE_SLOTS];

namespace {
// Keeps the refusal message to one per run, however many hulls are refused.
bool s_hullRefusedLogged;

// A copy of mtx whose position is the world position of the local point rot.
Matrix4 Offset(const Matrix4* mtx, const Vector4* rot)
{
    Matrix4 m = *mtx;
    Vector4 p;
    XformVec(mtx, rot, &p);
    m.v[3] = {p.x, p.y, p.z, 1.0f};
    return m;
}

// Box axis 0 is the matrix's row 2, axis 1 is row 0 and axis 2 is row 1. BuildOOB fills extent[]
// in the same order, and the two must stay in step because Slab pairs axis[k] with extent[k].
void PointAxesAt(CollisionOBox* b, Matrix4* m)
{
    b->axis[0].v = H(&m->v[2]);
    b->axis[1].v = H(&m->v[0]);
    b->axis[2].v = H(&m->v[1]);
}
} // namespace

// Turns a local min/max pair into a world-space box. The axes are handles to the rows of mtx, not
// copies, so mtx must outlive the box, and changing it afterwards turns the axes while centre and
// corners stay behind. Extents are taken unscaled, so Slab agrees with the corners only when the
// rows are unit length.
void BuildOOB(Vector4* bounds, Matrix4* mtx, CollisionOBox* oob)
{
    const Vector4& lo = bounds[0];
    const Vector4& hi = bounds[1];
    const Vector4& X = mtx->v[0];
    const Vector4& Y = mtx->v[1];
    const Vector4& Z = mtx->v[2];
    PointAxesAt(oob, mtx);
    // Half sizes, in axis order z, x, y. With z from -2 to 4 the extent is 3 and the local centre
    // sits at 1.
    oob->extent[0] = (hi.z - lo.z) * 0.5f;
    oob->extent[1] = (hi.x - lo.x) * 0.5f;
    oob->extent[2] = (hi.y - lo.y) * 0.5f;
    const Vector4 c{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f, 0.0f};
    Vector4 center = Mad(Mad(Mad(mtx->v[3], X, c.x), Y, c.y), Z, c.z);
    center.w = 1.0f;
    oob->center = center;
    const Vector4 ez = Scale(Z, oob->extent[0]);
    const Vector4 ex = Scale(X, oob->extent[1]);
    const Vector4 ey = Scale(Y, oob->extent[2]);
    const Vector4 f = Add(center, ez);
    const Vector4 b = Sub(center, ez);
    // Corners 0 to 3 lie on the +Z face and 4 to 7 on the -Z face, each going round as (+Y+X),
    // (+Y-X), (-Y-X), (-Y+X).
    for (int side = 0; side < 2; side++) {
        Vector4 face = side ? b : f;
        face.w = 1.0f;
        Vector4* out = oob->corners + 4 * side;
        out[0] = Add(Add(face, ey), ex);
        out[1] = Sub(Add(face, ey), ex);
        out[2] = Sub(Sub(face, ey), ex);
        out[3] = Add(Sub(face, ey), ex);
        for (int i = 0; i < 4; i++)
            out[i].w = 1.0f;
    }
    oob->cachedPoly = 0;
}

void BuildOOBOffset(Vector4* bounds, Matrix4* mtx, Vector4* rot, CollisionOBox* out)
{
    Matrix4 m = Offset(mtx, rot);
    BuildOOB(bounds, &m, out);
    // The copy dies here; the box must name its owner's rows.
    PointAxesAt(out, mtx);
}

// Places a hull in the world with its origin at the local point `rot`. Returns 1 when built; on a
// refusal it returns 0 and leaves `out` untouched.
s32 BuildOConvexHullOffset(OConvexHull* out, ConvexHull* hull, Matrix4* pos, Vector4* rot)
{
    const Vector4* verts = hull->verts.get();
    const ConvexHullFace* faces = hull->faces.get();
    bool sound = hull->numVerts <= HULL_MAX_VERTS && hull->numFaces <= HULL_MAX_FACES &&
                 (verts || !hull->numVerts) && (faces || !hull->numFaces);
    for (u32 f = 0; sound && f < hull->numFaces; f++) {
        // A face's plane is put through its first vertex, so that index is the only one read and
        // the only one checked.
        const u32* idx = faces[f].indices.get();
        sound = idx && idx[0] < hull->numVerts;
    }
    if (!sound) {
        if (!s_hullRefusedLogged)
            Port_Log("collision: a hull of %u vertices and %u faces is past the hull's room or names a vertex "
                     "it lacks; not built",
                     hull->numVerts, hull->numFaces);
        s_hullRefusedLogged = true;
        return 0;
    }
    const Matrix4 m = Offset(pos, rot);
    for (u32 i = 0; i < hull->numVerts; i++) {
        XformVec(&m, &verts[i], &out->verts[i]);
        out->verts[i].w = 1.0f;
    }
    for (u32 f = 0; f < hull->numFaces; f++) {
        Vector4 n;
        XformVecOrientation(&m, &faces[f].normal, &n);
        out->planes[f] = PlaneThrough(n, out->verts[faces[f].indices.get()[0]]);
    }
    // Replaces the owner handle left by OConvexHullHolder_Get; being nonzero, it keeps the slot
    // taken.
    out->hull = H(hull);
    out->pos = m.v[3];
    return 1;
}

void OBoxHolder_Init()
{
    for (CollisionOBox& b : g_aOBox)
        b.inUse = 0;
}

// Hands out the first free box, or nullptr when the pool is full. The box still holds its last
// user's data, so it must be built before use.
CollisionOBox* OBoxHolder_Get()
{
    for (CollisionOBox& b : g_aOBox)
        if (!b.inUse) {
            b.inUse = 1;
            return &b;
        }
    return nullptr;
}

void OBoxHolder_Release(CollisionOBox* box)
{
    if (box)
        box->inUse = 0;
}

void OConvexHullHolder_Init()
{
    for (OConvexHull& h : g_aOConvexHull)
        h.hull = 0;
}

// The owner's handle doubles as the in-use mark, so owner must not be null: a zero handle would
// leave the slot free for the next call.
OConvexHull* OConvexHullHolder_Get(void* owner)
{
    for (OConvexHull& h : g_aOConvexHull)
        if (!h.hull) {
            h.hull = H(owner);
            return &h;
        }
    return nullptr;
}

void OConvexHullHolder_Release(OConvexHull* hull)
{
    if (hull)
        hull->hull = 0;
}

// ---------------------------------------------------------------------------
// Box against box.

f32 OBoxHitsOBox(CollisionOBox* boxA, Vector4* velA, CollisionOBox* boxB, Vector4* velB, CollisionInfo* hitInfo, f32 maxT)
{
    // Only relative motion matters, so A is held still and B moves by velB - velA.
    const Vector4 rel = Sub(*velB, *velA);
    DividingAxis d{0, 0, 0, 0, 0, 0.0f, maxT};
    if (hitInfo)
        hitInfo->type = 0;
    int kind = 0, axis = 0, jAxis = 0, cornerA = 0, cornerB = 0;
    for (int i = 0; i < 3; i++) {
        const Vector4& ax = Axis(boxA, i);
        const Span b = Corners(boxB, ax);
        const Span a = Slab(boxA, i);
        const s32 r = Step(d, Dot(ax, rel), b.lo, b.hi, a.lo, a.hi);
        if (r == 0)
            return maxT;
        // A result of 2 means B's low end meets A's high end, so B's lowest corner touches and the
        // normal is minus the axis, coded as i + 3. Otherwise B's highest corner touches and the
        // normal is plus the axis.
        if (r >= 2) {
            kind = 1;
            cornerB = r == 2 ? b.loAt : b.hiAt;
            axis = r == 2 ? i + 3 : i;
        }
    }
    for (int j = 0; j < 3; j++) {
        const Vector4& ax = Axis(boxB, j);
        const Span b = Slab(boxB, j);
        const Span a = Corners(boxA, ax);
        const s32 r = Step(d, Dot(ax, rel), b.lo, b.hi, a.lo, a.hi);
        if (r == 0)
            return maxT;
        if (r >= 2) {
            kind = 2;
            cornerA = r == 2 ? a.hiAt : a.loAt;
            axis = r == 2 ? j + 3 : j;
        }
    }
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            const Vector4 ax = Cross(Axis(boxA, i), Axis(boxB, j));
            // Nearly parallel edges give a cross product close to zero, which can't separate
            // anything. Longer ones needn't be normalised here, since spans and speed scale alike
            // and the time stays the same.
            if (LenSq(ax) < 1e-10f)
                continue;
            const Span b = Corners(boxB, ax);
            const Span a = Corners(boxA, ax);
            const s32 r = Step(d, Dot(ax, rel), b.lo, b.hi, a.lo, a.hi);
            if (r == 0)
                return maxT;
            if (r >= 2) {
                kind = 3;
                axis = r == 2 ? i + 3 : i;
                jAxis = j;
                cornerA = r == 2 ? a.hiAt : a.loAt;
                cornerB = r == 2 ? b.loAt : b.hiAt;
            }
        }
    const f32 t = d.tEnter;
    // Without a contact inside the window hitInfo keeps type 0, and its position and normal are
    // not written.
    if (!hitInfo || !(t < maxT))
        return t;
    hitInfo->type = u8(kind);
    Vector4 pos{}, normal{};
    switch (kind) {
    case 1:
        pos = Mad(boxB->corners[cornerB], *velB, t);
        normal = SignedAxis(boxA, axis);
        break;
    case 2:
        pos = Mad(boxA->corners[cornerA], *velA, t);
        normal = SignedAxis(boxB, axis);
        break;
    case 3: {
        const Vector4 pA = Mad(boxA->corners[cornerA], *velA, t);
        const Vector4 pB = Mad(boxB->corners[cornerB], *velB, t);
        const Vector4& aAxis = Axis(boxA, axis % 3);
        normal = Cross(aAxis, Axis(boxB, jAxis));
        if (std::fabs(LenSq(normal) - 1.0f) > 0.001f)
            normal = Unit(normal);
        if (axis >= 3)
            normal = Neg(normal);
        // Finds where A's edge line crosses a plane that contains B's edge. The 10 is just the
        // spacing of two sample points and cancels out: distances 3 and -2 give 3/5 of 10, a point
        // 6 along the edge. If the line runs parallel to the plane, A's corner is used.
        const Vector4 q = Mad(pA, aAxis, 10.0f);
        const Vector4 plane = PlaneThrough(Axis(boxB, (jAxis + 1) % 3), pB);
        const f32 d0 = PlaneDist(plane, pA), d1 = PlaneDist(plane, q);
        pos = std::fabs(d0 - d1) > 0.0f ? Mad(pA, Sub(q, pA), d0 / (d0 - d1)) : pA;
        break;
    }
    // No axis reported an entry, so the boxes overlapped from the start and there is no moment of
    // impact to take a contact from. The pair's cached contact is reused, its normal negated if it
    // was stored in the other order. Failing that, the midpoint and direction between the centres
    // are used and cached.
    default: {
        const u32 hA = H(boxA), hB = H(boxB);
        bool found = false;
        for (CollisionPair& s : g_aCollisionPairCache) {
            if (s.objectA.v == hA && s.objectB.v == hB) {
                pos = s.pos;
                normal = s.normal;
            } else if (s.objectA.v == hB && s.objectB.v == hA) {
                pos = s.pos;
                normal = Neg(s.normal);
            } else {
                continue;
            }
            s.time = 0;
            found = true;
            break;
        }
        if (!found) {
            normal = Unit(Sub(boxA->center, boxB->center));
            pos = Scale(Add(boxA->center, boxB->center), 0.5f);
            pos.w = 1.0f;
            OBoxCache_Set(hA, hB, &pos, &normal);
        }
        hitInfo->pos = pos;
        hitInfo->normal = normal;
        hitInfo->type = COLLISION_OVERLAP;
        return t;
    }
    }
    pos.w = 1.0f;
    hitInfo->pos = pos;
    hitInfo->normal = normal;
    // Remembered so that, if the pair overlaps in a later query, the default case above can reuse
    // this contact.
    OBoxCache_Set(H(boxA), H(boxB), &pos, &normal);
    return t;
}

// Static overlap test that returns 1 or 0 and, given `hit`, fills in position and normal from the
// axis of shallowest overlap. Depths are negative, so `best` climbs toward zero. On equal depth
// the earlier axis stays, which favours faces over edge pairs.
s8 OBoxHitsOBoxZeroTime(CollisionOBox* a, CollisionOBox* b, CollisionInfo* hit)
{
    f32 best = -99999.9f;
    int kind = 0, ai = 0, bj = 0, cA = 0, cB = 0;
    bool negate = false;
    for (int i = 0; i < 3; i++) {
        const Span pb = Corners(b, Axis(a, i));
        // With A's slab at 0..10 and B's corners at 8..20 the low-end depth is 8 - 10 = -2 and the
        // high-end one 0 - 20 = -20. SIDE_LO wins: B's lowest corner is the contact and the normal
        // is minus A's axis.
        const Side side = Shallowest(Slab(a, i), pb, best);
        if (side == SIDE_APART)
            return 0;
        if (side != SIDE_NONE) {
            kind = 1, ai = i, negate = side == SIDE_LO;
            cB = side == SIDE_LO ? pb.loAt : pb.hiAt;
        }
    }
    for (int j = 0; j < 3; j++) {
        const Span pa = Corners(a, Axis(b, j));
        const Side side = Shallowest(pa, Slab(b, j), best);
        if (side == SIDE_APART)
            return 0;
        if (side != SIDE_NONE) {
            kind = 2, bj = j, negate = side == SIDE_LO;
            cA = side == SIDE_LO ? pa.hiAt : pa.loAt;
        }
    }
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            const Vector4 ax = Cross(Axis(a, i), Axis(b, j));
            const Span pa = Corners(a, ax);
            const Span pb = Corners(b, ax);
            const Side side = Shallowest(pa, pb, best);
            if (side == SIDE_APART)
                return 0;
            if (side != SIDE_NONE) {
                kind = 3, ai = i, bj = j;
                cA = side == SIDE_LO ? pa.hiAt : pa.loAt;
                cB = side == SIDE_LO ? pb.loAt : pb.hiAt;
            }
        }
    if (!hit || !kind)
        return 1;
    switch (kind) {
    case 1:
        hit->pos = b->corners[cB];
        hit->normal = negate ? Neg(Axis(a, ai)) : Axis(a, ai);
        break;
    case 2:
        hit->pos = a->corners[cA];
        hit->normal = negate ? Neg(Axis(b, bj)) : Axis(b, bj);
        break;
    default: {
        // The plane handed to EdgeContact contains B's edge and n, so A's corner slides along its
        // own edge until it lines up with B's. The sign of n is settled there, toward A's centre,
        // so `negate` isn't needed.
        const Vector4 n = Cross(Axis(b, bj), Axis(a, ai));
        EdgeContact(a->corners[cA], Axis(a, ai), Cross(Axis(b, bj), n), b->corners[cB], n, a->center, hit);
        break;
    }
    }
    return 1;
}

void CollisionPairCache_Clear()
{
    for (CollisionPair& s : g_aCollisionPairCache) {
        s.objectA = s.objectB = {};
        s.time = 99999;
    }
}

// Ages the contacts by g_iDeltaTimeMS and frees any left unused for over 1000 ms: one at 990 goes
// after a 16 ms step. A set or a lookup puts the age back to 0.
void CollisionPairCache_Heartbeat()
{
    for (CollisionPair& s : g_aCollisionPairCache) {
        if (s.objectA)
            s.time += g_iDeltaTimeMS;
        if (s.time > 1000) {
            s.objectA = s.objectB = {};
            s.time = 99999;
        }
    }
}

// Holds one entry per pair, whichever order the boxes come in. If the pair is stored the other way
// round, the slot keeps its order and takes the negated normal, so readers can rely on the normal
// matching objectA and objectB.
void OBoxCache_Set(u32 box0, u32 box1, Vector4* pos, Vector4* normal)
{
    for (CollisionPair& s : g_aCollisionPairCache) {
        if (s.objectA.v == box0 && s.objectB.v == box1) {
            s.time = 0;
            s.normal = *normal;
            s.pos = *pos;
            return;
        }
        if (s.objectA.v == box1 && s.objectB.v == box0) {
            s.time = 0;
            s.normal = {-normal->x, -normal->y, -normal->z, s.normal.w};
            s.pos = *pos;
            return;
        }
    }
    // A new pair takes an empty slot if there is one, else it evicts the contact that has gone
    // longest without use.
    CollisionPair* slot = FreeOrOldest(g_aCollisionPairCache, [](const CollisionPair& s) { return !s.objectA; });
    slot->time = 0;
    slot->normal = *normal;
    slot->objectA.v = box0;
    slot->objectB.v = box1;
    slot->pos = *pos;
}

// ---------------------------------------------------------------------------
// Rays.

f32 RayBoxTest(Vector4* start, Vector4* dir, Vector4* box, f32 t, Vector4* hit)
{
    const Vector4& lo = box[0];
    const Vector4& hi = box[1];
    BSPNode nodes[6]{};
    // The planes face outward: a point's distance is positive outside that side and negative
    // within it.
    const Vector4 planes[6] = {{1, 0, 0, -hi.x}, {0, 1, 0, -hi.y}, {0, 0, 1, -hi.z},
                               {-1, 0, 0, lo.x}, {0, -1, 0, lo.y}, {0, 0, -1, lo.z}};
    for (int i = 0; i < 6; i++) {
        nodes[i].plane = planes[i];
        nodes[i].type = i < 5 ? 2 : 0;
        nodes[i].next = 1;
    }
    const Vector4 end = Mad(*start, *dir, t);
    // The call gets its own copy of the end point, because the distance d1 below needs the
    // unaltered one.
    Vector4 moved = end;
    const Vector4* plane = BSPN0_CollideWithSegment(nodes, nullptr, start, &moved);
    if (!plane)
        return t;
    const f32 d0 = PlaneDist(*plane, *start), d1 = PlaneDist(*plane, end);
    // Interpolates between the signed distances. For hi.x = 1, start x = 5, dir x = -1 and t = 10,
    // d0 is 4 and d1 is -6, so the time is 10 * 4 / 10 = 4 and x lands on 1.
    const f32 time = d0 != d1 ? t * d0 / (d0 - d1) : 0.0f;
    if (hit) {
        hit[0] = Mad(*start, *dir, time);
        hit[1] = *plane;
    }
    return time;
}

// Returns the time at which the ray enters the sphere, or t on a miss, when `hit` is left alone. A
// start inside the sphere counts as a hit at time 0.
f32 RaySphereTest(Vector4* start, Vector4* dir, Vector4* center, f32 radius, f32 t, CollisionInfo* hit)
{
    const f32 r2 = radius * radius;
    const Vector4 to = Sub(*center, *start);
    if (LenSq(to) < r2) {
        if (hit) {
            hit->pos = *start;
            hit->normal = Unit(Sub(*start, *center));
        }
        return 0.0f;
    }
    const Vector4 seg = Scale(*dir, t);
    // The sphere's centre lies behind the start, and the start is outside, so the ray moves away
    // from it.
    if (Dot(seg, to) < 0.0f)
        return t;
    const Vector4 e = Sub(*center, Add(*start, seg));
    // The segment stops before its closest approach and its end is still outside, so it can't have
    // reached the sphere.
    if (Dot(seg, e) > 0.0f && LenSq(e) > r2)
        return t;
    const f32 segSq = LenSq(seg);
    // Must precede the division below: a zero direction or a t of 0 leaves no segment.
    if (segSq <= 0.0f)
        return t;
    const f32 lineSq = LenSq(Cross(seg, to)) / segSq;
    if (lineSq > r2)
        return t;
    const f32 h = std::sqrt(r2 - lineSq);
    const f32 L = std::sqrt(segSq);
    if (L < 1e-9f)
        return t;
    // Distance along the ray to the closest approach, less half the chord. A centre 10 ahead and 3
    // aside with radius 5 gives h = 4 and entry at 6; on a segment of length 20 with t = 1 that is
    // 0.3.
    const f32 time = t * (Dot(Scale(seg, 1.0f / L), to) - h) / L;
    if (hit) {
        hit->pos = Mad(*start, *dir, time);
        hit->normal = Unit(Sub(hit->pos, *center));
    }
    return time;
}

namespace {
// The sphere list of a type-7 collider: a count and a handle of 32-byte entries.
struct ColliderSpheres {
    u32 count;
    u32 entries;
};
struct ColliderSphere {
    Vector4 center;
    f32 radius;
    u8 pad[12];
};
// Entries are indexed straight from loaded data, so the struct's size is the stride between them.
static_assert(sizeof(ColliderSphere) == 32);
} // namespace

// Tests a world-space ray against a collider placed by mtx: type 0 is a box, type 7 a list of
// spheres. Other types, and a handle that resolves to null, count as a miss and return t.
f32 PhysicalProperties_CollideWithRay(CarACollider* props, Matrix4* mtx, Vector4* start, Vector4* dir, f32 t, CollisionInfo* hit)
{
    if (props->type == 0) {
        Vector4* box = Port_Resolve<Vector4>(props->box);
        if (!box)
            return t;
        Vector4 ls, ld, local[2];
        // The ray is taken into the box's space so the box stays axis-aligned. Start and direction
        // go through the same matrix, so the time needs no conversion, while the point and normal
        // are turned back to world space.
        InverseXformVec(mtx, start, &ls);
        InverseXformVecOrientation(mtx, dir, &ld);
        const f32 time = RayBoxTest(&ls, &ld, box, t, local);
        if (hit && time < t) {
            XformVec(mtx, &local[0], &hit->pos);
            XformVecOrientation(mtx, &local[1], &hit->normal);
            hit->material.v = props->material.v;
        }
        return time;
    }
    if (props->type == 7) {
        const auto* list = Port_Resolve<ColliderSpheres>(props->box);
        const auto* spheres = list ? Port_Resolve<ColliderSphere>(list->entries) : nullptr;
        f32 best = t;
        for (u32 i = 0; spheres && i < list->count; i++) {
            Vector4 c;
            XformVec(mtx, &spheres[i].center, &c);
            // Passing `best` as the range shortens the ray with each hit, so a farther sphere
            // misses and the nearest contact stays in `hit`. The radius is used as stored; mtx
            // moves only the centre.
            const f32 time = RaySphereTest(start, dir, &c, spheres[i].radius, best, hit);
            if (time < best) {
                best = time;
                if (hit)
                    hit->material.v = props->material.v;
            }
        }
        return best;
    }
    return t;
}
