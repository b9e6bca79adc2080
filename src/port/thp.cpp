// thp.cpp -- the movie player: a THP file read a few frames ahead, its sound
// decoded into an SDL audio stream as frames arrive, and only the picture the
// clock says is due decoded and drawn. The sound plays at the device's pace,
// so the pictures follow the clock and never wait for it.
#include "thp.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstring>

#include "gx.h"
#include "port_state.h"
#include "sdk_dvd.h"
#include "sdk_vi.h"

namespace {

// Plays from the single s_movie, which the start, heartbeat, render, stop and peek calls share.
// Starting checks the header and component block, opens the sound stream, then fills a ring with
// the first compressed pictures. A heartbeat turns elapsed time into a frame number, reads on
// while frames remain until that frame and the four after it are in the ring, and decodes just the
// due picture into rgba for Mpeg_Render. A finished movie is kept until a stop, a destroy or the
// next start frees it.
constexpr int kAhead = 5;          // frames read ahead, and the picture ring's slots
constexpr f32 kDefaultFps = 29.97f;
constexpr int kMaxSize = 1024;     // widest and tallest picture
constexpr f32 kGainScale = 0.13116455f;
constexpr u32 kHeaderBytes = 48;
constexpr u32 kBlockBytes = 128;

// Owns both SDL handles, so deleting it closes the file and ends the sound. nextOffset and
// nextSize locate frame number framesRead.
struct Movie {
    SDL_IOStream* io = nullptr;
    SDL_AudioStream* audio = nullptr;
    u64 fileSize = 0;
    THPInfo info;
    std::vector<u8> frame;
    u64 nextOffset = 0;
    u32 nextSize = 0;
    u32 framesRead = 0;
    u32 shown = 0; // 1 + the frame whose picture is in rgba; 0 before any
    std::vector<u8> video[kAhead];
    std::vector<u8> rgba;
    u64 startNS = 0;
    u32 beats = 0;
    std::vector<s16> pcm;
    f32 gain = 0;
    u64 audioBytes = 0; // handed to the audio stream so far

    ~Movie()
    {
        if (audio)
            SDL_DestroyAudioStream(audio);
        if (io)
            SDL_CloseIO(io);
    }
};

Movie* s_movie;

u32 Be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

void FreeMovie()
{
    delete s_movie;
    s_movie = nullptr;
}

bool MoviesOff()
{
    static int s_off = -1;
    if (s_off < 0) {
        const char* env = Port_Env("ZOLT_NO_MOVIE");
        if (env)
            s_off = env[0] == '1';
        else
            s_off = g_port.moviesOff != 0;
        if (s_off)
            Port_Log("movies disabled (%s)", env ? "ZOLT_NO_MOVIE=1" : "graphics.cfg movies=off");
    }
    return s_off != 0;
}

u32 Components(const Movie& m) { return m.info.numComps; }

// Each frame begins with the size of the next, so frames can only be read in order. After 8 bytes
// comes one length per component, then the data: with two components it starts at byte 16. On
// failure framesRead is unchanged.
bool ReadFrame(Movie& m)
{
    const u32 comps = Components(m);
    if (m.framesRead >= m.info.numFrames || m.nextSize < 8 + 4 * comps)
        return false;
    // Only a frame that fits in the rest of the file is read.
    if (m.nextOffset > m.fileSize || m.nextSize > m.fileSize - m.nextOffset)
        return false;
    if (m.frame.size() < m.nextSize)
        m.frame.resize(m.nextSize);
    if (SDL_SeekIO(m.io, s64(m.nextOffset), SDL_IO_SEEK_SET) < 0 || SDL_ReadIO(m.io, m.frame.data(), m.nextSize) != m.nextSize)
        return false;
    const u8* f = m.frame.data();
    const u32 size = m.nextSize;
    m.nextOffset += size;
    m.nextSize = Be32(f);

    // Frame f replaces frame f - 5. Clearing first means a frame without a picture leaves an empty
    // slot, not an older picture.
    std::vector<u8>& slot = m.video[m.framesRead % kAhead];
    slot.clear();
    u32 at = 8 + 4 * comps;
    for (u32 i = 0; i < comps; i++) {
        const u32 len = Be32(f + 8 + 4 * i);
        // A length that overruns the frame ends the parsing, but the frame still counts as read,
        // so slots keep matching frame numbers.
        if (len > size - at)
            break;
        const u8* data = f + at;
        at += len;
        if (m.info.compTypes[i] == 0) {
            slot.assign(data, data + len);
        } else if (m.info.compTypes[i] == 1 && m.audio && len >= 8) {
            const s32 n = THP_DecodeAudio(data, len, m.info.channels, &m.pcm);
            if (n > 0 && SDL_PutAudioStreamData(m.audio, m.pcm.data(), int(m.pcm.size() * sizeof(s16))))
                m.audioBytes += m.pcm.size() * sizeof(s16);
        }
    }
    m.framesRead++;
    return true;
}

void OpenAudio(Movie& m, f32 volumeScale)
{
    if (m.info.channels != 1 && m.info.channels != 2)
        return;
    const SDL_AudioSpec spec{SDL_AUDIO_S16, m.info.channels, int(m.info.rate)};
    m.audio = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
    if (!m.audio)
        return; // the movie plays silent
    const f32 g = volumeScale * kGainScale;
    // A gain that is not a number fails both tests and becomes 0. A volumeScale of 1 gives about
    // 0.13.
    m.gain = g > 1 ? 1 : g >= 0 ? g : 0;
    SDL_SetAudioStreamGain(m.audio, m.gain);
    SDL_ResumeAudioStreamDevice(m.audio);
}

} // namespace

