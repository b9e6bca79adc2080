// The interface manager's services to particular screens and the world
// scripts: the drop-ship screen's child screens and camera object, objective
// texts, the target arrow, players' messages and the display mode.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera.h"
#include "car_info_builder.h"
#include "components.h"
#include "game_settings.h"
#include "grid.h"
#include "interface_manager.h"
#include "level_arena.h"
#include "nav.h"
#include "player.h"
#include "runtime_fixture.h"
#include "script_builder.h"
#include "standin_calls.h"
#include "test_players.h"
#include "thing_manager.h"
#include "time_handler.h"
#include "trigger.h"
#include "world.h"

using ScriptBuilder::Object;
using ScriptBuilder::Screen;

namespace {

// Opens screens built in memory and runs them by heartbeats of 16 ms, so a test can count time in
// frames. What the screens tell their owner is gathered in `s_messages`.
class InterfaceServices : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        InterfaceManager_Init();
        GameSetting_Init();
        StandIn_Reset();
        // The step is kept both as a float and as a whole number; the two must agree, or timers
        // that read different ones would drift apart.
        g_fDeltaTimeMS = 16.0f;
        g_iDeltaTimeMS = 16;
        // The list is static and outlives the fixture, so messages of an earlier test are dropped
        // here.
        s_messages.clear();
    }
    void TearDown() override
    {
        // The screens go first, while their blocks still exist. The world is then cleared before
        // the arena that holds its records is freed, so no global is left pointing into it.
        InterfaceManager_ReleaseAllInterfaces();
        g_worldData = WorldData{};
        arena_.reset();
    }
    // Static because the manager is given a plain function. It stores a copy of the message, not
    // the pointer.
    static void Owner(IfaceMsg* m) { s_messages.push_back(*m); }
    static Object Shown(Object o = {})
    {
        // An object without states gets a single one; objects that bring their own keep them.
        if (o.states.empty())
            o.states = {ScriptBuilder::State{1}};
        return o;
    }
    // Screens laid in one block: `children` first, then `parent`, whose child objects name them by index.
    s32 OpenWithChildren(Screen parent, const std::vector<Screen>& children)
    {
        // A child object's `child` is an index into `children` on the way in. It has to become the
        // place where that screen was written, so the children are written first. `parent` is
        // taken by value because its objects are changed here.
        blob_ = std::make_unique<PackWriter::Blob>();
        std::vector<u32> at;
        for (const Screen& c : children)
            at.push_back(ScriptBuilder::Write(*blob_, c));
        for (Object& o : parent.objects)
            if (o.type == IFACE_DEF_CHILD)
                o.child = at[size_t(o.child)];
        const u32 header = ScriptBuilder::Write(*blob_, parent);
        // Each screen's block stays while it may be open: a later one must not free an earlier.
        placed_.push_back(std::make_unique<ScriptBuilder::Placed>(*blob_));
        // Returns the slot of the parent, or a negative number when it could not be opened, which
        // the callers check. `Owner` receives its messages.
        return InterfaceManager_Create(placed_.back()->At<InterfaceHeader>(header), nullptr, Owner);
    }
    static InterfaceObject& Obj(s32 slot, u32 i)
    {
        u32 n = 0;
        // The count that comes back is not checked against `i`, so a test must ask for an object
        // its screen has.
        return InterfaceManager_Objects(&g_interface[slot], &n)[i];
    }
    static void Frames(u32 n)
    {
        for (u32 i = 0; i < n; i++)
            InterfaceManager_Heartbeat();
    }
    static inline std::vector<IfaceMsg> s_messages;
    std::unique_ptr<PackWriter::Blob> blob_;
    // Freed only after TearDown has closed the screens laid in these blocks.
    std::vector<std::unique_ptr<ScriptBuilder::Placed>> placed_;
    std::unique_ptr<TestEnv::LevelArena> arena_;
};

// ---------------------------------------------------------------------------
// The drop-ship screen.

