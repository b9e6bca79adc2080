// collision_check.cpp -- the collision pack is outside input: everything the
// queries will follow is checked once, when the world loader takes the pack.
#include <cmath>
#include <vector>

#include "collision.h"

namespace {
// The most grid positions a level may lay out (a 256 x 64 x 256 grid).
constexpr u64 MAX_GRID = u64(1) << 22;

// Walks the pack from its WorldCollision record down through polygons, edges, cells and BSP trees,
// stopping at the first thing that fails. Each check returns nullptr on success or the text of the
// reason. Run proves that the main arrays lie in the pack before it indexes them, so Material,
// Poly and Cell must not be called ahead of those tests.
struct Checker {
    u32 base, size;
    const WorldCollision* c;
    std::vector<u8> cellSeen;
    std::vector<u8> colour; // per BSP node of the cell being checked: 0 new, 1 on the path, 2 done
    // Nodes coloured by the last Tree call, so the next one resets just those instead of all 65536
    // entries of colour.
    std::vector<u32> touched;

    // `bytes` at handle h lie in the pack, on a word boundary; 0 is never inside.
    bool In(u32 h, u64 bytes) const { return InAt(h, 0, bytes); }
    // `bytes` at `extra` past handle h; the sum is taken wide, so no index wraps back into the pack.
    bool InAt(u32 h, u64 extra, u64 bytes) const
    {
        // The subtraction is unsigned, so a handle below the base wraps to a huge offset and fails
        // the size test. With base 0x1000 and size 0x100, handle 0x0FFC gives 0xFFFFFFFC.
        const u32 start = h - base;
        if (!h || (start & 3) != 0)
            return false;
        const u64 off = u64(start) + extra;
        // The order matters: size - off is evaluated once off <= size holds, so it can't wrap.
        return off <= size && bytes <= size - off;
    }
    template <class T> const T* At(u32 h) const { return Port_Resolve<T>(h); }

    const char* Material(u32 index) const
    {
        if (!c->materials)
            return nullptr; // no table: every word reads 0
        // Reading entry `index` takes index + 1 words, so number 3 needs 16 bytes. Widening before
        // the + 1 keeps 0xFFFFFFFF from wrapping to 0.
        if (!In(c->materials.v, (u64(index) + 1) * 4))
            return "a material number lies past the material table";
        const u32 word = At<u32>(c->materials.v)[index];
        if (word && !In(word, sizeof(SurfaceMaterial)))
            return "a material word names no surface inside the pack";
        return nullptr;
    }

    const char* Poly(const TerrainPoly& p) const
    {
        if (p.numVerts < 3)
            return "a polygon has fewer than 3 vertices";
        if (!In(p.verts.v, u64(p.numVerts) * sizeof(Vector4)))
            return "a polygon's vertices lie outside the pack";
        const Vector4* v = At<Vector4>(p.verts.v);
        // The w of a vertex holds the index of a vertex of the same polygon, stored as a float.
        // The range test is negated so that a NaN fails as well. With 4 vertices 3.5 passes and
        // 4.0 doesn't.
        for (u32 i = 0; i < p.numVerts; i++)
            if (!(v[i].w >= 0.0f && v[i].w < f32(p.numVerts)))
                return "a polygon vertex names a reference vertex the polygon lacks";
        return Material(p.material);
    }

