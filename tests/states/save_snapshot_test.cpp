// The running level's snapshot that a save of game type 1 carries: what is
// gathered from the loaded world, what play's start puts back, and what a
// save without a running level does.
#include <cstring>

#include "car_info_builder.h"
#include "components.h"
#include "game_main.h"
#include "states_fixture.h"
#include "test_players.h"
#include "thing_manager.h"

namespace {

// Records of a tiny level, laid out in game memory as a world pack holds them.
struct Level {
    // Hands out n zeroed records from the game's own allocator, so that H can turn their addresses
    // into the 32-bit handles that game records store. No constructor runs; a field the test
    // leaves alone is simply zero, which the level relies on for null handles and empty tables.
    template <class T> T* New(u32 n = 1)
    {
        void* p = Allocate(u32(sizeof(T) * n), 0, "level");
        memset(p, 0, sizeof(T) * n);
        blocks.push_back(p);
        return static_cast<T*>(p);
    }
    template <class T> static u32 H(T* p) { return Port_PtrToHandle(p); }
    // The level owns its blocks and frees them with the fixture object, after TearDown has cleared
    // the global world handle. Pointers from New must not outlive it.
    ~Level()
    {
        for (void* p : blocks)
            Deallocate(p);
    }
    std::vector<void*> blocks;
};

// Fixture with one small hand-built level as the loaded world. The raw pointers are shortcuts into
// records that level_ owns, except car_, which comes from the thing manager's pools.
class Snapshot : public StatesTest {
protected:
    void SetUp() override
    {
        StatesTest::SetUp();
        McpWriter::Setup setup;
        // The tests need game type 1: under type 0, GatherGameData records nothing, as
        // NoRunningLevel shows.
        setup.gameType = 1;
        UseRecord(setup);
        ASSERT_EQ(GameSettings_GetGameType(), 1);
        gd_ = &g_GOutpostGameData;
        // The game data is global, so it is zeroed here. Slots that a gather leaves untouched can
        // then be checked as 0.
        memset(gd_, 0, sizeof *gd_);
        PlayerManager_Init();
        ThingManager_VORDA_Init(); // empty pools, whatever ran before in this process
        // An ASSERT that fails in BuildLevel leaves only that function, before world_ and the
        // global world are set. The fatal failure then keeps the test body from running.
        BuildLevel();
    }
    void TearDown() override
    {
        // The global handle must go before the fixture object is destroyed, because level_ then
        // frees the memory it refers to.
        g_worldData.world = {};
        StatesTest::TearDown();
    }

