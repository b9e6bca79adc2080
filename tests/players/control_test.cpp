// The human control reader through the "Player" process: the built-in
// layouts, the stick modes, the second stick beside held pedals, flicks on
// and off the 300 ms tick, opposite directions, the lock, and the combo
// history with the developer combos.
#include <initializer_list>
#include <vector>

#include "players_fixture.h"
#include "thing.h"

namespace {

class Control : public PlayersTest {
protected:
    void SetUp() override
    {
        PlayersTest::SetUp();
        p_ = TestPlayers::Human(1);
        ASSERT_NE(p_, nullptr);
        ASSERT_EQ(p_->device, 0);
    }
    // A tap: the key is down in one frame and up in the next.
    void Tap(s32 key)
    {
        TestPads::Press(0, key);
        Frame();
    }
    u32 Down() const
    {
        u32 held = 0;
        for (u32 a = 0; a < PLAYER_ACTIONS; a++)
            held |= p_->down[a] ? 1u << a : 0;
        return held;
    }
    // What a frame leaves in the control block.
    struct Want {
        s8 stickX, stickY;
        u8 throttle, brake;
        u32 pressed;
        u8 camera, weaponSwitch;
    };
    void Expect(const Want& w) const
    {
        EXPECT_EQ(p_->stickX, w.stickX);
        EXPECT_EQ(p_->stickY, w.stickY);
        EXPECT_EQ(p_->throttle, w.throttle);
        EXPECT_EQ(p_->brake, w.brake);
        EXPECT_EQ(p_->buttonsHeld, w.pressed);
        EXPECT_EQ(p_->control1C, w.camera);
        EXPECT_EQ(p_->buttonSwitch, w.weaponSwitch);
    }
    Player* p_ = nullptr;
};

constexpr u8 NONE = 255;

// Each pad button of every built-in layout lands on its action, read from the
// layout table the other way round: the action each button drives.
TEST_F(Control, EveryLayoutPutsEachButtonOnItsAction)
{
    static const s32 kButtons[] = {INPUT_KEY_LEFT, INPUT_KEY_RIGHT, INPUT_KEY_UP, INPUT_KEY_DOWN,
                                   INPUT_KEY_B,    INPUT_KEY_X,     INPUT_KEY_Y,  INPUT_KEY_A,
                                   INPUT_KEY_L,    INPUT_KEY_Z,     INPUT_KEY_R};
    struct Layout {
        u8 stickMode, substickMode;
        u8 action[11]; // per button above
    };
    static const Layout kLayouts[8] = {
        {1, 0, {9, 8, 6, 7, 5, 3, 4, 2, 1, 10, 11}},
        {4, 0, {9, 8, NONE, 7, 2, 3, 4, 5, 1, 10, 11}},
        {3, 0, {9, 8, 6, 7, 11, 1, 0, 10, 4, 3, 5}},
        {0, 0, {9, 8, 6, 7, 2, 3, 4, 5, 0, 11, 10}},
        {1, 2, {9, 8, NONE, NONE, 2, 3, 4, 5, 0, 11, 10}},
        {1, 2, {9, 8, NONE, NONE, 11, 1, 0, 10, 4, 3, 5}},
        {0, 0, {9, 8, NONE, 7, 11, 1, 0, 10, 4, 3, 5}},
        {3, 0, {9, 8, 6, 7, 3, 5, 4, 2, 1, 10, 11}},
    };
    for (s32 layout = 0; layout < 8; layout++) {
        PlayerHuman_SetDefaultControls(p_, layout);
        EXPECT_EQ(p_->stickMode, kLayouts[layout].stickMode) << layout;
        EXPECT_EQ(p_->substickMode, kLayouts[layout].substickMode) << layout;
        for (u32 b = 0; b < 11; b++) {
            SCOPED_TRACE(testing::Message() << "layout " << layout << " key " << kButtons[b]);
            Tap(kButtons[b]);
            const u8 a = kLayouts[layout].action[b];
            const u32 want = a == NONE ? 0 : 1u << a;
            EXPECT_EQ(p_->buttonsHeld, want);
            EXPECT_EQ(Down(), want);
            if (a != NONE) {
                EXPECT_EQ(p_->down[a], 255);
            }
            Frame();
            EXPECT_EQ(Down(), 0u) << "released";
        }
    }
}

TEST_F(Control, StickModesAtTheEndsAndAroundTheMiddle)
{
    struct Case {
        u8 mode;
        bool tick;
        s8 v; // both axes
        Want want;
    };
    static const Case kCases[] = {
        {0, false, -128, {0, 0, 0, 0, 0, 0, 0}},        {0, false, 127, {0, 0, 0, 0, 0, 0, 0}},
        {1, false, -128, {-128, -128, 0, 0, 0, 0, 0}},  {1, false, -1, {-1, -1, 0, 0, 0, 0, 0}},
        {1, false, 0, {0, 0, 0, 0, 0, 0, 0}},           {1, false, 1, {1, 1, 0, 0, 0, 0, 0}},
        {1, false, 127, {127, 127, 0, 0, 0, 0, 0}},
        // The pedals follow the stick; a stick at rest brakes not at all.
        {2, false, -128, {-128, -128, 0, 254, 0, 0, 0}}, {2, false, -1, {-1, -1, 0, 0, 0, 0, 0}},
        {2, false, 0, {0, 0, 0, 0, 0, 0, 0}},            {2, false, 1, {1, 1, 2, 0, 0, 0, 0}},
        {2, false, 127, {127, 127, 254, 0, 0, 0, 0}},    {3, false, -128, {-128, -128, 0, 254, 0, 0, 0}},
        {3, false, -1, {-1, -1, 0, 0, 0, 0, 0}},         {3, false, 0, {0, 0, 0, 0, 0, 0, 0}},
        {3, false, 1, {1, 1, 2, 0, 0, 0, 0}},            {3, false, 127, {127, 127, 254, 0, 0, 0, 0}},
        // Only the brake comes from the stick.
        {4, false, -128, {-128, -128, 0, 254, 0, 0, 0}}, {4, false, -1, {-1, -1, 0, 0, 0, 0, 0}},
        {4, false, 0, {0, 0, 0, 0, 0, 0, 0}},            {4, false, 1, {1, 1, 0, 0, 0, 0, 0}},
        {4, false, 127, {127, 127, 0, 0, 0, 0, 0}},
        // Flicks act only on the frame the 300 ms timer runs out, without a press bit.
        {5, false, 127, {0, 0, 0, 0, 0, 0, 0}},          {5, true, 127, {0, 0, 0, 0, 0, 255, 0}},
        {5, true, 0, {0, 0, 0, 0, 0, 0, 0}},             {5, true, -128, {0, 0, 0, 0, 0, 0, 0}},
        {6, false, 127, {0, 0, 0, 0, 0, 0, 0}},          {6, true, 1, {0, 0, 0, 0, 0, 0, 255}},
        {6, true, -1, {0, 0, 0, 0, 0, 0, 0}},
        // Past the last mode nothing happens.
        {7, true, -128, {0, 0, 0, 0, 0, 0, 0}},          {7, true, 127, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << (c.tick ? " on the tick" : "") << " at "
                                        << int(c.v));
        p_->stickMode = c.mode;
        p_->substickMode = 0;
        g_timer300 = c.tick ? -1 : 300;
        Frame({c.v, c.v, 0, 0});
        Expect(c.want);
    }
}

// The second stick never overrides a pedal a key already holds; its flicks
// are camera changes and weapon switches with their press bits.
TEST_F(Control, SecondStickBesideHeldPedalsAndItsFlicks)
{
    PlayerHuman_SetDefaultControls(p_, 0); // A throttle, X brake
    struct Case {
        const char* what;
        u8 mode;
        s32 key; // held, or -1
        bool tick;
        s8 x2, y2;
        Want want;
    };
    static const Case kCases[] = {
        {"steering only", 1, -1, false, -90, 100, {-90, 0, 0, 0, 0, 0, 0}},
        {"forward: throttle", 2, -1, false, 30, 100, {0, 100, 200, 0, 0, 0, 0}},
        {"forward beside a held throttle", 2, INPUT_KEY_A, false, 0, 1, {0, 1, 255, 0, 1u << 2, 0, 0}},
        {"back beside a held throttle", 2, INPUT_KEY_A, false, 0, -128, {0, -128, 255, 254, 1u << 2, 0, 0}},
        {"back beside a held brake", 2, INPUT_KEY_X, false, 0, -128, {0, -128, 0, 255, 1u << 3, 0, 0}},
        {"mode 3 at rest", 3, -1, false, 5, 0, {5, 0, 0, 0, 0, 0, 0}},
        {"mode 3 back", 3, -1, false, 5, -2, {5, -2, 0, 2, 0, 0, 0}},
        {"mode 4 forward", 4, -1, false, 7, 100, {7, 0, 0, 0, 0, 0, 0}},
        {"mode 4 back", 4, -1, false, 7, -100, {7, 0, 0, 198, 0, 0, 0}},
        {"camera flick", 5, -1, true, 41, 0, {0, 0, 0, 0, 1u << 12, 255, 0}},
        {"camera flick down", 5, -1, true, 0, -41, {0, 0, 0, 0, 1u << 12, 255, 0}},
        {"40 is no flick", 5, -1, true, 40, -40, {0, 0, 0, 0, 0, 0, 0}},
        {"camera flick off the tick", 5, -1, false, 127, 0, {0, 0, 0, 0, 0, 0, 0}},
        {"weapon flick", 6, -1, true, -127, 0, {0, 0, 0, 0, 1u << 1, 0, 255}},
        {"weapon flick off the tick", 6, -1, false, -127, 0, {0, 0, 0, 0, 0, 0, 0}},
        {"past the last mode", 7, -1, true, 127, 127, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        p_->stickMode = 0;
        p_->substickMode = c.mode;
        g_timer300 = c.tick ? -1 : 300;
        if (c.key >= 0)
            TestPads::Press(0, c.key);
        Frame({0, 0, c.x2, c.y2});
        Expect(c.want);
        Frame();
    }
}

TEST_F(Control, OppositeDirectionsGiveTheLaterOne)
{
    PlayerHuman_SetDefaultControls(p_, 0);
    TestPads::Hold(0, INPUT_KEY_UP, true);
    TestPads::Hold(0, INPUT_KEY_DOWN, true);
    Frame({50, 50, 0, 0});
    EXPECT_EQ(p_->stickY, -127);
    EXPECT_EQ(p_->stickX, 50);
    TestPads::Hold(0, INPUT_KEY_UP, false);
    TestPads::Hold(0, INPUT_KEY_DOWN, false);
    TestPads::Hold(0, INPUT_KEY_LEFT, true);
    TestPads::Hold(0, INPUT_KEY_RIGHT, true);
    Frame({-50, 50, 0, 0});
    EXPECT_EQ(p_->stickX, 127);
    EXPECT_EQ(p_->stickY, 50);
}

// A key's analog value reaches its action, but without a wheel any throttle is full.
TEST_F(Control, AnyThrottleIsFullWithoutAWheel)
{
    PlayerHuman_SetDefaultControls(p_, 0); // A throttle, X brake
    TestPads::Hold(0, INPUT_KEY_A, true);
    TestPads::Hold(0, INPUT_KEY_X, true);
    TestPads::Retrace();
    Input_Heartbeat();
    g_VirtualPad[0].keyValue[INPUT_KEY_A] = 100;
    g_VirtualPad[0].keyValue[INPUT_KEY_X] = 100;
    PlayerManager_Heartbeat();
    EXPECT_EQ(p_->throttle, 255);
    EXPECT_EQ(p_->brake, 100);
}

// Locked, the block holds both pedals whatever the pad does, and an upside-down car steers hard left.
TEST_F(Control, ALockedPlayerHoldsBothPedals)
{
    PlayerHuman_SetDefaultControls(p_, 0);
    Thing car{};
    car.mtxRows.v[1] = Vector4{0, 1, 0, 0};
    p_->vehicle = H32<Thing>::From(&car);
    p_->flags |= PLAYER_FLAG_LOCKED;
    for (const f32 up : {1.0f, -0.5f}) {
        SCOPED_TRACE(up);
        car.mtxRows.v[1].y = up;
        TestPads::Press(0, INPUT_KEY_A);
        Frame({90, 90, 0, 0});
        EXPECT_EQ(p_->throttle, 255);
        EXPECT_EQ(p_->brake, 255);
        EXPECT_EQ(p_->stickX, up < 0 ? -128 : 0);
        EXPECT_EQ(p_->stickY, 0);
        EXPECT_EQ(p_->buttonsHeld, 0u);
        Frame();
    }
    p_->flags &= ~PLAYER_FLAG_LOCKED;
    Frame({90, 0, 0, 0});
    EXPECT_EQ(p_->stickX, 90);
    EXPECT_EQ(p_->throttle, 0);
}

// Every non-empty press set of one hold of the switch key is an entry; the
// seventeenth lands at index 0 again, and a frame without the key clears the count.
TEST_F(Control, ComboHistoryWrapsAndClears)
{
    PlayerHuman_SetDefaultControls(p_, 0); // L switch, A throttle, X brake
    TestPads::Hold(0, INPUT_KEY_L, true);
    Frame();
    EXPECT_EQ(p_->comboCount, 1u);
    EXPECT_EQ(p_->comboInputs[0], 1u << ACTION_SWITCH);
    Frame();
    EXPECT_EQ(p_->comboCount, 1u) << "a frame without a press adds nothing";
    for (u32 i = 1; i < 16; i++) {
        Tap(i % 2 ? INPUT_KEY_A : INPUT_KEY_X);
        Frame();
    }
    EXPECT_EQ(p_->comboCount, 0u) << "sixteen entries";
    EXPECT_EQ(p_->comboInputs[15], 1u << ACTION_THROTTLE);
    Tap(INPUT_KEY_X);
    EXPECT_EQ(p_->comboCount, 1u);
    EXPECT_EQ(p_->comboInputs[0], 1u << ACTION_BRAKE) << "the seventeenth";
    TestPads::Hold(0, INPUT_KEY_L, false);
    Frame();
    EXPECT_EQ(p_->comboCount, 0u);
    Tap(INPUT_KEY_A);
    EXPECT_EQ(p_->comboCount, 0u) << "presses without the switch key are no combo";
}

// Resetting the input layer clears what is down; a button still held comes
// back as a fresh press instead of staying lost until it is let go.
TEST_F(Control, AButtonHeldThroughAnInputResetIsDownAgain)
{
    TestPads::Hold(0, INPUT_KEY_A, true);
    TestPads::Retrace();
    Input_Heartbeat();
    ASSERT_NE(Input_KeyDown(0, INPUT_KEY_A), 0);
    Input_Init();
    EXPECT_EQ(Input_KeyDown(0, INPUT_KEY_A), 0);
    TestPads::Retrace();
    Input_Heartbeat();
    EXPECT_NE(Input_KeyDown(0, INPUT_KEY_A), 0);
    EXPECT_NE(Input_KeyPress(0, INPUT_KEY_A), 0);
}

class Combos : public Control {
protected:
    // One hold of the switch key with these taps in it, each let go before the next.
    void Enter(std::initializer_list<s32> keys)
    {
        TestPads::Hold(0, INPUT_KEY_L, true);
        Frame();
        for (s32 k : keys) {
            Tap(k);
            Frame();
        }
        TestPads::Hold(0, INPUT_KEY_L, false);
        Frame();
    }
};

TEST_F(Combos, TheHiddenSequenceTurnsDeveloperModeOnUntilTheNextInit)
{
    PlayerHuman_SetDefaultControls(p_, 0); // d-pad on the directions, R fire
    Enter({INPUT_KEY_DOWN, INPUT_KEY_UP, INPUT_KEY_RIGHT, INPUT_KEY_LEFT, INPUT_KEY_R});
    EXPECT_FALSE(p_->flags & PLAYER_FLAG_DEVELOPER) << "one press short";
    Enter({INPUT_KEY_UP, INPUT_KEY_DOWN, INPUT_KEY_UP, INPUT_KEY_RIGHT, INPUT_KEY_LEFT, INPUT_KEY_R, INPUT_KEY_R});
    EXPECT_FALSE(p_->flags & PLAYER_FLAG_DEVELOPER) << "it must follow the switch press";
    Enter({INPUT_KEY_DOWN, INPUT_KEY_UP, INPUT_KEY_RIGHT, INPUT_KEY_LEFT, INPUT_KEY_R, INPUT_KEY_R});
    EXPECT_TRUE(p_->flags & PLAYER_FLAG_DEVELOPER);
    Player_Init(p_);
    EXPECT_FALSE(p_->flags & PLAYER_FLAG_DEVELOPER);
}

TEST_F(Combos, DeveloperCombosAtFourEntriesExactly)
{
    PlayerHuman_SetDefaultControls(p_, 0);
    const u8 frozen = g_bFreezeWorld;
    const u8 shift = g_iTimeShift;
    struct Case {
        const char* what;
        s32 keys[3];
        u8 combo;
        u8 freeze, slow;
        int returns;
    };
    static const Case kCases[] = {
        {"free-look camera", {INPUT_KEY_UP, INPUT_KEY_UP, INPUT_KEY_R}, 7, 0, 0, 0},
        {"vehicle combo", {INPUT_KEY_DOWN, INPUT_KEY_DOWN, INPUT_KEY_R}, 3, 0, 0, 0},
        {"slow motion", {INPUT_KEY_LEFT, INPUT_KEY_LEFT, INPUT_KEY_R}, 0, 0, 1, 0},
        {"cameras return", {INPUT_KEY_RIGHT, INPUT_KEY_RIGHT, INPUT_KEY_R}, 0, 0, 0, 1},
        {"freeze", {INPUT_KEY_UP, INPUT_KEY_DOWN, INPUT_KEY_R}, 0, 1, 0, 0},
        {"no combo", {INPUT_KEY_UP, INPUT_KEY_RIGHT, INPUT_KEY_R}, 0, 0, 0, 0},
    };
    for (bool developer : {false, true}) {
        p_->flags = developer ? PLAYER_FLAG_DEVELOPER : 0;
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << c.what << (developer ? "" : " outside developer mode"));
            StandIn_Reset();
            p_->combo = 0;
            g_bFreezeWorld = frozen;
            g_iTimeShift = shift;
            Enter({c.keys[0], c.keys[1], c.keys[2]});
            const bool acts = developer;
            EXPECT_EQ(p_->combo, acts ? c.combo : 0);
            EXPECT_EQ(g_bFreezeWorld, acts && c.freeze ? !frozen : frozen);
            EXPECT_EQ(g_iTimeShift, acts && c.slow ? !shift : shift);
            EXPECT_EQ(Calls("CameraManager_ReturnAllToPlayer"), acts ? c.returns : 0);
            // One press more in front: five entries are no developer combo.
            p_->combo = 0;
            Enter({INPUT_KEY_B, c.keys[0], c.keys[1], c.keys[2]});
            EXPECT_EQ(p_->combo, 0);
        }
    }
    g_bFreezeWorld = frozen;
    g_iTimeShift = shift;
}

} // namespace
