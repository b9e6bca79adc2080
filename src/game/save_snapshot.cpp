// save_snapshot.cpp -- the running level's state that a save of the sibling
// game (game type 1) carries: gathered from the loaded world when the save is
// written, and put back when play starts the level again.
#include <cstring>

#include "components.h"
#include "game_settings.h"
#include "game_states.h"
#include "trigger.h"

namespace {

// Moves the level's changing state between the loaded world and the shared g_GOutpostGameData
// record, in both directions. GameSettings_GatherGameData fills the record and decides through
// bValid whether it holds a snapshot; the two restore functions act only when Snapshotting agrees
// that it does. GatherWorld and RestoreWorld mirror each other table by table, and entry k names
// the same world record on both sides only while they walk the tables in the same order under the
// same limits. The limits below cap how many entries of each table are carried; records past them
// are neither saved nor restored.
constexpr u32 kTimers = 50, kVariables = 50, kCreatures = 200, kItems = 1000, kInstances = 2000, kPaths = 500,
              kCars = 50, kActions = 500;

// bValid alone is not enough: the record counts as a snapshot only while the game type is still 1.
bool Snapshotting() { return GameSettings_GetGameType() == 1 && g_GOutpostGameData.bValid; }

// The human player whose score block the snapshot carries; none unless exactly one plays.
Player* OnlyHuman()
{
    return PlayerManager_PlayerHumanCount() == 1 ? PlayerManager_GetHumanPlayerByIndex(0) : nullptr;
}

// The score block is copied with memcpy in both directions using the size of playerStats, so a
// size mismatch would overrun one side or leave part of the score behind.
static_assert(sizeof(GOutpostGameData::playerStats) == sizeof(PlayerScore));

// Every table and record below comes from the world pack, and both the save
// and its restore write through them: each is checked to lie in the pack first.
template <class T> T* Slot(u32 slots, u32 count, u32 i)
{
    // Resolves in two steps: first the list of `count` handles, then the single record that handle
    // i names. The test of i comes before s[i] is read.
    const u32* s = World_Table<const u32>(slots, count);
    return s && i < count ? World_Table<T>(s[i], 1) : nullptr;
}

template <class Fn> void EachQuadContents(const World& w, Fn fn)
{
    // A quadrant whose contents do not resolve is skipped and the walk goes on with the next one.
    const WorldQuad* quads = World_Table<const WorldQuad>(w.quads, w.numQuads);
    for (u32 q = 0; quads && q < w.numQuads; q++)
        if (const QuadContents* c = World_Table<const QuadContents>(quads[q].contents, 1))
            fn(*c);
}

// Visits the quadrants' items and instances in quadrant order, the first
// `kItems` and `kInstances` of them.
template <class Fn> void EachQuadItem(const World& w, Fn fn)
{
    // The index runs on across quadrants instead of restarting: quadrants holding 3 and 4 items
    // give 0 to 2 and then 3 to 6. Saved item modes are matched to items by this number alone.
    u32 n = 0;
    EachQuadContents(w, [&](const QuadContents& c) {
        QuadItem* items = World_Table<QuadItem>(c.items, c.numItems);
        for (u32 i = 0; items && i < c.numItems && n < kItems; i++)
            fn(items[i], n++);
    });
}
template <class Fn> void EachQuadInstance(const World& w, Fn fn)
{
    u32 n = 0;
    EachQuadContents(w, [&](const QuadContents& c) {
        QuadInstance* inst = World_Table<QuadInstance>(c.instances, c.numInstances);
        for (u32 i = 0; inst && i < c.numInstances && n < kInstances; i++)
            fn(inst[i], n++);
    });
}

f32 CarHealthFraction(const Thing& car)
{
    const CarAInfo* info = reinterpret_cast<const CarA&>(car).vehicleIface.get();
    const CarACollider* collider = info ? info->collider.get() : nullptr;
    // A car without a maximum keeps its raw health rather than a division by zero.
    if (!collider || collider->maxHealth == 0)
        return f32(car.health);
    // Both sides become floats before the division, so 150 health out of 200 gives 0.75.
    return f32(car.health) / f32(collider->maxHealth);
}

void GatherWorld(GOutpostGameData& gd, const World& w)
{
    // Bounded by the snapshot's capacity and by the world's own count. Entries past the world's
    // count, or whose record does not resolve, keep what the snapshot held before.
    for (u32 k = 0; k < kTimers && k < w.numTimers; k++) {
        const WorldTimer* t = Slot<const WorldTimer>(w.timers.v, w.numTimers, k);
        if (!t)
            continue;
        gd.timerTime[k] = t->time;
        // The mode record is separate from the timer and may not resolve; the time is saved either
        // way.
        if (const WorldTimerMode* m = World_Table<const WorldTimerMode>(t->mode.v, 1)) {
            gd.timerMode[k][0] = m->mode;
            gd.timerMode[k][1] = m->type;
        }
    }
    for (u32 k = 0; k < kVariables && k < w.numVariables; k++) {
        const WorldVariable* v = Slot<const WorldVariable>(w.variables.v, w.numVariables, k);
        if (!v)
            continue;
        gd.variableValue[k] = v->value;
        if (const u8* m = World_Table<const u8>(v->mode.v, 2))
            memcpy(gd.variableMode[k], m, 2);
    }
    const TileCreature* creatures = World_Table<const TileCreature>(w.tileCreatures, w.numTileCreatures);
    for (u32 k = 0; creatures && k < kCreatures && k < w.numTileCreatures; k++)
        gd.creatureMode[k] = u8(creatures[k].spawnable);
    // EachQuadItem stops numbering at kItems, so k needs no bounds test here.
    EachQuadItem(w, [&](QuadItem& item, u32 k) { gd.itemMode[k] = u8(item.mode); });
    EachQuadInstance(w, [&](QuadInstance& inst, u32 k) { gd.instanceMode[k] = u8(inst.mode); });
    const TilePath* paths = World_Table<const TilePath>(w.tilePaths, w.numTilePaths);
    for (u32 k = 0; paths && k < kPaths && k < w.numTilePaths; k++)
        gd.pathEnabled[k] = u8(paths[k].enabled);
    const TileCar* tiles = World_Table<const TileCar>(w.tileCars, w.numTileCars);
    for (u32 k = 0; tiles && k < kCars && k < w.numTileCars; k++) {
        const TileCar& tile = tiles[k];
        gd.carMode[k] = u8(tile.mode);
        // A live car is recorded where it stands now. Without one, the tile's own start position
        // and health are kept.
        if (const Thing* car = tile.car.get()) {
            gd.carPos[k][0] = car->pos().x;
            gd.carPos[k][1] = car->pos().y;
            gd.carPos[k][2] = car->pos().z;
            // This goes into the same array as tile.health below, and RestoreWorld writes either
            // one back to tile.health.
            gd.carHealth[k] = CarHealthFraction(*car);
            gd.carSpawned[k] = 1;
        } else {
            gd.carPos[k][0] = tile.pos.x;
            gd.carPos[k][1] = tile.pos.y;
            gd.carPos[k][2] = tile.pos.z;
            gd.carHealth[k] = tile.health;
            gd.carSpawned[k] = 0;
        }
    }
}

void RestoreWorld(const GOutpostGameData& gd, const World& w)
{
    for (u32 k = 0; k < kTimers && k < w.numTimers; k++) {
        WorldTimer* t = Slot<WorldTimer>(w.timers.v, w.numTimers, k);
        if (!t)
            continue;
        t->time = gd.timerTime[k];
        if (WorldTimerMode* m = World_Table<WorldTimerMode>(t->mode.v, 1)) {
            m->mode = gd.timerMode[k][0];
            m->type = gd.timerMode[k][1];
        }
    }
    for (u32 k = 0; k < kVariables && k < w.numVariables; k++) {
        WorldVariable* v = Slot<WorldVariable>(w.variables.v, w.numVariables, k);
        if (!v)
            continue;
        v->value = gd.variableValue[k];
        if (u8* m = World_Table<u8>(v->mode.v, 2))
            memcpy(m, gd.variableMode[k], 2);
    }
    TileCreature* creatures = World_Table<TileCreature>(w.tileCreatures, w.numTileCreatures);
    for (u32 k = 0; creatures && k < kCreatures && k < w.numTileCreatures; k++)
        creatures[k].spawnable = gd.creatureMode[k];
    // Relies on the quadrants and their item counts being the same as when the modes were
    // gathered; otherwise the modes land on other items.
    EachQuadItem(w, [&](QuadItem& item, u32 k) { item.mode = gd.itemMode[k]; });
    EachQuadInstance(w, [&](QuadInstance& inst, u32 k) { inst.mode = gd.instanceMode[k]; });
    TilePath* paths = World_Table<TilePath>(w.tilePaths, w.numTilePaths);
    for (u32 k = 0; paths && k < kPaths && k < w.numTilePaths; k++)
        paths[k].enabled = gd.pathEnabled[k];
    TileCar* tiles = World_Table<TileCar>(w.tileCars, w.numTileCars);
    // Only the start tile is written, not a car. For a car that was live at the save, the tile's
    // position becomes the place where the car stood.
    for (u32 k = 0; tiles && k < kCars && k < w.numTileCars; k++) {
        TileCar& tile = tiles[k];
        tile.mode = gd.carMode[k];
        tile.pos.x = gd.carPos[k][0];
        tile.pos.y = gd.carPos[k][1];
        tile.pos.z = gd.carPos[k][2];
        tile.health = gd.carHealth[k];
        tile.spawned = gd.carSpawned[k];
    }
}

} // namespace

