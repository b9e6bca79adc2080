// The broad-phase object grid: its edge cases and a randomised check against
// a brute-force scan of the same boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "grid.h"

namespace {

constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
constexpr f32 kInf = std::numeric_limits<f32>::infinity();

Vector4 V(f32 x, f32 z) { return Vector4{x, 0.0f, z, 1.0f}; }

// A 16 x 16 grid of 10-unit cells from 0 to 160.
void InitGrid()
{
    const Vector4 lo = V(0, 0), hi = V(160, 160);
    Grid_Init(&lo, &hi, 16, 16);
}

GridObject* Add(u32 layer, u32 id, f32 x0, f32 z0, f32 x1, f32 z1)
{
    const Vector4 lo = V(x0, z0), hi = V(x1, z1);
    return Grid_AddObject(layer, id, &lo, &hi);
}

std::vector<u32> Query(f32 x0, f32 z0, f32 x1, f32 z1, u32 mask = 0x7F, u32 max = 512)
{
    const Vector4 lo = V(x0, z0), hi = V(x1, z1);
    std::vector<GridResult> r(512);
    const u32 n = Grid_GetObjects(&lo, &hi, mask, r.data(), max);
    std::vector<u32> ids;
    for (u32 i = 0; i < n; i++)
        ids.push_back(r[i].id);
    return ids;
}

s32 NodesInUse()
{
    s32 used = 0;
    for (u32 l = 0; l < GRID_LAYERS; l++)
        for (u32 c = 0; c < gGridManager.numCells; c++)
            used += gGridManager.cells[l][c].count;
    return used;
}

TEST(Grid, BoxesTakeOneNodePerCellAndComeBackOnce)
{
    InitGrid();
    GridObject* o = Add(0, 7, 5, 5, 25, 15); // x cells 0..2, z cells 0..1
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(NodesInUse(), 6);
    EXPECT_EQ(Query(0, 0, 40, 40), std::vector<u32>{7});
    EXPECT_EQ(gGridManager.numFreeObjects, s32(GRID_MAX_OBJECTS) - 1);

    // The same id in two layers is one result; a layer outside the mask is not looked at.
    Add(3, 7, 5, 5, 5, 5);
    Add(3, 8, 5, 5, 5, 5);
    EXPECT_EQ(Query(0, 0, 9, 9, 0x9), (std::vector<u32>{7, 8}));
    EXPECT_EQ(Query(0, 0, 9, 9, 0x1), std::vector<u32>{7});

    // Outside the grid clamps to the border cells; NaN and infinities land without faults.
    Add(1, 9, -1e30f, -50, -20, kNaN);
    Add(1, 10, 1e9f, kInf, kInf, kInf);
    EXPECT_EQ(Query(0, 0, 0, 0, 0x2), std::vector<u32>{9});
    EXPECT_EQ(Query(159, 159, 200, 200, 0x2), std::vector<u32>{10});
    EXPECT_EQ(Query(-kInf, kNaN, -5, -5, 0x2), std::vector<u32>{9});

    // Freeing gives every node back.
    const s32 before = NodesInUse();
    Grid_FreeObject(o);
    EXPECT_EQ(NodesInUse(), before - 6);
    Grid_FreeObject(nullptr);
    Grid_MoveObject(nullptr, nullptr, nullptr);
}

TEST(Grid, QueriesStopAtMaxResultsInVisitingOrder)
{
    InitGrid();
    // Cells are visited x outer, z inner; within a cell the newest node comes first.
    Add(0, 1, 15, 15, 15, 15); // cell (1,1)
    Add(0, 2, 5, 15, 5, 15);   // cell (0,1)
    Add(0, 3, 5, 5, 5, 5);     // cell (0,0)
    Add(0, 4, 5, 5, 5, 5);     // cell (0,0), newer
    EXPECT_EQ(Query(0, 0, 19, 19), (std::vector<u32>{4, 3, 2, 1}));
    EXPECT_EQ(Query(0, 0, 19, 19, 0x7F, 3), (std::vector<u32>{4, 3, 2}));
    EXPECT_TRUE(Query(0, 0, 19, 19, 0x7F, 0).empty());
}

TEST(Grid, MovesWithinTheirCellsTouchNoList)
{
    InitGrid();
    GridObject* o = Add(2, 5, 11, 11, 18, 18);
    const u32 head = gGridManager.cells[2][1 * 16 + 1].head.v;
    const Vector4 lo = V(12, 12), hi = V(19, 19);
    Grid_MoveObject(o, &lo, &hi);
    EXPECT_EQ(o->nodes.v, head) << "the same node stays";
    EXPECT_EQ(NodesInUse(), 1);

    const Vector4 lo2 = V(21, 31), hi2 = V(45, 31);
    Grid_MoveObject(o, &lo2, &hi2);
    EXPECT_EQ(NodesInUse(), 3);
    EXPECT_EQ(gGridManager.cells[2][1 * 16 + 1].count, 0);
    EXPECT_TRUE(Query(10, 10, 19, 19).empty());
    EXPECT_EQ(Query(40, 30, 40, 30), std::vector<u32>{5});
}

TEST(Grid, PoolsRunOutWithoutLosingNodes)
{
    InitGrid();
    // 15 objects over the whole grid take 3,840 nodes; the 16th gets only 208 of its 256.
    for (u32 i = 0; i < 16; i++)
        ASSERT_NE(Add(0, 100 + i, 0, 0, 160, 160), nullptr);
    EXPECT_EQ(NodesInUse(), s32(GRID_MAX_NODES));
    EXPECT_EQ(gGridManager.freeNodes.v, 0u);
    GridObject* partial = &gGridManager.objects[GRID_MAX_OBJECTS - 16];
    Grid_FreeObject(partial);
    EXPECT_EQ(NodesInUse(), s32(GRID_MAX_NODES) - 208);

    InitGrid();
    for (u32 i = 0; i < GRID_MAX_OBJECTS; i++)
        ASSERT_NE(Add(1, i + 1, 5, 5, 5, 5), nullptr);
    EXPECT_EQ(Add(1, 9999, 5, 5, 5, 5), nullptr);
    EXPECT_EQ(gGridManager.numFreeObjects, 0);
}

TEST(Grid, NearestQueriesGrowRingByRing)
{
    InitGrid();
    Add(0, 1, 55, 55, 55, 55);   // cell (5,5)
    Add(0, 2, 155, 155, 155, 155); // cell (15,15)
    Add(3, 3, 25, 25, 25, 25);   // cell (2,2), layer 3
    const Vector4 lo = V(5, 5), hi = V(5, 5);
    GridResult r[8];
    // From (0,0) the ring that first reaches (5,5) is the fifth.
    ASSERT_EQ(Grid_GetNearestObjects(&lo, &hi, 0x1, r, 8, nullptr, 0), 1u);
    EXPECT_EQ(r[0].id, 1u);
    // A filter that turns the nearer one down finds the farther.
    auto notOne = [](GridResult* c, s32 arg) -> u8 { return c->id != u32(arg); };
    ASSERT_EQ(Grid_GetNearestObjects(&lo, &hi, 0x1, r, 8, notOne, 1), 1u);
    EXPECT_EQ(r[0].id, 2u);
    EXPECT_EQ(Grid_GetNearestObjects(&lo, &hi, 0x9, r, 8, nullptr, 0), 1u);
    EXPECT_EQ(r[0].id, 3u);
    // Nothing in the mask anywhere: 0 once the whole grid was covered.
    EXPECT_EQ(Grid_GetNearestObjects(&lo, &hi, 0x40, r, 8, nullptr, 0), 0u);
}

TEST(Grid, CountsAndCellSizesOutOfRangeAreHeld)
{
    struct Case {
        f32 lo, hi;
        u32 nx, nz;
        u32 wantX, wantZ;
    };
    static const Case kCases[] = {
        {0, 160, 16, 16, 16, 16},
        {0, 160, 0, 0, 1, 1},
        {0, 160, 1000, 1000, 256, 1},
        {0, 160, 32, 32, 32, 8},
        {5, 5, 16, 16, 16, 16},       // zero cell size
        {0, kInf, 16, 16, 16, 16},    // infinite cell size
        {kNaN, 160, 16, 16, 16, 16},  // NaN cell size
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi << " " << c.nx << "x" << c.nz);
        const Vector4 lo = V(c.lo, c.lo), hi = V(c.hi, c.hi);
        Grid_Init(&lo, &hi, c.nx, c.nz);
        EXPECT_EQ(gGridManager.numX, c.wantX);
        EXPECT_EQ(gGridManager.numZ, c.wantZ);
        EXPECT_LE(gGridManager.numCells, GRID_MAX_CELLS);
        ASSERT_NE(Add(0, 1, -1e9f, -1e9f, 1e9f, 1e9f), nullptr);
        const bool usable = std::isfinite(c.hi - c.lo) && c.hi != c.lo;
        EXPECT_EQ(NodesInUse(), usable ? s32(gGridManager.numCells) : 1);
        EXPECT_EQ(Query(1, 1, 1, 1), std::vector<u32>{1});
    }
}

