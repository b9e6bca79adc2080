// script_cars.cpp -- the script actions that change who is in the level:
// the cars of start tiles (spawned, removed, killed, held, freed, their
// drivers' scripts swapped, weapons taken, items given), item spawners
// switched on and off, and the creatures of creature tiles.
#include "component_watch.h"
#include "components.h"
#include "data_pack.h"
#include "data_span.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "math3d.h"
#include "script_values.h"
#include "thing_kinds.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "trigger.h"
#include "world.h"

namespace {

// Carries out the script actions that act on start tiles, item spawners and creature tiles. Each
// action receives a block of words holding its settings, a count and that many record handles, and
// ForEachListed turns the handles into records. A tile or spawner record outlives the thing it
// produced, so the code changes both: the live car, item or creature, and the fields that decide
// what the record does next. ChangeCarMode is the hub for cars and calls SpawnCar when a tile has
// none, while items to be given come from SpawnerItem or RecordItem.
constexpr f32 kSpawnLift = 10.0f;
constexpr u32 kFirstRecordHandle = 1000; // below: a script id of the level's item pack
constexpr u32 RACK_FLAG_STOWED = 0x400000;
constexpr u32 ITEM_FLAG_LANDED = 0x1;
constexpr u8 ITEM_TYPE_FOLLOWS_VEHICLE = 7;

// Handle 0 stands for nothing throughout, so a null pointer is turned into 0 here without a
// conversion.
u32 H(const void* p) { return p ? Port_PtrToHandle(p) : 0; }

// Records named by words of records: pack words name pack data only, and a
// word that names nothing reads as nothing rather than stopping the game.
template <class T> T* Live(const void* owner, u32 h) { return const_cast<T*>(DataSpan_Word<T>(owner, h)); }

/** Each record of the list of `count` handles at word `at`, in order. */
template <class T, class Each> void ForEachListed(const u32* data, u32 at, Each each)
{
    // With `at` 1 and the block {mode, 2, h0, h1}, the count is word 1 and the handles are words 2
    // and 3. A handle that names no record is skipped without ending the list.
    for (u32 i = 0; i < data[at]; i++)
        if (T* r = Tac_Record<T>(data[at + 1 + i]))
            each(r);
}

Player* PlayerOf(const CarA* car) { return Live<Player>(car, car->base.player.v); }
Thing* SlaveOf(CarA* car, s32 type) { return ThingManagerList_GetByType(&car->motionState.slaves, type); }

s32 WeaponAmmo(const ItemRecord* item)
{
    const WeaponInfo* weapon = DataSpan_Word<WeaponInfo>(item, item->weapon);
    return weapon ? weapon->ammo : 0;
}

u32 SpawnScript(const TileCar* tile, const CarAInfo* info)
{
    // At difficulty 0 the tile's first script wins over the car's first. At 1 to 3 the tile's
    // script for that level wins, and the car's is used only if the car also has a first script.
    // For any other value the tile is ignored and the first one set among the car's first three is
    // taken. A result of 0 means no script.
    const s32 d = GameSettings_GetDifficulty();
    if (d == 0)
        return tile->scripts[0].v ? tile->scripts[0].v : info->aiScripts[0].v;
    if (d >= 1 && d <= 3) {
        if (tile->scripts[d])
            return tile->scripts[d].v;
        return info->aiScripts[0].v ? info->aiScripts[d].v : 0;
    }
    for (u32 i = 0; i < 3; i++)
        if (info->aiScripts[i])
            return info->aiScripts[i].v;
    return 0;
}

void SpawnCar(TileCar* tile)
{
    const CarAInfo* info = Live<CarAInfo>(tile, tile->info.v);
    if (!info)
        return;
    // The player is made before the car because the car's parameters carry its handle.
    Player* player = TileCar_NewAIPlayer(tile, SpawnScript(tile, info));
    if (!player)
        return;
    CarAParams params{};
    TileCar_CarParams(tile, &params);
    params.player.v = H(player);
    Thing* car = ThingManager_VORDA_CreateThing(THING_CAR, &params);
    tile->car = H32<Thing>::From(car);
    if (!car) {
        // The player was made for this car alone, so it is removed when the car cannot be created.
        PlayerManager_RemovePlayer(player);
        return;
    }
    car->trigger = H(tile);
    Player_SetThing(player, car);
    Player_SetName(player, -1, "AI");
    player->tileCar = H(tile);
    player->aiScripts = tile->info.v;
    if (const ItemRecord* item = Live<ItemRecord>(tile, tile->item.v))
        if (Thing* rack = SlaveOf(reinterpret_cast<CarA*>(car), THING_RACK)) {
            // The rack is emptied before the tile's item goes in, and the item starts with the
            // ammo of its weapon record, or 0 if it has none.
            WildCardRack_JettisonAll(rack);
            WildCardRack_Add(rack, const_cast<ItemRecord*>(item), s16(WeaponAmmo(item)));
        }
}

void ChangeCarMode(TileCar* tile, u32 mode)
{
    CarA* car = Tac_TileCar(tile);
    // Without a live car only the modes that bring one in do anything, and a dynamic tile does not
    // spawn from here.
    if (!car) {
        if ((mode == TAC_ON || mode == TAC_SPAWN) && !tile->dynamic)
            SpawnCar(tile);
        return;
    }
    // Fetched before the switch because TAC_OFF still needs the player after the car has been
    // released.
    Player* player = PlayerOf(car);
    switch (mode) {
    case TAC_OFF: {
        // Paused, the release fires no vehicle-killed triggers.
        const u8 paused = Trigger_IsTACSystemPaused();
        Trigger_PauseTACSystem(1);
        // TileCar_CarParams reads this position, so the next car of this tile starts where this
        // one was removed.
        tile->pos = car->base.pos();
        CarA_Release(&car->base);
        if (player)
            PlayerManager_RemovePlayer(player);
        tile->car = {};
        // Puts back the earlier state instead of simply resuming, so a system that was already
        // paused stays paused.
        Trigger_PauseTACSystem(s8(paused));
        break;
    }
    case TAC_ON:
    // With a car present nothing is spawned; both modes only clear the bit that TAC_AI_HOLD sets.
    case TAC_SPAWN:
        if (player)
            player->flags &= ~1u;
        break;
    case TAC_KILL: {
        // Unlike TAC_OFF, the end event runs before the release, the triggers are not paused and
        // the tile keeps its old position.
        Thing_ProcessEndEvent(&car->base, const_cast<CarACollider*>(Script_CarCollider(car)), nullptr, nullptr);
        CarA_Release(&car->base);
        break;
    }
    case TAC_AI_HOLD:
        if (player)
            player->flags |= 1u;
        break;
    default:
        break;
    }
}

// The item a spawner gives: its live one, or one made now at its place.
Thing* SpawnerItem(QuadItem* spawner)
{
    const ItemRecord* rec = Live<ItemRecord>(spawner, spawner->record.v);
    // For this type, any car still carrying the item of this spawner loses it first, so the live
    // item found below can go to another car. The carried item's trigger handle is what ties it to
    // the spawner.
    if (rec && rec->type == ITEM_TYPE_FOLLOWS_VEHICLE) {
        for (u32 i = 0; Player* p = PlayerManager_GetPlayerByIndex(i); i++) {
            Thing* vehicle = Tac_LiveThing(p->vehicle.v, THING_CAR);
            if (!vehicle || !Thing_IsKind(vehicle, g_carAVTable))
                continue;
            CarA* car = reinterpret_cast<CarA*>(vehicle);
            Thing* carried = SlaveOf(car, THING_ITEM);
            if (carried && carried->trigger == H(spawner))
                ThingManagerList_Remove(&car->motionState.slaves, carried);
        }
    }
    // A live item is reused, so a spawner never gets a second one while the first exists.
    if (Thing* live = Tac_LiveThing(spawner->thing.v, THING_ITEM))
        return live;
    if (!rec)
        return nullptr;
    Thing* item = FileStreaming_SpawnQuadItem(spawner, rec);
    // The link back to the spawner is set only when the spawner has a respawn time.
    if (item && spawner->respawn)
        reinterpret_cast<ItemThing*>(item)->spawner.v = H(spawner);
    return item;
}

// An item made from a record: a script id of the level's item pack, or the record's handle.
Thing* RecordItem(u32 which)
{
    const ItemRecord* rec = nullptr;
    if (which < kFirstRecordHandle) {
        const WorldGameData* data = World_GetGameData();
        const char* name = data ? World_PackName(data->itemPack) : nullptr;
        // Each step of the chain from pack name to slot, pack and record may fail, and a failure
        // passes down as -1 or null until rec ends up null.
        const s32 slot = name ? FileStreaming_GetPackID(name, DATAPACK_ITEM, which) : -1;
        DataPack* pack = slot >= 0 ? FileStreaming_InitializeDataPack(u32(slot), DATAPACK_ITEM, 1) : nullptr;
        rec = pack ? static_cast<const ItemRecord*>(DataPack_GetScript(pack, which)) : nullptr;
    } else {
        rec = Tac_Record<ItemRecord>(which);
    }
    if (!rec)
        return nullptr;
    ItemParams params{};
    params.quat = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
    // There is no spawner to take a place from, so the item is made at the world origin, raised by
    // the record's height.
    params.pos = Vector4{0.0f, rec->height, 0.0f, 1.0f};
    params.record.v = H(rec);
    Thing* item = ThingManager_VORDA_CreateThing(THING_ITEM, &params);
    if (item)
        item->flags |= ITEM_FLAG_LANDED;
    return item;
}

void TakeItem(QuadItem* spawner)
{
    // The item has to be released before spawner->thing is cleared, since that handle is the way
    // to find it.
    if (Thing* item = Tac_LiveThing(spawner->thing.v, THING_ITEM))
        Thing_ReleaseOp(item);
    spawner->timer = spawner->respawn;
    spawner->thing = {};
}

} // namespace

