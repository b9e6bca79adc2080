#include "test_arena.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "audio.h"
#include "log_capture.h"
#include "port.h"
#include "sdk_os.h"

namespace TestEnv {

void EnsureArena()
{
    static bool s_made = false;
    if (!s_made) {
        Port_InitHandles(8u << 20);
        s_made = true;
    }
}

void EnsureOS()
{
    static bool s_made = false;
    EnsureArena();
    if (!s_made) {
        OSInit();
        s_made = true;
    }
}

void EnsureGameHeap()
{
    static bool s_made = false;
    if (s_made)
        return;
    EnsureOS();
    u8* lo = static_cast<u8*>(OSInitAlloc(OSGetArenaLo(), OSGetArenaHi(), 1));
    u8* hi = static_cast<u8*>(OSGetArenaHi());
    OSSetCurrentHeap(OSCreateHeap(lo, hi));
    OSSetArenaLo(hi);
    // Sound memory and the sample table, as start-up leaves them, without the mixer thread.
    AudioVoice_Create();
    AudioVoice_Init();
    Audio_Init_();
    s_made = true;
}

void SettleGameHeap()
{
    const OSHeapHandle heap = __OSCurrHeap;
    LogCapture quiet; // the refused sizes' out-of-memory lines
    // Each free block taken whole, the largest first: a payload that fills
    // the largest block exactly is the largest any allocation can have.
    std::vector<u8*> taken;
    for (;;) {
        u32 inUse, size;
        Port_HeapUsage(heap, &inUse, &size);
        // In 32-byte units, a header included; the smallest block is two.
        u32 lo = 1, hi = (size - inUse) / 32;
        while (lo < hi) {
            const u32 mid = lo + (hi - lo + 1) / 2;
            if (void* p = OSAllocFromHeap(heap, (mid - 1) * 32)) {
                OSFreeToHeap(heap, p);
                lo = mid;
            } else {
                hi = mid - 1;
            }
        }
        if (lo < 2)
            break;
        taken.push_back(static_cast<u8*>(OSAllocFromHeap(heap, (lo - 1) * 32)));
    }
    // Freed from the top down: each goes to the head of the free list.
    std::sort(taken.begin(), taken.end(), std::greater<u8*>());
    for (u8* p : taken)
        OSFreeToHeap(heap, p);
}

} // namespace TestEnv
