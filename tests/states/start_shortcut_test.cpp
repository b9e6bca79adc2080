// ZOLT_START over a small menu graph: title, One Player rows, an options
// screen, world selects of two modes, the car and item selects. What each
// value logs, queues or opens; the car pick on the car select; the online
// moves of the open screen.
#include <memory>
#include <string>

#include "interface_manager.h"
#include "progression.h"
#include "port_content.h"
#include "progression_writer.h"
#include "script_builder.h"
#include "states_fixture.h"

namespace {

using ScriptBuilder::Event;
using ScriptBuilder::Object;
using ScriptBuilder::Screen;

constexpr u16 kTitleId = 1, kOnePlayerId = 5, kOptionsId = 6, kWorldId = 7, kCarId = 2, kItemId = 3;
// In hexadecimal 303 is 0x12F, the form in which the shortcut logs it.
constexpr u32 kOptionCode = 303; // the code variable the battle options set
constexpr u32 kPickCode = 305;   // counts the car select's A presses

// The target is the offset that Write returned for a screen, so that screen has to be written
// before any row leading to it.
Event Goto(u32 target)
{
    Event e;
    e.action = 1;
    e.target = target;
    return e;
}

// The text matters as well as the events: the shortcut's log speaks of the Battle row's screen and
// of a missing Challenge row.
Object Row(const std::string& text, std::vector<Event> events)
{
    Object o;
    o.type = IFACE_DEF_TEXT;
    o.text = text;
    o.active = 1;
    o.record = 1;
    o.events = std::move(events);
    return o;
}

// A world select of progression `prog`: its list variable and a row picking the level.
Screen WorldSelect(s32 prog, u32 carSelect)
{
    Screen s;
    s.id = kWorldId;
    // Range 0 to 2, starting at entry 0: as many entries as progression 3 has worlds.
    s.vars = {ScriptBuilder::Var{IFACE_VAR_CONST, 0, 0, 2, 0}};
    Event pick;
    pick.action = 15;
    // The first argument is the progression number itself. The second refers to the screen's
    // variable 0, so the level picked is the entry the list stands on.
    pick.args = {IfaceVarValue{0, 0, u16(prog)}, IfaceVarValue{1, 0, 0}};
    s.objects = {Row("Go", {pick, Goto(carSelect)})};
    return s;
}

// The menu screens, written from the last one back to the title because each row needs its
// target's offset. They are then placed in game memory, where H and Vars turn the stored offsets
// into records.
struct Graph {
    PackWriter::Blob blob;
    u32 title = 0, onePlayer = 0, battleOptions = 0, battleWorld = 0, joyWorld = 0, car = 0, item = 0;
    u32 carList = 0; // the car select's string list, filled once placed
    std::unique_ptr<ScriptBuilder::Placed> placed;

