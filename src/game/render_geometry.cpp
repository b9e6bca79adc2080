// render_geometry.cpp -- the geometry back end: each group drawn by its flags
// (opaque, lit, environment-mapped, blended, wireframe) through the
// platform's mesh drawing, queued alpha groups, and the split-screen buckets.

#include <cstring>

#include "component_watch.h"
#include "data_span.h"
#include "game_main.h"
#include "geometry.h"
#include "math3d.h"
#include "textures.h"

// Draws the triangle groups of a geometry level, choosing texture, lighting, tint and blending
// from each group's flags. Gfx_DrawGeometryLOD_Immediate sends a level through RenderGroup, which
// draws a group at once or queues it for Render_DrawAlphaGroup if it is blended. For split screen,
// DisplayList_RenderGXList first sorts the groups of each view into the buckets of g_pDL, and
// Render_GeometryListSplitScreen then plays them back through the same RenderGroup. The paths
// share the current light and environment-map states and the colour channel, so a draw that
// changes the channel or the texture transform puts it back afterwards.
DisplayList* g_pDL;
// Indexed by the vtx argument of Render_DrawGroupPrims: 0 for plain groups, 1 for queued alpha
// groups, 2 for lit ones and 3 for environment mapping.
const u32 s_groupUse[4] = {0x0A, 0x0E, 0x09, 0x07};
// Holds point lights only, from bit 1 upwards. Bit 0 belongs to the directional light and is added
// by Render_UseLighting.
u32 m_pointLightMask;
u32 m_totalLights;

namespace {

constexpr GXColor kWhite = {255, 255, 255, 255};
constexpr GXColor kBlack = {0, 0, 0, 255};
constexpr u32 kColor0A0 = 4;
// LoadScroll and EnvMap both load their matrix into this one slot, so neither can count on its
// contents surviving the other.
constexpr u32 kTexMtxScroll = 30, kTexMtxIdentity = 60;

const GeometryGroup* Groups(const GeometryLevel* level) { return level->groups.get(); }

// Bit 15 of the first group's flags speaks for the whole level: 0x8000 gives 1, and a level
// without groups gives 0.
u16 Backdrop(const GeometryLevel* level) { return level->numGroups ? Groups(level)[0].flags >> 15 : 0; }

void SetGroupTexture(const GeometryGroup& g) { Render_SetTextureHandle(g.textureOverride ? g.textureOverride : g.texture); }

void ResetChannel() { Render_SetConstColor(nullptr); }

// Adds the scroll to the texture coordinates: with scrollX 0.25, a u of 0.5 is sampled at 0.75.
// The transform stays active until IdentityTexGen, so the caller must pair the two or later groups
// will scroll as well.
void LoadScroll(const ShaderParams& s)
{
    const f32 m[3][4] = {{1, 0, 0, s.scrollX}, {0, 1, 0, s.scrollY}, {0, 0, 1, 0}};
    GXLoadTexMtxImm(m, kTexMtxScroll, 1);
    GXSetTexCoordGen2(0, 1, 4, kTexMtxScroll, 0, 125);
}

void IdentityTexGen() { GXSetTexCoordGen2(0, 1, 4, kTexMtxIdentity, 0, 125); }

const ShaderParams* Scroll(const GeometryGroup& g) { return Port_Resolve<ShaderParams>(g.uvScroll); }

} // namespace

// Calling it again keeps the existing block and clears it, which empties the buckets.
void DisplayList_Create()
{
    if (!g_pDL)
        g_pDL = static_cast<DisplayList*>(Allocate(sizeof(DisplayList), 0, "DisplayList"));
    memset(static_cast<void*>(g_pDL), 0, sizeof(DisplayList));
}

void DisplayList_Destroy()
{
    Deallocate(g_pDL);
    g_pDL = nullptr;
}

