// A tiny level in game memory for the script tests and actions: two car start
// tiles with cars and players, timers and variables behind their slots,
// volumes, a teleporter, a quadrant item, a path and a creature tile.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "car_info_builder.h"
#include "components.h"
#include "game_main.h"
#include "script_values.h"
#include "standin_calls.h"
#include "test_arena.h"
#include "test_players.h"
#include "thing_kinds.h"
#include "thing_manager.h"
#include "thing_pools.h"
#include "time_handler.h"
#include "world.h"

// Builds a small world by hand and publishes it through g_worldData, so that script code can find
// timers, variables, tiles and cars by handle. SetUp clears the thing pools and the world data,
// then Build allocates zeroed records, links them and sets the world handle last. Tests reach the
// records through the pointers kept here and write script words with Block, F and the slot
// helpers. A derived fixture that overrides SetUp or TearDown has to call the base version first
// in SetUp and last in TearDown.
class ScriptLevel : public ::testing::Test {
protected:
    static constexpr u32 kTimers = 3, kVariables = 3, kCars = 2, kVolumes = 2;

    static void SetUpTestSuite() { TestEnv::EnsureGameHeap(); }
    void SetUp() override
    {
        // Tests here make things without init records: none may inherit another test's.
        TestEnv::BlankThingPools();
        // No frame has passed: a thing's move leaves it where the test put it.
        g_iDeltaTimeMS = 0;
        g_fDeltaTimeSec = 0.0f;
        g_fDeltaTimeSec_inv = 0.0f;
        g_worldData = WorldData{};
        Build();
    }
    // The things are released before the blocks because each car's vehicleIface names a record
    // held in blocks_. The camera's player and the world data are emptied first, so neither keeps
    // a handle to what is about to go.
    void TearDown() override
    {
        CameraManager_FirstCamera()->player = {};
        g_worldData = WorldData{};
        ThingManager_VORDA_Release();
        for (void* p : blocks_)
            Deallocate(p);
        blocks_.clear();
    }

    // Gives zeroed storage for n records, owned by blocks_ until TearDown. No constructor or
    // destructor runs, so T has to be a type for which all-zero bytes are a valid start.
    template <class T> T* New(u32 n = 1)
    {
        void* p = Allocate(u32(sizeof(T) * n), 0, "script level");
        memset(p, 0, sizeof(T) * n);
        blocks_.push_back(p);
        return static_cast<T*>(p);
    }
    static u32 H(const void* p) { return Port_PtrToHandle(p); }
    // A script word holds a float as its bit pattern, not as a converted number: F(2.0f) is
    // 0x40000000.
    static u32 F(f32 f)
    {
        u32 w;
        memcpy(&w, &f, sizeof w);
        return w;
    }
    // A block of words in game memory, as a pack holds it.
    u32* Block(const std::vector<u32>& words)
    {
        // The extra word keeps the allocation from being empty for an empty list, and stays 0
        // behind the copied words.
        u32* p = New<u32>(u32(words.size()) + 1);
        std::copy(words.begin(), words.end(), p);
        return p;
    }

    // Names the slot in the world's list, not the timer it leads to. Slots are 4 bytes wide, so
    // TimerSlot(2) is the list's handle plus 8. The index is not checked: a test passes kTimers to
    // get a word just past the end.
    u32 TimerSlot(u32 i) const { return world_->timers.v + 4 * i; }
    u32 VariableSlot(u32 i) const { return world_->variables.v + 4 * i; }
    u32 Tile(u32 i) const { return H(&tiles_[i]); }
    // A car record that can make a car, in the game heap as a pack is, kept until the fixture ends.
    CarAInfo* NewCarInfo()
    {
        TestEnv::CarSpec spec;
        spec.gameHeap = true;
        carInfos_.push_back(std::make_unique<TestEnv::CarInfoBuilder>(spec));
        return carInfos_.back()->info;
    }
    CarA* Car(u32 i) const { return cars_[i]; }

