// The display-list decoder and the immediate stream over any vertex format,
// any command bytes and any array indices. Indexed arrays sit at the very end
// of the arena, so an index that reads past it shows as a fault.
#include <cstring>

#include "gx_render.h"

namespace {

GXRenderer s_null = [] {
    GXRenderer t = g_gxNull;
    t.draw = [](const GXDrawCall* c) {
        // Touch every vertex handed over, as a renderer uploading them would.
        volatile f32 sink = 0;
        for (u32 i = 0; c->v && i < c->n; i++)
            sink = sink + c->v[i].pos[0];
    };
    return t;
}();

constexpr size_t kHeader = 21 + 3 * 21 + 2;
constexpr u32 kArrayBytes = 256;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_ready = false;
    if (!s_ready) {
        Port_InitHandles(1u << 20);
        g_gxr = &s_null;
        s_ready = true;
    }
    if (size < kHeader)
        return 0;
    GXInit(nullptr, 0);
    // Descriptors and format 0 from the input; the other formats keep u8 components.
    for (u32 a = 0; a < GX_VA_COUNT; a++)
        GXSetVtxDesc(a, data[a] & 3);
    for (u32 a = 0; a < GX_VA_COUNT; a++) {
        const u8* f = data + 21 + 3 * a;
        GXSetVtxAttrFmt(0, a, f[0] & 1, f[1] & 7, f[2] & 31);
    }
    const u8 stride = data[84];
    GXSetCurrentMtx(data[85]);
    data += kHeader;
    size -= kHeader;

    u8* arrays = g_portArena + g_portArenaSize - kArrayBytes;
    std::memcpy(arrays, data, size < kArrayBytes ? size : kArrayBytes);
    for (u32 a = 0; a < GX_VA_COUNT; a++)
        GXSetArray(a, arrays, stride);

    // Run twice: a decode into the cache, then a replay (or a second uncached run).
    GXCallDisplayList(data, static_cast<u32>(size));
    GXCallDisplayList(data, static_cast<u32>(size));
    Port_InvalidateDisplayLists(arrays, kArrayBytes);

    if (size >= 3) {
        GXBegin(data[0], data[1], static_cast<u16>(data[2] | data[1] << 8));
        for (size_t i = 3; i < size; i++)
            GXWGFifo_u8(data[i]);
    }
    return 0;
}
