// gx_state.cpp -- the console graphics setters: each records its arguments in
// g_gx and nothing else; draws read the whole record when they are made.
#include <cmath>
#include <cstring>

#include "gx_render.h"

// The one shared record. Setters overwrite it at once and keep no history, so a change affects the
// draws made after it. GXInit must run first, since an all-zero record has no viewport and no
// identity matrices.
GXState g_gx;

namespace {

void Identity34(f32 m[3][4])
{
    std::memset(m, 0, sizeof(f32) * 12);
    m[0][0] = m[1][1] = m[2][2] = 1.0f;
}

// Presets read the rasterised colour at stage 0 and the previous stage's result after it.
void ApplyTevPreset(u32 stage, u32 preset)
{
    GXTevStage& t = g_gx.tev[stage];
    const u8 pc = stage == 0 ? CC_RASC : CC_CPREV;
    const u8 pa = stage == 0 ? CA_RASA : CA_APREV;
    auto setC = [&](u8 a, u8 b, u8 c, u8 d) {
        t.colorIn[0] = a, t.colorIn[1] = b, t.colorIn[2] = c, t.colorIn[3] = d;
    };
    auto setA = [&](u8 a, u8 b, u8 c, u8 d) {
        t.alphaIn[0] = a, t.alphaIn[1] = b, t.alphaIn[2] = c, t.alphaIn[3] = d;
    };
    switch (preset) {
    case 0: // modulate
        setC(CC_ZERO, CC_TEXC, pc, CC_ZERO);
        setA(CA_ZERO, CA_TEXA, pa, CA_ZERO);
        break;
    case 1: // decal
        // The texture's alpha mixes from the previous colour to the texture colour, while the
        // previous alpha passes through unchanged.
        setC(pc, CC_TEXC, CC_TEXA, CC_ZERO);
        setA(CA_ZERO, CA_ZERO, CA_ZERO, pa);
        break;
    case 2: // blend
        setC(pc, CC_ONE, CC_TEXC, CC_ZERO);
        setA(CA_ZERO, CA_TEXA, pa, CA_ZERO);
        break;
    case 3: // replace
        setC(CC_ZERO, CC_ZERO, CC_ZERO, CC_TEXC);
        setA(CA_ZERO, CA_ZERO, CA_ZERO, CA_TEXA);
        break;
    default: // pass the previous colour
        setC(CC_ZERO, CC_ZERO, CC_ZERO, pc);
        setA(CA_ZERO, CA_ZERO, CA_ZERO, pa);
        break;
    }
    // No bias, no scaling, results clamped and written to output 0, which the next stage reads as
    // the previous result.
    t.colorOp = t.alphaOp = 0;
    t.colorBias = t.alphaBias = 0;
    t.colorScale = t.alphaScale = 0;
    t.colorClamp = t.alphaClamp = 1;
    t.colorOut = t.alphaOut = 0;
}

// Channels 0 and 1 set only red, green and blue, 2 and 3 only alpha, and higher ones all four. The
// remainder picks the register, so channel 3 writes the alpha of register 1 and leaves its colour
// alone.
void WriteChanColor(GXColor* regs, u32 chan, GXColor c)
{
    GXColor& r = regs[chan % 2];
    if (chan < 2) {
        r.r = c.r, r.g = c.g, r.b = c.b;
    } else if (chan < 4) {
        r.a = c.a;
    } else {
        r = c;
    }
}

LightObj* AsLight(GXLightObj* o) { return reinterpret_cast<LightObj*>(o); }
const LightObj* AsLight(const GXLightObj* o) { return reinterpret_cast<const LightObj*>(o); }

// The record holds 8-bit colours, so the wider signed range is cut: -20 becomes 0 and 300 becomes
// 255.
u8 ClampS10(s16 v) { return static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v); }

} // namespace

