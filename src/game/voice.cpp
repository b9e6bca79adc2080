// voice.cpp -- 64 game voices bound to the mixer's voices while they play,
// the table of 254 loaded samples, the effect volume and state, the two delay
// effects used as reverb, the once-per-block envelope update that keeps the
// mix in range however many voices play, and the sound-memory heap of 1,024
// nodes into which pack samples and song banks are copied.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio.h"
#include "component_watch.h"
#include "port_state.h"
#include "sdk_os.h"

// Hands out game voices, each tied to a mixer voice when it is taken, and feeds them samples
// copied into sound memory. An effect goes through CreateSFX, then GetVoice, which returns a
// handle, then SetVoiceState with 1 to be heard. SetVoiceVol_ works out the left and right gains,
// while ProcessVoice_ moves the level of playing voices, closes gain ramps and releases voices
// whose sample has ended. Stopped or stolen voices go back to a free list shared by effects and
// songs. Audio_Init_ must build the heap before samples load, and AudioVoice_Create comes before
// AudioVoice_Init.
Voice g_voice[VOICE_COUNT];
SFX g_sound[SFX_SLOTS];
s32 g_active = -1;
s8 g_speakers = 1;
s32 g_sfxvol = 0x7FFF;
s32 g_sfxState = 1;
AXFX_DELAY g_reverb[2];
void (*DestroySongVoice)(Voice* voice);

// Entry i is the envelope ceiling while i + 1 voices play, held to 32767 so that it fits an s16.
// One to four voices get 32767, five get 29308, sixteen 16384 and sixty-four 8192, so from four
// voices up the summed power stays about level.
const std::array<u16, 64> g_volTab = [] {
    std::array<u16, 64> t{};
    for (u32 i = 0; i < 64; i++) {
        const f64 v = std::floor(65536.0 / std::sqrt(f64(i + 1)));
        t[i] = u16(v > 32767.0 ? 32767.0 : v);
    }
    return t;
}();

// Square-root pan curve. The two sides read entries i and 127 - i, whose squares add up to about
// 32767 squared, so a sound keeps its power as it moves across.
const std::array<u16, 128> g_panTab = [] {
    std::array<u16, 128> t{};
    for (u32 i = 0; i < 128; i++)
        t[i] = u16(std::floor(32767.0 * std::sqrt(f64(i) / 127.0)));
    // The floor above lands one lower for these three entries: 18157, 26963 and 32507.
    t[39] = 18158;
    t[86] = 26964;
    t[125] = 32508;
    return t;
}();

