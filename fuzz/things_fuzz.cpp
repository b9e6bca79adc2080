// Fuzzes the records things are made from: the input is the pointer-table
// form of a blob that starts with a list of creations (record, track, pool,
// move type, place, spin, speed) and holds the records they name, their slave
// lists among them. Each creation makes a destructible, a physical object or
// an item from the relocated records, and the thing manager runs 60 frames of
// 1/60 s over a flat floor.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "collision.h"
#include "components.h"
#include "fuzz_floor.h"
#include "fuzz_game_heap.h"
#include "game_main.h"
#include "grid.h"
#include "math3d.h"
#include "thing_manager.h"
#include "time_handler.h"
#include "world.h"

namespace {

/** One creation of the input's list. */
struct Creation {
    u32 record; // pointer slot: handle of the record
    u32 anim;   // pointer slot: handle of a mover's track
    u8 pool;    // modulo 3: 0 pool 3, 1 pool 10, 2 pool 4 (items)
    u8 moveType;
    u8 pad[2];
    f32 pos[3];
    f32 angVel[3];
    f32 speed;
};
static_assert(sizeof(Creation) == 40);

constexpr u32 kMaxCreations = 24;
constexpr s32 kPools[3] = {THING_DESTRUCTIBLE, THING_PHYSICAL, THING_ITEM};

bool Finite(const f32* v, u32 n)
{
    for (u32 i = 0; i < n; i++)
        if (!(v[i] > -1e6f && v[i] < 1e6f))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartGameHeap();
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
    u32 blobSize = 0;
    u8* blob = fuzz::PlaceInput(data, size, &blobSize);
    if (!blob)
        return 0;
    fuzz::StartThingInput({-20, -20, -20, 1}, {60, 60, 60, 1});

    u32 count = 0;
    if (blobSize >= 4)
        memcpy(&count, blob, 4);
    count = count < kMaxCreations ? count : kMaxCreations;
    for (u32 i = 0; i < count && 4 + (i + 1) * sizeof(Creation) <= blobSize; i++) {
        Creation c;
        memcpy(&c, blob + 4 + i * sizeof(Creation), sizeof c);
        if (!Finite(c.pos, 3) || !Finite(c.angVel, 3) || !Finite(&c.speed, 1))
            continue;
        // Only records the input holds, slave lists and all.
        const s32 pool = kPools[c.pool % 3];
        const u32 base = Port_PtrToHandle(blob);
        const u32 recordSize = pool == THING_ITEM ? u32(sizeof(ItemRecord)) : u32(sizeof(ThingRecord));
        if (blobSize < recordSize || c.record < base || c.record - base > blobSize - recordSize)
            continue;
        if (pool == THING_ITEM) {
            ItemParams p{};
            p.quat = {0, 0, 0, 1};
            p.pos = {c.pos[0], c.pos[1], c.pos[2], 1.0f};
            p.vel = {c.angVel[0], c.angVel[1], c.angVel[2], 0.0f};
            p.record.v = c.record;
            p.drawDist = c.speed;
            p.aiPickup = c.moveType;
            ThingManager_VORDA_CreateThing(THING_ITEM, &p);
            continue;
        }
        DestructibleParams p{};
        p.pos = {c.pos[0], c.pos[1], c.pos[2], 1.0f};
        p.angVel = {c.angVel[0], c.angVel[1], c.angVel[2], 0.0f};
        p.quat = {0, 0, 0, 1};
        p.record.v = c.record;
        p.anim.v = c.anim;
        p.speed = c.speed;
        p.moveType = c.moveType;
        ThingManager_VORDA_CreateThing(pool, &p);
    }
    for (int f = 0; f < 60; f++)
        ThingManager_VORDA_Heartbeat();
    ThingManager_VORDA_Release();
    Deallocate(blob);
    return 0;
}
