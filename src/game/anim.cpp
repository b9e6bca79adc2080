// anim.cpp -- keyframe sampling in the three stored formats, bone hierarchies
// into matrices, and blowing branches off a skeleton.

#include "anim.h"

#include <cstring>

#include "data_span.h"
#include "math3d.h"

namespace {

// The data is sampled into a copy and copied back only when the whole record
// could be read: a record that breaks off halfway leaves the rest pose.
struct Sampler {
    // Bounds of the data that holds the animation. The samplers check their arrays against it
    // before reading them.
    DataSpan span;
    AnimBone bones[ANIM_MAX_BONES];
};

/** The bit stream of stored channels: a null mask reads as clear bits. */
struct MaskCursor {
    const u32* words;
    u32 numWords;
    // Advances by one per stored channel or key, in bone order. A caller that skips or repeats a
    // Next() shifts every later decision.
    u32 bit = 0;
    bool Next()
    {
        // Bit 37 is bit 5 of word 1. Past the last word the stream reads as clear while the
        // position still moves on.
        const u32 word = bit >> 5, shift = bit & 31;
        bit++;
        return word < numWords && (words[word] >> shift & 1) != 0;
    }
};

void LogRestPose(const char* why)
{
    // One flag covers all reasons and all animations, so only the first failure is logged.
    static bool logged;
    if (!logged) {
        logged = true;
        Port_Log("anim: an animation that %s keeps the rest pose", why);
    }
}

f32 ClampTime(const Anim* anim, f32 time)
{
    f32 t = time < anim->minTime ? anim->minTime : time;
    return t > anim->maxTime ? anim->maxTime : t;
}

/** Segment i - 1 for the first times[i] >= t; 0 when none (not the last segment). */
u32 FindSegment(const f32* times, u32 numFrames, f32 t)
{
    for (u32 i = 1; i < numFrames; i++)
        if (times[i] >= t)
            return i - 1;
    return 0;
}

/** Whole segments the record could name: the segment search never passes numFrames - 2. */
u32 LastSegment(u32 numFrames) { return numFrames < 2 ? 0 : numFrames - 2; }

/** Channels (compound) or keys (compound hybrid) that the bones store, checked against their mask. */
bool ReadMask(const Anim* anim, const DataSpan& span, u32 stored, MaskCursor* mask, const char** why)
{
    // Rounds up to whole words, so 33 stored entries need two. A mask that is present must have at
    // least one readable word even when nothing is stored.
    const u32 words = (stored + 31) / 32;
    mask->words = anim->mask ? DataSpan_At<u32>(span, anim->mask, words ? words : 1) : nullptr;
    mask->numWords = mask->words ? words : 0;
    if (anim->mask && !mask->words) {
        *why = "names a mask outside its data";
        return false;
    }
    if (!anim->mask && stored > 32) {
        *why = "stores over 32 channels without a mask";
        return false;
    }
    // A null mask reads as clear bits for its first word, which is all it may cover.
    if (!mask->words)
        mask->numWords = 0;
    return true;
}

// The order matches the flag bits: 0 to 2 are the position and 3 to 6 the rotation. The rotation
// starts with w, so the channels cannot be copied onto the quaternion as a block.
f32* Channel(AnimBone& b, u32 c)
{
    switch (c) {
    case 0: return &b.pos[0];
    case 1: return &b.pos[1];
    case 2: return &b.pos[2];
    case 3: return &b.rot.w;
    case 4: return &b.rot.x;
    case 5: return &b.rot.y;
    default: return &b.rot.z;
    }
}

u32 Popcount(u32 v) { return u32(__builtin_popcount(v)); }

/** The per-bone channel flags and the segment times, both inside the record's data. */
bool ReadFlagsAndTimes(const Anim* anim, const DataSpan& span, const u16** flags, const f32** times, const char** why)
{
    *flags = DataSpan_At<u16>(span, anim->flags, anim->numBones);
    *times = anim->numFrames ? DataSpan_At<f32>(span, anim->times, anim->numFrames) : nullptr;
    if ((anim->numBones && !*flags) || (anim->numFrames && !*times)) {
        *why = "names arrays outside its data";
        return false;
    }
    return true;
}

/** How many of the next `n` mask bits are set. */
u32 SetBits(MaskCursor mask, u32 n)
{
    u32 set = 0;
    for (u32 i = 0; i < n; i++)
        set += mask.Next() ? 1 : 0;
    return set;
}

// Each stored channel is either animated, taking the next row of the current segment, or constant,
// taking the next static value. The mask bit decides which. Channels without a flag keep the value
// they came with.
bool SampleCompound(const Anim* anim, f32 t, Sampler& s, const char** why)
{
    const u32 n = anim->numBones;
    const u32 rows = anim->numCompound;
    // Guards the fixed `values` array. 448 is 64 bones times 7 channels.
    if (rows > ANIM_MAX_ROWS) {
        *why = "evaluates over 448 rows a segment";
        return false;
    }
    const u16* flags;
    const f32* times;
    if (!ReadFlagsAndTimes(anim, s.span, &flags, &times, why))
        return false;
    u32 stored = 0;
    for (u32 b = 0; b < n; b++)
        stored += Popcount(flags[b] & 0x7F);
    MaskCursor mask;
    if (!ReadMask(anim, s.span, stored, &mask, why))
        return false;
    // Count what each stream must hold before reading either.
    const u32 dynamic = SetBits(mask, stored);
    if (dynamic > rows) {
        *why = "takes more animated channels than its rows";
        return false;
    }
    const u32 seg = anim->numFrames < 2 ? 0 : FindSegment(times, anim->numFrames, t);
    // Sized for every segment that can be picked: three frames with 10 rows need 20 vectors. After
    // this check the row loop can index without further tests.
    const Vector4* data = rows ? DataSpan_At<Vector4>(s.span, anim->data, size_t(LastSegment(anim->numFrames) + 1) * rows)
                               : nullptr;
    const f32* statics = stored > dynamic ? DataSpan_At<f32>(s.span, anim->staticData, stored - dynamic) : nullptr;
    if ((rows && !data) || (stored > dynamic && !statics)) {
        *why = "names arrays outside its data";
        return false;
    }
    f32 values[ANIM_MAX_ROWS];
    // The powers come from the animation's own time, not from time since the segment began, so the
    // coefficients must be stored for absolute time.
    const f32 tx = t * t * t, ty = t * t, tz = t;
    for (u32 j = 0; j < rows; j++) {
        const Vector4& r = data[size_t(seg) * rows + j];
        values[j] = r.x * tx + r.y * ty + r.z * tz + r.w;
    }
    // The two streams advance separately. The counts taken above ensure that neither index passes
    // the end of its array.
    u32 nextStatic = 0, nextDynamic = 0;
    for (u32 b = 0; b < n; b++)
        for (u32 c = 0; c < 7; c++)
            if (flags[b] >> c & 1)
                *Channel(s.bones[b], c) = mask.Next() ? values[nextDynamic++] : statics[nextStatic++];
    return true;
}

// Here a bone's whole position or whole rotation is one key: 64 bytes of cubic coefficients or 32
// bytes holding a constant. The mask has one bit per key instead of one per channel.
bool SampleCompoundHybrid(const Anim* anim, f32 t, Sampler& s, const char** why)
{
    const u32 n = anim->numBones;
    const u16* flags;
    const f32* times;
    if (!ReadFlagsAndTimes(anim, s.span, &flags, &times, why))
        return false;
    u32 keys = 0;
    // Any position flag stands for all three components, and any rotation flag for all four. A
    // bone therefore adds zero, one or two keys.
    for (u32 b = 0; b < n; b++)
        keys += ((flags[b] & 0x07) ? 1 : 0) + ((flags[b] & 0x78) ? 1 : 0);
    MaskCursor mask;
    if (!ReadMask(anim, s.span, keys, &mask, why))
        return false;
    const u32 cubicKeys = SetBits(mask, keys);
    const u64 used = u64(cubicKeys) * 64 + u64(keys - cubicKeys) * 32;
    if (anim->numCompound > anim->numKeysPerFrame) {
        *why = "has more cubic keys than keys a segment";
        return false;
    }
    // Distance from one segment's keys to the next. Five keys with two cubic ones take 3 * 32 + 2
    // * 64 = 224 bytes.
    const u64 block = u64(anim->numKeysPerFrame - anim->numCompound) * 32 + u64(anim->numCompound) * 64;
    // The last segment needs only the bytes the bones consume, not a full block. With three frames
    // and the block of 224, that is 224 plus `used`.
    const u64 need = u64(LastSegment(anim->numFrames)) * block + used;
    const u8* data = need ? DataSpan_At<u8>(s.span, anim->data, size_t(need)) : nullptr;
    // The keys are read as floats through a cast pointer, hence the test for 4-byte alignment. The
    // size limit also keeps the offset arithmetic below within range.
    if (need > 0x10000000u || (need && (!data || reinterpret_cast<uintptr_t>(data) % 4))) {
        *why = "names key blocks outside its data";
        return false;
    }
    const u32 seg = anim->numFrames < 2 ? 0 : FindSegment(times, anim->numFrames, t);
    const Vector4 T = {t * t * t, t * t, t, 1};
    const u8* key = data ? data + size_t(seg * block) : nullptr;
    auto cubic = [&](const u8* k, u32 j) {
        const Vector4* r = reinterpret_cast<const Vector4*>(k) + j;
        return r->x * T.x + r->y * T.y + r->z * T.z + r->w * T.w;
    };
    for (u32 b = 0; b < n; b++) {
        AnimBone& bone = s.bones[b];
        if (flags[b] & 0x07) {
            if (mask.Next()) {
                // A cubic position uses three of the four coefficient vectors, but the key still
                // takes up 64 bytes.
                for (u32 j = 0; j < 3; j++)
                    bone.pos[j] = cubic(key, j);
                key += 64;
            } else {
                // In a constant key the value begins 16 bytes in. The same holds for the rotation
                // below, which is copied in the quaternion's own memory order.
                memcpy(bone.pos, key + 16, sizeof bone.pos);
                key += 32;
            }
        }
        if (flags[b] & 0x78) {
            if (mask.Next()) {
                bone.rot = {cubic(key, 0), cubic(key, 1), cubic(key, 2), cubic(key, 3)};
                key += 64;
            } else {
                memcpy(&bone.rot, key + 16, sizeof bone.rot);
                key += 32;
            }
        }
    }
    return true;
}

/** Block k holds the curve for times[k - 1] < t <= times[k]; 0 and n - 1 also serve the outside. */
u32 KeyIndex(const f32* times, u32 n, f32 t)
{
    // Needs at least two keys, because times[1] is read first. Halving rounds up, so the step
    // never falls below 1 and the search keeps moving. For times 0, 10, 20, 30 and t 15, key goes
    // 1, 3, 2 and block 2 is returned.
    u32 key = 1, step = n;
    for (;;) {
        step = (step + 1) / 2;
        if (t > times[key]) {
            key += step;
            if (key >= n)
                return n - 1;
        } else {
            if (times[key - 1] < t)
                return key;
            if (key <= step)
                return 0;
            key -= step;
        }
    }
}

/** One track into `count` components of `out`; answers the following track, or null when it cannot be read. */
const AnimTrack* SampleTrack(const AnimTrack* track, f32 t, f32* out, u32 count, const DataSpan& span, const char** why)
{
    // A constant track is followed directly by the next one in memory, while a cubic track names
    // its follower through `next`.
    if (track->type != ANIM_TRACK_CUBIC) {
        memcpy(out, track->value, count * sizeof(f32));
        return track + 1; // the caller checks it lies in the data before reading it
    }
    const u32 n = track->numKeys;
    // KeyIndex reads times[1], so one key is not enough.
    if (n < 2 || !track->next) {
        *why = "has a cubic track with under two keys or no follower";
        return nullptr;
    }
    const f32* times = DataSpan_At<f32>(span, track->times, n);
    // Each key owns 16 floats, four coefficients for each of four components. A position reads
    // only the first 12, but the spacing stays the same.
    const f32* coefs = DataSpan_At<f32>(span, track->coefs, size_t(n) * 16);
    if (!times || !coefs) {
        *why = "names key arrays outside its data";
        return nullptr;
    }
    const f32* block = coefs + size_t(KeyIndex(times, n, t)) * 16;
    for (u32 j = 0; j < count; j++) {
        const f32* r = block + 4 * j;
        // Evaluates the cubic with the highest power first. Coefficients 0, 0, 2, 1 at t = 3 give
        // 7.
        out[j] = ((r[0] * t + r[1]) * t + r[2]) * t + r[3];
    }
    const AnimTrack* next = DataSpan_At<AnimTrack>(span, track->next, 1);
    if (!next)
        *why = "names tracks outside its data";
    return next;
}

// The tracks form one chain, position then rotation for each bone. A track's place is known only
// from the one before it, so a single bad track makes the whole sample fail.
bool SampleHybrid(const Anim* anim, f32 t, Sampler& s, const char** why)
{
    const AnimTrack* track = anim->numBones ? DataSpan_At<AnimTrack>(s.span, anim->data, 1) : nullptr;
    for (u32 b = 0; b < anim->numBones; b++) {
        AnimBone& bone = s.bones[b];
        for (int part = 0; part < 2; part++) {
            // Tested before each read, because the address after a constant track may lie beyond
            // the data or be misaligned.
            if (!track || !DataSpan_Holds(s.span, track, sizeof(AnimTrack)) ||
                reinterpret_cast<uintptr_t>(track) % alignof(AnimTrack)) {
                if (!*why)
                    *why = "names tracks outside its data";
                return false;
            }
            f32 v[4];
            const u32 count = part == 0 ? 3 : 4;
            // The very last track is held to the same rule: if it is cubic, its follower must
            // resolve although it is never sampled.
            const AnimTrack* next = SampleTrack(track, t, v, count, s.span, why);
            if (!next)
                return false;
            if (part == 0)
                memcpy(bone.pos, v, sizeof bone.pos);
            else
                bone.rot = {v[0], v[1], v[2], v[3]};
            track = next;
        }
    }
    return true;
}

/** The shared walk: `a` the starting rotation, `p` the root's position. */
void Traverse(Quaternion a, Vector4 p, const AnimBone* bones, u32 count, Matrix4* matrices)
{
    Vector4 positions[ANIM_MAX_BONES];
    Quaternion rotations[ANIM_MAX_BONES];
    u32 numPositions = 0, numRotations = 0;
    for (u32 i = 0; i < count; i++) {
        const AnimBone& bone = bones[i];
        Matrix4& m = matrices[i];
        // `a` now includes this bone's rotation, and an only child or first child simply continues
        // from it.
        QuaternionMult(&a, &bone.rot, &a);
        QuaternionToSubMatrix(&a, &m);
        m.v[3] = {p.x, p.y, p.z, 1};
        if (bone.numChildren) {
            if (i + 1 < count) {
                const Vector4 child = {bones[i + 1].pos[0], bones[i + 1].pos[1], bones[i + 1].pos[2], 1};
                XformVec(&m, &child, &p);
            }
            if (bone.numChildren >= 2) {
                // Saved only where the skeleton forks, since no later bone returns to a parent
                // with a single child.
                if (numRotations < ANIM_MAX_BONES)
                    rotations[numRotations++] = a;
                // The later siblings, found through `next`, pushed last first so that child 2 ends on top.
                u32 siblings[ANIM_MAX_BONES];
                u32 numSiblings = 0;
                u32 c = i + 1;
                for (u32 k = 1; k < bone.numChildren && c < count && numSiblings < ANIM_MAX_BONES; k++) {
                    // `next` is relative to the bone that holds it. If child 1 is bone 4 and its
                    // `next` is 3, child 2 is bone 7.
                    c += bones[c].next;
                    if (c >= count)
                        break;
                    siblings[numSiblings++] = c;
                }
                while (numSiblings) {
                    const AnimBone& sib = bones[siblings[--numSiblings]];
                    const Vector4 at = {sib.pos[0], sib.pos[1], sib.pos[2], 1};
                    Vector4 moved;
                    // Later siblings are placed now, while this parent's matrix is at hand. Only
                    // their finished positions go on the stack.
                    XformVec(&m, &at, &moved);
                    if (numPositions < ANIM_MAX_BONES)
                        positions[numPositions++] = moved;
                }
            }
        } else if (i + 1 < count) {
            // The entry after a leaf is the nearest waiting sibling, whose position is on top of
            // the stack.
            if (numPositions)
                p = positions[--numPositions];
            // `pop` says how many forks are finished with this leaf. It is limited to the stack's
            // size so that the unsigned count cannot wrap. The rotation then on top belongs to the
            // next bone's parent and stays there for further siblings.
            numRotations -= bone.pop < numRotations ? bone.pop : numRotations;
            a = numRotations ? rotations[numRotations - 1] : Quaternion{0, 0, 0, 1};
        }
    }
}

} // namespace

