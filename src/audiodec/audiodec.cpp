// audiodec.cpp -- format detection, loop tags and decoding of whole audio files.
#include "audiodec.h"

#include <miniaudio.h>
#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.c>

#include "audiodec_internal.h"
#include "stb_vorbis_session.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kMinRate = 1000;
constexpr uint32_t kMaxRate = 384000;
constexpr uint32_t kMaxChannels = 8;
constexpr int64_t kMaxTagValue = 2147483647;
// Ogg pages are looked for only near the start: the comment header is the
// second packet, and a damaged file must not make us walk all of it.
constexpr size_t kOggTagWindow = 1024 * 1024;

struct Tags {
    int64_t start = -1;
    int64_t length = -1;
    int64_t end = -1;
};

int Fail(char* err, size_t errSize, const char* phrase)
{
    if (err && errSize) snprintf(err, errSize, "%s", phrase);
    return 0;
}

// Hands the decoded samples to the caller, or frees them and names the failure.
int Finish(int16_t* buf, uint32_t frames, uint32_t channels, uint32_t rate, const char* failure, AudioDecoded* out,
           char* err, size_t errSize)
{
    if (failure) {
        free(buf);
        return Fail(err, errSize, failure);
    }
    out->pcm = buf;
    out->frames = frames;
    out->channels = channels;
    out->rate = rate;
    return 1;
}

