// port_level_apply.cpp -- applying a level document to the loaded world pack
// and taking it out again: every changed byte of the pack is recorded before
// it changes, every block of the level comes from one heap block of its own.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game_main.h"
#include "jsonc.h"
#include "port_level.h"
#include "port_level_local.h"
#include "trigger.h"
#include "world.h"

LevelState s_lv;
int s_strictBase;

namespace {

struct Noted {
    DataPack* pack = nullptr;
    std::vector<u32> pointers;
} s_noted;

constexpr u32 kMaxParts = 65536;
constexpr u32 kMaxHex = 1048576;
constexpr u32 kMaxElems = 4096;
constexpr u32 kMaxTimers = 50, kMaxVariables = 30;
constexpr u64 kMaxFile = 256ull << 20;

u32 Round32(u64 size) { return u32((size + 4 + 31) & ~u64(31)); }

/** The byte count of a hex text, or -1 when it is not whole bytes of digits or longer than `max`. */
s64 HexBytes(const char* s, u64 max)
{
    const size_t n = strlen(s);
    if (n % 2 || n / 2 > max)
        return -1;
    for (size_t i = 0; i < n; i++)
        if (!isxdigit(static_cast<unsigned char>(s[i])))
            return -1;
    return s64(n / 2);
}

void HexDecode(const char* s, u8* out) { Json_HexDecode(s, out, strlen(s) / 2); }

const char* Str(const JsonNode* n) { return n && n->type == JSON_STRING ? n->string : nullptr; }
bool Int(const JsonNode* n, s64* v)
{
    if (!n || n->type != JSON_NUMBER || !n->isInteger)
        return false;
    *v = n->integer;
    return true;
}

LevelPart* FindPart(const char* id)
{
    for (LevelPart& p : s_lv.parts)
        if (!strcmp(p.id, id))
            return &p;
    return nullptr;
}

u32 HandleOf(const void* p) { return Port_PtrToHandle(p); }

// A place in one block, kept as (block, offset) so nothing points outside it.
struct Loc {
    u8* lo = nullptr;
    u64 size = 0;
    u64 off = 0;
    u8* at() const { return lo + off; }
};

/** The world region (pack data or a grown array) a handle leads into. */
bool WorldRegionOfHandle(u32 h, Loc* out)
{
    const u32 base = HandleOf(PackData());
    if (u32(h - base) < PackSize()) {
        *out = {PackData(), PackSize(), u32(h - base)};
        return true;
    }
    for (const LevelGrow& g : s_lv.grows)
        if (u32(h - HandleOf(g.mem)) < g.size) {
            *out = {g.mem, g.size, u32(h - HandleOf(g.mem))};
            return true;
        }
    return false;
}

bool WorldRegionOf(const u8* p, Loc* out)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t b = reinterpret_cast<uintptr_t>(PackData());
    if (a - b < PackSize()) {
        *out = {PackData(), PackSize(), a - b};
        return true;
    }
    for (const LevelGrow& g : s_lv.grows)
        if (a - reinterpret_cast<uintptr_t>(g.mem) < g.size) {
            *out = {g.mem, g.size, a - reinterpret_cast<uintptr_t>(g.mem)};
            return true;
        }
    return false;
}

/** Resolves a link to an address, or writes why not. */
u8* Resolve(const JsonNode* link, char* err, u32 errSize)
{
    if (!link || link->type != JSON_OBJECT)
        return Level_Fail(err, errSize, "a link is an object"), nullptr;
    // The first of "part", "append", "slot", "root" in that order of keys decides.
    const JsonNode* first = nullptr;
    if (Json_Get(link, "part"))
        first = Json_Get(link, "part");
    else if (Json_Get(link, "append"))
        first = Json_Get(link, "append");
    else if (Json_Get(link, "slot"))
        first = Json_Get(link, "slot");
    else if (Json_Get(link, "root"))
        first = Json_Get(link, "root");
    if (!first)
        return Level_Fail(err, errSize, "a link names a part, a slot or a root"), nullptr;
    s64 add = 0;
    Int(Json_Get(link, "add"), &add);
    if (!strcmp(first->key, "part")) {
        const char* id = Str(first);
        LevelPart* p = id ? FindPart(id) : nullptr;
        if (!p)
            return Level_Fail(err, errSize, "no part %s", id ? id : "?"), nullptr;
        if (add < 0 || u64(add) > p->size)
            return Level_Fail(err, errSize, "%s + %lld is outside it", p->id, static_cast<long long>(add)), nullptr;
        if (!p->mem)
            return Level_Fail(err, errSize, "%s: not placed yet", p->id), nullptr;
        return p->mem + add;
    }
    if (!strcmp(first->key, "append")) {
        s64 a = -1, j = -1;
        Int(first, &a);
        Int(Json_Get(link, "elem"), &j);
        const s64 n = s64(s_lv.grows.size());
        if (a < 0 || j < 0 || add < 0 || a >= n)
            return Level_Fail(err, errSize, "no appended element %lld of %lld", static_cast<long long>(j),
                        static_cast<long long>(a)), nullptr;
        const LevelGrow& g = s_lv.grows[size_t(a)];
        const u64 at = u64(g.oldSize) + u64(j) * g.elemSize;
        if (at + g.elemSize > g.size || u64(add) >= g.elemSize)
            return Level_Fail(err, errSize, "appended element %lld of %lld: outside it", static_cast<long long>(j),
                        static_cast<long long>(a)), nullptr;
        return g.mem + at + u64(add);
    }
    if (!strcmp(first->key, "slot")) {
        const char* id = Str(first);
        LevelPart* p = id ? FindPart(id) : nullptr;
        if (!p || (strcmp(p->kind, "timer") && strcmp(p->kind, "variable")))
            return Level_Fail(err, errSize, "no timer or variable %s", id ? id : "?"), nullptr;
        u32* table = !strcmp(p->kind, "timer") ? s_lv.timers : s_lv.variables;
        if (!table)
            return Level_Fail(err, errSize, "%s: no table yet", p->id), nullptr;
        return reinterpret_cast<u8*>(table + p->slot);
    }
    const char* root = Str(first);
    Loc at;
    if (root && !strcmp(root, "world")) {
        at = {PackData(), PackSize(), 0};
    } else if (root && !strcmp(root, "trigger")) {
        s64 i = -1;
        Int(Json_Get(link, "index"), &i);
        if (i < 0 || u64(i) >= s_lv.origNumTriggers)
            return Level_Fail(err, errSize, "the world has no trigger %lld (%u)", static_cast<long long>(i),
                        s_lv.origNumTriggers), nullptr;
        if (!WorldRegionOfHandle(s_lv.origTriggers + u32(i) * 44, &at))
            return Level_Fail(err, errSize, "the path leaves the world pack"), nullptr;
    } else {
        return Level_Fail(err, errSize, "no root %s", root ? root : "?"), nullptr;
    }
    const JsonNode* steps = Json_Get(link, "steps");
    for (const JsonNode* s = steps && steps->type == JSON_ARRAY ? steps->child : nullptr; s; s = s->next) {
        const char* k = Str(Json_At(s, 0));
        s64 n = -1;
        if (s->type != JSON_ARRAY || s->count != 2 || !k || !Int(Json_At(s, 1), &n) || n < 0 || n > 0x7FFFFFFF)
            return Level_Fail(err, errSize, "a step is [\"p\" or \"a\", n]"), nullptr;
        const u64 off = at.off + u64(n);
        if (k[0] == 'p') {
            if (off + 4 > at.size)
                return Level_Fail(err, errSize, "a pointer step leaves the world pack"), nullptr;
            u32 h;
            memcpy(&h, at.lo + off, 4);
            if (!h)
                return Level_Fail(err, errSize, "a pointer on the way is null in this release's world"), nullptr;
            if (!WorldRegionOfHandle(h, &at))
                return Level_Fail(err, errSize, "a pointer on the way leads out of the world pack (made for another world?)"),
                       nullptr;
        } else {
            if (off >= at.size)
                return Level_Fail(err, errSize, "the path leaves the world pack"), nullptr;
            at.off = off;
        }
    }
    return at.at();
}

