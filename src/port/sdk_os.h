// sdk_os.h -- console threads, heaps, the giant lock, message queues and the time base.
#pragma once

#include "port.h"

// ---------------------------------------------------------------------------
// Time. The console's time base runs at 40.5 MHz from SDL's start.

typedef s64 OSTime;
typedef u32 OSTick;

constexpr u32 OS_TIMER_CLOCK = 40500000u; // ticks per second

struct OSCalendarTime {
    s32 sec;  // 0..59
    s32 min;  // 0..59
    s32 hour; // 0..23
    s32 mday; // 1..31
    s32 mon;  // 0..11
    s32 year; // full year
    s32 wday; // 0 = Sunday
    s32 yday; // 0..365
    s32 msec;
    s32 usec;
};

OSTime OSGetTime();
OSTick OSGetTick();
/** Fills `td` from the current local time; `ticks` is ignored. */
void OSTicksToCalendarTime(OSTime ticks, OSCalendarTime* td);

// ---------------------------------------------------------------------------
// Arena and heaps. Up to four first-fit heaps inside the arena; every block
// starts with a 32-byte header, so payloads are 32-byte aligned.

typedef int OSHeapHandle;

extern OSHeapHandle __OSCurrHeap; // -1 until the game heap exists

void* OSGetArenaLo();
void* OSGetArenaHi();
void OSSetArenaLo(void* addr);
void OSSetArenaHi(void* addr);

/** Forgets every heap and returns arenaStart; maxHeaps is ignored (always 4). */
void* OSInitAlloc(void* arenaStart, void* arenaEnd, int maxHeaps);
/** A heap over [start, end) rounded inwards to 32 bytes; -1 when four exist or the span is too small. */
OSHeapHandle OSCreateHeap(void* start, void* end);
/** Makes `heap` current; returns the previous current heap. */
OSHeapHandle OSSetCurrentHeap(OSHeapHandle heap);
/**
 * A block of at least `size` bytes from `heap`, or null (logged) when none fits.
 * A heap number that does not exist is fatal.
 */
void* OSAllocFromHeap(OSHeapHandle heap, u32 size);
/**
 * Returns a block to its heap. Drops every cache built from the block's bytes
 * first. `ptr` must be a live block of `heap`; null is not accepted.
 */
void OSFreeToHeap(OSHeapHandle heap, void* ptr);

/** The heap over the arena's top 32 MB, created on first call; -1 when it cannot be made. */
OSHeapHandle Port_ExtraHeap();
/** The current heap's size in MB, rounded to nearest; 0 when no heap is current. */
u32 Port_GameHeapMB();
/** Highest bytes ever in use in `heap`, headers included; 0 for a heap that does not exist. */
u32 Port_HeapPeak(OSHeapHandle heap);
/** Bytes in use (headers included) and the heap's span; both 0 for a heap that does not exist. */
void Port_HeapUsage(OSHeapHandle heap, u32* inUse, u32* size);
/** The allocated heap block (any heap) that holds p: its payload [*start, *end); 0 when none does. */
int Port_HeapBlockAt(const void* p, const u8** start, const u8** end);
/** 1 when p lies in a heap's memory outside every allocated block's payload (free memory, or a block's header). */
int Port_HeapFreeAt(const void* p);

// ---------------------------------------------------------------------------
// Threads and the giant lock. Game code runs only while holding the giant
// lock, on the main thread, on a console thread or on the audio mixer.

/** The game's console thread object; only its address matters here. */
struct OSThread {
    u32 reserved[2];
};

typedef void* (*OSThreadFunc)(void* param);

/** Sets the arena bounds, creates the locks; the calling (main) thread takes the giant lock. */
void OSInit();

void Port_GiantLock();
void Port_GiantUnlock();

/** Binds `func` and `param` to `thread`; the stack, priority and attributes are ignored. Always TRUE. */
BOOL OSCreateThread(OSThread* thread, OSThreadFunc func, void* param, void* stack, u32 stackSize,
                    s32 priority, u16 attr);
/** Starts one run of the thread's function unless a run is already pending or going. Always 0. */
s32 OSResumeThread(OSThread* thread);
s32 OSSuspendThread(OSThread* thread);
void OSCancelThread(OSThread* thread);
/** On a console thread, ends the current run at once (no clean-up of its frames); elsewhere nothing. */
void OSExitThread(void* val);
/** The console thread that calls it; null on the main thread and on every other host thread. */
OSThread* OSGetCurrentThread();

BOOL OSDisableInterrupts();
BOOL OSEnableInterrupts();
BOOL OSRestoreInterrupts(BOOL level);

// The audio mixer's turn on the giant lock, and the main thread's points
// where a waiting mixer batch gets to run.
void Port_InterruptLock();
void Port_InterruptUnlock();
void Port_InterruptPoint();
void Port_InterruptWindowBegin();
void Port_InterruptWindowEnd();
void Port_Yield();

// ---------------------------------------------------------------------------
// Message queues (the game owns the record; opaque to it).

typedef void* OSMessage;

constexpr s32 OS_MESSAGE_NOBLOCK = 0;
constexpr s32 OS_MESSAGE_BLOCK = 1;

struct OSMessageQueue {
    OSMessage* msgArray;
    s32 msgCount; // capacity
    s32 firstIndex;
    s32 usedCount;
};

void OSInitMessageQueue(OSMessageQueue* mq, OSMessage* msgArray, s32 msgCount);
BOOL OSSendMessage(OSMessageQueue* mq, OSMessage msg, s32 flags);
BOOL OSReceiveMessage(OSMessageQueue* mq, OSMessage* msg, s32 flags);

// ---------------------------------------------------------------------------
// System services.

void OSReport(const char* fmt, ...) PORT_PRINTF(1, 2);
PORT_NORETURN void OSPanic(const char* file, int line, const char* fmt, ...) PORT_PRINTF(3, 4);
/** Asks the program to end at the next event pump; the arguments are ignored. */
void OSResetSystem(int reset, u32 resetCode, BOOL forceMenu);
u32 OSGetResetCode();
BOOL OSGetResetButtonState();
void OSInitAlarm();
u32 OSGetSoundMode();
void OSSetSoundMode(u32 mode);

void DCZeroRange(void* addr, u32 nBytes);
void DCFlushRange(void* addr, u32 nBytes);
void DCInvalidateRange(void* addr, u32 nBytes);
void DCStoreRange(void* addr, u32 nBytes);
void LCEnable();
void LCDisable();
void LCQueueWait(u32 len);
void EXIInit();
void GBAConnectivityInit();
void GBAConnectivityLoop();

/** The process's resident memory in bytes, given twice; both 0 when unknown. */
void Port_ProcessMemory(u64* committed, u64* resident);

// ---------------------------------------------------------------------------
// Console entry points with nothing to do on the host.

s32 EnableEXI2Interrupts();
void PPCSync();
extern "C" void GBAConnectivityInit__Fv();
extern "C" void GBAConnectivityLoop__Fv();

/** The console font header; there is no console font, so it stays zero. */
struct OSFontHeader {
    u16 fontType;
    u16 cellWidth;
    u16 cellHeight;
    u16 sheetFormat;
    u16 sheetWidth;
    u16 sheetHeight;
};

/** Zeroes the header; answers FALSE (no console font). */
BOOL OSInitFont(OSFontHeader* fontData);
/** No glyph: image null, position and width 0; answers the rest of the string. */
const char* OSGetFontTexture(const char* string, void** image, s32* x, s32* y, s32* width);
