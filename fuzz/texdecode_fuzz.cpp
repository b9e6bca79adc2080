// The texture decoders over any format code, size and bytes: the source is
// exactly one level long and the output exactly w x h pixels, so a read or
// write outside either shows.
#include "gx_tex.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const u32 fmt = data[0];
    const u32 w = 1 + data[1] % 70, h = 1 + data[2] % 70;
    data += 3;
    size -= 3;
    std::vector<u8> src(GX_PortLevelSize(fmt, w, h), 0);
    std::memcpy(src.data(), data, std::min(size, src.size()));
    std::vector<u8> out(static_cast<size_t>(w) * h * 4, 0);
    GX_PortDecodeLevel(fmt, src.data(), w, h, out.data());

    GXTexMod mod{};
    for (int i = 0; i < 12 && 4 * (i + 1) <= static_cast<int>(size); i++)
        std::memcpy(&mod.m[i], data + 4 * i, 4); // NaN and infinities included
    GX_TexModApply(&mod, out.data(), w, h);
    return 0;
}
