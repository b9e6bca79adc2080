// os_heap.cpp -- the arena bounds and the console's first-fit heaps.
#include "sdk_os.h"

#include <SDL3/SDL.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) && defined(ZOLT_ARENA_GUARD)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

// AddressSanitizer sees the arena as one allocation. With the arena guard
// (ZOLT_ARENA_GUARD) what of a heap no block holds -- every header and every
// free block -- is poisoned, so a write that runs off a block's end into the
// next header, or into a block already freed, is reported where it is made
// (and so is a read). The heap's own code, which reads and writes the
// headers, is left out of the checks.
#define HEAP_CODE __attribute__((no_sanitize_address))

namespace {

// Every block, free or allocated, starts with this header; its 32 bytes keep
// payloads 32-byte aligned.
struct HeapCell {
    HeapCell* prev;
    HeapCell* next;
    u64 size; // whole block, header included, a multiple of 32
    u64 used; // bytes asked for; 0 when free
};
static_assert(sizeof(HeapCell) == 32);

struct Heap {
    HeapCell* free;      // most recently freed or split first
    HeapCell* allocated;
    u32 size;
    u32 inUse;           // allocated block sizes, headers included
    u32 peak;
    const u8* lo;        // the heap's memory, [lo, lo + size)
};

constexpr int kMaxHeaps = 4;
constexpr u32 kHeader = sizeof(HeapCell);
constexpr u64 kMinSplit = 64; // a smaller rest stays inside the block

Heap s_heaps[kMaxHeaps];
int s_numHeaps = 0;
SDL_Mutex* s_heapLock = nullptr;
u8* s_arenaLo = nullptr;
u8* s_arenaHi = nullptr;
OSHeapHandle s_extraHeap = -1;

// The heaps are set up on the main thread before any other thread exists.
SDL_Mutex* HeapLock()
{
    if (!s_heapLock)
        s_heapLock = SDL_CreateMutex();
    return s_heapLock;
}

HEAP_CODE void Unlink(HeapCell** head, HeapCell* c)
{
    if (c->prev)
        c->prev->next = c->next;
    else
        *head = c->next;
    if (c->next)
        c->next->prev = c->prev;
    c->prev = c->next = nullptr;
}

HEAP_CODE void PushHead(HeapCell** head, HeapCell* c)
{
    c->prev = nullptr;
    c->next = *head;
    if (*head)
        (*head)->prev = c;
    *head = c;
}

double MB(u64 bytes) { return static_cast<double>(bytes) / 1048576.0; }

bool HeapLogOn()
{
    static int s_on = -1;
    if (s_on < 0)
        s_on = Port_Env("ZOLT_HEAPLOG") ? 1 : 0;
    return s_on != 0;
}

} // namespace

OSHeapHandle __OSCurrHeap = -1;

void* OSGetArenaLo() { return s_arenaLo; }
void* OSGetArenaHi() { return s_arenaHi; }
void OSSetArenaLo(void* addr) { s_arenaLo = static_cast<u8*>(addr); }
void OSSetArenaHi(void* addr) { s_arenaHi = static_cast<u8*>(addr); }

void* OSInitAlloc(void* arenaStart, void* arenaEnd, int maxHeaps)
{
    SDL_LockMutex(HeapLock());
    // The old heaps' memory is the arena's again, whatever is made of it next.
    for (int i = 0; i < s_numHeaps; i++)
        ASAN_UNPOISON_MEMORY_REGION(s_heaps[i].lo, s_heaps[i].size);
    s_numHeaps = 0;
    SDL_UnlockMutex(s_heapLock);
    return arenaStart;
}

HEAP_CODE OSHeapHandle OSCreateHeap(void* start, void* end)
{
    uintptr_t lo = (reinterpret_cast<uintptr_t>(start) + 31) & ~static_cast<uintptr_t>(31);
    uintptr_t hi = reinterpret_cast<uintptr_t>(end) & ~static_cast<uintptr_t>(31);
    SDL_LockMutex(HeapLock());
    if (s_numHeaps == kMaxHeaps || lo + kHeader >= hi) {
        SDL_UnlockMutex(s_heapLock);
        return -1;
    }
    auto* cell = reinterpret_cast<HeapCell*>(lo);
    cell->prev = cell->next = nullptr;
    cell->size = hi - lo;
    cell->used = 0;
    int n = s_numHeaps++;
    s_heaps[n] = Heap{cell, nullptr, static_cast<u32>(hi - lo), 0, 0, reinterpret_cast<const u8*>(lo)};
    ASAN_POISON_MEMORY_REGION(cell, hi - lo);
    SDL_UnlockMutex(s_heapLock);
    return n;
}

OSHeapHandle OSSetCurrentHeap(OSHeapHandle heap)
{
    OSHeapHandle prev = __OSCurrHeap;
    __OSCurrHeap = heap;
    return prev;
}

