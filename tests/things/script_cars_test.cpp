// The script actions on start-tile cars, item spawners and creature tiles,
// with the calls they make on cars, players, racks and creatures recorded.
#include <algorithm>
#include <vector>

#include "car_info_builder.h"
#include "game_settings.h"
#include "script_level.h"
#include "thing_ops.h"
#include "thing_pools.h"
#include "trigger.h"

namespace {

class ScriptCars : public ScriptLevel {
protected:
    void SetUp() override
    {
        ScriptLevel::SetUp();
        // Comes after the level is built, so calls made while building it are not counted in a
        // test.
        StandIn_Reset();
        difficulty_ = g_generalGameSettings.difficulty;
    }
    void TearDown() override
    {
        // A hook may have captured locals of the test body, which are gone by now. It is dropped
        // before the base teardown can make a recorded call.
        StandIn_SetCallHook({});
        Trigger_PauseTACSystem(0);
        g_generalGameSettings.difficulty = difficulty_;
        ScriptLevel::TearDown();
    }
    // Compares whole strings, so a call recorded with its arguments has to be asked for with the
    // same arguments.
    static int Count(const std::string& what) { return int(std::count(StandIn_Calls().begin(), StandIn_Calls().end(), what)); }
    // An item thing lying in the level, made from `rec`.
    ItemThing* LyingItem(ItemRecord* rec)
    {
        ItemParams p{};
        p.quat = Quaternion{0, 0, 0, 1};
        p.pos = Vector4{0, 1, 0, 1};
        p.record.v = H(rec);
        Thing* t = ThingManager_VORDA_CreateThing(THING_ITEM, &p);
        EXPECT_NE(t, nullptr);
        return reinterpret_cast<ItemThing*>(t);
    }
    // A new car with its player on tile i, in place of the one there.
    CarA* FreshCar(u32 i)
    {
        // Cars released by an earlier case still hold their slots until they are returned; without
        // this step the creation below could find the pool full.
        ThingManager_ReturnReleased(&g_thingManager_VORDA.activeList);
        Thing* t = ThingManager_VORDA_CreateThing(THING_CAR, TestEnv::TestCarParams());
        EXPECT_NE(t, nullptr);
        t->mtxRows = g_identity;
        // The car, the player and the tile are linked by hand in both directions, because the
        // actions start at the tile and go through the car to its player.
        t->player.v = H(players_[i]);
        players_[i]->vehicle.v = H(t);
        tiles_[i].car = H32<Thing>::From(t);
        return reinterpret_cast<CarA*>(t);
    }
    // A zero handle becomes null here instead of being resolved, so a test can ask for an empty
    // field.
    template <class T> static T* Resolve(u32 h) { return h ? Port_Resolve<T>(h) : nullptr; }
    s32 difficulty_ = 0;
};

TEST_F(ScriptCars, ModesOnATileWithACar)
{
    struct Case {
        u32 mode;
        bool hasPlayer;
        bool released, tileKeepsCar, removesPlayer;
        u32 playerFlags; // bit 0 afterwards
    };
    // Turning a tile off releases the car, empties the tile and removes the player if there is
    // one. A kill releases the car too, but the tile keeps its handle and the player stays. The
    // player's flag starts at 1, so a 0 in the last column means the mode cleared it.
    const Case cases[] = {
        {TAC_OFF, true, true, false, true, 1},     {TAC_OFF, false, true, false, false, 0},
        {TAC_ON, true, false, true, false, 0},     {TAC_SPAWN, true, false, true, false, 0},
        {TAC_KILL, true, true, true, false, 1},    {TAC_AI_HOLD, true, false, true, false, 1},
        {TAC_AI_HOLD, false, false, true, false, 0}, {TAC_PAUSE, true, false, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.hasPlayer ? "" : " without a player"));
        StandIn_Calls().clear();
        CarA* car = FreshCar(0);
        car->base.pos() = Vector4{3, 4, 5, 1};
        players_[0]->flags = 1;
        if (!c.hasPlayer)
            car->base.player = {};
        // A value that no case uses, so the mode found afterwards must have been written by the
        // action.
        tiles_[0].mode = 77;
        bool pausedAtRemoval = false;
        // The pause lasts only during the removal, so it has to be sampled from inside that call;
        // afterwards it is already undone.
        StandIn_SetCallHook([&](const std::string& call) {
            if (call == "PlayerManager_RemovePlayer")
                pausedAtRemoval = Trigger_IsTACSystemPaused() != 0;
        });
        // The words are the mode, the number of tiles and one handle for each tile.
        u32* data = Block({c.mode, 1, Tile(0)});
        EXPECT_EQ(ActionVehicleChangeMode(data), 1);
        EXPECT_EQ(tiles_[0].mode, c.mode);
        EXPECT_EQ((car->base.flags & THING_FLAG_RELEASED) != 0, c.released);
        EXPECT_EQ(tiles_[0].car.v, c.tileKeepsCar ? H(car) : 0u);
        EXPECT_EQ(Count("PlayerManager_RemovePlayer"), c.removesPlayer ? 1 : 0);
        // A car without a player cannot lead the action to this one, so its flag says nothing in
        // those cases.
        if (c.hasPlayer) {
            EXPECT_EQ(players_[0]->flags & 1u, c.playerFlags);
        }
        if (c.mode == TAC_OFF) {
            // The next spawn starts where the car stood; the removal ran paused, and the pause is undone.
            EXPECT_EQ(tiles_[0].pos.x, 3.0f);
            EXPECT_EQ(tiles_[0].pos.z, 5.0f);
            EXPECT_EQ(pausedAtRemoval, c.removesPlayer);
            EXPECT_EQ(Trigger_IsTACSystemPaused(), 0);
        }
        // The tile had its car when the action ran, so even the spawn mode must not bring in a new
        // driver.
        EXPECT_EQ(Count("PlayerManager_NewAIPlayer"), 0);
        StandIn_SetCallHook({}); // it holds this case's flag
    }
    // A pause already on stays on.
    Trigger_PauseTACSystem(1);
    // The action has to put back the pause state it found and not simply switch it off.
    ActionVehicleChangeMode(Block({TAC_OFF, 1, Tile(1)}));
    EXPECT_NE(Trigger_IsTACSystemPaused(), 0);
}

