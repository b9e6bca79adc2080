// world_loader.cpp -- loads a level a step at a time (the world pack, its
// textures and collision, the share packs, the item packs of every quadrant
// and start tile, the car of every start tile), so that the caller can spread
// the work over frames while its loading screen plays.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "collision.h"
#include "components.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "game_states.h"
#include "pack_hooks.h"
#include "math3d.h"
#include "progression.h"
#include "world.h"

namespace {

// Each step handler returns its own number while it has work left, or the next step's number
// through Next. The two values past the steps, 7 and 8, end the load.
constexpr s32 STEP_WORLD = 0;
constexpr s32 STEP_WORLD_TEXTURE = 1;
constexpr s32 STEP_COLLISION = 2;
constexpr s32 STEP_SHARE = 4;
constexpr s32 STEP_ITEMS = 5;
constexpr s32 STEP_CARS = 6;
constexpr s32 LOAD_DONE = 7;
constexpr s32 LOAD_FAILED = 8;

// A load call that returns -1 turns into this value through the u32 cast, so InitSlot treats a
// refused request and one that was not made alike.
constexpr u32 NO_SLOT = u32(-1);
constexpr u8 NO_TILE_ITEM = 255;
constexpr u32 NO_VEHICLE = u32(-1);
// StepCars counts down from this as from a real limit, so it needs no special case; it has only to
// exceed the number of start tiles.
constexpr s32 AI_UNLIMITED = 100000;
constexpr u8 DEMO_SPARE_PORT = 6;

// The defaults are the state of a fresh load: curLoadingState differs from newLoadingState, so the
// first Enter(STEP_WORLD) returns true and the pack is requested.
struct WorldLoader {
    s32 newLoadingState = STEP_WORLD;
    // The last step whose entry work has run, as opposed to newLoadingState, the step the next
    // call goes to.
    s32 curLoadingState = LOAD_DONE;
    u32 packID = NO_SLOT;
    // Shared by three steps with different meanings: the phase in StepShare, the item within a
    // quadrant in StepItems, the start tile in StepCars. Each sets it to 0 on entry.
    u32 iterationNum = 0;
    u32 quadrantNum = 0;
    // 1 while StepItems chooses ids and requests packs, 0 while it resolves them into records.
    s8 bLoadingItems = 1;
    s32 numAIToActivate = 0;
    u32 randOffset = 0;
};
WorldLoader s_loader;
// The world pack's name, for the log lines of a failed load.
char s_worldName[STREAMING_NAME_MAX + 1];

// A failed load starts afresh on the next call: the caller releases the
// level's packs, so the slots a resumed step would read are gone.
PORT_PRINTF(1, 2) s32 Fail(const char* fmt, ...)
{
    // A longer reason is cut at 191 characters by vsnprintf, which also ends it with a null.
    char why[192];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(why, sizeof why, fmt, ap);
    va_end(ap);
    Port_Log("world %s: %s", s_worldName, why);
    s_loader = WorldLoader{};
    return LOAD_FAILED;
}

// Only records the step; its entry work runs on the following call, when LoadWorldProcess
// dispatches on newLoadingState.
s32 Next(s32 step)
{
    s_loader.newLoadingState = step;
    return step;
}

// True on the first call of a step and false on the polls after it. Without this, a step waiting
// for the loading thread would request its pack again on every call.
bool Enter(s32 step)
{
    if (s_loader.curLoadingState == step)
        return false;
    s_loader.curLoadingState = step;
    return true;
}

// Set once StepWorld has accepted the pack. The later steps use the result without a null test, so
// they must not run before that.
World* TheWorld() { return g_worldData.world.get(); }

// The world's counts come from pack data, so every array is checked against it once.
bool ArrayInPack(const DataPack* pack, u32 count, u32 h, u64 size)
{
    // Every record of a world pack is laid on words.
    if (count == 0)
        return true;
    // A table that claims records but has no handle is refused; an empty one has already passed,
    // whatever its handle says.
    if (h == 0 || h % 4 != 0)
        return false;
    // The size is multiplied in 64 bits: 0x10000000 records of 16 bytes make 0x100000000, which 32
    // bits would wrap to 0 and let through.
    if (DataPack_HoldsRange(pack, h, u64(count) * size))
        return true;
    // The prototype's older records are rewritten into blocks the pack keeps.
    return PortGeometry_KeptHolds(pack, h, u64(count) * size);
}

const DataPack* WorldPack() { return g_worldData.worldPack.get(); }

// Reads the tables without a range check, relying on CheckWorld having passed them. The quadrant
// must be below numQuads; StepItems tests the result for null.
QuadContents* Contents(u32 quadrant)
{
    const WorldQuad* quads = Port_Resolve<WorldQuad>(TheWorld()->quads.v);
    return Port_Resolve<QuadContents>(quads[quadrant].contents);
}

// Checks every array of the world record that the loader and the level walk.
const char* CheckWorld(const DataPack* pack, const World* w)
{
    if (!ArrayInPack(pack, w->numTileCars, w->tileCars.v, sizeof(TileCar)))
        return "its start tiles";
    if (!ArrayInPack(pack, w->numQuads, w->quads.v, sizeof(WorldQuad)))
        return "its quadrants";
    // Game data is optional here: a zero handle passes, and GameDataName then gives null, which
    // the steps that need a pack name report themselves.
    if (w->gameData && (w->gameData.v % alignof(WorldGameData) != 0 ||
                        !DataPack_HoldsRange(pack, w->gameData.v, sizeof(WorldGameData))))
        return "its game data";
    // The handle is followed only when there are records, because ArrayInPack accepts any handle
    // for a count of 0.
    const WorldQuad* quads = w->numQuads ? w->quads.get() : nullptr;
    for (u32 q = 0; q < w->numQuads; q++) {
        // A quadrant without a BSP is valid: World_Render takes the first such one as the world
        // quadrant.
        if (quads[q].bsp && !World_BSPInPack(pack, quads[q].bsp))
            return "a quadrant's BSP nodes";
        const u32 c = quads[q].contents;
        if (!c)
            continue;
        // The contents record itself has to lie in the pack before its item count can be read for
        // the next check.
        if (c % alignof(QuadContents) != 0 || !DataPack_HoldsRange(pack, c, sizeof(QuadContents)))
            return "a quadrant's contents";
        const QuadContents* contents = Port_Resolve<QuadContents>(c);
        if (!ArrayInPack(pack, contents->numItems, contents->items.v, sizeof(QuadItem)))
            return "a quadrant's items";
    }
    if (!ArrayInPack(pack, w->numVolumes, w->volumes.v, sizeof(WorldVolume)))
        return "its volumes";
    const WorldVolume* volumes = w->numVolumes ? w->volumes.get() : nullptr;
    // The BSP handle is checked only for volumes of the BSP shape; for other shapes it is ignored.
    for (u32 v = 0; v < w->numVolumes; v++)
        if (volumes[v].shape == VOLUME_SHAPE_BSP && volumes[v].bsp && !World_BSPInPack(pack, volumes[v].bsp.v))
            return "a volume's BSP nodes";
    return nullptr;
}

} // namespace

