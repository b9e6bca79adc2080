// net_pattern.h -- the bytes the transport tests send and how both ends name
// what arrived: a message of any size made from a seed, and a 32-bit sum of
// received bytes, so a peer program can report a message in one short line.
#pragma once

#include <cstdint>
#include <vector>

namespace NetPattern {

/** `size` bytes made from `seed`; different seeds give different bytes. */
inline std::vector<uint8_t> Make(uint32_t seed, uint32_t size)
{
    std::vector<uint8_t> b(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint32_t i = 0; i < size; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = uint8_t(x);
    }
    return b;
}

/** FNV-1a over the bytes. */
inline uint32_t Sum(const uint8_t* data, uint32_t size)
{
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < size; i++)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

inline uint32_t Sum(const std::vector<uint8_t>& b)
{
    return Sum(b.data(), uint32_t(b.size()));
}

} // namespace NetPattern
