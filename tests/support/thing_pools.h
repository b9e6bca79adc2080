// thing_pools.h -- a thing pool spent as a crowded level spends it: its free
// slots taken until the few asked for remain, so the next creation of that
// kind meets a full pool. The slots come back with the thing manager's init.
#pragma once

#include "thing_manager.h"

namespace TestEnv {

/** Takes free slots of pool `type` until `leave` remain; answers how many it took. */
inline u32 SpendPool(s32 type, u32 leave = 0)
{
    u32 free = 0;
    for (u32 h = g_thingManager_VORDA.freeList[type].head; h; h = Port_Resolve<Thing>(h)->next)
        free++;
    u32 taken = 0;
    while (free - taken > leave && ThingManager_Alloc(type))
        taken++;
    return taken;
}

} // namespace TestEnv
