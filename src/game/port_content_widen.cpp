// port_content_widen.cpp -- every screen, as it is made, is widened so the
// registered cars, tracks and items can be chosen: variables over a kind's
// retail entries stretch to its count, carousels re-spread, the lists they
// index gain entries (own or borrowed names, thumbnails or the alias's
// picture), and world selects offer the levels of the registered tracks.
//
// Screens are pack data: the variables, key lists and conditions they have
// are changed in place, and what is added (widened lists, string list
// records, the per-progression track variables) is made once, kept for the
// run and shared by every screen that widens the same list again.
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "data_pack.h"
#include "data_span.h"
#include "file_streaming.h"
#include "fileio.h"
#include "iface_script.h"
#include "port_content.h"
#include "port_content_local.h"
#include "port_proto.h"
#include "start_shortcut.h"

namespace {

constexpr u32 kUnlockVar[PORT_CONTENT_KINDS] = {100, 101, 102};
constexpr u32 kChoiceVar[PORT_CONTENT_KINDS] = {203, 0, 204};
constexpr u32 kTrackUnlock = 101, kTrackVarFirst = 4352, kTrackVarLast = 4607;
constexpr u32 kMaxVars = 256;
constexpr size_t kMaxBorrowed = 255; // a borrowed name is cut there

enum : s32 { EXT_PICTURES = 0, EXT_NAMES = 1, EXT_PARAGRAPHS = 2, EXT_PICTURES_ALIAS = 3 };

/** What to add to a list. */
struct ExtMap {
    s32 kind;
    u32 first, n;
    const u32* number; // null: first + k
    s32 aliasBase;
};

/**
 * One widened list; `items` lies in the game heap and the screens name it.
 * Name and paragraph items are handles of text tables (a name's is its pair
 * in `slots`: the handle of its text in `strings`, then 0).
 */
struct ExtList {
    s32 what, kind;
    u32 first, n;
    s32 aliasBase;
    std::vector<u32> number;
    std::vector<u32> orig;
    u32 count;
    u32* items;
    char* strings;
    u32* slots;
};

struct TrackVar {
    u32 prog, var;
    const IfaceCodeVar* rec;
};

std::deque<ExtList> s_ext;
std::vector<const IfaceStringList*> s_ownLists;
std::vector<TrackVar> s_trackVars;
const char* s_blank;
const u32* s_blankSlots; // the one text table of every blank paragraph entry

using Marks = bool[kMaxVars];

// Interface records are read from packs: every handle and count is outside input.
template <class T> T* Rd(const void* owner, u32 h, u64 count = 1)
{
    return h && count && count <= 0xFFFFFF ? const_cast<T*>(DataSpan_Word<T>(owner, h, size_t(count))) : nullptr;
}
template <class T> T* Rd(const void* owner, H32<std::remove_const_t<T>> h, u64 count = 1)
{
    return Rd<T>(owner, h.v, count);
}

u32 H(const void* p) { return p ? Port_PtrToHandle(p) : 0; }

// x modulo m, from 0 to m - 1, for a positive m.
s64 Mod(s64 x, s64 m)
{
    const s64 r = x % m;
    return r < 0 ? r + m : r;
}

// Pack words may name records of other packs: the widening writes only the
// screen's own records (in the block of its header) or what the program built
// for screens (the patchers' copies and the widening's own lists).
template <class T> bool Mine(const InterfaceHeader* h, const T* p, u64 count = 1)
{
    const DataSpan span = DataSpan_Of(h);
    if (span.lo && DataSpan_Holds(span, p, size_t(count * sizeof(T))))
        return true;
    return DataSpan_Built(H(p), size_t(count), sizeof(T), alignof(T)) != nullptr;
}

IfaceVar* VarsOf(const InterfaceHeader* h, u32* count)
{
    const IfaceVarList* list = Rd<IfaceVarList>(h, h->vars);
    IfaceVar* vars = list ? Rd<IfaceVar>(list, list->vars, list->count) : nullptr;
    if (vars && !Mine(h, vars, list->count))
        vars = nullptr;
    *count = vars ? list->count : 0;
    return vars;
}

s64 CodeId(const IfaceVar& v)
{
    const IfaceCodeVar* code = v.type == IFACE_VAR_CODE ? Rd<IfaceCodeVar>(&v, v.code) : nullptr;
    return code ? s64(code->id) : -1;
}

// A zero-terminated text at `h`, kept inside the memory that holds it.
const char* TextAt(u32 h)
{
    const char* p = Rd<char>(nullptr, h);
    if (!p)
        return nullptr;
    const size_t room = DataSpan_Room(p, kMaxBorrowed + 1);
    return memchr(p, 0, room) ? p : nullptr;
}

// The first text of the text table at `h`: what a list shows for that entry.
const char* TableText(u32 h)
{
    const u32* cell = Rd<u32>(nullptr, h);
    return cell ? TextAt(*cell) : nullptr;
}

IfaceTexAnim* PictureList(const IfaceObjectDef& d)
{
    const IfaceImageDef* img = d.type == IFACE_DEF_IMAGE ? Rd<IfaceImageDef>(&d, d.sub) : nullptr;
    IfaceTexAnim* ta = img && img->type == 3 ? Rd<IfaceTexAnim>(img, img->anim) : nullptr;
    return ta && ta->fromVar ? ta : nullptr;
}

IfaceText* ListText(const IfaceObjectDef& d, IfaceStringList** list)
{
    IfaceText* t = d.type == IFACE_DEF_TEXT ? Rd<IfaceText>(&d, d.sub) : nullptr;
    *list = t && t->listMode == 1 ? Rd<IfaceStringList>(t, t->list) : nullptr;
    return *list && (*list)->fromVar ? t : nullptr;
}

// Calls fn(condition, argument variable) for each code-variable test on `code`
// (101 also takes the per-progression track variables) with a variable argument.
template <class Fn> void EachTest(const IfaceObjectDef& d, bool anyTrack, u32 code, Fn fn)
{
    const IfaceConditionList* list = Rd<IfaceConditionList>(&d, d.conditions);
    IfaceCondition* conds = list ? Rd<IfaceCondition>(list, list->conds, list->count) : nullptr;
    for (u32 c = 0; conds && c < list->count; c++) {
        const IfaceCodeVar* cv = conds[c].type == 2 ? Rd<IfaceCodeVar>(&conds[c], conds[c].data) : nullptr;
        if (!cv || !(cv->id == code || (anyTrack && cv->id >= kTrackVarFirst && cv->id <= kTrackVarLast)))
            continue;
        const IfaceVarValue* arg = Rd<IfaceVarValue>(cv, cv->arg);
        if (arg && arg->isVar)
            fn(conds[c], u32(arg->value));
    }
}

// ---------------------------------------------------------------------------
// Thumbnails.

const char* const kPackTypes[] = {"car",       "interface", "item",          "link",     "world", "collision",
                                  "world_texture", "geometry", "share", "audio", "music"};

bool Digits(const char* s, u64* out)
{
    u64 v = 0;
    if (*s < '0' || *s > '9')
        return false;
    for (; *s >= '0' && *s <= '9'; s++)
        if ((v = v * 10 + u64(*s - '0')) > 0xFFFFFFFFu)
            return false;
    *out = v;
    return *s == 0;
}

// "base://ARCHIVE/TYPE_ID/texture/INDEX": the texture the loaded pack registered for that index.
s32 BaseTexture(const char* rest)
{
    const char* slash = strchr(rest, '/');
    if (!slash || slash - rest > 62)
        return -1;
    const std::string archive(rest, size_t(slash - rest));
    const char* type = slash + 1;
    const char* tex = strstr(type, "/texture/");
    // The id follows the last "_": a type name may hold one ("world_texture").
    const char* under = nullptr;
    for (const char* c = type; tex && c < tex; c++)
        if (*c == '_')
            under = c;
    u64 id = 0, index = 0;
    if (!under || !Digits(std::string(under + 1, size_t(tex - under - 1)).c_str(), &id) || !Digits(tex + 9, &index))
        return -1;
    for (u32 t = 0; t < sizeof kPackTypes / sizeof *kPackTypes; t++) {
        if (strlen(kPackTypes[t]) != size_t(under - type) || strncmp(kPackTypes[t], type, size_t(under - type)) != 0)
            continue;
        for (u32 slot = 0;; slot++) {
            const StreamingPack* sp = FileStreaming_Slot(slot, s32(t));
            if (!sp)
                break;
            const DataPack& p = sp->pack;
            if (!sp->used || !sp->refreshed || !p.base || sp->id != id || index >= p.numTextures ||
                Port_NameCmp(Port_BaseName(sp->name), Port_BaseName(archive.c_str())) != 0)
                continue;
            const u16* ids = p.textureIDs.get();
            return ids ? s32(ids[index]) : -1;
        }
    }
    return -1;
}

s32 TextureOfLink(const char* link)
{
    if (strncmp(link, "proto://", 8) == 0) {
        const char* slash = strchr(link + 8, '/');
        if (!slash || slash - (link + 8) > 62)
            return -1;
        const std::string archive = "~" + std::string(link + 8, size_t(slash - (link + 8)));
        const s32 t = Port_ProtoTexture(archive.c_str(), slash + 1);
        return t >= 0 ? t : -1;
    }
    return strncmp(link, "base://", 7) == 0 ? BaseTexture(link + 7) : -1;
}

// ---------------------------------------------------------------------------
// Widened lists.

// The shared table of a blank paragraph: the handle of " ", then 0.
const u32* BlankSlots()
{
    if (!s_blank)
        if (char* b = static_cast<char*>(PortContent_Alloc(2)))
            s_blank = strcpy(b, " ");
    if (s_blank && !s_blankSlots)
        if (u32* t = static_cast<u32*>(PortContent_Alloc(2 * sizeof(u32)))) {
            t[0] = H(s_blank);
            t[1] = 0;
            s_blankSlots = t;
        }
    return s_blankSlots;
}

// The unwidened item at the entry's alias position, or the last one past the list.
u32 AliasItem(const ExtList& l, u32 c)
{
    const s64 at = s64(Port_ContentDataOf(l.kind, c)) - l.aliasBase;
    return at >= 0 && at < s64(l.orig.size()) ? l.orig[size_t(at)] : l.orig.back();
}

void FillItems(ExtList& l, bool lines)
{
    for (u32 k = 0; k < l.n; k++) {
        const u32 c = l.number[k];
        u32& item = l.items[l.first + k];
        if (l.what == EXT_PARAGRAPHS) {
            item = H(BlankSlots());
            continue;
        }
        const char* thumb = nullptr;
        const s32 look = Port_ContentLook(l.kind, c, nullptr, nullptr, &thumb);
        if (look == 2) {
            item = l.orig.back();
            continue;
        }
        if (l.what == EXT_PICTURES && look == 1 && thumb) {
            const s32 tex = TextureOfLink(thumb);
            if (tex >= 0) {
                item = u32(tex);
                continue;
            }
            if (lines)
                Port_Log("content: %u's thumbnail %s: no such texture loaded; the alias's picture", c, thumb);
        }
        item = AliasItem(l, c);
    }
}

// The name shown for entry c: a placeholder's blank, an own name, or the
// alias's name with the entry's suffix (before a final "*", which stays last).
std::string NameOf(const ExtList& l, u32 c)
{
    const char *name = nullptr, *suffix = nullptr;
    const s32 look = Port_ContentLook(l.kind, c, &name, &suffix, nullptr);
    if (look == 2)
        return " ";
    if (look == 1 && name)
        return name;
    const s64 at = s64(Port_ContentDataOf(l.kind, c)) - l.aliasBase;
    const char* borrowed = at >= 0 && at < s64(l.orig.size()) ? TableText(l.orig[size_t(at)]) : nullptr;
    std::string s = borrowed ? std::string(borrowed, strnlen(borrowed, kMaxBorrowed)) : std::string();
    if (look != 1)
        return s;
    const std::string sfx = suffix ? suffix : "";
    if (!s.empty() && s.back() == '*')
        return s.substr(0, s.size() - 1) + sfx + "*";
    return s + sfx;
}

bool FillNames(ExtList& l)
{
    std::vector<std::string> names;
    u64 bytes = 0;
    for (u32 k = 0; k < l.n; k++) {
        names.push_back(NameOf(l, l.number[k]));
        bytes += names.back().size() + 1;
    }
    l.strings = static_cast<char*>(PortContent_Alloc(bytes));
    l.slots = l.strings ? static_cast<u32*>(PortContent_Alloc(2 * sizeof(u32) * u64(l.n))) : nullptr;
    if (!l.slots)
        return false;
    char* text = l.strings;
    for (u32 k = 0; k < l.n; k++) {
        memcpy(text, names[k].c_str(), names[k].size() + 1);
        u32* table = &l.slots[2 * k];
        table[0] = H(text);
        table[1] = 0;
        l.items[l.first + k] = H(table);
        text += names[k].size() + 1;
    }
    return true;
}

bool SameRequest(const ExtList& l, const ExtMap& m, s32 what)
{
    if (l.what != what || l.kind != m.kind || l.first != m.first || l.n != m.n || l.aliasBase != m.aliasBase)
        return false;
    for (u32 k = 0; k < m.n; k++)
        if (l.number[k] != (m.number ? m.number[k] : m.first + k))
            return false;
    return true;
}

// The widened list for this request, made or found; null when nothing new is
// to be pointed at (no entry to add, no list, or the list is widened already).
ExtList* Extend(const ExtMap& m, s32 what, const u32* orig, u32 origCount)
{
    if (m.n == 0 || !orig || origCount == 0)
        return nullptr;
    for (ExtList& l : s_ext)
        if (l.items == orig) {
            if (SameRequest(l, m, what)) {
                if (what == EXT_PICTURES)
                    FillItems(l, false);
                return nullptr;
            }
            orig = l.orig.data();
            origCount = u32(l.orig.size());
            break;
        }
    for (ExtList& l : s_ext)
        if (SameRequest(l, m, what) && l.orig.size() == origCount &&
            memcmp(l.orig.data(), orig, sizeof(u32) * origCount) == 0) {
            if (what == EXT_PICTURES)
                FillItems(l, false);
            return &l;
        }
    const u64 count = u64(m.first) + m.n > origCount ? u64(m.first) + m.n : origCount;
    u32* items = count <= 0xFFFFFF ? static_cast<u32*>(PortContent_Alloc(count * sizeof(u32))) : nullptr;
    if (!items)
        return nullptr;
    ExtList l{what,  m.kind, m.first, m.n, m.aliasBase, {}, std::vector<u32>(orig, orig + origCount), u32(count),
              items, nullptr, nullptr};
    for (u32 k = 0; k < m.n; k++)
        l.number.push_back(m.number ? m.number[k] : m.first + k);
    memcpy(items, orig, sizeof(u32) * origCount);
    for (u64 i = origCount; i < count; i++)
        items[i] = orig[origCount - 1];
    if (what == EXT_NAMES) {
        if (!FillNames(l))
            return nullptr;
    } else {
        FillItems(l, true);
    }
    s_ext.push_back(std::move(l));
    return &s_ext.back();
}

// The string list record a text shows a widened list through, shared by every
// text with the same items and variable.
const IfaceStringList* OwnList(const ExtList& l, u16 var)
{
    for (const IfaceStringList* own : s_ownLists)
        if (own->texts == H(l.items) && own->count == l.count && own->var == var)
            return own;
    auto* own = static_cast<IfaceStringList*>(PortContent_Alloc(sizeof(IfaceStringList)));
    if (!own)
        return nullptr;
    *own = IfaceStringList{l.count, H(l.items), 1, 0, var};
    s_ownLists.push_back(own);
    return own;
}

bool ExtendLists(InterfaceHeader* h, const ExtMap& pics, const Marks& picVars, const ExtMap& texts,
                 const Marks& textVars, u32 count, bool windows)
{
    IfaceObjectDef* objs = Rd<IfaceObjectDef>(h, h->objects, h->numObjects);
    bool changed = false;
    for (u32 i = 0; objs && i < h->numObjects; i++) {
        if (IfaceTexAnim* ta = PictureList(objs[i]); ta && ta->var < count && picVars[ta->var] && Mine(h, ta)) {
            const bool alias = windows && !Rd<IfaceConditionList>(&objs[i], objs[i].conditions);
            const u32 keys = ta->anim.keys.v;
            const ExtList* l = Extend(pics, alias ? EXT_PICTURES_ALIAS : EXT_PICTURES,
                                      Rd<u32>(ta, keys, ta->anim.numKeys), ta->anim.numKeys);
            for (u32 j = 0; l && j < h->numObjects; j++)
                if (IfaceTexAnim* other = PictureList(objs[j]); other && other->anim.keys.v == keys && Mine(h, other)) {
                    other->anim.keys.v = H(l->items);
                    other->anim.numKeys = l->count;
                }
            changed = changed || l;
        }
        IfaceStringList* list;
        if (IfaceText* t = ListText(objs[i], &list); t && list->var < count && textVars[list->var] && Mine(h, t)) {
            const ExtList* l = Extend(texts, t->paragraph ? EXT_PARAGRAPHS : EXT_NAMES,
                                      Rd<u32>(list, list->texts, list->count), list->count);
            const IfaceStringList* own = l ? OwnList(*l, list->var) : nullptr;
            if (own) {
                t->list = H32<IfaceStringList>::From(own);
                changed = true;
            }
        }
    }
    return changed;
}

// ---------------------------------------------------------------------------
// Cars and items.

// Keeps each widened constant's signed distance to the middle variable (the
// one the carousel's name text shows) over the longer cycle.
void Rebase(InterfaceHeader* h, IfaceVar* vars, u32 n, const Marks& widened, s64 retail, s64 count)
{
    const IfaceObjectDef* objs = Rd<IfaceObjectDef>(h, h->objects, h->numObjects);
    s64 mid = -1;
    for (u32 i = 0; objs && i < h->numObjects && mid < 0; i++) {
        IfaceStringList* list;
        const IfaceText* t = ListText(objs[i], &list);
        if (t && !t->paragraph && list->var < n && widened[list->var])
            mid = list->var;
    }
    if (mid < 0 || retail <= 0 || count <= 0)
        return;
    const s64 middle = vars[mid].offset;
    for (u32 v = 0; v < n; v++) {
        if (!widened[v] || vars[v].type != IFACE_VAR_CONST)
            continue;
        s64 d = Mod(s64(vars[v].offset) - middle, retail);
        if (d > retail / 2)
            d -= retail;
        vars[v].offset = s32(Mod(middle + d, count));
    }
}

void PatchChoices(InterfaceHeader* h, IfaceVar* vars, u32 numVars, s32 kind, bool indexed)
{
    const s64 retail = Port_ContentRetailCount(kind), count = Port_ContentCount(kind);
    const u32 n = numVars < kMaxVars ? numVars : kMaxVars;
    Marks marked = {}, widened = {};
    bool any = false;
    for (u32 v = 0; v < n; v++) {
        IfaceVar& var = vars[v];
        if (var.min != 0 || (var.max != retail - 1 && var.max != count - 1))
            continue;
        if (!indexed && CodeId(var) != s64(kChoiceVar[kind]))
            continue;
        marked[v] = any = true;
        if (var.max == retail - 1) {
            var.max = s32(count - 1);
            widened[v] = true;
            Port_Log("content: interface %u: variable %u ranges over %u %s", h->id, v, u32(count),
                     kind == PORT_CONTENT_CAR ? "cars" : "items");
        }
    }
    if (!any)
        return;
    if (indexed)
        Rebase(h, vars, n, widened, retail, count);
    const u32 base = Port_ContentBaseCount(kind);
    if (base >= count)
        return;
    const ExtMap map{kind, base, u32(count) - base, nullptr, 0};
    if (ExtendLists(h, map, marked, map, marked, n, false))
        Port_Log("content: interface %u: the %s lists name and picture %u entries", h->id,
                 kind == PORT_CONTENT_CAR ? "car" : "item", u32(count));
}

// ---------------------------------------------------------------------------
// World selects.

// The variables a world select reads as levels (its picture lists) and as tracks (names, unlock tests).
void TrackVarUse(const InterfaceHeader* h, const TrackSelect& ts, Marks& levels, Marks& tracks)
{
    levels[ts.lvar] = tracks[ts.tvar] = true;
    const IfaceObjectDef* objs = Rd<IfaceObjectDef>(h, h->objects, h->numObjects);
    for (u32 i = 0; objs && i < h->numObjects; i++) {
        if (const IfaceTexAnim* ta = PictureList(objs[i]); ta && ta->var < kMaxVars)
            levels[ta->var] = true;
        IfaceStringList* list;
        if (ListText(objs[i], &list) && list->var < kMaxVars)
            tracks[list->var] = true;
        EachTest(objs[i], true, kTrackUnlock, [&](IfaceCondition&, u32 v) {
            if (v < kMaxVars)
                tracks[v] = true;
        });
    }
}

bool WindowOf(const IfaceVar& v, const IfaceVar& ref, s64 oldMax, s64 newMax)
{
    return v.type == ref.type && (v.max == oldMax || v.max == newMax) &&
           (v.type != IFACE_VAR_CODE || (CodeId(v) >= 0 && CodeId(v) == CodeId(ref)));
}

// Re-places a window over the longer cycle M, keeping its signed distance to
// the middle m as its place in the variable list tells it.
void PlaceOf(IfaceVar& v, s64 i, s64 n, s64 M, s64 b, s64 mOffset, s64 midIndex)
{
    if (n <= 0 || M <= 0)
        return;
    const s64 e = Mod(s64(v.offset) - mOffset, n);
    const s64 x = i - midIndex - e;
    const s64 turns = x >= 0 ? (x + n / 2) / n : -((n / 2 - x) / n);
    v.offset = s32(b + Mod(mOffset - b + e + n * turns, M));
}

const IfaceCodeVar* TrackCodeVar(u32 prog, u32 var)
{
    for (const TrackVar& t : s_trackVars)
        if (t.prog == prog && t.var == var)
            return t.rec;
    auto* rec = static_cast<IfaceCodeVar*>(PortContent_Alloc(sizeof(IfaceCodeVar) + sizeof(IfaceVarValue)));
    if (!rec)
        return nullptr;
    auto* arg = reinterpret_cast<IfaceVarValue*>(rec + 1);
    *arg = IfaceVarValue{1, 0, u16(var)};
    *rec = IfaceCodeVar{kTrackVarFirst + prog, {H(arg)}};
    s_trackVars.push_back(TrackVar{prog, var, rec});
    return rec;
}

void PatchTrackSelect(InterfaceHeader* h)
{
    TrackSelect ts;
    if (!FindTrackSelect(h, &ts))
        return;
    const Family* f = PortContent_Family(ts.prog);
    if (!f || !f->known || !f->numExtra)
        return;
    u32 numVars;
    IfaceVar* vars = VarsOf(h, &numVars);
    if (!vars)
        return;
    const s64 L = f->levels, X = f->numExtra, last = f->last;
    const IfaceVar lv = vars[ts.lvar], tv = vars[ts.tvar];
    if ((lv.max != L - 1 && lv.max != L + X - 1) || (tv.max != last && tv.max != last + X))
        return;
    Marks levels = {}, tracks = {}, pics = {}, names = {};
    TrackVarUse(h, ts, levels, tracks);
    bool moved = false;
    for (u32 i = 0; i < numVars; i++) {
        IfaceVar& v = vars[i];
        if (levels[i] && v.min == lv.min && WindowOf(v, lv, L - 1, L + X - 1)) {
            pics[i] = true;
            if (v.max != L + X - 1) {
                PlaceOf(v, i, L, L + X, v.min, lv.offset, ts.lvar);
                v.max = s32(L + X - 1);
                moved = true;
            }
        } else if (tracks[i] && WindowOf(v, tv, last, last + X)) {
            names[i] = true;
            if (v.max != last + X) {
                PlaceOf(v, i, L, L + X, f->first, tv.offset, ts.tvar);
                v.max = s32(last + X);
                moved = true;
            }
        }
    }
    const IfaceObjectDef* objs = Rd<IfaceObjectDef>(h, h->objects, h->numObjects);
    for (u32 i = 0; objs && i < h->numObjects; i++)
        EachTest(objs[i], false, kTrackUnlock, [&](IfaceCondition& c, u32 v) {
            if (v < kMaxVars && names[v] && Mine(h, &c))
                if (const IfaceCodeVar* rec = TrackCodeVar(ts.prog, v))
                    c.data = H(rec);
        });
    const ExtMap picMap{PORT_CONTENT_TRACK, f->levels, f->numExtra, f->extra, f->first};
    const ExtMap nameMap{PORT_CONTENT_TRACK, u32(last + 1), f->numExtra, f->extra, 0};
    const bool changed = ExtendLists(h, picMap, pics, nameMap, names, numVars, true);
    if (!changed && !moved)
        return;
    char text[256] = "";
    size_t len = 0;
    for (u32 k = 0; k < f->numExtra && len <= 231; k++) {
        const u32 t = f->extra[k];
        const int w = snprintf(text + len, sizeof text - len, " %u%s", t,
                               Port_ContentUnlocked(PORT_CONTENT_TRACK, t) ? "" : " (locked)");
        len += w > 0 ? size_t(w) : 0;
    }
    Port_Log("content: interface %u: progression %u's world select: levels 0..%d, tracks %d..%d and%s", h->id,
             ts.prog, s32(L + X - 1), f->first, f->last, text);
}

bool TracksRegistered() { return Port_ContentCount(PORT_CONTENT_TRACK) != Port_ContentBaseCount(PORT_CONTENT_TRACK); }

} // namespace

