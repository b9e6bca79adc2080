// The frame's sprites, rectangles, triangle groups, lines, flash and debug
// text, checked as the vertex streams the recording renderer receives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "components.h"
#include "fonts.h"
#include "fresh_process.h"
#include "gfx.h"
#include "gx_recorder.h"
#include "runtime_fixture.h"
#include "standin_calls.h"

namespace {

struct Pt {
    f32 x, y;
};

// Fixture for tests that fill the display list by hand or through the Gfx_ calls, run one or more
// drawing functions, and compare the recorded vertices and render state. Each test starts with the
// recorder installed, one 640 x 480 view, an open scene and a fresh font manager.
class RenderPrims : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        GXRec::Install();
        Gfx_Create();
        Gfx_CreateView(0, 640, 480);
        ViewManager_SetSinglePlayer();
        g_CurrentViews = 1;
        Gfx_BeginScene();
        StandIn_Reset();
        Gfx_FontManager_Init();
        // Taken last, so that whatever the steps above draw is not counted as the test's own
        // output.
        first = GXRec::Get().draws.size();
    }
    void TearDown() override
    {
        // Fonts, view layout and view count are process-wide, so a test that adds fonts or splits
        // the screen puts them back here for the next one.
        Gfx_FontManager_Init();
        ViewManager_SetSinglePlayer();
        g_CurrentViews = 1;
    }

    // The draws since the set-up (or the last Mark).
    std::vector<GXRec::Draw> Draws() const
    {
        // Returns a copy, so a result already taken stays valid while later calls add to the
        // recorder's list.
        const auto& all = GXRec::Get().draws;
        return {all.begin() + long(first), all.end()};
    }
    void Mark() { first = GXRec::Get().draws.size(); }
    void WindowRectangles();

    // A quad reaches the renderer as the triangles (0, 1, 2) and (0, 2, 3).
    static std::vector<GXVertex> QuadCorners(const GXRec::Draw& d)
    {
        // An ASSERT cannot return a value, hence the check and the early return. A wrong vertex
        // count gives an empty vector, and callers that loop up to c.size() then skip their checks
        // instead of reading past the end.
        EXPECT_EQ(d.verts.size(), 6u);
        if (d.verts.size() != 6)
            return {};
        // Vertices 3 and 4 repeat corners 0 and 2, so the fourth corner is vertex 5.
        return {d.verts[0], d.verts[1], d.verts[2], d.verts[5]};
    }

    // Index into the recorder's draw list of the first draw that Draws() returns.
    size_t first = 0;
};

// Compares x and y only; depth is checked by the tests that care about it. The tolerance absorbs
// float rounding.
void ExpectAt(const GXVertex& v, Pt p, const char* what)
{
    EXPECT_NEAR(v.pos[0], p.x, 1e-3f) << what;
    EXPECT_NEAR(v.pos[1], p.y, 1e-3f) << what;
}

// ---------------------------------------------------------------------------
// Sprites.

TEST_F(RenderPrims, ScreenSpritesTurnRoundTheirCentre)
{
    // The corners are listed in the order they are sent, so a quarter turn shows as the same
    // square starting from another corner: corner 0 goes from (90, 40) to (90, 60). A rotation of
    // 0.001 degrees moves a corner by about 0.0002, well within ExpectAt's tolerance, and -270
    // must land where 90 does.
    struct Case {
        f32 rotation;
        Pt corners[4];
    };
    // Centre (100, 50), side 20.
    const Case cases[] = {
        {0.0f, {{90, 40}, {90, 60}, {110, 60}, {110, 40}}},
        {0.001f, {{90, 40}, {90, 60}, {110, 60}, {110, 40}}},
        {90.0f, {{90, 60}, {110, 60}, {110, 40}, {90, 40}}},
        {-270.0f, {{90, 60}, {110, 60}, {110, 40}, {90, 40}}},
    };
    GDL& l = *g_pGDL;
    l.num2DSprites = std::size(cases);
    // The alpha byte holds the sprite's index, which lets the loop below prove that the draws come
    // out in list order.
    for (size_t i = 0; i < std::size(cases); i++)
        l.sprites2D[i] = GDL2DSprite{100, 50, 0, 20, cases[i].rotation, {1, 2, 3, u8(i)}, 0xFFFF, 5, 0};
    g_debugTriCount = 0;
    Render_DrawSprite();
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), std::size(cases));
    // Texture coordinates belong to the corner number and not to the screen position, so the
    // picture turns with the sprite. Corner 0 has t = 1 in each case.
    static const f32 kST[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].rotation);
        const auto c = QuadCorners(draws[i]);
        for (size_t k = 0; k < c.size(); k++) {
            ExpectAt(c[k], cases[i].corners[k], "corner");
            EXPECT_EQ(c[k].tex[0][0], kST[k][0]);
            EXPECT_EQ(c[k].tex[0][1], kST[k][1]);
            EXPECT_EQ(c[k].clr[0][3], i);
        }
    }
    EXPECT_EQ(g_debugTriCount, 2u * std::size(cases));
    EXPECT_EQ(m_zwrite, 1) << "depth writes come back on";
}

