// A car drawn on the OpenGL renderer and read back: its breakable parts in
// their intact or broken look at their bones (an offset part beside its
// bone), the car hidden from its own bone camera in a single view only, and a
// menu car with its mirror image below it, its own pose kept.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "anim_writer.h"
#include "camera.h"
#include "car_info_builder.h"
#include "cara.h"
#include "geometry.h"
#include "geometry_writer.h"
#include "gfx.h"
#include "gx_render.h"
#include "player.h"
#include "probe_scenes.h"
#include "test_arena.h"
#include "thing_manager.h"

namespace {

using TestEnv::RecordBlock;

constexpr GXColor kRed{220, 40, 40, 255}, kBlue{40, 60, 220, 255}, kGreen{40, 200, 60, 255};
constexpr GXColor kNothing{0, 0, 0, 255}; // the cleared frame

struct Placed {
    std::unique_ptr<AnimWriter::Placed> blob;
    u32 handle;
};

/** A flat quad of side 1.6 facing +z (toward the camera) in `color`. */
Placed Quad(GXColor color)
{
    GeomWriter::Model m;
    m.distances = {0.0f};
    GeomWriter::Level l = GeomWriter::QuadLevel(0, 0xFFFF);
    for (Vector4& p : l.pos)
        p.x *= 0.8f, p.y *= 0.8f;
    for (GXColor& c : l.clr)
        c = color;
    m.levels.push_back(l);
    m.bboxMin = {-0.8f, -0.8f, -1, 1.2f};
    m.bboxMax = {0.8f, 0.8f, 1, 1.2f};
    PackWriter::Blob b;
    const u32 at = GeomWriter::Write(b, m);
    auto p = std::make_unique<AnimWriter::Placed>(b);
    const u32 h = p->Handle(at);
    return {std::move(p), h};
}

class CarFrame : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("ZOLT_NO_VIWAIT", "1", 1);
        TestEnv::EnsureGameHeap();
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
        Probe::OpenWindowRenderer(&g_gxGL);
    }
    static void TearDownTestSuite()
    {
        Probe::CloseWindowRenderer();
        g_gxr = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    void SetUp() override
    {
        ThingManager_VORDA_Init();
        ViewManager_SetSinglePlayer();
    }
    void TearDown() override
    {
        ThingManager_VORDA_Release();
        g_viewFormat = 1;
    }

    /** A car of `rec` at `pos`, unturned. */
    static CarA* MakeCar(const TestEnv::CarInfoBuilder& rec, Vector4 pos)
    {
        CarAParams p = *TestEnv::TestCarParams(pos);
        p.info.v = rec.Handle();
        auto* car = reinterpret_cast<CarA*>(ThingManager_VORDA_CreateThing(THING_CAR, &p));
        EXPECT_NE(car, nullptr);
        return car;
    }

    /** One frame from the origin looking down -z, `draw` in its scene; the EFB read back. */
    static std::vector<u8> Frame(const std::function<void()>& draw)
    {
        Gfx_Create();
        Gfx_CreateView(0, 640, 480);
        GX_DrawBeginFrame();
        const f32 black[4] = {0, 0, 0, 0};
        g_gxr->clear(black, 1.0f);
        Gfx_BeginScene();
        Gfx_SetProjectionMatrix(90);
        Gfx_SetCameraMatrix(nullptr, nullptr, nullptr, nullptr);
        draw();
        Gfx_EndScene();
        std::vector<u8> px = Probe::Read();
        if (getenv("ZOLT_SHOWPX"))
            for (int y = 0; y < Probe::kH; y += 2) {
                for (int x = 0; x < Probe::kW; x += 2)
                    fprintf(stderr, "%02x%02x%02x ", px[(y * Probe::kW + x) * 4], px[(y * Probe::kW + x) * 4 + 1],
                            px[(y * Probe::kW + x) * 4 + 2]);
                fprintf(stderr, "\n");
            }
        return px;
    }
    /** The EFB pixel under a world point. */
    static const u8* Pixel(const std::vector<u8>& px, const Vector4& world)
    {
        f32 in[3] = {world.x, world.y, world.z}, out[4];
        Gfx_TransformVector(in, out);
        const int x = std::clamp(int(out[0] * Probe::kW / 640), 0, Probe::kW - 1);
        const int y = std::clamp(int(out[1] * Probe::kH / 480), 0, Probe::kH - 1);
        return &px[(size_t(y) * Probe::kW + x) * 4];
    }
};

