// standins_components.cpp -- the least of the later components that the
// states and the streaming call: each stands in under its real name until its
// component exists. Calls that matter to order are reported (component_watch.h);
// the frame callbacks are not.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "components.h"
#include "game_states.h"
#include "file_streaming.h"
#include "math3d.h"
#include "services.h"
#include "world.h"
#include "interface_manager.h"
#include "component_watch.h"
#include "thing_ops.h"

void Gfx_FontManager_Init() { WatchCall("Gfx_FontManager_Init"); }
void ForceFeedback_Play(const void*, const Vector4*) { WatchCall("ForceFeedback_Play"); }
void CarA_SlaveWeaponStop(CarA*, s32 weapon) { WatchCall("CarA_SlaveWeaponStop", {weapon}); }
void CarA_StuntImpulse(CarA*, const Vector4*, const Vector4* angular)
{
    WatchCall("CarA_StuntImpulse", {Port_FloatToInt<s64>(angular->y)});
}
void Port_QuadLog(World*, WorldQuad**, u32) {}
void CameraManager_Pause(s32) { WatchCall("CameraManager_Pause"); }
void CameraManager_ReleaseAllEmitters() { WatchCall("CameraManager_ReleaseAllEmitters"); }
void Player_RefreshInterface(Player*) { WatchCall("Player_RefreshInterface"); }
void WildCardRack_JettisonAll(Thing*) { WatchCall("WildCardRack_JettisonAll"); }
void WildCardRack_Add(Thing*, ItemRecord* item, s32 ammo)
{
    WatchCall("WildCardRack_Add");
    WatchFact("rack item", ammo, item ? Port_PtrToHandle(item) : 0);
}
// A taken item leaves the level, and its spawner counts down to the next one.
s8 CarA_ProcessItemPickup(CarA*, ItemThing* item)
{
    WatchCall("CarA_ProcessItemPickup", {s64(Port_PtrToHandle(item))});
    const s8 taken = s8(WatchAnswer("item taken", 1));
    if (taken && item) {
        QuadItem* spawner = item->spawner ? Port_Resolve<QuadItem>(item->spawner) : nullptr;
        Item_Release(&item->base);
        if (spawner)
            spawner->timer = spawner->respawn;
    }
    return taken;
}
s8 Creature_ProcessItemPickup(Creature*, ItemThing* item)
{
    WatchCall("Creature_ProcessItemPickup", {s64(Port_PtrToHandle(item))});
    return s8(WatchAnswer("item taken", 1));
}
void AICar_ForceNewPath(Player*) { WatchCall("AICar_ForceNewPath"); }
void ForceFeedback_Init() { WatchCall("ForceFeedback_Init"); }
void ForceFeedback_Heartbeat() {}
void Trail_Init() { WatchCall("Trail_Init"); }
void Trail_Heartbeat() {}
void Trail_Render() {}
void GameRules_Init() { WatchCall("GameRules_Init"); }
void GameRules_HeartBeat() {}
void BulletHole_Init() { WatchCall("BulletHole_Init"); }
void BulletHole_Heartbeat() {}
void BulletHole_Render() {}
void InterfaceManager_Render() {}
void GSI_VehicleItemSelection(IfaceMsg*) { WatchCall("GSI_VehicleItemSelection"); }
void DropShip_StartChildInterface(s32, s32) { WatchCall("DropShip_StartChildInterface"); }
void DropShip_EndChildInterface(s32, s32) { WatchCall("DropShip_EndChildInterface"); }
void DropShip_PullCameraForward(s32) { WatchCall("DropShip_PullCameraForward"); }
void DropShip_PullCameraBack(s32) { WatchCall("DropShip_PullCameraBack"); }
void DropShip_EndInterface(s32) { WatchCall("DropShip_EndInterface"); }
s32 ActionHUDChangeMode(u32* data)
{
    WatchCall("ActionHUDChangeMode", {data[1]});
    return 1;
}
// Stands in until the start shortcuts exist: read on every call, so a test may change it.
s32 Port_StartSkipsIntro()
{
    const char* v = Port_Env("ZOLT_START");
    return v && *v ? 1 : 0;
}
s32 Port_StartTitle(void*) { WatchCall("Port_StartTitle"); return 0; }
void Port_StartTitleLate() { WatchCall("Port_StartTitleLate"); }
void Port_LevelWorldLoaded(DataPack*, World*, s32) { WatchCall("Port_LevelWorldLoaded"); }
void Port_ProtoWorldLoaded(DataPack*) { WatchCall("Port_ProtoWorldLoaded"); }
void Port_OnlineLevelLoading() { WatchCall("Port_OnlineLevelLoading"); }
void Port_OnlineLevelStarted() { WatchCall("Port_OnlineLevelStarted"); }
void Port_OnlineExpandSpawns(World*) { WatchCall("Port_OnlineExpandSpawns"); }
u32 Port_OnlineExtraTileCount() { WatchCall("Port_OnlineExtraTileCount"); return 0; }
TileCar* Port_OnlineExtraTile(u32) { WatchCall("Port_OnlineExtraTile"); return nullptr; }
u32 Port_OnlineListExtras(u32*, u32 count, TileCar** out)
{
    const u32 n = u32(WatchAnswer("online extras", 0, count));
    for (u32 i = 0; i < n && i < 8; i++)
        out[i] = Port_Resolve<TileCar>(u32(WatchAnswer("online extra", 0, i)));
    return n < 8 ? n : 8;
}
void Port_OnlineSetupPlayer(Player*, const TileCar*) { WatchCall("Port_OnlineSetupPlayer"); }
s32 Port_OnlineHolding() { WatchCall("Port_OnlineHolding"); return 0; }
namespace {
s32 s_onlineMenuOpen;
}
s32 Port_OnlineMenuOpen() { WatchCall("Port_OnlineMenuOpen"); return s_onlineMenuOpen; }
void Port_OnlineSetMenuOpen(s32 open)
{
    WatchCall("Port_OnlineSetMenuOpen");
    s_onlineMenuOpen = open;
}
s32 Port_OnlineControllerPort(const Player* player)
{
    WatchCall("Port_OnlineControllerPort");
    return Port_OnlineActive() ? 1 : player->port;
}

