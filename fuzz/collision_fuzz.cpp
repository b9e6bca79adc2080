// Fuzzes the collision pack: the input is a pointer count, the pointer-slot
// offsets and the pack's data; the data is placed in game memory in an
// exact-size block, its listed slots relocated as the loader leaves them,
// checked, and when the check accepts it made the loaded world's terrain and
// asked a fixed set of rays, point tests and box sweeps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "collision.h"
#include "fuzz_game_heap.h"
#include "game_main.h"
#include "math3d.h"

namespace {
Matrix4* s_mtx;
CollisionOBox* s_box;
World* s_world;

void Queries(const WorldCollision* c)
{
    const Vector4 o = c->min;
    const f32 sx = c->cellSize[0] * f32(c->numX), sy = c->cellSize[1] * f32(c->numY), sz = c->cellSize[2] * f32(c->numZ);
    // Points across and just outside the grid, rays between them, boxes swept along them.
    const f32 at[4] = {-0.1f, 0.25f, 0.6f, 1.1f};
    for (int i = 0; i < 4; i++) {
        Vector4 p{o.x + sx * at[i], o.y + sy * at[(i + 1) & 3], o.z + sz * at[(i + 2) & 3], 1.0f};
        Vector4 q{o.x + sx * at[3 - i], o.y + sy * at[(i + 3) & 3], o.z + sz * at[i], 1.0f};
        VectorHitsTerrain(&p);
        f32 t = 1.0f;
        CollisionInfo hit{};
        RayHitsTerrain(&p, &q, &t, &hit);
        Vector4 down{0.0f, -sy, 0.0f, 0.0f};
        t = 1.0f;
        RayHitsTerrain_Aux3(&p, &down, &t, nullptr);

        *s_mtx = g_identity;
        SetOrientation(s_mtx, 0.3f * f32(i), 0.7f, 0.1f);
        s_mtx->v[3] = p;
        const f32 h = c->cellSize[0] * 0.4f;
        Vector4 bounds[2] = {{-h, -h, -h, 1.0f}, {h, h, h, 1.0f}};
        BuildOOB(bounds, s_mtx, s_box);
        Vector4 vel{q.x - p.x, q.y - p.y, q.z - p.z, 0.0f};
        t = 1.0f;
        OBoxHitsTerrain(s_box, &vel, &t, &hit);
        t = 1.0f;
        OBoxHitsTerrain(s_box, &down, &t, nullptr);
        OBoxHitsTerrainZeroTimeEdgesOnly(s_box, &hit);
        World_NextSweep();
        t = 1.0f;
        OBoxHitsCell(s_box, &g_zeroVector, TerrainGrid_GetCellXYZ(const_cast<WorldCollision*>(c), i - 1, 0, i), &t, &hit);
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartGameHeap();
    Init_Math3D();
    s_mtx = static_cast<Matrix4*>(Allocate(sizeof(Matrix4), 0, ""));
    s_box = static_cast<CollisionOBox*>(Allocate(sizeof(CollisionOBox), 0, ""));
    s_world = static_cast<World*>(Allocate(sizeof(World), 0, ""));
    memset(s_world, 0, sizeof(World));
    CollisionTriCache_Clear();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    u32 packSize = 0;
    u8* pack = fuzz::PlaceInput(data, size, &packSize);
    if (!pack)
        return 0;
    if (!Collision_CheckPack(pack, packSize)) {
        s_world->collision.v = Port_PtrToHandle(pack);
        g_worldData.world = H32<World>::From(s_world);
        World_ClearSweep();
        Queries(reinterpret_cast<const WorldCollision*>(pack));
        g_worldData.world = {};
    }
    Deallocate(pack);
    return 0;
}
