// A screen's objects shown or hidden by their conditions, the action lists,
// and moving an object: typed text, heads-up roles posing key tracks by a
// value, the owner's answers to role 2, and frames picked by a variable.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "components.h"
#include "data_gen.h"
#include "game_main.h"
#include "game_settings.h"
#include "iface_slot_fixture.h"
#include "interface_manager.h"
#include "log_capture.h"
#include "runtime_fixture.h"
#include "script_builder.h"
#include "standin_calls.h"
#include "time_handler.h"
#include "world.h"

using ScriptBuilder::Condition;
using ScriptBuilder::Object;
using ScriptBuilder::Screen;

namespace {

Object Shown(Object o = {})
{
    o.states = {ScriptBuilder::State{1}};
    return o;
}

class InterfaceMotion : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        InterfaceManager_Init();
        GameSetting_Init();
        StandIn_Reset();
        g_fDeltaTimeMS = 16.667f;
        g_iDeltaTimeMS = 16;
    }
    // Closing a screen reads its records: a test whose screens lie in blocks of
    // its own body closes them before those blocks are freed, at its end.
    void TearDown() override { InterfaceManager_ReleaseAllInterfaces(); }
    // Opens `s` and runs its load-in: the slot's objects are in their normal state.
    Interface* Open(const Screen& s, IfaceCallback owner = nullptr)
    {
        screen_ = std::make_unique<ScriptBuilder::PlacedScreen>(s);
        const s32 slot = InterfaceManager_Create(screen_->header(), nullptr, owner);
        if (slot < 0)
            return nullptr;
        InterfaceManager_Heartbeat();
        return &g_interface[slot];
    }
    static InterfaceObject& Obj(Interface* im, u32 i)
    {
        u32 n = 0;
        return InterfaceManager_Objects(im, &n)[i];
    }
    std::unique_ptr<ScriptBuilder::PlacedScreen> screen_;
};

TEST_F(InterfaceMotion, ConditionListsCombineAndRestartWhatChanges)
{
    Condition v3is1;
    v3is1.var.value = 3;
    v3is1.value = 1;
    Condition v4is0;
    v4is0.var.value = 4;
    struct Case {
        s32 listType;
        std::vector<Condition> conds;
        s32 v3, v4;
        u8 hidden;
    };
    const Case cases[] = {
        {1, {v3is1, v4is0}, 1, 0, 0}, {1, {v3is1, v4is0}, 1, 5, 1}, {1, {v3is1, v4is0}, 0, 0, 1},
        {0, {v3is1, v4is0}, 1, 0, 1}, {0, {v3is1, v4is0}, 0, 0, 0}, {2, {v3is1, v4is0}, 0, 0, 0},
        {2, {v3is1, v4is0}, 0, 7, 1}, {3, {v3is1, v4is0}, 1, 7, 1}, {3, {v3is1, v4is0}, 0, 7, 0},
        {0, {}, 0, 0, 1},             {1, {}, 0, 0, 0},             {2, {}, 0, 0, 1},
        {3, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "list " << c.listType << ", " << c.conds.size() << " conditions, v3 "
                                        << c.v3 << " v4 " << c.v4);
        InterfaceManager_Init();
        Object o = Shown();
        o.condType = c.listType;
        o.conditions = c.conds;
        Screen s;
        s.objects = {o};
        ScriptBuilder::Var v;
        v.max = 9;
        s.vars = {v, v, v, v, v};
        Interface* im = Open(s);
        ASSERT_NE(im, nullptr);
        InterfaceObject& obj = Obj(im, 0);
        im->vars[3] = c.v3;
        im->vars[4] = c.v4;
        const u8 before = obj.hidden;
        obj.refresh = 0;
        u8* const tracks[] = {&obj.color.reset, &obj.scale.reset, &obj.pos.reset,      &obj.rot.reset,
                              &obj.uv.reset,    &obj.visible.reset, &obj.textSize.reset, &obj.textScale.reset};
        for (u8* r : tracks)
            *r = 0;
        obj.texAnim.reset = 0;
        InterfaceManager_CheckConditions(im, &obj);
        EXPECT_EQ(obj.hidden, c.hidden);
        EXPECT_EQ(obj.refresh == 1, before != c.hidden) << "a change restarts the tracks";
        for (size_t t = 0; t < std::size(tracks); t++)
            EXPECT_EQ(*tracks[t] == 1, before != c.hidden) << "track " << t;
        EXPECT_EQ(obj.texAnim.reset, 0) << "the texture animation runs on";
        InterfaceManager_ReleaseAllInterfaces();
    }
}

