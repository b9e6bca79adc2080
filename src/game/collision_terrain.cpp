// collision_terrain.cpp -- the level's collision pack: its check at load, and
// the ray casts, point test and box sweeps that walk its cell grid, with the
// per-cell polygon and BSP tests and the compact BSP of separate nodes.
#include <vector>

#include "collision_box.h"
#include "math3d.h"

using namespace coll;
using namespace cv;

namespace {
// RayHitsBSP2 calls itself once per tree level and reports no hit beyond this depth, which bounds
// the stack.
constexpr s32 BSP_MAX_DEPTH = 64;
// An acyclic tree of 16-bit children has at most this many nodes on a path.
constexpr u32 BSP_MAX_WALK = 0x10000;

// The loaded level's collision record, or null when there is none to ask.
WorldCollision* Grid()
{
    const World* w = g_worldData.world.get();
    if (!w || !w->collision)
        return nullptr;
    auto* c = w->collision.get();
    return c->cells && c->cellIndex ? c : nullptr;
}

bool BspMode(const WorldCollision* c) { return c->mode == TERRAIN_MODE_BSP; }

TerrainPoly* Poly(const WorldCollision* c, u32 i) { return c->polys.get() + i; }
TerrainEdge* Edge(const WorldCollision* c, u32 i) { return c->edges.get() + i; }
TerrainBSPNode* Nodes(const TerrainCell* cell) { return cell->nodes.get(); }
// A cell's list: its handle means nothing (and is not checked) while its count is 0.
template <class T> const T* List(u32 handle, u32 count) { return count ? Port_Resolve<T>(handle) : nullptr; }

// Marks the feature with the current sweep number; false when this query has met it already.
bool Mark(u32& sweep)
{
    // A feature may be listed in several cells, and the mark gets it tested once per query. That
    // loses nothing, as a test covers the whole feature and not just its part in one cell.
    // World_NextSweep must run before each query, or features met by the last one would be passed
    // over.
    if (sweep == u32(g_worldData.sweep))
        return false;
    sweep = u32(g_worldData.sweep);
    return true;
}

// A cell coordinate of value v on an axis of n cells. Far and NaN values are
// held to just outside the grid before conversion, where they still select
// the first record (converting them is undefined).
s32 CellCoord(f32 v, s32 n)
{
    // Negated so that NaN takes this branch too.
    if (!(v > -2.0f))
        v = -2.0f;
    if (v > f32(n) + 1.0f)
        v = f32(n) + 1.0f;
    // Conversion truncates toward zero: -0.5 becomes 0 and counts as the first cell, while -1.5
    // becomes -1, outside the grid.
    return s32(v);
}

s32 CoordOf(const WorldCollision* c, const Vector4& p, int axis)
{
    const f32* pv = &p.x;
    const f32* ov = &c->min.x;
    const s32 n = axis == 0 ? c->numX : axis == 1 ? c->numY : c->numZ;
    return CellCoord((pv[axis] - ov[axis]) / c->cellSize[axis], n);
}

TerrainCell* CellOf(WorldCollision* c, const Vector4& p)
{
    return TerrainGrid_GetCellXYZ(c, CoordOf(c, p, 0), CoordOf(c, p, 1), CoordOf(c, p, 2));
}

// The point walk through a cell's BSP: 1 inside solid.
s8 InsideCell(const TerrainCell* cell, const Vector4& p)
{
    const TerrainBSPNode* nodes = Nodes(cell);
    if (!nodes)
        return 0;
    u32 at = 0;
    for (u32 steps = 0; steps < BSP_MAX_WALK; steps++) {
        const TerrainBSPNode& n = nodes[at];
        // A point on the plane goes to the front. A missing front child means empty space, a
        // missing back child solid.
        if (PlaneDist(n.plane, p) >= 0.0f) {
            if (n.front == TERRAIN_NO_CHILD)
                return 0;
            at = n.front;
        } else {
            if (n.back == TERRAIN_NO_CHILD)
                return 1;
            at = n.back;
        }
    }
    return 0;
}

// A direction that is no number never drives a walk: with its boundary time
// left a NaN, the step rules would pick another axis that has finished, for ever.
void SettleAxis(f32& next, f32& step, f32 T)
{
    // Only NaN differs from itself. T marks an axis as finished, since the walks go on only while
    // some next is below it.
    if (next != next || step != step) {
        next = T;
        step = T;
    }
}

void BoxBounds(const CollisionOBox* box, Vector4& lo, Vector4& hi)
{
    lo = {99999.0f, 99999.0f, 99999.0f, 0.0f};
    hi = {-99999.0f, -99999.0f, -99999.0f, 0.0f};
    MinMaxVec(&lo, &hi, &box->corners[0]);
    for (int i = 1; i < 8; i++)
        MinMaxVec(&lo, &hi, &box->corners[i]);
}
} // namespace

