// thp_writer.cpp -- the movie writer: JPEG with the standard tables, DSP-ADPCM
// by trying every predictor and scale per unit, and the THP container.
#include "thp_writer.h"

#include <cmath>
#include <cstring>

namespace ThpWriter {

namespace {

// Maps a position in zigzag order to an index in row order: position 2 is index 8, the first
// coefficient of the second row.
constexpr u8 kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The example quantisation tables, natural order.
constexpr u8 kLumaQ[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                           14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                           18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                           49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// Shared by both colour difference components.
constexpr u8 kChromaQ[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
                             99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The example Huffman tables: counts per length, then symbols.
constexpr u8 kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr u8 kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// Both DC tables use these symbols, each being the bit size of a DC difference.
constexpr u8 kDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// The counts have to add up to the length of the symbol list, as MakeTable and addTable both walk
// the symbols by these counts.
constexpr u8 kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr u8 kAcLumaSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14,
    0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09,
    0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a,
    0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65,
    0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,
    0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9,
    0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
    0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr u8 kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr u8 kAcChromaSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32,
    0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16,
    0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39,
    0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86,
    0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8,
    0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9,
    0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// One Huffman code, right-aligned in `code`. A length of 0 marks a symbol the table lacks, and
// writing it would emit no bits at all.
struct Code {
    u16 code = 0;
    u8 len = 0;
};
struct Table {
    Code codes[256];
};

// Assigns canonical codes: consecutive values within a length, then a doubling for the next
// length. For the luma DC table, symbol 0 gets 00, symbols 1 to 5 get 010 to 110, and symbol 6
// gets 1110.
Table MakeTable(const u8* bits, const u8* symbols)
{
    Table t;
    u16 code = 0;
    int k = 0;
    for (int len = 1; len <= 16; len++) {
        for (int i = 0; i < bits[len - 1]; i++, k++)
            t.codes[symbols[k]] = {code++, u8(len)};
        code <<= 1;
    }
    return t;
}

// Packs bits into `out`, highest bit first. It appends to the caller's vector by reference, so
// anything else written there must wait for Flush, or the pending bits would land after it.
struct BitWriter {
    std::vector<u8>& out;
    bool stuff;
    u32 acc = 0;
    int count = 0;

    void Put(u32 v, int n)
    {
        for (int i = n - 1; i >= 0; i--) {
            acc = acc << 1 | ((v >> i) & 1);
            if (++count == 8)
                Byte();
        }
    }
    void Byte()
    {
        out.push_back(u8(acc));
        // In entropy-coded data an FF byte is followed by 00 so that a decoder does not take it
        // for a marker. Clearing `stuff` leaves that byte out.
        if (stuff && u8(acc) == 0xFF)
            out.push_back(0);
        acc = 0;
        count = 0;
    }
    // Pads with 1 bits to a byte boundary, and writes nothing when already on one.
    void Flush()
    {
        while (count)
            Put(1, 1);
    }
};

// The stored length counts its own two bytes but not the marker, so a body may hold at most 65533
// bytes.
void Segment(std::vector<u8>& out, u8 marker, const std::vector<u8>& body)
{
    out.push_back(0xFF);
    out.push_back(marker);
    const size_t len = body.size() + 2;
    out.push_back(u8(len >> 8));
    out.push_back(u8(len));
    out.insert(out.end(), body.begin(), body.end());
}

// Number of bits in the magnitude of v: 0 for 0, 1 for -1 and 1, 3 for -5.
int Category(int v)
{
    int a = v < 0 ? -v : v, n = 0;
    while (a) {
        n++;
        a >>= 1;
    }
    return n;
}

// Writes the Huffman code of `sym`, then v in `size` bits. Negative values are stored offset by
// 2^size - 1, so a leading 0 tells the sign: with size 2, 3 becomes 11 and -3 becomes 00.
void PutValue(BitWriter& w, const Table& t, int sym, int v, int size)
{
    w.Put(t.codes[sym].code, t.codes[sym].len);
    if (size)
        w.Put(u32(v < 0 ? v + (1 << size) - 1 : v), size);
}

// One component at full picture resolution, whatever the sampling; EncodeBlock does the reduction.
struct Plane {
    int w, h;
    std::vector<float> s;
    // Clamps to the right and bottom edges, so blocks that overhang the picture repeat its last
    // column or row.
    float At(int x, int y) const
    {
        x = x < w ? x : w - 1;
        y = y < h ? y : h - 1;
        return s[size_t(y) * size_t(w) + size_t(x)];
    }
};

// Encodes one 8 x 8 block: average, transform, quantise, then entropy-code. bx and by are in
// samples of the component itself, and sx, sy scale them to the full-size plane. `pred` carries
// the component's previous DC value in and this block's out, so blocks must be encoded in stream
// order.
void EncodeBlock(BitWriter& w, const Plane& p, int bx, int by, int sx, int sy, const u16* q, const Table& dc,
                 const Table& ac, int& pred)
{
    // Samples averaged over sx x sy for subsampled components.
    float in[64];
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            float s = 0;
            for (int j = 0; j < sy; j++)
                for (int i = 0; i < sx; i++)
                    s += p.At((bx + x) * sx + i, (by + y) * sy + j);
            in[y * 8 + x] = s / float(sx * sy) - 128;
        }
    int coef[64];
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 8; u++) {
            double s = 0;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    s += in[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
            // For u = v = 0 both factors are 1/sqrt(2), so DC is the sum over 8: a flat block of
            // 138 has samples of 10 and a DC of 640 / 8 = 80 before quantising.
            s *= (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2) / 4;
            coef[v * 8 + u] = int(std::lround(s / q[v * 8 + u]));
        }
    // Only the change in DC is coded. With divisors of at least 1 it stays under 2048 in
    // magnitude, which fits the largest size, 11, in the DC tables.
    const int diff = coef[0] - pred;
    pred = coef[0];
    const int dcat = Category(diff);
    PutValue(w, dc, dcat, diff, dcat);
    int run = 0;
    for (int k = 1; k < 64; k++) {
        int v = coef[kZigZag[k]];
        // The AC tables have symbols for sizes up to 10 bits, so larger values are cut to what 10
        // bits can hold.
        v = v > 1023 ? 1023 : v < -1023 ? -1023 : v;
        if (!v) {
            run++;
            continue;
        }
        // A symbol has room for a run of at most 15, so each 16 zeros go out as F0. With 20 zeros
        // before a 5, that is F0, then symbol 43 (run 4, size 3) and bits 101.
        for (; run >= 16; run -= 16)
            PutValue(w, ac, 0xF0, 0, 0);
        const int size = Category(v);
        PutValue(w, ac, run << 4 | size, v, size);
        run = 0;
    }
    // Trailing zeros are replaced by one end-of-block symbol. A block whose last coefficient is
    // nonzero must not have it.
    if (run)
        PutValue(w, ac, 0x00, 0, 0);
}

} // namespace

// Writes a complete baseline JPEG: tables and headers first, then the scan. `rgb` must hold width
// * height * 3 bytes in row order.
std::vector<u8> EncodeJpeg(const std::vector<u8>& rgb, int width, int height, const JpegOptions& o)
{
    const int q = o.quality < 1 ? 1 : o.quality > 100 ? 100 : o.quality;
    // Quality 50 gives 100 percent, the tables as they stand; 75 gives 50 percent, turning 16 into
    // (16 * 50 + 50) / 100 = 8. At 100 the scale is 0, and the clamp below lifts each divisor to
    // 1, which avoids dividing by zero.
    const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
    u16 quant[2][64];
    for (int i = 0; i < 64; i++) {
        const int l = (kLumaQ[i] * scale + 50) / 100, c = (kChromaQ[i] * scale + 50) / 100;
        quant[0][i] = u16(l < 1 ? 1 : l > 255 ? 255 : l);
        quant[1][i] = u16(c < 1 ? 1 : c > 255 ? 255 : c);
    }
    const bool grey = o.sampling == Sampling::Grey;
    const int comps = grey ? 1 : 3;
    // Luma blocks across and down in one coding unit; each chroma component has one block there.
    const int h0 = o.sampling == Sampling::S420 || o.sampling == Sampling::S422 ? 2 : 1;
    const int v0 = o.sampling == Sampling::S420 ? 2 : 1;

    Plane planes[3];
    for (Plane& p : planes)
        p = {width, height, std::vector<float>(size_t(width) * size_t(height))};
    for (size_t i = 0; i < size_t(width) * size_t(height); i++) {
        const float r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        planes[0].s[i] = 0.299f * r + 0.587f * g + 0.114f * b;
        planes[1].s[i] = -0.168736f * r - 0.331264f * g + 0.5f * b + 128;
        planes[2].s[i] = 0.5f * r - 0.418688f * g - 0.081312f * b + 128;
    }

    std::vector<u8> out = {0xFF, 0xD8};
    std::vector<u8> dqt;
    // The table number sits in the low half of the byte; the zero high half says the entries are 8
    // bits wide, hence the clamp to 255. Entries go out in zigzag order.
    for (int t = 0; t < (grey ? 1 : 2); t++) {
        dqt.push_back(u8(t));
        for (int k = 0; k < 64; k++)
            dqt.push_back(u8(quant[t][kZigZag[k]]));
    }
    Segment(out, 0xDB, dqt);
    // Sample precision, height before width, then for each component its id, sampling factors and
    // quantisation table.
    std::vector<u8> sof = {8, u8(height >> 8), u8(height), u8(width >> 8), u8(width), u8(comps)};
    for (int c = 0; c < comps; c++) {
        sof.push_back(u8(c + 1));
        sof.push_back(c ? 0x11 : u8(h0 << 4 | v0));
        sof.push_back(c ? 1 : 0);
    }
    Segment(out, 0xC0, sof);
    std::vector<u8> dht;
    // The high digit of `id` is 0 for DC and 1 for AC, the low one the table number. The symbol
    // count is not stored; a reader gets it by adding up the 16 counts.
    auto addTable = [&](u8 id, const u8* bits, const u8* symbols) {
        dht.push_back(id);
        int n = 0;
        for (int i = 0; i < 16; i++)
            n += bits[i];
        dht.insert(dht.end(), bits, bits + 16);
        dht.insert(dht.end(), symbols, symbols + n);
    };
    addTable(0x00, kDcLumaBits, kDcSymbols);
    addTable(0x10, kAcLumaBits, kAcLumaSymbols);
    if (!grey) {
        addTable(0x01, kDcChromaBits, kDcSymbols);
        addTable(0x11, kAcChromaBits, kAcChromaSymbols);
    }
    Segment(out, 0xC4, dht);
    if (o.restartInterval)
        Segment(out, 0xDD, {u8(o.restartInterval >> 8), u8(o.restartInterval)});
    std::vector<u8> sos = {u8(comps)};
    for (int c = 0; c < comps; c++) {
        sos.push_back(u8(c + 1));
        sos.push_back(c ? 0x11 : 0x00);
    }
    sos.insert(sos.end(), {0, 63, 0});
    Segment(out, 0xDA, sos);

    // Built once from the same arrays written to the file, so codes and headers agree. Luma uses
    // entries 0 and 1, chroma 2 and 3, DC before AC.
    static const Table tables[4] = {MakeTable(kDcLumaBits, kDcSymbols), MakeTable(kAcLumaBits, kAcLumaSymbols),
                                    MakeTable(kDcChromaBits, kDcSymbols), MakeTable(kAcChromaBits, kAcChromaSymbols)};
    BitWriter w{out, o.stuff};
    int pred[3] = {};
    // Partly covered units count as whole ones: at 4:2:0 a unit is 16 pixels wide, so a width of
    // 20 needs (20 + 15) / 16 = 2.
    const int unitsX = (width + 8 * h0 - 1) / (8 * h0), unitsY = (height + 8 * v0 - 1) / (8 * v0);
    int unit = 0, restart = 0;
    for (int uy = 0; uy < unitsY; uy++)
        for (int ux = 0; ux < unitsX; ux++, unit++) {
            // No marker comes before the first unit. The flush has to precede the marker, which
            // must start on a byte boundary; the marker number cycles through 0 to 7, and the DC
            // predictions restart because a decoder resets its own there.
            if (o.restartInterval && unit && unit % o.restartInterval == 0) {
                w.Flush();
                out.push_back(0xFF);
                out.push_back(u8(0xD0 + (restart++ & 7)));
                pred[0] = pred[1] = pred[2] = 0;
            }
            for (int c = 0; c < comps; c++) {
                const int hs = c ? 1 : h0, vs = c ? 1 : v0;
                // Luma is read at full size, while a chroma sample averages the h0 x v0 pixels it
                // covers.
                const int sx = c ? h0 : 1, sy = c ? v0 : 1;
                for (int by = 0; by < vs; by++)
                    for (int bx = 0; bx < hs; bx++)
                        EncodeBlock(w, planes[c], (ux * hs + bx) * 8, (uy * vs + by) * 8, sx, sy, quant[c ? 1 : 0],
                                    tables[c ? 2 : 0], tables[c ? 3 : 1], pred[c]);
            }
        }
    w.Flush();
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// Answers the offset of the marker's FF byte, or -1. It steps from segment to segment by their
// lengths, so it serves for the headers up to the start of scan; the entropy-coded data behind
// that has no lengths to follow.
long FindMarker(const std::vector<u8>& jpeg, u8 marker)
{
    // Starts behind the two-byte start-of-image marker, and needs four readable bytes for a marker
    // and its length.
    for (size_t p = 2; p + 4 <= jpeg.size();) {
        if (jpeg[p] != 0xFF)
            return -1;
        if (jpeg[p + 1] == marker)
            return long(p);
        p += 2 + (size_t(jpeg[p + 2]) << 8 | jpeg[p + 3]);
    }
    return -1;
}

// A repeatable picture with a flat top left quarter, gradients top right and noisy checks below.
// The same size and seed give the same bytes.
std::vector<u8> TestPicture(int width, int height, u32 seed)
{
    std::vector<u8> rgb(size_t(width) * size_t(height) * 3);
    u32 r = seed * 2654435761u + 1;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            u8* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            // Advances for each pixel, even where the noise goes unused, so the noise depends on
            // position and seed alone.
            r = r * 1103515245u + 12345u;
            // From -8 to 7, so 200 and 60 plus noise stay within a byte.
            const int noise = int((r >> 16) & 15) - 8;
            if (x < width / 2 && y < height / 2) { // flat
                p[0] = u8(40 + seed * 20), p[1] = 160, p[2] = 90;
            } else if (y < height / 2) { // gradients
                p[0] = u8(x * 255 / width), p[1] = u8(y * 255 / height), p[2] = u8(255 - x * 255 / width);
            } else { // detail
                const int v = ((x / 3 + y / 5) & 1) ? 200 : 60;
                p[0] = u8(v + noise), p[1] = u8(255 - v), p[2] = u8(128 + noise);
            }
        }
    return rgb;
}

// ---------------------------------------------------------------------------
// DSP-ADPCM.

const s16 kAdpcmCoefs[16] = {0, 0, 2048, 0, 4096, -2048, 3600, -1600, 3900, -1950, 1536, 0, 3072, -1024, 4000, -2000};

namespace {

// Decodes one sample from its two predecessors, h1 being the newer. Encoder and replay both use
// it, so their histories match bit for bit.
s32 Predict(s64 c1, s64 c2, s64 h1, s64 h2, int nib, int scale)
{
    // Coefficients are in units of 1/2048, so the nibble term is scaled up to match and 1024
    // rounds the shift. With c1 = 2048, c2 = 0, h1 = 100, nib = 3 and scale = 2: (204800 + 24576 +
    // 1024) >> 11 = 112.
    const s64 x = (c1 * h1 + c2 * h2 + s64(nib) * (s64(1) << scale) * 2048 + 1024) >> 11;
    return s32(x < -32768 ? -32768 : x > 32767 ? 32767 : x);
}

// Encodes one unit with predictor p and scale s; answers its squared error.
double TryUnit(const s16* in, u32 n, int stride, int p, int s, AdpcmState st, u8* unit, AdpcmState* after)
{
    const s64 c1 = kAdpcmCoefs[2 * p], c2 = kAdpcmCoefs[2 * p + 1];
    unit[0] = u8(p << 4 | s);
    memset(unit + 1, 0, 7);
    double err = 0;
    for (u32 i = 0; i < 14; i++) {
        // A short unit is filled up with silence, which is encoded but left out of the error.
        const s32 target = i < n ? in[i * u32(stride)] : 0;
        const s32 base = Predict(c1, c2, st.h1, st.h2, 0, 0);
        const double step = double(s64(1) << s);
        // The nearest step from the prediction to the target, limited to what a signed nibble
        // holds.
        int nib = int(std::lround((target - base) / step));
        nib = nib < -8 ? -8 : nib > 7 ? 7 : nib;
        const s32 x = Predict(c1, c2, st.h1, st.h2, nib, s);
        unit[1 + i / 2] |= u8((nib & 15) << (i % 2 ? 0 : 4));
        if (i < n)
            err += double(x - target) * double(x - target);
        // The history takes the decoded sample, not the input, since that is what a decoder will
        // predict from; quantising errors therefore do not build up unseen.
        st.h2 = st.h1;
        st.h1 = s16(x);
    }
    *after = st;
    return err;
}

} // namespace

// Encodes every `stride`-th sample into 8-byte units of 14, so 30 samples take 24 bytes. `state`
// is the history to start from and is left at the last real sample, ready for the next call. A
// count of 0 gives no bytes and leaves it alone.
std::vector<u8> EncodeAdpcm(const s16* in, u32 count, int stride, AdpcmState& state)
{
    std::vector<u8> out;
    for (u32 at = 0; at < count; at += 14) {
        const u32 n = count - at < 14 ? count - at : 14;
        u8 best[8], unit[8];
        AdpcmState bestState{}, after{};
        double bestErr = -1;
        // Tries all 8 * 13 = 104 headers from the same starting history. The strict comparison
        // below keeps the first of equal candidates, which makes the output repeatable.
        for (int p = 0; p < 8; p++)
            for (int s = 0; s <= 12; s++) {
                const double e = TryUnit(in + size_t(at) * size_t(stride), n, stride, p, s, state, unit, &after);
                if (bestErr < 0 || e < bestErr) {
                    bestErr = e;
                    memcpy(best, unit, 8);
                    // The decoder stops after the stated count: its history is the last real sample's.
                    bestState = after;
                }
            }
        if (n < 14) { // the history the next frame continues from is the last decoded sample's
            // `after` has run through the padding as well, so the chosen unit is decoded again for
            // its n real samples. `state` still holds the history from before this unit.
            AdpcmState st = state;
            const s64 c1 = kAdpcmCoefs[2 * (best[0] >> 4)], c2 = kAdpcmCoefs[2 * (best[0] >> 4) + 1];
            for (u32 i = 0; i < n; i++) {
                int nib = (i % 2 ? best[1 + i / 2] & 15 : best[1 + i / 2] >> 4);
                nib = nib >= 8 ? nib - 16 : nib;
                const s32 x = Predict(c1, c2, st.h1, st.h2, nib, best[0] & 15);
                st.h2 = st.h1;
                st.h1 = s16(x);
            }
            bestState = st;
        }
        out.insert(out.end(), best, best + 8);
        state = bestState;
    }
    return out;
}

// Overwrites in place, growing the vector with zeros when it is too short. Called with at =
// b.size(), it appends.
void PutBe32(std::vector<u8>& b, size_t at, u32 v)
{
    if (b.size() < at + 4)
        b.resize(at + 4);
    b[at] = u8(v >> 24), b[at + 1] = u8(v >> 16), b[at + 2] = u8(v >> 8), b[at + 3] = u8(v);
}

namespace {
void PutBe16(std::vector<u8>& b, s16 v)
{
    b.push_back(u8(u16(v) >> 8));
    b.push_back(u8(v));
}
void AppendBe32(std::vector<u8>& b, u32 v) { PutBe32(b, b.size(), v); }
} // namespace

// Lays out one frame's audio: bytes per channel, samples per channel, each channel's coefficients,
// each channel's starting history, then the channels' data one after another. `channels` must be
// at least 1 and `states` must have that many entries, which are advanced for the next frame.
std::vector<u8> AudioComponent(const std::vector<s16>& interleaved, int channels, AdpcmState* states)
{
    const u32 samples = u32(interleaved.size() / size_t(channels));
    // Copied before encoding, because EncodeAdpcm moves the states on while the header needs the
    // history a decoder starts from.
    std::vector<AdpcmState> before(states, states + channels);
    std::vector<std::vector<u8>> data;
    // Each channel starts at its own offset and steps over the others.
    for (int c = 0; c < channels; c++)
        data.push_back(EncodeAdpcm(interleaved.data() + c, samples, channels, states[c]));
    std::vector<u8> out;
    AppendBe32(out, u32(data[0].size()));
    AppendBe32(out, samples);
    for (int c = 0; c < channels; c++)
        for (s16 k : kAdpcmCoefs)
            PutBe16(out, k);
    for (int c = 0; c < channels; c++) {
        PutBe16(out, before[size_t(c)].h1);
        PutBe16(out, before[size_t(c)].h2);
    }
    for (const std::vector<u8>& d : data)
        out.insert(out.end(), d.begin(), d.end());
    return out;
}

// Builds the whole file: the header area, then the frames back to back. Pictures set the number of
// frames when there is video, audio blocks otherwise.
std::vector<u8> Write(const Movie& m)
{
    const u32 frames = u32(m.video ? m.pictures.size() : m.audio.size());
    // The header area is zeroed at full size up front, so its fields can be filled in at fixed
    // offsets.
    std::vector<u8> out(kFirstFrameAt, 0);
    // Four bytes, so the string's terminating zero is part of the tag.
    memcpy(out.data(), "THP", 4);
    PutBe32(out, 4, 0x00011000);
    u32 fps;
    // Copies the bit pattern of the float so it can be stored big-endian like the integers.
    memcpy(&fps, &m.fps, 4);
    PutBe32(out, kFpsAt, fps);
    PutBe32(out, kFramesAt, frames);
    PutBe32(out, 32, kBlockAt);
    PutBe32(out, 40, kFirstFrameAt);

    std::vector<u8> types;
    if (m.video)
        types.push_back(0);
    if (m.channels)
        types.push_back(1);
    PutBe32(out, kBlockAt, u32(types.size()));
    // Sixteen type slots follow the component count; those not used stay FF. The component details
    // come after them, in the same order as the types.
    memset(&out[kBlockAt + 4], 0xFF, 16);
    memcpy(&out[kBlockAt + 4], types.data(), types.size());
    size_t at = kBlockAt + 20;
    if (m.video) {
        PutBe32(out, at, u32(m.width));
        PutBe32(out, at + 4, u32(m.height));
        at += 8;
    }
    if (m.channels) {
        PutBe32(out, at, u32(m.channels));
        PutBe32(out, at + 4, m.rate);
        at += 12;
    }

    // Lives across the loop below, so each frame's audio continues from the history the previous
    // frame ended with.
    std::vector<AdpcmState> states(size_t(m.channels > 0 ? m.channels : 1));
    std::vector<std::vector<u8>> bodies;
    for (u32 f = 0; f < frames; f++) {
        std::vector<std::vector<u8>> parts;
        if (m.video)
            parts.push_back(m.pictures[f]);
        // When the audio runs out before the pictures, the frame still gets an audio component,
        // with zero samples.
        if (m.channels)
            parts.push_back(AudioComponent(f < m.audio.size() ? m.audio[f] : std::vector<s16>(), m.channels,
                                           states.data()));
        // The first 8 bytes are kept free for the neighbours' sizes. The component sizes follow,
        // then the components themselves.
        std::vector<u8> body(8);
        for (const std::vector<u8>& p : parts)
            AppendBe32(body, u32(p.size()));
        for (const std::vector<u8>& p : parts)
            body.insert(body.end(), p.begin(), p.end());
        bodies.push_back(std::move(body));
    }
    // A second pass, as a frame's successor has no size until it is built. The last frame gets 0
    // for the next size and the first gets 0 for the previous.
    for (u32 f = 0; f < frames; f++) {
        PutBe32(bodies[f], 0, f + 1 < frames ? u32(bodies[f + 1].size()) : 0);
        PutBe32(bodies[f], 4, f ? u32(bodies[f - 1].size()) : 0);
    }
    PutBe32(out, kFirstSizeAt, frames ? u32(bodies[0].size()) : 0);
    for (const std::vector<u8>& b : bodies)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Makes a movie of test pictures, the frame number as seed so that they differ, with a sine tone
// per channel: 440 Hz for the first and 660 Hz for the second.
Movie Simple(int width, int height, u32 frames, int channels)
{
    Movie m;
    m.width = width;
    m.height = height;
    m.channels = channels;
    const u32 perFrame = u32(std::lround(m.rate / double(m.fps)));
    for (u32 f = 0; f < frames; f++) {
        m.pictures.push_back(EncodeJpeg(TestPicture(width, height, f), width, height));
        if (channels) {
            std::vector<s16> pcm;
            // The phase counts samples from the start of the movie, so the tone runs on without a
            // jump between frames.
            for (u32 i = 0; i < perFrame; i++)
                for (int c = 0; c < channels; c++)
                    pcm.push_back(s16(8000 * std::sin(2 * M_PI * (440 + 220 * c) * (f * perFrame + i) / m.rate)));
            m.audio.push_back(std::move(pcm));
        }
    }
    return m;
}

} // namespace ThpWriter
