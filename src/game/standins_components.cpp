// standins_components.cpp -- the least of the later components that the
// states and the streaming call: each stands in under its real name until its
// component exists. Calls that matter to order are recorded (standin_calls.h);
// the frame callbacks are not, so long runs do not grow the record.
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
#include "standin_calls.h"

void Gfx_SetProjectionMatrix(f32) { StandIn_Note("Gfx_SetProjectionMatrix"); }
void Gfx_StateTextureBlendMode(s32) { StandIn_Note("Gfx_StateTextureBlendMode"); }
void Gfx_SetEnviroMapMode(s32) { StandIn_Note("Gfx_SetEnviroMapMode"); }
void Gfx_SetCameraMatrix(const Vector4*, const Vector4*, const Vector4*, const Vector4*) { StandIn_Note("Gfx_SetCameraMatrix"); }
void Gfx_GetCameraPosition(Vector4*) { StandIn_Note("Gfx_GetCameraPosition"); }
void Gfx_ScreenOverlay(u32, s32) { StandIn_Note("Gfx_ScreenOverlay"); }
void Gfx_ClearScreen() { StandIn_Note("Gfx_ClearScreen"); }
void Gfx_FontManager_Init() { StandIn_Note("Gfx_FontManager_Init"); }
void Gfx_DrawGeometry(u32, const Matrix4*) { StandIn_Note("Gfx_DrawGeometry"); }
void Gfx_SetWorldMatrix(const Matrix4*) { StandIn_Note("Gfx_SetWorldMatrix"); }
s32 Gfx_LoadTexture(const char* name) { StandIn_Note(("Gfx_LoadTexture(" + std::string(name) + ")").c_str()); return -1; }
Geometry* Geometry_Get(const char* name) { StandIn_Note(("Geometry_Get(" + std::string(name) + ")").c_str()); return nullptr; }
namespace {
GDLGroupTriVtx s_groupTris[4000];
u32 s_groupTriCount;
} // namespace
GDLGroupTriVtx* Gfx_Begin_GroupTriFlat(u16, u16, u8)
{
    StandIn_Note("Gfx_Begin_GroupTriFlat");
    if (s_groupTriCount >= 4000 - 500)
        s_groupTriCount = 0;
    return &s_groupTris[s_groupTriCount];
}
void Gfx_End_GroupTri(s32 count)
{
    StandIn_Note(("Gfx_End_GroupTri(" + std::to_string(count) + ")").c_str());
    s_groupTriCount += u32(count);
}
void Gfx_SetEnvmap(u16, u16, s32, f32, f32) { StandIn_Note("Gfx_SetEnvmap"); }
void Gfx_SetFog(u32, s32, f32, f32) { StandIn_Note("Gfx_SetFog"); }
void Gfx_SetFarClippingPlane(f32) { StandIn_Note("Gfx_SetFarClippingPlane"); }
void Geometry_Init(s32) { StandIn_Note("Geometry_Init"); }
void ViewManager_PrepForRender() {}
void ShaderHolder_Init() { StandIn_Note("ShaderHolder_Init"); }
void ShaderHolder_Heartbeat() {}
void ParticleManager_Heartbeat() {}
void ParticleManager_Render() {}
void LightHolder_Init() { StandIn_Note("LightHolder_Init"); }
void LightHolder_Heartbeat() {}
void LightHolder_Render() {}
void LightHolder_SetTexture(u16) { StandIn_Note("LightHolder_SetTexture"); }
void LightHolder_Add(u32, const Vector4*, void*) { StandIn_Note("LightHolder_Add"); }
void LightManager_Initialize() { StandIn_Note("LightManager_Initialize"); }
void FlashHolder_Init() { StandIn_Note("FlashHolder_Init"); }
void FlashHolder_Heartbeat() {}
void FlashHolder_Render() {}
void CoronaHolder_Init() { StandIn_Note("CoronaHolder_Init"); }
void CoronaHolder_Heartbeat() {}
void CoronaHolder_Render() {}
void CoronaHolder_Add(u32, const Vector4*) { StandIn_Note("CoronaHolder_Add"); }
void LineManager_Init() { StandIn_Note("LineManager_Init"); }
void LineManager_Heartbeat() {}
void LineManager_Render() {}
void LensFlare_Init() { StandIn_Note("LensFlare_Init"); }
void LensFlare_Render() {}
void VertexColorSeqManager_Init() { StandIn_Note("VertexColorSeqManager_Init"); }
void VertexColorSeqManager_Heartbeat() {}
s32 ActionFXPointChangeMode(QuadModeAction*) { StandIn_Note("ActionFXPointChangeMode"); return 0; }
void MovieManager_Destroy() { StandIn_Note("MovieManager_Destroy"); }
void SoundManager_Init() { StandIn_Note("SoundManager_Init"); }
void SoundManager_Heartbeat() {}
void SoundManager_Pause(s32) { StandIn_Note("SoundManager_Pause"); }
void SoundSource_Set(u32, u32, const void*) { StandIn_Note("SoundSource_Set"); }
void SoundSource_Play(u32) { StandIn_Note("SoundSource_Play"); }
void SongManager_StopBKSong() { StandIn_Note("SongManager_StopBKSong"); }
void SongManager_PlaySong() { StandIn_Note("SongManager_PlaySong"); }
void ThingManager_VORDA_Heartbeat() {}
void ThingManager_VORDA_Render() {}
void Grid_Init(const Vector4*, const Vector4*, s32, s32) { StandIn_Note("Grid_Init"); }
void Grid_Release() { StandIn_Note("Grid_Release"); }
void NavHolder_Init(u32) { StandIn_Note("NavHolder_Init"); }
void NavHolder_Release() { StandIn_Note("NavHolder_Release"); }
void Trigger_Heartbeat() {}
void Action_Heartbeat() {}
void TimerManager_Heartbeat() {}
void VolumeManager_Initialize() { StandIn_Note("VolumeManager_Initialize"); }
void VolumeManager_Release() { StandIn_Note("VolumeManager_Release"); }
s32 ActionVehicleChangeMode(u32*) { StandIn_Note("ActionVehicleChangeMode"); return 0; }
s32 ActionAirboxChangeMode(u32*) { StandIn_Note("ActionAirboxChangeMode"); return 0; }
s32 ActionDestructibleChangeMode(QuadModeAction*) { StandIn_Note("ActionDestructibleChangeMode"); return 0; }
u8 SharedSlaveHolder_Get(SharedSlaves*) { StandIn_Note("SharedSlaveHolder_Get"); return 0; }
void CameraManager_Pause(s32) { StandIn_Note("CameraManager_Pause"); }
void CameraManager_ReleaseAllEmitters() { StandIn_Note("CameraManager_ReleaseAllEmitters"); }
void PlayerManager_Heartbeat() {}
void PlayerManager_Render_DEBUG() {}
void Player_RefreshInterface(Player*) { StandIn_Note("Player_RefreshInterface"); }
void PlayerHuman_SetControlBinding(Player*, u32) { StandIn_Note("PlayerHuman_SetControlBinding"); }
void PlayerHuman_SetDefaultControls(Player*, s32) { StandIn_Note("PlayerHuman_SetDefaultControls"); }
void WildCardRack_JettisonAll(Thing*) { StandIn_Note("WildCardRack_JettisonAll"); }
void WildCardRack_Add(Thing*, ItemRecord*, s32) { StandIn_Note("WildCardRack_Add"); }
void ForceFeedback_Init() { StandIn_Note("ForceFeedback_Init"); }
void ForceFeedback_Heartbeat() {}
void Trail_Init() { StandIn_Note("Trail_Init"); }
void Trail_Heartbeat() {}
void Trail_Render() {}
void GameRules_Init() { StandIn_Note("GameRules_Init"); }
void GameRules_HeartBeat() {}
void BulletHole_Init() { StandIn_Note("BulletHole_Init"); }
void BulletHole_Heartbeat() {}
void BulletHole_Render() {}
void InterfaceManager_Render() {}
void InterfaceManager_SetRadarBlip(u16) { StandIn_Note("InterfaceManager_SetRadarBlip"); }
void InterfaceManager_SetInfoCallBackRoutine(s32, IfaceInfoCallback) { StandIn_Note("InterfaceManager_SetInfoCallBackRoutine"); }
void GSI_VehicleItemSelection(IfaceMsg*) { StandIn_Note("GSI_VehicleItemSelection"); }
void DropShip_StartChildInterface(s32, s32) { StandIn_Note("DropShip_StartChildInterface"); }
void DropShip_EndChildInterface(s32, s32) { StandIn_Note("DropShip_EndChildInterface"); }
void DropShip_PullCameraForward(s32) { StandIn_Note("DropShip_PullCameraForward"); }
void DropShip_PullCameraBack(s32) { StandIn_Note("DropShip_PullCameraBack"); }
void DropShip_EndInterface(s32) { StandIn_Note("DropShip_EndInterface"); }
s32 ActionHUDChangeMode(u32* data)
{
    StandIn_Note(("ActionHUDChangeMode(" + std::to_string(data[1]) + ")").c_str());
    return 1;
}
// Stands in until the start shortcuts exist: read on every call, so a test may change it.
s32 Port_StartSkipsIntro()
{
    const char* v = getenv("ZOLT_START");
    return v && *v ? 1 : 0;
}
s32 Port_StartTitle(void*) { StandIn_Note("Port_StartTitle"); return 0; }
void Port_StartTitleLate() { StandIn_Note("Port_StartTitleLate"); }
void Port_LevelWorldLoaded(DataPack*, World*, s32) { StandIn_Note("Port_LevelWorldLoaded"); }
void Port_ProtoWorldLoaded(DataPack*) { StandIn_Note("Port_ProtoWorldLoaded"); }
void Port_OnlineLevelLoading() { StandIn_Note("Port_OnlineLevelLoading"); }
void Port_OnlineLevelStarted() { StandIn_Note("Port_OnlineLevelStarted"); }
void Port_OnlineExpandSpawns(World*) { StandIn_Note("Port_OnlineExpandSpawns"); }
u32 Port_OnlineExtraTileCount() { StandIn_Note("Port_OnlineExtraTileCount"); return 0; }
TileCar* Port_OnlineExtraTile(u32) { StandIn_Note("Port_OnlineExtraTile"); return nullptr; }
void Port_OnlineSetupPlayer(Player*, const TileCar*) { StandIn_Note("Port_OnlineSetupPlayer"); }
s32 Port_OnlineHolding() { StandIn_Note("Port_OnlineHolding"); return 0; }
namespace {
s32 s_onlineMenuOpen;
}
s32 Port_OnlineMenuOpen() { StandIn_Note("Port_OnlineMenuOpen"); return s_onlineMenuOpen; }
void Port_OnlineSetMenuOpen(s32 open)
{
    StandIn_Note("Port_OnlineSetMenuOpen");
    s_onlineMenuOpen = open;
}
s32 Port_OnlineControllerPort(const Player* player)
{
    StandIn_Note("Port_OnlineControllerPort");
    return Port_OnlineActive() ? 1 : player->port;
}
void Mpeg_Create() { StandIn_Note("Mpeg_Create"); }
void Mpeg_Destroy() { StandIn_Note("Mpeg_Destroy"); }
void Mpeg_Render() {}
void Mpeg_StopMovie() { StandIn_Note("Mpeg_StopMovie"); }