uint32_t U32LE(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
uint32_t U32BE(const uint8_t* p) { return ((uint32_t)p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
uint32_t Synchsafe(const uint8_t* p) { return ((p[0] & 0x7F) << 21) | ((p[1] & 0x7F) << 14) | ((p[2] & 0x7F) << 7) | (p[3] & 0x7F); }

bool KeyIs(const uint8_t* key, size_t len, const char* name)
{
    if (strlen(name) != len) return false;
    for (size_t i = 0; i < len; i++) {
        uint8_t c = key[i];
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (c != (uint8_t)name[i]) return false;
    }
    return true;
}

int64_t ParseTagValue(const uint8_t* v, size_t len)
{
    size_t i = 0;
    while (i < len && (v[i] == ' ' || v[i] == '\t')) i++;
    if (i == len || v[i] < '0' || v[i] > '9') return -1;
    int64_t value = 0;
    for (; i < len && v[i] >= '0' && v[i] <= '9'; i++) {
        value = value * 10 + (v[i] - '0');
        if (value > kMaxTagValue) return -1;
    }
    return value;
}

void ReadTag(Tags* tags, const uint8_t* key, size_t keyLen, const uint8_t* value, size_t valueLen)
{
    if (KeyIs(key, keyLen, "LOOPSTART")) tags->start = ParseTagValue(value, valueLen);
    else if (KeyIs(key, keyLen, "LOOPLENGTH")) tags->length = ParseTagValue(value, valueLen);
    else if (KeyIs(key, keyLen, "LOOPEND")) tags->end = ParseTagValue(value, valueLen);
}

void ReadVorbisComments(const uint8_t* p, size_t len, Tags* tags)
{
    if (len < 4) return;
    uint64_t vendor = U32LE(p);
    if (vendor + 8 > len) return;
    size_t pos = 4 + (size_t)vendor;
    uint32_t count = U32LE(p + pos);
    pos += 4;
    for (uint32_t i = 0; i < count; i++) {
        if (pos + 4 > len) return;
        uint64_t n = U32LE(p + pos);
        pos += 4;
        if (n > len - pos) return;
        const uint8_t* text = p + pos;
        const uint8_t* eq = (const uint8_t*)memchr(text, '=', (size_t)n);
        if (eq) ReadTag(tags, text, (size_t)(eq - text), eq + 1, (size_t)(text + n - eq - 1));
        pos += (size_t)n;
    }
}

// Walks the chunks once for the loop and the format chunk's channel count
// and rate. miniaudio frees memory it does not own when a WAV file has more
// channels than it supports, so those counts are checked before it sees them.
// It keeps the last format chunk where this walk would read the first, so a
// file with a second format chunk, or a short one, is refused outright.
struct WavInfo {
    bool haveFormat = false;
    bool badFormat = false;
    uint32_t channels = 0, rate = 0;
};

WavInfo ReadWavChunks(const uint8_t* p, size_t size, Tags* tags)
{
    WavInfo info;
    bool haveLoop = false;
    size_t pos = 12;
    while (pos + 8 <= size) {
        uint64_t len = U32LE(p + pos + 4);
        if (len > size - pos - 8) break;
        const uint8_t* body = p + pos + 8;
        if (!haveLoop && memcmp(p + pos, "smpl", 4) == 0 && len >= 60 && U32LE(body + 28) != 0) {
            tags->start = U32LE(body + 44);
            tags->end = (int64_t)U32LE(body + 48) + 1;
            haveLoop = true;
        } else if (memcmp(p + pos, "fmt ", 4) == 0) {
            if (info.haveFormat || len < 16) info.badFormat = true;
            info.haveFormat = true;
            info.channels = body[2] | (body[3] << 8);
            info.rate = U32LE(body + 4);
        }
        pos += 8 + (size_t)len + (len & 1);
    }
    return info;
}

} // namespace

// Grows a sample buffer to hold at least `need` frames, doubling up to `cap`.
// The new block is advised before the old samples are copied in; realloc
// would copy them first, a small page at a time.
bool AudioDec_Grow(int16_t** buf, uint32_t* capFrames, uint32_t need, uint32_t cap, uint32_t channels)
{
    if (need <= *capFrames) return true;
    uint64_t next = *capFrames ? *capFrames : need;
    while (next < need) next *= 2;
    if (next > cap) next = cap;
    const size_t bytes = (size_t)next * channels * sizeof(int16_t);
    int16_t* p = (int16_t*)AudioDec_Alloc(bytes);
    if (!p) return false;
    if (*buf) memcpy(p, *buf, (size_t)*capFrames * channels * sizeof(int16_t));
    free(*buf);
    *buf = p;
    *capFrames = (uint32_t)next;
    return true;
}

// stb_vorbis trusts the lengths in the comment header and writes out of
// bounds when they lie, so the header is checked here first, its pages read
// the way stb_vorbis reads them. The file must start the standard way: the
// 30-byte identification packet alone on the first page, then the comment
// packet from the second page on, each further page of it marked as
// continuing the packet. A page without segments is refused: stb_vorbis
// would take the previous page's first segment length for it.
bool OggCommentHeaderSound(const uint8_t* p, size_t size)
{
    constexpr uint8_t kContinued = 1, kFirst = 2, kLast = 4;
    auto pageStarts = [&](size_t at) { return at + 27 <= size && memcmp(p + at, "OggS", 4) == 0 && p[at + 4] == 0; };
    if (size < 58 || !pageStarts(0) || (p[5] & (kContinued | kFirst | kLast)) != kFirst || p[26] != 1 || p[27] != 30)
        return false;
    std::vector<uint8_t> packet;
    size_t page = 58;
    bool done = false;
    for (bool first = true; !done; first = false) {
        if (!pageStarts(page) || (!first && !(p[page + 5] & kContinued))) return false;
        size_t segs = p[page + 26];
        if (segs == 0 || segs > size - page - 27) return false;
        size_t data = page + 27 + segs;
        for (size_t i = 0; i < segs && !done; i++) {
            size_t len = p[page + 27 + i];
            if (len > size - data) return false;
            packet.insert(packet.end(), p + data, p + data + len);
            data += len;
            done = len < 255;
        }
        if (!done && packet.size() > kOggTagWindow) return false;
        page = data;
    }
    const size_t n = packet.size();
    if (n < 7 + 4 || memcmp(packet.data(), "\x03vorbis", 7) != 0) return false;
    size_t pos = 7;
    uint64_t vendor = U32LE(&packet[pos]);
    if (vendor > n - pos - 4 || n - pos - 4 - vendor < 4) return false;
    pos += 4 + (size_t)vendor;
    uint32_t count = U32LE(&packet[pos]);
    pos += 4;
    for (uint32_t i = 0; i < count; i++) {
        if (n - pos < 4) return false;
        uint64_t len = U32LE(&packet[pos]);
        pos += 4;
        if (len > n - pos) return false;
        pos += (size_t)len;
    }
    return pos < n; // the framing byte
}

namespace {

void ReadFlacTags(const uint8_t* p, size_t size, Tags* tags)
{
    size_t pos = 4;
    while (pos + 4 <= size) {
        uint8_t type = p[pos];
        size_t len = ((size_t)p[pos + 1] << 16) | (p[pos + 2] << 8) | p[pos + 3];
        if (len > size - pos - 4) return;
        if ((type & 0x7F) == 4 && len > 7) ReadVorbisComments(p + pos + 4, len, tags);
        if (type & 0x80) return;
        pos += 4 + len;
    }
}

void ReadOggTags(const uint8_t* p, size_t size, Tags* tags)
{
    size_t limit = size < kOggTagWindow ? size : kOggTagWindow;
    size_t pos = 0;
    while (pos + 27 <= limit) {
        size_t segs = p[pos + 26];
        if (segs > limit - pos - 27) return;
        size_t dataLen = 0;
        for (size_t i = 0; i < segs; i++) dataLen += p[pos + 27 + i];
        size_t data = pos + 27 + segs;
        if (dataLen > limit - data) return;
        if (dataLen > 6 && memcmp(p + data, "\x03vorbis", 7) == 0) {
            if (dataLen > 14) ReadVorbisComments(p + data + 7, dataLen - 7, tags);
            return;
        }
        pos = data + dataLen;
    }
}

void ReadId3Tags(const uint8_t* p, size_t size, Tags* tags)
{
    if (size <= 9 || memcmp(p, "ID3", 3) != 0) return;
    uint8_t version = p[3], flags = p[5];
    if ((version != 3 && version != 4) || (flags & 0x80)) return;
    size_t end = (size_t)Synchsafe(p + 6) + 10;
    if (end > size) end = size;
    size_t pos = 10;
    if (flags & 0x40) {
        if (pos + 4 > end) return;
        uint64_t ext = version == 4 ? Synchsafe(p + pos) : (uint64_t)U32BE(p + pos) + 4;
        if (ext > end - pos) return;
        pos += (size_t)ext;
    }
    while (pos + 10 <= end && p[pos] != 0) {
        uint64_t len = version == 4 ? Synchsafe(p + pos + 4) : U32BE(p + pos + 4);
        if (len > end - pos - 10) return;
        const uint8_t* body = p + pos + 10;
        if (memcmp(p + pos, "TXXX", 4) == 0 && len > 2 && (body[0] == 0 || body[0] == 3)) {
            const uint8_t* desc = body + 1;
            const uint8_t* stop = body + len;
            const uint8_t* zero = (const uint8_t*)memchr(desc, 0, (size_t)(stop - desc));
            if (zero) {
                const uint8_t* value = zero + 1;
                const uint8_t* valueEnd = (const uint8_t*)memchr(value, 0, (size_t)(stop - value));
                if (!valueEnd) valueEnd = stop;
                ReadTag(tags, desc, (size_t)(zero - desc), value, (size_t)(valueEnd - value));
            }
        }
        pos += 10 + (size_t)len;
    }
}

int DecodeMa(const uint8_t* data, size_t size, ma_encoding_format hint, AudioDecoded* out, char* err, size_t errSize)
{
    ma_decoder_config config = ma_decoder_config_init(ma_format_s16, 0, 0);
    config.encodingFormat = hint;
    ma_decoder dec;
    if (ma_decoder_init_memory(data, size, &config, &dec) != MA_SUCCESS) return Fail(err, errSize, "can't be decoded");

    ma_format format;
    ma_uint32 channels = 0, rate = 0;
    if (ma_decoder_get_data_format(&dec, &format, &channels, &rate, nullptr, 0) != MA_SUCCESS || channels < 1 ||
        channels > kMaxChannels || rate < kMinRate || rate > kMaxRate) {
        ma_decoder_uninit(&dec);
        return Fail(err, errSize, "has an unusable channel count or rate");
    }

    constexpr uint32_t kChunk = 4096;
    constexpr uint32_t kCap = AUDIODEC_MAX_FRAMES + kChunk;
    int16_t* buf = nullptr;
    uint32_t cap = 0, used = 0;
    const char* failure = nullptr;
    // WAV and FLAC headers give the length, which saves the copies of
    // doubling; the buffer still grows if the header understated it. A
    // header can lie, so the guess never passes 8 frames per byte of file.
    uint32_t start = 65536;
    ma_uint64 length = 0;
    if (ma_decoder_get_length_in_pcm_frames(&dec, &length) != MA_SUCCESS) length = 0;
    const ma_uint64 promised = length;
    if (length > (ma_uint64)size * 8) length = (ma_uint64)size * 8;
    if (length > start) start = length < kCap - kChunk ? (uint32_t)length + kChunk : kCap;
    if (!AudioDec_Grow(&buf, &cap, start, kCap, channels)) failure = "out of memory";
    while (!failure) {
        if (!AudioDec_Grow(&buf, &cap, used + kChunk, kCap, channels)) {
            failure = "out of memory";
            break;
        }
        ma_uint64 got = 0;
        ma_result r = ma_decoder_read_pcm_frames(&dec, buf + (size_t)used * channels, kChunk, &got);
        used += (uint32_t)got;
        if (used > AUDIODEC_MAX_FRAMES) failure = "is longer than ten minutes";
        if (r != MA_SUCCESS || got == 0) break;
    }
    ma_decoder_uninit(&dec);
    // A file cut short, or a FLAC file with a frame that fails its check,
    // decodes to fewer frames than its header promises.
    out->expectedFrames = (uint32_t)std::min<ma_uint64>(promised, UINT32_MAX);
    out->damaged = used < promised;
    return Finish(buf, used, channels, rate, failure ? failure : used ? nullptr : "holds no samples", out, err, errSize);
}

// stb_vorbis's own conversion to 16 bits, in a loop the compiler can
// vectorise: adding the magic number rounds x × 32768 into the float's low
// mantissa bits.
void ToShorts(float* const* pcm, uint32_t channels, uint32_t frames, int16_t* out)
{
    constexpr float kMagic = 1.5f * (1 << 8) + 0.5f / (1 << 15);
    constexpr uint32_t kAddend = ((150u - 15u) << 23) + (1u << 22);
    auto one = [](float x) {
        float f = x + kMagic;
        uint32_t bits;
        memcpy(&bits, &f, sizeof bits);
        // Unsigned, so a huge sample wraps instead of overflowing: every
        // float outside the 16-bit range still lands outside it and clamps.
        int32_t v = (int32_t)(bits - kAddend);
        if ((uint32_t)v + 32768u > 65535u) v = v < 0 ? -32768 : 32767;
        return (int16_t)v;
    };
    if (channels == 2) {
        const float* l = pcm[0];
        const float* r = pcm[1];
        for (uint32_t i = 0; i < frames; i++) {
            out[2 * i] = one(l[i]);
            out[2 * i + 1] = one(r[i]);
        }
        return;
    }
    for (uint32_t c = 0; c < channels; c++) {
        const float* src = pcm[c];
        int16_t* dst = out + c;
        for (uint32_t i = 0; i < frames; i++) dst[(size_t)i * channels] = one(src[i]);
    }
}

enum class Parallel { Done, Failed, Plain };
Parallel DecodeOggStretches(const uint8_t* data, size_t size, uint32_t channels, unsigned threads, AudioDecoded* out,
                            const char** failure, unsigned* stretches);

int DecodeOgg(const uint8_t* data, size_t size, AudioDecoded* out, char* err, size_t errSize, unsigned threads,
              unsigned* stretches)
{
    if (stretches) *stretches = 1;
    if (size > (size_t)kMaxTagValue) return Fail(err, errSize, "is too large");
    if (!OggCommentHeaderSound(data, size)) return Fail(err, errSize, "can't be decoded (Ogg Vorbis)");
    // Everything stb_vorbis allocates goes when the session ends: some of
    // its failure paths forget what they allocated.
    ZoltVorbisSession session;
    ZoltVorbis_BeginSession(&session);
    int error = 0;
    stb_vorbis* v = stb_vorbis_open_memory(data, (int)size, &error, nullptr);
    if (!v) {
        ZoltVorbis_EndSession(&session);
        return Fail(err, errSize, "can't be decoded (Ogg Vorbis)");
    }
    stb_vorbis_info info = stb_vorbis_get_info(v);
    uint32_t channels = (uint32_t)info.channels;
    if (info.channels < 1 || channels > kMaxChannels || info.sample_rate < kMinRate || info.sample_rate > kMaxRate) {
        stb_vorbis_close(v);
        ZoltVorbis_EndSession(&session);
        return Fail(err, errSize, "has an unusable channel count or rate");
    }
    if (threads > 1) {
        stb_vorbis_close(v);
        ZoltVorbis_EndSession(&session);
        const char* failure = nullptr;
        switch (DecodeOggStretches(data, size, channels, threads, out, &failure, stretches)) {
        case Parallel::Done:
            out->rate = info.sample_rate;
            return 1;
        case Parallel::Failed:
            return Fail(err, errSize, failure);
        case Parallel::Plain:
            break;
        }
        if (stretches) *stretches = 1;
        return DecodeOgg(data, size, out, err, errSize, 1, nullptr);
    }

    // A packet never yields more than half the longest block (8,192), so this
    // room before each packet means no decoded sample is ever cut off.
    constexpr uint32_t kPacketRoom = 8192;
    constexpr uint32_t kCap = AUDIODEC_MAX_FRAMES + kPacketRoom;
    int16_t* buf = nullptr;
    uint32_t cap = 0, used = 0;
    const char* failure = nullptr;
    if (!AudioDec_Grow(&buf, &cap, 4096, kCap, channels)) failure = "can't be decoded (Ogg Vorbis)";
    while (!failure) {
        if (!AudioDec_Grow(&buf, &cap, used + kPacketRoom, kCap, channels)) {
            failure = "can't be decoded (Ogg Vorbis)";
            break;
        }
        float** pcm = nullptr;
        int got = stb_vorbis_get_frame_float(v, nullptr, &pcm);
        if (got <= 0) break;
        if ((uint32_t)got > cap - used) got = (int)(cap - used);
        ToShorts(pcm, channels, (uint32_t)got, buf + (size_t)used * channels);
        used += (uint32_t)got;
        if (used > AUDIODEC_MAX_FRAMES) failure = "is longer than ten minutes";
    }
    stb_vorbis_close(v);
    ZoltVorbis_EndSession(&session);
    return Finish(buf, used, channels, info.sample_rate, failure ? failure : used ? nullptr : "can't be decoded (Ogg Vorbis)",
                  out, err, errSize);
}

// Whole Vorbis files decode in stretches on separate threads. A stretch
// starts on a page that starts a packet: its decoder is opened on the
// stream's header pages followed by the pages from there on, takes the
// stretch's first audio packet only for the half block it overlaps with the
// next (as stb_vorbis does with any stream's first packet), and decodes up
// to and including the next stretch's first audio packet. The samples of
// each packet depend only on it and the one before, so the stretches put
// together are the plain decode's samples, bit for bit. Anything unusual in
// the page structure, and a start packet whose decoder would drop samples
// of the next (a long block before a short one), leaves the file to the
// plain decode.
struct OggPage {
    size_t at, end;
    bool fresh;           // starts a packet: not continued, and the page before ended one
    uint32_t audioEnding; // audio packets (type bit 0, not empty) that end on this page
};

bool ReadOggPages(const uint8_t* p, size_t size, std::vector<OggPage>* pages, size_t* headerEnd, size_t* firstAudio)
{
    size_t at = 0;
    uint32_t packetsDone = 0;
    bool inPacket = false, packetAudio = false, prevEnded = true;
    *firstAudio = 0;
    while (at < size) {
        if (size - at < 27 || memcmp(p + at, "OggS", 4) != 0 || p[at + 4] != 0) return false;
        if (memcmp(p + at + 14, p + 14, 4) != 0) return false; // one stream only
        const uint8_t flags = p[at + 5];
        if (at != 0 && (flags & 2)) return false;
        const size_t segs = p[at + 26];
        if (segs == 0 || segs > size - at - 27) return false;
        size_t data = at + 27 + segs;
        OggPage page{at, 0, !(flags & 1) && prevEnded, 0};
        if ((flags & 1) == 0 && inPacket) return false;
        if ((flags & 1) && !inPacket) return false;
        for (size_t i = 0; i < segs; i++) {
            const size_t len = p[at + 27 + i];
            if (len > size - data) return false;
            if (!inPacket) {
                inPacket = true;
                packetAudio = len > 0 && (p[data] & 1) == 0;
            }
            data += len;
            if (len < 255) {
                inPacket = false;
                if (++packetsDone <= 3) {
                    if (packetsDone == 3) {
                        if (i + 1 != segs) return false; // audio must start on a page of its own
                        *headerEnd = data;
                        *firstAudio = pages->size() + 1;
                    }
                } else if (packetAudio) {
                    page.audioEnding++;
                }
            }
        }
        prevEnded = !inPacket;
        page.end = data;
        pages->push_back(page);
        at = data;
    }
    return *firstAudio != 0 && *firstAudio < pages->size();
}

struct Stretch {
    size_t page = 0;
    uint8_t* copy = nullptr;   // room for the header pages, then the pages from `page` on
    size_t upTo = 0;           // the last page copied
    stb_vorbis* v = nullptr;
    ZoltVorbisSession session{};
    int16_t* pcm = nullptr;
    uint32_t frames = 0, capFrames = 0;
    bool inBlock = false; // pcm points into the block all stretches share
    size_t region = 0;    // where its room in that block starts, in frames

    Stretch() = default;
    Stretch(const Stretch&) = delete;
    Stretch& operator=(const Stretch&) = delete;
    ~Stretch()
    {
        if (!inBlock) free(pcm);
    }
    bool endedEarly = false;
    bool tooLong = false;
    bool cut = false; // the copy stops before the end of the file
};

// Room for `need` frames in a stretch; one that outgrows its room in the
// shared block moves to a block of its own.
bool GrowStretch(Stretch* s, uint32_t need, uint32_t cap, uint32_t channels)
{
    if (need <= s->capFrames) return true;
    if (!s->inBlock) return AudioDec_Grow(&s->pcm, &s->capFrames, need, cap, channels);
    int16_t* own = nullptr;
    uint32_t ownCap = s->capFrames;
    if (!AudioDec_Grow(&own, &ownCap, need, cap, channels)) return false;
    memcpy(own, s->pcm, (size_t)s->frames * channels * sizeof(int16_t));
    s->pcm = own;
    s->capFrames = ownCap;
    s->inBlock = false;
    return true;
}

uint64_t Granule(const uint8_t* data, const OggPage& page)
{
    uint64_t g = 0;
    for (int i = 7; i >= 0; i--) g = g << 8 | data[page.at + 6 + i];
    return g;
}

constexpr uint32_t kStretchPacketRoom = 8192;
constexpr uint32_t kStretchCap = AUDIODEC_MAX_FRAMES + kStretchPacketRoom;
constexpr uint64_t kNoGranule = ~0ull;

// One parallel decode: the file's pages, its stretches, the copies they read
// and the block their samples share.
struct StretchJob {
    const uint8_t* data;
    size_t size;
    uint32_t channels;
    std::vector<OggPage> pages;
    size_t headerEnd = 0, firstAudio = 0;
    size_t lastStart = 0;  // the last page a stretch but the first may start on
    size_t audioBytes = 0; // from the first audio page to the end
    uint64_t lastGranule = 0;
    size_t count = 0;
    std::vector<Stretch> parts;
    std::vector<size_t> limit; // the page before which each stretch's start must lie
    uint8_t* copies = nullptr;
    std::atomic<bool> fallBack{false};
    int16_t* block = nullptr;
    size_t blockFrames = 0;

    ~StretchJob()
    {
        free(block);
        free(copies);
    }
};

// The pages, how many stretches, and first guesses at their starts, evenly
// by bytes; false leaves the file to the plain decode.
bool PlanStretches(StretchJob& j, unsigned threads)
{
    constexpr size_t kMinStretchBytes = 64 * 1024;
    constexpr size_t kTailPages = 4; // pages the last stretch keeps, so the end is trimmed as in the plain decode
    if (!ReadOggPages(j.data, j.size, &j.pages, &j.headerEnd, &j.firstAudio)) return false;
    if (j.pages.size() < j.firstAudio + 2 * kTailPages) return false;
    j.lastStart = j.pages.size() - kTailPages;
    j.audioBytes = j.size - j.pages[j.firstAudio].at;
    j.lastGranule = Granule(j.data, j.pages.back());
    j.count = std::min<size_t>(threads, j.audioBytes / kMinStretchBytes);
    if (j.count < 2) return false;

    // Each stretch's own thread then moves its start to a page whose first
    // audio packet drops nothing.
    j.parts = std::vector<Stretch>(j.count);
    j.parts[0].page = j.firstAudio;
    for (size_t k = 1; k < j.count; k++) {
        const size_t target = j.pages[j.firstAudio].at + j.audioBytes * k / j.count;
        size_t i = j.parts[k - 1].page + 1;
        while (i < j.lastStart && (j.pages[i].at < target || !j.pages[i].fresh)) i++;
        if (i >= j.lastStart) return false;
        j.parts[k].page = i;
    }
    j.limit.resize(j.count);
    for (size_t k = 0; k < j.count; k++) j.limit[k] = k + 1 < j.count ? j.parts[k + 1].page : j.lastStart;
    return true;
}

// Every stretch but the first reads a copy of the header pages and its own
// pages, up to a little past where the next stretch may start: room for the
// longest each may need, in one block of whole huge pages.
bool PlaceCopies(StretchJob& j)
{
    size_t copies = 0;
    for (size_t k = 1; k < j.count; k++) {
        Stretch& s = j.parts[k];
        s.upTo = k + 1 < j.count ? std::min(j.limit[k + 1] + 2, j.pages.size() - 1) : j.pages.size() - 1;
        copies += j.headerEnd + j.pages[s.upTo].end - j.pages[s.page].at;
    }
    j.copies = (uint8_t*)AudioDec_Alloc(copies);
    if (!j.copies) return false;
    for (size_t k = 1, at = 0; k < j.count; k++) {
        j.parts[k].copy = j.copies + at;
        at += j.headerEnd + j.pages[j.parts[k].upTo].end - j.pages[j.parts[k].page].at;
    }
    return true;
}

// Where the granule positions before each stretch are all there and in
// order, each stretch's samples go where they belong in the result, so that
// nothing is moved afterwards; false when they are not.
bool PlanExactRoom(StretchJob& j)
{
    std::vector<Stretch>& parts = j.parts;
    bool exact = true;
    for (size_t k = 1; k < j.count && exact; k++) {
        uint64_t from = kNoGranule;
        for (size_t i = parts[k].page; i-- > j.firstAudio;)
            if ((from = Granule(j.data, j.pages[i])) != kNoGranule) break;
        const uint64_t bytes = j.pages[parts[k].page].at - j.pages[parts[k - 1].page].at;
        exact = from != kNoGranule && from > parts[k - 1].region && from - parts[k - 1].region <= 1024 * bytes;
        parts[k].region = from;
    }
    const uint64_t lastFrom = parts[j.count - 1].region;
    exact = exact && j.lastGranule > lastFrom && j.lastGranule <= AUDIODEC_MAX_FRAMES &&
            j.lastGranule - lastFrom <= 1024 * (uint64_t)(j.size - j.pages[parts[j.count - 1].page].at);
    for (size_t k = 0; k < j.count && exact; k++) {
        const bool last = k + 1 == j.count;
        parts[k].capFrames = (uint32_t)((last ? j.lastGranule : parts[k + 1].region) - parts[k].region);
        if (last) parts[k].capFrames += kStretchPacketRoom;
    }
    if (exact) j.blockFrames = j.lastGranule + kStretchPacketRoom;
    return exact;
}

// Else each stretch gets the most the granule positions around it allow, or
// its share of the length by bytes if that is more, one after another.
void PlanSharedRoom(StretchJob& j)
{
    for (size_t k = 0; k < j.count; k++) {
        const bool last = k + 1 == j.count;
        const size_t first = j.parts[k].page, next = last ? j.pages.size() - 1 : j.parts[k + 1].page;
        const size_t bytes = (last ? j.size : j.pages[next].at) - j.pages[first].at;
        uint64_t before = 0, after = kNoGranule;
        for (size_t i = first; i-- > j.firstAudio;)
            if ((before = Granule(j.data, j.pages[i])) != kNoGranule) break;
        for (size_t i = next; i < j.pages.size() && after == kNoGranule; i++) after = Granule(j.data, j.pages[i]);
        const double byGranules =
            before != kNoGranule && after != kNoGranule && after > before ? (double)(after - before) : 0;
        const double byShare = (double)j.lastGranule * (double)bytes / (double)j.audioBytes * 1.05;
        // A damaged page can claim any length: the room stays within
        // 1,024 frames a byte (digital silence comes close to a frame a
        // bit). Room is only address space until it is written.
        const double room =
            std::min<double>({std::max(byGranules, byShare), (double)AUDIODEC_MAX_FRAMES, 1024.0 * (double)bytes});
        j.parts[k].region = j.blockFrames;
        j.parts[k].capFrames = (uint32_t)room + kStretchPacketRoom;
        j.blockFrames += j.parts[k].capFrames;
    }
}

// Once every stretch has its start, each gets room in one block for what it
// will decode, so that the stretches are put together by moving them down in
// place instead of copying them all to fresh memory. A stretch that still
// outgrows its room moves to a block of its own.
void PlanRoom(StretchJob& j) noexcept
{
    if (j.fallBack) return;
    if (!PlanExactRoom(j)) PlanSharedRoom(j);
    const size_t bytes = j.blockFrames * j.channels * sizeof(int16_t);
    j.block = (int16_t*)AudioDec_Alloc(bytes);
    for (Stretch& s : j.parts) {
        if (j.block) {
            s.pcm = j.block + s.region * j.channels;
            s.inBlock = true;
        } else {
            s.capFrames = 0;
        }
    }
}

struct PlanRoomOnce {
    StretchJob* job;
    void operator()() noexcept { PlanRoom(*job); }
};

// Opens stretch k's decoder on the first fresh page from its guess on whose
// first audio packet drops nothing; none falls the whole file back.
void ChooseStart(StretchJob& j, size_t k)
{
    Stretch& s = j.parts[k];
    for (size_t i = s.page; !j.fallBack && i < j.limit[k]; i++) {
        if (!j.pages[i].fresh) continue;
        const uint8_t* at = j.data;
        size_t n = j.size;
        if (k > 0) {
            s.cut = s.upTo + 1 < j.pages.size();
            memcpy(s.copy, j.data, j.headerEnd);
            memcpy(s.copy + j.headerEnd, j.data + j.pages[i].at, j.pages[s.upTo].end - j.pages[i].at);
            at = s.copy;
            n = j.headerEnd + j.pages[s.upTo].end - j.pages[i].at;
        }
        int error = 0;
        {
            // Opening fills stb_vorbis's shared checksum table.
            static std::mutex opening;
            std::lock_guard<std::mutex> lock(opening);
            s.v = stb_vorbis_open_memory(at, (int)n, &error, nullptr);
        }
        if (s.v && (k == 0 || ZoltVorbis_DiscardPending(s.v) == 0) &&
            stb_vorbis_get_info(s.v).channels == (int)j.channels) {
            s.page = i;
            break;
        }
        if (s.v) stb_vorbis_close(s.v);
        s.v = nullptr;
        if (k == 0) break;
    }
    if (!s.v) j.fallBack = true;
}

// Decodes stretch k: up to and including the next stretch's first audio
// packet, the last one to the end.
void DecodeStretch(StretchJob& j, size_t k)
{
    Stretch& s = j.parts[k];
    const bool last = k + 1 == j.count;
    uint64_t quota = 0;
    if (!last)
        for (size_t i = s.page; i < j.parts[k + 1].page; i++) quota += j.pages[i].audioEnding;
    if (!s.inBlock) {
        // No shared block: room for the stretch's share of the length
        // the last page gives, so that its samples are seldom copied
        // to a larger block. A damaged last page can claim any
        // length: the guess stays within 16 frames a byte.
        const size_t stretchEnd = last ? j.size : j.pages[j.parts[k + 1].page].at;
        const double share = (double)(stretchEnd - j.pages[s.page].at) / (double)j.audioBytes;
        const double guess = std::min<double>({(double)j.lastGranule * share * 1.05, (double)AUDIODEC_MAX_FRAMES,
                                               16.0 * (double)(stretchEnd - j.pages[s.page].at)});
        if (!AudioDec_Grow(&s.pcm, &s.capFrames, (uint32_t)guess + kStretchPacketRoom, kStretchCap, j.channels))
            j.fallBack = true;
    }
    for (uint64_t done = 0; !j.fallBack && (last || done < quota); done++) {
        float** pcm = nullptr;
        int got = stb_vorbis_get_frame_float(s.v, nullptr, &pcm);
        if (got <= 0) {
            s.endedEarly = !last;
            if (s.cut) j.fallBack = true; // it may have run out of its copy
            break;
        }
        if ((uint64_t)s.frames + (uint32_t)got > AUDIODEC_MAX_FRAMES) {
            s.tooLong = true;
            break;
        }
        if (!GrowStretch(&s, s.frames + (uint32_t)got, kStretchCap, j.channels)) {
            j.fallBack = true;
            break;
        }
        ToShorts(pcm, j.channels, (uint32_t)got, s.pcm + (size_t)s.frames * j.channels);
        s.frames += (uint32_t)got;
    }
}

void RunStretch(StretchJob& j, std::barrier<PlanRoomOnce>& sync, size_t k)
{
    Stretch& s = j.parts[k];
    ZoltVorbis_BeginSession(&s.session);
    ChooseStart(j, k);
    sync.arrive_and_wait();
    if (!j.fallBack) DecodeStretch(j, k);
    if (s.v) stb_vorbis_close(s.v);
    s.v = nullptr;
    ZoltVorbis_EndSession(&s.session);
}

// The first stretch on this thread, the others on threads of their own.
void RunStretches(StretchJob& j)
{
    std::barrier sync((std::ptrdiff_t)j.count, PlanRoomOnce{&j});
    std::vector<std::thread> pool;
    try {
        for (size_t k = 1; k < j.count; k++) pool.emplace_back(RunStretch, std::ref(j), std::ref(sync), k);
    } catch (const std::exception&) {
        // The barrier waits for every stretch: without all threads, none runs.
        j.fallBack = true;
        for (size_t k = pool.size() + 1; k < j.count; k++) (void)sync.arrive(1);
    }
    RunStretch(j, sync, 0);
    for (std::thread& t : pool) t.join();
}

// The stretches put together, as far as the plain decode would go: it
// stops at the first packet that yields nothing.
Parallel JoinStretches(StretchJob& j, AudioDecoded* out, const char** failure, unsigned* stretches)
{
    uint64_t frames = 0;
    bool tooLong = false;
    for (const Stretch& s : j.parts) {
        frames += s.frames;
        tooLong = tooLong || s.tooLong;
        if (s.endedEarly || s.tooLong) break;
    }
    if (tooLong || frames > AUDIODEC_MAX_FRAMES) {
        *failure = "is longer than ten minutes";
        return Parallel::Failed;
    }
    if (frames == 0) {
        *failure = "can't be decoded (Ogg Vorbis)";
        return Parallel::Failed;
    }
    // The stretches are moved down into place when each one's samples
    // belong at or before where its room starts; else they are copied to
    // fresh memory.
    bool inPlace = j.block && frames <= j.blockFrames;
    uint64_t at = 0;
    for (const Stretch& s : j.parts) {
        inPlace = inPlace && at <= s.region;
        at += s.frames;
        if (s.endedEarly || s.tooLong) break;
    }
    const size_t bytes = (size_t)frames * j.channels * sizeof(int16_t);
    int16_t* buf = inPlace ? j.block : (int16_t*)AudioDec_Alloc(bytes);
    if (!buf) {
        *failure = "can't be decoded (Ogg Vorbis)";
        return Parallel::Failed;
    }
    size_t used = 0;
    for (const Stretch& s : j.parts) {
        // In place, a stretch may overlap where it goes, or already be there.
        if (buf + used != s.pcm) memmove(buf + used, s.pcm, (size_t)s.frames * j.channels * sizeof(int16_t));
        used += (size_t)s.frames * j.channels;
        if (s.endedEarly || s.tooLong) break;
    }
    if (inPlace) {
        j.block = nullptr;
        if (int16_t* fitted = (int16_t*)realloc(buf, bytes)) buf = fitted;
    }
    out->pcm = buf;
    out->frames = (uint32_t)frames;
    out->channels = j.channels;
    if (stretches) *stretches = (unsigned)j.count;
    return Parallel::Done;
}

Parallel DecodeOggStretches(const uint8_t* data, size_t size, uint32_t channels, unsigned threads, AudioDecoded* out,
                            const char** failure, unsigned* stretches)
{
    StretchJob j{data, size, channels};
    if (!PlanStretches(j, threads) || !PlaceCopies(j)) return Parallel::Plain;
    RunStretches(j);
    if (j.fallBack) return Parallel::Plain;
    return JoinStretches(j, out, failure, stretches);
}

bool IsMp3Start(const uint8_t* p) { return memcmp(p, "ID3", 3) == 0 || (p[0] == 0xFF && p[1] >= 0xE0); }

// A stretch shorter than this (about 3 s at 44.1 kHz) costs more in
// starting its thread and warming its decoder than it saves.
constexpr unsigned kMp3MinStretchFrames = 128;
// FLAC stretches of about 1.5 s of CD sound, many more than threads: one
// slowed by other work on the machine holds up little.
constexpr size_t kFlacStretchBytes = 256 * 1024;

// How an Ogg Vorbis file ends, from its pages: the frames the last granule
// position of its (first) stream promises, and whether the file was cut or
// damaged: a page that is not whole or not where one belongs, or a stream
// whose last page is not marked as its end.
struct OggEnding {
    uint64_t promised = 0;
    bool cut = false;
};

OggEnding ReadOggEnding(const uint8_t* p, size_t size)
{
    OggEnding e;
    bool ended = false;
    size_t at = 0;
    while (at < size && !ended) {
        if (size - at < 27 || memcmp(p + at, "OggS", 4) != 0) break;
        const size_t segs = p[at + 26];
        if (segs > size - at - 27) break;
        size_t body = 0;
        for (size_t i = 0; i < segs; i++) body += p[at + 27 + i];
        if (body > size - at - 27 - segs) break;
        if (memcmp(p + at + 14, p + 14, 4) == 0) {
            uint64_t granule = 0;
            for (int i = 7; i >= 0; i--) granule = granule << 8 | p[at + 6 + i];
            if (granule != kNoGranule) e.promised = granule;
            ended = p[at + 5] & 4;
        }
        at += 27 + segs + body;
    }
    e.cut = !ended;
    return e;
}

unsigned Cores()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores ? cores : 1;
}

} // namespace

int AudioDec_File(const char* path, AudioDecoded* out, char* err, size_t errSize)
{
    *out = AudioDecoded{nullptr, 0, 0, 0, -1, -1, nullptr, 0, 0};
    FILE* f = fopen(path, "rb");
    if (!f) return Fail(err, errSize, "can't be opened");
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (size < 1 || (uint64_t)size > AUDIODEC_MAX_FILE) {
        fclose(f);
        return Fail(err, errSize, "is empty or larger than 256 MB");
    }
    uint8_t* data = (uint8_t*)AudioDec_Alloc((size_t)size);
    bool ok = data != nullptr;
    if (ok) {
        // A large file is read a stretch at a time on every core: the time
        // goes to the fresh pages it lands in more than to the copying.
        constexpr size_t kStretch = 2u * 1024 * 1024;
        const size_t stretches = ((size_t)size + kStretch - 1) / kStretch;
        const int fd = fileno(f);
        std::atomic<bool> cut{false};
        AudioDec_Parallel(stretches, stretches >= 4 ? Cores() : 1, [&](size_t k, unsigned) {
            for (size_t at = k * kStretch, end = std::min((size_t)size, at + kStretch); at < end;) {
                const ssize_t n = pread(fd, data + at, end - at, (off_t)at);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    cut = true;
                    return;
                }
                at += (size_t)n;
            }
        });
        ok = !cut;
    }
    fclose(f);
    if (!ok) {
        free(data);
        return Fail(err, errSize, "can't be read");
    }
    int r = AudioDec_Memory(data, (size_t)size, out, err, errSize);
    free(data);
    return r;
}

