// What the viewer draws of a shown pack, on the recording renderer: the grid's
// cells, a selected geometry alone, skinned geometries with eight bone
// matrices, the matrix pool running out, a car model's parts; and "pick".
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "camera.h"
#include "car_info_builder.h"
#include "components.h"
#include "data_folder.h"
#include "file_streaming.h"
#include "game_main.h"
#include "geometry.h"
#include "gx.h"
#include "gx_recorder.h"
#include "pack_writer.h"
#include "port_viewer_local.h"
#include "test_arena.h"
#include "viewer_link.h"

using namespace PackWriter;

namespace {

struct Geo {
    f32 radius = 1.0f;
    Vector4 center = {0.5f, 0.25f, -0.5f, 0};
    bool skinned = false;
};

// A car pack without a car record: `geos` geometry records of one level each.
void WriteGeometries(TestEnv::DataFolder& data, const std::string& stem, const std::vector<Geo>& geos)
{
    Archive a(Layout::PC);
    Pack& p = a.AddPack(DATAPACK_CAR, 0);
    p.BeginScripts(1);
    Blob& d = p.data;
    p.SetScript(0, d.Words({0, 0, 0, 0}), 0);
    const u32 groups = d.Words(std::vector<u32>(16, 0));
    d.SetU32(groups + 16, 1);
    const u32 level = d.Align(4);
    d.U16(0x5043), d.U16(1), d.U32(0), d.U32(0), d.Words({0, 0, 0});
    d.SetPointer(level + 8, groups);
    const u32 lod = d.Words({0});
    for (const Geo& g : geos) {
        const u32 at = d.Align(4);
        d.U16(0x0002), d.U16(1), d.U16(g.skinned ? 1 : 0), d.U16(0), d.U32(0), d.U32(0);
        const Vector4& c = g.center;
        for (f32 v : {c.x - 1, c.y - 1, c.z - 1, g.radius, c.x + 1, c.y + 1, c.z + 1, g.radius, c.x, c.y, c.z, 0.0f})
            d.F32(v);
        d.SetPointer(at + 8, level);
        d.SetPointer(at + 12, lod);
    }
    p.AddRgba8Texture(4, 4, [](u32, u32) { return 0xFF0000FFu; });
    ASSERT_TRUE(WriteArchive(data, stem, a));
}

class ViewerDraw : public TestEnv::ViewerLink {
protected:
    static void SetUpTestSuite()
    {
        TestEnv::EnsureGameHeap();
        FileStreaming_Initialize();
    }
    void SetUp() override
    {
        ViewerLink::SetUp();
        GXRec::Install();
        GXRec::SetWindowSize(320, 240);
        Gfx_Create();
        Gfx_CreateView(0, 320, 240);
        g_CurrentViews = 1;
        Gfx_BeginScene();
        if (!g_viewer.matrices)
            g_viewer.matrices = static_cast<f32(*)[16]>(Allocate(2056 * 64, 0, "viewer matrices"));
        g_viewer.on = 1;
        g_viewer.shown = nullptr;
        g_viewer.selected[0] = 0;
        g_viewer.selectedIndex = -1;
        g_viewerFrameNext = 0;
        g_viewer.camera = &camera_;
        data_.Open("viewer-draw");
    }
    void TearDown() override
    {
        TestEnv::ReleaseViewerPacks(data_);
        data_.Close();
        g_viewer.camera = nullptr;
        ViewerLink::TearDown();
    }
    void Show(const std::vector<Geo>& geos)
    {
        // An archive of its own each time: the loader keeps what it read of one.
        const std::string stem = "vdraw" + std::to_string(++shows_);
        WriteGeometries(data_, stem, geos);
        const std::string req = R"({"archive":")" + stem + R"(","type":"car","id":0})";
        JsonNode* r = Json_Parse(req.data(), req.size(), nullptr, 0);
        JsonWriter w;
        Jw_Init(&w);
        Jw_BeginObject(&w, nullptr, 1);
        char err[VIEWER_ERR] = "";
        ASSERT_EQ(Viewer_CmdLoad(r, &w, err), 1) << err;
        Jw_Free(&w);
        Json_Free(r);
        ASSERT_NE(g_viewer.shown, nullptr);
    }
    void Select(const char* id)
    {
        const VNode* nd = Viewer_FindNode(g_viewer.shown, id);
        ASSERT_NE(nd, nullptr) << id;
        SDL_strlcpy(g_viewer.selected, id, sizeof g_viewer.selected);
        g_viewer.selectedIndex = s32(nd - g_viewer.shown->nodes);
    }

