// swapcheck.cpp -- hooks through which the byte-order converter hands over
// its claim maps. No blob is kept at present; the table exists so a freed
// heap block can never leave a record pointing into reused memory.
#include "port.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Blob {
    u8* base;
    u32 size;
    u8* claim;
    char pack[32];
    s32 type;
};

constexpr int kMaxBlobs = 64;
Blob s_blobs[kMaxBlobs];
int s_numBlobs = 0;

} // namespace

void PortSwapCheck_Register(void* base, u32 size, u8* claim, const char* pack, s32 packType)
{
    free(claim);
}

void PortSwapCheck_Forget(const void* p, u32 size)
{
    const u8* lo = static_cast<const u8*>(p);
    const u8* hi = lo + size;
    for (int i = 0; i < s_numBlobs;) {
        Blob& b = s_blobs[i];
        if (b.base < hi && lo < b.base + b.size) {
            free(b.claim);
            b = s_blobs[--s_numBlobs];
            continue;
        }
        i++;
    }
}
