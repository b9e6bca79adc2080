// port_mix_sounds.cpp -- the store of a pack's replacement sounds: what mods
// (and a mixed build) hand in while the pack loads, placed as one block that
// the pack's sound records are pointed into before the sounds are made.
//
// Everything is per thread: a pack loading on the loading thread and one on
// the main thread each have their own replacements.
#include <cstdlib>
#include <cstring>

#include "game_main.h"
#include "pack_hooks.h"
#include "port_services.h"

namespace {

struct NewSfx {
    void* pcm; // 16-bit samples (general heap), null: no replacement
    u32 length, loop, rate;
};

thread_local NewSfx* s_sfx;
thread_local u32 s_numSfx;
thread_local u8* s_sfxBlock;

constexpr u32 kMaxSounds = 65536;
constexpr u64 kMaxBlock = 0x0FFFFFFF;

u64 Rounded32(u64 n) { return (n + 31) & ~u64(31); }

void Put32(u8* p, u32 v) { memcpy(p, &v, 4); }

} // namespace

void PortMix_SFXSet(u32 index, u32 count, void* pcm, u32 length, u32 loop, u32 rate)
{
    if (!s_sfx && count >= 1 && count <= kMaxSounds) {
        s_sfx = static_cast<NewSfx*>(calloc(count, sizeof(NewSfx)));
        s_numSfx = s_sfx ? count : 0;
    }
    if (index >= s_numSfx) {
        free(pcm);
        return;
    }
    NewSfx& e = s_sfx[index];
    free(e.pcm);
    e = NewSfx{pcm, length, loop, rate};
}

u32 PortMix_SFXLength(u32 index) { return index < s_numSfx && s_sfx[index].pcm ? s_sfx[index].length : 0; }

void PortMix_SFXFill(u32 index, void* desc, void* out)
{
    if (index >= s_numSfx || !s_sfx[index].pcm)
        return;
    const NewSfx& e = s_sfx[index];
    u8* o = static_cast<u8*>(out);
    memcpy(o, e.pcm, e.length);
    memset(o + e.length, 0, 32);
    u8* d = static_cast<u8*>(desc);
    Put32(d, Port_PtrToHandle(o));
    Qdl_NoteSlot(d);
    Put32(d + 4, e.length);
    Put32(d + 8, e.loop);
    Put32(d + 12, e.rate);
    d[16] = 0;
    d[17] = 16;
}

u32 PortMix_SFX(u32 format, void* desc, u32 count)
{
    if (format == PACK_RELEASE_PS2 || !s_sfx)
        return 0;
    const u32 n = count < s_numSfx ? count : s_numSfx;
    u64 sum = 0;
    for (u32 i = 0; i < n && sum <= kMaxBlock; i++)
        if (s_sfx[i].pcm)
            sum += Rounded32(s_sfx[i].length) + 32;
    if (sum > kMaxBlock) {
        Port_Log("mix: a pack's replaced sounds need more than %u MB: kept the base's", 256u);
        return 0;
    }
    if (sum == 0)
        return 0;
    s_sfxBlock = static_cast<u8*>(Allocate(u32(sum + 32), 0, "replaced sounds"));
    Qdl_NoteBlock(3, s_sfxBlock, u32(sum + 32));
    u8* at = reinterpret_cast<u8*>(Rounded32(reinterpret_cast<uintptr_t>(s_sfxBlock)));
    for (u32 i = 0; i < n; i++) {
        if (!s_sfx[i].pcm)
            continue;
        PortMix_SFXFill(i, static_cast<u8*>(desc) + 32 * size_t(i), at);
        at += Rounded32(s_sfx[i].length) + 32;
    }
    return u32(sum);
}

void PortMix_SFXDone()
{
    if (s_sfxBlock) {
        // The sound layer has copied the samples by now.
        Qdl_BlockDone(s_sfxBlock);
        Deallocate(s_sfxBlock);
        s_sfxBlock = nullptr;
    }
    for (u32 i = 0; i < s_numSfx; i++)
        free(s_sfx[i].pcm);
    free(s_sfx);
    s_sfx = nullptr;
    s_numSfx = 0;
}