THPReadResult THP_ReadInfo(SDL_IOStream* io, THPInfo* out)
{
    u8 h[kHeaderBytes];
    if (!io || SDL_SeekIO(io, 0, SDL_IO_SEEK_SET) < 0 || SDL_ReadIO(io, h, sizeof h) != sizeof h ||
        memcmp(h, "THP\0", 4) != 0)
        return THP_READ_NOT_THP;
    THPInfo info;
    const u32 fpsBits = Be32(h + 16);
    memcpy(&info.fps, &fpsBits, 4);
    // Negated so that NaN, for which both comparisons are false, also takes the default.
    if (!(info.fps > 1 && info.fps < 120))
        info.fps = kDefaultFps;
    info.numFrames = Be32(h + 20);
    info.firstSize = Be32(h + 24);
    info.firstOffset = Be32(h + 40);

    u8 b[kBlockBytes];
    if (SDL_SeekIO(io, s64(Be32(h + 32)), SDL_IO_SEEK_SET) < 0 || SDL_ReadIO(io, b, sizeof b) != sizeof b)
        return THP_READ_SHORT_BLOCK;
    const u32 count = Be32(b);
    info.numComps = count < 16 ? count : 16;
    memcpy(info.compTypes, b + 4, 16);
    u32 at = 20;
    // Entries are packed in compTypes order: 8 bytes for a picture, 12 for sound, none for other
    // types. Asking for 12 whatever the type keeps reads inside the block.
    for (u32 i = 0; i < info.numComps && kBlockBytes - at >= 12; i++) {
        if (info.compTypes[i] == 0) {
            info.width = int(Be32(b + at));
            info.height = int(Be32(b + at + 4));
            at += 8;
        } else if (info.compTypes[i] == 1) {
            info.channels = int(Be32(b + at));
            info.rate = Be32(b + at + 4);
            at += 12;
        }
    }
    *out = info;
    return THP_READ_OK;
}

// Layout: two 32-bit counts, 32 bytes of coefficients per channel, 4 bytes of history per channel,
// then the channels' sound one after another. In stereo the histories sit at 72 and 76 and the
// sound starts at 80.
s32 THP_DecodeAudio(const u8* data, u32 size, int channels, std::vector<s16>* out)
{
    out->clear();
    if (channels < 1 || channels > 2 || size < 8)
        return -1;
    const u32 bytes = Be32(data), samples = Be32(data + 4);
    const u32 header = 8 + u32(channels) * 36;
    if (size < header || u64(bytes) * u32(channels) > size - header)
        return -1;
    // A channel decodes no more samples than its bytes hold.
    const u64 held = u64(bytes / 8) * 14;
    // Each 8-byte unit holds 14 samples: 20 bytes are two whole units, so at most 28 samples,
    // whatever the count claims.
    const u32 n = samples < held ? samples : u32(held);
    out->resize(size_t(n) * size_t(channels));
    for (int ch = 0; ch < channels && n; ch++) {
        const u8* coefs = data + 8 + 32 * ch;
        const u8* hist = data + 8 + 32 * channels + 4 * ch;
        s64 h1 = s16(u16(hist[0] << 8 | hist[1])), h2 = s16(u16(hist[2] << 8 | hist[3]));
        const u8* in = data + header + size_t(ch) * bytes;
        s16* o = out->data() + ch;
        for (u32 i = 0; i < n; i++) {
            const u8* unit = in + (i / 14) * 8;
            const int p = (unit[0] >> 4) & 7, s = unit[0] & 15;
            const s32 c1 = s16(u16(coefs[4 * p] << 8 | coefs[4 * p + 1]));
            const s32 c2 = s16(u16(coefs[4 * p + 2] << 8 | coefs[4 * p + 3]));
            const int j = int(i % 14);
            const u8 byte = unit[1 + j / 2];
            int nib = j % 2 ? byte & 15 : byte >> 4;
            if (nib >= 8)
                nib -= 16;
            // Coefficients carry 11 fraction bits, and 1024 is half a unit for rounding. The sum
            // needs 64 bits because two products of 2^30 already overflow 32. With zero history,
            // nibble 3 and s = 4 give 48.
            s64 x = (s64(c1) * h1 + s64(c2) * h2 + s64(nib) * (s64(1) << s) * 2048 + 1024) >> 11;
            x = x < -32768 ? -32768 : x > 32767 ? 32767 : x;
            o[size_t(i) * size_t(channels)] = s16(x);
            h2 = h1;
            h1 = x;
        }
    }
    return s32(n);
}

