// key_tracks.cpp -- the one stepping rule of keyed tracks and its value kinds.
// Tracks are pack data: counts are held to what the 16-bit play state can
// index and handles resolve through the registry before any key is read.
#include "key_tracks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio.h"
#include "components.h"
#include "math3d.h"

namespace {

// The play state indexes keys with 16 bits, and `index` must be able to hold `count`.
constexpr u32 MAX_KEYS = 0xFFFF;

// Key arrays are named by pack words, read again every frame: a word that
// names no keys, or keys running out of the arena, plays as no track.
template <class K> const K* TrackKeys(const KeyTrack* track, u32* count)
{
    *count = 0;
    if (!track || track->count == 0 || track->count > MAX_KEYS)
        return nullptr;
    const K* keys = DataSpan_At<K>(DataSpan{}, track->keys, track->count);
    if (keys)
        *count = track->count;
    return keys;
}

// The byte that marks a loop-start key.
template <class K> u8 LoopMark(const K& key) { return key.active; }
u8 LoopMark(const SoundSeqKey& key) { return key.loopStart; }

template <class K> u32 LoopStart(const K* keys, u32 count)
{
    u32 i = 0;
    while (i < count && !LoopMark(keys[i]))
        i++;
    return i;
}

struct Cursor {
    u16& index;
    u16& current;
    f32& time;
    u8& reset;
};

enum class Begin {
    STOP, // empty, ended or unreadable: nothing to write
    HOLD, // the key approached is not reached yet
    PASS, // keys are reached from `index` on
};

// A restart, or the time added: whether any key may be reached in this call.
template <class K> Begin BeginStep(const K* keys, u32 count, Cursor c, f32 dt)
{
    if (c.reset) {
        c.reset = 0;
        c.index = 0;
        c.time = 0.0f;
        if (!count)
            return Begin::STOP;
        c.time = dt;
        c.current = 0;
        return Begin::PASS;
    }
    // A state past its keys (ended, or its owner swapped in a shorter track) stays put.
    if (c.index >= count || c.current >= count)
        return Begin::STOP;
    c.time += dt;
    return c.time < keys[c.index].duration ? Begin::HOLD : Begin::PASS;
}

// Reached the key at `index`: the next one, or once per call the loop start.
// False when the track has ended (`index` = `count`) or returned to its loop start.
template <class K> bool NextKey(const K* keys, u32 count, Cursor c)
{
    c.current = c.index;
    c.time -= keys[c.index].duration;
    if (u32(c.index) + 1 < count) {
        c.index++;
        return true;
    }
    // The time left is not held against the loop start's duration until the next call.
    c.index = u16(LoopStart(keys, count));
    return false;
}

enum class Step {
    NONE,   // nothing to write
    HOLD,   // between the same two keys: the stored slopes still hold
    SLOPES, // a key was reached: new slopes from `current` to `index`
    ENDED,  // passed the last key with nowhere to return: show it
};

template <class K> Step Advance(const K* keys, u32 count, Cursor c, f32 dt)
{
    const Begin b = BeginStep(keys, count, c, dt);
    if (b != Begin::PASS)
        return b == Begin::STOP ? Step::NONE : Step::HOLD;
    while (c.time >= keys[c.index].duration)
        if (!NextKey(keys, count, c))
            return c.index == count ? Step::ENDED : Step::SLOPES;
    return Step::SLOPES;
}

// Linear keys store change per unit of time; eased keys store the whole change.
void Slopes(const f32* from, const f32* to, u32 n, u8 interp, f32 duration, f32* slope)
{
    for (u32 i = 0; i < n; i++) {
        const f32 delta = to[i] - from[i];
        slope[i] = interp != 0 ? delta : duration > 0.0f ? delta / duration : 0.0f;
    }
}

// The share of the change reached `time` into an eased key; a key of no length has none.
f32 Ease(u8 interp, f32 time, f32 duration)
{
    if ((interp != 1 && interp != 2) || !(duration > 0.0f))
        return 0.0f;
    const f32 u = time / duration;
    return interp == 1 ? 1.0f - (1.0f - u) * (1.0f - u) : u * u;
}

void Output(const f32* from, const f32* slope, u32 n, u8 interp, f32 time, f32 duration, f32* out)
{
    const f32 f = interp == 0 ? time : Ease(interp, time, duration);
    for (u32 i = 0; i < n; i++)
        out[i] = from[i] + slope[i] * f;
}

// A float of the data as a whole number from lo to hi; not-a-number gives lo.
s32 IntOf(f32 v, s32 lo, s32 hi) { return v == v ? std::clamp(Port_FloatToInt<s32>(v), lo, hi) : lo; }

// One interpolated track: `Get` reads a key's components, `Slope` and `Out`
// the state's; `End` shows the last key of an ended track.
template <class K, u32 N, class S, class Get, class End>
Step StepTrack(const KeyTrack* track, S* s, f32 dt, f32* slope, f32* out, Get get, End end)
{
    u32 count;
    const K* keys = TrackKeys<K>(track, &count);
    const Step step = Advance(keys, count, Cursor{s->index, s->current, s->time, s->reset}, dt);
    if (step == Step::NONE)
        return step;
    if (step == Step::ENDED) {
        end(keys[s->current]);
        return step;
    }
    const K& from = keys[s->current];
    const K& to = keys[s->index];
    f32 a[N], b[N];
    get(from, a);
    if (step == Step::SLOPES) {
        get(to, b);
        Slopes(a, b, N, to.interp, to.duration, slope);
    }
    Output(a, slope, N, to.interp, s->time, to.duration, out);
    return step;
}

} // namespace

