// audiodec_mp3.cpp -- whole MP3 files: decoded frame by frame, on one thread
// or in stretches on several, with the encoder's delay and padding trimmed.
//
// Every frame goes through the frame decoder of mp3_frames.h, whose samples
// depend on nothing but the file, so the two ways give the same bytes.
//
// In stretches, a first pass follows the frames without decoding them and
// notes where each one starts and how many samples it gives, which fixes the
// length of the result and where every stretch writes. A stretch then starts
// a few frames early, so that its bit reservoir and its synthesis filter hold
// what the plain decode's would, drops what those frames give, and decodes
// its own frames straight into the result. When every stretch has finished,
// the decoder state that each one reached where the next begins is compared
// with the state the next one began with: equal states decode the same
// samples from there on, so the stretches put together are the plain
// decode's samples, bit for bit. Anything else (a frame that decodes
// differently than the first pass said, a channel count that changes, states
// that differ where the stretches meet) leaves the file to the plain decode.
#include "audiodec.h"
#include "audiodec_internal.h"
#include "mp3_frames.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kMinRate = 1000;
constexpr uint32_t kMaxRate = 384000;
// Bytes of main data a frame can reach back for, and at most what a frame
// spends on its header, check word and side information.
constexpr size_t kReservoirBytes = 511;
constexpr size_t kFrameOverhead = 4 + 2 + 32;
// What a decoder of the standard's design lags behind the encoder's input,
// on top of the encoder's own delay; players take it off with that delay.
constexpr uint64_t kDecoderDelay = 529;
// Frames a decode may run past the ten minutes before its trimming: the
// header frame, the delay and the padding, at most.
constexpr uint32_t kTrimSlack = 16384;

int Fail(char* err, size_t errSize, const char* phrase)
{
    if (err && errSize) snprintf(err, errSize, "%s", phrase);
    return 0;
}

