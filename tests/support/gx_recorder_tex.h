// A renderer table that records the texture work the texture cache hands it,
// with no GPU behind it. Only the texture and copy slots do anything.
#pragma once

#include "gx_tex.h"

#include <array>
#include <vector>

namespace GXTexRec {

struct Texture {
    int fmt, w, h, levels;
    bool destroyed;
};

struct Upload {
    int texture; // index into Textures()
    int fmt, level, w, h;
    std::vector<u8> data;
};

struct Copy {
    int texture;
    std::array<int, 4> rect;
};

struct Log {
    bool formats[GXR_TEX_COUNT] = {true, false, false, false}; // what texFormat answers
    bool failCreate = false;                                    // texCreate answers null
    std::vector<Texture> textures;
    std::vector<Upload> uploads;
    std::vector<Copy> copies;

    int Alive() const;
};

/**
 * Makes the recorder the current renderer, drops everything the texture
 * cache held and starts an empty log that answers only RGBA8 as supported.
 */
Log& Install();
Log& Get();

/** The texture index behind a handle the recorder made (-1 for null). */
int IndexOf(const void* tex);

} // namespace GXTexRec
