// The bitmap fonts over any bytes: the input adds fonts of any sizes, case
// modes and texture widths, then runs printing, scaled printing, measuring,
// paragraphs, glyph spacings and releases on strings, boxes, spacings and
// character limits read from it. The frame is then drawn; afterwards the
// count of fonts in use must match the slots, and no queued glyph may name a
// texture no font had.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "components.h"
#include "fonts.h"
#include "fuzz_drawing.h"
#include "textures.h"

namespace {

struct Reader {
    const uint8_t* p;
    size_t n;
    u8 U8()
    {
        if (!n)
            return 0;
        n--;
        return *p++;
    }
    u16 U16() { return u16(U8() | (U8() << 8)); }
    // Small floats mostly, with the odd huge, negative or non-finite one.
    f32 F32()
    {
        const u8 kind = U8();
        const s16 v = s16(U16());
        switch (kind % 16) {
        case 0: return NAN;
        case 1: return INFINITY;
        case 2: return f32(v) * 1e6f;
        default: return f32(v) / 64.0f;
        }
    }
    // A string of up to 255 bytes, any values but 0.
    void Text(char* out, size_t cap)
    {
        const size_t len = U8();
        size_t i = 0;
        for (; i < len && i + 1 < cap && n; i++) {
            const u8 c = U8();
            out[i] = char(c ? c : ' ');
        }
        out[i] = '\0';
    }
};

constexpr u16 kFirstTexture = 10;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_ready = false;
    if (!s_ready) {
        fuzz::StartDrawing();
        ViewManager_SetSinglePlayer();
        g_CurrentViews = 1;
        s_ready = true;
    }
    Reader r{data, size};
    Gfx_BeginScene();
    Gfx_FontManager_Init();
    for (u16 t = 0; t < 20; t++)
        m_texture[kFirstTexture + t].texWidth = 0;

    const u32 fonts = r.U8() % 20;
    s32 ids[20] = {};
    for (u32 i = 0; i < fonts; i++) {
        const u16 tex = u16(kFirstTexture + r.U8() % 20);
        m_texture[tex].texWidth = r.U16() % 2048;
        const u32 caseMode = r.U8() % 5;
        const f32 w = r.F32(), h = r.F32(), spacing = r.F32();
        ids[i] = Gfx_FontManager_AddFont(tex, caseMode, w, h, spacing);
    }
    char text[256];
    for (u32 op = 0; op < 64 && r.n; op++) {
        const u8 what = r.U8();
        const s32 id = (what & 0x10) ? s32(s8(r.U8())) : ids[r.U8() % 20];
        switch (what % 6) {
        case 0: {
            r.Text(text, sizeof text);
            const f32 x = r.F32(), y = r.F32();
            Gfx_FontManager_Print(text, u32(id), r.U8(), x, y, r.F32());
            break;
        }
        case 1: {
            r.Text(text, sizeof text);
            const f32 scale[2] = {r.F32(), r.F32()};
            const f32 x = r.F32(), y = r.F32();
            Gfx_FontManager_PrintScale(text, id, scale, r.U8(), x, y, r.F32());
            break;
        }
        case 2: {
            r.Text(text, sizeof text);
            const u32 maxChars = r.U16();
            const s32 align = s32(r.U8() % 4);
            const f32 scale[2] = {r.F32(), r.F32()};
            const bool scaled = r.U8() & 1;
            const f32 x = r.F32(), y = r.F32(), spacing = r.F32(), w = r.F32(), h = r.F32(), ls = r.F32();
            Gfx_FontManager_PrintParagraph(text, maxChars, id, r.U8(), align, scaled ? scale : nullptr, x, y, spacing, w, h,
                                           ls);
            break;
        }
        case 3: {
            r.Text(text, sizeof text);
            f32 w = 0, h = 0;
            Gfx_FontManager_GetPrintRect(text, id, &w, &h, r.F32());
            if (w < 0)
                abort();
            break;
        }
        case 4: {
            const u8 c = r.U8();
            const f32 x = r.F32();
            Gfx_FontManager_SetCharacterSpacing(id, c, x, r.F32());
            break;
        }
        default: Gfx_FontManager_ReleaseFont(id); break;
        }
    }

    u32 inUse = 0;
    for (const Font& f : g_fontManager.fonts)
        inUse += f.inUse ? 1 : 0;
    if (inUse != g_fontManager.numFonts)
        abort();
    for (u32 i = 0; i < g_pGDL->numRects2D && i < GDL_RECTS_2D; i++) {
        const u16 tex = g_pGDL->rects2D[i].tex;
        if (tex < kFirstTexture || tex >= kFirstTexture + 20)
            abort();
    }
    Gfx_EndScene();
    return 0;
}
