// motion.h -- animated models as the packs store them, and the motion state
// that plays one inside its owner: intro, loop and outro phases at the
// model's frame rate, bone matrices, timed events that spawn slaves at bones,
// and the slaves kept on those bones while they move and are drawn.
#pragma once

#include "anim.h"
#include "thing_kinds.h"
#include "world.h"

struct Geometry;

/** A phase of a model: `start` to `end` in animation frames. */
struct MotionRange {
    f32 start, end;
};
static_assert(sizeof(MotionRange) == 8);

/** A rigid part: a geometry placed by one bone's matrix. */
struct MotionPart {
    H32<Geometry> geom;
    u16 mtxIndex;
    u8 pad[2];
};
static_assert(sizeof(MotionPart) == 8 && offsetof(MotionPart, mtxIndex) == 4);

constexpr u32 MOTION_INTRO = 0, MOTION_LOOP = 1, MOTION_OUTRO = 2;
constexpr u8 MOTION_LOOP_NONE = 0, MOTION_LOOP_WRAP = 1, MOTION_LOOP_PINGPONG = 2;

/** An animated model (pack data, 60 bytes). */
struct MotionAnim {
    u32 numGeoms;
    H32<u32> geoms; // u32[numGeoms]: skinned geometries
    u32 numRigid;
    H32<MotionPart> rigid; // [numRigid]
    H32<Anim> keys;
    H32<CreatureSkeleton> skeleton;
    f32 fps;
    u8 hasIntro;
    u8 loopMode; // MOTION_LOOP_*
    u8 hasOutro;
    u8 maxLoops; // 0 endless
    H32<MotionRange> phases[3]; // intro, loop, outro
    SlaveList events; // trigger times in animation frames
    u8 pad34[4];
    u32 parts; // the car's part list; not read here
};
static_assert(offsetof(MotionAnim, fps) == 24 && offsetof(MotionAnim, phases) == 32);
static_assert(offsetof(MotionAnim, events) == 44 && offsetof(MotionAnim, parts) == 56 && sizeof(MotionAnim) == 60);

/** The slave tag of things a model's events spawn; a restart releases them. */
constexpr u8 MOTION_EVENT_TAG = 255;

/** Bone matrices a motion thing without its own block builds for drawing. */
extern Matrix4 g_aMatStack[ANIM_MAX_BONES];

/**
 * Starts the state on its `model` (set by the owner beforehand) in the first
 * phase the model has. `reset` nonzero starts the layer weight at 0. The bone
 * matrix block is kept across restarts while it is large enough; slaves the
 * model's events spawned are released. A null model does nothing more than
 * clear the start values; a model without a phase, with a missing phase range
 * or a skeleton of over 64 bones leaves the state at rest (logged once).
 */
void MotionState_Init(MotionState* ms, s32 reset);
/** Ends the state: tag-239 slaves are set free at their bones, the rest released, the block returned. */
void MotionState_Release(MotionState* ms);
/**
 * One frame: the weight rises by the frame time, the layer advances; with the
 * owner's world `matrix` the model's events fire and the slaves move, given
 * `vel` (null: at rest).
 */
void MotionState_Heartbeat(MotionState* ms, const Matrix4* matrix, Vector4* vel);
/** The events and the slaves at the bone matrices as they are (owners that build world matrices). */
void Motion_HeartbeatB2(MotionState* ms, Vector4* vel);
/** Advances one layer at `fps`; `mode` 1 or more lets the intro enter the loop, 2 or more the outro. */
void Motion_BlendHeartbeat_FPS(MotionLayer* layer, s32 mode, const MotionAnim* anim, f32 fps);
/** The skeleton's rest pose sampled at the layer's time into `keyFrame` (64 bones); the weight becomes 1. */
void MotionState_ExtractBlendedKeyFrame(MotionState* ms, AnimBone* keyFrame);
/** World bone matrices from a base rotation and position into the state's block; nothing without one. */
void MotionState_BuildMatricesWorld(const Quaternion* quat, const Vector4* pos, MotionState* ms);
/** The model at its bone matrices (world matrices), then its slaves. */
void MotionState_Draw(MotionState* ms);
/**
 * The model placed by the world `matrix`; a state without a block is sampled
 * into `buffer` (64 matrices) for the drawing.
 */
void MotionState_Draw2(MotionState* ms, const Matrix4* matrix, Matrix4* buffer);
/** The slaves at their bones, times `matrix` when it is given and not the identity. */
void MotionState_DrawSlaves(MotionState* ms, const Matrix4* matrix);
/** As MotionState_DrawSlaves, for attached effects only. */
void MotionState_DrawSlavesAttachCoronaOnly(MotionState* ms, const Matrix4* matrix);
/** MOVE of each slave at its bone (times `matrix` when not the identity), with `vel` as its velocity. */
void MotionState_MoveSlaves(MotionState* ms, const Matrix4* matrix, Vector4* vel);
/** Spawns the events of `events` whose time the layer's last advance passed, tagged 255. */
void MotionState_BlendTriggerEvents(MotionState* ms, SlaveList* events, Vector4* vel);
/** Releases the slaves tagged `tag`, then spawns every trigger of `list` at once, unrotated and at rest. */
void MotionState_InitAllSlavesNow(MotionState* ms, SlaveList* list, u8 tag);
/** Spawns the triggers whose time (ms) lies in [timeMs, timeMs + the frame's milliseconds). */
void MotionState_InitSlavesTimed(MotionState* ms, SlaveList* list, u8 tag, f32 timeMs);
/** Releases the slaves tagged `tag` and gives them straight back to their pools; others stay. */
void MotionState_ReleaseSlavesByType(MotionState* ms, u8 tag);
/** A weapon slot's frame: the outro held without ammunition, the aim bone turned, matrices from `matrix`. */
void WildcardState_Heartbeat(WildCardSlot* slot, const Matrix4* matrix, Vector4* vel);
