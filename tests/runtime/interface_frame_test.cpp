// Screens run frame by frame on scripted pads: going forward and back through
// the history, load-out flags, timeouts, steps and selection moves, the input
// delay, the all-ready test of the title screen, and what events do.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game_settings.h"
#include "game_states.h"
#include "input.h"
#include "log_capture.h"
#include "interface_manager.h"
#include "play_interfaces.h"
#include "port_state.h"
#include "progression.h"
#include "runtime_fixture.h"
#include "script_builder.h"
#include "standin_calls.h"
#include "state.h"
#include "test_pads.h"
#include "time_handler.h"
#include "trigger.h"

using ScriptBuilder::Event;
using ScriptBuilder::Object;
using ScriptBuilder::Screen;

namespace {

constexpr s32 kKeyB = INPUT_KEY_B, kKeyA = INPUT_KEY_A, kKeyDown = INPUT_KEY_DOWN, kKeyUp = INPUT_KEY_UP,
              kKeyLeft = INPUT_KEY_LEFT;

// Messages are stored as copies made on arrival, before any answer is written into them. SetUp
// empties the list for each test.
std::vector<IfaceMsg> s_heard;
bool s_refuseMoves;
void Owner(IfaceMsg* msg)
{
    s_heard.push_back(*msg);
    // Only messages of type 0 with an id above 10000 are refused, and only while the flag is set.
    // The answer goes back through the message itself.
    if (msg->type == 0 && msg->id > 10000 && s_refuseMoves)
        msg->accept = 0;
}

// The type says what sets the event off and the action what it does. Among the actions used below,
// 1 goes to the event's target, 2 goes back, and 12 does nothing beyond the event's variable
// changes.
Event Key(u8 type, u8 action, u16 id = 0)
{
    Event e;
    e.type = type;
    e.action = action;
    e.id = id;
    return e;
}

// A selectable row shown in its normal and selected states.
Object Row(u8 id, u8 up, u8 down, std::vector<Event> events = {})
{
    Object o;
    o.active = 1;
    o.record = id;
    // The neighbours are given as row ids, up first and down second; 0 means there is none on that
    // side.
    o.next[0] = up;
    o.next[1] = down;
    o.events = std::move(events);
    o.states = {ScriptBuilder::State{1}, ScriptBuilder::State{2}};
    return o;
}

// Screens laid in one block; events are pointed at each other once placed.
struct Menu {
    // Add records offsets into this blob, and they turn into addresses and handles only through
    // Place. All screens must therefore be added before it, and everything below works only after
    // it.
    PackWriter::Blob blob;
    std::vector<u32> at;
    std::unique_ptr<ScriptBuilder::Placed> placed;

    void Add(const Screen& s) { at.push_back(ScriptBuilder::Write(blob, s)); }
    void Place() { placed = std::make_unique<ScriptBuilder::Placed>(blob); }
    InterfaceHeader* H(size_t i) const { return placed->At<InterfaceHeader>(at[i]); }
    u32 Handle(size_t i) const { return placed->Handle(at[i]); }
    // Event `k` of the record of object `obj` of screen `i`.
    IfaceEventDef* RowEvent(size_t i, u32 obj, u32 k = 0) const
    {
        const IfaceObjectDef* defs = Port_Resolve<IfaceObjectDef>(H(i)->objects.v);
        const IfaceRecord* r = defs[obj].record.get();
        return Port_Resolve<IfaceEventDef>(r->events.events.get()[k].def.v);
    }
    // Gives the event entry itself, while HeaderEventDef follows it one step further to the
    // definition that holds id, target and flags.
    IfaceEvent* HeaderEvent(size_t i, u32 k = 0) const { return &Port_Resolve<IfaceEvent>(H(i)->events.events.v)[k]; }
    IfaceEventDef* HeaderEventDef(size_t i, u32 k = 0) const
    {
        return Port_Resolve<IfaceEventDef>(HeaderEvent(i, k)->def.v);
    }
};

// `n` screens of three rows (ids 10 on): A on a row goes to the next screen, B goes back.
void Chain(Menu& m, size_t n, u32 loadOut = 0)
{
    // The rows are linked 1 to 2 to 3 without wrapping, so a press down on row 3 or up on row 1
    // leads nowhere.
    for (size_t i = 0; i < n; i++) {
        Screen s;
        s.id = u16(10 + i);
        s.loadOut = loadOut;
        s.objects = {Row(1, 0, 2, {Key(IFACE_EVENT_A, 1)}), Row(2, 1, 3, {Key(IFACE_EVENT_A, 1)}),
                     Row(3, 2, 0, {Key(IFACE_EVENT_A, 1)})};
        s.events = {Key(1, 2)};
        m.Add(s);
    }
    m.Place();
    // Targets are handles of placed screens and can be filled in only now. The remainder closes
    // the ring: with 4 screens, screen 3 leads to screen 0.
    for (size_t i = 0; i < n; i++)
        for (u32 row = 0; row < 3; row++)
            m.RowEvent(i, row)->target = m.Handle((i + 1) % n);
}

class InterfaceFrame : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        TestPads::Attach();
        Input_Init();
        InterfaceManager_Init();
        GameSetting_Init();
        StateManager_Create();
        StandIn_Reset();
        s_heard.clear();
        s_refuseMoves = false;
        // The float clock runs at 16.667 ms and the integer one at 16, so the waits in these tests
        // are chosen to hold for both.
        g_fDeltaTimeMS = 16.667f;
        g_iDeltaTimeMS = 16;
    }
    // Closing a screen reads its records: a test whose screens lie in blocks of
    // its own body closes them before those blocks are freed, at its end.
    void TearDown() override
    {
        InterfaceManager_ReleaseAllInterfaces();
        TestPads::Reset();
        Input_Init();
        StateManager_Destroy();
        InterfaceManager_Init();
        // The pause menu test goes online; later tests must start offline even if it stops half
        // way.
        StandIn_SetOnline(0);
    }
    // One frame of 16.667 ms with `keys` pressed on pad 0.
    static void Frame(std::initializer_list<s32> keys = {})
    {
        // The order matters: the keys are set, the pads take them in, the input code reads the
        // pads, and only then does the interface run. That way a press is seen in the frame it is
        // given.
        for (s32 k : keys)
            TestPads::Press(0, k);
        TestPads::Retrace();
        Input_Heartbeat();
        InterfaceManager_Heartbeat();
    }
    // Frames until the open screen takes keys (past its 500 ms input delay).
    static void Settle()
    {
        // 32 frames make 533 ms on the float clock and 512 ms on the integer one, both past the
        // 500 ms delay.
        for (int i = 0; i < 32; i++)
            Frame();
    }
    static Interface* Open()
    {
        // A slot is in use while its count is not 0. Child screens take slots of the same array
        // and are skipped, so the result is the screen a player would call open.
        for (Interface& im : g_interface)
            if (im.count && !im.isChild)
                return &im;
        return nullptr;
    }
    static u16 OpenId()
    {
        const Interface* im = Open();
        // 0 stands for no open screen.
        return im ? im->header.get()->id : 0;
    }
    // Presses `key` once the screen takes keys, and runs the frame that changes the screen.
    static void Go(s32 key)
    {
        Settle();
        // The press starts the load-out and the frame after it replaces the screen. That is enough
        // only where the load-out takes no time or is skipped; longer ones need more frames.
        Frame({key});
        Frame();
    }
};

