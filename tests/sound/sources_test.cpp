// Sound sources, listeners, two-dimensional samples, pause, the music fades
// and actions, and the song dispatch through the music hooks.
#include <cstring>
#include <string>

#include "component_watch.h"
#include "components.h"
#include "pack_hooks.h"
#include "sound_fixture.h"
#include "standin_calls.h"
#include "time_handler.h"

namespace {

// Drives sources, listeners, two-dimensional samples and music by hand and checks the resulting
// globals and voices. Setters and actions prepare a change, SoundManager_Heartbeat carries it to
// the voices or steps the fades, and Mix advances the sound; no thread runs, so the expected
// numbers are exact. The Music tests build on the Sources fixture and add a loaded song and a
// fixed frame time. Calls to the song players are recorded as text with their arguments, and this
// helper counts exact matches, so a wrong argument counts as no call.
int CountOfCall(const char* call)
{
    int n = 0;
    for (const std::string& c : StandIn_Calls())
        n += c == call;
    return n;
}

class Sources : public SoundTest {
protected:
    void SetUp() override
    {
        // The base goes first: it makes the sample table and voices afresh, so a sample made
        // earlier would be lost.
        SoundTest::SetUp();
        g_sources = sources_;
        g_tracks = tracks_;
        SoundManager_Init();
        // Loops from its first sample, so a voice playing it doesn't end by itself during a test.
        sample_ = Make16(std::vector<s16>(256, 1000), 48000, 0);
    }
    // The tables are members of the fixture, so the globals must let go of them before it is
    // destroyed.
    void TearDown() override
    {
        g_sources = nullptr;
        g_tracks = nullptr;
        g_songLoaded = 0;
        SoundTest::TearDown();
    }

    // Makes a source with owner 1 and starts it. Parameter 8 is the sample, 5 the position, 0 the
    // volume and 1 the pitch. It has no voice to look at until the next heartbeat.
    u32 Source(Vector4 pos, f32 volume = 1.0f, f32 pitch = 1.0f)
    {
        const u32 i = SoundManager_CreateSource(1);
        SoundSource_Set(i, 8, &sample_);
        SoundSource_Set(i, 5, &pos);
        SoundSource_Set(i, 0, &volume);
        SoundSource_Set(i, 1, &pitch);
        SoundSource_Play(i);
        return i;
    }
    static const Voice* VoiceOf(u32 source) { return Voice_FromId(g_sources[source].voice); }

