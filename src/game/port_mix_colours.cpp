// port_mix_colours.cpp -- the silver interface set on a base that is not the
// PS2: the PS2's art was drawn for its own menu scripts, whose objects carry
// other colours, blend modes and textures. The base pack's interfaces are
// paired with the PS2 copy's, header by header and object by object, and take
// those values; the paired objects' textures make the object map that picks
// silver art, and the base's objects that only the PS2 showed are shown.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "iface_scan.h"
#include "port_mix.h"
#include "port_services.h"

namespace {

constexpr u32 kNone = 0xFFFFFFFFu;
// A table of more cells is refused like a failed allocation: a pack of
// header-like words must not ask for gigabytes.
constexpr u64 kMaxCells = u64(16) << 20;
constexpr u32 kObjectSize = 108;
constexpr u32 kMaxTrackKeys = 4096;
constexpr u32 kReleaseVariable = 600; // the code variable the menu scripts read the release from

PortMixColStats s_colStats;
thread_local u16* s_objTex;
thread_local u32 s_numObjTex;

// One side of the pairing. `data` is writable on the base side only.
struct IfaceSide {
    PortIfaceScan scan{};
    const u8* base = nullptr;
    u8* data = nullptr;
    u32* hdrs = nullptr; // offsets of the interface headers, in data order
    u32 numHdrs = 0;
    u32* slotTex = nullptr; // per data word: 0, or texture index + 1
    bool scanned = false;

    bool Fits(u64 o, u64 n) const { return o + n <= scan.size; }
    u32 Word(u64 o) const
    {
        u32 v;
        memcpy(&v, base + o, 4);
        return v;
    }
    u8 Byte(u64 o) const { return base[o]; }
    // The record of `n` bytes the pointer word at `slot` names, or kNone: a
    // word the pointer and reference lists name, not null, its target inside.
    u32 Rec(u64 slot, u64 n) const
    {
        if (slot % 4 || !Fits(slot, 4) || !scan.isPtr[slot / 4])
            return kNone;
        const u32 w = Word(slot);
        if (!w)
            return kNone;
        const u32 t = w - scan.bias;
        return t < scan.size && Fits(t, n) ? t : kNone;
    }
    u32 Tex(u64 o) const { return o % 4 == 0 && Fits(o, 4) && slotTex ? slotTex[o / 4] : 0; }
};

bool IfaceSide_Init(IfaceSide* s, const u8* base, u32 size, u32 bias, const u32* pointers, u32 numPointers,
                    const DataPackPair* refs, u32 numRefs)
{
    s->base = base;
    if (!Port_IfaceScanInit(&s->scan, base, size, bias, pointers, numPointers, refs, numRefs))
        return false;
    s->scanned = true;
    u32 count = 0;
    u8* map = Port_IfaceHeaders(&s->scan, &count);
    if (!map)
        return false;
    s->hdrs = static_cast<u32*>(malloc(size_t(count ? count : 1) * 4));
    if (s->hdrs)
        for (u64 o = 0; o + 4 <= size; o += 4)
            if (map[o / 4])
                s->hdrs[s->numHdrs++] = u32(o);
    free(map);
    return s->hdrs != nullptr;
}

void IfaceSide_Free(IfaceSide* s)
{
    if (s->scanned)
        Port_IfaceScanFree(&s->scan);
    free(s->hdrs);
    free(s->slotTex);
    *s = IfaceSide{};
}

// The texture slots: each (data position, texture index) pair marks its word.
bool SlotTex(IfaceSide* s, const DataPackPair* relocs, u32 numRelocs)
{
    const u32 words = s->scan.size / 4 + 1;
    s->slotTex = static_cast<u32*>(calloc(words, 4));
    if (!s->slotTex)
        return false;
    for (u32 i = 0; relocs && i < numRelocs; i++) {
        const DataPackPair r = PackTable_Pair(relocs, i);
        const u32 word = (r.slot >> 2) & 0x1FFFFFFFu;
        if (r.ref < 0x10000 && word < words)
            s->slotTex[word] = r.ref + 1;
    }
    return true;
}

// FNV-1a over the objects' types, then their count; 0 when the list can't be followed.
u32 HdrSig(const IfaceSide& s, u32 h)
{
    const u32 n = s.Word(h + 12);
    const u32 objects = n <= 65536 ? s.Rec(h + 16, u64(kObjectSize) * n) : kNone;
    if (objects == kNone)
        return 0;
    u32 sig = 2166136261u;
    for (u32 i = 0; i < n; i++)
        sig = (sig ^ s.Byte(objects + u64(kObjectSize) * i + 1)) * 16777619u;
    return (sig ^ (n + 256)) * 16777619u;
}

// Longest common subsequence lengths of the suffixes of a and b, row-major
// (na + 1) x (nb + 1); null when refused or out of memory.
template <class T> T* LcsTable(const u32* a, u32 na, const u32* b, u32 nb)
{
    const u64 w = u64(nb) + 1, cells = (u64(na) + 1) * w;
    if (cells > kMaxCells)
        return nullptr;
    T* t = static_cast<T*>(malloc(size_t(cells) * sizeof(T)));
    if (!t)
        return nullptr;
    for (u64 i = na + u64(1); i-- > 0;)
        for (u64 j = w; j-- > 0;) {
            T v = 0;
            if (i < na && j < nb)
                v = a[i] == b[j] ? T(t[(i + 1) * w + j + 1] + 1) : std::max(t[(i + 1) * w + j], t[i * w + j + 1]);
            t[i * w + j] = v;
        }
    return t;
}

// Walks the common subsequence from the start: `match(i, j)` for each pair on
// it, `gap(i0, i1, j0, j1)` for what lies between two pairs. What comes before
// the first pair or after the last is no gap: with nothing matched on one side
// of it, nothing says the two stretches line up. A callback answering false
// stops the walk.
template <class T, class Match, class Gap>
bool LcsWalk(const T* t, const u32* a, u32 na, const u32* b, u32 nb, Match match, Gap gap)
{
    const u64 w = u64(nb) + 1;
    u32 i = 0, j = 0, gi = 0, gj = 0;
    bool matched = false;
    while (i < na && j < nb) {
        if (a[i] == b[j]) {
            if ((matched && !gap(gi, i, gj, j)) || !match(i, j))
                return false;
            matched = true;
            gi = ++i;
            gj = ++j;
        } else if (t[(u64(i) + 1) * w + j] >= t[i * w + j + 1]) {
            i++;
        } else {
            j++;
        }
    }
    return true;
}

struct Pairing {
    IfaceSide& b;
    IfaceSide& p;
    u32 fmt;
    PortMixColStats& st = s_colStats;

