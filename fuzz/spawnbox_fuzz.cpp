// Fuzzes the reading of a car's box collider for the spawn envelope: the
// input is written as the car archive of a data folder (PC layout) and every
// car pack its table names (a few at most) is loaded through a streaming slot
// and read. A box that is taken lies whole in the pack and is not inside out.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data_pack.h"
#include "file_streaming.h"
#include "fuzz_files.h"
#include "fuzz_game_heap.h"
#include "port_spawn_box.h"

namespace {
std::string s_dir;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartGameHeap();
    s_dir = fuzz::StartDataFolder("spawnbox");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PutFile(s_dir + "/fk_cars.qpc", data, size);
    DataPack_Initialize();
    FileStreaming_Initialize();
    u32 count = 0;
    if (size >= 16)
        memcpy(&count, data + 12, 4);
    for (u32 i = 0; i < count && i < 4 && 16 + 24 * size_t(i + 1) <= size; i++) {
        FileTOCEntry e;
        memcpy(&e, data + 16 + 24 * size_t(i), sizeof e);
        if (e.type != DATAPACK_CAR)
            continue;
        const s32 slot = FileStreaming_LoadDataPack("FK_Cars", DATAPACK_CAR, e.id, 0);
        if (slot < 0)
            continue;
        const StreamingPack* s = FileStreaming_Slot(u32(slot), DATAPACK_CAR);
        f32 lo[3], hi[3];
        if (s && s->used && s->loaded && Port_SpawnCarBox(&s->pack, lo, hi))
            for (int a = 0; a < 3; a++)
                if (!(hi[a] >= lo[a]))
                    abort(); // an inside-out or NaN box was taken
        FileStreaming_ReleaseDataPack(u32(slot), DATAPACK_CAR);
        FileStreaming_HeartBeat();
    }
    FileStreaming_Destroy();
    DataPack_CloseFiles();
    return 0;
}