TEST_F(ScriptCars, ATileWithoutACarSpawnsAComputerCarWithItsItem)
{
    WeaponInfo weapon{};
    weapon.ammo = 0x12345; // kept as its low 16 bits
    ItemRecord* item = New<ItemRecord>();
    WeaponInfo* w = New<WeaponInfo>();
    *w = weapon;
    item->weapon = H32<WeaponInfo>::From(w);
    CarAInfo* info = NewCarInfo();
    info->aiScripts[0].v = 70;
    TileCar& tile = tiles_[1];
    // Releasing the car does not clear the tile's handle, so the tile is emptied by hand in the
    // next line.
    Thing_ReleaseOp(&Car(1)->base);
    tile.car = {};
    tile.info = H32<CarAInfo>::From(info);
    tile.pos = Vector4{1, 2, 3, 1};
    tile.nearDist = 3.0f;
    tile.item = H32<ItemRecord>::From(item);
    g_generalGameSettings.difficulty = 0;

    // Dynamic tiles wait for their own spawn; other modes do nothing without a car.
    for (u32 mode : {u32(TAC_KILL), u32(TAC_AI_HOLD), u32(TAC_OFF)}) {
        // The mode is stored even though there is no car for it to act on.
        ActionVehicleChangeMode(Block({mode, 1, Tile(1)}));
        EXPECT_EQ(tile.mode, mode);
    }
    tile.dynamic = 1;
    ActionVehicleChangeMode(Block({TAC_ON, 1, Tile(1)}));
    EXPECT_EQ(tile.car.v, 0u);
    EXPECT_EQ(Count("PlayerManager_NewAIPlayer"), 0);

    tile.dynamic = 0;
    // The counts below must cover this one spawn and nothing from the refused attempts before it.
    StandIn_Calls().clear();
    ActionVehicleChangeMode(Block({TAC_SPAWN, 1, Tile(1)}));
    EXPECT_EQ(tile.mode, u32(TAC_SPAWN));
    Thing* car = Resolve<Thing>(tile.car.v);
    ASSERT_NE(car, nullptr);
    const CarAParams& made = StandIn_LastCarParams();
    // The tile lies at y = 2, so the car is made at 12.
    EXPECT_EQ(made.pos.y, 12.0f) << "ten above the tile";
    EXPECT_EQ(made.info.v, H(info));
    Player* p = Resolve<Player>(car->player.v);
    ASSERT_NE(p, nullptr);
    // The new car is given its player at creation, and the car then leads back to that same
    // player.
    EXPECT_EQ(made.player.v, H(p));
    EXPECT_EQ(p->aiScript, 70u) << "difficulty 0 falls back on the car's first script";
    EXPECT_STREQ(p->name, "AI");
    EXPECT_EQ(p->tileCar, Tile(1));
    EXPECT_EQ(p->aiScripts, H(info));
    EXPECT_EQ(car->trigger, Tile(1));
    EXPECT_EQ(Count("WildCardRack_JettisonAll"), 1);
    EXPECT_EQ(Count("WildCardRack_Add"), 2) << "the car's own start item, then the tile's after the jettison";
    u32 given = 0;
    s32 ammo = 0;
    StandIn_LastRackItem(&given, &ammo);
    EXPECT_EQ(given, H(item));
    // The weapon's 0x12345 loses its top digit when cut to 16 bits.
    EXPECT_EQ(ammo, 0x2345);
    // A record without a weapon gives no ammunition.
    Thing_ReleaseOp(car);
    tile.car = {};
    // The item itself is still given. Its missing weapon must read as 0 rounds rather than be
    // followed.
    item->weapon = {};
    ActionVehicleChangeMode(Block({TAC_ON, 1, Tile(1)}));
    StandIn_LastRackItem(&given, &ammo);
    EXPECT_EQ(ammo, 0);
    car = Resolve<Thing>(tile.car.v);
    ASSERT_NE(car, nullptr);

    // A full car pool gives the player back and leaves the tile empty.
    Thing_ReleaseOp(car);
    tile.car = {};
    // Cleared first, so the removal counted below is the one caused by the failed spawn.
    StandIn_Calls().clear();
    // The player is made before the car, so with no car slot left there is a player to give back.
    TestEnv::SpendPool(THING_CAR);
    ActionVehicleChangeMode(Block({TAC_ON, 1, Tile(1)}));
    EXPECT_EQ(tile.car.v, 0u);
    EXPECT_EQ(Count("PlayerManager_RemovePlayer"), 1);
    EXPECT_EQ(tile.mode, u32(TAC_ON));
}

