/*
 * Fills slots of the global font manager directly, so text routines find a usable font without
 * loading one, and can wipe the whole manager again.
 */
#include "font_hook.h"

#include <cstring>

namespace TestEnv {

Font& PlaceFont(u32 id, u16 texture, f32 height, u8 spacingX)
{
    // An id past the last slot wraps round and overwrites an earlier font.
    Font& f = g_fontManager.fonts[id % FONT_SLOTS];
    std::memset(&f, 0, sizeof f);
    f.height = height;
    f.width = spacingX;
    f.texture = texture;
    f.caseMode = 1;
    f.inUse = 1;
    f.refCount = 1;
    for (u32 c = 0; c < 128; c++) {
        FontChar& g = f.chars[c];
        g.s0 = f32(c) / 128.0f;
        g.s1 = f32(c + 1) / 128.0f;
        g.t0 = 1.0f;
        g.t1 = 0.5f;
        g.spacingX = s8(spacingX);
    }
    // Recounting keeps the total right when a slot is placed twice.
    g_fontManager.numFonts = 0;
    for (const Font& slot : g_fontManager.fonts)
        g_fontManager.numFonts += slot.inUse ? 1 : 0;
    return f;
}

void ClearFonts() { std::memset(&g_fontManager, 0, sizeof g_fontManager); }

} // namespace TestEnv
