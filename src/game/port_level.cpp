// port_level.cpp -- the level switches: the test drive's report of how long
// it takes until a person may drive.
#include <cstdlib>

#include "player.h"
#include "sdk_os.h"

void Port_LevelControl(s32 locked, s32 human)
{
    // Read once per run.
    static const bool s_on = [] {
        const char* v = Port_Env("ZOLT_TESTDRIVE");
        return v && *v && *v != '0';
    }();
    static bool s_first = true;
    if (!s_on || locked || !human || !s_first)
        return;
    s_first = false;
    Port_Log("testdrive: driving after %llu ms", static_cast<unsigned long long>(OSGetTime() / (OS_TIMER_CLOCK / 1000)));
}
