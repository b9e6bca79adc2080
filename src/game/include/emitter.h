// emitter.h -- emitters: things that stand at a place and start effects there
// after random delays, and the effect points' switch that turns them on and off.
#pragma once

#include "thing_kinds.h"

/** An emitter's description (pack data). */
struct EmitterDesc {
    u8 hasRange; // `range` applies when the creator gives no draw distance
    u8 pickMode; // EMITTER_PICK_*
    u8 limited;  // the emitter ends after `count` effects
    u8 pad3;
    s32 count;
    s32 delayBase;  // ms between effects
    s32 delayRange; // random extra ms
    f32 range;      // camera range
    f32 speedScale; // above 0: the emitter's clock also runs with its own speed
    u32 fxCount;    // entries of `fxIds`; 0: the emitter never fires
    H32<u32> fxIds; // u32[fxCount], EventSeqScript handles; 0 entries are silent turns
    H32<SoundSeqInfo> soundSeq; // started with the emitter; 0 none
};
static_assert(offsetof(EmitterDesc, count) == 4 && offsetof(EmitterDesc, range) == 16);
static_assert(offsetof(EmitterDesc, fxCount) == 24 && sizeof(EmitterDesc) == 36);

constexpr u8 EMITTER_PICK_KEEP = 0;   // one random entry chosen at creation
constexpr u8 EMITTER_PICK_RANDOM = 1; // a random entry for every effect
constexpr u8 EMITTER_PICK_CYCLE = 2;  // the next entry each time, wrapping

constexpr u32 EMITTER_FLAG_STALE_DIST = 0x10;
constexpr u32 EMITTER_FLAG_OFF = 0x2000000;

/** 1 when `range` is 0 or range² is above the nearest camera's squared distance. */
s32 Emitter_InCameraRange(Emitter* emitter, f32 range);

/**
 * Puts effect points into a mode and switches the emitters they made.
 *
 * \param data the mode (0 off, 1 on, 2 toggle), a count, then that many
 *             handles of QuadFxPoint; null does nothing.
 * \returns 1.
 */
s32 ActionFXPointChangeMode(u32* data);
