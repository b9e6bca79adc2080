// loading_thread.cpp -- the game heap over the arena and the one console
// thread that loads packs while the main thread waits for its next frame.
#include "port_state.h"
#include "sdk_os.h"

namespace {

// The console thread object of the loading thread; only its address matters.
OSThread Thread;

uintptr_t RoundUp32(uintptr_t v) { return (v + 31) & ~uintptr_t(31); }
uintptr_t RoundDown32(uintptr_t v) { return v & ~uintptr_t(31); }

} // namespace

void InitMem()
{
    void* lo = OSGetArenaLo();
    void* hi = OSGetArenaHi();
    void* start = OSInitAlloc(lo, hi, 1);
    void* heapLo = reinterpret_cast<void*>(RoundUp32(reinterpret_cast<uintptr_t>(start)));
    void* heapHi = reinterpret_cast<void*>(RoundDown32(reinterpret_cast<uintptr_t>(hi)));
    OSSetCurrentHeap(OSCreateHeap(heapLo, heapHi));
    OSSetArenaLo(heapHi);
}

int RunThread(void* (*func)(void*))
{
    OSCreateThread(&Thread, func, nullptr, nullptr, 20480, 16, 1);
    BOOL level = OSDisableInterrupts();
    OSResumeThread(&Thread);
    OSRestoreInterrupts(level);
    return 1;
}

int isInThread() { return OSGetCurrentThread() == &Thread; }

void EndThread() { OSExitThread(nullptr); }
