// render_state.cpp -- the back end's shadow of the pipeline state (blending,
// culling, depth, fog, vertex formats), the debug shapes and the screen that
// tells the player about a disc-drive problem.
#include "gfx.h"
#include "input.h"
#include "mtx.h"
#include "port_state.h"
#include "sdk_os.h"
#include "sdk_vi.h"

// Sends blending, culling, depth, fog and vertex-format settings to GX and remembers them, because
// one GX call often sets several things and a setter has to resend those it does not change. Fog
// takes two steps: Gfx_SetFog stores colour and range, and the enable, blend and group functions
// send them later. The vertex-format functions share one cached flag, so code that sets a format
// directly must clear it. The debug shapes and the disc message draw through the same state; the
// shapes put the culling mode back, while the message leaves its own blending and culling in
// force.
s32 m_fogMode, m_cullMode, m_zstate = 1, m_zmode = 3, m_zwrite = 1;
u32 m_srcBlend, m_dstBlend;
s32 m_blendMode;
GXColor m_clearColor;
s32 m_curLightState = -1, m_curEnvmapState;
u32 m_fillMode;
// Backdrop value of the last group whose fog was sent. -1 means unknown and makes the next
// Port_RenderGroupFog call send again.
s32 s_portFogBackdrop = -1;
s32 m_firstFrame = 1;
s32 g_onebitflag;
u32 m_fogType = 2;
GXColor m_fogColor = {0, 0, 0, 255};
f32 m_fogRange1, m_fogRange2;
// Flag of the format last sent by VtxDesc. The functions below pass nonzero flags, so 0 forces a
// resend.
u32 m_VtxDescFlag;
u32 g_debugTriCount;

const OSFontHeader* Render_FontData();

namespace {
void FogOff() { GXSetFog(0, 1.0f, 10.0f, 1.0f, 10.0f, m_fogColor); }

// The 1 and 15000 are the near and far planes that GX needs to relate depth to distance; they do
// not follow the fog range.
void SendFog(f32 start, f32 end) { GXSetFog(m_fogType, start, end, 1.0f, 15000.0f, m_fogColor); }

// The fog for the current mode, as an enable that changed it would send.
void SendFogState(s32 on)
{
    // Port_DrawDistFog gets the addresses of copies, so m_fogRange1 and m_fogRange2 keep what
    // Gfx_SetFog stored.
    f32 start = m_fogRange1, end = m_fogRange2;
    if (on && Port_DrawDistFog(&start, &end))
        SendFog(start, end);
    else
        FogOff();
}

// Vertex formats: every attribute sent directly, format 0; lines send their
// colour without alpha.
void VtxDesc(u32 flag, u32 posCount, bool tex, bool alpha = true)
{
    // The flag alone decides, not the other arguments, so two different layouts must not share a
    // flag. SetTriVtxDesc and Set3DRectVtxDesc ask for the same layout under 8 and 64, and
    // switching between them merely resends it.
    if (m_VtxDescFlag == flag)
        return;
    m_VtxDescFlag = flag;
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
    if (tex)
        GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    // Position count code: 0 two components, 1 three.
    GXSetVtxAttrFmt(0, GX_VA_POS, posCount == 2 ? 0 : 1, GX_F32, 0);
    if (alpha)
        GXSetVtxAttrFmt(0, GX_VA_CLR0, 1, GX_RGBA8, 0);
    else
        GXSetVtxAttrFmt(0, GX_VA_CLR0, 0, GX_RGB8, 0);
    if (tex)
        GXSetVtxAttrFmt(0, GX_VA_TEX0, 1, GX_F32, 0);
}
} // namespace

// ---------------------------------------------------------------------------
// Blending, culling and depth.

