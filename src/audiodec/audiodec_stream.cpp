// audiodec_stream.cpp -- a file decoded a chunk at a time to 32-bit float
// stereo at its own rate, for music streamed while it plays: WAV, FLAC and
// MP3 through miniaudio's decoder, Ogg Vorbis through stb_vorbis over the
// file held in memory (its headers checked first, as for whole files).
#include "audiodec.h"

#include <miniaudio.h>
#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.c>

#include "audiodec_internal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Decodes a music file piecemeal into interleaved stereo floats, with two back ends behind one
// handle. Opening looks at the first four bytes: an "OggS" marker leads to stb_vorbis over a copy
// of the file in memory, and anything else goes to miniaudio. The isMa flag set there steers
// reading, seeking and closing afterwards. Both read paths end in the same clamp. The handle
// starts zeroed, so closing also serves one that was only partly opened.
struct AudioDecStream {
    ma_decoder ma;
    bool isMa;
    stb_vorbis* vorbis;
    uint8_t* file;      // the Ogg file
    uint8_t* arena;     // everything stb_vorbis allocates
    uint32_t channels;
    uint32_t rate;
    float* scratch;     // one packet of Ogg samples, interleaved by channel
};

namespace {

constexpr uint32_t kMinRate = 1000, kMaxRate = 384000;

int Fail(char* err, size_t errSize, const char* why)
{
    if (err && errSize) snprintf(err, errSize, "%s", why);
    return 0;
}

// Gives null for an empty file, one over AUDIODEC_MAX_FILE or a short read; otherwise the caller
// owns the block and frees it.
uint8_t* ReadAll(const char* path, size_t* size)
{
    FILE* f = fopen(path, "rb");
    if (!f) return nullptr;
    uint8_t* data = nullptr;
    if (fseek(f, 0, SEEK_END) == 0) {
        const long n = ftell(f);
        if (n > 0 && (uint64_t)n <= AUDIODEC_MAX_FILE && fseek(f, 0, SEEK_SET) == 0) {
            data = (uint8_t*)malloc((size_t)n);
            if (data && fread(data, 1, (size_t)n, f) != (size_t)n) {
                free(data);
                data = nullptr;
            }
            *size = (size_t)n;
        }
    }
    fclose(f);
    return data;
}

bool OpenOgg(AudioDecStream* s, const char* path)
{
    size_t size = 0;
    s->file = ReadAll(path, &size);
    // stb_vorbis takes the length as an int, so anything above 0x7FFFFFFF is refused before the
    // cast below.
    if (!s->file || size > 0x7FFFFFFF || !OggCommentHeaderSound(s->file, size)) return false;
    // stb_vorbis works inside a block of ours: nothing it allocates can be
    // lost on a failure path, and a file asking for more is refused.
    for (int room : {1 << 20, 8 << 20}) {
        free(s->arena);
        s->arena = (uint8_t*)malloc((size_t)room);
        if (!s->arena) return false;
        stb_vorbis_alloc alloc = {(char*)s->arena, room};
        int error = 0;
        s->vorbis = stb_vorbis_open_memory(s->file, (int)size, &error, &alloc);
        if (s->vorbis) break;
        if (error != VORBIS_outofmem) return false;
    }
    if (!s->vorbis) return false;
    const stb_vorbis_info info = stb_vorbis_get_info(s->vorbis);
    if (info.channels < 1 || info.channels > 8) return false;
    s->channels = (uint32_t)info.channels;
    s->rate = info.sample_rate;
    return true;
}

// NaN needs its own test because it compares false with both limits and would pass straight
// through; infinities are clamped to 2 or -2.
float Clean(float v) { return std::isnan(v) ? 0.0f : v < -2.0f ? -2.0f : v > 2.0f ? 2.0f : v; }

}

AudioDecStream* AudioDec_StreamOpen(const char* path, uint32_t* rate, char* err, size_t errSize)
{
    AudioDecStream* s = (AudioDecStream*)calloc(1, sizeof(AudioDecStream));
    if (!s) {
        Fail(err, errSize, "out of memory");
        return nullptr;
    }
    uint8_t magic[4] = {};
    FILE* f = fopen(path, "rb");
    if (!f) {
        free(s);
        Fail(err, errSize, "can't be opened");
        return nullptr;
    }
    const size_t got = fread(magic, 1, 4, f);
    fclose(f);
    bool ok;
    if (got == 4 && memcmp(magic, "OggS", 4) == 0) {
        ok = OpenOgg(s, path);
    } else {
        // Two channels are asked for whatever the file has, while rate 0 keeps the file's own.
        ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 2, 0);
        ok = ma_decoder_init_file(path, &config, &s->ma) == MA_SUCCESS;
        s->isMa = ok;
        ma_format format;
        ma_uint32 channels = 0, r = 0;
        if (ok && ma_decoder_get_data_format(&s->ma, &format, &channels, &r, nullptr, 0) == MA_SUCCESS) {
            s->rate = r;
            s->channels = 2;
        }
    }
    // If the format query failed, the rate is still 0 from calloc and is turned down here too.
    if (!ok || s->rate < kMinRate || s->rate > kMaxRate) {
        const bool rateBad = ok;
        // Must come before the close, which frees s.
        if (rate) *rate = s->rate;
        AudioDec_StreamClose(s);
        Fail(err, errSize, rateBad ? "has an unusable rate" : "can't be decoded");
        return nullptr;
    }
    if (rate) *rate = s->rate;
    return s;
}

uint32_t AudioDec_StreamRead(AudioDecStream* s, float* out, uint32_t frames)
{
    uint32_t done = 0;
    if (s->isMa) {
        ma_uint64 got = 0;
        ma_decoder_read_pcm_frames(&s->ma, out, frames, &got);
        done = (uint32_t)got;
    } else {
        const uint32_t c = s->channels;
        if (!s->scratch) s->scratch = (float*)malloc(sizeof(float) * 4096 * c);
        if (!s->scratch) return 0;
        while (done < frames) {
            uint32_t want = frames - done;
            if (want > 4096) want = 4096;
            // The request counts floats but the result counts frames per channel: 4096 frames of 6
            // channels ask for 24576 floats and return at most 4096.
            const int got = stb_vorbis_get_samples_float_interleaved(s->vorbis, (int)c, s->scratch, (int)(want * c));
            if (got <= 0) break;
            for (int i = 0; i < got; i++) {
                const float l = s->scratch[(size_t)i * c];
                out[2 * (size_t)(done + i)] = l;
                // A mono sample goes to both sides.
                out[2 * (size_t)(done + i) + 1] = c > 1 ? s->scratch[(size_t)i * c + 1] : l;
            }
            done += (uint32_t)got;
        }
    }
    for (uint32_t i = 0; i < 2 * done; i++) out[i] = Clean(out[i]);
    return done;
}

int AudioDec_StreamSeek(AudioDecStream* s, uint64_t frame)
{
    if (s->isMa) return ma_decoder_seek_to_pcm_frame(&s->ma, frame) == MA_SUCCESS;
    // The seek takes 32 bits, so without the check frame 4294967296 would wrap to 0.
    return frame <= 0xFFFFFFFFu && stb_vorbis_seek(s->vorbis, (unsigned)frame) != 0;
}

void AudioDec_StreamClose(AudioDecStream* s)
{
    if (!s) return;
    if (s->isMa) ma_decoder_uninit(&s->ma);
    // The decoder lives in the arena and reads from the file block, so it is closed before either
    // is freed.
    if (s->vorbis) stb_vorbis_close(s->vorbis);
    free(s->arena);
    free(s->file);
    free(s->scratch);
    free(s);
}
