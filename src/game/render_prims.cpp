// render_prims.cpp -- the non-geometry lists of the frame as pipeline
// primitives: sprites, billboards, point sprites, queued triangles, triangle
// groups, rectangles, lines, the screen flash and the debug text.
#include <algorithm>
#include <cstring>

#include "fonts.h"
#include "gfx.h"
#include "math3d.h"
#include "port.h"


namespace {

// Values go straight into the write FIFO, where nothing marks the fields. After GXBegin each
// corner has to send position, colour and, where the active descriptor has one, texture
// coordinate, in that order, and exactly as many corners as announced; one value too few shifts
// all that follow.
void Pos(f32 x, f32 y)
{
    GXWGFifo_f32(x);
    GXWGFifo_f32(y);
}
void Pos(f32 x, f32 y, f32 z)
{
    Pos(x, y);
    GXWGFifo_f32(z);
}
void Rgba(u8 r, u8 g, u8 b, u8 a)
{
    GXWGFifo_u8(r);
    GXWGFifo_u8(g);
    GXWGFifo_u8(b);
    GXWGFifo_u8(a);
}
void Rgba(GXColor c) { Rgba(c.r, c.g, c.b, c.a); }
void Rgb(GXColor c)
{
    GXWGFifo_u8(c.r);
    GXWGFifo_u8(c.g);
    GXWGFifo_u8(c.b);
}
void Tex(f32 s, f32 t)
{
    GXWGFifo_f32(s);
    GXWGFifo_f32(t);
}

struct Corners {
    f32 x[4], y[4];
};

// The four corners of a sprite of half side h round (x, y). Unturned, the
// order is (-,-), (-,+), (+,+), (+,-); turned by r degrees the corners lie on
// the diagonal at r + 45.
Corners SpriteCorners(f32 x, f32 y, f32 h, f32 rotation)
{
    if (rotation == 0.0f)
        return {{x - h, x - h, x + h, x + h}, {y - h, y + h, y + h, y - h}};
    f32 s, c;
    SinCos(&s, &c, rotation + 45.0f);
    // The half diagonal. For h 8 and a turn of 90 the angle is 135 degrees, so p is 8 and q is -8,
    // and the first corner moves from (-8, -8) to (-8, 8) about the centre.
    const f32 d = h * 1.4142137f, p = d * s, q = d * c;
    return {{x - p, x - q, x + p, x + q}, {y - q, y + p, y + q, y - p}};
}

// A billboard's corners in view space: the same square walked the other way
// round, so its texture sits a half turn from the 2-D sprite's.
Corners BillboardCorners(f32 x, f32 y, f32 h, f32 rotation)
{
    if (rotation == 0.0f)
        return {{x + h, x + h, x - h, x - h}, {y - h, y + h, y + h, y - h}};
    f32 s, c;
    SinCos(&s, &c, rotation + 45.0f);
    const f32 d = h * 1.4142137f, p = d * s, q = d * c;
    return {{x - p, x - q, x + p, x + q}, {y + q, y - p, y - q, y + p}};
}

void RectQuad(const GDLRect& r)
{
    GXBegin(GX_QUADS, 0, 4);
    for (const GDL2DVtx& v : r.v) {
        Pos(v.x, v.y);
        Rgba(v.color);
        Tex(v.s, v.t);
    }
}

// A triangle-group record's corner: position and texture coordinate.
struct GroupCorner {
    f32 x, y, z, s, t;
};

// How many records of a group lie inside its buffer half of `capacity`.
u32 GroupRecords(const GDLGroupTri& g, u32 capacity)
{
    // The sign is tested before the cast, which would turn a negative start into a huge one. With
    // capacity 100, start 90 and count 20 the result is 10.
    if (g.start < 0 || u32(g.start) >= capacity)
        return 0;
    return std::min(g.count, capacity - u32(g.start));
}

// Sends a group's triangle records from the buffer half at `handle`, each
// corner coloured by `colour(record, corner)`.
template <class Vtx, class Colour> void SendTriangles(u32 handle, const GDLGroupTri& g, u32 capacity, Colour colour)
{
    const u32 n = GroupRecords(g, capacity);
    if (!n)
        return;
    const Vtx* recs = Port_Resolve<Vtx>(handle) + g.start;
    // The vertex count is 16 bits wide, so n may not pass 21845 records.
    GXBegin(GX_TRIANGLES, 0, u16(n * 3));
    for (u32 k = 0; k < n; k++) {
        const Vtx& v = recs[k];
        const GroupCorner c[3] = {
            {v.x0, v.y0, v.z0, v.s0, v.t0}, {v.x1, v.y1, v.z1, v.s1, v.t1}, {v.x2, v.y2, v.z2, v.s2, v.t2}};
        for (int i = 0; i < 3; i++) {
            Pos(c[i].x, c[i].y, c[i].z);
            colour(v, i);
            Tex(c[i].s, c[i].t);
        }
    }
}

// Type 0 has one colour for the triangle, type 1 one for each corner, and type 4 is a quad;
// another type draws nothing. Each type reads its own buffer with its own capacity.
void DrawGroup(const GDL& l, const GDLGroupTri& g)
{
    if (g.type == 0) {
        SendTriangles<GDLGroupTriVtx>(l.groupTriVtx, g, GDL_TRI_VTX, [](const GDLGroupTriVtx& v, int) {
            Rgba(u8(v.r), u8(v.g), u8(v.b), u8(v.a));
        });
    } else if (g.type == 1) {
        SendTriangles<GDLGroupLitTriVtx>(l.groupLitTriVtx, g, GDL_LIT_TRI_VTX, [](const GDLGroupLitTriVtx& v, int i) {
            Rgba(u8(v.c[i][0]), u8(v.c[i][1]), u8(v.c[i][2]), u8(v.c[i][3]));
        });
    } else if (g.type == 4) {
        const u32 n = GroupRecords(g, GDL_QUAD_VTX);
        if (!n)
            return;
        const GDLGroupQuadVtx* recs = Port_Resolve<GDLGroupQuadVtx>(l.groupQuadVtx) + g.start;
        GXBegin(GX_TRIANGLES, 0, u16(n * 6));
        for (u32 k = 0; k < n; k++) {
            const GDLGroupQuadVtx& v = recs[k];
            // In a quad record s and t are both texture t values: corners 0 and 1 use v.s, corners
            // 2 and 3 use v.t, while the texture's s runs from 0 to 1 across.
            const GroupCorner c[4] = {{v.x0, v.y0, v.z0, 0, v.s},
                                      {v.x1, v.y1, v.z1, 1, v.s},
                                      {v.x2, v.y2, v.z2, 0, v.t},
                                      {v.x3, v.y3, v.z3, 1, v.t}};
            for (int i : {0, 1, 2, 1, 3, 2}) {
                Pos(c[i].x, c[i].y, c[i].z);
                Rgba(u8(v.r), u8(v.g), u8(v.b), u8(v.a));
                Tex(c[i].s, c[i].t);
            }
        }
    }
}

} // namespace

