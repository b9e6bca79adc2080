/*
 * Builds audio inputs in memory for tests and measures decoded sound. Wav16 and Id3Txxx assemble
 * file bytes through the small append helpers, and Signal supplies repeatable samples to put in
 * them. FfmpegDecode runs the external ffmpeg program to get samples to compare with. ToneLevel
 * and FirstSound read interleaved stereo floats and count positions in frames, not in single
 * values.
 */
#include "audio_fixtures.h"

#include <cmath>

#include "test_env.h"

namespace AudioFixtures {

namespace {

void U16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}

void U32(std::vector<uint8_t>& b, uint32_t v)
{
    U16(b, v & 0xFFFF);
    U16(b, v >> 16);
}

void Tag(std::vector<uint8_t>& b, const char* four)
{
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)four[i]);
}

void BigEndianSize(std::vector<uint8_t>& b, uint32_t v, bool synchsafe)
{
    // Synchsafe form keeps 7 bits in each byte, so the top bit stays clear: 300 becomes 00 00 02
    // 2C. Bits above the 28th are lost.
    if (synchsafe) v = ((v & 0xFE00000) << 3) | ((v & 0x1FC000) << 2) | ((v & 0x3F80) << 1) | (v & 0x7F);
    for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)(v >> s));
}

} // namespace

std::vector<uint8_t> Wav16(uint32_t rate, uint32_t channels, const std::vector<int16_t>& samples, int64_t loopFirst,
                           int64_t loopLast)
{
    const uint32_t data = (uint32_t)samples.size() * 2;
    std::vector<uint8_t> b;
    Tag(b, "RIFF");
    // 36 is the WAVE tag (4), the fmt chunk (24) and the data header (8); 68 is the smpl chunk
    // with its own header.
    U32(b, 36 + data + (loopFirst >= 0 ? 68 : 0));
    Tag(b, "WAVE");
    Tag(b, "fmt ");
    U32(b, 16);
    U16(b, 1);
    U16(b, channels);
    U32(b, rate);
    U32(b, rate * channels * 2);
    U16(b, channels * 2);
    U16(b, 16);
    Tag(b, "data");
    U32(b, data);
    for (int16_t s : samples) U16(b, (uint16_t)s);
    if (loopFirst >= 0) {
        Tag(b, "smpl");
        U32(b, 60);
        // Fifteen words, 60 bytes: the third is the sample period in nanoseconds (20833 at 48000
        // Hz), the eighth the loop count. The loop's last sample is included in the loop.
        for (uint32_t v : {0u, 0u, 1000000000u / rate, 0u, 0u, 0u, 0u, 1u, 0u, 0u, 0u, (uint32_t)loopFirst,
                           (uint32_t)loopLast, 0u, 0u})
            U32(b, v);
    }
    return b;
}

std::vector<uint8_t> Id3Txxx(int version, const std::vector<std::pair<std::string, std::string>>& frames)
{
    std::vector<uint8_t> body;
    for (const auto& [desc, value] : frames) {
        Tag(body, "TXXX");
        // The size leaves out the frame's 10-byte header. ID3v2.4 stores it synchsafe and 2.3 as a
        // plain integer, while the tag's own size below is synchsafe in both.
        BigEndianSize(body, (uint32_t)(1 + desc.size() + 1 + value.size()), version == 4);
        body.push_back(0);
        body.push_back(0);
        body.push_back(0); // ISO-8859-1
        body.insert(body.end(), desc.begin(), desc.end());
        body.push_back(0);
        body.insert(body.end(), value.begin(), value.end());
    }
    body.insert(body.end(), 16, 0); // padding
    std::vector<uint8_t> b = {'I', 'D', '3', (uint8_t)version, 0, 0};
    BigEndianSize(b, (uint32_t)body.size(), true);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

std::vector<int16_t> Signal(uint32_t frames, uint32_t channels, uint32_t rate)
{
    std::vector<int16_t> s(frames * channels);
    // The fixed seed makes every run give the same samples. The two tones and the noise peak at
    // 12000 + 6000 + 2000 = 20000, so the conversion to 16 bits cannot overflow.
    uint32_t noise = 0x12345678;
    for (uint32_t i = 0; i < frames; i++) {
        for (uint32_t c = 0; c < channels; c++) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            double t = (double)i / rate;
            double v = 12000 * sin(2 * M_PI * (440 + 110 * c) * t) + 6000 * sin(2 * M_PI * 3100 * t) +
                       (double)(noise % 4001) - 2000;
            s[i * channels + c] = (int16_t)lrint(v);
        }
    }
    return s;
}

std::vector<int16_t> FfmpegDecode(const std::string& path)
{
    std::string raw;
    // No rate or channel option is passed, so the samples keep the file's own layout. A failed run
    // gives an empty vector.
    if (TestEnv::Run("ffmpeg -nostdin -v error -i '" + path + "' -f s16le -acodec pcm_s16le -", &raw) != 0) return {};
    std::vector<int16_t> out(raw.size() / 2);
    for (size_t i = 0; i < out.size(); i++)
        out[i] = (int16_t)((uint8_t)raw[2 * i] | ((uint8_t)raw[2 * i + 1] << 8));
    return out;
}

double ToneLevel(const std::vector<float>& s, size_t from, size_t n, double hz)
{
    // Correlates the left channel with a cosine and a sine, so phase does not matter. At 48000 Hz,
    // a 1000 Hz tone of amplitude 0.5 over 480 frames (ten whole cycles) gives about 0.25. The sum
    // is divided by n even when the buffer ends sooner, and n must not be 0.
    double re = 0, im = 0;
    for (size_t i = 0; i < n && 2 * (from + i) < s.size(); i++) {
        const double a = 2 * M_PI * hz * double(i) / 48000.0;
        re += s[2 * (from + i)] * std::cos(a);
        im += s[2 * (from + i)] * std::sin(a);
    }
    return std::sqrt(re * re + im * im) / double(n);
}

size_t FirstSound(const std::vector<float>& s, float floor)
{
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        if (std::fabs(s[i]) >= floor || std::fabs(s[i + 1]) >= floor)
            return i / 2;
    // When neither channel reaches the floor, the answer is the frame count, one past the last
    // frame.
    return s.size() / 2;
}

} // namespace AudioFixtures
