// testland_suite.h -- a test suite over the default testland data folder:
// the folder written once per suite into a folder named `Suite::kFolder`, and
// for each test the recorder as the renderer and the game's settings and
// state manager made afresh.
#pragma once

#include <gtest/gtest.h>

#include "data_folder.h"
#include "game_settings.h"
#include "gx.h"
#include "gx_recorder.h"
#include "math3d.h"
#include "state.h"
#include "test_arena.h"
#include "testland.h"

template <class Suite> class TestlandSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        TestEnv::EnsureGameHeap();
        // The cars' bone matrices come from the cache start-up makes.
        if (!g_pMatrixCacheData)
            MatrixCache_Create();
        s_data.Open(Suite::kFolder);
        ASSERT_TRUE(Testland::Write(s_data));
    }
    static void TearDownTestSuite() { s_data.Close(); }
    void SetUp() override
    {
        GXRec::Install();
        GXInit(nullptr, 0);
        GameSetting_Init();
        StateManager_Create();
    }
    void TearDown() override { StateManager_Destroy(); }

    static inline TestEnv::DataFolder s_data;
};
