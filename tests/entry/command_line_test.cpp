// The command line of `game`: bad arguments end the real program with the
// usage text and status 1; good ones fill the run settings.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gx_render.h"
#include "port_state.h"
#include "test_env.h"

namespace {

// The two strings are owned by g_port and have to be freed before the defaults overwrite their
// pointers. A null pointer is fine for SDL_free.
void ResetPort()
{
    SDL_free(g_port.dataDir);
    SDL_free(g_port.convertDir);
    g_port = PortState{};
}

// The arguments are taken by value so that ParseArgs gets writable text that lasts for the call.
// The list has no null at its end, so the count is what bounds it. The settings are reset first,
// so nothing carries over from an earlier call.
void Parse(std::vector<std::string> args)
{
    ResetPort();
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    ParseArgs(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, BadArgumentsPrintTheUsageAndExit1)
{
    // Each entry is the tail of one command line: values missing, malformed or out of range, an
    // unknown option, and a stray word. Port 65536 is one past the highest, 65535. "--Fullscreen"
    // fails because option names are matched by case, unlike the values of --vsync and --renderer.
    static const char* const kBad[] = {
        "--fps -1",        "--fps", "--fps 60fps",   "--vsync true", "--window 800x0", "--window 800",
        "--renderer gl",   "--data", "--scale",      "--bogus",      "data",           "--Fullscreen",
        "--host-port -1",  "--host-port 65536", "--host-port", "--window 99999x3", "--window 640x16385",
        "--scale 26",
    };
    const std::string game = TestEnv::BinDir() + "/game";
    for (const char* args : kBad) {
        SCOPED_TRACE(args);
        std::string out;
        // The usage goes through SDL's log, so the error stream is joined to the output that is
        // searched.
        EXPECT_EQ(TestEnv::Run(game + " " + args + " 2>&1", &out), 1);
        EXPECT_NE(out.find("usage: " + game + " [--data DIR] [--scale N] [--window WxH] [--fullscreen|--windowed]"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("--install-mod FILE  unpack a .qmod package into the mods folder and exit"),
                  std::string::npos);
    }
}

TEST(CommandLine, UsageTextLines)
{
    // Captured from SDL's log so the exact lines can be compared; only this
    // thread's, as another thread of the test program may log meanwhile.
    static std::vector<std::string> s_lines;
    // Static like the list of lines, because a lambda passed as a C callback can't capture locals.
    static SDL_ThreadID s_self;
    s_self = SDL_GetCurrentThreadID();
    SDL_SetLogOutputFunction(
        [](void*, int, SDL_LogPriority, const char* m) {
            if (SDL_GetCurrentThreadID() == s_self)
                s_lines.push_back(m);
        },
        nullptr);
    Port_PrintUsage("game");
    // The default is put back before any check, so a failed assertion can't leave later tests
    // without their log.
    SDL_SetLogOutputFunction(SDL_GetDefaultLogOutputFunction(), nullptr);
    // An assertion that ends the test, as the lines indexed below would lie past the end of a
    // shorter list.
    ASSERT_EQ(s_lines.size(), 40u);
    EXPECT_EQ(s_lines[1], "              [--vsync on|off] [--fps N] [--renderer NAME] [--reset-save] [--launcher]");
    // Every option of the first line is explained below it.
    for (const char* option : {"--scale N  ", "--window WxH  ", "--fullscreen  ", "--windowed  "}) {
        SCOPED_TRACE(option);
        int explained = 0;
        // rfind from position 0 matches at the start of a line only. The two blanks after the
        // option keep the bracketed summary from counting, and the total must be exactly 1, so an
        // option explained twice fails too.
        for (const std::string& line : s_lines)
            explained += line.rfind(std::string("  ") + option, 0) == 0;
        EXPECT_EQ(explained, 1);
    }
    EXPECT_EQ(s_lines[20], "  --renderer NAME  opengl, vulkan, metal or d3d12 (default: vulkan;");
    EXPECT_EQ(s_lines[30], "  --launcher       open the launcher (game data, releases) instead of booting");
    // The 19 blanks bring a continued line under the descriptions: "  --renderer NAME  " is 2 + 15
    // + 2 characters wide.
    EXPECT_EQ(s_lines[32], std::string(19, ' ') + "by a recipe (\"ultimate\", or a .jsonc file)");
}

TEST(CommandLine, HelpPrintsTheUsageAndExits0)
{
    std::string out;
    const std::string game = TestEnv::BinDir() + "/game";
    // The same text as for bad arguments, but asked for, so the status is 0.
    EXPECT_EQ(TestEnv::Run(game + " --help 2>&1", &out), 0);
    EXPECT_NE(out.find("usage: " + game + " [--data DIR]"), std::string::npos) << out;
    EXPECT_NE(out.find("  --help           this text"), std::string::npos) << out;
}

TEST(CommandLine, OptionsFillTheRunSettings)
{
    // Values at the edge are taken: 0 frames per second stays 0, while scale 0 becomes 1. The
    // words for vsync and renderer match in any case, and of a repeated option the last counts.
    Parse({"game", "--fps", "0", "--vsync", "YES", "--scale", "0", "--data", "a", "--data", "b/", "--reset-save",
           "--windowed", "--renderer", "D3D12"});
    EXPECT_EQ(g_port.maxFps, 0);
    EXPECT_EQ(g_port.vsync, 1);
    EXPECT_EQ(g_port.scale, 1);
    EXPECT_STREQ(g_port.dataDir, "b/"); // the later one, as given
    EXPECT_EQ(g_port.resetSave, 1);
    EXPECT_EQ(g_port.fullscreen, 0);
    // The renderer choice sets two things, the backend and the driver name handed to it. "D3D12"
    // picks the SDL GPU backend with its driver "direct3d12"; OpenGL has its own backend and
    // leaves the driver null.
    EXPECT_EQ(g_gxr, &g_gxSDLGPU);
    EXPECT_STREQ(g_port.gpuDriver, "direct3d12");
    EXPECT_EQ(g_port.launcher, 0);
    EXPECT_EQ(g_port.hostPort, -1) << "the game's own port";

    Parse({"game", "--host-port", "0"});
    EXPECT_EQ(g_port.hostPort, 0) << "any free port";
    Parse({"game", "--host-port", "50000", "--host-port", "65535"});
    EXPECT_EQ(g_port.hostPort, 65535);

    Parse({"game", "--vsync", "On", "--vsync", "0", "--scale", "3", "--renderer", "OpenGL", "--fullscreen"});
    EXPECT_EQ(g_port.vsync, 0);
    EXPECT_EQ(g_port.scale, 3);
    EXPECT_EQ(g_port.winW, 0);
    EXPECT_EQ(g_gxr, &g_gxGL);
    EXPECT_EQ(g_port.gpuDriver, nullptr);
    EXPECT_EQ(g_port.fullscreen, 1);

    EXPECT_EQ(SetRenderer("gl"), 0); // unknown: nothing changes
    EXPECT_EQ(g_gxr, &g_gxGL);

    // The program's own name can ask for the launcher, in any case and with a folder and an ending
    // around it. One letter short, as in the last call, it is an ordinary start.
    Parse({"/opt/x/ZOLT-LAUNCHER.bin", "--window", "1600x900"});
    EXPECT_EQ(g_port.launcher, 1);
    EXPECT_EQ(g_port.winW, 1600);
    EXPECT_EQ(g_port.winH, 900);
    EXPECT_EQ(g_gxr, &g_gxSDLGPU); // the default
    EXPECT_STREQ(g_port.gpuDriver, "vulkan");
    Parse({"zolt-launche"});
    EXPECT_EQ(g_port.launcher, 0);
    ResetPort();
}

TEST(CommandLine, RecipesAndSwitchesFromTheEnvironment)
{
    // With both variables set the build recipe wins. The mode tells where the recipe came from: 0
    // for ZOLT_MIX, 1 for ZOLT_MIX_BUILD and 2 for --mix-scan.
    setenv("ZOLT_MIX_BUILD", "ultimate", 1);
    setenv("ZOLT_MIX", "other", 1);
    Parse({"game"});
    EXPECT_STREQ(Port_MixRecipe(), "ultimate");
    EXPECT_EQ(Port_MixRecipeMode(), 1);
    Parse({"game", "--mix-scan", "r.jsonc"}); // an option beats the environment
    EXPECT_STREQ(Port_MixRecipe(), "r.jsonc");
    EXPECT_EQ(Port_MixRecipeMode(), 2);
    // An empty variable counts as unset, so the next one in line is used, and with both empty
    // there is no recipe.
    setenv("ZOLT_MIX_BUILD", "", 1);
    Parse({"game"});
    EXPECT_STREQ(Port_MixRecipe(), "other");
    EXPECT_EQ(Port_MixRecipeMode(), 0);
    setenv("ZOLT_MIX", "", 1);
    Parse({"game"});
    EXPECT_EQ(Port_MixRecipe(), nullptr);

    setenv("ZOLT_GC_AIR_CAMERA", "1", 1);
    setenv("ZOLT_PC_PAN", "0", 1);
    Parse({"game"});
    EXPECT_EQ(Port_GCAirCamera(), 1);
    // Set by hand after Parse, in the place of a value read from the settings file.
    g_port.pcPan = 1;
    EXPECT_EQ(Port_PCPan(), 0); // the environment overrides graphics.cfg
    // Parse has put pcPan back to its default, so the 1 comes from the option, which beats the "0"
    // still in the environment. The order is option, environment, then settings.
    Parse({"game", "--pc-pan"});
    EXPECT_EQ(Port_PCPan(), 1);
    unsetenv("ZOLT_PC_PAN");
    setenv("ZOLT_GC_AIR_CAMERA", "0", 1);
    Parse({"game", "--gc-air-camera"});
    EXPECT_EQ(Port_GCAirCamera(), 1);
    Parse({"game"});
    EXPECT_EQ(Port_GCAirCamera(), 0);
    g_port.pcPan = 1;
    EXPECT_EQ(Port_PCPan(), 1);
    ResetPort();
}

TEST(CommandLine, ArenaSize)
{
    // Whole megabytes from 8 to 1024 are taken, both ends included. Anything else, such as 7, 2048
    // or text, gives the default of 128 and is not moved to the nearest limit.
    static const struct {
        const char* value; // null: unset
        u32 mb;
    } kCases[] = {{nullptr, 128}, {"", 128}, {"0", 128}, {"abc", 128}, {"2048", 128},
                  {"7", 128},     {"8", 8},  {"1024", 1024}, {"300", 300}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("ZOLT_ARENA_MB", c.value, 1);
        else
            unsetenv("ZOLT_ARENA_MB");
        EXPECT_EQ(Port_ArenaSize(), c.mb * 1024u * 1024u);
    }
    // The tests share one process, so the variable must not stay set for those that follow.
    unsetenv("ZOLT_ARENA_MB");
}

} // namespace
