// Fuzzes the pack loader through its real entry: the input is written as a PC
// archive in a data folder and every pack its table names (a few at most) is
// loaded through a streaming slot, registered and released, share packs
// included. The same file is then read as a world's quadrant archive by a
// world whose quadrants are the first quadrant entries of its table. The game
// heap and sound memory must come back to where they were after each input.
#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio.h"
#include "fuzz_game_heap.h"
#include "data_pack.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "game_main.h"
#include "port_state.h"
#include "sdk_os.h"
#include "world.h"

namespace {

std::string s_dir;

// A world named after the archive whose quadrants ask for the table's first
// quadrant entries, streamed in at once and released.
void StreamQuadrants(const uint8_t* data, size_t size, u32 count)
{
    constexpr u32 kQuads = 3;
    struct Level {
        World world;
        QuadPack quads[kQuads];
        char name[12];
        u32 bsp;
    };
    Level* level = static_cast<Level*>(Allocate(sizeof(Level), 0, "fuzz world"));
    memset(level, 0, sizeof *level);
    strcpy(level->name, "FK_share");
    u32 n = 0;
    for (u32 i = 0; i < count && i < 8 && n < kQuads && 16 + 24 * size_t(i + 1) <= size; i++) {
        FileTOCEntry e;
        memcpy(&e, data + 16 + 24 * size_t(i), sizeof e);
        if (e.type != DATAPACK_GEOMETRY)
            continue;
        level->world.id = e.id;
        QuadPack& q = level->quads[n++];
        q.id = n;
        q.enabled = e.quadId >> 16;
        q.packId = e.quadId;
        q.bsp = Port_PtrToHandle(&level->bsp);
    }
    level->world.numQuads = n;
    level->world.quads = H32<QuadPack>::From(level->quads);
    level->world.name = H32<char>::From(level->name);
    g_worldData.world.v = Port_PtrToHandle(&level->world);
    FileStreaming_InitializeAllQuads();
    QuadPack* list[kQuads];
    for (u32 i = 0; i < n; i++)
        list[i] = &level->quads[i];
    FileStreaming_LoadQuadPacks(list, n, 0);
    FileStreaming_SetActiveQuadrants(list, n);
    FileStreaming_ReleaseQuadPacks();
    g_worldData = WorldData{};
    Deallocate(level);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartGameHeap();
    s_dir = fuzz::StartDataFolder("loader");
    // Sound memory and the sample table, so that packs' sounds reach the sound layer.
    AudioVoice_Create();
    AudioVoice_Init();
    Audio_Init_();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The writer's seeds name their share pack "FK_share": the archive takes that name.
    const std::string path = s_dir + "/fk_share.qpc";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    DataPack_Initialize();
    const u32 before = fuzz::HeapUsed();
    FileStreaming_Initialize();
    u32 count = 0;
    if (size >= 16)
        memcpy(&count, data + 12, 4);
    for (u32 i = 0; i < count && i < 4 && 16 + 24 * size_t(i + 1) <= size; i++) {
        FileTOCEntry e;
        memcpy(&e, data + 16 + 24 * size_t(i), sizeof e);
        if (e.type >= DATAPACK_NUM_TYPES || e.type == DATAPACK_GEOMETRY)
            continue;
        const s32 slot = FileStreaming_LoadDataPack("FK_share", s32(e.type), e.id, 0);
        if (slot < 0)
            continue;
        FileStreaming_InitializeDataPack(u32(slot), s32(e.type), 1);
        FileStreaming_ReleaseDataPack(u32(slot), s32(e.type));
    }
    StreamQuadrants(data, size, count);
    FileStreaming_Destroy();
    DataPack_CloseFiles();
    if (fuzz::HeapUsed() != before)
        abort(); // a refused or released pack left memory behind
    const MemBlk* aram = Audio_HeapNodes();
    if (aram[0].size != s32(Audio_HeapSize()) || aram[0].next != -1)
        abort(); // a released pack left samples in sound memory
    return 0;
}
