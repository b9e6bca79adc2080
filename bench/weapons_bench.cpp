// One frame of eight armed cars (four human, four computer) on the sample
// level with full pools of what weapons leave: 140 shots (half of them
// homing, every one fused), 32 tracers, 1,000 skid segments and 511 bullet
// holes, all moved, aged and drawn; beside it the same cars with empty pools.
// The counter "budget" is the frame's time as a share of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "car_info_builder.h"
#include "collision_writer.h"
#include "components.h"
#include "game_main.h"
#include "gfx.h"
#include "grid.h"
#include "marks.h"
#include "math3d.h"
#include "test_arena.h"
#include "test_players.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "weapons.h"

namespace {

constexpr u32 kCars = 8, kShots = 140, kTracers = 32;

// Records and creation parameters name each other by 32-bit handles, so a pointer has to pass
// through here before it goes into a handle field.
u32 H(const void* p) { return Port_PtrToHandle(p); }

// The world being measured lives in the game's globals. This object holds the memory behind the
// handles given to it (terrain, car records, shot and tracer records), so it has to outlive every
// frame that is run.
struct Scene {
    std::unique_ptr<CollisionWriter::Terrain> terrain;
    TestEnv::CarInfoBuilder car;
    TestEnv::RecordBlock records{64 * 1024};
    ProjectileInfo* plain = nullptr;
    ProjectileInfo* homing = nullptr;
    TracerDef* tracer = nullptr;
    CarA* cars[kCars] = {};
    // Gates both the one-time filling of marks in the constructor and the per-frame TopUp.
    bool full;

    explicit Scene(bool withShots) : full(withShots)
    {
        TestEnv::EnsureGameHeap();
        Init_Math3D();
        RandomNumberGenerator_FillTables();
        OBoxHolder_Init();
        OConvexHullHolder_Init();
        Gfx_Create();
        Gfx_CreateView(0, 640, 480);
        terrain = std::make_unique<CollisionWriter::Terrain>(CollisionWriter::Flat(8, TERRAIN_MODE_POLYS));
        // The bounds span 80 by 80 units in x and z. All start positions below fall inside: cars
        // reach x 64, shots x 69 and tracers x 66.
        const Vector4 lo{0, -10, 0, 1}, hi{80, 30, 80, 1};
        Grid_Init(&lo, &hi, 8, 8);
        ThingManager_VORDA_Init();
        // The step is set once and Frame does not touch it, so each frame simulates the same time
        // however long it takes to run.
        g_fDeltaTimeSec = 1.0f / 60.0f;
        g_fDeltaTimeMS = 16.0f;
        g_iDeltaTimeMS = 16;
        g_bFreezeWorld = 0;
        Records();
        TestEnv::MotionAnimSpec spec;
        spec.introOutro = true;
        car.weapon->anim = H32<MotionAnim>::From(TestEnv::WriteMotionAnim(car.block, spec));
        car.weapon->ammoPerShot = 1;
        car.weapon->maxAmmo = 20;
        car.weapon->aimMode = 2;
        car.weapon->aimLimit = 20;
        TestPlayers::Reset();
        // Cars stand 8 units apart in x, with z cycling through 8, 12 and 16: car 7 starts at x
        // 64, z 12.
        for (u32 i = 0; i < kCars; i++) {
            Player* player = i < 4 ? TestPlayers::Human(s32(i + 1)) : TestPlayers::Computer();
            CarAParams p = *TestEnv::TestCarParams({8.0f + 8.0f * f32(i), 1, 8.0f + 4.0f * f32(i % 3), 1}, H(player));
            p.info.v = car.Handle();
            cars[i] = reinterpret_cast<CarA*>(ThingManager_VORDA_CreateThing(THING_CAR, &p));
            Player_SetThing(player, &cars[i]->base);
            // Nothing here clears the button again, so it stays pressed from one frame to the
            // next.
            player->buttonFire = 1;
            if (Thing* rack = ThingManagerList_GetByType(&cars[i]->motionState.slaves, THING_RACK))
                WildCardRack_Add(rack, car.item, 20);
        }
        Trail_Init();
        BulletHole_Init();
        if (!full)
            return;
        // Slot 0 is skipped. Holes go in rows of 60, the rows 8 units apart: i = 130 lands at x
        // 10, z 16 with second argument 4.
        for (u32 i = 1; i < BULLET_HOLES; i++) {
            Matrix4 m = g_identity;
            m.v[3] = Vector4{f32(i % 60), 0.5f, f32(i / 60) * 8.0f, 1};
            BulletHole_AddSegment(&m, u16(3 + (i / 100)), GXColor{255, 255, 255, 255}, 600000, 0.4f);
        }
        // The segments are written straight into the table, so each field set here stands in for
        // what a skidding car would leave.
        for (u32 i = 1; i < TRAIL_SEGMENTS; i++) {
            TrailSegment& s = g_TrialData[i];
            s.life = 600000;
            s.active = 1;
            s.texture = 9;
            s.color[3] = 200;
            // Bit 0 of c moves the corner one unit in x and bit 1 one unit in z, giving a unit
            // square. For i = 150 it spans x 10 to 11 and z 2 to 3.
            for (u32 c = 0; c < 4; c++) {
                s.v[4 * c] = f32(i % 70) + (c & 1);
                s.v[4 * c + 2] = f32(i / 70) + (c >> 1);
            }
        }
    }

