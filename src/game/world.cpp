// world.cpp -- the loaded level: its life cycle and the accessors the rest of
// the game reads the level's records through.
#include "components.h"
#include "file_streaming.h"
#include "world.h"

WorldData g_worldData;

namespace {
World* LoadedWorld() { return g_worldData.world.get(); }

template <class T> T* Entry(u32 count, u32 array, u32 index)
{
    if (index >= count)
        return nullptr;
    T* base = Port_Resolve<T>(array);
    return base ? base + index : nullptr;
}
} // namespace

void World_Create()
{
    g_worldData.world = {};
}

void World_Destroy()
{
    if (LoadedWorld())
        World_Unload();
}

void World_Init()
{
    g_worldData.sweep = 1;
}

void World_Refresh()
{
    const WorldGameData* data = World_GetGameData();
    if (!data) {
        Gfx_SetFarClippingPlane(0.0f);
        return;
    }
    Gfx_SetEnvmap(u16(data->envmapA & 0xFFFF), u16(data->envmapB & 0xFFFF), 1, data->envmapX, data->envmapY);
    Gfx_SetFog(data->fogColor, 0, data->fogNear, data->fogFar);
    SongManager_PlaySong();
    Gfx_SetFarClippingPlane(data->farPlane);
}

void World_Unload()
{
    FileStreaming_ReleaseQuadPacks();
    static const s32 kTypes[] = {DATAPACK_WORLD, DATAPACK_COLLISION, DATAPACK_WORLD_TEXTURE, DATAPACK_CAR,
                                 DATAPACK_ITEM,  DATAPACK_SHARE,     DATAPACK_INTERFACE,     DATAPACK_AUDIO};
    for (s32 type : kTypes)
        FileStreaming_ReleaseAllDataPacks(type, 1);
    g_worldData.worldPack = {};
    g_worldData.collisionPack = {};
    g_worldData.quadPack = {};
    g_worldData.world = {};
    VolumeManager_Release();
    Gfx_SetFog(0, 0, 1.0f, 0.0f);
}

u32 World_GetTotalTiles_Car()
{
    const World* w = LoadedWorld();
    return (w ? w->numTileCars : 0) + Port_OnlineExtraTileCount();
}

TileCar* World_GetTileCar(u32 index)
{
    const World* w = LoadedWorld();
    const u32 own = w ? w->numTileCars : 0;
    if (index < own)
        return Entry<TileCar>(w->numTileCars, w->tileCars, index);
    return index - own < Port_OnlineExtraTileCount() ? Port_OnlineExtraTile(index - own) : nullptr;
}

TilePath* World_GetTilePath(u32 index)
{
    const World* w = LoadedWorld();
    return w ? Entry<TilePath>(w->numTilePaths, w->tilePaths, index) : nullptr;
}

TileSpeaker* World_GetTileSpeaker(u32 index)
{
    const World* w = LoadedWorld();
    return w ? Entry<TileSpeaker>(w->numSpeakers, w->speakers, index) : nullptr;
}

TileLight* World_GetTileLight(u32 index)
{
    const World* w = LoadedWorld();
    return w ? Entry<TileLight>(w->numTileLights, w->tileLights, index) : nullptr;
}

WorldVolume* World_GetVolume(u32 index)
{
    const World* w = LoadedWorld();
    return w ? Entry<WorldVolume>(w->numVolumes, w->volumes, index) : nullptr;
}

WorldObjective* World_GetObjective(u32 index)
{
    const World* w = LoadedWorld();
    return w ? Entry<WorldObjective>(w->numObjectives, w->objectives, index) : nullptr;
}

WorldGameData* World_GetGameData()
{
    const World* w = LoadedWorld();
    return w ? Port_Resolve<WorldGameData>(w->gameData) : nullptr;
}
