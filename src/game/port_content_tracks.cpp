// port_content_tracks.cpp -- the track table: which progression's world select
// covers a registered track's alias, learned from the interface scripts; the
// levels appended to that progression for the registered tracks; and the
// lookups between levels, tracks and the world selects' track variables.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data_span.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "iface_script.h"
#include "port_content.h"
#include "port_content_local.h"
#include "progression.h"
#include "sdk_os.h"
#include "interface_manager.h"
#include "start_shortcut.h"

namespace {

// Three of these event types lead the walk to another screen; kStartProgression and kProgression
// are the events whose two arguments name a progression and a level.
constexpr u8 kGoto = 1, kStartProgression = 6, kProgression = 15, kOpen = 31, kGotoParent = 32;
// The range holds one variable per progression: the widening numbers them kTrackVarFirst + prog.
constexpr u32 kTrackUnlock = 101, kTrackVarFirst = 4352, kTrackVarLast = 4607;
constexpr u32 kMaxVars = 256;
constexpr u32 kMaxWalk = 512;

// Indexed by progression number. Learn fills an entry once and nothing here clears it, so the
// lookups and the widening can hold pointers into it.
Family s_family[PORT_CONTENT_FAMILIES];

// ---------------------------------------------------------------------------
// Storage for the records the content builds: blocks of the extra heap, each
// listed as built storage, handed out in order and never given back.

constexpr u32 kBlockBytes = 256 * 1024;
// A full block is followed by a new one until eight exist; after that PortContent_Alloc returns
// null and callers go without.
constexpr u32 kMaxBlocks = 8;

struct Block {
    u8* base;
    u32 size, used;
};
Block s_blocks[kMaxBlocks];
u32 s_numBlocks;

// Interface records are read from packs: every handle and count is outside input.
template <class T> const T* Rd(const void* owner, u32 h, u64 count = 1)
{
    return h && count && count <= 0xFFFFFF ? DataSpan_Word<T>(owner, h, size_t(count)) : nullptr;
}
template <class T> const T* Rd(const void* owner, H32<std::remove_const_t<T>> h, u64 count = 1)
{
    return Rd<T>(owner, h.v, count);
}

// A header handed in from outside lies whole and aligned in its block, or is none.
bool WholeHeader(const InterfaceHeader* h) { return h && DataSpan_Whole<InterfaceHeader>(Port_PtrToHandle(h)); }

// Sets *count to 0 whenever it returns null, so a bounds check against the count also covers the
// missing list.
const IfaceVar* VarsOf(const InterfaceHeader* h, u32* count)
{
    const IfaceVarList* list = Rd<IfaceVarList>(h, h->vars);
    const IfaceVar* vars = list ? Rd<IfaceVar>(list, list->vars, list->count) : nullptr;
    *count = vars ? list->count : 0;
    return vars;
}

const IfaceVarValue* EventArg(const IfaceEventDef& def, u32 which)
{
    // Asks for which + 1 handles so that args[which] is inside the span that was checked: argument
    // 1 needs two words.
    const u32* args = Rd<u32>(&def, def.args, which + 1);
    return args ? Rd<IfaceVarValue>(args, args[which]) : nullptr;
}

// A screen the walk may follow to: whole in the memory that holds it.
const InterfaceHeader* ScreenAt(u32 h)
{
    const InterfaceHeader* s = h ? DataSpan_Whole<InterfaceHeader>(h) : nullptr;
    return s && InterfaceManager_ScriptFits(s) ? s : nullptr;
}

// `seen` is both the queue and the set of visited screens, so a screen is expanded once at most
// and screens that lead back to each other can't loop the walk.
struct Walk {
    const InterfaceHeader* seen[kMaxWalk];
    u32 count = 0;

