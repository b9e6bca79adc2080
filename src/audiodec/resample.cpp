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
// so every build gives the same bits. Two output samples are summed side by
// side, which gives the processor two independent chains to overlap.
typedef double V4 __attribute__((vector_size(32)));

// Built for AVX2 and for any x86-64, the one to run picked as the program
// loads. The thread sanitizer's runtime is not up yet then, so its builds
// keep the plain one.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define SIMD_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SIMD_CLONES
#endif

struct Partial {
    V4 lo = {}, hi = {}; // lanes 0-3 and 4-7
    double tail = 0;

    void Add8(const double* s, const double* w)
    {
        V4 sa, sb, wa, wb;
        memcpy(&sa, s, sizeof sa);
        memcpy(&sb, s + 4, sizeof sb);
        memcpy(&wa, w, sizeof wa);
        memcpy(&wb, w + 4, sizeof wb);
        lo += wa * sa;
        hi += wb * sb;
    }
    double Sum() const { return tail + ((lo[0] + hi[0]) + (lo[1] + hi[1])) + ((lo[2] + hi[2]) + (lo[3] + hi[3])); }
};

SIMD_CLONES
double Interior(const double* s, uint32_t count, const double* w)
{
    Partial p;
    uint32_t j = 0;
    for (; j + 8 <= count; j += 8) p.Add8(s + j, w + j);
    for (; j < count; j++) p.tail += w[j] * s[j];
    return p.Sum();
}

SIMD_CLONES
void Interior2(const double* s0, const double* w0, const double* s1, const double* w1, uint32_t count, double* sums)
{
    Partial p, q;
    uint32_t j = 0;
    for (; j + 8 <= count; j += 8) {
        p.Add8(s0 + j, w0 + j);
        q.Add8(s1 + j, w1 + j);
    }
    for (; j < count; j++) {
        p.tail += w0[j] * s0[j];
        q.tail += w1[j] * s1[j];
    }
    sums[0] = p.Sum();
    sums[1] = q.Sum();
}

// The input as doubles, a stretch at a time: each sample is converted once
// rather than once for every output sample it reaches. The stretch holds at
// least twice the longest filter, so it moves on seldom.
class Window {
public:
    Window(const int16_t* in, int64_t n, double* buf, int64_t cap) : in_(in), n_(n), buf_(buf), cap_(cap) {}
    static int64_t Capacity(uint32_t stride) { return std::max<int64_t>(16384, 4 * (int64_t)stride); }

    // Input samples k .. k + count - 1, all within the input.
    const double* At(int64_t k, int64_t count)
    {
        if (k < start_ || k + count > end_) {
            start_ = k;
            end_ = std::min(n_, k + cap_);
            for (int64_t j = start_; j < end_; j++) buf_[j - start_] = in_[j];
        }
        return buf_ + (k - start_);
    }

private:
    const int16_t* in_;
    int64_t n_;
    double* buf_;
    int64_t cap_, start_ = 0, end_ = 0;
};

// An output sample near either end of the input, whose filter reaches past it.
double Edge(const int16_t* in, int64_t n, int64_t k0, uint32_t count, const double* w)
{
    double sum = 0;
    for (uint32_t j = 0; j < count; j++) {
        int64_t k = k0 + j;
        if (k >= 0 && k < n) sum += w[j] * in[k];
    }
    return sum;
}

// One conversion: the input, the filter, the weights of each phase when
// they fit in a table, and where the output goes.
struct Resampling {
    const int16_t* in;
    uint32_t n;
    uint32_t srcRate, dstRate;
    int16_t* out;
    Filter f;
    uint64_t g = 0, phases = 0;
    uint32_t stride = 0;   // the room of one phase's weights
    std::vector<Taps> taps; // empty without the table
    std::vector<double> weights;
    int64_t windowCap = 0;
};

Filter Design(uint32_t srcRate, uint32_t dstRate)
{
    Filter f;
    if (dstRate < srcRate) {
        f.fc = 0.95 * dstRate / srcRate;
        f.h = 16 / f.fc;
    } else {
        f.fc = 0.95;
        f.h = 16 / 0.95;
    }
    return f;
}

