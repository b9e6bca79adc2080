// audio-convert as outside tools see it: its exit status, its output bytes
// and its JSON line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "audio_fixtures.h"
#include "test_env.h"

namespace {

// Runs the audio-convert program through a shell and compares its exit status, output streams and
// files with values worked out here. SetUp gives each test a fresh folder, which TearDown deletes.
// Tests put inputs there with Write or an external encoder, then call Convert, which runs the tool
// inside that folder, so file names in arguments and messages are relative to it. Results are then
// read back from disk or from the captured streams, and Exists shows whether an output or a
// leftover ".tmp" file is there.
class AudioConvert : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = TestEnv::MakeTempDir("zolt-audioconvert");
        ASSERT_FALSE(dir.empty());
        tool = TestEnv::BinDir() + "/audio-convert";
    }
    void TearDown() override { TestEnv::Run("rm -rf '" + dir + "'"); }

    // Runs the tool; standard output and standard error are kept apart.
    int Convert(const std::string& args, std::string* out = nullptr, std::string* err = nullptr)
    {
        std::string o;
        int status = TestEnv::Run("cd '" + dir + "' && '" + tool + "' " + args + " 2>stderr.txt", &o);
        if (out) *out = o;
        if (err) {
            std::vector<uint8_t> e = TestEnv::ReadFile(dir + "/stderr.txt");
            err->assign(e.begin(), e.end());
        }
        return status;
    }
    std::string Write(const char* name, const std::vector<uint8_t>& bytes)
    {
        // A fatal ASSERT_ can't be used in a function that returns a value, so a failed write is
        // recorded and the test runs on.
        EXPECT_TRUE(TestEnv::WriteFile(dir + "/" + name, bytes));
        return name;
    }
    bool Exists(const std::string& name)
    {
        struct stat st;
        // stat follows links, so a link whose target is missing counts as not existing.
        return stat((dir + "/" + name).c_str(), &st) == 0;
    }

    std::string dir, tool;
};

// The bytes the tool must write, built field by field from the file layout.
std::vector<uint8_t> ExpectedWav(uint32_t rate, uint32_t channels, const std::vector<int16_t>& samples, int64_t loopStart,
                                 int64_t loopEndInclusive)
{
    return AudioFixtures::Wav16(rate, channels, samples, loopStart, loopEndInclusive);
}

} // namespace

// Status 2 goes with a bad command line or rate, status 1 with a file that can't be opened,
// decoded or written. No failing run may print to standard output or leave an output or temporary
// file behind.
TEST_F(AudioConvert, ExitStatusAndMessages)
{
    std::vector<int16_t> tone = AudioFixtures::Signal(800, 2, 8000);
    Write("in.wav", AudioFixtures::Wav16(8000, 2, tone));
    Write("junk.wav", {'j', 'u', 'n', 'k', '!'});
    // A folder under the output's name makes the last step, the rename, fail after the sound has
    // been written.
    ASSERT_EQ(mkdir((dir + "/adir").c_str(), 0755), 0);
    struct Case {
        const char* args;
        int status;
        const char* message; // the start of standard error
    };
    // A trailing --rate without a value is reported as an unknown option. A rate too large for 32
    // bits is held at the largest value, so 99999999999 is named as 4294967295 in the message.
    static const Case kCases[] = {
        {"", 2, "usage: "},
        {"in.wav", 2, "usage: "},
        {"in.wav out.wav --stereo", 2, "unknown option --stereo\n"},
        {"in.wav out.wav --mono --rate", 2, "unknown option --rate\n"},
        {"missing.wav out.wav", 1, "missing.wav: can't be opened\n"},
        {"junk.wav out.wav --rate 500", 1, "junk.wav: isn't WAV, FLAC, Ogg Vorbis or MP3\n"}, // decoded first
        {"in.wav out.wav --rate 500", 2, "--rate 500 is out of range\n"},
        {"in.wav out.wav --rate 400000", 2, "--rate 400000 is out of range\n"},
        {"in.wav out.wav --rate 99999999999", 2, "--rate 4294967295 is out of range\n"},
        {"in.wav no/such/dir/out.wav", 1, "no/such/dir/out.wav: can't be written\n"},
        {"in.wav adir", 1, "adir: can't be written\n"}, // written, then not renamed over a folder
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.args);
        std::string out, err;
        EXPECT_EQ(Convert(c.args, &out, &err), c.status);
        // rfind with position 0 can match only at the start, so this tests for a prefix; the usage
        // cases need that because the tool's path follows "usage: ".
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
        EXPECT_EQ(out, "");
        EXPECT_FALSE(Exists("out.wav"));
        EXPECT_FALSE(Exists("out.wav.tmp"));
        EXPECT_FALSE(Exists("adir.tmp"));
    }
    std::string err;
    Convert("", nullptr, &err);
    // The table checks only how the usage text begins; here the whole line is compared, with the
    // path the tool was started by.
    EXPECT_EQ(err, "usage: " + tool + " IN OUT.wav [--mono] [--rate HZ]\n");
}

