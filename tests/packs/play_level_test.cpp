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
#include "gfx.h"
#include "time_handler.h"
#include "gx.h"
#include "gx_recorder.h"
#include "interface_manager.h"
#include "log_capture.h"
#include "port_state.h"
#include "services.h"
#include "standin_calls.h"
#include "state.h"
#include "test_env.h"
#include "testland.h"
#include "testland_suite.h"
#include "thing_kinds.h"
#include "thing_manager.h"
#include "world.h"

namespace {

// The recorder stands in as the renderer: leaving play runs two frames, which end in a present.
class PlayLevel : public TestlandSuite<PlayLevel> {
public:
    static constexpr const char* kFolder = "playlevel";

protected:

    static int Calls(const char* what)
    {
        int n = 0;
        for (const std::string& c : StandIn_Calls())
            n += c == what;
        return n;
    }
};

TEST_F(PlayLevel, StartPlacesTakeTheLoadedPacksAndLeavingReleasesThem)
{
    const Testland::Model model = Testland::Default();
    const u32 item = model.itemPacks[1];
    const u32 computerCar = model.world.tiles[1].vehicle;
    GameSettings_SetCodeVariable(204, 1, item);
    ASSERT_TRUE(Testland::LoadDefaultWorld());
    StandIn_Reset();

    ASSERT_EQ(StateGamePlay_Init(STATE_PROGRESSION_MANAGER), 1);
    const TileCar* personTile = World_GetTileCar(0);
    const TileCar* computerTile = World_GetTileCar(1);
    Player* person = PlayerManager_GetHumanPlayerByIndex(0);
    ASSERT_NE(person, nullptr);
    EXPECT_STREQ(person->name, "Player 1");
    EXPECT_NE(personTile->car.v, 0u);
    EXPECT_EQ(person->vehicle.v, personTile->car.v);
    EXPECT_EQ(PlayerManager_GetHumanPlayerByIndex(1), nullptr) << "port 5 is a computer's offline";
    ASSERT_NE(computerTile->car.v, 0u);
    const Player* computer = (computerTile->car.get()->player).get();
    ASSERT_NE(computer, nullptr);
    EXPECT_EQ(computer->aiScripts, computerTile->info.v);
    const s32 carSlot = FileStreaming_GetPackID(Testland::kCars, DATAPACK_CAR, computerCar);
    ASSERT_GE(carSlot, 0);
    EXPECT_EQ(Port_Resolve<CarAInfo>(computer->aiScripts),
              DataPack_GetScript(FileStreaming_InitializeDataPack(u32(carSlot), DATAPACK_CAR, 0), computerCar));
    // Only the person chose an item; the computer's place names none.
    EXPECT_EQ(Calls("WildCardRack_JettisonAll"), 1);
    EXPECT_EQ(Calls("WildCardRack_Add"), 3) << "each car's start item, and the one the person chose";
    EXPECT_GE(FileStreaming_GetPackID(Testland::kItems, DATAPACK_ITEM, item), 0);

    ASSERT_EQ(StateGamePlay_Shutdown(STATE_PROGRESSION_MANAGER), 1);
    EXPECT_EQ(g_worldData.world.v, 0u);
    EXPECT_LT(FileStreaming_GetPackID(Testland::kWorld, DATAPACK_WORLD, 0), 0);
    EXPECT_LT(FileStreaming_GetPackID(Testland::kItems, DATAPACK_ITEM, item), 0);
    EXPECT_LT(FileStreaming_GetPackID(Testland::kCars, DATAPACK_CAR, computerCar), 0);
    GameSettings_SetCodeVariable(204, 1, u32(-1));
}

// As play starts the person's car opens its full-screen heads-up screen,
// owned by the person; the computer's car, which no camera follows, opens
// none; leaving play closes it.
TEST_F(PlayLevel, ThePersonsCarOpensItsHeadsUpScreen)
{
    InterfaceManager_ReleaseAllInterfaces();
    TestEnv::LogCapture log;
    ASSERT_TRUE(Testland::LoadDefaultWorld());
    ASSERT_EQ(StateGamePlay_Init(STATE_PROGRESSION_MANAGER), 1);
    Player* person = PlayerManager_GetHumanPlayerByIndex(0);
    ASSERT_NE(person, nullptr);
    ASSERT_GE(person->interfaceIndex, 0);
    const Interface& hud = g_interface[person->interfaceIndex];
    const CarAInfo* info = (Port_Resolve<CarA>(person->vehicle.v)->vehicleIface).get();
    EXPECT_EQ(hud.header.v, info->hud.get()->layout1) << "the car's own one-view layout";
    EXPECT_EQ(hud.header.get()->id, Testland::kHudOneView);
    EXPECT_EQ(hud.count, 6u);
    EXPECT_EQ(hud.owner.get(), person);
    EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 1u);
    EXPECT_EQ(log.Count("interface create: header id 40, 6 objects (player)"), 1);

