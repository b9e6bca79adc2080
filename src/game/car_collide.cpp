// car_collide.cpp -- the car's collision operations: its mass, inertia,
// surface and shape for the thing manager's sub-steps, its rotation that
// refuses to turn a corner into something, and its response to a hit.
#include <cmath>
#include <cstdint>

#include "car_records.h"
#include "cara.h"
#include "collision.h"
#include "component_watch.h"
#include "data_gen.h"
#include "gfx.h"
#include "input.h"
#include "math3d.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"

using namespace CarRec;

namespace {

constexpr u32 THING_FLAG_REBUILD = 0x180;
constexpr u32 THING_FLAG_CARRIED = 0x8;
constexpr u32 CAR_STUNT_RUNNING = 0x2;
constexpr u32 CAR_GRIP_LOST = 0x10;
constexpr u32 CAR_CRASH_STEER = 0x2000;
constexpr u32 CAR_FRONT_FORCE_PLAYED = 0x10000;
constexpr u32 CAR_STUNT_HELD = 0x80000;
constexpr u8 TILT_NOSE_DOWN = 3;
constexpr s32 kStuckMs = 100;

/** The surface record a contact names: the car reads its effect tables and grip. */
struct SurfaceEffects {
    u32 unused00;
    f32 lowMin, lowMax;   // velocity change that maps onto the lower table
    f32 highMin, highMax; // and the upper one
    f32 grip;
    u8 pad18[44];
    u32 lowCount, lowList;   // event-sequence ids
    u32 highCount, highList;
};
static_assert(offsetof(SurfaceEffects, grip) == 20 && offsetof(SurfaceEffects, lowCount) == 68 &&
              sizeof(SurfaceEffects) == 84);

const SurfaceMaterial* Surface(u32 h) { return h ? At<SurfaceMaterial>(h) : nullptr; }
u32 SurfaceOf(Thing* t)
{
    const SurfaceMaterial* s = ThingOp<ThingSurfaceFn>(t, THING_V_GET_SURFACE_SCRIPT)(t);
    return s ? Port_PtrToHandle(s) : 0;
}
f32 RestitutionOf(Thing* t)
{
    const SurfaceMaterial* s = Surface(SurfaceOf(t));
    return s ? s->restitution : 0.0f;
}
bool IsCar(const Thing* t) { return t && Thing_IsKind(t, g_carAVTable); }
bool IsBlock(const Thing* t)
{
    return t && (Thing_IsKind(t, g_destructibleVTable) || Thing_IsKind(t, g_physicalObjectVTable));
}

/** The body point's frame: the car's matrix with its position moved to the body offset. */
Matrix4 BodyFrame(CarA* car)
{
    Matrix4 m = car->base.mtxRows;
    Vector4 p;
    XformVec(&car->base.mtxRows, &car->bodyOffset, &p);
    m.v[3] = Vector4{p.x, p.y, p.z, 1.0f};
    return m;
}

Vector4* BoxBounds(const CarACollider* collider) { return const_cast<Vector4*>(At<Vector4>(collider->box, 2)); }

void PointBoxAtCar(CollisionOBox* box, Matrix4& rows)
{
    box->axis[0] = H32<Vector4>::From(&rows.v[2]);
    box->axis[1] = H32<Vector4>::From(&rows.v[0]);
    box->axis[2] = H32<Vector4>::From(&rows.v[1]);
}

/** Impact rumble on the pad: a kick for hard hits, then a shake whose length grows with the hit. */
void ImpactRumble(s32 pad, f32 dv)
{
    f32 e = std::fabs(dv) * 0.06f;
    if (e > 2.0f) {
        Input_SetForceFeedback(pad, 0, 1.0f, 0.15f);
        e -= 1.0f;
    }
    if (e <= 1.0f)
        Input_SetForceFeedback(pad, 1, e, 0.3f);
    else
        Input_SetForceFeedback(pad, 1, 1.0f, e <= 2.0f ? 0.5f : e <= 4.0f ? 0.7f : 0.8f);
}

/** The impact effect of surface `m` for a velocity change dv, on the lower or upper table. */
void ImpactEffect(CarA* car, const CollisionInfo& hit, u32 m, f32 dv, bool lower)
{
    const SurfaceMaterial* head = Surface(m);
    const SurfaceEffects* s = head ? DataSpan_At<SurfaceEffects>(DataSpan_Of(head), m, 1) : nullptr;
    if (!s)
        return;
    const f32 lo = lower ? s->lowMin : s->highMin, hi = lower ? s->lowMax : s->highMax;
    const u32 count = lower ? s->lowCount : s->highCount;
    const u32* list = count ? DataSpan_Word<u32>(s, lower ? s->lowList : s->highList, count) : nullptr;
    if (!list || !(lo < hi))
        return;
    s64 i = s64(Port_FloatToInt<s32>((dv - lo) / (hi - lo) * f32(count))) - 1;
    if (i >= s64(count))
        i = s64(count) - 1;
    if (i < 0 || list[i] == 0)
        return;
    const Vector4& n = hit.normal;
    Quaternion q{0, 0, 0, 1};
    if (n.z < -0.98f) {
        const Vector4 x{1, 0, 0, 0};
        GenerateQuaternion(&x, &q, 3.14159265f);
    } else if (n.z <= 0.98f) {
        Vector4 axis{-n.y, n.x, 0, 0};
        const f32 len = MagnitudeVector(&axis);
        if (len != 0.0f)
            axis = Mul(axis, 1.0f / len);
        GenerateQuaternion(&axis, &q, std::acos(n.z));
    }
    DebrisParams p{};
    p.pos = hit.pos;
    p.quat = q;
    p.vel = car->base.vel;
    p.debris = list[i];
    p.owner = car->base.player.v;
    ThingManager_VORDA_CreateThing(THING_DEBRIS, &p);
}

/** One hit as the car meets it: who hit, the car's axes, and the contact the steps may move. */
struct Impact {
    Thing* thing;
    CarA* car;
    CollisionInfo* collision;
    f32 impulse;
    Player* player;
    bool human;
    Thing* thingA;
    Thing* thingB;
    const Vector4& side;
    const Vector4& up;
    const Vector4& fwd;
    Vector4 N;  // the contact's normal as it came
    Vector4 vi; // the car's velocity before the hit
    Vector4 P, n;
};

/** On its side or roof: a push away from the ground stalls the stunt and the car; a nose-first hit tilts it. */
void RolledOver(Impact& im)
{
    CarA* car = im.car;
    Thing* thing = im.thing;
    const CarAEngine* engine = Engine(car);
    const f32 k = Dot(im.up, im.n), s = Dot(im.up, thing->vel);
    if (s > 0.0f && (im.impulse >= 0.0f ? k < -0.5f : k > 0.5f)) {
        if (!(im.thingB && im.thingA && im.thingB->player.v == im.thingA->player.v))
            CarA_StuntFail(car);
        car->stuckTimer = kStuckMs;
        const f32 f = std::pow(0.9f, 60.0f * g_fDeltaTimeSec);
        car->angularMomentum = Mul(car->angularMomentum, f);
        thing->vel = Vector4{thing->vel.x * f, thing->vel.y * f, thing->vel.z * f, thing->vel.w};
        CarA_UpdateAngularVelocity(car);
    }
    if (std::fabs(Dot(im.side, im.n)) > 0.7f)
        car->stuckTimer = kStuckMs;
    if (std::fabs(Dot(im.fwd, im.n)) > 0.7f) {
        if (car->tiltState == 0) {
            CarA_SetBodyOffset(car, engine->bodyOffset[0], 1.0f - car->colliderMin.y, engine->bodyOffset[2]);
            car->tiltState = TILT_NOSE_DOWN;
        } else if (car->tiltState == TILT_NOSE_DOWN) {
            CarA_SetBodyOffset(car, engine->bodyOffset[0], engine->bodyOffset[1], engine->bodyOffset[2]);
            car->tiltState = 0;
        }
    }
    if (im.N.y > 0.7f && car->groundNormal.y < 0.5f)
        car->groundNormal = Vector4{0, 1, 0, car->groundNormal.w};
    car->transmissionFlags &= ~CAR_STUNT_HELD;
    MotionState_ReleaseSlavesByType(&car->motionState, 8);
}

/** A wall just above the centre plane is met level and lower. */
void MeetWallLevel(Impact& im)
{
    if (im.thingB || !(Dot(im.n, im.fwd) < -0.85f))
        return;
    Vector4 plane;
    Create_Plane(&plane, &im.up, &im.thing->pos());
    const f32 d = Distance_Plane(&plane, &im.P);
    if (d > 0.0f && d < 5.0f) {
        Add(im.n, im.up, -Dot(im.n, im.up));
        Add(im.P, im.up, -0.5f * d);
    }
}

/** The surface of the hit (the other thing's where the contact names none): its friction drags the car, its effect shows. */
void SurfaceResponse(Impact& im, f32 dv)
{
    Thing* thing = im.thing;
    CollisionInfo* collision = im.collision;
    u32 m = collision->material.v;
    bool surfaceSteps = true;
    if (!m) {
        if (!im.thingB) {
            surfaceSteps = false;
        } else {
            m = SurfaceOf(im.thingA == thing ? im.thingB : im.thingA);
            collision->material.v = m;
        }
    }
    const SurfaceMaterial* surface = surfaceSteps ? Surface(m) : nullptr;
    if (surface && im.impulse != 0.0f) {
        const f32 c = im.impulse > 0.0f ? -0.02f * surface->friction : 0.02f * surface->friction;
        if (Dot(im.n, im.up) < 0.5f) {
            const Vector4 before = thing->vel;
            Add(thing->vel, before, c);
            Add(im.n, before, 0.1f * c);
        }
    }
    if (surface && !im.thingB && Gfx_GetMinCameraDistSquared(&thing->pos()) < 10000.0f)
        ImpactEffect(im.car, *collision, m, dv, Dot(im.up, Sub(im.P, thing->pos())) < 0.0f);
}

/** Spin: a nose clipping a wall kicks the car round or loses its grip. */
void ImpactSpin(Impact& im)
{
    CarA* car = im.car;
    Thing* thing = im.thing;
    const Vector4 r = Sub(im.P, thing->pos());
    const Vector4 J = Mul(im.n, im.impulse);
    Vector4 T = Cross(r, J);
    const f32 a = Dot(r, im.side), b = Dot(Cross(J, r), im.up), f = Dot(r, im.fwd);
    if (std::fabs(Dot(im.N, im.up)) < 0.3f && f > 0.0f && car->numWheelsGrounded != 0 && a * b < 0.0f &&
        Dot(im.vi, im.fwd) > std::fabs(Dot(im.vi, im.side))) {
        if (!im.thingB || (RestitutionOf(im.thingA) > 0.0f && RestitutionOf(im.thingB) > 0.0f)) {
            if (im.player && im.player->throttle == 0)
                car->transmissionFlags |= CAR_GRIP_LOST;
            else
                car->gripBlend = 0.0f;
        }
        const f32 y = Dot(im.up, T);
        Add(T, im.up, -y);
        const auto carried = [](const Thing* t) { return t && (t->flags & THING_FLAG_CARRIED) && t->health != 0; };
        if (!im.thingB || carried(im.thingA) || carried(im.thingB)) {
            const f32 size = std::fabs(y) < 1200.0f ? 1200.0f : std::fabs(y) > 4500.0f ? 4500.0f : std::fabs(y);
            Add(T, im.up, y < 0.0f ? size : -size);
        }
    } else if (std::fabs(im.impulse) > 10.0f && !im.thingB && car->numWheelsGrounded != 0 &&
               std::fabs(Dot(im.up, im.N)) < 0.3f && std::fabs(Dot(im.side, im.N)) < 0.99f && f > 0.0f) {
        car->transmissionFlags |= CAR_CRASH_STEER;
    }
    Add(car->angularMomentum, T);
}

/** A person's wheel kicks back once for a hit from the front. */
void FrontalForce(Impact& im)
{
    CarA* car = im.car;
    if (!im.human || (car->transmissionFlags & CAR_FRONT_FORCE_PLAYED))
        return;
    const f32 s = std::fabs(im.impulse / 1000.0f) * 200.0f;
    Vector4 w = im.N;
    ProjectVectorToNormal(&im.side, &w);
    const f32 mag = MagnitudeVector(&w) * s;
    if (mag > 20.0f) {
        Wheel_StopCarAirborne(im.player->device);
        Wheel_PlayFrontalCollisionForce(im.player->device, mag > 255.0f ? u8(255) : Port_FloatToInt<u8>(mag));
        car->transmissionFlags |= CAR_FRONT_FORCE_PLAYED;
    }
}

} // namespace

