// standins.cpp -- the least of the game's other components that the top level
// needs, each under its real name until the real component exists.
#include "data_gen.h"
#include "services.h"
#include "state.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "sdk_vi.h"

namespace {
// What every stand-in state does: time the frame, run its processes, draw nothing.
s32 StandInStateFrame()
{
    ShowStats_StartFrame();
    ProcessManager_Heartbeat(0);
    ShowStats_BeginScene();
    ProcessManager_Render(1);
    ShowStats_EndScene();
    return 1;
}

s32 StandInStateEnter()
{
    ProcessManager_Init();
    ProcessManager_Add("TimeHandler", nullptr, TimeHandler_Heartbeat, nullptr, PROCESS_ACTIVE);
    return 1;
}
} // namespace

// Drawing front end: stands in until the renderer front end exists.
s32 g_TripleBufferSleepQTime;
s32 Gfx_Create() { return 1; } // stands in until the drawing front end exists
void Gfx_Destroy() {} // stands in until the drawing front end exists
void Gfx_BeginScene() {} // stands in until the drawing front end exists
void Gfx_EndScene() {} // stands in until the drawing front end exists
void Gfx_FlipBuffers() { VIWaitForRetrace(); } // stands in until the drawing front end exists: the flip ends the frame
s32 Gfx_FontManager_AddFont(u32, u8, u8, u8, f32) { return 0; } // stands in until the font manager exists
void Gfx_FontManager_ReleaseFont(s32) {} // stands in until the font manager exists
void Gfx_SetDebugFont(s32) {} // stands in until the drawing front end exists
void Gfx_TextureManager_Init() {} // stands in until the texture manager exists
s32 Geometry_Create() { return 1; } // stands in until the geometry table exists
void Geometry_Destroy() {} // stands in until the geometry table exists
void ParticleManager_Init() {} // stands in until the particles exist
void ShaderHolder_Create() {} // stands in until the shader holder exists
void ShaderHolder_Destroy() {} // stands in until the shader holder exists
void VertexColorSeqManager_Create() {} // stands in until the vertex-colour sequences exist
void VertexColorSeqManager_Destroy() {} // stands in until the vertex-colour sequences exist

void SoundManager_Create() {} // stands in until the sound manager exists
void SoundManager_Destroy() {} // stands in until the sound manager exists

void Action_Create() {} // stands in until the actions exist
void Action_Destroy() {} // stands in until the actions exist
void ThingManager_VORDA_Create() {} // stands in until the thing manager exists
void ThingManager_VORDA_Destroy() {} // stands in until the thing manager exists
void Trigger_Create() {} // stands in until the triggers exist
void Trigger_Destroy() {} // stands in until the triggers exist
void VolumeManager_Create() {} // stands in until the volumes exist
void World_Create() {} // stands in until the world exists
void World_Destroy() {} // stands in until the world exists
WorldGameData* World_GetGameData() { return nullptr; } // stands in until the world exists: no world is loaded

s32 CameraManager_Create() { return 1; } // stands in until the cameras exist
void CameraManager_Destroy() {} // stands in until the cameras exist
void Trail_Create() {} // stands in until the skid trails exist
void PlayerManager_Destroy() {} // stands in until the players exist

void GSI_Init() {} // stands in until the selection interface exists
void InterfaceManager_Init() {} // stands in until the interfaces exist

void Port_LevelStateChanged(s32, s32) {} // stands in until the level files exist
void Port_OnlineHeartbeat() {} // stands in until online play exists
s32 Port_ViewerOn() { return 0; } // stands in until the asset viewer exists
s32 Port_ViewerStart() { return 0; } // stands in until the asset viewer exists
s32 Port_ViewerFrame() { return 0; } // stands in until the asset viewer exists

s32 g_StopInput;
s32 Input_Create() { return 1; } // stands in until game input exists
void Input_Init() {} // stands in until game input exists
void Input_Destroy() {} // stands in until game input exists


