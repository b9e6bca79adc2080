// destructible.cpp -- placed scenery that is a thing: its creation from a
// pack record (shape, health, slaves, kind table), damage and destruction,
// its frame, drawing and ray tests, and the two script actions that switch
// destructibles and movers.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "collision.h"
#include "collision_vec.h"
#include "component_watch.h"
#include "components.h"
#include "data_span.h"
#include "event_seq.h"
#include "destructible.h"
#include "geometry.h"
#include "gfx.h"
#include "math3d.h"
#include "motion.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "trigger.h"

namespace {

u32 H(const void* p) { return p ? Port_PtrToHandle(p) : 0; }
Destructible* D(Thing* t) { return reinterpret_cast<Destructible*>(t); }

// Pack arrays are read inside the block that holds the record naming them.
template <class T> const T* Near(const void* owner, u32 h, size_t count = 1)
{
    // All `count` elements must lie in the owner's block, so one null test on the result covers
    // each element the caller goes on to index.
    return DataSpan_At<T>(DataSpan_Of(owner), h, count);
}

// Each caller passes its own static flag, so one record of each fault is reported per run; later
// ones stay quiet even when they are different records.
void LogOnce(bool& logged, const char* what, u32 record)
{
    if (logged)
        return;
    logged = true;
    Port_Log("destructible: record 0x%08x %s; it has no collision and takes no damage", record, what);
}
bool s_loggedNoInfo = false, s_loggedNoGeometry = false;

bool Finite(f32 v) { return std::isfinite(v); }
using cv::Cross;

// 1 / i, or 0 when i is zero or not finite: no push is divided by it.
f32 InverseAxis(f32 i)
{
    // The division comes before the tests: an i of zero gives an infinity that the return line
    // turns into 0. Testing r as well catches an i so small that its reciprocal overflows.
    const f32 r = 1.0f / i;
    return i != 0.0f && Finite(i) && Finite(r) ? r : 0.0f;
}

// A type-3 info takes its box from the geometry's bounds, once per loaded
// record; without a geometry it falls back to no collision.
bool ConvertGeometryBox(const ThingRecord* rec, DestructibleInfo* info)
{
    const GeometryBox* g = Near<GeometryBox>(rec, rec->geometry);
    // The box is written in place, so the loaded record itself changes: minimum corner, maximum
    // corner, then a vector whose x holds the radius.
    Vector4* box = const_cast<Vector4*>(Near<Vector4>(info, info->box, 3));
    if (!g || !box)
        return false;
    box[0] = g->bboxMin;
    box[1] = g->bboxMax;
    box[2].x = GetBoundingBoxRadius(box, &g_zeroVector);
    // This is what makes the conversion happen once: the next Destructible_Init on the same record
    // sees a plain box and skips this function.
    info->type = DESTRUCTIBLE_BOX;
    return true;
}

// State for a thing without a usable shape. THING_FLAG_DEAD also keeps it out of the
// Thing_AddToGrid call at the end of Destructible_Init.
void NoCollision(Thing* t)
{
    t->radius = 0.0f;
    t->collisionType = THING_COLLIDE_NONE;
    t->flags &= ~THING_FLAG_DYNAMIC;
    t->flags |= THING_FLAG_DEAD | THING_FLAG_NO_OBJECT_HITS | THING_FLAG_NO_TERRAIN_HITS;
}

// One sphere of a sphere list: its centre in the owner's axes, then its radius.
struct Sphere {
    Vector4 center;
    f32 radius;
    // Fills the element up to 32 bytes (16 + 4 + 12), the stride at which the list is indexed.
    u8 pad[12];
};
// What the info's box handle leads to for a sphere shape. The array handle is resolved in the
// list's block, not the info's.
struct SphereList {
    u32 count;
    u32 spheres;
};

// Bounding radius about the thing's origin: the largest sum of a sphere's distance and its own
// radius. A sphere of radius 2 at (3, 4, 0) reaches 5 + 2 = 7. A list that cannot be read gives 0.
f32 SpheresRadius(const DestructibleInfo* info)
{
    const SphereList* list = Near<SphereList>(info, info->box);
    const Sphere* s = list ? Near<Sphere>(list, list->spheres, list->count) : nullptr;
    f32 r = 0.0f;
    // s is null whenever list is, so testing s first keeps the count of a null list from being
    // read.
    for (u32 i = 0; s && i < list->count; i++) {
        const Vector4& c = s[i].center;
        const f32 reach = s[i].radius + std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
        if (reach > r)
            r = reach;
    }
    return r;
}

// Needs the thing's matrix and d->record in place, because the box case calls
// Destructible_GetOrientedCollision, which reads both.
void SetShape(Destructible* d, const DestructibleInfo* info, u8 type)
{
    Thing* t = &d->base;
    switch (type) {
    case DESTRUCTIBLE_BOX: {
        // Without this flag the Destructible_GetOrientedCollision call below would hand back the
        // box from the holder without building it.
        t->flags |= THING_FLAG_MOVED;
        t->collisionType = THING_COLLIDE_OBOX;
        const Vector4* bounds = Near<Vector4>(info, info->box, 3);
        if (CollisionOBox* box = OBoxHolder_Get()) {
            box->cachedPoly = 0;
            // Stored before the call below, which finds the box only through this handle.
            d->orientedBox.v = H(box);
            if (Destructible_GetOrientedCollision(t)) {
                // An inverted range lets the first corner replace both ends; after the loop min
                // and max enclose the corners of the turned box.
                box->min = {99999.9f, 99999.9f, 99999.9f, 0.0f};
                box->max = {-99999.9f, -99999.9f, -99999.9f, 0.0f};
                for (const Vector4& c : box->corners)
                    MinMaxVec(&box->min, &box->max, &c);
            }
        }
        // Worked out again for each thing and stored in the shared record too. Collision type and
        // radius are set even when the holder had no box to give.
        t->radius = bounds ? GetBoundingBoxRadius(bounds, &g_zeroVector) : 0.0f;
        if (bounds)
            const_cast<Vector4*>(bounds)[2].x = t->radius;
        t->flags |= THING_FLAG_NO_TERRAIN_HITS;
        break;
    }
    // Both hull kinds differ here only in the collision type. The radius is a fixed 30, not
    // measured from the hull; SpawnSlaves raises it when the geometry's radius is larger.
    case DESTRUCTIBLE_HULL:
    case DESTRUCTIBLE_HULL2:
        t->collisionType = type == DESTRUCTIBLE_HULL ? THING_COLLIDE_HULL : THING_COLLIDE_HULL2;
        d->hull.v = H(OConvexHullHolder_Get(const_cast<ConvexHull*>(Near<ConvexHull>(info, info->hull.v))));
        t->radius = 30.0f;
        t->flags |= THING_FLAG_NO_TERRAIN_HITS;
        break;
    case DESTRUCTIBLE_SPHERES:
        t->collisionType = THING_COLLIDE_SPHERES;
        t->radius = SpheresRadius(info);
        t->flags |= THING_FLAG_NO_TERRAIN_HITS;
        break;
    case DESTRUCTIBLE_NO_COLLISION:
        t->collisionType = THING_COLLIDE_NONE;
        t->flags |= THING_FLAG_DEAD | THING_FLAG_NO_OBJECT_HITS | THING_FLAG_NO_TERRAIN_HITS;
        break;
    // Reached by type values with no case above. A geometry box does not get here, since
    // Destructible_Init has converted or refused it by then.
    default:
        NoCollision(t);
        break;
    }
}

// The mover, physical and drone tables treat the slot as a physical object:
// only the pools whose slots have that room may take them.
bool HasPhysicalRoom(const Thing* t) { return t->type == u32(THING_PHYSICAL) || t->type == u32(THING_DRONE); }

// Runs after SetShape and changes some of the same flags, so the order counts: a physical object
// takes back the THING_FLAG_NO_TERRAIN_HITS that its box or hull set.
void SetKind(Destructible* d, const DestructibleParams* p)
{
    Thing* t = &d->base;
    // The request is dropped whole: flags and table stay as Thing_Init and SetShape left them.
    if (p->moveType != DESTRUCTIBLE_STATIC && !HasPhysicalRoom(t))
        return;
    switch (p->moveType) {
    case DESTRUCTIBLE_STATIC:
        t->flags |= THING_FLAG_AT_REST | THING_FLAG_NO_TERRAIN_HITS | THING_FLAG_HITTABLE;
        t->flags &= ~THING_FLAG_DYNAMIC;
        t->vtable.v = H(g_destructibleVTable);
        break;
    case DESTRUCTIBLE_MOVER:
        t->flags &= ~THING_FLAG_AT_REST;
        t->flags |= THING_FLAG_NO_TERRAIN_HITS | THING_FLAG_FIXED;
        d->anim = p->anim;
        d->speed = p->speed;
        // The track starts at 0 whatever its minTime; ActionMoveableChangeMode can later overwrite
        // both speed and position.
        d->trackPos = 0.0f;
        t->vtable.v = H(g_moverVTable);
        break;
    case DESTRUCTIBLE_PHYSICAL:
        t->flags &= ~(THING_FLAG_DYNAMIC | THING_FLAG_AT_REST | THING_FLAG_NO_TERRAIN_HITS);
        // THING_FLAG_NO_OBJECT_HITS also means that Destructible_Init will not add the object to
        // the grid. The drone case below has the same effect.
        t->flags |= THING_FLAG_PUSHABLE | THING_FLAG_NO_OBJECT_HITS;
        t->vtable.v = H(g_physicalObjectVTable);
        break;
    case 3: // the drone
        // Only the drone's own pool has a drone's fields: elsewhere the drone's
        // table would write past the slot, so the object stays a physical one.
        if (t->type != u32(THING_DRONE)) {
            static bool s_logged;
            if (!s_logged)
                Port_Log("destructible: move type 3 outside the drone pool is a physical object");
            s_logged = true;
            t->flags &= ~(THING_FLAG_DYNAMIC | THING_FLAG_AT_REST | THING_FLAG_NO_TERRAIN_HITS);
            t->flags |= THING_FLAG_PUSHABLE | THING_FLAG_NO_OBJECT_HITS;
            t->vtable.v = H(g_physicalObjectVTable);
            break;
        }
        // The same flags as a physical object, except that a drone is not made pushable.
        t->flags &= ~(THING_FLAG_DYNAMIC | THING_FLAG_AT_REST | THING_FLAG_NO_TERRAIN_HITS);
        t->flags |= THING_FLAG_NO_OBJECT_HITS;
        t->vtable.v = H(g_droneVTable);
        break;
    default:
        break; // the pool's own table
    }
}

// The record's slave list, when it has triggers and they lie whole in the
// record's block; the slave code reads the list's handle as it is.
SlaveList* SlavesOf(const ThingRecord* rec)
{
    const SlaveList& l = rec->slaves;
    // The result points into the record, not at a copy. An empty list gives null, so callers need
    // only test the pointer.
    return l.count && Near<SlaveTrigger>(rec, l.slaves.v, l.count) ? const_cast<SlaveList*>(&l) : nullptr;
}

// noDraw decides how the geometry handle is read: at 0 it is a geometry, at 1 a motion animation
// played by a slave thing; other values spawn nothing.
void SpawnSlaves(Destructible* d, const ThingRecord* rec)
{
    Thing* t = &d->base;
    if (rec->noDraw == 0) {
        if (SlaveList* slaves = SlavesOf(rec))
            Thing_InitAllSlavesNow(H(t), slaves, 255);
        // The geometry's bounding radius is the float at byte 28.
        if (const f32* head = Near<f32>(rec, rec->geometry, 8)) {
            // The radius only grows here, so a collision shape that reaches past the drawn
            // geometry keeps its own. Eight floats are requested above so that head[7] lies in the
            // block.
            if (Finite(head[7]) && head[7] > t->radius)
                t->radius = head[7];
        }
    } else if (rec->noDraw == 1 && Near<MotionAnim>(rec, rec->geometry)) {
        // The motion thing is given the record's slave list in its parameters, so this path does
        // not call Thing_InitAllSlavesNow.
        MotionParams mp{};
        mp.model.v = rec->geometry;
        mp.slaves.v = H(SlavesOf(rec));
        if (Thing* m = ThingManager_VORDA_CreateSlave(THING_MOTION, &mp, 255)) {
            m->slaveTag = 0;
            ThingManagerList_Append(&t->slaves, m);
        }
    }
}

// The world angular velocity a death push gives: the torque taken into the
// object's frame, times the shape's inverse inertia, taken back out.
Vector4 DeathSpin(Thing* t, const DestructibleInfo* info, const Vector4& torque)
{
    // Stays zero for hulls and for a box whose bounds cannot be read, so those die without any
    // added spin.
    Vector4 inv{0, 0, 0, 0};
    const f32 m = info->mass;
    if (info->type == DESTRUCTIBLE_BOX) {
        if (const Vector4* b = Near<Vector4>(info, info->box, 2)) {
            // Only the maximum corner is used, as half extents, which treats the box as centred on
            // the thing's origin.
            const f32 x = b[1].x, y = b[1].y, z = b[1].z;
            inv = Destructible_InverseInertia(info, x, y, z);
        }
    } else if (info->type == DESTRUCTIBLE_SPHERES) {
        // A sphere list has no extents, so its bounding radius stands in for them. Mass 10 and
        // radius 3 give k = 180, and an inertia factor of 0.4 then gives 1/72 for that axis.
        const f32 k = 2.0f * m * t->radius * t->radius;
        inv = {InverseAxis(info->inertia[0] * k), InverseAxis(info->inertia[1] * k), InverseAxis(info->inertia[2] * k), 0.0f};
    }
    Vector4 local, out{0, 0, 0, 0};
    InverseXformVecOrientation(&t->mtxRows, &torque, &local);
    // Scaling axis by axis holds only in the object's own frame, where the inertia is treated as
    // diagonal; doing it on the world vector would be wrong for a turned object.
    local = {local.x * inv.x, local.y * inv.y, local.z * inv.z, 0.0f};
    XformVecOrientation(&t->mtxRows, &local, &out);
    return out;
}

// A script record's thing word: a live pool slot, or nothing.
Thing* PoolThing(u32 h)
{
    const Thing* t = h ? DataSpan_At<Thing>(DataSpan{}, h, 1) : nullptr;
    if (!t)
        return nullptr;
    // Finds the pool whose first and last slots enclose the address. Empty pools are passed over,
    // because n - 1 would wrap around.
    for (s32 pool = 0; pool < s32(THING_POOL_COUNT); pool++) {
        const u32 n = ThingManager_PoolSize(pool);
        const Thing* first = ThingManager_Slot(pool, 0);
        if (!n || !first || t < first || t > ThingManager_Slot(pool, n - 1))
            continue;
        // Measured from two neighbouring slots, since pools hold types larger than Thing. With a
        // single slot the range test has already forced t == first, so the offset is 0 and a
        // stride of 1 merely avoids dividing by zero.
        const size_t stride = n > 1 ? size_t(reinterpret_cast<const u8*>(ThingManager_Slot(pool, 1)) -
                                             reinterpret_cast<const u8*>(first))
                                    : 1;
        const size_t off = size_t(reinterpret_cast<const u8*>(t) - reinterpret_cast<const u8*>(first));
        // An address inside a slot is refused: with a stride of 0x200, offset 0x400 is the third
        // slot while 0x410 gives null.
        return off % stride == 0 ? const_cast<Thing*>(t) : nullptr;
    }
    return nullptr;
}

// The world record that placed the thing; the game wrote the link, so a running script's pack does not bound it.
QuadInstance* InstanceOf(Thing* t) { return const_cast<QuadInstance*>(DataSpan_Whole<QuadInstance>(t->trigger)); }

// A destructible, mover or physical object a script word names.
Thing* ScriptedThing(u32 h)
{
    Thing* t = Tac_Thing(h, THING_DESTRUCTIBLE);
    return t ? t : Tac_Thing(h, THING_PHYSICAL);
}

void TurnRack(Thing* t)
{
    const Player* owner = t->player.get();
    // Both the thing and its rack must have a player, but the stick that is read belongs to the
    // rack's player.
    Thing* rack = owner ? ThingManagerList_GetByType(&t->slaves, THING_RACK) : nullptr;
    const Player* p = rack ? rack->player.get() : nullptr;
    if (!p || p->stickX == 0)
        return;
    const Vector4 angles{0.0f, 1.0f, 0.0f, 0.0f};
    Quaternion axisQ, step;
    GenerateQuaternionXYZ(&angles, &axisQ);
    Vector4 axis{0, 1, 0, 0};
    // The axis is read back from a quaternion made of a pure Y turn. The angle that comes with it
    // is not used.
    f32 angle = 0.0f;
    GenerateSpinAngleFromQuaternion(&axisQ, &axis, &angle);
    const f32 oneDegree = 3.14159265f / 180.0f;
    // One degree per second for each unit of stick, in the opposite sense: a stickX of 60 over
    // 0.05 s turns the rack by -3 degrees.
    GenerateQuaternion(&axis, &step, oneDegree * g_fDeltaTimeSec * -f32(p->stickX));
    QuaternionMult(&rack->quat, &step, &rack->quat);
    QuaternionToSubMatrix(&rack->quat, &rack->mtxRows);
}

// Plays one entry of the debris list, picked at random, with the thing's position, rotation and
// velocity. Destructible_Move calls it before the release for that reason.
void DropDebris(Thing* t, const DestructibleInfo* info)
{
    if (!info->numDebris)
        return;
    const u32* list = Near<u32>(info, info->debris.v, info->numDebris);
    s32 k = RandomAdd_s32(0, s32(info->numDebris));
    // An index equal to numDebris would read one past the list, so it drops nothing; an empty
    // entry does the same.
    if (!list || k < 0 || u32(k) >= info->numDebris || !list[k])
        return;
    EventSeq_Play(list[k], t->pos(), t->quat, t->vel);
}

} // namespace