TEST_F(InterfaceMotion, OwnerConditionsAndCodeVariables)
{
    struct Case {
        const char* what;
        Condition cond;
        u8 hidden; // list type 1
    };
    Condition noVehicle;
    noVehicle.type = 5;
    Condition flagged;
    flagged.type = 3;
    Condition code;
    code.type = 2;
    code.code = 207;
    code.value = 40;
    Condition indirect; // variable 0 holds 2, and variable 2 holds 6
    indirect.var = IfaceVarValue{1, 0, 0};
    indirect.value = 6;
    const Case cases[] = {
        {"no owner: no vehicle holds", noVehicle, 0},
        {"no owner: no transmission flag", flagged, 1},
        {"a code variable", code, 0},
        {"a variable named by a variable", indirect, 0},
    };
    GameSettings_SetCodeVariable(207, 0, 40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InterfaceManager_Init();
        Object o = Shown();
        o.condType = 1;
        o.conditions = {c.cond};
        Screen s;
        s.objects = {o};
        ScriptBuilder::Var two;
        two.max = 9;
        two.offset = 2;
        ScriptBuilder::Var six = two;
        six.offset = 6;
        s.vars = {two, two, six};
        Interface* im = Open(s);
        ASSERT_NE(im, nullptr);
        InterfaceManager_CheckConditions(im, &Obj(im, 0));
        EXPECT_EQ(Obj(im, 0).hidden, c.hidden);
        InterfaceManager_ReleaseAllInterfaces();
    }
}

// A child screen's object loads the child out once when its conditions fail,
// and in again with its variables read afresh when they hold.
TEST_F(InterfaceMotion, ConditionsLoadAChildScreenOutAndIn)
{
    PackWriter::Blob b;
    Screen child;
    child.id = 40;
    child.objects = {Shown()};
    ScriptBuilder::Var volume;
    volume.type = IFACE_VAR_CODE;
    volume.code = 207;
    volume.max = 100;
    child.vars = {volume};
    const u32 childAt = ScriptBuilder::Write(b, child);
    Screen parent;
    parent.id = 41;
    Object holder = Shown();
    holder.type = IFACE_DEF_CHILD;
    holder.child = childAt;
    holder.condType = 1;
    Condition on;
    on.value = 1;
    holder.conditions = {on};
    parent.objects = {holder};
    ScriptBuilder::Var v;
    v.max = 1;
    v.offset = 1;
    parent.vars = {v};
    const u32 parentAt = ScriptBuilder::Write(b, parent);
    ScriptBuilder::Placed placed(b);
    GameSettings_SetCodeVariable(207, 0, 30);
    const s32 slot = InterfaceManager_Create(placed.At<InterfaceHeader>(parentAt), nullptr, nullptr);
    ASSERT_GE(slot, 0);
    Interface* im = &g_interface[slot];
    InterfaceManager_Heartbeat(); // loaded in: the holder runs its normal state
    InterfaceObject& obj = Obj(im, 0);
    Interface* c = InterfaceManager_ChildOf(im, &obj);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->vars[0], 30);
    im->vars[0] = 0;
    InterfaceManager_CheckConditions(im, &obj);
    EXPECT_EQ(c->state, IFACE_ENDING);
    c->timer = 77;
    InterfaceManager_CheckConditions(im, &obj);
    EXPECT_EQ(c->timer, 77u) << "a load-out under way is not started again";
    EXPECT_EQ(obj.hidden, 0) << "the holder itself stays";
    GameSettings_SetCodeVariable(207, 0, 60);
    im->vars[0] = 1;
    InterfaceManager_CheckConditions(im, &obj);
    EXPECT_EQ(c->state, IFACE_LOADING);
    EXPECT_EQ(c->vars[0], 60);
    InterfaceManager_ReleaseAllInterfaces(); // while the screens' blocks are there
}

