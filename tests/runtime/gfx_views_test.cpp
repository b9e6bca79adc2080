// Render windows, split-screen views and matrices, checked through the
// windows' records and what the pipeline state (g_gx) was given.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "components.h"
#include "fresh_process.h"
#include "gfx.h"
#include "gx_recorder.h"
#include "port_state.h"
#include "runtime_fixture.h"
#include "standin_calls.h"

namespace {

// Drives the render-window code and then reads back what it left in g_window, g_pWindow, g_state
// and g_gx. The fixture installs the recorder, creates one 640 by 480 view and leaves only bit 0
// set in g_CurrentViews; each test then picks a layout or window, sets a camera or matrix and
// checks the records. The current window, the layout and the view mask are globals shared by these
// calls, so a test selects its window before it sets a camera, and TearDown puts the single-player
// layout back.
class GfxViews : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        GXRec::Install();
        Gfx_Create();
        Gfx_CreateView(0, 640, 480);
        g_CurrentViews = 1;
    }
    void TearDown() override
    {
        ViewManager_SetSinglePlayer();
        g_CurrentViews = 1;
    }
};

// The fourth component defaults to 0 for directions; positions pass 1.
Vector4 V(f32 x, f32 y, f32 z, f32 w = 0) { return Vector4{x, y, z, w}; }
f32 Dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Moves point a by k along b. Only x, y and z change, so a point keeps the w it came with.
Vector4 Add(Vector4 a, const Vector4& b, f32 k)
{
    a.x += b.x * k;
    a.y += b.y * k;
    a.z += b.z * k;
    return a;
}

TEST_F(GfxViews, LayoutsSizeTheirWindowsAndLeaveTheMaskToTheViewsEnabled)
{
    struct Win {
        s32 left, top, width, height;
    };
    struct Case {
        void (*setUp)();
        s32 format;
        u32 windows;
        Win win[4];
        u8 maskAfter; // from a mask of 0xFF
    };
    // Starting from 0xFF shows which bits a layout owns. Two players give 0xE6: bits 1 and 2 on,
    // bits 0, 3 and 4 off, and bits 5 to 7 left alone. Single player gives 0xE1, with only bit 0
    // on among the lowest five.
    static const Case kCases[] = {
        {ViewManager_SetTwoPlayerHorizontal, 2, 2, {{1, 1, 639, 239}, {1, 241, 639, 239}}, 0xE6},
        {ViewManager_SetThreePlayer, 4, 3, {{1, 1, 319, 239}, {321, 1, 319, 239}, {1, 241, 319, 239}}, 0xEE},
        {ViewManager_SetFourPlayer,
         5,
         4,
         {{1, 1, 319, 239}, {321, 1, 319, 239}, {1, 241, 319, 239}, {321, 241, 319, 239}},
         0xFE},
        {ViewManager_SetSinglePlayer, 1, 0, {}, 0xE1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.format);
        g_CurrentViews = 0xFF;
        c.setUp();
        EXPECT_EQ(ViewManager_GetViewFormat(), c.format);
        EXPECT_EQ(g_CurrentViews, c.maskAfter);
        for (u32 i = 0; i < c.windows; i++) {
            // Split-screen views use windows 1 to 4; window 0 is the full-screen one, so the
            // table's first entry is compared with g_window[1].
            const GfxWindow& w = g_window[i + 1];
            EXPECT_EQ(w.left, c.win[i].left);
            EXPECT_EQ(w.top, c.win[i].top);
            EXPECT_EQ(w.width, u32(c.win[i].width));
            EXPECT_EQ(w.height, u32(c.win[i].height));
            EXPECT_EQ(w.right, c.win[i].left + c.win[i].width - 2);
            EXPECT_EQ(w.fov, g_window[0].fov);
        }
    }
    EXPECT_EQ(g_currentWindow, 0) << "single player makes window 0 current";
    ViewManager_EnableView(3, 1);
    ViewManager_EnableView(0, 0);
    // From 0xE1, turning view 3 on gives 0xE9 and turning view 0 off gives 0xE8.
    EXPECT_EQ(g_CurrentViews, 0xE8);
}

