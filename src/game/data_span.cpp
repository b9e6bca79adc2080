// data_span.cpp -- the list of built storage that pack words may name.
#include "data_span.h"

#include <cstring>

namespace {

// hi is one past the last byte, so hi - lo is the length of the span.
struct Built {
    const u8* lo;
    const u8* hi;
};
constexpr u32 kMaxBuilt = 64;
Built s_built[kMaxBuilt];
u32 s_numBuilt;

// The range is half-open: a pointer equal to hi is outside that span. A null b skips the loop and
// finds nothing.
const Built* Holding(const u8* b)
{
    for (u32 i = 0; b && i < s_numBuilt; i++)
        if (b >= s_built[i].lo && b < s_built[i].hi)
            return &s_built[i];
    return nullptr;
}

} // namespace

void DataSpan_AddBuilt(const void* lo, size_t bytes)
{
    const u8* b = static_cast<const u8*>(lo);
    // The length is compared with hi - b, taken after b <= hi, so it cannot go negative. In a
    // 0x100-byte span, 0x80 bytes from offset 0x80 are already covered, while 0x81 bytes need a
    // new entry.
    for (u32 i = 0; i < s_numBuilt; i++)
        if (b >= s_built[i].lo && b <= s_built[i].hi && bytes <= size_t(s_built[i].hi - b))
            return; // already inside a listed span
    if (s_numBuilt == kMaxBuilt)
        Port_Fatal("DataSpan_AddBuilt: more than %u built spans", kMaxBuilt);
    s_built[s_numBuilt++] = Built{b, b + bytes};
}

const void* DataSpan_Built(u32 h, size_t count, size_t size, size_t align)
{
    if (!h || s_numBuilt == 0)
        return nullptr;
    // Built storage is a registered global or a block of a heap in the arena.
    const u32 off = h - PORT_ARENA_BASE;
    // The registry test comes first because off is unsigned and wraps for a handle below the base.
    const u8* p = h < PORT_ARENA_BASE ? static_cast<const u8*>(Port_RegistryFind(h))
                  : off < g_portArenaSize ? g_portArena + off
                                          : nullptr;
    // The division keeps count * size from wrapping in the loop below; a size of 0 skips it.
    if (!p || reinterpret_cast<uintptr_t>(p) % align != 0 || (size && count > SIZE_MAX / size))
        return nullptr;
    for (u32 i = 0; i < s_numBuilt; i++)
        if (p >= s_built[i].lo && p <= s_built[i].hi && count * size <= size_t(s_built[i].hi - p))
            return p;
    return nullptr;
}

const void* DataSpan_BuiltStart(const void* p)
{
    const Built* span = Holding(static_cast<const u8*>(p));
    return span ? span->lo : nullptr;
}

// The handle's span takes precedence over the one around p, so a p that has strayed into a
// neighbouring span fails. When no span matches either way, the answer is true.
bool DataSpan_InBuilt(u32 h, const void* p, size_t bytes)
{
    if (s_numBuilt == 0)
        return true;
    const u8* b = static_cast<const u8*>(p);
    // A registry handle is its pointer's handle plus an offset in its low 12 bits.
    const Built* span = h < PORT_ARENA_BASE ? Holding(static_cast<const u8*>(Port_RegistryFind(h & ~0xFFFu))) : nullptr;
    if (!span)
        span = Holding(b);
    return !span || (b >= span->lo && b <= span->hi && bytes <= size_t(span->hi - b));
}

size_t DataSpan_Room(const void* p, size_t most)
{
    const u8* b = static_cast<const u8*>(p);
    const DataSpan block = DataSpan_Of(p);
    if (block.lo)
        return size_t(block.hi - b);
    const Built* span = Holding(b);
    return span ? size_t(span->hi - b) : most;
}

const char* DataSpan_BuiltText(u32 h)
{
    // Asking for one byte rules out a pointer at hi, so memchr has at least one byte to search.
    const char* s = static_cast<const char*>(DataSpan_Built(h, 1, 1, 1));
    for (u32 i = 0; s && i < s_numBuilt; i++) {
        const u8* b = reinterpret_cast<const u8*>(s);
        if (b >= s_built[i].lo && b < s_built[i].hi)
            return memchr(s, 0, size_t(s_built[i].hi - b)) ? s : nullptr;
    }
    return nullptr;
}
