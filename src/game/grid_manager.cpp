// grid_manager.cpp -- the broad-phase object grid: static pools of nodes and
// objects, intrusive cell lists so that removal costs no search.
#include "grid.h"

#include <cmath>

#include "component_watch.h"

// Objects are filed under the X/Z cells their box covers, with one node per covered cell. Each
// node sits on two lists: the cell's, which the queries walk, and the object's, which removal
// walks. Grid_Init must run first, since it fills the handle tables, sizes the grid and chains the
// pools into free lists. Adding, moving and querying turn boxes into cells through the same
// RangeOf, so they agree on where a thing lies. Queries copy layer and id pairs out of the nodes
// and do not read the object records.
GridManager gGridManager;

namespace {

// The grid lives outside the arena, so each element's handle comes from the
// registry; they are looked up once and kept.
struct Handles {
    u32 cell[GRID_LAYERS][GRID_MAX_CELLS];
    u32 node[GRID_MAX_NODES];
    u32 object[GRID_MAX_OBJECTS];
    bool ready;
};
Handles s_h;

void TakeHandles()
{
    if (s_h.ready)
        return;
    GridManager& g = gGridManager;
    for (u32 l = 0; l < GRID_LAYERS; l++)
        for (u32 c = 0; c < GRID_MAX_CELLS; c++)
            s_h.cell[l][c] = Port_PtrToHandle(&g.cells[l][c]);
    for (u32 i = 0; i < GRID_MAX_NODES; i++)
        s_h.node[i] = Port_PtrToHandle(&g.nodes[i]);
    for (u32 i = 0; i < GRID_MAX_OBJECTS; i++)
        s_h.object[i] = Port_PtrToHandle(&g.objects[i]);
    s_h.ready = true;
}

// The position in the pool is also the index in the handle table, so the pointer must point into
// the pool and TakeHandles must have run.
u32 NodeHandle(const GridNode* n) { return s_h.node[n - gGridManager.nodes]; }
u32 ObjectHandle(const GridObject* o) { return s_h.object[o - gGridManager.objects]; }
GridNode* Node(u32 h) { return Port_Resolve<GridNode>(h); }

// Values are clamped as floats before truncation, so no out-of-range
// conversion happens; a grid without a usable cell size puts everything in cell 0.
s32 CellOf(f32 v, f32 lo, f32 size, u32 n)
{
    if (size == 0.0f || !std::isfinite(size))
        return 0;
    // With lo -100, size 50 and 4 cells, 30 gives 2.6 and lands in cell 2, while 100 gives 4.0 and
    // is held to cell 3.
    const f32 c = (v - lo) / size;
    if (!(c >= 0.0f)) // NaN too
        return 0;
    if (c >= f32(n))
        return s32(n) - 1;
    return s32(c);
}

struct Range {
    s32 x0, x1, z0, z1;
};

// Both ends are inclusive. A box outside the grid is pulled to the edge cells, so it can still be
// stored and found there.
Range RangeOf(const Vector4* min, const Vector4* max)
{
    const GridManager& g = gGridManager;
    return Range{CellOf(min->x, g.min.x, g.cellSizeX, g.numX), CellOf(max->x, g.min.x, g.cellSizeX, g.numX),
                 CellOf(min->z, g.min.z, g.cellSizeZ, g.numZ), CellOf(max->z, g.min.z, g.cellSizeZ, g.numZ)};
}

// Cells of one x lie together: with numZ 4, x 2 and z 3 give index 11. AddNodes computes the same
// index and must stay in step.
GridCell& CellAt(u32 layer, s32 x, s32 z) { return gGridManager.cells[layer][u32(x) * gGridManager.numZ + u32(z)]; }

// Adds nodes for the object's stored range; stops quietly when the node pool runs out.
void AddNodes(GridObject* obj)
{
    GridManager& g = gGridManager;
    if (obj->data >= GRID_LAYERS)
        return; // no cells for a layer the grid does not have
    for (s32 x = obj->x0; x <= obj->x1; x++)
        for (s32 z = obj->z0; z <= obj->z1; z++) {
            // The nodes linked so far stay valid, so RemoveNodes can still undo a partly filled
            // range.
            if (!g.freeNodes)
                return;
            GridNode* n = Node(g.freeNodes.v);
            // The free list is threaded through `next`, so the node must be popped before that
            // field becomes its cell link.
            g.freeNodes = n->next;
            const u32 nh = NodeHandle(n);
            const u32 ci = u32(x) * g.numZ + u32(z);
            GridCell& cell = g.cells[obj->data][ci];
            n->data = obj->data;
            n->id = obj->id;
            n->objNext = obj->nodes;
            obj->nodes.v = nh;
            n->cell.v = s_h.cell[obj->data][ci];
            // A null `prev` marks the first node of a cell; RemoveNodes relies on it to know when
            // the head must move.
            n->prev = {};
            n->next = cell.head;
            if (cell.head)
                Node(cell.head.v)->prev.v = nh;
            cell.head.v = nh;
            cell.count++;
        }
}

void RemoveNodes(GridObject* obj)
{
    GridManager& g = gGridManager;
    u32 nh = obj->nodes.v;
    while (nh) {
        GridNode* n = Node(nh);
        // Saved first, because `objNext` is cleared below before the loop advances.
        const u32 following = n->objNext.v;
        GridCell* cell = n->cell.get();
        if (n->prev)
            Node(n->prev.v)->next = n->next;
        else
            cell->head = n->next;
        if (n->next)
            Node(n->next.v)->prev = n->prev;
        cell->count--;
        n->prev = {};
        n->objNext = {};
        // Reusing `next` for the free list has to wait until both neighbours have been joined, as
        // they are patched from it.
        n->next = g.freeNodes;
        g.freeNodes.v = nh;
        nh = following;
    }
    obj->nodes = {};
}

// The results double as the visited set, since an object spanning several cells is met once in
// each. Only the id is compared, so equal ids in different layers are reported once.
bool Known(const GridResult* results, u32 count, u32 id)
{
    for (u32 i = 0; i < count; i++)
        if (results[i].id == id)
            return true;
    return false;
}

// Walks one cell's lists in the masked layers; false once the results are full.
bool WalkCell(s32 x, s32 z, u32 typeMask, GridResult* results, u32 maxResults, u32& count, GridFilter filter,
              s32 filterArg)
{
    for (u32 layer = 0; layer < GRID_LAYERS; layer++) {
        // Bit n admits layer n: a mask of 5 walks layers 0 and 2.
        if (!(typeMask & (1u << layer)))
            continue;
        for (u32 nh = CellAt(layer, x, z).head.v; nh;) {
            const GridNode* n = Node(nh);
            nh = n->next.v;
            if (Known(results, count, n->id))
                continue;
            // Tested before the filter runs, so a full array ends the walk at the next unseen id,
            // even one the filter would refuse.
            if (count >= maxResults)
                return false;
            GridResult r{n->data, n->id};
            // A refused object is not remembered, so the filter may be asked about it again in
            // another cell.
            if (filter && !filter(&r, filterArg))
                continue;
            results[count++] = r;
        }
    }
    return true;
}

} // namespace

