// data_pack.cpp -- the relocation rule, the script table and chunk files.
#include "data_pack.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "file_manager.h"
#include "game_main.h"

namespace {

inline void AddHandle(u8* base, u32 at, u32 handle)
{
    u32 w;
    memcpy(&w, base + at, 4);
    w += handle;
    memcpy(base + at, &w, 4);
}

} // namespace

void UpdatePointers(const u32* offsets, u32 count, void* base)
{
    u8* b = static_cast<u8*>(base);
    const u32 h = Port_PtrToHandle(base);
    for (u32 i = 0; i < count; i++)
        AddHandle(b, PackTable_Word(offsets, i), h);
}


namespace {

constexpr u32 kMaxRuns = PORT_HELPER_PARTS;

struct Runs {
    const u32* offsets;
    u8* base;
    u32 handle;
    u64 cut[kMaxRuns + 1];   // run i writes only inside [cut[i], cut[i + 1]) of the blob
    u32 first[kMaxRuns + 1]; // run i takes entries [first[i], first[i + 1])
    u32 left[kMaxRuns];      // entries [first[i], left[i]) are not added yet
};

// From the end backwards: the end of a stripe is the part its read left in
// this core's cache.
void Run(void* ctx, u32 part)
{
    Runs& r = *static_cast<Runs*>(ctx);
    const u64 lo = r.cut[part], hi = r.cut[part + 1];
    u32 i = r.first[part + 1];
    for (; i > r.first[part]; i--) {
        const u32 at = PackTable_Word(r.offsets, i - 1);
        if (at < lo || u64(at) + 4 > hi)
            break;
        AddHandle(r.base, at, r.handle);
    }
    r.left[part] = i;
}

} // namespace

void UpdatePointersParts(const u32* offsets, u32 count, void* base, u32 parts, s64 shift, u64 length)
{
    parts = std::min(parts, kMaxRuns);
    if (parts < 2 || !count) {
        UpdatePointers(offsets, count, base);
        return;
    }
    Runs r{offsets, static_cast<u8*>(base), Port_PtrToHandle(base), {}, {}, {}};
    // Stretches follow each other, so no two runs write the same byte, whatever
    // the table holds; their entries are found as if the table were in blob order.
    r.cut[0] = 0;
    r.first[0] = 0;
    for (u32 p = 1; p < parts; p++) {
        const s64 at = s64(Port_WideStripe(length, parts, p)) - shift;
        r.cut[p] = std::max<u64>(r.cut[p - 1], u64(std::max<s64>(at, 0)));
        r.first[p] = PackTable_FirstAtLeast(offsets, r.first[p - 1], count, r.cut[p]);
    }
    r.cut[parts] = ~u64(0);
    r.first[parts] = count;
    Port_HelpersRun(parts, Run, &r);
    // What a run left (an entry out of blob order, or one reaching into the
    // next stretch) is added here, alone: addition gives the same words in any order.
    for (u32 p = 0; p < parts; p++)
        for (u32 i = r.first[p]; i < r.left[p]; i++)
            AddHandle(r.base, PackTable_Word(offsets, i), r.handle);
}

void UpdatePointersWide(const u32* offsets, u32 count, void* base, const void* readFrom, u64 readLength)
{
    const s64 shift = static_cast<const u8*>(base) - static_cast<const u8*>(readFrom);
    UpdatePointersParts(offsets, count, base, count >= 16384 ? Port_HelperThreads() : 1, shift, readLength);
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
