// gx_mesh.cpp -- the mesh cache: converted levels drawn group by group from
// static renderer buffers made once per level and attribute combination, and
// the uncached path that builds the vertices at each draw.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gx.h"
#include "gx_render.h"
#include "port.h"
#include "sdk_os.h"

namespace {

// One address range is kept per kind of source memory a cached level reads. GX_MeshInvalidate
// tests all of them, so a new source array needs its own entry here and a SetRange call in Build.
enum { RANGE_LEVEL, RANGE_POS, RANGE_NRM, RANGE_CLR, RANGE_UV, RANGE_BONES, RANGE_IDX, NUM_RANGES };
constexpr u32 kBuckets = 4096;
constexpr u32 kMaxVariants = 8;
constexpr u32 kMaxReports = 20;

// One vertex buffer of a level, built for one masked attribute key. FreeEntry releases both the
// buffer and the copy.
struct MeshVariant {
    u32 use;
    void* vtx;
    GXMeshVertex* copy; // verify mode only
};
// first and count locate the group's triangles in the level's order array; src and srcCount
// remember the list they came from, so that Find can notice a replaced list.
struct MeshGroup {
    const u16* src;
    u32 srcCount;
    u32 first;
    u32 count;
};
// A cached level sits in exactly one list, a hash bucket or s_dead, and next serves both. bufVerts
// is the vertex count of every variant: one per index normally, one per vertex number when
// vertices are shared. lo and hi are half-open ranges, and lo equal to hi means empty.
struct MeshLevel {
    MeshLevel* next;
    const void* level;
    GXPortMesh mesh;
    u32 numGroups, numVerts, numIdx, bufVerts;
    MeshGroup* groups;
    u16* order;
    void* idx;
    MeshVariant var[kMaxVariants];
    u32 numVar;
    u64 lo[NUM_RANGES], hi[NUM_RANGES];
};

MeshLevel* s_bucket[kBuckets];
MeshLevel* s_dead;
int s_mode = -1; // 0 off, 1 on, 2 on and verifying
bool s_shared;
// Union of all live ranges, used to turn away unrelated invalidations quickly. It is recomputed
// only when s_spanDirty is set, so any code that links or unlinks a level must set that flag.
u64 s_spanLo, s_spanHi;
bool s_spanDirty;
u32 s_numLevels, s_numVariants, s_built;
u64 s_vtxBytes, s_idxBytes, s_drawTicks;
GXVertex* s_verts;
u32 s_cap;
u32 s_reports;

bool EnvOne(const char* name)
{
    const char* v = Port_Env(name);
    return v && v[0] == '1';
}

// The mode is settled on the first call and kept for the run, so g_gxr has to be set before the
// first group is drawn, or the cache stays off. ZOLT_NO_MESHCACHE wins over ZOLT_MESHVERIFY.
int Mode()
{
    if (s_mode >= 0)
        return s_mode;
    const char* verify = Port_Env("ZOLT_MESHVERIFY");
    s_mode = EnvOne("ZOLT_NO_MESHCACHE") ? 0 : verify && verify[0] == '1' ? 2 : 1;
    s_shared = EnvOne("ZOLT_MESHSHARED");
    if (!g_gxr || !g_gxr->meshIndices)
        s_mode = 0;
    Port_Log("mesh cache: %s%s",
             s_mode == 0   ? "off"
             : s_mode == 1 ? "on"
                           : "on, verifying every draw",
             s_mode && s_shared ? ", shared vertices" : "");
    return s_mode;
}

// The mask keeps the result inside the table only because kBuckets is a power of two.
u32 Bucket(const void* level) { return (u32(reinterpret_cast<uintptr_t>(level) >> 4) * 0x9E3779B1u) & (kBuckets - 1); }

// Where an array may be read: the heap block that holds its start. Pack data
// names its arrays unchecked, so nothing outside that block is read.
struct Bounds {
    const u8* lo = nullptr;
    const u8* hi = nullptr;
    explicit Bounds(const void* p)
    {
        // A pointer outside every heap block leaves an empty range, so each later Read through it
        // yields zeros.
        if (p && !Port_HeapBlockAt(p, &lo, &hi))
            lo = hi = nullptr;
    }
    bool Read(const void* arr, u32 stride, u32 i, u32 bytes, void* out) const
    {
        const u8* at = static_cast<const u8*>(arr) + u64(i) * stride;
        // The test for at >= hi must come before the subtraction, which would otherwise wrap to a
        // huge size. With 8 bytes left in the block, a 12-byte read fails whole and returns zeros,
        // not a partial value.
        if (!arr || at < lo || at >= hi || u64(hi - at) < bytes) {
            memset(out, 0, bytes);
            return false;
        }
        memcpy(out, at, bytes);
        return true;
    }
};

struct MeshBounds {
    Bounds pos, nrm, clr, uv, bones;
    explicit MeshBounds(const GXPortMesh* m) : pos(m->pos), nrm(m->nrm), clr(m->clr), uv(m->uv), bones(m->boneCounts) {}
};

// A position matrix takes three ids, so id 27 gives slot 9. Ids above 29 name no loadable position
// matrix and share slot 10.
f32 Slot()
{
    const u32 cur = g_gx.curMtx;
    return cur > 29 ? 10.0f : f32(cur / 3);
}

// Vertices are stored in runs, one run per bone, and boneCounts holds the run lengths. With counts
// 4 and 2, vertex 5 passes the first run (5 >= 4) and falls in the second (5 < 6), giving 1. A
// vertex beyond all the runs takes the last bone, and a count that cannot be read adds nothing.
f32 BoneSlot(const GXPortMesh* m, const MeshBounds& b, u32 i)
{
    if (!m->numBones)
        return 0;
    u32 run = 0;
    for (u32 k = 0; k < m->numBones; k++) {
        u32 n;
        b.bones.Read(m->boneCounts, 4, k, 4, &n);
        run += n;
        if (i < run)
            return f32(k);
    }
    return f32(m->numBones - 1);
}

// Normals are stored at 64 per unit: 1.0 becomes 64, and 2.5 becomes 160 and is held at 127.
s8 NormalByte(f32 v)
{
    f32 r = std::round(v * 64.0f); // half away from zero
    // Written as a negated comparison so that NaN also lands here; a plain r < -127 would let it
    // through to the integer cast.
    if (!(r >= -127.0f))
        r = -127.0f;
    if (r > 127.0f)
        r = 127.0f;
    return s8(r);
}

// Cached and uncached draws both get their vertices here, so they cannot drift apart. Attributes
// that are not asked for, or that the mesh lacks, stay zero, except colour, which becomes opaque
// white. The slot argument is used unless the mesh is skinned and has bone counts.
void BuildVertex(const GXPortMesh* m, const MeshBounds& b, u32 i, u32 use, f32 slot, GXVertex* v)
{
    memset(v, 0, sizeof *v);
    v->mtxIdx = (use & GX_PORT_SKIN) && m->boneCounts ? BoneSlot(m, b, i) : slot;
    b.pos.Read(m->pos, m->posStride, i, 12, v->pos);
    if ((use & GX_PORT_USE_NRM) && m->nrm) {
        f32 n[3];
        b.nrm.Read(m->nrm, m->nrmStride, i, 12, n);
        for (int k = 0; k < 3; k++)
            v->nrm[k] = NormalByte(n[k]);
    }
    if ((use & GX_PORT_USE_CLR) && m->clr) {
        u8 c[4];
        b.clr.Read(m->clr, m->clrStride, i, 4, c);
        memcpy(v->clr[0], c, 3);
        // Without GX_PORT_CLR_ALPHA the stored alpha is ignored and the vertex is opaque.
        v->clr[0][3] = (use & GX_PORT_CLR_ALPHA) ? c[3] : 255;
    } else {
        memset(v->clr[0], 255, 4);
    }
    if ((use & GX_PORT_USE_UV) && m->uv)
        b.uv.Read(m->uv, m->uvStride, i, 8, v->tex[0]);
}

// Slot 0 is baked in because the buffer outlives the current matrix; GX_PortDrawGroup passes the
// real slot with each draw. Clearing the output first gives every byte a fixed value, which the
// memcmp in Verify depends on.
void MeshVertex(const GXPortMesh* m, const MeshBounds& b, u32 i, u32 use, GXMeshVertex* out)
{
    GXVertex v;
    BuildVertex(m, b, i, use, 0.0f, &v);
    memset(out, 0, sizeof *out);
    memcpy(out->pos, v.pos, 12);
    memcpy(out->nrm, v.nrm, 4);
    memcpy(out->clr, v.clr[0], 4);
    memcpy(out->tex, v.tex[0], 8);
    out->mtxIdx = v.mtxIdx;
}

// The u16 entries of a list readable from its heap block (all of them when the
// list lies in no heap block: group lists come from pack records).
u64 ListRoom(const u16* list)
{
    const u8 *lo, *hi;
    // Half the u64 range, so that turning the entry count back into bytes cannot overflow.
    if (!Port_HeapBlockAt(list, &lo, &hi))
        return ~u64(0) / 2;
    return u64(hi - reinterpret_cast<const u8*>(list)) / 2;
}

// A group's triangle list (written to out when given); *bytes, when given,
// receives the source list's length in bytes.
u32 GroupTriangles(const u16* list, u32 count, u16* out, u64* bytes)
{
    if (bytes)
        *bytes = 0;
    if (!list)
        return 0;
    const u64 room = ListRoom(list);
    if (!room)
        return 0;
    if (list[0] < 0x8000) {
        // Only whole triangles are kept: a count of 10 with room for 8 entries gives 6.
        const u32 n = u32(std::min<u64>(count, room)) / 3 * 3;
        if (out)
            memcpy(out, list, 2 * u64(n));
        if (bytes)
            *bytes = 2 * u64(count);
        return n;
    }
    u32 n = 0;
    u64 p = 0;
    // Each strip is a header, whose low 15 bits give its length, followed by that many indices.
    // 0xFFFF ends the list, and so does the end of the heap block.
    while (p < room && list[p] != 0xFFFF) {
        const u32 len = list[p] & 0x7FFF;
        // A strip that runs past the block is dropped whole, the strips before it are kept, and
        // the source length becomes the entire readable room.
        if (p + 1 + len > room) {
            p = room;
            break;
        }
        const u16* s = list + p + 1;
        // Written as j + 2 < len so that strips of 0, 1 or 2 entries give no triangles without an
        // unsigned underflow.
        for (u32 j = 0; j + 2 < len; j++) {
            const u16 a = s[j], b = s[j + 1], c = s[j + 2];
            // Triangles with a repeated index cover no area and serve only to join strips. j still
            // advances over them, so the winding of those that follow stays right.
            if (a == b || b == c || a == c)
                continue;
            if (out) {
                u16* t = out + n;
                // Every second strip triangle has reversed winding, so its first two corners are
                // swapped: the strip 5 6 7 8 gives 5 6 7, then 7 6 8.
                t[0] = j % 2 ? b : a;
                t[1] = j % 2 ? a : b;
                t[2] = c;
            }
            n += 3;
        }
        p += 1 + len;
    }
    // The extra entry is the terminator; one strip of 4 gives 1 + 4 + 1 entries, or 12 bytes. When
    // the block ended first there is no terminator to count.
    if (bytes)
        *bytes = 2 * std::min(p + 1, room);
    return n;
}

// Only unlinks the level and moves it to s_dead. Its renderer buffers and memory live on until
// GX_MeshCollect, so dropping needs no renderer call. e->next is overwritten, so a caller walking
// a bucket must read it beforehand.
void DropEntry(MeshLevel* e)
{
    MeshLevel** at = &s_bucket[Bucket(e->level)];
    while (*at && *at != e)
        at = &(*at)->next;
    if (*at)
        *at = e->next;
    e->next = s_dead;
    s_dead = e;
    s_numLevels--;
    s_spanDirty = true;
}

// The level must already be off every list. The byte counters go down by exactly what Variant and
// Build added, so the size formulas have to match in all three places.
void FreeEntry(MeshLevel* e)
{
    for (u32 v = 0; v < e->numVar; v++) {
        if (e->var[v].vtx && g_gxr && g_gxr->meshDestroy)
            g_gxr->meshDestroy(e->var[v].vtx);
        s_vtxBytes -= u64(e->bufVerts) * 32;
        free(e->var[v].copy);
    }
    s_numVariants -= e->numVar;
    if (e->idx) {
        if (g_gxr && g_gxr->meshDestroy)
            g_gxr->meshDestroy(e->idx);
        s_idxBytes -= u64(e->numIdx) * 2;
    }
    free(e->order);
    free(e->groups);
    free(e);
}

// Compares addresses, strides and counts, not contents. Data rewritten in place is noticed only
// through GX_MeshInvalidate.
bool SameMesh(const GXPortMesh& a, const GXPortMesh& b)
{
    return a.pos == b.pos && a.nrm == b.nrm && a.clr == b.clr && a.uv == b.uv && a.posStride == b.posStride &&
           a.nrmStride == b.nrmStride && a.clrStride == b.clrStride && a.uvStride == b.uvStride &&
           a.boneCounts == b.boneCounts && a.numBones == b.numBones && a.numGroups == b.numGroups &&
           a.groupIdx == b.groupIdx;
}

void SetRange(MeshLevel* e, int r, const void* p, u64 bytes)
{
    e->lo[r] = reinterpret_cast<uintptr_t>(p);
    e->hi[r] = p ? e->lo[r] + bytes : 0;
}

// Counts the triangles of every group, then fills one index array for the whole level. Vertex
// buffers come later, from Variant. On null nothing stays linked or allocated, and the caller
// draws uncached.
MeshLevel* Build(const GXPortMesh* m)
{
    MeshLevel* e = static_cast<MeshLevel*>(calloc(1, sizeof(MeshLevel)));
    if (!e)
        return nullptr;
    e->level = m->level;
    // A shallow copy: the arrays still belong to the caller and are read again by Variant, so a
    // level must be dropped before they are freed.
    e->mesh = *m;
    e->numGroups = m->numGroups;
    // At least one element is requested, because calloc of zero may return null and would look
    // like a failure.
    e->groups = static_cast<MeshGroup*>(calloc(std::max<u32>(1, m->numGroups), sizeof(MeshGroup)));
    if (!e->groups) {
        free(e);
        return nullptr;
    }
    u64 total = 0, idxLo = ~u64(0), idxHi = 0;
    for (u32 g = 0; g < m->numGroups; g++) {
        MeshGroup& mg = e->groups[g];
        u32 count = 0;
        mg.src = m->groupIdx(m->level, g, &count);
        mg.srcCount = count;
        u64 bytes;
        mg.first = u32(total);
        mg.count = GroupTriangles(mg.src, count, nullptr, &bytes);
        total += mg.count;
        if (mg.src && bytes) {
            const u64 lo = reinterpret_cast<uintptr_t>(mg.src);
            // A single range spans from the lowest list to the end of the highest, so a change to
            // memory between two lists also drops the level.
            idxLo = std::min(idxLo, lo);
            idxHi = std::max(idxHi, lo + bytes);
        }
    }
    // The first fields were cut to 32 bits while counting, so a total beyond that is refused
    // before any of them is used.
    if (total > 0xFFFFFFFFu) {
        free(e->groups);
        free(e);
        return nullptr;
    }
    e->numIdx = u32(total);
    if (total) {
        e->order = static_cast<u16*>(malloc(2 * total));
        if (!e->order) {
            free(e->groups);
            free(e);
            return nullptr;
        }
        u32 maxIdx = 0;
        for (u32 g = 0; g < m->numGroups; g++) {
            MeshGroup& mg = e->groups[g];
            GroupTriangles(mg.src, mg.srcCount, e->order + mg.first, nullptr);
        }
        for (u32 k = 0; k < e->numIdx; k++)
            maxIdx = std::max<u32>(maxIdx, e->order[k]);
        // The vertex count is not given by the mesh and is derived from the largest index: if that
        // is 41, the ranges below cover 42 vertices.
        e->numVerts = maxIdx + 1;
    }
    e->bufVerts = e->numIdx;
    if (s_shared && total) {
        e->bufVerts = e->numVerts;
        e->idx = g_gxr->meshIndices(e->order, e->numIdx);
        if (!e->idx) {
            free(e->order);
            free(e->groups);
            free(e);
            return nullptr;
        }
        s_idxBytes += u64(e->numIdx) * 2;
    }
    // One byte is enough to catch the level's own address being freed or overwritten.
    SetRange(e, RANGE_LEVEL, m->level, 1);
    SetRange(e, RANGE_POS, m->pos, u64(e->numVerts) * m->posStride);
    SetRange(e, RANGE_NRM, m->nrm, u64(e->numVerts) * m->nrmStride);
    SetRange(e, RANGE_CLR, m->clr, u64(e->numVerts) * m->clrStride);
    SetRange(e, RANGE_UV, m->uv, u64(e->numVerts) * m->uvStride);
    SetRange(e, RANGE_BONES, m->boneCounts, u64(m->numBones) * 4);
    e->lo[RANGE_IDX] = idxHi ? idxLo : 0;
    e->hi[RANGE_IDX] = idxHi;
    MeshLevel** head = &s_bucket[Bucket(m->level)];
    e->next = *head;
    *head = e;
    s_numLevels++;
    s_spanDirty = true;
    return e;
}

// Returns the level's entry if it still matches the mesh. A stale entry is dropped and null
// returned, so the caller builds anew and each level address has at most one live entry.
MeshLevel* Find(const GXPortMesh* m, u32 group)
{
    for (MeshLevel* e = s_bucket[Bucket(m->level)]; e; e = e->next) {
        if (e->level != m->level)
            continue;
        bool current = SameMesh(e->mesh, *m);
        if (current) {
            u32 count = 0;
            const u16* list = m->groupIdx(m->level, group, &count);
            // Safe to index only after SameMesh has shown that both group counts are equal;
            // GX_PortDrawGroup has checked group against the mesh's count.
            const MeshGroup& mg = e->groups[group];
            // The count matters only for plain lists, since strips carry their own end. Only the
            // group about to be drawn is checked.
            current = list == mg.src && (!list || ListRoom(list) == 0 || list[0] >= 0x8000 || count == mg.srcCount);
        }
        if (current)
            return e;
        DropEntry(e);
        return nullptr;
    }
    return nullptr;
}

// Finds or makes the vertex buffer for one key. Null means all eight places are taken or the
// buffer could not be made, and the caller then draws uncached.
MeshVariant* Variant(MeshLevel* e, u32 key)
{
    for (u32 v = 0; v < e->numVar; v++)
        if (e->var[v].use == key)
            return &e->var[v];
    if (e->numVar == kMaxVariants)
        return nullptr;
    GXMeshVertex* data = static_cast<GXMeshVertex*>(malloc(std::max<u64>(1, u64(e->bufVerts) * 32)));
    if (!data)
        return nullptr;
    const MeshBounds b(&e->mesh);
    // For the order 0 1 2 2 1 3 this writes 6 vertices in drawing order, or just 4, numbered 0 to
    // 3, when vertices are shared and the index buffer picks them.
    for (u32 k = 0; k < e->bufVerts; k++)
        MeshVertex(&e->mesh, b, s_shared ? k : e->order[k], key, &data[k]);
    void* vtx = g_gxr->meshVertices ? g_gxr->meshVertices(data, e->bufVerts, int(key >> 4), e->idx) : nullptr;
    if (!vtx) {
        free(data);
        return nullptr;
    }
    MeshVariant& mv = e->var[e->numVar++];
    mv.use = key;
    mv.vtx = vtx;
    // Verify mode keeps the built vertices for comparison, and FreeEntry frees them.
    mv.copy = s_mode == 2 ? data : nullptr;
    if (s_mode != 2)
        free(data);
    s_numVariants++;
    s_built++;
    s_vtxBytes += u64(e->bufVerts) * 32;
    return &mv;
}

void Report(const MeshLevel* e, u32 group, u32 key, const char* what)
{
    if (s_reports >= kMaxReports)
        return;
    s_reports++;
    Port_Log("ZOLT_MESHVERIFY: level %p group %u use %#x: %s differ from the cached build", e->level, group, key, what);
}

// Rebuilds the group from its source and compares it with what was cached, stopping at the first
// difference. It only reports; the cached draw still follows.
void Verify(const MeshLevel* e, const MeshVariant* mv, u32 group)
{
    const MeshGroup& mg = e->groups[group];
    u32 count = 0;
    const u16* list = e->mesh.groupIdx(e->level, group, &count);
    std::vector<u16> now(GroupTriangles(list, count, nullptr, nullptr));
    GroupTriangles(list, count, now.data(), nullptr);
    if (now.size() != mg.count || memcmp(now.data(), e->order + mg.first, 2 * now.size())) {
        Report(e, group, mv->use, "indices");
        return;
    }
    const MeshBounds b(&e->mesh);
    for (u32 k = 0; k < now.size(); k++) {
        if (now[k] >= e->numVerts) {
            Report(e, group, mv->use, "indices");
            return;
        }
        GXMeshVertex v;
        MeshVertex(&e->mesh, b, now[k], mv->use, &v);
        // Shared buffers are indexed by vertex number, the others by position in the drawing
        // order.
        const GXMeshVertex& kept = mv->copy[s_shared ? now[k] : mg.first + k];
        if (memcmp(&v, &kept, sizeof v)) {
            Report(e, group, mv->use, "vertices");
            return;
        }
    }
}

// Sends a plain list as one draw and each strip as a draw of its own, rebuilding the vertices
// every time. Reads stop at the end of the heap block.
void DrawGroupUncached(const GXPortMesh* m, u32 group, u32 use)
{
    u32 count = 0;
    const u16* list = m->groupIdx(m->level, group, &count);
    if (!list)
        return;
    const u64 room = ListRoom(list);
    if (!room)
        return;
    if (list[0] < 0x8000) {
        GX_PortDrawIndexed(m, 0x90, list, u32(std::min<u64>(count, room)), use);
        return;
    }
    for (u64 p = 0; p < room && list[p] != 0xFFFF;) {
        const u32 len = list[p] & 0x7FFF;
        if (p + 1 + len > room)
            break;
        GX_PortDrawIndexed(m, 0x98, list + p + 1, len, use);
        p += 1 + len;
    }
}

} // namespace