void FreeState()
{
    for (LevelPatch& p : s_lv.patches)
        free(p.old);
    Deallocate(s_lv.arena);
    free(s_lv.id);
    free(s_lv.path);
    Json_Free(s_lv.doc);
    s_lv = LevelState{};
}

/** The world's array of a growable kind owned by `record`, as it was before the level. */
bool BaseArray(u8* record, s32 kind, u8** arr, u32* count)
{
    for (const LevelGrow& g : s_lv.grows)
        if (g.record == record && g.kind == kind) {
            *arr = g.old;
            *count = g.oldSize / g.elemSize;
            return true;
        }
    const LevelGrowable& a = g_levelGrowables[kind];
    u32 h, n;
    memcpy(&h, record + a.pointer, 4);
    memcpy(&n, record + a.count, 4);
    Loc l;
    if (!n) {
        *arr = nullptr;
        *count = 0;
        return true;
    }
    if (!WorldRegionOfHandle(h, &l) || l.lo != PackData() || l.off + u64(n) * a.elemSize > l.size)
        return false;
    *arr = l.at();
    *count = n;
    return true;
}

/** Every quadrant's contents record in the pack, at most 65,536. */
std::vector<u8*> QuadContentsRecords()
{
    std::vector<u8*> out;
    const World* w = s_lv.world;
    Loc q;
    if (!w->numQuads || w->numQuads > 65536 || !WorldRegionOfHandle(w->quads.v, &q) || q.lo != PackData() ||
        q.off + u64(w->numQuads) * 80 > q.size)
        return out;
    for (u32 i = 0; i < w->numQuads; i++) {
        u32 h;
        memcpy(&h, q.at() + u64(i) * 80 + 48, 4);
        Loc c;
        if (h && WorldRegionOfHandle(h, &c) && c.lo == PackData() && c.off + 28 <= c.size && c.off % 4 == 0)
            out.push_back(c.at());
    }
    return out;
}

/** Whether `p` (taken at its origin) starts an element of a world array of `kind`. */
bool WorldElementOfKind(const u8* p, s32 kind)
{
    const u8* o = Level_Origin(p);
    if (!o)
        return false;
    std::vector<u8*> owners;
    if (g_levelGrowables[kind].owner == 0)
        owners.push_back(PackData());
    else
        owners = QuadContentsRecords();
    const u32 es = g_levelGrowables[kind].elemSize;
    for (u8* r : owners) {
        u8* arr;
        u32 n;
        if (BaseArray(r, kind, &arr, &n) && n && o >= arr && u64(o - arr) < u64(n) * es && (o - arr) % es == 0)
            return true;
    }
    return false;
}

bool PointerWordOfKind(s32 kind, u32 off)
{
    const LevelGrowable& a = g_levelGrowables[kind];
    for (u32 i = 0; i < a.numPtrWords; i++)
        if (a.ptrWords[i] == off)
            return true;
    return false;
}

struct AppendPlan {
    const JsonNode* node;
    u8* record;
    s32 kind;
    u32 oldCount;
    u32 numElems;
};

/** What one apply carries from step to step. */
struct ApplyRun {
    DataPack* pack;
    const JsonNode* doc;
    char* err;
    u32 errSize;
    std::vector<u8> kept; // 1 for each base trigger that stays
    u32 numKept = 0;
    u32 numTimerParts = 0, numVariableParts = 0, numTriggerParts = 0;
    u64 arenaSize = 0;
    std::vector<AppendPlan> plans;
};

/** A span of handles that moved, and where it now starts. */
struct Moved {
    u32 from, bytes, to;
};

/** Every pointer word of the pack that leads into a moved span now leads to the same place of its new one. */
bool RedirectPointers(const std::vector<Moved>& moved, ApplyRun& r)
{
    if (moved.empty())
        return true;
    for (u32 off : s_noted.pointers) {
        if (off % 4 || u64(off) + 4 > PackSize())
            continue;
        u32 h;
        memcpy(&h, PackData() + off, 4);
        for (const Moved& m : moved)
            if (u32(h - m.from) < m.bytes) {
                const u32 to = m.to + (h - m.from);
                if (!Level_Patch(PackData() + off, &to, 4))
                    return Level_Fail(r.err, r.errSize, "out of memory");
                break;
            }
    }
    return true;
}

// 1. A world pack and a level document.
bool CheckDocument(ApplyRun& r)
{
    if (!r.pack || !r.pack->base || r.pack->dataSize < sizeof(World))
        return Level_Fail(r.err, r.errSize, "not a world pack");
    s64 version = 0;
    const char* format = Str(Json_Get(r.doc, "format"));
    if (!r.doc || r.doc->type != JSON_OBJECT || !format || strcmp(format, "zolt-level") ||
        !Int(Json_Get(r.doc, "format_version"), &version) || version != 1)
        return Level_Fail(r.err, r.errSize, "not a level file (format zolt-level, format_version 1)");
    return true;
}