TEST_F(AudioConvert, WritesTheSoundAndItsLoop)
{
    // 1,000 mono frames at 8 kHz: with the "smpl" loop 100..199, and without.
    std::vector<int16_t> tone = AudioFixtures::Signal(1000, 1, 8000);
    Write("loop.wav", AudioFixtures::Wav16(8000, 1, tone, 100, 199));
    Write("plain.wav", AudioFixtures::Wav16(8000, 1, tone));

    std::string out;
    ASSERT_EQ(Convert("loop.wav out.wav", &out), 0);
    EXPECT_EQ(out, "{\"format\": \"wav\", \"rate\": 8000, \"channels\": 1, \"frames\": 1000, \"source_rate\": 8000, "
                   "\"source_channels\": 1, \"loop_start\": 100, \"loop_end\": 200}\n");
    EXPECT_EQ(TestEnv::ReadFile(dir + "/out.wav"), ExpectedWav(8000, 1, tone, 100, 199));
    EXPECT_FALSE(Exists("out.wav.tmp"));

    // out.wav is still there from the conversion before, so this also checks that an existing file
    // is replaced and that no loop chunk stays behind.
    ASSERT_EQ(Convert("plain.wav out.wav", &out), 0);
    EXPECT_EQ(out, "{\"format\": \"wav\", \"rate\": 8000, \"channels\": 1, \"frames\": 1000, \"source_rate\": 8000, "
                   "\"source_channels\": 1, \"loop_start\": -1, \"loop_end\": -1}\n");
    std::vector<uint8_t> plain = TestEnv::ReadFile(dir + "/out.wav");
    // A 44-byte header and 1,000 mono frames of 2 bytes, with nothing after them: a sound without
    // a loop gets no "smpl" chunk.
    EXPECT_EQ(plain.size(), 44u + 2000u);
    EXPECT_EQ(plain, ExpectedWav(8000, 1, tone, -1, -1));

    // A one-frame loop that rounds to nothing at the new rate keeps one frame.
    Write("short-loop.wav", AudioFixtures::Wav16(8000, 1, tone, 101, 101));
    // Halving the rate puts the start at 101 / 2 = 50.5, rounded to 51, and the end, 102 in the
    // JSON's exclusive form, at 51 too. The end is then moved to 52 to keep the loop from being
    // empty.
    ASSERT_EQ(Convert("short-loop.wav out.wav --rate 4000", &out), 0);
    EXPECT_EQ(out, "{\"format\": \"wav\", \"rate\": 4000, \"channels\": 1, \"frames\": 500, \"source_rate\": 8000, "
                   "\"source_channels\": 1, \"loop_start\": 51, \"loop_end\": 52}\n");

    // "-" puts the file on standard output and the JSON line on standard error.
    std::string err;
    ASSERT_EQ(Convert("loop.wav -", &out, &err), 0);
    std::vector<uint8_t> piped(out.begin(), out.end());
    EXPECT_EQ(piped, ExpectedWav(8000, 1, tone, 100, 199));
    EXPECT_EQ(err.rfind("{\"format\": \"wav\"", 0), 0u) << err;
}

