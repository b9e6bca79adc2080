// physical_object.cpp -- loose rigid bodies that fall, tumble, bounce off the
// terrain and settle into static destructibles, and movers that follow their
// key-framed tracks by velocity so that the frame lets them carry cars.
#include <cmath>
#include <cstring>

#include "anim.h"
#include "collision.h"
#include "collision_vec.h"
#include "components.h"
#include "data_span.h"
#include "destructible.h"
#include "math3d.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "trigger.h"

namespace {

u32 H(const void* p) { return p ? Port_PtrToHandle(p) : 0; }
// The cast relies on the Thing being the very start of a PhysicalObject, through d and its base.
PhysicalObject* P(Thing* t) { return reinterpret_cast<PhysicalObject*>(t); }

constexpr f32 kPushOut = 0.03f;
// Limits how many hits one frame can answer; a body wedged between surfaces could otherwise go on
// bouncing within the frame.
constexpr u32 kMaxSubSteps = 8;
constexpr f32 kMaxSpin = 100.0f;
constexpr f32 kSettleBand = 0.15f;

using cv::Add;
using cv::Cross;
using cv::Dot;
using cv::Scale;
using cv::Sub;
Vector4 Normalised(const Vector4& v) { return cv::Unit(v); }
bool Finite(f32 v) { return std::isfinite(v); }

// A mass that can be divided by: positive and finite.
f32 MassOf(Thing* t)
{
    // A missing record and a negative, infinite or undefined mass all come back as 0, which
    // callers read as "not a moving body".
    const DestructibleInfo* info = Destructible_Info(reinterpret_cast<Destructible*>(t));
    const f32 m = info ? info->mass : 0.0f;
    return m > 0.0f && Finite(m) ? m : 0.0f;
}
f32 InvMass(f32 m) { return m > 0.0f ? 1.0f / m : 0.0f; }

// Local vector to world and back through the rotation rows.
Vector4 ToLocal(const Thing* t, const Vector4& v)
{
    Vector4 out{0, 0, 0, 0};
    InverseXformVecOrientation(&t->mtxRows, &v, &out);
    return out;
}
Vector4 ToWorld(const Thing* t, const Vector4& v)
{
    Vector4 out{0, 0, 0, 0};
    XformVecOrientation(&t->mtxRows, &v, &out);
    return out;
}
Vector4 Mul(const Vector4& a, const Vector4& b) { return {a.x * b.x, a.y * b.y, a.z * b.z, 0.0f}; }
// Component-wise division that leaves an axis without inverse inertia at 0.
Vector4 DivInertia(const Vector4& a, const Vector4& inv)
{
    return {inv.x != 0.0f ? a.x / inv.x : 0.0f, inv.y != 0.0f ? a.y / inv.y : 0.0f, inv.z != 0.0f ? a.z / inv.z : 0.0f,
            0.0f};
}

// The inverse inertia is three numbers along the body's own axes, so the momentum is turned into
// local space, multiplied axis by axis and turned back. The result depends on the rotation as well
// as the momentum.
Vector4 Omega(PhysicalObject* o) { return ToWorld(&o->d.base, Mul(o->invInertia, ToLocal(&o->d.base, o->angMomentum))); }
// angVel is a stored copy of Omega. It must be refreshed after each change to angMomentum, or its
// readers, such as the ray test, see the old spin.
void UpdateSpin(PhysicalObject* o) { o->angVel = Omega(o); }

const Vector4* BoxBounds(const DestructibleInfo* info)
{
    return DataSpan_At<Vector4>(DataSpan_Of(info), info->box, 2);
}
// On failure the count is 0 and the pointer null, so callers can loop or test the count without
// looking at the pointer.
const Vector4* HullVerts(const DestructibleInfo* info, u32* count)
{
    const ConvexHull* hull = DataSpan_At<ConvexHull>(DataSpan_Of(info), info->hull, 1);
    const Vector4* v = hull ? DataSpan_At<Vector4>(DataSpan_Of(hull), hull->verts, hull->numVerts) : nullptr;
    *count = v ? hull->numVerts : 0;
    return v;
}

// Shapes without usable bounds return early and keep the zero inverse inertia set at creation;
// Omega is then zero and they do not turn.
void SetInertia(PhysicalObject* o, const DestructibleInfo* info)
{
    f32 x, y, z;
    if (info->type == DESTRUCTIBLE_BOX) {
        const Vector4* b = BoxBounds(info);
        if (!b)
            return;
        x = b[1].x, y = b[1].y, z = b[1].z;
    } else if (info->type == DESTRUCTIBLE_HULL || info->type == DESTRUCTIBLE_HULL2) {
        u32 n = 0;
        const Vector4* v = HullVerts(info, &n);
        // A low start lets the first vertex replace all three values.
        x = y = z = -9999.9f;
        for (u32 i = 0; i < n; i++) {
            x = v[i].x > x ? v[i].x : x;
            y = v[i].y > y ? v[i].y : y;
            z = v[i].z > z ? v[i].z : z;
        }
    } else {
        return;
    }
    o->invInertia = Destructible_InverseInertia(info, x, y, z);
}

const SurfaceMaterial& Surface(const SurfaceMaterial* s) { return s ? *s : g_defaultSurfaceScript; }
const SurfaceMaterial& SurfaceOfThing(Thing* t) { return Surface(ThingOp<ThingSurfaceFn>(t, THING_V_GET_SURFACE_SCRIPT)(t)); }
const SurfaceMaterial& SurfaceOfHit(const CollisionInfo& hit)
{
    return Surface(hit.material ? DataSpan_At<SurfaceMaterial>(DataSpan{}, hit.material, 1) : nullptr);
}

// The impulse magnitude along n at contact r (relative to the centre) for a
// closing speed vn and restitution e; 0 when it cannot be worked out.
f32 ContactImpulse(Thing* t, const Vector4& n, const Vector4& r, f32 vn, f32 e)
{
    // The impulse is -(1 + e) * vn divided by how readily the contact point yields, by moving and
    // by turning. With mass 2, a hit in line with the centre, vn = -4 and e = 0.5 it is 6 / 0.5 =
    // 12. That changes the velocity by 6, from -4 to 2, half the closing speed.
    Vector4 inv{0, 0, 0, 0};
    ThingOp<ThingInertiaFn>(t, THING_V_GET_INV_INERTIA_TENSOR)(t, &inv);
    const f32 mass = ThingOp<ThingGetMassFn>(t, THING_V_GET_MASS)(t);
    const f32 invMass = mass > 0.0f && Finite(mass) ? 1.0f / mass : 0.0f;
    const Vector4 spin = ToWorld(t, Mul(inv, ToLocal(t, Cross(r, n))));
    const f32 denom = invMass * Dot(n, n) + Dot(n, Cross(spin, r));
    const f32 j = -(e + 1.0f) * vn / denom;
    // A zero divisor yields an infinite or undefined quotient, which is dropped here before it can
    // reach the velocity.
    return denom != 0.0f && Finite(j) ? j : 0.0f;
}

// The push-out moves the object after its box was built for the sub-step:
// the next query must rebuild it, or it sweeps from inside the terrain.
void Push(Thing* t, const Vector4& n)
{
    t->flags |= DESTRUCTIBLE_FLAG_TURNED;
    t->pos().x += n.x * kPushOut;
    t->pos().y += n.y * kPushOut;
    t->pos().z += n.z * kPushOut;
}

// Step 5 of a flight sub-step: the terrain's answer to a hit.
void TerrainImpulse(Thing* t, CollisionInfo* hit)
{
    // Works out the push for a hit in flight and passes it to the thing's impact op. The closing
    // speed is measured along the true normal, before friction tilts the direction.
    const Vector4 n0{hit->normal.x, hit->normal.y, hit->normal.z, 0.0f};
    const f32 vn = Dot(n0, t->vel);
    const SurfaceMaterial& own = SurfaceOfThing(t);
    const SurfaceMaterial& ground = SurfaceOfHit(*hit);
    const f32 e = own.restitution * ground.restitution;
    Vector4 n = n0;
    if (t->vel.x != 0.0f || t->vel.y != 0.0f || t->vel.z != 0.0f) {
        // Friction tilts the push against the direction of travel. With both frictions at 1, k is
        // 0.3, so seven parts of the normal are mixed with three parts of backward. The cap at 1
        // keeps the normal's share from going negative.
        f32 k = ground.friction * 0.3f * own.friction;
        k = k < 1.0f ? k : 1.0f;
        n = Normalised(Add(Scale(n0, 1.0f - k), Scale(Normalised(Scale(t->vel, -1.0f)), k)));
        // The impact op reads its direction from the hit, so it must be given the same tilted
        // normal that the impulse is computed for.
        hit->normal.x = n.x;
        hit->normal.y = n.y;
        hit->normal.z = n.z;
    }
    const Vector4 r = Sub(hit->pos, t->pos());
    // Computed before Push moves the thing, while r still fits the position at contact.
    const f32 j = ContactImpulse(t, n, r, vn, e);
    Push(t, n);
    ThingOp<ThingImpactFn>(t, THING_V_DYNAMIC_COLLIDE_IMPACT)(t, hit, 0, j);
}

// How flat the object lies on the plane: each point within the band scores
// by its nearness; -1 for shapes that cannot tell.
f32 SettleScore(PhysicalObject* o, const DestructibleInfo* info, const Vector4& plane)
{
    // A point on the plane scores 1, one at 0.075 scores 0.5, and one at 0.15 or higher nothing;
    // points below the plane score more than 1. A box flat on a face gets about 4, one balanced on
    // an edge about 2, so the 3 asked for in Settle tells them apart.
    Thing* t = &o->d.base;
    f32 score = 0.0f;
    auto take = [&](const Vector4& p) {
        const f32 d = Distance_Plane(&plane, &p);
        if (d < kSettleBand)
            score += (kSettleBand - d) / kSettleBand;
    };
    if (info->type == DESTRUCTIBLE_BOX) {
        const auto* box = static_cast<const CollisionOBox*>(Destructible_GetOrientedCollision(t));
        if (!box)
            return -1.0f;
        for (const Vector4& c : box->corners)
            take(c);
        return score;
    }
    if (info->type == DESTRUCTIBLE_HULL || info->type == DESTRUCTIBLE_HULL2) {
        u32 n = 0;
        const Vector4* v = HullVerts(info, &n);
        if (!n)
            return -1.0f;
        for (u32 i = 0; i < n; i++) {
            const Vector4 local{v[i].x, v[i].y, v[i].z, 1.0f};
            Vector4 w;
            XformVec(&t->mtxRows, &local, &w);
            take(w);
        }
        return score;
    }
    return -1.0f;
}

// Landed flat and slowly: a static destructible of the same record takes its place.
bool Settle(PhysicalObject* o, const DestructibleInfo* info, const CollisionInfo* hit)
{
    Thing* t = &o->d.base;
    const Vector4 n{hit->normal.x, hit->normal.y, hit->normal.z, 0.0f};
    Vector4 plane;
    Create_Plane(&plane, &n, &hit->pos);
    if (SettleScore(o, info, plane) < 3.0f)
        return false;
    // This changes the momentum before the speed tests, and the change stays even if they then
    // refuse to settle the thing.
    ProjectVectorToNormal(&n, &o->angMomentum);
    UpdateSpin(o);
    // Compares squares: spin must be below 1 radian per second and speed below 5 units per second.
    if (Dot(o->angVel, o->angVel) >= 1.0f || Dot(t->vel, t->vel) >= 25.0f)
        return false;
    DestructibleParams p{};
    // The replacement's pose is copied from this thing, so the release has to come last.
    p.pos = t->pos();
    p.quat = t->quat;
    p.angVel = o->angVel;
    p.record.v = o->d.record.v;
    p.moveType = DESTRUCTIBLE_STATIC;
    ThingManager_VORDA_CreateThing(THING_DESTRUCTIBLE, &p);
    Destructible_Release(t);
    return true;
}

// Works in local space, where inertia is one number per axis. A spin of 200 is scaled by 0.5 and
// turned back into momentum, keeping its direction. angVel is not touched, so UpdateSpin must
// follow.
void ClampSpin(PhysicalObject* o)
{
    Thing* t = &o->d.base;
    Vector4 local = Mul(o->invInertia, ToLocal(t, o->angMomentum));
    const f32 sq = Dot(local, local);
    if (sq > kMaxSpin * kMaxSpin) {
        local = Scale(local, kMaxSpin / std::sqrt(sq));
        o->angMomentum = ToWorld(t, DivInertia(local, o->invInertia));
    }
}

// The mover's track: one key per sample.
AnimBone SampleTrack(const Anim* track, f32 time, const Thing* t)
{
    // The key starts out as the thing's present pose, so whatever the extraction leaves unwritten
    // keeps its current value.
    AnimBone key{};
    key.rot = t->quat;
    key.pos[0] = t->pos().x;
    key.pos[1] = t->pos().y;
    key.pos[2] = t->pos().z;
    Gfx_AnimExtractKeyFrame(track, time, &key, 1);
    return key;
}

// A scratch matrix and box for the turn under test; the box names the
// matrix's rows by handle, so both live at fixed addresses.
Matrix4 s_turnMatrix;
// Shared by the turning bodies, so the contents hold just for one call of
// PhysicalObject_DynamicRotation; anything kept longer must be copied out and its handles changed.
CollisionOBox s_turnBox;

} // namespace

