// sound_sequence.cpp -- sound sequences: a thing of pool 16 steps a sound
// list, keeps up to four owned sources, lives for a drawn time or until its
// track ends, and may wait in the announcer queue.
#include "sound_sequence.h"

#include <cmath>

#include "audio.h"
#include "component_watch.h"
#include "data_span.h"
#include "components.h"
#include "game_settings.h"
#include "game_states.h"
#include "math3d.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "trigger.h"

namespace {

constexpr u32 kPool = 128;

SoundSequence* S(Thing* thing) { return reinterpret_cast<SoundSequence*>(thing); }
u32 H(const void* p) { return Port_PtrToHandle(p); }

bool Live(const Thing* t) { return !(t->flags & (THING_FLAG_RELEASED | THING_FLAG_FREE)); }

// The live sound sequences, in slot order.
u32 Active(SoundSequence** out)
{
    const s32 n = ThingManager_GetActiveSoundSequences(reinterpret_cast<void**>(out), s32(kPool));
    return n > 0 ? u32(n) : 0;
}

// The live, queued sequence a queue link names; null for anything else.
SoundSequence* QueuedAt(u32 h)
{
    for (u32 i = 0; h && i < kPool; i++) {
        Thing* t = ThingManager_Slot(THING_SOUNDSEQ, i);
        if (H(t) == h)
            return Live(t) && (t->flags & SOUNDSEQ_FLAG_QUEUED) ? S(t) : nullptr;
    }
    return nullptr;
}

// A draw of duration + a part of durationRange; lengths past a few days are cut so the draw stays an s32.
s32 DrawTimer(const SoundSeqInfo& info)
{
    const s32 duration = info.duration > 0x3FFFFFFFu ? 0x3FFFFFFF : s32(info.duration);
    return RandomAdd_s32(duration, info.durationRange);
}

// The queue forgets a leaving sequence: one waiting behind another is unlinked
// and its successor waits on; the playing head wakes its successor, and the
// last one tells the triggers the queue is empty.
void LeaveQueue(SoundSequence* seq)
{
    Thing& t = seq->base;
    if (!(t.flags & SOUNDSEQ_FLAG_QUEUED))
        return;
    SoundSequence* next = QueuedAt(seq->queued.v);
    seq->queued = {};
    t.flags &= ~SOUNDSEQ_FLAG_QUEUED;
    SoundSequence* all[kPool];
    const u32 n = Active(all);
    for (u32 i = 0; i < n; i++) {
        SoundSequence* before = all[i];
        if ((before->base.flags & SOUNDSEQ_FLAG_QUEUED) && before->queued.v == H(seq)) {
            before->queued.v = next ? H(next) : 0;
            return;
        }
    }
    if (next)
        next->base.flags &= ~SOUNDSEQ_FLAG_WAITING;
    else
        Trigger_SoundSequenceQueueEmptied();
}

// A sequence's description comes from pack words: one that names nothing plays nothing.
// A description whose key track names nothing, or runs past the arena, is none:
// its keys are read every frame and may be rewritten by scripts meanwhile.
const SoundSeqInfo* InfoAt(u32 h)
{
    const SoundSeqInfo* info = DataSpan_At<SoundSeqInfo>(DataSpan{}, h, 1);
    return info && KeyTrack_Holds<SoundSeqKey>(DataSpan{}, info->track) ? info : nullptr;
}

u32 Play(u32 info, const Vector4* pos)
{
    const SoundSeqInfo* si = InfoAt(info);
    if (!si)
        return SOUNDSEQ_NONE;
    if (!si->allPlayers && GameSettings_GetNumOfPlayers() >= 2)
        return SOUNDSEQ_NONE;
    SoundSeqParams p{};
    p.pos = pos ? *pos : Vector4{0.0f, 0.0f, 0.0f, 0.0f};
    p.seq = info;
    Thing* t = ThingManager_VORDA_CreateThing(THING_SOUNDSEQ, &p);
    if (!t)
        return SOUNDSEQ_NONE;
    if (g_bFreezeWorld)
        t->flags |= THING_FLAG_PUSHABLE; // moves while the world stands still
    return H(t);
}

} // namespace

s32 SoundSeq_Init(Thing* thing, void* params)
{
    Thing_Init(thing, params);
    SoundSequence* seq = S(thing);
    const auto* p = static_cast<const SoundSeqParams*>(params);
    seq->info.v = p ? p->seq : 0;
    seq->queued = {};
    seq->state = SoundSeqKeyState{};
    seq->state.reset = 1;
    seq->timer = -1;
    seq->rate = 1.0f;
    for (s32& source : seq->sources)
        source = -1;
    if (p)
        thing->pos() = Vector4{p->pos.x, p->pos.y, p->pos.z, 1.0f};
    thing->flags |= THING_FLAG_NO_OBJECT_HITS | THING_FLAG_NO_TERRAIN_HITS | THING_FLAG_NO_PRE_MOVE |
                    THING_FLAG_HIDDEN | THING_FLAG_DEAD;
    if (p && p->flag)
        thing->flags |= SOUNDSEQ_FLAG_FOLLOW;
    const SoundSeqInfo* info = InfoAt(seq->info.v);
    if (!info)
        return 1;
    bool room = true;
    if (info->maxInstances) {
        SoundSequence* all[kPool];
        const u32 n = Active(all);
        u32 same = 0;
        for (u32 i = 0; i < n; i++)
            same += all[i] != seq && all[i]->info.v == seq->info.v;
        room = same < info->maxInstances;
    }
    // Over the limit a timed sequence ends at its first move; an untimed one never reads its timer.
    seq->timer = room ? DrawTimer(*info) : -1;
    if (!info->duration)
        thing->flags |= THING_FLAG_NO_DEATH_TIMER;
    if (info->duration && info->durationRange && seq->timer > 0)
        seq->rate = f32(info->duration) / f32(seq->timer); // the keys stretch with the drawn length
    return 1;
}

