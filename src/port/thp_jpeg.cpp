// thp_jpeg.cpp -- the movie pictures' baseline JPEG decoder. Movie encoders
// write the scan without byte stuffing or restart markers, so the scan is a
// plain bit stream; chroma is taken nearest, the IDCT is plain float.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "thp.h"

namespace {

// Decodes one picture in a single walk over its marker segments. Quantisation, Huffman and frame
// segments fill a Decoder, and the first scan segment is refused unless what it names has been
// read, so those must come before it. The scan is decoded block by block into one plane per
// component, and the planes become RGBA only after the last block, so a refusal leaves the
// caller's pixels untouched. Missing bits read as zeros, so a cut-off scan does not fail for that
// alone.
constexpr u8 kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr int kFastBits = 9;
constexpr int kMaxDcCategory = 11;
constexpr int kMaxAcSize = 10;

// The tables hold no values until defined is set. A 1-bit code for symbol 0 is stored in fast as
// 0x100, which leaves 0 free to mean no code.
struct Huffman {
    bool defined = false;
    u16 fast[1 << kFastBits]; // (length << 8) | symbol; 0 for no code this short
    s32 maxCode[17];          // the last code of each length, -1 for none
    s32 firstCode[17];
    u16 firstIndex[17];
    u8 symbols[256];
};

struct Component {
    u8 id, h, v, tq;
    u8 dc = 0, ac = 0;
    s64 pred = 0;
    int planeW = 0, planeH = 0;
    u8* plane = nullptr;
};

struct Decoder {
    u16 quant[4][64];
    bool quantDefined[4] = {};
    Huffman dc[4], ac[4];
    bool frame = false;
    int width = 0, height = 0, numComps = 0;
    Component comps[3];
    int hMax = 1, vMax = 1;

    ~Decoder()
    {
        for (Component& c : comps)
            free(c.plane);
    }
};

u32 Be16(const u8* p) { return u32(p[0]) << 8 | p[1]; }

// The scan as a plain bit stream, zero bits past the end.
struct Bits {
    const u8* p;
    const u8* end;
    u64 buf = 0;
    int count = 0;

