// Loading a car pack with a mod's changes on it (a patch of its record, a
// recipe on its texture and 20 of its sounds replaced from the mod's WAV
// files) against the same load with the mods off, in one run; the ratio of
// the two is what the mod costs a load.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "data_pack.h"
#include "pack_hooks.h"
#include "mods.h"
#include "mods_writer.h"
#include "pack_bench.h"
#include "pack_writer.h"
#include "test_env.h"

namespace {

constexpr int kSounds = 20;

void Setup()
{
    static bool s_done = false;
    if (s_done)
        return;
    s_done = true;
    const std::string dir = bench::StartPackBench(64u << 20, "zolt-mod-changes-bench");
    PackWriter::Archive a(PackWriter::Layout::PC);
    PackWriter::Pack& p = a.AddPack(DATAPACK_CAR, 12);
    p.BeginScripts(1);
    const u32 engine = p.data.Record(CarAEngine{});
    const u32 at = p.data.Record(CarAInfo{});
    p.data.Link(at, &CarAInfo::engine, engine);
    p.SetScript(0, at, 12);
    p.AddRgba8Texture(64, 64, [](u32 x, u32 y) { return 0xFF000000u | ((x * 4) << 16) | ((y * 4) << 8); });
    std::vector<ModsWriter::File> files;
    std::string sounds;
    const std::vector<s16> base(22050, 100);
    for (int i = 0; i < kSounds; i++) {
        p.AddSound(base, 22050, 0);
        // Half a second each, at the rate of a typical sound file: resampled on load.
        const std::vector<u8> wav = AudioFixtures::Wav16(44100, 2, AudioFixtures::Signal(22050, 2, 44100));
        files.push_back({"sounds/s" + std::to_string(i) + ".wav", std::string(wav.begin(), wav.end())});
        sounds += std::string(i ? ", " : "") + "\"base://FK_Cars/car_12/sound/" + std::to_string(i) + "\": \"sounds/s" +
                  std::to_string(i) + ".wav\"";
    }
    PackWriter::WriteArchive(dir, "FK_Cars", a);
    ModsWriter::Mod m;
    m.id = "uid://bench";
    m.members = "\"patches\": {\"base://FK_Cars/car_12/CarAInfo/0\": {\"maxRpm\": 7000, \"engine\": {\"torqueCurve\": "
                "[1, 2, 3, 4]}}},\n\"recipes\": {\"base://FK_Cars/car_12/texture/0\": [{\"op\": \"hue_shift\", "
                "\"degrees\": 120}]},\n\"sounds\": {" + sounds + "}";
    m.files = files;
    const std::string mods = TestEnv::MakeTempDir("mod-changes-bench-mods");
    ModsWriter::WriteFolder(mods + "/bench", ModsWriter::Files(m));
    setenv("ZOLT_MODS_DIR", mods.c_str(), 1);
    Port_ModsScan();
}

void Load(benchmark::State& state, bool mods)
{
    Setup();
    if (mods)
        unsetenv("ZOLT_MODS");
    else
        setenv("ZOLT_MODS", "0", 1);
    DataPack pack{};
    for (auto _ : state) {
        // As a streaming slot loads and registers a car.
        if (!DataPack_LoadFile("FK_Cars", &pack, DATAPACK_CAR, 12))
            state.SkipWithError("the pack did not load");
        DataPack_RefreshPtrs(&pack);
        Port_ModsPackLoaded(&pack, "FK_Cars", DATAPACK_CAR, 12);
        benchmark::DoNotOptimize(pack.base.v);
        DataPack_ReleaseDataPack(&pack);
    }
}

void BM_LoadCarModsOff(benchmark::State& state) { Load(state, false); }
BENCHMARK(BM_LoadCarModsOff)->Unit(benchmark::kMillisecond);

void BM_LoadCarWithMod(benchmark::State& state) { Load(state, true); }
BENCHMARK(BM_LoadCarWithMod)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
