// The game's virtual pads over virtual gamepads: keys, analog values, rumble,
// the keyboard and mouse merge, and the keyboard's actions and steering.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "components.h"
#include "input.h"
#include "runtime_fixture.h"
#include "standin_calls.h"
#include "test_pads.h"
#include "time_handler.h"

namespace {

// Checks the path from gamepad samples and keyboard state to the four virtual pads. Through the
// fixture, a test holds or presses buttons on virtual gamepads, a retrace samples them and a
// heartbeat turns the sample into press, hold and release bits in g_VirtualPad. The merge and
// keyboard tests need no fixture: they fill a VirtualPad or Player by hand, pass in one frame of
// keys and compare the result. Pads, rumble and device claims are global state, so the fixture
// clears them before and after each of its tests.
class Input : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        TestPads::Attach();
        // The game keeps the pads' last sample: a heartbeat takes in the keys
        // an earlier test let go of, then the virtual pads start clear.
        Input_Heartbeat();
        Input_Init();
        // The rumble test counts its time down in steps of this length.
        g_iDeltaTimeMS = 16;
    }
    void TearDown() override
    {
        StandIn_SetOnline(0);
        TestPads::Reset();
        Input_Init();
    }
    // One game frame. The retrace has to come first, or the heartbeat would work on the previous
    // sample and a button would show up a frame late.
    static void Frame()
    {
        TestPads::Retrace();
        Input_Heartbeat();
    }
};

TEST_F(Input, AGamepadButtonReachesItsVirtualKeyAtTheNextHeartbeat)
{
    TestPads::Hold(1, INPUT_KEY_A, true);
    TestPads::Retrace();
    EXPECT_FALSE(Input_KeyPress(1, INPUT_KEY_A)) << "not before the heartbeat";
    Input_Heartbeat();
    EXPECT_TRUE(Input_KeyPress(1, INPUT_KEY_A));
    // Pad -1 asks all the pads together, so it sees the press on pad 1 while pad 0 on its own does
    // not.
    EXPECT_TRUE(Input_KeyPress(-1, INPUT_KEY_A));
    EXPECT_FALSE(Input_KeyPress(0, INPUT_KEY_A));
    EXPECT_EQ(Input_KeyDown(1, INPUT_KEY_A), 255);
    EXPECT_EQ(Input_KeyDown(-1, INPUT_KEY_A), 255);
    EXPECT_EQ(g_VirtualPad[1].keyRelease, 0u);

    Frame();
    EXPECT_FALSE(Input_KeyPress(1, INPUT_KEY_A)) << "a held button presses once";
    // keyPress marks the change and lasts one heartbeat, while the key's value stays at 255 for as
    // long as the button is held.
    EXPECT_EQ(Input_KeyDown(1, INPUT_KEY_A), 255);

    TestPads::Hold(1, INPUT_KEY_A, false);
    Frame();
    EXPECT_EQ(Input_KeyDown(1, INPUT_KEY_A), 0);
    EXPECT_EQ(g_VirtualPad[1].keyRelease, 1u << INPUT_KEY_A);

    // Every button of every pad at once: each change lands on its own pad.
    static const s32 kKeys[] = {INPUT_KEY_START, INPUT_KEY_LEFT, INPUT_KEY_RIGHT, INPUT_KEY_UP, INPUT_KEY_DOWN,
                                INPUT_KEY_B,     INPUT_KEY_X,    INPUT_KEY_Y,     INPUT_KEY_A,  INPUT_KEY_L,
                                INPUT_KEY_Z,     INPUT_KEY_R};
    u32 all = 0;
    for (s32 k : kKeys) {
        all |= 1u << k;
        // Press, unlike Hold, lets go by itself: the first frame below sees the buttons go down
        // and the second sees them released.
        for (s32 pad = 0; pad < 4; pad++)
            TestPads::Press(pad, k);
    }
    Frame();
    for (s32 pad = 0; pad < 4; pad++)
        EXPECT_EQ(g_VirtualPad[pad].keyPress, all) << pad;
    Frame();
    for (s32 pad = 0; pad < 4; pad++) {
        EXPECT_EQ(g_VirtualPad[pad].keyDown, 0u) << pad;
        EXPECT_EQ(g_VirtualPad[pad].keyRelease & all, all) << pad;
    }
}

