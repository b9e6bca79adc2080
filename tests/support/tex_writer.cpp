/*
 * Builds texture data in memory: tiled texel images, single compressed blocks, and two container
 * files wrapped around texels the caller supplies. The functions keep no state, and apart from
 * Append each returns a fresh byte vector. Dxt5Block is its own alpha half followed by the output
 * of Dxt1Block; larger images are made by joining blocks with Append in the order the format
 * stores them.
 */
#include "tex_writer.h"

namespace TexWriter {

std::vector<uint8_t> Tiled(uint32_t tw, uint32_t th, uint32_t bits, uint32_t w, uint32_t h,
                           const std::function<uint32_t(uint32_t x, uint32_t y)>& texel)
{
    // Rounds up to whole tiles: w = 5 with tw = 4 gives (5 + 3) / 4 = 2 tiles across.
    const uint32_t tilesX = (w + tw - 1) / tw, tilesY = (h + th - 1) / th;
    // Starts zeroed, which the 4-bit case relies on because it ORs two texels into one byte.
    std::vector<uint8_t> out(static_cast<size_t>(tilesX) * tilesY * tw * th * bits / 8);
    for (uint32_t y = 0; y < tilesY * th; y++)
        for (uint32_t x = 0; x < tilesX * tw; x++) {
            // The callback is not asked for texels in the padding, so it need not check its
            // coordinates.
            const uint32_t v = x < w && y < h ? texel(x, y) : 0;
            // Texels in all earlier tiles, then the position inside this one. With 4 x 4 tiles and
            // w = 8, texel (5, 2) lies in tile 1: 16 + 2 * 4 + 1 = 25.
            const size_t n = (static_cast<size_t>(y / th) * tilesX + x / tw) * tw * th + (y % th) * tw + x % tw;
            if (bits == 4) {
                out[n / 2] |= static_cast<uint8_t>((n & 1) ? (v & 15) : (v & 15) << 4);
            } else {
                for (uint32_t b = 0; b < bits / 8; b++)
                    out[n * (bits / 8) + b] = static_cast<uint8_t>(v >> (bits - 8 - 8 * b));
            }
        }
    return out;
}

std::vector<uint8_t> CmprBlock(uint16_t c0, uint16_t c1, const uint8_t (&idx)[16])
{
    std::vector<uint8_t> b = {uint8_t(c0 >> 8), uint8_t(c0), uint8_t(c1 >> 8), uint8_t(c1), 0, 0, 0, 0};
    // Pixel 0 of each row shifts by 6 and pixel 3 by 0, one byte per row of four.
    for (int n = 0; n < 16; n++)
        b[4 + n / 4] |= static_cast<uint8_t>((idx[n] & 3) << (6 - 2 * (n % 4)));
    return b;
}

std::vector<uint8_t> Dxt1Block(uint16_t c0, uint16_t c1, const uint8_t (&idx)[16])
{
    std::vector<uint8_t> b = {uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8), 0, 0, 0, 0};
    for (int n = 0; n < 16; n++)
        b[4 + n / 4] |= static_cast<uint8_t>((idx[n] & 3) << (2 * (n % 4)));
    return b;
}

std::vector<uint8_t> Dxt5Block(uint8_t a0, uint8_t a1, const uint8_t (&aidx)[16], uint16_t c0, uint16_t c1,
                               const uint8_t (&idx)[16])
{
    // Sixteen 3-bit indices fill 48 bits, pixel 0 lowest. Some straddle bytes, pixel 2 taking bits
    // 6 to 8, so they are gathered here before being cut into six bytes.
    uint64_t bits = 0;
    for (int n = 0; n < 16; n++)
        bits |= static_cast<uint64_t>(aidx[n] & 7) << (3 * n);
    std::vector<uint8_t> b = {a0, a1};
    for (int i = 0; i < 6; i++)
        b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    Append(b, Dxt1Block(c0, c1, idx));
    return b;
}

void Append(std::vector<uint8_t>& a, const std::vector<uint8_t>& b) { a.insert(a.end(), b.begin(), b.end()); }

} // namespace TexWriter

namespace TexWriter {

std::vector<uint8_t> Btf(uint8_t version, int16_t rows, int16_t across, int16_t bpp, int16_t numColors, int16_t numMips,
                         const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> f = {version, 0};
    for (int16_t v : {rows, across, bpp, numColors, numMips}) {
        f.push_back(uint8_t(v));
        f.push_back(uint8_t(uint16_t(v) >> 8));
    }
    // Four zero bytes stretch the 12-byte header to 16.
    if (version == 3)
        f.insert(f.end(), 4, 0);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

std::vector<uint8_t> Tga(uint16_t across, uint16_t rows, uint8_t bpp, const std::vector<uint8_t>& texels, uint8_t type,
                         uint8_t colorMap, uint8_t idLength)
{
    std::vector<uint8_t> f(18, 0);
    f[0] = idLength;
    f[1] = colorMap;
    f[2] = type;
    f[12] = uint8_t(across), f[13] = uint8_t(across >> 8);
    f[14] = uint8_t(rows), f[15] = uint8_t(rows >> 8);
    f[16] = bpp;
    f.insert(f.end(), idLength, 'i');
    f.insert(f.end(), texels.begin(), texels.end());
    return f;
}

} // namespace TexWriter
