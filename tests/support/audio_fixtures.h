// Writers of small sound files for the decoder and audio-convert tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace AudioFixtures {

/** A 16-bit PCM WAV file; with loopFirst >= 0 a "smpl" chunk holds one
 *  forward loop from loopFirst to loopLast (inclusive). */
std::vector<uint8_t> Wav16(uint32_t rate, uint32_t channels, const std::vector<int16_t>& samples,
                           int64_t loopFirst = -1, int64_t loopLast = -1);

/** An ID3v2 tag (version 3 or 4) of TXXX frames, each {description, value},
 *  in text encoding 0; goes in front of MPEG audio frames. */
std::vector<uint8_t> Id3Txxx(int version, const std::vector<std::pair<std::string, std::string>>& frames);

/** Deterministic test signal: a sum of two sines and a little noise, full
 *  scale ±20,000, interleaved. */
std::vector<int16_t> Signal(uint32_t frames, uint32_t channels, uint32_t rate);

/** The decode of a file by ffmpeg as interleaved 16-bit samples at its own
 *  rate and channel count; empty when ffmpeg fails. */
std::vector<int16_t> FfmpegDecode(const std::string& path);

/** The level of `hz` in the left channel of interleaved stereo floats at
 *  48 kHz (the mixer's dumps), over frames [from, from + n). */
double ToneLevel(const std::vector<float>& s, size_t from, size_t n, double hz);

// The first stereo frame of `s` (interleaved, as ZOLT_AUDIODUMP writes it) at
// which either channel reaches `floor`: where a run's sound starts, so that two
// runs are compared at the same moment of what they play, however long each
// took to load before it; s.size() / 2 when it never does.
size_t FirstSound(const std::vector<float>& s, float floor = 1e-3f);

} // namespace AudioFixtures