// Decodes one stereo FLAC under several options, then checks the JSON line and the header and loop
// fields at their byte offsets. The samples themselves are compared only where the rate stays at
// 44100, since resampling changes them.
TEST_F(AudioConvert, OptionsMixDownResampleAndScaleLoops)
{
    ASSERT_TRUE(TestEnv::HaveProgram("flac") && TestEnv::HaveProgram("metaflac"));
    // A stereo FLAC with only a loop start: its loop runs to the end.
    std::vector<int16_t> stereo = AudioFixtures::Signal(44100, 2, 44100);
    Write("src.wav", AudioFixtures::Wav16(44100, 2, stereo));
    ASSERT_EQ(TestEnv::Run("cd '" + dir + "' && flac -s src.wav -o in.flac && metaflac --set-tag=LOOPSTART=1001 in.flac"),
              0);
    std::vector<int16_t> mono(44100);
    for (size_t i = 0; i < mono.size(); i++) {
        int sum = stereo[2 * i] + stereo[2 * i + 1];
        // Averages the two channels with halves rounded away from zero: a sum of 5 gives 3, -5
        // gives -3 and -4 gives -2. The sum is an int, so two full-scale samples don't overflow.
        mono[i] = (int16_t)(sum >= 0 ? (sum + 1) / 2 : -((-sum + 1) / 2));
    }

    struct Case {
        const char* args;
        const char* json;
        uint32_t rate, channels, frames;
        int64_t loopStart;
    };
    // Giving --rate also mixes down to mono, even at the source's own rate or at 0, which keeps
    // that rate. Of two --rate options the last one counts. At 22050 the loop start 1001 becomes
    // 500.5 and rounds to 501.
    static const Case kCases[] = {
        {"", "\"rate\": 44100, \"channels\": 2, \"frames\": 44100, \"source_rate\": 44100, \"source_channels\": 2, "
             "\"loop_start\": 1001, \"loop_end\": -1}",
         44100, 2, 44100, 1001},
        {"--mono", "\"rate\": 44100, \"channels\": 1, \"frames\": 44100, \"source_rate\": 44100, \"source_channels\": 2, "
                   "\"loop_start\": 1001, \"loop_end\": -1}",
         44100, 1, 44100, 1001},
        {"--rate 44100", "\"rate\": 44100, \"channels\": 1, \"frames\": 44100, \"source_rate\": 44100, "
                         "\"source_channels\": 2, \"loop_start\": 1001, \"loop_end\": -1}",
         44100, 1, 44100, 1001},
        {"--rate 8000 --rate 22050", "\"rate\": 22050, \"channels\": 1, \"frames\": 22050, \"source_rate\": 44100, "
                                     "\"source_channels\": 2, \"loop_start\": 501, \"loop_end\": -1}",
         22050, 1, 22050, 501},
        {"--rate 0", "\"rate\": 44100, \"channels\": 1, \"frames\": 44100, \"source_rate\": 44100, "
                     "\"source_channels\": 2, \"loop_start\": 1001, \"loop_end\": -1}",
         44100, 1, 44100, 1001},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.args);
        std::string out;
        ASSERT_EQ(Convert(std::string("in.flac out.wav ") + c.args, &out), 0);
        EXPECT_EQ(out, std::string("{\"format\": \"flac\", ") + c.json + "\n");
        std::vector<uint8_t> wav = TestEnv::ReadFile(dir + "/out.wav");
        const uint32_t data = c.frames * c.channels * 2;
        // The 68 bytes after the samples are the "smpl" chunk: an 8-byte chunk header, 36 bytes of
        // fixed fields and one 24-byte loop. This check has to be fatal, because the offsets read
        // below would otherwise run past the end of a shorter file.
        ASSERT_EQ(wav.size(), 44u + data + 68u);
        // Reads a little-endian number. The top byte is cast first because shifting it by 24 as an
        // int could reach the sign bit.
        auto u32 = [&](size_t at) { return wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 | (uint32_t)wav[at + 3] << 24; };
        // The channel count is 16 bits wide; the mask drops the low half of the rate, which
        // follows it.
        EXPECT_EQ(u32(22) & 0xFFFF, c.channels);
        EXPECT_EQ(u32(24), c.rate);
        EXPECT_EQ(u32(40), data);
        // The chunk's sample period in whole nanoseconds, cut and not rounded: 22675 at 44100 Hz.
        EXPECT_EQ(u32(44 + data + 16), 1000000000u / c.rate);
        EXPECT_EQ(u32(44 + data + 52), (uint32_t)c.loopStart);
        // The file must hold a real end frame, although the JSON line says -1 for the same loop.
        EXPECT_EQ(u32(44 + data + 56), c.frames - 1) << "a loop without an end runs to the last frame";
        if (c.rate == 44100) {
            const std::vector<int16_t>& expect = c.channels == 2 ? stereo : mono;
            EXPECT_EQ(0, memcmp(wav.data() + 44, expect.data(), data));
        }
    }
}

