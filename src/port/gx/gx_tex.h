// gx_tex.h -- console and PC texture formats decoded to RGBA8, colour-matrix
// modifiers, and the cache that turns texture objects into renderer textures.
#pragma once

#include "gx.h"
#include "gx_render.h"

// ---------------------------------------------------------------------------
// Texture formats. Codes 0..14 are the console's; 64 and up hold the PC
// release's own formats (GX_TF_PORT plus that release's number).

enum : u32 {
    TF_I4 = 0,
    TF_I8 = 1,
    TF_IA4 = 2,
    TF_IA8 = 3,
    TF_RGB565 = 4,
    TF_RGB5A3 = 5,
    TF_RGBA8 = 6,
    TF_C4 = 8,
    TF_C8 = 9,
    TF_C14X2 = 10,
    TF_CMPR = 14,

    GX_TF_PORT = 64,
    PORT_TEX_PC_RGB8 = 0,
    PORT_TEX_PC_RGBA8 = 1,
    PORT_TEX_PC_DXT1 = 4,
    PORT_TEX_PC_DXT5 = 5,
    TF_PC_RGB8 = GX_TF_PORT + PORT_TEX_PC_RGB8,
    TF_PC_RGBA8 = GX_TF_PORT + PORT_TEX_PC_RGBA8,
    TF_PC_DXT1 = GX_TF_PORT + PORT_TEX_PC_DXT1,
    TF_PC_DXT5 = GX_TF_PORT + PORT_TEX_PC_DXT5,
};

/** True for the PC release's formats, the ones the GameCube look darkens. */
inline bool GX_PortIsPCFormat(u32 fmt) { return fmt >= GX_TF_PORT; }

/**
 * Byte size of one level of a w x h image, whole tiles of the format.
 *
 * \param fmt texture format code; an unknown code counts as 4 x 4 tiles of 16 bits.
 * \returns the size in bytes.
 */
u32 GX_PortLevelSize(u32 fmt, u32 w, u32 h);

/**
 * Decode one level to RGBA8 rows, top first, without modifier or GameCube look.
 *
 * \param src GX_PortLevelSize(fmt, w, h) bytes of the level.
 * \param rgba w x h x 4 bytes; every pixel is written for a known format and
 *             none for an unknown one.
 */
void GX_PortDecodeLevel(u32 fmt, const void* src, u32 w, u32 h, void* rgba);

// ---------------------------------------------------------------------------
// Colour-matrix modifiers that mods put on pack images.

struct GXTexMod {
    u32 image; // handle of the image
    u32 key;   // FNV-1a of m with bit 0 set: never 0, so it always changes a texture key
    f32 m[12]; // 3 x 4 colour matrix, row-major; column 3 is an offset in units of 255
    void* owner;
};

extern u32 g_gxTexMods;

/**
 * Set the modifier of an image, replacing the one it had.
 *
 * \param image the image in game memory; null does nothing.
 * \param m twelve floats, three rows of four.
 * \param owner whatever GX_TexModClear will be called with.
 */
void GX_TexModSet(const void* image, const f32* m, void* owner);
/** Remove every modifier of the owner. */
void GX_TexModClear(void* owner);
/** The modifier of an image handle, or null. */
const GXTexMod* GX_TexModFind(u32 image);
/** Apply a modifier to w x h RGBA8 pixels; alpha is kept. */
void GX_TexModApply(const GXTexMod* mod, void* rgba, u32 w, u32 h);

// ---------------------------------------------------------------------------
// Texture cache.

struct GXPortTexInfo {
    int fmt, w, h, levels;
    int wrapS, wrapT;
    int minLinear, magLinear, mip;
    int squared; // the GameCube look darkens this PC texture
    int mod;     // the image has a colour modifier
    u32 bytes;   // all levels as stored
};

// GX_TexGet, GX_TexCopyEFB, GX_TexInvalidate and GX_TexStats are declared with
// the draw records in gx_render.h.

/**
 * Describe a texture object.
 *
 * \returns 0 when its image is null or a side is 0 or above 2,048, else 1.
 */
int GX_PortTexObjInfo(const GXTexObj* obj, GXPortTexInfo* info);

/**
 * Decode one mip level of a texture object with its modifier and look applied.
 *
 * \param rgba max(1, w >> level) x max(1, h >> level) x 4 bytes.
 * \returns 0 when the level does not exist, else 1.
 */
int GX_PortDecodeTexObj(const GXTexObj* obj, int level, void* rgba);

/**
 * Release every cached texture and the copy texture, and read the ZOLT_TEX_*
 * switches again on next use. For a renderer that goes away, and for tests.
 */
void GX_TexCacheReset();
