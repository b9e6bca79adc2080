// thing_manager.h -- the eighteen fixed pools of things, their lists, and the
// thing manager's life cycle and frame.
#pragma once

#include "collision.h"
#include "grid.h"
#include "thing.h"
#include "thing_kinds.h"

constexpr u32 THING_POOL_COUNT = 18;
constexpr u32 THING_MAX_MOVERS = 512;
constexpr u32 THING_PAIR_SLOTS = 8;

// Pools by type.
constexpr s32 THING_PROJECTILE = 0;
constexpr s32 THING_DEBRIS = 1; // event sequences: every scripted effect
constexpr s32 THING_EMITTER = 2;
constexpr s32 THING_DESTRUCTIBLE = 3;
constexpr s32 THING_ITEM = 4;
constexpr s32 THING_ATTACH = 5;
constexpr s32 THING_DEBRIS_PIECE = 6;
constexpr s32 THING_CREATURE = 7;
constexpr s32 THING_RACK = 8;
constexpr s32 THING_CAR = 9;
constexpr s32 THING_PHYSICAL = 10;
constexpr s32 THING_LOOKER = 11;
constexpr s32 THING_TRACER = 12;
constexpr s32 THING_POD = 13;
constexpr s32 THING_DRONE = 14;
constexpr s32 THING_MOTION = 15;
constexpr s32 THING_SOUNDSEQ = 16;
constexpr s32 THING_RADAR_BLIP = 17;

/** All things: one fixed pool per kind, the active list and a free list per pool. */
struct ThingPools {
    ThingSlotProjectile projectiles[140];
    EventSeq eventSeqs[192];
    Emitter emitters[160];
    Destructible destructibles[500];
    ItemThing items[96];
    AttachThing attaches[192];
    Debris debris[128];
    Creature creature[1];
    WildCardRack wildCardRacks[16];
    CarA cars[8];
    PhysicalObject physicalObjects[100];
    Looker looker[1];
    TracerThing tracers[32];
    Pod pod[1];
    Drone drone[1];
    MotionThing motions[56];
    SoundSequence soundSeqs[128];
    RadarBlip radarBlips[64];
    ThingList activeList;
    ThingList freeList[19]; // by type; entry 18 is never touched
};

/** The view other components take of the pools: opaque up to the looker. */
struct ThingManagerVORDA {
    u8 opaque[offsetof(ThingPools, looker)];
    u8 looker[offsetof(ThingPools, activeList) - offsetof(ThingPools, looker)];
    ThingList activeList;
    ThingList freeList[19];
};
static_assert(sizeof(ThingManagerVORDA) == sizeof(ThingPools));
static_assert(offsetof(ThingManagerVORDA, looker) == offsetof(ThingPools, looker));
static_assert(offsetof(ThingManagerVORDA, activeList) == offsetof(ThingPools, activeList));
static_assert(offsetof(ThingManagerVORDA, freeList) == offsetof(ThingPools, freeList));

extern ThingPools g_thingManager_VORDA;
extern u32 g_frameCounter;
extern u8 g_bFreezeWorld;
extern Thing* g_pNoRayCollideThing;
extern CollisionInfo g_aCI[THING_PAIR_SLOTS];
extern const SurfaceMaterial g_defaultSurfaceScript;

// ---------------------------------------------------------------------------
// Creation and lists.