// ---------------------------------------------------------------------------
// Stateful stand-ins: enough bookkeeping that the states' rules can be seen.

namespace {
std::deque<Thing> s_things; // stable addresses
std::vector<Thing*> s_freeThings;
std::deque<Thing> s_racks;
std::deque<ThingList> s_slaveLists;
u32 s_thingRoom = 1000;
CarAParams s_lastCarParams;

Camera s_cameras[8];
u32 s_numCameras;

std::deque<Player> s_players;
std::vector<Player*> s_playerList;

struct InterfaceStandIn {
    s32 id;
    IfaceCallback owner;
    u32 frames;
    u8 paused;
    s32 input;
};
std::vector<InterfaceStandIn> s_interfaces;
s32 s_nextInterfaceId = 1;
u32 s_interfaceLife = 2;

u8 s_tacPaused;
std::deque<std::string> s_levelNames;

void SendMessage(const InterfaceStandIn& iface, s32 type)
{
    if (!iface.owner)
        return;
    IfaceMsg msg{};
    msg.index = iface.id;
    msg.type = type;
    iface.owner(&msg);
}

// Releases the interface at position i: its owner hears message 5, and the
// play-time interfaces drop what they kept of it.
void ReleaseAt(size_t i)
{
    InterfaceStandIn iface = s_interfaces[i];
    s_interfaces.erase(s_interfaces.begin() + ptrdiff_t(i));
    SendMessage(iface, 5);
    InterfaceHasEnded(u32(iface.id));
}
} // namespace

