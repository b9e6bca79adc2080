// ax.cpp -- the console audio library on SDL3: 64 MB of sound RAM, 64
// voices mixed with linear interpolation and gain ramps into a main and two
// aux buses, the delay effect, and the "ax" thread that makes blocks of 160
// stereo frames at 48 kHz for the output device (or by the clock without one).
#include "sdk_ax.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sdk_os.h"

namespace {

// Null until ARInit maps it. ReadSample doesn't test for null, so AXInit calls ARInit before it
// starts the thread.
u8* s_aram;
AXVPB s_vpbs[AX_MAX_VOICES];
bool s_voiceInUse[AX_MAX_VOICES];
// AXAcquireVoice calls this copy, not the record's own callback field, when it takes a voice away
// from its holder.
AXVoiceCallback s_voiceCallbacks[AX_MAX_VOICES];

AXFrameCallback s_frameCallback;
AXAuxCallback s_auxA, s_auxB;
void* s_auxACtx;
void* s_auxBCtx;

// A delay record owns a slot from its first use until it is shut down.
constexpr u32 kDelayLine = 48000; // one second per channel
// A null owner marks a free slot. Each line is a ring, of which only the first currentSize frames
// are in use.
struct DelaySlot {
    const AXFX_DELAY* owner;
    f32 line[2][kDelayLine];
};
DelaySlot s_delays[2];

// Fixed buffers: nothing is allocated while mixing.
f32 s_out[AX_MAX_BATCH * AX_BLOCK_FRAMES * 2];
f32 s_bus[2][2][AX_BLOCK_FRAMES]; // aux A, aux B; left, right

SDL_AudioStream* s_stream;
SDL_Thread* s_axThread;
// DeviceCallback posts it whenever the device asks for data, AXThread waits on it while the queue
// is full, and AXQuit posts it to end that wait.
SDL_Semaphore* s_ringSpace;
std::atomic<bool> s_running{false};
std::atomic<int> s_underruns{0};
bool s_audioLog;
FILE* s_audioDump;
u64 s_longestWait;

// 160 frames at 48000 per second last 3.333333 ms, cut to whole nanoseconds.
constexpr u64 kBlockNs = 3333333;

u64 NowNs() { return SDL_GetTicksNS(); }

// The index counts samples, not bytes, so PCM16 sample 100 sits at byte 200. Anything outside
// sound RAM reads as silence, and the result lies in -1.0 up to just under 1.0.
f32 ReadSample(bool pcm16, u32 index)
{
    if (pcm16) {
        // Widened first, because index 0x80000000 doubled in 32 bits would wrap to 0 and pass the
        // test.
        if (u64(index) * 2 + 1 >= AX_ARAM_SIZE)
            return 0.0f;
        s16 v;
        memcpy(&v, s_aram + u64(index) * 2, 2);
        return f32(v) / 32768.0f;
    }
    if (index >= AX_ARAM_SIZE)
        return 0.0f;
    return f32(s8(s_aram[index])) / 128.0f;
}

// The sum is made in 32 bits and then held to 0..32767, so a fade stops at silence instead of
// turning negative: gain 100 with step -300 gives 0.
s16 StepGain(s16 gain, s16 step)
{
    const s32 g = s32(gain) + step;
    return s16(g < 0 ? 0 : g > 32767 ? 32767 : g);
}

// Adds one block of a voice to out and the aux buses, working on local copies of its position and
// gains and storing them at the end, so the next block carries on from the same fraction and ramp
// point.
void MixVoice(AXVPB& v, f32* out)
{
    if (v.format != AX_FORMAT_PCM16 && v.format != AX_FORMAT_PCM8) {
        Port_Todo("MixVoice", "ADPCM voices");
        // With the state cleared, MixBlock passes over this voice from the next block on.
        v.state = 0;
        return;
    }
    const bool pcm16 = v.format == AX_FORMAT_PCM16;
    u32 pos = v.currentAddress;
    const u32 end = v.endAddress, loop = v.loopAddress;
    const bool looping = v.loopFlag != 0;
    const u32 ratio = v.ratio;
    u32 frac = v.currentAddressFrac;
    s16 vL = v.vL, vR = v.vR, ve = v.ve;
    // Without its ramp bit a gain stays constant whatever delta the record holds. The envelope
    // step veDelta has no such bit and applies on each frame.
    const s16 dL = (v.mixerCtrl & AX_RAMP_MAIN) ? v.vDeltaL : 0;
    const s16 dR = (v.mixerCtrl & AX_RAMP_MAIN) ? v.vDeltaR : 0;
    const s16 dE = v.veDelta;
    s16 aL = v.vAuxAL, aR = v.vAuxAR, bL = v.vAuxBL, bR = v.vAuxBR;
    const bool rampA = v.mixerCtrl & AX_RAMP_AUXA, rampB = v.mixerCtrl & AX_RAMP_AUXB;
    const s16 daL = rampA ? v.vDeltaAuxAL : 0, daR = rampA ? v.vDeltaAuxAR : 0;
    const s16 dbL = rampB ? v.vDeltaAuxBL : 0, dbR = rampB ? v.vDeltaAuxBR : 0;
    // A bus is skipped only if its gains and steps are all zero. A gain of 0 with a positive step
    // must still be run, or the fade-in would never start.
    const bool mixA = aL || aR || daL || daR;
    const bool mixB = bL || bR || dbL || dbR;
    constexpr f32 kGain = 1.0f / 32768.0f;
    for (u32 i = 0; i < AX_BLOCK_FRAMES; i++) {
        const f32 s0 = ReadSample(pcm16, pos);
        // The last sample has no successor: a looping voice blends towards its loop start, so the
        // seam is smooth, and a one-shot voice holds its final value.
        const f32 s1 = pos == end ? (looping ? ReadSample(pcm16, loop) : s0) : ReadSample(pcm16, pos + 1);
        const f32 s = (s0 + (s1 - s0) * f32(frac) / 65536.0f) * f32(ve) * kGain;
        out[2 * i] += s * f32(vL) * kGain;
        out[2 * i + 1] += s * f32(vR) * kGain;
        if (mixA) {
            s_bus[0][0][i] += s * f32(aL) * kGain;
            s_bus[0][1][i] += s * f32(aR) * kGain;
            aL = StepGain(aL, daL);
            aR = StepGain(aR, daR);
        }
        if (mixB) {
            s_bus[1][0][i] += s * f32(bL) * kGain;
            s_bus[1][1][i] += s * f32(bR) * kGain;
            bL = StepGain(bL, dbL);
            bR = StepGain(bR, dbR);
        }
        vL = StepGain(vL, dL);
        vR = StepGain(vR, dR);
        ve = StepGain(ve, dE);
        // Position is 16.16 fixed point. With ratio 0x18000 (1.5) and frac 0, the first frame
        // moves pos by 1 and leaves 0x8000; the second moves it by 2 and leaves 0.
        frac += ratio;
        pos += frac >> 16;
        frac &= 0xFFFF;
        if (pos > end) {
            // An overshoot longer than the loop wraps round it, never past the end.
            if (looping && loop <= end) {
                // With loop 100 and end 109 the loop is 10 samples long: pos 110 becomes 100, and
                // pos 112 becomes 100 + 2 % 10 = 102. Both loop and end are played, hence the +1.
                pos = loop + (pos - end - 1) % (end - loop + 1);
            } else {
                v.state = 0;
                break;
            }
        }
    }
    v.currentAddress = pos;
    v.currentAddressFrac = u16(frac);
    v.vL = vL;
    v.vR = vR;
    v.ve = ve;
    v.vAuxAL = aL;
    v.vAuxAR = aR;
    v.vAuxBL = bL;
    v.vAuxBR = bR;
    v.sync = 0;
}

// An aux bus with no callback is dropped; otherwise what the callback left is heard.
void RunAux(AXAuxCallback cb, void* context, f32 (*bus)[AX_BLOCK_FRAMES], f32* out)
{
    if (!cb)
        return;
    // The callback gets pointers to the bus itself, so it edits the samples in place.
    PortAuxData data{bus[0], bus[1]};
    cb(&data, context);
    for (u32 i = 0; i < AX_BLOCK_FRAMES; i++) {
        out[2 * i] += bus[0][i];
        out[2 * i + 1] += bus[1][i];
    }
}

// The order matters: buses are cleared, the frame callback runs, voices fill out and the buses,
// aux results are added, the stream comes last, and only the finished sum is limited.
void MixBlock(f32* out)
{
    memset(out, 0, AX_BLOCK_BYTES);
    memset(s_bus, 0, sizeof s_bus);
    // Run before the voices so that changes it makes to them are heard in this same block.
    if (s_frameCallback)
        s_frameCallback();
    for (u32 i = 0; i < AX_MAX_VOICES; i++)
        if (s_voiceInUse[i] && s_vpbs[i].state == 1)
            MixVoice(s_vpbs[i], out);
    RunAux(s_auxA, s_auxACtx, s_bus[0], out);
    RunAux(s_auxB, s_auxBCtx, s_bus[1], out);
    // Added after the aux buses, so streamed sound gets no aux effect but still falls under the
    // limit below.
    PortStream_Mix(out, AX_BLOCK_FRAMES);
    // Voices are summed without a limit, so two loud ones can reach 1.6; the clamp brings that
    // back to 1.0.
    for (u32 i = 0; i < AX_BLOCK_FRAMES * 2; i++)
        out[i] = out[i] < -1.0f ? -1.0f : out[i] > 1.0f ? 1.0f : out[i];
}

// The lock wait goes to the log's longest; the hold is the caller's.
u64 MixBatch(f32* out, u32 blocks)
{
    const u64 asked = NowNs();
    Port_InterruptLock();
    const u64 held = NowNs();
    if (held - asked > s_longestWait)
        s_longestWait = held - asked;
    // One lock covers the whole batch, so other users of the lock can wait for as long as all its
    // blocks take to mix.
    for (u32 b = 0; b < blocks; b++)
        MixBlock(out + b * AX_BLOCK_FRAMES * 2);
    const u64 hold = NowNs() - held;
    Port_InterruptUnlock();
    // Called after the unlock, so refilling the stream doesn't lengthen the hold that is returned.
    PortStream_Refill();
    return hold;
}

void SDLCALL DeviceCallback(void*, SDL_AudioStream*, int additional, int)
{
    // A positive amount means the queued data did not cover what the device needs now. It is only
    // counted here; the mixing stays on the ax thread.
    if (additional > 0)
        s_underruns.fetch_add(1);
    SDL_SignalSemaphore(s_ringSpace);
}

// With a device, the fill of its queue sets the pace; without one, the clock does. Each pass mixes
// into s_out, then hands the same bytes to the device and the dump file.
int SDLCALL AXThread(void*)
{
    u64 deadline = NowNs();
    u64 lastReport = deadline;
    while (s_running.load()) {
        u32 blocks = 1;
        if (s_stream) {
            blocks = AX_PortBatchBlocks(SDL_GetAudioStreamQueued(s_stream));
            if (!blocks) {
                // The 5 ms limit makes the loop look at s_running and the queue again even if no
                // signal comes.
                SDL_WaitSemaphoreTimeout(s_ringSpace, 5);
                continue;
            }
        } else {
            // The deadline moves by a fixed step, not from the current time, so lateness doesn't
            // add up: after a block that ran 1 ms late, the next sleep is 1 ms shorter.
            deadline += kBlockNs;
            const u64 now = NowNs();
            if (now < deadline)
                SDL_DelayPrecise(deadline - now);
        }
        MixBatch(s_out, blocks);
        const u32 bytes = blocks * AX_BLOCK_BYTES;
        if (s_stream)
            SDL_PutAudioStreamData(s_stream, s_out, int(bytes));
        if (s_audioDump)
            fwrite(s_out, 1, bytes, s_audioDump);
        const u64 now = NowNs();
        if (s_audioLog && now - lastReport >= 5000000000ull) {
            // The exchange reads and clears the count in one step, so an underrun arriving
            // meanwhile goes into the next report.
            Port_Log("audio: %d underruns, longest lock wait %.1f ms", s_underruns.exchange(0),
                     f64(s_longestWait) / 1e6);
            s_longestWait = 0;
            lastReport = now;
        }
    }
    return 0;
}

// Looks for an existing owner in all slots before claiming a free one, so a record never gets two.
// Returns null if the record has no slot and none may be claimed or is free.
DelaySlot* DelaySlotOf(const AXFX_DELAY* delay, bool claim)
{
    for (DelaySlot& s : s_delays)
        if (s.owner == delay)
            return &s;
    if (claim)
        for (DelaySlot& s : s_delays)
            if (!s.owner) {
                s.owner = delay;
                return &s;
            }
    return nullptr;
}

} // namespace

