// Mod music streamed in place of a pack's song: files written here (and by
// sox, flac, oggenc and lame), loop points from tags or a side file, the
// track order, resampling, and the life of the three stream slots, heard
// through the mixer as its thread mixes (each batch followed by the refill).
#include <cmath>
#include <cstdio>
#include <string>

#include "audio_fixtures.h"
#include "mods_writer.h"
#include "pack_hooks.h"
#include "port_services.h"
#include "sound_fixture.h"
#include "standin_calls.h"
#include "test_env.h"

namespace {

class Streams : public SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        dir_ = TestEnv::MakeTempDir("streams");
        SetMusicGVol(0x7FFF);
        SetMusicVol(0x7FFF);
    }
    void TearDown() override
    {
        // Every stream fades and is freed.
        DestroyMusic();
        for (u32 i = 0; i < 200 && PortStream_Live(); i++)
            Mix(AX_MAX_BATCH);
        ModsWriter::TurnOffMods();
        PortStream_SetPack(nullptr, 0, 0);
        SoundTest::TearDown();
    }

    std::string Wav(const char* name, u32 rate, const std::vector<s16>& mono)
    {
        const std::string path = dir_ + "/" + name;
        EXPECT_TRUE(TestEnv::WriteFile(path, AudioFixtures::Wav16(rate, 1, mono)));
        return path;
    }
    static PortModMusic Track(const std::string& path, bool loop = true, bool intro = false, s64 start = -1,
                              s64 end = -1)
    {
        return PortModMusic{const_cast<char*>(path.c_str()), start, end, loop ? 1 : 0, 1.0f, intro ? 1 : 0};
    }
    // The pack's song is asked for: the stream takes it when the mod gives tracks.
    static s32 Start(const std::vector<PortModMusic>& tracks, u32 id = 7)
    {
        ModsWriter::MusicMod("FK_level.qpc", 1, {id}, tracks); // the streamer drops the folder
        PortStream_SetPack("packs/FK_level.qpc", 1, id);
        static u8 song[12] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'M', 'I', 'D', 'I'};
        const s32 took = PortStream_Create(song, song);
        if (took) {
            g_music = g_streamHooks;
            SetMusicState(MUSIC_PLAY);
        }
        return took;
    }
    static std::vector<f32> Left(const std::vector<f32>& out)
    {
        std::vector<f32> l(out.size() / 2);
        for (size_t i = 0; i < l.size(); i++)
            l[i] = out[2 * i];
        return l;
    }

    std::string dir_;
};

std::vector<s16> Ramp(u32 n, s32 scale = 10)
{
    std::vector<s16> s(n);
    for (u32 i = 0; i < n; i++)
        s[i] = s16((s32(i) % 3000) * scale - 15000);
    return s;
}

// At 48 kHz each frame is copied x 0.3 x volume; the loop from the side file
// repeats frames 1,000 to 1,499 after the first pass.
TEST_F(Streams, LoopReadsFrameByFrame)
{
    const std::vector<s16> src = Ramp(2000);
    const std::string path = Wav("loop.wav", 48000, src);
    ASSERT_TRUE(TestEnv::WriteFile(path + ".loop.txt", std::vector<u8>{'L', 'O', 'O', 'P', 'S', 'T', 'A', 'R', 'T',
                                                                        '=', '1', '0', '0', '0', '\n', 'l', 'o',
                                                                        'o', 'p', 'l', 'e', 'n', 'g', 't', 'h',
                                                                        '=', '5', '0', '0'}));
    ASSERT_EQ(Start({Track(path)}), 1);
    const std::vector<f32> l = Left(Mix(32));
    for (u32 k = 0; k < 5000; k++) {
        const u32 from = k < 1500 ? k : 1000 + (k - 1500) % 500;
        ASSERT_NEAR(l[k], 0.3f * f32(src[from]) / 32768.0f, 1e-5f) << "frame " << k;
    }
}

