// helpers.cpp -- a few kept threads that share bulk memory work with the
// thread asking for it (large pack reads and their relocation). They take no
// lock of the game's: a job touches only the memory its caller hands over.
#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "port.h"

namespace {

// A helper keeps looking for work this long after its last part or a wake,
// then sleeps: waking a sleeping thread costs tens of microseconds on a
// virtual machine, longer than the parts it would take.
constexpr u64 kSpinNs = 250'000;
constexpr u32 kMaxThreads = 4;

void Relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

struct Pool {
    // The job in hand: its generation in the high half of `claim`, a bit per
    // claimed part in the low half. A part is claimed by a compare-exchange on
    // the word read before the job's fields, so a thread that mixes two jobs'
    // fields never runs a part.
    std::atomic<u64> claim{0};
    std::atomic<void (*)(void*, u32)> fn{nullptr};
    std::atomic<void*> ctx{nullptr};
    std::atomic<u32> parts{0};
    std::atomic<u32> done{0};
    // Bumped by a job or a wake: helpers spin again from then.
    std::atomic<u32> poke{0};
    std::atomic<u32> sleepers{0};
    std::mutex oneJob;
    u32 threads = 1;

    // Runs parts of the job in hand until none is left. Thread t takes part t
    // first: jobs that follow each other split their memory alike, so a part
    // finds what the same part of the job before left in this core's cache.
    void Work(u32 self)
    {
        for (;;) {
            u64 c = claim.load(std::memory_order_acquire);
            void (*f)(void*, u32) = fn.load(std::memory_order_acquire);
            void* x = ctx.load(std::memory_order_acquire);
            const u32 n = parts.load(std::memory_order_acquire);
            const u32 all = n >= 32 ? ~0u : (1u << n) - 1;
            const u32 open = all & ~u32(c);
            if (!open)
                return;
            const u32 part = self < n && (open >> self & 1) ? self : u32(__builtin_ctz(open));
            if (!claim.compare_exchange_weak(c, c | (u64(1) << part), std::memory_order_acq_rel))
                continue;
            f(x, part);
            done.fetch_add(1, std::memory_order_release);
        }
    }

    [[noreturn]] void Helper(u32 self)
    {
        u32 seen = poke.load(std::memory_order_acquire);
        u64 until = SDL_GetTicksNS() + kSpinNs;
        for (;;) {
            Work(self);
            const u32 now = poke.load(std::memory_order_acquire);
            if (now != seen) {
                seen = now;
                until = SDL_GetTicksNS() + kSpinNs; // spin afresh from the newest poke
            } else if (SDL_GetTicksNS() >= until) {
                // Counted before the last look, so a poke after it finds the sleeper.
                sleepers.fetch_add(1);
                poke.wait(seen);
                sleepers.fetch_sub(1);
            } else {
                Relax();
            }
        }
    }

    void Poke()
    {
        poke.fetch_add(1);
        if (sleepers.load())
            poke.notify_all();
    }
};

// Made on first use and never destroyed: helpers may still be spinning when
// the program exits.
Pool* ThePool()
{
    static Pool* s_pool = [] {
        Pool* p = new Pool;
        const u32 cores = std::max(1u, std::thread::hardware_concurrency());
        p->threads = std::min(cores, kMaxThreads);
        // SDL's tick clock sets itself up on first use, and not safely from
        // two helpers at once: set it up here, before any helper starts.
        (void)SDL_GetTicksNS();
        for (u32 i = 1; i < p->threads; i++)
            std::thread([p, i] { p->Helper(i); }).detach();
        return p;
    }();
    return s_pool;
}

} // namespace

u32 Port_HelperThreads() { return ThePool()->threads; }

void Port_HelpersWake()
{
    Pool* p = ThePool();
    if (p->threads > 1)
        p->Poke();
}

void Port_HelpersRun(u32 parts, void (*fn)(void* ctx, u32 part), void* ctx)
{
    Pool* p = ThePool();
    if (parts > PORT_HELPER_PARTS)
        Port_Fatal("a helper job of %u parts; at most %u", parts, PORT_HELPER_PARTS);
    if (p->threads < 2 || parts < 2) {
        for (u32 i = 0; i < parts; i++)
            fn(ctx, i);
        return;
    }
    std::lock_guard<std::mutex> only(p->oneJob);
    const u64 generation = (p->claim.load(std::memory_order_relaxed) >> 32) + 1;
    // Closed (every part taken) before the fields change: a thread that sees
    // any new field then fails its claim on the job before.
    p->claim.store(generation << 32 | 0xFFFFFFFFu, std::memory_order_relaxed);
    p->fn.store(fn, std::memory_order_release);
    p->ctx.store(ctx, std::memory_order_release);
    p->parts.store(parts, std::memory_order_release);
    p->done.store(0, std::memory_order_relaxed);
    p->claim.store(generation << 32, std::memory_order_release);
    p->Poke();
    p->Work(0);
    while (p->done.load(std::memory_order_acquire) != parts)
        Relax();
}
