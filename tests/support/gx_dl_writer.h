// gx_dl_writer.h -- builds display lists and immediate vertex streams in the
// console's byte order for the graphics tests.
#pragma once

#include <cstring>
#include <vector>

#include "port.h"

class DLWriter {
public:
    std::vector<u8> bytes;

    DLWriter& U8(u32 v)
    {
        bytes.push_back(static_cast<u8>(v));
        return *this;
    }
    DLWriter& U16(u32 v) { return U8(v >> 8).U8(v); }
    DLWriter& U32(u32 v) { return U16(v >> 16).U16(v); }
    DLWriter& F32(f32 f)
    {
        u32 v;
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    /** A draw command header: primitive | format, then the vertex count. */
    DLWriter& Draw(u32 prim, u32 fmt, u32 count) { return U8(prim | fmt).U16(count); }
    /** Pads with no-ops to a multiple of 32 bytes, as lists are stored. */
    DLWriter& Pad32()
    {
        while (bytes.size() % 32)
            U8(0);
        return *this;
    }
    const u8* data() const { return bytes.data(); }
    u32 size() const { return static_cast<u32>(bytes.size()); }
};
