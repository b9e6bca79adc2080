// event_seq.h -- scripted effects: the script records of the packs, where a
// script's spawns start (offset shapes and direction modes), the sequence
// thing that steps a script over time, and blasts.
#pragma once

#include "common.h"
#include "data_span.h"
#include "thing.h"

struct EventSeq;
struct BlastDamage;
struct DebrisPartDesc;
struct EmitterDesc;
struct EventSeqEmit;
struct EventSeqEntry;
struct KeyPoint;

// ---------------------------------------------------------------------------
// Pack records.

/** A script: `count` entries. */
struct EventSeqScript {
    u32 count;
    H32<EventSeqEntry> entries; // [count]
};
static_assert(sizeof(EventSeqScript) == 8);

struct EventSeqEntry {
    u32 type; // EVSEQ_OP_*
    u32 a;    // the operand: a handle or a number
    H32<EventSeqEmit> b; // the placement of the spawning entries
};
static_assert(sizeof(EventSeqEntry) == 12);

constexpr u32 EVSEQ_OP_NOP = 0;
constexpr u32 EVSEQ_OP_PARTICLES = 1;
constexpr u32 EVSEQ_OP_PROJECTILES = 2;
constexpr u32 EVSEQ_OP_SEQUENCES = 3;
constexpr u32 EVSEQ_OP_EMITTERS = 4;
constexpr u32 EVSEQ_OP_BLAST = 5;
constexpr u32 EVSEQ_OP_DESTRUCTIBLE = 6;
constexpr u32 EVSEQ_OP_PHYSICAL = 7;
constexpr u32 EVSEQ_OP_LIGHT = 8;
constexpr u32 EVSEQ_OP_SOUND = 10;
constexpr u32 EVSEQ_OP_LOOP_START = 11;
constexpr u32 EVSEQ_OP_LOOP_END = 12;
constexpr u32 EVSEQ_OP_RANDOM = 13;
constexpr u32 EVSEQ_OP_RANDOM_END = 14;
constexpr u32 EVSEQ_OP_WAIT = 15;
constexpr u32 EVSEQ_OP_ITEM = 25;
constexpr u32 EVSEQ_OP_SOUND_SEQUENCE = 26;
constexpr u32 EVSEQ_OP_DEBRIS = 29;
constexpr u32 EVSEQ_OP_NOP2 = 30;

/** How many things an entry spawns and where and how they start. */
struct EventSeqEmit {
    s32 countBase;
    s32 countRange;
    f32 speedBase;
    f32 speedRange;
    f32 spinBase; // the spin vector is 0.001 x the drawn value
    f32 spinRange;
    union {
        f32 extraBase; // a kind's own value: a projectile's gravity, a particle's fall, a debris part's gravity
        struct {
            u8 worldSpace;   // the fixed form of the entries that place one thing
            u8 randomOffset;
            u8 pad1A[2];
        };
    };
    union {
        f32 extraRange;
        u32 offsetRange; // fixed form: handle of six f32 (x base, x spread, y, z)
    };
    u8 inheritVel;
    u8 offsetType; // EVSEQ_OFFSET_*
    u8 dirType;    // EVSEQ_DIR_*
    u8 pad23;
    f32 inheritScale;
    u32 offsetData; // handle of the offset shape record
    u32 dirData;    // handle of the direction mode record
};
static_assert(offsetof(EventSeqEmit, extraBase) == 24 && offsetof(EventSeqEmit, randomOffset) == 25);
static_assert(offsetof(EventSeqEmit, offsetRange) == 28 && offsetof(EventSeqEmit, inheritVel) == 32);
static_assert(offsetof(EventSeqEmit, inheritScale) == 36 && sizeof(EventSeqEmit) == 48);

constexpr u8 EVSEQ_OFFSET_NONE = 0;
constexpr u8 EVSEQ_OFFSET_BOX = 1;    // offsetData: six f32 as offsetRange
constexpr u8 EVSEQ_OFFSET_SHAPED = 2; // offsetData: EventSeqAdvanced

