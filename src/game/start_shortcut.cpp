// start_shortcut.cpp -- online play's moves of the open screen, and ZOLT_START:
// the game opens at a menu, a world select, a car or item select, or queues
// the race, found by searching the menu graph the title script reaches.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "component_watch.h"
#include "data_span.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "game_states.h"
#include "interface_manager.h"
#include "port_content.h"
#include "progression.h"
#include "services.h"
#include "start_shortcut.h"
#include "state.h"

namespace {

// Turns the text of ZOLT_START into a mode, world, car and item, and acts on it in place of the
// title script. Port_StartTitle holds the script back once, and Port_StartTitleLate then parses
// the text, collects the screens reachable from the title into s_all, and opens a screen or queues
// the race. If that fails, the title script opens as usual. FindScreens and RowScreen read s_all,
// so CollectAll must run before them. Port_StartHeartbeat finishes an item select start by playing
// the car select's event. The Port_Interface functions steer whichever screen is open and share no
// state with the shortcut.
constexpr u8 kGoto = 1, kStartProgression = 6, kActions = 11, kProgression = 15, kOpen = 31, kGotoParent = 32;
constexpr u16 kCarSelectId = 2, kItemSelectId = 3;
constexpr s32 kCodeChoice = 201, kCodeCar = 203, kCodeItem = 204;
// Heartbeat calls between two tries at picking the car. The counter is raised before it is tested,
// so the first try falls on the 20th call.
constexpr u32 kPickEvery = 20;

// The name is matched exactly against the mode key. The progression indexes the scripts in
// FindWorld and is the constant looked for in the world select's events. The row is the menu text
// that the "menu" target searches for.
struct StartMode {
    const char* name;
    s32 progression;
    const char* row;
};
// Modes may share a row: "drag" and "mpdrag" both read "Drag Race", and RowScreen takes the first
// match, so "menu" opens the same screen for both.
const StartMode s_modes[] = {
    {"adventure", 0, "Adventure"}, {"mission", 0, "Adventure"}, {"challenge", 1, "Challenge"},
    {"drag", 2, "Drag Race"},      {"battle", 3, "Battle"},     {"joyride", 4, "Joyride"},
    {"mpdrag", 5, "Drag Race"},    {"mpbattle", 7, "Battle"},
};

// Holds the screens in the order they were found, without duplicates. CollectAll also uses it as
// its work queue.
const InterfaceHeader* s_all[START_MAX_SCREENS];
u32 s_numAll;
// Set between Port_StartTitle and Port_StartTitleLate, and null when no title is waiting.
void* s_titleScript;
// Set by the first Port_StartTitle call, so later titles open normally until Port_StartReset.
bool s_titleAsked;
// The car whose select screen must still be passed to reach the item select; -1 means no pick is
// pending and the heartbeat does nothing.
s32 s_pickCar = -1;
u32 s_pickFrames;

// A screen the search may read: loaded data (a screen lies in the block of
// its pack), whole, with every record it reaches inside that block. A handle
// naming memory outside the game heap is not a screen, whatever it holds.
const InterfaceHeader* HeaderAt(u32 h)
{
    const InterfaceHeader* header = h ? DataSpan_Whole<InterfaceHeader>(h) : nullptr;
    // ScriptFits comes last, so it is given a header that has already passed the two span checks.
    return header && DataSpan_Of(header).lo && InterfaceManager_ScriptFits(header) ? header : nullptr;
}
const InterfaceHeader* HeaderAt(H32<InterfaceHeader> h) { return HeaderAt(h.v); }

const IfaceObjectDef* Objects(const InterfaceHeader* h)
{
    // Null means either no objects or an array that could not be reached, so the loops test the
    // pointer as well as the count.
    return h->numObjects ? DataSpan_Word<IfaceObjectDef>(h, h->objects, h->numObjects) : nullptr;
}

const IfaceRecord* RecordOf(const IfaceObjectDef& d)
{
    return d.record ? DataSpan_Word<IfaceRecord>(&d, d.record) : nullptr;
}

const InterfaceHeader* ChildOf(const IfaceObjectDef& d)
{
    if (d.type != IFACE_DEF_CHILD && d.type != IFACE_DEF_CHILD_SYNC)
        return nullptr;
    // The child field leads to a cell that holds the screen's handle, not to the screen itself,
    // hence the two steps.
    const H32<InterfaceHeader>* cell = d.child ? DataSpan_Word(&d, d.child) : nullptr;
    return cell ? HeaderAt(*cell) : nullptr;
}

// The events of a list held by `owner` (a header or a record), or null.
const IfaceEvent* EventsOf(const void* owner, const IfaceEventList& list)
{
    return list.count ? DataSpan_Word<IfaceEvent>(owner, list.events, list.count) : nullptr;
}

const IfaceEventDef* DefOf(const IfaceEvent& e) { return e.def ? DataSpan_Word<IfaceEventDef>(&e, e.def) : nullptr; }

// Argument `which` of an action 6 or 15 definition, or null.
const IfaceVarValue* ArgOf(const IfaceEventDef* def, u32 which)
{
    // Asks for which + 1 words so that args[which] lies inside the checked run: argument 1 needs 2
    // words. Each word then leads on to the value itself.
    const u32* args = def->args ? DataSpan_Word<u32>(def, def->args, which + 1) : nullptr;
    return args ? DataSpan_Word<IfaceVarValue>(args, args[which]) : nullptr;
}

const IfaceVar* VarsOf(const InterfaceHeader* h, u32* count)
{
    *count = 0;
    // The count stays 0 unless the array is reached, so an index tested against it is refused when
    // there are no variables.
    const IfaceVarList* list = h->vars ? DataSpan_Word<IfaceVarList>(h, h->vars) : nullptr;
    const IfaceVar* vars = list && list->count ? DataSpan_Word<IfaceVar>(list, list->vars, list->count) : nullptr;
    if (vars)
        *count = list->count;
    return vars;
}

void Collect(const InterfaceHeader* h)
{
    // A null header is accepted here so that callers can pass on whatever HeaderAt or ChildOf
    // gives. Once the table is full, further screens are dropped without a message.
    if (!h || s_numAll >= START_MAX_SCREENS)
        return;
    // Refusing duplicates is what ends the walk in CollectAll, since menus can lead back to each
    // other.
    for (u32 i = 0; i < s_numAll; i++)
        if (s_all[i] == h)
            return;
    s_all[s_numAll++] = h;
}

void CollectTargets(const void* owner, const IfaceEventList& list)
{
    const IfaceEvent* ev = EventsOf(owner, list);
    for (u32 k = 0; ev && k < list.count; k++)
        if (const IfaceEventDef* def = DefOf(ev[k]);
            def && (def->type == kGoto || def->type == kOpen || def->type == kGotoParent))
            Collect(HeaderAt(def->target));
}

// Calls `fn` (the owner of the list, the list, the header) on the header's own
// event list and on the record event list of each of its objects, in order;
// stops when `fn` answers true.
template <class Fn> bool EachList(const InterfaceHeader* h, Fn fn)
{
    if (fn(static_cast<const void*>(h), h->events))
        return true;
    const IfaceObjectDef* defs = Objects(h);
    for (u32 i = 0; defs && i < h->numObjects; i++)
        if (const IfaceRecord* r = RecordOf(defs[i]); r && fn(static_cast<const void*>(r), r->events))
            return true;
    return false;
}

void CollectAll(const InterfaceHeader* title)
{
    s_numAll = 0;
    Collect(title);
    // s_numAll grows while this loop runs, giving a breadth-first walk. If the title leads to A
    // and B, the table becomes title, A, B; step 1 then reads A and appends what A leads to after
    // B.
    for (u32 n = 0; n < s_numAll; n++) {
        const InterfaceHeader* h = s_all[n];
        const IfaceObjectDef* defs = Objects(h);
        for (u32 i = 0; defs && i < h->numObjects; i++)
            Collect(ChildOf(defs[i]));
        // Answering false keeps EachList going, so the targets of every list are collected.
        EachList(h, [](const void* owner, const IfaceEventList& list) {
            CollectTargets(owner, list);
            return false;
        });
    }
}

// worldSelect can be set while carSelect is null, when the matching event starts the progression
// itself or the go-to leads to no readable screen. Users must test each field.
struct Found {
    const InterfaceHeader* worldSelect = nullptr;
    const InterfaceHeader* carSelect = nullptr;
    const InterfaceHeader* itemSelect = nullptr;
    const InterfaceHeader* optionsScreen = nullptr;
    const IfaceActionList* options = nullptr;
};

// The world select's record list: a progression event of the mode's constant
// progression naming a screen variable, with a go-to (the car select) beside
// it unless the event starts the progression itself.
bool WorldSelectList(const void* owner, const IfaceEventList& list, s32 progression, const InterfaceHeader** car)
{
    const IfaceEvent* ev = EventsOf(owner, list);
    bool match = false, starts = false;
    const InterfaceHeader* next = nullptr;
    bool hasGoto = false;
    for (u32 k = 0; ev && k < list.count; k++) {
        const IfaceEventDef* def = DefOf(ev[k]);
        if (!def)
            continue;
        // The first go-to counts even when its target cannot be read; next is then null and later
        // go-tos are ignored.
        if (def->type == kGoto && !hasGoto) {
            hasGoto = true;
            next = HeaderAt(def->target);
        }
        // After a match the loop still runs on to look for a go-to, so the two events may stand in
        // either order.
        if (match || (def->type != kStartProgression && def->type != kProgression))
            continue;
        const IfaceVarValue* a = ArgOf(def, 0);
        const IfaceVarValue* b = a ? ArgOf(def, 1) : nullptr;
        // For "drag", argument 0 must be the constant 2 and argument 1 a variable. A constant
        // second argument is no match.
        if (a && b && !a->isVar && a->value == progression && b->isVar) {
            match = true;
            starts = def->type == kStartProgression;
        }
    }
    // A type 15 event needs a go-to beside it; a type 6 event is enough alone.
    if (!match || (!hasGoto && !starts))
        return false;
    *car = next;
    return true;
}

void FindScreens(const StartMode& mode, Found* f)
{
    // Screens are tried in the order they were collected, and the first match wins.
    for (u32 n = 0; n < s_numAll && !f->worldSelect; n++) {
        const InterfaceHeader* h = s_all[n];
        const IfaceObjectDef* defs = Objects(h);
        for (u32 i = 0; defs && i < h->numObjects && !f->worldSelect; i++)
            if (const IfaceRecord* r = RecordOf(defs[i]);
                r && WorldSelectList(r, r->events, mode.progression, &f->carSelect))
                f->worldSelect = h;
    }
    for (u32 n = 0; n < s_numAll && !f->itemSelect; n++)
        if (s_all[n]->id == kItemSelectId)
            f->itemSelect = s_all[n];
    // The options list is recognised by its go-to to the world select, so without one there is
    // nothing to look for.
    if (!f->worldSelect)
        return;
    for (u32 n = 0; n < s_numAll && !f->options; n++) {
        const InterfaceHeader* h = s_all[n];
        // Looks for one list that both goes to the world select and carries an actions event. The
        // two may stand in either order, and the first actions event is the one used.
        EachList(h, [&](const void* owner, const IfaceEventList& list) {
            const IfaceEvent* ev = EventsOf(owner, list);
            const IfaceEventDef* actions = nullptr;
            bool leads = false;
            for (u32 k = 0; ev && k < list.count; k++) {
                const IfaceEventDef* def = DefOf(ev[k]);
                if (def && def->type == kGoto && HeaderAt(def->target) == f->worldSelect)
                    leads = true;
                if (def && def->type == kActions && !actions)
                    actions = def;
            }
            if (!leads || !actions)
                return false;
            // For an actions event the target leads to an action list, not to a screen.
            f->options = actions->target ? DataSpan_Word<IfaceActionList>(actions, actions->target) : nullptr;
            f->optionsScreen = h;
            // If the action list cannot be reached, the search moves on to the next list.
            // optionsScreen has meaning only when options is set.
            return f->options != nullptr;
        });
    }
}

// The value an options action writes: a constant, or a variable of the options screen as its script has it.
s32 OptionValue(const InterfaceHeader* screen, const IfaceVarValue* v)
{
    u32 count;
    const IfaceVar* vars = VarsOf(screen, &count);
    // A constant is returned as it stands, and so is the raw number when the variable cannot be
    // looked up.
    if (!v->isVar || v->value >= count || !vars)
        return s32(v->value);
    const IfaceVar& var = vars[v->value];
    const IfaceCodeVar* code = var.type == IFACE_VAR_CODE && var.code ? DataSpan_Word<IfaceCodeVar>(&var, var.code) : nullptr;
    // A variable not backed by code has its stored offset as its value.
    if (!code)
        return var.offset;
    const IfaceVarValue* arg = code->arg ? DataSpan_Word<IfaceVarValue>(code, code->arg) : nullptr;
    // The offset is added to what the game holds now: a code value of 3 with offset 1 gives 4.
    return s32(GameSettings_GetCodeVariable(s32(code->id), arg ? arg->value : 0)) + var.offset;
}

void RunOptions(const Found& f)
{
    const IfaceActionList* list = f.options;
    const IfaceAction* actions = list && list->count ? DataSpan_Word<IfaceAction>(list, list->actions, list->count) : nullptr;
    for (u32 k = 0; actions && k < list->count; k++) {
        // Only type 2 actions are read as code actions; other types are skipped.
        if (actions[k].type != 2)
            continue;
        const IfaceCodeAction* a = actions[k].data ? DataSpan_Word<IfaceCodeAction>(&actions[k], actions[k].data) : nullptr;
        const IfaceCodeVar* code = a && a->code ? DataSpan_Word<IfaceCodeVar>(a, a->code) : nullptr;
        const IfaceVarValue* value = a && a->value ? DataSpan_Word<IfaceVarValue>(a, a->value) : nullptr;
        if (!code || !value)
            continue;
        const IfaceVarValue* arg = code->arg ? DataSpan_Word<IfaceVarValue>(code, code->arg) : nullptr;
        // An argument that is itself a variable is not looked up; 0 is used for it.
        const u32 argument = arg && !arg->isVar ? arg->value : 0;
        // Worked out just before its own write, so the writes of earlier actions in the list have
        // already been made.
        const s32 v = OptionValue(f.optionsScreen, value);
        GameSettings_SetCodeVariable(s32(code->id), argument, u32(v));
        Port_Log("start: options: code variable 0x%X = %d", code->id, v);
    }
}

// The defaults stand for any key not given. World, car and item stay text until Start turns them
// into indices, because a world may also be a name or a uid.
struct StartRequest {
    char target[16] = "";
    char mode[16] = "joyride";
    char world[64] = "0";
    char car[64] = "0";
    char item[64] = "0";
};

// Copies [b, e) into `out` of `size`; false when it does not fit.
bool Take(const char* b, const char* e, char* out, size_t size)
{
    const size_t n = size_t(e - b);
    // One place is kept for the closing zero: a buffer of 16 takes 15 characters. On failure the
    // output is untouched, so a default already there survives.
    if (n >= size)
        return false;
    memcpy(out, b, n);
    out[n] = 0;
    return true;
}

// "target[:key=value,...]". A pair without '=' or too long ends the pairs.
bool ParseStart(const char* text, StartRequest* r)
{
    // "race:mode=drag,car=3" gives target "race", mode "drag" and car "3", with world and item
    // left at "0".
    const char* colon = strchr(text, ':');
    const char* end = colon ? colon : text + strlen(text);
    if (!Take(text, end, r->target, sizeof r->target))
        return false;
    for (const char* p = colon ? colon + 1 : end; *p;) {
        const char* comma = strchr(p, ',');
        const char* pe = comma ? comma : p + strlen(p);
        // The search for '=' stops at the comma, so a pair without one cannot borrow the sign of
        // the next pair.
        const char* eq = static_cast<const char*>(memchr(p, '=', size_t(pe - p)));
        char key[16], value[64];
        // Stopping here keeps the pairs read so far and drops this one and those after it. An
        // unknown key, by contrast, is just passed over.
        if (!eq || !Take(p, eq, key, sizeof key) || !Take(eq + 1, pe, value, sizeof value))
            break;
        if (strcmp(key, "mode") == 0) {
            // The mode buffer is shorter than value, so the length is checked again; the other
            // fields are as large as value and can be copied directly.
            if (!Take(value, value + strlen(value), r->mode, sizeof r->mode))
                break;
        } else if (strcmp(key, "world") == 0 || strcmp(key, "level") == 0) {
            strcpy(r->world, value);
        } else if (strcmp(key, "car") == 0) {
            strcpy(r->car, value);
        } else if (strcmp(key, "item") == 0) {
            strcpy(r->item, value);
        }
        p = comma ? comma + 1 : pe;
    }
    return true;
}

// The whole text as a decimal number (sign allowed) within s64; false otherwise.
bool WholeNumber(const char* s, s64* out)
{
    // strtoll reads an empty string as 0 with nothing left over, which would otherwise pass as a
    // number.
    if (!*s)
        return false;
    char* end;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE must be
    // wiped first.
    errno = 0;
    const long long v = strtoll(s, &end, 10);
    // strtoll skips leading white space, so that is refused separately. "12x" fails because
    // characters are left over.
    if (*end || errno == ERANGE || isspace(static_cast<unsigned char>(*s)))
        return false;
    *out = v;
    return true;
}

// A choice as a number in 0 .. count - 1, else logged and 0.
s32 Choice(const char* text, u32 count, const char* what)
{
    s64 v = 0;
    const bool number = WholeNumber(text, &v);
    if (number && v >= 0 && v < s64(count))
        return s32(v);
    // With a count of 10, "12" is logged as 12 with the range 0..9. Text that is no number, or a
    // number beyond 32 bits, is logged as INT32_MAX.
    const s32 shown = number && v >= INT32_MIN && v <= INT32_MAX ? s32(v) : INT32_MAX;
    Port_Log("start: no %s %d (0..%u); %s 0", what, shown, count ? count - 1 : 0, what);
    return 0;
}

// Takes either kind of slash, so "a/b\\c" gives "c". A path without a slash is returned whole.
const char* LastPart(const char* path)
{
    const char* p = path;
    for (const char* c = path; *c; c++)
        if (*c == '/' || *c == '\\')
            p = c + 1;
    return p;
}

bool SameNoCase(const char* a, const char* b)
{
    for (; *a && *b; a++, b++)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b)))
            return false;
    // The loop ends when either string does; they match only if both ended together, so "Toy" does
    // not equal "Toys".
    return *a == *b;
}

