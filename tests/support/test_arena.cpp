#include "test_arena.h"

#include "audio.h"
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

} // namespace TestEnv
