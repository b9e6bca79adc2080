// port_menu.cpp -- the menu patcher: every screen passes here before its slot
// opens, so the game's own menus gain the system's rows and screens (Quit
// Game, Multi-Player, the memory-card shortcuts) and lose the rows that do not
// apply (saving in multi-player). Go-to events ask it where they really lead.
#include <algorithm>
#include <cmath>

#include "game_settings.h"
#include "game_states.h"
#include "gfx_config.h"
#include "port_hud.h"
#include "port_menu_local.h"

namespace PortMenu {

// Set by FindCardScreens when the main menu is patched. While it is null, Port_MenuEventTarget
// returns each target unchanged.
InterfaceHeader* s_main;
InterfaceHeader* s_mpScreen;
InterfaceHeader* s_battleOptions;
InterfaceHeader* s_carSelect;
InterfaceHeader* s_carSelectSolo;
InterfaceHeader* s_joyrideCar;
InterfaceHeader* s_joyrideItem;
InterfaceHeader* s_olDrag;

namespace {

// The order matters twice: it indexes s_mainRowText, and PatchMainMenu links up and down in this
// order, not by the rows' places on the screen.
enum : u32 {
    MAIN_ONE_PLAYER,
    MAIN_MULTI_PLAYER,
    MAIN_LOAD,
    MAIN_SAVE,
    MAIN_OPTIONS,
    MAIN_EXTRAS,
    MAIN_EXIT,
    MAIN_NUM_ROWS
};
constexpr u32 MAIN_MAX_OBJECTS = 32;
constexpr u32 MAIN_MAX_MOVED = 16;
constexpr u32 PAUSE_MAX_OBJECTS = 64;
constexpr u32 PAUSE_MAX_MOVED = 4;
constexpr u32 BATTLE_MAX_OBJECTS = 48;
// WalkAdd drops further screens once this many are listed, so a screen beyond the limit is not
// found by FindScreen.
constexpr u32 WALK_MAX = 192;
// Cast to s32 this is -1, which RowTarget answers with null, so the entry of an absent row can be
// handed on without a test of its own.
constexpr u32 NO_ROW = 0xFFFFFFFFu;
constexpr s32 CODEVAR_SETTINGS_CHANGED = 202;
constexpr s32 CODEVAR_DEVICE = 503;
constexpr s32 CODEVAR_FILE_INDEX = 504;

const char* const s_mainRowText[MAIN_NUM_ROWS] = {"One Player", "Multi-Player", "Load Game", "Save Game",
                                                   "Options",    "Extras",       "Exit to Desktop"};
const char kQuitWarning[] = "Warning:|Any unsaved progress will be lost.";

// Each entry of row is an index into the menu's object array, or NO_ROW. PatchMainMenu works on
// its own copy of this struct and fills in the index of a row it adds.
struct MainMenu {
    u32 numObjects;
    u32 row[MAIN_NUM_ROWS];
};

// Patched headers and records point into this by handle, so it has static storage and must not
// move. Building a patch again overwrites the same copies.
struct Store {
    // One spare place is enough: FindMainMenu accepts a menu only if it already has the
    // Multi-Player or the Exit row, so PatchMainMenu adds at most one of the two. 32 objects
    // become at most 33.
    IfaceObjectDef mainObjs[MAIN_MAX_OBJECTS + 1];
    // One more than the moved rows can take, so an added Multi-Player row keeps its own copy.
    AnimCopy mainRowAnim[MAIN_MAX_MOVED + 1];
    TextCopy desktopText, multiText;
    RecordCopy desktopRec, mainMultiRec;
    AnimCopy desktopAnim;
    // First index: the row, "Yes, Quit" then "No". Second index: its A event, then the Start copy
    // of it.
    IfaceEvent quitEvents[2][2];
    u32 quitWarning;
    IfaceText quitText; // the warning's text record, laid out as a paragraph

    IfaceObjectDef pauseObjs[PAUSE_MAX_OBJECTS];
    RecordCopy pauseRecAbove, pauseRecBelow;
    AnimCopy pauseAnim[PAUSE_MAX_MOVED];

