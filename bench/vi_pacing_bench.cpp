// Frame pacing jitter: 600 frames at 60 Hz with about 2 ms of work each, through
// the retrace pacing and through a plain absolute-deadline sleep loop. Reports
// the median and 99th percentile of |frame interval - period| in microseconds.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "port_state.h"
#include "sdk_vi.h"

namespace {

constexpr int kFrames = 600;
constexpr u64 kPeriod = 1000000000ull / 60;

void LightLoad()
{
    const u64 end = SDL_GetTicksNS() + 2000000;
    volatile u64 sink = 0;
    while (SDL_GetTicksNS() < end)
        sink = sink + 1;
}

template <class Wait> std::vector<double> Jitter(Wait wait)
{
    std::vector<double> us;
    us.reserve(kFrames);
    u64 last = SDL_GetTicksNS();
    for (int i = 0; i < kFrames; i++) {
        LightLoad();
        wait();
        const u64 now = SDL_GetTicksNS();
        us.push_back(std::fabs(static_cast<double>(now - last) - static_cast<double>(kPeriod)) / 1000.0);
        last = now;
    }
    std::sort(us.begin(), us.end());
    return us;
}

void Report(benchmark::State& state, const std::vector<double>& us)
{
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["max_us"] = us.back();
}

void BM_RetracePacing(benchmark::State& state)
{
    g_port.maxFps = 60;
    for (auto _ : state) {
        VIInit();
        Report(state, Jitter([] { VI_PortPace(); }));
    }
}

void BM_PlainDeadlineSleep(benchmark::State& state)
{
    for (auto _ : state) {
        u64 deadline = SDL_GetTicksNS() + kPeriod;
        Report(state, Jitter([&] {
                   const u64 now = SDL_GetTicksNS();
                   if (now < deadline)
                       std::this_thread::sleep_for(std::chrono::nanoseconds(deadline - now));
                   deadline += kPeriod;
               }));
    }
}

} // namespace

BENCHMARK(BM_RetracePacing)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDeadlineSleep)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