namespace {

// Marks for id[1] in place of a sample slot: taken back by the mixer, stopped by the game, and not
// used since AudioVoice_Create.
constexpr u8 kSlotStolen = 253, kSlotStopped = 254, kSlotNever = 255;
constexpr u32 kNoLoop = 0xFFFFFFFFu;

// Links each free sample slot to the next, with 255 closing the chain. s_freeSound is the head, so
// a head of SFX_SLOTS or more means the table is full.
u8 s_soundLst[SFX_SLOTS];
u8 s_freeSound;
// Head of the free voices, linked by index through `next`; -1 ends the list, which is why the
// links are signed.
s8 s_pFree = -1;
bool s_initOnce = true;

// Node 0 stays the head of the block list, which runs from the highest address down to the lowest
// block, s_last. A size above 0 is a free block, below 0 an allocated one, and 0 a spare node;
// spare nodes are chained through `next` from s_freeNode.
MemBlk s_memblk[MEMBLK_NODES];
s32 s_freeNode = -1, s_last = 0;
u32 s_heap, s_size, s_silence, s_hallocSize;
volatile u8 s_arqWait;
u32 s_arqTask;
u32 s_peakUsed, s_peakBlocks;

s16 Clamp16(s32 v, s32 lo, s32 hi) { return s16(v < lo ? lo : v > hi ? hi : v); }
s32 ClampVol(s32 v) { return v < 0 ? 0 : v > 0x7FFF ? 0x7FFF : v; }

// Packs kind, sample slot, reuse count and voice index from the top byte down: an effect on slot
// 2, count 3, in voice 5 gives 0x01020305.
u32 IdWord(const Voice& v) { return u32(v.id[0]) << 24 | u32(v.id[1]) << 16 | u32(v.id[2]) << 8 | v.id[3]; }

void PushFree(Voice* v)
{
    v->next = s_pFree;
    s_pFree = s8(v->id[3]);
}

// Takes voice `index` off the free list wherever it stands.
void Unfree(s8 index)
{
    for (s8* link = &s_pFree; *link >= 0; link = &g_voice[*link].next)
        if (*link == index) {
            *link = g_voice[index].next;
            g_voice[index].next = -1;
            return;
        }
}

// Source samples per output sample in 16.16 form, with pitch 0x10000 as normal speed. A 24000 Hz
// sample at that pitch gives 32768, half a source sample per output sample.
u32 Ratio(const Voice* v) { return Port_FloatToInt<u32>(f32(v->rate) * f32(v->pitch) / 48000.0f); }

void HeapPeakLog()
{
    static const bool log = Port_Env("ZOLT_HEAPLOG") != nullptr;
    if (!log)
        return;
    u32 freeBytes = 0, blocks = 0;
    for (s32 i = 0; i >= 0; i = s_memblk[i].next) {
        if (s_memblk[i].size > 0)
            freeBytes += u32(s_memblk[i].size);
        else if (s_memblk[i].size < 0)
            blocks++;
    }
    const u32 used = s_size - freeBytes;
    // Both peaks move only when a line is logged, so slow growth adds up against the last logged
    // figure until it passes 256 KB or 15 blocks.
    if (used > s_peakUsed + (256u << 10) || blocks > s_peakBlocks + 15) {
        if (used > s_peakUsed)
            s_peakUsed = used;
        if (blocks > s_peakBlocks)
            s_peakBlocks = blocks;
        Port_Log("aram: peak %.2f of %.2f MB, %d of %d blocks", f64(s_peakUsed) / 1048576.0, f64(s_size) / 1048576.0,
                 s32(s_peakBlocks), s32(MEMBLK_NODES));
    }
}

void SpareNode(s32 i)
{
    s_memblk[i] = MemBlk{0, 0, -1, s_freeNode};
    s_freeNode = i;
}

// Removes node `i` from the block list, making it spare.
void Unlink(s32 i)
{
    MemBlk& b = s_memblk[i];
    if (b.prev >= 0)
        s_memblk[b.prev].next = b.next;
    if (b.next >= 0)
        s_memblk[b.next].prev = b.prev;
    else
        s_last = b.prev;
    SpareNode(i);
}

void MemCpyDone(u32) { s_arqWait = 0; }

void Audio_Update_() { Audio_Update(3333); }

// Gains toward (l, r): set at once the first time (cur -1) or when the change
// is under one step per sample, else ramped over the next block; either way
// the ramp closes at the next block, so the gains in force follow.
void SetGainPair(AXVPB* axv, s16 l, s16 r, s16* wantL, s16* wantR, s16 curL, s16 curR, s16* gl, s16* gr, s16* dl,
                 s16* dr, u16 rampBit, u8* ramp)
{
    // The ramp flag is left alone here, so the 0 the caller stored stands and ProcessVoice_ has no
    // ramp to close.
    if (l == curL && r == curR)
        return;
    *wantL = l;
    *wantR = r;
    // A block is 160 samples: going from 1000 to 9000 gives a step of 50, while 1000 to 1100 gives
    // 0 and is set at once. curL alone tells whether gains were ever set, so a new voice needs
    // only its left value at -1.
    const s16 stepL = curL < 0 ? 0 : s16((l - curL) / 160), stepR = curL < 0 ? 0 : s16((r - curR) / 160);
    // One moving side is enough to ramp both; a side whose own step is 0 holds its old gain until
    // CloseRamp gives it the new one.
    if (stepL || stepR) {
        *gl = curL;
        *gr = curR;
        *dl = stepL;
        *dr = stepR;
        axv->mixerCtrl |= rampBit;
    } else {
        *gl = l;
        *gr = r;
        *dl = *dr = 0;
        axv->mixerCtrl &= u16(~rampBit);
    }
    *ramp = 1;
}

// Ends a ramp begun by SetGainPair. Steps are whole numbers, so 160 of them can stop up to 159
// short of the target, and writing the exact gains removes that remainder.
void CloseRamp(AXVPB* axv, s16 l, s16 r, s16* gl, s16* gr, s16* dl, s16* dr, u16 rampBit, s16* curL, s16* curR)
{
    *curL = l;
    *curR = r;
    if (!axv)
        return;
    *gl = l;
    *gr = r;
    *dl = *dr = 0;
    axv->mixerCtrl &= u16(~rampBit);
}

} // namespace

s32 Voice_Id(const Voice* voice) { return s32(IdWord(*voice)); }

Voice* Voice_FromId(s32 id)
{
    // The low byte finds the voice and the whole word must then match. Stopping a voice rewrites
    // its slot byte and GetVoice raises the count byte on reuse, so an old handle gives null. The
    // count is one byte and repeats after 256 uses.
    const u32 index = u32(id) & 0xFF;
    if (index >= VOICE_COUNT || IdWord(g_voice[index]) != u32(id))
        return nullptr;
    return &g_voice[index];
}