    static bool Valid(float d) { return d >= 0.0f && d <= 10000000.0f; }
    float Duration(const IfaceSide& s, u64 key) const
    {
        float d;
        memcpy(&d, s.base + key + 8, 4);
        return d;
    }

    // A colour key track (count, keys of 12 bytes: colour, a word, duration).
    void CopyColorTrack(u64 to, u64 from)
    {
        const u32 nb = b.Word(to), np = p.Word(from);
        if (!nb && !np)
            return;
        const u32 kb = nb && nb <= kMaxTrackKeys ? b.Rec(to + 4, 12 * u64(nb)) : kNone;
        const u32 kp = np && np <= kMaxTrackKeys ? p.Rec(from + 4, 12 * u64(np)) : kNone;
        if (kb == kNone || kp == kNone) {
            st.tracksSkipped++;
            return;
        }
        u32 changed = 0;
        auto copy = [&](u32 i, u32 j) {
            const u64 dst = kb + 12 * u64(i), src = kp + 12 * u64(j);
            if (memcmp(b.data + dst, p.base + src, 4) != 0) {
                memcpy(b.data + dst, p.base + src, 4);
                changed++;
            }
        };
        if (nb == np) {
            for (u32 i = 0; i < nb; i++)
                copy(i, i);
            st.tracks++;
        } else {
            // By time: each base key takes the PS2 key that is running when it starts.
            double t = 0, before = 0;
            u32 j = 0;
            for (u32 i = 0; i < nb; i++) {
                for (;;) {
                    const float d = Duration(p, kp + 12 * u64(j));
                    if (!Valid(d) || before + d > t || j + 1 == np)
                        break;
                    before += d;
                    j++;
                }
                copy(i, j);
                const float d = Duration(b, kb + 12 * u64(i));
                t += Valid(d) ? d : 0.0f;
            }
            st.tracksByTime++;
        }
        st.keys += changed;
    }