u32 ARInit()
{
    if (!s_aram) {
        s_aram = static_cast<u8*>(Port_MapZeroed(AX_ARAM_SIZE));
        if (!s_aram)
            Port_Fatal("audio: no memory for the 64 MB sound RAM");
    }
    return AX_ARAM_BASE;
}
void ARReset() {}
u32 ARGetBaseAddress() { return AX_ARAM_BASE; }
u32 ARGetSize() { return AX_ARAM_SIZE; }
void ARQInit() {}
void ARQReset() {}
void ARQFlushQueue() {}

// The copy is done at once and the callback runs before this returns. Type 0 copies from main
// memory to sound RAM, any other type the opposite way; the main memory side is given as a handle.
void ARQPostRequest(void* task, u32, u32 type, u32, u32 source, u32 dest, u32 length, ARQCallback callback)
{
    ARInit();
    if (type == 0) {
        // Summed in 64 bits, so a large dest plus length can't wrap round and pass.
        if (u64(dest) + length > AX_ARAM_SIZE)
            Port_Fatal("ARQ: ARAM write out of range (0x%X+0x%X)", dest, length);
        if (length)
            memcpy(s_aram + dest, Port_HandleToPtr(source), length);
    } else {
        if (u64(source) + length > AX_ARAM_SIZE)
            Port_Fatal("ARQ: ARAM read out of range (0x%X+0x%X)", source, length);
        if (length)
            memcpy(Port_HandleToPtr(dest), s_aram + source, length);
    }
    if (callback)
        callback(task ? Port_PtrToHandle(task) : 0);
}

