// anim.h -- keyframe animation records as the packs store them, their
// sampling into one key per bone, bone hierarchies into bone matrices, and
// blowing branches off a skeleton.
#pragma once

#include "common.h"

/** One bone key: rotation and position relative to the parent, then the hierarchy bytes. */
struct AnimBone {
    Quaternion rot;
    f32 pos[3];
    u8 numChildren;
    u8 pop;  // rotation-stack entries dropped after this bone when it is a leaf
    u8 next; // bones from this one to its next sibling
    u8 pad;
};
static_assert(sizeof(AnimBone) == 32 && offsetof(AnimBone, pos) == 16 && offsetof(AnimBone, numChildren) == 28);

/** A skeleton's node: a bone key whose last byte holds flags. */
struct AnimNode {
    Quaternion rot;
    f32 pos[3];
    u8 numChildren;
    u8 pop;
    u8 next;
    u8 flags;
};
static_assert(sizeof(AnimNode) == 32 && offsetof(AnimNode, flags) == 31);

constexpr u8 ANIM_NODE_PROTECTED = 0x1;
constexpr u8 ANIM_NODE_BLOWN = 0x2;

struct CreatureSkeleton {
    u32 numBones;
    u8 unused[12];
    H32<AnimNode> nodes; // AnimNode[numBones]
};
static_assert(sizeof(CreatureSkeleton) == 20 && offsetof(CreatureSkeleton, nodes) == 16);

constexpr s32 ANIM_COMPOUND = 0x2;
constexpr s32 ANIM_HYBRID = 0x8;

struct Anim {
    u8 pad0[4];
    s32 kind; // ANIM_COMPOUND, ANIM_HYBRID, both: compound hybrid
    f32 minTime;
    f32 maxTime;
    u32 numBones;
    u32 numKeysPerFrame; // compound hybrid: keys per segment
    H32<u32> mask;       // u32[]: one bit per stored channel or key, low bit first
    H32<u16> flags;      // u16[numBones]: stored channels
    H32<f32> times;      // f32[numFrames]: segment boundaries
    u32 data;            // rows, key blocks, or (hybrid) the first AnimTrack
    u32 numFrames;
    H32<f32> staticData; // f32[]: compound channels that do not change
    u32 numCompound; // compound: rows per segment; compound hybrid: cubic keys per segment
};
static_assert(sizeof(Anim) == 52 && offsetof(Anim, data) == 36 && offsetof(Anim, numCompound) == 48);

/** Stored channels of a bone, visited in this order. */
constexpr u16 ANIM_POS_X = 0x1, ANIM_POS_Y = 0x2, ANIM_POS_Z = 0x4;
constexpr u16 ANIM_ROT_W = 0x8, ANIM_ROT_X = 0x10, ANIM_ROT_Y = 0x20, ANIM_ROT_Z = 0x40;

constexpr u8 ANIM_TRACK_CUBIC = 3;

struct AnimTrack {
    u8 type; // ANIM_TRACK_CUBIC, else constant
    u8 pad1;
    u16 numKeys;
    H32<f32> times;       // f32[numKeys]
    H32<f32> coefs;       // f32[16] per key: rows (a, b, c, d) for x, y, z, w
    H32<AnimTrack> next;  // cubic: the following track
    f32 value[4];
};
static_assert(sizeof(AnimTrack) == 32 && offsetof(AnimTrack, value) == 16);

constexpr u32 ANIM_MAX_BONES = 64;
constexpr u32 ANIM_MAX_ROWS = 448;

/**
 * Samples `anim` at `time` (clamped to its range) into `out`, which holds the
 * rest pose of `count` bones; only stored channels are written. Data that
 * could not be sampled safely (more bones than `count` or 64, a segment of
 * more than 448 rows, a cubic track of under two keys or without a follower,
 * more than 32 channels without a mask, arrays past their block) leaves the
 * rest pose, logged once.
 */
void AnimExtractKeyFrame(const Anim* anim, f32 time, AnimBone* out, s32 count);
/** `count` depth-first bone keys into `count` matrices in the model's frame. */
void AnimTraverseHeirarchyToMatrices(const AnimBone* bones, u32 count, Matrix4* matrices);
/** The same from a base rotation and position: world matrices. */
void TEST_AnimTraverseHeirarchyToMatricesWorld(const Quaternion* quat, const Vector4* pos, f32 unused,
                                               const AnimBone* bones, u32 count, Matrix4* matrices);
/**
 * Marks `node` and its branch blown off; answers how many nodes were newly
 * marked. `count` is the number of nodes from `node` to the skeleton's end:
 * no child past it is read.
 */
s32 AnimNodes_BlowBranch(AnimNode* node, u32 count);

void Gfx_AnimExtractKeyFrame(const Anim* anim, f32 time, AnimBone* out, s32 count);
void Gfx_AnimTraverseHeirarchyToMatrices(const AnimBone* bones, u32 count, Matrix4* matrices);
