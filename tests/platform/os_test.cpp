// The time base, the calendar, message queues and the small system calls.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <ctime>

#include "log_capture.h"
#include "port_state.h"
#include "sdk_os.h"

namespace {

TEST(OSTime, TicksAre40Point5PerMicrosecond)
{
    // The exact moment of the call is unknown, so it is bracketed by two readings of the SDL clock
    // converted with the same integer formula. One millisecond, 1000000 ns, makes 40500 ticks.
    u64 before = SDL_GetTicksNS();
    OSTime t = OSGetTime();
    u64 after = SDL_GetTicksNS();
    EXPECT_GE(static_cast<u64>(t), before * 40500 / 1000000);
    EXPECT_LE(static_cast<u64>(t), after * 40500 / 1000000);
    // The short tick is compared as an unsigned difference from the low part of the long time, and
    // must follow it by less than one second, 40500000 ticks.
    EXPECT_EQ(OSGetTick() - static_cast<OSTick>(t) < 40500000u, true);
}

TEST(OSTime, CalendarIsTheLocalDate)
{
    OSCalendarTime td;
    OSTicksToCalendarTime(0, &td);
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    // Only the date fields are compared, because the time of day at tick 0 differs from now. The
    // year is the full number while tm_year counts from 1900; months start at 0 in both.
    EXPECT_EQ(td.year, tm.tm_year + 1900);
    EXPECT_EQ(td.mon, tm.tm_mon);
    EXPECT_EQ(td.mday, tm.tm_mday);
    EXPECT_EQ(td.wday, tm.tm_wday);
    EXPECT_EQ(td.yday, tm.tm_yday);
    EXPECT_LT(td.msec, 1000);
    EXPECT_LT(td.usec, 1000);
}

TEST(OSMessages, QueueWrapsAndRefusesWithoutTheBlockFlag)
{
    OSMessage slots[3];
    OSMessageQueue mq;
    OSInitMessageQueue(&mq, slots, 3);
    OSMessage m = nullptr;
    EXPECT_FALSE(OSReceiveMessage(&mq, &m, OS_MESSAGE_NOBLOCK));
    // Each round fills all three slots and empties them again. The values differ by round (1 to 3,
    // 11 to 13, 21 to 23), so a message left over from an earlier round would be noticed.
    for (intptr_t round = 0; round < 3; round++) {
        for (intptr_t i = 1; i <= 3; i++)
            EXPECT_TRUE(OSSendMessage(&mq, reinterpret_cast<OSMessage>(round * 10 + i), OS_MESSAGE_NOBLOCK));
        // The fourth send finds the queue full and must return at once instead of waiting.
        EXPECT_FALSE(OSSendMessage(&mq, nullptr, OS_MESSAGE_NOBLOCK));
        EXPECT_TRUE(OSReceiveMessage(&mq, nullptr, OS_MESSAGE_NOBLOCK)); // dropped unread
        for (intptr_t i = 2; i <= 3; i++) {
            EXPECT_TRUE(OSReceiveMessage(&mq, &m, OS_MESSAGE_NOBLOCK));
            EXPECT_EQ(m, reinterpret_cast<OSMessage>(round * 10 + i));
        }
    }
    EXPECT_FALSE(OSReceiveMessage(&mq, &m, OS_MESSAGE_NOBLOCK));
}

TEST(OSSystem, InterruptFlagAndSmallCalls)
{
    // Each call returns the state before it, so every expected value is what the previous line
    // left behind. The last call leaves interrupts on, as they were found.
    EXPECT_TRUE(OSDisableInterrupts());
    EXPECT_FALSE(OSDisableInterrupts());
    EXPECT_FALSE(OSEnableInterrupts());
    EXPECT_TRUE(OSRestoreInterrupts(FALSE));
    EXPECT_FALSE(OSRestoreInterrupts(TRUE));

    EXPECT_EQ(OSGetSoundMode(), 1u);
    OSSetSoundMode(0);
    EXPECT_EQ(OSGetSoundMode(), 0u);
    OSSetSoundMode(1);

    u8 bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The range starts and ends off any cache line boundary, and the neighbours 2 and 7 must
    // survive: exactly four bytes are cleared.
    DCZeroRange(bytes + 2, 4);
    const u8 expect[8] = {1, 2, 0, 0, 0, 0, 7, 8};
    EXPECT_EQ(memcmp(bytes, expect, 8), 0);

    u64 committed = 0, resident = 0;
    Port_ProcessMemory(&committed, &resident);
    EXPECT_GT(resident, 0u);
    EXPECT_EQ(committed, resident);

    g_port.quit = 0;
    // The reset call returns and only raises the quit flag. The flag is cleared first so that the
    // call must be what set it, and afterwards so that later tests do not see it.
    OSResetSystem(1, 0, FALSE);
    EXPECT_EQ(g_port.quit, 1);
    g_port.quit = 0;

    TestEnv::LogCapture log;
    OSThread t{};
    // Suspending twice returns 0 both times but leaves a single notice.
    EXPECT_EQ(OSSuspendThread(&t), 0);
    EXPECT_EQ(OSSuspendThread(&t), 0);
    OSCancelThread(&t);
    EXPECT_EQ(log.Count("TODO OSSuspendThread: OSSuspendThread"), 1);
    EXPECT_EQ(log.Count("TODO OSCancelThread: OSCancelThread"), 1);
}

TEST(OSSystemDeathTest, PanicIsFatalWithPlace)
{
    EXPECT_DEATH(OSPanic("load.c", 12, "bad %s %d", "slot", 7), "OSPanic load.c:12: bad slot 7");
}

} // namespace
