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
    u32 count;
    u8* base;
    u32 handle;
    u32 parts;
    u32 first[kMaxRuns + 1]; // run i takes entries [first[i], first[i + 1])
    bool tidy[kMaxRuns];
};

// Whether entries [from, to) and the one before them run in blob order with
// no two sharing some bytes of a word but not all: then every two entries
// name the same word or words apart, and the order the words are added in
// leaves the same bytes.
void CheckTidy(void* ctx, u32 part)
{
    Runs& r = *static_cast<Runs*>(ctx);
    const u32 from = u32(u64(r.count) * part / r.parts), to = u32(u64(r.count) * (part + 1) / r.parts);
    u32 prev = from ? PackTable_Word(r.offsets, from - 1) : 0;
    bool tidy = true;
    for (u32 i = from; i < to; i++) {
        const u32 at = PackTable_Word(r.offsets, i);
        tidy &= at == prev || (at > prev && at - prev >= 4) || i == 0;
        prev = at;
    }
    r.tidy[part] = tidy;
}

// From the end backwards: the end of a stripe is the part its read left in
// this core's cache.
void Run(void* ctx, u32 part)
{
    Runs& r = *static_cast<Runs*>(ctx);
    for (u32 i = r.first[part + 1]; i > r.first[part]; i--)
        AddHandle(r.base, PackTable_Word(r.offsets, i - 1), r.handle);
}

} // namespace

void UpdatePointersParts(const u32* offsets, u32 count, void* base, u32 parts, s64 shift, u64 length)
{
    parts = std::min(parts, kMaxRuns);
    if (parts < 2 || count < 2) {
        UpdatePointers(offsets, count, base);
        return;
    }
    Runs r{offsets, count, static_cast<u8*>(base), Port_PtrToHandle(base), parts, {}, {}};
    Port_HelpersRun(parts, CheckTidy, &r);
    if (!std::all_of(r.tidy, r.tidy + parts, [](bool t) { return t; })) {
        UpdatePointers(offsets, count, base);
        return;
    }
    // A tidy table splits at stripe boundaries into runs whose words are
    // apart from every other run's.
    r.first[0] = 0;
    for (u32 p = 1; p < parts; p++) {
        const s64 cut = s64(Port_WideStripe(length, parts, p)) - shift;
        r.first[p] = PackTable_FirstAtLeast(offsets, r.first[p - 1], count, u64(std::max<s64>(cut, 0)));
    }
    r.first[parts] = count;
    Port_HelpersRun(parts, Run, &r);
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
    // A chunk without data has nothing to hand back, and no block to copy into.
    if (!dataSize) {
        Port_Log("chunk file %s: no data", name);
        return nullptr;
    }
    u8* data = static_cast<u8*>(Allocate(dataSize, 0, name));
    const u8* offsets = file.data() + 8;
    memcpy(data, offsets + 4 * size_t(numPointers), dataSize);
    UpdatePointers(reinterpret_cast<const u32*>(offsets), numPointers, data);
    return data;
}