// 2. What the level may replace.
bool KeepOriginals(ApplyRun& r)
{
    s_lv.pack = r.pack;
    s_lv.world = reinterpret_cast<World*>(r.pack->base.get());
    const World* w = s_lv.world;
    s_lv.origTriggers = r.pack->triggers.v;
    s_lv.origNumTriggers = r.pack->numTriggers;
    s_lv.origTimers = w->timers.v;
    s_lv.origNumTimers = w->numTimers;
    s_lv.origVariables = w->variables.v;
    s_lv.origNumVariables = w->numVariables;
    return true;
}

// 3. The pack's pointer words.
bool MarkPointerWords(ApplyRun& r)
{
    if (s_noted.pack != r.pack)
        return Level_Fail(r.err, r.errSize, "the world pack's pointer list wasn't kept (Port_LevelNotePack)");
    const u32 words = PackSize() / 4;
    s_lv.notedBits.assign((words + 7) / 8, 0);
    for (u32 off : s_noted.pointers)
        if (off % 4 == 0 && u64(off) + 4 <= PackSize())
            s_lv.notedBits[off / 32] |= u8(1u << (off / 4 % 8));
    return true;
}

// 4. The base triggers that stay.
bool ChooseBaseTriggers(ApplyRun& r)
{
    r.kept.assign(s_lv.origNumTriggers, 1);
    const JsonNode* bt = Json_Get(r.doc, "baseTriggers");
    if (!bt)
        return true;
    const char* s = Str(bt);
    if (s && !strcmp(s, "none")) {
        std::fill(r.kept.begin(), r.kept.end(), 0);
    } else if (bt->type == JSON_ARRAY) {
        std::fill(r.kept.begin(), r.kept.end(), 0);
        for (const JsonNode* e = bt->child; e; e = e->next) {
            s64 i = -1;
            if (!Int(e, &i) || i < 0 || u64(i) >= s_lv.origNumTriggers)
                return Level_Fail(r.err, r.errSize, "baseTriggers: the world has no trigger %lld (%u)",
                                  static_cast<long long>(e->type == JSON_NUMBER ? e->integer : -1),
                                  s_lv.origNumTriggers);
            r.kept[size_t(i)] = 1;
        }
    } else if (!s || strcmp(s, "all")) {
        return Level_Fail(r.err, r.errSize, "baseTriggers: \"all\", \"none\" or a list of numbers");
    }
    return true;
}

/** Checks a part's size against its kind, gives timers and variables their slots and counts its arena room. */
bool SizePart(ApplyRun& r, LevelPart& p)
{
    const char* id = p.id;
    const char* k = p.kind;
    if (!strcmp(k, "trigger")) {
        if (p.size != 44)
            return Level_Fail(r.err, r.errSize, "%s: a trigger is %d bytes", id, 44);
        r.numTriggerParts++;
    } else if (!strcmp(k, "timer") || !strcmp(k, "variable")) {
        if (p.size != 16)
            return Level_Fail(r.err, r.errSize, "%s: a %s is 16 bytes", id, k);
        const bool timer = k[1] == 'i';
        p.slot = timer ? s_lv.origNumTimers + r.numTimerParts++ : s_lv.origNumVariables + r.numVariableParts++;
        if (u64(s_lv.origNumTimers) + r.numTimerParts > kMaxTimers ||
            u64(s_lv.origNumVariables) + r.numVariableParts > kMaxVariables)
            return Level_Fail(r.err, r.errSize, "%s: the world would have more than %d timers or %d variables", id,
                              int(kMaxTimers), int(kMaxVariables));
        r.arenaSize += Round32(p.size) + (timer ? 0 : 32);
    } else if (!strcmp(k, "volume")) {
        if (p.size != 48)
            return Level_Fail(r.err, r.errSize, "%s: a volume is %d bytes", id, 48);
        r.arenaSize += Round32(p.size);
    } else if (!strcmp(k, "data")) {
        r.arenaSize += Round32(p.size);
    } else if (strcmp(k, "element")) {
        return Level_Fail(r.err, r.errSize, "%s: no kind %s", id, k);
    }
    return true;
}

// 5. The parts.
bool ReadParts(ApplyRun& r)
{
    const JsonNode* parts = Json_Get(r.doc, "parts");
    if (!parts || parts->type != JSON_ARRAY)
        return true;
    if (u32(parts->count) > kMaxParts)
        return Level_Fail(r.err, r.errSize, "%d parts (at most %d)", parts->count, int(kMaxParts));
    s_lv.parts.reserve(size_t(parts->count));
    int i = 0;
    for (const JsonNode* pn = parts->child; pn; pn = pn->next, i++) {
        const char* id = Str(Json_Get(pn, "id"));
        if (!id || FindPart(id))
            return Level_Fail(r.err, r.errSize, "part %d: no id, or one used twice", i);
        LevelPart p;
        p.id = id;
        p.node = pn;
        if (const JsonNode* k = Json_Get(pn, "kind"))
            p.kind = Str(k) ? Str(k) : "?";
        const JsonNode* hex = Json_Get(pn, "hex");
        const s64 bytes = hex ? (Str(hex) ? HexBytes(Str(hex), kMaxHex) : -1) : 0;
        if (bytes < 0)
            return Level_Fail(r.err, r.errSize, "%s: its hex isn't bytes (at most %d)", id, int(kMaxHex));
        p.size = u32(bytes);
        if (!SizePart(r, p))
            return false;
        s_lv.parts.push_back(p);
    }
    return true;
}

/** The growable kind an append names, or LG_NONE when it names none or one already grown at that record. */
s32 AppendKind(const ApplyRun& r, const JsonNode* an, u8* record)
{
    int owner = -1;
    if (record == PackData())
        owner = 0;
    else {
        for (u8* c : QuadContentsRecords())
            if (c == record)
                owner = 1;
    }
    s64 ptr = -1, cnt = -1, es = -1;
    Int(Json_Get(an, "pointer"), &ptr);
    Int(Json_Get(an, "count"), &cnt);
    Int(Json_Get(an, "elemSize"), &es);
    s32 kind = LG_NONE;
    for (s32 k = 0; k < LG_COUNT; k++) {
        const LevelGrowable& g = g_levelGrowables[k];
        if (owner == g.owner && ptr == g.pointer && cnt == g.count && es == g.elemSize)
            kind = k;
    }
    for (const AppendPlan& p : r.plans)
        if (p.record == record && p.kind == kind)
            kind = LG_NONE;
    return kind;
}

