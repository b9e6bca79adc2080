// The "ax" thread without a device, mixing by the clock, while the game
// thread makes and destroys samples, plays sources and changes music under
// the giant lock, giving it up between frames as the frame pacing does. Run
// again under ThreadSanitizer.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "audio.h"
#include "audio_fixtures.h"
#include "components.h"
#include "game_main.h"
#include "mods_writer.h"
#include "pack_hooks.h"
#include "port_services.h"
#include "sdk_os.h"
#include "standin_calls.h"
#include "test_arena.h"
#include "test_env.h"
#include "time_handler.h"

namespace {

// Two stress tests run the mixer's thread against a loop that plays the part of the game thread.
// Each loop makes 200 frames of changes while holding the giant lock, then unlocks, sleeps 1 ms
// and locks again, which is when the mixer can take its turn. The first covers samples, voices,
// sources and music actions, the second mod streams and their refill. The block counter is atomic
// because the mixer's thread raises it while the test's own thread reads it.
std::atomic<int> s_blocks{0};

void CountingUpdate()
{
    s_blocks.fetch_add(1);
    Audio_Update(3333);
}

TEST(SoundThreads, MixerRunsBesideTheGame)
{
    TestEnv::EnsureGameHeap();
    static SoundSource sources[SOUND_SOURCES];
    static MusicTrack tracks[MUSIC_TRACKS];
    g_sources = sources;
    g_tracks = tracks;
    SoundManager_Init();
    g_songLoaded = 1;
    g_fDeltaTimeMS = 16.0f;
    ASSERT_EQ(Audio_Create_(), 1);
    AXRegisterCallback(CountingUpdate);

    std::vector<s16> samples(4000);
    // A sawtooth from -15000 to 14400 (49 * 600 - 15000), inside the 16-bit range.
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = s16((i % 50) * 600 - 15000);
    void* data = Allocate(u32(samples.size() * 2), 0, "thread test samples");
    memcpy(data, samples.data(), samples.size() * 2);
    std::vector<u16> live;
    for (int frame = 0; frame < 200; frame++) {
        SFX d{};
        d.data = Port_PtrToHandle(data);
        // 200 to 4,000 bytes of the shared 8,000-byte block, an even number so that it holds whole
        // 16-bit samples.
        d.length = u32(200 * (1 + frame % 20));
        // Every third sample loops from its start; 0xFFFFFFFF means no loop.
        d.loop = frame % 3 ? 0xFFFFFFFFu : 0;
        d.rate = 22050 + 1000 * u32(frame % 7);
        d.bits = 16;
        d.vol = 0x7FFF;
        if (const u16 h = CreateSFX(&d))
            live.push_back(h);
        // At most six samples stay alive. The oldest is destroyed even if a voice or source still
        // uses it, which is the case the mixer has to survive.
        if (live.size() > 6) {
            DestroySFX(live.front());
            live.erase(live.begin());
        }
        if (!live.empty()) {
            const s32 flat = SoundAudioSample_Play(live.back());
            // Parameter 4 is the pan, swept from -30000 to 29700 over the run.
            SoundAudioSample_Set(flat, 4, frame * 300 - 30000);
            const u32 src = SoundManager_CreateSource(frame % 2);
            const Vector4 pos = {f32(frame % 40), 0.0f, 20.0f, 1.0f};
            const f32 one = 1.0f;
            // The oldest sample, so the source is soon left holding a destroyed one.
            const s32 h = live.front();
            SoundSource_Set(src, 8, &h);
            SoundSource_Set(src, 5, &pos);
            SoundSource_Set(src, 0, &one);
            SoundSource_Play(src);
            if (frame % 5 == 0)
                SoundSource_Stop(src);
        }
        SoundManager_Heartbeat();
        // The last four words stay zero, so the action has no track entries and ten words are
        // enough.
        u32 music[10] = {};
        const f32 w[6] = {0.5f + 0.01f * f32(frame % 50), 30.0f, 1.0f, 0.0f, 1.0f, 0.0f};
        memcpy(music, w, sizeof w);
        ActionMusicChange(music);
        SetSFXVol(0x4000 + frame * 50);
        SetReverb(frame % 2, 8000);
        // Frames 100 to 119 run paused, with samples and sources still being made.
        if (frame == 100)
            SoundManager_Pause(1);
        if (frame == 120)
            SoundManager_Pause(0);
        // The frame's sleep: the mixer gets its turn.
        Port_GiantUnlock();
        SDL_Delay(1);
        Port_GiantLock();
    }
    Audio_Destroy_();
    // The 200 sleeps last at least 200 ms together, so a thread that mixes by the clock passes 20
    // blocks easily.
    EXPECT_GT(s_blocks.load(), 20) << "the thread mixed by the clock";
    for (u16 h : live)
        DestroySFX(h);
    Deallocate(data);
    g_sources = nullptr;
    g_tracks = nullptr;
    g_songLoaded = 0;
}

// The refill decodes on the "ax" thread, outside the giant lock, while the
// game thread creates, pauses, restarts and ends streams under it.
TEST(SoundThreads, StreamsRefillBesideTheGame)
{
    TestEnv::EnsureGameHeap();
    AudioMusic_Create();
    AudioMusic_Init();
    const std::string dir = TestEnv::MakeTempDir("stream-threads");
    std::vector<std::string> paths;
    for (u32 i = 0; i < 3; i++) {
        paths.push_back(dir + "/t" + std::to_string(i) + ".wav");
        ASSERT_TRUE(TestEnv::WriteFile(paths.back(), AudioFixtures::Wav16(22050 + 11025 * i, 1 + i % 2,
                                                                          AudioFixtures::Signal(3000, 1 + i % 2,
                                                                                                22050))));
    }
    std::vector<PortModMusic> tracks;
    // The tracks point into the strings of paths, so paths must not change or go away while they
    // are used.
    for (u32 i = 0; i < 3; i++)
        tracks.push_back(PortModMusic{const_cast<char*>(paths[i].c_str()), -1, -1, 1, 1.0f, i == 0});
    // The ids are the frames at which the loop below starts a song, so each start finds its
    // tracks.
    ModsWriter::MusicMod("FK_level.qpc", 1, {0, 25, 50, 75, 100, 125, 150, 175}, tracks);
    ASSERT_EQ(Audio_Create_(), 1);
    static u8 song[12] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'M', 'I', 'D', 'I'};
    for (int frame = 0; frame < 200; frame++) {
        if (frame % 25 == 0) {
            PortStream_SetPack("FK_level.qpc", 1, u32(frame));
            CreateMusic(song, song);
            SetMusicState(MUSIC_PLAY);
        }
        if (frame % 25 == 10)
            SetMusicState(MUSIC_PAUSE);
        // Frame 37 resumes the paused song, while frame 12 restarts it.
        if (frame % 25 == 12)
            SetMusicState(frame % 2 ? MUSIC_PLAY : MUSIC_RESTART);
        // Every second song is destroyed here; the others are replaced by the next one while still
        // alive.
        if (frame % 50 == 20)
            DestroyMusic();
        SetMusicVol(0x2000 + 100 * frame);
        Port_GiantUnlock();
        SDL_Delay(1);
        Port_GiantLock();
    }
    EXPECT_LE(PortStream_Live(), 3u);
    DestroyMusic();
    Audio_Destroy_();
    // The dying streams fade out and are freed, so later tests hear none.
    static f32 out[AX_MAX_BATCH * AX_BLOCK_FRAMES * 2];
    // The test mixes by itself now. The limit of 100 batches turns a stream that never ends into a
    // failed check instead of a hang.
    for (u32 i = 0; i < 100 && PortStream_Live(); i++)
        AX_PortMixBatch(out, AX_MAX_BATCH);
    EXPECT_EQ(PortStream_Live(), 0u);
    ModsWriter::TurnOffMods();
    PortStream_SetPack(nullptr, 0, 0);
}

} // namespace
