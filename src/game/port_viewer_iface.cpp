// port_viewer_iface.cpp -- the interface screens inside a held pack: every
// header the scan finds, where it is used from (the pack's table, a car's HUD,
// the world's pause screen, trigger actions, pointer slots), the events that
// lead from it to other screens, and a flat view of its objects. Every read is
// bounded by the pack; a pointer that leads outside it counts as absent.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "iface_scan.h"
#include "port_viewer_local.h"

namespace {

// Each byte of the marks array stands for one 4-byte word of the pack, so offset 40 is described
// by marks[10]. This bit says a header starts at that word; Mark later adds higher bits for the
// places that lead to it.
constexpr u8 kHeader = 1;
const char* const kRootNames[] = {"tac", "pause", "hud", "pack", "end"}; // bits 2, 4, 8, 16, 32

constexpr u32 kObject = 108;
// Caps on how far each loop goes, whatever count the pack holds. They work beside the bounds
// checks: a wrong count inside a large pack could pass the bounds for a very long time.
constexpr u32 kMaxTable = 64, kMaxTriggers = 16384, kMaxConditions = 64, kMaxActions = 256, kMaxEvents = 256,
              kMaxStates = 64, kMaxKeys = 256, kMaxRefs = 6, kMaxText = 47;

// What each reader here needs to follow the pack. Places are byte offsets from `base` held as s64,
// with -1 for absent. `marks` belongs to Viewer_WriteInterfaces, which frees it after the last
// header is written.
struct Walk {
    const VPack* vp;
    const u8* base;
    u32 size;
    u8* marks;
};

// Compares n with the room left after `off` instead of adding the two, so a huge n can't wrap
// round and pass. In a pack of 100 bytes, offset 96 with n 4 passes and offset 97 fails.
bool InBlob(const Walk& k, s64 off, u64 n) { return off >= 0 && u64(off) <= k.size && n <= k.size - u64(off); }

// Gives 0 for a word outside the pack, so a count read from a bad place makes its loop run zero
// times. The memcpy allows an offset that isn't a multiple of 4.
u32 Rd(const Walk& k, s64 off)
{
    u32 v = 0;
    if (InBlob(k, off, 4))
        memcpy(&v, k.base + off, 4);
    return v;
}

f32 RdF(const Walk& k, s64 off)
{
    f32 v = 0;
    if (InBlob(k, off, 4))
        memcpy(&v, k.base + off, 4);
    return v;
}

u8 RdB(const Walk& k, s64 off) { return InBlob(k, off, 1) ? k.base[off] : 0; }

// Turns a handle into an offset with one unsigned compare. With base 0x1000 and size 0x200, handle
// 0x1010 gives 16, while 0x0FFC wraps to 0xFFFFFFFC and is refused as too large. A zero handle
// gives -1 as well.
s64 HOff(const Walk& k, u32 h)
{
    const u32 t = h - k.vp->pack->base.v;
    return h && t < k.size ? s64(t) : -1;
}

// Follows the pointer stored at `off`. Test the result for -1 before adding a field offset to it:
// -1 + 20 is 19, which looks like a good place in the pack.
s64 To(const Walk& k, s64 off) { return InBlob(k, off, 4) ? HOff(k, Rd(k, off)) : -1; }

// The alignment test matters because marks has one byte per word: without it offset 42 would share
// marks[10] with offset 40 and pass for a header.
bool IsHeader(const Walk& k, s64 off) { return off >= 0 && off % 4 == 0 && u64(off) < k.size && (k.marks[off / 4] & kHeader); }

// Adds a root bit to the header the slot leads to. Slots that lead elsewhere are ignored, so
// callers can pass any slot offset without testing it first.
void Mark(Walk& k, s64 slot, u8 bit)
{
    const s64 t = To(k, slot);
    if (IsHeader(k, t))
        k.marks[t / 4] |= bit;
}

// An action is 24 bytes with its type at 0 and a pointer to its data at 4. Two types lead to a
// screen: type 4 has the header pointer at the start of its data (root "tac"), type 31 four bytes
// in (root "end").
void MarkActions(Walk& k, s64 list, u32 n)
{
    for (u32 i = 0; list >= 0 && i < n && i < kMaxActions && InBlob(k, list + 24ll * i, 24); i++) {
        const s64 a = list + 24ll * i;
        const s64 data = To(k, a + 4);
        if (data < 0)
            continue;
        const u32 type = Rd(k, a);
        if (type == 4)
            Mark(k, data, 2);
        else if (type == 31)
            Mark(k, data + 4, 32);
    }
}

// A trigger has two action lists, with pointers at 20 and 24 and counts at 28 and 32. Its
// conditions are read with the same 44-byte layout, which is why the function can call itself on
// them.
void MarkTrigger(Walk& k, s64 t, int depth)
{
    MarkActions(k, To(k, t + 20), Rd(k, t + 28));
    MarkActions(k, To(k, t + 24), Rd(k, t + 32));
    // Stops at conditions of conditions (depth 2): their actions are marked but their own
    // conditions aren't followed. This also ends the walk when damaged data makes a condition list
    // lead back to itself.
    if (depth >= 2)
        return;
    const s64 conds = To(k, t + 12);
    const u32 n = Rd(k, t + 16);
    for (u32 i = 0; conds >= 0 && i < n && i < kMaxConditions && InBlob(k, conds + 44ll * i, 44); i++)
        MarkTrigger(k, conds + 44ll * i, depth + 1);
}

void MarkRoots(Walk& k)
{
    const VPack* vp = k.vp;
    // The size test makes sure that the pointer word at 156 to 159 is in the pack.
    if (vp->type == s32(DATAPACK_WORLD) && k.size >= 160) {
        const s64 game = To(k, 156);
        if (game >= 0)
            Mark(k, game + 204, 4);
    }
    if ((vp->type == s32(DATAPACK_CAR) || vp->type == s32(DATAPACK_INTERFACE)) && k.size >= 8) {
        const u32 count = Rd(k, 0);
        const s64 table = To(k, 4);
        for (u32 j = 0; table >= 0 && j < count && j < kMaxTable && InBlob(k, table + 8ll * j, 8); j++) {
            const s64 entry = table + 8ll * j;
            // In an interface pack the table entry points straight at a header. In a car pack it
            // points at a record whose word at 132 leads on to the HUD record, and three slots of
            // that can hold headers.
            if (vp->type == s32(DATAPACK_INTERFACE)) {
                Mark(k, entry, 16);
                continue;
            }
            const s64 info = To(k, entry);
            const s64 hud = info >= 0 ? To(k, info + 132) : -1;
            if (hud < 0)
                continue;
            for (s64 at : {hud + 16, hud + 24, hud + 28})
                Mark(k, at, 8);
        }
    }
    const DataPack* dp = vp->pack;
    const s64 triggers = HOff(k, dp->triggers.v);
    for (u32 i = 0; triggers >= 0 && i < dp->numTriggers && i < kMaxTriggers && InBlob(k, triggers + 44ll * i, 44); i++)
        MarkTrigger(k, triggers + 44ll * i, 0);
}

// Reads a count at `countOff` and the list pointer right after it. Each 12-byte event has a
// pointer at 8 to its definition, whose first word is the target. Events that don't lead to a
// marked header are left out. `from` is the object's index, or -1 for the screen's own events.
void WriteEvents(JsonWriter* w, const Walk& k, s64 countOff, s32 from)
{
    const u32 count = Rd(k, countOff);
    const s64 list = To(k, countOff + 4);
    for (u32 i = 0; list >= 0 && i < count && i < kMaxEvents && InBlob(k, list + 12ll * i, 12); i++) {
        const s64 def = To(k, list + 12ll * i + 8);
        if (!InBlob(k, def, 8))
            continue;
        const s64 target = To(k, def);
        if (!IsHeader(k, target))
            continue;
        Jw_BeginObject(w, nullptr, 1);
        Jw_Int(w, "from", from);
        Jw_Int(w, "type", RdB(k, def + 5));
        Jw_Int(w, "target", target);
        Jw_EndObject(w);
    }
}

// The first key of one track of an object's animation (`track` bytes into it).
bool FirstKey(const Walk& k, s64 def, u32 track, f32 xy[2])
{
    // A track is a key count followed by a pointer to the keys. On false, `xy` is left as it was,
    // which LayoutXY relies on to report 0, 0.
    const s64 anim = To(k, def + 96);
    // `anim` is tested alone first: with -1 and track 16 the sum would be 15, a valid offset.
    if (anim < 0 || !InBlob(k, anim + track, 8) || Rd(k, anim + track) == 0)
        return false;
    const s64 keys = To(k, anim + track + 4);
    if (!InBlob(k, keys, 8))
        return false;
    xy[0] = RdF(k, keys);
    xy[1] = RdF(k, keys + 4);
    return true;
}

// Translates the type byte at 1 into the viewer's own kind number. Type 0 is split further by the
// first byte of its sub-record: 0, 1 and 3 give kinds 0, 2 and 1. Types without a case, such as 5
// or 8, give -1.
s32 KindOf(const Walk& k, s64 def)
{
    switch (RdB(k, def + 1)) {
    case 0: {
        const s64 sub = To(k, def + 20);
        if (!InBlob(k, sub, 20))
            return -1;
        const u8 v = RdB(k, sub);
        return v == 0 ? 0 : v == 1 ? 2 : v == 3 ? 1 : -1;
    }
    case 1:
        return 5;
    case 2:
        return 7;
    case 3:
        return 11;
    case 4:
        return 12;
    case 6:
    case 7:
        return 6;
    case 10:
        return 10;
    case 11:
        return 9;
    case 12:
        return 8;
    default:
        return -1;
    }
}

// Where an object sits: the first position key of the object its anchors lead to.
void LayoutXY(const Walk& k, s64 objs, u32 num, u32 index, f32 xy[2], u32* flags)
{
    // The result stays 0, 0 unless a first key is found. `flags` is 0 normally, 1 when the object
    // at the end of the chain has no position key, and 2 when an anchor points past the last
    // object.
    xy[0] = xy[1] = 0;
    *flags = 0;
    s64 cur = index;
    for (int steps = 0;; steps++) {
        const s64 def = objs + s64(kObject) * cur;
        // The anchor is a signed step from the current object, held in the low 16 bits. At object
        // 5 an anchor of -2 leads to object 3.
        const s16 anchor = s16(Rd(k, def + 12) & 0xFFFF);
        const s64 next = cur + anchor;
        // The chain ends at an object without an anchor. It also ends where the next step would
        // reach object 0 or below, and then the current object's own key is used, not that of
        // object 0.
        if (anchor == 0 || next <= 0) {
            if (!FirstKey(k, def, 0, xy))
                *flags = 1;
            return;
        }
        if (next >= s64(num)) {
            *flags = 2;
            return;
        }
        // At most ten objects are looked at, so anchors that form a ring (3 to 5 and back to 3)
        // can't loop for ever. Position and flags are then left at zero.
        if (steps == 9)
            return;
        cur = next;
    }
}

// Widens lo and hi by the first float of each 32-byte key. Until `any` is set the old values are
// ignored, so the starting 0 never enters the range: keys 5, 8, 6 give 5 to 8. Repeated calls with
// the same variables merge several tracks.
void TrackRange(const Walk& k, s64 track, f32* lo, f32* hi, bool* any)
{
    const u32 count = Rd(k, track);
    const s64 keys = To(k, track + 4);
    for (u32 i = 0; keys >= 0 && i < count && i < kMaxKeys && InBlob(k, keys + 32ll * i, 4); i++) {
        const f32 x = RdF(k, keys + 32ll * i);
        *lo = *any && *lo < x ? *lo : x;
        *hi = *any && *hi > x ? *hi : x;
        *any = true;
    }
}

// Gathers the horizontal key range over the object's own animation and those of its states, which
// are 12-byte records with the animation pointer at 8.
void KeyRange(JsonWriter* w, const Walk& k, s64 def, f32 x)
{
    f32 lo = 0, hi = 0;
    bool any = false;
    const s64 anim = To(k, def + 96);
    if (InBlob(k, anim, 8))
        TrackRange(k, anim, &lo, &hi, &any);
    const u32 n = Rd(k, def + 100);
    const s64 states = To(k, def + 104);
    for (u32 i = 0; states >= 0 && i < n && i < kMaxStates && InBlob(k, states + 12ll * i, 12); i++) {
        const s64 sa = To(k, states + 12ll * i + 8);
        if (InBlob(k, sa, 60))
            TrackRange(k, sa + 8, &lo, &hi, &any);
    }
    // A range is written only when it adds something to x. One key at 40 on an object already
    // placed at x 40 writes nothing; the same key on an object placed at 100 through its anchor
    // writes 40 to 40.
    if (any && (lo != hi || lo != x)) {
        Jw_Float(w, "kxmin", lo);
        Jw_Float(w, "kxmax", hi);
    }
}

// Takes the first string of the object's text table, three pointers away, and writes nothing if a
// link is missing. The bytes are checked one by one because the string may run to the pack's end
// without a terminator. Bytes outside printable ASCII become '.', and the text is cut at 47
// characters.
void WriteText(JsonWriter* w, const Walk& k, s64 def)
{
    const s64 sub = To(k, def + 20);
    const s64 table = sub >= 0 ? To(k, sub) : -1;
    const s64 text = table >= 0 ? To(k, table) : -1;
    if (text < 0)
        return;
    char out[kMaxText + 1];
    u32 n = 0;
    for (; n < kMaxText && InBlob(k, text + n, 1) && k.base[text + n]; n++) {
        const u8 c = k.base[text + n];
        out[n] = c >= 32 && c <= 126 ? char(c) : '.';
    }
    out[n] = 0;
    Jw_String(w, "text", out);
}

void WriteObject(JsonWriter* w, const Walk& k, s64 objs, u32 num, u32 i)
{
    const s64 def = objs + s64(kObject) * i;
    const u8 type = RdB(k, def + 1);
    Jw_BeginObject(w, nullptr, 1);
    Jw_Int(w, "type", type);
    Jw_Int(w, "kind", KindOf(k, def));
    const u8 role = RdB(k, def);
    Jw_Int(w, "role", role == 1 ? 0 : role);
    Jw_Int(w, "anchor", s16(Rd(k, def + 12) & 0xFFFF));
    f32 xy[2];
    u32 flags;
    LayoutXY(k, objs, num, i, xy, &flags);
    Jw_Float(w, "x", xy[0]);
    Jw_Float(w, "y", xy[1]);
    if (flags)
        Jw_Int(w, "flags", flags);
    KeyRange(w, k, def, xy[0]);
    // The track 16 bytes into the animation gives the size. Without a key there, "w" and "h" are
    // left out.
    f32 wh[2];
    if (FirstKey(k, def, 16, wh)) {
        Jw_Float(w, "w", wh[0]);
        Jw_Float(w, "h", wh[1]);
    }
    if (type == 1 || type == 12)
        WriteText(w, k, def);
    if (type == 6 || type == 7) {
        const s64 cell = To(k, def + 60);
        const s64 screen = cell >= 0 ? To(k, cell) : -1;
        // Three answers: the child's header offset, -2 when the pointer leads into the pack but
        // not to a known header, and -1 when there is no pointer to follow.
        Jw_Int(w, "child", IsHeader(k, screen) ? screen : screen >= 0 ? -2 : -1);
    }
    Jw_EndObject(w);
}

void WriteHeader(JsonWriter* w, const Walk& k, s64 h, const std::vector<std::pair<u32, u32>>& toHeaders)
{
    Jw_BeginObject(w, nullptr, 0);
    Jw_Int(w, "off", h);
    Jw_Int(w, "id", Rd(k, h) & 0xFFFF);
    Jw_Int(w, "layer", Rd(k, h + 52));
    Jw_Int(w, "mode", RdB(k, h + 60));
    Jw_BeginArray(w, "roots", 1);
    // Bit 2 << b belongs to kRootNames[b], so b 0 tests 2 ("tac") and b 4 tests 32 ("end"). A new
    // root needs its name at the matching place and this count raised.
    for (int b = 0; b < 5; b++)
        if (k.marks[h / 4] & (2 << b))
            Jw_String(w, nullptr, kRootNames[b]);
    Jw_EndArray(w);

    Jw_BeginArray(w, "refs", 0);
    // Works because the list is sorted by header and then slot: the pair {h, 0} lands on the first
    // slot that leads to h. At most kMaxRefs of them are written.
    auto it = std::lower_bound(toHeaders.begin(), toHeaders.end(), std::pair<u32, u32>{u32(h), 0});
    for (u32 n = 0; it != toHeaders.end() && it->first == u32(h) && n < kMaxRefs; ++it, n++) {
        Jw_BeginObject(w, nullptr, 1);
        Jw_Int(w, "slot", it->second);
        // `owner` has one entry per word of the pack. When it is missing or names no valid node,
        // the slot is still written, without "node".
        const s32 owner = k.vp->owner ? k.vp->owner[it->second / 4] : -1;
        if (owner >= 0 && u32(owner) < k.vp->numNodes)
            Jw_String(w, "node", k.vp->nodes[owner].id);
        Jw_EndObject(w);
    }
    Jw_EndArray(w);

    const u32 num = Rd(k, h + 12);
    const s64 objs = To(k, h + 16);
    // The whole object table must lie in the pack, or no object is read at all. The 64-bit product
    // keeps a damaged count from wrapping to a small size. LayoutXY depends on this check when it
    // jumps to any index below `num`.
    const bool objects = objs >= 0 && InBlob(k, objs, u64(num) * kObject);
    Jw_BeginArray(w, "events", 0);
    // The screen's own events come first, then those of each object, whose event list sits at 16
    // in the record its definition points to at 68.
    WriteEvents(w, k, h + 20, -1);
    for (u32 i = 0; objects && i < num; i++) {
        const s64 record = To(k, objs + s64(kObject) * i + 68);
        if (InBlob(k, record, 24))
            WriteEvents(w, k, record + 16, s32(i));
    }
    Jw_EndArray(w);
    Jw_BeginArray(w, "objects", 0);
    for (u32 i = 0; objects && i < num; i++)
        WriteObject(w, k, objs, num, i);
    Jw_EndArray(w);
    Jw_EndObject(w);
}

} // namespace

