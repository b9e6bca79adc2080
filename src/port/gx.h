// gx.h -- the console's fixed-function graphics calls and the state record
// they write. Setters only record; every draw reads the whole record again.
#pragma once

#include "port.h"

// ---------------------------------------------------------------------------
// Numbers the game passes (the console interface's own enumerations).

enum : u32 {
    GX_VA_PNMTXIDX = 0,
    GX_VA_TEX0MTXIDX = 1, // .. 8
    GX_VA_POS = 9,
    GX_VA_NRM = 10,
    GX_VA_CLR0 = 11,
    GX_VA_CLR1 = 12,
    GX_VA_TEX0 = 13, // .. 20
    GX_VA_COUNT = 21,
};

enum : u32 { GX_NONE = 0, GX_DIRECT = 1, GX_INDEX8 = 2, GX_INDEX16 = 3 };
enum : u32 { GX_U8 = 0, GX_S8 = 1, GX_U16 = 2, GX_S16 = 3, GX_F32 = 4 };
enum : u32 { GX_RGB565 = 0, GX_RGB8 = 1, GX_RGBX8 = 2, GX_RGBA4 = 3, GX_RGBA6 = 4, GX_RGBA8 = 5 };

enum : u32 {
    GX_QUADS = 0x80,
    GX_TRIANGLES = 0x90,
    GX_TRIANGLESTRIP = 0x98,
    GX_TRIANGLEFAN = 0xA0,
    GX_LINES = 0xA8,
    GX_LINESTRIP = 0xB0,
    GX_POINTS = 0xB8,
};

// Matrix ids: position 0, 3 .. 27; texture 30, 33 .. 57; 60 the identity of texture generation.
enum : u32 { GX_PNMTX0 = 0, GX_TEXMTX0 = 30, GX_IDENTITY = 60 };

// TEV colour and alpha argument codes named by the front end.
enum : u8 {
    CC_CPREV = 0, CC_TEXC = 8, CC_TEXA = 9, CC_RASC = 10, CC_RASA = 11, CC_ONE = 12, CC_ZERO = 15,
    CA_APREV = 0, CA_TEXA = 4, CA_RASA = 5, CA_ZERO = 7,
};

// ---------------------------------------------------------------------------
// Records.

struct GXColor {
    u8 r, g, b, a;
};
struct GXColorS10 {
    s16 r, g, b, a;
};

struct GXVtxAttrFmt {
    u8 cnt;  // component count code
    u8 type; // component or colour type
    u8 frac; // fixed-point fraction bits
};

struct GXTexGen {
    u8 func;
    u8 src;
    u32 mtx;
};

struct GXChan {
    u8 enable, ambSrc, matSrc, diffFn, attnFn;
    u32 lightMask;
};

struct GXLightState {
    f32 pos[4], dir[4], color[4], a[4], k[4];
};

/** The game's texture object: eight words it keeps and hands back. */
struct GXTexObj {
    u32 w[8]; // image handle, w<<16|h, format, wrapS<<8|wrapT, mipmap, min<<8|mag, max LOD bits, 0
};

/** The game's light object: sixteen words it keeps and hands back. */
struct GXLightObj {
    u32 w[16];
};

/** How the setters read a GXLightObj. */
struct LightObj {
    u32 reserved[3];
    u32 color; // red in the most significant byte
    f32 a[3];
    f32 k[3];
    f32 lpos[3];
    f32 ldir[3];
};
static_assert(sizeof(LightObj) == sizeof(GXLightObj));

struct GXTevStage {
    u8 colorIn[4];
    u8 alphaIn[4];
    u8 colorOp, colorBias, colorScale, colorClamp, colorOut;
    u8 alphaOp, alphaBias, alphaScale, alphaClamp, alphaOut;
    u8 texCoord, texMap, channel;
};

/** The render-mode record the video layer hands to the game. */
struct GXRenderModeObj {
    u16 fbWidth;
    u16 efbHeight;
    u16 xfbHeight;
    u8 aa;
    u8 vfilter[7];
};

