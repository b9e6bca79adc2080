// gfx_main.cpp -- the drawing interface's front door: creation, the renderer
// state with its lights, and the scene cycle with the fixed order of passes
// at the end of the scene.
#include <cmath>
#include <cstring>

#include "game_main.h"
#include "gfx.h"
#include "textures.h"
#include "gx_render.h"
#include "math3d.h"
#include "mtx.h"
#include "sdk_os.h"
#include "sdk_vi.h"
#include "time_handler.h"

// Sets up the renderer, holds the light and colour state that queued draws pick up, and runs each
// frame from begin to flip. A frame calls Gfx_BeginScene, which resets the pipeline and the
// display list, then queues its work, then calls Gfx_EndScene, which draws the list in a fixed
// order of passes, and last Gfx_FlipBuffers. The m_ variables mirror what was last sent to GX, so
// code that calls GX directly has to update them too. With split views several passes repeat for
// each view.
GfxState g_state;
s32 g_TripleBufferSleepQTime;
char g_screenText[32 * 80];
s8 g_screenTextX, g_screenTextY;
GXColor g_textcolor = {255, 255, 255, 255};
RenderStats g_renderStats;
s32 m_currentView;

namespace {
// The console's 640-wide, 448-line frame buffer.
constexpr GXRenderModeObj kRenderMode = {640, 448, 448, 0, {0, 0, 21, 22, 21, 0, 0}};
// The display copies go to the window; these only name the two buffers.
u8 s_frameBuffer1, s_frameBuffer2;
void* s_currentBuffer = &s_frameBuffer1;

OSFontHeader* s_fontData;

// This is 448 / 480: window coordinates count 480 lines, the frame buffer 448.
constexpr f32 kLines = 0.93333334f;

void SetLightDefaults()
{
    g_state.ambientColor = GXColor{48, 48, 48, 255};
    g_state.lightColor = GXColor{200, 200, 200, 255};
    g_state.lightDir = Vector4{0.5f, 0.5f, 0.0f, 0.0f};
}

void SetDefaults()
{
    g_state.flags = 1;
    g_state.lightChanged = 1;
    g_state.envmapEnable = 1;
    g_state.numPointLights = 0;
    g_state.enviroMapMode = 0;
    g_state.farClippingPlane = 0.0f;
    g_state.worldIsIdentity = 0;
    SetLightDefaults();
}

// Each pass that draws per view runs once with one view, else once for each
// drawn split view; `identity` reloads the world matrix first (from step 5 on).
template <class F> void ForEachView(bool identity, F&& pass)
{
    // The value 1 means one full-screen view; otherwise bits 1 to 4 name the split views, so 6
    // (binary 110) runs the pass for views 1 and 2.
    if (g_CurrentViews == 1) {
        pass();
        return;
    }
    for (s32 v = 1; v <= 4; v++) {
        if (!(g_CurrentViews & (1u << v)))
            continue;
        Render_BeginView(v);
        // This reload happens just in the split case; with one view the caller has to set the
        // world matrix before the pass, as Render_EndScene does.
        if (identity) {
            g_state.worldIsIdentity = 0;
            Gfx_SetWorldMatrix(nullptr);
        }
        pass();
    }
}

// The cull mode as saved and restored around a pass: 0 to 2 are sent again, any other is only kept.
void RestoreCull(s32 mode) { Render_StateCullMode(mode); }
} // namespace

// ---------------------------------------------------------------------------
// Creation.

s32 Gfx_Create()
{
    Init_Math3D();
    SetDefaults();
    Render_Create();
    TimeHandler_Init();
    FontManager_Create();
    g_screenTextX = g_screenTextY = 0;
    g_textcolor = GXColor{255, 255, 255, 255};
    g_CurrentViews = 1;
    std::memset(g_screenText, 0, sizeof g_screenText);
    if (!Gfx_TextureHandler_Create())
        return 0;
    return Gfx_DisplayList_Create();
}

void Gfx_Destroy()
{
    FontManager_Destroy();
    Gfx_DisplayList_Destroy();
    Gfx_TextureHandler_Destroy();
}

s32 Gfx_CreateView(s32 view, s32 width, s32 height) { return Render_CreateView(view, width, height); }