TEST_F(AudioConvert, WritesThroughLinksAndIntoPipes)
{
    std::vector<int16_t> tone = AudioFixtures::Signal(500, 1, 8000);
    Write("in.wav", AudioFixtures::Wav16(8000, 1, tone));
    const std::vector<uint8_t> expected = ExpectedWav(8000, 1, tone, -1, -1);
    auto path = [&](const char* name) { return dir + "/" + name; };
    // lstat looks at the link itself; stat would follow it and report the target's type.
    auto isLink = [&](const char* name) {
        struct stat st;
        return lstat(path(name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    };

    // A link keeps being a link; the file it names gets the sound, also when
    // that file does not exist yet or the link is relative to its own folder.
    Write("old.wav", {'o', 'l', 'd'});
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("old.wav", path("link.wav").c_str()), 0);
    ASSERT_EQ(symlink("new.wav", path("dangling.wav").c_str()), 0);
    // The target is relative to sub, so it means up.wav in the test folder. Resolved from the
    // tool's working directory it would land outside that folder.
    ASSERT_EQ(symlink("../up.wav", path("sub/up-link.wav").c_str()), 0);
    ASSERT_EQ(symlink("link.wav", path("link-to-link.wav").c_str()), 0);
    struct Case {
        const char* out;
        const char* target;
    };
    static const Case kCases[] = {
        {"link.wav", "old.wav"},
        {"dangling.wav", "new.wav"},
        {"sub/up-link.wav", "up.wav"},
        {"link-to-link.wav", "old.wav"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.out);
        // Two links lead to old.wav, so the target is reset before each run; otherwise the sound
        // left by the first case would let the later one pass without a write.
        Write(c.target, {'o', 'l', 'd'});
        // Removed again so that dangling.wav really points at nothing when the tool starts.
        if (std::string(c.target) == "new.wav") remove(path("new.wav").c_str());
        ASSERT_EQ(Convert(std::string("in.wav ") + c.out), 0);
        EXPECT_TRUE(isLink(c.out));
        EXPECT_EQ(TestEnv::ReadFile(path(c.target)), expected);
        // A temporary file could be left beside the target or beside the link, so both names are
        // checked.
        EXPECT_FALSE(Exists(std::string(c.target) + ".tmp"));
        EXPECT_FALSE(Exists(std::string(c.out) + ".tmp"));
    }

    // A pipe stays a pipe and its reader gets the whole file.
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
    // Opening a pipe for writing waits until a reader exists, so the read end is opened before the
    // tool runs. O_NONBLOCK lets this open return at once although there is no writer yet.
    int fd = open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_LT(expected.size(), 4096u); // fits the pipe's buffer: the tool never waits for us
    EXPECT_EQ(Convert("in.wav pipe"), 0);
    std::vector<uint8_t> got;
    uint8_t buf[4096];
    // The tool has exited by now, so once the buffered bytes are taken read returns 0 and the loop
    // ends.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
    close(fd);
    EXPECT_EQ(got, expected);
    struct stat st;
    ASSERT_EQ(lstat(path("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(Exists("pipe.tmp"));
}

// Each source is first converted whole, which must give all 88,200 frames and no warning, and then
// damaged and converted again. Damage still ends with status 0: the shorter sound is written and
// the warning goes to standard error.
TEST_F(AudioConvert, CutOrDamagedFilesKeepWhatDecodesAndSaySo)
{
    for (const char* tool : {"flac", "oggenc", "lame"}) ASSERT_TRUE(TestEnv::HaveProgram(tool)) << tool;
    // Two seconds of stereo sound in every format, then each file cut at
    // 60% (and an MP3 with 500 bytes wiped in the middle).
    const std::vector<int16_t> tone = AudioFixtures::Signal(88200, 2, 44100);
    Write("src.wav", AudioFixtures::Wav16(44100, 2, tone));
    ASSERT_EQ(TestEnv::Run("cd '" + dir + "' && flac -s src.wav -o src.flac && oggenc -Q src.wav -o src.ogg && "
                           "lame --quiet -b 128 src.wav src.mp3"),
              0);
    struct Case {
        const char* name;
        const char* source;
        bool wipe;            // 500 bytes zeroed in the middle instead of the cut
        uint32_t promised;    // what the warning names as the whole, 0: no whole
    };
    static const Case kCases[] = {
        {"cut.wav", "src.wav", false, 88200},
        {"cut.flac", "src.flac", false, 88200},
        {"cut.ogg", "src.ogg", false, 0}, // its end is gone, and with it the length
        {"cut.mp3", "src.mp3", false, 88200},
        {"wiped.mp3", "src.mp3", true, 88200},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = TestEnv::ReadFile(dir + "/" + c.source);
        std::string out, err;
        ASSERT_EQ(Convert(std::string(c.source) + " whole.wav", &out, &err), 0);
        EXPECT_EQ(err, "") << "a whole file decodes without a word";
        // This holds for the MP3 too, so the silence its encoder adds at the front and end must
        // have been taken off.
        EXPECT_NE(out.find("\"frames\": 88200,"), std::string::npos) << out;

        // Wiping keeps the file's length, so this case tests damage inside a file and the others a
        // missing end.
        if (c.wipe) memset(file.data() + file.size() / 2, 0, 500);
        else file.resize(file.size() * 3 / 5);
        Write(c.name, file);
        ASSERT_EQ(Convert(std::string(c.name) + " out.wav", &out, &err), 0);
        // The JSON line and the file tell the frames decoded; the warning
        // names them, and the whole where the file's headers give it.
        const size_t at = out.find("\"frames\": ");
        ASSERT_NE(at, std::string::npos) << out;
        // The 10 skips the searched text itself, so the parse starts at the first digit.
        const uint32_t frames = (uint32_t)strtoul(out.c_str() + at + 10, nullptr, 10);
        EXPECT_GT(frames, 0u);
        EXPECT_LT(frames, 88200u);
        // Four bytes a frame, for two 16-bit channels; the file's size must agree with the frame
        // count in the JSON line.
        EXPECT_EQ(TestEnv::ReadFile(dir + "/out.wav").size(), 44u + frames * 4u);
        char expect[200];
        if (c.promised)
            snprintf(expect, sizeof expect, "%s: cut or damaged: decoded %u of %u frames (%.2f of %.2f s)\n", c.name,
                     frames, c.promised, frames / 44100.0, c.promised / 44100.0);
        else
            snprintf(expect, sizeof expect, "%s: cut or damaged: decoded %u frames (%.2f s)\n", c.name, frames,
                     frames / 44100.0);
        // The whole text is compared, so the warning must be the only thing on standard error.
        EXPECT_EQ(err, expect);
    }
}