    void Add(const InterfaceHeader* h)
    {
        // Once 512 screens are listed, further ones are dropped; those already queued are still
        // expanded.
        if (!WholeHeader(h) || count == kMaxWalk)
            return;
        for (u32 i = 0; i < count; i++)
            if (seen[i] == h)
                return;
        seen[count++] = h;
    }

    void Targets(const void* owner, const IfaceEventList& list)
    {
        const IfaceEvent* ev = Rd<IfaceEvent>(owner, list.events, list.count);
        for (u32 k = 0; ev && k < list.count; k++) {
            const IfaceEventDef* def = Rd<IfaceEventDef>(&ev[k], ev[k].def);
            if (def && (def->type == kGoto || def->type == kOpen || def->type == kGotoParent))
                Add(ScreenAt(def->target));
        }
    }

    // Breadth first: each screen's go-to targets and children join the queue behind it.
    void From(const InterfaceHeader* root)
    {
        Add(root);
        // `count` grows while this loop runs, as Targets and Add append; the walk ends when n
        // catches up with it.
        for (u32 n = 0; n < count; n++) {
            const InterfaceHeader* h = seen[n];
            const IfaceObjectDef* objs = Rd<IfaceObjectDef>(h, h->objects, h->numObjects);
            for (u32 i = 0; objs && i < h->numObjects; i++) {
                if (const IfaceRecord* r = Rd<IfaceRecord>(&objs[i], objs[i].record))
                    Targets(r, r->events);
                // A child is named through one more step than an event target: the object's handle
                // leads to a cell, and the cell holds the screen's handle.
                if (objs[i].type == IFACE_DEF_CHILD || objs[i].type == IFACE_DEF_CHILD_SYNC)
                    if (const H32<InterfaceHeader>* cell = Rd<H32<InterfaceHeader>>(&objs[i], objs[i].child))
                        Add(ScreenAt(cell->v));
            }
            Targets(h, h->events);
        }
    }
};

// The progression script's record; null when the master record has none for `prog`.
const ProgScript* ScriptOf(const MCP* mcp, u32 prog, u32** entry)
{
    // *entry is the slot in the master record's own table, handed out so that Extend can point it
    // at a longer script.
    u32* scripts = mcp && mcp->numScripts ? FileStreaming_PackTable<u32>(mcp->scripts, mcp->numScripts) : nullptr;
    if (!scripts || prog >= mcp->numScripts)
        return nullptr;
    *entry = &scripts[prog];
    return FileStreaming_PackTable<const ProgScript>(scripts[prog]);
}

// The family `prog` would be if it has been widened before for another
// progression with the same tracks: that family's last base track, or -1.
s64 WidenedBefore(const IfaceVar& lv, const IfaceVar& tv, s32 first, u32 levels)
{
    // A screen shared by two progressions already has stretched ranges when the second is learned.
    // With tracks 0..7, 8 levels and 2 registered tracks, both maxima now read 9: 7 + 2 == 9 and 2
    // + 8 - 1 == 9, so the base range ended at 7.
    for (const Family& g : s_family)
        if (g.known && g.first == first && s64(g.last) + g.numExtra == tv.max &&
            s64(g.numExtra) + g.levels - 1 == lv.max && g.levels == levels)
            return g.last;
    return -1;
}

// Appends to the script one level per registered track, each a copy of its
// alias's level; false when it cannot, and the script stays as it was.
bool Extend(const MCP* mcp, u32 prog, Family& f, u32* entry, const ProgScript& script)
{
    const ProgLevel* old = FileStreaming_PackTable(script.levels, f.levels);
    // Copies keep the old levels' handles: those must name the master record's pack.
    if (!old || !DataSpan_Holds(DataSpan_Of(mcp), old, size_t(f.levels) * sizeof(ProgLevel)))
        return false;
    const u32 total = f.levels + f.numExtra;
    // The world names are measured first because the script, its levels and the texts share one
    // allocation, laid out in that order.
    u64 names = 0;
    for (u32 k = 0; k < f.numExtra; k++)
        if (const char* w = Port_ContentWorld(PORT_CONTENT_TRACK, f.extra[k]))
            names += strlen(w) + 1;
    const u64 bytes = sizeof(ProgScript) + sizeof(ProgLevel) * u64(total) + names;
    auto* made = static_cast<ProgScript*>(PortContent_Alloc(bytes));
    if (!made)
        return false;
    auto* levels = reinterpret_cast<ProgLevel*>(made + 1);
    char* text = reinterpret_cast<char*>(levels + total);
    memcpy(levels, old, sizeof(ProgLevel) * f.levels);
    for (u32 k = 0; k < f.numExtra; k++) {
        const u32 track = f.extra[k];
        ProgLevel& l = levels[f.levels + k];
        // The alias lies in first..last, which spans exactly f.levels tracks, so the index stays
        // inside `old`. With first 19, alias 29 copies level 10.
        l = old[Port_ContentDataOf(PORT_CONTENT_TRACK, track) - f.first];
        // Without a world name of its own, the new level keeps the alias's handle from the copy.
        if (const char* w = Port_ContentWorld(PORT_CONTENT_TRACK, track)) {
            const size_t n = strlen(w) + 1;
            memcpy(text, w, n);
            l.world = H32<char>::From(text);
            text += n;
        }
        const char* name = l.world ? FileStreaming_PackName(l.world) : nullptr;
        Port_Log("content: progression %u: level %u is track %u (%s)", prog, f.levels + k, track, name ? name : "-");
    }
    // The master record's slot is changed only after the new record is complete; every failure
    // returns before that.
    made->count = s32(total);
    made->levels = H32<ProgLevel>::From(levels);
    *entry = Port_PtrToHandle(made);
    Port_Log("content: progression %u: tracks %d..%d, %u levels and %u registered", prog, f.first, f.last, f.levels,
             f.numExtra);
    return true;
}

// Relies on FindTrackSelect having checked ts against the family table and the screen's variable
// count, since it indexes both without another test.
void Learn(const InterfaceHeader* h, const TrackSelect& ts, u32 base, u32 count)
{
    Family& f = s_family[ts.prog];
    const MCP* mcp = GameSettings_GetMCP();
    u32* entry = nullptr;
    // A known family yields no script here, so the first screen that teaches a progression decides
    // it, and later calls change nothing.
    const ProgScript* script = f.known ? nullptr : ScriptOf(mcp, ts.prog, &entry);
    if (!script || script->count < 1)
        return;
    u32 numVars;
    const IfaceVar* vars = VarsOf(h, &numVars);
    const IfaceVar& lv = vars[ts.lvar];
    const IfaceVar& tv = vars[ts.tvar];
    // Levels count from 0 and must pair one to one with tracks: tracks 19..28 need levels 0..9.
    if (lv.min != 0 || tv.min < 0 || s64(tv.max) - tv.min != lv.max)
        return;
    const u32 levels = u32(script->count);
    s64 last = tv.max;
    // The level range disagrees with the script's count, so either the variables were stretched
    // for another progression or this is no range to learn from; -1 then fails the next test.
    if (lv.max != s64(levels) - 1)
        last = WidenedBefore(lv, tv, tv.min, levels);
    if (last < 0 || last >= s64(base))
        return;
    // The family counts as known from here on, even if no track is added to it.
    f = Family{1, tv.min, s32(last), levels, 0, nullptr};
    u32 n = 0;
    for (u32 j = base; j < count; j++) {
        const s32 alias = Port_ContentDataOf(PORT_CONTENT_TRACK, j);
        // Only entries whose look is 1 count; a placeholder, look 2, gets no level. The filling
        // loop below must apply the same test, or it could write past the n slots allocated here.
        n += Port_ContentLook(PORT_CONTENT_TRACK, j, nullptr, nullptr, nullptr) == 1 && alias >= f.first &&
             alias <= f.last;
    }
    f.extra = n ? static_cast<u32*>(malloc(sizeof(u32) * n)) : nullptr;
    // Tracks are taken in rising number, and that order fixes their levels: extra[k] becomes level
    // f.levels + k.
    for (u32 j = base; f.extra && j < count; j++) {
        const s32 alias = Port_ContentDataOf(PORT_CONTENT_TRACK, j);
        if (Port_ContentLook(PORT_CONTENT_TRACK, j, nullptr, nullptr, nullptr) == 1 && alias >= f.first &&
            alias <= f.last)
            f.extra[f.numExtra++] = j;
    }
    // With no longer script in place, the extra tracks are dropped too; otherwise the lookups and
    // world selects would offer levels the progression doesn't have.
    if (f.numExtra && !Extend(mcp, ts.prog, f, entry, *script)) {
        free(f.extra);
        f.extra = nullptr;
        f.numExtra = 0;
    }
}

// Accepts both forms because the widening swaps a screen's kTrackUnlock test for the progression's
// own variable, and the screen must still be recognised afterwards.
bool IsTrackVar(u32 id) { return id == kTrackUnlock || (id >= kTrackVarFirst && id <= kTrackVarLast); }

} // namespace