    void Records()
    {
        // Both kinds share every setting except guidance, so they differ only by the homing
        // record.
        auto shot = [&](bool smart) {
            ProjectileInfo* i = records.New<ProjectileInfo>();
            i->draw = 1;
            i->drawMode = 1;
            i->collideMode = 2;
            i->lifeBase = 600000;
            i->mass = 1.0f;
            i->thrust = 5.0f;
            i->maxSpeed = 4.0f;
            i->proximityRadius = 0.5f;
            i->proximityInterval = 30;
            i->sprite.v = H(records.New<u32>());
            if (smart) {
                SmartProjParams* s = records.New<SmartProjParams>();
                *s = SmartProjParams{0, 0, 0, 2.0f, 3.0f, 6.0f, 5.0f, 30.0f, {}, 120.0f, 1.0f};
                i->guidance = 1;
                i->smart.v = H(s);
            }
            return i;
        };
        plain = shot(false);
        homing = shot(true);
        tracer = records.New<TracerDef>();
        tracer->axis = 0;
        tracer->length = 0.3f;
        tracer->endLength = 0.05f;
        tracer->uvScale = 1.0f;
    }

    // Shots and tracers that burst or went are made again, so every frame has full pools.
    void TopUp()
    {
        u32 shots = 0, streaks = 0;
        for (const ThingSlotProjectile& p : g_thingManager_VORDA.projectiles)
            shots += !(p.base.flags & THING_FLAG_FREE);
        for (const TracerThing& t : g_thingManager_VORDA.tracers)
            streaks += !(t.base.flags & THING_FLAG_FREE);
        // Starting at the live count creates only what is missing; a full pool skips the loop.
        // With three gone, i runs from 137 to 139, and the first is placed at x 59, y 21.
        for (u32 i = shots; i < kShots; i++) {
            ProjectileParams p{};
            p.pos = Vector4{4.0f + f32(i % 14) * 5.0f, 12.0f + f32(i / 14), 4.0f, 1};
            p.vel = Vector4{0, 0, 3, 0};
            p.quat = Quaternion{0, 0, 0, 1};
            // Odd indices home, so filling an empty pool gives 70 of each kind.
            p.info.v = H(i % 2 ? homing : plain);
            ThingManager_VORDA_CreateThing(THING_PROJECTILE, &p);
        }
        for (u32 i = streaks; i < kTracers; i++) {
            TracerParams p{};
            p.pos = Vector4{4.0f + f32(i) * 2.0f, 20.0f, 30.0f, 1};
            p.def.v = H(tracer);
            ThingManager_VORDA_CreateThing(THING_TRACER, &p);
        }
    }

    void Frame()
    {
        // This runs inside the timed frame, so replacing spent shots counts towards its cost.
        if (full)
            TopUp();
        Gfx_BeginScene();
        ThingManager_VORDA_Heartbeat();
        Trail_Heartbeat();
        BulletHole_Heartbeat();
        ThingManager_VORDA_Render();
        Trail_Render();
        BulletHole_Render();
    }
};

void Run(benchmark::State& state, Scene& scene)
{
    f64 seconds = 0.0;
    u64 frames = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        scene.Frame();
        seconds += std::chrono::duration<f64>(std::chrono::steady_clock::now() - t0).count();
        frames++;
    }
    // A value of 1 means the whole 1/60 s is used: 500 frames in one second average 2 ms, which
    // gives 0.12. The check avoids dividing by zero when no frame ran.
    state.counters["budget"] = frames ? seconds / f64(frames) / (1.0 / 60.0) : 0.0;
    // Counted after the last frame with no top-up since, so the full scene can report fewer than
    // 140 shots.
    u32 shots = 0, streaks = 0;
    for (const ThingSlotProjectile& p : g_thingManager_VORDA.projectiles)
        shots += !(p.base.flags & THING_FLAG_FREE);
    for (const TracerThing& t : g_thingManager_VORDA.tracers)
        streaks += !(t.base.flags & THING_FLAG_FREE);
    state.counters["shots"] = shots;
    state.counters["tracers"] = streaks;
}

void BM_ArmedFrameFullPools(benchmark::State& state)
{
    // Static because the library may call this function several times while it settles on an
    // iteration count; the scene is built only on the first call.
    static Scene scene(true);
    Run(state, scene);
}
BENCHMARK(BM_ArmedFrameFullPools)->Unit(benchmark::kMicrosecond);

void BM_ArmedFrameEmptyPools(benchmark::State& state)
{
    // Building this scene sets up the same globals again, so the full scene's frames must be
    // finished by then. Registering this benchmark second gives that order by default.
    static Scene scene(false);
    Run(state, scene);
}
BENCHMARK(BM_ArmedFrameEmptyPools)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