// Gives 0 without a level or a table; index is not checked against the table's size. The BSP ray
// functions use the word as their hit flag as well, so a surface whose word is 0 reads there as no
// hit.
u32 Collision_MaterialWord(u32 index)
{
    const WorldCollision* c = Grid();
    const u32* words = c ? c->materials.get() : nullptr;
    return words ? words[index] : 0;
}

// ---------------------------------------------------------------------------
// Cells.

TerrainCell* TerrainGrid_GetCellXYZ(WorldCollision* grid, s32 x, s32 y, s32 z)
{
    TerrainCell* cells = grid->cells.get();
    if (x < 0 || y < 0 || z < 0 || x >= grid->numX || y >= grid->numY || z >= grid->numZ)
        return cells;
    // x runs fastest, then z, then y: with numX 4 and numZ 3, cell (1, 2, 1) is at 1 + 4 * (1 + 3
    // * 2) = 29. The sum is done in 64 bits so that large grids do not overflow it, and the index
    // table lets several positions share a record.
    const s64 at = s64(x) + s64(grid->numX) * (s64(z) + s64(grid->numZ) * s64(y));
    return cells + grid->cellIndex.get()[at];
}

s8 VectorHitsTerrain(Vector4* point)
{
    WorldCollision* c = Grid();
    return c ? InsideCell(CellOf(c, *point), *point) : 0;
}

// Returns the time, in units of dir, at which the ray meets the polygon, or t itself for a miss,
// so callers look for a smaller result. The ray must move against the normal and start on or in
// front of the plane. The negated comparisons send NaN to the miss as well.
f32 RayHitsPoly(Vector4* start, Vector4* dir, TerrainPoly* p, f32 t)
{
    const f32 denom = Dot(p->plane, *dir);
    if (!(denom < 0.0f))
        return t;
    const f32 d0 = PlaneDist(p->plane, *start);
    if (!(d0 >= 0.0f))
        return t;
    const f32 d1 = denom * t + d0;
    if (!(d1 <= 0.0f))
        return t;
    const Vector4* v = p->verts.get();
    const u32 n = p->numVerts;
    for (u32 i = 0; i < n; i++) {
        // m is perpendicular to the ray and the edge, so a, b and c place the ray, the edge and
        // the reference vertex on one line. The ray passes when a lies between b and c: with b 0
        // and c 4, a 1 gives -1 * 3 and passes, while a 5 gives -5 * -1 and misses.
        const Vector4 m = Cross(*dir, Sub(v[i], v[i ? i - 1 : n - 1]));
        const f32 a = Dot(m, *start), b = Dot(m, v[i]), c = Dot(m, v[u32(v[i].w)]);
        if ((b - a) * (c - a) > 0.0f)
            return t;
    }
    // With d0 3, d1 -1 and t 2 the plane is met at 2 * 3 / 4 = 1.5; a start on the plane is a hit
    // at 0.
    return (d0 != 0.0f && t != 0.0f && d0 != d1) ? t * d0 / (d0 - d1) : 0.0f;
}

