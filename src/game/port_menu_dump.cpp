// port_menu_dump.cpp -- with ZOLT_MENUDUMP set, logs the structure of every
// screen the game opens and of every screen reachable from it, and the value
// lists (pictures, names, paragraphs) screens choose from. Screens and lists
// are named by 32-bit handles, so a run's dump is the same in every run.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data_span.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "interface_manager.h"
#include "progression.h"

namespace {

constexpr u32 kMaxScreens = 512;
constexpr u32 kMaxLists = 1024;
// A list line is written out once it passes 700 characters. One more entry adds at most 111
// (separator, ten digits, space, quotes and 95 of text), so a line reaches 811 at most and fits
// its 1024 bytes.
constexpr size_t kListFlush = 700;
constexpr size_t kTextCut = 95;

s32 s_on = -1; // -1 not read yet
s32 s_level;
// The index of a handle here is the number printed after "S". Numbers last across dumps until
// Port_MenuDumpForget.
u32 s_seen[kMaxScreens];
u32 s_numSeen;
// The first screen dumped; other pack screens are logged by their distance from its handle.
u32 s_base;
u32 s_lists[kMaxLists];
u32 s_numLists;

// A line put together piece by piece in a fixed buffer. Text that doesn't fit is cut off, and the
// buffer stays terminated.
template <size_t N> struct Line {
    char buf[N];
    size_t len = 0;
    Line() { buf[0] = 0; }
    void Add(const char* fmt, ...) PORT_PRINTF(2, 3)
    {
        if (len >= N - 1)
            return;
        va_list ap;
        va_start(ap, fmt);
        const int n = vsnprintf(buf + len, N - len, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted, not what it wrote. With N 512, len 500 and a
        // piece of 40, len becomes 511 rather than 540, so the next call stops at the check above.
        if (n > 0)
            len = len + size_t(n) < N - 1 ? len + size_t(n) : N - 1;
    }
    void Clear()
    {
        len = 0;
        buf[0] = 0;
    }
};

// The reads of pack data go through here. A zero handle, a zero count or an absurdly large one
// gives null, and callers take null to mean there is nothing to print. The 64-bit count lets a
// caller add one without wrapping.
template <class T> const T* Rd(const void* owner, u32 h, u64 count = 1)
{
    return h && count && count <= 0xFFFFFF ? DataSpan_Word<T>(owner, h, size_t(count)) : nullptr;
}
template <class T> const T* Rd(const void* owner, H32<std::remove_const_t<T>> h, u64 count = 1)
{
    return Rd<T>(owner, h.v, count);
}

// A string the word at `owner` names, when it ends inside the memory holding it.
const char* Str(const void* owner, u32 h)
{
    const char* p = Rd<char>(owner, h);
    if (!p)
        return nullptr;
    const size_t room = DataSpan_Room(p, 0xFFFF);
    // strnlen returns room when it meets no terminator; such a string would run past its memory
    // and is refused.
    return strnlen(p, room) < room ? p : nullptr;
}

// Pack texts go into a log that verdicts are read from: no text may break a line or close a quote.
void Clean(char* out, size_t size, const char* in, size_t cut)
{
    size_t n = 0;
    // Stops at the cut or at one below the buffer's size, whichever comes first, which leaves room
    // for the terminator. A null input gives an empty string.
    for (; in && in[n] && n < cut && n + 1 < size; n++)
        out[n] = in[n] == '\n' || in[n] == '\r' || in[n] == '"' ? '|' : in[n];
    out[n] = 0;
}

// The first string of the text table a word at `owner` names: a list entry's text.
const char* TableStr(const void* owner, u32 h)
{
    const u32* table = Rd<u32>(owner, h);
    return table ? Str(table, *table) : nullptr;
}

const InterfaceHeader* HeaderAt(u32 h) { return h ? DataSpan_Whole<InterfaceHeader>(h) : nullptr; }

s32 ScreenNo(u32 h)
{
    for (u32 i = 0; i < s_numSeen; i++)
        if (s_seen[i] == h)
            return s32(i);
    return -1;
}

// The screens still to be dumped in one run. It is separate from s_seen, which remembers them
// between runs.
struct Queue {
    u32 h[kMaxScreens];
    u32 head = 0, tail = 0;

    // Numbers the screen a word of `owner` names at its first meeting; screens that cannot be read get none.
    void Add(const void* owner, u32 header)
    {
        if (!HeaderAt(header) || !Rd<InterfaceHeader>(owner, header) || ScreenNo(header) >= 0 ||
            s_numSeen == kMaxScreens || tail == kMaxScreens)
            return;
        // A screen is numbered when it is queued, not when it is dumped, so a line can name a
        // screen whose own lines come later. If the table is full, the screen prints as S-1.
        s_seen[s_numSeen++] = header;
        h[tail++] = header;
    }
};

const char* DefText(const IfaceObjectDef& d)
{
    if (d.type != IFACE_DEF_TEXT)
        return nullptr;
    const IfaceText* t = Rd<IfaceText>(&d, d.sub);
    return t ? TableStr(t, t->strings.v) : nullptr;
}

// Only the first key is read, so the position logged is where an animated object starts.
const KeyScale* FirstPosKey(const IfaceObjectDef& d)
{
    const IfaceObjAnim* a = Rd<IfaceObjAnim>(&d, d.anim);
    return a && a->pos.count ? Rd<KeyScale>(a, a->pos.keys) : nullptr;
}

const IfaceTexAnim* PictureAnim(const IfaceObjectDef& d)
{
    if (d.type != IFACE_DEF_IMAGE)
        return nullptr;
    const IfaceImageDef* img = Rd<IfaceImageDef>(&d, d.sub);
    return img && img->type == 3 ? Rd<IfaceTexAnim>(img, img->anim) : nullptr;
}

// A text's list of names or paragraphs (listMode 1); `text` gets the text record.
const IfaceStringList* TextList(const IfaceObjectDef& d, const IfaceText** text)
{
    if (d.type != IFACE_DEF_TEXT)
        return nullptr;
    *text = Rd<IfaceText>(&d, d.sub);
    return *text && (*text)->listMode == 1 ? Rd<IfaceStringList>(*text, (*text)->list) : nullptr;
}

// Prints a variable as "v5" and a constant as "5". An operand that can't be read prints as 0.
void Operand(Line<2048>& l, const IfaceVarValue* v) { l.Add("%s%u", v && v->isVar ? "v" : "", v ? v->value : 0u); }

// Joins the actions with commas: "cID=value" sets a code variable, "oN:M" puts object N into state
// M, and "aT" stands for another type or for data that can't be read.
void Actions(Line<2048>& l, const IfaceEventDef* def)
{
    // For this kind of event the target word names an action list, not a screen.
    const IfaceActionList* list = Rd<IfaceActionList>(def, def->target);
    const IfaceAction* a = list ? Rd<IfaceAction>(list, list->actions, list->count) : nullptr;
    for (u32 i = 0; a && i < list->count; i++) {
        const char* sep = i ? "," : "";
        const IfaceCodeAction* ca = a[i].type == 2 ? Rd<IfaceCodeAction>(&a[i], a[i].data) : nullptr;
        const IfaceCodeVar* code = ca ? Rd<IfaceCodeVar>(ca, ca->code) : nullptr;
        const IfaceStateAction* sa = a[i].type == 1 ? Rd<IfaceStateAction>(&a[i], a[i].data) : nullptr;
        if (code) {
            const IfaceVarValue* v = Rd<IfaceVarValue>(ca, ca->value);
            l.Add("%sc%X=", sep, code->id);
            Operand(l, v);
        } else if (sa) {
            l.Add("%so%u:%u", sep, sa->object, sa->state);
        } else {
            l.Add("%sa%u", sep, a[i].type);
        }
    }
}

// Adds one item per event, the trigger in hex and then what it does, and queues the screens that
// events lead to. Events without a readable definition are left out.
void Events(Line<2048>& l, const void* owner, const IfaceEventList& list, Queue& q)
{
    const IfaceEvent* ev = Rd<IfaceEvent>(owner, list.events, list.count);
    for (u32 i = 0; ev && i < list.count; i++) {
        const IfaceEventDef* def = Rd<IfaceEventDef>(&ev[i], ev[i].def);
        if (!def)
            continue;
        const u32 trigger = ev[i].type;
        switch (def->type) {
        case 1:
        case 31:
        case 32:
            // Queued before printing, so that ScreenNo already has a number for a screen met here
            // for the first time.
            q.Add(def, def->target);
            l.Add(" %X>%s:S%d", trigger, def->type == 1 ? "go" : def->type == 31 ? "new" : "goP",
                  ScreenNo(def->target));
            break;
        case 11:
            l.Add(" %X>act[", trigger);
            Actions(l, def);
            l.Add("]");
            break;
        case 15: {
            // Two words, each naming an operand. If they can't be read, the event is printed in
            // the plain form of the default case.
            const u32* args = Rd<u32>(def, def->args, 2);
            if (!args) {
                l.Add(" %X>t%X(%u)", trigger, def->type, def->id);
                break;
            }
            l.Add(" %X>prog(", trigger);
            Operand(l, Rd<IfaceVarValue>(args, args[0]));
            l.Add(",");
            Operand(l, Rd<IfaceVarValue>(args, args[1]));
            l.Add(")");
            break;
        }
        case 2: l.Add(" %X>back%u", trigger, def->id); break;
        default: l.Add(" %X>t%X(%u)", trigger, def->type, def->id); break;
        }
    }
}

// The list's type comes before each condition, and "if" before the first only. A list of type 0
// with two conditions prints as " if0:v3==1 0:v4==0".
void Conditions(Line<2048>& l, const IfaceObjectDef& d)
{
    const IfaceConditionList* list = Rd<IfaceConditionList>(&d, d.conditions);
    const IfaceCondition* c = list ? Rd<IfaceCondition>(list, list->conds, list->count) : nullptr;
    for (u32 i = 0; c && i < list->count; i++) {
        const char* prefix = i ? "" : "if";
        const IfaceCodeVar* code = c[i].type == 2 ? Rd<IfaceCodeVar>(&c[i], c[i].data) : nullptr;
        const IfaceVarValue* var = c[i].type == 1 ? Rd<IfaceVarValue>(&c[i], c[i].data) : nullptr;
        if (code) {
            const IfaceVarValue* arg = Rd<IfaceVarValue>(code, code->arg);
            l.Add(" %s%u:c%X(", prefix, list->type, code->id);
            Operand(l, arg);
            l.Add(")==%d", c[i].value);
        } else if (var) {
            l.Add(" %s%u:v%u==%d", prefix, list->type, var->value, c[i].value);
        } else {
            l.Add(" %s%u:t%u==%d", prefix, list->type, c[i].type, c[i].value);
        }
    }
}

void Variables(const InterfaceHeader& h)
{
    const IfaceVarList* list = Rd<IfaceVarList>(&h, h.vars);
    // The count comes from the pack and is held to IFACE_MAX_VARS.
    const u32 n = list ? (list->count < IFACE_MAX_VARS ? list->count : IFACE_MAX_VARS) : 0;
    const IfaceVar* v = n ? Rd<IfaceVar>(list, list->vars, n) : nullptr;
    for (u32 k = 0; v && k < n; k++) {
        const IfaceCodeVar* code = v[k].type == IFACE_VAR_CODE ? Rd<IfaceCodeVar>(&v[k], v[k].code) : nullptr;
        const char* save = v[k].save ? " save" : "";
        if (code) {
            const IfaceVarValue* arg = Rd<IfaceVarValue>(code, code->arg);
            Port_Log("menudump:   v%u type %u %d..%d offset %d c%X(%s%u)%s\n", k, v[k].type, v[k].min, v[k].max,
                     v[k].offset, code->id, arg && arg->isVar ? "v" : "", arg ? arg->value : 0u, save);
        } else {
            Port_Log("menudump:   v%u type %u %d..%d offset %d%s\n", k, v[k].type, v[k].min, v[k].max, v[k].offset,
                     save);
        }
    }
}

// Builds the tail of the line first (child, record, events, details), since whether the object is
// worth a line depends on it.
void Object(u32 i, const IfaceObjectDef& d, Queue& q)
{
    Line<2048> l;
    if (d.type == IFACE_DEF_CHILD || d.type == IFACE_DEF_CHILD_SYNC) {
        // The child word names a cell, and the cell holds the screen's handle, so the cell rather
        // than the object is the owner for the lookup.
        const H32<InterfaceHeader>* cell = Rd<H32<InterfaceHeader>>(&d, d.child);
        if (cell)
            q.Add(cell, cell->v);
        l.Add(" child S%d", cell ? ScreenNo(cell->v) : -1);
    }
    if (const IfaceRecord* r = Rd<IfaceRecord>(&d, d.record)) {
        l.Add(" rec %u [%u %u %u %u]", r->id, r->next[0], r->next[1], r->next[2], r->next[3]);
        Events(l, r, r->events, q);
    }
    const char* text = DefText(d);
    // Below level 2, objects with no text, child or record are skipped. At level 2 each object
    // gets a line.
    if (s_level < 2 && !text && l.len == 0)
        return;
    const KeyScale* pos = FirstPosKey(d);
    if (s_level >= 2) {
        l.Add(" x %.0f active %u", pos ? double(pos->v.x) : -1.0, d.active);
        const IfaceText* t = nullptr;
        // Only one of the two can apply, as a picture needs an image object and a list needs a
        // text object. Lists not driven by a variable are not shown.
        if (const IfaceTexAnim* pic = PictureAnim(d))
            l.Add(pic->fromVar ? " pics(v%u,%u)" : " anim(%u,%u)", pic->var, pic->anim.numKeys);
        else if (const IfaceStringList* list = TextList(d, &t); list && list->fromVar)
            l.Add(" %s(v%u,%u)", t->paragraph ? "paras" : "names", list->var, list->count);
        Conditions(l, d);
    }
    char clean[2048];
    // The cut equals the buffer's size, so only the buffer limits the length.
    Clean(clean, sizeof clean, text, sizeof clean);
    Port_Log("menudump:   %2u type %u role %u y %.0f%s%s%s%s\n", i, d.type, d.role, pos ? double(pos->v.y) : -1.0,
             text ? " \"" : "", clean, text ? "\"" : "", l.buf);
}

void DumpScreen(u32 handle, Queue& q)
{
    const InterfaceHeader* h = HeaderAt(handle);
    if (!h)
        return;
    Line<2048> l;
    // Read before the heading is printed, as it belongs on that line. It also gives the screens
    // reached by the screen's own events lower numbers than those reached by its objects.
    Events(l, h, h->events, q);
    // The system's own screens lie in its storage, not in a pack: they are
    // placed by their distance into that storage, which is the same in every
    // run, where a distance from the pack's first screen would not be.
    const u8* own = static_cast<const u8*>(DataSpan_BuiltStart(h));
    if (own)
        Port_Log("menudump: S%d own+%ld id %u, %u objects, events:%s\n", ScreenNo(handle),
                 long(reinterpret_cast<const u8*>(h) - own), h->id, h->numObjects, l.buf);
    else
        Port_Log("menudump: S%d %+ld id %u, %u objects, events:%s\n", ScreenNo(handle),
                 long(s64(handle) - s64(s_base)), h->id, h->numObjects, l.buf);
    if (s_level >= 2)
        Variables(*h);
    const IfaceObjectDef* objs = Rd<IfaceObjectDef>(h, h->objects, h->numObjects);
    for (u32 i = 0; objs && i < h->numObjects; i++)
        Object(i, objs[i], q);
}

void Progressions()
{
    const MCP* mcp = GameSettings_GetMCP();
    const u32* scripts = mcp && mcp->numScripts ? FileStreaming_PackTable<const u32>(mcp->scripts, mcp->numScripts) : nullptr;
    for (u32 k = 0; scripts && k < mcp->numScripts; k++) {
        const ProgScript* script = FileStreaming_PackTable<const ProgScript>(scripts[k]);
        // A script that can't be read is logged with -1 levels, which tells it apart from an empty
        // one.
        const s32 count = script ? script->count : -1;
        const ProgLevel* levels =
            count > 0 ? FileStreaming_PackTable(script->levels, u32(count)) : nullptr;
        Line<512> l;
        // No more names are added once the line has passed 471 characters, so a long progression
        // may list fewer names than its level count.
        for (s32 i = 0; levels && i < count && l.len <= 471; i++) {
            const char* name = levels[i].world ? FileStreaming_PackName(levels[i].world) : nullptr;
            l.Add(" %s", name && *name ? name : "-");
        }
        Port_Log("menudump: progression %u: %d levels:%s\n", k, count, l.buf);
    }
}

// The dump is on when the variable is set and doesn't begin with "0". A value that is set but
// empty counts as on, with level 0.
bool On()
{
    const char* v = getenv("ZOLT_MENUDUMP");
    return v && v[0] != '0';
}

// Mixes in the word a byte at a time, lowest byte first, so the result doesn't depend on the
// machine's byte order.
u32 Fnv(u32 hash, u32 word)
{
    for (int b = 0; b < 4; b++)
        hash = (hash ^ ((word >> (8 * b)) & 0xFF)) * 16777619u;
    return hash;
}

// Logs one list of choices, once for the same screen and contents. For texts, the entries are
// words to be resolved from owner; for pictures, they are printed as numbers.
void DumpList(const InterfaceHeader& h, u32 i, const char* kind, u32 var, const u32* entries, u32 count,
              const void* owner, bool texts)
{
    // The hash covers the screen's handle, the count and the entries, so a list whose entries have
    // changed is logged again.
    u32 hash = 0x811C9DC5u ^ Port_PtrToHandle(&h) ^ count;
    for (u32 k = 0; k < count; k++)
        hash = Fnv(hash, entries[k]);
    for (u32 k = 0; k < s_numLists; k++)
        if (s_lists[k] == hash)
            return;
    // When the table is full, new lists are still logged but not remembered, and so may repeat.
    if (s_numLists < kMaxLists)
        s_lists[s_numLists++] = hash;
    const IfaceVarList* list = Rd<IfaceVarList>(&h, h.vars);
    // Reads var + 1 elements so that the one at index var is inside the checked range. Widening
    // first keeps the sum from wrapping.
    const IfaceVar* v = list && var < list->count ? Rd<IfaceVar>(list, list->vars, u64(var) + 1) : nullptr;
    Port_Log("menudump: lists of interface %u (%u objects), variable %u: %d..%d\n", h.id, h.numObjects, var,
             v ? v[var].min : 0, v ? v[var].max : 0);
    Line<1024> l;
    for (u32 k = 0; k < count; k++) {
        const char* sep = k ? " | " : "";
        if (texts) {
            char clean[kTextCut + 1];
            Clean(clean, sizeof clean, TableStr(owner, entries[k]), kTextCut);
            l.Add("%s%u \"%s\"", sep, k, clean);
        } else {
            l.Add("%s%u %u", sep, k, entries[k]);
        }
        // The last entry writes out whatever is left, so a short list still gets its line.
        if (l.len > kListFlush || k + 1 == count) {
            Port_Log("menudump:   %s %u (obj %u): %s\n", kind, count, i, l.buf);
            l.Clear();
        }
    }
}

} // namespace

// Dumps the given screen and, breadth first, the screens reachable from it that have no number
// yet. Calling it for a screen already numbered costs only the lookup.
void Port_MenuDump(const InterfaceHeader* root)
{
    // The environment is read on the first call only, so later changes to the variable don't alter
    // this dump's setting.
    if (s_on < 0) {
        s_on = On() ? 1 : 0;
        const char* v = getenv("ZOLT_MENUDUMP");
        s_level = s_on ? atoi(v) : 0;
    }
    if (!s_on || !root)
        return;
    const u32 handle = Port_PtrToHandle(root);
    if (ScreenNo(handle) >= 0)
        return;
    // The first screen after a start or a forget becomes the base for distances, and the
    // progressions are logged once with it.
    if (!s_base) {
        s_base = handle;
        Progressions();
    }
    Queue* q = new Queue; // 2 KB of queue stays off the stack of a deep create
    q->Add(nullptr, handle);
    // DumpScreen appends to the queue while this runs. It ends because Add refuses screens already
    // numbered.
    while (q->head < q->tail)
        DumpScreen(q->h[q->head++], *q);
    delete q;
}

// Starts the numbering, the base and the remembered lists anew; the next dump begins again at S0.
// The level read from the environment stays.
void Port_MenuDumpForget()
{
    s_numSeen = 0;
    s_base = 0;
    s_numLists = 0;
}

// Logs the lists a variable chooses from, if they have at least three entries. Unlike
// Port_MenuDump it reads the environment on each call and looks at this one screen, not at those
// it leads to.
void Port_MenuDumpLists(InterfaceHeader* header)
{
    // The pointer is checked for alignment and for lying wholly inside known memory before
    // anything is read through it.
    if (!header || !On() || reinterpret_cast<uintptr_t>(header) % alignof(InterfaceHeader) != 0 ||
        !DataSpan_Holds(DataSpan_Of(header), header, sizeof *header))
        return;
    const InterfaceHeader& h = *header;
    const IfaceObjectDef* objs = Rd<IfaceObjectDef>(&h, h.objects, h.numObjects);
    for (u32 i = 0; objs && i < h.numObjects; i++) {
        const IfaceObjectDef& d = objs[i];
        const IfaceText* t = nullptr;
        if (const IfaceTexAnim* pic = PictureAnim(d)) {
            const u32* keys = pic->fromVar && pic->anim.numKeys >= 3 ? Rd<u32>(pic, pic->anim.keys.v, pic->anim.numKeys)
                                                                      : nullptr;
            if (keys)
                DumpList(h, i, "pictures", pic->var, keys, pic->anim.numKeys, pic, false);
        } else if (const IfaceStringList* list = TextList(d, &t); list && list->fromVar && list->count >= 3) {
            // The text words are resolved from the array that holds them, so texts is passed as
            // their owner as well.
            if (const u32* texts = Rd<u32>(list, list->texts, list->count))
                DumpList(h, i, t->paragraph ? "paragraphs" : "names", list->var, texts, list->count, texts, true);
        }
    }
}
