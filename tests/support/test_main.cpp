// Test entry: every test program runs without dialogs and with a preference
// folder of its own (never one the environment names), so a failing test can
// neither block on a message box nor touch the user's settings and saves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "fresh_process.h"
#include "test_env.h"

#if defined(ZOLT_SANITIZED)
// The system's D-Bus library, which SDL opens once a display is there, keeps a
// buffer for the life of the process; it is not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}
#endif

// The test command runs the window tests side by side, each lane on a private
// display of its own: ctest hands a test one of the "displays" its resource
// file names ("id:d93,slots:1" for :93), and windows of two tests never meet.
static void TakeLaneDisplay()
{
    const char* given = getenv("CTEST_RESOURCE_GROUP_0_DISPLAYS");
    if (!given || strncmp(given, "id:d", 4) != 0)
        return;
    const std::string number(given + 4, strcspn(given + 4, ","));
    setenv("DISPLAY", (":" + number).c_str(), 1);
}

int main(int argc, char** argv)
{
    setenv("ZOLT_NO_DIALOG", "1", 1);
    TakeLaneDisplay();
    TestEnv::StartProcess(argc, argv);
    if (!getenv("SDL_AUDIO_DRIVER"))
        setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestEnv::StartFreshChild();
    const int status = RUN_ALL_TESTS();
    TestEnv::EndProcess();
    return status;
}