    Graph()
    {
        Screen item;
        item.id = kItemId;
        item.objects = {Object{}};
        this->item = ScriptBuilder::Write(blob, item);

        // The car select shows the cars through its list variable 0 and
        // counts them in constant 1 too; constant 2 has another range. Its A
        // event counts presses.
        Screen car;
        car.id = kCarId;
        // The last car's index, so that the variables follow the number of cars the content has:
        // with 8 cars the range is 0 to 7.
        const s32 last = s32(Port_ContentCount(PORT_CONTENT_CAR)) - 1;
        // The last number is the starting entry. They are 2, 5 and 1, all different, so a test can
        // tell which variable moved and by how much.
        car.vars = {ScriptBuilder::Var{IFACE_VAR_CONST, 0, 0, last, 2},
                    ScriptBuilder::Var{IFACE_VAR_CONST, 0, 0, last, 5},
                    ScriptBuilder::Var{IFACE_VAR_CONST, 0, 0, last + 7, 1}};
        // This must stay the first object: the end of the constructor looks up the list text as
        // object 0.
        Object list;
        list.type = IFACE_DEF_TEXT;
        list.text = "Car";
        car.objects = {list, Row("Next", {Goto(this->item)})};
        // Belongs to the screen and not to a row. Each press adds 1 to code variable 305, which
        // lets a test count presses without leaving the screen.
        Event a;
        a.action = 64;
        a.id = u16(kPickCode);
        a.delta = 1;
        car.events = {a};
        this->car = ScriptBuilder::Write(blob, car);
        // Only space is reserved here. The list can be filled, and its handle taken, once the blob
        // has been placed.
        carList = blob.Zeros(sizeof(IfaceStringList));

        // Both screens have the same id and lead to the same car select. They differ in the
        // progression that their row picks.
        battleWorld = ScriptBuilder::Write(blob, WorldSelect(3, this->car));
        joyWorld = ScriptBuilder::Write(blob, WorldSelect(4, this->car));

        Screen options;
        options.id = kOptionsId;
        // Starts at entry 6 of 0 to 9; that 6 is what the code variable must hold after the
        // shortcut has passed this screen.
        options.vars = {ScriptBuilder::Var{IFACE_VAR_CONST, 0, 0, 9, 6}};
        Event set;
        // Setting the code variable sits on the same row as the move to the world select, so a
        // shortcut that merely followed the targets would lose the option.
        set.action = 11;
        ScriptBuilder::Action fromVar;
        fromVar.type = 2;
        fromVar.code = kOptionCode;
        fromVar.value = IfaceVarValue{1, 0, 0};
        set.actions = {fromVar};
        options.objects = {Row("Start", {set, Goto(battleWorld)})};
        battleOptions = ScriptBuilder::Write(blob, options);

        Screen one;
        one.id = kOnePlayerId;
        one.objects = {Row("Battle", {Goto(battleOptions)}), Row("Joyride", {Goto(joyWorld)})};
        onePlayer = ScriptBuilder::Write(blob, one);

        Screen title;
        title.id = kTitleId;
        title.objects = {Row("One Player", {Goto(onePlayer)})};
        this->title = ScriptBuilder::Write(blob, title);
        // Everything must be written by now; from here on the records are changed in place.
        placed = std::make_unique<ScriptBuilder::Placed>(blob);

        // The car select's text lists variable 0's entries.
        IfaceStringList* l = placed->At<IfaceStringList>(carList);
        // As many entries as variable 0 has values, so each value of the variable has its line in
        // the list.
        l->count = Port_ContentCount(PORT_CONTENT_CAR);
        l->fromVar = 1;
        l->var = 0;
        const InterfaceHeader* h = H(this->car);
        IfaceText* t = Port_Resolve<IfaceText>(h->objects.get()[0].sub);
        t->listMode = 1;
        t->list.v = placed->Handle(carList);
    }
    InterfaceHeader* H(u32 at) const { return placed->At<InterfaceHeader>(at); }
    // These are the live records. The shortcut's shifts of the offsets stay in them for as long as
    // the graph exists.
    IfaceVar* Vars(u32 at) const
    {
        return Port_Resolve<IfaceVar>(Port_Resolve<IfaceVarList>(H(at)->vars.v)->vars.v);
    }
};

// Progression 3 has three worlds, 2 none, the others testland's one.
std::vector<ProgWriter::Script> Scripts()
{
    std::vector<ProgWriter::Script> s(8);
    for (ProgWriter::Script& one : s)
        one.levels.push_back(ProgWriter::Level{"testland"});
    // No levels at all, so even the default world 0 is missing for drag.
    s[2].levels.clear();
    s[3].levels.clear();
    // The folder, either kind of slash and upper case are there for the name lookup: world=beta
    // has to find the second entry, index 1.
    for (const char* w : {"worlds/Alpha", "worlds\\Beta", "Gamma"})
        s[3].levels.push_back(ProgWriter::Level{w});
    return s;
}

// Fixture that loads a written game record with the scripts above and runs the shortcut on the
// menu graph.
class StartShortcut : public StatesTest {
protected:
    void SetUp() override
    {
        StatesTest::SetUp();
        PackWriter::Archive a(PackWriter::Layout::PC);
        ProgWriter::WriteMcp(a.AddPack(DATAPACK_MUSIC, 2), Scripts());
        ASSERT_TRUE(PackWriter::WriteArchive(DataPath(), "startmcp", a));
        // Kept in the member before it is checked, so that TearDown releases whatever was loaded.
        slot_ = FileStreaming_LoadDataPack("startmcp", DATAPACK_MUSIC, 2, 0);
        ASSERT_GE(slot_, 0);
        DataPack* pack = FileStreaming_InitializeDataPack(u32(slot_), DATAPACK_MUSIC, 1);
        const MCP* fresh = pack ? static_cast<const MCP*>(DataPack_GetScript(pack, 0)) : nullptr;
        ASSERT_NE(fresh, nullptr);
        *GameSettings_GetMCP() = *fresh;
        InterfaceManager_Init();
        // -1 stands for no progression chosen, which the cases that are refused must leave as it
        // is.
        g_GameProgressionID = -1;
    }
    void TearDown() override
    {
        // The open screens are let go while the pack and the graph still exist.
        InterfaceManager_ReleaseAllInterfaces();
        if (slot_ >= 0)
            FileStreaming_ReleaseDataPack(u32(slot_), DATAPACK_MUSIC);
        // The variable belongs to the whole process. It is removed before the reset, so that later
        // tests do not start with this value.
        unsetenv("ZOLT_START");
        Port_StartReset();
        StatesTest::TearDown();
    }
    // Runs the shortcut as the title state does; the id of the open top screen, 0 none.
    u16 Start(const char* value)
    {
        // The value has to be in place before the reset, and the title calls follow in this order.
        // Both return 1 even for a value that is then refused; the refusal shows in the log and in
        // the title staying open.
        setenv("ZOLT_START", value, 1);
        Port_StartReset();
        EXPECT_EQ(Port_StartSkipsIntro(), 1);
        EXPECT_EQ(Port_StartTitle(graph_.H(graph_.title)), 1);
        Port_StartTitleLate();
        return OpenId();
    }
    static u16 OpenId()
    {
        // The first entry in use that is not a child counts as the top screen.
        for (const Interface& im : g_interface)
            if (im.count && !im.isChild)
                return im.header.get()->id;
        return 0;
    }
    static Interface* Top()
    {
        for (Interface& im : g_interface)
            if (im.count && !im.isChild)
                return &im;
        return nullptr;
    }

