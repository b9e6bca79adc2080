// port_menu_rows.cpp -- the menu patcher's row tools and the system's own
// settings: the Handling row and Graphics entry of the game's Options screen,
// and the Graphics screen built from a copy of it. New rows are copies of the
// game's rows, so they keep its fonts, arrows, sounds and animations.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "gfx_config.h"
#include "port_menu_local.h"

namespace PortMenu {

namespace {

// Upper bound on the object count Objects accepts from a header. A larger count makes it return
// null, so a bad header is treated like a missing one.
constexpr u32 kMaxScreenObjects = 4096;
// The next three limits fit the arrays in Store. An Options screen of 48 objects grows by 5 to 53
// for optObjs. The Graphics screen may add a 4-object Display row and two 4-object bar rows: 48 +
// 4 + 8 = 60.
constexpr u32 OPT_MAX_OBJECTS = 48;
constexpr u32 GFX_MAX_OBJECTS = 60;
// The Graphics screen adds two variables to the pack's, so 6 + 2 fills gfxVars[8]. Raising this
// means enlarging gfxVars as well.
constexpr u32 OPT_MAX_VARS = 6;
constexpr u32 kCodeHandling = 4112;
// Code variable id by which FindOptions recognises the sound variable when the screen has no Sound
// Mode row to read it from.
constexpr u32 kCodeSoundMode = 214;
constexpr u32 kMaxOptionNames = 10;

// Storage for one bar row copied from Music: four position copies, the label, its record and the
// conditions of its two arrows. The live objects point into it, so it has to stay in place as long
// as the screen does.
struct BarRow {
    AnimCopy anim[4];
    TextCopy label;
    RecordCopy rec;
    IfaceConditionList arrowList[2];
    IfaceCondition arrowCond[2];
};

// Room for 12 conditions. Both callers of ExtendFooter fit this exactly: 7 kept plus 5 ids, and 11
// kept plus 1 id.
struct FooterCopy {
    IfaceConditionList list;
    IfaceCondition conds[12];
};

// Start and pitch of the rows as the pack has them (packFirst, packStep) and as PatchOptions lays
// them out (first, step). The new pitch has to leave space for the two added rows.
struct RowSpacing {
    f32 packFirst, packStep, first, step;
};

// What FindOptions learned about one Options screen. Signed fields are object indices with -1 for
// absent, rec fields are record ids, and var fields are variable indices, where 0xFFFF marks one
// not found during the search.
struct OptScreen {
    u32 numObjects;
    s32 title, controller, cheats, cheatsLabel, difficulty, sound, music, sfx, debug, footerLeftRight, footerVolume;
    u8 recController, recDifficulty, recSound, recMusic, recSfx;
    u16 varDifficulty, varSelected, varSound, varVSync, varFps;
    u16 numVars;
    RowSpacing rows;
};

// Everything a patched Options screen and the graphics screen point at.
struct Store {
    IfaceConditionList hideAll;
    OptScreen opt;
    IfaceObjectDef optObjs[OPT_MAX_OBJECTS + 5];
    AnimCopy optRowAnim[ROW_MAX_MOVED];
    AnimCopy handlingAnim[4];
    TextCopy handlingText;
    RecordCopy handlingRec;
    ActionCopy handlingAction;
    ListCopy handlingList;
    IfaceConditionList handlingArrowList[2];
    IfaceCondition handlingArrowCond[2];
    IfaceVar optVars[8];
    IfaceVarList optVarList;
    IfaceCodeVar optCode;
    FooterCopy optFooter;
    AnimCopy gfxEntryAnim;
    TextCopy gfxEntryText;
    RecordCopy gfxEntryRec;