void DataPack_Initialize() {} // stands in until the pack loader exists
void FileStreaming_Initialize() {} // stands in until the streaming slots exist
void FileStreaming_Destroy() {} // stands in until the streaming slots exist
void FileStreaming_HeartBeat() {} // stands in until the streaming slots exist


// The states: each stand-in enters, runs empty frames and leaves.
s32 StateTitleScreen_Heartbeat() { return StandInStateFrame(); } // stands in until the title screen exists
s32 StateTitleScreen_Init(s32) { return StandInStateEnter(); } // stands in until the title screen exists
s32 StateTitleScreen_Shutdown(s32) { return 1; } // stands in until the title screen exists
s32 StateMovie_Heartbeat() { return StandInStateFrame(); } // stands in until the movie state exists
s32 StateMovie_Init(s32) { return StandInStateEnter(); } // stands in until the movie state exists
s32 StateMovie_Shutdown(s32) { return 1; } // stands in until the movie state exists
s32 StateGamePlay_Heartbeat() { return StandInStateFrame(); } // stands in until play exists
s32 StateGamePlay_Init(s32) { return StandInStateEnter(); } // stands in until play exists
s32 StateGamePlay_Shutdown(s32) { return 1; } // stands in until play exists
s32 StateRenderTest_Heartbeat() { return StandInStateFrame(); } // stands in until the render test exists
s32 StateRenderTest_Init(s32) { return StandInStateEnter(); } // stands in until the render test exists
s32 StateRenderTest_Shutdown(s32) { return 1; } // stands in until the render test exists
s32 StateShutdown_Heartbeat() { return 0; } // stands in until the shut-down state exists
s32 StateShutdown_Init(s32) { return 1; } // stands in until the shut-down state exists
s32 StateShutdown_Shutdown(s32) { return 1; } // stands in until the shut-down state exists
s32 StateProgressionManager_Heartbeat() { return StandInStateFrame(); } // stands in until the progression manager exists
s32 StateProgressionManager_Init(s32) { return StandInStateEnter(); } // stands in until the progression manager exists
s32 StateProgressionManager_Shutdown(s32) { return 1; } // stands in until the progression manager exists
s32 StateGameManager_Heartbeat() { return StandInStateFrame(); } // stands in until the game manager exists
s32 StateGameManager_Shutdown(s32) { return 1; } // stands in until the game manager exists
void StateGameManager_Release() {} // stands in until the game manager exists
// Stands in until the game manager exists: with no start-up pack, the progression manager follows at once.
s32 StateGameManager_Init(s32)
{
    StandInStateEnter();
    StateManager_QueueChange(STATE_PROGRESSION_MANAGER);
    return 1;
}

