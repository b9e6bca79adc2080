// collision_writer.cpp -- collision packs for tests (collision_writer.h).
#include "collision_writer.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "game_main.h"

namespace CollisionWriter {

namespace {
Vector4 V(f32 x, f32 y, f32 z, f32 w = 1.0f) { return {x, y, z, w}; }
Vector4 Sub(const Vector4& a, const Vector4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }
Vector4 Cross(const Vector4& a, const Vector4& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
f32 Len(const Vector4& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// For the edge ending at vertex i, the vertex farthest from the edge's line.
u32 ReferenceOf(const std::vector<Vector4>& v, u32 i)
{
    const u32 n = u32(v.size());
    // The edge ending at vertex i starts at the vertex before it; for vertex 0 that is the last
    // one, which closes the loop.
    const Vector4 e = Sub(v[i], v[i ? i - 1 : n - 1]);
    u32 best = i;
    f32 far = -1.0f;
    for (u32 j = 0; j < n; j++) {
        // This length is the edge's length times v[j]'s distance from its line. The edge is the
        // same for every j, so comparing the products ranks the distances without a division.
        const f32 d = Len(Cross(e, Sub(v[j], v[i])));
        // Strictly greater, so the first of equals wins. On a square with i = 0, vertices 1 and 2
        // are equally far and 1 is kept.
        if (d > far) {
            far = d;
            best = j;
        }
    }
    return best;
}

bool Overlaps(const Cell& c, const Vector4& lo, const Vector4& hi, f32 slack)
{
    // The comparisons include equality, so a box that only touches a face counts for the cells on
    // both sides. A floor ending at x = 20 is thus also listed in the cell that begins at 20.
    return lo.x <= c.max.x + slack && hi.x >= c.min.x - slack && lo.y <= c.max.y + slack &&
           hi.y >= c.min.y - slack && lo.z <= c.max.z + slack && hi.z >= c.min.z - slack;
}

template <class F> void ForEachGridCell(Level& l, F&& f)
{
    // Cells are reached through their grid positions, so record 0, which Grid gives to no
    // position, never receives polygons or edges here.
    for (s32 y = 0; y < l.numY; y++)
        for (s32 z = 0; z < l.numZ; z++)
            for (s32 x = 0; x < l.numX; x++)
                f(l.At(x, y, z));
}

// A node chain whose solid is the inside of all the planes (normals outward).
std::vector<Node> Convex(const std::vector<std::pair<Vector4, u32>>& planes)
{
    std::vector<Node> nodes;
    for (size_t i = 0; i < planes.size(); i++) {
        Node n;
        n.plane = planes[i].first;
        n.material = planes[i].second;
        // The back child is the next plane, numbered from the chain's own first node, and front
        // stays TERRAIN_NO_CHILD. A point must therefore be behind each plane in turn to get to
        // the end; with one plane the solid is simply everything behind it.
        n.back = i + 1 < planes.size() ? u16(i + 1) : TERRAIN_NO_CHILD;
        nodes.push_back(n);
    }
    return nodes;
}
} // namespace

Vector4 PlaneOf(const std::vector<Vector4>& v)
{
    // Only the first three vertices set the plane, so they must not lie on one line, or the length
    // below is 0. For (0,0,0), (0,0,20), (20,0,20) the product is (0,400,0), which gives the
    // normal (0,1,0).
    Vector4 n = Cross(Sub(v[1], v[0]), Sub(v[2], v[0]));
    const f32 l = Len(n);
    n = {n.x / l, n.y / l, n.z / l, 0.0f};
    // Chosen so that normal . p + w is 0 on the plane, positive in front and negative behind. A
    // wall facing -x at x = 35 gets w = 35.
    n.w = -(n.x * v[0].x + n.y * v[0].y + n.z * v[0].z);
    return n;
}

Level Level::Grid(Vector4 origin, f32 cell, s32 nx, s32 ny, s32 nz, u32 mode)
{
    Level l;
    l.origin = origin;
    l.cellSize[0] = l.cellSize[1] = l.cellSize[2] = cell;
    l.numX = nx, l.numY = ny, l.numZ = nz;
    l.mode = mode;
    // One record more than there are positions: record 0 keeps its zero bounds and empty lists.
    l.cells.resize(1 + size_t(nx) * ny * nz);
    l.cellIndex.resize(size_t(nx) * ny * nz);
    for (s32 y = 0; y < ny; y++)
        for (s32 z = 0; z < nz; z++)
            for (s32 x = 0; x < nx; x++) {
                // x runs fastest, then z, then y. In a 4 x 2 x 4 grid, position (1, 0, 3) is 1 + 4
                // * 3 = 13 and names record 14. At must use the same formula.
                const size_t at = size_t(x) + size_t(nx) * (size_t(z) + size_t(nz) * size_t(y));
                l.cellIndex[at] = s32(at + 1);
                Cell& c = l.cells[at + 1];
                c.min = V(origin.x + cell * x, origin.y + cell * y, origin.z + cell * z);
                c.max = V(c.min.x + cell, c.min.y + cell, c.min.z + cell);
            }
    return l;
}

Cell& Level::At(s32 x, s32 y, s32 z)
{
    // Each coordinate must be within its own range: the bounds check covers only the whole index,
    // and x = numX would name the first cell of the next z row.
    return cells.at(size_t(cellIndex.at(size_t(x) + size_t(numX) * (size_t(z) + size_t(numZ) * size_t(y)))));
}

u32 Level::AddPoly(Poly p, f32 slack)
{
    // The number p will have once pushed. The cells take it first because p is moved into the list
    // only after its vertices have been read.
    const u32 index = u32(polys.size());
    // Starting from the first vertex means the polygon needs at least one here; PlaneOf, which
    // Build calls, needs three.
    Vector4 lo = p.verts[0], hi = p.verts[0];
    for (const Vector4& v : p.verts) {
        lo = {std::fmin(lo.x, v.x), std::fmin(lo.y, v.y), std::fmin(lo.z, v.z), 1.0f};
        hi = {std::fmax(hi.x, v.x), std::fmax(hi.y, v.y), std::fmax(hi.z, v.z), 1.0f};
    }
    ForEachGridCell(*this, [&](Cell& c) {
        // The test is on bounds, not on the polygon itself, so a sloping polygon is also listed in
        // cells that its box touches but its surface does not.
        if (Overlaps(c, lo, hi, slack))
            c.polys.push_back(index);
    });
    polys.push_back(std::move(p));
    return index;
}

u16 Level::AddEdge(Edge e)
{
    // Cells store edge numbers in 16 bits, so a level can number 65536 edges, 0 to 65535, before
    // they wrap.
    const u16 index = u16(edges.size());
    const Vector4 lo{std::fmin(e.a.x, e.b.x), std::fmin(e.a.y, e.b.y), std::fmin(e.a.z, e.b.z), 1.0f};
    const Vector4 hi{std::fmax(e.a.x, e.b.x), std::fmax(e.a.y, e.b.y), std::fmax(e.a.z, e.b.z), 1.0f};
    ForEachGridCell(*this, [&](Cell& c) {
        if (Overlaps(c, lo, hi, 0.0f))
            c.edges.push_back(index);
    });
    edges.push_back(e);
    return index;
}

u32 Level::AddSurface(f32 friction)
{
    // Fields not set here stay 0, and each material gets the same restitution. The number returned
    // is the surface's position, so the order of calls decides the material numbers.
    SurfaceMaterial s{};
    s.friction = friction;
    s.restitution = 0.5f;
    surfaces.push_back(s);
    return u32(surfaces.size() - 1);
}

PackWriter::Blob Build(const Level& l)
{
    // The world record is written first with its counts, and each table's offset is linked into it
    // once the table exists. With no materials, polygons or edges, that table is left out and its
    // pointer keeps the 0 of the zeroed record.
    PackWriter::Blob b;
    WorldCollision rec{};
    rec.min = l.origin;
    // The far corner is the origin plus size times count per axis: a 4 x 2 x 4 grid of 10-unit
    // cells from 0 ends at (40, 20, 40).
    rec.max = V(l.origin.x + l.cellSize[0] * f32(l.numX), l.origin.y + l.cellSize[1] * f32(l.numY),
                l.origin.z + l.cellSize[2] * f32(l.numZ));
    rec.version = l.version;
    for (int k = 0; k < 3; k++)
        rec.cellSize[k] = l.cellSize[k];
    rec.numX = l.numX, rec.numY = l.numY, rec.numZ = l.numZ;
    rec.numPolys = u32(l.polys.size());
    rec.numEdges = u32(l.edges.size());
    rec.mode = l.mode;
    const u32 at = b.Record(rec);

    // Materials: the word table, then the surfaces it names.
    if (!l.surfaces.empty()) {
        std::vector<u32> surfaceAt;
        // The surfaces go out before the table because the table holds their offsets.
        for (const SurfaceMaterial& s : l.surfaces)
            surfaceAt.push_back(b.Record(s));
        const u32 table = b.Align(4);
        for (u32 i = 0; i < surfaceAt.size(); i++) {
            bool zero = false;
            for (u32 z : l.zeroWords)
                zero |= z == i;
            // A zero word still takes its slot, so the material numbers after it do not shift. It
            // is written as a plain number, since a listed pointer would have the base address
            // added by Placed.
            if (zero)
                b.U32(0);
            else
                b.Pointer(surfaceAt[i]);
        }
        b.Link(at, &WorldCollision::materials, table);
    }

    // Polygons and their vertices.
    std::vector<u32> vertsAt;
    for (const Poly& p : l.polys) {
        // All vertices are written before the first TerrainPoly, so that nothing comes between the
        // polygon records: they are read as one array from the first, as PolyAt does.
        vertsAt.push_back(b.Align(16));
        for (u32 i = 0; i < p.verts.size(); i++) {
            Vector4 v = p.verts[i];
            // w carries the number of the reference vertex for the edge ending here, in place of
            // the 1 the level gave it.
            v.w = f32(ReferenceOf(p.verts, i));
            b.Record(v);
        }
    }
    if (!l.polys.empty()) {
        u32 first = 0;
        for (size_t i = 0; i < l.polys.size(); i++) {
            TerrainPoly tp{};
            tp.plane = PlaneOf(l.polys[i].verts);
            tp.numVerts = u32(l.polys[i].verts.size());
            tp.material = l.polys[i].material;
            const u32 pa = b.Record(tp);
            // The first record's offset is enough, because the others follow it directly.
            if (i == 0)
                first = pa;
            b.Link(pa, &TerrainPoly::verts, vertsAt[i]);
        }
        b.Link(at, &WorldCollision::polys, first);
    }
    if (!l.edges.empty()) {
        u32 first = 0;
        for (size_t i = 0; i < l.edges.size(); i++) {
            TerrainEdge te{};
            te.a = l.edges[i].a;
            te.b = l.edges[i].b;
            te.material = l.edges[i].material;
            const u32 ea = b.Record(te);
            if (i == 0)
                first = ea;
        }
        b.Link(at, &WorldCollision::edges, first);
    }

    // Cells with their lists and trees.
    struct Lists {
        // Offset 0 can stand for "no list" because the world record lies there.
        u32 polys = 0, edges = 0, nodes = 0;
    };
    std::vector<Lists> lists(l.cells.size());
    for (size_t i = 0; i < l.cells.size(); i++) {
        const Cell& c = l.cells[i];
        if (!c.polys.empty()) {
            // Lists and nodes go out for all cells before any cell record, which keeps the cell
            // records one unbroken array, as with the polygons.
            lists[i].polys = b.Align(4);
            for (u32 p : c.polys)
                b.U32(p);
        }
        if (!c.edges.empty()) {
            // Aligned anew for each list, since an odd number of 16-bit edge numbers before it
            // would leave the offset off a 4-byte boundary.
            lists[i].edges = b.Align(4);
            for (u16 e : c.edges)
                b.U16(e);
        }
        if (!c.nodes.empty()) {
            for (size_t k = 0; k < c.nodes.size(); k++) {
                TerrainBSPNode n{};
                n.plane = c.nodes[k].plane;
                n.material = c.nodes[k].material;
                n.front = c.nodes[k].front;
                n.back = c.nodes[k].back;
                const u32 na = b.Record(n);
                if (k == 0)
                    lists[i].nodes = na;
            }
        }
    }
    u32 firstCell = 0;
    for (size_t i = 0; i < l.cells.size(); i++) {
        const Cell& c = l.cells[i];
        TerrainCell tc{};
        tc.min = c.min;
        tc.max = c.max;
        tc.numPolys = u32(c.polys.size());
        tc.numEdges = u32(c.edges.size());
        const u32 ca = b.Record(tc);
        if (i == 0)
            firstCell = ca;
        if (lists[i].polys)
            b.Link(ca, &TerrainCell::polys, lists[i].polys);
        if (lists[i].edges)
            b.Link(ca, &TerrainCell::edges, lists[i].edges);
        if (lists[i].nodes)
            b.Link(ca, &TerrainCell::nodes, lists[i].nodes);
    }
    b.Link(at, &WorldCollision::cells, firstCell);
    const u32 index = b.Align(4);
    // Written in the order Grid laid down, so a reader finds a cell with the same x, z, y formula
    // as At.
    for (s32 i : l.cellIndex)
        b.U32(u32(i));
    b.Link(at, &WorldCollision::cellIndex, index);
    return b;
}

Placed::Placed(const PackWriter::Blob& blob)
{
    size_ = blob.Size();
    data_ = static_cast<u8*>(Allocate(size_ ? size_ : 1, 0, "test collision"));
    std::memcpy(data_, blob.Host().data(), size_);
    // The pack's pointers are offsets from its start. Adding the handle of the placed block makes
    // each one a handle: with a base of 0x1000, a word of 0x40 becomes 0x1040.
    const u32 base = Port_PtrToHandle(data_);
    for (u32 slot : blob.Pointers()) {
        u32 word;
        std::memcpy(&word, data_ + slot, 4);
        word += base;
        std::memcpy(data_ + slot, &word, 4);
    }
}

Placed::~Placed() { Deallocate(data_); }

Terrain::Terrain(const Level& level) : placed_(Build(level))
{
    // The check sees the relocated pack. On a throw, placed_ is freed as a finished member, while
    // the destructor's body does not run; nothing else has been allocated and the game's world is
    // untouched.
    if (const char* why = Collision_CheckPack(placed_.data(), placed_.size()))
        throw std::logic_error(std::string("CollisionWriter: the level is refused: ") + why);
    world_ = static_cast<World*>(Allocate(sizeof(World), 0, "test collision world"));
    // The rest of the world stays zero: only its collision handle is filled in.
    std::memset(static_cast<void*>(world_), 0, sizeof(World));
    world_->collision.v = Port_PtrToHandle(placed_.data());
    // Kept before the switch so the destructor can put it back.
    before_ = g_worldData.world;
    g_worldData.world = H32<World>::From(world_);
    World_ClearSweep();
}

Terrain::~Terrain()
{
    // The old world returns before world_ and then placed_ are freed, since members are destroyed
    // after this body. Terrains alive together must end in the reverse order of their making, as
    // each restores the one it found.
    g_worldData.world = before_;
    Deallocate(world_);
}

// Gives the relocated handle, or 0 for a number in zeroWords. The level needs at least one
// surface, or there is no table to read; i is not checked.
u32 Terrain::Word(u32 i) const { return Port_Resolve<u32>(record()->materials.v)[i]; }
TerrainPoly* Terrain::PolyAt(u32 i) const { return Port_Resolve<TerrainPoly>(record()->polys.v) + i; }
TerrainEdge* Terrain::EdgeAt(u32 i) const { return Port_Resolve<TerrainEdge>(record()->edges.v) + i; }
// Takes a record number, not a grid position: for a level from Grid, position 0 is record 1.
TerrainCell* Terrain::CellAt(u32 r) const { return Port_Resolve<TerrainCell>(record()->cells.v) + r; }

// ---------------------------------------------------------------------------
// Shared levels.

namespace {
// A polygon's edges, each also in the cells it touches, for BSP mode.
void AddOutline(Level& l, const Poly& p)
{
    // Edge i ends at vertex i, the same pairing ReferenceOf uses. A side shared by two polygons is
    // added once for each, with that polygon's material.
    for (size_t i = 0; i < p.verts.size(); i++)
        l.AddEdge({p.verts[i ? i - 1 : p.verts.size() - 1], p.verts[i], p.material});
}
} // namespace

Level Sample(u32 mode)
{
    Level l = Level::Grid(V(0, 0, 0), 10.0f, 4, 2, 4, mode);
    // The declarations run left to right, which gives the materials the numbers 0 to 3.
    const u32 floorM = l.AddSurface(0.8f), rampM = l.AddSurface(0.6f), wallM = l.AddSurface(0.4f),
              blockM = l.AddSurface(0.2f);
    const Poly floor{{V(0, 0, 0), V(0, 0, 20), V(20, 0, 20), V(20, 0, 0)}, floorM};
    const Poly ramp{{V(20, 0, 0), V(20, 0, 20), V(30, 10, 20), V(30, 10, 0)}, rampM};
    const Poly wall{{V(35, 0, 0), V(35, 0, 40), V(35, 20, 40), V(35, 20, 0)}, wallM};
    for (const Poly& p : {floor, ramp, wall}) {
        l.AddPoly(p);
        if (mode == TERRAIN_MODE_BSP)
            AddOutline(l, p);
    }
    if (mode != TERRAIN_MODE_BSP)
        return l;
    // The ramp's unit normal is (-r, r, 0). With w = 20r the plane passes through both ends: -20r
    // + 0 + 20r = 0 at (20, 0) and -30r + 10r + 20r = 0 at (30, 10).
    const f32 r = 1.0f / std::sqrt(2.0f);
    for (s32 z = 0; z < 2; z++)
        for (s32 x = 0; x < 2; x++)
            l.At(x, 0, z).nodes = Convex({{V(0, 1, 0, 0), floorM}});
    // The upper layer gets the ramp's plane too, although the solid meets those cells only along
    // the edge at x = 30, y = 10.
    for (s32 y = 0; y < 2; y++)
        for (s32 z = 0; z < 2; z++)
            l.At(2, y, z).nodes = Convex({{V(-r, r, 0, 20 * r), rampM}});
    // Behind this plane is x > 35, so the solid fills the outer half of each of these cells.
    for (s32 y = 0; y < 2; y++)
        for (s32 z = 0; z < 4; z++)
            l.At(3, y, z).nodes = Convex({{V(-1, 0, 0, 35), wallM}});
    // The block: six planes, normals outward, in cell (1, 0, 3).
    l.At(1, 0, 3).nodes = Convex({{V(1, 0, 0, -18), blockM},
                                  {V(-1, 0, 0, 12), blockM},
                                  {V(0, 1, 0, -6), blockM},
                                  {V(0, -1, 0, 0), blockM},
                                  {V(0, 0, 1, -38), blockM},
                                  {V(0, 0, -1, 32), blockM}});
    const Vector4 c[8] = {V(12, 0, 32), V(18, 0, 32), V(18, 0, 38), V(12, 0, 38),
                          V(12, 6, 32), V(18, 6, 32), V(18, 6, 38), V(12, 6, 38)};
    // Corners 0 to 3 go round the bottom and 4 to 7 round the top above them: four bottom edges,
    // four top edges, then the four uprights.
    const int e[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& k : e)
        l.AddEdge({c[k[0]], c[k[1]], blockM});
    return l;
}

Level Flat(s32 n, u32 mode)
{
    // The single layer runs from y = -5 to 5, so the floor at y = 0 crosses the middle of the
    // cells instead of lying on a face.
    Level l = Level::Grid(V(0, -5, 0), 10.0f, n, 1, n, mode);
    const u32 m = l.AddSurface(0.8f);
    for (s32 z = 0; z < n; z++)
        for (s32 x = 0; x < n; x++) {
            const f32 x0 = 10.0f * x, z0 = 10.0f * z;
            const Poly p{{V(x0, 0, z0), V(x0, 0, z0 + 10), V(x0 + 10, 0, z0 + 10), V(x0 + 10, 0, z0)}, m};
            const u32 index = u32(l.polys.size());
            l.polys.push_back(p);
            Cell& c = l.At(x, 0, z);
            // Listed by hand in its own cell alone. AddPoly counts touching sides and would list
            // an inner square in nine cells.
            c.polys.push_back(index);
            if (mode == TERRAIN_MODE_BSP) {
                for (size_t i = 0; i < 4; i++) {
                    // Four edges per cell fit the 16-bit numbers up to n = 128, which makes 65536
                    // edges. Neighbouring cells each have their own copy of a shared side.
                    c.edges.push_back(u16(l.edges.size()));
                    l.edges.push_back({p.verts[i ? i - 1 : 3], p.verts[i], m});
                }
                c.nodes = Convex({{V(0, 1, 0, 0), m}});
            }
        }
    return l;
}

} // namespace CollisionWriter
