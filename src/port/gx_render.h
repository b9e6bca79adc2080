// gx_render.h -- what the graphics front end hands to a renderer: decoded
// vertices, self-contained draw records with their uniform blocks, shader
// keys, and the renderer operations table every renderer fills.
#pragma once

#include <cstddef>

#include "gx.h"

// ---------------------------------------------------------------------------
// Vertices. Renderers upload arrays of these as they are, so the layouts are pinned.

struct GXVertex {
    f32 pos[3];
    s8 nrm[4];    // normal x 64, fourth byte 0
    u8 clr[2][4]; // colour 0 and colour 1, RGBA
    f32 tex[8][2];
    f32 mtxIdx; // position-matrix slot 0..10
};
static_assert(sizeof(GXVertex) == 92);
static_assert(offsetof(GXVertex, nrm) == 12 && offsetof(GXVertex, clr) == 16 && offsetof(GXVertex, tex) == 24 &&
              offsetof(GXVertex, mtxIdx) == 88);

/** The display-list vertex pool, so a renderer can upload it once per generation. */
struct GXVtxBatch {
    const GXVertex* base;
    u32 used;
    u32 cap;
    u32 gen; // changes whenever the pool is reset
};

struct GXMeshVertex {
    f32 pos[3];
    s8 nrm[4];
    u8 clr[4];
    f32 tex[2];
    f32 mtxIdx;
};
static_assert(sizeof(GXMeshVertex) == 32);
static_assert(offsetof(GXMeshVertex, clr) == 16 && offsetof(GXMeshVertex, tex) == 20 &&
              offsetof(GXMeshVertex, mtxIdx) == 28);

/** One draw of a cached mesh: renderer buffers and a range of indices. */
struct GXMeshDraw {
    void* vtx;
    void* idx;
    u32 first;
    u32 count;
    f32 slot;
};

// ---------------------------------------------------------------------------
// Uniform blocks, uploaded to shaders byte for byte, every row 16 bytes.

struct GXVSUniforms {
    f32 posMtx[33][4]; // 11 matrices, 3 rows each
    f32 texMtx[30][4];
    f32 proj[4][4];
    s32 texGen[8][4]; // function, source, texture-matrix slot or -1, 0
    s32 chan[4][4];   // enable, ambient source, material source, light mask
    s32 chanFn[4][4]; // diffuse function, attenuation function, 0, 0
    f32 amb[2][4];
    f32 mat[2][4];
    f32 lightPos[8][4];
    f32 lightDir[8][4];
    f32 lightColor[8][4];
    f32 lightA[8][4];
    f32 lightK[8][4];
    s32 counts[4]; // texgens, channels, 0, 0
};
static_assert(sizeof(GXVSUniforms) == 2048);

struct GXFSUniforms {
    s32 order[16][4]; // texture coordinate, texture map, rasterised channel, 0
    s32 cin[16][4];
    s32 ain[16][4];
    s32 cop[16][4]; // op, bias, scale, clamp
    s32 aop[16][4];
    s32 out[16][4]; // colour output, alpha output, 0, 0
    f32 reg[4][4];
    s32 alphaComp[4]; // compare 0, reference 0, op, compare 1
    s32 misc[4];      // stage count, reference 1, fog type, debug flag
    f32 fogParam[4];  // start, end, near, far
    f32 fogColor[4];
};
static_assert(sizeof(GXFSUniforms) == 1664);

// ---------------------------------------------------------------------------
// Draw records.

enum : int {
    GXR_TRIANGLES = 0,
    GXR_TRIANGLESTRIP = 1,
    GXR_TRIANGLEFAN = 2,
    GXR_LINES = 3,
    GXR_LINESTRIP = 4,
    GXR_POINTS = 5,
};

enum : u8 {
    GXR_BF_ZERO = 0,
    GXR_BF_ONE = 1,
    GXR_BF_SRC_COLOR = 2,
    GXR_BF_INV_SRC_COLOR = 3,
    GXR_BF_DST_COLOR = 4,
    GXR_BF_INV_DST_COLOR = 5,
    GXR_BF_SRC_ALPHA = 6,
    GXR_BF_INV_SRC_ALPHA = 7,
    GXR_BF_DST_ALPHA = 8,
    GXR_BF_INV_DST_ALPHA = 9,
};

struct GXSampler {
    u8 minLinear;
    u8 magLinear;
    u8 mip; // 0 none, 1 nearest level, 2 linear between levels
    u8 wrapS, wrapT; // 0 clamp, 1 repeat, 2 mirror
};