// Output sample i lies at i × srcRate / dstRate input samples; its fraction
// repeats every dstRate / gcd outputs, so the weights of each of those
// phases are worked out once, unless there are too many of them. False when
// memory runs out.
bool BuildPhaseTable(Resampling& r)
{
    r.g = std::gcd(r.srcRate, r.dstRate);
    r.phases = r.dstRate / r.g;
    r.stride = (uint32_t)(2 * r.f.h) + 2;
    try {
        if (r.phases * r.stride <= kMaxTableWeights) {
            r.taps.resize(r.phases);
            r.weights.assign(r.phases * r.stride, 0.0);
            for (uint64_t p = 0; p < r.phases; p++) {
                const double frac = (double)(p * r.g) / r.dstRate;
                r.taps[p] = TapRange(r.f, frac);
                for (uint32_t j = 0; j < r.taps[p].count; j++)
                    r.weights[p * r.stride + j] = Weight(r.f, frac - (double)(r.taps[p].first + j));
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Room of its own for each worker: the input as doubles and, without the
// table, one output sample's weights. Fewer workers when memory is short;
// false when not even one has room.
bool MakeRooms(unsigned* workers, size_t room, std::vector<std::vector<double>>* work)
{
    try {
        work->resize(*workers);
        for (auto& w : *work) w.resize(room);
    } catch (const std::bad_alloc&) {
        *workers = 1;
        try {
            work->resize(1);
            (*work)[0].resize(room);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    return true;
}

// Output i lies `phase` × g / dstRate past input sample `base`; both step
// along from one output to the next without a division.
struct Position {
    int64_t base;
    uint64_t phase;
    uint64_t baseStep, phaseStep, phases;

    Position(const Resampling& r, uint64_t i)
        : base((int64_t)(i * r.srcRate / r.dstRate)), phase(i * r.srcRate % r.dstRate / r.g),
          baseStep(r.srcRate / r.dstRate), phaseStep((uint64_t)(r.srcRate % r.dstRate) / r.g), phases(r.phases)
    {
    }
    void Advance()
    {
        base += (int64_t)baseStep;
        phase += phaseStep;
        if (phase >= phases) {
            phase -= phases;
            base++;
        }
    }
};

int16_t OneSample(const Resampling& r, Window& window, int64_t at, Taps t, const double* w)
{
    const int64_t k0 = at + t.first;
    if (k0 < 0 || k0 + t.count > r.n) return Finish(Edge(r.in, r.n, k0, t.count, w));
    return Finish(Interior(window.At(k0, t.count), t.count, w));
}

// Without the table: each output sample's weights worked out in `scratch`.
void RangeWorkedOut(const Resampling& r, uint64_t from, uint64_t to, Window& window, double* scratch)
{
    Position at(r, from);
    for (uint64_t i = from; i < to; i++, at.Advance()) {
        const double frac = (double)(at.phase * r.g) / r.dstRate;
        const Taps t = TapRange(r.f, frac);
        for (uint32_t j = 0; j < t.count; j++) scratch[j] = Weight(r.f, frac - (double)(t.first + j));
        r.out[i] = OneSample(r, window, at.base, t, scratch);
    }
}

// With the table: two output samples at a time where their taps are alike.
void RangeTabled(const Resampling& r, uint64_t from, uint64_t to, Window& window)
{
    Position at(r, from);
    uint64_t i = from;
    for (; i + 1 < to; i += 2) {
        const Taps t0 = r.taps[at.phase];
        const double* w0 = &r.weights[at.phase * r.stride];
        const int64_t k0 = at.base + t0.first;
        const int64_t b0 = at.base;
        at.Advance();
        const Taps t1 = r.taps[at.phase];
        const double* w1 = &r.weights[at.phase * r.stride];
        const int64_t k1 = at.base + t1.first;
        if (t0.count == t1.count && k0 >= 0 && k1 >= k0 && k1 + t1.count <= r.n &&
            k1 + t1.count - k0 <= r.windowCap) {
            const double* s0 = window.At(k0, k1 + t1.count - k0);
            double sums[2];
            Interior2(s0, w0, s0 + (k1 - k0), w1, t0.count, sums);
            r.out[i] = Finish(sums[0]);
            r.out[i + 1] = Finish(sums[1]);
        } else {
            r.out[i] = OneSample(r, window, b0, t0, w0);
            r.out[i + 1] = OneSample(r, window, at.base, t1, w1);
        }
        at.Advance();
    }
    if (i < to) r.out[i] = OneSample(r, window, at.base, r.taps[at.phase], &r.weights[at.phase * r.stride]);
}

// Output samples from..to-1, with `room` for the input as doubles and the weights.
void ResampleRange(const Resampling& r, uint64_t from, uint64_t to, double* room)
{
    Window window(r.in, r.n, room, r.windowCap);
    if (r.taps.empty())
        RangeWorkedOut(r, from, to, window, room + r.windowCap);
    else
        RangeTabled(r, from, to, window);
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
    int16_t* out = (int16_t*)AudioDec_Alloc((size_t)count * sizeof(int16_t));
    if (!out) return nullptr;
    if (srcRate == dstRate) {
        memcpy(out, in, (size_t)n * sizeof(int16_t));
        *outN = n;
        return out;
    }

    Resampling r{in, n, srcRate, dstRate, out, Design(srcRate, dstRate)};
    if (!BuildPhaseTable(r)) {
        free(out);
        return nullptr;
    }
    // Every output sample depends on the input alone, so stretches of the
    // output are worked out on separate threads with the same arithmetic.
    r.windowCap = Window::Capacity(r.stride);
    const size_t room = (size_t)r.windowCap + (r.taps.empty() ? r.stride : 0);
    constexpr uint64_t kStretch = 1 << 16;
    const uint64_t stretches = (count + kStretch - 1) / kStretch;
    unsigned workers = (unsigned)std::max<uint64_t>(1, std::min<uint64_t>(threads, stretches));
    std::vector<std::vector<double>> work;
    if (!MakeRooms(&workers, room, &work)) {
        free(out);
        return nullptr;
    }
    AudioDec_Parallel(stretches, workers, [&](size_t k, unsigned worker) {
        ResampleRange(r, k * kStretch, std::min<uint64_t>(count, (k + 1) * kStretch), work[worker].data());
    });
    *outN = (uint32_t)count;
    return out;
}
