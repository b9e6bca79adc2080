// Opening screens into the 18 slots and closing them: slot fields, drawing
// order, built-in owners, first selection, variables, child screens, and
// scripts whose records do not lie in their memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data_folder.h"
#include "game_settings.h"
#include "game_states.h"
#include "interface_manager.h"
#include "level_arena.h"
#include "log_capture.h"
#include "mcp_writer.h"
#include "runtime_fixture.h"
#include "script_builder.h"
#include "standin_calls.h"
#include "world.h"

using ScriptBuilder::Object;
using ScriptBuilder::PlacedScreen;
using ScriptBuilder::Screen;

namespace {

// Opens screens built in memory by ScriptBuilder and checks the slots of g_interface, the drawing
// order and the messages sent to the owner. A test fills in a Screen, places it in a block, hands
// its header to InterfaceManager_Create and gets back a slot number, or -1 when nothing opened.
// Owner copies each message into s_heard, which shows that an owner was told of an opening or a
// closing. Slots keep pointing into the block, so the screens have to be released before the block
// goes away.
std::vector<IfaceMsg> s_heard;
void Owner(IfaceMsg* msg) { s_heard.push_back(*msg); }
// Records the message first, so s_heard holds it as it arrived, then answers the opening message,
// type 3, by asking for record 3.
void ChoosesRecord3(IfaceMsg* msg)
{
    Owner(msg);
    if (msg->type == 3)
        msg->selId = 3;
}

// An object with a record, which makes it selectable; the record id decides which row is selected
// first.
Object Row(u8 record, u8 active = 1)
{
    Object o;
    o.active = active;
    o.record = record;
    return o;
}

// The smallest screen that opens: a default object becomes an image, and a screen without objects
// is refused.
Screen OneImage(u16 id = 20)
{
    Screen s;
    s.id = id;
    s.objects.resize(1);
    return s;
}

class InterfaceCreate : public RuntimeTest {
protected:
    void SetUp() override
    {
        // The manager starts empty before each test, so the first screen opened gets slot 0.
        RuntimeTest::SetUp();
        InterfaceManager_Init();
        s_heard.clear();
    }
    // Closing a screen reads its records: a test whose screens lie in blocks of
    // its own body closes them before those blocks are freed, at its end.
    void TearDown() override { InterfaceManager_ReleaseAllInterfaces(); }

