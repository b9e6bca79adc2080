// What the fuzz targets that draw share: the game heap, the null renderer,
// the maths and random tables, and one 640 x 480 view.
#pragma once

#include "fuzz_game_heap.h"
#include "gfx.h"
#include "gx_render.h"
#include "math3d.h"

namespace fuzz {

inline void StartDrawing()
{
    StartGameHeap();
    g_gxr = const_cast<GXRenderer*>(&g_gxNull);
    Init_Math3D();
    RandomNumberGenerator_FillTables();
    Gfx_Create();
    Gfx_CreateView(0, 640, 480);
}

} // namespace fuzz
