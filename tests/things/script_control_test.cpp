// The script action that locks and unlocks the players of start tiles' cars.
#include "game_settings.h"
#include "input.h"
#include "script_level.h"
#include "trigger.h"

namespace {

class ScriptControl : public ScriptLevel {
protected:
    void TearDown() override
    {
        for (ControllerSettings& c : g_generalGameSettings.controllers)
            c.forceFeedback = 1;
        for (VirtualPad& pad : g_VirtualPad)
            pad.forceFeedbackActive = 1;
        ScriptLevel::TearDown();
    }
    static s32 Run(const u32* words) { return Action_Handler(ACTION_VEHICLE_CHANGE_CONTROL)(const_cast<u32*>(words)); }
    static s8 Rumble(const Player* p) { return g_VirtualPad[p->device].forceFeedbackActive; }
};

// Locking turns a person's rumble off; unlocking gives back their saved
// setting, not simply rumble on. Words naming no start tile are passed over.
TEST_F(ScriptControl, LockAndUnlockFromAScriptRecord)
{
    Player* one = players_[0];
    Player* two = players_[1];
    ASSERT_NE(one->device, two->device);
    g_generalGameSettings.controllers[0].forceFeedback = 1;
    g_generalGameSettings.controllers[1].forceFeedback = 0;
    for (Player* p : {one, two})
        g_VirtualPad[p->device].forceFeedbackActive = 1;

    const u32* lock = Block({TAC_LOCK_CONTROL, 0, 4, Tile(0), H(creature_), 0x80000004u, Tile(1)});
    EXPECT_EQ(Run(lock), 1);
    for (Player* p : {one, two}) {
        EXPECT_EQ(p->flags, PLAYER_FLAG_LOCKED);
        EXPECT_EQ(Rumble(p), 0);
    }
    EXPECT_EQ(Run(Block({TAC_UNLOCK_CONTROL, 0, 2, Tile(0), Tile(1)})), 1);
    EXPECT_EQ(one->flags, 0u);
    EXPECT_EQ(two->flags, 0u);
    EXPECT_EQ(Rumble(one), 1);
    EXPECT_EQ(Rumble(two), 0) << "the saved setting is off";

    // A computer's driver is locked as well, and no pad's rumble changes.
    Player* driver = TestPlayers::Computer();
    ASSERT_NE(driver, nullptr);
    Car(1)->base.player.v = H(driver);
    g_VirtualPad[two->device].forceFeedbackActive = 1;
    EXPECT_EQ(Run(Block({TAC_LOCK_CONTROL, 0, 1, Tile(1)})), 1);
    EXPECT_EQ(driver->flags, PLAYER_FLAG_LOCKED);
    EXPECT_EQ(two->flags, 0u);
    EXPECT_EQ(Rumble(two), 1);

    // A tile without a car, and no words at all, do nothing.
    tiles_[0].car = {};
    EXPECT_EQ(Run(lock), 1);
    EXPECT_EQ(one->flags, 0u);
    EXPECT_EQ(Run(nullptr), 1);
}

} // namespace