TEST_F(InterfaceFrame, ForwardAndBackKeepTheHistoryAndEachScreensSelection)
{
    Menu m;
    Chain(m, 4);
    ASSERT_GE(InterfaceManager_Create(m.H(0), nullptr, nullptr), 0);
    Settle();
    Frame({kKeyDown});
    EXPECT_EQ(InterfaceManager_SelectedId(Open()), 2);
    Go(kKeyA);
    ASSERT_EQ(OpenId(), 11);
    // Going forward adds the screen being left together with the id of its selected row, here
    // screen 0 and row 2, which is what going back restores.
    EXPECT_EQ(Open()->historyCount, 1);
    EXPECT_EQ(Open()->history[0], m.Handle(0));
    EXPECT_EQ(Open()->historyIds[0], 2);
    Settle();
    Frame({kKeyDown});
    // An empty frame lets go of the key, so that the second press down counts as a new one and
    // moves from row 2 to row 3.
    Frame();
    Frame({kKeyDown});
    EXPECT_EQ(InterfaceManager_SelectedId(Open()), 3);
    Go(kKeyA);
    ASSERT_EQ(OpenId(), 12);
    EXPECT_EQ(Open()->historyCount, 2);

    // Back twice: each screen comes back with the row it was left on.
    Go(kKeyB);
    ASSERT_EQ(OpenId(), 11);
    EXPECT_EQ(Open()->historyCount, 1);
    EXPECT_EQ(InterfaceManager_SelectedId(Open()), 3);
    Go(kKeyB);
    ASSERT_EQ(OpenId(), 10);
    EXPECT_EQ(Open()->historyCount, 0);
    EXPECT_EQ(InterfaceManager_SelectedId(Open()), 2);

    // Round the ring to the first screen again, then forward once more: the
    // first screen is found in the history, which is cut back to it.
    for (u16 id : {11, 12, 13, 10}) {
        Go(kKeyA);
        ASSERT_EQ(OpenId(), id);
    }
    // Screen 0 is now both open and the oldest entry, because it was left at the start of the
    // round. Leaving it again finds it at index 0, so the count falls to 1 instead of rising to 5.
    EXPECT_EQ(Open()->historyCount, 4);
    Go(kKeyA);
    ASSERT_EQ(OpenId(), 11);
    EXPECT_EQ(Open()->historyCount, 1);
    EXPECT_EQ(Open()->history[0], m.Handle(0));

    // Back past the first screen: every screen goes and the title screen is queued.
    Go(kKeyB);
    // The first of the two steps back returns to screen 0 and empties the history; the second
    // finds nothing left to go back to.
    Go(kKeyB);
    EXPECT_EQ(Open(), nullptr);
    EXPECT_EQ(StateManager_QueuedState(), STATE_TITLE_SCREEN);
}

