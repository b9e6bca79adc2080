// Loading a PS2 pack of about 4 MB of indexed textures (sixteen of 512 x 512
// on palettes of 256 colours) and a minute of ADPCM sound against loading its
// PC twin (the same textures as 32-bit texels, the sound as 16-bit samples),
// in one run: the ratio of the two is what converting the PS2's data costs.
// Sounds are converted but not made (no sound memory in a benchmark).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "data_pack.h"
#include "file_streaming.h"
#include "pack_bench.h"
#include "pack_writer.h"

namespace {

constexpr u32 kTextures = 16, kSide = 512, kRate = 22050, kSeconds = 60;

void Fill(PackWriter::Pack& p)
{
    p.data.U32(0);
    for (u32 t = 0; t < kTextures; t++)
        p.AddRgba8Texture(kSide, kSide, [t](u32 x, u32 y) {
            const u32 k = (x * 7 + y * 13 + t) & 0xFF;
            return k << 24 | (255 - k) << 16 | (k ^ 0x5A) << 8 | 0xFF;
        });
    std::vector<s16> tone(kRate * kSeconds);
    for (size_t i = 0; i < tone.size(); i++)
        tone[i] = s16(std::lround(12000.0 * std::sin(2 * M_PI * 440.0 * double(i) / kRate)));
    p.AddSound(tone, kRate, 0);
}

void Setup()
{
    static bool s_done = false;
    if (s_done)
        return;
    s_done = true;
    const std::string dir = bench::StartPackBench(256u << 20, "zolt-ps2-load-bench");
    for (PackWriter::Layout l : {PackWriter::Layout::PS2, PackWriter::Layout::PC}) {
        PackWriter::Archive a(l);
        Fill(a.AddPack(DATAPACK_CAR, 1));
        PackWriter::WriteArchive(dir, l == PackWriter::Layout::PS2 ? "FK_ps2" : "FK_pc", a);
    }
    DataPack_EnableLoadingSounds(0);
}

void Load(benchmark::State& state, const char* name)
{
    Setup();
    DataPack pack{};
    for (auto _ : state) {
        if (!DataPack_LoadFile(name, &pack, DATAPACK_CAR, 1))
            state.SkipWithError("the pack did not load");
        benchmark::DoNotOptimize(pack.base.v);
        DataPack_ReleaseDataPack(&pack);
    }
}

void BM_LoadPs2(benchmark::State& state) { Load(state, "FK_ps2"); }
BENCHMARK(BM_LoadPs2)->Unit(benchmark::kMillisecond);

void BM_LoadPcTwin(benchmark::State& state) { Load(state, "FK_pc"); }
BENCHMARK(BM_LoadPcTwin)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
