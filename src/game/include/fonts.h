// fonts.h -- the bitmap font records the text routines read: up to 16 fonts,
// each a glyph table over one texture.
#pragma once

#include "common.h"

struct FontChar {
    f32 s0, t0, s1, t1; // texture coordinates of the glyph's left, top, right and bottom
    s8 spacingX;        // drawn width and advance, read as an unsigned byte
    s8 spacingY;
};

struct Font {
    f32 height;
    f32 width;
    H32<const char> letters; // the letter set
    u16 texture;
    u8 caseMode;
    u8 numLetters;
    s8 inUse;
    u16 refCount;
    FontChar chars[128];
};

constexpr u32 FONT_SLOTS = 16;

struct FontManager {
    u32 numFonts;
    Font fonts[FONT_SLOTS];
};
extern FontManager g_fontManager;

/** The id a font gets when all 16 slots hold other textures: it prints nothing. */
constexpr s32 FONT_NONE = -1;

/**
 * Adds a font over `texture` (cells `width` x `height`, advance `spacing`) or
 * shares the slot that texture already has, with one more reference.
 * \returns the slot's index, or FONT_NONE when every slot holds another texture.
 */
s32 Gfx_FontManager_AddFont(u16 texture, u32 caseMode, f32 width, f32 height, f32 spacing);
/** Drops one reference; 1 when the slot is free afterwards (or was already). */
s32 Gfx_FontManager_ReleaseFont(s32 id);
/** Glyph `c`'s advance and height; ignored for codes above 127 and free slots. */
void Gfx_FontManager_SetCharacterSpacing(s32 id, u8 c, f32 x, f32 y);
/** One line from (x, y); the font's height as a whole number, 0 without the font. */
u32 Gfx_FontManager_Print(const char* str, u32 id, u8 blendMode, f32 x, f32 y, f32 spacing);
/** One line with widths and advances times scale[0], heights times scale[1], at depth 0. */
void Gfx_FontManager_PrintScale(const char* str, s32 id, const f32* scale, u8 blendMode, f32 x, f32 y, f32 spacing);
/** The size one line of `str` takes: width 0 when it is not positive, the font's height. */
void Gfx_FontManager_GetPrintRect(const char* str, s32 id, f32* width, f32* height, f32 spacing);
/**
 * Word-wrapped text in the box at (x, y) of `width` x `height`, showing at most
 * `maxChars` characters; "|" breaks a line. `scale` null prints unscaled.
 */
void Gfx_FontManager_PrintParagraph(const char* str, u32 maxChars, s32 id, u8 blendMode, s32 align, const f32* scale,
                                    f32 x, f32 y, f32 spacing, f32 width, f32 height, f32 lineSpacing);

/** One line of debug text in font `id` from (x, y); answers the font's height, 0 without a font. */
s32 FontManager_Print(const char* str, f32 x, f32 y, u32 id);
