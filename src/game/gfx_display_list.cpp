// gfx_display_list.cpp -- the one per-frame display list: what the render
// callbacks queue during a frame, and the depth-sorted alpha table built from
// it at the end of the scene.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "game_main.h"
#include "geometry.h"
#include "gfx.h"
#include "math3d.h"

// Gathers everything one frame wants drawn into a single GDL record, which the passes at the end
// of the scene read back. Render_InitDisplayList has to run before a frame queues anything, since
// it clears counters and switches vertex halves. Draw entries refer to matrices, lights and
// environment maps by index, so those states are recorded in the same record. At the end
// Gfx_SortAlpha fills 256 depth buckets and DrawAlphaTable walks them. A full list either drops
// the new item or starts again at slot 0, depending on the list.
GDL* g_pGDL;
u32 g_DLBufferOn;
f32 g_alphaTestMin = -10.0f, g_AlphaTestMax = 10.0f, g_AlphaScale;

namespace {
constexpr u32 kAlphaKeys = 2047;
// The last begin found its buffer full: the end that follows closes nothing.
bool s_beginRefused;

GDL& L() { return *g_pGDL; }

// Links alpha entry n at depth z; the range only ever widens.
void LinkAlphaEntry(u32 n, f32 z)
{
    GDL& l = L();
    if (z < g_alphaTestMin)
        g_alphaTestMin = z;
    if (z > g_AlphaTestMax)
        g_AlphaTestMax = z;
    // With the starting range the scale is 255 / 20 = 12.75, so z = 0 gives 127.5 and lands in
    // bucket 127, while z = 10 lands in 255. Entries linked before the range widened keep the
    // bucket they were given.
    g_AlphaScale = 255.0f / (g_AlphaTestMax - g_alphaTestMin);
    // A NaN depth compares false everywhere: it goes to the farthest bucket.
    const f32 f = (z - g_alphaTestMin) * g_AlphaScale;
    u32 bucket = 0;
    if (f >= 255.0f)
        bucket = 255;
    else if (f > 0.0f)
        bucket = u32(f);
    // Inserting at the head means a bucket is drawn in reverse order of linking. Entry 0 is never
    // linked, so a next of 0 ends the chain.
    l.alphaEntries[n].next = l.alphaTable[bucket];
    l.alphaTable[bucket] = u16(n);
}

// A new alpha entry; false when the table is full.
bool AddAlphaEntry(void (*func)(u16), u16 arg, f32 z)
{
    GDL& l = L();
    if (l.numAlphaEntries >= GDL_ALPHA_ENTRIES)
        return false;
    const u32 n = l.numAlphaEntries++;
    l.alphaEntries[n].func = FnHandle(func);
    l.alphaEntries[n].arg = arg;
    LinkAlphaEntry(n, z);
    return true;
}

// The sort key of an alpha group: its group's texture override.
u32 AlphaKey(const GDLAlphaGroup& g)
{
    const GeometryLevel* level = g.geometry.get();
    if (!level || g.group < 0 || u32(g.group) >= level->numGroups || !level->groups)
        return 0;
    const u32 key = level->groups.get()[g.group].textureOverride;
    // Keys past the heads sort with the last one.
    return key < kAlphaKeys ? key : kAlphaKeys - 1;
}

u32 NextMatrixIndex(u32& counter)
{
    // The counter is a ring: at GDL_MATRICES it goes back to 0 and the oldest slots are reused.
    if (counter >= GDL_MATRICES)
        counter = 0;
    return counter++;
}

// Opens or continues a triangle group of `type` in `buffer`; null when its buffer is full.
template <class Vtx>
Vtx* BeginGroup(u8 type, u32 bufferHandle, s32& counter, u32 capacity, u16 tex, u16 blendMode, u8 arg)
{
    GDL& l = L();
    // Tested before the merge below, because a merge lowers numGroupTris and the end of a refused
    // begin returns without raising it again.
    s_beginRefused = counter < 0 || u32(counter) >= capacity;
    if (s_beginRefused)
        return nullptr;
    s32 n = l.numGroupTris;
    if (n >= s32(GDL_GROUP_TRIS)) {
        l.numGroupTris = 0;
        n = 0;
    }
    GDLGroupTri* groups = Port_Resolve<GDLGroupTri>(l.groupTris);
    if (n > 0) {
        const GDLGroupTri& prev = groups[n - 1];
        // Merging works because groups of one type lie back to back in their buffer. If the
        // previous group holds 3 records and the counter is 9, this returns buffer + 9; ending
        // with 2 more makes the count 5 and the counter 11. arg is not compared, so the first
        // group's value stays.
        if (prev.type == type && prev.mergeSentinel > 0xFFFD && prev.tex == tex && prev.blendMode == blendMode) {
            l.numGroupTris--;
            return Port_Resolve<Vtx>(bufferHandle) + counter;
        }
    }
    // The slot is filled here but not yet claimed: numGroupTris rises in Gfx_End_GroupTri, once
    // the count is known.
    GDLGroupTri& g = groups[n];
    g.type = type;
    g.zero = 0;
    g.arg = arg;
    g.pad = 0;
    g.start = counter;
    g.count = 0;
    g.tex = tex;
    g.blendMode = blendMode;
    g.mergeSentinel = 0xFFFE;
    g.f0 = g.f1 = 0.0f;
    return Port_Resolve<Vtx>(bufferHandle) + counter;
}
} // namespace

