// Fuzzes what the viewer's media commands read of a pack. Byte 0 even: the
// rest is a loaded song as the player holds it (a 32-bit song length, the
// song, then its instrument bank), walked and listed as "sounds" does. Byte 0
// odd: the rest is a pack's data placed at the very end of the arena, byte 1
// its release, byte 2 its texture count and the next 32 bits where its
// texture headers start; the headers are registered as the loader does and
// described as "textures" does. The game heap must come back to where it was.
#include <cstdlib>
#include <cstring>

#include "data_pack.h"
#include "fuzz_game_heap.h"
#include "game_main.h"
#include "jsonc.h"
#include "port_viewer_local.h"
#include "textures.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The arena's last 5 MB stay out of the heap: the pack inputs go there.
    fuzz::StartGameHeap(5u << 20);
    return 0;
}

namespace {

void Song(const u8* data, size_t size)
{
    if (size < 5)
        return;
    u32 songLen;
    memcpy(&songLen, data + 1, 4);
    const size_t body = size - 5;
    if (songLen > body)
        songLen = u32(body);
    // Copies of their own, so a read past either runs off its allocation.
    u8* song = static_cast<u8*>(malloc(songLen ? songLen : 1));
    u8* bank = static_cast<u8*>(malloc(body - songLen ? body - songLen : 1));
    memcpy(song, data + 5, songLen);
    memcpy(bank, data + 5 + songLen, body - songLen);
    DataPack dp{};
    dp.portFormat = data[0] >> 1 & 3;
    JsonWriter w;
    Jw_Init(&w);
    Jw_BeginObject(&w, nullptr, 0);
    Viewer_WriteSong(&w, &dp, song, songLen, bank, u32(body - songLen), false, 0);
    Jw_EndObject(&w);
    Jw_Free(&w);
    free(song);
    free(bank);
}

void Textures(const u8* data, size_t size)
{
    if (size < 7 || size > (4u << 20))
        return;
    const u32 count = data[2] & 15;
    u32 offset;
    memcpy(&offset, data + 3, 4);
    const size_t packSize = size - 7;
    u8* pack = g_portArena + g_portArenaSize - packSize;
    memcpy(pack, data + 7, packSize);
    const u32 begin = Port_PtrToHandle(pack), end = begin + u32(packSize);

    DataPack dp{};
    dp.base = H32<u8>{begin};
    dp.dataSize = u32(packSize);
    dp.portFormat = data[1] % 3;
    dp.numTextures = count;
    dp.textureData = begin + offset % u32(packSize + 64);
    u16* ids = static_cast<u16*>(Allocate(2 * (count + 1), 0, "fuzz texture ids"));
    dp.textureIDs = H32<u16>::From(ids);
    // Each header's image word is taken as an offset into the pack.
    const u32 step = dp.portFormat == PACK_RELEASE_GC ? 32 : 16;
    u32 cursor = dp.textureData;
    for (u32 i = 0; i < count; i++) {
        const u32 at = dp.textureData + i * step;
        if (at >= begin && u64(at) + 16 <= end) {
            u8* head = pack + (at - begin);
            u32 image;
            memcpy(&image, head + 8, 4);
            image = begin + image % u32(packSize + 64);
            memcpy(head + 8, &image, 4);
        }
        cursor = at;
        ids[i] = Gfx_LoadTexture_RAM(&cursor, begin, end);
    }
    JsonWriter w;
    Jw_Init(&w);
    Jw_BeginObject(&w, nullptr, 0);
    Viewer_WriteTextureList(&w, &dp, "fuzz", nullptr, false);
    Jw_EndObject(&w);
    Jw_Free(&w);
    for (u32 i = 0; i < count; i++)
        if (ids[i] != 0xFFFF)
            Gfx_UnLoadTexture(ids[i]);
    Deallocate(ids);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (4u << 20))
        return 0;
    const u32 before = fuzz::HeapUsed();
    Gfx_TextureHandler_Create();
    if (data[0] & 1)
        Textures(data, size);
    else
        Song(data, size);
    Gfx_TextureHandler_Destroy();
    if (fuzz::HeapUsed() != before)
        abort();
    return 0;
}
