// thing_ops.h -- the thing kinds' own operations that the operation tables
// name, each with its slot's signature. The common defaults are in
// thing_manager.h.
#pragma once

#include "thing.h"

// Cars.
s32 CarA_Init(Thing* thing, void* params);
void CarA_Release(Thing* thing);
s32 CarA_PreMove(Thing* thing);
s32 CarA_Move(Thing* thing);
void CarA_Draw(Thing* thing);
f32 CarA_GetMass(Thing* thing);
void CarA_DynamicCollideImpact(Thing* thing, CollisionInfo* hit, s32 damage, f32 impulse);
void CarA_GetCameraOrientationInfo(Thing* thing, u32 index, CameraInfo* out);
void CarA_GetInterfaceInfo(Thing* thing, InterfaceHudInfo* info);
SurfaceMaterial* CarA_GetSurfaceScript(Thing* thing);
s32 CarA_GetNearestNavPoint(Thing* thing);
void CarA_GetInverseLocalInertiaTensor(Thing* thing, Vector4* out);
void CarA_DynamicRotation(Thing* thing, f32 dt);
f32 CarA_CollideWithRay(Thing* thing, Vector4* start, Vector4* dir, CollisionInfo* hit, f32 maxDist);
void CarA_GetTargetPos(Thing* thing, Quaternion* out);
void* CarA_GetOrientedCollision(Thing* thing);
/** 1 - scale x dot(the car's up axis, the hit normal), or 1 when that product is negative. */
f32 CarA_GetImpactMultiplier(Thing* car, CollisionInfo* hit, f32 scale);

// Creatures.
s32 Creature_Init(Thing* thing, void* params);
void Creature_Release(Thing* thing);
s32 Creature_Move(Thing* thing);
void Creature_Draw(Thing* thing);
f32 Creature_GetMass(Thing* thing);
void Creature_GetTargetPos(Thing* thing, Quaternion* out);

// Destructibles, movers, physical objects and the drone.
s32 Destructible_Init(Thing* thing, void* params);
void Destructible_Release(Thing* thing);
s32 Destructible_Move(Thing* thing);
void Destructible_Draw(Thing* thing);
f32 Destructible_GetMass(Thing* thing);
void Destructible_DynamicCollideImpact(Thing* thing, CollisionInfo* hit, s32 damage, f32 impulse);
SurfaceMaterial* Destructible_GetSurfaceScript(Thing* thing);
f32 Destructible_CollideWithRay(Thing* thing, Vector4* start, Vector4* dir, CollisionInfo* hit, f32 maxDist);
void Destructible_GetTargetPos(Thing* thing, Quaternion* out);
void* Destructible_GetOrientedCollision(Thing* thing);
s32 Mover_PreMove(Thing* thing);
void Mover_DynamicRotation(Thing* thing, f32 dt);
s32 PhysicalObject_Init(Thing* thing, void* params);
s32 PhysicalObject_PreMove(Thing* thing);
s32 PhysicalObject_Move(Thing* thing);
void PhysicalObject_DynamicCollideImpact(Thing* thing, CollisionInfo* hit, s32 damage, f32 impulse);
void PhysicalObject_GetInverseLocalInertiaTensor(Thing* thing, Vector4* out);
void PhysicalObject_DynamicRotation(Thing* thing, f32 dt);
f32 PhysicalObject_CollideWithRay(Thing* thing, Vector4* start, Vector4* dir, CollisionInfo* hit, f32 maxDist);
s32 Drone_Init(Thing* thing, void* params);
s32 Drone_PreMove(Thing* thing);
void Drone_DynamicCollideImpact(Thing* thing, CollisionInfo* hit, s32 damage, f32 impulse);
void Drone_DynamicRotation(Thing* thing, f32 dt);
void Drone_GetCameraOrientationInfo(Thing* thing, u32 index, CameraInfo* out);

// Items, debris, attached effects, radar blips.
s32 Item_Init(Thing* thing, void* params);
void Item_Release(Thing* thing);
s32 Item_PreMove(Thing* thing);
s32 Item_Move(Thing* thing);
void Item_Draw(Thing* thing);
s32 Item_GetNearestNavPoint(Thing* thing);
s32 Debris_Init(Thing* thing, void* params);
s32 Debris_Move(Thing* thing);
void Debris_Draw(Thing* thing);
f32 Debris_GetMass(Thing* thing);
struct Debris;
struct EmitterDesc;
struct Geometry;
/** Works out the piece's next macro step of `step` seconds: its end point and the velocity that slides it there. */
void Debris_MacroStep(Debris* piece, f32 step);
/**
 * The length of a thing's next motion step by its distance to the nearest
 * camera: one frame from 60 units in, 500 to 550 ms from 900 units out.
 * Sets `timer` (ms, never under the frame) and answers the step the motion
 * is worked out for, in ms.
 */
