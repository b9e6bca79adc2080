// graphics.cfg: which lines are taken, which yield to the command line, what
// is written back, and the menu rows and queries built on the settings.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fresh_process.h"
#include "gfx_config.h"
#include "log_capture.h"
#include "port_state.h"
#include "test_env.h"

namespace {

// ZOLT_PREF_DIR must be set before the tests run, as a std::string can't be built from the null
// getenv gives for an unset name.
std::string ConfigPath() { return std::string(getenv("ZOLT_PREF_DIR")) + "/graphics.cfg"; }

// An ASSERT needs a function returning void and leaves only that function, so after a failed write
// the calling test is marked failed but still runs on.
void WriteConfig(const std::string& text) { ASSERT_TRUE(TestEnv::WriteFile(ConfigPath(), text.data(), text.size())); }

// The bytes are returned unchanged, so comparisons also cover the line endings and the order of
// the keys.
std::string ReadConfig()
{
    std::vector<uint8_t> bytes = TestEnv::ReadFile(ConfigPath());
    return std::string(bytes.begin(), bytes.end());
}

class GfxConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        // g_port and graphics.cfg outlive a single test: both are put back here, so each test
        // starts from the default settings and with no file, whatever ran before.
        g_port = PortState{};
        remove(ConfigPath().c_str());
    }
};

TEST_F(GfxConfig, ReadsEachKeyAndSkipsBadLines)
{
    static const struct {
        const char* line;
        // A pointer to member lets one table check any int setting. For a refused line the
        // expected value is the field's default, such as 60 for fps or 50 for gamma.
        int PortState::*field;
        int expected;
    } kCases[] = {
        {"fps=29", &PortState::maxFps, 60},
        {"fps=-30", &PortState::maxFps, 60},
        {"fps=30", &PortState::maxFps, 30},
        {"fps=0", &PortState::maxFps, 0},
        {"fps=2000", &PortState::maxFps, 2000},
        {"fps=60x", &PortState::maxFps, 60},
        {"vsync=0", &PortState::vsync, 0},
        {"vsync=2", &PortState::vsync, 1},
        {"gamma=0", &PortState::gamma, 0},
        {"gamma=100", &PortState::gamma, 100},
        {"gamma=101", &PortState::gamma, 50},
        {"gamma=-1", &PortState::gamma, 50},
        {"fov=100", &PortState::fov, 100},
        {"fov=101", &PortState::fov, 50},
        {"fullscreen=7", &PortState::fullscreen, 1},
        {"resolution=1024x768", &PortState::winW, 1024},
        {"resolution=0x768", &PortState::winW, 0},
        {"resolution=1024", &PortState::winW, 0},
        {"resolution=16384x16384", &PortState::winH, 16384},
        {"resolution=99999x3", &PortState::winW, 0},
        {"resolution=1024x16385", &PortState::winW, 0},
        {"pctextures=pc", &PortState::pcTexturesPC, 1},
        {"pctextures=PC", &PortState::pcTexturesPC, 0}, // values compare exactly
        {"mainmenu=original", &PortState::originalMainMenu, 1},
        {"splitlod=gc", &PortState::splitLodGC, 1},
        {"movies=off", &PortState::moviesOff, 1},
        {"mousesteer=on", &PortState::mouseSteer, 1},
        {"drawdist=all", &PortState::drawDist, 2},
        {"drawdist=far", &PortState::drawDist, 1},
        {"drawdist=near", &PortState::drawDist, 0},
        {"stereo=pc", &PortState::pcPan, 1},
        {"Gamma=10", &PortState::gamma, 50}, // keys too
        {"gamma 10", &PortState::gamma, 50},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        // Without a fresh state a refused line would show the previous row's value: "fps=60x"
        // comes right after "fps=2000" and must give 60.
        g_port = PortState{};
        // The line under test sits between blank lines and an unknown key with no line break at
        // its end, so none of these may stop the reading. The CR must be dropped too, or
        // "pctextures=pc" would not match exactly.
        WriteConfig(std::string("\r\n") + c.line + "\r\n\nunknown=1");
        Port_GfxLoadConfig(0, 0, 0, 0);
        EXPECT_EQ(g_port.*c.field, c.expected);
    }
}

