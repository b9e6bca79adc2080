// audio_convert.cpp -- entry of `audio-convert`: one sound file to a 16-bit WAV file.
//
// Outside mod-packaging tools run this program and read its output bytes,
// its JSON line and its exit status, so all three are kept exact.
#include "audiodec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr uint32_t kMinRate = 1000;
constexpr uint32_t kMaxRate = 384000;
constexpr uint64_t kHeaderBytes = 36;  // RIFF size of the header without the samples
constexpr uint64_t kSamplerBytes = 68; // the "smpl" chunk with its header

void WriteU16LE(FILE* f, uint32_t v)
{
    const uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    fwrite(b, 1, 2, f);
}

void WriteU32LE(FILE* f, uint32_t v)
{
    const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    fwrite(b, 1, 4, f);
}

// Digits as far as they go; a value too large for 32 bits saturates, so it
// is refused as out of range instead of wrapping to a usable rate.
uint32_t ParseRate(const char* s)
{
    uint64_t v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        v = v * 10 + (uint64_t)(*s - '0');
        if (v > UINT32_MAX) return UINT32_MAX;
    }
    return (uint32_t)v;
}

struct Output {
    const int16_t* pcm;
    uint32_t frames, channels, rate;
    int64_t loopStart, loopEnd;
};

void WriteWav(FILE* f, const Output& o)
{
    const uint32_t dataBytes = o.frames * o.channels * 2;
    const bool sampler = o.loopStart >= 0;
    fwrite("RIFF", 1, 4, f);
    WriteU32LE(f, (uint32_t)(kHeaderBytes + dataBytes + (sampler ? kSamplerBytes : 0)));
    fwrite("WAVEfmt ", 1, 8, f);
    WriteU32LE(f, 16);
    WriteU16LE(f, 1);
    WriteU16LE(f, o.channels);
    WriteU32LE(f, o.rate);
    WriteU32LE(f, o.rate * o.channels * 2);
    WriteU16LE(f, o.channels * 2);
    WriteU16LE(f, 16);
    fwrite("data", 1, 4, f);
    WriteU32LE(f, dataBytes);

    const size_t total = (size_t)o.frames * o.channels;
    if constexpr (std::endian::native == std::endian::little) {
        fwrite(o.pcm, sizeof(int16_t), total, f); // already in the file's byte order
    } else {
        uint8_t block[8192];
        for (size_t i = 0; i < total;) {
            size_t n = 0;
            for (; n < sizeof(block) && i < total; n += 2, i++) {
                block[n] = (uint8_t)o.pcm[i];
                block[n + 1] = (uint8_t)((uint16_t)o.pcm[i] >> 8);
            }
            fwrite(block, 1, n, f);
        }
    }

    if (!sampler) return;
    fwrite("smpl", 1, 4, f);
    WriteU32LE(f, 60);
    WriteU32LE(f, 0);                        // manufacturer
    WriteU32LE(f, 0);                        // product
    WriteU32LE(f, 1000000000u / o.rate);     // sample period in ns
    for (int i = 0; i < 4; i++) WriteU32LE(f, 0); // unity note, pitch fraction, SMPTE format and offset
    WriteU32LE(f, 1);                        // loops
    WriteU32LE(f, 0);                        // sampler data
    WriteU32LE(f, 0);                        // cue point id
    WriteU32LE(f, 0);                        // forward loop
    WriteU32LE(f, (uint32_t)o.loopStart);
    WriteU32LE(f, (uint32_t)(o.loopEnd >= 0 ? o.loopEnd - 1 : (int64_t)o.frames - 1));
    WriteU32LE(f, 0);                        // fraction
    WriteU32LE(f, 0);                        // play count
}

// Where a file written to `path` ends up: symbolic links followed to the
// file they name, which may not exist yet. A loop of links gives up and
// names the last link read.
std::string FinalTarget(const std::string& path)
{
    std::string at = path;
    for (int hop = 0; hop < 40; hop++) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string link(4096, '\0');
        ssize_t n = readlink(at.c_str(), link.data(), link.size());
        if (n <= 0 || (size_t)n >= link.size()) return at;
        link.resize((size_t)n);
        if (link[0] == '/') {
            at = link;
        } else {
            size_t slash = at.rfind('/');
            at = slash == std::string::npos ? link : at.substr(0, slash + 1) + link;
        }
    }
    return at;
}