TEST_F(InterfaceMotion, ActionListsSetStatesCodeAndScreenVariables)
{
    using ScriptBuilder::Action;
    Action copy; // variable 1 takes variable 0
    copy.value = IfaceVarValue{1, 1, 0};
    Action code; // code variable 207 takes variable 0
    code.type = 2;
    code.code = 207;
    code.value = IfaceVarValue{1, 0, 0};
    Action hide;
    hide.type = 1;
    hide.state = 5;
    hide.object = 1;
    Action far = hide;
    far.object = 40;
    Action odd = hide;
    odd.state = 9;
    odd.object = 2;
    ScriptBuilder::Event e;
    e.action = 11;
    e.actions = {copy, code, hide, far, odd};
    Screen s;
    s.objects = {Shown(), Shown(), Shown()};
    ScriptBuilder::Var v;
    v.max = 100;
    v.offset = 70;
    ScriptBuilder::Var zero;
    zero.max = 100;
    s.vars = {v, zero};
    s.events = {e};
    Interface* im = Open(s);
    ASSERT_NE(im, nullptr);
    const IfaceEvent* ev = Port_Resolve<IfaceEvent>(screen_->header()->events.events.v);
    EXPECT_EQ(InterfaceManager_PlayEvent(im, nullptr, ev, 1), 1);
    EXPECT_EQ(im->vars[1], 70);
    EXPECT_EQ(GameSettings_GetCodeVariable(207, 0), 70u);
    EXPECT_EQ(Obj(im, 1).hidden, 1);
    EXPECT_EQ(Obj(im, 2).hidden, 0) << "an object-state action above 5 does nothing";

    // Show again: the hidden object restarts.
    Obj(im, 1).pos.reset = 0;
    const IfaceActionList* list =
        Port_Resolve<IfaceActionList>(ev->def.get()->target);
    IfaceStateAction* st = Port_Resolve<IfaceStateAction>(list->actions.get()[2].data);
    st->state = 4;
    InterfaceManager_ExecuteActions(im, list);
    EXPECT_EQ(Obj(im, 1).hidden, 0);
    EXPECT_EQ(Obj(im, 1).pos.reset, 1);
}

// A state whose entry actions start the same state again nests only so deep.
TEST_F(InterfaceMotion, StateChangesStartedByEntryActionsNestBoundedly)
{
    ScriptBuilder::Action again;
    again.type = 1;
    again.state = 2;
    Object o;
    o.states = {ScriptBuilder::State{1}, ScriptBuilder::State{2, 0, true, {again}}};
    Screen s;
    s.objects = {o};
    Interface* im = Open(s);
    ASSERT_NE(im, nullptr);
    TestEnv::LogCapture log;
    StandIn_Reset();
    InterfaceManager_SetObjectState(im, &Obj(im, 0), 2);
    int runs = 0;
    for (const std::string& c : StandIn_Calls())
        runs += c == "InterfaceManager_ExecuteActions(1)";
    EXPECT_EQ(runs, 9) << "the first change and eight nested ones";
    EXPECT_EQ(log.Count("interface actions: state changes nest deeper than 8; the deeper ones are skipped"), 1);
}

// ---------------------------------------------------------------------------
// Moving objects.

InterfaceHudInfo s_info;
void Info(InterfaceHudInfo* info)
{
    const u32 index = info->index;
    *info = s_info;
    info->index = index;
}

