// force_feedback.cpp -- blasts shaking the pads: a fixed table of channels,
// each playing one effect's range, rumble and force tracks at a position.
#include "force_feedback.h"

#include <cmath>

#include "component_watch.h"
#include "components.h"
#include "data_span.h"
#include "player.h"
#include "time_handler.h"

ForceFeedback g_forcefeedback[FORCE_FEEDBACK_CHANNELS];

namespace {

const ForceFeedbackEffect* EffectOf(const ForceFeedback& ch)
{
    return DataSpan_At<ForceFeedbackEffect>(DataSpan{}, ch.effect, 1);
}

/** The effect's track at word `h`, or null when it or its keys lie outside the effect's pack. */
template <class K> const KeyTrack* Track(const ForceFeedbackEffect* e, H32<KeyTrack> h)
{
    const KeyTrack* t = h ? DataSpan_Word(e, h) : nullptr;
    return t && KeyTrack_Holds<K>(DataSpan_Of(t), *t) ? t : nullptr;
}

const KeyTrack* RangeOf(const ForceFeedbackEffect* e)
{
    return KeyTrack_Holds<KeyPoint>(DataSpan_Of(e), e->rangeKeys) ? &e->rangeKeys : nullptr;
}

/** Counts `time` down by ms while it is above 0; true when the track still plays. */
bool CountDown(s32& time, s32 ms)
{
    if (time <= 0)
        return false;
    time -= ms;
    return time >= 0;
}

} // namespace

void ForceFeedback_Init()
{
    WatchCall("ForceFeedback_Init");
    for (ForceFeedback& ch : g_forcefeedback)
        ch = ForceFeedback{};
}

void ForceFeedback_Play(const void* effect, const Vector4* pos)
{
    WatchCall("ForceFeedback_Play");
    const auto* e = static_cast<const ForceFeedbackEffect*>(effect);
    if (!e || !pos)
        return;
    for (ForceFeedback& ch : g_forcefeedback) {
        if (ch.effect)
            continue;
        ch = ForceFeedback{};
        ch.effect = Port_PtrToHandle(e);
        ch.range.reset = ch.rumble.reset = ch.force.reset = 1;
        ch.pos = *pos;
        ch.forceTime = e->forceTime;
        ch.activeTime = e->activeTime;
        ch.rumbleTime = e->rumbleTime;
        return;
    }
}

void ForceFeedback_Heartbeat()
{
    const s32 ms = g_iDeltaTimeMS;
    for (ForceFeedback& ch : g_forcefeedback) {
        const ForceFeedbackEffect* e = ch.effect ? EffectOf(ch) : nullptr;
        if (!e) {
            ch.effect = 0;
            continue;
        }
        ExtractPointKey(RangeOf(e), &ch.range, f32(ms));
        if (ch.activeTime > 0)
            ch.activeTime -= ms;
        if (CountDown(ch.rumbleTime, ms))
            ExtractF32Key(Track<KeyF32>(e, e->rumbleKeys), &ch.rumble, f32(ms));
        if (CountDown(ch.forceTime, ms))
            ExtractF32Key(Track<KeyF32>(e, e->forceKeys), &ch.force, f32(ms));
        if (ch.forceTime <= 0 && ch.activeTime <= 0 && ch.rumbleTime <= 0)
            ch.effect = 0;
    }
}

void ForceFeedback_GetForce(const Vector4* ff, s8* a, u8* b, f32* c)
{
    *a = 0;
    *b = 0;
    *c = 0.0f;
    if (!ff)
        return;
    f32 rumble = 0.0f;
    for (const ForceFeedback& ch : g_forcefeedback) {
        if (!ch.effect)
            continue;
        const f32 dx = ff->x - ch.pos.x, dy = ff->y - ch.pos.y, dz = ff->z - ch.pos.z;
        const f32 d = std::sqrt(dx * dx + dy * dy + dz * dz);
        const f32 r0 = ch.range.x, r1 = ch.range.y;
        if (!(d < r1))
            continue;
        // Equal radii leave no band to fade over: the whole sphere shares fully.
        const f32 s = r1 != r0 ? (r1 - d) / (r1 - r0) : 1.0f;
        if (ch.activeTime > 0)
            *a = 1;
        const f32 candidate = ch.rumble.value * s * 255.0f;
        if (ch.rumbleTime > 0 && candidate > rumble)
            rumble = candidate;
        if (ch.forceTime > 0 && s > *c)
            *c = s;
    }
    // Clamped before the byte store: a share above 1 inside the inner radius would wrap.
    const s32 r = Port_FloatToInt<s32>(rumble);
    *b = u8(r > 255 ? 255 : r);
}
