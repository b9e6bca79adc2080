// blast.cpp -- explosions of effect scripts: damage and push for the things
// around a point, the rumble, and the screen flashes of the cars near it.
#include <cmath>

#include "collision.h"
#include "components.h"
#include "event_seq.h"
#include "game_settings.h"
#include "key_tracks.h"
#include "motion.h"
#include "particles.h"
#include "thing_kinds.h"
#include "thing_manager.h"

namespace {

constexpr u32 kDemoPlays = 408;
constexpr u32 kSkipFlags = THING_FLAG_DEAD | THING_FLAG_RELEASED | 0x1000000;

// The inner and outer radius: the first key of the range track.
bool Radii(const DataSpan& span, const BlastRecord* blast, f32* a, f32* b)
{
    const KeyPoint* key = blast->numRadiusKeys ? DataSpan_At<KeyPoint>(span, blast->radius, 1) : nullptr;
    if (!key) {
        EventSeq_LogOnce("a blast without its radius", Port_PtrToHandle(blast));
        return false;
    }
    *a = key->x;
    *b = key->y;
    return true;
}

f32 DistSq(const Vector4& p, const Vector4& q)
{
    const f32 dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
    return dx * dx + dy * dy + dz * dz;
}

// Full strength inside radius a, then a straight line to zero at b: with 10 and 30, a distance of
// 20 gives 0.5. Callers pass distances below b, so equal radii end in the first branch and never
// divide by zero.
f32 Falloff(f32 d2, f32 a, f32 b) { return d2 <= a * a ? 1.0f : (b - std::sqrt(d2)) / (b - a); }

// The team rule: 0 spares the blast owner's own things, 2 hits only them.
bool TeamSpares(u8 team, bool sameOwner) { return (sameOwner && team == 0) || (!sameOwner && team == 2); }

u32 GridMask(u8 targets)
{
    u32 mask = 0;
    if (targets & BLAST_TARGET_DESTRUCTIBLES)
        mask |= 1u << GRID_LAYER_DESTRUCTIBLES;
    if (targets & BLAST_TARGET_CARS)
        mask |= 1u << GRID_LAYER_CARS;
    if (targets & BLAST_TARGET_PROJECTILES)
        mask |= 1u << GRID_LAYER_PROJECTILES;
    return mask;
}

// A blast is stopped by terrain between its centre and the thing's position. Other things in the
// way give no cover.
bool Shielded(const Vector4& p, Thing* thing)
{
    Vector4 start = p, end = thing->pos();
    f32 t = 1.0f;
    CollisionInfo hit{};
    return RayHitsTerrain(&start, &end, &t, &hit) != 0;
}

void CarEffect(CarA* car, u8 effect)
{
    switch (effect) {
    case 2: {
        // In the cases here that set a slave weapon's speed, the weapon is stopped first and its
        // new speed is written afterwards.
        CarA_SlaveWeaponStop(car, 0);
        car->slaveWeaponRpm[0] = 9000;
        const Vector4 linear{}, angular{0.0f, -9.0f, 0.0f, 0.0f};
        CarA_StuntImpulse(car, &linear, &angular);
        break;
    }
    case 3:
        CarA_SlaveWeaponStop(car, 1);
        car->slaveWeaponRpm[1] = 5000;
        break;
    case 4:
        CarA_SlaveWeaponStop(car, 2);
        car->slaveWeaponRpm[2] = 0;
        break;
    case 5: {
        const CarAInfo* info = car->vehicleIface.get();
        // Health is filled up to the collider's maximum, and without a collider it is left alone.
        // The rest of the effect happens either way.
        if (const CarACollider* collider = info ? info->collider.get() : nullptr)
            car->base.health = collider->maxHealth;
        car->partVisMask = 0;
        MotionState_ReleaseSlavesByType(&car->motionState, 2);
        CarA_SlaveWeaponStop(car, 4);
        car->slaveWeaponRpm[4] = 0;
        break;
    }
    case 6:
        CarA_SlaveWeaponStop(car, 3);
        car->slaveWeaponRpm[3] = 0;
        break;
    default: break;
    }
}

// The push handed to the thing: heavy things take the force spread over their
// mass, light ones a capped burst.
f32 Push(Thing* thing, f32 force)
{
    const ThingGetMassFn mass = ThingOp<ThingGetMassFn>(thing, THING_V_GET_MASS);
    const f32 m = mass(thing);
    // An infinite or NaN mass yields no push, so a thing that reports itself immovable still gets
    // its impact and damage type, with zero force.
    if (!std::isfinite(m))
        return 0.0f;
    // The speed change is capped at 600 and then multiplied by the mass again. A force of 3000 on
    // mass 10 gives 300 and comes back as 3000, while on mass 2 it gives 1500, is cut to 600 and
    // comes back as 1200.
    f32 f = m > 0.01f ? force / m : force * 2000.0f;
    if (f > 600.0f)
        f = 600.0f;
    const f32 m2 = mass(thing);
    f = m2 * f;
    return std::isfinite(f) ? f : 0.0f;
}

void Hit(const DataSpan& span, const BlastDamage& dmg, Thing* thing, const Vector4& p, f32 s, EventSeq* source)
{
    const bool car = Thing_IsKind(thing, g_carAVTable);
    if (car)
        CarEffect(reinterpret_cast<CarA*>(thing), dmg.effect);
    // Debris is created before the impact is delivered, so it takes the position, rotation and
    // velocity the thing had before the push.
    if (dmg.hitDebris && DataSpan_At<EventSeqScript>(span, dmg.hitDebris, 1)) {
        DebrisParams seq{};
        seq.pos = thing->pos();
        seq.quat = thing->quat;
        seq.vel = thing->vel;
        seq.debris = dmg.hitDebris.v;
        ThingManager_VORDA_CreateThing(THING_DEBRIS, &seq);
    }
    const f32 force = Push(thing, dmg.force * s);

    const Vector4& q = thing->pos();
    Vector4 n{q.x - p.x, q.y - p.y, q.z - p.z, 0.0f};
    const f32 len2 = n.x * n.x + n.y * n.y + n.z * n.z;
    // A thing exactly at the centre has no direction away from it and is pushed straight up
    // instead of dividing by zero.
    if (len2 == 0.0f) {
        n = Vector4{0.0f, 1.0f, 0.0f, 0.0f};
    } else {
        const f32 k = 1.0f / std::sqrt(len2);
        n = Vector4{n.x * k, n.y * k, n.z * k, 0.0f};
    }
    CollisionInfo impact{};
    impact.pos = p;
    // For a car the point of impact is moved 2 units along the car's own up axis. The push
    // direction was worked out before and does not change.
    if (car) {
        const Vector4& up = thing->axis(1);
        impact.pos = Vector4{p.x + 2.0f * up.x, p.y + 2.0f * up.y, p.z + 2.0f * up.z, p.w};
    }
    impact.normal = n;
    impact.thingA = H32<Thing>::From(thing);
    impact.thingB.v = source ? Port_PtrToHandle(source) : 0;
    ThingOp<ThingImpactFn>(thing, THING_V_DYNAMIC_COLLIDE_IMPACT)(thing, &impact, dmg.damageType, force);
}

void Flashes(const BlastRecord* blast, const DataSpan& span, const Vector4& p, EventSeq* source)
{
    f32 a, b;
    if (!Radii(span, blast, &a, &b))
        return;
    const u32 owner = source ? source->base.player.v : 0;
    for (u32 h = g_thingManager_VORDA.activeList.head.v; h;) {
        Thing* t = Port_Resolve<Thing>(h);
        // The next link is read before the tests, so each early continue still moves on through
        // the list.
        h = t->next.v;
        if (TeamSpares(blast->team, owner == t->player.v))
            continue;
        if ((t->flags & THING_FLAG_RELEASED) || t->collisionType == THING_COLLIDE_NONE)
            continue;
        const f32 d2 = DistSq(t->pos(), p);
        // Unlike the damage, flashes walk the active list and not the grid, and take neither the
        // target mask nor terrain cover into account.
        if (d2 < b * b)
            FlashHolder_Add(reinterpret_cast<const FlashDef*>(blast), &p, s32(Port_PtrToHandle(t)), Falloff(d2, a, b));
    }
}

} // namespace