// Resets the counts only and leaves the old entries in place. The playback in
// Render_GeometryListSplitScreen does not empty the buckets, so without this call groups would
// pile up until the buckets are full.
void DisplayList_ClearBuckets()
{
    WatchCall("DisplayList_ClearBuckets");
    if (!g_pDL)
        return;
    DisplayList& d = *g_pDL;
    d.numOpaqueGroups = d.numLitGroups = d.numShadowGroups = d.numAlphaGroups = 0;
    d.numSkinGroups = d.numDecalGroups = d.numOverlayGroups = 0;
}

// ---------------------------------------------------------------------------
// Lights and the colour channel.

void Render_UpdateLightState(s32 index)
{
    const GDL& l = *g_pGDL;
    // An index outside the table falls back to state 0 instead of leaving the previous lights
    // loaded.
    if (index < 0 || u32(index) >= GDL_LIGHT_STATES)
        index = 0;
    const GDLLightState& ls = l.lightStates[index];
    Vector4 dir;
    InverseXformVecOrientation(&g_pWindow->world, &ls.lightDir, &dir);
    GXLightObj light{}; // the fields no setter fills (direction, attenuation) reach the renderer too
    GXColor c = ls.lightColor;
    c.a = 255;
    // The directional light is imitated by a light placed very far away: a direction of (0, 0, 1)
    // puts it at (0, 0, -10000).
    GXInitLightPos(&light, -10000.0f * dir.x, 10000.0f * dir.y, -10000.0f * dir.z);
    GXInitLightColor(&light, c);
    GXLoadLightObjImm(&light, 1);
    GXColor ambient = ls.ambientColor;
    ambient.a = 255;
    GXSetChanAmbColor(kColor0A0, ambient);
    m_pointLightMask = 0;
    m_totalLights = 0;
    const u32 points = ls.numPointLights < 3 ? ls.numPointLights : 3;
    for (u32 i = 0; i < points && m_totalLights <= 4; i++) {
        // Counting before the load leaves bit 0 to the directional light. Three point lights take
        // bits 1 to 3, so the mask ends as 2 + 4 + 8 = 14, and Render_UseLighting turns it into
        // 15.
        m_totalLights++;
        GXLightObj p{};
        const Vector4& at = ls.pointLights[i];
        GXColor pc = ls.pointColors[i];
        pc.a = 255;
        GXInitLightPos(&p, at.x, at.y, at.z);
        GXInitLightColor(&p, pc);
        GXInitLightDistAttn(&p, at.w, 0.99999f, 1);
        GXInitLightAttnK(&p, 0, 0, 0.01f);
        GXLoadLightObjImm(&p, 1u << m_totalLights);
        m_pointLightMask |= 1u << m_totalLights;
    }
}

// Call Render_UpdateLightState first, since the light mask used here is the one it leaves behind.
// Switching off returns the channel to plain vertex colours.
void Render_UseLighting(u8 on)
{
    if (on)
        GXSetChanCtrl(kColor0A0, 1, 0, 0, m_pointLightMask | 1, 2, 2);
    else
        GXSetChanCtrl(kColor0A0, 0, 1, 1, 0, 0, 2);
}

void Render_SetConstColor(const GXColor* color)
{
    // No colour means lighting off, with the vertex colour passed through.
    if (!color) {
        GXSetChanCtrl(kColor0A0, 0, 0, 1, 0, 0, 2);
        GXSetChanAmbColor(kColor0A0, kBlack);
        GXSetChanMatColor(kColor0A0, kWhite);
        return;
    }
    GXSetChanMatColor(kColor0A0, *color);
    // White ambient already saturates the light sum, so whatever the first light adds, the result
    // is exactly the given colour. This overwrites the ambient colour of the light state, which is
    // why lit groups reload their state before drawing.
    GXSetChanAmbColor(kColor0A0, kWhite);
    GXSetChanCtrl(kColor0A0, 1, 0, 0, 1, 2, 2);
}

// ---------------------------------------------------------------------------
// Groups.