f32 Thing_MacroStepLength(const Vector4& pos, s32 frameMs, s32* timer);
/** What flies off a broken body: its effect, its debris geometry and an emitter riding on the piece. */
struct DebrisFlyOff {
    u32 debris;             // effect played where it breaks off; 0 none
    H32<Geometry> geom;     // the piece's
    H32<EmitterDesc> slaveInfo; // the emitter record; 0 none
    const Vector4* slavePos; // the emitter's place on the piece; null the origin
};
/** Plays the effect and sends a debris piece flying (3 s, spinning); answers the piece or null. */
Thing* Debris_FlyOff(const Vector4& pos, const Quaternion& quat, const Vector4& vel, const DebrisFlyOff& part);
s32 AttachThing_Init(Thing* thing, void* params);
s32 AttachThing_Move(Thing* thing);
void AttachThing_Draw(Thing* thing);
/** A corona's part of the draw: fade by depth and cone, occlusion tested every 100 ms, none in split screen. */
void AttachThing_DrawCorona(Thing* thing);
void AttachThing_SlaveTransform(Thing* thing, Matrix4* mtx);
s32 AttachGeometry_Move(Thing* thing);
void AttachGeometry_Draw(Thing* thing);
s32 RadarBlip_Init(Thing* thing, void* params);
s32 RadarBlip_Move(Thing* thing);
void RadarBlip_Draw(Thing* thing);
void RadarBlip_SlaveTransform(Thing* thing, Matrix4* mtx);

// The looker and motions.
s32 Looker_Init(Thing* thing, void* params);
s32 Looker_PreMove(Thing* thing);
void Looker_Draw(Thing* thing);
void Looker_GetCameraOrientationInfo(Thing* thing, u32 index, CameraInfo* out);
s32 Motion_Init(Thing* thing, void* params);
void Motion_Release(Thing* thing);
s32 Motion_Move(Thing* thing);
void Motion_Draw(Thing* thing);

// Weapons.
s32 Projectile_Init(Thing* thing, void* params);
void Projectile_Release(Thing* thing);
s32 Projectile_PreMove(Thing* thing);
s32 Projectile_Move(Thing* thing);
void Projectile_Draw(Thing* thing);
f32 Projectile_GetMass(Thing* thing);
void Projectile_DynamicCollideImpact(Thing* thing, CollisionInfo* hit, s32 damage, f32 impulse);
s32 SmartProjectileA_PreMove(Thing* thing);
s32 SmartProjectileA_Move(Thing* thing);
void SmartProjectileA_DynamicCollideImpact(Thing* thing, CollisionInfo* hit, s32 damage, f32 impulse);
s32 Tracer_Init(Thing* thing, void* params);
void Tracer_Release(Thing* thing);
s32 Tracer_Move(Thing* thing);
void Tracer_Render(Thing* thing);
s32 WildCardRack_Init(Thing* thing, void* params);
void WildCardRack_Release(Thing* thing);
s32 WildCardRack_Move(Thing* thing);
void WildCardRack_Draw(Thing* thing);

// The pod, effects and sounds.
s32 Pod_Init(Thing* thing, void* params);
void Pod_Release(Thing* thing);
s32 Pod_Move(Thing* thing);
void Pod_Draw(Thing* thing);
s32 Emitter_Init(Thing* thing, void* params);
void Emitter_Release(Thing* thing);
s32 Emitter_Move(Thing* thing);
s32 EventSeq_Init(Thing* thing, void* params);
void EventSeq_Release(Thing* thing);
s32 EventSeq_Move(Thing* thing);
s32 SoundSeq_Init(Thing* thing, void* params);
void SoundSeq_Release(Thing* thing);
s32 SoundSeq_Move(Thing* thing);

// The two slave transforms of the tables (thing_slaves.cpp).
void Thing_SlaveTransform(Thing* thing, Matrix4* mtx);
void Thing_SlaveTransformQuaternionOnly(Thing* thing, Matrix4* mtx);

// Each kind's answer to whether the thing refers into the handle range
// [start, end) of a pack that is being released.
s8 Projectile_Invalidate(Thing* thing, u32 start, u32 end);
s8 EventSeq_Invalidate(Thing* thing, u32 start, u32 end);
s8 Emitter_Invalidate(Thing* thing, u32 start, u32 end);
s8 Destructible_Invalidate(Thing* thing, u32 start, u32 end);
s8 Item_Invalidate(Thing* thing, u32 start, u32 end);
s8 AttachThing_Invalidate(Thing* thing, u32 start, u32 end);
s8 Creature_Invalidate(Thing* thing, u32 start, u32 end);
s8 WildCardRack_Invalidate(Thing* thing, u32 start, u32 end);
s8 CarA_Invalidate(Thing* thing, u32 start, u32 end);
s8 Tracer_Invalidate(Thing* thing, u32 start, u32 end);
s8 Pod_Invalidate(Thing* thing, u32 start, u32 end);
s8 Motion_Invalidate(Thing* thing, u32 start, u32 end);
s8 SoundSeq_Invalidate(Thing* thing, u32 start, u32 end);
