// Navigation points: route searches under the random table, the nearest point
// by hint, grid and full scan, and graphs whose links point nowhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "grid.h"
#include "level_arena.h"
#include "math3d.h"
#include "nav.h"
#include "test_arena.h"

using namespace TestEnv;

namespace {

// Every draw of the table random numbers reads u.
void Draws(f32 u)
{
    for (f32& f : g_randomNumberGenerator.floats)
        f = u;
}

// A loop 0 -> 1 -> ... -> 7 -> 0 on the ground, 100 apart, with a two-way
// chord 1 <-> 6 and a detour 1 -> 8 -> 3 beside the straight 1 -> 2 -> 3.
NavGraph Loop()
{
    NavGraph g;
    const f32 at[9][2] = {{0, 0}, {100, 0}, {200, 0}, {300, 0}, {300, 100}, {200, 100}, {100, 100}, {0, 100}, {200, -50}};
    for (const auto& p : at)
        g.points.push_back({Vector4{p[0], 0.0f, p[1], 1.0f}});
    for (s32 i = 0; i < 8; i++)
        g.Connect(i, (i + 1) % 8);
    g.Connect(1, 6);
    g.Connect(6, 1);
    g.Connect(1, 8);
    g.Connect(8, 3);
    return g;
}

class Nav : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureGameHeap();
        const Vector4 lo{-500, -50, -500, 1}, hi{500, 50, 500, 1};
        Grid_Init(&lo, &hi, 16, 16);
        Draws(0.5f); // r = 50: points of chance 50 or more are usable
        arena_ = std::make_unique<LevelArena>();
    }
    void TearDown() override
    {
        NavHolder_Release();
        arena_.reset();
    }
    void Bind(const NavGraph& g)
    {
        AddNav(*arena_, g);
        arena_->Install();
        NavHolder_Init(arena_->world()->nav.v);
    }
    static std::vector<s32> Route(s32 from, s32 to)
    {
        std::vector<s32> r;
        for (NavPoint* p = NavHolder_FindPath(from, to); p; p = p->parent.get())
            r.push_back(s32(p - NavHolder_GetNavPoint(0)));
        return r;
    }
    std::unique_ptr<LevelArena> arena_;
};

TEST_F(Nav, RoutesUnderTheDrawnChances)
{
    NavGraph g = Loop();
    g.points[2].chance = 0;
    g.points[8].chance = 60;
    Bind(g);
    EXPECT_EQ(NavHolder_GetTotalNavPoints(), 9u);
    struct Case {
        s32 from, to;
        f32 draw;
        bool mainOnly;
        std::vector<s32> route;
    };
    const Case cases[] = {
        {3, 3, 0.5f, false, {3}},
        {0, 6, 0.5f, false, {0, 1, 6}},             // the chord beats the way round
        {0, 3, 0.0f, false, {0, 1, 8, 3}},          // chance 0 is unusable even at the lowest draw
        {0, 3, 0.5f, true, {}},                     // the main route only: the detour is not on it
        {0, 3, 0.5f, false, {0, 1, 8, 3}},          // for one search only
        {0, 3, 0.99f, false, {}},                   // r = 99: chance 60 fails
        {5, 2, 0.5f, false, {5, 6, 1, 2}},          // an unusable destination is still reached
        {2, 4, 0.5f, false, {2, 3, 4}},             // and an unusable start still left
        {-1, 3, 0.5f, false, {}},
        {0, 9, 0.5f, false, {}},
        {9, 0, 0.5f, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to << " draw " << c.draw);
        Draws(c.draw);
        if (c.mainOnly)
            NavHolder_UseMainRouteOnly();
        const u32 before = g_randomNumberGenerator.index;
        EXPECT_EQ(Route(c.from, c.to), c.route);
        if (c.from >= 0 && c.to >= 0) {
            EXPECT_EQ((g_randomNumberGenerator.index - before) & 1023, 9u) << "one draw per point";
        }
    }
    EXPECT_EQ(NavHolder_FindPath(3, 3)->parent.v, 0u);
}

TEST_F(Nav, TiesExpandThePointPushedLast)
{
    // A diamond: 0 reaches 3 through 1 or 2 at the same cost; 3 lists 1 then 2.
    NavGraph g;
    for (const auto& p : {Vector4{0, 0, 0, 1}, Vector4{100, 0, 50, 1}, Vector4{100, 0, -50, 1}, Vector4{200, 0, 0, 1}})
        g.points.push_back({p});
    g.Connect(0, 1, 10.0f);
    g.Connect(0, 2, 10.0f);
    g.Connect(1, 3, 10.0f);
    g.Connect(2, 3, 10.0f);
    Bind(g);
    EXPECT_EQ(Route(0, 3), (std::vector<s32>{0, 2, 3}));
}

