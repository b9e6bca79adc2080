// Fuzzes the converted-pack cache's reader on an in-memory file: the index
// (header, section table, table of contents, each with its checks), then every
// entry found (pack info, segments, fix-ups, checks), each segment placed in a
// game-heap block of its recorded size and its fix-ups applied. The header the
// file must match is taken from the input itself, so inputs get past the stamp.
// An input whose header `flags` word (never compared) is odd gets its CRCs made
// right before it is read, so that mutations reach the structure checks
// behind them. The game heap must come back to where it was after each input.
#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_game_heap.h"
#include "game_main.h"
#include "port_services.h"
#include "qdl.h"

namespace {

// The table's, the table of contents' and each checks row's CRCs, recomputed
// wherever they lie inside the input.
void Reseal(std::vector<u8>& b)
{
    QdlHeader h;
    memcpy(&h, b.data(), sizeof h);
    const u64 tableBytes = u64(h.numSections) * sizeof(QdlSection);
    if (!h.numSections || h.numSections > QDL_MAX_SECTIONS || h.sectionTableOffset + tableBytes > b.size())
        return;
    std::vector<QdlSection> rows(h.numSections);
    memcpy(rows.data(), b.data() + h.sectionTableOffset, size_t(tableBytes));
    auto inside = [&](const QdlSection& r) { return r.offset <= b.size() && r.size <= b.size() - r.offset; };
    for (const QdlSection& r : rows) {
        if (r.kind != QDL_KIND_CHECKS || !inside(r))
            continue;
        for (u32 i = 0; i + 8 <= r.size; i += 8) {
            u32 row;
            memcpy(&row, b.data() + r.offset + i, 4);
            if (row < rows.size() && inside(rows[row])) {
                const u32 crc = Qdl_Crc32(b.data() + rows[row].offset, rows[row].size);
                memcpy(b.data() + r.offset + i + 4, &crc, 4);
            }
        }
    }
    h.reserved[1] = Qdl_Crc32(rows.data(), size_t(tableBytes));
    if (inside(rows.back()))
        h.reserved[2] = Qdl_Crc32(b.data() + rows.back().offset, rows.back().size);
    memcpy(b.data(), &h, sizeof h);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = [] {
        fuzz::StartGameHeap();
        return true;
    }();
    (void)started;
    if (size < sizeof(QdlHeader))
        return 0;
    const u32 before = fuzz::HeapUsed();
    std::vector<u8> bytes(data, data + size);
    QdlHeader want;
    memcpy(&want, data, sizeof want);
    if (want.flags & 1)
        Reseal(bytes);
    QdlFile* f = Qdl_OpenStream(SDL_IOFromConstMem(bytes.data(), bytes.size()), want, "fuzz.qdl");
    for (u32 i = 0; f && i < Qdl_NumEntries(f) && i < 16; i++) {
        QdlPack* p = Qdl_FindPack(f, Qdl_EntryOffset(f, i));
        if (!p)
            continue;
        u8 header[QDL_HEADER_MAX];
        Qdl_Header(p, header, Qdl_HeaderSize(p));
        u32 off;
        Qdl_BankRef(p, &off);
        void* blocks[QDL_SEGMENTS] = {};
        for (s32 seg = 0; seg < s32(QDL_SEGMENTS); seg++) {
            const u32 bytes = Qdl_SegSize(p, seg);
            if (!bytes || !(blocks[seg] = Allocate(bytes, 0, "fuzz segment")))
                continue;
            Qdl_ReadSeg(p, seg, blocks[seg], 0, bytes);
            Qdl_PlaceSeg(p, seg, blocks[seg]);
            Qdl_BlockRole(p, seg);
        }
        for (void* b : blocks)
            Deallocate(b);
        Qdl_FreePack(p);
    }
    Qdl_CloseFile(f);
    if (fuzz::HeapUsed() != before)
        abort();
    return 0;
}
