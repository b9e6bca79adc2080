// item.cpp -- the pick-ups of pool 4: made at rest or falling until they
// land, spinning about the vertical, takeable once their first second is
// over, drawn as their record's shared slaves and found by cars through grid
// layer 3.
#include <cmath>

#include "components.h"
#include "data_span.h"
#include "gfx.h"
#include "grid.h"
#include "math3d.h"
#include "nav.h"
#include "thing_kinds.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "world.h"

namespace {

constexpr u32 ITEM_FLAG_LANDED = 0x1;
constexpr u32 ITEM_FLAG_MADE = 0x1000000;
constexpr f32 kDefaultDrawDist = 500.0f;
constexpr f32 kGravity = 130.0f;
constexpr f32 kFloorNormalY = 0.7f;
constexpr f32 kRestSpeedSq = 1.0f;
constexpr s16 kPickupDelayMs = 1000;
constexpr u8 ITEM_TYPE_FOLLOWS_VEHICLE = 7;

ItemThing* I(Thing* thing) { return reinterpret_cast<ItemThing*>(thing); }

// Records and their weapons are pack data: a word that names nothing gives nothing.
const ItemRecord* RecordOf(u32 h) { return DataSpan_At<ItemRecord>(DataSpan{}, h, 1); }

// The record's slave list when it and every trigger's word lie in the record's
// own block: the slave spawner and the shared-slave draw take those words as
// handles unchecked. Null otherwise: the item then shows nothing.
SlaveList* CheckedSlaves(const ItemRecord* rec)
{
    const DataSpan span = DataSpan_Of(rec);
    const SlaveList& list = rec->slaves;
    const SlaveTrigger* triggers = list.count ? DataSpan_At<SlaveTrigger>(span, list.slaves, list.count) : nullptr;
    if (!triggers)
        return nullptr;
    for (u32 i = 0; i < list.count; i++)
        if (triggers[i].data && !DataSpan_At<u32>(span, triggers[i].data, 1))
            return nullptr;
    return const_cast<SlaveList*>(&list);
}

f32 Finite(f32 v) { return std::isfinite(v) ? v : 0.0f; }

void Land(Thing& t)
{
    t.flags |= THING_FLAG_AT_REST | ITEM_FLAG_LANDED;
    t.vel = Vector4{0.0f, 0.0f, 0.0f, t.vel.w};
}

Thing* VehicleOf(u32 player)
{
    const Player* p = player ? Port_Resolve<Player>(player) : nullptr;
    return p ? p->vehicle.get() : nullptr;
}

// One frame of falling; false when the item was found inside the terrain,
// which ends its frame there.
bool Fall(ItemThing* item)
{
    Thing& t = item->base;
    t.vel.y -= kGravity * g_fDeltaTimeSec;
    if (VectorHitsTerrain(&t.pos())) {
        Land(t);
        return false;
    }
    g_pNoRayCollideThing = VehicleOf(t.player.v);
    f32 time = g_fDeltaTimeSec;
    CollisionInfo hit{};
    Vector4 start = t.pos();
    const s32 hitSomething = RayHitsTerrainAndObjects(&start, &t.vel, &time, &hit);
    g_pNoRayCollideThing = nullptr;
    if (hitSomething) {
        const Vector4& n = hit.normal;
        const f32 vn = 2.0f * (t.vel.x * n.x + t.vel.y * n.y + t.vel.z * n.z);
        t.vel.x = (t.vel.x - vn * n.x) * 0.5f;
        t.vel.y = (t.vel.y - vn * n.y) * 0.5f;
        t.vel.z = (t.vel.z - vn * n.z) * 0.5f;
        t.pos().x += n.x * 0.001f;
        t.pos().y += n.y * 0.001f;
        t.pos().z += n.z * 0.001f;
        if (n.y > kFloorNormalY && t.vel.x * t.vel.x + t.vel.y * t.vel.y + t.vel.z * t.vel.z < kRestSpeedSq)
            Land(t);
    }
    t.pos().x += t.vel.x * time;
    t.pos().y += t.vel.y * time;
    t.pos().z += t.vel.z * time;
    return true;
}

} // namespace