void GX_PortDrawIndexed(const GXPortMesh* mesh, int prim, const u16* idx, u32 count, u32 use)
{
    if (!mesh || !mesh->pos || !idx || !count)
        return;
    if (s_cap < count) {
        const u64 cap = u64(count) + 1024;
        // s_verts is replaced only after realloc succeeds, so a failure skips this draw and keeps
        // the old buffer usable. The extra 1024 places spare a reallocation for each slightly
        // larger draw.
        void* grown = cap * sizeof(GXVertex) <= SIZE_MAX ? realloc(s_verts, cap * sizeof(GXVertex)) : nullptr;
        if (!grown)
            return;
        s_verts = static_cast<GXVertex*>(grown);
        s_cap = u32(std::min<u64>(cap, 0xFFFFFFFFu));
    }
    const MeshBounds b(mesh);
    const f32 slot = Slot();
    for (u32 k = 0; k < count; k++)
        BuildVertex(mesh, b, idx[k], use, slot, &s_verts[k]);
    // The cull mode is part of the game's recorded state, so it is changed only for this draw and
    // then put back.
    const u8 cull = g_gx.cullMode;
    if (use & GX_PORT_NOCULL)
        g_gx.cullMode = 0;
    GX_Draw(u32(prim), s_verts, count);
    g_gx.cullMode = cull;
}

