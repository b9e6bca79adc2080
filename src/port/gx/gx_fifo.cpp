// gx_fifo.cpp -- the command stream: immediate vertices, display lists and the
// cache of decoded display lists that lets a list replay without decoding.
#include <SDL3/SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gx_render.h"
#include "port_bytes.h"

namespace {

// ---------------------------------------------------------------------------
// Readers. Reads past the end give zeros and never leave [p, end).

struct Reader {
    // A read that doesn't fit moves p to end instead of taking what is left, so with 3 bytes
    // remaining a U32 gives 0 and later reads give 0 as well. Only bytes in [p, end) are ever
    // loaded.
    const u8* p;
    const u8* end;
    // Set for command streams and immediate data; clear for indexed arrays, which ArrayReader
    // reads as little-endian.
    int bigEndian;

    // The null test lets ArrayReader return an empty Reader: nothing fits in it, so each read
    // gives zero.
    bool Has(size_t n) const { return p && static_cast<size_t>(end - p) >= n; }
    u8 U8()
    {
        if (!Has(1)) {
            p = end;
            return 0;
        }
        return *p++;
    }
    u16 U16()
    {
        if (!Has(2)) {
            p = end;
            return 0;
        }
        const u16 v = bigEndian ? static_cast<u16>(p[0] << 8 | p[1]) : static_cast<u16>(p[1] << 8 | p[0]);
        p += 2;
        return v;
    }
    u32 U32()
    {
        if (!Has(4)) {
            p = end;
            return 0;
        }
        u32 v;
        if (bigEndian)
            v = static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
        else
            v = Port_Load32(p);
        p += 4;
        return v;
    }
    void Skip(size_t n)
    {
        if (!p)
            return;
        p = Has(n) ? p + n : end;
    }
};

// Bytes per component, indexed by the attribute's type. CompSize and ColorSize clamp the type to
// the last slot, and ReadComp and ReadColor treat such types the same way, so sizing and decoding
// stay in step.
constexpr u8 s_compSize[5] = {1, 1, 2, 2, 4};
constexpr u8 s_colorSize[6] = {2, 3, 4, 2, 3, 4};

u32 CompSize(u8 type) { return s_compSize[type > 4 ? 4 : type]; }
u32 ColorSize(u8 type) { return s_colorSize[type > 5 ? 5 : type]; }

// Indexed arrays come from pack data, so an index can point anywhere: an
// array in the arena is read only up to the arena's end, and an element
// wholly outside reads as zeros.
Reader ArrayReader(u32 attr, u32 idx)
{
    const u8* base = static_cast<const u8*>(g_gx.array[attr]);
    const u8* start = base + static_cast<size_t>(idx) * g_gx.arrayStride[attr];
    // The widest element DecodeVertex reads is nine 4-byte components, 36 bytes, so a 64-byte
    // window holds any element whole.
    const u8* end = start + 64;
    if (g_portArena && base >= g_portArena && base < g_portArena + g_portArenaSize) {
        const u8* arenaEnd = g_portArena + g_portArenaSize;
        if (start >= arenaEnd)
            return Reader{nullptr, nullptr, 0};
        if (end > arenaEnd)
            end = arenaEnd;
    }
    return Reader{start, end, 0};
}

// Integer types are fixed point with frac fraction bits: a raw s16 of 384 with frac 8 becomes 384
// / 256 = 1.5. Type 4 and above takes the 32 bits as a float and returns early, so frac has no
// effect on it.
f32 ReadComp(Reader& r, u8 type, u32 frac)
{
    f32 v;
    switch (type) {
    case 0:
        v = r.U8();
        break;
    case 1:
        v = static_cast<s8>(r.U8());
        break;
    case 2:
        v = r.U16();
        break;
    case 3:
        v = static_cast<s16>(r.U16());
        break;
    default: {
        const u32 bits = r.U32();
        std::memcpy(&v, &bits, 4);
        return v;
    }
    }
    return std::ldexp(v, -static_cast<int>(frac));
}

// Widens packed colors to 8 bits by copying the top bits into the low ones, so full scale stays
// full scale: a 5-bit 31 becomes 248 | 7 = 255 and a 4-bit 15 becomes 15 * 17 = 255.
void ReadColor(Reader& r, const GXVtxAttrFmt& f, u8 out[4])
{
    u8 c[4] = {0, 0, 0, 255};
    switch (f.type > 5 ? 5 : f.type) {
    case 0: {
        const u16 v = r.U16();
        const u32 r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
        c[0] = static_cast<u8>(r5 << 3 | r5 >> 2);
        c[1] = static_cast<u8>(g6 << 2 | g6 >> 4);
        c[2] = static_cast<u8>(b5 << 3 | b5 >> 2);
        break;
    }
    case 1:
        c[0] = r.U8(), c[1] = r.U8(), c[2] = r.U8();
        break;
    case 2:
        c[0] = r.U8(), c[1] = r.U8(), c[2] = r.U8();
        // The fourth byte carries no color, but it has to be consumed because ColorSize counts 4
        // bytes for this type.
        r.U8();
        break;
    case 3: {
        const u16 v = r.U16();
        for (int i = 0; i < 4; i++)
            c[i] = static_cast<u8>(((v >> (12 - 4 * i)) & 15) * 17);
        break;
    }
    case 4: {
        // Four 6-bit channels packed in 24 bits, highest first. The bytes are joined in the order
        // read, whatever the reader's endianness.
        const u32 b0 = r.U8(), b1 = r.U8(), b2 = r.U8();
        const u32 v = b0 << 16 | b1 << 8 | b2;
        for (int i = 0; i < 4; i++) {
            const u32 x = (v >> (18 - 6 * i)) & 63;
            c[i] = static_cast<u8>(x << 2 | x >> 4);
        }
        break;
    }
    default:
        for (auto& x : c)
            x = r.U8();
        break;
    }
    // A format without alpha is opaque even when its type has alpha bits; those bits were still
    // read, to keep the stream position right.
    if (f.cnt == 0)
        c[3] = 255;
    std::memcpy(out, c, 4);
}

// Bytes one vertex takes in the stream, which must match what DecodeVertex consumes from it.
// Indexed attributes cost only their index: a direct three-component s16 position (6), a normal
// with a 16-bit index (2) and a direct two-component float texture coordinate (8) make 16. RunList
// uses it to detect a cut-short draw, GX_FifoBegin to know when a draw is complete.
u32 VertexSize(u32 fmt)
{
    u32 size = 0;
    for (u32 a = 0; a < GX_VA_COUNT; a++) {
        const u8 kind = g_gx.vcd[a];
        const GXVtxAttrFmt& f = g_gx.vat[fmt][a];
        if (kind == 2) {
            size += 1;
        } else if (kind == 3) {
            size += 2;
        } else if (kind == 1) {
            if (a < GX_VA_POS)
                size += 1;
            else if (a == GX_VA_POS)
                size += (f.cnt ? 3 : 2) * CompSize(f.type);
            else if (a == GX_VA_NRM)
                size += (f.cnt ? 9 : 3) * CompSize(f.type);
            else if (a <= GX_VA_CLR1)
                size += ColorSize(f.type);
            else
                size += (f.cnt ? 2 : 1) * CompSize(f.type);
        }
    }
    return size;
}

// One decoded vertex; maxIdx (when recording) collects the highest index per attribute.
void DecodeVertex(Reader& r, u32 fmt, GXVertex* v, u32* maxIdx)
{
    // Clearing the whole struct gives absent attributes their defaults and makes any padding equal
    // too, which Verify relies on when it compares vertices with memcmp.
    std::memset(v, 0, sizeof *v);
    // Without a first color the vertex is white; the second color stays zero.
    v->clr[0][0] = v->clr[0][1] = v->clr[0][2] = v->clr[0][3] = 255;
    // Matrix indices advance by 3 per matrix, so 0, 3, ... 27 map to 0 to 9 and anything above 29
    // maps to slot 10. A per-vertex index read below overrides this.
    v->mtxIdx = static_cast<f32>(g_gx.curMtx > 29 ? 10 : g_gx.curMtx / 3);
    for (u32 a = 0; a < GX_VA_COUNT; a++) {
        const u8 kind = g_gx.vcd[a];
        if (kind == 0)
            continue;
        const GXVtxAttrFmt& f = g_gx.vat[fmt][a];
        Reader arr{};
        Reader* rd = &r;
        if (kind >= 2) {
            // The index is taken from the stream before the array is checked, so a missing array
            // leaves the attribute at its default without putting the following attributes out of
            // step.
            const u32 idx = kind == 2 ? r.U8() : r.U16();
            if (maxIdx && idx > maxIdx[a])
                maxIdx[a] = idx;
            if (!g_gx.array[a])
                continue;
            arr = ArrayReader(a, idx);
            rd = &arr;
        }
        if (a == GX_VA_PNMTXIDX) {
            const u32 b = rd->U8();
            v->mtxIdx = static_cast<f32>(b > 29 ? 10 : b / 3);
        } else if (a < GX_VA_POS) {
            // The other matrix indices have no place in GXVertex; the byte is read only to step
            // over it.
            rd->U8();
        } else if (a == GX_VA_POS) {
            v->pos[0] = ReadComp(*rd, f.type, f.frac);
            v->pos[1] = ReadComp(*rd, f.type, f.frac);
            v->pos[2] = f.cnt ? ReadComp(*rd, f.type, f.frac) : 0.0f;
        } else if (a == GX_VA_NRM) {
            // Normals ignore the format's frac: s8 has 6 fraction bits and s16 has 14, so a raw 64
            // or 16384 is 1.0.
            const u32 frac = f.type == 1 ? 6 : f.type == 3 ? 14 : 0;
            const int n = f.cnt ? 9 : 3;
            // With nine components only the first three are kept. The rest are still read, since
            // they occupy stream bytes when the attribute is direct.
            for (int i = 0; i < n; i++) {
                const f32 c = ReadComp(*rd, f.type, frac);
                if (i < 3) {
                    // Stored as s8 with 1.0 at 64. The clamp keeps the cast in range, and s == s
                    // is false for NaN, which becomes 0.
                    f32 s = std::round(c * 64.0f);
                    s = s < -127.0f ? -127.0f : s > 127.0f ? 127.0f : s;
                    v->nrm[i] = static_cast<s8>(s == s ? s : 0.0f);
                }
            }
        } else if (a <= GX_VA_CLR1) {
            ReadColor(*rd, f, v->clr[a - GX_VA_CLR0]);
        } else {
            f32* t = v->tex[a - GX_VA_TEX0];
            t[0] = ReadComp(*rd, f.type, f.frac);
            t[1] = f.cnt ? ReadComp(*rd, f.type, f.frac) : 0.0f;
        }
    }
}

// ---------------------------------------------------------------------------
// Scratch vertices for uncached draws.

GXVertex* s_scratch;
u32 s_scratchCap;

// Immediate draws and uncached lists share this buffer, so its contents last only until the next
// of either.
GXVertex* Scratch(u32 n) { return GX_GrowVertices(&s_scratch, &s_scratchCap, n); }

// ---------------------------------------------------------------------------
// Immediate mode.

struct Immediate {
    // Set from GX_FifoBegin until the last expected byte arrives; GX_FifoWrite ignores data while
    // it is clear.
    int active;
    u32 prim;
    int fmt;
    // need and have count bytes, nverts counts vertices. buf is kept between draws and only ever
    // grows to cap.
    u32 nverts, need, have;
    u8* buf;
    u32 cap;
} s_imm;

// ---------------------------------------------------------------------------
// The display-list cache.

constexpr u32 kPoolCap = 262144;
constexpr u32 kArenaCap = 262144;
constexpr u32 kEntries = 8192;
// Has to stay a power of two, since buckets are picked with hash & (kBuckets - 1). The same holds
// for kDiagSlots.
constexpr u32 kBuckets = 16384;
constexpr u32 kDiagSlots = 8192;
constexpr u32 kMaxCachedList = 1048576;

// A run of pool vertices. vStart is an index from the start of the pool, not from the entry's
// vtxBase.
struct DlDraw {
    u32 prim;
    u32 vStart;
    u32 nVerts;
};

// Built zero-filled so two snapshots compare and hash as raw bytes.
struct DlState {
    u8 vcd[GX_VA_COUNT];
    GXVtxAttrFmt vat[8][GX_VA_COUNT];
    // Only the addresses of the arrays, not their contents. A lookup can't notice vertex data
    // rewritten in place, so such writes need Port_InvalidateDisplayLists.
    u64 array[GX_VA_COUNT];
    u8 arrayStride[GX_VA_COUNT];
    u32 mtx;
};
// Fnv takes whole 4-byte words first, so with this size it never reaches its byte-by-byte tail for
// a snapshot.
static_assert(sizeof(DlState) % 4 == 0);

// One recorded list: its identity (hash, size, dl, state) and the slices of the pool and the arena
// it fills. The slices are contiguous because only one list is recorded at a time.
struct DlEntry {
    u32 hash;
    DlState state;
    u64 dl;
    u64 lo, hi;
    u32 size;
    u32 vtxBase, nLive;
    u32 drawBase, nDraws;
    s16 loAttr, hiAttr;
    u8 used;
    u64 seq; // use order: 32 bits wrap within hours of play and evict the newest
    u32 maxIdx[GX_VA_COUNT];
};

// What was last seen for a list address and size. It outlives the cache entry and CacheReset, so a
// list whose bytes keep changing is still recognised. Two lists that share a slot overwrite each
// other.
struct DiagSlot {
    u64 addr;
    u32 size;
    u32 hBytes;
    u32 hFmt, hArr, mtx;
    u8 rebuilds, aborts, volatile_;
};

// Running totals that CacheReset leaves alone. The second row splits up the misses in NoteMiss;
// one miss can add to fmt, arr and mtx together.
struct Counters {
    u32 hits, misses, drops, aborts, resets, hashes, skips;
    u32 first, rebuilt, stable, fmt, arr, mtx;
} s_count;

// Filled from the front and never compacted. Dropping an entry leaves its vertices in place, and
// the space comes back only through CacheReset or when a failed recording is rolled back.
GXVertex* s_pool;
u32 s_poolUsed;
DlDraw* s_arena;
u32 s_arenaUsed;
DlEntry* s_entry;
// Entry numbers here and in s_next are 1-based, so 0 ends a chain and zeroed memory means empty.
// s_next serves both the bucket chains and the free list, as an entry is in only one of them at a
// time.
u32 s_head[kBuckets];
u32 s_next[kEntries];
u32 s_freeHead;
u32 s_numEntries;
DiagSlot s_diag[kDiagSlots];
// Goes up when the pool is emptied, so a holder of a GXVtxBatch can tell that the same offsets now
// mean other vertices.
u32 s_poolGen;
u64 s_seq;
// Bounds over all live entries' lo and hi, which let an invalidation skip the scan of entries. Low
// at maximum and high at 0 is the empty span.
u64 s_spanLo = ~0ull, s_spanHi;
bool s_spanDirty;
GXVtxBatch s_batch;

int s_mode = -1; // -1 unread, 0 off, 1 on
bool s_verify;

constexpr u32 kFnvBasis = 0x811C9DC5u;
constexpr u32 kFnvPrime = 16777619u;

// Hashes 4 bytes per step rather than one. Passing an earlier result as h chains several blocks
// into one hash, as the cache key does with the list bytes and the state.
u32 Fnv(u32 h, const void* data, size_t size)
{
    const u8* b = static_cast<const u8*>(data);
    const size_t words = size / 4;
    for (size_t i = 0; i < words; i++) {
        u32 w;
        std::memcpy(&w, b + i * 4, 4);
        h = (h ^ w) * kFnvPrime;
    }
    for (size_t i = words * 4; i < size; i++)
        h = (h ^ b[i]) * kFnvPrime;
    return h;
}

void Snapshot(DlState* s)
{
    std::memset(s, 0, sizeof *s);
    std::memcpy(s->vcd, g_gx.vcd, sizeof s->vcd);
    std::memcpy(s->vat, g_gx.vat, sizeof s->vat);
    for (u32 a = 0; a < GX_VA_COUNT; a++)
        s->array[a] = reinterpret_cast<uintptr_t>(g_gx.array[a]);
    std::memcpy(s->arrayStride, g_gx.arrayStride, sizeof s->arrayStride);
    s->mtx = g_gx.curMtx;
}

void StateSigs(const DlState& s, u32* hFmt, u32* hArr, u32* mtx)
{
    *hFmt = Fnv(Fnv(kFnvBasis, s.vcd, sizeof s.vcd), s.vat, sizeof s.vat);
    *hArr = Fnv(Fnv(kFnvBasis, s.array, sizeof s.array), s.arrayStride, sizeof s.arrayStride);
    *mtx = s.mtx;
}

// Empties the cache without freeing memory. s_diag is kept, so the change history of each list
// survives.
void CacheReset()
{
    std::memset(s_head, 0, sizeof s_head);
    for (u32 i = 0; i < kEntries; i++) {
        s_entry[i].used = 0;
        // Chains all entries into the free list: entry 1 points to 2 and so on, and the last holds
        // 0.
        s_next[i] = i + 1 < kEntries ? i + 2 : 0;
    }
    s_freeHead = 1;
    s_poolUsed = 0;
    s_arenaUsed = 0;
    s_numEntries = 0;
    // Must change with s_poolUsed going back to 0, because new vertices will overwrite offsets
    // already handed out in a batch.
    s_poolGen++;
    s_seq++;
    s_spanLo = ~0ull;
    s_spanHi = 0;
    s_spanDirty = false;
}

// Takes an entry out of its bucket chain and puts it at the head of the free list. Its pool
// vertices and draws stay allocated; RecordEntry rewinds those itself when a recording fails.
void CacheUnlink(u32 index)
{
    DlEntry& e = s_entry[index - 1];
    // link points at the slot that refers to the current entry, so removing the head of a chain
    // and removing a later entry are the same write.
    u32* link = &s_head[e.hash & (kBuckets - 1)];
    while (*link && *link != index)
        link = &s_next[*link - 1];
    if (!*link)
        return;
    *link = s_next[index - 1];
    e.used = 0;
    s_next[index - 1] = s_freeHead;
    s_freeHead = index;
    s_numEntries--;
    // Removing an entry can shrink the span, which only a scan of the others can work out;
    // RecomputeSpan does that at the next invalidation.
    s_spanDirty = true;
}

// Joins a draw to the one before when both are separate triangles, lines or points and their
// vertices adjoin: 6 vertices at 0 and 6 at 6 become one draw of 12. Strips and fans are left
// apart, since joining them would connect their shapes. RunList has already checked that the arena
// has room.
void RecordDraw(DlEntry* e, u32 prim, u32 vStart, u32 n)
{
    if (e->nDraws) {
        DlDraw& last = s_arena[e->drawBase + e->nDraws - 1];
        const bool listPrim = prim == GX_TRIANGLES || prim == GX_LINES || prim == GX_POINTS;
        if (listPrim && last.prim == prim && last.vStart + last.nVerts == vStart) {
            last.nVerts += n;
            return;
        }
    }
    s_arena[s_arenaUsed++] = DlDraw{prim, vStart, n};
    e->nDraws++;
}

// Runs the commands; rec == null draws each command at once, otherwise the
// vertices go to the pool and the draws to rec. 1 done, 0 pool or arena full,
// -1 an unknown opcode.
int RunList(Reader& r, DlEntry* rec)
{
    while (r.p < r.end) {
        const u8 op = r.U8();
        if (op >= 0x80 && op <= 0xBF) {
            // The low three bits choose the vertex format and the rest the primitive: 0x93 is
            // primitive 0x90 with format 3.
            const u32 prim = op & 0xF8u, fmt = op & 7u;
            u32 count = r.U16();
            const u32 vsize = VertexSize(fmt);
            // Computed in 64 bits, and done before decoding because the readers would otherwise
            // pad the missing vertices with zeros.
            if (static_cast<u64>(count) * vsize > static_cast<u64>(r.end - r.p)) {
                // Cut short by the end of the list: nothing of it is drawn.
                r.p = r.end;
                count = 0;
            }
            if (!rec) {
                GXVertex* v = Scratch(count);
                for (u32 i = 0; i < count; i++)
                    DecodeVertex(r, fmt, &v[i], nullptr);
                if (count)
                    GX_Draw(prim, v, count);
                continue;
            }
            // Recorded quads are stored as triangles, 6 vertices for every 4. With 10 vertices
            // that is 10 / 4 * 6 = 12, and the last 2 are dropped.
            const u32 out = prim == GX_QUADS ? count / 4 * 6 : count;
            // Room is checked for the whole command before any of its vertices is written. Earlier
            // commands of the list may already have advanced the pool and arena, so the caller has
            // to rewind both on 0 or -1.
            if (out && (s_poolUsed + static_cast<u64>(out) > kPoolCap || s_arenaUsed + 1 > kArenaCap))
                return 0;
            const u32 start = s_poolUsed;
            if (prim == GX_QUADS) {
                GXVertex q[4];
                for (u32 i = 0; i + 4 <= count; i += 4) {
                    for (auto& v : q)
                        DecodeVertex(r, fmt, &v, rec->maxIdx);
                    GXVertex* d = s_pool + s_poolUsed;
                    // Corners 0 1 2 and 0 2 3, which keeps the quad's winding in both triangles.
                    d[0] = q[0], d[1] = q[1], d[2] = q[2];
                    d[3] = q[0], d[4] = q[2], d[5] = q[3];
                    s_poolUsed += 6;
                }
                GXVertex dropped;
                // Leftover vertices are decoded only to move the reader to the next command.
                for (u32 i = 0; i < count % 4; i++)
                    DecodeVertex(r, fmt, &dropped, rec->maxIdx);
                if (out)
                    RecordDraw(rec, GX_TRIANGLES, start, out);
            } else {
                for (u32 i = 0; i < count; i++)
                    DecodeVertex(r, fmt, &s_pool[s_poolUsed++], rec->maxIdx);
                if (out)
                    RecordDraw(rec, prim, start, out);
            }
            continue;
        }
        // The remaining commands have no effect here and are stepped over. Each length must be
        // exact, or the next payload byte would be taken for an opcode.
        switch (op) {
        case 0x00:
        case 0x48:
            break;
        case 0x08:
            r.Skip(5);
            break;
        case 0x10: {
            // The upper half of the word is the number of data words less one: 0x0003 there means
            // 4 words, so 16 bytes are skipped.
            const u32 n = (r.U32() >> 16) + 1;
            r.Skip(static_cast<size_t>(n) * 4);
            break;
        }
        case 0x20:
        case 0x28:
        case 0x30:
        case 0x38:
        case 0x61:
            r.Skip(4);
            break;
        case 0x40:
            r.Skip(8);
            break;
        default:
            Port_Log("GX: unknown display list opcode 0x%02X", op);
            // In an uncached run the draws before this opcode have already been issued and stay
            // drawn.
            return -1;
        }
    }
    if (rec) {
        rec->lo = reinterpret_cast<uintptr_t>(r.p);
        rec->hi = rec->dl + rec->size - 1;
        for (u32 a = 0; a < GX_VA_COUNT; a++) {
            const u8 kind = rec->state.vcd[a];
            if (kind < 2 || (rec->maxIdx[a] == 0 && rec->state.arrayStride[a] == 0))
                continue;
            if (rec->loAttr < 0 || static_cast<s16>(a) < rec->loAttr)
                rec->loAttr = static_cast<s16>(a);
            if (static_cast<s16>(a) > rec->hiAttr)
                rec->hiAttr = static_cast<s16>(a);
            const u64 arr = rec->state.array[a];
            if (arr) {
                // One past the highest element used: a maxIdx of 9 with a stride of 12 ends 120
                // bytes after the array's base.
                const u64 end = arr + (static_cast<u64>(rec->maxIdx[a]) + 1) * rec->state.arrayStride[a];
                if (arr < rec->lo)
                    rec->lo = arr;
                if (end > rec->hi)
                    rec->hi = end;
            }
        }
    }
    return 1;
}

void RunUncached(const void* cmds, u32 size)
{
    Reader r{static_cast<const u8*>(cmds), static_cast<const u8*>(cmds) + size, 1};
    RunList(r, nullptr);
}

void Replay(const DlEntry& e)
{
    for (u32 i = 0; i < e.nDraws; i++) {
        const DlDraw& d = s_arena[e.drawBase + i];
        GX_Draw(d.prim, s_pool + d.vStart, d.nVerts);
    }
}

// Runs once, while s_mode is -1. A value starting with 0 in ZOLT_NO_DLCACHE leaves the cache on;
// the verify variable counts as set whatever it holds.
void ReadMode()
{
    const char* off = Port_Env("ZOLT_NO_DLCACHE");
    s_mode = off && off[0] && off[0] != '0' ? 0 : 1;
    s_verify = Port_Env("ZOLT_DLVERIFY") != nullptr;
    Port_Log("GX: display-list cache %s%s", s_mode ? "on" : "off", s_verify ? " (verify)" : "");
}

// Allocates on first use, all three blocks or none. On failure s_mode becomes 0, so the cache
// stays off and no allocation is tried again.
bool EnsureCache()
{
    if (s_pool)
        return true;
    s_pool = static_cast<GXVertex*>(std::malloc(sizeof(GXVertex) * kPoolCap));
    s_arena = static_cast<DlDraw*>(std::malloc(sizeof(DlDraw) * kArenaCap));
    s_entry = static_cast<DlEntry*>(std::calloc(kEntries, sizeof(DlEntry)));
    if (!s_pool || !s_arena || !s_entry) {
        std::free(s_pool);
        std::free(s_arena);
        std::free(s_entry);
        s_pool = nullptr;
        s_arena = nullptr;
        s_entry = nullptr;
        s_mode = 0;
        return false;
    }
    CacheReset();
    return true;
}

// Decodes the list again behind the pool's fill and compares it with the entry.
// -1 the fresh decode failed, 0 different, 1 equal.
int Verify(const DlEntry& e, const void* cmds, u32 size)
{
    // Static storage, so it is cleared on each call and Verify can't be nested.
    static DlEntry fresh;
    std::memset(&fresh, 0, sizeof fresh);
    fresh.state = e.state;
    fresh.dl = e.dl;
    fresh.size = size;
    fresh.loAttr = fresh.hiAttr = -1;
    fresh.vtxBase = s_poolUsed;
    fresh.drawBase = s_arenaUsed;
    const u32 poolSave = s_poolUsed, arenaSave = s_arenaUsed;
    Reader r{static_cast<const u8*>(cmds), static_cast<const u8*>(cmds) + size, 1};
    const int res = RunList(r, &fresh);
    int verdict = 1;
    int firstDiff = -1;
    // A full pool or arena ends up here too. That says nothing about the entry, so RunCached keeps
    // it and just runs the list uncached.
    if (res != 1) {
        verdict = -1;
    } else if (fresh.nDraws != e.nDraws) {
        verdict = 0;
    } else {
        for (u32 i = 0; i < e.nDraws; i++) {
            const DlDraw& a = s_arena[e.drawBase + i];
            const DlDraw& b = s_arena[fresh.drawBase + i];
            if (a.prim != b.prim || a.nVerts != b.nVerts ||
                std::memcmp(s_pool + a.vStart, s_pool + b.vStart, sizeof(GXVertex) * a.nVerts) != 0) {
                verdict = 0;
                firstDiff = static_cast<int>(i) + 1;
                break;
            }
        }
    }
    if (verdict == 0)
        Port_Log("GX: DL cache mismatch at %p (draw %d, cached %u draws, fresh %u): dropping", cmds, firstDiff,
                 e.nDraws, fresh.nDraws);
    // Gives back the space of the fresh copy; the next recording overwrites it.
    s_poolUsed = poolSave;
    s_arenaUsed = arenaSave;
    return verdict;
}

void RecomputeSpan()
{
    s_spanLo = ~0ull;
    s_spanHi = 0;
    for (u32 i = 0; i < kEntries; i++) {
        const DlEntry& e = s_entry[i];
        if (!e.used)
            continue;
        if (e.lo < s_spanLo)
            s_spanLo = e.lo;
        if (e.hi > s_spanHi)
            s_spanHi = e.hi;
    }
    s_spanDirty = false;
}


// A cached list recorded for these bytes at this address in this state:
// replayed (or, when verifying finds it stale, run uncached). False: none.
bool RunCached(const void* cmds, u32 size, u32 key, const DlState& st)
{
    const u64 addr = reinterpret_cast<uintptr_t>(cmds);
    for (u32 i = s_head[key & (kBuckets - 1)]; i; i = s_next[i - 1]) {
        DlEntry& e = s_entry[i - 1];
        // An equal hash doesn't prove equal state, so the full snapshot is compared too. The
        // list's bytes take part through the key, which starts from their hash.
        if (e.hash != key || e.size != size || e.dl != addr || std::memcmp(&e.state, &st, sizeof st) != 0)
            continue;
        e.seq = ++s_seq;
        if (s_verify) {
            const int v = Verify(e, cmds, size);
            if (v != 1) {
                // The chain may be changed here only because the function returns without
                // following s_next[i - 1] again.
                if (v == 0)
                    CacheUnlink(i);
                RunUncached(cmds, size);
                return true;
            }
        }
        s_count.hits++;
        Replay(e);
        return true;
    }
    return false;
}

// Notes a miss in the list's diagnostic slot: why it missed (new bytes, another
// state) for the counters. True when its bytes keep changing, so it is run
// uncached: decoding it once per run is cheaper than caching it.
bool NoteMiss(DiagSlot* slot, const DlState& st, u64 addr, u32 size, u32 content)
{
    DiagSlot& d = *slot;
    u32 hFmt, hArr, mtx;
    StateSigs(st, &hFmt, &hArr, &mtx);
    // Same list, new bytes. The first two changes are still recorded; the third makes rebuilds 3
    // and the list is run uncached from then on, until it misses with unchanged bytes.
    if (d.addr == addr && d.size == size && d.hBytes != content) {
        d.hBytes = content, d.hFmt = hFmt, d.hArr = hArr, d.mtx = mtx;
        d.aborts = 0;
        s_count.rebuilt++;
        if (d.rebuilds < 255)
            d.rebuilds++;
        if (d.volatile_ || d.rebuilds > 2) {
            d.volatile_ = 1;
            s_count.skips++;
            return true;
        }
    } else if (d.addr == addr && d.size == size) {
        // Same bytes and same state, yet a miss: its entry is no longer there or was never kept.
        // The bytes have settled, so the change count starts over.
        if (d.hFmt == hFmt && d.hArr == hArr && d.mtx == mtx) {
            s_count.stable++;
            d.volatile_ = 0;
            d.rebuilds = 0;
        } else {
            // Each part of the state that differs is counted on its own.
            s_count.fmt += d.hFmt != hFmt;
            s_count.arr += d.hArr != hArr;
            s_count.mtx += d.mtx != mtx;
            d.hFmt = hFmt, d.hArr = hArr, d.mtx = mtx;
        }
    } else {
        d = DiagSlot{addr, size, content, hFmt, hArr, mtx, 0, 0, 0};
        s_count.first++;
    }
    return false;
}

// A fresh entry for the list, linked into its bucket; the least recently used
// one makes room when all are taken. 0 when none can be had.
u32 NewEntry(u32 key, const DlState& st, u64 addr, u32 size)
{
    if (!s_freeHead) {
        // A linear scan over the entries, made only when the free list is empty. CacheUnlink then
        // puts the victim at its head, where the code below picks it up.
        u32 victim = 0;
        for (u32 i = 0; i < kEntries; i++)
            if (s_entry[i].used && (!victim || s_entry[i].seq < s_entry[victim - 1].seq))
                victim = i + 1;
        if (!victim)
            return 0;
        CacheUnlink(victim);
    }
    const u32 index = s_freeHead;
    s_freeHead = s_next[index - 1];
    DlEntry& e = s_entry[index - 1];
    std::memset(&e, 0, sizeof e);
    e.hash = key;
    e.used = 1;
    // Takes the current count without raising it, so a new entry ranks level with the latest hit.
    e.seq = s_seq;
    e.loAttr = e.hiAttr = -1;
    e.state = st;
    e.size = size;
    e.dl = addr;
    // Where this list's vertices and draws will begin; RecordEntry also returns to these marks if
    // the recording fails.
    e.vtxBase = s_poolUsed;
    e.drawBase = s_arenaUsed;
    const u32 bucket = key & (kBuckets - 1);
    s_next[index - 1] = s_head[bucket];
    s_head[bucket] = index;
    s_numEntries++;
    return index;
}

// Decodes the list into entry `index` and replays it. A list that draws
// nothing or cannot be recorded gives its entry and its pool space back and
// runs uncached; one that aborts again and again is marked volatile, and a
// full pool starts the cache afresh.
void RecordEntry(u32 index, DiagSlot* slot, const void* cmds, u32 size)
{
    DlEntry& e = s_entry[index - 1];
    DiagSlot& d = *slot;
    const u64 addr = reinterpret_cast<uintptr_t>(cmds);
    Reader r{static_cast<const u8*>(cmds), static_cast<const u8*>(cmds) + size, 1};
    const int res = RunList(r, &e);
    if (res == 1 && e.nDraws) {
        e.nLive = s_poolUsed - e.vtxBase;
        d.aborts = 0;
        // While the span is dirty it is left alone, as RecomputeSpan will take this entry in along
        // with the others.
        if (!s_spanDirty) {
            if (e.lo < s_spanLo)
                s_spanLo = e.lo;
            if (e.hi > s_spanHi)
                s_spanHi = e.hi;
        }
        // Even the first run draws from the pool, so GX_FifoBatch recognises its vertices at once.
        Replay(e);
        return;
    }
    const u32 vtxBase = e.vtxBase, drawBase = e.drawBase;
    CacheUnlink(index);
    // Rewinding is valid because this entry was the last to add to the pool and the arena, and
    // none of it has been drawn yet.
    s_poolUsed = vtxBase;
    s_arenaUsed = drawBase;
    s_count.aborts++;
    if (res != 1) {
        if (d.addr == addr && d.size == size) {
            if (d.aborts < 250)
                d.aborts++;
            if (d.aborts > 2)
                d.volatile_ = 1;
        }
        // If both marks are at or below 65536, the list found at least 196608 free places and
        // still didn't fit, so emptying the cache would cost the other entries for little gain.
        if (res == 0 && (vtxBase > 65536 || drawBase > 65536)) {
            CacheReset();
            s_count.resets++;
        }
    }
    // Decodes once more from the start, now drawing as it goes. After a reset the list is not
    // recorded again until its next call.
    RunUncached(cmds, size);
}
} // namespace

