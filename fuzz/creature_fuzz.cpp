// Fuzzes the creature records and the creatures' mind: the input is the
// pointer-table form of a blob that starts with a header (creature volume
// records for four volumes, the record of a creature tile, a camera speed)
// and a list of creatures (record, place, heading, controls), and holds the
// records they name: creature records with their animations and breakable
// parts, volume records with their nodes and links. The creatures are made,
// then 300 frames of 1/60 s run the mind and the thing manager over a flat
// floor while the camera sweeps across the level.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ai.h"
#include "camera.h"
#include "collision.h"
#include "components.h"
#include "creature.h"
#include "fuzz_drawing.h"
#include "fuzz_floor.h"
#include "fuzz_game_heap.h"
#include "game_main.h"
#include "gfx.h"
#include "grid.h"
#include "math3d.h"
#include "player.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"

namespace {

struct Header {
    u32 volumeInfo[4]; // pointer slots of CreatureVolumeInfo records, 0 none
    u32 tileInfo;      // pointer slot of a CreatureInfo for the tile, 0 none
    f32 cameraSpeed;   // units per frame along +x
    u32 count;         // creatures that follow
};
static_assert(sizeof(Header) == 28);

struct Creation {
    u32 info; // pointer slot of a CreatureInfo
    f32 pos[3];
    f32 heading;
    s8 stickX, stickY;
    u8 buttons; // bit 0 fire, 1 button1A, 2 run
    u8 combo;
};
static_assert(sizeof(Creation) == 24);

constexpr u32 kMaxCreations = 16;

bool Finite(const f32* v, u32 n)
{
    for (u32 i = 0; i < n; i++)
        if (!(v[i] > -1e5f && v[i] < 1e5f))
            return false;
    return true;
}

Player s_players[kMaxCreations];
World* s_world = nullptr;
WorldVolume* s_volumes = nullptr;
TileCreature* s_tile = nullptr;

/** The handle when a record of `size` bytes lies whole in the blob; else 0. */
u32 Inside(u32 h, u32 base, u32 blobSize, u32 size)
{
    return h >= base && blobSize >= size && h - base <= blobSize - size ? h : 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartDrawing();
    OBoxHolder_Init();
    OConvexHullHolder_Init();
    MatrixCache_Create();
    ThingManager_VORDA_Create();
    fuzz::MakeFloor();
    s_world = g_worldData.world.get();
    s_volumes = fuzz::New<WorldVolume>(4);
    s_tile = fuzz::New<TileCreature>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    u32 blobSize = 0;
    u8* blob = fuzz::PlaceInput(data, size, &blobSize);
    if (!blob)
        return 0;
    const Vector4 lo{-100, -50, -100, 1}, hi{140, 90, 140, 1};
    Grid_Init(&lo, &hi, 4, 4);
    ThingManager_VORDA_Init();
    CollisionTriCache_Clear();
    CollisionPairCache_Clear();
    g_fDeltaTimeSec = 1.0f / 60.0f;
    g_fDeltaTimeSec_inv = 60.0f;
    g_iDeltaTimeMS = 16;
    g_fDeltaTimeMS = 16.0f;
    g_bFreezeWorld = 0;

    Header h{};
    if (blobSize >= sizeof h)
        memcpy(&h, blob, sizeof h);
    const u32 base = Port_PtrToHandle(blob);
    for (u32 i = 0; i < 4; i++) {
        WorldVolume& v = s_volumes[i];
        v = WorldVolume{};
        v.type = VOLUME_CREATURE;
        v.enabled = 1;
        v.shape = VOLUME_SHAPE_SPHERE;
        v.center = {20.0f + 100.0f * f32(i), 0.0f, 20.0f, 1.0f};
        v.radiusSq = 2500.0f;
        v.data = Inside(h.volumeInfo[i], base, blobSize, sizeof(CreatureVolumeInfo));
    }
    *s_tile = TileCreature{};
    s_tile->pos = {30.0f, 0.0f, 30.0f, 1.0f};
    s_tile->info = Inside(h.tileInfo, base, blobSize, sizeof(CreatureInfo));
    s_tile->spawnable = 1;
    s_world->numVolumes = 4;
    s_world->volumes = Port_PtrToHandle(s_volumes);
    s_world->numTileCreatures = 1;
    s_world->tileCreatures = Port_PtrToHandle(s_tile);
    PlayerManager_Init();

    const u32 count = h.count < kMaxCreations ? h.count : kMaxCreations;
    for (u32 i = 0; i < count && sizeof h + (i + 1) * sizeof(Creation) <= blobSize; i++) {
        Creation c;
        memcpy(&c, blob + sizeof h + i * sizeof(Creation), sizeof c);
        if (!Finite(c.pos, 3) || !Finite(&c.heading, 1))
            continue;
        Player& p = s_players[i];
        p = Player{};
        p.stickX = c.stickX;
        p.stickY = c.stickY;
        p.buttonFire = c.buttons & 1;
        p.button1A = c.buttons & 2;
        p.button14 = c.buttons & 4 ? 255 : 0;
        p.combo = c.combo;
        p.aiSpeed = 1.0f;
        CreatureInit init{};
        init.pos = {c.pos[0], c.pos[1], c.pos[2], 1.0f};
        init.heading = c.heading;
        init.info = Inside(c.info, base, blobSize, sizeof(CreatureInfo));
        init.player = Port_PtrToHandle(&p);
        ThingManager_VORDA_CreateThing(THING_CREATURE, &init);
    }
    const f32 speed = Finite(&h.cameraSpeed, 1) ? h.cameraSpeed : 0.0f;
    g_cameraManager.count = 1;
    g_CurrentViews = 1;
    for (int f = 0; f < 300; f++) {
        Camera& cam = g_cameraManager.cameras[0];
        cam.pos = {-600.0f + speed * f32(f), 5.0f, 20.0f, 1.0f};
        cam.dir = {1.0f, 0.0f, 0.0f, 0.0f};
        g_window[0].cameraPos = cam.pos;
        Gfx_BeginScene();
        AI_Creature_AsyncProcess();
        while (AI_ProcessEvent()) {
        }
        PlayerManager_Heartbeat();
        ThingManager_VORDA_Heartbeat();
        ThingManager_VORDA_Render();
    }
    ThingManager_VORDA_Release();
    PlayerManager_Release();
    g_cameraManager = CameraManager{};
    s_world->numVolumes = 0;
    s_world->numTileCreatures = 0;
    Deallocate(blob);
    return 0;
}