// 6. The appends.
bool PlanAppends(ApplyRun& r)
{
    const JsonNode* appends = Json_Get(r.doc, "appends");
    if (!appends || appends->type != JSON_ARRAY || !appends->count)
        return true;
    int a = 0;
    for (const JsonNode* an = appends->child; an; an = an->next, a++) {
        char why[160];
        u8* record = Resolve(Json_Get(an, "record"), why, sizeof why);
        if (!record)
            return Level_Fail(r.err, r.errSize, "append %d: %s", a, why);
        const JsonNode* elems = Json_Get(an, "elems");
        const u32 numElems = elems && elems->type == JSON_ARRAY ? u32(elems->count) : 0;
        const s32 kind = AppendKind(r, an, record);
        if (kind == LG_NONE || numElems > kMaxElems)
            return Level_Fail(r.err, r.errSize,
                              "append %d: not an array a level grows (World tileCars/objectives, a quadrant's "
                              "items/fxPoints, once each, at most %d elements)",
                              a, int(kMaxElems));
        const LevelGrowable& g = g_levelGrowables[kind];
        if (!Level_Noted(record + g.pointer))
            return Level_Fail(r.err, r.errSize, "append %d: its pointer isn't one of the world's", a);
        u8* arr;
        u32 n;
        u32 count;
        memcpy(&count, record + g.count, 4);
        if (count > 65536 || !BaseArray(record, kind, &arr, &n))
            return Level_Fail(r.err, r.errSize, "append %d: the base array isn't in the world pack", a);
        r.plans.push_back({an, record, kind, n, numElems});
        r.arenaSize += Round32(u64(n + numElems) * g.elemSize);
    }
    return true;
}

/** The level's one heap block, sized for every part, grown array and table, and the grown arrays placed in it. */
bool PlaceArena(ApplyRun& r)
{
    for (u8 k : r.kept)
        r.numKept += k;
    r.arenaSize += Round32(u64(r.numKept + r.numTriggerParts) * 44);
    r.arenaSize += Round32(u64(s_lv.origNumTimers + r.numTimerParts) * 4);
    r.arenaSize += Round32(u64(s_lv.origNumVariables + r.numVariableParts) * 4);
    if (r.arenaSize > 0x7FFFFFFF)
        return Level_Fail(r.err, r.errSize, "out of memory");
    const bool mayFail = Memory_SetAllocMayFail(true);
    s_lv.arena = static_cast<u8*>(Allocate(u32(r.arenaSize), 0, "level"));
    Memory_SetAllocMayFail(mayFail);
    if (!s_lv.arena)
        return Level_Fail(r.err, r.errSize, "out of memory");
    memset(s_lv.arena, 0, size_t(r.arenaSize));
    s_lv.arenaSize = u32(r.arenaSize);
    for (const AppendPlan& p : r.plans) {
        const LevelGrowable& g = g_levelGrowables[p.kind];
        LevelGrow gr{};
        BaseArray(p.record, p.kind, &gr.old, &gr.oldSize);
        gr.oldSize = p.oldCount * g.elemSize;
        gr.elemSize = g.elemSize;
        gr.size = (p.oldCount + p.numElems) * g.elemSize;
        gr.kind = p.kind;
        gr.record = p.record;
        gr.mem = Level_Block(gr.size);
        s_lv.grows.push_back(gr);
    }
    return true;
}

// 7. Pointers into the old arrays now lead into the new ones, in one pass.
bool MoveGrownArrays(ApplyRun& r)
{
    std::vector<Moved> moved;
    for (const LevelGrow& g : s_lv.grows)
        if (g.old)
            moved.push_back({HandleOf(g.old), g.oldSize, HandleOf(g.mem)});
    if (!RedirectPointers(moved, r))
        return false;
    for (const LevelGrow& g : s_lv.grows)
        if (g.oldSize)
            memcpy(g.mem, g.old, g.oldSize);
    return true;
}

/**
 * Where new element `j` of append `a` comes from: `src` the world element it
 * copies, or a part it places (`copy` false).
 */
bool ElementSource(ApplyRun& r, size_t a, u32 j, const JsonNode* e, u8* place, const u8** src, bool* copy)
{
    const AppendPlan& p = r.plans[a];
    const LevelGrow& g = s_lv.grows[a];
    const char* what = Str(Json_Get(p.node, "what")) ? Str(Json_Get(p.node, "what")) : "the array";
    const JsonNode* fromPort = Json_Get(e, "fromPort");
    const JsonNode* fromIndex = Json_Get(e, "fromIndex");
    const JsonNode* from = Json_Get(e, "from");
    const JsonNode* partId = Json_Get(e, "part");
    bool noElement = false;
    if (fromPort) {
        if (p.kind != LG_TILE_CARS)
            return Level_Fail(r.err, r.errSize, "append %d: fromPort is for tile cars", int(a));
        s64 port = 1;
        Int(fromPort, &port);
        for (u32 i = 0; i < p.oldCount && !*src; i++)
            if (g.old[u64(i) * 96 + 53] == port)
                *src = g.old + u64(i) * 96;
        if (!*src && p.oldCount)
            *src = g.old;
        noElement = !*src;
    } else if (fromIndex) {
        s64 i = -1;
        if (Int(fromIndex, &i) && i >= 0 && u64(i) < p.oldCount)
            *src = g.old + u64(i) * g.elemSize;
        noElement = !*src;
    } else if (from) {
        char why[160];
        u8* at = Resolve(from, why, sizeof why);
        if (!at)
            return Level_Fail(r.err, r.errSize, "append %d element %u: %s", int(a), j, why);
        if (!WorldElementOfKind(at, p.kind))
            noElement = true;
        else
            *src = Level_Origin(at);
    } else if (partId) {
        const char* id = Str(partId);
        LevelPart* part = id ? FindPart(id) : nullptr;
        if (!part || strcmp(part->kind, "element") || part->size != g.elemSize || part->mem)
            return Level_Fail(r.err, r.errSize, "append %d element %u: no element part %s of %u bytes", int(a), j,
                              id ? id : "?", g.elemSize);
        part->mem = place;
        *copy = false;
    } else {
        return Level_Fail(r.err, r.errSize, "append %d element %u: fromPort, fromIndex, from or part", int(a), j);
    }
    if (noElement)
        return Level_Fail(r.err, r.errSize,
                          "append %d element %u: the world has no element to copy there (%s has %u)", int(a), j, what,
                          p.oldCount);
    return true;
}

