// port.h -- the platform layer's face to the game: console types, 32-bit
// handles into the arena, logging, fatal errors and run-wide settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;
typedef float f32;
typedef double f64;
typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#if defined(__GNUC__)
#define PORT_PRINTF(a, b) __attribute__((format(printf, a, b)))
#define PORT_NORETURN __attribute__((noreturn))
#define PORT_PURE __attribute__((pure))
#else
#define PORT_PURE
#define PORT_PRINTF(a, b)
#define PORT_NORETURN
#endif

// ---------------------------------------------------------------------------
// Handles. A record field that held a pointer on the console holds a u32:
// 0 is null, [0x80000000, 0x80000000 + g_portArenaSize) an arena offset,
// [0x01000000, 0x80000000) a registry handle; anything else is fatal.

extern u8* g_portArena;
extern u32 g_portArenaSize;

constexpr u32 PORT_ARENA_BASE = 0x80000000u;
constexpr u32 PORT_EXTRA_HEAP_SIZE = 0x2000000u; // 32 MB on top of the configured arena

/**
 * The registry handle of a host pointer outside the arena, registering it when
 * new: (index + 4096) << 12. Entries are never removed, so one pointer keeps
 * one handle; a handle plus 0..4095 addresses the bytes after the pointer.
 * Fatal when the registry is full (520,192 entries).
 * \threadsafety Any thread; works before Port_InitHandles.
 */
u32 Port_PtrToHandleSlow(const void* p);
/**
 * The pointer of a registry handle, or null for a value never issued.
 * \threadsafety Any thread; takes no lock.
 */
// Pure (an issued handle always answers the same pointer), so callers keep
// the arena's base and size in registers across it.
PORT_PURE void* Port_RegistryFind(u32 h);
/** Fatal "bad handle 0x%08X". */
PORT_NORETURN void Port_BadHandle(u32 h);

/** The pointer of a registry handle; fatal "bad handle 0x%08X" for anything never issued. */
inline void* Port_HandleToPtrSlow(u32 h)
{
    // Registered pointers are never null, so null is the one answer that means no entry.
    void* p = Port_RegistryFind(h);
    if (!p) [[unlikely]]
        Port_BadHandle(h);
    return p;
}

/** The handle of a pointer: inline for the arena, the registry for anything else. */
inline u32 Port_PtrToHandle(const void* p)
{
    // One unsigned compare: below the arena wraps to a huge offset.
    uintptr_t off = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(g_portArena);
    if (off < g_portArenaSize)
        return static_cast<u32>(off) + PORT_ARENA_BASE;
    if (!p)
        return 0;
    return Port_PtrToHandleSlow(p);
}

/** The pointer a handle stands for; fatal for a value that is no handle. */
inline void* Port_HandleToPtr(u32 h)
{
    // The arena fits the top half of the handle space (it is at most 2 GB), so
    // one signed compare against its end tells arena handles, whose sign bit
    // is set, from everything else, and the pointer needs no subtraction.
    const s32 end = static_cast<s32>(PORT_ARENA_BASE + g_portArenaSize);
    if (static_cast<s32>(h) < end) [[likely]]
        return reinterpret_cast<u8*>(reinterpret_cast<uintptr_t>(g_portArena) - PORT_ARENA_BASE + h);
    if (h == 0)
        return nullptr;
    return Port_HandleToPtrSlow(h);
}

template <class T> inline T* Port_Resolve(u32 h) { return static_cast<T*>(Port_HandleToPtr(h)); }

/** A typed 32-bit handle field; records stay byte-identical on every host. */
template <class T> struct H32 {
    u32 v = 0;
    T* get() const { return Port_Resolve<T>(v); }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return v != 0; }
    static H32 From(const T* p) { return H32{Port_PtrToHandle(p)}; }
};
static_assert(sizeof(H32<int>) == 4);

/**
 * Zeroed, page-aligned memory for the life of the program (the sound RAM),
 * mapped rather than taken from the C heap: for memory that holds the game's
 * data and never a pointer of the host's, which a leak checker then has no
 * need to read at every exit. Null when the system has no room.
 */
void* Port_MapZeroed(size_t bytes);

/**
 * Allocate the arena (arenaSize plus the 32 MB extra heap) and the registry
 * lock. Fatal when the memory cannot be had.
 */
void Port_InitHandles(u32 arenaSize);

// ---------------------------------------------------------------------------
// Logging and errors.

/** One line through SDL's log, application category, information priority. */
void Port_Log(const char* fmt, ...) PORT_PRINTF(1, 2);
/** "TODO func: what" as a warning, once per distinct `what` pointer. */
void Port_Todo(const char* func, const char* what);
/**
 * Logs the message with the call stack, shows a message box unless
 * ZOLT_NO_DIALOG, aborts: for the program's own faults, where a core dump is
 * what a developer wants.
 */