    // Unread bits sit at the top of buf and each new byte goes just under them: with count 12 it
    // is shifted up by 44. Stopping above 56 keeps that shift from going negative.
    void Fill()
    {
        while (count <= 56) {
            const u64 byte = p < end ? *p++ : 0;
            buf |= byte << (56 - count);
            count += 8;
        }
    }
    u32 Peek(int n)
    {
        if (count < n)
            Fill();
        return u32(buf >> (64 - n));
    }
    void Skip(int n)
    {
        buf <<= n;
        count -= n;
    }
    u32 Get(int n)
    {
        // Peek(0) would shift a 64-bit value by 64, which C++ leaves undefined.
        if (n == 0)
            return 0;
        const u32 v = Peek(n);
        Skip(n);
        return v;
    }
};

// Canonical codes; a table whose counts overrun their lengths is refused.
bool BuildHuffman(Huffman& t, const u8* counts, const u8* symbols, int total)
{
    memset(t.fast, 0, sizeof t.fast);
    memcpy(t.symbols, symbols, size_t(total));
    s32 code = 0;
    int index = 0;
    for (int len = 1; len <= 16; len++) {
        const int n = counts[len - 1];
        t.firstCode[len] = code;
        t.firstIndex[len] = u16(index);
        t.maxCode[len] = n ? code + n - 1 : -1;
        // Codes that do not fit in their length are refused before the loop below, which would
        // otherwise write past the end of fast.
        if (n && code + n > (1 << len))
            return false;
        // Codes count up within a length and double on moving to the next: two 2-bit codes are 00
        // and 01, so the first 3-bit code is 100. A 2-bit code fills 128 entries of fast, one for
        // each value of the 7 bits after it.
        for (int i = 0; i < n; i++, code++, index++) {
            if (len > kFastBits)
                continue;
            const int shift = kFastBits - len;
            for (int j = 0; j < (1 << shift); j++)
                t.fast[(code << shift) | j] = u16(len << 8 | t.symbols[index]);
        }
        code <<= 1;
    }
    t.defined = true;
    return true;
}

// A code that matches nothing decodes as 0 and takes no bits.
int DecodeSymbol(Bits& bits, const Huffman& t)
{
    const u16 e = t.fast[bits.Peek(kFastBits)];
    if (e) {
        bits.Skip(e >> 8);
        return e & 0xFF;
    }
    for (int len = kFastBits + 1; len <= 16; len++) {
        if (t.maxCode[len] < 0)
            continue;
        const s32 code = s32(bits.Peek(len));
        // The distance from the first code of this length finds the symbol: with firstCode 4 and
        // firstIndex 2, code 5 is symbols[3].
        if (code >= t.firstCode[len] && code <= t.maxCode[len]) {
            bits.Skip(len);
            return t.symbols[t.firstIndex[len] + (code - t.firstCode[len])];
        }
    }
    return 0;
}

// Values whose top bit is 0 stand for negatives: with s = 3, 5 stays 5 while 2 becomes 2 - 7 = -5.
s32 Extend(u32 v, int s)
{
    if (s == 0)
        return 0;
    return v < (1u << (s - 1)) ? s32(v) - s32((1u << s) - 1) : s32(v);
}

// The table is used once across and once down. A lone first coefficient of 80 adds 80 x 0.3536 x
// 0.3536 = 10 to each pixel.
struct IdctTable {
    float c[8][8]; // c[x][u] = C(u) cos((2x + 1) u pi / 16) / 2
    IdctTable()
    {
        for (int x = 0; x < 8; x++)
            for (int u = 0; u < 8; u++)
                c[x][u] = float((u ? 1.0 : 1.0 / std::sqrt(2.0)) * std::cos((2 * x + 1) * u * M_PI / 16) / 2);
    }
};
const IdctTable kIdct;

// Rows without coefficients (most, after quantisation) add nothing and are
// skipped; the sums of the others keep their order, so the result is the same.
void Idct(const float* coef, u32 rowMask, u8* out, int stride)
{
    float rows[64]; // rows[v * 8 + x]: the horizontal pass
    int used[8], n = 0;
    for (int v = 0; v < 8; v++) {
        if (!(rowMask >> v & 1))
            continue;
        used[n++] = v;
        const float* f = coef + v * 8;
        for (int x = 0; x < 8; x++) {
            const float* c = kIdct.c[x];
            rows[v * 8 + x] = c[0] * f[0] + c[1] * f[1] + c[2] * f[2] + c[3] * f[3] + c[4] * f[4] + c[5] * f[5] +
                              c[6] * f[6] + c[7] * f[7];
        }
    }
    for (int y = 0; y < 8; y++) {
        const float* c = kIdct.c[y];
        for (int x = 0; x < 8; x++) {
            float s = 128.5f;
            // Goes through used because the other rows of the rows array were not written and hold
            // no values.
            for (int i = 0; i < n; i++)
                s += c[used[i]] * rows[used[i] * 8 + x];
            out[y * stride + x] = Port_FloatToInt<u8>(s);
        }
    }
}

bool DecodeBlock(Bits& bits, Decoder& d, Component& c, u8* out, int stride)
{
    float coef[64] = {};
    const u16* q = d.quant[c.tq];
    const int cat = DecodeSymbol(bits, d.dc[c.dc]);
    if (cat > kMaxDcCategory)
        return false;
    c.pred += Extend(bits.Get(cat), cat);
    coef[0] = float(c.pred) * q[0];
    u32 rowMask = 1;
    for (int k = 1; k <= 63;) {
        const int sym = DecodeSymbol(bits, d.ac[c.ac]);
        const int run = sym >> 4, size = sym & 15;
        if (size == 0) {
            // Size 0 with run 15 stands for sixteen zeros; with another run it ends the block, and
            // the remaining coefficients stay zero.
            if (run != 15)
                break;
            k += 16;
            continue;
        }
        if (size > kMaxAcSize)
            return false;
        k += run;
        // A run of 15 from k = 63 reaches 78, past the end of kZigZag.
        if (k > 63)
            break;
        // q is in stream order like k, while coef is laid out by rows, so only coef goes through
        // kZigZag. Symbol 0x23 at k = 1 skips two: k = 3 lands on 16, which is row 2, and sets bit
        // 2 of rowMask.
        coef[kZigZag[k]] = float(Extend(bits.Get(size), size)) * q[k];
        rowMask |= 1u << (kZigZag[k] >> 3);
        k++;
    }
    Idct(coef, rowMask, out, stride);
    return true;
}

u8 Clamp(float v) { return Port_FloatToInt<u8>(v); }

bool DecodeScan(Decoder& d, const u8* scanComps, int numScan, const u8* data, const u8* end, u8* rgba)
{
    const int unitW = 8 * d.hMax, unitH = 8 * d.vMax;
    // Rounded up because the planes must hold whole units, even past the picture's edge: a width
    // of 100 with 16-pixel units gives 7 units, and a plane 112 wide where h is 2.
    const int unitsX = (d.width + unitW - 1) / unitW, unitsY = (d.height + unitH - 1) / unitH;
    for (int i = 0; i < d.numComps; i++) {
        Component& c = d.comps[i];
        c.planeW = unitsX * c.h * 8;
        c.planeH = unitsY * c.v * 8;
        c.plane = static_cast<u8*>(calloc(size_t(c.planeW) * size_t(c.planeH), 1));
        if (!c.plane && c.planeW && c.planeH)
            return false;
    }
    Bits bits{data, end};
    for (int uy = 0; uy < unitsY; uy++)
        for (int ux = 0; ux < unitsX; ux++)
            for (int s = 0; s < numScan; s++) {
                Component& c = d.comps[scanComps[s]];
                for (int by = 0; by < c.v; by++)
                    for (int bx = 0; bx < c.h; bx++) {
                        const int px = (ux * c.h + bx) * 8, py = (uy * c.v + by) * 8;
                        if (!DecodeBlock(bits, d, c, c.plane + size_t(py) * size_t(c.planeW) + size_t(px), c.planeW))
                            return false;
                    }
            }

    for (int y = 0; y < d.height; y++) {
        const u8* row[3];
        for (int i = 0; i < d.numComps; i++) {
            const Component& c = d.comps[i];
            // With v = 1 and vMax = 2, picture rows 10 and 11 both read plane row 5.
            row[i] = c.plane + size_t(y * c.v / d.vMax) * size_t(c.planeW);
        }
        u8* o = rgba + size_t(y) * size_t(d.width) * 4;
        for (int x = 0; x < d.width; x++, o += 4) {
            float s[3] = {0, 128, 128}; // a missing chroma component is neutral
            for (int i = 0; i < d.numComps; i++)
                s[i] = row[i][x * d.comps[i].h / d.hMax];
            if (d.numComps == 1) {
                o[0] = o[1] = o[2] = u8(s[0]);
            } else {
                const float cb = s[1] - 128, cr = s[2] - 128;
                o[0] = Clamp(s[0] + 1.402f * cr + 0.5f);
                o[1] = Clamp(s[0] - 0.344136f * cb - 0.714136f * cr + 0.5f);
                o[2] = Clamp(s[0] + 1.772f * cb + 0.5f);
            }
            o[3] = 255;
        }
    }
    return true;
}

// A sampling byte of 0x21 means h = 2 and v = 1. The limits on components and table numbers keep
// later indexing inside comps and quant.
bool ReadFrameHeader(Decoder& d, const u8* p, u32 len)
{
    if (len < 6)
        return false;
    const int n = p[5];
    if (n < 1 || n > 3 || len < u32(6 + 3 * n))
        return false;
    d.height = int(Be16(p + 1));
    d.width = int(Be16(p + 3));
    d.numComps = n;
    d.hMax = d.vMax = 1;
    for (int i = 0; i < n; i++) {
        Component& c = d.comps[i];
        c.id = p[6 + 3 * i];
        c.h = p[7 + 3 * i] >> 4;
        c.v = p[7 + 3 * i] & 15;
        c.tq = p[8 + 3 * i];
        if (c.h < 1 || c.h > 2 || c.v < 1 || c.v > 2 || c.tq > 3)
            return false;
        d.hMax = c.h > d.hMax ? c.h : d.hMax;
        d.vMax = c.v > d.vMax ? c.v : d.vMax;
    }
    d.frame = true;
    return true;
}

// One segment can carry several tables back to back. Values stay in stream order, as DecodeBlock
// expects them.
bool ReadQuant(Decoder& d, const u8* p, u32 len)
{
    for (u32 at = 0; at < len;) {
        const int precision = p[at] >> 4, table = p[at] & 15;
        at++;
        if (precision > 1 || table > 3)
            return false;
        const u32 need = precision ? 128 : 64;
        if (len - at < need)
            return false;
        for (int k = 0; k < 64; k++)
            d.quant[table][k] = precision ? u16(Be16(p + at + 2 * k)) : p[at + k];
        d.quantDefined[table] = true;
        at += need;
    }
    return true;
}

bool ReadHuffman(Decoder& d, const u8* p, u32 len)
{
    for (u32 at = 0; at < len;) {
        const int cls = p[at], table = p[at] & 15;
        if (table > 3 || len - at < 17)
            return false;
        int total = 0;
        for (int i = 0; i < 16; i++)
            total += p[at + 1 + i];
        // Sixteen counts can add up to 4080, but symbols has room for 256.
        if (total > 256 || len - at - 17 < u32(total))
            return false;
        Huffman& t = cls < 16 ? d.dc[table] : d.ac[table];
        if (!BuildHuffman(t, p + at + 1, p + at + 17, total))
            return false;
        at += 17 + u32(total);
    }
    return true;
}

// Answers the frame components the scan names, in its order, or 0 when it is unusable.
int ReadScanHeader(Decoder& d, const u8* p, u32 len, u8* order)
{
    if (len < 1 || !d.frame)
        return 0;
    const int n = p[0];
    if (n < 1 || n > d.numComps || len < u32(1 + 2 * n))
        return 0;
    for (int s = 0; s < n; s++) {
        const u8 id = p[1 + 2 * s], tables = p[2 + 2 * s];
        int found = -1;
        for (int i = 0; i < d.numComps; i++)
            if (d.comps[i].id == id)
                found = i;
        if (found < 0)
            return 0;
        Component& c = d.comps[found];
        c.dc = tables >> 4;
        c.ac = tables & 15;
        // DecodeBlock uses its tables without checking them, so a scan that names one not yet read
        // has to be refused here.
        if (c.dc > 3 || c.ac > 3 || !d.dc[c.dc].defined || !d.ac[c.ac].defined || !d.quantDefined[c.tq])
            return 0;
        order[s] = u8(found);
    }
    return n;
}

} // namespace

