// thp_writer.h -- movie files for the tests: a small baseline JPEG encoder
// (standard Huffman tables, optionally without byte stuffing, as movie
// encoders write), a DSP-ADPCM encoder and the THP container around them.
#pragma once

#include <string>
#include <vector>

#include "port.h"

namespace ThpWriter {

enum class Sampling { Grey, S444, S420, S422 };

struct JpegOptions {
    Sampling sampling = Sampling::S420;
    int quality = 75;
    bool stuff = false;      // a 0x00 after each 0xFF of the scan, as ordinary JPEG files have
    int restartInterval = 0; // units between restart markers; 0 for none
};

/** Encodes `rgb` (3 bytes a pixel, rows top down) as one baseline JPEG. */
std::vector<u8> EncodeJpeg(const std::vector<u8>& rgb, int width, int height, const JpegOptions& o = {});

/** The offset of the first segment with `marker` (0xFF, marker), or -1. */
long FindMarker(const std::vector<u8>& jpeg, u8 marker);

/** A picture with flat areas, gradients and some detail. */
std::vector<u8> TestPicture(int width, int height, u32 seed);

/** The eight predictor pairs the encoder offers (11-bit fixed point). */
extern const s16 kAdpcmCoefs[16];

/** One channel's decoder history, carried from frame to frame. */
struct AdpcmState {
    s16 h1 = 0, h2 = 0;
};

/** DSP-ADPCM of `count` samples taken every `stride` from `in`: 8-byte units of 14 samples. */
std::vector<u8> EncodeAdpcm(const s16* in, u32 count, int stride, AdpcmState& state);

/** A frame's audio component: `interleaved` samples of `channels` channels, continuing `states`. */
std::vector<u8> AudioComponent(const std::vector<s16>& interleaved, int channels, AdpcmState* states);

struct Movie {
    f32 fps = 29.97f;
    int width = 0, height = 0;
    bool video = true;
    std::vector<std::vector<u8>> pictures; // one JPEG a frame
    int channels = 0;                      // 0: no audio component
    u32 rate = 32000;
    std::vector<std::vector<s16>> audio;   // interleaved samples, one list a frame
};

/** The THP file: header, component block, then the frames. */
std::vector<u8> Write(const Movie& m);

/** Offsets of the fields the tests change. */
constexpr u32 kFpsAt = 16, kFramesAt = 20, kFirstSizeAt = 24, kBlockAt = 48, kFirstFrameAt = 176;

void PutBe32(std::vector<u8>& b, size_t at, u32 v);

/** A `frames`-frame movie of `width` x `height` test pictures, stereo at 32 kHz with a sine when `channels`. */
Movie Simple(int width, int height, u32 frames, int channels = 0);

} // namespace ThpWriter