// ---------------------------------------------------------------------------
// Set-up.

s32 AudioVoice_Create()
{
    memset(g_voice, 0, sizeof g_voice);
    g_speakers = 1;
    g_sfxvol = 0x7FFF;
    for (u32 i = 0; i < VOICE_COUNT; i++) {
        g_voice[i].id[1] = kSlotNever;
        g_voice[i].id[3] = u8(i);
        g_voice[i].next = -1;
        g_voice[i].axv = nullptr;
    }
    // Makes the next AudioVoice_Init_ skip shutting down the delays, which at this point have not
    // been set up or were already closed by AudioVoice_Destroy.
    s_initOnce = true;
    return 1;
}

static void AudioVoice_Init_()
{
    for (Voice& v : g_voice)
        SetVoiceState_(&v, 3);
    // The stops above push only voices that were in use, so the list is rebuilt from nothing.
    // Pushing from the last index down leaves voice 0 at the head.
    s_pFree = -1;
    for (s32 i = VOICE_COUNT - 1; i >= 0; i--)
        PushFree(&g_voice[i]);
    g_active = -1;
    if (!s_initOnce) {
        // The callbacks go first so that the mixer no longer calls into a delay that is being shut
        // down.
        AXRegisterAuxACallback(nullptr, nullptr);
        AXRegisterAuxBCallback(nullptr, nullptr);
        AXFXDelayShutdown(&g_reverb[0]);
        AXFXDelayShutdown(&g_reverb[1]);
    }
    s_initOnce = false;
    for (AXFX_DELAY& d : g_reverb) {
        d = AXFX_DELAY{};
        for (u32 c = 0; c < 3; c++)
            d.delay[c] = 10;
        AXFXDelayInit(&d);
    }
    AXRegisterAuxACallback(AXFXDelayCallback, &g_reverb[0]);
    AXRegisterAuxBCallback(AXFXDelayCallback, &g_reverb[1]);
}

s32 AudioVoice_Init()
{
    for (u32 i = 0; i < SFX_SLOTS; i++) {
        g_sound[i].data = 0;
        // The last slot links to 255, the end mark, and not to SFX_SLOTS.
        s_soundLst[i] = u8(i + 1 < SFX_SLOTS ? i + 1 : 255);
    }
    s_freeSound = 0;
    return AudioVoice_Restart();
}

s32 AudioVoice_Restart()
{
    // Resets voices and delays but leaves g_sound as it is, so loaded samples keep their handles
    // across a restart.
    AudioVoice_Init_();
    VoiceUpdate = ProcessVoice;
    return 1;
}

void AudioVoice_Destroy()
{
    // Clearing the hook first stops the block updates before the effects are taken apart.
    VoiceUpdate = nullptr;
    AXRegisterAuxBCallback(nullptr, nullptr);
    AXRegisterAuxACallback(nullptr, nullptr);
    AXFXDelayShutdown(&g_reverb[1]);
    AXFXDelayShutdown(&g_reverb[0]);
}

void SetSpeakerMode(s32 mode) { g_speakers = s8(mode); }

void SetReverb(s32 effect, s32 level) { SetReverb_(effect, level, 1638, 40); }

void SetReverb_(s32 effect, s32 level, s32 feedback, s32 delay)
{
    if (effect < 0 || effect > 1)
        return;
    AXFX_DELAY& e = g_reverb[effect];
    for (u32 c = 0; c < 2; c++) {
        // Delays under 10 are raised to 10. Feedback goes from 0..32767 to a percentage: 1638 *
        // 100 / 32768 gives 4, and the largest input gives 99.
        e.delay[c] = u32(delay > 10 ? delay : 10);
        e.feedback[c] = u32(ClampVol(feedback) * 100 / 32768);
    }
    // Each effect's output level lives in the other record and is heard from that one's next application.
    if (effect == 1) {
        for (u32 c = 0; c < 2; c++)
            g_reverb[0].output[c] = u32(ClampVol(level) * 100 / 32768);
    } else {
        for (u32 c = 0; c < 2; c++)
            g_reverb[1].output[c] = 100;
    }
    AXFXDelaySettings(&e);
}

// ---------------------------------------------------------------------------
// Samples.

u16 CreateSFX(void* desc)
{
    WatchCall("CreateSFX");
    if (!desc || s_freeSound >= SFX_SLOTS)
        return 0;
    // The slot leaves the free chain only once CreateSFX_ has succeeded. On failure the head is
    // unchanged and data goes back to 0, the mark of an empty slot.
    const u8 slot = s_freeSound;
    memcpy(&g_sound[slot], desc, sizeof(SFX));
    if (!CreateSFX_(&g_sound[slot])) {
        g_sound[slot].data = 0;
        return 0;
    }
    s_freeSound = s_soundLst[slot];
    // Handles are slot + 1, which leaves 0 free to mean failure.
    return u16(slot + 1);
}