f32 CarA_GetMass(Thing* thing) { return Collider(Car(thing))->mass; }

void CarA_GetInverseLocalInertiaTensor(Thing* thing, Vector4* out)
{
    const Matrix4& m = Car(thing)->inverseBodyInertia;
    out->x = m.m[0];
    out->y = m.m[5];
    out->z = m.m[10];
}

SurfaceMaterial* CarA_GetSurfaceScript(Thing* thing)
{
    return const_cast<SurfaceMaterial*>(Surface(Collider(Car(thing))->material.v));
}

void* CarA_GetOrientedCollision(Thing* thing)
{
    CarA* car = Car(thing);
    const CarACollider* collider = Collider(car);
    if (collider->type == 1) {
        OConvexHull* hull = car->hull.get();
        ConvexHull* src = const_cast<ConvexHull*>(At<ConvexHull>(collider->hull.v));
        if (!hull || !src)
            return nullptr;
        BuildOConvexHullOffset(hull, src, &thing->mtxRows, &car->bodyOffset);
        return hull;
    }
    if (collider->type != 0)
        return nullptr;
    if (thing->flags & THING_FLAG_REBUILD) {
        BuildOOBOffset(BoxBounds(collider), &thing->mtxRows, &car->bodyOffset, &car->orientedBox);
        thing->flags &= ~THING_FLAG_REBUILD;
    }
    return &car->orientedBox;
}