const u16* GroupIndices(const void* level, u32 group, u32* count)
{
    const GeometryLevel* l = static_cast<const GeometryLevel*>(level);
    *count = 0;
    // A group out of range yields a count of 0 and no pointer. Otherwise the count is in indices,
    // so 4 triangles give 12.
    if (group >= l->numGroups)
        return nullptr;
    const GeometryGroup& g = Groups(l)[group];
    *count = g.numTris * 3;
    return Port_Resolve<u16>(g.indices);
}

void Render_DrawGroupPrims(const GeometryLevel* lod, const GeometryGroup* grp, s32 vtx)
{
    // Bit 0x10 is masked out of the test, so a layout that differs from GEOMETRY_LAYOUT_PC in that
    // bit alone is drawn too.
    if ((lod->layout & 0xFFEF) != GEOMETRY_LAYOUT_PC) {
        // Static, so the message appears once per run and not for each group and frame.
        static bool logged;
        if (!logged) {
            logged = true;
            Port_Log("geometry: a level in no known layout (not converted?) is not drawn");
        }
        return;
    }
    if (!lod->vertices || !grp->indices)
        return;
    const PortPCVertexBuffer* vb = Port_Resolve<PortPCVertexBuffer>(lod->vertices);
    GXPortMesh mesh{};
    mesh.pos = Port_Resolve<void>(vb->pos);
    mesh.clr = Port_Resolve<void>(vb->clr);
    mesh.uv = Port_Resolve<void>(vb->uv);
    mesh.nrm = Port_Resolve<void>(vb->nrm);
    mesh.posStride = 16, mesh.clrStride = 4, mesh.uvStride = 8, mesh.nrmStride = 16;
    mesh.level = lod;
    mesh.numGroups = lod->numGroups;
    mesh.groupIdx = GroupIndices;
    u32 use = s_groupUse[vtx];
    if (lod->layout == GEOMETRY_LAYOUT_PS)
        use |= GX_PORT_NOCULL;
    // Skinning applies to the lit and environment-mapped uses only. Without bone counts the skin
    // flag is still set, and numBones stays 0.
    if (g_IsAnim && (vtx == 2 || vtx == 3)) {
        if (lod->boneCounts) {
            mesh.boneCounts = lod->boneCounts.get();
            mesh.numBones = 8;
        }
        use |= GX_PORT_SKIN;
    }
    // The group number comes from pointer subtraction, so grp must point into this level's own
    // group array. A copy of the group would give a meaningless number.
    GX_PortDrawGroup(&mesh, u32(grp - Groups(lod)), use);
}

// The matrix argument is not read; the world matrix must have been set before the call.
void Render_DrawOpaqueGroup(const GeometryLevel* level, u32 group, const Matrix4*)
{
    const GeometryGroup& g = Groups(level)[group];
    Port_RenderGroupFog(Backdrop(level));
    SetGroupTexture(g);
    g_debugTriCount += g.numTris;
    // A base colour overrides everything else: the group is drawn flat and opaque, without its
    // lighting or scrolling.
    if (g_state.flags & GFX_STATE_BASE_COLOR) {
        g_state.baseColor.a = 255;
        Render_SetConstColor(&g_state.baseColor);
        Render_DrawGroupPrims(level, &g, 0);
        ResetChannel();
        return;
    }
    const ShaderParams* scroll = Scroll(g);
    // Lit groups scroll, but they ignore the tint of the shader parameters, because the lights own
    // the colour channel here.
    if (g.flags & GROUP_LIT) {
        Render_UpdateLightState(m_curLightState);
        Render_UseLighting(1);
        if (scroll)
            LoadScroll(*scroll);
        Render_DrawGroupPrims(level, &g, 2);
        if (scroll)
            IdentityTexGen();
        Render_UseLighting(0);
        return;
    }
    if (!scroll) {
        Render_DrawGroupPrims(level, &g, 0);
        return;
    }
    LoadScroll(*scroll);
    const bool tinted = scroll->mode & 2;
    if (tinted)
        Render_SetConstColor(&scroll->color);
    Render_DrawGroupPrims(level, &g, 0);
    if (tinted)
        ResetChannel();
    IdentityTexGen();
}