void AIInit() {}
void AIReset() {}
void AIInitDMA() {}
void AIStartDMA() {}
void* AIRegisterDMACallback() { return nullptr; }
void AISetDSPSampleRate(u32 rate)
{
    if (rate != 1)
        Port_Todo("AISetDSPSampleRate", "32 kHz DSP rate");
}

u8* Port_ARAMBase() { return s_aram; }
s32 Port_AudioDevice() { return s_stream ? 1 : 0; }

// Takes the first free voice, or else steals the one with the lowest priority strictly below the
// request. With all in use at priorities 5, 3, 3 and higher, a request of 4 gets index 1, and a
// request of 3 gets null.
AXVPB* AXAcquireVoice(u32 priority, AXVoiceCallback callback, u32 userContext)
{
    s32 pick = -1;
    for (u32 i = 0; i < AX_MAX_VOICES && pick < 0; i++)
        if (!s_voiceInUse[i])
            pick = s32(i);
    if (pick < 0) {
        for (u32 i = 0; i < AX_MAX_VOICES; i++)
            if (s_vpbs[i].priority < priority && (pick < 0 || s_vpbs[i].priority < s_vpbs[pick].priority))
                pick = s32(i);
        if (pick < 0)
            return nullptr;
        // The old holder is told before the record is wiped, so its callback can still read its
        // own fields.
        if (AXVoiceCallback old = s_voiceCallbacks[pick])
            old(&s_vpbs[pick]);
    }
    AXVPB& v = s_vpbs[pick];
    v = AXVPB{};
    s_voiceInUse[pick] = true;
    s_voiceCallbacks[pick] = callback;
    v.callback = callback;
    v.priority = priority;
    v.userContext = userContext;
    v.index = u32(pick);
    return &v;
}