s32 Gfx_DisplayList_Create()
{
    // A second creation keeps the record it made before.
    if (!g_pGDL) {
        g_pGDL = static_cast<GDL*>(Allocate(sizeof(GDL), 0, "GDL"));
        if (!g_pGDL)
            return 0;
        std::memset(static_cast<void*>(g_pGDL), 0, sizeof(GDL));
    }
    DisplayList_Create();
    for (GDLTri& t : g_pGDL->tris)
        for (GDL2DVtx& v : t.v)
            v.w = 1.0f;
    return 1;
}

void Gfx_DisplayList_Destroy()
{
    Deallocate(g_pGDL);
    g_pGDL = nullptr;
    DisplayList_Destroy();
}

void Render_InitDisplayList()
{
    GDL* gdl = g_pGDL;
    if (!gdl)
        return;
    // Clears from the start of GDL up to and including numMatrices; members declared after it keep
    // their contents. The member order is therefore part of the reset: a counter moved behind
    // numMatrices would carry over into the next frame.
    std::memset(static_cast<void*>(gdl), 0, offsetof(GDL, numMatrices) + sizeof gdl->numMatrices);
    std::memset(gdl->spriteHeads, 0xFF, sizeof gdl->spriteHeads);
    // Each vertex buffer has two halves used in turn. With g_DLBufferOn at 0 the flat triangles
    // start at offset GDL_TRI_VTX, in the next frame at 0, so new vertices do not overwrite those
    // of the frame before.
    const u32 half = g_DLBufferOn ? 0 : 1;
    gdl->groupLitTriVtx = Port_PtrToHandle(&gdl->groupLitTriVtxBuffer[half * GDL_LIT_TRI_VTX]);
    gdl->groupTriVtx = Port_PtrToHandle(&gdl->groupTriVtxBuffer[half * GDL_TRI_VTX]);
    gdl->groupQuadVtx = Port_PtrToHandle(&gdl->groupQuadVtxBuffer[half * GDL_QUAD_VTX]);
    gdl->groupTris = Port_PtrToHandle(gdl->groupTriPool);
    gdl->pointSpriteVtx = Port_PtrToHandle(gdl->pointSprites);
    g_DLBufferOn = !g_DLBufferOn;
    Gfx_SetRenderWindow(0);
    g_pWindow->overlayMode = 0;
    g_state.numPointLights = 0;
    // Makes the first draw entry of the frame record a light state; with the flag clear, an empty
    // list would give it index -1.
    g_state.lightChanged = 1;
    g_state.envmapEnable = 1;
    // Slot 0 is reserved for the state set with a non-zero flag, so appended states start at 1.
    gdl->numEnvmapStates = 1;
}

// ---------------------------------------------------------------------------
// Matrix, light and environment-map states.

u32 Gfx_AddWorldMatrixState_CacheMatrix(const Matrix4* matrix)
{
    if (!matrix)
        return GDL_MATRIX_IDENTITY;
    GDL& l = L();
    const u32 index = NextMatrixIndex(l.numMatrices);
    const u32 cached = NextMatrixIndex(l.numCachedMatrices);
    l.cachedMatrices[cached] = *matrix;
    l.matrices[index] = H32<Matrix4>::From(&l.cachedMatrices[cached]);
    return index;
}

u32 Gfx_AddWorldMatrixState_NonCached(const Matrix4* matrix)
{
    if (!matrix)
        return GDL_MATRIX_IDENTITY;
    GDL& l = L();
    if (l.numMatrices > GDL_MATRICES - 1)
        l.numMatrices = 0;
    const u32 index = l.numMatrices++;
    // Only the address is kept, so the caller's matrix must stay alive and unchanged until the
    // list is drawn.
    l.matrices[index] = H32<Matrix4>::From(matrix);
    return index;
}

