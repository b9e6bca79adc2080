// Fuzzes the PS2 converters. The input is four words -- a split, a texture
// count, a palette offset and a palette count -- then the data, which each
// converter gets in a fresh exact-size copy in game memory, also recorded as
// the pack's sound data: as textures (headers at the split, their pixel words
// relocated) with palettes, as sound records (their data words relocated),
// as a song bank, as a tracker module of `split` bytes followed by its bank,
// and as one ADPCM sound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_game_heap.h"
#include "pack_hooks.h"
#include "port_ps2.h"
#include "port_swap.h"

namespace {

u32 Word(const uint8_t* p)
{
    u32 v;
    memcpy(&v, p, 4);
    return v;
}

struct Copy {
    u8* p;
    u32 size;
    Copy(const uint8_t* data, u32 n) : size(n)
    {
        p = static_cast<u8*>(Allocate(n, 0, ""));
        memcpy(p, data, n);
        PortData_SoundData(p, n);
    }
    ~Copy()
    {
        PortData_SoundData(nullptr, 0);
        Deallocate(p);
    }
    void Relocate(u64 at)
    {
        if (at % 4 || at + 4 > size)
            return;
        const u32 w = Word(p + at) + Port_PtrToHandle(p);
        memcpy(p + at, &w, 4);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A bank or module may ask for more than the fuzzing heap holds: the converters take a refusal.
    static const bool started = (fuzz::StartGameHeap(), Memory_SetAllocMayFail(true), true);
    (void)started;
    if (size < 20 || size > (1u << 20))
        return 0;
    const u32 split = Word(data), numTex = Word(data + 4) % 4096, palOff = Word(data + 8),
              numPal = Word(data + 12) % 512;
    const uint8_t* body = data + 16;
    const u32 n = u32(size - 16);
    const u32 before = fuzz::HeapUsed();
    for (bool proto : {false, true}) {
        Copy c(body, n);
        for (u32 i = 0; i < numTex; i++)
            c.Relocate(u64(split) + 16 * u64(i) + 8);
        if (void* block = PortPS2_Textures(c.p, c.size, split, numTex, palOff, numPal, proto))
            Deallocate(block);
    }
    {
        Copy c(body, n);
        const u32 count = n / 32 < 256 ? n / 32 : 256;
        for (u32 i = 0; i < count; i++)
            c.Relocate(32 * u64(i));
        PortPS2_SFX(c.p, count);
        PortPS2_SFXDone();
    }
    {
        Copy c(body, n);
        PortPS2_SongBank(c.p);
        PortPS2_SongBankDone();
    }
    {
        Copy c(body, n);
        const u32 songAvail = split % (n + 1);
        PortPS2_ProtoIT(c.p, songAvail, c.p + songAvail, n - songAvail);
        PortPS2_SongBankDone();
    }
    u32 pcmLen, pcmLoop;
    free(PortPS2_DecodeSound(body, n, split, &pcmLen, &pcmLoop));
    if (fuzz::HeapUsed() != before)
        abort(); // a converter kept a block
    return 0;
}