void ExtractF32Key(const KeyTrack* track, KeyF32State* s, f32 dt)
{
    StepTrack<KeyF32, 1>(track, s, dt, &s->slope, &s->value,
                         [](const KeyF32& k, f32* v) { v[0] = k.value; },
                         [s](const KeyF32& k) { s->value = k.value; });
}

void ExtractColorKey(const KeyTrack* track, KeyColorState* s, f32 dt)
{
    const Step step = StepTrack<KeyColor, 4>(
        track, s, dt, s->slope, s->value,
        [](const KeyColor& k, f32* v) {
            for (u32 i = 0; i < 4; i++)
                v[i] = k.c[i];
        },
        [s](const KeyColor& k) { memcpy(s->color, k.c, 4); });
    // A call that reaches no key (an ended or empty track) leaves the colour as it was.
    if (step == Step::HOLD || step == Step::SLOPES)
        for (u32 i = 0; i < 4; i++)
            s->color[i] = Port_FloatToInt<u8>(s->value[i]);
}

void ExtractScaleKey(const KeyTrack* track, KeyScaleState* s, f32 dt)
{
    StepTrack<KeyScale, 3>(track, s, dt, s->slope, &s->v.x,
                           [](const KeyScale& k, f32* v) { memcpy(v, &k.v, 3 * sizeof(f32)); },
                           [s](const KeyScale& k) { s->v = k.v; });
}

void ExtractPointKey(const KeyTrack* track, KeyPointState* s, f32 dt)
{
    static_assert(offsetof(KeyPointState, slopeY) == offsetof(KeyPointState, slopeX) + 4);
    static_assert(offsetof(KeyPointState, y) == offsetof(KeyPointState, x) + 4);
    StepTrack<KeyPoint, 2>(
        track, s, dt, &s->slopeX, &s->x,
        [](const KeyPoint& k, f32* v) {
            v[0] = k.x;
            v[1] = k.y;
        },
        [s](const KeyPoint& k) {
            s->x = k.x;
            s->y = k.y;
        });
}

void ExtractActiveKey(const KeyTrack* track, KeyActiveState* s, f32 dt)
{
    u32 count;
    const KeyActive* keys = TrackKeys<KeyActive>(track, &count);
    if (Advance(keys, count, Cursor{s->index, s->current, s->time, s->reset}, dt) != Step::NONE)
        s->value = keys[s->current].value;
}

void ExtractUVKey(const KeyTrack* track, KeyUVState* s, f32 dt)
{
    // Only the corners (u0, v0) and (u3, v3) move; consumers read nothing else.
    f32 slope[4] = {s->slope[0], s->slope[1], s->slope[6], s->slope[7]};
    f32 out[4] = {s->key.uv[0], s->key.uv[1], s->key.uv[6], s->key.uv[7]};
    bool ended = false;
    StepTrack<KeyUV, 4>(
        track, s, dt, slope, out,
        [](const KeyUV& k, f32* v) {
            v[0] = k.uv[0];
            v[1] = k.uv[1];
            v[2] = k.uv[6];
            v[3] = k.uv[7];
        },
        [s, &ended](const KeyUV& k) {
            s->key = k;
            ended = true;
        });
    if (ended)
        return;
    s->slope[0] = slope[0];
    s->slope[1] = slope[1];
    s->slope[6] = slope[2];
    s->slope[7] = slope[3];
    s->key.uv[0] = out[0];
    s->key.uv[1] = out[1];
    s->key.uv[6] = out[2];
    s->key.uv[7] = out[3];
}

