// What a car hands its heads-up display: health and ammunition in percent,
// the speedometer's smoothing, the layout by players and view, messages
// once, and a prototype car's position readout; and its camera set-up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "camera.h"
#include "car_info_builder.h"
#include "cara.h"
#include "data_span.h"
#include "game_settings.h"
#include "gfx.h"
#include "players_fixture.h"
#include "thing_manager.h"
#include "thing_ops.h"

namespace {

// Spawns one car with a weapon in its rack, sets single fields on the car, the rack or the car's
// records, and reads back the display data that CarA_GetInterfaceInfo fills in. Some of that data
// depends on earlier fills: the speedometer counts frames, messages are used up and a cheat
// refills the ammunition, so the order of Fill calls matters within a test. The last test asks the
// same car for its camera set-up instead. Players, cameras, cheats and code variables are global,
// so the fixture clears them before and after.
u32 H(const void* p) { return Port_PtrToHandle(p); }

class CarHud : public PlayersTest {
protected:
    void SetUp() override
    {
        PlayersTest::SetUp();
        ThingManager_VORDA_Init();
        CameraManager_Init();
        memset(g_codeVariables.cheatsEnabled, 0, sizeof g_codeVariables.cheatsEnabled);
        GameSettings_SetCodeVariable(408, 0, 0);
        hud_ = rec_.block.New<CarAHud>();
        // Three different values, so that the layout handed over tells which field it came from.
        hud_->layout1 = 0x11;
        hud_->layout2 = 0x22;
        hud_->layout4 = 0x44;
        rec_.info->hud = H32<CarAHud>::From(hud_);
        rec_.weapon->maxAmmo = 40;
        rec_.weapon->ammoPerShot = 5;
        rec_.weapon->hudName = 0x1234;
        rec_.weapon->hudIcon = 0x50007;
        player_ = TestPlayers::Human(1);
        CarAParams p = *TestEnv::TestCarParams({0, 3, 0, 1}, H(player_));
        p.info.v = rec_.Handle();
        car_ = reinterpret_cast<CarA*>(ThingManager_VORDA_CreateThing(THING_CAR, &p));
        ASSERT_NE(car_, nullptr);
        Player_SetThing(player_, &car_->base);
        // The rack is created along with the car and found among its slaves. `cur` then selects
        // slot 2, the one the tests fill and read.
        rack_ = reinterpret_cast<WildCardRack*>(ThingManagerList_GetByType(&car_->motionState.slaves, THING_RACK));
        ASSERT_NE(rack_, nullptr);
        rack_->cur = 2;
        rack_->slots[2].item.v = H(rec_.item);
        rack_->slots[2].ammo = 10;
    }
    void TearDown() override
    {
        memset(g_codeVariables.cheatsEnabled, 0, sizeof g_codeVariables.cheatsEnabled);
        GameSettings_SetCodeVariable(408, 0, 0);
        CameraManager_Init();
        // The rack's pooled slot would keep naming this test's records after they are freed.
        if (rack_)
            rack_->slots[2] = WildCardSlot{};
        ThingManager_VORDA_Release();
        PlayersTest::TearDown();
    }
    InterfaceHudInfo Fill()
    {
        // Starts at zero, so a field the car does not fill in reads as 0; the checks for a missing
        // layout or message count on that.
        InterfaceHudInfo info{};
        CarA_GetInterfaceInfo(&car_->base, &info);
        return info;
    }