void Render_StateBlendMode(u32 mode)
{
    // As GX factors, 1 and 1 add the source to the destination, 0 and 3 darken the destination by
    // the source colour, 4 and 5 mix by source alpha, and 1 and 0 overwrite.
    switch (mode) {
    case 2: m_srcBlend = 1, m_dstBlend = 1; break;
    case 3:
    case 8:
    case 10: m_srcBlend = 0, m_dstBlend = 3; break;
    case 5:
    case 6:
    case 7: m_srcBlend = 4, m_dstBlend = 5; break;
    default: m_srcBlend = 1, m_dstBlend = 0; break;
    }
    GXSetBlendMode(1, m_srcBlend, m_dstBlend, 5);
}

void Gfx_StateTextureBlendMode(s32 mode)
{
    m_blendMode = mode;
    // A mode outside 1 to 4 is remembered but leaves the TEV stage as it was.
    switch (mode) {
    case 1: GXSetTevOp(0, 1); break;
    case 2: GXSetTevOp(0, 0); break;
    case 3: GXSetTevOp(0, 3); break;
    case 4: GXSetTevOp(0, 2); break;
    default: break;
    }
}

void Render_StateAlphaBlendEnable(s32 enable)
{
    if (enable == 1) {
        GXSetBlendMode(1, m_srcBlend, m_srcBlend, 5);
        // m_fogMode and s_portFogBackdrop keep their values here, so a following group with the
        // same backdrop value leaves the fog off.
        FogOff();
        return;
    }
    // Any value but 1 ends up here. Blending goes off, and the fog dropped by the enable is sent
    // again according to m_fogMode. The -1 lets the next group choose its range afresh.
    GXSetBlendMode(0, 4, 5, 5);
    s_portFogBackdrop = -1;
    SendFogState(m_fogMode);
}

void Render_StateCullMode(s32 mode)
{
    // Modes 0 to 2 reach GX; another value is remembered without being sent.
    if (mode >= 0 && mode <= 2)
        GXSetCullMode(u32(mode));
    m_cullMode = mode;
}

void Render_StateZEnable(s32 enable)
{
    // GXSetZMode takes the compare switch, the function and the write switch together, so the two
    // that do not change come from the remembered values. Render_StateZWriteEnable does the same
    // for its own switch.
    GXSetZMode(u8(enable), u32(m_zmode), u8(m_zwrite));
    m_zstate = enable;
}

void Render_StateZWriteEnable(s32 enable)
{
    GXSetZMode(u8(m_zstate), u32(m_zmode), u8(enable));
    m_zwrite = enable;
}

// ---------------------------------------------------------------------------
// Fog.

void Gfx_SetFog(const GXColor* color, s32 type, f32 start, f32 end)
{
    // Types 0, 1 and 2 become GX's linear, exponential and squared exponential fog; another type
    // keeps the previous one.
    if (type == 0)
        m_fogType = 2;
    else if (type == 1)
        m_fogType = 4;
    else if (type == 2)
        m_fogType = 5;
    const GXColor c = color ? *color : GXColor{0, 0, 0, 0};
    m_fogColor = GXColor{c.r, c.g, c.b, 255};
    // Alpha weakens the fog by stretching its range: alpha 51 gives k = 0.2, so 100 to 1000
    // becomes 500 to 5000. Alpha 0, which a null colour also yields, has its own branch because it
    // would divide by zero.
    if (c.a) {
        const f32 k = f32(c.a) / 255.0f;
        m_fogRange1 = start / k;
        m_fogRange2 = end / k;
    } else {
        m_fogRange1 = m_fogRange2 = 0.0f;
    }
}

void Render_StateFogEnable(s32 enable)
{
    s_portFogBackdrop = -1;
    // The test compares enable values, not fog settings: after Gfx_SetFog, enabling again with the
    // same value sends nothing. The new value is passed along because m_fogMode still holds the
    // old one at this point.
    if (m_fogMode != enable)
        SendFogState(enable);
    m_fogMode = enable;
}

