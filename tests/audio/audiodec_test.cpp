// The decoder against ffmpeg's decode of the same files, its loop tags in
// every container, its failure phrases, and the mono mix, position scaling
// and resampler.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audio_fixtures.h"
#include "audiodec.h"
#include "audiodec_internal.h"
#include "mp3_frames.h"
#include "stb_vorbis_session.h"
#include "test_env.h"
#include "vorbis_writer.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.c>

using AudioFixtures::FfmpegDecode;

namespace {

class AudioDecFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"sox", "flac", "metaflac", "oggenc", "vorbiscomment", "lame", "ffmpeg"})
            ASSERT_TRUE(TestEnv::HaveProgram(tool)) << tool << " is part of the test set-up";
        dir = TestEnv::MakeTempDir("zolt-audiodec");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { TestEnv::Run("rm -rf '" + dir + "'"); }

    // A 16-bit WAV of the test signal, the source of every encoded fixture.
    std::string Source(uint32_t frames, uint32_t channels, uint32_t rate, const char* name = "src.wav")
    {
        std::string path = dir + "/" + name;
        EXPECT_TRUE(TestEnv::WriteFile(path, AudioFixtures::Wav16(rate, channels,
                                                                  AudioFixtures::Signal(frames, channels, rate))));
        return path;
    }
    void Sh(const std::string& command) { ASSERT_EQ(TestEnv::Run(command + " 2>&1"), 0) << command; }

    std::string dir;
};

struct Decoded : AudioDecoded {
    Decoded() : AudioDecoded{nullptr, 0, 0, 0, -1, -1, nullptr, 0, 0} {}
    ~Decoded() { AudioDec_Free(this); }
};

// Largest difference between two decodes, after moving `b` by up to
// maxShift frames to line it up with `a` (MP3 decoders differ in how much
// of the encoder's delay they keep). The shift is the one that best matches
// a window of frames early in the file.
int MaxDiff(const std::vector<int16_t>& a, const std::vector<int16_t>& b, uint32_t ch, uint32_t maxShift)
{
    auto diffAt = [&](uint32_t shift, size_t from, size_t count) {
        int worst = 0;
        size_t n = std::min(a.size() - std::min(a.size(), (size_t)shift * ch), b.size());
        for (size_t i = from * ch; i < std::min(n, (from + count) * ch); i++)
            worst = std::max(worst, std::abs(a[i + (size_t)shift * ch] - b[i]));
        return worst;
    };
    uint32_t best = 0;
    int bestDiff = 1 << 30;
    for (uint32_t s = 0; s <= maxShift; s++) {
        int d = diffAt(s, 2048, 256);
        if (d < bestDiff) bestDiff = d, best = s;
    }
    return diffAt(best, 0, SIZE_MAX / 4);
}

// The frames of an MPEG Layer III file (after any ID3v2 tag): where each
// starts and how many bytes of the frames before it its main data begins
// at (the bit reservoir).
struct Mp3FrameAt {
    size_t at;
    uint32_t mainDataBegin;
};

