// The game on the synthetic data folder, headless and without an output
// device, with its mixed output dumped: silent before the level, the level's
// speaker (a looping 440 Hz sine at start tile 0) at the level the gain law
// gives one voice while it plays, silent again once its packs are released.
// Sessions that time what they hear against game time mix on the game's
// clock instead, so that a busy machine cannot stretch one against the other.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <vector>

#include "audio.h"
#include "components.h"
#include "fresh_process.h"
#include "frame_of_play.h"
#include "game_main.h"
#include "game_states.h"
#include "gx_recorder.h"
#include "mixer_clock.h"
#include "port_state.h"
#include "state.h"
#include "test_arena.h"
#include "test_env.h"
#include "testland.h"
#include "standin_calls.h"
#include "thing_manager.h"

namespace {

constexpr int kTitleFrames = 20, kPlayFrames = 60, kAfterFrames = 30;

// At the last frame of play, before the level ends.
void (*s_lastPlayFrame)() = nullptr;

// Plays the session; with `mixed`, mixes each frame's sound into it on the game's clock.
void PlaySession(const std::string& data, int playLength = kPlayFrames, std::vector<f32>* mixed = nullptr)
{
    TestEnv::StartHeadless(data);
    ASSERT_EQ(Main_Init(), 1);
    if (mixed) {
        ASSERT_TRUE(MixerClock::Take()) << "a fixed game step";
    }
    int titleFrames = 0, playFrames = 0, afterFrames = 0;
    bool raced = false, ended = false;
    for (int frames = 0; frames < 5000 && Main_Loop(); frames++) {
        if (mixed)
            MixerClock::Step(mixed);
        // The dump runs in real time and nothing here reads the recorded
        // draws: dropped each frame, the record never grows into a copy that
        // holds a frame up.
        GXRec::Get().draws.clear();
        GXRec::Get().calls.clear();
        const s32 state = StateManager_CurrState();
        if (state == STATE_TITLE_SCREEN && !raced && ++titleFrames == kTitleFrames) {
            StateProgressionManager_SetProgressionID(0, 0);
            StateManager_QueueChange(STATE_PROGRESSION_MANAGER);
            raced = true;
        }
        if (state == STATE_GAME_PLAY && !ended && ++playFrames == playLength) {
            if (s_lastPlayFrame)
                s_lastPlayFrame();
            s32 end[2] = {4, 0};
            ActionEndLevel(end);
            ended = true;
        }
        if (state == STATE_TITLE_SCREEN && ended && ++afterFrames == kAfterFrames)
            break;
    }
    u32 samples = 0;
    for (const SFX& sfx : g_sound)
        samples += sfx.data != 0;
    Audio_PortShutdown();
    printf("end: %d frames of play, %d after, %u samples\n", playFrames, afterFrames, samples);
    fflush(stdout);
}

// How a session's sound is mixed and dumped.
enum class Clock {
    REAL,  // the thread's own pace without a device, dumped by ZOLT_AUDIODUMP
    GAME,  // the fixed game step, each frame's blocks mixed after it
};

// Plays the model's folder for `playLength` frames of play with the mixed
// output dumped: the interleaved stereo samples, and what the run printed in
// `out` when asked.
std::vector<f32> Dump(const char* name, const Testland::Model& model, Clock clock = Clock::REAL,
                      std::string* out = nullptr, int playLength = kPlayFrames)
{
    const std::string dir = TestEnv::MakeTempDir(name);
    Testland::Model played = model;
    played.world.endTimerMs = 0; // the session ends the level itself
    played.carSounds = false;    // the cars' engine tone would sound under everything these tests listen for
    EXPECT_TRUE(Testland::Write(dir + "/data", played));
    const std::string dump = dir + "/out.f32";
    const TestEnv::FreshRun run =
        clock == Clock::REAL
            ? TestEnv::RunFresh("dump", {"ZOLT_AUDIODUMP=" + dump}, [&] { PlaySession(dir + "/data", playLength); })
            // The child makes folders of its own: the dump goes where the parent reads it.
            : TestEnv::RunFresh("dump-game-clock", {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "ZOLT_TEST_DUMP=" + dump},
                                [&] {
                                    std::vector<f32> mixed;
                                    PlaySession(dir + "/data", playLength, &mixed);
                                    ASSERT_TRUE(TestEnv::WriteFile(getenv("ZOLT_TEST_DUMP"), mixed.data(),
                                                                   mixed.size() * sizeof(f32)));
                                });
    EXPECT_EQ(run.status, 0) << run.err;
    if (out)
        *out = run.out;
    const std::vector<u8> bytes = TestEnv::ReadFile(dump);
    std::vector<f32> s(bytes.size() / 4);
    if (!s.empty())
        memcpy(s.data(), bytes.data(), s.size() * 4);
    return s;
}

// The frequency of the left channel over [from, to), by its zero crossings.
f64 Hz(const std::vector<f32>& s, size_t from, size_t to)
{
    size_t crossings = 0;
    for (size_t i = from + 1; i < to; i++)
        crossings += (s[2 * i - 2] < 0.0f) != (s[2 * i] < 0.0f);
    return f64(crossings) / 2.0 / (f64(to - from) / 48000.0);
}

f32 Rms(const std::vector<f32>& s, size_t from, size_t to, int channel)
{
    f64 sum = 0;
    for (size_t i = from; i < to; i++)
        sum += f64(s[2 * i + channel]) * s[2 * i + channel];
    return f32(std::sqrt(sum / f64(to - from)));
}

TEST(SoundDump, SpeakerSoundsOnlyWhileTheLevelPlays)
{
    Testland::Model model = Testland::Default();
    model.world.song = false; // the speaker's sine alone
    model.world.speakers[0].seqSound = -1;
    std::string out;
    const std::vector<f32> s = Dump("sound-dump", model, Clock::REAL, &out);
    ASSERT_NE(out.find("end: 60 frames of play, 30 after, 0 samples"), std::string::npos)
        << out << "the level's packs took their sounds with them";
    const size_t frames = s.size() / 2;
    ASSERT_GT(frames, size_t(48000)) << "over a second of output";
    // Blocks with any sound in them.
    const size_t blocks = frames / AX_BLOCK_FRAMES;
    size_t first = blocks, last = 0;
    for (size_t b = 0; b < blocks; b++)
        for (size_t i = b * AX_BLOCK_FRAMES; i < (b + 1) * AX_BLOCK_FRAMES; i++)
            if (s[2 * i] != 0.0f || s[2 * i + 1] != 0.0f) {
                first = std::min(first, b);
                last = b;
                break;
            }
    ASSERT_LT(first, blocks) << "the speaker was never heard";
    EXPECT_GT(first, 30u) << "silent before the level";
    EXPECT_LT(last + 30, blocks) << "silent after the level's packs are released";

    // The middle of the sounding stretch: its frequency by zero crossings, its level.
    const size_t from = (first + 20) * AX_BLOCK_FRAMES, to = (last - 20) * AX_BLOCK_FRAMES;
    ASSERT_GT(to, from + 24000) << "half a second of the speaker";
    EXPECT_NEAR(Hz(s, from, to), 440.0, 1.0);

    // One voice at full volume: the envelope of one voice and the sine's RMS.
    // The listener rides on the chase camera, so where the speaker pans
    // depends on how the car settled; the pan law keeps the power of the two
    // channels together, which is what is checked.
    const f64 e = 32767.0 * 32767.0 / 32768.0;
    const f64 env = s32(g_volTab[0]) * 32767 / 32768;
    const f64 rms = 16000.0 / 32768.0 / std::sqrt(2.0) * env / 32768.0;
    const s32 pan = s32(1.0f * 26213.6f);
    const s32 idx = (pan >> 9) + 64;
    const f64 left = s32(g_panTab[127 - idx] * s32(e) / 131072), right = s32(g_panTab[idx] * s32(e) / 131072);
    const f64 power = rms * rms * (left * left + right * right) / (32768.0 * 32768.0);
    const f64 l = Rms(s, from, to, 0), r = Rms(s, from, to, 1);
    EXPECT_NEAR(l * l + r * r, power, power * 0.04);
}

// The level's speaker playing the MCP's share pack's sound, a 660 Hz sine:
// the share pack loads with the world, and its sound is still there once
// the level has started.
TEST(SoundDump, ShareSoundPlaysAfterTheLevelStarts)
{
    Testland::Model model = Testland::Default();
    model.world.song = false;
    model.shareSounds = {Testland::Sound{44000, 2000, 660.0f, 16000, true}};
    Testland::Speaker& speaker = model.world.speakers[0];
    speaker.sound = Testland::kShareSound | 0;
    speaker.seqSound = -1;
    std::string out;
    const std::vector<f32> s = Dump("share-dump", model, Clock::REAL, &out);
    // Back at the title, only the share pack the menu loaded again holds a sound.
    EXPECT_NE(out.find("30 after, 1 samples"), std::string::npos) << out;
    const size_t frames = s.size() / 2;
    size_t first = frames, last = 0;
    for (size_t i = 0; i < frames; i++)
        if (s[2 * i] != 0.0f || s[2 * i + 1] != 0.0f) {
            first = std::min(first, i);
            last = i;
        }
    ASSERT_LT(first, frames) << "the share pack's sound was never heard";
    const size_t from = first + 4800, to = last - 4800;
    ASSERT_GT(to, from + 24000) << "half a second of the speaker";
    EXPECT_NEAR(Hz(s, from, to), 660.0, 2.0);
}

// The speaker's sound sequence alone, its sine of 50 ms on the key that
// comes round every 500 ms of game time: the bursts in the dump start 500 ms
// apart.
TEST(SoundDump, SoundSequenceKeysAtTheirTimes)
{
    Testland::Model model = Testland::Default();
    model.world.song = false;
    Testland::Sound burst;
    burst.rate = 44100;
    burst.samples = 2205;
    burst.sineHz = 1000.0f;
    model.world.sounds.push_back(burst);
    Testland::Speaker& speaker = model.world.speakers[0];
    speaker.volume = 0.0f; // its own sine silent
    speaker.seqSound = s32(model.world.sounds.size() - 1);
    speaker.seqEveryMs = 500.0f;
    const std::vector<f32> s = Dump("sequence-dump", model, Clock::GAME);
    const size_t frames = s.size() / 2;
    // Where each burst starts: sound after at least 100 ms of silence.
    std::vector<size_t> starts;
    size_t lastSound = 0;
    bool any = false;
    for (size_t i = 0; i < frames; i++)
        if (s[2 * i] != 0.0f || s[2 * i + 1] != 0.0f) {
            if (!any || i - lastSound > 4800)
                starts.push_back(i);
            lastSound = i;
            any = true;
        }
    // A second of play (60 frames) holds at least two.
    ASSERT_GE(starts.size(), 2u);
    for (size_t k = 1; k < starts.size(); k++)
        EXPECT_NEAR(f64(starts[k] - starts[k - 1]) / 48.0, 500.0, 20.0) << k;
}

// The level's song alone: its three notes (1 kHz, note 67, 2 kHz) an eighth
// note (125 ms) each from the level's start.
TEST(SoundDump, LevelSongNotesAtTheirPitchesAndTimes)
{
    Testland::Model model = Testland::Default();
    model.world.speakers.clear();
    const std::vector<f32> s = Dump("song-dump", model);
    const size_t frames = s.size() / 2;
    size_t first = frames, last = 0;
    for (size_t i = 0; i < frames; i++)
        if (s[2 * i] != 0.0f) {
            first = std::min(first, i);
            last = i;
        }
    ASSERT_LT(first, frames) << "the song was never heard";
    // The notes in order, each for at least an eighth note (the level's
    // music fades may stretch them, never shorten them).
    const f64 want[3] = {1000.0, 1000.0 * std::pow(2.0, 7.0 / 12.0), 2000.0};
    std::vector<std::pair<int, size_t>> heard; // note, frames
    for (size_t from = first; from + 960 <= last; from += 960) {
        size_t rising = 0;
        for (size_t i = from + 1; i < from + 960; i++)
            rising += s[2 * i - 2] < 0.0f && s[2 * i] >= 0.0f;
        const f64 hz = f64(rising) * 50.0;
        for (int n = 0; n < 3; n++)
            if (std::fabs(hz - want[n]) < 60.0) {
                if (heard.empty() || heard.back().first != n)
                    heard.push_back({n, 0});
                heard.back().second += 960;
            }
    }
    ASSERT_EQ(heard.size(), 3u);
    // The level may end (and release the song) during the last note.
    for (int n = 0; n < 3; n++) {
        EXPECT_EQ(heard[n].first, n);
        EXPECT_GE(heard[n].second, n < 2 ? 6000u - 2 * 960 : 960u) << "note " << n;
    }
}

// The items' spawn scripts: each item, spawned 1.5 s of game time into the
// level, plays its pack's chime as a flat sample and adds a light; 300 ms
// later the scripts have ended and their sequences are free again.
TEST(SoundDump, ItemsChimeWhenTheySpawnAndTheirScriptsEnd)
{
    Testland::Model model = Testland::Default();
    model.world.speakers.clear();
    model.world.song = false;
    s_lastPlayFrame = [] {
        const auto& calls = StandIn_Calls();
        size_t lights = 0;
        for (const std::string& c : calls)
            lights += c == "LightHolder_Add";
        u32 free = 0;
        for (u32 h = g_thingManager_VORDA.freeList[THING_DEBRIS].head.v; h; h = (Port_Resolve<Thing>(h)->next).v)
            free++;
        printf("lights: %zu, free sequences: %u\n", lights, free);
    };
    std::string out;
    const std::vector<f32> s = Dump("chime-dump", model, Clock::GAME, &out, 240);
    const size_t at = out.find("lights: ");
    ASSERT_NE(at, std::string::npos) << out;
    unsigned lights = 0, free = 0;
    ASSERT_EQ(sscanf(out.c_str() + at, "lights: %u, free sequences: %u", &lights, &free), 2);
    EXPECT_GE(lights, 1u) << "the light holder was handed each spawned item's light\n" << out;
    EXPECT_LE(lights, Testland::PlacedItemIds(model.world).size());
    EXPECT_EQ(free, 192u) << "every script ended and its sequence went back";

    size_t first = s.size() / 2, last = 0;
    for (size_t i = 0; i < s.size() / 2; i++)
        if (s[2 * i] != 0.0f) {
            first = std::min(first, i);
            last = i;
        }
    ASSERT_LT(first, s.size() / 2) << "no chime was heard";
    // A quarter second of 880 Hz, the chimes of all items at once.
    const size_t to = std::min(last, first + 4800);
    size_t rising = 0;
    for (size_t i = first + 1; i < to; i++)
        rising += s[2 * i - 2] < 0.0f && s[2 * i] >= 0.0f;
    EXPECT_NEAR(f64(rising) / (f64(to - first) / 48000.0), 880.0, 30.0);
}

} // namespace