// The thing kinds' operations the operation tables name: stand in until the kinds exist.
void AI_AsyncProcess_80006C80() {}
void CarA_CollideWithRay() {}
void CarA_Draw() {}
void CarA_DynamicCollideImpact() {}
void CarA_DynamicRotation() {}
void CarA_GetCameraOrientationInfo() {}
void CarA_GetInterfaceInfo() {}
void CarA_GetInverseLocalInertiaTensor() {}
void CarA_GetMass() {}
void CarA_GetNearestNavPoint() {}
void CarA_GetOrientedCollision() {}
void CarA_GetSurfaceScript() {}
void CarA_GetTargetPos() {}
void CarA_Init() {}
void CarA_Move() {}
void CarA_PreMove() {}
void CarA_Release() {}
void Creature_Draw() {}
void Creature_GetMass() {}
void Creature_GetTargetPos() {}
void Creature_Init() {}
void Creature_Move() {}
void Creature_Release() {}
void Destructible_CollideWithRay() {}
void Destructible_Draw() {}
void Destructible_GetMass() {}
void Destructible_GetOrientedCollision() {}
void Destructible_GetSurfaceScript() {}
void Drone_DynamicCollideImpact() {}
void Drone_DynamicRotation() {}
void Drone_GetCameraOrientationInfo() {}
void Drone_Init() {}
void Drone_PreMove() {}
void Emitter_Init() {}
void Emitter_Move() {}
void Emitter_Release() {}
void EventSeq_Init() {}
void EventSeq_Move() {}
void EventSeq_Release() {}
void PhysicalObject_GetInverseLocalInertiaTensor() {}
void Pod_Draw() {}
void Pod_Init() {}
void Pod_Move() {}
void Pod_Release() {}
void Projectile_Draw() {}
void Projectile_DynamicCollideImpact() {}
void Projectile_GetMass() {}
void Projectile_Init() {}
void Projectile_Move() {}
void Projectile_PreMove() {}
void Projectile_Release() {}
void SoundSeq_Init() {}
void SoundSeq_Move() {}
void SoundSeq_Release() {}
void Thing_CollideWithRay() {}
void Thing_Draw() {}
void Thing_DynamicCollideImpact() {}
void Thing_DynamicRotation() {}
void Thing_GetCameraOrientationInfo() {}
void Thing_GetInterfaceInfo() {}
void Thing_GetInverseLocalInertiaTensor() {}
void Thing_GetMass() {}
void Thing_GetNearestNavPoint() {}
void Thing_GetOrientedCollision() {}
void Thing_GetSurfaceScript() {}
void Thing_GetTargetPos() {}
void Thing_Move() {}
void Thing_PreMove() {}
void Thing_Release() {}
void Thing_SlaveTransform() {}
void Thing_SlaveTransformQuaternionOnly() {}

s32 FileStreaming_LoadDataPack(const char*, s32, u32, s8) { return -1; } // stands in until the streaming slots exist: no pack loads
DataPack* FileStreaming_InitializeDataPack(u32, s32, s8) { return nullptr; } // stands in until the streaming slots exist

// The content registry stands in as the retail entries only: the bound game-data arrays.
namespace {
s8* s_contentArrays[3];
constexpr u32 kContentCounts[3] = {33, 57, 12};
} // namespace
void Port_ContentInit() {} // stands in until the content registry exists
void Port_ContentBindGameData(s8* cars, s8* tracks, s8* items) // stands in until the content registry exists
{
    s_contentArrays[0] = cars;
    s_contentArrays[1] = tracks;
    s_contentArrays[2] = items;
}
void Port_ContentFromGameData() {} // stands in until the content registry exists
u32 Port_ContentCount(s32 kind) { return kind >= 0 && kind < 3 && s_contentArrays[kind] ? kContentCounts[kind] : 0; } // stands in until the content registry exists
u8 Port_ContentUnlocked(s32 kind, u32 index) { return index < Port_ContentCount(kind) ? u8(s_contentArrays[kind][index]) : 0; } // stands in until the content registry exists
void Port_ContentSetUnlocked(s32 kind, u32 index, u8 value) // stands in until the content registry exists
{
    if (index < Port_ContentCount(kind))
        s_contentArrays[kind][index] = s8(value);
}
s32 Port_ContentReserved(s32, u32) { return 0; } // stands in until the content registry exists
u32 Port_ContentTrackAt(u32, u32 index) { return index; } // stands in until the content registry exists
void Port_ContentStash(s32) {} // stands in until the content registry exists
void Port_ContentNoteLiveSlot(s32) {} // stands in until the content registry exists
s32 Port_OnlineActive() { return 0; } // stands in until online play exists

u8 PlayerManager_PlayerHumanCount() { return 1; } // stands in until the players exist
void SetPlayerControls() {} // stands in until play exists
u32 Input_GetContollersPluggedIn() { return 15; } // stands in until game input exists: all four ports plugged in
void Input_SetForceFeedback(s32, s32, f32, f32) {} // stands in until game input exists
void Input_SetForceFeedbackActive(s32, s32) {} // stands in until game input exists
void SetMusicGVol(u32) {} // stands in until the sound layer exists
void SetSFXVol(s32) {} // stands in until the sound layer exists
void SetSpeakerMode(s32) {} // stands in until the sound layer exists