u32 Gfx_AddWorldMatrixState_CacheMatrixQuaternionScalePos(const Quaternion* quat, const Vector4* scale, Vector4* pos)
{
    pos->w = 1.0f;
    GDL& l = L();
    const u32 index = NextMatrixIndex(l.numMatrices);
    const u32 cached = NextMatrixIndex(l.numCachedMatrices);
    Matrix4& m = l.cachedMatrices[cached];
    QuaternionToSubMatrix(quat, &m);
    m.m[3] = m.m[7] = m.m[11] = 0.0f;
    if (scale)
        ScaleMatrix(&m, scale);
    // Written after the scaling so that the position itself is not scaled.
    m.v[3] = *pos;
    l.matrices[index] = H32<Matrix4>::From(&m);
    return index;
}

const Matrix4* Gfx_GetWorldMatrixState(u32 index)
{
    if (index == GDL_MATRIX_IDENTITY)
        return &g_identity;
    if (index == GDL_MATRIX_VIEW)
        return &g_pWindow->viewMatrix;
    if (index >= GDL_MATRICES)
        return nullptr;
    return L().matrices[index].get();
}

s32 Gfx_GetLightState()
{
    GDL& l = L();
    // Draws with unchanged lights share one snapshot: the first two draws both get index 0, and
    // once Gfx_AddPointLight has set the flag the next one gets 1.
    if (!g_state.lightChanged)
        return s32(l.numLightStates) - 1;
    u32 index = l.numLightStates;
    if (index >= GDL_LIGHT_STATES)
        index = 0;
    l.numLightStates = index + 1;
    g_state.lightChanged = 0;
    GDLLightState& s = l.lightStates[index];
    s.numPointLights = g_state.numPointLights;
    s.lightDir = g_state.lightDir;
    s.lightColor = g_state.lightColor;
    s.ambientColor = g_state.ambientColor;
    for (u32 i = 0; i < g_state.numPointLights && i < 3; i++) {
        const GfxPointLight& p = g_state.pointLights[i];
        s.pointLights[i] = Vector4{p.position.x, p.position.y, p.position.z, p.radius};
        s.pointColors[i] = p.color;
    }
    return s32(index);
}

void Gfx_SetEnvmap(u16 a, u16 b, s32 flag, f32 x, f32 y)
{
    GDL* gdl = g_pGDL;
    if (!gdl)
        return;
    if (flag) {
        gdl->envmapStates[0] = GDLEnvmapState{x, y, a, b};
    } else {
        for (u32 i = 1; i < gdl->numEnvmapStates; i++) {
            const GDLEnvmapState& e = gdl->envmapStates[i];
            if (e.x == x && e.y == y && e.texB == b && e.texA == a)
                return;
        }
        // Past the list the state is dropped, and the enable flag stays as it was.
        if (gdl->numEnvmapStates >= GDL_ENVMAP_STATES)
            return;
        gdl->envmapStates[gdl->numEnvmapStates++] = GDLEnvmapState{x, y, a, b};
    }
    g_state.envmapEnable = s8(flag);
}

// An enabled map refers to slot 0, otherwise the last appended state is used: after one append
// numEnvmapStates is 2 and the result is 1.
s32 Gfx_GetEnvmapState() { return g_state.envmapEnable ? 0 : s32(L().numEnvmapStates) - 1; }

// ---------------------------------------------------------------------------
// Geometry and alpha groups.

void Gfx_AddDrawEntry(u32 geometry, u32 matrix)
{
    GDL& l = L();
    if (l.numDrawEntries >= GDL_DRAW_ENTRIES)
        return;
    GDLDrawEntry& e = l.drawEntries[l.numDrawEntries++];
    e.geometry = geometry;
    e.color = g_state.baseColor;
    e.matrix = matrix;
    e.lightState = Gfx_GetLightState();
    e.useBaseColor = (g_state.flags & GFX_STATE_BASE_COLOR) ? 1 : 0;
    e.zero = 0;
    e.envmapState = u8(Gfx_GetEnvmapState());
}

