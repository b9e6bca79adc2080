// components.h -- what the game's states and the streaming call in the
// components of the other subsystems (drawing and effects, sound, things and
// triggers, players and cameras, input, interfaces, content, online play,
// movies), and the records they hand over. Each function is defined in its
// component's own source file.
#pragma once

#include "common.h"
#include "grid.h"
#include "thing_manager.h"
#include "input.h"
#include "world.h"
#include "gfx.h"
#include "key_tracks.h"
#include "ai.h"
#include "player.h"
#include "camera.h"

// ---------------------------------------------------------------------------
// Records of the other components, as far as the states and the streaming use them.

struct AttachCone;
struct AttachSpin;
struct InterfaceHeader;
struct WorldTimerMode;

// Creation records handed to ThingManager_VORDA_CreateThing.
struct DestructibleParams {
    Vector4 pos;
    Vector4 vel;
    Vector4 angVel;
    Quaternion quat;
    H32<ThingRecord> record;
    u32 owner;
    f32 drawDist;
    s32 moveType; // 0 static, 1 mover, 2 physical, 3 drone
    f32 speed;
    u32 unused58;
    H32<Anim> anim; // a mover's track
};
constexpr s32 DESTRUCTIBLE_STATIC = 0;
constexpr s32 DESTRUCTIBLE_MOVER = 1;
constexpr s32 DESTRUCTIBLE_PHYSICAL = 2;

struct EmitterParams {
    Vector4 pos;
    Quaternion quat;
    Vector4 vel;
    u32 emitter;
    u32 owner;
    f32 drawDist;
};

struct ItemParams {
    Quaternion quat;
    Vector4 pos;
    Vector4 vel;
    H32<ItemRecord> record;
    f32 drawDist;
    u8 aiPickup;
};

struct DebrisParams {
    Vector4 pos;
    Quaternion quat;
    Vector4 vel;
    Vector4 angVel;
    u32 debris;
    u32 owner;
    f32 speedScale;
    f32 unusedParam;
};

struct ProjectileParams {
    Vector4 pos;
    Vector4 vel;
    f32 gravity;
    Quaternion quat;
    H32<ProjectileInfo> info;
    H32<Player> player; // the owner
};

/** The creation record of a debris piece. */
struct DebrisPartParams {
    Vector4 pos;
    Quaternion quat;
    Vector4 spinAxis; // rate in w, radians per second
    Vector4 vel;
    f32 gravity;
    u32 geometry;
    s32 life; // ms
    f32 mass;
    u32 moves; // 0: the piece does not fly
};

struct CarAParams {
    Vector4 pos;
    Quaternion quat;
    Vector4 vel;
    H32<CarAInfo> info;
    H32<Player> player;
};

struct SoundSeqParams {
    Vector4 pos;
    u32 seq;
    u32 flag;
};

struct AttachParams {
    H32<AttachInfo> info;
    Vector4 pos;  // the offset on the owner
    s32 geometry; // nonzero: attached geometry
    u32 player;
};

struct TracerParams {
    Vector4 pos;
    Vector4 dir;
    Vector4 vel;
    H32<TracerDef> def;
    s32 time;
    u32 player;
};

struct MotionParams {
    Vector4 pos;
    Quaternion quat;
    H32<MotionAnim> model;
    H32<SlaveList> slaves; // 0 none
};

struct RadarBlipParams {
    H32<RadarBlipData> data;
    Vector4 pos;
};

/** An attached effect's or attached geometry's definition (pack data). */
struct AttachInfo {
    u8 type; // 0 billboard sprite, 1 corona; effects of other types draw nothing
    u8 blend;
    u8 directional; // 1: seen only from inside `cone`
    u8 pad03[5];
    u32 visual; // texture number (effects) or handle of the geometry
    KeyTrack scale2Keys; // x: the sprite's or corona's rotation
    KeyTrack scaleKeys;  // x: the sprite's or corona's size; the geometry's scale
    KeyTrack colorKeys;
    H32<f32> range; // two floats: a corona's fade start and maximum depth
    H32<AttachCone> cone;
    H32<AttachSpin> spin;
};
static_assert(offsetof(AttachInfo, scale2Keys) == 12 && offsetof(AttachInfo, range) == 36 && sizeof(AttachInfo) == 48);