// ---------------------------------------------------------------------------
// Creation.

s32 PhysicalObject_Init(Thing* thing, void* params)
{
    PhysicalObject* o = P(thing);
    auto* p = static_cast<DestructibleParams*>(params);
    if (p)
        p->pos.y += 0.2f;
    Destructible_Init(thing, params);
    // A thing left at rest would be passed over by PreMove and Move.
    thing->flags &= ~(THING_FLAG_HIDDEN | THING_FLAG_AT_REST);
    const Vector4 zero{0, 0, 0, 0};
    // Zeroed before SetInertia, which leaves the inverse inertia alone for shapes it cannot
    // measure.
    o->force = o->torque = o->angMomentum = o->invInertia = o->angVel = zero;
    o->d.moverRot = thing->quat;
    // Puts the track clock past the end, so that at a forward speed the first Mover_PreMove takes
    // its wrap branch and places the mover at the start of the track.
    if (const Anim* track = Mover_Track(&o->d))
        o->d.trackPos = track->maxTime + 1.0f;
    if (const DestructibleInfo* info = Destructible_Info(&o->d))
        SetInertia(o, info);
    if (p && (p->angVel.x != 0.0f || p->angVel.y != 0.0f || p->angVel.z != 0.0f)) {
        // Undoes Omega: the wanted spin is divided by the inverse inertia in local space to get
        // momentum. This needs SetInertia to have run.
        o->angMomentum = ToWorld(thing, DivInertia(ToLocal(thing, p->angVel), o->invInertia));
        UpdateSpin(o);
    }
    if (!(thing->flags & (THING_FLAG_DEAD | THING_FLAG_NO_TERRAIN_HITS))) {
        f32 t = 1.0f;
        CollisionInfo hit{};
        // A hit at time 0 means the body starts out inside the terrain, so it is released at once.
        // The function still returns 1.
        if (Thing_HitsTerrain(thing, &t, &hit) && t == 0.0f)
            Thing_ReleaseOp(thing);
    }
    return 1;
}