TEST_F(InterfaceServices, DropShipStartsAndEndsChildScreensById)
{
    Screen child;
    // 100 ms each way: ten frames of 16 ms make 160 ms, enough to finish either.
    child.loadIn = child.loadOut = 100;
    child.objects = {Shown()};
    Screen ship;
    Object a, b;
    a.type = b.type = IFACE_DEF_CHILD;
    // The calls below name a child by this id, while `child` is only its index in the list handed
    // over.
    a.id = 1;
    b.id = 2;
    a.child = 0;
    b.child = 1;
    ship.objects = {Shown(a), Shown(b)};
    // The same description is written twice, so the children are two screens with states of their
    // own.
    const s32 slot = OpenWithChildren(ship, {child, child});
    ASSERT_GE(slot, 0);
    Interface* c1 = InterfaceManager_ChildOf(&g_interface[slot], &Obj(slot, 0));
    Interface* c2 = InterfaceManager_ChildOf(&g_interface[slot], &Obj(slot, 1));
    ASSERT_TRUE(c1 && c2);
    EXPECT_EQ(DropShip_IsChildInterfaceReady(slot), 0) << "both load in";
    Frames(10);
    ASSERT_EQ(c1->state, IFACE_ACTIVE);
    EXPECT_EQ(DropShip_IsChildInterfaceReady(slot), 1);

    // Starting a child loads it in again from the beginning and pauses the other one, which keeps
    // its state.
    DropShip_StartChildInterface(slot, 1);
    EXPECT_EQ(c1->paused, 0);
    EXPECT_EQ(c1->state, IFACE_LOADING);
    EXPECT_EQ(c2->paused, 1);
    EXPECT_EQ(c2->state, IFACE_ACTIVE);
    EXPECT_EQ(DropShip_IsChildInterfaceReady(slot), 0);
    // A matching child already loading in is held instead.
    DropShip_StartChildInterface(slot, 1);
    // The second start cuts the load-in short: the child is active at once and paused.
    EXPECT_EQ(c1->paused, 1);
    EXPECT_EQ(c1->state, IFACE_ACTIVE);
    EXPECT_EQ(DropShip_IsChildInterfaceReady(slot), 1) << "paused children do not count";
    // The first child is paused and does not count, so readiness waits for the second alone; its
    // 100 ms are over after ten frames.
    DropShip_StartChildInterface(slot, 2);
    Frames(10);
    EXPECT_EQ(DropShip_IsChildInterfaceReady(slot), 1);

    DropShip_EndChildInterface(slot, 2);
    EXPECT_EQ(c2->state, IFACE_ENDING);
    EXPECT_EQ(DropShip_IsChildInterfaceReady(slot), 0) << "its load-out runs";
    Frames(2);
    // Two frames have run off its 100 ms. A second end must leave this rest alone, or repeated
    // calls would keep the child from ever finishing.
    const u32 left = c2->timer;
    DropShip_EndChildInterface(slot, 2);
    EXPECT_EQ(c2->timer, left) << "an ending child goes on ending";
    EXPECT_EQ(c1->state, IFACE_ACTIVE);
}