// Collects the pack's pointer slots, lets the scan find headers among them, then marks the roots
// and writes each header. The order matters: the textures need the live scan, the roots need the
// header bits, and the headers need the roots and the sorted slot list.
void Viewer_WriteInterfaces(JsonWriter* w, const VPack* vp)
{
    const DataPack* dp = vp->pack;
    std::vector<u32> pointers;
    if (dp && dp->base && vp->slotKind)
        for (u32 i = 0; i < vp->size / 4; i++)
            if (vp->slotKind[i] == VSLOT_POINTER || vp->slotKind[i] == VSLOT_REF)
                pointers.push_back(i * 4);
    // Zeroed because Port_IfaceScanFree below runs even when there were no pointers and the init
    // was skipped.
    PortIfaceScan scan = {};
    u32 count = 0;
    u8* marks = nullptr;
    if (!pointers.empty() && Port_IfaceScanInit(&scan, dp->base.get(), vp->size, dp->base.v, pointers.data(),
                                                u32(pointers.size()), nullptr, 0))
        marks = Port_IfaceHeaders(&scan, &count);
    // An empty "interfaces" array is still written, so a reader finds the key whether or not the
    // pack has screens.
    if (!marks) {
        Port_IfaceScanFree(&scan);
        Jw_BeginArray(w, "interfaces", 1);
        Jw_EndArray(w);
        return;
    }
    Jw_BeginArray(w, "interfaceTextures", 1);
    if (dp->numRelocs && dp->relocs && dp->numTextures) {
        std::vector<u8> used(dp->numTextures, 0);
        Port_IfaceTextures(&scan, dp->relocs.get(), dp->numRelocs, used.data(), dp->numTextures);
        for (u32 i = 0; i < dp->numTextures; i++)
            if (used[i])
                Jw_Int(w, nullptr, i);
    }
    Jw_EndArray(w);
    // The scan is finished here, but `marks` lives on until the free at the end.
    Port_IfaceScanFree(&scan);

    Walk k{vp, dp->base.get(), vp->size, marks};
    if (count)
        MarkRoots(k);
    // Every pointer slot that leads to a header, by header then slot.
    std::vector<std::pair<u32, u32>> toHeaders;
    for (u32 slot : pointers) {
        const s64 t = To(k, slot);
        if (IsHeader(k, t))
            toHeaders.push_back({u32(t), slot});
    }
    std::sort(toHeaders.begin(), toHeaders.end());
    pointers.clear();
    pointers.shrink_to_fit();

    Jw_BeginArray(w, "interfaces", 0);
    // Going through the marks in order lists the headers by rising offset.
    for (u32 i = 0; i < vp->size / 4; i++)
        if (marks[i] & kHeader)
            WriteHeader(w, k, s64(i) * 4, toHeaders);
    Jw_EndArray(w);
    free(marks);
}