    // Two quadrants (2 and 1 items, 1 and 2 instances), two car tiles (the
    // first with a car at half health), a path, a creature, a timer with its
    // mode record and two variables, one without a mode record.
    void BuildLevel()
    {
        World* w = level_.New<World>();
        WorldQuad* quads = level_.New<WorldQuad>(2);
        // The counts differ on purpose. In the snapshot's flat arrays, quadrant 1's item lands at
        // index 2 and its instances at 1 and 2, so mixing up the two counts or the quadrant offset
        // would show.
        const u32 items[2] = {2, 1}, instances[2] = {1, 2};
        for (int q = 0; q < 2; q++) {
            QuadContents* c = level_.New<QuadContents>();
            c->numItems = items[q];
            c->items.v = Level::H(level_.New<QuadItem>(items[q]));
            c->numInstances = instances[q];
            c->instances.v = Level::H(level_.New<QuadInstance>(instances[q]));
            quads[q].contents = Level::H(c);
        }
        w->numQuads = 2;
        w->quads.v = Level::H(quads);
        // Tiles, paths and creatures are tables holding the records themselves, so one handle
        // leads straight to the array.
        tiles_ = level_.New<TileCar>(2);
        w->numTileCars = 2;
        w->tileCars.v = Level::H(tiles_);
        paths_ = level_.New<TilePath>();
        w->numTilePaths = 1;
        w->tilePaths.v = Level::H(paths_);
        creatures_ = level_.New<TileCreature>();
        w->numTileCreatures = 1;
        w->tileCreatures.v = Level::H(creatures_);
        timer_ = level_.New<WorldTimer>();
        timerMode_ = level_.New<WorldTimerMode>();
        timer_->mode.v = Level::H(timerMode_);
        // Timers and variables have one step more: the world points to a table of handles, and
        // each handle leads to a record.
        u32* timerSlots = level_.New<u32>();
        timerSlots[0] = Level::H(timer_);
        w->numTimers = 1;
        w->timers.v = Level::H(timerSlots);
        vars_ = level_.New<WorldVariable>(2);
        varMode_ = level_.New<u8>(4);
        // Only variable 0 gets a mode record. The handle in variable 1 stays 0 from the zeroed
        // memory, which is the case without one.
        vars_[0].mode.v = Level::H(varMode_);
        u32* varSlots = level_.New<u32>(2);
        varSlots[0] = Level::H(&vars_[0]);
        varSlots[1] = Level::H(&vars_[1]);
        w->numVariables = 2;
        w->variables.v = Level::H(varSlots);

        // The car's full health is reached through vehicleIface, the info record and its collider.
        // With 200 there and 100 on the car, the saved share is 100 / 200 = 0.5.
        CarACollider* collider = level_.New<CarACollider>();
        collider->maxHealth = 200;
        CarAInfo* info = level_.New<CarAInfo>();
        info->collider.v = Level::H(collider);
        car_ = ThingManager_VORDA_CreateThing(THING_CAR, TestEnv::TestCarParams());
        ASSERT_NE(car_, nullptr);
        reinterpret_cast<CarA*>(car_)->vehicleIface.v = Level::H(info);
        car_->pos() = {1, 2, 3, 1};
        car_->health = 100;
        tiles_[0].car = H32<Thing>::From(car_);
        // Wider than a byte on purpose: the snapshot keeps the low byte, so 0x104 is saved and put
        // back as 4.
        tiles_[0].mode = 0x104;
        // This tile has no car, so its own place and health are what the snapshot must take.
        tiles_[1].pos = {7, 8, 9, 1};
        tiles_[1].health = 0.75f;
        tiles_[1].mode = 2;
        // Published last, once all the tables are linked.
        world_ = w;
        g_worldData.world = H32<World>{Level::H(w)};
    }
    // Walks the handles from the world on each call instead of caching a pointer, so a test that
    // swaps a quadrant's table, as ItemsStopAtAThousand does, sees the new one.
    QuadItem* Item(int quad, int i)
    {
        const WorldQuad* q = world_->quads.get();
        return &Port_Resolve<QuadItem>(Port_Resolve<QuadContents>(q[quad].contents)->items.v)[i];
    }
    QuadInstance* Instance(int quad, int i)
    {
        const WorldQuad* q = world_->quads.get();
        return &Port_Resolve<QuadInstance>(Port_Resolve<QuadContents>(q[quad].contents)->instances.v)[i];
    }

