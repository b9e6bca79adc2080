// gfx.h -- the drawing interface: the renderer state and its lights, the five
// render windows with their matrices and the view mask, the per-frame display
// list, the back end's shadowed pipeline state, and the scene cycle.
#pragma once

#include "common.h"
#include "gx.h"
#include "math3d.h"

struct Camera;
struct GeometryGroup;

// ---------------------------------------------------------------------------
// Renderer state.

struct GfxPointLight {
    Vector4 position;
    f32 radius;
    GXColor color;
};

struct GfxState {
    GfxPointLight pointLights[3];
    Vector4 lightDir;
    GXColor lightColor;
    GXColor baseColor;
    GXColor ambientColor;
    u32 flags; // 0x10: draw queued geometry in the base colour
    u16 debugFont;
    s8 lightChanged;
    s8 envmapEnable;
    u8 numPointLights;
    u8 worldIsIdentity;
    u8 enviroMapMode;
    f32 farClippingPlane;
};
extern GfxState g_state;

constexpr u32 GFX_STATE_BASE_COLOR = 0x10;

struct RenderStats {
    u32 numTris;
    u32 debugTriCount;
};

// ---------------------------------------------------------------------------
// Render windows: 0 the full screen, 1 to 4 the split-screen views.

struct GfxWindow {
    Matrix4 world;
    Matrix4 view;
    Matrix4 worldView;
    Matrix4 projection;
    Matrix4 worldViewProj;
    Matrix4 viewMatrix; // the view kept for matrix state 0xFFFF
    Vector4 cameraPos;
    Vector4 cameraRight; // the viewing direction
    Vector4 cameraUp;
    Vector4 cameraAt; // the side vector
    Vector4 clipPlanes[6];
    f32 fov;
    f32 sinHalfFov; // sin(0.9 fov): the level-of-detail distance factor
    u32 width, height;
    u32 halfWidth, halfHeight;
    s32 left, right, top, bottom;
    GXColor overlayColor;
    u32 overlayMode;
    f32 invSinHalfFov;
    s32 sizeArg; // the fifth argument of Gfx_SetRenderWindowSize, kept unread
};

constexpr s32 GFX_WINDOWS = 5;
extern GfxWindow g_window[GFX_WINDOWS];
extern s32 g_currentWindow;
extern GfxWindow* g_pWindow;
/** Bit 0: window 0 (full screen); bits 1 to 4: split views 1 to 4. */
extern u8 g_CurrentViews;
/** 0 unset, 1 one player, 2 two, 4 three, 5 four. */
extern s32 g_viewFormat;
extern Camera* m_Views[GFX_WINDOWS];
extern f32 GXCameraSpace[3][4];

void Gfx_SetRenderWindow(s32 window);
s32 Gfx_GetRenderWindowIndex();
GfxWindow* GetRenderWindow();
/** The current window spans x0..x1, y0..y1 (so 0..639 is 639 wide); `fifth` is kept and unused. */
void Gfx_SetRenderWindowSize(s32 x0, s32 y0, s32 x1, s32 y1, s32 fifth);
void Gfx_GetCameraPosition(Vector4* out);
void Gfx_GetCameraVector(Vector4* right, Vector4* up, Vector4* at);
/** The camera positions of the drawn windows 0 to 4, in order; answers their count (at most 5). */
s32 Gfx_GetCameraPositions(Vector4* out);
/** The squared distance to the nearest drawn camera (split screen: views 1 to 4, at most 99,999.9). */
f32 Gfx_GetMinCameraDistSquared(const Vector4* pos);
/** Sets the current window's overlay; the same mode again keeps the brighter of each channel. Null is no colour. */
void Gfx_ScreenOverlay(const GXColor* color, u32 mode);
/** 1 and `pos` made window-relative when the 640 x 480 point lies in the (widened) current window. */
s32 isInWindow(f32* pos);

