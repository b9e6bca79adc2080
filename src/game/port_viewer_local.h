// port_viewer_local.h -- the asset viewer's insides: its state record, the
// connection it serves, the packs it holds and their node graphs.
#pragma once

#include <cstddef>

#include "common.h"
#include "data_pack.h"
#include "gx.h"
#include "jsonc.h"

struct Camera;
struct CarAInfo;
struct Geometry;
union SDL_Event;

constexpr int VIEWER_MAX_PACKS = 16;
constexpr size_t VIEWER_MAX_LINE = 1048576;
constexpr int VIEWER_ERR = 400; // a command's error text, terminator included

// One node of a held pack's graph.
struct VNode {
    char* id;
    u8 kind; // VNODE_*
    const JsonNode* schema;
    const char* type;
    u32 off; // 0xFFFFFFFF: no bytes (textures)
    u32 size;
    s32 parent;
    u32 index;
};
enum { VNODE_TYPED, VNODE_RAW, VNODE_GEOMETRY, VNODE_TEXTURE, VNODE_SHADER, VNODE_TRIGGER };
// What a 32-bit word of a held pack holds.
enum { VSLOT_NONE, VSLOT_POINTER, VSLOT_REF, VSLOT_EXPORT, VSLOT_TEXTURE, VSLOT_SOUND };

// One pack the viewer holds.
struct VPack {
    s32 used;
    char archive[96];
    char archiveName[64];
    char name[48];
    s32 type;
    u32 id;
    s32 slot; // the loader's slot; -1 for a pack taken over from a world
    DataPack* pack;
    u32 size;
    u8* slotKind;
    s32* owner;
    DataPackPair* refs;
    u32 numRefs;
    VNode* nodes;
    u32 numNodes, capNodes;
    u32 countOff[32], countOrig[32];
    u32 numCounts;
};

// The viewer's state: one record for the run.
struct ViewerState {
    // Mode and connection.
    s32 on = -1;
    s32 port;
    int listener = -1, client = -1;
    char* in;
    size_t inLen, inCap, scan;
    s32 authed;
    int pending = -1;
    char pendBuf[1024];
    size_t pendLen;
    u64 pendSince;
    char token[80];
    s32 quit;
    // Camera.
    Camera* camera;
    f32 yaw, pitch, distance, fov;
    Vector4 target;
    s32 fly;
    Vector4 flyPos;
    f32 flySpeed;
    s32 spin;
    GXColor background;
    // What is shown.
    VPack* shown;
    char selected[256];
    s32 selectedIndex;
    // Drawing.
    f32 (*matrices)[16];
    u32 numMatrices, drawn;
    Geometry* drawnGeom[512];
    f32 drawnAt[512][3];
    u32 numDrawnGeom;
    // Screenshot.
    char* shotPath;
    s64 shotId;
    s32 shotHasId, shotWait;
    u32 frame;
};
extern ViewerState g_viewer;
extern s32 g_viewerFrameNext; // frame the camera on what the next drawn frame shows
extern VPack g_viewerPacks[VIEWER_MAX_PACKS];

// Connection (port_viewer_net.cpp).
/** Binds and listens on 127.0.0.1:`port`; answers the socket with the bound port in `port`, -1 on failure. */
int Viewer_Listen(s32* port);
/** Accepts, reads and answers every complete request; once a frame. */
void Viewer_Poll();
/** 1 when `given` is the token; takes time that depends only on the token's length. */
int Viewer_SameToken(const char* given);

/** A command's failure: the message into `err` (VIEWER_ERR bytes). */
void Viewer_Fail(char* err, const char* fmt, ...) PORT_PRINTF(2, 3);

// Common arguments of the commands.
VPack* Viewer_NeedPack(const JsonNode* req, char* err);
/** The request's "node" of its "pack" (into `*vp`); null with the message in `err`. */
VNode* Viewer_NeedNode(const JsonNode* req, VPack** vp, char* err);
/** `id` without a leading "base://" and the pack's own archive and pack names. */
const char* Viewer_OwnId(const VPack* vp, const char* id);
/** JSON null under `key`. */
void Viewer_WriteNull(JsonWriter* w, const char* key);

