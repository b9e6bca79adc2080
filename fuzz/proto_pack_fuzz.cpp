// Fuzzes the prototype's pack hooks and the numbers-file sync. The input in
// the pointer-table form (fuzz_game_heap.h) is placed relocated in game
// memory as a prototype's pack and handed to the car-pack and world-pack
// hooks in turn (a fresh copy each); the raw input is also written as
// ids.lock and brought up to date for the mode that adds every entry.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "components.h"
#include "fuzz_game_heap.h"
#include "pack_hooks.h"
#include "port_proto.h"

namespace {

void RunHook(const uint8_t* data, size_t size, bool world)
{
    u32 blobSize = 0;
    u8* blob = fuzz::PlaceInput(data, size, &blobSize);
    if (!blob)
        return;
    DataPack* pack = static_cast<DataPack*>(Allocate(sizeof(DataPack), 0, ""));
    if (!pack) {
        Deallocate(blob);
        return;
    }
    *pack = DataPack{};
    pack->base.v = Port_PtrToHandle(blob);
    pack->dataSize = blobSize;
    pack->portProto = 1;
    // Sound relocations from the blob's first words.
    pack->soundRelocs.v = pack->base.v;
    pack->numSoundRelocs = blobSize / 8 < 16 ? blobSize / 8 : 16;
    if (world)
        Port_ProtoWorldLoaded(pack);
    else
        Port_ProtoPackLoaded(pack, "", DATAPACK_CAR, 0);
    PortGeometry_Release(pack);
    Deallocate(pack);
    Deallocate(blob);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string lock;
    static const bool started = [] {
        fuzz::StartGameHeap();
        Memory_SetAllocMayFail(true);
        const std::string dir = fuzz::StartDataFolder("proto_pack");
        setenv("ZOLT_PROTO", "added", 1);
        setenv("ZOLT_PROTO_DIR", dir.c_str(), 1);
        lock = dir + "/ids.lock";
        return true;
    }();
    (void)started;
    const u32 before = fuzz::HeapUsed();
    RunHook(data, size, false);
    RunHook(data, size, true);
    if (fuzz::HeapUsed() != before)
        abort(); // a hook kept a block past its pack's release
    if (FILE* f = fopen(lock.c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
        Port_ProtoSyncLock(lock.c_str());
    }
    return 0;
}