void TileCar_CarParams(const TileCar* tile, CarAParams* params)
{
    params->pos = tile->pos;
    // Only the parameters are raised, not the tile: a tile at height 2 puts its car at 12.
    params->pos.y += kSpawnLift;
    Matrix4 m{};
    SetOrientation(&m, tile->rotY, tile->rotX, tile->rotZ);
    SubMatrixToQuaternion(&m, &params->quat);
    // The player handle is left to the caller; SpawnCar fills it in separately.
    params->info.v = tile->info.v;
}

Player* TileCar_NewAIPlayer(const TileCar* tile, u32 script)
{
    AIPlayerParams ai{};
    ai.script = script;
    // The AI takes squared distances, so a nearDist of 30 is passed as 900.
    ai.nearSq = tile->nearDist * tile->nearDist;
    ai.farSq = tile->farDist * tile->farDist;
    ai.dynamic = tile->dynamic;
    ai.kind = 0;
    return PlayerManager_NewAIPlayer(&ai);
}

s32 ActionItemChangeMode(u32* data)
{
    WatchCall("ActionItemChangeMode");
    if (!data)
        return 1;
    const u32 mode = data[0];
    ForEachListed<QuadItem>(data, 1, [mode](QuadItem* spawner) {
        // Toggling stores the resulting state, never the toggle token itself. Any state other than
        // QUAD_ITEM_ON counts as off and is switched on.
        if (mode == TAC_TOGGLE) {
            if (spawner->mode == QUAD_ITEM_ON) {
                spawner->mode = QUAD_ITEM_OFF;
                if (spawner->thing)
                    TakeItem(spawner);
            } else {
                spawner->mode = QUAD_ITEM_ON;
                spawner->timer = 1;
            }
            return;
        }
        spawner->mode = mode;
        if (mode == TAC_ON)
            spawner->timer = 1;
        else if (mode == TAC_OFF && spawner->thing)
            TakeItem(spawner);
    });
    return 1;
}

