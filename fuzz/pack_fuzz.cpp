// Fuzzes the pack archive readers: the input is read as an archive of every
// release, in retail and prototype order, through the table of contents, each
// pack's header, layout and tables, and each quadrant pack; whatever passes the
// checks is relocated at the very end of the arena, so a write the checks
// should have stopped runs off the allocation. The input is also read as a
// chunk file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "data_pack.h"

namespace {

std::vector<DataPackPair> Pairs(const u8* f, u64 at, u32 n, u32 rel)
{
    std::vector<DataPackPair> out(n);
    for (u32 i = 0; i < n; i++)
        out[i] = {PackFile_Word(f + at + 8 * i, rel), PackFile_Word(f + at + 8 * i + 4, rel)};
    return out;
}

std::vector<u32> Words(const u8* f, u64 at, u32 n, u32 rel)
{
    std::vector<u32> out(n);
    for (u32 i = 0; i < n; i++)
        out[i] = PackFile_Word(f + at + 4 * i, rel);
    return out;
}

// The blob placed so that its last byte is the arena's last byte.
u8* PlaceAtArenaEnd(const u8* src, u32 size)
{
    const u32 total = g_portArenaSize;
    if (size > total)
        return nullptr;
    u8* dst = g_portArena + total - size;
    memcpy(dst, src, size);
    return dst;
}

void Relocate(const u8* blob, u32 size, const PackTables& t, u32 numRelocs, u32 numPointers, u32 numTexRelocs)
{
    u8* b = PlaceAtArenaEnd(blob, size);
    if (!b)
        return;
    UpdatePointers(t.pointers, numPointers, b);
    // Texture slots go into an exact-size copy, where any stray write is caught.
    std::vector<u8> exact(blob, blob + size);
    for (u32 i = 0; i < numRelocs; i++)
        DataPack_WriteTextureSlot(exact.data(), t.relocs[i].slot, 1);
    for (u32 i = 0; i < numTexRelocs; i++) {
        if (t.texRelocs[i].ref <= PACK_LOCAL_LIMIT)
            UpdatePointers(&t.texRelocs[i].slot, 1, b);
    }
}

void ReadArchive(const u8* f, size_t size, u32 rel, bool proto)
{
    u32 count = 0;
    if (size < PACK_ARCHIVE_HEAD || !PackFile_ReadArchiveHead(f, rel, proto, size, nullptr, &count, nullptr, 0))
        return;
    for (u32 i = 0; i < count && i < 64; i++) {
        FileTOCEntry e;
        PackFile_ReadEntry(f + PACK_ARCHIVE_HEAD, i, rel, &e);
        u64 start;
        if (!PackFile_EntryStart(e, i, count, proto, &start, nullptr, 0))
            continue;
        if (e.type == DATAPACK_GEOMETRY) {
            if (start + e.quadSize > size)
                continue;
            QuadPackHeader q;
            QuadLayout l;
            if (e.quadSize < sizeof q)
                continue;
            PackFile_ReadQuadHeader(f + start, rel, &q);
            if (!PackFile_QuadLayout(q, e.quadSize, &l, nullptr, 0))
                continue;
            const u8* p = f + start;
            auto relocs = Pairs(p, l.relocs, q.numRelocs, rel);
            auto gx = Pairs(p, l.shaderList, q.numShaders, rel);
            auto refs = Pairs(p, l.texRelocs, q.numTexRelocs, rel);
            auto ptrs = Words(p, l.pointers, q.numPointers, rel);
            PackTables t{relocs.data(), gx.data(), nullptr, refs.data(), ptrs.data(), nullptr};
            if (PackFile_CheckQuadTables(q, l, e.quadSize, t, nullptr, 0))
                Relocate(p + l.base, e.quadSize - l.base, t, q.numRelocs, q.numPointers, q.numTexRelocs);
            continue;
        }
        if (start + sizeof(DataPackFileHeader) > size)
            continue;
        DataPackFileHeader h;
        PackLayout l;
        PackFile_ReadHeader(f + start, rel, &h);
        if (!PackFile_Layout(h, rel, proto, start, size, &l, nullptr, 0))
            continue;
        auto relocs = Pairs(f, l.relocs, h.numRelocs, rel);
        auto gx = Pairs(f, l.gxList, h.numGX, rel);
        auto sound = Pairs(f, l.soundRelocs, h.numSoundRelocs, rel);
        auto refs = Pairs(f, l.texRelocs, h.numTexRelocs, rel);
        auto ptrs = Words(f, l.pointers, h.numPointers, rel);
        std::vector<u32> soundPtrs;
        if (h.soundDataSize)
            soundPtrs = Words(f, l.soundTable, h.numSoundPointers, rel);
        PackTables t{relocs.data(), gx.data(), sound.data(), refs.data(), ptrs.data(), soundPtrs.data()};
        u32 song;
        PackFile_SongOffset(h, &song);
        if (PackFile_CheckTables(h, t, nullptr, 0))
            Relocate(f + l.blob, h.dataSize, t, h.numRelocs, h.numPointers, h.numTexRelocs);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_arena = (Port_InitHandles(1u << 20), true);
    (void)s_arena;
    for (u32 rel = 0; rel < 3; rel++) {
        ReadArchive(data, size, rel, false);
        ReadArchive(data, size, rel, true);
    }
    u32 n, ds;
    if (PackFile_CheckChunk(data, size, &n, &ds, nullptr, 0)) {
        std::vector<u32> offsets(n);
        if (n)
            memcpy(offsets.data(), data + 8, 4 * size_t(n));
        if (u8* b = PlaceAtArenaEnd(data + 8 + 4 * size_t(n), ds))
            UpdatePointers(offsets.data(), n, b);
    }
    return 0;
}
