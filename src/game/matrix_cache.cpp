// matrix_cache.cpp -- pooled blocks of matrices for animated models.
#include <cstring>

#include "game_main.h"
#include "math3d.h"

MatrixCacheData* g_pMatrixCacheData;

namespace {
// Blocks hold 4, 16 or 64 matrices, at 64 bytes a matrix 256, 1024 and 4096 bytes.
constexpr u32 kSmallBytes = 4 * sizeof(Matrix4);
constexpr u32 kMediumBytes = 16 * sizeof(Matrix4);
constexpr u32 kLargeBytes = 64 * sizeof(Matrix4);
constexpr u32 kTotalBytes = sizeof(MatrixCacheData) + MATRIX_CACHE_SMALL * kSmallBytes +
                            MATRIX_CACHE_MEDIUM * kMediumBytes + MATRIX_CACHE_LARGE * kLargeBytes;
// Pins the size of the single allocation: a change to the counts, the block sizes or the header
// must change this number too.
static_assert(kTotalBytes == 173856);

// Returns the address just past the last block, where the next table's blocks begin.
u8* FillTable(MatrixCacheEntry* table, u32 count, u8* block, u32 blockBytes)
{
    for (u32 i = 0; i < count; i++, block += blockBytes)
        table[i] = {0, {Port_PtrToHandle(block)}};
    return block;
}

// An entry's mtx holds its owner's mark, with 0 for free, and its key is the handle of its block.
// A full table gives 0.
u32 TakeFirstFree(MatrixCacheEntry* table, u32 count, u32 owner)
{
    for (u32 i = 0; i < count; i++) {
        if (table[i].mtx == 0) {
            table[i].mtx = owner;
            return table[i].key.v;
        }
    }
    return 0;
}

bool FreeKey(MatrixCacheEntry* table, u32 count, u32 key)
{
    for (u32 i = 0; i < count; i++) {
        if (table[i].key.v == key) {
            // Clearing the mark is all that freeing does; the matrices and the key stay for the
            // next owner.
            table[i].mtx = 0;
            return true;
        }
    }
    return false;
}
} // namespace

void MatrixCache_Create()
{
    u8* mem = static_cast<u8*>(Allocate(kTotalBytes, 0, "MatrixCache"));
    auto* data = reinterpret_cast<MatrixCacheData*>(mem);
    u8* block = mem + sizeof(MatrixCacheData);
    block = FillTable(data->small, MATRIX_CACHE_SMALL, block, kSmallBytes);
    block = FillTable(data->medium, MATRIX_CACHE_MEDIUM, block, kMediumBytes);
    FillTable(data->large, MATRIX_CACHE_LARGE, block, kLargeBytes);
    g_pMatrixCacheData = data;
}

void MatrixCache_Init() {}

void MatrixCache_Destroy()
{
    Deallocate(g_pMatrixCacheData);
    g_pMatrixCacheData = nullptr;
}

u32 MatrixCache_Get(u32 size, const void* owner)
{
    MatrixCacheData* data = g_pMatrixCacheData;
    // An owner that is itself null still has to mark the entry taken.
    const u32 h = owner ? Port_PtrToHandle(owner) : 1;
    // Size counts matrices: 4 still fits a small block, 5 takes a medium one and 17 a large one. A
    // full table gives 0 and does not borrow from a larger one.
    if (size > 16)
        return TakeFirstFree(data->large, MATRIX_CACHE_LARGE, h);
    if (size > 4)
        return TakeFirstFree(data->medium, MATRIX_CACHE_MEDIUM, h);
    return TakeFirstFree(data->small, MATRIX_CACHE_SMALL, h);
}

void MatrixCache_Free(u32 key)
{
    MatrixCacheData* data = g_pMatrixCacheData;
    // The key doesn't tell its table, so they are searched in turn until one has it. A key found
    // in none changes nothing.
    if (!FreeKey(data->large, MATRIX_CACHE_LARGE, key) && !FreeKey(data->medium, MATRIX_CACHE_MEDIUM, key))
        FreeKey(data->small, MATRIX_CACHE_SMALL, key);
}
