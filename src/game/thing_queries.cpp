// thing_queries.cpp -- what other components ask about the things in the
// world (rays, picks, lists, the thing a point looks at) and the release of
// every thing that points into a pack that is going away.
#include <cmath>

#include "audio.h"
#include "component_watch.h"
#include "components.h"
#include "math3d.h"
#include "pack_hooks.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "world.h"

namespace {

// Answers questions about the things in the pools of g_thingManager_VORDA and releases those that
// refer to a range of addresses. The ray and box queries ask the grid for candidates inside an
// axis-aligned box, drop some by flags and bounding spheres, and let the rest test themselves
// through their own method table. Rays shrink the caller's t to the nearest hit, so queries run
// one after another on the same t compete for the closest. The list queries and FindHost skip the
// grid and walk the pools in slot order. ThingManager_Invalidate empties shared holders first,
// then marks things as released, and returns their slots last.
Thing* T(u32 h) { return Port_Resolve<Thing>(h); }

constexpr u32 GRID_MASK_SOLIDS = 5;        // layers 0 and 2: cars, the drone, destructibles
constexpr u32 GRID_MASK_DESTRUCTIBLES = 4; // layer 2

// The box spanned by two points.
void Span(const Vector4& a, const Vector4& b, Vector4* lo, Vector4* hi)
{
    *lo = Vector4{std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z), 1.0f};
    *hi = Vector4{std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z), 1.0f};
}

// The direction need not be of unit length: t counts in lengths of dir, so dir (10, 0, 0) with t
// 0.5 lands 5 units along x. The w of start is carried over unchanged.
Vector4 Along(const Vector4& start, const Vector4& dir, f32 t)
{
    return Vector4{start.x + dir.x * t, start.y + dir.y * t, start.z + dir.z * t, start.w};
}

// The result is on the same scale as t, and callers count it as a hit only when it is below the
// limit they passed in.
f32 CastRay(Thing* t, Vector4* start, Vector4* dir, CollisionInfo* info, f32 limit)
{
    return ThingOp<ThingRayFn>(t, THING_V_COLLIDE_WITH_RAY)(t, start, dir, info, limit);
}

// The cast checks nothing, so this is only for things known to be destructibles. A missing record
// and a record without info both give null.
const DestructibleInfo* InfoOf(const Thing* t)
{
    const ThingRecord* rec = reinterpret_cast<const Destructible*>(t)->record.get();
    return rec ? rec->info.get() : nullptr;
}

bool Live(const Thing* t) { return !(t->flags & (THING_FLAG_RELEASED | THING_FLAG_FREE)); }

// The live slots of one pool in slot order, at most `max`.
template <class R, size_t N> s32 LiveSlots(R (&pool)[N], void** out, s32 max)
{
    s32 n = 0;
    // Live slots past max are dropped without notice, entries of out beyond the returned count are
    // left untouched, and a max of 0 or less writes nothing.
    for (size_t i = 0; i < N && n < max; i++)
        if (Live(&pool[i].base))
            out[n++] = &pool[i];
    return n;
}

// d = t.pos - pos at least 1 long and within about 37 degrees of dir.
bool Qualifies(const Thing* t, const Vector4& pos, const Vector4& dir)
{
    if (!Live(t))
        return false;
    const Vector4 d{t->pos().x - pos.x, t->pos().y - pos.y, t->pos().z - pos.z, 0.0f};
    const f32 lenSq = d.x * d.x + d.y * d.y + d.z * d.z;
    // Written as a negated comparison so that a NaN distance is refused too; it also keeps the
    // division below away from zero.
    if (!(lenSq >= 1.0f))
        return false;
    // Only d is normalised, so dir must have unit length. With dir (0, 0, 1), d (1, 0, 3) gives 3
    // / 3.16 = 0.95 and passes, while d (3, 0, 4) gives exactly 4 / 5 and fails the strict test.
    return (dir.x * d.x + dir.y * d.y + dir.z * d.z) / std::sqrt(lenSq) > 0.8f;
}

} // namespace