/** One self-contained draw; it and what it points to live only during the draw call. */
struct GXDrawCall {
    int prim;
    const GXVertex* v; // null for a mesh draw
    u32 n;             // vertex count, or index count of a mesh draw
    const GXMeshDraw* mesh;
    const GXVtxBatch* batch; // set when v lies in the display-list pool
    const GXVSUniforms* vs;
    const GXFSUniforms* fs;
    void* tex[8];
    GXSampler samp[8];
    f32 viewport[6]; // x, y, width, height in EFB pixels, near, far
    int scissor[4];  // x, y, width, height in EFB pixels
    u8 blend;
    u8 blendSrc, blendDst;
    u8 blendRevSub;
    u8 depthTest, depthFunc, depthWrite;
    u8 colorWrite, alphaWrite;
    u8 cull; // 0 none, 1 front, 2 back, 3 all
};

// ---------------------------------------------------------------------------
// The renderer operations table. Coordinates are EFB pixels, origin top-left;
// a four-int rectangle is (x0, y0, x1, y1) with x1 and y1 exclusive.

enum : int {
    GXR_TEX_RGBA8 = 0,
    GXR_TEX_BC1 = 1,
    GXR_TEX_BC1_RGB = 2,
    GXR_TEX_BC3 = 3,
    GXR_TEX_COUNT = 4,
};

struct GXRenderer {
    /** "opengl" or "sdl_gpu". */
    const char* (*name)();
    /** Makes the window and the device; 0 after logging why and destroying any window it made. */
    int (*open)();
    /** Releases everything the renderer made; once, at the end of the shut-down. */
    void (*close)();
    /** Once after open, with the EFB size (at least 1 x 1): shaders, buffers, the EFB. */
    void (*init)(int efbW, int efbH);
    /** A new EFB; undefined until the clear the caller issues at once. */
    void (*resize)(int efbW, int efbH);
    /** 1 when textures of this GXR_TEX_ code can be made and uploaded as they are. */
    int (*texFormat)(int fmt);
    /** A texture of w x h texels with `levels` mip levels, each halving (at least 1). */
    void* (*texCreate)(int fmt, int w, int h, int levels);
    /** Replaces one level: RGBA8 rows top first, or 4 x 4 blocks of 8 (BC1) or 16 (BC3) bytes. */
    void (*texUpload)(void* tex, int fmt, int level, int w, int h, const u8* data);
    void (*texDestroy)(void* tex);
    /** One batch or cached mesh range into the EFB with the record's whole state. */
    void (*draw)(const GXDrawCall* call);
    /** Every EFB pixel and depth value, whatever the earlier scissor, masks and blend. */
    void (*clear)(const f32* rgba, f32 depth);
    /** Stretches an RGBA8 image into dst, linear, replacing the pixels (no blend, depth or scissor). */
    void (*drawImage)(const u8* rgba, int w, int h, const int* dst);
    /** Shows src letterboxed in the window, gamma applied, black around it. */
    void (*copyDisp)(const int* src);
    /** src into tex (an RGBA8 texture of src's size, one level), row 0 the top row, nearest. */
    void (*copyEFB)(void* tex, const int* src);
    /** The whole EFB as RGBA8 rows top first, after all drawing; 0 when it could not. */
    int (*readEFB)(u8* rgba);
    /** Ends the frame and applies the vertical-sync setting. */
    void (*present)();
    /** A static buffer of n 16-bit indices, or null. */
    void* (*meshIndices)(const u16* idx, u32 n);
    /** A static buffer of n mesh vertices; skinned: each vertex carries its matrix slot. */
    void* (*meshVertices)(const GXMeshVertex* v, u32 n, int skinned, void* idx);
    void (*meshDestroy)(void* handle);
    /** Starts an asynchronous read of the EFB into slot 0 or 1; 0 when it cannot. */
    int (*grabStart)(int slot);
    /** -1 failed or dropped, 0 not done yet (wait 0), 1 copied to dst with its size. */
    int (*grabFetch)(int slot, u8* dst, int stride, int maxW, int maxH, int* outW, int* outH, int wait);
};
static_assert(sizeof(GXRenderer) == 21 * sizeof(void*));

/** The current renderer; chosen at start-up before the window opens. */
extern GXRenderer* g_gxr;
/**
 * A renderer that opens (answers 1), makes nothing and draws nothing; copy it
 * and set the slots that matter (tests, benchmarks, fuzz targets).
 */
extern const GXRenderer g_gxNull;
extern GXRenderer g_gxGL;
extern GXRenderer g_gxSDLGPU;

/** Counters the renderers keep for the frame statistics. */
struct GXShaderStats {
    u32 special;  // draws made with a specialised pixel program
    u32 general;  // draws made with the general one
    u32 programs; // specialised programs made, failed ones included
    u32 pending;  // programs still compiling
};
extern GXShaderStats g_gxShaderStats;
extern u64 g_gxUploadBytes;
extern u32 g_gxCopyPasses;
extern u64 g_gxStagingBytes;