TEST_F(RenderPrims, BillboardsDrawFromTwoUnitsOutWithTheTextureTurnedAtAnyRotation)
{
    // With an identity view the z values below are already view-space depths, so -2.0 tests the
    // near limit exactly: it is drawn, and -1.9 is not.
    g_pWindow->view = g_identity;
    struct Bb {
        f32 z, rot;
    };
    // Chained newest first under texture 7: the walk meets them from the last.
    const Bb bbs[] = {{-1.9f, 0}, {-2.0f, 0.001f}, {-3.0f, 0}};
    for (const Bb& b : bbs) {
        // The new record already holds the link to the rest of its chain. The assignment reads
        // s->next while building the new value, so the link survives; writing another number there
        // would cut off the sprites added earlier.
        GDLSprite* s = Gfx_AddBillBoardSprite(7);
        *s = GDLSprite{{10, 20, b.z, 4}, b.rot, s->next, 9, 8, 7, 6, 5, {}};
    }
    g_gx.curMtx = 3;
    Render_DrawNewBBSprites();
    EXPECT_EQ(g_gx.curMtx, u32(GX_IDENTITY));
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 2u) << "the one at -1.9 is not drawn";
    // At each corner position, the texture coordinate of the turned sprite is
    // the unturned one's turned by half a turn.
    const auto flat = QuadCorners(draws[0]), turned = QuadCorners(draws[1]);
    EXPECT_EQ(flat[0].pos[2], -3.0f);
    EXPECT_EQ(turned[0].pos[2], -2.0f);
    // Centre (10, 20) with size 4 gives a half side of 2, so corner 0 is at (10 + 2, 20 - 2).
    ExpectAt(flat[0], {12, 18}, "unturned corner 0");
    EXPECT_EQ(flat[0].tex[0][0], 1.0f);
    EXPECT_EQ(flat[0].tex[0][1], 0.0f);
    // Corners are paired by position, since the turned sprite may send them in another order. For
    // example, the flat sprite has (1, 0) at (12, 18), so the turned one must have (0, 1) there.
    for (const GXVertex& a : flat)
        for (const GXVertex& b : turned)
            if (std::fabs(a.pos[0] - b.pos[0]) < 1e-3f && std::fabs(a.pos[1] - b.pos[1]) < 1e-3f) {
                EXPECT_EQ(b.tex[0][0], 1.0f - a.tex[0][0]);
                EXPECT_EQ(b.tex[0][1], 1.0f - a.tex[0][1]);
            }
    EXPECT_EQ(flat[0].clr[0][0], 9);

    // An empty list leaves the position matrix alone.
    Render_InitDisplayList();
    g_gx.curMtx = 3;
    Render_DrawNewBBSprites();
    EXPECT_EQ(g_gx.curMtx, 3u);
}

TEST_F(RenderPrims, BillboardChainThatLoopsEnds)
{
    g_pWindow->view = g_identity;
    GDLSprite* s = Gfx_AddBillBoardSprite(3);
    *s = GDLSprite{{0, 0, -5, 1}, 0, 0, 1, 1, 1, 1, 0, {}}; // links to itself
    Render_DrawNewBBSprites();
    // The single record is drawn once for each step of the walk, so the draw count shows the exact
    // step limit. Without a limit the walk would never return.
    EXPECT_EQ(Draws().size(), GDL_SPRITES) << "walked at most the list's length";
}

