// The game heap against glibc malloc/free, replaying one allocation trace.
//
// The trace is generated once from a fixed seed and shaped like a session of
// pack loads: many small records, some medium tables, a few large pack
// bodies, freed mostly in bursts (a pack released) and partly at random.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "port.h"
#include "sdk_os.h"

namespace {

struct Op {
    bool alloc;
    u32 slot; // which live block
    u32 size;
};

constexpr u32 kSlots = 4096;

std::vector<Op> MakeTrace()
{
    std::vector<Op> ops;
    std::vector<u32> live;
    std::vector<bool> used(kSlots, false);
    u32 lcg = 1;
    auto next = [&lcg] {
        lcg = lcg * 1103515245u + 12345u;
        return lcg >> 8;
    };
    u64 liveBytes = 0;
    std::vector<u32> sizes(kSlots, 0);
    for (int step = 0; step < 200000; step++) {
        u32 r = next() % 100;
        bool doAlloc = live.size() < 64 || (r < 55 && live.size() < kSlots - 1 && liveBytes < (80ull << 20));
        if (doAlloc) {
            u32 kind = next() % 1000;
            u32 size = kind < 850 ? 16 + next() % 500 : kind < 990 ? 4096 + next() % 61440 : (256u << 10) + next() % (2u << 20);
            u32 slot;
            do
                slot = next() % kSlots;
            while (used[slot]);
            used[slot] = true;
            sizes[slot] = size;
            liveBytes += size;
            live.push_back(slot);
            ops.push_back({true, slot, size});
        } else {
            // A release frees a run of the newest blocks; otherwise one at random.
            u32 n = r > 95 ? 1 + next() % 32 : 1;
            for (u32 i = 0; i < n && !live.empty(); i++) {
                size_t at = r > 95 ? live.size() - 1 : next() % live.size();
                u32 slot = live[at];
                live[at] = live.back();
                live.pop_back();
                used[slot] = false;
                liveBytes -= sizes[slot];
                ops.push_back({false, slot, 0});
            }
        }
    }
    for (u32 slot : live)
        ops.push_back({false, slot, 0});
    return ops;
}

const std::vector<Op>& Trace()
{
    static std::vector<Op> t = MakeTrace();
    return t;
}

void BM_GameHeap(benchmark::State& state)
{
    static bool s_init = false;
    if (!s_init) {
        Port_InitHandles(128u << 20);
        s_init = true;
    }
    const auto& ops = Trace();
    std::vector<void*> blocks(kSlots);
    for (auto _ : state) {
        OSInitAlloc(g_portArena, g_portArena + (128u << 20), 4);
        OSHeapHandle h = OSCreateHeap(g_portArena + (64u << 10), g_portArena + (128u << 20));
        for (const Op& op : ops) {
            if (op.alloc) {
                blocks[op.slot] = OSAllocFromHeap(h, op.size);
                if (!blocks[op.slot])
                    abort();
            } else {
                OSFreeToHeap(h, blocks[op.slot]);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * ops.size());
}

void BM_GlibcMalloc(benchmark::State& state)
{
    const auto& ops = Trace();
    std::vector<void*> blocks(kSlots);
    for (auto _ : state) {
        for (const Op& op : ops) {
            if (op.alloc) {
                blocks[op.slot] = malloc(op.size);
                benchmark::DoNotOptimize(blocks[op.slot]);
            } else {
                free(blocks[op.slot]);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * ops.size());
}

} // namespace

BENCHMARK(BM_GameHeap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlibcMalloc)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