// ---------------------------------------------------------------------------
// Records.

Vector4 Destructible_InverseInertia(const DestructibleInfo* info, f32 x, f32 y, f32 z)
{
    // Each axis uses the two other half extents. With mass 2, factor 0.5 and extents (1, 2, 3),
    // the x term is 1 / (0.5 * 2 * (4 + 9)) = 1/13.
    const f32 m = info->mass;
    return {InverseAxis(info->inertia[0] * m * (y * y + z * z)), InverseAxis(info->inertia[1] * m * (z * z + x * x)),
            InverseAxis(info->inertia[2] * m * (x * x + y * y)), 0.0f};
}

const ThingRecord* Destructible_Record(const Destructible* d)
{
    // The handle is resolved on each call instead of being kept as a pointer, so callers have to
    // handle null each time.
    return d ? DataSpan_At<ThingRecord>(DataSpan{}, d->record, 1) : nullptr;
}

const DestructibleInfo* Destructible_Info(const Destructible* d)
{
    const ThingRecord* rec = Destructible_Record(d);
    return rec ? Near<DestructibleInfo>(rec, rec->info.v) : nullptr;
}

// ---------------------------------------------------------------------------
// Creation and release.

s32 Destructible_Init(Thing* thing, void* params)
{
    Destructible* d = D(thing);
    const DestructibleParams* p = static_cast<const DestructibleParams*>(params);
    // A slot may still carry the flags of its last thing. A leftover THING_FLAG_RELEASED would
    // make Destructible_Move and Destructible_Release return at once.
    thing->flags = 0;
    Thing_Init(thing, params);
    // Cleared before the early return below, so releasing a thing made without parameters finds no
    // box or hull to hand back.
    d->hull = {};
    d->orientedBox = {};
    d->anim = {};
    d->record = {};
    d->deathTimer = 0;
    d->drawDist = 0.0f;
    if (!p)
        return 1;
    thing->quat = p->quat;
    thing->vel = p->vel;
    // Matrix, position and record all have to be set before SetShape, which builds the oriented
    // box from them.
    QuaternionToSubMatrix(&thing->quat, &thing->mtxRows);
    thing->pos() = {p->pos.x, p->pos.y, p->pos.z, 1.0f};
    d->record = p->record;
    const ThingRecord* rec = Destructible_Record(d);
    DestructibleInfo* info = const_cast<DestructibleInfo*>(Destructible_Info(d));

    // A bad record still yields a thing. Each later step has its fallback when this is false:
    // NoCollision, no death timer, and a health of 1.
    bool usable = info != nullptr;
    if (!rec || !info) {
        LogOnce(s_loggedNoInfo, "has no physical data", p->record.v);
    } else if (info->type == DESTRUCTIBLE_GEOMETRY_BOX && !ConvertGeometryBox(rec, info)) {
        LogOnce(s_loggedNoGeometry, "takes its box from a geometry it does not have", p->record.v);
        usable = false;
    }
    // Set ahead of shape and kind, since either may take it back: SetKind clears it for static,
    // physical and drone objects.
    thing->flags |= THING_FLAG_DYNAMIC;
    if (usable)
        SetShape(d, info, info->type);
    else
        NoCollision(thing);
    SetKind(d, p);

    // A negative deathTime means no countdown; 0 or more is the time in milliseconds that
    // Destructible_Move counts down.
    if (!usable || info->deathTime < 0)
        thing->flags |= THING_FLAG_NO_DEATH_TIMER;
    else
        d->deathTimer = info->deathTime;
    // An object that takes no damage gets 1 rather than 0, because a hit on a thing with health 0
    // goes straight to destruction in Destructible_DynamicCollideImpact.
    thing->health = usable && info->takesDamage ? info->maxHealth : 1;

    d->drawDist = p->drawDist;
    if (rec) {
        // The placement's own distance wins and the record's is the default. If 0 remains,
        // Destructible_Draw applies no limit.
        if (d->drawDist == 0.0f && rec->hasDrawDist)
            d->drawDist = rec->drawDist;
        if (!rec->collides)
            thing->flags |= THING_FLAG_HIDDEN;
        // Comes after SetShape, whose radius it compares with the geometry's, and before the grid
        // step, so the radius is final by then.
        SpawnSlaves(d, rec);
    }
    thing->damage = 0;
    if (!(thing->flags & (THING_FLAG_DEAD | THING_FLAG_NO_OBJECT_HITS)))
        Thing_AddToGrid(thing, 2);
    // Needed for DESTRUCTIBLE_NO_COLLISION, whose case in SetShape sets the dead flag but leaves
    // this one alone.
    if (thing->flags & THING_FLAG_DEAD)
        thing->flags &= ~THING_FLAG_DYNAMIC;
    return 1;
}

