// audiodec.h -- whole-file audio decoding to 16-bit samples with loop points.
//
// Shared by the game (mods replacing pack sounds) and audio-convert. It needs
// nothing of the platform layer: failures are reported through the caller's
// message buffer, never logged, and nothing here ends the program.
#pragma once

#include <cstddef>
#include <cstdint>

/** Decoded audio: interleaved signed 16-bit samples at the file's own rate. */
struct AudioDecoded {
    int16_t* pcm;       // frames × channels samples; freed by AudioDec_Free
    uint32_t frames;
    uint32_t channels;  // 1 to 8
    uint32_t rate;      // 1,000 to 384,000 Hz
    int64_t loopStart;  // first frame of the loop, -1 = no loop
    int64_t loopEnd;    // frame after the loop's last frame, -1 = to the end
    const char* format; // "wav", "flac", "ogg" or "mp3" (static text)
    // A file cut short or damaged can still decode in part; the caller may
    // want to say so.
    uint32_t expectedFrames; // frames the file's headers promise, 0 when they don't say
    int damaged;             // 1: the file is cut or damaged and was decoded only in part
};

/** Most frames a decoded sound may hold: ten minutes at 48 kHz. */
constexpr uint32_t AUDIODEC_MAX_FRAMES = 28800000;
/** Largest file AudioDec_File reads. */
constexpr uint64_t AUDIODEC_MAX_FILE = 256ull * 1024 * 1024;

/**
 * Decode a whole WAV, FLAC, Ogg Vorbis or MP3 file.
 *
 * \param path the file.
 * \param out cleared first; on success holds the samples, which the caller
 *            frees with AudioDec_Free.
 * \param err receives a short phrase that follows the file's name in a
 *            message ("can't be opened"); may be null.
 * \param errSize size of err.
 * \returns 1 on success, 0 on failure (out then holds no samples).
 * \threadsafety Any thread.
 * \sa AudioDec_Memory
 */
int AudioDec_File(const char* path, AudioDecoded* out, char* err, size_t errSize);

/**
 * Decode a whole file held in memory; the format is told by its contents.
 *
 * \returns 1 on success, 0 on failure with the reason in err.
 * \sa AudioDec_File
 */
int AudioDec_Memory(const void* data, size_t size, AudioDecoded* out, char* err, size_t errSize);

/** Frees the samples of a decoded sound; pcm becomes null, frames 0. */
void AudioDec_Free(AudioDecoded* a);

/**
 * One channel from a decoded sound: each frame's channels averaged, rounded
 * to nearest with halves away from zero.
 *
 * \returns a malloc'd array of a->frames samples (the caller frees it), or
 *          null when memory runs out.
 */
int16_t* AudioDec_Mono(const AudioDecoded* a);

/**
 * A frame position at another rate, rounded to nearest (halves up); negative
 * positions (no position) are returned unchanged.
 */
int64_t AudioDec_ScalePos(int64_t pos, uint32_t srcRate, uint32_t dstRate);

/**
 * Resamples one channel with a Blackman-windowed sinc filter.
 *
 * \param in n samples at srcRate.
 * \param outN receives the length of the result, 0 on failure.
 * \returns a malloc'd array of (dstRate × n + srcRate / 2) / srcRate samples
 *          (a copy when the rates are equal), or null when n or the result
 *          is empty, the result is longer than 230,400,000 samples, srcRate
 *          is 0 or memory runs out.
 */
int16_t* AudioDec_Resample(const int16_t* in, uint32_t n, uint32_t srcRate, uint32_t dstRate, uint32_t* outN);

/** A file decoded a chunk at a time (music streamed while it plays). */
struct AudioDecStream;
/**
 * Opens a WAV, FLAC, Ogg Vorbis or MP3 file for decoding to 32-bit float
 * stereo at its own rate (mono is doubled, more channels are mixed down).
 *
 * \param rate receives the file's rate (also when it is outside 1,000 to 384,000 Hz and refused).
 * \returns the stream, or null with the reason in err.
 * \threadsafety Any thread; one stream is used by one thread at a time.
 */
AudioDecStream* AudioDec_StreamOpen(const char* path, uint32_t* rate, char* err, size_t errSize);
/** Up to `frames` stereo frames, each sample within [-2, 2] (not-a-number as 0). \returns 0 at the end. */
uint32_t AudioDec_StreamRead(AudioDecStream* s, float* out, uint32_t frames);
/** \returns 1 when the next frame read is `frame`. */
int AudioDec_StreamSeek(AudioDecStream* s, uint64_t frame);
void AudioDec_StreamClose(AudioDecStream* s);
