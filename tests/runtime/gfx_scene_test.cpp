// The scene cycle, the per-frame display list and the render states, checked
// through the passes' noted calls, the list record, g_gx and the recording
// renderer's draws.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "components.h"
#include "game_main.h"
#include "gfx.h"
#include "gx_recorder.h"
#include "input.h"
#include "port_state.h"
#include "runtime_fixture.h"
#include "standin_calls.h"

namespace {

using Calls = std::vector<std::string>;

class GfxScene : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        setenv("ZOLT_NO_VIWAIT", "1", 1);
        GXRec::Install();
        Gfx_Create();
        Gfx_CreateView(0, 640, 480);
        g_CurrentViews = 1;
        m_cd_drive_status = 0;
        Gfx_BeginScene();
        // The scene begin can note calls of its own, as split screen does with
        // DisplayList_ClearBuckets, so the notes are dropped before the test starts.
        StandIn_Reset();
    }
    // The disc screen test changes the drive status, the reset and quit flags and the input stop,
    // and other tests change the views. These are globals, so each is put back here for the next
    // test.
    void TearDown() override
    {
        ViewManager_SetSinglePlayer();
        g_CurrentViews = 1;
        m_cd_drive_status = 0;
        m_reset = 0;
        g_port.quit = 0;
        g_StopInput = 0;
    }

    // The passes' calls since the last reset.
    static Calls Passes()
    {
        Calls out;
        for (const std::string& c : StandIn_Calls())
            if (c.rfind("Render_", 0) == 0 || c.rfind("DisplayList_", 0) == 0)
                out.push_back(c);
        return out;
    }

    // A level record of `n` groups whose alpha keys are `keys`, in game memory.
    static s32 Level(std::initializer_list<u16> keys)
    {
        const u32 n = u32(keys.size());
        auto* level = static_cast<GeometryLevel*>(Allocate(sizeof(GeometryLevel) + n * sizeof(GeometryGroup), 0, "t"));
        *level = GeometryLevel{};
        level->layout = 0x5043;
        level->numGroups = u16(n);
        auto* groups = reinterpret_cast<GeometryGroup*>(level + 1);
        u32 i = 0;
        for (u16 k : keys) {
            groups[i] = GeometryGroup{};
            groups[i++].textureOverride = k;
        }
        level->groups = H32<GeometryGroup>::From(groups);
        return s32(Port_PtrToHandle(level));
    }
};

// ---------------------------------------------------------------------------
// The scene cycle.

TEST_F(GfxScene, EmptyFrameRunsEveryPassOnceInWindowZero)
{
    Gfx_EndScene();
    EXPECT_EQ(Passes(), (Calls{"Render_GeometryList(0)", "Render_DrawShadows(0)"}));
}

TEST_F(GfxScene, OneEntryPerListDrawsCutOutsThenFarthestAlphaFirst)
{
    // The single group is visited twice: the call ending in 1 is the cut-out pass before the
    // shadows, and the call ending in 0 is the sorted pass after them.
    DisplayList_AddAlphaGroup(Level({7}), 0, GDL_MATRIX_IDENTITY, 0, nullptr);
    GDL& l = *g_pGDL;
    // No operation queues single triangles or 2-D debug lines; the passes still walk them.
    l.numTris = 1;
    for (GDL2DVtx& v : l.tris[0].v)
        v = GDL2DVtx{0, 0, -1e6f, 1, 0, 0, {}};
    l.num2DLines = 1;
    // Remembers where this frame's draws begin, since the recorder may already hold earlier ones.
    const size_t before = GXRec::Get().draws.size();
    Gfx_EndScene();
    EXPECT_EQ(Passes(), (Calls{"Render_GeometryList(0)", "Render_DrawAlphaGroup(0, 0, 1)", "Render_DrawShadows(0)",
                               "Render_DrawAlphaGroup(0, 0, 0)"}));
    // The triangle and the 2-D line reach the renderer.
    std::vector<int> prims;
    for (size_t i = before; i < GXRec::Get().draws.size(); i++)
        prims.push_back(GXRec::Get().draws[i].call.prim);
    EXPECT_EQ(prims, (std::vector<int>{GXR_TRIANGLES, GXR_LINES}));
}