void Destructible_Release(Thing* thing)
{
    if (thing->flags & THING_FLAG_RELEASED)
        return;
    Destructible* d = D(thing);
    // Called while the link to the world record, the box and the hull are all still in place.
    Trigger_DestructibleKilled(thing);
    // For things with the static table both ends of the link are cut, so a later script action no
    // longer finds this slot through the world record.
    if (Thing_IsKind(thing, g_destructibleVTable)) {
        if (QuadInstance* in = InstanceOf(thing)) {
            thing->trigger = 0;
            in->thing = {};
            if (!Trigger_IsTACSystemPaused())
                in->mode = 0;
        }
    }
    // Box and hull are on loan from shared holders; they go back, and the handles are cleared,
    // before Thing_Release gives up the slot.
    if (d->orientedBox)
        OBoxHolder_Release(d->orientedBox.get());
    if (d->hull)
        OConvexHullHolder_Release(d->hull.get());
    d->orientedBox = {};
    d->hull = {};
    Thing_Release(thing);
}

// Tells whether the thing's record lies in the half-open handle range: for 0x1000 to 0x2000, a
// record at 0x1000 counts and one at 0x2000 does not.
s8 Destructible_Invalidate(Thing* thing, u32 start, u32 end)
{
    const u32 r = D(thing)->record.v;
    return r >= start && r < end;
}