// ---------------------------------------------------------------------------
// Stateful stand-ins: enough bookkeeping that the states' rules can be seen.

namespace {
Camera s_cameras[8];
u32 s_numCameras;

// Frames a stand-in interface plays before it releases itself; 0 for ever.
constexpr u32 kInterfaceLife = 2;
u32 s_interfaceFrames[IFACE_MAX_SLOTS];

std::deque<std::string> s_levelNames;

void SendMessage(s32 slot, u32 type, IfaceCallback owner)
{
    if (!owner)
        return;
    IfaceMsg msg{};
    msg.index = u32(slot);
    msg.type = u16(type);
    owner(&msg);
}

// Releases slot i: its owner hears message 5, and the play-time interfaces
// drop what they kept of it.
void ReleaseSlot(s32 i)
{
    Interface& im = g_interface[i];
    im.count = 0;
    SendMessage(i, 5, FnFromHandle<void(IfaceMsg*)>(im.callback));
    InterfaceHasEnded(u32(i));
}
} // namespace

// Cameras: up to eight, handed out in order.
void CameraManager_Init()
{
    WatchCall("CameraManager_Init");
    s_numCameras = 0;
}
Camera* CameraManager_GetNewCamera()
{
    WatchCall("CameraManager_GetNewCamera");
    if (s_numCameras == 8)
        return nullptr;
    s_cameras[s_numCameras] = Camera{};
    return &s_cameras[s_numCameras++];
}
u32 CameraManager_GetNumCameras() { return s_numCameras; }
u32 CameraManager_GetActiveCameras() { return s_numCameras; }
Camera* CameraManager_FirstCamera() { return &s_cameras[0]; }
Camera* CameraManager_GetCameraByIndex(u32 index)
{
    return index < s_numCameras ? &s_cameras[index] : nullptr;
}
Camera* CameraManager_GetCameraFromPlayer(Player* player)
{
    const u32 h = player ? Port_PtrToHandle(player) : 0;
    for (u32 i = 0; i < s_numCameras; i++)
        if (h && s_cameras[i].player == h)
            return &s_cameras[i];
    return nullptr;
}
namespace {
// A player's camera sits behind and above its start tile, looking at it, so
// that play has a view until the real cameras follow the cars.
void CameraBehindStartTile(Camera* camera)
{
    const Player* player = Port_Resolve<Player>(camera->player);
    const TileCar* tile = player ? Port_Resolve<TileCar>(player->tileCar) : nullptr;
    if (!tile)
        return;
    Matrix4 m;
    SetOrientation(&m, tile->rotY, tile->rotX, tile->rotZ);
    const Vector4 fwd = m.v[2];
    camera->pos = {tile->pos.x - 12 * fwd.x, tile->pos.y - 12 * fwd.y + 4, tile->pos.z - 12 * fwd.z, 1};
    Vector4 dir = {tile->pos.x - camera->pos.x, tile->pos.y + 1 - camera->pos.y, tile->pos.z - camera->pos.z, 0};
    const f32 len = MagnitudeVector(&dir);
    if (!(len > 0))
        return;
    dir = {dir.x / len, dir.y / len, dir.z / len, 0};
    // The side vector is up x dir, as the default axes have it.
    Vector4 side = {dir.z, 0, -dir.x, 0};
    const f32 sideLen = MagnitudeVector(&side);
    if (!(sideLen > 0))
        return;
    side = {side.x / sideLen, 0, side.z / sideLen, 0};
    camera->dir = dir;
    camera->right = side;
    camera->up = {dir.y * side.z - dir.z * side.y, dir.z * side.x - dir.x * side.z, dir.x * side.y - dir.y * side.x, 0};
}
} // namespace