// Both arguments are ignored. Clearing the record first means that whatever is not set below
// starts at zero, including vertex formats, arrays, lights and loaded textures.
GXState* GXInit(void*, u32)
{
    std::memset(&g_gx, 0, sizeof g_gx);
    GXState& s = g_gx;
    s.viewport[2] = 640, s.viewport[3] = 480, s.viewport[5] = 1;
    s.scissor[2] = 640, s.scissor[3] = 480;
    for (auto& m : s.posMtx)
        Identity34(m);
    for (auto& m : s.texMtx)
        Identity34(m);
    // Coordinate set i takes source 4 + i through the identity matrix, so every set starts as a
    // plain pass-through.
    for (int i = 0; i < 8; i++)
        s.texGen[i] = GXTexGen{1, static_cast<u8>(4 + i), GX_IDENTITY};
    s.numTexGens = 1;
    // Same field order as in GXSetChanCtrl: enable, ambient source, material source, diffuse,
    // attenuation, light mask.
    for (auto& c : s.chan)
        c = GXChan{0, 0, 1, 0, 2, 0};
    s.numChans = 1;
    s.matColor[0] = s.matColor[1] = GXColor{255, 255, 255, 255};
    for (u32 i = 0; i < 16; i++) {
        // Stages 0 to 7 start with the texture of their own number; 255 marks the later ones as
        // having none.
        s.tev[i].texCoord = s.tev[i].texMap = static_cast<u8>(i < 8 ? i : 255);
        s.tev[i].channel = 4;
        ApplyTevPreset(i, 3);
    }
    s.numTevStages = 1;
    // Entries 0 and 3 are the two comparisons, and 7 is the one that always passes, so no pixel is
    // rejected.
    s.alphaComp[0] = s.alphaComp[3] = 7;
    s.zEnable = 1, s.zFunc = 3, s.zUpdate = 1;
    s.colorUpdate = s.alphaUpdate = 1;
    s.cullMode = 2;
    s.blendType = 0, s.blendSrc = 4, s.blendDst = 5;
    // Called last, when the record already holds its defaults.
    GX_DrawInit();
    return &g_gx;
}

void GXClearVtxDesc() { std::memset(g_gx.vcd, 0, sizeof g_gx.vcd); }

void GXSetVtxDesc(u32 attr, u32 kind)
{
    // Attributes past the table are ignored, not wrapped, so they cannot overwrite neighbouring
    // fields.
    if (attr < GX_VA_COUNT)
        g_gx.vcd[attr] = static_cast<u8>(kind);
}

void GXSetVtxAttrFmt(u32 fmt, u32 attr, u32 cnt, u32 type, u8 frac)
{
    if (fmt < 8 && attr < GX_VA_COUNT)
        g_gx.vat[fmt][attr] = GXVtxAttrFmt{static_cast<u8>(cnt), static_cast<u8>(type), frac};
}

// Only the address is kept. The array must stay valid, and hold the wanted data, until the draws
// that use it have been made.
void GXSetArray(u32 attr, const void* base, u8 stride)
{
    if (attr < GX_VA_COUNT) {
        g_gx.array[attr] = base;
        g_gx.arrayStride[attr] = stride;
    }
}

void GXLoadPosMtxImm(const f32 m[3][4], u32 id)
{
    // Ids count matrix rows, three to a matrix, so id 27 goes to entry 9. Other ids are ignored.
    // The mesh code's Slot divides the same way, and the two must agree.
    if (id < 30)
        std::memcpy(g_gx.posMtx[id / 3], m, sizeof(f32) * 12);
}

void GXLoadTexMtxImm(const f32 m[3][4], u32 id, u32 type)
{
    // Texture matrices use ids 30 to 59: id 33 gives (33 - 30) / 3, entry 1. The identity id lies
    // above this range and cannot be overwritten.
    if (id < 30 || id > 59)
        return;
    f32(*d)[4] = g_gx.texMtx[(id - 30) / 3];
    if (type == 1) {
        std::memcpy(d, m, sizeof(f32) * 8);
        // Type 1 supplies two rows only. The third becomes 0 0 0 1, so the third coordinate is
        // always 1 and nothing is left over from an earlier three-row matrix.
        d[2][0] = d[2][1] = d[2][2] = 0, d[2][3] = 1;
    } else {
        std::memcpy(d, m, sizeof(f32) * 12);
    }
}

// Stored unchecked; ids above 29 are dealt with where the value is read, as in the mesh code's
// Slot.
void GXSetCurrentMtx(u32 id) { g_gx.curMtx = id; }

void GXSetProjection(const f32 m[4][4], int type)
{
    std::memcpy(g_gx.proj, m, sizeof g_gx.proj);
    g_gx.projType = type;
}

void GXSetViewport(f32 left, f32 top, f32 width, f32 height, f32 nearZ, f32 farZ)
{
    f32* v = g_gx.viewport;
    v[0] = left, v[1] = top, v[2] = width, v[3] = height, v[4] = nearZ, v[5] = farZ;
}