int AudioDec_Memory(const void* data, size_t size, AudioDecoded* out, char* err, size_t errSize)
{
    return AudioDec_MemoryThreads(data, size, out, err, errSize, Cores());
}

int AudioDec_MemoryThreads(const void* data, size_t size, AudioDecoded* out, char* err, size_t errSize,
                           unsigned threads)
{
    *out = AudioDecoded{nullptr, 0, 0, 0, -1, -1, nullptr, 0, 0};
    const uint8_t* p = (const uint8_t*)data;
    Tags tags;
    int ok = 0;
    // Frames the decoder took off the front (an MP3 encoder's delay): loop
    // tags count from the file's first frame and move with them.
    uint64_t front = 0;
    if (threads == 0) threads = 1;
    if (size >= 12 && memcmp(p, "RIFF", 4) == 0 && memcmp(p + 8, "WAVE", 4) == 0) {
        out->format = "wav";
        WavInfo info = ReadWavChunks(p, size, &tags);
        if (!info.haveFormat || info.badFormat) return Fail(err, errSize, "can't be decoded");
        if (info.channels < 1 || info.channels > kMaxChannels || info.rate < kMinRate || info.rate > kMaxRate)
            return Fail(err, errSize, "has an unusable channel count or rate");
        ok = DecodeMa(p, size, ma_encoding_format_wav, out, err, errSize);
    } else if (size < 3) {
        return Fail(err, errSize, "isn't WAV, FLAC, Ogg Vorbis or MP3");
    } else if (size == 3) {
        if (!IsMp3Start(p)) return Fail(err, errSize, "isn't WAV, FLAC, Ogg Vorbis or MP3");
        out->format = "mp3";
        ok = AudioDec_DecodeMp3(p, size, out, &front, err, errSize, threads, kMp3MinStretchFrames, nullptr);
    } else if (memcmp(p, "fLaC", 4) == 0) {
        out->format = "flac";
        ReadFlacTags(p, size, &tags);
        ok = AudioDec_FlacStretches(p, size, threads, kFlacStretchBytes, out) ||
             DecodeMa(p, size, ma_encoding_format_flac, out, err, errSize);
    } else if (memcmp(p, "OggS", 4) == 0) {
        out->format = "ogg";
        ReadOggTags(p, size, &tags);
        ok = DecodeOgg(p, size, out, err, errSize, threads, nullptr);
        if (ok) {
            const OggEnding ending = ReadOggEnding(p, size);
            // A cut file's last granule position is not the whole length.
            if (!ending.cut) out->expectedFrames = (uint32_t)std::min<uint64_t>(ending.promised, UINT32_MAX);
            out->damaged = ending.cut || out->frames < ending.promised;
        }
    } else if (IsMp3Start(p)) {
        out->format = "mp3";
        ReadId3Tags(p, size, &tags);
        ok = AudioDec_DecodeMp3(p, size, out, &front, err, errSize, threads, kMp3MinStretchFrames, nullptr);
    } else {
        return Fail(err, errSize, "isn't WAV, FLAC, Ogg Vorbis or MP3");
    }
    if (!ok) return 0;

    auto moved = [&](int64_t tag) {
        return tag < 0 ? tag : tag > (int64_t)front ? tag - (int64_t)front : 0;
    };
    tags.start = moved(tags.start);
    if (tags.end >= 0) tags.end = tags.end > (int64_t)front ? tags.end - (int64_t)front : -1;
    int64_t frames = out->frames;
    if (tags.start < 0 || tags.start >= frames - 1) return 1;
    out->loopStart = tags.start;
    if (tags.end > tags.start && tags.end < frames) out->loopEnd = tags.end;
    else if (tags.length > 0 && tags.start + tags.length < frames) out->loopEnd = tags.start + tags.length;
    return 1;
}

