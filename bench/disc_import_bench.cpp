// The launcher's long jobs beside the system's tools on the same bytes in the
// same run: the PS2 disc import of a 256 MB image against `cp` of the image,
// the PC disc's cabinet against `cabextract`, and the conversion run (`game
// --convert-qdl`, a child with a display) over a testland copy grown to about
// 200 packs against reading its archives raw. Counters: seconds, MB/s or
// packs/s, and the ratios ours/theirs (below 1: ours is faster). Our imports
// leave every file synced to the disk before they count as done, so the
// tools' side is timed with the same: `cp` then `sync` of the copy, and
// `cabextract` then `sync` of the files it wrote (one fsync a file).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cabinet_writer.h"
#include "fileio.h"
#include "iso_image_writer.h"
#include "pcdisc.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

// Each benchmark prepares its input once in static locals, then times our job and the system's
// tool in turn for three iterations. Only our time is handed to the library, so the tool's time
// shows up in the counters alone. Old output is deleted outside the timed parts, so each pass
// writes afresh. The sums cover all iterations: dividing by the iteration count gives seconds per
// pass, while the ratios use the sums as they are. main wraps the runs in the test environment's
// start and end.
constexpr int kFiles = 8;
// Eight files of 32 MiB make the 256 MB in the benchmark's name.
constexpr size_t kFileBytes = 32u << 20;

// Wall time, not processor time: the tools run as child processes and the syncs wait for the disk,
// and neither would show in this process's own processor time.
double Seconds(const std::function<void()>& fn)
{
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A xorshift generator, so a seed gives the same bytes on each run. The seed must not be zero,
// which would yield only zeros. Whole groups of four are filled: with n = 10, the last two bytes
// stay zero.
std::vector<uint8_t> Noise(size_t n, uint32_t x)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i + 4 <= n; i += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        memcpy(&v[i], &x, 4);
    }
    return v;
}

// Text-like bytes that deflate the way game data does (about 3:1).
std::vector<uint8_t> Words(size_t n, uint32_t x)
{
    static const char* const kWords[] = {"car ", "track ", "quadrant ", "texture ", "sound ", "pack ", "world ", "\n"};
    std::vector<uint8_t> v;
    v.reserve(n);
    while (v.size() < n) {
        x = x * 1103515245u + 12345u;
        // The word is chosen from bits 16 to 18, because the lowest bits of such a generator
        // repeat quickly: the bottom three come round every 8 steps.
        const char* w = kWords[(x >> 16) % 8];
        v.insert(v.end(), w, w + strlen(w));
    }
    // The last word may run past n and is cut here: "car " and "quadrant " make 13 bytes, of which
    // n = 10 keeps the first 10.
    v.resize(n);
    return v;
}