TEST_F(RenderPrims, PointSpriteSizeIsInSixthsKeptToEightBits)
{
    GDL& l = *g_pGDL;
    l.numPointSprites = 1;
    l.pointSprites[0] = GDLPointSprite{1, 2, 3, 1.5f, 0x11223344u, 0xFFFF, 2, 0};
    Render_DrawPointSprites();
    // Size 1.5 comes to 382 before the cut, and 382 - 256 = 126: an oversized point wraps to a
    // smaller one and does not stop at 255.
    EXPECT_EQ(g_gx.pointSize, 126) << "382 cut to 8 bits";
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].call.prim, GXR_POINTS);
    ASSERT_EQ(draws[0].verts.size(), 1u);
    const GXVertex& v = draws[0].verts[0];
    EXPECT_EQ(v.pos[2], 3.0f);
    // The colour word is read from its highest byte down: red, green, blue, alpha.
    EXPECT_EQ((std::vector<int>{v.clr[0][0], v.clr[0][1], v.clr[0][2], v.clr[0][3]}),
              (std::vector<int>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(draws[0].call.blend, 1);
}

// ---------------------------------------------------------------------------
// Triangle groups.

TEST_F(RenderPrims, TriangleGroupsByType)
{
    // The texture values sit in the gaps of the record: s0 follows the first position and t0 the
    // second, while the other two pairs come together at the end. This is why 0.1 and 0.2 stand
    // apart from 0.3 to 0.6.
    GDLGroupTriVtx* flat = Gfx_Begin_GroupTriFlat(0xFFFF, 0, 0);
    ASSERT_NE(flat, nullptr);
    *flat = GDLGroupTriVtx{0x110, 0x20, 0x30, 0x40, 0, 0, 0, 0.1f, 1, 0, 0, 0.2f, 0, 1, 0, 0, 0.3f, 0.4f, 0.5f, 0.6f};
    Gfx_End_GroupTri(1);
    GDLGroupLitTriVtx* lit = Gfx_Begin_GroupTriShaded(0xFFFF, 2, 0);
    ASSERT_NE(lit, nullptr);
    *lit = GDLGroupLitTriVtx{};
    // Every corner and channel gets its own number, so a swapped corner or channel shows: corner 2
    // has 20, 21, 22, 23, and the check below expects alpha 3, 13 and 23.
    for (int c = 0; c < 3; c++)
        for (int k = 0; k < 4; k++)
            lit->c[c][k] = u32(10 * c + k);
    Gfx_End_GroupTri(1);
    GDLGroupQuadVtx* quad = Gfx_Begin_GroupQuadFlat(0xFFFF, 5, 0);
    ASSERT_NE(quad, nullptr);
    *quad = GDLGroupQuadVtx{1, 2, 3, 4, 0, 0, 0, 0.25f, 1, 0, 0, 0.75f, 0, 1, 0, 0, 1, 1, 0, 0};
    Gfx_End_GroupTri(1);
    g_debugTriCount = 0;
    Render_DrawTriGroup();

    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 3u);
    // Flat: the record's one colour, its low byte, on every corner; (s0, t0), (s1, t1), (s2, t2).
    ASSERT_EQ(draws[0].verts.size(), 3u);
    const f32 st[3][2] = {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}};
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(draws[0].verts[k].clr[0][0], 0x10);
        EXPECT_EQ(draws[0].verts[k].tex[0][0], st[k][0]);
        EXPECT_EQ(draws[0].verts[k].tex[0][1], st[k][1]);
    }
    // Lit: each corner its own colour.
    ASSERT_EQ(draws[1].verts.size(), 3u);
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(draws[1].verts[k].clr[0][3], 10 * k + 3);
    EXPECT_EQ(draws[1].call.blend, 1) << "blend mode above 1 blends";
    // Quad: (0, 1, 2) and (1, 3, 2), s the row of corners 0 and 1, t of 2 and 3.
    ASSERT_EQ(draws[2].verts.size(), 6u);
    const Pt at[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    const f32 row[4] = {0.25f, 0.25f, 0.75f, 0.75f};
    // The two triangles share the edge between corners 1 and 2. For k = 4 the corner is 3:
    // position (1, 1), s = 3 & 1 = 1 and t = 0.75.
    const int order[6] = {0, 1, 2, 1, 3, 2};
    for (int k = 0; k < 6; k++) {
        SCOPED_TRACE(k);
        ExpectAt(draws[2].verts[k], at[order[k]], "quad corner");
        EXPECT_EQ(draws[2].verts[k].tex[0][0], f32(order[k] & 1));
        EXPECT_EQ(draws[2].verts[k].tex[0][1], row[order[k]]);
    }
    // The quad adds one to the counter, not two: 1 + 1 + 1 = 3, although four triangles reach the
    // renderer.
    EXPECT_EQ(g_debugTriCount, 3u);
    EXPECT_EQ(m_zwrite, 1);
}