const Anim* Mover_Track(const Destructible* d) { return DataSpan_Whole<Anim>(d->anim); }

s32 Mover_Init(Thing* thing, void* params) { return PhysicalObject_Init(thing, params); }

// ---------------------------------------------------------------------------
// Forces and flight.

s32 PhysicalObject_PreMove(Thing* thing)
{
    PhysicalObject* o = P(thing);
    const DestructibleInfo* info = Destructible_Info(&o->d);
    const f32 m = MassOf(thing);
    if ((thing->flags & THING_FLAG_AT_REST) || !info || m == 0.0f)
        return 1;
    // Integration divides by the mass again, so the fall does not depend on it: gravityScale -20
    // and mass 5 give a force of -100 and an acceleration of -20.
    o->force = {0.0f, info->gravityScale * m, 0.0f, 0.0f};
    // Opposes the present spin, so it fades in proportion to its speed.
    o->torque = Scale(Omega(o), -info->angDamping);
    PhysicalObject_IntegrateNonLateral(o);
    return 1;
}

// Adds to the sums that the next integration uses up. A force off the centre also turns the body:
// (0, 0, 10) applied 2 units along x gives a torque of (0, -20, 0).
void PhysicalObject_ProcessForce(PhysicalObject* o, Vector4* point, Vector4* dir, f32 scale)
{
    const Vector4 f = Scale(*dir, scale);
    o->force = Add(o->force, f);
    o->torque = Add(o->torque, Cross(Sub(*point, o->d.base.pos()), f));
}

