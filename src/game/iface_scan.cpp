// iface_scan.cpp -- interface headers found by shape in a pack blob, and the
// textures their images, texts, dialogs and geometries use.
#include "iface_scan.h"

#include <cstdlib>
#include <cstring>

namespace {

// Finds interface headers in a pack blob and reports which textures they use. Port_IfaceScanInit
// flags the words that hold pointers, Port_IfaceHeaders tests the target of each flagged word, and
// Port_IfaceTexturesAll walks the objects of the accepted headers, marks the words where textures
// are expected and matches the relocations against those marks. Stored pointers include the bias;
// subtracting it gives an offset into the blob. The scan owns only `isPtr`, while the blob and the
// refs table stay the caller's and must outlive it.
constexpr u32 kNone = 0xFFFFFFFFu;

// The sum is 64-bit so that it cannot wrap: 0xFFFFFFF0 plus 32 would come out as 16 in 32 bits and
// pass.
bool Fits(const PortIfaceScan* s, u64 o, u64 n) { return o + n <= s->size; }

// No bounds check here: callers establish Fits first. The copy avoids any demand on the alignment
// of `base`.
u32 Word(const PortIfaceScan* s, u64 o)
{
    u32 v;
    memcpy(&v, s->base + o, 4);
    return v;
}

u16 Half(const PortIfaceScan* s, u64 o)
{
    u16 v;
    memcpy(&v, s->base + o, 2);
    return v;
}

// Flags are kept per word, so without the alignment test offset 6 would read the flag of the word
// at 4.
bool IsPtrSlot(const PortIfaceScan* s, u64 o) { return o % 4 == 0 && Fits(s, o, 4) && s->isPtr[o / 4]; }

// A pointer slot at o whose target lies in the blob; the target or kNone.
u32 Ptr(const PortIfaceScan* s, u64 o)
{
    if (!IsPtrSlot(s, o))
        return kNone;
    // A value below the bias wraps to a large number and fails the size test: 0x0F00 less 0x1000
    // gives 0xFFFFFF00.
    const u32 t = Word(s, o) - s->bias;
    return t < s->size ? t : kNone;
}

// The word at o is absent, null, or a pointer slot with n bytes behind its target.
bool NullOrPtr(const PortIfaceScan* s, u64 o, u64 n)
{
    if (!Fits(s, o, 4) || Word(s, o) == 0)
        return true;
    const u32 t = Ptr(s, o);
    return t != kNone && Fits(s, t, n);
}

bool IsHeader(const PortIfaceScan* s, u32 t)
{
    // All the fixed reads below stay within these 64 bytes, so this test has to come first.
    if (t % 4 || !Fits(s, t, 64))
        return false;
    const u32 numObjects = Word(s, t + 12);
    if (numObjects < 1 || numObjects > 200 || Word(s, t + 20) > 256 || s->base[t + 60] > 4 || Word(s, t + 52) > 64)
        return false;
    // The length demanded depends on the count: 3 entries at +20 require 36 bytes behind the
    // pointer at +24.
    if (!IsPtrSlot(s, t + 16) || !NullOrPtr(s, t + 24, 12 * u64(Word(s, t + 20))) || !NullOrPtr(s, t + 28, 8) ||
        !NullOrPtr(s, t + 48, 8))
        return false;
    const u32 objects = Word(s, t + 16) - s->bias;
    // The whole array of 108-byte objects must fit, 21600 bytes for 200 of them. The loop below
    // and the walk in Port_IfaceTexturesAll rely on it.
    if (Word(s, t + 16) == 0 || objects >= s->size || !Fits(s, objects, 108 * u64(numObjects)))
        return false;
    for (u32 i = 0; i < numObjects; i++) {
        const u64 o = objects + 108 * u64(i);
        const u8 type = s->base[o + 1];
        if (type > 12 || type == 5 || type == 8 || type == 9)
            return false;
        float x, y;
        memcpy(&x, s->base + o + 48, 4);
        memcpy(&y, s->base + o + 52, 4);
        // Written as a negated range so that NaN is refused too, which helps reject data that only
        // resembles an object.
        if (!(x >= -1000.0f && x <= 1000.0f && y >= -1000.0f && y <= 1000.0f))
            return false;
        const u32 numStates = Word(s, o + 100);
        if (numStates > 64 || !NullOrPtr(s, o + 96, 40) || !NullOrPtr(s, o + 20, 4) ||
            !NullOrPtr(s, o + 104, 12 * u64(numStates)))
            return false;
        if ((type == 6 || type == 7) && !IsPtrSlot(s, o + 60))
            return false;
    }
    return true;
}

// One byte per blob word: 1 a texture of an image or animation, 2 a font's, 3 an image slot with
// no pointer into the blob, 4 a geometry's. Lower certainty gives way: 1 is kept by Set, and 4
// goes only into an empty word.
struct Marks {
    const PortIfaceScan* s;
    u8* m;

