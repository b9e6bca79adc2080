// data_pack.cpp -- the relocation rule, the script table and chunk files.
#include "data_pack.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "file_manager.h"
#include "game_main.h"

void UpdatePointers(const u32* offsets, u32 count, void* base)
{
    u8* b = static_cast<u8*>(base);
    const u32 h = Port_PtrToHandle(base);
    for (u32 i = 0; i < count; i++) {
        const u32 at = PackTable_Word(offsets, i);
        u32 w;
        memcpy(&w, b + at, 4);
        w += h;
        memcpy(b + at, &w, 4);
    }
}

void DataPack_WriteTextureSlot(u8* base, u32 slot, u32 number)
{
    if (slot & PACK_SLOT_PAIR16) {
        const u16 pair[2] = {0, static_cast<u16>(number)};
        memcpy(base + (slot & ~PACK_SLOT_PAIR16), pair, 4);
    } else {
        memcpy(base + slot, &number, 4);
    }
}

void* DataPack_GetScript(const DataPack* pack, u32 id)
{
    if (!pack || !pack->base || pack->dataSize < sizeof(DataPackScripts))
        return nullptr;
    DataPackScripts table;
    memcpy(&table, pack->base.get(), sizeof table);
    if (!table.count)
        return nullptr;
    // The count and the entries' place come from the pack: the whole table must lie in it.
    if (!DataPack_HoldsRange(pack, table.entries.v, u64(table.count) * sizeof(DataPackScript))) {
        Port_Log("data pack: its script table of %u entries lies outside its %u bytes of data", table.count,
                 pack->dataSize);
        return nullptr;
    }
    const u8* e = reinterpret_cast<const u8*>(table.entries.get());
    for (u32 i = 0; i < table.count; i++) {
        DataPackScript s;
        memcpy(&s, e + size_t(i) * sizeof s, sizeof s);
        if (s.id != id)
            continue;
        if (!DataPack_HoldsRange(pack, s.script, 1)) {
            Port_Log("data pack: script %u lies outside its %u bytes of data", id, pack->dataSize);
            return nullptr;
        }
        return Port_HandleToPtr(s.script);
    }
    return nullptr;
}

void* LoadDataChunkFile(const char* name)
{
    s32 fileSize = 0;
    const s32 f = File_Open(0, name, 0, &fileSize);
    if (f == -1)
        return nullptr;
    // The file is read whole into host memory and checked there by the same
    // reader the fuzzer drives; only the data goes to the game heap.
    std::vector<u8> file(size_t(std::max<s32>(fileSize, 0)));
    const bool read = !file.empty() && File_Read(f, s32(file.size()), file.data()) > 0;
    File_Close(f);
    if (!read)
        return nullptr;
    u32 numPointers = 0, dataSize = 0;
    char why[160];
    if (!PackFile_CheckChunk(file.data(), file.size(), &numPointers, &dataSize, why, sizeof why)) {
        Port_Log("chunk file %s: %s", name, why);
        return nullptr;
    }
    u8* data = static_cast<u8*>(Allocate(dataSize, 0, name));
    const u8* offsets = file.data() + 8;
    memcpy(data, offsets + 4 * size_t(numPointers), dataSize);
    UpdatePointers(reinterpret_cast<const u32*>(offsets), numPointers, data);
    return data;
}