// ---------------------------------------------------------------------------
// The frame.

s32 Destructible_Move(Thing* thing)
{
    if (thing->flags & THING_FLAG_RELEASED)
        return 0;
    Destructible* d = D(thing);
    TurnRack(thing);
    if (!(thing->flags & THING_FLAG_NO_DEATH_TIMER)) {
        // Tested before the subtraction, so the object goes on the call after the timer drops
        // below zero. With 100 ms and 60 ms frames the timer reads 100, 40, -20, and the third
        // call releases it.
        if (d->deathTimer < 0) {
            if (const DestructibleInfo* info = Destructible_Info(d))
                DropDebris(thing, info);
            Destructible_Release(thing);
        }
        d->deathTimer -= g_iDeltaTimeMS;
    }
    if (Thing* blip = ThingManagerList_GetByType(&thing->slaves, THING_RADAR_BLIP)) {
        const DestructibleInfo* info = Destructible_Info(d);
        const s32 maxHealth = info && info->takesDamage ? info->maxHealth : 0;
        // Divided as floats, so 30 of 120 gives 0.25 and not 0. An object that takes no damage
        // shows 0, and health above the maximum shows as 1.
        f32 h = maxHealth ? f32(thing->health) / f32(maxHealth) : 0.0f;
        reinterpret_cast<RadarBlip*>(blip)->health = h < 1.0f ? h : 1.0f;
    }
    return 1;
}