int CantWrite(const char* out)
{
    fprintf(stderr, "%s: can't be written\n", out);
    return kExitFailed;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s IN OUT.wav [--mono] [--rate HZ]\n", argv[0] ? argv[0] : "audio-convert");
        return kExitUsage;
    }
    const char* in = argv[1];
    const char* out = argv[2];
    bool anyOption = false;
    uint32_t rate = 0;
    for (int i = 3; i < argc; i++) {
        if (strcmp(argv[i], "--mono") == 0) {
            anyOption = true;
        } else if (strcmp(argv[i], "--rate") == 0 && i + 1 < argc) {
            anyOption = true;
            rate = ParseRate(argv[++i]);
        } else {
            fprintf(stderr, "unknown option %s\n", argv[i]);
            return kExitUsage;
        }
    }

    AudioDecoded a;
    char err[256];
    if (!AudioDec_File(in, &a, err, sizeof(err))) {
        fprintf(stderr, "%s: %s\n", in, err);
        return kExitFailed;
    }

    Output o{a.pcm, a.frames, a.channels, a.rate, a.loopStart, a.loopEnd};
    int16_t* mono = nullptr;
    int16_t* resampled = nullptr;
    auto finish = [&](int status) {
        free(resampled);
        free(mono);
        AudioDec_Free(&a);
        return status;
    };

    if (anyOption) {
        mono = AudioDec_Mono(&a);
        if (!mono) return finish(CantWrite(out));
        o.pcm = mono;
        o.channels = 1;
        if (rate != 0 && rate != a.rate) {
            if (rate < kMinRate || rate > kMaxRate) {
                fprintf(stderr, "--rate %u is out of range\n", rate);
                return finish(kExitUsage);
            }
            uint32_t n = 0;
            resampled = AudioDec_Resample(mono, a.frames, a.rate, rate, &n);
            if (!resampled) return finish(CantWrite(out));
            o.pcm = resampled;
            o.frames = n;
            o.rate = rate;
            o.loopStart = AudioDec_ScalePos(a.loopStart, a.rate, rate);
            o.loopEnd = AudioDec_ScalePos(a.loopEnd, a.rate, rate);
            if (o.loopStart >= (int64_t)n) {
                o.loopStart = o.loopEnd = -1;
            } else if (o.loopEnd > (int64_t)n) {
                o.loopEnd = -1;
            } else if (o.loopStart >= 0 && o.loopEnd >= 0 && o.loopEnd <= o.loopStart) {
                // A loop shorter than one output frame rounds to nothing; keep
                // one frame rather than write an end before the start.
                o.loopEnd = o.loopStart + 1;
            }
        }
    }

    // A RIFF header counts in 32 bits; a larger file is refused rather than
    // written with sizes that wrapped.
    const uint64_t dataBytes = (uint64_t)o.frames * o.channels * 2;
    if (kHeaderBytes + dataBytes + (o.loopStart >= 0 ? kSamplerBytes : 0) > UINT32_MAX) {
        fprintf(stderr, "%s: can't be written (over 4 GB as a WAV file)\n", out);
        return finish(kExitFailed);
    }

    const bool toStdout = strcmp(out, "-") == 0;
    // A regular file (or a new one) is written beside its target and renamed
    // over it, so a failure never leaves a partial WAV file under the
    // output's name; through a link, the file it names is replaced, not the
    // link. Anything else (a pipe, a device) is written in place: renaming
    // over it would replace the node itself.
    const std::string target = toStdout ? std::string() : FinalTarget(out);
    struct stat st;
    const bool inPlace = !toStdout && stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    const std::string tmp = toStdout || inPlace ? std::string() : target + ".tmp";
    FILE* f = toStdout ? stdout : fopen(inPlace ? target.c_str() : tmp.c_str(), "wb");
    if (!f) return finish(CantWrite(out));
    WriteWav(f, o);
    if (toStdout) {
        if (fflush(stdout) != 0 || ferror(stdout)) return finish(CantWrite(out));
    } else {
        const bool bad = ferror(f) != 0;
        const bool closed = fclose(f) == 0;
        if (inPlace) {
            if (!closed || bad) return finish(CantWrite(out));
        } else if (!closed || bad || rename(tmp.c_str(), target.c_str()) != 0) {
            remove(tmp.c_str());
            return finish(CantWrite(out));
        }
    }

    fprintf(toStdout ? stderr : stdout,
            "{\"format\": \"%s\", \"rate\": %u, \"channels\": %u, \"frames\": %u, \"source_rate\": %u, "
            "\"source_channels\": %u, \"loop_start\": %lld, \"loop_end\": %lld}\n",
            a.format, o.rate, o.channels, o.frames, a.rate, a.channels, (long long)o.loopStart, (long long)o.loopEnd);
    // A file cut short or damaged gives what could be decoded, with a word
    // (after the JSON line, which readers of standard error take first).
    if (a.damaged) {
        if (a.expectedFrames > a.frames)
            fprintf(stderr, "%s: cut or damaged: decoded %u of %u frames (%.2f of %.2f s)\n", in, a.frames,
                    a.expectedFrames, (double)a.frames / a.rate, (double)a.expectedFrames / a.rate);
        else
            fprintf(stderr, "%s: cut or damaged: decoded %u frames (%.2f s)\n", in, a.frames,
                    (double)a.frames / a.rate);
    }
    return finish(0);
}
