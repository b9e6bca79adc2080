// Resolving 32-bit handles: the inline arena path and the registry path,
// against a plain pointer load and a hash-map lookup doing the same job.
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "port.h"

namespace {

// Fixture picks 4,096 pseudo-random ints from one host array and keeps each as a pointer, a
// registry handle and a map entry, plus an arena handle at the same offset. Four benchmarks sum
// the ints behind these in the same order, so they differ in how the address is found. The last
// one times the opposite direction, from pointer to handle.
constexpr int kCount = 4096;

struct Fixture {
    std::vector<int*> ptrs;         // host records, as raw pointers
    std::vector<u32> arenaHandles;  // records inside the arena
    std::vector<u32> registryHandles;
    std::unordered_map<u32, int*> map;
    std::vector<int> host;

    // Sizes host to 65,536 zeroed ints before the body runs. It must not be resized later, since
    // ptrs, the map and the registry handles refer to its elements.
    Fixture() : host(kCount * 16)
    {
        Port_InitHandles(64u << 20);
        u32 lcg = 12345;
        for (int i = 0; i < kCount; i++) {
            lcg = lcg * 1103515245u + 12345u;
            // Drops the low 8 bits, which repeat with short periods in this kind of generator. An
            // index can come up more than once.
            u32 index = (lcg >> 8) % host.size();
            int* h = &host[index];
            ptrs.push_back(h);
            u32 reg = Port_PtrToHandle(h);
            registryHandles.push_back(reg);
            map[reg] = h;
            // Same spread as the host records, so both touch the same amount of cache.
            arenaHandles.push_back(PORT_ARENA_BASE + index * sizeof(int));
        }
    }
};

Fixture& F()
{
    static Fixture f;
    return f;
}

void BM_RawPointer(benchmark::State& state)
{
    auto& f = F();
    for (auto _ : state) {
        int sum = 0;
        for (int* p : f.ptrs)
            sum += *p;
        // Counts the sum as used, so the loads cannot be optimised away.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_ArenaHandle(benchmark::State& state)
{
    auto& f = F();
    for (auto _ : state) {
        int sum = 0;
        for (u32 h : f.arenaHandles)
            sum += *Port_Resolve<int>(h);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_RegistryHandle(benchmark::State& state)
{
    auto& f = F();
    for (auto _ : state) {
        int sum = 0;
        for (u32 h : f.registryHandles)
            sum += *Port_Resolve<int>(h);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_UnorderedMap(benchmark::State& state)
{
    auto& f = F();
    for (auto _ : state) {
        int sum = 0;
        // The result of find needs no end check, because the fixture entered each of these handles
        // in the map.
        for (u32 h : f.registryHandles)
            sum += *f.map.find(h)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_RegistryHandleOfPointer(benchmark::State& state)
{
    auto& f = F();
    for (auto _ : state) {
        u32 x = 0;
        for (int* p : f.ptrs)
            x ^= Port_PtrToHandle(p);
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

} // namespace

BENCHMARK(BM_RawPointer);
BENCHMARK(BM_ArenaHandle);
BENCHMARK(BM_RegistryHandle);
BENCHMARK(BM_UnorderedMap);
BENCHMARK(BM_RegistryHandleOfPointer);
BENCHMARK_MAIN();