    static std::vector<u32> Order()
    {
        return std::vector<u32>(g_interfaceRenderOrder, g_interfaceRenderOrder + g_numInterfacesToRender);
    }
    static const IfaceObjectDef* Def(const InterfaceObject* o) { return o->def.get(); }
    // Follows handles from the selected object to its definition and on to its record. No
    // selection reads as 0, the same as a record with id 0.
    static u8 SelectedRecord(s32 slot)
    {
        const InterfaceObject* o = g_interface[slot].selected.get();
        return o ? Port_Resolve<IfaceRecord>(Def(o)->record.v)->id : 0;
    }
};

TEST_F(InterfaceCreate, SlotFieldsFromTheHeader)
{
    struct Case {
        u8 mode;
        s32 input;
    };
    // Modes 1 to 4 name a pad counted from one, so mode 3 reads pad 2; 0 and 5 lie outside and
    // give -1.
    for (const Case& c : {Case{3, 2}, Case{1, 0}, Case{4, 3}, Case{0, -1}, Case{5, -1}}) {
        SCOPED_TRACE(int(c.mode));
        Screen s = OneImage();
        s.mode = c.mode;
        s.loadIn = 300;
        PlacedScreen p(s);
        TestEnv::LogCapture log;
        const s32 slot = InterfaceManager_Create(p.header(), nullptr, Owner);
        ASSERT_EQ(slot, 0);
        // The reference is to the slot, not to the screen, so it can still be read after the
        // release, when a count of 0 marks the slot as free.
        const Interface& im = g_interface[0];
        EXPECT_EQ(im.input, c.input);
        EXPECT_EQ(im.count, 1u);
        EXPECT_EQ(im.header.get(), p.header());
        EXPECT_EQ(im.callback, FnHandle(Owner));
        EXPECT_EQ(im.stateSeq, -1);
        EXPECT_EQ(im.inputDelay, 500.0f);
        EXPECT_EQ(im.state, IFACE_LOADING);
        // The timer starts with the screen's own loadIn of 300.
        EXPECT_EQ(im.timer, 300u);
        EXPECT_EQ(log.Count("interface create: header id 20, 1 objects"), 1);
        InterfaceManager_ReleaseInterface(slot);
        EXPECT_EQ(im.count, 0u);
    }
    // Five screens with two messages each: type 3 on opening and type 5 on closing.
    ASSERT_EQ(s_heard.size(), 10u);
    EXPECT_EQ(s_heard[0].type, 3);
    EXPECT_EQ(s_heard[0].id, 20);
    EXPECT_EQ(s_heard[0].values.v, Port_PtrToHandle(g_interface[0].vars));
    EXPECT_EQ(s_heard[1].type, 5);
}

TEST_F(InterfaceCreate, LayersOrderTheDrawingAndANineteenthScreenIsRefused)
{
    // Each screen is held by pointer, so its block stays where it is when the vector grows.
    std::vector<std::unique_ptr<PlacedScreen>> screens;
    for (u32 layer : {6u, 0u, 4u, 5u}) {
        Screen s = OneImage();
        s.layer = layer;
        screens.push_back(std::make_unique<PlacedScreen>(s));
    }
    // Created in the order 4, 6, 0, 5: drawn 6, 0 (as 5), 5, 4.
    EXPECT_EQ(InterfaceManager_Create(screens[2]->header(), nullptr, nullptr), 0);
    EXPECT_EQ(InterfaceManager_Create(screens[0]->header(), nullptr, nullptr), 1);
    EXPECT_EQ(InterfaceManager_Create(screens[1]->header(), nullptr, nullptr), 2);
    EXPECT_EQ(InterfaceManager_Create(screens[3]->header(), nullptr, nullptr), 3);
    EXPECT_EQ(screens[1]->header()->layer, 5u) << "layer 0 is written back";
    // The list holds slot numbers with the highest layer first: slot 1 has layer 6, slots 2 and 3
    // have 5, slot 0 has 4. Equal layers keep the order in which they were created.
    EXPECT_EQ(Order(), (std::vector<u32>{1, 2, 3, 0}));

    // One header may be open in several slots at once; these fourteen bring the total to 18.
    for (s32 i = 4; i < 18; i++)
        ASSERT_EQ(InterfaceManager_Create(screens[3]->header(), nullptr, nullptr), i);
    const std::vector<u32> order = Order();
    EXPECT_EQ(InterfaceManager_Create(screens[0]->header(), nullptr, nullptr), -1);
    // A refused screen must not have entered the drawing list before the search for a slot failed.
    EXPECT_EQ(Order(), order);
    EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 18u);

    InterfaceManager_ReleaseInterface(2);
    EXPECT_EQ(Order().size(), 17u);
    // Slot 2 stood second in the list, so slot 3 moves up into its place.
    EXPECT_EQ(Order()[1], 3u) << "the gap closes";
    EXPECT_EQ(InterfaceManager_Create(screens[0]->header(), nullptr, nullptr), 2) << "the freed slot is taken";
    InterfaceManager_ReleaseAllInterfaces(); // while the screens' blocks are there
}