    // Children inside the pack and no node its own descendant.
    const char* Tree(u32 nodes)
    {
        for (u32 i : touched)
            colour[i] = 0;
        touched.clear();
        struct Frame {
            u32 node;
            u8 next; // 0 front, 1 back, 2 done
        };
        // An explicit stack, so a very deep tree in the pack can't exhaust the call stack.
        std::vector<Frame> stack{{0, 0}};
        if (!In(nodes, sizeof(TerrainBSPNode)))
            return "a cell's BSP lies outside the pack";
        colour[0] = 1;
        touched.push_back(0);
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next == 2) {
                colour[f.node] = 2;
                stack.pop_back();
                continue;
            }
            const TerrainBSPNode& n = At<TerrainBSPNode>(nodes)[f.node];
            if (f.next == 0)
                if (const char* why = Material(n.material))
                    return why;
            const u16 child = f.next == 0 ? n.front : n.back;
            // Advanced before the push below, because push_back may move the frames and leave f
            // dangling.
            f.next++;
            if (child == TERRAIN_NO_CHILD)
                continue;
            // A child still on the path is its own ancestor. One that is done was reached through
            // another parent, which is allowed, and skipping it keeps shared subtrees from being
            // walked twice. The lookup can come before the bounds test because colour has an entry
            // for every u16 value.
            if (colour[child] == 1)
                return "a cell's BSP loops back on itself";
            if (colour[child] == 2)
                continue;
            if (!InAt(nodes, u64(child) * sizeof(TerrainBSPNode), sizeof(TerrainBSPNode)))
                return "a BSP child lies outside the pack";
            colour[child] = 1;
            touched.push_back(child);
            stack.push_back({child, 0});
        }
        return nullptr;
    }

    const char* Cell(s32 index)
    {
        if (index < 0 || !InAt(c->cells.v, u64(index) * sizeof(TerrainCell), sizeof(TerrainCell)))
            return "a cell index names a cell outside the pack";
        // Many grid positions can name the same cell, so its lists and tree are checked on the
        // first visit only. The bounds test above also keeps the index inside cellSeen.
        if (cellSeen[u32(index)])
            return nullptr;
        cellSeen[u32(index)] = 1;
        const TerrainCell& cell = At<TerrainCell>(c->cells.v)[index];
        if (cell.numPolys) {
            if (!In(cell.polys.v, u64(cell.numPolys) * 4))
                return "a cell's polygon list lies outside the pack";
            const u32* list = At<u32>(cell.polys.v);
            for (u32 i = 0; i < cell.numPolys; i++)
                if (list[i] >= c->numPolys)
                    return "a cell names a polygon past the polygon count";
        }
        if (cell.numEdges) {
            if (!In(cell.edges.v, u64(cell.numEdges) * 2))
                return "a cell's edge list lies outside the pack";
            const u16* list = At<u16>(cell.edges.v);
            for (u32 i = 0; i < cell.numEdges; i++)
                if (list[i] >= c->numEdges)
                    return "a cell names an edge past the edge count";
        }
        return cell.nodes ? Tree(cell.nodes.v) : nullptr;
    }

    const char* Run()
    {
        if (c->numX <= 0 || c->numY <= 0 || c->numZ <= 0)
            return "a grid count is not positive";
        // Bounded a factor at a time: three 32-bit counts can wrap a 64-bit product back to a small grid.
        const u64 rows = u64(c->numX) * u64(c->numY);
        if (rows > MAX_GRID || rows * u64(c->numZ) > MAX_GRID)
            return "the grid has too many positions";
        const u64 grid = rows * u64(c->numZ);
        // Written as !(s > 0) so that a NaN is refused along with zero and negative sizes.
        for (f32 s : c->cellSize)
            if (!(s > 0.0f) || !std::isfinite(s))
                return "a cell size is not a positive number";
        if (!std::isfinite(c->min.x) || !std::isfinite(c->min.y) || !std::isfinite(c->min.z))
            return "the grid origin is not a number";
        if (c->mode != TERRAIN_MODE_POLYS && c->mode != TERRAIN_MODE_BSP)
            return "the mode is neither polygons nor BSP";
        if (!In(c->cellIndex.v, grid * 4))
            return "the cell index lies outside the pack";
        // This proves room for record 0 alone; Cell bounds each further index as the grid names
        // it.
        if (!In(c->cells.v, sizeof(TerrainCell)))
            return "the cells lie outside the pack";
        if (c->numPolys && !In(c->polys.v, u64(c->numPolys) * sizeof(TerrainPoly)))
            return "the polygons lie outside the pack";
        if (c->numEdges && !In(c->edges.v, u64(c->numEdges) * sizeof(TerrainEdge)))
            return "the edges lie outside the pack";
        if (c->materials && !In(c->materials.v, 4))
            return "the material table lies outside the pack";
        for (u32 i = 0; i < c->numPolys; i++)
            if (const char* why = Poly(At<TerrainPoly>(c->polys.v)[i]))
                return why;
        for (u32 i = 0; i < c->numEdges; i++)
            if (const char* why = Material(At<TerrainEdge>(c->edges.v)[i].material))
                return why;
        // Both tables must be sized before the first Cell call, which indexes them without a check
        // of its own.
        cellSeen.assign(size / sizeof(TerrainCell) + 1, 0);
        colour.assign(0x10000, 0);
        // Points outside the grid read the first record.
        if (const char* why = Cell(0))
            return why;
        const s32* index = At<s32>(c->cellIndex.v);
        for (u64 i = 0; i < grid; i++)
            if (const char* why = Cell(index[i]))
                return why;
        return nullptr;
    }
};
} // namespace

// Returns nullptr when the whole pack passes, otherwise a string literal naming the first failure.
// Handles in the pack are measured against the handle of `data`, so they must already be in that
// form when this runs.
const char* Collision_CheckPack(const u8* data, u32 size)
{
    if (!data || size < sizeof(WorldCollision))
        return "the pack is smaller than its collision record";
    Checker k{Port_PtrToHandle(data), size, reinterpret_cast<const WorldCollision*>(data), {}, {}, {}};
    return k.Run();
}
