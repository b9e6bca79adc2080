// Fuzzes effect scripts: the input is a pointer count, the pointer-slot
// offsets and a block of script records whose first word is the handle of
// the script to run. The block is placed in game memory in an exact-size
// block, its listed slots relocated as the loader leaves them, and a
// sequence runs it for a fixed number of frames among a car and a few
// objects a blast can reach. Afterwards every sequence must have ended or be
// released with the play's end, leaving its pool whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "components.h"
#include "event_seq.h"
#include "fuzz_game_heap.h"
#include "math3d.h"
#include "particles.h"
#include "thing_ops.h"
#include "time_handler.h"

namespace {

constexpr int kFrames = 32;

void Scene()
{
    const Vector4 lo{-500, 0, -500, 1}, hi{500, 0, 500, 1};
    Grid_Init(&lo, &hi, 16, 16);
    ThingManager_VORDA_Init();
    const s32 kinds[3] = {THING_CAR, THING_PHYSICAL, THING_DESTRUCTIBLE};
    const u32 layers[3] = {GRID_LAYER_CARS, GRID_LAYER_DESTRUCTIBLES, GRID_LAYER_DESTRUCTIBLES};
    for (int i = 0; i < 3; i++) {
        Thing* t = ThingManager_VORDA_CreateThing(kinds[i], nullptr);
        if (!t)
            continue;
        t->pos() = Vector4{f32(i * 3), 0, 1, 1};
        t->radius = 1;
        t->collisionType = THING_COLLIDE_OBOX;
        Thing_AddToGrid(t, layers[i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartGameHeap();
    Init_Math3D();
    Port_SRand(1);
    RandomNumberGenerator_FillTables();
    g_fDeltaTimeMS = 16.0f;
    g_fDeltaTimeSec = 0.016f;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    u32 blobSize = 0;
    u8* blob = fuzz::PlaceInput(data, size, &blobSize);
    if (!blob)
        return 0;
    if (blobSize < 12) {
        Deallocate(blob);
        return 0;
    }
    const u32 base = Port_PtrToHandle(blob);
    u32 root;
    memcpy(&root, blob, 4);
    Scene();
    ParticleManager_Init();
    if (root >= base && root - base <= blobSize - sizeof(EventSeqScript) && (root - base) % 4 == 0) {
        DebrisParams p{};
        p.pos = Vector4{0, 0, 0, 1};
        p.quat = Quaternion{0, 0, 0, 1};
        p.vel = Vector4{3, 0, 0, 0};
        p.debris = root;
        p.speedScale = 0.01f;
        ThingManager_VORDA_CreateThing(THING_DEBRIS, &p);
        for (int f = 0; f < kFrames; f++) {
            ThingManager_VORDA_Heartbeat();
            ParticleManager_Heartbeat();
            g_numParticlesCreatedThisFrame = 0; // as the particles' drawing leaves it each frame
        }
    }
    ThingManager_VORDA_Release();
    ParticleManager_Init(); // no particle outlives the block its records lie in
    u32 free = 0;
    for (u32 h = g_thingManager_VORDA.freeList[THING_DEBRIS].head.v; h; h = (Port_Resolve<Thing>(h)->next).v)
        free++;
    if (free != ThingManager_PoolSize(THING_DEBRIS))
        abort();
    Deallocate(blob);
    return 0;
}