// Loop tags written by the encoders; the loop's frames repeat.
TEST_F(Streams, LoopTagsInEncodedFiles)
{
    const std::string src = Wav("src.wav", 48000, AudioFixtures::Signal(48000, 1, 48000));
    struct Case {
        const char* file;
        const char* command;
        f32 tolerance;
    };
    const Case kCases[] = {
        {"a.wav", "sox $SRC $OUT && printf 'LOOPSTART=9000\\nLOOPLENGTH=6000\\n' > $OUT.loop.txt", 1e-5f},
        {"a.flac", "flac -s $SRC -o $OUT && metaflac --set-tag=LOOPSTART=9000 --set-tag=LOOPLENGTH=6000 $OUT", 1e-5f},
        {"a.ogg", "oggenc -Q -c LOOPSTART=9000 -c LOOPLENGTH=6000 $SRC -o $OUT", 0.03f},
        // lame writes its own tags in UTF-16, which the scanner doesn't read: a Latin-1 tag goes in front.
        {"a.mp3", "lame --silent $SRC $OUT", 0.03f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        std::string cmd = c.command;
        const std::string out = dir_ + "/" + c.file;
        for (size_t at; (at = cmd.find("$SRC")) != std::string::npos;)
            cmd.replace(at, 4, src);
        for (size_t at; (at = cmd.find("$OUT")) != std::string::npos;)
            cmd.replace(at, 4, out);
        ASSERT_EQ(TestEnv::Run(cmd), 0) << cmd;
        if (std::string(c.file) == "a.mp3") {
            std::vector<u8> bytes = AudioFixtures::Id3Txxx(3, {{"LOOPSTART", "9000"}, {"LOOPLENGTH", "6000"}});
            const std::vector<u8> mp3 = TestEnv::ReadFile(out);
            bytes.insert(bytes.end(), mp3.begin(), mp3.end());
            ASSERT_TRUE(TestEnv::WriteFile(out, bytes));
        }
        ASSERT_EQ(Start({Track(out)}), 1);
        const std::vector<f32> l = Left(Mix(240));
        // Past the first pass (15,000 frames) the loop repeats every 6,000.
        f32 worst = 0;
        for (u32 k = 15000; k < 27000; k++)
            worst = std::max(worst, std::fabs(l[k] - l[k + 6000]));
        EXPECT_LT(worst, c.tolerance);
        f32 loud = 0;
        for (u32 k = 15000; k < 21000; k++)
            loud = std::max(loud, std::fabs(l[k]));
        EXPECT_GT(loud, 0.1f) << "the loop is not silence";
        DestroyMusic();
        while (PortStream_Live()) // faded out, so the next file is heard alone
            Mix(AX_MAX_BATCH);
    }
}

TEST(StreamTags, Scanner)
{
    struct Case {
        std::string text;
        s64 start, end; // found, from -1 and -1
    };
    const Case kCases[] = {
        {"LOOPSTART=1000\nLOOPLENGTH=500", 1000, 1500},
        {"loopstart=7 LoopEnd=9", 7, 9},
        {std::string("TXXX\0\0\0\0\0LOOPSTART\0" "42\0", 23), 42, -1},
        {std::string("LOOPSTART\0\0\0" "12", 14), 12, -1},
        {"LOOPSTART=x LOOPSTART=5", 5, -1},
        {"LOOPSTARTS=5", -1, -1},
        {"LOOPLENGTH=500", -1, -1},
        {"LOOPSTART=10 LOOPLENGTH=0", 10, -1},
        {"LOOPSTART=1234567890123456789", 123456789012345678, -1},
        {"LOOPEND=", -1, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        s64 start = -1, end = -1;
        PortStream_LoopTags(reinterpret_cast<const u8*>(c.text.data()), c.text.size(), &start, &end);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }
    s64 start = 3, end = -1;
    const std::string both = "LOOPSTART=100 LOOPEND=200";
    PortStream_LoopTags(reinterpret_cast<const u8*>(both.data()), both.size(), &start, &end);
    EXPECT_EQ(start, 3) << "a start already known is kept";
    EXPECT_EQ(end, 200);
}

// An intro, then the bodies in turn: intro, body 1, body 2, body 1, body 2.
TEST_F(Streams, IntroThenBodiesInTurn)
{
    const s16 levels[3] = {3000, 6000, 9000};
    std::vector<PortModMusic> tracks;
    std::vector<std::string> paths;
    for (u32 i = 0; i < 3; i++)
        paths.push_back(Wav(("t" + std::to_string(i) + ".wav").c_str(), 48000, std::vector<s16>(1000, levels[i])));
    for (u32 i = 0; i < 3; i++)
        tracks.push_back(Track(paths[i], true, i == 0));
    ASSERT_EQ(Start(tracks), 1);
    const std::vector<f32> l = Left(Mix(48));
    const u32 order[5] = {0, 1, 2, 1, 2};
    for (u32 k = 0; k < 5; k++)
        EXPECT_NEAR(l[1000 * k + 500], 0.3f * levels[order[k]] / 32768.0f, 1e-5f) << "stretch " << k;
}

// A 44.1 kHz file advances 0.91875 source frames per output frame (a ramp
// stays a ramp through the cubic).
TEST_F(Streams, ResamplesFrom44100)
{
    std::vector<s16> ramp(20000);
    for (u32 i = 0; i < ramp.size(); i++)
        ramp[i] = s16(i);
    ASSERT_EQ(Start({Track(Wav("ramp.wav", 44100, ramp), false)}), 1);
    const std::vector<f32> l = Left(Mix(80));
    for (u32 k : {10u, 1000u, 7777u, 12000u})
        EXPECT_NEAR(l[k], 0.3f * f32(k) * 0.91875f / 32768.0f, 2e-5f) << "frame " << k;
}

// Three streams at most (a fourth frees the oldest at once); a stream paused
// while dying goes at the next block; no decodable track keeps the game's song.
TEST_F(Streams, SlotsAndEnds)
{
    const std::string path = Wav("long.wav", 48000, Ramp(48000));
    for (u32 id = 1; id <= 4; id++) {
        ASSERT_EQ(Start({Track(path)}, id), 1);
        EXPECT_EQ(PortStream_Live(), std::min(id, 3u));
    }
    // Paused, then a new song: the paused one dies without fading.
    SetMusicState(MUSIC_PAUSE);
    ASSERT_EQ(Start({Track(path)}, 5), 1);
    Mix(AX_MAX_BATCH);
    EXPECT_LE(PortStream_Live(), 2u) << "the paused stream was dropped";
    for (u32 i = 0; i < 40; i++)
        Mix(AX_MAX_BATCH);
    EXPECT_EQ(PortStream_Live(), 1u) << "the others faded out in half a second";

    const std::string junk = dir_ + "/junk.ogg";
    ASSERT_TRUE(TestEnv::WriteFile(junk, std::vector<u8>(100, 'x')));
    EXPECT_EQ(Start({Track(junk)}, 6), 0);
    EXPECT_EQ(PortStream_Current(), 0) << "the game's own song plays";
}

} // namespace
