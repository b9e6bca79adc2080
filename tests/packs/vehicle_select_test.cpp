// The car and item selection screens over testland's car, item and share
// packs through the real loader: which messages make, keep and release the
// menu car and its packs, what holds a screen change, and that everything
// given up leaves the pack slots, the heap and the world as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera.h"
#include "file_streaming.h"
#include "interface_manager.h"
#include "log_capture.h"
#include "player.h"
#include "script_builder.h"
#include "sdk_os.h"
#include "testland_suite.h"
#include "thing_kinds.h"
#include "thing_manager.h"
#include "vehicle_select.h"
#include "world.h"

namespace {

constexpr s32 kFrame = 12, kCar = 13, kItem = 14, kChange = 15;
constexpr u32 kCarObject = 5;   // link id of the object that shows the car
constexpr u32 kCarVar = 0, kItemVar = 1;
constexpr u32 kGrid = 0x5A5A5A5A;

class VehicleSelect : public TestlandSuite<VehicleSelect> {
public:
    static constexpr const char* kFolder = "vehicleselect";

protected:
    void SetUp() override
    {
        TestlandSuite::SetUp();
        InterfaceManager_Init();
        ThingManager_VORDA_Init();
        CameraManager_Init();
        GSI_Init();
        PlayerManager_NewHumanPlayer();
        world_ = World{};
        world_.collision.v = kGrid;
        g_worldData.world = H32<World>::From(&world_);
    }
    void TearDown() override
    {
        InterfaceManager_ReleaseAllInterfaces();
        for (s32 t : {DATAPACK_CAR, DATAPACK_ITEM, DATAPACK_SHARE})
            FileStreaming_ReleaseAllDataPacks(t, 1);
        FileStreaming_HeartBeat();
        g_worldData = {};
        TestlandSuite::TearDown();
    }

    // A selection screen of id `id`: an object showing the car and the car and item choices.
    static ScriptBuilder::Screen Screen(u16 id)
    {
        ScriptBuilder::Screen s;
        s.id = id;
        s.objects.resize(1);
        s.vars.resize(2);
        s.vars[kCarVar].max = 9;
        s.vars[kItemVar].max = 9;
        return s;
    }
    // Opens `placed` with the selection owner; the object shows link id kCarObject.
    static s32 Open(ScriptBuilder::PlacedScreen& placed)
    {
        Port_Resolve<IfaceObjectDef>(placed.header()->objects.v)[0].linkId = kCarObject;
        return InterfaceManager_Create(placed.header(), nullptr, GSI_VehicleItemSelection);
    }
    // Opens a screen of id `id` placed for the rest of the test: TearDown
    // closes what is still open, which writes its kept values back to it.
    s32 Open(u16 id)
    {
        placed_.push_back(std::make_unique<ScriptBuilder::PlacedScreen>(Screen(id)));
        return Open(*placed_.back());
    }
    static IfaceMsg Msg(s32 slot, s32 type)
    {
        IfaceMsg m{};
        m.index = slot;
        m.type = type;
        m.data[0] = kCarVar;
        m.data[1] = kCarObject;
        m.data[2] = 0xFF;
        return m;
    }
    static s32 Send(s32 slot, s32 type, u16 target = 0)
    {
        IfaceMsg m = Msg(slot, type);
        m.targetId = target;
        GSI_VehicleItemSelection(&m);
        return m.result;
    }
    static void Choose(s32 slot, s32 car)
    {
        g_interface[slot].vars[kCarVar] = car;
        Send(slot, kCar);
    }
    static void ChooseItem(s32 slot, s32 item)
    {
        g_interface[slot].vars[kItemVar] = item;
        IfaceMsg m = Msg(slot, kItem);
        m.data[0] = kItemVar;
        GSI_VehicleItemSelection(&m);
    }
    static VehicleInterfaceData& Rec() { return g_vehicleInterfaceData[0]; }
    static CarA* MenuCar() { return Rec().cars[0] ? Port_Resolve<CarA>(Rec().cars[0]) : nullptr; }
    static bool Loaded(const char* name, s32 type, u32 id) { return FileStreaming_GetPackID(name, type, id) >= 0; }
    static bool Linked(s32 slot)
    {
        u32 n = 0;
        InterfaceObject* objs = InterfaceManager_Objects(&g_interface[slot], &n);
        return n && objs[0].car != 0 && objs[0].car == Rec().cars[0];
    }
    static u32 HeapInUse()
    {
        u32 used = 0, size = 0;
        Port_HeapUsage(__OSCurrHeap, &used, &size);
        return used;
    }
    // The first wheel's rest length in car `car`'s record of its loaded pack.
    static f32 RestLength(u32 car)
    {
        const s32 slot = FileStreaming_GetPackID(Testland::kCars, DATAPACK_CAR, car);
        DataPack* pack = slot >= 0 ? FileStreaming_InitializeDataPack(u32(slot), DATAPACK_CAR, 0) : nullptr;
        const CarAInfo* info = pack ? static_cast<const CarAInfo*>(DataPack_GetScript(pack, car)) : nullptr;
        return info && info->numWheels ? info->wheels.get()[0].restLength : -1.0f;
    }

