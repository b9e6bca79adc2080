// thing_contact.cpp -- what things meet besides the terrain: force boxes that
// push, teleporter gates, items to pick up, and the random effect a thing
// leaves when it is destroyed.
#include <cmath>

#include "component_watch.h"
#include "components.h"
#include "data_span.h"
#include "file_streaming.h"
#include "math3d.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "world.h"

namespace {

// Handles what a moving thing meets apart from the terrain, and spawns the effects that go with
// it. Thing_TestThingCollision picks a test by the two collision types and shortens the caller's
// time when it finds an earlier hit. Force boxes change the velocity and teleporters the whole
// pose; both use a flag on the thing to tell entering a zone from staying in it. Items are looked
// up in the grid and offered to the thing by its type. Effects of gates, pick-ups and destroyed
// things all go through SpawnEffect.
u32 H(const void* p) { return p ? Port_PtrToHandle(p) : 0; }

constexpr u32 GRID_MASK_ITEMS = 8; // layer 3
constexpr u32 ITEM_TYPE_WEAPON = 3;
constexpr f32 kFarOutSq = 10000.0f * 10000.0f;

f32 Dot3(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
f32 Length(const Vector4& v) { return std::sqrt(Dot3(v, v)); }
// A zero vector comes back unchanged instead of being divided by zero; w is passed through.
Vector4 Normalised(const Vector4& v)
{
    const f32 len = Length(v);
    return len != 0.0f ? Vector4{v.x / len, v.y / len, v.z / len, v.w} : v;
}
void AddScaled(Vector4& v, const Vector4& d, f32 s)
{
    v.x += d.x * s;
    v.y += d.y * s;
    v.z += d.z * s;
}
// Left squared so that it compares with a squared radius without a root.
f32 DistSq(const Vector4& a, const Vector4& b)
{
    const Vector4 d{a.x - b.x, a.y - b.y, a.z - b.z, 0.0f};
    return Dot3(d, d);
}

void SpawnEffect(const Vector4& pos, const Quaternion& quat, const Vector4& vel, const Vector4& angVel, u32 debris,
                 u32 owner)
{
    DebrisParams p{};
    p.pos = pos;
    p.quat = quat;
    p.vel = vel;
    p.angVel = angVel;
    p.debris = debris;
    p.owner = owner;
    ThingManager_VORDA_CreateThing(THING_DEBRIS, &p);
}

// Pushes by the box's type; a continuous speed-up doubles the speed.
void Push(Thing* thing, const ForceBox& box, bool once)
{
    Vector4& v = thing->vel;
    switch (box.type) {
    case FORCE_BOX_SPEED_UP:
        // Entering adds the force's length along the present direction: speed 10 with a force of
        // length 5 becomes 15. A thing at rest has no direction and gains nothing.
        if (once) {
            AddScaled(v, Normalised(v), Length(box.force));
        } else {
            v.x *= 2.0f;
            v.y *= 2.0f;
            v.z *= 2.0f;
        }
        break;
    case FORCE_BOX_ADD:
        AddScaled(v, box.force, 1.0f);
        break;
    case FORCE_BOX_ADD_ALONG: {
        // d is the cosine between motion and force. At 60 degrees half the force is added; at
        // right angles or against it, none.
        const f32 d = Dot3(Normalised(v), Normalised(box.force));
        if (d > 0.0f)
            AddScaled(v, box.force, d);
        break;
    }
    default:
        break;
    }
}

// The gate's destination list, when every index names a teleporter of the world.
const u32* Destinations(const World* world, const Teleporter& gate)
{
    // One bad index rejects the whole list, so the caller can use whichever entry it draws without
    // checking again.
    const u32* dest = World_Table<const u32>(gate.dest, gate.numDest);
    for (u32 k = 0; dest && k < gate.numDest; k++)
        if (dest[k] >= world->numTeleporters)
            dest = nullptr;
    if (!dest) {
        // Shared by all gates, so the message appears once however many gates are affected.
        static bool s_told;
        if (!s_told)
            Port_Log("teleporters: a gate's destinations lie outside the world; the gate is not used");
        s_told = true;
    }
    return dest;
}

bool Catches(const Teleporter& gate, const Thing* thing)
{
    const Vector4& g = gate.mtx.v[3];
    const Vector4& p = thing->pos();
    // Such a gate ignores its radius for things lower than itself or more than 10000 from the
    // origin. Others in its reach still fall under the sphere test below.
    if ((gate.flags & TELEPORTER_CATCH_BELOW) && (g.y > p.y || Dot3(p, p) > kFarOutSq))
        return true;
    return DistSq(g, p) < gate.radius * gate.radius;
}

// The inverse of a pose: its rotation transposed, its position rotated back and negated.
Matrix4 Inverse(const Matrix4& m)
{
    Matrix4 inv = m;
    // A transpose equals the inverse only for a pure rotation, so the pose must carry no scale.
    // For an unrotated pose at (5, 0, 0) the result sits at (-5, 0, 0).
    TransposeSubMatrix(&inv);
    Vector4 back{0.0f, 0.0f, 0.0f, 1.0f};
    XformVecOrientation(&inv, &m.v[3], &back);
    inv.v[3] = Vector4{-back.x, -back.y, -back.z, 1.0f};
    return inv;
}

void Teleport(Thing* thing, const Teleporter& gate, const Teleporter& dest)
{
    // The thing's pose and velocity are put into the gate's axes first, because the steps below
    // overwrite both.
    const Matrix4 inv = Inverse(gate.mtx);
    Matrix4 rel;
    MultiplyMatrix(&thing->mtxRows, &inv, &rel);
    Vector4 lv = thing->vel;
    InverseXformVecOrientation(&gate.mtx, &thing->vel, &lv);

    if (gate.damage != 0) {
        thing->health -= gate.damage;
        if (thing->health <= 0)
            thing->health = 1; // a gate never kills
    }
    // The thing keeps its attitude and direction relative to the gate: one flying straight through
    // comes out flying straight through the destination. Without TELEPORTER_RELATIVE_POS it still
    // starts at the destination's centre.
    if (dest.flags & TELEPORTER_KEEP_RELATIVE) {
        MultiplyMatrix(&rel, &dest.mtx, &thing->mtxRows);
        // The quaternion holds the same rotation as the matrix and has to be renewed with it.
        SubMatrixToQuaternion(&thing->mtxRows, &thing->quat);
        XformVecOrientation(&dest.mtx, &lv, &thing->vel);
        if (!(dest.flags & TELEPORTER_RELATIVE_POS))
            thing->pos() = dest.mtx.v[3];
    } else {
        thing->mtxRows = dest.mtx;
        SubMatrixToQuaternion(&thing->mtxRows, &thing->quat);
        // Takes the destination's attitude but keeps the offset from the gate: 2 units along the
        // gate's x axis become 2 along the destination's.
        if (dest.flags & TELEPORTER_RELATIVE_POS)
            XformVec(&dest.mtx, &rel.v[3], &thing->pos());
    }
    thing->pos().w = 1.0f;
    // The destination's flag decides, and it also discards a velocity that was turned above.
    if (!(dest.flags & TELEPORTER_KEEP_VELOCITY))
        thing->vel.x = thing->vel.y = thing->vel.z = 0.0f;
    if (dest.debris)
        Teleporter_SpawnDebris(const_cast<Teleporter*>(&dest));
    if (gate.debris)
        Teleporter_SpawnDebris(const_cast<Teleporter*>(&gate));
    // The car's navigation point belongs to the place it has left.
    if (Thing_IsKind(thing, g_carAVTable))
        Teleporter_ResetCarNav(reinterpret_cast<CarA*>(thing));
}

} // namespace

// ---------------------------------------------------------------------------
// Thing against thing.

namespace {

// One sphere of a sphere list: its centre in the owner's axes, then its radius.
struct CollisionSphere {
    Vector4 center;
    f32 radius;
    u8 pad[12];
};
// The list is indexed straight in pack memory, so the struct's size must equal the 32-byte step
// between records.
static_assert(sizeof(CollisionSphere) == 32);
struct CollisionSpheres {
    u32 count;
    u32 spheres; // handle of CollisionSphere[count]
};

// The ray starts at the thing's position and runs along its velocity, so the result is a time in
// units of that velocity, like limit.
f32 RayOf(Thing* target, Thing* ray, f32 limit, CollisionInfo* hit)
{
    return ThingOp<ThingRayFn>(target, THING_V_COLLIDE_WITH_RAY)(target, &ray->pos(), &ray->vel, hit, limit);
}

CollisionOBox* BoxOf(Thing* t) { return static_cast<CollisionOBox*>(ThingOp<ThingOrientedCollisionFn>(t, THING_V_GET_ORIENTED_COLLISION)(t)); }

// The spheres of s cast against b's local box; with the box first only a time
// above 0 counts.
f32 SpheresAgainstBox(Thing* s, Thing* b, f32 limit, bool boxFirst, CollisionInfo* hit)
{
    // Both words are the records' pack data: a stray one names no shape rather than stopping the game.
    const Vector4* box = DataSpan_At<Vector4>(DataSpan{}, Thing_GetLocalCollision(b), 2); // min, max
    // The box is two vectors long, so both must lie inside the data and not just the first.
    if (box && !DataSpan_Holds(DataSpan_Of(box), box, 2 * sizeof(Vector4)))
        box = nullptr;
    const CollisionSpheres* list = DataSpan_Whole<CollisionSpheres>(Thing_GetLocalCollision(s));
    // The list comes from a pack: it must lie whole inside one.
    const CollisionSphere* spheres =
        list ? FileStreaming_PackTable<const CollisionSphere>(list->spheres, list->count) : nullptr;
    // Returning limit tells the caller there was no contact.
    if (!box || !spheres)
        return limit;
    // With b's motion taken off s, the box can be treated as standing still. The direction is then
    // turned into the box's axes, where its sides are straight.
    const Vector4 rel{s->vel.x - b->vel.x, s->vel.y - b->vel.y, s->vel.z - b->vel.z, 0.0f};
    Vector4 dir{0.0f, 0.0f, 0.0f, 0.0f};
    InverseXformVecOrientation(&b->mtxRows, &rel, &dir);
    f32 best = limit;
    for (u32 i = 0; i < list->count; i++) {
        const CollisionSphere& sp = spheres[i];
        Vector4 world = sp.center, local = sp.center;
        XformVec(&s->mtxRows, &sp.center, &world);
        InverseXformVec(&b->mtxRows, &world, &local);
        const f32 r = sp.radius;
        // Growing the box by the radius lets the sphere be cast as a point: sides at -1 and 1 with
        // radius 0.5 become -1.5 and 1.5.
        Vector4 grown[2] = {{box[0].x - r, box[0].y - r, box[0].z - r, 1.0f}, {box[1].x + r, box[1].y + r, box[1].z + r, 1.0f}};
        const f32 h = RayBoxTest(&local, &dir, grown, limit, nullptr);
        // Written as a negated comparison so that a NaN time is refused as well.
        if (!(h < best) || (boxFirst && !(h > 0.0f)))
            continue;
        best = h;
        if (!hit)
            continue;
        const Vector4 p{local.x + dir.x * h, local.y + dir.y * h, local.z + dir.z * h, 1.0f};
        // p is the sphere's centre at contact, and clamping it to the box before growing gives the
        // nearest point of the real box. The normal runs from the sphere towards the box, and both
        // results go back to world axes.
        const Vector4 q{std::fmin(std::fmax(p.x, box[0].x), box[1].x), std::fmin(std::fmax(p.y, box[0].y), box[1].y),
                        std::fmin(std::fmax(p.z, box[0].z), box[1].z), 1.0f};
        const Vector4 n = Normalised(Vector4{q.x - p.x, q.y - p.y, q.z - p.z, 0.0f});
        XformVec(&b->mtxRows, &q, &hit->pos);
        XformVecOrientation(&b->mtxRows, &n, &hit->normal);
    }
    return best;
}

} // namespace

// Weak: the frame's own tests script their contacts in its place.
__attribute__((weak)) s32 Thing_TestThingCollision(Thing* a, Thing* b, f32* t, CollisionInfo* hit)
{
    // Pairs of types not listed below leave c at the limit and so report no contact.
    f32 c = *t;
    const s16 ta = a->collisionType, tb = b->collisionType;
    if (ta == THING_COLLIDE_RAY) {
        c = RayOf(b, a, *t, hit);
    } else if ((ta == THING_COLLIDE_OBOX || ta == THING_COLLIDE_SPHERES) && tb == THING_COLLIDE_RAY) {
        // A shot meets the thing's own shape, as a box does.
        c = RayOf(a, b, *t, hit);
    } else if (ta == THING_COLLIDE_OBOX && tb == THING_COLLIDE_OBOX) {
        // A cheap test first: a's path relative to b over the time left, against a sphere of both
        // radii. The oriented boxes are fetched only if it passes, and a missing box means no
        // contact.
        const Vector4 end{a->pos().x + (a->vel.x - b->vel.x) * *t, a->pos().y + (a->vel.y - b->vel.y) * *t,
                          a->pos().z + (a->vel.z - b->vel.z) * *t, 1.0f};
        CollisionOBox* boxA = SegmentVsSphere(&a->pos(), &end, &b->pos(), a->radius + b->radius) ? BoxOf(a) : nullptr;
        CollisionOBox* boxB = boxA ? BoxOf(b) : nullptr;
        if (boxB)
            c = OBoxHitsOBox(boxA, &a->vel, boxB, &b->vel, hit, *t);
    } else if (ta == THING_COLLIDE_SPHERES && tb == THING_COLLIDE_OBOX) {
        c = SpheresAgainstBox(a, b, *t, false, hit);
    } else if (ta == THING_COLLIDE_OBOX && tb == THING_COLLIDE_SPHERES) {
        // The spheres go first in the call, so the arguments change places and true marks that the
        // box was a.
        c = SpheresAgainstBox(b, a, *t, true, hit);
    }
    // Just a strictly earlier time counts. As *t shrinks with each hit, a caller testing several
    // things with the same t ends up with the earliest.
    if (!(c < *t))
        return 0;
    *t = c;
    return 1;
}

// ---------------------------------------------------------------------------
// Force boxes.

void Thing_CollideWithForceBoxes(Thing* thing)
{
    // Read before the flag is cleared below, since this is the one record of the last call's
    // state.
    const bool wasInside = thing->flags & THING_FLAG_IN_FORCE_BOX;
    const WorldVolume* volume = g_worldData.world ? IsPointWithinForceBox(&thing->pos()) : nullptr;
    thing->flags &= ~THING_FLAG_IN_FORCE_BOX;
    // A volume without its record pushes nothing.
    const ForceBox* box = volume ? Port_Resolve<const ForceBox>(volume->data) : nullptr;
    if (!box)
        return;
    // The flag is already cleared, so an airborne car that lands inside a one-shot box still
    // counts as entering and gets its push.
    if (box->carOnly && Thing_IsKind(thing, g_carAVTable) && reinterpret_cast<CarA*>(thing)->airTime != 0)
        return;
    // Acts on every call while the thing is inside, and leaves the flag clear.
    if (!box->oneShot) {
        Push(thing, *box, false);
        return;
    }
    if (!wasInside)
        Push(thing, *box, true);
    // Set again while the thing stays inside, which holds back the next push until a call finds it
    // outside.
    thing->flags |= THING_FLAG_IN_FORCE_BOX;
}

// ---------------------------------------------------------------------------
// Teleporters.

s32 Thing_CollideWithTeleporters(Thing* thing)
{
    // The flag belongs to the thing and not to one gate, so arriving inside the destination's own
    // zone does not send it straight back.
    const bool wasInside = thing->flags & THING_FLAG_IN_TELEPORTER;
    thing->flags &= ~THING_FLAG_IN_TELEPORTER;
    const World* world = g_worldData.world.get();
    const Teleporter* gates = world ? World_Table<const Teleporter>(world->teleporters, world->numTeleporters) : nullptr;
    if (!gates)
        return 0;
    for (u32 i = 0; i < world->numTeleporters; i++) {
        const Teleporter& gate = gates[i];
        // A gate without destinations serves as an arrival point only.
        if (gate.numDest == 0 || !Catches(gate, thing))
            continue;
        const u32* dest = Destinations(world, gate);
        if (!dest)
            continue;
        if (!wasInside) {
            s32 k = RandomNumberGenerator_GetRandomInteger(0, s32(gate.numDest));
            // Keeps the index in the list whatever the generator returns at its upper end: with 4
            // destinations a 4 becomes 3.
            k = k < 0 ? 0 : k >= s32(gate.numDest) ? s32(gate.numDest) - 1 : k;
            Teleport(thing, gate, gates[dest[k]]);
        }
        // Once per entry: the thing must leave the zone before the gate acts again.
        thing->flags |= THING_FLAG_IN_TELEPORTER;
        // Returns 1 also when the thing is merely still inside. The first gate that catches it
        // ends the search.
        return 1;
    }
    return 0;
}

void Teleporter_SpawnDebris(Teleporter* gate)
{
    Quaternion quat;
    SubMatrixToQuaternion(&gate->mtx, &quat);
    Vector4 still{0.0f, 0.0f, 0.0f, gate->mtx.v[3].w};
    // The effect takes the gate's place and attitude, stands still and has no owner.
    SpawnEffect(gate->mtx.v[3], quat, still, g_zeroVector, gate->debris, 0);
}

void Teleporter_ResetCarNav(CarA* car)
{
    // Drops the old point for every car; a new path is forced only for one with a computer player.
    car->navPointIndex = -1;
    Player* player = car->base.player.get();
    if (player && !Player_IsHuman(player))
        AICar_ForceNewPath(player);
}

s8 Thing_TakeWeaponItem(Thing* holder, ItemThing* item)
{
    ItemRecord* rec = item->record.get();
    Thing* rack = ThingManagerList_GetByType(&holder->slaves, THING_RACK);
    // Returning 0 leaves the item lying there: it must be a weapon and the holder must have a rack
    // among its slaves.
    if (!rec || rec->type != ITEM_TYPE_WEAPON || !rack)
        return 0;
    // The rack takes the record and ammunition before the item is released.
    WildCardRack_Add(rack, rec, item->ammo);
    Item_Release(&item->base);
    if (QuadItem* spawner = item->spawner.get())
        spawner->timer = spawner->respawn;
    return 1;
}


// ---------------------------------------------------------------------------
// Pick-ups and end effects.

void Thing_CollideWithItems(Thing* thing)
{
    if (!g_worldData.world)
        return;
    const Vector4& p = thing->pos();
    const f32 r = thing->radius;
    // The grid is asked for a box around the thing, and the loop narrows that down by each item's
    // own pickup radius.
    const Vector4 lo{p.x - r, p.y - r, p.z - r, 1.0f}, hi{p.x + r, p.y + r, p.z + r, 1.0f};
    GridResult found[64];
    const u32 n = Grid_GetObjects(&lo, &hi, GRID_MASK_ITEMS, found, 64);
    for (u32 i = 0; i < n; i++) {
        ItemThing* item = Port_Resolve<ItemThing>(found[i].id);
        if (item->pickupDelay > 0 || !(DistSq(item->base.pos(), p) < item->pickupRadiusSq))
            continue;
        // The first item close enough ends the search, taken or not.
        ItemRecord* rec = item->record.get();
        // The record was fetched before this because a pick-up can release the item, and the
        // effect below still needs it.
        bool picked = false;
        switch (thing->type) {
        case THING_CAR:
            picked = CarA_ProcessItemPickup(reinterpret_cast<CarA*>(thing), item) != 0;
            break;
        case THING_CREATURE:
            picked = Creature_ProcessItemPickup(reinterpret_cast<Creature*>(thing), item) != 0;
            break;
        case THING_LOOKER:
            picked = Thing_TakeWeaponItem(thing, item) != 0;
            break;
        default:
            break;
        }
        // The effect appears at the thing's position, not at the item's, and without an owner.
        if (picked && rec && rec->pickupDebris) {
            const Vector4 still{0.0f, 0.0f, 0.0f, 0.0f};
            SpawnEffect(p, thing->quat, still, g_zeroVector, rec->pickupDebris, 0);
        }
        return;
    }
}

void Thing_ProcessEndEvent(Thing* thing, CarACollider* shape, CollisionInfo* collision, Vector4* angVel)
{
    if (!shape || shape->numEndFx == 0)
        return;
    // The list is pack data: a word naming nothing plays nothing.
    const u32* fx = DataSpan_Word<u32>(shape, shape->endFx, shape->numEndFx);
    s32 k = RandomAdd_s32(0, s32(shape->numEndFx));
    // Keeps the draw within the list: with 3 effects, 3 or more becomes 2.
    k = k < 0 ? 0 : k >= s32(shape->numEndFx) ? s32(shape->numEndFx) - 1 : k;
    // A zero entry in the list is a draw that plays nothing.
    if (!fx || fx[k] == 0)
        return;
    u32 owner = thing->player.v;
    if (collision) {
        // The other party of the collision answers for the effect.
        const u32 self = H(thing);
        // Whichever side is not this thing counts, thingA first. If that side has no player the
        // owner becomes 0 and does not fall back to this thing's player.
        if (collision->thingA && collision->thingA.v != self)
            owner = collision->thingA->player.v;
        else if (collision->thingB && collision->thingB.v != self)
            owner = collision->thingB->player.v;
    }
    // The effect carries on with the thing's velocity, and spins only when the caller gives an
    // angular velocity.
    SpawnEffect(thing->pos(), thing->quat, thing->vel, angVel ? *angVel : g_zeroVector, fx[k], owner);
}