TEST_F(InterfaceCreate, FirstSelectionAndTheOwnersChoice)
{
    struct Case {
        const char* what;
        std::vector<Object> objects;
        IfaceCallback owner;
        u8 selected;
        bool firstActiveWithoutRecord = false;
    };
    // Without an owner's choice the lowest non-zero id among active objects wins, wherever it
    // stands: 4, 0, 2, 3 selects 2. ChoosesRecord3 overrides that through selId, although record 1
    // would have come first.
    const Case cases[] = {
        {"lowest non-zero record id", {Row(4), Row(0), Row(2), Row(3)}, Owner, 2},
        {"record ids all 0", {Row(0), Row(0)}, Owner, 0},
        {"inactive objects are passed over", {Row(1, 0), Row(5)}, Owner, 5},
        {"the owner chooses", {Row(1), Row(3), Row(2)}, ChoosesRecord3, 3},
        {"an active object without record", {Object{}, Row(2)}, Owner, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Screen s = OneImage();
        s.objects = c.objects;
        PlacedScreen p(s);
        // The object is made active in the placed block, which gives an active object that has no
        // record to follow.
        if (c.firstActiveWithoutRecord)
            Port_Resolve<IfaceObjectDef>(p.header()->objects.v)[0].active = 1;
        const s32 slot = InterfaceManager_Create(p.header(), nullptr, c.owner);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(SelectedRecord(slot), c.selected);
        InterfaceManager_ReleaseInterface(slot);
    }
}

TEST_F(InterfaceCreate, BuiltInOwners)
{
    TestEnv::DataFolder data;
    data.Open("ifacecreate");
    ASSERT_TRUE(PackWriter::WriteArchive(data, "mcp", McpWriter::Archive(McpWriter::Setup{})));
    MCP* mcp = GameSettings_GetMCP();
    ASSERT_NE(mcp, nullptr);
    struct Case {
        u8 gameType;
        u16 id;
        IfaceCallback expected;
        bool padsReset; // the selection screens reset the controller state in every game type
    };
    // With game type 0, screen ids 8, 3 and 2 get a built-in owner in place of the one passed in,
    // while id 5 keeps the caller's. With game type 2, ids 2 and 3 keep it as well, but the
    // controller state is still reset.
    const Case cases[] = {
        {0, 8, TitleScreen_Interface, false}, {0, 3, GSI_VehicleItemSelection, true},
        {0, 2, GSI_VehicleItemSelection, true}, {0, 5, Owner, false},
        {2, 3, Owner, true}, {2, 2, Owner, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("game type " + std::to_string(c.gameType) + ", id " + std::to_string(c.id));
        // Loading turns an unknown game type into 0; the record is changed where it lies.
        mcp->gameType = c.gameType;
        // A reset writes 1, so starting from 0 shows whether it took place.
        for (s32& pad : g_codeVariables.controllerState)
            pad = 0;
        PlacedScreen p(OneImage(c.id));
        const s32 slot = InterfaceManager_Create(p.header(), nullptr, Owner);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(g_interface[slot].callback, FnHandle(c.expected));
        for (s32 pad : g_codeVariables.controllerState)
            EXPECT_EQ(pad, c.padsReset ? 1 : 0);
        InterfaceManager_ReleaseInterface(slot);
    }
    mcp->gameType = 0;
    data.Close();
    // The settings record belongs to this test's data folder, so it is dropped here and later
    // tests do not go on using it.
    GameSettings_ForgetMCP();
}

TEST_F(InterfaceCreate, VariablesAndTheSavedConstant)
{
    Screen s = OneImage();
    ScriptBuilder::Var saved;
    saved.save = 1;
    saved.offset = 7;
    ScriptBuilder::Var wraps;
    wraps.type = IFACE_VAR_CODE;
    // The unknown code reads 0 and the offset makes it 5. That is 2 above the maximum of 3, and
    // counting on from the minimum, 4 becomes 1 and 5 becomes 2.
    wraps.code = 999; // unknown to the settings: 0
    wraps.min = 1;
    wraps.max = 3;
    wraps.offset = 5; // 5 is above 3 by 2: min + 1
    ScriptBuilder::Var player;
    player.type = IFACE_VAR_PLAYER;
    ScriptBuilder::Var selected;
    selected.type = IFACE_VAR_SELECTED;
    s.objects = {Row(4)};
    s.vars = {saved, wraps, player, selected};
    // These bring the list to 40, more than a slot can hold. The loop's value i lands at index i +
    // 4, so index 29 holds 25.
    for (int i = 0; i < 36; i++)
        s.vars.push_back(ScriptBuilder::Var{IFACE_VAR_CONST, 0, 0, 0, i});
    PlacedScreen p(s);

    // The player variable takes its value while the screen is being created, so the index is
    // needed only around this call and is put back straight after.
    g_playerIndex = 2;
    s32 slot = InterfaceManager_Create(p.header(), nullptr, nullptr);
    g_playerIndex = 0;
    ASSERT_GE(slot, 0);
    const Interface& im = g_interface[slot];
    EXPECT_EQ(im.numVars, 30u) << "40 variables, 30 read";
    EXPECT_EQ(im.vars[0], 7);
    EXPECT_EQ(im.vars[1], 2);
    EXPECT_EQ(im.vars[2], 2);
    // The selected variable holds a record id, here 4 from the only row, so the first selection
    // has to be known when it is read.
    EXPECT_EQ(im.vars[3], 4);
    EXPECT_EQ(im.vars[29], 25);
    // 42 differs from the script's 7, so finding it after reopening proves that the value was kept
    // when the screen closed.
    g_interface[slot].vars[0] = 42;
    InterfaceManager_ReleaseInterface(slot);
    slot = InterfaceManager_Create(p.header(), nullptr, nullptr);
    EXPECT_EQ(g_interface[slot].vars[0], 42) << "the saved constant reopens with its value";
    InterfaceManager_ReleaseAllInterfaces(); // while the screens' blocks are there
}

// A world variable is found through the world's list of handles; the last
// of equal ids wins and an unknown id reads 0.
TEST_F(InterfaceCreate, WorldVariablesAreReadThroughTheWorldsHandles)
{
    Screen s = OneImage();
    for (s32 id : {1, 2, 9})
        s.vars.push_back(ScriptBuilder::Var{IFACE_VAR_WORLD, 0, 0, 0, id});
    PlacedScreen p(s);

    TestEnv::LevelArena arena;
    std::vector<u32> slots;
    // Id 1 appears twice: 3.7 is passed over and the later 5.0 is read. Id 9, which the screen
    // also asks for, is not in the list.
    for (auto [id, value] : {std::pair{1, 3.7f}, {2, 8.0f}, {1, 5.0f}}) {
        WorldVariable v{};
        v.active = 1;
        v.id = u8(id);
        v.value = value;
        // The world's list holds handles to the records, not the records themselves.
        slots.push_back(TestEnv::LevelArena::Handle(arena.New(v)));
    }
    arena.world()->numVariables = u32(slots.size());
    arena.world()->variables.v = arena.Array(slots);
    arena.Install();
    const s32 slot = InterfaceManager_Create(p.header(), nullptr, nullptr);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(std::vector<s32>(g_interface[slot].vars, g_interface[slot].vars + 3), (std::vector<s32>{5, 8, 0}));
    InterfaceManager_ReleaseInterface(slot);
    // The arena ends with this test, so the world data must not go on pointing into it.
    g_worldData = WorldData{};
}

TEST_F(InterfaceCreate, AHeaderMarkedToEndOpensOnceAfter)
{
    PlacedScreen p(OneImage());
    // The mark is used up by one attempt: the first Create returns -1, clears it and tells the
    // owner nothing, and the second opens as usual.
    g_pInterfaceToEnd = Port_PtrToHandle(p.header());
    EXPECT_EQ(InterfaceManager_Create(p.header(), nullptr, Owner), -1);
    EXPECT_EQ(g_pInterfaceToEnd, 0u);
    EXPECT_TRUE(s_heard.empty());
    EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 0u);
    EXPECT_EQ(InterfaceManager_Create(p.header(), nullptr, Owner), 0);
    InterfaceManager_ReleaseAllInterfaces(); // while the screens' blocks are there
}

TEST_F(InterfaceCreate, EveryKindMakesItsObject)
{
    Screen s = OneImage();
    s.objects = ScriptBuilder::EveryKind();
    s.objects.push_back(Object{});
    // The object still takes its place in the run with kind NONE, so the objects after it keep the
    // index they have in the script.
    s.objects.back().type = 5; // a kind that makes nothing
    s.objects.push_back(Object{});
    // An image definition with image type 1 becomes a geometry object, and the slot's hasGeometry
    // is set because of it.
    s.objects.back().imageType = 1;
    s.objects.push_back(Object{});
    s.objects.back().type = IFACE_DEF_TEXT;
    // With role 64 the text does not come from the script; the object gets a fixed date string.
    s.objects.back().role = 64;
    PlacedScreen p(s);
    const s32 slot = InterfaceManager_Create(p.header(), nullptr, nullptr);
    ASSERT_GE(slot, 0);
    const Interface& im = g_interface[slot];
    const InterfaceObject* o = im.objects.get();
    // The expected kinds in script order: the first nine come from EveryKind, the last three from
    // the objects added above.
    const std::vector<u8> kinds = {IFACE_KIND_IMAGE, IFACE_KIND_ANIM_IMAGE, IFACE_KIND_TEXT, IFACE_KIND_DIALOG,
                                   IFACE_KIND_BOX, IFACE_KIND_LINE, IFACE_KIND_POLY, IFACE_KIND_DEBUG_TEXT,
                                   IFACE_KIND_DEBUG_VECTORS, IFACE_KIND_NONE, IFACE_KIND_GEOMETRY, IFACE_KIND_TEXT};
    ASSERT_EQ(im.count, kinds.size());
    for (size_t i = 0; i < kinds.size(); i++)
        EXPECT_EQ(o[i].kind, kinds[i]) << i;
    EXPECT_EQ(o[0].texture, 3);
    // The slot keeps a direct link to its dialog object, the fourth in the run.
    EXPECT_EQ(im.dialog.get(), &o[3]);
    EXPECT_EQ(im.hasGeometry, 1);
    EXPECT_STREQ(o[11].text, "Oct  1 2002");
    EXPECT_EQ(o[0].rndTimer, -1);
    EXPECT_EQ(o[0].listIndex, u32(-1));
    EXPECT_EQ(o[0].allocIndex, 0u) << "the run's first object keeps its start";
    InterfaceManager_ReleaseAllInterfaces(); // while the screens' blocks are there
}

TEST_F(InterfaceCreate, ChildScreensFollowTheirParent)
{
    PackWriter::Blob b;
    Screen child = OneImage(30);
    child.objects.resize(2);
    // The child is written first because the parent's objects need its offset. Three objects share
    // that offset, and each opens a slot of its own.
    const u32 childAt = ScriptBuilder::Write(b, child);
    Screen parent = OneImage(31);
    parent.mode = 2;
    Object sync;
    sync.type = IFACE_DEF_CHILD_SYNC;
    sync.child = childAt;
    Object own;
    own.type = IFACE_DEF_CHILD;
    own.role = 3;
    own.input = 4;
    own.child = childAt;
    Object silent;
    silent.type = IFACE_DEF_CHILD;
    silent.role = 32;
    silent.child = childAt;
    parent.objects = {Object{}, sync, own, silent};
    const u32 parentAt = ScriptBuilder::Write(b, parent);
    ScriptBuilder::Placed p(b);

    const s32 slot = InterfaceManager_Create(p.At<InterfaceHeader>(parentAt), nullptr, Owner);
    ASSERT_EQ(slot, 0);
    const InterfaceObject* o = g_interface[0].objects.get();
    // The parent takes slot 0 first, and its children follow in the order of their objects. An
    // object that opens no child is left out here.
    ASSERT_EQ(o[1].child, 1);
    ASSERT_EQ(o[2].child, 2);
    ASSERT_EQ(o[3].child, 3);
    const Interface& synced = g_interface[1];
    EXPECT_EQ(synced.isChild, 1);
    EXPECT_EQ(synced.syncParent, 1);
    EXPECT_EQ(synced.parent, 0u);
    // The parent's mode 2 means pad 1, and the synced child takes it over.
    EXPECT_EQ(synced.input, 1) << "the parent's pad";
    EXPECT_EQ(synced.callback, FnHandle(Owner));
    // The child's object links back to the parent's object that opened the child.
    EXPECT_EQ(synced.objects.get()[1].parent.get(), &o[1]);
    EXPECT_EQ(g_interface[2].syncParent, 0);
    // The object's input of 4 counts from one: player 4 reads pad 3.
    EXPECT_EQ(g_interface[2].input, 3) << "role 3 takes its own pad";
    EXPECT_EQ(g_interface[2].player, 4);
    EXPECT_EQ(g_interface[3].callback, 0u) << "role 32 has no owner";

    // A child closed alone is forgotten by its parent; the slot it leaves is reused by another screen.
    InterfaceManager_ReleaseInterface(2);
    // Without this reset the parent would still hold slot number 2 and, on closing, would take the
    // unrelated screen that is about to move in there.
    EXPECT_EQ(o[2].child, -1);
    PlacedScreen other(OneImage(40));
    ASSERT_EQ(InterfaceManager_Create(other.header(), nullptr, nullptr), 2);
    InterfaceManager_ReleaseInterface(0);
    // Slots 0, 1 and 3 are closed, which leaves slot 2 alone.
    EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 1u) << "the parent takes its children, not the stranger";
    EXPECT_NE(g_interface[2].count, 0u);
    InterfaceManager_ReleaseAllInterfaces(); // while the screens' blocks are there
}