// The level the world text names in the mode's progression script; -1 none.
s32 FindWorld(s32 progression, const char* world)
{
    const MCP* mcp = GameSettings_GetMCP();
    const u32* scripts = mcp && mcp->numScripts ? FileStreaming_PackTable<const u32>(mcp->scripts, mcp->numScripts) : nullptr;
    if (!scripts || u32(progression) >= mcp->numScripts)
        return -1;
    const ProgScript* script = FileStreaming_PackTable<const ProgScript>(scripts[progression]);
    if (!script || script->count < 0)
        return -1;
    s64 n;
    // Text that reads as a number is an index and is not tried as a name: with 5 levels, "4" gives
    // 4 and "5" gives -1.
    if (WholeNumber(world, &n))
        return n >= 0 && n < script->count ? s32(n) : -1;
    if (strncmp(world, "uid://", 6) == 0) {
        u32 track;
        if (!Port_ContentIndexOf(PORT_CONTENT_TRACK, world, &track))
            return -1;
        const s32 level = Port_ContentLevelOfTrack(progression, s32(track));
        return level >= 0 && level < script->count ? level : -1;
    }
    const ProgLevel* levels = script->count ? FileStreaming_PackTable(script->levels, u32(script->count)) : nullptr;
    for (s32 i = 0; levels && i < script->count; i++) {
        // Only the last part of the level's path is compared, without regard to case.
        const char* name = FileStreaming_PackName(levels[i].world);
        if (name && SameNoCase(LastPart(name), world))
            return i;
    }
    return -1;
}