void ExpectColor(const u8* got, GXColor want, const std::string& what)
{
    EXPECT_NEAR(got[0], want.r, 3) << what;
    EXPECT_NEAR(got[1], want.g, 3) << what;
    EXPECT_NEAR(got[2], want.b, 3) << what;
}

/** A car record of `parts` breakable parts and nothing else to draw, in one game-heap block as in a pack. */
TestEnv::CarSpec PartsOnly(u32 parts)
{
    TestEnv::CarSpec spec;
    spec.parts = parts;
    spec.rack = spec.startItem = spec.sounds = false;
    spec.gameHeap = true;
    return spec;
}

CarPart* PartsOf(const TestEnv::CarInfoBuilder& rec)
{
    return Port_Resolve<CarPartList>(rec.model->parts)->parts.get();
}

// Unturned, at (x, y, z); set up before the renderer's start fills in g_identity.
Matrix4 At(f32 x, f32 y, f32 z)
{
    Matrix4 m{};
    m.v[0] = {1, 0, 0, 0};
    m.v[1] = {0, 1, 0, 0};
    m.v[2] = {0, 0, 1, 0};
    m.v[3] = {x, y, z, 1};
    return m;
}

TEST_F(CarFrame, PartsInTheirLookAtTheirBones)
{
    TestEnv::CarInfoBuilder rec(PartsOnly(3));
    const Placed red = Quad(kRed), blue = Quad(kBlue), green = Quad(kGreen);
    // Part 0 intact and part 1 its broken look, both on bone 0; part 2 intact on bone 1,
    // drawn 3 to the side of it.
    CarPart* parts = PartsOf(rec);
    // The offset lies in the record's own block, as in a pack.
    Vector4* offset = rec.block.New<Vector4>();
    *offset = {3, 0, 0, 1};
    parts[0] = CarPart{0, 0, {}, 0, {}, red.handle, 0, 0, 0, 0};
    parts[1] = CarPart{1, 0, {}, 0, {}, blue.handle, 0, 0, 0, 0};
    parts[2] = CarPart{0, 1, {}, 1, {}, green.handle, RecordBlock::Handle(offset), 0, 0, 0};
    CarA* car = MakeCar(rec, {0, 0, -12, 1});
    ASSERT_NE(car, nullptr);
    // The car's bones where the test puts them.
    RecordBlock block(4096, true);
    Matrix4* bones = block.New<Matrix4>(5);
    const Vector4 bone0 = {-4, 0, -12, 1}, bone1 = {2, 0, -12, 1}, beside = {5, 0, -12, 1};
    bones[0] = At(bone0.x, bone0.y, bone0.z);
    bones[1] = At(bone1.x, bone1.y, bone1.z);
    for (u32 i = 2; i < 5; i++)
        bones[i] = At(0, 20, -12); // out of sight
    car->motionState.animMatrices.v = RecordBlock::Handle(bones);
    car->motionState.numMatrices = 5;

    static const struct {
        u32 broken; // partVisMask
        GXColor atBone0, atBeside;
    } kCases[] = {
        {0, kRed, kGreen},      // all intact
        {3, kBlue, kGreen},     // part 0 broken, and its broken look shown
        {1, kNothing, kGreen},  // part 0's bit alone hides it; part 1 needs its own bit
        {4, kRed, kNothing},    // part 2 broken, without a broken look
        {7, kBlue, kNothing},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.broken);
        car->partVisMask = k.broken;
        const std::vector<u8> px = Frame([&] { ThingOp<ThingDrawFn>(&car->base, THING_V_DRAW)(&car->base); });
        ExpectColor(Pixel(px, bone0), k.atBone0, "bone 0");
        ExpectColor(Pixel(px, beside), k.atBeside, "beside bone 1");
        ExpectColor(Pixel(px, bone1), kNothing, "bone 1 itself: its part is moved off it");
    }
}

