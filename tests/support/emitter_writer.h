// emitter_writer.h -- emitter descriptions and sound sequences written into a
// blob, for the testland, the seeds of the effects fuzz target and tests.
#pragma once

#include <vector>

#include "pack_writer.h"

namespace EmitterWriter {

/** One key of a sound sequence: `ms` after the previous key, one sound. */
struct SoundKey {
    f32 ms = 0.0f;
    u8 type = 2; // 0 positional with a range, 1 flat, else positional
    u8 owner = 1;
    u32 sample = 1;
    bool loopStart = false;
    bool sound = true; // false: a key that plays nothing
    bool ranged = true; // type 0: with a distance range (100, 500)
};

struct SoundSeqSpec {
    u32 duration = 0;
    u8 allPlayers = 1;
    u8 maxInstances = 0;
    u16 durationRange = 0;
    std::vector<SoundKey> keys;
};

/** Where a written sound sequence's records lie in the blob. */
struct SoundSeqAt {
    u32 info = 0;
    std::vector<u32> sounds; // each key's SoundSeqSound, for linking its sample to a pack sound
};

SoundSeqAt Write(PackWriter::Blob& b, const SoundSeqSpec& s);

struct EmitterSpec {
    u8 pickMode = 0;
    s32 count = 0; // above 0: limited to that many effects
    s32 delayBase = 500, delayRange = 0;
    f32 range = 0.0f, speedScale = 0.0f;
    u32 effects = 1;   // distinct empty event-sequence scripts in its list
    u32 script = 0;    // offset of an EventSeqScript in the blob that every entry names instead; 0 the empty ones
    u32 soundSeq = 0;  // offset of a SoundSeqInfo in the blob; 0 none
};

/** The emitter description; its effects are event-sequence scripts of no entries. */
u32 Write(PackWriter::Blob& b, const EmitterSpec& e);

} // namespace EmitterWriter