TEST_F(RenderPrims, TriangleGroupOutsideItsBufferDrawsWhatLiesInside)
{
    GDL& l = *g_pGDL;
    // The records are written straight into the list so that type, start and count can take
    // out-of-range values. The second group starts at the last quad of its buffer and asks for 50,
    // so it must be cut to one quad, which is 6 vertices.
    GDLGroupTri* groups = Port_Resolve<GDLGroupTri>(l.groupTris);
    l.numGroupTris = 3;
    groups[0] = GDLGroupTri{0, 0, 0, 0, 0xFFFF, 0, -1, 5, 0, 0, 0};
    groups[1] = GDLGroupTri{4, 0, 0, 0, 0xFFFF, 0, s32(GDL_QUAD_VTX - 1), 50, 0, 0, 0};
    groups[2] = GDLGroupTri{9, 0, 0, 0, 0xFFFF, 0, 0, 5, 0, 0, 0};
    Render_DrawTriGroup();
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 1u) << "a start below 0 and an unknown type send nothing";
    EXPECT_EQ(draws[0].verts.size(), 6u) << "the one quad left in the buffer";
}

// ---------------------------------------------------------------------------
// Rectangles and the flash.

// The scissor a draw in `window` gets.
std::vector<int> ScissorIn(s32 window)
{
    // The scissor is read off a recorded draw, so this sends a triangle of its own, each vertex a
    // position and a colour word. That adds to the record, and callers must Mark() before counting
    // draws of their own.
    Render_BeginView(window);
    SetTriFlatVtxDesc();
    GXBegin(GX_TRIANGLES, 0, 3);
    for (int i = 0; i < 3; i++) {
        GXWGFifo_f32(0);
        GXWGFifo_f32(0);
        GXWGFifo_f32(0);
        GXWGFifo_u32(0);
    }
    if (GXRec::Get().draws.empty()) {
        ADD_FAILURE() << "no draw in window " << window;
        return {};
    }
    const int* s = GXRec::Get().draws.back().call.scissor;
    return {s[0], s[1], s[2], s[3]};
}

TEST_F(RenderPrims, WindowRectanglesFollowTheirWindowInSplitScreen)
{
    // Split views need a frame buffer to place them in; it stays for the
    // process, so this runs in a fresh one.
    const TestEnv::FreshRun run = TestEnv::RunFresh("", {}, [this] {
        // The window size is set before GXInit and the new scene, so that the split views are laid
        // out against a 640 x 480 frame buffer.
        GXRec::SetWindowSize(640, 480);
        GXInit(nullptr, 0);
        Gfx_BeginScene();
        WindowRectangles();
    });
    // The checks inside the lambda run in the other process, so their outcome is seen here only
    // through the exit status and the captured output.
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err << run.out;
}