// Each camera call picks a state of the role-4 object, takes that state's length as the screen's
// timeout, and writes an id into the timeout event, by which the owner can tell what has run out.
TEST_F(InterfaceServices, DropShipCameraPullsSetTheTimeoutAndItsId)
{
    Screen ship;
    Object camera, turn;
    camera.role = 4;
    // The second state, 300 long, belongs to pulling back, and the third, 400 long, to pulling
    // forward.
    camera.states = {ScriptBuilder::State{1, 0}, ScriptBuilder::State{2, 300}, ScriptBuilder::State{3, 400}};
    turn.role = 5;
    // The id of the role-5 object is not a name but the time that `DropShip_GetLRTime` gives back.
    turn.id = 2500;
    ScriptBuilder::Event timeout;
    timeout.type = IFACE_EVENT_TIMEOUT;
    // Far longer than the test runs, so a timeout that does arrive must come from the camera's 300
    // ms.
    timeout.delay = 60000;
    timeout.action = 14; // a byte for the owner
    timeout.bytes = {1};
    ship.objects = {Shown(), camera, turn};
    ship.events = {timeout};
    const s32 slot = OpenWithChildren(ship, {});
    ASSERT_GE(slot, 0);
    Interface* im = &g_interface[slot];
    Frames(1);
    EXPECT_EQ(DropShip_GetLRTime(slot), 2500.0f);
    // The id is written into the event's definition, so that is what the checks read; it is
    // fetched once and seen to change from call to call.
    const IfaceEventDef* def = Port_Resolve<IfaceEventDef>(im->timeoutEvent.get()->def.v);

    DropShip_PullCameraBack(slot);
    EXPECT_EQ(Obj(slot, 1).state, IFACE_OBJ_SELECTED);
    EXPECT_EQ(im->timeout, 300.0f);
    EXPECT_EQ(def->id, 9);
    Frames(20); // 320 ms: the timeout reaches the owner with its id
    std::vector<s32> timedOut;
    // Messages are told apart by the action of the event, 14; one entry in the list means that the
    // timeout fired just once.
    for (const IfaceMsg& m : s_messages)
        if (m.type == 14)
            timedOut.push_back(m.id);
    EXPECT_EQ(timedOut, std::vector<s32>{9});

    // A pressed screen and a hidden camera object are set up by hand to show that pulling forward
    // undoes both.
    im->state = IFACE_PRESSED;
    Obj(slot, 1).hidden = 1;
    DropShip_PullCameraForward(slot);
    EXPECT_EQ(Obj(slot, 1).state, IFACE_OBJ_PRESSED);
    EXPECT_EQ(Obj(slot, 1).hidden, 0);
    EXPECT_EQ(im->timeout, 400.0f);
    EXPECT_EQ(def->id, 10);
    EXPECT_EQ(im->state, IFACE_ACTIVE);

    // Ending the screen marks the event too, with 8, so the owner can tell it from the camera's 9
    // and 10.
    DropShip_EndInterface(slot);
    EXPECT_EQ(def->id, 8);
    EXPECT_EQ(im->state, IFACE_ENDING);

    // A screen without a timeout event or a role-5 object: only the object states change.
    InterfaceManager_ReleaseAllInterfaces();
    ship.events.clear();
    // Takes off the last object, the role-5 one; the camera stays object 1.
    ship.objects.pop_back();
    const s32 bare = OpenWithChildren(ship, {});
    ASSERT_GE(bare, 0);
    EXPECT_EQ(DropShip_GetLRTime(bare), 0.0f);
    DropShip_PullCameraBack(bare);
    EXPECT_EQ(Obj(bare, 1).state, IFACE_OBJ_SELECTED);
    DropShip_EndInterface(bare);
    EXPECT_EQ(g_interface[bare].state, IFACE_ENDING);
    EXPECT_EQ(DropShip_GetLRTime(17), 0.0f) << "a free slot";
}

// ---------------------------------------------------------------------------
// Objective texts.