void StandIn_SetThingRoom(u32 room) { s_thingRoom = room; }
const CarAParams& StandIn_LastCarParams() { return s_lastCarParams; }
void StandIn_SetInterfaceLife(u32 frames) { s_interfaceLife = frames; }

// Things: a pool that hands out zeroed records until the room runs out.
void ThingManager_VORDA_Init() { StandIn_Note("ThingManager_VORDA_Init"); }
void ThingManager_VORDA_Release()
{
    StandIn_Note("ThingManager_VORDA_Release");
    s_things.clear();
    s_freeThings.clear();
    s_racks.clear();
    s_slaveLists.clear();
}
Thing* ThingManager_VORDA_CreateThing(s32 type, void* params)
{
    StandIn_Note(("ThingManager_VORDA_CreateThing(" + std::to_string(type) + ")").c_str());
    if (type == THING_CAR && params)
        s_lastCarParams = *static_cast<const CarAParams*>(params);
    if (!s_thingRoom)
        return nullptr;
    s_thingRoom--;
    Thing* t;
    if (!s_freeThings.empty()) {
        t = s_freeThings.back();
        s_freeThings.pop_back();
    } else {
        t = &s_things.emplace_back();
    }
    *t = Thing{};
    t->type = type;
    if (type == THING_CAR) {
        // A car comes with its weapon rack as a motion slave, outside the pool's room.
        Thing* rack = &s_racks.emplace_back();
        *rack = Thing{};
        rack->type = THING_RACK;
        ThingList* slaves = &s_slaveLists.emplace_back();
        *slaves = ThingList{};
        slaves->count = 1;
        slaves->things[0] = Port_PtrToHandle(rack);
        t->slaves = Port_PtrToHandle(slaves);
    }
    return t;
}
void Thing_ReleaseOp(Thing* thing)
{
    StandIn_Note(("Thing_ReleaseOp(" + std::to_string(thing->type) + ")").c_str());
    thing->type = -1;
    s_freeThings.push_back(thing);
    s_thingRoom++;
}
void ThingManagerList_RemoveReleasedThings() { StandIn_Note("ThingManagerList_RemoveReleasedThings"); }
Thing* ThingManagerList_GetByType(ThingList* list, s32 type)
{
    if (!list)
        return nullptr;
    for (u32 i = 0; i < list->count && i < 16; i++) {
        Thing* t = Port_Resolve<Thing>(list->things[i]);
        if (t && t->type == type)
            return t;
    }
    return nullptr;
}

