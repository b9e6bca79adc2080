// Models: sphere tests, the one-view, skinned and split-screen level rules,
// named geometry from ".gn" files, and the back end's dispatch of groups by
// their flags on the recording renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim_writer.h"
#include "components.h"
#include "data_folder.h"
#include "game_main.h"
#include "geometry.h"
#include "geometry_writer.h"
#include "gx_recorder.h"
#include "log_capture.h"
#include "port_state.h"
#include "runtime_fixture.h"
#include "standin_calls.h"
#include "test_env.h"
#include "textures.h"

namespace {

using AnimWriter::Placed;
using GeomWriter::Level;
using GeomWriter::Model;
using PackWriter::Blob;

// Each test gets a fresh scene with one 640 by 480 view looking down -z and the recording renderer
// installed. A test builds a model with Levels or its own Model, puts it into game memory with
// Place, positions it with At or AtP, and then asks the cull functions directly or draws and reads
// back the display lists, the renderer's draws and g_gx.
class Geometries : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        setenv("ZOLT_NO_VIWAIT", "1", 1);
        GXRec::Install();
        GXRec::SetWindowSize(640, 480);
        Gfx_Create();
        Gfx_CreateView(0, 640, 480);
        g_CurrentViews = 1;
        m_cd_drive_status = 0;
        Gfx_BeginScene();
        // Comes after the scene begin, so that calls noted during the set-up do not count towards
        // a test.
        StandIn_Reset();
        // Has to follow Gfx_CreateView, because it replaces the camera and clip planes of window 0
        // with values that give round depths.
        LookDownMinusZ(0);
        g_port.splitLodGC = 0;
        g_state.farClippingPlane = 0;
    }
    void TearDown() override
    {
        // These globals outlive the test object. A split-screen view mask or the coarse level
        // setting left behind would change which levels the next test draws.
        g_CurrentViews = 1;
        g_port.splitLodGC = 0;
        Gfx_SetRenderWindow(0);
    }

    /** Window `w` looks down -z from the origin, with depth factor 1 and clip planes far away. */
    static void LookDownMinusZ(s32 w)
    {
        GfxWindow& win = g_window[w];
        win.cameraPos = {0, 0, 0, 1};
        // Depth is measured along this vector. A centre at z = -15 gives (-15) x (-1) = 15, which
        // is the number the level cases compare with their distances.
        win.cameraRight = {0, 0, -1, 0};
        win.sinHalfFov = 1;
        // A zero normal makes the signed distance -1e6 for every point, far below minus any radius
        // used here, so no sphere is culled until a test overwrites a plane.
        for (Vector4& p : win.clipPlanes)
            p = {0, 0, 0, -1e6f};
    }

    /** A model whose level i is one blended group, so drawing it queues an alpha group naming the level. */
    struct Placement {
        // Owns the loaded copy of the model. The pointer and the handles below are valid only
        // while this Placement lives, so tests keep it in a local variable until the last draw
        // that uses it.
        std::unique_ptr<Placed> placed;
        u32 at;
        Geometry* g() const { return placed->At<Geometry>(at); }
        u32 handle() const { return placed->Handle(at); }
        // The model's groups field holds the handle of its array of levels, so level i lies i
        // records of GeometryLevel further on. Level 0 has the same handle as the array.
        u32 level(u32 i) const { return g()->groups.v + i * u32(sizeof(GeometryLevel)); }
    };
    // Writes the model into a blob and loads that blob into memory. The offset returned by the
    // writer is kept, because g() and handle() find the model through it.
    static Placement Place(const Model& m)
    {
        Blob b;
        const u32 at = GeomWriter::Write(b, m);
        return {std::make_unique<Placed>(b), at};
    }
    // Makes one level per distance, in the given order, each a single blended quad. firstFlags is
    // added to that quad's flags in every level, which is how the far-cut test marks a model as a
    // backdrop.
    static Model Levels(std::vector<f32> distances, u16 firstFlags = 0)
    {
        Model m;
        m.distances = distances;
        for (size_t i = 0; i < distances.size(); i++) {
            Level l = GeomWriter::QuadLevel(GROUP_BLENDED, 1);
            l.groups[0].flags |= firstFlags;
            m.levels.push_back(l);
        }
        return m;
    }
    /** The level the one-view rule drew, or -1. */
    static s32 DrawnLevel(const Placement& p, const Matrix4& m)
    {
        // Empties the list first, so that entry 0 below can only come from this draw and a culled
        // model leaves the count at 0.
        g_pGDL->numAlphaGroups = 0;
        Render_Geometry(p.g(), &m);
        if (!g_pGDL->numAlphaGroups)
            return -1;
        // The queued entry holds the handle of the level, not of the model. Its distance from the
        // start of the level array divided by the record size is the index: one record further on
        // gives 1.
        return s32((g_pGDL->alphaGroups[0].geometry.v - p.g()->groups.v) / sizeof(GeometryLevel));
    }
    /** A copy of At that lives until eight more are made. */
    static const Matrix4* AtP(f32 z, f32 scale = 1)
    {
        // Static storage keeps the matrix alive after the full expression ends, which matters when
        // Gfx_DrawGeometry receives the pointer and a later call renders the list. The ninth call
        // overwrites the first matrix.
        static Matrix4 ring[8];
        static int next;
        Matrix4& m = ring[next++ % 8];
        m = At(z, scale);
        return &m;
    }
    // Builds a matrix for a model z units in front of the camera: the translation sits in the last
    // row with z negated, so At(15) puts the origin at z = -15. The scale goes on the diagonal and
    // leaves the translation as it is.
    static Matrix4 At(f32 z, f32 scale = 1)
    {
        Matrix4 m = g_identity;
        m.v[0].x = m.v[1].y = m.v[2].z = scale;
        m.v[3] = {0, 0, -z, 1};
        return m;
    }
};

