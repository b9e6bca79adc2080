// audiodec_flac.cpp -- whole FLAC files decoded in stretches on several
// threads.
//
// FLAC frames decode independently of each other, and each one's header
// says which sample it starts at. The file is cut into stretches of about a
// quarter of a megabyte, each starting where a frame header is; where the
// cuts fall depends on the bytes alone, never on the number of threads. Each
// stretch is decoded by a decoder of its own, which reads the file's
// metadata and then that stretch's bytes, and writes every frame where its
// first sample belongs. The result is the plain decode's only when the
// frames of all the stretches follow each other without a gap or an
// overlap from sample 0 on, each one checked by its checksum; anything else
// (a cut inside a frame, a damaged frame that the decoder passes over, a
// stream longer than its header says) leaves the file to the plain decode.
#include "audiodec.h"
#include "audiodec_internal.h"

#include "flac_frames.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// How far past its place a stretch looks for the start of a frame: more than
// the largest frame a stream of up to eight channels can hold.
constexpr size_t kFrameSearch = 1024 * 1024;

// The file as one stretch's decoder sees it: the metadata, then the
// stretch's bytes.
struct View {
    const uint8_t* head;
    size_t headSize;
    const uint8_t* body;
    size_t bodySize;
    size_t pos = 0;

    size_t Size() const { return headSize + bodySize; }
};

size_t Read(void* user, void* out, size_t bytes)
{
    View* v = (View*)user;
    size_t done = 0;
    while (done < bytes && v->pos < v->Size()) {
        const bool inHead = v->pos < v->headSize;
        const uint8_t* from = inHead ? v->head + v->pos : v->body + (v->pos - v->headSize);
        const size_t left = inHead ? v->headSize - v->pos : v->Size() - v->pos;
        const size_t n = std::min(bytes - done, left);
        memcpy((uint8_t*)out + done, from, n);
        done += n;
        v->pos += n;
    }
    return done;
}

int Seek(void* user, int offset, int fromStart)
{
    View* v = (View*)user;
    const int64_t to = (fromStart ? 0 : (int64_t)v->pos) + offset;
    if (to < 0 || (uint64_t)to > v->Size()) return 0;
    v->pos = (size_t)to;
    return 1;
}