// Camera and input (port_viewer_camera.cpp). Angles are radians inside,
// degrees on the wire; y is up.
/** Clamps pitch and distance and writes the game camera's basis from the state. */
void Viewer_PlaceCamera();
/** Orbit (0) or fly (1) mode; spinning stops either way. */
void Viewer_SetFly(int on);
void Viewer_FlyMove(int fast, f32 fwd, f32 right, f32 up, f32 dt);
/** The window's mouse, while it is shown; every event is passed on. */
bool Viewer_MouseWatch(void* userdata, SDL_Event* event);
/** The member "camera": the state after placing it. */
void Viewer_WriteCamera(JsonWriter* w);
/** Tangents of the half view angles for a w x h frame buffer holding the letterboxed 4:3 picture. */
void Viewer_ViewExtents(int w, int h, f32* tanX, f32* tanY);
/** The unit ray through pixel (x, y) of a w x h frame buffer. */
void Viewer_RayIn(int w, int h, f32 x, f32 y, Vector4* d);
/** As Viewer_RayIn, for the frame buffer in use. */
void Viewer_ScreenRay(f32 x, f32 y, Vector4* d);
/** Aims the camera at a bounding box. */
void Viewer_Frame(const Vector4* min, const Vector4* max);
/** Puts the camera on the active world's start (or frames the world at the next drawn frame). */
void Viewer_WorldLoaded();
int Viewer_CmdCamera(const JsonNode* req, JsonWriter* w, char* err);
int Viewer_CmdOrbit(const JsonNode* req, JsonWriter* w, char* err);
int Viewer_CmdInput(const JsonNode* req, JsonWriter* w, char* err);
int Viewer_CmdGoto(const JsonNode* req, JsonWriter* w, char* err);
int Viewer_CmdSelect(const JsonNode* req, JsonWriter* w, char* err);
int Viewer_CmdFocus(const JsonNode* req, JsonWriter* w, char* err);
int Viewer_CmdBackground(const JsonNode* req, JsonWriter* w, char* err);

// Packs (port_viewer_packs.cpp). Each command answers 1 and writes its
// members, or answers 0 with the message in `err` (VIEWER_ERR bytes).
int Viewer_CmdPacks(const JsonNode* req, JsonWriter* w, char* err);
int Viewer_CmdLoad(const JsonNode* req, JsonWriter* w, char* err);
int Viewer_CmdUnload(const JsonNode* req, JsonWriter* w, char* err);
int Viewer_CmdLoaded(const JsonNode* req, JsonWriter* w, char* err);
VPack* Viewer_FindPack(const char* name);
void Viewer_WritePack(JsonWriter* w, const VPack* vp);
void Viewer_UnloadAll();
void Viewer_ForgetShares();
VPack* Viewer_AdoptPack(const char* archive, s32 type, u32 id, DataPack* dp);
void Viewer_DropPack(VPack* vp);
const void* Viewer_InPack(const VPack* vp, const void* p, u32 size);
const char* Viewer_PackTypeName(s32 type, char* buf, size_t size);

// Schemas and graphs (port_viewer_graph.cpp).
/** A field's type notation: base name and up to four array dimensions. */
struct CType {
    char base[64];
    s32 dims[4];
    s32 numDims;
};
struct Prim {
    const char* name;
    u32 size;
    u8 isFloat, isSigned;
};
void Viewer_ParseCType(const char* text, CType* out);
/** The primitive type of that name, or null. */
const Prim* Viewer_Prim(const char* name);
/** A primitive's size, else the schema's definition's "x-size", else 4. */
u64 Viewer_BaseSize(const JsonNode* schema, const char* base);
/** A schema field's place and shape. */
struct VField {
    u64 off, size, elem;
    CType type;
};
/** The hexadecimal text under `key` (below 2^32); `*ok` says whether there was one. */
u64 Viewer_Hex(const JsonNode* obj, const char* key, bool* ok);
/** The "$defs" entry a field's "#/$defs/" reference names, or null. */
const JsonNode* Viewer_RefOf(const JsonNode* schema, const JsonNode* field);
/** The field's offset, type and sizes; false for a field to ignore (no type or offset, an impossible shape). */
bool Viewer_FieldShape(const JsonNode* schema, const JsonNode* field, VField* f);
/** 1 when some field of `props` names `name` as its link's count. */
int Viewer_IsCountName(const JsonNode* props, const char* name);
int Viewer_LoadSchemas(const char* dir);
const JsonNode* Viewer_Schema(const char* name);
void Viewer_WriteSchemaNames(JsonWriter* w, const char* key);
void Viewer_FreeSchemas();
void Viewer_ForgetPack(const DataPack* pack);
void Viewer_BuildGraph(VPack* vp);
void Viewer_FreeGraph(VPack* vp);
VNode* Viewer_FindNode(VPack* vp, const char* id);
/** The "outline" reply's "nodes". */
void Viewer_WriteOutline(JsonWriter* w, const VPack* vp);
/** Names a place in `vp` as seen from `from` (at most 319 characters). */
void Viewer_OffsetLink(const VPack* from, const VPack* vp, u32 off, char* out, size_t size);

