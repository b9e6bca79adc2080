// adpcm_writer.cpp -- a brute-force SPU ADPCM encoder: per block, every filter
// and shift is tried against the decoder's own prediction and the closest kept.
#include "adpcm_writer.h"

#include <climits>
#include <cstdlib>

namespace AdpcmWriter {

namespace {

constexpr int kFilter[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

int Clamp16(int v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

// Encodes 28 samples with one filter and shift from state (s1, s2); the
// squared error, the nibbles and the state after.
long long Try(const s16* in, int filter, int shift, int& s1, int& s2, std::array<u8, 28>& nibbles)
{
    long long err = 0;
    for (int i = 0; i < 28; i++) {
        const int predicted = (kFilter[filter][0] * s1 + kFilter[filter][1] * s2 + 32) >> 6;
        const int want = in[i] - predicted;
        // The nibble n gives (n << 12 as s16) >> shift: the nearest of the
        // 16 and its two neighbours are tried (the shift rounds down).
        const int guess = (want * (1 << shift) + (want >= 0 ? 2048 : -2048)) / 4096;
        int best = 0;
        long long bestErr = LLONG_MAX;
        for (int n = guess - 1; n <= guess + 1; n++) {
            const int c = n < -8 ? -8 : n > 7 ? 7 : n;
            const int out = Clamp16((int(s16(u16(c << 12))) >> shift) + predicted);
            const long long e = (long long)(out - in[i]) * (out - in[i]);
            if (e < bestErr)
                bestErr = e, best = c;
        }
        const int out = Clamp16((int(s16(u16(best << 12))) >> shift) + predicted);
        nibbles[i] = u8(best & 0x0F);
        err += bestErr;
        s2 = s1;
        s1 = out;
    }
    return err;
}

std::vector<u8> Blocks(const std::vector<s16>& samples, int loopBlock)
{
    std::vector<u8> out;
    int s1 = 0, s2 = 0;
    const size_t blocks = (samples.size() + 27) / 28;
    for (size_t b = 0; b < blocks; b++) {
        s16 in[28] = {};
        for (size_t i = 0; i < 28 && 28 * b + i < samples.size(); i++)
            in[i] = samples[28 * b + i];
        long long bestErr = LLONG_MAX;
        int bestF = 0, bestS = 0, b1 = 0, b2 = 0;
        std::array<u8, 28> bestN{};
        for (int f = 0; f < 5; f++)
            for (int sh = 0; sh <= 12; sh++) {
                int t1 = s1, t2 = s2;
                std::array<u8, 28> n{};
                const long long e = Try(in, f, sh, t1, t2, n);
                if (e < bestErr)
                    bestErr = e, bestF = f, bestS = sh, bestN = n, b1 = t1, b2 = t2;
            }
        s1 = b1, s2 = b2;
        u8 flags = 0;
        if (loopBlock >= 0 && int(b) >= loopBlock)
            flags |= kRepeat;
        if (loopBlock >= 0 && int(b) == loopBlock)
            flags |= kLoopStart;
        const auto blk = Block(u8(bestS), u8(bestF), flags, bestN);
        out.insert(out.end(), blk.begin(), blk.end());
    }
    return out;
}

} // namespace

std::array<u8, 16> Block(u8 shift, u8 filter, u8 flags, const std::array<u8, 28>& nibbles)
{
    std::array<u8, 16> b{};
    b[0] = u8((shift & 0x0F) | (filter & 0x07) << 4);
    b[1] = flags;
    for (int i = 0; i < 28; i++)
        b[2 + i / 2] |= u8((nibbles[i] & 0x0F) << (i & 1 ? 4 : 0));
    return b;
}

std::vector<u8> Encode(const std::vector<s16>& samples, int loopBlock)
{
    std::vector<u8> out(16, 0);
    const std::vector<u8> b = Blocks(samples, loopBlock);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

std::vector<u8> EncodeBank(const std::vector<s16>& samples, int loopBlock) { return Blocks(samples, loopBlock); }

} // namespace AdpcmWriter