void GXSetScissor(u32 left, u32 top, u32 width, u32 height)
{
    u32* s = g_gx.scissor;
    s[0] = left, s[1] = top, s[2] = width, s[3] = height;
}

void GXSetNumTexGens(u8 n) { g_gx.numTexGens = n; }

// The last two arguments are dropped, so neither has any effect on the generated coordinate.
void GXSetTexCoordGen2(u32 dst, u32 func, u32 src, u32 mtx, u8, u32)
{
    if (dst < 8)
        g_gx.texGen[dst] = GXTexGen{static_cast<u8>(func), static_cast<u8>(src), mtx};
}

void GXSetNumChans(u8 n) { g_gx.numChans = n; }

void GXSetChanCtrl(u32 chan, u8 enable, u32 ambSrc, u32 matSrc, u32 lightMask, u32 diffFn, u32 attnFn)
{
    const GXChan c{enable, static_cast<u8>(ambSrc), static_cast<u8>(matSrc), static_cast<u8>(diffFn),
                   static_cast<u8>(attnFn), lightMask};
    if (chan < 4) {
        g_gx.chan[chan] = c;
    } else if (chan == 4 || chan == 5) {
        g_gx.chan[chan - 4] = c;
        g_gx.chan[chan - 2] = c;
    }
}

void GXSetChanAmbColor(u32 chan, GXColor c) { WriteChanColor(g_gx.ambColor, chan, c); }
void GXSetChanMatColor(u32 chan, GXColor c) { WriteChanColor(g_gx.matColor, chan, c); }

void GXLoadLightObjImm(const GXLightObj* obj, u32 mask)
{
    mask &= 0xFF;
    // An empty mask must leave here, because __builtin_ctz is undefined for zero.
    if (!mask)
        return;
    const LightObj* o = AsLight(obj);
    // The lowest set bit names the light, so mask 0x0C loads light 2 alone.
    GXLightState& l = g_gx.light[__builtin_ctz(mask)];
    for (int i = 0; i < 3; i++) {
        l.pos[i] = o->lpos[i];
        l.dir[i] = o->ldir[i];
        l.a[i] = o->a[i];
        l.k[i] = o->k[i];
    }
    // Unpacks red from the top byte down to alpha in the lowest and scales each to 0 to 1; a byte
    // of 0x80 becomes about 0.502.
    for (int i = 0; i < 4; i++)
        l.color[i] = static_cast<f32>((o->color >> (24 - 8 * i)) & 0xFF) / 255.0f;
}

void GXLoadTexObj(const GXTexObj* obj, u32 map)
{
    if (map < 8) {
        // The object is copied, so later changes to the caller's object do nothing until it is
        // loaded again.
        g_gx.texObj[map] = *obj;
        g_gx.texLoaded[map] = 1;
    }
}

void GXSetNumTevStages(u8 n) { g_gx.numTevStages = n; }

void GXSetTevOp(u32 stage, u32 preset)
{
    if (stage < 16)
        ApplyTevPreset(stage, preset);
}

void GXSetTevOrder(u32 stage, u32 coord, u32 map, u32 channel)
{
    if (stage < 16) {
        GXTevStage& t = g_gx.tev[stage];
        t.texCoord = static_cast<u8>(coord);
        t.texMap = static_cast<u8>(map);
        t.channel = static_cast<u8>(channel);
    }
}

void GXSetTevColorIn(u32 stage, u32 a, u32 b, u32 c, u32 d)
{
    // The stage number wraps at 16 here and in the operation setters, whereas GXSetTevOp and
    // GXSetTevOrder ignore a stage out of range.
    u8* in = g_gx.tev[stage % 16].colorIn;
    in[0] = static_cast<u8>(a), in[1] = static_cast<u8>(b), in[2] = static_cast<u8>(c), in[3] = static_cast<u8>(d);
}

void GXSetTevAlphaIn(u32 stage, u32 a, u32 b, u32 c, u32 d)
{
    u8* in = g_gx.tev[stage % 16].alphaIn;
    in[0] = static_cast<u8>(a), in[1] = static_cast<u8>(b), in[2] = static_cast<u8>(c), in[3] = static_cast<u8>(d);
}

void GXSetTevColorOp(u32 stage, u32 op, u32 bias, u32 scale, u8 clamp, u32 out)
{
    GXTevStage& t = g_gx.tev[stage % 16];
    t.colorOp = static_cast<u8>(op), t.colorBias = static_cast<u8>(bias), t.colorScale = static_cast<u8>(scale);
    t.colorClamp = clamp, t.colorOut = static_cast<u8>(out);
}