// Positions and sizes are sent as they stand, so the caller must have loaded the projection they
// are meant for. Depth writes are off during the loop, so sprites do not hide each other by depth
// and a later one is drawn over an earlier one.
void Render_DrawSprite()
{
    const GDL* l = g_pGDL;
    static const f32 kST[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    Render_StateZWriteEnable(0);
    for (u32 i = 0; i < l->num2DSprites && i < GDL_SPRITES_2D; i++) {
        const GDL2DSprite& s = l->sprites2D[i];
        Render_StateBlendMode(s.flag);
        Render_SetTextureHandle(s.tex);
        Set2DRectVtxDesc();
        const Corners c = SpriteCorners(s.x, s.y, s.size / 2, s.rotation);
        GXBegin(GX_QUADS, 0, 4);
        for (int k = 0; k < 4; k++) {
            Pos(c.x[k], c.y[k]);
            Rgba(s.color);
            Tex(kST[k][0], kST[k][1]);
        }
        g_debugTriCount += 2;
    }
    Render_StateZWriteEnable(1);
}

void Render_DrawNewBBSprites()
{
    const GDL* l = g_pGDL;
    if (!l->numSprites)
        return;
    static const f32 kST[4][2] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
    // The corners are worked out in view space below, so the pipeline must not apply the camera
    // again. The selection outlasts this function, until LoadWorldView or Gfx_SetOrthoMatrix picks
    // GX_PNMTX0.
    GXSetCurrentMtx(GX_IDENTITY);
    s32 blend = -1;
    // Sprites are chained by texture, so a texture is bound at most once here, and only when one
    // of its sprites is really drawn. An index of GDL_SPRITES or more ends a chain.
    for (u32 tex = 0; tex < GDL_TEXTURE_IDS; tex++) {
        bool bound = false;
        // A chain is at most the list long, whatever its links say.
        u32 at = l->spriteHeads[tex];
        for (u32 steps = 0; at < GDL_SPRITES && steps < GDL_SPRITES; steps++, at = l->sprites[at].next) {
            const GDLSprite& s = l->sprites[at];
            const Vector4 centre = {s.pos.x, s.pos.y, s.pos.z, 1.0f};
            Vector4 view;
            XformVec4x4(&g_pWindow->view, &centre, &view);
            // Ahead is negative z, so this drops sprites behind the camera or less than 2 units in
            // front of it: -1.5 is skipped, -2 is drawn.
            if (view.z > -2.0f)
                continue;
            if (s.blendMode != blend) {
                blend = s.blendMode;
                Render_StateBlendMode(u32(blend));
            }
            if (!bound) {
                Render_SetTextureHandle(u16(tex));
                bound = true;
            }
            Set3DRectVtxDesc();
            const Corners c = BillboardCorners(view.x, view.y, s.pos.w / 2, s.rot);
            GXBegin(GX_QUADS, 0, 4);
            for (int k = 0; k < 4; k++) {
                Pos(c.x[k], c.y[k], view.z);
                Rgba(s.r, s.g, s.b, s.a);
                Tex(kST[k][0], kST[k][1]);
            }
            g_debugTriCount += 2;
        }
    }
}

void Render_DrawPointSprites()
{
    const GDL* l = g_pGDL;
    SetTriVtxDesc();
    Render_StateAlphaBlendEnable(1);
    for (u32 i = 0; i < l->numPointSprites && i < GDL_POINT_SPRITES; i++) {
        const GDLPointSprite& p = l->pointSprites[i];
        Render_SetTextureHandle(p.tex);
        Render_StateBlendMode(p.blendMode);
        // Sixths of a pixel, kept to 8 bits; texture offsets of one.
        GXSetPointSize(u8(Port_FloatToInt<s32>(255.0f * p.size) & 0xFF), 1);
        GXBegin(GX_POINTS, 0, 1);
        Pos(p.x, p.y, p.z);
        // Red sits in the top byte: 0xFF804020 is sent as 255, 128, 64, 32.
        Rgba(u8(p.color >> 24), u8(p.color >> 16), u8(p.color >> 8), u8(p.color));
        Tex(0, 0);
    }
    Render_StateAlphaBlendEnable(0);
}

void Render_DrawAlphaTriangle(u16 index)
{
    if (index >= GDL_TRIS)
        return;
    const GDLTri& t = g_pGDL->tris[index];
    Render_StateBlendMode(u32(t.blendMode));
    Render_SetTextureHandle(t.tex);
    // With null arguments the view becomes identity, so the camera does not move the corners. The
    // window's stored camera is overwritten as well and is not put back here.
    Gfx_SetCameraMatrix(nullptr, nullptr, nullptr, nullptr);
    SetTriVtxDesc();
    GXBegin(GX_TRIANGLES, 0, 3);
    for (const GDL2DVtx& v : t.v) {
        Pos(v.x, v.y, v.z);
        Rgba(v.color);
        Tex(v.s, v.t);
    }
    g_debugTriCount += 1;
}

void Render_DrawTriGroup()
{
    const GDL* l = g_pGDL;
    const GDLGroupTri* groups = Port_Resolve<GDLGroupTri>(l->groupTris);
    Render_StateZWriteEnable(0);
    // The limit is cast to signed so that a negative count runs no group; compared as unsigned it
    // would look huge.
    for (s32 i = 0; i < l->numGroupTris && i < s32(GDL_GROUP_TRIS); i++) {
        const GDLGroupTri& g = groups[i];
        if (g.blendMode > 1)
            Render_StateAlphaBlendEnable(1);
        Render_StateBlendMode(g.blendMode);
        Render_SetTextureHandle(g.tex);
        SetTriVtxDesc();
        DrawGroup(*l, g);
        g_debugTriCount += g.count;
    }
    Render_StateZWriteEnable(1);
    Render_StateAlphaBlendEnable(1);
}

void Render_DrawRectanglesWindow()
{
    const GDL* l = g_pGDL;
    if (!l->numRects)
        return;
    Set2DRectVtxDesc();
    const bool split = g_CurrentViews != 1;
    bool moved = false;
    for (u32 i = 0; i < l->numRects && i < GDL_RECTS; i++) {
        const GDLRect& r = l->rects[i];
        // The setup changes only when the window differs, so neighbours in the list with the same
        // window share it. A rectangle whose index is out of range is drawn in the window already
        // current.
        if (split && r.window < GFX_WINDOWS && r.window != g_currentWindow) {
            Gfx_SetRenderWindow(r.window);
            Render_StateSetScissor();
            // Must come after Render_StateSetScissor, which loads the perspective projection and
            // the camera's matrix.
            Gfx_SetOrthoMatrix();
            moved = true;
        }
        if (r.blendMode > 1)
            Render_StateAlphaBlendEnable(1);
        Render_SetTextureHandle(r.tex);
        Render_StateBlendMode(r.blendMode);
        RectQuad(r);
    }
    if (moved) {
        Render_SetWindowViewport();
        Gfx_SetOrthoMatrix();
    }
    Render_StateAlphaBlendEnable(1);
}

void Render_DrawRectangles()
{
    const GDL* l = g_pGDL;
    if (!l->numRects2D)
        return;
    Render_StateZWriteEnable(0);
    Set2DRectVtxDesc();
    for (u32 i = 0; i < l->numRects2D && i < GDL_RECTS_2D; i++) {
        const GDLRect& r = l->rects2D[i];
        if (r.blendMode > 1)
            Render_StateAlphaBlendEnable(1);
        Render_SetTextureHandle(r.tex);
        Render_StateBlendMode(r.blendMode);
        RectQuad(r);
        g_debugTriCount += 2;
    }
    Render_StateAlphaBlendEnable(1);
}

// Draws one rectangle at once and then returns to 3-D: Render_LoadCamera reloads the perspective
// and the camera that the orthographic setup replaced. This takes the single camera backup, so a
// caller cannot keep its own Render_SaveCamera across the call.
void Render_DrawRectangle(GDLRect* rect)
{
    // Kept for the end. With culling off, the corners may run in either direction.
    const s32 cull = m_cullMode;
    Render_StateCullMode(0);
    if (rect->blendMode > 1)
        Render_StateAlphaBlendEnable(1);
    Render_SaveCamera();
    Gfx_SetOrthoMatrix();
    Render_StateZWriteEnable(0);
    Render_StateBlendMode(rect->blendMode);
    Render_SetTextureHandle(rect->tex);
    Set2DRectVtxDesc();
    RectQuad(*rect);
    g_debugTriCount += 2;
    if (rect->blendMode)
        Render_StateAlphaBlendEnable(0);
    Render_StateZWriteEnable(1);
    Render_StateCullMode(cull);
    Render_LoadCamera();
}

void Render_Draw3DLines()
{
    const GDL* l = g_pGDL;
    Gfx_SetWorldMatrix(nullptr);
    Render_SetTextureHandle(0xFFFF);
    Render_StateAlphaBlendEnable(0);
    Set3DLineVtxDesc();
    const u32 n = std::min(l->num3DLines, GDL_3D_LINES);
    // All lines go in one batch, so the count is clamped before it is announced and the loop sends
    // exactly 2 * n corners.
    GXBegin(GX_LINES, 0, u16(2 * n));
    for (u32 i = 0; i < n; i++) {
        const GDL3DLine& line = l->lines3D[i];
        Pos(line.p0.x, line.p0.y, line.p0.z);
        Rgb(line.color);
        Pos(line.p1.x, line.p1.y, line.p1.z);
        Rgb(line.color);
    }
}

void Render_Draw3DFXLines()
{
    const GDL* l = g_pGDL;
    Gfx_SetWorldMatrix(nullptr);
    Render_SetTextureHandle(0xFFFF);
    Set3DLineVtxDesc();
    const u32 n = std::min(l->numLines, GDL_LINES);
    for (u32 i = 0; i < n; i++) {
        // The line manager keeps the ends, their colours and the blend mode at
        // the front of its record.
        GDLFXLine2D line;
        static_assert(sizeof line <= sizeof l->lines[i]);
        std::memcpy(&line, &l->lines[i], sizeof line);
        // The first line's mode serves the whole list; the flags of later lines are not used.
        if (i == 0)
            Render_StateBlendMode(line.flag);
        GXBegin(GX_LINES, 0, 2);
        Pos(line.p0.x, line.p0.y, line.p0.z);
        Rgb(line.c0);
        Pos(line.p1.x, line.p1.y, line.p1.z);
        Rgb(line.c1);
    }
}

void Render_DrawLine2D(u32 index)
{
    // The 2-D debug lines follow the 3-D ones in the same list.
    if (index >= GDL_3D_LINES)
        return;
    // Index 0 is the element right after the 3-D part. Only x and y of the two ends are sent.
    const GDL3DLine& line = g_pGDL->lines3D[GDL_3D_LINES + index];
    Set2DLineVtxDesc();
    GXBegin(GX_LINES, 0, 2);
    Pos(line.p0.x, line.p0.y);
    Rgb(line.color);
    Pos(line.p1.x, line.p1.y);
    Rgb(line.color);
}

void Render_ScreenFlash()
{
    const GfxWindow* w = g_pWindow;
    // Mode 0 means no flash. The mode is not cleared here, so the flash is drawn on each call
    // until it is reset elsewhere.
    if (!w->overlayMode)
        return;
    // A wide display shows more than the window: the flash grows to cover it.
    f32 wx = 1.0f, wy = 1.0f;
    Port_ViewWiden(&wx, &wy);
    const f32 W = f32(w->width), H = f32(w->height);
    // The extra is split between both sides: a width of 640 widened by 1.5 gives left -160 and
    // right 800. A factor of 1 or less keeps the window's own edges.
    const f32 left = wx > 1.0f ? W * (1.0f - wx) / 2 : 0.0f, right = W - left;
    const f32 top = wy > 1.0f ? H * (1.0f - wy) / 2 : 0.0f, bottom = H - top;
    Render_StateZWriteEnable(0);
    Render_StateAlphaBlendEnable(1);
    Render_StateBlendMode(w->overlayMode);
    Render_SetTextureHandle(0xFFFF);
    Set2DRectFlatVtxDesc();
    const f32 corners[4][2] = {{left, top}, {left, bottom}, {right, bottom}, {right, top}};
    GXBegin(GX_QUADS, 0, 4);
    for (const auto& c : corners) {
        Pos(c[0], c[1]);
        Rgba(w->overlayColor);
    }
    Render_StateZWriteEnable(1);
    Render_StateAlphaBlendEnable(0);
}

// ---------------------------------------------------------------------------
// Debug text.

s32 FontManager_Print(const char* str, f32 x, f32 y, u32 id)
{
    // An unusable slot returns 0, which leaves y where it was in Render_Print.
    if (id >= FONT_SLOTS || !g_fontManager.fonts[id].inUse)
        return 0;
    const Font& f = g_fontManager.fonts[id];
    Render_SetTextureHandle(f.texture);
    Set2DRectVtxDesc();
    const f32 h = f.height;
    // A fixed pitch: every character, blanks too, moves on by the blank's width.
    const f32 pitch = f32(u8(f.chars[u8(' ')].spacingX)) * 0.6f - 2.0f;
    // x moves on in the loop header, so characters skipped by continue still take up their column.
    for (const char* p = str; *p; p++, x += pitch) {
        // Unsigned, so that a byte over 127 fails the test below and cannot become a negative
        // index.
        u8 c = u8(*p);
        if (c == ' ' || c >= 128)
            continue;
        if (c >= 'a' && c <= 'z')
            c = u8(c - 'a' + 'A');
        const FontChar& g = f.chars[c];
        const f32 w = f32(u8(g.spacingX)) * 0.6f;
        const f32 corners[4][4] = {
            {x, y, g.s0, g.t0}, {x, y + h, g.s0, g.t1}, {x + w, y + h, g.s1, g.t1}, {x + w, y, g.s1, g.t0}};
        GXBegin(GX_QUADS, 0, 4);
        for (const auto& k : corners) {
            Pos(k[0], k[1]);
            Rgba(g_textcolor);
            Tex(k[2], k[3]);
        }
        g_debugTriCount += 2;
    }
    return Port_FloatToInt<s32>(h); // an interface font's height may be any float
}

void Render_Print()
{
    f32 y = 0.0f;
    for (u32 row = 0; row < 32; row++) {
        char line[81];
        // A row is 80 characters with no terminator of its own, so it is copied and ended here. A
        // zero byte inside a row cuts its text short, but y still advances by the font's height.
        std::memcpy(line, &g_screenText[row * 80], 80);
        line[80] = '\0';
        y += f32(FontManager_Print(line, 0.0f, y, g_state.debugFont));
    }
}