TEST_F(ScriptCars, SpawnScriptByDifficulty)
{
    struct Case {
        s32 difficulty;
        u32 tileScript; // at the difficulty's slot (slot 0 for other difficulties)
        u32 info0;      // the car's script for difficulty 0
        u32 want;
    };
    // The car's scripts are 10 + slot, except slot 0, given per case.
    const Case cases[] = {
        {0, 5, 10, 5}, {0, 0, 10, 10}, {2, 7, 10, 7}, {2, 0, 10, 12}, {2, 0, 0, 0}, {4, 5, 0, 11}, {4, 0, 10, 10},
    };
    // The tile's own script wins where its slot is filled: 5 at difficulty 0, 7 at difficulty 2.
    // An empty slot falls back on the car's, so difficulty 2 gives 10 + 2 = 12, but 0 if the car's
    // first script is 0. Difficulty 4 has no slot: the tile's 5 is ignored, and the car gives its
    // first script, or 11 from slot 1 when the first is 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "difficulty " << c.difficulty << " tile " << c.tileScript << " info " << c.info0);
        CarAInfo* info = NewCarInfo();
        for (u32 i = 0; i < 4; i++)
            info->aiScripts[i].v = i ? 10 + i : c.info0;
        TileCar& tile = tiles_[1];
        // The player is reached through the car, so it is removed before the car is released.
        if (Thing* old = Resolve<Thing>(tile.car.v)) {
            PlayerManager_RemovePlayer(Resolve<Player>(old->player.v)); // four computer drivers at most
            Thing_ReleaseOp(old);
        }
        ThingManager_ReturnReleased(&g_thingManager_VORDA.activeList);
        // A tile that still named the old car would be treated as occupied, and nothing would be
        // spawned.
        tile = TileCar{};
        tile.info = H32<CarAInfo>::From(info);
        tile.scripts[c.difficulty >= 0 && c.difficulty <= 3 ? c.difficulty : 0].v = c.tileScript;
        g_generalGameSettings.difficulty = c.difficulty;
        ActionVehicleChangeMode(Block({TAC_ON, 1, Tile(1)}));
        Thing* car = Resolve<Thing>(tile.car.v);
        ASSERT_NE(car, nullptr);
        EXPECT_EQ(Resolve<Player>(car->player.v)->aiScript, c.want);
    }
}