TEST_F(GfxScene, FourViewsDrawPerViewWithoutShadowsOrScreenSprites)
{
    ViewManager_SetFourPlayer();
    for (s32 v = 1; v <= 4; v++)
        ViewManager_EnableView(v, 1);
    // Starts the frame again now that four views are on, then drops the bucket clearing it notes,
    // which is checked separately at the end.
    Gfx_BeginScene();
    StandIn_Reset();
    Gfx_EndScene();
    // Both calls are noted once, with window 0, although four views are on. No shadow pass appears
    // in the list.
    EXPECT_EQ(Passes(), (Calls{"DisplayList_RenderGXList(0)", "Render_GeometryListSplitScreen(0)"}));
    EXPECT_EQ(g_currentWindow, 0);
    // The frame begin of split screen empties the buckets.
    StandIn_Reset();
    Gfx_BeginScene();
    EXPECT_EQ(StandIn_Calls(), (Calls{"DisplayList_ClearBuckets"}));
}

TEST_F(GfxScene, BeginSetsTheDefaultsAndTheFlipBlacksOnlyOnce)
{
    EXPECT_EQ(g_state.flags, 0u);
    EXPECT_EQ(g_state.ambientColor.r, 48);
    EXPECT_EQ(g_state.lightColor.g, 200);
    EXPECT_EQ(g_state.envmapEnable, 1);
    EXPECT_EQ(g_state.lightChanged, 1);
    // The 480-line screen maps onto 448 lines.
    ViewManager_SetTwoPlayerHorizontal();
    Gfx_SetRenderWindow(2);
    Render_BeginScene();
    EXPECT_FLOAT_EQ(g_gx.viewport[1], 241.0f * 0.93333334f);
    EXPECT_FLOAT_EQ(g_gx.viewport[3], 239.0f * 0.93333334f);
    EXPECT_EQ(g_gx.scissor[1], u32(241.0f * 0.93333334f));
    EXPECT_EQ(g_gx.cullMode, 1);
    EXPECT_EQ(m_fogMode, 1);

    Gfx_EndScene();
    // Written after one scene end, so the next scene end finds both a text and a moved cursor and
    // must treat them differently.
    g_screenText[0] = 'x';
    g_screenTextX = 5;
    Gfx_EndScene();
    EXPECT_EQ(g_screenTextX, 0) << "the cursor goes home at the scene end";
    EXPECT_EQ(g_screenText[0], 'x') << "the text lasts until the flip";
    // Marks the coming flip as the first one. The flip clears the mark, so the step tied to it
    // happens once.
    m_firstFrame = 1;
    Gfx_FlipBuffers();
    EXPECT_EQ(g_screenText[0], 0);
    EXPECT_EQ(m_firstFrame, 0);
}

TEST_F(GfxScene, FogOnEntryComesBackAfterTheFrame)
{
    GXColor c = {10, 20, 30, 255};
    Gfx_SetFog(&c, 0, 100, 200);
    // The frame begin leaves the fog mode at 1. Switching it off and on makes the second call a
    // real change, which sends the fog set just above.
    Render_StateFogEnable(0);
    Render_StateFogEnable(1);
    Gfx_EndScene();
    // The passes may change the fog, cull and depth states while they draw. These checks show that
    // the frame leaves them as it found them.
    EXPECT_EQ(m_fogMode, 1);
    EXPECT_EQ(g_gx.fogType, 2);
    EXPECT_FLOAT_EQ(g_gx.fogStart, 100.0f);
    EXPECT_EQ(m_cullMode, 1) << "the cull mode of the frame begin is restored";
    EXPECT_EQ(g_gx.zEnable, 1);
}

// ---------------------------------------------------------------------------
// The display list.