    IfaceObjectDef battleObjs[BATTLE_MAX_OBJECTS];
    RowHide battleHide;
};
Store s;

InterfaceHeader* s_loadScreen;
InterfaceHeader* s_saveScreen;
InterfaceHeader* s_loadProgress;
InterfaceHeader* s_saveProgress;
InterfaceHeader* s_reminder;
InterfaceHeader* s_pauseHeader;
// The handle of the pause menu's own object array, put back the next time that menu opens.
u32 s_pauseOriginal;
InterfaceHeader* s_battlePatched;
u32 s_battleOriginal;
// Serves as both queue and visited set for FindScreen. Each search starts it anew, so a test
// function passed to FindScreen must not start another search.
InterfaceHeader* s_walk[WALK_MAX];
u32 s_numWalk;

void Ready() { Built(&s, sizeof s); }

// ---------------------------------------------------------------------------
// Screen tests and the breadth-first search.

bool IsQuitScreen(InterfaceHeader* h)
{
    IfaceObjectDef* o = Objects(h);
    const s32 label = o ? FindText(o, h->numObjects, "Confirm Quit", 0) : -1;
    // The label has to be followed by another object. PatchQuitScreen depends on this when it
    // takes label + 1 without a check.
    if (label < 0 || u32(label) + 1 >= h->numObjects)
        return false;
    const IfaceObjectDef& next = o[label + 1];
    return DefText(next) && !next.record && FindText(o, h->numObjects, "Yes, Quit", 1) >= 0 &&
           FindText(o, h->numObjects, "No", 1) >= 0;
}

bool IsLoadProgress(InterfaceHeader* h)
{
    return FindText(h, "LOAD GAME", 0) >= 0 && FindText(h, "Continue without loading", 1) >= 0;
}

bool IsSaveNaming(InterfaceHeader* h) { return FindText(h, "NAME SAVED GAME", 0) >= 0; }

bool IsReminder(InterfaceHeader* h) { return FindTextPrefix(h, "Be sure to save") >= 0; }

void WalkAdd(InterfaceHeader* h)
{
    // Refusing screens already listed is what ends the search, as menus lead back to one another
    // in loops.
    if (!h || !h->objects || s_numWalk == WALK_MAX)
        return;
    for (u32 i = 0; i < s_numWalk; i++)
        if (s_walk[i] == h)
            return;
    s_walk[s_numWalk++] = h;
}

void WalkEvents(const void* owner, const IfaceEventList& list)
{
    const IfaceEvent* ev = EventsOf(owner, list);
    for (u32 i = 0; ev && i < list.count; i++) {
        const IfaceEventDef* d = DefOf(ev[i]);
        // EVENT_OPEN is followed here but not in EventTarget: the search wants every screen that
        // can be reached, while EventTarget wants where a row goes.
        if (d && (d->type == EVENT_GOTO || d->type == EVENT_OPEN || d->type == EVENT_GOTO_PARENT))
            WalkAdd(HeaderOf(d, d->target));
    }
}

// Tests the root first, then the screens its events, child objects and row records lead to,
// nearest first. Returns the first match, or null if there is none or the root is null or has no
// objects.
InterfaceHeader* FindScreen(InterfaceHeader* root, bool (*test)(InterfaceHeader*))
{
    s_numWalk = 0;
    WalkAdd(root);
    // WalkAdd appends to the list while this loop reads it, so s_numWalk has to be read again on
    // each round.
    for (u32 at = 0; at < s_numWalk; at++) {
        InterfaceHeader* h = s_walk[at];
        if (test(h))
            return h;
        WalkEvents(h, h->events);
        IfaceObjectDef* o = Objects(h);
        for (u32 i = 0; o && i < h->numObjects; i++) {
            WalkAdd(ChildOf(o[i]));
            if (const IfaceRecord* r = RecordOf(o[i]))
                WalkEvents(r, r->events);
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Restorable patches: the pause menu and the battle options.

s32 LastWithId(const IfaceObjectDef* o, u32 n, u32 skip, u8 id)
{
    // Should several records share the id, the last one wins. The skipped object is the row about
    // to be hidden, which must not be taken for its own neighbour. Gives -1 when nothing matches.
    s32 found = -1;
    for (u32 i = 0; i < n; i++) {
        const IfaceRecord* r = i != skip ? RecordOf(o[i]) : nullptr;
        if (r && r->id == id)
            found = s32(i);
    }
    return found;
}

// Works on a copy of the object array: hides Save, links the rows above and below it to each
// other, and closes the gap by moving the lower rows up. Any missing piece leaves the header with
// the pack's objects.
void PatchPauseMenu(InterfaceHeader* h)
{
    // The pack's array goes back first. Otherwise Save would stay hidden when the same menu opens
    // in single player, and the copy below would be made from itself.
    if (h == s_pauseHeader) {
        h->objects.v = s_pauseOriginal;
        s_pauseHeader = nullptr;
    }
    s32 progression = 0, sub = 0;
    StateProgressionManager_GetProgressionID(&progression, &sub);
    if (!Port_OnlineActive() && progression != PROGRESSION_MP_DRAG && progression != PROGRESSION_MP_BATTLE)
        return;
    IfaceObjectDef* pack = h->numObjects <= PAUSE_MAX_OBJECTS ? Objects(h) : nullptr;
    if (!pack)
        return;
    const u32 n = h->numObjects;
    s32 save = -1;
    bool resume = false;
    for (u32 i = 0; i < n; i++) {
        resume = resume || TextIs(pack[i], "Resume");
        if (pack[i].record && TextIs(pack[i], "Save"))
            save = s32(i);
    }
    const IfaceRecord* r = save >= 0 ? RecordOf(pack[save]) : nullptr;
    if (!resume || !r || !HasPos(pack[save]))
        return;
    // next[0] holds the id of the row above and next[1] that of the row below, so the neighbours
    // are found by id rather than by place in the array.
    const s32 above = LastWithId(pack, n, u32(save), r->next[0]);
    const s32 below = LastWithId(pack, n, u32(save), r->next[1]);
    if (above < 0 || below < 0 || !HasPos(pack[below]))
        return;
    Ready();
    std::copy(pack, pack + n, s.pauseObjs);
    IfaceObjectDef* o = s.pauseObjs;
    Hide(&o[save]);
    const IfaceRecord* ra = RecordOf(pack[above]);
    const IfaceRecord* rb = RecordOf(pack[below]);
    const u8 aboveId = ra->id, aboveUp = ra->next[0], belowId = rb->id, belowDown = rb->next[1];
    // With ids 1, 2 (Save) and 3, row 1 now goes down to 3 and row 3 goes up to 1. The outer links
    // keep their old values.
    CopyRecord(&s.pauseRecAbove, &o[above], aboveId, aboveUp, belowId);
    CopyRecord(&s.pauseRecBelow, &o[below], belowId, aboveId, belowDown);

    // Rows shift by the gap Save leaves. With Save at 200 and the next row at 226, the step is 26:
    // that row moves to 200, and one at 252 moves to 226. Positions are read from the pack, so
    // earlier moves don't add up.
    const f32 step = PosY(pack[below]) - PosY(pack[save]);
    s32 cur = below;
    for (u32 moved = 0; cur >= 0 && moved < PAUSE_MAX_MOVED; moved++) {
        const f32 y = PosY(pack[cur]);
        MoveTo(&s.pauseAnim[moved], &o[cur], y - step);
        const IfaceRecord* cr = RecordOf(pack[cur]);
        s32 next = -1;
        for (u32 i = 0; cr && i < n; i++) {
            const IfaceRecord* nr = s32(i) != cur ? RecordOf(pack[i]) : nullptr;
            // The chain follows the down links but takes a row only if it lies lower on the
            // screen. This stops it where the last row wraps round to the top.
            if (nr && nr->id == cr->next[1] && HasPos(pack[i]) && PosY(pack[i]) > y)
                next = s32(i);
        }
        cur = next;
    }
    s_pauseHeader = h;
    // Saved before the next line replaces the handle, or there would be nothing to restore.
    s_pauseOriginal = h->objects.v;
    h->objects = H32<IfaceObjectDef>::From(o);
}

// Hides "Opponents" while online play is active. As with the pause menu, the pack's array is
// restored on each opening before deciding again.
void PatchBattleOptions(InterfaceHeader* h)
{
    if (h == s_battlePatched) {
        h->objects.v = s_battleOriginal;
        s_battlePatched = nullptr;
    }
    if (h != s_battleOptions || !Port_OnlineActive() || h->numObjects > BATTLE_MAX_OBJECTS)
        return;
    IfaceObjectDef* pack = Objects(h);
    const s32 row = pack ? FindText(pack, h->numObjects, "Opponents", 1) : -1;
    if (row < 0)
        return;
    Ready();
    std::copy(pack, pack + h->numObjects, s.battleObjs);
    // A failure here leaves only the private copy changed; the header still names the pack's
    // objects.
    if (!HideRow(s.battleObjs, pack, h->numObjects, u32(row), &s.battleHide))
        return;
    s_battlePatched = h;
    s_battleOriginal = h->objects.v;
    h->objects = H32<IfaceObjectDef>::From(s.battleObjs);
}

// ---------------------------------------------------------------------------
// The quit and memory-card screens: changed where the pack has them.

// The warning as a paragraph, so that its "|" breaks the line and a line
// that would pass the screen's edges wraps: a text laid out on one line
// prints the whole warning across the screen. The box is centred on the
// text's own place, as wide as the screen lets it be there, and holds three
// lines of the text's font.
void WarnInParagraph(IfaceObjectDef& d, IfaceText* t)
{
    // Also ends a repeated call, since d.sub then names quitText, whose paragraph flag is already
    // set.
    if (t->paragraph)
        return;
    const IfaceObjAnim* a = Rec<IfaceObjAnim>(&d, d.anim.v);
    const KeyScale* k = a && a->pos.count ? Rec<KeyScale>(a, a->pos.keys) : nullptr;
    const f32 x = k ? k->v.x : 320.0f;
    // Half the box is the distance to the nearer screen edge, held to 64..320, less a margin of
    // 24. A text at x 200 gives 176, so the box is 352 wide and reaches from 24 to 376. At 320 the
    // width is 592.
    const f32 half = std::clamp(x < 320.0f ? x : 640.0f - x, 64.0f, 320.0f) - 24.0f;
    const IfaceFont* font = Rec<IfaceFont>(t, t->font.v);
    const u32 line = (font && font->charHeight ? font->charHeight : 16u) + 4u;
    s.quitText = *t;
    s.quitText.paragraph = 1;
    s.quitText.align = 1;
    s.quitText.width = u16(2.0f * half);
    s.quitText.height = u16(3 * line);
    s.quitText.lineSpacing = 4.0f;
    d.sub = H(&s.quitText);
}

// Both rows' records with the Start copy of their event; when "Yes, Quit" is
// the row chosen as the screen opens (the lower record id), the two rows
// trade their texts and events, so that the row chosen first says "No" and
// does what "No" did: a press of A or Start on a screen that opened does not
// end the program.
void PatchQuitRows(IfaceObjectDef* o, u32 n)
{
    const char* const rows[2] = {"Yes, Quit", "No"};
    IfaceRecord* rec[2] = {};
    IfaceText* text[2] = {};
    for (u32 k = 0; k < 2; k++) {
        const s32 i = FindText(o, n, rows[k], 1);
        IfaceRecord* r = i >= 0 ? RecordOf(o[i]) : nullptr;
        // Only a row with exactly one event, on A, qualifies. After patching it has two, so a
        // second pass leaves rec empty and can't swap the rows back.
        const IfaceEvent* ev = r && r->events.count == 1 ? EventsOf(r, r->events) : nullptr;
        if (!ev || ev->type != IFACE_EVENT_A || ev->def.v == 0)
            continue;
        s.quitEvents[k][0] = *ev;
        s.quitEvents[k][1] = *ev;
        s.quitEvents[k][1].type = IFACE_EVENT_START;
        r->events = IfaceEventList{2, {H(s.quitEvents[k])}};
        rec[k] = r;
        text[k] = Rec<IfaceText>(&o[i], o[i].sub);
    }
    // If both rows shared one text record, swapping would trade the events but not the labels, and
    // "No" would quit. Such a screen keeps its order, as does one where "No" already has the lower
    // id.
    if (!rec[0] || !rec[1] || !text[0] || !text[1] || text[0] == text[1] || rec[0]->id > rec[1]->id)
        return;
    // Events and strings have to trade together. Records, ids and positions stay where they are.
    std::swap(rec[0]->events, rec[1]->events);
    std::swap(text[0]->strings, text[1]->strings);
}

// Expects a header that IsQuitScreen has accepted; the label and the object after it are used
// without a check.
void PatchQuitScreen(InterfaceHeader* h)
{
    Ready();
    IfaceObjectDef* o = Objects(h);
    PatchQuitRows(o, h->numObjects);
    const s32 label = FindText(o, h->numObjects, "Confirm Quit", 0);
    IfaceText* t = Rec<IfaceText>(&o[label + 1], o[label + 1].sub);
    if (t) {
        s.quitWarning = H(kQuitWarning);
        // Must come before WarnInParagraph, which copies the whole text record and so takes the
        // new string along.
        t->strings = H32<u32>::From(&s.quitWarning);
        WarnInParagraph(o[label + 1], t);
    }
}

// Finds the screens that Port_MenuEventTarget and Port_MenuPatch recognise by pointer. One that
// isn't found stays null and matches nothing, so its shortcut is simply not taken; the log tells
// which.
void FindCardScreens(InterfaceHeader* h, const MainMenu& m)
{
    s_main = h;
    s_loadScreen = RowTarget(h, s32(m.row[MAIN_LOAD]));
    s_saveScreen = nullptr;
    if (InterfaceHeader* t = RowTarget(h, s32(m.row[MAIN_SAVE]))) {
        IfaceObjectDef* o = Objects(t);
        // The Save row leads to a screen that only wraps another: a single child object. The child
        // is the one that PatchCardScreen must change.
        if (o && t->numObjects == 1 && o[0].type == IFACE_DEF_CHILD_SYNC)
            s_saveScreen = ChildOf(o[0]);
    }
    s_loadProgress = FindScreen(h, IsLoadProgress);
    s_saveProgress = FirstRowTarget(FindScreen(h, IsSaveNaming));
    s_reminder = FindScreen(RowTarget(h, s32(m.row[MAIN_OPTIONS])), IsReminder);
    if (!s_loadScreen || !s_saveScreen || !s_loadProgress || !s_saveProgress || !s_reminder)
        Port_Log("menu: memory card screens: load %d, save %d, loading %d, saving %d, reminder %d\n",
                 s_loadScreen != nullptr, s_saveScreen != nullptr, s_loadProgress != nullptr,
                 s_saveProgress != nullptr, s_reminder != nullptr);
}

bool IsSlotText(const IfaceObjectDef& d)
{
    const char* t = DefText(d);
    return t && (strncmp(t, "Memory Card Slot", 16) == 0 || strncmp(t, " Memory Card Slot", 17) == 0);
}

// Skips the choice of a card slot. The variable that a slot row raises on A is taken as the
// screen's phase; the screen then starts at phase 1, and events that would step the phase down
// leave the screen instead.
void PatchCardScreen(InterfaceHeader* h)
{
    GameSettings_SetCodeVariable(CODEVAR_DEVICE, 0, 1);
    GameSettings_SetCodeVariable(CODEVAR_FILE_INDEX, 0, 1);
    IfaceObjectDef* o = Objects(h);
    const u32 n = o ? h->numObjects : 0;
    s32 lastSlot = -1, phase = -1;
    for (u32 i = 0; i < n; i++) {
        if (!IsSlotText(o[i]))
            continue;
        // The loop goes on after the phase is known, because the last slot's index is needed as
        // well.
        lastSlot = s32(i);
        const IfaceRecord* r = phase < 0 ? RecordOf(o[i]) : nullptr;
        const IfaceEvent* ev = r ? EventsOf(r, r->events) : nullptr;
        for (u32 e = 0; ev && e < r->events.count && phase < 0; e++) {
            const IfaceEventDef* d = ev[e].type == IFACE_EVENT_A ? DefOf(ev[e]) : nullptr;
            // The count comes from the pack, so one above 256 is treated as unreadable.
            const IfaceEventMod* m = d && d->numMods && d->numMods <= 256 ? Rec<IfaceEventMod>(d, d->mods.v, d->numMods) : nullptr;
            for (u32 k = 0; m && k < d->numMods && phase < 0; k++)
                if (m[k].delta > 0)
                    phase = m[k].var;
        }
    }
    if (lastSlot < 0 || phase < 0)
        return;
    u32 numVars = 0;
    IfaceVar* vars = VarsOf(h, &numVars);
    if (vars && u32(phase) < numVars)
        vars[phase].offset = 1;
    // Hides the first text after the slots that has neither a record nor a readable string, and
    // leaves later ones alone.
    for (u32 i = u32(lastSlot) + 1; i < n; i++)
        if (o[i].type == IFACE_DEF_TEXT && !o[i].record && !DefText(o[i])) {
            o[i].conditions = H32<IfaceConditionList>::From(HideAll());
            break;
        }
    for (u32 i = 0; i < n; i++) {
        const IfaceRecord* r = RecordOf(o[i]);
        const IfaceEvent* ev = r ? EventsOf(r, r->events) : nullptr;
        for (u32 e = 0; ev && e < r->events.count; e++) {
            IfaceEventDef* d = DefOf(ev[e]);
            // The events are changed in place. When the screen opens again they are of type
            // EVENT_BACK and are passed over here.
            if (!d || d->type != EVENT_NOTHING)
                continue;
            const IfaceEventMod* m = d->numMods && d->numMods <= 256 ? Rec<IfaceEventMod>(d, d->mods.v, d->numMods) : nullptr;
            bool back = false;
            for (u32 k = 0; m && k < d->numMods; k++)
                back = back || (m[k].var == phase && m[k].delta < 0);
            if (back) {
                d->type = EVENT_BACK;
                d->id = 1;
                // Without its modifiers the event goes back and no longer lowers the phase on the
                // way.
                d->numMods = 0;
                d->mods = {};
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The main menu.

bool FindMainMenu(InterfaceHeader* h, MainMenu* m)
{
    IfaceObjectDef* o = Objects(h);
    // A header that already shows mainObjs has been patched. Accepting it again would copy the
    // array onto itself and work from rows already moved.
    if (!o || o == s.mainObjs || h->numObjects > MAIN_MAX_OBJECTS || FindText(o, h->numObjects, "Main Menu", 0) < 0)
        return false;
    m->numObjects = h->numObjects;
    for (u32 i = 0; i < MAIN_NUM_ROWS; i++) {
        const s32 r = FindText(o, h->numObjects, s_mainRowText[i], 1);
        // A row counts only if it has a record, since the code that follows reads ids and events
        // from it.
        m->row[i] = r >= 0 && RecordOf(o[r]) ? u32(r) : NO_ROW;
    }
    for (u32 i : {MAIN_ONE_PLAYER, MAIN_LOAD, MAIN_SAVE, MAIN_OPTIONS, MAIN_EXTRAS})
        if (m->row[i] == NO_ROW)
            return false;
    // One of the two must exist. This keeps the added rows to one, which is all the room mainObjs
    // and the screen layout have.
    return m->row[MAIN_MULTI_PLAYER] != NO_ROW || m->row[MAIN_EXIT] != NO_ROW;
}

// Changes the copied event definitions only, so other rows that use the pack's definitions keep
// their target.
void AimGoTos(RecordCopy* c, InterfaceHeader* target)
{
    for (u32 i = 0; i < c->rec.events.count; i++)
        if (c->events[i].def && c->defs[i].type == EVENT_GOTO)
            c->defs[i].target = H(target);
}

// Builds the new object array in s.mainObjs and switches the header to it at the very end. Links
// between rows and the limits of the selection variables are written into the pack's data.
void PatchMainMenu(InterfaceHeader* h, MainMenu m)
{
    Ready();
    IfaceObjectDef* pack = Objects(h);
    // The original menu keeps its rows, but the memory-card screens must still be known for the
    // go-to shortcuts.
    if (Port_OriginalMainMenu()) {
        FindCardScreens(h, m);
        return;
    }
    FindCardScreens(h, m);
    InterfaceHeader* onePlayer = RowTarget(h, s32(m.row[MAIN_ONE_PLAYER]));
    s_mpScreen = FindMultiPlayer(onePlayer, RowTarget(h, s32(m.row[MAIN_MULTI_PLAYER])));
    // Without online menus the entry leads to the Multi-Player screen itself.
    InterfaceHeader* chooser = BuildOnlineScreens(s_mpScreen, onePlayer);
    InterfaceHeader* multiTarget = chooser ? chooser : s_mpScreen;

    const u32 n = m.numObjects;
    IfaceObjectDef* o = s.mainObjs;
    std::copy(pack, pack + n, o);
    u32 freeId = 0;
    for (u32 i = 0; i < n; i++)
        if (const IfaceRecord* r = RecordOf(pack[i]))
            freeId = std::max<u32>(freeId, r->id);
    // One above the highest id in use, for an added row. Ids are stored in a u8, hence the cap.
    freeId = std::min<u32>(freeId + 1, 255);

    u32 count = n;
    // The line at which the other rows make room. As k below is at most 5, this start value moves
    // none of them down; an added Multi-Player row sets it to 1.
    u32 slot = MAIN_NUM_ROWS;
    s32 quitRow = -1, multiRow = -1;
    if (m.row[MAIN_EXIT] == NO_ROW) {
        if (InterfaceHeader* quit = FindScreen(h, IsQuitScreen)) {
            PatchQuitScreen(quit);
            AddMainRow(&o[count], pack[m.row[MAIN_EXTRAS]], "Quit Game", &s.desktopText, &s.desktopRec, REC_DESKTOP,
                       quit);
            // Entering the new row here is what brings it into the up and down cycle below.
            m.row[MAIN_EXIT] = count;
            quitRow = s32(count++);
        } else {
            Port_Log("menu: quit screen not found, no Quit Game entry\n");
        }
    }
    if (s_mpScreen) {
        if (m.row[MAIN_MULTI_PLAYER] == NO_ROW) {
            AddMainRow(&o[count], pack[m.row[MAIN_ONE_PLAYER]], "Multi-Player", &s.multiText, &s.mainMultiRec,
                       u8(freeId), multiTarget);
            m.row[MAIN_MULTI_PLAYER] = count;
            multiRow = s32(count++);
            slot = 1;
        } else {
            IfaceObjectDef* row = &o[m.row[MAIN_MULTI_PLAYER]];
            const u8 id = RecordOf(*row)->id;
            // The zero links are placeholders; the cycle below fills them in. Copying the record
            // keeps the new target out of the pack's.
            if (CopyRecord(&s.mainMultiRec, row, id, 0, 0))
                AimGoTos(&s.mainMultiRec, multiTarget);
        }
    } else {
        Port_Log("menu: multi-player screens not found, no online menus\n");
    }

    if (quitRow >= 0 || multiRow >= 0) {
        u32 moved = 0;
        for (u32 i = 0; i < n && moved < MAIN_MAX_MOVED; i++) {
            if (!DefText(pack[i]) || !HasPos(pack[i]))
                continue;
            const f32 y = PosY(pack[i]);
            const s32 k = Port_FloatToInt<s32>((y - 198.0f) / 26.0f + 0.5f);
            // Texts more than 3 away from a row's line, such as the title, are left alone. The
            // negated comparison also drops a position that is not a number.
            if (k < 0 || k > 5 || !(std::fabs(y - (198.0f + 26.0f * f32(k))) <= 3.0f))
                continue;
            MoveTo(&s.mainRowAnim[moved++], &o[i], 195.0f + 23.0f * f32(u32(k) >= slot ? k + 1 : k));
        }
        if (quitRow >= 0 && HasPos(o[quitRow]))
            MoveTo(&s.desktopAnim, &o[quitRow], 333.0f);
        if (multiRow >= 0 && HasPos(o[multiRow]))
            MoveTo(&s.mainRowAnim[moved], &o[multiRow], 195.0f + 23.0f * f32(slot));
    }

    // Up and down cycle over the rows present, written into the game's own records.
    u8 ids[MAIN_NUM_ROWS] = {};
    IfaceRecord* recs[MAIN_NUM_ROWS] = {};
    u32 present[MAIN_NUM_ROWS];
    u32 numPresent = 0;
    for (u32 i = 0; i < MAIN_NUM_ROWS; i++) {
        if (m.row[i] == NO_ROW || !(recs[i] = RecordOf(o[m.row[i]])))
            continue;
        ids[i] = recs[i]->id;
        present[numPresent++] = i;
    }
    for (u32 p = 0; p < numPresent; p++) {
        IfaceRecord* r = recs[present[p]];
        // Adding numPresent before subtracting keeps the unsigned index from wrapping at the first
        // row, whose upper neighbour is the last.
        r->next[0] = ids[present[(p + numPresent - 1) % numPresent]];
        r->next[1] = ids[present[(p + 1) % numPresent]];
    }

    u32 numVars = 0;
    IfaceVar* vars = VarsOf(h, &numVars);
    const u32 topId = quitRow >= 0 ? std::max<u32>(freeId, REC_DESKTOP) : freeId;
    for (u32 i = 0; i < numVars; i++)
        if (vars[i].type == IFACE_VAR_SELECTED && vars[i].max < s32(topId)) {
            Port_Log("menu: main menu var %u max %d -> %u\n", i, vars[i].max, topId);
            vars[i].max = s32(topId);
        }
    // Count and array change together, once the copy is complete.
    h->numObjects = count;
    h->objects = H32<IfaceObjectDef>::From(o);
}

} // namespace

// ---------------------------------------------------------------------------
// Where rows and screens lead.

InterfaceHeader* EventTarget(const void* owner, const IfaceEventList& list)
{
    // The first go-to in list order with a readable target wins; later ones are not looked at.
    const IfaceEvent* ev = EventsOf(owner, list);
    for (u32 i = 0; ev && i < list.count; i++) {
        const IfaceEventDef* d = DefOf(ev[i]);
        if (d && (d->type == EVENT_GOTO || d->type == EVENT_GOTO_PARENT))
            if (InterfaceHeader* t = HeaderOf(d, d->target))
                return t;
    }
    return nullptr;
}

// A negative or too large index gives null, so the -1 of a failed text search can be passed
// straight in.
InterfaceHeader* RowTarget(InterfaceHeader* h, s32 i)
{
    IfaceObjectDef* o = Objects(h);
    if (!o || i < 0 || u32(i) >= h->numObjects)
        return nullptr;
    const IfaceRecord* r = RecordOf(o[i]);
    return r ? EventTarget(r, r->events) : nullptr;
}

InterfaceHeader* RowTargetOf(InterfaceHeader* h, const char* text) { return h ? RowTarget(h, FindText(h, text, 1)) : nullptr; }

InterfaceHeader* FirstRowTarget(InterfaceHeader* h)
{
    for (u32 i = 0; h && Objects(h) && i < h->numObjects; i++)
        if (InterfaceHeader* t = RowTarget(h, s32(i)))
            return t;
    return nullptr;
}

InterfaceHeader* ScreenTarget(InterfaceHeader* h) { return h ? EventTarget(h, h->events) : nullptr; }

// Makes a world-select screen for another progression: each row that leads somewhere gets its own
// record, its progression events start prog, and its go-tos are aimed at the new screen. On false
// the copy may be half built and must not be opened.
bool BuildWorldSelect(ScreenCopy* c, InterfaceHeader* from, s32 prog, InterfaceHeader* to)
{
    if (!CopyScreen(c, from, 0))
        return false;
    u32 picks = 0;
    for (u32 i = 0; i < c->h.numObjects; i++) {
        IfaceObjectDef* d = &c->objs[i];
        const IfaceRecord* r = RecordOf(*d);
        if (!r || !EventTarget(r, r->events) || r->events.count > REC_MAX_EVENTS)
            continue;
        if (c->numRec == COPY_MAX_RECORDS)
            return false;
        RecordCopy* rc = &c->rec[c->numRec++];
        CopyRecord(rc, d, r->id, r->next[0], r->next[1]);
        for (u32 e = 0; e < rc->rec.events.count; e++) {
            IfaceEventDef& def = rc->defs[e];
            if (!rc->events[e].def)
                continue;
            if (def.type == EVENT_PROGRESSION && def.args && c->numProg < COPY_MAX_PROG) {
                const u32* args = Rec<u32>(&def, def.args, 2);
                if (!args)
                    continue;
                ProgCopy& p = c->prog[c->numProg++];
                // Only the first argument is replaced; the second keeps the pack's word. The
                // handles point into c, so c has to stay in place as long as the screen is used.
                p.value = IfaceVarValue{0, 0, u16(prog)};
                p.slots[0] = H(&p.value);
                p.slots[1] = args[1];
                def.args = H(p.slots);
                picks++;
            }
        }
        Retarget(rc->defs, rc->rec.events.count, to);
    }
    // A screen with no progression event patched would not start the wanted progression, so it
    // counts as a failure.
    return picks > 0;
}

} // namespace PortMenu

using namespace PortMenu;

void Port_MenuPatch(InterfaceHeader* h)
{
    if (!h || !DataSpan_Whole<InterfaceHeader>(H(h)))
        return;
    // Logged before the patches below, so a screen met for the first time shows its own structure.
    Port_MenuDump(h);
    Port_ContentPatchInterface(h);
    Port_CarouselPatch(h);
    // This and the next patch don't end the function: they run for any screen, since they also
    // undo their own earlier change.
    PatchPauseMenu(h);
    PatchBattleOptions(h);
    if (IsConnectScreen(h)) {
        StartAddressInput();
        return;
    }
    if (IsGraphicsScreen(h)) {
        RefreshModes();
        return;
    }
    MainMenu m;
    if (FindMainMenu(h, &m)) {
        PatchMainMenu(h, m);
        return;
    }
    // These pointers are set while the main menu is patched, so the card screens are recognised
    // only after it has opened once.
    if (h == s_loadScreen || h == s_saveScreen) {
        if (h)
            PatchCardScreen(h);
        return;
    }
    PatchOptions(h);
}

// The counterpart of Port_MenuPatch: the graphics choices take effect on leaving their screen, and
// the text input begun for the connect screen ends with it.
void Port_MenuReleased(InterfaceHeader* h)
{
    if (h && IsGraphicsScreen(h))
        Port_GfxApply();
    if (h && IsConnectScreen(h))
        Port_TextInputStop();
}

// Returns the handle a go-to should open, or 0 when it is refused. It can save or load the game on
// the way, so call it once for an event that is really taken, not to look ahead.
u32 Port_MenuEventTarget(u32 target)
{
    if (!target || !s_main)
        return target;
    InterfaceHeader* t = const_cast<InterfaceHeader*>(DataSpan_Whole<InterfaceHeader>(target));
    if (!t)
        return target;
    t = OnlineEventTarget(t);
    if (!t)
        return 0;
    // The online check may have exchanged the screen, so the handle is taken again from its
    // result.
    target = H(t);
    if (t == s_reminder) {
        // The reminder is never shown: changed settings are saved at once and the player goes to
        // the main menu.
        if (GameSettings_GetCodeVariable(CODEVAR_SETTINGS_CHANGED, 0))
            GameSettings_PortAutoSave();
        return H(s_main);
    }
    if (t == s_loadScreen)
        return GameSettings_GetMemoryCardStatus(1, 1) == 1 ? target : 0;
    if (t == s_loadProgress)
        return GameSettings_LoadGame() ? H(s_main) : target;
    if (t == s_saveProgress) {
        g_bMemoryCardFKHack = 0;
        return GameSettings_SaveGame() ? H(s_main) : target;
    }
    return target;
}