/** A thing of pool `type` from its creation record, on the active list; null when the pool is full. */
Thing* ThingManager_VORDA_CreateThing(s32 type, void* params);
/** As CreateThing, but on no list: the caller keeps it as a slave tagged `id`. */
Thing* ThingManager_VORDA_CreateSlave(s32 type, void* params, u8 id);
/** Takes the head of a pool's free list; null when empty. */
Thing* ThingManager_Alloc(s32 type);
void ThingManagerList_Append(ThingList* list, Thing* thing);
void ThingManagerList_Remove(ThingList* list, Thing* thing);
Thing* ThingManagerList_GetByType(ThingList* list, s32 type);
s32 ThingManagerList_Get(ThingList* list, Thing* target);
/** RELEASE on every thing of the list, each next taken before the call. */
void ThingManagerList_ReleaseAll(ThingList* list);
/** Returns every released thing of the list, and its slaves, to its pool. */
void ThingManagerList_RemoveReleasedThings(ThingList* list);
void ThingManagerList_ReleaseAndRemoveAll(ThingList* list);
void ThingManagerList_ReleaseSlavesBySlaveType(ThingList* list, u8 tag);
/** Runs the thing's RELEASE operation; null is ignored. */
void Thing_ReleaseOp(Thing* thing);
/** The removal pass without its report, for the passes the manager runs itself. */
void ThingManager_ReturnReleased(ThingList* list);

// ---------------------------------------------------------------------------
// Slaves: things on an owner's list that follow its pose and go with it.

struct Player;
struct SlaveList;
struct SlaveTrigger;
struct SharedSlaves;

constexpr u8 SLAVE_TAG_EMANCIPATE = 239; // set free into the world when the owner goes
constexpr u8 SLAVE_TAG_SHARED = 255;     // shared sets, and the default of Thing_Init
constexpr u32 SHARED_SLAVE_HOLDERS = 64;

/** One spawned shared set: `key` the handle of its SharedSlaves record, 0 when free. */
struct SharedSlaveHolder {
    u32 key;
    ThingList slaves;
};
extern SharedSlaveHolder g_aSharedSlaveHolder[SHARED_SLAVE_HOLDERS];
/** The player the car code names as the source of what is being spawned; null otherwise. */
extern Player* g_pSourcePlayer;

/**
 * A slave list's triggers, when they lie whole in the heap block that holds the
 * list (for a list outside every block, wherever its handle names); null for
 * an empty list or one that runs past its block.
 */
SlaveTrigger* SlaveList_Triggers(const SlaveList* list);
/**
 * Spawns one trigger's slave at a (position), b (orientation), c (velocity),
 * tagged `tag` at the head of `list`; type 10 spawns a shared set once, type 99
 * releases the list's slaves of the trigger's id and that tag. The trigger's
 * data word must name a record of the kind it makes: from a trigger in a pack,
 * pack data lying whole in one heap block; else nothing is made.
 */
void ThingManagerList_TriggerSlaves(ThingList* list, SlaveTrigger* trigger, Vector4* a, Vector4* b, Vector4* c, u32 tag);
/**
 * Removes the list's slaves of `tag`, then spawns every trigger at its own
 * position, unrotated and at rest; a list whose triggers run past the block
 * that holds it spawns none.
 */
void ThingManagerList_InitAllSlavesNow(ThingList* list, SlaveList* slaves, u8 tag);
void Thing_InitAllSlavesNow(u32 thing, SlaveList* slaves, s32 tag);
/** Moves the list's tag-239 slaves onto the active list at their pose composed with `mtx`. */
void ThingManagerList_EmancipateSlaves(Matrix4* mtx, ThingList* list);
/** MOVE of each slave with the owner's pose composed in; stops once the owner is released. */
void Thing_MoveSlaves(Thing* owner);
void Thing_DrawSlaves(Thing* owner);
void Thing_SetSlavePlayers(Thing* thing);
/** The holder index of a shared set, spawning it into a free holder; 64 when every holder is taken. */
u8 SharedSlaveHolder_Get(SharedSlaves* set);
/**
 * Spawns a shared set once: when it is not yet active, marks it active, takes
 * its holder and writes the holder's index into its list's first trigger.
 * Nothing for a null set.
 */
