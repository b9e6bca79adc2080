// thing_pools.h -- a thing pool spent as a crowded level spends it: its free
// slots taken until the few asked for remain, so the next creation of that
// kind meets a full pool. The slots come back with the thing manager's init.
// And the pools as a fresh test program has them, for fixtures that make
// things without an init record.
#pragma once

#include <cstring>

#include "thing_manager.h"

namespace TestEnv {

/** Takes free slots of pool `type` until `leave` remain; answers how many it took. */
inline u32 SpendPool(s32 type, u32 leave = 0)
{
    u32 free = 0;
    for (u32 h = g_thingManager_VORDA.freeList[type].head.v; h; h = (Port_Resolve<Thing>(h)->next).v)
        free++;
    u32 taken = 0;
    while (free - taken > leave && ThingManager_Alloc(type))
        taken++;
    return taken;
}

/**
 * Releases every thing, blanks every slot and rebuilds the pools. The thing
 * manager's init keeps what a slot's last thing left in it (its data record's
 * handle among others), and a thing made without an init record keeps that
 * too: after another test in this process it would point into that test's
 * freed fixtures.
 */
inline void BlankThingPools()
{
    ThingManager_VORDA_Init();
    std::memset(static_cast<void*>(&g_thingManager_VORDA), 0, sizeof g_thingManager_VORDA);
    ThingManager_VORDA_Init();
}

} // namespace TestEnv
