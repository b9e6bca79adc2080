// audiodec_internal.h -- helpers shared by the decoder's own files.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>

#ifdef __linux__
#include <sys/mman.h>
#endif

/** AudioDec_Resample on up to `threads` threads; the result does not depend
 *  on the count. */
int16_t* AudioDec_ResampleThreads(const int16_t* in, uint32_t n, uint32_t srcRate, uint32_t dstRate, uint32_t* outN,
                                  unsigned threads);

struct AudioDecoded;
/** Decodes an Ogg Vorbis file (no loop tags) in up to `threads` stretches;
 *  `stretches` (may be null) receives how many were used. The samples do not
 *  depend on the count. */
int AudioDec_OggThreads(const void* data, size_t size, AudioDecoded* out, char* err, size_t errSize, unsigned threads,
                        unsigned* stretches);

/** Decodes an MP3 file (no loop tags) on up to `threads` threads, in
 *  stretches of at least `minFrames` MPEG frames; `stretches` (may be null)
 *  receives how many were used. The samples do not depend on the count. */
int AudioDec_Mp3Threads(const void* data, size_t size, AudioDecoded* out, char* err, size_t errSize, unsigned threads,
                        unsigned minFrames, unsigned* stretches);
/** The MP3 decode under AudioDec_Mp3Threads and AudioDec_Memory: sets the
 *  samples, frames, channels, rate, expected frames and damage of `out`;
 *  `front` receives the frames taken off the front (the encoder's header
 *  frame and delay). */
int AudioDec_DecodeMp3(const uint8_t* data, size_t size, AudioDecoded* out, uint64_t* front, char* err, size_t errSize,
                       unsigned threads, unsigned minFrames, unsigned* stretches);

/** Decodes a FLAC file (no loop tags) in stretches of about `stretchBytes`
 *  on up to `threads` threads: false, with `out` untouched, when the file is left to the
 *  plain decode (short, or anything the stretches cannot reproduce
 *  exactly); else `out` holds the plain decode's samples, frames,
 *  channels, rate, expected frames and damage. */
bool AudioDec_FlacStretches(const uint8_t* data, size_t size, unsigned threads, size_t stretchBytes, AudioDecoded* out);

/** AudioDec_Memory on up to `threads` threads; the result does not depend
 *  on the count. */
int AudioDec_MemoryThreads(const void* data, size_t size, AudioDecoded* out, char* err, size_t errSize,
                           unsigned threads);

/** Runs job(1) .. job(helpers) on the decoder's threads, started when first
 *  wanted and kept for the rest of the process, while the caller runs
 *  job(0); false, with nothing run, when they are busy with another job. */
bool AudioDec_RunOnPool(unsigned helpers, const std::function<void(unsigned)>& job);

/** Runs fn(k, worker) for every k from 0 to count - 1 on up to `threads`
 *  threads, each taking the next k when done with one (a thread slowed by
 *  other work on the machine holds up no more than its last k); worker,
 *  below `threads`, tells the threads apart, 0 being the caller's. */
template <class Fn>
void AudioDec_Parallel(size_t count, unsigned threads, Fn fn)
{
    std::atomic<size_t> next{0};
    const std::function<void(unsigned)> work = [&](unsigned worker) {
        for (size_t k; (k = next.fetch_add(1)) < count;) fn(k, worker);
    };
    const unsigned helpers = (unsigned)std::min<size_t>(threads, count);
    if (helpers < 2 || !AudioDec_RunOnPool(helpers - 1, work)) work(0);
}

/** Grows a sample buffer to hold at least `need` frames, doubling up to
 *  `cap`; false when memory runs out (the old buffer is kept). */
bool AudioDec_Grow(int16_t** buf, uint32_t* capFrames, uint32_t need, uint32_t cap, uint32_t channels);

/** True when an Ogg file starts with identification and comment headers
 *  that stb_vorbis reads within their bounds. */
bool OggCommentHeaderSound(const uint8_t* p, size_t size);

// Whole files and their samples run to tens of megabytes; touching them a
// 4 KB page at a time costs more than decoding them (on a virtual machine
// that maps guest pages on first touch, many times more), so large buffers
// are placed on whole huge pages, from their first byte to their last, and
// ask for huge pages where the system gives them on request. What this
// returns is freed with free().
inline void* AudioDec_Alloc(size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t kHuge = 2u * 1024 * 1024;
    if (bytes >= 2 * kHuge) {
        const size_t whole = (bytes + kHuge - 1) & ~(kHuge - 1);
        if (void* p = aligned_alloc(kHuge, whole)) {
            madvise(p, whole, MADV_HUGEPAGE);
            return p;
        }
    }
#endif
    return malloc(bytes);
}