s32 Item_Init(Thing* thing, void* params)
{
    ItemThing* item = I(thing);
    const auto* p = static_cast<const ItemParams*>(params);
    Thing_Init(thing, params);
    item->navPoint = -1;
    thing->collisionType = THING_COLLIDE_SPHERE;
    item->spawner = {};
    item->record = {};
    item->ammo = 0;
    item->spinSpeed = 0.0f;
    item->spinAxis = Vector4{0.0f, 1.0f, 0.0f, 0.0f};
    item->drawDist = kDefaultDrawDist;
    item->aiPickup = 0;
    item->timerActive = 0;
    item->timer = 0;
    const ItemRecord* rec = p ? RecordOf(p->record.v) : nullptr;
    const f32 radius = rec ? Finite(rec->radius) : 0.0f;
    thing->radius = radius > 0.0f ? radius : 0.0f;
    item->pickupRadiusSq = thing->radius * thing->radius;
    if (p) {
        thing->pos() = p->pos;
        thing->pos().w = 1.0f;
        thing->vel = p->vel;
        thing->quat = p->quat;
        QuaternionToSubMatrix(&thing->quat, &thing->mtxRows);
        if (p->drawDist != 0.0f)
            item->drawDist = p->drawDist;
        item->aiPickup = p->aiPickup;
    }
    thing->flags |= ITEM_FLAG_MADE;
    if (rec) {
        item->record = p->record;
        if (const WeaponInfo* weapon = DataSpan_Word<WeaponInfo>(rec, rec->weapon))
            item->ammo = s16(weapon->ammo);
        const Vector4 angles{0.0f, Finite((rec->spinMin + rec->spinMax * RandomNumberGenerator_GetRandomFloat(0.0f, 1.0f)) *
                                          0.017453292f),
                             0.0f, 0.0f};
        Quaternion q;
        GenerateQuaternionXYZ(&angles, &q);
        GenerateSpinAngleFromQuaternion(&q, &item->spinAxis, &item->spinSpeed);
        item->spinSpeed = Finite(item->spinSpeed);
    }
    item->pickupDelay = kPickupDelayMs;
    if (SlaveList* slaves = rec ? CheckedSlaves(rec) : nullptr)
        Thing_InitAllSlavesNow(Port_PtrToHandle(thing), slaves, SLAVE_TAG_SHARED);
    thing->flags |= THING_FLAG_AT_REST;
    item->navPoint = NavHolder_FindIndexOfNearestNavPoint(&thing->pos().x, -1);
    Thing_AddToGrid(thing, GRID_LAYER_ITEMS);
    return 1;
}

void Item_Release(Thing* thing)
{
    if (Thing_IsKind(thing, g_itemVTable)) {
        // Only the spawner's own live item lets go of it: an older item of
        // the same spawner must not orphan the one lying there now.
        QuadItem* spawner = thing->trigger ? const_cast<QuadItem*>(DataSpan_At<QuadItem>(DataSpan{}, thing->trigger, 1)) : nullptr;
        if (spawner && spawner->thing.v == Port_PtrToHandle(thing)) {
            thing->trigger = 0;
            spawner->thing = {};
        }
    }
    Thing_Release(thing);
}

s32 Item_PreMove(Thing*) { return 1; }

s32 Item_Move(Thing* thing)
{
    ItemThing* item = I(thing);
    if (!(thing->flags & THING_FLAG_AT_REST) && !Fall(item))
        return 1;
    if (item->pickupDelay > 0) {
        item->pickupDelay = s16(item->pickupDelay - g_iDeltaTimeMS);
        // The dropper's vehicle counts again once the delay is over.
        if (item->pickupDelay <= 0)
            thing->player = {};
    }
    if (item->timerActive) {
        item->timer -= g_iDeltaTimeMS;
        if (item->timer < 0)
            item->timerActive = 0;
    }
    if (item->spinSpeed != 0.0f) {
        Quaternion turn, spun;
        GenerateQuaternion(&item->spinAxis, &turn, item->spinSpeed * g_fDeltaTimeSec * 10.0f);
        QuaternionMult(&thing->quat, &turn, &spun);
        thing->quat = spun;
    }
    const ItemRecord* rec = RecordOf(item->record.v);
    if (rec && rec->type == ITEM_TYPE_FOLLOWS_VEHICLE)
        if (Thing* vehicle = VehicleOf(thing->player.v))
            item->navPoint = ThingOp<ThingNavPointFn>(vehicle, THING_V_GET_NEAREST_NAV_POINT)(vehicle);
    return 1;
}

void Item_Draw(Thing* thing)
{
    ItemThing* item = I(thing);
    if (item->drawDist != 0.0f && Gfx_GetMinCameraDistSquared(&thing->pos()) > item->drawDist * item->drawDist)
        return;
    if (thing->flags & THING_FLAG_AT_REST)
        QuaternionToSubMatrix(&thing->quat, &thing->mtxRows);
    const ItemRecord* rec = RecordOf(item->record.v);
    if (SlaveList* slaves = rec ? CheckedSlaves(rec) : nullptr)
        Thing_DrawSharedSlaves(thing, slaves);
}

s32 Item_GetNearestNavPoint(Thing* thing) { return I(thing)->navPoint; }

s8 Item_Invalidate(Thing* thing, u32 start, u32 end)
{
    const u32 h = I(thing)->record.v;
    return h >= start && h < end ? 1 : 0;
}
