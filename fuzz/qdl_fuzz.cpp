// Fuzzes the converted-pack cache's reader on an in-memory file: the index
// (header, section table, table of contents, each with its checks), then every
// entry found (pack info, segments, fix-ups, checks), each segment placed in a
// game-heap block of its recorded size and its fix-ups applied. The header the
// file must match is taken from the input itself, so inputs get past the stamp.
// The game heap must come back to where it was after each input.
#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>

#include "fuzz_game_heap.h"
#include "game_main.h"
#include "port_services.h"
#include "qdl.h"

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
    QdlHeader want;
    memcpy(&want, data, sizeof want);
    QdlFile* f = Qdl_OpenStream(SDL_IOFromConstMem(data, size), want, "fuzz.qdl");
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