// The target of the first text object reading `row` whose record has a go-to with a target.
const InterfaceHeader* RowScreen(const char* row)
{
    for (u32 n = 0; n < s_numAll; n++) {
        const InterfaceHeader* h = s_all[n];
        const IfaceObjectDef* defs = Objects(h);
        for (u32 i = 0; defs && i < h->numObjects; i++) {
            if (defs[i].type != IFACE_DEF_TEXT)
                continue;
            const IfaceText* t = defs[i].sub ? DataSpan_Word<IfaceText>(&defs[i], defs[i].sub) : nullptr;
            const u32* strings = t && t->strings ? DataSpan_Word<u32>(t, t->strings) : nullptr;
            // Asks for the row's length plus its closing zero, 7 characters for "Battle", so the
            // comparison stays inside the checked run.
            const char* s = strings ? DataSpan_Word<char>(strings, strings[0], strlen(row) + 1) : nullptr;
            if (!s || strcmp(s, row) != 0)
                continue;
            const IfaceRecord* r = RecordOf(defs[i]);
            const IfaceEvent* ev = r ? EventsOf(r, r->events) : nullptr;
            // A matching row without a usable go-to does not end the search; later objects and
            // screens are still tried.
            for (u32 k = 0; ev && k < r->events.count; k++)
                if (const IfaceEventDef* def = DefOf(ev[k]); def && def->type == kGoto)
                    if (const InterfaceHeader* target = HeaderAt(def->target))
                        return target;
        }
    }
    return nullptr;
}