void Camera_PrepareForRender(Camera* camera)
{
    WatchCall("Camera_PrepareForRender");
    if (!camera)
        return;
    CameraBehindStartTile(camera);
    Gfx_SetCameraMatrix(&camera->pos, &camera->dir, &camera->up, &camera->right);
}
void Camera_SetPlayer(Camera* camera, Player* player)
{
    WatchCall("Camera_SetPlayer");
    if (camera)
        camera->player = player ? Port_PtrToHandle(player) : 0;
}

void AI_Car_Reset(Player*) { WatchCall("AI_Car_Reset"); }
// The player's frame calls these of the heads-up display, the force
// feedback, the autopilot, the control models, online play, the cameras and
// the computer players' kinds.
s8 Player_Heartbeat(Player*) { return 1; }
void Player_ReleaseInterface(Player*) {}
void ForceFeedback_GetForce(const Vector4*, s8* active, u8* rumble, f32* force)
{
    *active = 0;
    *rumble = 0;
    *force = 0.0f;
}
s32 Port_AutopilotDrive(Player*) { return 0; }
void Port_AutopilotAfterAIEvents() { WatchCall("Port_AutopilotAfterAIEvents"); }
void CarA_PortMode2Reverse(Player*) {}
void Port_OnlineRemoteControl(Player*) {}
void CameraManager_ReturnAllToPlayer() { WatchCall("CameraManager_ReturnAllToPlayer"); }
s8 AI_Car_Heartbeat(Player* player) { return AI_Heartbeat(player) ? 1 : 0; }
namespace {
// A computer player keeps the script it was made with.
void InitComputer(Player* player, const AIPlayerParams* params)
{
    AI_Init(player);
    reinterpret_cast<AIPlayer*>(player)->script = params ? params->script : 0;
}
} // namespace
void AI_Car_Init(Player* player, const AIPlayerParams* params) { InitComputer(player, params); }
void AI_Car_AsyncProcess() {}
s8 AI_Creature_Heartbeat(Player* player) { return AI_Heartbeat(player) ? 1 : 0; }
void AI_Creature_Init(Player* player, const AIPlayerParams* params) { InitComputer(player, params); }
void AI_Creature_AsyncProcess() {}
void Creature_MotionStateInitDeath(Creature*) { WatchCall("Creature_MotionStateInitDeath"); }

