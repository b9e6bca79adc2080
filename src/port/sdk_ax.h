// sdk_ax.h -- console audio: sound RAM and its copy queue, the audio
// interface, the 64-voice mixer with two aux buses, the delay effect, and the
// "ax" thread that mixes onto the SDL audio output.
#pragma once

#include "port.h"

constexpr u32 AX_MAX_VOICES = 64;
constexpr u32 AX_BLOCK_FRAMES = 160;   // stereo frames per block (3.333 ms at 48 kHz)
constexpr u32 AX_BLOCK_BYTES = AX_BLOCK_FRAMES * 2 * 4;
constexpr u32 AX_MAX_BATCH = 16;       // blocks per batch at most
constexpr u32 AX_QUEUE_TARGET = AX_MAX_BATCH * AX_BLOCK_BYTES;
constexpr u32 AX_ARAM_BASE = 0x4000;
constexpr u32 AX_ARAM_SIZE = 0x4000000;

// Mixer control bits the mixer reads.
constexpr u16 AX_RAMP_MAIN = 0x8;
constexpr u16 AX_RAMP_AUXA = 0x40;
constexpr u16 AX_RAMP_AUXB = 0x800;

// Sample formats.
constexpr u16 AX_FORMAT_ADPCM = 0;
constexpr u16 AX_FORMAT_PCM16 = 10;
constexpr u16 AX_FORMAT_PCM8 = 25;

struct AXVPB;
/** Called with a voice that another owner is taking away. */
typedef void (*AXVoiceCallback)(AXVPB* vpb);
/** Called once per block, under the giant lock, before the voices are mixed. */
typedef void (*AXFrameCallback)();

/** One mixer voice; gains are 0 to 0x7fff with per-sample steps. */
struct AXVPB {
    u32 priority;
    AXVoiceCallback callback;
    u32 userContext;
    u32 index;
    u32 sync; // change bits the game writes; cleared after each block
    u16 mixerCtrl;
    u16 state; // 0 stopped, 1 running
    s16 vL, vDeltaL, vR, vDeltaR;
    s16 vAuxAL, vDeltaAuxAL, vAuxAR, vDeltaAuxAR;
    s16 vAuxBL, vDeltaAuxBL, vAuxBR, vDeltaAuxBR;
    s16 ve, veDelta; // envelope gain and step
    u16 loopFlag;
    u16 format;
    u32 loopAddress, endAddress, currentAddress; // sample indices
    u16 gain;
    u16 currentAddressFrac;
    u32 ratio; // 16.16 source samples per output sample
};

/** What an aux callback receives: one block of each channel, changed in place. */
struct PortAuxData {
    f32* left;
    f32* right;
};
typedef void (*AXAuxCallback)(PortAuxData* data, void* context);

/** The delay effect's record (left, right, surround in each array). */
struct AXFX_DELAY {
    u32 bufs[3];
    u32 currentSize[3]; // samples
    u32 currentPos[3];
    u32 currentFeedback[3]; // %
    u32 currentOutput[3];   // %
    u32 delay[3];           // ms
    u32 feedback[3];        // %
    u32 output[3];          // %
};
static_assert(sizeof(AXFX_DELAY) == 96);

// Sound RAM and its copy queue.
/** Allocates the 64 MB sound RAM on the first call. \returns its base address 0x4000. */
u32 ARInit();
void ARReset();
u32 ARGetBaseAddress();
u32 ARGetSize();
void ARQInit();
void ARQReset();
void ARQFlushQueue();
typedef void (*ARQCallback)(u32 task);
/**
 * Copies at once: type 0 from main memory (`source`, a 32-bit handle) to sound
 * RAM offset `dest`, any other type from sound RAM offset `source` to main
 * memory `dest`. A copy past the sound RAM is fatal.
 */
void ARQPostRequest(void* task, u32 owner, u32 type, u32 priority, u32 source, u32 dest, u32 length,
                    ARQCallback callback);

// Audio interface.
void AIInit();
void AIReset();
void AIInitDMA();
void AIStartDMA();
void* AIRegisterDMACallback();
/** Rate 1 (48 kHz) is the only one mixed; others are reported once. */
void AISetDSPSampleRate(u32 rate);

/** The sound RAM's host memory (indexed by sound RAM address). */
u8* Port_ARAMBase();
/** 1 when an output device is open. */
s32 Port_AudioDevice();

// Voices.
/**
 * The lowest-numbered free voice; when all are in use, the lowest-priority
 * voice strictly below `priority` (its old callback hears it first).
 * \returns the cleared voice, or null.
 */
AXVPB* AXAcquireVoice(u32 priority, AXVoiceCallback callback, u32 userContext);
/** A pointer that is not one of the 64 voices is fatal. */
void AXFreeVoice(AXVPB* vpb);
void AXSetVoicePriority(AXVPB* vpb, u32 priority);
/** \returns the previous frame callback. */
AXFrameCallback AXRegisterCallback(AXFrameCallback cb);
void AXRegisterAuxACallback(AXAuxCallback cb, void* context);
void AXRegisterAuxBCallback(AXAuxCallback cb, void* context);

// Delay effect.
s32 AXFXDelaySettings(AXFX_DELAY* delay);
s32 AXFXDelayInit(AXFX_DELAY* delay);
s32 AXFXDelayShutdown(AXFX_DELAY* delay);
void AXFXDelayCallback(PortAuxData* data, void* delay);

/**
 * Opens the output device (or goes on silently without one) and starts the
 * "ax" thread. ZOLT_AUDIODUMP names a file that receives the raw float output.
 */
void AXInit();
/**
 * Stops the thread and closes the device.
 * \threadsafety Main thread holding the giant lock: the lock is given up while
 * the thread finishes its batch.
 */
void AXQuit();
/** AXQuit at program exit. */
void Audio_PortShutdown();

// The mixer's steps, for tests and benchmarks.
/**
 * Blocks to make for `queued` bytes on the device queue: 16 when it is empty,
 * 0 (wait) with less than one block of room, else the room in whole blocks.
 */
u32 AX_PortBatchBlocks(s32 queued);
/**
 * One batch as the thread makes it: takes the giant lock, mixes `blocks`
 * blocks (1 to 16) of interleaved stereo into `out`, unlocks and lets the
 * music stream refill. \returns how long the lock was held, in ns.
 */
u64 AX_PortMixBatch(f32* out, u32 blocks);
/** The voice table, for tests. */
AXVPB* AX_PortVoices();

// Streamed replacement music, mixed inside the batch and refilled after it.
void PortStream_Mix(f32* out, u32 frames);
void PortStream_Refill();
