// geometry.h -- models as the packs store them (a top record, levels of
// detail, groups), named geometry loaded from ".gn" files, the entry points
// that queue models for the frame, culling and level choice, the back end
// that draws the chosen levels group by group (one view or split-screen
// buckets), and shadow volumes.
#pragma once

#include "anim.h"
#include "gfx.h"

/** The top record of a model. */
struct Geometry {
    u16 portLayout; // not read on the top record
    u16 numGroups;  // levels of detail
    u16 skipDraw;   // non-zero: never drawn with one view
    u16 reserved;
    H32<GeometryLevel> groups; // GeometryLevel[numGroups], finest first
    H32<f32> lodDistances;     // f32[numGroups]
    Vector4 bboxMin;  // w: the radius used with one view
    Vector4 bboxMax;  // w: the radius used with split screen
    Vector4 center;
};
static_assert(sizeof(Geometry) == 64 && offsetof(Geometry, groups) == 8 && offsetof(Geometry, bboxMin) == 0x10 &&
              offsetof(Geometry, center) == 0x30);
static_assert(offsetof(GeometryLevel, groups) == 8 && offsetof(GeometryLevel, vertices) == 0x0C &&
              offsetof(GeometryLevel, boneCounts) == 0x10 && offsetof(GeometryLevel, names) == 0x14);
static_assert(offsetof(GeometryGroup, flags) == 2 && offsetof(GeometryGroup, uvScroll) == 0x0C &&
              offsetof(GeometryGroup, numTris) == 0x10 && offsetof(GeometryGroup, blendMode) == 0x14 &&
              offsetof(GeometryGroup, nameOffset) == 0x16 && offsetof(GeometryGroup, texture) == 0x1A &&
              offsetof(GeometryGroup, indices) == 0x1C);

constexpr u16 GEOMETRY_LAYOUT_PC = 0x5043;
constexpr u16 GEOMETRY_LAYOUT_PS = 0x5053;

/** The vertex arrays of a converted level: handles of pos (16 bytes each), clr (4), uv (8), nrm (16). */
struct PortPCVertexBuffer {
    u32 pos, clr, uv, nrm;
};
static_assert(sizeof(PortPCVertexBuffer) == 16);

struct ShaderParams {
    f32 scrollX, scrollY;
    GXColor color;
    u32 mode; // 2: draw in `color`
};
static_assert(sizeof(ShaderParams) == 16);

constexpr u16 GROUP_BLENDED = 0x0001;
constexpr u16 GROUP_ENVMAP_ONLY = 0x0002;
constexpr u16 GROUP_LIT = 0x0004;
constexpr u16 GROUP_ENVMAP_PASS = 0x0010;
constexpr u16 GROUP_NO_BUCKET = 0x0040;
constexpr u16 GROUP_BLENDED2 = 0x0080;
constexpr u16 GROUP_WIREFRAME = 0x0100;
constexpr u16 GROUP_HIDDEN = 0x4000;   // on level 0's first group: a shadow model
constexpr u16 GROUP_BACKDROP = 0x8000; // on a level's first group: fog backdrop, no far cut

// ---------------------------------------------------------------------------
// Named geometry.

struct GeometryEntry {
    H32<Geometry> geometry; // 0 = free
    char name[64];
    s16 refCount;
    u16 pad;
};
static_assert(sizeof(GeometryEntry) == 72);

constexpr u32 GEOMETRY_ENTRIES = 2048;

struct GeometryHandler {
    GeometryEntry entries[GEOMETRY_ENTRIES];
    s32 count;
    u32 max;
};
extern GeometryHandler* g_pGeometryHandler;

s32 Geometry_Create();
struct Geometry* Geometry_Get(const char* name);
void Geometry_FreeGeometry(void* geometry);
void Geometry_Init(s32 clear);
void Geometry_Destroy();
/**
 * Whether the model at `g` and everything it names (levels, groups, distances,
 * vertex records, index lists, texture names) lies in [lo, hi). Named
 * geometry files are refused when it does not.
 */
bool Geometry_Check(const Geometry* g, const u8* lo, const u8* hi);

// ---------------------------------------------------------------------------
// Queueing, culling and levels.

void Gfx_DrawGeometry(u32 geometry, const Matrix4* matrix);
/** The caller's matrix must stay unchanged until the scene ends. */
void Gfx_DrawGeometry_MatrixNotCached(u32 geometry, const Matrix4* matrix);
void Gfx_DrawGeometry_QuaternionScalePos(u32 geometry, const Quaternion* quat, const Vector4* scale, Vector4* pos);
/** Skinned drawing: `count` model-space bone matrices; `matrix` the object's world matrix or null. */
void Gfx_DrawAnimGeometryAux(const Geometry* geometry, const Matrix4* matrices, u32 count, const Matrix4* matrix);