    TestEnv::DataFolder data_;
    int shows_ = 0;
    Camera camera_{};
};

// Each geometry's centre sits on its cell's corner at height 0; rows hold
// ceil(sqrt n) cells of 2.2 r + 1, r the largest real radius.
TEST_F(ViewerDraw, GridCells)
{
    for (u32 n : {1u, 10u}) {
        SCOPED_TRACE(n);
        std::vector<Geo> geos(n);
        geos[0].radius = 2.0f;
        if (n > 1)
            geos[1].radius = 5e6f; // no real radius: not counted for the cell size
        Show(geos);
        Viewer_DrawScene();
        ASSERT_EQ(g_viewer.drawn, n);
        ASSERT_EQ(g_viewer.numDrawnGeom, n);
        const u32 row = n == 10 ? 4 : 1;
        const f32 cell = 2.2f * 2.0f + 1.0f;
        for (u32 k = 0; k < n; k++) {
            EXPECT_FLOAT_EQ(g_viewer.drawnAt[k][0], f32(k % row) * cell - 0.5f) << k;
            EXPECT_FLOAT_EQ(g_viewer.drawnAt[k][1], -0.25f) << k;
            EXPECT_FLOAT_EQ(g_viewer.drawnAt[k][2], f32(k / row) * cell + 0.5f) << k;
        }
        Viewer_UnloadAll();
    }
}

// A selected geometry is drawn alone where it stands; a selected texture
// leaves the grid.
TEST_F(ViewerDraw, SelectionAloneOrTheGrid)
{
    Show(std::vector<Geo>(3));
    Select("geometry/2");
    Viewer_DrawScene();
    ASSERT_EQ(g_viewer.drawn, 1u);
    EXPECT_EQ(g_viewer.drawnAt[0][0], 0.0f);
    EXPECT_EQ(g_viewer.drawnGeom[0],
              reinterpret_cast<Geometry*>(g_viewer.shown->pack->base.get() +
                                          Viewer_FindNode(g_viewer.shown, "geometry/2")->off));
    Select("texture/0");
    Viewer_DrawScene();
    EXPECT_EQ(g_viewer.drawn, 3u);
}

// A skinned geometry takes eight copies of its cell matrix; once fewer than
// eight are left it is not drawn, while plain ones share the last matrix.
TEST_F(ViewerDraw, SkinnedCopiesAndThePoolRunningOut)
{
    std::vector<Geo> geos(2);
    geos[1].skinned = true;
    Show(geos);
    Viewer_DrawScene();
    EXPECT_EQ(g_viewer.drawn, 2u);
    EXPECT_EQ(g_viewer.numMatrices, 2u + 8u);
    const auto* pool = reinterpret_cast<const Matrix4*>(g_viewer.matrices);
    for (u32 i = 2; i < 10; i++)
        EXPECT_EQ(memcmp(&pool[i], &pool[1], sizeof(Matrix4)), 0) << i;
    Viewer_UnloadAll();

    std::vector<Geo> many(300);
    for (u32 i = 0; i < 250; i++)
        many[i].skinned = true;
    Show(many);
    Viewer_DrawScene();
    // Nine matrices a skinned one: 228 fit below the shared last; the 50 plain ones are all drawn.
    EXPECT_EQ(g_viewer.drawn, 228u + 50u);
    EXPECT_EQ(g_viewer.numMatrices, 2055u);
    EXPECT_EQ(g_viewer.numDrawnGeom, 278u);
}

// The smaller sphere wins and of two alike the nearer; empty space is null;
// "select" makes the picked node the selection.
TEST_F(ViewerDraw, Picks)
{
    Show(std::vector<Geo>(2));
    int fd = Authed();
    Viewer_DrawScene();
    const u8* base = g_viewer.shown->pack->base.get();
    Geometry* g0 = reinterpret_cast<Geometry*>(const_cast<u8*>(base) + Viewer_FindNode(g_viewer.shown, "geometry/0")->off);
    Geometry* g1 = reinterpret_cast<Geometry*>(const_cast<u8*>(base) + Viewer_FindNode(g_viewer.shown, "geometry/1")->off);
    // The camera looks down -z at the origin from 10 away; geometry/1 farther, geometry/0 nearer.
    g_viewer.target = {0, 0, 0, 0};
    g_viewer.yaw = g_viewer.pitch = 0;
    g_viewer.distance = 10;
    g_viewer.fov = 60;
    g_viewer.fly = 0;
    g_viewer.numDrawnGeom = 2;
    g_viewer.drawnGeom[0] = g1;
    g_viewer.drawnGeom[1] = g0;
    const f32 at[2][3] = {{-0.5f, -0.25f, -0.5f}, {-0.5f, -0.25f, 0.5f}};
    memcpy(g_viewer.drawnAt, at, sizeof at);
    const std::string near = Ask(fd, R"({"cmd":"pick","x":160,"y":120,"select":true})");
    EXPECT_NE(near.find("\"node\":\"geometry/0\""), std::string::npos) << near;
    EXPECT_STREQ(g_viewer.selected, "geometry/0");
    EXPECT_EQ(Ask(fd, R"({"cmd":"pick","x":0,"y":0})"), R"({"ok":true,"node":null})");
    EXPECT_EQ(Ask(fd, R"({"cmd":"pick","x":1})"), R"({"ok":false,"error":"pick takes x and y, image pixels"})");
    EXPECT_EQ(Ask(fd, R"({"cmd":"raycast","down":[0,0]})"), R"x({"ok":false,"error":"raycast needs a world (world)"})x");
    Close(fd);
}

} // namespace

