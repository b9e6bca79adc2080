// menu_fixture.h -- writer-made menus for the menu patcher's tests: a main
// menu with the quit, memory-card, Options and Multi-Player screens around it,
// and a One Player screen whose Drag Race and Battle lead on through world
// selects to a car select, placed as a loaded pack places them.
#pragma once

#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <string>
#include "game_states.h"
#include "gfx_config.h"
#include "interface_manager.h"
#include "progression.h"
#include "progression_writer.h"
#include "script_builder.h"
#include "fresh_process.h"
#include "states_fixture.h"
#include "port_menu_local.h"
#include "online_fake.h"
#include "port_online_local.h"

using ScriptBuilder::Event;
using ScriptBuilder::Object;
using ScriptBuilder::Screen;

namespace {

// These go in Event::action, while kKeyB below goes in Event::type, which holds what triggers the
// event. kGoTo is the one this fixture pairs with a target screen.
constexpr u8 kGoTo = 1, kBack = 2, kNothing = 12, kProgression = 15, kActions = 11, kSystemReset = 25;
constexpr u8 kKeyB = 1;

// The height goes into v.y of the one key a label is placed with, and Y() reads it back from
// there, so tests can compare row heights directly.
inline KeyScale At(f32 y)
{
    KeyScale k{};
    k.v = Vector4{320, y, 0, 1};
    return k;
}

// The target is the offset that ScriptBuilder::Write returned for a screen, so that screen must
// already be in the same blob. s64 holds both a full u32 offset and the -1 that means no target.
inline Event On(u8 action, s64 target = -1, u8 key = IFACE_EVENT_A)
{
    Event e;
    e.type = key;
    e.action = action;
    e.target = target;
    return e;
}

// A label gets no record, and that is how RowGoesTo tells it from a row with the same text.
inline Object Label(const char* text, f32 y)
{
    Object o;
    o.type = IFACE_DEF_TEXT;
    o.text = text;
    o.pos = {At(y)};
    return o;
}

// A row is a label with a record number and events. Conditions and next links refer to rows by
// that number, not by their place in the object list. The default kNothing event gives FirstDef an
// entry to read even on a row that leads nowhere.
inline Object Row(const char* text, u8 record, f32 y, std::vector<Event> events = {On(kNothing)})
{
    Object o = Label(text, y);
    o.active = 1;
    o.record = record;
    o.events = std::move(events);
    return o;
}

// Which rows and screens a main menu has.
struct MenuSpec {
    bool multiRow = true;   // a Multi-Player row...
    bool multiLeads = true; // ...leading to a Multi-Player screen
    // Adds the row as record 7, below Extras.
    bool exitRow = false;
    // When false, the main menu loses its B event as well as the screen, and Menus::quit stays 0.
    bool quitScreen = true;
    // Gives "Yes, Quit" a second event, on START, with the same action as its first.
    bool confirmTwoEvents = false;
};

// The main menu and the screens around it, placed as a loaded pack places them.
struct Menus {
    PackWriter::Blob b;
    // Offsets into b, as Write returned them. They become usable pointers or handles through H()
    // and Handle() once the blob is placed.
    u32 main = 0, quit = 0, mp = 0, onePlayer = 0, load = 0, saveWrap = 0, save = 0, loadProgress = 0,
        saveProgress = 0, naming = 0, options = 0, reminder = 0;
    std::unique_ptr<ScriptBuilder::Placed> placed;