// Follows the segment through the tree, splitting it where it crosses a plane and trying the near
// half first, so the solid met first wins. Returns the surface's material word, or 0 for none. t
// is a fraction of the segment given to this call, so each level rescales the result of the one
// below.
u32 RayHitsBSP2(Vector4* start, Vector4* end, TerrainCell* bsp, u32 node, s32 depth, Vector4* plane, f32* t, Vector4* hit)
{
    if (depth > BSP_MAX_DEPTH)
        return 0;
    TerrainBSPNode& n = Nodes(bsp)[node];
    const f32 d0 = PlaneDist(n.plane, *start), d1 = PlaneDist(n.plane, *end);
    auto here = [&](const Vector4& at, f32 f) {
        *hit = at;
        *t = f;
        *plane = n.plane;
        return Collision_MaterialWord(n.material);
    };
    if ((d0 == 0.0f && d1 == 0.0f) || (d0 > 0.0f && d1 >= 0.0f) || (d0 == 0.0f && d1 > 0.0f))
        return n.front == TERRAIN_NO_CHILD ? 0 : RayHitsBSP2(start, end, bsp, n.front, depth + 1, plane, t, hit);
    if (d0 <= 0.0f && d1 <= 0.0f) {
        // Behind the plane with no back child is solid, so the segment starts inside it: a hit at
        // fraction 0.
        if (n.back == TERRAIN_NO_CHILD)
            return here(*start, 0.0f);
        return RayHitsBSP2(start, end, bsp, n.back, depth + 1, plane, t, hit);
    }
    const bool entering = d0 > 0.0f && d1 < 0.0f;
    if (!entering && !(d0 < 0.0f && d1 > 0.0f))
        return 0; // a distance that is no number
    const f32 f = d0 != d1 ? d0 / (d0 - d1) : 0.0f;
    Vector4 mid = Mad(*start, Sub(*end, *start), f);
    mid.w = start->w;
    const u16 nearChild = entering ? n.front : n.back;
    const u16 farChild = entering ? n.back : n.front;
    if (!entering && n.back == TERRAIN_NO_CHILD)
        return here(mid, f); // leaves the solid here
    if (nearChild != TERRAIN_NO_CHILD) {
        if (u32 r = RayHitsBSP2(start, &mid, bsp, nearChild, depth + 1, plane, t, hit)) {
            *t = f * *t;
            return r;
        }
    }
    // With no child on the far side, that side is solid when entering and empty when leaving.
    if (farChild == TERRAIN_NO_CHILD)
        return entering ? here(mid, f) : 0;
    // The result counts from mid and is mapped back to the whole segment: with f 0.25, a hit
    // halfway along the far part becomes 0.75 * 0.5 + 0.25 = 0.625.
    const u32 r = RayHitsBSP2(&mid, end, bsp, farChild, depth + 1, plane, t, hit);
    if (!r)
        return 0;
    *t = (1.0f - f) * *t + f;
    // A hit right at the crossing means the solid begins at this node's plane, so this plane is
    // reported and not the deeper node's.
    return *t == f ? here(mid, f) : r;
}

// time goes in as the length of the ray and comes out shortened to the hit. On a miss it keeps its
// value, though plane may have been written.
u32 RayHitsBSP(Vector4* start, Vector4* dir, TerrainCell* cell, f32* time, Vector4* plane)
{
    if (!cell->nodes)
        return 0;
    Vector4 end = Mad(*start, *dir, *time);
    f32 fraction = 1.0f;
    Vector4 hit{};
    const u32 word = RayHitsBSP2(start, &end, cell, 0, 0, plane, &fraction, &hit);
    if (!word)
        return 0;
    const f32* h = &hit.x;
    const f32* lo = &cell->min.x;
    const f32* hi = &cell->max.x;
    // The tree's planes run on past the cell, so a hit more than 0.1 outside the cell's bounds is
    // dropped.
    for (int k = 0; k < 3; k++)
        if (!(h[k] >= lo[k] - 0.1f && h[k] <= hi[k] + 0.1f))
            return 0;
    *time *= fraction;
    return word;
}

