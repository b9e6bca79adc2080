// os_thread.cpp -- console threads on host threads, the giant lock that keeps
// game code on one thread at a time, the audio mixer's turn on it, and the
// console's message queues.
#include "sdk_os.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <csetjmp>
#include <cstdlib>

namespace {

struct PortThread {
    SDL_Thread* thread;  // the host thread, idle on `resume` between runs
    SDL_ThreadID id;     // while it runs a function; 0 after OSExitThread
    OSThreadFunc func;
    void* param;
    SDL_Semaphore* resume;
    volatile int exited;
    volatile int running; // resumed and not yet finished; guarded by s_handoff
    jmp_buf exitJump;
};

// The host thread keeps a pointer to its row's `t`, so rows must stay where they are. They are
// kept after a run and reused when the same key comes back.
struct ThreadRow {
    OSThread* key; // the game's thread object; null = free row
    PortThread t;
};

constexpr int kMaxThreads = 8;
constexpr int kHostStack = 1 << 20;

ThreadRow s_threads[kMaxThreads];
int s_hostThreads = 0;
int s_loadCount = 0;

SDL_Mutex* s_giant = nullptr;
SDL_ThreadID s_mainThreadId = 0;

SDL_Mutex* s_handoff = nullptr;
SDL_Condition* s_gameDone = nullptr;
// The number of rows with `running` set; both change together under s_handoff.
int s_gameRunning = 0;

// Counts mixer calls still waiting for the giant lock. It is atomic because it is raised before
// that lock is held.
std::atomic<int> s_interruptPending{0};
SDL_Condition* s_interruptDone = nullptr;
int s_interruptWindow = 0;
SDL_Condition* s_windowClosed = nullptr;

BOOL s_intrEnabled = TRUE;

bool ThreadTraceOn()
{
    static int s_on = -1;
    if (s_on < 0) {
        const char* v = Port_Env("ZOLT_THREADTRACE");
        s_on = v && v[0] == '1';
    }
    return s_on != 0;
}

ThreadRow* FindThread(const OSThread* key)
{
    for (ThreadRow& r : s_threads)
        if (r.key == key)
            return &r;
    return nullptr;
}

// The caller must hold the giant lock; the wait gives it up so that the mixer can get in. The 10
// ms limit makes the loop look at the count again even if no signal comes.
void ServeAudio()
{
    while (s_interruptPending.load() > 0)
        SDL_WaitConditionTimeout(s_interruptDone, s_giant, 10);
}

void GameThreadStopped(PortThread* t)
{
    SDL_LockMutex(s_handoff);
    // The test keeps a second call from lowering the count twice for one run.
    if (t->running) {
        t->running = 0;
        s_gameRunning--;
        SDL_BroadcastCondition(s_gameDone);
    }
    SDL_UnlockMutex(s_handoff);
}

// One host thread serves many runs: it sleeps on `resume`, runs the current function under the
// giant lock, reports the end and goes back to sleep.
int ThreadEntry(void* data)
{
    PortThread* t = static_cast<PortThread*>(data);
    for (;;) {
        SDL_WaitSemaphore(t->resume);
        Port_GiantLock();
        t->id = SDL_GetCurrentThreadID();
        volatile u64 start = SDL_GetTicksNS();
        // OSExitThread jumps back here with 1, which skips the call. Both ways of ending thus pass
        // through the same steps below.
        if (setjmp(t->exitJump) == 0)
            t->func(t->param);
        t->exited = 1;
        s_loadCount++;
        if (ThreadTraceOn()) {
            u64 us = (SDL_GetTicksNS() - start) / 1000;
            Port_Log("threadtrace: load %d took %d.%03d ms on the giant lock (host threads: %d)", s_loadCount,
                     static_cast<int>(us / 1000), static_cast<int>(us % 1000), s_hostThreads);
        }
        // Takes s_handoff while holding the giant lock. Port_GiantLock lets go of s_handoff before
        // it asks for the giant lock; holding both in the opposite order could deadlock.
        GameThreadStopped(t);
        Port_GiantUnlock();
    }
    return 0;
}

} // namespace

