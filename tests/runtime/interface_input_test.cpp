// A screen's key presses: pads, the repeating directions of the d-pad and the
// sticks, and whether a menu takes the pads from the car.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "input.h"
#include "interface_manager.h"
#include "runtime_fixture.h"
#include "services.h"
#include "test_pads.h"
#include "time_handler.h"

namespace {

class InterfaceInput : public RuntimeTest {
protected:
    // The delta time is fixed at 50 ms, so the 250 ms repeat delay lasts exactly five frames in
    // these tests.
    void SetUp() override
    {
        RuntimeTest::SetUp();
        TestPads::Attach();
        Input_Heartbeat();
        Input_Init();
        InterfaceManager_Init();
        g_iDeltaTimeMS = 50;
    }
    // Pads, input state and the interface table are globals that outlive the fixture, so they are
    // put back here for the next test.
    void TearDown() override
    {
        TestPads::Reset();
        Input_Init();
        InterfaceManager_Init();
    }
    // One frame: the pads are sampled, and the screen's frame lets go of the stick's presses.
    void Frame()
    {
        TestPads::Retrace();
        Input_Heartbeat();
        for (auto& pad : im.dir)
            for (IfaceDirState& d : pad)
                d.held = 0;
    }
    // Passed straight to the key press function and never entered in the interface table. The test
    // framework builds a new fixture for each test, so the repeat state starts zeroed.
    Interface im{};
};

TEST_F(InterfaceInput, AHeldDirectionPressesOnceThenEveryRepeatDelay)
{
    // A frame asks once for the steps and navigation, and once more for each
    // event of the screen or the selected row that tests the same direction.
    struct Case {
        const char* name;
        s32 pad;
        // Counts the first question too, so 1 means that nothing is asked again.
        int asks;
    };
    const Case kCases[] = {
        {"any pad, asked once a frame", -1, 1},
        {"any pad, asked again by an event", -1, 2},
        {"its pad, asked by the steps and two events", 1, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TestPads::Hold(1, INPUT_KEY_RIGHT, true);
        std::vector<u32> answers;
        for (int f = 0; f < 8; f++) {
            Frame();
            // The answer is a bit mask with one bit per pad: pad 1 gives 1 << 1 = 2, whether it
            // was asked for by number or through -1.
            const u32 first = InterfaceManager_KeyPress(&im, c.pad, INPUT_KEY_RIGHT);
            for (int k = 1; k < c.asks; k++)
                EXPECT_EQ(InterfaceManager_KeyPress(&im, c.pad, INPUT_KEY_RIGHT), first) << "frame " << f;
            answers.push_back(first);
        }
        // The press arms the 250 ms delay; 50 ms frames run it out in the sixth.
        EXPECT_EQ(answers, (std::vector<u32>{2, 0, 0, 0, 0, 0, 2, 0}));
        // Six frames with the key up last 300 ms, longer than the delay. Clearing the screen then
        // drops its repeat state, so the next case begins with a fresh press.
        TestPads::Hold(1, INPUT_KEY_RIGHT, false);
        for (int f = 0; f < 6; f++)
            Frame();
        im = Interface{};
    }
    // The first two frames ask for any pad and the later ones for pad 1, yet the repeat still
    // comes in the seventh frame, as above. Both kinds of question therefore share one delay per
    // pad and direction.
    TestPads::Hold(1, INPUT_KEY_RIGHT, true);
    for (int f = 0; f < 2; f++) {
        Frame();
        InterfaceManager_KeyPress(&im, -1, INPUT_KEY_RIGHT);
    }
    // A second question in the frame of a stick press gets the same answer.
    for (int f = 0; f < 4; f++) {
        Frame();
        EXPECT_EQ(InterfaceManager_KeyPress(&im, 1, INPUT_KEY_RIGHT), 0u);
    }
    Frame();
    EXPECT_EQ(InterfaceManager_KeyPress(&im, 1, INPUT_KEY_RIGHT), 2u);
    EXPECT_EQ(InterfaceManager_KeyPress(&im, 1, INPUT_KEY_RIGHT), 2u);
    EXPECT_EQ(InterfaceManager_KeyPress(&im, 0, INPUT_KEY_RIGHT), 0u) << "another pad";
    EXPECT_EQ(InterfaceManager_KeyPress(&im, 1, INPUT_KEY_LEFT), 0u);
}

TEST_F(InterfaceInput, ALockedScreenStartsNoStickPress)
{
    TestPads::Hold(2, INPUT_KEY_DOWN, true);
    Frame();
    EXPECT_EQ(InterfaceManager_KeyPress(&im, 2, INPUT_KEY_DOWN), 4u) << "the d-pad press itself";
    for (int f = 0; f < 5; f++) {
        Frame();
        EXPECT_EQ(InterfaceManager_KeyPress(&im, 2, INPUT_KEY_DOWN), 0u) << "the d-pad's delay";
    }
    // The five frames above used up the delay, so a repeat is due in this frame and the lock holds
    // it back. Unlocking without a new frame still gets 4 (1 << 2), which shows that the locked
    // question did not use up the repeat.
    im.locked = 1;
    Frame();
    EXPECT_EQ(InterfaceManager_KeyPress(&im, 2, INPUT_KEY_DOWN), 0u);
    im.locked = 0;
    EXPECT_EQ(InterfaceManager_KeyPress(&im, 2, INPUT_KEY_DOWN), 4u);
}

TEST_F(InterfaceInput, ButtonsAndRefusedQuestions)
{
    // Pads 3 and 0 press in the same frame, so the mask for any pad is 8 + 1 = 9, while a numbered
    // question keeps just its own bit.
    TestPads::Press(3, INPUT_KEY_A);
    TestPads::Press(0, INPUT_KEY_A);
    Frame();
    EXPECT_EQ(InterfaceManager_KeyPress(&im, -1, INPUT_KEY_A), 9u) << "any pad: every pad that pressed";
    EXPECT_EQ(InterfaceManager_KeyPress(&im, 3, INPUT_KEY_A), 8u);
    EXPECT_EQ(InterfaceManager_KeyPress(&im, 1, INPUT_KEY_A), 0u);

    // Pad 1 really has a press waiting here, so the zeros below come from the refusal and not from
    // idle pads. Of the negative numbers tried in this test, -1 alone stands for any pad.
    TestPads::Press(1, INPUT_KEY_UP);
    Frame();
    for (s32 pad : {-2, -3, 4}) {
        SCOPED_TRACE(pad);
        EXPECT_EQ(InterfaceManager_KeyPress(&im, pad, INPUT_KEY_UP), 0u);
    }
    im.inputDisabled = 1;
    EXPECT_EQ(InterfaceManager_KeyPress(&im, 1, INPUT_KEY_UP), 0u);
    EXPECT_EQ(im.dir[1][0].active, 0) << "a refused question leaves the repeat alone";
    im.inputDisabled = 0;
    // The same press is still there once input is enabled, and this accepted question is what
    // marks the direction active and arms its 250 ms timer.
    EXPECT_EQ(InterfaceManager_KeyPress(&im, 1, INPUT_KEY_UP), 2u);
    EXPECT_EQ(im.dir[1][0].active, 1);
    EXPECT_EQ(im.dir[1][0].timer, 250);
}

// Needs no pads: the test fills a slot of the global interface table and asks whether a screen
// there takes the input.
class InterfaceTakingInput : public RuntimeTest {};

TEST_F(InterfaceTakingInput, OnlyAnActiveTopScreenWithKeyEventsTakesThePads)
{
    static IfaceEvent timeoutOnly[1] = {{IFACE_EVENT_TIMEOUT, {}, 100, 0}};
    // The A event is second, so a list needs a count of 2 to reach it.
    static IfaceEvent keyed[2] = {{0, {}, 0, 0}, {IFACE_EVENT_A, {}, 0, 0}};
    static IfaceRecord record{};
    static IfaceObjectDef def{};
    static InterfaceHeader header{};
    static Player owner{};
    struct Case {
        const char* name;
        bool headerKeys, recordKeys;
        // Applied last to a screen that is otherwise fit to take the pads, so a row expecting 0
        // fails on the one thing it alters.
        std::function<void(Interface&, InterfaceObject&)> change;
        s32 expected;
    };
    // Rows that change the screen itself keep the header's key event, so a 0 can't come from
    // missing keys. The hidden object row takes its key from the record instead, since a header
    // key would still count.
    const Case kCases[] = {
        {"the header's key event", true, false, [](Interface&, InterfaceObject&) {}, 1},
        {"only a timeout", false, false, [](Interface&, InterfaceObject&) {}, 0},
        {"the selected record's key event", false, true, [](Interface&, InterfaceObject&) {}, 1},
        {"the selected object hidden", false, true, [](Interface&, InterfaceObject& o) { o.hidden = 1; }, 0},
        {"loading in", true, false, [](Interface& i, InterfaceObject&) { i.state = IFACE_LOADING; }, 0},
        {"paused", true, false, [](Interface& i, InterfaceObject&) { i.paused = 1; }, 0},
        {"hidden", true, false, [](Interface& i, InterfaceObject&) { i.hidden = 1; }, 0},
        {"a child", true, false, [](Interface& i, InterfaceObject&) { i.isChild = 1; }, 0},
        {"no input", true, false, [](Interface& i, InterfaceObject&) { i.input = -2; }, 0},
        {"a player's display", true, false, [](Interface& i, InterfaceObject&) { i.owner = H32<Player>::From(&owner); }, 0},
        {"a free slot", true, false, [](Interface& i, InterfaceObject&) { i.count = 0; }, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        InterfaceManager_Init();
        // Without header keys the list still holds a timeout, which tests that having events is
        // not enough. The record's list is simply empty in that position.
        header.events = c.headerKeys ? IfaceEventList{2, Port_PtrToHandle(keyed)}
                                     : IfaceEventList{1, Port_PtrToHandle(timeoutOnly)};
        record.events = c.recordKeys ? IfaceEventList{2, Port_PtrToHandle(keyed)} : IfaceEventList{};
        def.record = H32<IfaceRecord>::From(&record);
        // The selected record is reached through a chain of handles: screen to object, object to
        // definition, definition to record, record to events.
        InterfaceObject& o = g_MasterInterfaceObjectList[0];
        o.hidden = 0;
        o.def = H32<IfaceObjectDef>::From(&def);
        Interface& i = g_interface[7];
        // These fields are the baseline that takes input: a used slot, active, listening to any
        // pad, with no owner, and not paused, hidden or a child. They must be set before the row's
        // change, or they would overwrite it.
        i.count = 1;
        i.state = IFACE_ACTIVE;
        i.input = -1;
        i.owner = {};
        i.paused = i.hidden = i.isChild = 0;
        i.header = H32<InterfaceHeader>::From(&header);
        i.selected = H32<InterfaceObject>::From(&o);
        c.change(i, o);
        EXPECT_EQ(Port_InterfaceTakingInput(), c.expected);
    }
    // With the table reset no screen is left to take the pads, and no slot keeps a handle to this
    // test's objects.
    InterfaceManager_Init();
    EXPECT_EQ(Port_InterfaceTakingInput(), 0);
}

} // namespace