void BM_ImportPS2Disc256MB(benchmark::State& state)
{
    static const std::string root = TestEnv::MakeTempDir("disc-bench");
    static const std::string image = [] {
        TestIso::IsoImageWriter w;
        std::vector<uint8_t> share(4096, 0);
        share[8] = 183;
        w.AddFile("QPS/ENGLISH/FK_share.qps", share);
        // The seed moves on by one for each file, so the eight files hold different bytes.
        for (int f = 0; f < kFiles; f++)
            w.AddFile("QPS/ENGLISH/worlds/part" + std::to_string(f) + ".qps", Noise(kFileBytes, 2463534242u + f));
        const std::string path = root + "/ps2.iso";
        TestIso::Save(path, w.Build());
        return path;
    }();
    double ours = 0, cp = 0;
    for (auto _ : state) {
        const std::string pref = root + "/pref/";
        Port_RemoveTree(pref.c_str());
        fs::create_directories(pref);
        char dest[1200], err[256];
        std::atomic<int> files{0};
        const double o = Seconds([&] {
            if (!Port_ImportPS2Disc(image.c_str(), pref.c_str(), dest, sizeof dest, &files, nullptr, err, sizeof err))
                state.SkipWithError(err);
        });
        const double c = Seconds([&] {
            const std::string copy = root + "/copy.iso";
            benchmark::DoNotOptimize(system(("cp " + image + " " + copy + " && sync " + copy).c_str()));
        });
        remove((root + "/copy.iso").c_str());
        // UseManualTime below makes this value the reported time, so it has to be set in each
        // iteration.
        state.SetIterationTime(o);
        ours += o;
        cp += c;
    }
    const double n = double(state.iterations());
    // Counts the eight large files and leaves out the 4 KiB one. Three passes in 1.5 seconds
    // altogether would give 256 * 3 / 1.5 = 512 MB/s.
    const double mb = double(kFiles) * double(kFileBytes) / (1 << 20);
    state.counters["import_s"] = ours / n;
    state.counters["cp_s"] = cp / n;
    state.counters["import_MBps"] = mb * n / ours;
    state.counters["import_per_cp"] = ours / cp;
}
// The count is fixed at three, so the library doesn't call the function repeatedly to find one
// that fills its usual minimum time.
BENCHMARK(BM_ImportPS2Disc256MB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CabinetAgainstCabextract(benchmark::State& state)
{
    // Checked ahead of the static input, so a machine without the tool doesn't spend time building
    // the cabinet.
    if (!TestEnv::HaveProgram("cabextract")) {
        state.SkipWithError("cabextract is not installed");
        return;
    }
    static const std::string root = TestEnv::MakeTempDir("cab-bench");
    // The unpacked size, 64 MiB, from which the rate is worked out; it must match the four files
    // of 16 MiB added below.
    static const size_t bytes = 4 * (16u << 20);
    static const std::vector<uint8_t> cab = [] {
        TestCab::CabinetWriter w;
        for (int f = 0; f < 4; f++)
            w.AddFile("part" + std::to_string(f) + ".qpc", Words(16u << 20, 7u + f));
        return w.Build();
    }();
    // The tool needs the cabinet as a file, while ExtractCab is given the bytes in memory.
    TestEnv::WriteFile(root + "/t.cab", cab);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const std::string a = root + "/ours", b = root + "/theirs";
        Port_RemoveTree(a.c_str());
        Port_RemoveTree(b.c_str());
        // Only our folder is made here; cabextract creates the one named by -d itself.
        fs::create_directories(a);
        char err[256];
        const double o = Seconds([&] {
            if (!pcdisc::ExtractCab(cab.data(), cab.size(), a.c_str(), nullptr, nullptr, err, sizeof err))
                state.SkipWithError(err);
        });
        const double t = Seconds([&] {
            benchmark::DoNotOptimize(
                system(("cabextract -q -d " + b + " " + root + "/t.cab && sync " + b + "/*").c_str()));
        });
        state.SetIterationTime(o);
        ours += o;
        theirs += t;
    }
    const double n = double(state.iterations());
    state.counters["extract_s"] = ours / n;
    state.counters["cabextract_s"] = theirs / n;
    state.counters["extract_MBps"] = double(bytes) / (1 << 20) * n / ours;
    state.counters["extract_per_cabextract"] = ours / theirs;
}
BENCHMARK(BM_CabinetAgainstCabextract)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ConvertRun200Packs(benchmark::State& state)
{
    if (!getenv("DISPLAY")) {
        state.SkipWithError("the conversion run needs a display (DISPLAY)");
        return;
    }
    static const std::string root = TestEnv::MakeTempDir("convert-bench");
    // Builds the data and runs one untimed conversion just to learn the number of packs. Being
    // static, the count is found once and kept.
    static const int packs = [] {
        const std::string data = root + "/pc";
        TestEnv::Run(TestEnv::BinDir() + "/make-testland --model drive --layout pc " + data + " >/dev/null 2>&1");
        // Eight more sets of every archive in folders of their own: about 200 packs.
        for (int s = 1; s <= 8; s++) {
            const std::string set = data + "/set" + std::to_string(s);
            fs::create_directories(set);
            // This listing doesn't go into subfolders, so the sets already made aren't copied
            // again. The originals and eight copies make nine times the archives: 22 of them would
            // become 198.
            for (const auto& e : fs::directory_iterator(data))
                if (e.path().extension() == ".qpc")
                    fs::copy_file(e.path(), set + "/" + e.path().filename().string());
        }
        std::string out;
        // The cd makes "pc", "P" and "count.part" paths under root, and SDL's dummy driver needs
        // no sound device. Only the last line of output is kept, as that is where the final count
        // is read.
        TestEnv::Run("cd " + root + " && SDL_AUDIO_DRIVER=dummy ZOLT_PREF_DIR=P " + TestEnv::BinDir() +
                         "/game --convert-qdl count.part --data pc 2>/dev/null | tail -1",
                     &out);
        // If the line doesn't match, done stays 0, and the check below then skips the benchmark.
        unsigned done = 0, total = 0;
        sscanf(out.c_str(), "@convert %u %u done", &done, &total);
        return int(done);
    }();
    if (packs <= 0) {
        state.SkipWithError("the conversion run failed");
        return;
    }
    double ours = 0, raw = 0;
    for (auto _ : state) {
        Port_RemoveTree((root + "/out.part").c_str());
        const double o = Seconds([&] {
            if (TestEnv::Run("cd " + root + " && SDL_AUDIO_DRIVER=dummy ZOLT_PREF_DIR=P " + TestEnv::BinDir() +
                             "/game --convert-qdl out.part --data pc >/dev/null 2>&1") != 0)
                state.SkipWithError("the conversion run failed");
        });
        // find goes into the set folders too, so the same archives are read as were converted. The
        // "+" hands many files to each cat, which keeps process starts from weighing on the time.
        const double r = Seconds([&] {
            benchmark::DoNotOptimize(system(("find " + root + "/pc -name '*.qpc' -exec cat {} + >/dev/null").c_str()));
        });
        state.SetIterationTime(o);
        ours += o;
        raw += r;
    }
    const double n = double(state.iterations());
    state.counters["packs"] = packs;
    state.counters["convert_s"] = ours / n;
    state.counters["read_raw_s"] = raw / n;
    // With 200 packs, three passes in 60 seconds altogether give 10 packs a second.
    state.counters["packs_per_s"] = packs * n / ours;
    state.counters["convert_per_read_raw"] = ours / raw;
}
BENCHMARK(BM_ConvertRun200Packs)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Written out instead of using BENCHMARK_MAIN, which leaves no place for the calls that must
    // come before and after the runs.
    TestEnv::StartProcess(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TestEnv::EndProcess();
    return 0;
}
