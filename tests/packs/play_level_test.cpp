// Play over the synthetic level the world loader reads: its start places
// become a person's and a computer's cars with the records of their packs,
// the person's chosen item reaches their rack, and leaving play lets every
// level pack go.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>

#include "data_folder.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "game_heap.h"
#include "game_settings.h"
#include "game_states.h"
#include "gx.h"
#include "gx_recorder.h"
#include "port_state.h"
#include "services.h"
#include "standin_calls.h"
#include "state.h"
#include "test_env.h"
#include "testland.h"
#include "world.h"

namespace {

class PlayLevel : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        EnsureGameHeap();
        s_data.Open("playlevel");
        ASSERT_TRUE(Testland::Write(s_data));
    }
    static void TearDownTestSuite() { s_data.Close(); }
    void SetUp() override
    {
        // Leaving play runs two frames, which end in a present.
        GXRec::Install();
        GXInit(nullptr, 0);
        GameSetting_Init();
        StateManager_Create();
    }
    void TearDown() override { StateManager_Destroy(); }

    static int Calls(const char* what)
    {
        int n = 0;
        for (const std::string& c : StandIn_Calls())
            n += c == what;
        return n;
    }

    static TestEnv::DataFolder s_data;
};
TestEnv::DataFolder PlayLevel::s_data;

TEST_F(PlayLevel, StartPlacesTakeTheLoadedPacksAndLeavingReleasesThem)
{
    const Testland::Model model = Testland::Default();
    const u32 item = model.itemPacks[1];
    const u32 computerCar = model.world.tiles[1].vehicle;
    GameSettings_SetCodeVariable(204, 1, item);
    std::string world = model.world.name;
    s32 step = 0;
    for (int calls = 0; calls < 100 && step < 7; calls++)
        step = LoadWorldProcess(world.data(), 0);
    ASSERT_EQ(step, 7);
    StandIn_Reset();

    ASSERT_EQ(StateGamePlay_Init(STATE_PROGRESSION_MANAGER), 1);
    const TileCar* personTile = World_GetTileCar(0);
    const TileCar* computerTile = World_GetTileCar(1);
    Player* person = PlayerManager_GetHumanPlayerByIndex(0);
    ASSERT_NE(person, nullptr);
    EXPECT_STREQ(person->name, "Player 1");
    EXPECT_NE(personTile->car, 0u);
    EXPECT_EQ(person->thing, personTile->car);
    EXPECT_EQ(PlayerManager_GetHumanPlayerByIndex(1), nullptr) << "port 5 is a computer's offline";
    ASSERT_NE(computerTile->car, 0u);
    const Player* computer = Port_Resolve<Player>(Port_Resolve<Thing>(computerTile->car)->player);
    ASSERT_NE(computer, nullptr);
    EXPECT_EQ(computer->aiScripts, computerTile->info);
    EXPECT_EQ(Port_Resolve<CarAInfo>(computer->aiScripts)->damagePercent, computerCar + 1);
    // Only the person chose an item; the computer's place names none.
    EXPECT_EQ(Calls("WildCardRack_JettisonAll"), 1);
    EXPECT_EQ(Calls("WildCardRack_Add"), 1);
    EXPECT_GE(FileStreaming_GetPackID(Testland::kItems, DATAPACK_ITEM, item), 0);

    ASSERT_EQ(StateGamePlay_Shutdown(STATE_PROGRESSION_MANAGER), 1);
    EXPECT_EQ(g_worldData.world.v, 0u);
    EXPECT_LT(FileStreaming_GetPackID(Testland::kWorld, DATAPACK_WORLD, 0), 0);
    EXPECT_LT(FileStreaming_GetPackID(Testland::kItems, DATAPACK_ITEM, item), 0);
    EXPECT_LT(FileStreaming_GetPackID(Testland::kCars, DATAPACK_CAR, computerCar), 0);
    GameSettings_SetCodeVariable(204, 1, u32(-1));
}

} // namespace