s32 Render_Create()
{
    m_fogMode = 0;
    m_fillMode = 0;
    m_currentView = 0;
    m_curTexture = 0;
    g_pWindow->fov = 90.0f;
    g_state.worldIsIdentity = 0;
    GfxWindow* w = g_pWindow;
    w->world = w->view = w->worldView = w->worldViewProj = g_identity;
    w->projection = Matrix4{};
    m_blendMode = 1;
    g_textcolor = GXColor{255, 255, 255, 255};
    m_clearColor = GXColor{0, 0, 0, 0};
    SetLightDefaults();
    // Equals no index that Gfx_GetLightState records, since those start at 0, so no light state
    // counts as current yet.
    m_curLightState = -1;
    m_zmode = 3;
    m_zstate = 1;
    m_zwrite = 1;
    // The font is kept for the life of the program; a second creation reuses it.
    if (!s_fontData)
        s_fontData = static_cast<OSFontHeader*>(Allocate(131360, 0, "FontData"));
    // Clears the header alone, not the whole block, before OSInitFont fills it.
    std::memset(s_fontData, 0, sizeof(OSFontHeader));
    OSInitFont(s_fontData);
    return 1;
}

s32 Render_CreateView(s32 view, s32 width, s32 height)
{
    // Runs with no renderer (conversions) have no pipeline to set up.
    if (g_gxr) {
        GXInit(nullptr, 0x40000);
        const GXRenderModeObj& rm = kRenderMode;
        GXSetViewport(0, 0, rm.fbWidth, rm.xfbHeight, 0, 1);
        GXSetScissor(0, 0, rm.fbWidth, rm.efbHeight);
        GXSetDispCopySrc(0, 0, rm.fbWidth, rm.efbHeight);
        GXSetDispCopyDst(rm.fbWidth, rm.xfbHeight);
        GXSetDispCopyYScale(f32(rm.xfbHeight) / f32(rm.efbHeight));
        GXSetCopyFilter(rm.aa, nullptr, 1, rm.vfilter);
        GXSetPixelFmt(1, 0);
        GXCopyDisp(s_currentBuffer, 1);
        GXSetDispCopyGamma(0);
    }
    Gfx_SetRenderWindow(0);
    GfxWindow* w = g_pWindow;
    w->width = u32(width);
    w->height = u32(height);
    w->halfWidth = w->width / 2;
    w->halfHeight = w->height / 2;
    w->left = 0;
    w->top = 0;
    // The right and bottom edges are inclusive: a width of 640 gives 639.
    w->right = width - 1;
    w->bottom = height - 1;
    w->overlayMode = 0;
    Gfx_SetCameraMatrix(nullptr, nullptr, nullptr, nullptr);
    // Copied after the camera is set, because Gfx_GetWorldMatrixState hands out this copy for
    // GDL_MATRIX_VIEW.
    w->viewMatrix = w->view;
    GXSetNumChans(1);
    GXSetNumTexGens(1);
    GXSetNumTevStages(1);
    GXSetTevOrder(0, 0, 0, 4);
    GXSetTevOp(0, 0);
    GXEnableTexOffsets(0, 0, 0);
    GXSetPointSize(255, 5);
    return 1;
}

// ---------------------------------------------------------------------------
// Renderer state.

void Gfx_EnableState(u32 bits) { g_state.flags |= bits; }
void Gfx_DisableState(u32 bits) { g_state.flags &= ~bits; }
void Gfx_SetBaseColor(const GXColor* color) { g_state.baseColor = *color; }
void Gfx_SetAmbientColor(const GXColor* color) { g_state.ambientColor = *color; }

void Gfx_SetParallelLight(const GXColor* color, const Vector4* dir)
{
    g_state.lightColor = *color;
    // A null direction changes the colour and keeps the direction set before.
    if (dir) {
        Vector4 d = *dir;
        const f32 sq = d.x * d.x + d.y * d.y + d.z * d.z;
        // A zero vector is stored as it is, which avoids dividing by zero. Otherwise (3, 0, 4) has
        // sq = 25 and inv = 0.2, giving (0.6, 0, 0.8); w is not touched.
        if (sq != 0.0f) {
            const f32 inv = 1.0f / std::sqrt(sq);
            d.x *= inv;
            d.y *= inv;
            d.z *= inv;
        }
        g_state.lightDir = d;
    }
    g_state.lightChanged = 1;
}