TEST_F(ScriptCars, SwapScriptsAndRemoveWeaponsOrTheCarriedItem)
{
    g_generalGameSettings.difficulty = 2;
    // Four scripts come first, then a count of two tiles. The second tile is 0 and must be passed
    // over.
    ActionSwapAIScript(Block({1, 2, 3, 4, 2, Tile(0), 0}));
    std::vector<u32> scripts;
    for (H32<AICarScript> s : tiles_[0].scripts)
        scripts.push_back(s.v);
    EXPECT_EQ(scripts, (std::vector<u32>{1, 2, 3, 4}));
    // Difficulty 2 selects the third script of the new set, and the driver already on the tile
    // gets it at once.
    EXPECT_EQ(players_[0]->aiScript, 3u);
    EXPECT_EQ(Count("AI_Car_Reset"), 1);

    Thing* rack = ThingManagerList_GetByType(&Car(0)->motionState.slaves, THING_RACK);
    ASSERT_NE(rack, nullptr);
    ItemRecord* rec = New<ItemRecord>();
    Thing* carried = &LyingItem(rec)->base;
    // A thing carries its own list link, so it has to leave the active list before it joins the
    // car's.
    ThingManagerList_Remove(&g_thingManager_VORDA.activeList, carried);
    ThingManagerList_Append(&Car(0)->motionState.slaves, carried);
    struct Case {
        u32 which;
        int jettisons;
        bool itemReleased;
    };
    // The call count is never cleared between these cases, so they build on each other. The value
    // 2 removes nothing, 0 jettisons the weapons, and 1 releases the item without a second
    // jettison.
    for (const Case& c : {Case{2, 0, false}, Case{0, 1, false}, Case{1, 1, true}}) {
        SCOPED_TRACE(c.which);
        // Two of these bits must be cleared by the action and 0x4 must survive. The check after
        // each case holds even for the value that removes nothing.
        rack->flags |= THING_FLAG_HIDDEN | 0x400000 | 0x4;
        ActionVehicleRemoveItem(Block({c.which, 1, Tile(0)}));
        EXPECT_EQ(Count("WildCardRack_JettisonAll"), c.jettisons);
        EXPECT_EQ((carried->flags & THING_FLAG_RELEASED) != 0, c.itemReleased);
        EXPECT_EQ(rack->flags & (THING_FLAG_HIDDEN | 0x400000 | 0x4), 0x4u) << "shown again";
    }
}