void Destructible_Draw(Thing* thing)
{
    Destructible* d = D(thing);
    if (d->drawDist != 0.0f) {
        f32 dist = Gfx_GetMinCameraDistSquared(&thing->pos());
        // The distance is squared, so a factor of 4 doubles it: in these view formats an object
        // with a draw distance of 100 disappears beyond 50.
        if (ViewManager_GetViewFormat() >= 2)
            dist *= 4.0f;
        if (d->drawDist * d->drawDist < dist)
            return;
    }
    // The position is saved across the matrix rebuild and put back, so the conversion cannot shift
    // the object.
    const Vector4 pos = thing->pos();
    QuaternionToSubMatrix(&thing->quat, &thing->mtxRows);
    thing->pos() = pos;
    const ThingRecord* rec = Destructible_Record(d);
    if (!rec)
        return;
    if (rec->noDraw == 0 && rec->geometry)
        Gfx_DrawGeometry_MatrixNotCached(rec->geometry, &thing->mtxRows);
    // Does not depend on noDraw, so a record whose own geometry is skipped still has its slaves
    // drawn.
    if (SlaveList* slaves = SlavesOf(rec))
        Thing_DrawSharedSlaves(thing, slaves);
}

// Gives 0 when there is no info, so a caller has to test the result before dividing by it.
f32 Destructible_GetMass(Thing* thing)
{
    const DestructibleInfo* info = Destructible_Info(D(thing));
    return info ? info->mass : 0.0f;
}

