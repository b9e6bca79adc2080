// os.cpp -- the console's time base and calendar, its report and panic
// calls, and the system calls that need no work on the host.
#include "sdk_os.h"

#include "port_state.h"

#include <SDL3/SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
u32 s_soundMode = 1;
}

OSTime OSGetTime()
{
    // Split so the product cannot overflow 64 bits however long the run;
    // the result equals ns * 40,500 / 1,000,000 truncated.
    u64 ns = SDL_GetTicksNS();
    // For 1,500,000 ns the whole millisecond gives 40,500 ticks and the remaining 500,000 ns give
    // 20,250, together 60,750.
    u64 ticks = ns / 1000000 * 40500 + ns % 1000000 * 40500 / 1000000;
    return static_cast<OSTime>(ticks);
}

OSTick OSGetTick() { return static_cast<OSTick>(OSGetTime()); }

void OSTicksToCalendarTime(OSTime ticks, OSCalendarTime* td)
{
    memset(td, 0, sizeof *td);
    SDL_Time now = 0;
    SDL_DateTime dt;
    // The last argument asks for local time. If either call fails, the caller gets the zeroed
    // fields.
    if (!SDL_GetCurrentTime(&now) || !SDL_TimeToDateTime(now, &dt, true))
        return;
    td->sec = dt.second;
    td->min = dt.minute;
    td->hour = dt.hour;
    td->mday = dt.day;
    // SDL counts months from 1, this field from 0: January is 0.
    td->mon = dt.month - 1;
    td->year = dt.year;
    td->wday = dt.day_of_week;
    td->yday = SDL_GetDayOfYear(dt.year, dt.month, dt.day);
    // The two fields split the fraction of a second: 123,456,789 ns give 123 in `msec` and 456 in
    // `usec`.
    td->msec = dt.nanosecond / 1000000;
    td->usec = dt.nanosecond / 1000 % 1000;
}

void OSReport(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    SDL_LogMessageV(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_INFO, fmt, ap);
    va_end(ap);
}

void OSPanic(const char* file, int line, const char* fmt, ...)
{
    char message[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    // The text goes in as an argument, so a percent sign within it is not read as a format.
    // Anything past 511 characters was cut.
    Port_Fatal("OSPanic %s:%d: %s", file, line, message);
}

// Only raises the quit flag and returns, so the caller's code runs on.
void OSResetSystem(int reset, u32 resetCode, BOOL forceMenu) { g_port.quit = 1; }

u32 OSGetResetCode() { return 0; }
BOOL OSGetResetButtonState() { return FALSE; }
void OSInitAlarm() {}
u32 OSGetSoundMode() { return s_soundMode; }
void OSSetSoundMode(u32 mode) { s_soundMode = mode; }

// Callers rely on the zeros, so this one does its work; the cache calls below have nothing to do.
void DCZeroRange(void* addr, u32 nBytes) { memset(addr, 0, nBytes); }
void DCFlushRange(void*, u32) {}
void DCInvalidateRange(void*, u32) {}
void DCStoreRange(void*, u32) {}
void LCEnable() {}
void LCDisable() {}
void LCQueueWait(u32) {}
void EXIInit() {}
void GBAConnectivityInit() {}
void GBAConnectivityLoop() {}

void Port_ProcessMemory(u64* committed, u64* resident)
{
    *committed = 0;
    *resident = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f)
        return;
    unsigned long size = 0, pages = 0;
    if (fscanf(f, "%lu %lu", &size, &pages) == 2) {
        // The file counts in pages: 1,000 resident pages of 4,096 bytes make 4,096,000 bytes.
        u64 bytes = static_cast<u64>(pages) * static_cast<u64>(sysconf(_SC_PAGESIZE));
        *committed = bytes;
        *resident = bytes;
    }
    fclose(f);
}
