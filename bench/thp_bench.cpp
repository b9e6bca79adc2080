// Movie picture decoding: one 640 x 480 4:2:0 picture to RGBA by the movie
// decoder (unstuffed scan, float IDCT, nearest chroma) and by libjpeg-turbo
// (the stuffed copy, fast upsampling, the exact integer IDCT), in one run.
#include <benchmark/benchmark.h>

#include <turbojpeg.h>

#include <vector>

#include "thp.h"
#include "thp_writer.h"

namespace {

constexpr int kW = 640, kH = 480;

const std::vector<u8>& Picture(bool stuffed)
{
    static const std::vector<u8> rgb = ThpWriter::TestPicture(kW, kH, 5);
    static std::vector<u8> jpeg[2];
    std::vector<u8>& j = jpeg[stuffed];
    if (j.empty()) {
        ThpWriter::JpegOptions o;
        o.stuff = stuffed;
        j = ThpWriter::EncodeJpeg(rgb, kW, kH, o);
    }
    return j;
}

void BM_MovieDecoder(benchmark::State& state)
{
    const std::vector<u8>& j = Picture(false);
    std::vector<u8> out(size_t(kW) * kH * 4);
    for (auto _ : state) {
        if (!THPJpeg_Decode(j.data(), u32(j.size()), out.data(), kW, kH))
            state.SkipWithError("decode failed");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MovieDecoder)->Unit(benchmark::kMillisecond);

void BM_LibjpegTurbo(benchmark::State& state)
{
    const std::vector<u8>& j = Picture(true);
    std::vector<u8> out(size_t(kW) * kH * 4);
    tjhandle tj = tjInitDecompress();
    for (auto _ : state) {
        if (tjDecompress2(tj, j.data(), static_cast<unsigned long>(j.size()), out.data(), kW, 0, kH, TJPF_RGBA,
                          TJFLAG_FASTUPSAMPLE | TJFLAG_ACCURATEDCT) != 0)
            state.SkipWithError("decode failed");
        benchmark::ClobberMemory();
    }
    tjDestroy(tj);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibjpegTurbo)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
