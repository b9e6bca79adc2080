// sound_sequence.h -- sound sequences: timed lists of sound keys played by a
// thing of pool 16, limited in instances, and the announcer queue that plays
// them one after the other.
#pragma once

#include "key_tracks.h"

/** A sound sequence's description (pack data). */
struct SoundSeqInfo {
    u32 duration;      // ms; 0 no time limit
    u8 allPlayers;     // may play in multi-player games
    u8 maxInstances;   // 0 no limit
    u16 durationRange; // ms added at random
    KeyTrack track;    // SoundSeqKey records
};
static_assert(offsetof(SoundSeqInfo, durationRange) == 6 && offsetof(SoundSeqInfo, track) == 8);
static_assert(sizeof(SoundSeqInfo) == 16);

// Flags of a sound-sequence thing besides the common ones.
constexpr u32 SOUNDSEQ_FLAG_FOLLOW = 0x10;        // kept sources follow it; it ends when they stop
constexpr u32 SOUNDSEQ_FLAG_FINISHED = 0x20;
constexpr u32 SOUNDSEQ_FLAG_OWNS_SOURCE = 0x4000;
constexpr u32 SOUNDSEQ_FLAG_QUEUED = 0x40000000;
constexpr u32 SOUNDSEQ_FLAG_WAITING = 0x80000000; // queued behind another

/** What the play calls answer when nothing plays. */
constexpr u32 SOUNDSEQ_NONE = 0xFFFFFFFFu;

/**
 * Plays a sound sequence as a thing of pool 16.
 *
 * \param info handle of the SoundSeqInfo.
 * \param pos where positional sounds play; null for the origin.
 * \returns the thing's handle, or SOUNDSEQ_NONE when the pool is full, `info`
 *          is 0, or the sequence is not for all players and two or more
 *          humans play.
 */
u32 SoundSequence_Play(u32 info, const Vector4* pos);
/** As SoundSequence_Play, queued behind the last sequence of the announcer queue. */
u32 SoundSequence_PlayQueued(u32 info, const Vector4* pos);
/** Releases a live sound sequence; nothing for SOUNDSEQ_NONE, 0 or anything else. */
void SoundSequence_Stop(u32 handle);
/** Releases every queued sequence without telling the triggers the queue ran empty. */
void SoundSequence_ClearQueue();
u32 SoundSequence_GetTotalElementsInQueue();