void AXFreeVoice(AXVPB* vpb)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(vpb), base = reinterpret_cast<uintptr_t>(s_vpbs);
    // The pointer must hit the start of a record in s_vpbs; null, or an address inside a record,
    // ends in the fatal error.
    if (at < base || at >= base + sizeof s_vpbs || (at - base) % sizeof(AXVPB))
        Port_Fatal("not an AX voice: %p", static_cast<void*>(vpb));
    const u32 i = u32((at - base) / sizeof(AXVPB));
    vpb->priority = 0;
    vpb->state = 0;
    vpb->callback = nullptr;
    s_voiceInUse[i] = false;
    s_voiceCallbacks[i] = nullptr;
}

void AXSetVoicePriority(AXVPB* vpb, u32 priority) { vpb->priority = priority; }

AXFrameCallback AXRegisterCallback(AXFrameCallback cb)
{
    const AXFrameCallback old = s_frameCallback;
    s_frameCallback = cb;
    return old;
}
void AXRegisterAuxACallback(AXAuxCallback cb, void* context)
{
    s_auxA = cb;
    s_auxACtx = context;
}
void AXRegisterAuxBCallback(AXAuxCallback cb, void* context)
{
    s_auxB = cb;
    s_auxBCtx = context;
}

// Converts the requested values into the ones the callback uses. Times are held to 1..1000 ms at
// 48 frames each, so 250 ms gives 12000 and the maximum equals kDelayLine.
s32 AXFXDelaySettings(AXFX_DELAY* delay)
{
    for (u32 c = 0; c < 3; c++) {
        const u32 ms = delay->delay[c] == 0 ? 1 : delay->delay[c] > 1000 ? 1000 : delay->delay[c];
        const u32 size = ms * 48;
        // The position restarts only when the length changes, so feedback or output can be altered
        // while an echo is running without a jump.
        if (size != delay->currentSize[c]) {
            delay->currentSize[c] = size;
            delay->currentPos[c] = 0;
        }
        // Kept below 100 so that each repeat is quieter than the last and the echo dies out.
        delay->currentFeedback[c] = delay->feedback[c] < 99 ? delay->feedback[c] : 99;
        delay->currentOutput[c] = delay->output[c] < 100 ? delay->output[c] : 100;
    }
    if (s_audioLog)
        Port_Log("audio: delay %p: %u ms, feedback %u%%, output %u%%", static_cast<void*>(delay), delay->delay[0],
                 delay->currentFeedback[0], delay->currentOutput[0]);
    return 1;
}