TEST_F(GfxViews, CameraDistanceOverTheDrawnViewsOnly)
{
    const Vector4 p = V(0, 0, 0, 1);
    // The index is the window. Seen from the origin the squared distances are 1, 4, 900, 16 and
    // 25, all different, so each result below names the window it came from.
    const Vector4 pos[5] = {V(1, 0, 0, 1), V(2, 0, 0, 1), V(0, 30, 0, 1), V(0, 0, 4, 1), V(5, 0, 0, 1)};
    for (s32 i = 0; i < 5; i++) {
        Gfx_SetRenderWindow(i);
        Gfx_SetCameraMatrix(&pos[i], nullptr, nullptr, nullptr);
    }
    EXPECT_FLOAT_EQ(Gfx_GetMinCameraDistSquared(&p), 1.0f) << "one view: window 0";
    g_CurrentViews = 1u << 2;
    EXPECT_FLOAT_EQ(Gfx_GetMinCameraDistSquared(&p), 900.0f);
    g_CurrentViews = (1u << 2) | (1u << 4) | 1;
    EXPECT_FLOAT_EQ(Gfx_GetMinCameraDistSquared(&p), 25.0f) << "window 0 is not asked in split screen";
    const Vector4 far = V(1000, 0, 0, 1);
    g_CurrentViews = 1u << 2;
    // The real squared distance is 1000 * 1000 + 30 * 30 = 1000900, so the result is the ceiling
    // the search cannot exceed.
    EXPECT_FLOAT_EQ(Gfx_GetMinCameraDistSquared(&far), 99999.9f);
    Vector4 out[5];
    g_CurrentViews = (1u << 2) | (1u << 4);
    // The positions are packed in window order without gaps: window 2 fills out[0] and window 4
    // fills out[1].
    ASSERT_EQ(Gfx_GetCameraPositions(out), 2);
    EXPECT_EQ(out[0].y, 30.0f);
    EXPECT_EQ(out[1].x, 5.0f);
}

TEST_F(GfxViews, OverlayKeepsTheBrighterChannelOfOneMode)
{
    const GXColor a = {200, 10, 50, 0}, b = {100, 20, 50, 255}, c = {1, 2, 3, 4};
    Gfx_ScreenOverlay(&a, 3);
    Gfx_ScreenOverlay(&b, 3);
    GXColor o = g_pWindow->overlayColor;
    // The maximum is taken per channel, alpha included: red stays 200 from the first call, while
    // green 20 and alpha 255 come from the second.
    EXPECT_EQ((std::array<u8, 4>{o.r, o.g, o.b, o.a}), (std::array<u8, 4>{200, 20, 50, 255}));
    Gfx_ScreenOverlay(&c, 1);
    o = g_pWindow->overlayColor;
    EXPECT_EQ((std::array<u8, 4>{o.r, o.g, o.b, o.a}), (std::array<u8, 4>{1, 2, 3, 4})) << "a new mode replaces";
    EXPECT_EQ(g_pWindow->overlayMode, 1u);
}

TEST_F(GfxViews, PointsInAWindowAreMadeRelativeAndWideningReachesPastTheEdges)
{
    ViewManager_SetTwoPlayerHorizontal();
    Gfx_SetRenderWindow(2);
    f32 in[2] = {100, 300};
    ASSERT_EQ(isInWindow(in), 1);
    // The lower window starts at (1, 241), so (100, 300) becomes (99, 59). The point is rewritten
    // in place, and only when it lies inside.
    EXPECT_EQ(in[0], 99.0f);
    EXPECT_EQ(in[1], 59.0f);
    f32 above[2] = {100, 200};
    EXPECT_EQ(isInWindow(above), 0);
    EXPECT_EQ(above[1], 200.0f) << "a point outside is left as it was";

    // A wide frame buffer widens the full-screen window sideways; the window
    // it takes stays for the process, so this part runs in a fresh one.
    const TestEnv::FreshRun run = TestEnv::RunFresh("", {}, [] {
        ViewManager_SetSinglePlayer();
        g_CurrentViews = 1;
        GXRec::SetWindowSize(1280, 480);
        GXInit(nullptr, 0);
        f32 wx, wy;
        Port_ViewWiden(&wx, &wy);
        ASSERT_GT(wx, 1.0f);
        // wx is the widened width as a multiple of 640, and half of the extra lies on each side. A
        // wx of 1.5, for example, would give a margin of 160.
        const f32 margin = (wx - 1.0f) * 0.5f * 640.0f;
        f32 left[2] = {-margin + 1.0f, 10};
        EXPECT_EQ(isInWindow(left), 1);
        EXPECT_FLOAT_EQ(left[0], -margin + 1.0f);
        f32 beyond[2] = {-margin - 1.0f, 10};
        EXPECT_EQ(isInWindow(beyond), 0);
    });
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(GfxViews, MatricesGoToThePipelineTransposedAndTheIdentityOnlyOnce)
{
    const Vector4 pos = V(10, 20, 30, 1);
    Gfx_SetCameraMatrix(&pos, nullptr, nullptr, nullptr);
    Matrix4 world = g_identity;
    world.v[3] = V(1, 2, 3, 1);
    Gfx_SetWorldMatrix(&world);
    const Matrix4& wv = g_pWindow->worldView;
    // The game keeps the translation in m[12] to m[14], while the pipeline wants it in column 3 of
    // a 3 by 4 matrix, so row 0, column 3 is compared with m[12].
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++)
            EXPECT_EQ(g_gx.posMtx[0][r][c], wv.m[c * 4 + r]) << r << "," << c;
    EXPECT_EQ(g_gx.curMtx, 0u);

    Gfx_SetWorldMatrix(nullptr);
    EXPECT_EQ(g_state.worldIsIdentity, 1);
    g_gx.posMtx[0][0][3] = 4242.0f; // marks the loaded matrix
    Gfx_SetWorldMatrix(nullptr);
    EXPECT_EQ(g_gx.posMtx[0][0][3], 4242.0f) << "the identity again loads nothing";
    Gfx_SetCameraMatrix(&pos, nullptr, nullptr, nullptr);
    // A new camera changes the world-view product even when the world matrix is still the
    // identity, so the flag that skips the load has to drop here.
    EXPECT_EQ(g_state.worldIsIdentity, 0);
    Gfx_SetWorldMatrix(nullptr);
    EXPECT_NE(g_gx.posMtx[0][0][3], 4242.0f) << "after a camera change it loads again";
}

