// render_shadows.cpp -- shadow volumes: silhouette edges extruded away from a
// fixed light and counted in the frame's alpha, then one full-screen quad
// darkens every counted pixel.

#include <algorithm>
#include <cstring>

#include "component_watch.h"
#include "data_span.h"
#include "game_main.h"
#include "geometry.h"
#include "math3d.h"

// Draws shadows by counting layers of extruded volume in the frame and then darkening the counted
// pixels. For each shadow model Render_DrawShadows loads the world matrix, turns the light into
// model space, lets CreateSilhouette mark the edges and has DrawVolume extrude the marked ones in
// two blending passes. The marks live in the geometry's own edge records, which several draw
// entries may share, so one entry is marked and drawn before the next begins. After the last model
// the frame is copied into pShadowImage, which textures the final quad; without a shadow model
// both steps are skipped.
u8* pShadowImage;
GXTexObj ShadowTexture;

namespace {

constexpr u32 kVolumeColor = 0x00FF0004u; // R 0, G 255, B 0, A 4

void Vertex(f32 x, f32 y, f32 z)
{
    GXWGFifo_f32(x);
    GXWGFifo_f32(y);
    GXWGFifo_f32(z);
    GXWGFifo_u32(kVolumeColor);
}

bool EdgeInside(const SilhouetteEdge& e, u32 numVerts) { return e.v0 < numVerts && e.v1 < numVerts; }

/** The shadow model's level 0, or null when the entry's geometry carries none. */
const GeometryLevel* ShadowLevel(u32 handle)
{
    const Geometry* g = Port_Resolve<Geometry>(handle);
    if (!g || !g->numGroups)
        return nullptr;
    const GeometryLevel* level = g->groups.get();
    // A shadow model is known by the GROUP_HIDDEN flag on its first group; other geometry is
    // passed over.
    if (!level->numGroups || !(level->groups.get()[0].flags & GROUP_HIDDEN))
        return nullptr;
    return level;
}

/** A group's edges and the level's positions, cut to the blocks holding them. */
struct ShadowGroup {
    SilhouetteEdge* edges;
    u32 numEdges;
    const f32* verts;
    u32 numVerts;
};

ShadowGroup Arrays(const GeometryLevel* level, const GeometryGroup& g)
{
    ShadowGroup s{};
    s.edges = Port_Resolve<SilhouetteEdge>(g.indices);
    s.verts = Port_Resolve<f32>(level->vertices);
    if (!s.edges || !s.verts)
        return ShadowGroup{};
    s.numEdges = g.numTris;
    s.numVerts = 0xFFFF + 1;
    const DataSpan edges = DataSpan_Of(s.edges), verts = DataSpan_Of(s.verts);
    // The counts are cut to what is left of the block: 1200 bytes of positions give 100 vertices
    // of 12 bytes. Without a known block they stay as they are.
    if (edges.lo)
        s.numEdges = std::min<u32>(s.numEdges, u32((edges.hi - reinterpret_cast<const u8*>(s.edges)) / sizeof(SilhouetteEdge)));
    if (verts.lo)
        s.numVerts = u32((verts.hi - reinterpret_cast<const u8*>(s.verts)) / 12);
    return s;
}

void EnsureShadowImage()
{
    if (pShadowImage)
        return;
    pShadowImage = static_cast<u8*>(Allocate(SHADOW_IMAGE_W * SHADOW_IMAGE_H, 0, "ShadowImage"));
    memset(pShadowImage, 0, SHADOW_IMAGE_W * SHADOW_IMAGE_H);
    GXInitTexObj(&ShadowTexture, pShadowImage, SHADOW_IMAGE_W, SHADOW_IMAGE_H, 1, 0, 0, 0);
}

} // namespace

void CreateSilhouette(SilhouetteEdge* edges, u32 count, const f32* dir)
{
    for (u32 i = 0; i < count; i++) {
        SilhouetteEdge& e = edges[i];
        const f32 d0 = e.normal0[0] * dir[0] + e.normal0[1] * dir[1] + e.normal0[2] * dir[2];
        const f32 d1 = e.normal1[0] * dir[0] + e.normal1[1] * dir[1] + e.normal1[2] * dir[2];
        // An edge is on the outline when its two faces lie on opposite sides of the light: with
        // dir (0, -1, 0), normals (0, 1, 0) and (0, -1, 0) give -1 and 1, so type 2. A product of
        // exactly 0 gives type 0.
        e.type = d0 < 0 && d1 > 0 ? 2 : d0 > 0 && d1 < 0 ? 1 : 0;
    }
}

void DrawVolume(const f32* verts, u32 numVerts, const SilhouetteEdge* edges, u32 numEdges, f32 dx, f32 dy, f32 dz)
{
    u32 quads = 0;
    for (u32 i = 0; i < numEdges; i++)
        if (EdgeInside(edges[i], numVerts))
            quads += ((edges[i].type & 2) ? 1 : 0) + ((edges[i].type & 1) ? 1 : 0);
    // The count for GXBegin is 16 bits wide, so more than 16383 quads draw nothing. The loops
    // above and below must apply the same tests, or the corners sent differ from those announced.
    if (!quads || quads * 4 > 0xFFFF)
        return;
    GXBegin(GX_QUADS, 0, u16(quads * 4));
    for (u32 i = 0; i < numEdges; i++) {
        const SilhouetteEdge& e = edges[i];
        if (!EdgeInside(e, numVerts))
            continue;
        const f32* a = verts + 3 * size_t(e.v0);
        const f32* b = verts + 3 * size_t(e.v1);
        if (e.type & 2) {
            Vertex(a[0], a[1], a[2]);
            Vertex(b[0], b[1], b[2]);
            Vertex(b[0] + dx, b[1] + dy, b[2] + dz);
            Vertex(a[0] + dx, a[1] + dy, a[2] + dz);
        }
        // The same quad with a and b swapped, which reverses its winding for the culling in the
        // two passes.
        if (e.type & 1) {
            Vertex(b[0], b[1], b[2]);
            Vertex(a[0], a[1], a[2]);
            Vertex(a[0] + dx, a[1] + dy, a[2] + dz);
            Vertex(b[0] + dx, b[1] + dy, b[2] + dz);
        }
    }
}

