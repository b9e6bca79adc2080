// smart_projectile.cpp -- homing shots: a target chosen once at launch in a
// cone ahead, then steered toward with a lead, rolling while far and turning
// proportionally when near; a shot behind its target either bursts on it or
// loses it, and a shot grazing a wall slides along it.
#include <cmath>

#include "components.h"
#include "math3d.h"
#include "projectile_local.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "weapons.h"

namespace {

constexpr f32 kPi = 3.14159265f;
constexpr f32 FAR_ROLL = 0.8f; // rad/s
constexpr f32 MAX_LEAD = 0.2f; // s

f32 Dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
f32 Length(const Vector4& v) { return std::sqrt(Dot(v, v)); }
Vector4 Sub(const Vector4& a, const Vector4& b) { return Vector4{a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }
// The limit must not be negative, because the range kept is -limit to limit.
f32 Clamp(f32 v, f32 limit) { return v < -limit ? -limit : v > limit ? limit : v; }

// The target is a handle kept from launch, so its thing may have been freed or released since;
// either flag makes it count as no target.
Thing* LiveTarget(const ThingSlotProjectile* p)
{
    Thing* t = p->target.get();
    return t && !(t->flags & (THING_FLAG_FREE | THING_FLAG_RELEASED)) ? t : nullptr;
}

bool IsActiveCar(const Thing* t)
{
    void* cars[16];
    const s32 n = ThingManager_GetActiveCars(cars, 16);
    for (s32 i = 0; i < n; i++)
        if (cars[i] == t)
            return true;
    return false;
}

// The axis may have any non-zero length, since a copy is normalised first; callers pass raw cross
// products.
void Rotate(Thing* t, const Vector4& axis, f32 angle)
{
    Vector4 a = axis;
    Normalise3(a);
    Quaternion q;
    GenerateQuaternion(&a, &q, angle);
    Projectile_Turn(t, q, false);
}

// Bursts on the target it has passed within the fuse radius.
void HitFromBehind(ThingSlotProjectile* p, const ProjectileInfo* info, Thing* target)
{
    Thing& t = p->base;
    if (info->impactFx)
        Projectile_AttachEffect(target, info->impactFx, t.pos(), t.quat, t.player.v, 0);
    // The shot never touched the target, so a contact is made up at the shot's position, with a
    // normal pointing from the target to the shot.
    CollisionInfo hit{};
    hit.pos = t.pos();
    hit.normal = Sub(t.pos(), target->pos());
    Normalise3(hit.normal);
    hit.thingA = H32<Thing>::From(&t);
    hit.thingB = H32<Thing>::From(target);
    ThingOp<ThingImpactFn>(target, THING_V_DYNAMIC_COLLIDE_IMPACT)(target, &hit, info->damageBase, 0.0f);
    Thing_ReleaseOp(&t);
    t.flags |= THING_FLAG_DEAD;
}

// Sets only the turn rates, which SmartProjectileA_Move later applies to the orientation. Without
// a live target the rates are zeroed and the shot flies straight.
void Steer(ThingSlotProjectile* p, const ProjectileInfo* info, const SmartProjParams* smart, f32 v, f32 dt)
{
    Thing& t = p->base;
    Thing* target = LiveTarget(p);
    if (!target || !smart) {
        p->target = {};
        p->turnX = p->turnY = p->turnZ = 0.0f;
        return;
    }
    const f32 dist = Length(Sub(t.pos(), target->pos()));
    f32 lead = v != 0.0f ? dist / v : 0.0f;
    if (lead > 2.0f)
        lead = (lead - 2.0f) * 0.3f + 2.0f;
    // With a distance of 30 and a speed of 100 the flight time is 0.3 s, cut to 0.2 s; a target
    // moving at 50 is then aimed at 10 units ahead of itself.
    lead = std::fmin(lead, MAX_LEAD);
    Vector4 aim = Projectile_TargetPoint(target), local;
    aim.x += target->vel.x * lead;
    aim.y += target->vel.y * lead;
    aim.z += target->vel.z * lead;
    InverseXformVec(&t.mtxRows, &aim, &local);
    // Behind the shot, a target is either burst on or dropped. The early return leaves the old
    // turn rates in place for this frame; after a drop, the next call zeroes them.
    if (local.z < 0.0f) {
        if (IsActiveCar(target) && info->proximityRadius > dist)
            HitFromBehind(p, info, target);
        else
            p->target = {};
        return;
    }
    if (dist > smart->dropRange) {
        p->turnZ = FAR_ROLL;
        // Level with the nose the yaw and pitch rates stay as they were.
        if (local.z > 0.0f) {
            const f32 rx = local.x / local.z, ry = local.y / local.z;
            // Rates build up over frames here. An offset of 2 at depth 10 gives rx 0.2; if turnX
            // is -0.1 the product is negative, so the shot is turning the wrong way and turnIn
            // applies instead of turnOut.
            p->turnX += rx * (rx * p->turnX < 0.0f ? smart->turnIn : smart->turnOut) * dt;
            p->turnY += -ry * (ry * p->turnY > 0.0f ? smart->turnIn : smart->turnOut) * dt;
        }
    } else if (local.z > 0.0f) {
        p->turnZ = 0.0f;
        // Near the target the rate is set afresh instead of accumulated: offset 3 at depth 30 with
        // a gain of 60 gives 0.1.
        p->turnX = local.x * smart->gain * (1.0f / 60.0f) / local.z;
        p->turnY = -smart->gain * local.y * (1.0f / 60.0f) / local.z;
    }
    p->turnX = Clamp(p->turnX, smart->turnMax);
    p->turnY = Clamp(p->turnY, smart->turnMax);
}

} // namespace

// Picks the target with the smallest angle off the nose among those in range, in the cone and not
// hidden by terrain. Nothing qualifying leaves the target empty.
void SmartProjectileA_AquireTarget(Thing* thing)
{
    ThingSlotProjectile* p = AsProjectile(thing);
    const ProjectileInfo* info = Projectile_Info(p);
    const SmartProjParams* smart = Projectile_Smart(info);
    p->target = {};
    if (!smart)
        return;
    void* cars[8];
    const s32 n = GetAllTargets(cars);
    const u32 source = Thing_GetSource(thing);
    // The field of view is the full cone in degrees: 90 becomes a half angle of about 0.785 rad.
    const f32 halfCone = smart->fov * kPi / 180.0f * 0.5f;
    Thing* best = nullptr;
    // Larger than any angle in radians, so the first target inside the cone is always taken.
    f32 bestAngle = 180.0f;
    for (s32 i = 0; i < n && i < 8; i++) {
        Thing* c = static_cast<Thing*>(cars[i]);
        if (c == thing || Port_PtrToHandle(c) == source)
            continue;
        const CollisionOBox* box =
            static_cast<const CollisionOBox*>(ThingOp<ThingOrientedCollisionFn>(c, THING_V_GET_ORIENTED_COLLISION)(c));
        Vector4 aim = box ? box->center : c->pos();
        aim.w = 1.0f;
        const Vector4 d = Sub(aim, thing->pos());
        if (Dot(d, d) < smart->minRange * smart->minRange)
            continue;
        f32 at = 1.0f;
        CollisionInfo hit{};
        Vector4 from = thing->pos();
        if (RayHitsTerrain(&from, &aim, &at, &hit))
            continue;
        Vector4 local;
        InverseXformVec(&thing->mtxRows, &aim, &local);
        // With invertZ set the cone opens behind the shot instead of ahead.
        if (smart->invertZ)
            local.z = -local.z;
        // Written as a negation so that a NaN depth is rejected as well.
        if (!(local.z >= 1.0f))
            continue;
        const f32 angle = ArcTan(std::sqrt(local.x * local.x + local.y * local.y), local.z);
        if (angle <= halfCone && angle < bestAngle) {
            bestAngle = angle;
            best = c;
        }
    }
    p->target.v = best ? Port_PtrToHandle(best) : 0;
}

s32 SmartProjectileA_PreMove(Thing* thing)
{
    ThingSlotProjectile* p = AsProjectile(thing);
    const ProjectileInfo* info = Projectile_Info(p);
    if (!info)
        return 1;
    const f32 dt = g_fDeltaTimeSec;
    const f32 s = Length(thing->vel);
    const Vector4& nose = thing->axis(2);
    if (!FloatsEqual(Length(Cross3(thing->vel, nose)), 0.0f, 0.05f) && s > 0.0f) {
        const Vector4 u{thing->vel.x / s, thing->vel.y / s, thing->vel.z / s, 0.0f};
        const f32 d = Dot(u, nose);
        // Realigns the nose with the velocity only when they are more than about 8 degrees apart;
        // nearly opposite directions are skipped too, as their cross product gives a poor axis.
        if (std::fabs(d) < 0.99f)
            Rotate(thing, Cross3(nose, u), std::acos(ClampUnit(d)));
    }
    const s32 timer = s32(p->timer) - g_iDeltaTimeMS;
    // Clamped before narrowing, as a wrapped value could turn positive and hold the shot again.
    p->timer = s16(timer < -32768 ? -32768 : timer);
    const f32 v = std::fmin(info->maxSpeed, s + info->thrust * dt);
    if (p->timer > 0) {
        // The delay holds the shot for this one frame only.
        p->timer = -1;
        return 0;
    }
    Steer(p, info, Projectile_Smart(info), v, dt);
    const Vector4& n = thing->axis(2);
    // The whole speed is put along the nose, so turning the nose is what bends the path.
    thing->vel = Vector4{n.x * v, n.y * v, n.z * v, 0.0f};
    return 1;
}

s32 SmartProjectileA_Move(Thing* thing)
{
    Projectile_MoveBase(thing);
    // The base move can release the shot, which must then not be turned or collided any more.
    if (thing->flags & THING_FLAG_RELEASED)
        return 1;
    ThingSlotProjectile* p = AsProjectile(thing);
    const f32 dt = g_fDeltaTimeSec;
    Quaternion qx, qy, qz, a, b, c;
    const Vector4 up = thing->axis(1), right = thing->axis(0), nose = thing->axis(2);
    GenerateQuaternion(&up, &qx, p->turnX * dt);
    GenerateQuaternion(&right, &qy, p->turnY * dt);
    GenerateQuaternion(&nose, &qz, p->turnZ * dt);
    // All three turns use the axes copied before any of them is applied; the matrix is rebuilt
    // from the combined quaternion afterwards.
    QuaternionMult(&thing->quat, &qx, &a);
    QuaternionMult(&qy, &a, &b);
    QuaternionMult(&qz, &b, &c);
    thing->quat = c;
    QuaternionToSubMatrix(&thing->quat, &thing->mtxRows);
    thing->flags |= 0x180;
    Thing_CollideWithForceBoxes(thing);
    return 1;
}

void SmartProjectileA_DynamicCollideImpact(Thing* thing, CollisionInfo* hit, s32 damage, f32 impulse)
{
    ThingSlotProjectile* p = AsProjectile(thing);
    if (++p->bounces > 8) {
        thing->flags |= THING_FLAG_STUCK;
        return;
    }
    // Only a contact lacking a thing on one side can be a graze; hits between two things go to the
    // ordinary impact below.
    if (hit && p->target && (!hit->thingA || !hit->thingB)) {
        const Vector4& nose = thing->axis(2);
        const f32 d = Dot(hit->normal, nose);
        // The normal faces against the nose on a head-on hit, where d is -1. Above -0.5 the shot
        // meets the surface at less than 30 degrees.
        if (d > -0.5f) {
            // Grazing a wall: turned along it, flying on at its speed.
            const f32 s = Length(thing->vel);
            // Leaves the nose at a right angle to the normal: at 110 degrees from it, the shot
            // turns by 20.
            Rotate(thing, Cross3(nose, hit->normal), std::acos(ClampUnit(d)) - kPi / 2.0f);
            const Vector4& n = thing->axis(2);
            thing->vel = Vector4{n.x * s, n.y * s, n.z * s, 0.0f};
            return;
        }
    }
    Projectile_DynamicCollideImpact(thing, hit, damage, impulse);
}