TEST_F(Geometries, SphereTestsTouchingFromInsideIsInside)
{
    // Plane 2 bounds x <= 10 (normals point out of the frustum).
    g_pWindow->clipPlanes[2] = {1, 0, 0, -10};
    struct Case {
        f32 x, r;
        s32 want;
    };
    // The signed distance is s = x - 10, and the answer is 2 for inside, 1 for crossing and 0 for
    // outside. With r = 1, x = 9 gives s = -1 and still 2, x = 11 gives s = 1 and still 1, and x =
    // 11.5 gives s = 1.5 and 0.
    static const Case kCases[] = {
        {0, 1, 2},  {9, 1, 2},    // s = -r: touching from inside is inside
        {10, 1, 1}, {11, 1, 1},   // s = r: touching from outside is not culled
        {11.5f, 1, 0}, {20, 5, 0},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.x);
        const Vector4 c = {k.x, 0, 0, 1};
        EXPECT_EQ(Gfx_FrustrumCullSphereTest(&c, k.r), k.want);
    }

    // All windows: the first view that sees the sphere answers and stays current.
    g_CurrentViews = 0b11010; // views 1, 3, 4
    // The fixture set up window 0 alone, so the windows used here need their own cameras and open
    // planes.
    for (s32 v : {1, 3, 4})
        LookDownMinusZ(v);
    // Views 1 and 3 now reject the sphere at x = 50, since s = 40 is more than its radius of 1.
    // View 4 keeps its open planes, so the search has to go past two views to find it.
    g_window[1].clipPlanes[0] = {1, 0, 0, -10};
    g_window[3].clipPlanes[0] = {1, 0, 0, -10};
    const Vector4 far = {50, 0, 0, 1};
    EXPECT_EQ(Gfx_FrustrumCullSphereTestAllWindows(&far, 1), 2);
    EXPECT_EQ(g_currentWindow, 4);
    // With the last view bounded as well, no view sees the sphere and the answer is 0.
    g_window[4].clipPlanes[0] = {1, 0, 0, -10};
    EXPECT_EQ(Gfx_FrustrumCullSphereTestAllWindows(&far, 1), 0);
}