class Objectives : public InterfaceServices {
protected:
    // The arena holds the world's records and is made anew for each test; the base class frees it
    // after closing the screens.
    void SetUp() override
    {
        InterfaceServices::SetUp();
        arena_ = std::make_unique<TestEnv::LevelArena>();
    }
    // A text is reached in two steps: the handle returned names a cell, and the cell holds the
    // handle of the characters. The closing zero is added here because the vector is built without
    // it.
    u32 Cell(const std::string& text)
    {
        std::vector<char> chars(text.begin(), text.end());
        chars.push_back(0);
        const u32 str = arena_->Array(chars);
        return TestEnv::LevelArena::Handle(arena_->New<u32>(str));
    }
    // One objective of `type` shown by objects of id 5.
    WorldObjective* Make(u8 type, const std::string& text, u32 value, const std::string& doneText = "", u32 done = 0)
    {
        // Id 5 and mode 23 are what the text object of `OpenText` needs to show the objective. A
        // `done` of 0 means that no variable tells whether it is done.
        WorldObjectiveInfo info{};
        info.type = type;
        info.id = 5;
        info.mode = 23;
        info.value = value;
        info.done.v = done;
        info.text.v = text.empty() ? 0 : Cell(text);
        info.doneText.v = doneText.empty() ? 0 : Cell(doneText);
        WorldObjective o{};
        o.arg = 0;
        o.info.v = TestEnv::LevelArena::Handle(arena_->New(info));
        WorldObjective* made = arena_->New(o);
        // The world is left with this objective alone, so each call takes the place of the one
        // before. A test that opens a screen afterwards sees only the newest.
        arena_->world()->numObjectives = 1;
        arena_->world()->objectives.v = TestEnv::LevelArena::Handle(made);
        arena_->Install();
        return made;
    }
    u32 Variable(f32 v)
    {
        WorldVariable var{};
        var.value = v;
        return TestEnv::LevelArena::Handle(arena_->New(var));
    }
    s32 OpenText()
    {
        Object text;
        text.type = IFACE_DEF_TEXT;
        // Role 52 makes the text show an objective, and the id picks which one.
        text.role = 52;
        text.id = 5;
        Screen s;
        s.objects = {Shown(text)};
        return OpenWithChildren(s, {});
    }
    static std::string Shown52(s32 slot)
    {
        const InterfaceObject& o = Obj(slot, 0);
        // The text shown is either behind the object's string pointer or in its own buffer; the
        // pointer wins when it is set.
        return o.string ? o.string.get() : o.text;
    }
};

// The value's digits go into the hashes from the last to the first, over other characters between
// them, and unused hashes turn blank. "Laps ##/##" with 7.9 keeps the whole part 7, fills the last
// hash and gives "Laps   / 7".
TEST_F(Objectives, ValuesFillTheHashesFromTheRight)
{
    WorldTimer timer{};
    // 75,000 ms are 1 minute and 15 seconds, so the five characters "01:15" fill the five hashes.
    timer.time = 75000.0f;
    const u32 timerH = TestEnv::LevelArena::Handle(arena_->New(timer));
    // Five digits for three hashes: the front ones are lost, and 12345 shows as 345.
    GameSettings_SetCodeVariable(401, 1, 12345);
    const u32 codeH = TestEnv::LevelArena::Handle(arena_->New(std::array<u32, 2>{401, 1}));
    struct Case {
        u8 type;
        std::string text;
        u32 value;
        std::string shown;
    };
    // Type 0 leaves its hashes standing, while type 9 has no value and blanks them. The text of 60
    // hashes is cut to 51 characters before it is filled, so its 42 still stands at the end.
    const Case cases[] = {
        {1, "Laps ##/##", Variable(7.9f), "Laps   / 7"},
        {2, "Time #####", timerH, "Time 01:15"},
        {1, "###", Variable(5.0f), "  5"},
        {3, "###", codeH, "345"},
        {1, "##", Variable(-3.0f), "-3"},
        {0, "Find ##", Variable(7.0f), "Find ##"},
        {9, "A#B#", Variable(7.0f), "A B "},
        {1, std::string(60, '#'), Variable(42.0f), std::string(49, ' ') + "42"},
    };
    arena_->Install();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The objective must be in the world before the screen opens, as opening is what first
        // fills the text.
        WorldObjective* o = Make(c.type, c.text, c.value);
        const s32 slot = OpenText();
        ASSERT_GE(slot, 0);
        EXPECT_EQ(Shown52(slot), c.shown);
        // Shown again, from the template and not from what was shown.
        InterfaceManager_SetMissionObjectiveText(&Obj(slot, 0), o);
        EXPECT_EQ(Shown52(slot), c.shown);
        const WorldObjectiveInfo* info = o->info.get();
        // Filling must work on a copy: with the hashes overwritten in the pack, the next value
        // would have no place to go.
        EXPECT_EQ(World_PackName(*Port_Resolve<u32>(info->text.v)), c.text) << "the pack's template stays";
        InterfaceManager_ReleaseAllInterfaces();
    }
}