// Views: which camera each of the five views shows and which are drawn.
namespace {
Camera* s_viewCameras[5];
u8 s_viewsOn;
s32 s_viewFormat;
void SetViewFormat(s32 format, const char* what)
{
    StandIn_Note(what);
    s_viewFormat = format;
    s_viewsOn = format == 1 ? 1 : u8(s_viewsOn & ~1u);
}
} // namespace
void ViewManager_Init()
{
    StandIn_Note("ViewManager_Init");
    s_viewFormat = 0;
    s_viewsOn = 1;
    for (Camera*& c : s_viewCameras)
        c = &s_cameras[0];
}
void ViewManager_SetCamera(Camera* camera, s32 view)
{
    StandIn_Note("ViewManager_SetCamera");
    if (view >= 0 && view < 5)
        s_viewCameras[view] = camera;
}
void ViewManager_SetSinglePlayer() { SetViewFormat(1, "ViewManager_SetSinglePlayer"); }
void ViewManager_SetTwoPlayerHorizontal() { SetViewFormat(2, "ViewManager_SetTwoPlayerHorizontal"); }
void ViewManager_SetThreePlayer() { SetViewFormat(3, "ViewManager_SetThreePlayer"); }
void ViewManager_SetFourPlayer() { SetViewFormat(4, "ViewManager_SetFourPlayer"); }
void ViewManager_EnableView(s32 view, s32 on)
{
    StandIn_Note("ViewManager_EnableView");
    if (view < 0 || view > 4)
        return;
    s_viewsOn = on ? u8(s_viewsOn | (1u << view)) : u8(s_viewsOn & ~(1u << view));
}
Camera* StandIn_ViewCamera(s32 view) { return view >= 0 && view < 5 ? s_viewCameras[view] : nullptr; }
u8 StandIn_ViewsOn() { return s_viewsOn; }
s32 StandIn_ViewFormat() { return s_viewFormat; }