struct AttachCone {
    Vector4 dir; // in the owner's frame
    f32 angle;   // degrees
};

struct AttachSpin {
    Vector4 axis;
    f32 speedBase; // degrees per second
    f32 speedRange;
};

struct RadarBlipData {
    u8 pad00[2];
    u8 showBar;
    u8 showSprite; // 0 hides the blip entirely
    f32 size;
    f32 height; // screen-space lift of the sprite
    u8 pad0C[8];
    u32 radarTexture; // heads-up radar
    u32 texture;      // low 16 bits: the sprite's texture number
    H32<GXColor> radarColor; // heads-up radar
    H32<GXColor> color;      // the sprite's colour
};
static_assert(offsetof(RadarBlipData, radarTexture) == 20 && sizeof(RadarBlipData) == 36);


/** The message an interface sends its owner callback, which answers in it; 17 words, unset fields 0. */
struct IfaceMsg {
    s32 index;  // the interface slot
    s32 type;
    s32 id;     // the event's id; 10001 to 10004 for a selection move up, down, left, right
    s32 result; // the owner's answer
    u32 value;  // the owner's answer for go-to decisions, or a handle sent to it
    u16 arg;    // what fired the event
    u16 selId;  // record id of the selected object; the owner may set it on the created message
    char text[16];
    f32 fvalue;
    u8 handled; // the owner played its own sound
    s8 accept;  // selection moves: the owner clears it to refuse
    u8 pad3A[2];
    u32 data[3];
    H32<s32> values; // the screen's variables
    u16 targetId;
    u8 pad4A[2];
};
static_assert(sizeof(IfaceMsg) == 17 * 4 && offsetof(IfaceMsg, value) == 16 && offsetof(IfaceMsg, arg) == 20 &&
              offsetof(IfaceMsg, text) == 24 && offsetof(IfaceMsg, fvalue) == 40 && offsetof(IfaceMsg, data) == 48 &&
              offsetof(IfaceMsg, values) == 60 && offsetof(IfaceMsg, targetId) == 64);
typedef void (*IfaceCallback)(IfaceMsg* msg);
/** The values a vehicle or a screen's information callback hands its heads-up display. */
struct InterfaceHudInfo {
    u32 index;  // the interface slot being filled
    H32<InterfaceHeader> layout; // the display's, while it is rebuilt
    s32 x, y;
    u32 health; // percent
    u32 speed;
    u32 rpm;
    u32 roleValue14;
    f32 turbo;
    f32 roleValue5;
    f32 roleValue6;
    f32 altitude;
    u32 roleValue15;
    u8 weapon[3];
    u8 pad37;
    u32 ammo;
    u32 ammoPips;
    u32 messages[4]; // handles of text cells
    u32 rndText;
    u32 message19;
    u32 message49;
    u32 weaponName;
    u16 weaponIcon[3];
    char text[8];
    u16 pad6E;
    H32<Thing> headingThing;
    union {
        u8 state[3]; // state, roleFlag21, roleFlag20
        u32 refs[17];
    };
    H32<u16> values;
    u8 valuesChanged;
    u8 carStats[4];
};
static_assert(offsetof(InterfaceHudInfo, health) == 16 && offsetof(InterfaceHudInfo, roleValue5) == 36);
static_assert(offsetof(InterfaceHudInfo, ammo) == 56 && offsetof(InterfaceHudInfo, weaponIcon) == 96);
static_assert(offsetof(InterfaceHudInfo, headingThing) == 112 && offsetof(InterfaceHudInfo, values) == 184);
static_assert(sizeof(InterfaceHudInfo) == 196);
typedef void (*IfaceInfoCallback)(InterfaceHudInfo* info);

// ---------------------------------------------------------------------------
// Drawing, views and effects.