// `out` is both input and output. The caller must fill it with the rest pose first, because
// channels the animation does not store, and the links between bones, are carried over from it.
void AnimExtractKeyFrame(const Anim* anim, f32 time, AnimBone* out, s32 count)
{
    if (!anim || !out || !(anim->kind & (ANIM_COMPOUND | ANIM_HYBRID)))
        return;
    const char* why = nullptr;
    // The negative test comes before the cast, since a negative count would turn into a huge
    // unsigned one.
    if (anim->numBones > ANIM_MAX_BONES || count < 0 || anim->numBones > u32(count)) {
        LogRestPose("has over 64 bones or more than its caller holds");
        return;
    }
    Sampler s;
    s.span = DataSpan_Of(anim);
    memcpy(s.bones, out, anim->numBones * sizeof(AnimBone));
    const f32 t = ClampTime(anim, time);
    bool ok;
    if (anim->kind & ANIM_COMPOUND)
        ok = (anim->kind & ANIM_HYBRID) ? SampleCompoundHybrid(anim, t, s, &why) : SampleCompound(anim, t, s, &why);
    else
        ok = SampleHybrid(anim, t, s, &why);
    if (!ok) {
        LogRestPose(why ? why : "cannot be read");
        return;
    }
    // Copies only the animation's own bones, so further entries in the caller's array stay as they
    // were.
    memcpy(out, s.bones, anim->numBones * sizeof(AnimBone));
}