void ExtractTextureKey(const TextureKeyAnim* anim, TextureKeyState* s, f32 dt)
{
    // The u16 `key` must be able to name every key.
    const u32 n = anim && anim->numKeys <= 0x10000 ? anim->numKeys : 0;
    const u32* keys = n ? DataSpan_At<u32>(DataSpan{}, anim->keys, n) : nullptr;
    f32 base = s->time;
    if (s->reset) {
        if (!keys) {
            s->texture = 0;
            return;
        }
        s->texture = u16(keys[0]);
        s->key = 0;
        s->reset = 0;
        base = 0.0f;
    } else if (!keys) {
        return;
    }
    s->time = base + dt;
    const f32 frame = f32(anim->frameTime);
    if (s->time >= frame) {
        s->key = u32(s->key) + 1 >= n ? 0 : u16(s->key + 1);
        s->texture = u16(keys[s->key]);
        s->time -= frame;
    }
}

namespace {

// Plays one sound of a reached key; the source index when the sound has an owner, else -1.
s32 PlaySoundKey(const SoundSeqKey& key, const Vector4* pos)
{
    const u32* sounds = key.numSounds ? DataSpan_At<u32>(DataSpan{}, key.sounds, key.numSounds) : nullptr;
    if (!sounds)
        return SOUNDKEY_NONE;
    s32 k = RandomAdd_s32(0, s32(key.numSounds > 0x7FFFFFFFu ? 0x7FFFFFFFu : key.numSounds));
    k = k < 0 ? 0 : u32(k) >= key.numSounds ? s32(key.numSounds - 1) : k;
    const SoundSeqSound* sound = DataSpan_At<SoundSeqSound>(DataSpan{}, sounds[k], 1);
    if (!sound)
        return SOUNDKEY_NONE;
    if (sound->type == 1) {
        const s32 voice = SoundAudioSample_Play(s32(sound->sample));
        const f32 pitch = RandomAdd(sound->pitch, sound->pitchRange);
        if (voice) {
            SoundAudioSample_Set(voice, 0, IntOf(32767.0f * sound->volume, 0, 32767));
            SoundAudioSample_Set(voice, 1, IntOf(pitch * 65536.0f, 0, 2147483520));
        }
        return SOUNDKEY_NONE;
    }
    const u32 source = SoundManager_CreateSource(sound->owner);
    if (source >= SOUND_SOURCES)
        return SOUNDKEY_NONE; // the table is full
    SoundSource_Set(source, 8, &sound->sample);
    SoundSource_Set(source, 5, pos);
    SoundSource_Set(source, 0, &sound->volume);
    const f32 pitch = RandomAdd(sound->pitch, sound->pitchRange);
    SoundSource_Set(source, 1, &pitch);
    if (sound->type == 0) {
        // A range the pack left out plays at the source's own distances.
        if (const f32* range = DataSpan_At<f32>(DataSpan{}, sound->range, 2)) {
            SoundSource_Set(source, 2, &range[0]);
            SoundSource_Set(source, 3, &range[1]);
        }
    }
    SoundSource_Play(source);
    return sound->owner ? s32(source) : SOUNDKEY_NONE;
}

} // namespace

s32 ExtractSoundKey(const KeyTrack* track, SoundSeqKeyState* s, const Vector4* pos, f32 dt)
{
    u32 count;
    const SoundSeqKey* keys = TrackKeys<SoundSeqKey>(track, &count);
    const Cursor c{s->index, s->current, s->time, s->reset};
    const Begin b = BeginStep(keys, count, c, dt);
    if (b != Begin::PASS)
        return b == Begin::STOP ? SOUNDKEY_ENDED : SOUNDKEY_NONE;
    s32 result = SOUNDKEY_NONE;
    while (s->time >= keys[s->index].duration) {
        const s32 played = PlaySoundKey(keys[s->index], pos);
        if (played >= 0)
            result = played;
        if (!NextKey(keys, count, c)) {
            if (s->index == count && result < 0)
                return SOUNDKEY_ENDED;
            break;
        }
    }
    return result;
}
