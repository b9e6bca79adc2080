// port.cpp -- the arena and the handle registry, logging, fatal errors and
// the run-wide settings every component reads.
#include "port.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <new>
#include <sys/mman.h>

u8* g_portArena = nullptr;
u32 g_portArenaSize = 0;

// ---------------------------------------------------------------------------
// Handle registry. Start-up table fillers register function pointers before
// main, so everything here is constant-initialised and works before
// Port_InitHandles creates the lock (SDL treats a null mutex as a no-op).
//
// Lookups take no lock. Entries live in chunks that never move, and an entry
// is written before the count that makes it visible; the hash table is built
// whole and then published, and a table it replaces is kept, since a reader
// may still be probing it. Writers take s_handleLock.

namespace {

constexpr u32 kRegistryMax = 0x7F000;  // entries; (index + 4096) << 12 stays below 2^31
constexpr u32 kRegistryBias = 4096;    // keeps registry handles at or above 0x01000000
constexpr u32 kChunkShift = 12;
constexpr u32 kChunkSize = 1u << kChunkShift;
constexpr u32 kChunkCount = (kRegistryMax + kChunkSize - 1) / kChunkSize;

struct HashTable {
    u32 cap;                  // a power of two
    std::atomic<u32>* slots;  // 0 empty, else entry index + 1
    HashTable* replaced;      // the smaller table this one took over from
};

SDL_Mutex* s_handleLock = nullptr;
const void** s_handleChunks[kChunkCount];
std::atomic<u32> s_handleCount{0};
std::atomic<HashTable*> s_hash{nullptr};

u32 HashPtr(const void* p, u32 cap)
{
    u64 x = reinterpret_cast<uintptr_t>(p);
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    return static_cast<u32>(x & (cap - 1));
}

const void* Entry(u32 index)
{
    return s_handleChunks[index >> kChunkShift][index & (kChunkSize - 1)];
}

void HashInsert(HashTable* t, u32 index)
{
    u32 slot = HashPtr(Entry(index), t->cap);
    while (t->slots[slot].load(std::memory_order_relaxed) != 0)
        slot = (slot + 1) & (t->cap - 1);
    t->slots[slot].store(index + 1, std::memory_order_release);
}

u32 HandleOf(u32 index) { return (index + kRegistryBias) << 12; }

// The index of p, or kRegistryMax when it is not registered (yet).
u32 Find(const HashTable* t, const void* p)
{
    if (!t)
        return kRegistryMax;
    for (u32 slot = HashPtr(p, t->cap);; slot = (slot + 1) & (t->cap - 1)) {
        const u32 v = t->slots[slot].load(std::memory_order_acquire);
        if (v == 0)
            return kRegistryMax;
        if (Entry(v - 1) == p)
            return v - 1;
    }
}

} // namespace

u32 Port_PtrToHandleSlow(const void* p)
{
    u32 index = Find(s_hash.load(std::memory_order_acquire), p);
    if (index != kRegistryMax)
        return HandleOf(index);

    SDL_LockMutex(s_handleLock);
    HashTable* table = s_hash.load(std::memory_order_relaxed);
    index = Find(table, p); // another thread may have registered it meanwhile
    if (index != kRegistryMax) {
        SDL_UnlockMutex(s_handleLock);
        return HandleOf(index);
    }
    const u32 count = s_handleCount.load(std::memory_order_relaxed);
    if (count >= kRegistryMax)
        Port_Fatal("handle registry full (%u entries); a stack or temporary pointer is probably being "
                   "stored in a 32-bit slot",
                   count);
    index = count;
    const void**& chunk = s_handleChunks[index >> kChunkShift];
    if (!chunk) {
        chunk = static_cast<const void**>(calloc(kChunkSize, sizeof(*chunk)));
        if (!chunk)
            Port_Fatal("handle registry: out of memory");
    }
    chunk[index & (kChunkSize - 1)] = p;
    s_handleCount.store(count + 1, std::memory_order_release);
    if (!table || table->cap < 2 * (count + 1)) {
        HashTable* grown = new (std::nothrow) HashTable;
        const u32 cap = table ? table->cap * 2 : 4096;
        std::atomic<u32>* slots = grown ? new (std::nothrow) std::atomic<u32>[cap]() : nullptr;
        if (!slots)
            Port_Fatal("handle registry: out of memory");
        *grown = {cap, slots, table};
        for (u32 i = 0; i < count; i++)
            HashInsert(grown, i);
        HashInsert(grown, index);
        s_hash.store(grown, std::memory_order_release);
    } else {
        HashInsert(table, index);
    }
    SDL_UnlockMutex(s_handleLock);
    return HandleOf(index);
}