// ---------------------------------------------------------------------------
// Command stream and display lists.

void GX_FifoBegin(u32 prim, u32 vtxfmt, u32 nverts);
void GX_FifoWrite(const void* bytes, u32 n);
/** Runs a display list, through the cache when it can. */
void GX_RunCommands(const void* cmds, u32 size);
/** The pool batch when the n vertices at v lie in the used pool and the cache is on, else null. */
const GXVtxBatch* GX_FifoBatch(const GXVertex* v, u32 n);
void GX_FifoStats(u32* hit, u32* miss, u32* drop, u32* abort, u32* flush);
void GX_FifoDiag(u32* first, u32* rebuild, u32* stable, u32* fmt, u32* arr, u32* mtx, u32* skip);
int GX_FifoPoolCapacity(u32 need);
u32 GX_FifoPoolUsed();

// ---------------------------------------------------------------------------
// Draw calls and the frame buffer.

/** Draws n decoded vertices with a console primitive code. */
void GX_Draw(u32 prim, const GXVertex* v, u32 n);
/** Draws a cached mesh range as triangles. */
void GX_DrawMesh(const GXMeshDraw* m);
void GX_DrawInit();
/** Grows a vertex buffer to hold at least n vertices (fatal when memory runs out); answers it. */
GXVertex* GX_GrowVertices(GXVertex** buf, u32* cap, u32 n);
void GX_DrawBeginFrame();
void GX_DrawPresent();
void GX_DrawCopyDisp(u8 clear);
void GX_DrawCopyTex(void* dest, u8 clear);

// ---------------------------------------------------------------------------
// Shader keys: everything that changes a specialised pixel shader's code.

struct GXTevKey {
    u32 misc;
    u32 pad; // 0; the setup log marks occupied slots with 1
    u64 stage[16];
};

/** Fills the key; 0 when the setup needs the general shader. */
int GX_TevKey(const GXFSUniforms* fs, GXTevKey* key);
u32 GX_TevKeyHash(const GXTevKey* key);
/** The whole pixel block as 3,328 lower-case hex digits and a terminating zero. */
void GX_TevKeyToHex(const GXFSUniforms* fs, char* out);
/** 1 after the whole block is read; 0 at a bad character or an early end. */
int GX_TevKeyFromHex(const char* line, GXFSUniforms* fs);
/** A specialised GLSL pixel shader for the key, after decl; the caller frees it with free(). */
char* GX_TevGenGLSL(const GXTevKey* key, const char* decl);

// ---------------------------------------------------------------------------
// The texture cache and the mesh cache, as the front end calls them.

struct GXTexStats {
    u32 created;  // textures made
    u32 decoded;  // of them decoded to RGBA8
    u32 kept;     // uploaded as stored blocks
    u32 shared;   // byte-identical images that took an existing texture
    u32 inexact;  // CMPR that BC1 cannot draw exactly
    u64 ticks;    // time spent making textures
    u32 textures; // renderer textures alive
    u64 bytes;
    u64 rgbaBytes; // RGBA8 size summed per cache entry
    u32 refused;   // images whose levels run past their heap block or the arena, or lie in freed memory: no texture
};

/** The renderer texture for a loaded texture object (null when none); fills the sampler. */
void* GX_TexGet(const GXTexObj* obj, GXSampler* samp);
/** Copies EFB rectangle (x0, y0, x1, y1) into the copy texture tied to dest. */
void GX_TexCopyEFB(void* dest, const int rect[4]);
/** Drops cached textures whose image starts inside [p, p + size). */
void GX_TexInvalidate(const void* p, u32 size);
void GX_TexStats(GXTexStats* st);

/**
 * Hands a renderer object to `destroy` on the drawing thread: at once when
 * called there (or before any renderer was initialised), otherwise queued for
 * that thread's next frame begin. Any thread.
 */
void GX_ReleaseOnDrawThread(void (*destroy)(void*), void* object);
/** The calling thread draws from now on (GX_DrawInit calls it). */
void GX_ReleaseBindThread();
/** Runs the releases other threads queued; the drawing thread, at a frame's begin. */
void GX_RunPendingReleases();

void GX_MeshInvalidate(const void* p, u32 size);
void GX_MeshCollect();
/** Frees every cached mesh through the current renderer, whose buffers they are. */
void GX_MeshReset();
void GX_MeshStats(u32* levels, u32* variants, u32* built, u64* vtxBytes, u64* idxBytes, u64* ticks);