s32 CreateSFX_(SFX* sfx)
{
    const bool wide = sfx->bits == 16;
    // A sample with nothing to play would end before its start; samples
    // outside game memory would make the copy run the other way.
    if ((wide ? sfx->length / 2 : sfx->length) == 0 || sfx->data < PORT_ARENA_BASE ||
        u64(sfx->data) + sfx->length > u64(PORT_ARENA_BASE) + g_portArenaSize)
        return 0;
    const u32 addr = MAllocA_(sfx->length);
    if (!addr)
        return 0;
    MemCpyA_(addr, sfx->data, sfx->length);
    // The mixer addresses 16-bit samples in 16-bit units, so address, length and loop start are
    // all halved: 4000 bytes at 0x8000 looping from byte 1000 become 2000 samples at 0x4000
    // looping from 500. The no-loop mark is kept whole, since half of it would read as a loop
    // start.
    u32 at = addr;
    if (wide) {
        sfx->length /= 2;
        if (sfx->loop != kNoLoop)
            sfx->loop /= 2;
        at /= 2;
    }
    sfx->data = at;
    return 1;
}

s32 DestroySFX(u16 handle)
{
    WatchCall("DestroySFX");
    if (handle < 1 || handle > SFX_SLOTS || !g_sound[handle - 1].data)
        return 0;
    const u8 slot = u8(handle - 1);
    SFX& s = g_sound[slot];
    // Voices still on this sample must stop before its memory is freed. The width is compared too,
    // because 16-bit addresses are halved and may equal the address of a different 8-bit sample.
    for (Voice& v : g_voice)
        if (v.state != 0 && v.addr == s.data && v.bits == s.bits)
            SetVoiceState_(&v, 3);
    s_soundLst[slot] = s_freeSound;
    s_freeSound = slot;
    // Doubling undoes the halving in CreateSFX_, as FreeA_ looks blocks up by byte address.
    const s32 size = FreeA_(s.bits == 16 ? s.data * 2 : s.data);
    s.data = 0;
    return size;
}

void SetSFXVol(s32 vol)
{
    g_sfxvol = ClampVol(vol);
    for (Voice& v : g_voice)
        if (v.id[0] == 1 && v.state == 1)
            SetVoiceVol_(&v, g_sfxvol);
}

// Pauses (2) or resumes (1) the effect voices as a group and returns the previous state; 0 and the
// current state change nothing. Song voices keep their state, but clearing VoiceUpdate also halts
// their envelope updates.
s32 SetSFXState(s32 state)
{
    const s32 prev = g_sfxState;
    if (state == 0 || state == g_sfxState)
        return prev;
    if (state == 1) {
        for (Voice& v : g_voice) {
            if (v.id[0] != 1)
                continue;
            if (v.state == 2) {
                // A paused voice carries on from where it stopped, while a voice that was taken
                // but never started (state 3) begins from its first sample.
                SetVoiceState_(&v, 1);
            } else if (v.state == 3) {
                StartVoice_(&v);
                SetVoiceVol_(&v, g_sfxvol);
            }
        }
        VoiceUpdate = ProcessVoice;
        g_sfxState = 1;
    } else if (state == 2) {
        VoiceUpdate = nullptr;
        for (Voice& v : g_voice)
            if (v.id[0] == 1 && v.state == 1)
                SetVoiceState_(&v, 2);
        g_sfxState = 2;
    }
    return prev;
}

// ---------------------------------------------------------------------------
// Voices for callers.

s32 GetVoice(s32 sample, s32 priority)
{
    if (sample < 1 || sample > s32(SFX_SLOTS) || !g_sound[sample - 1].data)
        return 0;
    Voice* v = GetVoice_(1, 2 * u8(priority));
    if (!v)
        return 0;
    const u8 slot = u8(sample - 1);
    const SFX& s = g_sound[slot];
    v->sfx = &s;
    v->addr = s.data;
    v->length = s.length;
    v->loop = s.loop;
    v->rate = s.rate;
    v->bits = s.bits;
    v->mixVol = s.vol;
    v->pitch = 0x10000;
    v->vol = 0x7FFF;
    v->pan = 0;
    v->span = -32767;
    v->auxVol = 0x7FFF;
    v->id[1] = slot;
    // A new count makes handles from earlier uses of this voice fail, even when the same sample is
    // chosen again.
    v->id[2]++;
    return Voice_Id(v);
}