TEST_F(GfxScene, CapacitiesDropWrapOrBound)
{
    GDL& l = *g_pGDL;
    const s32 level = Level({1});
    // One more than the list holds. The extra group is dropped and the count stays at the
    // capacity, with no write past the array.
    for (u32 i = 0; i < 1025; i++)
        DisplayList_AddAlphaGroup(level, 0, GDL_MATRIX_IDENTITY, 0, nullptr);
    EXPECT_EQ(l.numAlphaGroups, 1024u);

    const Vector4 p = {1, 2, 3, 1};
    const GXColor c = {1, 2, 3, 4};
    for (u32 i = 0; i < 2001; i++)
        Gfx_Add2DSprite(&p, 9, &c, 0, f32(i), 0);
    EXPECT_EQ(l.num2DSprites, 2000u);
    // Each sprite's size is its number, so 1999 in the last slot shows that the extra sprite did
    // not overwrite it.
    EXPECT_EQ(l.sprites2D[1999].size, 1999.0f);

    GDLRect* first = Gfx_Add2DRectangleRenderWindow();
    for (u32 i = 1; i < 32; i++)
        Gfx_Add2DRectangleRenderWindow();
    EXPECT_EQ(Gfx_Add2DRectangleRenderWindow(), first) << "the 33rd window rectangle is entry 0";
    // The count starts again with the wrap, so after the 33rd rectangle the list holds one and the
    // earlier 32 are no longer counted.
    EXPECT_EQ(l.numRects, 1u);
    GDLRect* r0 = Gfx_Add2DRectangle();
    for (u32 i = 1; i < 1024; i++)
        Gfx_Add2DRectangle();
    EXPECT_EQ(Gfx_Add2DRectangle(), r0);

    for (u32 i = 0; i < 1001; i++)
        Gfx_Add3DLine(&p, &p, &c);
    EXPECT_EQ(l.num3DLines, 1000u);
    for (u32 i = 0; i < 201; i++)
        Gfx_Add2DFXLine(&p, &p, &c, &c, 0);
    EXPECT_EQ(l.num2DFXLines, 200u);
    for (u32 i = 0; i < 2049; i++)
        Gfx_AddDrawEntry(1, GDL_MATRIX_IDENTITY);
    EXPECT_EQ(l.numDrawEntries, 2048u);
    for (u32 i = 0; i < 40; i++)
        Gfx_SetEnvmap(u16(i), 0, 0, 0, 0);
    EXPECT_EQ(l.numEnvmapStates, 32u);
    Matrix4 m = g_identity;
    // Uses up the table. The next matrix gets state 0 again, so a frame that adds more than this
    // reuses numbers that earlier entries may still refer to.
    for (u32 i = 0; i < 1400; i++)
        Gfx_AddWorldMatrixState_CacheMatrix(&m);
    EXPECT_EQ(Gfx_AddWorldMatrixState_CacheMatrix(&m), 0u) << "matrix states wrap";

    // Billboards: past the list a scratch record, and every chain still ends.
    for (u32 i = 0; i < 1999; i++)
        Gfx_AddBillBoardSprite(u16(i % 3))->blendMode = 1;
    GDLSprite* extra = Gfx_AddBillBoardSprite(0);
    extra->next = 0; // a caller's write into it changes no chain
    EXPECT_EQ(l.numSprites, 1999u);
    u32 chained = 0;
    // 0xFFFF ends a chain. The bound on the count stops the walk if a chain were ever linked into
    // a loop, so that the test fails instead of hanging.
    for (u16 tex = 0; tex < 3; tex++)
        for (u32 i = l.spriteHeads[tex]; i != 0xFFFF && chained <= 1999; i = l.sprites[i].next)
            chained++;
    EXPECT_EQ(chained, 1999u);
}