// A member so that it can use Mark() and Draws() when the lambda above calls it. It first records
// the scissor that each view gives, then queues one rectangle per view and expects a single
// drawing call to switch to each view's scissor in turn.
void RenderPrims::WindowRectangles()
{
    ViewManager_SetFourPlayer();
    for (s32 v = 1; v <= 4; v++)
        ViewManager_EnableView(v, 1);
    std::vector<std::vector<int>> want;
    for (s32 v = 1; v <= 4; v++)
        want.push_back(ScissorIn(v));
    const std::vector<int> full = ScissorIn(0);
    Render_InitDisplayList();
    for (s32 v = 1; v <= 4; v++) {
        // The add call takes no window argument; the rectangle belongs to the window set just
        // before it, so the order of these two calls matters.
        Gfx_SetRenderWindow(v);
        GDLRect* r = Gfx_Add2DRectangleRenderWindow();
        for (GDL2DVtx& c : r->v)
            c = GDL2DVtx{f32(v), 0, 0, 1, 0, 0, {255, 255, 255, 255}};
        r->tex = 0xFFFF;
        r->blendMode = 0;
    }
    Render_SetWindowViewport();
    Mark();
    Render_DrawRectanglesWindow();
    auto draws = Draws();
    ASSERT_EQ(draws.size(), 4u);
    for (size_t i = 0; i < 4; i++) {
        const int* s = draws[i].call.scissor;
        EXPECT_EQ((std::vector<int>{s[0], s[1], s[2], s[3]}), want[i]) << "view " << i + 1;
        // Guards against an empty success: if the split had not taken effect, all scissors would
        // be the full screen and the comparison above would still pass.
        EXPECT_NE(want[i], full);
    }
    EXPECT_EQ(g_currentWindow, 0) << "window 0 comes back";

    // One full-screen view: the rectangles stay where they are.
    ViewManager_SetSinglePlayer();
    g_CurrentViews = 1;
    const std::vector<int> single = ScissorIn(0);
    // Drawing does not empty the list, so the same four rectangles, queued for windows 1 to 4, are
    // drawn again under the new layout and must now all get the scissor of window 0.
    Mark();
    Render_DrawRectanglesWindow();
    draws = Draws();
    ASSERT_EQ(draws.size(), 4u);
    for (const auto& d : draws)
        EXPECT_EQ((std::vector<int>{d.call.scissor[0], d.call.scissor[1], d.call.scissor[2], d.call.scissor[3]}),
                  single);
}

TEST_F(RenderPrims, ImmediateRectangleRestoresCullAndCamera)
{
    // The cull mode and the camera position are set to values that differ from what the rectangle
    // is drawn with, so a missing restore would show in the checks after the draw.
    Render_StateCullMode(2);
    const Vector4 pos = {1, 2, 3, 1};
    Gfx_SetCameraMatrix(&pos, nullptr, nullptr, nullptr);
    GDLRect r{};
    // Bit 0 of k picks the column and bit 1 the row: (0, 0), (10, 0), (0, 10), (10, 10).
    for (int k = 0; k < 4; k++)
        r.v[k] = GDL2DVtx{f32(k & 1) * 10, f32(k >> 1) * 10, 0, 1, 0, 0, {1, 1, 1, 255}};
    r.tex = 0xFFFF;
    r.blendMode = 5;
    g_debugTriCount = 0;
    // Unlike the queued rectangles, this one is sent at once; no Render_ call follows before the
    // draws are read.
    Gfx_Add2DRectangleBack(&r);
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].call.cull, 0);
    EXPECT_EQ(draws[0].call.blend, 1);
    EXPECT_EQ(draws[0].call.depthWrite, 0);
    EXPECT_EQ(m_cullMode, 2);
    EXPECT_EQ(m_zwrite, 1);
    EXPECT_EQ(g_pWindow->cameraPos.y, 2.0f);
    EXPECT_EQ(g_debugTriCount, 2u);
}

TEST_F(RenderPrims, FlashCoversTheWindowInItsColourOnlyWithAMode)
{
    Render_ScreenFlash();
    EXPECT_TRUE(Draws().empty()) << "mode 0 draws no flash";
    const GXColor red = {200, 10, 20, 128};
    Gfx_ScreenOverlay(&red, 5);
    Render_ScreenFlash();
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    const auto c = QuadCorners(draws[0]);
    // The corners run down the left side first and then along the bottom, the same order as an
    // unturned screen sprite.
    const Pt want[4] = {{0, 0}, {0, 480}, {640, 480}, {640, 0}};
    for (size_t k = 0; k < c.size(); k++) {
        ExpectAt(c[k], want[k], "corner");
        EXPECT_EQ(c[k].clr[0][0], 200);
        EXPECT_EQ(c[k].clr[0][3], 128);
    }
    EXPECT_EQ(draws[0].call.blend, 1);
    EXPECT_EQ(g_gx.numTexGens, 0) << "untextured";
}

