// port_geometry.cpp -- turns the console releases' level-of-detail geometry
// into indexed triangle lists placed in one block per pack, and keeps those
// blocks until their owner is released.
#include "port_geometry.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "game_main.h"
#include "pack_hooks.h"
#include "port.h"
#include "port_services.h"

PortGeometryStats g_portGeometryStats;

namespace {

constexpr u32 kMaxKept = 1024;
constexpr u32 kMaxVerts = 0x7FFF;
constexpr u64 kVertexBoundCap = 131068;
constexpr u32 kMaxDLVerts = 16384;
constexpr u32 kLevelBytes = 24;
constexpr u32 kGroupBytes = 32;

struct Kept {
    void* owner;
    void* block;
};
Kept s_kept[kMaxKept];
bool s_oomLogged;

u16 Rd16(const u8* p)
{
    u16 v;
    memcpy(&v, p, 2);
    return v;
}
u32 Rd32(const u8* p)
{
    u32 v;
    memcpy(&v, p, 4);
    return v;
}
void Wr16(u8* p, u16 v) { memcpy(p, &v, 2); }
void Wr32(u8* p, u32 v) { memcpy(p, &v, 4); }
u64 Pad16(u64 n) { return (n + 15) & ~u64(15); }

// Writes a handle into pack or block memory; the cache must relocate it.
void PutHandle(u8* slot, const void* target)
{
    Wr32(slot, Port_PtrToHandle(target));
    Qdl_NoteSlot(slot);
}

} // namespace

bool GeoBlob::Inside(u32 h, u64 len, u32* off) const
{
    const u32 o = h - baseHandle; // handles are linear over the blob
    if (h < baseHandle || u64(o) + len > size)
        return false;
    *off = o;
    return true;
}

// ---------------------------------------------------------------------------
// Shared by both releases: the bone sort, the sizes and the placing.

void LevelOut_Free(LevelOut* lv) { delete lv; }