void Open(const void* header) { InterfaceManager_Create(const_cast<void*>(header), nullptr, TitleScreen_Interface); }

void StartAtChoices(const Found& f, s32 car, s32 item)
{
    // Both screens are set whichever one was asked for, so an item given with "carselect" is
    // already chosen when its screen opens. StartAt accepts a null car select.
    StartAt(f.carSelect, kCarSelectId, car, Port_ContentCount(PORT_CONTENT_CAR), Port_ContentRetailCount(PORT_CONTENT_CAR));
    if (f.itemSelect)
        StartAt(f.itemSelect, kItemSelectId, item, Port_ContentCount(PORT_CONTENT_ITEM),
                Port_ContentRetailCount(PORT_CONTENT_ITEM));
}

// Carries out the shortcut; false when the title script should open instead.
bool Start(const InterfaceHeader* title, const char* text)
{
    StartRequest r;
    ParseStart(text, &r);
    const StartMode* mode = nullptr;
    for (const StartMode& m : s_modes)
        if (strcmp(m.name, r.mode) == 0)
            mode = &m;
    if (!mode) {
        Port_Log("start: no mode %s (adventure, mission, challenge, drag, battle, joyride)", r.mode);
        return false;
    }
    // Must come before FindScreens and RowScreen, which search only what this collects.
    CollectAll(title);
    Port_ContentLearnTracks(const_cast<InterfaceHeader*>(title));
    Found f;
    FindScreens(*mode, &f);
    const s32 car = Choice(r.car, Port_ContentCount(PORT_CONTENT_CAR), "car");
    const s32 item = Choice(r.item, Port_ContentCount(PORT_CONTENT_ITEM), "item");
    const s32 level = FindWorld(mode->progression, r.world);
    // Tested before any setting is written, and for the "menu" target too, so an unknown world
    // sends each target back to the title.
    if (level < 0) {
        Port_Log("start: progression %d has no world %s; ZOLT_START ignored", mode->progression, r.world);
        return false;
    }
    const char* target = r.target;
    if (strcmp(target, "menu") != 0) {
        // The options run first, so the progression, car and item set below have the last word if
        // an option writes the same settings.
        RunOptions(f);
        StateProgressionManager_SetProgressionID(mode->progression, level);
        GameSettings_SetCodeVariable(kCodeCar, 1, u32(car));
        GameSettings_SetCodeVariable(kCodeItem, 1, u32(item));
    }
    if (strcmp(target, "worldselect") == 0) {
        if (!f.worldSelect) {
            Port_Log("start: %s has no world select in the menus; ZOLT_START ignored", mode->name);
            return false;
        }
        Port_Log("start: worldselect, %s (progression %d) at world %d", mode->name, mode->progression, level);
        // "0" is also the default, so the screen is left as loaded for it.
        if (strcmp(r.world, "0") != 0)
            Port_ContentTrackSelectAt(const_cast<InterfaceHeader*>(f.worldSelect), level);
        Open(f.worldSelect);
        return true;
    }
    if (strcmp(target, "carselect") == 0 || strcmp(target, "itemselect") == 0) {
        const bool pick = target[0] == 'i';
        if (!f.carSelect || (pick && !f.itemSelect)) {
            Port_Log("start: %s has no %s in the menus; ZOLT_START ignored", mode->name, target);
            return false;
        }
        Port_Log("start: %s, %s (progression %d) world %d, car %d item %d", target, mode->name, mode->progression,
                 level, car, item);
        StartAtChoices(f, car, item);
        // The item select is reached through the car select: that one opens, and the heartbeat
        // picks the car from there.
        if (pick) {
            s_pickCar = car;
            s_pickFrames = 0;
        }
        Open(f.carSelect);
        return true;
    }
    if (strcmp(target, "race") == 0) {
        Port_Log("start: race, %s (progression %d) world %d, car %d item %d", mode->name, mode->progression, level,
                 car, item);
        // No screen is opened here; answering true also keeps the title script closed.
        StateManager_QueueChange(STATE_PROGRESSION_MANAGER);
        return true;
    }
    if (strcmp(target, "menu") == 0) {
        const InterfaceHeader* screen = RowScreen(mode->row);
        if (!screen) {
            Port_Log("start: no %s row in the menus; ZOLT_START ignored", mode->row);
            return false;
        }
        Port_Log("start: menu, %s (the %s row's screen)", mode->name, mode->row);
        Open(screen);
        return true;
    }
    Port_Log("start: ZOLT_START=%s: carselect, itemselect or race", text);
    return false;
}