// With bit 0 of mode set, this is the group's only pass and draws opaquely with texB. Otherwise it
// is a second pass that blends texA over the group already drawn, and bit 1 picks the blend mode.
// RenderGroup passes 1 and 2.
void EnvMap(const GeometryLevel* level, u32 group, const Matrix4*, s32 mode)
{
    const GeometryGroup& g = Groups(level)[group];
    const GDL& l = *g_pGDL;
    // An index outside the table gives an empty state rather than a read beyond it.
    const GDLEnvmapState env =
        m_curEnvmapState >= 0 && u32(m_curEnvmapState) < GDL_ENVMAP_STATES ? l.envmapStates[m_curEnvmapState] : GDLEnvmapState{};
    GXColor c = g.color;
    if (mode & 1) {
        Render_SetTextureHandle(env.texB);
    } else {
        Render_SetTextureHandle(env.texA);
        Render_StateAlphaBlendEnable(1);
        Render_StateBlendMode((mode & 2) ? 2 : 5);
        // The blended pass is dimmed to a quarter, so 255 becomes 63. c is a copy, and the group
        // keeps its own colour.
        c.r >>= 2, c.g >>= 2, c.b >>= 2;
    }
    f32 m[3][4];
    MatrixToMtxTranspose(&g_pWindow->worldView, m);
    // Halving the rows and adding 0.5 maps a unit normal's range of -1 to 1 onto texture
    // coordinates of 0 to 1, so a component of 0 lands in the middle of the map.
    for (int r = 0; r < 2; r++) {
        for (int k = 0; k < 3; k++)
            m[r][k] *= 0.5f;
        m[r][3] = 0.5f;
    }
    GXLoadTexMtxImm(m, kTexMtxScroll, 0);
    GXSetTexCoordGen2(0, 1, 1, kTexMtxScroll, 0, 125);
    Render_SetConstColor(&c);
    Render_DrawGroupPrims(level, &g, 3);
    ResetChannel();
    IdentityTexGen();
    if (!(mode & 1))
        Render_StateAlphaBlendEnable(0);
}

void DrawGroupWireframe(const GeometryLevel* level, u32 group, const Matrix4* matrix)
{
    // The converted level keeps positions and colours in separate arrays; every
    // index is checked against the block holding the array it reads.
    const GeometryGroup& g = Groups(level)[group];
    if (!level->vertices || !g.indices || !g.numTris)
        return;
    const PortPCVertexBuffer* vb = Port_Resolve<PortPCVertexBuffer>(level->vertices);
    const Vector4* pos = Port_Resolve<Vector4>(vb->pos);
    const GXColor* clr = Port_Resolve<GXColor>(vb->clr);
    const u16* idx = Port_Resolve<u16>(g.indices);
    if (!pos)
        return;
    const DataSpan posSpan = DataSpan_Of(pos), clrSpan = DataSpan_Of(clr), idxSpan = DataSpan_Of(idx);
    // The corners are transformed here on the CPU, and a null matrix stands for identity.
    const Matrix4& m = matrix ? *matrix : g_identity;
    for (u32 t = 0; t < g.numTris; t++) {
        const u16* tri = idx + 3 * size_t(t);
        // The three u16 indices take 6 bytes. Once they leave the block, all later triangles do
        // too, so the loop ends; a bad vertex index below costs only its own triangle.
        if (!DataSpan_Holds(idxSpan, tri, 6))
            return;
        Vector4 v[3];
        bool ok = true;
        for (int k = 0; k < 3 && ok; k++) {
            ok = DataSpan_Holds(posSpan, pos + tri[k], sizeof(Vector4));
            if (ok)
                XformVec(&m, &pos[tri[k]], &v[k]), v[k].w = 1;
        }
        if (!ok)
            continue;
        // The whole triangle takes the colour of its first corner, or white where there is none to
        // read.
        const GXColor c = clr && DataSpan_Holds(clrSpan, clr + tri[0], 4) ? clr[tri[0]] : kWhite;
        Gfx_Add3DLine(&v[0], &v[1], &c);
        Gfx_Add3DLine(&v[1], &v[2], &c);
        Gfx_Add3DLine(&v[2], &v[0], &c);
    }
}

