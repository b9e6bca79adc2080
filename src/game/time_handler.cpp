// time_handler.cpp -- the frame time, measured once a frame from the console
// time base and published in the units the game reads.
#include "time_handler.h"

#include <algorithm>
#include <cmath>

s32 g_iDeltaTimeMS;
f32 g_fDeltaTimeMS;
f32 g_fDeltaTimeSec;
f32 g_fDeltaTimeSec_inv;
s32 g_iDeltaTime60th;
f32 g_fDeltaTime60th;
s32 g_iLastDeltaTimeMS;
s32 g_iLastTimeMS;
u8 g_iTimeShift;

s32 g_timer300 = 300;
s32 g_timer163 = 163;
s32 g_timer78 = 78;

OSCalendarTime g_todaysDate;

namespace {
u32 m_iLastTimeUs;
u32 m_iDeltaTimeUs;
u32 max_time;
u32 s_deltaRemainderUs;
u32 s_frameDeltaMS;
f32 s_frameDeltaSec;
u32 s_truncatedDeltaMS;

constexpr u32 kMaxDeltaUs = 34000;
constexpr u32 kMinDeltaUs = 1000;

u32 ReadUs(u32 tick)
{
    const u32 us = TimeHandler_TickToUs(tick);
    if (us > max_time)
        max_time = us;
    return us;
}

/** Microseconds from `then` to `now`, across one wrap of the reading. */
u32 Elapsed(u32 then, u32 now)
{
    return now >= then ? now - then : max_time - then + now;
}
} // namespace

u32 TimeHandler_TickToUs(u32 tick)
{
    return (tick * 8u) / 324u;
}

void TimeHandler_ResetAt(u32 tick)
{
    m_iDeltaTimeUs = 1;
    s_deltaRemainderUs = 0;
    m_iLastTimeUs = ReadUs(tick);
}

void TimeHandler_Init()
{
    TimeHandler_ResetAt(OSGetTick());
    OSTicksToCalendarTime(OSGetTime(), &g_todaysDate);
}

void TimeHandler_MeasureAt(u32 tick, u32 fixedStepUs)
{
    const u32 now = ReadUs(tick);
    u32 delta = Elapsed(m_iLastTimeUs, now);
    if (fixedStepUs != 0)
        delta = fixedStepUs;

    if (delta >= kMaxDeltaUs) {
        delta = kMaxDeltaUs;
        g_fDeltaTimeMS = 34.0f;
        g_iDeltaTime60th = 2;
        g_fDeltaTimeSec = 0.034f;
        g_fDeltaTimeSec_inv = 29.411762f;
        g_fDeltaTime60th = 2.04f;
    } else if (delta < kMinDeltaUs) {
        delta = kMinDeltaUs;
        g_fDeltaTimeMS = 1.0f;
        g_iDeltaTime60th = 0;
        g_fDeltaTimeSec = 0.001f;
        g_fDeltaTimeSec_inv = 999.99994f;
        g_fDeltaTime60th = 0.06f;
    } else {
        g_fDeltaTimeMS = static_cast<f32>(delta) / 1000.0f;
        g_fDeltaTime60th = g_fDeltaTimeMS / 16.666666f;
        g_iDeltaTime60th = static_cast<s32>(g_fDeltaTime60th);
        g_fDeltaTimeSec = g_fDeltaTimeMS / 1000.0f;
        g_fDeltaTimeSec_inv = 1.0f / g_fDeltaTimeSec;
    }
    m_iDeltaTimeUs = delta;

    g_iLastDeltaTimeMS = static_cast<s32>(s_truncatedDeltaMS);
    s_truncatedDeltaMS = delta / 1000;

    const u32 total = delta + s_deltaRemainderUs;
    s_frameDeltaMS = total / 1000;
    s_deltaRemainderUs = total % 1000;
    g_iDeltaTimeMS = static_cast<s32>(s_frameDeltaMS);
    s_frameDeltaSec = g_fDeltaTimeSec;

    m_iLastTimeUs = now;
    g_iLastTimeMS = static_cast<s32>((tick & 0x1FFFFFFFu) / 40500u);
}

void TimeHandler_Heartbeat()
{
    TimeHandler_MeasureAt(OSGetTick(), Port_FixedStepUs());
}

void TimeHandler_SetTimeElapsedSec_f32(f32 sec)
{
    g_iDeltaTimeMS = sec == s_frameDeltaSec ? static_cast<s32>(s_frameDeltaMS) : static_cast<s32>(1000.0f * sec);
    g_fDeltaTimeSec = sec;
    g_fDeltaTime60th = static_cast<f32>(g_iDeltaTimeMS) / 16.666666f;
    g_fDeltaTimeSec_inv = 1.0f / sec;
}

// ---------------------------------------------------------------------------
// Frames of other lengths than 1/60 s.

namespace {
// The frames the moves were made for, and how far a frame may run over one
// and still move as one (a 60 Hz display's late frames).
constexpr f32 kPartFramesPerSec = 60.0f;
constexpr f32 kPartFrameOverrun = 0.05f;
u32 s_subFrame;

f32 PartFrames()
{
    const f32 f = g_fDeltaTimeSec * kPartFramesPerSec;
    return std::isfinite(f) && f > 0.0f ? f : 1.0f;
}
} // namespace

f32 Port_FrameShare()
{
    const f32 f = PartFrames();
    return f < 1.0f ? f : 1.0f;
}