// Cameras: up to eight, handed out in order.
void CameraManager_Init()
{
    StandIn_Note("CameraManager_Init");
    s_numCameras = 0;
}
Camera* CameraManager_GetNewCamera()
{
    StandIn_Note("CameraManager_GetNewCamera");
    if (s_numCameras == 8)
        return nullptr;
    s_cameras[s_numCameras] = Camera{};
    return &s_cameras[s_numCameras++];
}
u32 CameraManager_GetNumCameras() { return s_numCameras; }
u32 CameraManager_GetActiveCameras() { return s_numCameras; }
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
void Camera_PrepareForRender(Camera* camera)
{
    StandIn_Note("Camera_PrepareForRender");
    if (camera)
        Gfx_SetCameraMatrix(&camera->pos, &camera->dir, &camera->up, &camera->right);
}
void Camera_SetPlayer(Camera* camera, Player* player)
{
    StandIn_Note("Camera_SetPlayer");
    if (camera)
        camera->player = player ? Port_PtrToHandle(player) : 0;
}

// Players: a list that the managers' init and release empty.
void PlayerManager_Init()
{
    StandIn_Note("PlayerManager_Init");
    s_playerList.clear();
}
void PlayerManager_Create()
{
    StandIn_Note("PlayerManager_Create");
    s_playerList.clear();
}
void PlayerManager_Release()
{
    StandIn_Note("PlayerManager_Release");
    s_playerList.clear();
}
namespace {
Player* NewPlayer(u8 human)
{
    Player* p = &s_players.emplace_back();
    *p = Player{};
    p->human = human;
    p->port = -1;
    p->interfaceIndex = -1;
    p->device = human ? s32(s_playerList.size()) : -1;
    s_playerList.push_back(p);
    return p;
}
} // namespace
Player* PlayerManager_NewHumanPlayer()
{
    StandIn_Note("PlayerManager_NewHumanPlayer");
    return NewPlayer(1);
}
Player* PlayerManager_NewAIPlayer(AIPlayerParams* params)
{
    StandIn_Note("PlayerManager_NewAIPlayer");
    Player* p = NewPlayer(0);
    p->aiScript = params ? params->script : 0;
    return p;
}
u32 PlayerManager_GetNumPlayers() { return u32(s_playerList.size()); }
u8 PlayerManager_PlayerHumanCount()
{
    u8 n = 0;
    for (const Player* p : s_playerList)
        n += p->human;
    return n;
}
Player* PlayerManager_GetPlayer(u32 index) { return index < s_playerList.size() ? s_playerList[index] : nullptr; }
u8 PlayerManager_PlayerCount() { return u8(s_playerList.size()); }
Player* PlayerManager_GetPlayerByIndex(u32 index) { return PlayerManager_GetPlayer(index); }
Player* PlayerManager_GetHumanPlayerByIndex(u32 index)
{
    for (Player* p : s_playerList)
        if (p->human && index-- == 0)
            return p;
    return nullptr;
}
void Player_SetName(Player* player, s32 port, const char* name)
{
    StandIn_Note(("Player_SetName(" + std::string(name) + ")").c_str());
    if (port >= 0)
        player->port = port;
    // A person reads the pad of their port.
    if (player->human && port >= 1)
        player->device = port - 1;
    snprintf(player->name, sizeof player->name, "%s", name);
}
void Player_SetThing(Player* player, Thing* thing)
{
    StandIn_Note("Player_SetThing");
    player->thing = thing ? Port_PtrToHandle(thing) : 0;
    if (thing)
        thing->player = Port_PtrToHandle(player);
}