    // Screens are written from the leaves up, because a go-to event or a child needs the offset of
    // a screen that already exists. The main menu therefore comes last, just before the whole blob
    // is placed.
    explicit Menus(const MenuSpec& m)
    {
        Screen quitS;
        quitS.objects = {Label("Confirm Quit", 150), Label("Are you sure?", 175),
                         Row("Yes, Quit", 1, 220, {On(kSystemReset)}), Row("No", 2, 250, {On(kBack)})};
        // Index 2 is "Yes, Quit", after the two labels, so the order of quitS.objects matters
        // here.
        if (m.confirmTwoEvents)
            quitS.objects[2].events.push_back(On(kSystemReset, -1, IFACE_EVENT_START));
        quit = m.quitScreen ? ScriptBuilder::Write(b, quitS) : 0;
        Screen mpS;
        mpS.objects = {Label("Multi-Player", 150), Row("Battle", 1, 200)};
        mp = ScriptBuilder::Write(b, mpS);
        Screen one;
        one.objects = {Label("One Player", 150), Row("Joyride", 1, 200)};
        onePlayer = ScriptBuilder::Write(b, one);

        Screen loadP;
        loadP.objects = {Label("LOAD GAME", 150), Row("Continue without loading", 1, 200)};
        loadProgress = ScriptBuilder::Write(b, loadP);
        Screen saveP;
        saveP.objects = {Label("SAVING", 150)};
        saveProgress = ScriptBuilder::Write(b, saveP);
        Screen naming_;
        naming_.objects = {Label("NAME SAVED GAME", 150), Row("Done", 1, 200, {On(kGoTo, saveProgress)})};
        naming = ScriptBuilder::Write(b, naming_);

        // A card screen: the slot row steps the phase variable on, Back steps it back.
        auto card = [&](const char* title, s64 next) {
            Screen s;
            Event pick = On(kGoTo, next);
            pick.mods = {IfaceEventMod{0, {}, 1}};
            Event back = On(kNothing);
            back.mods = {IfaceEventMod{0, {}, -1}};
            // The empty label must stay at index 2: the loop at the end of the constructor clears
            // the strings of that object on both card screens.
            s.objects = {Label(title, 150), Row(" Memory Card Slot A", 1, 200, {pick}), Label("", 230),
                         Row("Back", 2, 260, {back})};
            ScriptBuilder::Var phase;
            s.vars = {phase};
            return ScriptBuilder::Write(b, s);
        };
        load = card("Load", loadProgress);
        save = card("Save", naming);
        Screen wrap;
        Object sync;
        // Save Game leads to this wrapper, whose single object pulls in the card screen as a
        // child. Load Game goes to its card screen directly, so the two rows need different paths
        // to reach the same kind of screen.
        sync.type = IFACE_DEF_CHILD_SYNC;
        sync.child = save;
        wrap.objects = {sync};
        saveWrap = ScriptBuilder::Write(b, wrap);

        Screen rem;
        rem.objects = {Label("Be sure to save your settings", 150), Row("OK", 1, 200)};
        reminder = ScriptBuilder::Write(b, rem);
        Screen opt;
        opt.objects = {Label("Options", 150), Row("Music", 1, 200)};
        // The reminder hangs on the screen's own B event, not on a row, so RowGoesTo can't find
        // it.
        opt.events = {On(kGoTo, reminder, kKeyB)};
        options = ScriptBuilder::Write(b, opt);

        Screen s;
        s.objects = {Label("Main Menu", 150), Row("One Player", 1, 198, {On(kGoTo, onePlayer)})};
        if (m.multiRow)
            s.objects.push_back(Row("Multi-Player", 6, 224, {On(kGoTo, m.multiLeads ? s64(mp) : -1)}));
        // The rows below move up when Multi-Player is left out. With it, Load Game to Extras stand
        // at 250, 276, 302 and 328 and the exit row at 354; without it they start at 224 and the
        // exit row stands at 328.
        const f32 y0 = m.multiRow ? 250 : 224;
        s.objects.push_back(Row("Load Game", 2, y0, {On(kGoTo, load)}));
        s.objects.push_back(Row("Save Game", 3, y0 + 26, {On(kGoTo, saveWrap)}));
        s.objects.push_back(Row("Options", 4, y0 + 52, {On(kGoTo, options)}));
        // Extras borrows the One Player screen as its target, so two rows of this menu lead to the
        // same header.
        s.objects.push_back(Row("Extras", 5, y0 + 78, {On(kGoTo, onePlayer)}));
        if (m.exitRow)
            s.objects.push_back(Row("Exit to Desktop", 7, y0 + 104));
        if (m.quitScreen)
            s.events = {On(kGoTo, quit, kKeyB)};
        ScriptBuilder::Var row;
        row.type = IFACE_VAR_SELECTED;
        row.min = 1;
        row.max = 5;
        s.vars = {row};
        main = ScriptBuilder::Write(b, s);
        placed = std::make_unique<ScriptBuilder::Placed>(b);
        // The card screens' phase hint: a text object with no fixed text.
        for (u32 at : {load, save})
            Text(H(at), 2)->strings = {};
    }
    InterfaceHeader* H(u32 at) const { return placed->At<InterfaceHeader>(at); }
    u32 Handle(u32 at) const { return placed->Handle(at); }
    static IfaceObjectDef* Objs(const InterfaceHeader* h) { return h->objects.get(); }
    // Reads sub as a text without looking at the object's type, so the index must be that of a
    // text object.
    static IfaceText* Text(const InterfaceHeader* h, u32 i) { return Port_Resolve<IfaceText>(Objs(h)[i].sub); }
};

// Answers the first string, or null when the text has none, as with the card screens' phase hints.
// Callers must check for null before comparing.
inline const char* TextOf(const IfaceObjectDef& d)
{
    const IfaceText* t = Port_Resolve<IfaceText>(d.sub);
    return t && t->strings ? Port_Resolve<const char>(*t->strings.get()) : nullptr;
}

// The first match in object order wins, whether label or row. On the Battle screen "Battle" is the
// title at index 0; on a freshly written Options screen "Cheats" is the row at index 5, ahead of
// the later label of that name.
inline s32 Find(const InterfaceHeader* h, const char* text)
{
    const IfaceObjectDef* o = Menus::Objs(h);
    for (u32 i = 0; i < h->numObjects; i++)
        if (const char* t = TextOf(o[i]); t && strcmp(t, text) == 0)
            return s32(i);
    return -1;
}

inline const IfaceRecord* RecOf(const InterfaceHeader* h, const char* text)
{
    const s32 i = Find(h, text);
    return i >= 0 ? Port_Resolve<IfaceRecord>(Menus::Objs(h)[i].record.v) : nullptr;
}

// The text must be on the screen: Find's result is used as an index without a check, unlike in
// RecOf.
inline f32 Y(const InterfaceHeader* h, const char* text)
{
    const IfaceObjAnim* a = Port_Resolve<IfaceObjAnim>(Menus::Objs(h)[Find(h, text)].anim.v);
    return Port_Resolve<KeyScale>(a->pos.keys)->v.y;
}

// The record must have at least one event. On a world select row the first event is the
// kProgression one and the go-to comes second, so this doesn't give the way to the car select
// there.
inline const IfaceEventDef* FirstDef(const IfaceRecord* r)
{
    return Port_Resolve<IfaceEventDef>(r->events.events.get()[0].def.v);
}

// The go-to target of the row named `row`; a row may share its name with the title ("Connect").
inline InterfaceHeader* RowGoesTo(const InterfaceHeader* h, const char* row)
{
    const IfaceObjectDef* o = Menus::Objs(h);
    for (u32 i = 0; i < h->numObjects; i++)
        if (const char* t = TextOf(o[i]); t && o[i].record && strcmp(t, row) == 0)
            return Port_Resolve<InterfaceHeader>(FirstDef(o[i].record.get())->target);
    return nullptr;
}

// An Options screen as the patcher wants it: title, Controller, Cheats,
// Difficulty, [Sound Mode,] Music, SFX rows of four (label, value, two arrows),
// a left-right footer and a volume footer, padded to `total` objects.
struct Options {
    PackWriter::Blob b;
    // The Options screen is at; back is the Controls screen that the Controller row leads to.
    u32 at = 0, back = 0;
    std::unique_ptr<ScriptBuilder::Placed> placed;
    // Without padding there are 24 objects: the title, five rows of four, the second "Cheats"
    // label and two footers. Sound Mode makes it 28, and a clashing row adds one more. A total at
    // or below that count changes nothing. A clashId of 0 means no extra row.
    Options(bool sound, u32 total, u8 clashId = 0)
    {
        Screen target;
        target.objects = {Label("Controls", 150)};
        target.events = {On(kBack, -1, kKeyB)};
        back = ScriptBuilder::Write(b, target);

        Screen s;
        s.objects = {Label("Game Settings", 120)};
        struct R {
            const char* name;
            u8 id;
        };
        // The ids are record numbers and don't follow the order on screen: Sound Mode is 6 yet
        // stands between Difficulty (3) and Music (4).
        std::vector<R> rows = {{"Controller", 1}, {"Cheats", 2}, {"Difficulty", 3}};
        if (sound)
            rows.push_back({"Sound Mode", 6});
        rows.push_back({"Music", 4});
        rows.push_back({"SFX", 5});
        for (size_t i = 0; i < rows.size(); i++) {
            // Rows are 26 apart, so SFX is at 302 without Sound Mode and at 328 with it.
            const f32 y = 198.0f + 26 * f32(i);
            Object label = Row(rows[i].name, rows[i].id, y, {On(kGoTo, rows[i].id == 1 ? s64(back) : -1)});
            // The step's first value is an index into s.vars below: 1 is difficulty and 2 is
            // soundVar. Reordering that list would make these rows step the wrong variable.
            if (rows[i].id == 3 || rows[i].id == 6)
                label.steps = {IfaceStep{rows[i].id == 3 ? 1u : 2u, {0, 0, -1, 1}, {}, {}}};
            if (rows[i].id == 4 || rows[i].id == 5)
                label.events = {On(22)};
            if (rows[i].id == 3)
                label.events = {On(kActions)};
            s.objects.push_back(label);
            s.objects.push_back(Label("value", y));
            for (int k = 0; k < 2; k++) {
                Object arrow = Label(k ? ">" : "<", y);
                arrow.condType = 1;
                // The condition names the record id of the arrow's own row; the footers below use
                // the same form with ids 3 and 4, Difficulty and Music.
                arrow.conditions = {ScriptBuilder::Condition{1, rows[i].id}};
                s.objects.push_back(arrow);
            }
        }
        // Has the same text as the Cheats row but no record, so a lookup by text alone can meet
        // either of them.
        s.objects.push_back(Label("Cheats", 100));
        for (u8 id : {u8(3), u8(4)}) {
            Object footer;
            footer.type = IFACE_DEF_CHILD;
            footer.condType = 1;
            footer.conditions = {ScriptBuilder::Condition{1, id}};
            s.objects.push_back(footer);
        }
        // Uses a record id picked by the test, so that the id is already taken when the screen is
        // patched.
        if (clashId)
            s.objects.push_back(Row("Debug", clashId, 400));
        while (s.objects.size() < total)
            s.objects.push_back(Label("pad", 20));
        ScriptBuilder::Var selected, difficulty, soundVar;
        selected.type = IFACE_VAR_SELECTED;
        selected.max = 5;
        difficulty.max = 3;
        soundVar.type = IFACE_VAR_CODE;
        soundVar.code = 214;
        s.vars = {selected, difficulty, soundVar};
        at = ScriptBuilder::Write(b, s);
        placed = std::make_unique<ScriptBuilder::Placed>(b);
    }
    InterfaceHeader* H() const { return placed->At<InterfaceHeader>(at); }
};

class MenuPatch : public StatesTest {
protected:
    void SetUp() override
    {
        StatesTest::SetUp();
        InterfaceManager_Init();
        unsetenv("ZOLT_ORIGINAL_MAINMENU");
        StandIn_SetOnline(0);
        g_GameProgressionID = -1;
    }
    void TearDown() override
    {
        StandIn_SetOnline(0);
        unsetenv("ZOLT_ORIGINAL_MAINMENU");
        StatesTest::TearDown();
    }
    // Creates the screen as the game opens it and releases it again.
    static void Open(InterfaceHeader* h)
    {
        // A failed ASSERT leaves Open but not the test that called it. It also keeps a negative
        // slot from reaching the release.
        const s32 slot = InterfaceManager_Create(h, nullptr, nullptr);
        ASSERT_GE(slot, 0) << "the patched screen must still pass the creation checks";
        InterfaceManager_ReleaseInterface(slot);
    }
};


// A One Player screen with Drag Race, Battle and Joyride behind it, each
// option screen leading to its world select and on to a car select.
struct OnePlayer {
    // These three settings are read by Build(), so a test must change them before calling it. The
    // first two shape the Battle world select; the Drag Race one has two rows with arguments
    // whatever they say.
    u32 battleRows = 2;
    bool battleArgs = true;
    u16 carSelectId = 8;

