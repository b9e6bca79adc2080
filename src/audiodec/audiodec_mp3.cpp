// audiodec_mp3.cpp -- whole MP3 files decoded in stretches on separate threads.
//
// A first pass follows the frames without decoding them and notes where
// each one starts and how many samples it gives, which fixes the length of
// the result and where every stretch writes. A stretch then starts a few
// frames early, so that its bit reservoir and its synthesis filter hold what
// the plain decode's would, drops what those frames give, and decodes its
// own frames straight into the result. When every stretch has finished, the
// decoder state that each one reached where the next begins is compared with
// the state the next one began with: equal states decode the same samples
// from there on, so the stretches put together are the plain decode's
// samples, bit for bit. Anything else (a frame that decodes differently than
// the first pass said, a channel count that changes, states that differ
// where the stretches meet) leaves the file to the plain decode. One kind of
// damage escapes this: a frame whose Huffman data runs past its main data
// makes miniaudio read on into the rest of its stack buffer, so its samples
// depend on what that buffer last held, in the plain decode as in a stretch.
#include "audiodec.h"
#include "audiodec_internal.h"
#include "mp3_frames.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kMinRate = 1000;
constexpr uint32_t kMaxRate = 384000;
// Bytes of main data a frame can reach back for, and at most what a frame
// spends on its header, check word and side information.
constexpr size_t kReservoirBytes = 511;
constexpr size_t kFrameOverhead = 4 + 2 + 32;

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

struct Stretch {
    size_t from = 0, to = 0; // frames [from, to) of the first pass
    Decoder dec, start, end; // start: the state at `from`; end: the state reached at `to`
    bool ok = false;
};

// Follows the frames as the plain decode steps through them; false when the
// file is one the stretches cannot reproduce.
bool WalkFrames(const uint8_t* data, size_t size, std::vector<Mp3Frame>* frames, uint32_t* channels, uint32_t* rate)
{
    Decoder walk;
    if (!walk.d) return false;
    uint64_t total = 0;
    size_t pos = 0;
    for (;;) {
        int step = 0, ch = 0, hz = 0;
        const int got = ZoltMp3_Frame(walk.d, data + pos, (int)(size - pos), nullptr, &step, &ch, &hz);
        if (got > 0) {
            if (frames->empty()) {
                *channels = (uint32_t)ch;
                *rate = (uint32_t)hz;
            } else if ((uint32_t)ch != *channels) {
                return false; // the plain decode copies such frames its own way
            }
            frames->push_back({(uint32_t)pos, (uint32_t)total, (uint32_t)got});
            total += (uint64_t)got;
            if (total > AUDIODEC_MAX_FRAMES) return false;
        }
        if (step <= 0) break;
        pos += (size_t)step;
    }
    return !frames->empty() && *rate >= kMinRate && *rate <= kMaxRate;
}

// Decodes stretch `s` into `out`; ok only when every frame decoded as the
// first pass said.
void DecodeStretch(const uint8_t* data, size_t size, const std::vector<Mp3Frame>& frames, uint32_t channels,
                   int16_t* out, Stretch* s)
{
    if (!s->dec.d || !s->start.d || !s->end.d) return;
    const bool last = s->to == frames.size();
    int16_t scratch[ZOLT_MP3_FRAME_SAMPLES];
    size_t pos = 0;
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
            int step = 0, ch = 0, hz = 0;
            ZoltMp3_Frame(s->dec.d, data + pos, (int)(size - pos), scratch, &step, &ch, &hz);
            if (step <= 0) return;
            pos += (size_t)step;
        }
        if (pos != frames[s->from].at) return;
    }
    ZoltMp3_Copy(s->start.d, s->dec.d);

    const size_t stop = last ? size : frames[s->to].at;
    const size_t regionEnd =
        (size_t)(last ? frames.back().first + frames.back().frames : frames[s->to].first) * channels;
    size_t next = s->from;
    while (last || pos < stop) {
        const bool expected = next < s->to && pos == frames[next].at;
        const size_t at = expected ? (size_t)frames[next].first * channels : 0;
        // A frame near the end of the stretch goes through the scratch
        // buffer: a damaged one may write a whole frame's room.
        int16_t* dst = expected && at + ZOLT_MP3_FRAME_SAMPLES <= regionEnd ? out + at : scratch;
        int step = 0, ch = 0, hz = 0;
        const int got = ZoltMp3_Frame(s->dec.d, data + pos, (int)(size - pos), dst, &step, &ch, &hz);
        if (got > 0) {
            if (!expected || (uint32_t)got != frames[next].frames || (uint32_t)ch != channels) return;
            if (dst == scratch) memcpy(out + at, scratch, (size_t)got * channels * sizeof(int16_t));
            next++;
        }
        if (step <= 0) break;
        pos += (size_t)step;
    }
    if (next != s->to || (!last && pos != stop)) return;
    if (!last) ZoltMp3_Copy(s->end.d, s->dec.d);
    s->ok = true;
}

} // namespace

bool AudioDec_Mp3Stretches(const uint8_t* data, size_t size, unsigned threads, unsigned minFrames, AudioDecoded* out,
                           unsigned* stretches)
{
    if (size > (size_t)INT_MAX || threads < 2) return false;
    std::vector<Mp3Frame> frames;
    uint32_t channels = 0, rate = 0;
    try {
        if (!WalkFrames(data, size, &frames, &channels, &rate)) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    const size_t count = std::min<size_t>(threads, frames.size() / (minFrames ? minFrames : 1));
    if (count < 2) return false;

    const uint32_t total = frames.back().first + frames.back().frames;
    const size_t bytes = (size_t)total * channels * sizeof(int16_t);
    int16_t* buf = (int16_t*)malloc(bytes);
    if (!buf) return false;
    AdviseHugePages(buf, bytes);

    std::unique_ptr<Stretch[]> parts(new (std::nothrow) Stretch[count]);
    if (!parts) {
        free(buf);
        return false;
    }
    for (size_t k = 0; k < count; k++) {
        parts[k].from = frames.size() * k / count;
        parts[k].to = frames.size() * (k + 1) / count;
    }
    auto work = [&](size_t k) { DecodeStretch(data, size, frames, channels, buf, &parts[k]); };
    std::vector<std::thread> pool;
    size_t started = 1;
    try {
        pool.reserve(count - 1);
        for (; started < count; started++) pool.emplace_back(work, started);
    } catch (const std::exception&) {
        // The stretches whose thread did not start are decoded here.
    }
    work(0);
    for (size_t k = started; k < count; k++) work(k);
    for (std::thread& t : pool) t.join();

    bool same = true;
    for (size_t k = 0; k < count && same; k++)
        same = parts[k].ok && (k == 0 || ZoltMp3_SameState(parts[k - 1].end.d, parts[k].start.d));
    if (!same) {
        free(buf);
        return false;
    }
    out->pcm = buf;
    out->frames = total;
    out->channels = channels;
    out->rate = rate;
    if (stretches) *stretches = (unsigned)count;
    return true;
}