void Gfx_AddPointLight(const GXColor* color, const Vector4* pos, f32 radius)
{
    // A fourth light is dropped; the snapshot in Gfx_GetLightState likewise copies at most three.
    if (g_state.numPointLights >= 3)
        return;
    GfxPointLight& l = g_state.pointLights[g_state.numPointLights++];
    l.position = *pos;
    l.radius = radius;
    l.color = *color;
    g_state.lightChanged = 1;
}

void Gfx_RemovePointLights()
{
    // Returning early leaves lightChanged alone, so removing nothing does not cost another light
    // state.
    if (!g_state.numPointLights)
        return;
    g_state.numPointLights = 0;
    g_state.lightChanged = 1;
}

void Gfx_SetEnviroMapMode(s32 mode) { g_state.enviroMapMode = u8(mode); }
void Gfx_SetFarClippingPlane(f32 farPlane) { g_state.farClippingPlane = farPlane; }
void Gfx_ClearScreen() {}

void Gfx_GetViewport(s32* x, s32* y, s32* width, s32* height)
{
    *x = 0;
    *y = 0;
    *width = 640;
    *height = 480;
}

void Gfx_GetRenderStats(RenderStats* out)
{
    // The counts are gathered at the time of the call, and Render_BeginScene sets g_debugTriCount
    // back to 0, so read them before the next scene starts.
    g_renderStats.numTris = g_pGDL ? g_pGDL->numTris : 0;
    g_renderStats.debugTriCount = g_debugTriCount;
    *out = g_renderStats;
}

// ---------------------------------------------------------------------------
// The scene cycle.

void Gfx_BeginScene()
{
    g_state.flags = 0;
    Render_BeginScene();
    Render_InitDisplayList();
    g_renderStats = RenderStats{};
    // Set again because Render_InitDisplayList has switched to window 0, while Render_BeginScene
    // used the window that was current before.
    Gfx_SetProjectionMatrix(g_window[0].fov);
    Gfx_SetWorldMatrix(nullptr);
}

void Gfx_EndScene()
{
    Render_EndScene();
    // Only the cursor goes home here; the text itself stays until Gfx_FlipBuffers clears it.
    g_screenTextX = g_screenTextY = 0;
}

void Gfx_FlipBuffers()
{
    Render_FlipBuffers();
    std::memset(g_screenText, 0, sizeof g_screenText);
}

void Render_BeginScene()
{
    const GfxWindow* w = g_pWindow;
    Gfx_SetProjectionMatrix(w->fov);
    // Vertical values are scaled to frame buffer lines, so a window top of 240 becomes 224;
    // horizontal values pass through unchanged.
    GXSetViewport(f32(w->left), f32(w->top) * kLines, f32(w->width), f32(w->height) * kLines, 0.0f, 1.0f);
    GXSetScissor(u32(w->left), u32(f32(w->top) * kLines), w->width, u32(f32(w->height) * kLines));
    GXInvalidateVtxCache();
    GXInvalidateTexAll();
    GXSetCopyClear(m_clearColor, 0xFFFFFF);
    GXSetBlendMode(1, 1, 0, 5);
    // The blend mode was sent straight to GX, so the mirrored values are set by hand.
    m_srcBlend = 1;
    m_dstBlend = 0;
    m_blendMode = 2;
    GXSetTevOp(0, 0);
    Render_StateAlphaBlendEnable(0);
    Render_StateCullMode(1);
    GXSetZMode(1, u32(m_zmode), 1);
    m_zstate = 1;
    m_zwrite = 1;
    if (g_CurrentViews != 1)
        DisplayList_ClearBuckets();
    g_debugTriCount = 0;
    s_portFogBackdrop = -1;
    if (!m_fogMode)
        Render_StateFogEnable(1);
    m_VtxDescFlag = 0;
    GXSetColorUpdate(1);
    GXSetAlphaUpdate(0);
}

