// tracer.cpp -- streaks behind shots and moving parts: each tracer thing
// records its recent positions into a ring of 15 points, one per 16 ms tick;
// the points narrow, fade and shift in colour as they age and are drawn as a
// ribbon of shaded triangles.
#include <cstring>

#include "components.h"
#include "data_span.h"
#include "gfx.h"
#include "key_tracks.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "weapons.h"

// Keeps a fixed pool of streaks that tracer things borrow by index. Tracer_Init claims an inactive
// slot and sets it up from the thing's def, Tracer_Move ages the ring and writes the newest point,
// Tracer_Render turns the ring into pairs of triangles, and Tracer_Release gives the slot back. In
// the ring, head is the oldest point to draw and tail the slot to write next. A thing without a
// slot, or whose def doesn't resolve, still initialises but leaves no streak.
Tracer tracers[TRACER_STREAKS];

namespace {

constexpr u16 NO_FRAME = 0xFFFF;

TracerThing* AsTracer(Thing* thing) { return reinterpret_cast<TracerThing*>(thing); }
const TracerDef* DefOf(const TracerThing* t) { return DataSpan_Whole<TracerDef>(t->def); }
// An index of TRACER_STREAKS or more stands for a thing without a streak, so callers must test for
// null.
Tracer* StreakOf(const TracerThing* t) { return t->index < TRACER_STREAKS ? &tracers[t->index] : nullptr; }
TracerPoint* Point(u32 h) { return Port_Resolve<TracerPoint>(h); }
u32 Handle(const TracerPoint* p) { return Port_PtrToHandle(p); }

// The def's texture frames, null when it has none or they lie outside its pack.
const u32* Frames(const TracerDef* def)
{
    return def->numFrames ? DataSpan_Word<u32>(def, def->frames, def->numFrames) : nullptr;
}

// A colour track of the def, empty when its keys lie outside the def's pack.
KeyTrack Track(const TracerDef* def, const KeyTrack& track)
{
    return KeyTrack_Holds<KeyColor>(DataSpan_Of(def), track) ? track : KeyTrack{};
}

void ColourAt(const TracerDef* def, const KeyTrack& track, u32 ms, u8* out)
{
    const KeyTrack t = Track(def, track);
    KeyColorState s{};
    s.reset = 1;
    ExtractColorKey(&t, &s, f32(ms));
    memcpy(out, s.color, 4);
}

u8 AddClamped(u8 c, s8 d)
{
    const s32 v = s32(c) + d;
    return u8(v < 0 ? 0 : v > 255 ? 255 : v);
}

void Add(Vector4& a, const Vector4& b)
{
    a.x += b.x;
    a.y += b.y;
    a.z += b.z;
}

} // namespace

void Tracer_ClearTracer(u32 index)
{
    if (index >= TRACER_STREAKS)
        return;
    Tracer& t = tracers[index];
    t.head = t.tail = H32<TracerPoint>::From(&t.points[0]);
    t.numPoints = 0;
    t.active = 0;
    t.texFrame = NO_FRAME;
    t.tickTime = TRACER_TICK;
    t.newest = {};
    for (u32 i = 0; i < TRACER_POINTS; i++) {
        TracerPoint& p = t.points[i];
        // Tracer_Move carries w over and Add skips it, so the 1 set here stays with the point.
        p.pos.w = p.vel.w = 1.0f;
        p.texCoord = 1.0f;
        p.next.v = Handle(&t.points[(i + 1) % TRACER_POINTS]);
    }
}

