// Reading a save from the JSON save store: while its six candidate files stay
// unchanged a read is served from the cache (a handful of file-information
// calls and a copy); after the cache is dropped it hashes, parses and checks
// the text again. A full save of this game's kind (about 55 KB of text).
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "port_saves.h"
#include "save_writer.h"
#include "test_env.h"

namespace {

void Quiet(void*, int, SDL_LogPriority, const char*) {}

// The save, written once into the run's own preference folder.
const std::vector<u8>& Stored()
{
    static const std::vector<u8> file = [] {
        SDL_SetLogOutputFunction(Quiet, nullptr);
        std::vector<u8> f = SaveWriter::Bytes(*SaveWriter::Full(SaveWriter::Kind::Zolt));
        if (!Port_SavesWrite("zolt", f.data(), u32(f.size())))
            abort();
        return f;
    }();
    return file;
}

void BM_SavesReadCached(benchmark::State& state)
{
    std::vector<u8> buf(Stored().size());
    for (auto _ : state)
        benchmark::DoNotOptimize(Port_SavesRead("zolt", buf.data(), u32(buf.size())));
}
BENCHMARK(BM_SavesReadCached);

void BM_SavesReadParsed(benchmark::State& state)
{
    std::vector<u8> buf(Stored().size());
    for (auto _ : state) {
        Port_SavesForget();
        benchmark::DoNotOptimize(Port_SavesRead("zolt", buf.data(), u32(buf.size())));
    }
}
BENCHMARK(BM_SavesReadParsed);

} // namespace

int main(int argc, char** argv)
{
    TestEnv::StartProcess(argc, argv); // a preference folder of its own, removed at the end
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TestEnv::EndProcess();
    return 0;
}