void ViewManager_Init();
void ViewManager_SetCamera(Camera* camera, s32 view);
void ViewManager_EnableView(s32 view, s32 on);
s32 ViewManager_GetViewFormat();
void ViewManager_SetSinglePlayer();
void ViewManager_SetTwoPlayerHorizontal();
void ViewManager_SetThreePlayer();
void ViewManager_SetFourPlayer();
/** Each drawn window becomes current and its camera sets the window's view. */
void ViewManager_PrepForRender();

// Matrices, all on the current window; points are rows (p' = p M).
/** Null means the identity, and returns at once while the identity is loaded. */
void Gfx_SetWorldMatrix(const Matrix4* matrix);
/** `right` is the viewing direction, `at` the side vector; a null `right` takes the default axes. */
void Gfx_SetCameraMatrix(const Vector4* pos, const Vector4* right, const Vector4* up, const Vector4* at);
void Gfx_SetProjectionMatrix(f32 fovDegrees);
f32 Gfx_GetProjectionMatrix();
void Gfx_SetOrthoMatrix();
void Render_SetClipPlanes(f32 fovDegrees);
void Render_SaveCamera();
void Render_LoadCamera();
void Render_StateSetScissor();
/** Window 0 current again with its projection, viewport and scissor. */
void Render_SetWindowViewport();
void MultiplyMatrix4x4(const Matrix4* a, const Matrix4* b, Matrix4* out);
/** Rows 0 to 2 of the transpose: the pipeline's column form. */
void MatrixToMtxTranspose(const Matrix4* in, f32 out[3][4]);
/** Screen x, y, z of a world point, and w its depth in front of the camera. */
void Gfx_TransformVector(const f32* in, f32* out);

// ---------------------------------------------------------------------------
// Geometry records, as far as the alpha sort reads them.

struct GeometryLevel {
    u16 layout;
    u16 numGroups;
    u8 reserved[4];
    H32<GeometryGroup> groups; // GeometryGroup[numGroups]
    u32 vertices;
    H32<u32> boneCounts;
    H32<char> names;
};
static_assert(sizeof(GeometryLevel) == 24);

struct GeometryGroup {
    u16 reserved0;
    u16 flags;
    GXColor color;
    u8 reserved8[4];
    u32 uvScroll;
    u32 numTris;
    u16 blendMode;
    u16 nameOffset;
    u16 textureOverride; // also the alpha sort key
    u16 texture;
    u32 indices;
};
static_assert(sizeof(GeometryGroup) == 32 && offsetof(GeometryGroup, textureOverride) == 0x18);

// ---------------------------------------------------------------------------
// The per-frame display list.

struct GDLAlphaEntry {
    u32 func; // handle of a void(u16) draw routine
    u16 arg;
    u16 next; // next entry of the bucket; 0 ends
};

struct GDL2DSprite {
    f32 x, y, z;
    f32 size;
    f32 rotation;
    GXColor color;
    u16 tex;
    u8 flag;
    u8 window;
};

struct GDLSprite {
    Vector4 pos; // w: the full side
    f32 rot;
    u32 next; // next billboard of the same texture; 0xFFFF ends
    u8 r, g, b, a;
    u8 blendMode;
    u8 pad[3];
};

/** A corner of a queued triangle or rectangle. */
struct GDL2DVtx {
    f32 x, y, z, w, s, t;
    GXColor color;
};

struct GDLTri {
    GDL2DVtx v[3];
    u16 tex;
    s16 blendMode;
};

struct GDLRect {
    GDL2DVtx v[4];
    u16 tex;
    u8 blendMode;
    u8 window;
};

struct GDL3DLine {
    Vector4 p0, p1;
    GXColor color;
};

struct GDLFXLine2D {
    Vector4 p0, p1;
    GXColor c0, c1;
    u8 flag;
    u8 pad[3];
};

struct GDLLine {
    u32 words[24]; // written by the line manager
};

