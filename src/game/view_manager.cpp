// view_manager.cpp -- the view mask, the split-screen layouts and the camera
// each window shows.
#include "components.h"
#include "gfx.h"

// Bit i of the mask turns window i on: the single view uses window 0 and the split layouts use
// windows 1 to 4. Layout calls size windows and clear bits, and ViewManager_PrepForRender prepares
// the camera of each window left on.
u8 g_CurrentViews = 1;
s32 g_viewFormat;
Camera* m_Views[GFX_WINDOWS];

void ViewManager_Init()
{
    g_viewFormat = 0;
    Camera* first = CameraManager_FirstCamera();
    for (Camera*& v : m_Views)
        v = first;
}

void ViewManager_SetCamera(Camera* camera, s32 view)
{
    if (view >= 0 && view < GFX_WINDOWS)
        m_Views[view] = camera;
}

void ViewManager_EnableView(s32 view, s32 on)
{
    // The mask is a u8, so only bits 0 to 7 exist.
    if (view < 0 || view >= 8)
        return;
    if (on)
        g_CurrentViews = u8(g_CurrentViews | (1u << view));
    else
        g_CurrentViews = u8(g_CurrentViews & ~(1u << view));
}

s32 ViewManager_GetViewFormat() { return g_viewFormat; }

void ViewManager_SetSinglePlayer()
{
    Gfx_SetRenderWindow(0);
    g_viewFormat = 1;
    // Keeps bits 5 to 7 and drops the split windows: 0xFF becomes 0xE1.
    g_CurrentViews = u8((g_CurrentViews & 0xE0) | 1);
}

namespace {
struct Rect {
    s32 x0, y0, x1, y1;
};
void SizeWindows(const Rect* rects, s32 count)
{
    for (s32 i = 0; i < count; i++) {
        Gfx_SetRenderWindow(i + 1);
        Gfx_SetRenderWindowSize(rects[i].x0, rects[i].y0, rects[i].x1, rects[i].y1, 0);
    }
}
} // namespace

void ViewManager_SetTwoPlayerHorizontal()
{
    g_CurrentViews &= u8(~1u);
    static const Rect kRects[] = {{0, 0, 639, 239}, {0, 240, 639, 479}};
    SizeWindows(kRects, 2);
    // Clears leftovers from larger layouts, so 0x1F ends as 0x06. Bits 1 and 2 are not set here;
    // ViewManager_EnableView does that.
    g_CurrentViews &= u8(~((1u << 3) | (1u << 4)));
    g_viewFormat = 2;
}

void ViewManager_SetThreePlayer()
{
    g_CurrentViews &= u8(~1u);
    static const Rect kRects[] = {{0, 0, 319, 239}, {320, 0, 639, 239}, {0, 240, 319, 479}};
    SizeWindows(kRects, 3);
    g_CurrentViews &= u8(~(1u << 4));
    g_viewFormat = 4;
}

void ViewManager_SetFourPlayer()
{
    g_CurrentViews &= u8(~1u);
    static const Rect kRects[] = {{0, 0, 319, 239}, {320, 0, 639, 239}, {0, 240, 319, 479}, {320, 240, 639, 479}};
    SizeWindows(kRects, 4);
    g_viewFormat = 5;
}

void ViewManager_PrepForRender()
{
    for (s32 i = 0; i < GFX_WINDOWS; i++)
        if (g_CurrentViews & (1u << i)) {
            // The window is selected before its camera is prepared.
            Gfx_SetRenderWindow(i);
            Camera_PrepareForRender(m_Views[i]);
        }
}