// Interfaces: each plays for a few frames (StandIn_SetInterfaceLife; 0 for
// ever) and then releases itself, as a screen the player leaves would.
void InterfaceManager_Heartbeat()
{
    for (size_t i = 0; i < s_interfaces.size();) {
        InterfaceStandIn& f = s_interfaces[i];
        if (!f.paused && s_interfaceLife && ++f.frames >= s_interfaceLife) {
            ReleaseAt(i);
            continue;
        }
        i++;
    }
}
s32 InterfaceManager_Create(void* script, Player*, IfaceCallback owner)
{
    StandIn_Note("InterfaceManager_Create");
    if (!script)
        return -1;
    InterfaceStandIn f{s_nextInterfaceId++, owner, 0, 0, -1};
    s_interfaces.push_back(f);
    SendMessage(f, 3);
    return f.id;
}
u32 InterfaceManager_GetTotalActiveInterfaces() { return u32(s_interfaces.size()); }
void InterfaceManager_EndInterface(s32 id)
{
    StandIn_Note("InterfaceManager_EndInterface");
    for (size_t i = 0; i < s_interfaces.size(); i++)
        if (s_interfaces[i].id == id) {
            ReleaseAt(i);
            return;
        }
}
void InterfaceManager_ReleaseInterface(s32 id)
{
    StandIn_Note("InterfaceManager_ReleaseInterface");
    for (size_t i = 0; i < s_interfaces.size(); i++)
        if (s_interfaces[i].id == id) {
            ReleaseAt(i);
            return;
        }
}
void InterfaceManager_ReleaseAllInterfaces()
{
    StandIn_Note("InterfaceManager_ReleaseAllInterfaces");
    while (!s_interfaces.empty())
        ReleaseAt(0);
}
void InterfaceManager_ReleaseAllUnpausedInterfaces()
{
    StandIn_Note("InterfaceManager_ReleaseAllUnpausedInterfaces");
    for (size_t i = 0; i < s_interfaces.size();)
        if (!s_interfaces[i].paused)
            ReleaseAt(i);
        else
            i++;
}
void InterfaceManager_PauseAllInterface(s32 paused)
{
    StandIn_Note("InterfaceManager_PauseAllInterface");
    for (InterfaceStandIn& f : s_interfaces)
        f.paused = u8(paused != 0);
}
void InterfaceManager_SetCallBackRoutine(s32 index, IfaceCallback owner)
{
    StandIn_Note("InterfaceManager_SetCallBackRoutine");
    for (InterfaceStandIn& f : s_interfaces)
        if (f.id == index)
            f.owner = owner;
}
void InterfaceManager_PauseInterface(s32 paused, s32 index)
{
    StandIn_Note("InterfaceManager_PauseInterface");
    for (InterfaceStandIn& f : s_interfaces)
        if (f.id == index)
            f.paused = u8(paused != 0);
}
void InterfaceManager_SetInput(s32 id, s32 input)
{
    StandIn_Note("InterfaceManager_SetInput");
    for (InterfaceStandIn& f : s_interfaces)
        if (f.id == id)
            f.input = input;
}
s32 StandIn_LastInterfaceId() { return s_nextInterfaceId - 1; }
s32 StandIn_InterfaceInput(s32 id)
{
    for (const InterfaceStandIn& f : s_interfaces)
        if (f.id == id)
            return f.input;
    return -100;
}
f32 DropShip_GetLRTime(s32) { return 7000.0f; }
s32 DropShip_IsChildInterfaceReady(s32) { return 1; }

void Trigger_SaveActions(s32*, u32 count) { StandIn_Note(("Trigger_SaveActions(" + std::to_string(count) + ")").c_str()); }
void Trigger_RestoreActions(const s32*, u32 count) { StandIn_Note(("Trigger_RestoreActions(" + std::to_string(count) + ")").c_str()); }
void Trigger_PauseTACSystem(s8 paused) { s_tacPaused = u8(paused != 0); }
u8 Trigger_IsTACSystemPaused() { return s_tacPaused; }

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

// Movies: none plays yet, so every movie ends as it starts unless a test
// gives them a length in frames.
namespace {
u32 s_movieLength, s_movieFramesLeft;
} // namespace
void StandIn_SetMovieLength(u32 frames) { s_movieLength = frames; }
s32 Mpeg_StartMovie(const char* name, s32 volume, s32 volumeScaled)
{
    StandIn_Note(("Mpeg_StartMovie(" + std::string(name ? name : "") + ", " + std::to_string(volume) + ", " +
                  std::to_string(volumeScaled) + ")")
                     .c_str());
    s_movieFramesLeft = s_movieLength;
    return 0;
}
s32 Mpeg_Heartbeat()
{
    if (!s_movieFramesLeft)
        return 0;
    s_movieFramesLeft--;
    return 1;
}

u32 SoundManager_CreateSource(u32)
{
    StandIn_Note("SoundManager_CreateSource");
    return 0;
}

void World_InitTeleporters() { StandIn_Note("World_InitTeleporters"); }

// Views: one position per stand-in camera, at the origin.
s32 Gfx_GetCameraPositions(Vector4* out)
{
    const u32 n = s_numCameras < 5 ? s_numCameras : 5;
    for (u32 i = 0; i < n; i++)
        out[i] = Vector4{0.0f, 0.0f, 0.0f, 1.0f};
    return s32(n);
}
// The world's drawing: records which quadrant it was asked to draw.
void RenderQuadrant(WorldQuad* quad) { StandIn_Note(("RenderQuadrant(" + std::to_string(quad->id) + ")").c_str()); }
// Collision: until the BSP tests exist, every point is outside every quadrant.
s8 BSPN0_CollideWithVector(BSPNode*, Vector4*) { return 0; }
