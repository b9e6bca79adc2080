// gx_tex_internal.h -- pieces of the texture decoder that the texture cache
// shares: block geometry, the two block palettes and the GameCube look.
#pragma once

#include "gx_tex.h"

namespace gxtex {

struct BlockInfo {
    u32 w, h;   // tile size in pixels
    u32 bpp;    // bits per pixel
    bool known; // false: sized as 4 x 4 x 16 bits and never decoded
};

BlockInfo BlockSize(u32 fmt);

/** The CMPR palette of one block: c0, c1 as stored (host order). */
void BlockPalette(u16 c0, u16 c1, u8 pal[4][4]);

/**
 * The DXT1 palette of one block. A three-colour block's entry 3 is black,
 * opaque when `opaque3`, else transparent (what a BC1 texture with alpha draws).
 */
void DecodeDXTColor(u16 c0, u16 c1, bool fourColour, bool opaque3, u8 pal[4][4]);

/** RGB becomes (v * v + 127) / 255: PC textures made to look like the GameCube's. */
void SquareColours(u8* rgba, u32 pixels);

/** Bytes of all `levels` levels, each level halving the sides down to 1. */
u64 LevelsSize(u32 fmt, u32 w, u32 h, u32 levels);

/** FNV-1a, 32 bits. */
u32 Fnv1a32(const void* p, size_t n, u32 h = 0x811C9DC5u);

} // namespace gxtex