Interface* TopSlot()
{
    // The first slot in use that is not a child is the one the go-to and go-back calls act on.
    for (Interface& im : g_interface)
        if (im.count && !im.isChild)
            return &im;
    return nullptr;
}

} // namespace

s32 Port_StartSkipsIntro()
{
    const char* v = Port_Env("ZOLT_START");
    return v && *v ? 1 : 0;
}

s32 Port_StartTitle(void* script)
{
    WatchCall("Port_StartTitle");
    if (s_titleAsked)
        return 0;
    // Set before the other tests, so a first call without a script or a shortcut also uses up the
    // one chance.
    s_titleAsked = true;
    if (!script || !Port_StartSkipsIntro())
        return 0;
    s_titleScript = script;
    // 1 means the script is held here and not yet open; Port_StartTitleLate must follow, or no
    // title appears.
    return 1;
}

void Port_StartTitleLate()
{
    WatchCall("Port_StartTitleLate");
    void* script = s_titleScript;
    // Cleared at once, so a second call finds nothing to open.
    s_titleScript = nullptr;
    if (!script)
        return;
    const char* text = Port_Env("ZOLT_START");
    const InterfaceHeader* title = HeaderAt(Port_PtrToHandle(script));
    // Whatever stops the shortcut, the held script is still opened, so the game does not remain
    // without a screen.
    if (!text || !title || !Start(title, text))
        Open(script);
}