TEST_F(Geometries, LevelRulesOfOneViewSkinnedAndSplitScreen)
{
    struct Case {
        const char* what;
        std::vector<f32> distances;
        f32 depth, sinHalfFov;
        s32 oneView, skinned;
    };
    // The depth is multiplied by sinHalfFov before it is compared with the distances: 15 x 0.5 =
    // 7.5 is below 10, so level 0 is chosen where the full 15 gives level 1. The last case is
    // where the two rules part: past its only level a model vanishes in the one-view rule, while
    // the skinned rule still answers level 0.
    static const Case kCases[] = {
        {"near", {10, 20}, 5, 1, 0, 0},
        {"second level", {10, 20}, 15, 1, 1, 1},
        {"beyond every level", {10, 20}, 25, 1, -1, -1},
        {"a narrower view picks finer levels", {10, 20}, 15, 0.5f, 0, 0},
        {"a single 0.0 level is drawn at every distance", {0.0f}, 1000, 1, 0, 0},
        {"a single level of 50 past it", {50}, 60, 1, -1, 0},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.what);
        g_pWindow->sinHalfFov = k.sinHalfFov;
        const Placement p = Place(Levels(k.distances));
        const Matrix4 m = At(k.depth);
        EXPECT_EQ(DrawnLevel(p, m), k.oneView);
        EXPECT_EQ(Gfx_CalcGeometryLOD(p.g(), &m), k.skinned);
        // Split screen (same depth rule, the centre through the whole matrix).
        u8 lod = 9;
        const u32 level = Gfx_GetCullLODGX(p.g(), &m, &lod);
        // The split-screen function answers with a level's handle, and 0 stands for "draw nothing"
        // where the one-view helper says -1.
        EXPECT_EQ(level, k.oneView < 0 ? 0 : p.level(u32(k.oneView)));
    }
    g_pWindow->sinHalfFov = 1;

    // skipDraw holds only with one view.
    Model skip = Levels({10});
    skip.skipDraw = 1;
    const Placement s = Place(skip);
    EXPECT_EQ(DrawnLevel(s, At(5)), -1);
    u8 lod;
    // No matrix is passed here, and the call still answers level 0 although skipDraw is set.
    EXPECT_EQ(Gfx_GetCullLODGX(s.g(), nullptr, &lod), s.level(0));

    // A model behind a plane is culled; a scaled matrix grows the split-screen radius.
    g_pWindow->clipPlanes[0] = {0, 0, 1, 10}; // z <= -10 inside
    const Placement two = Place(Levels({100, 200}));
    EXPECT_EQ(DrawnLevel(two, At(5)), -1);
    EXPECT_EQ(Gfx_GetCullLODGX(two.g(), AtP(5), &lod), 0u);
    EXPECT_EQ(Gfx_GetCullLODGX(two.g(), AtP(9.5f), &lod), two.level(0));
    EXPECT_EQ(lod, 1) << "the sphere crosses the plane";
    // The same depth of 5 that was culled above now passes, because the scaled radius of about 6.9
    // is greater than the signed distance of 5.
    EXPECT_EQ(Gfx_GetCullLODGX(two.g(), AtP(5, 4), &lod), two.level(0)) << "radius 1.73 x 4 reaches the plane";
    EXPECT_EQ(Gfx_GetCullLODGX(two.g(), AtP(50), &lod), two.level(0));
    // The out value tells the caller whether the sphere crosses a plane: 0 here, where it is fully
    // inside, and 1 above at depth 9.5.
    EXPECT_EQ(lod, 0);
}

TEST_F(Geometries, SplitScreenFarCutAndCoarseLevels)
{
    // Bit 1 alone makes view 1 the one active view. Window 1 then needs its own camera and has to
    // be made current before the cull calls.
    g_CurrentViews = 0b10;
    LookDownMinusZ(1);
    Gfx_SetRenderWindow(1);
    g_state.farClippingPlane = 100;
    // Both models have the single distance 0.0, which is drawn at every depth, so a 0 answer below
    // can come only from the far cut.
    const Placement plain = Place(Levels({0.0f}));
    const Placement backdrop = Place(Levels({0.0f}, GROUP_BACKDROP));
    u8 lod;
    EXPECT_EQ(Gfx_GetCullLODGX(plain.g(), AtP(99), &lod), plain.level(0));
    EXPECT_EQ(Gfx_GetCullLODGX(plain.g(), AtP(100), &lod), 0u) << "d not below the far cut";
    EXPECT_EQ(Gfx_GetCullLODGX(backdrop.g(), AtP(500), &lod), backdrop.level(0)) << "0x8000 is exempt";
    // Switches the cut off again, so that the checks below depend on the level distances alone.
    g_state.farClippingPlane = 0;

    // Coarse split-screen detail takes the next level when there is one.
    g_port.splitLodGC = 1;
    // Depth 5 would choose level 0 and is moved on to level 1. Depth 15 already chooses level 1,
    // the last one, and stays there instead of running past the array.
    const Placement two = Place(Levels({10, 20}));
    EXPECT_EQ(Gfx_GetCullLODGX(two.g(), AtP(5), &lod), two.level(1));
    EXPECT_EQ(Gfx_GetCullLODGX(two.g(), AtP(15), &lod), two.level(1));
    EXPECT_EQ(Gfx_CalcGeometryLOD(two.g(), AtP(5)), 1);
}

