// The menu patcher on writer-made menus: the main menu's added rows, links and
// layout, the quit and memory-card screens, the pause menu in multi-player,
// the Options additions and the graphics screen, the go-to shortcuts of the
// memory-card screens, and the Multi-Player screens built from One Player's.
#include <gtest/gtest.h>

#include <bit>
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
#include "testland.h"
#include "port_menu_local.h"

using ScriptBuilder::Event;
using ScriptBuilder::Object;
using ScriptBuilder::Screen;
#include "menu_fixture.h"

namespace {

TEST_F(MenuPatch, MainMenuVariants)
{
    struct Case {
        const char* name;
        MenuSpec spec;
        bool original;
        u32 added;          // rows added
        const char* log;    // a line the patch writes; null none expected
    };
    // A menu that already has its rows is still relinked, one without an exit row gains Quit Game,
    // and one without a quit screen goes without it. The switch for the original menu leaves even
    // the links alone.
    const Case cases[] = {
        {"both rows: relink only", {true, true, true, true}, false, 0, nullptr},
        {"no exit: Quit Game", {true, true, false, true}, false, 1, "menu: main menu var 0 max 5 -> 7"},
        {"no quit screen", {true, true, false, false}, false, 0, "menu: quit screen not found, no Quit Game entry"},
        {"original menu", {true, true, false, true}, true, 0, nullptr},
        {"no multi-player screen", {false, false, true, true}, false, 0,
         "menu: multi-player screens not found, no online menus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Menus m(c.spec);
        InterfaceHeader* h = m.H(m.main);
        // The patch gives the menu a new object table and leaves the pack's in place, so a changed
        // handle shows that it ran even when no row was added.
        const u32 before = h->numObjects, objects = h->objects.v;
        // Must be set before the menu is created, and is cleared at the end of the case so that
        // the next one is patched again.
        if (c.original)
            setenv("ZOLT_ORIGINAL_MAINMENU", "1", 1);
        TestEnv::LogCapture log;
        Open(h);
        EXPECT_EQ(h->numObjects, before + c.added);
        // Cases without a line make no check on the log.
        if (c.log) {
            EXPECT_EQ(log.Count(c.log), 1);
        }
        EXPECT_EQ(h->objects.v == objects, c.original);
        if (c.original) {
            EXPECT_FLOAT_EQ(Y(h, "One Player"), 198);
            EXPECT_EQ(RecOf(h, "One Player")->next[0], 0);
        }

        // A second creation while the pack stays loaded changes nothing.
        const u32 patched = h->objects.v;
        // The count alone would not show a second patch that only relinks, so the handle of the
        // table is compared too.
        Open(h);
        EXPECT_EQ(h->objects.v, patched);
        EXPECT_EQ(h->numObjects, before + c.added);
        unsetenv("ZOLT_ORIGINAL_MAINMENU");
    }
}

TEST_F(MenuPatch, QuitGameRowLinksLayoutAndTheQuitScreen)
{
    Menus m(MenuSpec{true, true, false, true});
    InterfaceHeader* h = m.H(m.main);
    Open(h);

    const IfaceRecord* quit = RecOf(h, "Quit Game");
    ASSERT_NE(quit, nullptr);
    // The menu's own rows use ids up to 6, so the added row takes 7.
    EXPECT_EQ(quit->id, 7);
    EXPECT_EQ(FirstDef(quit)->target, m.Handle(m.quit));
    EXPECT_FLOAT_EQ(Y(h, "Quit Game"), 333);
    // The pack's rows move onto the tighter grid.
    EXPECT_FLOAT_EQ(Y(h, "One Player"), 195);
    // Row i, counted from 0, stands at 195 + 23 * i: Multi-Player at 218, Extras (i = 5) at 310
    // and Quit Game (i = 6) at 333.
    EXPECT_FLOAT_EQ(Y(h, "Multi-Player"), 218);
    EXPECT_FLOAT_EQ(Y(h, "Extras"), 310);
    // Up and down cycle over the seven kinds in order, the added row included.
    const char* order[] = {"One Player", "Multi-Player", "Load Game", "Save Game", "Options", "Extras", "Quit Game"};
    // next[0] is up and next[1] is down. Adding 6 modulo 7 steps back by one: for One Player, (0 +
    // 6) % 7 gives Quit Game. The links hold record ids and not places, which matters because
    // Multi-Player is second on screen but has id 6.
    for (u32 i = 0; i < 7; i++) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(RecOf(h, order[i])->next[0], RecOf(h, order[(i + 6) % 7])->id);
        EXPECT_EQ(RecOf(h, order[i])->next[1], RecOf(h, order[(i + 1) % 7])->id);
    }
    // The Multi-Player row gets its own record copy, still with its id.
    EXPECT_EQ(RecOf(h, "Multi-Player")->id, 6);
    EXPECT_EQ(FirstDef(RecOf(h, "Multi-Player"))->target, m.Handle(m.mp));

    InterfaceHeader* q = m.H(m.quit);
    for (const char* row : {"Yes, Quit", "No"}) {
        SCOPED_TRACE(row);
        const IfaceRecord* r = RecOf(q, row);
        // The pack gives each of these rows a single event. The patch adds one for the start
        // button that shares the first one's definition, so both buttons do the same thing.
        ASSERT_EQ(r->events.count, 2u);
        const IfaceEvent* ev = r->events.events.get();
        EXPECT_EQ(ev[0].type, IFACE_EVENT_A);
        EXPECT_EQ(ev[1].type, IFACE_EVENT_START);
        EXPECT_EQ(ev[0].def.v, ev[1].def.v);
    }
    EXPECT_STREQ(TextOf(Menus::Objs(q)[1]), "Warning:|Any unsaved progress will be lost.");
    // The row chosen as the screen opens (the lowest record id) is the one
    // that says No and goes back; the other says Yes, Quit and quits.
    EXPECT_LT(RecOf(q, "No")->id, RecOf(q, "Yes, Quit")->id);
    EXPECT_EQ(FirstDef(RecOf(q, "No"))->type, kBack);
    EXPECT_EQ(FirstDef(RecOf(q, "Yes, Quit"))->type, kSystemReset);
    // The warning breaks at its "|" in a box that stays inside the screen.
    const IfaceObjectDef& warning = Menus::Objs(q)[1];
    const IfaceText* t = Port_Resolve<IfaceText>(warning.sub);
    EXPECT_EQ(t->paragraph, 1);
    EXPECT_EQ(t->align, 1);
    EXPECT_GT(t->width, 0);
    // The box may be at most 592 wide, which leaves 48 of the screen's 640 free.
    EXPECT_LE(t->width, 640 - 48);
    EXPECT_GT(t->height, 0);
}

// A row the pack places anywhere (far off, at no number) stays where it is; the others still move.
TEST_F(MenuPatch, MainMenuRowsOffTheGridStay)
{
    // None of these can be turned into a row number: the large ones are far outside an integer's
    // range and the last two are not finite. The patch has to test the value before it converts
    // it.
    for (const f32 y : {-6.5e36f, 6.5e36f, NAN, -INFINITY}) {
        SCOPED_TRACE(y);
        Menus m(MenuSpec{true, true, false, true});
        InterfaceHeader* h = m.H(m.main);
        const IfaceObjAnim* a = Port_Resolve<IfaceObjAnim>(Menus::Objs(h)[Find(h, "Extras")].anim.v);
        // Written into the pack's own animation key before the menu is opened, as the patch reads
        // the positions at creation.
        Port_Resolve<KeyScale>(a->pos.keys)->v.y = y;
        Open(h);
        EXPECT_FLOAT_EQ(Y(h, "One Player"), 195);
        EXPECT_FLOAT_EQ(Y(h, "Options"), 287);
        // The bits are compared because NaN is not equal to itself. This also shows that the value
        // was not rewritten.
        EXPECT_EQ(std::bit_cast<u32>(Y(h, "Extras")), std::bit_cast<u32>(y));
    }
}

TEST_F(MenuPatch, AConfirmRowWithTwoEventsKeepsThem)
{
    // The last flag gives the Yes row two events already in the pack. Adding the start event again
    // would make three, so the patch must leave that row's list as it is.
    Menus m(MenuSpec{true, true, false, true, true});
    Open(m.H(m.main));
    InterfaceHeader* q = m.H(m.quit);
    const IfaceRecord* yes = RecOf(q, "Yes, Quit");
    ASSERT_EQ(yes->events.count, 2u);
    EXPECT_EQ(yes->events.events.get()[1].type, IFACE_EVENT_START);
    EXPECT_EQ(RecOf(q, "No")->events.count, 2u) << "the one-event row is still patched";
}

TEST_F(MenuPatch, CardScreensStartPastTheSlotChoice)
{
    // The switch for the original main menu covers the main menu's look and rows, not the card
    // screens, so both passes expect the same results.
    for (bool original : {false, true}) {
        SCOPED_TRACE(original);
        Menus m(MenuSpec{});
        if (original)
            setenv("ZOLT_ORIGINAL_MAINMENU", "1", 1);
        // The card screens are recognised by way of the main menu, so it has to be created before
        // them.
        Open(m.H(m.main));
        // Both variables are cleared first, so the 1s read below can only come from opening the
        // screen.
        GameSettings_SetCodeVariable(503, 0, 0);
        GameSettings_SetCodeVariable(504, 0, 0);
        InterfaceHeader* load = m.H(m.load);
        Open(load);
        EXPECT_EQ(GameSettings_GetCodeVariable(503, 0), 1u);
        EXPECT_EQ(GameSettings_GetCodeVariable(504, 0), 1u);
        const IfaceVar* phase = Port_Resolve<IfaceVar>(load->vars.get()->vars.v);
        // The screen's first variable starts at 1 instead of 0, which is the step after the slot
        // choice.
        EXPECT_EQ(phase->offset, 1);
        // The hint keeps a condition list, but one with no entries.
        const IfaceConditionList* hint = Port_Resolve<IfaceConditionList>(Menus::Objs(load)[2].conditions.v);
        ASSERT_NE(hint, nullptr);
        EXPECT_EQ(hint->count, 0u);
        const IfaceEventDef* back = FirstDef(RecOf(load, "Back"));
        // Back now leaves the screen directly. The event carries nothing else to change, as there
        // is no slot choice left to step back to.
        EXPECT_EQ(back->type, kBack);
        EXPECT_EQ(back->id, 1);
        EXPECT_EQ(back->numMods, 0u);
        // The save screen is the child of the Save Game row's one-object screen.
        Open(m.H(m.save));
        EXPECT_EQ(Port_Resolve<IfaceVar>(Port_Resolve<IfaceVarList>(m.H(m.save)->vars.v)->vars.v)->offset, 1);
        unsetenv("ZOLT_ORIGINAL_MAINMENU");
    }
}

TEST_F(MenuPatch, EventTargetsSaveAndLoadAtOnce)
{
    Menus m(MenuSpec{});
    const u32 reminder = m.Handle(m.reminder), load = m.Handle(m.load), main = m.Handle(m.main);
    const u32 loading = m.Handle(m.loadProgress), saving = m.Handle(m.saveProgress);
    EXPECT_EQ(Port_MenuEventTarget(0), 0u);
    // From here on the event targets are handled; until the main menu has been created they pass
    // unchanged.
    Open(m.H(m.main));
    const std::string file = std::string(getenv("ZOLT_PREF_DIR")) + "/memcardA";

    // Load Game with no save on the card stays; a failed load goes on to the game's screen.
    EXPECT_EQ(Port_MenuEventTarget(load), 0u);
    EXPECT_EQ(Port_MenuEventTarget(loading), loading);
    // Saving works on the fresh card and goes back to the main menu; then loading does too.
    Open(m.H(m.save)); // as the save screen opens: device and slot 1
    const s32 name[10] = {0, 1, 2, 36, 36, 36, 36, 36, 36, 36};
    GameSettings_SetSaveGameName(name);
    // Set beforehand to show that saving clears it.
    g_bMemoryCardFKHack = 1;
    // This call does the saving itself and answers with the main menu, so the progress screen is
    // never visited. The two checks after it depend on the file it leaves.
    EXPECT_EQ(Port_MenuEventTarget(saving), main);
    EXPECT_EQ(g_bMemoryCardFKHack, 0);
    EXPECT_EQ(Port_MenuEventTarget(load), load);
    EXPECT_EQ(Port_MenuEventTarget(loading), main);

    // The reminder saves only with unsaved changes, and always goes to the main menu.
    for (u32 changed : {0u, 1u}) {
        SCOPED_TRACE(changed);
        // The card is emptied before each pass, so that a save left by the pass before cannot be
        // taken for a new one.
        TestEnv::Run("rm -rf '" + file + "' && mkdir -p '" + file + "'");
        // The card was changed behind the game's back, so both flags ask for its state and its
        // file list to be read again.
        g_bRefreshMC = g_bRefreshMC_FileList = 1;
        GameSettings_SetCodeVariable(202, 0, changed);
        EXPECT_EQ(Port_MenuEventTarget(reminder), main);
        // With variable 202 at 0 nothing may be written and the card stays empty; with 1 a save
        // must be found there.
        EXPECT_EQ(GameSettings_GetMemoryCardStatus(1, 1) == 1, changed == 1);
    }
    // Anything else passes unchanged.
    EXPECT_EQ(Port_MenuEventTarget(m.Handle(m.options)), m.Handle(m.options));
}

TEST_F(MenuPatch, EventTargetsPassBeforeTheMainMenuIsKnown)
{
    // The main menu is known for the rest of a process once created: a fresh one has never seen it.
    const TestEnv::FreshRun run = TestEnv::RunFresh("before", {}, [] {
        Menus m(MenuSpec{});
        // Options is opened here and not the main menu, so a screen has been created while the
        // main menu is still unknown. Load then passes as it is, even with no save, where the test
        // above gets 0.
        Open(m.H(m.options));
        EXPECT_EQ(Port_MenuEventTarget(m.Handle(m.reminder)), m.Handle(m.reminder));
        EXPECT_EQ(Port_MenuEventTarget(m.Handle(m.load)), m.Handle(m.load));
    });
    EXPECT_TRUE(run.ran);
}

// A pause menu: Resume, Save, Options, Controls, Quit, rows stepping 30 apart.
struct Pause {
    // The screen is written into b first, at the offset kept in at. Only then is placed made from
    // the finished bytes, and H finds the header in it by that offset.
    PackWriter::Blob b;
    u32 at;
    std::unique_ptr<ScriptBuilder::Placed> placed;
    Pause()
    {
        Screen s;
        s.objects = {Label("Paused", 100)};
        const char* rows[] = {"Resume", "Save", "Options", "Controls", "Quit"};
        for (u8 i = 0; i < 5; i++) {
            Object o = Row(rows[i], u8(i + 1), 150.0f + 30 * i);
            // Row i has id i + 1. Up goes to id i and wraps from the first row to 5; down goes to
            // i + 2 and wraps from the last row to 1. Save (i = 1) has id 2 and links to 1 and 3.
            o.next[0] = u8(i == 0 ? 5 : i);
            o.next[1] = u8(i == 4 ? 1 : i + 2);
            s.objects.push_back(o);
        }
        at = ScriptBuilder::Write(b, s);
        placed = std::make_unique<ScriptBuilder::Placed>(b);
    }
    InterfaceHeader* H() const { return placed->At<InterfaceHeader>(at); }
};

TEST_F(MenuPatch, PauseMenuLosesSaveOnlyInMultiPlayer)
{
    Pause p;
    InterfaceHeader* h = p.H();
    // The handle of the pack's own table, which shows below whether the menu is patched or
    // restored.
    const u32 pack = h->objects.v;
    Open(h);
    EXPECT_EQ(h->objects.v, pack) << "offline in a one-player progression";

    StandIn_SetOnline(1);
    Open(h);
    ASSERT_NE(h->objects.v, pack);
    // Save is object 2, after the title and Resume. It stays in the table, switched off and
    // without a record, so the objects behind it keep their places.
    const IfaceObjectDef& save = Menus::Objs(h)[2];
    EXPECT_EQ(save.active, 0);
    EXPECT_EQ(save.record.v, 0u);
    // The links close over the gap: Resume (1) goes down to Options (3), and Options goes up to
    // Resume.
    EXPECT_EQ(RecOf(h, "Resume")->next[1], 3);
    EXPECT_EQ(RecOf(h, "Options")->next[0], 1);
    // The rows below Save each move up by one step of 30: Options from 210 to 180, Controls from
    // 240 to 210 and Quit from 270 to 240.
    EXPECT_FLOAT_EQ(Y(h, "Options"), 180);
    EXPECT_FLOAT_EQ(Y(h, "Controls"), 210);
    EXPECT_FLOAT_EQ(Y(h, "Quit"), 240);

    StandIn_SetOnline(0);
    Open(h);
    EXPECT_EQ(h->objects.v, pack) << "restored at the next creation";
    // The progression alone is enough to drop Save, even offline. It is a global, so it is put
    // back to -1 for the tests that follow.
    g_GameProgressionID = 7;
    Open(h);
    EXPECT_NE(h->objects.v, pack) << "a multi-player battle";
    g_GameProgressionID = -1;
}

TEST_F(MenuPatch, OptionsGainHandlingAndGraphics)
{
    struct Case {
        const char* name;
        bool sound;
        u32 total;
        u8 clash;
        bool patched;
        const char* log;
    };
    // In sound mode the screen is recognised with 40 objects and left alone with 39. A record that
    // already uses id 9 also stops the patch, because two rows with one id could not be told
    // apart.
    const Case cases[] = {
        {"plain", false, 30, 0, true, "menu: graphics screen built (resolution, display, vsync, max fps, gamma, fov)"},
        {"sound mode, 40 objects", true, 40, 0, true, nullptr},
        {"sound mode, 39 objects", true, 39, 0, false, nullptr},
        {"record id 9 clash", false, 30, 9, false, "menu: Options object 24 has record id 9, no Graphics entry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options o(c.sound, c.total, c.clash);
        InterfaceHeader* h = o.H();
        const u32 n = h->numObjects;
        TestEnv::LogCapture log;
        Open(h);
        if (c.log) {
            EXPECT_EQ(log.Count(c.log), 1);
        }
        // Handling and Graphics bring five objects between them. A refused screen must keep its
        // count, as half a patch would be worse than none.
        ASSERT_EQ(h->numObjects, c.patched ? n + 5 : n);
        if (!c.patched)
            continue;
        // Sound mode has one row more, so its grid is tighter and starts higher. Graphics then
        // stands at 191.5 + 7 * 21 = 338.5, and at 195 + 6 * 23 = 333 without it.
        const f32 first = c.sound ? 191.5f : 195, step = c.sound ? 21.0f : 23;
        EXPECT_FLOAT_EQ(Y(h, "Controller"), first);
        EXPECT_FLOAT_EQ(Y(h, "SFX"), first + (c.sound ? 5 : 4) * step);
        EXPECT_FLOAT_EQ(Y(h, "Handling"), first + (c.sound ? 6 : 5) * step);
        EXPECT_FLOAT_EQ(Y(h, "Graphics"), first + (c.sound ? 7 : 6) * step);
        const IfaceRecord* handling = RecOf(h, "Handling");
        EXPECT_EQ(handling->id, 11);
        // Handling is put in after SFX: SFX leads down to 11, Handling on to 8, and Controller
        // goes up to 8, so the list still closes in a circle.
        EXPECT_EQ(handling->next[0], 5);
        EXPECT_EQ(handling->next[1], 8);
        EXPECT_EQ(RecOf(h, "SFX")->next[1], 11);
        EXPECT_EQ(RecOf(h, "Controller")->next[0], 8);
        const IfaceVarList* vars = h->vars.get();
        ASSERT_EQ(vars->count, 4u);
        const IfaceVar* v = vars->vars.get();
        EXPECT_EQ(v[3].code.get()->id, 4112u);
        // The row variable must be able to hold the highest record id, which is now Handling's 11.
        EXPECT_EQ(v[0].max, 11);

        // The handling row writes code variable 4112 as it changes.
        g_generalGameSettings.audio.handling = 0;
        const IfaceEventDef* act = FirstDef(handling);
        ASSERT_EQ(act->type, kActions);
        // The code variable sits at the end of a chain: the event's target is an action list, its
        // first action points to a code action, and that names the variable.
        const IfaceAction* a = Port_Resolve<IfaceAction>(Port_Resolve<IfaceActionList>(act->target)->actions.v);
        EXPECT_EQ(Port_Resolve<IfaceCodeVar>(Port_Resolve<IfaceCodeAction>(a->data)->code.v)->id, 4112u);

        // The Graphics entry leads to the built screen; it opens (twice) and applies on each close.
        InterfaceHeader* gfx = Port_Resolve<InterfaceHeader>(FirstDef(RecOf(h, "Graphics"))->target);
        ASSERT_NE(gfx, nullptr);
        // n was taken before the patch, so the graphics screen is measured against the pack's
        // Options screen and not against the one with the added rows.
        EXPECT_EQ(gfx->numObjects, n + (c.sound ? 8 : 12));
        for (const char* row : {"Resolution", "Display", "VSync", "Max FPS", "Gamma", "FOV"})
            EXPECT_GE(Find(gfx, row), 0) << row;
        // The graphics screen keeps the 195 and 23 grid even when Options itself uses the tighter
        // one; its sixth row is at 195 + 115 = 310.
        EXPECT_FLOAT_EQ(Y(gfx, "Resolution"), 195);
        EXPECT_FLOAT_EQ(Y(gfx, "Display"), 218);
        EXPECT_FLOAT_EQ(Y(gfx, "FOV"), 310);
        EXPECT_EQ(RecOf(gfx, "Gamma")->id, 9);
        // A row's value is the object straight after its label, which the next test relies on too.
        EXPECT_EQ(Menus::Objs(gfx)[Find(gfx, "FOV") + 1].role, 106);
        Open(gfx);
        // Opening the Options screen again changes nothing.
        const u32 patched = h->objects.v;
        Open(h);
        EXPECT_EQ(h->objects.v, patched);
    }
}

TEST_F(MenuPatch, GraphicsModesFillTheResolutionList)
{
    Options o(false, 30);
    Open(o.H());
    InterfaceHeader* gfx = Port_Resolve<InterfaceHeader>(FirstDef(RecOf(o.H(), "Graphics"))->target);
    const IfaceObjectDef& value = Menus::Objs(gfx)[Find(gfx, "Resolution") + 1];
    const IfaceVar* vars = Port_Resolve<IfaceVar>(gfx->vars.get()->vars.v);
    // The list is filled each time the screen opens. The second pass shows that it is filled anew
    // and does not grow.
    for (int pass = 0; pass < 2; pass++) {
        Open(gfx);
        const IfaceStringList* list = Port_Resolve<IfaceStringList>(Port_Resolve<IfaceText>(value.sub)->list.v);
        const s32 modes = Port_GfxModeCount();
        // Without any display mode the list still holds one text, "-", so there is something to
        // show. The highest choice is one less than the count: three modes give 0 to 2.
        ASSERT_EQ(list->count, u32(modes ? modes : 1));
        // There are two tables in between: texts leads to a table of handles, its first entry
        // leads to another, and the first entry there is the handle of the string.
        const u32* first = Port_Resolve<u32>(*Port_Resolve<u32>(list->texts));
        EXPECT_STREQ(Port_Resolve<const char>(*first), modes ? Port_GfxModeName(0) : "-");
        EXPECT_EQ(vars[1].max, modes ? modes - 1 : 0);
        EXPECT_EQ(vars[1].code.get()->id, 4096u);
    }
}

TEST_F(MultiPlayer, BuiltFromOnePlayersScreens)
{
    // The worlds have to exist before the main menu opens, since the multi-player lists are built
    // at that moment.
    UseWorlds("MpArena");
    OnePlayer o;
    o.Build();
    InterfaceHeader* h = o.H(o.main);
    const u32 n = h->numObjects;
    TestEnv::LogCapture log;
    Open(h);
    ASSERT_EQ(h->numObjects, n + 1);
    // The new row takes the second place on the grid, and Load Game moves one step down to 195 +
    // 46 = 241.
    EXPECT_FLOAT_EQ(Y(h, "Multi-Player"), 218);
    EXPECT_FLOAT_EQ(Y(h, "Load Game"), 241);
    EXPECT_EQ(RecOf(h, "Multi-Player")->id, 7);
    // The id of the added row is the next free one and not its place, so One Player leads down to
    // 7.
    EXPECT_EQ(RecOf(h, "One Player")->next[1], 7);

    // The row leads to the online chooser, whose Local row leads to the built list.
    InterfaceHeader* chooser = Port_Resolve<InterfaceHeader>(FirstDef(RecOf(h, "Multi-Player"))->target);
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(Port_MenuOnlineScreen(ONLINE_SCREEN_MAIN), h);
    ASSERT_NE(RecOf(chooser, "Local"), nullptr);
    InterfaceHeader* mp = Port_Resolve<InterfaceHeader>(FirstDef(RecOf(chooser, "Local"))->target);
    ASSERT_NE(mp, nullptr);
    Open(mp);
    EXPECT_GE(Find(mp, "Multi-Player"), 0);
    const IfaceRecord* dragRow = RecOf(mp, "Drag Race");
    const IfaceRecord* battleRow = RecOf(mp, "Battle");
    ASSERT_NE(dragRow, nullptr);
    ASSERT_NE(battleRow, nullptr);
    // The built list has two rows, so going up from the first and down from the last meet: Drag
    // Race leads to 2 and Battle to 1.
    EXPECT_EQ(dragRow->next[0], 2);
    EXPECT_EQ(battleRow->next[1], 1);

    // Battle: its world select sets progression 7 with the chosen level and opens the two-pane car select.
    InterfaceHeader* battle = Port_Resolve<InterfaceHeader>(FirstDef(battleRow)->target);
    Open(battle);
    // The battle screen goes on by an event of its own and not by a row's, so the world select is
    // read from the header's event list.
    InterfaceHeader* world = Port_Resolve<InterfaceHeader>(
        Port_Resolve<IfaceEventDef>(battle->events.events.get()[0].def.v)->target);
    ASSERT_NE(world, nullptr);
    Open(world);
    const IfaceObjectDef& second = Menus::Objs(world)[2];
    const IfaceRecord* r = second.record.get();
    const IfaceEvent* ev = r->events.events.get();
    // The order of the two events matters: the first sets the progression and the level, the
    // second opens the car select that depends on them.
    const IfaceEventDef* prog = ev[0].def.get();
    ASSERT_EQ(prog->type, kProgression);
    const u32* args = Port_Resolve<u32>(prog->args);
    // The progression is a fixed value and not read from a variable, so whatever One Player had
    // set cannot come through.
    EXPECT_EQ(Port_Resolve<IfaceVarValue>(args[0])->isVar, 0);
    EXPECT_EQ(Port_Resolve<IfaceVarValue>(args[0])->value, 7);
    EXPECT_EQ(Port_Resolve<IfaceVarValue>(args[1])->value, 1) << "the level is kept";
    InterfaceHeader* cars = Port_Resolve<InterfaceHeader>(ev[1].def.get()->target);
    ASSERT_NE(cars, nullptr);
    // The two-pane select is a screen of its own; the pack's car select stays as it is for One
    // Player.
    EXPECT_NE(cars, o.H(o.carSelect));
    ASSERT_EQ(cars->numObjects, 3u);
    const char* const titles[2] = {"First", "Second"};
    const f32 ys[2] = {155, 385};
    for (u32 p = 0; p < 2; p++) {
        SCOPED_TRACE(titles[p]);
        // Object 0 is not a pane. Objects 1 and 2 show the two halves, each listening to its own
        // input, 1 above and 2 below.
        const IfaceObjectDef& paneObj = Menus::Objs(cars)[p == 0 ? 1 : 2];
        EXPECT_EQ(paneObj.input, p + 1);
        EXPECT_FLOAT_EQ(Port_Resolve<KeyScale>(paneObj.anim.get()->pos.keys)->v.y, ys[p]);
        const InterfaceHeader* pane = paneObj.child->get();
        EXPECT_GE(Find(pane, titles[p]), 0);
        EXPECT_GE(Find(pane, "Player"), 0);
        EXPECT_EQ(Menus::Objs(pane)[2].active, 0) << "far below the Vehicle label";
        EXPECT_NE(Menus::Objs(pane)[2].conditions.v, 0u);
        EXPECT_NE(Menus::Objs(pane)[4].conditions.v, 0u) << "a child object";
    }
    Open(cars);

    // Drag Race: Opponents hidden, code variable 307 forced to 1, on to its own world select.
    InterfaceHeader* drag = Port_Resolve<InterfaceHeader>(FirstDef(dragRow)->target);
    Open(drag);
    EXPECT_EQ(Menus::Objs(drag)[2].active, 0);
    EXPECT_FLOAT_EQ(Y(drag, "Go"), 230);
    const IfaceEvent* dev = drag->events.events.get();
    // The first event forces the variable before the second one leaves the screen. The value is a
    // constant, so the hidden row cannot affect it.
    const IfaceEventDef* set = dev[0].def.get();
    const IfaceAction* act = Port_Resolve<IfaceAction>(Port_Resolve<IfaceActionList>(set->target)->actions.v);
    const IfaceVarValue* v = Port_Resolve<IfaceVarValue>(Port_Resolve<IfaceCodeAction>(act->data)->value.v);
    EXPECT_EQ(v->isVar, 0);
    EXPECT_EQ(v->value, 1);
    // The pack's drag world select must not be reached from here, as it would lead back into One
    // Player's screens.
    EXPECT_NE(dev[1].def.get()->target, o.Handle(o.dragWorld));

    // Creating the main menu again changes nothing more.
    Open(h);
    EXPECT_EQ(h->numObjects, n + 1);
}

TEST_F(MultiPlayer, BuildRefusals)
{
    struct Case {
        const char* name;
        u32 battleRows;
        bool battleArgs;
        u16 carSelectId;
        const char* dragWorld;
        u32 rows; // rows of the built list; 0 none built
        const char* log;
    };
    // The first three cases break something that the whole list needs, so no row is added to the
    // main menu. The last two lack worlds for Drag Race alone, so the list is built with Battle in
    // it. A world name that climbs out of the data folder is treated like a missing one.
    const Case cases[] = {
        {"five-row world select", 5, true, 8, "MpArena", 0, "menu: no multi-player screens to build from One Player's"},
        {"progression without arguments", 2, false, 8, "MpArena", 0,
         "menu: no multi-player screens to build from One Player's"},
        {"car select id 7", 2, true, 7, "MpArena", 0, "menu: no multi-player screens to build from One Player's"},
        {"missing drag world", 2, true, 8, "Gone", 1,
         "menu: no multi-player drag race worlds, no Drag Race in Multi-Player"},
        {"drag world outside the data", 2, true, 8, "../mparena", 1,
         "menu: no multi-player drag race worlds, no Drag Race in Multi-Player"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseWorlds(c.dragWorld);
        OnePlayer o;
        // These change the menus that Build writes, so they must be set before it.
        o.battleRows = c.battleRows;
        o.battleArgs = c.battleArgs;
        o.carSelectId = c.carSelectId;
        o.Build();
        InterfaceHeader* h = o.H(o.main);
        const u32 n = h->numObjects;
        TestEnv::LogCapture log;
        Open(h);
        EXPECT_EQ(log.Count(c.log), 1);
        EXPECT_EQ(h->numObjects, c.rows ? n + 1 : n);
        if (!c.rows)
            continue;
        InterfaceHeader* chooser = Port_Resolve<InterfaceHeader>(FirstDef(RecOf(h, "Multi-Player"))->target);
        InterfaceHeader* mp = Port_Resolve<InterfaceHeader>(FirstDef(RecOf(chooser, "Local"))->target);
        EXPECT_EQ(Find(mp, "Drag Race"), -1);
        EXPECT_NE(RecOf(mp, "Battle"), nullptr);
    }
}

TEST_F(MultiPlayer, TemplateAndListScreens)
{
    Screen t;
    // The first two labels share a height and both count as the title, as a text drawn twice in
    // one place would. The third is lower down and does not count. The rows are the three objects
    // with records.
    t.objects = {Label("Title", 100), Label("Title twin", 100), Label("Not a title", 120), Row("A", 1, 200),
                 Row("B", 2, 223), Row("C", 3, 246)};
    PackWriter::Blob b;
    const u32 at = ScriptBuilder::Write(b, t);
    ScriptBuilder::Placed placed(b);
    InterfaceHeader* h = placed.At<InterfaceHeader>(at);
    PortMenu::OnlineTemplate tpl;
    ASSERT_TRUE(PortMenu::OnlineTemplateOf(&tpl, h));
    EXPECT_EQ(tpl.numTitles, 2u);
    EXPECT_EQ(tpl.numRows, 3u);

    static PortMenu::OnlineScreen s;
    static InterfaceHeader target;
    const PortMenu::OnlineRow rows[] = {{"Go", &target}, {"Back", nullptr}};
    // Two text lines and two rows make four lines, one more than the template's three rows. The
    // template's six objects therefore grow to seven.
    PortMenu::BuildOnlineScreen(&s, tpl, "Online", 2, 2, rows);
    EXPECT_EQ(s.numLines, 4u);
    EXPECT_EQ(s.h.numObjects, 7u) << "one line past the template's rows";
    EXPECT_STREQ(TextOf(s.objs[0]), "Online");
    EXPECT_STREQ(TextOf(s.objs[1]), "Online");
    EXPECT_EQ(s.objs[s.lineObject[0]].record.v, 0u);
    // The second text line has no text yet and starts switched off.
    EXPECT_EQ(s.objs[s.lineObject[1]].active, 0);
    const IfaceRecord* go = s.objs[s.lineObject[2]].record.get();
    const IfaceRecord* back = s.objs[s.lineObject[3]].record.get();
    EXPECT_EQ(go->id, 1);
    // With two rows both directions from Go lead to Back. The text lines are not part of the
    // circle.
    EXPECT_EQ(go->next[0], 2);
    EXPECT_EQ(go->next[1], 2);
    EXPECT_EQ(back->next[1], 1);
    EXPECT_EQ(FirstDef(go)->target, Port_PtrToHandle(&target));
    // A row without a target becomes a plain back event.
    EXPECT_EQ(FirstDef(back)->type, kBack);
    EXPECT_FLOAT_EQ(Port_Resolve<KeyScale>(s.objs[s.lineObject[3]].anim.get()->pos.keys)->v.y,
                    195 + 23 * 3);

    // No title, or no row: no template.
    Screen noRows;
    // tpl still holds the good template from above, so the null header checked below shows that a
    // refusal clears it.
    noRows.objects = {Label("Title", 100)};
    PackWriter::Blob b2;
    const u32 at2 = ScriptBuilder::Write(b2, noRows);
    ScriptBuilder::Placed placed2(b2);
    EXPECT_FALSE(PortMenu::OnlineTemplateOf(&tpl, placed2.At<InterfaceHeader>(at2)));
    EXPECT_EQ(tpl.h, nullptr);
}


// testland's menus, as the game loads them: its master control record and
// its title menu pack read from the data folder.
class TestlandMenus : public MenuPatch {
protected:
    static void SetUpTestSuite()
    {
        MenuPatch::SetUpTestSuite();
        const std::string built = TestEnv::MakeTempDir("testland-menus");
        ASSERT_TRUE(Testland::Write(built));
        // Its archives beside the suite's, but for its record, which the tests read under a name and type
        // of their own (the suite's record keeps its slot).
        TestEnv::Run("cd '" + built + "' && for f in *.qpc; do [ \"$f\" = mcp.qpc ] || cp \"$f\" '" + DataPath() +
                     "'/; done");
        Testland::Build land = Testland::Archives(Testland::Default(), PackWriter::Layout::PC);
        PackWriter::Archive& mcp = land.Archive("mcp");
        // The type and id are the key under which the record is loaded again in SetUp, so the two
        // calls there must use the same pair.
        mcp.PackAt(0).type = DATAPACK_MUSIC;
        mcp.PackAt(0).id = 2;
        ASSERT_TRUE(PackWriter::WriteArchive(DataPath(), "tlmcp", mcp));
    }
    void SetUp() override
    {
        MenuPatch::SetUp();
        mcp_ = FileStreaming_LoadDataPack("tlmcp", DATAPACK_MUSIC, 2, 0);
        ASSERT_GE(mcp_, 0);
        DataPack* pack = FileStreaming_InitializeDataPack(u32(mcp_), DATAPACK_MUSIC, 2);
        const MCP* fresh = pack ? static_cast<const MCP*>(DataPack_GetScript(pack, 0)) : nullptr;
        // Checked before the copy below, which reads through the pointer.
        ASSERT_NE(fresh, nullptr);
        *GameSettings_GetMCP() = *fresh;
        // A fatal failure inside LoadTitle ends just that function; the wrapper makes it end SetUp
        // as well.
        ASSERT_NO_FATAL_FAILURE(LoadTitle());
    }
    void TearDown() override
    {
        ReleaseTitle();
        // The slot is still -1 if loading failed, and there is nothing to release then.
        if (mcp_ >= 0)
            FileStreaming_ReleaseDataPack(u32(mcp_), DATAPACK_MUSIC);
        MenuPatch::TearDown();
    }
    // A fresh copy of the pack: the patch writes some of its changes into the pack's records.
    void LoadTitle()
    {
        // The old pack has to go first, or the next load could find the copy that was already
        // patched.
        ReleaseTitle();
        title_ = FileStreaming_LoadDataPack(Testland::kMenus, DATAPACK_INTERFACE, Testland::kMenuTitle, 0);
        ASSERT_GE(title_, 0);
        DataPack* pack = FileStreaming_InitializeDataPack(u32(title_), DATAPACK_INTERFACE, 0);
        main_ = pack ? static_cast<InterfaceHeader*>(DataPack_GetScript(pack, 0)) : nullptr;
        ASSERT_NE(main_, nullptr);
    }
    void ReleaseTitle()
    {
        if (title_ >= 0)
            FileStreaming_ReleaseDataPack(u32(title_), DATAPACK_INTERFACE);
        // Without this the release would still be waiting when LoadTitle asks for the pack again.
        FileStreaming_HeartBeat(); // releases are carried out here
        title_ = -1;
        main_ = nullptr;
    }
    static InterfaceHeader* Target(const InterfaceHeader* h, const char* row)
    {
        // Null stands both for a row that is not there and for one without a target, so tests can
        // follow several screens in a row and check the end.
        const IfaceRecord* r = RecOf(h, row);
        return r ? Port_Resolve<InterfaceHeader>(FirstDef(r)->target) : nullptr;
    }
    s32 mcp_ = -1, title_ = -1;
    InterfaceHeader* main_ = nullptr;
};

TEST_F(TestlandMenus, TheTitleMenuIsPatchedOrKeptAsItIs)
{
    // Each pass loads the pack again, since the first one has already changed the card and Options
    // screens in it.
    for (bool original : {true, false}) {
        SCOPED_TRACE(original ? "original menu" : "patched");
        ASSERT_NO_FATAL_FAILURE(LoadTitle());
        InterfaceHeader* h = main_;
        const u32 n = h->numObjects, objects = h->objects.v;
        if (original)
            setenv("ZOLT_ORIGINAL_MAINMENU", "1", 1);
        TestEnv::LogCapture log;
        Open(h);
        EXPECT_EQ(h->objects.v == objects, original);
        ASSERT_EQ(h->numObjects, original ? n : n + 1) << "Quit Game added";
        EXPECT_EQ(Find(h, "Exit to Desktop"), -1);
        // The card screens are recognised either way: opening Load starts past the slot choice.
        InterfaceHeader* load = Target(h, "Load Game");
        ASSERT_NE(load, nullptr);
        GameSettings_SetCodeVariable(503, 0, 0);
        Open(load);
        EXPECT_EQ(GameSettings_GetCodeVariable(503, 0), 1u);
        // Options gain Handling and Graphics either way.
        InterfaceHeader* options = Target(h, "Options");
        // Counted after the main menu is open but before Options is, because Options is patched at
        // its own creation.
        const u32 optionObjects = options->numObjects;
        Open(options);
        EXPECT_EQ(options->numObjects, optionObjects + 5);
        EXPECT_GE(Find(options, "Graphics"), 0);
        // Nothing refused: the graphics screen's line, and the patched menu's row variable.
        EXPECT_EQ(log.Count("menu: "), original ? 1 : 2) << [&] {
            // Evaluated when the count is wrong: it lists every captured line, so the unexpected
            // one can be seen.
            std::string all;
            for (const auto& l : log.Lines())
                all += l.text + "\n";
            return all;
        }();
        if (original) {
            EXPECT_FLOAT_EQ(Y(h, "One Player"), 198);
            EXPECT_FLOAT_EQ(Y(h, "Extras"), 328);
            EXPECT_EQ(Target(h, "Multi-Player"), nullptr);
            // Cleared before leaving the pass early, as the patched pass comes next.
            unsetenv("ZOLT_ORIGINAL_MAINMENU");
            continue;
        }
        EXPECT_EQ(log.Count("menu: main menu var 0 max 6 -> 7"), 1);
        // The same grid as for the writer-made menu: 195 + 23 * i, with Quit Game as the seventh
        // row at 333.
        EXPECT_FLOAT_EQ(Y(h, "One Player"), 195);
        EXPECT_FLOAT_EQ(Y(h, "Multi-Player"), 218);
        EXPECT_FLOAT_EQ(Y(h, "Extras"), 310);
        EXPECT_FLOAT_EQ(Y(h, "Quit Game"), 333);
        EXPECT_FLOAT_EQ(Y(h, "Main Menu"), 120) << "the title is off the row grid";
        // The rows relinked in a cycle, Quit Game included.
        const char* order[] = {"One Player", "Multi-Player", "Load Game", "Save Game", "Options", "Extras", "Quit Game"};
        for (u32 i = 0; i < 7; i++) {
            SCOPED_TRACE(order[i]);
            EXPECT_EQ(RecOf(h, order[i])->next[0], RecOf(h, order[(i + 6) % 7])->id);
            EXPECT_EQ(RecOf(h, order[i])->next[1], RecOf(h, order[(i + 1) % 7])->id);
        }
        // Quit Game asks first; its confirmation quits on A or start.
        InterfaceHeader* quit = Target(h, "Quit Game");
        ASSERT_NE(quit, nullptr);
        EXPECT_GE(Find(quit, "Confirm Quit"), 0);
        const IfaceRecord* yes = RecOf(quit, "Yes, Quit");
        ASSERT_EQ(yes->events.count, 2u);
        EXPECT_EQ(FirstDef(yes)->type, kSystemReset);
        // Multi-Player leads to the online chooser, whose Local row leads to
        // the list built from One Player's: Drag Race and Battle.
        InterfaceHeader* chooser = Target(h, "Multi-Player");
        ASSERT_NE(chooser, nullptr);
        InterfaceHeader* mp = Target(chooser, "Local");
        ASSERT_NE(mp, nullptr);
        EXPECT_NE(RecOf(mp, "Drag Race"), nullptr);
        EXPECT_NE(RecOf(mp, "Battle"), nullptr);

        // A second creation while the pack stays loaded changes nothing.
        const u32 patched = h->objects.v;
        Open(h);
        EXPECT_EQ(h->objects.v, patched);
        EXPECT_EQ(h->numObjects, n + 1);
    }
}

TEST_F(TestlandMenus, MultiPlayerBattleLeadsToTheTwoPaneSelect)
{
    // This one call builds the whole multi-player branch, so the rows can be followed below
    // without opening the screens between.
    Open(main_);
    InterfaceHeader* battle = Target(Target(Target(main_, "Multi-Player"), "Local"), "Battle");
    ASSERT_NE(battle, nullptr);
    Open(battle);
    InterfaceHeader* world = Port_Resolve<InterfaceHeader>(
        Port_Resolve<IfaceEventDef>(battle->events.events.get()[1].def.v)->target);
    ASSERT_NE(world, nullptr);
    Open(world);
    // The arena is looked up by name, and the row's record then holds the same pair of events as
    // in the writer-made menu: progression first, go-to second.
    const s32 row = Find(world, Testland::kArena);
    ASSERT_GE(row, 0);
    const IfaceRecord* r = Port_Resolve<IfaceRecord>(Menus::Objs(world)[row].record.v);
    const IfaceEventDef* prog = FirstDef(r);
    ASSERT_EQ(prog->type, kProgression);
    EXPECT_EQ(Port_Resolve<IfaceVarValue>(Port_Resolve<u32>(prog->args)[0])->value, Testland::kProgressionMpBattle);
    InterfaceHeader* cars =
        Port_Resolve<InterfaceHeader>(Port_Resolve<IfaceEventDef>(r->events.events.get()[1].def.v)->target);
    ASSERT_NE(cars, nullptr);
    EXPECT_EQ(cars->id, 8);
    u32 panes = 0;
    for (u32 i = 0; i < cars->numObjects; i++)
        if (const IfaceObjectDef& d = Menus::Objs(cars)[i]; d.role == 3 && d.child) {
            const InterfaceHeader* pane = d.child->get();
            EXPECT_GE(Find(pane, panes ? "Second" : "First"), 0);
            // The counter goes up inside the check: the first pane found must have input 1 and the
            // second input 2. The title above was chosen with the value from before.
            EXPECT_EQ(d.input, ++panes);
        }
    EXPECT_EQ(panes, 2u);
    Open(cars);

    // Drag Race's copy hides its opponent count.
    InterfaceHeader* drag = Target(Target(Target(main_, "Multi-Player"), "Local"), "Drag Race");
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(Menus::Objs(drag)[Find(drag, "Opponents")].active, 0);
    // Opponents keeps its place in the table and its height, and Back moves up to stand exactly
    // there.
    EXPECT_FLOAT_EQ(Y(drag, "Back"), Y(drag, "Opponents"));
}

TEST_F(TestlandMenus, PauseMenuLosesSaveOnlineAndGetsItBack)
{
    PackWriter::Blob b;
    std::vector<u32> fonts; // the world's look: rows placed
    const u32 at = Testland::PauseMenu(b, &fonts);
    ScriptBuilder::Placed placed(b);
    InterfaceHeader* h = placed.At<InterfaceHeader>(at);
    const u32 pack = h->objects.v;
    // Read before the patch moves anything.
    const f32 saveY = Y(h, "Save");
    Open(h);
    EXPECT_EQ(h->objects.v, pack) << "offline";
    StandIn_SetOnline(1);
    Open(h);
    ASSERT_NE(h->objects.v, pack);
    EXPECT_EQ(Menus::Objs(h)[Find(h, "Save")].record.v, 0u);
    // Quit follows Save directly in this menu, so it takes over Save's height and Resume leads
    // down straight to it.
    EXPECT_FLOAT_EQ(Y(h, "Quit"), saveY);
    EXPECT_EQ(RecOf(h, "Resume")->next[1], RecOf(h, "Quit")->id);
    StandIn_SetOnline(0);
    Open(h);
    EXPECT_EQ(h->objects.v, pack) << "offline again";
}

} // namespace