// The order of the tests sets the priority: a hidden group is dropped whatever else it carries,
// and a blended one is queued even if it is also marked for environment mapping or wireframe.
void RenderGroup(const GeometryLevel* level, u32 group, const Matrix4* matrix)
{
    const u16 f = Groups(level)[group].flags;
    if (f & GROUP_HIDDEN)
        return;
    if (f & (GROUP_BLENDED | GROUP_BLENDED2)) {
        DisplayList_AddAlphaGroup(s32(Port_PtrToHandle(level)), s32(group), 0,
                                  (g_state.flags & GFX_STATE_BASE_COLOR) ? 1 : 0, &g_state.baseColor);
        return;
    }
    if (f & GROUP_ENVMAP_ONLY) {
        EnvMap(level, group, matrix, 1);
        return;
    }
    if (f & GROUP_WIREFRAME) {
        DrawGroupWireframe(level, group, matrix);
        return;
    }
    Render_DrawOpaqueGroup(level, group, matrix);
    // The extra reflection pass runs only when bit 0 is the sole view bit. Split-screen views use
    // bits 1 to 4, so they go without it.
    if ((f & GROUP_ENVMAP_PASS) && g_CurrentViews == 1)
        EnvMap(level, group, matrix, 2);
}

void Gfx_DrawGeometryLOD_Immediate(const GeometryLevel* level, const Matrix4* matrix)
{
    if (!level)
        return;
    // The test compares addresses: only g_identity itself becomes null, while another matrix with
    // the same values is passed on as it is.
    Gfx_SetWorldMatrix(matrix == &g_identity ? nullptr : matrix);
    if (!level->numGroups)
        return;
    GeometryGroup* groups = level->groups.get();
    for (u32 i = 0; i < level->numGroups; i++) {
        // The debug fill bits are written into the group only while it draws.
        if (m_fillMode)
            groups[i].flags |= u16(m_fillMode);
        RenderGroup(level, i, matrix);
        if (m_fillMode)
            groups[i].flags &= u16(~m_fillMode);
    }
}

namespace {

/** Each queued entry that names a model, with its world matrix. */
template <class F> void ForEachDrawEntry(F&& f)
{
    const GDL& l = *g_pGDL;
    for (u32 i = 0; i < l.numDrawEntries; i++) {
        const GDLDrawEntry& e = l.drawEntries[i];
        if (e.geometry)
            f(e, Gfx_GetWorldMatrixState(e.matrix));
    }
}

} // namespace

void Render_GeometryList()
{
    WatchCall("Render_GeometryList", {g_currentWindow});
    ForEachDrawEntry([](const GDLDrawEntry& e, const Matrix4* m) {
        // The base colour lives in the shared g_state, so it is switched off again after the
        // entry; otherwise the next models would be drawn flat in it.
        if (e.useBaseColor) {
            Gfx_EnableState(GFX_STATE_BASE_COLOR);
            Gfx_SetBaseColor(&e.color);
        }
        m_curLightState = e.lightState;
        m_curEnvmapState = e.envmapState;
        Render_Geometry(Port_Resolve<Geometry>(e.geometry), m);
        if (e.useBaseColor)
            Gfx_DisableState(GFX_STATE_BASE_COLOR);
    });
}

