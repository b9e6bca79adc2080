// A frame of eight cars on testland's terrain, four driven at full throttle
// and four parked, against the 16.7 ms frame budget and against casting
// their 32 wheel rays alone; and a frame of eight cars driven into the
// terrain's wall, where the corner rays, the impacts, the damage and the
// breaking parts all run.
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

/**
 * Eight cars facing the wall at x = -150 side by side, four of them with a
 * player at full throttle, sent at it from 30 units away every 60 frames: every hit
 * takes health and breaks the parts near it, so each run mends the cars.
 */
struct WallField : TestEnv::DriveFixture {
    static constexpr u32 kParts = 5, kEvery = 60;
    void TestBody() override {}
    std::unique_ptr<CollisionWriter::Terrain> terrain;
    std::unique_ptr<TestEnv::DriveCar> record;
    std::vector<CarA*> cars;
    Quaternion facing{};
    u32 runs = 0, hits = 0, partsBroken = 0;

    WallField()
    {
        SetUpTestSuite();
        SetUp();
        terrain = std::make_unique<CollisionWriter::Terrain>(Testland::Terrain());
        record = std::make_unique<TestEnv::DriveCar>(1, 0, kParts);
        // Every contact is a damaging hit, and parts break at any health.
        record->b.collider->damageThreshold = -31;
        record->b.collider->maxHealth = 1 << 30;
        record->b.info->damagePercent = 100;
        // A quarter turn about y that points the car's forward row at -x.
        for (f32 s : {-0.70710678f, 0.70710678f}) {
            Matrix4 m = g_identity;
            const Quaternion q{0.0f, s, 0.0f, 0.70710678f};
            QuaternionToSubMatrix(&q, &m);
            if (m.v[2].x < -0.9f)
                facing = q;
        }
        for (u32 i = 0; i < kCars; i++) {
            Player* p = i < kDriven ? TestPlayers::Human(s32(i + 1)) : nullptr;
            cars.push_back(Make(*record, p, Start(i)));
            if (p)
                p->throttle = 255;
        }
        Resend();
    }
    static Vector4 Start(u32 i) { return Vector4{-120.0f, 2.0f, -70.0f + 20.0f * f32(i), 1.0f}; }
    void Resend()
    {
        for (u32 i = 0; i < kCars; i++) {
            CarA* car = cars[i];
            Thing& t = car->base;
            t.pos() = Start(i);
            t.quat = facing;
            QuaternionToSubMatrix(&t.quat, &t.mtxRows);
            t.vel = Vector4{-60.0f, 0.0f, 0.0f, 0.0f};
            car->angularMomentum = Vector4{0, 0, 0, 0};
            CarA_UpdateAngularVelocity(car);
            t.flags |= 0x180; // the oriented box is rebuilt
            t.health = record->b.collider->maxHealth;
            for (u32 j = 0; j < kParts; j++)
                partsBroken += (car->partVisMask >> j) & 1;
            car->partVisMask = 0;
        }
        runs++;
    }
};

// Made by the first benchmark that runs, which is this field's own: each field
// starts the thing manager afresh, so the other field comes after it.
WallField& W()
{
    static WallField* field = new WallField();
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

void BM_EightCarsIntoTheWall(benchmark::State& state)
{
    WallField& f = W();
    u32 frame = 0;
    f.partsBroken = 0;
    f.runs = 0;
    s64 healthLost = 0;
    for (auto _ : state) {
        ThingManager_VORDA_Heartbeat();
        if (++frame % WallField::kEvery == 0) {
            for (CarA* car : f.cars)
                healthLost += s64(f.record->b.collider->maxHealth) - car->base.health;
            f.Resend();
        }
    }
    // Health is lost 30 at a time: each step is one contact past the threshold.
    state.counters["damage_steps_per_run"] = f.runs ? f64(healthLost) / 30.0 / f.runs : 0.0;
    state.counters["parts_broken_per_run"] = f.runs ? f64(f.partsBroken) / f.runs : 0.0;
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_EightCarsIntoTheWall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EightCarFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThirtyTwoWheelRays)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
