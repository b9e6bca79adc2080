// audio.cpp -- the game's sound interface: the audio system's life cycle, 100
// positional sound sources turned into voices once a frame with volume by
// distance, pitch and pan, up to four listeners, two-dimensional samples,
// the pause switch, and the three global and 32 per-track music fades that
// reach the song back end through the music hooks.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio.h"
#include "component_watch.h"
#include "components.h"
#include "game_main.h"
#include "math3d.h"
#include "pack_hooks.h"
#include "services.h"
#include "time_handler.h"
#include "world.h"

// Null before SoundManager_Create and after SoundManager_Destroy. The methods here test for that,
// so calls outside the manager's life do nothing.
SoundSource* g_sources;
MusicTrack* g_tracks;
SoundListener g_listener[4];
// Despite its name this is the index of the last listener, one less than their number: 0 means one
// listener. Loops over the listeners therefore run up to and including it.
s32 g_numListeners;
// Index 0 is volume, 1 pitch and 2 tempo, in the order that SendFade and the music action expect.
MusicFade g_globalMusic[3];
u8 g_paused;
u8 g_songLoaded;
u32 g_sscount;
void (*SongUpdate)(s32 time);
void (*VoiceUpdate)();

namespace {

// Where the search for a free source begins. It may equal SOUND_SOURCES after the last slot was
// handed out, as the modulo is taken when it is used.
u32 s_nextSource;
u8 s_init;
u8 s_samplesLaidOut; // the sample table and sound memory, since the audio system was made

constexpr u32 TAC_ORDER_LOOP = 39, TAC_ORDER_JUMP = 41;

bool ValidSource(u32 index) { return g_sources && index < SOUND_SOURCES; }

// The voice went away under the source (stolen, ended, or its rate refused).
void Silence(SoundSource& s)
{
    s.voice = -1;
    s.volume = 0.0f;
}

void Release(SoundSource& s)
{
    if (s.voice != -1) {
        ReleaseVoice(s.voice);
        Silence(s);
    }
}

// Brings one source's voice in line with its settings once a frame. The setters merely store
// values, and voices are started, changed or released here. The cur fields hold what was last
// sent, so unchanged values mostly cost no call.
void SFX_ProcessSource(SoundSource& s)
{
    // Both switches must be set. A source created during the pause has its own flag clear, so it
    // can still be heard while the others are held.
    if (g_paused && s.paused) {
        if (s.volume > 0.0f) {
            if (s.voice > 0)
                SetVoiceVol(s.voice, 0);
            // Records the muted level, so that after the pause the comparison below sees a
            // difference and sends the real volume again.
            s.curVol = 0.0f;
            return;
        }
        Release(s);
        return;
    }
    if (s.volume <= 0.0f) {
        Release(s);
        return;
    }
    // The nearest listener decides the volume, so with several players a sound is as loud as the
    // closest one hears it.
    f32 d = 99999.9f;
    for (s32 i = 0; i <= g_numListeners; i++) {
        f32 di;
        DistanceXYZ(&s.pos, &g_listener[i].pos, &di);
        if (di < d)
            d = di;
    }
    // Releasing the voice does not clear a pending play request. A one-shot started out of range
    // therefore waits, and begins when a listener comes near.
    if (d >= s.farDist) {
        Release(s);
        return;
    }
    // A voice that ended or was taken away answers no call: the slot goes
    // silent now rather than at its next change.
    if (s.voice != -1 && !Voice_FromId(s.voice))
        return Silence(s);
    if (s.voice == -1) {
        // A source without an owner sounds once per play request. An owned one gets a new voice
        // whenever it lacks one and is audible.
        if (!s.looping && !s.playing)
            return;
        // The request is used up even if no voice is free, so a one-shot is then lost, while an
        // owned source tries again next frame.
        s.playing = 0;
        const s32 id = GetVoice(s.sample, 5);
        if (!id)
            return;
        s.voice = id;
        SetVoiceState(id, 1);
        s.curPan = 0;
        s.curPitch = 1.0f;
        // Volumes are sent on a scale up to 32767, so this starting value differs from practically
        // any real one and makes the first volume go out. Pitch 1 and centre pan count as already
        // set.
        s.curVol = 1.0f;
    }
    f32 v = 32767.0f * s.volume;
    // Full volume up to the near distance, then a straight line down to zero at the far one. With
    // 100 and 500, a distance of 200 leaves 300 / 400 of the volume, about 24575. The span cannot
    // be zero here, since the distance is at least near and below far.
    if (d >= s.nearDist) {
        const f32 span = s.farDist - s.nearDist;
        v = v * (span - (d - s.nearDist)) / span;
    }
    const f32 diff = s.curVol - v;
    if (diff >= 0.0002f || diff <= -0.0002f) {
        if (!SetVoiceVol(s.voice, Port_FloatToInt<s32>(v)))
            return Silence(s);
        s.curVol = v;
    }
    // With two or more listeners no single direction is right, so the sound is centred. Pitch and
    // pan are then sent on each frame without comparing, and g_sscount counts these sources.
    if (g_numListeners >= 1) {
        g_sscount++;
        if (!SetVoicePitch(s.voice, u32(Port_FloatToInt<s32>(s.pitch * 65536.0f))) || !SetVoicePos(s.voice, 0, -32767))
            return Silence(s);
        return;
    }
    // A pitch of zero is taken as unset and plays at normal speed. A negative one is raised to
    // just above zero below.
    if (s.pitch == 0.0f) {
        if (!SetVoicePitch(s.voice, 0x10000))
            return Silence(s);
        s.curPitch = 1.0f;
    } else {
        const f32 p = s.pitch < 0.0f ? 1e-7f : s.pitch;
        const f32 dp = p - s.curPitch;
        if (dp >= 0.0001f || dp <= -0.0001f) {
            if (!SetVoicePitch(s.voice, u32(Port_FloatToInt<s32>(p * 65536.0f))))
                return Silence(s);
            s.curPitch = p;
        }
    }
    // Panning uses listener 0, the single listener on this path. The offset is turned by that
    // listener's matrix so that its x becomes the sideways part.
    Vector4 dir = {g_listener[0].pos.x - s.pos.x, g_listener[0].pos.y - s.pos.y, g_listener[0].pos.z - s.pos.z,
                   0.0f};
    Vector4 rotated;
    XformVecOrientation(&g_listener[0].mtx, &dir, &rotated);
    const f32 len2 = rotated.x * rotated.x + rotated.y * rotated.y + rotated.z * rotated.z;
    // Dividing by the length leaves the sideways share of the direction, from -1 to 1, whatever
    // the distance. A source exactly at the listener keeps 0 and is centred.
    if (len2 != 0.0f)
        rotated.x /= std::sqrt(len2);
    // A sound fully to one side reaches 26213.6, four fifths of 32767. Passing through s16 and s32
    // extends the sign, so a left and a right pan compare correctly with the stored word.
    const u32 pan = u32(s32(s16(Port_FloatToInt<s32>(rotated.x * 26213.6f))));
    if (pan != s.curPan) {
        if (!SetVoicePos(s.voice, s16(pan), -32767))
            return Silence(s);
        s.curPan = pan;
    }
}

// Volume 1.0 is sent as 32767, while pitch and tempo are 16.16 fixed point, where 1.0 is 65536.
void SendFade(u32 which, f32 cur)
{
    if (which == 0)
        SetMusicVol(Port_FloatToInt<s32>(cur * 32767.0f));
    else if (which == 1)
        SetMusicPitch(u32(Port_FloatToInt<s32>(cur * 65536.0f)));
    else
        SetMusicTempo(u32(Port_FloatToInt<s32>(cur * 65536.0f)));
}

} // namespace