    void MapTex(u64 bw, u64 pw)
    {
        const u32 tb = b.Tex(bw), tp = p.Tex(pw);
        if (!s_objTex || !tb || !tp || tb - 1 >= s_numObjTex)
            return;
        u16& m = s_objTex[tb - 1];
        if (m == 0xFFFF || (m == tb - 1 && tp != tb))
            m = u16(tp - 1);
    }

    // Two texture animations: counts equal, their texture words mapped one for one.
    void MapTexAnim(u32 ab, u32 ap)
    {
        if (ab == kNone || ap == kNone)
            return;
        const u32 n = b.Word(ab);
        if (n != p.Word(ap) || n > 1024)
            return;
        const u32 lb = b.Rec(ab + 4, 4 * u64(n)), lp = p.Rec(ap + 4, 4 * u64(n));
        for (u32 i = 0; lb != kNone && lp != kNone && i < n; i++)
            MapTex(lb + 4 * u64(i), lp + 4 * u64(i));
    }

    void CopyByte(u64 to, u64 from, u32& counter)
    {
        if (b.data[to] != p.base[from]) {
            b.data[to] = p.base[from];
            counter++;
        }
    }

    // A list of `size`-byte elements (count at 0, pointer at 4), counts equal, at most `max`.
    template <class F> void Elements(u32 sb, u32 sp, u32 size, u32 max, F each)
    {
        if (!b.Fits(sb, 8) || !p.Fits(sp, 8))
            return;
        const u32 n = b.Word(sb);
        if (n != p.Word(sp) || n > max)
            return;
        const u32 lb = b.Rec(sb + 4, u64(size) * n), lp = p.Rec(sp + 4, u64(size) * n);
        for (u32 i = 0; lb != kNone && lp != kNone && i < n; i++)
            each(lb + u64(size) * i, lp + u64(size) * i);
    }

    void CopySub(u64 ob, u64 op)
    {
        const u8 type = b.Byte(ob + 1);
        if (type > 12)
            return;
        const u32 sb = b.Rec(ob + 20, 1), sp = p.Rec(op + 20, 1);
        if (sb == kNone || sp == kNone)
            return;
        switch (type) {
        case 0:
            if (!b.Fits(sb, 20) || !p.Fits(sp, 20) || b.Byte(sb) != p.Byte(sp))
                return;
            CopyByte(sb + 1, sp + 1, st.blends);
            if (b.Byte(sb) == 0)
                MapTex(sb + 4, sp + 4);
            else if (b.Byte(sb) == 3)
                MapTexAnim(b.Rec(sb + 16, 8), p.Rec(sp + 16, 8));
            return;
        case 1:
        case 12:
            if (b.Fits(sb, 28) && p.Fits(sp, 28))
                CopyByte(sb + 14, sp + 14, st.blends);
            return;
        case 2:
            // A dialog's entries: each speaker's colour.
            Elements(sb, sp, 32, 1024, [&](u64 eb, u64 ep) {
                const u32 cb = b.Rec(eb + 20, 16), cp = p.Rec(ep + 20, 16);
                const u32 kb = cb != kNone ? b.Rec(cb + 12, 4) : kNone;
                const u32 kp = cp != kNone ? p.Rec(cp + 12, 4) : kNone;
                if (kb != kNone && kp != kNone) {
                    memcpy(b.data + kb, p.base + kp, 4);
                    st.dialog++;
                }
            });
            return;
        case 4:
            // A polygon's points: each point's colour word.
            Elements(sb, sp, 32, 256, [&](u64 eb, u64 ep) {
                memcpy(b.data + eb + 16, p.base + ep + 16, 4);
                st.points++;
            });
            return;
        default:
            return;
        }
    }

    void CopyObjectColours(u64 ob, u64 op)
    {
        const u32 ab = b.Rec(ob + 96, 40), ap = p.Rec(op + 96, 40);
        if (ab != kNone && ap != kNone)
            CopyColorTrack(ab + 24, ap + 24);

        const u32 nb = std::min<u32>(b.Word(ob + 100), 64), np = std::min<u32>(p.Word(op + 100), 64);
        const u32 lb = nb ? b.Rec(ob + 104, 12 * u64(nb)) : kNone;
        const u32 lp = np ? p.Rec(op + 104, 12 * u64(np)) : kNone;
        for (u32 i = 0; lb != kNone && i < nb; i++) {
            const u64 sb = lb + 12 * u64(i);
            const u8 type = b.Byte(sb);
            u32 k = kNone;
            if (lp != kNone && nb == np && p.Byte(lp + 12 * u64(i)) == type)
                k = i;
            for (u32 j = 0; lp != kNone && k == kNone && j < np; j++)
                if (p.Byte(lp + 12 * u64(j)) == type)
                    k = j;
            const u32 anb = k != kNone ? b.Rec(sb + 8, 60) : kNone;
            const u32 anp = k != kNone ? p.Rec(lp + 12 * u64(k) + 8, 60) : kNone;
            if (anb == kNone || anp == kNone) {
                st.tracksSkipped++;
                continue;
            }
            CopyColorTrack(anb + 16, anp + 16);
        }
        CopySub(ob, op);
    }

