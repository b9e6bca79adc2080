// Movies: the picture decoder against libjpeg-turbo, the sound decoder by its
// signal-to-noise ratio, and the player over writer-made files on the fixed
// time step.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "data_folder.h"
#include "fresh_process.h"
#include "log_capture.h"
#include "test_arena.h"
#include "test_env.h"
#include "thp.h"
#include "thp_writer.h"

using ThpWriter::Sampling;

namespace {

// The reference: the stuffed copy, nearest chroma, the exact integer IDCT.
std::vector<u8> Reference(const std::vector<u8>& jpeg, int w, int h)
{
    tjhandle tj = tjInitDecompress();
    std::vector<u8> out(size_t(w) * size_t(h) * 4);
    // Pitch 0 means tightly packed rows of w * 4 bytes, the layout the decoder under test also
    // writes, so the two buffers compare byte by byte.
    const int r = tjDecompress2(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), out.data(), w, 0, h,
                                TJPF_RGBA, TJFLAG_FASTUPSAMPLE | TJFLAG_ACCURATEDCT);
    tjDestroy(tj);
    EXPECT_EQ(r, 0) << tjGetErrorStr();
    return out;
}

// Decodes into a buffer with 16 guard bytes of 0xEE behind the picture, checks that they are
// untouched, then trims them off. Without `ok` a refused picture fails the test; with it the
// caller gets the result and judges it, while the guard check still runs.
std::vector<u8> Decode(const std::vector<u8>& jpeg, int w, int h, bool* ok = nullptr)
{
    std::vector<u8> out(size_t(w) * size_t(h) * 4 + 16, 0xEE);
    const BOOL r = THPJpeg_Decode(jpeg.data(), u32(jpeg.size()), out.data(), w, h);
    for (size_t i = size_t(w) * size_t(h) * 4; i < out.size(); i++)
        EXPECT_EQ(out[i], 0xEE) << "wrote past the picture";
    out.resize(size_t(w) * size_t(h) * 4);
    if (ok)
        *ok = r != 0;
    else
        EXPECT_TRUE(r);
    return out;
}

// Largest difference between two bytes, over the length the two share. `fromRow` skips whole rows
// and needs `w` to do so: row 16 at width 64 starts at byte 16 * 64 * 4 = 4096. With both left at
// 0 the whole picture is compared.
int MaxDiff(const std::vector<u8>& a, const std::vector<u8>& b, int fromRow = 0, int w = 0)
{
    int worst = 0;
    for (size_t i = size_t(fromRow) * size_t(w) * 4; i < a.size() && i < b.size(); i++)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// Counts the bytes that differ by more than `tolerance`. The loop is bounded by `a` alone, so `b`
// must be at least as long.
size_t Beyond(const std::vector<u8>& a, const std::vector<u8>& b, int tolerance)
{
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i++)
        n += std::abs(int(a[i]) - int(b[i])) > tolerance;
    return n;
}

TEST(ThpJpeg, MatchesTheReference)
{
    struct Case {
        Sampling sampling;
        int w, h, quality;
    };
    // 37x29 and 23x17 do not fill their coding units. At 4:2:0 the units are 16x16, so 37x29 is
    // coded as 48x32 and the decoder has to crop on the right and at the bottom.
    const Case cases[] = {
        {Sampling::Grey, 64, 48, 75}, {Sampling::S444, 40, 24, 90}, {Sampling::S420, 64, 48, 75},
        {Sampling::S422, 48, 32, 60}, {Sampling::S420, 37, 29, 95}, {Sampling::S422, 23, 17, 50},
    };
    // The plain and stuffed streams differ only where the scan holds 0xFF, as stuffing adds a zero
    // byte after it. If no case grew, the test would never have shown that the decoder takes an
    // unstuffed 0xFF as data.
    bool sawFF = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.sampling) << " " << c.w << "x" << c.h);
        const std::vector<u8> rgb = ThpWriter::TestPicture(c.w, c.h, 3);
        ThpWriter::JpegOptions o;
        o.sampling = c.sampling;
        o.quality = c.quality;
        const std::vector<u8> plain = ThpWriter::EncodeJpeg(rgb, c.w, c.h, o);
        o.stuff = true;
        const std::vector<u8> stuffed = ThpWriter::EncodeJpeg(rgb, c.w, c.h, o);
        sawFF |= stuffed.size() > plain.size();
        // The decoder gets the unstuffed stream and the library the stuffed one, which the JPEG
        // standard requires. Both come from the same picture and options.
        const std::vector<u8> ours = Decode(plain, c.w, c.h);
        const std::vector<u8> ref = Reference(stuffed, c.w, c.h);
        // The reference's integer IDCT can be one off in Y and in a chroma
        // sample at a sharp edge, which the colour matrix adds up to 3.
        EXPECT_LE(MaxDiff(ours, ref), 3);
        // A difference of 3 is allowed for one byte in a thousand at most: 64x48 has 12,288 bytes,
        // so 12 of them.
        EXPECT_LE(Beyond(ours, ref, 2), ours.size() / 1000);
        if (c.sampling == Sampling::Grey) {
            // Grey must come out with equal red, green and blue and full alpha. The number printed
            // on failure is the pixel index.
            for (size_t i = 0; i < ours.size(); i += 4)
                ASSERT_TRUE(ours[i] == ours[i + 1] && ours[i] == ours[i + 2] && ours[i + 3] == 255) << i / 4;
        }
    }
    EXPECT_TRUE(sawFF) << "no case had 0xFF in its scan";
}

