// Drawing a converted level of 50,000 triangles group by group, with the mesh
// cache and without it (ZOLT_NO_MESHCACHE=1), in one run: CPU time per frame
// with a renderer that only counts. The cache mode is read once per process,
// so the run without it is a child.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cache_on_off.h"
#include "gx_render.h"
#include "sdk_os.h"
#include "test_arena.h"

namespace {

// A strip-like level is built once in the game heap, then each iteration draws all its groups
// through a renderer table whose draw call only adds up vertex counts. Both benchmarks run this
// same path; what differs is the environment of the process they run in.
u64 s_vertices;
// Its address stands in for each mesh handle: non-null, and with nothing behind it to free, which
// is why meshDestroy is empty.
int s_handle;
GXRenderer s_null = [] {
    GXRenderer t = g_gxNull;
    t.draw = [](const GXDrawCall* c) { s_vertices += c->n; };
    t.meshIndices = [](const u16*, u32) -> void* { return &s_handle; };
    t.meshVertices = [](const GXMeshVertex*, u32, int, void*) -> void* { return &s_handle; };
    t.meshDestroy = [](void*) {};
    return t;
}();

constexpr u32 kVerts = 25000;
constexpr u32 kGroups = 50;
constexpr u32 kTrisPerGroup = 1000;

struct Level {
    f32* pos;
    f32* nrm;
    u8* clr;
    f32* uv;
    u16* lists[kGroups];
    GXPortMesh mesh{};
};

// The mesh calls this back with the Level pointer it was given, so that Level must outlive the
// mesh; Build keeps it static.
const u16* GroupIdx(const void* level, u32 group, u32* count)
{
    *count = 3 * kTrisPerGroup;
    return static_cast<const Level*>(level)->lists[group];
}

Level& Build()
{
    static Level l;
    // A set position pointer marks the level as built.
    if (l.pos)
        return l;
    TestEnv::EnsureGameHeap();
    // 36 bytes a vertex and 6 a triangle: 900,000 + 300,000 = 1,200,000 bytes in one block. The
    // float arrays come first, then colours, then indices, which keeps each array aligned.
    const u32 bytes = kVerts * (12 + 12 + 4 + 8) + kGroups * kTrisPerGroup * 6;
    u8* block = static_cast<u8*>(OSAllocFromHeap(__OSCurrHeap, bytes));
    l.pos = reinterpret_cast<f32*>(block);
    l.nrm = l.pos + 3 * kVerts;
    l.uv = l.nrm + 3 * kVerts;
    l.clr = reinterpret_cast<u8*>(l.uv + 2 * kVerts);
    for (u32 i = 0; i < kVerts; i++) {
        for (u32 k = 0; k < 3; k++) {
            l.pos[3 * i + k] = f32((i * 7 + k) % 977) * 0.25f;
            l.nrm[3 * i + k] = k == 2 ? 1.0f : 0.0f;
        }
        l.uv[2 * i] = f32(i % 64) / 64;
        l.uv[2 * i + 1] = f32(i / 64 % 64) / 64;
        const u8 c[4] = {u8(i), u8(i >> 8), 128, 255};
        memcpy(l.clr + 4 * i, c, 4);
    }
    u16* idx = reinterpret_cast<u16*>(l.clr + 4 * kVerts);
    for (u32 g = 0; g < kGroups; g++) {
        l.lists[g] = idx;
        for (u32 t = 0; t < kTrisPerGroup; t++) {
            // Groups start 500 vertices apart but span about 1,000, so neighbours share half. The
            // modulus keeps v + 2 within the last vertex, 24,999: group 49 starts at 24,500 and
            // wraps to 0 at t = 498.
            const u32 v = (g * kTrisPerGroup / 2 + t) % (kVerts - 2);
            *idx++ = u16(v);
            *idx++ = u16(v + 1);
            *idx++ = u16(v + 2);
        }
    }
    l.mesh = GXPortMesh{l.pos, l.nrm, l.clr, l.uv, 12, 12, 4, 8, nullptr, 0, &l, kGroups, GroupIdx};
    return l;
}

void DrawLevel(benchmark::State& state)
{
    Level& l = Build();
    g_gxr = &s_null;
    GXInit(nullptr, 0);
    // Cleared on each call, or vertices from an earlier trial run would count towards this run's
    // items.
    s_vertices = 0;
    for (auto _ : state)
        for (u32 g = 0; g < kGroups; g++)
            GX_PortDrawGroup(&l.mesh, g, GX_PORT_USE_NRM | GX_PORT_USE_CLR | GX_PORT_USE_UV);
    state.SetItemsProcessed(static_cast<int64_t>(s_vertices));
    state.counters["triangles/frame"] = double(kGroups * kTrisPerGroup);
}

void BM_MeshCacheOn(benchmark::State& state) { DrawLevel(state); }
void BM_MeshCacheOff(benchmark::State& state) { DrawLevel(state); }
BENCHMARK(BM_MeshCacheOn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeshCacheOff)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return bench::RunCacheOnOff(argc, argv, "ZOLT_NO_MESHCACHE"); }
