// weapons.h -- the pack records of shots and streaks (projectile info, homing
// parameters, tracer definitions), the tracers' streak table, and what the
// rack, projectile and tracer kinds offer besides their table slots.
#pragma once

#include "common.h"
#include "key_tracks.h"
#include "thing.h"
#include "world.h"

struct GXColor;
struct SmartProjParams;

/** A shot's data record (176 bytes in a pack). */
struct ProjectileInfo {
    u8 draw;            // 1: drawn
    u8 drawMode;        // 0 geometry, 1 a billboard sprite
    u8 reserved02;
    u8 collideMode;     // 0-6: burst, nudge, pass, stick and their grid variants
    u8 trailMode;       // 0 none, 1 by time, 2 by distance
    u8 guidance;        // 1 and 2 homing, 3 aimed at launch
    u8 reserved06;
    u8 proximityAttach; // the fuse's burst sticks to the car
    u8 impactOrient;    // 0 keep, 1 to the surface, 2 twice the angle off it
    u8 reserved09[3];
    H32<u32> trailSpacing; // two words: base and range of the trail step
    u32 geometry;
    s32 lifeBase, lifeRange;     // ms
    s32 damageBase, damageRange;
    u8 reserved24[8];
    f32 mass;
    f32 recoil;
    f32 proximityRadius;         // 0: no fuse
    s32 proximityInterval;       // ms between fuse tests
    u8 reserved3C[4];
    f32 thrust, maxSpeed;
    u8 reserved48[4];
    f32 holeSizeBase, holeSizeRange;
    s32 holeLifeBase, holeLifeRange; // ms
    u32 holeTexture;             // low 16 bits; 0: no holes
    H32<u8> sprite;              // a sprite record: its first byte is the blend mode
    u32 lensFlare;
    u32 light;
    u8 reserved6C[4];
    u32 trailFx, impactFx, expireFx; // event-sequence scripts
    u8 reserved7C[16];
    KeyTrack scaleKeys;
    KeyTrack colorKeys;
    SlaveList slaves;            // spawned on the shot at launch
    H32<f32> spread;             // 12 f32: scatter and spin
    H32<SmartProjParams> smart;
    H32<GXColor> holeColor;      // the hole's
};
static_assert(offsetof(ProjectileInfo, trailSpacing) == 12 && offsetof(ProjectileInfo, mass) == 44);
static_assert(offsetof(ProjectileInfo, thrust) == 64 && offsetof(ProjectileInfo, holeSizeBase) == 76);
static_assert(offsetof(ProjectileInfo, holeTexture) == 92 && offsetof(ProjectileInfo, trailFx) == 112);
static_assert(offsetof(ProjectileInfo, scaleKeys) == 140 && offsetof(ProjectileInfo, slaves) == 156);
static_assert(offsetof(ProjectileInfo, spread) == 164 && sizeof(ProjectileInfo) == 176);

/** A homing shot's steering (36 bytes in a pack). */
struct SmartProjParams {
    u8 reserved;
    u8 invertZ;     // targets are sought behind
    s16 delay;      // ms
    f32 turnMax;    // rad/s
    f32 turnOut;    // turn acceleration while the turn keeps its direction
    f32 turnIn;     // while it reverses
    f32 dropRange;  // nearer, steering is proportional
    f32 gain;
    u8 reserved18[4];
    f32 fov;        // degrees, full cone
    f32 minRange;
};
static_assert(offsetof(SmartProjParams, turnMax) == 4 && offsetof(SmartProjParams, fov) == 28);
static_assert(sizeof(SmartProjParams) == 36);

/** A streak's data record (92 bytes in a pack). */
struct TracerDef {
    u8 reserved[32];
    u8 shadeArg;
    u8 axis;        // 0 right, 1 up, 2 nose; others record nothing
    u8 reserved22[14];
    f32 length;     // half width at a new point
    f32 endLength;  // after 14 ticks
    f32 scrollSpeed;
    f32 uvScale;
    f32 fade;
    KeyTrack headColour;
    KeyTrack tailColour;
    u32 numFrames;
    H32<u32> frames; // numFrames texture numbers
};
static_assert(offsetof(TracerDef, length) == 48 && offsetof(TracerDef, headColour) == 68);
static_assert(offsetof(TracerDef, numFrames) == 84 && sizeof(TracerDef) == 92);

constexpr u32 TRACER_POINTS = 15;
constexpr u32 TRACER_STREAKS = 32;
constexpr f32 TRACER_TICK = 0.016f;

struct TracerPoint {
    Vector4 pos, vel;           // the ribbon's two edges
    Vector4 posDelta, velDelta; // what a tick adds to them
    f32 texCoord;
    u8 color[4];
    H32<TracerPoint> next; // the following point
};
static_assert(sizeof(TracerPoint) == 76);

struct Tracer {
    TracerPoint points[TRACER_POINTS];
    H32<TracerPoint> head, tail, newest; // newest 0 right after a reset
    s8 colorDelta[4];
    f32 texFade;
    f32 texScroll;
    u32 colorTime, frameTime;
    u16 numPoints;
    u16 active;
    u16 texFrame; // 0xFFFF: no texture animation
    u16 shadeArg;
    u16 frameIndex;
    u8 pad[2];
    f32 tickTime;
};

extern Tracer tracers[TRACER_STREAKS];

void Tracer_ClearTracer(u32 index);

// Projectiles.
void Projectile_MoveBase(Thing* proj);
void Projectile_ProximityDetection(Thing* proj);
void Projectile_YAim(Thing* proj, const Vector4* point);
s32 Projectile_DynamicCollisionCorrection(Thing* proj, CollisionInfo* hit);
void SmartProjectileA_AquireTarget(Thing* proj);
/** The shot's info record, null when its handle names none. */
const ProjectileInfo* Projectile_Info(const ThingSlotProjectile* proj);
/** The shot's homing parameters, null when its info has none. */
const SmartProjParams* Projectile_Smart(const ProjectileInfo* info);

/** The trigger test that looks for an item's weapon on a start tile's car. */
s32 TriggerItemPickup(u32* data);
void WildCardRack_Jettison(Thing* rack, u8 slot);