TEST_F(ScriptCars, SpawnerModes)
{
    struct Case {
        u32 before;
        u32 mode;
        bool lyingItem;
        u32 after;
        s32 timer;
    };
    // Switching on sets the timer to 1. Switching off loads it with the respawn time of 4000 only
    // if an item was lying there, otherwise the 99 stays. A toggle from mode 2 counts as switching
    // on. The kill mode is merely stored and leaves item and timer alone.
    const Case cases[] = {
        {QUAD_ITEM_ON, TAC_TOGGLE, true, QUAD_ITEM_OFF, 4000}, {QUAD_ITEM_OFF, TAC_TOGGLE, false, QUAD_ITEM_ON, 1},
        {2, TAC_TOGGLE, false, QUAD_ITEM_ON, 1},               {QUAD_ITEM_OFF, TAC_ON, false, QUAD_ITEM_ON, 1},
        {QUAD_ITEM_ON, TAC_OFF, true, QUAD_ITEM_OFF, 4000},    {QUAD_ITEM_ON, TAC_OFF, false, QUAD_ITEM_OFF, 99},
        {QUAD_ITEM_ON, TAC_KILL, true, TAC_KILL, 99},
    };
    ItemRecord* rec = New<ItemRecord>();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.before << " action " << c.mode);
        *item_ = QuadItem{};
        item_->mode = c.before;
        item_->respawn = 4000;
        item_->timer = 99;
        ItemThing* lying = nullptr;
        if (c.lyingItem) {
            lying = LyingItem(rec);
            item_->thing.v = Port_PtrToHandle(lying);
            // Spawner and item point at each other, as they would after a real spawn.
            lying->base.trigger = H(item_);
        }
        EXPECT_EQ(ActionItemChangeMode(Block({c.mode, 1, H(item_)})), 1);
        EXPECT_EQ(item_->mode, c.after);
        EXPECT_EQ(item_->timer, c.timer);
        if (lying) {
            // Switching off takes the item away and clears the spawner's handle. In the kill case
            // the item stays, and so does the link.
            const bool taken = c.after == QUAD_ITEM_OFF;
            EXPECT_EQ((lying->base.flags & THING_FLAG_RELEASED) != 0, taken);
            EXPECT_EQ(item_->thing.v, taken ? 0u : H(lying));
        }
    }
}

