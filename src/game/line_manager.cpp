// line_manager.cpp -- effect lines: up to 128 short streaks with a colour at
// each end, a length that may follow a key track, gravity, and an event
// sequence where they die.
#include <cstring>

#include "component_watch.h"
#include "game_states.h"
#include "gfx.h"
#include "math3d.h"
#include "particles.h"
#include "time_handler.h"

// Moves and draws short-lived streaks, each held as a start point, an end point and a direction.
// LineManager_Add fills the first slot with an empty info, LineManager_Heartbeat moves the line,
// steps its colour and length tracks and frees it when its life runs out, and LineManager_Render
// draws from the slot's stored state alone. The description stays in pack data and is looked up
// again on each heartbeat.
LineManager g_lineManager;

namespace {

const Quaternion kIdentity = {0.0f, 0.0f, 0.0f, 1.0f};

// Scales x, y and z to unit length in place; a zero vector is left as it is, which avoids a
// division by zero.
void Normalise(Vector4* v)
{
    const f32 len = MagnitudeVector(v);
    if (len > 0.0f) {
        v->x /= len;
        v->y /= len;
        v->z /= len;
    }
}

void Reset(KeyColorState* s)
{
    std::memset(s, 0, sizeof *s);
    s->reset = 1;
}

void SetEnd(Line& l, f32 length) { AccumulateVector(&l.dir, &l.start, &l.end, length); }

// A line's description comes from pack words: it is taken only when the
// info, its definition, their key tracks and the death effects lie in the
// info's heap block; afterwards each frame reads it through the checking
// form, and a line whose description no longer resolves ends quietly.
const LineDef* Described(const LineInfo* info)
{
    const DataSpan span = DataSpan_Of(info);
    if (!DataSpan_Holds(span, info, sizeof(LineInfo)))
        return nullptr;
    const LineDef* def = DataSpan_At<LineDef>(span, info->data, 1);
    if (!def || !KeyTrack_Holds<KeyF32>(span, def->keys) || !KeyTrack_Holds<KeyColor>(span, def->colourKeys) ||
        !KeyTrack_Holds<KeyColor>(span, info->colourKeys))
        return nullptr;
    // A line without death effects is accepted whatever its fx word holds; otherwise the whole
    // list must resolve.
    return info->numFx && !DataSpan_At<u32>(span, info->fx, info->numFx) ? nullptr : def;
}

} // namespace

void LineManager_Init()
{
    WatchCall("LineManager_Init");
    for (Line& l : g_lineManager.lines)
        l.info = {};
}

void LineManager_Add(const LineInfo* info, const Vector4* start, const Vector4* dir, const Vector4* accel)
{
    if (!info)
        return;
    Line* l = nullptr;
    for (Line& slot : g_lineManager.lines)
        if (!slot.info) {
            l = &slot;
            break;
        }
    if (!l)
        return;
    // Checked before the slot is written, so a refused description leaves the slot free. The
    // start, dir and accel pointers are read without a check and must be valid.
    const LineDef* def = Described(info);
    if (!def)
        return;
    l->life = f32(RandomAdd_s32(info->life, info->lifeRange));
    // Stretches the tracks over the drawn life: a base life of 500 and a drawn life of 1000 give
    // 0.5.
    l->rate = info->life != 0 && info->lifeRange != 0 && l->life != 0.0f ? f32(info->life) / l->life : 1.0f;
    l->start = *start;
    // The velocity keeps the full size of dir, while the direction is cut to unit length so that
    // the length alone sets the streak's extent.
    l->vel = *dir;
    l->dir = *dir;
    Normalise(&l->dir);
    l->accel = *accel;
    l->info = H32<LineInfo>::From(info);
    Reset(&l->colourKey);
    Reset(&l->colour2Key);
    std::memset(&l->length, 0, sizeof l->length);
    l->length.reset = 1;
    l->blendMode = def->blendMode;
    l->lengthKeyed = 0;
    l->recomputeEnd = 0;
    l->scale = RandomAdd(def->base, def->range);
    if (def->keys.count < 2) {
        ExtractF32Key(&def->keys, &l->length, 0.0f);
        // A fixed length is stored with the scale already applied. A keyed length stays unscaled
        // in the state, and the heartbeat multiplies it on each frame.
        l->length.value *= l->scale;
        SetEnd(*l, l->length.value);
    } else {
        l->lengthKeyed = 1;
        l->recomputeEnd = 1;
        // Until the first heartbeat reads the track, a keyed line has no extent.
        l->end = l->start;
    }
    if (def->followVelocity || def->normalizeDir)
        l->recomputeEnd = 1;
}

void LineManager_Heartbeat()
{
    if (g_bFreezeWorld)
        return;
    const f32 t = f32(g_iDeltaTimeMS);
    for (Line& l : g_lineManager.lines) {
        if (!l.info)
            continue;
        const LineInfo* info = DataSpan_At<LineInfo>(DataSpan{}, l.info, 1);
        const LineDef* def = info ? DataSpan_At<LineDef>(DataSpan{}, info->data, 1) : nullptr;
        if (!def) {
            l.info = {};
            continue;
        }
        if (l.life < t) {
            Particle_StartDeathEffect(info->numFx, info->fx.v, &l.start, &kIdentity, &l.vel);
            l.info = {};
            continue;
        }
        l.life -= t;
        // Taken before the acceleration is added, so this frame's movement uses the velocity the
        // frame began with.
        const Vector4 m = {l.vel.x * t, l.vel.y * t, l.vel.z * t, 0.0f};
        AccumulateVector(&l.accel, &l.vel, &l.vel, t);
        AccumulateVector(&m, &l.start, &l.start, 1.0f);
        ExtractColorKey(&info->colourKeys, &l.colourKey, t * l.rate);
        ExtractColorKey(&def->colourKeys, &l.colour2Key, t * l.rate);
        // Lines without this flag keep the direction and length set when they were added, as both
        // ends move by the same step.
        if (l.recomputeEnd) {
            if (def->followVelocity) {
                l.dir = l.vel;
                // Without normalising, the streak grows with its speed, because the length then
                // multiplies the whole velocity.
                if (def->normalizeDir)
                    Normalise(&l.dir);
            }
            f32 length = l.length.value;
            if (l.lengthKeyed) {
                ExtractF32Key(&def->keys, &l.length, t * l.rate);
                length = l.length.value * l.scale;
            }
            SetEnd(l, length);
        }
        AccumulateVector(&m, &l.end, &l.end, 1.0f);
    }
}

void LineManager_Render()
{
    for (const Line& l : g_lineManager.lines) {
        if (!l.info)
            continue;
        GDLFXLine2D line{};
        line.p0 = l.start;
        line.p1 = l.end;
        // The colours cross over here: the start point takes the definition's track and the end
        // point the info's.
        std::memcpy(&line.c0, l.colour2Key.color, sizeof line.c0);
        std::memcpy(&line.c1, l.colourKey.color, sizeof line.c1);
        line.flag = l.blendMode;
        GDLLine* out = Gfx_Add3DLineFX();
        static_assert(sizeof line <= sizeof *out);
        std::memcpy(out, &line, sizeof line);
    }
}