// Turns the collected force and torque into velocity and momentum; the position is left to
// PhysicalObject_Move. A body without mass keeps its velocity.
void PhysicalObject_IntegrateNonLateral(PhysicalObject* o)
{
    Thing* t = &o->d.base;
    const f32 dt = g_fDeltaTimeSec;
    const f32 m = MassOf(t);
    if (m > 0.0f)
        t->vel = Add(t->vel, Scale(o->force, dt / m));
    t->vel.w = 0.0f;
    o->angMomentum = Add(o->angMomentum, Scale(o->torque, dt));
    // Cleared so that a force acts in one integration and not again in the next.
    o->force = o->torque = Vector4{0, 0, 0, 0};
    UpdateSpin(o);
}

// Flies the body through the frame in sub-steps. Each one sweeps the time that is left, moves and
// turns the body up to the first hit, answers that hit and goes on with the changed velocity.
// Destructible_Move finishes the frame, and takes over entirely for things that do not fly here.
s32 PhysicalObject_Move(Thing* thing)
{
    if ((thing->flags & (DESTRUCTIBLE_FLAG_REST_FALLBACK | THING_FLAG_DYNAMIC | THING_FLAG_AT_REST)) ||
        (thing->flags & THING_FLAG_RELEASED) || MassOf(thing) == 0.0f)
        return Destructible_Move(thing);
    // Pack numbers can drive a body past any finite place: it leaves the world
    // rather than hand the terrain queries a position they cannot index.
    const Vector4& p = thing->pos();
    if (!Finite(p.x) || !Finite(p.y) || !Finite(p.z) || !Finite(thing->vel.x) || !Finite(thing->vel.y) ||
        !Finite(thing->vel.z)) {
        Thing_ReleaseOp(thing);
        return 0;
    }
    // Repeated quaternion products drift away from unit length, so now and then the length is
    // brought back to 1. A zero or infinite length is left alone, as dividing by it would ruin the
    // rotation.
    if (Timer_Interrupt300()) {
        Quaternion& q = thing->quat;
        const f32 l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        if (l > 0.0f && Finite(l))
            q = Quaternion{q.x / l, q.y / l, q.z / l, q.w / l};
    }
    const f32 frame = std::isfinite(g_fDeltaTimeSec) ? g_fDeltaTimeSec : 0.0f;
    f32 elapsed = 0.0f;
    for (u32 count = 1;; count++) {
        // With a frame of 0.033 and a hit at 0.010, the next pass sweeps the remaining 0.023.
        f32 t = frame - elapsed;
        CollisionInfo hit{};
        const s32 hits = Thing_HitsTerrain(thing, &t, &hit);
        // Marks the collision box as out of date, since the position changes just below.
        thing->flags |= DESTRUCTIBLE_FLAG_TURNED;
        thing->pos().x += thing->vel.x * t;
        thing->pos().y += thing->vel.y * t;
        thing->pos().z += thing->vel.z * t;
        ThingOp<ThingRotationFn>(thing, THING_V_DYNAMIC_ROTATION)(thing, t);
        hit.thingA.v = H(thing);
        hit.thingB = {};
        // No time passed before the hit, so the body is stuck in the terrain and is taken out of
        // the world.
        if (hits && t == 0.0f) {
            Thing_ReleaseOp(thing);
            return 0;
        }
        if (hits)
            TerrainImpulse(thing, &hit);
        // The impact may have settled and released the thing, so the flag is read again here.
        // After the eighth sub-step the rest of the frame's time is dropped.
        if ((thing->flags & THING_FLAG_RELEASED) || count == kMaxSubSteps)
            break;
        elapsed += t;
        if (!(elapsed < frame))
            break;
    }
    return Destructible_Move(thing);
}

