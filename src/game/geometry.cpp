// geometry.cpp -- named geometry, the entry points that queue models, sphere
// tests against the view, the level-of-detail rules and skinned drawing.

#include "geometry.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "component_watch.h"
#include "components.h"
#include "data_pack.h"
#include "data_span.h"
#include "game_main.h"
#include "gfx_config.h"
#include "math3d.h"
#include "services.h"
#include "textures.h"

// Loads models by name into a shared, reference-counted table, then chooses what to draw by view
// and distance. Geometry_Create must run first: Geometry_Get returns null without the handler. A
// loaded file passes through Geometry_Check before its handles are followed to load textures, and
// it enters the table only after passing. The drawing half tests a sphere against the planes of
// g_pWindow, measures depth from that window's camera and takes the first level whose distance
// lies beyond that depth. Skinned models are drawn at once with one view, and queued group by
// group for each active window otherwise.
GeometryHandler* g_pGeometryHandler;
// Set to 1 only around the immediate skinned draw in Gfx_DrawAnimGeometryAux and put back to 0
// straight after, so other draws see 0.
s32 g_IsAnim;

// Bones 0 to 19 go to ids 0, 3, ... 57; bones 20 to 39 to 64, 67, ... 121.
const u32 matrixlookup[40] = {0,  3,  6,  9,  12, 15, 18, 21, 24, 27, 30, 33, 36, 39,  42,  45,  48,  51,  54,  57,
                              64, 67, 70, 73, 76, 79, 82, 85, 88, 91, 94, 97, 100, 103, 106, 109, 112, 115, 118, 121};

// ---------------------------------------------------------------------------
// Checking a model against the block that holds it.

namespace {

template <class T> const T* InBlock(u32 h, size_t count, const u8* lo, const u8* hi)
{
    DataSpan s;
    s.lo = lo, s.hi = hi;
    return DataSpan_At<T>(s, h, count);
}

// Both ranges are half open, so neighbours that merely touch do not count: 16 bytes at 0 and 16
// bytes at 16 give false, while 17 bytes at 0 would give true.
bool Overlaps(const void* a, size_t an, const void* b, size_t bn)
{
    const u8 *pa = static_cast<const u8*>(a), *pb = static_cast<const u8*>(b);
    return pa < pb + bn && pb < pa + an;
}

// Looks for the terminating zero before the end of the block, since the texture loader is later
// handed this name as a plain C string.
bool NameInBlock(const char* p, const u8* hi)
{
    for (const u8* c = reinterpret_cast<const u8*>(p); c < hi; c++)
        if (!*c)
            return true;
    return false;
}

} // namespace