TEST_F(RenderPrims, FlashGrowsOverAWideDisplay)
{
    // The wide frame buffer stays for the process, so this runs in a fresh one.
    const TestEnv::FreshRun run = TestEnv::RunFresh("", {}, [] {
        // Repeats the fixture's preparation with the wide window size set before Gfx_Create. The
        // lambda has no access to the fixture, so it counts draws itself.
        EnsureGameHeap();
        GXRec::Install();
        GXRec::SetWindowSize(1280, 480);
        Gfx_Create();
        Gfx_CreateView(0, 640, 480);
        ViewManager_SetSinglePlayer();
        g_CurrentViews = 1;
        Gfx_BeginScene();
        f32 wx, wy;
        Port_ViewWiden(&wx, &wy);
        // With a factor of 1 the expected left edge would be 0 and the test would pass without any
        // widening.
        ASSERT_GT(wx, 1.0f);
        const GXColor c = {1, 2, 3, 4};
        Gfx_ScreenOverlay(&c, 2);
        const size_t before = GXRec::Get().draws.size();
        Render_ScreenFlash();
        ASSERT_EQ(GXRec::Get().draws.size(), before + 1);
        const GXRec::Draw& d = GXRec::Get().draws.back();
        // Half of the added width goes on each side, so the left edge is negative. Were wx 2, left
        // would be 640 * (1 - 2) / 2 = -320 and the right edge 960.
        const f32 left = 640.0f * (1.0f - wx) / 2;
        EXPECT_NEAR(d.verts[0].pos[0], left, 1e-3f);
        EXPECT_NEAR(d.verts[2].pos[0], 640.0f - left, 1e-3f);
        EXPECT_NEAR(d.verts[1].pos[1], 480.0f, 1e-3f) << "not widened upright";
    });
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
}

// ---------------------------------------------------------------------------
// Lines.

TEST_F(RenderPrims, LinesOneBatchOfDebugLinesAndOneDrawPerEffectLine)
{
    GDL& l = *g_pGDL;
    const Vector4 a = {0, 0, -5, 1}, b = {1, 1, -5, 1};
    const GXColor grey = {50, 60, 70, 0};
    // The two debug lines run in opposite directions and must still share one draw of four
    // vertices.
    Gfx_Add3DLine(&a, &b, &grey);
    Gfx_Add3DLine(&b, &a, &grey);
    l.numLines = 2;
    // The first effect line has blend mode 5 and the second 2, so the comparison below can tell
    // whether the second line changed the blend. Red 1 at the start and 2 at the end shows that
    // each end keeps its own colour.
    for (u32 i = 0; i < 2; i++) {
        const GDLFXLine2D fx = {a, b, {1, 0, 0, 0}, {2, 0, 0, 0}, u8(i ? 2 : 5), {}};
        std::memcpy(&l.lines[i], &fx, sizeof fx);
    }
    l.num2DLines = 1;
    l.lines3D[GDL_3D_LINES] = GDL3DLine{{5, 6, 0, 1}, {7, 8, 0, 1}, {9, 9, 9, 9}};

    Render_Draw3DLines();
    Render_Draw3DFXLines();
    Render_DrawLine2D(0);
    Render_DrawLine2D(GDL_3D_LINES);
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 4u) << "a 2-D line index past its list draws nothing";
    EXPECT_EQ(draws[0].call.prim, GXR_LINES);
    ASSERT_EQ(draws[0].verts.size(), 4u);
    EXPECT_EQ(draws[0].verts[3].clr[0][0], 50);
    EXPECT_EQ(draws[0].verts[3].clr[0][3], 255) << "lines carry no alpha";
    for (int i : {1, 2}) {
        ASSERT_EQ(draws[i].verts.size(), 2u);
        EXPECT_EQ(draws[i].verts[0].clr[0][0], 1);
        EXPECT_EQ(draws[i].verts[1].clr[0][0], 2);
        EXPECT_EQ(draws[i].call.blendSrc, draws[1].call.blendSrc) << "the first line's blend serves all";
    }
    EXPECT_EQ(g_gx.blendSrc, 4);
    ASSERT_EQ(draws[3].verts.size(), 2u);
    ExpectAt(draws[3].verts[0], {5, 6}, "2-D line start");
    ExpectAt(draws[3].verts[1], {7, 8}, "2-D line end");
}

// ---------------------------------------------------------------------------
// Debug text.

