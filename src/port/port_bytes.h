// port_bytes.h -- 16- and 32-bit words at any address in the machine's own
// byte order: packs, songs and saves keep their words unaligned, so they are
// copied rather than read through a cast.
#pragma once

#include <cstring>

#include "port.h"

inline u16 Port_Load16(const void* p)
{
    u16 v;
    std::memcpy(&v, p, 2);
    return v;
}

inline u32 Port_Load32(const void* p)
{
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void Port_Store16(void* p, u16 v) { std::memcpy(p, &v, 2); }
inline void Port_Store32(void* p, u32 v) { std::memcpy(p, &v, 4); }