TEST_F(InterfaceMotion, ASpeedGaugeIsPosedAtTheSpeedWhateverTheFrameTime)
{
    Object needle = Shown();
    needle.role = 12;
    needle.rot = {KeyScale{{0, 0, 0, 1}, 0, 0, {}, 0, {}}, KeyScale{{200, 0, 0, 1}, 0, 0, {}, 200, {}}};
    Object readout = Shown();
    readout.type = IFACE_DEF_TEXT;
    readout.role = 12;
    Screen s;
    s.objects = {needle, readout};
    Interface* im = Open(s);
    ASSERT_NE(im, nullptr);
    InterfaceManager_SetInfoCallBackRoutine(im->index, Info);
    s_info = {};
    s_info.speed = 100;
    for (f32 dt : {16.667f, 33.0f, 5.0f}) {
        g_fDeltaTimeMS = dt;
        g_iDeltaTimeMS = s32(dt);
        InterfaceManager_Heartbeat();
        EXPECT_FLOAT_EQ(Obj(im, 0).rot.v.x, 100.0f) << dt;
    }
    EXPECT_STREQ(Obj(im, 1).text, "100");
    // Without heads-up values the needle plays by time like any track.
    Obj(im, 0).rot.reset = 1;
    InterfaceManager_MoveObject(im, &Obj(im, 0), nullptr, 50.0f);
    InterfaceManager_MoveObject(im, &Obj(im, 0), nullptr, 100.0f);
    EXPECT_FLOAT_EQ(Obj(im, 0).rot.v.x, 150.0f);
}

TEST_F(InterfaceMotion, TextTypesOnByTheFontsDelay)
{
    struct Case {
        s32 delay, timer; // the font's delay, the timer as the frame finds it
        u16 shown;
        s32 timerLeft;
    };
    // The lowest delay a pack may hold, as setting the text leaves it: the timer stays there, it does not wrap.
    constexpr s32 kLowest = std::numeric_limits<s32>::min();
    for (const Case c : {Case{50, 50, 2, 30}, Case{0, 0, 5, -120}, Case{-20, 0, 5, -120}, Case{kLowest, kLowest, 5, kLowest}}) {
        SCOPED_TRACE(c.delay);
        InterfaceManager_Init();
        Object text = Shown();
        text.type = IFACE_DEF_TEXT;
        text.typeDelay = c.delay;
        text.typeSound = true;
        Screen s;
        s.objects = {text};
        Interface* im = Open(s);
        ASSERT_NE(im, nullptr);
        InterfaceObject& obj = Obj(im, 0);
        InterfaceManager_SetObjectString(&obj, "Hello");
        obj.typeTimer = c.timer;
        obj.textShown = 0;
        g_iDeltaTimeMS = 120;
        InterfaceManager_MoveObject(im, &obj, nullptr, 120.0f);
        EXPECT_EQ(obj.textShown, c.shown);
        EXPECT_EQ(obj.typeTimer, c.timerLeft);
        InterfaceManager_ReleaseAllInterfaces();
    }
}

TEST_F(InterfaceMotion, RolesReadTheGameAndTheScreen)
{
    Object frames = Shown();
    frames.imageType = 3;
    frames.frames = {10, 11, 12, 13};
    frames.framesVar = 2;
    Object volume = Shown();
    volume.type = IFACE_DEF_TEXT;
    volume.role = 103;
    Object debug = Shown();
    debug.type = IFACE_DEF_DEBUG_TEXT;
    Object ref = Shown();
    ref.role = 40;
    ref.id = 17; // past the references: reads nothing
    Screen s;
    s.objects = {frames, volume, debug, ref};
    ScriptBuilder::Var v;
    v.max = 20;
    v.offset = 9;
    s.vars = {v, v, v};
    GameSettings_SetCodeVariable(207, 0, 80);
    Interface* im = Open(s);
    ASSERT_NE(im, nullptr);
    Obj(im, 2).visible.value = 1;
    InterfaceManager_Heartbeat();
    EXPECT_EQ(Obj(im, 0).texture, 13) << "variable 2 at 9 picks the last of four";
    EXPECT_EQ(Obj(im, 0).listIndex, 3u);
    EXPECT_STREQ(Obj(im, 1).text, "80");
    EXPECT_STREQ(Obj(im, 2).text, "v0 = 9|v1 = 9|v2 = 9|");
    EXPECT_EQ(Obj(im, 3).refValue, 0u);
}

// Records of a level in game memory, given back (and the world let go) at the end.
struct LevelBlocks {
    std::vector<void*> held;
    template <class T> T* New()
    {
        void* p = Allocate(sizeof(T), 0, "timer level");
        memset(p, 0, sizeof(T));
        held.push_back(p);
        return static_cast<T*>(p);
    }
    ~LevelBlocks()
    {
        g_worldData.world = {};
        for (void* p : held)
            Deallocate(p);
    }
};

