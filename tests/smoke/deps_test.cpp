// Proves that the outside libraries are present and built right: each test
// fails when its library is missing or misbuilt.
#include <gtest/gtest.h>

#include <psa/crypto.h>
#include <miniaudio.h>
#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.c>

#include <cmath>
#include <string>

#include "test_env.h"

TEST(Deps, MbedtlsPsaSha256)
{
    // PSA Crypto refuses to hash until psa_crypto_init has succeeded, so this has to come first.
    ASSERT_EQ(psa_crypto_init(), PSA_SUCCESS);
    uint8_t hash[32];
    size_t len = 0;
    // The length 3 leaves out the literal's terminating zero; hashing that byte too would change
    // the whole digest, which is compared with the standard SHA-256 test vector for "abc".
    ASSERT_EQ(psa_hash_compute(PSA_ALG_SHA_256, reinterpret_cast<const uint8_t*>("abc"), 3, hash, sizeof hash, &len),
              PSA_SUCCESS);
    ASSERT_EQ(len, 32u);
    static const uint8_t expected[32] = {
        0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
        0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    EXPECT_EQ(0, memcmp(hash, expected, 32));
}

TEST(Deps, MiniaudioDecodesSoxWav)
{
    ASSERT_TRUE(TestEnv::HaveProgram("sox")) << "sox is part of the test set-up";
    std::string dir = TestEnv::MakeTempDir("zolt-smoke");
    std::string wav = dir + "/tone.wav";
    ASSERT_EQ(TestEnv::Run("sox -n -r 22050 -c 1 -b 16 " + wav + " synth 0.5 sine 440 2>&1"), 0);

    // Zero channels and zero rate keep the file's own values, so the checks below see what the WAV
    // holds; only the sample format is forced, to match the int16_t buffer.
    ma_decoder_config cfg = ma_decoder_config_init(ma_format_s16, 0, 0);
    ma_decoder dec;
    ASSERT_EQ(ma_decoder_init_file(wav.c_str(), &cfg, &dec), MA_SUCCESS);
    EXPECT_EQ(dec.outputSampleRate, 22050u);
    EXPECT_EQ(dec.outputChannels, 1u);
    ma_uint64 frames = 0;
    ASSERT_EQ(ma_decoder_get_length_in_pcm_frames(&dec, &frames), MA_SUCCESS);
    // Half a second at 22050 Hz is 0.5 * 22050 = 11025 frames, exact because the WAV is
    // uncompressed.
    EXPECT_EQ(frames, 11025u);
    // One element per frame is enough because the output is mono; more channels would need frames
    // times channels.
    std::vector<int16_t> pcm(frames);
    ma_uint64 got = 0;
    ASSERT_EQ(ma_decoder_read_pcm_frames(&dec, pcm.data(), frames, &got), MA_SUCCESS);
    EXPECT_EQ(got, frames);
    int peak = 0;
    for (int16_t s : pcm)
        peak = std::max(peak, std::abs(int(s)));
    EXPECT_GT(peak, 10000); // a full-scale sine, not silence
    ma_decoder_uninit(&dec);
}

TEST(Deps, StbVorbisDecodesOggenc)
{
    ASSERT_TRUE(TestEnv::HaveProgram("oggenc")) << "vorbis-tools is part of the test set-up";
    std::string dir = TestEnv::MakeTempDir("zolt-smoke");
    std::string wav = dir + "/tone.wav", ogg = dir + "/tone.ogg";
    ASSERT_EQ(TestEnv::Run("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 0.5 sine 440 2>&1"), 0);
    ASSERT_EQ(TestEnv::Run("oggenc -Q -o " + ogg + " " + wav + " 2>&1"), 0);

    int channels = 0, rate = 0;
    short* out = nullptr;
    // On success the decoder allocates the samples with malloc and hands them to the caller, hence
    // the free at the end; a failure returns a negative count.
    int frames = stb_vorbis_decode_filename(ogg.c_str(), &channels, &rate, &out);
    ASSERT_GT(frames, 0);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, 44100);
    // The count is per channel, not per sample: 0.5 * 44100 = 22050, with 64 frames of slack
    // either way.
    EXPECT_NEAR(frames, 22050, 64);
    free(out);
}