TEST_F(RenderPrims, DebugTextDrawsCapitalGlyphsAtAFixedPitch)
{
    // A font over a texture the table lacks: every glyph cell at zero, 20 wide.
    Gfx_FontManager_AddFont(7, 1, 16, 16, 0);
    // The font added before this one takes slot 0, so the font under test has a non-zero id and a
    // mix-up of slots would show.
    const s32 id = Gfx_FontManager_AddFont(0xFFFF, 1, 20, 12, 20);
    ASSERT_EQ(id, 1);
    Font& f = g_fontManager.fonts[id];
    // Each character gets its own strip of the texture, which lets the checks read from s which
    // glyph was drawn: 'A' starts at 65 / 128. The string is lower case, so finding that value
    // proves the change to capitals.
    for (u32 c = 0; c < 128; c++) {
        f.chars[c].s0 = f32(c) / 128;
        f.chars[c].s1 = f32(c + 1) / 128;
        f.chars[c].t1 = 0.5f;
    }
    g_textcolor = GXColor{7, 8, 9, 10};
    g_debugTriCount = 0;
    EXPECT_EQ(FontManager_Print("ab c", 5, 30, u32(id)), 12);
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 3u) << "the blank draws nothing";
    // The pitch is 20 * 0.6 - 2 = 10 and the glyph is 12 wide, so neighbours overlap by 2. The
    // blank still takes up a step: the last letter is the fourth character and starts at 5 + 3 *
    // 10 = 35.
    const f32 pitch = 20 * 0.6f - 2, w = 20 * 0.6f;
    const char glyph[3] = {'A', 'B', 'C'};
    const f32 x[3] = {5, 5 + pitch, 5 + 3 * pitch};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(glyph[i]);
        const auto c = QuadCorners(draws[i]);
        ASSERT_EQ(c.size(), 4u);
        ExpectAt(c[0], {x[i], 30}, "top left");
        ExpectAt(c[2], {x[i] + w, 42}, "bottom right");
        EXPECT_FLOAT_EQ(c[0].tex[0][0], f32(glyph[i]) / 128);
        EXPECT_FLOAT_EQ(c[2].tex[0][0], f32(glyph[i] + 1) / 128);
        EXPECT_EQ(c[1].tex[0][1], 0.5f);
        EXPECT_EQ(c[0].clr[0][3], 10);
    }
    EXPECT_EQ(g_debugTriCount, 6u);

    Mark();
    EXPECT_EQ(FontManager_Print("abc", 0, 0, 3), 0) << "no font";
    Gfx_FontManager_ReleaseFont(0);
    EXPECT_EQ(FontManager_Print("abc", 0, 0, 0), 0) << "a released font";
    const s32 nan = Gfx_FontManager_AddFont(9, 1, 8, std::nanf(""), 8);
    // The height is what a successful print returns, 12 for the font above, so a NaN height has to
    // be turned into 0 explicitly; C++ leaves the cast from NaN to an integer undefined.
    EXPECT_EQ(FontManager_Print("", 0, 0, u32(nan)), 0) << "an interface font's height of NaN";
    EXPECT_EQ(FontManager_Print("abc", 0, 0, 99), 0);
    // Covers all the refused prints since Mark(): none may leave a draw behind.
    EXPECT_TRUE(Draws().empty());
}

TEST_F(RenderPrims, ScreenTextPrintsEachLineBelowTheLast)
{
    const s32 id = Gfx_FontManager_AddFont(0xFFFF, 1, 10, 16, 10);
    Font& f = g_fontManager.fonts[id];
    // Only the capitals get a texture position, because the text below is lower case and is
    // printed as capitals.
    f.chars[u8('X')].s0 = 0.25f;
    f.chars[u8('Y')].s0 = 0.5f;
    Gfx_SetDebugFont(id);
    std::memset(g_screenText, 'x', 80); // a full line: cut at 80 characters
    // The buffer is rows of 80 characters, so this is the start of the third row. The second row
    // stays empty but still takes its height of 16, which puts this letter at y = 2 * 16 = 32.
    g_screenText[2 * 80] = 'y';
    Render_Print();
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 81u);
    EXPECT_EQ(QuadCorners(draws[0])[0].pos[1], 0.0f);
    EXPECT_EQ(QuadCorners(draws[80])[0].pos[1], 32.0f);
    EXPECT_FLOAT_EQ(QuadCorners(draws[0])[0].tex[0][0], 0.25f);
    EXPECT_FLOAT_EQ(QuadCorners(draws[80])[0].tex[0][0], 0.5f);
    // TearDown() has no step of its own for the text buffer or the chosen debug font, so both are
    // cleared here; otherwise a later Render_Print would print this text again.
    std::memset(g_screenText, 0, sizeof g_screenText);
    g_state.debugFont = 0;
}

} // namespace