void GXSetTevAlphaOp(u32 stage, u32 op, u32 bias, u32 scale, u8 clamp, u32 out)
{
    GXTevStage& t = g_gx.tev[stage % 16];
    t.alphaOp = static_cast<u8>(op), t.alphaBias = static_cast<u8>(bias), t.alphaScale = static_cast<u8>(scale);
    t.alphaClamp = clamp, t.alphaOut = static_cast<u8>(out);
}

void GXSetTevColor(u32 reg, GXColor c) { g_gx.tevReg[reg % 4] = c; }

void GXSetTevColorS10(u32 reg, GXColorS10 c)
{
    g_gx.tevReg[reg % 4] = GXColor{ClampS10(c.r), ClampS10(c.g), ClampS10(c.b), ClampS10(c.a)};
}

void GXSetAlphaCompare(u32 comp0, u8 ref0, u32 op, u32 comp1, u8 ref1)
{
    // Stored in argument order: comparison, reference, combining operation, comparison, reference.
    // GXInit writes entries 0 and 3 by number, so the order must hold.
    u8* a = g_gx.alphaComp;
    a[0] = static_cast<u8>(comp0), a[1] = ref0, a[2] = static_cast<u8>(op), a[3] = static_cast<u8>(comp1), a[4] = ref1;
}

void GXSetBlendMode(u32 type, u32 src, u32 dst, u32 logicOp)
{
    g_gx.blendType = static_cast<u8>(type), g_gx.blendSrc = static_cast<u8>(src);
    g_gx.blendDst = static_cast<u8>(dst), g_gx.blendOp = static_cast<u8>(logicOp);
}

void GXSetZMode(u8 enable, u32 func, u8 update)
{
    g_gx.zEnable = enable, g_gx.zFunc = static_cast<u8>(func), g_gx.zUpdate = update;
}

void GXSetColorUpdate(u8 on) { g_gx.colorUpdate = on; }
void GXSetAlphaUpdate(u8 on) { g_gx.alphaUpdate = on; }
// The mesh draws also write this field for a moment and restore it, so the game's choice survives
// them.
void GXSetCullMode(u32 mode) { g_gx.cullMode = static_cast<u8>(mode); }
void GXSetPointSize(u8 size, u32) { g_gx.pointSize = size; }

void GXSetFog(u32 type, f32 start, f32 end, f32 nearZ, f32 farZ, GXColor color)
{
    g_gx.fogType = static_cast<u8>(type);
    g_gx.fogStart = start, g_gx.fogEnd = end, g_gx.fogNear = nearZ, g_gx.fogFar = farZ;
    g_gx.fogColor = color;
}

void GXSetCopyClear(GXColor color, u32 z)
{
    g_gx.clearColor = color;
    g_gx.clearZ = z;
}

void GXSetDispCopySrc(u16 left, u16 top, u16 width, u16 height)
{
    u16* d = g_gx.dispCopySrc;
    d[0] = left, d[1] = top, d[2] = width, d[3] = height;
}

// ---------------------------------------------------------------------------

void GXGetProjectionv(f32 p[7])
{
    const bool ortho = g_gx.projType != 0;
    p[0] = static_cast<f32>(g_gx.projType);
    p[1] = g_gx.proj[0][0];
    p[2] = ortho ? g_gx.proj[0][3] : g_gx.proj[0][2];
    p[3] = g_gx.proj[1][1];
    p[4] = ortho ? g_gx.proj[1][3] : g_gx.proj[1][2];
    p[5] = g_gx.proj[2][2];
    p[6] = g_gx.proj[2][3];
}

void GXGetViewportv(f32 v[6]) { std::memcpy(v, g_gx.viewport, sizeof g_gx.viewport); }

