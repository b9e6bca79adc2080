// cara.h -- the car thing's helpers that other components call: its data
// record's slave sets, drive mode, torque fit, pose, forces and impulses.
#pragma once

#include "anim.h"
#include "components.h"
#include "thing_kinds.h"
#include "world.h"

struct MotionAnim;
struct PodInfo;

/** A drop pod's creation parameters: its record is the car's start-slave entry. */
struct PodParams {
    Vector4 pos;
    u8 unused10[16];
    H32<PodInfo> info;
};
static_assert(offsetof(PodParams, info) == 32);

/** Entry i of the slave sets of the car record, or null past its last. */
const CarASlaveSet* CarA_SlaveSet(const CarAInfo* info, u32 i);
/** The run-time control model for a record's `driveMode`. */
u8 CarA_PortDriveMode(u8 dataMode);
void CarA_InitInverseBodyInertiaTensor(CarA* car);
/** coef = (a, b, c, e) of the cubic through (x0, y0) and (x1, y1) with slopes m0 and m1. */
void CarA_FitCubic(f32* coef, f32 x0, f32 x1, f32 y0, f32 y1, f32 m0, f32 m1);
/** The car's skeleton pose: the model's keys, the wheels' spin, steering and the three extra animations. */
void CarA_Extract_Keyframes(CarA* car, AnimBone* frames);
/** Per bone: rotations composed unless the source is the identity, positions added. */
void Anim_AddKeyFrames(AnimBone* dst, const AnimBone* src, u32 count);
/** Refills the car's force and torque sums for this frame. */
void CarA_ComputeForces(CarA* car);
/** Adds the force dir x scale acting at the world point pos. */
void CarA_ProcessForce(CarA* car, const Vector4* pos, const Vector4* dir, f32 scale);
/** An impulse at the world point pos against the surface normal n for the point velocity pointVel. */
void CarA_ProcessImpulse(Thing* car, const Vector4* n, const Vector4* pos, const Vector4* pointVel, f32 restitution);
/** The wheel torque for the current engine speed and gear. */
f32 CarA_Transmission_GetTorqueAtWheels(CarA* car);
void CarA_GetAngularVelocity(CarA* car, Vector4* vel);
/** Moves the body point to car-space (x, y, z), the position following so the body stays; the box is rebuilt. */
void CarA_SetBodyOffset(CarA* car, f32 x, f32 y, f32 z);
/** The angular velocity from the angular momentum through the inverse inertia. */
void CarA_UpdateAngularVelocity(CarA* car);
/** Scales the angular momentum down so the angular velocity stays within the engine's `maxAngularVel`. */
void CarA_LimitAngularMomentum(CarA* car);
/** 1 when a stunt wrote the orientation `q` for the rotation over `dt`. */
s32 CarA_StuntsGetNewOrientation(CarA* car, Quaternion* q, f32 dt);

// Collision damage, death and the item a crash knocks loose (car_damage.cpp).
/** Breaks off the parts within 5 units of `hitPos` (null: none). */
void CarA_ProcessDamageSystem(CarA* car, const Vector4* hitPos, s32 level, f32 impulse);
/** Starts the entries of slave set 2 whose threshold lies above the health percentage. */
void CarA_UpdateDamageSlaves(CarA* car);
/** Health lost in steps of 30 for a collision of `level` past the collider's threshold. */
void CarA_TakeCollisionDamage(CarA* car, CollisionInfo* collision, s32 level, f32 impulse);
/** A hard hit between two cars knocks the carried item loose. */
void CarA_KnockItemLoose(CarA* car, f32 impulse);
/** The car's death in a collision (null: none): the item left behind, the explosion, the kill credited, the release. */
void CarA_Die(CarA* car, CollisionInfo* collision);
void CarA_PreMove_Control_FK(CarA* car);
void CarA_PreMove_Control_Mode2(CarA* car);
void CarA_ComputeSuspensionForces(CarA* car);
/**
 * The car's wheel and engine speed follow its forward speed at its next
 * landing on all wheels (transmission flag 0x10), as after an impact: for a
 * car whose velocity was set from outside its own forces.
 */
void CarA_ResyncWheelSpeed(CarA* car);
void CarA_SlaveWeaponHeartbeat(CarA* car);
void CarA_StuntFail(CarA* car);
void CarA_ExecuteCombo(CarA* car);
/** Extends the trail segment `*segment` (-1: starts one) to `pos`. */
void Trail_AddSegment(s32* segment, const Vector4* pos, const Vector4* dir, u16 texture, GXColor color, u32 life,
                      f32 width0, f32 width1);
typedef void (*CarPartDrawFn)(u32 geom, const Matrix4& m, bool atBone);
/**
 * The first `limit` parts of the model's part list at the bone matrices `bones`
 * (of `count`): part j when bit j mod 32 of `mask` is set exactly when bit 0 of
 * its flags is; moved by its offset when it has `xform` (`atBone` false then).
 */
void CarParts_Draw(const MotionAnim* model, u32 mask, u32 limit, const Matrix4* bones, u32 count, CarPartDrawFn draw);
/** The body with the car's current bone matrices: skinned and rigid geometries and the shown parts. */
void CarA_DrawScript(CarA* car);
/** A menu car with its mirror image below it, drawn with bone matrices of its own; its pose is kept. */
void CarA_DrawReflection(CarA* car);
/** For a prototype car, the position readout in the display's `message19`; nothing for other cars. */
void Port_ProtoHudInfo(CarA* car, InterfaceHudInfo* info);
