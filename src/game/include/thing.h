// thing.h -- the common head of every dynamic object, its flags, the kinds'
// operation signatures and the collision result the frame passes around.
#pragma once

#include "common.h"
#include <type_traits>

#include "data_gen.h"

struct GridObject;
struct Player;
struct Thing;

/** A list of things, doubly linked through their prev and next. */
struct ThingList {
    H32<Thing> head; // the first
};
static_assert(sizeof(ThingList) == 4);

/** The common head of every thing; a kind's fields follow it. */
struct Thing {
    Vector4 vel;        // world units per second
    Matrix4 mtxRows;    // rows 0-2 the axes, row 3 the position
    Quaternion quat;
    Vector4 pushVel;    // the part of vel the collision push-outs added this frame
    f32 radius;         // bounding sphere around the position
    u32 flags;          // THING_FLAG_*
    s32 health;
    s32 damage;         // dealt to what it hits
    s16 collisionType;  // THING_COLLIDE_*
    u8 slaveBone;
    u8 slaveTag;        // 239: to be emancipated; 255 the default
    H32<GridObject> gridObject; // 0 outside the grid
    ThingList slaves;
    H32<u32> vtable;    // its kind's ThingVTable
    u32 trigger;        // handle of the record that placed it
    H32<Player> player;
    u32 lightIndex;
    H32<Thing> prev, next; // links of whichever list holds it
    u32 type;           // its pool number, fixed for the slot's life

    Vector4& pos() { return mtxRows.v[3]; }
    const Vector4& pos() const { return mtxRows.v[3]; }
    Vector4& axis(u32 row) { return mtxRows.v[row]; }
};
static_assert(offsetof(Thing, mtxRows) == 0x10 && offsetof(Thing, quat) == 0x50 && offsetof(Thing, pushVel) == 0x60);
static_assert(offsetof(Thing, radius) == 0x70 && offsetof(Thing, flags) == 0x74 && offsetof(Thing, health) == 0x78);
static_assert(offsetof(Thing, damage) == 0x7C && offsetof(Thing, collisionType) == 0x80);
static_assert(offsetof(Thing, slaveBone) == 0x82 && offsetof(Thing, slaveTag) == 0x83);
static_assert(offsetof(Thing, gridObject) == 0x84 && offsetof(Thing, slaves) == 0x88 && offsetof(Thing, vtable) == 0x8C);
static_assert(offsetof(Thing, trigger) == 0x90 && offsetof(Thing, player) == 0x94 && offsetof(Thing, lightIndex) == 0x98);
static_assert(offsetof(Thing, prev) == 0x9C && offsetof(Thing, next) == 0xA0 && offsetof(Thing, type) == 0xA4);
static_assert(sizeof(Thing) == 168);

// Flags. Bits without a name are told where they are used.
constexpr u32 THING_FLAG_DEAD = 0x2;
constexpr u32 THING_FLAG_DYNAMIC = 0x4;
constexpr u32 THING_FLAG_AT_REST = 0x8;
constexpr u32 THING_FLAG_STUCK = 0x40;         // out of this frame's sub-steps
constexpr u32 THING_FLAG_MOVED = 0x80;
constexpr u32 THING_FLAG_HIDDEN = 0x200;
constexpr u32 THING_FLAG_IN_FORCE_BOX = 0x400;
constexpr u32 THING_FLAG_IN_TELEPORTER = 0x800;
constexpr u32 THING_FLAG_FREE = 0x1000;
constexpr u32 THING_FLAG_TERRAIN_PUSHED = 0x2000; // pushed out of terrain this frame
constexpr u32 THING_FLAG_IN_COLLISION_PASS = 0x8000;
constexpr u32 THING_FLAG_PUSHED = 0x10000;
constexpr u32 THING_FLAG_NO_OBJECT_HITS = 0x20000;
constexpr u32 THING_FLAG_NO_TERRAIN_HITS = 0x40000;
constexpr u32 THING_FLAG_NO_PRE_MOVE = 0x80000;
constexpr u32 THING_FLAG_PUSHABLE = 0x100000;
constexpr u32 THING_FLAG_RELEASED = 0x200000;
constexpr u32 THING_FLAG_WORLD_SPACE = 0x400000; // a slave that keeps world coordinates itself
constexpr u32 THING_FLAG_FIXED = 0x4000000;     // with bit 0 and AT_REST: mask 0x4000009
constexpr u32 THING_FLAG_NO_DEATH_TIMER = 0x10000000;
constexpr u32 THING_FLAG_SLAVE = 0x20000000;
constexpr u32 THING_FLAG_HITTABLE = 0x40000000; // a hit candidate although not dynamic

