// audiodec_fuzz.cpp -- libFuzzer target: whole files of any container through
// the decoder, then the mono mix and a short resampling of what it decoded.
// MP3 files are also decoded in stretches, which must give the plain
// decode's answer.
#include "audiodec.h"
#include "audiodec_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

void CompareMp3Stretches(const uint8_t* data, size_t size)
{
    AudioDecoded one, many;
    char errOne[64] = "", errMany[64] = "";
    // Stretches of two frames: short inputs still meet in several places.
    const int okOne = AudioDec_Mp3Threads(data, size, &one, errOne, sizeof errOne, 1, 2, nullptr);
    const int okMany = AudioDec_Mp3Threads(data, size, &many, errMany, sizeof errMany, 3, 2, nullptr);
    if (okOne != okMany || strcmp(errOne, errMany) != 0 || one.frames != many.frames || one.channels != many.channels ||
        one.rate != many.rate || (okOne && memcmp(one.pcm, many.pcm, (size_t)one.frames * one.channels * 2) != 0))
        abort();
    AudioDec_Free(&one);
    AudioDec_Free(&many);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 3 && (memcmp(data, "ID3", 3) == 0 || (data[0] == 0xFF && data[1] >= 0xE0)))
        CompareMp3Stretches(data, size);
    AudioDecoded a;
    char err[64];
    if (!AudioDec_Memory(data, size, &a, err, sizeof(err))) {
        if (a.pcm || a.frames) abort(); // a failure must leave no samples behind
        return 0;
    }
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