// Two displays share one objective, so neither may take the other's filled text for the template.
TEST_F(Objectives, DoneTextTwoDisplaysAndHiddenObjectives)
{
    const u32 done = Variable(0.0f);
    const u32 value = Variable(3.0f);
    arena_->Install();
    WorldObjective* o = Make(1, "Gates #/5", value, "All ## gates", done);
    const s32 first = OpenText();
    const s32 second = OpenText();
    ASSERT_GE(second, 0);
    EXPECT_EQ(Shown52(first), "Gates 3/5");
    EXPECT_EQ(Shown52(second), "Gates 3/5");
    // Done while shown: both displays show the done text, each from its template.
    Port_Resolve<WorldVariable>(done)->value = 1.0f;
    Port_Resolve<WorldVariable>(value)->value = 5.0f;
    InterfaceManager_SetMissionObjectiveText(&Obj(first, 0), o);
    InterfaceManager_SetMissionObjectiveText(&Obj(second, 0), o);
    EXPECT_EQ(Shown52(first), "All  5 gates");
    EXPECT_EQ(Shown52(second), "All  5 gates");
    // The second display must hold its own text: it is filled again after the first, and whatever
    // that one held, has been released.
    InterfaceManager_ReleaseInterface(first);
    InterfaceManager_SetMissionObjectiveText(&Obj(second, 0), o);
    EXPECT_EQ(Shown52(second), "All  5 gates");

    // Without a done variable, the done text stands in for a missing text; an objective not in mode 23 is not shown.
    InterfaceManager_ReleaseAllInterfaces();
    Make(1, "", value, "Over #");
    const s32 slot = OpenText();
    EXPECT_EQ(Shown52(slot), "Over 5");
    InterfaceManager_ReleaseAllInterfaces();
    // The mode is changed after the objective is made but before the screen opens, so it is never
    // shown at all.
    Port_Resolve<WorldObjectiveInfo>(Make(1, "Hidden #", value)->info.v)->mode = 22;
    EXPECT_EQ(Shown52(OpenText()), "");
}

// ---------------------------------------------------------------------------
// The target arrow, players' messages and the display mode.

class Arrow : public InterfaceServices {
protected:
    void SetUp() override
    {
        InterfaceServices::SetUp();
        TestEnv::TestCarParams(); // made on first use, with a grid of its own: before ours
        const Vector4 lo{-1000, -50, -1000, 1}, hi{1000, 50, 1000, 1};
        Grid_Init(&lo, &hi, 16, 16);
        ThingManager_VORDA_Init();
        arena_ = std::make_unique<TestEnv::LevelArena>();
        // No target, no tracked thing, and -1 for a nav point not yet known. The arrow is global,
        // so TearDown sets it back in the same way.
        g_TargetArrow = TargetArrow{0, 0, 0, 0, -1, 0, 0};
    }
    // What the navigation data answers for the position at handle `h`, without a hint.
    static s32 Nearest(u32 h) { return NavHolder_FindIndexOfNearestNavPoint(&Port_Resolve<Vector4>(h)->x, -1); }
    void TearDown() override
    {
        // The nav data lies in the arena, so it is let go before the base class frees that.
        NavHolder_Release();
        ThingManager_VORDA_Release();
        InterfaceServices::TearDown();
        g_TargetArrow = TargetArrow{0, 0, 0, 0, -1, 0, 0};
    }
};