s32 Tracer_Init(Thing* thing, void* params)
{
    Thing_Init(thing, nullptr);
    TracerThing* tt = AsTracer(thing);
    const TracerParams* p = static_cast<const TracerParams*>(params);
    tt->def = p ? p->def : H32<TracerDef>{};
    if (p)
        thing->pos() = Vector4{p->pos.x, p->pos.y, p->pos.z, 1.0f};
    // This no-streak value stays in place when no slot is free; Init returns 1 even then.
    tt->index = TRACER_STREAKS;
    for (u32 i = 0; i < TRACER_STREAKS; i++)
        if (!tracers[i].active) {
            tt->index = i;
            break;
        }
    Tracer* t = StreakOf(tt);
    if (!t)
        return 1;
    Tracer_ClearTracer(tt->index);
    t->active = 1;
    const TracerDef* def = DefOf(tt);
    const u32* frames = def ? Frames(def) : nullptr;
    t->texFrame = frames ? u16(frames[0] & 0xFFFF) : NO_FRAME;
    t->shadeArg = def ? def->shadeArg : 0;
    t->texScroll = 0.0f;
    t->colorTime = 0;
    t->frameTime = 0;
    t->frameIndex = 0;
    t->texFade = def ? -def->fade / 14.0f : 0.0f;
    return 1;
}

void Tracer_Release(Thing* thing)
{
    TracerThing* tt = AsTracer(thing);
    if (Tracer* t = StreakOf(tt))
        t->active = 0;
    tt->def = {};
    Thing_Release(thing);
}

s32 Tracer_Move(Thing* thing)
{
    TracerThing* tt = AsTracer(thing);
    Tracer* t = StreakOf(tt);
    const TracerDef* def = DefOf(tt);
    if (!t || !t->active || !def)
        return 1;
    const f32 dt = g_fDeltaTimeSec;
    const u32 ms = g_iDeltaTimeMS > 0 ? u32(g_iDeltaTimeMS) : 0;
    t->tickTime += dt;
    const bool tick = t->tickTime >= TRACER_TICK || !t->newest;
    TracerPoint* p;
    if (tick) {
        // The clock restarts from zero and drops the surplus, so one call lays at most one point,
        // even after a 50 ms frame.
        t->tickTime = 0.0f;
        p = Point(t->tail.v);
        TracerPoint* q = Point(t->head.v);
        for (u32 i = 0; i < t->numPoints; i++, q = Point(q->next.v)) {
            Add(q->pos, q->posDelta);
            Add(q->vel, q->velDelta);
            q->texCoord += t->texFade;
            for (u32 c = 0; c < 4; c++)
                q->color[c] = AddClamped(q->color[c], t->colorDelta[c]);
        }
    } else {
        // Between ticks the newest point is rewritten in place, which keeps the front of the
        // ribbon on the thing.
        p = Point(t->newest.v);
    }
    if (def->axis <= 2) {
        const Vector4& a = thing->axis(def->axis);
        const Vector4& o = thing->pos();
        // Here pos and vel are the ribbon's two edges, mirrored about the thing. With length 7 and
        // endLength 0 the step is -0.5 a tick, so an edge is 0.5 from the centre after 13 ticks,
        // the age of the oldest point drawn.
        const f32 len = def->length, step = (def->endLength - def->length) / 14.0f;
        p->pos = Vector4{o.x + a.x * len, o.y + a.y * len, o.z + a.z * len, p->pos.w};
        p->vel = Vector4{o.x - a.x * len, o.y - a.y * len, o.z - a.z * len, p->vel.w};
        p->posDelta = Vector4{a.x * step, a.y * step, a.z * step, 0.0f};
        p->velDelta = Vector4{-a.x * step, -a.y * step, -a.z * step, 0.0f};
    }
    p->texCoord = t->texScroll;
    t->texScroll += def->scrollSpeed * dt;
    u8 head[4], tail[4];
    ColourAt(def, def->headColour, t->colorTime, head);
    ColourAt(def, def->tailColour, t->colorTime, tail);
    t->colorTime += ms;
    if (t->texFrame != NO_FRAME) {
        if (const u32* frames = Frames(def)) {
            t->frameTime += ms;
            // A frame lasts 16 ms, and the cap keeps the cast from wrapping. With three frames, 40
            // ms shows index 2, while 48 ms gives index 3 and restarts the cycle.
            t->frameIndex = u16(t->frameTime / 16 > 0xFFFF ? 0xFFFF : t->frameTime / 16);
            if (t->frameIndex >= def->numFrames)
                t->frameTime = t->frameIndex = 0;
            t->texFrame = u16(frames[t->frameIndex] & 0xFFFF);
        }
    }
    memcpy(p->color, head, 4);
    // Dividing by 15 makes the step fit an s8: 255 down to 0 gives -17 a tick. The step belongs to
    // the streak, so older points follow the latest one too.
    for (u32 c = 0; c < 4; c++)
        t->colorDelta[c] = s8((s32(tail[c]) - s32(head[c])) / 15);
    if (tick) {
        t->newest.v = Handle(p);
        t->tail = p->next;
        // When the tail catches the head, the oldest point is given up as the next slot to write.
        // A numPoints of 15 therefore means 14 points from head to newest, hence the 13 pairs in
        // Tracer_Render.
        if (t->tail.v == t->head.v)
            t->head = Point(t->head.v)->next;
        if (t->numPoints <= 14)
            t->numPoints++;
    }
    return 1;
}