struct GDLGroupTri {
    u8 type; // 0 flat triangles, 1 shaded triangles, 4 flat quads
    u8 zero;
    u8 arg;
    u8 pad;
    u16 tex;
    u16 blendMode;
    s32 start;
    u32 count;
    u32 mergeSentinel; // 0xFFFE while the group may be continued
    f32 f0, f1;
};

struct GDLLightState {
    Vector4 pointLights[3]; // x, y, z and the radius
    Vector4 lightDir;
    u32 numPointLights;
    GXColor pointColors[3];
    GXColor lightColor;
    GXColor ambientColor;
};

struct GDLEnvmapState {
    f32 x, y;
    u16 texA, texB;
};

struct GDLDrawEntry {
    u32 geometry;
    GXColor color;
    u32 matrix;
    s32 lightState;
    u8 useBaseColor;
    u8 zero;
    u8 envmapState;
    u8 pad;
};

struct GDLAlphaGroup {
    Matrix4 matrix; // world-view
    H32<GeometryLevel> geometry; // the level record
    s32 group;
    GXColor color;
    u8 useBaseColor;
    u8 window;
    u16 next;
};

struct GDLSphere {
    f32 x, y, z, radius;
};

struct GDLBox {
    Vector4 min, max;
    u8 r, g, b, a;
};

struct GDLPointSprite {
    f32 x, y, z, size;
    u32 color; // red in the top byte
    u16 tex;
    u8 blendMode;
    u8 pad;
};

/** One flat triangle of an immediate group: colour, then the corners with their texture coordinates. */
struct GDLGroupTriVtx {
    u32 r, g, b, a;
    f32 x0, y0, z0, s0;
    f32 x1, y1, z1, t0;
    f32 x2, y2, z2, spare;
    f32 s1, t1, s2, t2;
};
static_assert(sizeof(GDLGroupTriVtx) == 80);
/** One corner-coloured triangle of an immediate group. */
struct GDLGroupLitTriVtx {
    u32 c[3][4]; // R, G, B, A per corner
    f32 x0, y0, z0, s0;
    f32 x1, y1, z1, t0;
    f32 x2, y2, z2, spare;
    f32 s1, t1, s2, t2;
};
static_assert(sizeof(GDLGroupLitTriVtx) == 112);
/** One flat quad of an immediate group; s and t are the texture rows of its two edges. */
struct GDLGroupQuadVtx {
    u32 r, g, b, a;
    f32 x0, y0, z0, s;
    f32 x1, y1, z1, t;
    f32 x2, y2, z2, spare2;
    f32 x3, y3, z3, spare3;
};
static_assert(sizeof(GDLGroupQuadVtx) == 80);

constexpr u32 GDL_ALPHA_ENTRIES = 5000;
constexpr u32 GDL_SPRITES_2D = 2000;
constexpr u32 GDL_SPRITES = 1999;
constexpr u32 GDL_TRIS = 2000;
constexpr u32 GDL_ALPHA_GROUPS = 1024;
constexpr u32 GDL_RECTS_2D = 1024;
constexpr u32 GDL_RECTS = 32;
constexpr u32 GDL_3D_LINES = 1000; // then as many 2-D debug lines
constexpr u32 GDL_FX_LINES_2D = 200;
constexpr u32 GDL_LINES = 256;
constexpr u32 GDL_GROUP_TRIS = 500;
constexpr u32 GDL_LIGHT_STATES = 128;
constexpr u32 GDL_MATRICES = 1400;
constexpr u32 GDL_DRAW_ENTRIES = 2048;
constexpr u32 GDL_POINT_SPRITES = 1000;
constexpr u32 GDL_ENVMAP_STATES = 32;
constexpr u32 GDL_SPHERES = 64;
constexpr u32 GDL_BOXES = 64;
constexpr u32 GDL_TRI_VTX = 4000;
constexpr u32 GDL_QUAD_VTX = 2000;
constexpr u32 GDL_LIT_TRI_VTX = 2000;
constexpr u32 GDL_TEXTURE_IDS = 2047;