/** A copied element's "set" entries: numbers only, inside the element. */
bool SetElementBytes(ApplyRun& r, size_t a, u32 j, const JsonNode* e, u8* place, const u8* src, bool copy)
{
    const AppendPlan& p = r.plans[a];
    const LevelGrow& g = s_lv.grows[a];
    const JsonNode* set = Json_Get(e, "set");
    for (const JsonNode* s = set && set->type == JSON_ARRAY ? set->child : nullptr; s; s = s->next) {
        s64 off = -1;
        const char* hex = Str(Json_At(s, 1));
        const s64 bytes = hex ? HexBytes(hex, g.elemSize) : -1;
        if (s->type != JSON_ARRAY || !Int(Json_At(s, 0), &off) || off < 0 || bytes < 0 ||
            u64(off) + u64(bytes) > g.elemSize)
            return Level_Fail(r.err, r.errSize, "append %d element %u: a set is [offset, hex] inside it", int(a), j);
        if (!copy)
            return Level_Fail(r.err, r.errSize, "append %d element %u: a copy of a world element", int(a), j);
        for (u64 wd = u64(off) & ~3ull; wd < u64(off) + u64(bytes); wd += 4)
            if (PointerWordOfKind(p.kind, u32(wd)) || Level_Noted(src + wd))
                return Level_Fail(r.err, r.errSize, "append %d element %u: a set writes a pointer", int(a), j);
        HexDecode(hex, place + off);
    }
    return true;
}

// 8. The new elements.
bool FillNewElements(ApplyRun& r)
{
    for (size_t a = 0; a < r.plans.size(); a++) {
        const AppendPlan& p = r.plans[a];
        const LevelGrow& g = s_lv.grows[a];
        u32 j = 0;
        const JsonNode* elems = Json_Get(p.node, "elems");
        for (const JsonNode* e = p.numElems ? elems->child : nullptr; e; e = e->next, j++) {
            u8* place = g.mem + g.oldSize + u64(j) * g.elemSize;
            const u8* src = nullptr;
            bool copy = true;
            if (!ElementSource(r, a, j, e, place, &src, &copy))
                return false;
            if (copy)
                memcpy(place, src, g.elemSize);
            if (!SetElementBytes(r, a, j, e, place, src, copy))
                return false;
        }
    }
    return true;
}

// 9. The records name the new arrays.
bool NameGrownArrays(ApplyRun& r)
{
    for (const LevelGrow& g : s_lv.grows) {
        const LevelGrowable& ga = g_levelGrowables[g.kind];
        const u32 h = HandleOf(g.mem), n = g.size / g.elemSize;
        if (!Level_Patch(g.record + ga.pointer, &h, 4) || !Level_Patch(g.record + ga.count, &n, 4))
            return Level_Fail(r.err, r.errSize, "out of memory");
    }
    return true;
}

// 10. The trigger table: kept base triggers, then the level's.
bool BuildTriggerTable(ApplyRun& r)
{
    s_lv.numTriggers = r.numKept + r.numTriggerParts;
    s_lv.numKept = r.numKept;
    s_lv.triggers = Level_Block(s_lv.numTriggers * 44);
    u32 t = 0;
    for (u32 i = 0; i < s_lv.origNumTriggers; i++)
        if (r.kept[i]) {
            s_lv.keptIndex.push_back(i);
            Loc l;
            WorldRegionOfHandle(s_lv.origTriggers + i * 44, &l);
            memcpy(s_lv.triggers + 44 * t++, l.at(), 44);
        }
    return true;
}

// 11. Blocks, then each part's bytes.
bool PlaceParts(ApplyRun& r)
{
    u32 t = s_lv.numKept; // the level's triggers follow the kept ones
    for (LevelPart& p : s_lv.parts) {
        if (!strcmp(p.kind, "trigger"))
            p.mem = s_lv.triggers + 44 * t++;
        else if (!strcmp(p.kind, "element")) {
            if (!p.mem)
                return Level_Fail(r.err, r.errSize, "%s: an element no append places", p.id);
        } else {
            p.mem = Level_Block(p.size);
            p.own = 1;
        }
    }
    for (LevelPart& p : s_lv.parts)
        if (const char* hex = Str(Json_Get(p.node, "hex")))
            HexDecode(hex, p.mem);
    return true;
}

/** Whether a variable id is one of the world's or of a variable part before part `i`. */
bool VariableIdTaken(u8 id, size_t i)
{
    bool taken = false;
    Loc t;
    if (s_lv.origNumVariables && WorldRegionOfHandle(s_lv.origVariables, &t) &&
        t.off + u64(s_lv.origNumVariables) * 4 <= t.size)
        for (u32 v = 0; v < s_lv.origNumVariables && !taken; v++) {
            u32 h;
            memcpy(&h, t.at() + 4 * v, 4);
            Loc at;
            taken = WorldRegionOfHandle(h, &at) && at.off + 4 <= at.size && at.lo[at.off + 2] == id;
        }
    for (size_t k = 0; k < i && !taken; k++)
        taken = !strcmp(s_lv.parts[k].kind, "variable") && s_lv.parts[k].mem[2] == id;
    return taken;
}

// 12. Variable ids are unique; volumes join the list.
bool CheckVariablesListVolumes(ApplyRun& r)
{
    for (size_t i = 0; i < s_lv.parts.size(); i++) {
        LevelPart& p = s_lv.parts[i];
        if (!strcmp(p.kind, "variable")) {
            const u8 id = p.mem[2];
            if (VariableIdTaken(id, i))
                return Level_Fail(r.err, r.errSize, "%s: variable id %u is taken", p.id, id);
        } else if (!strcmp(p.kind, "volume")) {
            s_lv.volumes.push_back(p.mem);
            s_lv.volumeIds.push_back(p.id);
        }
    }
    return true;
}

/** A copy of a timer or variable table with `add` more slots; none when the level adds none. */
void GrowSlotTable(u32 orig, u32 n, u32 add, u32** out, u32* slots)
{
    if (!add)
        return;
    *slots = n + add;
    *out = reinterpret_cast<u32*>(Level_Block(*slots * 4));
    Loc t;
    if (n && WorldRegionOfHandle(orig, &t) && t.off + u64(n) * 4 <= t.size)
        memcpy(*out, t.at(), size_t(n) * 4);
}

