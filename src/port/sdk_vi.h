// sdk_vi.h -- console video: frame pacing and the event pump.
#pragma once

#include "port.h"

struct GXRenderModeObj;

/** Called after each retrace with the number of frames ended so far. */
typedef void (*VIRetraceCallback)(u32 retraceCount);

/** Sets the first frame deadline one period from now. */
void VIInit();
/**
 * Ends a frame: present, pump events, sleep to the frame deadline without the
 * giant lock, let a waiting audio batch run, sample the pads, begin the next frame.
 *
 * \threadsafety Main thread, giant lock held; returns with it held.
 */
void VIWaitForRetrace();
/** Drains SDL's event queue; ends the process with status 0 once a quit was asked for. */
void Port_PumpEvents();
/** \returns the previous callback. */
VIRetraceCallback VISetPostRetraceCallback(VIRetraceCallback callback);
/** Alternates 0 and 1 from frame to frame. */
u32 VIGetNextField();
/** 0: NTSC. */
u32 VIGetTvFormat();
void VIConfigure(const GXRenderModeObj* rm);
void VIFlush();
void VISetNextFrameBuffer(void* fb);
void VISetBlack(BOOL black);

// ---------------------------------------------------------------------------
// The frame grid, for pacing tests and benchmarks.

/** The frame clock in nanoseconds: SDL's. Weak: a test program may link its own. */
u64 VI_PortNow();
/** The sleep to a frame deadline: VI_PortSleepPrecise on SDL's clock and sleep. Weak, likewise. */
void VI_PortSleep(u64 ns);
/**
 * The pacing's precise sleep of `ns` on the clock `now` (SDL's, in the game):
 * `delay`, the system's sleep, covers all but a margin learnt from how far its
 * recent sleeps overshot, and the rest is waited out on the clock.
 */
void VI_PortSleepPrecise(u64 ns, u64 (*now)(), void (*delay)(u64 ns));
/** Steps 5-6 of a retrace: waits for the deadline (or re-bases a late frame) and sets the next one. */
void VI_PortPace();
/** The next frame deadline in the clock's nanoseconds. */
u64 VI_PortNextDeadline();
/** Nanoseconds per frame at the current frame rate (30 to 1000 a second). */
u64 VI_PortPeriodNS();