// Gives null when the pack passes, else a phrase naming the part that failed. The size comes first
// because CheckWorld reads the fields of the World record at the pack's base. The pack pointer
// must not be null.
const char* World_CheckPack(const DataPack* pack)
{
    if (pack->dataSize < sizeof(World))
        return "a world record";
    return CheckWorld(pack, reinterpret_cast<const World*>(pack->base.get()));
}

namespace {

// The member pointer picks which pack name to read. Null comes back when the level has no game
// data, so callers test the result before loading by it.
const char* GameDataName(H32<char> WorldGameData::*field)
{
    const WorldGameData* data = World_GetGameData();
    return data ? PackName(WorldPack(), (data->*field).v) : nullptr;
}

// The highest human port counts as a person's: with four human ports, a tile whose port is 4 is
// human and one whose port is 5 is computer-driven.
bool HumanTile(const TileCar* tile) { return Port_OnlineTilePort(tile) <= Port_OnlineHumanPorts(); }

// Loads pack (name, type, id) and registers it; null when it cannot be had.
DataPack* LoadRefreshed(const char* name, s32 type, u32 id)
{
    // Requests and registers within one call, with the refresh that InitSlot leaves out, so the
    // caller can take a script from the pack at once.
    const s32 slot = FileStreaming_LoadDataPack(name, type, id, 0);
    return slot < 0 ? nullptr : FileStreaming_InitializeDataPack(u32(slot), type, 1);
}

// Registers the pack requested on the step's entry, without refreshing its pointers. StepItems
// refreshes the world, texture and collision packs together, after the share step.
DataPack* InitSlot(s32 type)
{
    const u32 slot = s_loader.packID;
    return slot == NO_SLOT ? nullptr : FileStreaming_InitializeDataPack(slot, type, 0);
}

// Share packs 3 (items) and 2 (cars) are only loaded here; a pack that points
// into one registers it while it loads.
void LoadWorldSharePack(H32<char> WorldGameData::*field, u32 id)
{
    // No failure is reported: without settings, without a name, or with skipWorldPacks set, the
    // load simply goes on without this pack.
    const MCP* mcp = GameSettings_GetMCP();
    const char* name = GameDataName(field);
    if (mcp && name && !mcp->skipWorldPacks)
        FileStreaming_LoadDataPack(name, DATAPACK_SHARE, id, 0);
}

// ---------------------------------------------------------------------------

s32 StepWorld(const char* world)
{
    if (Enter(STEP_WORLD)) {
        snprintf(s_worldName, sizeof s_worldName, "%s", world ? world : "(none)");
        ShaderHolder_Init();
        // Makes the next World_Render drop the quadrants it remembers and look for this level's
        // world quadrant, even if the new world has the same handle as the last.
        g_worldData.resetQuads = 1;
        s_loader.packID = world ? u32(FileStreaming_LoadDataPack(world, DATAPACK_WORLD, 0, 0)) : NO_SLOT;
    }
    // Later calls come straight here until the loading thread is idle; only then may the slot be
    // initialised.
    if (IsLoadingThreadRunning())
        return STEP_WORLD;
    DataPack* pack = InitSlot(DATAPACK_WORLD);
    if (!pack || !pack->base)
        return Fail("the world pack could not be loaded");
    // The World record is laid over the start of the pack, so a pack shorter than it must be
    // refused before a field is read.
    if (pack->dataSize < sizeof(World))
        return Fail("the world pack holds %u bytes, too few for its world record", pack->dataSize);
    World* w = reinterpret_cast<World*>(pack->base.get());
    // The prototype's world is checked in the records it is rewritten into.
    Port_ProtoWorldLoaded(pack);
    if (const char* what = CheckWorld(pack, w))
        return Fail("%s lie outside the world pack's %u bytes", what, pack->dataSize);
    // The pack and world are published together and only after the checks. World_PackTable tests
    // tables against worldPack, and a refusal above leaves both handles as they were.
    g_worldData.worldPack = H32<DataPack>::From(pack);
    g_worldData.world = H32<World>::From(w);
    // Stays -1 when no progression script is running, since there is then no level id to look up.
    s32 track = -1;
    if (g_GameProgressionState.script) {
        s32 id = 0, index = 0;
        StateProgressionManager_GetProgressionID(&id, &index);
        track = Port_ContentTrackOfLevel(id, index);
    }
    Port_LevelWorldLoaded(pack, s_worldName, track);
    return Next(STEP_WORLD_TEXTURE);
}

s32 StepWorldTexture()
{
    const World* w = TheWorld();
    const char* name = PackName(WorldPack(), w->quadPackName.v);
    if (Enter(STEP_WORLD_TEXTURE)) {
        // Cleared first because packID still holds the world pack's slot, which InitSlot would
        // otherwise take for the texture pack when there is no name.
        s_loader.packID = NO_SLOT;
        if (name)
            s_loader.packID = u32(FileStreaming_LoadDataPack(name, DATAPACK_WORLD_TEXTURE, u32(w->quadPackID), 0));
    }
    if (IsLoadingThreadRunning())
        return STEP_WORLD_TEXTURE;
    if (!name)
        return Fail("the world names no world texture pack");
    DataPack* pack = InitSlot(DATAPACK_WORLD_TEXTURE);
    if (!pack)
        return Fail("the world texture pack %s#%d could not be loaded", name, w->quadPackID);
    g_worldData.quadPack = H32<DataPack>::From(pack);
    return Next(STEP_COLLISION);
}

s32 StepCollision()
{
    const World* w = TheWorld();
    const char* name = PackName(WorldPack(), w->collisionPackName.v);
    if (Enter(STEP_COLLISION)) {
        s_loader.packID = NO_SLOT;
        if (name)
            s_loader.packID = u32(FileStreaming_LoadDataPack(name, DATAPACK_COLLISION, u32(w->collisionPackID), 0));
    }
    if (IsLoadingThreadRunning())
        return STEP_COLLISION;
    if (!name)
        return Fail("the world names no collision pack");
    DataPack* pack = InitSlot(DATAPACK_COLLISION);
    if (!pack || !pack->base)
        return Fail("the collision pack %s#%d could not be loaded", name, w->collisionPackID);
    g_worldData.collisionPack = H32<DataPack>::From(pack);
    // Size, then version, then contents: each check reads data that the one before it has shown to
    // be present and of the expected layout.
    if (pack->dataSize < sizeof(WorldCollision))
        return Fail("the collision pack holds %u bytes, too few for its collision record", pack->dataSize);
    const WorldCollision* c = reinterpret_cast<const WorldCollision*>(pack->base.get());
    if (c->version != WORLD_COLLISION_VERSION)
        return Fail("the collision pack's version is %u, not %u", c->version, WORLD_COLLISION_VERSION);
    if (const char* why = Collision_CheckPack(pack->base.get(), pack->dataSize))
        return Fail("the collision pack is refused: %s", why);
    // Reached once the world, its texture pack and its collision are all registered.
    FileStreaming_InitializeAllQuads();
    return Next(STEP_SHARE);
}

s32 StepShare()
{
    if (Enter(STEP_SHARE)) {
        s_loader.iterationNum = 0;
        s_loader.packID = NO_SLOT;
        // A level without start tiles, or whose first tile already has its car info, goes on to
        // the items without the shared pack.
        const TileCar* first = World_GetTotalTiles_Car() ? World_GetTileCar(0) : nullptr;
        if (!first || first->info)
            return Next(STEP_ITEMS);
    }
    if (IsLoadingThreadRunning())
        return STEP_SHARE;
    // One phase per call: 0 requests the pack, 1 registers it, 2 moves on. When nothing was
    // requested, phase 1 moves on at once. Returning between phases lets the thread test above
    // hold phase 1 back until the load is over.
    switch (s_loader.iterationNum++) {
    case 0: {
        const MCP* mcp = GameSettings_GetMCP();
        const char* name = mcp ? FileStreaming_PackName(mcp->sharePack) : nullptr;
        if (name)
            s_loader.packID = u32(FileStreaming_LoadDataPack(name, DATAPACK_SHARE, 1, 0));
        return STEP_SHARE;
    }
    case 1:
        if (s_loader.packID == NO_SLOT)
            return Next(STEP_ITEMS);
        FileStreaming_InitializeDataPack(s_loader.packID, DATAPACK_SHARE, 1);
        s_loader.packID = NO_SLOT;
        return STEP_SHARE;
    default: return Next(STEP_ITEMS);
    }
}

// First pass: choose each item's id and load its pack.
s32 ChooseItem(QuadItem& item, u32 quadrant, u32 position)
{
    // An item that already has its record is left alone, here and in ResolveItem.
    if (item.record)
        return STEP_ITEMS;
    u32 id;
    // 0 empties the place, 1 keeps a set id and draws one only for QUAD_ITEM_NONE, 2 draws for
    // every item that gets here. Other values leave the item as it is and request nothing.
    switch (GameSettings_GetCodeVariable(308, 0)) {
    case 0: item.id = QUAD_ITEM_NONE; return STEP_ITEMS;
    case 1:
        id = item.id;
        if (id == QUAD_ITEM_NONE)
            id = u32(Port_OnlineItemRandom(item.lo, item.hi + 1, quadrant, position));
        break;
    case 2: id = u32(Port_OnlineItemRandom(item.lo, item.hi + 1, quadrant, position)); break;
    default: return STEP_ITEMS;
    }
    // The id is stored after the item rule has been applied, because ResolveItem finds the pack by
    // item.id and must ask for the same one that is loaded below.
    item.id = u16(GameSettings_ItemRule(id));
    const char* name = GameDataName(&WorldGameData::itemPack);
    if (!name)
        return Fail("quadrant %u has items but the world names no item pack", quadrant);
    // The slot is not kept or tested here; a load that failed shows up in ResolveItem, which looks
    // the pack up again.
    FileStreaming_LoadDataPack(name, DATAPACK_ITEM, item.id, 0);
    return STEP_ITEMS;
}

// Second pass: register each item's pack and take its record.
s32 ResolveItem(QuadItem& item, u32 quadrant)
{
    if (item.record || item.id == QUAD_ITEM_NONE)
        return STEP_ITEMS;
    const char* name = GameDataName(&WorldGameData::itemPack);
    const s32 slot = name ? FileStreaming_GetPackID(name, DATAPACK_ITEM, item.id) : -1;
    DataPack* pack = slot < 0 ? nullptr : FileStreaming_InitializeDataPack(u32(slot), DATAPACK_ITEM, 1);
    if (!pack)
        return Fail("the item pack %s#%u of quadrant %u could not be loaded", name ? name : "(none)", item.id,
                    quadrant);
    // The record is the script with this item's own id in the pack.
    item.record.v = Port_PtrToHandle(DataPack_GetScript(pack, item.id));
    return STEP_ITEMS;
}

// The record is passed by reference so that the same code fills either of a tile's two item
// fields. Success gives STEP_ITEMS, so callers need only compare with LOAD_FAILED.
s32 LoadTileItem(u8 tileId, H32<ItemRecord>& record)
{
    if (tileId == NO_TILE_ITEM || record)
        return STEP_ITEMS;
    const u32 id = GameSettings_ItemRule(tileId);
    const char* name = GameDataName(&WorldGameData::itemPack);
    DataPack* pack = name ? LoadRefreshed(name, DATAPACK_ITEM, id) : nullptr;
    if (!pack)
        return Fail("the item pack %s#%u of a start tile could not be loaded", name ? name : "(none)", id);
    record.v = Port_PtrToHandle(DataPack_GetScript(pack, id));
    return STEP_ITEMS;
}

// Runs after both quadrant passes and handles every start tile in a single call, unlike the
// quadrant items, which take a call each.
s32 TileItems()
{
    const u32 tiles = World_GetTotalTiles_Car();
    for (u32 i = 0; i < tiles; i++) {
        TileCar* tile = World_GetTileCar(i);
        if (!tile)
            continue;
        // The second item is not tried after a failure of the first, as Fail has already reset the
        // loader.
        if (LoadTileItem(tile->item2ID, tile->item2) == LOAD_FAILED ||
            LoadTileItem(tile->itemID, tile->item) == LOAD_FAILED)
            return LOAD_FAILED;
        if (!HumanTile(tile))
            continue;
        // A choice of -1 means no item was picked for that port. Otherwise the pack is only made
        // ready; the tile's own records stay as they are.
        const s32 choice = s32(GameSettings_GetCodeVariable(204, u32(Port_OnlineTilePort(tile))));
        if (choice == -1)
            continue;
        const u32 id = GameSettings_ItemRule(u32(Port_ContentItemPack(choice)));
        const char* name = GameDataName(&WorldGameData::itemPack);
        if (!name || !LoadRefreshed(name, DATAPACK_ITEM, id))
            return Fail("the chosen item's pack %s#%u could not be loaded", name ? name : "(none)", id);
    }
    return Next(STEP_CARS);
}

s32 StepItems()
{
    if (Enter(STEP_ITEMS)) {
        DataPack_RefreshPtrs(g_worldData.worldPack.get());
        DataPack_RefreshPtrs(g_worldData.quadPack.get());
        DataPack_RefreshPtrs(g_worldData.collisionPack.get());
        // Initialised without a refresh, these three get the mods' changes
        // here, once their textures have numbers.
        const World* world = TheWorld();
        Port_ModsPackLoaded(g_worldData.worldPack.get(), s_worldName, DATAPACK_WORLD, 0);
        Port_ModsPackLoaded(g_worldData.quadPack.get(), PackName(WorldPack(), world->quadPackName.v),
                            DATAPACK_WORLD_TEXTURE, u32(world->quadPackID));
        Port_ModsPackLoaded(g_worldData.collisionPack.get(), PackName(WorldPack(), world->collisionPackName.v),
                            DATAPACK_COLLISION, u32(world->collisionPackID));
        // Runs before TileItems and StepCars walk the start tiles, since World_GetTotalTiles_Car
        // and World_GetTileCar also cover the extra online tiles.
        Port_OnlineExpandSpawns(TheWorld());
        LoadWorldSharePack(&WorldGameData::itemPack, 3);
        s_loader.bLoadingItems = 1;
        s_loader.quadrantNum = 0;
        // StepShare can leave this at 3, which would skip the first three items of quadrant 0.
        s_loader.iterationNum = 0;
    }
    if (IsLoadingThreadRunning())
        return STEP_ITEMS;
    const World* w = TheWorld();
    // Each call does one item or one move. With two quadrants holding 1 and 0 items, a pass takes
    // four calls: the item, the end of quadrant 0, the end of quadrant 1, and this branch, which
    // starts the second pass or, after it, goes to the tiles.
    if (s_loader.quadrantNum >= w->numQuads) {
        if (!s_loader.bLoadingItems)
            return TileItems();
        // Two passes let all the item packs be requested before the first is registered.
        s_loader.bLoadingItems = 0;
        s_loader.quadrantNum = 0;
        s_loader.iterationNum = 0;
        return STEP_ITEMS;
    }
    const u32 quadrant = s_loader.quadrantNum;
    QuadContents* contents = Contents(quadrant);
    const u32 count = contents ? contents->numItems : 0;
    if (s_loader.iterationNum >= count) {
        s_loader.quadrantNum++;
        s_loader.iterationNum = 0;
        return STEP_ITEMS;
    }
    const u32 position = s_loader.iterationNum++;
    // Contents cannot be null here, since a null one gave a count of 0 and returned above.
    QuadItem& item = contents->items.get()[position];
    return s_loader.bLoadingItems ? ChooseItem(item, quadrant, position + 1) : ResolveItem(item, quadrant);
}

// How many computer-driven cars the round may have, counting the people's.
s32 ComputerCarLimit()
{
    if (GameSettings_GetCodeVariable(301, 0) == 0)
        return AI_UNLIMITED;
    s32 people = 0;
    if (GameSettings_DemoMode()) {
        // The demo drives one car as a person; every other person's tile gets a spare port.
        bool first = true;
        // The first tile with a port of 4 or less keeps it and the others get port 6. With tile
        // ports 1, 2, 5 and 3, the result is 1, 6, 5 and 6.
        const u32 tiles = World_GetTotalTiles_Car();
        for (u32 i = 0; i < tiles; i++) {
            TileCar* tile = World_GetTileCar(i);
            if (!tile || tile->port > 4)
                continue;
            if (!first)
                tile->port = DEMO_SPARE_PORT;
            first = false;
        }
        people = 1;
    } else {
        // A vehicle choice of -1 marks a port that nobody plays.
        for (u32 port = 1; port <= 4; port++)
            people += s32(GameSettings_GetCodeVariable(203, port)) != -1;
    }
    // With variable 307 at 7 and two people, 7 + 1 - 2 leaves 6 computer cars. At 0 with four
    // people the sum is -3, which becomes 0.
    const s32 limit = s32(GameSettings_GetCodeVariable(307, 0)) + 1 - people;
    return limit < 0 ? 0 : limit;
}

// Gives a number from 0 to maxVehicle, moving on with the tile and stepping aside when it meets
// port 1's vehicle p. With maxVehicle 4 and p 2, offset 10 at iteration 3 gives 15 % 5 = 0; offset
// 7 gives 12 % 5 = 2, which equals p, so (3 + 2) % 5 = 0 is used.
u32 RandomVehicle(const TileCar* tile)
{
    const u32 p = GameSettings_GetCodeVariable(203, 1);
    const u32 m = u32(tile->maxVehicle) + 1;
    const u32 v = (s_loader.randOffset + s_loader.iterationNum + p) % m;
    return v == p ? (s_loader.iterationNum + v) % m : v;
}

s32 StepCars()
{
    if (Enter(STEP_CARS)) {
        s_loader.iterationNum = 0;
        // In demo mode this also rewrites tile ports, so it has to run before the tiles below are
        // sorted into human and computer ones.
        s_loader.numAIToActivate = ComputerCarLimit();
        // Drawn once per level, so that neighbouring tiles get successive vehicles instead of
        // unrelated draws.
        s_loader.randOffset = u32(RandomNumberGenerator_GetRandomInteger(0, 36));
        LoadWorldSharePack(&WorldGameData::vehiclePackList, 2);
    }
    if (IsLoadingThreadRunning())
        return STEP_CARS;
    if (s_loader.iterationNum >= World_GetTotalTiles_Car()) {
        World* w = TheWorld();
        // The world gets its collision before World_Init, which clears the sweep numbers through
        // this very handle.
        w->collision.v = g_worldData.collisionPack->base.v;
        // Back to the defaults, so the next call of LoadWorldProcess starts a new level.
        s_loader = WorldLoader{};
        World_Init();
        World_Refresh();
        return LOAD_DONE;
    }
    // The counter moves on before the tile is handled, so every early return below goes on to the
    // next tile, and RandomVehicle sees 1 for the first.
    TileCar* tile = World_GetTileCar(s_loader.iterationNum++);
    if (!tile || tile->info)
        return STEP_CARS;
    const bool demo = GameSettings_DemoMode();
    const bool human = HumanTile(tile);
    u32 vehicle = tile->vehicle;
    if (human) {
        // A person gets the vehicle chosen for the port, a random one in the demo, or the tile's
        // own while g_bLoadingDemoLand is set. A choice of -1 becomes NO_VEHICLE and leaves the
        // tile empty.
        if (demo)
            vehicle = RandomVehicle(tile);
        else if (!g_bLoadingDemoLand)
            vehicle = GameSettings_GetCodeVariable(203, u32(Port_OnlineTilePort(tile)));
    } else if (vehicle == NO_VEHICLE || demo) {
        vehicle = RandomVehicle(tile);
    }
    if (vehicle == NO_VEHICLE)
        return STEP_CARS;
    // Tested after the vehicle, so an empty tile uses up no place. A limit of 2 falls to 1, then
    // 0, and the third computer tile brings it to -1 and gets no car.
    if (!human && --s_loader.numAIToActivate < 0)
        return STEP_CARS;
    const char* name = GameDataName(&WorldGameData::vehiclePackList);
    DataPack* pack = name ? LoadRefreshed(name, DATAPACK_CAR, vehicle) : nullptr;
    tile->vehicle = vehicle;
    if (!pack)
        return Fail("the car pack %s#%u could not be loaded", name ? name : "(none)", vehicle);
    // A tile passed over above keeps a null info and its old vehicle number.
    tile->info.v = Port_PtrToHandle(DataPack_GetScript(pack, vehicle));
    return STEP_CARS;
}

} // namespace

// Meant to be called again and again until it returns LOAD_DONE or LOAD_FAILED, with at most one
// step handler run per call. The name is read only on the entry of the first step, so later calls
// cannot change the level being loaded.
s32 LoadWorldProcess(char* world, s8 /*loaded*/)
{
    switch (s_loader.newLoadingState) {
    case STEP_WORLD: return StepWorld(world);
    case STEP_WORLD_TEXTURE: return StepWorldTexture();
    case STEP_COLLISION: return StepCollision();
    case STEP_SHARE: return StepShare();
    case STEP_ITEMS: return StepItems();
    case STEP_CARS: return StepCars();
    default: return Fail("the loader was left at step %d", s_loader.newLoadingState);
    }
}
