// adpcm_writer.h -- SPU ADPCM as the PS2 stores sounds: 16-byte blocks of 28
// four-bit samples with a shift and a prediction filter, for test fixtures.
#pragma once

#include <array>
#include <vector>

#include "common.h"

namespace AdpcmWriter {

constexpr u8 kLoopEnd = 0x01, kRepeat = 0x02, kLoopStart = 0x04; // block flags (byte 1)

/** One block: `shift` (0-15), `filter` (0-7), flags, and 28 nibbles (low nibble first in each byte). */
std::array<u8, 16> Block(u8 shift, u8 filter, u8 flags, const std::array<u8, 28>& nibbles);

/**
 * `samples` encoded block by block (each block's filter and shift the closest
 * the decoder's state allows), padded with zeros to whole blocks, after a
 * silent first block: 16 + 16 x ceil(n / 28) bytes. With `loopBlock` >= 0 the
 * encoded block of that index (counted from the first after the silent one)
 * carries the loop-start flag and every block from it the repeat flag.
 */
std::vector<u8> Encode(const std::vector<s16>& samples, int loopBlock = -1);

/** The same blocks without the silent first one (the form the tracker bank keeps). */
std::vector<u8> EncodeBank(const std::vector<s16>& samples, int loopBlock = -1);

} // namespace AdpcmWriter
