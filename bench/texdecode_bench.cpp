// Texture decoding throughput per format: one 1024 x 1024 level to RGBA8,
// reported as output bytes per second.
#include <benchmark/benchmark.h>

#include "gx_tex.h"

#include <vector>

namespace {

void BM_DecodeLevel(benchmark::State& state, u32 fmt)
{
    const u32 w = 1024, h = 1024;
    std::vector<u8> src(GX_PortLevelSize(fmt, w, h));
    // The seed must not be zero, since xorshift would then yield zeros forever; being fixed, it
    // gives every run the same bytes.
    u32 x = 0x12345678u;
    for (u8& b : src) { // xorshift32: every block mode and index shows up
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<u8>(x);
    }
    // Four bytes a pixel, 4,194,304 in all whatever the format, so the rates compare formats by
    // pixels decoded and not by their source sizes.
    std::vector<u8> out(static_cast<size_t>(w) * h * 4);
    for (auto _ : state) {
        GX_PortDecodeLevel(fmt, src.data(), w, h, out.data());
        // Together with the clobber below, this makes the compiler treat the output as read, so
        // the decoder's writes cannot be dropped.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}

// The second argument only names the run, as in BM_DecodeLevel/I4; the third is passed as fmt.
BENCHMARK_CAPTURE(BM_DecodeLevel, I4, u32(TF_I4));
BENCHMARK_CAPTURE(BM_DecodeLevel, I8, u32(TF_I8));
BENCHMARK_CAPTURE(BM_DecodeLevel, IA4, u32(TF_IA4));
BENCHMARK_CAPTURE(BM_DecodeLevel, IA8, u32(TF_IA8));
BENCHMARK_CAPTURE(BM_DecodeLevel, RGB565, u32(TF_RGB565));
BENCHMARK_CAPTURE(BM_DecodeLevel, RGB5A3, u32(TF_RGB5A3));
BENCHMARK_CAPTURE(BM_DecodeLevel, RGBA8, u32(TF_RGBA8));
BENCHMARK_CAPTURE(BM_DecodeLevel, C4, u32(TF_C4));
BENCHMARK_CAPTURE(BM_DecodeLevel, C8, u32(TF_C8));
BENCHMARK_CAPTURE(BM_DecodeLevel, C14X2, u32(TF_C14X2));
BENCHMARK_CAPTURE(BM_DecodeLevel, CMPR, u32(TF_CMPR));
BENCHMARK_CAPTURE(BM_DecodeLevel, PC_RGB8, u32(TF_PC_RGB8));
BENCHMARK_CAPTURE(BM_DecodeLevel, PC_RGBA8, u32(TF_PC_RGBA8));
BENCHMARK_CAPTURE(BM_DecodeLevel, PC_DXT1, u32(TF_PC_DXT1));
BENCHMARK_CAPTURE(BM_DecodeLevel, PC_DXT5, u32(TF_PC_DXT5));

} // namespace

BENCHMARK_MAIN();