    InterfaceHeader gfx;
    IfaceObjectDef gfxObjs[GFX_MAX_OBJECTS];
    IfaceVar gfxVars[8];
    IfaceVarList gfxVarList;
    IfaceCodeVar gfxCode[4];
    // Four rows of four parts. Entries 9 and 13 belong to the value objects of the Music and SFX
    // rows and are filled a second time when those become lists.
    AnimCopy rowAnim[16];
    TextCopy gfxText[5];
    RecordCopy gfxRec[4];
    ActionCopy gfxAction[4];
    ListCopy resList, displayList, vsyncList, fpsList;
    BarRow gammaRow, fovRow;
    IfaceConditionList displayArrowList[2];
    IfaceCondition displayArrowCond[2];
    FooterCopy gfxFooter;
    // Index in gfxObjs of the Resolution value object. With gfxVarRes it lets RefreshModes rebuild
    // the mode list later without searching the screen again.
    u32 gfxResValue;
    u16 gfxVarRes;
    bool gfxBuilt;
};
Store s;

// The position in the list is the value of the variable: 0 shows Windowed, 1 shows Fullscreen. The
// variable's max of 1 has to match the number of names.
const char* const kDisplayNames[] = {"Windowed", "Fullscreen"};
const char* const kHandlingNames[] = {"Normal", "PC Mode 2"};

// Registers the whole store as built data. It runs again on each use, from Hide, SetText, CopyAnim
// and others, so registering the same address and size repeatedly has to stay harmless.
void Ready() { Built(&s, sizeof s); }

// Expects a four-object row at d: label, value, then the two arrows at d + 2 and d + 3. Each arrow
// gets its own copy of its condition list, cut down to the first condition and aimed at record
// `id`. Without this, arrows copied from another row would still answer to that row's id. An arrow
// with no readable list is left as it is.
void SetArrowConds(IfaceObjectDef* d, IfaceConditionList* lists, IfaceCondition* conds, u8 id)
{
    for (u32 k = 0; k < 2; k++) {
        IfaceObjectDef* arrow = d + 2 + k;
        const IfaceConditionList* list = Rec<IfaceConditionList>(arrow, arrow->conditions.v);
        if (!list)
            continue;
        const IfaceCondition* first = list->count ? Rec<IfaceCondition>(list, list->conds.v) : nullptr;
        lists[k] = *list;
        conds[k] = first ? *first : IfaceCondition{};
        conds[k].value = id;
        // The copy holds one condition, so it claims one.
        lists[k].count = 1;
        lists[k].conds = H32<IfaceCondition>::From(&conds[k]);
        arrow->conditions = H32<IfaceConditionList>::From(&lists[k]);
    }
}

// Turns a text object into a list that shows names[value of `var`]. The text's style is kept. The
// names array may be a temporary, but the strings themselves are referred to by handle and must
// outlive the screen. Names beyond LIST_MAX are dropped, so the variable's max has to be limited
// to match.
void SetList(ListCopy* c, IfaceObjectDef* d, u32 var, const char* const* names, u32 n)
{
    const IfaceText* t = Rec<IfaceText>(d, d->sub);
    const IfaceText text = t ? *t : IfaceText{};
    c->text = text;
    c->text.listMode = 1;
    n = std::min(n, LIST_MAX);
    // As in the pack's lists, each entry is a text table: here one cell that
    // holds the handle of the name.
    for (u32 i = 0; i < n; i++) {
        c->slots[i] = H(names[i]);
        c->texts[i] = H(&c->slots[i]);
    }
    c->list = IfaceStringList{n, H(c->texts), 1, 0, u16(var)};
    c->text.list = H32<IfaceStringList>::From(&c->list);
    d->sub = H(&c->text);
}

// Makes any object, here the bar of a Music or SFX row, look like the list value `model`: it takes
// over the position track, states, anchor and text style, then gets a list of its own. The model
// must already be a finished text object, because its `sub` is the style SetList copies.
void SetListAsText(ListCopy* c, IfaceObjectDef* d, u32 var, const char* const* names, u32 n,
                   const IfaceObjectDef& model, f32 y, AnimCopy* ac)
{
    CopyAnim(ac, model, y);
    d->anim = H32<IfaceObjAnim>::From(&ac->anim);
    std::copy(std::begin(model.stateIndex), std::end(model.stateIndex), d->stateIndex);
    d->numStates = model.numStates;
    d->states = model.states;
    d->anchor = model.anchor;
    d->anchorX = model.anchorX;
    d->anchorY = model.anchorY;
    d->sub = model.sub;
    d->role = 9;
    d->type = IFACE_DEF_TEXT;
    SetList(c, d, var, names, n);
}

// Changing the row writes code variable `id` at once; left and right step interface variable `var`.
void SetActions(RecordCopy* rc, ActionCopy* c, u32 id, u32 var)
{
    c->value = IfaceVarValue{1, 0, u16(var)};
    c->codeVar = IfaceCodeVar{id, {H(&c->value)}};
    c->code = IfaceCodeAction{{H(&c->codeVar)}, {H(&c->value)}};
    c->action = IfaceAction{2, {}, H(&c->code)};
    c->list = IfaceActionList{1, {H(&c->action)}};
    for (u32 i = 0; i < rc->rec.events.count && i < REC_MAX_EVENTS; i++) {
        IfaceEventDef& d = rc->defs[i];
        if (d.type == 22 || d.type == 23 || d.type == EVENT_ACTIONS) {
            d.type = EVENT_ACTIONS;
            d.delta = 0;
            d.target = H(&c->list);
        }
    }
    // A record that has steps keeps them, as Resolution does with Difficulty's. One whose steps
    // were cleared gets a single step on `var`, -1 one way and +1 the other. That is why callers
    // zero numSteps on rows copied from Difficulty: otherwise the copy would go on stepping
    // Difficulty's variable.
    if (rc->rec.numSteps == 0) {
        rc->step = IfaceStep{};
        rc->step.var = var;
        rc->step.val[2] = -1;
        rc->step.val[3] = 1;
        rc->rec.numSteps = 1;
        rc->rec.steps = H32<IfaceStep>::From(&rc->step);
    }
}

// Returns the first child object with a condition of type 1 whose value is `id`, that is, the help
// footer tied to that row, or -1. Lists of more than 256 conditions are passed over as unreadable.
s32 FindFooter(const IfaceObjectDef* objs, u32 n, u8 id)
{
    for (u32 i = 0; i < n; i++) {
        if (objs[i].type != IFACE_DEF_CHILD)
            continue;
        const IfaceConditionList* list = Rec<IfaceConditionList>(&objs[i], objs[i].conditions.v);
        const IfaceCondition* c = list && list->count <= 256 ? Rec<IfaceCondition>(list, list->conds.v, list->count) : nullptr;
        for (u32 k = 0; c && k < list->count; k++)
            if (c[k].type == 1 && c[k].value == id)
                return s32(i);
    }
    return -1;
}

// The footer's conditions plus one copy of its first per id it does not name yet.
void ExtendFooter(FooterCopy* f, IfaceObjectDef* d, u32 keep, const u8* ids, u32 numIds)
{
    const IfaceConditionList* list = Rec<IfaceConditionList>(d, d->conditions.v);
    const IfaceCondition* c = list && list->count ? Rec<IfaceCondition>(list, list->conds.v, std::min(list->count, keep)) : nullptr;
    if (!c)
        return;
    const u32 n = std::min(list->count, keep);
    f->list = *list;
    std::copy(c, c + n, f->conds);
    u32 count = n;
    // The check runs over the conditions added so far as well, so an id given twice is added once.
    for (u32 i = 0; i < numIds; i++) {
        bool named = false;
        for (u32 k = 0; k < count; k++)
            named = named || (f->conds[k].type == 1 && f->conds[k].value == ids[i]);
        if (!named && count < std::size(f->conds)) {
            f->conds[count] = c[0];
            f->conds[count++].value = ids[i];
        }
    }
    f->list.count = count;
    f->list.conds = H32<IfaceCondition>::From(f->conds);
    d->conditions = H32<IfaceConditionList>::From(&f->list);
}

// Index of the first variable the row's steps change, or 0xFFFF if there is no record, no step,
// more than 64 steps, or no step with an index below numVars.
u16 StepVar(const IfaceObjectDef& d, u32 numVars)
{
    const IfaceRecord* r = RecordOf(d);
    const IfaceStep* st = r && r->numSteps && r->numSteps <= 64 ? Rec<IfaceStep>(r, r->steps.v, r->numSteps) : nullptr;
    for (u32 i = 0; st && i < r->numSteps; i++)
        if (st[i].var < numVars)
            return u16(st[i].var);
    return 0xFFFF;
}

// An object without a record gives 0, so 0 cannot be told apart from a record whose id really is
// 0.
u8 RecId(const IfaceObjectDef& d)
{
    const IfaceRecord* r = RecordOf(d);
    return r ? r->id : 0;
}

// Checks that h is an Options screen this code can extend and collects its indices in o. It
// changes nothing in the screen, so PatchOptions can give up without undoing anything. After
// false, o may be half filled and must not be used.
bool FindOptions(InterfaceHeader* h, OptScreen* o)
{
    IfaceObjectDef* objs = Objects(h);
    // A header that already points at our arrays is refused. This keeps a second PatchOptions call
    // from adding the new rows twice, or from copying the store onto itself.
    if (!objs || objs == s.optObjs || objs == s.gfxObjs || h->numObjects > OPT_MAX_OBJECTS)
        return false;
    u32 numVars = 0;
    IfaceVar* vars = VarsOf(h, &numVars);
    if (!vars)
        return false;
    const u32 n = h->numObjects;
    *o = OptScreen{};
    o->numObjects = n;
    o->title = FindText(objs, n, "Game Settings", 0);
    o->controller = FindText(objs, n, "Controller", 1);
    o->cheats = FindText(objs, n, "Cheats", 1);
    o->cheatsLabel = FindText(objs, n, "Cheats", 0);
    o->difficulty = FindText(objs, n, "Difficulty", 1);
    o->sound = FindText(objs, n, "Sound Mode", 1);
    o->music = FindText(objs, n, "Music", 1);
    o->sfx = FindText(objs, n, "SFX", 1);
    // A row is four consecutive objects, so the label's index plus 4 has to stay within the
    // screen. For n = 40 the last label that fits is 36.
    auto fits = [n](s32 row) { return row >= 0 && u32(row) + 4 <= n; };
    if (o->title < 0 || o->controller < 0 || !fits(o->difficulty) || !fits(o->music) || !fits(o->sfx))
        return false;
    // A screen with a Sound Mode row is accepted only with exactly 40 objects; without that row
    // the count is free up to OPT_MAX_OBJECTS.
    if (o->sound >= 0 && (n != 40 || !fits(o->sound)))
        return false;
    o->recController = RecId(objs[o->controller]);
    o->recDifficulty = RecId(objs[o->difficulty]);
    o->recMusic = RecId(objs[o->music]);
    o->recSfx = RecId(objs[o->sfx]);
    o->recSound = REC_SOUND;
    o->debug = -1;
    // The first object with a record after the SFX row is taken as the debug row; -1 if there is
    // none. The Graphics screen hides it.
    for (u32 i = u32(o->sfx) + 4; i < n && o->debug < 0; i++)
        if (RecordOf(objs[i]))
            o->debug = s32(i);
    // The new rows need ids nobody else uses. REC_SOUND may belong only to the Sound Mode row, and
    // the range REC_GRAPHICS to REC_HANDLING has to be free; otherwise two rows would answer to
    // the same selection.
    for (u32 i = 0; i < n; i++) {
        const u8 id = RecId(objs[i]);
        if (s32(i) == o->sound) {
            if (id != REC_SOUND)
                return false;
            continue;
        }
        if (id == REC_SOUND || (id >= REC_GRAPHICS && id <= REC_HANDLING)) {
            Port_Log("menu: Options object %u has record id %u, no Graphics entry\n", i, u32(id));
            return false;
        }
    }
    o->footerLeftRight = FindFooter(objs, n, o->recDifficulty);
    o->footerVolume = FindFooter(objs, n, o->recMusic);
    if (o->footerLeftRight < 0)
        return false;
    o->varDifficulty = StepVar(objs[o->difficulty], numVars);
    o->varSelected = o->varSound = 0xFFFF;
    for (u32 i = 0; i < numVars && o->varSelected == 0xFFFF; i++)
        if (vars[i].type == IFACE_VAR_SELECTED)
            o->varSelected = u16(i);
    if (o->sound >= 0)
        o->varSound = StepVar(objs[o->sound], numVars);
    else
        for (u32 i = 0; i < numVars; i++) {
            const IfaceCodeVar* c = vars[i].type == IFACE_VAR_CODE ? Rec<IfaceCodeVar>(&vars[i], vars[i].code.v) : nullptr;
            if (c && c->id == kCodeSoundMode)
                o->varSound = u16(i);
        }
    // These three variables are reused or used as templates later, and their indices go straight
    // into arrays, so a missing one ends the search here.
    if (o->varDifficulty == 0xFFFF || o->varSelected == 0xFFFF || o->varSound == 0xFFFF || numVars > OPT_MAX_VARS)
        return false;
    o->numVars = u16(numVars);
    // Places for the two variables the Graphics screen appends. With 6 variables in the pack they
    // are 6 and 7, the last two of gfxVars.
    o->varVSync = u16(numVars);
    o->varFps = u16(numVars + 1);
    if (!HasPos(objs[o->controller]) || !HasPos(objs[o->difficulty]))
        return false;
    o->rows.packFirst = PosY(objs[o->controller]);
    o->rows.packStep = 26.0f;
    if (o->cheats >= 0) {
        if (!HasPos(objs[o->cheats]))
            return false;
        o->rows.packStep = PosY(objs[o->cheats]) - o->rows.packFirst;
    }
    // A zero or negative pitch would break the division in PatchOptions. The object range from
    // Controller to the end of SFX has to fit optRowAnim, which uses one entry per moved object.
    if (!(o->rows.packStep > 0.0f) || o->sfx + 4 - o->controller > s32(ROW_MAX_MOVED) || o->sfx < o->controller)
        return false;
    // With Sound Mode there are eight rows, the last at 191.5 + 7 * 21 = 338.5. Without it there
    // are seven, the last at 195 + 6 * 23 = 333.
    o->rows.first = o->sound >= 0 ? 191.5f : 195.0f;
    o->rows.step = o->sound >= 0 ? 21.0f : 23.0f;
    return true;
}

// A row of -1 does nothing, so callers can pass optional rows unchecked. The range is also cut at
// n.
void HideRowAt(IfaceObjectDef* objs, u32 n, s32 row, u32 count)
{
    for (u32 k = 0; row >= 0 && k < count && u32(row) + k < n; k++)
        Hide(&objs[u32(row) + k]);
}

// Puts all parts of the row that have a position at the same y, so any offset between them is
// lost. `anims` needs four entries, matched to the parts by index even when one is skipped.
void MoveRow(IfaceObjectDef* objs, u32 row, f32 y, AnimCopy* anims)
{
    for (u32 k = 0; k < 4; k++)
        if (HasPos(objs[row + k]))
            MoveTo(&anims[k], &objs[row + k], y);
}

// Builds a variable backed by code variable `id` with the range 0 to max. `from` supplies the
// remaining fields and, if it is a code variable itself, its argument. The result points at *code,
// so that has to be permanent storage.
IfaceVar MadeCode(const IfaceVar& from, IfaceCodeVar* code, u32 id, s32 max)
{
    IfaceVar v = from;
    const IfaceCodeVar* c = from.type == IFACE_VAR_CODE ? Rec<IfaceCodeVar>(&from, from.code.v) : nullptr;
    *code = IfaceCodeVar{id, c ? c->arg : H32<IfaceVarValue>{}};
    v.type = IFACE_VAR_CODE;
    v.update = 1;
    v.save = 0;
    v.min = 0;
    v.max = max;
    v.offset = 0;
    v.code = H32<IfaceCodeVar>::From(code);
    return v;
}

// Fills a list with the option's names, between none and kMaxOptionNames. The names array is
// temporary; SetList keeps handles to the strings alone.
void OptionList(ListCopy* c, IfaceObjectDef* d, u32 var, u32 id, const IfaceObjectDef& model, f32 y, AnimCopy* ac)
{
    const char* names[kMaxOptionNames];
    const u32 n = u32(std::clamp(Port_GfxOptionCount(id), 0, s32(kMaxOptionNames)));
    for (u32 i = 0; i < n; i++)
        names[i] = Port_GfxOptionName(id, s32(i));
    SetListAsText(c, d, var, names, n, model, y, ac);
}

// Builds a bar row from the pack's Music row at objs[at] to objs[at + 3]. `music` has to be the
// unmodified row, and objs needs room for four more objects. `up` and `down` are the record ids of
// the neighbours.
void AddBarRow(BarRow* row, IfaceObjectDef* objs, u32 at, const IfaceObjectDef* music, const char* name, u8 role,
               u16 codeVar, u8 id, u8 up, u8 down, f32 y)
{
    for (u32 k = 0; k < 4; k++) {
        objs[at + k] = music[k];
        if (HasPos(objs[at + k]))
            MoveTo(&row->anim[k], &objs[at + k], y);
    }
    SetText(&row->label, &objs[at], name);
    objs[at + 1].role = role;
    if (CopyRecord(&row->rec, &objs[at], id, up, down))
        for (u32 i = 0; i < row->rec.rec.events.count; i++) {
            // Events of type 22 keep their delta and now adjust code variable codeVar. The others
            // are switched off, since they would still act on the music volume.
            IfaceEventDef& d = row->rec.defs[i];
            if (d.type == 22) {
                d.type = EVENT_ADJUST_CODE;
                d.id = codeVar;
            } else {
                d.type = EVENT_NOTHING;
                d.target = 0;
            }
        }
    SetArrowConds(&objs[at], row->arrowList, row->arrowCond, id);
}

// Builds the Graphics screen from the pack's objects and variables. It has to run before
// PatchOptions changes the screen, and needs o from a successful FindOptions. Rows link as a ring:
// Resolution, Display, VSync, Max FPS, Gamma, FOV and back to Resolution. Reused rows keep the ids
// of Difficulty, Music and SFX, so existing conditions on those ids still match.
void BuildGraphicsScreen(const OptScreen& o, InterfaceHeader* opt, const IfaceObjectDef* objs, const IfaceVar* vars)
{
    const u32 n = o.numObjects;
    s.gfx = *opt;
    std::copy(objs, objs + n, s.gfxObjs);
    IfaceObjectDef* g = s.gfxObjs;
    // The screen behind the Controller row supplies the screen-level events. If that row has no
    // target, the events of Options stay.
    if (InterfaceHeader* back = RowTarget(opt, o.controller))
        s.gfx.events = back->events;

    std::copy(vars, vars + o.numVars, s.gfxVars);
    // The two added places start as copies of the sound variable, which gives MadeCode a filled
    // template for them.
    for (u32 i = o.numVars; i <= o.varFps; i++)
        s.gfxVars[i] = vars[o.varSound];
    // Resolution starts with max 0; RefreshModes sets the real limit at the end, once the modes
    // are counted.
    s.gfxVars[o.varDifficulty] = MadeCode(s.gfxVars[o.varDifficulty], &s.gfxCode[0], PORT_GFX_RESOLUTION, 0);
    s.gfxVars[o.varSound] = MadeCode(s.gfxVars[o.varSound], &s.gfxCode[1], PORT_GFX_FULLSCREEN, 1);
    s.gfxVars[o.varVSync] = MadeCode(s.gfxVars[o.varVSync], &s.gfxCode[2], PORT_GFX_VSYNC, 1);
    s.gfxVars[o.varFps] =
        MadeCode(s.gfxVars[o.varFps], &s.gfxCode[3], PORT_GFX_FPS, Port_GfxOptionCount(PORT_GFX_FPS) - 1);
    s.gfxVarList = IfaceVarList{u32(o.varFps) + 1, {H(s.gfxVars)}};
    s.gfx.vars = H32<IfaceVarList>::From(&s.gfxVarList);
    s.gfxVarRes = o.varDifficulty;

    Hide(&g[o.controller]);
    HideRowAt(g, n, o.cheats, 4);
    HideRowAt(g, n, o.cheatsLabel, 1);
    HideRowAt(g, n, o.debug, 4);
    HideRowAt(g, n, o.footerVolume, 1);
    SetText(&s.gfxText[0], &g[o.title], "Graphics");

    u32 count = n;
    // With a Sound Mode row, that row becomes Display. Otherwise a copy of Difficulty is appended
    // at index n, which gets its own steps and arrow conditions so that it does not act together
    // with Resolution.
    u32 display = u32(o.sound);
    if (o.sound >= 0) {
        CopyRecord(&s.gfxRec[1], &g[display], REC_SOUND, o.recDifficulty, o.recMusic);
    } else {
        display = count;
        std::copy(objs + o.difficulty, objs + o.difficulty + 4, g + display);
        if (CopyRecord(&s.gfxRec[1], &g[display], REC_SOUND, o.recDifficulty, o.recMusic)) {
            s.gfxRec[1].rec.numSteps = 0;
            s.gfxRec[1].rec.steps = {};
        }
        SetArrowConds(&g[display], s.displayArrowList, s.displayArrowCond, REC_SOUND);
        count += 4;
    }
    // Rows are 23 apart: 195, 218, 241 and 264, then the bar rows at 287 and 310.
    MoveRow(g, u32(o.difficulty), 195, &s.rowAnim[0]);
    MoveRow(g, display, 218, &s.rowAnim[4]);
    MoveRow(g, u32(o.music), 241, &s.rowAnim[8]);
    MoveRow(g, u32(o.sfx), 264, &s.rowAnim[12]);

    SetText(&s.gfxText[1], &g[o.difficulty], "Resolution");
    if (CopyRecord(&s.gfxRec[0], &g[o.difficulty], o.recDifficulty, REC_FOV, REC_SOUND))
        SetActions(&s.gfxRec[0], &s.gfxAction[0], PORT_GFX_RESOLUTION, o.varDifficulty);
    s.gfxResValue = u32(o.difficulty) + 1;

    SetText(&s.gfxText[2], &g[display], "Display");
    // True only if CopyRecord above succeeded. Without this test SetActions would edit a copy that
    // the row does not use.
    if (RecordOf(g[display]) == &s.gfxRec[1].rec)
        SetActions(&s.gfxRec[1], &s.gfxAction[1], PORT_GFX_FULLSCREEN, o.varSound);
    // Has to come before both OptionList calls, which take this object as the model for their
    // look.
    SetList(&s.displayList, &g[display + 1], o.varSound, kDisplayNames, 2);

    SetText(&s.gfxText[3], &g[o.music], "VSync");
    if (CopyRecord(&s.gfxRec[2], &g[o.music], o.recMusic, REC_SOUND, o.recSfx))
        SetActions(&s.gfxRec[2], &s.gfxAction[2], PORT_GFX_VSYNC, o.varVSync);
    OptionList(&s.vsyncList, &g[o.music + 1], o.varVSync, PORT_GFX_VSYNC, g[display + 1], 241, &s.rowAnim[9]);

    SetText(&s.gfxText[4], &g[o.sfx], "Max FPS");
    if (CopyRecord(&s.gfxRec[3], &g[o.sfx], o.recSfx, o.recMusic, REC_GAMMA))
        SetActions(&s.gfxRec[3], &s.gfxAction[3], PORT_GFX_FPS, o.varFps);
    OptionList(&s.fpsList, &g[o.sfx + 1], o.varFps, PORT_GFX_FPS, g[display + 1], 264, &s.rowAnim[13]);
    Port_Log("menu: graphics screen built (resolution, display, vsync, max fps, gamma, fov)\n");

    // Copied from objs, not from g: in g the Music bar has by now become the VSync list.
    AddBarRow(&s.gammaRow, g, count, objs + o.music, "Gamma", 105, PORT_GFX_GAMMA, REC_GAMMA, o.recSfx, REC_FOV, 287);
    AddBarRow(&s.fovRow, g, count + 4, objs + o.music, "FOV", 106, PORT_GFX_FOV, REC_FOV, REC_GAMMA, o.recDifficulty,
              310);
    const u8 footerIds[] = {o.recMusic, o.recSfx, REC_GAMMA, REC_FOV, o.recSound};
    ExtendFooter(&s.gfxFooter, &g[o.footerLeftRight], 7, footerIds, 5);
    // The selected-row variable has to be able to hold the id of the FOV row.
    s.gfxVars[o.varSelected].max = REC_FOV;
    s.gfx.numObjects = count + 8;
    s.gfx.objects = H32<IfaceObjectDef>::From(s.gfxObjs);
    s.gfxBuilt = true;
    // Comes last because it writes through gfxResValue and gfxVarRes and sets the max of the
    // Resolution variable built above.
    RefreshModes();
}

} // namespace

void Built(const void* p, size_t bytes) { DataSpan_AddBuilt(p, bytes); }

// Hidden objects share this one list, zeroed on each call, so nobody may add conditions to it.
IfaceConditionList* HideAll()
{
    Ready();
    s.hideAll = IfaceConditionList{};
    return &s.hideAll;
}

// Besides going inactive, the object loses its record, so it can no longer be selected and
// FindText no longer counts it as a row.
void Hide(IfaceObjectDef* d)
{
    d->active = 0;
    d->record = {};
    d->conditions = H32<IfaceConditionList>::From(HideAll());
}

// Resolves a handle to a string and returns null if no terminator comes before the end of the span
// that holds it, so that callers can use strcmp on the result. Where no span is known, the
// terminator is not looked for.
const char* Str(const void* owner, u32 h)
{
    const char* p = Rec<const char>(owner, h);
    if (!p)
        return nullptr;
    const DataSpan in = DataSpan_Of(p);
    if (in.lo && !memchr(p, 0, size_t(in.hi - reinterpret_cast<const u8*>(p))))
        return nullptr;
    return p;
}

// Accepts a null header, and returns null as well when the count is over the limit or the array
// cannot be resolved. Callers need just this one check.
IfaceObjectDef* Objects(InterfaceHeader* h)
{
    return h && h->numObjects <= kMaxScreenObjects ? Rec<IfaceObjectDef>(h, h->objects.v, h->numObjects) : nullptr;
}

// Follows object to text to string table and reads the table's first entry, so for an object with
// several strings only the first counts.
const char* DefText(const IfaceObjectDef& d)
{
    if (d.type != IFACE_DEF_TEXT)
        return nullptr;
    const IfaceText* t = Rec<IfaceText>(&d, d.sub);
    const u32* table = t ? Rec<u32>(t, t->strings.v) : nullptr;
    return table ? Str(table, *table) : nullptr;
}

bool TextIs(const IfaceObjectDef& d, const char* text)
{
    const char* s = DefText(d);
    return s && strcmp(s, text) == 0;
}

// `row` 1 looks for objects with a record, 0 for those without. This separates texts that occur
// twice: "Cheats" is searched once as a selectable row and once as a plain label.
s32 FindText(const IfaceObjectDef* objs, u32 n, const char* text, s32 row)
{
    for (u32 i = 0; objs && i < n; i++)
        if ((objs[i].record.v != 0) == (row == 1) && TextIs(objs[i], text))
            return s32(i);
    return -1;
}

s32 FindText(InterfaceHeader* h, const char* text, s32 row)
{
    IfaceObjectDef* objs = Objects(h);
    return objs ? FindText(objs, h->numObjects, text, row) : -1;
}

s32 FindTextPrefix(InterfaceHeader* h, const char* prefix)
{
    IfaceObjectDef* objs = Objects(h);
    const size_t len = strlen(prefix);
    for (u32 i = 0; objs && i < h->numObjects; i++) {
        const char* s = DefText(objs[i]);
        if (s && strncmp(s, prefix, len) == 0)
            return s32(i);
    }
    return -1;
}

IfaceRecord* RecordOf(const IfaceObjectDef& d) { return Rec<IfaceRecord>(&d, d.record.v); }

// Null means an empty list, more than 256 events, or an unreadable array. A caller that has to
// tell empty from broken must look at the count, as CopyScreen does.
IfaceEvent* EventsOf(const void* owner, const IfaceEventList& list)
{
    return list.count && list.count <= 256 ? Rec<IfaceEvent>(owner, list.events.v, list.count) : nullptr;
}

IfaceEventDef* DefOf(const IfaceEvent& e) { return Rec<IfaceEventDef>(&e, e.def.v); }

InterfaceHeader* HeaderOf(const void* owner, u32 h) { return Rec<InterfaceHeader>(owner, h); }

// The child field leads to a cell that holds the header's handle, so there are two steps to
// resolve, and each may fail.
InterfaceHeader* ChildOf(const IfaceObjectDef& d)
{
    if (d.type != IFACE_DEF_CHILD && d.type != IFACE_DEF_CHILD_SYNC)
        return nullptr;
    const u32* cell = Rec<u32>(&d, d.child.v);
    return cell ? HeaderOf(cell, *cell) : nullptr;
}

// h must not be null here, unlike in Objects. The count is limited to IFACE_MAX_VARS and is 0
// whenever null is returned.
IfaceVar* VarsOf(InterfaceHeader* h, u32* count)
{
    *count = 0;
    const IfaceVarList* list = Rec<IfaceVarList>(h, h->vars.v);
    if (!list)
        return nullptr;
    const u32 n = std::min(list->count, IFACE_MAX_VARS);
    IfaceVar* v = Rec<IfaceVar>(list, list->vars.v, n);
    *count = v ? n : 0;
    return v;
}

bool HasPos(const IfaceObjectDef& d)
{
    const IfaceObjAnim* a = Rec<IfaceObjAnim>(&d, d.anim.v);
    return a && a->pos.count && Rec<KeyScale>(a, a->pos.keys);
}

// Gives the y of the first key, and 0 when there is no position. As 0 can also be a real position,
// check HasPos first.
f32 PosY(const IfaceObjectDef& d)
{
    const IfaceObjAnim* a = Rec<IfaceObjAnim>(&d, d.anim.v);
    const KeyScale* k = a && a->pos.count ? Rec<KeyScale>(a, a->pos.keys) : nullptr;
    return k ? k->v.y : 0.0f;
}

// Copies the object's animation but reduces the position track to its first key, with y replaced.
// The object therefore stands still at y, while the other tracks stay as they were.
void CopyAnim(AnimCopy* c, const IfaceObjectDef& d, f32 y)
{
    Ready();
    const IfaceObjAnim* a = Rec<IfaceObjAnim>(&d, d.anim.v);
    const KeyScale* k = a && a->pos.count ? Rec<KeyScale>(a, a->pos.keys) : nullptr;
    c->anim = a ? *a : IfaceObjAnim{};
    c->pos = k ? *k : KeyScale{};
    c->pos.v.y = y;
    // The copy holds one key, so its track claims one.
    c->anim.pos = KeyTrack{1, H(&c->pos)};
}

void MoveTo(AnimCopy* c, IfaceObjectDef* d, f32 y)
{
    CopyAnim(c, *d, y);
    d->anim = H32<IfaceObjAnim>::From(&c->anim);
}

// Gives the object its own text in the same style. Text beyond TEXT_MAX characters is cut off, and
// str is copied, so it may be temporary. The result is a string table with one entry.
void SetText(TextCopy* c, IfaceObjectDef* d, const char* str)
{
    Ready();
    const IfaceText* t = Rec<IfaceText>(d, d->sub);
    const IfaceText text = t ? *t : IfaceText{};
    c->text = text;
    const size_t len = std::min(strlen(str), size_t(TEXT_MAX));
    memmove(c->str, str, len);
    c->str[len] = 0;
    c->slot = H(c->str);
    c->text.strings = H32<u32>::From(&c->slot);
    d->sub = H(&c->text);
}

// Gives the object a private copy of its record with a new id and neighbours, so later edits do
// not reach the game's record. Events past REC_MAX_EVENTS are dropped. Without a record it returns
// null and changes nothing; callers then must not edit c.
IfaceRecord* CopyRecord(RecordCopy* c, IfaceObjectDef* d, u8 id, u8 up, u8 down)
{
    Ready();
    const IfaceRecord* r = RecordOf(*d);
    if (!r)
        return nullptr;
    const IfaceRecord src = *r;
    const IfaceEvent* ev = EventsOf(r, src.events);
    const u32 n = ev ? std::min(src.events.count, REC_MAX_EVENTS) : 0;
    IfaceEvent events[REC_MAX_EVENTS];
    IfaceEventDef defs[REC_MAX_EVENTS];
    for (u32 i = 0; i < n; i++) {
        events[i] = ev[i];
        const IfaceEventDef* def = DefOf(ev[i]);
        defs[i] = def ? *def : IfaceEventDef{};
        events[i].def.v = def ? H(&c->defs[i]) : 0;
    }
    // The source may be this copy itself: everything was read before writing.
    c->rec = src;
    std::copy(events, events + n, c->events);
    std::copy(defs, defs + n, c->defs);
    c->rec.id = id;
    c->rec.next[0] = up;
    c->rec.next[1] = down;
    c->rec.events = IfaceEventList{n, {n ? H(c->events) : 0}};
    d->record = H32<IfaceRecord>::From(&c->rec);
    return &c->rec;
}

// Builds a row from `d` that opens `target`. Both neighbour ids are left at 0, so the row is not
// yet linked to others here. If `d` has no record, the result is just a text.
void AddMainRow(IfaceObjectDef* at, const IfaceObjectDef& d, const char* name, TextCopy* text, RecordCopy* rec,
                u8 id, InterfaceHeader* target)
{
    *at = d;
    SetText(text, at, name);
    if (!CopyRecord(rec, at, id, 0, 0))
        return;
    // An event whose definition could not be read has a handle of 0 and a zeroed entry in defs, so
    // it is skipped.
    for (u32 i = 0; i < rec->rec.events.count; i++)
        if (rec->events[i].def && rec->defs[i].type == EVENT_GOTO)
            rec->defs[i].target = H(target);
}

// Copies a screen's header, objects and events so they can be changed apart from the pack. `extra`
// is the number of objects the caller means to add, and is counted in now so the later additions
// fit. On false the header and objects in c have not been written.
bool CopyScreen(ScreenCopy* c, InterfaceHeader* h, u32 extra)
{
    Built(c, sizeof *c);
    IfaceObjectDef* objs = Objects(h);
    // The u64 keeps a large `extra` from wrapping the sum round to a small number.
    if (!objs || h->numObjects + u64(extra) > COPY_MAX_OBJECTS || h->events.count > COPY_MAX_EVENTS)
        return false;
    const IfaceEvent* ev = h->events.count ? EventsOf(h, h->events) : nullptr;
    if (h->events.count && !ev)
        return false;
    c->h = *h;
    std::copy(objs, objs + h->numObjects, c->objs);
    for (u32 i = 0; i < h->events.count; i++) {
        c->events[i] = ev[i];
        const IfaceEventDef* def = DefOf(ev[i]);
        c->defs[i] = def ? *def : IfaceEventDef{};
        c->events[i].def.v = def ? H(&c->defs[i]) : 0;
    }
    c->h.objects = H32<IfaceObjectDef>::From(c->objs);
    c->h.events = IfaceEventList{h->events.count, {h->events.count ? H(c->events) : 0}};
    c->numRec = c->numProg = 0;
    return true;
}

// Hides a row and closes the gap. `pack` is the screen as it came and is used for measuring;
// `objs` is the copy that is changed. With rows at 195, 221, 247 and 273, hiding 221 gives a step
// of 26, so 247 moves to 221 and 273 to 247. On false, objs is unchanged.
bool HideRow(IfaceObjectDef* objs, const IfaceObjectDef* pack, u32 n, u32 row, RowHide* c)
{
    Built(c, sizeof *c);
    const IfaceRecord* r = row < n ? RecordOf(pack[row]) : nullptr;
    if (!r || !HasPos(pack[row]))
        return false;
    const f32 y = PosY(pack[row]);
    s32 above = -1, below = -1;
    f32 last = y;
    for (u32 i = 0; i < n; i++) {
        const IfaceRecord* o = i != row ? RecordOf(pack[i]) : nullptr;
        if (!o || !HasPos(pack[i]))
            continue;
        if (above < 0 && o->id == r->next[0])
            above = s32(i);
        if (below < 0 && o->id == r->next[1])
            below = s32(i);
        last = std::max(last, PosY(pack[i]));
    }
    // Both neighbours have to exist and differ, and the lower one really has to lie below. The
    // last row, whose down link wraps to the top, is refused because it gives no usable step.
    if (above < 0 || below < 0 || above == below || !(PosY(pack[below]) > y))
        return false;
    const f32 step = PosY(pack[below]) - y;
    u32 moved = 0;
    // Counts first what the next loop will move, using the same conditions. If it exceeds
    // ROW_MAX_MOVED, the function ends before anything has been changed. Both loops have to stay
    // alike.
    for (u32 i = row + 1; i < n; i++) {
        const u8 t = pack[i].type;
        if (t == IFACE_DEF_CHILD || t == IFACE_DEF_CHILD_SYNC || !HasPos(pack[i]))
            continue;
        const f32 oy = PosY(pack[i]);
        if (oy > y + 3 && oy < last + 3) {
            if (moved == ROW_MAX_MOVED)
                return false;
            moved++;
        }
    }
    moved = 0;
    for (u32 i = row + 1; i < n; i++) {
        const u8 t = pack[i].type;
        if (t == IFACE_DEF_CHILD || t == IFACE_DEF_CHILD_SYNC || !HasPos(pack[i]))
            continue;
        const f32 oy = PosY(pack[i]);
        if (oy > y + 3 && oy < last + 3)
            MoveTo(&c->moved[moved++], &objs[i], oy - step);
    }
    Hide(&objs[row]);
    // Hides the value and arrow parts that follow the label on the same line, within 3 units. It
    // stops at the first object with a record, without a position or on another line.
    for (u32 i = row + 1; i < n && !pack[i].record && HasPos(pack[i]) && std::fabs(PosY(pack[i]) - y) <= 3; i++)
        Hide(&objs[i]);
    const IfaceRecord* a = RecordOf(pack[above]);
    const IfaceRecord* b = RecordOf(pack[below]);
    const u8 aboveId = a->id, aboveUp = a->next[0], belowId = b->id, belowDown = b->next[1];
    // Joins the two neighbours to each other while each keeps its outer link. All four ids were
    // read from the pack beforehand.
    CopyRecord(&c->above, &objs[above], aboveId, aboveUp, belowId);
    CopyRecord(&c->below, &objs[below], belowId, aboveId, belowDown);
    return true;
}

void Retarget(IfaceEventDef* defs, u32 count, InterfaceHeader* target)
{
    for (u32 i = 0; i < count; i++)
        if (defs[i].type == EVENT_GOTO || defs[i].type == EVENT_GOTO_PARENT)
            defs[i].target = H(target);
}

bool IsGraphicsScreen(const InterfaceHeader* h) { return s.gfxBuilt && h == &s.gfx; }

// Reloads the display modes into the Resolution list and adjusts the variable's max to match: 5
// modes give 0 to 4. With none, the list shows "-" and the max is 0. BuildGraphicsScreen must have
// run, as it sets the indices used here.
void RefreshModes()
{
    Port_GfxMenuOpened();
    const u32 n = u32(std::clamp(Port_GfxModeCount(), 0, s32(LIST_MAX)));
    const char* names[LIST_MAX];
    for (u32 i = 0; i < n; i++)
        names[i] = Port_GfxModeName(s32(i));
    static const char* const kNone[] = {"-"};
    SetList(&s.resList, &s.gfxObjs[s.gfxResValue], s.gfxVarRes, n ? names : kNone, n ? n : 1);
    s.gfxVars[s.gfxVarRes].max = n ? s32(n) - 1 : 0;
}

// Adds Handling and Graphics to an Options screen and builds the Graphics screen. Returns false,
// with the screen unchanged, if FindOptions does not accept it. The header is redirected last,
// when the new arrays are complete.
bool PatchOptions(InterfaceHeader* h)
{
    Ready();
    OptScreen o;
    if (!FindOptions(h, &o))
        return false;
    u32 numVars = 0;
    IfaceVar* vars = VarsOf(h, &numVars);
    const IfaceObjectDef* pack = Objects(h);
    // Runs while the pack's records still have their original links, and before the header is
    // pointed at our arrays.
    BuildGraphicsScreen(o, h, pack, vars);
    s.opt = o;
    const u32 n = o.numObjects;
    IfaceObjectDef* objs = s.optObjs;
    std::copy(pack, pack + n, objs);
    const RowSpacing& r = o.rows;
    u32 moved = 0;
    for (u32 i = u32(o.controller); i < u32(o.sfx) + 4; i++)
        if (HasPos(objs[i]))
            MoveTo(&s.optRowAnim[moved++], &objs[i],
                   std::trunc((PosY(objs[i]) - r.packFirst) / r.packStep + 0.5f) * r.step + r.first);

    const bool sound = o.sound >= 0;
    // The row after SFX: 191.5 + 6 * 21 = 317.5 with Sound Mode, 195 + 5 * 23 = 310 without. Here
    // the parts keep their offset from the label.
    const f32 handlingY = r.first + (sound ? 6 : 5) * r.step;
    const f32 labelY = PosY(pack[o.difficulty]);
    for (u32 k = 0; k < 4; k++) {
        objs[n + k] = pack[o.difficulty + k];
        if (HasPos(objs[n + k]))
            MoveTo(&s.handlingAnim[k], &objs[n + k], PosY(objs[n + k]) - labelY + handlingY);
    }
    SetText(&s.handlingText, &objs[n], "Handling");
    if (CopyRecord(&s.handlingRec, &objs[n], REC_HANDLING, o.recSfx, REC_GRAPHICS)) {
        // Drops Difficulty's steps so that SetActions gives Handling a step on its own variable,
        // at index numVars.
        s.handlingRec.rec.numSteps = 0;
        s.handlingRec.rec.steps = {};
    }
    SetArrowConds(&objs[n], s.handlingArrowList, s.handlingArrowCond, REC_HANDLING);

    std::copy(vars, vars + numVars, s.optVars);
    s.optVars[numVars] = MadeCode(vars[o.varSound], &s.optCode, kCodeHandling, 1);
    s.optVarList = IfaceVarList{numVars + 1, {H(s.optVars)}};
    if (RecordOf(objs[n]) == &s.handlingRec.rec)
        SetActions(&s.handlingRec, &s.handlingAction, kCodeHandling, numVars);
    SetList(&s.handlingList, &objs[n + 1], numVars, kHandlingNames, 2);
    const u8 handlingId[] = {REC_HANDLING};
    ExtendFooter(&s.optFooter, &objs[o.footerLeftRight], 11, handlingId, 1);

    // The Graphics entry is a single object copied from Controller, and its goto events are
    // pointed at the new screen. With Handling's four objects this makes the 5 added to
    // numObjects.
    objs[n + 4] = pack[o.controller];
    MoveTo(&s.gfxEntryAnim, &objs[n + 4], r.first + (sound ? 7 : 6) * r.step);
    SetText(&s.gfxEntryText, &objs[n + 4], "Graphics");
    if (CopyRecord(&s.gfxEntryRec, &objs[n + 4], REC_GRAPHICS, REC_HANDLING, o.recController))
        for (u32 i = 0; i < s.gfxEntryRec.rec.events.count; i++)
            if (s.gfxEntryRec.events[i].def && s.gfxEntryRec.defs[i].type == EVENT_GOTO)
                s.gfxEntryRec.defs[i].target = H(&s.gfx);

    // The game's own rows lead to the new ones: written where the pack has them.
    RecordOf(pack[o.sfx])->next[1] = REC_HANDLING;
    RecordOf(pack[o.controller])->next[0] = REC_GRAPHICS;
    // Raised only if needed, so a pack that already allows higher ids keeps its limit.
    if (s.optVars[o.varSelected].max < REC_HANDLING)
        s.optVars[o.varSelected].max = REC_HANDLING;
    h->vars = H32<IfaceVarList>::From(&s.optVarList);
    h->numObjects = n + 5;
    h->objects = H32<IfaceObjectDef>::From(objs);
    return true;
}

} // namespace PortMenu