void SharedSlaves_Start(SharedSlaves* set);
void SharedSlaveHolder_ClearAll();
/** Empties every holder; the sets they held may be spawned again. */
void SharedSlaveHolder_Release();
/** Empties the holders whose set lies in the handle range [start, end). */
void SharedSlaveHolder_ReleaseRange(u32 start, u32 end);
/** MOVE on the slaves of every shared holder in use, in their own world coordinates. */
void SharedSlaveHolder_MoveAll();
/** Draws the shared sets that the owner's slave list names, at the owner's pose. */
void Thing_DrawSharedSlaves(Thing* owner, SlaveList* slaves);

/** The number of slots of pool `type`; 0 for a type that names none. */
u32 ThingManager_PoolSize(s32 type);
/** Slot `index` of pool `type`, free or not; null past the pool. */
Thing* ThingManager_Slot(s32 type, u32 index);

// ---------------------------------------------------------------------------
// Questions about the things in the world.

/** 1 when a thing on the segment start + dir x [0, *t) is hit, lowering *t. */
s32 RayHitsObjects_Aux(Vector4* start, Vector4* dir, f32* t, CollisionInfo* info);
/** As RayHitsObjects_Aux against the terrain too; 0 without a world or its collision. */
s32 RayHitsTerrainAndObjects(Vector4* start, Vector4* dir, f32* t, CollisionInfo* info);
/** The handle of the nearest destructible on the segment (static or dynamic ones as asked), or 0; lowers *t. */
u32 RayHitsObjects_GetObject(Vector4* start, Vector4* end, f32* t, s8 statics, s8 dynamics);
/** 1 when the standing box touches the terrain or the box of a thing near `thing`. */
s32 OBoxHitsTerrainAndObjectsZeroTime(CollisionOBox* box, Thing* thing, CollisionInfo* info);
/** As above against the terrain's edges only. */
s32 OBoxHitsTerrainAndObjectsZeroTimeEdgesOnly(CollisionOBox* box, Thing* thing, CollisionInfo* info);
/** 1 when the standing box overlaps the box of a thing near `thing`; info names the two things. */
s32 OBox_CollideAllThingsZeroTime(CollisionOBox* box, Thing* thing, CollisionInfo* info);
/** The live slots of the car, item and sound-sequence pools, in slot order, at most `max`. */
s32 ThingManager_GetActiveCars(void** out, s32 max);
s32 ThingManager_GetActiveItems(void** out, s32 max);
s32 ThingManager_GetActiveSoundSequences(void** out, s32 max);
/** The live cars; `out` holds 8. */
s32 GetAllTargets(void** out);
/** The first live car, looker, creature or destructible that `dir` points at from `pos`; else the looker's slot. */
Thing* FindHost(Vector4* pos, Vector4* dir);

// ---------------------------------------------------------------------------
// What things meet: force boxes, teleporters, items, and end effects.

struct Teleporter;
struct ItemThing;
/** A weapon item goes into the holder's weapon rack (its slave), and its spawner starts over; 0 when not taken. */
s8 Thing_TakeWeaponItem(Thing* holder, ItemThing* item);
/** Pushes the thing by the force box its position lies in (once per entry for a one-shot box). */
void Thing_CollideWithForceBoxes(Thing* thing);
/** 1 when the thing stands in a teleporter's catch zone; it is teleported on entering it. */
s32 Thing_CollideWithTeleporters(Thing* thing);
/** An event sequence of the gate's `debris` script at the gate. */
void Teleporter_SpawnDebris(Teleporter* gate);
/** A teleported car forgets its navigation; a computer driver looks for a new path. */
void Teleporter_ResetCarNav(CarA* car);
/** The thing takes the first item of the grid in reach and past its delay, if its kind takes it. */
void Thing_CollideWithItems(Thing* thing);
/** A random end effect of `shape` at the thing, owned by the other party of `collision` when given. */
void Thing_ProcessEndEvent(Thing* thing, CarACollider* shape, CollisionInfo* collision, Vector4* angVel);

// ---------------------------------------------------------------------------
// Life cycle and the process's callbacks.