void DisplayList_AddAlphaGroup(s32 geometryHandle, s32 groupIndex, u32 matrix, u8 useBaseColor, const GXColor* color)
{
    GDL& l = L();
    if (l.numAlphaGroups >= GDL_ALPHA_GROUPS)
        return;
    GDLAlphaGroup& g = l.alphaGroups[l.numAlphaGroups];
    g.geometry.v = geometryHandle;
    g.group = groupIndex;
    g.window = u8(g_currentWindow);
    // In split screen the matrix is loaded here so that worldView below is current. With one view
    // worldView is taken as it stands, so the caller must have set the world matrix already.
    if (g_CurrentViews != 1)
        Gfx_SetWorldMatrix(Gfx_GetWorldMatrixState(matrix));
    g.matrix = g_pWindow->worldView;
    g.useBaseColor = useBaseColor;
    g.color = color ? *color : GXColor{};
    l.numAlphaGroups++;
}

// ---------------------------------------------------------------------------
// Sprites, rectangles and lines.

GDLSprite* Gfx_AddBillBoardSprite(u16 tex)
{
    // The caller gets a writable record in every case: a full list or a texture id out of range
    // yields the shared scratch record, which belongs to no chain.
    GDL& l = L();
    // Reusing a chained record could close a texture's chain into a loop.
    if (l.numSprites >= GDL_SPRITES || tex >= GDL_TEXTURE_IDS)
        return &l.spriteScratch;
    const u32 index = l.numSprites++;
    GDLSprite& s = l.sprites[index];
    s.next = l.spriteHeads[tex];
    l.spriteHeads[tex] = u16(index);
    return &s;
}

void Gfx_Add2DSprite(const Vector4* pos, u16 tex, const GXColor* color, u8 flag, f32 a, f32 b)
{
    GDL& l = L();
    if (l.num2DSprites >= GDL_SPRITES_2D)
        return;
    GDL2DSprite& s = l.sprites2D[l.num2DSprites++];
    s.x = pos->x;
    s.y = pos->y;
    s.z = pos->z;
    s.size = a;
    s.rotation = b;
    s.color = *color;
    s.tex = tex;
    s.flag = flag;
    s.window = u8(g_currentWindow);
}

void Gfx_AddCorona(const Vector4* pos, u16 tex, const GXColor* color, u8 flag, f32 a, f32 b)
{
    Gfx_Add2DSprite(pos, tex, color, flag, a * g_pWindow->invSinHalfFov, b);
}

GDLRect* Gfx_Add2DRectangle()
{
    GDL& l = L();
    // A full list starts again: slot 0 is handed out and the count falls to 1, so the earlier
    // rectangles are no longer counted.
    if (l.numRects2D >= GDL_RECTS_2D) {
        l.numRects2D = 1;
        return &l.rects2D[0];
    }
    return &l.rects2D[l.numRects2D++];
}

GDLRect* Gfx_Add2DRectangleRenderWindow()
{
    GDL& l = L();
    const u32 index = l.numRects < GDL_RECTS ? l.numRects : 0;
    l.rects[index].window = u8(g_currentWindow);
    l.numRects = index + 1;
    return &l.rects[index];
}

void Gfx_Add2DRectangleBack(GDLRect* rect) { Render_DrawRectangle(rect); }

GDLLine* Gfx_Add3DLineFX()
{
    GDL& l = L();
    if (l.numLines >= GDL_LINES) {
        l.numLines = 1;
        return &l.lines[0];
    }
    return &l.lines[l.numLines++];
}

void Gfx_Add2DFXLine(const Vector4* p0, const Vector4* p1, const GXColor* c0, const GXColor* c1, u8 flag)
{
    GDL& l = L();
    if (l.num2DFXLines >= GDL_FX_LINES_2D)
        return;
    GDLFXLine2D& f = l.fxLines2D[l.num2DFXLines++];
    f.p0 = *p0;
    f.p1 = *p1;
    f.c0 = *c0;
    f.c1 = *c1;
    f.flag = flag;
}

void Gfx_Add3DLine(const Vector4* p0, const Vector4* p1, const GXColor* color)
{
    GDL& l = L();
    if (l.num3DLines >= GDL_3D_LINES)
        return;
    GDL3DLine& d = l.lines3D[l.num3DLines++];
    d.p0 = *p0;
    d.p1 = *p1;
    d.color = *color;
}

// ---------------------------------------------------------------------------
// Immediate triangle groups.

GDLGroupTriVtx* Gfx_Begin_GroupTriFlat(u16 tex, u16 blendMode, u8 arg)
{
    GDL& l = L();
    // The type tells Gfx_End_GroupTri which counter and capacity apply: 0 is flat, 1 shaded,
    // anything else quads.
    return BeginGroup<GDLGroupTriVtx>(0, l.groupTriVtx, l.groupTriFlatCount, GDL_TRI_VTX, tex, blendMode, arg);
}

