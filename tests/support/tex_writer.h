// Writers for texture fixtures: texels placed in the console's tile order,
// and single compressed blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace TexWriter {

/**
 * An image of w x h texels in tiles of tw x th, tiles in row order, texels in
 * row order inside a tile. Each texel is `bits` wide (4, 8, 16 or 32), stored
 * big-endian, 4-bit texels high nibble first; texels outside the image are 0.
 */
std::vector<uint8_t> Tiled(uint32_t tw, uint32_t th, uint32_t bits, uint32_t w, uint32_t h,
                           const std::function<uint32_t(uint32_t x, uint32_t y)>& texel);

/** One CMPR block: colours big-endian, idx[16] in row order, leftmost pixel in the top bits. */
std::vector<uint8_t> CmprBlock(uint16_t c0, uint16_t c1, const uint8_t (&idx)[16]);
/** One DXT1 colour block: colours little-endian, pixel n's index at bits 2n. */
std::vector<uint8_t> Dxt1Block(uint16_t c0, uint16_t c1, const uint8_t (&idx)[16]);
/** One DXT5 block: alpha endpoints and 3-bit indices, then a DXT1 colour block. */
std::vector<uint8_t> Dxt5Block(uint8_t a0, uint8_t a1, const uint8_t (&aidx)[16], uint16_t c0, uint16_t c1,
                               const uint8_t (&idx)[16]);

/** Appends b to a. */
void Append(std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

} // namespace TexWriter

namespace TexWriter {

/** A BTF file: the header of `version` (16 bytes in version 3, else 12), then `body` (palette and texels). */
std::vector<uint8_t> Btf(uint8_t version, int16_t rows, int16_t across, int16_t bpp, int16_t numColors, int16_t numMips,
                         const std::vector<uint8_t>& body);
/** A Targa file: the 18-byte header, `idLength` bytes of identification, then `texels` as given. */
std::vector<uint8_t> Tga(uint16_t across, uint16_t rows, uint8_t bpp, const std::vector<uint8_t>& texels,
                         uint8_t type = 2, uint8_t colorMap = 0, uint8_t idLength = 0);

} // namespace TexWriter