TEST_F(Geometries, NamedGeometryLoadsSharesAndFrees)
{
    TestEnv::DataFolder data;
    data.Open("geometry");
    Model m = Levels({0.0f});
    // No texture of this name exists, so loading has to resolve the name to the "missing" value
    // checked below.
    m.levels[0].groups[0].textureName = "nothere";
    Blob b;
    GeomWriter::Write(b, m);
    // The same content under two names: what tells the two models apart later is the file name
    // built from the request.
    ASSERT_TRUE(TestEnv::WriteFile(data + "/car.gn", PackWriter::ChunkFile(b)));
    ASSERT_TRUE(TestEnv::WriteFile(data + "/car.x.gn", PackWriter::ChunkFile(b)));

    // Starts a new handler with an empty table, so that the entries fill from index 0 and can be
    // checked by number.
    Geometry_Destroy();
    ASSERT_EQ(Geometry_Create(), 1);
    GeometryHandler& h = *g_pGeometryHandler;
    EXPECT_EQ(h.max, 2048u);
    EXPECT_EQ(Geometry_Get(nullptr), nullptr);

    Geometry* car = Geometry_Get("car.geo"); // an extension starting with g is cut
    ASSERT_NE(car, nullptr);
    EXPECT_STREQ(h.entries[0].name, "car");
    const GeometryLevel* level = car->groups.get();
    // The field named groups is used at two depths: the model's holds its levels, and each level's
    // holds its drawable groups.
    EXPECT_EQ(level->groups.get()[0].textureOverride, 0xFFFF) << "a missing texture's -1";
    EXPECT_EQ(Geometry_Get("CAR"), car) << "names match without regard to case";
    // The second request loaded nothing. It raised the count on the existing entry, so this model
    // needs two frees before it goes.
    EXPECT_EQ(h.entries[0].refCount, 2);
    EXPECT_EQ(h.count, 1);

    Geometry* other = Geometry_Get("car.x"); // any other extension is kept: "car.x.gn"
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, car);
    EXPECT_EQ(Geometry_Get("missing"), nullptr);
    // Entries 0 and 1 are in use, so the failed load would have taken entry 2. It must stay free,
    // or repeated failures would use up the table.
    EXPECT_EQ(h.entries[2].geometry.v, 0u) << "a file that cannot be loaded leaves the entry free";
    EXPECT_EQ(h.count, 2);

    Geometry_FreeGeometry(car);
    EXPECT_EQ(h.entries[0].refCount, 1);
    // The second free brings the count from 1 to 0 and releases the entry. The table count falls
    // to 1, because "car.x" is still loaded.
    Geometry_FreeGeometry(car);
    EXPECT_EQ(h.entries[0].geometry.v, 0u);
    EXPECT_EQ(h.count, 1);
    // Freeing null is accepted and does nothing.
    Geometry_FreeGeometry(nullptr);

    // A 100-character name keeps 64 characters in the file name.
    const std::string longName(100, 'a');
    // No such file was written, so the load fails. What matters is that a name longer than the
    // limit comes back as null like any other missing model.
    EXPECT_EQ(Geometry_Get(longName.c_str()), nullptr);

    // "car.x" still holds a reference here, so the empty entry 1 shows that this call clears the
    // table without regard to reference counts.
    Geometry_Init(1);
    EXPECT_EQ(h.count, 0);
    EXPECT_EQ(h.entries[1].geometry.v, 0u);
}

TEST_F(Geometries, FilesNamingRecordsOutsideThemAreRefused)
{
    TestEnv::DataFolder data;
    data.Open("geometry");
    // Has to exist before the loads below, since it counts the messages they write.
    TestEnv::LogCapture log;
    Model m = Levels({0.0f});
    Blob b;
    const u32 at = GeomWriter::Write(b, m);
    // The model claims 4,000 levels.
    std::vector<u8> file = PackWriter::ChunkFile(b);
    // Position of the count in the written file: 8 bytes of header, 4 bytes for each pointer in
    // the table, the model's offset in the blob, then 2 bytes into the model record.
    const size_t numGroups = 8 + 4 * b.Pointers().size() + at + 2;
    // The field is 16 bits, low byte first: 4000 is 0x0FA0, so the bytes are 0xA0 and 0x0F.
    file[numGroups] = 4000 & 0xFF;
    file[numGroups + 1] = 4000 >> 8;
    ASSERT_TRUE(TestEnv::WriteFile(data + "/big.gn", file));
    // A shadow level with a group the normal drawing would show (it would read positions as a vertex record).
    Model shadow;
    shadow.distances = {0.0f};
    shadow.levels.push_back(GeomWriter::ShadowBoxLevel());
    shadow.levels[0].groups.push_back(GeomWriter::Group{});
    Blob sb;
    GeomWriter::Write(sb, shadow);
    ASSERT_TRUE(TestEnv::WriteFile(data + "/shown.gn", PackWriter::ChunkFile(sb)));
    Geometry_Destroy();
    Geometry_Create();
    EXPECT_EQ(Geometry_Get("big"), nullptr);
    EXPECT_EQ(Geometry_Get("shown"), nullptr);
    // A refused file takes no entry, so the table is still empty after both attempts.
    EXPECT_EQ(g_pGeometryHandler->count, 0);
    EXPECT_EQ(log.Count("names records outside its file"), 2);
}

