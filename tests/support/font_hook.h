// font_hook.h -- places font records for the text routines while the font
// manager itself is a stand-in.
#pragma once

#include "fonts.h"

namespace TestEnv {

/**
 * Font `id` in use over `texture`, glyphs `height` high and `spacingX` wide;
 * glyph c spans s from c / 128 to (c + 1) / 128 and t from 1 down to 0.5, so
 * a drawn glyph tells its character by its s.
 */
Font& PlaceFont(u32 id, u16 texture, f32 height, u8 spacingX);
/** Every font slot free again. */
void ClearFonts();

} // namespace TestEnv
