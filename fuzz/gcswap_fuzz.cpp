// Fuzzes the per-release conversion of pack data: the input is read as a
// GameCube and as a PC archive; every pack whose layout fits is converted in an
// exact-size copy (so a stray read or write runs off the allocation), the
// GameCube ones once under each root type, and every quadrant pack likewise;
// each converted blob is then scanned for interface headers and their textures.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "data_pack.h"
#include "iface_scan.h"
#include "pack_hooks.h"
#include "port.h"
#include "port_swap.h"

namespace {

void ConvertPack(const u8* f, const DataPackFileHeader& h, const PackLayout& l, u32 rel, s32 type)
{
    std::vector<u8> part(f + l.relocs, f + l.end);
    const u64 t = 8 * (u64(h.numRelocs) + h.numGX + h.numSoundRelocs);
    u8* blob = part.data() + (l.blob - l.relocs);
    g_portSwapPackType = type;
    g_portSwapNumTextureRelocs = h.numRelocs;
    PortData_PackData(rel, part.data(), u32(t / 4), blob, h.dataSize, reinterpret_cast<DataPackPair*>(blob + h.dataSize),
                      h.numTexRelocs, reinterpret_cast<u32*>(blob + h.dataSize + 8 * u64(h.numTexRelocs)),
                      h.numPointers, h.textureDataOffset, h.numTextures, h.shaderOffset, h.numShaders,
                      h.triggerOffset, h.numTriggers);
    g_portSwapPackType = -1;
    // The converted blob scanned for interface headers and the textures they use.
    PortIfaceScan scan;
    const auto* refs = reinterpret_cast<const DataPackPair*>(blob + h.dataSize);
    if (!Port_IfaceScanInit(&scan, blob, h.dataSize, 0, reinterpret_cast<const u32*>(refs + h.numTexRelocs),
                            h.numPointers, refs, h.numTexRelocs))
        return;
    std::vector<u8> used(h.numTextures < 4096 ? h.numTextures : 4096);
    Port_IfaceTexturesAll(&scan, reinterpret_cast<const DataPackPair*>(part.data()), h.numRelocs, used.data(),
                          u32(used.size()), [](void*, u32, u32, u32, const PortIfaceScan*) {}, nullptr);
    for (u32 i = 0; i < h.numPointers && i < 16; i++)
        Port_IfaceGeometryTextures(&scan, PackTable_Word(reinterpret_cast<const u32*>(refs + h.numTexRelocs), i),
                                   reinterpret_cast<const DataPackPair*>(part.data()), h.numRelocs, used.data(),
                                   u32(used.size()));
    Port_IfaceScanFree(&scan);
}

void ReadArchive(const u8* f, size_t size, u32 rel)
{
    u32 count = 0;
    if (size < PACK_ARCHIVE_HEAD || !PackFile_ReadArchiveHead(f, rel, false, size, nullptr, &count, nullptr, 0))
        return;
    for (u32 i = 0; i < count && i < 16; i++) {
        FileTOCEntry e;
        PackFile_ReadEntry(f + PACK_ARCHIVE_HEAD, i, rel, &e);
        u64 start;
        if (!PackFile_EntryStart(e, i, count, false, &start, nullptr, 0))
            continue;
        if (e.type == DATAPACK_GEOMETRY) {
            if (start + e.quadSize > size || e.quadSize > (1u << 20))
                continue;
            std::vector<u8> quad(f + start, f + start + e.quadSize);
            PortData_QuadPack(rel, quad.data(), e.quadSize, i);
            continue;
        }
        if (start + sizeof(DataPackFileHeader) > size)
            continue;
        u8 raw[sizeof(DataPackFileHeader)];
        memcpy(raw, f + start, sizeof raw);
        PortData_PackHeader(rel, raw, 20, 2, 20);
        DataPackFileHeader h;
        PackLayout l;
        PackFile_ReadHeader(raw, PACK_RELEASE_PC, &h);
        if (!PackFile_Layout(h, rel, false, start, size, &l, nullptr, 0) || l.end - l.relocs > (1u << 20))
            continue;
        if (rel == PACK_RELEASE_GC) {
            for (s32 type = 0; type < s32(DATAPACK_NUM_TYPES); type++)
                ConvertPack(f, h, l, rel, type);
        } else {
            ConvertPack(f, h, l, rel, s32(e.type));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_arena = (Port_InitHandles(1u << 20), true);
    (void)s_arena;
    ReadArchive(data, size, PACK_RELEASE_GC);
    ReadArchive(data, size, PACK_RELEASE_PC);
    return 0;
}