TEST_F(ScriptCars, GivenItems)
{
    ItemRecord* rec = New<ItemRecord>();
    // An item is made this far above its spawner, so the spawner at y = 1 gives an item at y = 3.
    // The effect stays at y = 1.
    rec->height = 2.0f;
    rec->spawnDebris = 31;
    const std::string give = "CarA_ProcessItemPickup(";

    // A spawner's lying item goes to each listed car in turn; no new one is made.
    item_->record = H32<ItemRecord>::From(rec);
    ItemThing* lying = LyingItem(rec);
    item_->thing.v = Port_PtrToHandle(lying);
    // The helper above has just created an item itself, and that call must not count as one made
    // by the action.
    StandIn_Calls().clear();
    // The words are the kind of source, its handle, the number of tiles and the tiles. The middle
    // one is 0 and is skipped, so three entries give two pickups.
    EXPECT_EQ(ActionVehicleGiveItem(Block({0, H(item_), 3, Tile(0), 0, Tile(1)})), 1);
    EXPECT_EQ(Count(give + std::to_string(H(lying)) + ")"), 2);
    EXPECT_EQ(Count("ThingManager_VORDA_CreateThing(4)"), 0);

    // Without one it is made at the spawner, owned by it, with its spawn effect.
    struct Case {
        s32 respawn;
        u32 spawnerField;
    };
    // The item's trigger names the spawner in both cases, but its spawner field is filled only
    // when there is a respawn time.
    for (const Case& c : {Case{5000, 1}, Case{0, 0}}) {
        SCOPED_TRACE(c.respawn);
        *item_ = QuadItem{};
        item_->record = H32<ItemRecord>::From(rec);
        item_->pos = Vector4{4, 1, 6, 1};
        item_->respawn = c.respawn;
        item_->timer = 77;
        // Also empties the recorded effects, so exactly one belongs to this case.
        StandIn_Reset();
        EXPECT_EQ(ActionVehicleGiveItem(Block({0, H(item_), 1, Tile(1)})), 1);
        ItemThing* made = Resolve<ItemThing>(item_->thing.v);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->base.pos().y, 3.0f);
        EXPECT_EQ(made->base.trigger, H(item_));
        EXPECT_EQ(made->spawner.v, c.spawnerField ? H(item_) : 0u);
        EXPECT_EQ(made->base.flags & 1u, 1u);
        EXPECT_EQ(item_->spawned, 1);
        // The timer was 77, so the 0 shows that the action resets it when it makes the item.
        EXPECT_EQ(item_->timer, 0);
        ASSERT_EQ(StandIn_EventSeqParams().size(), 1u);
        EXPECT_EQ(StandIn_EventSeqParams()[0].debris, 31u);
        EXPECT_EQ(StandIn_EventSeqParams()[0].pos.y, 1.0f);
        EXPECT_EQ(Count(give + std::to_string(H(made)) + ")"), 1);
    }

    // From a record handle; a script id without the level's item pack, an
    // unknown kind or a full pool give nothing.
    StandIn_Reset();
    EXPECT_EQ(ActionVehicleGiveItem(Block({1, H(rec), 1, Tile(0)})), 1);
    // The new item's handle is not known here, so the last call is checked by its beginning: rfind
    // from position 0 matches a prefix.
    EXPECT_EQ(StandIn_Calls().back().rfind(give, 0), 0u);
    EXPECT_EQ(ActionVehicleGiveItem(Block({1, 5, 1, Tile(0)})), 0);
    EXPECT_EQ(ActionVehicleGiveItem(Block({2, H(rec), 1, Tile(0)})), 0);
    // A spawner source with a null handle is refused as well.
    EXPECT_EQ(ActionVehicleGiveItem(Block({0, 0, 1, Tile(0)})), 0);
    TestEnv::SpendPool(THING_ITEM);
    EXPECT_EQ(ActionVehicleGiveItem(Block({1, H(rec), 1, Tile(0)})), 0);
}

TEST_F(ScriptCars, AnItemThatFollowsItsCarIsTakenOffTheCarThatCarriesIt)
{
    ItemRecord* rec = New<ItemRecord>();
    rec->type = 7;
    item_->record = H32<ItemRecord>::From(rec);
    // The item's carrier gets a computer driver, linked through Player_SetThing, before the item
    // is hung on the car.
    Player* p = TestPlayers::Computer();
    ASSERT_NE(p, nullptr);
    Player_SetThing(p, &Car(0)->base);
    ItemThing* carried = LyingItem(rec);
    ThingManagerList_Remove(&g_thingManager_VORDA.activeList, &carried->base);
    ThingManagerList_Append(&Car(0)->motionState.slaves, &carried->base);
    carried->base.trigger = H(item_);
    // The spawner still names the item although a car carries it, so giving from the spawner finds
    // this one and makes no new item.
    item_->thing.v = Port_PtrToHandle(carried);
    EXPECT_EQ(ActionVehicleGiveItem(Block({0, H(item_), 1, Tile(1)})), 1);
    // The item must leave the first car before the second takes it, since it can be linked into
    // one list at a time.
    EXPECT_EQ(ThingManagerList_GetByType(&Car(0)->motionState.slaves, THING_ITEM), nullptr);
    EXPECT_EQ(Count("CarA_ProcessItemPickup(" + std::to_string(H(carried)) + ")"), 1);
    PlayerManager_Init();
}