// Interfaces: each takes a slot with no objects, plays for a few frames and
// then releases itself, as a screen the player leaves would; a screen ended
// loads out at once.
void InterfaceManager_Heartbeat()
{
    const u32 life = u32(WatchAnswer("interface life", kInterfaceLife));
    for (s32 i = 0; i < s32(IFACE_MAX_SLOTS); i++) {
        const Interface& im = g_interface[i];
        if (!im.count || im.paused)
            continue;
        if (im.state == IFACE_ENDING || (life && ++s_interfaceFrames[i] >= life))
            ReleaseSlot(i);
    }
}
s32 InterfaceManager_Create(void* script, Player* player, IfaceCallback owner)
{
    WatchCall("InterfaceManager_Create");
    if (!script)
        return -1;
    for (s32 i = 0; i < s32(IFACE_MAX_SLOTS); i++) {
        Interface& im = g_interface[i];
        if (im.count)
            continue;
        im = Interface{};
        im.count = 1;
        im.index = u8(i);
        im.state = IFACE_ACTIVE;
        im.stateSeq = -1;
        im.input = -1;
        im.owner = Port_PtrToHandle(player);
        im.callback = FnHandle(owner);
        s_interfaceFrames[i] = 0;
        WatchFact("interface made", i);
        SendMessage(i, 3, owner);
        return i;
    }
    return -1;
}
void InterfaceManager_ReleaseInterface(s32 id)
{
    WatchCall("InterfaceManager_ReleaseInterface");
    if (InterfaceManager_Slot(id))
        ReleaseSlot(id);
}
void InterfaceManager_ReleaseAllInterfaces()
{
    WatchCall("InterfaceManager_ReleaseAllInterfaces");
    for (s32 i = 0; i < s32(IFACE_MAX_SLOTS); i++)
        if (g_interface[i].count)
            ReleaseSlot(i);
}
void InterfaceManager_ReleaseAllUnpausedInterfaces()
{
    WatchCall("InterfaceManager_ReleaseAllUnpausedInterfaces");
    for (s32 i = 0; i < s32(IFACE_MAX_SLOTS); i++)
        if (g_interface[i].count && !g_interface[i].paused)
            ReleaseSlot(i);
}
void InterfaceManager_CheckConditions(Interface*, InterfaceObject*) {}
void InterfaceManager_ExecuteActions(Interface*, const IfaceActionList* list)
{
    WatchCall("InterfaceManager_ExecuteActions", {s64(list ? list->count : 0)});
}
void InterfaceManager_MoveObject(Interface*, InterfaceObject*, InterfaceHudInfo*, f32) {}
f32 DropShip_GetLRTime(s32) { return 7000.0f; }
s32 DropShip_IsChildInterfaceReady(s32) { return 1; }


// Content and online play: the retail, offline answers.
s32 Port_ContentItemPack(s32 choice) { return choice; }
s32 Port_ContentTrackOfLevel(s32, s32) { return -1; }
const char* Port_LevelPackName(const char* name)
{
    for (const std::string& s : s_levelNames)
        if (s == name)
            return s.c_str();
    if (s_levelNames.size() == 256)
        return nullptr;
    return s_levelNames.emplace_back(name).c_str();
}
s32 Port_OnlineTilePort(const TileCar* tile) { return tile->port; }
s32 Port_OnlineHumanPorts() { return 4; }
s32 Port_OnlineItemRandom(s32 lo, s32 hi, u32, u32) { return hi > lo ? RandomNumberGenerator_GetRandomInteger(lo, hi) : lo; }
s32 Port_OnlineIsRemote(const Player*) { return 0; }

// The passes the end of the scene calls, of the geometry back end and
// shadows: each notes its call and the window it draws in.
void FontManager_Create() { WatchCall("FontManager_Create"); }
void FontManager_Destroy() { WatchCall("FontManager_Destroy"); }
