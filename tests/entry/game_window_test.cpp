// The real `game` program on a display: start-up from the command line to the
// hand-over to the game's top level, the conversion run's refusal of a disc
// image, and the window the settings ask for.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>
#include <sys/stat.h>

#include "disc_image_writer.h"
#include "gfx_config.h"
#include "log_capture.h"
#include "port_state.h"
#include "test_env.h"

namespace {

std::string DataFolder()
{
    std::string dir = TestEnv::MakeTempDir("zolt-game");
    mkdir((dir + "/files").c_str(), 0755);
    EXPECT_TRUE(TestEnv::WriteFile(dir + "/files/FK_share.qgc", "share", 5));
    return dir;
}

std::string Game(const std::string& args, int* status, const std::string& env = "")
{
    std::string out;
    // A run that does not end by itself is stopped after a while.
    *status = TestEnv::Run(env + "timeout -k 5 10 " + TestEnv::BinDir() + "/game " + args + " 2>&1", &out);
    return out;
}

TEST(GameWindow, StartsAndHandsOverToTheGame)
{
    std::string data = DataFolder();
    int status = -1;
    // The Vulkan loader is pointed at no driver, so the default renderer finds no device.
    std::string out = Game("--data " + data + " --window 320x240", &status, "VK_ICD_FILENAMES=/nonexistent/icd.json ");
    // The folder holds no start-up record: the game's top level starts, and ends the run there.
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(out.find("Game data not found"), std::string::npos) << out;
    const size_t unavailable = out.find("The vulkan renderer is unavailable: ");
    EXPECT_NE(unavailable, std::string::npos) << out;
    // One fall-back, before the game's start.
    size_t fallback = out.find("falling back to the OpenGL renderer");
    EXPECT_LT(unavailable, fallback) << out;
    EXPECT_NE(fallback, std::string::npos) << out;
    EXPECT_EQ(out.find("falling back", fallback + 1), std::string::npos);
    // The game's top level took over: its first state change.
    const size_t started = out.find("state STATE_NONE -> STATE_GAME_MANAGER", fallback);
    EXPECT_NE(started, std::string::npos) << out;
    EXPECT_NE(out.find("The game data are incomplete: mcp.qgc can't be opened.", started), std::string::npos) << out;
}

TEST(GameWindow, ConversionRefusesADiscImage)
{
    std::string dir = TestEnv::MakeTempDir("zolt-convert");
    TestDisc::DiscImageWriter w;
    w.AddFile("FK_share.qgc", "share");
    ASSERT_TRUE(TestDisc::Save(dir + "/game.iso", w.Build()));
    int status = -1;
    std::string out = Game("--renderer opengl --data " + dir + "/game.iso --convert-qdl " + dir + "/out", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("@error a disc image is not converted: extract its files\n"), std::string::npos) << out;
    EXPECT_NE(out.find("disc image " + dir + "/game.iso: GZTE70, 2 files"), std::string::npos) << out;
}

TEST(GameWindow, WindowSizeAndGraphicsMenu)
{
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    g_port = PortState{};
    g_port.scale = 3;
    ASSERT_TRUE(Port_TryCreateWindow(0)) << SDL_GetError();
    SDL_SyncWindow(g_port.window);
    int w = 0, h = 0;
    SDL_GetWindowSize(g_port.window, &w, &h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1440);

    // Opening the menu lists the current size; leaving it unchanged only writes the file.
    Port_GfxMenuOpened();
    ASSERT_GT(Port_GfxModeCount(), 0);
    bool listed = false;
    for (int i = 0; i < Port_GfxModeCount(); i++)
        listed |= std::string(Port_GfxModeName(i)) == "1920x1440";
    EXPECT_TRUE(listed);
    EXPECT_STREQ(Port_GfxModeName(static_cast<int>(Port_GfxGet(PORT_GFX_RESOLUTION))), "1920x1440");
    EXPECT_EQ(Port_GfxGet(PORT_GFX_FPS), 1u); // 60
    Port_GfxApply();
    SDL_GetWindowSize(g_port.window, &w, &h);
    EXPECT_EQ(w, 1920);
    EXPECT_FALSE(SDL_GetWindowFlags(g_port.window) & SDL_WINDOW_FULLSCREEN);
    std::vector<uint8_t> cfg = TestEnv::ReadFile(std::string(getenv("ZOLT_PREF_DIR")) + "/graphics.cfg");
    EXPECT_EQ(std::string(cfg.begin(), cfg.end()).rfind("fullscreen=0\nvsync=1\nfps=60\n", 0), 0u);

    SDL_DestroyWindow(g_port.window);
    g_port.window = nullptr;
    SDL_Quit();
}

TEST(GameWindow, ConfigSizeTheDisplayCannotShowIsDropped)
{
    // The private display is 1280x1024: a larger side from graphics.cfg is
    // logged and the default size kept; the command line's size is the user's
    // own, asked for by hand, and opens as given.
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    const std::string cfg = std::string(getenv("ZOLT_PREF_DIR")) + "/graphics.cfg";
    static const struct {
        const char* line;
        int haveSize, w, h;
        const char* logged;
    } kCases[] = {
        {"resolution=1024x768", 0, 1024, 768, nullptr},
        {"resolution=1280x1024", 0, 1280, 1024, nullptr},
        {"resolution=4000x600", 0, 1280, 960,
         "graphics.cfg: line 2 ignored: resolution=4000x600 (larger than the display's 1280x1024); the default size "
         "is kept"},
        {"resolution=640x1025", 0, 1280, 960, "graphics.cfg: line 2 ignored: resolution=640x1025"},
        {"resolution=4000x600", 1, 1400, 1000, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        const std::string text = std::string("gamma=50\n") + c.line + "\n";
        ASSERT_TRUE(TestEnv::WriteFile(cfg, text.data(), text.size()));
        g_port = PortState{};
        g_port.scale = 2;
        if (c.haveSize) {
            g_port.winW = 1400;
            g_port.winH = 1000;
        }
        TestEnv::LogCapture log;
        Port_GfxLoadConfig(c.haveSize, 0, 0, 0);
        ASSERT_TRUE(Port_TryCreateWindow(0)) << SDL_GetError();
        SDL_SyncWindow(g_port.window);
        int w = 0, h = 0;
        SDL_GetWindowSize(g_port.window, &w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(log.Count("graphics.cfg: "), c.logged ? 1 : 0);
        if (c.logged) {
            EXPECT_EQ(log.Count(c.logged), 1);
        }
        SDL_DestroyWindow(g_port.window);
        g_port.window = nullptr;
    }
    remove(cfg.c_str());
    SDL_Quit();
}

} // namespace
