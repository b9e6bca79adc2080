// camera_manager.cpp -- the four cameras: handing them out, their modes, the
// players they follow, and what each hands the renderer and its sound listener.
#include "audio.h"
#include "camera.h"
#include "component_watch.h"
#include "components.h"
#include "thing_manager.h"
#include "world.h"

// Hands out cameras in order from a fixed array; the first `count` slots are in use, and the sound
// listener total is kept equal to that count. A camera holds its mode as a handle to a word
// record, so changing mode only swaps the handle, and the record must stay in memory while it is
// in use. Camera_PrepareForRender places a camera from that record unless paused, then passes the
// result to the renderer and one listener. CameraManager_Init drops the count to zero, so emitters
// have to be released before it runs.
CameraManager g_cameraManager;
u8 g_cameraManagerPause;
const u32 g_triggerAction_params_default[1] = {CAMERA_PLAYER};

namespace {

u32 DefaultMode() { return Port_PtrToHandle(g_triggerAction_params_default); }

void ResetBasis(Camera* c)
{
    c->pos = {0, 0, 0, 1};
    c->dir = {0, 0, 1, 0};
    c->up = {0, 1, 0, 0};
    c->right = {1, 0, 0, 0};
}

// Restarting modeTime makes an orbit begin at angle zero, straight out along +z from its centre.
void GiveMode(Camera* c, u32 mode)
{
    c->mode.v = mode;
    c->modeTime = 0.0f;
}

} // namespace

CameraManager* GetCameraManager() { return &g_cameraManager; }

s32 CameraManager_Create() { return 1; }

void CameraManager_Init()
{
    WatchCall("CameraManager_Init");
    g_cameraManagerPause = 0;
    g_cameraManager.count = 0;
    SoundListener_SetTotalListeners(0);
}

void CameraManager_Destroy() { CameraManager_Init(); }

Camera* CameraManager_GetNewCamera()
{
    WatchCall("CameraManager_GetNewCamera");
    const u32 c = g_cameraManager.count;
    if (c >= CAMERA_MAX)
        return nullptr;
    g_cameraManager.count = u8(c + 1);
    SoundListener_SetTotalListeners(c + 1);
    Camera* cam = &g_cameraManager.cameras[c];
    ResetBasis(cam);
    cam->mode.v = DefaultMode();
    cam->modeTime = 0.0f;
    cam->trim = 0.0f;
    cam->lookDir = {0, 0, 10, 0};
    cam->springPos = {0, 0, 1, 0};
    cam->springVel = {0, 0, 0, 0};
    cam->rollUp = cam->tiltUp = {0, 1, 0, 0};
    cam->rollUpVel = cam->tiltUpVel = {0, 0, 0, 0};
    cam->flipTimer = -1;
    cam->cameraFx = {};
    const WorldGameData* gd = World_GetGameData();
    if (gd && gd->cameraFx) {
        EmitterParams p{};
        p.emitter = gd->cameraFx;
        cam->cameraFx = H32<Thing>::From(ThingManager_VORDA_CreateThing(THING_EMITTER, &p));
    }
    return cam;
}

u32 CameraManager_GetNumCameras() { return g_cameraManager.count; }
u32 CameraManager_GetActiveCameras() { return g_cameraManager.count; }
Camera* CameraManager_FirstCamera() { return &g_cameraManager.cameras[0]; }

Camera* CameraManager_GetCameraByIndex(u32 index)
{
    return index < g_cameraManager.count && index <= 3 ? &g_cameraManager.cameras[index] : nullptr;
}

void CameraManager_ResetAllCameras()
{
    for (Camera& c : g_cameraManager.cameras)
        ResetBasis(&c);
}

void CameraManager_Pause(s32 paused)
{
    WatchCall("CameraManager_Pause");
    g_cameraManagerPause = u8(paused);
}

