// audio.h -- the game's sound: the audio system's life cycle, sound sources
// and listeners, two-dimensional samples, music fades (audio.cpp); 64 game
// voices over the mixer's voices, the sample table and the sound-memory heap
// (voice.cpp); the music hooks and the shared music state (music.cpp).
#pragma once

#include <array>

#include "common.h"
#include "sdk_ax.h"

// ---------------------------------------------------------------------------
// Sound sources, listeners and music control.

constexpr u32 SOUND_SOURCES = 100;
constexpr u32 MUSIC_TRACKS = 32;

struct SoundSource {
    Vector4 pos;
    Vector4 vel;
    f32 pitch;
    f32 volume;
    s32 sample;
    s32 voice;
    u32 looping; // owner word: non-zero keeps the slot
    f32 nearDist;
    f32 farDist;
    f32 curPitch;
    f32 curVol;
    u32 curPan;
    s8 paused;
    s8 playing;
    u8 pad[2];
};

struct SoundListener {
    Vector4 pos, vel, fwd, up, right;
    Matrix4 mtx;
};

struct MusicFade {
    f32 cur, target, time;
};

struct MusicTrack {
    u32 active;
    f32 vol, target, time;
};

extern SoundSource* g_sources;
extern MusicTrack* g_tracks;
extern SoundListener g_listener[4];
extern s32 g_numListeners;
extern MusicFade g_globalMusic[3]; // volume, pitch, tempo
extern u8 g_paused;
extern u8 g_songLoaded;
extern u32 g_sscount;
extern void (*SongUpdate)(s32 time);
extern void (*VoiceUpdate)();

s32 Audio_Create();
s32 Audio_Init();
void Audio_Destroy();
/** Once per mixer block with its length in microseconds (3333). */
void Audio_Update(s32 time);

/** The source processing alone. */
void SFX_Heartbeat();
/** The music fades alone (nothing while paused). */
void MusicHearbeat();

/** Listener 0 to 3: kind 5 position, 6 velocity (Vector4), 7 orientation (Matrix4). */
void SoundListener_Set(u32 listener, u32 kind, const void* value);
/** One listener per camera, 1 to 4. */
void SoundListener_SetTotalListeners(u32 n);
/** Releases the source's voice and frees its slot. Indices outside 0 to 99 are ignored. */
void SoundSource_Stop(u32 index);
s32 SoundSource_IsActive(u32 index);
u32 SoundSource_IsLooping(u32 index);

/** Starts a voice of `sample` without position. \returns its id, or 0. */
s32 SoundAudioSample_Play(s32 sample);
/** Kind 0 volume, 1 pitch (16.16), 4 pan; \returns the voice call's answer for kind 4. */
s32 SoundAudioSample_Set(s32 voice, u32 kind, s32 value);

/** Applies an ACTION_MUSIC_CHANGE parameter block. \returns 0 while paused or without a song. */
s32 ActionMusicChange(const u32* params);
s32 ActionMusicSetSong();

// ---------------------------------------------------------------------------
// Voices, samples and sound memory.

constexpr u32 VOICE_COUNT = 64;
constexpr u32 SFX_SLOTS = 254;

/** A sample description as packs store it (32 bytes); also a sample slot's record. */
struct SFX {
    u32 data; // handle of the samples; once loaded, the address in sound RAM
    u32 length; // bytes; once loaded, samples
    u32 loop;   // loop start, 0xFFFFFFFF none
    u32 rate;
    u8 reserved10;
    u8 bits;
    u16 vol;
    u8 reserved14[12];
};
static_assert(sizeof(SFX) == 32 && offsetof(SFX, bits) == 0x11 && offsetof(SFX, vol) == 0x12);

struct Voice {
    u8 id[4]; // kind, slot (253 stolen, 254 stopped, 255 never used), generation or note, index
    s8 next;  // next voice in a list, -1 none
    s8 next2;
    u8 pad[2];
    const void* sfx;
    u8 priority;
    u8 state; // 0 free, 1 playing, 2 paused, 3 taken, not started
    u8 envStage;
    s8 released;
    u32 envRate;
    u32 envCount;
    u32 addr;
    u32 loop;
    u32 length;
    u8 bits;
    u32 rate;
    u32 pitch;
    s32 vol;
    s32 mixVol;
    s32 pan;
    s32 span;
    s32 auxVol;
    AXVPB* axv;
    u8 fresh;
    u8 volRamp;
    u8 auxRamp;
    s16 curEnvVol;
    s16 volL, volR, curVolL, curVolR;
    s16 auxL, auxR, curAuxL, curAuxR;
};