// A level's timer reaches a role-50 text as minutes and seconds while its
// mode shows it, as a blank while it hides it; a text without a running timer
// of its type keeps its own string.
TEST_F(InterfaceMotion, ATimerTextShowsMinutesAndSeconds)
{
    struct Case {
        u8 type, active, mode;
        f32 ms;
        const char* shown;
    };
    const Case cases[] = {
        {3, 1, 23, 83000.0f, "01:23"}, {3, 1, 23, 83999.0f, "01:23"}, {3, 1, 23, 6000000.0f, "100:00"},
        {3, 1, 0, 83000.0f, " "},      {4, 1, 23, 83000.0f, nullptr}, {3, 0, 23, 83000.0f, nullptr},
    };
    LevelBlocks level;
    World* w = level.New<World>();
    WorldTimer* timer = level.New<WorldTimer>();
    WorldTimerMode* mode = level.New<WorldTimerMode>();
    u32* slot = level.New<u32>();
    *slot = Port_PtrToHandle(timer);
    timer->mode = H32<WorldTimerMode>::From(mode);
    w->numTimers = 1;
    w->timers = H32<u32>::From(slot);
    g_worldData.world = H32<World>{Port_PtrToHandle(w)};

    Object clock = Shown();
    clock.type = IFACE_DEF_TEXT;
    clock.role = 50;
    clock.id = 3; // the timer's type
    clock.text = "Time";
    Screen s;
    s.objects = {clock};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown ? c.shown : "keeps its own text");
        InterfaceManager_Init();
        timer->type = c.type;
        timer->active = c.active;
        timer->time = c.ms;
        mode->mode = c.mode;
        Interface* im = Open(s);
        ASSERT_NE(im, nullptr);
        InterfaceManager_Heartbeat();
        if (c.shown) {
            EXPECT_STREQ(Obj(im, 0).text, c.shown);
        } else {
            EXPECT_NE(Obj(im, 0).string.v, 0u) << "still the pack's string";
        }
        InterfaceManager_ReleaseAllInterfaces();
    }
}

// A message for the heads-up display reaches its text object: the car's
// message cells (texts the program writes) and the player messages the
// level's scripts set, each of which is taken once shown.
TEST_F(InterfaceMotion, MessageRolesShowTheirTexts)
{
    LevelBlocks level;
    struct PackText {
        char text[16];
    };
    PackText* said = level.New<PackText>(); // where a script's text lies: in a pack
    strcpy(said->text, "Go left");
    snprintf(stunt_msg_buffer, STUNT_MSG_SIZE, "Points +50");
    snprintf(stunt_msg_buffer_second, STUNT_MSG_SIZE, "Stunt Failed");
    const char** const players[] = {&g_playerMessage1, &g_playerMessage2, &g_playerMessage3};
    struct Case {
        u8 role;
        s32 entry; // of `messages`, with `cell`; -1 none
        u32 cell;
        s32 player; // the player message set; -1 none
        const char* shown;
    };
    const Case cases[] = {
        {60, 0, Port_PtrToHandle(&g_stuntLossString), -1, "Points +50"},
        {61, 1, Port_PtrToHandle(&g_stunt1localString), -1, "spin"},
        {17, 2, Port_PtrToHandle(&g_stuntMessageLocalString), -1, "Stunt Failed"},
        {18, 3, Port_PtrToHandle(&g_stuntLossString), -1, "Points +50"},
        {61, 1, 0, -1, "Old"},
        {65, -1, 0, 0, "Go left"},
        {66, -1, 0, 1, "Go left"},
        {67, -1, 0, 2, "Go left"},
        {65, -1, 0, 1, "Old"}, // another player's message stays for its own text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "role " << int(c.role) << ", " << c.shown);
        InterfaceManager_Init();
        Object o = Shown();
        o.type = IFACE_DEF_TEXT;
        o.role = c.role;
        o.text = "Old";
        Screen s;
        s.objects = {o};
        Interface* im = Open(s);
        ASSERT_NE(im, nullptr);
        InterfaceManager_SetInfoCallBackRoutine(im->index, Info);
        s_info = {};
        if (c.entry >= 0)
            s_info.messages[c.entry] = c.cell;
        if (c.player >= 0)
            *players[c.player] = said->text;
        InterfaceManager_Heartbeat();
        const InterfaceObject& obj = Obj(im, 0);
        ASSERT_NE(obj.string.v, 0u);
        EXPECT_STREQ(obj.string.get(), c.shown);
        EXPECT_EQ(obj.textLen, strlen(c.shown));
        if (c.player >= 0) {
            EXPECT_EQ(*players[c.player], c.player == c.role - 65 ? nullptr : said->text) << "taken once shown";
        }
        InterfaceManager_ReleaseAllInterfaces();
        g_playerMessage1 = g_playerMessage2 = g_playerMessage3 = nullptr;
    }
}