// ---------------------------------------------------------------------------
// Rays.

s32 RayHitsObjects_Aux(Vector4* start, Vector4* dir, f32* t, CollisionInfo* info)
{
    // The segment ends at the current t, not at the full length of dir, so a t already shortened
    // by an earlier test also shrinks the grid box.
    const Vector4 end = Along(*start, *dir, *t);
    Vector4 lo, hi;
    Span(*start, end, &lo, &hi);
    GridResult found[512];
    const u32 n = Grid_GetObjects(&lo, &hi, GRID_MASK_SOLIDS, found, 512);
    f32 best = *t;
    for (u32 i = 0; i < n; i++) {
        Thing* thing = T(found[i].id);
        if ((thing->flags & THING_FLAG_DEAD) || thing == g_pNoRayCollideThing)
            continue;
        // The cheap sphere test spares most misses the call through the method table.
        if (!SegmentVsSphere(start, &end, &thing->pos(), thing->radius))
            continue;
        // The best hit so far is the limit for the next candidate. From t 1, hits at 0.6, 0.4 and
        // 0.5 leave best at 0.4.
        const f32 h = CastRay(thing, start, dir, info, best);
        if (h < best)
            best = h;
    }
    // A hit exactly at the old t does not count, and on a miss t keeps its value.
    if (!(best < *t))
        return 0;
    *t = best;
    return 1;
}

s32 RayHitsTerrainAndObjects(Vector4* start, Vector4* dir, f32* t, CollisionInfo* info)
{
    const World* world = g_worldData.world.get();
    // Without a world or its collision data the objects are not tested either.
    if (!world || !world->collision)
        return 0;
    const s32 terrain = RayHitsTerrain_Aux3(start, dir, t, info);
    // Both tests share t, so an object only reports a hit if it is nearer than what the terrain
    // test left there; that is why its result takes precedence.
    return RayHitsObjects_Aux(start, dir, t, info) ? 1 : terrain;
}

u32 RayHitsObjects_GetObject(Vector4* start, Vector4* end, f32* t, s8 statics, s8 dynamics)
{
    Vector4 dir{end->x - start->x, end->y - start->y, end->z - start->z, 0.0f};
    // Here t is a fraction of the way from start to end: 1 is end itself, 0.5 the midpoint. The
    // grid box spans the whole segment, while p limits the sphere test to the part still of
    // interest.
    const Vector4 p = Along(*start, dir, *t);
    Vector4 lo, hi;
    Span(*start, *end, &lo, &hi);
    GridResult found[256];
    const u32 n = Grid_GetObjects(&lo, &hi, GRID_MASK_DESTRUCTIBLES, found, 256);
    f32 best = *t;
    u32 hit = 0;
    for (u32 i = 0; i < n; i++) {
        Thing* thing = T(found[i].id);
        if (thing->flags & THING_FLAG_DEAD)
            continue;
        const DestructibleInfo* d = InfoOf(thing);
        if (!d)
            continue;
        // Both values must be zero: a destructible that takes no damage but has armour counts as
        // dynamic. The two switches are on only at exactly 1, and with both off nothing can be
        // hit.
        const bool harmless = d->takesDamage == 0 && d->armour == 0;
        if (!((statics == 1 && harmless) || (dynamics == 1 && !harmless)))
            continue;
        if (!SegmentVsSphere(start, &p, &thing->pos(), thing->radius))
            continue;
        // The collision details are thrown away; the caller gets only the handle and t.
        CollisionInfo scratch{};
        const f32 h = CastRay(thing, start, &dir, &scratch, best);
        if (h < best) {
            best = h;
            hit = found[i].id;
        }
    }
    if (best < *t)
        *t = best;
    return hit;
}

// ---------------------------------------------------------------------------
// A box standing still against the terrain and the boxes of nearby things.