/** A sound-memory heap node: size > 0 free, < 0 used, 0 spare. */
struct MemBlk {
    u32 addr;
    s32 size;
    s32 prev, next;
};
constexpr u32 MEMBLK_NODES = 1024;

extern Voice g_voice[VOICE_COUNT];
extern SFX g_sound[SFX_SLOTS];
extern s32 g_active;
extern s8 g_speakers;
extern s32 g_sfxvol;
extern s32 g_sfxState;
extern AXFX_DELAY g_reverb[2];
extern void (*DestroySongVoice)(Voice* voice);
/** Takes `v` out of the song voice list that starts at `head` (linked through `next2`). */
void UnlinkSongVoice(s8* head, Voice* v);
extern const std::array<u16, 64> g_volTab;
extern const std::array<u16, 128> g_panTab;

s32 AudioVoice_Create();
/** The sample table emptied and the voices made afresh. */
s32 AudioVoice_Init();
/** The voices made afresh (every one stopped and free, the delays reset); the sample table as it is. */
s32 AudioVoice_Restart();
void AudioVoice_Destroy();
void SetSpeakerMode(s32 mode);
void SetReverb(s32 effect, s32 level);
void SetReverb_(s32 effect, s32 level, s32 feedback, s32 delay);

/** Copies a sample description into a slot and its samples into sound memory. \returns the handle 1 to 254, or 0. */
u16 CreateSFX(void* desc);
s32 CreateSFX_(SFX* sfx);
/** \returns the freed block's size, or 0. */
s32 DestroySFX(u16 handle);
void SetSFXVol(s32 vol);
/** 1 playing, 2 paused. \returns the previous state. */
s32 SetSFXState(s32 state);

/** \returns a voice id (taken, not started), or 0. */
s32 GetVoice(s32 sample, s32 priority);
void ReleaseVoice(s32 id);
s32 SetVoiceState(s32 id, s32 state);
s32 SetVoiceVol(s32 id, s32 vol);
s32 SetVoicePos(s32 id, s32 pan, s32 span);
s32 SetVoicePitch(s32 id, u32 pitch);

Voice* GetVoice_(u8 kind, s32 priority);
void DestroyVoice_(AXVPB* axv);
void StartVoice_(Voice* voice);
void SetVoiceState_(Voice* voice, s32 state);
s32 SetVoiceRate_(Voice* voice);
s32 SetVoiceOffset_(Voice* voice, u32 offset);
void SetVoicePriority_(Voice* voice);
void SetVoiceVol_(Voice* voice, s32 master);
void ProcessVoice();
void ProcessVoice_();
/** The voice an id names while it is still that voice's; null for stale ids. */
Voice* Voice_FromId(s32 id);
s32 Voice_Id(const Voice* voice);

s32 Audio_Create_();
void Audio_Destroy_();
s32 Audio_Init_();
u32 MAllocA_(u32 size);
u32 HAllocA_(u32 size);
s32 FreeA_(u32 addr);
u32 MemCpyA_(u32 dst, u32 src, u32 len);
u32 Mul16_(u32 a, u32 b);
/** The heap's nodes, its first spare node, its last block and its base. */
const MemBlk* Audio_HeapNodes();
s32 Audio_HeapLast();
u32 Audio_HeapBase();
u32 Audio_HeapSize();

// ---------------------------------------------------------------------------
// Music back ends and song dispatch.

constexpr u32 MUSIC_STATE_QUERY = 0, MUSIC_PLAY = 1, MUSIC_PAUSE = 2, MUSIC_STOP = 3, MUSIC_RESTART = 4;

extern s32 g_musicVol1, g_musicVol2, g_musicVol;
extern s32 g_musicState;
extern u32 g_trkOn, g_trkOff;
extern char g_musicTitle[32];
extern u32 g_aheap;
extern const std::array<f32, 128> g_noteTab;

/** The ten hooks a song back end installs. */
struct MusicHooks {
    void (*destroy)();
    s32 (*setState)(s32 state);
    void (*setVolume)();
    void (*setPitch)(u32 pitch);
    void (*setTempo)(u32 tempo);
    void (*setOrder)(s32 position, s32 deferred);
    void (*setTrackPriority)(s32 track, s32 priority);
    void (*setTrackOn)(u32 mask, s32 deferred);
    void (*setTrackOff)(u32 mask, s32 deferred);
    void (*setTrackVol)(s32 track, s32 vol);
};
extern MusicHooks g_music;

/**
 * A song player as the state machine both players share drives it: its
 * voices, its song's start and stop, its update, and from which states play
 * (1) and restart (4) set the song to its start rather than going on.
 */