void Gfx_FontManager_Init();
void Gfx_DrawGeometry(u32 geometry, const Matrix4* matrix);
/** A texture by name (a held one gains a reference); -1 when none. */
s32 Gfx_LoadTexture(const char* name);
struct Geometry;
/** The named geometry (a reference is added), loaded when not yet held; null when it cannot be found. */
Geometry* Geometry_Get(const char* name);
void Geometry_Init(s32 mode);
void ShaderHolder_Init();
void ShaderHolder_Heartbeat();
void ParticleManager_Heartbeat();
void ParticleManager_Render();
void LightHolder_Init();
void LightHolder_Heartbeat();
void LightHolder_Render();
void LightHolder_SetTexture(u16 texture);
/** A dynamic light of the description at `pos`, following `thing` when given; its slot, or -1 when all 16 are used. */
s32 LightHolder_Add(u32 desc, const Vector4* pos, Thing* thing);
/** Frees the slot; negative slots do nothing. */
void LightHolder_Delete(s32 slot);
/** The point lights for drawing at `pos`: the first three point-lit dynamic lights that reach it. */
void LightHolder_SetRenderState(const Vector4* pos);
/** A controller rumble from a force-feedback effect record at a world position. */
void ForceFeedback_Play(const void* effect, const Vector4* pos);
void LightManager_Initialize();
/** The ambient, parallel and point lights for drawing this thing next. */
void LightManager_LightThing(Thing* thing);
void FlashHolder_Init();
void FlashHolder_Heartbeat();
void FlashHolder_Render();
void CoronaHolder_Init();
void CoronaHolder_Heartbeat();
void CoronaHolder_Render();
/** A corona of the description at `pos` (with its lens flare); its slot, or -1 for a null description or 64 coronas. */
s32 CoronaHolder_Add(u32 corona, const Vector4* pos);
void LineManager_Init();
void LineManager_Heartbeat();
void LineManager_Render();
void LensFlare_Init();
void LensFlare_Render();
/** A lens flare of the description following `thing`, else at `pos`; its slot, or -1 for a null description or no free slot. */
s32 LensFlare_Add(u32 flare, Thing* thing, const Vector4* pos);
/** Frees the slot; -1 does nothing. */
void LensFlare_Delete(s32 slot);
void VertexColorSeqManager_Init();
void VertexColorSeqManager_Heartbeat();
/** The index of the coloured light whose world `lights` entry is at handle `entry`, or -1. */
s32 VertexColorSeqManager_GetLightIndex(u32 entry);
/** The current colour of coloured light `index`; `out` is left alone past the last light. */
void VertexColorSeqManager_GetLightColor(u32 index, GXColor* out);
void MovieManager_Destroy();

// ---------------------------------------------------------------------------
// Sound and music.

void SoundManager_Init();
void SoundManager_Heartbeat();
void SoundManager_Pause(s32 paused);
/** Takes a free sound source (looping when 1) and answers its index. */
u32 SoundManager_CreateSource(u32 looping);
/** Property 0 volume, 1 pitch, 2 near, 3 far (f32), 5 position (Vector4), 6 velocity, 8 sample (s32). */
void SoundSource_Set(u32 source, u32 property, const void* value);
void SoundSource_Play(u32 source);
void SongManager_StopBKSong();
void SongManager_PlaySong();

// ---------------------------------------------------------------------------
// Things, world, triggers and actions.

void NavHolder_Init(u32 nav);
void NavHolder_Release();
void VolumeManager_Initialize();
void VolumeManager_Release();
/** The reverb and the fog of the volume holding the camera at `point`, or the world's own. */
void VolumeManager_SetReverbLevel(Vector4* point);
void VolumeManager_SetFogLevel(Vector4* point);
struct World;
/** Logs the first camera's quadrant each time it changes, while the quadrant log is on. */
void Port_QuadLog(World* world, WorldQuad** current, u32 count);
s32 ActionDestructibleChangeMode(QuadModeAction* action);
// What the level scripts call in cameras, rules, interfaces, volumes, sound
// sequences and online play.
void CameraManager_SetCameraGlobalMode(u32* mode);
void GameRules_ForceRoundEnd(u32 number);
void GameRules_ResetRound(s8 resetMotion, s8 resetPosition, s8 jettison);
void GameRules_SetPlayerOrder(u32* order, u32 count);
/** Non-zero while online play decides the end of rounds itself. */
s32 Port_OnlineHoldRoundComplete(u32 number);
void Port_OnlineRoundReset();
/**
 * Online play's part in a round end the rules found (`forced` 1 for a forced
 * end with `winner`; 0 and -1 for a timer run out): nonzero when online play
 * handles it, so the rules neither score nor fire triggers.
 */