// Returns zeroed memory aligned to 8 bytes within its block, or null for a size of zero, one over
// 4 MiB, or when no block can be had.
void* PortContent_Alloc(u64 bytes)
{
    // Rounds up to a multiple of 8: 13 becomes 16. A size so large that the sum wraps ends as 0
    // and is refused below.
    bytes = (bytes + 7) & ~u64(7);
    if (bytes == 0 || bytes > kBlockBytes * 16ull)
        return nullptr;
    // Only the newest block is tried; room left in earlier ones stays unused. A request above 256
    // KiB gets a block of exactly its size, so the next request opens another.
    Block* b = s_numBlocks ? &s_blocks[s_numBlocks - 1] : nullptr;
    if (!b || bytes > b->size - b->used) {
        if (s_numBlocks == kMaxBlocks)
            return nullptr;
        const u32 size = bytes > kBlockBytes ? u32(bytes) : kBlockBytes;
        const OSHeapHandle heap = Port_ExtraHeap();
        u8* base = heap >= 0 ? static_cast<u8*>(OSAllocFromHeap(heap, size)) : nullptr;
        if (!base)
            return nullptr;
        // Listing the block lets later handle lookups accept records in it, and lets the widening
        // recognise them as its own to write.
        DataSpan_AddBuilt(base, size);
        b = &s_blocks[s_numBlocks++];
        *b = Block{base, size, 0};
    }
    u8* p = b->base + b->used;
    b->used += u32(bytes);
    memset(p, 0, size_t(bytes));
    return p;
}