void Port_RenderGroupFog(s32 backdrop)
{
    if (!Port_DrawDistActive() || !m_fogMode || backdrop == s_portFogBackdrop)
        return;
    s_portFogBackdrop = backdrop;
    // A backdrop group gets the stored range unchanged. Other groups go through SendFogState,
    // where Port_DrawDistFog has a say in the range and in whether there is fog at all.
    if (backdrop) {
        SendFog(m_fogRange1, m_fogRange2);
        return;
    }
    SendFogState(1);
}

// ---------------------------------------------------------------------------
// Vertex formats.

void Set2DRectVtxDesc() { VtxDesc(2, 2, true); }
void Set2DRectFlatVtxDesc() { VtxDesc(128, 2, false); }
void Set3DRectVtxDesc() { VtxDesc(64, 3, true); }
void SetTriFlatVtxDesc() { VtxDesc(32, 3, false); }
void SetTriVtxDesc() { VtxDesc(8, 3, true); }
void Set2DLineVtxDesc() { VtxDesc(1, 2, false, false); }
void Set3DLineVtxDesc() { VtxDesc(4, 3, false, false); }

// ---------------------------------------------------------------------------
// Debug shapes: nothing queues them, but their passes stay in place.

void Render_DrawSpheres()
{
    const GDL* l = g_pGDL;
    Render_SetTextureHandle(0xFFFF);
    const s32 cull = m_cullMode;
    Render_StateCullMode(2);
    // The second test ends the loop at GDL_SPHERES however large numSpheres is.
    for (u32 i = 0; i < l->numSpheres && i < GDL_SPHERES; i++) {
        const GDLSphere& s = l->spheres[i];
        // The axes are rows scaled by the radius, and the position is the last row: radius 2 at
        // (10, 0, 5) gives 2, 2, 2 on the diagonal and 10, 0, 5, 1 below. GXDrawSphere draws a
        // unit sphere, so size and place both come from here.
        Matrix4 m = {{{s.radius, 0, 0, 0}, {0, s.radius, 0, 0}, {0, 0, s.radius, 0}, {s.x, s.y, s.z, 1}}};
        Gfx_SetWorldMatrix(&m);
        GXDrawSphere(8, 16);
    }
    Render_StateCullMode(cull);
}

void Render_DrawBoundingBoxes()
{
    const GDL* l = g_pGDL;
    const s32 cull = m_cullMode;
    // Both faces of an axis are walked in the same direction, so one of them has its front towards
    // the inside; with culling on, one of the pair would vanish.
    Render_StateCullMode(0);
    for (u32 i = 0; i < l->numBoxes && i < GDL_BOXES; i++) {
        const GDLBox& b = l->boxes[i];
        SetTriFlatVtxDesc();
        const f32 x[2] = {b.min.x, b.max.x}, y[2] = {b.min.y, b.max.y}, z[2] = {b.min.z, b.max.z};
        // Six faces, four corners each, as (axis, side) with the other two axes walked round.
        GXBegin(GX_QUADS, 0, 24);
        for (int axis = 0; axis < 3; axis++)
            for (int side = 0; side < 2; side++)
                for (int k = 0; k < 4; k++) {
                    // Over k, u runs 0, 1, 1, 0 and v runs 0, 0, 1, 1, which goes round the face
                    // without crossing it. For axis 0, side 1 the (y, z) corners at max x are
                    // (min, min), (max, min), (max, max), (min, max).
                    const int u = (k == 1 || k == 2), v = k >= 2;
                    int c[3];
                    c[axis] = side;
                    c[(axis + 1) % 3] = u;
                    c[(axis + 2) % 3] = v;
                    // The FIFO carries no framing: three floats and four colour bytes must match
                    // SetTriFlatVtxDesc, and the loops must produce the 3 * 2 * 4 = 24 vertices
                    // announced to GXBegin.
                    GXWGFifo_f32(x[c[0]]);
                    GXWGFifo_f32(y[c[1]]);
                    GXWGFifo_f32(z[c[2]]);
                    GXWGFifo_u8(b.r);
                    GXWGFifo_u8(b.g);
                    GXWGFifo_u8(b.b);
                    GXWGFifo_u8(b.a);
                }
    }
    Render_StateCullMode(cull);
}

