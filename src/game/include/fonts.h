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
    u32 letters; // handle of the letter set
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

/** One line of debug text in font `id` from (x, y); answers the font's height, 0 without a font. */
s32 FontManager_Print(const char* str, f32 x, f32 y, u32 id);
