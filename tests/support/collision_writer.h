// collision_writer.h -- builds collision packs for tests: a grid of cells
// over a level, polygons (their planes and reference vertices worked out),
// edges, per-cell BSPs and surface materials, in either mode; and places a
// built pack in game memory as the loaded world's terrain.
#pragma once

#include <string>
#include <vector>

#include "collision.h"
#include "pack_writer.h"

namespace CollisionWriter {

struct Poly {
    std::vector<Vector4> verts; // convex, anticlockwise seen from the front
    u32 material = 0;
};

struct Edge {
    Vector4 a, b;
    u32 material = 0;
};

struct Node {
    Vector4 plane;
    u32 material = 0;
    u16 front = TERRAIN_NO_CHILD, back = TERRAIN_NO_CHILD;
};

struct Cell {
    Vector4 min{}, max{};
    std::vector<u32> polys;
    std::vector<u16> edges;
    std::vector<Node> nodes;
};

struct Level {
    Vector4 origin{};
    f32 cellSize[3] = {10.0f, 10.0f, 10.0f};
    s32 numX = 1, numY = 1, numZ = 1;
    u32 mode = TERRAIN_MODE_POLYS;
    u32 version = WORLD_COLLISION_VERSION;
    std::vector<Poly> polys;
    std::vector<Edge> edges;
    // Cell record 0 is the one outside points read; the grid positions name
    // records through cellIndex (x + numX * (z + numZ * y)).
    std::vector<Cell> cells;
    std::vector<s32> cellIndex;
    // Material number i names surface i; `zeroWords` lists numbers whose word is 0.
    std::vector<SurfaceMaterial> surfaces;
    std::vector<u32> zeroWords;

    /** A grid of nx x ny x nz cells from `origin`, one record per position after an empty record 0. */
    static Level Grid(Vector4 origin, f32 cell, s32 nx, s32 ny, s32 nz, u32 mode);
    /** The record of grid position (x, y, z). */
    Cell& At(s32 x, s32 y, s32 z);
    /** Adds the polygon and lists it in every cell its bounds touch (within `slack`). */
    u32 AddPoly(Poly p, f32 slack = 0.0f);
    /** Adds the edge and lists it in every cell its bounds touch. */
    u16 AddEdge(Edge e);
    /** A material with this friction; returns its number. */
    u32 AddSurface(f32 friction);
};

/** The plane of a convex polygon (front: anticlockwise). */
Vector4 PlaneOf(const std::vector<Vector4>& verts);

/** The pack's data: the collision record first, its pointers listed. */
PackWriter::Blob Build(const Level& level);

/** A built pack placed in game memory with its pointers relocated, as the loader leaves it. */
class Placed {
public:
    explicit Placed(const PackWriter::Blob& data);
    ~Placed();
    Placed(const Placed&) = delete;
    Placed& operator=(const Placed&) = delete;
    u8* data() const { return data_; }
    u32 size() const { return size_; }
    WorldCollision* record() const { return reinterpret_cast<WorldCollision*>(data_); }

private:
    u8* data_ = nullptr;
    u32 size_ = 0;
};

/** A level placed in game memory and made the loaded world's terrain for the object's life. */
class Terrain {
public:
    explicit Terrain(const Level& level);
    ~Terrain();
    Terrain(const Terrain&) = delete;
    Terrain& operator=(const Terrain&) = delete;
    WorldCollision* record() const { return placed_.record(); }
    /** The material word the pack stores for material number i. */
    u32 Word(u32 i) const;
    TerrainPoly* PolyAt(u32 i) const;
    TerrainEdge* EdgeAt(u32 i) const;
    TerrainCell* CellAt(u32 record) const;

private:
    Placed placed_;
    World* world_;
    H32<World> before_;
};

// Levels the tests, the benchmark, the fuzz seeds and testland share.

/**
 * A 4 x 2 x 4 grid of 10-unit cells from (0, 0, 0) in either mode: a floor at
 * y = 0 over x and z 0..20, a ramp rising along +x from (20, 0) to (30, 10)
 * over z 0..20, a wall facing -x at x = 35 over z 0..40, y 0..20; and in BSP
 * mode a solid block in cell (1, 0, 3) from (12, 0, 32) to (18, 6, 38) with
 * its edges. Surfaces: 0 floor, 1 ramp, 2 wall, 3 block.
 */
Level Sample(u32 mode);
/** A flat n x n level of 10-unit cells whose floor (y = 0) is split into a polygon per cell. */
Level Flat(s32 n, u32 mode);

} // namespace CollisionWriter