void GX_PortDrawGroup(const GXPortMesh* mesh, u32 group, u32 use)
{
    const u64 start = SDL_GetPerformanceCounter();
    if (!mesh || !mesh->pos || !mesh->groupIdx || group >= mesh->numGroups)
        return;
    if (Mode() == 0 || !mesh->level) {
        DrawGroupUncached(mesh, group, use);
        return;
    }
    // Levels dropped since the last draw are destroyed here. One dropped by Find just below waits
    // for the next collection.
    GX_MeshCollect();
    MeshLevel* e = Find(mesh, group);
    if (!e)
        e = Build(mesh);
    if (!e) {
        DrawGroupUncached(mesh, group, use);
        return;
    }
    const MeshGroup& mg = e->groups[group];
    if (!mg.count)
        return;
    // Only bits that shape the vertices belong in the key. Without bone counts bit 0x10 changes
    // nothing, so uses 0x1F and 0x0F share one buffer.
    const u32 key = use & (mesh->boneCounts ? 0x1F : 0x0F);
    MeshVariant* mv = Variant(e, key);
    if (!mv) {
        DrawGroupUncached(mesh, group, use);
        return;
    }
    if (s_mode == 2)
        Verify(e, mv, group);
    GXMeshDraw d{mv->vtx, e->idx, mg.first, mg.count, Slot()};
    const u8 cull = g_gx.cullMode;
    if (use & GX_PORT_NOCULL)
        g_gx.cullMode = 0;
    GX_DrawMesh(&d);
    g_gx.cullMode = cull;
    // Uncached and empty groups return earlier, so the total covers cached draws only.
    s_drawTicks += SDL_GetPerformanceCounter() - start;
}

