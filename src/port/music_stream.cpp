// music_stream.cpp -- a mod's music in place of a pack's song: the mod's
// tracks (an intro, then bodies in turn) decoded from disk, resampled to
// 48 kHz with cubic interpolation into a ring of 16,384 frames and mixed into
// every mixer block. Up to three streams live at once so the previous song
// fades out while the next one starts.
//
// The game changes streams under the giant lock and then the stream lock;
// the mixer thread mixes under the giant lock and refills the rings under the
// stream lock alone, after its batch, so decoding never holds the game up.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "audio.h"
#include "audiodec.h"
#include "component_watch.h"
#include "mods.h"
#include "port.h"
#include "port_services.h"

namespace {

// Each stream is a small pipeline: NextFrame pulls source frames from the decoder and decides what
// follows the end of a track, Fill resamples them into the ring, and PortStream_Mix adds the ring
// to the output. PortStream_SetPack has to name the song before PortStream_Create looks for
// tracks, and a created stream stays silent until PortStream_SetState starts it. s_cur is the
// stream the game controls; s_streams also holds those fading out. PortStream_Mix only marks a
// finished one dead, and PortStream_Refill frees it later under the stream lock.
constexpr u32 kRing = 16384, kLow = 8192, kChunk = 2048, kSlots = 3;
constexpr u32 kOutRate = 48000;

// Allocated with calloc and released with free, so members must stay plain data for which zero is
// a valid start: no decoder, state 0, not dying.
struct Stream {
    PortModMusic* tracks;
    // cur indexes the open track and body counts the tracks that are no intro. wrapped is set once
    // the search for a next track passes the list's end; intros are skipped from then on.
    s32 numTracks, cur, body, wrapped;
    AudioDecStream* dec;
    u32 srcRate;
    // Both count source frames: srcPos from the track's start, to compare with loopEnd, and
    // sinceLoop from the last opening or loop, where 0 at the end means the pass gave nothing.
    s64 srcPos, sinceLoop;
    s32 emptyRuns;
    s64 loopStart, loopEnd;
    f32 chunk[2 * kChunk];
    u32 chunkLen, chunkPos;
    // Four stereo frames, oldest first; the output is interpolated between the second and the
    // third.
    f32 hist[8];
    f64 phase, step;
    f32 ring[2 * kRing];
    // Frames written and read since the last rewind. They are not reduced to the ring's size, so
    // wr - rd is the number buffered and only the index takes the remainder.
    u64 wr, rd;
    // state is 0 when stopped at the start, 1 when playing and 2 when paused; only 1 is mixed.
    s32 ended, state;
    f32 gain, target, fade;
    s32 dying, dead;
    char name[80]; // the pack's name (up to 63), a slash and its id
};

Stream* s_streams[kSlots];
// Null or a stream in s_streams that is not dying: whoever calls Die clears this in the same
// locked section, so PortStream_Refill can't free the current stream.
Stream* s_cur;
// Exists before the mixer thread can look for it.
std::mutex s_lock;
char s_packName[64];
u32 s_packType, s_packId;
bool s_packSet;

void Log(const char* fmt, ...) PORT_PRINTF(1, 2);
void Log(const char* fmt, ...)
{
    static const bool on = Port_Env("ZOLT_MUSICLOG") != nullptr;
    if (!on)
        return;
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    Port_Log("music: %s", line);
}

// Finds key without regard to letter case, followed by "=" or a zero byte and then digits;
// "LoopStart=44100" gives 44100. A match without digits is passed over and the search goes on; -1
// means none was found.
s64 FindTag(const u8* buf, size_t n, const char* key)
{
    const size_t k = strlen(key);
    for (size_t i = 0; i + k < n; i++) {
        size_t j = 0;
        while (j < k && (buf[i + j] | 0x20) == (key[j] | 0x20))
            j++;
        if (j < k)
            continue;
        size_t p = i + k;
        if (buf[p] != '=' && buf[p] != 0)
            continue;
        p++;
        while (p < n && buf[p] == 0)
            p++;
        s64 v = 0;
        u32 digits = 0;
        // At most 18 digits keep v within an s64, and leave room to add a start and a length.
        while (p < n && digits < 18 && buf[p] >= '0' && buf[p] <= '9') {
            v = v * 10 + (buf[p++] - '0');
            digits++;
        }
        if (digits)
            return v;
    }
    return -1;
}

void TagsFromFile(const char* path, size_t most, s64* start, s64* end)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return;
    u8* buf = static_cast<u8*>(malloc(most));
    if (buf) {
        const size_t n = fread(buf, 1, most, f);
        PortStream_LoopTags(buf, n, start, end);
        free(buf);
    }
    fclose(f);
}