// Null only past the table; callers must still test `known` before using the ranges.
const Family* PortContent_Family(u32 prog) { return prog < PORT_CONTENT_FAMILIES ? &s_family[prog] : nullptr; }

// A screen is a world select when one object both starts a fixed progression at a level taken from
// a variable and tests a track variable. The first such object wins; *ts is left alone when none
// is found.
s32 FindTrackSelect(const InterfaceHeader* header, TrackSelect* ts)
{
    u32 numVars;
    const IfaceVar* vars = WholeHeader(header) ? VarsOf(header, &numVars) : nullptr;
    const IfaceObjectDef* objs = vars ? Rd<IfaceObjectDef>(header, header->objects, header->numObjects) : nullptr;
    for (u32 i = 0; objs && i < header->numObjects; i++) {
        // Reset for each object, so halves found on two different objects never combine.
        s64 prog = -1, lvar = -1, tvar = -1;
        const IfaceRecord* r = Rd<IfaceRecord>(&objs[i], objs[i].record);
        const IfaceEvent* ev = r ? Rd<IfaceEvent>(r, r->events.events, r->events.count) : nullptr;
        for (u32 k = 0; ev && k < r->events.count; k++) {
            const IfaceEventDef* def = Rd<IfaceEventDef>(&ev[k], ev[k].def);
            if (!def || (def->type != kStartProgression && def->type != kProgression))
                continue;
            const IfaceVarValue* a = EventArg(*def, 0);
            const IfaceVarValue* b = a ? EventArg(*def, 1) : nullptr;
            if (b && !a->isVar && b->isVar) {
                prog = a->value;
                lvar = b->value;
            }
        }
        const IfaceConditionList* list = Rd<IfaceConditionList>(&objs[i], objs[i].conditions);
        const IfaceCondition* conds = list ? Rd<IfaceCondition>(list, list->conds, list->count) : nullptr;
        for (u32 c = 0; conds && c < list->count; c++) {
            const IfaceCodeVar* code = conds[c].type == 2 ? Rd<IfaceCodeVar>(&conds[c], conds[c].data) : nullptr;
            const IfaceVarValue* arg = code && IsTrackVar(code->id) ? Rd<IfaceVarValue>(code, code->arg) : nullptr;
            if (arg && arg->isVar)
                tvar = arg->value;
        }
        // The values come from pack data, so they are checked as 64-bit numbers before being
        // narrowed. The limit on numVars matches the widening's mark arrays, which have kMaxVars
        // places.
        if (prog >= 0 && prog < s64(PORT_CONTENT_FAMILIES) && lvar >= 0 && tvar >= 0 && numVars <= kMaxVars &&
            lvar < s64(numVars) && tvar < s64(numVars)) {
            *ts = TrackSelect{u32(prog), u32(lvar), u32(tvar)};
            return 1;
        }
    }
    return 0;
}

