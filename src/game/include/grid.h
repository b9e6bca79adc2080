// grid.h -- the broad phase of thing collision: a flat grid of cells over the
// level's ground plane (x and z) in seven layers, each cell a list of the
// objects whose bounding box reaches it.
#pragma once

#include "common.h"

constexpr u32 GRID_LAYERS = 7;
constexpr u32 GRID_MAX_CELLS = 256;
constexpr u32 GRID_MAX_NODES = 4048;
constexpr u32 GRID_MAX_OBJECTS = 1024;

// Layers (the `data` given when registering); layer 4 is unused.
constexpr u32 GRID_LAYER_CARS = 0;        // cars and the drone
constexpr u32 GRID_LAYER_PROJECTILES = 1;
constexpr u32 GRID_LAYER_DESTRUCTIBLES = 2;
constexpr u32 GRID_LAYER_ITEMS = 3;
constexpr u32 GRID_LAYER_NAVPOINTS = 5;   // id is the navigation point's index
constexpr u32 GRID_LAYER_CREATURES = 6;

struct GridNode;

struct GridCell {
    H32<GridNode> head; // the first GridNode
    s32 count;
};
static_assert(sizeof(GridCell) == 8);

/** One object present in one cell. */
struct GridNode {
    u32 data;    // the object's layer
    u32 id;      // the object's id
    H32<GridNode> next;    // neighbours in the cell's list
    H32<GridNode> prev;
    H32<GridNode> objNext; // the object's next node
    H32<GridCell> cell;    // its GridCell
};
static_assert(sizeof(GridNode) == 24 && offsetof(GridNode, objNext) == 16);

struct GridObject {
    u32 data;  // layer 0 to 6
    u32 id;
    H32<GridNode> nodes; // its most recently added node; the rest follow through objNext
    s32 x0, x1, z0, z1; // inclusive cell range
    H32<GridObject> next; // free-list link
};
static_assert(sizeof(GridObject) == 32 && offsetof(GridObject, x0) == 12 && offsetof(GridObject, next) == 28);

struct GridResult {
    u32 data; // layer
    u32 id;
};
static_assert(sizeof(GridResult) == 8);

struct GridManager {
    GridCell cells[GRID_LAYERS][GRID_MAX_CELLS]; // cell (x, z) is entry x * numZ + z
    u32 numX, numZ;
    u32 numCells;
    Vector4 min, max;
    f32 cellSizeX, cellSizeZ;
    GridNode nodes[GRID_MAX_NODES];
    H32<GridNode> freeNodes;
    GridObject objects[GRID_MAX_OBJECTS];
    H32<GridObject> freeObjects;
    s32 numFreeObjects;
};
static_assert(offsetof(GridManager, numX) == 0x3800 && offsetof(GridManager, min) == 0x380C);
static_assert(offsetof(GridManager, cellSizeX) == 0x382C && offsetof(GridManager, nodes) == 0x3834);
static_assert(offsetof(GridManager, freeNodes) == 0x3834 + 24 * GRID_MAX_NODES);
static_assert(offsetof(GridManager, objects) == offsetof(GridManager, freeNodes) + 4);
static_assert(sizeof(GridManager) == offsetof(GridManager, objects) + 32 * GRID_MAX_OBJECTS + 8);

extern GridManager gGridManager;

/** Answers 1 to accept a candidate of a nearest query. */
typedef u8 (*GridFilter)(GridResult* candidate, s32 arg);

/**
 * Sets the grid up over the box's x and z with numX by numZ cells (held to
 * 256 cells in all; a count of 0 counts as 1). Objects registered before are
 * forgotten without being released.
 */
void Grid_Init(const Vector4* min, const Vector4* max, u32 numX, u32 numZ);
/** Does nothing: the grid is static. */
void Grid_Release();
/**
 * Registers an object of layer `data` and id `id` in every cell its box
 * reaches (bounds outside the grid register in the border cells).
 * \returns the object, or null when the object pool is empty.
 */
GridObject* Grid_AddObject(u32 data, u32 id, const Vector4* min, const Vector4* max);
/** Moves the object to the cells of a new box; null is ignored, and an unchanged cell range touches no list. */
void Grid_MoveObject(GridObject* obj, const Vector4* min, const Vector4* max);
/** Unregisters the object and returns it to the pool; null is ignored. */
void Grid_FreeObject(GridObject* obj);
/**
 * The objects of the layers in `typeMask` (bit n for layer n) in the cells the
 * box reaches, each id once, in the order first met.
 * \returns the count, at most maxResults.
 */
u32 Grid_GetObjects(const Vector4* min, const Vector4* max, u32 typeMask, GridResult* results, u32 maxResults);
/**
 * As Grid_GetObjects with a filter (null accepts all); when the box's cells
 * hold nothing accepted, the range grows ring by ring until one ring does or
 * the whole grid was covered (then 0).
 */
u32 Grid_GetNearestObjects(const Vector4* min, const Vector4* max, u32 typeMask, GridResult* results, u32 maxResults,
                           GridFilter filter, s32 filterArg);
