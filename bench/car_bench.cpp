// A frame of eight cars on testland's terrain, four driven at full throttle
// and four parked, against the 16.7 ms frame budget and against casting
// their 32 wheel rays alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "cara.h"
#include "collision_writer.h"
#include "drive_car.h"
#include "test_arena.h"
#include "test_players.h"
#include "testland.h"
#include "thing_manager.h"
#include "time_handler.h"

namespace {

constexpr u32 kCars = 8, kDriven = 4;

struct Field : TestEnv::DriveFixture {
    void TestBody() override {}
    std::unique_ptr<CollisionWriter::Terrain> terrain;
    std::unique_ptr<TestEnv::DriveCar> record;
    std::vector<CarA*> cars;
    std::vector<Player*> players;

    Field()
    {
        SetUpTestSuite();
        SetUp();
        terrain = std::make_unique<CollisionWriter::Terrain>(Testland::Terrain());
        record = std::make_unique<TestEnv::DriveCar>();
        for (u32 i = 0; i < kCars; i++) {
            Player* p = i < kDriven ? TestPlayers::Human(s32(i + 1)) : nullptr;
            cars.push_back(Make(*record, p, Start(i)));
            players.push_back(p);
        }
        Frames(60); // settled
        for (Player* p : players)
            if (p)
                p->throttle = 255;
    }
    static Vector4 Start(u32 i) { return Vector4{-80.0f + 20.0f * f32(i), 3.0f, -80.0f, 1.0f}; }
    /** Driven cars back at the start before they leave the floor. */
    void Rewind()
    {
        for (u32 i = 0; i < kDriven; i++) {
            cars[i]->base.pos() = Start(i);
            cars[i]->base.pos().y = 2.0f;
        }
    }
};

Field& F()
{
    static Field* field = new Field();
    return *field;
}

void BM_EightCarFrame(benchmark::State& state)
{
    Field& f = F();
    u32 frame = 0;
    for (auto _ : state) {
        ThingManager_VORDA_Heartbeat();
        if (++frame % 90 == 0)
            f.Rewind();
    }
    u32 down = 0;
    for (CarA* car : f.cars)
        down += car->numWheelsGrounded;
    state.counters["wheels_down"] = down;
    state.counters["speed_of_car_0"] = f.cars[0]->gradeOrReverse;
    state.SetItemsProcessed(state.iterations());
}

void BM_ThirtyTwoWheelRays(benchmark::State& state)
{
    Field& f = F();
    for (auto _ : state) {
        u32 hits = 0;
        for (CarA* car : f.cars)
            for (u32 w = 0; w < 4; w++) {
                Vector4 start = car->base.pos();
                start.x += w & 1 ? 1.5f : -1.5f;
                start.z += w & 2 ? 2.5f : -2.5f;
                start.y -= 0.5f;
                Vector4 down{0, -1, 0, 0};
                f32 t = 2.0f;
                CollisionInfo hit{};
                g_pNoRayCollideThing = &car->base;
                hits += u32(RayHitsTerrainAndObjects(&start, &down, &t, &hit) != 0);
                g_pNoRayCollideThing = nullptr;
            }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * 32);
}

} // namespace

BENCHMARK(BM_EightCarFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThirtyTwoWheelRays)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
