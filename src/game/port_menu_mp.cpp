// port_menu_mp.cpp -- the Multi-Player screens: found behind the main menu's
// Multi-Player row, or built from the One Player screen when that row leads
// nowhere (a Drag Race and Battle list, option and world-select copies that
// set the multi-player progressions, a two-pane car select), and the list
// screens made from a template screen's title and rows.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "file_streaming.h"
#include "game_settings.h"
#include "progression.h"
#include "sdk_dvd.h"
#include "port_menu_local.h"

namespace PortMenu {

namespace {

// A built screen keeps the template's objects and may append lines, all inside the 32 objects of
// OnlineScreen. With 24 template objects, at least one of them a row, at most 7 of the 8 lines are
// appended, so the count tops out at 31. Raise this limit only together with that array.
constexpr u32 TEMPLATE_MAX_OBJECTS = 24;
constexpr u32 TEMPLATE_MAX_TITLES = 2;
constexpr u32 TEMPLATE_MAX_ROWS = 8;
constexpr u16 CAR_SELECT_ID = 8;
constexpr u32 CODEVAR_OPPONENTS = 307;

// Storage for one action list whose entries can be edited without touching the pack's. There is a
// single code action and a single value, shared by every entry that SetActionConst edits.
struct ActionsCopy {
    IfaceActionList list;
    IfaceAction actions[COPY_MAX_ACTIONS];
    IfaceCodeAction code;
    IfaceVarValue value;
};

struct Store {
    OnlineScreen mpBuilt;
    ScreenCopy mpDrag, mpBattle, mpDragWorld, mpBattleWorld, mpCarSelect;
    ScreenCopy mpPane[2];
    RowHide mpDragHide;
    ActionsCopy mpDragActions;
    TextCopy mpPaneText[2][2];
    AnimCopy mpPaneAnim[2];
    // An object's child word names a cell that holds the screen's handle, not the screen itself,
    // so each pane needs a cell that lives as long as the screen does.
    H32<InterfaceHeader> mpPaneSlot[2];
};
Store s;

const char* const s_paneTitle[2] = {"First", "Second"};
const f32 s_paneOffsetY[2] = {-45.0f, 185.0f};

// Every level of the progression names a world whose pack opens.
bool ProgressionHasWorlds(s32 prog)
{
    const MCP* mcp = GameSettings_GetMCP();
    const u32* scripts = mcp && mcp->numScripts ? FileStreaming_PackTable<const u32>(mcp->scripts, mcp->numScripts) : nullptr;
    // The cast turns a negative progression into a huge number, so one comparison rejects both
    // ends of the range.
    if (!scripts || u32(prog) >= mcp->numScripts)
        return false;
    const ProgScript* script = FileStreaming_PackTable<const ProgScript>(scripts[prog]);
    if (!script || script->count < 1)
        return false;
    const ProgLevel* levels = FileStreaming_PackTable(script->levels, u32(script->count));
    for (s32 i = 0; levels && i < script->count; i++) {
        const char* name = FileStreaming_PackName(levels[i].world);
        char path[256];
        // A result of sizeof path or more means the name was cut short, and a cut name must not be
        // looked up.
        if (!name || !*name || snprintf(path, sizeof path, "%s.qgc", name) >= int(sizeof path))
            return false;
        // A name like City\Night is looked up as city/night.qgc. The cast to unsigned char is
        // needed because tolower is undefined for negative char values.
        for (char* c = path; *c; c++)
            *c = *c == '\\' ? '/' : char(tolower(static_cast<unsigned char>(*c)));
        DVDFileInfo file;
        // The open is only a probe, so the file is closed again at once.
        if (!DVDOpen(path, &file))
            return false;
        DVDClose(&file);
    }
    // An unreadable level table skips the loop altogether and must count as failure here.
    return levels != nullptr;
}

// Copies the child screen behind object `pane` for player p (0 or 1), strips it down to the
// vehicle part and hooks it into s.mpCarSelect. That screen must already be copied, because this
// writes into its objects.
bool BuildCarPane(u32 p, InterfaceHeader* carSelect, u32 pane)
{
    const IfaceObjectDef* packObjs = Objects(carSelect);
    const IfaceObjectDef& paneObj = packObjs[pane];
    ScreenCopy* c = &s.mpPane[p];
    if (!CopyScreen(c, ChildOf(paneObj), 0))
        return false;
    const u32 n = c->h.numObjects;
    const s32 vehicle = FindText(c->objs, n, "Vehicle", 0);
    const s32 select = FindText(c->objs, n, "Select", 0);
    if (vehicle < 0 || select < 0 || !HasPos(c->objs[vehicle]))
        return false;
    const f32 vy = PosY(c->objs[vehicle]);
    // Objects with a record are kept. Of the others, child screens, objects without a position and
    // those outside vy - 30 to vy + 140 are hidden: with Vehicle at y 100, only 70 to 240 stays.
    for (u32 i = 0; i < n; i++) {
        IfaceObjectDef& d = c->objs[i];
        if (d.record)
            continue;
        const bool child = d.type == IFACE_DEF_CHILD || d.type == IFACE_DEF_CHILD_SYNC;
        if (child || !HasPos(d) || PosY(d) < vy - 30 || PosY(d) > vy + 140) {
            d.active = 0;
            d.conditions = H32<IfaceConditionList>::From(HideAll());
        }
    }
    SetText(&s.mpPaneText[p][0], &c->objs[vehicle], s_paneTitle[p]);
    SetText(&s.mpPaneText[p][1], &c->objs[select], "Player");

    // The first pane replaces the original object in place. The second goes behind the last
    // object, into the one extra place BuildMpCarSelect asked CopyScreen for, and the count is
    // raised once it is filled in.
    const u32 at = p == 0 ? pane : s.mpCarSelect.h.numObjects;
    IfaceObjectDef* d = &s.mpCarSelect.objs[at];
    *d = paneObj;
    s.mpPaneSlot[p] = H32<InterfaceHeader>::From(&c->h);
    d->child = H32<H32<InterfaceHeader>>::From(&s.mpPaneSlot[p]);
    d->input = u8(p + 1);
    // Both offsets start from the pack object's position, not from the pane already moved: an
    // original y of 100 gives 55 and 285.
    MoveTo(&s.mpPaneAnim[p], d, PosY(paneObj) + s_paneOffsetY[p]);
    if (p == 1)
        s.mpCarSelect.h.numObjects++;
    return true;
}

// Takes the first child object with role 3, a readable child screen and a position as the pane to
// double. The && chain sets the order: the outer screen is copied before either pane is put into
// it.
bool BuildMpCarSelect(InterfaceHeader* carSelect)
{
    if (!carSelect || carSelect->id != CAR_SELECT_ID)
        return false;
    const IfaceObjectDef* o = Objects(carSelect);
    s32 pane = -1;
    for (u32 i = 0; o && i < carSelect->numObjects && pane < 0; i++)
        if ((o[i].type == IFACE_DEF_CHILD || o[i].type == IFACE_DEF_CHILD_SYNC) && o[i].role == 3 && ChildOf(o[i]) &&
            HasPos(o[i]))
            pane = s32(i);
    return pane >= 0 && CopyScreen(&s.mpCarSelect, carSelect, 1) && BuildCarPane(0, carSelect, u32(pane)) &&
           BuildCarPane(1, carSelect, u32(pane));
}

// Expects the first n actions to be copied already. Each one that works on the opponents variable
// is pointed at a code action of our own, which keeps the variable but takes the constant value
// record as its operand. The pack's code action is only read.
void SetActionConst(ActionsCopy* c, u32 n)
{
    for (u32 i = 0; i < n; i++) {
        // The data word is read as a code action only for type 2, since other types may name
        // something else there.
        const IfaceCodeAction* code = c->actions[i].type == 2 ? Rec<IfaceCodeAction>(&c->actions[i], c->actions[i].data) : nullptr;
        const IfaceCodeVar* var = code ? Rec<IfaceCodeVar>(code, code->code.v) : nullptr;
        if (!var || var->id != CODEVAR_OPPONENTS)
            continue;
        c->value = IfaceVarValue{0, 0, 1};
        c->code = IfaceCodeAction{code->code, {H(&c->value)}};
        c->actions[i].data = H(&c->code);
    }
}

// Applies the same test as SetActionConst without writing, so a list is known to qualify before it
// is copied. An empty or unreadable list gives false.
bool HoldsOpponents(const IfaceActionList& list)
{
    const IfaceAction* a = Rec<IfaceAction>(&list, list.actions.v, list.count);
    for (u32 i = 0; a && i < list.count; i++) {
        const IfaceCodeAction* code = a[i].type == 2 ? Rec<IfaceCodeAction>(&a[i], a[i].data) : nullptr;
        const IfaceCodeVar* var = code ? Rec<IfaceCodeVar>(code, code->code.v) : nullptr;
        if (var && var->id == CODEVAR_OPPONENTS)
            return true;
    }
    return false;
}

bool BuildMpDragOptions()
{
    ScreenCopy& c = s.mpDrag;
    const u32 numDefs = c.h.events.count;
    // numDefs doubles as the "not found" mark, since valid indexes stop at numDefs - 1.
    u32 found = numDefs;
    u32 listHandle = 0;
    for (u32 i = 0; i < numDefs && found == numDefs; i++) {
        if (!c.events[i].def || c.defs[i].type != EVENT_ACTIONS)
            continue;
        const IfaceActionList* list = Rec<IfaceActionList>(&c.defs[i], c.defs[i].target);
        // The count must fit the fixed array the actions are copied into. HoldsOpponents returning
        // true also proves that the action array is readable, which is why the pointer fetched
        // next needs no null test.
        if (!list || list->count == 0 || list->count > COPY_MAX_ACTIONS || !HoldsOpponents(*list))
            continue;
        const IfaceAction* a = Rec<IfaceAction>(list, list->actions.v, list->count);
        std::copy(a, a + list->count, s.mpDragActions.actions);
        s.mpDragActions.list = IfaceActionList{list->count, {H(s.mpDragActions.actions)}};
        SetActionConst(&s.mpDragActions, list->count);
        found = i;
        listHandle = c.defs[i].target;
    }
    if (found == numDefs)
        return false;
    // Several events may name the same list. They are matched by the handle saved before any def
    // was changed, so all of them move to the edited copy.
    for (u32 i = found; i < numDefs; i++)
        if (c.events[i].def && c.defs[i].type == EVENT_ACTIONS && c.defs[i].target == listHandle)
            c.defs[i].target = H(&s.mpDragActions.list);
    Retarget(c.defs, numDefs, &s.mpDragWorld.h);
    return true;
}

// The cheap and most likely reasons to fail come first. A false result is not fatal:
// BuildMultiPlayer then leaves the Drag Race row out.
bool BuildMpDrag(InterfaceHeader* drag, InterfaceHeader* dragWorld)
{
    if (!dragWorld || !ProgressionHasWorlds(PROGRESSION_MP_DRAG) ||
        !BuildWorldSelect(&s.mpDragWorld, dragWorld, PROGRESSION_MP_DRAG, &s.mpCarSelect.h) ||
        !CopyScreen(&s.mpDrag, drag, 0))
        return false;
    const s32 row = FindText(s.mpDrag.objs, s.mpDrag.h.numObjects, "Opponents", 1);
    const IfaceObjectDef* pack = Objects(drag);
    return row >= 0 && HideRow(s.mpDrag.objs, pack, drag->numObjects, u32(row), &s.mpDragHide) && BuildMpDragOptions();
}

InterfaceHeader* BuildMultiPlayer(InterfaceHeader* onePlayer)
{
    // Must come first: the screens below name each other by handles into this storage, and those
    // can be followed only once it is registered.
    Built(&s, sizeof s);
    InterfaceHeader* drag = RowTargetOf(onePlayer, "Drag Race");
    InterfaceHeader* battle = RowTargetOf(onePlayer, "Battle");
    InterfaceHeader* dragWorld = ScreenTarget(drag);
    InterfaceHeader* battleWorld = ScreenTarget(battle);
    OnlineTemplate tpl;
    // Battle is required and Drag Race is not, so only Battle's screens are tested here. The car
    // select is built from the one behind the first battle world, and both world selects need it
    // as their target.
    if (!battle || !battleWorld || !OnlineTemplateOf(&tpl, onePlayer) || !BuildMpCarSelect(FirstRowTarget(battleWorld)))
        return nullptr;
    if (!BuildWorldSelect(&s.mpBattleWorld, battleWorld, PROGRESSION_MP_BATTLE, &s.mpCarSelect.h) ||
        !CopyScreen(&s.mpBattle, battle, 0) || !ProgressionHasWorlds(PROGRESSION_MP_BATTLE))
        return nullptr;
    Retarget(s.mpBattle.defs, s.mpBattle.h.events.count, &s.mpBattleWorld.h);

    OnlineRow rows[2];
    u32 numRows = 0;
    if (drag && BuildMpDrag(drag, dragWorld))
        rows[numRows++] = OnlineRow{"Drag Race", &s.mpDrag.h};
    else
        Port_Log("menu: no multi-player drag race worlds, no Drag Race in Multi-Player\n");
    rows[numRows++] = OnlineRow{"Battle", &s.mpBattle.h};
    BuildOnlineScreen(&s.mpBuilt, tpl, "Multi-Player", 0, numRows, rows);
    return &s.mpBuilt.h;
}

} // namespace

InterfaceHeader* FindMultiPlayer(InterfaceHeader* onePlayer, InterfaceHeader* multiPlayer)
{
    // Cleared first so that a screen not found this time can't keep a pointer from an earlier
    // call.
    s_battleOptions = s_carSelect = s_carSelectSolo = s_joyrideCar = s_joyrideItem = s_olDrag = nullptr;
    InterfaceHeader* mp = multiPlayer;
    if (onePlayer && !mp) {
        mp = BuildMultiPlayer(onePlayer);
        if (!mp)
            Port_Log("menu: no multi-player screens to build from One Player's\n");
    }
    if (mp) {
        s_olDrag = RowTargetOf(mp, "Drag Race");
        s_battleOptions = RowTargetOf(mp, "Battle");
        // The walk goes from the Battle options to the world select, and from its first row to the
        // car select. It works the same on pack screens and built ones. s_battleOptions has to be
        // set before this line.
        s_carSelect = FirstRowTarget(ScreenTarget(s_battleOptions));
    }
    if (onePlayer) {
        s_carSelectSolo = FirstRowTarget(ScreenTarget(RowTargetOf(onePlayer, "Drag Race")));
        // Joyride is one step shorter than Drag Race: the first row of the row's own target
        // already leads to the car select.
        s_joyrideCar = FirstRowTarget(RowTargetOf(onePlayer, "Joyride"));
        s_joyrideItem = ScreenTarget(s_joyrideCar);
    }
    return mp;
}

// Sorts the text objects by whether they have a record: those with one are rows, the first without
// one is the title. On failure the template is left empty.
bool OnlineTemplateOf(OnlineTemplate* t, const InterfaceHeader* h)
{
    *t = OnlineTemplate{};
    InterfaceHeader* hh = const_cast<InterfaceHeader*>(h);
    const IfaceObjectDef* o = hh && hh->numObjects <= TEMPLATE_MAX_OBJECTS ? Objects(hh) : nullptr;
    if (!o)
        return false;
    for (u32 i = 0; i < h->numObjects; i++) {
        if (!DefText(o[i]))
            continue;
        if (o[i].record) {
            // A second title counts only at exactly the first one's y. With titles at 60 and 60
            // and a note at 90, the note is left alone.
            if (t->numRows < TEMPLATE_MAX_ROWS)
                t->row[t->numRows++] = i;
        } else if (t->numTitles == 0 ||
                   (t->numTitles < TEMPLATE_MAX_TITLES && HasPos(o[i]) && HasPos(o[t->title[0]]) &&
                    PosY(o[i]) == PosY(o[t->title[0]]))) {
            t->title[t->numTitles++] = i;
        }
    }
    if (t->numTitles == 0 || t->numRows == 0) {
        *t = OnlineTemplate{};
        return false;
    }
    t->h = h;
    return true;
}

void BuildOnlineScreen(OnlineScreen* s, const OnlineTemplate& tpl, const char* title, u32 numText, u32 numRows,
                       const OnlineRow* rows)
{
    Built(s, sizeof *s);
    InterfaceHeader* th = const_cast<InterfaceHeader*>(tpl.h);
    const IfaceObjectDef* o = Objects(th);
    const u32 n = th->numObjects;
    s->h = *th;
    std::copy(o, o + n, s->objs);
    for (u32 k = 0; k < tpl.numTitles; k++)
        SetText(&s->title[k], &s->objs[tpl.title[k]], title);
    // Text lines come first and rows after them, at most 8 together; 5 texts and 3 rows just fit.
    s->numLines = std::min(numText + numRows, MP_MAX_LINES);
    s->numText = std::min(numText, s->numLines);
    u32 added = 0;
    for (u32 j = 0; j < s->numLines; j++) {
        // Template rows are reused first, then objects are appended. With 10 objects, 4 of them
        // rows, 6 lines use those 4 rows plus objects 10 and 11, and numObjects becomes 12.
        const u32 at = j < tpl.numRows ? tpl.row[j] : n + added++;
        IfaceObjectDef* d = &s->objs[at];
        *d = o[tpl.row[0]];
        s->lineObject[j] = at;
        // Eight lines are packed tighter, from 185 to 325 in steps of 20. Fewer lines start at 195
        // in steps of 23, so seven end at 333.
        MoveTo(&s->anim[j], d, s->numLines == 8 ? 185.0f + 20.0f * f32(j) : 195.0f + 23.0f * f32(j));
        if (j < numText) {
            SetText(&s->text[j], d, "");
            d->active = 0;
            // Without a record the line can't be selected, and row ids can start at 1 after the
            // text lines.
            d->record = {};
            continue;
        }
        const u32 r = j - numText;
        const OnlineRow& row = rows[r];
        SetText(&s->text[j], d, row.name);
        // Ids count from 1, and up and down wrap around. With three rows, the first has up 3 and
        // down 2, the last up 2 and down 1; a single row names itself both ways.
        if (!CopyRecord(&s->rec[j], d, u8(r + 1), u8(r == 0 ? numRows : r), u8(r + 1 == numRows ? 1 : r + 2)))
            continue;
        RecordCopy& rc = s->rec[j];
        for (u32 e = 0; e < rc.rec.events.count; e++) {
            if (!rc.events[e].def)
                continue;
            if (row.target) {
                rc.defs[e].target = H(row.target);
            } else {
                rc.defs[e].type = EVENT_BACK;
                rc.defs[e].id = 1;
                rc.defs[e].target = 0;
            }
        }
    }
    // Template rows that no line took over would otherwise still show their old names.
    for (u32 k = s->numLines; k < tpl.numRows; k++)
        Hide(&s->objs[tpl.row[k]]);
    s->h.numObjects = n + added;
    // The header was copied from the template and names the template's objects until this line.
    s->h.objects = H32<IfaceObjectDef>::From(s->objs);
}

} // namespace PortMenu