TEST_F(Geometries, GroupsDrawByTheirFlags)
{
    const GXColor base = {40, 50, 60, 7};
    struct Case {
        const char* what;
        u16 flags;
        bool useBase;
        size_t draws;
        // How many entries the display list should hold after rendering: groups put off to the
        // alpha pass, and debug lines made from wireframe groups.
        u32 alphaGroups, lines;
        u16 texture; // bound last
        s32 lighting; // the colour channel's enable at the last draw
        // Checked only when its alpha is not zero, so the cases with an empty colour make no claim
        // about the material.
        GXColor material;
    };
    const GXColor groupColor = {80, 120, 160, 200};
    // The worked values: a quarter of the group colour (80, 120, 160) is (20, 30, 40) with alpha
    // 200 kept, and the base colour's alpha of 7 becomes 255. The wireframe quad has two triangles
    // of three lines, which makes 6. Texture 0xFFFF and lighting -1 belong to cases where nothing
    // is drawn.
    const Case kCases[] = {
        {"opaque", 0x0000, false, 1, 0, 0, 3, 0, {}},
        {"blended and lit: to the alpha list", 0x0005, false, 0, 1, 0, 0xFFFF, -1, {}},
        {"environment map only: texture B in the group colour", 0x0012, false, 1, 0, 0, 6, 1, groupColor},
        {"second additive pass: texture A, colour / 4", 0x0010, false, 2, 0, 0, 5, 1, {20, 30, 40, 200}},
        {"lit", 0x0004, false, 1, 0, 0, 3, 1, {}},
        {"lit in the base colour: drawn unlit in that colour", 0x0004, true, 1, 0, 0, 3, 1, {40, 50, 60, 255}},
        {"hidden", 0x4000, false, 0, 0, 0, 0xFFFF, -1, {}},
        {"wireframe: three lines a triangle", 0x0100, false, 0, 0, 6, 0xFFFF, -1, {}},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.what);
        // Starts each case with empty lists. Without it the counts of alpha groups and lines would
        // add up from case to case.
        Gfx_BeginScene();
        // Texture A is 5 and texture B is 6, both different from the quad's own texture 3, so the
        // last bound texture tells which pass ran.
        Gfx_SetEnvmap(5, 6, 0, 0, 0);
        Model m;
        m.distances = {0.0f};
        m.levels.push_back(GeomWriter::QuadLevel(k.flags, 3));
        m.levels[0].groups[0].color = groupColor;
        const Placement p = Place(m);
        if (k.useBase) {
            Gfx_EnableState(GFX_STATE_BASE_COLOR);
            Gfx_SetBaseColor(&base);
        }
        Gfx_DrawGeometry(p.handle(), AtP(5));
        // Switched off before the list is rendered, so the base colour can reach the draw only if
        // it was recorded when the model was queued.
        Gfx_DisableState(GFX_STATE_BASE_COLOR);
        // Clears the bound texture, so that a case that draws nothing reads 0xFFFF and not the
        // texture of the case before.
        Render_SetTextureHandle(0xFFFF);
        GXRec::Recorder& rec = GXRec::Get();
        const size_t before = rec.draws.size();
        Render_GeometryList();
        EXPECT_EQ(rec.draws.size() - before, k.draws);
        EXPECT_EQ(g_pGDL->numAlphaGroups, k.alphaGroups);
        EXPECT_EQ(g_pGDL->num3DLines, k.lines);
        EXPECT_EQ(m_curTexture, k.texture);
        EXPECT_EQ(g_state.flags & GFX_STATE_BASE_COLOR, 0u) << "the base colour bit is cleared again";
        // When this case drew nothing, the last recorded draw belongs to an earlier case and must
        // not be read.
        if (k.lighting >= 0 && rec.draws.size() > before) {
            const GXVSUniforms& vs = rec.draws.back().vs;
            EXPECT_EQ(vs.chan[0][0], k.lighting);
            // The base colour case also has its colour channel enabled, so the directional light's
            // bit is checked for the plain lit case alone.
            if (k.flags == 0x0004 && !k.useBase) {
                EXPECT_EQ(vs.chan[0][3] & 1, 1) << "the directional light";
            }
            if (k.material.a) {
                const GXColor& c = k.material;
                // The uniforms hold colours from 0 to 1. Scaled by 255, a tolerance of 0.5 accepts
                // the intended byte and rounding, but not a neighbouring value.
                EXPECT_NEAR(vs.mat[0][0] * 255, c.r, 0.5);
                EXPECT_NEAR(vs.mat[0][2] * 255, c.b, 0.5);
                EXPECT_NEAR(vs.mat[0][3] * 255, c.a, 0.5);
            }
        }
        EXPECT_EQ(g_gx.chan[0].enable, 0) << "the channel is reset after the group";
    }
}

