// net.cpp -- online play: message readers and writers.
#include "net.h"

#include <cstring>

namespace {

// Little-endian whatever the host, one byte at a time.
void PutLE(u8* o, u32 v, u32 n)
{
    // n is at most 4, the bytes in v. 0x1234 with n = 2 is stored as 34 12.
    for (u32 i = 0; i < n; i++)
        o[i] = u8(v >> (8 * i));
}

u32 GetLE(const u8* p, u32 n)
{
    u32 v = 0;
    for (u32 i = 0; i < n; i++)
        v |= u32(p[i]) << (8 * i);
    return v;
}

} // namespace

void NetWriter_Init(NetWriter* w, void* buffer, u32 capacity)
{
    w->data = static_cast<u8*>(buffer);
    w->size = 0;
    // A null buffer gets no capacity, so the first field with any bytes fails instead of being
    // written.
    w->cap = buffer ? capacity : 0;
    w->ok = 1;
}

u8* NetWriter_Reserve(NetWriter* w, u32 n)
{
    // size never passes cap, so the subtraction can't wrap, while size + n could for a huge n.
    if (!w->ok || n > w->cap - w->size) {
        w->ok = 0;
        return nullptr;
    }
    u8* at = w->data + w->size;
    // With n = 0 the place may be null, which memset must not be given.
    if (n)
        memset(at, 0, n);
    w->size += n;
    return at;
}

void NetWriter_Bytes(NetWriter* w, const void* bytes, u32 n)
{
    if (u8* at = NetWriter_Reserve(w, n); at && n)
        memcpy(at, bytes, n);
}

void NetWriter_U8(NetWriter* w, u8 v)
{
    if (u8* at = NetWriter_Reserve(w, 1))
        *at = v;
}

void NetWriter_U16(NetWriter* w, u16 v)
{
    if (u8* at = NetWriter_Reserve(w, 2))
        PutLE(at, v, 2);
}

void NetWriter_U32(NetWriter* w, u32 v)
{
    if (u8* at = NetWriter_Reserve(w, 4))
        PutLE(at, v, 4);
}

void NetWriter_F32(NetWriter* w, f32 v)
{
    u32 bits;
    // Copies the bit pattern; a cast would convert the number instead.
    memcpy(&bits, &v, sizeof bits);
    NetWriter_U32(w, bits);
}

void NetReader_Init(NetReader* r, const void* data, u32 size)
{
    r->data = static_cast<const u8*>(data);
    r->size = data ? size : 0;
    r->pos = 0;
    r->ok = 1;
}

const u8* NetReader_Take(NetReader* r, u32 n)
{
    // A read that doesn't fit leaves pos where it was and clears ok, so even a shorter read
    // afterwards gets null.
    if (!r->ok || n > r->size - r->pos) {
        r->ok = 0;
        return nullptr;
    }
    const u8* at = r->data + r->pos;
    r->pos += n;
    return at;
}

u8 NetReader_U8(NetReader* r)
{
    const u8* p = NetReader_Take(r, 1);
    // A 0 may also be a real value; only ok tells the two apart.
    return p ? *p : 0;
}

u16 NetReader_U16(NetReader* r)
{
    const u8* p = NetReader_Take(r, 2);
    return p ? u16(GetLE(p, 2)) : 0;
}

u32 NetReader_U32(NetReader* r)
{
    const u8* p = NetReader_Take(r, 4);
    return p ? GetLE(p, 4) : 0;
}

f32 NetReader_F32(NetReader* r)
{
    const u32 bits = NetReader_U32(r);
    f32 v;
    memcpy(&v, &bits, sizeof v);
    return v;
}