HEAP_CODE void* OSAllocFromHeap(OSHeapHandle heap, u32 size)
{
    SDL_LockMutex(HeapLock());
    if (heap < 0 || heap >= s_numHeaps)
        Port_Fatal("OSAllocFromHeap: bad heap %d", heap);
    Heap& h = s_heaps[heap];
    // 64-bit so that a size near 2^32 asks for more than any heap holds
    // instead of wrapping round to a tiny block.
    u64 need = (static_cast<u64>(size) + kHeader + 31) & ~static_cast<u64>(31);
    HeapCell* c = h.free;
    while (c && c->size < need)
        c = c->next;
    if (!c) {
        u64 largest = 0;
        for (HeapCell* f = h.free; f; f = f->next)
            largest = f->size > largest ? f->size : largest;
        u32 inUse = h.inUse, total = h.size, peak = h.peak;
        SDL_UnlockMutex(s_heapLock);
        Port_Log("OSAllocFromHeap: heap %d out of memory: %u bytes asked, %.1f of %.1f MB in use, the largest "
                 "free block %.1f MB (peak %.1f MB; ZOLT_ARENA_MB sets the game heap's size)",
                 heap, size, MB(inUse), MB(total), MB(largest), MB(peak));
        return nullptr;
    }
    Unlink(&h.free, c);
    if (c->size - need >= kMinSplit) {
        auto* rest = reinterpret_cast<HeapCell*>(reinterpret_cast<u8*>(c) + need);
        rest->size = c->size - need;
        rest->used = 0;
        PushHead(&h.free, rest);
        c->size = need;
    }
    c->used = size;
    PushHead(&h.allocated, c);
    // The whole block past its header is the caller's, as Port_HeapBlockAt tells.
    ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<u8*>(c) + kHeader, c->size - kHeader);
    u32 oldPeak = h.peak;
    h.inUse += static_cast<u32>(c->size);
    if (h.inUse > h.peak) {
        h.peak = h.inUse;
        if ((h.peak >> 20) != (oldPeak >> 20) && HeapLogOn())
            Port_Log("heap %d: peak %.1f of %.1f MB", heap, MB(h.peak), MB(h.size));
    }
    SDL_UnlockMutex(s_heapLock);
    return reinterpret_cast<u8*>(c) + kHeader;
}

HEAP_CODE void OSFreeToHeap(OSHeapHandle heap, void* ptr)
{
    if (heap < 0 || heap >= s_numHeaps)
        Port_Fatal("OSFreeToHeap: bad heap %d", heap);
    auto* c = reinterpret_cast<HeapCell*>(static_cast<u8*>(ptr) - kHeader);
    u32 payload = static_cast<u32>(c->size - kHeader);
    // The caches call back into the heap's neighbours, so they go before the lock.
    PortSwapCheck_Forget(ptr, payload);
    Port_InvalidateDisplayLists(ptr, payload);

    SDL_LockMutex(HeapLock());
    Heap& h = s_heaps[heap];
    Unlink(&h.allocated, c);
    h.inUse -= static_cast<u32>(c->size);
    c->used = 0;
    ASAN_POISON_MEMORY_REGION(ptr, c->size - kHeader);
    for (HeapCell* f = h.free; f;) {
        u8* fStart = reinterpret_cast<u8*>(f);
        u8* cStart = reinterpret_cast<u8*>(c);
        if (fStart + f->size == cStart) {
            Unlink(&h.free, f);
            f->size += c->size;
            c = f;
            f = h.free;
        } else if (cStart + c->size == fStart) {
            Unlink(&h.free, f);
            c->size += f->size;
            f = h.free;
        } else {
            f = f->next;
        }
    }
    PushHead(&h.free, c);
    SDL_UnlockMutex(s_heapLock);
}

OSHeapHandle Port_ExtraHeap()
{
    if (s_extraHeap < 0 && g_portArena) {
        u8* top = g_portArena + g_portArenaSize;
        s_extraHeap = OSCreateHeap(top - PORT_EXTRA_HEAP_SIZE, top);
    }
    return s_extraHeap;
}

u32 Port_GameHeapMB()
{
    SDL_LockMutex(HeapLock());
    int cur = __OSCurrHeap;
    u32 mb = cur >= 0 && cur < s_numHeaps ? (s_heaps[cur].size + (512u << 10)) >> 20 : 0;
    SDL_UnlockMutex(s_heapLock);
    return mb;
}

u32 Port_HeapPeak(OSHeapHandle heap)
{
    SDL_LockMutex(HeapLock());
    u32 peak = heap >= 0 && heap < s_numHeaps ? s_heaps[heap].peak : 0;
    SDL_UnlockMutex(s_heapLock);
    return peak;
}

void Port_HeapUsage(OSHeapHandle heap, u32* inUse, u32* size)
{
    SDL_LockMutex(HeapLock());
    bool ok = heap >= 0 && heap < s_numHeaps;
    *inUse = ok ? s_heaps[heap].inUse : 0;
    *size = ok ? s_heaps[heap].size : 0;
    SDL_UnlockMutex(s_heapLock);
}

HEAP_CODE int Port_HeapBlockAt(const void* p, const u8** start, const u8** end)
{
    const u8* q = static_cast<const u8*>(p);
    SDL_LockMutex(HeapLock());
    for (int i = 0; i < s_numHeaps; i++)
        for (HeapCell* c = s_heaps[i].allocated; c; c = c->next) {
            const u8* lo = reinterpret_cast<const u8*>(c) + kHeader;
            const u8* hi = reinterpret_cast<const u8*>(c) + c->size;
            if (q >= lo && q < hi) {
                *start = lo;
                *end = hi;
                SDL_UnlockMutex(s_heapLock);
                return 1;
            }
        }
    SDL_UnlockMutex(s_heapLock);
    return 0;
}

int Port_HeapFreeAt(const void* p)
{
    const u8* q = static_cast<const u8*>(p);
    int inHeap = 0;
    SDL_LockMutex(HeapLock());
    for (int i = 0; i < s_numHeaps && !inHeap; i++)
        inHeap = q >= s_heaps[i].lo && q < s_heaps[i].lo + s_heaps[i].size;
    SDL_UnlockMutex(s_heapLock);
    const u8 *lo, *hi;
    return inHeap && !Port_HeapBlockAt(p, &lo, &hi);
}