    SoundSource sources_[SOUND_SOURCES];
    MusicTrack tracks_[MUSIC_TRACKS];
    // Kept as 32 bits, although handles are u16, because SoundSource_Set is given its address.
    s32 sample_ = 0;
};

// Full volume up to the near distance, falling linearly to the far one, where
// the source lets its voice go.
TEST_F(Sources, VolumeByDistance)
{
    struct Case {
        f32 distance;
        s32 vol; // -1: released
    };
    // The fall runs from 100 to 500: at 300 the volume is 200/400 of 32767, or 16383, and at 499
    // it is 1/400, or 81.
    static const Case kCases[] = {{0.0f, 32767}, {100.0f, 32767}, {300.0f, 16383}, {499.0f, 81}, {500.0f, -1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.distance);
        // Starts beside the listener to get a voice first, so the case at 500 tests the release of
        // a held voice.
        const u32 i = Source({0.0f, 0.0f, 0.0f, 1.0f});
        SoundManager_Heartbeat();
        ASSERT_NE(VoiceOf(i), nullptr);
        const Vector4 there = {0.0f, 0.0f, c.distance, 1.0f};
        SoundSource_Set(i, 5, &there);
        SoundManager_Heartbeat();
        if (c.vol < 0) {
            EXPECT_EQ(g_sources[i].voice, -1);
            EXPECT_EQ(g_sources[i].volume, 0.0f);
        } else {
            ASSERT_NE(VoiceOf(i), nullptr);
            EXPECT_EQ(VoiceOf(i)->vol, c.vol);
            EXPECT_EQ(VoiceOf(i)->state, 1);
        }
        SoundSource_Stop(i);
    }
}

// One listener: the pan is the direction's side, whatever the distance; two
// listeners: every source centred at its own pitch.
TEST_F(Sources, PanAndPitchByListeners)
{
    struct Case {
        u32 listeners;
        Vector4 pos;
        f32 pitch;
        s32 pan;
        u32 voicePitch;
    };
    // Positive x gives a negative pan, and 5 or 50 units give the same 26213, about 0.8 of full
    // scale. Pitch becomes 16.16 fixed point, 1.5 being 0x18000, and a pitch of 0 plays like 1.0.
    static const Case kCases[] = {
        {1, {0.0f, 0.0f, 50.0f, 1.0f}, 1.0f, 0, 0x10000},
        {1, {50.0f, 0.0f, 0.0f, 1.0f}, 1.0f, -26213, 0x10000},
        {1, {-5.0f, 0.0f, 0.0f, 1.0f}, 1.5f, 26213, 0x18000},
        {1, {-5.0f, 0.0f, 0.0f, 1.0f}, 0.0f, 26213, 0x10000},
        {2, {50.0f, 0.0f, 0.0f, 1.0f}, 2.0f, 0, 0x20000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.listeners << " listeners, x " << c.pos.x << " pitch " << c.pitch);
        SoundListener_SetTotalListeners(c.listeners);
        const u32 i = Source(c.pos, 1.0f, c.pitch);
        SoundManager_Heartbeat();
        ASSERT_NE(VoiceOf(i), nullptr);
        EXPECT_EQ(VoiceOf(i)->pan, c.pan);
        EXPECT_EQ(VoiceOf(i)->pitch, c.voicePitch);
        SoundSource_Stop(i);
    }
    SoundListener_SetTotalListeners(0);
    EXPECT_EQ(g_numListeners, 1) << "0 listeners is ignored";
}

TEST_F(Sources, NegativePitchSilencesTheSource)
{
    const u32 i = Source({0.0f, 0.0f, 10.0f, 1.0f}, 1.0f, -1.0f);
    SoundManager_Heartbeat();
    EXPECT_EQ(g_sources[i].voice, -1);
    EXPECT_EQ(g_sources[i].volume, 0.0f);
    // -1 means no voice is in use; with 64 playing it would be 63.
    EXPECT_EQ(g_active, -1);
}

// Pausing mutes positional sources but keeps their voices; two-dimensional
// samples play on.
TEST_F(Sources, PauseMutesSourcesButNotSamples)
{
    const u32 i = Source({0.0f, 0.0f, 10.0f, 1.0f});
    SoundManager_Heartbeat();
    const s32 flat = SoundAudioSample_Play(sample_);
    ASSERT_NE(flat, 0);
    SoundManager_Pause(1);
    // The pause reaches a source's voice in the heartbeat, so one follows each change.
    SoundManager_Heartbeat();
    ASSERT_NE(VoiceOf(i), nullptr);
    EXPECT_EQ(VoiceOf(i)->vol, 0);
    EXPECT_EQ(g_sources[i].curVol, 0.0f);
    EXPECT_EQ(Voice_FromId(flat)->state, 1);
    // State 1 is playing: the muted voice runs on, and its volume returns after the pause without
    // being set again.
    EXPECT_EQ(VoiceOf(i)->state, 1);
    SoundManager_Pause(0);
    SoundManager_Heartbeat();
    EXPECT_EQ(VoiceOf(i)->vol, 32767);
    EXPECT_EQ(SoundAudioSample_Set(flat, 4, -32768), 1);
    EXPECT_EQ(Voice_FromId(flat)->pan, -32768);
    EXPECT_EQ(SoundAudioSample_Play(0), 0);
}

// A one-shot source (owner 0) counts as free from the start: with every other
// slot owned a second creation takes the same slot. Indices outside the
// table, as a full table hands out, are ignored.
TEST_F(Sources, OwnerZeroAndAFullTable)
{
    // Leaves exactly one slot free, so the index of each later creation is known.
    for (u32 k = 0; k < SOUND_SOURCES - 1; k++)
        ASSERT_NE(SoundManager_CreateSource(7), u32(-1));
    const u32 a = SoundManager_CreateSource(0);
    const u32 b = SoundManager_CreateSource(0);
    EXPECT_EQ(a, b);
    // A real owner takes the slot for good, so the next creation finds the table full.
    EXPECT_EQ(SoundManager_CreateSource(3), a);
    const u32 full = SoundManager_CreateSource(3);
    EXPECT_EQ(full, u32(-1));
    const f32 one = 1.0f;
    SoundSource_Set(full, 0, &one);
    SoundSource_Play(full);
    SoundSource_Stop(full);
    EXPECT_EQ(SoundSource_IsActive(full), 0);
    SoundSource_Stop(a);
    EXPECT_EQ(SoundSource_IsLooping(a), 0u);
    // Stopping an owned source frees its slot, the only one there is to hand out.
    EXPECT_EQ(SoundManager_CreateSource(5), a);
}

// A one-shot source plays once: it takes a voice at the next heartbeat and
// loses it once the sample ends.
TEST_F(Sources, OneShotSourcePlaysOnce)
{
    // No loop: 100 samples at 48 kHz last about 2 ms, so the voice has ended after the two blocks
    // mixed below.
    const u16 shortSample = Make16(std::vector<s16>(100, 1000), 48000);
    const u32 i = SoundManager_CreateSource(0);
    const Vector4 near = {0.0f, 0.0f, 1.0f, 1.0f};
    const f32 one = 1.0f;
    const s32 h = shortSample;
    SoundSource_Set(i, 8, &h);
    SoundSource_Set(i, 5, &near);
    SoundSource_Set(i, 0, &one);
    SoundSource_Play(i);
    SoundManager_Heartbeat();
    EXPECT_EQ(SoundSource_IsActive(i), 1);
    Mix(2);
    SoundManager_Heartbeat();
    EXPECT_EQ(SoundSource_IsActive(i), 0) << "the ended voice's id is refused: the slot goes silent";
    SoundManager_Heartbeat();
    EXPECT_EQ(SoundSource_IsActive(i), 0) << "not played again";
}

// ---------------------------------------------------------------------------
// Music.

class Music : public Sources {
protected:
    // ActionMusicChange does nothing without a loaded song, and the fades step by the frame time,
    // so both are fixed here.
    void SetUp() override
    {
        Sources::SetUp();
        g_songLoaded = 1;
        g_fDeltaTimeMS = 16.0f;
    }
    // Fills the first six words of an action: a target and a time in ms each for volume, pitch and
    // tempo, stored as the bits of floats.
    static void Params(u32* p, f32 vol, f32 volTime, f32 pitch, f32 pitchTime, f32 tempo, f32 tempoTime)
    {
        const f32 w[6] = {vol, volTime, pitch, pitchTime, tempo, tempoTime};
        memcpy(p, w, sizeof w);
    }
};

// A 10 ms fade met by a 16 ms frame passes its target on its only step.
TEST_F(Music, FadeOvershootsOnItsOnlyStep)
{
    u32 p[10 + 40] = {};
    Params(p, 0.5f, 10.0f, 1.0f, 0.0f, 1.0f, 0.0f);
    ASSERT_EQ(ActionMusicChange(p), 1);
    EXPECT_EQ(g_globalMusic[1].cur, 1.0f) << "set at once";
    SoundManager_Heartbeat();
    // From 1.0 to 0.5 in 10 ms is -0.05 per ms; one 16 ms step takes off 0.8 and leaves 0.2.
    EXPECT_FLOAT_EQ(g_globalMusic[0].cur, 0.2f);
    EXPECT_EQ(g_musicVol1, s32(0.2f * 32767.0f));
    SoundManager_Heartbeat();
    EXPECT_FLOAT_EQ(g_globalMusic[0].cur, 0.2f) << "the fade has stopped";
}

// Pitch and tempo fades start from 0; a fade below 0 stops at 0.
TEST_F(Music, PitchFadeStartsFromZero)
{
    u32 p[10] = {};
    Params(p, 1.0f, 0.0f, 1.0f, 32.0f, 1.0f, 0.0f);
    ASSERT_EQ(ActionMusicChange(p), 1);
    SoundManager_Heartbeat();
    // Half of the 32 ms has passed, so the pitch is 0.5 although it stood at 1.0 before the
    // action.
    EXPECT_FLOAT_EQ(g_globalMusic[1].cur, 0.5f);
    // One step of -2.0 from 1.0 would give -1.0, which is held at 0.
    Params(p, -1.0f, 16.0f, 1.0f, 0.0f, 1.0f, 0.0f);
    ActionMusicChange(p);
    SoundManager_Heartbeat();
    EXPECT_EQ(g_globalMusic[0].cur, 0.0f);
    EXPECT_EQ(g_musicVol1, 0);
}

TEST_F(Music, ActionChangesTracksAndOrder)
{
    StandIn_Reset();
    static const u8 kMidi[12] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'M', 'I', 'D', 'I'};
    // A MIDI song installs the sequencer's hooks, so the marker call below can be counted.
    CreateMusic(const_cast<u8*>(kMidi), const_cast<u8*>(kMidi));
    u32 p[10 + 4 * 10] = {};
    Params(p, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
    p[6] = 41;
    // Byte 28 is the first byte of word 7, written as a byte so that the machine's byte order
    // doesn't matter; it comes back as the marker number.
    reinterpret_cast<u8*>(p)[28] = 5;
    p[8] = 39;
    p[9] = 4;
    const f32 fade = 20.0f;
    // Entries of ten words follow the ten-word header: word 1 is the track, word 2 turns it on or
    // off and word 3 is the fade time as float bits.
    u32* e = p + 10;
    e[1] = 3, e[2] = 1, memcpy(&e[3], &fade, 4);
    e[11] = 32, e[12] = 1;  // no such track
    e[21] = 20, e[22] = 0;
    e[31] = 2, e[32] = 1;
    ASSERT_EQ(ActionMusicChange(p), 1);
    EXPECT_EQ(CountOfCall("SetMIDIMarker(5, 1)"), 1);
    EXPECT_EQ(g_tracks[0].active, 0u);
    // Track 2 comes after the entry for track 32, so a track outside the table is skipped without
    // ending the list.
    EXPECT_EQ(g_tracks[2].active, 1u);
    EXPECT_EQ(g_tracks[3].active, 1u);
    EXPECT_EQ(g_tracks[3].target, 20.0f);
    EXPECT_EQ(g_tracks[3].time, 20.0f);
    EXPECT_EQ(g_tracks[14].active, 0u);
    EXPECT_EQ(g_tracks[15].active, 1u);
    EXPECT_EQ(g_tracks[20].active, 0u);
    // A count past the 32 tracks reads 32 entries at most.
    p[6] = 0;
    p[9] = 1000000;
    // Room for exactly 32 entries, so reading a 33rd would run past the array.
    u32 big[10 + 32 * 10] = {};
    memcpy(big, p, 40);
    EXPECT_EQ(ActionMusicChange(big), 1);
}

TEST_F(Music, PausedOrSonglessActionsChangeNothing)
{
    u32 p[10] = {};
    // With a time of 0 the volume would become 0.3 at once, so finding 1.0 below proves the action
    // was refused.
    Params(p, 0.3f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
    SoundManager_Pause(1);
    EXPECT_EQ(ActionMusicChange(p), 0);
    EXPECT_EQ(g_globalMusic[0].cur, 1.0f);
    SoundManager_Pause(0);
    g_songLoaded = 0;
    EXPECT_EQ(ActionMusicChange(p), 0);
    EXPECT_EQ(ActionMusicSetSong(), 1);
}

// Dispatch: RIFF "MIDI" to the sequencer, "IMPM" to the tracker player,
// anything else keeps the hooks that were there.
TEST_F(Music, SongsReachTheirBackEnd)
{
    static const u8 kMidi[12] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'M', 'I', 'D', 'I'};
    static const u8 kIt[12] = {'I', 'M', 'P', 'M'};
    static const u8 kWave[12] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    StandIn_Reset();
    CreateMusic(const_cast<u8*>(kIt), nullptr);
    EXPECT_EQ(CountOfCall("CreateIT"), 0) << "no bank";
    CreateMusic(const_cast<u8*>(kIt), const_cast<u8*>(kIt));
    EXPECT_EQ(CountOfCall("CreateIT"), 1);
    // The tracker's hooks are in place from the song before, so the state call that follows must
    // still reach it.
    CreateMusic(const_cast<u8*>(kWave), const_cast<u8*>(kWave));
    SetMusicState(MUSIC_PLAY);
    EXPECT_EQ(CountOfCall("SetITState(1)"), 1) << "an unknown song keeps the hooks";
    CreateMusic(const_cast<u8*>(kMidi), const_cast<u8*>(kMidi));
    EXPECT_EQ(CountOfCall("CreateMIDI"), 1);
    SetMusicPitch(0x8000);
    EXPECT_EQ(CountOfCall("SetMIDIPitch(32768)"), 1);
    DestroyMusic();
    EXPECT_EQ(CountOfCall("DestroyMIDI"), 1);
    SetMusicTrackOn(3, 1);
    EXPECT_EQ(CountOfCall("SetMIDITrackOn(3, 1)"), 1) << "destroying a song leaves the hooks";
}

TEST_F(Music, SharedVolumesAndNoteRates)
{
    SetMusicGVol(16383);
    SetMusicVol(0x7FFF);
    // 16383 * 32767 / 32768 is 16382.5, cut to 16382.
    EXPECT_EQ(g_musicVol, 16382);
    SetMusicVol(0x12345);
    EXPECT_EQ(g_musicVol1, 0x7FFF) << "clamped";
    // Note 60 plays at the sample's own rate and 12 notes make an octave: 72 doubles 32000 and 48
    // halves it.
    EXPECT_EQ(GetNoteRate_(32000, 72), 64000u);
    EXPECT_EQ(GetNoteRate_(32000, 48), 16000u);
    EXPECT_EQ(g_noteTab[60], 1.0f);
    // Five octaves below note 60, or 1/32.
    EXPECT_EQ(g_noteTab[0], 0.03125f);
    EXPECT_EQ(g_noteTab[61], 1.05946f);
}

} // namespace