void Port_StartHeartbeat()
{
    // Calls are counted only while a pick is pending.
    if (s_pickCar < 0 || ++s_pickFrames % kPickEvery != 0)
        return;
    // The goal is checked over all slots before another event is sent, so the car select is not
    // played again once the item select is up.
    for (const Interface& im : g_interface) {
        const InterfaceHeader* h = im.count ? HeaderAt(im.header) : nullptr;
        if (h && h->id == kItemSelectId) {
            Port_Log("start: the car select picked car %d; the item select is up", s_pickCar);
            s_pickCar = -1;
            return;
        }
    }
    for (Interface& im : g_interface) {
        const InterfaceHeader* h = im.count ? HeaderAt(im.header) : nullptr;
        // Skips slots that are not an active car select, and those whose player already has 3 in
        // code variable 201.
        if (!h || h->id != kCarSelectId || im.state != IFACE_ACTIVE ||
            GameSettings_GetCodeVariable(kCodeChoice, im.player) == 3)
            continue;
        const IfaceEvent* ev = EventsOf(h, h->events);
        for (u32 k = 0; ev && k < h->events.count; k++)
            if (ev[k].type == IFACE_EVENT_A) {
                // Plays the screen's own first A event, so the move onward is the one its script
                // describes. It is repeated every 20 calls until the item select is seen.
                InterfaceManager_PlayEvent(&im, nullptr, &ev[k], 1);
                break;
            }
    }
}