TEST_F(GfxScene, MatrixStatesCopyOrReferTheirMatrix)
{
    // A null matrix leads to the shared identity matrix itself, not a copy, which is why the
    // pointers are compared.
    EXPECT_EQ(Gfx_GetWorldMatrixState(Gfx_AddWorldMatrixState_CacheMatrix(nullptr)), &g_identity);
    EXPECT_EQ(Gfx_GetWorldMatrixState(GDL_MATRIX_VIEW), &g_pWindow->viewMatrix);
    Matrix4 m = g_identity;
    m.v[3] = Vector4{1, 2, 3, 1};
    const u32 copied = Gfx_AddWorldMatrixState_CacheMatrix(&m);
    // Stores a reference, so the matrix must outlive the use of the state and a later change shows
    // through. The cached form above took its own copy at the time of the call.
    const u32 referred = Gfx_AddWorldMatrixState_NonCached(&m);
    m.v[3].x = 9;
    EXPECT_EQ(Gfx_GetWorldMatrixState(copied)->v[3].x, 1.0f);
    EXPECT_EQ(Gfx_GetWorldMatrixState(referred)->v[3].x, 9.0f) << "the caller's matrix itself";

    const Quaternion q = {0, 0, 0, 1};
    const Vector4 scale = {2, 3, 4, 1};
    // The w of 0 is deliberate: the call writes 1 back into the caller's vector, so the position
    // passed in is not left unchanged.
    Vector4 pos = {5, 6, 7, 0};
    const Matrix4* r = Gfx_GetWorldMatrixState(Gfx_AddWorldMatrixState_CacheMatrixQuaternionScalePos(&q, &scale, &pos));
    EXPECT_EQ(pos.w, 1.0f);
    // With a rotation of identity, the scale 2, 3, 4 stands on the diagonal and the position 5, 6,
    // 7 in the last row.
    EXPECT_EQ((std::vector<f32>(r->m, r->m + 16)),
              (std::vector<f32>{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1}));
}

TEST_F(GfxScene, TriangleGroupsMergeAndNeverCountPastTheirBuffer)
{
    GDL& l = *g_pGDL;
    GDLGroupTriVtx* a = Gfx_Begin_GroupTriFlat(5, 2, 0);
    // The begin hands out a place to write and the end says how many records were used. After an
    // end of 2 the next begin answers two records further on, and 2 + 3 gives the merged count of
    // 5.
    Gfx_End_GroupTri(2);
    GDLGroupTriVtx* b = Gfx_Begin_GroupTriFlat(5, 2, 0);
    EXPECT_EQ(b, a + 2);
    Gfx_End_GroupTri(3);
    const GDLGroupTri* groups = Port_Resolve<GDLGroupTri>(l.groupTris);
    EXPECT_EQ(l.numGroupTris, 1);
    EXPECT_EQ(groups[0].count, 5u) << "same texture and blend: one group";
    Gfx_Begin_GroupTriFlat(6, 2, 0);
    Gfx_End_GroupTri(0);
    EXPECT_EQ(l.numGroupTris, 1) << "an end of 0 leaves the group open";
    // The begin with texture 6 above was ended with 0, so its index 1 is still free. The shaded
    // group takes it over, and the flat count stays at 5 because shaded records are counted
    // separately.
    Gfx_Begin_GroupTriShaded(6, 2, 0);
    Gfx_End_GroupTri(1);
    EXPECT_EQ(l.numGroupTris, 2);
    EXPECT_EQ(groups[1].type, 1) << "the open group's index is reused";
    EXPECT_EQ(l.groupTriFlatCount, 5);

    // Fill the flat buffer: the begin after it answers null and its end counts nothing.
    Gfx_Begin_GroupTriFlat(7, 0, 0);
    // 5 + 5000 is more than the buffer holds, so the count is cut to 4000.
    Gfx_End_GroupTri(5000);
    EXPECT_EQ(l.groupTriFlatCount, 4000);
    const s32 open = l.numGroupTris;
    EXPECT_EQ(Gfx_Begin_GroupTriFlat(8, 0, 0), nullptr);
    // An end after a null begin must leave both counts alone, so callers may keep their begin and
    // end paired. They must still not write through the null pointer.
    Gfx_End_GroupTri(10);
    EXPECT_EQ(l.groupTriFlatCount, 4000);
    EXPECT_EQ(l.numGroupTris, open);
}

