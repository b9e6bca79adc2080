// Draw distance: the level in force, the renderer's far-plane, fog and
// projection answers, the quadrants wanted around the cameras, and copies of
// quadrants the streaming has not loaded: made at most two a frame in the
// extra heap, kept 300 unwanted frames, never retried after a failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_folder.h"
#include "fresh_process.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "log_capture.h"
#include "pack_hooks.h"
#include "pack_writer.h"
#include "port_state.h"
#include "sdk_dvd.h"
#include "sdk_os.h"
#include "services.h"
#include "world_fixture.h"
#include "world_writer.h"

namespace {

using TestEnv::TestQuad;

class DrawDist : public WorldFrame {
protected:
    void SetUp() override
    {
        WorldFrame::SetUp();
        Port_DrawDistReleaseAll();
        g_port.drawDist = 1;
    }
    void TearDown() override
    {
        Port_DrawDistReleaseAll();
        Port_DrawDistViewer(1, 0, 1);
        GameSettings_SetCodeVariable(408, 0, 0);
        g_playbackStatus = 0;
        g_port.drawDist = 0;
        if (g_worldData.worldPack) {
            FileStreaming_ReleaseQuadPacks();
            World_Unload();
        }
        data_.Close();
        WorldFrame::TearDown();
    }
    // The level in force, as a frame sets it.
    static void SetLevel() { Port_DrawDistRender(nullptr, nullptr, 0, nullptr); }

    // A chain of n box quadrants, each 100 wide along x, all loaded.
    void Chain(u32 n)
    {
        for (u32 i = 0; i < n; i++) {
            TestQuad q;
            q.id = i + 1;
            q.lo = {100.0f * f32(i), -100, -100, 0};
            q.hi = {100.0f * f32(i + 1), 100, 100, 0};
            if (i > 0)
                q.neighbours.push_back(i - 1);
            if (i + 1 < n)
                q.neighbours.push_back(i + 1);
            world_.quads.push_back(q);
        }
        world_.Install();
        for (u32 i = 0; i < n; i++)
            world_.Load(world_.Quad(i));
    }
    std::vector<u32> RenderAround(std::vector<WorldQuad*> current, WorldQuad* hub = nullptr)
    {
        g_pGDL->numDrawEntries = 0;
        Port_DrawDistRender(g_worldData.world.get(), current.data(), u32(current.size()), hub);
        return Drawn();
    }

    // A world pack and its quadrant archive, loaded as the world loader does;
    // the world's own pack stands for its texture pack.
    void LoadPackedWorld(const PackWriter::WorldSpec& spec)
    {
        data_.Open("drawdist");
        PackWriter::Archive a(PackWriter::Layout::PC);
        PackWriter::AddWorld(a, a, spec);
        ASSERT_TRUE(PackWriter::WriteArchive(data_, "FK_wpack", a));
        ASSERT_TRUE(PackWriter::WriteArchive(data_, spec.name, a));
        DataPack_CloseFiles();
        DataPack_Initialize();
        const s32 slot = FileStreaming_LoadDataPack("FK_wpack", DATAPACK_WORLD, PackWriter::WORLD_PACK_ID, 0);
        DataPack* pack = slot < 0 ? nullptr : FileStreaming_InitializeDataPack(u32(slot), DATAPACK_WORLD, 0);
        ASSERT_TRUE(pack && pack->base);
        g_worldData.worldPack.v = Port_PtrToHandle(pack);
        g_worldData.quadPack.v = Port_PtrToHandle(pack);
        g_worldData.world.v = pack->base.v;
        FileStreaming_InitializeAllQuads();
        FileStreaming_OpenQuadArchive();
        ASSERT_NE(FileStreaming_QuadFileID(), -1);
    }
    static WorldQuad* PackedQuad(u32 i) { return &g_worldData.world->quads.get()[i]; }
    static u32 ExtraInUse()
    {
        u32 used = 0, size = 0;
        Port_HeapUsage(Port_ExtraHeap(), &used, &size);
        return used;
    }
    static u32 GameInUse()
    {
        u32 used = 0, size = 0;
        Port_HeapUsage(__OSCurrHeap, &used, &size);
        return used;
    }
    u32 Frame(WorldQuad* current, int times = 1)
    {
        u32 draws = 0;
        for (int i = 0; i < times; i++) {
            g_pGDL->numDrawEntries = 0;
            Port_DrawDistRender(g_worldData.world.get(), &current, current ? 1 : 0, nullptr);
            draws = g_pGDL->numDrawEntries;
        }
        return draws;
    }