// Carries a point through the model-view matrix, the packed projection and the viewport. With a
// 640 by 480 viewport at the origin, xc = 0 gives x = 320 and yc = 1 gives y = 0, since screen y
// grows downwards. Depth runs from -1 at the near plane, giving vp[4], to 0 at the far plane,
// giving vp[5].
void GXProject(f32 x, f32 y, f32 z, const f32 mtx[3][4], const f32* p, const f32* vp, f32* sx, f32* sy, f32* sz)
{
    const f32 vx = mtx[0][0] * x + mtx[0][1] * y + mtx[0][2] * z + mtx[0][3];
    const f32 vy = mtx[1][0] * x + mtx[1][1] * y + mtx[1][2] * z + mtx[1][3];
    const f32 vz = mtx[2][0] * x + mtx[2][1] * y + mtx[2][2] * z + mtx[2][3];
    f32 xc, yc, zc;
    if (p[0] == 0) {
        // The view looks along negative z, so a point in front has a negative vz and a positive w.
        // A vz of zero is not guarded against and gives no finite result.
        const f32 w = -1.0f / vz;
        xc = (vx * p[1] + vz * p[2]) * w;
        yc = (vy * p[3] + vz * p[4]) * w;
        zc = (vz * p[5] + p[6]) * w;
    } else {
        xc = vx * p[1] + p[2];
        yc = vy * p[3] + p[4];
        zc = vz * p[5] + p[6];
    }
    *sx = vp[2] / 2 + vp[0] + vp[2] * xc / 2;
    *sy = vp[3] / 2 + vp[1] - vp[3] * yc / 2;
    *sz = (vp[5] - vp[4]) * zc + vp[5];
}

namespace {
constexpr u32 kFilterLinear = 1, kFilterLinMipLin = 5;
} // namespace

// Overwrites the whole object, so GXInitTexObjLOD has to come after it. Width and height share one
// word, width in the upper half.
void GXInitTexObj(GXTexObj* obj, void* image, u16 width, u16 height, u32 format, u32 wrapS, u32 wrapT, u8 mipmap)
{
    std::memset(obj, 0, sizeof *obj);
    // The image is kept as a 32-bit handle, not a pointer; GXGetTexObjData turns it back.
    obj->w[0] = Port_PtrToHandle(image);
    obj->w[1] = static_cast<u32>(width) << 16 | height;
    obj->w[2] = format;
    obj->w[3] = wrapS << 8 | wrapT;
    obj->w[4] = mipmap;
    // The console's defaults until GXInitTexObjLOD says otherwise: bilinear,
    // and between levels too when the image has them.
    obj->w[5] = (mipmap ? kFilterLinMipLin : kFilterLinear) << 8 | kFilterLinear;
    const u32 larger = width > height ? width : height;
    // The number of halvings the larger side allows: 256 by 64 gives 8, and 100 gives 6. Without
    // mipmaps it stays 0.
    const f32 maxLod = mipmap && larger > 1 ? std::floor(std::log2(static_cast<f32>(larger))) : 0.0f;
    // The float's bits are stored in the word unchanged, so a reader must copy them back the same
    // way.
    std::memcpy(&obj->w[6], &maxLod, 4);
}

// Only the two filters and the highest level are kept; the lowest level, the bias and the
// remaining options are ignored.
void GXInitTexObjLOD(GXTexObj* obj, u32 minFilter, u32 magFilter, f32, f32 maxLod, f32, u8, u8, u32)
{
    obj->w[5] = minFilter << 8 | magFilter;
    std::memcpy(&obj->w[6], &maxLod, 4);
}

void* GXGetTexObjData(const GXTexObj* obj) { return obj->w[0] ? Port_HandleToPtr(obj->w[0]) : nullptr; }

void GXInitLightPos(GXLightObj* obj, f32 x, f32 y, f32 z)
{
    LightObj* l = AsLight(obj);
    l->lpos[0] = x, l->lpos[1] = y, l->lpos[2] = z;
}

void GXInitLightColor(GXLightObj* obj, GXColor c)
{
    // Red goes in the top byte and alpha in the lowest, the order GXLoadLightObjImm unpacks.
    AsLight(obj)->color = static_cast<u32>(c.r) << 24 | static_cast<u32>(c.g) << 16 | static_cast<u32>(c.b) << 8 | c.a;
}

void GXInitLightAttnK(GXLightObj* obj, f32 k0, f32 k1, f32 k2)
{
    LightObj* l = AsLight(obj);
    l->k[0] = k0, l->k[1] = k1, l->k[2] = k2;
}

