// memory_manager.cpp -- all game memory comes from the one game heap; running
// out ends the program, so no caller has an out-of-memory path.
#include <cstring>

#include "game_main.h"
#include "sdk_os.h"

namespace {
bool s_allocMayFail;
} // namespace

bool Memory_SetAllocMayFail(bool on)
{
    const bool was = s_allocMayFail;
    s_allocMayFail = on;
    return was;
}

void* Allocate(u32 size, u32 flags, const char* name)
{
    (void)flags;
    (void)name;
    if (size == 0)
        return nullptr;
    void* p = OSAllocFromHeap(__OSCurrHeap, size);
    if (!p && !s_allocMayFail)
        Port_Fatal("The game ran out of memory: %u bytes asked of its %u MB heap (the log has the use). Turn off "
                   "mods that add large packs, or raise ZOLT_ARENA_MB.",
                   size, Port_GameHeapMB());
    return p;
}

void Deallocate(void* ptr)
{
    if (ptr)
        OSFreeToHeap(__OSCurrHeap, ptr);
}

void MemCpy32(void* dst, const void* src, u32 size)
{
    std::memcpy(dst, src, size);
}

void MemClr32(void* dst, u32 size)
{
    std::memset(dst, 0, size);
}

void HeapDump() {}