TEST_F(Geometries, AnUnconvertedLevelIsLoggedOnce)
{
    TestEnv::LogCapture log;
    Model m;
    m.distances = {0.0f};
    m.levels.push_back(GeomWriter::CubeLevel(0, 3));
    m.levels[0].layout = 0x1234;
    const Placement p = Place(m);
    GXRec::Recorder& rec = GXRec::Get();
    const size_t before = rec.draws.size();
    // Two frames meet the same bad level, so a message written on every draw would be counted
    // twice.
    for (int frame = 0; frame < 2; frame++) {
        Gfx_BeginScene();
        Gfx_DrawGeometry(p.handle(), AtP(5));
        Render_GeometryList();
    }
    EXPECT_EQ(rec.draws.size(), before);
    // Zero is accepted too: if the message was already written earlier in the same process, it
    // does not come again here.
    EXPECT_LE(log.Count("a level in no known layout"), 1) << "once a run";
}

TEST_F(Geometries, SplitScreenBucketsDrawEachViewsOwnGroups)
{
    ViewManager_SetTwoPlayerHorizontal();
    ViewManager_EnableView(1, 1);
    ViewManager_EnableView(2, 1);
    // Begins the scene after both views are enabled, so that it starts as a split-screen frame.
    Gfx_BeginScene();
    for (s32 v : {1, 2})
        LookDownMinusZ(v);
    // The model stands at z = -5, which gives s = 95, far more than its radius, so view 1 rejects
    // it and view 2 is the only one to queue its groups.
    g_window[1].clipPlanes[0] = {0, 0, 1, 100}; // view 1 sees only z <= -100
    Model m;
    m.distances = {0.0f};
    Level l = GeomWriter::QuadLevel(0x0000, 3);
    for (u16 f : {u16(GROUP_LIT), u16(GROUP_BLENDED), u16(GROUP_ENVMAP_ONLY), u16(GROUP_NO_BUCKET), u16(GROUP_WIREFRAME)}) {
        // A copy, not a reference: push_back may move the vector's storage, which would leave a
        // reference to element 0 dangling.
        GeomWriter::Group g = l.groups[0];
        g.flags = f;
        l.groups.push_back(g);
    }
    m.levels.push_back(l);
    const Placement p = Place(m);
    Gfx_DrawGeometry(p.handle(), AtP(5));
    // Turns the queued model into entries in the buckets by each group's flags. The buckets are
    // empty before this call.
    DisplayList_RenderGXList();
    const DisplayList& d = *g_pDL;
    // One view accepted the model, so each bucket gets one entry for its group. Two views would
    // have made two.
    EXPECT_EQ(d.numOpaqueGroups, 1);
    EXPECT_EQ(d.numLitGroups, 1);
    EXPECT_EQ(d.numAlphaGroups, 1);
    EXPECT_EQ(d.numDecalGroups, 1);
    EXPECT_EQ(g_pGDL->numAlphaGroups, 1u);
    EXPECT_EQ(d.opaqueGroups[0].window, 2) << "view 1 culled the model";

    GXRec::Recorder& rec = GXRec::Get();
    size_t before = rec.draws.size();
    Render_GeometryListSplitScreen();
    EXPECT_EQ(rec.draws.size() - before, 3u) << "opaque, lit and environment-map buckets; decals are not drawn";

    // The queued alpha group draws only in its own window.
    for (s32 v : {1, 2}) {
        SCOPED_TRACE(v);
        Gfx_SetRenderWindow(v);
        before = rec.draws.size();
        // Entry 0 was queued for window 2. Drawing it with window 1 current must skip it, or one
        // player's view would show groups sorted for the other.
        Render_DrawAlphaGroup(0);
        EXPECT_EQ(rec.draws.size() - before, v == 2 ? 1u : 0u);
    }
    // Puts the view layout back, since it is global and a later test would otherwise start in
    // split screen.
    ViewManager_SetSinglePlayer();
}