// Must run on the main thread and before other code here uses the locks. The arena leaves out its
// first 64 KB and, at the top, the extra heap. The main thread comes out holding the giant lock.
void OSInit()
{
    if (g_portArena) {
        OSSetArenaLo(g_portArena + (64u << 10));
        OSSetArenaHi(g_portArena + g_portArenaSize - PORT_EXTRA_HEAP_SIZE);
    }
    s_giant = SDL_CreateMutex();
    s_interruptDone = SDL_CreateCondition();
    s_windowClosed = SDL_CreateCondition();
    s_handoff = SDL_CreateMutex();
    s_gameDone = SDL_CreateCondition();
    SDL_LockMutex(s_giant);
    s_mainThreadId = SDL_GetCurrentThreadID();
}

void Port_GiantLock()
{
    if (SDL_GetCurrentThreadID() == s_mainThreadId) {
        // The frame waits for a running load: game code never runs on two threads.
        bool waited = false;
        u64 begin = 0;
        SDL_LockMutex(s_handoff);
        if (s_gameRunning > 0) {
            waited = true;
            begin = SDL_GetTicksNS();
            u64 lastLine = begin;
            while (s_gameRunning > 0) {
                // The 100 ms limit wakes the loop without a signal, so that a load that hangs
                // still gets its log line every 3 seconds.
                SDL_WaitConditionTimeout(s_gameDone, s_handoff, 100);
                u64 now = SDL_GetTicksNS();
                if (s_gameRunning > 0 && now - lastLine > 3000000000ull) {
                    Port_Log("%d game thread(s) still loading after 3 s", s_gameRunning);
                    lastLine = now;
                }
            }
        }
        SDL_UnlockMutex(s_handoff);
        if (waited && ThreadTraceOn()) {
            u64 us = (SDL_GetTicksNS() - begin) / 1000;
            Port_Log("threadtrace: frame held for %d.%03d ms waiting on a load", static_cast<int>(us / 1000),
                     static_cast<int>(us % 1000));
        }
    }
    SDL_LockMutex(s_giant);
    // A thread that gets the lock during a present window gives it up again and waits. The mixer
    // locks s_giant directly and so is not held back here.
    while (s_interruptWindow)
        SDL_WaitCondition(s_windowClosed, s_giant);
}

void Port_GiantUnlock() { SDL_UnlockMutex(s_giant); }

// Only prepares the thread; nothing runs until OSResumeThread. The console's stack, priority and
// attributes are not used: the host thread gets kHostStack bytes, 1 MB.
BOOL OSCreateThread(OSThread* thread, OSThreadFunc func, void* param, void* stack, u32 stackSize, s32 priority,
                    u16 attr)
{
    ThreadRow* row = FindThread(thread);
    if (!row) {
        row = FindThread(nullptr);
        if (!row)
            Port_Fatal("too many OS threads");
        *row = ThreadRow{};
        row->key = thread;
    }
    PortThread* t = &row->t;
    t->func = func;
    t->param = param;
    t->exited = 0;
    if (!t->resume)
        t->resume = SDL_CreateSemaphore(0);
    // A second call for the same object keeps its host thread and just swaps the function and
    // argument.
    if (!t->thread) {
        SDL_PropertiesID props = SDL_CreateProperties();
        SDL_SetPointerProperty(props, SDL_PROP_THREAD_CREATE_ENTRY_FUNCTION_POINTER,
                               reinterpret_cast<void*>(&ThreadEntry));
        SDL_SetStringProperty(props, SDL_PROP_THREAD_CREATE_NAME_STRING, "game");
        SDL_SetPointerProperty(props, SDL_PROP_THREAD_CREATE_USERDATA_POINTER, t);
        SDL_SetNumberProperty(props, SDL_PROP_THREAD_CREATE_STACKSIZE_NUMBER, kHostStack);
        t->thread = SDL_CreateThreadWithProperties(props);
        SDL_DestroyProperties(props);
        if (!t->thread)
            Port_Fatal("SDL_CreateThread: %s", SDL_GetError());
        // Nobody joins the thread, which loops for good. From here on `t->thread` serves only as a
        // mark that it exists.
        SDL_DetachThread(t->thread);
        s_hostThreads++;
    }
    return TRUE;
}

s32 OSResumeThread(OSThread* thread)
{
    ThreadRow* row = FindThread(thread);
    if (row && row->t.resume) {
        SDL_LockMutex(s_handoff);
        if (!row->t.running) {
            // Set here and not by the thread itself, so that a main thread calling Port_GiantLock
            // right afterwards already waits for the run. A resume during a run is dropped.
            row->t.running = 1;
            s_gameRunning++;
            SDL_SignalSemaphore(row->t.resume);
        }
        SDL_UnlockMutex(s_handoff);
    }
    return 0;
}