TEST_F(InterfaceCreate, SlotOperationsIgnoreSlotsOutsideAndFreeOnes)
{
    PlacedScreen p(OneImage());
    ASSERT_EQ(InterfaceManager_Create(p.header(), nullptr, Owner), 0);
    // -1, 18 and 1000 lie outside the 18 slots; 5 is a valid slot that is free. In each case the
    // owner must hear nothing.
    for (s32 slot : {-1, 18, 5, 1000})
        InterfaceManager_ReleaseInterface(slot);
    EXPECT_EQ(s_heard.size(), 1u);
    EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 1u);
    InterfaceManager_ReleaseInterface(0);
    InterfaceManager_ReleaseInterface(0);
    // One message for the opening and one for the closing; the second release finds the slot free
    // and sends none.
    EXPECT_EQ(s_heard.size(), 2u) << "released once";
}

// Records that do not lie in the memory holding the header: nothing opens,
// and each header is logged once.
TEST_F(InterfaceCreate, ScriptsOutsideTheirMemoryOpenNothing)
{
    struct Case {
        const char* what;
        void (*damage)(InterfaceHeader* h, const ScriptBuilder::Placed& p);
        const char* log;
    };
    // Each case spoils one count or handle in a script that was sound, so the log text shows which
    // check caught it. The handles point 64 bytes past the end of the block.
    const Case cases[] = {
        {"no objects", [](InterfaceHeader* h, const ScriptBuilder::Placed&) { h->numObjects = 0; }, "no objects"},
        {"a count past the block", [](InterfaceHeader* h, const ScriptBuilder::Placed&) { h->numObjects = 900; },
         "its objects outside its memory"},
        {"an event count past the block",
         [](InterfaceHeader* h, const ScriptBuilder::Placed&) {
             Port_Resolve<IfaceRecord>(h->objects.get()->record.v)->events.count = 5000;
         },
         "an event list outside its memory"},
        {"a text's font past the block",
         [](InterfaceHeader* h, const ScriptBuilder::Placed& p) {
             Port_Resolve<IfaceText>(h->objects.get()[1].sub)->font.v = p.Handle(p.Size() + 64);
         },
         "a font outside its memory"},
        {"a variable list past the block",
         [](InterfaceHeader* h, const ScriptBuilder::Placed& p) { h->vars.v = p.Handle(p.Size() + 64); },
         "a variable list outside its memory"},
        {"a list entry's text table past the block",
         [](InterfaceHeader* h, const ScriptBuilder::Placed& p) {
             const IfaceText* t = Port_Resolve<IfaceText>(h->objects.get()[1].sub);
             // The second text is the one spoiled, so a check that looked only at the start of the
             // table would miss it.
             Port_Resolve<u32>(t->list.get()->texts)[1] = p.Handle(p.Size() + 64);
         },
         "a string list's text table outside its memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PackWriter::Blob b;
        Screen s = OneImage();
        // The script has a part for each case to spoil: a record with an event on the first
        // object, and a text with a two-entry list on the second.
        s.objects = {Row(1), Object{}};
        s.objects[0].events = {ScriptBuilder::Event{}};
        s.objects[1].type = IFACE_DEF_TEXT;
        s.objects[1].list = {"first", "second"};
        const u32 at = ScriptBuilder::Write(b, s);
        ScriptBuilder::Placed p(b);
        InterfaceHeader* h = p.At<InterfaceHeader>(at);
        // The damage is done after placing, since handles into the block exist only then.
        c.damage(h, p);
        TestEnv::LogCapture log;
        EXPECT_EQ(InterfaceManager_Create(h, nullptr, Owner), -1);
        // A second attempt is refused just the same but adds nothing to the log, hence the count
        // of 1.
        EXPECT_EQ(InterfaceManager_Create(h, nullptr, Owner), -1);
        EXPECT_EQ(log.Count(c.log), 1);
        EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 0u);
        // A refused script must leave no objects reserved in the pool that the screens share.
        EXPECT_EQ(g_numInterfaceObjectsAllocated, 0u);
    }
    EXPECT_TRUE(s_heard.empty());
}