s32 ActionVehicleChangeMode(u32* data)
{
    WatchCall("ActionVehicleChangeMode");
    if (!data)
        return 1;
    const u32 mode = data[0];
    ForEachListed<TileCar>(data, 1, [mode](TileCar* tile) {
        // The tile's mode is stored afterwards whatever happened, even if no car could be spawned.
        ChangeCarMode(tile, mode);
        tile->mode = mode;
    });
    return 1;
}

s32 ActionSwapAIScript(u32* data)
{
    WatchCall("ActionSwapAIScript");
    if (!data)
        return 1;
    // Words 0 to 3 are the scripts for the four difficulties, so the count is word 4 and the tiles
    // start at word 5.
    ForEachListed<TileCar>(data, 4, [data](TileCar* tile) {
        // Stored on the tile even when no car is live, so that cars spawned later pick the new
        // scripts up through SpawnScript.
        for (u32 i = 0; i < 4; i++)
            tile->scripts[i].v = data[i];
        CarA* car = Tac_TileCar(tile);
        Player* player = car ? PlayerOf(car) : nullptr;
        if (!player)
            return;
        const s32 d = GameSettings_GetDifficulty();
        // A difficulty outside 0 to 3 has no word in the block; the driver then keeps its script
        // but is still reset.
        if (d >= 0 && d <= 3)
            player->aiScript = data[d];
        AI_Car_Reset(player);
    });
    return 1;
}

