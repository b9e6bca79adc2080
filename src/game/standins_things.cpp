// standins_things.cpp -- the thing kinds' operations and what the thing
// manager's frame asks of the collision tests, slaves and views: each stands
// in under its real name, with its slot's signature, until it exists.
#include "cara.h"
#include "components.h"
#include "thing_manager.h"
#include "math3d.h"
#include "thing_ops.h"
#include "component_watch.h"
#include "time_handler.h"

namespace {
s32 InitHead(Thing* thing, void* params) { return Thing_Init(thing, params); }
} // namespace

// Cars: what the car's frame asks of its skid trails.
void Trail_AddSegment(s32*, const Vector4*, const Vector4*, u16, GXColor, u32, f32, f32) {}
f32 AICarScript_HealthScale(u32) { return 1.0f; }

s32 Creature_Init(Thing* thing, void* params) { return InitHead(thing, params); }
void Creature_Release(Thing* thing) { Thing_Release(thing); }
s32 Creature_Move(Thing*) { return 1; }
void Creature_Draw(Thing*) {}
f32 Creature_GetMass(Thing*) { return 1.0f; }
void Creature_GetTargetPos(Thing* thing, Quaternion* out) { Thing_GetTargetPos(thing, out); }

s32 Drone_Init(Thing* thing, void* params) { return InitHead(thing, params); }
s32 Drone_PreMove(Thing*) { return 1; }
void Drone_DynamicCollideImpact(Thing*, CollisionInfo*, s32, f32) {}
void Drone_DynamicRotation(Thing*, f32) {}
void Drone_GetCameraOrientationInfo(Thing* thing, u32 index, CameraInfo* out) { Thing_GetCameraOrientationInfo(thing, index, out); }


s32 Projectile_Init(Thing* thing, void* params) { return InitHead(thing, params); }
void Projectile_Release(Thing* thing) { Thing_Release(thing); }
s32 Projectile_PreMove(Thing*) { return 1; }
s32 Projectile_Move(Thing*) { return 1; }
void Projectile_Draw(Thing*) {}
f32 Projectile_GetMass(Thing*) { return 1.0f; }
void Projectile_DynamicCollideImpact(Thing*, CollisionInfo*, s32, f32) {}
s32 SmartProjectileA_PreMove(Thing*) { return 1; }
s32 SmartProjectileA_Move(Thing*) { return 1; }
void SmartProjectileA_DynamicCollideImpact(Thing*, CollisionInfo*, s32, f32) {}
s32 Tracer_Init(Thing* thing, void* params) { return InitHead(thing, params); }
void Tracer_Release(Thing* thing) { Thing_Release(thing); }
s32 Tracer_Move(Thing*) { return 1; }
void Tracer_Render(Thing*) {}
s32 WildCardRack_Init(Thing* thing, void* params) { return InitHead(thing, params); }
void WildCardRack_Release(Thing* thing) { Thing_Release(thing); }
s32 WildCardRack_Move(Thing*) { return 1; }
void WildCardRack_Draw(Thing*) {}

s32 Pod_Init(Thing* thing, void* params) { return InitHead(thing, params); }
void Pod_Release(Thing* thing) { Thing_Release(thing); }
s32 Pod_Move(Thing*) { return 1; }
void Pod_Draw(Thing*) {}

// Until the kinds test their own records: the record each kind is made from.
namespace {
bool In(u32 h, u32 start, u32 end) { return h >= start && h < end; }
} // namespace
s8 Projectile_Invalidate(Thing* t, u32 s, u32 e) { return In(reinterpret_cast<ThingSlotProjectile*>(t)->info, s, e); }
s8 Creature_Invalidate(Thing* t, u32 s, u32 e) { return In(reinterpret_cast<Creature*>(t)->info, s, e); }
s8 WildCardRack_Invalidate(Thing*, u32, u32) { return 0; }
s8 Tracer_Invalidate(Thing* t, u32 s, u32 e) { return In(reinterpret_cast<TracerThing*>(t)->def, s, e); }
s8 Pod_Invalidate(Thing* t, u32 s, u32 e) { return In(reinterpret_cast<Pod*>(t)->info, s, e); }
f32 AICarScript_DamageScale(u32) { return 1.0f; }
