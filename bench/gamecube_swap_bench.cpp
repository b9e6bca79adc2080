// Converting a GameCube pack of about 4 MB (item records, their names, shared
// slave lists and geometry) through the claim map, against one 32-bit swap
// pass over the same bytes, in one run; each iteration starts from a fresh
// copy of the big-endian bytes in both.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "data_pack.h"
#include "pack_writer.h"
#include "port.h"
#include "port_swap.h"

namespace {

struct Input {
    std::vector<u8> blob;
    std::vector<u32> pointers; // big-endian, as read
};

const Input& Pack()
{
    static Input in;
    if (!in.blob.empty())
        return in;
    Port_InitHandles(64u << 20);
    constexpr u32 kItems = 40000;
    PackWriter::Pack p;
    p.type = DATAPACK_ITEM;
    p.BeginScripts(kItems);
    for (u32 i = 0; i < kItems; i++) {
        ItemRecord r{};
        r.type = u8(i);
        r.value = u16(i);
        r.radius = 1.0f;
        r.slaves.count = 0;
        const u32 at = p.data.Record(r);
        p.SetScript(i, at, i);
        p.data.Link(at, &ItemRecord::names, p.data.Text("item_" + std::to_string(i)));
        // Geometry-like words and floats that nothing types.
        for (u32 w = 0; w < 8; w++)
            p.data.F32(float(w));
    }
    in.blob = p.data.Emit(true);
    for (u32 o : p.data.Pointers())
        in.pointers.push_back(Port_Swap32(o));
    return in;
}

void BM_PackData(benchmark::State& state)
{
    const Input& in = Pack();
    std::vector<u8> blob(in.blob.size());
    std::vector<u32> pointers(in.pointers.size());
    strcpy(g_portSwapPackName, "bench#2");
    for (auto _ : state) {
        memcpy(blob.data(), in.blob.data(), blob.size());
        memcpy(pointers.data(), in.pointers.data(), 4 * pointers.size());
        g_portSwapPackType = DATAPACK_ITEM;
        g_portSwapNumTextureRelocs = 0;
        PortSwap_PackData(nullptr, 0, blob.data(), u32(blob.size()), nullptr, 0, pointers.data(),
                          u32(pointers.size()), 0, 0, 0, 0, 0, 0);
        benchmark::DoNotOptimize(blob.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
}
BENCHMARK(BM_PackData)->Unit(benchmark::kMillisecond);

void BM_Swap32(benchmark::State& state)
{
    const Input& in = Pack();
    std::vector<u8> blob(in.blob.size());
    for (auto _ : state) {
        memcpy(blob.data(), in.blob.data(), blob.size());
        Port_SwapArray32(blob.data(), u32(blob.size() / 4));
        benchmark::DoNotOptimize(blob.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
}
BENCHMARK(BM_Swap32)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