TEST_F(GfxScene, EnvmapLightAndAlphaOrder)
{
    GDL& l = *g_pGDL;
    Gfx_SetEnvmap(1, 2, 0, 0.5f, 0.25f);
    EXPECT_EQ(g_state.envmapEnable, 0);
    EXPECT_EQ(Gfx_GetEnvmapState(), 1);
    Gfx_SetEnvmap(3, 4, 1, 0, 0);
    EXPECT_EQ(g_state.envmapEnable, 1);
    // Equal to the first state, with another one set in between, so the search has to look further
    // back than the latest state. The enable flag stays at 1 although the third argument is 0.
    Gfx_SetEnvmap(1, 2, 0, 0.5f, 0.25f);
    EXPECT_EQ(l.numEnvmapStates, 2u) << "an equal state adds nothing";
    EXPECT_EQ(g_state.envmapEnable, 1) << "and leaves the enable flag";

    const s32 first = Gfx_GetLightState();
    // Asking twice with no change between gives the same number, so many draws can share one light
    // state.
    EXPECT_EQ(Gfx_GetLightState(), first);
    const GXColor c = {9, 9, 9, 9};
    const Vector4 p = {1, 2, 3, 1};
    Gfx_AddPointLight(&c, &p, 7);
    const s32 second = Gfx_GetLightState();
    EXPECT_EQ(second, first + 1);
    // The light's range of 7 is stored in w, in place of the position's own w of 1.
    EXPECT_EQ(l.lightStates[second].pointLights[0].w, 7.0f);
    Gfx_RemovePointLights();
    Gfx_RemovePointLights();
    // Two removals in a row before the next request lead to one new state, not two.
    EXPECT_EQ(Gfx_GetLightState(), second + 1) << "one state per change";

    // P (key 5), Q (key 2), R (key 5) draw as P, R, Q; a key past the heads sorts as the last one.
    const s32 level = Level({5, 2, 0xFFFF});
    // These become entries 0 to 3, all with the same matrix, so the keys decide the order: higher
    // keys first, and equal keys in the order they were added. That gives 3, then 0 and 2, then 1.
    DisplayList_AddAlphaGroup(level, 0, GDL_MATRIX_IDENTITY, 0, nullptr);
    DisplayList_AddAlphaGroup(level, 1, GDL_MATRIX_IDENTITY, 0, nullptr);
    DisplayList_AddAlphaGroup(level, 0, GDL_MATRIX_IDENTITY, 0, nullptr);
    DisplayList_AddAlphaGroup(level, 2, GDL_MATRIX_IDENTITY, 0, nullptr);
    Gfx_SortAlpha();
    // Clears the notes between sorting and drawing, so that the list compared below comes from
    // DrawAlphaTable alone.
    StandIn_Reset();
    DrawAlphaTable();
    EXPECT_EQ(Passes(), (Calls{"Render_DrawAlphaGroup(3, 0, 0)", "Render_DrawAlphaGroup(0, 0, 0)",
                               "Render_DrawAlphaGroup(2, 0, 0)", "Render_DrawAlphaGroup(1, 0, 0)"}));
}