void AudioDec_Free(AudioDecoded* a)
{
    if (!a) return;
    free(a->pcm);
    a->pcm = nullptr;
    a->frames = 0;
}

int16_t* AudioDec_Mono(const AudioDecoded* a)
{
    int16_t* mono = (int16_t*)AudioDec_Alloc((size_t)a->frames * sizeof(int16_t) + 1);
    if (!mono) return nullptr;
    const int64_t n = a->channels ? a->channels : 1;
    // Long sounds are mixed a stretch at a time on every core.
    constexpr uint32_t kStretch = 1 << 18;
    const size_t stretches = ((size_t)a->frames + kStretch - 1) / kStretch;
    AudioDec_Parallel(stretches, stretches > 1 ? Cores() : 1, [&](size_t k, unsigned) {
        const uint32_t from = (uint32_t)(k * kStretch), to = std::min(a->frames, from + kStretch);
        const int16_t* src = a->pcm + (size_t)from * n;
        if (n == 1) {
            memcpy(mono + from, src, (size_t)(to - from) * sizeof(int16_t));
        } else if (n == 2) {
            for (uint32_t i = from; i < to; i++, src += 2) {
                const int32_t sum = src[0] + src[1];
                mono[i] = (int16_t)((sum + (sum >= 0 ? 1 : -1)) / 2);
            }
        } else {
            for (uint32_t i = from; i < to; i++) {
                int64_t sum = 0;
                for (int64_t c = 0; c < n; c++) sum += *src++;
                mono[i] = (int16_t)(sum >= 0 ? (2 * sum + n) / (2 * n) : -((-2 * sum + n) / (2 * n)));
            }
        }
    });
    return mono;
}