void CloseDecoder(Stream& s)
{
    // OpenTrack also comes here on a new stream, whose decoder is still null.
    AudioDec_StreamClose(s.dec);
    s.dec = nullptr;
}

void End(Stream& s)
{
    CloseDecoder(s);
    s.ended = 1;
}

// Changes cur only on success, so NextFrame can go on counting from the same track after a
// failure. phase and hist are left alone, which carries the interpolation across the join between
// two tracks.
bool OpenTrack(Stream& s, s32 i)
{
    CloseDecoder(s);
    const PortModMusic& t = s.tracks[i];
    u32 rate = 0;
    char err[128];
    s.dec = AudioDec_StreamOpen(t.path, &rate, err, sizeof err);
    if (!s.dec) {
        if (rate && (rate < 1000 || rate > 384000))
            Port_Log("music: %s: sample rate %u", t.path, rate);
        else
            Port_Log("music: %s: can't be decoded (OGG, MP3, FLAC or WAV)", t.path);
        return false;
    }
    s.srcRate = rate;
    s.srcPos = 0;
    s.cur = i;
    s.sinceLoop = 0;
    s.chunkLen = s.chunkPos = 0;
    // Source frames per output frame: 44,100 Hz gives 0.91875, 96,000 Hz gives 2.
    s.step = f64(rate) / kOutRate;
    s64 start = t.loopStart, end = t.loopEnd;
    // -1 means not given. The mod's own values win, then tags in the first 256 KiB of the track,
    // then the text file beside it; each source fills only what is still -1.
    if (start == -1 || end == -1)
        TagsFromFile(t.path, 256 * 1024, &start, &end);
    if (start == -1 || end == -1) {
        char side[1024];
        if (snprintf(side, sizeof side, "%s.loop.txt", t.path) < s32(sizeof side))
            TagsFromFile(side, 4096, &start, &end);
    }
    if (start < 0)
        start = 0;
    // Without a usable end the loop runs to the end of the track, as with start 1000 and end 500.
    if (end <= start)
        end = -1;
    s.loopStart = start;
    s.loopEnd = end;
    Log("%s: %u Hz, loop %lld..%lld", t.path, rate, static_cast<long long>(start), static_cast<long long>(end));
    return true;
}

// True when the current track is the only body: it then repeats by seeking to its loop start.
// During an intro it is false, so the body still gets its turn.
bool SingleBody(const Stream& s) { return s.body == 1 && !s.tracks[s.cur].intro; }