// Drops every level that read from the given bytes. It must be called when such memory is freed or
// rewritten, since draws do not compare contents outside verify mode.
void GX_MeshInvalidate(const void* p, u32 size)
{
    static int timing = -1;
    static u64 calls, ns, lastLog;
    if (timing < 0)
        timing = Port_Env("ZOLT_LOADTIME") != nullptr;
    if (!s_numLevels || !size)
        return;
    const u64 t0 = timing ? SDL_GetTicksNS() : 0;
    if (s_spanDirty) {
        s_spanLo = ~u64(0);
        s_spanHi = 0;
        for (MeshLevel* b : s_bucket)
            for (MeshLevel* e = b; e; e = e->next)
                for (int r = 0; r < NUM_RANGES; r++)
                    if (e->lo[r] < e->hi[r]) {
                        s_spanLo = std::min(s_spanLo, e->lo[r]);
                        s_spanHi = std::max(s_spanHi, e->hi[r]);
                    }
        if (s_spanLo >= s_spanHi)
            s_spanLo = s_spanHi = 0;
        s_spanDirty = false;
    }
    const u64 lo = reinterpret_cast<uintptr_t>(p), hi = lo + size;
    if (hi <= s_spanLo || lo >= s_spanHi)
        return;
    u32 dropped = 0;
    for (MeshLevel*& b : s_bucket)
        for (MeshLevel* e = b; e;) {
            // Taken first because DropEntry reuses e->next for the dead list.
            MeshLevel* next = e->next;
            for (int r = 0; r < NUM_RANGES; r++)
                if (e->lo[r] < std::min(hi, e->hi[r]) && lo < e->hi[r]) {
                    DropEntry(e);
                    dropped++;
                    break;
                }
            e = next;
        }
    if (timing) {
        calls++;
        const u64 now = SDL_GetTicksNS();
        ns += now - t0;
        // Logs at most once per 100 ms, and only after a call that dropped something.
        if (dropped && now - lastLog >= 100000000ull) {
            lastLog = now;
            Port_Log("loadtime: mesh invalidate %llu calls %.3f ms, %u levels left", (unsigned long long)calls,
                     double(ns) / 1e6, s_numLevels);
        }
    }
}

void GX_MeshCollect()
{
    while (s_dead) {
        MeshLevel* e = s_dead;
        s_dead = e->next;
        FreeEntry(e);
    }
}

void GX_MeshReset()
{
    // b refers to the bucket head itself, which DropEntry advances, and that is what ends the
    // loop.
    for (MeshLevel*& b : s_bucket)
        while (b)
            DropEntry(b);
    GX_MeshCollect();
}

void GX_MeshStats(u32* levels, u32* variants, u32* built, u64* vtxBytes, u64* idxBytes, u64* ticks)
{
    *levels = s_numLevels;
    *variants = s_numVariants;
    *built = s_built;
    *vtxBytes = s_vtxBytes;
    *idxBytes = s_idxBytes;
    *ticks = s_drawTicks;
    // Draw time restarts with each query, while the other figures carry on.
    s_drawTicks = 0;
}