void* Port_RegistryFind(u32 h)
{
    if (h > 0xFFFFFF) {
        const u32 index = (h - 0x1000000) >> 12;
        if (index < s_handleCount.load(std::memory_order_acquire))
            return const_cast<u8*>(static_cast<const u8*>(Entry(index))) + (h & 0xFFF);
    }
    return nullptr;
}

void Port_BadHandle(u32 h)
{
    Port_Fatal("bad handle 0x%08X", h);
}

void* Port_MapZeroed(size_t bytes)
{
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void Port_InitHandles(u32 arenaSize)
{
    if (!s_handleLock)
        s_handleLock = SDL_CreateMutex();
    size_t total = static_cast<size_t>(arenaSize) + PORT_EXTRA_HEAP_SIZE;
    // Arena handles are the top half of the 32-bit space; nothing larger can be addressed.
    // From the C heap, where a leak checker sees what it points to: the game's
    // records in it hold the host's open files.
    void* block = total <= PORT_ARENA_BASE ? calloc(1, total + 64) : nullptr;
    if (!block)
        Port_Fatal("could not allocate %u MB game arena", arenaSize >> 20);
    uintptr_t base = (reinterpret_cast<uintptr_t>(block) + 63) & ~static_cast<uintptr_t>(63);
    g_portArena = reinterpret_cast<u8*>(base);
    g_portArenaSize = static_cast<u32>(total);
}

// ---------------------------------------------------------------------------
// Logging and fatal errors.

void Port_Log(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    SDL_LogMessageV(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_INFO, fmt, ap);
    va_end(ap);
}

namespace {
constexpr int kTodoMemory = 256;
const char* s_todoSeen[kTodoMemory];
int s_todoCount = 0;
} // namespace

void Port_Todo(const char* func, const char* what)
{
    for (int i = 0; i < s_todoCount; i++)
        if (s_todoSeen[i] == what)
            return;
    if (s_todoCount < kTodoMemory)
        s_todoSeen[s_todoCount++] = what;
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "TODO %s: %s", func, what);
}

namespace {
// Formats the message into `message` (longer text is cut) and logs it.
void LogCritical(char (&message)[1024], const char* fmt, va_list ap)
{
    vsnprintf(message, sizeof message, fmt, ap);
    SDL_LogCritical(SDL_LOG_CATEGORY_APPLICATION, "%s", message);
}

void ShowError(const char* message)
{
    if (!Port_Env("ZOLT_NO_DIALOG"))
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Fenn Racer: Skarn Dash", message, nullptr);
}
} // namespace

void Port_Fatal(const char* fmt, ...)
{
    char message[1024];
    va_list ap;
    va_start(ap, fmt);
    LogCritical(message, fmt, ap);
    va_end(ap);

    void* frames[24];
    int n = backtrace(frames, 24);
    if (n >= 2)
        for (int i = 1; i < n; i++)
            SDL_LogCritical(SDL_LOG_CATEGORY_APPLICATION, "  at %p", frames[i]);

    ShowError(message);
    abort();
}

void Port_EndRun(const char* fmt, ...)
{
    char message[1024];
    va_list ap;
    va_start(ap, fmt);
    LogCritical(message, fmt, ap);
    va_end(ap);
    ShowError(message);
    exit(1);
}