s32 RayHitsCell(Vector4* start, Vector4* dir, TerrainCell* cell, f32* time, CollisionInfo* info)
{
    const WorldCollision* c = Grid();
    if (!c)
        return 0;
    if (BspMode(c)) {
        if (!cell->nodes)
            return 0;
        Vector4 plane{};
        const u32 m = RayHitsBSP(start, dir, cell, time, &plane);
        if (!m)
            return 0;
        if (info) {
            info->normal = plane;
            info->pos = Mad(*start, *dir, *time);
            info->material.v = m;
            info->vel = {};
        }
        return 1;
    }
    f32 best = *time;
    const TerrainPoly* found = nullptr;
    const u32* list = List<u32>(cell->polys.v, cell->numPolys);
    for (u32 i = 0; i < cell->numPolys; i++) {
        TerrainPoly* p = Poly(c, list[i]);
        if (!Mark(p->sweep))
            continue;
        // best goes in as the limit, so a later polygon replaces the one found only when strictly
        // nearer.
        const f32 s = RayHitsPoly(start, dir, p, best);
        if (s < best) {
            best = s;
            found = p;
        }
    }
    if (!found)
        return 0;
    *time = best;
    if (info) {
        info->normal = found->plane;
        info->pos = Mad(*start, *dir, best);
        info->material.v = Collision_MaterialWord(found->material);
        info->vel = {};
    }
    return 1;
}

// The three entries the thing manager's frame sweeps through are weak: a test
// program may script their answers at link time.
__attribute__((weak)) s32 RayHitsTerrain(Vector4* start, Vector4* end, f32* t, CollisionInfo* info)
{
    // dir spans the whole segment, so t is a fraction of it and 1 reaches end.
    Vector4 dir = Sub(*end, *start);
    return RayHitsTerrain_Aux3(start, &dir, t, info);
}