struct SongPlayer {
    bool* loaded;
    s32 (*setState)(s32 state);   // the player's own entry, so a stop is seen as one
    void (*eachVoice)(s32 state); // every song voice resumed (1) or paused (2)
    void (*startSong)();
    void (*stopAll)();            // every voice stopped and freed
    void (*update)(s32 time);     // what SongUpdate runs while it plays
    bool (*restartOnPlay)(s32 prev);
    bool (*restartOnRestart)(s32 prev);
    void (*freeSong)();           // frees the song's memory
};
/**
 * 1 play, 2 pause, 3 stop, 4 restart; other values stop the updates and are
 * stored; 0 asks. \returns the previous state, -1 without a song.
 */
s32 Music_SetSongState(const SongPlayer& p, s32 state);
/** A loaded song stopped and freed, and the title cleared. */
void Music_UnloadSong(const SongPlayer& p);

s32 AudioMusic_Create();
s32 AudioMusic_Init();
void CreateMusic(void* song, void* bank);
void SetMusicVol(s32 vol);
void SetMusicGVol(u32 vol);
u32 GetNoteRate_(u32 rate, u32 note);
u32 GetID_(const void* chunk);
u32 GetType_(const void* chunk);
s32 CmpID_(const void* chunk, u32 id);
s32 CmpType_(const void* chunk, u32 type);

// The entry points through the hooks.
void DestroyMusic();
s32 SetMusicState(s32 state);
void SetMusicPitch(u32 pitch);
void SetMusicTempo(u32 tempo);
void SetMusicOrder(s32 position, s32 deferred);
void SetMusicTrackPriority(s32 track, s32 priority);
void SetMusicTrackOn(u32 mask, s32 deferred);
void SetMusicTrackOff(u32 mask, s32 deferred);
void SetMusicTrackVol(s32 track, s32 vol);

// The song players and the music stream (their back ends).
s32 AudioIT_Create();
s32 AudioIT_Init();
void AudioIT_Destroy();
s32 AudioMIDI_Create();
s32 AudioMIDI_Init();
void AudioMIDI_Destroy();
void CreateMIDI(void* song, void* bank);
/**
 * The loaded MIDI song as the player holds it (its header numbers in host
 * order, its instruments placed in sound memory), its bank and the song's
 * position in ticks; null when no MIDI song is loaded.
 */
const u8* MIDI_Held(u32* songSize, const u8** bank, u32* bankSize, u32* tick);
void CreateIT(void* song, void* bank);
/**
 * Where the song data of the pack being loaded ends, for the song and for its
 * bank (a pack's song is outside input: no read of either may pass these).
 * Null for both forgets them; a song created without them plays nothing.
 */
void Music_SetSongRoom(const void* songEnd, const void* bankEnd);
/** The bytes from `song` and from `bank` to those ends; false when either lies outside. */
bool Music_SongRoom(const void* song, const void* bank, u32* songRoom, u32* bankRoom);
void DestroyMIDI();
s32 SetMIDIState(s32 state);
void SetMIDIVol();
void SetMIDIPitch(u32 pitch);
void SetMIDITempo(u32 tempo);
void SetMIDIMarker(s32 marker, s32 deferred);
void SetMIDITrackPriority(s32 track, s32 priority);
void SetMIDITrackOn(u32 mask, s32 deferred);
void SetMIDITrackOff(u32 mask, s32 deferred);
void SetMIDITrackVol(s32 track, s32 vol);
void DestroyIT();
s32 SetITState(s32 state);
void SetITVol();
void SetITPitch(u32 pitch);
void SetITTempo(u32 scale);
void SetITOrder(s32 order, s32 deferred);
void SetITTrackPriority(s32 track, s32 priority);
void SetITTrackOn(u32 mask, s32 deferred);
void SetITTrackOff(u32 mask, s32 deferred);
void SetITTrackVol(s32 track, s32 vol);
extern const MusicHooks g_midiHooks;
extern const MusicHooks g_itHooks;
/** Whether a mod streams music for the pack being loaded (then it has taken the song). */
s32 PortStream_Create(void* song, void* bank);
/** The current stream starts fading out. \returns 0. */
s32 PortStream_Destroy();
/** 1 play, 2 pause, 3 stop, 4 restart; 0 asks. \returns the previous state, -1 without a current stream. */
s32 PortStream_SetState(s32 state);
/** The current stream glides to the music volume. \returns 0. */
s32 PortStream_SetVol();
extern const MusicHooks g_streamHooks;