TEST_F(CarFrame, BoneCameraHidesItsCarOnlyInASingleView)
{
    TestEnv::CarInfoBuilder rec(PartsOnly(1));
    const Placed red = Quad(kRed);
    CarPart* part = PartsOf(rec);
    part->geom.v = red.handle;
    // The single-view list: a bone camera, then a chase camera.
    CameraSubMode* list = rec.block.New<CameraSubMode>(2);
    list[0].type = CAMERA_SUB_BONE;
    list[1].type = CAMERA_SUB_CHASE;
    rec.engine->cameras[0] = 2;
    rec.engine->cameras[1] = RecordBlock::Handle(list);
    CarA* car = MakeCar(rec, {0, 0, -12, 1});
    ASSERT_NE(car, nullptr);
    RecordBlock block(4096, true);
    Matrix4* bones = block.New<Matrix4>(5);
    for (u32 i = 0; i < 5; i++)
        bones[i] = At(0, 0, -12);
    car->motionState.animMatrices.v = RecordBlock::Handle(bones);
    car->motionState.numMatrices = 5;
    Player* player = block.New<Player>();
    car->base.player.v = RecordBlock::Handle(player);

    static const struct {
        const char* what;
        s32 viewFormat;
        u32 flags;
        u8 cameraIndex;
        bool drawn;
    } kCases[] = {
        {"its bone camera in a single view", 1, PLAYER_FLAG_CAMERA, 0, false},
        {"its bone camera in split screen", 2, PLAYER_FLAG_CAMERA, 0, true},
        {"its chase camera", 1, PLAYER_FLAG_CAMERA, 1, true},
        {"the bone camera, past the list's count", 1, PLAYER_FLAG_CAMERA, 2, false},
        {"no camera follows its player", 1, 0, 0, true},
        {"a trigger camera looks at it", 1, PLAYER_FLAG_CAMERA | PLAYER_FLAG_CAMERA_VIEWS_CAR, 0, true},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.what);
        g_viewFormat = k.viewFormat;
        player->flags = k.flags;
        player->cameraIndex = k.cameraIndex;
        const std::vector<u8> px = Frame([&] { ThingOp<ThingDrawFn>(&car->base, THING_V_DRAW)(&car->base); });
        ExpectColor(Pixel(px, {0, 0, -12, 1}), k.drawn ? kRed : kNothing, "the car's part");
    }
    car->base.player = {};
}

TEST_F(CarFrame, MenuCarAndItsMirrorImageBelowIt)
{
    TestEnv::CarInfoBuilder rec(PartsOnly(2));
    const Placed red = Quad(kRed), green = Quad(kGreen);
    CarPart* parts = PartsOf(rec);
    // Red on bone 0 (the body point), green on bone 2, two units above it along the chain.
    parts[0].geom.v = red.handle;
    parts[0].mtxIndex = 0;
    parts[1].geom.v = green.handle;
    parts[1].mtxIndex = 2;
    // Wheel 0 on bone 0, radius 2: the floor lies 2 below the body point, the image 4 below it.
    rec.wheels[0].bone = 0;
    rec.wheels[0].offset = 2.0f;
    const Vector4 body = {0, 3, -12, 1};
    CarA* car = MakeCar(rec, body);
    ASSERT_NE(car, nullptr);
    car->bodyOffset = {0, 0, 0, 0};
    // The car's own pose, which drawing it as a menu car leaves alone.
    RecordBlock block(4096, true);
    Matrix4* own = block.New<Matrix4>(5);
    for (u32 i = 0; i < 5; i++)
        own[i] = At(30, 30, 30);
    const u32 ownHandle = RecordBlock::Handle(own);
    car->motionState.animMatrices.v = ownHandle;
    car->motionState.numMatrices = 3;

    const std::vector<u8> px = Frame([&] { CarA_DrawReflection(car); });
    ExpectColor(Pixel(px, body), kRed, "the body's part");
    ExpectColor(Pixel(px, {0, 5, -12, 1}), kGreen, "two bones up");
    // Upside down: bone 0's image 4 below it, bone 2's two further down.
    ExpectColor(Pixel(px, {0, -1, -12, 1}), kRed, "the body's image");
    ExpectColor(Pixel(px, {0, -3, -12, 1}), kGreen, "bone 2's image");
    ExpectColor(Pixel(px, {0, 1, -12, 1}), kNothing, "between the car and its image");

    EXPECT_EQ(car->motionState.animMatrices.v, ownHandle);
    EXPECT_EQ(car->motionState.numMatrices, 3);
    for (u32 i = 0; i < 5; i++)
        EXPECT_EQ(own[i].v[3].x, 30.0f) << "bone " << i;
}

} // namespace
