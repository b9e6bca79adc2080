// thing_manager.cpp -- the thing pools and their lists, creation and the
// return of released things, the drawing walk, and the frame: time-of-impact
// sub-steps with push-apart and an impulse response.
#include "thing_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "component_watch.h"
#include "components.h"
#include "math3d.h"
#include "player.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "world.h"

// Things live in fixed arrays, one per type, and relinking 32-bit handles moves a slot between its
// type's free list and the list that owns it. Release has two stages: the kind's release operation
// runs first, and a later sweep takes things flagged as released off their list and frees their
// slots. A tick pre-moves the active things and gathers those that collide. It then repeats a
// cycle of finding the first hit, advancing to it and answering it, until the frame is used up;
// afterwards everything moves itself and the sweep runs. g_aCI remembers the pairs already pushed
// apart in the current tick. ThingManager_VORDA_CreateMain has to fill the free lists before
// anything can be created.
ThingPools g_thingManager_VORDA;
u32 g_frameCounter;
Thing* g_pNoRayCollideThing;
CollisionInfo g_aCI[THING_PAIR_SLOTS];

namespace {

// ---------------------------------------------------------------------------
// Handles and pools.

u32 H(const void* p) { return Port_PtrToHandle(p); }
// List links are handles too, so list walks resolve each step through here; handle 0 marks the end
// of a list.
Thing* T(u32 h) { return Port_Resolve<Thing>(h); }

// A slot array without its element type, so one loop can step through slots of any size by stride.
// Slot addresses are cast straight to Thing*, so each slot type must begin with its Thing part.
struct Pool {
    u8* base;
    u32 stride;
    u32 count;
    const ThingVTable* table;
};

// N is deduced from the array itself, so count follows the declared size of the pool without a
// second constant to keep in step.
template <class R, size_t N> Pool PoolOf(R (&slots)[N], const ThingVTable& table)
{
    return Pool{reinterpret_cast<u8*>(slots), u32(sizeof(R)), u32(N), &table};
}

// The same type number indexes freeList, so a case here ties a type to its array and its operation
// table. Numbers without a case land on the radar blips, so callers must check the range first.
Pool PoolAt(u32 type)
{
    ThingPools& p = g_thingManager_VORDA;
    switch (type) {
    case 0: return PoolOf(p.projectiles, g_projectileVTable);
    case 1: return PoolOf(p.eventSeqs, g_eventSeqVTable);
    case 2: return PoolOf(p.emitters, g_emitterVTable);
    case 3: return PoolOf(p.destructibles, g_destructibleVTable);
    case 4: return PoolOf(p.items, g_itemVTable);
    case 5: return PoolOf(p.attaches, g_attachVTable);
    case 6: return PoolOf(p.debris, g_debrisVTable);
    case 7: return PoolOf(p.creature, g_creatureVTable);
    case 8: return PoolOf(p.wildCardRacks, g_wildCardRackVTable);
    case 9: return PoolOf(p.cars, g_carAVTable);
    case 10: return PoolOf(p.physicalObjects, g_physicalObjectVTable);
    case 11: return PoolOf(p.looker, g_lookerVTable);
    case 12: return PoolOf(p.tracers, g_tracerVTable);
    case 13: return PoolOf(p.pod, g_podVTable);
    case 14: return PoolOf(p.drone, g_droneVTable);
    case 15: return PoolOf(p.motions, g_motionVTable);
    case 16: return PoolOf(p.soundSeqs, g_soundSeqVTable);
    default: return PoolOf(p.radarBlips, g_radarBlipVTable);
    }
}

ThingList& Active() { return g_thingManager_VORDA.activeList; }

// The thing must already be off its former list, because appending overwrites both links. t->type
// picks the free list, so it has to stay what CreateMain wrote.
void ReturnToPool(Thing* t)
{
    ThingManagerList_Append(&g_thingManager_VORDA.freeList[t->type], t);
    t->flags = (t->flags | THING_FLAG_FREE) & ~THING_FLAG_RELEASED;
}

// The removal pass without the call report: the frame and the releases run it
// on every list they touch.
void RemoveReleased(ThingList* list)
{
    for (u32 h = list->head.v; h;) {
        Thing* t = T(h);
        if (!(t->flags & THING_FLAG_RELEASED)) {
            h = t->next.v;
            continue;
        }
        // Slaves are released and swept before their owner's slot goes back, so their slots return
        // to the pools as well. The recursion reaches slaves of slaves.
        ThingManagerList_ReleaseAll(&t->slaves);
        RemoveReleased(&t->slaves);
        // This must be read before ThingManagerList_Remove, which clears the link; read
        // afterwards, it would end the walk at the first removal.
        h = t->next.v;
        ThingManagerList_Remove(list, t);
        ReturnToPool(t);
    }
}

void ReleaseEverything()
{
    SharedSlaveHolder_Release();
    // Things the first pass's RELEASE operations create go in the second.
    for (int pass = 0; pass < 2; pass++) {
        ThingManagerList_ReleaseAll(&Active());
        RemoveReleased(&Active());
    }
    // Relinks every slot as free, so a thing that outlived both passes is dropped from the active
    // list here.
    ThingManager_VORDA_CreateMain();
}

// ---------------------------------------------------------------------------
// Vectors.

Vector4 Add(const Vector4& a, const Vector4& b) { return Vector4{a.x + b.x, a.y + b.y, a.z + b.z, a.w}; }
// Like Add and Scale, this takes w from the first operand, so a position or velocity keeps its own
// w through the arithmetic. Dot ignores w.
Vector4 Sub(const Vector4& a, const Vector4& b) { return Vector4{a.x - b.x, a.y - b.y, a.z - b.z, a.w}; }
Vector4 Scale(const Vector4& a, f32 s) { return Vector4{a.x * s, a.y * s, a.z * s, a.w}; }
f32 Dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector4 Cross(const Vector4& a, const Vector4& b)
{
    return Vector4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
// Adds s x n to x, y and z, leaving w.
void AddScaled(Vector4& v, const Vector4& n, f32 s)
{
    v.x += n.x * s;
    v.y += n.y * s;
    v.z += n.z * s;
}
// A zero vector stays zero; dividing by its length would fill it with NaN.
void NormaliseIfNonZero(Vector4& v)
{
    const f32 len = std::sqrt(Dot(v, v));
    if (len != 0.0f) {
        v.x /= len;
        v.y /= len;
        v.z /= len;
    }
}

// Starting bound for a min/max search: the low corner begins at +kFar and the high one at -kFar,
// so the first point taken replaces both, provided coordinates stay inside this range.
constexpr f32 kFar = 99999.9f;
// Compared with a squared length to save the square root: 40000 stands for a push of length 200.
constexpr f32 kPushCapSq = 40000.0f;
constexpr f32 kSixtieth = 1.0f / 60.0f;

// ---------------------------------------------------------------------------
// Kinds and their records, as the frame reads them.

bool IsCar(const Thing* t) { return Thing_IsKind(t, g_carAVTable); }

const CarAInfo* CarInfo(const Thing* car)
{
    return reinterpret_cast<const CarA*>(car)->vehicleIface.get();
}

const CarAEngine* CarEngine(const Thing* car)
{
    const CarAInfo* info = CarInfo(car);
    if (!info)
        return nullptr;
    u32 engine;
    // The field is a 32-bit handle at a byte offset. memcpy reads it without going through a u32
    // pointer into an object of another type.
    memcpy(&engine, reinterpret_cast<const u8*>(info) + 0x80, 4); // CarAInfo.engine
    return Port_Resolve<const CarAEngine>(engine);
}

const CarACollider* CarCollider(const Thing* car)
{
    const CarAInfo* info = CarInfo(car);
    return info ? info->collider.get() : nullptr;
}

// Callers can read restitution and friction without a null test, because the default script stands
// in when the kind gives none.
const SurfaceMaterial& SurfaceOf(Thing* t)
{
    const SurfaceMaterial* s = ThingOp<ThingSurfaceFn>(t, THING_V_GET_SURFACE_SCRIPT)(t);
    return s ? *s : g_defaultSurfaceScript;
}

// The inverse mass, 0 for an immovable thing; false when the kind's mass
// is not a positive finite number.
bool InverseMass(Thing* t, f32* inv)
{
    // Zero health lifts the immovable rule, so a destroyed fixed or resting thing falls through to
    // its real mass. Returning true with an inverse of 0 is a valid answer, unlike the false
    // below, which cancels the whole impulse.
    if ((t->flags & (THING_FLAG_FIXED | THING_FLAG_AT_REST)) && t->health != 0) {
        *inv = 0.0f;
        return true;
    }
    const f32 mass = ThingOp<ThingGetMassFn>(t, THING_V_GET_MASS)(t);
    // Written as a negated comparison so that a NaN mass is refused as well.
    if (!(mass > 0.0f) || !std::isfinite(mass))
        return false;
    *inv = 1.0f / mass;
    return true;
}

// (I applied to r x n) x r, with I the thing's inverse inertia in world axes
// from the diagonal its kind gives in its own axes.
Vector4 RotationalTerm(Thing* t, const Vector4& r, const Vector4& n)
{
    Vector4 d{0, 0, 0, 0};
    ThingOp<ThingInertiaFn>(t, THING_V_GET_INV_INERTIA_TENSOR)(t, &d);
    const Vector4 c = Cross(r, n);
    Vector4 local;
    // The diagonal only holds in the thing's own axes, so the vector goes into them, is scaled per
    // axis and comes back to world axes. Respond dots the result with n to get the rotational
    // share of the impulse's denominator; a zero diagonal adds nothing.
    InverseXformVecOrientation(&t->mtxRows, &c, &local);
    const Vector4 scaled{local.x * d.x, local.y * d.y, local.z * d.z, 0.0f};
    Vector4 world;
    XformVecOrientation(&t->mtxRows, &scaled, &world);
    return Cross(world, r);
}

// Holds the velocity along n within [-lim, lim].
void ClampAlong(Thing* t, const Vector4& n, f32 lim, f32* v)
{
    // Only the part along n changes and sideways speed is kept, which needs n to be of unit
    // length. With *v at 50 and lim at 30, -20 x n is added. *v is updated too, so the caller's
    // copy still matches the velocity.
    if (*v > lim) {
        AddScaled(t->vel, n, lim - *v);
        *v = lim;
    } else if (*v < -lim) {
        AddScaled(t->vel, n, -lim - *v);
        *v = -lim;
    }
}

// True when the car's front (its third axis) meets the contact at its nose.
bool Rams(Thing* car, const CollisionInfo& hit)
{
    const CarACollider* col = CarCollider(car);
    const Vector4* box = col ? Port_Resolve<const Vector4>(col->box) : nullptr;
    if (!box)
        return false;
    // Distance of the contact ahead of the car's position along its front axis. With a body offset
    // of 0.1 and box[1].z at 2.0, a contact 2.2 ahead gives 2.1 against 2.0, inside the tolerance
    // of 0.3.
    const f32 along = Dot(car->axis(2), Sub(hit.pos, car->pos()));
    return FloatsEqual(along - reinterpret_cast<CarA*>(car)->bodyOffset.z, box[1].z, 0.3f) != 0;
}

s32 RamDamage(Thing* car, f32 j, const Vector4& n)
{
    const CarAEngine* eng = CarEngine(car);
    if (!eng)
        return 0;
    // Damage grows with the impulse and with how squarely the front axis lies along n. It is made
    // whole before the script's scale for a non-human driver is applied, and again after it, so
    // fractions do not carry through.
    f32 dmg = f32(Port_FloatToInt<s32>(j * eng->damageScale * Dot(car->axis(2), n)));
    Player* p = car->player.get();
    if (p && !Player_IsHuman(p))
        dmg = f32(Port_FloatToInt<s32>(dmg * AICarScript_DamageScale(p->aiScript)));
    return Port_FloatToInt<s32>(dmg);
}

void CarOnCarEffect(const CollisionInfo& hit, f32 vA, f32 vB)
{
    const WorldGameData* gd = World_GetGameData();
    if (!gd)
        return;
    // The normal points from B towards A, so a positive value means the cars are closing.
    const f32 rel = vB - vA;
    const f32 span = gd->impactFxMaxVel - gd->impactFxMinVel;
    // The negated test also turns away a NaN speed, and the zero-span test guards the division
    // below.
    if (!(gd->impactFxMinVel < rel) || gd->numImpactFx == 0 || span == 0.0f)
        return;
    const f32 count = f32(gd->numImpactFx);
    f32 idx = (rel - gd->impactFxMinVel) / span * count;
    // An index of 0 plays the first entry: there is none before it.
    const s32 whole = Port_FloatToInt<s32>(idx < count ? idx : count);
    // With limits 10 and 50 and four effects, a closing speed of 30 gives 20 / 40 * 4 = 2, so
    // entry 1 plays. Speeds above 50 are capped at 4, which is entry 3, the last.
    const u32 entry = whole > 0 ? u32(whole) - 1 : 0;
    const u32* fx = Port_Resolve<const u32>(gd->impactFx);
    if (!fx || entry >= gd->numImpactFx || fx[entry] == 0)
        return;
    DebrisParams p{};
    p.pos = hit.pos;
    p.quat = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
    p.vel = Vector4{0.0f, 0.0f, 0.0f, 1.0f};
    p.angVel = Vector4{0.0f, 0.0f, 0.0f, 1.0f};
    p.debris = fx[entry];
    ThingManager_VORDA_CreateThing(THING_DEBRIS, &p);
}

// The answer to the sub-step's one collision.
void Respond(CollisionInfo& hit, f32 remaining)
{
    Thing* A = T(hit.thingA.v);
    Thing* B = hit.thingB ? T(hit.thingB.v) : nullptr;
    Vector4 n = hit.normal;
    // Negative while A moves into the surface, since n points out of it towards A.
    f32 vA = Dot(n, A->vel);
    const SurfaceMaterial& sA = SurfaceOf(A);
    f32 elastA = sA.restitution;
    // damageA is what A will suffer and damageB what B will suffer, so each starts from the other
    // party's damage value. A ram between cars may replace them further down.
    s32 damageA = 0, damageB = A->damage;
    const SurfaceMaterial* mat = hit.material.get();

    // Applies only to a car against terrain whose second axis leans more than 60 degrees away from
    // the normal (cosine below 0.5).
    if (!B && IsCar(A) && Dot(A->axis(1), n) < 0.5f) {
        elastA *= CarA_GetImpactMultiplier(A, &hit, 1.0f);
        if (A->axis(1).y < 0.0f) { // on its roof
            const SurfaceMaterial& ground = mat ? *mat : g_defaultSurfaceScript;
            // The normal is bent towards the reverse of the motion, so the impulse also brakes the
            // slide. Ground friction 1.0 and car friction 0.5 give a blend of 0.3: seven tenths
            // normal, three tenths against the motion. The cap at 1 keeps the normal's share from
            // turning negative.
            f32 blend = ground.friction * 0.6f * sA.friction;
            blend = blend < 1.0f ? blend : 1.0f;
            Vector4 w = Scale(A->vel, -1.0f);
            NormaliseIfNonZero(w);
            n = Add(Scale(n, 1.0f - blend), Scale(w, blend));
            NormaliseIfNonZero(n);
            // The impact operations receive hit, so the bent normal is written back for them to
            // see the direction the impulse was worked out for. w is left alone.
            hit.normal.x = n.x;
            hit.normal.y = n.y;
            hit.normal.z = n.z;
        }
    }
    f32 invMassA = 0.0f, invMassB = 0.0f;
    bool impulse = InverseMass(A, &invMassA);

    // Against terrain, or a resting thing that has health and positive restitution, the car's
    // speed along n is limited. An impact multiplier of 0 leaves 30% of maxImpactVel and 1 leaves
    // all of it. This must come before vRel is formed, because it changes vA.
    if (IsCar(A) && (!B || (B->health != 0 && (B->flags & THING_FLAG_AT_REST) && SurfaceOf(B).restitution > 0.0f))) {
        if (const CarAEngine* eng = CarEngine(A))
            ClampAlong(A, n, eng->maxImpactVel * (0.7f * CarA_GetImpactMultiplier(A, &hit, 1.0f) + 0.3f), &vA);
    }
    const Vector4 rxnA = RotationalTerm(A, Sub(hit.pos, A->pos()), n);
    Vector4 rxnB{0, 0, 0, 0};
    f32 vRel, e, j = 0.0f;
    bool otherNegative;
    if (B) {
        f32 vB = Dot(n, B->vel);
        f32 elastB = SurfaceOf(B).restitution;
        impulse = InverseMass(B, &invMassB) && impulse;
        damageA = B->damage;
        if (B->type == u32(THING_CAR)) {
            elastB *= CarA_GetImpactMultiplier(B, &hit, -1.0f);
            if (A->type == u32(THING_CAR))
                CarOnCarEffect(hit, vA, vB);
        }
        // The mirror case: car B against a resting A that has health and bounce. Here the full
        // maxImpactVel is the limit, with no multiplier.
        if (B->type == u32(THING_CAR) && (A->flags & THING_FLAG_AT_REST) && A->health != 0 && elastA > 0.0f) {
            if (const CarAEngine* eng = IsCar(B) ? CarEngine(B) : nullptr)
                ClampAlong(B, n, eng->maxImpactVel, &vB);
        }
        rxnB = RotationalTerm(B, Sub(hit.pos, B->pos()), n);
        vRel = vA - vB;
        // The size of the product is the bounce: 0.5 and 0.4 give 0.2. The sign is kept apart,
        // because a negative restitution decides who receives the impulse further down.
        e = std::fabs(elastA * elastB);
        otherNegative = elastB < 0.0f;
    } else {
        vRel = vA;
        e = mat ? std::fabs(elastA * mat->restitution) : std::fabs(elastA);
        otherNegative = mat && mat->restitution < 0.0f;
    }
    // Two things without rotation and with inverse masses of 0.001 have a denominator of 0.002.
    // Closing at vRel = -10 with e = 0.2, they get j = 1.2 * 10 / 0.002 = 6000.
    const f32 denom = Dot(Add(rxnA, rxnB), n) + (invMassA + invMassB) * Dot(n, n);
    // Two immovable things without rotation, or a mass that is no mass: no impulse.
    if (impulse && denom != 0.0f && std::isfinite(denom))
        j = -(1.0f + e) * vRel / denom;
    if (!std::isfinite(j))
        j = 0.0f;
    if (B && IsCar(A) && IsCar(B)) {
        // The signs make a head-on ram positive for either car. A's front points against n, so its
        // dot product is negative and -j turns it round; B's front points along n and takes j as
        // it is. With j = 100, a damage scale of 0.5 and A's front exactly against n, B suffers
        // 50.
        if (Rams(A, hit))
            damageB = RamDamage(A, -j, n);
        if (Rams(B, hit))
            damageA = RamDamage(B, j, n);
    }
    // A party with negative restitution gives the other no impulse but can still receive one
    // itself. B's share has the opposite sign to A's.
    const f32 impA = otherNegative ? 0.0f : j;
    const f32 impB = elastA < 0.0f ? 0.0f : -j;
    ThingOp<ThingImpactFn>(A, THING_V_DYNAMIC_COLLIDE_IMPACT)(A, &hit, damageA, impA);
    // The grid box covers the path ahead at the present velocity. The speed clamps and the impact
    // can change that velocity, so the box is refitted, or later sub-steps would look for the
    // thing along its old path.
    Thing_DynamicGridMove(A, remaining);
    if (B) {
        ThingOp<ThingImpactFn>(B, THING_V_DYNAMIC_COLLIDE_IMPACT)(B, &hit, damageB, impB);
        Thing_DynamicGridMove(B, remaining);
    }
}

// Pushes a thing along n by `amount` into vel and pushVel, unless its
// push-outs this frame already reached the cap.
void Push(Thing* t, const Vector4& n, f32 amount)
{
    if (Dot(t->pushVel, t->pushVel) >= kPushCapSq)
        return;
    AddScaled(t->vel, n, amount);
    // The running total lets MoveAll take the push out of vel again once a tick passes without
    // one.
    AddScaled(t->pushVel, n, amount);
}

bool PairRecorded(u32 a, u32 b)
{
    // Matches in either order, because either of the two things can turn up as the mover.
    for (const CollisionInfo& ci : g_aCI)
        if ((ci.thingA.v == a && ci.thingB.v == b) || (ci.thingA.v == b && ci.thingB.v == a))
            return true;
    return false;
}

void RecordPair(u32 a, u32 b)
{
    // A slot is free while thingA is empty. Slots are emptied only at the start of a tick, so a
    // recorded pair is skipped for the rest of that tick.
    for (CollisionInfo& ci : g_aCI)
        if (!ci.thingA) {
            ci.thingA.v = a;
            ci.thingB.v = b;
            return;
        }
    // "out of CI slots": the pair is pushed again whenever it is met.
}

// Serves both as the depth limit that separates a push from a lift and as the height of the lift.
// It is shared by all movers and goes to 0.3 once a contact deeper than the limit is met.
f32 s_nearOffset = 0.2f;
bool s_moverOverflowLogged;

// The terrain part of one mover's test in a sub-step.
void TestTerrain(Thing* m, f32& dt, CollisionInfo& hit)
{
    // The test may shorten dt even when the contact is then handled by a push, so the old value is
    // kept to be put back.
    const f32 before = dt;
    CollisionInfo probe{};
    if (!Thing_HitsTerrain(m, &dt, &probe))
        return;
    const u32 mh = H(m);
    if (probe.type == COLLISION_OVERLAP) {
        // Already in the terrain: pushed out, not stopped.
        const f32 d = Dot(m->vel, probe.normal);
        if (d < 0.0f) {
            m->flags |= THING_FLAG_PUSHED | THING_FLAG_TERRAIN_PUSHED;
            // Acts only on a thing moving inwards, and leaves it moving outwards at 15.5. For d =
            // -4 the push is 19.5, and -4 + 19.5 = 15.5.
            Push(m, probe.normal, d <= 15.5f ? 15.5f - d : 0.0f);
        }
        dt = before;
        return;
    }
    if (probe.type == COLLISION_NEAR_CONTACT) {
        const f32 depth = Distance_Plane(&probe.normal, &probe.pos);
        if (depth < -s_nearOffset) {
            s_nearOffset = 0.3f;
            CollisionInfo ray{};
            f32 limit = 1.5f;
            Vector4 n = RayHitsTerrain(&m->pos(), &probe.pos, &limit, &ray) ? ray.normal : probe.normal;
            Push(m, n, 10.0f);
            dt = before;
            m->flags |= THING_FLAG_PUSHED | THING_FLAG_MOVED;
            // Unlike the overlap case above, which returns early, this contact goes on into hit
            // and can be answered by Respond.
            probe.type = COLLISION_OVERLAP;
        } else {
            // The lift is taken once a frame while the box rests in the band:
            // a short frame takes its share, or a resting box would climb
            // faster the higher the frame rate.
            m->flags |= THING_FLAG_MOVED;
            AddScaled(m->pos(), probe.normal, s_nearOffset * Port_FrameShare());
            probe.type = 0;
        }
    }
    hit = probe;
    hit.thingA.v = mh;
    // An empty thingB is how Respond recognises a hit on terrain.
    hit.thingB = {};
}

// The things part of one mover's test in a sub-step.
void TestThings(Thing* m, f32 remaining, f32& dt, CollisionInfo& hit)
{
    Vector4 lo, hi;
    // The box covers the path over all the time that is left, so it also finds things the mover
    // would only reach late in the frame.
    Thing_GetDynamicMinMax(m, &lo, &hi, remaining);
    GridResult found[THING_MAX_MOVERS];
    // A fixed mover leaves out the third layer bit. Two fixed things are turned away again below,
    // whichever layer the other came from.
    const u32 mask = (m->flags & THING_FIXED_MASK) ? 0x3 : 0x7;
    const u32 count = Grid_GetObjects(&lo, &hi, mask, found, THING_MAX_MOVERS);
    const u32 mh = H(m);
    const u32 mSource = Thing_GetSource(m);
    for (u32 i = 0; i < count; i++) {
        Thing* o = T(found[i].id);
        const u32 oh = found[i].id;
        // A thing does not collide with its source, whichever of the two is the mover.
        if (mSource == oh || Thing_GetSource(o) == mh)
            continue;
        if (!(o->flags & (THING_FLAG_DYNAMIC | THING_FLAG_HITTABLE)))
            continue;
        // FindFirstHit sets the collision-pass flag on each mover as its turn comes, so a later
        // mover skips the earlier ones and a pair of movers is tested at most once in a sub-step.
        if (o->flags & (THING_FLAG_RELEASED | THING_FLAG_IN_COLLISION_PASS | THING_FLAG_STUCK | THING_FLAG_DEAD))
            continue;
        if ((m->flags & THING_FIXED_MASK) && (o->flags & THING_FIXED_MASK))
            continue;
        if (PairRecorded(mh, oh))
            continue;
        const f32 before = dt;
        CollisionInfo probe{};
        if (!Thing_TestThingCollision(m, o, &dt, &probe))
            continue;
        // Only two things that both have positive restitution and health are pushed apart. An
        // overlap that fails this test is recorded as an ordinary hit below.
        if (probe.type == COLLISION_OVERLAP && SurfaceOf(m).restitution > 0.0f && SurfaceOf(o).restitution > 0.0f &&
            m->health > 0 && o->health > 0) {
            const Vector4 n = probe.normal;
            const f32 dA = Dot(m->vel, n), dB = Dot(o->vel, n);
            m->flags |= THING_FLAG_PUSHED;
            o->flags |= THING_FLAG_PUSHED;
            // Each thing is brought to at least 5.5 away from the other along n. With dA = -2 and
            // dB = 1 the pushes are 7.5 and 6.5, leaving m at +5.5 and o at -5.5. A thing already
            // parting faster gets no push.
            f32 pushA = 5.5f - dA > 0.0f ? 5.5f - dA : 0.0f;
            f32 pushB = dB + 5.5f > 0.0f ? dB + 5.5f : 0.0f;
            constexpr u32 kHeld = THING_FLAG_AT_REST | THING_FLAG_TERRAIN_PUSHED | THING_FLAG_FIXED;
            // A held thing does not give way, so the other takes both shares: 7.5 and 6.5 become
            // 14 for one and 0 for the other. m is asked first, so if both are held, the push goes
            // to o.
            if (m->flags & kHeld) {
                pushB += pushA;
                pushA = 0.0f;
                m->flags &= ~THING_FLAG_PUSHED;
            } else if (o->flags & kHeld) {
                pushA += pushB;
                pushB = 0.0f;
                o->flags &= ~THING_FLAG_PUSHED;
            }
            Push(m, n, pushA);
            Push(o, n, -pushB);
            RecordPair(mh, oh);
            // An overlap settled by pushing must not cut the sub-step short, so the time from
            // before the test comes back.
            dt = before;
            continue;
        }
        // Replaces a hit found earlier in the sub-step. dt is carried from test to test as the
        // time limit, so hit goes along with the shortened dt.
        hit = probe;
        hit.thingA.v = mh;
        hit.thingB.v = oh;
        hit.material = {};
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Lists.

void ThingManagerList_Append(ThingList* list, Thing* thing)
{
    // Links in at the head, so the newest thing comes first and a walk already under way does not
    // meet things added during it. The thing must be on no list, because both its links are
    // overwritten.
    const u32 h = H(thing);
    thing->prev = {};
    thing->next = list->head;
    if (list->head)
        T(list->head.v)->prev.v = h;
    list->head.v = h;
}

void ThingManagerList_Remove(ThingList* list, Thing* thing)
{
    // A thing without prev is taken to be the head, so it must really be on this list; otherwise
    // the list's head would be replaced by a foreign link.
    if (thing->prev)
        T(thing->prev.v)->next = thing->next;
    else
        list->head = thing->next;
    if (thing->next)
        T(thing->next.v)->prev = thing->prev;
    thing->prev = {};
    thing->next = {};
}

Thing* ThingManagerList_GetByType(ThingList* list, s32 type)
{
    if (!list)
        return nullptr;
    for (u32 h = list->head.v; h;) {
        Thing* t = T(h);
        if (t->type == u32(type))
            return t;
        h = t->next.v;
    }
    return nullptr;
}

// Compares addresses along the list. A null list counts as empty and gives 0.
s32 ThingManagerList_Get(ThingList* list, Thing* target)
{
    for (u32 h = list ? list->head.v : 0; h;) {
        Thing* t = T(h);
        if (t == target)
            return 1;
        h = t->next.v;
    }
    return 0;
}

void ThingManagerList_ReleaseAll(ThingList* list)
{
    for (u32 h = list->head.v; h;) {
        Thing* t = T(h);
        // The next handle is taken before the release operation runs, so the walk does not depend
        // on what that does to the thing's links. Nothing is unlinked here; that is left to the
        // sweep.
        h = t->next.v;
        ThingOp<ThingReleaseFn>(t, THING_V_RELEASE)(t);
    }
}

void ThingManagerList_RemoveReleasedThings(ThingList* list)
{
    WatchCall("ThingManagerList_RemoveReleasedThings");
    RemoveReleased(list);
}

void ThingManagerList_ReleaseAndRemoveAll(ThingList* list)
{
    ThingManagerList_ReleaseAll(list);
    RemoveReleased(list);
}

void ThingManagerList_ReleaseSlavesBySlaveType(ThingList* list, u8 tag)
{
    for (u32 h = list->head.v; h;) {
        Thing* t = T(h);
        // Matches slaveTag, which is a different field from the slaveBone that
        // ThingManager_VORDA_CreateSlave fills in.
        if (t->slaveTag != tag) {
            h = t->next.v;
            continue;
        }
        ThingOp<ThingReleaseFn>(t, THING_V_RELEASE)(t);
        h = t->next.v;
        // The slot goes back at once, without waiting for a sweep or looking at the released flag.
        // The next handle is read just before, since removal clears it.
        ThingManagerList_Remove(list, t);
        ReturnToPool(t);
    }
}

void ThingManager_ReturnReleased(ThingList* list) { RemoveReleased(list); }

// This range check is what keeps a bad type number away from PoolAt, whose default would answer
// with the radar blips.
u32 ThingManager_PoolSize(s32 type) { return type >= 0 && type < s32(THING_POOL_COUNT) ? PoolAt(u32(type)).count : 0; }

Thing* ThingManager_Slot(s32 type, u32 index)
{
    // A type out of range has a pool size of 0, so this one test refuses both a bad type and a bad
    // index.
    if (index >= ThingManager_PoolSize(type))
        return nullptr;
    const Pool pool = PoolAt(u32(type));
    return reinterpret_cast<Thing*>(pool.base + size_t(index) * pool.stride);
}

void Thing_ReleaseOp(Thing* thing)
{
    if (!thing)
        return;
    WatchCall("Thing_ReleaseOp", {s64(thing->type)});
    // Only the kind's operation runs. The thing stays linked until a sweep of its list finds the
    // released flag.
    ThingOp<ThingReleaseFn>(thing, THING_V_RELEASE)(thing);
}

// ---------------------------------------------------------------------------
// Creation.

Thing* ThingManager_Alloc(s32 type)
{
    if (type < 0 || type >= s32(THING_POOL_COUNT))
        return nullptr;
    ThingList& free = g_thingManager_VORDA.freeList[type];
    // An empty free list means every slot is in use. Pools do not grow, so callers have to cope
    // with null.
    if (!free.head)
        return nullptr;
    Thing* t = T(free.head.v);
    free.head = t->next;
    if (t->next)
        T(t->next.v)->prev = {};
    t->prev = {};
    t->next = {};
    // The slot comes back on no list, with its flags and contents as they were, so it is not ready
    // for use until its kind's init operation has run.
    return t;
}

Thing* ThingManager_VORDA_CreateThing(s32 type, void* params)
{
    WatchCall("ThingManager_VORDA_CreateThing", {type});
    if (type == THING_CAR && params)
        WatchFact("car params", 0, 0, params);
    if (type == THING_DEBRIS && params)
        WatchFact("event sequence params", 0, 0, params);
    if (params)
        WatchFact("thing params", type, 0, params);
    Thing* t = ThingManager_Alloc(type);
    if (!t)
        return nullptr;
    // The thing joins the list before its init runs, so things created by that init land ahead of
    // it. Only a car's refusal is acted on; for other types a failed init still leaves the thing
    // active.
    ThingManagerList_Append(&Active(), t);
    // A car refuses a record it cannot drive on; its slot goes straight back.
    if (!ThingOp<ThingInitFn>(t, THING_V_INIT)(t, params) && type == THING_CAR) {
        ThingManagerList_Remove(&Active(), t);
        ReturnToPool(t);
        return nullptr;
    }
    return t;
}

Thing* ThingManager_VORDA_CreateSlave(s32 type, void* params, u8 id)
{
    if (params)
        WatchFact("thing params", type, 1, params);
    // A slave is not put on the active list or any other. The caller has to link it to its owner,
    // or no sweep will ever return its slot.
    Thing* t = ThingManager_Alloc(type);
    if (!t)
        return nullptr;
    ThingOp<ThingInitFn>(t, THING_V_INIT)(t, params);
    t->flags |= THING_FLAG_SLAVE;
    t->slaveBone = id;
    return t;
}

// ---------------------------------------------------------------------------
// Life cycle.

void ThingManager_VORDA_CreateMain()
{
    ThingPools& p = g_thingManager_VORDA;
    // All the heads are emptied before any slot is linked, since old links into the same slots
    // would otherwise mix with the new ones.
    p.activeList.head = {};
    for (u32 type = 0; type < THING_POOL_COUNT; type++)
        p.freeList[type].head = {};
    for (u32 type = 0; type < THING_POOL_COUNT; type++) {
        const Pool pool = PoolAt(type);
        const u32 table = H(*pool.table);
        for (u32 i = 0; i < pool.count; i++) {
            Thing* t = reinterpret_cast<Thing*>(pool.base + size_t(i) * pool.stride);
            t->vtable.v = table;
            if (type == u32(THING_PROJECTILE))
                reinterpret_cast<ThingSlotProjectile*>(t)->lensFlare = -1;
            t->flags |= THING_FLAG_FREE;
            t->slaves.head = {};
            t->type = type;
            // Insertion at the head leaves the last slot in front, so a pool of three hands out
            // slots 2, 1 and 0 in that order.
            ThingManagerList_Append(&p.freeList[type], t);
        }
    }
}

void ThingManager_VORDA_Create()
{
    OBoxHolder_Init();
    OConvexHullHolder_Init();
    ThingManager_VORDA_CreateMain();
    CollisionPairCache_Clear();
    CollisionTriCache_Clear();
    SharedSlaveHolder_ClearAll();
}

void ThingManager_VORDA_Destroy()
{
    ThingManagerList_ReleaseAll(&Active());
    ThingPools& p = g_thingManager_VORDA;
    // Slots are not returned one by one. With every head empty, ThingManager_Alloc gives null
    // until CreateMain links the pools again.
    p.activeList.head = {};
    for (u32 type = 0; type < THING_POOL_COUNT; type++)
        p.freeList[type].head = {};
}

void ThingManager_VORDA_Init()
{
    WatchCall("ThingManager_VORDA_Init");
    ReleaseEverything();
    MatrixCache_Init();
    Port_ResetEvenSteps();
}

void ThingManager_VORDA_Release()
{
    WatchCall("ThingManager_VORDA_Release");
    ReleaseEverything();
}

void ThingManager_VORDA_Render()
{
    for (u32 h = Active().head.v; h;) {
        Thing* t = T(h);
        h = t->next.v;
        if (t->flags & (THING_FLAG_RELEASED | THING_FLAG_HIDDEN))
            continue;
        // Culling goes by the owner's sphere alone, so an owner out of view also keeps its slaves
        // from being drawn.
        if (!Gfx_FrustrumCullSphereTestAllWindows(&t->pos(), t->radius))
            continue;
        ThingOp<ThingDrawFn>(t, THING_V_DRAW)(t);
        // Names the owner while its slaves draw. It is reset to null after the loop so that no
        // later code sees a stale thing.
        g_pNoRayCollideThing = t;
        Thing_DrawSlaves(t);
    }
    g_pNoRayCollideThing = nullptr;
}

// ---------------------------------------------------------------------------
// The frame.

void ThingManager_VORDA_Heartbeat()
{
    if (g_bFreezeWorld) {
        ThingManager_MoveLookerOnly();
        return;
    }
    // A frame well over 1/60 s (30 Hz, a late frame) moves as sub-frames of
    // about 1/60 s: the cars' springs, tyres and corner tests are tuned for
    // frames of that length and roll over in longer ones. Frames that come
    // unevenly move them in even steps (Port_EvenStepUs): a short step next
    // to a long one tips a car in a turn that steady frames take it round.
    const PortFrameTime frame = Port_SaveFrameTime();
    const u32 stepUs = Port_EvenStepUs();
    if (stepUs != Port_FrameUs())
        Port_SetThingFrame(stepUs);
    const u32 n = Port_SubFrames();
    if (n <= 1) {
        ThingManager_MoveThings_VORDA_SUBTICK();
        Port_RestoreFrameTime(frame);
        return;
    }
    // Saved a second time because the even step may have replaced the frame's length. The
    // sub-frames divide this one, while `frame` is what gets restored at the end.
    const PortFrameTime whole = Port_SaveFrameTime();
    // A key that went down this frame went down once: the later sub-frames see it held, not pressed again.
    constexpr u32 kPlayers = 32;
    Player* players[kPlayers];
    u32 presses[kPlayers], numPlayers = 0;
    for (u32 k = 0; k < n; k++) {
        // The first sub-frame runs with the presses in place; they are set aside just before the
        // second.
        if (k == 1)
            for (Player* p; numPlayers < kPlayers && (p = PlayerManager_GetPlayerByIndex(numPlayers)); numPlayers++) {
                players[numPlayers] = p;
                presses[numPlayers] = p->buttonsHeld;
                p->buttonsHeld = 0;
            }
        // The whole milliseconds are shared out so that the sub-frames add up to the frame's.
        const s32 ms = s32(s64(whole.ms) * (k + 1) / n - s64(whole.ms) * k / n);
        // For 33 ms in two sub-frames the shares are 16 and 17. Rounding each share on its own
        // would lose a millisecond.
        Port_SetSubFrame(k, whole.sec / f32(n), ms);
        ThingManager_MoveThings_VORDA_SUBTICK();
    }
    // Joined with OR, so bits set during the later sub-frames are kept beside the ones put back.
    for (u32 i = 0; i < numPlayers; i++)
        players[i]->buttonsHeld |= presses[i];
    Port_RestoreFrameTime(frame);
}

void ThingManager_MoveLookerOnly()
{
    Thing* looker = &g_thingManager_VORDA.looker[0].base;
    // A free slot's table is the looker's own, but a free slot is not a looker.
    if (!(looker->flags & (THING_FLAG_FREE | THING_FLAG_RELEASED)))
        ThingOp<ThingPreMoveFn>(looker, THING_V_PRE_MOVE)(looker);
    for (u32 h = Active().head.v; h;) {
        Thing* t = T(h);
        // While the world is frozen, sound sequences with this flag are the only things on the
        // active list that still move.
        if (Thing_IsKind(t, g_soundSeqVTable) && (t->flags & THING_FLAG_PUSHABLE))
            ThingOp<ThingMoveFn>(t, THING_V_MOVE)(t);
        h = t->next.v;
    }
    RemoveReleased(&Active());
}

namespace {

// Movers past the first 512 move by velocity without collision.
constexpr u32 kAllSlots = 1816;

/** Every active thing's pre-move; the dynamic colliders go into `movers` and move on the grid. Gives their count. */
u32 PreMoveAll(Thing** movers, f32 frame)
{
    u32 numAll = 0;
    for (u32 h = Active().head.v; h;) {
        Thing* t = T(h);
        if (!(t->flags & (THING_FLAG_AT_REST | THING_FLAG_NO_PRE_MOVE | THING_FLAG_RELEASED)))
            ThingOp<ThingPreMoveFn>(t, THING_V_PRE_MOVE)(t);
        // Cleared after the pre-move, so that in MoveAll the pushed flag speaks of this tick's
        // collisions and not the last one's.
        t->flags &= ~(THING_FLAG_STUCK | THING_FLAG_TERRAIN_PUSHED | THING_FLAG_IN_COLLISION_PASS | THING_FLAG_PUSHED);
        if (t->collisionType && (t->flags & THING_FLAG_DYNAMIC) && !(t->flags & THING_FLAG_RELEASED)) {
            // Keeps the write inside the caller's array, which has exactly this many entries.
            if (numAll < kAllSlots)
                movers[numAll++] = t;
            // Boxes are stretched over the whole frame before any test begins, so even the first
            // mover tested finds the others along their coming paths.
            if (t->gridObject && !(t->flags & THING_FLAG_AT_REST))
                Thing_DynamicGridMove(t, frame);
        }
        h = t->next.v;
    }
    return numAll;
}

/** One sub-step's tests against the terrain and the other things: `dt` shrinks to the first hit, which `hit` names. */
void FindFirstHit(Thing* const* movers, u32 numMovers, f32 remaining, f32& dt, CollisionInfo& hit)
{
    for (u32 i = 0; i < numMovers; i++) {
        Thing* m = movers[i];
        // The flags are read before the pass flag goes in. Movers skipped just below carry the
        // pass flag too, so later movers pass over them.
        const u32 was = m->flags;
        m->flags |= THING_FLAG_IN_COLLISION_PASS;
        if (was & (THING_FLAG_RELEASED | THING_FLAG_STUCK))
            continue;
        hit.type = 0;
        if (dt != 0.0f && !(m->flags & 0x24000b))
            TestTerrain(m, dt, hit);
        if ((m->flags & (THING_FLAG_NO_OBJECT_HITS | THING_FLAG_DEAD)) || dt <= 0.0f)
            continue;
        TestThings(m, remaining, dt, hit);
    }
}

/**
 * The movers move on by `dt`; with no time before the hit they stay, and
 * after ten such steps in a row the pair that holds them stops dead.
 */
void AdvanceMovers(Thing* const* movers, u32 numMovers, f32& dt, u32& stuck, const CollisionInfo& hit)
{
    if (dt > 0.0f) {
        for (u32 i = 0; i < numMovers; i++) {
            Thing* m = movers[i];
            if (m->flags & (THING_FLAG_AT_REST | THING_FLAG_RELEASED))
                continue;
            m->flags |= THING_FLAG_MOVED;
            // Positions advance with the velocities from before the impact. Respond comes after
            // this, so it sees the things where they touch.
            AddScaled(m->pos(), m->vel, dt);
        }
        stuck = 0;
        return;
    }
    stuck++;
    dt = 0.0f;
    if (stuck > 10)
        for (u32 h : {hit.thingA.v, hit.thingB.v}) {
            Thing* t = h ? T(h) : nullptr;
            if (!t || (t->flags & (THING_FLAG_FIXED | THING_FLAG_AT_REST)))
                continue;
            t->vel.x = t->vel.y = t->vel.z = 0.0f;
            // The flag takes the thing out of collision tests for the rest of the tick; the next
            // pre-move pass clears it.
            t->flags |= THING_FLAG_STUCK;
        }
}

/** The frame in sub-steps, each up to the next hit, which is answered before the next; each sub-step turns the movers. */
void MoveWithCollision(Thing* const* movers, u32 numMovers, f32 frame)
{
    f32 elapsed = 0.0f;
    u32 stuck = 0, steps = 0;
    CollisionInfo hit{};
    for (;;) {
        // For a frame of 0.016 s with a hit at 0.004 s, the next sub-step has 0.012 s left to
        // fill.
        const f32 remaining = frame - elapsed;
        f32 dt = remaining;
        hit.thingA = hit.thingB = {};
        hit.material = {};
        // With no movers there is nothing to test, so dt stays the whole remainder and the loop
        // ends after one pass.
        const bool free = numMovers == 0 && remaining > 0.0f;
        if (free)
            stuck = 0;
        if (!free) {
            FindFirstHit(movers, numMovers, remaining, dt, hit);
            AdvanceMovers(movers, numMovers, dt, stuck, hit);
            if (hit.thingA)
                Respond(hit, remaining);
        }
        for (u32 i = 0; i < numMovers; i++) {
            Thing* m = movers[i];
            ThingOp<ThingRotationFn>(m, THING_V_DYNAMIC_ROTATION)(m, dt);
            // Cleared after each sub-step, because the next one has to test the same movers
            // against each other again.
            m->flags &= ~THING_FLAG_IN_COLLISION_PASS;
        }
        // Stops a crowd of contacts from holding the loop for ever: past a hundred sub-steps, a
        // step of almost no length gives up the rest of the frame.
        if (dt < 0.00001f && steps > 100)
            elapsed = frame;
        steps++;
        elapsed += dt;
        // Tested at the end, so a frame of length 0 still gets one pass of tests and then leaves.
        if (elapsed >= frame)
            break;
    }
}

/** After the movers: the grid follows turns, pushes wear off, and every thing moves itself and its slaves. */
void MoveAll()
{
    for (u32 h = Active().head.v; h;) {
        Thing* t = T(h);
        if (t->gridObject && !(t->flags & (THING_FLAG_AT_REST | THING_FLAG_RELEASED)))
            Thing_RotationalGridMove(t);
        h = t->next.v;
    }
    for (u32 h = Active().head.v; h;) {
        Thing* t = T(h);
        const u32 flags = t->flags;
        // A thing pushed in this tick keeps its push; the first tick without one removes the whole
        // total. A push of 19.5 now is taken out of vel in the next tick, if nothing pushes then.
        if (!(flags & THING_FLAG_PUSHED)) {
            t->vel = Sub(t->vel, t->pushVel);
            t->pushVel.x = t->pushVel.y = t->pushVel.z = 0.0f;
        }
        if (IsCar(t))
            AddScaled(t->vel, t->axis(0), -(reinterpret_cast<CarA*>(t)->forwardAccel * kSixtieth));
        if (!(flags & THING_FLAG_RELEASED)) {
            ThingOp<ThingMoveFn>(t, THING_V_MOVE)(t);
            if (!(t->flags & THING_FLAG_AT_REST))
                Thing_StaticGridMove(t);
            // Slaves move after their owner, so they can follow the position it has just reached.
            Thing_MoveSlaves(t);
        }
        h = t->next.v;
    }
}

} // namespace

void ThingManager_MoveThings_VORDA_SUBTICK()
{
    // Empties every pair record, so things pushed apart in the last tick can be tested and pushed
    // again.
    std::fill(std::begin(g_aCI), std::end(g_aCI), CollisionInfo{});
    CollisionPairCache_Heartbeat();
    CollisionTriCache_Heartbeat();
    // A frame time that is not finite becomes 0. With NaN the sub-step loop could never reach its
    // end, and positions would be spoilt.
    const f32 frame = std::isfinite(g_fDeltaTimeSec) ? g_fDeltaTimeSec : 0.0f;

    Thing* movers[kAllSlots];
    const u32 numAll = PreMoveAll(movers, frame);
    const u32 numMovers = numAll < THING_MAX_MOVERS ? numAll : THING_MAX_MOVERS;
    // Logged once per run, not in each tick that has too many movers.
    if (numAll > THING_MAX_MOVERS && !s_moverOverflowLogged) {
        s_moverOverflowLogged = true;
        Port_Log("things: %u movers in one frame; those past %u move without collision", numAll, THING_MAX_MOVERS);
    }
    MoveWithCollision(movers, numMovers, frame);
    for (u32 i = numMovers; i < numAll; i++) {
        Thing* m = movers[i];
        if (!(m->flags & (THING_FLAG_AT_REST | THING_FLAG_RELEASED))) {
            m->flags |= THING_FLAG_MOVED;
            AddScaled(m->pos(), m->vel, frame);
        }
    }
    g_frameCounter++;
    MoveAll();
    SharedSlaveHolder_MoveAll();
    // The sweep comes last, so things released during the tick stay linked while the walks above
    // still step through the list.
    RemoveReleased(&Active());
}

// ---------------------------------------------------------------------------
// Boxes and the grid.

void Thing_GetDynamicMinMax(Thing* thing, Vector4* min, Vector4* max, f32 expand)
{
    // Gives the box the thing covers from now until `expand` seconds ahead at its present
    // velocity. A ray at x = 10 moving at -30 with expand 0.1 spans 7 to 10. With expand 0 it is
    // just the present place.
    const Vector4& p = thing->pos();
    Vector4 lo{kFar, kFar, kFar, kFar}, hi{-kFar, -kFar, -kFar, -kFar};
    auto take = [&](const Vector4& v) {
        lo.x = v.x < lo.x ? v.x : lo.x;
        lo.y = v.y < lo.y ? v.y : lo.y;
        lo.z = v.z < lo.z ? v.z : lo.z;
        hi.x = v.x > hi.x ? v.x : hi.x;
        hi.y = v.y > hi.y ? v.y : hi.y;
        hi.z = v.z > hi.z ? v.z : hi.z;
    };
    const Vector4 ahead = Add(p, Scale(thing->vel, expand));
    switch (thing->collisionType) {
    case THING_COLLIDE_NONE:
        lo = hi = p;
        break;
    case THING_COLLIDE_OBOX: {
        const auto* box =
            static_cast<const CollisionOBox*>(ThingOp<ThingOrientedCollisionFn>(thing, THING_V_GET_ORIENTED_COLLISION)(thing));
        if (!box) {
            lo = hi = p;
        } else if (thing->flags & THING_FLAG_AT_REST) {
            lo = box->min;
            hi = box->max;
        } else {
            for (const Vector4& c : box->corners) {
                take(c);
                take(Add(c, Scale(thing->vel, expand)));
            }
        }
        break;
    }
    case THING_COLLIDE_RAY:
        take(p);
        take(ahead);
        break;
    case THING_COLLIDE_SPHERE:
    case THING_COLLIDE_HULL:
    case THING_COLLIDE_HULL2:
    case THING_COLLIDE_SPHERES:
        take(p);
        take(ahead);
        // The path of the centre is padded by the radius on every side, which covers the sphere at
        // both ends and between them.
        lo = Sub(lo, Vector4{thing->radius, thing->radius, thing->radius, 0});
        hi = Add(hi, Vector4{thing->radius, thing->radius, thing->radius, 0});
        break;
    default:
        break; // the empty box
    }
    *min = lo;
    *max = hi;
}

void Thing_GetStaticRotationalMinMax(Thing* thing, Vector4* min, Vector4* max)
{
    // The radius reaches equally far in every direction, so the box holds whichever way the thing
    // has turned. Velocity plays no part in it.
    const Vector4 r{thing->radius, thing->radius, thing->radius, 0.0f};
    *min = Sub(thing->pos(), r);
    *max = Add(thing->pos(), r);
}

GridObject* Thing_AddToGrid(Thing* thing, s32 layer)
{
    Vector4 lo, hi;
    Thing_GetDynamicMinMax(thing, &lo, &hi, 0.0f);
    GridObject* obj = Grid_AddObject(u32(layer), H(thing), &lo, &hi);
    // When the grid gives no object the handle is 0, and the grid moves below then return early
    // for this thing.
    thing->gridObject.v = obj ? H(obj) : 0;
    return obj;
}

void Thing_DynamicGridMove(Thing* thing, f32 expand)
{
    if (!thing->gridObject)
        return;
    Vector4 lo, hi;
    Thing_GetDynamicMinMax(thing, &lo, &hi, expand);
    Grid_MoveObject(thing->gridObject.get(), &lo, &hi);
}

void Thing_StaticGridMove(Thing* thing) { Thing_DynamicGridMove(thing, 0.0f); }

void Thing_RotationalGridMove(Thing* thing)
{
    if (!thing->gridObject)
        return;
    Vector4 lo, hi;
    Thing_GetStaticRotationalMinMax(thing, &lo, &hi);
    Grid_MoveObject(thing->gridObject.get(), &lo, &hi);
}

s32 Thing_HitsTerrain(Thing* thing, f32* t, CollisionInfo* hit)
{
    if (!g_worldData.world)
        return 0;
    // Only oriented boxes and rays are tested against terrain; other collision types report no hit
    // and leave *t alone. The full velocity is passed, so *t is a time in seconds.
    switch (thing->collisionType) {
    case THING_COLLIDE_OBOX: {
        auto* box = static_cast<CollisionOBox*>(ThingOp<ThingOrientedCollisionFn>(thing, THING_V_GET_ORIENTED_COLLISION)(thing));
        return box ? OBoxHitsTerrain(box, &thing->vel, t, hit) : 0;
    }
    case THING_COLLIDE_RAY:
        return RayHitsTerrain_Aux3(&thing->pos(), &thing->vel, t, hit);
    default:
        return 0;
    }
}