TEST_F(GfxViews, ViewColumnsPutAPointAheadAtNegativeDepth)
{
    const f32 k = std::sqrt(0.5f);
    // The second argument is the direction the camera looks along, whatever its name here; the
    // last one is the side vector. The camera is turned and off the origin so that swapped axes or
    // a lost translation would show.
    const Vector4 pos = V(5, -3, 7, 1), right = V(k, 0, -k), up = V(0, 1, 0), at = V(-k, 0, -k);
    Gfx_SetCameraMatrix(&pos, &right, &up, &at);
    const Matrix4& view = g_pWindow->view;
    // Points are row vectors: component c is the dot product with column c plus the translation in
    // m[12 + c].
    const auto xform = [&](const Vector4& p, int c) {
        return p.x * view.m[c] + p.y * view.m[4 + c] + p.z * view.m[8 + c] + view.m[12 + c];
    };
    const Vector4 ahead = Add(pos, right, 25.0f);
    EXPECT_NEAR(xform(ahead, 0), 0.0f, 1e-4f);
    EXPECT_NEAR(xform(ahead, 1), 0.0f, 1e-4f);
    EXPECT_NEAR(xform(ahead, 2), -25.0f, 1e-4f);
    const Vector4 above = Add(pos, up, 4.0f);
    EXPECT_NEAR(xform(above, 1), 4.0f, 1e-4f);
    const Vector4 side = Add(pos, at, 2.0f);
    EXPECT_NEAR(xform(side, 0), -2.0f, 1e-4f) << "the side vector is the negative x column";
}

TEST_F(GfxViews, ClipPlanesAtFov90TouchSpheresFromEachSide)
{
    Gfx_SetProjectionMatrix(90.0f);
    // At 90 degrees this field holds the sine of 81 degrees, whereas the next one is one over the
    // sine of the true half angle, 45.
    EXPECT_FLOAT_EQ(g_pWindow->sinHalfFov, std::sin(81.0f * 0.017453292f));
    EXPECT_FLOAT_EQ(g_pWindow->invSinHalfFov, 1.0f / std::sin(45.0f * 0.017453292f));
    const f32 k = std::sqrt(0.5f);
    const Vector4 pos = V(100, 50, -20, 1), right = V(k, 0, k), up = V(0, 1, 0), at = V(k, 0, -k);
    Gfx_SetCameraMatrix(&pos, &right, &up, &at);
    const f32 d = 40.0f, r = 3.0f;
    // The horizontal half angle is 45 degrees, with tangent 1, and 480 / 640 scales that to 0.75.
    // At 40 ahead the edges are therefore 30 up or down and 40 to the side.
    const f32 tanV = 0.75f; // the vertical half angle is atan(0.75)
    // A point on each side plane: d ahead and as far to the side as the plane's angle allows.
    const Vector4 onPlane[4] = {Add(Add(pos, right, d), up, d * tanV), Add(Add(pos, right, d), up, -d * tanV),
                                Add(Add(pos, right, d), at, -d), Add(Add(pos, right, d), at, d)};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        const Vector4& n = g_pWindow->clipPlanes[i];
        EXPECT_NEAR(Dot(n, n), 1.0f, 1e-5f);
        // The unit normals point out of the view volume, so a sphere of radius r centred at signed
        // distance r just touches the plane from outside, and at -r from inside.
        const Vector4 outside = Add(onPlane[i], n, r), inside = Add(onPlane[i], n, -r);
        EXPECT_NEAR(Dot(n, outside) + n.w, r, 1e-3f);
        EXPECT_NEAR(Dot(n, inside) + n.w, -r, 1e-3f);
    }
    // Plane 4 passes through the camera and faces backwards, so 40 ahead measures -40 and 3 behind
    // measures 3.
    const Vector4& cam = g_pWindow->clipPlanes[4];
    EXPECT_NEAR(Dot(cam, Add(pos, right, d)) + cam.w, -d, 1e-3f) << "ahead is inside the camera plane";
    EXPECT_NEAR(Dot(cam, Add(pos, right, -r)) + cam.w, r, 1e-3f);
}

} // namespace