    void Set(u64 o, u8 v)
    {
        if (o % 4 == 0 && Fits(s, o, 4) && m[o / 4] != 1)
            m[o / 4] = v;
    }
    void Font(u32 fontSlot)
    {
        const u32 f = Ptr(s, fontSlot);
        if (f != kNone)
            Set(f, 2);
    }
    void TexAnim(u32 a)
    {
        if (a == kNone || !Fits(s, a, 12))
            return;
        const u32 count = Word(s, a);
        const u32 list = Ptr(s, a + 4);
        // The cap of 1024 and the bounds test end the walk early when the count is not believable.
        for (u32 i = 0; list != kNone && i < count && i < 1024 && Fits(s, list + 4 * u64(i), 4); i++)
            Set(list + 4 * u64(i), 1);
    }
    // `n` replaces the stored count unless it is kNone; only then is `countAt` read, so a caller
    // with its own count may pass 0 there.
    void AnimList(u32 countAt, u32 listAt, u32 n)
    {
        const u32 list = Ptr(s, listAt);
        const u32 count = n != kNone ? n : Word(s, countAt);
        for (u32 i = 0; list != kNone && i < count && i < 256 && Fits(s, list + 16 * u64(i), 16); i++)
            TexAnim(list + 16 * i);
    }
    // The caller must have checked that 64 bytes fit at `g`, since the count is read without a
    // test.
    void Geometry(u32 g)
    {
        const u32 levels = Ptr(s, g + 8);
        const u32 n = Half(s, g + 2);
        if (levels == kNone || !n)
            return;
        for (u32 l = 0; l < n && l < 8; l++) {
            const u64 lv = levels + 24 * u64(l);
            if (!Fits(s, lv, 24))
                break;
            const u32 groups = Ptr(s, lv + 8);
            const u32 count = Half(s, lv + 2);
            for (u32 i = 0; groups != kNone && i < count && i < 256; i++) {
                const u64 gr = groups + 32 * u64(i);
                if (!Fits(s, gr, 32))
                    break;
                if (!m[(gr + 24) / 4] && (gr + 24) % 4 == 0)
                    m[(gr + 24) / 4] = 4;
            }
        }
    }
    void Dialog(u32 sub)
    {
        if (!Fits(s, sub, 8))
            return;
        const u32 count = Word(s, sub);
        const u32 entries = Ptr(s, sub + 4);
        const u32 n = count < 1024 ? count : 1024;
        for (u32 i = 0; entries != kNone && i < n; i++) {
            const u64 e = entries + 32 * u64(i);
            if (!Fits(s, e, 32))
                break;
            const u32 chr = Ptr(s, e + 20);
            if (chr == kNone || !Fits(s, chr, 56))
                continue;
            Font(chr + 8);
            AnimList(chr + 16, chr + 20, kNone);
            AnimList(chr + 24, chr + 28, kNone);
            u32 special = 0;
            // This list has no stored count, so it is derived from the entries sharing the same
            // `chr`: the highest byte at +3 among those with a non-zero byte at +2, plus one.
            // Values 0, 4 and 2 give 5 elements; no such entry gives none.
            for (u32 j = 0; j < n; j++) {
                const u64 o = entries + 32 * u64(j);
                if (!Fits(s, o, 32))
                    break;
                if (Ptr(s, o + 20) == chr && s->base[o + 2] && u32(s->base[o + 3]) + 1 > special)
                    special = u32(s->base[o + 3]) + 1;
            }
            AnimList(0, chr + 48, special);
        }
    }
};

} // namespace