SurfaceMaterial* Destructible_GetSurfaceScript(Thing* thing)
{
    const DestructibleInfo* info = Destructible_Info(D(thing));
    return info ? const_cast<SurfaceMaterial*>(Near<SurfaceMaterial>(info, info->material.v)) : nullptr;
}

// Lowers health by the damage left after armour, and destroys the object once health is 0 or less.
// The force counts only for the push at death; a hit that is survived leaves the velocity
// unchanged.
void Destructible_DynamicCollideImpact(Thing* thing, CollisionInfo* ci, s32 damage, f32 force)
{
    if (thing->flags & THING_FLAG_RELEASED)
        return;
    Destructible* d = D(thing);
    const DestructibleInfo* info = Destructible_Info(d);
    if (!info)
        return; // no collision, no damage
    // Pack numbers: the difference and the new health are worked out wide.
    const s64 over = s64(damage) - s64(info->armour);
    // Armour comes off each hit: armour 10 against damage 25 costs 15 health, and against damage
    // 10 nothing. A hit that costs nothing goes on only when health is already 0 or less.
    if (info->takesDamage && over > 0) {
        const s64 health = s64(thing->health) - over;
        // Only the lower end needs a clamp, since over is positive here and health can only fall.
        thing->health = health < INT32_MIN ? INT32_MIN : s32(health);
        if (thing->health > 0)
            return;
    } else if (thing->health > 0) {
        return;
    }
    const Vector4 n = ci->normal;
    const f32 m = info->mass;
    if (m != 0.0f && Finite(m) && Finite(force)) {
        thing->vel.x += n.x * (force / m);
        thing->vel.y += n.y * (force / m);
        thing->vel.z += n.z * (force / m);
    }
    // Lever arm from the object's origin to the contact; crossed with the push it gives the
    // torque. An arm of (0, 2, 0) and a push of (5, 0, 0) give (0, 0, -10).
    const Vector4 r{ci->pos.x - thing->pos().x, ci->pos.y - thing->pos().y, ci->pos.z - thing->pos().z, 0.0f};
    const Vector4 push{n.x * force, n.y * force, n.z * force, 0.0f};
    Vector4 spin = DeathSpin(thing, info, Cross(r, push));
    Thing_ProcessEndEvent(thing, reinterpret_cast<CarACollider*>(const_cast<DestructibleInfo*>(info)), ci, &spin);
    // Fetched before the release, which clears thing->trigger on a static object; the last
    // statement still needs the record.
    QuadInstance* in = InstanceOf(thing);
    // In this mode the thing is hidden but not released, so a script can bring it back with
    // TAC_ON.
    if (in && in->mode == TAC_KILL_HIDDEN) {
        thing->flags |= THING_FLAG_DEAD | THING_FLAG_HIDDEN;
        return;
    }
    const u32 other = CollisionInfo_GetOther(ci, H(thing));
    const Thing* o = PoolThing(other);
    // Set ahead of the release, so that Trigger_DestructibleKilled, called from there, receives
    // the thing with the flag on it.
    if (o && Player_IsHuman(o->player.get()))
        thing->flags |= DESTRUCTIBLE_FLAG_HUMAN_KILL;
    Destructible_Release(thing);
    // Has to follow the release, which may have set the mode to 0.
    if (in)
        in->mode = TAC_KILL;
}