    Level level_;
    GOutpostGameData* gd_ = nullptr;
    World* world_ = nullptr;
    TileCar* tiles_ = nullptr;
    TilePath* paths_ = nullptr;
    TileCreature* creatures_ = nullptr;
    WorldTimer* timer_ = nullptr;
    WorldTimerMode* timerMode_ = nullptr;
    WorldVariable* vars_ = nullptr;
    u8* varMode_ = nullptr;
    Thing* car_ = nullptr;
};

TEST_F(Snapshot, GatheredFromTheWorldAndPutBack)
{
    Player* human = PlayerManager_NewHumanPlayer();
    // The second player is not a human one, so the score block is still kept, unlike in
    // TwoHumansKeepNoScore.
    TestPlayers::Computer();
    // Byte i holds i + 1, so the first and last of the 56 bytes read 1 and 56 and a copy that is
    // short or shifted shows.
    for (u32 i = 0; i < 56; i++)
        Player_Score(human)[i] = u8(i + 1);
    Item(0, 0)->mode = 1;
    Item(0, 1)->mode = 0;
    Item(1, 0)->mode = 0x101; // only the low byte is kept
    Instance(0, 0)->mode = 3;
    // The second instance of quadrant 1 follows quadrant 0's single one, so it is saved at index 1
    // + 1 = 2.
    Instance(1, 1)->mode = 5;
    paths_->enabled = 1;
    creatures_->spawnable = 1;
    // The floats used here have exact binary values, so plain equality holds after the round trip.
    timer_->time = 1234.5f;
    *timerMode_ = {23, 7};
    vars_[0].value = 2.5f;
    vars_[1].value = -1;
    varMode_[0] = 23;
    varMode_[1] = 9;
    g_codeVariables.playerVehicle[0] = 4;
    // Nonzero marks a running level to record. The gather uses it up and leaves 0.
    g_codeVariables.blockReset = 1;
    // Stale values: both fields must read 0 after the gather.
    gd_->item = 9;
    gd_->progression = 6;

    GameSettings_GatherGameData();
    EXPECT_EQ(gd_->bValid, 1);
    EXPECT_EQ(g_codeVariables.blockReset, 0);
    EXPECT_EQ(gd_->progression, 0) << "the progression manager's step, unchanged by a snapshot";
    EXPECT_EQ(Count("Trigger_SaveActions(500)"), 1);
    EXPECT_EQ(gd_->playerStats[0], 1);
    EXPECT_EQ(gd_->playerStats[55], 56);
    // The level has three items. The fourth byte was zeroed in SetUp and must still be 0, so
    // nothing is recorded past the last item.
    const u8 itemModes[4] = {1, 0, 1, 0};
    EXPECT_EQ(memcmp(gd_->itemMode, itemModes, 4), 0);
    const u8 instanceModes[4] = {3, 0, 5, 0};
    EXPECT_EQ(memcmp(gd_->instanceMode, instanceModes, 4), 0);
    EXPECT_EQ(gd_->pathEnabled[0], 1);
    EXPECT_EQ(gd_->creatureMode[0], 1);
    EXPECT_EQ(gd_->timerTime[0], 1234.5f);
    EXPECT_EQ(gd_->timerMode[0][0], 23);
    EXPECT_EQ(gd_->timerMode[0][1], 7);
    EXPECT_EQ(gd_->variableValue[0], 2.5f);
    EXPECT_EQ(gd_->variableValue[1], -1.0f);
    EXPECT_EQ(gd_->variableMode[0][0], 23);
    EXPECT_EQ(gd_->variableMode[0][1], 9);
    EXPECT_EQ(gd_->variableMode[1][0], 0);
    // The tile with a car keeps the car's place and health share, the other its own.
    EXPECT_EQ(gd_->carMode[0], 4);
    EXPECT_EQ(gd_->carPos[0][0], 1.0f);
    EXPECT_EQ(gd_->carPos[0][2], 3.0f);
    EXPECT_EQ(gd_->carHealth[0], 0.5f);
    EXPECT_EQ(gd_->carSpawned[0], 1);
    EXPECT_EQ(gd_->carMode[1], 2);
    EXPECT_EQ(gd_->carPos[1][1], 8.0f);
    EXPECT_EQ(gd_->carHealth[1], 0.75f);
    EXPECT_EQ(gd_->carSpawned[1], 0);
    EXPECT_EQ(gd_->vehicle, 4);
    EXPECT_EQ(gd_->item, 0);

    // The level starts again: everything goes back, modes widened to their fields.
    Item(1, 0)->mode = 0;
    // The world is wiped first, so that each value checked below can only have come from the
    // snapshot.
    Instance(1, 1)->mode = 0;
    paths_->enabled = 0;
    creatures_->spawnable = 0;
    timer_->time = 0;
    *timerMode_ = {0, 0};
    vars_[0].value = 0;
    varMode_[0] = varMode_[1] = 0;
    // This drops the car handle too, so the tile's place and health must come back from the saved
    // copy and not from the car.
    tiles_[0] = TileCar{};
    tiles_[1].health = 1;
    // Neither saved value is -1. The item's saved value is 0, so starting from 0 would hide a
    // missing write.
    g_codeVariables.playerVehicle[0] = g_codeVariables.playerItem[0] = -1;
    memset(Player_Score(human), 0, sizeof(PlayerScore));
    StandIn_Reset();
    GameSettings_RestoreGameData();
    EXPECT_EQ(Count("Trigger_RestoreActions(500)"), 1);
    // The item held 0x101 when it was gathered. It returns as 1 in the wider field, the upper bits
    // being lost.
    EXPECT_EQ(Item(1, 0)->mode, 1u);
    EXPECT_EQ(Instance(1, 1)->mode, 5u);
    EXPECT_EQ(paths_->enabled, 1u);
    EXPECT_EQ(creatures_->spawnable, 1u);
    EXPECT_EQ(timer_->time, 1234.5f);
    EXPECT_EQ(timerMode_->mode, 23);
    EXPECT_EQ(timerMode_->type, 7);
    EXPECT_EQ(vars_[0].value, 2.5f);
    EXPECT_EQ(varMode_[1], 9);
    EXPECT_EQ(tiles_[0].mode, 4u);
    EXPECT_EQ(tiles_[0].pos.y, 2.0f);
    EXPECT_EQ(tiles_[0].health, 0.5f);
    EXPECT_EQ(tiles_[0].spawned, 1);
    EXPECT_EQ(tiles_[1].health, 0.75f);
    EXPECT_EQ(g_codeVariables.playerVehicle[0], 4);
    EXPECT_EQ(g_codeVariables.playerItem[0], 0);
    EXPECT_EQ(Player_Score(human)[0], 0) << "the score block waits for the players";
    // Scores take a second call of their own; RestoreGameData alone has left them at zero.
    GameSettings_RestorePlayerStats();
    EXPECT_EQ(Player_Score(human)[0], 1);
    EXPECT_EQ(Player_Score(human)[55], 56);
}

// Without a running level to record, a save only moves the progression on;
// other game types record nothing; nothing is put back from such data.
TEST_F(Snapshot, NoRunningLevel)
{
    struct Case {
        const char* what;
        u8 gameType;
        // The first two fields after the name are inputs, the last two what the game data must
        // hold after the gather.
        s8 blockReset;
        s32 progression;
        s8 bValid;
    };
    const Case cases[] = {
        {"no level to record", 1, 0, 1, 0},
        {"the other game", 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameSettings_GetMCP()->gameType = c.gameType;
        memset(gd_, 0, sizeof *gd_);
        // A marker no gathered mode would give here, so both a copied mode and a cleared array
        // would show.
        memset(gd_->itemMode, 0xEE, sizeof gd_->itemMode);
        Item(0, 0)->mode = 1;
        g_codeVariables.blockReset = c.blockReset;
        GameSettings_GatherGameData();
        // The flag is used up even when nothing was recorded.
        EXPECT_EQ(g_codeVariables.blockReset, 0);
        EXPECT_EQ(gd_->progression, c.progression);
        EXPECT_EQ(gd_->bValid, c.bValid);
        EXPECT_EQ(gd_->itemMode[0], 0xEE);

        // The item's mode is 1 and the saved byte is now 0, so a restore that ran in spite of
        // bValid being 0 would change the item.
        gd_->itemMode[0] = 0;
        GameSettings_RestoreGameData();
        EXPECT_EQ(Item(0, 0)->mode, 1u);
    }
    // Back to type 1, so that bValid alone holds the score back. The saved stats are zero, and a
    // copy would turn the 30 into 0.
    GameSettings_GetMCP()->gameType = 1;
    gd_->bValid = 0;
    Player* human = PlayerManager_NewHumanPlayer();
    Player_Score(human)[3] = 30;
    GameSettings_RestorePlayerStats();
    EXPECT_EQ(Player_Score(human)[3], 30);
}

// The score block belongs to the one human player; with two, none is kept.
TEST_F(Snapshot, TwoHumansKeepNoScore)
{
    Player* a = PlayerManager_NewHumanPlayer();
    Player* b = PlayerManager_NewHumanPlayer();
    Player_Score(a)[0] = Player_Score(b)[0] = 7;
    g_codeVariables.blockReset = 1;
    GameSettings_GatherGameData();
    EXPECT_EQ(gd_->bValid, 1);
    EXPECT_EQ(gd_->playerStats[0], 0);
    // A saved value differing from both players' 7, so a restore to either of them would be seen.
    gd_->playerStats[0] = 9;
    GameSettings_RestorePlayerStats();
    EXPECT_EQ(Player_Score(a)[0], 7);
    EXPECT_EQ(Player_Score(b)[0], 7);
}

// Quadrant items are taken quadrant by quadrant up to 1,000 in all.
TEST_F(Snapshot, ItemsStopAtAThousand)
{
    WorldQuad* quads = world_->quads.get();
    for (int q = 0; q < 2; q++) {
        QuadContents* c = Port_Resolve<QuadContents>(quads[q].contents);
        // The first tables are left to level_, which frees them with the rest.
        QuadItem* items = level_.New<QuadItem>(600);
        for (int i = 0; i < 600; i++)
            items[i].mode = 1;
        // Count and table change together. With 600 items each, quadrant 1 starts at flat index
        // 600, so index 999 is its item 399 and item 400 is the first beyond the limit.
        c->numItems = 600;
        c->items.v = Level::H(items);
    }
    gd_->itemMode[999] = 0;
    g_codeVariables.blockReset = 1;
    GameSettings_GatherGameData();
    EXPECT_EQ(gd_->itemMode[999], 1);
    // With the saved modes zeroed, a restored item drops from 1 to 0 while an untouched one keeps
    // its 1.
    memset(gd_->itemMode, 0, sizeof gd_->itemMode);
    GameSettings_RestoreGameData();
    EXPECT_EQ(Item(1, 399)->mode, 0u);
    EXPECT_EQ(Item(1, 400)->mode, 1u) << "the 1,001st item is left alone";
}

// A world pack whose tables run past its data: restoring a save writes
// nothing past the pack (the bytes after it keep their marker), whichever
// table it is.
TEST_F(Snapshot, RestoreWritesNothingPastTheWorldPack)
{
    enum Late { CREATURES, PATHS, TILES, TIMER_MODE, VARIABLE_MODE, ITEMS, INSTANCES };
    const struct {
        Late late;
        const char* what;
    } cases[] = {{CREATURES, "creatures"},       {PATHS, "paths"}, {TILES, "start tiles"},
                 {TIMER_MODE, "a timer's mode"}, {VARIABLE_MODE, "a variable's mode"},
                 {ITEMS, "quadrant items"},      {INSTANCES, "quadrant instances"}};
    constexpr u32 kBlock = 8192, kMarker = 0xAB;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh block for each table, freed with level_ at the end of the test.
        u8* block = level_.New<u8>(kBlock);
        memset(block, kMarker, kBlock);
        u32 used = 0;
        // Places the next record: zeroes its bytes and moves on to the next multiple of 16, so 4
        // bytes use up 16. It does not check the block's size; the ASSERT_LT below looks at the
        // end reached.
        auto take = [&](u32 bytes) {
            u8* p = block + used;
            memset(p, 0, bytes);
            used += (bytes + 15) & ~15u;
            return p;
        };
        World* w = reinterpret_cast<World*>(take(sizeof(World)));
        WorldQuad* quad = reinterpret_cast<WorldQuad*>(take(sizeof(WorldQuad)));
        QuadContents* contents = reinterpret_cast<QuadContents*>(take(sizeof(QuadContents)));
        quad->contents = Level::H(contents);
        // The counts and mode handles not set here stay zero, so apart from the table under test
        // nothing reaches the pack's end.
        w->numQuads = 1;
        w->quads.v = Level::H(quad);
        WorldTimer* timer = reinterpret_cast<WorldTimer*>(take(sizeof(WorldTimer)));
        u32* timerSlot = reinterpret_cast<u32*>(take(4));
        *timerSlot = Level::H(timer);
        w->numTimers = 1;
        w->timers.v = Level::H(timerSlot);
        WorldVariable* var = reinterpret_cast<WorldVariable*>(take(sizeof(WorldVariable)));
        u32* varSlot = reinterpret_cast<u32*>(take(4));
        *varSlot = Level::H(var);
        w->numVariables = 1;
        w->variables.v = Level::H(varSlot);
        // The late table starts inside the pack with one whole record; the
        // pack's data ends right after it, the count says four.
        u32 dataEnd = 0;
        // Must be the last thing placed, because the pack's end is taken from the space used so
        // far, including the rounding.
        auto late = [&](u32 size, u32* count, u32* table) {
            *table = Level::H(take(size));
            dataEnd = used;
            *count = 4;
        };
        switch (c.late) {
        case CREATURES: late(sizeof(TileCreature), &w->numTileCreatures, &w->tileCreatures.v); break;
        case PATHS: late(sizeof(TilePath), &w->numTilePaths, &w->tilePaths.v); break;
        case TILES: late(sizeof(TileCar), &w->numTileCars, &w->tileCars.v); break;
        case TIMER_MODE:
            // The mode record is not placed with take: its handle points at the first free byte,
            // and its second byte already lies outside the pack.
            timer->mode.v = Level::H(block + used);
            dataEnd = used + 1; // only its first byte lies in the pack
            break;
        case VARIABLE_MODE:
            var->mode.v = Level::H(block + used);
            dataEnd = used + 1;
            break;
        case ITEMS: late(sizeof(QuadItem), &contents->numItems, &contents->items.v); break;
        case INSTANCES: late(sizeof(QuadInstance), &contents->numInstances, &contents->instances.v); break;
        }
        // There must be bytes left to watch, and the unsigned lengths computed from kBlock -
        // dataEnd must not wrap.
        ASSERT_LT(dataEnd, kBlock);
        memset(block + dataEnd, kMarker, kBlock - dataEnd);
        DataPack* pack = level_.New<DataPack>();
        pack->base = H32<u8>{Level::H(block)};
        // This size is the limit that the restore has to respect, whatever the counts say.
        pack->dataSize = dataEnd;
        g_worldData.worldPack = H32<DataPack>::From(pack);
        g_worldData.world = H32<World>{Level::H(w)};

        // Filled with a value other than the marker, so that a stray write of saved data changes
        // what it hits. bValid is then set to 1 for the restore to run.
        memset(gd_, 0x11, sizeof *gd_);
        gd_->bValid = 1;
        GameSettings_RestoreGameData();
        u32 overwritten = 0;
        // Counting the changed bytes gives one failure for each table instead of one for each
        // byte.
        for (u32 i = dataEnd; i < kBlock; i++)
            overwritten += block[i] != kMarker;
        EXPECT_EQ(overwritten, 0u);
        // TearDown clears only the world, so the pack handle must be reset here, before its memory
        // is freed.
        g_worldData.worldPack = {};
        g_worldData.world = {};
    }
}

} // namespace
