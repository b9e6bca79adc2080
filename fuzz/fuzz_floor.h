// A flat floor for the fuzz targets that move things: one 40 x 40 polygon at
// y = 0 in a one-cell terrain, made the loaded world's collision.
#pragma once

#include <cstring>

#include "collision.h"
#include "game_main.h"
#include "grid.h"
#include "thing_manager.h"
#include "time_handler.h"
#include "port.h"
#include "world.h"

namespace fuzz {

template <class T> inline T* New(u32 count = 1)
{
    T* p = static_cast<T*>(Allocate(u32(sizeof(T) * count), 0, ""));
    memset(static_cast<void*>(p), 0, sizeof(T) * count);
    return p;
}
inline u32 H(const void* p) { return Port_PtrToHandle(p); }

// A floor at y = 0 over x and z 0..40, one 40-unit cell of one polygon.
inline void MakeFloor()
{
    auto* surface = New<SurfaceMaterial>();
    surface->friction = 0.8f;
    surface->restitution = 0.5f;
    u32* materials = New<u32>();
    materials[0] = H(surface);
    auto* verts = New<Vector4>(4);
    // Each vertex's w names the corner farthest from the edge that ends at it.
    verts[0] = {0, 0, 0, 1};
    verts[1] = {0, 0, 40, 2};
    verts[2] = {40, 0, 40, 3};
    verts[3] = {40, 0, 0, 0};
    auto* poly = New<TerrainPoly>();
    poly->plane = {0, 1, 0, 0};
    poly->verts = H32<Vector4>::From(verts);
    poly->numVerts = 4;
    u32* list = New<u32>();
    auto* cells = New<TerrainCell>(2);
    cells[1].min = {0, 0, 0, 1};
    cells[1].max = {40, 40, 40, 1};
    cells[1].polys = H32<u32>::From(list);
    cells[1].numPolys = 1;
    u32* index = New<u32>();
    index[0] = 1;
    auto* c = New<WorldCollision>();
    c->min = {0, 0, 0, 1};
    c->max = {40, 40, 40, 1};
    c->cells = H32<TerrainCell>::From(cells);
    c->version = WORLD_COLLISION_VERSION;
    c->cellSize[0] = c->cellSize[1] = c->cellSize[2] = 40.0f;
    c->numX = c->numY = c->numZ = 1;
    c->cellIndex.v = Port_PtrToHandle(index);
    c->numPolys = 1;
    c->polys = H32<TerrainPoly>::From(poly);
    c->mode = TERRAIN_MODE_POLYS;
    c->materials = H32<u32>::From(materials);
    auto* world = New<World>();
    world->collision = H32<WorldCollision>::From(c);
    g_worldData.world = H32<World>::From(world);
    World_ClearSweep();
}

// Each input starts from an empty thing world over lo..hi, at a 60 Hz frame.
inline void StartThingInput(const Vector4& lo, const Vector4& hi)
{
    Grid_Init(&lo, &hi, 4, 4);
    ThingManager_VORDA_Init();
    CollisionTriCache_Clear();
    CollisionPairCache_Clear();
    g_fDeltaTimeSec = 1.0f / 60.0f;
    g_fDeltaTimeSec_inv = 60.0f;
    g_iDeltaTimeMS = 16;
    g_fDeltaTimeMS = 16.0f;
    g_bFreezeWorld = 0;
}

} // namespace fuzz
