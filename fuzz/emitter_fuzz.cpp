// Emitters and sound sequences from any description records, run for 60
// frames of any length with effect points switched, sequences played, queued,
// stopped and the queue cleared on the way. The input: the offsets of an
// emitter description and of a sound sequence in the blob, 60 frame bytes, 60
// action bytes, then the blob, whose handle words are offsets into itself as
// a pack holds them before relocation. Each handle the records are read
// through is relocated when the record it names lies whole in the blob, else
// cleared; every other byte is left as it came. The blob sits at the very end
// of the arena, so a read past a record shows as a fault.
#include <cstring>

#include "audio.h"
#include "components.h"
#include "emitter.h"
#include "fuzz_game_heap.h"
#include "game_states.h"
#include "gfx.h"
#include "sound_sequence.h"
#include "thing_manager.h"
#include "time_handler.h"
#include "world.h"

namespace {

constexpr u32 kFrames = 60;
constexpr u32 kHeader = 8 + 2 * kFrames;
constexpr u32 kMaxBlob = 64u << 10;

u8* s_blob;
u32 s_size;
u8 s_touched[kMaxBlob / 4]; // a word read as a handle or a count is fixed once; a second use clears it
u32 s_emitterSeq;

u32 Get(u32 off)
{
    u32 w;
    memcpy(&w, s_blob + off, 4);
    return w;
}
void Put(u32 off, u32 w) { memcpy(s_blob + off, &w, 4); }

// The handle for the offset in word `off` when `bytes` from there lie in the blob, else 0.
u32 Relocate(u32 off, u32 bytes)
{
    if (s_touched[off / 4]++) {
        Put(off, 0);
        return 0;
    }
    const u32 w = Get(off);
    const bool inside = w && w % 4 == 0 && u64(w) + bytes <= s_size;
    Put(off, inside ? Port_PtrToHandle(s_blob + w) : 0);
    return inside ? w : 0;
}

// A count word cut to what fits between `at` and the blob's end.
u32 Fit(u32 off, u32 at, u32 stride)
{
    if (s_touched[off / 4]++) {
        Put(off, 0);
        return 0;
    }
    u32 n = Get(off);
    const u32 room = at ? (s_size - at) / stride : 0;
    n = n < room ? n : room;
    Put(off, n);
    return n;
}

// Relocates a sound sequence's track, keys, sound lists and sounds; the offset of the info or 0.
u32 FixSoundSeq(u32 info)
{
    if (!info || info % 4 || u64(info) + sizeof(SoundSeqInfo) > s_size)
        return 0;
    const u32 track = info + offsetof(SoundSeqInfo, track);
    const u32 keys = Relocate(track + 4, sizeof(SoundSeqKey));
    const u32 numKeys = Fit(track, keys, sizeof(SoundSeqKey));
    for (u32 k = 0; k < numKeys; k++) {
        const u32 key = keys + k * u32(sizeof(SoundSeqKey));
        const u32 list = Relocate(key + offsetof(SoundSeqKey, sounds), 4);
        const u32 numSounds = Fit(key + offsetof(SoundSeqKey, numSounds), list, 4);
        for (u32 i = 0; i < numSounds; i++) {
            const u32 sound = Relocate(list + 4 * i, sizeof(SoundSeqSound));
            if (sound)
                Relocate(sound + offsetof(SoundSeqSound, range), 8);
        }
    }
    return info;
}

// Relocates an emitter description's effect list (and its empty scripts) and sound sequence.
u32 FixEmitter(u32 desc)
{
    if (!desc || desc % 4 || u64(desc) + sizeof(EmitterDesc) > s_size)
        return 0;
    const u32 ids = Relocate(desc + offsetof(EmitterDesc, fxIds), 4);
    const u32 n = Fit(desc + offsetof(EmitterDesc, fxCount), ids, 4);
    for (u32 i = 0; i < n; i++)
        if (const u32 script = Relocate(ids + 4 * i, 8))
            Fit(script, 0, 1); // a script of no entries: what the event sequences run is not fuzzed here
    const u32 seqWord = desc + offsetof(EmitterDesc, soundSeq);
    const u32 seq = s_touched[seqWord / 4]++ ? 0 : Get(seqWord);
    s_emitterSeq = FixSoundSeq(seq);
    Put(seqWord, s_emitterSeq ? Port_PtrToHandle(s_blob + s_emitterSeq) : 0);
    return desc;
}

SoundSource s_sources[SOUND_SOURCES];

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartGameHeap(kMaxBlob);
    const Vector4 lo{-500, 0, -500, 1}, hi{500, 0, 500, 1};
    Grid_Init(&lo, &hi, 16, 16);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeader + 4 || size - kHeader > kMaxBlob)
        return 0;
    u32 descAt, seqAt;
    memcpy(&descAt, data, 4);
    memcpy(&seqAt, data + 4, 4);
    const u8* frames = data + 8;
    const u8* actions = frames + kFrames;
    s_size = u32(size - kHeader) & ~3u;
    s_blob = g_portArena + g_portArenaSize - s_size;
    memcpy(s_blob, data + kHeader, s_size);
    memset(s_touched, 0, sizeof s_touched);
    s_emitterSeq = 0;
    const u32 desc = FixEmitter(descAt);
    // The emitter's own sequence may be the one played: it is fixed once.
    const u32 seq = seqAt && seqAt == s_emitterSeq ? seqAt : FixSoundSeq(seqAt);

    g_sources = s_sources;
    for (SoundSource& s : s_sources)
        s = SoundSource{};
    ThingManager_VORDA_Init();
    g_CurrentViews = 1;
    g_window[0].cameraPos = Vector4{f32(frames[0]), 0, 0, 1};
    g_bFreezeWorld = 0;

    QuadFxPoint point{};
    if (desc) {
        EmitterParams p{};
        p.pos = Vector4{0, 0, 0, 1};
        p.quat = Quaternion{0, 0, 0, 1};
        p.emitter = Port_PtrToHandle(s_blob + desc);
        p.drawDist = f32(actions[0] & 0x7F);
        if (Thing* t = ThingManager_VORDA_CreateThing(THING_EMITTER, &p)) {
            t->vel = Vector4{f32(actions[1]), 0, 0, 0};
            point.thing = H32<Thing>::From(t);
            t->trigger = Port_PtrToHandle(&point);
        }
    }
    const u32 info = seq ? Port_PtrToHandle(s_blob + seq) : 0;
    u32 last = SOUNDSEQ_NONE;
    for (u32 f = 0; f < kFrames; f++) {
        const u8 a = actions[f];
        switch (a & 7) {
        case 1: {
            u32 words[3] = {u32(a >> 3) % 4, 1, Port_PtrToHandle(&point)};
            ActionFXPointChangeMode(words);
            break;
        }
        case 2: last = info ? SoundSequence_Play(info, nullptr) : last; break;
        case 3: last = info ? SoundSequence_PlayQueued(info, nullptr) : last; break;
        case 4: SoundSequence_Stop(last); break;
        case 5: SoundSequence_ClearQueue(); break;
        case 6: g_bFreezeWorld = !g_bFreezeWorld; break;
        default: break;
        }
        g_iDeltaTimeMS = frames[f];
        g_fDeltaTimeMS = f32(frames[f]) + f32(a) / 256.0f;
        g_fDeltaTimeSec = g_fDeltaTimeMS / 1000.0f;
        ThingManager_VORDA_Heartbeat();
    }
    ThingManager_VORDA_Release();
    g_sources = nullptr;
    return 0;
}