// Frame ring and shared memory (port_viewer_frames.cpp).
struct ViewerShm {
    void* base;
    size_t size;
    char name[64];
};
/** Makes and maps the object "/zolt-`tag`" of `size` bytes, exclusively, mode 0600; its pages reserved. */
int ViewerShm_Create(ViewerShm* shm, size_t size, const char* tag);
/** Unmaps and unlinks a made object; nothing for an empty one. */
void ViewerShm_Destroy(ViewerShm* shm);
u64 Viewer_RandomU64();
/** A member `name` with `key` as 16 lower-case hexadecimal digits. */
void Viewer_WriteShmKey(JsonWriter* w, const char* name, u64 key);
int ViewerFrames_Configure(int w, int h, char* err, size_t errSize);
void ViewerFrames_Stop();
void ViewerFrames_Shutdown();
int ViewerFrames_On();
/** Publishes finished read-backs and starts the next; at the end of a drawn frame. */
void ViewerFrames_EndFrame(u32 frame);
void ViewerFrames_WriteInfo(JsonWriter* w);
void ViewerFrames_WriteStats(JsonWriter* w);
int Viewer_CmdFrames(const JsonNode* req, JsonWriter* w, char* err);

// Drawing, picks and screenshots (port_viewer_draw.cpp).
/** Draws the shown pack: its selected geometry, a car pack's model, or a grid of its geometries. */
void Viewer_DrawScene();
/** Draws a car of the running world at `at`, standing on its lowest part. */
void Viewer_DrawCar(const CarAInfo* info, const Matrix4* at);
int Viewer_CmdScreenshot(const JsonNode* req, JsonWriter* w, char* err);
int Viewer_CmdPick(const JsonNode* req, JsonWriter* w, char* err);
int Viewer_CmdRaycast(const JsonNode* req, JsonWriter* w, char* err);
/** Takes the due screenshot and sends its deferred reply. */
void Viewer_SaveShot();

// Replies (port_viewer_net.cpp).
/** The command being dispatched answers later: no reply is sent for it now. */
void Viewer_DeferReply();
/** Sends the writer's text as one reply line to the served client. */
void Viewer_SendJson(JsonWriter* w);

// Textures and sounds (port_viewer_media.cpp).
struct ViewerMedia {
    s32 audio;
    ViewerShm shm; // the blob
    u64 key;
    u32 serial; // the last serial given out
    u32 gen;
    u32 voices[16]; // voice ids the viewer started, 0 none
    char playing[200];
};
extern ViewerMedia g_viewerMedia;
/** The pack of that name among the held packs and the share packs they use; `out` names a held one. */
DataPack* Viewer_FindDataPack(const char* name, VPack** out);
/** The instruments of a song bank held in host order: 0 when the count passes 1,024 or the bytes held. */
u32 Viewer_BankCount(const u8* bank, u32 bankSize);
/** The members a MIDI song's walk gives, from "kind" to "tracks"; reads only the `size` bytes held. */
void Viewer_WalkMidi(JsonWriter* w, const u8* song, u32 size);
/** The "textures" reply's members for a pack; `vp` names it when held (then users and share textures are listed). */
void Viewer_WriteTextureList(JsonWriter* w, const DataPack* dp, const char* name, const VPack* vp, bool withShared);
/** The "sounds" reply's "song" and "instruments" for a song held as the player holds it (null: not MIDI). */
void Viewer_WriteSong(JsonWriter* w, const DataPack* dp, const u8* song, u32 size, const u8* bank, u32 bankSize,
                      bool playing, u32 tick);
void ViewerMedia_WriteStatus(JsonWriter* w);
int ViewerMedia_Dispatch(const char* cmd, const JsonNode* req, JsonWriter* w, int* ok, char* err);
/** Decides once whether the viewer has sound. */
void ViewerMedia_Start();
void ViewerMedia_Shutdown();
/** Before a pack with a song loads: the song held goes, so only the last pack keeps one. */
void ViewerMedia_BeforeLoad(int song);
void ViewerMedia_PackGoing(VPack* vp);

// Interface walk (port_viewer_iface.cpp).
/** The "interfaces" reply's "interfaceTextures" and "interfaces" for a held pack. */
void Viewer_WriteInterfaces(JsonWriter* w, const VPack* vp);

// Node values and edits (port_viewer_values.cpp).
/** The "get" reply's members for one node. */
void Viewer_WriteNode(JsonWriter* w, const VPack* vp, const VNode* nd);
/** Under `key`, the fields of the record at `off` typed by the schema titled `schema`; 0 and nothing written when it can't be. */
int Viewer_WriteStruct(JsonWriter* w, const char* key, const VPack* vp, const char* schema, u32 off);
/** The graph's word owners with each geometry's level and group records given to it; owned, one spare entry; null without a graph. */
s32* Viewer_WordUsers(const VPack* vp);
/** Stores `value` into `field` of the node; writes "value" on success, else the message into `err`. */
int Viewer_SetField(JsonWriter* w, VPack* vp, VNode* nd, const char* field, const JsonNode* value, int force, char* err,
                    size_t errSize);

