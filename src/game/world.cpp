// world.cpp -- the loaded level: its life cycle, the accessors the rest of
// the game reads the level's records through, and the per-frame choice of the
// quadrants the cameras need, which drives the quadrant streaming.
#include <algorithm>
#include <vector>

#include "collision.h"
#include "components.h"
#include "data_span.h"
#include "emitter.h"
#include "file_streaming.h"
#include "gfx.h"
#include "math3d.h"
#include "pack_hooks.h"
#include "port_level.h"
#include "port_online_spawn.h"
#include "thing.h"
#include "thing_manager.h"
#include "world.h"

WorldData g_worldData;

namespace {
World* LoadedWorld() { return g_worldData.world.get(); }

// The table's whole extent is checked against the world pack, not only the entry.
template <class T> T* Entry(u32 count, u32 array, u32 index)
{
    if (index >= count)
        return nullptr;
    T* base = World_Table<T>(array, count);
    return base ? base + index : nullptr;
}

// Entry `index` of one of the loaded world's tables, named by its count and handle fields.
template <class T> T* WorldEntry(u32 World::*count, H32<T> World::*table, u32 index)
{
    const World* w = LoadedWorld();
    return w ? Entry<T>(w->*count, (w->*table).v, index) : nullptr;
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
    World_ClearSweep();
}

// ---------------------------------------------------------------------------
// Sweep numbers.

void World_ClearSweep()
{
    const World* w = g_worldData.world.get();
    const WorldCollision* c = w ? w->collision.get() : nullptr;
    if (c && c->mode == TERRAIN_MODE_POLYS && c->polys)
        for (u32 i = 0; i < c->numPolys; i++)
            c->polys.get()[i].sweep = 0;
    if (c && c->mode == TERRAIN_MODE_BSP && c->edges)
        for (u32 i = 0; i < c->numEdges; i++)
            c->edges.get()[i].sweep = 0;
    g_worldData.sweep = 1;
}

void World_NextSweep()
{
    g_worldData.sweep = s32(u32(g_worldData.sweep) + 1);
    if (g_worldData.sweep == 0)
        World_ClearSweep();
}

void World_Refresh()
{
    const WorldGameData* data = World_GetGameData();
    if (!data) {
        Gfx_SetFarClippingPlane(0.0f);
        return;
    }
    Gfx_SetEnvmap(u16(data->envmapA & 0xFFFF), u16(data->envmapB & 0xFFFF), 1, data->envmapX, data->envmapY);
    // The colour is stored as its four bytes, red first.
    Gfx_SetFog(reinterpret_cast<const GXColor*>(&data->fogColor), 0, data->fogNear, data->fogFar);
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
    Gfx_SetFog(nullptr, 0, 1.0f, 0.0f);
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
        return Entry<TileCar>(w->numTileCars, w->tileCars.v, index);
    return index - own < Port_OnlineExtraTileCount() ? Port_OnlineExtraTile(index - own) : nullptr;
}

u32 World_GetTotalTiles_Creature()
{
    const World* w = LoadedWorld();
    return w ? w->numTileCreatures : 0;
}

TileCreature* World_GetTileCreature(u32 index)
{
    return WorldEntry<TileCreature>(&World::numTileCreatures, &World::tileCreatures, index);
}

NavData* World_GetNavHolder()
{
    const World* w = LoadedWorld();
    return w ? w->nav.get() : nullptr;
}

TilePath* World_GetTilePath(u32 index)
{
    return WorldEntry<TilePath>(&World::numTilePaths, &World::tilePaths, index);
}

TileSpeaker* World_GetTileSpeaker(u32 index)
{
    return WorldEntry<TileSpeaker>(&World::numSpeakers, &World::speakers, index);
}

TileLight* World_GetTileLight(u32 index)
{
    return WorldEntry<TileLight>(&World::numTileLights, &World::tileLights, index);
}

WorldVolume* World_GetVolume(u32 index)
{
    return WorldEntry<WorldVolume>(&World::numVolumes, &World::volumes, index);
}

WorldObjective* World_GetObjective(u32 index)
{
    return WorldEntry<WorldObjective>(&World::numObjectives, &World::objectives, index);
}

WorldGameData* World_GetGameData()
{
    const World* w = LoadedWorld();
    return w ? World_Table<WorldGameData>(w->gameData, 1) : nullptr;
}

void* World_PackTable(u32 table, u32 count, u32 size)
{
    if (!table || !count)
        return nullptr;
    const DataPack* pack = g_worldData.worldPack.get();
    if (pack && pack->base) {
        // A level's grown arrays and tables lie in its own memory, the
        // prototype's rewritten records in blocks the pack keeps.
        const u64 bytes = u64(count) * size;
        if (!DataPack_HoldsRange(pack, table, bytes) && !Port_LevelHoldsRange(pack, table, bytes) &&
            !OnlineSpawn_HoldsRange(table, bytes) && !PortGeometry_KeptHolds(pack, table, bytes)) {
            Port_Log("world: a table of %u records at 0x%x lies outside its pack", count, table);
            return nullptr;
        }
    }
    return Port_HandleToPtr(table);
}

const char* World_PackName(u32 h)
{
    const DataPack* pack = g_worldData.worldPack.get();
    // A world put together in game memory has no pack to check against, as above.
    return pack && pack->base ? PackName(pack, h) : Port_Resolve<const char>(h);
}

bool World_BSPInPack(const DataPack* pack, u32 root)
{
    // Children lie after their parent (the next node, or `next` nodes on), so a
    // walk always ends; the marks keep shared subtrees from being walked twice.
    if (!pack || !root || root % alignof(BSPNode) != 0 || !DataPack_HoldsRange(pack, root, sizeof(BSPNode)))
        return false;
    const u64 room = (u64(pack->base.v) + pack->dataSize - root) / sizeof(BSPNode);
    std::vector<u8> seen(size_t(room), 0);
    std::vector<u32> stack{0};
    const BSPNode* nodes = Port_Resolve<const BSPNode>(root);
    while (!stack.empty()) {
        const u32 i = stack.back();
        stack.pop_back();
        if (i >= room)
            return false;
        if (seen[i])
            continue;
        seen[i] = 1;
        const BSPNode& n = nodes[i];
        if (n.type & 1)
            stack.push_back(i + 1);
        if ((n.type & 2) && n.next)
            stack.push_back(i + n.next);
    }
    return true;
}

s8 World_BSPHolds(u32 root, Vector4* point)
{
    // The trees were checked at load, but the level writes into its pack
    // (neighbour lists remapped, items placed): a word of a tree may have
    // changed since, so each walk stays inside the pack.
    BSPNode* node = World_Table<BSPNode>(root, 1);
    if (!node)
        return 0;
    const DataPack* pack = g_worldData.worldPack.get();
    const u64 room = pack && pack->base ? (u64(pack->base.v) + pack->dataSize - root) / sizeof(BSPNode) : UINT64_MAX;
    return BSPN0_CollideWithVectorWithin(node, point, room);
}

WorldQuad* World_GetQuads(u32* count)
{
    const World* w = LoadedWorld();
    WorldQuad* quads = w ? World_Table<WorldQuad>(w->quads, w->numQuads) : nullptr;
    *count = quads ? w->numQuads : 0;
    return quads;
}

// ---------------------------------------------------------------------------
// Quadrant visibility and streaming requests.

namespace {

constexpr u32 kMaxCameras = 5;
constexpr u32 kListMax = 20;

WorldQuad* s_currentQuadrant[kMaxCameras];
WorldQuad* s_worldQuadrant;
u32 s_quadsOf; // the world whose quadrants the two above name

bool Contains(WorldQuad* q, Vector4* pos) { return q->bsp && World_BSPHolds(q->bsp, pos); }

// A neighbour list holds indices once the streaming has remapped it; an id
// that named no quadrant stays as it was and is passed over here.
template <class F> void ForEachNeighbour(WorldQuad* quads, u32 numQuads, const WorldQuad* q, F f)
{
    const u32* n = World_Table<u32>(q->neighbors, q->numNeighbors);
    for (u32 i = 0; n && i < q->numNeighbors; i++)
        if (n[i] < numQuads && f(&quads[n[i]]))
            return;
}

void Show(WorldQuad* quads, u32 numQuads, WorldQuad* q)
{
    q->visible = 1;
    ForEachNeighbour(quads, numQuads, q, [](WorldQuad* n) {
        n->visible = 1;
        return false;
    });
}

} // namespace

void World_Render()
{
    if (!LoadedWorld())
        return;
    u32 numQuads;
    WorldQuad* quads = World_GetQuads(&numQuads);
    if (g_worldData.resetQuads || s_quadsOf != g_worldData.world.v) {
        // Quadrants of an earlier level are never used: without a world
        // quadrant of its own, this level has none.
        g_worldData.resetQuads = 0;
        s_quadsOf = g_worldData.world.v;
        s_worldQuadrant = nullptr;
        for (u32 i = 0; i < numQuads && !s_worldQuadrant; i++)
            if (!quads[i].bsp)
                s_worldQuadrant = &quads[i];
        if (s_worldQuadrant)
            FileStreaming_LoadQuadPacks(&s_worldQuadrant, 1, 0);
        FileStreaming_SetActiveQuadrants(&s_worldQuadrant, s_worldQuadrant ? 1 : 0);
        for (WorldQuad*& c : s_currentQuadrant)
            c = nullptr;
    }
    for (u32 i = 0; i < numQuads; i++)
        quads[i].visible = 0;

    Vector4 positions[kMaxCameras];
    const u32 n = std::min<u32>(u32(std::max<s32>(Gfx_GetCameraPositions(positions), 0)), kMaxCameras);
    s8 threaded = 1;
    for (u32 i = 0; i < n; i++) {
        Vector4* pos = &positions[i];
        // With several cameras the last one's fog and reverb stand.
        VolumeManager_SetReverbLevel(pos);
        VolumeManager_SetFogLevel(pos);
        WorldQuad* cur = s_currentQuadrant[i];
        if (cur && !Contains(cur, pos)) {
            WorldQuad* found = nullptr;
            ForEachNeighbour(quads, numQuads, cur, [&](WorldQuad* q) {
                if (Contains(q, pos))
                    found = q;
                return found != nullptr;
            });
            cur = found;
        }
        if (!cur) {
            for (u32 q = 0; q < numQuads && !cur; q++)
                if (&quads[q] != s_worldQuadrant && Contains(&quads[q], pos))
                    cur = &quads[q];
            threaded = 0;
        }
        if (cur)
            Show(quads, numQuads, cur);
        s_currentQuadrant[i] = cur;
    }
    Port_DrawDistRender(LoadedWorld(), s_currentQuadrant, n, s_worldQuadrant);
    Port_QuadLog(LoadedWorld(), s_currentQuadrant, n);

    // Past the lists' room, the quadrants later in index order wait for a later frame.
    WorldQuad* active[kListMax];
    WorldQuad* load[kListMax];
    u32 numActive = 0, numLoad = 0;
    for (u32 i = 0; i < numQuads && numActive < kListMax; i++) {
        WorldQuad* q = &quads[i];
        if (!q->visible || q == s_worldQuadrant)
            continue;
        active[numActive++] = q;
        if (!q->flag34)
            load[numLoad++] = q;
        else if (q->data)
            RenderQuadrant(q);
    }
    FileStreaming_SetActiveQuadrants(active, numActive);
    if (numLoad)
        FileStreaming_LoadQuadPacks(load, numLoad, threaded);

    if (s_worldQuadrant) {
        if (!s_worldQuadrant->flag34)
            FileStreaming_LoadQuadPacks(&s_worldQuadrant, 1, 0);
        else
            RenderQuadrant(s_worldQuadrant);
    }
}

// ---------------------------------------------------------------------------
// Drawing a quadrant's scenery and static objects.

namespace {

// Whether an instance at squared camera distance `d` lies past its draw distance:
// its own when it has one, else its record's.
bool PastDrawDist(const QuadInstance& in, const ThingRecord& rec, f32 d)
{
    if (in.hasDrawDist)
        return d > in.drawDist * in.drawDist;
    return rec.hasDrawDist && d > rec.drawDist * rec.drawDist;
}

} // namespace

f32 World_InstanceDistSq(const Vector4* pos)
{
    const f32 d = Gfx_GetMinCameraDistSquared(pos);
    return ViewManager_GetViewFormat() > 1 ? d * 4.0f : d;
}

bool World_InstancePastDrawDist(const QuadInstance* in, const ThingRecord* rec)
{
    return PastDrawDist(*in, *rec, World_InstanceDistSq(&in->pos));
}

const QuadGeom* World_QuadGeoms(const QuadPack* quad)
{
    // The list comes from the quadrant's pack: its count is trusted as far as
    // the heap block the streaming placed it in, and a word naming memory
    // outside every heap block names no list.
    const u8* data = DataSpan_At<u8>(DataSpan{}, quad->data.v, 1);
    const DataSpan block = DataSpan_Of(data);
    return block.lo ? DataSpan_At<QuadGeom>(block, quad->data.v, quad->enabled) : nullptr;
}

const GeometryBox* World_GeometryBox(const ThingRecord* rec)
{
    return DataSpan_Word<GeometryBox>(rec, rec->geometry);
}

ThingRecord* World_InstanceRecord(const QuadInstance* in)
{
    return const_cast<ThingRecord*>(DataSpan_Word<ThingRecord>(in, in->record));
}

void RenderQuadrant(WorldQuad* quad)
{
    if (!quad || !quad->flag34 || !quad->data)
        return;
    const QuadGeom* geoms = World_QuadGeoms(quad);
    for (u32 i = 0; geoms && i < quad->enabled; i++)
        Gfx_DrawGeometry(geoms[i].geom.v, nullptr);

    QuadContents* contents = World_Table<QuadContents>(quad->contents, 1);
    QuadInstance* instances = contents ? World_Table<QuadInstance>(contents->instances, contents->numInstances) : nullptr;
    const bool noCull = Port_DrawDistNoCull() != 0;
    for (u32 i = 0; instances && i < contents->numInstances; i++) {
        QuadInstance& in = instances[i];
        ThingRecord* rec = World_InstanceRecord(&in);
        if (!rec || !rec->isStatic)
            continue;
        if (!noCull && (World_InstancePastDrawDist(&in, rec) || !Gfx_FrustrumCullSphereTestAllWindows(&in.pos, in.radius)))
            continue;
        Thing thing{};
        QuaternionToSubMatrix(&in.quat, &thing.mtxRows);
        thing.mtxRows.m[3] = thing.mtxRows.m[7] = thing.mtxRows.m[11] = 0.0f;
        in.pos.w = 1.0f;
        thing.pos() = in.pos;
        thing.quat = in.quat;
        Thing_DrawSharedSlaves(&thing, &rec->slaves);
        if (!rec->noDraw)
            Gfx_DrawGeometry(rec->geometry, &thing.mtxRows);
    }
}

// ---------------------------------------------------------------------------
// Teleporters.

void World_InitTeleporters()
{
    const World* w = LoadedWorld();
    Teleporter* t = w ? World_Table<Teleporter>(w->teleporters, w->numTeleporters) : nullptr;
    for (u32 i = 0; t && i < w->numTeleporters; i++) {
        if (!DataSpan_Word<EmitterDesc>(&t[i], t[i].emitter))
            continue;
        EmitterParams p{};
        p.pos = t[i].mtx.v[3];
        SubMatrixToQuaternion(&t[i].mtx, &p.quat);
        p.emitter = t[i].emitter.v;
        const Thing* thing = ThingManager_VORDA_CreateThing(THING_EMITTER, &p);
        t[i].thing.v = thing ? Port_PtrToHandle(thing) : 0;
    }
}