void ThingManager_VORDA_Create();
void ThingManager_VORDA_Destroy();
void ThingManager_VORDA_Init();
void ThingManager_VORDA_Release();
void ThingManager_VORDA_CreateMain();
void ThingManager_VORDA_Heartbeat();
void ThingManager_VORDA_Render();
void ThingManager_MoveThings_VORDA_SUBTICK();
void ThingManager_MoveLookerOnly();

// ---------------------------------------------------------------------------
// Boxes, the grid and the terrain.

void Thing_GetDynamicMinMax(Thing* thing, Vector4* min, Vector4* max, f32 expand);
void Thing_GetStaticRotationalMinMax(Thing* thing, Vector4* min, Vector4* max);
GridObject* Thing_AddToGrid(Thing* thing, s32 layer);
void Thing_DynamicGridMove(Thing* thing, f32 expand);
void Thing_StaticGridMove(Thing* thing);
void Thing_RotationalGridMove(Thing* thing);
/** Nonzero when the thing meets the terrain before *t, which it lowers. */
s32 Thing_HitsTerrain(Thing* thing, f32* t, CollisionInfo* hit);

// ---------------------------------------------------------------------------
// Common operations and helpers.

s32 Thing_Init(Thing* thing, void* params);
void Thing_Release(Thing* thing);
s32 Thing_PreMove(Thing* thing);
s32 Thing_Move(Thing* thing);
void Thing_Draw(Thing* thing);
f32 Thing_GetMass(Thing* thing);
void Thing_DynamicCollideImpact(Thing* thing, CollisionInfo* hit, s32 damage, f32 impulse);
void Thing_GetCameraOrientationInfo(Thing* thing, u32 index, CameraInfo* out);
void Thing_GetInterfaceInfo(Thing* thing, InterfaceHudInfo* info);
SurfaceMaterial* Thing_GetSurfaceScript(Thing* thing);
s32 Thing_GetNearestNavPoint(Thing* thing);
void Thing_GetInverseLocalInertiaTensor(Thing* thing, Vector4* out);
void Thing_DynamicRotation(Thing* thing, f32 dt);
f32 Thing_CollideWithRay(Thing* thing, Vector4* start, Vector4* dir, CollisionInfo* hit, f32 maxDist);
void Thing_GetTargetPos(Thing* thing, Quaternion* out);
void* Thing_GetOrientedCollision(Thing* thing);
/** The handle of the vehicle of the thing's player (the thing it acts for), or 0. */
u32 Thing_GetSource(Thing* thing);
s32 Thing_HasThing(Thing* thing, Thing* target);
u32 Thing_GetLocalCollision(Thing* thing);
u32 CollisionInfo_GetOther(CollisionInfo* info, u32 self);
void Thing_PassiveTargeting(Thing* thing);
/** True when the thing's table is `table`. */
inline bool Thing_IsKind(const Thing* thing, const ThingVTable& table)
{
    return thing->vtable && thing->vtable.get() == static_cast<const void*>(table);
}

// ---------------------------------------------------------------------------
// What the frame asks of its neighbours: the thing test (thing_contact.cpp),
// the views (geometry.cpp) and the blips (attach_thing.cpp).
// The collision tests, pools and caches are in collision.h.

struct Player;
/** The exact test of a against b by their collision types: nonzero on a contact before *t, which it lowers. */
s32 Thing_TestThingCollision(Thing* a, Thing* b, f32* t, CollisionInfo* hit);
/** Nonzero when the sphere is inside some open window's view. */
s32 Gfx_FrustrumCullSphereTestAllWindows(const Vector4* pos, f32 radius);
/** The owner's matrix applied to a radar blip's local position, heading only. */
void RadarBlip_SlavePosYawOnly(Matrix4* mtx, Vector4* local, Vector4* out);
void Player_DetachThingDeath(Player* player);
s8 Player_IsHuman(const Player* player);
/** The damage scale of a computer driver's script. */
f32 AICarScript_DamageScale(u32 script);
