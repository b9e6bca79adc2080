// time_handler.h -- the frame time, the short repeating timers and the
// frame statistics.
#pragma once

#include "port.h"
#include "sdk_os.h"

extern s32 g_iDeltaTimeMS;     // whole ms, the sub-millisecond rest carried to the next frame
extern f32 g_fDeltaTimeMS;
extern f32 g_fDeltaTimeSec;
extern f32 g_fDeltaTimeSec_inv;
extern s32 g_iDeltaTime60th;
extern f32 g_fDeltaTime60th;
extern s32 g_iLastDeltaTimeMS; // previous frame's whole ms, without the carried rest
extern s32 g_iLastTimeMS;
extern u8 g_iTimeShift;

extern s32 g_timer300;
extern s32 g_timer163;
extern s32 g_timer78;

extern OSCalendarTime g_todaysDate;

void TimeHandler_Init();
/** Measures the frame from the time base and publishes it, clamped to 1-34 ms. */
void TimeHandler_Heartbeat();
/** Replaces the published frame time during a sub-step. */
void TimeHandler_SetTimeElapsedSec_f32(f32 sec);
void TimeHandler_SetSlowMotion();

/** The time base's microsecond reading: ticks / 40.5 over the low 29 bits of `tick`. */
u32 TimeHandler_TickToUs(u32 tick);
/** Starts measuring from `tick` (TimeHandler_Init without the date). */
void TimeHandler_ResetAt(u32 tick);
/** One measurement at `tick`; `fixedStepUs` not 0 replaces the measured time. */
void TimeHandler_MeasureAt(u32 tick, u32 fixedStepUs);

/**
 * The moves were made for frames of 1/60 s: what a step taken once a frame
 * is worth in this frame.
 *
 * \returns the frame's share of 1/60 s, 1 for 1/60 s and longer frames
 *          (those move in sub-frames, Port_SubFrames).
 */
f32 Port_FrameShare();
/** How many sub-frames the things move in this frame: 2 from 5 % over 1/60 s to the 34 ms a frame is held to, else 1. */
u32 Port_SubFrames();

/** The published frame time, kept while sub-frames replace it. */
struct PortFrameTime {
    s32 ms, lastMs, whole60;
    f32 fms, sec, inv, f60;
};
PortFrameTime Port_SaveFrameTime();
void Port_RestoreFrameTime(const PortFrameTime& saved);
/** Publishes sub-frame `index` (from 0) of `sec` seconds that counts `ms` whole milliseconds. */
void Port_SetSubFrame(u32 index, f32 sec, s32 ms);
/** The sub-frame the things move in: 0 in a frame that is not cut, and in a cut frame's first. */
u32 Port_SubFrame();

/** Starts the things' clock afresh: at the start of a level, after a pause. */
void Port_ResetEvenSteps();
/**
 * How long the things move this frame: the frame's time evened out, so that
 * frames that come unevenly (a loaded machine, a late display interval) move
 * the cars in steps of about one length, as the springs and tyres need. At a
 * steady rate it is the frame's own time; over frames it adds up to theirs.
 * Call once a frame.
 */
u32 Port_EvenStepUs();
/** The published frame's time in whole microseconds. */
u32 Port_FrameUs();
/** Publishes `us` as the frame's time for the things' move (Port_RestoreFrameTime undoes it). */
void Port_SetThingFrame(u32 us);

void Timer_Heartbeat();
/** 1 during the frame after the 300 ms timer ran out. */
s32 Timer_Interrupt300();

u32 Release_Performance_Get(u32* stamp);
void Release_Performance_Diff(u32* stamp);
void Performance_Start();
void Performance_End();

/** Microseconds spent in each part of a frame. */
struct TimeBar {
    u32 frame;  // frame start to scene start
    u32 scene;  // scene start to scene end
    u32 render; // scene end to the drawn frame
    s32 sleep;  // the renderer's last wait for a buffer
};

extern TimeBar g_timeBar[2];
extern s32 g_timeBarOn;
extern TimeBar* g_pActiveTimeBar;
extern s32 debugFont;

void ShowStats_Create();
void ShowStats_Init();
void ShowStats_Release();
void ShowStats();
void ShowStats_StartFrame();
void ShowStats_BeginScene();
void ShowStats_EndScene();
