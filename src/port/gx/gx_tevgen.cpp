// gx_tevgen.cpp -- pixel setup keys and the specialised pixel shaders written
// from them. A key holds what changes the shader's code and nothing that the
// shader reads as a uniform, so setups that differ only in values share one.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gx_render.h"

namespace {

// Packs a TEV setup into a bit key, hashes the key, and writes a GLSL fragment shader from the key
// alone. GX_TevKey folds settings that lead to the same code into one value and answers 0 for
// setups it will not describe. GX_TevGenGLSL unpacks the same bit positions, so the two must
// change together. It writes the stages in order into a growing text buffer, then the alpha test
// and the fog. Two further functions turn the raw uniforms into hex text and back.
u64 OpBits(const s32 op[4])
{
    u64 b = op[0] == 1 ? 1 : 0;
    if (op[1] == 1 || op[1] == 2)
        b |= static_cast<u64>(op[1]) << 1;
    if (op[2] >= 1 && op[2] <= 3)
        b |= static_cast<u64>(op[2]) << 3;
    if (op[3])
        b |= 1u << 5;
    return b;
}

// The cast makes a negative value huge, so it clips to max too: Clip(-1, 7) and Clip(9, 7) both
// give 7.
u32 Clip(s32 v, u32 max) { return static_cast<u32>(v) > max ? max : static_cast<u32>(v); }

// Five bits, because a count of 16 does not fit in four. The field can hold up to 31, so readers
// cap it at 16 before indexing stages.
u32 StageCount(const GXTevKey* key) { return key->misc & 31; }

} // namespace

// On a 0 return the key may be partly filled and must not be used.
int GX_TevKey(const GXFSUniforms* fs, GXTevKey* key)
{
    // Unused stages stay zero, so setups that produce the same code get equal keys.
    std::memset(key, 0, sizeof *key);
    // A negative count becomes a large unsigned one and fails the test against 16.
    const u32 n = static_cast<u32>(fs->misc[0]);
    if (fs->misc[3] || n > 16)
        return 0;
    u32 fog = static_cast<u32>(fs->misc[2]);
    // Fog off stays 0, values with bit 2 set keep their low three bits, and the rest become 1, the
    // plain linear ramp. So 2 gives 1 and 13 gives 5.
    fog = fog == 0 ? 0 : (fog & 4) ? fog & 7 : 1;
    // Bits 0-4 hold the stage count, 5-7 and 8-10 the two alpha compares, 11-12 the operator
    // joining them, and 13-15 the fog mode.
    key->misc = n | Clip(fs->alphaComp[0], 7) << 5 | Clip(fs->alphaComp[3], 7) << 8 |
                Clip(fs->alphaComp[2], 3) << 11 | fog << 13;
    for (u32 s = 0; s < n; s++) {
        // The alpha compares 14 and 15 get code of their own (the shadow pass
        // darkens the whole screen with one); the other ops above 7 do not.
        const u32 aop = static_cast<u32>(fs->aop[s][0]);
        if (aop > 7 && aop != 14 && aop != 15)
            return 0;
        // Stage word, from bit 0: coordinate 3 bits, map 3, no-texture flag at 6, raster source at
        // 7-8, four colour inputs of 4 bits from 9, four alpha inputs of 3 bits from 25, colour op
        // at 37, alpha op at 43, outputs at 49 and 51, alpha compare at 53.
        u64 w;
        // Without a texture map the coordinate is dropped, so it cannot split otherwise equal
        // setups into two keys.
        if (fs->order[s][1] == 255)
            w = 1u << 6;
        else
            w = (static_cast<u64>(fs->order[s][0]) & 7) | (static_cast<u64>(fs->order[s][1]) & 7) << 3;
        if (fs->order[s][2] == 1)
            w |= 1u << 7;
        else if (fs->order[s][2] == 255)
            w |= 1u << 8;
        for (int k = 0; k < 4; k++) {
            // Codes 14 and up all read as zero, so they share code 15. Alpha inputs do the same
            // below with 6 and up becoming 7.
            const u32 c = static_cast<u32>(fs->cin[s][k]);
            w |= static_cast<u64>(c >= 14 ? 15 : c) << (9 + 4 * k);
            const u32 a = static_cast<u32>(fs->ain[s][k]);
            w |= static_cast<u64>(a >= 6 ? 7 : a) << (25 + 3 * k);
        }
        w |= OpBits(fs->cop[s]) << 37;
        w |= OpBits(fs->aop[s]) << 43;
        w |= static_cast<u64>(fs->out[s][0] & 3) << 49;
        w |= static_cast<u64>(fs->out[s][1] & 3) << 51;
        // Op 14 is stored as 1 and op 15 as 2, which leaves 0 to mean an ordinary combine.
        if (aop >= 14)
            w |= static_cast<u64>(aop - 13) << 53;
        key->stage[s] = w;
    }
    return 1;
}