// ---------------------------------------------------------------------------

void GX_FifoBegin(u32 prim, u32 vtxfmt, u32 nverts)
{
    s_imm.prim = prim;
    s_imm.fmt = static_cast<int>(vtxfmt & 7);
    s_imm.nverts = nverts;
    const u64 need = static_cast<u64>(nverts) * VertexSize(vtxfmt & 7);
    s_imm.need = static_cast<u32>(need);
    s_imm.have = 0;
    s_imm.active = need != 0;
    if (s_imm.cap < s_imm.need) {
        // The extra 4096 bytes spare a reallocation for each slightly larger draw.
        const u32 cap = s_imm.need + 4096;
        auto* p = static_cast<u8*>(std::realloc(s_imm.buf, cap));
        if (!p)
            Port_Fatal("GX: out of memory for %u immediate bytes", cap);
        s_imm.buf = p;
        s_imm.cap = cap;
    }
}

void GX_FifoWrite(const void* bytes, u32 n)
{
    if (!s_imm.active)
        return;
    // Bytes beyond the draw's size are dropped, so n may overshoot. The write that completes the
    // draw also decodes and issues it.
    const u32 take = n < s_imm.need - s_imm.have ? n : s_imm.need - s_imm.have;
    std::memcpy(s_imm.buf + s_imm.have, bytes, take);
    s_imm.have += take;
    if (s_imm.have < s_imm.need)
        return;
    s_imm.active = 0;
    Reader r{s_imm.buf, s_imm.buf + s_imm.need, 1};
    GXVertex* v = Scratch(s_imm.nverts);
    for (u32 i = 0; i < s_imm.nverts; i++)
        DecodeVertex(r, static_cast<u32>(s_imm.fmt), &v[i], nullptr);
    GX_Draw(s_imm.prim, v, s_imm.nverts);
}