// Picks factors so that 1 / (k0 + k1 * d + k2 * d * d) equals the brightness at the given
// distance. For distance 100, brightness 0.5 and fn 1, k1 = 0.5 / 50 = 0.01, the divisor is 1 + 1
// = 2 and the result 0.5.
void GXInitLightDistAttn(GXLightObj* obj, f32 distance, f32 brightness, u32 fn)
{
    f32 k0 = 1, k1 = 0, k2 = 0;
    // Brightness of 0 or less, or of 1 or more, a distance that is not positive and an unknown fn
    // all leave 1, 0, 0, a light that does not fade. This also keeps the divisions below away from
    // zero.
    if (distance > 0 && brightness > 0 && brightness < 1 && fn >= 1 && fn <= 3) {
        const f32 b = brightness, d = distance;
        switch (fn) {
        case 1:
            k1 = (1 - b) / (b * d);
            break;
        case 2:
            // Half of the needed growth comes from the linear term and half from the quadratic
            // one.
            k1 = 0.5f * (1 - b) / (b * d);
            k2 = 0.5f * (1 - b) / (b * d * d);
            break;
        default:
            k2 = (1 - b) / (b * d * d);
            break;
        }
    }
    GXInitLightAttnK(obj, k0, k1, k2);
}

void GXAdjustForOverscan(const GXRenderModeObj* in, GXRenderModeObj* out, u16, u16)
{
    // The margins are ignored, so the mode comes out unchanged, and the copy is skipped when both
    // pointers are the same.
    if (in && out && in != out)
        *out = *in;
}

f32 GXSetDispCopyYScale(f32) { return 480.0f; }

// ---------------------------------------------------------------------------

void GXBegin(u8 primitive, u8 format, u16 count) { GX_FifoBegin(primitive, format, count); }

namespace {
// The command stream is big-endian whatever the host is, so the highest byte goes first: 0x1234 in
// two bytes is sent as 0x12, 0x34.
void FifoBE(u32 v, int bytes)
{
    u8 b[4];
    for (int i = 0; i < bytes; i++)
        b[i] = static_cast<u8>(v >> (8 * (bytes - 1 - i)));
    GX_FifoWrite(b, static_cast<u32>(bytes));
}
} // namespace

void GXWGFifo_u8(u8 v) { FifoBE(v, 1); }
void GXWGFifo_s8(s8 v) { FifoBE(static_cast<u8>(v), 1); }
void GXWGFifo_u16(u16 v) { FifoBE(v, 2); }
void GXWGFifo_s16(s16 v) { FifoBE(static_cast<u16>(v), 2); }
void GXWGFifo_u32(u32 v) { FifoBE(v, 4); }
void GXWGFifo_s32(s32 v) { FifoBE(static_cast<u32>(v), 4); }
void GXWGFifo_f32(f32 v)
{
    u32 bits;
    // Copies the bit pattern instead of converting the number, so 1.0 is sent as 3F 80 00 00.
    std::memcpy(&bits, &v, 4);
    FifoBE(bits, 4);
}

void GXCallDisplayList(const void* list, u32 bytes) { GX_RunCommands(list, bytes); }
// The destination is ignored; only the clear flag reaches the renderer side, unlike GXCopyTex,
// which passes its destination on.
void GXCopyDisp(void*, u8 clear) { GX_DrawCopyDisp(clear); }
void GXCopyTex(void* dest, u8 clear) { GX_DrawCopyTex(dest, clear); }
void GX_PortBeginFrame() { GX_DrawBeginFrame(); }
void GX_PortPresent() { GX_DrawPresent(); }

// ---------------------------------------------------------------------------
// Console calls with no meaning on the host. Konstant colours and swap tables
// do not exist: a konstant TEV argument reads as zero.

void GXDrawDone() {}
void GXFlush() {}
void GXPixModeSync() {}
void GXSetCopyFilter(u8, const u8[12][2], u8, const u8[7]) {}
void GXSetDispCopyDst(u16, u16) {}
void GXSetDispCopyGamma(u32) {}
void GXSetTexCopySrc(u16, u16, u16, u16) {}
void GXSetTexCopyDst(u16, u16, u32, u8) {}
void GXSetPixelFmt(u32, u32) {}
void GXInvalidateVtxCache() {}
void GXDrawSphere(u8, u8) {}
void GXEnableTexOffsets(u32, u8, u8) {}
void GXInvalidateTexAll() {}
void GXSetTevKColor(u32, GXColor) {}
void GXSetTevKColorSel(u32, u32) {}
void GXSetTevKAlphaSel(u32, u32) {}
void GXSetTevSwapMode(u32, u32, u32) {}
void GXSetTevSwapModeTable(u32, u32, u32, u32, u32) {}
void GXSetZCompLoc(u8) {}
