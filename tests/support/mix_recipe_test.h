// mix_recipe_test.h -- the base of the mixed-load tests: a temporary folder
// that the mix's releases and pack cache point into, a recipe set up from a
// text, and everything undone after each test.
#pragma once

#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "file_streaming.h"
#include "mix.h"
#include "port_mix.h"
#include "port_services.h"
#include "test_arena.h"
#include "test_env.h"

namespace MixFixtures {

struct RecipeTest : ::testing::Test {
    static void SetUpTestSuite() { TestEnv::EnsureGameHeap(); }
    static char* Folder(const char* path) { return SDL_strdup(path); }

    std::string dir;

    // The recipe `text`, written to dir/r.jsonc, set up as the mix with its statistics cleared.
    void Setup(const std::string& text)
    {
        const std::string recipe = dir + "/r.jsonc";
        ASSERT_TRUE(TestEnv::WriteFile(recipe, text.data(), text.size()));
        PortMix_Clear();
        char err[256];
        ASSERT_TRUE(Port_MixSetup(recipe.c_str(), 0, Folder, err, sizeof err)) << err;
        PortMix_Stats() = PortMixStats{};
    }
    void TearDown() override
    {
        DataPack_CloseFiles();
        PortMix_Clear();
        for (const char* k : {"ZOLT_MIX_GC", "ZOLT_MIX_PC", "ZOLT_MIX_PS2", "ZOLT_QDL_DIR"})
            unsetenv(k);
        std::filesystem::remove_all(dir);
    }
};

} // namespace MixFixtures
