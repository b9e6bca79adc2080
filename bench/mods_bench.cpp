// Installing a 200 MB mod package and the scan that verifies it, beside the
// system's own tools on the same bytes in the same run: `cp` of the package
// and `sha256sum` of the installed files. The package (eight 25 MB files of
// pseudo-random bytes and the manifests) is made once in a temporary folder.
// Counters: the seconds of each and the ratios install/cp and scan/sha256sum
// (below 1: ours is faster). The install syncs every file and folder it
// writes; cp does not.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "fileio.h"
#include "mods.h"
#include "mods_writer.h"
#include "test_env.h"

namespace {

constexpr int kFiles = 8;
constexpr size_t kFileBytes = 25u << 20;

struct Data {
    std::string root, package, mods;
};

const Data& Made()
{
    static const Data data = [] {
        Data d;
        d.root = TestEnv::MakeTempDir("mods-bench");
        d.package = d.root + "/big.qmod";
        d.mods = d.root + "/mods/";
        ModsWriter::Mod m;
        m.id = "uid://bench";
        u32 x = 2463534242u;
        for (int f = 0; f < kFiles; f++) {
            std::string bytes(kFileBytes, '\0');
            for (size_t i = 0; i < bytes.size(); i += 4) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                memcpy(&bytes[i], &x, 4);
            }
            m.files.push_back({"data/part" + std::to_string(f) + ".bin", std::move(bytes)});
        }
        TestEnv::WriteFile(d.package, ModsWriter::Package(m));
        setenv("ZOLT_MODS_DIR", d.mods.c_str(), 1);
        return d;
    }();
    return data;
}

double Seconds(const std::function<void()>& fn)
{
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_InstallAndScan200MB(benchmark::State& state)
{
    const Data& d = Made();
    const std::string copy = d.root + "/copy.qmod";
    const std::string sum = "sha256sum " + d.mods + "bench/data/*.bin " + d.mods + "bench/*.json* >/dev/null";
    double install = 0, scan = 0, cp = 0, sha = 0;
    for (auto _ : state) {
        Port_RemoveTree(d.mods.c_str());
        remove(copy.c_str());
        char err[512];
        const double i = Seconds([&] {
            if (!Port_ModsInstall(d.package.c_str(), err, sizeof err))
                state.SkipWithError(err);
        });
        const double s = Seconds([&] {
            if (Port_ModsScan() != 1 || !Port_ModsInfo(0)->checked)
                state.SkipWithError("the installed mod is not checked");
        });
        const double c = Seconds([&] { benchmark::DoNotOptimize(system(("cp " + d.package + " " + copy).c_str())); });
        const double h = Seconds([&] { benchmark::DoNotOptimize(system(sum.c_str())); });
        state.SetIterationTime(i + s);
        install += i;
        scan += s;
        cp += c;
        sha += h;
    }
    const double n = double(state.iterations());
    state.counters["install_s"] = install / n;
    state.counters["scan_s"] = scan / n;
    state.counters["cp_s"] = cp / n;
    state.counters["sha256sum_s"] = sha / n;
    state.counters["install_per_cp"] = install / cp;
    state.counters["scan_per_sha256sum"] = scan / sha;
    state.SetBytesProcessed(int64_t(n) * int64_t(kFiles) * int64_t(kFileBytes));
}
BENCHMARK(BM_InstallAndScan200MB)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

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