constexpr u8 EVSEQ_DIR_FORWARD = 0;
constexpr u8 EVSEQ_DIR_RANDOM = 1;
constexpr u8 EVSEQ_DIR_ANGLES = 2;  // dirData: three (base, spread) pairs in degrees: about y, x, z
constexpr u8 EVSEQ_DIR_OUTWARD = 3;
constexpr u8 EVSEQ_DIR_HALF = 4;    // dirData: EventSeqDir (its axis)

/** A shaped offset: size s = RandomAdd(base, range), then the shape. */
struct EventSeqAdvanced {
    f32 base;
    f32 range;
    u8 pad8;
    u8 type; // EVSEQ_SHAPE_*
    u8 pad0A[2];
    u32 data; // f32[3] scales, EventSeqDir or EventSeqCircle
};
static_assert(offsetof(EventSeqAdvanced, type) == 9 && sizeof(EventSeqAdvanced) == 16);

constexpr u8 EVSEQ_SHAPE_ELLIPSOID = 0;
constexpr u8 EVSEQ_SHAPE_HEMISPHERE = 1;
constexpr u8 EVSEQ_SHAPE_CIRCLE = 2;

/** A half space: axis 0 +z, 1 -z, 2 +y, 3 -y, 4 +x, 5 -x; other values none. */
struct EventSeqDir {
    Vector4 scale; // x: the hemisphere's stretch along the axis
    u8 axis;
    u8 pad[3];
};
static_assert(offsetof(EventSeqDir, axis) == 16 && sizeof(EventSeqDir) == 20);

struct EventSeqCircle {
    f32 base;  // height along the axis: RandomAdd(base, range)
    f32 range;
    f32 scale;
    f32 speed; // turns per unit of height fraction
    u8 axis;   // 0 x, 1 y, 2 z
    u8 damped;
    u8 spin;
    u8 pad;
};
static_assert(offsetof(EventSeqCircle, axis) == 16 && sizeof(EventSeqCircle) == 20);

/** A sound entry's operand. */
struct EventSeqSound {
    u8 type; // 0 positional with a range, 1 two-dimensional, other values positional
    u8 pad[7];
    f32 volume; // 0 to 1
    f32 pitchMin;
    f32 pitchMax;
    u32 sample;
    H32<f32> range; // near and far distance
};
static_assert(offsetof(EventSeqSound, volume) == 8 && sizeof(EventSeqSound) == 28);

struct DebrisPartDesc {
    Vector4 dir; // offset from the emission point and direction of flight, in the sequence's frame
    f32 mass;
    f32 spinMin;  // degrees
    f32 spinMax;  // degrees of spread
    u32 geometry; // 0 skips the part
    H32<EmitterDesc> slave; // or 0
    u8 pad[12];
};
static_assert(offsetof(DebrisPartDesc, geometry) == 28 && sizeof(DebrisPartDesc) == 48);

struct DebrisPartList {
    s32 lifeBase; // ms
    s32 lifeRange;
    u32 count;
    H32<DebrisPartDesc> parts; // [count]
};
static_assert(sizeof(DebrisPartList) == 16);

/** A blast; the same bytes are read as a screen flash and a rumble. */
struct BlastRecord {
    u8 blast;  // damage and push
    u8 flash;
    u8 rumble[3];
    u8 team;   // 0 other owners only, 2 the blast's own owner only, other values all
    u8 flashBytes[6];
    s32 flashDuration;
    s32 rumbleTimes[3];
    H32<BlastDamage> damage;
    u32 flashColour;
    u32 rumbleTracks[2];
    u32 numRadiusKeys;
    H32<KeyPoint> radius; // point keys: the first key's x the inner radius, y the outer
};
static_assert(offsetof(BlastRecord, team) == 5 && offsetof(BlastRecord, damage) == 28);
static_assert(offsetof(BlastRecord, radius) == 48 && sizeof(BlastRecord) == 52);