// Makes the select screen `id`, either `header` itself or a direct child of it, open on choice n
// by shifting the start offsets of its variables.
void StartAt(const InterfaceHeader* header, u16 id, s32 n, u32 count, u32 retail)
{
    header = header ? HeaderAt(Port_PtrToHandle(header)) : nullptr;
    if (!header)
        return;
    if (header->id != id) {
        const InterfaceHeader* found = nullptr;
        const IfaceObjectDef* defs = Objects(header);
        for (u32 i = 0; defs && i < header->numObjects && !found; i++)
            if (const InterfaceHeader* c = ChildOf(defs[i]); c && c->id == id)
                found = c;
        if (!found)
            return;
        header = found;
    }
    u32 numVars;
    // Checked before the patch below, so a choice out of range leaves the screen unchanged.
    if (!VarsOf(header, &numVars) || n < 0 || u32(n) >= count)
        return;
    Port_ContentPatchInterface(const_cast<InterfaceHeader*>(header));
    // Read again along with the count, so the work below uses the list as it stands after the
    // patch.
    IfaceVar* vars = const_cast<IfaceVar*>(VarsOf(header, &numVars));
    const IfaceObjectDef* defs = Objects(header);
    s32 v = -1;
    for (u32 i = 0; vars && defs && i < header->numObjects && v < 0; i++) {
        if (defs[i].type != IFACE_DEF_TEXT)
            continue;
        const IfaceText* t = defs[i].sub ? DataSpan_Word<IfaceText>(&defs[i], defs[i].sub) : nullptr;
        if (!t || t->listMode != 1 || t->paragraph != 0)
            continue;
        const IfaceStringList* list = t->list ? DataSpan_Word<IfaceStringList>(t, t->list) : nullptr;
        // The variable that drives the text list tells which choice the screen now starts on.
        if (list && list->fromVar && list->var < numVars)
            v = list->var;
    }
    if (v < 0)
        return;
    // Copied before the loop, because the loop may change this very variable and the others still
    // need the old value.
    const s64 g = vars[v].offset;
    for (u32 k = 0; k < numVars; k++) {
        IfaceVar& var = vars[k];
        // Variables that run over the whole list are known by their range 0 .. size - 1, where the
        // size may be either the retail count or the full one. The sum is done in s64 so that max
        // + 1 cannot overflow.
        if (var.type != IFACE_VAR_CONST || var.min != 0 || (s64(var.max) + 1 != retail && s64(var.max) + 1 != count))
            continue;
        // Each variable moves by the same step, so neighbours keep their distance. With count 10,
        // g 0 and n 3, offsets 0, 1 and 9 become 3, 4 and 2.
        s64 o = (s64(var.offset) + n - g) % s64(count);
        // In C++ the remainder takes the sign of the left side: offset 2 with g 5, n 0 and count
        // 10 gives -3, which becomes 7.
        if (o < 0)
            o += count;
        var.offset = s32(o);
    }
}

