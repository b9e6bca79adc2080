// Fuzzes the world pack's level record: the input is a pointer count, the
// pointer-slot offsets and the pack's data, placed in game memory with its
// listed slots relocated and checked as the world loader checks it; a world
// that passes becomes the loaded one and runs frames of the world's drawing
// with one and then two cameras moving through its quadrants, at every
// draw-distance level, with the accessors asked past their ends. The world's
// two streaming requests are answered here and load nothing: the quadrants'
// contents are the streaming's own input, fuzzed with the loader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "components.h"
#include "file_streaming.h"
#include "fuzz_game_heap.h"
#include "gfx.h"
#include "gx_render.h"
#include "math3d.h"
#include "pack_hooks.h"
#include "port_state.h"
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

} // namespace

void FileStreaming_LoadQuadPacks(QuadPack**, u32, s8) {}
void FileStreaming_SetActiveQuadrants(QuadPack**, u32) {}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartGameHeap();
    fuzz::StartDataFolder("world");
    g_gxr = const_cast<GXRenderer*>(&g_gxNull);
    Init_Math3D();
    Gfx_Create();
    Gfx_CreateView(0, 640, 480);
    DataPack_Initialize();
    s_pack = static_cast<DataPack*>(Allocate(sizeof(DataPack), 0, "fuzz world pack"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<u32> pointers;
    u32 flags = 0;
    const size_t at = fuzz::SplitPointerForm(data, size, 0, &flags, &pointers);
    if (!at)
        return 0;
    const u32 packSize = u32(size - at);
    u8* blob = fuzz::PlaceRelocated(data + at, packSize, pointers);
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
        Frames(g_worldData.world.get());
        Port_DrawDistReleaseAll();
        g_worldData = WorldData{};
    }
    Deallocate(blob);
    return 0;
}