// 13. Timer and variable tables with room for the level's.
bool GrowSlotTables(ApplyRun& r)
{
    GrowSlotTable(s_lv.origTimers, s_lv.origNumTimers, r.numTimerParts, &s_lv.timers, &s_lv.numTimerSlots);
    GrowSlotTable(s_lv.origVariables, s_lv.origNumVariables, r.numVariableParts, &s_lv.variables,
                  &s_lv.numVariableSlots);
    // The world's scripts name a timer or variable by the handle of its slot,
    // which must lie in the world's list: slots of the old lists now lead to
    // the same slots of the new ones.
    std::vector<Moved> moved;
    if (s_lv.timers && s_lv.origNumTimers)
        moved.push_back({s_lv.origTimers, s_lv.origNumTimers * 4, HandleOf(s_lv.timers)});
    if (s_lv.variables && s_lv.origNumVariables)
        moved.push_back({s_lv.origVariables, s_lv.origNumVariables * 4, HandleOf(s_lv.variables)});
    if (!RedirectPointers(moved, r))
        return false;
    for (LevelPart& p : s_lv.parts) {
        if (!strcmp(p.kind, "timer"))
            s_lv.timers[p.slot] = HandleOf(p.mem);
        else if (!strcmp(p.kind, "variable"))
            s_lv.variables[p.slot] = HandleOf(p.mem);
    }
    return true;
}

// 14. Links.
bool WriteLinks(ApplyRun& r)
{
    for (LevelPart& p : s_lv.parts) {
        const JsonNode* links = Json_Get(p.node, "links");
        for (const JsonNode* l = links && links->type == JSON_ARRAY ? links->child : nullptr; l; l = l->next) {
            s64 off = -1;
            if (l->type != JSON_ARRAY || !Int(Json_At(l, 0), &off) || off < 0 || off % 4 || u64(off) + 4 > p.size)
                return Level_Fail(r.err, r.errSize, "%s: a link's offset isn't a word of it", p.id);
            char why[160];
            u8* at = Resolve(Json_At(l, 1), why, sizeof why);
            if (!at)
                return Level_Fail(r.err, r.errSize, "%s +0x%llx: %s", p.id, static_cast<unsigned long long>(off), why);
            const u32 h = HandleOf(at);
            memcpy(p.mem + off, &h, 4);
            s_lv.linked.push_back(p.mem + off);
        }
    }
    std::sort(s_lv.linked.begin(), s_lv.linked.end());
    return true;
}

// 15. The typed map of the world.
bool BuildTypedMap(ApplyRun& r) { return Level_BuildTypedMap(r.err, r.errSize); }

/** Why pack word `wd` can't take a patch, or null when it holds a plain number. */
const char* WordRefusesPatch(u64 wd)
{
    if (s_lv.wordKind[wd] != WK_NUMBER)
        return Level_WordKindText(s_lv.wordKind[wd]);
    bool ptr = (s_lv.notedBits[wd / 8] >> (wd % 8)) & 1;
    // A growable element's pointer words count even where this world's copy holds null.
    for (const LevelGrow& g : s_lv.grows) {
        const u8* wa = PackData() + wd * 4;
        if (wa >= g.old && u64(wa - g.old) < g.oldSize && PointerWordOfKind(g.kind, u32((wa - g.old) % g.elemSize)))
            ptr = true;
    }
    return ptr ? "over a pointer of the world (patches set numbers)" : nullptr;
}

/** Patch `pi`: its bytes over numbers of the base world's records. */
bool ApplyPatch(ApplyRun& r, const JsonNode* pn, int pi)
{
    char why[160];
    u8* target = Resolve(Json_Get(pn, "target"), why, sizeof why);
    if (!target)
        return Level_Fail(r.err, r.errSize, "patch %d: %s", pi, why);
    s64 off = 0;
    const JsonNode* offNode = Json_Get(pn, "offset");
    const char* hex = Str(Json_Get(pn, "hex"));
    const s64 bytes = hex ? HexBytes(hex, 4096) : -1;
    if ((offNode && !Int(offNode, &off)) || off < 0 || off > 65536 || bytes < 1)
        return Level_Fail(r.err, r.errSize, "patch %d: outside the record", pi);
    Loc region;
    if (!WorldRegionOf(target, &region) || region.off + u64(off) + u64(bytes) > region.size)
        return Level_Fail(r.err, r.errSize, "patch %d: not in the base world's records", pi);
    u8* at = target + off;
    const u8* first = Level_Origin(at);
    const u8* last = Level_Origin(at + bytes - 1);
    if (!first || !last || last - first != bytes - 1)
        return Level_Fail(r.err, r.errSize, "patch %d: not in the base world's records", pi);
    const u64 w0 = u64(first - PackData()) / 4, w1 = u64(last - PackData()) / 4;
    for (u64 wd = w0; wd <= w1; wd++)
        if (const char* refused = WordRefusesPatch(wd))
            return Level_Fail(r.err, r.errSize, "patch %d: %s", pi, refused);
    u8 buf[4096];
    HexDecode(hex, buf);
    if (!Level_Patch(at, buf, u32(bytes)))
        return Level_Fail(r.err, r.errSize, "out of memory");
    return true;
}

// 16. Patches of plain numbers.
bool ApplyPatches(ApplyRun& r)
{
    const JsonNode* patches = Json_Get(r.doc, "patches");
    int pi = 0;
    for (const JsonNode* pn = patches && patches->type == JSON_ARRAY ? patches->child : nullptr; pn;
         pn = pn->next, pi++)
        if (!ApplyPatch(r, pn, pi))
            return false;
    return true;
}

// 17. The start override.
bool OverrideStart(ApplyRun& r) { return Level_StartOverride(r.err, r.errSize) != 0; }

// 18. The checks.
bool CheckAll(ApplyRun& r) { return Level_CheckAll(r.err, r.errSize); }

// 19. The pack and the world use the level's tables.
bool UseLevelTables(ApplyRun& r)
{
    World* w = s_lv.world;
    r.pack->triggers.v = s_lv.numTriggers ? HandleOf(s_lv.triggers) : 0;
    r.pack->numTriggers = s_lv.numTriggers;
    if (s_lv.timers) {
        w->timers.v = HandleOf(s_lv.timers);
        w->numTimers = s_lv.numTimerSlots;
    }
    if (s_lv.variables) {
        w->variables.v = HandleOf(s_lv.variables);
        w->numVariables = s_lv.numVariableSlots;
    }
    s_lv.applied = true;
    return true;
}

