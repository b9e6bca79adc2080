// A frame of four parked human cars and four computer cars on testland's
// terrain and its ring of eight race-line points, with 96 items lying about:
// the computer cars on 32-state trees whose first 31 states search every
// item and find none before the race line is kept, against the same cars on
// one-state trees. The counter "budget" is the frame's time as a share of a
// 60 Hz frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "ai.h"
#include "ai_script_builder.h"
#include "collision_writer.h"
#include "drive_car.h"
#include "level_arena.h"
#include "nav.h"
#include "test_players.h"
#include "testland.h"
#include "thing_manager.h"
#include "time_handler.h"

namespace {

constexpr u32 kHumans = 4, kComputers = 4, kItems = 96;

u32 H(const void* p) { return Port_PtrToHandle(p); }

TestEnv::AINodeSpec Tree(u32 states)
{
    std::vector<TestEnv::AINodeSpec> kids;
    const u8 itemTypes[] = {AI_STATE_ITEM, AI_STATE_ITEM_1_6, AI_STATE_ITEM_2, AI_STATE_WEAPON, AI_STATE_ITEM_7,
                            AI_STATE_ITEM_6};
    // Nothing lies within a unit of a car: each of these searches every item in vain.
    for (u32 i = 0; i + 1 < states; i++)
        kids.push_back(TestEnv::AIState(itemTypes[i % 6], 1.0f));
    kids.push_back(TestEnv::AIState(AI_STATE_RACE_LINE));
    return TestEnv::AIGroup(kids);
}

struct Field : TestEnv::DriveFixture {
    void TestBody() override {}
    std::unique_ptr<CollisionWriter::Terrain> terrain;
    std::unique_ptr<TestEnv::LevelArena> nav;
    std::unique_ptr<TestEnv::DriveCar> record;
    std::unique_ptr<TestEnv::AIScriptBuilder> script;
    std::unique_ptr<TestEnv::RecordBlock> items;
    ItemRecord* item = nullptr;
    std::vector<Player*> computers;

    explicit Field(u32 states)
    {
        SetUpTestSuite();
        SetUp();
        terrain = std::make_unique<CollisionWriter::Terrain>(Testland::Terrain());
        nav = std::make_unique<TestEnv::LevelArena>();
        TestEnv::NavGraph ring = TestEnv::NavGraph::Loop(8, 60.0f);
        for (u32 i = 0; i < 8; i++) {
            ring.points[i].type = 1;
            ring.points[i].speed = 30.0f;
            ring.points[i].nextWayPoint = s32((i + 1) % 8);
        }
        TestEnv::AddNav(*nav, ring);
        NavHolder_Init(nav->world()->nav.v);
        record = std::make_unique<TestEnv::DriveCar>();
        script = std::make_unique<TestEnv::AIScriptBuilder>(Tree(states));
        items = std::make_unique<TestEnv::RecordBlock>(4096, true);
        item = items->New<ItemRecord>();
        item->type = 2;
        item->radius = 1.0f;
        for (u32 i = 0; i < kHumans; i++)
            Make(*record, TestPlayers::Human(s32(i + 1)), {-30.0f + 20.0f * f32(i), 3.0f, -100.0f, 1.0f});
        for (u32 i = 0; i < kComputers; i++) {
            Player* p = TestPlayers::Computer();
            AICar_Of(p)->base.script = script->Handle();
            const f32 a = 1.5707963f * f32(i) + 0.3f;
            Make(*record, p, {60.0f * std::cos(a), 3.0f, 60.0f * std::sin(a), 1.0f});
            computers.push_back(p);
        }
        TopUp();
    }
    ~Field() override
    {
        NavHolder_Release();
        TearDown();
    }
    // Items a car took are laid again, so every frame searches 96.
    void TopUp()
    {
        u32 live = 0;
        for (const ItemThing& it : g_thingManager_VORDA.items)
            live += !(it.base.flags & THING_FLAG_FREE);
        for (u32 i = live; i < kItems; i++) {
            ItemParams p{};
            p.quat = Quaternion{0, 0, 0, 1};
            p.pos = Vector4{-95.0f + 2.0f * f32(i % 96), 2.0f, 95.0f, 1.0f};
            p.record.v = H(item);
            p.aiPickup = 1;
            ThingManager_VORDA_CreateThing(THING_ITEM, &p);
        }
    }
    void Frame()
    {
        TopUp();
        for (Player* p : computers)
            AI_Car_Heartbeat(p);
        while (AI_ProcessEvent()) {
        }
        ThingManager_VORDA_Heartbeat();
    }
};

void Run(benchmark::State& state, Field& f)
{
    f64 seconds = 0.0;
    u64 frames = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        f.Frame();
        seconds += std::chrono::duration<f64>(std::chrono::steady_clock::now() - t0).count();
        frames++;
    }
    state.counters["budget"] = frames ? seconds / f64(frames) / (1.0 / 60.0) : 0.0;
    u32 live = 0;
    for (const ItemThing& it : g_thingManager_VORDA.items)
        live += !(it.base.flags & THING_FLAG_FREE);
    state.counters["items"] = live;
}

// One field at a time: the two share the thing pools.
void BM_ComputerCars32States(benchmark::State& state)
{
    Field f(32);
    Run(state, f);
}
BENCHMARK(BM_ComputerCars32States)->Unit(benchmark::kMicrosecond);

void BM_ComputerCars1State(benchmark::State& state)
{
    Field f(1);
    Run(state, f);
}
BENCHMARK(BM_ComputerCars1State)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