void AnimTraverseHeirarchyToMatrices(const AnimBone* bones, u32 count, Matrix4* matrices)
{
    if (!count)
        return;
    // Starts without rotation at the root's own position, so the matrices come out in the
    // skeleton's own space.
    Traverse({0, 0, 0, 1}, {bones[0].pos[0], bones[0].pos[1], bones[0].pos[2], 1}, bones, count, matrices);
}

// Same walk, but placed in the world: the root's position goes through the base transform and
// `quat` is the starting rotation. The unnamed f32 has no effect.
void TEST_AnimTraverseHeirarchyToMatricesWorld(const Quaternion* quat, const Vector4* pos, f32, const AnimBone* bones,
                                               u32 count, Matrix4* matrices)
{
    if (!count)
        return;
    Matrix4 base;
    QuaternionToSubMatrix(quat, &base);
    base.v[3] = {pos->x, pos->y, pos->z, 1};
    const Vector4 root = {bones[0].pos[0], bones[0].pos[1], bones[0].pos[2], 1};
    Vector4 p;
    XformVec(&base, &root, &p);
    Traverse(*quat, p, bones, count, matrices);
}

// Marks a node and its descendants as blown and returns how many were newly marked. `count` is the
// number of entries from `node` to the end of the array.
s32 AnimNodes_BlowBranch(AnimNode* node, u32 count)
{
    // A protected node shields everything below it, because its children are not visited. A branch
    // already blown adds 0, so repeating a call does not count it twice.
    if (!count || (node->flags & (ANIM_NODE_PROTECTED | ANIM_NODE_BLOWN)))
        return 0;
    node->flags |= ANIM_NODE_BLOWN;
    s32 blown = 1;
    u32 child = 1;
    for (u32 k = 0; k < node->numChildren && child < count; k++) {
        // The child sees only the entries left after it. With a count of 6, a first child at 1
        // whose `next` is 3 gets 5, and the second child at 4 gets 2.
        blown += AnimNodes_BlowBranch(node + child, count - child);
        child += node[child].next;
    }
    return blown;
}

void Gfx_AnimExtractKeyFrame(const Anim* anim, f32 time, AnimBone* out, s32 count)
{
    AnimExtractKeyFrame(anim, time, out, count);
}

void Gfx_AnimTraverseHeirarchyToMatrices(const AnimBone* bones, u32 count, Matrix4* matrices)
{
    AnimTraverseHeirarchyToMatrices(bones, count, matrices);
}