f32 CarA_CollideWithRay(Thing* thing, Vector4* start, Vector4* end, CollisionInfo* hit, f32 maxDist)
{
    CarA* car = Car(thing);
    Matrix4 m = BodyFrame(car);
    const f32 dist = PhysicalProperties_CollideWithRay(const_cast<CarACollider*>(Collider(car)), &m, start, end, maxDist, hit);
    if (hit && dist < maxDist)
        hit->vel = thing->vel;
    return dist;
}

void CarA_DynamicRotation(Thing* thing, f32 dt)
{
    CarA* car = Car(thing);
    const CarACollider* collider = Collider(car);
    const Vector4 w = car->localAxis;
    const f32 a = MagnitudeVector(&w);
    const Vector4 axis = a > 0.0001f ? Mul(w, 1.0f / a) : w;
    Quaternion turn, q;
    GenerateQuaternion(&axis, &turn, a * dt);
    QuaternionMult(&turn, &thing->quat, &q);
    CarA_StuntsGetNewOrientation(car, &q, dt);
    Matrix4 m = thing->mtxRows;
    QuaternionToSubMatrix(&q, &m);
    if (collider->type != 0)
        return;

    CollisionOBox* old = static_cast<CollisionOBox*>(CarA_GetOrientedCollision(thing));
    CollisionOBox box;
    BuildOOBOffset(BoxBounds(collider), &m, &car->bodyOffset, &box);
    // These impulses are made from the turn alone, so a box resting on a
    // corner or an edge takes one in every frame while it rests there. They
    // were made for frames of 1/60 s: a shorter frame takes its share of one
    // (the impulse grows with the point velocity it is given), or the car
    // would be lifted and rolled harder the higher the frame rate.
    const f32 share = Port_FrameShare();
    bool hitSomething = false;
    if (dt > 0.0f) {
        g_pNoRayCollideThing = thing;
        f32 t = dt;
        for (u32 i = 0; i < 8 && t > 0.0f; i++) {
            Vector4 start = old->corners[i];
            Vector4 v = Mul(Sub(box.corners[i], start), 1.0f / dt);
            CollisionInfo hit{};
            if (RayHitsTerrainAndObjects(&start, &v, &t, &hit)) {
                const SurfaceMaterial* s = Surface(hit.material.v);
                const Vector4 pushed = Mul(v, share);
                CarA_ProcessImpulse(thing, &hit.normal, &hit.pos, &pushed, s ? s->restitution : 0.0f);
                hitSomething = true;
            }
        }
        g_pNoRayCollideThing = nullptr;
    }
    if (hitSomething)
        return;
    CollisionInfo edge{};
    if (OBoxHitsTerrainAndObjectsZeroTimeEdgesOnly(&box, thing, &edge)) {
        const Vector4 v = Mul(Cross(w, Sub(edge.pos, thing->pos())), share);
        CarA_ProcessImpulse(thing, &edge.normal, &edge.pos, &v, 0.5f);
        return;
    }
    thing->quat = q;
    for (u32 r = 0; r < 3; r++)
        thing->mtxRows.v[r] = m.v[r];
    car->orientedBox = box;
    PointBoxAtCar(&car->orientedBox, thing->mtxRows);
    thing->flags &= ~THING_FLAG_REBUILD;
}

