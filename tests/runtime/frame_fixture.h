// Tests of what a frame draws: a recording renderer, one 640 x 480 view, an
// open scene, and frames of a chosen length.
#pragma once

#include <cstdlib>

#include "gfx.h"
#include "gx_recorder.h"
#include "runtime_fixture.h"
#include "time_handler.h"

class FrameTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        setenv("ZOLT_NO_VIWAIT", "1", 1);
        GXRec::Install();
        Gfx_Create();
        Gfx_CreateView(0, 640, 480);
        Gfx_BeginScene();
        Frame(16);
    }
    /** Every frame from now takes `ms` milliseconds. */
    static void Frame(s32 ms)
    {
        g_iDeltaTimeMS = ms;
        g_fDeltaTimeMS = f32(ms);
        g_fDeltaTimeSec = f32(ms) / 1000.0f;
    }
};