// ---------------------------------------------------------------------------
// Life cycle.

s32 Audio_Create()
{
    if (s_init)
        return 1;
    SongUpdate = nullptr;
    VoiceUpdate = nullptr;
    // The stages run in order and stop at the first failure. s_init then stays 0, so a later call
    // goes through all of them again.
    if (!AudioMusic_Create() || !AudioIT_Create() || !AudioMIDI_Create() || !AudioVoice_Create() || !Audio_Create_())
        return 0;
    s_init = 1;
    return 1;
}

// A sample lives as long as the pack that made it: the pack's release
// destroys it. So only the first init lays out the sample table and sound
// memory; every later one (each state's sound start, a level start among
// them) stops the song and the voices and keeps the samples of the packs
// still loaded, such as a share pack the menus loaded.
s32 Audio_Init()
{
    SongUpdate = nullptr;
    VoiceUpdate = nullptr;
    if (!AudioMusic_Init() || !AudioIT_Init() || !AudioMIDI_Init())
        return 0;
    if (s_samplesLaidOut)
        return AudioVoice_Restart();
    if (!AudioVoice_Init() || !Audio_Init_())
        return 0;
    // Set after both stages succeed, so a failed layout is tried in full by the next init instead
    // of being taken for a restart.
    s_samplesLaidOut = 1;
    return 1;
}