TEST_F(Geometries, AFrameWithoutShadowModelsChangesOnlyTheVertexFormat)
{
    Model m;
    m.distances = {0.0f};
    m.levels.push_back(GeomWriter::CubeLevel(0, 3));
    const Placement p = Place(m);
    // An ordinary model is queued, so the shadow pass has something to walk that it must leave
    // alone.
    Gfx_DrawGeometry(p.handle(), AtP(5));
    const GXState before = g_gx;
    GXRec::Recorder& rec = GXRec::Get();
    const size_t draws = rec.draws.size(), calls = rec.calls.size();
    Render_DrawShadows();
    // Compares from posMtx to the end of the record. The vertex format lies before that field and
    // is left out, since it is the one part that may change.
    EXPECT_EQ(0, memcmp(&before.posMtx, &g_gx.posMtx, sizeof(GXState) - offsetof(GXState, posMtx)));
    EXPECT_EQ(g_gx.vcd[GX_VA_POS], GX_DIRECT);
    EXPECT_EQ(g_gx.vcd[GX_VA_CLR0], GX_DIRECT);
    EXPECT_EQ(g_gx.vcd[GX_VA_TEX0], GX_NONE);
    EXPECT_EQ(rec.draws.size(), draws);
    EXPECT_EQ(rec.calls.size(), calls);
    EXPECT_EQ(m_VtxDescFlag, 0u);
}

TEST_F(Geometries, ShadowVolumesCountInAlphaAndOneQuadDarkens)
{
    Model m;
    m.distances = {0.0f};
    m.levels.push_back(GeomWriter::ShadowBoxLevel());
    const Placement p = Place(m);
    Gfx_DrawGeometry(p.handle(), AtP(5));
    GXRec::Recorder& rec = GXRec::Get();
    const size_t draws = rec.draws.size();
    // Sorts the edges of the shadow model into silhouette and other edges, then draws the volume
    // passes and the darkening quad. The results are checked in that order.
    Render_DrawShadows();

    // The light (0.707, -0.707, 0) lights the top face and the -x side: only the
    // edge between the top and the +x side is on the silhouette.
    const GeometryLevel* level = Port_Resolve<GeometryLevel>(p.g()->groups.v);
    // For a shadow group the indices field leads to edge records, and the pass writes its result
    // into their type: 2 marks a silhouette edge, 0 any other. A face is lit when its normal
    // points against the light: the top gives (0, 1, 0) . (0.707, -0.707, 0) = -0.707, while +x
    // gives 0.707.
    const SilhouetteEdge* edges = Port_Resolve<SilhouetteEdge>(level->groups.get()[0].indices);
    EXPECT_EQ(edges[0].type, 0);
    EXPECT_EQ(edges[1].type, 2);
    EXPECT_EQ(edges[2].type, 0);
    EXPECT_EQ(edges[3].type, 0) << "both faces away from the light";

    ASSERT_EQ(rec.draws.size() - draws, 3u) << "two volume passes of one quad, then the darkening quad";
    // The first pass adds one to one in alpha and leaves colour and depth untouched, so the
    // picture is unchanged while the volume's faces are counted.
    const GXDrawCall& up = rec.draws[draws].call;
    EXPECT_EQ(up.colorWrite, 0);
    EXPECT_EQ(up.alphaWrite, 1);
    EXPECT_EQ(up.blendSrc, GXR_BF_ONE);
    EXPECT_EQ(up.blendDst, GXR_BF_ONE);
    EXPECT_EQ(up.depthWrite, 0);
    const GXDrawCall& down = rec.draws[draws + 1].call;
    // (zero, inverse source colour) with only alpha written: the platform counts back down.
    EXPECT_EQ(down.blendRevSub, 1);
    EXPECT_EQ(down.colorWrite, 0);
    // Each pass draws one side of the volume, so what the first adds in front of a surface the
    // second can take away again.
    EXPECT_EQ(down.cull, 2);
    const GXDrawCall& dark = rec.draws[draws + 2].call;
    EXPECT_EQ(dark.colorWrite, 1);
    // The darkening colour is black with an alpha of 100 out of 255.
    EXPECT_EQ(g_gx.tevReg[1].a, 100);
    EXPECT_EQ(g_gx.tevReg[1].r, 0);
    // The cull mode and depth writes are back at their usual values, so the passes that follow are
    // not drawn with the settings of the volumes.
    EXPECT_EQ(g_gx.cullMode, 1);
    EXPECT_EQ(g_gx.zUpdate, 1);
    // Either kind of copy satisfies this check, which fails only if neither was recorded.
    EXPECT_FALSE(GXRec::CallsStarting("copyEFB").empty() && GXRec::CallsStarting("copyTex").empty())
        << "the counted alpha is copied into the shadow image";
}