// ---------------------------------------------------------------------------
// Preference folder and run-wide switches.

const char* Port_Env(const char* name) { return getenv(name); }

bool Port_ParseInt(const char* s, int* out)
{
    if (!*s || isspace(static_cast<unsigned char>(*s)))
        return false;
    char* end = nullptr;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (*end || errno || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = static_cast<int>(v);
    return true;
}

int Port_NameCmpN(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        int x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x += 32;
        if (y >= 'A' && y <= 'Z')
            y += 32;
        if (x != y || x == 0)
            return x - y;
    }
    return 0;
}

int Port_NameCmp(const char* a, const char* b) { return Port_NameCmpN(a, b, SIZE_MAX); }

char* Port_PrefPath()
{
    const char* dir = Port_Env("ZOLT_PREF_DIR");
    if (dir && *dir) {
        size_t len = strlen(dir);
        bool sep = dir[len - 1] == '/' || dir[len - 1] == '\\';
        char* path = static_cast<char*>(SDL_malloc(len + 2));
        if (!path)
            return nullptr;
        memcpy(path, dir, len);
        if (!sep)
            path[len++] = '/';
        path[len] = '\0';
        if (!SDL_CreateDirectory(path))
            Port_Log("ZOLT_PREF_DIR=%s: %s", dir, SDL_GetError());
        return path;
    }
    return SDL_GetPrefPath("ZOLT-SDL", "FennRacerSkarnDash");
}

int Port_Deterministic()
{
    static int s_deterministic = -1;
    if (s_deterministic < 0)
        s_deterministic = Port_Env("ZOLT_DETERMINISTIC") ? 1 : 0;
    return s_deterministic;
}

int Port_AllCheats()
{
    static int s_cheats = -1;
    if (s_cheats < 0)
        s_cheats = Port_Env("ZOLT_CHEATS") ? 1 : 0;
    return s_cheats;
}

u32 Port_Seed(u32 fallback)
{
    if (const char* v = Port_Env("ZOLT_SEED"))
        return static_cast<u32>(strtoul(v, nullptr, 0));
    return Port_Deterministic() ? 1 : fallback;
}

u32 Port_FixedStepUs()
{
    static bool s_known = false;
    static u32 s_step = 0;
    if (s_known)
        return s_step;
    s_known = true;
    if (const char* v = Port_Env("ZOLT_FIXEDSTEP")) {
        long us = strtol(v, nullptr, 0);
        if (us >= 0 && us <= 34000) {
            s_step = static_cast<u32>(us);
            return s_step;
        }
        Port_Log("ZOLT_FIXEDSTEP=%s: not 0-34000 us, using %s", v,
                 Port_Deterministic() ? "16667" : "the real clock");
    }
    s_step = Port_Deterministic() ? 16667 : 0;
    return s_step;
}

// ---------------------------------------------------------------------------
// Byte order and the console's random generator.

// Pack data is not always aligned to its element size, hence the copies.
void Port_SwapArray16(void* p, u32 count)
{
    u8* b = static_cast<u8*>(p);
    for (u32 i = 0; i < count; i++, b += 2) {
        u16 v;
        memcpy(&v, b, 2);
        v = Port_Swap16(v);
        memcpy(b, &v, 2);
    }
}

void Port_SwapArray32(void* p, u32 count)
{
    u8* b = static_cast<u8*>(p);
    for (u32 i = 0; i < count; i++, b += 4) {
        u32 v;
        memcpy(&v, b, 4);
        v = Port_Swap32(v);
        memcpy(b, &v, 4);
    }
}

static u32 s_randNext = 1;

int Port_Rand()
{
    s_randNext = s_randNext * 1103515245u + 12345u;
    return static_cast<int>((s_randNext >> 16) & 0x7FFF);
}

void Port_SRand(u32 seed) { s_randNext = seed; }