struct GXState {
    // Vertex format
    u8 vcd[GX_VA_COUNT];
    GXVtxAttrFmt vat[8][GX_VA_COUNT];
    const void* array[GX_VA_COUNT];
    u8 arrayStride[GX_VA_COUNT];
    // Matrices
    f32 posMtx[11][3][4]; // slot 10 is never loaded and stays identity
    f32 texMtx[10][3][4];
    u32 curMtx;
    f32 proj[4][4];
    int projType; // 0 perspective, 1 orthographic
    f32 viewport[6];
    u32 scissor[4];
    // Texture coordinates
    u8 numTexGens;
    GXTexGen texGen[8];
    // Lighting
    u8 numChans;
    GXChan chan[4];
    GXColor ambColor[2];
    GXColor matColor[2];
    GXLightState light[8];
    // Textures
    GXTexObj texObj[8];
    u8 texLoaded[8];
    // Pixel stages
    u8 numTevStages;
    GXTevStage tev[16];
    GXColor tevReg[4]; // PREV, REG0, REG1, REG2
    u8 alphaComp[5];   // compare 0, ref 0, op, compare 1, ref 1
    // Output
    u8 blendType, blendSrc, blendDst, blendOp;
    u8 zEnable, zFunc, zUpdate;
    u8 colorUpdate, alphaUpdate;
    u8 cullMode;
    u8 pointSize;
    // Fog
    u8 fogType;
    f32 fogStart, fogEnd, fogNear, fogFar;
    GXColor fogColor;
    // Frame buffer
    GXColor clearColor;
    u32 clearZ;
    u16 dispCopySrc[4]; // the game's screen rectangle
};

extern GXState g_gx;

// ---------------------------------------------------------------------------
// Setters.

GXState* GXInit(void* base, u32 size);

void GXClearVtxDesc();
void GXSetVtxDesc(u32 attr, u32 kind);
void GXSetVtxAttrFmt(u32 fmt, u32 attr, u32 cnt, u32 type, u8 frac);
void GXSetArray(u32 attr, const void* base, u8 stride);

void GXLoadPosMtxImm(const f32 m[3][4], u32 id);
void GXLoadTexMtxImm(const f32 m[3][4], u32 id, u32 type);
void GXSetCurrentMtx(u32 id);
void GXSetProjection(const f32 m[4][4], int type);
void GXSetViewport(f32 left, f32 top, f32 width, f32 height, f32 nearZ, f32 farZ);
void GXSetScissor(u32 left, u32 top, u32 width, u32 height);

void GXSetNumTexGens(u8 n);
void GXSetTexCoordGen2(u32 dst, u32 func, u32 src, u32 mtx, u8 normalize, u32 postMtx);

void GXSetNumChans(u8 n);
void GXSetChanCtrl(u32 chan, u8 enable, u32 ambSrc, u32 matSrc, u32 lightMask, u32 diffFn, u32 attnFn);
void GXSetChanAmbColor(u32 chan, GXColor c);
void GXSetChanMatColor(u32 chan, GXColor c);
void GXLoadLightObjImm(const GXLightObj* obj, u32 mask);

void GXLoadTexObj(const GXTexObj* obj, u32 map);

void GXSetNumTevStages(u8 n);
void GXSetTevOp(u32 stage, u32 preset);
void GXSetTevOrder(u32 stage, u32 coord, u32 map, u32 channel);
void GXSetTevColorIn(u32 stage, u32 a, u32 b, u32 c, u32 d);
void GXSetTevAlphaIn(u32 stage, u32 a, u32 b, u32 c, u32 d);
void GXSetTevColorOp(u32 stage, u32 op, u32 bias, u32 scale, u8 clamp, u32 out);
void GXSetTevAlphaOp(u32 stage, u32 op, u32 bias, u32 scale, u8 clamp, u32 out);
void GXSetTevColor(u32 reg, GXColor c);
void GXSetTevColorS10(u32 reg, GXColorS10 c);
void GXSetAlphaCompare(u32 comp0, u8 ref0, u32 op, u32 comp1, u8 ref1);

void GXSetBlendMode(u32 type, u32 src, u32 dst, u32 logicOp);
void GXSetZMode(u8 enable, u32 func, u8 update);
void GXSetColorUpdate(u8 on);
void GXSetAlphaUpdate(u8 on);
void GXSetCullMode(u32 mode);
void GXSetPointSize(u8 size, u32 texOffsets);
void GXSetFog(u32 type, f32 start, f32 end, f32 nearZ, f32 farZ, GXColor color);
void GXSetCopyClear(GXColor color, u32 z);
void GXSetDispCopySrc(u16 left, u16 top, u16 width, u16 height);

// ---------------------------------------------------------------------------
// Readers and object helpers.

void GXGetProjectionv(f32 p[7]);
void GXGetViewportv(f32 v[6]);
void GXProject(f32 x, f32 y, f32 z, const f32 mtx[3][4], const f32* p, const f32* vp, f32* sx, f32* sy,
               f32* sz);

void GXInitTexObj(GXTexObj* obj, void* image, u16 width, u16 height, u32 format, u32 wrapS, u32 wrapT,
                  u8 mipmap);
void GXInitTexObjLOD(GXTexObj* obj, u32 minFilter, u32 magFilter, f32 minLod, f32 maxLod, f32 bias,
                     u8 biasClamp, u8 edgeLod, u32 aniso);