void GameSettings_GatherGameData()
{
    if (GameSettings_GetGameType() == 1) {
        GOutpostGameData& gd = g_GOutpostGameData;
        StateProgressionManager_GetProgressionID(&gd.progressionID, &gd.progression);
        // The pending block reset decides whether this is a full snapshot or only a progression
        // record.
        gd.bValid = g_codeVariables.blockReset;
        if (gd.bValid) {
            // With no human player, or with several, playerStats is left as it was.
            if (Player* player = OnlyHuman())
                memcpy(gd.playerStats, Player_Score(player), sizeof gd.playerStats);
            Trigger_SaveActions(gd.actions, kActions);
            if (const World* w = g_worldData.world.get())
                GatherWorld(gd, *w);
            gd.item = 0;
            gd.vehicle = g_codeVariables.playerVehicle[0];
        } else {
            // Without a snapshot the stored progression moves one on: a reported 4 is saved as 5.
            gd.progression++;
        }
    }
    // Cleared for every game type, so a request for a snapshot lasts for one call only.
    g_codeVariables.blockReset = 0;
}

void GameSettings_RestoreGameData()
{
    if (!Snapshotting())
        return;
    const GOutpostGameData& gd = g_GOutpostGameData;
    Trigger_RestoreActions(gd.actions, kActions);
    if (const World* w = g_worldData.world.get())
        RestoreWorld(gd, *w);
    // GatherWorld has no part in these two; they go back to the code variables of player 0, and
    // the item is always the 0 stored at gathering.
    g_codeVariables.playerItem[0] = gd.item;
    g_codeVariables.playerVehicle[0] = gd.vehicle;
}

// Needs exactly one human player at the time of the call, so it has to run once that player
// exists. GameSettings_RestoreGameData itself looks up no player.
void GameSettings_RestorePlayerStats()
{
    // Only a snapshot has a score block; any other game data would wipe the player's.
    if (!Snapshotting())
        return;
    if (Player* player = OnlyHuman())
        memcpy(Player_Score(player), g_GOutpostGameData.playerStats, sizeof g_GOutpostGameData.playerStats);
}
