// port_geometry.cpp -- turns the console releases' level-of-detail geometry
// into indexed triangle lists placed in one block per pack, and keeps those
// blocks until their owner is released.
#include "port_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "game_main.h"
#include "pack_hooks.h"
#include "port.h"
#include "port_bytes.h"
#include "sdk_os.h"
#include "port_services.h"

// Both converters reset this on entry, so it describes the latest conversion and is not a running
// total.
PortGeometryStats g_portGeometryStats;

namespace {

// The table is fixed in size: PortGeometry_Keep stops the program when every entry is taken, so a
// released owner must give its entries back.
constexpr u32 kMaxKept = 1024;
// Vertices are numbered 0 to 0x7FFE, so each number fits the 16-bit indices. Both hash maps are
// sized with this limit in mind.
constexpr u32 kMaxVerts = 0x7FFF;
// Four times kMaxVerts. MapSize doubles it again and rounds up, so the largest map has 262144
// slots while a level holds at most 32767 vertices.
constexpr u64 kVertexBoundCap = 131068;
constexpr u32 kMaxDLVerts = 16384;
constexpr u32 kLevelBytes = 24;
constexpr u32 kGroupBytes = 32;

// The table owns the block, not the owner: PortGeometry_Release frees it. A null owner marks a
// free entry.
struct Kept {
    void* owner;
    void* block;
};
Kept s_kept[kMaxKept];
bool s_oomLogged;

// Rounds up to a multiple of 16: 24 gives 32, 32 stays 32, 0 stays 0.
u64 Pad16(u64 n) { return (n + 15) & ~u64(15); }

// Writes a handle into pack or block memory; the cache must relocate it.
void PutHandle(u8* slot, const void* target)
{
    Port_Store32(slot, Port_PtrToHandle(target));
    Qdl_NoteSlot(slot);
}

} // namespace

// Turns a handle into a blob offset when all `len` bytes from it lie in the blob. `off` is written
// on success alone, so callers must not read it after a false answer.
bool GeoBlob::Inside(u32 h, u64 len, u32* off) const
{
    // The subtraction wraps for a handle below the base, which the next test refuses before the
    // offset is used. The sum is 64-bit so a huge length cannot wrap: with size 100, offset 90 and
    // length 16 give 106, and the answer is false.
    const u32 o = h - baseHandle; // handles are linear over the blob
    if (h < baseHandle || u64(o) + len > size)
        return false;
    *off = o;
    return true;
}

// ---------------------------------------------------------------------------
// Shared by both releases: the bone sort, the sizes and the placing.

void LevelOut_Free(LevelOut* lv) { delete lv; }

// A stable counting sort that puts the vertices of bone 0 first, then bone 1 and so on, and
// renumbers the triangles to match. On false some arrays may already be permuted and others not,
// so the level must be thrown away, as both callers do.
bool LevelOut_SortByBone(LevelOut* lv)
{
    const u32 n = lv->numVerts;
    try {
        std::vector<u32> remap(n);
        u32 start[8] = {};
        memset(lv->boneCounts, 0, sizeof lv->boneCounts);
        for (u32 i = 0; i < n; i++)
            lv->boneCounts[lv->bone[i] & 7]++;
        // start[b] is the first new number for bone b. With bones 1, 0, 1 the counts are 1 and 2,
        // the starts 0 and 1, and the three vertices become numbers 1, 0 and 2.
        for (u32 b = 1; b < 8; b++)
            start[b] = start[b - 1] + lv->boneCounts[b - 1];
        for (u32 i = 0; i < n; i++)
            remap[i] = start[lv->bone[i] & 7]++;
        // `per` is the number of elements a vertex has in that array. The result is built in a
        // second vector, since moving in place would overwrite vertices not yet read.
        auto permute = [&](auto& v, u32 per) {
            // Normals and colours are optional; an absent array is an empty vector and must stay
            // empty, because that is how the size and placing steps recognise it.
            if (v.empty())
                return;
            std::remove_reference_t<decltype(v)> out(v.size());
            for (u32 i = 0; i < n; i++)
                memcpy(&out[u64(remap[i]) * per], &v[u64(i) * per], per * sizeof(v[0]));
            v.swap(out);
        };
        permute(lv->pos, 4);
        permute(lv->nrm, 4);
        permute(lv->clr, 4);
        permute(lv->uv, 2);
        permute(lv->bone, 1);
        for (auto& tris : lv->tris)
            for (u16& t : tris)
                t = u16(remap[t]);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Must count exactly what LevelOut_Place writes, since the block is allocated from these sums and
// placing does no bounds checks. A change to either function needs the same change in the other.
u64 LevelOut_Size(const LevelOut* lv)
{
    const u64 n = lv->numVerts;
    // A 32-byte header, 16 bytes per position and 8 per uv, padded. Three vertices take 32 + 48 +
    // 32 = 112 bytes.
    u64 bytes = 32 + 16 * n + Pad16(8 * n);
    if (!lv->clr.empty())
        bytes += Pad16(4 * n);
    if (!lv->nrm.empty())
        bytes += 16 * n;
    // The 2 extra bytes leave at least one zero index after the list, and give an empty group 16
    // bytes of its own to point at. Two triangles take 12 + 2 bytes, padded to 16; eight take 48 +
    // 2, padded to 64.
    for (const auto& tris : lv->tris)
        bytes += Pad16(2 * u64(tris.size()) + 2);
    if (lv->skinned)
        bytes += 32;
    return bytes;
}

// Writes one level at `at` and points the pack's level and group records at it; returns the first
// byte after it. Each part is a multiple of 16 bytes long, so an aligned start keeps every array
// and the next level aligned to 16.
u8* LevelOut_Place(const LevelOut* lv, u8* at)
{
    const u32 n = lv->numVerts;
    u8* header = at;
    // The header has four handles: positions, colours, uvs and normals. Clearing it first leaves
    // zero in the slot of an array the level lacks.
    memset(header, 0, 32);
    u8* p = at + 32;
    PutHandle(header, p);
    memcpy(p, lv->pos.data(), 16 * u64(n));
    p += 16 * u64(n);
    if (!lv->clr.empty()) {
        PutHandle(header + 4, p);
        memcpy(p, lv->clr.data(), 4 * u64(n));
        memset(p + 4 * u64(n), 0, Pad16(4 * u64(n)) - 4 * u64(n));
        p += Pad16(4 * u64(n));
    }
    PutHandle(header + 8, p);
    memcpy(p, lv->uv.data(), 8 * u64(n));
    memset(p + 8 * u64(n), 0, Pad16(8 * u64(n)) - 8 * u64(n));
    p += Pad16(8 * u64(n));
    if (!lv->nrm.empty()) {
        PutHandle(header + 12, p);
        memcpy(p, lv->nrm.data(), 16 * u64(n));
        p += 16 * u64(n);
    }
    // From here the pack's own records are changed: the level's word 12, which named the console's
    // vertex data on GameCube, now names the new header.
    u8* rec = lv->lod;
    Port_Store16(rec, lv->layout);
    PutHandle(rec + 12, header);
    const u32 groups = u32(lv->tris.size());
    u8* groupArray = lv->groups;
    for (u32 g = 0; g < groups; g++) {
        const auto& tris = lv->tris[g];
        const u64 bytes = 2 * u64(tris.size());
        if (bytes)
            memcpy(p, tris.data(), bytes);
        // Clears the closing zero index and the padding in one go; with 12 bytes of indices it
        // clears bytes 12 to 15.
        memset(p + bytes, 0, Pad16(bytes + 2) - bytes);
        u8* gr = groupArray + kGroupBytes * g;
        // The group's word 16 now holds a triangle count. On GameCube it held the display list's
        // byte size and word 28 its handle, so a group must be fully converted before it is
        // placed.
        Port_Store32(gr + 16, u32(tris.size() / 3));
        PutHandle(gr + 28, p);
        p += Pad16(bytes + 2);
    }
    // Eight 32-bit counts, one per bone in bone order. They describe runs of vertices, which holds
    // only because LevelOut_SortByBone has grouped them.
    if (lv->skinned) {
        memcpy(p, lv->boneCounts, 32);
        PutHandle(rec + 16, p);
        p += 32;
    }
    return p;
}

// Takes over the whole list and frees it on success and failure alike; the returned block belongs
// to the caller. Null with `oom` false means there was nothing to place, null with `oom` true that
// the allocation failed.
void* LevelOut_PlaceAll(LevelOut* list, bool* oom)
{
    *oom = false;
    if (!list)
        return nullptr;
    // Starts at 32 because aligning the first level inside the block can use up to 31 bytes.
    u64 total = 32;
    for (const LevelOut* lv = list; lv; lv = lv->next)
        total += LevelOut_Size(lv);
    // Whole 32-byte units, as the heap hands them out: the cleared tail then
    // reaches the end of what the heap gave, whatever it held before.
    total = (total + 31) & ~u64(31);
    // A total past 0x7FFFFFFF takes the same path as a failed allocation, so the cast to 32 bits
    // cannot cut it short.
    u8* block = total <= 0x7FFFFFFF ? static_cast<u8*>(Allocate(u32(total), 0, "")) : nullptr;
    if (!block) {
        *oom = true;
        // The records were not yet pointed at new data, so each level's group count is zeroed to
        // leave no group to walk.
        for (LevelOut* lv = list; lv;) {
            LevelOut* next = lv->next;
            Port_Store16(lv->lod + 2, 0); // not drawn
            LevelOut_Free(lv);
            lv = next;
        }
        return nullptr;
    }
    // The block is reported before LevelOut_Place reports the slots inside it.
    Qdl_NoteBlock(7, block, u32(total));
    u8* at = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(block) + 31) & ~uintptr_t(31));
    // The levels write every byte of their own; the alignment slack round them
    // is cleared, so the block (and the cache file that records it) is the
    // same whatever the heap held before.
    memset(block, 0, size_t(at - block));
    for (LevelOut* lv = list; lv;) {
        // Read before the level is freed below, as the link lives in the level itself.
        LevelOut* next = lv->next;
        at = LevelOut_Place(lv, at);
        LevelOut_Free(lv);
        lv = next;
    }
    memset(at, 0, size_t(block + total - at));
    return block;
}

