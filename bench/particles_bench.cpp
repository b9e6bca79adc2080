// A full particle manager: all 2,432 particles alive (every geometry slot and
// every sprite), the 640 of the colliding group bouncing on a 640 x 640 floor,
// timed over one frame's heartbeat and render. Set 0 spreads the particles
// over the level with the camera above its middle (coarse steps every few
// hundred ms far off); set 1 puts them all at the camera (a coarse step and a
// ray every frame for each).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "collision_writer.h"
#include "gfx.h"
#include "gx_recorder.h"
#include "math3d.h"
#include "particles.h"
#include "test_arena.h"
#include "time_handler.h"

namespace {

constexpr s32 kCells = 64; // 10-unit cells

struct Scene {
    std::unique_ptr<CollisionWriter::Terrain> terrain;
    ParticleGXAnim bouncing{}, drifting{};
    ParticleSpriteAnim sprite{};
    ParticleInfo bouncingInfo{}, driftingInfo{}, spriteInfo{};
    u32 frames[1] = {0x1234};
    KeyColor colours[2] = {{{255, 255, 255, 255}, 0, 0, {}, 0}, {{255, 128, 0, 0}, 0, 0, {}, 1000}};

    Scene()
    {
        TestEnv::EnsureGameHeap();
        Init_Math3D();
        RandomNumberGenerator_FillTables();
        GXRec::Install();
        Gfx_Create();
        Gfx_CreateView(0, 640, 480);
        ViewManager_SetSinglePlayer();
        g_CurrentViews = 1;
        terrain = std::make_unique<CollisionWriter::Terrain>(CollisionWriter::Flat(kCells, TERRAIN_MODE_POLYS));
        g_iDeltaTimeMS = 16;
        g_fDeltaTimeMS = 16.667f;
        g_fDeltaTimeSec = 0.016667f;

        const u32 frameList = Port_PtrToHandle(frames);
        const KeyTrack keys = {2, Port_PtrToHandle(colours)};
        bouncing.collide = PARTICLE_COLLIDE_BOUNCES;
        bouncing.sizeBase = 1.0f;
        bouncing.spinBase = 90.0f;
        bouncing.numFrames = 1;
        bouncing.frames.v = frameList;
        drifting = bouncing;
        drifting.collide = 0;
        sprite.sizeBase = 1.0f;
        sprite.rotSpeedBase = 45.0f;
        sprite.numFrames = 1;
        sprite.frames.v = frameList;
        for (ParticleInfo* i : {&bouncingInfo, &driftingInfo, &spriteInfo}) {
            i->lifeBase = 1 << 30; // alive for the whole run
            i->colorKeys = keys;
        }
        bouncingInfo.anim = Port_PtrToHandle(&bouncing);
        driftingInfo.anim = Port_PtrToHandle(&drifting);
        spriteInfo.type = PARTICLE_TYPE_SPRITE;
        spriteInfo.anim = Port_PtrToHandle(&sprite);
    }

    void Fill(bool near)
    {
        ParticleManager_Init();
        std::mt19937 rng(7);
        std::uniform_real_distribution<f32> spread(near ? 318.0f : 5.0f, near ? 322.0f : 635.0f);
        std::uniform_real_distribution<f32> height(1.0f, 20.0f), drift(-0.01f, 0.01f);
        for (GfxWindow& w : g_window)
            w.cameraPos = {320.0f, 10.0f, 320.0f, 1.0f};
        const Vector4 gravity = {0, -0.00003f, 0, 0};
        auto make = [&](const ParticleInfo* info) {
            Vector4 pos = {spread(rng), near ? 10.0f : height(rng), spread(rng), 1};
            Vector4 vel = {drift(rng), drift(rng) + 0.02f, drift(rng), 0};
            Quaternion q = {0, 0, 0, 1};
            CreateParticle(&pos, &vel, &gravity, &q, info, 1.0f, 0.0f);
        };
        for (u32 i = 0; i < PARTICLES_PER_GROUP; i++)
            make(&bouncingInfo);
        for (u32 i = 0; i < 2 * PARTICLES_PER_GROUP; i++)
            make(&driftingInfo);
        for (u32 i = 0; i < PARTICLE_SPRITES; i++)
            make(&spriteInfo);
    }
};

Scene& S()
{
    static Scene* scene = new Scene;
    return *scene;
}

void BM_ParticleFrame(benchmark::State& state)
{
    Scene& s = S();
    s.Fill(state.range(0) != 0);
    u32 frames = 0;
    for (auto _ : state) {
        Gfx_BeginScene();
        ParticleManager_Heartbeat();
        ParticleManager_Render();
        // Every so often the particles start again, so that the colliding ones keep bouncing.
        if (++frames % 600 == 0) {
            state.PauseTiming();
            s.Fill(state.range(0) != 0);
            state.ResumeTiming();
        }
    }
    u32 alive = 0;
    for (const ParticleGroup& g : g_particleManager.groups)
        for (const ParticleGX& p : g.particles)
            alive += !(p.flags & PARTICLE_DEAD);
    for (const ParticleSprite& p : g_particleManager.sprites)
        alive += !(p.flags & PARTICLE_DEAD);
    state.counters["alive"] = alive;
}
BENCHMARK(BM_ParticleFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