GDLGroupLitTriVtx* Gfx_Begin_GroupTriShaded(u16 tex, u16 blendMode, u8 arg)
{
    GDL& l = L();
    return BeginGroup<GDLGroupLitTriVtx>(1, l.groupLitTriVtx, l.groupTriShadedCount, GDL_LIT_TRI_VTX, tex, blendMode,
                                         arg);
}

GDLGroupQuadVtx* Gfx_Begin_GroupQuadFlat(u16 tex, u16 blendMode, u8 arg)
{
    GDL& l = L();
    return BeginGroup<GDLGroupQuadVtx>(4, l.groupQuadVtx, l.groupQuadFlatCount, GDL_QUAD_VTX, tex, blendMode, arg);
}

void Gfx_End_GroupTri(s32 n)
{
    GDL& l = L();
    // A refused begin opened no slot, so its end just consumes the flag and leaves the counters
    // alone.
    if (s_beginRefused) {
        s_beginRefused = false;
        return;
    }
    if (l.numGroupTris < 0 || l.numGroupTris >= s32(GDL_GROUP_TRIS))
        return;
    GDLGroupTri& g = Port_Resolve<GDLGroupTri>(l.groupTris)[l.numGroupTris];
    s32* counter = g.type == 0 ? &l.groupTriFlatCount : g.type == 1 ? &l.groupTriShadedCount : &l.groupQuadFlatCount;
    const s32 capacity = s32(g.type == 0 ? GDL_TRI_VTX : g.type == 1 ? GDL_LIT_TRI_VTX : GDL_QUAD_VTX);
    // Never past the buffer: a caller that wrote more than fits is cut to what fits.
    if (n > capacity - *counter)
        n = capacity - *counter;
    if (n < 0)
        n = 0;
    g.count += u32(n);
    // Tests the total, not n: an empty new group gives its slot back, while a merged group ended
    // with 0 still restores the count that the begin lowered.
    if (g.count == 0)
        return;
    *counter += n;
    l.numGroupTris++;
}

// ---------------------------------------------------------------------------
// The alpha table.

void Gfx_SortAlpha()
{
    GDL& l = L();
    std::memset(l.alphaTable, 0, sizeof l.alphaTable);
    // Index 0 marks the end of a chain in the zeroed table, so the first usable entry is 1.
    l.numAlphaEntries = 1;
    const Matrix4& view = g_pWindow->view;
    for (u32 i = 0; i < l.numTris && i < GDL_TRIS; i++) {
        f32 z = 0.0f;
        for (GDL2DVtx& v : l.tris[i].v) {
            const Vector4 p = {v.x, v.y, v.z, 1.0f};
            Vector4 out;
            XformVec4x4(&view, &p, &out);
            v.x = out.x;
            v.y = out.y;
            v.z = out.z;
            z += out.z;
        }
        // The depth key is the mean view-space z: vertices at -3, -6 and -9 average about -6,
        // which the starting range puts into bucket 51. When the table is full, the remaining
        // triangles and all alpha groups are left out.
        if (!AddAlphaEntry(Render_DrawAlphaTriangle, u16(i), z * 0.33333299f))
            return;
    }
    u16 heads[kAlphaKeys];
    std::memset(heads, 0xFF, sizeof heads);
    for (u32 i = 0; i < l.numAlphaGroups; i++) {
        const u32 key = AlphaKey(l.alphaGroups[i]);
        l.alphaGroups[i].next = heads[key];
        heads[key] = u16(i);
    }
    // The groups are all linked at depth 0 and so share one bucket, where head insertion reverses
    // them. Groups 0, 1 and 2 with keys 5, 3 and 5 are linked as 1, 2, 0 and drawn as 0, 2, 1: one
    // texture together, in queue order. Triangles already in that bucket follow them.
    for (u32 key = 0; key < kAlphaKeys; key++)
        for (u16 i = heads[key]; i != 0xFFFF; i = l.alphaGroups[i].next)
            if (!AddAlphaEntry(Render_DrawAlphaGroup, i, 0.0f))
                return;
}

void DrawAlphaTable()
{
    const GDL& l = L();
    // Bucket 0 holds the smallest z, the farthest, so drawing runs from back to front, bucket by
    // bucket.
    for (u32 bucket = 0; bucket < 256; bucket++)
        for (u16 n = l.alphaTable[bucket]; n; n = l.alphaEntries[n].next)
            FnFromHandle<void(u16)>(l.alphaEntries[n].func)(l.alphaEntries[n].arg);
}