TEST_F(Input, KeysAndPadsOutsideTheirRangesReadNothing)
{
    // With each bit and value set, a read that slips past the range checks returns something other
    // than 0 and fails the test.
    for (VirtualPad& v : g_VirtualPad) {
        v.keyDown = v.keyPress = ~0u;
        for (u8& b : v.keyValue)
            b = 255;
    }
    struct Case {
        s32 pad, key;
    };
    // Key 19 is the last one, so 20 is the first outside. 32 and above matter because shifting a
    // 32-bit mask that far is undefined in C++, and on x86 it would wrap round to a valid bit. Pad
    // -1 has a meaning of its own, so the negative pad tried is -2.
    static const Case kCases[] = {{0, 255}, {0, 20}, {0, 21}, {0, 31}, {0, 32}, {0, 254}, {0, -1},
                                  {4, 0},   {-2, 0}, {100, 9}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.pad << "," << c.key);
        EXPECT_EQ(Input_KeyDown(c.pad, c.key), 0);
        EXPECT_EQ(Input_KeyPress(c.pad, c.key), FALSE);
    }
    EXPECT_EQ(Input_KeyDown(3, 19), 255) << "the last key of the last pad still reads";
}

TEST_F(Input, SticksScaleToTheGamesRange)
{
    struct Case {
        s8 in;
        s16 out;
    };
    // The values fit a scale a little under 1.7 with the fraction cut toward zero: 40 gives 67 and
    // -1 gives -1, not -2. Negative input mirrors positive, and there is no dead zone around the
    // centre.
    static const Case kCases[] = {{0, 0}, {72, 121}, {-72, -121}, {40, 67}, {-1, -1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(int(c.in));
        // The sample is written straight into ngcPad, so the heartbeat alone is enough here and no
        // retrace runs.
        ngcPad[2] = PADStatus{};
        ngcPad[2].stickX = c.in;
        // The y axis gets the opposite sign so that a mix-up of the two axes would show.
        ngcPad[2].stickY = s8(-c.in);
        ngcPad[2].substickX = c.in;
        ngcPad[2].substickY = c.in;
        Input_Heartbeat();
        // 99 is not among the expected results, so an output left unwritten is noticed.
        s16 x = 99, y = 99, sx = 99, sy = 99;
        EXPECT_EQ(Input_GetAnalog(2, &x, &y, &sx, &sy), TRUE);
        EXPECT_EQ(x, c.out);
        EXPECT_EQ(y, -c.out);
        EXPECT_EQ(sx, c.out);
        EXPECT_EQ(sy, c.out);
        // A caller may pass null for the axes it does not want and still gets TRUE.
        EXPECT_EQ(Input_GetAnalog(2, nullptr, nullptr, nullptr, nullptr), TRUE);
    }
}

TEST_F(Input, RumbleEndsTheFrameAfterItsTimeRunsOut)
{
    Input_SetForceFeedback(0, 0, 1.0f, 0.5f); // 16 ms
    using R = std::vector<std::pair<u16, u16>>;
    EXPECT_EQ(TestPads::Rumbles(0), (R{{0xC000, 0xC000}}));
    EXPECT_EQ(rumbleStatus[0].duration, 16);
    Frame(); // 16 ms pass: none left
    Frame(); // now past its time
    // After two frames of 16 ms the 16 ms are used up, but the stop is not in the gamepad's list
    // yet; it shows there in the third frame.
    EXPECT_EQ(TestPads::Rumbles(0).size(), 1u);
    Frame();
    EXPECT_EQ(TestPads::Rumbles(0), (R{{0xC000, 0xC000}, {0, 0}}));
    EXPECT_EQ(rumbleStatus[0].active, 0);

    // Lengths that are not a time, a pad with rumble switched off, and pads out of range.
    const f32 inf = std::numeric_limits<f32>::infinity();
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    // NaN fails ordinary comparisons, so a plain test for a length below zero would let it
    // through; it has to be turned away like the negative and infinite lengths.
    for (f32 b : {-1.0f, inf, -inf, nan})
        Input_SetForceFeedback(1, 0, 1.0f, b);
    EXPECT_TRUE(TestPads::Rumbles(1).empty());
    EXPECT_EQ(rumbleStatus[1].active, 0);
    Input_SetForceFeedbackActive(2, 0);
    Input_SetForceFeedback(2, 0, 1.0f, 1.0f);
    EXPECT_TRUE(TestPads::Rumbles(2).empty());
    // Pads 4, -1 and 7 do not exist. These calls have no expectation of their own; they must
    // simply leave the run undisturbed.
    Input_SetForceFeedback(4, 0, 1.0f, 1.0f);
    Input_SetForceFeedback(-1, 0, 1.0f, 1.0f);
    Input_SetForceFeedbackActive(7, 1);
    Input_SetForceFeedback(3, 0, 3.0e38f, 10.0f);
    // Converting a float too large for an s32 is undefined in C++, so the length has to be limited
    // before it is converted.
    EXPECT_EQ(rumbleStatus[3].duration, std::numeric_limits<s32>::max()) << "a huge length saturates";
}

TEST_F(Input, PadsClaimedByPlayerOrFirstFree)
{
    // Player n owns pad n - 1, so player 3 gets pad 2. Numbers without a pad of their own take the
    // lowest free one: 0 gets pad 0, 9 gets pad 1, and -1 gets pad 3 because 2 is gone. With all
    // four claimed the answer is -2.
    EXPECT_EQ(Input_GetPlayerDevice(3), 2);
    EXPECT_EQ(Input_GetPlayerDevice(0), 0);
    EXPECT_EQ(Input_GetPlayerDevice(9), 1);
    EXPECT_EQ(Input_GetPlayerDevice(-1), 3);
    EXPECT_EQ(Input_GetPlayerDevice(5), -2);
    EXPECT_EQ(Input_GetPlayerDevice(1), 0) << "a player's own pad is theirs even when claimed";
    Input_Init();
    EXPECT_EQ(Input_GetPlayerDevice(7), 0) << "Input_Init frees every pad";
}

TEST_F(Input, OnlineOnlyTheLocalPadPlays)
{
    StandIn_SetOnline(1);
    for (s32 pad = 0; pad < 4; pad++)
        TestPads::Hold(pad, INPUT_KEY_START, true);
    Frame();
    EXPECT_TRUE(Input_KeyPress(0, INPUT_KEY_START));
    for (s32 pad = 1; pad < 4; pad++) {
        EXPECT_FALSE(Input_KeyPress(pad, INPUT_KEY_START)) << pad;
        EXPECT_EQ(Input_KeyDown(pad, INPUT_KEY_START), 0) << pad;
    }
}

u32 K(s32 key) { return 1u << key; }

TEST(InputMerge, TheKeyboardModes)
{
    constexpr u32 AS = (1u << INPUT_KEY_A) | (1u << INPUT_KEY_START);
    struct Case {
        const char* what;
        // previous is what the last merge returned, the keys the keyboard was holding then.
        // repeats holds the key repeats of this frame.
        u32 keys, previous, repeats;
        bool inPlay, driving;
        u32 padPress; // what the pad pressed before the merge
        bool blocked, pressA;
        u32 held, press, release;
    };
    // The last three columns follow one pattern: press is what is held now but was not before,
    // plus repeats of held arrows and the pad's own presses; release is what was held before and
    // is not now. In the repeat case LEFT also repeats but is not held, so only UP presses again.
    // When menus are blocked the pad's press is dropped too, and an UP still held on the keyboard
    // counts as released.
    static const Case kCases[] = {
        {"title: return is A and START", PORT_KEY_RETURN, 0, 0, false, false, 0, false, false, AS, AS, 0},
        {"pause menu: return is A", PORT_KEY_RETURN, 0, 0, true, false, 0, false, false, K(INPUT_KEY_A),
         K(INPUT_KEY_A), 0},
        {"driving: return is nothing", PORT_KEY_RETURN, 0, 0, true, true, 0, false, false, 0, 0, 0},
        {"driving: escape is START", PORT_KEY_ESCAPE, 0, 0, true, true, 0, false, false, K(INPUT_KEY_START),
         K(INPUT_KEY_START), 0},
        {"menu: escape is B, X is X", PORT_KEY_ESCAPE | PORT_KEY_X, 0, 0, false, false, 0, false, false,
         K(INPUT_KEY_B) | K(INPUT_KEY_X), K(INPUT_KEY_B) | K(INPUT_KEY_X), 0},
        {"menu: arrows", PORT_KEY_UP | PORT_KEY_DOWN | PORT_KEY_LEFT | PORT_KEY_RIGHT, 0, 0, true, false, 0, false,
         false, 0x3C, 0x3C, 0},
        {"driving: arrows are the car's", PORT_KEY_UP | PORT_KEY_SPACE, 0, 0, true, true, 0, false, false, 0, 0, 0},
        {"held since the last merge presses nothing", PORT_KEY_RETURN, AS, 0, false, false, 0, false, false, AS, 0, 0},
        {"let go", 0, AS, 0, false, false, 0, false, false, 0, 0, AS},
        {"a repeat of a held arrow presses again", PORT_KEY_UP, K(INPUT_KEY_UP), PORT_REPEAT_UP | PORT_REPEAT_LEFT,
         false, false, 0, false, false, K(INPUT_KEY_UP), K(INPUT_KEY_UP), 0},
        {"the pad's presses stay", 0, 0, 0, false, false, K(INPUT_KEY_Y), false, false, 0, K(INPUT_KEY_Y), 0},
        {"online blocks menus", PORT_KEY_RETURN | PORT_KEY_UP, K(INPUT_KEY_UP), PORT_REPEAT_UP, false, false,
         K(INPUT_KEY_Y), true, false, 0, 0, K(INPUT_KEY_UP)},
        {"online asks for A", 0, 0, 0, true, true, 0, true, true, K(INPUT_KEY_A), K(INPUT_KEY_A), 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        VirtualPad pad{};
        pad.keyPress = c.padPress;
        // The keys of the last merge are still down in the pad, as they would be in the running
        // game, so the merge has to take out those let go.
        pad.keyDown = c.previous | c.padPress;
        InputKeyboardFrame f;
        f.keys = c.keys;
        f.repeats = c.repeats;
        f.inPlay = c.inPlay;
        f.driving = c.driving;
        f.menuBlocked = c.blocked;
        f.pressA = c.pressA;
        EXPECT_EQ(Input_MergeKeyboard(&pad, f, c.previous), c.held);
        EXPECT_EQ(pad.keyPress, c.press);
        EXPECT_EQ(pad.keyRelease, c.release);
        // Only released keyboard keys are cleared. In the blocked case the pad's Y therefore stays
        // down although its press was dropped.
        EXPECT_EQ(pad.keyDown, (c.previous | c.padPress | c.held) & ~c.release);
        for (s32 k = 0; k < INPUT_KEY_COUNT; k++) {
            if (c.held & K(k)) {
                EXPECT_EQ(pad.keyValue[k], 255) << k;
            }
        }
    }
}

TEST(InputMerge, TheMouseSteersBeyondTheFramesLimit)
{
    struct Case {
        f32 dx, dy;
        u32 buttons;
        // A movement beyond the limit gives the full 101 whatever its size, and a smaller one
        // leaves the stick alone. Vertical movement is turned round: a dy of -4.5 gives +101.
        s8 x, y; // keyValue 16 and 17; 0 = left as it was
        u32 held;
    };
    // At 1/60 s the limit is 4.
    static const Case kCases[] = {
        {4.5f, 0, 0, 101, 0, 0},   {-4.5f, 0, 0, -101, 0, 0}, {0, -4.5f, 0, 0, 101, 0},
        {0, 4.5f, 0, 0, -101, 0},  {3.9f, -3.9f, 0, 0, 0, 0},  {0, 0, 1, 0, 0, K(INPUT_KEY_A)},
        {0, 0, 2, 0, 0, K(INPUT_KEY_X)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy << " buttons " << c.buttons);
        VirtualPad pad{};
        // 7 stands for a value the gamepad's stick already left there; the cases with 0 expect it
        // to survive.
        pad.keyValue[INPUT_KEY_STICK_X] = pad.keyValue[INPUT_KEY_STICK_Y] = 7;
        InputKeyboardFrame f;
        f.inPlay = f.driving = f.mouseSteer = true;
        f.mouseDX = c.dx;
        f.mouseDY = c.dy;
        f.mouseButtons = c.buttons;
        f.frameSeconds = 1.0f / 60.0f;
        EXPECT_EQ(Input_MergeKeyboard(&pad, f, 0), c.held);
        // keyValue holds unsigned bytes, so -101 is stored as 155 and must be read back as s8.
        EXPECT_EQ(s8(pad.keyValue[INPUT_KEY_STICK_X]), c.x ? c.x : 7);
        EXPECT_EQ(s8(pad.keyValue[INPUT_KEY_STICK_Y]), c.y ? c.y : 7);
    }
}

TEST(InputKeyboard, ActionsAndSteering)
{
    struct Case {
        u32 key;
        s32 action;
    };
    static const Case kCases[] = {
        {PORT_KEY_UP, 2},      {PORT_KEY_DOWN, 3},   {PORT_KEY_LEFT, 9}, {PORT_KEY_RIGHT, 8},
        {PORT_KEY_CONTROL, 1}, {PORT_KEY_SPACE, 11}, {PORT_KEY_A, 0},    {PORT_KEY_D, 10},
        {PORT_KEY_W, 6},       {PORT_KEY_S, 7},      {PORT_KEY_GRAVE, 12}, {PORT_KEY_SHIFT, 5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.action);
        Player p{};
        // The return value is the set of keys now down, which the caller hands back as the last
        // argument of the next call.
        EXPECT_EQ(Input_KeyboardActions(&p, c.key, 0), c.key);
        EXPECT_EQ(p.down[c.action], 255);
        EXPECT_EQ(p.buttonsHeld, 1u << c.action);
        Player again{};
        // With the same key in both sets the action still reads 255, but its bit in buttonsHeld
        // stays 0: that field receives new presses only.
        Input_KeyboardActions(&again, c.key, c.key);
        EXPECT_EQ(again.down[c.action], 255);
        EXPECT_EQ(again.buttonsHeld, 0u) << "held since the last call is no new press";
    }
    Player none{};
    // Return, escape and X belong to the menus, so they must not reach a driving action.
    Input_KeyboardActions(&none, PORT_KEY_RETURN | PORT_KEY_ESCAPE | PORT_KEY_X, 0);
    for (u8 d : none.down)
        EXPECT_EQ(d, 0);

    struct Steer {
        u32 keys;
        s8 x, y;
    };
    // When opposite keys are down together the later check wins: S beats W and RIGHT beats LEFT.
    // UP and DOWN are driving actions and do not tilt the stick.
    static const Steer kSteer[] = {
        {PORT_KEY_W, 0, 127},
        {PORT_KEY_S, 0, -127},
        {PORT_KEY_W | PORT_KEY_S, 0, -127},
        {PORT_KEY_LEFT, -127, 0},
        {PORT_KEY_LEFT | PORT_KEY_RIGHT, 127, 0},
        {PORT_KEY_UP | PORT_KEY_DOWN, 0, 0},
    };
    for (const Steer& s : kSteer) {
        SCOPED_TRACE(s.keys);
        Player p{};
        Input_KeyboardSteer(&p, s.keys);
        EXPECT_EQ(p.stickX, s.x);
        EXPECT_EQ(p.stickY, s.y);
    }
}

} // namespace