// The next source frame; silence once the stream has ended.
void NextFrame(Stream& s, f32* l, f32* r)
{
    for (;;) {
        if (s.ended) {
            *l = *r = 0.0f;
            return;
        }
        if (s.chunkPos < s.chunkLen) {
            *l = s.chunk[2 * s.chunkPos];
            *r = s.chunk[2 * s.chunkPos + 1];
            s.chunkPos++;
            return;
        }
        const PortModMusic& t = s.tracks[s.cur];
        u32 want = kChunk;
        // Reads stop exactly at the loop end: at frame 990 of 1,000 only 10 are asked for, and at
        // 1,000 none, which leads to the seek below.
        if (s.loopEnd >= 0 && t.loop && SingleBody(s))
            want = s.srcPos >= s.loopEnd ? 0 : u32(s.loopEnd - s.srcPos < kChunk ? s.loopEnd - s.srcPos : kChunk);
        const u32 got = want && s.dec ? AudioDec_StreamRead(s.dec, s.chunk, want) : 0;
        if (got) {
            s.chunkLen = got;
            s.chunkPos = 0;
            s.srcPos += got;
            s.sinceLoop += got;
            continue;
        }
        // Passes that decode nothing are counted, because tracks that open but hold no frames
        // would otherwise keep this loop turning forever.
        if (s.sinceLoop == 0) {
            if (++s.emptyRuns >= s.numTracks) {
                Port_Log("music: %s: nothing more can be decoded; the stream stops", s.name);
                End(s);
                continue;
            }
        } else {
            s.emptyRuns = 0;
        }
        s.sinceLoop = 0;
        if (SingleBody(s)) {
            if (!t.loop) {
                End(s);
            } else if (!AudioDec_StreamSeek(s.dec, u64(s.loopStart))) {
                Port_Log("music: %s: can't seek to its loop start %lld; the stream stops", s.name,
                         static_cast<long long>(s.loopStart));
                End(s);
            } else {
                Log("%s: loop at %lld to %lld", s.name, static_cast<long long>(s.srcPos),
                    static_cast<long long>(s.loopStart));
                s.srcPos = s.loopStart;
            }
            continue;
        }
        bool opened = false;
        // With an intro and two bodies, when the second body ends k = 1 wraps to the intro, which
        // is skipped, and k = 2 opens the first body. k goes up to numTracks so that a track can
        // also follow itself.
        for (s32 k = 1; k <= s.numTracks && !opened; k++) {
            s32 j = s.cur + k;
            if (j >= s.numTracks) {
                j -= s.numTracks;
                s.wrapped = 1;
            }
            if (s.wrapped && s.tracks[j].intro)
                continue;
            opened = OpenTrack(s, j);
        }
        if (!opened)
            End(s);
    }
}

// Tops the ring up until it is full or the stream ends. The track's volume goes into the samples
// here, while the game's volume is applied in PortStream_Mix and so isn't delayed by what is
// buffered.
void Fill(Stream& s)
{
    while (s.wr - s.rd < kRing && !s.ended) {
        while (s.phase >= 1.0) {
            f32 l, r;
            NextFrame(s, &l, &r);
            memmove(s.hist, s.hist + 2, 6 * sizeof(f32));
            s.hist[6] = l;
            s.hist[7] = r;
            s.phase -= 1.0;
        }
        const f32 t = f32(s.phase);
        const f32 gain = 0.3f * s.tracks[s.cur].volume;
        f32* out = s.ring + 2 * (s.wr % kRing);
        for (u32 c = 0; c < 2; c++) {
            // A Catmull-Rom curve: t = 0 gives p1 exactly, and t near 1 approaches p2.
            const f32 p0 = s.hist[c], p1 = s.hist[2 + c], p2 = s.hist[4 + c], p3 = s.hist[6 + c];
            out[c] = gain * (p1 + 0.5f * t *
                                      (p2 - p0 + t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 +
                                                      t * (3.0f * (p1 - p2) + p3 - p0))));
        }
        s.wr++;
        s.phase += s.step;
    }
}

// Starts over from the first track that opens and fills the ring at once. The caller holds the
// stream lock, or is the only one to know the stream yet.
bool Rewind(Stream& s)
{
    s.rd = s.wr = 0;
    // Makes Fill load three source frames first. The history then holds silence and frames 0 to 2,
    // so the first output is exactly frame 0.
    s.phase = 3.0;
    s.ended = 0;
    s.emptyRuns = 0;
    s.wrapped = 0;
    memset(s.hist, 0, sizeof s.hist);
    bool opened = false;
    for (s32 i = 0; i < s.numTracks && !opened; i++)
        opened = OpenTrack(s, i);
    if (!opened) {
        s.ended = 1;
        return false;
    }
    Fill(s);
    // When nothing decodes, Fill still writes one silent frame before it stops, so a stream that
    // has already ended needs more than three frames to count.
    return s.wr >= 1 && (!s.ended || s.wr > 3);
}

