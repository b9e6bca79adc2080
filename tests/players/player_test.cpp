// The player record: its resets, the built-in layouts and given bindings, its
// name and pad, and its bond to a vehicle.
#include <cstring>
#include <string>

#include "car_info_builder.h"
#include "components.h"
#include "log_capture.h"
#include "players_fixture.h"
#include "thing_kinds.h"
#include "thing_manager.h"

namespace {

class PlayerRecord : public PlayersTest {
protected:
    void SetUp() override
    {
        PlayersTest::SetUp();
        ThingManager_VORDA_Init();
    }
    void TearDown() override
    {
        // Things are released before the players' own teardown, because releasing a vehicle writes
        // to the player it is bound to.
        ThingManager_VORDA_Release();
        PlayersTest::TearDown();
    }
};

TEST_F(PlayerRecord, InitResetsTheRoundAndKeepsTheBonds)
{
    Player* p = TestPlayers::Human(2);
    memset(p->down, 9, sizeof p->down);
    p->stickX = 4;
    p->aiSpeed = 3.0f;
    // This handle and the tile's below are just marks to compare, with no thing or tile behind
    // them.
    p->vehicle.v = 0x1234;
    p->type = 9;
    p->thingLost = 1;
    p->combo = 5;
    p->view = 2;
    p->tileCar = 0x4321;
    p->flags = PLAYER_FLAG_DEVELOPER | PLAYER_FLAG_LOCKED;
    p->interfaceIndex = 3;
    p->kills = p->damageDealt = 7;
    p->stuntPoints = 8;
    p->counters[0] = 2;
    p->counters[7] = 2;
    p->deathNavPoint = p->respawnNavPoint = 6;
    // Starts at 0 so that Player_Init is seen to raise it: a score put back to 0 has to be shown
    // again.
    p->scoreDirty = 0;
    p->comboCount = 3;
    // These belong to the player's place in the list and to its input. Clearing `next` would cut
    // off the players behind it.
    const u32 next = p->next.v, reader = p->controlReader;
    const s32 device = p->device;
    Player_Init(p);
    EXPECT_EQ(p->stickX, 0);
    EXPECT_EQ(p->aiSpeed, 0.0f);
    EXPECT_EQ(p->down[13], 0);
    EXPECT_EQ(p->flags, 0u);
    EXPECT_EQ(p->interfaceIndex, -1);
    EXPECT_EQ(p->name[0], '\0');
    EXPECT_EQ(p->kills + p->damageDealt, 0);
    EXPECT_EQ(p->stuntPoints, 0u);
    // Seven counters start at 30 and the eighth at 0; the first and the last were set to 2 above.
    for (u32 i = 0; i < 7; i++)
        EXPECT_EQ(p->counters[i], 30) << i;
    EXPECT_EQ(p->counters[7], 0);
    EXPECT_EQ(p->scoreDirty, 1);
    EXPECT_EQ(p->deathNavPoint, -1);
    EXPECT_EQ(p->respawnNavPoint, -1);
    // What stays.
    EXPECT_EQ(p->vehicle.v, 0x1234u);
    EXPECT_EQ(p->type, 9u);
    EXPECT_EQ(p->thingLost, 1);
    EXPECT_EQ(p->combo, 5);
    EXPECT_EQ(p->port, 2);
    EXPECT_EQ(p->view, 2);
    EXPECT_EQ(p->tileCar, 0x4321u);
    EXPECT_EQ(p->comboCount, 3u);
    EXPECT_EQ(p->next.v, next);
    EXPECT_EQ(p->controlReader, reader);
    EXPECT_EQ(p->device, device);
    // A human record's own init: pad 0, layout 0, the score text in its own buffer.
    PlayerHuman_Init(p);
    // Player_Init kept the pad of port 2, but this init puts it back to 0, so a pad has to be
    // chosen after this call, not before.
    EXPECT_EQ(p->device, 0);
    EXPECT_EQ(p->keys[ACTION_THROTTLE], INPUT_KEY_A);
    EXPECT_EQ(p->stuntScoreText.get(), p->stuntScoreBuf);
}

TEST_F(PlayerRecord, LayoutsLeaveSomeActionsUnbound)
{
    Player* p = TestPlayers::Human(1);
    PlayerHuman_SetDefaultControls(p, 1);
    EXPECT_EQ(p->keys[ACTION_UP], KEY_UNBOUND);
    EXPECT_EQ(p->stickMode, 4);
    for (s32 layout : {4, 5}) {
        PlayerHuman_SetDefaultControls(p, layout);
        for (u32 a : {ACTION_UP, ACTION_DOWN, ACTION_SPARE})
            EXPECT_EQ(p->keys[a], KEY_UNBOUND) << layout << " " << a;
        EXPECT_EQ(p->substickMode, 2);
    }
    // A saved layout out of range keeps the bindings.
    PlayerHuman_SetDefaultControls(p, 7);
    // Taken after layout 7, the highest one accepted, so the bad values have real bindings to
    // leave alone.
    const Player before = *p;
    TestEnv::LogCapture log;
    for (s32 bad : {8, -1, 200}) {
        PlayerHuman_SetDefaultControls(p, bad);
        EXPECT_EQ(memcmp(p->keys, before.keys, sizeof p->keys), 0) << bad;
        EXPECT_EQ(p->stickMode, before.stickMode);
    }
    // Three bad layouts must not give three lines.
    EXPECT_LE(log.Count("player: control layout"), 1) << "said once";
}

TEST_F(PlayerRecord, AGivenBindingReplacesEveryKey)
{
    Player* p = TestPlayers::Human(1);
    // The last key, 19, breaks the run of numbers, so its arrival shows that the copy reached the
    // end of the 14 keys.
    const KeyBinding b{3, 6, {0, 1, 2, 3, 4, 5, 255, 7, 8, 9, 10, 11, 12, 19}};
    PlayerHuman_SetControlBinding(p, &b);
    EXPECT_EQ(memcmp(p->keys, b.keys, sizeof b.keys), 0);
    EXPECT_EQ(p->stickMode, 3);
    EXPECT_EQ(p->substickMode, 6);
    // A null binding is accepted and still counts as a call.
    PlayerHuman_SetControlBinding(p, nullptr);
    EXPECT_EQ(p->keys[13], 19) << "no binding changes nothing";
    EXPECT_EQ(Calls("PlayerHuman_SetControlBinding"), 2);
}

TEST_F(PlayerRecord, ANameIsCutAndAPersonTakesTheirPortsPad)
{
    Player* p = TestPlayers::Human(1);
    const std::string longName(40, 'n');
    Player_SetName(p, 3, longName.c_str());
    // The name field holds 31 characters and the terminator.
    EXPECT_EQ(std::string(p->name), longName.substr(0, 31));
    EXPECT_EQ(p->port, 3);
    // Ports count from 1 and pads from 0, so port 3 takes pad 2.
    EXPECT_EQ(p->device, 2);
    EXPECT_TRUE(g_VirtualPad[2].claimed);
    Player* c = TestPlayers::Computer();
    c->device = -7;
    Player_SetName(c, -1, "AI 4");
    EXPECT_STREQ(c->name, "AI 4");
    EXPECT_EQ(c->port, -1);
    EXPECT_EQ(c->device, -7) << "a computer player claims no pad";
    EXPECT_FALSE(Player_IsHuman(nullptr));
}

// A car's driver takes the car's data, hands its player to the car's slaves,
// and is reset when it is a computer's; a null vehicle only unbinds.
TEST_F(PlayerRecord, BindingAVehicle)
{
    CarAParams params = *TestEnv::TestCarParams();
    for (bool human : {true, false}) {
        SCOPED_TRACE(human ? "person" : "computer");
        // Clears the call counts, so the figures below are those of this pass alone.
        StandIn_Reset();
        Player* p = human ? TestPlayers::Human(1) : TestPlayers::Computer();
        Thing* car = ThingManager_VORDA_CreateThing(THING_CAR, &params);
        ASSERT_NE(car, nullptr);
        // The rack is a thing of its own in the car's slave list, so binding has to pass the
        // player on to it.
        Thing* rack = ThingManagerList_GetByType(&reinterpret_cast<CarA*>(car)->motionState.slaves, THING_RACK);
        ASSERT_NE(rack, nullptr);
        Player_SetThing(p, car);
        EXPECT_EQ(p->vehicle.v, Port_PtrToHandle(car));
        EXPECT_EQ(car->player.v, Port_PtrToHandle(p));
        EXPECT_EQ(rack->player.v, Port_PtrToHandle(p));
        EXPECT_EQ(p->type, u32(THING_CAR));
        EXPECT_EQ(p->aiScripts, params.info.v);
        EXPECT_EQ(Calls("AI_Car_Reset"), human ? 0 : 1);
        EXPECT_EQ(Calls("Player_RefreshInterface"), 1);

        Player_SetThing(p, nullptr);
        EXPECT_EQ(p->vehicle.v, 0u);
        // Type and car info stay after the vehicle goes, so a dead player still has them at its
        // respawn.
        EXPECT_EQ(p->type, u32(THING_CAR));
        EXPECT_EQ(p->aiScripts, params.info.v);
        EXPECT_EQ(Calls("Player_RefreshInterface"), 1) << "no display without a vehicle";
    }
}

TEST_F(PlayerRecord, AReleasedVehicleLeavesItsPlayer)
{
    Player* p = TestPlayers::Human(1);
    Player_DetachThingDeath(p);
    EXPECT_EQ(p->thingLost, 1) << "even without a vehicle";
    p->thingLost = 0;
    Thing* car = ThingManager_VORDA_CreateThing(THING_CAR, TestEnv::TestCarParams());
    Player_SetThing(p, car);
    // Releasing the car reaches the player bound to it: it clears the vehicle, raises thingLost
    // for the display to report, and drops the car's link back.
    Thing_Release(car);
    EXPECT_EQ(p->vehicle.v, 0u);
    EXPECT_EQ(p->thingLost, 1);
    EXPECT_EQ(car->player.v, 0u);
}

} // namespace