s32 Port_IfaceScanInit(PortIfaceScan* scan, const u8* base, u32 size, u32 bias, const u32* pointers,
                       u32 numPointers, const DataPackPair* refs, u32 numRefs)
{
    scan->base = base;
    scan->size = size;
    scan->bias = bias;
    scan->refs = refs;
    scan->numRefs = refs ? numRefs : 0;
    // The extra element keeps index size / 4 valid, even for an empty blob.
    scan->isPtr = static_cast<u8*>(calloc(size / 4 + 1, 1));
    if (!scan->isPtr)
        return 0;
    auto flag = [&](u32 o) {
        if (o % 4 == 0 && o / 4 <= size / 4)
            scan->isPtr[o / 4] = 1;
    };
    for (u32 i = 0; i < numPointers; i++)
        flag(PackTable_Word(pointers, i));
    for (u32 i = 0; i < scan->numRefs; i++) {
        const DataPackPair p = PackTable_Pair(refs, i);
        // Refs with an empty upper half count as pointers within the blob; the others are left for
        // the callback in Port_IfaceTexturesAll.
        if (!(p.ref >> 16))
            flag(p.slot);
    }
    return 1;
}

void Port_IfaceScanFree(PortIfaceScan* scan)
{
    free(scan->isPtr);
    // Clearing the pointer makes a second free harmless and lets Port_IfaceHeaders refuse the
    // scan.
    scan->isPtr = nullptr;
}

// Unlike Ptr, this does not ask whether the word is flagged as a pointer; it only follows the
// value.
u32 Port_IfaceTo(const PortIfaceScan* scan, u32 off)
{
    if (!Fits(scan, off, 4))
        return kNone;
    const u32 w = Word(scan, off);
    if (!w)
        return kNone;
    const u32 t = w - scan->bias;
    return t < scan->size ? t : kNone;
}

// The map has one byte per word, 1 where a header starts, and the caller frees it. Null means the
// scan has no flags or memory ran out.
u8* Port_IfaceHeaders(const PortIfaceScan* scan, u32* count)
{
    *count = 0;
    if (!scan->isPtr)
        return nullptr;
    u8* map = static_cast<u8*>(calloc(scan->size / 4 + 1, 1));
    if (!map)
        return nullptr;
    for (u64 i = 0; i + 4 <= scan->size; i += 4) {
        if (!scan->isPtr[i / 4] || Word(scan, i) == 0)
            continue;
        const u32 t = Word(scan, i) - scan->bias;
        // The map test counts a header once however many slots point to it.
        if (t >= scan->size || t % 4 || map[t / 4] || !IsHeader(scan, t))
            continue;
        map[t / 4] = 1;
        ++*count;
    }
    return map;
}

