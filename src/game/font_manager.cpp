// font_manager.cpp -- the 16 shared bitmap fonts: a glyph grid per texture,
// printed as one 2-D rectangle per character into the frame's display list.
#include <cstring>

#include "component_watch.h"
#include "fonts.h"
#include "gfx.h"
#include "services.h"
#include "textures.h"

// Maps characters to cells of a texture and draws strings from them. Adding a font fills a slot's
// glyph table with texture coordinates and advances, which the printing and measuring calls then
// read. Slots are shared by texture and counted by user, and a font's id is the index of its slot.
// Paragraph printing breaks text into lines and hands each one to the plain or the scaled print
// call. The text colour is a global that must be set before printing.
FontManager g_fontManager;

namespace {

// The letter sets by case mode: the n-th character is the texture's n-th cell.
constexpr char kLettersAll[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.,!?abcdefghijklmnopqrstuvwxyz;:+-*/=%\"()&#'";
constexpr char kLettersCaps[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.,!?;:+-*/=%\"()&#'";
constexpr char kLettersNoDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ.,!?abcdefghijklmnopqrstuvwxyz;:+-*/=%\"()&#'";
constexpr char kLettersCapsNoDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ.,!?:-'/%\";+=()&#";
// The order of the letters is the order of the cells, so one character lost or added would shift
// the glyphs after it; the lengths are pinned at compile time.
static_assert(sizeof kLettersAll - 1 == 80 && sizeof kLettersCaps - 1 == 54 && sizeof kLettersNoDigits - 1 == 70 &&
              sizeof kLettersCapsNoDigits - 1 == 43);

constexpr u32 kParagraphLine = 512;

const char* LetterSet(u32 caseMode)
{
    switch (caseMode) {
    case 1: return kLettersCaps;
    case 2: return kLettersNoDigits;
    case 3: return kLettersCapsNoDigits;
    default: return kLettersAll;
    }
}

// Gives null for an id that is negative, out of range or whose slot is free. An id kept after its
// release resolves again once another font takes the slot.
Font* InUse(s32 id)
{
    if (id < 0 || u32(id) >= FONT_SLOTS || !g_fontManager.fonts[id].inUse)
        return nullptr;
    return &g_fontManager.fonts[id];
}

// Texels across the font's texture; 0 when the table has no such entry.
f32 TextureWidth(u16 texture)
{
    if (!m_texture || texture == 0 || s32(texture) >= m_totalTextures)
        return 0.0f;
    return f32(m_texture[texture].texWidth);
}

// The character as the font draws it; -1 for a code no glyph covers.
s32 Glyph(const Font& f, char ch)
{
    const u8 c = u8(ch);
    if (c >= 128)
        return -1;
    // Letter sets 1 and 3 have no lowercase, so 'b' (98) becomes 98 - 97 + 65 = 66, which is 'B'.
    if ((f.caseMode == 1 || f.caseMode == 3) && c >= 'a' && c <= 'z')
        return c - 'a' + 'A';
    return c;
}

// A glyph size as the byte the table keeps (read back unsigned).
s8 ByteOf(f32 v) { return s8(Port_FloatToInt<u8>(v)); }

// A code without a glyph moves the pen by 0 and gets no spacing either. The advance is stored
// signed but read unsigned: 200 is kept as -56 and comes back as 200.
f32 Advance(const Font& f, s32 c, f32 spacing) { return c < 0 ? 0.0f : f32(u8(f.chars[c].spacingX)) + spacing; }

void QueueGlyph(const Font& f, const FontChar& g, u8 blendMode, f32 x, f32 y, f32 w, f32 h, bool flat)
{
    GDLRect* r = Gfx_Add2DRectangle();
    const f32 corners[4][4] = {{x, y, g.s0, g.t0}, {x, y + h, g.s0, g.t1}, {x + w, y + h, g.s1, g.t1}, {x + w, y, g.s1, g.t0}};
    for (u32 i = 0; i < 4; i++) {
        GDL2DVtx& v = r->v[i];
        v.x = corners[i][0];
        v.y = corners[i][1];
        // Only scaled printing writes z; otherwise it stays as the new rectangle came.
        if (flat)
            v.z = 0.0f;
        v.w = 1.0f;
        v.s = corners[i][2];
        v.t = corners[i][3];
        v.color = g_textcolor;
    }
    r->tex = f.texture;
    r->blendMode = blendMode;
}

// One line; the scale's values multiply widths and advances (sx) and heights (sy).
void PrintLine(const Font& f, const char* str, u8 blendMode, f32 x, f32 y, f32 spacing, f32 sx, f32 sy, bool flat)
{
    for (const char* p = str; *p; p++) {
        const s32 c = Glyph(f, *p);
        if (c < 0)
            continue;
        const FontChar& g = f.chars[c];
        if (c != ' ')
            QueueGlyph(f, g, blendMode, x, y, f32(u8(g.spacingX)) * sx, f.height * sy, flat);
        // The spacing is scaled along with the advance: advance 10, spacing 2 and sx 1.5 move the
        // pen by 18.
        x += Advance(f, c, spacing) * sx;
    }
}

} // namespace

void FontManager_Create()
{
    WatchCall("FontManager_Create");
    g_fontManager = FontManager{};
    g_state.debugFont = 0;
}

void FontManager_Destroy() { WatchCall("FontManager_Destroy"); }

void Gfx_FontManager_Init()
{
    WatchCall("Gfx_FontManager_Init");
    g_fontManager = FontManager{};
    g_state.debugFont = 0;
}

void Gfx_SetDebugFont(s32 font) { g_state.debugFont = u16(font); }

void Gfx_SetTextColor(u8 r, u8 g, u8 b, u8 a) { g_textcolor = GXColor{r, g, b, a}; }

s32 Gfx_FontManager_AddFont(u16 texture, u32 caseMode, f32 width, f32 height, f32 spacing)
{
    WatchCall("Gfx_FontManager_AddFont");
    Font* slot = nullptr;
    for (Font& f : g_fontManager.fonts) {
        if (!f.inUse || f.texture != texture)
            continue;
        f.refCount++;
        // With equal sizes and case mode the glyph table is left alone, so character spacings set
        // since then survive. The spacing is not compared: a call that differs only there gets the
        // font as it stands.
        if (f.height == height && f.width == width && f.caseMode == u8(caseMode))
            return s32(&f - g_fontManager.fonts);
        slot = &f; // one slot per texture: the newest sizes serve every user
        break;
    }
    if (!slot) {
        for (Font& f : g_fontManager.fonts) {
            if (!f.inUse) {
                slot = &f;
                break;
            }
        }
        if (!slot) {
            static bool logged;
            if (!logged)
                Port_Log("fonts: all %u font slots in use, texture %u gets none", FONT_SLOTS, texture);
            logged = true;
            return FONT_NONE;
        }
        slot->refCount = 1;
        g_fontManager.numFonts++;
    }
    const char* letters = LetterSet(caseMode);
    slot->texture = texture;
    slot->width = width;
    slot->height = height;
    slot->caseMode = u8(caseMode);
    slot->inUse = 1;
    slot->letters = H32<const char>::From(letters);
    slot->numLetters = u8(std::strlen(letters));

    // Cells are measured in the texture's width both across and down.
    const f32 W = TextureWidth(texture);
    // Steps in texture coordinates: a 32-texel cell in a texture 256 wide gives 0.125. With no
    // known width the steps are 0 and each glyph shrinks to one point, but the advances are still
    // set.
    const f32 du = W > 0 ? width / W : 0.0f, dv = W > 0 ? height / W : 0.0f, ds = W > 0 ? spacing / W : 0.0f;
    const s8 advance = ByteOf(spacing);
    // Codes outside the new letter set must not keep the advance of the slot's former font; with 0
    // they take no room and their rectangles have no width.
    for (FontChar& g : slot->chars)
        g.spacingX = 0;
    slot->chars[u8(' ')].spacingX = advance;
    f32 u = 0.0f, v = 1.0f;
    for (const char* p = letters; *p; p++) {
        FontChar& g = slot->chars[u8(*p)];
        g.spacingX = advance;
        g.s0 = u;
        g.t0 = v;
        g.s1 = u + ds;
        g.t1 = v - dv;
        u += du;
        // Starts a new row when one more whole cell would cross the right edge. With du 0.125 the
        // eighth cell leaves u at 1.0, and 1.125 > 1 wraps; v falls from 1 as the rows go on.
        if (u + du > 1.0f) {
            u = 0.0f;
            v -= dv;
        }
    }
    return s32(slot - g_fontManager.fonts);
}

// Answers 0 while other users still hold the font, and 1 when the slot is now free or the id named
// no font.
s32 Gfx_FontManager_ReleaseFont(s32 id)
{
    WatchCall("Gfx_FontManager_ReleaseFont");
    Font* f = InUse(id);
    if (!f)
        return 1;
    if (f->refCount > 1) {
        f->refCount--;
        return 0;
    }
    f->refCount = 0;
    f->inUse = 0;
    g_fontManager.numFonts--;
    return 1;
}

void Gfx_FontManager_SetCharacterSpacing(s32 id, u8 c, f32 x, f32 y)
{
    Font* f = InUse(id);
    if (!f || c >= 128)
        return;
    FontChar& g = f->chars[c];
    g.spacingX = ByteOf(x);
    g.spacingY = ByteOf(y);
    const f32 W = TextureWidth(f->texture);
    // The drawn width follows the advance, so the right texture edge has to move with it or the
    // glyph would be stretched.
    g.s1 = g.s0 + (W > 0 ? x / W : 0.0f);
}

u32 Gfx_FontManager_Print(const char* str, u32 id, u8 blendMode, f32 x, f32 y, f32 spacing)
{
    const Font* f = InUse(s32(id));
    if (!f || !str)
        return 0;
    PrintLine(*f, str, blendMode, x, y, spacing, 1.0f, 1.0f, false);
    return Port_FloatToInt<u32>(f->height);
}

void Gfx_FontManager_PrintScale(const char* str, s32 id, const f32* scale, u8 blendMode, f32 x, f32 y, f32 spacing)
{
    const Font* f = InUse(id);
    if (!f || !str || !scale)
        return;
    PrintLine(*f, str, blendMode, x, y, spacing, scale[0], scale[1], true);
}

void Gfx_FontManager_GetPrintRect(const char* str, s32 id, f32* width, f32* height, f32 spacing)
{
    const Font* f = InUse(id);
    *width = 0.0f;
    *height = 0.0f;
    if (!f || !str)
        return;
    f32 w = 0.0f;
    for (const char* p = str; *p; p++)
        w = f32(Port_FloatToInt<s32>(w + Advance(*f, Glyph(*f, *p), spacing)));
    // The last character has no neighbour, so its spacing is taken off; with a positive spacing an
    // empty string falls below 0 and is answered as 0.
    w -= spacing;
    *width = w > 0.0f ? w : 0.0f;
    *height = f->height;
}

// Each pass of the outer loop skips leading spaces, gathers one line, trims it, cuts it at
// maxChars, aligns it and prints it. The height is tested after a line is done, so the first line
// is printed even in a box too low for it.
void Gfx_FontManager_PrintParagraph(const char* str, u32 maxChars, s32 id, u8 blendMode, s32 align, const f32* scale,
                                    f32 x, f32 y, f32 spacing, f32 width, f32 height, f32 lineSpacing)
{
    const Font* f = InUse(id);
    if (!f || !str || maxChars == 0)
        return;
    const f32 sx = scale ? scale[0] : 1.0f, sy = scale ? scale[1] : 1.0f;
    const u32 len = u32(std::strlen(str));
    char line[kParagraphLine + 1];
    u32 pos = 0;
    f32 used = 0.0f; // height of the lines printed so far
    bool last = false;
    while (!last && pos < len && pos < maxChars) {
        while (pos < len && str[pos] == ' ')
            pos++;
        if (pos >= len)
            break;
        const u32 start = pos;
        u32 n = 0, lastSpace = 0, next = 0;
        bool hasSpace = false, barred = false;
        f32 w = 0.0f, wBeforeSpace = 0.0f;
        for (;;) {
            if (pos >= len) {
                next = pos;
                break;
            }
            // A line always takes its first character, so printing ends whatever the box.
            if (n > 0 && (w > width || n == kParagraphLine)) {
                // Going back to the last space keeps the word whole, and the next pass reads it
                // again. Without a space the line is cut here and keeps the character that crossed
                // the width, since the width is tested only after a character is added.
                if (hasSpace) {
                    n = lastSpace;
                    w = wBeforeSpace;
                    next = start + lastSpace;
                } else {
                    next = pos;
                }
                break;
            }
            const char ch = str[pos];
            if (ch == '|') {
                barred = true;
                next = pos + 1;
                break;
            }
            const s32 c = Glyph(*f, ch);
            if (ch == ' ') {
                hasSpace = true;
                lastSpace = n;
                wBeforeSpace = w;
            }
            // A code without a glyph is still stored, so that n stays in step with the position in
            // the text that maxChars is counted in.
            line[n++] = c < 0 ? ch : char(c);
            w += Advance(*f, c, spacing) * sx;
            pos++;
        }
        while (n > 0 && line[n - 1] == ' ') {
            n--;
            w -= Advance(*f, ' ', spacing) * sx;
        }
        // The characters of a line a bar ends count one place later.
        const u32 shift = barred ? 1 : 0;
        u32 lastIndex = start + n + shift; // one past the line's last character, as counted
        // Example: a line starting at 10 with 5 characters and a bar counts to 16; a maxChars of
        // 14 drops its last 2 characters and ends the paragraph.
        if (n > 0 && lastIndex > maxChars) {
            const u32 over = lastIndex - maxChars;
            for (u32 k = 0; k < over && n > 0; k++) {
                n--;
                w -= Advance(*f, Glyph(*f, line[n]), spacing) * sx;
            }
            last = true;
        }
        line[n] = '\0';
        f32 lx = x;
        if (align == 1)
            lx = x + width / 2 - (w + spacing * sx) / 2;
        else if (align == 2)
            lx = x + width - (w + spacing * sx);
        // An empty line, as two bars in a row give, prints nothing but still moves y down by a
        // full step.
        if (n > 0) {
            if (scale)
                Gfx_FontManager_PrintScale(line, id, scale, blendMode, lx, y, spacing);
            else
                Gfx_FontManager_Print(line, u32(id), blendMode, lx, y, spacing);
        }
        const f32 step = (f->height + lineSpacing) * sy;
        y += step;
        used += step;
        pos = next;
        if (used + f->height + lineSpacing > height)
            break;
    }
}