/** Matrix-state indices with a meaning of their own. */
constexpr u32 GDL_MATRIX_IDENTITY = 0xFFFE;
constexpr u32 GDL_MATRIX_VIEW = 0xFFFF;

struct GDL {
    // The counters, zeroed together at every frame start.
    u32 numAlphaEntries;
    u32 num2DSprites;
    u32 numSprites;
    u32 numAlphaGroups;
    u32 numTris;
    u32 numRects2D;
    u32 numRects;
    u32 num3DLines;
    u32 num2DLines;
    u32 numSpheres, numBoxes;
    u32 numLines;
    s32 groupTriFlatCount, groupTriShadedCount, groupQuadFlatCount;
    s32 numGroupTris;
    u32 numLightStates;
    u32 numCachedMatrices;
    u32 numDrawEntries;
    u32 numPointSprites;
    u32 numEnvmapStates;
    u32 num2DFXLines;
    u32 numMatrices;

    u16 alphaTable[256];
    GDLAlphaEntry alphaEntries[GDL_ALPHA_ENTRIES];
    GDL2DSprite sprites2D[GDL_SPRITES_2D];
    GDLSprite sprites[GDL_SPRITES];
    GDLSprite spriteScratch; // what billboards past the list are written into
    GDLTri tris[GDL_TRIS];
    GDLAlphaGroup alphaGroups[GDL_ALPHA_GROUPS];
    GDLRect rects2D[GDL_RECTS_2D];
    GDLRect rects[GDL_RECTS];
    GDL3DLine lines3D[2 * GDL_3D_LINES];
    GDLFXLine2D fxLines2D[GDL_FX_LINES_2D];
    GDLLine lines[GDL_LINES];
    GDLGroupTri groupTriPool[GDL_GROUP_TRIS];
    GDLLightState lightStates[GDL_LIGHT_STATES];
    Matrix4 cachedMatrices[GDL_MATRICES];
    GDLDrawEntry drawEntries[GDL_DRAW_ENTRIES];
    GDLPointSprite pointSprites[GDL_POINT_SPRITES];
    GDLEnvmapState envmapStates[GDL_ENVMAP_STATES];
    GDLSphere spheres[GDL_SPHERES];
    GDLBox boxes[GDL_BOXES];
    H32<Matrix4> matrices[GDL_MATRICES]; // world matrices
    GDLGroupTriVtx groupTriVtxBuffer[2 * GDL_TRI_VTX];
    GDLGroupQuadVtx groupQuadVtxBuffer[2 * GDL_QUAD_VTX];
    GDLGroupLitTriVtx groupLitTriVtxBuffer[2 * GDL_LIT_TRI_VTX];
    // This frame's halves of the vertex buffers and the group pool.
    u32 groupTriVtx, groupTris, groupQuadVtx, groupLitTriVtx, pointSpriteVtx;
    u16 spriteHeads[GDL_TEXTURE_IDS];
};

extern GDL* g_pGDL;
extern u32 g_DLBufferOn;
extern f32 g_alphaTestMin, g_AlphaTestMax, g_AlphaScale;