void Port_ContentPatchInterface(InterfaceHeader* header)
{
    // Any caller may hand a header found in pack data: it must lie whole and aligned in its block.
    if (!header || !DataSpan_Whole<InterfaceHeader>(H(header)))
        return;
    const IfaceVarList* list = Rd<IfaceVarList>(header, header->vars);
    if (!list || !Rd<IfaceVar>(list, list->vars, list->count))
        return;
    // Variables that are not the screen's own are read, never stretched.
    u32 numVars;
    IfaceVar* vars = VarsOf(header, &numVars);
    for (s32 kind = 0; kind < PORT_CONTENT_KINDS; kind++) {
        const bool indexed = TestsUnlockByVar(header, kUnlockVar[kind]) != 0;
        if (indexed)
            TestUnlock(kind);
        if (Port_ContentCount(kind) == Port_ContentRetailCount(kind))
            continue;
        if (kind != PORT_CONTENT_TRACK) {
            if (vars)
                PatchChoices(header, vars, numVars, kind, indexed);
            continue;
        }
        if (TracksRegistered())
            Port_ContentLearnTracks(header);
        PatchTrackSelect(header);
        if (!indexed && TestsUnlockByVar(header, kTrackUnlock))
            TestUnlock(kind);
    }
}

s32 Port_ContentTrackSelectAt(InterfaceHeader* header, s32 level)
{
    TrackSelect ts;
    if (!header || !FindTrackSelect(header, &ts))
        return 0;
    if (TracksRegistered())
        Port_ContentLearnTracks(header);
    PatchTrackSelect(header);
    u32 numVars;
    IfaceVar* vars = VarsOf(header, &numVars);
    if (!vars)
        return 1;
    const IfaceVar lv = vars[ts.lvar], tv = vars[ts.tvar];
    const s64 lmax = lv.max, wide = tv.max, period = lmax + 1;
    if (level < 0 || level > lmax || period <= 0)
        return 1;
    Marks levels = {}, tracks = {};
    TrackVarUse(header, ts, levels, tracks);
    const s64 d = s64(level) - lv.offset;
    for (u32 i = 0; i < numVars; i++) {
        IfaceVar& v = vars[i];
        if (levels[i] && v.min == 0 && WindowOf(v, lv, lmax, lmax))
            v.offset = s32(Mod(v.offset + d, period));
        else if (tracks[i] && WindowOf(v, tv, wide, wide))
            v.offset = s32(Mod(v.offset + d + lmax - wide, period) + wide - lmax);
    }
    return 1;
}