void Blast_Action(const BlastRecord* blast, const Vector4* pos, EventSeq* source)
{
    const DataSpan span = DataSpan_Of(blast);
    const BlastDamage* dmg = DataSpan_At<BlastDamage>(span, blast->damage, 1);
    if (!dmg) {
        EventSeq_LogOnce("a blast without its damage", Port_PtrToHandle(blast));
        return;
    }
    f32 a, b;
    if (!Radii(span, blast, &a, &b))
        return;
    const Vector4 p = *pos;
    // The grid is asked for a box around the outer radius. Its corners reach further than the
    // sphere, so the exact distance is tested again below.
    const Vector4 lo{p.x - b, p.y - b, p.z - b, 1.0f}, hi{p.x + b, p.y + b, p.z + b, 1.0f};
    GridResult found[BLAST_MAX_OBJECTS];
    const u32 n = Grid_GetObjects(&lo, &hi, GridMask(dmg->targets), found, BLAST_MAX_OBJECTS);
    const u32 owner = source ? source->base.player.v : 0;
    for (u32 i = 0; i < n; i++) {
        Thing* t = Port_Resolve<Thing>(found[i].id);
        if (!t)
            continue;
        // A blast without an owner treats nothing as its own: team 0 then spares nobody and team 2
        // spares everybody.
        if (TeamSpares(blast->team, owner && owner == t->player.v))
            continue;
        // Things at rest are passed over by damage type 0 but hit by the other types.
        if ((t->flags & THING_FLAG_AT_REST) && dmg->damageType == 0)
            continue;
        if (t->flags & kSkipFlags)
            continue;
        // Things that collide by ray alone are hit just when the blast targets projectiles.
        if (t->collisionType == THING_COLLIDE_NONE ||
            (t->collisionType == THING_COLLIDE_RAY && !(dmg->targets & BLAST_TARGET_PROJECTILES)))
            continue;
        const f32 d2 = DistSq(t->pos(), p);
        // The negated test also drops a thing whose distance is NaN.
        if (!(d2 < b * b))
            continue;
        // The ray comes last because it costs the most, so it is cast just for things that passed
        // the other tests.
        if (dmg->occluded && Shielded(p, t))
            continue;
        Hit(span, *dmg, t, p, Falloff(d2, a, b), source);
    }
}

void Blast_Play(const BlastRecord* blast, const Vector4* pos, EventSeq* source)
{
    // Damage, rumble and flash are independent switches of one record, so a blast can flash or
    // rumble without hurting anything.
    if (blast->blast)
        Blast_Action(blast, pos, source);
    // Rumble needs a nonzero entry among the three and is left out while the code variable is set.
    if (GameSettings_GetCodeVariable(kDemoPlays, 0) == 0 && (blast->rumble[0] || blast->rumble[1] || blast->rumble[2]))
        ForceFeedback_Play(blast, pos);
    if (blast->flash)
        Flashes(blast, DataSpan_Of(blast), *pos, source);
}
