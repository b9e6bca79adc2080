// frame_time_scope.h -- the published frame time kept while a sub-step
// publishes its own (TimeHandler_SetTimeElapsedSec_f32), and put back after.
#pragma once

#include "time_handler.h"

struct FrameTimeScope {
    s32 ms = g_iDeltaTimeMS;
    f32 sec = g_fDeltaTimeSec, inv = g_fDeltaTimeSec_inv, t60 = g_fDeltaTime60th;
    ~FrameTimeScope()
    {
        g_iDeltaTimeMS = ms;
        g_fDeltaTimeSec = sec;
        g_fDeltaTimeSec_inv = inv;
        g_fDeltaTime60th = t60;
    }
};