TEST_F(ScriptCars, CreatureModes)
{
    struct Case {
        u32 mode;
        u32 spawnable;
        bool gone;
        const char* call;
    };
    // Here gone means that the tile lets go of its creature, not that the creature is released.
    // The two removing modes release it directly. The two killing modes start its death instead,
    // so it lives on without the tile. Mode 27 is unknown and changes neither field.
    const Case cases[] = {
        {TAC_OFF, 0, true, nullptr},
        {TAC_REMOVE, 0, true, nullptr},
        {TAC_ON, 1, false, nullptr},
        {TAC_KILL, 0, true, "Creature_MotionStateInitDeath"},
        {TAC_KILL_HIDDEN, 1, true, "Creature_MotionStateInitDeath"},
        {27, 7, false, nullptr},
    };
    // Kept across cases, because a creature the tile has let go of may still hold the one slot.
    Thing* last = nullptr;
    for (const Case& c : cases)
        for (bool has : {true, false}) {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << (has ? " with" : " without") << " a creature");
            *creature_ = TileCreature{};
            // A value outside 0 and 1 shows whether a mode wrote the field or left it.
            creature_->spawnable = 7;
            // The creature pool has one slot.
            if (last && !(last->flags & THING_FLAG_RELEASED))
                Thing_Release(last);
            // A release alone does not free the slot, so the next creation would fail without this
            // step.
            ThingManager_ReturnReleased(&g_thingManager_VORDA.activeList);
            Thing* t = has ? ThingManager_VORDA_CreateThing(THING_CREATURE, nullptr) : nullptr;
            ASSERT_EQ(t != nullptr, has);
            if (t)
                last = t;
            creature_->creature.v = t ? H(t) : 0;
            StandIn_Calls().clear();
            EXPECT_EQ(ActionCreatureChangeMode(Block({c.mode, 1, H(creature_)})), 1);
            EXPECT_EQ(creature_->spawnable, c.spawnable);
            EXPECT_EQ(creature_->creature.v, has && !c.gone ? H(t) : 0u);
            if (t) {
                // A mode that starts the death must leave the creature unreleased for now.
                EXPECT_EQ((t->flags & THING_FLAG_RELEASED) != 0, c.gone && !c.call);
            }
            EXPECT_EQ(c.call ? Count(c.call) : 0, has && c.call ? 1 : 0);
        }
}

TEST_F(ScriptCars, ACreatureMadeWithoutARecordKeepsNoneFromAnEarlierTest)
{
    // An earlier test in this process pointed the one creature slot at a
    // record of its own and freed it at its end.
    {
        // Filled with ones so that a handle read from it would be plainly wrong. The vector is
        // freed at the end of this scope while the creature slot could still hold its address.
        std::vector<u32> record(64, 0xFFFFFFFFu);
        Thing* t = ThingManager_VORDA_CreateThing(THING_CREATURE, nullptr);
        ASSERT_NE(t, nullptr);
        reinterpret_cast<Creature*>(t)->info.v = H(record.data());
        // Ending and starting the fixture by hand plays two tests in one body. The framework's own
        // TearDown at the end then pairs with the second SetUp.
        TearDown();
    }
    SetUp();
    Thing* t = ThingManager_VORDA_CreateThing(THING_CREATURE, nullptr);
    ASSERT_NE(t, nullptr);
    // The pool has a single slot, so this creature gets the same memory as the first, and creation
    // has to clear the old handle.
    EXPECT_EQ(reinterpret_cast<Creature*>(t)->info.v, 0u);
    creature_->creature = H32<Thing>::From(t);
    StandIn_Calls().clear();
    // The kill must work on a creature without a record; a handle left over from the first
    // creature would lead into freed memory.
    EXPECT_EQ(ActionCreatureChangeMode(Block({TAC_KILL, 1, H(creature_)})), 1);
    EXPECT_EQ(Count("Creature_MotionStateInitDeath"), 1);
}

} // namespace