void PhysicalObject_DynamicCollideImpact(Thing* thing, CollisionInfo* hit, s32, f32 j)
{
    if (thing->flags & THING_FLAG_RELEASED)
        return;
    PhysicalObject* o = P(thing);
    const DestructibleInfo* info = Destructible_Info(&o->d);
    // The impulse over the mass is the change in speed along the normal.
    const f32 dv = j * InvMass(MassOf(thing));
    const Vector4 n{hit->normal.x, hit->normal.y, hit->normal.z, 0.0f};
    const Thing* other = hit->thingB.get();
    // Settling is tried on near-level ground (n.y above 0.9 is a slope under about 26 degrees),
    // for a light blow, against terrain or a thing that is itself at rest. After TerrainImpulse
    // the normal tested here is the one tilted by friction.
    if (info && (thing->flags & THING_FLAG_PUSHABLE) && n.y > 0.9f && std::fabs(dv) < 2.0f &&
        (!hit->thingB || (other && (other->flags & THING_FLAG_AT_REST)))) {
        if (Settle(o, info, hit))
            return;
    }
    thing->vel = Add(thing->vel, Scale(n, dv));
    // The same impulse acts at the contact point, so its lever arm from the centre adds angular
    // momentum.
    o->angMomentum = Add(o->angMomentum, Cross(Sub(hit->pos, thing->pos()), Scale(n, j)));
    // Limits the momentum first, so that the stored angVel is taken from the limited value.
    ClampSpin(o);
    UpdateSpin(o);
}

