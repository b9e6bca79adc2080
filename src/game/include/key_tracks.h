// key_tracks.h -- keyed tracks: values that owners animate from pack key
// arrays (floats, colours, vectors, points, on/off, texture rectangles,
// texture cycles, sound lists), all stepped by one rule. Each owner keeps a
// play state per track, zeroed with `reset` = 1 to start, and advances it
// once a frame with the time that passed in its own unit.
#pragma once

#include "data_span.h"
#include "thing_kinds.h"

/** A track in a pack: `count` keys at handle `keys`. */
struct KeyTrack {
    u32 count;
    u32 keys;
};
static_assert(sizeof(KeyTrack) == 8);

/** Whether the track's keys lie whole in `span` (an empty track always does): pack tracks are checked before they run. */
template <class K> inline bool KeyTrack_Holds(const DataSpan& span, const KeyTrack& t)
{
    return t.count == 0 || (t.count <= 0xFFFF && DataSpan_At<K>(span, t.keys, t.count));
}

// Key records. `duration` is the time from the previous key (for key 0, from
// the start); a nonzero `active` marks the key a track returns to after its
// last; `interp` 0 linear, 1 ease out, 2 ease in, anything else holds.
struct KeyF32 {
    f32 value;
    u8 active, interp, pad[2];
    f32 duration;
};
static_assert(sizeof(KeyF32) == 12);

struct KeyColor {
    u8 c[4];
    u8 active, interp, pad[2];
    f32 duration;
};
static_assert(sizeof(KeyColor) == 12);

struct KeyScale {
    Vector4 v;
    u8 active, interp, pad[2];
    f32 duration;
    u8 pad2[8];
};
static_assert(offsetof(KeyScale, duration) == 20 && sizeof(KeyScale) == 32);

struct KeyPoint {
    f32 x, y;
    f32 duration;
    u8 active, interp, pad[2];
};
static_assert(sizeof(KeyPoint) == 16);

struct KeyActive {
    u8 value, active, pad[2];
    f32 duration;
};
static_assert(sizeof(KeyActive) == 8);

/** Texture coordinates of four corners: u0 v0 u1 v1 u2 v2 u3 v3. */
struct KeyUV {
    f32 uv[8];
    u8 active, interp, pad[2];
    f32 duration;
};
static_assert(offsetof(KeyUV, duration) == 36 && sizeof(KeyUV) == 40);

// Play states: `index` is the key approached, `current` the key last reached,
// `time` the time since `current` was reached.
struct KeyF32State {
    f32 value; // the output
    f32 slope;
    f32 time;
    u16 index, current;
    u8 reset;
    u8 pad[3];
};
static_assert(sizeof(KeyF32State) == 20);

struct KeyPointState {
    f32 x, y; // the output
    f32 slopeX, slopeY;
    f32 time;
    u16 index, current;
    u8 reset;
    u8 pad[3];
};
static_assert(sizeof(KeyPointState) == 28);

struct KeyActiveState {
    f32 time;
    u16 index, current;
    u8 value; // the output
    u8 reset;
    u8 pad[2];
};
static_assert(sizeof(KeyActiveState) == 12);

/** The output is `key.uv`: only the corners (u0, v0) and (u3, v3) move between keys. */
struct KeyUVState {
    KeyUV key;
    f32 slope[8];
    f32 time;
    u16 index, current;
    u8 reset;
    u8 pad[3];
};
static_assert(sizeof(KeyUVState) == 84);

/** A texture cycle: `numKeys` texture ids at handle `keys`, each shown `frameTime`. */
struct TextureKeyAnim {
    u32 numKeys;
    H32<u32> keys;
    u32 frameTime;
};
static_assert(sizeof(TextureKeyAnim) == 12);

struct TextureKeyState {
    u16 texture; // the output texture id
    u16 key;
    f32 time;
    u8 reset;
    u8 pad[3];
};
static_assert(sizeof(TextureKeyState) == 12);

/** A sound-list key: one of `numSounds` sounds (handles of SoundSeqSound at handle `sounds`) plays when reached. */
struct SoundSeqKey {
    f32 duration;
    u8 loopStart, pad[3];
    u32 numSounds;
    H32<u32> sounds;
};
static_assert(sizeof(SoundSeqKey) == 16);

/** `type` 0 positional with a distance range, 1 a flat sample, else positional without a range. */
struct SoundSeqSound {
    u8 type, pad[2];
    u8 owner;
    u8 pad2[4];
    f32 volume; // 0 to 1
    f32 pitch;
    f32 pitchRange;
    u32 sample;
    H32<f32> range; // near and far distance
};
static_assert(offsetof(SoundSeqSound, volume) == 8 && sizeof(SoundSeqSound) == 28);

/** Results of ExtractSoundKey besides a source index. */
constexpr s32 SOUNDKEY_NONE = -1;
constexpr s32 SOUNDKEY_ENDED = -2;

void ExtractF32Key(const KeyTrack* track, KeyF32State* state, f32 dt);
/** The channel values stay floats in `value`; `color` holds them truncated to bytes. */
void ExtractColorKey(const KeyTrack* track, KeyColorState* state, f32 dt);
/** x, y and z move between keys; w is written only when the track ends. */
void ExtractScaleKey(const KeyTrack* track, KeyScaleState* state, f32 dt);
void ExtractPointKey(const KeyTrack* track, KeyPointState* state, f32 dt);
/** No interpolation: the output is the value of the key last reached. */
void ExtractActiveKey(const KeyTrack* track, KeyActiveState* state, f32 dt);
void ExtractUVKey(const KeyTrack* track, KeyUVState* state, f32 dt);
/** At most one texture step per call; a cycle of no keys keeps texture 0 and its reset. */
void ExtractTextureKey(const TextureKeyAnim* anim, TextureKeyState* state, f32 dt);
/**
 * Plays the sounds of the keys reached, positional ones at `pos`.
 *
 * \returns the source index of the last positional sound with an owner started
 *          in this call; SOUNDKEY_NONE when none was and the track goes on;
 *          SOUNDKEY_ENDED when the track is empty or has ended.
 */
s32 ExtractSoundKey(const KeyTrack* track, SoundSeqKeyState* state, const Vector4* pos, f32 dt);
