// The world's frame over a row of three box quadrants and a world quadrant,
// against the recorded streaming requests: which quadrants each camera move
// makes visible, active and loaded (threaded or at once), and what is drawn;
// the drawing of a quadrant's static objects; teleporter emitters; the BSP
// check of the world load; the accessors' ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "collision.h"
#include "components.h"
#include "emitter.h"
#include "standin_calls.h"
#include "thing_manager.h"
#include "thing_pools.h"
#include "world_fixture.h"

namespace {

using StreamingRecord::Calls;
using TestEnv::TestInstance;
using TestEnv::WorldRecords;
using Strings = std::vector<std::string>;

// A new level: the world quadrant loads at once and is the only active one.
// Then each camera move against the requests it makes: a move into a
// neighbour needs no full search and loads on the loading thread; a jump
// searches everything and loads at once; a camera in no quadrant leaves only
// the world quadrant on screen.
TEST_F(WorldFrame, CameraMovesDriveTheRequests)
{
    InstallRow();
    EXPECT_EQ(Frame({-500.0f}), (Strings{"load(4) now", "active(4)", "active()"}));
    EXPECT_EQ(g_worldData.resetQuads, 0);
    EXPECT_EQ(Drawn(), (std::vector<u32>{3})) << "the world quadrant alone";

    struct Move {
        const char* what;
        f32 x;
        Strings calls;
        std::vector<u32> drawn;
    };
    const Move moves[] = {
        {"into quadrant 1: full search", 50.0f, {"active(1,2)", "load(1,2) now"}, {3}},
        {"standing still", 60.0f, {"active(1,2)"}, {0, 1, 3}},
        {"into its neighbour 2", 150.0f, {"active(1,2,3)", "load(3) threaded"}, {0, 1, 3}},
        {"back to 1", 50.0f, {"active(1,2)"}, {0, 1, 3}},
        {"jump to 3, no neighbour of 1", 250.0f, {"active(2,3)"}, {1, 2, 3}},
        {"out of every quadrant", 900.0f, {"active()"}, {3}},
    };
    for (const Move& m : moves) {
        EXPECT_EQ(Frame({m.x}), m.calls) << m.what;
        EXPECT_EQ(Drawn(), m.drawn) << m.what;
    }
    EXPECT_EQ(world_.Quad(3)->visible, 0) << "the world quadrant is never visible";
}

// A neighbour switch loads threaded while a jump of the same frame loads at once.
TEST_F(WorldFrame, AJumpMakesTheFrameLoadAtOnce)
{
    world_.AddQuadRow();
    world_.quads[2].neighbours.clear();
    world_.quads[1].neighbours = {0};
    world_.Install();
    g_worldData.resetQuads = 1;
    Frame({50.0f});
    EXPECT_EQ(Frame({150.0f}), (Strings{"active(1,2)"})) << "2 was loaded with 1's neighbours";
    EXPECT_EQ(Frame({150.0f, 250.0f}), (Strings{"active(1,2,3)", "load(3) now"}));
}

// Two cameras in quadrants 1 and 3 show both and every neighbour; the world
// quadrant is drawn after them all and is never in the active set.
TEST_F(WorldFrame, TwoCamerasShowBothQuadrants)
{
    InstallRow();
    EXPECT_EQ(Frame({50.0f, 250.0f}), (Strings{"load(4) now", "active(4)", "active(1,2,3)", "load(1,2,3) now"}));
    EXPECT_EQ(Frame({50.0f, 250.0f}), (Strings{"active(1,2,3)"}));
    for (u32 i = 0; i < 3; i++)
        EXPECT_EQ(world_.Quad(i)->visible, 1) << i;
    EXPECT_EQ(StreamingRecord::Active().size(), 3u);
    EXPECT_EQ(Drawn(), (std::vector<u32>{0, 1, 2, 3}));
}

// A visible quadrant without scenery counts as active but draws nothing.
TEST_F(WorldFrame, AQuadrantWithoutGeometryIsActiveButDrawsNothing)
{
    world_.AddQuadRow();
    world_.quads[1].numGeoms = 0;
    world_.Install();
    g_worldData.resetQuads = 1;
    Frame({50.0f});
    EXPECT_EQ(Frame({50.0f}), (Strings{"active(1,2)"}));
    EXPECT_EQ(Drawn(), (std::vector<u32>{0, 3}));
}

// No quadrants: an empty active set each frame and nothing drawn.
TEST_F(WorldFrame, ALevelWithoutQuadrants)
{
    world_.Install();
    g_worldData.resetQuads = 1;
    EXPECT_EQ(Frame({50.0f}), (Strings{"active()", "active()"}));
    EXPECT_EQ(Frame({50.0f}), (Strings{"active()"}));
    EXPECT_EQ(g_pGDL->numDrawEntries, 0u);
    g_worldData.world = {};
    EXPECT_EQ(Frame({50.0f}), Strings{}) << "no world: nothing";
}

// More visible quadrants than the lists hold: the first 20 in index order.
TEST_F(WorldFrame, TheListsHoldTwentyQuadrants)
{
    TestEnv::TestQuad hub;
    hub.id = 1;
    hub.lo = {0, -100, -100, 0};
    hub.hi = {100, 100, 100, 0};
    world_.quads.push_back(hub);
    for (u32 i = 1; i < 25; i++) {
        TestEnv::TestQuad q;
        q.id = i + 1;
        q.lo = {1000.0f * f32(i), 0, 0, 0};
        q.hi = q.lo;
        world_.quads[0].neighbours.push_back(i);
        world_.quads.push_back(q);
    }
    world_.Install();
    g_worldData.resetQuads = 1;
    Frame({50.0f});
    ASSERT_EQ(StreamingRecord::Active().size(), 20u);
    EXPECT_EQ(StreamingRecord::Active().back()->id, 20u);
}

// Static objects: the instance's own distance over the record's, four times
// the squared distance in split screen, culled by the frustum, noDraw keeps
// only the shared slaves, and objects that are not static are left to things.
TEST_F(WorldFrame, RenderQuadrantDrawsStaticObjectsWithinTheirDistance)
{
    struct Case {
        const char* what;
        TestInstance in;
        bool split;
        bool drawn;
    };
    auto at = [](f32 x) {
        TestInstance t;
        t.pos = {x, 0, 0, 1};
        return t;
    };
    auto own = [&](f32 x, f32 d) {
        TestInstance t = at(x);
        t.hasDrawDist = true;
        t.drawDist = d;
        return t;
    };
    auto rec = [&](TestInstance t, f32 d) {
        t.recordDrawDist = true;
        t.recordDist = d;
        return t;
    };
    TestInstance dynamic = at(1);
    dynamic.isStatic = false;
    TestInstance hidden = at(1);
    hidden.noDraw = 1;
    const Case cases[] = {
        {"no distance at all", at(5000), false, true},
        {"within its own", own(10, 11), false, true},
        {"past its own", own(12, 11), false, false},
        {"its own culls, the record's would draw", rec(own(25, 20), 100), false, false},
        {"its own, record's would cull", rec(own(8, 10), 5), false, true},
        {"the record's when it has none", rec(at(12), 11), false, false},
        {"within the record's", rec(at(10), 11), false, true},
        {"split screen: twice as near", own(6, 11), true, false},
        {"split screen: within", own(5, 11), true, true},
        {"not static", dynamic, false, false},
        {"noDraw", hidden, false, false},
    };
    TestEnv::TestQuad q;
    q.id = 1;
    for (const Case& c : cases)
        q.instances.push_back(c.in);
    world_.quads.push_back(q);
    world_.Install();
    WorldQuad* quad = world_.Quad(0);
    world_.Load(quad);
    for (bool split : {false, true}) {
        if (split) {
            ViewManager_SetTwoPlayerHorizontal();
            Cameras({0.0f, 0.0f});
        } else {
            Cameras({0.0f});
        }
        g_pGDL->numDrawEntries = 0;
        RenderQuadrant(quad);
        EXPECT_EQ(DrawsOf(WorldRecords::SceneryHandle(0, 0)), 1u) << "scenery first, no distance";
        for (u32 i = 0; i < std::size(cases); i++) {
            if (cases[i].split == split) {
                EXPECT_EQ(DrawsOf(world_.InstanceGeometry(0, i)), cases[i].drawn ? 1u : 0u) << cases[i].what;
            }
        }
    }
    const QuadInstance* in = Port_Resolve<QuadInstance>(Port_Resolve<QuadContents>(quad->contents)->instances.v);
    EXPECT_EQ(in[1].pos.w, 1.0f) << "drawing sets w in the pack data";

    // Outside every window's frustum.
    ViewManager_SetSinglePlayer();
    Cameras({0.0f});
    for (f32 edge : {2.0f, 20.0f}) {
        g_window[0].clipPlanes[0] = {1, 0, 0, -edge}; // x > edge + radius is outside
        g_pGDL->numDrawEntries = 0;
        RenderQuadrant(quad);
        EXPECT_EQ(DrawsOf(world_.InstanceGeometry(0, 1)), edge > 10.0f ? 1u : 0u) << "x 10 against a plane at " << edge;
    }

    // Not loaded, null: nothing.
    quad->flag34 = 0;
    g_pGDL->numDrawEntries = 0;
    RenderQuadrant(quad);
    RenderQuadrant(nullptr);
    EXPECT_EQ(g_pGDL->numDrawEntries, 0u);
}

// Each teleporter naming an emitter gets an emitter thing; a full pool leaves 0.
TEST_F(WorldFrame, TeleportersGetTheirEmitters)
{
    ThingManager_VORDA_Init();
    TestEnv::SpendPool(THING_EMITTER, 1);
    Teleporter t{};
    t.mtx.v[3] = {1, 2, 3, 1};
    t.emitter.v = WorldRecords::Handle(world_.New<EmitterDesc>());
    world_.teleporters = {t, Teleporter{}, t};
    World* w = world_.Install();
    World_InitTeleporters();
    const Teleporter* out = w->teleporters.get();
    ASSERT_NE(out[0].thing.v, 0u);
    EXPECT_EQ(out[0].thing.get()->type, u32(THING_EMITTER));
    EXPECT_EQ(out[1].thing.v, 0u) << "no emitter";
    EXPECT_EQ(out[2].thing.v, 0u) << "the pool was full";
    ThingManager_VORDA_Init();
}

// A quadrant BSP passes when every node reachable through either child lies in the pack.
TEST_F(WorldFrame, BSPTreesAreCheckedAgainstTheirPack)
{
    auto* nodes = static_cast<BSPNode*>(world_.Block(4 * sizeof(BSPNode)));
    DataPack pack{};
    pack.base.v = WorldRecords::Handle(nodes);
    pack.dataSize = 4 * sizeof(BSPNode);
    const u32 root = pack.base.v;
    struct Case {
        const char* what;
        u8 type0;
        u16 next0;
        u8 type3;
        u16 next3;
        bool ok;
    };
    const Case cases[] = {
        {"a leaf", 0, 0, 0, 0, true},
        {"back child in the pack", 2, 3, 0, 0, true},
        {"back child past the pack", 2, 4, 0, 0, false},
        {"front child of the last node", 2, 3, 1, 0, false},
        {"a jump of 0 is no child", 2, 0, 0, 0, true},
        {"far back jump", 2, 0xFFFF, 0, 0, false},
    };
    for (const Case& c : cases) {
        nodes[0].type = c.type0;
        nodes[0].next = c.next0;
        nodes[3].type = c.type3;
        nodes[3].next = c.next3;
        EXPECT_EQ(World_BSPInPack(&pack, root), c.ok) << c.what;
    }
    EXPECT_FALSE(World_BSPInPack(&pack, root + 3 * sizeof(BSPNode) + 1)) << "a root past the end";
}

TEST_F(WorldFrame, AccessorsEndAtTheirCounts)
{
    world_.tileCars.resize(2);
    world_.tileCreatures.resize(1);
    World* w = world_.Install();
    EXPECT_NE(World_GetTileCar(1), nullptr);
    EXPECT_EQ(World_GetTileCar(2), nullptr) << "past the tiles outside online play";
    EXPECT_EQ(World_GetTotalTiles_Creature(), 1u);
    EXPECT_NE(World_GetTileCreature(0), nullptr);
    EXPECT_EQ(World_GetTileCreature(1), nullptr);
    EXPECT_EQ(World_GetNavHolder(), nullptr);
    w->nav.v = w->tileCars.v;
    EXPECT_EQ(static_cast<void*>(World_GetNavHolder()), Port_Resolve<void>(w->tileCars.v));
}

} // namespace