TEST_F(Nav, RoutesAreCopiedUpToTheirRoom)
{
    Bind(Loop());
    NavPoint* route = NavHolder_FindPath(0, 4);
    ASSERT_NE(route, nullptr);
    const u32 base = LevelArena::Handle(NavHolder_GetNavPoint(0));
    auto H = [&](u32 i) { return base + i * u32(sizeof(NavPoint)); };
    u32 out[8];
    std::fill(std::begin(out), std::end(out), 0xEEEEEEEEu);
    NavHolder_FillPointerArrayPath(route, out, 3);
    EXPECT_EQ(std::vector<u32>(out, out + 4), (std::vector<u32>{H(0), H(1), H(2), 0xEEEEEEEEu}));
    NavHolder_FillPointerArrayPath(route, out, 8);
    EXPECT_EQ(std::vector<u32>(out, out + 7), (std::vector<u32>{H(0), H(1), H(2), H(3), H(4), 0, 0xEEEEEEEEu}));
    NavHolder_FillPointerArrayPath(nullptr, out, 2);
    EXPECT_EQ(out[0], 0u);

    EXPECT_EQ(NavHolder_IsLinked(5, 5), 1);
    EXPECT_EQ(NavHolder_IsLinked(1, 8), 1);
    EXPECT_EQ(NavHolder_IsLinked(8, 1), 0);
    EXPECT_EQ(NavHolder_IsLinked(-1, 2), 0);
    EXPECT_EQ(NavHolder_IsLinked(100, 2), 0);
    EXPECT_EQ(NavHolder_GetNavPoint(9), nullptr);
}

TEST_F(Nav, NearestPointByHintGridAndFullScan)
{
    NavGraph g = Loop();
    g.points.push_back({Vector4{-20, 0, -20, 1}}); // 9: no links, never a candidate
    Bind(g);
    struct Case {
        Vector4 pos;
        s32 hint;
        s32 nearest;
    };
    const Case cases[] = {
        {{0, 0, -400, 1}, 0, 0},   // 400 from the hint, nothing within three links nearer
        {{200, 0, 90, 1}, 0, 5},   // three links back: 0 <- 7 <- 6 <- 5
        {{290, 0, 100, 1}, 0, 5},  // 4 is nearer but four links away
        // 1 is met first three links back (0 <- 7 <- 6 <- 1): met once, its
        // own links are never followed, so 3 beyond it is not found.
        {{300, 0, -10, 1}, 0, 5},
        {{700, 0, 0, 1}, 0, 3},    // 700 from the hint: the widening grid
        {{290, 0, 0, 1}, 99, 3},   // a hint outside the data counts as none
        {{-15, 0, -15, 1}, -1, 0}, // the grid finds 9 but it has no links
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pos.x << "," << c.pos.z << " hint " << c.hint);
        EXPECT_EQ(NavHolder_FindIndexOfNearestNavPoint(&c.pos.x, c.hint), c.nearest);
    }
    // Every point the grid finds is disabled: all points are scanned in order.
    for (s32 i : {0, 9})
        NavHolder_GetNavPoint(i)->enabled = 0;
    const Vector4 at{0, 0, 0, 1};
    EXPECT_EQ(NavHolder_FindIndexOfNearestNavPoint(&at.x, -1), 1);

    NavHolder_Release();
    EXPECT_EQ(NavHolder_FindIndexOfNearestNavPoint(&at.x, 0), -1);
    EXPECT_EQ(NavHolder_FindPath(0, 1), nullptr);
    EXPECT_EQ(NavHolder_GetTotalNavPoints(), 0u);
}

TEST_F(Nav, LinkListsOfAnyLengthAndBadEntries)
{
    // Point 3's predecessors: 299 empty, wrong or self entries, then the real one.
    NavGraph g = Loop();
    Bind(g);
    NavPoint* p3 = NavHolder_GetNavPoint(3);
    std::vector<s32> prev(300, NAV_LINK_EMPTY);
    prev[1] = 9;      // one past the last point
    prev[2] = -5;
    prev[3] = 0x7FFFFFFF;
    prev[4] = 3;      // the point itself
    prev[299] = 2;
    std::vector<f32> costs(300, 1.0f);
    costs[299] = 100.0f;
    // Laid after the pack was installed: a second install takes them in.
    p3->prev.v = arena_->Array(prev);
    p3->prevCosts.v = arena_->Array(costs);
    p3->numPrev = 300;
    arena_->Install();
    EXPECT_EQ(Route(2, 3), (std::vector<s32>{2, 3}));
    EXPECT_EQ(Route(0, 3), (std::vector<s32>{0, 1, 2, 3}));

    // A list that runs past the pack is no list.
    p3->numPrev = 0x10000000;
    EXPECT_EQ(Route(2, 3), (std::vector<s32>{}));
    // Nor is a point table past the pack.
    NavData* nav = Port_Resolve<NavData>(arena_->world()->nav.v);
    nav->numNodes = 0x01000000;
    NavHolder_Init(arena_->world()->nav.v);
    EXPECT_EQ(NavHolder_GetTotalNavPoints(), 0u);
    EXPECT_EQ(NavHolder_FindPath(0, 1), nullptr);
}

} // namespace
