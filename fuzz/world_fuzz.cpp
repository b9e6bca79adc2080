// Fuzzes the world pack's level record: the input is a pointer count, the
// pointer-slot offsets and the pack's data, placed in game memory with its
// listed slots relocated and checked as the world loader checks it; a world
// that passes becomes the loaded one and runs frames of the world's drawing
// with one and then two cameras moving through its quadrants, at every
// draw-distance level, with the accessors asked past their ends; then its
// volume grid (lookups, fog, reverb, force boxes, point tests) and its
// navigation graph (route searches, nearest points, route copies). The
// world's two streaming requests are answered here and load nothing: the
// quadrants' contents are the streaming's own input, fuzzed with the loader.
// The game heap must come back to its level after each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "components.h"
#include "file_streaming.h"
#include "fuzz_game_heap.h"
#include "gfx.h"
#include "grid.h"
#include "gx_render.h"
#include "math3d.h"
#include "nav.h"
#include "pack_hooks.h"
#include "port_state.h"
#include "volumes.h"
#include "world.h"

namespace {

DataPack* s_pack;

// Camera positions across and around the box of the quadrants' first planes.
void Frames(const World* w)
{
    static const f32 xs[] = {-1000.0f, -50.0f, 0.5f, 50.0f, 150.0f, 250.0f, 5000.0f};
    for (s32 level = 0; level < 3; level++) {
        g_port.drawDist = level;
        for (u32 cams = 1; cams <= 2; cams++) {
            for (size_t i = 0; i < std::size(xs); i++) {
                g_CurrentViews = 0;
                for (u32 c = 0; c < cams; c++) {
                    const u32 win = cams == 1 ? 0 : c + 1;
                    g_window[win].cameraPos = {xs[(i + c * 3) % std::size(xs)], 0.0f, 0.0f, 1.0f};
                    g_CurrentViews |= 1u << win;
                }
                g_pGDL->numDrawEntries = 0;
                World_Render();
            }
        }
    }
    g_port.drawDist = 0;
    for (u32 i = 0; i < 4; i++) {
        World_GetTileCar(w->numTileCars + i - 2);
        World_GetTileCreature(w->numTileCreatures + i - 2);
        World_GetTilePath(w->numTilePaths + i - 2);
        World_GetTileSpeaker(w->numSpeakers + i - 2);
        World_GetTileLight(w->numTileLights + i - 2);
        World_GetVolume(w->numVolumes + i - 2);
        World_GetObjective(w->numObjectives + i - 2);
    }
}

// Points at the world's first volumes' centres and a few fixed places, some far outside any grid.
std::vector<Vector4> Points()
{
    std::vector<Vector4> points = {{0, 0, 0, 1}, {5, 0, 0, 1}, {-400, 20, 300, 1}, {1e30f, 0, -1e30f, 1}};
    for (u32 i = 0; i < 4; i++)
        if (const WorldVolume* v = World_GetVolume(i))
            points.push_back(v->center);
    return points;
}

void Volumes(std::vector<Vector4>& points)
{
    VolumeManager_Initialize();
    for (Vector4& p : points) {
        VolumeManager_SetReverbLevel(&p);
        VolumeManager_SetFogLevel(&p);
        IsPointWithinForceBox(&p);
        const s32 cell = VolumeManager_GetVolumeCellIndex(&p);
        for (s32 type = 0; type < s32(VOLUME_NUM_TYPES); type++) {
            const u32 n = VolumeManager_GetNumVolumesOfTypeByCell(type, cell);
            for (u32 k = 0; k < n && k < 4; k++) {
                WorldVolume* v = World_Table<WorldVolume>(VolumeManager_GetVolumeTypeByIndexByCell(type, s32(k), cell), 1);
                f32 d;
                if (v)
                    IsPointWithinVolume(&p, v, &d);
            }
        }
    }
    for (u32 type = 0; type < VOLUME_NUM_TYPES; type++)
        if (VolumeManager_GetNumVolumesOfType(type) > 0)
            VolumeManager_GetVolumeTypeByIndex(type, 0);
}

void Nav(const World* w, const std::vector<Vector4>& points)
{
    NavHolder_Init(w->nav.v);
    const s32 n = s32(NavHolder_GetTotalNavPoints());
    const s32 pairs[][2] = {{0, n - 1}, {n / 2, 0}, {1, 1}, {n - 1, n / 3}};
    u32 route[16];
    for (u32 i = 0; i < 4; i++) {
        if (i == 2)
            NavHolder_UseMainRouteOnly();
        NavPoint* start = NavHolder_FindPath(pairs[i][0], pairs[i][1]);
        NavHolder_FillPointerArrayPath(start, route, 16);
    }
    for (const Vector4& p : points)
        for (s32 hint : {-1, 0, n - 1})
            NavHolder_FindIndexOfNearestNavPoint(&p.x, hint);
    NavHolder_IsLinked(0, n - 1);
    NavHolder_Release();
}

} // namespace

void FileStreaming_LoadQuadPacks(QuadPack**, u32, s8) {}
void FileStreaming_SetActiveQuadrants(QuadPack**, u32) {}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartGameHeap();
    fuzz::StartDataFolder("world");
    g_gxr = const_cast<GXRenderer*>(&g_gxNull);
    Init_Math3D();
    const Vector4 lo{-1000, -1000, -1000, 1}, hi{1000, 1000, 1000, 1};
    Grid_Init(&lo, &hi, 16, 16);
    Gfx_Create();
    Gfx_CreateView(0, 640, 480);
    DataPack_Initialize();
    s_pack = static_cast<DataPack*>(Allocate(sizeof(DataPack), 0, "fuzz world pack"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const u32 used = fuzz::HeapUsed();
    u32 packSize = 0;
    u8* blob = fuzz::PlaceInput(data, size, &packSize);
    if (!blob)
        return 0;
    memset(s_pack, 0, sizeof(DataPack));
    s_pack->base.v = Port_PtrToHandle(blob);
    s_pack->dataSize = packSize;
    if (!World_CheckPack(s_pack)) {
        g_worldData = WorldData{};
        g_worldData.worldPack = H32<DataPack>::From(s_pack);
        g_worldData.world.v = s_pack->base.v;
        g_worldData.resetQuads = 1;
        FileStreaming_InitializeAllQuads();
        std::vector<Vector4> points = Points();
        Volumes(points);
        Frames(g_worldData.world.get());
        Port_DrawDistReleaseAll();
        VolumeManager_Release();
        Nav(g_worldData.world.get(), points);
        g_worldData = WorldData{};
    }
    Deallocate(blob);
    if (fuzz::HeapUsed() != used)
        abort();
    return 0;
}