void PhysicalObject_GetInverseLocalInertiaTensor(Thing* thing, Vector4* out) { *out = P(thing)->invInertia; }

// Turns the body for one sub-step. The turn is built in the scratch matrix and box, each corner's
// path is tested against the terrain and answered with an impulse, and the new pose is taken over
// only if the turned box overlaps nothing.
void PhysicalObject_DynamicRotation(Thing* thing, f32 dt)
{
    if (thing->flags & (THING_FLAG_RELEASED | THING_FLAG_AT_REST))
        return;
    PhysicalObject* o = P(thing);
    const Vector4 w = Omega(o);
    const f32 speed = std::sqrt(Dot(w, w));
    // Avoids dividing by a spin near zero; the angle is then so small that the axis hardly
    // matters.
    const Vector4 axis = speed > 0.0001f ? Scale(w, 1.0f / speed) : w;
    Quaternion step, turned;
    GenerateQuaternion(&axis, &step, speed * dt);
    QuaternionMult(&step, &thing->quat, &turned);
    const Vector4 pos = thing->pos();
    Matrix4& m = s_turnMatrix;
    QuaternionToSubMatrix(&turned, &m);
    // The rotation rows do not include the position, and the shared matrix still holds that of its
    // last user.
    m.v[3] = pos;
    if (thing->flags & THING_FLAG_DEAD) {
        thing->quat = turned;
        thing->mtxRows = m;
        return;
    }
    const DestructibleInfo* info = Destructible_Info(&o->d);
    if (!info || info->type != DESTRUCTIBLE_BOX)
        return;
    const Vector4* bounds = BoxBounds(info);
    auto* old = static_cast<CollisionOBox*>(Destructible_GetOrientedCollision(thing));
    if (!bounds || !old)
        return;
    CollisionOBox& box = s_turnBox;
    box = {};
    BuildOOB(const_cast<Vector4*>(bounds), &m, &box);
    box.inUse = 1;

    f32 limit = dt;
    const f32 mass = MassOf(thing);
    for (u32 c = 0; c < 8 && limit > 5e-05f && dt > 0.0f; c++) {
        // The corner's average velocity over the turn: 0.03 units in 0.01 seconds is 3 units per
        // second.
        Vector4 cv = Scale(Sub(box.corners[c], old->corners[c]), 1.0f / dt);
        CollisionInfo hit{};
        thing->flags |= THING_FLAG_DEAD;
        s32 hits = 0;
        if (!(thing->flags & THING_FLAG_NO_TERRAIN_HITS))
            hits = RayHitsTerrain_Aux3(&old->corners[c], &cv, &limit, &hit);
        // Can be cleared outright, because a thing that already had this flag returned further up.
        thing->flags &= ~THING_FLAG_DEAD;
        if (!hits)
            continue;
        const Vector4 n{hit.normal.x, hit.normal.y, hit.normal.z, 0.0f};
        const f32 e = SurfaceOfHit(hit).restitution * Surface(DataSpan_At<SurfaceMaterial>(DataSpan_Of(info), info->material, 1)).restitution;
        const Vector4 r = Sub(hit.pos, thing->pos());
        // Uses the corner's velocity, not the body's, since it is the turn that drives the corner
        // into the ground.
        const f32 j = ContactImpulse(thing, n, r, Dot(n, cv), e);
        thing->vel = Add(thing->vel, Scale(n, j * InvMass(mass)));
        Push(thing, n);
        o->angMomentum = Add(o->angMomentum, Cross(r, Scale(n, j)));
        UpdateSpin(o);
    }
    // The pose stays as it was, but impulses from the corner hits above remain in velocity and
    // momentum.
    if (OBoxHitsTerrainAndObjectsZeroTime(&box, thing, nullptr))
        return; // a turn into an overlap is refused
    thing->quat = turned;
    thing->mtxRows = m;
    std::memcpy(static_cast<void*>(old), &box, sizeof box);
    // The copied box still names the rows of the scratch matrix. Pointing it at the thing's own
    // rows keeps the next body's turn from changing this one's box.
    old->axis[0].v = H(&thing->mtxRows.v[2]);
    old->axis[1].v = H(&thing->mtxRows.v[0]);
    old->axis[2].v = H(&thing->mtxRows.v[1]);
    thing->flags &= ~(THING_FLAG_MOVED | DESTRUCTIBLE_FLAG_TURNED);
}

