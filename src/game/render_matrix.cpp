// render_matrix.cpp -- the five render windows and their matrices: world,
// camera, projection, orthographic, frustum planes and screen projection.
#include <cmath>

#include "gfx.h"
#include "math3d.h"
#include "mtx.h"

// Keeps a camera, a world matrix and a field of view for each render window and loads the pipeline
// from the current one. Gfx_SetProjectionMatrix goes through Gfx_SetCameraMatrix, which rebuilds
// the clip planes and ends in LoadWorldView, so setting the projection refreshes the rest.
// Selecting a window loads nothing by itself; Render_StateSetScissor has to follow, as it does in
// Render_BeginView. Matrices act on row vectors, with the translation in the fourth row.
GfxWindow g_window[GFX_WINDOWS];
s32 g_currentWindow;
GfxWindow* g_pWindow = &g_window[0];
f32 GXCameraSpace[3][4];

namespace {
Vector4 s_cameraPosBackup, s_cameraFacingBackup, s_cameraUpBackup, s_cameraRightBackup;

constexpr f32 kDegToRad = 0.017453292f;

f32 Dot3(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// worldView, worldViewProj and the pipeline's position matrix from world and view.
void LoadWorldView(GfxWindow* w)
{
    MultiplyMatrix4x4(&w->world, &w->view, &w->worldView);
    MultiplyMatrix4x4(&w->worldView, &w->projection, &w->worldViewProj);
    MatrixToMtxTranspose(&w->worldView, GXCameraSpace);
    GXLoadPosMtxImm(GXCameraSpace, GX_PNMTX0);
    GXSetCurrentMtx(GX_PNMTX0);
}

// The game lays its screen out in 480 lines; the frame buffer has 448.
constexpr f32 kLines = 0.93333334f;
} // namespace

void MultiplyMatrix4x4(const Matrix4* a, const Matrix4* b, Matrix4* out)
{
    Matrix4 r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            r.m[i * 4 + j] = a->m[i * 4 + 0] * b->m[0 * 4 + j] + a->m[i * 4 + 1] * b->m[1 * 4 + j] +
                             a->m[i * 4 + 2] * b->m[2 * 4 + j] + a->m[i * 4 + 3] * b->m[3 * 4 + j];
    *out = r;
}

void MatrixToMtxTranspose(const Matrix4* in, f32 out[3][4])
{
    // The pipeline wants column vectors, so rows and columns swap: the x translation in m[12]
    // lands in out[0][3]. The input's fourth column is dropped.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++)
            out[r][c] = in->m[c * 4 + r];
}

void Gfx_SetRenderWindow(s32 window)
{
    if (window < 0 || window >= GFX_WINDOWS)
        return;
    g_currentWindow = window;
    g_pWindow = &g_window[window];
}

s32 Gfx_GetRenderWindowIndex() { return g_currentWindow; }
GfxWindow* GetRenderWindow() { return g_pWindow; }

void Gfx_SetRenderWindowSize(s32 x0, s32 y0, s32 x1, s32 y1, s32 fifth)
{
    GfxWindow* w = g_pWindow;
    w->width = u32(x1 - x0);
    w->height = u32(y1 - y0);
    w->halfWidth = w->width / 2;
    w->halfHeight = w->height / 2;
    // The edges lie one pixel inside the given rectangle while width and height keep its full
    // size: 0 to 640 gives width 640, left 1 and right 639.
    w->left = x0 + 1;
    w->top = y0 + 1;
    w->right = x1 - 1;
    w->bottom = y1 - 1;
    w->sizeArg = fifth;
    Gfx_SetCameraMatrix(nullptr, nullptr, nullptr, nullptr);
    w->viewMatrix = w->view;
    w->overlayMode = 0;
    w->fov = g_window[0].fov;
}

void Gfx_GetCameraPosition(Vector4* out) { *out = g_pWindow->cameraPos; }

void Gfx_GetCameraVector(Vector4* right, Vector4* up, Vector4* at)
{
    *right = g_pWindow->cameraRight;
    *up = g_pWindow->cameraUp;
    *at = g_pWindow->cameraAt;
}

s32 Gfx_GetCameraPositions(Vector4* out)
{
    s32 n = 0;
    for (s32 i = 0; i < GFX_WINDOWS; i++)
        if (g_CurrentViews & (1u << i))
            out[n++] = g_window[i].cameraPos;
    return n;
}

f32 Gfx_GetMinCameraDistSquared(const Vector4* pos)
{
    const auto distSq = [pos](const GfxWindow& w) {
        const f32 dx = pos->x - w.cameraPos.x, dy = pos->y - w.cameraPos.y, dz = pos->z - w.cameraPos.z;
        return dx * dx + dy * dy + dz * dz;
    };
    if (g_CurrentViews == 1)
        return distSq(g_window[0]);
    // Also the answer when no camera is nearer than about 316 units. Window 0 takes no part once
    // g_CurrentViews is not 1.
    f32 best = 99999.9f;
    for (s32 i = 1; i < GFX_WINDOWS; i++)
        if (g_CurrentViews & (1u << i)) {
            const f32 d = distSq(g_window[i]);
            if (d < best)
                best = d;
        }
    return best;
}

void Gfx_ScreenOverlay(const GXColor* color, u32 mode)
{
    GfxWindow* w = g_pWindow;
    const GXColor c = color ? *color : GXColor{0, 0, 0, 0};
    if (mode != w->overlayMode) {
        w->overlayColor = c;
        w->overlayMode = mode;
        return;
    }
    // Same mode again: each channel keeps its larger value, so (200, 0, 0, 64) met by (50, 100, 0,
    // 128) gives (200, 100, 0, 128).
    GXColor& o = w->overlayColor;
    o.r = c.r > o.r ? c.r : o.r;
    o.g = c.g > o.g ? c.g : o.g;
    o.b = c.b > o.b ? c.b : o.b;
    o.a = c.a > o.a ? c.a : o.a;
}

s32 isInWindow(f32* pos)
{
    const GfxWindow* w = g_pWindow;
    f32 wx, wy;
    Port_ViewWiden(&wx, &wy);
    // Half of the extra view falls on each side: a widening of 1.5 on a width of 640 lets x run
    // 160 pixels past either edge.
    const f32 mx = (wx - 1.0f) * 0.5f * f32(w->width);
    const f32 my = (wy - 1.0f) * 0.5f * f32(w->height);
    const f32 x = pos[0], y = pos[1];
    if (!(f32(w->left) - mx <= x && x <= f32(w->right) + mx && f32(w->top) - my <= y && y <= f32(w->bottom) + my))
        return 0;
    pos[0] = x - f32(w->left);
    pos[1] = y - f32(w->top);
    return 1;
}

void Gfx_SetWorldMatrix(const Matrix4* matrix)
{
    // The flag spares a reload when identity is already in place. It is not kept per window;
    // Gfx_SetCameraMatrix clears it, so the next call loads again.
    if (!matrix && g_state.worldIsIdentity)
        return;
    g_state.worldIsIdentity = matrix == nullptr;
    GfxWindow* w = g_pWindow;
    w->world = matrix ? *matrix : g_identity;
    LoadWorldView(w);
}

void Gfx_SetCameraMatrix(const Vector4* pos, const Vector4* right, const Vector4* up, const Vector4* at)
{
    static const Vector4 kOrigin = {0, 0, 0, 1};
    static const Vector4 kRight = {0, 0, -1, 0}, kUp = {0, 1, 0, 0}, kAt = {-1, 0, 0, 0};
    if (!pos)
        pos = &kOrigin;
    // Only right is tested, so a caller that passes it must pass up and at as well. The default
    // axes leave directions unturned.
    if (!right) {
        right = &kRight;
        up = &kUp;
        at = &kAt;
    }
    GfxWindow* w = g_pWindow;
    // Copied first: the arguments may be this window's own vectors.
    const Vector4 p = *pos, r = *right, u = *up, a = *at;
    w->cameraPos = p;
    w->cameraRight = r;
    w->cameraUp = u;
    w->cameraAt = a;
    Matrix4& v = w->view;
    // The view looks along its negative z, and that axis comes from cameraRight, which therefore
    // serves as the viewing direction; cameraAt is the sideways one. With the default axes and the
    // camera at (0, 0, 10), the origin comes out at z -10.
    const f32 axes[3][3] = {{-a.x, u.x, -r.x}, {-a.y, u.y, -r.y}, {-a.z, u.z, -r.z}};
    for (int i = 0; i < 3; i++) {
        v.m[i * 4 + 0] = axes[i][0];
        v.m[i * 4 + 1] = axes[i][1];
        v.m[i * 4 + 2] = axes[i][2];
        v.m[i * 4 + 3] = 0.0f;
    }
    v.v[3] = Vector4{Dot3(a, p), -Dot3(u, p), Dot3(r, p), 1.0f};
    LoadWorldView(w);
    Render_SetClipPlanes(w->fov);
    g_state.worldIsIdentity = 0;
}

void Render_SetClipPlanes(f32 fov)
{
    GfxWindow* w = g_pWindow;
    // fov is in degrees and grows a little before it is halved: 60 becomes 67.5, so the horizontal
    // half angle is about 33.8 degrees and the vertical one, at 0.75 of its tangent, about 26.6.
    f32 half = (fov + 8.7f * std::sin(2.0f * fov * kDegToRad)) * kDegToRad * 0.5f;
    f32 s = std::sin(half), c = std::cos(half);
    const f32 x = 0.75f * s / c;
    f32 v = std::atan(x);
    f32 wx, wy;
    Port_ViewWiden(&wx, &wy);
    if (wx > 1.0f) {
        half = std::atan(wx * s / c);
        s = std::sin(half);
        c = std::cos(half);
    }
    if (wy > 1.0f)
        v = std::atan(x * wy);
    const f32 sv = std::sin(v), cv = std::cos(v);
    // Coefficients of at, up and right. The normals point outward, so a point inside the view
    // gives zero or less for each plane.
    const f32 planes[4][3] = {{0, cv, -sv}, {0, -cv, -sv}, {-c, 0, -s}, {c, 0, -s}};
    const Vector4 &at = w->cameraAt, &up = w->cameraUp, &right = w->cameraRight, &pos = w->cameraPos;
    for (int i = 0; i < 4; i++) {
        const f32 p = planes[i][0], q = planes[i][1], r = planes[i][2];
        Vector4 n = {p * at.x + q * up.x + r * right.x, p * at.y + q * up.y + r * right.y,
                     p * at.z + q * up.z + r * right.z, 0.0f};
        n.w = -Dot3(n, pos);
        w->clipPlanes[i] = n;
    }
    w->clipPlanes[4] = Vector4{-right.x, -right.y, -right.z, Dot3(right, pos)};
}

void Gfx_SetProjectionMatrix(f32 fov)
{
    GfxWindow* w = g_pWindow;
    w->sinHalfFov = std::sin(fov * 0.9f * kDegToRad);
    w->fov = fov;
    const f32 k = 90.0f / fov;
    Matrix4& p = w->projection;
    p.m[0] = -(f32(w->right) * k);
    p.m[5] = f32(w->bottom) * k * 1.333f;
    p.m[8] = f32(w->right);
    p.m[9] = f32(w->bottom);
    p.m[11] = 1.0f;
    p.m[14] = 20000.0f;
    const Vector4 pos = w->cameraPos, right = w->cameraRight, up = w->cameraUp, at = w->cameraAt;
    // projection and fov must be stored by now: this call multiplies the one into worldViewProj
    // and builds the clip planes from the other.
    Gfx_SetCameraMatrix(&pos, &right, &up, &at);
    w->invSinHalfFov = 1.0f / std::sin(0.008726646f * fov);
    Mtx44 m;
    const f32 width = f32(w->width), height = f32(w->height);
    C_MTXPerspective(m, height * (fov * 1.0714285f) / width, width / height, 1.0f,
                     Port_DrawDistProjectionFar(20000.0f));
    GXSetProjection(m, 0);
}

f32 Gfx_GetProjectionMatrix() { return g_pWindow->fov; }

void Gfx_SetOrthoMatrix()
{
    const GfxWindow* w = g_pWindow;
    Mtx44 m;
    // Top is 0 and bottom the height, so y grows downward in window pixels. GXCameraSpace is left
    // alone; getting back to 3-D takes Gfx_SetProjectionMatrix.
    C_MTXOrtho(m, 0.0f, f32(w->height), 0.0f, f32(w->width), 1.0f, -1.0f);
    GXSetProjection(m, 1);
    Mtx id;
    PSMTXIdentity(id);
    GXLoadPosMtxImm(id, GX_PNMTX0);
    GXSetCurrentMtx(GX_PNMTX0);
}

// One slot serves all windows, so a second save before the load replaces the first. The backup
// names differ from the vectors they hold, but Render_LoadCamera uses the same pairing.
void Render_SaveCamera()
{
    const GfxWindow* w = g_pWindow;
    s_cameraPosBackup = w->cameraPos;
    s_cameraFacingBackup = w->cameraRight;
    s_cameraUpBackup = w->cameraUp;
    s_cameraRightBackup = w->cameraAt;
}

void Render_LoadCamera()
{
    GfxWindow* w = g_pWindow;
    w->cameraPos = s_cameraPosBackup;
    w->cameraRight = s_cameraFacingBackup;
    w->cameraUp = s_cameraUpBackup;
    w->cameraAt = s_cameraRightBackup;
    Gfx_SetProjectionMatrix(w->fov);
}

void Render_StateSetScissor()
{
    const GfxWindow* w = g_pWindow;
    Gfx_SetProjectionMatrix(w->fov);
    GXSetViewport(f32(w->left), f32(w->top) * kLines, f32(w->width), f32(w->height) * kLines, 0.0f, 1.0f);
    GXSetScissor(u32(w->left), u32(f32(w->top) * kLines), w->width, u32(f32(w->height) * kLines));
}

void Render_SetWindowViewport()
{
    Gfx_SetRenderWindow(0);
    Render_StateSetScissor();
}

void Render_BeginView(s32 view)
{
    Gfx_SetRenderWindow(view);
    Render_StateSetScissor();
}

void Gfx_TransformVector(const f32* in, f32* out)
{
    // Reloads the current window's state so that GXCameraSpace, the viewport and the projection
    // read below belong together. A call amid 2-D drawing therefore drops the orthographic setup.
    Render_StateSetScissor();
    f32 vp[6], proj[7];
    GXGetViewportv(vp);
    GXGetProjectionv(proj);
    vp[3] *= 1.0714f;
    const f32 x = in[0], y = in[1], z = in[2];
    GXProject(x, y, z, GXCameraSpace, proj, vp, &out[0], &out[1], &out[2]);
    const Matrix4& m = g_pWindow->worldViewProj;
    // View z is negative ahead of the camera, so the sign is turned to make the fourth output a
    // positive depth there.
    out[3] = -(x * m.m[3] + y * m.m[7] + z * m.m[11] + m.m[15]);
}