std::vector<Mp3FrameAt> Mp3Frames(const std::vector<uint8_t>& f)
{
    static const uint32_t kRates[4][3] = {
        {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    static const uint32_t kKbps1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const uint32_t kKbps2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    std::vector<Mp3FrameAt> frames;
    size_t at = 0;
    if (f.size() >= 10 && memcmp(f.data(), "ID3", 3) == 0)
        at = 10 + ((f[6] & 0x7Fu) << 21 | (f[7] & 0x7Fu) << 14 | (f[8] & 0x7Fu) << 7 | (f[9] & 0x7Fu));
    while (at + 6 <= f.size() && f[at] == 0xFF && (f[at + 1] & 0xE6) == 0xE2) {
        const uint32_t version = (f[at + 1] >> 3) & 3, kbpsIndex = f[at + 2] >> 4, rateIndex = (f[at + 2] >> 2) & 3;
        if (version == 1 || kbpsIndex == 0 || kbpsIndex == 15 || rateIndex == 3) break;
        const bool mpeg1 = version == 3;
        const uint32_t kbps = (mpeg1 ? kKbps1 : kKbps2)[kbpsIndex];
        const size_t side = at + 4 + ((f[at + 1] & 1) ? 0 : 2);
        frames.push_back({at, mpeg1 ? (uint32_t)(f[side] << 1 | f[side + 1] >> 7) : f[side]});
        at += (mpeg1 ? 144000 : 72000) * kbps / kRates[version][rateIndex] + ((f[at + 2] >> 1) & 1);
    }
    return frames;
}

} // namespace

TEST_F(AudioDecFiles, DecodesLikeFfmpeg)
{
    struct Case {
        const char* name;
        uint32_t channels, rate;
        const char* make; // shell command from $SRC to $OUT
        const char* format;
        int tolerance;
        uint32_t maxShift;
    };
    static const Case kCases[] = {
        {"u8.wav", 1, 22050, "sox -D $SRC -b 8 $OUT", "wav", 0, 0},
        {"s16.wav", 2, 44100, "cp $SRC $OUT", "wav", 0, 0},
        {"s24.wav", 2, 48000, "sox $SRC -b 24 $OUT", "wav", 0, 0},
        {"f32.wav", 1, 44100, "sox $SRC -e floating-point -b 32 $OUT", "wav", 1, 0},
        {"s16.flac", 2, 44100, "flac -s $SRC -o $OUT", "flac", 0, 0},
        {"s24.flac", 1, 48000, "sox $SRC -b 24 $OUT.wav && flac -s $OUT.wav -o $OUT", "flac", 0, 0},
        {"st.ogg", 2, 44100, "oggenc -Q $SRC -o $OUT", "ogg", 2, 0},
        {"mono.ogg", 1, 22050, "oggenc -Q $SRC -o $OUT", "ogg", 2, 0},
        {"st.mp3", 2, 44100, "lame --quiet -b 192 $SRC $OUT", "mp3", 2, 3000},
        {"mono.mp3", 1, 22050, "lame --quiet -b 64 $SRC $OUT", "mp3", 2, 3000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string src = Source(c.rate / 2, c.channels, c.rate);
        std::string out = dir + "/" + c.name;
        std::string cmd = c.make;
        for (auto [key, value] : {std::pair<std::string, std::string>{"$SRC", src}, {"$OUT", out}})
            for (size_t at; (at = cmd.find(key)) != std::string::npos;) cmd.replace(at, key.size(), value);
        Sh(cmd);

        Decoded a;
        char err[64] = "";
        ASSERT_EQ(AudioDec_File(out.c_str(), &a, err, sizeof err), 1) << err;
        EXPECT_STREQ(a.format, c.format);
        EXPECT_EQ(a.channels, c.channels);
        EXPECT_EQ(a.rate, c.rate);
        std::vector<int16_t> mine(a.pcm, a.pcm + (size_t)a.frames * a.channels);
        std::vector<int16_t> ref = FfmpegDecode(out);
        ASSERT_FALSE(ref.empty());
        // The Vorbis decoders differ on the last page: ours ends at the
        // stream's last granule, which is the source's length.
        if (c.maxShift == 0) {
            EXPECT_EQ(a.frames, c.rate / 2);
        }
        EXPECT_LE(MaxDiff(mine, ref, c.channels, c.maxShift), c.tolerance);
    }
}

TEST_F(AudioDecFiles, LoopTagsInEveryContainer)
{
    struct Case {
        const char* name;
        uint32_t frames, rate;
        const char* make; // shell command from $SRC (16-bit mono WAV) to $OUT; empty: the WAV writer
        int64_t smplFirst, smplLast;
        std::vector<std::pair<std::string, std::string>> id3;
        int id3Version;
        int64_t loopStart, loopEnd;
    };
    const Case kCases[] = {
        {"smpl.wav", 1000, 8000, "", 100, 199, {}, 0, 100, 200},
        {"smpl-at-end.wav", 1000, 8000, "", 999, 999, {}, 0, -1, -1},
        {"tags.flac", 1000, 8000, "flac -s $SRC -o $OUT && metaflac --set-tag=LOOPSTART=100 --set-tag=LOOPEND=300 $OUT",
         -1, -1, {}, 0, 100, 300},
        {"lower.flac", 1000, 8000, "flac -s $SRC -o $OUT && metaflac --set-tag=loopstart=100 $OUT", -1, -1, {}, 0, 100, -1},
        {"later.flac", 1000, 8000,
         "flac -s $SRC -o $OUT && metaflac --set-tag=LOOPSTART=100 --set-tag=LOOPSTART=250 $OUT", -1, -1, {}, 0, 250, -1},
        {"toobig.flac", 1000, 8000, "flac -s $SRC -o $OUT && metaflac --set-tag=LOOPSTART=2147483648 $OUT", -1, -1, {},
         0, -1, -1},
        {"length.ogg", 132301, 44100, "oggenc -Q $SRC -o $OUT && vorbiscomment -w -t LOOPSTART=44100 -t LOOPLENGTH=88200 $OUT",
         -1, -1, {}, 0, 44100, 132300},
        {"length-to-end.ogg", 132300, 44100,
         "oggenc -Q $SRC -o $OUT && vorbiscomment -w -t LOOPSTART=44100 -t LOOPLENGTH=88200 $OUT", -1, -1, {}, 0, 44100, -1},
        {"end-before-start.ogg", 1000, 8000,
         "oggenc -Q $SRC -o $OUT && vorbiscomment -w -t 'LoopStart= 100' -t LOOPEND=50 -t LOOPLENGTH=10 $OUT", -1, -1, {},
         0, 100, 110},
        {"id3v24.mp3", 1000, 8000, "lame --quiet $SRC $OUT", -1, -1, {{"LoopStart", " 500"}}, 4, 500, -1},
        {"id3v23.mp3", 1000, 8000, "lame --quiet $SRC $OUT", -1, -1, {{"LOOPSTART", "20"}, {"LOOPEND", "700x"}}, 3, 20,
         700},
        // Tags as ffmpeg writes them, after frames of 128 bytes and more,
        // whose sizes differ between version 3's plain and version 4's
        // synchsafe numbers. ffmpeg also writes an encoder header, whose
        // frame (576 samples) and the decoder's delay (529) are taken off
        // the front; the loop moves with them.
        {"ffmpeg-v3.mp3", 10000, 8000,
         "lame --quiet $SRC $OUT.raw && ffmpeg -nostdin -v error -f mp3 -i $OUT.raw -c copy -id3v2_version 3 "
         "-metadata NOTES=$(printf %0200d 0) -metadata LOOPSTART=3000 -metadata LOOPEND=6000 $OUT",
         -1, -1, {}, 0, 3000 - 1105, 6000 - 1105},
        {"ffmpeg-v4.mp3", 10000, 8000,
         "lame --quiet $SRC $OUT.raw && ffmpeg -nostdin -v error -f mp3 -i $OUT.raw -c copy -id3v2_version 4 "
         "-metadata NOTES=$(printf %0200d 0) -metadata MORE=$(printf %020000d 0) -metadata LOOPSTART=3000 "
         "-metadata LOOPLENGTH=2500 $OUT",
         -1, -1, {}, 0, 3000 - 1105, 5500 - 1105},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string out = dir + "/" + c.name;
        std::vector<int16_t> signal = AudioFixtures::Signal(c.frames, 1, c.rate);
        if (*c.make == 0) {
            ASSERT_TRUE(TestEnv::WriteFile(out, AudioFixtures::Wav16(c.rate, 1, signal, c.smplFirst, c.smplLast)));
        } else {
            std::string src = dir + "/src.wav", cmd = c.make;
            ASSERT_TRUE(TestEnv::WriteFile(src, AudioFixtures::Wav16(c.rate, 1, signal)));
            for (auto [key, value] : {std::pair<std::string, std::string>{"$SRC", src}, {"$OUT", out}})
                for (size_t at; (at = cmd.find(key)) != std::string::npos;) cmd.replace(at, key.size(), value);
            Sh(cmd);
        }
        if (c.id3Version) {
            std::vector<uint8_t> file = AudioFixtures::Id3Txxx(c.id3Version, c.id3);
            std::vector<uint8_t> mp3 = TestEnv::ReadFile(out);
            file.insert(file.end(), mp3.begin(), mp3.end());
            ASSERT_TRUE(TestEnv::WriteFile(out, file));
        }
        Decoded a;
        char err[64] = "";
        ASSERT_EQ(AudioDec_File(out.c_str(), &a, err, sizeof err), 1) << err;
        EXPECT_EQ(a.loopStart, c.loopStart);
        EXPECT_EQ(a.loopEnd, c.loopEnd);
    }
}

TEST_F(AudioDecFiles, FailuresNameTheirReason)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* phrase;
    };
    auto text = [](const char* s, size_t n) { return std::vector<uint8_t>(s, s + n); };
    std::vector<uint8_t> ogg = text("OggS", 4), flac = text("fLaC\x80\0\0\x22", 8);
    ogg.resize(60, 0);
    flac.resize(60, 0);
    // miniaudio keeps the last format chunk, the channel check the first.
    auto withChunk = [](std::vector<uint8_t> wav, size_t at, std::vector<uint8_t> chunk) {
        wav.insert(wav.begin() + (long)at, chunk.begin(), chunk.end());
        const uint32_t riff = (uint32_t)wav.size() - 8;
        for (int i = 0; i < 4; i++) wav[4 + i] = (uint8_t)(riff >> (8 * i));
        return wav;
    };
    const std::vector<uint8_t> stereo = AudioFixtures::Wav16(44100, 2, std::vector<int16_t>(2000, 256));
    const std::vector<uint8_t> fmt255 = {'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 255, 0, 0x44, 0xAC, 0, 0,
                                         0x78, 0x2F, 0x57, 1, 0xFE, 1, 16, 0};
    const std::vector<uint8_t> fmtShort = {'f', 'm', 't', ' ', 14, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0,
                                           0x10, 0xB1, 2, 0, 4, 0};
    const Case kCases[] = {
        {"two bytes", text("ID", 2), "isn't WAV, FLAC, Ogg Vorbis or MP3"},
        {"three other bytes", text("abc", 3), "isn't WAV, FLAC, Ogg Vorbis or MP3"},
        {"three bytes ID3", text("ID3", 3), "can't be decoded"},
        {"text", text("hello, world", 12), "isn't WAV, FLAC, Ogg Vorbis or MP3"},
        {"bare RIFF header", text("RIFF\4\0\0\0WAVE", 12), "can't be decoded"},
        {"broken Ogg", ogg, "can't be decoded (Ogg Vorbis)"},
        {"FLAC without a rate", flac, "has an unusable channel count or rate"},
        {"no samples", AudioFixtures::Wav16(8000, 1, {}), "holds no samples"},
        {"nine channels", AudioFixtures::Wav16(8000, 9, std::vector<int16_t>(90)), "has an unusable channel count or rate"},
        {"256 channels", AudioFixtures::Wav16(8000, 256, std::vector<int16_t>(512)), "has an unusable channel count or rate"},
        {"rate 999", AudioFixtures::Wav16(999, 1, std::vector<int16_t>(90)), "has an unusable channel count or rate"},
        {"second format chunk", withChunk(stereo, 36, fmt255), "can't be decoded"},
        {"short format chunk after the first", withChunk(stereo, 36, fmtShort), "can't be decoded"},
        {"short format chunk before the first", withChunk(stereo, 12, fmtShort), "can't be decoded"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        AudioDecoded a;
        memset(&a, 0x5A, sizeof a);
        char err[64] = "";
        EXPECT_EQ(AudioDec_Memory(c.bytes.data(), c.bytes.size(), &a, err, sizeof err), 0);
        EXPECT_STREQ(err, c.phrase);
        EXPECT_EQ(a.pcm, nullptr);
        EXPECT_EQ(a.frames, 0u);
        EXPECT_EQ(AudioDec_Memory(c.bytes.data(), c.bytes.size(), &a, nullptr, 0), 0);
    }

    Decoded a;
    char err[64];
    EXPECT_EQ(AudioDec_Memory("ab", 2, &a, err, 5), 0);
    EXPECT_STREQ(err, "isn'") << "the phrase is cut to the buffer";
    EXPECT_EQ(AudioDec_File((dir + "/missing.wav").c_str(), &a, err, sizeof err), 0);
    EXPECT_STREQ(err, "can't be opened");
    ASSERT_TRUE(TestEnv::WriteFile(dir + "/empty.wav", "", 0));
    EXPECT_EQ(AudioDec_File((dir + "/empty.wav").c_str(), &a, err, sizeof err), 0);
    EXPECT_STREQ(err, "is empty or larger than 256 MB");
}

TEST_F(AudioDecFiles, OggWithLyingCommentLengthsIsRefused)
{
    // stb_vorbis writes out of bounds when the comment header's lengths
    // reach past the packet; such files never reach it.
    std::string src = Source(800, 1, 8000), ogg = dir + "/c.ogg";
    Sh("oggenc -Q '" + src + "' -o '" + ogg + "'");
    std::vector<uint8_t> file = TestEnv::ReadFile(ogg);
    const size_t packet = 58 + 27 + file[58 + 26];
    ASSERT_EQ(memcmp(&file[packet], "\x03vorbis", 7), 0);
    Decoded a;
    char err[64] = "";
    ASSERT_EQ(AudioDec_Memory(file.data(), file.size(), &a, err, sizeof err), 1) << err;
    AudioDec_Free(&a);

    const size_t vendor = packet + 7, count = vendor + 4 + (file[vendor] | file[vendor + 1] << 8);
    struct Patch {
        size_t at;
        uint32_t value;
    };
    for (Patch patch : {Patch{vendor, 0x7FFFFFF0u}, Patch{vendor, 0xFFFFFFFFu}, Patch{count, 0x40000000u}}) {
        std::vector<uint8_t> bad = file;
        for (int i = 0; i < 4; i++) bad[patch.at + i] = (uint8_t)(patch.value >> (8 * i));
        EXPECT_EQ(AudioDec_Memory(bad.data(), bad.size(), &a, err, sizeof err), 0);
        EXPECT_STREQ(err, "can't be decoded (Ogg Vorbis)");
    }
}

TEST(AudioDec, MonoMixRoundsHalvesAwayFromZero)
{
    int16_t frames[] = {-3, -2, 3, 2, -1, 0, 32767, 32767, -32768, -32768, 1, 0};
    AudioDecoded a{frames, 6, 2, 8000, -1, -1, "wav"};
    int16_t* mono = AudioDec_Mono(&a);
    ASSERT_NE(mono, nullptr);
    const int16_t expected[] = {-3, 3, -1, 32767, -32768, 1};
    for (int i = 0; i < 6; i++) EXPECT_EQ(mono[i], expected[i]) << "frame " << i;
    free(mono);

    int16_t three[] = {1, 1, 0, -1, -1, 0}; // 2/3 rounds to 1, -2/3 to -1
    AudioDecoded b{three, 2, 3, 8000, -1, -1, "wav"};
    mono = AudioDec_Mono(&b);
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(mono[0], 1);
    EXPECT_EQ(mono[1], -1);
    free(mono);
}

TEST(AudioDec, ScalePos)
{
    struct Case {
        int64_t pos;
        uint32_t src, dst;
        int64_t expected;
    };
    static const Case kCases[] = {
        {-1, 44100, 48000, -1}, {441, 44100, 48000, 480}, {1, 2, 1, 1},  {3, 4, 2, 2},
        {5, 4, 2, 3},           {0, 44100, 22050, 0},     {2147483647, 8000, 384000, 103079215056},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(AudioDec_ScalePos(c.pos, c.src, c.dst), c.expected) << c.pos << " " << c.src << "->" << c.dst;
}

namespace {

// The resampler's formula evaluated directly for every output sample.
std::vector<int16_t> ReferenceResample(const std::vector<int16_t>& in, uint32_t src, uint32_t dst)
{
    const int64_t n = (int64_t)in.size();
    const uint64_t count = ((uint64_t)dst * n + src / 2) / src;
    const double fc = dst < src ? 0.95 * dst / src : 0.95, h = 16 / fc;
    std::vector<int16_t> out(count);
    for (uint64_t i = 0; i < count; i++) {
        const double t = (double)i * src / dst;
        double sum = 0;
        for (int64_t k = std::max<int64_t>(0, (int64_t)ceil(t - h)); k <= std::min<int64_t>(n - 1, (int64_t)floor(t + h));
             k++) {
            const double x = t - (double)k;
            if (fabs(x) >= h) continue;
            const double sinc = x == 0 ? 1 : sin(M_PI * fc * x) / (M_PI * fc * x);
            sum += in[k] * fc * sinc * (0.42 + 0.5 * cos(M_PI * x / h) + 0.08 * cos(2 * M_PI * x / h));
        }
        out[i] = (int16_t)lrint(std::clamp(sum, -32768.0, 32767.0));
    }
    return out;
}

} // namespace

TEST(AudioDec, ResampleMatchesItsFormula)
{
    // Rate pairs for upsampling, downsampling, many phases, and one with so
    // many phases that the weights are worked out per sample.
    static const uint32_t kPairs[][2] = {{44100, 48000}, {48000, 44100}, {44100, 22050}, {22050, 44100},
                                         {8000, 44100},  {44100, 8000},  {11025, 7993},  {1000, 383999}};
    std::vector<int16_t> in = AudioFixtures::Signal(400, 1, 8000);
    in[0] = 32767; // full-scale steps overshoot: the clamp must hold them
    in[1] = -32768;
    in[2] = 32767;
    for (auto [src, dst] : kPairs) {
        SCOPED_TRACE(std::to_string(src) + " -> " + std::to_string(dst));
        const std::vector<int16_t> part(in.begin(), in.begin() + (dst > 100000 ? 20 : 400));
        std::vector<int16_t> ref = ReferenceResample(part, src, dst);
        uint32_t n = 12345;
        int16_t* out = AudioDec_Resample(part.data(), (uint32_t)part.size(), src, dst, &n);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(n, ref.size());
        int worst = 0;
        for (uint32_t i = 0; i < n; i++) worst = std::max(worst, std::abs(out[i] - ref[i]));
        EXPECT_LE(worst, 1);
        free(out);
    }
}

TEST(AudioDec, ResampleKeepsTonesAndRemovesAliases)
{
    auto sine = [](uint32_t frames, uint32_t rate, double hz) {
        std::vector<int16_t> s(frames);
        for (uint32_t i = 0; i < frames; i++) s[i] = (int16_t)lrint(10000 * sin(2 * M_PI * hz * i / rate));
        return s;
    };
    std::vector<int16_t> tone = sine(4410, 44100, 1000);
    uint32_t n = 0;
    int16_t* up = AudioDec_Resample(tone.data(), 4410, 44100, 48000, &n);
    ASSERT_NE(up, nullptr);
    ASSERT_EQ(n, 4800u);
    int worst = 0;
    std::vector<int16_t> expected = sine(4800, 48000, 1000);
    for (uint32_t i = 40; i < n - 40; i++) worst = std::max(worst, std::abs(up[i] - expected[i]));
    EXPECT_LE(worst, 30); // the windowed filter's ripple at 1 kHz, well under 1%
    free(up);

    // 15 kHz lies above the new rate's half: it must be filtered out, not folded down.
    std::vector<int16_t> high = sine(4800, 48000, 15000);
    int16_t* down = AudioDec_Resample(high.data(), 4800, 48000, 22050, &n);
    ASSERT_NE(down, nullptr);
    ASSERT_EQ(n, 2205u);
    int peak = 0;
    for (uint32_t i = 40; i < n - 40; i++) peak = std::max(peak, std::abs((int)down[i]));
    EXPECT_LT(peak, 100);
    free(down);
}

TEST(AudioDec, ResampleEdges)
{
    int16_t in[5] = {1, -2, 3, -4, 5};
    uint32_t n = 99;
    int16_t* copy = AudioDec_Resample(in, 5, 44100, 44100, &n);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(0, memcmp(copy, in, sizeof in));
    free(copy);

    struct Case {
        uint32_t n, src, dst;
    };
    static const Case kRefused[] = {
        {0, 44100, 48000},        // nothing in
        {5, 0, 48000},            // no source rate
        {5, 44100, 0},            // nothing out
        {1, 44100, 1000},         // rounds to no sample
        {600001, 1000, 384000},   // past 230,400,000 samples
    };
    for (const Case& c : kRefused) {
        n = 99;
        EXPECT_EQ(AudioDec_Resample(in, c.n, c.src, c.dst, &n), nullptr) << c.n << " " << c.src << "->" << c.dst;
        EXPECT_EQ(n, 0u);
    }
}

TEST(AudioDec, OggCommentPagesAreReadAsTheVorbisDecoderReadsThem)
{
    // A comment packet of 266 bytes: 255 on one page, 11 on the next. The
    // vendor text ends 6 bytes into the second page, where the comment count
    // (0) follows. stb_vorbis takes a page without segments for one of the
    // previous page's first length (255) and reads the next page's header as
    // packet bytes, so its comment count would be that page's granule.
    using namespace VorbisWriter;
    std::vector<uint8_t> comment = Comment(std::vector<uint8_t>(250, 'v'));
    ASSERT_EQ(comment.size(), 266u);
    const std::vector<uint8_t> head(comment.begin(), comment.begin() + 255), tail(comment.begin() + 255, comment.end());
    const std::vector<uint8_t> setup = SetupPacket(SetupHeader{}, 1);
    std::vector<uint8_t> tailLacing = {11};
    for (size_t n = setup.size(); ; n -= 255) {
        tailLacing.push_back((uint8_t)std::min<size_t>(n, 255));
        if (n < 255) break;
    }
    std::vector<uint8_t> tailData = tail;
    tailData.insert(tailData.end(), setup.begin(), setup.end());
    const uint64_t kCountAsRead = 0x20000001; // 8 bytes a pointer: wraps to one pointer's room

    struct Case {
        const char* name;
        bool emptyPage;
        uint8_t tailFlags, tailVersion;
        bool sound;
    };
    static const Case kCases[] = {
        {"pages as written", false, 1, 0, true},
        {"an empty continuation page between them", true, 1, 0, false},
        {"second page not marked as continuing", false, 0, 0, false},
        {"second page of another stream version", false, 1, 1, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = Page(2, 0, 0, {30}, Identification(1, 8000));
        std::vector<uint8_t> page = Page(0, 0, 1, {255}, head);
        file.insert(file.end(), page.begin(), page.end());
        if (c.emptyPage) {
            page = Page(1, 0, 2, {}, {});
            file.insert(file.end(), page.begin(), page.end());
        }
        page = Page(c.tailFlags, kCountAsRead, 3, tailLacing, tailData);
        page[4] = c.tailVersion;
        file.insert(file.end(), page.begin(), page.end());

        EXPECT_EQ(OggCommentHeaderSound(file.data(), file.size()), c.sound);
        Decoded a;
        char err[64] = "";
        EXPECT_EQ(AudioDec_Memory(file.data(), file.size(), &a, err, sizeof err), 0); // no audio packets
        EXPECT_STREQ(err, "can't be decoded (Ogg Vorbis)");
    }
}

TEST(AudioDec, VorbisSetupHeadersAtTheDecodersLimits)
{
    using namespace VorbisWriter;
    struct Case {
        const char* name;
        SetupHeader setup;
        bool opens;
    };
    SetupHeader sixteenSubmaps;
    sixteenSubmaps.submaps = 16; // the most a mapping may have
    SetupHeader manyDimensions;      // one entry in 2,000 dimensions: 2^2000 overflows a double
    manyDimensions.books = {Codebook{2000, 1, 1, 1}, Codebook{}};
    SetupHeader wrappingSize; // 4 x 16,400 x 65,535 bytes of multiplicands wraps to 4 MB in 32 bits
    wrappingSize.books = {Codebook{65535, 16400, 15, 1}, Codebook{}};
    const Case kCases[] = {
        {"plain", SetupHeader{}, true},
        {"16 submaps", sixteenSubmaps, true},
        {"lookup table of 2,000 dimensions", manyDimensions, true},
        {"multiplicands past 4 GB", wrappingSize, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = Stream(c.setup);
        ZoltVorbisSession session;
        ZoltVorbis_BeginSession(&session);
        int error = 0;
        stb_vorbis* v = stb_vorbis_open_memory(file.data(), (int)file.size(), &error, nullptr);
        EXPECT_EQ(v != nullptr, c.opens) << "error " << error;
        if (v) stb_vorbis_close(v);
        ZoltVorbis_EndSession(&session);

        Decoded a;
        char err[64] = "";
        EXPECT_EQ(AudioDec_Memory(file.data(), file.size(), &a, err, sizeof err), 0); // no audio packets
        EXPECT_STREQ(err, "can't be decoded (Ogg Vorbis)");
    }
}

TEST(AudioDec, ResampleOnThreadsMatchesOneThread)
{
    struct Case {
        uint32_t n, src, dst;
    };
    static const Case kCases[] = {
        {300001, 44100, 22050}, // one phase
        {300001, 44100, 48000}, // 160 phases
        {200003, 11025, 7993},  // thousands of phases
        {1001, 1000, 383999},   // too many phases for a table: weights per sample
    };
    const std::vector<int16_t> in = AudioFixtures::Signal(300001, 1, 44100);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.src) + " -> " + std::to_string(c.dst));
        uint32_t n1 = 0;
        int16_t* one = AudioDec_ResampleThreads(in.data(), c.n, c.src, c.dst, &n1, 1);
        ASSERT_NE(one, nullptr);
        for (unsigned threads : {2u, 3u, 8u}) {
            uint32_t nt = 0;
            int16_t* many = AudioDec_ResampleThreads(in.data(), c.n, c.src, c.dst, &nt, threads);
            ASSERT_NE(many, nullptr);
            ASSERT_EQ(nt, n1);
            EXPECT_EQ(memcmp(one, many, (size_t)n1 * sizeof(int16_t)), 0) << threads << " threads";
            free(many);
        }
        free(one);
    }
}

TEST(AudioDec, ResampleKeepsItsExactSamples)
{
    // Tools downstream compare converted files byte for byte, so the
    // resampler's arithmetic must not drift: these are fingerprints (FNV-1a
    // over the little-endian samples) of what it has always given.
    struct Case {
        uint32_t src, dst, n, outN;
        uint64_t fnv;
    };
    static const Case kCases[] = {
        {44100, 22050, 30011, 15006, 0x7b3911b142fcc964ull}, {44100, 48000, 30011, 32665, 0x6323e7fec1ecacb4ull},
        {48000, 44100, 30011, 27573, 0x7284785db825c72full}, {22050, 44100, 30011, 60022, 0xdedebece306a7a9full},
        {8000, 44100, 30011, 165436, 0x762513e7ad11479dull}, {44100, 8000, 30011, 5444, 0x71faf8138f1f4155ull},
        {11025, 7993, 30011, 21758, 0x1bd9a955ba937405ull},  {32000, 22050, 30011, 20679, 0x4caa9ad10a0e42daull},
        {1000, 383999, 200, 76800, 0xbda186bb51505588ull}, // weights per sample
    };
    std::vector<int16_t> in(30011);
    uint32_t x = 12345;
    for (size_t i = 0; i < in.size(); i++) {
        x = x * 1103515245u + 12345u;
        in[i] = (int16_t)((int32_t)(x >> 16 & 0x3FFF) - 0x2000 + (i % 97 < 48 ? 12000 : -12000));
    }
    in[100] = 32767;
    in[101] = -32768;
    in[102] = 32767;
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.src) + " -> " + std::to_string(c.dst));
        uint32_t n = 0;
        int16_t* out = AudioDec_Resample(in.data(), c.n, c.src, c.dst, &n);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(n, c.outN);
        uint64_t fnv = 14695981039346656037ull;
        for (uint32_t i = 0; i < n; i++)
            for (int b = 0; b < 2; b++) fnv = (fnv ^ (uint8_t)((uint16_t)out[i] >> (8 * b))) * 1099511628211ull;
        EXPECT_EQ(fnv, c.fnv);
        free(out);
    }
}

