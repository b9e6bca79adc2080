// force_feedback.h -- blasts shaking the pads: up to 24 effects playing at
// positions in the world, and the strength they have at a point.
#pragma once

#include "key_tracks.h"

/** The force-feedback words of an event sequence's blast record (pack data, 52 bytes). */
struct ForceFeedbackEffect {
    u8 blast[16];
    s32 forceTime;  // ms
    s32 activeTime; // ms
    s32 rumbleTime; // ms
    u8 blast1C[8];
    H32<KeyTrack> forceKeys;  // of KeyF32
    H32<KeyTrack> rumbleKeys; // of KeyF32
    KeyTrack rangeKeys; // KeyPoint: x the inner radius, y the outer
};
static_assert(offsetof(ForceFeedbackEffect, forceTime) == 16 && offsetof(ForceFeedbackEffect, forceKeys) == 36 &&
              offsetof(ForceFeedbackEffect, rangeKeys) == 44 && sizeof(ForceFeedbackEffect) == 52);

/** One playing effect; `effect` 0 when the channel is free. */
struct ForceFeedback {
    u32 effect;
    KeyPointState range;
    KeyF32State rumble; // `value` the current strength
    KeyF32State force;
    Vector4 pos;
    s32 forceTime;
    s32 activeTime;
    s32 rumbleTime;
};

constexpr u32 FORCE_FEEDBACK_CHANNELS = 24;
extern ForceFeedback g_forcefeedback[FORCE_FEEDBACK_CHANNELS];

/** Frees every channel. */
void ForceFeedback_Init();
/** Starts `effect` at `pos` on the first free channel; dropped when all are busy. */
void ForceFeedback_Play(const void* effect, const Vector4* pos);
/** Advances the busy channels by the frame and frees the finished ones. */
void ForceFeedback_Heartbeat();
