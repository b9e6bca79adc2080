// emitter.cpp -- emitters: things of pool 2 that start event sequences at
// their place after random delays, and the switch of the effect points.
#include "emitter.h"

#include <cfloat>
#include <cmath>

#include "component_watch.h"
#include "components.h"
#include "data_span.h"
#include "gfx.h"
#include "math3d.h"
#include "sound_sequence.h"
#include "thing_manager.h"
#include "trigger.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "world.h"

namespace {

Emitter* E(Thing* thing) { return reinterpret_cast<Emitter*>(thing); }

// Descriptions and their lists come from pack words: one that names nothing gives nothing.
const EmitterDesc* DescOf(const Emitter* e) { return DataSpan_At<EmitterDesc>(DataSpan{}, e->desc, 1); }

// A random entry of a list of `count`, never past its end.
u32 RandomIndex(u32 count)
{
    const s32 n = count > 0x7FFFFFFFu ? 0x7FFFFFFF : s32(count);
    const s32 k = RandomAdd_s32(0, n);
    return k <= 0 ? 0 : u32(k) >= count ? count - 1 : u32(k);
}

// The squared distance to the nearest camera, measured at most once a frame.
f32 NearestCameraDistSq(Emitter* e)
{
    Thing& t = e->base;
    if (!(t.flags & EMITTER_FLAG_STALE_DIST))
        return e->distSq;
    Vector4 cams[GFX_WINDOWS];
    const s32 n = Gfx_GetCameraPositions(cams);
    f32 best = FLT_MAX; // no camera: nothing is near
    for (s32 i = 0; i < n && i < GFX_WINDOWS; i++) {
        const f32 dx = t.pos().x - cams[i].x, dy = t.pos().y - cams[i].y, dz = t.pos().z - cams[i].z;
        const f32 d = dx * dx + dy * dy + dz * dz;
        best = d < best ? d : best;
    }
    e->distSq = best;
    t.flags &= ~EMITTER_FLAG_STALE_DIST;
    return best;
}

// The whole ms the emitter's clock moves this frame; the fraction waits for the next.
u32 ElapsedMs(Emitter* e, const EmitterDesc& d)
{
    const f32 frame = std::isfinite(g_fDeltaTimeMS) && g_fDeltaTimeMS > 0.0f ? g_fDeltaTimeMS : 0.0f;
    e->dtRemainder += frame;
    f32 elapsed = e->dtRemainder;
    if (d.speedScale > 0.0f)
        elapsed += MagnitudeVector(&e->base.vel) * d.speedScale * frame;
    if (!std::isfinite(elapsed) || elapsed < 0.0f)
        elapsed = 0.0f; // a broken speed or remainder starts the clock again
    // Far beyond any delay: the emitter starts at most one effect per ms anyway.
    elapsed = elapsed < 16777216.0f ? elapsed : 16777216.0f;
    const u32 whole = u32(elapsed);
    e->dtRemainder = elapsed - f32(whole);
    if (d.speedScale > 0.0f && whole > 1000)
        return 1000;
    return whole;
}

// A drawn delay of 0 or less would start the next effect without using up time.
u32 NextDelay(const EmitterDesc& d)
{
    const s32 delay = RandomAdd_s32(d.delayBase, d.delayRange);
    return delay > 0 ? u32(delay) : 1u;
}

void StartEffect(Emitter* e, const EmitterDesc& d)
{
    Thing& t = e->base;
    DebrisParams p{};
    p.pos = t.pos();
    p.pos.w = 1.0f;
    p.quat = t.quat;
    p.vel = t.vel;
    p.debris = e->fxId;
    p.owner = t.player.v;
    p.speedScale = d.speedScale;
    ThingManager_VORDA_CreateThing(THING_DEBRIS, &p);
}

} // namespace

