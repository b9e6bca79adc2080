// testland's PS2 copy against its PC twin in the real `game`: the same race
// start drawn under Xvfb gives the same sky (the heads-up text and a lamp's
// glow, a texture the PS2 keeps as 8-bit indices on a palette), and the
// mixed sound without a device holds the same speaker and song, decoded
// from ADPCM in the PS2 copy. Against its GameCube twin the whole picture
// matches, the world's models converted from the PS2's vector-unit packets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "test_env.h"

namespace {

using AudioFixtures::ToneLevel;

struct Played {
    std::string log;
    std::vector<uint8_t> frame; // the dump after frame 120
    std::vector<float> sound;   // interleaved stereo at 48 kHz
};

// Races the copy made with `layout` until the dump after frame 120 exists.
Played RaceStart(const std::string& dir, const std::string& layout)
{
    Played r;
    const std::string cmd =
        "cd " + dir + " && " + TestEnv::BinDir() + "/make-testland --model drive --layout " + layout +
        " data > /dev/null && mkdir -p dump pref && (SDL_AUDIO_DRIVER=dummy ZOLT_PREF_DIR=pref ZOLT_DUMP=dump "
        "ZOLT_AUDIODUMP=sound.f32 ZOLT_START=race ZOLT_DETERMINISTIC=1 ZOLT_NO_MOVIE=1 ZOLT_GEOMLOG=1 " +
        TestEnv::BinDir() +
        "/game --data data --window 640x480 > log 2>&1 & pid=$!; i=0; "
        "while [ ! -e dump/frame00180.bmp ] && [ $i -lt 1800 ] && kill -0 $pid 2>/dev/null; do sleep 0.1; "
        "i=$((i+1)); done; kill $pid 2>/dev/null; wait $pid; cat log)";
    TestEnv::Run(cmd, &r.log);
    r.frame = TestEnv::ReadFile(dir + "/dump/frame00120.bmp");
    const std::vector<uint8_t> bytes = TestEnv::ReadFile(dir + "/sound.f32");
    r.sound.resize(bytes.size() / 4);
    memcpy(r.sound.data(), bytes.data(), r.sound.size() * 4);
    return r;
}

// Rows [0, rows) from the top of a 24-bit BMP of 640 x 480.
std::vector<uint8_t> TopRows(const std::vector<uint8_t>& bmp, int rows)
{
    std::vector<uint8_t> out;
    if (bmp.size() < 54)
        return out;
    uint32_t offset, height;
    memcpy(&offset, &bmp[10], 4);
    memcpy(&height, &bmp[22], 4);
    const bool topDown = int32_t(height) < 0;
    const size_t stride = 640 * 3;
    if (bmp.size() < offset + stride * 480)
        return out;
    for (int y = 0; y < rows; y++) {
        const size_t row = topDown ? size_t(y) : size_t(479 - y);
        out.insert(out.end(), bmp.begin() + long(offset + row * stride), bmp.begin() + long(offset + (row + 1) * stride));
    }
    return out;
}


// The peak signal-to-noise ratio of two pictures of the same size, in dB (99 when equal).
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double se = 0;
    for (size_t i = 0; i < a.size(); i++)
        se += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

} // namespace

TEST(Ps2Twin, TheRaceStartLooksAndSoundsLikeThePcCopy)
{
    const Played ps2 = RaceStart(TestEnv::MakeTempDir("zolt-twin-ps2"), "ps2");
    const Played pc = RaceStart(TestEnv::MakeTempDir("zolt-twin-pc"), "pc");
    EXPECT_EQ(ps2.log.find("PS2 textures:"), std::string::npos) << ps2.log;

    // Above the horizon: the laps, a marker and the glow of the lamp ahead.
    const std::vector<uint8_t> a = TopRows(ps2.frame, 156), b = TopRows(pc.frame, 156);
    ASSERT_FALSE(b.empty()) << pc.log;
    ASSERT_EQ(a.size(), b.size()) << ps2.log;
    int worst = 0, lit = 0;
    for (size_t i = 0; i < a.size(); i++) {
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
        lit += b[i] > 64;
    }
    EXPECT_GT(lit, 300) << "the sky holds more than black";
    EXPECT_LE(worst, 2);

    // The song's three notes (1 kHz and its fifth and octave) in the first
    // second and a half, the speaker's 440 Hz over the two after. Both are
    // measured from where each run's sound starts: the mixer plays on the
    // wall clock from the program's start, and how long a copy takes to load
    // its race on a busy machine is no part of what it plays.
    const size_t pcStart = AudioFixtures::FirstSound(pc.sound), ps2Start = AudioFixtures::FirstSound(ps2.sound);
    ASSERT_GT(pc.sound.size(), 2u * (pcStart + 48000 * 3)) << pc.log;
    ASSERT_GT(ps2.sound.size(), 2u * (ps2Start + 48000 * 3)) << ps2.log;
    struct Tone {
        double hz;
        size_t from, n;
    };
    for (const Tone t : {Tone{1000, 0, 72000}, Tone{1498.3, 0, 72000}, Tone{2000, 0, 72000}, Tone{440, 48000, 96000}}) {
        SCOPED_TRACE(t.hz);
        const double want = ToneLevel(pc.sound, pcStart + t.from, t.n, t.hz),
                     got = ToneLevel(ps2.sound, ps2Start + t.from, t.n, t.hz);
        EXPECT_GT(want, 0.001);
        EXPECT_NEAR(got, want, 0.15 * want);
    }
}

// The race start of the PS2 copy against the GameCube copy's, over the whole
// picture: the ground, the blocks, the parked car, the cars on their tiles,
// the arrow and the map, all drawn from models the PS2 copy stores as
// vector-unit packets. What differs is what the PS2's conversion leaves out:
// its models are drawn without back-face culling and its shadows are off.
TEST(RealData, ThePs2RaceFrameMatchesTheGameCubesOverTheWholePicture)
{
    const Played ps2 = RaceStart(TestEnv::MakeTempDir("zolt-whole-ps2"), "ps2");
    const Played gc = RaceStart(TestEnv::MakeTempDir("zolt-whole-gc"), "gamecube");
    const std::vector<uint8_t> a = TopRows(ps2.frame, 480), b = TopRows(gc.frame, 480);
    ASSERT_FALSE(b.empty()) << gc.log;
    ASSERT_EQ(a.size(), b.size()) << ps2.log;
    EXPECT_NE(ps2.log.find("geometry: 6 PS2 geometries (1 skinned levels), 5 levels converted"), std::string::npos)
        << "the world pack's scene, the creature and the shots' models\n" << ps2.log;
    // The ground covers the lower half; a PS2 copy without its world shows black there.
    int ground = 0;
    for (size_t i = a.size() / 2; i < a.size(); i += 3)
        ground += a[i + 2] > 100;
    EXPECT_GT(ground, 640 * 200) << "the PS2 copy's ground";
    const double psnr = Psnr(a, b);
    printf("PS2 against GameCube race frame, whole picture: PSNR %.2f dB\n", psnr);
    EXPECT_GE(psnr, 32.0);
}