void Port_ContentLearnTracks(InterfaceHeader* root)
{
    const u32 base = Port_ContentBaseCount(PORT_CONTENT_TRACK);
    const u32 count = Port_ContentCount(PORT_CONTENT_TRACK);
    if (!root || base == count)
        return;
    // Static because of its size, and reused by each call, so this must not run twice at once.
    static Walk walk;
    walk.count = 0;
    walk.From(root);
    for (u32 n = 0; n < walk.count; n++) {
        TrackSelect ts;
        if (FindTrackSelect(walk.seen[n], &ts))
            Learn(walk.seen[n], ts, base, count);
    }
}

// Turns a world select's track value into a registry number. With last 9 and two extras, 10 and 11
// give extra[0] and extra[1]; 9 and 12 come back unchanged.
u32 Port_ContentTrackAt(u32 prog, u32 local)
{
    const Family* f = PortContent_Family(prog);
    if (!f || !f->known || s64(local) <= f->last || s64(local) > s64(f->last) + f->numExtra)
        return local;
    return f->extra[s64(local) - f->last - 1];
}

// Answers only for appended levels; a level of the original script gives -1, as does an unknown
// progression.
s32 Port_ContentTrackOfLevel(s32 prog, s32 level)
{
    const Family* f = prog >= 0 ? PortContent_Family(u32(prog)) : nullptr;
    if (!f || !f->known || level < s64(f->levels) || level >= s64(f->levels) + f->numExtra)
        return -1;
    return s32(f->extra[level - f->levels]);
}

// Covers base tracks as well as registered ones: with first 19 and 10 levels, track 21 is level 2
// and extra[1] is level 11.
s32 Port_ContentLevelOfTrack(s32 prog, s32 track)
{
    const Family* f = prog >= 0 ? PortContent_Family(u32(prog)) : nullptr;
    if (!f || !f->known)
        return -1;
    if (track >= f->first && track <= f->last && s64(track) < s64(f->first) + f->levels)
        return track - f->first;
    for (u32 k = 0; k < f->numExtra; k++)
        if (s64(f->extra[k]) == track)
            return s32(f->levels + k);
    return -1;
}
