// Test entry: every test program runs without dialogs and with a preference
// folder of its own (never one the environment names), so a failing test can
// neither block on a message box nor touch the user's settings and saves.
#include <gtest/gtest.h>

#include <cstdlib>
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

int main(int argc, char** argv)
{
    setenv("ZOLT_NO_DIALOG", "1", 1);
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