s32 OSSuspendThread(OSThread* thread)
{
    Port_Todo("OSSuspendThread", "OSSuspendThread");
    return 0;
}

void OSCancelThread(OSThread* thread) { Port_Todo("OSCancelThread", "OSCancelThread"); }

// Works only on the calling thread, since longjmp must stay on the stack where setjmp ran. A
// thread without a row simply returns.
void OSExitThread(void* val)
{
    SDL_ThreadID self = SDL_GetCurrentThreadID();
    for (ThreadRow& r : s_threads) {
        if (r.key && r.t.thread && r.t.id == self) {
            r.t.exited = 1;
            r.t.id = 0;
            longjmp(r.t.exitJump, 1);
        }
    }
}

// Returns null on a thread that has no row, the main thread included.
OSThread* OSGetCurrentThread()
{
    SDL_ThreadID self = SDL_GetCurrentThreadID();
    for (ThreadRow& r : s_threads)
        if (r.key && r.t.id == self)
            return r.key;
    return nullptr;
}

// The flag is only remembered and blocks no thread; exclusion comes from the giant lock. The old
// value is for OSRestoreInterrupts.
BOOL OSDisableInterrupts()
{
    BOOL prev = s_intrEnabled;
    s_intrEnabled = FALSE;
    return prev;
}

BOOL OSEnableInterrupts()
{
    BOOL prev = s_intrEnabled;
    s_intrEnabled = TRUE;
    return prev;
}

BOOL OSRestoreInterrupts(BOOL level)
{
    BOOL prev = s_intrEnabled;
    s_intrEnabled = level;
    return prev;
}

// ---------------------------------------------------------------------------
// The audio turn. The mixer takes the giant lock directly, ahead of game
// threads that wait for a present window to close.

void Port_InterruptLock()
{
    // Raised before the wait, so that whoever holds the lock sees the request in ServeAudio and
    // steps aside.
    s_interruptPending++;
    SDL_LockMutex(s_giant);
    s_interruptPending--;
}

void Port_InterruptUnlock()
{
    SDL_BroadcastCondition(s_interruptDone);
    SDL_UnlockMutex(s_giant);
}

void Port_InterruptPoint() { ServeAudio(); }

void Port_InterruptWindowBegin()
{
    // Set while the caller still holds the lock; a game thread that gets in next then finds the
    // window open and waits.
    s_interruptWindow = 1;
    SDL_UnlockMutex(s_giant);
}

void Port_InterruptWindowEnd()
{
    // Taken directly, because Port_GiantLock could wait for the very window that this call is
    // about to close.
    SDL_LockMutex(s_giant);
    s_interruptWindow = 0;
    SDL_BroadcastCondition(s_windowClosed);
}

// The caller must hold the giant lock. On the main thread, taking it back also waits until running
// game threads finish.
void Port_Yield()
{
    SDL_UnlockMutex(s_giant);
    SDL_Delay(0);
    Port_GiantLock();
    ServeAudio();
}

// ---------------------------------------------------------------------------
// Message queues.

void OSInitMessageQueue(OSMessageQueue* mq, OSMessage* msgArray, s32 msgCount)
{
    mq->msgArray = msgArray;
    mq->msgCount = msgCount;
    mq->firstIndex = 0;
    mq->usedCount = 0;
}

// The giant lock guards the queue. A blocking call on a full queue yields that lock until a
// receiver has made room; otherwise it returns FALSE at once.
BOOL OSSendMessage(OSMessageQueue* mq, OSMessage msg, s32 flags)
{
    while (mq->usedCount >= mq->msgCount) {
        if (!(flags & OS_MESSAGE_BLOCK))
            return FALSE;
        Port_Yield();
    }
    // The array is a ring: with 4 slots, the first message at 3 and 2 in use, the next goes to (3
    // + 2) % 4 = 1.
    mq->msgArray[(mq->firstIndex + mq->usedCount) % mq->msgCount] = msg;
    mq->usedCount++;
    return TRUE;
}

BOOL OSReceiveMessage(OSMessageQueue* mq, OSMessage* msg, s32 flags)
{
    while (mq->usedCount == 0) {
        if (!(flags & OS_MESSAGE_BLOCK))
            return FALSE;
        Port_Yield();
    }
    // A null `msg` still takes the message off the queue and drops it.
    if (msg)
        *msg = mq->msgArray[mq->firstIndex];
    mq->usedCount--;
    mq->firstIndex = (mq->firstIndex + 1) % mq->msgCount;
    return TRUE;
}
