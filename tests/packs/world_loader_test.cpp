// The world loader over the synthetic data folder: the step machine's answers
// call by call, every record of the level resolved, a reload over a loaded
// world, and worlds refused with their reason logged.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "collision.h"
#include "data_folder.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "game_heap.h"
#include "game_settings.h"
#include "game_states.h"
#include "log_capture.h"
#include "port_state.h"
#include "progression.h"
#include "standin_calls.h"
#include "test_env.h"
#include "testland.h"
#include "world.h"

namespace {

std::vector<s32> LoadAll(const char* world, size_t limit = 100)
{
    std::vector<s32> answers;
    std::string name = world;
    while (answers.size() < limit) {
        answers.push_back(LoadWorldProcess(name.data(), 0));
        if (answers.back() >= 7)
            break;
    }
    return answers;
}

// Answers of one load of testland: one call for each of the first three
// steps; three for share pack 1; one per item (3) and per quadrant (3) in each
// of the two passes over the items, one to turn the pass and one for the start
// tiles' items; one per start tile and one to finish.
const std::vector<s32> kFreshLoad = {1, 2, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 7};

class WorldLoader : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        EnsureGameHeap();
        s_data.Open("worldload");
        ASSERT_TRUE(Testland::Write(s_data));
        Testland::Options oldCollision;
        oldCollision.collisionVersion = 12;
        ASSERT_TRUE(Testland::WriteWorld(s_data, "oldland", oldCollision));
        Testland::Options tooManyTiles;
        tooManyTiles.storedTileCars = 100000;
        ASSERT_TRUE(Testland::WriteWorld(s_data, "bigland", tooManyTiles));
        Testland::Options brokenCollision;
        brokenCollision.brokenCollision = true;
        ASSERT_TRUE(Testland::WriteWorld(s_data, "rockland", brokenCollision));
        Testland::Options brokenTree;
        brokenTree.brokenVolumeTree = true;
        ASSERT_TRUE(Testland::WriteWorld(s_data, "treeland", brokenTree));
        // The master control record stays loaded for the program, as in the game.
        ASSERT_NE(GameSettings_GetMCP(), nullptr);
    }
    static void TearDownTestSuite() { s_data.Close(); }
    void SetUp() override { StandIn_Reset(); }
    void TearDown() override { World_Unload(); }

    static TestEnv::DataFolder s_data;
};
TestEnv::DataFolder WorldLoader::s_data;

// The scripts the menus' modes start name the world the loader is given:
// testland's, but for the battles' arena (one player's and multi-player's).
TEST_F(WorldLoader, TheProgressionScriptsNameTestlandAndTheArena)
{
    const MCP* mcp = GameSettings_GetMCP();
    ASSERT_EQ(mcp->numScripts, Testland::kProgressions);
    for (u32 i = 0; i < mcp->numScripts; i++) {
        SCOPED_TRACE(i);
        const ProgScript* script = Port_Resolve<ProgScript>(Port_Resolve<u32>(mcp->scripts)[i]);
        ASSERT_EQ(script->count, 1);
        const ProgLevel& level = script->levels.get()[0];
        EXPECT_STREQ(level.world.get(),
                     i == Testland::kProgressionBattle || i == Testland::kProgressionMpBattle ? Testland::kArena
                                                                                              : Testland::kWorld);
        EXPECT_EQ(level.pack->id, s32(Testland::kMenuLoading));
        ASSERT_EQ(level.win.count, 1u);
        EXPECT_EQ(level.win.seqs->advance, 1);
    }
}

const ItemRecord* ItemOf(const QuadItem& item) { return item.record.get(); }