// A first word of 1 to 4 picks one camera and 0 picks all in use; the mode then starts at the next
// word. Any other first word is itself the mode, for all cameras in use. So {2, mode, ...} gives
// cameras[1] the record from word 1 on.
void CameraManager_SetCameraGlobalMode(u32* record)
{
    WatchCall("CameraManager_SetCameraGlobalMode", {record[0]});
    const u32 s = record[0];
    const u32 rest = Port_PtrToHandle(record + 1);
    if (s >= 1 && s <= 4) {
        GiveMode(&g_cameraManager.cameras[s - 1], rest);
        return;
    }
    const u32 mode = s == 0 ? rest : Port_PtrToHandle(record);
    for (u32 i = 0; i < g_cameraManager.count; i++)
        GiveMode(&g_cameraManager.cameras[i], mode);
}

// Unlike GiveMode, this leaves modeTime as it was.
void CameraManager_ReturnAllToPlayer()
{
    WatchCall("CameraManager_ReturnAllToPlayer");
    for (u32 i = 0; i < g_cameraManager.count; i++)
        g_cameraManager.cameras[i].mode.v = DefaultMode();
}

Camera* CameraManager_GetCameraFromPlayer(Player* player)
{
    // A null player must match nothing, or it would find a camera whose player handle is 0.
    const u32 h = player ? Port_PtrToHandle(player) : 0;
    for (u32 i = 0; h && i < g_cameraManager.count; i++)
        if (g_cameraManager.cameras[i].player.v == h)
            return &g_cameraManager.cameras[i];
    return nullptr;
}

void CameraManager_ReleaseAllEmitters()
{
    WatchCall("CameraManager_ReleaseAllEmitters");
    for (u32 i = 0; i < g_cameraManager.count; i++) {
        Camera& c = g_cameraManager.cameras[i];
        if (!c.cameraFx)
            continue;
        Thing_ReleaseOp(c.cameraFx.get());
        // The handle is emptied so that nothing moves or releases the emitter again.
        c.cameraFx = {};
    }
    ThingManagerList_RemoveReleasedThings(&g_thingManager_VORDA.activeList);
}

void Camera_SetPlayer(Camera* camera, Player* player)
{
    WatchCall("Camera_SetPlayer");
    if (!camera)
        return;
    camera->player.v = player ? Port_PtrToHandle(player) : 0;
    // The flags are rebuilt from all cameras in use, after the new player is stored, so a player
    // shared with another camera keeps the flag.
    PlayerManager_ClearAllCameraFlags_PRIVATE();
    for (u32 i = 0; i < g_cameraManager.count; i++)
        if (Player* p = g_cameraManager.cameras[i].player.get())
            p->flags |= PLAYER_FLAG_CAMERA;
    if (player)
        Player_RefreshInterface(player);
}

void Camera_PrepareForRender(Camera* camera)
{
    WatchCall("Camera_PrepareForRender");
    if (!camera)
        return;
    const s32 w = Gfx_GetRenderWindowIndex();
    // While paused the camera holds still, but its last position still goes to the renderer and
    // listener.
    if (!g_cameraManagerPause)
        Camera_UpdatePosition(camera);
    Gfx_SetCameraMatrix(&camera->pos, &camera->dir, &camera->up, &camera->right);
    // Window 1 feeds listener 0 and window 2 listener 1; a window index of 0 or less also uses
    // listener 0.
    const u32 listener = w > 0 ? u32(w - 1) : 0;
    const Vector4& r = camera->right;
    const Vector4& u = camera->up;
    const Vector4& d = camera->dir;
    const Vector4& p = camera->pos;
    // World to camera space: the axes go in as columns, and the last row moves the camera to the
    // origin. With the reset axes and a position of (0, 0, 5), that row is (0, 0, -5, 1).
    Matrix4 view{};
    view.v[0] = {r.x, u.x, d.x, 0};
    view.v[1] = {r.y, u.y, d.y, 0};
    view.v[2] = {r.z, u.z, d.z, 0};
    view.v[3] = {-(r.x * p.x + r.y * p.y + r.z * p.z), -(u.x * p.x + u.y * p.y + u.z * p.z),
                 -(d.x * p.x + d.y * p.y + d.z * p.z), 1};
    SoundListener_Set(listener, 5, &camera->pos);
    SoundListener_Set(listener, 6, &camera->vel);
    SoundListener_Set(listener, 7, &view);
}