s32 s_answer;
int s_asked;
void Answers(IfaceMsg* msg)
{
    if (msg->type != 1)
        return;
    s_asked++;
    msg->result = s_answer;
}

TEST_F(InterfaceMotion, RoleTwoFollowsTheOwnersAnswerEveryFrame)
{
    Object o = Shown();
    o.role = 2;
    Screen s;
    s.objects = {o};
    s_answer = 10;
    s_asked = 0;
    Interface* im = Open(s, Answers);
    ASSERT_NE(im, nullptr);
    InterfaceManager_Heartbeat();
    EXPECT_EQ(Obj(im, 0).state, IFACE_OBJ_HIDDEN);
    EXPECT_EQ(Obj(im, 0).hidden, 1);
    const int asked = s_asked;
    s_answer = 2;
    InterfaceManager_Heartbeat();
    EXPECT_EQ(s_asked, asked + 1) << "still asked while hidden";
    EXPECT_EQ(Obj(im, 0).state, IFACE_OBJ_NORMAL);
    EXPECT_EQ(Obj(im, 0).hidden, 0);
}

// A list text laid out as the packs lay lists out: its `texts` names one text
// table per entry, and an entry shows its table's first string, whether the
// screen's variable or the owner's answer picks it.
class RealData : public InterfaceMotion {};

s32 s_pick;
void PicksEntry(IfaceMsg* msg)
{
    msg->result = 2;
    msg->id = u16(s_pick);
}

TEST_F(RealData, AListTextShowsEachEntrysString)
{
    Object names = Shown();
    names.type = IFACE_DEF_TEXT;
    names.list = {"Red", "Green", "Blue"};
    names.listVar = 0;
    Screen s;
    s.vars = {ScriptBuilder::Var{IFACE_VAR_CONST, 0, 0, 9, 0}};
    s.objects = {names};
    Interface* im = Open(s);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(IfaceFixture::ListShown(im->index, 0), (std::vector<std::string>{"Red", "Green", "Blue"}));
    // The screen's frame shows the entry its variable picks; past the list, the last.
    for (const auto& [v, shown] : {std::pair<s32, const char*>{1, "Green"}, {7, "Blue"}, {0, "Red"}}) {
        InterfaceManager_SetVar(im, 0, v);
        InterfaceManager_Heartbeat();
        ASSERT_NE(Obj(im, 0).string.v, 0u) << v;
        EXPECT_STREQ(Port_Resolve<const char>(Obj(im, 0).string.v), shown) << v;
    }

    // The owner's answer picks the entry of a role-2 list text.
    names.role = 2;
    names.listVar = -1;
    s.objects = {names};
    InterfaceManager_ReleaseAllInterfaces();
    im = Open(s, PicksEntry);
    ASSERT_NE(im, nullptr);
    for (const auto& [pick, shown] : {std::pair<s32, const char*>{2, "Blue"}, {1, "Green"}}) {
        s_pick = pick;
        InterfaceManager_Heartbeat();
        ASSERT_NE(Obj(im, 0).string.v, 0u) << pick;
        EXPECT_STREQ(Port_Resolve<const char>(Obj(im, 0).string.v), shown) << pick;
    }
}

} // namespace