TEST_F(WorldLoader, LoadsTestlandWithEveryRecordResolved)
{
    EXPECT_EQ(LoadAll(Testland::kWorld), kFreshLoad);

    World* w = g_worldData.world.get();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(g_worldData.worldPack && g_worldData.quadPack && g_worldData.collisionPack);
    EXPECT_EQ(g_worldData.worldPack->base.v, g_worldData.world.v);
    EXPECT_EQ(w->collision.v, g_worldData.collisionPack->base.v);
    EXPECT_EQ(g_worldData.resetQuads, 1);

    // Every quadrant item has its pack's record; the second took its id from its random range.
    const WorldQuad* quads = w->quads.get();
    std::vector<u32> ids;
    for (u32 q = 0; q < w->numQuads; q++) {
        const QuadContents* c = Port_Resolve<QuadContents>(quads[q].contents);
        const QuadItem* items = c->items.get();
        for (u32 i = 0; i < c->numItems; i++) {
            ASSERT_NE(ItemOf(items[i]), nullptr) << "quadrant " << q << " item " << i;
            EXPECT_EQ(ItemOf(items[i])->value, items[i].id);
            ids.push_back(items[i].id);
        }
    }
    const Testland::Model model = Testland::Default();
    EXPECT_EQ(ids, Testland::PlacedItemIds(model.world));

    // Player 1's tile takes the car chosen for port 1 (0 by default); the computer's keeps its own.
    std::vector<u32> wantVehicle;
    for (const Testland::StartTile& t : model.world.tiles)
        wantVehicle.push_back(t.port == 1 ? 0 : t.vehicle);
    ASSERT_EQ(World_GetTotalTiles_Car(), model.world.tiles.size());
    for (u32 t = 0; t < model.world.tiles.size(); t++) {
        const TileCar* tile = World_GetTileCar(t);
        EXPECT_EQ(tile->vehicle, wantVehicle[t]);
        const CarAInfo* info = tile->info.get();
        ASSERT_NE(info, nullptr) << "tile " << t;
        const s32 slot = FileStreaming_GetPackID(Testland::kCars, DATAPACK_CAR, wantVehicle[t]);
        ASSERT_GE(slot, 0) << "tile " << t;
        const DataPack* pack = FileStreaming_InitializeDataPack(u32(slot), DATAPACK_CAR, 0);
        EXPECT_EQ(info, DataPack_GetScript(pack, wantVehicle[t])) << "the car pack's own record, tile " << t;
    }

    for (auto [name, id] : {std::pair{Testland::kShare, 1u}, {Testland::kItems, 3u}, {Testland::kCars, 2u}})
        EXPECT_GE(FileStreaming_GetPackID(name, DATAPACK_SHARE, id), 0) << "share pack " << id;

    // The terrain answers from the loaded collision pack: straight down from each start tile onto the floor.
    for (const Testland::StartTile& tile : model.world.tiles) {
        Vector4 from = tile.pos, to = tile.pos;
        from.y += 10.0f;
        to.y -= 10.0f;
        f32 t = 1.0f;
        CollisionInfo hit{};
        ASSERT_EQ(RayHitsTerrain(&from, &to, &t, &hit), 1) << "tile at x " << tile.pos.x;
        EXPECT_FLOAT_EQ(hit.pos.y, 0.0f);
        EXPECT_EQ(hit.normal.y, 1.0f);
        EXPECT_EQ(hit.material.get()->friction, 0.8f) << "the floor's surface";
    }

    // The world texture pack registered the model's textures, each with its shader.
    EXPECT_EQ(g_worldData.quadPack->numTextures, model.world.textures.size());
    EXPECT_EQ(g_worldData.quadPack->numShaders, model.world.textures.size());
}

// Over a world still loaded, the first tile's car is known: share pack 1 is
// skipped and nothing is loaded again; a new load after the unload starts afresh.
TEST_F(WorldLoader, ReloadSkipsWhatIsResolvedAndUnloadStartsAfresh)
{
    ASSERT_EQ(LoadAll(Testland::kWorld).back(), 7);
    const u32 info0 = World_GetTileCar(0)->info.v;
    const std::vector<s32> reload = {1, 2, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 7};
    EXPECT_EQ(LoadAll(Testland::kWorld), reload);
    EXPECT_EQ(World_GetTileCar(0)->info.v, info0);

    World_Unload();
    EXPECT_EQ(LoadAll(Testland::kWorld), kFreshLoad);
}