// ---------------------------------------------------------------------------
// Shapes and rays.

void* Destructible_GetOrientedCollision(Thing* thing)
{
    // The result is a CollisionOBox for box types and an OConvexHull for hull types, so callers
    // must cast by the info's type, as Destructible_GetTargetPos does.
    Destructible* d = D(thing);
    const DestructibleInfo* info = Destructible_Info(d);
    if (!info)
        return nullptr;
    switch (info->type) {
    case DESTRUCTIBLE_BOX:
    case DESTRUCTIBLE_GEOMETRY_BOX: {
        CollisionOBox* box = d->orientedBox.get();
        // The box is a cache, rebuilt only when one of these flags is set. Code that moves or
        // turns a thing must set one, or the old box is returned.
        if (box && (thing->flags & (THING_FLAG_MOVED | DESTRUCTIBLE_FLAG_TURNED))) {
            const Vector4* bounds = Near<Vector4>(info, info->box, 2);
            if (!bounds)
                return nullptr;
            BuildOOB(const_cast<Vector4*>(bounds), &thing->mtxRows, box);
            thing->flags &= ~(THING_FLAG_MOVED | DESTRUCTIBLE_FLAG_TURNED);
        }
        return box;
    }
    case DESTRUCTIBLE_HULL:
    case DESTRUCTIBLE_HULL2: {
        OConvexHull* hull = d->hull.get();
        ConvexHull* src = const_cast<ConvexHull*>(Near<ConvexHull>(info, info->hull.v));
        if (!hull || !src)
            return nullptr;
        // Hulls have no such cache: they are rebuilt on each call, whatever the flags say.
        Vector4 zero{0, 0, 0, 0};
        BuildOConvexHullOffset(hull, src, &thing->mtxRows, &zero);
        return hull;
    }
    default:
        return nullptr;
    }
}

f32 Destructible_CollideWithRay(Thing* thing, Vector4* start, Vector4* dir, CollisionInfo* hit, f32 maxDist)
{
    const DestructibleInfo* info = Destructible_Info(D(thing));
    if (!info)
        return maxDist;
    // A return below maxDist means a hit. The shape test receives only the info and the matrix, so
    // the thing's velocity is filled in afterwards.
    const f32 dist = PhysicalProperties_CollideWithRay(reinterpret_cast<CarACollider*>(const_cast<DestructibleInfo*>(info)),
                                                       &thing->mtxRows, start, dir, maxDist, hit);
    if (hit && dist < maxDist)
        hit->vel = thing->vel;
    return dist;
}

