// data_pack.cpp -- the relocation rule, the script table and chunk files.
#include "data_pack.h"

#include <cstring>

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
    u32 head[2];
    if (File_Read(f, sizeof head, head) <= 0) {
        File_Close(f);
        return nullptr;
    }
    const u32 numPointers = head[0], dataSize = head[1];
    if (8 + 4 * u64(numPointers) + dataSize > u64(fileSize)) {
        Port_Log("chunk file %s: its %u pointers and %u bytes of data pass its %d bytes", name, numPointers,
                 dataSize, fileSize);
        File_Close(f);
        return nullptr;
    }
    u8* data = static_cast<u8*>(Allocate(dataSize, 0, name));
    u32* offsets = static_cast<u32*>(Allocate(numPointers * 4, 0, name));
    bool ok = (!numPointers || File_Read(f, s32(numPointers * 4), offsets) > 0) &&
              (!dataSize || File_Read(f, s32(dataSize), data) > 0);
    File_Close(f);
    for (u32 i = 0; ok && i < numPointers; i++) {
        if (u64(offsets[i]) + 4 > dataSize) {
            Port_Log("chunk file %s: pointer %u (%u) lies outside its %u bytes of data", name, i, offsets[i],
                     dataSize);
            ok = false;
        }
    }
    if (ok)
        UpdatePointers(offsets, numPointers, data);
    Deallocate(offsets);
    if (!ok) {
        Deallocate(data);
        return nullptr;
    }
    return data;
}
