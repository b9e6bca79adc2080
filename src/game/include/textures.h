// textures.h -- the texture table: pack textures and loose "%s.btf" / "%s.tga"
// files, shared by name, each with the pipeline texture object drawing binds.
#pragma once

#include "common.h"
#include "gx.h"

/** One entry of the table; a null `data` marks it free. */
struct Texture {
    char name[36]; // extension cut, at most 34 characters; "/pack:%d" for a pack texture
    H32<u8> data;  // the image, every mip level in sequence
    u16 texWidth;  // texels across
    u16 width;     // texels down
    u16 height;    // mip levels (0 or 1: no chain)
    s16 refCount;
    u16 format;   // 0 RGB, 1 RGBA, 4 compressed blocks; others from pack headers
    u16 fromPack; // 1: the image belongs to its pack and is never freed here
    u16 view;
    u16 wrapMode; // 0 repeats, anything else clamps
};
static_assert(sizeof(Texture) == 56 && offsetof(Texture, data) == 36 && offsetof(Texture, wrapMode) == 54);

constexpr u32 TEXTURE_OBJECTS = 2047;

extern Texture* m_texture;
extern s32 m_totalTextures;
extern GXTexObj m_gxTexObjArray[TEXTURE_OBJECTS];
extern u16 m_curTexture;

s32 Gfx_TextureHandler_Create();
void Gfx_TextureHandler_Destroy();
/** Frees every texture, pack entries included, then resets the fonts. */
void Gfx_TextureManager_Init();
/** Loads or shares "name" (.btf, else .tga); −1 when missing, refused, "_NONE_" or the table is full. */
s32 Gfx_LoadTexture(const char* name);
/**
 * Registers the pack texture whose 16-byte header `*cursor` points at and
 * steps the cursor past it. The image must lie in [begin, end).
 *
 * \returns the id, or 0xFFFF when the table is full or missing (the pack's
 *          slots then draw untextured).
 */
u16 Gfx_LoadTexture_RAM(u32* cursor, u32 begin, u32 end);
/** The same for a header in [begin, end) whose image lies in [imageBegin, imageEnd), a block of its own. */
u16 Gfx_LoadTexture_RAM(u32* cursor, u32 begin, u32 end, u32 imageBegin, u32 imageEnd);
void Gfx_LoadPalettes_RAM(u32 paletteData, u32 palettes);
void Gfx_UnLoadTexture(u16 id);
void Gfx_SetTextureWrapMode(s32 id, s32 mode);
/** The image of a used id, else null. */
void* Gfx_PortTextureImage(s32 id);

/** Fill entry `id` from a loose file; 1, or 0 when missing or refused (the entry stays free). */
s32 LoadBTF(const char* name, s32 id);
s32 LoadTGA(const char* name, s32 id);
/** The same from a file already in memory. */
s32 LoadBTFImage(const u8* file, u32 size, s32 id);
s32 LoadTGAImage(const u8* file, u32 size, s32 id);
/** Fills entry `id` from an in-pack header; answers the byte past it. */
const u8* LoadBTF_RAM(const u8* header, s32 id, u32 begin, u32 end);

void Render_CreateTextureSlot(s32 id);
void Render_DestroyTextureSlot(s32 id);
void Render_SetTextureHandle(u16 id);

s32 MovieManager_GetTextureIndex();