int64_t AudioDec_ScalePos(int64_t pos, uint32_t srcRate, uint32_t dstRate)
{
    if (pos < 0) return pos;
    if (srcRate == 0) return -1;
    unsigned __int128 scaled = ((unsigned __int128)pos * dstRate * 2 + srcRate) / ((unsigned __int128)srcRate * 2);
    return scaled > (unsigned __int128)INT64_MAX ? INT64_MAX : (int64_t)scaled;
}

int AudioDec_OggThreads(const void* data, size_t size, AudioDecoded* out, char* err, size_t errSize, unsigned threads,
                        unsigned* stretches)
{
    *out = AudioDecoded{nullptr, 0, 0, 0, -1, -1, "ogg", 0, 0};
    return DecodeOgg((const uint8_t*)data, size, out, err, errSize, threads ? threads : 1, stretches);
}

int AudioDec_Mp3Threads(const void* data, size_t size, AudioDecoded* out, char* err, size_t errSize, unsigned threads,
                        unsigned minFrames, unsigned* stretches)
{
    *out = AudioDecoded{nullptr, 0, 0, 0, -1, -1, "mp3", 0, 0};
    uint64_t front = 0;
    return AudioDec_DecodeMp3((const uint8_t*)data, size, out, &front, err, errSize, threads, minFrames, stretches);
}