TEST_F(GfxScene, AlphaRangeOnlyWidens)
{
    GDL& l = *g_pGDL;
    // The triangles are written straight into the list. Their red values of 10 and 11 serve as
    // names when the draw order is read back.
    l.numTris = 2;
    for (GDL2DVtx& v : l.tris[0].v)
        v = GDL2DVtx{0, 0, -50000, 1, 0, 0, {10, 0, 0, 255}};
    for (GDL2DVtx& v : l.tris[1].v)
        v = GDL2DVtx{0, 0, NAN, 1, 0, 0, {11, 0, 0, 255}};
    Gfx_SortAlpha();
    // The entry's depth is its corners' mean, three times a third: a hair short of -50000.
    EXPECT_LT(g_alphaTestMin, -49000.0f);
    // Sorting an empty list must keep this value: the range may grow to take in a farther entry
    // but does not shrink when that entry is gone.
    const f32 min = g_alphaTestMin;
    l.numTris = 0;
    Gfx_SortAlpha();
    EXPECT_EQ(g_alphaTestMin, min);
    // The two triangles are still in the array, so restoring the count is enough to queue them
    // again.
    l.numTris = 2;
    Gfx_SortAlpha();
    const size_t before = GXRec::Get().draws.size();
    DrawAlphaTable();
    std::vector<int> order; // the triangles by their red
    for (size_t i = before; i < GXRec::Get().draws.size(); i++)
        order.push_back(GXRec::Get().draws[i].verts.at(0).clr[0][0]);
    // NaN fails every ordered comparison, so it has no natural place in the range. The check
    // settles one: it is drawn first, before the triangle at -50000.
    EXPECT_EQ(order, (std::vector<int>{11, 10})) << "a depth of NaN links in the farthest bucket";
}

// ---------------------------------------------------------------------------
// Render states.

TEST_F(GfxScene, BlendModesAndCull)
{
    struct Mode {
        u32 mode;
        u8 src, dst;
    };
    // Factors as GX numbers them: 0 is zero, 1 is one, 3 is inverse source colour, 4 is source
    // alpha and 5 is inverse source alpha. So 1, 0 overwrites, 1, 1 adds, 4, 5 mixes by alpha and
    // 0, 3 darkens by the source colour.
    static const Mode kModes[] = {{0, 1, 0}, {1, 1, 0}, {2, 1, 1}, {3, 0, 3},  {4, 1, 0},  {5, 4, 5},
                                  {6, 4, 5}, {7, 4, 5}, {8, 0, 3}, {9, 1, 0},  {10, 0, 3}, {11, 1, 0}};
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.mode);
        Render_StateBlendMode(m.mode);
        // The blend type is 1 for the overwriting modes too: these are expressed by their factors,
        // not by switching blending off.
        EXPECT_EQ(g_gx.blendType, 1);
        EXPECT_EQ(g_gx.blendSrc, m.src);
        EXPECT_EQ(g_gx.blendDst, m.dst);
    }
    // Sets a known mode first, so that the 2 left in g_gx afterwards can be told from a 3 that was
    // sent.
    Render_StateCullMode(2);
    Render_StateCullMode(3);
    EXPECT_EQ(m_cullMode, 3);
    EXPECT_EQ(g_gx.cullMode, 2) << "3 is kept, not sent";
}