// ---------------------------------------------------------------------------
// GameCube levels.

namespace {

// A view into the blob that owns nothing. Counts are in elements, not bytes, and `clr` and `nrm`
// are null when the buffer has no such array.
struct VertexBuffer {
    const u8* data;
    u32 numPos, numUV, numClr, numNrm;
    const u8 *pos, *uv, *clr, *nrm;
};

// The array that starts at `start` ends at the next larger start, or at the
// data's end.
u32 ArrayEnd(u32 start, const u32 (&starts)[3], u32 dataSize)
{
    // With positions ending at 120, colours at 200, no normals (0) and 240 bytes of data, the uvs
    // starting at 120 end at 200 and the colours at 240. A zero start is never above another
    // start, so absent arrays drop out.
    u32 end = dataSize;
    for (u32 s : starts)
        if (s > start && s < end)
            end = s;
    return end;
}

// Reads a 16-byte header: the size of the positions, the starts of colours and normals, and the
// size of the data. Starts count from the end of the header; positions lie at 0 and uvs follow
// them directly.
bool ReadVertexBuffer(const GeoBlob& b, u32 handle, VertexBuffer* vb)
{
    u32 off;
    if (!b.Inside(handle, 16, &off))
        return false;
    const u8* h = b.base + off;
    const u32 posSize = Port_Load32(h), clrStart = Port_Load32(h + 4), nrmStart = Port_Load32(h + 8), dataSize = Port_Load32(h + 12);
    // Keeping each start within dataSize is what stops the size subtractions below from wrapping
    // and giving enormous element counts.
    if (u64(off) + 16 + dataSize > b.size || posSize % 12 || dataSize < posSize || dataSize < clrStart ||
        dataSize < nrmStart)
        return false;
    const u32 starts[3] = {posSize, clrStart, nrmStart};
    const u8* d = h + 16;
    vb->data = d;
    vb->pos = d;
    vb->numPos = posSize / 12;
    vb->uv = d + posSize;
    vb->numUV = (ArrayEnd(posSize, starts, dataSize) - posSize) / 8;
    vb->clr = clrStart ? d + clrStart : nullptr;
    vb->numClr = clrStart ? (ArrayEnd(clrStart, starts, dataSize) - clrStart) / 4 : 0;
    vb->nrm = nrmStart ? d + nrmStart : nullptr;
    vb->numNrm = nrmStart ? (ArrayEnd(nrmStart, starts, dataSize) - nrmStart) / 12 : 0;
    return true;
}

// Display lists are still big-endian here, unlike the record fields read with Port_Load16. Going
// byte by byte also allows the odd addresses that 7-byte vertices produce.
u16 BE16(const u8* p) { return u16(p[0] << 8 | p[1]); }

// An open-addressing hash table: keys[i] and values[i] belong together, key 0 means a free slot,
// and the size is a power of two so that `mask` (size - 1) can wrap a slot number.
struct VertexMap {
    std::vector<u64> keys;
    std::vector<u16> values;
    u64 mask;
};

/** One level's conversion: its blob, vertex buffer and groups, and the vertices it has made so far. */
struct LevelConvert {
    const GeoBlob& b;
    const VertexBuffer& vb;
    u8* groups;
    LevelOut* lv;
    bool skinned;
    // Settled for the whole level, not per group: each new vertex is added to every array the
    // level has, which keeps all of them numVerts long even when lit and unlit groups are mixed.
    bool hasNrm, hasClr;
    VertexMap map;
    std::vector<u16> cmd; // the current command's vertices, as numbers in the level's list
};

/**
 * Every group's display list lies in the blob; the vertex map's size, twice
 * the most vertices the lists can name (capped), in `mapSize`.
 */
const char* MapSize(const GeoBlob& b, const u8* groups, u32 numGroups, u64* mapSize)
{
    u64 bound = 0;
    for (u32 g = 0; g < numGroups; g++) {
        const u8* gr = groups + kGroupBytes * g;
        u32 dlOff;
        if (!b.Inside(Port_Load32(gr + 28), Port_Load32(gr + 16), &dlOff))
            return "a display list outside the blob";
        // A vertex takes at least 6 bytes, so this never undercounts. One 600-byte list gives 101,
        // and the map then gets 256 slots, the first power of two from 64 up that reaches 202.
        bound += Port_Load32(gr + 16) / 6 + 1;
    }
    if (bound > kVertexBoundCap)
        bound = kVertexBoundCap;
    *mapSize = 64;
    while (*mapSize < 2 * bound)
        *mapSize *= 2;
    return nullptr;
}

/** The vertex's number in the level's list, added there on its first use. */
const char* MapVertex(LevelConvert& c, bool lit, u32 bone, u32 pi, u32 ci, u32 ti, u16* number)
{
    VertexMap& map = c.map;
    LevelOut* lv = c.lv;
    // Bit 63 keeps a real key from being 0, the free mark. The index `ci` names a normal in a lit
    // group and a colour in an unlit one, so `lit` must be in the key or two different vertices
    // could be merged.
    const u64 key = u64(1) << 63 | u64(lit) << 56 | u64(bone) << 48 | u64(pi) << 32 | u64(ci) << 16 | ti;
    // Slots come from the upper bits of the product, where the multiplication mixes best. Probing
    // is certain to reach the key or a free slot, because the map is never more than half full.
    u64 slot = ((key * 0x9E3779B97F4A7C15ull) >> 40) & map.mask;
    while (map.keys[slot] && map.keys[slot] != key)
        slot = (slot + 1) & map.mask;
    if (!map.keys[slot]) {
        if (lv->numVerts >= kMaxVerts)
            return "more than 0x7FFF vertices";
        const u32 n = lv->numVerts++;
        map.keys[slot] = key;
        map.values[slot] = u16(n);
        float xyz[3], st[2];
        memcpy(xyz, c.vb.pos + 12 * u64(pi), 12);
        memcpy(st, c.vb.uv + 8 * u64(ti), 8);
        lv->pos.insert(lv->pos.end(), {xyz[0], xyz[1], xyz[2], 0.0f});
        lv->uv.insert(lv->uv.end(), {st[0], st[1]});
        lv->bone.push_back(u8(bone));
        float nrm[3] = {0, 0, 0};
        u8 rgba[4] = {255, 255, 255, 255};
        // In a level with both arrays, a lit vertex gets its normal and stays white, while an
        // unlit one gets its colour and a zero normal.
        if (lit && c.hasNrm)
            memcpy(nrm, c.vb.nrm + 12 * u64(ci), 12);
        if (!lit && c.hasClr)
            memcpy(rgba, c.vb.clr + 4 * u64(ci), 4);
        if (c.hasNrm)
            lv->nrm.insert(lv->nrm.end(), {nrm[0], nrm[1], nrm[2], 0.0f});
        if (c.hasClr)
            lv->clr.insert(lv->clr.end(), rgba, rgba + 4);
    }
    *number = map.values[slot];
    return nullptr;
}

/** A command's `count` vertices of `vsize` bytes, each checked against its arrays and mapped, into c.cmd. */
const char* ReadCommandVertices(LevelConvert& c, const u8* v, u32 count, u32 vsize, bool lit, bool hasMtx)
{
    const VertexBuffer& vb = c.vb;
    c.cmd.clear();
    for (u32 k = 0; k < count; k++, v += vsize) {
        u32 bone = 0;
        const u8* q = v;
        if (hasMtx) {
            // GX numbers matrices by row, three rows to a matrix: byte 6 is bone 2, byte 21 is
            // bone 7 and byte 24 would be bone 8, which is refused.
            bone = *q++ / 3u;
            if (bone > 7)
                return "a bone past 8";
        }
        const u32 pi = BE16(q), ci = BE16(q + 2), ti = BE16(q + 4);
        // `ci` is checked against the array this vertex will read and no other. Without that array
        // its value is unused and may be anything. MapVertex relies on these checks and does none
        // itself.
        if (pi >= vb.numPos || ti >= vb.numUV || (lit && c.hasNrm && ci >= vb.numNrm) ||
            (!lit && c.hasClr && ci >= vb.numClr))
            return "an index out of its array";
        u16 n;
        if (const char* why = MapVertex(c, lit, bone, pi, ci, ti, &n))
            return why;
        c.cmd.push_back(n);
    }
    return nullptr;
}

/** The triangles of a list, strip (every other one turned) or fan of the command's vertices. */
void AddTriangles(std::vector<u16>& tris, const std::vector<u16>& cmd, u32 count, bool list, bool strip)
{
    if (list) {
        // One or two vertices left over at the end of a list make no triangle.
        for (u32 k = 0; k + 3 <= count; k += 3)
            tris.insert(tris.end(), {cmd[k], cmd[k + 1], cmd[k + 2]});
    } else if (strip) {
        // Swapping the first two corners of every second triangle keeps one winding along the
        // strip. Vertices 0 to 4 give (0,1,2), (2,1,3) and (2,3,4).
        for (u32 k = 2; k < count; k++) {
            if (k % 2 == 0)
                tris.insert(tris.end(), {cmd[k - 2], cmd[k - 1], cmd[k]});
            else
                tris.insert(tris.end(), {cmd[k - 1], cmd[k - 2], cmd[k]});
        }
    } else {
        // Vertices 0 to 3 give (0,1,2) and (0,2,3); fewer than three give nothing.
        for (u32 k = 2; k < count; k++)
            tris.insert(tris.end(), {cmd[0], cmd[k - 1], cmd[k]});
    }
}

/** Group g's display list: triangles, strips and fans only, each command whole inside the list. */
const char* ConvertGroup(LevelConvert& c, u32 g)
{
    const u8* gr = c.groups + kGroupBytes * g;
    const u16 flags = Port_Load16(gr + 2);
    // Lit groups index normals and may carry a matrix byte, the others index colours. A wrong
    // answer here would shift the vertex size and misread the whole list.
    const bool lit = (flags & 0x16) && !(flags & 0x81);
    const bool hasMtx = lit && c.skinned;
    const u32 vsize = hasMtx ? 7 : 6;
    u32 dlOff;
    // The result can be ignored, since MapSize has already checked this same range for every group
    // of the level.
    c.b.Inside(Port_Load32(gr + 28), Port_Load32(gr + 16), &dlOff);
    const u8* dl = c.b.base + dlOff;
    const u32 dlSize = Port_Load32(gr + 16);
    auto& tris = c.lv->tris[g];
    for (u32 p = 0; p < dlSize;) {
        const u8 op = dl[p];
        // A zero byte is a GX no-op, as used to pad a list, and is one byte long.
        if (!op) {
            p++;
            continue;
        }
        // The upper five bits of the opcode choose the primitive; the lower three choose a vertex
        // format and are ignored.
        const bool list = (op & 0xF8) == 0x90, strip = (op & 0xF8) == 0x98, fan = op >= 0xA0 && op <= 0xA7;
        if (!list && !strip && !fan)
            return "a display-list command other than triangles, strips, fans";
        if (u64(p) + 3 > dlSize)
            return "a display-list command other than triangles, strips, fans";
        const u32 count = BE16(dl + p + 1);
        // Checked before a vertex is read, in 64 bits so the product cannot wrap. A strip of 4
        // six-byte vertices needs 3 + 24 = 27 bytes from the opcode on.
        if (count > kMaxDLVerts || u64(p) + 3 + u64(count) * vsize > dlSize)
            return "a display-list command other than triangles, strips, fans";
        if (const char* why = ReadCommandVertices(c, dl + p + 3, count, vsize, lit, hasMtx))
            return why;
        AddTriangles(tris, c.cmd, count, list, strip);
        p += 3 + count * vsize;
    }
    return nullptr;
}

// Builds a LevelOut from one level without writing to the blob, so a failed level keeps its old
// record. Returns null on success and otherwise the reason; `out` is set on success alone.
const char* ConvertLevel(const GeoBlob& b, u8* rec, bool skinned, LevelOut** out)
{
    const u32 numGroups = Port_Load16(rec + 2);
    u32 groupsOff;
    VertexBuffer vb;
    if (!b.Inside(Port_Load32(rec + 8), u64(numGroups) * kGroupBytes, &groupsOff) || !ReadVertexBuffer(b, Port_Load32(rec + 12), &vb))
        return "groups or vertex buffer outside the blob";
    u8* groups = b.base + groupsOff;
    u64 mapSize;
    if (const char* why = MapSize(b, groups, numGroups, &mapSize))
        return why;

    LevelOut* lv = new (std::nothrow) LevelOut;
    if (!lv)
        return "out of memory";
    // Frees the level on each early return below, until release() hands it to the caller.
    std::unique_ptr<LevelOut> hold(lv);
    LevelConvert c{b, vb, groups, lv, skinned, vb.nrm != nullptr, vb.clr != nullptr};
    try {
        c.map.keys.assign(mapSize, 0);
        c.map.values.assign(mapSize, 0);
        c.map.mask = mapSize - 1;
        lv->tris.resize(numGroups);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    }
    lv->lod = rec;
    lv->groups = groups;
    lv->skinned = skinned;
    lv->layout = PORT_LAYOUT_INDEXED;
    try {
        for (u32 g = 0; g < numGroups; g++)
            if (const char* why = ConvertGroup(c, g))
                return why;
    } catch (const std::bad_alloc&) {
        return "out of memory";
    }
    if (!lv->numVerts)
        return "a level with no vertex";
    if (skinned && !LevelOut_SortByBone(lv))
        return "out of memory sorting by bone";
    *out = hold.release();
    return nullptr;
}

// One flag per word of the blob: whether the pack lists it as a pointer slot.
bool MarkSlots(u32 size, const u32* pointers, u32 numPointers, std::vector<u8>* slot)
{
    try {
        // One byte per whole word; a partial word at the blob's end gets none. The converters test
        // slots up to 12 bytes past a candidate, which the 64 bytes they require keep in range.
        slot->assign(size / 4, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (u32 i = 0; i < numPointers; i++) {
        const u32 at = PackTable_Word(pointers, i);
        // Entries that are misaligned or past the end are skipped, not treated as an error.
        if (at % 4 == 0 && u64(at) + 4 <= size)
            (*slot)[at / 4] = 1;
    }
    return true;
}

void LogStats(const char* release)
{
    const PortGeometryStats& s = g_portGeometryStats;
    if (!s.geoms)
        return;
    // The variable only has to be set; its value is not looked at.
    const char* env = getenv("ZOLT_GEOMLOG");
    if (!env)
        return;
    Port_Log("geometry: %u %s geometries (%u skinned), %u levels converted, %u "
             "shadow, %u not converted (not "
             "drawn)%s%s",
             s.geoms, release, s.skinned, s.levels, s.shadow, s.failed, s.why ? ": last for " : "", s.why ? s.why : "");
}

} // namespace

// Finds geometry by scanning the blob word by word, converts each level, then places them all in
// one block. Pointer words must already be handles, since they are compared with the blob's base
// handle. The caller gets the block, or null when nothing was converted or memory ran out.
void* PortGeometry_ConvertGC(u8* base, u32 size, const u32* pointers, u32 numPointers, const DataPackPair*, u32)
{
    g_portGeometryStats = PortGeometryStats{};
    if (!base || size < 64)
        return nullptr;
    GeoBlob b{base, size, Port_PtrToHandle(base)};
    std::vector<u8> slot;
    if (!MarkSlots(size, pointers, numPointers, &slot))
        return nullptr;
    LevelOut* head = nullptr;
    LevelOut** tail = &head;
    PortGeometryStats& s = g_portGeometryStats;
    for (u32 i = 0; u64(i) + 64 <= size; i += 4) {
        const u8* h = base + i;
        // The leading halfword alone could occur in any data, so the words at 8 and 12 must also
        // be listed as pointers before this counts as a record.
        if (Port_Load16(h) != 0x2003 || !slot[(i + 8) / 4] || !slot[(i + 12) / 4])
            continue;
        const u32 levels = Port_Load16(h + 2);
        u32 table;
        if (levels < 1 || levels > 8 || !b.Inside(Port_Load32(h + 8), u64(levels) * kLevelBytes, &table))
            continue;
        const bool skinned = Port_Load16(h + 4) != 0;
        s.geoms++;
        s.skinned += skinned;
        for (u32 l = 0; l < levels; l++) {
            u8* rec = base + table + kLevelBytes * l;
            const u32 numGroups = Port_Load16(rec + 2);
            u32 groups;
            // Requiring the GX layout also prevents converting a level twice when two records
            // share it, because a converted level is marked as indexed straight away below.
            if (Port_Load16(rec) != PORT_LAYOUT_GX || numGroups < 1 || numGroups > 1024 ||
                !b.Inside(Port_Load32(rec + 8), u64(numGroups) * kGroupBytes, &groups))
                continue;
            // The first group's flag decides for the whole level; a shadow level is counted and
            // left as it is.
            if (Port_Load16(base + groups + 2) & 0x4000) {
                s.shadow++;
                continue;
            }
            LevelOut* lv = nullptr;
            if (const char* why = ConvertLevel(b, rec, skinned, &lv)) {
                s.failed++;
                s.why = why;
                continue;
            }
            s.levels++;
            Port_Store16(rec, PORT_LAYOUT_INDEXED);
            *tail = lv;
            // `tail` points at the last `next` link, so levels are placed in blob order.
            tail = &lv->next;
        }
    }
    LogStats("GameCube");
    bool oom;
    void* block = LevelOut_PlaceAll(head, &oom);
    if (oom && !s_oomLogged) {
        s_oomLogged = true;
        Port_Log("geometry: out of memory converting a pack, some models won't draw");
    }
    return block;
}

// Hands a block to the table under `owner`. One owner may keep several blocks, each in its own
// entry, and a null block is ignored, so a converter's result can be passed on untested.
void PortGeometry_Keep(void* owner, void* block)
{
    if (!block)
        return;
    for (Kept& k : s_kept)
        if (!k.owner) {
            k = Kept{owner, block};
            return;
        }
    Port_Fatal("PortGeometry_Keep: more than %u kept blocks", kMaxKept);
}

// Finds the owner's kept block that contains handle `h` and gives the bounds of that heap block.
// `begin` and `end` are untouched when the answer is false.
bool PortGeometry_KeptRange(const void* owner, u32 h, u32* begin, u32* end)
{
    for (const Kept& k : s_kept) {
        const u8 *lo, *hi;
        if (k.owner != owner || !k.block || !Port_HeapBlockAt(k.block, &lo, &hi))
            continue;
        // `hi` is one past the block, so the handle is taken from the last byte inside it and one
        // is added.
        const u32 b = Port_PtrToHandle(lo), e = Port_PtrToHandle(hi - 1) + 1;
        if (h >= b && h < e) {
            *begin = b;
            *end = e;
            return true;
        }
    }
    return false;
}

bool PortGeometry_KeptHolds(const void* owner, u32 h, u64 bytes)
{
    u32 begin, end;
    // The range test has shown h < end, so the subtraction cannot wrap: 16 bytes before the end, a
    // length of 16 passes and 17 fails.
    return PortGeometry_KeptRange(owner, h, &begin, &end) && bytes <= end - h;
}

// Frees every block kept under this owner, not just the first. An entry is cleared before its
// block is freed, so the table does not name freed memory.
void PortGeometry_Release(void* owner)
{
    for (Kept& k : s_kept)
        if (k.owner == owner && k.block) {
            void* block = k.block;
            k = Kept{};
            Deallocate(block);
        }
}

// ---------------------------------------------------------------------------
// PS2 levels: DMA packets of VIF codes unpacking vertex batches for the vector
// unit, each batch opened by a GIF tag.

namespace {

constexpr u32 kMaxBatches = 64;
// A power of two for the mask, and more than twice kMaxVerts, so the map is at most half full and
// a probe always ends at a free slot.
constexpr u32 kPS2MapSlots = 65536;
constexpr u32 kNoTriangle = 0x8000; // in a position's fourth word

// What the unpacks since the last GIF tag have named. The pointers lead into the packet, and each
// array keeps its own count, which BatchTriangles compares with the number of positions.
struct PS2Batch {
    u32 count = 0, prim = 0, numUV = 0, numNrm = 0, numCol = 0;
    const u8 *pos = nullptr, *uv = nullptr, *nrm = nullptr, *col = nullptr;
    bool hasPos = false, hasUV = false;
};

// Made once and emptied after each level through `used`, so no level pays
// for clearing all of it (conversions run under the giant lock).
struct PS2Map {
    std::vector<u32> hash; // 0: empty
    std::vector<u16> index;
    std::vector<u32> used; // the slots taken
    // Clearing `hash` is enough, because `index` is read only where the hash is not 0.
    void Empty()
    {
        for (u32 s : used)
            hash[s] = 0;
        used.clear();
    }
};

// A level on its way to the block, with what only the PS2 needs beside it.
struct PS2Level {
    LevelOut* lv;
    // Runs parallel to the level's triangle lists: entry t belongs to the three indices from 3 *
    // t. OrientStrips needs it to turn a strip as a whole.
    std::vector<std::vector<u32>> strips; // per group, one strip number per triangle
    PS2Map& map;
    bool skinned;
    // Batch vertices the conversion may still read: packets named again and
    // again (a skinned group's pairs, groups sharing a packet) would grow the
    // triangle lists past anything the pack holds.
    u64& vertexBudget;
    bool nrmBatches = false, colBatches = false;
    u32 nextStrip = 0; // the group's last strip number
};

// Takes the running hash as `h`, so several pieces can be chained; start with kFnvBasis.
u32 Fnv1a(u32 h, const void* data, size_t n)
{
    const u8* p = static_cast<const u8*>(data);
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 16777619u;
    return h;
}
constexpr u32 kFnvBasis = 2166136261u;

// Stretches a colour whose full value is 128 to 0..255: 64 gives 128 + 1 = 129, 127 gives 255, and
// 128 would give 258 and is held at 255.
u8 ScaleColour(u8 v) { return u8(std::min(255, 2 * v + v / 64)); }
// Reaches full alpha at 63 (252 + 3 = 255); 32 gives 128 + 2 = 130.
u8 ScaleAlpha(u8 a) { return u8(std::min(255, 4 * a + a / 16)); }

// Appends a triangle, with a new strip number when `fresh`.
void AddTriangle(PS2Level& L, u32 group, u16 a, u16 b, u16 c, bool fresh)
{
    if (fresh)
        L.nextStrip++;
    L.lv->tris[group].insert(L.lv->tris[group].end(), {a, b, c});
    L.strips[group].push_back(L.nextStrip);
}

// The vertex number of one batch vertex, added when new.
const char* BatchVertex(PS2Level& L, const PS2Batch& bt, u32 v, const u8* bones, u16* out)
{
    // PS2 batches carry whole vertices and no indices, so equal ones are found by value: position,
    // uv, normal, colour and bone must all match byte for byte.
    LevelOut* lv = L.lv;
    float pos[4] = {0, 0, 0, 0}, uv[2], nrm[4] = {0, 0, 0, 0};
    u8 clr[4] = {255, 255, 255, 255};
    // Only 12 of the 16 bytes are copied. The fourth word holds the strip flag and matrix slot,
    // and copying it would split vertices that are otherwise equal.
    memcpy(pos, bt.pos + 16 * u64(v), 12);
    memcpy(uv, bt.uv + 8 * u64(v), 8);
    if (bt.nrm) {
        memcpy(nrm, bt.nrm + 12 * u64(v), 12);
    } else {
        const u8* c = bt.col + 4 * u64(v);
        clr[0] = ScaleColour(c[0]);
        clr[1] = ScaleColour(c[1]);
        clr[2] = ScaleColour(c[2]);
        clr[3] = ScaleAlpha(c[3]);
    }
    u8 bone = 0;
    if (L.skinned) {
        // Bit 15 flags the vertex, not its slot; -1 has every bit set anyway.
        u32 w = Port_Load32(bt.pos + 16 * u64(v) + 12);
        if (w != 0xFFFFFFFFu)
            w &= ~kNoTriangle;
        // Slots -1, 0 and 1 pick bones[0], bones[1] and bones[2]. A word of 0x8001 loses its flag
        // and becomes slot 1, hence bones[2].
        const s32 slot = s32(w);
        if (slot < -1 || slot > 1 || bones[slot + 1] > 7)
            return "a PS2 matrix slot without a bone";
        bone = bones[slot + 1];
    }
    u32 h = Fnv1a(kFnvBasis, pos, 16);
    h = Fnv1a(h, uv, 8);
    h = Fnv1a(h, nrm, 16);
    h = Fnv1a(h, clr, 4);
    // The low bit is forced on because a hash of 0 marks a free slot.
    h = ((bone ^ h) * 16777619u) | 1;
    for (u32 s = h & (kPS2MapSlots - 1);; s = (s + 1) & (kPS2MapSlots - 1)) {
        if (!L.map.hash[s]) {
            if (lv->numVerts >= kMaxVerts)
                return "more than 0x7FFF vertices";
            const u32 n = lv->numVerts++;
            L.map.hash[s] = h;
            L.map.index[s] = u16(n);
            L.map.used.push_back(s);
            lv->pos.insert(lv->pos.end(), pos, pos + 4);
            lv->uv.insert(lv->uv.end(), uv, uv + 2);
            lv->nrm.insert(lv->nrm.end(), nrm, nrm + 4);
            lv->clr.insert(lv->clr.end(), clr, clr + 4);
            lv->bone.push_back(bone);
            *out = u16(n);
            return nullptr;
        }
        const u32 i = L.map.index[s];
        // The stored hash is a quick filter; the full comparison makes sure a collision costs
        // another probe and not a wrong merge.
        if (L.map.hash[s] == h && !memcmp(&lv->pos[4 * i], pos, 16) && !memcmp(&lv->uv[2 * i], uv, 8) &&
            !memcmp(&lv->nrm[4 * i], nrm, 16) && !memcmp(&lv->clr[4 * i], clr, 4) && lv->bone[i] == bone) {
            *out = u16(i);
            return nullptr;
        }
    }
}

const char* BatchTriangles(PS2Level& L, u32 group, const PS2Batch& bt, const u8* bones)
{
    // Exactly one of normals and colours must be present, and each array must cover every
    // position, because BatchVertex reads them without further checks.
    if (!bt.hasPos || !bt.count || !bt.hasUV || (bt.nrm != nullptr) == (bt.col != nullptr) || bt.numUV < bt.count ||
        (bt.nrm && bt.numNrm < bt.count) || (bt.col && bt.numCol < bt.count))
        return "a PS2 batch without positions, uvs and one of normals/colours";
    if (bt.prim != 3 && bt.prim != 4)
        return "a PS2 GIF primitive other than strips and lists";
    if (bt.count > L.vertexBudget)
        return "PS2 packets naming more vertices than the pack holds";
    // The budget is shared by all levels of the pack, and what a failed level has used is not
    // given back.
    L.vertexBudget -= bt.count;
    (bt.nrm ? L.nrmBatches : L.colBatches) = true;
    u16 prev[2] = {0, 0};
    u32 run = 0; // triangles since the last break
    for (u32 v = 0; v < bt.count; v++) {
        u16 n;
        if (const char* why = BatchVertex(L, bt, v, bones, &n))
            return why;
        // In a list every third vertex closes a triangle, and each triangle counts as a strip of
        // its own.
        if (bt.prim == 3) {
            if (v % 3 == 2)
                AddTriangle(L, group, prev[0], prev[1], n, true);
        } else if (Port_Load32(bt.pos + 16 * u64(v) + 12) & kNoTriangle) {
            run = 0;
        } else if (v < 2) {
            return "a PS2 strip that doesn't start with two no-triangle vertices";
        } else {
            // The winding alternates from the last break, not from the batch's start. If vertices
            // 0, 1, 4 and 5 of seven are flagged, the triangles are (0,1,2), (2,1,3) and (4,5,6),
            // the last with a new strip number.
            if (run % 2 == 0)
                AddTriangle(L, group, prev[0], prev[1], n, run == 0);
            else
                AddTriangle(L, group, prev[1], prev[0], n, false);
            run++;
        }
        prev[0] = prev[1];
        prev[1] = n;
    }
    return nullptr;
}

// Reads one DMA packet's batches and turns each into triangles.
const char* ReadDMAPacket(const GeoBlob& b, PS2Level& L, u32 group, u32 handle, const u8* bones)
{
    u32 off;
    if (!b.Inside(handle, 16, &off))
        return "a PS2 group packet outside the blob";
    const u32 tag = Port_Load32(b.base + off);
    // The tag counts the 16-byte units after itself, so a count of 3 means 64 bytes in all. The
    // first range check covers the tag alone; the full size can be checked only once the tag has
    // been read.
    const u64 bytes = (u64(tag & 0xFFFF) + 1) * 16;
    if (((tag >> 28) & 7) != 6)
        return "a PS2 DMA tag other than RET";
    if (!b.Inside(handle, bytes, &off))
        return "a PS2 group packet outside the blob";
    const u8* p = b.base + off;
    // The VIF codes begin in the upper half of the 16-byte DMA tag.
    u64 at = 8;
    u32 cycle = 0, batches = 0;
    PS2Batch bt;
    bool open = false;
    while (at + 4 <= bytes) {
        const u32 code = Port_Load32(p + at);
        at += 4;
        const u32 cmd = (code >> 24) & 0x7F, imm = code & 0xFFFF;
        // A count field of 0 means 256.
        const u32 num = ((code >> 16) & 0xFF) ? (code >> 16) & 0xFF : 256;
        if (cmd == 0x00 || cmd == 0x02 || cmd == 0x03 || cmd == 0x17)
            continue;
        if (cmd == 0x01) {
            cycle = imm;
            continue;
        }
        // The bytes of data after the code. An unpack has 1 to 4 components of 4, 2 or 1 bytes, or
        // one 2-byte packed form, rounded up to 4: five vertices take 60 bytes with 0x68 and 20
        // with 0x6E.
        u64 skip;
        if (cmd == 0x20)
            skip = 4;
        else if (cmd == 0x30 || cmd == 0x31)
            skip = 16;
        else if (cmd >= 0x60)
            skip = (u64(num) * ((cmd & 3) == 3 ? 2 : (((cmd >> 2) & 3) + 1) * (4 >> (cmd & 3))) + 3) & ~u64(3);
        else
            return "a PS2 VIF command other than NOP, OFFSET, BASE, MSCNT";
        if (at + skip > bytes)
            return "a PS2 VIF code running past its packet";
        const u8* data = p + at;
        at += skip;
        if (cmd < 0x60)
            continue;
        const u32 dest = imm & 0x3FF;
        // Address 0 receives the GIF tag, which opens a batch. The batch before it is complete at
        // this point and is turned into triangles before `bt` is reset.
        if (dest == 0) {
            if (cycle != 0x0404 || cmd != 0x6C || num != 1)
                return "a PS2 unpack other than a GIF tag, positions, uvs, normals or colours";
            if (open)
                if (const char* why = BatchTriangles(L, group, bt, bones))
                    return why;
            if (++batches > kMaxBatches)
                return "more than 64 PS2 batches in a packet";
            u64 gif;
            memcpy(&gif, data, 8);
            bt = PS2Batch{};
            // The low three bits of the tag's primitive field: 3 is a triangle list, 4 a strip.
            bt.prim = u32(gif >> 47) & 7;
            open = true;
            continue;
        }
        // This cycle writes one unit and skips two, so positions, uvs and normals or colours,
        // starting at 1, 2 and 3, interleave without overwriting each other.
        if (!open || cycle != 0x0103)
            return "a PS2 unpack other than a GIF tag, positions, uvs, normals or colours";
        if (dest == 1 && cmd == 0x6C) {
            bt.pos = data;
            bt.count = num;
            bt.hasPos = true;
        } else if (dest == 2 && cmd == 0x64) {
            bt.uv = data;
            bt.numUV = num;
            bt.hasUV = true;
        } else if (dest == 3 && cmd == 0x68) {
            bt.nrm = data;
            bt.numNrm = num;
        } else if (dest == 3 && cmd == 0x6E) {
            bt.col = data;
            bt.numCol = num;
        } else {
            return "a PS2 unpack other than a GIF tag, positions, uvs, normals or colours";
        }
    }
    // The last batch has no following GIF tag to close it.
    if (open)
        return BatchTriangles(L, group, bt, bones);
    return nullptr;
}

// Turns each strip whose edges run the same way as its neighbours' and whose
// faces point against their vertex normals (throws bad_alloc).
void OrientStrips(PS2Level& L, u32* flipped)
{
    LevelOut* lv = L.lv;
    const u32 n = lv->numVerts;
    // Maps each vertex to the first one at the same position. Vertices split by uv, normal or
    // colour would otherwise hide that two strips share an edge.
    std::vector<u32> posNum(n);
    u64 cap = 1;
    while (cap < 2 * u64(n))
        cap *= 2;
    std::vector<u32> table(cap, ~0u);
    for (u32 v = 0; v < n; v++) {
        const float* xyz = &lv->pos[4 * u64(v)];
        for (u64 s = Fnv1a(kFnvBasis, xyz, 12) & (cap - 1);; s = (s + 1) & (cap - 1)) {
            if (table[s] == ~0u) {
                table[s] = v;
                posNum[v] = v;
                break;
            }
            if (!memcmp(&lv->pos[4 * u64(table[s])], xyz, 12)) {
                posNum[v] = table[s];
                break;
            }
        }
    }
    // A directed edge from p to q; the direction is what tells the winding of the triangle it came
    // from.
    struct Edge {
        u32 p, q, strip;
        bool operator<(const Edge& o) const
        {
            return p != o.p ? p < o.p : q != o.q ? q < o.q : strip < o.strip;
        }
        bool operator==(const Edge& o) const { return p == o.p && q == o.q && strip == o.strip; }
    };
    std::vector<Edge> edges;
    for (size_t g = 0; g < lv->tris.size(); g++) {
        auto& tris = lv->tris[g];
        const auto& strips = L.strips[g];
        const size_t numTris = tris.size() / 3;
        edges.clear();
        for (size_t t = 0; t < numTris; t++)
            for (u32 k = 0; k < 3; k++)
                edges.push_back(Edge{posNum[tris[3 * t + k]], posNum[tris[3 * t + (k + 1) % 3]], strips[t]});
        std::sort(edges.begin(), edges.end());
        // Each strip counts once per directed edge, however many of its triangles repeat it.
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        // How many edges p -> q strips other than `strip` have.
        auto others = [&](u32 p, u32 q, u32 strip) {
            // Strip numbers start at 1, so 0 sorts before every entry with this p and q.
            auto lo = std::lower_bound(edges.begin(), edges.end(), Edge{p, q, 0});
            u32 count = 0;
            for (; lo != edges.end() && lo->p == p && lo->q == q; ++lo)
                count += lo->strip != strip;
            return count;
        };
        // A strip's triangles were appended one after another, so equal numbers form one run.
        for (size_t first = 0; first < numTris;) {
            const u32 strip = strips[first];
            size_t end = first;
            while (end < numTris && strips[end] == strip)
                end++;
            // The run's own edges, each once.
            std::vector<Edge> own;
            for (size_t t = first; t < end; t++)
                for (u32 k = 0; k < 3; k++)
                    own.push_back(Edge{posNum[tris[3 * t + k]], posNum[tris[3 * t + (k + 1) % 3]], strip});
            std::sort(own.begin(), own.end());
            own.erase(std::unique(own.begin(), own.end()), own.end());
            // Two triangles wound alike run along their common edge in opposite directions. An
            // edge found in the same direction elsewhere therefore speaks against this strip, a
            // reversed one for it; a strip without neighbours scores 0 to 0 and is left alone.
            u32 same = 0, reversed = 0;
            for (const Edge& e : own) {
                same += others(e.p, e.q, strip);
                reversed += others(e.q, e.p, strip);
            }
            if (reversed < same) {
                // Each triangle adds the cosine between its face and the sum of its vertex
                // normals, from -1 to 1, so large triangles count no more than small ones.
                double vote = 0;
                for (size_t t = first; t < end; t++) {
                    const float* a = &lv->pos[4 * u64(tris[3 * t])];
                    const float* b = &lv->pos[4 * u64(tris[3 * t + 1])];
                    const float* c = &lv->pos[4 * u64(tris[3 * t + 2])];
                    const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
                    const double e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
                    const double face[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                            e1[0] * e2[1] - e1[1] * e2[0]};
                    double sum[3] = {0, 0, 0};
                    for (u32 k = 0; k < 3; k++)
                        for (u32 i = 0; i < 3; i++)
                            sum[i] += lv->nrm[4 * u64(tris[3 * t + k]) + i];
                    const double len = std::sqrt(face[0] * face[0] + face[1] * face[1] + face[2] * face[2]) *
                                       std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
                    // Leaves out triangles without area or without normals, where the division
                    // would have no meaning.
                    if (len != 0 && std::isfinite(len))
                        vote += (face[0] * sum[0] + face[1] * sum[1] + face[2] * sum[2]) / len;
                }
                // A vote of exactly 0 also turns the strip, so in a level with colours alone the
                // edges decide.
                if (!(vote > 0)) {
                    // Swapping two corners reverses a triangle. The edge table keeps the original
                    // directions, so the result does not depend on the order in which strips are
                    // visited.
                    for (size_t t = first; t < end; t++)
                        std::swap(tris[3 * t], tris[3 * t + 1]);
                    (*flipped)++;
                }
            }
            first = end;
        }
    }
}

const u8 kNoBones[3] = {0, 0, 0};

// Reads every packet of a level's groups into one LevelOut. The group flags are rewritten after
// the last step that can fail, so a failed level leaves them as they were.
const char* ConvertPS2Level(const GeoBlob& b, u8* rec, bool orient, PS2Map& map, u64& vertexBudget, LevelOut** out)
{
    const u32 numGroups = Port_Load16(rec + 2);
    u32 groupsOff;
    if (!b.Inside(Port_Load32(rec + 8), u64(numGroups) * kGroupBytes, &groupsOff))
        return "a PS2 group packet outside the blob";
    u8* groups = b.base + groupsOff;
    LevelOut* lv = new (std::nothrow) LevelOut;
    if (!lv)
        return "out of memory";
    std::unique_ptr<LevelOut> hold(lv);
    PS2Level L{lv, {}, map, Port_Load16(rec) == 2, vertexBudget};
    // Empties the shared map on every way out, including errors; leftover entries would give the
    // next level numbers of vertices it does not have.
    struct Emptied {
        PS2Map& m;
        ~Emptied() { m.Empty(); }
    } emptied{map};
    lv->lod = rec;
    lv->groups = groups;
    lv->skinned = L.skinned;
    lv->layout = orient ? PORT_LAYOUT_INDEXED : PORT_LAYOUT_INDEXED_NOCULL;
    try {
        // `index` is tested because it is assigned last: if its allocation fails, the next level
        // tries both again.
        if (map.index.empty()) {
            map.hash.assign(kPS2MapSlots, 0);
            map.index.assign(kPS2MapSlots, 0);
        }
        // With room for the most vertices a level can have, adding to `used` cannot throw after a
        // hash slot was filled, which would leave that slot filled for good.
        map.used.reserve(kMaxVerts);
        lv->tris.resize(numGroups);
        L.strips.resize(numGroups);
        for (u32 g = 0; g < numGroups; g++) {
            // Strip numbers may restart, since OrientStrips compares strips within one group.
            L.nextStrip = 0;
            u32 off;
            if (!b.Inside(Port_Load32(groups + kGroupBytes * g + 12), 24, &off))
                return "a PS2 group packet outside the blob";
            const u32 packet = Port_Load32(groups + kGroupBytes * g + 12);
            if (!L.skinned) {
                if (const char* why = ReadDMAPacket(b, L, g, packet + 16, kNoBones))
                    return why;
                continue;
            }
            // A skinned group has a list of 8-byte pairs: matrix-slot bones in the first three
            // bytes, a packet's handle in the second word. A zero handle ends the list.
            for (u32 pair = packet + 16;; pair += 8) {
                u32 at;
                if (!b.Inside(pair, 8, &at))
                    return "a PS2 group packet outside the blob";
                const u32 dma = Port_Load32(b.base + at + 4);
                if (!dma)
                    break;
                if (const char* why = ReadDMAPacket(b, L, g, dma, b.base + at))
                    return why;
            }
        }
        if (!lv->numVerts)
            return "a level with no vertex";
        if (orient)
            OrientStrips(L, &g_portGeometryStats.flipped);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    }
    // Each vertex got both a normal and a colour; an array no batch supplied holds defaults and is
    // dropped, so it takes no room in the block. This must follow OrientStrips, which reads the
    // normals.
    if (!L.nrmBatches)
        std::vector<float>().swap(lv->nrm);
    if (!L.colBatches)
        std::vector<u8>().swap(lv->clr);
    if (L.skinned && !LevelOut_SortByBone(lv))
        return "out of memory sorting by bone";
    const u16 levelClass = L.nrmBatches && L.colBatches ? 0x2000 : L.nrmBatches ? 0x0800 : 0x1000;
    for (u32 g = 0; g < numGroups; g++) {
        u8* gr = groups + kGroupBytes * g;
        u16 flags = Port_Load16(gr + 2);
        if (flags & 0x4000)
            continue;
        if (flags & 1)
            flags &= ~0x16;
        // With normals alone, flags of 0x0017 first lose 0x16 and become 0x0001, then 0x0801.
        // Groups with 0x8000 take 0x9000 whatever the level holds.
        flags |= (flags & 0x8000) ? 0x9000 : levelClass;
        Port_Store16(gr + 2, flags);
    }
    *out = hold.release();
    return nullptr;
}

} // namespace

// The same scan as for GameCube, with differences: shadow levels are switched off, failed levels
// lose their groups, and the texture entries of converted groups are flagged in `texIdRelocs`.
void* PortGeometry_ConvertPS2(u8* base, u32 size, const u32* pointers, u32 numPointers, DataPackPair* texIdRelocs,
                              u32 numTexIdRelocs)
{
    g_portGeometryStats = PortGeometryStats{};
    PortGeometryStats& s = g_portGeometryStats;
    const char* cull = getenv("ZOLT_PS2CULL");
    // Strips are turned when the variable is a number other than 0; otherwise levels get the
    // no-cull layout, where winding does not matter.
    const bool orient = cull && strtol(cull, nullptr, 10) != 0;
    std::vector<u8> slot;
    LevelOut* head = nullptr;
    LevelOut** tail = &head;
    std::vector<u32> texSlots; // the texture words of converted levels' groups
    static PS2Map map;
    // Each batch vertex takes its 16-byte position from the blob.
    u64 vertexBudget = size / 16;
    if (base && size >= 64 && MarkSlots(size, pointers, numPointers, &slot)) {
        const GeoBlob b{base, size, Port_PtrToHandle(base)};
        for (u32 i = 0; u64(i) + 64 <= size; i += 4) {
            const u8* h = base + i;
            if (Port_Load16(h) != 0x1005 || !slot[(i + 8) / 4] || !slot[(i + 12) / 4])
                continue;
            const u32 levels = Port_Load16(h + 2);
            u32 table;
            // The level table must follow its 64-byte record directly, a further test that this is
            // a record and not chance data.
            if (levels < 1 || levels > 8 || Port_Load32(h + 8) != b.baseHandle + i + 64 ||
                !b.Inside(Port_Load32(h + 8), u64(levels) * kLevelBytes, &table))
                continue;
            s.geoms++;
            for (u32 l = 0; l < levels; l++) {
                u8* rec = base + table + kLevelBytes * l;
                const u16 kind = Port_Load16(rec);
                const u32 numGroups = Port_Load16(rec + 2);
                u32 groups;
                if (kind == 3) {
                    if (b.Inside(Port_Load32(rec + 8), u64(numGroups) * kGroupBytes, &groups))
                        for (u32 g = 0; g < numGroups; g++)
                            Port_Store32(base + groups + kGroupBytes * g + 16, 0);
                    // The handle is cleared and its slot reported, because the word no longer
                    // holds what the pack stored there.
                    Port_Store32(rec + 12, 0);
                    Qdl_NoteSlot(rec + 12);
                    Port_Store16(rec, 0);
                    s.shadow++;
                    continue;
                }
                if ((kind != 1 && kind != 2) || numGroups < 1 || numGroups > 1024)
                    continue;
                s.skinned += kind == 2;
                LevelOut* lv = nullptr;
                if (const char* why = ConvertPS2Level(b, rec, orient, map, vertexBudget, &lv)) {
                    s.failed++;
                    s.why = why;
                    // With no groups left, nothing of the unconverted level can be walked.
                    Port_Store16(rec + 2, 0);
                    continue;
                }
                s.levels++;
                const u32 groupsAt = u32(lv->groups - base);
                for (u32 g = 0; g < numGroups; g++)
                    texSlots.push_back(groupsAt + kGroupBytes * g + 24);
                *tail = lv;
                tail = &lv->next;
            }
        }
    }
    if (texIdRelocs && !texSlots.empty()) {
        // Sorted for the binary search below, which compares each entry's slot before the flag is
        // added to it.
        std::sort(texSlots.begin(), texSlots.end());
        for (u32 i = 0; i < numTexIdRelocs; i++) {
            u8* e = reinterpret_cast<u8*>(texIdRelocs) + 8 * size_t(i);
            const u32 at = Port_Load32(e);
            if (std::binary_search(texSlots.begin(), texSlots.end(), at))
                Port_Store32(e, at | PACK_SLOT_PAIR16);
        }
    }
    if (s.geoms && getenv("ZOLT_GEOMLOG"))
        Port_Log("geometry: %u PS2 geometries (%u skinned levels), %u levels converted (%u strips turned), %u shadow "
                 "(off), %u not converted (not drawn)%s%s",
                 s.geoms, s.skinned, s.levels, s.flipped, s.shadow, s.failed, s.why ? ": last for " : "",
                 s.why ? s.why : "");
    if (!head) {
        Qdl_NoteBlock(7, nullptr, 32);
        return nullptr;
    }
    bool oom;
    return LevelOut_PlaceAll(head, &oom);
}