struct BlastDamage {
    u8 targets;  // BLAST_TARGET_*
    u8 occluded; // terrain between the centre and a thing shields it
    u8 pad02;
    u8 effect;   // extra effect on cars, 2 to 6
    u8 pad04[8];
    s32 damageType; // 0 also spares things at rest
    f32 force;
    u8 pad14[4];
    H32<EventSeqScript> hitDebris; // started at each thing hit
};
static_assert(offsetof(BlastDamage, damageType) == 12 && offsetof(BlastDamage, hitDebris) == 24);
static_assert(sizeof(BlastDamage) == 28);

constexpr u8 BLAST_TARGET_DESTRUCTIBLES = 0x1;
constexpr u8 BLAST_TARGET_CARS = 0x2;
constexpr u8 BLAST_TARGET_PROJECTILES = 0x4; // also lets ray things be hit

/** Most things one blast treats. */
constexpr u32 BLAST_MAX_OBJECTS = 256;

// ---------------------------------------------------------------------------
// Placement of spawns. The records a placement names are read only inside
// `span` (null: the heap block that holds the placement record).

/**
 * The offset of a spawn in the sequence's frame, by the record's offset shape.
 *
 * \returns 1 when written; 0 when the shape is unknown (the offset is zero);
 *          -1 when a record the shape needs is missing (the spawn is dropped).
 */
s32 EventSeq_Advanced_GetOffset(const EventSeqEmit* emit, const EventSeq* seq, Vector4* out,
                                const DataSpan* span = nullptr);

/**
 * A spawn's start: velocity, position (w 1), rotation (when `quat` is given)
 * and spin, from the sequence's pose and the placement record. Every output is
 * written whenever the spawn goes ahead; an unknown direction mode or shape
 * starts it at rest at the offset, turned as the sequence.
 *
 * \returns 1 to spawn; 0 when a record the placement needs is missing.
 */
s32 EventSeq_Advanced_GetInitData(const EventSeqEmit* emit, const EventSeq* seq, Vector4* vel, Vector4* pos,
                                  Quaternion* quat, Vector4* angVel, const DataSpan* span = nullptr);
/** As EventSeq_Advanced_GetInitData for things that have no facing of their own. */
s32 EventSeq_Advanced_GetInitData_NonDirectional(const EventSeqEmit* emit, const EventSeq* seq, Vector4* vel,
                                                 Vector4* pos, Quaternion* quat, Vector4* angVel,
                                                 const DataSpan* span = nullptr);
/**
 * The place of an entry that starts one thing: the sequence's position plus
 * the record's random offset (when set) turned by `rows` (null: not turned).
 *
 * \returns 1 when placed; 0 when the offset range is missing.
 */
s32 EventSeq_FixedPlacement(const EventSeqEmit* emit, const EventSeq* seq, const Matrix4* rows, Vector4* pos,
                            const DataSpan* span = nullptr);

// ---------------------------------------------------------------------------
// The sequence thing (pool 1).

/** Most entries one sequence runs in a frame; the rest run in the next. */
constexpr u32 EVSEQ_MAX_ENTRIES_PER_FRAME = 4096;

s32 EventSeq_InCameraRange(EventSeq* seq, f32 range);
/** Writes a log line for `what` about the record `handle` the first time they meet. */
void EventSeq_LogOnce(const char* what, u32 handle);
/** Starts the event sequence `script` (none when 0) as a debris thing at `pos` turned by
 *  `quat`, moving with `vel`, credited to `owner`; `param` is handed to the sequence. */
Thing* EventSeq_Play(u32 script, const Vector4& pos, const Quaternion& quat, const Vector4& vel, u32 owner = 0,
                     f32 param = 0.0f);

// ---------------------------------------------------------------------------
// Blasts.

/** Damages and pushes the things around `pos`; `source` (or null) is the sequence whose player owns the blast. */
void Blast_Action(const BlastRecord* blast, const Vector4* pos, EventSeq* source);
/** A blast entry at `pos`: the damage and push, the rumble (not in a demo), the screen flashes. */
void Blast_Play(const BlastRecord* blast, const Vector4* pos, EventSeq* source);