    // Built with the fixture object, before SetUp runs, and new for each test, so shifted offsets
    // do not pass from one test to another.
    Graph graph_;
    s32 slot_ = -1;
};

TEST_F(StartShortcut, ValuesLogQueueOrOpenAsTheyAsk)
{
    struct Case {
        const char* value;
        const char* line;  // a log line the run must write
        u16 opens;         // the top screen afterwards; 0 none (the race is queued)
        s32 progression, level, car; // -1: not set
    };
    // A missing world refuses the whole value, while a missing car only falls back to car 0.
    // Without a mode, joyride is taken. Reading stops at the first part that is no known key, so
    // in the last two rows the later car=0 has no effect. An unknown verb stays on the title,
    // though its progression has been set by then. The item shortcut first opens the car select.
    const Case cases[] = {
        {"race:mode=battle,world=2,car=1", "start: race, battle (progression 3) world 2, car 1 item 0", 0, 3, 2, 1},
        {"race:mode=battle,world=beta,car=1", "world 1, car 1", 0, 3, 1, 1},
        {"race:world=TESTLAND", "start: race, joyride (progression 4) world 0, car 0 item 0", 0, 4, 0, 0},
        {"race:mode=hovercraft", "start: no mode hovercraft (adventure, mission, challenge, drag, battle, joyride)",
         kTitleId, -1, -1, -1},
        {"race:mode=battle,car=999", "start: no car 999 (0..", 0, 3, 0, 0},
        {"race:mode=battle,world=3", "start: progression 3 has no world 3; ZOLT_START ignored", kTitleId, -1, -1, -1},
        {"race:mode=battle,world=99999999999", "has no world 99999999999", kTitleId, -1, -1, -1},
        {"race:mode=battle,world=uid://nope", "start: progression 3 has no world uid://nope", kTitleId, -1, -1, -1},
        {"race:mode=drag", "start: progression 2 has no world 0", kTitleId, -1, -1, -1},
        {"menu:mode=battle", "start: menu, battle (the Battle row's screen)", kOptionsId, -1, -1, -1},
        {"menu:mode=challenge", "start: no Challenge row in the menus; ZOLT_START ignored", kTitleId, -1, -1, -1},
        {"worldselect:mode=battle,world=1", "start: worldselect, battle (progression 3) at world 1", kWorldId, 3, 1, 0},
        {"carselect:mode=joyride", "start: carselect, joyride (progression 4) world 0, car 0 item 0", kCarId, 4, 0, 0},
        {"itemselect:mode=battle,car=1,item=2", "start: itemselect, battle (progression 3) world 0, car 1 item 2",
         kCarId, 3, 0, 1},
        {"fly:mode=battle", "start: ZOLT_START=fly:mode=battle: carselect, itemselect or race", kTitleId, 3, 0, 0},
        {"race:mode=battle,car=1,abcdefghijklmnop=1,car=0", "car 1 item 0", 0, 3, 0, 1},
        {"race:mode=battle,car=1,nokey,car=0", "car 1 item 0", 0, 3, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        InterfaceManager_ReleaseAllInterfaces();
        // Reading the queued state also takes it, so a race queued by the case before cannot pass
        // for this one's.
        StateManager_QueuedState();
        g_GameProgressionID = -1;
        g_GameProgressionState.index = -1;
        // No case expects 7, so a shortcut that never wrote the car choice would be noticed.
        GameSettings_SetCodeVariable(203, 1, 7);
        TestEnv::LogCapture log;
        EXPECT_EQ(Start(c.value), c.opens);
        // The expected text may be just part of a line, but it must appear exactly once.
        EXPECT_EQ(log.Count(c.line), 1);
        EXPECT_EQ(StateManager_QueuedState(), c.opens ? STATE_NONE : STATE_PROGRESSION_MANAGER);
        // For refused values and plain menu moves the progression must still be unset, and there
        // is no level or car to compare.
        if (c.progression < 0) {
            EXPECT_EQ(g_GameProgressionID, -1);
            continue;
        }
        s32 id = -1, level = -1;
        StateProgressionManager_GetProgressionID(&id, &level);
        EXPECT_EQ(id, c.progression);
        EXPECT_EQ(level, c.level);
        // A car select opened sets the choice aside until the player picks.
        EXPECT_EQ(GameSettings_GetCodeVariable(203, 1), c.opens == kCarId ? 0xFFFFFFFFu : u32(c.car));
    }
}

TEST_F(StartShortcut, OptionsSetTheirCodeVariablesAndTheShortcutActsOnce)
{
    TestEnv::LogCapture log;
    EXPECT_EQ(Start("race:mode=battle"), 0);
    // The 6 comes from the starting entry of the options screen, so the shortcut ran the row's
    // events on its way to the race.
    EXPECT_EQ(GameSettings_GetCodeVariable(s32(kOptionCode), 0), 6u) << "the options screen's variable 0";
    EXPECT_EQ(log.Count("start: options: code variable 0x12F = 6"), 1);
    // A second title screen opens as usual.
    EXPECT_EQ(Port_StartTitle(graph_.H(graph_.title)), 0);
    EXPECT_EQ(GameSettings_GetCodeVariable(s32(kOptionCode), 0), 6u);
}

TEST_F(StartShortcut, TheCarSelectOpensAtTheChosenCarWithItsCountersShifted)
{
    // The starting entries 2 and 5 must be real cars, and the wrapped result below must differ
    // from the value before it.
    ASSERT_GE(Port_ContentCount(PORT_CONTENT_CAR), 8u);
    const s32 count = s32(Port_ContentCount(PORT_CONTENT_CAR));
    ASSERT_EQ(Start("carselect:mode=joyride,car=1"), kCarId);
    // Points into the placed graph, so it stays good when the screens are released and opened
    // again.
    const IfaceVar* v = graph_.Vars(graph_.car);
    EXPECT_EQ(v[0].offset, 1) << "the list shows car 1";
    // The list went from entry 2 to 1, a shift of -1, so this one goes from 5 to 4.
    EXPECT_EQ(v[1].offset, 4) << "a counter of the same range moves with it";
    EXPECT_EQ(v[2].offset, 1) << "other ranges stay";
    // Releasing the screens does not put the offsets back: the second run starts from 1 and 4.
    InterfaceManager_ReleaseAllInterfaces();
    ASSERT_EQ(Start(("carselect:mode=joyride,car=" + std::to_string(count - 1)).c_str()), kCarId);
    EXPECT_EQ(v[0].offset, count - 1);
    // With 8 cars the list moves from 1 to 7, a shift of 6, and the counter goes to (4 + 6) % 8 =
    // 2.
    EXPECT_EQ(v[1].offset, (4 + count - 1 - 1) % count) << "wrapped past the end";
    EXPECT_EQ(v[2].offset, 1) << "other ranges stay";
}

TEST_F(StartShortcut, TheItemShortcutPressesAOnTheCarSelectUntilTheItemSelectIsUp)
{
    ASSERT_EQ(Start("itemselect:mode=battle,car=1"), kCarId);
    Interface* im = Top();
    // No game loop runs here to bring the screen up, so it is made active by hand.
    InterfaceManager_SetLoadState(im, IFACE_ACTIVE);
    GameSettings_SetCodeVariable(s32(kPickCode), 0, 0);
    // One call short of a press, so the count must still be 0.
    for (int i = 0; i < 19; i++)
        Port_StartHeartbeat();
    EXPECT_EQ(GameSettings_GetCodeVariable(s32(kPickCode), 0), 0u);
    Port_StartHeartbeat();
    EXPECT_EQ(GameSettings_GetCodeVariable(s32(kPickCode), 0), 1u) << "every 20th call";
    // The screen's player has chosen: no press.
    im->player = 1;
    // Code variable 201 being nonzero for the screen's player is what holds the press back for the
    // next full round of 20.
    GameSettings_SetCodeVariable(201, im->player, 3);
    for (int i = 0; i < 20; i++)
        Port_StartHeartbeat();
    EXPECT_EQ(GameSettings_GetCodeVariable(s32(kPickCode), 0), 1u);
    // Cleared again, so that the missing presses below are due to the item select and not to this
    // choice.
    GameSettings_SetCodeVariable(201, im->player, 0);

    TestEnv::LogCapture log;
    ASSERT_GE(InterfaceManager_Create(graph_.H(graph_.item), nullptr, nullptr), 0);
    // Two full rounds, enough for two presses if the shortcut went on; the log line must still
    // come just once.
    for (int i = 0; i < 40; i++)
        Port_StartHeartbeat();
    EXPECT_EQ(log.Count("start: the car select picked car 1; the item select is up"), 1);
    EXPECT_EQ(GameSettings_GetCodeVariable(s32(kPickCode), 0), 1u) << "no press once the item select is up";
}

TEST_F(StartShortcut, OnlineMovesOfTheOpenScreen)
{
    EXPECT_EQ(Port_InterfaceGoBack(graph_.H(graph_.car)), 0) << "no screen open";
    // With no screen open this must simply return.
    Port_InterfaceGoto(graph_.H(graph_.car));
    ASSERT_GE(InterfaceManager_Create(graph_.H(graph_.title), nullptr, nullptr), 0);
    Interface* im = Top();
    EXPECT_EQ(Port_InterfaceIsUp(graph_.H(graph_.title)), 1);
    EXPECT_EQ(Port_InterfaceIsUp(graph_.H(graph_.car)), 0);
    // The way to the open screen, oldest first. A target found here counts as going back, any
    // other as going forward.
    im->history[0] = Port_PtrToHandle(graph_.H(graph_.onePlayer));
    im->history[1] = Port_PtrToHandle(graph_.H(graph_.battleOptions));
    im->historyCount = 2;

    Port_InterfaceGoto(graph_.H(graph_.title));
    EXPECT_EQ(im->state, u32(IFACE_LOADING)) << "the shown screen: nothing";
    EXPECT_EQ(im->next.v, 0u);

    // Found at index 0, so the history is cut to 0 entries and the move is marked as a step back.
    Port_InterfaceGoto(graph_.H(graph_.onePlayer));
    EXPECT_EQ(im->state, u32(IFACE_ENDING));
    EXPECT_EQ(im->goBack, 1);
    EXPECT_EQ(im->historyCount, 0) << "cut at its place in the history";
    EXPECT_EQ(im->next.v, Port_PtrToHandle(graph_.H(graph_.onePlayer)));

    // Only the count was cut, so restoring it brings both entries back. The car select is not
    // among them: the move goes forward, and it replaces the target although the screen is already
    // ending.
    im->historyCount = 2;
    Port_InterfaceGoto(graph_.H(graph_.car));
    EXPECT_EQ(im->goBack, 0);
    EXPECT_EQ(im->historyCount, 2);
    EXPECT_EQ(im->next.v, Port_PtrToHandle(graph_.H(graph_.car)));
}

} // namespace