// Steps through the grid in the order the ray crosses its cells and stops at the first that
// reports a hit. next[k] is the time of the coming boundary on axis k, step[k] the time to cross
// one cell, and an axis whose next has reached T is finished.
__attribute__((weak)) s32 RayHitsTerrain_Aux3(Vector4* start, Vector4* dir, f32* t, CollisionInfo* info)
{
    WorldCollision* c = Grid();
    if (!c)
        return 0;
    World_NextSweep();
    const f32 T = *t;
    s32 idx[3], n[3] = {c->numX, c->numY, c->numZ};
    f32 next[3], step[3];
    const f32* s = &start->x;
    const f32* d = &dir->x;
    const f32* o = &c->min.x;
    for (int k = 0; k < 3; k++)
        idx[k] = CoordOf(c, *start, k);
    if (RayHitsCell(start, dir, TerrainGrid_GetCellXYZ(c, idx[0], idx[1], idx[2]), t, info))
        return 1;
    for (int k = 0; k < 3; k++) {
        const f32 size = c->cellSize[k];
        // With cells of 10 from origin 0, a start at 25 in cell 2 and speed 5, the boundary at 30
        // is met at (30 - 25) / 5 = 1, and later ones follow every 10 / 5 = 2.
        if (d[k] >= 0.0f)
            next[k] = (idx[k] < n[k] - 1 && d[k] != 0.0f) ? (f32(idx[k] + 1) * size - s[k] + o[k]) / d[k] : T;
        else
            next[k] = idx[k] > 0 ? (f32(idx[k]) * size - s[k] + o[k]) / d[k] : T;
        step[k] = d[k] != 0.0f ? std::fabs(size / d[k]) : T;
        SettleAxis(next[k], step[k], T);
    }
    while (T > next[0] || T > next[1] || T > next[2]) {
        int k;
        if (next[0] <= next[2] && next[0] <= next[1])
            k = 0;
        else if (next[2] <= next[0] && next[2] <= next[1])
            k = 2;
        else
            k = 1;
        next[k] += step[k];
        if (d[k] >= 0.0f) {
            if (++idx[k] >= n[k])
                next[k] = T;
        } else if (--idx[k] <= 0) {
            // No boundary is left below cell 0, but the cell itself is still tested.
            next[k] = T;
        }
        if (idx[k] < 0 || idx[k] >= n[k])
            continue;
        if (RayHitsCell(start, dir, TerrainGrid_GetCellXYZ(c, idx[0], idx[1], idx[2]), t, info))
            return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Boxes against cells.

s8 OBoxHitsBSP(CollisionOBox* obox, Vector4* vel, TerrainCell* bsp, f32* time, CollisionInfo* info)
{
    const WorldCollision* c = Grid();
    if (!c || (!bsp->numEdges && !bsp->numPolys))
        return 0;
    f32 t = *time;
    bool edgeHit = false;
    const u16* edges = List<u16>(bsp->edges.v, bsp->numEdges);
    for (u32 i = 0; i < bsp->numEdges && t > 0.0f; i++) {
        TerrainEdge* e = Edge(c, edges[i]);
        if (!Mark(e->sweep))
            continue;
        const f32 s = OBoxHitsSegment(obox, vel, &e->a, t, info);
        if (s < t) {
            t = s;
            edgeHit = true;
            if (info)
                info->material.v = Collision_MaterialWord(e->material);
        }
    }
    static const int kCornerOrder[8] = {2, 3, 6, 7, 0, 1, 4, 5};
    int corner = -1;
    Vector4 cornerPlane{};
    u32 word = 0;
    for (int i = 0; i < 8 && t > 0.0f; i++) {
        Vector4 plane{};
        if (u32 m = RayHitsBSP(&obox->corners[kCornerOrder[i]], vel, bsp, &t, &plane)) {
            corner = kCornerOrder[i];
            cornerPlane = plane;
            word = m;
        }
    }
    if (!edgeHit && corner < 0)
        return 0;
    // The corner was found within the time the edges left, so its contact replaces theirs.
    if (info && corner >= 0) {
        info->type = COLLISION_NEAR_CONTACT;
        info->material.v = word;
        info->pos = Mad(obox->corners[corner], *vel, t);
        info->normal = cornerPlane;
        info->thingA = info->thingB = {};
    }
    *time = t;
    return 1;
}

namespace {
s8 EdgesOverlap(CollisionOBox* obox, TerrainCell* cell, CollisionInfo* info)
{
    const WorldCollision* c = Grid();
    const u16* edges = List<u16>(cell->edges.v, cell->numEdges);
    for (u32 i = 0; c && i < cell->numEdges; i++) {
        TerrainEdge* e = Edge(c, edges[i]);
        if (Mark(e->sweep) && OBoxHitsSegmentZeroTime(obox, &e->a, info))
            return 1;
    }
    return 0;
}

s8 PolysOverlap(CollisionOBox* obox, TerrainCell* cell, CollisionInfo* info)
{
    const WorldCollision* c = Grid();
    const u32* list = List<u32>(cell->polys.v, cell->numPolys);
    for (u32 i = 0; c && i < cell->numPolys; i++) {
        TerrainPoly* p = Poly(c, list[i]);
        if (Mark(p->sweep) && OBoxHitsPolyZeroTime(obox, p, info))
            return 1;
    }
    return 0;
}

void ZeroProjections(CollisionOBox* obox)
{
    // The static tests project the centre themselves, so these zeros do not shift the box. A later
    // sweep has to go through OBoxHitsCell, which sets both again.
    for (int k = 0; k < 3; k++)
        obox->centerProj[k] = obox->velProj[k] = 0.0f;
}
} // namespace

s8 OBoxHitsBSPZeroTime(CollisionOBox* obox, TerrainCell* cell, CollisionInfo* info)
{
    if (!cell->numEdges && !cell->numPolys)
        return 0;
    if (EdgesOverlap(obox, cell, info))
        return 1;
    if (!cell->nodes)
        return 0;
    // A box wholly inside solid may touch no edge, so its corners are tried too. Such a hit
    // returns 1 without writing a contact for the corner.
    for (const Vector4& corner : obox->corners)
        if (InsideCell(cell, corner))
            return 1;
    return 0;
}

s8 OBoxHitsBSPZeroTimeEdgesOnly(CollisionOBox* obox, TerrainCell* cell, CollisionInfo* info)
{
    if (!cell->numEdges && !cell->numPolys)
        return 0;
    return EdgesOverlap(obox, cell, info);
}

// The limit to edges holds in BSP mode; in the other mode the cell's polygons are tested in full.
s8 OBoxHitsCellZeroTimeEdgesOnly(CollisionOBox* obox, TerrainCell* cell, CollisionInfo* info)
{
    const WorldCollision* c = Grid();
    if (!c)
        return 0;
    ZeroProjections(obox);
    return BspMode(c) ? OBoxHitsBSPZeroTimeEdgesOnly(obox, cell, info) : PolysOverlap(obox, cell, info);
}

s8 OBoxHitsCell(CollisionOBox* obox, Vector4* vel, TerrainCell* cell, f32* time, CollisionInfo* info)
{
    const WorldCollision* c = Grid();
    if (!c)
        return 0;
    // The static test is asked for by passing the shared zero vector itself.
    if (vel == &g_zeroVector) {
        // time is left alone here, so the return value alone tells of the overlap. Another vector
        // that happens to hold zeros takes the sweep below instead.
        ZeroProjections(obox);
        return BspMode(c) ? OBoxHitsBSPZeroTime(obox, cell, info) : PolysOverlap(obox, cell, info);
    }
    for (int k = 0; k < 3; k++) {
        const Vector4& ax = Axis(obox, k);
        // Read by OBoxHitsSegment, for which the edge is the mover; hence the negated velocity.
        obox->centerProj[k] = Dot(ax, obox->center);
        obox->velProj[k] = -Dot(ax, *vel);
    }
    if (BspMode(c))
        return OBoxHitsBSP(obox, vel, cell, time, info);
    f32 best = *time;
    const u32* list = List<u32>(cell->polys.v, cell->numPolys);
    for (u32 i = 0; i < cell->numPolys; i++) {
        TerrainPoly* p = Poly(c, list[i]);
        if (!Mark(p->sweep))
            continue;
        const f32 s = OOBHitsPoly(obox, p, vel, info, best);
        if (s < best)
            best = s;
    }
    if (!(best < *time))
        return 0;
    *time = best;
    return 1;
}

// ---------------------------------------------------------------------------
// Boxes against the terrain.

namespace {
// What the cell tests of one sweep share. best points at the caller's time, so a hit in one cell
// shortens the sweep for the cells after it.
struct BoxWalk {
    WorldCollision* c;
    CollisionOBox* obox;
    Vector4* vel;
    f32* best;
    CollisionInfo* info;
    s32 n[3];

    s32 Clamp(s32 v, int k) const { return v < 0 ? 0 : v >= n[k] ? n[k] - 1 : v; }

    // Every cell of the ranges (outer axis first); true when any reported a hit.
    bool Test(const s32 lo[3], const s32 hi[3], const int order[3])
    {
        // No early return: a cell visited later may hold a nearer contact.
        bool hit = false;
        s32 at[3];
        const int a = order[0], b = order[1], d = order[2];
        for (at[a] = lo[a]; at[a] <= hi[a]; at[a]++)
            for (at[b] = lo[b]; at[b] <= hi[b]; at[b]++)
                for (at[d] = lo[d]; at[d] <= hi[d]; at[d]++)
                    if (OBoxHitsCell(obox, vel, TerrainGrid_GetCellXYZ(c, at[0], at[1], at[2]), best, info))
                        hit = true;
        return hit;
    }
};
} // namespace

// Tests the cells under the box's bounds first, then moves the bounds along vel in the order their
// leading faces cross cell boundaries, testing the layer of cells newly entered each time. It
// returns after the first group of cells with a hit and writes t only then.
__attribute__((weak)) s32 OBoxHitsTerrain(CollisionOBox* obox, Vector4* vel, f32* t, CollisionInfo* info)
{
    WorldCollision* c = Grid();
    if (!c)
        return 0;
    Vector4 lo, hi;
    BoxBounds(obox, lo, hi);
    World_NextSweep();
    f32 best = *t;
    const f32 T = best;
    BoxWalk w{c, obox, vel, &best, info, {c->numX, c->numY, c->numZ}};
    s32 x0[3], x1[3];
    const f32* l = &lo.x;
    const f32* h = &hi.x;
    const f32* o = &c->min.x;
    const f32* v = &vel->x;
    for (int k = 0; k < 3; k++) {
        x1[k] = CellCoord((h[k] - o[k]) / c->cellSize[k], w.n[k]);
        // A box a cell or more below the grid on some axis is a miss whichever way it moves, while
        // one past the upper end is held to the last cell.
        if (x1[k] < 0)
            return 0;
        if (x1[k] >= w.n[k])
            x1[k] = w.n[k] - 1;
        x0[k] = CellCoord((l[k] - o[k]) / c->cellSize[k], w.n[k]);
        if (x0[k] < 0)
            x0[k] = 0;
        if (x0[k] > x1[k])
            x0[k] = x1[k];
    }
    static const int kXYZ[3] = {0, 1, 2};
    if (w.Test(x0, x1, kXYZ)) {
        *t = best;
        return 1;
    }
    f32 next[3], step[3], span[3];
    for (int k = 0; k < 3; k++) {
        const f32 size = c->cellSize[k];
        // Timed from the leading face, the upper bound when moving up and the lower one when
        // moving down. With cells of 10 from 0, h 27, x1 2 and v 6 the boundary is reached at (30
        // - 27) / 6 = 0.5.
        if (v[k] >= 0.0f)
            next[k] = (x1[k] < w.n[k] - 1 && v[k] != 0.0f) ? (o[k] + size * f32(x1[k] + 1) - h[k]) / v[k] : T;
        else
            next[k] = x0[k] > 0 ? (o[k] + size * f32(x0[k]) - l[k]) / v[k] : T;
        span[k] = (h[k] - l[k]) / size;
        step[k] = v[k] != 0.0f ? std::fabs(size / v[k]) : T;
        SettleAxis(next[k], step[k], T);
    }
    // The layers a slab covers on its other two axes, outer first.
    static const int kSlabOrder[3][3] = {{0, 1, 2}, {0, 1, 2}, {0, 2, 1}};
    // best still equals T here, since a hit returns at once, so either value marks an axis as
    // finished.
    while (best > next[0] || best > next[1] || best > next[2]) {
        int k;
        // On a tie of x and z below y, x steps: stepping y would leave both unchanged for ever.
        if (next[0] <= next[2] && next[0] < next[1])
            k = 0;
        else if (next[2] < next[0] && next[2] < next[1])
            k = 2;
        else
            k = 1;
        next[k] += step[k];
        s32 slab;
        if (v[k] > 0.0f) {
            x1[k] += 1;
            // The trailing end follows by the box's width in cells: x1 5 and span 1.4 give 3.6, so
            // cell 3.
            x0[k] = CellCoord(f32(x1[k]) - span[k], w.n[k]);
            slab = x1[k];
            if (x1[k] >= w.n[k]) {
                next[k] = best;
                continue;
            }
        } else {
            x0[k] -= 1;
            x1[k] = CellCoord(f32(x0[k]) + span[k], w.n[k]);
            slab = x0[k];
            if (x0[k] <= 0)
                next[k] = best;
        }
        if (slab < 0 || slab >= w.n[k])
            continue;
        s32 lo3[3], hi3[3];
        for (int a = 0; a < 3; a++) {
            // On the other axes the range may reach past the grid, where a lookup would yield the
            // first record.
            lo3[a] = w.Clamp(x0[a], a);
            hi3[a] = w.Clamp(x1[a], a);
        }
        // Only the layer just entered; those behind it have had their turn.
        lo3[k] = hi3[k] = slab;
        if (w.Test(lo3, hi3, kSlabOrder[k])) {
            *t = best;
            return 1;
        }
    }
    return 0;
}

// Tests a still box against each cell position its bounds cover and returns at the first overlap.
// Positions outside the grid are not clamped but look up the first record.
s8 OBoxHitsTerrainZeroTimeEdgesOnly(CollisionOBox* obox, CollisionInfo* info)
{
    WorldCollision* c = Grid();
    if (!c)
        return 0;
    Vector4 lo, hi;
    BoxBounds(obox, lo, hi);
    World_NextSweep();
    s32 x0[3], x1[3];
    for (int k = 0; k < 3; k++) {
        x0[k] = CoordOf(c, lo, k);
        x1[k] = CoordOf(c, hi, k);
        if (x1[k] < x0[k])
            return 0;
    }
    for (s32 x = x0[0]; x <= x1[0]; x++)
        for (s32 y = x0[1]; y <= x1[1]; y++)
            for (s32 z = x0[2]; z <= x1[2]; z++)
                if (OBoxHitsCellZeroTimeEdgesOnly(obox, TerrainGrid_GetCellXYZ(c, x, y, z), info))
                    return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// The compact BSP.

namespace {
// The front child follows its node directly and bit 1 of type says it exists; the back child lies
// next nodes further on, under bit 2.
BSPNode* FrontOf(BSPNode* n) { return (n->type & 1) ? n + 1 : nullptr; }
// A jump of 0 would name the node itself: no child.
BSPNode* BackOf(BSPNode* n) { return (n->type & 2) && n->next ? n + n->next : nullptr; }
} // namespace

s8 BSPN0_CollideWithVector(BSPNode* node, Vector4* point) { return BSPN0_CollideWithVectorWithin(node, point, UINT64_MAX); }

// Point test that reads no node at or past room, counted from root; the root itself is read
// unchecked, so room must be at least 1.
s8 BSPN0_CollideWithVectorWithin(BSPNode* root, Vector4* point, u64 room)
{
    // Children always lie after their parent, so the index only grows.
    u64 i = 0;
    for (;;) {
        BSPNode& n = root[i];
        // A point exactly on the plane goes to the back here, whereas InsideCell sends it to the
        // front.
        const bool front = PlaneDist(n.plane, *point) > 0.0f;
        const u64 step = front ? (n.type & 1 ? 1 : 0) : (n.type & 2 ? n.next : 0);
        if (!step)
            return front ? 0 : 1;
        // Subtracting avoids the overflow that i + step could reach. With room 5, i 2 and step 3
        // the child would be node 5, one past the end, and 3 <= 3 ends the walk with 0.
        if (room - i <= step)
            return 0;
        i += step;
    }
}

// Returns the plane where the segment enters solid and pulls p1 back to that point, or null with
// p1 unchanged. hit is the plane to report if the segment begins in solid; with null there, solid
// around the start is not reported.
Vector4* BSPN0_CollideWithSegment(BSPNode* node, Vector4* hit, Vector4* p0, Vector4* p1)
{
    const f32 d0 = PlaneDist(node->plane, *p0), d1 = PlaneDist(node->plane, *p1);
    BSPNode* front = FrontOf(node);
    BSPNode* back = BackOf(node);
    auto startsInSolid = [&]() -> Vector4* {
        if (!hit)
            return nullptr;
        *p1 = *p0;
        return hit;
    };
    if (d0 >= 0.0f && d1 >= 0.0f)
        return front ? BSPN0_CollideWithSegment(front, hit, p0, p1) : nullptr;
    if (d0 < 0.0f && d1 < 0.0f)
        return back ? BSPN0_CollideWithSegment(back, hit, p0, p1) : startsInSolid();
    if (!(d0 < 0.0f || d1 < 0.0f))
        return nullptr; // a distance that is no number
    Vector4 mid = Mad(*p0, Sub(*p1, *p0), d0 / (d0 - d1));
    mid.w = p0->w;
    if (d0 < 0.0f) {
        if (!back)
            return startsInSolid();
        // A hit in the first half has pulled mid back, so mid becomes the new end.
        if (Vector4* r = BSPN0_CollideWithSegment(back, hit, p0, &mid)) {
            *p1 = mid;
            return r;
        }
        return front ? BSPN0_CollideWithSegment(front, hit, &mid, p1) : nullptr;
    }
    if (front)
        if (Vector4* r = BSPN0_CollideWithSegment(front, hit, p0, &mid)) {
            *p1 = mid;
            return r;
        }
    // The far half gets this node's plane as its hit: if solid begins right at the crossing, this
    // is the surface met.
    if (back)
        return BSPN0_CollideWithSegment(back, &node->plane, &mid, p1);
    *p1 = mid;
    return &node->plane;
}
