// Movies: the first byte picks the THP container and frame reader (played on
// the fixed step with SDL's dummy sound device), the ADPCM decoder over one
// audio block, or the JPEG decoder over one picture of a small size.
#include <SDL3/SDL.h>

#include <cstdlib>
#include <vector>

#include "fuzz_dbus.h"
#include "thp.h"


extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("ZOLT_FIXEDSTEP", "16667", 1);
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    SDL_SetLogPriorities(SDL_LOG_PRIORITY_CRITICAL);
    SDL_InitSubSystem(SDL_INIT_AUDIO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const u8 mode = data[0] % 3;
    if (mode == 0) {
        // The player: a copy, so the stream may outlive nothing it reads.
        std::vector<u8> file(data + 1, data + size);
        if (Mpeg_PortStartStream(SDL_IOFromConstMem(file.data(), file.size()), "fuzz", 1.0f))
            for (int beat = 0; beat < 40 && Mpeg_Heartbeat(); beat++) {
            }
        Mpeg_Destroy();
    } else if (mode == 1) {
        std::vector<s16> pcm;
        THP_DecodeAudio(data + 2, u32(size - 2), 1 + data[1] % 3, &pcm);
    } else {
        const int w = 1 + data[1] % 48, h = 1 + data[2] % 48;
        std::vector<u8> rgba(size_t(w) * size_t(h) * 4);
        THPJpeg_Decode(data + 3, u32(size - 3), rgba.data(), w, h);
    }
    return 0;
}