void Audio_Destroy()
{
    SongUpdate = nullptr;
    VoiceUpdate = nullptr;
    AudioIT_Destroy();
    AudioMIDI_Destroy();
    AudioVoice_Destroy();
    Audio_Destroy_();
    s_init = 0;
    s_samplesLaidOut = 0;
}

void Audio_Update(s32 time)
{
    if (SongUpdate)
        SongUpdate(time);
    if (VoiceUpdate)
        VoiceUpdate();
}

// ---------------------------------------------------------------------------
// The sound manager.

void SoundManager_Create()
{
    // A failure is reported but does not stop the manager: the tables below are allocated all the
    // same, and SoundManager_Init fills them.
    if (!Audio_Create()) {
        printf("AudioManager :: Audio_Create Failed\n");
        fflush(stdout);
    }
    g_songLoaded = 0;
    g_sources = static_cast<SoundSource*>(Allocate(sizeof(SoundSource) * SOUND_SOURCES, 0, "SoundSources"));
    g_tracks = static_cast<MusicTrack*>(Allocate(sizeof(MusicTrack) * MUSIC_TRACKS, 0, "MusicTracks"));
}

void SoundManager_Init()
{
    WatchCall("SoundManager_Init");
    Audio_Init();
    g_numListeners = 0;
    // Listener 0 gets an identity matrix because it is the one used for panning. Without it the
    // first pans would be computed from a zero matrix.
    SoundListener& l = g_listener[0];
    l = SoundListener{};
    l.fwd = {1.0f, 0.0f, 0.0f, 0.0f};
    l.up = {0.0f, 1.0f, 0.0f, 0.0f};
    l.right = {0.0f, 0.0f, 1.0f, 0.0f};
    l.mtx.v[0] = {1.0f, 0.0f, 0.0f, 0.0f};
    l.mtx.v[1] = {0.0f, 1.0f, 0.0f, 0.0f};
    l.mtx.v[2] = {0.0f, 0.0f, 1.0f, 0.0f};
    l.mtx.v[3] = {0.0f, 0.0f, 0.0f, 1.0f};
    if (g_sources)
        for (u32 i = 0; i < SOUND_SOURCES; i++) {
            g_sources[i] = SoundSource{};
            // No voice is written as -1, not 0, so a cleared record alone would look as if it held
            // a voice.
            g_sources[i].voice = -1;
        }
    s_nextSource = 0;
    for (MusicFade& f : g_globalMusic)
        f = MusicFade{};
    g_globalMusic[0].cur = 1.0f;
    if (g_tracks)
        for (u32 i = 0; i < MUSIC_TRACKS; i++)
            g_tracks[i] = MusicTrack{1, 1.0f, 0.0f, 0.0f};
    g_paused = 0;
}

void SoundManager_Destroy()
{
    Audio_Destroy();
    Deallocate(g_sources);
    Deallocate(g_tracks);
    g_sources = nullptr;
    g_tracks = nullptr;
}

void SFX_Heartbeat()
{
    if (!g_sources)
        return;
    for (u32 i = 0; i < SOUND_SOURCES; i++)
        SFX_ProcessSource(g_sources[i]);
}

void MusicHearbeat()
{
    if (g_paused || !g_tracks)
        return;
    const f32 dt = g_fDeltaTimeMS;
    // The step uses the time still left, which makes the fade linear: from 0 to 1 in 100 ms with
    // 25 ms frames it adds 25 / 100 of 1, then 25 / 75 of 0.75, which is 0.25 each time.
    for (u32 k = 0; k < 3; k++) {
        MusicFade& f = g_globalMusic[k];
        if (f.time > 0.0f && f.cur != f.target) {
            f.cur += (f.target - f.cur) * dt / f.time;
            f.time -= dt;
            // The last step can be longer than the time left. A fade from 0.1 to 0 with 10 ms left
            // and a 16 ms frame lands at -0.06, which is held at 0 before it is sent.
            if (f.cur < 0.0f)
                f.cur = 0.0f;
            SendFade(k, f.cur);
        }
    }
    for (u32 t = 0; t < MUSIC_TRACKS; t++) {
        MusicTrack& m = g_tracks[t];
        // Tracks fade by the same rule as the global values, but an inactive one is passed over
        // and keeps both its volume and its remaining time.
        if (m.active && m.time > 0.0f && m.vol != m.target) {
            m.vol += dt / m.time * (m.target - m.vol);
            m.time -= dt;
            if (m.vol < 0.0f)
                m.vol = 0.0f;
            SetMusicTrackVol(s32(t), Port_FloatToInt<s32>(m.vol * 32767.0f));
        }
    }
}