s32 AXFXDelayInit(AXFX_DELAY* delay)
{
    if (DelaySlot* s = DelaySlotOf(delay, true))
        memset(s->line, 0, sizeof s->line);
    // Zero differs from every length the settings can give, so AXFXDelaySettings resets all the
    // positions.
    for (u32 c = 0; c < 3; c++)
        delay->currentSize[c] = 0;
    return AXFXDelaySettings(delay);
}

s32 AXFXDelayShutdown(AXFX_DELAY* delay)
{
    if (DelaySlot* s = DelaySlotOf(delay, false))
        s->owner = nullptr;
    return 1;
}

void AXFXDelayCallback(PortAuxData* data, void* context)
{
    AXFX_DELAY* delay = static_cast<AXFX_DELAY*>(context);
    DelaySlot* slot = DelaySlotOf(delay, true);
    // Without a slot the bus stays as it came and is heard undelayed.
    if (!slot)
        return;
    f32* io[2] = {data->left, data->right};
    for (u32 c = 0; c < 2; c++) {
        const u32 size = delay->currentSize[c] < kDelayLine ? delay->currentSize[c] : kDelayLine;
        if (!size)
            continue;
        f32* line = slot->line[c];
        const f32 feedback = f32(delay->currentFeedback[c]) * 0.01f;
        const f32 output = f32(delay->currentOutput[c]) * 0.01f;
        u32 pos = delay->currentPos[c] < size ? delay->currentPos[c] : 0;
        for (u32 i = 0; i < AX_BLOCK_FRAMES; i++) {
            // Only the delayed sound is put out. With size 480, feedback 50 and output 100, a
            // single 1.0 returns as 1.0 after 480 frames and 0.5 after 960.
            const f32 x = line[pos];
            line[pos] = feedback * x + io[c][i];
            io[c][i] = output * x;
            if (++pos == size)
                pos = 0;
        }
        delay->currentPos[c] = pos;
    }
}