// A target is a kind and a handle, and the action turns them into the handle of a position. The
// nav point nearest to it is then searched for only when asked, and kept for a while.
TEST_F(Arrow, KindsPointAtTheirThingsAndTheNavPointIsKept)
{
    TileCar tile{};
    tile.info.v = TestEnv::TestCarInfo();
    arena_->world()->numTileCars = 2;
    arena_->world()->tileCars.v = arena_->Array(std::vector<TileCar>{tile, tile});
    TileCar* tiles = Port_Resolve<TileCar>(arena_->world()->tileCars.v);
    Thing* car = ThingManager_VORDA_CreateThing(THING_CAR, TestEnv::TestCarParams({300, 0, 0, 1}));
    ASSERT_NE(car, nullptr);
    // Only the first tile gets a car; the second stands for a tile whose car does not exist.
    tiles[0].car = H32<Thing>::From(car);
    TilePath path{};
    arena_->world()->numTilePaths = 1;
    arena_->world()->tilePaths.v = arena_->Array(std::vector<TilePath>{path});
    // The three places are 300 apart and each target lies close to one: the spot at -290 to point
    // 0, the path at 0 to point 1 and the car at 300 to point 2.
    Vector4* spot = arena_->New(Vector4{-290, 0, 0, 1});
    TestEnv::NavGraph nav;
    nav.points = {{{-300, 0, 0, 1}}, {{0, 0, 0, 1}}, {{300, 0, 0, 1}}};
    nav.Connect(0, 1);
    nav.Connect(1, 2);
    TestEnv::AddNav(*arena_, nav);
    arena_->Install();
    NavHolder_Init(arena_->world()->nav.v);

    struct Case {
        u32 kind, handle;
        u32 position; // 0 none
        s32 nav;      // nearest nav point asked after
    };
    // The path's position handle is taken from the action itself, so the kind 4 case only shows
    // that it comes out the same again. That it is set, and lies at x = 0, is checked apart from
    // the table.
    const u32 origin = [] {
        u32 d[2] = {4, Port_PtrToHandle(&g_worldData.world->tilePaths.get()[0])};
        ActionTargetArrowSetTarget(d);
        return g_TargetArrow.position.v;
    }();
    const Case cases[] = {
        {6, Port_PtrToHandle(spot), Port_PtrToHandle(spot), 0},
        {1, Port_PtrToHandle(&tiles[0]), Port_PtrToHandle(&car->pos()), 2},
        {1, Port_PtrToHandle(&tiles[1]), 0, -1}, // a tile without a car
        {4, Port_PtrToHandle(&Port_Resolve<TilePath>(arena_->world()->tilePaths.v)[0]), origin, 1},
        {0, Port_PtrToHandle(spot), 0, -1},
        {5, Port_PtrToHandle(spot), 0, -1},
    };
    ASSERT_NE(origin, 0u);
    EXPECT_EQ(Port_Resolve<Vector4>(origin)->x, 0.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Reset for each case, since a target at the position already held changes nothing. The 77
        // stands in for an old tracked thing that a new target must clear.
        g_TargetArrow = TargetArrow{0, 0, 0, 0, -1, 0, 0};
        g_TargetArrow.trackedThing.v = 77;
        u32 d[2] = {c.kind, c.handle};
        // The action answers 1 even when the kind or the empty tile leaves no position.
        EXPECT_EQ(ActionTargetArrowSetTarget(d), 1);
        EXPECT_EQ(g_TargetArrow.trackedThing.v, 0u);
        EXPECT_EQ(g_TargetArrow.position.v, c.position);
        EXPECT_EQ(InterfaceManager_GetTargetArrowNearestNavPoint(), c.position ? Nearest(c.position) : -1);
        (void)c.nav;
    }

    // The answer is kept 300 ms, and across a target set to the same position.
    u32 d[2] = {6, Port_PtrToHandle(spot)};
    ActionTargetArrowSetTarget(d);
    EXPECT_EQ(InterfaceManager_GetTargetArrowNearestNavPoint(), 0);
    g_TargetArrow.prevWayPoint.v = 99;
    // The spot moves next to point 2, but its handle is the same. The action compares handles, so
    // it takes this for the old target and the kept answer stays.
    spot->x = 290.0f;
    ActionTargetArrowSetTarget(d);
    EXPECT_EQ(g_TargetArrow.prevWayPoint.v, 99u) << "nothing changes for the same position";
    Frames(18); // 288 ms
    EXPECT_EQ(InterfaceManager_GetTargetArrowNearestNavPoint(), 0);
    // 19 frames of 16 ms make 304 ms, just past the 300; the frame before stood at 288.
    Frames(1);
    EXPECT_EQ(InterfaceManager_GetTargetArrowNearestNavPoint(), Nearest(Port_PtrToHandle(spot)));
    // A new position searches at once.
    u32 d2[2] = {1, Port_PtrToHandle(&tiles[0])};
    // The kept answer is now for a spot near point 2, while the car has moved next to point 0, so
    // an answer left over from the old target would show.
    car->pos().x = -280.0f;
    ActionTargetArrowSetTarget(d2);
    EXPECT_EQ(g_TargetArrow.prevWayPoint.v, 0u);
    EXPECT_EQ(InterfaceManager_GetTargetArrowNearestNavPoint(), Nearest(Port_PtrToHandle(&car->pos())));

    // Closing all screens clears the arrow as well, so no position in a level's memory is held on
    // to.
    InterfaceManager_ReleaseAllInterfaces();
    EXPECT_EQ(g_TargetArrow.position.v, 0u);
    EXPECT_EQ(g_TargetArrow.nearestNavPoint, -1);
    EXPECT_EQ(g_TargetArrow.navPointTimer, 0);
}