// The registries follow the tables: base triggers registered now are taken
// out (their kept copies stand in for them) and put back by the undo.
bool RegisterTriggers(ApplyRun& r)
{
    for (u32 type = 0; type < TRIGGER_NUM_TYPES; type++) {
        u32 n;
        Trigger* const* list = Trigger_Registered(type, &n);
        for (u32 i = 0; i < n; i++) {
            Loc l;
            u8* t = reinterpret_cast<u8*>(list[i]);
            if (s_lv.origNumTriggers && WorldRegionOf(t, &l) && l.lo == PackData() &&
                u32(HandleOf(t) - s_lv.origTriggers) < s_lv.origNumTriggers * 44)
                s_lv.baseRegistered.push_back(t);
        }
    }
    for (u8* t : s_lv.baseRegistered) {
        s_lv.baseStates.push_back(reinterpret_cast<Trigger*>(t)->state);
        Trigger_ReleaseTrigger(t);
    }
    for (u32 i = 0; i < s_lv.numTriggers; i++) {
        auto* t = reinterpret_cast<Trigger*>(s_lv.triggers + 44 * i);
        if (Trigger_AddTrigger(t, r.pack))
            s_lv.registered.push_back(t);
    }
    return true;
}

bool LogLevel(ApplyRun& r)
{
    u32 numTimers = 0, numVariables = 0;
    for (const LevelPart& p : s_lv.parts) {
        numTimers += !strcmp(p.kind, "timer");
        numVariables += !strcmp(p.kind, "variable");
    }
    const char* id = Str(Json_Get(r.doc, "id"));
    const char* name = Str(Json_Get(r.doc, "name"));
    Port_Log("level: %s (%s): %u triggers (%u kept), %u timers and %u variables added, %d parts, %d patches, %d arrays "
             "grown",
             id ? id : "?", name ? name : "?", s_lv.numTriggers, s_lv.numKept, numTimers, numVariables,
             int(s_lv.parts.size()), int(s_lv.patches.size()), int(s_lv.grows.size()));
    return true;
}

/** Applies a level document step by step; the first step that fails says why and ends it. */
bool ApplyDoc(DataPack* pack, const JsonNode* doc, char* err, u32 errSize)
{
    ApplyRun r{pack, doc, err, errSize};
    return CheckDocument(r) && KeepOriginals(r) && MarkPointerWords(r) && ChooseBaseTriggers(r) && ReadParts(r) &&
           PlanAppends(r) && PlaceArena(r) && MoveGrownArrays(r) && FillNewElements(r) && NameGrownArrays(r) &&
           BuildTriggerTable(r) && PlaceParts(r) && CheckVariablesListVolumes(r) && GrowSlotTables(r) &&
           WriteLinks(r) && BuildTypedMap(r) && ApplyPatches(r) && OverrideStart(r) && CheckAll(r) &&
           UseLevelTables(r) && RegisterTriggers(r) && LogLevel(r);
}

/** A world name compared without case, "/" and "\" counting as one. */
bool SameWorld(const char* a, const char* b)
{
    for (;; a++, b++) {
        char x = *a == '\\' ? '/' : *a, y = *b == '\\' ? '/' : *b;
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

char* ReadFile(const char* path, size_t* size, char* err, u32 errSize)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return Level_Fail(err, errSize, "%s: %s", path, strerror(errno)), nullptr;
    char* buf = nullptr;
    if (fseek(f, 0, SEEK_END) == 0) {
        const long n = ftell(f);
        if (n < 0 || u64(n) > kMaxFile) {
            fclose(f);
            return Level_Fail(err, errSize, "%s: over %llu bytes", path, static_cast<unsigned long long>(kMaxFile)), nullptr;
        }
        rewind(f);
        buf = static_cast<char*>(malloc(size_t(n) + 1));
        if (buf && fread(buf, 1, size_t(n), f) == size_t(n)) {
            buf[n] = 0;
            *size = size_t(n);
        } else {
            free(buf);
            buf = nullptr;
        }
    }
    fclose(f);
    if (!buf)
        Level_Fail(err, errSize, "%s: could not be read", path);
    return buf;
}

} // namespace

bool Level_Fail(char* err, u32 errSize, const char* fmt, ...)
{
    if (err && errSize) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(err, errSize, fmt, ap);
        va_end(ap);
    }
    return false;
}

u8* PackData() { return s_lv.pack->base.get(); }
u32 PackSize() { return s_lv.pack->dataSize; }

u8* Level_Block(u32 size)
{
    const u32 need = Round32(size);
    if (!s_lv.arena || u64(s_lv.arenaUsed) + need > s_lv.arenaSize)
        return nullptr;
    u8* p = s_lv.arena + s_lv.arenaUsed;
    s_lv.arenaUsed += need;
    s_lv.blocks.push_back({p, size});
    return p;
}

bool Level_Patch(u8* at, const void* bytes, u32 size)
{
    LevelPatch p{at, nullptr, size, 0};
    if (size > 4) {
        p.old = static_cast<u8*>(malloc(size));
        if (!p.old)
            return false;
        memcpy(p.old, at, size);
    } else {
        memcpy(&p.oldWord, at, size);
    }
    s_lv.patches.push_back(p);
    memcpy(at, bytes, size);
    return true;
}

bool Level_Noted(const u8* at)
{
    const u8* o = Level_Origin(at);
    if (!o || (o - PackData()) % 4)
        return false;
    const u64 wd = u64(o - PackData()) / 4;
    return (s_lv.notedBits[wd / 8] >> (wd % 8)) & 1;
}

const u8* Level_Origin(const u8* p)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if (a - reinterpret_cast<uintptr_t>(PackData()) < PackSize())
        return p;
    for (const LevelGrow& g : s_lv.grows)
        if (a - reinterpret_cast<uintptr_t>(g.mem) < g.oldSize)
            return g.old + (a - reinterpret_cast<uintptr_t>(g.mem));
    return nullptr;
}

bool Level_Container(const u8* p, const u8** lo, const u8** hi)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    auto in = [&](const u8* b, u64 size) {
        if (b && a - reinterpret_cast<uintptr_t>(b) < size) {
            *lo = b;
            *hi = b + size;
            return true;
        }
        return false;
    };
    if (in(PackData(), PackSize()))
        return true;
    if (!s_lv.arena || a - reinterpret_cast<uintptr_t>(s_lv.arena) >= s_lv.arenaUsed)
        return false;
    // Blocks are laid in order: the last one starting at or before p.
    auto it = std::upper_bound(s_lv.blocks.begin(), s_lv.blocks.end(), p,
                               [](const u8* q, const std::pair<u8*, u32>& b) { return q < b.first; });
    return it != s_lv.blocks.begin() && in((it - 1)->first, (it - 1)->second);
}

u8* Level_HandleTarget(u32 h)
{
    auto in = [&](u8* b, u64 size) -> u8* {
        return b && u32(h - HandleOf(b)) < size ? b + (h - HandleOf(b)) : nullptr;
    };
    if (u8* p = in(PackData(), PackSize()))
        return p;
    if (u8* p = in(s_lv.arena, s_lv.arenaUsed))
        return p;
    return nullptr;
}