void SoundManager_Heartbeat()
{
    g_sscount = 0;
    SFX_Heartbeat();
    MusicHearbeat();
}

void SoundManager_Pause(s32 paused)
{
    WatchCall("SoundManager_Pause");
    g_paused = u8(paused);
    if (paused) {
        SetSFXState(2);
        SetMusicState(MUSIC_PAUSE);
    } else {
        SetSFXState(1);
        SetMusicState(MUSIC_PLAY);
    }
    SetSFXState(1);
    if (g_sources)
        for (u32 i = 0; i < SOUND_SOURCES; i++)
            g_sources[i].paused = s8(paused);
}

// ---------------------------------------------------------------------------
// Listeners and sources.

void SoundListener_Set(u32 listener, u32 kind, const void* value)
{
    if (listener > 3 || !value)
        return;
    SoundListener& l = g_listener[listener];
    if (kind == 5)
        memcpy(&l.pos, value, sizeof(Vector4));
    else if (kind == 6)
        memcpy(&l.vel, value, sizeof(Vector4));
    else if (kind == 7)
        memcpy(&l.mtx, value, sizeof(Matrix4));
}

void SoundListener_SetTotalListeners(u32 n)
{
    // A number outside 1 to 4 leaves the former setting in place, which keeps the listener loop
    // inside its array.
    if (n >= 1 && n <= 4)
        g_numListeners = s32(n) - 1;
}

// Searches round the table from the slot after the last one handed out, so a freed slot is not
// reused at once while others are free. Returns -1 as unsigned when each slot is owned or there is
// no table, which the index checks elsewhere reject.
u32 SoundManager_CreateSource(u32 owner)
{
    WatchCall("SoundManager_CreateSource");
    if (!g_sources)
        return u32(-1);
    for (u32 k = 0; k < SOUND_SOURCES; k++) {
        const u32 i = (s_nextSource + k) % SOUND_SOURCES;
        SoundSource& s = g_sources[i];
        if (s.looping)
            continue;
        // The owner word doubles as the mark of a taken slot and as the loop switch.
        // SoundSource_Stop clears it, which is what gives the slot back.
        s.looping = owner;
        s.pos = s.vel = Vector4{0.0f, 0.0f, 0.0f, 0.0f};
        s.pitch = 1.0f;
        // The source starts silent and without a sample. The caller sets both through
        // SoundSource_Set before anything is heard.
        s.volume = 0.0f;
        s.sample = -1;
        s.voice = -1;
        s.nearDist = 100.0f;
        s.farDist = 500.0f;
        s.paused = s.playing = 0;
        s_nextSource = i + 1;
        return i;
    }
    return u32(-1);
}

// Values come as raw bytes, four for the scalars and a whole Vector4 for position and velocity.
// They take effect at the next heartbeat, and an unknown kind is ignored.
void SoundSource_Set(u32 index, u32 kind, const void* value)
{
    WatchCall("SoundSource_Set");
    if (!ValidSource(index) || !value)
        return;
    SoundSource& s = g_sources[index];
    switch (kind) {
    case 0: memcpy(&s.volume, value, 4); break;
    case 1: memcpy(&s.pitch, value, 4); break;
    case 2: memcpy(&s.nearDist, value, 4); break;
    case 3: memcpy(&s.farDist, value, 4); break;
    case 5: memcpy(&s.pos, value, sizeof(Vector4)); break;
    case 6: memcpy(&s.vel, value, sizeof(Vector4)); break;
    case 8: memcpy(&s.sample, value, 4); break;
    default: break;
    }
}

// Just leaves a request. The voice is fetched in the next heartbeat, provided the volume is above
// zero and a listener is within range.
void SoundSource_Play(u32 index)
{
    WatchCall("SoundSource_Play");
    if (ValidSource(index))
        g_sources[index].playing = 1;
}

