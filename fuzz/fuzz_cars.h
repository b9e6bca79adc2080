// The world the car fuzz targets share: the game heap, the maths tables, the
// collision shape holders, the thing and player managers and the flat floor.
#pragma once

#include "components.h"
#include "grid.h"
#include "time_handler.h"
#include "fuzz_floor.h"
#include "fuzz_game_heap.h"
#include "math3d.h"
#include "player.h"
#include "thing_manager.h"

namespace fuzz {

inline void StartCarWorld()
{
    StartGameHeap();
    Init_Math3D();
    RandomNumberGenerator_FillTables();
    OBoxHolder_Init();
    OConvexHullHolder_Init();
    MatrixCache_Create();
    ThingManager_VORDA_Create();
    PlayerManager_Create();
    MakeFloor();
}

// Each input's start: the grid over the floor, empty thing and player
// managers, and 60 Hz frames with the world running.
inline void StartCarInput()
{
    const Vector4 lo{-20, -20, -20, 1}, hi{60, 60, 60, 1};
    Grid_Init(&lo, &hi, 4, 4);
    ThingManager_VORDA_Init();
    PlayerManager_Init();
    g_fDeltaTimeSec = 0.016667f;
    g_fDeltaTimeSec_inv = 1.0f / 0.016667f;
    g_iDeltaTimeMS = 16;
    g_bFreezeWorld = 0;
}

} // namespace fuzz
