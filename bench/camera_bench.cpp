// One frame of four split-screen cameras chasing four cars along the sample
// level's wall among 256 crates, each view placed and every car drawn. The
// counter "budget" is the frame's time as a share of a 60 Hz frame (16.7 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "camera.h"
#include "car_info_builder.h"
#include "collision_writer.h"
#include "components.h"
#include "destructible_writer.h"
#include "game_main.h"
#include "gfx.h"
#include "grid.h"
#include "math3d.h"
#include "test_arena.h"
#include "test_players.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"

namespace {

// Scene builds its world once: terrain, 256 static crates sharing one record, and four human
// players, each with a car, a camera and a view of the same number. Frame slides the cars along by
// hand, with no thing manager heartbeat, so the time goes to placing cameras and drawing rather
// than to driving. For each view it selects the window first, then prepares that view's camera,
// then draws. The benchmark keeps its own sum of seconds beside the library's clock to work out
// the budget counter.
constexpr u32 kCrates = 256;
constexpr u32 kCars = 4;

u32 H(const void* p) { return Port_PtrToHandle(p); }

struct Scene {
    std::unique_ptr<CollisionWriter::Terrain> terrain;
    std::unique_ptr<DestructibleWriter::Placed> records;
    TestEnv::CarInfoBuilder car;
    CarA* cars[kCars] = {};
    Camera* cameras[kCars] = {};
    u32 frame = 0;

    Scene()
    {
        TestEnv::EnsureGameHeap();
        Init_Math3D();
        RandomNumberGenerator_FillTables();
        OBoxHolder_Init();
        OConvexHullHolder_Init();
        terrain = std::make_unique<CollisionWriter::Terrain>(CollisionWriter::Sample(TERRAIN_MODE_POLYS));
        PackWriter::Blob b;
        const u32 at = DestructibleWriter::Write(b, DestructibleWriter::Crate());
        records = std::make_unique<DestructibleWriter::Placed>(b);
        auto* chase = car.block.New<CameraChaseParams>();
        *chase = {70.0f, 8.0f, 3.0f, 4.0f, 4.0f, 0.2f, 1.0f};
        auto* list = car.block.New<CameraSubMode>();
        list->params = H(chase);
        car.engine->cameras[0] = car.engine->splitCameras[0] = 1;
        car.engine->cameras[1] = car.engine->splitCameras[1] = H(list);
        // The step is fixed at one 60 Hz frame however long an iteration really takes; 16.67 ms is
        // cut to a whole 16.
        g_fDeltaTimeSec = 1.0f / 60.0f;
        g_iDeltaTimeMS = 16;

        const Vector4 lo{0, -10, 0, 1}, hi{40, 30, 40, 1};
        Grid_Init(&lo, &hi, 8, 8);
        ThingManager_VORDA_Init();
        for (u32 i = 0; i < kCrates; i++) {
            DestructibleParams p{};
            // Sixteen rows of sixteen: crate 17 lies at x 22.8, z 4.3, and the last, 255, at x 34,
            // z 36.5, inside the grid's 40 units.
            p.pos = {22.0f + 0.8f * f32(i % 16), 0.5f, 2.0f + 2.3f * f32(i / 16), 1};
            p.quat = {0, 0, 0, 1};
            p.record.v = records->Handle(at);
            p.moveType = DESTRUCTIBLE_STATIC;
            ThingManager_VORDA_CreateThing(THING_DESTRUCTIBLE, &p);
        }
        TestPlayers::Reset();
        CameraManager_Init();
        ViewManager_SetFourPlayer();
        for (u32 i = 0; i < kCars; i++) {
            Player* player = TestPlayers::Human(s32(i + 1));
            CarAParams p = *TestEnv::TestCarParams({33.0f - 2.0f * f32(i), 1, 5.0f + 6.0f * f32(i), 1}, H(player));
            p.info.v = car.Handle();
            cars[i] = reinterpret_cast<CarA*>(ThingManager_VORDA_CreateThing(THING_CAR, &p));
            Player_SetThing(player, &cars[i]->base);
            // Frame moves the car 8/60 along z each time, so this velocity must agree with that
            // step.
            cars[i]->base.vel = {0, 0, 8, 0};
            cars[i]->groundNormal = {0, 1, 0, 0};
            cars[i]->groundedScale = 1.0f;
            cameras[i] = CameraManager_GetNewCamera();
            Camera_SetPlayer(cameras[i], player);
            ViewManager_SetCamera(cameras[i], s32(i + 1));
        }
    }

    void Frame()
    {
        frame++;
        for (CarA* c : cars) {
            Vector4& pos = c->base.pos();
            // Wraps z into 2 to 38, so a run of any length stays on the level: 37.9 becomes 38.03,
            // which is 36.03 past the start, and so 2.03.
            pos.z = 2.0f + std::fmod(pos.z + 8.0f / 60.0f - 2.0f, 36.0f);
        }
        for (u32 i = 0; i < kCars; i++) {
            Gfx_SetRenderWindow(s32(i + 1));
            Camera_PrepareForRender(cameras[i]);
            for (CarA* c : cars)
                ThingOp<ThingDrawFn>(&c->base, THING_V_DRAW)(&c->base);
        }
        Gfx_SetRenderWindow(0);
    }
};

void BM_FourChaseCamerasFrame(benchmark::State& state)
{
    // The library may call this function several times with different iteration counts; a static
    // scene is built once, outside the timed loop, and its cars carry on from where they were.
    static Scene scene;
    f64 seconds = 0.0;
    u64 frames = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        scene.Frame();
        seconds += std::chrono::duration<f64>(std::chrono::steady_clock::now() - t0).count();
        frames++;
    }
    state.counters["budget"] = frames ? seconds / f64(frames) / (1.0 / 60.0) : 0.0;
}
BENCHMARK(BM_FourChaseCamerasFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