    World world_;
    std::vector<std::unique_ptr<ScriptBuilder::PlacedScreen>> placed_;
};

TEST_F(VehicleSelect, CreationTakesARecordLoadsTheSharePacksAndHidesTheGrid)
{
    GameSettings_SetCodeVariable(203, 2, 1);
    const s32 slot = Open(2);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(Rec().iface, u32(slot));
    EXPECT_EQ(Rec().active, 1);
    EXPECT_EQ(GameSettings_GetCodeVariable(203, 2), 0xFFFFFFFFu);
    EXPECT_TRUE(Loaded(Testland::kShare, DATAPACK_SHARE, 1));
    EXPECT_TRUE(Loaded(Testland::kCars, DATAPACK_SHARE, 2));
    EXPECT_EQ(world_.collision.v, 0u) << "the menu car hits no world";

    // The item screen takes the record over with its car, and loads the items' share pack.
    Choose(slot, 1);
    ASSERT_NE(MenuCar(), nullptr);
    EXPECT_EQ(Send(slot, kChange, 3), 0);
    InterfaceManager_ReleaseInterface(slot);
    EXPECT_NE(MenuCar(), nullptr) << "kept for the item screen";
    const s32 itemSlot = Open(3);
    ASSERT_GE(itemSlot, 0);
    EXPECT_EQ(Rec().iface, u32(itemSlot));
    EXPECT_EQ(Rec().active, 0);
    EXPECT_TRUE(Linked(itemSlot));
    EXPECT_TRUE(Loaded(Testland::kItems, DATAPACK_SHARE, 3));
    EXPECT_EQ(world_.collision.v, 0u);
    InterfaceManager_ReleaseInterface(itemSlot);
    EXPECT_EQ(world_.collision.v, kGrid);
    EXPECT_EQ(Rec().iface, 0xFFFFFFFFu);
    EXPECT_FALSE(Loaded(Testland::kCars, DATAPACK_CAR, 1));
}

TEST_F(VehicleSelect, CarChoiceMakesTheMenuCarInOneMessageAndLinksItOnTheNext)
{
    const s32 slot = Open(2);
    ASSERT_GE(slot, 0);
    const f32 ownRest = [&] {
        const s32 s = FileStreaming_LoadDataPack(Testland::kCars, DATAPACK_CAR, 0, 0);
        const f32 r = RestLength(0);
        FileStreaming_ReleaseDataPack(u32(s), DATAPACK_CAR);
        FileStreaming_HeartBeat();
        return r;
    }();
    ASSERT_GT(ownRest, 0.0f);
    ASSERT_NE(ownRest, 0.3f);

    Choose(slot, 0);
    CarA* car = MenuCar();
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(car->base.pos().x, 0.0f);
    EXPECT_EQ(car->base.pos().y, -7.0f);
    EXPECT_EQ(car->base.pos().z, 30.0f);
    EXPECT_EQ(car->base.flags & 0x60200u, 0x60200u);
    EXPECT_FLOAT_EQ(RestLength(0), 0.3f);
    EXPECT_FALSE(Linked(slot));
    Choose(slot, 0);
    EXPECT_TRUE(Linked(slot)) << "linked by the next car message";
    EXPECT_EQ(MenuCar(), car) << "the same choice keeps the car";

    // Held still every frame.
    car->base.vel = {1, 2, 3, 0};
    car->airTime = 50;
    Send(slot, kFrame);
    EXPECT_EQ(car->base.vel.x, 0.0f);
    EXPECT_EQ(car->airTime, 0);
    EXPECT_EQ(car->gradeOrReverse, 10.0f);

    // Another car: the first released and its pack's wheels put back, the new one made at once.
    Choose(slot, 1);
    ASSERT_NE(MenuCar(), nullptr);
    EXPECT_FALSE(Loaded(Testland::kCars, DATAPACK_CAR, 0));
    EXPECT_TRUE(Loaded(Testland::kCars, DATAPACK_CAR, 1));
    EXPECT_FLOAT_EQ(RestLength(1), 0.3f);
}

// Leaving the vehicle screen: what each target keeps, and that each release
// gives back the grid, the wheels' own rest length, the slots and the heap.
TEST_F(VehicleSelect, ScreenChangesKeepOrReleaseByTarget)
{
    struct Case {
        u16 target;
        bool keepsCar, keepsPacks;
    };
    const Case cases[] = {{3, true, true}, {8, false, true}, {20, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const u32 heap = HeapInUse();
        {
            ScriptBuilder::PlacedScreen screen(Screen(2));
            const s32 slot = Open(screen);
            ASSERT_GE(slot, 0);
            Choose(slot, 0);
            ASSERT_NE(MenuCar(), nullptr);
            EXPECT_EQ(Send(slot, kChange, c.target), 0);
            InterfaceManager_ReleaseInterface(slot);
            EXPECT_EQ(MenuCar() != nullptr, c.keepsCar);
            EXPECT_EQ(Loaded(Testland::kCars, DATAPACK_CAR, 0), c.keepsPacks);
            EXPECT_EQ(world_.collision.v, c.keepsCar ? 0u : kGrid);
            if (c.keepsPacks && !c.keepsCar) {
                EXPECT_NE(RestLength(0), 0.3f) << "a race reusing the pack keeps its suspension";
            }
            // What was kept goes with the next screen that keeps nothing.
            ScriptBuilder::PlacedScreen other(Screen(2));
            GSI_Init();
            const s32 again = Open(other);
            ASSERT_GE(again, 0);
            InterfaceManager_ReleaseInterface(again);
            for (s32 t : {DATAPACK_CAR, DATAPACK_ITEM, DATAPACK_SHARE})
                FileStreaming_ReleaseAllDataPacks(t, 1);
            FileStreaming_HeartBeat();
            ThingManager_VORDA_Init();
        }
        world_.collision.v = kGrid;
        EXPECT_EQ(HeapInUse(), heap);
    }
}

TEST_F(VehicleSelect, ScreenChangeIsHeldOnlyWhileTheCarCanStillCome)
{
    const s32 slot = Open(2);
    ASSERT_GE(slot, 0);
    // A choice not yet confirmed by a car message holds the screen.
    g_interface[slot].vars[kCarVar] = 0;
    Choose(slot, 0);
    g_interface[slot].vars[kCarVar] = 1;
    EXPECT_EQ(Send(slot, kChange, 20), 11) << "the shown car is not the chosen one";
    g_interface[slot].vars[kCarVar] = 0;
    EXPECT_EQ(Send(slot, kChange, 20), 0);

    // A car the pack lacks is logged once and holds nothing.
    TestEnv::LogCapture log;
    Choose(slot, 7);
    Choose(slot, 7);
    EXPECT_EQ(MenuCar(), nullptr);
    EXPECT_EQ(log.Count("vehicle: car 7 cannot be made"), 1);
    EXPECT_EQ(Send(slot, kChange, 20), 0);

    // A choice variable or object past the screen changes nothing.
    IfaceMsg m = Msg(slot, kCar);
    m.data[0] = 29;
    GSI_VehicleItemSelection(&m);
    EXPECT_EQ(Rec().selection, kCarVar);
}

TEST_F(VehicleSelect, ACarsPackNamedOutsideTheFolderLoadsNothing)
{
    MCP* mcp = GameSettings_GetMCP();
    ASSERT_NE(mcp, nullptr);
    char* name = const_cast<char*>(FileStreaming_PackName(mcp->carsPack));
    ASSERT_NE(name, nullptr);
    const std::string kept = name;
    std::strcpy(name, "../x");
    const s32 slot = Open(2);
    ASSERT_GE(slot, 0);
    Choose(slot, 0);
    EXPECT_EQ(MenuCar(), nullptr);
    EXPECT_EQ(Send(slot, kChange, 20), 0) << "the screen stays usable";
    InterfaceManager_ReleaseInterface(slot);
    std::strcpy(name, kept.c_str());
    EXPECT_EQ(world_.collision.v, kGrid);
}

TEST_F(VehicleSelect, ItemChoiceArmsTheRackOnceAndTheFireDemoFires)
{
    const s32 slot = Open(2);
    ASSERT_GE(slot, 0);
    Choose(slot, 0);
    ASSERT_NE(MenuCar(), nullptr);
    Thing* rack = ThingManagerList_GetByType(&MenuCar()->motionState.slaves, 8);
    if (!rack)
        GTEST_SKIP() << "testland's car 0 carries no rack";
    ChooseItem(slot, 1);
    EXPECT_TRUE(Loaded(Testland::kItems, DATAPACK_ITEM, 1));
    WildCardRack* r = reinterpret_cast<WildCardRack*>(rack);
    auto held = [&] {
        std::vector<u32> items;
        for (const WildCardSlot& s : r->slots)
            if (s.item)
                items.push_back(s.item.v);
        return items;
    };
    ASSERT_EQ(held().size(), 1u) << "the rack holds the chosen item alone";
    WildCardSlot* armed = nullptr;
    for (WildCardSlot& s : r->slots)
        if (s.item)
            armed = &s;
    armed->ammo = 3;
    ChooseItem(slot, 1);
    EXPECT_EQ(armed->ammo, 3) << "the loaded item again changes nothing";
    EXPECT_EQ(held().size(), 1u);

    IfaceMsg fire = Msg(slot, 0);
    fire.id = 100;
    GSI_VehicleItemSelection(&fire);
    EXPECT_EQ(r->slots[r->cur].ammo, 10000);
    EXPECT_EQ(PlayerManager_GetHumanPlayerByIndex(0)->buttonFire, 255);
    Send(slot, kFrame);
    EXPECT_EQ(PlayerManager_GetHumanPlayerByIndex(0)->buttonFire, 255) << "the fire key stands one more frame";
    Send(slot, kFrame);
    EXPECT_EQ(PlayerManager_GetHumanPlayerByIndex(0)->buttonFire, 0);
}

TEST_F(VehicleSelect, TheInfoCallbackShowsTheMenuCarsStats)
{
    const s32 slot = Open(2);
    ASSERT_GE(slot, 0);
    Choose(slot, 0);
    ASSERT_NE(MenuCar(), nullptr);
    const CarAInfo* info = MenuCar()->vehicleIface.get();
    const CarAHud* hud = info->hud.get();
    InterfaceHudInfo hi{};
    hi.index = u32(slot);
    GSI_VehicleSelectionInfo(&hi);
    EXPECT_EQ(std::memcmp(hi.carStats, hud->stats, 4), 0);
}

} // namespace
