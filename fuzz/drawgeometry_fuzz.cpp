// Fuzzes model records through the geometry back end: the input is a pointer
// count, the pointer-slot offsets and a blob whose start is a Geometry
// record. A model that passes the checks named-geometry files get is queued
// and drawn with one view (groups, alpha groups, shadows), skinned, and in
// split screen, on the null renderer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_drawing.h"
#include "geometry.h"
#include "gx_render.h"
#include "math3d.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartDrawing();
    return 0;
}

namespace {

void DrawAlphaGroups()
{
    for (s32 pass = 1; pass >= 0; pass--) {
        g_onebitflag = pass;
        for (u32 i = 0; i < g_pGDL->numAlphaGroups; i++)
            Render_DrawAlphaGroup(u16(i));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    u32 blobSize = 0;
    u8* blob = fuzz::PlaceInput(data, size, &blobSize);
    if (!blob)
        return 0;
    const u8 *lo, *hi;
    const Geometry* g = reinterpret_cast<const Geometry*>(blob);
    if (Port_HeapBlockAt(blob, &lo, &hi) && Geometry_Check(g, lo, hi)) {
        Matrix4 m = g_identity;
        m.v[3] = {0, 0, -5, 1};
        const u32 handle = Port_PtrToHandle(blob);

        g_CurrentViews = 1;
        Gfx_SetRenderWindow(0);
        Gfx_BeginScene();
        Gfx_DrawGeometry(handle, &m);
        Render_GeometryList();
        DrawAlphaGroups();
        const Matrix4 bones[2] = {m, g_identity};
        Gfx_DrawAnimGeometryAux(g, bones, 2, nullptr);

        g_CurrentViews = 0b110;
        Gfx_BeginScene();
        DisplayList_ClearBuckets();
        Gfx_DrawGeometry(handle, &m);
        DisplayList_RenderGXList();
        Render_GeometryListSplitScreen();
        DrawAlphaGroups();
        Gfx_DrawAnimGeometryAux(g, bones, 2, &m);
        g_CurrentViews = 1;
        Gfx_SetRenderWindow(0);

        // Last: the shadow pass writes the edges' types.
        Gfx_BeginScene();
        Gfx_DrawGeometry(handle, &m);
        Render_DrawShadows();
    }
    GX_MeshInvalidate(blob, blobSize);
    Deallocate(blob);
    return 0;
}