TEST_F(InterfaceServices, PlayerMessagesAndDisplayMode)
{
    g_playerMessage1 = g_playerMessage2 = g_playerMessage3 = nullptr;
    InterfaceManager_SetPlayerMessage("one", 0);
    InterfaceManager_SetPlayerMessage("two", 1);
    InterfaceManager_SetPlayerMessage("three", 2);
    // There are variables for players 0 to 2 only; index 3 must leave them as they are.
    InterfaceManager_SetPlayerMessage("four", 3);
    EXPECT_STREQ(g_playerMessage1, "one");
    EXPECT_STREQ(g_playerMessage2, "two");
    EXPECT_STREQ(g_playerMessage3, "three");

    TestPlayers::Reset();
    CameraManager_Init();
    Player* p = TestPlayers::Human(1);
    Camera_SetPlayer(CameraManager_GetNewCamera(), p);
    // The action goes through the cameras to find the players, so one without a player must be
    // passed over.
    CameraManager_GetNewCamera()->player.v = 0; // a camera without a player
    p->interfaceIndex = InterfaceManager_Create(ScriptBuilder::SmallScreen(), nullptr, nullptr);
    ASSERT_GE(p->interfaceIndex, 0);
    // Kept because the action sets the player's index to -1, and the slot has to be looked at
    // afterwards.
    const s32 shown = p->interfaceIndex;
    // The second word is the mode: 0 takes the players' displays away, 1 brings them back.
    u32 off[2] = {0, 0};
    EXPECT_EQ(ActionHUDChangeMode(off), 1);
    EXPECT_EQ(p->interfaceIndex, -1);
    EXPECT_EQ(g_interface[shown].count, 0u);
    // Calls noted so far are dropped, so the count below is for switching on alone.
    StandIn_Calls().clear();
    u32 on[2] = {0, 1};
    EXPECT_EQ(ActionHUDChangeMode(on), 1);
    int refreshed = 0;
    for (const std::string& c : StandIn_Calls())
        refreshed += c == "Player_RefreshInterface";
    // Once for the one player, although there are two cameras.
    EXPECT_EQ(refreshed, 1);
    PlayerManager_Release();
}

} // namespace
