// audiodec_fuzz.cpp -- libFuzzer target: whole files of any container through
// the decoder, then the mono mix and a short resampling of what it decoded.
// Every file is decoded on one thread and on several, which must agree,
// and MP3 files also in short stretches.
#include "audiodec.h"
#include "audiodec_internal.h"
#include "mp3_frames.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Fills the stack below the caller, where the frame decoder it calls next
// keeps its buffers, with bytes that follow from `seed`. Uneven bytes: a
// run of equal bytes read as Huffman data can decode alike for every value.
__attribute__((noinline)) void FillStack(uint32_t seed)
{
    uint8_t room[64 * 1024];
    for (uint8_t& b : room) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        b = (uint8_t)seed;
    }
    asm volatile("" : : "r"(room) : "memory");
}

__attribute__((noinline)) std::vector<int16_t> DecodeOnFilledStack(const uint8_t* data, size_t size, uint32_t fill)
{
    std::vector<int16_t> samples;
    ZoltMp3Frames* d = ZoltMp3_New();
    if (!d) abort();
    int16_t pcm[ZOLT_MP3_FRAME_SAMPLES];
    for (size_t pos = 0;;) {
        FillStack(fill);
        ZoltMp3Step step;
        const int got = ZoltMp3_Frame(d, data + pos, (int)(size - pos), pcm, &step);
        if (got > 0) samples.insert(samples.end(), pcm, pcm + got * step.channels);
        if (step.bytes <= 0) break;
        pos += (size_t)step.bytes;
    }
    ZoltMp3_Free(d);
    return samples;
}

bool Same(int okA, const AudioDecoded& a, const char* errA, int okB, const AudioDecoded& b, const char* errB)
{
    return okA == okB && strcmp(errA, errB) == 0 && a.frames == b.frames && a.channels == b.channels &&
           a.rate == b.rate && a.loopStart == b.loopStart && a.loopEnd == b.loopEnd && a.damaged == b.damaged &&
           a.expectedFrames == b.expectedFrames &&
           (!okA || memcmp(a.pcm, b.pcm, (size_t)a.frames * a.channels * 2) == 0);
}

void CompareMp3Stretches(const uint8_t* data, size_t size)
{
    // A damaged frame may read on past its main data into the decoder's
    // scratch buffer, which must hold the same whatever ran before it.
    if (size > (size_t)INT_MAX) return;
    if (DecodeOnFilledStack(data, size, 1) != DecodeOnFilledStack(data, size, 2)) abort();
    AudioDecoded one, many;
    char errOne[64] = "", errMany[64] = "";
    // Stretches of two frames: short inputs still meet in several places.
    const int okOne = AudioDec_Mp3Threads(data, size, &one, errOne, sizeof errOne, 1, 2, nullptr);
    const int okMany = AudioDec_Mp3Threads(data, size, &many, errMany, sizeof errMany, 3, 2, nullptr);
    if (!Same(okOne, one, errOne, okMany, many, errMany)) abort();
    AudioDec_Free(&one);
    AudioDec_Free(&many);
}

// FLAC stretches of a few frames, which the plain decode must match.
void CompareFlacStretches(const uint8_t* data, size_t size)
{
    AudioDecoded one, many;
    char err[64] = "";
    const int okOne = AudioDec_MemoryThreads(data, size, &one, err, sizeof err, 1);
    if (AudioDec_FlacStretches(data, size, 3, 64, &many)) {
        // The file's loop tags are not the stretches' business.
        many.loopStart = one.loopStart;
        many.loopEnd = one.loopEnd;
        many.format = one.format;
        if (!Same(okOne, one, err, 1, many, err)) abort();
        AudioDec_Free(&many);
    }
    AudioDec_Free(&one);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 3 && (memcmp(data, "ID3", 3) == 0 || (data[0] == 0xFF && data[1] >= 0xE0)))
        CompareMp3Stretches(data, size);
    if (size > 4 && memcmp(data, "fLaC", 4) == 0) CompareFlacStretches(data, size);
    // The same bytes whatever the number of threads.
    AudioDecoded a, b;
    char err[64] = "", errB[64] = "";
    const int ok = AudioDec_MemoryThreads(data, size, &a, err, sizeof(err), 1);
    const int okB = AudioDec_MemoryThreads(data, size, &b, errB, sizeof(errB), 3);
    if (!Same(ok, a, err, okB, b, errB)) abort();
    AudioDec_Free(&b);
    if (!ok) {
        if (a.pcm || a.frames) abort(); // a failure must leave no samples behind
        return 0;
    }
    if ((a.damaged != 0 && a.damaged != 1) || (!a.damaged && a.expectedFrames > a.frames)) abort();
    if (!a.pcm || a.frames == 0 || a.channels < 1 || a.channels > 8 || a.rate < 1000 || a.rate > 384000) abort();
    if (a.loopStart >= (int64_t)a.frames || (a.loopEnd >= 0 && (a.loopStart < 0 || a.loopEnd <= a.loopStart)))
        abort();
    if (int16_t* mono = AudioDec_Mono(&a)) {
        uint32_t n = a.frames < 2048 ? a.frames : 2048, outN = 0;
        free(AudioDec_Resample(mono, n, a.rate, a.rate > 20000 ? 11025 : 48000, &outN));
        free(mono);
    }
    AudioDec_Free(&a);
    return 0;
}