    // A member, so its records are still there when TearDown releases the car that uses them.
    TestEnv::CarInfoBuilder rec_;
    CarAHud* hud_ = nullptr;
    Player* player_ = nullptr;
    CarA* car_ = nullptr;
    // Stays null if SetUp stops at a failed assertion. TearDown runs even then, which is why it
    // tests the pointer.
    WildCardRack* rack_ = nullptr;
};

TEST_F(CarHud, HealthAndAmmunitionInPercent)
{
    struct Case {
        s32 health, maxHealth;
        u32 percent;
    };
    // The percentage is held between 0 and 100 and rounded down, 33 of 200 being 16.5 and shown as
    // 16. A maximum of 0 gives 0 instead of a division by zero.
    static const Case kCases[] = {{150, 100, 100}, {50, 100, 50}, {-5, 100, 0}, {30, 0, 0}, {33, 200, 16}};
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.health);
        car_->base.health = k.health;
        rec_.collider->maxHealth = k.maxHealth;
        EXPECT_EQ(Fill().health, k.percent);
    }
    // 10 of 40 rounds, 5 a shot: 25 %, 5 pips; the name and icon with a weapon model.
    InterfaceHudInfo info = Fill();
    EXPECT_EQ(info.ammo, 25u);
    EXPECT_EQ(info.ammoPips, 5u);
    EXPECT_EQ(info.weaponName, 0x1234u);
    EXPECT_EQ(info.weapon[0], 0);
    rack_->slots[2].motion.model.v = H(rec_.model);
    info = Fill();
    EXPECT_EQ(info.weapon[0], 1);
    // The icon number is the low half of 0x50007.
    EXPECT_EQ(info.weaponIcon[0], 7);
    // Cheat 0 tops the slot up at every fill; a weapon without a shot size shows nothing but its name.
    g_codeVariables.cheatsEnabled[0] = 1;
    EXPECT_EQ(Fill().ammo, 100u);
    // The refill is written to the slot itself, not only to the display. So the zeros that follow
    // come from the missing shot size, not from an empty slot.
    EXPECT_EQ(rack_->slots[2].ammo, 40);
    rec_.weapon->ammoPerShot = 0;
    info = Fill();
    EXPECT_EQ(info.ammo, 0u);
    EXPECT_EQ(info.ammoPips, 0u);
    EXPECT_EQ(info.weaponName, 0x1234u);
}

TEST_F(CarHud, SpeedometerTurnsOnlyInTheSixthFrame)
{
    // Speeds in shown units (the wheel speed is divided back by 0.681818).
    auto Show = [&](u32 shown) {
        // The added half keeps rounding errors away from a whole number: 50 is stored as 50.5 /
        // 0.681818, comes back as about 50.5 and is cut to 50.
        car_->gradeOrReverse = (f32(shown) + 0.5f) / 0.681818f;
        return Fill().speed;
    };
    EXPECT_EQ(Show(50), 0u) << "not rising: a higher value waits";
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(Show(50), 0u);
    EXPECT_EQ(Show(50), 50u) << "the sixth frame in a row";
    EXPECT_EQ(car_->speedoRising, 1);
    // Alternating: up is shown at once, down waits, so down never gets six in a row.
    EXPECT_EQ(Show(55), 55u);
    // Each 55 breaks the run of lower values and starts the count again. The loop ends on a 55, so
    // the 30s that follow need their full six frames.
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(Show(40), 55u);
        EXPECT_EQ(Show(55), 55u);
    }
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(Show(30), 55u);
    EXPECT_EQ(Show(30), 30u);
    EXPECT_EQ(car_->speedoRising, 0);
    EXPECT_EQ(Show(20), 20u) << "falling: lower is shown at once";
}

TEST_F(CarHud, LayoutByPlayersAndView)
{
    struct Case {
        u32 players;
        s32 view;
        u32 layout;
        s32 x, y;
    };
    // Two players split the screen into upper and lower halves, at y = 10 and 230. Three or four
    // use quarters: even views sit at x = 310, odd ones at 10, and views 3 and 4 in the lower row.
    static const Case kCases[] = {{1, 1, 0x11, 0, 0},    {2, 1, 0x22, 0, 10},    {2, 2, 0x22, 0, 230},
                                  {3, 2, 0x44, 310, 10}, {4, 1, 0x44, 10, 10},   {4, 3, 0x44, 10, 230},
                                  {4, 4, 0x44, 310, 230}};
    for (const Case& k : kCases) {
        SCOPED_TRACE(std::to_string(k.players) + " players, view " + std::to_string(k.view));
        TestPlayers::Reset();
        Player* me = TestPlayers::Human(1);
        for (u32 i = 1; i < k.players; i++)
            TestPlayers::Human(s32(i + 1));
        // The players were just reset, so the car has to be tied to the new one.
        car_->base.player.v = H(me);
        me->view = k.view;
        me->flags = 0;
        EXPECT_EQ(Fill().layout.v, 0u) << "only while the display is rebuilt";
        me->flags = PLAYER_FLAG_HUD_REBUILD;
        const InterfaceHudInfo info = Fill();
        EXPECT_EQ(info.layout.v, k.layout);
        EXPECT_EQ(info.x, k.x);
        EXPECT_EQ(info.y, k.y);
    }
    // In demo mode the cameras count.
    GameSettings_SetCodeVariable(408, 0, 1);
    // Four players and the rebuild flag are left over from the last case. By players the layout
    // would be 0x44, so 0x22 can only come from the two cameras.
    CameraManager_GetNewCamera();
    CameraManager_GetNewCamera();
    EXPECT_EQ(Fill().layout.v, 0x22u);
}

