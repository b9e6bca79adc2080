// gpu_pipeline_keys.cpp -- reading, choosing and writing the pipeline keys of
// recent runs (see gpu_pipeline_keys.h).
#include "gpu_pipeline_keys.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fileio.h"
#include "gpu_tev_variants.h"
#include "port_bytes.h"
#include "port_services.h"

namespace {

// Keeps the pipeline keys of recent runs in a small checksummed binary file. Loading reads the
// file into a stack buffer and hands it to the parser, which accepts it whole or leaves the list
// with no entries. Selecting orders entries by age in runs, and saving serialises a list to a
// temporary file that then replaces the old one.
constexpr u8 kMagic[4] = {'Z', 'G', 'P', 'K'};
// The meaning of a key's bits; a change to it makes older files foreign.
constexpr u32 kKeyFormat = 1;

// A key names a precompiled pixel shader by its row, so a build with other
// rows reads another build's keys wrongly: the rows are part of the stamp.
u32 Stamp()
{
    // Computed once, on the first call. Hashing field by field keeps any struct padding out of the
    // stamp.
    static const u32 stamp = [] {
        u32 crc = SDL_crc32(0, &kKeyFormat, sizeof kKeyFormat);
        for (const GPUTevVariantKey& v : kGPUTevVariantKeys) {
            crc = SDL_crc32(crc, &v.misc, sizeof v.misc);
            crc = SDL_crc32(crc, &v.stage0, sizeof v.stage0);
        }
        return crc;
    }();
    return stamp;
}

// Run numbers are subtracted unsigned, so an entry from a later run wraps to a huge age and is
// refused: 5 - 6 gives 4294967295.
bool EntriesFit(const GPUKeyList& list)
{
    for (u32 i = 0; i < list.count; i++) {
        const GPUKeyEntry& e = list.entries[i];
        if (!GPUKeys_Valid(e.key) || list.run - e.run >= kGPUKeysRuns)
            return false;
        for (u32 j = 0; j < i; j++)
            if (list.entries[j].key == e.key)
                return false;
    }
    return true;
}

} // namespace

bool GPUKeys_Valid(u32 key)
{
    // For example, 0x02500003 splits into prim 3, cull 1, layout 1 and shader 2. Bits 3 to 19 are
    // not checked here.
    const u32 prim = key & 7, cull = (key >> 20) & 3, layout = (key >> 22) & 3, shader = key >> 24;
    return prim <= 4 && cull <= 2 && layout <= 2 && shader <= u32(kGPUTevVariants);
}

bool GPUKeys_Parse(const u8* data, size_t size, GPUKeyList* out)
{
    out->run = 0;
    out->count = 0;
    // The size test comes first so that the later loads stay inside the data; 20 is the 16-byte
    // header plus the 4-byte checksum.
    if (size < 20 || size > kGPUKeysFileMax || std::memcmp(data, kMagic, 4) != 0 || Port_Load32(data + 4) != Stamp())
        return false;
    const u32 count = Port_Load32(data + 12);
    // The count is capped before it sizes anything, and the length must match exactly: two entries
    // need 36 bytes.
    if (count > kGPUKeysMax || size != 20 + 8 * size_t(count) || Port_Load32(data + size - 4) != SDL_crc32(0, data, size - 4))
        return false;
    out->run = Port_Load32(data + 8);
    out->count = count;
    for (u32 i = 0; i < count; i++)
        out->entries[i] = GPUKeyEntry{Port_Load32(data + 16 + 8 * i), Port_Load32(data + 20 + 8 * i)};
    if (EntriesFit(*out))
        return true;
    out->count = 0;
    return false;
}

size_t GPUKeys_Write(const GPUKeyList& list, u8* out)
{
    const u32 count = list.count < kGPUKeysMax ? list.count : kGPUKeysMax;
    std::memcpy(out, kMagic, 4);
    Port_Store32(out + 4, Stamp());
    Port_Store32(out + 8, list.run);
    Port_Store32(out + 12, count);
    for (u32 i = 0; i < count; i++) {
        Port_Store32(out + 16 + 8 * i, list.entries[i].key);
        Port_Store32(out + 20 + 8 * i, list.entries[i].run);
    }
    const size_t body = 16 + 8 * size_t(count);
    Port_Store32(out + body, SDL_crc32(0, out, body));
    return body + 4;
}

// Keys must be distinct on entry, as duplicates are copied through and EntriesFit refuses them on
// load.
void GPUKeys_Select(const GPUKeyEntry* entries, u32 n, u32 run, GPUKeyList* out)
{
    out->run = run;
    out->count = 0;
    // Newest run first; within a run the order of first use.
    for (u32 age = 0; age < kGPUKeysRuns && out->count < kGPUKeysMax; age++)
        for (u32 i = 0; i < n && out->count < kGPUKeysMax; i++)
            if (run - entries[i].run == age)
                out->entries[out->count++] = entries[i];
}

void GPUKeys_Load(const char* path, GPUKeyList* out)
{
    out->run = 0;
    out->count = 0;
    SDL_IOStream* io = SDL_IOFromFile(path, "rb");
    if (!io)
        return; // none yet
    // The spare byte lets an oversized file exceed the limit and be refused, not silently cut
    // short.
    u8 bytes[kGPUKeysFileMax + 1];
    const size_t got = SDL_ReadIO(io, bytes, sizeof bytes);
    SDL_CloseIO(io);
    if (!GPUKeys_Parse(bytes, got, out))
        Port_Log("sdl_gpu: %s is damaged or from another build: its pipelines are made when first needed", path);
}

int GPUKeys_Save(const char* path, const GPUKeyList& list)
{
    u8 bytes[kGPUKeysFileMax];
    const size_t size = GPUKeys_Write(list, bytes);
    const std::string tmp = std::string(path) + ".tmp";
    if (!Port_WriteFileSynced(tmp.c_str(), bytes, size))
        return 0;
    if (Port_ReplaceFile(tmp.c_str(), path))
        return 1;
    remove(tmp.c_str());
    return 0;
}