// True when a frame header of a stream of `channels` starts at `p` (`n`
// bytes to the end): the sync code, fields that are not reserved, and the
// header's checksum. Frame data can hold the sync code by chance; its
// checksum then fails but for one time in 256.
bool FrameHeaderAt(const uint8_t* p, size_t n, uint32_t channels)
{
    if (n < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return false;
    const uint32_t blockSize = p[2] >> 4, rate = p[2] & 15, assignment = p[3] >> 4, sampleSize = (p[3] >> 1) & 7;
    if (blockSize == 0 || rate == 15 || assignment > 10 || sampleSize == 3 || (p[3] & 1)) return false;
    if ((assignment < 8 ? assignment + 1 : 2) != channels) return false;
    size_t len = 4;
    // The frame or sample number, in the extended UTF-8 coding.
    uint32_t extra = 0;
    if (p[4] == 0xFF) return false;
    for (uint8_t c = p[4]; c & 0x80; c <<= 1) extra++;
    if (extra == 1) return false;
    len += extra ? extra : 1;
    len += blockSize == 6 ? 1 : blockSize == 7 ? 2 : 0;
    len += rate == 12 ? 1 : rate == 13 || rate == 14 ? 2 : 0;
    if (n < len + 1) return false;
    uint8_t crc = 0;
    for (size_t i = 0; i < len; i++) {
        crc ^= p[i];
        for (int b = 0; b < 8; b++) crc = (uint8_t)(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc == p[len];
}

struct Stretch {
    View view;                   // the metadata, then its bytes
    ZoltFlac* f = nullptr;
    uint64_t first = UINT64_MAX; // the sample its first frame starts at
    uint64_t end = 0;            // the sample after its last frame
    int16_t head[8];             // its first frame of samples
    bool ok = false;
};

// Opens a stretch's decoder and decodes its first frame of samples, after
// which the decoder's header says where the stretch starts.
void OpenStretch(uint32_t channels, uint32_t rate, Stretch* s)
{
    ZoltFlacInfo info;
    s->f = ZoltFlac_Open(Read, Seek, &s->view, &info);
    if (!s->f || info.channels != channels || info.rate != rate || ZoltFlac_Read(s->f, 1, s->head) != 1) return;
    uint32_t n = 0;
    ZoltFlac_Frame(s->f, &s->first, &n);
}

// Decodes the rest of a stretch into `out`, frame after frame from its
// first, all of them before `limit`, the next stretch's first sample.
void DecodeStretch(uint32_t channels, uint64_t limit, int16_t* out, Stretch* s)
{
    const int16_t* head = s->head;
    int16_t one[8];
    s->end = s->first;
    do {
        uint64_t at = 0;
        uint32_t n = 0;
        ZoltFlac_Frame(s->f, &at, &n);
        if (at != s->end || n == 0 || limit - at < n) return;
        int16_t* dst = out + (size_t)at * channels;
        memcpy(dst, head, channels * sizeof(int16_t));
        if (n > 1 && ZoltFlac_Read(s->f, n - 1, dst + channels) != n - 1) return;
        s->end = at + n;
        head = one;
    } while (ZoltFlac_Read(s->f, 1, one) == 1);
    s->ok = true;
}

} // namespace

bool AudioDec_FlacStretches(const uint8_t* data, size_t size, unsigned threads, size_t stretchBytes, AudioDecoded* out)
{
    if (threads < 2 || stretchBytes == 0 || size / 2 < stretchBytes) return false;
    // The stream as the plain decode opens it: its format, the length its
    // header promises, and where its frames begin.
    View whole{data, 0, data, size};
    ZoltFlacInfo info;
    ZoltFlac* f = ZoltFlac_Open(Read, Seek, &whole, &info);
    if (!f) return false;
    ZoltFlac_Close(f);
    const uint32_t channels = info.channels, rate = info.rate;
    const uint64_t promised = info.frames, audioStart = info.audioStart;
    if (channels < 1 || channels > 8 || rate < 1000 || rate > 384000 || promised == 0 ||
        promised > AUDIODEC_MAX_FRAMES || promised > (uint64_t)size * 8 || audioStart >= size)
        return false;

    // Where the stretches start: at the first frame header from each
    // stretch's share of the bytes on.
    std::vector<size_t> starts;
    std::vector<Stretch> parts;
    try {
        starts.push_back((size_t)audioStart);
        for (size_t target = audioStart + stretchBytes; target + stretchBytes / 2 < size; target += stretchBytes) {
            const size_t stop = std::min(size - 1, target + kFrameSearch);
            size_t at = target;
            while (at < stop && !FrameHeaderAt(data + at, size - at, channels)) at++;
            if (at >= stop) break;
            starts.push_back(at);
            target = at;
        }
        parts.resize(starts.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (parts.size() < 2) return false;
    for (size_t k = 0; k < parts.size(); k++) {
        const size_t from = starts[k], to = k + 1 < parts.size() ? starts[k + 1] : size;
        // The first stretch is the file's start; the others have the
        // metadata in front of their bytes.
        parts[k].view = k == 0 ? View{data, 0, data, to} : View{data, (size_t)audioStart, data + from, to - from};
    }

    const size_t bytes = (size_t)promised * channels * sizeof(int16_t);
    int16_t* buf = (int16_t*)AudioDec_Alloc(bytes);
    bool chained = buf != nullptr;
    if (chained)
        AudioDec_Parallel(parts.size(), threads, [&](size_t k, unsigned) { OpenStretch(channels, rate, &parts[k]); });
    // Each stretch then decodes up to where the next one starts, so that no
    // two write the same samples.
    for (size_t k = 0; k < parts.size() && chained; k++)
        chained = parts[k].first < promised && (k == 0 ? parts[k].first == 0 : parts[k].first > parts[k - 1].first);
    if (chained)
        AudioDec_Parallel(parts.size(), threads, [&](size_t k, unsigned) {
            DecodeStretch(channels, k + 1 < parts.size() ? parts[k + 1].first : promised, buf, &parts[k]);
        });
    for (size_t k = 0; k < parts.size() && chained; k++)
        chained = parts[k].ok && (k + 1 == parts.size() || parts[k].end == parts[k + 1].first);
    for (Stretch& s : parts)
        ZoltFlac_Close(s.f);
    if (!chained) {
        free(buf);
        return false;
    }
    out->pcm = buf;
    out->frames = (uint32_t)parts.back().end;
    out->channels = channels;
    out->rate = rate;
    out->expectedFrames = (uint32_t)promised;
    out->damaged = parts.back().end < promised;
    return true;
}
