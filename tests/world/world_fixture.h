// world_fixture.h -- the world tests' frame: one or several cameras along x
// over a world built in game memory, the recorded streaming requests, and the
// scenery the frame queued.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_main.h"
#include "gfx.h"
#include "gx_recorder.h"
#include "standin_calls.h"
#include "streaming_record.h"
#include "test_arena.h"
#include "world.h"
#include "world_records.h"

class WorldFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestEnv::EnsureGameHeap();
        setenv("ZOLT_NO_VIWAIT", "1", 1);
        GXRec::Install();
        GXRec::SetWindowSize(640, 480);
        Gfx_Create();
        Gfx_CreateView(0, 640, 480);
        ViewManager_SetSinglePlayer();
        g_CurrentViews = 1;
        Gfx_BeginScene();
        StandIn_Reset();
        StreamingRecord::Reset();
        StreamingRecord::SetLoader([this](WorldQuad* q) { world_.Load(q); });
        g_worldData = WorldData{};
    }
    void TearDown() override
    {
        g_CurrentViews = 1;
        ViewManager_SetSinglePlayer();
        g_worldData = WorldData{};
        StreamingRecord::Reset();
    }

    // One camera per position, in windows 0 (one) or 1 to 4 (several); nothing is outside their frustums.
    static void Cameras(std::vector<f32> xs)
    {
        for (GfxWindow& w : g_window)
            for (Vector4& p : w.clipPlanes)
                p = {0, 0, 0, -1e6f};
        g_CurrentViews = 0;
        for (size_t i = 0; i < xs.size(); i++) {
            const u32 w = xs.size() == 1 ? 0 : u32(i + 1);
            g_window[w].cameraPos = {xs[i], 0.0f, 0.0f, 1.0f};
            g_CurrentViews |= 1u << w;
        }
    }
    // The frame's requests after the cameras moved to xs.
    std::vector<std::string> Frame(std::vector<f32> xs)
    {
        Cameras(xs);
        StreamingRecord::Calls().clear();
        g_pGDL->numDrawEntries = 0;
        World_Render();
        return StreamingRecord::Calls();
    }
    // Scenery drawn this frame, as quadrant indices in order.
    static std::vector<u32> Drawn()
    {
        std::vector<u32> out;
        for (u32 i = 0; i < g_pGDL->numDrawEntries; i++) {
            const u32 g = g_pGDL->drawEntries[i].geometry;
            if (g >= TestEnv::WorldRecords::SceneryHandle(0, 0) && g < TestEnv::WorldRecords::SceneryHandle(16, 0))
                out.push_back((g - TestEnv::WorldRecords::SceneryHandle(0, 0)) / 16);
        }
        return out;
    }
    static u32 DrawsOf(u32 geometry)
    {
        u32 n = 0;
        for (u32 i = 0; i < g_pGDL->numDrawEntries; i++)
            n += g_pGDL->drawEntries[i].geometry == geometry;
        return n;
    }
    void InstallRow()
    {
        world_.AddQuadRow();
        world_.Install();
        g_worldData.resetQuads = 1;
    }

    TestEnv::WorldRecords world_;
};