    World* world_ = nullptr;
    WorldTimer* timers_ = nullptr;
    WorldTimerMode* timerModes_ = nullptr;
    WorldVariable* vars_ = nullptr;
    u8* varModes_ = nullptr;
    TileCar* tiles_ = nullptr;
    CarA* cars_[kCars] = {};
    Player* players_[kCars] = {};
    CarACollider* collider_ = nullptr;
    WorldVolume* volumes_ = nullptr;
    Teleporter* gate_ = nullptr;
    QuadItem* item_ = nullptr;
    TilePath* path_ = nullptr;
    TileCreature* creature_ = nullptr;

private:
    void Build()
    {
        World* w = world_ = New<World>();
        timers_ = New<WorldTimer>(kTimers);
        timerModes_ = New<WorldTimerMode>(kTimers);
        // The world reaches a timer in two steps: its handle leads to this array, and each entry
        // is the handle of one record. Variables are laid out the same way.
        u32* timerSlots = New<u32>(kTimers);
        for (u32 i = 0; i < kTimers; i++) {
            timers_[i].mode.v = H(&timerModes_[i]);
            timerSlots[i] = H(&timers_[i]);
        }
        w->numTimers = kTimers;
        w->timers = H32<u32>::From(timerSlots);
        // Variable 2 has no mode record.
        vars_ = New<WorldVariable>(kVariables);
        varModes_ = New<u8>(kVariables);
        u32* varSlots = New<u32>(kVariables);
        for (u32 i = 0; i < kVariables; i++) {
            vars_[i].mode.v = i < 2 ? H(&varModes_[i]) : 0;
            varSlots[i] = H(&vars_[i]);
        }
        w->numVariables = kVariables;
        w->variables = H32<u32>::From(varSlots);

        // The car record and its collider are copied because the maximum health is changed below,
        // and the shared test car must keep its own.
        const CarAInfo* car = Port_Resolve<CarAInfo>(TestEnv::TestCarInfo());
        collider_ = New<CarACollider>();
        *collider_ = *car->collider.get();
        collider_->maxHealth = 200;
        CarAInfo* info = New<CarAInfo>();
        *info = *car;
        // Has to follow the copy of the whole record, which brings the original collider's handle
        // along.
        info->collider = H32<CarACollider>::From(collider_);
        tiles_ = New<TileCar>(kCars);
        TestPlayers::Reset();
        for (u32 i = 0; i < kCars; i++) {
            Thing* t = ThingManager_VORDA_CreateThing(THING_CAR, TestEnv::TestCarParams());
            ASSERT_NE(t, nullptr);
            cars_[i] = reinterpret_cast<CarA*>(t);
            cars_[i]->vehicleIface.v = H(info);
            t->health = 100;
            t->mtxRows = Matrix4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
            players_[i] = TestPlayers::Human(s32(i + 1));
            ASSERT_NE(players_[i], nullptr);
            // Car and player name each other and the tile names the car, so a script's tile word
            // leads to the car and from there to its player.
            t->player.v = H(players_[i]);
            players_[i]->vehicle.v = H(t);
            tiles_[i].car = H32<Thing>::From(t);
        }
        w->numTileCars = kCars;
        w->tileCars = H32<TileCar>::From(tiles_);

        volumes_ = New<WorldVolume>(kVolumes);
        for (u32 i = 0; i < kVolumes; i++)
            volumes_[i].enabled = 1;
        w->numVolumes = kVolumes;
        w->volumes = H32<WorldVolume>::From(volumes_);
        gate_ = New<Teleporter>();
        w->numTeleporters = 1;
        w->teleporters = H32<Teleporter>::From(gate_);

        WorldQuad* quad = New<WorldQuad>();
        QuadContents* contents = New<QuadContents>();
        item_ = New<QuadItem>();
        contents->numItems = 1;
        contents->items = H32<QuadItem>::From(item_);
        quad->contents = H(contents);
        w->numQuads = 1;
        w->quads = H32<QuadPack>::From(quad);
        path_ = New<TilePath>();
        w->numTilePaths = 1;
        w->tilePaths = H32<TilePath>::From(path_);
        creature_ = New<TileCreature>();
        w->numTileCreatures = 1;
        w->tileCreatures = H32<TileCreature>::From(creature_);

        // Set once the counts and lists are complete. A failed ASSERT above returns from Build
        // before this; googletest then skips the test body but still runs TearDown.
        g_worldData.world = H32<World>{H(w)};
    }
    std::vector<void*> blocks_;
    std::vector<std::unique_ptr<TestEnv::CarInfoBuilder>> carInfos_;
};