/** Up to `size` first bytes of the file at `path`: how many were read, -1 when it can't be opened. */
int Viewer_FileHead(const char* path, u8* head, size_t size);

// World mode (port_viewer_world.cpp).
constexpr u32 VIEWER_WORLD_HOOKS = 8;
struct ViewerWorldHook {
    char name[32];
    void (*draw)();
    int on;
};
/** The world held in world mode; one per program. */
struct ViewerWorldState {
    int active;      ///< a world is loaded and held
    char path[128];  ///< the level's world path as the progression names it
    char name[64];   ///< its last part
    VPack* vp;       ///< the world pack as adopted (pack type 4), or null
    u32 overlays;    ///< overlay bits, in the order of the overlays' names
    f32* regionBox;  ///< per quadrant low x y z, high x y z; owned
    u32 numRegionBoxes;
    int regionsDone; ///< the boxes were computed for this world
    f32 loadMs;
    u32 maxLoaded;   ///< the most quadrants seen loaded at once
    ViewerWorldHook hooks[VIEWER_WORLD_HOOKS]; ///< overlays switched by name; nothing in the program adds one
    u32 numHooks;
};
extern ViewerWorldState g_viewerWorld;

// The viewer's world and level components (port_viewer_world.cpp, port_viewer_level.cpp).
int ViewerWorld_Dispatch(const char* cmd, const JsonNode* req, JsonWriter* w, int* ok, char* err);
int ViewerLevel_Dispatch(const char* cmd, const JsonNode* req, JsonWriter* w, int* ok, char* err);
int ViewerWorld_Active();
void ViewerWorld_Unload();
void ViewerWorld_Overlays(f32 fov);
int ViewerWorld_Start(int port, Vector4* pos, f32* yaw);
int ViewerWorld_NavPoint(int i, Vector4* pos, f32* yaw);
int ViewerWorld_PlaceOf(u32 off, u32 size, Vector4* pos, f32* radius);
int ViewerWorld_Bounds(Vector4* min, Vector4* max);
/** Draws the held world's start cars; in the frame, after the world's processes queued it. */
void ViewerWorld_Draw();
/** The member "world" of "status": null, or the held world's counts. */
void ViewerWorld_WriteStatus(JsonWriter* w);
/** The first quadrant whose region holds the camera, or -1. */
int ViewerWorld_CameraQuad();
/** Each quadrant's box (low x y z, high x y z; empty when low > high), made once per world. */
const f32* ViewerWorld_RegionBoxes(u32* count);
/** The held world goes: the level commands drop what they hold of it. */
void ViewerLevel_WorldGone();
/** The thing the unit ray from `o` along `d` points at: kind, t, base-world offset (or ~0) and record path. */
int ViewerWorld_Pick(const Vector4* o, const Vector4* d, f32* tOut, const char** kind, u32* off, char* path,
                     size_t pathSize);
/** Whether the segment a..b meets the terrain within the fraction `*t`; on a hit `*t` is the fraction there. */
int ViewerWorld_RayHits(const Vector4* a, const Vector4* b, f32* t);
/** The record path of the world record that begins at `p`, or "". */
void ViewerWorld_PathOfPtr(const void* p, char* path, size_t size);
/** Adds one overlay line of the current pass. */
void ViewerWorld_Line(const f32* a, const f32* b, u8 r, u8 g, u8 bl);
/** Overlay shapes: three axis segments of half-size `h`; a circle about `axis` (0 x, 1 y, 2 z); an arrow raised by 1 along (sx, 0, cz). */
void ViewerWorld_Cross(const f32* p, f32 h, const u8* rgb);
void ViewerWorld_Circle(const f32* p, f32 r, int axis, int segments, const u8* rgb);
void ViewerWorld_Arrow(const f32* p, f32 sx, f32 cz, f32 len, int segments, const u8* rgb);
/** Whether the level commands have lines to draw (marks, checks). */
int ViewerLevel_HasLines();
/** Adds the level commands' lines to the overlay pass. */
void ViewerLevel_Collect();
/** Adds the cars' envelope box at a start at `pos` turned by the rotations, in `rgb`. */
void ViewerLevel_SpawnBox(const Vector4* pos, const u8* rgb, f32 rotY, f32 rotX, f32 rotZ);