uint32_t U32BE(const uint8_t* p) { return ((uint32_t)p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// The frame decoder only looks a few frames ahead, so the bytes it is shown
// may stop short of a file's end that an int cannot reach.
int Rest(size_t size, size_t pos) { return (int)std::min<size_t>(size - pos, INT_MAX); }

// The header an encoder writes in place of the first frame's sound: a Xing
// (or "Info") tag with the number of frames, and LAME's extension of it with
// the samples of delay it put in front and of padding it put at the end.
struct Mp3Header {
    bool present = false;  // the first frame is a header, not sound
    bool trim = false;     // delay and padding are given
    uint64_t frames = 0;   // frames of sound the header counts (0: not given)
    uint32_t delay = 0, padding = 0;
};

Mp3Header ReadHeader(const uint8_t* frame, size_t bytes)
{
    Mp3Header h;
    if (bytes < 4 || ((frame[1] >> 1) & 3) != 1) return h; // Layer III only
    const bool mpeg1 = frame[1] & 8, mono = (frame[3] & 0xC0) == 0xC0, crc = !(frame[1] & 1);
    size_t at = 4 + (crc ? 2 : 0) + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    if (bytes < at + 8 || (memcmp(frame + at, "Xing", 4) != 0 && memcmp(frame + at, "Info", 4) != 0)) return h;
    h.present = true;
    const uint32_t flags = U32BE(frame + at + 4);
    at += 8;
    if (flags & 1) {
        if (bytes < at + 4) return h;
        h.frames = U32BE(frame + at);
        at += 4;
    }
    at += (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
    if (bytes < at + 24) return h;
    const uint8_t* lame = frame + at;
    if (memcmp(lame, "LAME", 4) != 0 && memcmp(lame, "Lavf", 4) != 0 && memcmp(lame, "Lavc", 4) != 0) return h;
    h.trim = true;
    h.delay = (uint32_t)lame[21] << 4 | lame[22] >> 4;
    h.padding = (uint32_t)(lame[22] & 0x0F) << 8 | lame[23];
    return h;
}

// Frames of samples in one MPEG audio frame, from its header.
uint32_t FrameSamples(const uint8_t* h)
{
    const uint32_t layer = 4 - ((h[1] >> 1) & 3);
    return layer == 1 ? 384 : layer == 2 || (h[1] & 8) ? 1152 : 576;
}

// What the steps through a file met: the encoder's header in its first
// frame, and any sign that the file was cut or damaged (a frame that gave no
// samples, bytes passed over between frames, a last frame cut short).
struct Survey {
    bool started = false;
    bool damaged = false;
    Mp3Header header;
    uint32_t headerSamples = 0;     // what the header frame itself decoded to
    uint32_t framesPerMp3Frame = 0; // of the first frame

    void Note(const uint8_t* at, const ZoltMp3Step& step, int got)
    {
        if (step.found) {
            if (!started) {
                started = true;
                const uint8_t* frame = at + step.skipped;
                framesPerMp3Frame = FrameSamples(frame);
                header = ReadHeader(frame, (size_t)(step.bytes - step.skipped));
                if (header.present) headerSamples = (uint32_t)std::max(got, 0);
            } else if (step.skipped > 0) {
                damaged = true;
            }
            if (got <= 0) damaged = true;
        }
        if (step.cut) damaged = true;
    }
};

// The part [from, to) of the decoded frames that is kept: the header frame
// and the encoder's delay off the front and its padding off the end, as
// players take them off; and the frames the header promises for that part
// (0 when it does not say).
struct Keep {
    uint64_t from = 0, to = 0;
    uint64_t promised = 0;
};

Keep Trim(const Survey& s, uint64_t total)
{
    Keep k{0, total, 0};
    if (!s.header.present) return k;
    const uint64_t head = std::min<uint64_t>(s.headerSamples, total);
    const uint64_t sound = total - head;
    const uint64_t counted = s.header.frames * s.framesPerMp3Frame;
    uint64_t from = 0, to = sound;
    if (s.header.trim) {
        from = s.header.delay + kDecoderDelay;
        // More sound than the header counts: the header does not describe
        // the end, which stays as decoded.
        const uint64_t end = (counted ? counted : sound) + kDecoderDelay;
        if (end - kDecoderDelay >= sound) to = std::min(sound, end > s.header.padding ? end - s.header.padding : 0);
        from = std::min(from, to);
    }
    const uint64_t added = s.header.trim ? (uint64_t)s.header.delay + s.header.padding : 0;
    k.promised = counted > added ? counted - added : 0;
    k.from = head + from;
    k.to = head + to;
    return k;
}

// Copies the samples of one frame that land inside the kept frames.
void Place(const int16_t* pcm, uint64_t first, uint32_t got, uint32_t channels, const Keep& keep, int16_t* out)
{
    const uint64_t lo = std::max(first, keep.from), hi = std::min(first + got, keep.to);
    if (lo < hi)
        memcpy(out + (lo - keep.from) * channels, pcm + (lo - first) * channels,
               (size_t)(hi - lo) * channels * sizeof(int16_t));
}

// One frame's samples with the stream's channel count: a mono frame in a
// stereo stream is doubled, a stereo frame in a mono one mixed down.
void Rechannel(int16_t* pcm, uint32_t frames, uint32_t from, uint32_t to)
{
    if (from == 1 && to == 2) {
        for (uint32_t i = frames; i-- > 0;) pcm[2 * i] = pcm[2 * i + 1] = pcm[i];
    } else if (from == 2 && to == 1) {
        for (uint32_t i = 0; i < frames; i++) {
            const int32_t sum = pcm[2 * i] + pcm[2 * i + 1];
            pcm[i] = (int16_t)((sum + (sum >= 0 ? 1 : -1)) / 2);
        }
    }
}

struct Mp3Frame {
    uint32_t at;     // where the decoder stands before decoding it
    uint32_t first;  // its first frame of samples in the result
    uint32_t frames; // frames of samples it gives
};

struct Decoder {
    ZoltMp3Frames* d = ZoltMp3_New();
    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() { ZoltMp3_Free(d); }
};

// Hands the kept part of the decoded frames to the caller.
void Deliver(int16_t* buf, const Keep& keep, uint32_t channels, uint32_t rate, bool damaged, AudioDecoded* out,
             uint64_t* front)
{
    out->pcm = buf;
    out->frames = (uint32_t)(keep.to - keep.from);
    out->channels = channels;
    out->rate = rate;
    out->expectedFrames = (uint32_t)std::min<uint64_t>(keep.promised, UINT32_MAX);
    out->damaged = damaged || keep.to - keep.from < keep.promised;
    *front = keep.from;
}

// The plain decode: every frame in order on this thread, then the kept part
// moved to the front.
int DecodePlain(const uint8_t* data, size_t size, AudioDecoded* out, uint64_t* front, char* err, size_t errSize)
{
    Decoder dec;
    if (!dec.d) return Fail(err, errSize, "out of memory");
    constexpr uint32_t kCap = AUDIODEC_MAX_FRAMES + kTrimSlack + ZOLT_MP3_FRAME_SAMPLES;
    int16_t* buf = nullptr;
    uint32_t cap = 0, used = 0, channels = 0, rate = 0;
    Survey survey;
    const char* failure = nullptr;
    int16_t pcm[ZOLT_MP3_FRAME_SAMPLES];
    for (size_t pos = 0; pos < size;) {
        ZoltMp3Step step;
        const int got = ZoltMp3_Frame(dec.d, data + pos, Rest(size, pos), pcm, &step);
        survey.Note(data + pos, step, got);
        if (got > 0) {
            if (!channels) {
                channels = (uint32_t)step.channels;
                rate = (uint32_t)step.rate;
            }
            Rechannel(pcm, (uint32_t)got, (uint32_t)step.channels, channels);
            if (!AudioDec_Grow(&buf, &cap, std::max<uint32_t>(used + (uint32_t)got, 65536), kCap, channels)) {
                failure = "out of memory";
                break;
            }
            memcpy(buf + (size_t)used * channels, pcm, (size_t)got * channels * sizeof(int16_t));
            used += (uint32_t)got;
            if (used > AUDIODEC_MAX_FRAMES + kTrimSlack) {
                failure = "is longer than ten minutes";
                break;
            }
        }
        if (step.bytes <= 0) break;
        pos += (size_t)step.bytes;
    }
    if (!failure && used == 0) failure = "can't be decoded";
    if (!failure && (rate < kMinRate || rate > kMaxRate)) failure = "has an unusable channel count or rate";
    if (failure) {
        free(buf);
        return Fail(err, errSize, failure);
    }
    const Keep keep = Trim(survey, used);
    if (keep.to == keep.from || keep.to - keep.from > AUDIODEC_MAX_FRAMES) {
        free(buf);
        // Nothing but the encoder's delay and padding.
        return Fail(err, errSize, keep.to == keep.from ? "holds no samples" : "is longer than ten minutes");
    }
    if (keep.from > 0)
        memmove(buf, buf + keep.from * channels, (size_t)(keep.to - keep.from) * channels * sizeof(int16_t));
    Deliver(buf, keep, channels, rate, survey.damaged, out, front);
    return 1;
}

struct Stretch {
    size_t from = 0, to = 0; // frames [from, to) of the first pass
    Decoder dec, start, end; // start: the state at `from`; end: the state reached at `to`
    bool ok = false;
};

// Follows the frames as the plain decode steps through them; false when the
// file is one the stretches cannot reproduce.
bool WalkFrames(const uint8_t* data, size_t size, std::vector<Mp3Frame>* frames, uint32_t* channels, uint32_t* rate,
                Survey* survey)
{
    Decoder walk;
    if (!walk.d) return false;
    uint64_t total = 0;
    for (size_t pos = 0; pos < size;) {
        ZoltMp3Step step;
        const int got = ZoltMp3_Frame(walk.d, data + pos, (int)(size - pos), nullptr, &step);
        survey->Note(data + pos, step, got);
        if (got > 0) {
            if (frames->empty()) {
                *channels = (uint32_t)step.channels;
                *rate = (uint32_t)step.rate;
            } else if ((uint32_t)step.channels != *channels) {
                return false; // left to the plain decode, which mixes such frames to the stream's channels
            }
            frames->push_back({(uint32_t)pos, (uint32_t)total, (uint32_t)got});
            total += (uint64_t)got;
            if (total > AUDIODEC_MAX_FRAMES + kTrimSlack) return false;
        }
        if (step.bytes <= 0) break;
        pos += (size_t)step.bytes;
    }
    return !frames->empty() && *rate >= kMinRate && *rate <= kMaxRate;
}

// Decodes stretch `s` into `out`, which holds the kept frames; ok only when
// every frame decoded as the first pass said.
void DecodeStretch(const uint8_t* data, size_t size, const std::vector<Mp3Frame>& frames, uint32_t channels,
                   const Keep& keep, int16_t* out, Stretch* s)
{
    if (!s->dec.d || !s->start.d || !s->end.d) return;
    const bool last = s->to == frames.size();
    int16_t scratch[ZOLT_MP3_FRAME_SAMPLES];
    size_t pos = 0;
    ZoltMp3Step step;
    if (s->from > 0) {
        // Start early enough that the reservoir holds what the frame before
        // last reaches back for, and that frame and the last one warm the
        // filters.
        size_t w = s->from >= 2 ? s->from - 2 : 0;
        for (size_t reservoir = 0; w > 0 && reservoir < kReservoirBytes;) {
            w--;
            const size_t len = frames[w + 1].at - frames[w].at;
            reservoir += len > kFrameOverhead ? len - kFrameOverhead : 0;
        }
        pos = frames[w].at;
        while (pos < frames[s->from].at) {
            ZoltMp3_Frame(s->dec.d, data + pos, (int)(size - pos), scratch, &step);
            if (step.bytes <= 0) return;
            pos += (size_t)step.bytes;
        }
        if (pos != frames[s->from].at) return;
    }
    ZoltMp3_Copy(s->start.d, s->dec.d);

    const size_t stop = last ? size : frames[s->to].at;
    // The stretch's own frames in the result: a frame that reaches outside
    // them (or outside the kept part) goes through the scratch buffer, since
    // a damaged one may write a whole frame's room.
    const uint64_t regionFrom = std::max<uint64_t>(frames[s->from].first, keep.from);
    const uint64_t regionTo =
        std::min<uint64_t>(last ? frames.back().first + frames.back().frames : frames[s->to].first, keep.to);
    size_t next = s->from;
    while (last || pos < stop) {
        const bool expected = next < s->to && pos == frames[next].at;
        const uint64_t first = expected ? frames[next].first : 0;
        int16_t* dst = scratch;
        if (expected && first >= regionFrom && first * channels + ZOLT_MP3_FRAME_SAMPLES <= regionTo * channels)
            dst = out + (first - keep.from) * channels;
        const int got = ZoltMp3_Frame(s->dec.d, data + pos, (int)(size - pos), dst, &step);
        if (got > 0) {
            if (!expected || (uint32_t)got != frames[next].frames || (uint32_t)step.channels != channels) return;
            if (dst == scratch) Place(scratch, first, (uint32_t)got, channels, keep, out);
            next++;
        }
        if (step.bytes <= 0) break;
        pos += (size_t)step.bytes;
    }
    if (next != s->to || (!last && pos != stop)) return;
    if (!last) ZoltMp3_Copy(s->end.d, s->dec.d);
    s->ok = true;
}

// The decode in stretches; false, with `out` untouched, when the file is
// left to the plain decode (too short, or anything the stretches cannot
// reproduce exactly).
bool DecodeStretches(const uint8_t* data, size_t size, unsigned threads, unsigned minFrames, AudioDecoded* out,
                     uint64_t* front, unsigned* stretches)
{
    if (size > (size_t)INT_MAX || threads < 2) return false;
    std::vector<Mp3Frame> frames;
    uint32_t channels = 0, rate = 0;
    Survey survey;
    try {
        if (!WalkFrames(data, size, &frames, &channels, &rate, &survey)) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Several stretches a thread, each taken by whichever thread is free: a
    // thread slowed by other work on the machine holds up only the stretch
    // it is on.
    constexpr size_t kStretchesPerThread = 4;
    const size_t count =
        std::min<size_t>((size_t)threads * kStretchesPerThread, frames.size() / (minFrames ? minFrames : 1));
    if (count < 2) return false;

    const Keep keep = Trim(survey, frames.back().first + frames.back().frames);
    if (keep.to == keep.from || keep.to - keep.from > AUDIODEC_MAX_FRAMES) return false;
    const size_t bytes = (size_t)(keep.to - keep.from) * channels * sizeof(int16_t);
    int16_t* buf = (int16_t*)AudioDec_Alloc(bytes);
    if (!buf) return false;

    std::unique_ptr<Stretch[]> parts(new (std::nothrow) Stretch[count]);
    if (!parts) {
        free(buf);
        return false;
    }
    for (size_t k = 0; k < count; k++) {
        parts[k].from = frames.size() * k / count;
        parts[k].to = frames.size() * (k + 1) / count;
    }
    AudioDec_Parallel(count, threads,
                      [&](size_t k, unsigned) { DecodeStretch(data, size, frames, channels, keep, buf, &parts[k]); });

    bool same = true;
    for (size_t k = 0; k < count && same; k++)
        same = parts[k].ok && (k == 0 || ZoltMp3_SameState(parts[k - 1].end.d, parts[k].start.d));
    if (!same) {
        free(buf);
        return false;
    }
    Deliver(buf, keep, channels, rate, survey.damaged, out, front);
    if (stretches) *stretches = (unsigned)count;
    return true;
}

} // namespace

int AudioDec_DecodeMp3(const uint8_t* data, size_t size, AudioDecoded* out, uint64_t* front, char* err, size_t errSize,
                       unsigned threads, unsigned minFrames, unsigned* stretches)
{
    if (stretches) *stretches = 1;
    *front = 0;
    if (DecodeStretches(data, size, threads, minFrames, out, front, stretches)) return 1;
    return DecodePlain(data, size, out, front, err, errSize);
}