// Runs one display list, from the cache where possible. The list is hashed on each call, hit or
// miss, which is how bytes changed in place are noticed without an invalidation.
void GX_RunCommands(const void* cmds, u32 size)
{
    if (size == 0)
        return;
    if (s_mode < 0)
        ReadMode();
    // The order matters: EnsureCache comes last, so memory is allocated only for a list that can
    // be cached.
    if (s_mode == 0 || size > kMaxCachedList || !EnsureCache()) {
        RunUncached(cmds, size);
        return;
    }

    const u32 content = Fnv(kFnvBasis, cmds, size);
    DlState st;
    Snapshot(&st);
    const u32 key = Fnv(content, &st, sizeof st);
    s_count.hashes++;
    const u64 addr = reinterpret_cast<uintptr_t>(cmds);
    if (RunCached(cmds, size, key, st))
        return;

    s_count.misses++;
    // Address and size alone pick the slot, so a list whose bytes or state changed still finds its
    // own history.
    DiagSlot& d = s_diag[((static_cast<u64>(size) * 0x9E37u) ^ ((addr >> 4) * 0x9E3779B1u)) & (kDiagSlots - 1)];
    if (NoteMiss(&d, st, addr, size, content)) {
        RunUncached(cmds, size);
        return;
    }
    const u32 index = NewEntry(key, st, addr, size);
    if (!index) {
        RunUncached(cmds, size);
        return;
    }
    RecordEntry(index, &d, cmds, size);
}