    // Objects whose one condition asks for the PS2 (code variable 600 equal
    // to 1) and that draw the PS2's own art are shown on this release too.
    void ShowPS2Art(u32 h)
    {
        const u32 n = b.Word(h + 12);
        const u32 objects = n <= 200 ? b.Rec(h + 16, u64(kObjectSize) * n) : kNone;
        const u32 vl = b.Rec(h + 28, 8);
        const u32 numVars = vl != kNone ? b.Word(vl) : 0;
        const u32 vars = vl != kNone ? b.Rec(vl + 4, 52 * u64(numVars)) : kNone;
        if (objects == kNone || vars == kNone)
            return;
        u32 cond[200] = {};
        u8 listType[200] = {};
        bool shown[200] = {};
        for (u32 i = 0; i < n; i++) {
            const u64 o = objects + u64(kObjectSize) * i;
            cond[i] = kNone;
            const u32 cl = b.Rec(o + 72, 12);
            if (cl == kNone || b.Byte(cl) > 1 || b.Word(cl + 4) != 1)
                continue;
            const u32 c = b.Rec(cl + 8, 28);
            if (c == kNone || b.Byte(c) != 1 || b.Word(c + 4) != 1)
                continue;
            const u32 vv = b.Rec(c + 8, 4);
            if (vv == kNone || b.Byte(vv) != 0)
                continue;
            u16 index;
            memcpy(&index, b.base + vv + 2, 2);
            if (index >= numVars)
                continue;
            const u64 var = vars + 52 * u64(index);
            const u32 code = b.Byte(var) == 1 ? b.Rec(var + 16, 8) : kNone;
            if (code == kNone || b.Word(code) != kReleaseVariable)
                continue;
            cond[i] = c;
            listType[i] = b.Byte(cl);
            const u8 type = b.Byte(o + 1), role = b.Byte(o);
            shown[i] = (type == 0 && listType[i] == 1) || (type == 1 && role == 9);
        }
        for (u32 i = 0; i < n; i++) {
            if (cond[i] == kNone || shown[i] || listType[i] != 1)
                continue;
            s16 anchor;
            memcpy(&anchor, b.base + objects + u64(kObjectSize) * i + 12, 2);
            const s64 to = s64(i) + anchor;
            shown[i] = to >= 0 && to < s64(n) && shown[to];
        }
        const s32 own = fmt == 0 ? 2 : 0;
        for (u32 i = 0; i < n; i++) {
            if (cond[i] == kNone || !shown[i])
                continue;
            memcpy(b.data + cond[i] + 4, &own, 4);
            st.ps2Art++;
            Port_Log("mix: interface @%x object %u: the PS2's own art, shown", h, i);
        }
    }

    // Two headers of the same signature: object i takes the PS2's object i.
    bool PairSame(u32 hb, u32 hp)
    {
        const u32 n = b.Word(hb + 12);
        if (n != p.Word(hp + 12))
            return false;
        const u32 ob = b.Rec(hb + 16, u64(kObjectSize) * n), op = p.Rec(hp + 16, u64(kObjectSize) * n);
        if (ob == kNone || op == kNone)
            return false;
        for (u32 i = 0; i < n; i++)
            CopyObjectColours(ob + u64(kObjectSize) * i, op + u64(kObjectSize) * i);
        ShowPS2Art(hb);
        return true;
    }