TEST_F(AudioDecFiles, OggInStretchesMatchesThePlainDecode)
{
    // 40 seconds of quiet noise with a click every 0.3 s: the encoder
    // switches to short blocks at each click, so some pages start with a
    // long block before a short one and are passed over as stretch starts.
    const std::string ogg = dir + "/long.ogg";
    Sh("cd '" + dir + "' && sox -R -n -r 44100 -c 2 -b 16 quiet.wav synth 40 pinknoise vol 0.02 && "
       "sox -n -r 44100 -c 2 -b 16 clicks.wav synth 0.002 square 1000 pad 0 0.298 repeat 133 && "
       "sox -m quiet.wav clicks.wav mix.wav && oggenc -Q mix.wav -o long.ogg");
    const std::vector<uint8_t> file = TestEnv::ReadFile(ogg);
    ASSERT_GT(file.size(), 300000u);

    Decoded plain;
    char err[64] = "";
    unsigned stretches = 0;
    ASSERT_EQ(AudioDec_OggThreads(file.data(), file.size(), &plain, err, sizeof err, 1, &stretches), 1) << err;
    EXPECT_EQ(stretches, 1u);
    EXPECT_GE(plain.frames, 40u * 44100);
    for (unsigned threads : {2u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Decoded a;
        ASSERT_EQ(AudioDec_OggThreads(file.data(), file.size(), &a, err, sizeof err, threads, &stretches), 1) << err;
        EXPECT_GT(stretches, 1u) << "decoded plainly";
        ASSERT_EQ(a.frames, plain.frames);
        EXPECT_EQ(a.channels, plain.channels);
        EXPECT_EQ(a.rate, plain.rate);
        EXPECT_EQ(memcmp(a.pcm, plain.pcm, (size_t)a.frames * a.channels * sizeof(int16_t)), 0);
    }
}

TEST_F(AudioDecFiles, OggStretchesThatOutgrowTheirRoomMatchThePlainDecode)
{
    // Twenty seconds of digital silence, then twenty of noise: the silent
    // stretch decodes to far more samples than its share of the bytes.
    // With the granule positions of the middle pages wiped, that share is
    // all the decoder can size its room by, so the stretch outgrows it.
    // Fixed noise at a quality that leaves the file well above three
    // stretches' worth of bytes: at the default quality it sat right at the
    // line and, with fresh noise each run, was sometimes cut into two.
    Sh("cd '" + dir + "' && sox -D -n -r 44100 -c 2 -b 16 silence.wav trim 0 20 && "
       "sox -D -R -n -r 44100 -c 2 -b 16 noise.wav synth 20 whitenoise vol 0.5 && "
       "sox silence.wav noise.wav both.wav && oggenc -q 5 -Q both.wav -o both.ogg");
    std::vector<uint8_t> file = TestEnv::ReadFile(dir + "/both.ogg");
    std::vector<size_t> pages;
    for (size_t at = 0; at + 27 <= file.size();) {
        ASSERT_EQ(memcmp(&file[at], "OggS", 4), 0);
        pages.push_back(at);
        size_t body = 0;
        for (size_t i = 0; i < file[at + 26]; i++) body += file[at + 27 + i];
        at += 27 + file[at + 26] + body;
    }
    ASSERT_GT(pages.size(), 20u);
    for (size_t i = 3; i + 8 < pages.size(); i++) memset(&file[pages[i] + 6], 0, 8);

    Decoded plain;
    char err[64] = "";
    unsigned stretches = 0;
    ASSERT_EQ(AudioDec_OggThreads(file.data(), file.size(), &plain, err, sizeof err, 1, &stretches), 1) << err;
    EXPECT_EQ(plain.frames, 40u * 44100);
    for (unsigned threads : {2u, 3u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Decoded a;
        ASSERT_EQ(AudioDec_OggThreads(file.data(), file.size(), &a, err, sizeof err, threads, &stretches), 1) << err;
        EXPECT_EQ(stretches, threads) << "decoded plainly";
        ASSERT_EQ(a.frames, plain.frames);
        EXPECT_EQ(memcmp(a.pcm, plain.pcm, (size_t)a.frames * a.channels * sizeof(int16_t)), 0);
    }
}

// Noise with a click every 0.3 s at low bit rates: nearly every frame takes
// part of its data from the frames before it, so every place where two
// stretches meet cuts through the bit reservoir.
class Mp3Stretches : public AudioDecFiles {
protected:
    void SetUp() override
    {
        AudioDecFiles::SetUp();
        Sh("cd '" + dir + "' && sox -R -n -r 44100 -c 2 -b 16 quiet.wav synth 20 pinknoise vol 0.3 && "
           "sox -n -r 44100 -c 2 -b 16 clicks.wav synth 0.002 square 1000 pad 0 0.298 repeat 66 && "
           "sox -m quiet.wav clicks.wav mix.wav && sox mix.wav -c 1 -r 22050 mono.wav");
    }
    std::vector<uint8_t> Encode(const std::string& command, const std::string& name)
    {
        Sh("cd '" + dir + "' && " + command + " " + name);
        return TestEnv::ReadFile(dir + "/" + name);
    }
    // Stretches of at least 16 frames, so that short files still use every
    // thread asked for; `stretches` receives how many were used.
    void Decode(const std::vector<uint8_t>& file, unsigned threads, Decoded* a, unsigned* stretches)
    {
        char err[64] = "";
        ASSERT_EQ(AudioDec_Mp3Threads(file.data(), file.size(), a, err, sizeof err, threads, 16, stretches), 1) << err;
    }
    static void ExpectSame(const Decoded& a, const Decoded& b)
    {
        ASSERT_EQ(a.frames, b.frames);
        EXPECT_EQ(a.channels, b.channels);
        EXPECT_EQ(a.rate, b.rate);
        EXPECT_EQ(memcmp(a.pcm, b.pcm, (size_t)a.frames * a.channels * sizeof(int16_t)), 0);
    }
};

TEST_F(Mp3Stretches, MatchThePlainDecode)
{
    struct Case {
        const char* name;
        const char* make;
    };
    static const Case kCases[] = {
        {"cbr.mp3", "lame --quiet -b 64 mix.wav"},
        {"vbr.mp3", "lame --quiet -V 5 mix.wav"},
        {"lsf.mp3", "lame --quiet -m m -b 24 mono.wav"}, // MPEG-2: one granule a frame, a smaller reservoir
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = Encode(c.make, c.name);
        const std::vector<Mp3FrameAt> frames = Mp3Frames(file);
        ASSERT_GT(frames.size(), 500u);
        size_t reaching = 0;
        for (const Mp3FrameAt& f : frames) reaching += f.mainDataBegin > 0;
        EXPECT_GT(reaching, frames.size() * 9 / 10) << "the fixture hardly uses the bit reservoir";

        Decoded plain;
        unsigned stretches = 0;
        Decode(file, 1, &plain, &stretches);
        EXPECT_EQ(stretches, 1u);
        for (unsigned threads : {2u, 3u, 8u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            Decoded a;
            Decode(file, threads, &a, &stretches);
            EXPECT_GE(stretches, threads) << "decoded plainly";
            EXPECT_STREQ(a.format, "mp3");
            ExpectSame(a, plain);
        }
    }
}

TEST_F(Mp3Stretches, DamageWhereStretchesMeetFallsBackToOneThread)
{
    std::vector<uint8_t> file = Encode("lame --quiet -b 64 mix.wav", "cbr.mp3");
    const std::vector<Mp3FrameAt> frames = Mp3Frames(file);
    ASSERT_GT(frames.size(), 500u);
    unsigned stretches = 0;
    Decoded intact;
    Decode(file, 1, &intact, &stretches);

    // Three frames around the middle, where stretches meet for 2 and 8
    // threads, claim the reservoir's whole 511 bytes, which it does not hold
    // at this bit rate: the plain decode drops them.
    for (size_t i = frames.size() / 2 - 2; i <= frames.size() / 2; i++) {
        const size_t side = frames[i].at + 4;
        file[side] = 0xFF;
        file[side + 1] |= 0x80;
    }
    Decoded plain;
    Decode(file, 1, &plain, &stretches);
    ASSERT_LT(plain.frames, intact.frames) << "the damaged frames decoded";
    for (unsigned threads : {2u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Decoded a;
        Decode(file, threads, &a, &stretches);
        EXPECT_EQ(stretches, 1u);
        ExpectSame(a, plain);
    }
}

namespace {

// Fills the stack below the caller, where the frame decoder it calls next
// keeps its scratch buffers, with bytes that follow from `seed`.
__attribute__((noinline)) void FillStack(uint32_t seed)
{
    uint8_t room[64 * 1024];
    for (uint8_t& b : room) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        b = (uint8_t)seed;
    }
    asm volatile("" : : "r"(room) : "memory");
}

__attribute__((noinline)) std::vector<int16_t> DecodeFramesOnFilledStack(const std::vector<uint8_t>& file,
                                                                         uint32_t fill)
{
    std::vector<int16_t> samples;
    ZoltMp3Frames* d = ZoltMp3_New();
    int16_t pcm[ZOLT_MP3_FRAME_SAMPLES];
    for (size_t pos = 0; d;) {
        FillStack(fill);
        ZoltMp3Step step;
        const int got = ZoltMp3_Frame(d, file.data() + pos, (int)(file.size() - pos), pcm, &step);
        if (got > 0) samples.insert(samples.end(), pcm, pcm + got * step.channels);
        if (step.bytes <= 0) break;
        pos += (size_t)step.bytes;
    }
    ZoltMp3_Free(d);
    return samples;
}

uint32_t NextRandom(uint32_t* x)
{
    *x ^= *x << 13;
    *x ^= *x >> 17;
    *x ^= *x << 5;
    return *x;
}

} // namespace

TEST_F(Mp3Stretches, DamagedFramesDecodeToTheSameSamplesWhateverTheStackHeld)
{
    // Three bits flipped in the side information of every frame: some
    // frames then claim more Huffman data than they hold, which the
    // decoder reads on past their main data into its scratch buffer.
    std::vector<uint8_t> file = Encode("lame --quiet -b 128 mix.wav", "damaged.mp3");
    uint32_t seed = 7;
    for (const Mp3FrameAt& f : Mp3Frames(file))
        for (int i = 0; i < 3; i++) file[f.at + 4 + NextRandom(&seed) % 32] ^= (uint8_t)(1u << NextRandom(&seed) % 8);
    const std::vector<int16_t> a = DecodeFramesOnFilledStack(file, 1), b = DecodeFramesOnFilledStack(file, 2);
    ASSERT_GT(a.size(), 44100u);
    EXPECT_TRUE(a == b);

    Decoded plain;
    unsigned stretches = 0;
    Decode(file, 1, &plain, &stretches);
    for (unsigned threads : {2u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Decoded many;
        Decode(file, threads, &many, &stretches);
        ExpectSame(many, plain);
    }
}

TEST_F(Mp3Stretches, DamagedFilesOfEveryFormatDecodeAlikeOnAnyNumberOfThreads)
{
    struct Damage {
        const char* name;
        void (*apply)(std::vector<uint8_t>* f);
    };
    static const Damage kDamages[] = {
        {"intact", [](std::vector<uint8_t>*) {}},
        {"cut", [](std::vector<uint8_t>* f) { f->resize(f->size() * 61 / 100); }},
        {"bits flipped",
         [](std::vector<uint8_t>* f) {
             uint32_t seed = 11;
             for (int i = 0; i < 24; i++) (*f)[f->size() / 20 + NextRandom(&seed) % (f->size() * 9 / 10)] ^= 0x10;
         }},
        {"bytes zeroed", [](std::vector<uint8_t>* f) { memset(f->data() + f->size() * 2 / 5, 0, 2000); }},
        {"bytes lost",
         [](std::vector<uint8_t>* f) {
             const long at = (long)(f->size() * 7 / 10);
             f->erase(f->begin() + at, f->begin() + at + 3001);
         }},
    };
    struct Format {
        const char* name;
        const char* make;
    };
    static const Format kFormats[] = {
        {"cbr.mp3", "lame --quiet -b 128 mix.wav"},
        {"vbr.mp3", "lame --quiet -V 5 mix.wav"},
        {"mix.ogg", "oggenc -Q mix.wav -o"},
        {"mix.flac", "flac -s mix.wav -o"},
        {"copy.wav", "cp mix.wav"},
    };
    unsigned inStretches = 0;
    for (const Format& format : kFormats) {
        const std::vector<uint8_t> whole = Encode(format.make, format.name);
        for (const Damage& damage : kDamages) {
            SCOPED_TRACE(std::string(format.name) + ", " + damage.name);
            std::vector<uint8_t> file = whole;
            damage.apply(&file);
            Decoded one;
            char errOne[64] = "";
            const int okOne = AudioDec_MemoryThreads(file.data(), file.size(), &one, errOne, sizeof errOne, 1);
            for (unsigned threads : {2u, 3u, 8u}) {
                SCOPED_TRACE(std::to_string(threads) + " threads");
                Decoded many;
                char errMany[64] = "";
                ASSERT_EQ(AudioDec_MemoryThreads(file.data(), file.size(), &many, errMany, sizeof errMany, threads),
                          okOne);
                EXPECT_STREQ(errMany, errOne);
                if (!okOne) continue;
                ExpectSame(many, one);
                EXPECT_EQ(many.damaged, one.damaged);
                EXPECT_EQ(many.expectedFrames, one.expectedFrames);
            }
            // The stretched decodes took part, not only their fallback: every
            // intact file but the WAV file decodes in stretches.
            Decoded probe;
            unsigned stretches = 1;
            char err[64];
            if (strstr(format.name, ".mp3")) {
                AudioDec_Mp3Threads(file.data(), file.size(), &probe, err, sizeof err, 3, 128, &stretches);
            } else if (strstr(format.name, ".ogg")) {
                AudioDec_OggThreads(file.data(), file.size(), &probe, err, sizeof err, 3, &stretches);
            } else if (strstr(format.name, ".flac")) {
                stretches = AudioDec_FlacStretches(file.data(), file.size(), 3, 256 * 1024, &probe) ? 2 : 1;
            }
            if (&damage == &kDamages[0] && !strstr(format.name, ".wav")) {
                EXPECT_GT(stretches, 1u) << "decoded plainly";
            }
            inStretches += stretches > 1;
        }
    }
    EXPECT_GE(inStretches, 7u);
}

TEST_F(AudioDecFiles, Mp3EncoderDelayAndPaddingAreTrimmedAsPlayersDo)
{
    // Two seconds of stereo sound; lame puts 576 frames of delay in front
    // and pads the end to whole frames, and its header frame says so.
    constexpr uint32_t kFrames = 88200;
    const std::vector<int16_t> source = AudioFixtures::Signal(kFrames, 2, 44100);
    ASSERT_TRUE(TestEnv::WriteFile(dir + "/src.wav", AudioFixtures::Wav16(44100, 2, source)));
    // Where the decoded sound lines up with the source, in frames (the
    // decode lagging behind is positive).
    auto lag = [&](const Decoded& a) {
        int best = 0;
        double bestDiff = 1e300;
        for (int l = -1500; l <= 1500; l++) {
            double diff = 0;
            for (int64_t i = 20000; i < 24000; i++) {
                const int64_t j = i + l;
                if (j < 0 || j >= (int64_t)a.frames) continue;
                diff += std::abs(a.pcm[2 * j] - source[2 * i]) + std::abs(a.pcm[2 * j + 1] - source[2 * i + 1]);
            }
            if (diff < bestDiff) bestDiff = diff, best = l;
        }
        return best;
    };
    struct Case {
        const char* name;
        const char* lame;
        uint32_t frames;
        int lag;
        int64_t loopStart, loopEnd; // from LOOPSTART 20000 and LOOPEND 60000
    };
    // Trimmed: the header frame (1,152), lame's delay (576) and the
    // decoder's own (529) go from the front, and the loop moves with them.
    // Without the header the file stays as decoded: 78 frames of 1,152.
    static const Case kCases[] = {
        {"cbr.mp3", "-b 128", kFrames, 0, 20000 - 2257, 60000 - 2257},
        {"vbr.mp3", "-V 2", kFrames, 0, 20000 - 2257, 60000 - 2257},
        {"no-header.mp3", "-b 128 -t", 78 * 1152, 1105, 20000, 60000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Sh("cd '" + dir + "' && lame --quiet " + c.lame + " src.wav plain.mp3");
        std::vector<uint8_t> file = AudioFixtures::Id3Txxx(4, {{"LOOPSTART", "20000"}, {"LOOPEND", "60000"}});
        const std::vector<uint8_t> mp3 = TestEnv::ReadFile(dir + "/plain.mp3");
        file.insert(file.end(), mp3.begin(), mp3.end());
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            Decoded a;
            char err[64] = "";
            ASSERT_EQ(AudioDec_MemoryThreads(file.data(), file.size(), &a, err, sizeof err, threads), 1) << err;
            EXPECT_EQ(a.frames, c.frames);
            EXPECT_EQ(lag(a), c.lag);
            EXPECT_EQ(a.loopStart, c.loopStart);
            EXPECT_EQ(a.loopEnd, c.loopEnd);
            EXPECT_FALSE(a.damaged);
            if (c.lag == 0) {
                int loudest = 0;
                for (uint32_t i = 0; i < 2 * 32; i++) loudest = std::max(loudest, std::abs((int)a.pcm[i]));
                EXPECT_GT(loudest, 2000) << "the first samples are silent";
            }
        }
    }
}

TEST(AudioDec, SharedOutWorkRunsEveryItemOnceFromAnyCaller)
{
    // Two callers at once, one of them sharing out more work from inside
    // an item: every item runs once, on a worker below the count asked for.
    constexpr size_t kItems = 2000;
    std::vector<std::atomic<int>> runs(3 * kItems);
    std::atomic<bool> workerInRange{true};
    auto share = [&](size_t base, unsigned threads) {
        AudioDec_Parallel(kItems, threads, [&, base, threads](size_t k, unsigned worker) {
            workerInRange = workerInRange && worker < threads;
            runs[base + k]++;
            if (base == 0 && k == 7) {
                AudioDec_Parallel(kItems, 3, [&](size_t j, unsigned inner) {
                    workerInRange = workerInRange && inner < 3;
                    runs[2 * kItems + j]++;
                });
            }
        });
    };
    std::thread other([&] { share(kItems, 5); });
    share(0, 8);
    other.join();
    for (size_t i = 0; i < runs.size(); i++) ASSERT_EQ(runs[i], 1) << i;
    EXPECT_TRUE(workerInRange);
}