// Random boxes, moves and frees against a plain scan of the registered boxes:
// the grid must return exactly the objects whose cell ranges meet the query's.
TEST(Grid, MatchesBruteForceOverRandomMovesAndFrees)
{
    const Vector4 lo = V(-500, -500), hi = V(500, 500);
    Grid_Init(&lo, &hi, 16, 16);
    std::mt19937 rng(1234);
    std::uniform_real_distribution<f32> pos(-600, 600), size(0, 80);
    std::uniform_int_distribution<u32> layer(0, 6);

    struct Live {
        GridObject* obj;
        u32 layer;
        f32 x0, z0, x1, z1;
    };
    std::vector<Live> live;
    auto cell = [](f32 v) { return std::clamp(s32(std::floor((v + 500.0f) / 62.5f)), 0, 15); };
    auto box = [&](Live& l) {
        l.x0 = pos(rng);
        l.z0 = pos(rng);
        l.x1 = l.x0 + size(rng);
        l.z1 = l.z0 + size(rng);
    };
    u32 nextId = 1;
    auto add = [&] {
        Live l{nullptr, layer(rng), 0, 0, 0, 0};
        box(l);
        const Vector4 a = V(l.x0, l.z0), b = V(l.x1, l.z1);
        l.obj = Grid_AddObject(l.layer, nextId++, &a, &b);
        live.push_back(l);
        return l.obj != nullptr;
    };
    for (u32 i = 0; i < 1000; i++)
        ASSERT_TRUE(add());
    std::vector<GridResult> out(1024);
    for (u32 round = 0; round < 300; round++) {
        // Move some, free some, add some.
        for (u32 k = 0; k < 10; k++) {
            Live& l = live[rng() % live.size()];
            box(l);
            const Vector4 a = V(l.x0, l.z0), b = V(l.x1, l.z1);
            Grid_MoveObject(l.obj, &a, &b);
        }
        if (round % 3 == 0) {
            const size_t i = rng() % live.size();
            Grid_FreeObject(live[i].obj);
            live.erase(live.begin() + ptrdiff_t(i));
            ASSERT_TRUE(add());
        }
        const f32 qx = pos(rng), qz = pos(rng), qs = size(rng) * 3;
        const u32 mask = rng() & 0x7F;
        const Vector4 a = V(qx, qz), b = V(qx + qs, qz + qs);
        const u32 n = Grid_GetObjects(&a, &b, mask, out.data(), u32(out.size()));
        std::set<u32> got;
        for (u32 i = 0; i < n; i++)
            EXPECT_TRUE(got.insert(out[i].id).second) << "id " << out[i].id << " twice";
        std::set<u32> want;
        for (const Live& l : live)
            if ((mask >> l.layer & 1) && cell(l.x0) <= cell(qx + qs) && cell(l.x1) >= cell(qx) &&
                cell(l.z0) <= cell(qz + qs) && cell(l.z1) >= cell(qz))
                want.insert(l.obj->id);
        ASSERT_EQ(got, want) << "round " << round;
    }
}

} // namespace