// Works from the outside in: the header, then the level array, then what each level and group
// names, so a record is read only once its own range has been checked. A zero handle passes where
// the part is optional.
bool Geometry_Check(const Geometry* g, const u8* lo, const u8* hi)
{
    if (!DataSpan_Holds({lo, hi}, g, sizeof(Geometry)))
        return false;
    // With no levels the remaining handles are left unchecked; the level choosers here also stop
    // on a zero numGroups before resolving them.
    if (!g->numGroups)
        return true;
    const GeometryLevel* levels = InBlock<GeometryLevel>(g->groups.v, g->numGroups, lo, hi);
    // The distances run parallel to the levels, one float for each, and are indexed with the same
    // number later.
    if (!levels || !InBlock<f32>(g->lodDistances.v, g->numGroups, lo, hi))
        return false;
    for (u32 l = 0; l < g->numGroups; l++) {
        const GeometryLevel& level = levels[l];
        // A group handle is resolved whatever the count, so it is checked whatever the count.
        const GeometryGroup* groups =
            level.groups ? InBlock<GeometryGroup>(level.groups.v, level.numGroups ? level.numGroups : 1, lo, hi) : nullptr;
        if ((level.numGroups || level.groups) && !groups)
            return false;
        // A shadow model's level 0 keeps positions where other levels keep their vertex record.
        const bool shadowLevel = l == 0 && groups && (groups[0].flags & GROUP_HIDDEN);
        if (level.vertices && shadowLevel && !InBlock<f32>(level.vertices, 3, lo, hi))
            return false;
        if (level.vertices && !shadowLevel) {
            const PortPCVertexBuffer* vb = InBlock<PortPCVertexBuffer>(level.vertices, 1, lo, hi);
            if (!vb)
                return false;
            // A stream handle of 0 means the stream is absent and passes; a present one must have
            // at least its first word inside the block.
            for (u32 h : {vb->pos, vb->clr, vb->uv, vb->nrm})
                if (h && !InBlock<u32>(h, 1, lo, hi))
                    return false;
        }
        if (level.boneCounts && !InBlock<u32>(level.boneCounts.v, 8, lo, hi))
            return false;
        const char* names = level.names ? InBlock<char>(level.names.v, 1, lo, hi) : nullptr;
        if (level.names && !names)
            return false;
        for (u32 i = 0; i < level.numGroups; i++) {
            const GeometryGroup& grp = groups[i];
            // Shadow models keep silhouette edges where other groups keep triangles;
            // a list handle is checked even with no triangles, as it is resolved.
            const size_t count = grp.numTris ? grp.numTris : 1;
            // Triangles take three 16-bit indices, edges one record each. With numTris 10, a
            // normal group needs 30 indices, or 60 bytes, and a shadow group needs 10
            // SilhouetteEdge records.
            if ((grp.numTris || grp.indices) &&
                !(shadowLevel ? static_cast<const void*>(InBlock<SilhouetteEdge>(grp.indices, count, lo, hi))
                              : static_cast<const void*>(InBlock<u16>(grp.indices, 3 * count, lo, hi))))
                return false;
            // Every group of a shadow level is hidden from the normal drawing, which would read its
            // positions as a vertex record.
            if (shadowLevel && !(grp.flags & GROUP_HIDDEN))
                return false;
            // Drawing rewrites every edge's type: the edges must not lie over the records naming them.
            if (shadowLevel && grp.numTris) {
                const void* edges = Port_HandleToPtr(grp.indices);
                const size_t bytes = size_t(grp.numTris) * sizeof(SilhouetteEdge);
                if (Overlaps(edges, bytes, g, sizeof(Geometry)) ||
                    Overlaps(edges, bytes, levels, g->numGroups * sizeof(GeometryLevel)) ||
                    Overlaps(edges, bytes, groups, level.numGroups * sizeof(GeometryGroup)))
                    return false;
            }
            if (grp.uvScroll && !InBlock<ShaderParams>(grp.uvScroll, 1, lo, hi))
                return false;
            // 0xFFFF marks a group without a texture name. The offset is compared with the bytes
            // left before the name pointer is formed: with 100 bytes left, offset 100 fails, and
            // 99 passes only if that last byte is the zero.
            if (grp.nameOffset != 0xFFFF &&
                (!names || size_t(hi - reinterpret_cast<const u8*>(names)) <= grp.nameOffset ||
                 !NameInBlock(names + grp.nameOffset, hi)))
                return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Named geometry.

s32 Geometry_Create()
{
    g_pGeometryHandler = static_cast<GeometryHandler*>(Allocate(sizeof(GeometryHandler), 0, "GeometryHandler"));
    // A zero geometry handle is what marks an entry as free, so clearing the block makes the whole
    // table available.
    memset(static_cast<void*>(g_pGeometryHandler), 0, sizeof(GeometryHandler));
    g_pGeometryHandler->max = GEOMETRY_ENTRIES;
    return 1;
}

namespace {

// Follows handles and name offsets without testing them, so it relies on Geometry_Check having
// accepted the model. Groups with offset 0xFFFF keep the textureOverride that came with the file.
void LoadGroupTextures(Geometry* g)
{
    GeometryLevel* levels = g->groups.get();
    for (u32 l = 0; l < g->numGroups; l++) {
        GeometryGroup* groups = levels[l].groups.get();
        const char* names = levels[l].names.get();
        for (u32 i = 0; i < levels[l].numGroups; i++)
            if (groups[i].nameOffset != 0xFFFF)
                groups[i].textureOverride = u16(Gfx_LoadTexture(names + groups[i].nameOffset));
    }
}

} // namespace

// Each successful call takes one reference, to be given back through Geometry_FreeGeometry. Null
// comes back for a missing name or handler, a full table, a failed load or a model that fails the
// check.
Geometry* Geometry_Get(const char* name)
{
    WatchCall("Geometry_Get", name);
    GeometryHandler* h = g_pGeometryHandler;
    if (!name || !h)
        return nullptr;
    char bare[257];
    snprintf(bare, sizeof bare, "%s", name);
    // Only the last dot counts, and only when a g follows it: "rock.gn" becomes "rock", while
    // "rock.v2" keeps its ending and gets ".gn" added after it.
    if (char* dot = strrchr(bare, '.'); dot && dot[1] == 'g')
        *dot = 0;
    // Case is ignored, so asking for "ROCK" after "rock" shares the loaded model instead of
    // reading the file again.
    for (GeometryEntry& e : h->entries)
        if (e.geometry && strncasecmp(e.name, bare, sizeof e.name) == 0) {
            e.refCount++;
            return e.geometry.get();
        }
    // A free slot is found before loading, so a full table fails without a block to give back.
    GeometryEntry* e = nullptr;
    for (GeometryEntry& f : h->entries)
        if (!f.geometry) {
            e = &f;
            break;
        }
    if (!e)
        return nullptr;
    // The entry keeps 64 characters; the file is that name with ".gn".
    char file[64 + 4];
    snprintf(file, sizeof file, "%.64s.gn", bare);
    Geometry* g = static_cast<Geometry*>(LoadDataChunkFile(file));
    if (!g)
        return nullptr;
    const u8 *lo, *hi;
    if (!Port_HeapBlockAt(g, &lo, &hi) || !Geometry_Check(g, lo, hi)) {
        Port_Log("geometry: %s names records outside its file; not loaded", file);
        Deallocate(g);
        return nullptr;
    }
    // The slot is filled only now, after the last failure exit, so a rejected file leaves it free
    // and the count unchanged.
    snprintf(e->name, sizeof e->name, "%.63s", bare);
    e->geometry = H32<Geometry>::From(g);
    e->refCount = 1;
    h->count++;
    LoadGroupTextures(g);
    return g;
}

namespace {

// Drops one reference and frees the model with the last one. The handle must be cleared after the
// block is freed, or the slot would still match searches and never be reused.
void Release(GeometryEntry& e)
{
    if (--e.refCount > 0)
        return;
    Deallocate(Port_Resolve<void>(e.geometry.v));
    e.geometry = {};
    e.name[0] = 0;
    e.refCount = 0;
    g_pGeometryHandler->count--;
}

} // namespace

// Finds the entry by handle, so a pointer that is not in the table is ignored rather than freed.
void Geometry_FreeGeometry(void* geometry)
{
    if (!geometry || !g_pGeometryHandler)
        return;
    const u32 handle = Port_PtrToHandle(geometry);
    for (GeometryEntry& e : g_pGeometryHandler->entries)
        if (e.geometry.v == handle)
            Release(e);
}

// Any value of clear other than 1 takes just one reference from each loaded entry, so a model held
// twice stays loaded. With 1, the outstanding references are discarded first.
void Geometry_Init(s32 clear)
{
    WatchCall("Geometry_Init");
    if (!g_pGeometryHandler)
        return;
    for (GeometryEntry& e : g_pGeometryHandler->entries) {
        if (clear == 1)
            e.refCount = 0;
        if (e.geometry)
            Release(e);
    }
}

void Geometry_Destroy()
{
    if (!g_pGeometryHandler)
        return;
    // Must come before the handler is freed, as Release reads the entries and lowers the count
    // inside it.
    Geometry_Init(1);
    Deallocate(g_pGeometryHandler);
    g_pGeometryHandler = nullptr;
}

// ---------------------------------------------------------------------------
// Queueing.

void Gfx_DrawGeometry(u32 geometry, const Matrix4* matrix)
{
    WatchCall("Gfx_DrawGeometry");
    // The matrix state is added first because the draw entry refers to it by the returned value;
    // the two variants below follow the same order.
    Gfx_AddDrawEntry(geometry, Gfx_AddWorldMatrixState_CacheMatrix(matrix));
}

void Gfx_DrawGeometry_MatrixNotCached(u32 geometry, const Matrix4* matrix)
{
    Gfx_AddDrawEntry(geometry, Gfx_AddWorldMatrixState_NonCached(matrix));
}

void Gfx_DrawGeometry_QuaternionScalePos(u32 geometry, const Quaternion* quat, const Vector4* scale, Vector4* pos)
{
    Gfx_AddDrawEntry(geometry, Gfx_AddWorldMatrixState_CacheMatrixQuaternionScalePos(quat, scale, pos));
}

// ---------------------------------------------------------------------------
// Culling and levels.

s32 Gfx_FrustrumCullSphereTest(const Vector4* center, f32 radius)
{
    // Starts as 2, wholly inside, and drops to 1 when the sphere reaches across a plane. The
    // planes face outwards: with radius 5, a distance of 7 returns 0, -3 gives 1, and -8 on all
    // five planes leaves 2.
    s32 result = 2;
    for (int i = 0; i < 5; i++) {
        const Vector4& n = g_pWindow->clipPlanes[i];
        const f32 s = center->x * n.x + center->y * n.y + center->z * n.z + n.w;
        if (s > radius)
            return 0;
        if (s > -radius)
            result = 1;
    }
    return result;
}

// With several views, bits 1 to 4 of g_CurrentViews pick the windows. The first nonzero result is
// returned, so a 1 may hide a 2 from a later window, and the render window stays on the last one
// tested.
s32 Gfx_FrustrumCullSphereTestAllWindows(const Vector4* center, f32 radius)
{
    if (g_CurrentViews == 1)
        return Gfx_FrustrumCullSphereTest(center, radius);
    for (s32 v = 1; v <= 4; v++) {
        if (!(g_CurrentViews >> v & 1))
            continue;
        Gfx_SetRenderWindow(v);
        if (const s32 r = Gfx_FrustrumCullSphereTest(center, radius))
            return r;
    }
    return 0;
}

namespace {

const f32* Distances(const Geometry* g) { return g->lodDistances.get(); }

const GeometryLevel* Level(const Geometry* g, u32 i) { return g->groups.get() + i; }

/** The box centre moved (not rotated) by the matrix's position, as the one-view and skinned rules take it. */
Vector4 BoxCentre(const Geometry* g, const Matrix4* m)
{
    const Vector4& t = m ? m->v[3] : g_zeroVector;
    return {t.x + (g->bboxMin.x + g->bboxMax.x) * 0.5f, t.y + (g->bboxMin.y + g->bboxMax.y) * 0.5f,
            t.z + (g->bboxMin.z + g->bboxMax.z) * 0.5f, 1};
}

// Projects the offset from the camera onto cameraRight and scales it by sinHalfFov. It reads
// g_pWindow, so the wanted window must be selected beforehand, and the result can be negative.
f32 CameraDepth(const Vector4& c)
{
    const GfxWindow* w = g_pWindow;
    const f32 dx = c.x - w->cameraPos.x, dy = c.y - w->cameraPos.y, dz = c.z - w->cameraPos.z;
    return (dx * w->cameraRight.x + dy * w->cameraRight.y + dz * w->cameraRight.z) * w->sinHalfFov;
}

// A single level with distance 0 has no range limit. The usual test, distance greater than depth,
// would reject it at depth 0 and beyond.
bool OnlyLevelAlwaysDrawn(const Geometry* g) { return g->numGroups == 1 && Distances(g)[0] == 0.0f; }

} // namespace

void Render_Geometry(const Geometry* g, const Matrix4* m)
{
    if (!g || g->skipDraw || !g->numGroups)
        return;
    const Matrix4& mm = m ? *m : g_identity;
    // The w of bboxMin carries a radius, not a coordinate; Gfx_GetCullLODGX takes its own from the
    // w of bboxMax.
    const f32 r = g->bboxMin.w;
    f32 radius = 0;
    for (int c = 0; c < 3; c++) {
        const f32 v = r * (&mm.v[0].x)[c] + r * (&mm.v[1].x)[c] + r * (&mm.v[2].x)[c];
        radius = std::fmax(radius, std::fabs(v));
    }
    const Vector4 centre = BoxCentre(g, &mm);
    if (!Gfx_FrustrumCullSphereTest(&centre, radius))
        return;
    const f32 d = CameraDepth(centre);
    const f32* dist = Distances(g);
    // The first distance beyond the depth wins, so the order of the levels matters. With distances
    // 50 and 120, depth 70 draws level 1, and depth 120 draws nothing because the test is strict.
    for (u32 i = 0; i < g->numGroups; i++)
        if (dist[i] > d) {
            Gfx_DrawGeometryLOD_Immediate(Level(g, i), m);
            return;
        }
    if (OnlyLevelAlwaysDrawn(g))
        Gfx_DrawGeometryLOD_Immediate(Level(g, 0), m);
}

s32 Gfx_CalcGeometryLOD(const Geometry* g, const Matrix4* m)
{
    // A single level is returned whatever its distance, so such a model is not dropped for being
    // far away; -1 tells the caller to draw nothing.
    if (g->numGroups == 1)
        return 0;
    if (!g->numGroups)
        return -1;
    const f32 d = CameraDepth(BoxCentre(g, m));
    const f32* dist = Distances(g);
    for (u32 i = 0; i < g->numGroups; i++)
        if (d < dist[i]) {
            // Split screen may go one level coarser, but not past the last. With distances 30, 80
            // and 200, depth 50 gives level 2 instead of 1, and depth 100 stays at 2.
            if (g_CurrentViews != 1 && Port_SplitScreenCoarseLOD() && i + 1 < g->numGroups)
                return s32(i + 1);
            return s32(i);
        }
    return -1;
}

// Returns the handle of the chosen level, or 0 when nothing is to be drawn. The value behind lod
// is a clipping mark, not a level number: 1 if the sphere crosses a plane, 0 if it is inside or
// culling is off. Early exits leave it unwritten.
u32 Gfx_GetCullLODGX(const Geometry* g, const Matrix4* m, u8* lod)
{
    Vector4 centre = g->center;
    centre.w = 1;
    f32 radius = g->bboxMax.w;
    if (m) {
        XformVec(m, &g->center, &centre);
        // Squared row lengths are compared and one root is taken at the end. Rows of length 1, 2
        // and 3 give 9, so the radius triples and the sphere still covers the model under uneven
        // scale.
        f32 longest = 0;
        for (int r = 0; r < 3; r++)
            longest = std::fmax(longest, m->v[r].x * m->v[r].x + m->v[r].y * m->v[r].y + m->v[r].z * m->v[r].z);
        radius *= std::sqrt(longest);
    }
    const f32 d = CameraDepth(centre);
    const Geometry* gg = g;
    if (g->numGroups) {
        const GeometryLevel* l0 = Level(gg, 0);
        const bool backdrop = l0->numGroups && (l0->groups.get()[0].flags & GROUP_BACKDROP);
        const f32 far = Port_DrawDistFarPlane(g_state.farClippingPlane);
        // A backdrop, marked on the first group of level 0, is exempt from the far limit, and a
        // far value of 0 or less turns the limit off.
        if (!backdrop && far > 0 && !(d < far))
            return 0;
    }
    if (Port_DrawDistNoCull()) {
        *lod = 0;
    } else {
        const s32 s = Gfx_FrustrumCullSphereTest(&centre, radius);
        if (!s)
            return 0;
        *lod = s == 1 ? 1 : 0;
    }
    if (!g->numGroups)
        return 0;
    const f32* dist = Distances(g);
    s32 level = -1;
    if (OnlyLevelAlwaysDrawn(g)) {
        level = 0;
    } else {
        for (u32 i = 0; i < g->numGroups; i++)
            if (dist[i] > d) {
                level = s32(i);
                break;
            }
    }
    if (level < 0) {
        // Beyond the last distance the model is dropped, unless culling is off, in which case the
        // coarsest level stands in.
        if (!Port_DrawDistNoCull())
            return 0;
        level = g->numGroups - 1;
    }
    if (g_CurrentViews != 1 && Port_SplitScreenCoarseLOD() && u32(level + 1) < g->numGroups)
        level++;
    // The level's handle is computed from the array's handle: level 2 lies two GeometryLevel
    // records after its start.
    return g->groups.v + u32(level) * sizeof(GeometryLevel);
}

// ---------------------------------------------------------------------------
// Skinned drawing.

namespace {

/** Bone 0 in the world, the matrix the level is chosen on. */
Matrix4 LevelMatrix(const Matrix4* bones, const Matrix4* matrix)
{
    // Without a real world matrix bone 0 is already the answer. The identity is recognised by
    // address only, so an equal matrix elsewhere is still multiplied.
    if (!matrix || matrix == &g_identity)
        return bones[0];
    Matrix4 m;
    MultiplyMatrix(&bones[0], matrix, &m);
    return m;
}

} // namespace

void Gfx_DrawAnimGeometryAux(const Geometry* geometry, const Matrix4* matrices, u32 count, const Matrix4* matrix)
{
    if (!geometry || !matrices || !count)
        return;
    // The platform keeps eight bone slots and ids below 30; bones past the
    // lookup table have no slot at all.
    const u32 bones = count < 40 ? count : 40;
    if (g_CurrentViews == 1) {
        const Matrix4 at = LevelMatrix(matrices, matrix);
        const s32 lod = Gfx_CalcGeometryLOD(geometry, &at);
        if (lod < 0)
            return;
        for (u32 j = 0; j < bones; j++) {
            Matrix4 mv;
            MultiplyMatrix4x4(&matrices[j], &g_pWindow->view, &mv);
            f32 mtx[3][4];
            // Matrices here keep their position in the fourth row, while GX takes three rows of
            // four with the position in the last column, hence the transpose.
            MatrixToMtxTranspose(&mv, mtx);
            // Each matrix fills three rows of matrix memory, so the ids step by 3: bone 2 goes to
            // id 6.
            GXLoadPosMtxImm(mtx, matrixlookup[j]);
        }
        g_IsAnim = 1;
        Gfx_DrawGeometryLOD_Immediate(Level(geometry, u32(lod)), matrices);
        g_IsAnim = 0;
        return;
    }
    for (s32 v = 1; v <= 4; v++) {
        if (!(g_CurrentViews >> v & 1))
            continue;
        // The level depends on the window's camera, so the window is selected before the level is
        // chosen, and two windows may queue different levels of one model.
        Gfx_SetRenderWindow(v);
        const Matrix4 at = LevelMatrix(matrices, matrix);
        const s32 lod = Gfx_CalcGeometryLOD(geometry, &at);
        if (lod < 0)
            continue;
        const GeometryLevel* level = Level(geometry, u32(lod));
        const u16 state = u16(Gfx_AddWorldMatrixState_CacheMatrix(matrix));
        for (u32 j = 0; j < level->numGroups; j++) {
            DLSkinGroup* s = DisplayList_AddGroup_Skin();
            // A group that gets no entry is skipped, and the remaining groups are still tried.
            if (!s)
                continue;
            s->lod = H32<GeometryLevel>::From(level);
            s->lightState = Gfx_GetLightState();
            // The entry holds a handle to the caller's bone array, not a copy, so the array must
            // outlive the queued draw.
            s->matrices = H32<Matrix4>::From(matrices);
            s->count = count;
            s->matrix = state;
            s->group = u8(j);
            s->window = u8(v);
        }
    }
}