void Grid_Init(const Vector4* min, const Vector4* max, u32 numX, u32 numZ)
{
    WatchCall("Grid_Init");
    TakeHandles();
    GridManager& g = gGridManager;
    numX = numX < 1 ? 1 : numX > GRID_MAX_CELLS ? GRID_MAX_CELLS : numX;
    // X is settled first and Z gets what is left: if the limit were 1024 cells, a request for 100
    // by 20 would become 100 by 10.
    const u32 roomZ = GRID_MAX_CELLS / numX;
    numZ = numZ < 1 ? 1 : numZ > roomZ ? roomZ : numZ;
    g.numX = numX;
    g.numZ = numZ;
    g.numCells = numX * numZ;
    g.min = *min;
    g.max = *max;
    g.cellSizeX = (max->x - min->x) / f32(numX);
    g.cellSizeZ = (max->z - min->z) / f32(numZ);
    // Initialising again empties the grid, so object pointers handed out earlier must no longer be
    // used.
    for (u32 l = 0; l < GRID_LAYERS; l++)
        for (u32 c = 0; c < g.numCells; c++)
            g.cells[l][c] = GridCell{};
    g.freeNodes = {};
    for (u32 i = 0; i < GRID_MAX_NODES; i++) {
        g.nodes[i] = GridNode{};
        g.nodes[i].next = g.freeNodes;
        g.freeNodes.v = s_h.node[i];
    }
    g.freeObjects = {};
    for (u32 i = 0; i < GRID_MAX_OBJECTS; i++) {
        g.objects[i] = GridObject{};
        g.objects[i].next = g.freeObjects;
        g.freeObjects.v = s_h.object[i];
    }
    g.numFreeObjects = s32(GRID_MAX_OBJECTS);
}

