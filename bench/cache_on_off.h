// Benchmarks of a cache against running without it: the "CacheOff" runs go in
// a child process with the switch `offVariable` set (the cache reads it once),
// then the "CacheOn" runs in this one, so both land in one run's output.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

inline void RunFiltered(int argc, char** argv, const char* filter)
{
    std::vector<char*> args(argv, argv + argc);
    std::string f = std::string("--benchmark_filter=") + filter;
    args.push_back(f.data());
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

inline int RunCacheOnOff(int argc, char** argv, const char* offVariable)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        setenv(offVariable, "1", 1);
        RunFiltered(argc, argv, "CacheOff");
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    RunFiltered(argc, argv, "CacheOn");
    return 0;
}

} // namespace bench