bool Level_WasLinked(const u8* slot)
{
    return std::binary_search(s_lv.linked.begin(), s_lv.linked.end(), const_cast<u8*>(slot));
}

namespace {

void Unapply()
{
    if (!s_lv.pack) {
        FreeState();
        return;
    }
    for (Trigger* t : s_lv.registered)
        Trigger_ReleaseTrigger(t);
    DataPack* pack = s_lv.pack;
    World* w = s_lv.world;
    if (s_lv.applied) {
        if (pack->triggers.v == (s_lv.numTriggers ? HandleOf(s_lv.triggers) : 0u)) {
            pack->triggers.v = s_lv.origTriggers;
            pack->numTriggers = s_lv.origNumTriggers;
        }
        if (s_lv.timers && w->timers.v == HandleOf(s_lv.timers)) {
            w->timers.v = s_lv.origTimers;
            w->numTimers = s_lv.origNumTimers;
        }
        if (s_lv.variables && w->variables.v == HandleOf(s_lv.variables)) {
            w->variables.v = s_lv.origVariables;
            w->numVariables = s_lv.origNumVariables;
        }
    }
    for (size_t i = s_lv.patches.size(); i-- > 0;) {
        const LevelPatch& p = s_lv.patches[i];
        memcpy(p.at, p.size > 4 ? p.old : reinterpret_cast<const u8*>(&p.oldWord), p.size);
    }
    for (size_t i = 0; i < s_lv.baseRegistered.size(); i++) {
        auto* t = reinterpret_cast<Trigger*>(s_lv.baseRegistered[i]);
        Trigger_AddTrigger(t, pack);
        t->state = s_lv.baseStates[i];
    }
    FreeState();
}

// The document is the level's while it applies; kept are its id and path.
bool ApplyParsed(DataPack* pack, JsonNode* doc, const char* path, char* err, u32 errSize)
{
    s_lv.doc = doc;
    if (!ApplyDoc(pack, doc, err, errSize)) {
        Unapply();
        return false;
    }
    const char* id = Str(Json_Get(doc, "id"));
    s_lv.id = strdup(id ? id : "?");
    s_lv.path = path ? strdup(path) : nullptr;
    Json_Free(s_lv.doc);
    s_lv.doc = nullptr;
    return true;
}

bool ApplyFile(DataPack* pack, const char* world, const char* path, char* err, u32 errSize)
{
    Unapply();
    if (!pack)
        return Level_Fail(err, errSize, "no world pack");
    size_t size = 0;
    char why[160];
    char* text = ReadFile(path, &size, why, sizeof why);
    if (!text)
        return Level_Fail(err, errSize, "%s", why);
    JsonNode* doc = Json_Parse(text, size, why, sizeof why);
    free(text);
    if (!doc)
        return Level_Fail(err, errSize, "%s: %s", path, why);
    if (world) {
        const char* made = Str(Json_Get(doc, "world"));
        if (!SameWorld(made ? made : "", world)) {
            Level_Fail(err, errSize, "%s is made for %s, not %s", path, made ? made : "?", world);
            Json_Free(doc);
            return false;
        }
    }
    return ApplyParsed(pack, doc, path, err, errSize);
}

} // namespace

void Level_Unapply() { Unapply(); }

bool Level_ApplyText(DataPack* pack, const char* text, size_t size, char* err, u32 errSize)
{
    Unapply();
    char why[160];
    JsonNode* doc = Json_Parse(text, size, why, sizeof why);
    if (!doc)
        return Level_Fail(err, errSize, "%s", why);
    return ApplyParsed(pack, doc, nullptr, err, errSize);
}

bool Level_ApplyFile(DataPack* pack, const char* world, const char* path, char* err, u32 errSize)
{
    return ApplyFile(pack, world, path, err, errSize);
}

void Port_LevelNotePack(DataPack* pack, const u32* pointers, u32 count)
{
    s_noted.pack = count ? pack : nullptr;
    s_noted.pointers.assign(pointers, pointers + (pointers ? count : 0));
    if (!count)
        s_noted.pointers.clear();
}

s32 Port_LevelApply(DataPack* pack, const char* world, const char* path, char* err, u32 errSize)
{
    return ApplyFile(pack, world, path, err, errSize) ? 1 : 0;
}

const char* Port_LevelCurrent(const char** path)
{
    if (!s_lv.id)
        return nullptr;
    if (path)
        *path = s_lv.path;
    return s_lv.id;
}

void Port_LevelPackReleased(DataPack* pack)
{
    if (!pack)
        return;
    if (s_lv.pack == pack) {
        Port_Log("level: %s taken out with its world", s_lv.id ? s_lv.id : "?");
        Unapply();
    }
    if (s_noted.pack == pack) {
        s_noted.pack = nullptr;
        s_noted.pointers = {};
    }
}

void* Port_LevelLiveOf(void* p)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    for (const LevelGrow& g : s_lv.grows)
        if (a - reinterpret_cast<uintptr_t>(g.old) < g.oldSize)
            return g.mem + (a - reinterpret_cast<uintptr_t>(g.old));
    return p;
}

void* Port_LevelBaseOf(void* p)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    for (const LevelGrow& g : s_lv.grows)
        if (a - reinterpret_cast<uintptr_t>(g.mem) < g.size) {
            const uintptr_t off = a - reinterpret_cast<uintptr_t>(g.mem);
            return off < g.oldSize ? g.old + off : nullptr;
        }
    return p;
}

s32 Port_LevelHoldsRange(const DataPack* pack, u32 h, u64 bytes)
{
    if (!s_lv.applied || s_lv.pack != pack || !s_lv.arena)
        return 0;
    const u32 base = HandleOf(s_lv.arena);
    if (u32(h - base) >= s_lv.arenaUsed)
        return 0;
    u8* p = s_lv.arena + (h - base);
    auto it = std::upper_bound(s_lv.blocks.begin(), s_lv.blocks.end(), p,
                               [](const u8* q, const std::pair<u8*, u32>& b) { return q < b.first; });
    if (it == s_lv.blocks.begin())
        return 0;
    --it;
    const u64 off = u64(p - it->first);
    return off < it->second && bytes <= it->second - off ? 1 : 0;
}

s32 Port_LevelVolume(u32 i, WorldVolume** volume, const char** id)
{
    if (!s_lv.id || i >= s_lv.volumes.size())
        return 0;
    if (volume)
        *volume = reinterpret_cast<WorldVolume*>(s_lv.volumes[i]);
    if (id)
        *id = s_lv.volumeIds[i];
    return 1;
}