// Raises entries of `used` and answers how many went from 0 to non-zero, so a table carried across
// several blobs counts each texture once.
u32 Port_IfaceTexturesAll(const PortIfaceScan* scan, const DataPackPair* texRelocs, u32 numTexRelocs, u8* used,
                          u32 numTex, PortIfaceOther other, void* user)
{
    u32 headers = 0;
    u8* map = Port_IfaceHeaders(scan, &headers);
    u8* marks = map && scan->size >= 4 ? static_cast<u8*>(calloc(scan->size / 4 + 1, 1)) : nullptr;
    if (!marks) {
        free(map);
        return 0;
    }
    Marks mk{scan, marks};
    for (u64 h = 0; h + 64 <= scan->size; h += 4) {
        if (!map[h / 4])
            continue;
        const u32 objects = Word(scan, h + 16) - scan->bias;
        const u32 n = Word(scan, h + 12);
        for (u32 i = 0; i < n; i++) {
            const u64 o = objects + 108 * u64(i);
            if (!Fits(scan, o, 108))
                break;
            const u32 sub = Ptr(scan, o + 20);
            if (sub == kNone)
                continue;
            switch (scan->base[o + 1]) {
            case 0:
                // This break leaves only the switch, so the next object is still examined.
                if (!Fits(scan, sub, 20))
                    break;
                mk.Set(sub + 4, 1);
                if (scan->base[sub] == 3) {
                    mk.TexAnim(Ptr(scan, sub + 16));
                } else if (scan->base[sub] == 1) {
                    if (IsPtrSlot(scan, sub + 4)) {
                        const u32 g = Ptr(scan, sub + 4);
                        if (g != kNone && Fits(scan, g, 64))
                            mk.Geometry(g);
                    } else if ((sub + 4) % 4 == 0) {
                        // Written directly because the word already holds the 1 set above, which
                        // Set would refuse to replace.
                        marks[(sub + 4) / 4] = 3;
                    }
                }
                break;
            case 1:
            case 12:
                if (Fits(scan, sub, 8))
                    mk.Font(sub + 4);
                break;
            case 10:
                if (Fits(scan, sub, 20))
                    mk.Font(sub + 16);
                break;
            case 2:
                mk.Dialog(sub);
                break;
            default:
                break;
            }
        }
    }
    u32 counted = 0;
    for (u32 i = 0; i < numTexRelocs; i++) {
        const DataPackPair r = PackTable_Pair(texRelocs, i);
        // The top bit is not part of the offset: 0x80000010 means the word at 0x10.
        const u32 slot = r.slot & 0x7FFFFFFFu;
        if (slot / 4 > scan->size / 4)
            continue;
        const u8 m = marks[slot / 4];
        if (r.ref < 0x10000) {
            if ((m == 1 || m == 2 || m == 4) && r.ref < numTex) {
                const u8 c = used[r.ref];
                // A use of 1 is final and 4 only fills an unused entry. A texture going 0, 4, 2, 1
                // changes three times but is counted once.
                if (c != 1 && (m != 4 || c == 0)) {
                    used[r.ref] = m;
                    counted += c == 0;
                }
            }
        } else if (other && (m == 1 || m == 2)) {
            other(user, r.ref >> 16, r.ref & 0xFFFF, m, scan);
        }
    }
    // Slots marked 3 are looked up in the scan's own refs rather than the texture relocations. The
    // upper half of the ref and its lower half go to the callback separately, with a null scan.
    if (other)
        for (u32 i = 0; i < scan->numRefs; i++) {
            const DataPackPair p = PackTable_Pair(scan->refs, i);
            if (p.ref >= 0x10000 && p.slot / 4 <= scan->size / 4 && marks[p.slot / 4] == 3)
                other(user, p.ref >> 16, p.ref & 0xFFFF, 3, nullptr);
        }
    free(marks);
    free(map);
    return counted;
}

u32 Port_IfaceTextures(const PortIfaceScan* scan, const DataPackPair* texRelocs, u32 numTexRelocs, u8* used,
                       u32 numTex)
{
    return Port_IfaceTexturesAll(scan, texRelocs, numTexRelocs, used, numTex, nullptr, nullptr);
}

// Does the same for the single geometry that `slot` points to, without looking for headers.
// Answers 0 when the slot is not a flagged pointer to 64 bytes inside the blob.
u32 Port_IfaceGeometryTextures(const PortIfaceScan* scan, u32 slot, const DataPackPair* texRelocs,
                               u32 numTexRelocs, u8* used, u32 numTex)
{
    if (!scan->isPtr || !IsPtrSlot(scan, slot))
        return 0;
    const u32 v = Word(scan, slot);
    const u32 g = v - scan->bias;
    if (!v || g >= scan->size || !Fits(scan, g, 64))
        return 0;
    u8* marks = static_cast<u8*>(calloc(scan->size / 4 + 1, 1));
    if (!marks)
        return 0;
    Marks mk{scan, marks};
    mk.Geometry(g);
    u32 counted = 0;
    for (u32 i = 0; i < numTexRelocs; i++) {
        const DataPackPair r = PackTable_Pair(texRelocs, i);
        const u32 s = r.slot & 0x7FFFFFFFu;
        // Only Geometry wrote marks here, so non-zero is test enough. Textures already in use keep
        // their value and are not counted.
        if (r.ref < 0x10000 && s / 4 <= scan->size / 4 && marks[s / 4] && r.ref < numTex && !used[r.ref]) {
            used[r.ref] = 4;
            counted++;
        }
    }
    free(marks);
    return counted;
}