/** Two things that both carry a bit of this are never tested against each other. */
constexpr u32 THING_FIXED_MASK = 0x4000009;
/** What RELEASE sets: released, hidden and dead. */
constexpr u32 THING_RELEASE_MARK = THING_FLAG_RELEASED | THING_FLAG_HIDDEN | THING_FLAG_DEAD;

// Collision types.
constexpr s16 THING_COLLIDE_NONE = 0;
constexpr s16 THING_COLLIDE_OBOX = 1;
constexpr s16 THING_COLLIDE_SPHERE = 2;
constexpr s16 THING_COLLIDE_RAY = 3;
constexpr s16 THING_COLLIDE_HULL = 4;
constexpr s16 THING_COLLIDE_HULL2 = 5;
constexpr s16 THING_COLLIDE_SPHERES = 6;

/** The surface of a thing or of a terrain feature. */
struct SurfaceMaterial {
    u8 reserved[20];
    f32 friction;
    f32 restitution;
};
static_assert(offsetof(SurfaceMaterial, friction) == 20 && sizeof(SurfaceMaterial) == 28);

/** The result of every collision query. */
struct CollisionInfo {
    Vector4 pos;    // contact position
    Vector4 normal; // from the obstacle toward the tested thing; w the plane offset for terrain
    H32<Thing> thingA;
    H32<Thing> thingB;
    H32<SurfaceMaterial> material; // the terrain's
    Vector4 vel;
    u8 type;        // COLLISION_*; 1-3 contact kinds
    u8 pad[3];
};
static_assert(offsetof(CollisionInfo, thingA) == 32 && offsetof(CollisionInfo, vel) == 44);
static_assert(offsetof(CollisionInfo, type) == 60 && sizeof(CollisionInfo) == 64);

constexpr u8 COLLISION_NEAR_CONTACT = 254; // a box in the terrain's near-contact band
constexpr u8 COLLISION_OVERLAP = 255;      // the shapes overlap at the start

struct CameraSubMode;

/** The camera description a GET_CAMERA_ORIENTATION fills. */
struct CameraInfo {
    f32 fov;
    Matrix4 mtx;
    Vector4 target;
    Vector4 from;
    s32 unused80;
    H32<CameraSubMode> subMode; // a 12-byte camera mode entry
    u32 cameraCount;
    f32 lookAhead;
};

struct InterfaceHudInfo;

// The kinds' operations, slot by slot.
typedef s32 (*ThingInitFn)(Thing* thing, void* params);
typedef void (*ThingReleaseFn)(Thing* thing);
typedef s32 (*ThingPreMoveFn)(Thing* thing);
typedef s32 (*ThingMoveFn)(Thing* thing);
typedef void (*ThingDrawFn)(Thing* thing);
typedef f32 (*ThingGetMassFn)(Thing* thing);
typedef void (*ThingImpactFn)(Thing* thing, CollisionInfo* hit, s32 damage, f32 impulse);
typedef void (*ThingCameraFn)(Thing* thing, u32 index, CameraInfo* out);
typedef void (*ThingHudFn)(Thing* thing, InterfaceHudInfo* info);
typedef void (*ThingSlaveTransformFn)(Thing* thing, Matrix4* mtx);
typedef SurfaceMaterial* (*ThingSurfaceFn)(Thing* thing);
typedef s32 (*ThingNavPointFn)(Thing* thing);
typedef void (*ThingInertiaFn)(Thing* thing, Vector4* out);
typedef void (*ThingRotationFn)(Thing* thing, f32 dt);
typedef f32 (*ThingRayFn)(Thing* thing, Vector4* start, Vector4* dir, CollisionInfo* hit, f32 maxDist);
typedef void (*ThingTargetFn)(Thing* thing, Quaternion* out);
typedef void* (*ThingOrientedCollisionFn)(Thing* thing);

/** The operation in slot `slot` of the thing's table, as type F. */
template <class F> inline F ThingOp(const Thing* thing, ThingVSlot slot)
{
    const u32* table = thing->vtable.get();
    return FnFromHandle<std::remove_pointer_t<F>>(table[slot]);
}