// Each fault fails the picture; none reads past the data or the picture.
TEST(ThpJpeg, Refusals)
{
    const int w = 32, h = 16;
    const std::vector<u8> good = ThpWriter::EncodeJpeg(ThpWriter::TestPicture(w, h, 1), w, h);
    // Offsets are those of the marker's 0xFF byte. Two marker bytes and two length bytes follow
    // from there, so a segment's contents start at +4.
    const long sof = ThpWriter::FindMarker(good, 0xC0), dht = ThpWriter::FindMarker(good, 0xC4);
    const long dqt = ThpWriter::FindMarker(good, 0xDB), sos = ThpWriter::FindMarker(good, 0xDA);
    ASSERT_TRUE(sof > 0 && dht > 0 && dqt > 0 && sos > 0);
    struct Case {
        const char* what;
        std::function<void(std::vector<u8>&)> change;
        int w = 32, h = 16;
    };
    // Each change hits one field. In the frame header +4 + 7 is the first component's sampling
    // byte. In the Huffman segment +4 is the table's class and number, the next 16 bytes are
    // counts per code length, and +4 + 17 is the first symbol. The AC case steps over the 12
    // symbols of the DC table and the 17 bytes that head the next one, so it relies on the writer
    // putting the AC table right behind the DC table in the same segment.
    const Case cases[] = {
        {"another size", [](std::vector<u8>&) {}, 32, 24},
        {"no start marker", [](std::vector<u8>& j) { j[1] = 0xD9; }},
        {"sampling factor 3", [&](std::vector<u8>& j) { j[size_t(sof) + 4 + 7] = 0x32; }},
        {"quantiser table 4", [&](std::vector<u8>& j) { j[size_t(dqt) + 4] = 0x04; }},
        {"quantiser precision 2", [&](std::vector<u8>& j) { j[size_t(dqt) + 4] = 0x20; }},
        {"Huffman counts past 256", [&](std::vector<u8>& j) { j[size_t(dht) + 4 + 1 + 15] = 0xFF; }},
        {"Huffman table 4", [&](std::vector<u8>& j) { j[size_t(dht) + 4] = 0x04; }},
        {"DC category 12", [&](std::vector<u8>& j) { j[size_t(dht) + 4 + 17] = 12; }},
        {"AC size 11", [&](std::vector<u8>& j) { j[size_t(dht) + 4 + 17 + 12 + 17] = 0x0B; }},
        {"scan of a missing component", [&](std::vector<u8>& j) { j[size_t(sos) + 5] = 9; }},
        {"scan of an undefined table", [&](std::vector<u8>& j) { j[size_t(sos) + 6] = 0x22; }},
        {"segment past the data", [&](std::vector<u8>& j) { j.resize(size_t(dht) + 40); }},
        {"no scan", [&](std::vector<u8>& j) { j.resize(size_t(sos)); }},
        {"junk between segments", [&](std::vector<u8>& j) { j[size_t(sof)] = 0x00; }},
        {"length below two", [&](std::vector<u8>& j) { j[size_t(sof) + 3] = 1, j[size_t(sof) + 2] = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> j = good;
        c.change(j);
        // Starts as true, so the refusal has to come from the decoder.
        bool ok = true;
        Decode(j, c.w, c.h, &ok);
        EXPECT_FALSE(ok);
    }
    // The unchanged file must decode, which shows that the refusals above come from the changes
    // and not from the source picture.
    bool ok = false;
    Decode(good, w, h, &ok);
    EXPECT_TRUE(ok);
}

// Restart markers are read as scan data: right up to the first, wrong after it.
TEST(ThpJpeg, RestartMarkersAreNotRecognised)
{
    const int w = 64, h = 32;
    ThpWriter::JpegOptions o;
    // With units 16 pixels wide, 64 pixels make 4 units, so the first marker falls after pixel row
    // 16.
    o.restartInterval = 4; // one row of units
    const std::vector<u8> rgb = ThpWriter::TestPicture(w, h, 2);
    const std::vector<u8> ours = Decode(ThpWriter::EncodeJpeg(rgb, w, h, o), w, h);
    o.stuff = true;
    const std::vector<u8> ref = Reference(ThpWriter::EncodeJpeg(rgb, w, h, o), w, h);
    // The first 16 rows, 16 * 64 * 4 = 4096 bytes, lie before the first marker and must agree with
    // the reference.
    std::vector<u8> top(ours.begin(), ours.begin() + 16 * w * 4), refTop(ref.begin(), ref.begin() + 16 * w * 4);
    EXPECT_LE(MaxDiff(top, refTop), 2);
    // The library honours the markers, so below row 16 the two must clearly part. A decoder that
    // learned to handle restarts would fail here.
    EXPECT_GT(MaxDiff(ours, ref, 16, w), 16);
}

// Ten times the base-10 logarithm of signal energy over noise energy. An exact copy has no noise,
// and the tiny stand-by value keeps the division finite. `got` must be at least as long as `ref`.
double SnrDb(const std::vector<s16>& ref, const std::vector<s16>& got)
{
    double sig = 0, noise = 0;
    for (size_t i = 0; i < ref.size(); i++) {
        sig += double(ref[i]) * ref[i];
        noise += (double(got[i]) - ref[i]) * (double(got[i]) - ref[i]);
    }
    return 10 * std::log10(sig / (noise > 0 ? noise : 1e-9));
}

TEST(ThpAudio, SineSurvivesAdpcm)
{
    const int channels = 2;
    const u32 n = 1000;
    std::vector<s16> pcm;
    // Samples are interleaved, 440 Hz in channel 0 and 770 Hz in channel 1. The tones differ so
    // that swapped or mixed channels ruin the ratio.
    for (u32 i = 0; i < n; i++)
        for (int c = 0; c < channels; c++)
            pcm.push_back(s16(12000 * std::sin(2 * M_PI * (440.0 + 330 * c) * i / 32000)));
    ThpWriter::AdpcmState states[2];
    const std::vector<u8> block = ThpWriter::AudioComponent(pcm, channels, states);
    std::vector<s16> out;
    // The return value counts samples per channel, 1000 here, while `out` holds both channels and
    // so 2000 values.
    ASSERT_EQ(THP_DecodeAudio(block.data(), u32(block.size()), channels, &out), s32(n));
    ASSERT_EQ(out.size(), pcm.size());
    // Each channel is measured alone, so a good one cannot hide a bad one.
    for (int c = 0; c < channels; c++) {
        std::vector<s16> a, b;
        for (u32 i = 0; i < n; i++)
            a.push_back(pcm[i * channels + c]), b.push_back(out[i * channels + c]);
        EXPECT_GT(SnrDb(a, b), 50.0) << "channel " << c; // about 60 dB
    }
}

TEST(ThpAudio, LimitsFromTheBlock)
{
    // 28 samples for each of two channels. The first check gets exactly these 28 back although the
    // count field claims a million: an excessive count is cut down to what the bytes hold.
    std::vector<s16> pcm(28 * 2, 1000);
    ThpWriter::AdpcmState states[2];
    const std::vector<u8> block = ThpWriter::AudioComponent(pcm, 2, states);
    std::vector<s16> out;
    std::vector<u8> more = block;
    ThpWriter::PutBe32(more, 4, 1000000); // more samples than the bytes hold
    EXPECT_EQ(THP_DecodeAudio(more.data(), u32(more.size()), 2, &out), 28);
    // Unlike the sample count, channel data that does not fit is refused outright, even when a
    // single byte is missing.
    EXPECT_EQ(THP_DecodeAudio(block.data(), u32(block.size() - 1), 2, &out), -1) << "channel data past the block";
    std::vector<u8> huge = block;
    // The first word is the size of one channel's data. Twice 0x80000000 wraps to 0 in 32 bits, so
    // a size check done in that width would let it through.
    ThpWriter::PutBe32(huge, 0, 0x80000000u);
    EXPECT_EQ(THP_DecodeAudio(huge.data(), u32(huge.size()), 2, &out), -1);
    // Seven bytes cut into the second of the two leading words.
    EXPECT_EQ(THP_DecodeAudio(block.data(), 7, 2, &out), -1);
    EXPECT_EQ(THP_DecodeAudio(block.data(), u32(block.size()), 3, &out), -1);
}

// ---------------------------------------------------------------------------
// The player.

class ThpPlayer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Every heartbeat in this suite then advances the movie by 16,667 us, whatever the real
        // time, which makes the beat counts below exact.
        setenv("ZOLT_FIXEDSTEP", "16667", 1);
        TestEnv::EnsureGameHeap();
    }
    void SetUp() override { data_.Open("movie"); }
    // Ends a movie that a test left open, so that it does not reach into the next test.
    void TearDown() override { Mpeg_Destroy(); }

    // Creates the parent folders too, so a name may hold a subfolder, as in dir/m.thp.
    void Put(const std::string& name, const std::vector<u8>& bytes)
    {
        const std::string path = data_ + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(TestEnv::WriteFile(path, bytes));
    }
    static THPPeek Peek()
    {
        THPPeek p{};
        EXPECT_TRUE(Mpeg_PortPeek(&p));
        return p;
    }

    TestEnv::DataFolder data_;
};