namespace {

// A car's model through the world's car drawing: a rigid piece, a part at its
// offset, a hidden part; the car lifted to stand on its lowest point.
TEST_F(ViewerDraw, CarModelAndItsParts)
{
    TestEnv::CarSpec spec;
    spec.parts = 3;
    spec.gameHeap = true;
    TestEnv::CarInfoBuilder car(spec);
    Geometry* geo = car.block.New<Geometry>();
    geo->bboxMin = {-1, -2, -1, 3};
    geo->bboxMax = {1, 2, 1, 3};
    MotionPart* rigid = car.block.New<MotionPart>();
    rigid->geom.v = TestEnv::RecordBlock::Handle(geo);
    rigid->mtxIndex = 0;
    car.model->numRigid = 1;
    car.model->rigid.v = TestEnv::RecordBlock::Handle(rigid);
    Vector4* offset = car.block.New<Vector4>();
    *offset = {0, 0, 4, 1};
    CarPart* parts = Port_Resolve<CarPart>(Port_Resolve<CarPartList>(car.model->parts)->parts.v);
    for (u32 i = 0; i < 3; i++)
        parts[i].geom.v = TestEnv::RecordBlock::Handle(geo);
    parts[1].xform = 1;
    parts[1].offset.v = TestEnv::RecordBlock::Handle(offset);
    parts[2].flags = 1;

    Matrix4 at = g_identity;
    at.v[3] = {10, 5, -3, 1};
    g_viewer.numMatrices = g_viewer.drawn = g_viewer.numDrawnGeom = 0;
    Viewer_DrawCar(car.info, &at);
    ASSERT_EQ(g_viewer.drawn, 3u) << "the rigid piece and two parts; the hidden one not";
    const auto* pool = reinterpret_cast<const Matrix4*>(g_viewer.matrices);
    // The measuring pose was given back: the drawn bones are the pool's first five.
    EXPECT_EQ(g_viewer.numMatrices, 5u + 1u);
    EXPECT_FLOAT_EQ(g_viewer.drawnAt[0][1] + geo->bboxMin.y, 5.0f) << "its lowest point stands on the given height";
    EXPECT_FLOAT_EQ(g_viewer.drawnAt[0][0], pool[0].v[3].x);
    EXPECT_FLOAT_EQ(pool[0].v[3].x, 10.0f);
    // The part at its offset has a matrix of its own: its bone's, moved by the offset.
    EXPECT_FLOAT_EQ(pool[5].v[3].z - pool[parts[1].mtxIndex].v[3].z, 4.0f);
    EXPECT_FLOAT_EQ(pool[5].v[3].x, pool[parts[1].mtxIndex].v[3].x);
}

} // namespace