// The code variables that steer the choice of items and cars.
TEST_F(WorldLoader, CodeVariablesChooseItemsAndCars)
{
    struct Var {
        s32 number;
        u32 argument, value;
    };
    constexpr u16 kNone = QUAD_ITEM_NONE;
    constexpr u32 kNoCar = u32(-1);
    static const struct {
        const char* what;
        std::vector<Var> vars;
        std::vector<u32> itemIds;   // quadrant items in order
        u32 vehicles[2];            // start tiles; kNoCar: left without a car
    } kCases[] = {
        {"item mode 0 places no items", {{308, 0, 0}}, {kNone, kNone, kNone}, {0, 1}},
        {"item mode 2 draws every id", {{308, 0, 2}}, {2, 2, 2}, {0, 1}},
        {"versus with no room for a computer car", {{301, 0, 1}, {307, 0, 0}, {203, 1, 1}}, {1, 2, 3}, {1, kNoCar}},
        {"versus with room for one", {{301, 0, 1}, {307, 0, 1}, {203, 1, 0}}, {1, 2, 3}, {0, 1}},
        {"a person without a car", {{301, 0, 1}, {203, 1, u32(-1)}}, {1, 2, 3}, {kNoCar, 1}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        for (const Var& v : c.vars)
            GameSettings_SetCodeVariable(v.number, v.argument, v.value);
        ASSERT_EQ(LoadAll(Testland::kWorld).back(), 7);

        const World* w = g_worldData.world.get();
        const WorldQuad* quads = w->quads.get();
        std::vector<u32> ids;
        for (u32 q = 0; q < w->numQuads; q++) {
            const QuadContents* qc = Port_Resolve<QuadContents>(quads[q].contents);
            const QuadItem* items = qc->items.get();
            for (u32 i = 0; i < qc->numItems; i++) {
                ids.push_back(items[i].id);
                EXPECT_EQ(items[i].record.v != 0, items[i].id != kNone);
            }
        }
        EXPECT_EQ(ids, c.itemIds);
        for (u32 t = 0; t < u32(Testland::Default().world.tiles.size()); t++) {
            const TileCar* tile = World_GetTileCar(t);
            EXPECT_EQ(tile->info.v != 0, c.vehicles[t] != kNoCar) << "tile " << t;
            if (c.vehicles[t] != kNoCar) {
                EXPECT_EQ(tile->vehicle, c.vehicles[t]) << "tile " << t;
            }
        }

        World_Unload();
        GameSettings_SetCodeVariable(203, 1, 0);
        GameSettings_ResetGame();
        GameSettings_ResetPlayerVehicleItem();
    }
}

TEST_F(WorldLoader, RefusedWorldsAnswer8WithTheirReasonAndTheNextLoadStartsAfresh)
{
    static const struct {
        const char* world;
        size_t calls;
        const char* reason;
    } kCases[] = {
        {"oldland", 3, "world oldland: the collision pack's version is 12, not 13"},
        {"rockland", 3, "world rockland: the collision pack is refused: a cell index names a cell outside the pack"},
        {"bigland", 1, "world bigland: its start tiles lie outside the world pack's"},
        {"treeland", 1, "world treeland: a volume's BSP nodes lie outside the world pack's"},
        {"noland", 1, "world noland: the world pack could not be loaded"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.world);
        TestEnv::LogCapture log;
        const std::vector<s32> answers = LoadAll(c.world);
        EXPECT_EQ(answers.size(), c.calls);
        EXPECT_EQ(answers.back(), 8);
        EXPECT_EQ(log.Count(c.reason), 1);
        World_Unload();
        EXPECT_EQ(LoadAll(Testland::kWorld), kFreshLoad);
        World_Unload();
    }
}

} // namespace