BOOL Mpeg_Create() { return TRUE; }

BOOL Mpeg_StartMovie(const char* name, s32, f32 volumeScale)
{
    FreeMovie();
    if (MoviesOff())
        return TRUE;
    if (!name)
        return FALSE;
    char path[256];
    SDL_strlcpy(path, name, sizeof path);
    for (char* c = path; *c; c++)
        if (*c == '\\')
            *c = '/';
    return Mpeg_PortStartStream(Port_OpenDiscFile(path), path, volumeScale);
}

BOOL Mpeg_PortStartStream(SDL_IOStream* io, const char* name, f32 volumeScale)
{
    FreeMovie();
    THPInfo info;
    const THPReadResult r = io ? THP_ReadInfo(io, &info) : THP_READ_NOT_THP;
    if (r != THP_READ_OK) {
        if (r == THP_READ_NOT_THP)
            Port_Log("movie %s: not found or not a THP file", name);
        if (io)
            SDL_CloseIO(io);
        return FALSE;
    }
    // Subtracting 1 unsigned lets one test cover both ends: 1024 passes, while 0, also the width
    // of a file that lists no picture, wraps and fails.
    if (u32(info.width) - 1 >= u32(kMaxSize) || u32(info.height) - 1 >= u32(kMaxSize)) {
        Port_Log("movie %s: unsupported video %dx%d", name, info.width, info.height);
        SDL_CloseIO(io);
        return FALSE;
    }

    Movie* m = new Movie;
    m->io = io;
    m->info = info;
    const s64 fileSize = SDL_GetIOSize(io);
    m->fileSize = fileSize > 0 ? u64(fileSize) : 0;
    m->nextOffset = info.firstOffset;
    m->nextSize = info.firstSize;
    m->rgba.assign(size_t(info.width) * size_t(info.height) * 4, 0);
    // Must come before the first ReadFrame, which drops a frame's sound when there is no stream.
    OpenAudio(*m, volumeScale);
    s_movie = m;
    for (int i = 0; i < kAhead && ReadFrame(*m); i++) {
    }
    // The clock starts after the read-ahead, so loading time does not skip the first pictures.
    m->startNS = SDL_GetTicksNS();
    Port_Log("movie %s: %ux%u, %u frames at %.2f fps, audio %d ch %u Hz", name, u32(info.width), u32(info.height),
             info.numFrames, double(info.fps), info.channels, info.rate);
    return TRUE;
}

BOOL Mpeg_Heartbeat()
{
    Movie* m = s_movie;
    if (!m)
        return FALSE;
    const u32 step = Port_FixedStepUs();
    // A fixed step counts heartbeats, not real time. At 16667 us and 29.97 fps, beats = 2 gives
    // 0.999, still frame 0, and beats = 3 gives 1.498, frame 1.
    const double elapsed = step ? double(m->beats) * step * 1e-6 : double(SDL_GetTicksNS() - m->startNS) * 1e-9;
    m->beats++;
    const double dueF = std::floor(elapsed * double(m->info.fps));
    if (dueF >= double(m->info.numFrames))
        return FALSE;
    const u32 due = u32(dueF);
    // Reading stops after frame due + 4, which replaces due - 1, so the due picture is not
    // overwritten. After a stall the frames in between are still read for their sound, their
    // pictures left undecoded.
    while (u64(due) + kAhead - 1 >= m->framesRead && ReadFrame(*m)) {
    }
    if (due >= m->framesRead)
        return FALSE;
    if (m->shown != due + 1) {
        const std::vector<u8>& pic = m->video[due % kAhead];
        // On failure, an empty slot included, shown and rgba stay as they were: the old picture
        // remains and the next heartbeat tries again.
        if (THPJpeg_Decode(pic.data(), u32(pic.size()), m->rgba.data(), m->info.width, m->info.height))
            m->shown = due + 1;
    }
    return TRUE;
}

BOOL Mpeg_Render()
{
    if (s_movie && s_movie->shown)
        GX_PortDrawImage(s_movie->rgba.data(), s_movie->info.width, s_movie->info.height);
    VIWaitForRetrace();
    return TRUE;
}

BOOL Mpeg_StopMovie()
{
    FreeMovie();
    return TRUE;
}

BOOL Mpeg_Destroy()
{
    FreeMovie();
    return TRUE;
}

bool Mpeg_PortPeek(THPPeek* out)
{
    const Movie* m = s_movie;
    if (!m)
        return false;
    *out = THPPeek{m->info.width, m->info.height, m->info.channels, m->info.rate, m->info.numFrames,
                   m->framesRead,    m->shown,       m->info.fps,      m->gain,
                   m->audio ? s64(m->audioBytes) : -1, m->rgba.data()};
    return true;
}