// Gives the centre of the built box or hull, or the thing's position when there is none. The
// Quaternion merely carries four floats here; it holds a point, not a rotation.
void Destructible_GetTargetPos(Thing* thing, Quaternion* out)
{
    const DestructibleInfo* info = Destructible_Info(D(thing));
    const u8 type = info ? info->type : DESTRUCTIBLE_NO_COLLISION;
    Vector4 p = thing->pos();
    if (type == DESTRUCTIBLE_BOX || type == DESTRUCTIBLE_GEOMETRY_BOX) {
        if (const auto* box = static_cast<const CollisionOBox*>(Destructible_GetOrientedCollision(thing)))
            p = box->center;
    } else if (type == DESTRUCTIBLE_HULL || type == DESTRUCTIBLE_HULL2) {
        if (const auto* hull = static_cast<const OConvexHull*>(Destructible_GetOrientedCollision(thing)))
            p = hull->pos;
    }
    *out = Quaternion{p.x, p.y, p.z, p.w};
}

// ---------------------------------------------------------------------------
// Script actions.

s32 ActionDestructibleChangeMode(QuadModeAction* action)
{
    WatchCall("ActionDestructibleChangeMode");
    if (!action || !action->entry)
        return 1;
    QuadInstance* list = static_cast<QuadInstance*>(action->entry);
    const u32 token = action->mode;
    for (u32 i = 0; i < action->count; i++) {
        QuadInstance* in = &list[i];
        Thing* t = ScriptedThing(in->thing.v);
        if (t && !(t->flags & THING_FLAG_RELEASED)) {
            const Destructible* d = D(t);
            const ThingRecord* rec = Destructible_Record(d);
            auto* info = reinterpret_cast<CarACollider*>(const_cast<DestructibleInfo*>(Destructible_Info(d)));
            switch (token) {
            case TAC_OFF:
                // TAC_OFF keeps the thing and drops its slaves; TAC_ON makes them anew from the
                // record, with the same tag of 255, and clears the same two flags.
                ThingManagerList_ReleaseSlavesBySlaveType(&t->slaves, 255);
                t->flags |= THING_FLAG_DEAD | THING_FLAG_HIDDEN;
                break;
            case TAC_ON:
                if (SlaveList* slaves = rec ? SlavesOf(rec) : nullptr)
                    Thing_InitAllSlavesNow(H(t), slaves, 255);
                t->flags &= ~(THING_FLAG_DEAD | THING_FLAG_HIDDEN);
                break;
            // TAC_KILL plays the end event and releases, TAC_REMOVE releases without the event,
            // and TAC_KILL_HIDDEN plays the event but keeps the thing. A scripted end has no
            // contact or spin to pass, hence the nulls.
            case TAC_KILL:
                Thing_ProcessEndEvent(t, info, nullptr, nullptr);
                Destructible_Release(t);
                break;
            case TAC_REMOVE:
                Destructible_Release(t);
                break;
            case TAC_KILL_HIDDEN:
                ThingManagerList_ReleaseSlavesBySlaveType(&t->slaves, 255);
                Thing_ProcessEndEvent(t, info, nullptr, nullptr);
                t->flags |= THING_FLAG_DEAD | THING_FLAG_HIDDEN;
                break;
            default:
                break;
            }
        }
        // Stored even when no live thing was found, and after the switch, because
        // Destructible_Release may reset the mode to 0.
        in->mode = token;
    }
    return 1;
}

s32 ActionMoveableChangeMode(u32* data)
{
    if (!data)
        return 0;
    // Layout of the words: command, position token, speed, one that is not read here, path count,
    // then the path handles. The speed is a whole number converted by value, so 30 means 30.0.
    const u32 token = data[0], where = data[1];
    const f32 speed = f32(data[2]);
    for (u32 i = 0; i < data[4]; i++) {
        TilePath* path = Tac_Record<TilePath>(data[5 + i]);
        Thing* t = path ? ScriptedThing(path->thing.v) : nullptr;
        if (!t || (t->flags & THING_FLAG_RELEASED))
            continue;
        Destructible* d = D(t);
        switch (token) {
        case TAC_START:
            t->flags &= ~DESTRUCTIBLE_FLAG_MOVER_STOPPED;
            d->speed = speed;
            break;
        case TAC_SET_SPEED:
            d->speed = speed;
            break;
        case TAC_STOP:
            t->flags |= DESTRUCTIBLE_FLAG_MOVER_STOPPED;
            break;
        case TAC_KILL:
            Thing_ReleaseOp(t);
            // Skips the position step below, which would write to a thing that has just been
            // released.
            continue;
        default:
            break;
        }
        // Without a track the position tokens leave the mover where it is.
        const Anim* track = Mover_Track(d);
        // The position token is applied apart from the command, so one action can both start a
        // mover and put it at either end of its track.
        if (!track || (where != TAC_TO_START && where != TAC_TO_END))
            continue;
        d->trackPos = where == TAC_TO_START ? track->minTime : track->maxTime;
        f32 pos[3];
        std::memcpy(pos, &t->pos().x, sizeof pos);
        Mover_GetTrackPos(d, pos, d->trackPos);
        t->pos().x = pos[0];
        t->pos().y = pos[1];
        t->pos().z = pos[2];
    }
    return 1;
}
