// The launcher's Build button over testland's copies: the mixed game is built
// in a child run, the script waits for it, and the status line tells how
// many packs the build recorded.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "launcher.h"
#include "port_state.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

// Drives the launcher inside the test's own process, with a hidden window and a scripted click in
// place of a player. The preference folder and g_port.program are set before the launcher looks
// for its sources; then the layout supplies the Build button's place, and launcher::Run works
// through the script. The outcome is read from the Launcher itself, its pack count, status text
// and cache folder, and from the files on disk.
TEST(MixBuildLauncher, BuildWaitsForTheBuilderAndCountsItsPacks)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-mix-launcher");
    std::string out;
    ASSERT_EQ(TestEnv::Run(TestEnv::BinDir() + "/make-testland --model drive --releases " + dir + "/R", &out), 0)
        << out;
    setenv("ZOLT_PREF_DIR", (dir + "/R/pref").c_str(), 1);
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    // The script's end ends the run, as with a screenshot taken.
    setenv("ZOLT_LAUNCHER_SHOT", (dir + "/shot.bmp").c_str(), 1);
    // g_port.program holds only the pointer from c_str(), so the string is static: it stays valid
    // even when a failed ASSERT leaves the test before the pointer is reset.
    static const std::string program = TestEnv::BinDir() + "/game";
    g_port.program = program.c_str();
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();

    Launcher* L = new Launcher();
    L->check = DataIn;
    FindSources(&L->src, DataIn, nullptr);
    ASSERT_TRUE(SDL_CreateWindowAndRenderer("mix build", 640, 420, SDL_WINDOW_HIDDEN, &L->window, &L->renderer))
        << SDL_GetError();
    SDL_SetRenderLogicalPresentation(L->renderer, kLauncherW, kLauncherH, SDL_LOGICAL_PRESENTATION_LETTERBOX);
    launcher::RefreshMix(*L);
    L->tab = 3;
    launcher::Layout(*L);
    const int b = launcher::ButtonFor(*L, LA_BUILD);
    ASSERT_GE(b, 0);
    ASSERT_TRUE(L->buttons[b].enabled) << "two copies or more make the mixed game buildable";
    // The click goes to the button's middle, rounded to whole units: a button of 100 x 20 at (10,
    // 30) gives click:60:40.
    const SDL_FRect r = L->buttons[b].r;
    char script[96];
    snprintf(script, sizeof script, "click:%.0f:%.0f,waitconvert,wait:0", double(r.x + r.w / 2), double(r.y + r.h / 2));
    launcher::QueueInput(*L, script);
    EXPECT_EQ(launcher::Run(*L), -1);

    EXPECT_GT(L->mixPacks, 10);
    char want[96];
    snprintf(want, sizeof want, "The mixed game is built: %d packs.", L->mixPacks);
    EXPECT_STREQ(L->status, want);
    const std::string cache = std::string(L->mix.dir);
    EXPECT_TRUE(fs::exists(cache + "/built.cfg")) << cache;
    EXPECT_FALSE(fs::exists(cache + ".part"));
    EXPECT_FALSE(fs::exists(cache + ".old"));
    // Leave works on *L, so it comes before the delete, and what it returns is the caller's to
    // free.
    free(launcher::Leave(*L, -1));
    delete L;
    g_port.program = nullptr;
    for (const char* k : {"ZOLT_PREF_DIR", "ZOLT_LAUNCHER_SHOT"})
        unsetenv(k);
    fs::remove_all(dir);
}

} // namespace
