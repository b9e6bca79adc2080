// The launcher's fourth conversion, the mixed game's (k = 4), walked whole
// over testland's four copies (GameCube, PC, PS2 and the prototype): the real
// `game` builds the built-in recipe as a child and the launcher reads it to
// its end; then a stand-in builder takes each other way a build can end, and
// none of them touches the built folder. Window program only: the child is
// the plain build's game, which a sanitizer build would run for minutes.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "launcher.h"
#include "port_state.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

// The stand-in builder: FAKE_MODE says how it ends; FAKE_DIR is the mixed game's folder.
const char kBuilder[] = R"(#!/bin/sh
case "$FAKE_MODE" in
error)
  echo "@convert 1 4 testland"; echo "@error a copy went away"; exit 1 ;;
stopped)
  echo "@convert 3 10 QPS/ENGLISH/testcars.qps"; exit 2 ;;
silent)
  exit 3 ;;
swap)
  mv "$FAKE_DIR" "$FAKE_DIR.old"; mkdir "$FAKE_DIR.part"; exit 1 ;;
sleep)
  echo "@convert 0 8 testland"; exec sleep 30 ;;
esac
exit 9
)";

// Polls the child until it ends (or `cancelAfterMs` passes, then cancels it).
void Wait(Launcher& L, u64 cancelAfterMs = 0)
{
    const u64 start = SDL_GetTicks();
    while (L.converter && SDL_GetTicks() - start < 280000) {
        launcher::PollConvert(L, cancelAfterMs && SDL_GetTicks() - start > cancelAfterMs);
        SDL_Delay(10);
    }
    ASSERT_EQ(L.converter, nullptr) << "the builder did not end";
}

TEST(RealData, TheMixedGameOfFourCopiesBuildsThroughTheLaunchersFourthConversion)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-mix-k4");
    std::string out;
    ASSERT_EQ(TestEnv::Run(TestEnv::BinDir() + "/make-testland --model drive --releases " + dir + "/R", &out), 0)
        << out;
    const std::vector<uint8_t> cfg = TestEnv::ReadFile(dir + "/R/pref/sources.cfg");
    const std::string sources(cfg.begin(), cfg.end());
    for (const char* copy : {"gc=", "pc=", "ps2=", "ps2beta="})
        EXPECT_NE(sources.find(copy), std::string::npos) << copy << " in\n" << sources;
    setenv("ZOLT_PREF_DIR", (dir + "/R/pref").c_str(), 1);
    static const std::string game = TestEnv::BinDir() + "/game";
    g_port.program = game.c_str();

    Launcher* L = new Launcher();
    L->check = DataIn;
    FindSources(&L->src, DataIn, nullptr);
    launcher::RefreshMix(*L);
    ASSERT_EQ(L->mixOk, 1) << L->mixError;
    EXPECT_EQ(L->mix.releases, 3) << "the recipe's three releases, all imported";
    EXPECT_EQ(L->mixState, 0);

    // The real build.
    launcher::StartConvert(*L, 4);
    ASSERT_NE(L->converter, nullptr) << L->status;
    EXPECT_STREQ(L->status, "Building the mixed game...");
    Wait(*L);
    EXPECT_EQ(L->mixState, 1);
    EXPECT_GT(L->mixPacks, 10);
    char built[96];
    SDL_snprintf(built, sizeof built, "The mixed game is built: %d packs.", L->mixPacks);
    EXPECT_STREQ(L->status, built);
    EXPECT_EQ(L->convDone, L->convTotal) << "the last progress line is the done line";
    const std::string folder = L->mix.dir, cfgPath = folder + "/built.cfg";
    ASSERT_TRUE(fs::exists(cfgPath)) << folder;
    const std::vector<uint8_t> builtCfg = TestEnv::ReadFile(cfgPath);
    const int packs = L->mixPacks;

    // Every other end, by the stand-in: the built folder stays as it was.
    const std::string fake = dir + "/fake-builder";
    ASSERT_TRUE(TestEnv::WriteFile(fake, kBuilder, sizeof kBuilder - 1));
    fs::permissions(fake, fs::perms::owner_all);
    g_port.program = fake.c_str();
    setenv("FAKE_DIR", folder.c_str(), 1);
    const struct {
        const char* mode;
        const char* status;
        u64 cancelAfterMs;
    } kEnds[] = {
        {"error", "Not built: a copy went away", 0},
        {"stopped", "Not built: the builder stopped (2) at testcars.qps.", 0},
        {"silent", "Not built: the builder stopped (3) at the start.", 0},
        {"swap", "Not built: the builder stopped (1) at the start.", 0},
        {"sleep", "Build cancelled: nothing changed.", 300},
    };
    for (const auto& e : kEnds) {
        SCOPED_TRACE(e.mode);
        setenv("FAKE_MODE", e.mode, 1);
        launcher::StartConvert(*L, 4);
        ASSERT_NE(L->converter, nullptr) << L->status;
        Wait(*L, e.cancelAfterMs);
        EXPECT_STREQ(L->status, e.status);
        EXPECT_EQ(TestEnv::ReadFile(cfgPath), builtCfg) << "an interrupted swap is put back";
        EXPECT_FALSE(fs::exists(folder + ".old"));
        EXPECT_FALSE(fs::exists(folder + ".part"));
        EXPECT_EQ(L->mixState, 1);
        EXPECT_EQ(L->mixPacks, packs);
    }

    // Fewer than two copies: nothing starts.
    FreeSources(&L->src);
    setenv("ZOLT_PREF_DIR", (dir + "/none").c_str(), 1);
    launcher::RefreshMix(*L);
    launcher::StartConvert(*L, 4);
    EXPECT_EQ(L->converter, nullptr);
    EXPECT_STREQ(L->status, "Can't build the mixed game.");

    FreeSources(&L->src);
    delete L;
    g_port.program = nullptr;
    for (const char* k : {"ZOLT_PREF_DIR", "FAKE_DIR", "FAKE_MODE"})
        unsetenv(k);
    fs::remove_all(dir);
}

} // namespace