PORT_NORETURN void Port_Fatal(const char* fmt, ...) PORT_PRINTF(1, 2);
/**
 * Logs the message, shows it in a message box unless ZOLT_NO_DIALOG and exits
 * with status 1 (exit handlers run): for what the user can mend, such as game
 * data that are missing or damaged, where a call stack helps nobody.
 */
PORT_NORETURN void Port_EndRun(const char* fmt, ...) PORT_PRINTF(1, 2);

// ---------------------------------------------------------------------------
// Run-wide settings read from the environment once.

/**
 * The value of a ZOLT_ switch, or null when unset. Reads the process's own
 * environment, never SDL's copy of it: a switch set after SDL started (tests,
 * child runs) is seen.
 */
const char* Port_Env(const char* name);

/** A whole decimal integer that fits 32 bits, with nothing before or after it. */
bool Port_ParseInt(const char* s, int* out);

/**
 * Names compared with ASCII letters folded and every other byte as it is, as
 * the disc image's file table compares them: 0 when equal, like strcmp.
 */
int Port_NameCmp(const char* a, const char* b);
/** Port_NameCmp over at most n bytes. */
int Port_NameCmpN(const char* a, const char* b, size_t n);

/** The preference folder, ending in a separator; free with SDL_free. Null when none can be made. */
char* Port_PrefPath();
/** Seed for the game's random generator: ZOLT_SEED, 1 when deterministic, else fallback. */
u32 Port_Seed(u32 fallback);
/** Fixed game step in microseconds; 0 means the real clock. */
u32 Port_FixedStepUs();
/** 1 when ZOLT_DETERMINISTIC is set. */
int Port_Deterministic();
/** 1 when ZOLT_CHEATS is set. */
int Port_AllCheats();

// ---------------------------------------------------------------------------
// Floats from data as integers.

/**
 * `v` as an integer of type I, truncated toward zero. Data may hold any
 * float, and converting one past I's range is undefined: NaN gives 0 and
 * values past the range give its nearest end.
 */
template <class I> constexpr I Port_FloatToInt(f64 v)
{
    static_assert(std::is_integral_v<I>);
    constexpr f64 lo = f64(std::numeric_limits<I>::min());
    constexpr f64 above = (f64(std::numeric_limits<I>::max() / 2) + 1.0) * 2.0; // 2^bits, exact
    if (!(v == v))
        return 0;
    if (v <= lo)
        return std::numeric_limits<I>::min();
    if (v >= above)
        return std::numeric_limits<I>::max();
    return I(v);
}

// ---------------------------------------------------------------------------
// Byte order, the converter's check hooks and the console's LCG.

void Port_SwapArray16(void* p, u32 count);
void Port_SwapArray32(void* p, u32 count);
inline u16 Port_Swap16(u16 v) { return static_cast<u16>((v >> 8) | (v << 8)); }
inline u32 Port_Swap32(u32 v) { return __builtin_bswap32(v); }

/** Takes the converter's claim map of a pack (allocated with malloc) and frees it. */
void PortSwapCheck_Register(void* base, u32 size, u8* claim, const char* pack, s32 packType);
/** Drops every check record overlapping [p, p + size); called for each freed heap block. */
void PortSwapCheck_Forget(const void* p, u32 size);

/** ANSI linear congruential generator, 0..32767; callers hold the giant lock. */
int Port_Rand();
void Port_SRand(u32 seed);

// ---------------------------------------------------------------------------
// Freed memory: drops every display list, mesh and texture built from it.
void Port_InvalidateDisplayLists(const void* p, u32 size);

// ---------------------------------------------------------------------------
// Helper threads for bulk memory work (large pack reads and relocation).

/** Disc reads at least this large are shared among the helper threads (Port_DVDReadWide). */
constexpr s32 PORT_WIDE_READ = 1 << 20;

/** Where stripe `part` of a wide read of `length` bytes in `parts` stripes starts (`length` for part == parts). */
u64 Port_WideStripe(u64 length, u32 parts, u32 part);
/** The most parts a helper job may have. */
constexpr u32 PORT_HELPER_PARTS = 32;
/** The threads a job is shared among: the caller and up to three kept helpers (1 on a single core). */
u32 Port_HelperThreads();
/** Has the helpers look for work for a short while, so a job that follows soon finds them awake. */
void Port_HelpersWake();
/**
 * Runs `fn(ctx, part)` for every part in [0, parts) (at most PORT_HELPER_PARTS)
 * on the calling thread and the helpers, and returns when all have run. Parts
 * run in any order and at once, so they must not touch the same memory; part
 * t runs on thread t when that thread is free for it, so jobs that split their
 * memory alike find it in the same cores' caches.
 *
 * \threadsafety One job at a time (the game's callers hold the giant lock).
 */
void Port_HelpersRun(u32 parts, void (*fn)(void* ctx, u32 part), void* ctx);
