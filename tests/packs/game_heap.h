// Pack and file-layer tests run game code on a game heap over the shared test
// arena, made once per program as the start-up makes it.
#pragma once

#include "port.h"
#include "sdk_os.h"
#include "test_arena.h"

inline void EnsureGameHeap()
{
    static bool s_made = false;
    if (s_made)
        return;
    TestEnv::EnsureArena();
    OSInit();
    u8* lo = static_cast<u8*>(OSInitAlloc(OSGetArenaLo(), OSGetArenaHi(), 1));
    u8* hi = static_cast<u8*>(OSGetArenaHi());
    OSSetCurrentHeap(OSCreateHeap(lo, hi));
    OSSetArenaLo(hi);
    s_made = true;
}