void* GXGetTexObjData(const GXTexObj* obj);

void GXInitLightPos(GXLightObj* obj, f32 x, f32 y, f32 z);
void GXInitLightColor(GXLightObj* obj, GXColor c);
void GXInitLightAttnK(GXLightObj* obj, f32 k0, f32 k1, f32 k2);
void GXInitLightDistAttn(GXLightObj* obj, f32 distance, f32 brightness, u32 fn);

void GXAdjustForOverscan(const GXRenderModeObj* in, GXRenderModeObj* out, u16 hor, u16 ver);
f32 GXSetDispCopyYScale(f32 scale);

// ---------------------------------------------------------------------------
// Vertices, display lists, copies and frames.

void GXBegin(u8 primitive, u8 format, u16 count);
void GXWGFifo_u8(u8 v);
void GXWGFifo_s8(s8 v);
void GXWGFifo_u16(u16 v);
void GXWGFifo_s16(s16 v);
void GXWGFifo_u32(u32 v);
void GXWGFifo_s32(s32 v);
void GXWGFifo_f32(f32 v);
void GXCallDisplayList(const void* list, u32 bytes);

void GXCopyDisp(void* dest, u8 clear);
void GXCopyTex(void* dest, u8 clear);

/** Frame begin and present, called by the frame pacing. */
void GX_PortBeginFrame();
void GX_PortPresent();

/** Converted level geometry as the render back end describes it to the mesh cache. */
struct GXPortMesh {
    const void* pos; // f32 x, y, z per vertex
    const void* nrm; // f32 x, y, z per vertex; null: none
    const void* clr; // u8 r, g, b, a per vertex; null: none
    const void* uv;  // f32 s, t per vertex; null: none
    u32 posStride, nrmStride, clrStride, uvStride;
    const u32* boneCounts; // vertices per bone, in vertex order; null: none
    u32 numBones;
    const void* level; // the level record: the cache key
    u32 numGroups;
    /** The group's index list (a triangle list, or strips each headed 0x8000 | n ended by 0xFFFF) and its count. */
    const u16* (*groupIdx)(const void* level, u32 group, u32* count);
};

enum {
    GX_PORT_USE_NRM = 0x01,
    GX_PORT_USE_CLR = 0x02,
    GX_PORT_CLR_ALPHA = 0x04, // without it colour alpha is 255
    GX_PORT_USE_UV = 0x08,
    GX_PORT_SKIN = 0x10, // per-vertex matrix slot from boneCounts
    GX_PORT_NOCULL = 0x20,
};

/** Draws one group of a converted level, from cached static buffers when it can. */
void GX_PortDrawGroup(const GXPortMesh* mesh, u32 group, u32 use);
/** Draws count indexed vertices with a console primitive code (0x90 triangles, 0x98 strip), built now. */
void GX_PortDrawIndexed(const GXPortMesh* mesh, int prim, const u16* idx, u32 count, u32 use);

/** Shows one RGBA8 picture (a movie frame) in the safe area and copies it out. */
void GX_PortDrawImage(const u8* rgba, int width, int height);
/** The current host frame buffer size. */
void GX_DrawEfbSize(int* w, int* h);
/** Fits an aw:ah rectangle centred into w x h; out = x, y, width, height. */
void GX_Letterbox(int w, int h, int aw, int ah, int out[4]);
/** The factors by which the game widens its field of view (1, 1 in split screen). */
void Port_ViewWiden(f32* wx, f32* wy);

// ---------------------------------------------------------------------------
// Console calls with no meaning on the host.

void GXDrawDone();
void GXFlush();
void GXPixModeSync();
void GXSetCopyFilter(u8 aa, const u8 samplePattern[12][2], u8 vf, const u8 vfilter[7]);
void GXSetDispCopyDst(u16 width, u16 height);
void GXSetDispCopyGamma(u32 gamma);
void GXSetTexCopySrc(u16 left, u16 top, u16 width, u16 height);
void GXSetTexCopyDst(u16 width, u16 height, u32 format, u8 mipmap);
void GXSetPixelFmt(u32 pixFmt, u32 zFmt);
void GXInvalidateVtxCache();
void GXDrawSphere(u8 major, u8 minor);
void GXEnableTexOffsets(u32 coord, u8 line, u8 point);
void GXInvalidateTexAll();
void GXSetTevKColor(u32 id, GXColor c);
void GXSetTevKColorSel(u32 stage, u32 sel);
void GXSetTevKAlphaSel(u32 stage, u32 sel);
void GXSetTevSwapMode(u32 stage, u32 rasSel, u32 texSel);
void GXSetTevSwapModeTable(u32 table, u32 r, u32 g, u32 b, u32 a);
void GXSetZCompLoc(u8 beforeTex);