void Render_DrawAlphaGroup(u16 index)
{
    WatchCall("Render_DrawAlphaGroup", {index, g_currentWindow, g_onebitflag});
    const GDL& l = *g_pGDL;
    if (index >= l.numAlphaGroups)
        return;
    const GDLAlphaGroup& ag = l.alphaGroups[index];
    // Entries queued for other windows are skipped here and wait for the pass of their own window.
    if (ag.window != g_currentWindow)
        return;
    const GeometryLevel* level = ag.geometry.get();
    if (!level || ag.group < 0 || u32(ag.group) >= level->numGroups)
        return;
    const GeometryGroup& g = Groups(level)[ag.group];
    Port_RenderGroupFog(Backdrop(level));
    SetGroupTexture(g);
    // This reads m_curTexture, so it has to come after SetGroupTexture.
    const bool cutout = m_texture && m_curTexture > 0 && m_curTexture < m_totalTextures &&
                        m_texture[m_curTexture].format == 4 && g.blendMode == 5;
    // Alpha groups are drawn in two kinds of pass: with g_onebitflag at 1 only the cutouts are
    // drawn, with any other value only the rest. A group of the wrong kind leaves here.
    if (cutout != (g_onebitflag == 1)) {
        Gfx_SetWorldMatrix(nullptr);
        return;
    }
    if (cutout) {
        // Keeps only pixels with an alpha of at least 128. The depth test moves behind texturing
        // so that rejected pixels do not write depth, which makes it possible to turn depth writes
        // on for cutouts.
        GXSetAlphaCompare(6, 128, 0, 6, 0);
        GXSetZCompLoc(0);
        Render_StateZWriteEnable(1);
    }
    Render_StateBlendMode(g.blendMode);
    f32 m[3][4];
    MatrixToMtxTranspose(&ag.matrix, m);
    GXLoadPosMtxImm(m, 0);
    GXSetCurrentMtx(0);
    // The matrix was loaded directly and not through Gfx_SetWorldMatrix, so the record that the
    // world is identity has to be cleared by hand.
    g_state.worldIsIdentity = 0;
    const ShaderParams* scroll = Scroll(g);
    const GXColor* tint = ag.useBaseColor ? &ag.color : nullptr;
    if (scroll) {
        LoadScroll(*scroll);
        // The tint of the shader parameters wins over the entry's base colour.
        if (scroll->mode & 2)
            tint = &scroll->color;
    }
    if (tint)
        Render_SetConstColor(tint);
    Render_DrawGroupPrims(level, &g, 1);
    if (tint)
        ResetChannel();
    if (scroll)
        IdentityTexGen();
    if (cutout) {
        // Puts back the state the other alpha groups rely on: every pixel passes, depth is tested
        // before texturing, and depth is not written.
        GXSetAlphaCompare(7, 0, 1, 7, 0);
        GXSetZCompLoc(1);
        Render_StateZWriteEnable(0);
    }
    Gfx_SetWorldMatrix(nullptr);
}

// ---------------------------------------------------------------------------
// Split screen.

DLSkinGroup* DisplayList_AddGroup_Skin()
{
    if (!g_pDL || g_pDL->numSkinGroups >= DL_SKIN)
        return nullptr;
    return &g_pDL->skinGroups[g_pDL->numSkinGroups++];
}

namespace {

void Bucket(DLGroup* list, u16* count, u32 capacity, u32 level, u32 group, u16 matrix, s32 light, u8 blend, u8 lod)
{
    // A full bucket drops the group silently.
    if (*count >= capacity)
        return;
    DLGroup& e = list[(*count)++];
    e = DLGroup{};
    e.geometry.v = level;
    e.lightState = light;
    e.matrix = matrix;
    e.group = u8(group);
    e.lod = lod;
    e.blendMode = blend;
    // Records the window current at the time of the call, so the view must be selected before its
    // groups are added. Playback matches this value against the view number.
    e.window = u8(g_currentWindow);
}

} // namespace