TEST_F(InterfaceFrame, AScreenThatOpensNothingLeavesTheMenuWhereItWas)
{
    struct Case {
        const char* name;
        void (*refuse)(const Menu& m);
    };
    // The two cases fail at different points: one screen has nothing to show, the other is named
    // in the global mark that ends a screen as it opens.
    const Case kCases[] = {
        {"a screen of no objects", [](const Menu& m) { m.H(2)->numObjects = 0; }},
        {"a screen marked to end as it opens", [](const Menu& m) { g_pInterfaceToEnd = m.Handle(2); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        InterfaceManager_Init();
        Menu m;
        Chain(m, 3);
        ASSERT_GE(InterfaceManager_Create(m.H(0), nullptr, nullptr), 0);
        Go(kKeyA);
        ASSERT_EQ(OpenId(), 11);
        Settle();
        // Row 2 is chosen so that a return to the remembered row can be told from a fresh opening,
        // which would select row 1.
        Frame({kKeyDown});
        // The screen is spoiled only now, with screen 11 already open, so that just the next step
        // forward fails.
        c.refuse(m);
        TestEnv::LogCapture log;
        Go(kKeyA);
        // The screen being left opens again with its history and its row.
        ASSERT_EQ(OpenId(), 11);
        EXPECT_EQ(log.Count("interface: screen id 12 could not be opened, screen id 11 stays"), 1);
        EXPECT_EQ(Open()->historyCount, 1);
        EXPECT_EQ(InterfaceManager_SelectedId(Open()), 2);
        Go(kKeyB);
        EXPECT_EQ(OpenId(), 10) << "back leads where it led before";
        InterfaceManager_ReleaseAllInterfaces();
        // The mark is a global that holds a handle into this round's block, so it is cleared
        // before that block goes.
        g_pInterfaceToEnd = 0;
    }
}

TEST_F(InterfaceFrame, AThirteenthStepForgetsTheOldestScreenAndBackStepsByTheEventsId)
{
    Menu m;
    // Fourteen screens allow thirteen steps without meeting a screen already in the history, which
    // would cut it back.
    Chain(m, 14);
    ASSERT_GE(InterfaceManager_Create(m.H(0), nullptr, nullptr), 0);
    for (int step = 1; step <= 13; step++)
        Go(kKeyA);
    ASSERT_EQ(OpenId(), 23);
    // The history holds twelve entries. After twelve steps it has screens 0 to 11; the thirteenth
    // drops screen 0 and adds screen 12, so the entries run from 1 to 12.
    EXPECT_EQ(Open()->historyCount, 12);
    EXPECT_EQ(Open()->history[0], m.Handle(1)) << "the first screen dropped out";
    EXPECT_EQ(Open()->history[11], m.Handle(12));

    // Back three screens at once from four deep (id 3), then past the first (id 5).
    struct Case {
        u16 id;
        u16 lands; // 0: the title screen
    };
    // Three steps forward leave screens 0, 1 and 2 in the history. An id of 3 therefore reaches
    // back exactly to screen 0, id 10, and an id of 5 goes past it.
    for (const Case c : {Case{3, 10}, Case{5, 0}}) {
        SCOPED_TRACE(c.id);
        InterfaceManager_ReleaseAllInterfaces();
        (void)StateManager_QueuedState();
        // Only the back event of screen 3 is changed, since that is the screen open when B is
        // pressed. The value 0, put back below, steps a single screen.
        m.HeaderEventDef(3)->id = c.id;
        ASSERT_GE(InterfaceManager_Create(m.H(0), nullptr, nullptr), 0);
        for (int step = 0; step < 3; step++)
            Go(kKeyA);
        ASSERT_EQ(OpenId(), 13);
        Go(kKeyB);
        EXPECT_EQ(OpenId(), c.lands);
        EXPECT_EQ(StateManager_QueuedState(), c.lands ? STATE_NONE : STATE_TITLE_SCREEN);
        m.HeaderEventDef(3)->id = 0;
    }
}

TEST_F(InterfaceFrame, FlagBitsSkipTheLoadOutAndTheNextLoadIn)
{
    struct Case {
        u8 flags;
        bool replacedAtOnce;
        bool nextActiveAtOnce;
    };
    // Bit 1 drops the load-out of the screen being left, and bit 2 the load-in of the one being
    // opened.
    for (const Case c : {Case{0, false, false}, Case{1, true, false}, Case{3, true, true}}) {
        SCOPED_TRACE(int(c.flags));
        InterfaceManager_Init();
        Menu m;
        Screen s;
        s.loadIn = 1000;
        s.loadOut = 1000;
        s.objects = {Row(1, 0, 0, {Key(IFACE_EVENT_A, 1)})};
        // Add writes the screen out at once, so the same object can be given another id and added
        // again.
        s.id = 10;
        m.Add(s);
        s.id = 11;
        m.Add(s);
        m.Place();
        m.RowEvent(0, 0)->target = m.Handle(1);
        m.RowEvent(0, 0)->flags = c.flags;
        ASSERT_GE(InterfaceManager_Create(m.H(0), nullptr, nullptr), 0);
        // The load-in of 1,000 ms takes about 60 frames, and keys are of use only after it. The
        // limit of 100 leaves room for that.
        for (int i = 0; i < 100 && Open()->state != IFACE_ACTIVE; i++)
            Frame();
        Settle();
        Frame({kKeyA});
        // Two frames are about 33 ms, far less than the 1,000 ms load-out, so without bit 1 the
        // old screen must still be there.
        Frame();
        EXPECT_EQ(OpenId(), c.replacedAtOnce ? 11 : 10);
        if (c.replacedAtOnce) {
            EXPECT_EQ(Open()->state, c.nextActiveAtOnce ? IFACE_ACTIVE : IFACE_LOADING);
        }
        InterfaceManager_ReleaseAllInterfaces();
    }
}

TEST_F(InterfaceFrame, ATimeoutFiresOnceInTheFrameItRunsOut)
{
    Screen s;
    s.id = 10;
    s.objects = {Row(1, 0, 0)};
    ScriptBuilder::Var count;
    // The range up to 9 leaves room to count, so an event that fired again would show as 2 or
    // more.
    count.max = 9;
    s.vars = {count};
    Event timeout = Key(IFACE_EVENT_TIMEOUT, 12);
    // Two frames make 33 ms and three make 50, so a delay of 40 ms runs out in the third frame,
    // the third value in the list below.
    timeout.delay = 40;
    timeout.mods = {IfaceEventMod{0, {}, 1}};
    s.events = {timeout};
    ScriptBuilder::PlacedScreen p(s);
    const s32 slot = InterfaceManager_Create(p.header(), nullptr, nullptr);
    ASSERT_GE(slot, 0);
    std::vector<s32> seen;
    for (int i = 0; i < 6; i++) {
        Frame();
        seen.push_back(g_interface[slot].vars[0]);
    }
    EXPECT_EQ(seen, (std::vector<s32>{0, 0, 1, 1, 1, 1}));
    InterfaceManager_ReleaseAllInterfaces(); // while the screens' blocks are there
}

// Steps change variables by the pressed direction and wrap; moves pass hidden
// rows (with their steps), stop on a ring of hidden rows, and the owner may refuse them.
TEST_F(InterfaceFrame, StepsWrapAndMovesPassHiddenRows)
{
    // Index 1 is the down direction, as in a row's neighbours. With `set` the value replaces the
    // variable, without it the value is added.
    auto step = [](u32 var, s32 down, u8 set = 0) {
        IfaceStep st{};
        st.var = var;
        st.val[1] = down;
        st.set[1] = set;
        return st;
    };
    auto hidden = [](Object o) {
        o.condType = 2; // any of no conditions: hidden
        return o;
    };
    struct Case {
        const char* what;
        std::vector<Object> rows;
        bool refuse;
        u8 selected;
        std::vector<s32> vars;
    };
    // One press down here both adds 1 to variable 0 and moves on to row 2.
    Object stepping = Row(1, 0, 2);
    stepping.steps = {step(0, 1)};
    Object setting = Row(1, 0, 0);
    // Variable 0 runs from 0 to 2, so setting it to 5 wraps to 2. Variable 40 lies beyond the
    // screen's two and must be left alone.
    setting.steps = {step(0, 5, 1), step(40, 1)};
    // The hidden row is never selected, yet its step still adds 4 to variable 1 as the move passes
    // over it.
    Object skipped = hidden(Row(2, 1, 3));
    skipped.steps = {step(1, 4)};
    // The ring case leads from row 1 to 2, 3 and back to 2 without meeting a visible row, so the
    // search must give up and stay on row 1. In the refused case the step has already been taken,
    // so variable 0 is 1 although the selection has not moved.
    const Case cases[] = {
        {"a step and a move", {stepping, Row(2, 1, 0)}, false, 2, {1, 0}},
        {"a set step wraps; a step past the variables does nothing", {setting}, false, 1, {2, 0}},
        {"the move passes a hidden row", {Row(1, 0, 2), skipped, Row(3, 2, 0)}, false, 3, {0, 4}},
        {"a ring of hidden rows", {Row(1, 0, 2), hidden(Row(2, 1, 3)), hidden(Row(3, 2, 2))}, false, 1, {0, 0}},
        {"the owner refuses", {stepping, Row(2, 1, 0)}, true, 1, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InterfaceManager_Init();
        Screen s;
        s.id = 10;
        s.objects = c.rows;
        ScriptBuilder::Var a;
        a.max = 2;
        ScriptBuilder::Var b;
        b.max = 9;
        s.vars = {a, b};
        ScriptBuilder::PlacedScreen p(s);
        s_refuseMoves = c.refuse;
        // The owner is present only in the case that refuses; the others also show that moves need
        // no owner.
        const s32 slot = InterfaceManager_Create(p.header(), nullptr, c.refuse ? Owner : nullptr);
        ASSERT_GE(slot, 0);
        Settle();
        Frame({kKeyDown});
        EXPECT_EQ(InterfaceManager_SelectedId(&g_interface[slot]), c.selected);
        EXPECT_EQ(g_interface[slot].vars[0], c.vars[0]);
        EXPECT_EQ(g_interface[slot].vars[1], c.vars[1]);
        InterfaceManager_ReleaseAllInterfaces();
    }
    // Three more presses on a stepping row walk 1, 2, 0 (the range is 0 to 2).
    Screen s;
    // The row has no neighbours, so each press can only step the variable.
    Object only = Row(1, 0, 0);
    only.steps = {step(0, 1)};
    s.objects = {only};
    ScriptBuilder::Var a;
    a.max = 2;
    s.vars = {a};
    ScriptBuilder::PlacedScreen p(s);
    const s32 slot = InterfaceManager_Create(p.header(), nullptr, nullptr);
    Settle();
    std::vector<s32> walk;
    for (int i = 0; i < 3; i++) {
        Frame({kKeyDown});
        walk.push_back(g_interface[slot].vars[0]);
        // The pause of 20 frames, about 333 ms, keeps the presses apart, so each one counts as a
        // new press and steps once.
        for (int k = 0; k < 20; k++)
            Frame();
    }
    EXPECT_EQ(walk, (std::vector<s32>{1, 2, 0}));
    InterfaceManager_ReleaseAllInterfaces(); // while the screens' blocks are there
}

TEST_F(InterfaceFrame, TheInputDelayHoldsKeysButNotConditions)
{
    Screen s;
    s.id = 10;
    Event a = Key(IFACE_EVENT_A, 12);
    // The event's one effect is to add 1 to variable 0, which shows whether the key got through.
    a.mods = {IfaceEventMod{0, {}, 1}};
    Object row = Row(1, 0, 0, {a});
    Object shownBy = Row(2, 0, 0);
    shownBy.active = 0;
    shownBy.condType = 1;
    // The row shows while variable 1 equals 1. The variable starts at 0, so the row is hidden in
    // the first frame.
    ScriptBuilder::Condition c;
    c.var.value = 1;
    c.value = 1;
    shownBy.conditions = {c};
    s.objects = {row, shownBy};
    ScriptBuilder::Var v;
    v.max = 9;
    s.vars = {v, v};
    ScriptBuilder::PlacedScreen p(s);
    const s32 slot = InterfaceManager_Create(p.header(), nullptr, nullptr);
    ASSERT_GE(slot, 0);
    Interface& im = g_interface[slot];
    u32 n = 0;
    InterfaceObject* objects = InterfaceManager_Objects(&im, &n);
    Frame();
    EXPECT_EQ(objects[1].hidden, 1);
    // The variable is written directly because keys are still held back. The next frame is only
    // the second, about 33 ms in.
    im.vars[1] = 1;
    Frame({kKeyA});
    EXPECT_EQ(im.vars[0], 0) << "no key event in the first 500 ms";
    EXPECT_EQ(objects[1].hidden, 0) << "conditions still checked";
    Settle();
    Frame({kKeyA});
    EXPECT_EQ(im.vars[0], 1);
    InterfaceManager_ReleaseAllInterfaces(); // while the screens' blocks are there
}

// The title screen's all-ready event looks at its players' selection screens.
TEST_F(InterfaceFrame, AllReadyFiresWhenEveryPresentPlayerHasChosen)
{
    PackWriter::Blob b;
    Screen choose;
    choose.id = 2;
    choose.objects.resize(1);
    // The child goes into the blob first, because the title's player objects refer to it by its
    // offset.
    const u32 chooseAt = ScriptBuilder::Write(b, choose);
    Screen title;
    title.id = 8;
    Object player;
    player.type = IFACE_DEF_CHILD;
    player.role = 3;
    player.child = chooseAt;
    player.input = 1;
    Object second = player;
    second.input = 2;
    ScriptBuilder::Var count;
    // The event may fire again in each frame while all are ready. Settle runs 32 frames, so a
    // range up to 99 cannot wrap back to 0 and look like an event that never fired.
    count.max = 99;
    title.vars = {count};
    Event ready = Key(31, 12);
    ready.mods = {IfaceEventMod{0, {}, 1}};
    title.events = {ready};
    title.objects = {Row(1, 0, 0), player};
    const u32 oneAt = ScriptBuilder::Write(b, title);
    // The title has already been written with one player; adding the second and writing it again
    // gives two separate screens in one blob.
    title.objects.push_back(second);
    const u32 twoAt = ScriptBuilder::Write(b, title);
    ScriptBuilder::Placed placed(b);

    struct Case {
        const char* what;
        u32 at;
        u32 first, second; // code variable 201 of players 1 and 2
        bool fires;
    };
    // A value of 3 counts as ready, while 1 and 2 do not. With a lone player, player 2 has 0 and
    // does not hold the event back, since only players with an object on the screen are asked.
    const Case cases[] = {
        {"a lone player ready", oneAt, 3, 0, true},
        {"a lone player not ready", oneAt, 1, 0, false},
        {"one of two ready", twoAt, 3, 1, false},
        {"both ready", twoAt, 3, 3, true},
        {"one still choosing", twoAt, 3, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InterfaceManager_Init();
        const s32 slot = InterfaceManager_Create(placed.At<InterfaceHeader>(c.at), nullptr, nullptr);
        ASSERT_GE(slot, 0);
        GameSettings_SetCodeVariable(201, 1, c.first);
        GameSettings_SetCodeVariable(201, 2, c.second);
        Settle();
        // The test asks only whether the event fired, not how many times.
        EXPECT_EQ(g_interface[slot].vars[0] > 0, c.fires);
        InterfaceManager_ReleaseAllInterfaces();
    }
}

// A direction key event fires once for a short press.
TEST_F(InterfaceFrame, AHeldDirectionKeyEventFiresOnce)
{
    Screen s;
    s.mode = 1;
    Event left = Key(13, 22);
    left.delta = -10;
    s.objects = {Row(1, 0, 0, {left})};
    ScriptBuilder::PlacedScreen p(s);
    GameSettings_SetCodeVariable(207, 0, 100);
    ASSERT_GE(InterfaceManager_Create(p.header(), nullptr, nullptr), 0);
    Settle();
    // The key stays down over four frames, about 67 ms. An event fired in each of them would bring
    // 100 down to 60 instead of 90.
    TestPads::Hold(0, kKeyLeft, true);
    for (int i = 0; i < 4; i++)
        Frame();
    TestPads::Hold(0, kKeyLeft, false);
    // The frames after the release would show an event that went on repeating.
    for (int i = 0; i < 20; i++)
        Frame();
    EXPECT_EQ(GameSettings_GetCodeVariable(207, 0), 90u);
    InterfaceManager_ReleaseAllInterfaces(); // while the screens' blocks are there
}

// ---------------------------------------------------------------------------
// Events.

class InterfaceEvents : public InterfaceFrame {
protected:
    // Opens a screen whose header has the one event `e` (on A) and one row; the slot.
    s32 OpenWith(const Event& e, IfaceCallback owner = nullptr, u16 id = 10)
    {
        Screen s;
        s.id = id;
        s.objects = {Row(1, 0, 0)};
        ScriptBuilder::Var v;
        // Both variables run from 0 to 3; the tests below rely on this range for wrapping and for
        // letters.
        v.max = 3;
        s.vars = {v, v};
        s.events = {e};
        // The block stays with the fixture because Play and the interface both read it. Opening
        // another screen frees it, so the tests release all interfaces first.
        screen_ = std::make_unique<ScriptBuilder::PlacedScreen>(s);
        return InterfaceManager_Create(screen_->header(), nullptr, owner);
    }
    s32 Play(s32 slot, u16 press = 1)
    {
        // The event is played directly, without pads, so neither the input delay nor the selection
        // has a say in the result.
        const IfaceEvent* e = Port_Resolve<IfaceEvent>(screen_->header()->events.events.v);
        return InterfaceManager_PlayEvent(&g_interface[slot], nullptr, e, press);
    }
    std::unique_ptr<ScriptBuilder::PlacedScreen> screen_;
};

TEST_F(InterfaceEvents, VolumesAndCodeVariablesAddWithinTheirRange)
{
    struct Case {
        u8 action;
        u16 id;
        s32 code, before, delta, after;
    };
    // Volumes stop at the ends of their range and do not wrap: 95 + 10 gives 100 and 5 - 10 gives
    // 0. Action 64 changes the code variable named by the event's id, while action 18 stores the
    // id itself in variable 503.
    const Case cases[] = {
        {22, 0, 207, 95, 10, 100}, {22, 0, 207, 5, -10, 0},  {23, 0, 208, 50, -20, 30},
        {64, 207, 207, 99, 5, 100}, {18, 6, 503, 0, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.action));
        InterfaceManager_Init();
        GameSettings_SetCodeVariable(c.code, 0, u32(c.before));
        Event e = Key(IFACE_EVENT_A, c.action, c.id);
        e.delta = c.delta;
        // The third change names variable 7, beyond the two the screen has, and must touch
        // nothing.
        e.mods = {IfaceEventMod{0, {}, 3}, IfaceEventMod{1, {}, -1}, IfaceEventMod{7, {}, 1}};
        const s32 slot = OpenWith(e);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(Play(slot), 1);
        EXPECT_EQ(s32(GameSettings_GetCodeVariable(c.code, 0)), c.after);
        EXPECT_EQ(g_interface[slot].vars[0], 3) << "variable changes follow";
        EXPECT_EQ(g_interface[slot].vars[1], 3) << "0 - 1 wraps to 3";
        InterfaceManager_ReleaseAllInterfaces();
    }
}

TEST_F(InterfaceEvents, ScreenActionsChangeTheSlotAndTheState)
{
    struct Case {
        const char* what;
        u8 action;
        s32 result;
        bool released;
        u32 state;
        s32 queued;
    };
    const Case cases[] = {
        {"nothing", 12, 1, false, IFACE_ACTIVE, STATE_NONE},
        {"confirm: load out", 3, 1, false, IFACE_ENDING, STATE_NONE},
        {"quit to the title", 9, 0, true, 0, STATE_TITLE_SCREEN},
        {"disable input", 27, 1, false, IFACE_ACTIVE, STATE_NONE},
        {"start progression 2, level 1", 6, 1, false, IFACE_ACTIVE, STATE_PROGRESSION_MANAGER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InterfaceManager_Init();
        (void)StateManager_QueuedState();
        Event e = Key(IFACE_EVENT_A, c.action);
        // The two arguments are the progression and the level. They are given in all cases, but
        // only the check for action 6 looks at them.
        e.args = {IfaceVarValue{0, 0, 2}, IfaceVarValue{0, 0, 1}};
        const s32 slot = OpenWith(e);
        ASSERT_GE(slot, 0);
        // Three frames let the screen become active first, so the states compared below are the
        // work of the event alone.
        for (int i = 0; i < 3; i++)
            Frame();
        // The result is 0 when the event has released the screen, which tells the caller not to
        // use the slot any further.
        EXPECT_EQ(Play(slot), c.result);
        EXPECT_EQ(g_interface[slot].count == 0, c.released);
        // A released slot has no state worth comparing, so it is checked only while the screen is
        // still there.
        if (!c.released) {
            EXPECT_EQ(g_interface[slot].state, c.state);
        }
        EXPECT_EQ(StateManager_QueuedState(), c.queued);
        if (c.action == 27) {
            EXPECT_EQ(g_interface[slot].inputDisabled, 1);
        }
        if (c.action == 6) {
            s32 id = 0, sub = 0;
            StateProgressionManager_GetProgressionID(&id, &sub);
            EXPECT_EQ(id, 2);
            EXPECT_EQ(sub, 1);
        }
        InterfaceManager_ReleaseAllInterfaces();
    }
}

// The card and console actions: 21 names the save from the screen's
// variables on from the event's id (letters past them are spaces), 19 saves
// under that name, 20 loads the save back, 25 asks for a reset.
TEST_F(InterfaceEvents, CardActionsNameSaveAndLoadAndTheResetAsks)
{
    const std::string path = UseEmptyCard();
    struct Case {
        u16 id;
        const char* name;
    };
    for (const Case c : {Case{0, "BD        "}, Case{1, "D         "}, Case{2, "          "}}) {
        SCOPED_TRACE(c.id);
        const s32 slot = OpenWith(Key(IFACE_EVENT_A, 21, c.id));
        ASSERT_GE(slot, 0);
        // Values 1 and 3 become the letters B and D. Starting from id 0 both are used, from id 1
        // only D, and from id 2 none. The rest of the ten characters are spaces.
        g_interface[slot].vars[0] = 1;
        g_interface[slot].vars[1] = 3;
        Play(slot);
        EXPECT_STREQ(g_saveFileName, c.name);
        InterfaceManager_ReleaseAllInterfaces();
    }

    GameSettings_SetCodeVariable(504, 0, 1); // the card's first file
    // The value 40 is saved, then overwritten with 90, so reading 40 again after the load proves
    // that it came from the card.
    GameSettings_SetCodeVariable(207, 0, 40);
    s32 slot = OpenWith(Key(IFACE_EVENT_A, 19));
    ASSERT_GE(slot, 0);
    Play(slot);
    // Saving reports in the first result and loading in the second; 1 is success in both.
    EXPECT_EQ(g_codeVariables.mcResults[0], 1);
    EXPECT_FALSE(TestEnv::ReadFile(path).empty());
    InterfaceManager_ReleaseAllInterfaces();
    GameSettings_SetCodeVariable(207, 0, 90);
    slot = OpenWith(Key(IFACE_EVENT_A, 20));
    Play(slot);
    EXPECT_EQ(g_codeVariables.mcResults[1], 1);
    EXPECT_EQ(GameSettings_GetCodeVariable(207, 0), 40u);
    InterfaceManager_ReleaseAllInterfaces();

    slot = OpenWith(Key(IFACE_EVENT_A, 25));
    Play(slot);
    EXPECT_EQ(m_reset, 1);
    EXPECT_EQ(g_port.quit, 1);
    // The request to reset lives in globals that the fixture does not clear, so it is withdrawn
    // here before other tests run.
    m_reset = 0;
    g_port.quit = 0;
    g_bMemoryCardFKHack = 0;
    InterfaceManager_ReleaseAllInterfaces();
    FileManager_Destroy();
}

TEST_F(InterfaceEvents, AGoToTheOwnerHoldsStillAppliesTheVariableChanges)
{
    Event e = Key(IFACE_EVENT_A, 1);
    e.mods = {IfaceEventMod{0, {}, 2}};
    // The message is recorded first and answered after that. Result 11 to a message of type 15 is
    // how the owner keeps the go-to from happening.
    auto holds = [](IfaceMsg* msg) {
        Owner(msg);
        if (msg->type == 15)
            msg->result = 11;
    };
    const s32 slot = OpenWith(e, holds);
    ASSERT_GE(slot, 0);
    IfaceEventDef* def = Port_Resolve<IfaceEventDef>(Port_Resolve<IfaceEvent>(screen_->header()->events.events.v)->def.v);
    // The target can be set only once the screen is placed. Its id, 77, reaches the owner in the
    // message, so an owner can decide by where the event leads.
    def->target = Port_PtrToHandle(ScriptBuilder::SmallScreen(77));
    EXPECT_EQ(Play(slot), 1);
    // No next screen was noted, yet the event's variable change of 2 went through and the event
    // still returned 1.
    EXPECT_EQ(g_interface[slot].next.v, 0u);
    EXPECT_EQ(g_interface[slot].vars[0], 2);
    ASSERT_FALSE(s_heard.empty());
    EXPECT_EQ(s_heard.back().type, 15);
    EXPECT_EQ(s_heard.back().targetId, 77);
}

// A go-to in a child screen does nothing there; the parent's go-to replaces the parent.
TEST_F(InterfaceEvents, AChildGoesToThroughItsParentOnly)
{
    PackWriter::Blob b;
    Screen child;
    child.id = 30;
    // The two events have the same target and differ only in the action: 1 is the ordinary go-to,
    // 32 the one carried out on the parent.
    child.objects = {Row(1, 0, 0, {Key(IFACE_EVENT_A, 1), Key(IFACE_EVENT_A, 32)})};
    const u32 childAt = ScriptBuilder::Write(b, child);
    Screen parent;
    parent.id = 31;
    Object holder;
    holder.type = IFACE_DEF_CHILD;
    holder.child = childAt;
    parent.objects = {Row(1, 0, 0), holder};
    const u32 parentAt = ScriptBuilder::Write(b, parent);
    ScriptBuilder::Placed placed(b);
    const s32 p = InterfaceManager_Create(placed.At<InterfaceHeader>(parentAt), nullptr, nullptr);
    ASSERT_GE(p, 0);
    u32 n = 0;
    Interface* c = InterfaceManager_ChildOf(&g_interface[p], &InterfaceManager_Objects(&g_interface[p], &n)[1]);
    ASSERT_NE(c, nullptr);
    const IfaceRecord* r = InterfaceManager_ObjectRecord(InterfaceManager_Objects(c, &n));
    // These are the live events of the child's first row, so a target set here is what PlayEvent
    // will follow.
    IfaceEvent* events = r->events.events.get();
    const u32 target = Port_PtrToHandle(ScriptBuilder::SmallScreen(78));
    events[0].def.get()->target = target;
    events[1].def.get()->target = target;
    EXPECT_EQ(InterfaceManager_PlayEvent(c, nullptr, &events[0], 1), 0);
    EXPECT_EQ(c->next.v, 0u);
    EXPECT_EQ(g_interface[p].next.v, 0u);
    EXPECT_EQ(InterfaceManager_PlayEvent(c, nullptr, &events[1], 1), 0);
    // The target lands in the parent's slot and the parent starts to load out, which takes the
    // child along with it.
    EXPECT_EQ(g_interface[p].next.v, target);
    EXPECT_EQ(g_interface[p].state, IFACE_ENDING);
    InterfaceManager_ReleaseAllInterfaces(); // while the screens' blocks are there
}

// The pause menu's rows through the game's own owner: Resume, Quit and Restart, offline and online.
TEST_F(InterfaceEvents, PauseMenuRowsResumeQuitAndRestart)
{
    struct Case {
        const char* what;
        u8 action;
        s32 online;
        s32 callback;   // g_gamePlayCallback afterwards
        bool restarted; // the level restarts offline
        s32 exitTo;     // play ends towards; -1 it does not
        s32 queued;
    };
    const Case cases[] = {
        {"resume", 3, 0, 3, false, -1, STATE_NONE},
        {"quit", 9, 0, 0, false, -1, STATE_TITLE_SCREEN},
        {"restart", 10, 0, 0, true, STATE_PROGRESSION_MANAGER, STATE_NONE},
        {"restart online leaves for the title", 10, 1, 0, false, STATE_TITLE_SCREEN, STATE_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InterfaceManager_Init();
        (void)StateManager_QueuedState();
        // Being online is what separates the last two cases: the same restart action then leaves
        // for the title screen instead of restarting the level.
        StandIn_SetOnline(c.online);
        g_gamePlayCallback = 0;
        g_bRestartCurrentLevel = 0;
        g_bExitStateGamePlay = 0;
        // -1 is not a state the cases expect to leave for, so it shows afterwards whether play was
        // told to end.
        g_targetGameState = -1;
        const s32 slot = OpenWith(Key(IFACE_EVENT_A, c.action), GamePlay_Interface, 9);
        ASSERT_GE(slot, 0);
        Play(slot);
        // Resume and restart only begin a load-out, and these frames let it finish so that the
        // slot is empty when it is checked.
        for (int i = 0; i < 3; i++)
            Frame();
        EXPECT_EQ(g_interface[slot].count, 0u) << "the menu has gone";
        EXPECT_EQ(g_gamePlayCallback, c.callback);
        EXPECT_EQ(g_bRestartCurrentLevel != 0, c.restarted);
        EXPECT_EQ(g_targetGameState, c.exitTo);
        EXPECT_EQ(StateManager_QueuedState(), c.queued);
        StandIn_SetOnline(0);
    }
    // The game play globals outlive the test, so they go back to their resting values.
    g_bRestartCurrentLevel = 0;
    g_bExitStateGamePlay = 0;
    g_targetGameState = -1;
    g_gamePlayCallback = 0;
}

// World scripts open a screen and end it, or end it the moment it opens.
TEST_F(InterfaceEvents, WorldScriptActionsOpenAndEndScreens)
{
    InterfaceHeader* h = ScriptBuilder::SmallScreen(79);
    u32 open[1] = {Port_PtrToHandle(h)};
    EXPECT_EQ(ActionInterfacePlay(open), 1);
    ASSERT_EQ(OpenId(), 79);
    // The second word names the screen to end. The third decides when: 0 ends it now, 1 leaves a
    // mark that ends it as soon as it opens.
    u32 end[3] = {0, Port_PtrToHandle(h), 0};
    EXPECT_EQ(ActionEndInterface(end), 1);
    EXPECT_EQ(Open()->state, IFACE_ENDING);
    Frame();
    EXPECT_EQ(Open(), nullptr);
    u32 endLater[3] = {0, Port_PtrToHandle(h), 1};
    EXPECT_EQ(ActionEndInterface(endLater), 1);
    // No such screen is open at this point, so the request can only be noted for later.
    EXPECT_EQ(g_pInterfaceToEnd, Port_PtrToHandle(h));
    EXPECT_EQ(ActionInterfacePlay(open), 1);
    EXPECT_EQ(Open(), nullptr) << "ended as it opened";
    // The mark was used up by the screen it ended, so the same screen opens normally this time.
    EXPECT_EQ(ActionInterfacePlay(open), 1);
    // A first word of -1 ends whatever is open, without naming a screen.
    u32 all[3] = {u32(-1), 0, 0};
    EXPECT_EQ(ActionEndInterface(all), 1);
    EXPECT_EQ(Open()->state, IFACE_ENDING);
}

} // namespace
