// Fuzzes the creatures and what carries them. The input's first byte chooses
// the harness, the rest is its input.
//
// Byte 0 even: the creature records and the creatures' mind. The input is the
// pointer-table form of a blob that starts with a header (creature volume
// records for four volumes, the record of a creature tile, a camera speed)
// and a list of creatures (record, place, heading, controls), and holds the
// records they name: creature records with their animations and breakable
// parts, volume records with their nodes and links. The creatures are made,
// then 300 frames of 1/60 s run the mind and the thing manager over a flat
// floor while the camera sweeps across the level.
//
// Byte 0 odd: the drop pod's and the drone's records and the drone's
// key-frame file. The input is a head (the size of the key-frame bytes, the
// stick, how often the pod is told to release, which things to make), the
// bytes of "NPP.ANI", then a blob of the pointer-table form that begins with
// the handles of a PodInfo, a creature's data record and a DroneInfo. The
// drone (driven by a human player's stick) and a pod carrying a volume
// creature, both owned by that player, run 300 frames of 1/60 s over a flat
// floor; the creature is put back into the pod after each drop.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ai.h"
#include "camera.h"
#include "cara.h"
#include "collision.h"
#include "components.h"
#include "creature.h"
#include "drone.h"
#include "fuzz_drawing.h"
#include "fuzz_floor.h"
#include "fuzz_game_heap.h"
#include "game_main.h"
#include "gfx.h"
#include "grid.h"
#include "math3d.h"
#include "player.h"
#include "pod.h"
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


struct PodHead {
    u16 aniSize;
    s8 stickX, stickY;
    u8 releaseEvery; // frames between release passes; 0 never
    u8 what;         // bit 0 a pod with its creature, bit 1 the drone
    u8 pad[2];
};
static_assert(sizeof(PodHead) == 8);

constexpr u32 kCreatureInfoSize = 116;
std::string s_dir;

// The record at the handle in blob word `word`, when it lies whole in the blob.
u32 PodRecord(const u8* blob, u32 blobSize, u32 word, u32 size)
{
    if (blobSize < 4 * (word + 1) || blobSize < size)
        return 0;
    u32 h;
    memcpy(&h, blob + 4 * word, 4);
    const u32 base = Port_PtrToHandle(blob);
    return h >= base && h - base <= blobSize - size ? h : 0;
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
    s_dir = fuzz::StartDataFolder("creature");
    return 0;
}

namespace {

int CreatureInput(const uint8_t* data, size_t size)
{
    u32 blobSize = 0;
    u8* blob = fuzz::PlaceInput(data, size, &blobSize);
    if (!blob)
        return 0;
    fuzz::StartThingInput({-100, -50, -100, 1}, {140, 90, 140, 1});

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
    s_world->volumes = H32<WorldVolume>::From(s_volumes);
    s_world->numTileCreatures = 1;
    s_world->tileCreatures = H32<TileCreature>::From(s_tile);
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
        init.info.v = Inside(c.info, base, blobSize, sizeof(CreatureInfo));
        init.player = H32<Player>::From(&p);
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

int PodDroneInput(const uint8_t* data, size_t size)
{
    PodHead head;
    if (size < sizeof head)
        return 0;
    memcpy(&head, data, sizeof head);
    const size_t aniSize = head.aniSize < size - sizeof head ? head.aniSize : size - sizeof head;
    const std::string ani = s_dir + "/npp.ani";
    if (FILE* f = fopen(ani.c_str(), "wb")) {
        fwrite(data + sizeof head, 1, aniSize, f);
        fclose(f);
    }
    const size_t rest = sizeof head + aniSize;
    u32 blobSize = 0;
    u8* blob = fuzz::PlaceInput(data + rest, size - rest, &blobSize);
    if (!blob)
        return 0;

    fuzz::StartThingInput({-20, -20, -20, 1}, {60, 60, 60, 1});
    PlayerManager_Init();
    g_iLastDeltaTimeMS = 16;

    Player* owner = PlayerManager_NewHumanPlayer();
    Thing* drone = nullptr;
    if ((head.what & 2) && owner) {
        DroneParams p{};
        p.pos = {20, 3, 20, 1};
        p.quat = {0, 0, 0, 1};
        p.info.v = PodRecord(blob, blobSize, 2, sizeof(DroneInfo));
        drone = ThingManager_VORDA_CreateThing(THING_DRONE, &p);
        if (drone) {
            drone->player = H32<Player>::From(owner);
            owner->vehicle = H32<Thing>::From(drone);
        }
    }
    Pod* pod = nullptr;
    Creature* creature = nullptr;
    if (head.what & 1) {
        PodParams p{};
        p.pos = {10, 1, 10, 1};
        p.info.v = PodRecord(blob, blobSize, 0, sizeof(PodInfo));
        pod = reinterpret_cast<Pod*>(ThingManager_VORDA_CreateThing(THING_POD, &p));
        AIPlayerParams mindParams{};
        mindParams.kind = AI_KIND_CREATURE;
        auto* mind = reinterpret_cast<AICreature*>(PlayerManager_NewAIPlayer(&mindParams));
        creature = reinterpret_cast<Creature*>(ThingManager_VORDA_CreateSlave(THING_CREATURE, nullptr, 0));
        if (pod && mind && creature) {
            pod->base.player = H32<Player>::From(owner);
            mind->volume = 1;
            creature->info.v = PodRecord(blob, blobSize, 1, kCreatureInfoSize);
            creature->base.player = H32<Player>::From(mind->AsPlayer());
            creature->base.trigger = 0;
            ThingManagerList_Append(&pod->motion.slaves, &creature->base);
        } else {
            creature = nullptr;
        }
    }

    for (u32 f = 0; f < 300; f++) {
        if (owner) {
            owner->stickX = head.stickX;
            owner->stickY = head.stickY;
        }
        if (pod && creature && head.releaseEvery && f % head.releaseEvery == 0) {
            if (ThingManagerList_Get(&g_thingManager_VORDA.activeList, &creature->base)) {
                ThingManagerList_Remove(&g_thingManager_VORDA.activeList, &creature->base);
                ThingManagerList_Append(&pod->motion.slaves, &creature->base);
            }
            pod->base.flags |= POD_FLAG_RELEASE;
        }
        ThingManager_VORDA_Heartbeat();
        if (creature && (creature->base.flags & (THING_FLAG_RELEASED | THING_FLAG_FREE)))
            creature = nullptr;
    }
    ThingManager_VORDA_Release();
    Deallocate(blob);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    return data[0] & 1 ? PodDroneInput(data + 1, size - 1) : CreatureInput(data + 1, size - 1);
}