TEST_F(GfxConfig, EachIgnoredLineIsLogged)
{
    // Line numbers count CR LF as one break; the command line's own values
    // and good lines log nothing.
    WriteConfig("gamma=101\r\nfps=144\r\n\r\nresolution=big\nvsync=2\nmovies=maybe\nzoom=2\nfov 10\ndrawdist=far\n");
    TestEnv::LogCapture log;
    Port_GfxLoadConfig(0, 0, 1, 1);
    // Only this prefix is kept, so other log output doesn't matter, while comparing the whole list
    // also catches extra, repeated or reordered messages.
    std::vector<std::string> lines;
    for (const auto& l : log.Lines())
        if (l.text.rfind("graphics.cfg: ", 0) == 0)
            lines.push_back(l.text);
    const std::vector<std::string> expected = {
        "graphics.cfg: line 1 ignored: gamma=101 (0 to 100)",
        "graphics.cfg: line 4 ignored: resolution=big (a size WxH, each 1 to 16384)",
        "graphics.cfg: line 5 ignored: vsync=2 (0 or 1)",
        "graphics.cfg: line 6 ignored: movies=maybe (on or off)",
        "graphics.cfg: line 7 ignored: zoom=2 (no such setting)",
        "graphics.cfg: line 8 ignored: fov 10 (not key=value)",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(g_port.gamma, 50);
    EXPECT_EQ(g_port.maxFps, 60); // given on the command line
    EXPECT_EQ(g_port.drawDist, 1);
}

TEST_F(GfxConfig, CommandLineWins)
{
    WriteConfig("resolution=1024x768\nfullscreen=1\nvsync=0\nfps=144\ngamma=70");
    // 240 is neither the default 60 nor the file's 144, so the check below can tell which source
    // won. The other expected values are the defaults, which the file must leave alone.
    g_port.maxFps = 240;
    Port_GfxLoadConfig(1, 1, 1, 1);
    EXPECT_EQ(g_port.winW, 0);
    EXPECT_EQ(g_port.fullscreen, 0);
    EXPECT_EQ(g_port.vsync, 1);
    EXPECT_EQ(g_port.maxFps, 240);
    EXPECT_EQ(g_port.gamma, 70); // no option for it

    // The real command line: --window wins over the file's resolution, the file still gives the rest.
    g_port = PortState{};
    // Writable arrays, because argv takes char* and string literals are const.
    char prog[] = "game", w[] = "--window", size[] = "800x600";
    char* argv[] = {prog, w, size};
    // ParseArgs loads graphics.cfg itself: nothing else here reads the file, yet its fullscreen
    // and fps arrive.
    ParseArgs(3, argv);
    EXPECT_EQ(g_port.winW, 800);
    EXPECT_EQ(g_port.winH, 600);
    EXPECT_EQ(g_port.fullscreen, 1);
    EXPECT_EQ(g_port.maxFps, 144);
}

TEST_F(GfxConfig, WritesEveryKeyAndReadsItBack)
{
    g_port.winW = 1280, g_port.winH = 720, g_port.fullscreen = 1, g_port.vsync = 0, g_port.maxFps = 0;
    g_port.gamma = 30, g_port.fov = 90, g_port.pcTexturesPC = 1, g_port.originalMainMenu = 1;
    // drawDist 7 is out of range on purpose: it is written as "normal" and so comes back as 0.
    g_port.splitLodGC = 1, g_port.moviesOff = 1, g_port.mouseSteer = 1, g_port.drawDist = 7, g_port.pcPan = 1;
    Port_GfxSaveConfig();
    EXPECT_EQ(ReadConfig(), "resolution=1280x720\nfullscreen=1\nvsync=0\nfps=0\ngamma=30\nfov=90\npctextures=pc\n"
                            "mainmenu=original\nsplitlod=gc\nmovies=off\nmousesteer=on\ndrawdist=normal\nstereo=pc\n");
    PortState saved = g_port;
    // Cleared before loading, so the values checked next can only come from the file.
    g_port = PortState{};
    Port_GfxLoadConfig(0, 0, 0, 0);
    EXPECT_EQ(g_port.winW, 1280);
    EXPECT_EQ(g_port.maxFps, 0);
    EXPECT_EQ(g_port.pcPan, saved.pcPan);
    EXPECT_EQ(g_port.drawDist, 0);

    g_port = PortState{};
    Port_GfxSaveConfig(); // no size given: no resolution line
    // rfind with position 0 tests the start of the text: with fullscreen first, no resolution line
    // can stand before it.
    EXPECT_EQ(ReadConfig().rfind("fullscreen=0\nvsync=1\nfps=60\n", 0), 0u);
}

TEST_F(GfxConfig, Queries)
{
    // The rate is held between 30 and 1000, and 0, meaning no cap, gives the upper end. 29 is set
    // directly here, as the file would refuse it.
    static const struct {
        int fps, rate;
    } kRates[] = {{0, 1000}, {2000, 1000}, {1000, 1000}, {29, 30}, {30, 30}, {144, 144}};
    for (const auto& r : kRates) {
        g_port.maxFps = r.fps;
        EXPECT_EQ(Port_GfxFrameRate(), r.rate) << r.fps;
    }
    // The gamma power halves every 50 steps, 2^((50 - setting) / 50), so 75 gives 2^-0.5 = 0.7071.
    // The view scale is linear, 0.75 + setting / 200, so 75 gives 1.125.
    static const struct {
        int setting;
        float gamma, fov;
    } kCurves[] = {{0, 2.0f, 0.75f}, {50, 1.0f, 1.0f}, {100, 0.5f, 1.25f}, {75, 0.70710678f, 1.125f}};
    for (const auto& c : kCurves) {
        g_port.gamma = g_port.fov = c.setting;
        EXPECT_FLOAT_EQ(Port_GfxGammaPower(), c.gamma) << c.setting;
        EXPECT_FLOAT_EQ(Port_GfxFovScale(), c.fov) << c.setting;
    }
    g_port.originalMainMenu = 1;
    EXPECT_TRUE(Port_OriginalMainMenu());
    // The variable beats the setting in both directions, so "0" turns off a menu that the field
    // turns on. It is unset again because later tests share this environment.
    setenv("ZOLT_ORIGINAL_MAINMENU", "0", 1); // read on every call
    EXPECT_FALSE(Port_OriginalMainMenu());
    unsetenv("ZOLT_ORIGINAL_MAINMENU");
    EXPECT_TRUE(Port_OriginalMainMenu());
}

// The overrides are read once per process, so they are checked in a child of their own.
TEST_F(GfxConfig, EnvironmentOverridesWin)
{
    TestEnv::RunFresh("", {"ZOLT_NO_VSYNC=1x", "ZOLT_PC_TEXTURES=pc", "ZOLT_SPLITSCREEN_LOD=gc", "ZOLT_DRAWDIST=far"},
                      [] {
                          // Each field is set against its override, so a query that used the field
                          // would give the opposite answer or, for the draw distance, 2 instead of
                          // 1. "1x" still counts as turning vsync off.
                          g_port.vsync = 1;
                          g_port.pcTexturesPC = 0;
                          g_port.splitLodGC = 0;
                          g_port.drawDist = 2;
                          EXPECT_FALSE(Port_VSyncWanted());
                          EXPECT_FALSE(Port_PCTexturesLookGC());
                          EXPECT_TRUE(Port_SplitScreenCoarseLOD());
                          EXPECT_EQ(Port_DrawDistSetting(), 1);
                      });
}

TEST_F(GfxConfig, SettingsWithoutOverrides)
{
    // Cleared before the queries, since an override already read would stay for the rest of the
    // process.
    for (const char* e : {"ZOLT_NO_VSYNC", "ZOLT_PC_TEXTURES", "ZOLT_SPLITSCREEN_LOD", "ZOLT_DRAWDIST"})
        unsetenv(e);
    g_port.vsync = 0, g_port.pcTexturesPC = 1, g_port.splitLodGC = 1, g_port.drawDist = 2;
    EXPECT_FALSE(Port_VSyncWanted());
    EXPECT_FALSE(Port_PCTexturesLookGC());
    EXPECT_TRUE(Port_SplitScreenCoarseLOD());
    EXPECT_EQ(Port_DrawDistSetting(), 2);
}

TEST_F(GfxConfig, MenuRows)
{
    EXPECT_EQ(Port_GfxOptionCount(PORT_GFX_VSYNC), 2);
    EXPECT_EQ(Port_GfxOptionCount(PORT_GFX_FPS), 10);
    EXPECT_EQ(Port_GfxOptionCount(PORT_GFX_GAMMA), 0);
    EXPECT_STREQ(Port_GfxOptionName(PORT_GFX_VSYNC, 1), "On");
    EXPECT_STREQ(Port_GfxOptionName(PORT_GFX_FPS, 4), "144 FPS");
    EXPECT_STREQ(Port_GfxOptionName(PORT_GFX_FPS, 9), "Unlimited");
    // One past the last row gives an empty string, not null, which EXPECT_STREQ tells apart.
    EXPECT_STREQ(Port_GfxOptionName(PORT_GFX_FPS, 10), "");

    // Gamma has no list of options and is clamped, 250 to 100, whereas the list rows below ignore
    // an index they don't have.
    Port_GfxSet(PORT_GFX_GAMMA, 250);
    EXPECT_EQ(g_port.gamma, 100);
    Port_GfxSet(PORT_GFX_FOV, 20);
    EXPECT_EQ(Port_GfxGet(PORT_GFX_FOV), 20u);
    Port_GfxSet(PORT_GFX_FPS, 9);
    Port_GfxSet(PORT_GFX_FPS, 10); // out of range: kept
    EXPECT_EQ(Port_GfxGet(PORT_GFX_FPS), 9u);
    Port_GfxSet(PORT_GFX_VSYNC, 5);
    EXPECT_EQ(Port_GfxGet(PORT_GFX_VSYNC), 1u);
    Port_GfxSet(4102, 1);
    EXPECT_EQ(Port_GfxGet(4102), 0u);

    // Leaving the menu takes the cap and vsync even without a mode list; the file waits for one.
    g_port.vsync = 1;
    Port_GfxSet(PORT_GFX_VSYNC, 0);
    Port_GfxApply();
    // Row 9, "Unlimited", chosen above, becomes a cap of 0 once applied.
    EXPECT_EQ(g_port.maxFps, 0);
    EXPECT_EQ(g_port.vsync, 0);
    // SetUp removed the file and this test never opens the menu, so an empty read shows that
    // applying wrote nothing.
    EXPECT_TRUE(TestEnv::ReadFile(ConfigPath()).empty());
}

} // namespace