void SoundSource_Stop(u32 index)
{
    if (!ValidSource(index))
        return;
    SoundSource& s = g_sources[index];
    if (s.voice > 0)
        ReleaseVoice(s.voice);
    s.volume = 0.0f;
    s.voice = -1;
    s.looping = 0;
}

s32 SoundSource_IsActive(u32 index) { return ValidSource(index) && g_sources[index].voice != -1; }
u32 SoundSource_IsLooping(u32 index) { return ValidSource(index) ? g_sources[index].looping : 0; }

// ---------------------------------------------------------------------------
// Two-dimensional samples.

s32 SoundAudioSample_Play(s32 sample)
{
    if (!sample)
        return 0;
    // The second argument varies from 5 to 14 here, while positional sources pass a fixed 5. A
    // result of 0 means no voice was to be had and goes back to the caller as failure.
    const s32 id = GetVoice(sample, 5 + Port_Rand() % 10);
    if (!id)
        return 0;
    SetVoiceState(id, 1);
    return id;
}

s32 SoundAudioSample_Set(s32 voice, u32 kind, s32 value)
{
    if (kind == 0)
        SetVoiceVol(voice, s16(value));
    else if (kind == 1)
        SetVoicePitch(voice, u32(value));
    else if (kind == 4)
        return SetVoicePos(voice, s16(value), -32767);
    return 0;
}

// ---------------------------------------------------------------------------
// Songs and the music actions.

void SongManager_LoadSong(void* song, void* bank)
{
    WatchCall("SongManager_LoadSong");
    CreateMusic(song, bank);
    g_songLoaded = 1;
}

void SongManager_PlaySong()
{
    WatchCall("SongManager_PlaySong");
    if (!g_songLoaded)
        return;
    SetMusicState(MUSIC_PLAY);
    // Sent again after the start so that a volume set or faded earlier also holds for the song now
    // starting.
    SetMusicVol(Port_FloatToInt<s32>(g_globalMusic[0].cur * 32767.0f));
}

void SongManager_StopBKSong() { WatchCall("SongManager_StopBKSong"); }

s32 ActionMusicChange(const u32* params)
{
    if (g_paused || !g_songLoaded || !params)
        return 0;
    // The first six words are floats in pairs of value and time, for volume, pitch and tempo. They
    // are copied as bytes because the parameters arrive as integer words.
    f32 word[6];
    memcpy(word, params, sizeof word);
    const WorldGameData* world = World_GetGameData();
    const f32 scale[3] = {world ? world->musicVol : 1.0f, world ? world->musicPitch : 1.0f,
                          world ? world->musicTempo : 1.0f};
    for (u32 k = 0; k < 3; k++) {
        MusicFade& f = g_globalMusic[k];
        const f32 value = word[2 * k], time = word[2 * k + 1];
        // A time other than zero starts a fade that MusicHearbeat carries on from the current
        // value. Zero sets the value at once and sends it.
        if (time != 0.0f) {
            f.target = value;
        } else {
            f.cur = value * scale[k];
            SendFade(k, f.cur);
        }
        f.time = time;
    }
    if (params[6] == TAC_ORDER_JUMP) {
        SetMusicOrder(s32(reinterpret_cast<const u8*>(params)[28]), params[8] == TAC_ORDER_LOOP);
        if (g_tracks)
            for (u32 t = 0; t < 15; t++)
                g_tracks[t].active = 0;
    }
    // The number of entries is capped at the number of tracks, which bounds the walk. Each entry
    // is ten words long, starting at word 10.
    const u32 count = params[9] < MUSIC_TRACKS ? params[9] : MUSIC_TRACKS;
    const u32* entry = params + 10;
    for (u32 i = 0; i < count; i++, entry += 10) {
        const u32 track = entry[1];
        // An entry for a track out of range is skipped on its own, and the ones after it are still
        // applied.
        if (track >= MUSIC_TRACKS || !g_tracks)
            continue;
        g_tracks[track].active = entry[2];
        f32 v;
        memcpy(&v, &entry[3], 4);
        if (v > 0.0f) {
            g_tracks[track].target = v;
            g_tracks[track].time = v;
        }
    }
    return 1;
}

s32 ActionMusicSetSong() { return 1; }