s32 Port_InterfaceIsUp(const InterfaceHeader* header)
{
    if (!header)
        return 0;
    const u32 h = Port_PtrToHandle(header);
    // Child slots count here too, unlike in TopSlot.
    for (const Interface& im : g_interface)
        if (im.count && im.header.v == h)
            return 1;
    return 0;
}

s32 Port_InterfaceGoBack(const InterfaceHeader* header)
{
    Interface* im = TopSlot();
    if (!im || !header)
        return 0;
    const u32 h = Port_PtrToHandle(header);
    // At most 12 history entries are read, whatever the count says.
    const u32 n = im->historyCount < 12 ? im->historyCount : 12;
    for (u32 j = 0; j < n; j++)
        if (im->history[j] == h) {
            im->flags = 0;
            im->goBack = 1;
            im->next.v = h;
            // Drops the target and everything after it: going back to B in A, B, C leaves a count
            // of 1, just A.
            im->historyCount = u8(j);
            // Called last, once the slot already says where to go next.
            InterfaceManager_SetLoadState(im, IFACE_ENDING);
            return 1;
        }
    return 0;
}

void Port_InterfaceGoto(const InterfaceHeader* header)
{
    Interface* im = TopSlot();
    if (!im || !header)
        return;
    const u32 h = Port_PtrToHandle(header);
    // A screen already in the history is returned to rather than entered anew; the screen already
    // showing is left alone.
    if (im->header.v == h || Port_InterfaceGoBack(header))
        return;
    im->flags = 0;
    im->goBack = 0;
    im->next.v = h;
    InterfaceManager_SetLoadState(im, IFACE_ENDING);
}

void Port_StartReset()
{
    // Lets the shortcut run again at the next title. The entries of s_all need no clearing, as
    // s_numAll bounds each read of them.
    s_titleScript = nullptr;
    s_titleAsked = false;
    s_pickCar = -1;
    s_pickFrames = 0;
    s_numAll = 0;
}
