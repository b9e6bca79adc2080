// The mixed build's run (`game --mix-build` of testland's two-release recipe,
// every pack loaded twice) against the conversion run (`game --convert-qdl`)
// of its GameCube copy, the base of most of its packs, in the same run; both
// children with a display. Counters: packs/s of each and the ratio of their
// seconds per pack (above 1: the mixed build is slower per pack).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "fileio.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

double Seconds(const std::function<void()>& fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The packs a run's output reports: "mix: N packs converted" or the last "@convert N M done".
unsigned PacksOf(const std::string& out, bool mix)
{
    unsigned n = 0, total = 0;
    if (mix) {
        const size_t at = out.find(" packs converted for ");
        if (at != std::string::npos)
            sscanf(out.c_str() + out.rfind("mix: ", at), "mix: %u packs converted", &n);
    } else {
        const size_t at = out.rfind("@convert ");
        if (at != std::string::npos)
            sscanf(out.c_str() + at, "@convert %u %u done", &n, &total);
    }
    return n;
}

void BM_MixBuildAgainstConvert(benchmark::State& state)
{
    if (!getenv("DISPLAY")) {
        state.SkipWithError("the child runs need a display (DISPLAY)");
        return;
    }
    static const std::string root = TestEnv::MakeTempDir("mix-build-bench");
    static const bool made =
        TestEnv::Run(TestEnv::BinDir() + "/make-testland --model drive --releases " + root + "/R >/dev/null 2>&1") == 0;
    if (!made) {
        state.SkipWithError("make-testland failed");
        return;
    }
    const std::string env = "cd " + root + " && SDL_AUDIO_DRIVER=dummy ZOLT_PREF_DIR=R/pref " + TestEnv::BinDir();
    double mixS = 0, convS = 0;
    unsigned mixPacks = 0, convPacks = 0;
    for (auto _ : state) {
        Port_RemoveTree((root + "/R/pref/qdl").c_str());
        Port_RemoveTree((root + "/out.part").c_str());
        std::string out;
        const double m = Seconds([&] {
            if (TestEnv::Run(env + "/game --mix-build R/two.jsonc 2>&1", &out) != 0)
                state.SkipWithError("the mixed build failed");
        });
        mixPacks = PacksOf(out, true);
        const double c = Seconds([&] {
            if (TestEnv::Run(env + "/game --convert-qdl out.part --data R/gc 2>/dev/null", &out) != 0)
                state.SkipWithError("the conversion run failed");
        });
        convPacks = PacksOf(out, false);
        state.SetIterationTime(m);
        mixS += m;
        convS += c;
    }
    if (!mixPacks || !convPacks) {
        state.SkipWithError("a run reported no packs");
        return;
    }
    const double n = double(state.iterations());
    state.counters["mix_packs"] = mixPacks;
    state.counters["convert_packs"] = convPacks;
    state.counters["mix_build_s"] = mixS / n;
    state.counters["convert_s"] = convS / n;
    state.counters["mix_packs_per_s"] = mixPacks * n / mixS;
    state.counters["convert_packs_per_s"] = convPacks * n / convS;
    state.counters["mix_per_convert_per_pack"] = (mixS / mixPacks) / (convS / convPacks);
}
BENCHMARK(BM_MixBuildAgainstConvert)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    TestEnv::StartProcess(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TestEnv::EndProcess();
    return 0;
}