s32 Port_OnlineRoundOver(s32 forced, s32 winner);
/** The spawn tile of a player number in the online session, or null. */
TileCar* Port_OnlineSpawnOf(u32 number);
void InterfaceManager_SetPlayerMessage(const char* text, u32 slot);
/** A level timer of the world pack, reached through a slot of the world's timer list. */
struct WorldTimerMode {
    u8 mode; // shown or hidden
    u8 type; // stopped or running
};
struct WorldTimer {
    u8 reserved0;
    u8 active;
    u8 type;
    u8 countUp;
    u32 reserved4;
    f32 time; // ms
    H32<WorldTimerMode> mode;
};
static_assert(sizeof(WorldTimer) == 16 && offsetof(WorldTimer, time) == 8);
/** A level variable of the world pack, reached through a slot of the world's variable list. */
struct WorldVariable {
    u8 reserved0;
    u8 active;
    u8 id;
    u8 reserved3;
    f32 value;
    u32 reserved8;
    H32<u8> mode; // its mode bytes; 0 none
};
static_assert(sizeof(WorldVariable) == 16 && offsetof(WorldVariable, mode) == 12);

// ---------------------------------------------------------------------------
// Players, cameras, rules, force feedback, trails.

void CameraManager_Init();
Camera* CameraManager_GetNewCamera();
u32 CameraManager_GetNumCameras();
void CameraManager_Pause(s32 paused);
void CameraManager_ReleaseAllEmitters();
u32 CameraManager_GetActiveCameras();
Camera* CameraManager_GetCameraByIndex(u32 index);
Camera* CameraManager_GetCameraFromPlayer(Player* player);
/** The camera manager's first camera slot, whether or not it is open yet: the default of every view. */
Camera* CameraManager_FirstCamera();
/** Moves the camera unless cameras are paused, and hands its axes to the render window. */
void Camera_PrepareForRender(Camera* camera);
void Camera_SetPlayer(Camera* camera, Player* player);
/** The creation record of the tile's car, 10 units above the tile and turned as it is; no player. */
void TileCar_CarParams(const TileCar* tile, CarAParams* params);
/** A computer player for the tile's car, driving `script` within the tile's near and far distances. */
Player* TileCar_NewAIPlayer(const TileCar* tile, u32 script);
/** Restarts a computer driver after its script changed. */
void AI_Car_Reset(Player* player);
/** Starts the creature's death animation; it releases itself when that ends. */
void Creature_MotionStateInitDeath(Creature* creature);
void WildCardRack_JettisonAll(Thing* rack);
void WildCardRack_Add(Thing* rack, ItemRecord* item, s32 ammo);
/** Gives every slave on the car's motion state the car's player. */
void CarA_SetSlavePlayers(CarA* car);
/** Applies a picked-up item to the car; nonzero when taken (the item is then released). */
s8 CarA_ProcessItemPickup(CarA* car, ItemThing* item);
/** Non-zero when another machine decides this pick-up (the car is a remote human's). */
s32 Port_OnlinePickup(CarA* car, ItemThing* item);
/** Non-zero when the kill of `victim` is counted on its own machine. */
s32 Port_OnlineCarKilled(Player* victim, Player* killer);
/** The rules wait for a round reset: nobody respawns meanwhile. */
extern u8 g_bWaitingForRoundReset;
/** Stops a slave weapon of the car: its rpm 10001, the motion-state slaves of its tag released. */
void CarA_SlaveWeaponStop(CarA* car, s32 weapon);
/** Adds `linear` and `angular` (in the car's frame) to the car's velocity and spin. */
void CarA_StuntImpulse(CarA* car, const Vector4* linear, const Vector4* angular);
/** Gives a creature a picked-up weapon item; nonzero when taken. */
s8 Creature_ProcessItemPickup(Creature* creature, ItemThing* item);
/** A computer driver's car was moved: it takes a new path and waits before it counts as stuck. */
void AICar_ForceNewPath(Player* player);
/** The first force box of the point's volume cell that holds the point, or null. */
WorldVolume* IsPointWithinForceBox(Vector4* point);
/** Whether the point lies in the volume, enabled or not; `distSq` (may be null) gets a sphere's squared distance. */
s8 IsPointWithinVolume(Vector4* point, WorldVolume* volume, f32* distSq);
void ForceFeedback_Init();
void ForceFeedback_Heartbeat();
void Trail_Init();
void Trail_Heartbeat();
void Trail_Render();
void GameRules_Init();
void GameRules_HeartBeat();
void BulletHole_Init();
void BulletHole_Heartbeat();
void BulletHole_Render();


