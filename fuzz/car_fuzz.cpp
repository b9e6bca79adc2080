// Fuzzes the car's data record: the input is the offset of a CarAInfo in the
// blob, then a pointer count, the pointer-slot offsets and the blob, placed
// in one block of game memory with its slots relocated, as a car pack's
// records are. The record goes through the car's check; one it takes makes a
// car over a flat floor that runs 60 frames of 16,667 us and is released.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "components.h"
#include "fuzz_floor.h"
#include "fuzz_game_heap.h"
#include "grid.h"
#include "math3d.h"
#include "thing_manager.h"
#include "time_handler.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartGameHeap();
    Init_Math3D();
    RandomNumberGenerator_FillTables();
    OBoxHolder_Init();
    OConvexHullHolder_Init();
    MatrixCache_Create();
    ThingManager_VORDA_Create();
    fuzz::MakeFloor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    u32 at;
    memcpy(&at, data, 4);
    u32 blobSize = 0;
    u8* blob = fuzz::PlaceInput(data + 4, size - 4, &blobSize);
    if (!blob)
        return 0;
    const Vector4 lo{-20, -20, -20, 1}, hi{60, 60, 60, 1};
    Grid_Init(&lo, &hi, 4, 4);
    ThingManager_VORDA_Init();
    g_fDeltaTimeSec = 0.016667f;
    g_fDeltaTimeSec_inv = 1.0f / 0.016667f;
    g_iDeltaTimeMS = 16;
    g_bFreezeWorld = 0;

    CarAParams p{};
    p.pos = Vector4{20, 5, 20, 1};
    p.quat = Quaternion{0, 0, 0, 1};
    p.info = Port_PtrToHandle(blob) + (at < blobSize ? at & ~3u : 0);
    if (ThingManager_VORDA_CreateThing(THING_CAR, &p))
        for (int f = 0; f < 60; f++)
            ThingManager_VORDA_Heartbeat();
    ThingManager_VORDA_Release();
    Deallocate(blob);
    return 0;
}