// Adds the velocity of the surface at the hit, the body's own plus spin cross lever arm, so a ray
// can tell how fast the struck point moves. A distance of maxDist or more counts as a miss and
// leaves the hit unchanged.
f32 PhysicalObject_CollideWithRay(Thing* thing, Vector4* start, Vector4* dir, CollisionInfo* hit, f32 maxDist)
{
    const f32 dist = Destructible_CollideWithRay(thing, start, dir, hit, maxDist);
    if (hit && dist < maxDist) {
        const PhysicalObject* o = P(thing);
        hit->vel = Add(thing->vel, Cross(o->angVel, Sub(hit->pos, thing->pos())));
    }
    return dist;
}

// ---------------------------------------------------------------------------
// Movers.

s32 Mover_PreMove(Thing* thing)
{
    PhysicalObject* o = P(thing);
    Destructible* d = &o->d;
    const Vector4 zero{0, 0, 0, 0};
    const Anim* track = Mover_Track(d);
    const f32 dt = g_fDeltaTimeSec;
    // The negated test also catches an undefined frame time, and it guards the divisions by dt
    // below. Copying the present rotation makes the later Mover_DynamicRotation change nothing.
    if ((thing->flags & DESTRUCTIBLE_FLAG_MOVER_STOPPED) || !track || !(dt > 0.0f)) {
        thing->vel = zero;
        d->moverRot = thing->quat;
        o->angVel = zero;
        return 1;
    }
    d->trackPos += d->speed * dt;
    if (d->trackPos > track->maxTime) {
        // Carries the excess into the next round: on a track from 2 to 10, 10.5 becomes 2.5.
        d->trackPos -= track->maxTime - track->minTime;
        const AnimBone start = SampleTrack(track, track->minTime, thing);
        // Jumps to the start first; otherwise the velocity below would have to cover the whole way
        // from the end of the track back to its start in one frame.
        thing->pos().x = start.pos[0];
        thing->pos().y = start.pos[1];
        thing->pos().z = start.pos[2];
    }
    const AnimBone key = SampleTrack(track, d->trackPos, thing);
    const Vector4 keyPos{key.pos[0], key.pos[1], key.pos[2], 0.0f};
    if (!(thing->flags & THING_FLAG_DYNAMIC)) {
        QuaternionToSubMatrix(&key.rot, &thing->mtxRows);
        thing->pos() = keyPos;
        d->moverRot = thing->quat = key.rot;
    } else {
        // The speed that closes the gap in one frame: 0.5 units in 0.02 seconds is 25 units per
        // second.
        thing->vel = Scale(Sub(keyPos, thing->pos()), 1.0f / dt);
        d->moverRot = key.rot;
        Matrix4 cur = thing->mtxRows, want{}, rel{};
        // The transpose of a rotation is its inverse, so the product is the turn from the present
        // orientation to the key's. Its angle over dt gives the spin.
        TransposeSubMatrix(&cur);
        QuaternionToSubMatrix(&key.rot, &want);
        MultiplySubMatrix(&cur, &want, &rel);
        Quaternion q;
        SubMatrixToQuaternion(&rel, &q);
        Vector4 axis{0, 0, 0, 0};
        f32 angle = 0.0f;
        GenerateSpinAngleFromQuaternion(&q, &axis, &angle);
        o->angVel = Finite(angle) ? Scale(axis, angle / dt) : zero;
    }
    // Lets the next Mover_DynamicRotation act once.
    thing->flags &= ~DESTRUCTIBLE_FLAG_MOVER_TURNED;
    return 1;
}

// Sets the key's rotation in full on the first call after Mover_PreMove and ignores the time
// given. The flag makes further calls in the same frame do nothing.
void Mover_DynamicRotation(Thing* thing, f32)
{
    if (thing->flags & DESTRUCTIBLE_FLAG_MOVER_TURNED)
        return;
    thing->flags |= DESTRUCTIBLE_FLAG_MOVER_TURNED;
    Destructible* d = reinterpret_cast<Destructible*>(thing);
    thing->quat = d->moverRot;
    // Copied by value, because pos() refers to the thing's own storage, and put back once the
    // matrix has been rebuilt.
    const Vector4 pos = thing->pos();
    QuaternionToSubMatrix(&thing->quat, &thing->mtxRows);
    thing->pos() = pos;
}

// Samples the track at any time without moving the mover. Without a track the three output values
// are left unwritten, so the caller should set them beforehand.
void Mover_GetTrackPos(Destructible* d, f32* pos, f32 time)
{
    const Anim* track = Mover_Track(d);
    if (!track)
        return;
    const AnimBone key = SampleTrack(track, time, &d->base);
    pos[0] = key.pos[0];
    pos[1] = key.pos[1];
    pos[2] = key.pos[2];
}