    // The car's speedometer reaches the screen each frame: the speed text
    // shows it and the needle turns half its sweep at half the top speed. The
    // speedometer only turns from falling to rising after a few frames.
    Port_Resolve<CarA>(person->vehicle.v)->gradeOrReverse = 146.7f; // 100 on the speedometer
    g_fDeltaTimeMS = 16.667f;
    g_iDeltaTimeMS = 16;
    for (int frame = 0; frame < 8; frame++)
        InterfaceManager_Heartbeat();
    u32 n = 0;
    const InterfaceObject* objects = InterfaceManager_Objects(&hud, &n);
    ASSERT_EQ(n, 6u);
    EXPECT_STREQ(objects[0].text, "100");
    EXPECT_EQ(objects[5].hidden, 0);
    EXPECT_NEAR(objects[5].rot.v.z, Testland::kHudNeedleSweep / 2, 1e-4f);

    ASSERT_EQ(StateGamePlay_Shutdown(STATE_PROGRESSION_MANAGER), 1);
    EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 0u);
}

// The world's frame over testland: a camera at the start tiles finds their
// half of the level with its neighbour, which the streaming loads and whose
// items spawn; the world quadrant is loaded and drawn but never active; a
// camera out of both halves leaves only the world quadrant.
TEST_F(PlayLevel, TheStartTilesQuadrantIsActive)
{
    ASSERT_TRUE(Testland::StartDefaultPlay());
    u32 numQuads = 0;
    WorldQuad* quads = World_GetQuads(&numQuads);
    ASSERT_EQ(numQuads, 3u);
    auto spawned = [&](u32 q) {
        const QuadContents* c = Port_Resolve<QuadContents>(quads[q].contents);
        const QuadItem* items = c->items.get();
        u32 n = 0;
        for (u32 i = 0; i < c->numItems; i++)
            n += items[i].thing.v != 0;
        return n;
    };
    auto frame = [&](f32 x) {
        g_CurrentViews = 1;
        g_window[0].cameraPos = {x, 0.0f, 0.0f, 1.0f};
        World_Render();
        g_iDeltaTimeMS = 2000;
        FileStreaming_HeartBeatItems();
        g_iDeltaTimeMS = 0;
    };
    frame(World_GetTileCar(0)->pos.x);
    g_pGDL->numDrawEntries = 0;
    frame(World_GetTileCar(0)->pos.x);
    EXPECT_EQ(quads[0].visible, 1) << "the start tiles' half";
    EXPECT_EQ(quads[1].visible, 1) << "its neighbour";
    EXPECT_EQ(quads[2].visible, 0) << "the world quadrant is never visible";
    for (u32 q = 0; q < 3; q++)
        EXPECT_EQ(quads[q].flag34, 1) << q;
    EXPECT_EQ(spawned(0), 2u);
    EXPECT_EQ(spawned(1), 1u);
    EXPECT_GE(g_pGDL->numDrawEntries, 3u) << "both halves and the world quadrant are drawn";

    frame(-900.0f);
    EXPECT_EQ(quads[0].visible + quads[1].visible, 0);
    EXPECT_EQ(spawned(0) + spawned(1), 0u) << "both halves left the active set";
    ASSERT_EQ(StateGamePlay_Shutdown(STATE_PROGRESSION_MANAGER), 1);
}

// A car on the floor drives over the first item of testland: it takes the
// item once the item's first second is over, the spawner counts down its
// respawn time, and the item comes back.
TEST_F(PlayLevel, ACarTakesTheFirstItemAndItComesBack)
{
    ASSERT_TRUE(Testland::StartDefaultPlay());
    u32 numQuads = 0;
    WorldQuad* quads = World_GetQuads(&numQuads);
    ASSERT_GE(numQuads, 1u);
    QuadItem* first = &Port_Resolve<QuadItem>(Port_Resolve<QuadContents>(quads[0].contents)->items.v)[0];
    Thing* car = Port_Resolve<Thing>(World_GetTileCar(0)->car.v);
    ASSERT_NE(car, nullptr);
    // Down on the floor, rolling toward the item at one unit a second; this
    // walk is about the item, so the car keeps its height without gravity.
    const CarAInfo* info = reinterpret_cast<CarA*>(car)->vehicleIface.get();
    info->collider.get()->gravityScale = 0.0f;
    car->pos().y = 0.0f;
    car->vel = Vector4{1.0f, 0.0f, 0.0f, 0.0f};
    StandIn_Reset();
    u32 taken = 0, takenAt = 0, backAt = 0;
    for (u32 f = 1; f <= 60 * 20 && !backAt; f++) {
        g_CurrentViews = 1;
        g_window[0].cameraPos = car->pos();
        World_Render();
        g_iDeltaTimeMS = 16;
        g_fDeltaTimeSec = 0.016f;
        FileStreaming_HeartBeatItems();
        const u32 before = first->thing.v;
        ThingManager_VORDA_Heartbeat();
        if (before && !first->thing && !taken) {
            taken = before;
            takenAt = f;
            EXPECT_EQ(first->timer, first->respawn);
            car->vel = Vector4{};
        }
        if (takenAt && first->thing)
            backAt = f;
    }
    g_iDeltaTimeMS = 0;
    ASSERT_NE(taken, 0u) << "the car never took the item";
    EXPECT_EQ(Calls(("CarA_ProcessItemPickup(" + std::to_string(taken) + ")").c_str()), 1);
    ASSERT_NE(backAt, 0u) << "the item never came back";
    // The spawner counts its time down in passes of 1.5 s.
    EXPECT_GE((backAt - takenAt) * 16, u32(first->respawn) - 1500) << "not before its respawn time";
    ASSERT_EQ(StateGamePlay_Shutdown(STATE_PROGRESSION_MANAGER), 1);
}

} // namespace
