// state_gameplay.h -- the play state's own records: the last frame's camera
// position and the demo loop's timers. What it offers other components (exit,
// pause, the pause flags) is declared in game_states.h.
#pragma once

#include "common.h"

/** The camera position of the last frame, handed to the renderer at the start of the next. */
extern Vector4 g_lastCamPos;

// The demo loop, in milliseconds (unsigned: the switch times may wrap on entry).
extern u32 g_DemoModeCounter;
extern u32 g_DemoModeSwitchVehicleTime;
extern u32 g_DemoModeSwitchCameraTime;
extern u32 g_DemoModeCurrentPlayer;