u32 Port_SubFrames()
{
    // The heartbeat publishes at most 34 ms, two frames and a little; a
    // longer frame, which only a caller stepping time by itself sets, moves whole.
    const f32 f = PartFrames();
    return f > 1.0f + kPartFrameOverrun && f <= 2.0f + kPartFrameOverrun ? 2u : 1u;
}

PortFrameTime Port_SaveFrameTime()
{
    return PortFrameTime{g_iDeltaTimeMS,  g_iLastDeltaTimeMS, g_iDeltaTime60th,    g_fDeltaTimeMS,
                         g_fDeltaTimeSec, g_fDeltaTimeSec_inv, g_fDeltaTime60th};
}

void Port_RestoreFrameTime(const PortFrameTime& saved)
{
    g_iDeltaTimeMS = saved.ms;
    g_iLastDeltaTimeMS = saved.lastMs;
    g_iDeltaTime60th = saved.whole60;
    g_fDeltaTimeMS = saved.fms;
    g_fDeltaTimeSec = saved.sec;
    g_fDeltaTimeSec_inv = saved.inv;
    g_fDeltaTime60th = saved.f60;
    s_subFrame = 0;
}

void Port_SetSubFrame(u32 index, f32 sec, s32 ms)
{
    s_subFrame = index;
    g_fDeltaTimeSec = sec;
    g_fDeltaTimeSec_inv = 1.0f / sec;
    g_fDeltaTimeMS = sec * 1000.0f;
    g_iDeltaTimeMS = ms;
    // The sub-frames of a frame are alike: the one before lasted as long.
    g_iLastDeltaTimeMS = static_cast<s32>(g_fDeltaTimeMS);
    g_fDeltaTime60th = g_fDeltaTimeMS / 16.666666f;
    g_iDeltaTime60th = static_cast<s32>(g_fDeltaTime60th);
}

u32 Port_SubFrame() { return s_subFrame; }

// ---------------------------------------------------------------------------
// Even steps for the things.

namespace {
// The things' clock: how far it is behind the frames' (negative: ahead), the
// frames' running mean, and the sub-millisecond rest of its whole milliseconds.
s64 s_stepDebtUs;
u32 s_stepMeanUs;
u32 s_stepRestUs;
} // namespace

void Port_ResetEvenSteps()
{
    s_stepDebtUs = 0;
    s_stepMeanUs = 0;
    s_stepRestUs = 0;
}

u32 Port_EvenStepUs()
{
    const u32 frame = Port_FrameUs();
    // Longer or shorter than the heartbeat ever publishes: a caller stepping time by itself, whose step stands.
    if (frame < kMinDeltaUs || frame > kMaxDeltaUs)
        return frame;
    if (s_stepMeanUs == 0)
        s_stepMeanUs = frame;
    s_stepMeanUs = u32(s64(s_stepMeanUs) + (s64(frame) - s64(s_stepMeanUs)) / 8);
    s_stepDebtUs += frame;
    // The mean, nudged a quarter of the way toward the time owed: a frame
    // late or early moves the things by about the usual step, and the clocks
    // meet again over the next few frames.
    s64 step = s64(s_stepMeanUs) + (s_stepDebtUs - s64(s_stepMeanUs)) / 4;
    step = std::clamp<s64>(step, kMinDeltaUs, kMaxDeltaUs);
    // A stall is not made up for later: at most one long frame stays owed.
    s_stepDebtUs = std::clamp<s64>(s_stepDebtUs - step, -s64(kMaxDeltaUs), s64(kMaxDeltaUs));
    return u32(step);
}

u32 Port_FrameUs()
{
    const f32 us = g_fDeltaTimeMS * 1000.0f;
    return std::isfinite(us) && us > 0.0f ? static_cast<u32>(std::min(us + 0.5f, 4.0e9f)) : 0u;
}

void Port_SetThingFrame(u32 us)
{
    g_fDeltaTimeMS = static_cast<f32>(us) / 1000.0f;
    g_fDeltaTime60th = g_fDeltaTimeMS / 16.666666f;
    g_iDeltaTime60th = static_cast<s32>(g_fDeltaTime60th);
    g_fDeltaTimeSec = g_fDeltaTimeMS / 1000.0f;
    g_fDeltaTimeSec_inv = 1.0f / g_fDeltaTimeSec;
    const u32 total = us + s_stepRestUs;
    g_iDeltaTimeMS = static_cast<s32>(total / 1000);
    s_stepRestUs = total % 1000;
}

void TimeHandler_SetSlowMotion()
{
    g_iTimeShift = g_iTimeShift ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Repeating timers: each is negative for the one frame after it runs out.

void Timer_Heartbeat()
{
    g_timer300 = g_timer300 + (g_timer300 < 0 ? 300 : 0) - g_iDeltaTimeMS;
    g_timer163 = g_timer163 + (g_timer163 < 0 ? 163 : 0) - g_iDeltaTimeMS;
    g_timer78 = g_timer78 + (g_timer78 < 0 ? 78 : 0) - g_iDeltaTimeMS;
}

s32 Timer_Interrupt300()
{
    return g_timer300 < 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Microsecond stamps for the frame statistics.

u32 Release_Performance_Get(u32* stamp)
{
    *stamp = ReadUs(OSGetTick());
    return *stamp;
}

void Release_Performance_Diff(u32* stamp)
{
    *stamp = Elapsed(*stamp, ReadUs(OSGetTick()));
}

void Performance_Start() {}
void Performance_End() {}