TEST_F(GfxScene, FogRangeByAlphaAndTheFogADrawCarries)
{
    // An alpha below 255 thins the fog by moving its range away: both ends are divided by 128 /
    // 255 = 0.502, so 200 becomes 398.4. The stored colour then gets a full alpha of 255.
    GXColor c = {10, 20, 30, 128};
    Gfx_SetFog(&c, 0, 100, 200);
    EXPECT_NEAR(m_fogRange1, 199.2f, 0.05f); // 100 / (128 / 255)
    EXPECT_NEAR(m_fogRange2, 398.4f, 0.05f);
    EXPECT_EQ(m_fogColor.a, 255);
    // An alpha of 0 would divide by zero, so the far range is set to 0 instead.
    c.a = 0;
    Gfx_SetFog(&c, 0, 100, 200);
    EXPECT_EQ(m_fogRange2, 0.0f);
    c.a = 255;
    Gfx_SetFog(&c, 1, 100, 200);
    EXPECT_EQ(m_fogType, 4u);

    // Draws one flat triangle at z = -5 and returns the fragment uniforms recorded with it, so the
    // checks see the fog as a draw carries it and not just the stored setting.
    const auto draw = [] {
        SetTriFlatVtxDesc();
        GXBegin(GX_TRIANGLES, 0, 3);
        // Three corners of x, y, z and colour, matching the count given to GXBegin and the flat
        // vertex format.
        for (int i = 0; i < 3; i++) {
            GXWGFifo_f32(f32(i));
            GXWGFifo_f32(0);
            GXWGFifo_f32(-5);
            GXWGFifo_u32(0xFFFFFFFFu);
        }
        return GXRec::Get().draws.back().fs;
    };
    Render_StateFogEnable(0);
    Render_StateFogEnable(1);
    GXFSUniforms fs = draw();
    EXPECT_EQ(fs.misc[2], 4);
    EXPECT_FLOAT_EQ(fs.fogParam[0], 100.0f);
    EXPECT_FLOAT_EQ(fs.fogParam[1], 200.0f);
    EXPECT_FLOAT_EQ(fs.fogParam[3], 15000.0f);
    // Only the fog that is sent changes. The wanted mode stays at 1, which is how the fog can come
    // back when blending ends.
    Render_StateAlphaBlendEnable(1);
    EXPECT_EQ(draw().misc[2], 0) << "blending sends the fog off";
    EXPECT_EQ(m_fogMode, 1);
    Render_StateAlphaBlendEnable(0);
    EXPECT_EQ(draw().misc[2], 4) << "blending off sends it again";

    // The vertex format is sent only when it changes.
    g_gx.vcd[GX_VA_TEX0] = 9;
    SetTriFlatVtxDesc();
    EXPECT_EQ(g_gx.vcd[GX_VA_TEX0], 9);
    SetTriVtxDesc();
    EXPECT_EQ(g_gx.vcd[GX_VA_TEX0], GX_DIRECT);
}

TEST_F(GfxScene, DiscScreenByDriveStatus)
{
    struct Case {
        s32 status;
        s32 stop;
    };
    // Status 0 is the one case where the game goes on. The others, the negative one included, stop
    // the input and show the box.
    static const Case kCases[] = {{0, 0}, {4, 1}, {5, 1}, {6, 1}, {11, 1}, {-1, 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.status);
        for (s32 first : {1, 0}) {
            m_cd_drive_status = c.status;
            m_firstFrame = first;
            // Starts from the opposite of the expected value, so the check fails unless the call
            // writes the flag both when it stops input and when it lets it go on.
            g_StopInput = 1 - c.stop;
            const size_t before = GXRec::Get().draws.size();
            PrintDVDMessage();
            EXPECT_EQ(g_StopInput, c.stop);
            const auto& draws = GXRec::Get().draws;
            ASSERT_EQ(draws.size() - before, size_t(c.stop)) << "the box alone: no console font draws text";
            if (!c.stop)
                continue;
            // Start values far outside the screen, so the first corner replaces them and the loop
            // ends with the box's bounds.
            f32 lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
            for (const GXVertex& v : draws.back().verts)
                for (int k = 0; k < 2; k++) {
                    lo[k] = std::min(lo[k], v.pos[k]);
                    hi[k] = std::max(hi[k], v.pos[k]);
                }
            // In the first frame the box covers the whole screen. Later it is 400 by 200 and
            // centred: (640 - 400) / 2 = 120 and (480 - 200) / 2 = 140.
            if (first) {
                EXPECT_EQ((std::vector<f32>{lo[0], lo[1], hi[0], hi[1]}), (std::vector<f32>{0, 0, 640, 480}));
            } else {
                EXPECT_EQ((std::vector<f32>{lo[0], lo[1], hi[0], hi[1]}), (std::vector<f32>{120, 140, 520, 340}));
            }
        }
    }
    // Without a console font, both answer 0 and draw nothing, which is also why the box above is
    // the one draw counted.
    EXPECT_EQ(DrawChar(130, 200, 0), 0);
    EXPECT_EQ(DrawString(130, 200, "Disc"), 0);

    // The last case left a status of -1. With the drive back at 0, the call has just the reset
    // button to deal with.
    m_cd_drive_status = 0;
    m_reset = 1; // the button was pressed and is up now
    PrintDVDMessage();
    EXPECT_EQ(g_port.quit, 1);
}

} // namespace