void Grid_Release() { WatchCall("Grid_Release"); }

// Answers null when the object pool is empty. Otherwise the caller keeps the pointer, which it
// needs to move or free the object.
GridObject* Grid_AddObject(u32 data, u32 id, const Vector4* min, const Vector4* max)
{
    GridManager& g = gGridManager;
    if (!g.freeObjects)
        return nullptr;
    GridObject* obj = g.freeObjects.get();
    g.freeObjects = obj->next;
    g.numFreeObjects--;
    const Range r = RangeOf(min, max);
    obj->x0 = r.x0;
    obj->x1 = r.x1;
    obj->z0 = r.z0;
    obj->z1 = r.z1;
    obj->data = data;
    obj->id = id;
    obj->nodes = {};
    obj->next = {};
    AddNodes(obj);
    return obj;
}

void Grid_MoveObject(GridObject* obj, const Vector4* min, const Vector4* max)
{
    if (!obj)
        return;
    const Range r = RangeOf(min, max);
    // Movement within the same cells costs nothing, because nodes hold no exact position.
    if (r.x0 == obj->x0 && r.z0 == obj->z0 && r.x1 == obj->x1 && r.z1 == obj->z1)
        return;
    RemoveNodes(obj);
    obj->x0 = r.x0;
    obj->x1 = r.x1;
    obj->z0 = r.z0;
    obj->z1 = r.z1;
    AddNodes(obj);
}

void Grid_FreeObject(GridObject* obj)
{
    if (!obj)
        return;
    GridManager& g = gGridManager;
    RemoveNodes(obj);
    // Free an object only once: pushing a record that is already on the list would make the list
    // loop.
    obj->next = g.freeObjects;
    g.freeObjects.v = ObjectHandle(obj);
    g.numFreeObjects++;
}

u32 Grid_GetObjects(const Vector4* min, const Vector4* max, u32 typeMask, GridResult* results, u32 maxResults)
{
    const Range r = RangeOf(min, max);
    u32 count = 0;
    for (s32 x = r.x0; x <= r.x1; x++)
        for (s32 z = r.z0; z <= r.z1; z++)
            if (!WalkCell(x, z, typeMask, results, maxResults, count, nullptr, 0))
                return count;
    return count;
}

// Searches the box's own cells, then widens by one cell on each side until something passes the
// filter. The answer holds the matches of that pass in cell order, not sorted by distance.
u32 Grid_GetNearestObjects(const Vector4* min, const Vector4* max, u32 typeMask, GridResult* results, u32 maxResults,
                           GridFilter filter, s32 filterArg)
{
    const GridManager& g = gGridManager;
    Range r = RangeOf(min, max);
    const s32 lastX = s32(g.numX) - 1, lastZ = s32(g.numZ) - 1;
    bool ring = false;
    for (;;) {
        u32 count = 0;
        bool room = true;
        for (s32 x = r.x0; room && x <= r.x1; x++)
            for (s32 z = r.z0; room && z <= r.z1; z++) {
                // Inner cells were searched by earlier passes and gave nothing. Growing from cell
                // 3,3 to 2..4 visits the eight border cells and skips the middle.
                if (ring && x != r.x0 && x != r.x1 && z != r.z0 && z != r.z1)
                    continue;
                room = WalkCell(x, z, typeMask, results, maxResults, count, filter, filterArg);
            }
        if (count)
            return count;
        // The whole grid has been covered without a match, which ends the loop.
        if (r.x0 <= 0 && r.z0 <= 0 && r.x1 >= lastX && r.z1 >= lastZ)
            return 0;
        r.x0 = r.x0 > 0 ? r.x0 - 1 : 0;
        r.z0 = r.z0 > 0 ? r.z0 - 1 : 0;
        r.x1 = r.x1 < lastX ? r.x1 + 1 : lastX;
        r.z1 = r.z1 < lastZ ? r.z1 + 1 : lastZ;
        ring = true;
    }
}