TEST_F(InterfaceCreate, AnchorsStayInsideTheRun)
{
    Screen s = OneImage();
    s.objects.resize(3);
    // An anchor is a distance from the object's own index: 0 + 2 gives object 2. For the others, 1
    // - 1 gives 0, which is not accepted, and 2 + 1 gives 3 in a run of three.
    s.objects[0].anchor = 2;   // object 2
    s.objects[1].anchor = -1;  // object 0 is not above 0: none
    s.objects[2].anchor = 1;   // past the run: none
    PlacedScreen p(s);
    const s32 slot = InterfaceManager_Create(p.header(), nullptr, nullptr);
    ASSERT_GE(slot, 0);
    const InterfaceObject* o = g_interface[slot].objects.get();
    EXPECT_EQ(o[0].anchor.v, Port_PtrToHandle(&o[2]));
    // A handle of 0 means no anchor.
    EXPECT_EQ(o[1].anchor.v, 0u);
    EXPECT_EQ(o[2].anchor.v, 0u);
    InterfaceManager_ReleaseAllInterfaces(); // while the screens' blocks are there
}

TEST_F(InterfaceCreate, ReleasingAllSparesThePaused)
{
    PlacedScreen p(OneImage());
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(InterfaceManager_Create(p.header(), nullptr, nullptr), i);
    // The middle screen is paused, so the release has to pass over it and carry on to the slot
    // behind it.
    g_interface[1].paused = 1;
    InterfaceManager_ReleaseAllUnpausedInterfaces();
    EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 1u);
    EXPECT_NE(g_interface[1].count, 0u);
    // Any non-zero value will do; releasing all screens must also clear a mark left for a screen
    // that has not opened.
    g_pInterfaceToEnd = 123;
    InterfaceManager_ReleaseAllInterfaces();
    // This release takes paused screens too, unlike the one above.
    EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 0u);
    EXPECT_EQ(g_pInterfaceToEnd, 0u);
    EXPECT_EQ(g_numInterfacesToRender, 0u);
    EXPECT_EQ(g_numInterfaceObjectsAllocated, 0u) << "every run is back";
}

} // namespace
