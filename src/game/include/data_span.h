// data_span.h -- reads of pack arrays kept inside the heap block that holds
// the record naming them, so a wrong count or handle in outside data cannot
// reach past the block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "port.h"
#include "sdk_os.h"

struct DataSpan {
    const u8* lo = nullptr; // null: the record lies outside every heap and its arrays are trusted
    const u8* hi = nullptr;
};

/**
 * The heap block holding `p`; a span of no bytes at `p` when `p` lies in a
 * heap but in no live block (what freed blocks left there is no record); an
 * unbounded span when no heap holds it.
 */
inline DataSpan DataSpan_Of(const void* p)
{
    DataSpan s;
    if (p && !Port_HeapBlockAt(p, &s.lo, &s.hi))
        s.lo = s.hi = Port_HeapFreeAt(p) ? static_cast<const u8*>(p) : nullptr;
    return s;
}

/** The bytes [p, p + bytes) lie in the span (always, when it is unbounded). */
inline bool DataSpan_Holds(const DataSpan& s, const void* p, size_t bytes)
{
    if (!s.lo)
        return p != nullptr;
    const u8* b = static_cast<const u8*>(p);
    return b >= s.lo && b <= s.hi && bytes <= size_t(s.hi - b);
}

/**
 * Records the program builds for screens out of pack records (the menu
 * patcher's copies in static storage, the carousel's blocks of the extra heap)
 * lie outside the screen's pack; pack words may name them once their storage
 * is listed here. Storage must live for the program's life.
 */
void DataSpan_AddBuilt(const void* lo, size_t bytes);
/** The bytes at handle `h` (a registered global or an arena address) when `count` records of `size` lie whole and aligned in one built span; else null. */
const void* DataSpan_Built(u32 h, size_t count, size_t size, size_t align);
/** The start of the built span that holds the byte at `p`; null when none does. */
const void* DataSpan_BuiltStart(const void* p);

/** The zero-terminated text at handle `h` when it lies whole in one built span; else null. */
const char* DataSpan_BuiltText(u32 h);

/**
 * Whether the `bytes` at `p`, which handle `h` stands for, stay inside the
 * built span the handle resolves into: for a registry handle the span holding
 * the pointer it was issued for (the handle reaches up to 4095 bytes past
 * that pointer, so `p` may already lie beyond the span), else the span
 * holding `p`. True when the handle resolves into no built span.
 */
bool DataSpan_InBuilt(u32 h, const void* p, size_t bytes);

/** The bytes from `p` to the end of the heap block or built span holding it; `most` when neither holds it. */
size_t DataSpan_Room(const void* p, size_t most);

/**
 * `count` T at handle `h`, or null when the handle is null, names memory
 * outside the span or is not aligned for T. In a bounded span only arena
 * handles are taken, so no stray word can make the handle lookup fail. In an
 * unbounded one, records that a handle names in built storage still lie
 * whole inside it.
 */
template <class T> inline const T* DataSpan_At(const DataSpan& s, u32 h, size_t count)
{
    if (!h)
        return nullptr;
    const void* p;
    if (s.lo) {
        const u32 off = h - PORT_ARENA_BASE;
        if (h < PORT_ARENA_BASE || off >= g_portArenaSize)
            return nullptr;
        p = g_portArena + off;
    } else {
        // Unbounded reads still come from outside data: a word that was never
        // issued as a handle names nothing rather than stopping the game.
        const u32 off = h - PORT_ARENA_BASE;
        const bool inArena = h >= PORT_ARENA_BASE && off < g_portArenaSize;
        p = inArena ? g_portArena + off : Port_RegistryFind(h);
        if (!p || (inArena && (count > SIZE_MAX / sizeof(T) || count * sizeof(T) > g_portArenaSize - off)))
            return nullptr;
    }
    if (reinterpret_cast<uintptr_t>(p) % alignof(T) != 0 || count > SIZE_MAX / sizeof(T) ||
        !DataSpan_Holds(s, p, count * sizeof(T)) || (!s.lo && !DataSpan_InBuilt(h, p, count * sizeof(T))))
        return nullptr;
    return static_cast<const T*>(p);
}

/**
 * The `count` T that a word of the record at `owner` names. A record in a heap
 * block is pack data, and a pack word names only pack data: the records must
 * lie whole in one heap block (the owner's own pack, or a share pack the
 * loader pointed the word into), never in memory outside the game heap. The
 * words of a record outside every heap (one the program built) are looked up
 * unbounded; those of a record in a heap but in no live block name nothing.
 */
template <class T> inline const T* DataSpan_Word(const void* owner, u32 h, size_t count = 1)
{
    const DataSpan from = DataSpan_Of(owner);
    if (!from.lo)
        return DataSpan_At<T>(from, h, count);
    if (from.lo == from.hi)
        return nullptr; // left by a freed block: its words name nothing
    if (const T* p = DataSpan_At<T>(from, h, count))
        return p;
    const u32 off = h - PORT_ARENA_BASE;
    if (h < PORT_ARENA_BASE)
        return static_cast<const T*>(DataSpan_Built(h, count, sizeof(T), alignof(T)));
    if (off >= g_portArenaSize)
        return nullptr;
    const DataSpan to = DataSpan_Of(g_portArena + off);
    return to.lo ? DataSpan_At<T>(to, h, count) : nullptr;
}

/**
 * `count` T at `h` read from a record of a screen whose memory is `span`: in
 * the span, else in built storage (a patched screen's copies).
 */
template <class T> inline const T* DataSpan_Near(const DataSpan& span, u32 h, size_t count)
{
    if (const T* p = DataSpan_At<T>(span, h, count))
        return p;
    return span.lo ? static_cast<const T*>(DataSpan_Built(h, count, sizeof(T), alignof(T))) : nullptr;
}

/** The T at handle `h` when the whole record lies in the heap block that holds its start; else null. */
template <class T> inline const T* DataSpan_Whole(u32 h)
{
    const T* p = DataSpan_At<T>(DataSpan{}, h, 1);
    return p && DataSpan_Holds(DataSpan_Of(p), p, sizeof(T)) ? p : nullptr;
}

// The same checks for a typed record field: the type checked is the field's,
// so a read of a field as another record does not compile.
template <class T> inline const T* DataSpan_At(const DataSpan& s, H32<T> h, size_t count)
{
    return DataSpan_At<T>(s, h.v, count);
}
template <class T> inline const T* DataSpan_Word(const void* owner, H32<T> h, size_t count = 1)
{
    return DataSpan_Word<T>(owner, h.v, count);
}
template <class T> inline const T* DataSpan_Near(const DataSpan& span, H32<T> h, size_t count)
{
    return DataSpan_Near<T>(span, h.v, count);
}
template <class T> inline const T* DataSpan_Whole(H32<T> h) { return DataSpan_Whole<T>(h.v); }