bool LevelOut_SortByBone(LevelOut* lv)
{
    const u32 n = lv->numVerts;
    try {
        std::vector<u32> remap(n);
        u32 start[8] = {};
        memset(lv->boneCounts, 0, sizeof lv->boneCounts);
        for (u32 i = 0; i < n; i++)
            lv->boneCounts[lv->bone[i] & 7]++;
        for (u32 b = 1; b < 8; b++)
            start[b] = start[b - 1] + lv->boneCounts[b - 1];
        for (u32 i = 0; i < n; i++)
            remap[i] = start[lv->bone[i] & 7]++;
        auto permute = [&](auto& v, u32 per) {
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

u64 LevelOut_Size(const LevelOut* lv)
{
    const u64 n = lv->numVerts;
    u64 bytes = 32 + 16 * n + Pad16(8 * n);
    if (!lv->clr.empty())
        bytes += Pad16(4 * n);
    if (!lv->nrm.empty())
        bytes += 16 * n;
    for (const auto& tris : lv->tris)
        bytes += Pad16(2 * u64(tris.size()) + 2);
    if (lv->skinned)
        bytes += 32;
    return bytes;
}

u8* LevelOut_Place(const LevelOut* lv, u8* at)
{
    const u32 n = lv->numVerts;
    u8* header = at;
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
    u8* rec = lv->lod;
    Wr16(rec, lv->layout);
    PutHandle(rec + 12, header);
    const u32 groups = u32(lv->tris.size());
    u8* groupArray = lv->groups;
    for (u32 g = 0; g < groups; g++) {
        const auto& tris = lv->tris[g];
        const u64 bytes = 2 * u64(tris.size());
        if (bytes)
            memcpy(p, tris.data(), bytes);
        memset(p + bytes, 0, Pad16(bytes + 2) - bytes);
        u8* gr = groupArray + kGroupBytes * g;
        Wr32(gr + 16, u32(tris.size() / 3));
        PutHandle(gr + 28, p);
        p += Pad16(bytes + 2);
    }
    if (lv->skinned) {
        memcpy(p, lv->boneCounts, 32);
        PutHandle(rec + 16, p);
        p += 32;
    }
    return p;
}

void* LevelOut_PlaceAll(LevelOut* list, bool* oom)
{
    *oom = false;
    if (!list)
        return nullptr;
    u64 total = 32;
    for (const LevelOut* lv = list; lv; lv = lv->next)
        total += LevelOut_Size(lv);
    u8* block = total <= 0x7FFFFFFF ? static_cast<u8*>(Allocate(u32(total), 0, "")) : nullptr;
    if (!block) {
        *oom = true;
        for (LevelOut* lv = list; lv;) {
            LevelOut* next = lv->next;
            Wr16(lv->lod + 2, 0); // not drawn
            LevelOut_Free(lv);
            lv = next;
        }
        if (!s_oomLogged) {
            s_oomLogged = true;
            Port_Log("geometry: out of memory converting a pack, some models won't draw");
        }
        return nullptr;
    }
    Qdl_NoteBlock(7, block, u32(total));
    u8* at = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(block) + 31) & ~uintptr_t(31));
    for (LevelOut* lv = list; lv;) {
        LevelOut* next = lv->next;
        at = LevelOut_Place(lv, at);
        LevelOut_Free(lv);
        lv = next;
    }
    return block;
}

// ---------------------------------------------------------------------------
// GameCube levels.

namespace {

struct VertexBuffer {
    const u8* data;
    u32 numPos, numUV, numClr, numNrm;
    const u8 *pos, *uv, *clr, *nrm;
};

// The array that starts at `start` ends at the next larger start, or at the
// data's end.
u32 ArrayEnd(u32 start, const u32 (&starts)[3], u32 dataSize)
{
    u32 end = dataSize;
    for (u32 s : starts)
        if (s > start && s < end)
            end = s;
    return end;
}

bool ReadVertexBuffer(const GeoBlob& b, u32 handle, VertexBuffer* vb)
{
    u32 off;
    if (!b.Inside(handle, 16, &off))
        return false;
    const u8* h = b.base + off;
    const u32 posSize = Rd32(h), clrStart = Rd32(h + 4), nrmStart = Rd32(h + 8), dataSize = Rd32(h + 12);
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

u16 BE16(const u8* p) { return u16(p[0] << 8 | p[1]); }

struct VertexMap {
    std::vector<u64> keys;
    std::vector<u16> values;
    u64 mask;
};

const char* ConvertLevel(const GeoBlob& b, u8* rec, bool skinned, LevelOut** out)
{
    const u32 numGroups = Rd16(rec + 2);
    u32 groupsOff;
    VertexBuffer vb;
    if (!b.Inside(Rd32(rec + 8), u64(numGroups) * kGroupBytes, &groupsOff) || !ReadVertexBuffer(b, Rd32(rec + 12), &vb))
        return "groups or vertex buffer outside the blob";
    u8* groups = b.base + groupsOff;
    u64 bound = 0;
    for (u32 g = 0; g < numGroups; g++) {
        const u8* gr = groups + kGroupBytes * g;
        u32 dlOff;
        if (!b.Inside(Rd32(gr + 28), Rd32(gr + 16), &dlOff))
            return "a display list outside the blob";
        bound += Rd32(gr + 16) / 6 + 1;
    }
    if (bound > kVertexBoundCap)
        bound = kVertexBoundCap;
    u64 mapSize = 64;
    while (mapSize < 2 * bound)
        mapSize *= 2;

    LevelOut* lv = new (std::nothrow) LevelOut;
    if (!lv)
        return "out of memory";
    std::unique_ptr<LevelOut> hold(lv);
    VertexMap map;
    std::vector<u16> cmd;
    try {
        map.keys.assign(mapSize, 0);
        map.values.assign(mapSize, 0);
        map.mask = mapSize - 1;
        lv->tris.resize(numGroups);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    }
    lv->lod = rec;
    lv->groups = groups;
    lv->skinned = skinned;
    lv->layout = PORT_LAYOUT_INDEXED;
    const bool hasNrm = vb.nrm != nullptr, hasClr = vb.clr != nullptr;

    try {
        for (u32 g = 0; g < numGroups; g++) {
            const u8* gr = groups + kGroupBytes * g;
            const u16 flags = Rd16(gr + 2);
            const bool lit = (flags & 0x16) && !(flags & 0x81);
            const bool hasMtx = lit && skinned;
            const u32 vsize = hasMtx ? 7 : 6;
            u32 dlOff;
            b.Inside(Rd32(gr + 28), Rd32(gr + 16), &dlOff);
            const u8* dl = b.base + dlOff;
            const u32 dlSize = Rd32(gr + 16);
            auto& tris = lv->tris[g];
            for (u32 p = 0; p < dlSize;) {
                const u8 op = dl[p];
                if (!op) {
                    p++;
                    continue;
                }
                const bool list = (op & 0xF8) == 0x90, strip = (op & 0xF8) == 0x98, fan = op >= 0xA0 && op <= 0xA7;
                if (!list && !strip && !fan)
                    return "a display-list command other than triangles, strips, fans";
                if (u64(p) + 3 > dlSize)
                    return "a display-list command other than triangles, strips, fans";
                const u32 count = BE16(dl + p + 1);
                if (count > kMaxDLVerts || u64(p) + 3 + u64(count) * vsize > dlSize)
                    return "a display-list command other than triangles, strips, fans";
                const u8* v = dl + p + 3;
                cmd.clear();
                for (u32 k = 0; k < count; k++, v += vsize) {
                    u32 bone = 0;
                    const u8* q = v;
                    if (hasMtx) {
                        bone = *q++ / 3u;
                        if (bone > 7)
                            return "a bone past 8";
                    }
                    const u32 pi = BE16(q), ci = BE16(q + 2), ti = BE16(q + 4);
                    if (pi >= vb.numPos || ti >= vb.numUV || (lit && hasNrm && ci >= vb.numNrm) ||
                        (!lit && hasClr && ci >= vb.numClr))
                        return "an index out of its array";
                    const u64 key =
                        u64(1) << 63 | u64(lit) << 56 | u64(bone) << 48 | u64(pi) << 32 | u64(ci) << 16 | ti;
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
                        memcpy(xyz, vb.pos + 12 * u64(pi), 12);
                        memcpy(st, vb.uv + 8 * u64(ti), 8);
                        lv->pos.insert(lv->pos.end(), {xyz[0], xyz[1], xyz[2], 0.0f});
                        lv->uv.insert(lv->uv.end(), {st[0], st[1]});
                        lv->bone.push_back(u8(bone));
                        float nrm[3] = {0, 0, 0};
                        u8 rgba[4] = {255, 255, 255, 255};
                        if (lit && hasNrm)
                            memcpy(nrm, vb.nrm + 12 * u64(ci), 12);
                        if (!lit && hasClr)
                            memcpy(rgba, vb.clr + 4 * u64(ci), 4);
                        if (hasNrm)
                            lv->nrm.insert(lv->nrm.end(), {nrm[0], nrm[1], nrm[2], 0.0f});
                        if (hasClr)
                            lv->clr.insert(lv->clr.end(), rgba, rgba + 4);
                    }
                    cmd.push_back(map.values[slot]);
                }
                if (list) {
                    for (u32 k = 0; k + 3 <= count; k += 3)
                        tris.insert(tris.end(), {cmd[k], cmd[k + 1], cmd[k + 2]});
                } else if (strip) {
                    for (u32 k = 2; k < count; k++) {
                        if (k % 2 == 0)
                            tris.insert(tris.end(), {cmd[k - 2], cmd[k - 1], cmd[k]});
                        else
                            tris.insert(tris.end(), {cmd[k - 1], cmd[k - 2], cmd[k]});
                    }
                } else {
                    for (u32 k = 2; k < count; k++)
                        tris.insert(tris.end(), {cmd[0], cmd[k - 1], cmd[k]});
                }
                p += 3 + count * vsize;
            }
        }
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

void LogStats(const char* release)
{
    const PortGeometryStats& s = g_portGeometryStats;
    if (!s.geoms)
        return;
    const char* env = getenv("ZOLT_GEOMLOG");
    if (!env)
        return;
    Port_Log("geometry: %u %s geometries (%u skinned), %u levels converted, %u "
             "shadow, %u not converted (not "
             "drawn)%s%s",
             s.geoms, release, s.skinned, s.levels, s.shadow, s.failed, s.why ? ": last for " : "", s.why ? s.why : "");
}

} // namespace

void* PortGeometry_ConvertGC(u8* base, u32 size, const u32* pointers, u32 numPointers, const DataPackPair*, u32)
{
    g_portGeometryStats = PortGeometryStats{};
    if (!base || size < 64)
        return nullptr;
    GeoBlob b{base, size, Port_PtrToHandle(base)};
    std::vector<u8> slot;
    try {
        slot.assign(size / 4, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    for (u32 i = 0; i < numPointers; i++)
        if (pointers[i] % 4 == 0 && u64(pointers[i]) + 4 <= size)
            slot[pointers[i] / 4] = 1;
    LevelOut* head = nullptr;
    LevelOut** tail = &head;
    PortGeometryStats& s = g_portGeometryStats;
    for (u32 i = 0; u64(i) + 64 <= size; i += 4) {
        const u8* h = base + i;
        if (Rd16(h) != 0x2003 || !slot[(i + 8) / 4] || !slot[(i + 12) / 4])
            continue;
        const u32 levels = Rd16(h + 2);
        u32 table;
        if (levels < 1 || levels > 8 || !b.Inside(Rd32(h + 8), u64(levels) * kLevelBytes, &table))
            continue;
        const bool skinned = Rd16(h + 4) != 0;
        s.geoms++;
        s.skinned += skinned;
        for (u32 l = 0; l < levels; l++) {
            u8* rec = base + table + kLevelBytes * l;
            const u32 numGroups = Rd16(rec + 2);
            u32 groups;
            if (Rd16(rec) != PORT_LAYOUT_GX || numGroups < 1 || numGroups > 1024 ||
                !b.Inside(Rd32(rec + 8), u64(numGroups) * kGroupBytes, &groups))
                continue;
            if (Rd16(base + groups + 2) & 0x4000) {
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
            Wr16(rec, PORT_LAYOUT_INDEXED);
            *tail = lv;
            tail = &lv->next;
        }
    }
    LogStats("GameCube");
    bool oom;
    return LevelOut_PlaceAll(head, &oom);
}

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

void PortGeometry_Release(void* owner)
{
    for (Kept& k : s_kept)
        if (k.owner == owner && k.block) {
            void* block = k.block;
            k = Kept{};
            Deallocate(block);
        }
}
