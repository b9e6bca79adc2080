// particles.h -- short-lived visual effects: geometry and sprite particles in
// fixed rings, screen flashes and effect lines. Callers describe an effect
// with a pack record and forget it; the managers move, draw and end it.
// Main thread only.
#pragma once

#include "gx.h"
#include "key_tracks.h"

struct FlashColor;
struct LineDef;

// ---------------------------------------------------------------------------
// Pack records (host byte order once the pack is loaded; handles 32-bit).

constexpr u8 PARTICLE_TYPE_GEOMETRY = 0;
constexpr u8 PARTICLE_TYPE_SPRITE = 1;
constexpr u8 PARTICLE_TYPE_LINE = 2; // the record is then a LineInfo

struct ParticleInfo {
    u8 type;
    u8 pad01[2];
    u8 priority;    // budget class: lower numbers survive a crowded frame longer
    u32 anim;       // handle of ParticleGXAnim (type 0) or ParticleSpriteAnim (type 1)
    s32 lifeBase;   // ms
    s32 lifeRange;  // random extra ms
    f32 range;
    KeyTrack colorKeys;
    u32 numDeathFx;
    H32<u32> deathFx; // numDeathFx handles of event-sequence scripts (0 none)
};
static_assert(offsetof(ParticleInfo, anim) == 4 && offsetof(ParticleInfo, colorKeys) == 20);
static_assert(offsetof(ParticleInfo, deathFx) == 32 && sizeof(ParticleInfo) == 36);

constexpr u8 PARTICLE_COLLIDE_DIES = 1;
constexpr u8 PARTICLE_COLLIDE_BOUNCES = 2;
constexpr u8 PARTICLE_COLLIDE_STICKS = 3;
constexpr u8 PARTICLE_COLLIDE_STAYS = 4; // a bit: no motion at all

struct ParticleGXAnim {
    u8 orient;   // 0 the caller's rotation, 1 random, else identity
    u8 collide;  // PARTICLE_COLLIDE_*
    u8 spinAxis; // 0 random, 1 x, 2 y, 3 z; above 3 the slot's old axis
    u8 animated; // frames cycle when nonzero, else one random frame
    f32 spinBase, spinRange; // degrees per second
    f32 sizeBase, sizeRange;
    s32 frameTime;    // ms per frame
    u32 bounceSound;  // handle of a sound sequence, 0 none
    u8 pad1C[4];
    u32 numFrames;
    H32<u32> frames;  // numFrames geometry handles
    KeyTrack scaleKeys;
};
static_assert(offsetof(ParticleGXAnim, frameTime) == 20 && offsetof(ParticleGXAnim, numFrames) == 32);
static_assert(offsetof(ParticleGXAnim, scaleKeys) == 40 && sizeof(ParticleGXAnim) == 48);

struct ParticleSpriteAnim {
    u8 blend;
    u8 animated;
    u8 pad02[2];
    f32 rotBase, rotRange;           // degrees
    f32 rotSpeedBase, rotSpeedRange; // degrees per second
    f32 sizeBase, sizeRange;
    s32 frameTime;
    u32 numFrames;
    H32<u32> frames; // numFrames words whose low 16 bits are texture ids
    KeyTrack sizeKeys;
};
static_assert(offsetof(ParticleSpriteAnim, frameTime) == 28 && offsetof(ParticleSpriteAnim, frames) == 36);
static_assert(sizeof(ParticleSpriteAnim) == 48);

struct FlashDef {
    u8 pad0;
    u8 enabled;
    u8 pad2[10];
    s32 duration; // ms; 0 until the process starts again
    u8 pad10[16];
    H32<FlashColor> colorKey;
    u8 pad24[8];
    KeyTrack pointKey;
};
static_assert(offsetof(FlashDef, duration) == 12 && offsetof(FlashDef, colorKey) == 32);
static_assert(offsetof(FlashDef, pointKey) == 44 && sizeof(FlashDef) == 52);

/** Overlay mode 5: the intensity scales alpha alone. */
constexpr u8 FLASH_MODE_ALPHA = 5;

struct FlashColor {
    u8 mode; // the overlay blend mode
    u8 pad1[3];
    KeyTrack keys;
};
static_assert(sizeof(FlashColor) == 12);

struct LineInfo {
    u8 pad0[4]; // the particle type and priority
    H32<LineDef> data;
    s32 life;   // ms
    s32 lifeRange;
    u8 pad10[4];
    KeyTrack colourKeys; // the end point's colour over life
    u32 numFx;
    H32<u32> fx;         // numFx event-sequence script handles, started at death
};
static_assert(offsetof(LineInfo, colourKeys) == 20 && offsetof(LineInfo, fx) == 32 && sizeof(LineInfo) == 36);

struct LineDef {
    u8 blendMode;
    u8 followVelocity; // the line points along its velocity every frame
    u8 normalizeDir;
    u8 pad3;
    f32 base;  // length scale
    f32 range; // random extra length scale
    KeyTrack keys;       // length over life
    KeyTrack colourKeys; // the start point's colour over life
};
static_assert(offsetof(LineDef, keys) == 12 && sizeof(LineDef) == 28);


// ---------------------------------------------------------------------------
// The particle manager.

constexpr u8 PARTICLE_TESTS_TERRAIN = 1;
constexpr u8 PARTICLE_BOUNCES = 2;
constexpr u8 PARTICLE_AT_REST = 4;
constexpr u8 PARTICLE_DEAD = 8;