void ReleaseVoice(s32 id)
{
    if (Voice* v = Voice_FromId(id))
        SetVoiceState_(v, 3);
}

// State 1 resumes a paused voice in place and otherwise starts it from the beginning; 4 restarts
// it even while it plays. Both 2 and 3 only pause here, and ReleaseVoice is what gives the voice
// back.
s32 SetVoiceState(s32 id, s32 state)
{
    Voice* v = Voice_FromId(id);
    if (!v)
        return 0;
    if (v->state == state)
        return state;
    if (state == 1 || state == 4) {
        if (state == 1 && v->state == 2) {
            SetVoiceState_(v, 1);
        } else {
            StartVoice_(v);
            SetVoiceVol_(v, g_sfxvol);
        }
        g_sfxState = 1;
    } else if (state == 2 || state == 3) {
        v->state = 2;
        if (v->axv)
            v->axv->state = 0;
    }
    return v->state;
}

s32 SetVoiceVol(s32 id, s32 vol)
{
    Voice* v = Voice_FromId(id);
    if (!v)
        return 0;
    // The level is not part of the gains that SetVoiceVol_ computes. ProcessVoice_ reads it at the
    // next update and moves the envelope toward it.
    v->vol = ClampVol(vol);
    if (v->state == 1)
        SetVoiceVol_(v, g_sfxvol);
    return 1;
}

s32 SetVoicePos(s32 id, s32 pan, s32 span)
{
    Voice* v = Voice_FromId(id);
    if (!v)
        return 0;
    v->pan = s16(pan);
    v->span = s16(span);
    if (v->state == 1)
        SetVoiceVol_(v, g_sfxvol);
    return 1;
}