namespace {

// The box-shaped things of layers 0 and 2 near the thing whose spheres overlap its own.
template <class F> bool AnyNearBox(Thing* thing, u32 maxResults, F&& overlaps)
{
    Vector4 lo, hi;
    Thing_GetStaticRotationalMinMax(thing, &lo, &hi);
    GridResult found[256];
    // The caller's limit is capped at the size of the buffer: 96 stays 96, and 1000 would become
    // 256.
    const u32 n = Grid_GetObjects(&lo, &hi, GRID_MASK_SOLIDS, found, maxResults < 256 ? maxResults : 256);
    for (u32 i = 0; i < n; i++) {
        Thing* other = T(found[i].id);
        // The thing lies inside its own search box, so it has to be left out by hand.
        if (other == thing || (other->flags & THING_FLAG_DEAD) || other->collisionType != THING_COLLIDE_OBOX)
            continue;
        const Vector4 d{other->pos().x - thing->pos().x, other->pos().y - thing->pos().y,
                        other->pos().z - thing->pos().z, 0.0f};
        const f32 reach = thing->radius + other->radius;
        // Squares are compared to avoid a root. Radii 2 and 3 give 25, so centres exactly 5 apart
        // only touch and are skipped.
        if (!(d.x * d.x + d.y * d.y + d.z * d.z < reach * reach))
            continue;
        auto* box = static_cast<CollisionOBox*>(ThingOp<ThingOrientedCollisionFn>(other, THING_V_GET_ORIENTED_COLLISION)(other));
        // Stops at the first overlap in grid order, which need not be the deepest or nearest.
        if (box && overlaps(other, box))
            return true;
    }
    return false;
}

} // namespace

s32 OBoxHitsTerrainAndObjectsZeroTime(CollisionOBox* box, Thing* thing, CollisionInfo* info)
{
    if (!(thing->flags & THING_FLAG_NO_TERRAIN_HITS)) {
        f32 limit = 1.0f;
        Vector4 still = g_zeroVector;
        if (OBoxHitsTerrain(box, &still, &limit, info))
            return 1;
    }
    if (thing->flags & THING_FLAG_NO_OBJECT_HITS)
        return 0;
    // Object hits return 1 without passing info on; only the terrain test above receives it.
    return AnyNearBox(thing, 96, [box](Thing*, CollisionOBox* other) {
        Vector4 v0 = g_zeroVector, v1 = g_zeroVector;
        // With both velocities zero, a time below the full 1.0 can only mean that the boxes
        // already overlap.
        return OBoxHitsOBox(box, &v0, other, &v1, nullptr, 1.0f) < 1.0f;
    }) ? 1 : 0;
}

s32 OBoxHitsTerrainAndObjectsZeroTimeEdgesOnly(CollisionOBox* box, Thing* thing, CollisionInfo* info)
{
    if ((thing->flags & THING_FLAG_NO_TERRAIN_HITS) || !OBoxHitsTerrainZeroTimeEdgesOnly(box, info))
        return OBox_CollideAllThingsZeroTime(box, thing, info);
    return 1;
}