struct ParticleGX {
    Vector4 pos, vel, accel; // units per ms and per ms squared
    Quaternion quat;
    Vector4 axis;
    KeyColorState color;
    KeyScaleState scale;
    f32 bounce;
    u8 flags; // PARTICLE_TESTS_TERRAIN ...
    u8 tinted;
    u8 frame;
    u8 pad;
    f32 speed;
    H32<ParticleInfo> info;
    u32 geometry; // the current frame's geometry
    f32 scaleMul;
    f32 spin;     // radians per scaled 100 ms
    s32 life;     // ms left
    f32 rate;     // key-track rate
    s32 frameTimer;
    f32 size;
    s32 timer;    // ms to the next coarse step
    Vector4 macroPos; // where the current coarse step ends
    Vector4 macroVel; // per ms, carries pos toward macroPos
};

struct ParticleSprite {
    Vector4 pos, vel, accel;
    KeyColorState color;
    KeyF32State size;
    f32 rot;      // degrees
    f32 rotSpeed; // degrees per second
    s32 life;
    f32 sizeMul;
    H32<ParticleInfo> info;
    u8 flags; // PARTICLE_AT_REST, PARTICLE_DEAD
    u8 blend;
    u8 tinted;
    u8 frame;
    f32 speed;
    f32 rate;
    s32 frameTimer;
    f32 stepRemainder; // the fraction of a ms carried to the next frame
};

constexpr u32 PARTICLE_GROUPS = 3;
constexpr u32 PARTICLES_PER_GROUP = 640;
constexpr u32 PARTICLE_SPRITES = 512;

struct ParticleGroup {
    ParticleGX particles[PARTICLES_PER_GROUP];
    u32 next;
};

struct ParticleManager {
    ParticleGroup groups[PARTICLE_GROUPS]; // 0 colliding; 1 and 2 the others in turn
    ParticleSprite sprites[PARTICLE_SPRITES];
    u32 spriteNext;
};

extern ParticleManager g_particleManager;
/** Budget requests since the last drawn frame. */
extern u32 g_numParticlesCreatedThisFrame;

/** Kills every particle and rewinds the rings and the budget. */
void ParticleManager_Init();
/** The per-frame budget: 1 when a particle of `info`'s priority may still be made. Every call counts. */
s32 ParticleManager_CanCreatureParticle(const ParticleInfo* info);
/**
 * Starts the effect `info` describes: a geometry particle, a sprite or an
 * effect line (pos, vel, accel are then its start, direction and acceleration).
 *
 * \param quat the caller's rotation; set to identity when the anim's
 *             orientation is neither the caller's nor random.
 * \param speed the particle's time scale, 1 normal.
 * \param age the share of its life (0 to 1) the particle starts with spent.
 */
void CreateParticle(const Vector4* pos, const Vector4* vel, const Vector4* accel, Quaternion* quat,
                    const ParticleInfo* info, f32 speed, f32 age);
void ParticleManager_Heartbeat();
/**
 * Starts one of the `count` event-sequence scripts at handle `fx`, drawn at
 * random (an entry of 0 starts nothing), at `pos` with `quat` and `vel`.
 */
void Particle_StartDeathEffect(u32 count, u32 fx, const Vector4* pos, const Quaternion* quat, const Vector4* vel);
/** Queues every live particle and opens the budget for the next frame. */
void ParticleManager_Render();

// ---------------------------------------------------------------------------
// Screen flashes.

constexpr u32 FLASH_SLOTS = 16;

struct Flash {
    Vector4 pos;
    KeyColorState colorState;
    KeyPointState pointState;
    H32<FlashDef> flash; // 0 marks the slot free
    s32 thingHandle;  // the creator's value
    u32 remaining;    // ms; 0 no limit
    f32 time;         // the creator's intensity, a factor on the key colour
    GXColor tint;     // this frame's key colour scaled by the intensity
};

extern Flash g_pFlash[FLASH_SLOTS];

void FlashHolder_Init();
/** Starts a flash in the first free slot and answers it, or -1 when all 16 are in use. */
s32 FlashHolder_Add(const FlashDef* def, const Vector4* pos, s32 thingHandle, f32 intensity);
void FlashHolder_Heartbeat();
void FlashHolder_Render();

// ---------------------------------------------------------------------------
// Effect lines.

constexpr u32 LINE_SLOTS = 128;

struct Line {
    Vector4 start, end, vel, dir, accel;
    H32<LineInfo> info;      // 0 marks the slot free
    KeyColorState colourKey; // the info's keys: the end colour
    KeyColorState colour2Key; // the definition's keys: the start colour
    KeyF32State length;      // its value is the current length
    f32 life;  // ms
    f32 scale; // length scale
    f32 rate;  // key-track rate
    u8 blendMode;
    u8 lengthKeyed;
    u8 recomputeEnd;
    u8 pad;
};

struct LineManager {
    Line lines[LINE_SLOTS];
};

extern LineManager g_lineManager;

void LineManager_Init();
/** Starts a line in the lowest free slot; nothing when all 128 are in use. */
void LineManager_Add(const LineInfo* info, const Vector4* start, const Vector4* dir, const Vector4* accel);
void LineManager_Heartbeat();
void LineManager_Render();