// Gives the number of whole blocks that fit below the target, rounded down: with 1280-byte blocks,
// 3000 bytes of room give 2. AXThread passes the result straight to MixBatch, so the target must
// stay within what s_out holds.
u32 AX_PortBatchBlocks(s32 queued)
{
    // An empty queue gets a full batch, and so does the -1 SDL returns on failure.
    if (queued <= 0)
        return AX_MAX_BATCH;
    const s32 space = s32(AX_QUEUE_TARGET) - queued;
    if (space < s32(AX_BLOCK_BYTES))
        return 0;
    return u32(space) / AX_BLOCK_BYTES;
}

u64 AX_PortMixBatch(f32* out, u32 blocks)
{
    if (blocks > AX_MAX_BATCH)
        blocks = AX_MAX_BATCH;
    return MixBatch(out, blocks);
}

AXVPB* AX_PortVoices() { return s_vpbs; }

void AXInit()
{
    if (s_running.load())
        return;
    ARInit();
    s_audioLog = Port_Env("ZOLT_AUDIOLOG") != nullptr;
    if (const char* dump = Port_Env("ZOLT_AUDIODUMP"); dump && *dump) {
        s_audioDump = fopen(dump, "wb");
        if (!s_audioDump)
            Port_Log("audio: can't write %s", dump);
    }
    // Made before the stream is opened, because DeviceCallback signals it.
    s_ringSpace = SDL_CreateSemaphore(0);
    const SDL_AudioSpec spec = {SDL_AUDIO_F32, 2, 48000};
    s_stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, DeviceCallback, nullptr);
    // SDL opens the device paused, so nothing is played until this call.
    if (s_stream)
        SDL_ResumeAudioStreamDevice(s_stream);
    else
        Port_Log("audio: no output device (%s); continuing silently", SDL_GetError());
    // Set before the thread exists; AXThread tests it first and would otherwise return at once.
    s_running.store(true);
    s_axThread = SDL_CreateThread(AXThread, "ax", nullptr);
    if (!s_axThread) {
        s_running.store(false);
        Port_Log("audio: %s", SDL_GetError());
    }
}

void AXQuit()
{
    if (!s_running.load() && !s_axThread)
        return;
    s_running.store(false);
    if (s_axThread) {
        SDL_SignalSemaphore(s_ringSpace);
        // The thread may be waiting for the lock its caller holds.
        Port_GiantUnlock();
        SDL_WaitThread(s_axThread, nullptr);
        Port_GiantLock();
        s_axThread = nullptr;
    }
    // Goes before the semaphore, which its callback uses, and after the thread, which puts data
    // into it.
    if (s_stream) {
        SDL_DestroyAudioStream(s_stream);
        s_stream = nullptr;
    }
    if (s_ringSpace) {
        SDL_DestroySemaphore(s_ringSpace);
        s_ringSpace = nullptr;
    }
    if (s_audioDump) {
        fclose(s_audioDump);
        s_audioDump = nullptr;
    }
}

void Audio_PortShutdown() { AXQuit(); }
