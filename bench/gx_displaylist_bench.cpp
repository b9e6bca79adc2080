// Display-list decoding with the display-list cache on and off, in one run:
// vertices handed to the renderer per second for a pack-like list of indexed
// positions and normals with direct colours and texture coordinates. The
// cache mode is read once per process, so the run without it is a child.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cache_on_off.h"
#include "gx_render.h"

namespace {

u64 s_vertices;
GXRenderer s_null = [] {
    GXRenderer t = g_gxNull;
    t.draw = [](const GXDrawCall* c) { s_vertices += c->n; };
    return t;
}();

constexpr u32 kVerts = 4096;  // array entries
constexpr u32 kStrips = 64;   // strip commands per list
constexpr u32 kStripLen = 64; // vertices per strip

struct Scene {
    std::vector<f32> pos;
    std::vector<s8> nrm;
    std::vector<u8> list;
};

Scene& Build()
{
    static Scene s;
    if (!s.list.empty())
        return s;
    s.pos.resize(kVerts * 3);
    s.nrm.resize(kVerts * 3);
    for (u32 i = 0; i < kVerts * 3; i++) {
        s.pos[i] = static_cast<f32>(i % 977) * 0.25f;
        s.nrm[i] = static_cast<s8>(i * 7);
    }
    auto u8b = [&](u32 v) { s.list.push_back(static_cast<u8>(v)); };
    auto u16b = [&](u32 v) { u8b(v >> 8), u8b(v); };
    u32 idx = 0;
    for (u32 k = 0; k < kStrips; k++) {
        u8b(GX_TRIANGLESTRIP);
        u16b(kStripLen);
        for (u32 v = 0; v < kStripLen; v++, idx = (idx + 1) % kVerts) {
            u16b(idx);                 // position
            u16b(idx);                 // normal
            u8b(255), u8b(v), u8b(k), u8b(255); // colour
            u16b(v * 16), u16b(k * 16);         // texture coordinate
        }
    }
    while (s.list.size() % 32)
        u8b(0);
    return s;
}

void SetUpState(const Scene& s)
{
    g_gxr = &s_null;
    GXInit(nullptr, 0);
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_INDEX16);
    GXSetVtxDesc(GX_VA_NRM, GX_INDEX16);
    GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
    GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    GXSetVtxAttrFmt(0, GX_VA_POS, 1, GX_F32, 0);
    GXSetVtxAttrFmt(0, GX_VA_NRM, 0, GX_S8, 6);
    GXSetVtxAttrFmt(0, GX_VA_CLR0, 1, GX_RGBA8, 0);
    GXSetVtxAttrFmt(0, GX_VA_TEX0, 1, GX_S16, 8);
    GXSetArray(GX_VA_POS, s.pos.data(), 12);
    GXSetArray(GX_VA_NRM, s.nrm.data(), 3);
}

void RunList(benchmark::State& state)
{
    Scene& s = Build();
    SetUpState(s);
    s_vertices = 0;
    for (auto _ : state)
        GXCallDisplayList(s.list.data(), static_cast<u32>(s.list.size()));
    state.SetItemsProcessed(static_cast<int64_t>(s_vertices));
    state.counters["bytes/list"] = static_cast<double>(s.list.size());
}

void BM_DisplayListCacheOn(benchmark::State& state) { RunList(state); }
void BM_DisplayListCacheOff(benchmark::State& state) { RunList(state); }
BENCHMARK(BM_DisplayListCacheOn);
BENCHMARK(BM_DisplayListCacheOff);

} // namespace

int main(int argc, char** argv) { return bench::RunCacheOnOff(argc, argv, "ZOLT_NO_DLCACHE"); }