s32 SetVoicePitch(s32 id, u32 pitch)
{
    Voice* v = Voice_FromId(id);
    if (!v)
        return 0;
    v->pitch = pitch;
    // A pitch outside the accepted range ends the voice, so after a return of 0 the handle is no
    // longer usable.
    if (!SetVoiceRate_(v)) {
        SetVoiceState_(v, 3);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Internal operations.

Voice* GetVoice_(u8 kind, s32 priority)
{
    if (s_pFree < 0) {
        OSReport("g_pFree NULL\n");
        return nullptr;
    }
    // Acquiring can steal a voice, and DestroyVoice_ then pushes the robbed one onto this same
    // list. The head is therefore remembered first, since its index is what the mixer voice
    // carries as its context.
    const s8 head = s_pFree;
    AXVPB* axv = AXAcquireVoice(u32(priority), DestroyVoice_, u32(head));
    if (!axv)
        return nullptr;
    // A steal may have pushed the robbed voice ahead of the one named above.
    Unfree(head);
    Voice* v = &g_voice[head];
    v->axv = axv;
    v->id[0] = kind;
    v->state = 3;
    v->priority = u8(priority);
    // Minus one means no level has been set yet, so the first volume and gains apply at once and
    // do not ramp from a former sound's values.
    v->curEnvVol = -1;
    v->curVolL = -1;
    v->curAuxL = -1;
    v->volRamp = v->auxRamp = 0;
    v->fresh = 1;
    v->auxVol = 0x7FFF;
    return v;
}

// Called by the mixer when it takes a voice back. The binding is checked both ways, so a mixer
// voice that the game voice no longer owns is ignored, and the song code is told while the voice
// is still bound.
void DestroyVoice_(AXVPB* axv)
{
    if (axv->userContext >= VOICE_COUNT)
        return;
    Voice* v = &g_voice[axv->userContext];
    if (v->axv != axv)
        return;
    if (v->id[0] == 0 && DestroySongVoice)
        DestroySongVoice(v);
    v->id[1] = kSlotStolen;
    v->state = 0;
    v->axv = nullptr;
    PushFree(v);
}

void StartVoice_(Voice* v)
{
    AXVPB* axv = v->axv;
    if (!axv)
        return;
    const bool wide = v->bits == 16;
    axv->format = v->bits == 8 ? AX_FORMAT_PCM8 : wide ? AX_FORMAT_PCM16 : AX_FORMAT_ADPCM;
    axv->gain = v->bits == 8 ? 0x100 : wide ? 0x800 : 0;
    axv->currentAddress = v->addr;
    // The end address is that of the last sample, not one past it: 500 samples at 1000 end at
    // 1499. This is why CreateSFX_ refuses empty samples.
    axv->endAddress = v->addr + v->length - 1;
    if (v->loop != kNoLoop) {
        axv->loopFlag = 1;
        axv->loopAddress = v->addr + v->loop;
    } else {
        axv->loopFlag = 0;
        // A one-shot sample runs on into the zeroed block that Audio_Init_ sets aside, halved for
        // 16-bit units.
        axv->loopAddress = wide ? s_silence / 2 : s_silence;
    }
    axv->ratio = Ratio(v);
    axv->currentAddressFrac = 0;
    axv->mixerCtrl = v->id[0] == 0 ? 19 : 515;
    // Gains from an earlier sound are dropped here; callers follow with SetVoiceVol_ to set the
    // new ones.
    axv->vAuxAL = axv->vAuxAR = axv->vAuxBL = axv->vAuxBR = 0;
    axv->state = 1;
    v->fresh = 0;
    v->state = 1;
}

// State 3 is a request to stop and free the voice, which ends in state 0. It differs from a stored
// state of 3, which GetVoice_ gives to a voice that has not started.
void SetVoiceState_(Voice* v, s32 state)
{
    if (state == 1) {
        v->state = 1;
        if (v->axv)
            v->axv->state = 1;
    } else if (state == 2) {
        v->state = 2;
        if (v->axv)
            v->axv->state = 0;
    } else if (state == 3) {
        v->id[1] = kSlotStopped;
        // A voice already on the free list must not be pushed again, or the list would loop back
        // on itself.
        const bool alreadyFree = v->state == 0 && !v->axv;
        v->state = 0;
        // Priority 0 marks a mixer voice that is already free, so it is not freed twice.
        if (v->axv && v->axv->priority)
            AXFreeVoice(v->axv);
        v->axv = nullptr;
        if (!alreadyFree)
            PushFree(v);
    }
}

s32 SetVoiceRate_(Voice* v)
{
    const u32 ratio = Ratio(v);
    // 65536 is one source sample per output sample, so the upper limit is just under three times
    // that speed.
    if (ratio < 96 || ratio > 192000 || !v->axv)
        return 0;
    v->axv->ratio = ratio;
    return 1;
}

s32 SetVoiceOffset_(Voice* v, u32 offset)
{
    // Offsets count in the same units as length, so the last one allowed is length - 1.
    if (offset >= v->length || !v->axv)
        return 0;
    v->axv->currentAddress = v->addr + offset;
    return 1;
}

void SetVoicePriority_(Voice* v)
{
    if (v->axv)
        AXSetVoicePriority(v->axv, v->priority);
}

void SetVoiceVol_(Voice* v, s32 master)
{
    v->volRamp = v->auxRamp = 0;
    AXVPB* axv = v->axv;
    if (!axv)
        return;
    s32 left, right;
    const s32 pan = s16(Clamp16(v->pan, -32768, 32767));
    if (g_speakers <= 0) {
        // The same two entries that a pan of 0 selects below, so mono is a fixed centre.
        left = g_panTab[63];
        right = g_panTab[64];
    } else if (Port_PCPan()) {
        // The near side stays at 23170 and the far side falls tenfold for every 8000 of pan: at
        // pan 8000, q is 2000 and the far side is about 2317.
        const s32 q = pan / 4;
        if (pan >= -3 && pan <= 3) {
            left = right = 23170;
        } else {
            const s32 other = s32(23170.0 * std::pow(10.0, -f64(q < 0 ? -q : q) / 2000.0));
            left = pan > 0 ? other : 23170;
            right = pan > 0 ? 23170 : other;
        }
    } else {
        // Maps -32768..32767 onto 0..127. Full right gives 32767 on the right and 0 on the left,
        // and a pan of 0 gives 23260 and 23078.
        const s32 idx = (pan >> 9) + 64;
        right = g_panTab[idx];
        left = g_panTab[127 - idx];
    }
    const s32 e = ClampVol(master) * ClampVol(v->mixVol) / 32768;
    // The products stay within 32 bits because both factors are at most 32767. Dividing by four
    // times 32768 keeps gains under 8192: a centred voice at full volume gets 5769 left and 5814
    // right.
    const s16 l = s16(left * e / 131072), r = s16(right * e / 131072);
    SetGainPair(axv, l, r, &v->volL, &v->volR, v->curVolL, v->curVolR, &axv->vL, &axv->vR, &axv->vDeltaL,
                &axv->vDeltaR, AX_RAMP_MAIN, &v->volRamp);
    if (v->id[0] != 0)
        return; // effect voices send nothing to an aux bus
    const s32 aux = ClampVol(v->auxVol);
    const s16 al = s16(l * aux / 32768), ar = s16(r * aux / 32768);
    SetGainPair(axv, al, ar, &v->auxL, &v->auxR, v->curAuxL, v->curAuxR, &axv->vAuxAL, &axv->vAuxAR,
                &axv->vDeltaAuxAL, &axv->vDeltaAuxAR, AX_RAMP_AUXA, &v->auxRamp);
}

void ProcessVoice() { ProcessVoice_(); }

void ProcessVoice_()
{
    s32 playing = 0;
    for (const Voice& v : g_voice)
        if (v.state == 1)
            playing++;
    // Counted before any level is set, so the voices updated below share one ceiling; the value is
    // one less than the count because it indexes g_volTab.
    g_active = playing - 1;
    for (Voice& v : g_voice) {
        if (v.state != 1 || !v.axv || v.axv->state != 1)
            continue;
        AXVPB* axv = v.axv;
        const s32 target = s32(g_volTab[g_active < 0 ? 0 : g_active]) * ClampVol(v.vol) / 32768;
        // With 16 voices at full volume the target is 16383. Coming from 32766 the step is -102,
        // which reaches 16446 after 160 samples; the remaining -63 is under one step, so the next
        // update sets the target outright.
        const s32 step = v.curEnvVol >= 0 ? (target - v.curEnvVol) / 160 : 0;
        if (step) {
            axv->ve = v.curEnvVol;
            axv->veDelta = s16(step);
            v.curEnvVol = s16(v.curEnvVol + 160 * step);
        } else {
            v.curEnvVol = s16(target);
            axv->ve = s16(target);
            axv->veDelta = 0;
        }
        if (v.volRamp) {
            CloseRamp(axv, v.volL, v.volR, &axv->vL, &axv->vR, &axv->vDeltaL, &axv->vDeltaR, AX_RAMP_MAIN,
                      &v.curVolL, &v.curVolR);
            v.volRamp = 0;
        }
        if (v.auxRamp) {
            if (v.id[0] == 0)
                CloseRamp(axv, v.auxL, v.auxR, &axv->vAuxAL, &axv->vAuxAR, &axv->vDeltaAuxAL, &axv->vDeltaAuxAR,
                          AX_RAMP_AUXA, &v.curAuxL, &v.curAuxR);
            else
                CloseRamp(axv, v.auxL, v.auxR, &axv->vAuxBL, &axv->vAuxBR, &axv->vDeltaAuxBL, &axv->vDeltaAuxBR,
                          AX_RAMP_AUXB, &v.curAuxL, &v.curAuxR);
            v.auxRamp = 0;
        }
    }
    // The mixer clears its own state when a sample runs out. Paused voices also have that state at
    // 0, but their game state is 2, so they are not released here.
    for (Voice& v : g_voice) {
        if (v.state != 1 || !v.axv || v.axv->state != 0)
            continue;
        if (v.id[0] == 0 && DestroySongVoice)
            DestroySongVoice(&v);
        SetVoiceState_(&v, 3);
    }
}

// ---------------------------------------------------------------------------
// Sound memory.

s32 Audio_Create_()
{
    // Transfers are queued on top of sound memory and the mixer runs on the audio interface, so
    // each layer starts after the one it needs; Audio_Destroy_ goes in reverse.
    ARInit();
    ARQInit();
    AIInit();
    AXInit();
    AISetDSPSampleRate(1);
    AXRegisterCallback(Audio_Update_);
    return 1;
}

void Audio_Destroy_()
{
    AXQuit();
    AIReset();
    ARQReset();
    ARReset();
}

s32 Audio_Init_()
{
    ARInit();
    // The first 2048 bytes are zeroed below as the silence that one-shot samples end in, and the
    // heap starts after them.
    s_silence = ARGetBaseAddress();
    s_heap = s_silence + 2048;
    s_size = ARGetSize() - s_heap;
    s_hallocSize = 0;
    s_memblk[0] = MemBlk{s_heap, s32(s_size), -1, -1};
    s_last = 0;
    s_freeNode = -1;
    for (s32 i = MEMBLK_NODES - 1; i >= 1; i--)
        SpareNode(i);
    s_peakUsed = s_peakBlocks = 0;
    memset(Port_ARAMBase() + s_silence, 0, 2048);
    printf("Audio :: Initialized (%ik available RAM)\n", s32(s_size / 1024));
    return 1;
}

u32 MAllocA_(u32 size)
{
    // Rounds up to 32 bytes, so 100 becomes 128. A size close to the 32-bit limit wraps to 0 and
    // is refused along with a real 0.
    const u32 want = (size + 31) & ~31u;
    if (!want || want > s_size)
        return 0;
    for (s32 i = 0; i >= 0; i = s_memblk[i].next) {
        MemBlk& b = s_memblk[i];
        if (b.size <= 0 || u32(b.size) < want)
            continue;
        // The allocation takes the top of the block and a new node keeps the rest, placed after it
        // to hold the descending order. Asking for 128 bytes from 1024 at 4096 returns 4992 and
        // leaves 896 at 4096. Without a spare node the call fails before anything changes.
        if (u32(b.size) > want) {
            const s32 n = s_freeNode;
            if (n < 0)
                return 0;
            s_freeNode = s_memblk[n].next;
            MemBlk& rest = s_memblk[n];
            rest.addr = b.addr;
            rest.size = b.size - s32(want);
            rest.prev = i;
            rest.next = b.next;
            if (b.next >= 0)
                s_memblk[b.next].prev = n;
            else
                s_last = n;
            b.next = n;
            b.addr += u32(rest.size);
        }
        b.size = -s32(want);
        HeapPeakLog();
        return b.addr;
    }
    printf("Audio :: MAllocA_ - Insufficient ARAM  size: %i\n", s32(size));
    return 0;
}

s32 FreeA_(u32 addr)
{
    s32 i = 0;
    while (i >= 0 && !(s_memblk[i].size < 0 && s_memblk[i].addr == addr))
        i = s_memblk[i].next;
    if (i < 0) {
        // The HAllocA_ reservation has no node of its own. It is recognised by the heap's base
        // address and given back by stretching the lowest block down again, which requires that
        // block to be free.
        if (addr == s_heap && s_hallocSize && s_last >= 0 && s_memblk[s_last].size > 0) {
            MemBlk& b = s_memblk[s_last];
            const u32 diff = b.addr - s_heap;
            b.addr = s_heap;
            b.size += s32(diff);
            s_hallocSize = 0;
            return s32(diff);
        }
        printf("Audio :: FreeA_ - Invalid pointer: %06X\n", addr);
        return 0;
    }
    MemBlk* b = &s_memblk[i];
    const s32 freed = -b->size;
    b->size = freed;
    // The next node is the block directly below and the previous one directly above. Joining both
    // keeps free blocks from ever being neighbours, and Unlink returns the absorbed nodes to the
    // spare chain.
    if (b->next >= 0 && s_memblk[b->next].size > 0) {
        const s32 below = b->next;
        b->addr = s_memblk[below].addr;
        b->size += s_memblk[below].size;
        Unlink(below);
    }
    if (b->prev >= 0 && s_memblk[b->prev].size > 0) {
        MemBlk& above = s_memblk[b->prev];
        above.addr = b->addr;
        above.size += b->size;
        Unlink(i);
    }
    return freed;
}

// Reserves memory at the very bottom of the heap, away from MAllocA_, which works from the top of
// a block. Only one reservation can exist at a time, and the lowest block must be free and start
// at the heap base.
u32 HAllocA_(u32 size)
{
    const u32 want = (size + 31) & ~31u;
    if (s_last < 0 || s_hallocSize)
        return 0;
    MemBlk& b = s_memblk[s_last];
    // Strictly larger: a block of size 0 would read as a spare node.
    if (b.size <= 0 || b.addr != s_heap || !want || u32(b.size) <= want)
        return 0;
    b.addr += want;
    b.size -= s32(want);
    s_hallocSize = want;
    HeapPeakLog();
    return s_heap;
}

u32 MemCpyA_(u32 dst, u32 src, u32 len)
{
    // Raised before the request is posted, because the completion callback may clear it at any
    // time afterwards. Waiting here lets the single request record be reused by the next copy.
    s_arqWait = 1;
    // The source decides the direction: inside game memory the copy goes to sound memory,
    // otherwise it comes from there.
    const bool toAram = src >= PORT_ARENA_BASE && u64(src) < u64(PORT_ARENA_BASE) + g_portArenaSize;
    ARQPostRequest(&s_arqTask, 0, toAram ? 0 : 1, 1, src, dst, len, MemCpyDone);
    while (s_arqWait) {
    }
    return dst + len;
}

// Product of two 16.16 values, widened so the high bits survive: 0x18000 times 0x20000 gives
// 0x30000.
u32 Mul16_(u32 a, u32 b) { return u32((u64(a) * b) >> 16); }

const MemBlk* Audio_HeapNodes() { return s_memblk; }
s32 Audio_HeapLast() { return s_last; }
u32 Audio_HeapBase() { return s_heap; }
u32 Audio_HeapSize() { return s_size; }

// Follows the links themselves, so removing the first voice and a later one is the same step. A
// voice that is not on the list leaves it unchanged.
void UnlinkSongVoice(s8* head, Voice* v)
{
    for (s8* link = head; *link >= 0; link = &g_voice[*link].next2)
        if (*link == s8(v->id[3])) {
            *link = v->next2;
            v->next2 = -1;
            return;
        }
}
