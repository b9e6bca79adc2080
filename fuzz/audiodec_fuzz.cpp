// audiodec_fuzz.cpp -- libFuzzer target: whole files of any container through
// the decoder, then the mono mix and a short resampling of what it decoded.
#include "audiodec.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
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
