// music.cpp -- one song plays at a time, through the MIDI sequencer, the
// tracker-module player or a mod's streamed music; the game reaches it only
// through the ten hooks installed when the song is created. Also the music
// volumes and state the back ends share, the note-rate table and the
// four-character codes that tell a song container.
#include <cmath>
#include <cstring>

#include "audio.h"
#include "component_watch.h"

// Sends music control through g_music, a table of hooks that starts out doing nothing and is
// replaced when CreateMusic recognises a song. The two volume setters multiply their values into
// g_musicVol and then tell the back end through a hook without arguments. Music_SetSongState and
// Music_UnloadSong hold the play, pause and stop logic for players described by a SongPlayer, with
// g_musicState as the shared current state.
s32 g_musicVol1 = 0x7FFF, g_musicVol2 = 0x7FFF, g_musicVol = 0x7FFF;
s32 g_musicState;
u32 g_trkOn, g_trkOff;
char g_musicTitle[32];
u32 g_aheap;

// Six significant digits, as the table is stored.
const std::array<f32, 128> g_noteTab = [] {
    std::array<f32, 128> t{};
    for (u32 k = 0; k < 128; k++) {
        // Twelve steps double the rate, and entry 60 is exactly 1. Entry 61 is 1.059463..., its
        // scale is 100000, and it is stored as 1.05946.
        const f64 v = 0.03125 * std::pow(2.0, f64(k) / 12.0);
        const f64 scale = std::pow(10.0, 5 - std::floor(std::log10(v)));
        t[k] = f32(std::round(v * scale) / scale);
    }
    return t;
}();

namespace {

s32 AudioVoid() { return 0; }
void VoidDestroy() { AudioVoid(); }
s32 VoidState(s32) { return AudioVoid(); }
void VoidVolume() {}
void VoidU32(u32) {}
void VoidOrder(s32, s32) {}
void VoidTrack(s32, s32) {}
void VoidMask(u32, s32) {}

// Each hook has a function, so callers need no null test when no song is loaded.
const MusicHooks kNoMusic = {VoidDestroy, VoidState, VoidVolume, VoidU32, VoidU32,
                             VoidOrder,   VoidTrack, VoidMask,   VoidMask, VoidTrack};

constexpr u32 kRIFF = 0x52494646, kMIDI = 0x4D494449, kIMPM = 0x494D504D;

s32 ClampMusicVol(s32 v) { return v < 0 ? 0 : v > 0x7FFF ? 0x7FFF : v; }

} // namespace

MusicHooks g_music = kNoMusic;

s32 AudioMusic_Create()
{
    g_musicVol1 = g_musicVol2 = g_musicVol = 0x7FFF;
    g_musicState = 0;
    g_musicTitle[sizeof g_musicTitle - 1] = 0;
    return 1;
}

s32 AudioMusic_Init()
{
    g_music = kNoMusic;
    memset(g_musicTitle, 0, sizeof g_musicTitle);
    return 1;
}

void SetMusicVol(s32 vol)
{
    g_musicVol1 = ClampMusicVol(vol);
    // Two full volumes give 32766, since 32767 * 32767 / 32768 is rounded down. The product must
    // be stored before the hook runs, because the hook receives no value.
    g_musicVol = g_musicVol1 * g_musicVol2 / 32768;
    g_music.setVolume();
}

void SetMusicGVol(u32 vol)
{
    WatchCall("SetMusicGVol");
    // The limit is applied while the value is still unsigned; a huge one would otherwise turn
    // negative and be clamped to silence.
    g_musicVol2 = ClampMusicVol(vol > 0x7FFF ? 0x7FFF : s32(vol));
    g_musicVol = g_musicVol1 * g_musicVol2 / 32768;
    g_music.setVolume();
}

void CreateMusic(void* song, void* bank)
{
    if (!song || !bank)
        return;
    if (PortStream_Create(song, bank)) {
        // The new stream already exists here, so the stream's own destroy hook must not be called:
        // only a song of another kind is ended. Data that matches no format leaves the hooks as
        // they were.
        if (g_music.destroy != g_streamHooks.destroy)
            g_music.destroy();
        g_music = g_streamHooks;
    } else if (CmpID_(song, kRIFF) && CmpType_(song, kMIDI)) {
        g_music = g_midiHooks;
        CreateMIDI(song, bank);
    } else if (CmpID_(song, kIMPM)) {
        g_music = g_itHooks;
        CreateIT(song, bank);
    }
}

// Note 72 doubles the rate, so 22050 becomes 44100. The mask keeps the index inside the table:
// note 130 is read as 2.
u32 GetNoteRate_(u32 rate, u32 note) { return Port_FloatToInt<u32>(f32(rate) * g_noteTab[note & 127]); }

u32 GetID_(const void* chunk)
{
    const u8* b = static_cast<const u8*>(chunk);
    return u32(b[0]) << 24 | u32(b[1]) << 16 | u32(b[2]) << 8 | b[3];
}
// The type follows the four-byte tag and the four-byte size, so 12 bytes must be readable.
u32 GetType_(const void* chunk) { return GetID_(static_cast<const u8*>(chunk) + 8); }
s32 CmpID_(const void* chunk, u32 id) { return GetID_(chunk) == id; }
s32 CmpType_(const void* chunk, u32 type) { return GetType_(chunk) == type; }

void DestroyMusic()
{
    WatchCall("DestroyMusic");
    g_music.destroy();
}
s32 SetMusicState(s32 state) { return g_music.setState(state); }
void SetMusicPitch(u32 pitch) { g_music.setPitch(pitch); }
void SetMusicTempo(u32 tempo) { g_music.setTempo(tempo); }
void SetMusicOrder(s32 position, s32 deferred) { g_music.setOrder(position, deferred); }
void SetMusicTrackPriority(s32 track, s32 priority) { g_music.setTrackPriority(track, priority); }
void SetMusicTrackOn(u32 mask, s32 deferred) { g_music.setTrackOn(mask, deferred); }
void SetMusicTrackOff(u32 mask, s32 deferred) { g_music.setTrackOff(mask, deferred); }
void SetMusicTrackVol(s32 track, s32 vol) { g_music.setTrackVol(track, ClampMusicVol(vol)); }

s32 Music_SetSongState(const SongPlayer& p, s32 state)
{
    if (!*p.loaded)
        return -1;
    const s32 prev = g_musicState;
    // State 0 only asks for the current state and changes nothing.
    if (state == 0)
        return prev;
    switch (state) {
    case 1:
        // A paused song gets its voices back; from other states the player decides whether to
        // start it again.
        if (prev == 2)
            p.eachVoice(1);
        else if (p.restartOnPlay(prev))
            p.startSong();
        SongUpdate = p.update;
        break;
    case 2:
        // Updates stop before the voices are paused.
        SongUpdate = nullptr;
        p.eachVoice(2);
        break;
    case 3: p.stopAll(); break;
    case 4:
        p.stopAll();
        if (p.restartOnRestart(prev))
            p.startSong();
        SongUpdate = p.update;
        break;
    default: SongUpdate = nullptr; break;
    }
    g_musicState = state;
    return prev;
}

void Music_UnloadSong(const SongPlayer& p)
{
    // The song is stopped while it still counts as loaded, because Music_SetSongState refuses one
    // that is not.
    p.setState(MUSIC_STOP);
    p.freeSong();
    *p.loaded = false;
    memset(g_musicTitle, 0, sizeof g_musicTitle);
}
