// thing.cpp -- the common operations every kind takes where it fills no slot
// of its own, and the questions any thing can be asked.
#include <cmath>
#include <cstring>

#include "components.h"
#include "thing_manager.h"
#include "world.h"

namespace {

// Friction 1.0 and restitution 0.6 after five leading floats.
SurfaceMaterial MakeDefaultSurface()
{
    const f32 words[7] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.6f};
    SurfaceMaterial s;
    static_assert(sizeof words == sizeof s);
    // Copied as raw words, so the order in the array is the order of the struct's fields; the size
    // check above keeps the two equally long.
    memcpy(&s, words, sizeof s);
    return s;
}

u32 H(const void* p) { return Port_PtrToHandle(p); }

} // namespace

const SurfaceMaterial g_defaultSurfaceScript = MakeDefaultSurface();

s32 Thing_Init(Thing* thing, void*)
{
    thing->vel.x = thing->vel.y = thing->vel.z = 0.0f;
    // Elements 0, 5, 10 and 15 are the diagonal, which makes an identity matrix to match the
    // identity quaternion.
    for (u32 i = 0; i < 16; i++)
        thing->mtxRows.m[i] = i % 5 == 0 ? 1.0f : 0.0f;
    thing->quat = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
    thing->pushVel.x = thing->pushVel.y = thing->pushVel.z = 0.0f;
    thing->radius = 0.0f;
    thing->flags = 0;
    thing->collisionType = 0;
    thing->slaveBone = 255;
    thing->slaveTag = 255;
    thing->gridObject = {};
    thing->slaves.head = {};
    thing->player = {};
    return 1;
}

// Takes the thing out of what refers to it: the grid, its slaves and its player. The slave list is
// first given to ThingManagerList_EmancipateSlaves with the thing's pose, and what is still on it
// afterwards is released.
void Thing_Release(Thing* thing)
{
    thing->flags |= THING_RELEASE_MARK;
    Grid_FreeObject(thing->gridObject.get());
    thing->gridObject = {};
    ThingManagerList_EmancipateSlaves(&thing->mtxRows, &thing->slaves);
    ThingManagerList_ReleaseAndRemoveAll(&thing->slaves);
    Player* player = thing->player.get();
    // The player may be linked to this thing while its vehicle is another one, and then it is left
    // alone.
    if (player && player->vehicle.v == H(thing))
        Player_DetachThingDeath(player);
}

s32 Thing_PreMove(Thing*) { return 1; }
s32 Thing_Move(Thing*) { return 1; }
void Thing_Draw(Thing*) {}

// A kind without a mass of its own weighs 1: the response divides by it.
f32 Thing_GetMass(Thing*) { return 1.0f; }

void Thing_DynamicCollideImpact(Thing*, CollisionInfo*, s32, f32) {}

void Thing_GetCameraOrientationInfo(Thing* thing, u32 index, CameraInfo* out)
{
    const WorldGameData* gd = World_GetGameData();
    // The wide list answers a split screen; the count handed back is the normal one in both formats.
    const bool wide = gd && ViewManager_GetViewFormat() == 2;
    const u32 count = !gd ? 0 : wide ? gd->numCamerasWide : gd->numCameras;
    const u32 list = !gd ? 0 : wide ? gd->camerasWide : gd->cameras;
    out->cameraCount = gd ? gd->numCameras : 0;
    // Without cameras just subMode is emptied; fov, lookAhead and target keep what the caller put
    // there.
    if (!count || !list) {
        out->subMode = {};
    } else {
        // Entries are 12 bytes apart and the index wraps round: index 5 of 3 cameras gives entry
        // 2, at list + 24.
        out->subMode.v = list + (index % count) * 12;
        out->fov = 90.0f;
        out->lookAhead = 1.0f;
        out->target = thing->pos();
    }
    out->mtx = thing->mtxRows;
}

void Thing_GetInterfaceInfo(Thing* thing, InterfaceHudInfo* info)
{
    const Vector4& v = thing->vel;
    info->health = u32(thing->health);
    // The length of the whole velocity, vertical part included: a length of 100 shows as 68.
    info->speed = u32(Port_FloatToInt<s32>(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) * 0.681818f));
    info->rpm = 0;
    info->layout = {};
}

// Everything without a surface of its own shares this one const object, so callers must only read
// through the pointer.
SurfaceMaterial* Thing_GetSurfaceScript(Thing*) { return const_cast<SurfaceMaterial*>(&g_defaultSurfaceScript); }
s32 Thing_GetNearestNavPoint(Thing*) { return -1; }

void Thing_GetInverseLocalInertiaTensor(Thing*, Vector4* out)
{
    // A zero inverse means infinite inertia: an impulse scaled by it gives no spin.
    out->x = out->y = out->z = 0.0f;
}

void Thing_DynamicRotation(Thing*, f32) {}
// Returning the limit itself means no hit, since Thing_TestThingCollision accepts only a smaller
// time.
f32 Thing_CollideWithRay(Thing*, Vector4*, Vector4*, CollisionInfo*, f32 maxDist) { return maxDist; }

void Thing_GetTargetPos(Thing* thing, Quaternion* out)
{
    const Vector4& p = thing->pos();
    *out = Quaternion{p.x, p.y, p.z, p.w};
}

void* Thing_GetOrientedCollision(Thing*) { return nullptr; }

// The handle of the player's vehicle, which need not be this thing, or 0 without a player.
u32 Thing_GetSource(Thing* thing)
{
    const Player* player = thing->player.get();
    return player ? player->vehicle.v : 0;
}

s32 Thing_HasThing(Thing* thing, Thing* target)
{
    // Cars and creatures hold a second slave list in their motion state, so a target may be in
    // either list.
    if (Thing_IsKind(thing, g_carAVTable) &&
        ThingManagerList_Get(&reinterpret_cast<CarA*>(thing)->motionState.slaves, target))
        return 1;
    if (Thing_IsKind(thing, g_creatureVTable) &&
        ThingManagerList_Get(&reinterpret_cast<Creature*>(thing)->motion.slaves, target))
        return 1;
    return ThingManagerList_Get(&thing->slaves, target);
}

u32 Thing_GetLocalCollision(Thing* thing)
{
    if (Thing_IsKind(thing, g_carAVTable)) {
        const CarAInfo* info = reinterpret_cast<CarA*>(thing)->vehicleIface.get();
        const CarACollider* c = info ? info->collider.get() : nullptr;
        if (!c)
            return 0;
        // Types 0 and 7 are described by a box and type 1 by a hull; other types give 0, which
        // callers must take as no shape.
        return c->type == 0 || c->type == 7 ? c->box : c->type == 1 ? c->hull.v : 0;
    }
    // Destructibles, movers, physical objects and the drone: the record's collision data.
    const ThingRecord* rec = reinterpret_cast<Destructible*>(thing)->record.get();
    const u8* info = rec ? Port_Resolve<const u8>(rec->info.v) : nullptr;
    if (!info)
        return 0;
    // The words are taken from the raw record by offset, and the same type rule as for cars picks
    // between them.
    u32 box, hull;
    memcpy(&box, info + 68, 4);
    memcpy(&hull, info + 72, 4);
    const u8 type = info[16];
    return type == 0 || type == 7 ? box : type == 1 ? hull : 0;
}

// When self is neither party the answer is thingA.
u32 CollisionInfo_GetOther(CollisionInfo* info, u32 self) { return (info->thingA.v == self ? info->thingB : info->thingA).v; }

void Thing_PassiveTargeting(Thing*) {}
