// Fuzzes relocation in parts against the plain pass: the input chooses the
// parts, the stripes' shift and a pointer table over a 16 KB blob (entries held
// inside the blob, as the loader's table check leaves them). Both passes run
// over one block from the same bytes and must leave the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "data_pack.h"
#include "fuzz_game_heap.h"

namespace {

constexpr u32 kBlob = 16 * 1024;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartGameHeap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const u32 parts = 2 + data[0] % (PORT_HELPER_PARTS - 1);
    const s64 shift = s64(s16(data[1] | data[2] << 8)) * 4;
    const bool sorted = data[3] & 1;
    std::vector<u32> table((size - 4) / 4);
    for (size_t i = 0; i < table.size(); i++) {
        u32 w;
        memcpy(&w, data + 4 + 4 * i, 4);
        table[i] = w % (kBlob - 3);
    }
    // Loaded tables are mostly in blob order: half the inputs are made so.
    if (sorted)
        std::sort(table.begin(), table.end());

    u8* block = static_cast<u8*>(Allocate(kBlob, 0, "relocation_fuzz"));
    std::vector<u8> start(kBlob), plain(kBlob);
    for (u32 i = 0; i < kBlob; i++)
        start[i] = u8(i * 131 + (i >> 7));
    memcpy(block, start.data(), kBlob);
    UpdatePointers(table.data(), u32(table.size()), block);
    memcpy(plain.data(), block, kBlob);
    memcpy(block, start.data(), kBlob);
    UpdatePointersParts(table.data(), u32(table.size()), block, parts, shift, kBlob + 64);
    if (memcmp(block, plain.data(), kBlob) != 0)
        abort();
    Deallocate(block);
    return 0;
}
