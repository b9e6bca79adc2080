// port_online_test.h -- the settings of the robot host (ZOLT_ONLINE_TEST):
// items separated by "," or ":", each a key with an optional "=" and value.
#pragma once

#include "common.h"

struct OnlineTestSettings {
    s32 on;   ///< the variable was set
    s32 host; ///< this game is the robot host
    u32 players, progression, level, car, rounds;
    u32 roundMs, summaryMs, lobbyMs;
    s32 started, setUp;
};

/**
 * Reads the variable's text: host; players (clamped to 1..8, default 2);
 * mode ("drag" 5, "joyride" 4, else 7); world; car; rounds (default 2); time,
 * summary and lobby in seconds (defaults 30, 6 and 2), kept in milliseconds.
 * Unknown keys are ignored.
 */
OnlineTestSettings OnlineTest_Parse(const char* text);