TEST_F(Geometries, SkinnedModelsLoadTheirBonesAndQueueSkinGroupsInSplitScreen)
{
    Model m;
    m.distances = {0.0f};
    Level skinned = GeomWriter::CubeLevel(GROUP_LIT, 3);
    // The counts go by bone slot: the first 4 corners belong to slot 0 and the next 4 to slot 1,
    // which covers the cube's 8 corners.
    skinned.boneCounts = {4, 4, 0, 0, 0, 0, 0, 0};
    m.levels.push_back(skinned);
    const Placement p = Place(m);
    Matrix4 bones[50];
    for (int j = 0; j < 50; j++) {
        bones[j] = g_identity;
        // Each bone gets its own height j, so a matrix loaded into the wrong place cannot compare
        // equal.
        bones[j].v[3] = {0, f32(j), -10, 1};
    }
    GXRec::Recorder& rec = GXRec::Get();
    const size_t before = rec.draws.size();
    // 50 bones: those past the 40-entry slot table are not loaded.
    Gfx_DrawAnimGeometryAux(p.g(), bones, 50, nullptr);
    EXPECT_EQ(g_IsAnim, 0);
    ASSERT_EQ(rec.draws.size() - before, 1u);
    for (u32 j : {0u, 1u, 9u}) {
        SCOPED_TRACE(j);
        Matrix4 mv;
        // The expected matrix is bone times view, then transposed to the 3 by 4 layout that GX
        // loads. It is compared byte for byte, so the order of the product matters.
        MultiplyMatrix4x4(&bones[j], &g_pWindow->view, &mv);
        f32 want[3][4];
        MatrixToMtxTranspose(&mv, want);
        EXPECT_EQ(0, memcmp(want, g_gx.posMtx[j], sizeof want)) << "bone j goes to matrix id 3 j";
    }
    // The lit group is drawn skinned: corners 0 to 3 (z -1) follow bone 0, corners 4 to 7 (z 1) bone 1.
    ASSERT_FALSE(rec.meshVerts.empty());
    // -1 means that no corner of that side has been seen yet. The first one sets the matrix index
    // for its side, and each later corner has to match it.
    f32 slot[2] = {-1, -1};
    for (const GXMeshVertex& v : rec.meshVerts) {
        f32& s = slot[v.pos[2] > 0 ? 1 : 0];
        if (s < 0)
            s = v.mtxIdx;
        EXPECT_EQ(v.mtxIdx, s);
    }
    // If both sides shared one matrix the loop above would still pass, so the two bones are
    // compared here.
    EXPECT_NE(slot[0], slot[1]);

    // Split screen queues one skin group per group and view, and draws none.
    ViewManager_SetTwoPlayerHorizontal();
    ViewManager_EnableView(1, 1);
    ViewManager_EnableView(2, 1);
    Gfx_BeginScene();
    Gfx_DrawAnimGeometryAux(p.g(), bones, 2, &g_identity);
    // One group times two views makes two entries, in view order. Each carries its window, the
    // handle of the chosen level and the number of bones passed in.
    ASSERT_EQ(g_pDL->numSkinGroups, 2);
    EXPECT_EQ(g_pDL->skinGroups[0].window, 1);
    EXPECT_EQ(g_pDL->skinGroups[1].window, 2);
    EXPECT_EQ(g_pDL->skinGroups[1].lod.v, p.level(0));
    EXPECT_EQ(g_pDL->skinGroups[1].count, 2u);
    ViewManager_SetSinglePlayer();
}

} // namespace