s32 ActionVehicleRemoveItem(u32* data)
{
    WatchCall("ActionVehicleRemoveItem");
    if (!data)
        return 1;
    const u32 which = data[0];
    ForEachListed<TileCar>(data, 1, [which](TileCar* tile) {
        CarA* car = Tac_TileCar(tile);
        if (!car)
            return;
        Thing* rack = SlaveOf(car, THING_RACK);
        if (which == 0 && rack)
            WildCardRack_JettisonAll(rack);
        else if (which == 1)
            Thing_ReleaseOp(SlaveOf(car, THING_ITEM));
        // Runs for every value of `which`, so the rack is shown again even when only the item was
        // released.
        if (rack)
            rack->flags &= ~(THING_FLAG_HIDDEN | RACK_FLAG_STOWED);
    });
    return 1;
}

s32 ActionVehicleGiveItem(u32* data)
{
    WatchCall("ActionVehicleGiveItem");
    if (!data)
        return 0;
    Thing* item = nullptr;
    // Word 0 picks the source named by word 1: 1 makes an item from a record, 0 takes the one of a
    // spawner. The count follows in word 2.
    if (data[0] == 1) {
        item = RecordItem(data[1]);
    } else if (data[0] == 0) {
        if (QuadItem* spawner = Tac_Record<QuadItem>(data[1]))
            item = SpawnerItem(spawner);
    }
    // Returns 0 when there is nothing to give, where the other actions here report 1 even if
    // nothing changed.
    if (!item)
        return 0;
    // One item serves the whole list: every listed car is offered the same thing, in order.
    ForEachListed<TileCar>(data, 2, [item](TileCar* tile) {
        if (CarA* car = Tac_TileCar(tile))
            CarA_ProcessItemPickup(car, reinterpret_cast<ItemThing*>(item));
    });
    return 1;
}

s32 ActionCreatureChangeMode(u32* data)
{
    WatchCall("ActionCreatureChangeMode");
    if (!data)
        return 1;
    const u32 mode = data[0];
    ForEachListed<TileCreature>(data, 1, [mode](TileCreature* tile) {
        // May be null when no creature is live; the spawnable flag is still updated in that case.
        auto* creature = reinterpret_cast<Creature*>(Tac_LiveThing(tile->creature.v, THING_CREATURE));
        switch (mode) {
        case TAC_OFF:
        case TAC_REMOVE:
            tile->spawnable = 0;
            if (creature) {
                // The tile lets go of the creature before the release, so it no longer names it
                // while that runs.
                tile->creature = {};
                Creature_Release(&creature->base);
            }
            break;
        case TAC_ON:
            tile->spawnable = 1;
            break;
        case TAC_KILL:
        case TAC_KILL_HIDDEN:
            // The two kill modes differ only here: after TAC_KILL_HIDDEN the tile may spawn again,
            // after TAC_KILL it may not.
            tile->spawnable = mode == TAC_KILL_HIDDEN ? 1 : 0;
            if (creature) {
                tile->creature = {};
                Creature_MotionStateInitDeath(creature);
            }
            break;
        default:
            break;
        }
    });
    return 1;
}