s32 SoundSeq_Move(Thing* thing)
{
    SoundSequence* seq = S(thing);
    if (thing->flags & SOUNDSEQ_FLAG_WAITING)
        return 1;
    if (!(thing->flags & THING_FLAG_NO_DEATH_TIMER)) {
        if (seq->timer < 0) {
            SoundSeq_Release(thing);
            return 0;
        }
        seq->timer -= g_iDeltaTimeMS;
    }
    const SoundSeqInfo* info = InfoAt(seq->info.v);
    const f32 frame = std::isfinite(g_fDeltaTimeMS) ? g_fDeltaTimeMS : 0.0f;
    const s32 got = info ? ExtractSoundKey(&info->track, &seq->state, &thing->pos(), seq->rate * frame) : SOUNDKEY_ENDED;
    if (got == SOUNDKEY_ENDED && !(thing->flags & SOUNDSEQ_FLAG_QUEUED))
        thing->flags |= SOUNDSEQ_FLAG_FINISHED;
    if (got >= 0) {
        s32* slot = nullptr;
        for (s32& source : seq->sources)
            if (source < 0) {
                slot = &source;
                break;
            }
        if (slot) {
            *slot = got;
            thing->flags |= SOUNDSEQ_FLAG_OWNS_SOURCE;
        } else {
            SoundSource_Stop(u32(got));
        }
    }
    if (thing->flags & SOUNDSEQ_FLAG_FOLLOW) {
        bool kept = false;
        for (s32& source : seq->sources) {
            if (source < 0)
                continue;
            if (!SoundSource_IsLooping(u32(source)) && !SoundSource_IsActive(u32(source))) {
                SoundSource_Stop(u32(source));
                source = -1;
                continue;
            }
            SoundSource_Set(u32(source), 5, &thing->pos());
            kept = true;
        }
        if (kept)
            return 1;
    }
    // The end of the track stops the owned sources too: a looping one would sound for ever.
    if ((thing->flags & SOUNDSEQ_FLAG_FINISHED) && !(thing->flags & SOUNDSEQ_FLAG_QUEUED))
        SoundSeq_Release(thing);
    return 1;
}

void SoundSeq_Release(Thing* thing)
{
    if (thing->flags & THING_FLAG_RELEASED)
        return; // once: the queue must hear of it only once
    SoundSequence* seq = S(thing);
    LeaveQueue(seq);
    for (s32& source : seq->sources) {
        if (source >= 0)
            SoundSource_Stop(u32(source));
        source = -1;
    }
    Thing_Release(thing);
}

s8 SoundSeq_Invalidate(Thing* thing, u32 start, u32 end)
{
    const u32 info = S(thing)->info.v;
    return info >= start && info < end ? 1 : 0;
}

u32 SoundSequence_Play(u32 info, const Vector4* pos)
{
    WatchCall("SoundSequence_Play", {info});
    return Play(info, pos);
}

u32 SoundSequence_PlayQueued(u32 info, const Vector4* pos)
{
    const u32 h = Play(info, pos);
    if (h == SOUNDSEQ_NONE)
        return h;
    SoundSequence* seq = Port_Resolve<SoundSequence>(h);
    SoundSequence* all[kPool];
    const u32 n = Active(all);
    for (u32 i = n; i-- > 0;) {
        SoundSequence* last = all[i];
        if (last != seq && (last->base.flags & SOUNDSEQ_FLAG_QUEUED) && !last->queued) {
            last->queued.v = h;
            seq->base.flags |= SOUNDSEQ_FLAG_WAITING;
            break;
        }
    }
    seq->base.flags |= SOUNDSEQ_FLAG_QUEUED;
    seq->queued = {};
    return h;
}

void SoundSequence_Stop(u32 handle)
{
    if (handle == SOUNDSEQ_NONE || !handle)
        return;
    for (u32 i = 0; i < kPool; i++) {
        Thing* t = ThingManager_Slot(THING_SOUNDSEQ, i);
        if (H(t) == handle) {
            if (Live(t))
                SoundSeq_Release(t);
            return;
        }
    }
}

void SoundSequence_ClearQueue()
{
    SoundSequence* all[kPool];
    for (u32 i = Active(all); i-- > 0;) {
        Thing& t = all[i]->base;
        if (!(t.flags & SOUNDSEQ_FLAG_QUEUED))
            continue;
        t.flags &= ~SOUNDSEQ_FLAG_QUEUED;
        all[i]->queued = {};
        SoundSeq_Release(&t);
    }
}

u32 SoundSequence_GetTotalElementsInQueue()
{
    SoundSequence* all[kPool];
    const u32 n = Active(all);
    u32 queued = 0;
    for (u32 i = 0; i < n; i++)
        queued += (all[i]->base.flags & SOUNDSEQ_FLAG_QUEUED) != 0;
    return queued;
}