s32 Gfx_DisplayList_Create();
void Gfx_DisplayList_Destroy();
/** Empties the lists at a frame start; window 0 becomes current. */
void Render_InitDisplayList();
u32 Gfx_AddWorldMatrixState_CacheMatrix(const Matrix4* matrix);
/** The caller's matrix itself is referenced: it must stay unchanged until the scene ends. */
u32 Gfx_AddWorldMatrixState_NonCached(const Matrix4* matrix);
u32 Gfx_AddWorldMatrixState_CacheMatrixQuaternionScalePos(const Quaternion* quat, const Vector4* scale, Vector4* pos);
const Matrix4* Gfx_GetWorldMatrixState(u32 index);
s32 Gfx_GetLightState();
void Gfx_SetEnvmap(u16 a, u16 b, s32 flag, f32 x, f32 y);
s32 Gfx_GetEnvmapState();
/** Queues one geometry for the frame; dropped past 2,048 entries. */
void Gfx_AddDrawEntry(u32 geometry, u32 matrix);
void DisplayList_AddAlphaGroup(s32 geometryHandle, s32 groupIndex, u32 matrix, u8 useBaseColor, const GXColor* color);
/** A billboard chained under its texture; past the list a scratch record that nothing draws. */
GDLSprite* Gfx_AddBillBoardSprite(u16 tex);
void Gfx_Add2DSprite(const Vector4* pos, u16 tex, const GXColor* color, u8 flag, f32 a, f32 b);
void Gfx_AddCorona(const Vector4* pos, u16 tex, const GXColor* color, u8 flag, f32 a, f32 b);
GDLRect* Gfx_Add2DRectangle();
GDLRect* Gfx_Add2DRectangleRenderWindow();
void Gfx_Add2DRectangleBack(GDLRect* rect);
GDLLine* Gfx_Add3DLineFX();
void Gfx_Add2DFXLine(const Vector4* p0, const Vector4* p1, const GXColor* c0, const GXColor* c1, u8 flag);
void Gfx_Add3DLine(const Vector4* p0, const Vector4* p1, const GXColor* color);
/** Opens (or continues) a group; answers where its records go, or null when the buffer is full. */
GDLGroupTriVtx* Gfx_Begin_GroupTriFlat(u16 tex, u16 blendMode, u8 arg);
GDLGroupLitTriVtx* Gfx_Begin_GroupTriShaded(u16 tex, u16 blendMode, u8 arg);
GDLGroupQuadVtx* Gfx_Begin_GroupQuadFlat(u16 tex, u16 blendMode, u8 arg);
/** Closes the open group after `count` records; 0 leaves it open. */
void Gfx_End_GroupTri(s32 count);
void Gfx_SortAlpha();
void DrawAlphaTable();

// ---------------------------------------------------------------------------
// The back end's shadow of the pipeline state.

extern s32 m_fogMode, m_cullMode, m_zstate, m_zmode, m_zwrite;
extern u32 m_srcBlend, m_dstBlend;
extern s32 m_blendMode;
extern GXColor m_clearColor;
extern s32 m_curLightState, m_curEnvmapState;
extern u32 m_fillMode;
extern s32 s_portFogBackdrop;
extern s32 m_firstFrame;
extern s32 g_onebitflag;
extern u32 m_fogType;
extern GXColor m_fogColor;
extern f32 m_fogRange1, m_fogRange2;
extern u32 m_VtxDescFlag;
extern u32 g_debugTriCount;
extern RenderStats g_renderStats;
extern s32 m_currentView;

void Render_StateBlendMode(u32 mode);
void Gfx_StateTextureBlendMode(s32 mode);
void Render_StateAlphaBlendEnable(s32 enable);
void Render_StateCullMode(s32 mode);
void Render_StateZEnable(s32 enable);
void Render_StateZWriteEnable(s32 enable);
/** Colour null: no colour (both ranges 0). Sent on the next fog enable. */
void Gfx_SetFog(const GXColor* color, s32 type, f32 start, f32 end);
void Render_StateFogEnable(s32 enable);
void Port_RenderGroupFog(s32 backdrop);
void Set2DRectVtxDesc();
void Set2DRectFlatVtxDesc();
void Set3DRectVtxDesc();
void SetTriFlatVtxDesc();
void SetTriVtxDesc();
void Set2DLineVtxDesc();
void Set3DLineVtxDesc();
void Render_DrawSpheres();
void Render_DrawBoundingBoxes();
void PrintDVDMessage();
/** Draws with the console font; answers the width drawn (0 when there is no font sheet). */
s32 DrawString(s32 x, s32 y, const char* string);
s32 DrawChar(s32 x, s32 y, u16 code);

// ---------------------------------------------------------------------------
// Creation, state setters and the scene cycle.