void Tracer_Render(Thing* thing)
{
    TracerThing* tt = AsTracer(thing);
    const Tracer* t = StreakOf(tt);
    const TracerDef* def = DefOf(tt);
    if (!t || !t->active || t->numPoints < 2 || !def || !g_pGDL)
        return;
    const s32 pairs = t->numPoints == TRACER_POINTS ? 13 : t->numPoints - 1;
    const s32 used = g_pGDL->groupTriShadedCount;
    const s32 room = used < 0 || used >= s32(GDL_LIT_TRI_VTX) ? 0 : s32(GDL_LIT_TRI_VTX) - used;
    GDLGroupLitTriVtx* out = Gfx_Begin_GroupTriShaded(t->texFrame, t->shadeArg, 0);
    if (!out)
        return;
    const f32 u1 = def->uvScale;
    auto corner = [](GDLGroupLitTriVtx& v, u32 c, const TracerPoint& from) {
        for (u32 i = 0; i < 4; i++)
            v.c[c][i] = from.color[i];
    };
    s32 n = 0;
    const TracerPoint* p = Point(t->head.v);
    // Asking for room for two triangles stops the ribbon before a segment that would only half
    // fit.
    for (s32 i = 0; i < pairs && n + 2 <= room; i++) {
        const TracerPoint* q = Point(p->next.v);
        GDLGroupLitTriVtx& a = out[n++];
        // The triangles p.pos, p.vel, q.vel and q.pos, p.pos, q.vel fill the quad between two
        // points. The pos edge has s 0, the vel edge s uvScale.
        a.x0 = p->pos.x, a.y0 = p->pos.y, a.z0 = p->pos.z, a.s0 = 0.0f;
        a.x1 = p->vel.x, a.y1 = p->vel.y, a.z1 = p->vel.z, a.t0 = p->texCoord;
        a.x2 = q->vel.x, a.y2 = q->vel.y, a.z2 = q->vel.z, a.spare = 0.0f;
        a.s1 = u1, a.t1 = p->texCoord, a.s2 = u1, a.t2 = q->texCoord;
        corner(a, 0, *p), corner(a, 1, *p), corner(a, 2, *q);
        GDLGroupLitTriVtx& b = out[n++];
        b.x0 = q->pos.x, b.y0 = q->pos.y, b.z0 = q->pos.z, b.s0 = 0.0f;
        b.x1 = p->pos.x, b.y1 = p->pos.y, b.z1 = p->pos.z, b.t0 = q->texCoord;
        b.x2 = q->vel.x, b.y2 = q->vel.y, b.z2 = q->vel.z, b.spare = 0.0f;
        b.s1 = 0.0f, b.t1 = p->texCoord, b.s2 = u1, b.t2 = q->texCoord;
        corner(b, 0, *q), corner(b, 1, *p), corner(b, 2, *q);
        p = q;
    }
    Gfx_End_GroupTri(n);
}

s8 Tracer_Invalidate(Thing* thing, u32 start, u32 end)
{
    // The range is half open. The call just reports a match and leaves the def and the streak as
    // they are.
    const u32 def = AsTracer(thing)->def.v;
    return def >= start && def < end ? 1 : 0;
}