// ---------------------------------------------------------------------------
// The disc message screen.

namespace {
struct DiscLine {
    s32 y;
    const char* text;
};
struct DiscMessage {
    s32 status;
    DiscLine lines[6];
    s32 symbols[2][2]; // x, y of character 153; x 0 for none
};
// A drive status without an entry counts as no problem. Lines left out have null text and are
// skipped. Text starts at the same x on each line, so leading spaces do the centring, and a
// symbol's y equals that of the text line it belongs to.
const DiscMessage kDiscMessages[] = {
    {4,
     {{210, "      Please Insert the"}, {230, "  Fenn Racer    Skarn Dash"}, {250, "          Game Disc."}},
     {{300, 230}}},
    {5,
     {{200, "   The Disc Cover is open."},
      {220, "   If you want to continue"},
      {240, "      the game, please"},
      {260, "    close the Disc Cover."}},
     {}},
    {6,
     {{180, "      This is not the"},
      {200, "  Fenn Racer    Skarn Dash"},
      {220, "         Game Disc."},
      {240, "     Please insert the"},
      {260, "  Fenn Racer    Skarn Dash"},
      {280, "         Game Disc."}},
     {{300, 200}, {300, 260}}},
    {11,
     {{190, " The Game Disc could not be"},
      {210, "    read. Please read the"},
      {230, "   Nintendo GameCube   "},
      {250, "     Instruction Booklet"},
      {270, "    for more information."}},
     {{420, 230}}},
    {-1,
     {{190, "  An error has occured. Turn "},
      {210, "  the power off and refer to "},
      {230, " the Nintendo GameCube    "},
      {250, "      Instruction Booklet"},
      {270, "    for further instructions."}},
     {{445, 230}}},
};

// Positions as three s16 and one more attribute sent directly; the next
// vertex-format function sends its own again.
void S16VtxDesc(u32 attr, u32 cnt, u32 type)
{
    GXClearVtxDesc();
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(attr, GX_DIRECT);
    GXSetVtxAttrFmt(0, GX_VA_POS, 1, GX_S16, 0);
    GXSetVtxAttrFmt(0, attr, cnt, type, 0);
    m_VtxDescFlag = 0;
}

void Quad(s16 x0, s16 y0, s16 x1, s16 y1)
{
    GXBegin(GX_QUADS, 0, 4);
    const s16 xy[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (const auto& p : xy) {
        GXWGFifo_s16(p[0]);
        GXWGFifo_s16(p[1]);
        GXWGFifo_s16(0);
        // As RGBA8 this is zero red, green and blue with full alpha, an opaque black. The format
        // must be the one S16VtxDesc sets with a colour attribute.
        GXWGFifo_u32(0x000000FFu);
    }
}
} // namespace

void PrintDVDMessage()
{
    // The press is latched here, and the reset further down waits until the button is let go.
    if (OSGetResetButtonState())
        m_reset = 1;
    const DiscMessage* msg = nullptr;
    for (const DiscMessage& m : kDiscMessages)
        if (m.status == m_cd_drive_status)
            msg = &m;
    if (!msg) {
        g_StopInput = 0;
    } else {
        g_StopInput = 1;
        g_resetTicks = OSGetTime();
        Gfx_SetOrthoMatrix();
        Render_StateCullMode(0);
        S16VtxDesc(GX_VA_CLR0, 1, GX_RGBA8);
        GXSetTevOp(0, 4);
        // On the first frame the black covers 640 by 480; otherwise it is a 400 by 200 box and the
        // picture around it stays.
        if (m_firstFrame)
            Quad(0, 0, 640, 480);
        else
            Quad(120, 140, 520, 340);
        // With additive blending the black parts of a glyph cell leave the box unchanged, which
        // also lets neighbouring cells overlap. GX is called directly here, so the remembered
        // factors are updated by hand.
        GXSetBlendMode(1, 1, 1, 5);
        m_srcBlend = m_dstBlend = 1;
        GXSetNumTexGens(1);
        GXSetTevOp(0, 3);
        GXSetTevOrder(0, 0, 0, 4);
        for (const DiscLine& line : msg->lines)
            if (line.text)
                DrawString(130, line.y, line.text);
        for (const auto& sym : msg->symbols)
            if (sym[0])
                DrawChar(sym[0], sym[1], 153);
        GXSetNumChans(1);
        GXSetTexCoordGen2(0, 1, 4, GX_IDENTITY, 0, 125);
    }
    // This stands outside the message branch, so the reset button works without a disc problem
    // too.
    if (m_reset && !OSGetResetButtonState()) {
        // VISetBlack takes effect at a retrace after VIFlush, so the waits let the screen go black
        // before the system resets.
        VISetBlack(TRUE);
        VIFlush();
        VIWaitForRetrace();
        VIWaitForRetrace();
        OSResetSystem(1, 0, FALSE);
    }
}

// With no console font there is no sheet to draw from: nothing is drawn.
s32 DrawString(s32 x, s32 y, const char* string)
{
    const OSFontHeader* font = Render_FontData();
    if (!string || !font || !font->sheetWidth || !font->sheetHeight)
        return 0;
    S16VtxDesc(GX_VA_TEX0, 1, GX_S16);
    s32 width = 0;
    while (*string) {
        void* image;
        s32 s, t, w;
        // The returned pointer is already past the character, so the continue below cannot loop on
        // it; a character without an image adds no width.
        string = OSGetFontTexture(string, &image, &s, &t, &w);
        if (!image)
            continue;
        GXTexObj obj;
        GXInitTexObj(&obj, image, font->sheetWidth, font->sheetHeight, font->sheetFormat, 0, 0, 0);
        GXLoadTexObj(&obj, 0);
        // Vertices carry texel positions in the sheet, and this matrix scales them to the range 0
        // to 1: s = 128 on a sheet 512 wide becomes 0.25.
        f32 m[3][4] = {{1.0f / font->sheetWidth, 0, 0, 0}, {0, 1.0f / font->sheetHeight, 0, 0}, {0, 0, 1, 0}};
        GXLoadTexMtxImm(m, GX_TEXMTX0, 1);
        // The quad covers a full cell, but the next one starts w further on: with a cell width of
        // 24 and w = 10, neighbouring quads overlap by 14.
        const s16 x0 = s16(x + width), y0 = s16(y), x1 = s16(x0 + font->cellWidth), y1 = s16(y + font->cellHeight);
        const s16 s1 = s16(s + font->cellWidth), t1 = s16(t + font->cellHeight);
        GXBegin(GX_QUADS, 0, 4);
        const s16 v[4][4] = {{x0, y0, s16(s), s16(t)}, {x1, y0, s1, s16(t)}, {x1, y1, s1, t1}, {x0, y1, s16(s), t1}};
        for (const auto& c : v) {
            GXWGFifo_s16(c[0]);
            GXWGFifo_s16(c[1]);
            GXWGFifo_s16(0);
            GXWGFifo_s16(c[2]);
            GXWGFifo_s16(c[3]);
        }
        width += w;
    }
    return width;
}

s32 DrawChar(s32 x, s32 y, u16 code)
{
    if (!code)
        return 0;
    // Three zeroed bytes leave a terminator after one or two characters. 0x8260 is stored as 0x82,
    // 0x60, while 153 fits in one byte.
    char text[3] = {};
    if (code < 256) {
        text[0] = char(code);
    } else {
        text[0] = char(code >> 8);
        text[1] = char(code & 0xFF);
    }
    return DrawString(x, y, text);
}
