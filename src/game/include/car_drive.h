// car_drive.h -- driving a car: the control models, the suspension and tyres,
// landing, freestyle stunts and slave weapons, and what they read of the
// surfaces under the wheels.
#pragma once

#include "thing_kinds.h"
#include "world.h"

struct GXColor;
struct ParticleInfo;

/**
 * The suspension's view of a world surface record: the impact words the
 * collision response reads lie between `skidLife` and `dustRate`.
 */
struct SuspSurface {
    u8 type; // 1 leaves no skid marks; 2 has its own skid colour and life
    u8 pad01;
    u16 skidLife;
    u8 pad04[16];
    f32 grip;
    f32 restitution;
    f32 dustRate;
    f32 particleInterval;
    H32<GXColor> skidColor;
    u32 dustThing;  // event-sequence id
    H32<ParticleInfo> particle;
    H32<CarASoundSet> rollSound;
    u32 sparkThing; // event-sequence id
    u8 pad38[12];
};
static_assert(offsetof(SuspSurface, skidLife) == 2 && offsetof(SuspSurface, grip) == 20 &&
              offsetof(SuspSurface, dustRate) == 28 && offsetof(SuspSurface, sparkThing) == 52 &&
              sizeof(SuspSurface) == 68);

/** The low-speed handling of the second control model. */
struct CarAMode2Tuning {
    f32 rideHeightSpeed;
    f32 gripSpeed;
    f32 minGrip;
    f32 minSteerScale;
};
extern const CarAMode2Tuning g_carAMode2Tuning;

/** Row r: its factor to the powers 0 to 9. */
extern const f32 g_frictionTable[9][10];
/** The damping of `n` steps for table row `type`; rows past 8 compose row 8 with another. */
f32 GetDampFactor(u8 type, u32 n);

/** Plays one of the car's shift sounds at random. */
void CarA_Mode2ShiftSound(CarA* car);
/** A human player's car is far enough into the air, and turned by a key or stick, to stunt. */
s8 CarA_DoFreeStyleStunts(CarA* car);
/** 1 when a stunt turns the car over `t`: `outQ` and the angular momentum are set; 0 leaves the rotation alone. */
s32 CarA_StuntsGetNewOrientation(CarA* car, Quaternion* outQ, f32 t);
/** The car in the air and on landing: drag, self-righting, parking, ground spins and stunt scores. */
void CarA_ComputeSuspensionForces_Aux1(CarA* car);