void CarA_DynamicCollideImpact(Thing* thing, CollisionInfo* collision, s32 damage, f32 impulse)
{
    WatchCall("CarA_DynamicCollideImpact", {damage, Port_FloatToInt<s64>(impulse), Port_FloatToInt<s64>(collision->pos.y)});
    CarA* car = Car(thing);
    const CarACollider* collider = Collider(car);
    Player* player = PlayerOf(thing);
    Impact im{thing,
              car,
              collision,
              impulse,
              player,
              player && Player_IsHuman(player),
              ThingAt(collision->thingA.v),
              ThingAt(collision->thingB.v),
              thing->mtxRows.v[0],
              thing->mtxRows.v[1],
              thing->mtxRows.v[2],
              collision->normal,
              thing->vel,
              collision->pos,
              collision->normal};

    if (im.up.y < 0.3f)
        RolledOver(im);
    MeetWallLevel(im);
    // Both come from pack data: at the ends of the range the level saturates rather than wrapping round.
    const s64 wide = s64(damage) - collider->damageThreshold;
    const s32 level = s32(wide > INT32_MAX ? INT32_MAX : wide < INT32_MIN ? INT32_MIN : wide);
    if (level >= 1 && car->slaveWeaponRpm[3] > 9999)
        CarA_TakeCollisionDamage(car, collision, level, impulse);
    if (im.thingB && IsCar(im.thingA) && IsCar(im.thingB))
        CarA_KnockItemLoose(car, impulse);

    const f32 dv = impulse / collider->mass;
    Add(thing->vel, im.n, dv);
    if (im.human && std::fabs(dv) > 0.0f)
        ImpactRumble(player->device, dv);
    SurfaceResponse(im, dv);
    ImpactSpin(im);
    FrontalForce(im);
    if (car->numWheelsGrounded <= 1)
        CarA_LimitAngularMomentum(car);
    CarA_UpdateAngularVelocity(car);

    if (thing->health <= 0)
        CarA_Die(car, collision);

    if (!im.thingB || IsBlock(im.thingA) || IsBlock(im.thingB)) {
        car->transmissionFlags &= ~CAR_STUNT_RUNNING;
        MotionState_ReleaseSlavesByType(&car->motionState, 4);
        ThingManagerList_RemoveReleasedThings(&car->motionState.slaves);
    }
    car->lowSpeedFlag = 0;
}