    // Two headers that differ: their objects aligned by id, role and type.
    // -1 when the alignment table can't be made.
    int PairObjects(u32 hb, u32 hp)
    {
        const u32 nb = b.Word(hb + 12), np = p.Word(hp + 12);
        if (nb > 200 || np > 200)
            return 0;
        const u32 ob = b.Rec(hb + 16, u64(kObjectSize) * nb), op = p.Rec(hp + 16, u64(kObjectSize) * np);
        if (ob == kNone || op == kNone)
            return 0;
        u32 kb[200], kp[200];
        auto key = [](const IfaceSide& s, u64 o) {
            u16 id;
            memcpy(&id, s.base + o + 10, 2);
            return u32(id) << 16 | u32(s.Byte(o)) << 8 | s.Byte(o + 1);
        };
        for (u32 i = 0; i < nb; i++)
            kb[i] = key(b, ob + u64(kObjectSize) * i);
        for (u32 i = 0; i < np; i++)
            kp[i] = key(p, op + u64(kObjectSize) * i);
        u16* t = LcsTable<u16>(kb, nb, kp, np);
        if (!t)
            return -1;
        const u32 len = t[0];
        if (len == 0 || len + 3 < std::min(nb, np)) {
            free(t);
            return 0;
        }
        LcsWalk(
            t, kb, nb, kp, np,
            [&](u32 i, u32 j) {
                CopyObjectColours(ob + u64(kObjectSize) * i, op + u64(kObjectSize) * j);
                return true;
            },
            [](u32, u32, u32, u32) { return true; });
        free(t);
        return 1;
    }
};

// An alignment table refused for its size or not allocated.
void NoRoom(const MixPack* mp, u32 nb, u32 np, const char* what)
{
    const char* name = mp->type > 10 ? "car" : DataPack_TypeName(mp->type);
    Port_Log("mix: %s %s_%u: no room to align %u with %u %s of the PS2's: nothing more paired", mp->archive,
             name ? name : "pack", mp->id, nb, np, what);
}

// Reads `n` bytes of the PS2 copy's file at `at`; null on failure.
u8* ReadPS2(const MixPack* mp, u64 at, u64 n)
{
    u8* buf = static_cast<u8*>(malloc(size_t(n ? n : 1)));
    if (buf && n && Port_MixRead(2, mp->file, at, buf, u32(n)) != n) {
        free(buf);
        return nullptr;
    }
    return buf;
}

void PairHeaders(const MixPack* mp, Pairing& pr)
{
    IfaceSide &b = pr.b, &p = pr.p;
    PortMixColStats& st = s_colStats;
    u32 paired = 0;
    u32* sb = static_cast<u32*>(malloc(size_t(b.numHdrs) * 4));
    u32* sp = static_cast<u32*>(malloc(size_t(p.numHdrs ? p.numHdrs : 1) * 4));
    u32* t = nullptr;
    if (sb && sp) {
        for (u32 i = 0; i < b.numHdrs; i++)
            sb[i] = HdrSig(b, b.hdrs[i]);
        for (u32 i = 0; i < p.numHdrs; i++)
            sp[i] = HdrSig(p, p.hdrs[i]);
        t = p.numHdrs ? LcsTable<u32>(sb, b.numHdrs, sp, p.numHdrs) : nullptr;
    }
    if (t) {
        LcsWalk(
            t, sb, b.numHdrs, sp, p.numHdrs,
            [&](u32 i, u32 j) {
                paired += pr.PairSame(b.hdrs[i], p.hdrs[j]) ? 1 : 0;
                return true;
            },
            [&](u32 i0, u32 i1, u32 j0, u32 j1) {
                if (i1 - i0 != j1 - j0)
                    return true;
                for (u32 k = 0; k < i1 - i0; k++) {
                    const int r = pr.PairObjects(b.hdrs[i0 + k], p.hdrs[j0 + k]);
                    if (r < 0) {
                        NoRoom(mp, b.Word(b.hdrs[i0 + k] + 12), p.Word(p.hdrs[j0 + k] + 12), "objects");
                        return false;
                    }
                    paired += u32(r);
                    st.headersByObject += u32(r);
                }
                return true;
            });
    } else if (p.numHdrs) {
        NoRoom(mp, b.numHdrs, p.numHdrs, "interfaces");
    }
    free(t);
    free(sb);
    free(sp);
    st.packs += paired ? 1 : 0;
    st.headers += paired;
    st.headersUnpaired += b.numHdrs - paired;
    if (paired < b.numHdrs) {
        const char* name = mp->type > 10 ? "car" : DataPack_TypeName(mp->type);
        Port_Log("mix: %s %s_%u: %u of %u interfaces paired with the PS2's (%u there)", mp->archive,
                 name ? name : "pack", mp->id, paired, b.numHdrs, p.numHdrs);
    }
}

} // namespace