s32 Gfx_Create();
void Gfx_Destroy();
/** Answers 1; the platform layer calls it once with 0, 640, 480. */
s32 Gfx_CreateView(s32 view, s32 width, s32 height);
s32 Render_Create();
s32 Render_CreateView(s32 view, s32 width, s32 height);
void Gfx_EnableState(u32 bits);
void Gfx_DisableState(u32 bits);
void Gfx_SetBaseColor(const GXColor* color);
void Gfx_SetAmbientColor(const GXColor* color);
void Gfx_SetParallelLight(const GXColor* color, const Vector4* dir);
void Gfx_AddPointLight(const GXColor* color, const Vector4* pos, f32 radius);
void Gfx_RemovePointLights();
void Gfx_SetEnviroMapMode(s32 mode);
void Gfx_SetFarClippingPlane(f32 farPlane);
void Gfx_ClearScreen();
void Gfx_GetViewport(s32* x, s32* y, s32* width, s32* height);
void Gfx_GetRenderStats(RenderStats* out);
void Gfx_BeginScene();
void Gfx_EndScene();
void Gfx_FlipBuffers();
void Render_BeginScene();
void Render_BeginView(s32 view);
void Render_EndScene();
void Render_FlipBuffers();
extern s32 g_TripleBufferSleepQTime;

extern char g_screenText[32 * 80];
extern s8 g_screenTextX, g_screenTextY;
extern GXColor g_textcolor;

// ---------------------------------------------------------------------------
// The routines the passes call, of the geometry back end, shadows, textures,
// primitives, draw distance and fonts.

/** Zeroes the split-screen bucket counts. */
void DisplayList_ClearBuckets();
void Render_GeometryList();
void DisplayList_RenderGXList();
void Render_GeometryListSplitScreen();
void Render_DrawAlphaGroup(u16 group);
void Render_DrawShadows();
void Render_DrawTriGroup();
void Render_Draw3DFXLines();
void Render_Draw3DLines();
void Render_DrawPointSprites();
void Render_DrawNewBBSprites();
void Render_DrawSprite();
void Render_DrawRectanglesWindow();
void Render_DrawRectangles();
void Render_DrawLine2D(u32 line);
void Render_Print();
void Render_ScreenFlash();
void Render_DrawAlphaTriangle(u16 tri);
void Render_DrawRectangle(GDLRect* rect);
void Render_SetTextureHandle(u16 tex);
s32 Gfx_TextureHandler_Create();
void Gfx_TextureHandler_Destroy();
/** The draw distance in force: 0 normal, 1 far, 2 everything (the setting, 0 in demos, playback and online play). */
s32 Port_DrawDistLevel();
/** 1 while the draw distance changes fog or planes this frame. */
s32 Port_DrawDistActive();
/** Whether fog is drawn; scales the fog range in place. */
s32 Port_DrawDistFog(f32* start, f32* end);
/** The projection's far plane. */
f32 Port_DrawDistProjectionFar(f32 farPlane);
/** The far cut of the culling (0: none). */
f32 Port_DrawDistFarPlane(f32 farPlane);
/** 1 when frustum culling is skipped. */
s32 Port_DrawDistNoCull();
/** The asset viewer's switches: clip and cull normally, draw every quadrant, fog on. */
void Port_DrawDistViewer(s32 clip, s32 allQuads, s32 fog);
void Port_DrawDistViewerGet(s32* clip, s32* allQuads, s32* fog);
struct World;
struct QuadPack;
/**
 * The frame's far quadrants: those the level wants around the cameras'
 * `current` quadrants, drawn from their own data or from copies; `hub` is
 * left to the world's renderer.
 */
void Port_DrawDistRender(World* world, QuadPack** current, u32 numCameras, QuadPack* hub);
void FontManager_Create();
void FontManager_Destroy();
void Gfx_SetDebugFont(s32 font);
/** The colour every printed glyph takes. */
void Gfx_SetTextColor(u8 r, u8 g, u8 b, u8 a);