// The geometry handle must name a valid level, as it is read without a check.
// DisplayList_RenderGXList calls this only for a nonzero handle.
void DisplayList_AddGeometry(u32 geometry, u16 matrix, s32 lightState, u8 lod, u8 useBaseColor, GXColor color)
{
    if (!g_pDL)
        return;
    DisplayList& d = *g_pDL;
    const GeometryLevel* level = Port_Resolve<GeometryLevel>(geometry);
    const GeometryGroup* groups = Groups(level);
    // A hidden first group sends the whole level to the overlay bucket, including groups that are
    // not hidden themselves.
    if (level->numGroups && (groups[0].flags & GROUP_HIDDEN)) {
        for (u32 i = 0; i < level->numGroups; i++)
            if (groups[i].numTris)
                Bucket(d.overlayGroups, &d.numOverlayGroups, DL_OVERLAY, geometry, i, matrix, lightState, 0, lod);
        return;
    }
    for (u32 i = 0; i < level->numGroups; i++) {
        const GeometryGroup& g = groups[i];
        if (!g.numTris)
            continue;
        const u16 f = g.flags;
        const u8 b = u8(g.blendMode);
        // Tested before the blend flags, unlike in RenderGroup. Sharing the alpha bucket makes
        // these groups play back after the opaque and lit ones.
        if (f & GROUP_ENVMAP_ONLY)
            Bucket(d.alphaGroups, &d.numAlphaGroups, DL_ALPHA, geometry, i, matrix, lightState, b, lod);
        else if (f & (GROUP_BLENDED | GROUP_BLENDED2))
            DisplayList_AddAlphaGroup(s32(geometry), s32(i), matrix, useBaseColor, &color);
        else if (f & GROUP_NO_BUCKET)
            continue;
        else if (f & (GROUP_LIT | GROUP_ENVMAP_PASS))
            Bucket(d.litGroups, &d.numLitGroups, DL_LIT, geometry, i, matrix, lightState, b, lod);
        else if (f & GROUP_WIREFRAME)
            Bucket(d.decalGroups, &d.numDecalGroups, DL_DECAL, geometry, i, matrix, lightState, b, lod);
        else
            Bucket(d.opaqueGroups, &d.numOpaqueGroups, DL_OPAQUE, geometry, i, matrix, lightState, b, lod);
    }
}

void DisplayList_RenderGXList()
{
    WatchCall("DisplayList_RenderGXList", {g_currentWindow});
    ForEachDrawEntry([](const GDLDrawEntry& e, const Matrix4* m) {
        const Geometry* g = Port_Resolve<Geometry>(e.geometry);
        for (s32 v = 1; v <= 4; v++) {
            // Bit v stands for view v: a g_CurrentViews of 0x06 selects views 1 and 2.
            if (!(g_CurrentViews >> v & 1))
                continue;
            Gfx_SetRenderWindow(v);
            u8 lod = 0;
            // The level of detail is chosen per view, so one model can be bucketed several times
            // at different levels. A result of 0 adds nothing for that view.
            if (const u32 level = Gfx_GetCullLODGX(g, m, &lod))
                DisplayList_AddGeometry(level, u16(e.matrix), e.lightState, lod, e.useBaseColor, e.color);
        }
    });
}

void Render_GeometryListSplitScreen()
{
    WatchCall("Render_GeometryListSplitScreen", {g_currentWindow});
    if (!g_pDL)
        return;
    const DisplayList& d = *g_pDL;
    struct List {
        const DLGroup* groups;
        u16 count;
        bool lit;
    };
    // The array order is the drawing order within each view: opaque, lit, then alpha.
    const List lists[3] = {{d.opaqueGroups, d.numOpaqueGroups, false},
                           {d.litGroups, d.numLitGroups, true},
                           {d.alphaGroups, d.numAlphaGroups, false}};
    for (s32 v = 1; v <= 4; v++) {
        if (!(g_CurrentViews >> v & 1))
            continue;
        Gfx_SetRenderWindow(v);
        Render_StateSetScissor();
        for (const List& list : lists)
            for (u32 i = 0; i < list.count; i++) {
                const DLGroup& e = list.groups[i];
                if (e.window != v)
                    continue;
                const Matrix4* m = Gfx_GetWorldMatrixState(e.matrix);
                if (m == &g_identity)
                    m = nullptr;
                Gfx_SetWorldMatrix(m);
                // Only the lit list restores the light state saved with the entry; the others
                // leave the current one alone.
                if (list.lit)
                    m_curLightState = e.lightState;
                // RenderGroup reads the flags again, so the bucket decides when a group is drawn
                // and the flags decide how.
                RenderGroup(e.geometry.get(), e.group, m);
            }
    }
}