void Free(Stream* s)
{
    if (!s)
        return;
    CloseDecoder(*s);
    Port_ModsMusicFree(s->tracks, s->numTracks);
    free(s);
}

// The stream stays in its slot and plays on while PortStream_Mix lowers fade; one that isn't
// playing is marked dead at the next mix.
void Die(Stream* s)
{
    Log("%s: fades out", s->name);
    s->dying = 1;
}

f32 Target() { return f32(g_musicVol) / 32767.0f; }

void StreamDestroy() { PortStream_Destroy(); }
void StreamVolume() { PortStream_SetVol(); }
void NoU32(u32) {}
void NoPair(s32, s32) {}
void NoMask(u32, s32) {}

} // namespace

// Only destroying, state changes and volume reach a stream; the other hooks do nothing.
const MusicHooks g_streamHooks = {StreamDestroy, PortStream_SetState, StreamVolume, NoU32, NoU32,
                                  NoPair,        NoPair,              NoMask,       NoMask, NoPair};

void PortStream_LoopTags(const u8* buf, size_t n, s64* start, s64* end)
{
    if (*start == -1)
        *start = FindTag(buf, n, "LOOPSTART");
    if (*end == -1)
        *end = FindTag(buf, n, "LOOPEND");
    // The length counts from the start, wherever that came from: start 1000 and length 500 give
    // end 1500.
    if (*end == -1 && *start != -1) {
        const s64 length = FindTag(buf, n, "LOOPLENGTH");
        if (length > 0)
            *end = *start + length;
    }
}

