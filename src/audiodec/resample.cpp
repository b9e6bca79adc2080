// resample.cpp -- windowed-sinc rate conversion of one channel.
#include "audiodec.h"
#include "audiodec_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kMaxOutput = 230400000;
// Above this many weights the per-phase table costs more memory than it saves
// time, and the weights are worked out for each output sample instead.
constexpr uint64_t kMaxTableWeights = 1u << 22;

struct Filter {
    double fc;
    double h; // half-width in input samples
};

double Weight(const Filter& f, double x)
{
    const double a = M_PI * f.fc * x;
    const double sinc = x == 0 ? 1.0 : sin(a) / a;
    const double w = 0.42 + 0.5 * cos(M_PI * x / f.h) + 0.08 * cos(2 * M_PI * x / f.h);
    return f.fc * sinc * w;
}

// The taps of one output sample that lies `frac` past an input sample: input
// offsets first..first+count-1 from that sample.
struct Taps {
    int64_t first;
    uint32_t count;
};

Taps TapRange(const Filter& f, double frac)
{
    int64_t lo = (int64_t)ceil(frac - f.h), hi = (int64_t)floor(frac + f.h);
    while (lo <= hi && fabs(frac - (double)lo) >= f.h) lo++;
    while (hi >= lo && fabs(frac - (double)hi) >= f.h) hi--;
    return {lo, (uint32_t)(hi - lo + 1)};
}

int16_t Finish(double sum)
{
    if (sum < -32768.0) sum = -32768.0;
    if (sum > 32767.0) sum = 32767.0;
    return (int16_t)lrint(sum);
}

// Eight partial sums: one running sum is a chain of dependent adds that
// keeps the multiplier idle most of the time. Each lane adds in the same
// order whatever the vector width, and no multiply is fused with its add,
// so every build gives the same bits.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
double Interior(const int16_t* s, uint32_t count, const double* w)
{
    double part[8] = {};
    double sum = 0;
    uint32_t j = 0;
    for (; j + 8 <= count; j += 8)
        for (int l = 0; l < 8; l++) part[l] += w[j + l] * (double)s[j + l];
    for (; j < count; j++) sum += w[j] * s[j];
    return sum + ((part[0] + part[4]) + (part[1] + part[5])) + ((part[2] + part[6]) + (part[3] + part[7]));
}

double Apply(const int16_t* in, int64_t n, int64_t base, Taps taps, const double* w)
{
    int64_t k0 = base + taps.first;
    double sum = 0;
    if (k0 >= 0 && k0 + taps.count <= n) return Interior(in + k0, taps.count, w);
    for (uint32_t j = 0; j < taps.count; j++) {
        int64_t k = k0 + j;
        if (k >= 0 && k < n) sum += w[j] * in[k];
    }
    return sum;
}

} // namespace

int16_t* AudioDec_Resample(const int16_t* in, uint32_t n, uint32_t srcRate, uint32_t dstRate, uint32_t* outN)
{
    const unsigned cores = std::thread::hardware_concurrency();
    return AudioDec_ResampleThreads(in, n, srcRate, dstRate, outN, cores ? cores : 1);
}

int16_t* AudioDec_ResampleThreads(const int16_t* in, uint32_t n, uint32_t srcRate, uint32_t dstRate, uint32_t* outN,
                                  unsigned threads)
{
    *outN = 0;
    if (n == 0 || srcRate == 0) return nullptr;
    const uint64_t count = ((uint64_t)dstRate * n + srcRate / 2) / srcRate;
    if (count == 0 || count > kMaxOutput) return nullptr;
    int16_t* out = (int16_t*)malloc((size_t)count * sizeof(int16_t));
    if (!out) return nullptr;
    AdviseHugePages(out, (size_t)count * sizeof(int16_t));
    if (srcRate == dstRate) {
        memcpy(out, in, (size_t)n * sizeof(int16_t));
        *outN = n;
        return out;
    }

    Filter f;
    if (dstRate < srcRate) {
        f.fc = 0.95 * dstRate / srcRate;
        f.h = 16 / f.fc;
    } else {
        f.fc = 0.95;
        f.h = 16 / 0.95;
    }

    // Output sample i lies at i × srcRate / dstRate input samples; its
    // fraction repeats every dstRate / gcd outputs, so the weights of each of
    // those phases are worked out once.
    const uint64_t g = std::gcd(srcRate, dstRate);
    const uint64_t phases = dstRate / g;
    const uint32_t stride = (uint32_t)(2 * f.h) + 2;
    std::vector<Taps> taps;
    std::vector<double> weights, scratch;
    try {
        if (phases * stride <= kMaxTableWeights) {
            taps.resize(phases);
            weights.assign(phases * stride, 0.0);
            for (uint64_t p = 0; p < phases; p++) {
                const double frac = (double)(p * g) / dstRate;
                taps[p] = TapRange(f, frac);
                for (uint32_t j = 0; j < taps[p].count; j++)
                    weights[p * stride + j] = Weight(f, frac - (double)(taps[p].first + j));
            }
        } else {
            scratch.resize(stride);
        }
    } catch (const std::bad_alloc&) {
        free(out);
        return nullptr;
    }

    // Every output sample depends on the input alone, so stretches of the
    // output are worked out on separate threads with the same arithmetic.
    auto range = [&](uint64_t from, uint64_t to, double* work) {
        for (uint64_t i = from; i < to; i++) {
            const uint64_t pos = i * srcRate;
            const int64_t base = (int64_t)(pos / dstRate);
            const uint64_t rem = pos % dstRate;
            double sum;
            if (!taps.empty()) {
                const uint64_t p = rem / g;
                sum = Apply(in, n, base, taps[p], &weights[p * stride]);
            } else {
                const double frac = (double)rem / dstRate;
                Taps t = TapRange(f, frac);
                for (uint32_t j = 0; j < t.count; j++) work[j] = Weight(f, frac - (double)(t.first + j));
                sum = Apply(in, n, base, t, work);
            }
            out[i] = Finish(sum);
        }
    };
    constexpr uint64_t kMinPerThread = 1 << 16;
    uint64_t parts = std::max<uint64_t>(1, std::min<uint64_t>(threads, count / kMinPerThread));
    std::vector<std::vector<double>> scratches;
    try {
        scratches.resize(parts - 1);
        if (taps.empty())
            for (auto& w : scratches) w.resize(stride);
    } catch (const std::bad_alloc&) {
        scratches.clear();
        parts = 1;
    }
    std::vector<std::thread> pool;
    try {
        for (uint64_t t = 1; t < parts; t++)
            pool.emplace_back(range, count * t / parts, count * (t + 1) / parts, scratches[t - 1].data());
    } catch (const std::exception&) {
        // The stretches whose thread did not start are worked out here.
    }
    range(0, count / parts, scratch.data());
    range(count * (pool.size() + 1) / parts, count, scratch.data());
    for (std::thread& th : pool) th.join();
    *outN = (uint32_t)count;
    return out;
}
