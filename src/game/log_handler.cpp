// log_handler.cpp -- the game kept a log file on the console; here its lines
// go nowhere and the platform's log has what matters.
#include "game_main.h"

s32 LogHandler_Create(const char* name, s32 mode)
{
    (void)name;
    (void)mode;
    return 0;
}

void LogHandler_Destroy() {}

void Dprintf(const char* str, ...)
{
    (void)str;
}
