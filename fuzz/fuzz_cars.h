// The world the car fuzz targets share: the game heap, the maths tables, the
// collision shape holders, the thing and player managers and the flat floor.
#pragma once

#include "components.h"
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

} // namespace fuzz