u32 GX_TevKeyHash(const GXTevKey* key)
{
    u64 h = 0xCBF29CE484222325ull ^ key->misc;
    // The cap keeps the loop within the stages GX_TevKey fills, whatever count the field holds.
    const u32 n = StageCount(key) > 16 ? 16 : StageCount(key);
    for (u32 s = 0; s < n; s++) {
        h = (h ^ key->stage[s]) * 0x100000001B3ull;
        h ^= h >> 29;
    }
    return static_cast<u32>(h ^ (h >> 32));
}

// Writes two digits per byte, high half first, and a terminator, so out needs 2 * sizeof *fs + 1
// chars. The text is a raw memory image and depends on the struct's layout and byte order.
void GX_TevKeyToHex(const GXFSUniforms* fs, char* out)
{
    static const char digits[] = "0123456789abcdef";
    const u8* b = reinterpret_cast<const u8*>(fs);
    for (size_t i = 0; i < sizeof *fs; i++) {
        out[2 * i] = digits[b[i] >> 4];
        out[2 * i + 1] = digits[b[i] & 15];
    }
    out[2 * sizeof *fs] = 0;
}

// A short line ends at its terminator, which is no hex digit, so nothing past it is read. Capitals
// are refused, text after the last digit is ignored, and on failure fs may be partly overwritten.
int GX_TevKeyFromHex(const char* line, GXFSUniforms* fs)
{
    u8* b = reinterpret_cast<u8*>(fs);
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < sizeof *fs; i++) {
        const int hi = nibble(line[2 * i]);
        if (hi < 0)
            return 0;
        const int lo = nibble(line[2 * i + 1]);
        if (lo < 0)
            return 0;
        b[i] = static_cast<u8>(hi << 4 | lo);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Shader text.

namespace {

// Growing text; len leaves out the terminator and stays below cap.
struct Buf {
    char* p;
    size_t len, cap;
};

void Put(Buf* b, const char* fmt, ...) PORT_PRINTF(2, 3);

void Put(Buf* b, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(b->p + b->len, b->cap - b->len, fmt, ap);
    va_end(ap);
    if (n < 0)
        Port_Fatal("tevgen: format failed");
    // The strict comparison keeps room for the terminator.
    if (b->len + static_cast<size_t>(n) < b->cap) {
        b->len += static_cast<size_t>(n);
        return;
    }
    // This always leaves more than n free bytes after len, so the second formatting pass fits.
    // That pass starts at the same len and overwrites the cut-off text.
    const size_t cap = b->cap * 2 + static_cast<size_t>(n) * 2;
    char* p = static_cast<char*>(std::realloc(b->p, cap));
    if (!p)
        Port_Fatal("tevgen: out of memory");
    b->p = p;
    b->cap = cap;
    // The first pass used up the argument list, so it has to be started again.
    va_start(ap, fmt);
    const int m = std::vsnprintf(b->p + b->len, b->cap - b->len, fmt, ap);
    va_end(ap);
    if (m < 0)
        Port_Fatal("tevgen: format failed");
    b->len += static_cast<size_t>(m);
}

// Below 8, even codes name a register's colour and odd ones its alpha: 4 gives r2.rgb and 5 gives
// vec3(r2.a). The result may point into tmp (32 bytes), so each input needs a buffer of its own
// until the text is written.
const char* ColorIn(u32 code, char* tmp)
{
    static const char* fixed[] = {"t.rgb", "vec3(t.a)", "ras.rgb", "vec3(ras.a)", "vec3(1.0)", "vec3(0.5)"};
    if (code < 8) {
        std::snprintf(tmp, 32, (code & 1) ? "vec3(r%u.a)" : "r%u.rgb", code / 2);
        return tmp;
    }
    if (code < 14)
        return fixed[code - 8];
    return "vec3(0.0)";
}

const char* AlphaIn(u32 code, char* tmp)
{
    if (code < 4) {
        std::snprintf(tmp, 32, "r%u.a", code);
        return tmp;
    }
    return code == 4 ? "t.a" : code == 5 ? "ras.a" : "0.0";
}

// Bias, scale and clamp of the 6-bit op field.
void Adjust(Buf* b, const char* v, u32 op)
{
    // Bias comes before scale, and the clamp last. With bias 2 and scale 1, 0.75 becomes (0.75 -
    // 0.5) * 2 = 0.5.
    const u32 bias = (op >> 1) & 3, scale = (op >> 3) & 3;
    if (bias == 1 || bias == 2)
        Put(b, "    %s = %s%s;\n", v, v, bias == 1 ? " + 0.5" : " - 0.5");
    if (scale)
        Put(b, "    %s = %s%s;\n", v, v, scale == 1 ? " * 2.0" : scale == 2 ? " * 4.0" : " * 0.5");
    if (op & 32)
        Put(b, "    %s = clamp(%s, 0.0, 1.0);\n", v, v);
}

// Computes d plus or minus mix(a, b, c). With a 0.2, b 0.6, c 0.5 and d 1.0, the subtracting form
// gives 1.0 - 0.4 = 0.6.
void Combine(Buf* b, const char* v, const char* const in[4], u32 op)
{
    Put(b, "    %s = mix(%s, %s, %s);\n", v, in[0], in[1], in[2]);
    Put(b, "    %s = %s %c %s;\n", v, in[3], (op & 1) ? '-' : '+', v);
    Adjust(b, v, op);
}

// An alpha compare (1: a greater than b, 2: equal) on the alphas as whole
// 8-bit values, as the general shader makes it: d + c where it holds, else d.
void CombineCompare(Buf* b, const char* const in[4], u32 op, u32 cmp)
{
    // Rounding makes nearby values match: 0.502 and 0.5019 both become 128 and count as equal.
    Put(b, "    av = round(%s * 255.0) %s round(%s * 255.0) ? %s + %s : %s;\n", in[0], cmp == 1 ? ">" : "==", in[1],
        in[3], in[2], in[3]);
    Adjust(b, "av", op);
}

const char* Compare(u32 fn, int which)
{
    static const char* c0[] = {"false",       "o.a < ref0",  "o.a == ref0", "o.a <= ref0",
                               "o.a > ref0",  "o.a != ref0", "o.a >= ref0", "true"};
    static const char* c1[] = {"false",       "o.a < ref1",  "o.a == ref1", "o.a <= ref1",
                               "o.a > ref1",  "o.a != ref1", "o.a >= ref1", "true"};
    return which ? c1[fn & 7] : c0[fn & 7];
}

} // namespace

// The returned string comes from malloc and belongs to the caller. decl has to declare the
// uniforms, inputs and oColor that the body names.
char* GX_TevGenGLSL(const GXTevKey* key, const char* decl)
{
    Buf b{};
    b.cap = std::strlen(decl) + 4096;
    b.p = static_cast<char*>(std::malloc(b.cap));
    if (!b.p)
        Port_Fatal("tevgen: out of memory");
    b.p[0] = 0;

    Put(&b, "%s\n/* generated by gx_tevgen */\nvoid main() {\n", decl);
    Put(&b, "    vec4 r0 = uReg[0], r1 = uReg[1], r2 = uReg[2], r3 = uReg[3];\n");
    Put(&b, "    vec4 t = vec4(1.0), ras = vec4(0.0);\n    vec3 cv;\n    float av;\n");

    const u32 n = StageCount(key) > 16 ? 16 : StageCount(key);
    u32 lastC = 0, lastA = 0;
    for (u32 s = 0; s < n; s++) {
        const u64 w = key->stage[s];
        char ct[4][32], at[4][32];
        const char* cin[4];
        const char* ain[4];
        bool useTex = false, useRas = false;
        for (int k = 0; k < 4; k++) {
            const u32 c = static_cast<u32>(w >> (9 + 4 * k)) & 15;
            const u32 a = static_cast<u32>(w >> (25 + 3 * k)) & 7;
            cin[k] = ColorIn(c, ct[k]);
            ain[k] = AlphaIn(a, at[k]);
            // Tracks what the stage really reads, so a texture fetch or raster colour that no
            // input uses is left out.
            useTex |= c == 8 || c == 9 || a == 4;
            useRas |= c == 10 || c == 11 || a == 5;
        }
        Put(&b, "    /* stage %u */\n", s);
        if (useTex) {
            if (w & (1u << 6)) {
                Put(&b, "    t = vec4(1.0);\n");
            } else {
                const u32 coord = w & 7, map = (w >> 3) & 7;
                // Divides by z for projected coordinates; a z of 0 divides by 1 instead.
                Put(&b, "    t = texture(uTex%u, vTex%u.xy / (vTex%u.z != 0.0 ? vTex%u.z : 1.0));\n", map, coord,
                    coord, coord);
            }
        }
        if (useRas)
            Put(&b, "    ras = %s;\n", (w & (1u << 8)) ? "vec4(0.0)" : (w & (1u << 7)) ? "vClr1" : "vClr0");
        Combine(&b, "cv", cin, static_cast<u32>(w >> 37) & 63);
        const u32 cmp = static_cast<u32>(w >> 53) & 3;
        if (cmp)
            CombineCompare(&b, ain, static_cast<u32>(w >> 43) & 63, cmp);
        else
            Combine(&b, "av", ain, static_cast<u32>(w >> 43) & 63);
        lastC = static_cast<u32>(w >> 49) & 3;
        lastA = static_cast<u32>(w >> 51) & 3;
        // Registers are written after both combiners have run, so the alpha combine still sees the
        // values from before this stage.
        Put(&b, "    r%u.rgb = cv;\n    r%u.a = av;\n", lastC, lastA);
    }
    // The pixel is whatever the last stage wrote, and its colour and alpha may sit in different
    // registers. With no stages it is r0.
    if (n)
        Put(&b, "    vec4 o = vec4(clamp(r%u.rgb, 0.0, 1.0), clamp(r%u.a, 0.0, 1.0));\n", lastC, lastA);
    else
        Put(&b, "    vec4 o = clamp(r0, 0.0, 1.0);\n");

    const u32 cmp0 = (key->misc >> 5) & 7, cmp1 = (key->misc >> 8) & 7, op = (key->misc >> 11) & 3;
    // Compare 0 never passes and 7 always does. When both are constant the test is settled here: 7
    // and 0 joined by && discard every pixel, joined by != they keep every pixel.
    const bool const0 = cmp0 == 0 || cmp0 == 7, const1 = cmp1 == 0 || cmp1 == 7;
    static const char* ops[] = {"&&", "||", "!=", "=="};
    if (const0 && const1) {
        const bool a = cmp0 == 7, c = cmp1 == 7;
        const bool pass = op == 0 ? (a && c) : op == 1 ? (a || c) : op == 2 ? (a != c) : (a == c);
        if (!pass)
            Put(&b, "    discard;\n");
    } else {
        if (!const0)
            Put(&b, "    float ref0 = float(uAlphaComp.y) / 255.0;\n");
        if (!const1)
            Put(&b, "    float ref1 = float(uMisc.y) / 255.0;\n");
        Put(&b, "    if (!((%s) %s (%s))) discard;\n", Compare(cmp0, 0), ops[op], Compare(cmp1, 1));
    }

    const u32 fog = (key->misc >> 13) & 7;
    if (fog) {
        // The lower bound on the range avoids a division by zero when fog start and end coincide.
        Put(&b, "    float f = clamp((vViewZ - uFogParam.x) / max(uFogParam.y - uFogParam.x, 1e-5), 0.0, 1.0);\n");
        // Halfway through the range, f = 0.5 becomes 0.9375 in mode 4, 0.75 in 5, 0.0625 in 6 and
        // 0.25 in 7; mode 1 keeps 0.5.
        switch (fog) {
        case 4:
            Put(&b, "    f = 1.0 - exp2(-8.0 * f);\n");
            break;
        case 5:
            Put(&b, "    f = 1.0 - exp2(-8.0 * f * f);\n");
            break;
        case 6:
            Put(&b, "    f = exp2(-8.0 * (1.0 - f));\n");
            break;
        case 7:
            Put(&b, "    f = exp2(-8.0 * (1.0 - f) * (1.0 - f));\n");
            break;
        default:
            break;
        }
        Put(&b, "    o.rgb = mix(o.rgb, uFogColor.rgb, f);\n");
    }
    Put(&b, "    oColor = o;\n}\n");
    return b.p;
}