// ---------------------------------------------------------------------------
// Interfaces.

void InterfaceManager_Heartbeat();
void InterfaceManager_Render();
/** Starts an interface script; answers its id, -1 when it cannot start. */
s32 InterfaceManager_Create(void* script, Player* player, IfaceCallback owner);
u32 InterfaceManager_GetTotalActiveInterfaces();
void InterfaceManager_EndInterface(s32 id);
void InterfaceManager_ReleaseInterface(s32 id);
void InterfaceManager_ReleaseAllInterfaces();
void InterfaceManager_ReleaseAllUnpausedInterfaces();
void InterfaceManager_PauseAllInterface(s32 paused);
void InterfaceManager_PauseInterface(s32 paused, s32 index);
void InterfaceManager_SetInput(s32 id, s32 input);
void InterfaceManager_SetRadarBlip(u16 blip);
void InterfaceManager_SetCallBackRoutine(s32 index, IfaceCallback owner);
void InterfaceManager_SetInfoCallBackRoutine(s32 index, IfaceInfoCallback info);
/** Moves interface `index` on the screen by (x, y). */
void InterfaceManager_SetOffset(s32 index, f32 x, f32 y);

/** The target arrow: where it points and the route point its drawing steers by. */
struct TargetArrow {
    H32<Vector4> position;     // what it points at; 0 none
    H32<Vector4> wayPoint;     // the route point shown on the way (a NavPoint's position); 0 none
    H32<Vector4> prevWayPoint; // the way point the drawing blends from
    H32<Thing> trackedThing;   // a Thing whose position it follows
    s32 nearestNavPoint;
    s32 navPointTimer;  // ms
    s32 switchCount;    // frames since the way point changed
};
extern TargetArrow g_TargetArrow;
/** The nav point nearest the arrow's position, -1 when none. */
s32 InterfaceManager_GetTargetArrowNearestNavPoint();
void GSI_VehicleItemSelection(IfaceMsg* msg);
f32 DropShip_GetLRTime(s32 index);
void DropShip_StartChildInterface(s32 index, s32 child);
void DropShip_EndChildInterface(s32 index, s32 child);
s32 DropShip_IsChildInterfaceReady(s32 index);
void DropShip_PullCameraForward(s32 index);
void DropShip_PullCameraBack(s32 index);
void DropShip_EndInterface(s32 index);
/** data[1] 1 rebuilds the heads-up display of each camera's player, any other value removes it. */
s32 ActionHUDChangeMode(u32* data);
s32 Port_StartSkipsIntro();
s32 Port_StartTitle(void* script);
void Port_StartTitleLate();

// ---------------------------------------------------------------------------
// Content, levels, prototype import and online play.

s32 Port_ContentItemPack(s32 choice);
s32 Port_ContentTrackOfLevel(s32 progression, s32 level);
/** The pack name interned for the level's life; null when the table is full. */
const char* Port_LevelPackName(const char* name);
void Port_LevelWorldLoaded(DataPack* pack, const char* world, s32 track);
void Port_ProtoWorldLoaded(DataPack* pack);
void Port_OnlineLevelLoading();
void Port_OnlineLevelStarted();
void Port_OnlineExpandSpawns(World* world);
u32 Port_OnlineExtraTileCount();
TileCar* Port_OnlineExtraTile(u32 index);
/** The online extra tiles to add to a script's subject list of `count` tile handles (written to `out`, at most 8). */
u32 Port_OnlineListExtras(u32* subjects, u32 count, TileCar** out);
s32 Port_OnlineTilePort(const TileCar* tile);
s32 Port_OnlineHumanPorts();
s32 Port_OnlineItemRandom(s32 lo, s32 hi, u32 quadrant, u32 position);
void Port_OnlineSetupPlayer(Player* player, const TileCar* tile);
s32 Port_OnlineHolding();
s32 Port_OnlineMenuOpen();
void Port_OnlineSetMenuOpen(s32 open);
s32 Port_OnlineControllerPort(const Player* player);

