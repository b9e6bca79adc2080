// Frame pacing jitter: 600 frames at 60 Hz with about 2 ms of work each, through
// the retrace pacing and through a plain absolute-deadline sleep loop, on a
// quiet machine and with every logical processor kept busy by another thread.
// Reports the median and 99th percentile of |frame interval - period| in
// microseconds. One run's 99th percentile is the 6th worst frame of 600, so a
// single stray wake-up moves it threefold: compare the two loops with
//   --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//   --benchmark_report_aggregates_only=true
// and read the medians.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#ifdef __linux__
#include <sys/prctl.h>
#endif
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

// One spinning thread per logical processor while it lives (none for `on` false).
class Busy {
public:
    explicit Busy(bool on)
    {
        for (int i = 0; on && i < SDL_GetNumLogicalCPUCores(); i++)
            threads_.emplace_back([this] {
                volatile u64 sink = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    sink = sink + 1;
            });
    }
    ~Busy()
    {
        stop_ = true;
        for (std::thread& t : threads_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

void BM_RetracePacing(benchmark::State& state)
{
    g_port.maxFps = 60;
    Busy busy(state.range(0) != 0);
    for (auto _ : state) {
        VIInit();
        Report(state, Jitter([] { VI_PortPace(); }));
    }
}

void BM_PlainDeadlineSleep(benchmark::State& state)
{
    // The timer slack the thread had before the retrace pacing set its own.
#ifdef __linux__
    prctl(PR_SET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
#endif
    Busy busy(state.range(0) != 0);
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

// Argument 1: every logical processor busy.
BENCHMARK(BM_RetracePacing)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDeadlineSleep)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
