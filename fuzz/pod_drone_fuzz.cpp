// Fuzzes the drop pod's and the drone's records and the drone's key-frame
// file. The input is a head (the size of the key-frame bytes, the stick, how
// often the pod is told to release, which things to make), the bytes of
// "NPP.ANI", then a blob of the pointer-table form that begins with the
// handles of a PodInfo, a creature's data record and a DroneInfo. The drone
// (driven by a human player's stick) and a pod carrying a volume creature,
// both owned by that player, run 300 frames of 1/60 s over a flat floor; the
// creature is put back into the pod after each drop.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ai.h"
#include "cara.h"
#include "collision.h"
#include "components.h"
#include "drone.h"
#include "fuzz_floor.h"
#include "fuzz_game_heap.h"
#include "game_main.h"
#include "grid.h"
#include "math3d.h"
#include "player.h"
#include "pod.h"
#include "thing_manager.h"
#include "time_handler.h"

namespace {

struct Head {
    u16 aniSize;
    s8 stickX, stickY;
    u8 releaseEvery; // frames between release passes; 0 never
    u8 what;         // bit 0 a pod with its creature, bit 1 the drone
    u8 pad[2];
};
static_assert(sizeof(Head) == 8);

constexpr u32 kFrames = 300;
constexpr u32 kCreatureInfoSize = 116;
std::string s_dir;

// The record at the handle in blob word `word`, when it lies whole in the blob.
u32 Record(const u8* blob, u32 blobSize, u32 word, u32 size)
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
    fuzz::StartGameHeap();
    s_dir = fuzz::StartDataFolder("pod_drone");
    Init_Math3D();
    RandomNumberGenerator_FillTables();
    OBoxHolder_Init();
    OConvexHullHolder_Init();
    ThingManager_VORDA_Create();
    fuzz::MakeFloor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Head head;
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

    const Vector4 lo{-20, -20, -20, 1}, hi{60, 60, 60, 1};
    Grid_Init(&lo, &hi, 4, 4);
    ThingManager_VORDA_Init();
    PlayerManager_Init();
    CollisionTriCache_Clear();
    CollisionPairCache_Clear();
    g_fDeltaTimeSec = 1.0f / 60.0f;
    g_fDeltaTimeSec_inv = 60.0f;
    g_iDeltaTimeMS = g_iLastDeltaTimeMS = 16;
    g_bFreezeWorld = 0;

    Player* owner = PlayerManager_NewHumanPlayer();
    Thing* drone = nullptr;
    if ((head.what & 2) && owner) {
        DroneParams p{};
        p.pos = {20, 3, 20, 1};
        p.quat = {0, 0, 0, 1};
        p.info = Record(blob, blobSize, 2, sizeof(DroneInfo));
        drone = ThingManager_VORDA_CreateThing(THING_DRONE, &p);
        if (drone) {
            drone->player = Port_PtrToHandle(owner);
            owner->vehicle = Port_PtrToHandle(drone);
        }
    }
    Pod* pod = nullptr;
    Creature* creature = nullptr;
    if (head.what & 1) {
        PodParams p{};
        p.pos = {10, 1, 10, 1};
        p.info = Record(blob, blobSize, 0, sizeof(PodInfo));
        pod = reinterpret_cast<Pod*>(ThingManager_VORDA_CreateThing(THING_POD, &p));
        AIPlayerParams mindParams{};
        mindParams.kind = AI_KIND_CREATURE;
        auto* mind = reinterpret_cast<AICreature*>(PlayerManager_NewAIPlayer(&mindParams));
        creature = reinterpret_cast<Creature*>(ThingManager_VORDA_CreateSlave(THING_CREATURE, nullptr, 0));
        if (pod && mind && creature) {
            pod->base.player = Port_PtrToHandle(owner);
            mind->volume = 1;
            creature->info = Record(blob, blobSize, 1, kCreatureInfoSize);
            creature->base.player = Port_PtrToHandle(mind);
            creature->base.trigger = 0;
            ThingManagerList_Append(&pod->motion.slaves, &creature->base);
        } else {
            creature = nullptr;
        }
    }

    for (u32 f = 0; f < kFrames; f++) {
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