void PortStream_SetPack(const char* name, u32 type, u32 id)
{
    name ? WatchCall("PortStream_SetPack") : WatchCall("PortStream_SetPack", "none");
    if (!name) {
        s_packSet = false;
        return;
    }
    // Keeps only what follows the last slash or backslash. The name is used at the next
    // PortStream_Create; a running stream is not affected.
    const char* base = name;
    for (const char* p = name; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    snprintf(s_packName, sizeof s_packName, "%s", base);
    s_packType = type;
    s_packId = id;
    s_packSet = true;
}

s32 PortStream_Create(void*, void*)
{
    WatchCall("PortStream_Create");
    // With nothing to fade out and nothing to start, this returns without waiting for a refill
    // that holds the stream lock.
    if (!s_cur && (!s_packSet || !Port_ModsActive()))
        return 0;
    std::lock_guard<std::mutex> hold(s_lock);
    if (s_cur) {
        Die(s_cur);
        s_cur = nullptr;
    }
    if (!s_packSet)
        return 0;
    PortModMusic* tracks = nullptr;
    const s32 n = Port_ModsMusic(s_packName, s_packType, s_packId, &tracks);
    if (n <= 0 || !tracks) {
        Port_ModsMusicFree(tracks, n);
        return 0;
    }
    // s_cur is null by now, so all three are fading out. The one in the first slot is cut short,
    // and the shift leaves the last slot free for the new stream.
    if (s_streams[0] && s_streams[1] && s_streams[2]) {
        Free(s_streams[0]);
        s_streams[0] = s_streams[1];
        s_streams[1] = s_streams[2];
        s_streams[2] = nullptr;
    }
    Stream* s = static_cast<Stream*>(calloc(1, sizeof(Stream)));
    if (!s) {
        Port_ModsMusicFree(tracks, n);
        return 0;
    }
    s->tracks = tracks;
    s->numTracks = n;
    for (s32 i = 0; i < n; i++)
        s->body += !tracks[i].intro;
    s->fade = 1.0f;
    snprintf(s->name, sizeof s->name, "%s/%u", s_packName, s_packId);
    s->target = Target();
    if (!Rewind(*s)) {
        Port_Log("music: %s: no track of the mod's decodes (%s); the game's own song plays", s->name,
                 tracks[0].path);
        // Free also releases the tracks, which belong to the stream once s->tracks is set; the
        // earlier exits have to release them themselves.
        Free(s);
        return 0;
    }
    s_cur = s;
    for (Stream*& slot : s_streams)
        if (!slot) {
            slot = s;
            break;
        }
    Log("%s: streams %s (%d track%s) for its song", s->name, tracks[0].path, n, n > 1 ? "s" : "");
    return 1;
}

s32 PortStream_Destroy()
{
    WatchCall("PortStream_Destroy");
    std::lock_guard<std::mutex> hold(s_lock);
    if (s_cur) {
        Die(s_cur);
        s_cur = nullptr;
    }
    return 0;
}

s32 PortStream_SetState(s32 state)
{
    WatchCall("PortStream_SetState", {state});
    if (!s_cur)
        return -1;
    const s32 prev = s_cur->state;
    // State 0 only asks for the present state and needs no stream lock.
    if (state == 0)
        return prev;
    std::lock_guard<std::mutex> hold(s_lock);
    Stream& s = *s_cur;
    switch (state) {
    case 3:
    case 4:
        // In state 0 the ring already holds the song's start, unread, so decoding it again would
        // be wasted.
        if (prev != 0)
            Rewind(s);
        s.state = 0;
        if (state == 4) {
            s.gain = s.target;
            s.state = 1;
        }
        break;
    case 1:
        // A start from the top takes the volume at once; resuming from a pause keeps the old gain
        // and lets PortStream_Mix glide to a volume set meanwhile.
        if (prev == 0 || prev >= 3)
            s.gain = s.target;
        s.state = 1;
        break;
    case 2: s.state = 2; break;
    default: break;
    }
    Log("%s: state %d -> %d", s.name, prev, s.state);
    return prev;
}

s32 PortStream_SetVol()
{
    WatchCall("PortStream_SetVol");
    if (s_cur) {
        s_cur->target = Target();
        Log("%s: volume %.3f", s_cur->name, f64(s_cur->target));
    }
    return 0;
}

s32 PortStream_Current() { return s_cur ? 1 : 0; }

u32 PortStream_Live()
{
    std::lock_guard<std::mutex> hold(s_lock);
    u32 n = 0;
    for (Stream* s : s_streams)
        n += s != nullptr;
    return n;
}

void PortStream_Refill()
{
    std::lock_guard<std::mutex> hold(s_lock);
    for (Stream*& s : s_streams) {
        if (!s)
            continue;
        if (s->dead) {
            Log("%s: freed", s->name);
            Free(s);
            s = nullptr;
        } else if (s->wr - s->rd < kLow) {
            Fill(*s);
        }
    }
}

// Adds n stereo frames of every playing stream to out, which keeps what is already there. It frees
// nothing, since it doesn't take the stream lock.
void PortStream_Mix(f32* out, u32 n)
{
    static bool warned;
    for (Stream* s : s_streams) {
        if (!s || s->dead)
            continue;
        if (s->state != 1) {
            if (s->dying)
                s->dead = 1;
            continue;
        }
        for (u32 i = 0; i < n; i++) {
            // An empty ring leaves the rest of this block without the stream. One that has not
            // ended tries again at the next block; one that ended while dying is finished.
            if (s->rd == s->wr) {
                if (!s->ended) {
                    if (!warned)
                        Port_Log("music: %s: the decoder fell behind", s->name);
                    warned = true;
                } else if (s->dying) {
                    s->dead = 1;
                }
                break;
            }
            const f32* f = s->ring + 2 * (s->rd % kRing);
            s->rd++;
            const f32 d = s->target - s->gain;
            // The gain moves by at most 1/960 a frame, so going from silence to full volume takes
            // 960 frames, or 20 ms, without a click.
            s->gain += d > 1.0f / 960 ? 1.0f / 960 : d < -1.0f / 960 ? -1.0f / 960 : d;
            out[2 * i] += f[0] * s->gain * s->fade;
            out[2 * i + 1] += f[1] * s->gain * s->fade;
            if (s->dying) {
                // A full fade takes about 24,000 frames, half a second at 48 kHz.
                s->fade -= 1.0f / 24000;
                if (s->fade <= 0.0f) {
                    s->fade = 0.0f;
                    s->dead = 1;
                    break;
                }
            }
        }
    }
}
