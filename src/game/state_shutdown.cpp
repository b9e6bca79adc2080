// state_shutdown.cpp -- state 8: its first heartbeat ends the main loop, and
// the ordered shut-down follows.
#include "services.h"

s32 StateShutdown_Init(s32) { return 1; }
s32 StateShutdown_Heartbeat() { return 0; }
s32 StateShutdown_Shutdown(s32) { return 1; }