    TestEnv::DataFolder data_;
};

// Demos, demo playback and online play draw at level 0 whatever the setting;
// the viewer's "every quadrant" switch gives level 2.
TEST_F(DrawDist, LevelInForce)
{
    struct Case {
        const char* what;
        s32 setting;
        bool demo, playback, online, viewerAll;
        s32 level;
    };
    const Case cases[] = {
        {"the setting", 1, false, false, false, false, 1},
        {"everything", 2, false, false, false, false, 2},
        {"a demo", 2, true, false, false, false, 0},
        {"a demo played back", 1, false, true, false, false, 0},
        {"online play", 2, false, false, true, false, 0},
        {"the viewer's every quadrant", 0, false, false, false, true, 2},
    };
    // The viewer's mode is read once a process: its cases run in one with it on.
    auto run = [&](bool viewer) {
        for (const Case& c : cases) {
            if (c.viewerAll != viewer)
                continue;
            g_port.drawDist = c.setting;
            GameSettings_SetCodeVariable(408, 0, c.demo ? 1 : 0);
            g_playbackStatus = c.playback ? 2 : 0;
            StandIn_SetOnline(c.online ? 1 : 0);
            Port_DrawDistViewer(1, c.viewerAll ? 1 : 0, 1);
            EXPECT_EQ(Port_DrawDistLevel(), c.level) << c.what;
        }
    };
    const TestEnv::FreshRun fresh = TestEnv::RunFresh("viewer", {"ZOLT_VIEWER=0"}, [&] { run(true); });
    EXPECT_TRUE(fresh.ran) << fresh.err;
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    run(false);
    StandIn_SetOnline(0);
}

// The renderer's answers for a far plane of 100 and a fog range of 10 to 20.
TEST_F(DrawDist, FarPlaneFogAndProjectionAnswers)
{
    struct Case {
        const char* what;
        s32 level;
        bool viewer;
        s32 clip, fog;
        f32 far;
        s32 fogOn;
        f32 fogScale;
        f32 projection;
        s32 noCull, active;
    };
    const Case cases[] = {
        {"normal", 0, false, 1, 1, 100, 1, 1, 100, 0, 0},
        {"far", 1, false, 1, 1, 200, 1, 2, 100, 0, 1},
        {"everything", 2, false, 1, 1, 0, 0, 1, 400, 0, 1},
        {"viewer, normal", 0, true, 1, 1, 100, 1, 1, 100, 0, 0},
        {"viewer, far", 1, true, 1, 1, 200, 1, 2, 100, 0, 1},
        {"viewer, no clipping", 0, true, 0, 1, 0, 1, 4, 400, 1, 1},
        {"viewer, no fog", 0, true, 1, 0, 100, 0, 1, 100, 0, 1},
    };
    // The viewer's mode is read once a process: its cases run in one with it on.
    auto run = [&](bool viewer) {
        for (const Case& c : cases) {
            if (c.viewer != viewer)
                continue;
            g_port.drawDist = c.level;
            Port_DrawDistViewer(c.clip, 0, c.fog);
            SetLevel();
            f32 start = 10, end = 20;
            EXPECT_EQ(Port_DrawDistFarPlane(100), c.far) << c.what;
            EXPECT_EQ(Port_DrawDistFog(&start, &end), c.fogOn) << c.what;
            if (c.fogOn) {
                EXPECT_EQ(start, 10 * c.fogScale) << c.what;
                EXPECT_EQ(end, 20 * c.fogScale) << c.what;
            }
            EXPECT_EQ(Port_DrawDistProjectionFar(100), c.projection) << c.what;
            EXPECT_EQ(Port_DrawDistNoCull(), c.noCull) << c.what;
            EXPECT_EQ(Port_DrawDistActive(), c.active) << c.what;
        }
    };
    const TestEnv::FreshRun fresh = TestEnv::RunFresh("viewer", {"ZOLT_VIEWER=0"}, [&] { run(true); });
    EXPECT_TRUE(fresh.ran) << fresh.err;
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    run(false);
}

// Level 1 wants two neighbour steps around each camera's quadrant; level 2
// every quadrant but the one the world draws itself; visible quadrants are
// left to the world.
TEST_F(DrawDist, WantedQuadrants)
{
    Chain(5);
    EXPECT_EQ(RenderAround({world_.Quad(0)}), (std::vector<u32>{0, 1, 2})) << "three steps away is not drawn";
    EXPECT_EQ(RenderAround({world_.Quad(4), nullptr}), (std::vector<u32>{2, 3, 4}));
    EXPECT_EQ(RenderAround({world_.Quad(0), world_.Quad(4)}), (std::vector<u32>{0, 1, 2, 3, 4}));
    world_.Quad(1)->visible = 1;
    EXPECT_EQ(RenderAround({world_.Quad(0)}), (std::vector<u32>{0, 2}));
    world_.Quad(1)->visible = 0;
    g_port.drawDist = 2;
    EXPECT_EQ(RenderAround({}, world_.Quad(3)), (std::vector<u32>{0, 1, 2, 4}));
    g_port.drawDist = 0;
    EXPECT_EQ(RenderAround({world_.Quad(0)}), std::vector<u32>{});
}

// Quadrants the streaming has not loaded are drawn from copies: two tries a
// frame, in the extra heap, without counting as the game's disc reads; a copy
// unwanted for 300 frames stays, at 301 it goes; level 0 releases them all.
TEST_F(DrawDist, CopiesOfUnloadedQuadrants)
{
    PackWriter::WorldSpec spec;
    for (u32 i = 0; i < 4; i++) {
        PackWriter::QuadSpec q{.id = i + 1, .numGeoms = 2};
        if (i > 0)
            q.neighbours.push_back(i);
        if (i < 3)
            q.neighbours.push_back(i + 2);
        spec.quads.push_back(q);
    }
    ASSERT_NO_FATAL_FAILURE(LoadPackedWorld(spec));
    TestEnv::LogCapture log;
    const u32 reads = g_portDiscReads;
    const u32 game = GameInUse();
    const u32 extraBefore = ExtraInUse();

    // Two tries a frame at most (fewer when the first one took the frame's 4 ms).
    const u32 first = Frame(PackedQuad(0));
    EXPECT_TRUE(first == 2 || first == 4) << first << " geometries: one or two copies of two";
    EXPECT_EQ(log.Count("drawdist: far, 4 quadrants"), 1);
    EXPECT_EQ(log.Count("drawdist: quadrant 0 loaded"), 1);
    EXPECT_EQ(Frame(PackedQuad(0), 2), 6u) << "all three wanted ones";
    EXPECT_EQ(log.Count("loaded ("), 3);
    EXPECT_EQ(g_portDiscReads, reads);
    EXPECT_EQ(GameInUse(), game) << "copies never touch the game heap";
    EXPECT_FALSE(PackedQuad(0)->flag34) << "nor the quadrant itself";
    const u32 threeCopies = ExtraInUse();
    EXPECT_GT(threeCopies, extraBefore);

    // Quadrant 3 is wanted now and copied; quadrant 0 goes unwanted.
    Frame(PackedQuad(3));
    const u32 fourCopies = ExtraInUse();
    EXPECT_GT(fourCopies, threeCopies);
    Frame(PackedQuad(3), 299);
    EXPECT_EQ(ExtraInUse(), fourCopies) << "300 unwanted frames: kept";
    Frame(PackedQuad(3));
    EXPECT_LT(ExtraInUse(), fourCopies) << "the 301st releases it";
    EXPECT_EQ(log.Count("loaded ("), 4) << "nothing copied twice";

    g_port.drawDist = 0;
    Frame(PackedQuad(3));
    EXPECT_EQ(ExtraInUse(), extraBefore) << "level 0 releases every copy and the tables";
}

// A quadrant whose pack takes a word of a share pack is logged once and never
// tried again; an extra heap with room for a copy's record but not its data
// fails the copy without ending the game and puts the current heap and the
// disc-read counter back.
TEST_F(DrawDist, FailedCopiesAreNotRetried)
{
    PackWriter::WorldSpec spec;
    spec.quads.push_back(PackWriter::QuadSpec{.id = 1, .numGeoms = 200, .neighbours = {2}, .sharePack = "FK_share"});
    spec.quads.push_back(PackWriter::QuadSpec{.id = 2, .numGeoms = 200, .neighbours = {1}});
    ASSERT_NO_FATAL_FAILURE(LoadPackedWorld(spec));
    TestEnv::LogCapture log;
    Frame(PackedQuad(0), 3);
    EXPECT_EQ(log.Count("drawdist: quadrant 0: needs another pack, not copied"), 1);
    EXPECT_EQ(log.Count("drawdist: quadrant 1 loaded"), 1);

    // The tables again (nothing wanted), then the heap filled but for one small block.
    Port_DrawDistReleaseAll();
    Frame(nullptr);
    const OSHeapHandle extra = Port_ExtraHeap();
    u32 used = 0, size = 0;
    Port_HeapUsage(extra, &used, &size);
    std::vector<std::pair<void*, u32>> fill;
    for (u32 room = (size - used) / 2; room >= 64; room /= 2)
        while (void* p = OSAllocFromHeap(extra, room))
            fill.emplace_back(p, room);
    for (auto& [p, bytes] : fill)
        if (bytes >= 256 && bytes < 1024) {
            OSFreeToHeap(extra, p);
            p = nullptr;
            break;
        }
    const OSHeapHandle current = __OSCurrHeap;
    const u32 reads = g_portDiscReads;
    log.Clear();
    EXPECT_EQ(Frame(PackedQuad(1), 3), 0u);
    EXPECT_EQ(__OSCurrHeap, current);
    EXPECT_EQ(g_portDiscReads, reads);
    EXPECT_EQ(log.Count("drawdist: quadrant 1: could not load a copy"), 1) << "its data did not fit, once";
    EXPECT_EQ(log.Count("loaded ("), 0);
    for (auto& [p, bytes] : fill)
        if (p)
            OSFreeToHeap(extra, p);
}

} // namespace