/** 0 outside, 1 crossing a plane, 2 inside the current window's first five clip planes. */
s32 Gfx_FrustrumCullSphereTest(const Vector4* center, f32 radius);
s32 Gfx_FrustrumCullSphereTestAllWindows(const Vector4* center, f32 radius);
/** The skinned level of detail, or -1. */
s32 Gfx_CalcGeometryLOD(const Geometry* geometry, const Matrix4* matrix);
/** The handle of the level the split-screen path draws in the current window, or 0 when culled. */
u32 Gfx_GetCullLODGX(const Geometry* geometry, const Matrix4* matrix, u8* lod);
/** The one-view rule: culled, levelled and drawn at once. */
void Render_Geometry(const Geometry* geometry, const Matrix4* matrix);

/** Bone slots of the platform's position matrices, 40 entries. */
extern const u32 matrixlookup[40];
extern s32 g_IsAnim;

// ---------------------------------------------------------------------------
// The back end.

struct DLGroup {
    H32<GeometryLevel> geometry; // the level record
    s32 lightState;
    u16 matrix;
    u16 next;
    u8 group;
    u8 lod;
    u8 blendMode;
    u8 window;
};
static_assert(sizeof(DLGroup) == 16);

struct DLSkinGroup {
    H32<GeometryLevel> lod; // the level record
    s32 lightState;
    H32<Matrix4> matrices;
    u32 count;
    u16 matrix;
    u8 group;
    u8 window;
};
static_assert(sizeof(DLSkinGroup) == 20);

constexpr u32 DL_OPAQUE = 2500, DL_LIT = 600, DL_SHADOW = 256, DL_ALPHA = 256, DL_DECAL = 512, DL_OVERLAY = 128,
              DL_SKIN = 256;

struct DisplayList {
    u16 numOpaqueGroups, numLitGroups, numShadowGroups, numAlphaGroups;
    u16 numSkinGroups, numDecalGroups, numOverlayGroups;
    DLGroup opaqueGroups[DL_OPAQUE];
    DLGroup litGroups[DL_LIT];
    DLGroup shadowGroups[DL_SHADOW];
    DLGroup alphaGroups[DL_ALPHA];
    DLGroup decalGroups[DL_DECAL];
    DLGroup overlayGroups[DL_OVERLAY];
    DLSkinGroup skinGroups[DL_SKIN];
};
extern DisplayList* g_pDL;

/** Makes the split-screen bucket list (once). */
void DisplayList_Create();
void DisplayList_Destroy();

void Gfx_DrawGeometryLOD_Immediate(const GeometryLevel* level, const Matrix4* matrix);
void RenderGroup(const GeometryLevel* level, u32 group, const Matrix4* matrix);
void Render_DrawOpaqueGroup(const GeometryLevel* level, u32 group, const Matrix4* matrix);
void EnvMap(const GeometryLevel* level, u32 group, const Matrix4* matrix, s32 mode);
void DrawGroupWireframe(const GeometryLevel* level, u32 group, const Matrix4* matrix);
void Render_DrawGroupPrims(const GeometryLevel* lod, const GeometryGroup* grp, s32 vtx);
const u16* GroupIndices(const void* level, u32 group, u32* count);
void Render_UpdateLightState(s32 index);
void Render_UseLighting(u8 on);
void Render_SetConstColor(const GXColor* color);
void DisplayList_AddGeometry(u32 geometry, u16 matrix, s32 lightState, u8 lod, u8 useBaseColor, GXColor color);
/** Null when 256 skin groups are queued. */
DLSkinGroup* DisplayList_AddGroup_Skin();

/** The vertex attribute sets of the four kinds of draw: opaque, alpha, lit, environment map. */
extern const u32 s_groupUse[4];

// ---------------------------------------------------------------------------
// Shadow volumes.

struct SilhouetteEdge {
    f32 normal0[3];
    u16 v0, v1;
    f32 normal1[3];
    s32 type; // rewritten every frame: 0 off the silhouette, 1 or 2 on it
};
static_assert(sizeof(SilhouetteEdge) == 32 && offsetof(SilhouetteEdge, v0) == 12 && offsetof(SilhouetteEdge, type) == 28);

constexpr u32 SHADOW_IMAGE_W = 320, SHADOW_IMAGE_H = 224;
extern u8* pShadowImage;
extern GXTexObj ShadowTexture;

void CreateSilhouette(SilhouetteEdge* edges, u32 count, const f32* dir);
/** `numVerts` bounds the edges' vertex indices: an edge naming one past it is not drawn. */
void DrawVolume(const f32* verts, u32 numVerts, const SilhouetteEdge* edges, u32 numEdges, f32 dx, f32 dy, f32 dz);