void Render_EndScene()
{
    GDL* gdl = g_pGDL;
    if (!gdl)
        return;
    // Kept because step 3 turns fog off and clears m_fogMode, while steps 7 and 11 still need to
    // know whether it was on.
    const s32 fogOnEntry = m_fogMode;
    const bool split = g_CurrentViews != 1;

    // 1. Geometry.
    if (!split) {
        Render_GeometryList();
    } else {
        DisplayList_RenderGXList();
        Render_GeometryListSplitScreen();
    }

    // 2. Cut-out groups: two-sided.
    s32 cull = m_cullMode;
    Render_StateCullMode(0);
    // The groups drawn here with the flag set come up again in step 8, through the alpha table,
    // with the flag clear.
    g_onebitflag = 1;
    ForEachView(false, [gdl] {
        for (u32 i = 0; i < gdl->numAlphaGroups; i++)
            Render_DrawAlphaGroup(u16(i));
    });
    RestoreCull(cull);
    g_onebitflag = 0;

    // 3. Fog off.
    s_portFogBackdrop = -1;
    if (m_fogMode) {
        GXSetFog(0, 1.0f, 10.0f, 1.0f, 10.0f, m_fogColor);
        m_fogMode = 0;
    }

    // 4. Shadows, full screen only.
    if (!split)
        Render_DrawShadows();

    // 5. Triangle groups.
    Gfx_SetWorldMatrix(nullptr);
    cull = m_cullMode;
    Render_StateCullMode(0);
    ForEachView(true, [] { Render_DrawTriGroup(); });
    RestoreCull(cull);

    // 6. Debug shapes and effect lines.
    ForEachView(true, [] {
        Render_SetTextureHandle(0xFFFF);
        Render_StateAlphaBlendEnable(1);
        Render_StateBlendMode(5);
        Render_DrawSpheres();
        Render_DrawBoundingBoxes();
        Render_Draw3DFXLines();
        Render_StateAlphaBlendEnable(0);
        Render_Draw3DLines();
        // Depth writes are off for the point sprites alone and back on before the next view's
        // pass.
        Render_StateZWriteEnable(0);
        Render_DrawPointSprites();
        Render_StateZWriteEnable(1);
    });

    // 7. Set-up for the sorted alpha.
    Gfx_SetWorldMatrix(nullptr);
    // Blended surfaces leave the depth buffer as the earlier passes filled it, so one drawn early
    // cannot hide another drawn after it.
    Render_StateZWriteEnable(0);
    Render_StateFogEnable(fogOnEntry);
    Render_StateAlphaBlendEnable(1);
    // Put back only in step 11, so the sorted alpha and the screen-space passes start with culling
    // off.
    const s32 savedCull = m_cullMode;
    Render_StateCullMode(0);

    // 8. Sorted alpha and billboards.
    ForEachView(true, [gdl] {
        Gfx_SortAlpha();
        if (gdl->numAlphaEntries)
            DrawAlphaTable();
        Render_DrawNewBBSprites();
    });

    // 9.
    Render_StateAlphaBlendEnable(0);
    Render_StateZWriteEnable(1);
    if (split)
        Render_SetWindowViewport();

    // 10. Screen space, in window 0.
    Gfx_SetOrthoMatrix();
    // Without the depth test, screen-space items cover the scene and one another purely in the
    // order they are drawn below.
    Render_StateZEnable(0);
    if (!split) {
        Render_StateAlphaBlendEnable(1);
        Render_DrawSprite();
    }
    Render_DrawRectanglesWindow();
    Render_DrawRectangles();
    Render_SetTextureHandle(0xFFFF);
    for (u32 i = 0; i < gdl->num2DLines; i++)
        Render_DrawLine2D(i);
    Render_StateZWriteEnable(1);
    GXSetBlendMode(1, 4, 5, 5);
    Render_Print();
    Render_StateAlphaBlendEnable(0);

    // 11.
    RestoreCull(savedCull);
    Render_StateZEnable(1);
    if (fogOnEntry) {
        s_portFogBackdrop = -1;
        Render_StateFogEnable(1);
    }

    // 12.
    Render_ScreenFlash();
}

void Render_FlipBuffers()
{
    PrintDVDMessage();
    GXSetColorUpdate(1);
    // Runs with no renderer (conversions) only pace the frame.
    if (g_gxr) {
        GXCopyDisp(s_currentBuffer, 1);
        // Waits until the copy has finished, so the buffer is complete before it is handed to the
        // display.
        GXDrawDone();
    }
    VISetNextFrameBuffer(s_currentBuffer);
    // The output is unblanked once, after the first buffer has been set, so nothing shows before a
    // frame exists.
    if (m_firstFrame) {
        VISetBlack(FALSE);
        m_firstFrame = 0;
    }
    VIFlush();
    VIWaitForRetrace();
    // Swapped after the retrace, so the next frame is copied to the buffer that is not on display.
    s_currentBuffer = s_currentBuffer == &s_frameBuffer1 ? &s_frameBuffer2 : &s_frameBuffer1;
}

// Null until Render_Create has run.
const OSFontHeader* Render_FontData() { return s_fontData; }
