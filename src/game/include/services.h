// services.h -- operations of the game's other components that the top level
// calls, gathered in one header; each is defined in its component's source.
#pragma once

#include "common.h"
#include "file_manager.h"
#include "fonts.h"
#include "world.h"
#include "input.h"
#include "player.h"

// Drawing front end, geometry, particles, shaders, vertex colours, textures.
s32 Gfx_Create();
void Gfx_Destroy();
void Gfx_BeginScene();
void Gfx_EndScene();
void Gfx_FlipBuffers();
void Gfx_SetDebugFont(s32 font);
void Gfx_TextureManager_Init();
extern s32 g_TripleBufferSleepQTime;
s32 Geometry_Create();
void Geometry_Destroy();
void ParticleManager_Init();
void ShaderHolder_Create();
void ShaderHolder_Destroy();
void VertexColorSeqManager_Create();
void VertexColorSeqManager_Destroy();

// Sound.
void SoundManager_Create();
void SoundManager_Destroy();

// Things, world and collision.
void Action_Create();
void Action_Destroy();
void ThingManager_VORDA_Create();
void ThingManager_VORDA_Destroy();
void Trigger_Create();
void Trigger_Destroy();
void VolumeManager_Create();
// Vehicles, creatures, weapons and players.
s32 CameraManager_Create();
void CameraManager_Destroy();
void Trail_Create();

// Interface scripts and menus.
void GSI_Init();
void InterfaceManager_Init();

// Content, releases, online play and the asset viewer.
void Port_LevelStateChanged(s32 from, s32 to);
s32 Port_Converting();
/** Checks a world pack the conversion run loaded against the level rules when asked to; silent otherwise. */
void Port_LevelSweep(DataPack* worldPack, const char* name);
void Port_OnlineHeartbeat();
s32 Port_ViewerOn();
s32 Port_ViewerStart();
s32 Port_ViewerFrame();

// Start-up.
int Init_Display();


// Pack loading and streaming.
void DataPack_Initialize();
void FileStreaming_Initialize();
void FileStreaming_Destroy();
void FileStreaming_HeartBeat();
struct DataPack;
s32 FileStreaming_LoadDataPack(const char* name, s32 type, u32 id, s8 threaded);
DataPack* FileStreaming_InitializeDataPack(u32 slot, s32 type, s8 refresh);

// The JSON save store and online play (the content registry is port_content.h).
struct JsonNode;
/** The JSON save store's kept members of a save slot; null without the store. */
const JsonNode* GameSettings_PortKept(s32 slot);
s32 Port_OnlineActive();
/** Hosts a LAN session; 0 when hosting failed (the online menu shows why). */
s32 Port_OnlineStartHost();
/** Hosts through the tunnel program; 0 when that is not possible. */
s32 Port_OnlineStartTunnelHost();
/** Joins the session at `address`; 0 when the connection could not be started. */
s32 Port_OnlineStartClient(const char* address);
/** Sends the chosen progression to the peers before the car choice; 0 when the mode is refused. */
s32 Port_OnlineHostSetup();
/** Ends a running session: the transport and the tunnel close and this game's progress comes back. */
void Port_OnlineEnd();
/** Copies the invite of a ready tunnel session into `out` (at most `size` - 1 characters); 0 when there is none. */
s32 Port_OnlineInvite(char* out, size_t size);
/** The players present in the session. */
s32 Port_OnlinePlayerCount();
/** Whether the session may play `progression`; 0 after showing why not. */
s32 Port_OnlineModeAllowed(s32 progression);
/** Whether an active, unpaused, visible interface without a player takes pad input. */
s32 Port_InterfaceTakingInput();
/** Whether the online session blocks menu input this frame. */
s32 Port_OnlineMenuBlocked();
/** Answers and clears a pending request of the online session to press A. */
s32 Port_OnlinePressA();

// Players, input and sound as the settings reach them.
void SetPlayerControls();
void SetMusicGVol(u32 volume);
void SetSFXVol(s32 volume);
void SetSpeakerMode(s32 mode);

// Settings and the save file.
struct GameInfo {
    u32 name;     // text handles
    u32 id;
    u32 title;
    u32 fileName;
    u32 icon;
    u32 version;
    u32 gameDataSize;
};
static_assert(sizeof(GameInfo) == 28);
void GameSettings_GetGameInfo(GameInfo* out);
void GameSettings_PortAutoSaveUnlocks();

// The states' functions.
s32 StateTitleScreen_Heartbeat();
s32 StateTitleScreen_Init(s32 previous);
s32 StateTitleScreen_Shutdown(s32 next);
s32 StateMovie_Heartbeat();
s32 StateMovie_Init(s32 previous);
s32 StateMovie_Shutdown(s32 next);
s32 StateGamePlay_Heartbeat();
s32 StateGamePlay_Init(s32 previous);
s32 StateGamePlay_Shutdown(s32 next);
s32 StateRenderTest_Heartbeat();
s32 StateRenderTest_Init(s32 previous);
s32 StateRenderTest_Shutdown(s32 next);
s32 StateShutdown_Heartbeat();
s32 StateShutdown_Init(s32 previous);
s32 StateShutdown_Shutdown(s32 next);
s32 StateProgressionManager_Heartbeat();
s32 StateProgressionManager_Init(s32 previous);
s32 StateProgressionManager_Shutdown(s32 next);
s32 StateGameManager_Heartbeat();
s32 StateGameManager_Init(s32 previous);
s32 StateGameManager_Shutdown(s32 next);
void StateGameManager_Release();