BOOL THPJpeg_Decode(const u8* data, u32 size, u8* rgba, int width, int height)
{
    if (!data || !rgba || size < 2 || data[0] != 0xFF || data[1] != 0xD8)
        return FALSE;
    Decoder d;
    const u8* end = data + size;
    for (const u8* p = data + 2; end - p >= 4;) {
        if (p[0] != 0xFF)
            return FALSE;
        const u8 marker = p[1];
        const u32 len = Be16(p + 2);
        // The length counts its own two bytes but not the marker, so 2 means an empty body.
        if (len < 2 || u32(end - p - 2) < len)
            return FALSE;
        const u8* body = p + 4;
        const u32 bodyLen = len - 2;
        // Moves on before the switch because DecodeScan needs p at the first byte after the scan
        // header.
        p += 2 + len;
        switch (marker) {
        case 0xC0:
            if (!ReadFrameHeader(d, body, bodyLen))
                return FALSE;
            break;
        case 0xDB:
            if (!ReadQuant(d, body, bodyLen))
                return FALSE;
            break;
        case 0xC4:
            if (!ReadHuffman(d, body, bodyLen))
                return FALSE;
            break;
        case 0xDA: {
            u8 order[3];
            const int n = ReadScanHeader(d, body, bodyLen, order);
            // rgba has room for exactly the caller's width x height, and DecodeScan writes by the
            // picture's own size, so the two must agree.
            if (!n || d.width != width || d.height != height)
                return FALSE;
            return DecodeScan(d, order, n, p, end, rgba) ? TRUE : FALSE;
        }
        default:
            break;
        }
    }
    return FALSE;
}