TEST_F(CarHud, MessagesHandedOverOnce)
{
    car_->stuntPopup = 1;
    car_->pickupId = 2;
    car_->stuntScoreMessage = 3;
    car_->stuntMessage = 4;
    car_->turboTime = 950;
    car_->rpm = 4321.9f;
    const InterfaceHudInfo first = Fill();
    EXPECT_EQ(first.messages[0], 2u);
    EXPECT_EQ(first.messages[1], 1u);
    EXPECT_EQ(first.messages[2], 3u);
    EXPECT_EQ(first.messages[3], 4u);
    EXPECT_EQ(first.turbo, 3.0f);
    // The fraction is cut off, not rounded: 4321.9 shows as 4321.
    EXPECT_EQ(first.rpm, 4321u);
    EXPECT_FLOAT_EQ(first.altitude, 20.6f);
    const InterfaceHudInfo second = Fill();
    for (u32 m : second.messages)
        EXPECT_EQ(m, 0u);
}

TEST_F(CarHud, PrototypeCarShowsItsPosition)
{
    EXPECT_EQ(Fill().message19, 0u);
    hud_->prototype = 0x50524F54;
    // 1.25 is an exact tie and prints as 1.2 with one decimal. 1e30 has 31 digits before the point
    // and tests the length limit checked below.
    car_->base.pos() = {1.25f, -2.0f, 1e30f, 1};
    const InterfaceHudInfo info = Fill();
    ASSERT_NE(info.message19, 0u);
    // Two steps: the message names a cell, and the cell holds the handle of the text.
    const u32 cell = *Port_Resolve<u32>(info.message19);
    const char* text = Port_Resolve<char>(cell);
    EXPECT_EQ(std::string(text).substr(0, 22), "X: 1.2 |Y: -2.0 |Z: 10");
    EXPECT_LE(strlen(text), 63u);
    EXPECT_EQ(Fill().message19, info.message19) << "one cell, made once";
    EXPECT_NE(DataSpan_Built(info.message19, 1, sizeof(u32), alignof(u32)), nullptr) << "a screen in a pack may name it";
}

TEST_F(CarHud, CameraSetUpFromTheCarsList)
{
    CameraSubMode* single = rec_.block.New<CameraSubMode>(2);
    single[1].type = CAMERA_SUB_BONE;
    CameraSubMode* split = rec_.block.New<CameraSubMode>(1);
    rec_.engine->cameras[0] = 2;
    rec_.engine->cameras[1] = H(single);
    rec_.engine->splitCameras[0] = 1;
    rec_.engine->splitCameras[1] = H(split);
    car_->groundedScale = 0.5f;
    car_->groundNormal = {0, 2, 0, 0};
    car_->slaveWeaponRpm[0] = 10001;
    struct Case {
        s32 format;
        u32 index;
        const CameraSubMode* entry;
        u32 count;
    };
    // The entry is the index modulo the count: 3 of 2 gives 1, 2 of 2 gives 0, 7 of 1 gives 0.
    // Formats 0 and 1 read the single-view list, format 2 the split one.
    const Case kCases[] = {{1, 3, &single[1], 2}, {0, 2, &single[0], 2}, {2, 7, &split[0], 1}};
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.format);
        g_viewFormat = k.format;
        CameraInfo info{};
        ThingOp<ThingCameraFn>(&car_->base, THING_V_GET_CAMERA_ORIENTATION)(&car_->base, k.index, &info);
        EXPECT_EQ(info.subMode.v, H(k.entry));
        EXPECT_EQ(info.cameraCount, k.count);
        EXPECT_EQ(info.lookAhead, 0.5f);
        EXPECT_EQ(info.mtx.v[1].y, 2.0f) << "a normal with a zero component is copied unchanged";
        // The height at which SetUp placed the car.
        EXPECT_EQ(info.target.y, 3.0f);
    }
    // The format is global, so it is put back before other tests see it.
    g_viewFormat = 0;
    car_->slaveWeaponRpm[0] = 0; // slave weapon 0 running
    CameraInfo info{};
    CarA_GetCameraOrientationInfo(&car_->base, 0, &info);
    // The same car gave 0.5 above, so the running slave weapon alone switches the look-ahead off.
    EXPECT_EQ(info.lookAhead, 0.0f);
}

} // namespace