    PackWriter::Blob b;
    u32 main = 0, carSelect = 0, pane = 0, battleWorld = 0, battle = 0, dragWorld = 0, drag = 0, one = 0;
    std::unique_ptr<ScriptBuilder::Placed> placed;

    // The second argument is the level, counted from 0. Without args the event keeps its action
    // but carries an empty list.
    static Event Pick(u8 level, bool args)
    {
        Event e = On(kProgression);
        if (args)
            e.args = {IfaceVarValue{0, 0, 3}, IfaceVarValue{0, 0, level}};
        return e;
    }
    // carSelect must be written first, since each row ends in a go-to to it. With two rows, record
    // 1 stands at 200 and picks level 0, record 2 at 226 and picks level 1. The progression event
    // comes before the go-to.
    u32 WorldSelect(u32 rows, bool args)
    {
        Screen s;
        s.objects = {Label("Choose a World", 150)};
        for (u32 i = 0; i < rows; i++)
            s.objects.push_back(Row("World", u8(i + 1), 200.0f + 26 * f32(i), {Pick(u8(i), args), On(kGoTo, carSelect)}));
        return ScriptBuilder::Write(b, s);
    }
    // Appends to b and then places it, so call it once per object; H() and Handle() need placed
    // and work only afterwards.
    void Build()
    {
        Screen paneS;
        paneS.objects = {Label("Vehicle", 100), Label("Select", 120), Label("Far below", 300), Row("Car", 1, 150)};
        Object deep;
        deep.type = IFACE_DEF_CHILD;
        deep.pos = {At(110)};
        paneS.objects.push_back(deep);
        pane = ScriptBuilder::Write(b, paneS);
        Screen car;
        car.id = carSelectId;
        Object p;
        p.type = IFACE_DEF_CHILD;
        p.role = 3;
        p.child = pane;
        p.pos = {At(200)};
        car.objects = {Label("Choose", 80), p};
        carSelect = ScriptBuilder::Write(b, car);
        battleWorld = WorldSelect(battleRows, battleArgs);
        dragWorld = WorldSelect(2, true);

        Screen battleS;
        battleS.objects = {Label("Battle", 150), Row("Rounds", 1, 200)};
        // The way on belongs to the screen, under key 0, and the Rounds row itself does nothing.
        // The world select is therefore found through the header's events, not through a row.
        battleS.events = {On(kGoTo, battleWorld, 0)};
        battle = ScriptBuilder::Write(b, battleS);
        Screen dragS;
        Object laps = Row("Laps", 1, 200), opponents = Row("Opponents", 2, 230), go = Row("Go", 3, 260);
        // The links hold record numbers and form the chain 1, 2, 3 in both directions. Taking
        // Opponents out would mean linking Laps on to 3 and Go back to 1.
        laps.next[1] = 2;
        opponents.next[0] = 1;
        opponents.next[1] = 3;
        go.next[0] = 2;
        dragS.objects = {Label("Drag Race", 150), laps, opponents, Label("3", 230), go};
        // Sits under the same key as the go-to and ahead of it in the list, so a search for the
        // way on must look past the first event.
        Event set = On(kActions, -1, 0);
        ScriptBuilder::Action a;
        a.type = 2;
        a.code = 307;
        a.value = IfaceVarValue{1, 0, 0};
        set.actions = {a};
        dragS.events = {set, On(kGoTo, dragWorld, 0)};
        drag = ScriptBuilder::Write(b, dragS);
        Screen oneS;
        oneS.objects = {Label("One Player", 150), Row("Drag Race", 1, 200, {On(kGoTo, drag)}),
                        Row("Battle", 2, 223, {On(kGoTo, battle)})};
        one = ScriptBuilder::Write(b, oneS);

        Screen s;
        // This menu has no Multi-Player row, and of its rows only One Player has a target; the
        // others keep the default kNothing.
        s.objects = {Label("Main Menu", 150), Row("One Player", 1, 198, {On(kGoTo, one)}), Row("Load Game", 2, 224),
                     Row("Save Game", 3, 250), Row("Options", 4, 276), Row("Extras", 5, 302),
                     Row("Exit to Desktop", 6, 328)};
        main = ScriptBuilder::Write(b, s);
        placed = std::make_unique<ScriptBuilder::Placed>(b);
    }
    InterfaceHeader* H(u32 at) const { return placed->At<InterfaceHeader>(at); }
    u32 Handle(u32 at) const { return placed->Handle(at); }
};

class MultiPlayer : public MenuPatch {
protected:
    // Progressions 5 and 7 each with one level on a world; `dragWorld` need not exist.
    void UseWorlds(const char* dragWorld)
    {
        // Eight scripts make indexes 5 and 7 valid. Every script gets MpArena, and script 5 gets
        // dragWorld as a second level, so it still has a world with a file when dragWorld has
        // none.
        std::vector<ProgWriter::Script> scripts(8);
        for (ProgWriter::Script& one : scripts)
            one.levels.push_back(ProgWriter::Level{"MpArena"});
        scripts[5].levels.push_back(ProgWriter::Level{dragWorld});
        ASSERT_TRUE(TestEnv::WriteFile(DataPath() + "/mparena.qgc", std::vector<u8>(16)));
        // Gives back the pack of an earlier call or of the base fixture before its slot number is
        // overwritten.
        if (mcpSlot_ >= 0)
            FileStreaming_ReleaseDataPack(u32(mcpSlot_), DATAPACK_MUSIC);
        PackWriter::Archive a(PackWriter::Layout::PC);
        ProgWriter::WriteMcp(a.AddPack(DATAPACK_MUSIC, 2), scripts);
        // A new name on each call keeps the load from meeting an earlier pack of the same name.
        // The counter is static, so it runs on across tests.
        const std::string stem = "mpmcp" + std::to_string(++s_stems);
        ASSERT_TRUE(PackWriter::WriteArchive(DataPath(), stem, a));
        mcpSlot_ = FileStreaming_LoadDataPack(stem.c_str(), DATAPACK_MUSIC, 2, 0);
        ASSERT_GE(mcpSlot_, 0);
        DataPack* pack = FileStreaming_InitializeDataPack(u32(mcpSlot_), DATAPACK_MUSIC, 2);
        // The record is then copied over the one the settings hold, so its address stays the same
        // while its references lead into the new pack. That pack has to stay loaded for as long as
        // the record is used.
        const MCP* fresh = pack ? static_cast<const MCP*>(DataPack_GetScript(pack, 0)) : nullptr;
        ASSERT_NE(fresh, nullptr);
        *GameSettings_GetMCP() = *fresh;
    }
    static inline int s_stems = 0;
};



// The online screens built from the menus above, with online play over the
// fake transport; screens a test shows are released after it.
class OnlineScreens : public MultiPlayer {
protected:
    void SetUp() override
    {
        // The order counts: the worlds must be in the record before the main menu is opened,
        // because opening it is what builds the online screens, as the ASSERT below confirms.
        MultiPlayer::SetUp();
        UseWorlds("MpArena");
        menus_.Build();
        Open(menus_.H(menus_.main));
        ASSERT_NE(Screen(ONLINE_SCREEN_ONLINE)->numLines, 0u) << "the online screens are built";
        OnlineFake::Install();
    }
    void TearDown() override
    {
        // Online play ends while the fake transport is still installed. The screens are released
        // before the base class tears down the interface's surroundings.
        Port_OnlineEnd();
        StandIn_SetOnline(0);
        OnlineFake::Remove();
        for (s32 slot : open_)
            if (g_interface[slot].count)
                InterfaceManager_ReleaseInterface(slot);
        MultiPlayer::TearDown();
    }
    static PortMenu::OnlineScreen* Screen(PortOnlineScreen n)
    {
        // The header is the screen record's first member.
        return reinterpret_cast<PortMenu::OnlineScreen*>(Port_MenuOnlineScreen(n));
    }
    s32 Show(InterfaceHeader* h)
    {
        // A refused screen isn't asserted on: the caller gets the negative slot, and only opened
        // ones are kept for TearDown.
        const s32 slot = InterfaceManager_Create(h, nullptr, nullptr);
        if (slot >= 0)
            open_.push_back(slot);
        return slot;
    }

    // Holds the memory of the screens that tests show. As a member it outlives TearDown, which
    // releases those screens first.
    OnePlayer menus_;
    std::vector<s32> open_;
};

} // namespace
