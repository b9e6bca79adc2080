// The stamp walk of every mixed start: Port_MixSetup over three release
// folders of 2,000 pack files each (plus as many other files), against a
// plain recursive stat of the same folders, in one run. The ratio of the two
// is what the setup costs beyond listing the files once.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <string>

#include "mix.h"
#include "port_services.h"

namespace {

const std::string& Releases()
{
    static const std::string root = [] {
        char tmpl[] = "/tmp/mix_setup_bench.XXXXXX";
        const std::string dir = mkdtemp(tmpl);
        const char* exts[3] = {".qgc", ".qpc", ".qps"};
        const char* keys[3] = {"gc", "pc", "ps2"};
        for (int r = 0; r < 3; r++) {
            for (int i = 0; i < 2000; i++) {
                const std::string sub = dir + "/" + keys[r] + "/d" + std::to_string(i % 40);
                std::filesystem::create_directories(sub);
                for (const char* ext : {exts[r], ".thp"})
                    if (FILE* f = fopen((sub + "/f" + std::to_string(i) + ext).c_str(), "wb")) {
                        fputs("pack", f);
                        fclose(f);
                    }
            }
        }
        const std::string recipe = dir + "/r.jsonc";
        if (FILE* f = fopen(recipe.c_str(), "wb")) {
            fputs("{\"name\": \"bench\"}", f);
            fclose(f);
        }
        setenv("ZOLT_MIX_GC", (dir + "/gc").c_str(), 1);
        setenv("ZOLT_MIX_PC", (dir + "/pc").c_str(), 1);
        setenv("ZOLT_MIX_PS2", (dir + "/ps2").c_str(), 1);
        setenv("ZOLT_QDL_DIR", (dir + "/qdl").c_str(), 1);
        // The string goes before the exit handlers run: the handler keeps its own copy.
        static char made[64];
        SDL_strlcpy(made, dir.c_str(), sizeof made);
        std::atexit([] { std::filesystem::remove_all(made); });
        return dir;
    }();
    return root;
}

char* Folder(const char* path) { return SDL_strdup(path); }

void BM_MixSetup(benchmark::State& state)
{
    const std::string recipe = Releases() + "/r.jsonc";
    char err[256];
    for (auto _ : state) {
        if (!Port_MixSetup(recipe.c_str(), 0, Folder, err, sizeof err))
            state.SkipWithError(err);
        benchmark::DoNotOptimize(Port_MixStamp());
        PortMix_Clear();
    }
    state.SetItemsProcessed(state.iterations() * 6000);
}
BENCHMARK(BM_MixSetup)->Unit(benchmark::kMillisecond);

u64 StatTree(const std::string& dir)
{
    u64 n = 0;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            continue;
        n += S_ISDIR(st.st_mode) ? StatTree(path) : u64(st.st_size);
    }
    closedir(d);
    return n;
}

void BM_PlainRecursiveStat(benchmark::State& state)
{
    const std::string root = Releases();
    for (auto _ : state)
        for (const char* key : {"gc", "pc", "ps2"})
            benchmark::DoNotOptimize(StatTree(root + "/" + key));
    state.SetItemsProcessed(state.iterations() * 6000);
}
BENCHMARK(BM_PlainRecursiveStat)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
