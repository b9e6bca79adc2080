// Writer of small Ogg Vorbis streams built header field by header field, for
// the decoder's tests of damaged and unusual headers.
#pragma once

#include <cstdint>
#include <vector>

namespace VorbisWriter {

/** One codebook: `entries` entries of one codeword length, in the ordered
 *  form; lookup type 0 (none) or 1 with every multiplicand 0. */
struct Codebook {
    uint32_t dimensions = 1;
    uint32_t entries = 2;
    uint32_t length = 1; // 1 to 31
    uint32_t lookup = 0;
};

/** A setup header: the codebooks, then one floor of type 1 without
 *  partitions, one empty residue of type 0 classed by the last codebook,
 *  one mapping with `submaps` submaps and one short-block mode. */
struct SetupHeader {
    std::vector<Codebook> books = std::vector<Codebook>(1);
    uint32_t floorMultiplier = 1; // 1 to 4
    uint32_t submaps = 1;         // 1 to 16
};

/** One Ogg page: `flags` (1 continued, 2 first, 4 last), its lacing values
 *  and the bytes they cover; the checksum is filled in. */
std::vector<uint8_t> Page(uint8_t flags, uint64_t granule, uint32_t sequence, const std::vector<uint8_t>& lacing,
                          const std::vector<uint8_t>& data);

/** The 30-byte identification packet. */
std::vector<uint8_t> Identification(uint32_t channels, uint32_t rate);

/** A comment packet with the vendor text and no comments. */
std::vector<uint8_t> Comment(const std::vector<uint8_t>& vendor);

/** The setup packet of `setup` for a stream of `channels` channels. */
std::vector<uint8_t> SetupPacket(const SetupHeader& setup, uint32_t channels);

/** A whole stream of one channel at 8 kHz: the identification page, then
 *  the comment and setup packets on the second page; no audio. */
std::vector<uint8_t> Stream(const SetupHeader& setup);

} // namespace VorbisWriter