TEST_F(ThpPlayer, HeaderAndComponentEdges)
{
    const std::vector<u8> good = ThpWriter::Write(ThpWriter::Simple(16, 16, 2));
    // The header keeps the frame rate as a big-endian float, so the cases write raw bits:
    // 0x3F800000 is 1, 0x42F00000 is 120 and 0x41700000 is 15.
    const u32 nan = 0x7FC00000, zero = 0, one = 0x3F800000, top = 0x42F00000, fifteen = 0x41700000;
    struct Case {
        const char* what;
        std::function<void(std::vector<u8>&)> change;
        BOOL started;
        const char* log; // expected line, or null
        // The rate the player must report. Rates of 0, 1, 120 and NaN all fall back to 29.97, and
        // only the 15 is kept.
        f32 fps = 29.97f;
    };
    // The component block opens with a four-byte count, then the component types from +4, then the
    // first component's width at +20. Overwriting the type with 7 leaves no video component, so
    // the size is reported as 0x0.
    const Case cases[] = {
        {"frame rate 0", [&](std::vector<u8>& f) { ThpWriter::PutBe32(f, ThpWriter::kFpsAt, zero); }, TRUE,
         "16x16, 2 frames at 29.97 fps, audio 0 ch 0 Hz"},
        {"frame rate 1", [&](std::vector<u8>& f) { ThpWriter::PutBe32(f, ThpWriter::kFpsAt, one); }, TRUE, nullptr},
        {"frame rate 120", [&](std::vector<u8>& f) { ThpWriter::PutBe32(f, ThpWriter::kFpsAt, top); }, TRUE, nullptr},
        {"frame rate NaN", [&](std::vector<u8>& f) { ThpWriter::PutBe32(f, ThpWriter::kFpsAt, nan); }, TRUE, nullptr},
        {"frame rate 15", [&](std::vector<u8>& f) { ThpWriter::PutBe32(f, ThpWriter::kFpsAt, fifteen); }, TRUE,
         nullptr, 15.0f},
        {"1,025 wide", [&](std::vector<u8>& f) { ThpWriter::PutBe32(f, ThpWriter::kBlockAt + 20, 1025); }, FALSE,
         "movie m.thp: unsupported video 1025x16"},
        {"no video", [&](std::vector<u8>& f) { f[ThpWriter::kBlockAt + 4] = 7; }, FALSE,
         "movie m.thp: unsupported video 0x0"},
        {"bad magic", [&](std::vector<u8>& f) { f[0] = 'X'; }, FALSE, "movie m.thp: not found or not a THP file"},
        {"short header", [&](std::vector<u8>& f) { f.resize(40); }, FALSE, "movie m.thp: not found or not a THP file"},
        {"short component block", [&](std::vector<u8>& f) { f.resize(ThpWriter::kBlockAt + 100); }, FALSE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> f = good;
        c.change(f);
        Put("m.thp", f);
        TestEnv::LogCapture log;
        // Nothing closes the movie between cases, so a start here must also cope with the one an
        // earlier case left open.
        EXPECT_EQ(Mpeg_StartMovie("m.thp", 0, 1.0f), c.started);
        if (c.log) {
            EXPECT_EQ(log.Count(c.log), 1);
        }
        if (c.started) {
            EXPECT_EQ(Peek().fps, c.fps);
        } else {
            // A refusal logs one line naming the movie, except for the short component block,
            // which is refused silently.
            EXPECT_EQ(log.Count("movie m.thp"), c.log ? 1 : 0);
        }
    }
    TestEnv::LogCapture log;
    EXPECT_FALSE(Mpeg_StartMovie("none.thp", 0, 1.0f));
    EXPECT_EQ(log.Count("movie none.thp: not found or not a THP file"), 1);
    EXPECT_FALSE(Mpeg_StartMovie(nullptr, 0, 1.0f));
    EXPECT_FALSE(Mpeg_Heartbeat()) << "a movie that did not start is over";
}

// Frame 0 for three beats at 16,667 us and 29.97 fps, one picture decoded per
// frame, a bad picture keeping the one before, and the end.
TEST_F(ThpPlayer, FramesFollowTheFixedStep)
{
    ThpWriter::Movie m = ThpWriter::Simple(24, 16, 4);
    // Only the picture data is bad. The frame's sizes are still valid, so it counts as read and
    // fails when it is decoded.
    m.pictures[2] = {0xFF, 0xD8, 0xFF, 0xDA}; // cut short: fails
    Put("dir/m.thp", ThpWriter::Write(m));
    // A backslash in the name has to find the file stored under dir/m.thp.
    ASSERT_TRUE(Mpeg_StartMovie("dir\\m.thp", 0, 1.0f));
    EXPECT_EQ(Peek().framesRead, 4u);
    // The first beat is at time 0. Beat 2 is at 33,334 us, 0.999 of a frame, so frame 0 still
    // shows; beat 3 is at 50,001 us, 1.4985 frames, so frame 1 is due. Frame 2 fails in beats 5
    // and 6, and number 2 stays up until frame 3 appears as number 4.
    std::vector<u32> shown;
    while (Mpeg_Heartbeat()) {
        shown.push_back(Peek().shown);
        // `shown` counts from 1. Decode also fails the test if the picture is refused, so the cut
        // one can never pass as shown.
        const std::vector<u8> expect = Decode(m.pictures[Peek().shown - 1], 24, 16);
        ASSERT_EQ(memcmp(Peek().rgba, expect.data(), expect.size()), 0) << "beat " << shown.size();
        // Stops the loop if the movie never ends.
        ASSERT_LT(shown.size(), 100u);
    }
    // 29.97 frames a second: frames 0-3 due in beats 0-2, 3-4, 5-6, 7-8.
    EXPECT_EQ(shown, (std::vector<u32>{1, 1, 1, 2, 2, 2, 2, 4, 4}));
}

TEST_F(ThpPlayer, FramesMustFitTheFile)
{
    ThpWriter::Movie m = ThpWriter::Simple(16, 16, 3);
    std::vector<u8> f = ThpWriter::Write(m);
    f.resize(f.size() - 1); // the last frame runs past the end
    Put("m.thp", f);
    ASSERT_TRUE(Mpeg_StartMovie("m.thp", 0, 1.0f));
    EXPECT_EQ(Peek().framesRead, 2u);
    // Frame 0 takes beats 0 to 2 and frame 1 beats 3 and 4. The next frame is due at beat 5 but
    // was not read, so the movie is over after 5 beats.
    int beats = 0;
    while (Mpeg_Heartbeat())
        beats++;
    EXPECT_EQ(beats, 5) << "the movie ends where its frames stop";

    // A frame size too small for its component sizes reads nothing.
    f = ThpWriter::Write(m);
    // The start still succeeds, since the header and components are sound, but with no frame read
    // the first heartbeat already reports the end.
    ThpWriter::PutBe32(f, ThpWriter::kFirstSizeAt, 8);
    Put("m.thp", f);
    ASSERT_TRUE(Mpeg_StartMovie("m.thp", 0, 1.0f));
    EXPECT_EQ(Peek().framesRead, 0u);
    EXPECT_FALSE(Mpeg_Heartbeat());
}

TEST(ThpSwitch, MoviesOff)
{
    // Runs in a process of its own, so the variable is set there from the outset and does not
    // touch the other tests.
    const TestEnv::FreshRun r = TestEnv::RunFresh("off", {"ZOLT_NO_MOVIE=1"}, [] {
        TestEnv::LogCapture log;
        EXPECT_TRUE(Mpeg_StartMovie("m.thp", 0, 1.0f));
        // The second start shows that the notice is logged once per process, not once per movie.
        // Neither file exists, yet both starts report success.
        EXPECT_TRUE(Mpeg_StartMovie("n.thp", 0, 1.0f));
        EXPECT_EQ(log.Count("movies disabled (ZOLT_NO_MOVIE=1)"), 1);
        EXPECT_EQ(log.Count("movie m.thp"), 0);
        EXPECT_FALSE(Mpeg_Heartbeat());
    });
    // Tells a child that never ran from one that ran without failures.
    EXPECT_TRUE(r.ran);
    EXPECT_EQ(r.failures, std::vector<std::string>{});
}

} // namespace
