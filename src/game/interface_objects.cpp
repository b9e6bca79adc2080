// interface_objects.cpp -- the shared list of interface objects and the runs
// of it that open screens hold.
#include "interface_manager.h"

InterfaceObject g_MasterInterfaceObjectList[IFACE_MAX_OBJECTS];
IfaceObjectAlloc g_objectAllocations[IFACE_MAX_ALLOCS];
u32 g_numInterfaceObjectAllocations;
u32 g_numInterfaceObjectsAllocated;

namespace {

bool FreeOrEmpty(const IfaceObjectAlloc& a) { return a.free || a.count == 0; }

// Free runs take in the free and empty records after them, so that neighbours
// given back one by one can serve a larger request.
void MergeFreeRuns()
{
    const u32 n = g_numInterfaceObjectAllocations;
    for (u32 i = 0; i + 1 < n; i++) {
        IfaceObjectAlloc& a = g_objectAllocations[i];
        if (!a.free)
            continue;
        u32 j = i + 1;
        for (; j < n && FreeOrEmpty(g_objectAllocations[j]); j++) {
            a.count += g_objectAllocations[j].count;
            g_objectAllocations[j] = IfaceObjectAlloc{};
        }
        i = j - 1;
    }
}

InterfaceObject* HandOut(u32 start)
{
    InterfaceObject* first = &g_MasterInterfaceObjectList[start];
    first->allocIndex = start;
    return first;
}

} // namespace

InterfaceObject* InterfaceManager_GetInterfaceObjects(u32 num)
{
    MergeFreeRuns();
    const u32 n = g_numInterfaceObjectAllocations;
    for (u32 i = 0; i < n; i++) {
        IfaceObjectAlloc& a = g_objectAllocations[i];
        if (!a.free || a.count < num)
            continue;
        a.free = 0;
        if (i + 1 < n && FreeOrEmpty(g_objectAllocations[i + 1])) {
            g_objectAllocations[i + 1] = IfaceObjectAlloc{a.start + num, a.count - num, 1};
            a.count = num;
        }
        return HandOut(a.start);
    }
    if (n >= IFACE_MAX_ALLOCS || u64(num) + n > 500 || u64(g_numInterfaceObjectsAllocated) + num > IFACE_MAX_OBJECTS)
        return nullptr;
    const u32 start = g_numInterfaceObjectsAllocated;
    g_objectAllocations[n] = IfaceObjectAlloc{start, num, 0};
    g_numInterfaceObjectAllocations = n + 1;
    g_numInterfaceObjectsAllocated += num;
    return HandOut(start);
}

void InterfaceManager_ReturnInterfaceObjects(InterfaceObject* first)
{
    if (!first)
        return;
    const u32 start = first->allocIndex;
    first->allocIndex = u32(-1);
    u32 i = g_numInterfaceObjectAllocations;
    while (i > 0 && !(g_objectAllocations[i - 1].start == start && !FreeOrEmpty(g_objectAllocations[i - 1])))
        i--;
    if (i == 0)
        return;
    IfaceObjectAlloc& a = g_objectAllocations[i - 1];
    for (u32 k = i; k < g_numInterfaceObjectAllocations; k++)
        if (!FreeOrEmpty(g_objectAllocations[k])) {
            a.free = 1;
            return;
        }
    // The last run in use: it and the free runs about it leave the top.
    g_numInterfaceObjectsAllocated = a.start;
    for (u32 k = i - 1; k < g_numInterfaceObjectAllocations; k++)
        g_objectAllocations[k] = IfaceObjectAlloc{};
    g_numInterfaceObjectAllocations = i - 1;
    while (g_numInterfaceObjectAllocations > 0) {
        IfaceObjectAlloc& below = g_objectAllocations[g_numInterfaceObjectAllocations - 1];
        if (!FreeOrEmpty(below))
            break;
        if (below.count)
            g_numInterfaceObjectsAllocated = below.start;
        below = IfaceObjectAlloc{};
        g_numInterfaceObjectAllocations--;
    }
}