s32 Emitter_Init(Thing* thing, void* params)
{
    Thing_Init(thing, params);
    Emitter* e = E(thing);
    thing->flags = 0;
    thing->collisionType = THING_COLLIDE_NONE;
    // The slot's last life may have left a link to an effect point: only the placer sets it.
    thing->trigger = 0;
    e->desc = {};
    e->fxId = 0;
    e->dtRemainder = 0.0f;
    e->timeToNextFx = 0;
    e->fxIndex = 0;
    e->fxCount = 0;
    e->range = 0.0f;
    e->distSq = 0.0f;
    thing->flags |= 0x80202;
    const auto* p = static_cast<const EmitterParams*>(params);
    if (!p)
        return 1;
    thing->pos() = p->pos;
    thing->pos().w = 1.0f;
    const Quaternion& q = p->quat;
    if (q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w > 0.0f) { // else the identity of Thing_Init
        thing->quat = q;
        QuaternionToSubMatrix(&thing->quat, &thing->mtxRows);
    }
    e->desc.v = p->emitter;
    thing->player.v = p->owner;
    const EmitterDesc* d = DescOf(e);
    if (!d)
        return 1;
    e->range = p->drawDist != 0.0f ? p->drawDist : d->hasRange ? d->range : 0.0f;
    e->fxCount = d->limited ? d->count : 0;
    if (d->pickMode == EMITTER_PICK_KEEP && d->fxCount)
        e->fxIndex = RandomIndex(d->fxCount);
    else if (d->pickMode == EMITTER_PICK_CYCLE && d->fxCount)
        e->fxIndex = d->fxCount - 1; // the first advance wraps to entry 0
    // The description's sound word names a sequence of the packs, or none.
    if (DataSpan_Word<SoundSeqInfo>(d, d->soundSeq)) {
        SoundSeqParams s{};
        s.pos = thing->pos();
        s.seq = d->soundSeq.v;
        ThingManager_VORDA_CreateThing(THING_SOUNDSEQ, &s);
    }
    return 1;
}

s32 Emitter_Move(Thing* thing)
{
    Emitter* e = E(thing);
    if (thing->flags & EMITTER_FLAG_OFF)
        return 1;
    thing->flags |= EMITTER_FLAG_STALE_DIST;
    const EmitterDesc* d = DescOf(e);
    if (!d)
        return 1;
    u32 dt = ElapsedMs(e, *d);
    const u32* fxIds = d->fxCount ? DataSpan_At<u32>(DataSpan_Of(d), d->fxIds, d->fxCount) : nullptr;
    if (!fxIds)
        return 1;
    for (;;) {
        // A new emitter's first effect is due on its first move, even in a frame of 0 ms.
        if (e->timeToNextFx != 0 && e->timeToNextFx >= dt) {
            e->timeToNextFx -= dt;
            return 1;
        }
        dt -= e->timeToNextFx;
        e->timeToNextFx = NextDelay(*d);
        if (d->pickMode == EMITTER_PICK_RANDOM)
            e->fxIndex = RandomIndex(d->fxCount);
        else if (d->pickMode == EMITTER_PICK_CYCLE)
            e->fxIndex = e->fxIndex + 1 >= d->fxCount ? 0 : e->fxIndex + 1;
        if (e->fxIndex >= d->fxCount)
            e->fxIndex = 0;
        e->fxId = fxIds[e->fxIndex];
        if (e->fxId && Emitter_InCameraRange(e, e->range))
            StartEffect(e, *d);
        // Silent turns and turns out of range count too.
        if (e->fxCount == 1) {
            Emitter_Release(thing);
            return 1;
        }
        if (e->fxCount > 1)
            e->fxCount--;
    }
}

void Emitter_Release(Thing* thing)
{
    if (Thing_IsKind(thing, g_emitterVTable) && thing->trigger) {
        QuadFxPoint* point = Port_Resolve<QuadFxPoint>(thing->trigger);
        if (point->thing.v == Port_PtrToHandle(thing))
            point->thing = {};
        thing->trigger = 0;
    }
    Thing_Release(thing);
}

s32 Emitter_InCameraRange(Emitter* emitter, f32 range)
{
    if (range == 0.0f)
        return 1;
    return range * range > NearestCameraDistSq(emitter) ? 1 : 0;
}

s8 Emitter_Invalidate(Thing* thing, u32 start, u32 end)
{
    const u32 desc = E(thing)->desc.v;
    return desc >= start && desc < end ? 1 : 0;
}

s32 ActionFXPointChangeMode(u32* data)
{
    WatchCall("ActionFXPointChangeMode");
    if (!data)
        return 1;
    const u32 mode = data[0];
    const u32 count = data[1];
    const u32 emitterTable = Port_PtrToHandle(g_emitterVTable);
    for (u32 i = 0; i < count; i++) {
        // Script words name the points; a word naming nothing of the script's pack switches nothing.
        QuadFxPoint* point = Tac_Record<QuadFxPoint>(data[2 + i]);
        if (!point)
            continue;
        point->mode = mode;
        // The link is pack data until an emitter is spawned: only a slot of the emitter pool is
        // taken, and one that outlived its emitter switches nothing.
        Thing* t = Tac_Thing(point->thing.v, THING_EMITTER);
        if (!t || t->vtable.v != emitterTable || (t->flags & (THING_FLAG_RELEASED | THING_FLAG_FREE)))
            continue;
        if (mode == 0)
            t->flags |= EMITTER_FLAG_OFF;
        else if (mode == 1)
            t->flags &= ~EMITTER_FLAG_OFF;
        else if (mode == 2)
            t->flags ^= EMITTER_FLAG_OFF;
    }
    return 1;
}