// Tells whether [v, v + n) lies in the filled part of the pool and, if so, describes the whole
// pool. Vertices below the reported fill stay unchanged until s_poolGen changes, since recordings
// only append and rollbacks never go below it. The result is one shared object, rewritten by the
// next call.
const GXVtxBatch* GX_FifoBatch(const GXVertex* v, u32 n)
{
    if (s_mode != 1 || !s_pool || v < s_pool || v + n > s_pool + s_poolUsed)
        return nullptr;
    s_batch = GXVtxBatch{s_pool, s_poolUsed, kPoolCap, s_poolGen};
    return &s_batch;
}

void Port_InvalidateDisplayLists(const void* p, u32 size)
{
    // The mesh and texture caches are told first, as the early returns below concern only display
    // lists.
    GX_MeshInvalidate(p, size);
    GX_TexInvalidate(p, size);
    // Also keeps the scan away from s_entry before EnsureCache has allocated it.
    if (!s_numEntries || size == 0)
        return;
    if (s_spanDirty)
        RecomputeSpan();
    const u64 lo = reinterpret_cast<uintptr_t>(p), hi = lo + size;
    if ((lo > s_spanLo ? lo : s_spanLo) >= s_spanHi || hi <= s_spanLo)
        return;
    for (u32 i = 0; i < kEntries; i++) {
        const DlEntry& e = s_entry[i];
        if (e.used && e.lo < hi && e.hi >= lo) {
            // Slot i holds entry number i + 1. Each unlink marks the span dirty, but it is
            // recomputed only once, at the next invalidation.
            CacheUnlink(i + 1);
            s_count.drops++;
        }
    }
}

void GX_FifoStats(u32* hit, u32* miss, u32* drop, u32* abort, u32* flush)
{
    *hit = s_count.hits, *miss = s_count.misses, *drop = s_count.drops;
    *abort = s_count.aborts, *flush = s_count.resets;
}

void GX_FifoDiag(u32* first, u32* rebuild, u32* stable, u32* fmt, u32* arr, u32* mtx, u32* skip)
{
    *first = s_count.first, *rebuild = s_count.rebuilt, *stable = s_count.stable;
    *fmt = s_count.fmt, *arr = s_count.arr, *mtx = s_count.mtx, *skip = s_count.skips;
}

// Compares with the total capacity, not with the room left at the moment.
int GX_FifoPoolCapacity(u32 need) { return need <= kPoolCap; }
u32 GX_FifoPoolUsed() { return s_poolUsed; }
