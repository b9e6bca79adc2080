// A pack of 64 textures of 64 x 64 loaded in a three-release mix (GameCube
// base, every texture paired with its PC and PS2 copies, "best" choosing, the
// PC look) against the same pack loaded from its base copy alone, in one run.
// The ratio is what pairing, reading, comparing and placing the copies cost.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "data_pack.h"
#include "file_streaming.h"
#include "mix.h"
#include "pack_bench.h"
#include "pack_writer.h"
#include "port_mix.h"
#include "port_services.h"

namespace {

using PackWriter::Layout;

std::string s_dir;

char* Folder(const char* path) { return SDL_strdup(path); }

void Setup()
{
    static bool s_done = false;
    if (s_done)
        return;
    s_done = true;
    s_dir = bench::StartPackBench(64u << 20, "zolt-mix-textures-bench");
    const struct {
        const char* folder;
        Layout layout;
    } copies[] = {{"/gc", Layout::GameCube}, {"/pc", Layout::PC}, {"/ps2", Layout::PS2}};
    for (const auto& c : copies) {
        PackWriter::Archive a(c.layout);
        PackWriter::Pack& p = a.AddPack(0, 1);
        p.data.U32(0);
        // Light colours: the PS2's copy (the GameCube's levels) stays like the
        // GameCube's turned to the PC's colours, so every pair is taken.
        for (u32 i = 0; i < 64; i++)
            p.AddRgba8Texture(64, 64, [i](u32 x, u32 y) {
                return (224 + (x + i) % 32) << 24 | (224 + y / 2) << 16 | (224 + (x ^ y) % 32) << 8 | 255;
            });
        std::filesystem::create_directories(s_dir + c.folder);
        PackWriter::WriteArchive(s_dir + c.folder, "mixb", a);
    }
    setenv("ZOLT_MIX_GC", (s_dir + "/gc").c_str(), 1);
    setenv("ZOLT_MIX_PC", (s_dir + "/pc").c_str(), 1);
    setenv("ZOLT_MIX_PS2", (s_dir + "/ps2").c_str(), 1);
    setenv("ZOLT_QDL_DIR", (s_dir + "/qdl").c_str(), 1);
}

bool Mix(const char* text)
{
    const std::string recipe = s_dir + "/r.jsonc";
    if (FILE* f = fopen(recipe.c_str(), "wb")) {
        fputs(text, f);
        fclose(f);
    }
    PortMix_Clear();
    char err[256];
    const bool ok = Port_MixSetup(recipe.c_str(), 0, Folder, err, sizeof err) != 0;
    // Every load converts and mixes anew: the pack cache would place the first load's result.
    Qdl_SetModes(0, 0);
    return ok;
}

void Load(benchmark::State& state)
{
    DataPack pack{};
    PortMix_Stats() = PortMixStats{};
    for (auto _ : state) {
        if (!DataPack_LoadFile("mixb", &pack, 0, 1))
            state.SkipWithError("the pack did not load");
        benchmark::DoNotOptimize(pack.base.v);
        DataPack_ReleaseDataPack(&pack);
    }
    DataPack_CloseFiles();
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
    // Textures taken from another release per load: 64 when every pair is taken.
    const PortMixStats& st = PortMix_Stats();
    state.counters["taken"] = double(st.texFrom[1] + st.texFrom[2]) / double(state.iterations());
}

void BM_MixedTextures(benchmark::State& state)
{
    Setup();
    if (!Mix(R"({"name": "b", "releases": ["gc", "pc", "ps2"], "look": "pc",
                 "base": [{"match": "*", "from": "gc"}], "assets": [{"match": "*", "from": "best"}]})"))
        state.SkipWithError("no mix");
    Load(state);
}
BENCHMARK(BM_MixedTextures)->Unit(benchmark::kMillisecond);

// The GameCube copy alone, in its own look: the hooks find nothing to do.
void BM_BaseCopyAlone(benchmark::State& state)
{
    Setup();
    if (!Mix(R"({"name": "b", "releases": ["gc"]})"))
        state.SkipWithError("no mix");
    Load(state);
}
BENCHMARK(BM_BaseCopyAlone)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