s32 OBox_CollideAllThingsZeroTime(CollisionOBox* box, Thing* thing, CollisionInfo* info)
{
    return AnyNearBox(thing, 256, [box, thing, info](Thing* other, CollisionOBox* otherBox) {
        if (!OBoxHitsOBoxZeroTime(box, otherBox, info))
            return false;
        // The caller may pass no info. Otherwise thingA is the thing being tested and thingB the
        // one it overlaps.
        if (info) {
            info->thingA = H32<Thing>::From(thing);
            info->thingB = H32<Thing>::From(other);
        }
        return true;
    }) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Lists and the thing a point looks at.

s32 ThingManager_GetActiveCars(void** out, s32 max) { return LiveSlots(g_thingManager_VORDA.cars, out, max); }
s32 ThingManager_GetActiveItems(void** out, s32 max) { return LiveSlots(g_thingManager_VORDA.items, out, max); }
s32 ThingManager_GetActiveSoundSequences(void** out, s32 max)
{
    return LiveSlots(g_thingManager_VORDA.soundSeqs, out, max);
}
// The caller's array must have room for 8 pointers.
s32 GetAllTargets(void** out) { return LiveSlots(g_thingManager_VORDA.cars, out, 8); }

// Returns the first match in the order cars, looker, creature, destructibles, not the nearest one.
// With no match it falls back to the looker slot, live or not, so the result is never null.
Thing* FindHost(Vector4* pos, Vector4* dir)
{
    ThingPools& p = g_thingManager_VORDA;
    for (CarA& car : p.cars)
        if (Qualifies(&car.base, *pos, *dir))
            return &car.base;
    if (Qualifies(&p.looker[0].base, *pos, *dir))
        return &p.looker[0].base;
    if (Qualifies(&p.creature[0].base, *pos, *dir))
        return &p.creature[0].base;
    for (Destructible& d : p.destructibles)
        if (Qualifies(&d.base, *pos, *dir))
            return &d.base;
    return &p.looker[0].base;
}

// ---------------------------------------------------------------------------
// Invalidation.

void ThingManager_Invalidate(u32 start, u32 end)
{
    WatchCall("ThingManager_Invalidate");
    ThingPools& p = g_thingManager_VORDA;
    if (!p.activeList.head)
        return;
    // A set spawned from the pack must not be found again by a pack loaded at the same address.
    SharedSlaveHolder_ReleaseRange(start, end);

    using Test = s8 (*)(Thing*, u32, u32);
    struct PoolTest {
        s32 type;
        Test refers;
    };
    // Debris, the looker and radar blips point into no pack of their own.
    static const PoolTest kTests[] = {
        {THING_PROJECTILE, Projectile_Invalidate}, {THING_DEBRIS, EventSeq_Invalidate},
        {THING_EMITTER, Emitter_Invalidate},       {THING_DESTRUCTIBLE, Destructible_Invalidate},
        {THING_ITEM, Item_Invalidate},             {THING_ATTACH, AttachThing_Invalidate},
        {THING_CREATURE, Creature_Invalidate},     {THING_RACK, WildCardRack_Invalidate},
        {THING_CAR, CarA_Invalidate},              {THING_PHYSICAL, Destructible_Invalidate},
        {THING_TRACER, Tracer_Invalidate},         {THING_POD, Pod_Invalidate},
        {THING_DRONE, Destructible_Invalidate},    {THING_MOTION, Motion_Invalidate},
        {THING_SOUNDSEQ, SoundSeq_Invalidate},
    };
    for (const PoolTest& k : kTests) {
        for (u32 i = 0, n = ThingManager_PoolSize(k.type); i < n; i++) {
            // Slots are walked by index, so no list link is followed that a release could change.
            Thing* t = ThingManager_Slot(k.type, i);
            // A released thing has already let go; its slot comes back with the next pass.
            if ((t->flags & (THING_FLAG_FREE | THING_FLAG_RELEASED)) || !k.refers(t, start, end))
                continue;
            if (k.type != THING_SOUNDSEQ) {
                ThingOp<ThingReleaseFn>(t, THING_V_RELEASE)(t);
                continue;
            }
            for (s32& source : reinterpret_cast<SoundSequence*>(t)->sources) {
                // A negative entry means no source; the test must come before the cast, which
                // would turn -1 into a huge index.
                if (source >= 0)
                    SoundSource_Stop(u32(source));
                source = -1;
            }
            Thing_Release(t);
        }
    }
    // The releases above leave the slots in place, so one pass at the end collects them from the
    // active list. Slaves on an owner's list wait for that list's own pass, as in
    // Thing_MoveSlaves.
    ThingManager_ReturnReleased(&p.activeList);
}