void Render_DrawShadows()
{
    WatchCall("Render_DrawShadows", {g_currentWindow});
    const GDL* l = g_pGDL;
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
    GXSetVtxAttrFmt(0, GX_VA_POS, 1, GX_F32, 0);
    GXSetVtxAttrFmt(0, GX_VA_CLR0, 1, GX_RGBA8, 0);
    m_VtxDescFlag = 0;

    u32 models = 0;
    for (u32 i = 0; l && i < l->numDrawEntries; i++) {
        const GDLDrawEntry& entry = l->drawEntries[i];
        const GeometryLevel* level = ShadowLevel(entry.geometry);
        if (!level)
            continue;
        models++;
        const Matrix4* m = Gfx_GetWorldMatrixState(entry.matrix);
        // Must come before the light is converted, since that reads g_pWindow->world. Null for
        // identity lets Gfx_SetWorldMatrix skip a needless reload.
        Gfx_SetWorldMatrix(m == &g_identity ? nullptr : m);
        static const Vector4 kLight = {0.707f, -0.707f, 0, 0};
        Vector4 L;
        InverseXformVecOrientation(&g_pWindow->world, &kLight, &L);
        const f32 dir[3] = {L.x, L.y, L.z};
        // Outline edges are pushed 300 units along the light, measured in the model's own space.
        const f32 dx = 300 * L.x, dy = 300 * L.y, dz = 300 * L.z;
        const GeometryGroup* groups = level->groups.get();
        for (u32 j = 0; j < level->numGroups; j++) {
            const ShadowGroup s = Arrays(level, groups[j]);
            if (s.edges)
                CreateSilhouette(s.edges, s.numEdges, dir);
        }
        GXSetColorUpdate(0);
        // Depth is tested but not written, so the scene can hide volume faces while they do not
        // hide each other.
        GXSetZMode(1, 1, 0);
        GXSetAlphaUpdate(1);
        GXSetTevOp(0, 4);
        GXSetNumTexGens(0);
        GXSetTevOrder(0, 0xFF, 0xFF, 4);
        GXSetBlendMode(1, 1, 1, 5);
        for (int pass = 0; pass < 2; pass++) {
            if (pass == 1) {
                GXSetBlendMode(1, 0, 3, 5);
                GXSetCullMode(2);
            }
            for (u32 j = 0; j < level->numGroups; j++) {
                const ShadowGroup s = Arrays(level, groups[j]);
                if (s.edges)
                    DrawVolume(s.verts, s.numVerts, s.edges, s.numEdges, dx, dy, dz);
            }
        }
        // Pass 0 sets no cull mode, so mode 1 is put back for the next model; the first model
        // starts with the mode in force on entry.
        GXSetCullMode(1);
    }
    if (!models)
        return;

    EnsureShadowImage();
    GXSetTexCopySrc(0, 0, 640, 448);
    GXSetTexCopyDst(SHADOW_IMAGE_W, SHADOW_IMAGE_H, 0x27, 1);
    GXCopyTex(pShadowImage, 0);
    GXPixModeSync();
    GXLoadTexObj(&ShadowTexture, 0);

    GXSetTevOrder(0, 0, 0, 0xFF);
    GXSetTevColorIn(0, 15, 15, 15, 2);
    GXSetTevColorOp(0, 0, 0, 0, 1, 0);
    GXSetTevAlphaIn(0, 4, 7, 1, 7);
    GXSetTevAlphaOp(0, 14, 0, 0, 1, 0);
    GXSetBlendMode(1, 4, 5, 3);
    GXSetAlphaCompare(7, 0, 1, 7, 0);
    // Black at alpha 100 of 255 leaves about 61 percent of the frame's colour, so a channel at 200
    // becomes about 122.
    GXSetTevColor(1, GXColor{0, 0, 0, 100});
    GXSetColorUpdate(1);
    GXSetNumTexGens(1);
    GXSetTexCoordGen2(0, 1, 12, 60, 0, 125);

    Gfx_SetOrthoMatrix();
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    GXSetVtxAttrFmt(0, GX_VA_POS, 1, GX_F32, 0);
    GXSetVtxAttrFmt(0, GX_VA_TEX0, 1, GX_F32, 0);
    f32 wx, wy;
    Port_ViewWiden(&wx, &wy);
    const GfxWindow* w = g_pWindow;
    // Widened about the centre: a width of 640 and a factor of 1.5 run from -160 to 800.
    const f32 x0 = f32(w->width) * 0.5f * (1 - wx), x1 = f32(w->width) * 0.5f * (1 + wx);
    const f32 y0 = f32(w->height) * 0.5f * (1 - wy), y1 = f32(w->height) * 0.5f * (1 + wy);
    const f32 quad[4][5] = {{x0, y0, 0, 0, 0}, {x0, y1, 0, 0, 1}, {x1, y1, 0, 1, 1}, {x1, y0, 0, 1, 0}};
    GXBegin(GX_QUADS, 0, 4);
    for (const auto& v : quad)
        for (f32 f : v)
            GXWGFifo_f32(f);
    GXSetZMode(1, 1, 1);
    // The orthographic setup replaced both the projection and the position matrix; this loads the
    // window's own again.
    Gfx_SetProjectionMatrix(w->fov);
}