PortMixColStats& PortMix_ColStats() { return s_colStats; }

const u16* PortMix_ObjectMap(u32* count)
{
    if (count)
        *count = s_objTex ? s_numObjTex : 0;
    return s_objTex;
}

void PortMix_ObjectMapFree()
{
    free(s_objTex);
    s_objTex = nullptr;
    s_numObjTex = 0;
}

void MixIfaceColours(const MixPack* mp, u32 fmt, u8* base, u32 dataSize, u32 numTex, const u32* pointers,
                     u32 numPointers, const DataPackPair* refs, u32 numRefs, const DataPackPair* relocs,
                     u32 numRelocs)
{
    PortMix_ObjectMapFree();
    if (!mp || fmt > 1)
        return;
    if (numTex < 65536) {
        s_objTex = static_cast<u16*>(malloc(size_t(numTex ? numTex : 1) * 2));
        if (!s_objTex)
            return;
        memset(s_objTex, 0xFF, size_t(numTex) * 2);
        s_numObjTex = numTex;
    }
    IfaceSide b, p;
    b.data = base;
    // Without an interface in the base pack the PS2's copy is not read.
    if (!IfaceSide_Init(&b, base, dataSize, Port_PtrToHandle(base), pointers, numPointers, refs, numRefs) ||
        !b.numHdrs) {
        IfaceSide_Free(&b);
        return;
    }
    RelPack rp;
    RelPack_Open(&rp, mp, 2);
    const u8* blob = RelPack_Blob(&rp, mp);
    const u32 size = rp.hdr[MIX_HDR_DATASIZE];
    const u32 numPRefs = rp.hdr[MIX_HDR_NUMTEXRELOCS], numPPtrs = rp.hdr[MIX_HDR_NUMPTRS];
    u8* after = nullptr;
    u8* pslots = nullptr;
    bool ok = blob && numPRefs <= 0xFFFFFF && numPPtrs <= 0xFFFFFF;
    if (ok) {
        // The PS2's reference and pointer lists follow its blob in the file.
        after = ReadPS2(mp, rp.blobOff + size, 8 * u64(numPRefs) + 4 * u64(numPPtrs));
        ok = after != nullptr;
    }
    if (ok) {
        const u32 numPRelocs = rp.hdr[MIX_HDR_NUMRELOCS];
        // Its texture slots are the first of the tables before the blob.
        const u64 tables = Pack_AlignUp(
            8 * (u64(numPRelocs) + rp.hdr[MIX_HDR_NUMSOUNDRELOCS] + rp.hdr[MIX_HDR_NUMGX]), 32);
        if (numPRelocs <= 0xFFFFF && tables <= rp.blobOff)
            pslots = ReadPS2(mp, rp.blobOff - tables, 8 * u64(numPRelocs));
        const DataPackPair* prefs = reinterpret_cast<const DataPackPair*>(after);
        const u32* pptrs = reinterpret_cast<const u32*>(after + 8 * u64(numPRefs));
        ok = IfaceSide_Init(&p, blob, size, 0, pptrs, numPPtrs, prefs, numPRefs);
        if (ok && p.numHdrs)
            ok = SlotTex(&b, relocs, numRelocs) &&
                 SlotTex(&p, reinterpret_cast<const DataPackPair*>(pslots), pslots ? rp.hdr[MIX_HDR_NUMRELOCS] : 0);
    }
    if (ok) {
        Pairing pr{b, p, fmt};
        PairHeaders(mp, pr);
    }
    free(pslots);
    free(after);
    IfaceSide_Free(&p);
    IfaceSide_Free(&b);
    RelPack_Close(&rp);
}

void PortMix_LogColourStats()
{
    const PortMixColStats& c = s_colStats;
    Port_Log("mix: interface colours from the ps2: %u packs, %u interfaces paired (%u of them object by object; %u "
             "not), %u colour tracks (%u keys changed), %u with other keys taken by time, %u skipped, %u blend modes, "
             "%u polygon points, %u briefing colours; %u objects of the PS2's own art shown (its title's subtitle)",
             c.packs, c.headers, c.headersByObject, c.headersUnpaired, c.tracks, c.keys, c.tracksByTime,
             c.tracksSkipped, c.blends, c.points, c.dialog, c.ps2Art);
}
