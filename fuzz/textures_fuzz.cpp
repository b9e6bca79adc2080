// Fuzzes the texture loaders: the input is written as "f.btf" and "f.tga" in a
// data folder and loaded through the file layer, and read as a pack texture
// header whose image lies in the input placed at the very end of the arena,
// so a read past the pack runs off the allocation. The game heap must come
// back to where it was after each input.
#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file_manager.h"
#include "fuzz_game_heap.h"
#include "game_main.h"
#include "port.h"
#include "port_state.h"
#include "sdk_os.h"
#include "textures.h"

namespace {
std::string s_dir;

void Put(const char* name, const uint8_t* data, size_t size)
{
    FILE* f = fopen((s_dir + "/" + name).c_str(), "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The arena's last 5 MB stay out of the heap: the pack inputs go there.
    fuzz::StartGameHeap(5u << 20);
    s_dir = fuzz::StartDataFolder("textures");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (4u << 20))
        return 0;
    const u32 before = fuzz::HeapUsed();
    Gfx_TextureHandler_Create();

    Put("f.btf", data, size);
    Put("f.tga", data, size);
    LoadBTF("f", 1);
    LoadTGA("f", 2);
    Gfx_LoadTexture("f");

    // The input as a pack: its first 16 bytes the header, whose image word
    // is taken as an offset into the input.
    if (size >= 16) {
        u8* pack = g_portArena + g_portArenaSize - size;
        std::memcpy(pack, data, size);
        const u32 begin = Port_PtrToHandle(pack), end = begin + u32(size);
        u32 offset;
        std::memcpy(&offset, pack + 8, 4);
        const u32 image = begin + offset % u32(size + 64);
        std::memcpy(pack + 8, &image, 4);
        u32 cursor = begin;
        const u16 id = Gfx_LoadTexture_RAM(&cursor, begin, end);
        if (void* p = Gfx_PortTextureImage(id))
            (void)*static_cast<volatile u8*>(p);
        Gfx_SetTextureWrapMode(id, 1);
        Gfx_UnLoadTexture(id);
    }

    Gfx_TextureHandler_Destroy();
    if (fuzz::HeapUsed() != before)
        abort();
    return 0;
}
