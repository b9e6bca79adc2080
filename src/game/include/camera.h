// camera.h -- the cameras that follow players (one per split-screen view),
// their mode records and the camera entries of a vehicle's camera list.
#pragma once

#include "common.h"

struct Player;
struct Thing;
struct CollisionInfo;

/** One camera: the player it follows, its basis, its mode and the chase camera's springs. */
struct Camera {
    H32<Player> player; // the followed Player, or 0
    u32 pad04;
    Matrix4 mtx;  // the followed vehicle's last matrix
    Vector4 pos;
    Vector4 vel;  // feeds the sound listener
    Vector4 dir;  // viewing direction
    Vector4 up;
    Vector4 right;
    H32<u32> mode; // the first word of its mode record
    f32 modeTime; // the running angle or time of the mode
    f32 trim;     // 0 to 1.8: how hard obstacles push the camera
    Vector4 lookDir;
    Vector4 springPos;
    Vector4 springVel;
    Vector4 rollUp;
    Vector4 rollUpVel;
    Vector4 tiltUp;
    Vector4 tiltUpVel;
    s32 flipTimer; // ms; -1 idle
    H32<Thing> cameraFx; // its camera-effect emitter Thing, or 0
};
static_assert(offsetof(Camera, mtx) == 8 && offsetof(Camera, pos) == 72 && offsetof(Camera, right) == 136);
static_assert(offsetof(Camera, mode) == 152 && offsetof(Camera, lookDir) == 164 && offsetof(Camera, tiltUpVel) == 260);
static_assert(offsetof(Camera, flipTimer) == 276 && sizeof(Camera) == 288);

constexpr u32 CAMERA_MAX = 4;

struct CameraManager {
    Camera cameras[CAMERA_MAX];
    u8 count; // the first `count` cameras are in use
    u8 pad[3];
};
extern CameraManager g_cameraManager;
extern u8 g_cameraManagerPause;

// Mode types: word 0 of a mode record.
constexpr u32 CAMERA_LOOK_AT = 27;
constexpr u32 CAMERA_ORBIT = 28;
constexpr u32 CAMERA_ZOOM = 29;
constexpr u32 CAMERA_PLAYER = 30;
/** The built-in mode record: the player camera. */
extern const u32 g_triggerAction_params_default[1];

// Entry types of a vehicle's camera list.
constexpr u8 CAMERA_SUB_CHASE = 0;
constexpr u8 CAMERA_SUB_ZOOM = 2;
constexpr u8 CAMERA_SUB_ORBIT = 3;
constexpr u8 CAMERA_SUB_BONE = 4;

/** One entry of a vehicle's camera list (pack data). */
struct CameraSubMode {
    u8 type;
    u8 reserved[3];
    u32 params; // handle of the record of its type
    u32 unused8;
};
static_assert(sizeof(CameraSubMode) == 12);

struct CameraChaseParams {
    f32 fov; // degrees
    f32 distance;
    f32 height;
    f32 stiffness;
    f32 damping;
    f32 lookDrop;
    f32 verticalStiffness;
};
static_assert(sizeof(CameraChaseParams) == 28);

struct CameraZoomParams {
    u8 reserved[16];
    f32 zoom;
    u8 reserved14[12];
};
static_assert(offsetof(CameraZoomParams, zoom) == 16 && sizeof(CameraZoomParams) == 32);

struct CameraOrbitParams {
    u8 reserved[16];
    f32 fov;
    f32 radius;
    f32 height;
    f32 speed; // rad/s
};
static_assert(offsetof(CameraOrbitParams, fov) == 16 && sizeof(CameraOrbitParams) == 32);

struct CameraBoneParams {
    Vector4 offset;
    u8 reserved[4];
    u16 bone;
    u8 reserved16[2];
};
static_assert(offsetof(CameraBoneParams, bone) == 20 && sizeof(CameraBoneParams) == 24);

CameraManager* GetCameraManager();
s32 CameraManager_Create();
void CameraManager_Destroy();
void CameraManager_ResetAllCameras();
/** Gives `record` (a mode record after a camera selector word, or a mode record) to cameras. */
void CameraManager_SetCameraGlobalMode(u32* record);

/** Places the camera for this frame from its mode record. */
void Camera_UpdatePosition(Camera* camera);
void Camera_UpdatePosition_Default(Camera* camera, const CameraChaseParams* params);
void Camera_UpdatePosition_Zoom_Generic(Camera* camera, const CameraZoomParams* params, const Vector4* eye,
                                        const Vector4* target, f32 size, f32 shake);
/** The position a location of a mode record names into `out` (left alone for a preset); answers the words it used. */
s32 Camera_TriggerActionGetLocation(Camera* camera, const u32* location, Vector4* out);
/** Marches from `from` along -`dir` for `dist` of it, sliding off what it meets; sets `pos` and `trim`. */
void GetTrimmedCameraPos(Camera* camera, const Vector4* from, const Vector4* dir, f32* trim, f32 dist);
/** Pulls `to` toward `from` where the line between them is blocked; adjusts `trim`. */
void GetTrimmedCameraPos2(const Vector4* from, Vector4* to, f32* trim);
/** The camera's ray test of the destructibles; lowers *t and fills `info` on a hit. */
u8 RayHitsObjects_CameraSpecial(Vector4* start, Vector4* dir, f32* t, CollisionInfo* info);
