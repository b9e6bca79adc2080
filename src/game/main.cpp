// main.cpp -- the game's top level: components made and destroyed in their
// fixed order, and one frame per Main_Loop.
#include "autopilot.h"
#include "game_main.h"
#include "math3d.h"
#include "services.h"
#include "state.h"
#include "time_handler.h"

namespace {

// A state that did not start leaves the game in one that has asked to go: a
// change queued again would fail again, every frame, with nothing to show.
void EndIfAStateDidNotStart()
{
    const s32 state = StateManager_TakeRefusedEntry();
    if (state == STATE_NONE)
        return;
    // This word stays for a state the switch doesn't list, so the message has a name for its %s
    // either way.
    const char* name = "game";
    switch (state) {
    case STATE_TITLE_SCREEN: name = "title screen"; break;
    case STATE_MOVIE: name = "movie"; break;
    case STATE_GAME_PLAY: name = "game play"; break;
    case STATE_RENDER_TEST: name = "render test"; break;
    case STATE_SHUTDOWN: name = "shut-down"; break;
    case STATE_PROGRESSION_MANAGER: name = "progression manager"; break;
    case STATE_GAME_MANAGER: name = "game manager"; break;
    default: break;
    }
    Port_EndRun("The game can't go on: its %s state did not start (the log says why).", name);
}

} // namespace

// Returns 0 when the display, the geometry or the first state can't start. A caller may go on to
// Main_Loop only after a result other than 0.
s32 Main_Init()
{
    TimeHandler_Init();
    Init_Math3D();
    Gfx_Create();
    // Of the components Main_Shutdown destroys, Gfx is the only one made by now, so this exit
    // destroys it itself.
    if (!Init_Display()) {
        Gfx_Destroy();
        return 0;
    }
    Input_Create();
    Input_Init();
    SoundManager_Create();
    FileManager_Create();
    LogHandler_Create("JV_Log.txt", 1);
    DataPack_Initialize();
    StateManager_Create();
    CameraManager_Create();
    ThingManager_VORDA_Create();
    if (!Geometry_Create())
        return 0;
    RandomNumberGenerator_Init();
    ParticleManager_Init();
    Trail_Create();
    World_Create();
    ShaderHolder_Create();
    MatrixCache_Create();
    ProcessManager_Create();
    ShowStats_Create();
    Trigger_Create();
    Action_Create();
    VertexColorSeqManager_Create();
    FileStreaming_Initialize();
    VolumeManager_Create();
    GSI_Init();
    Gfx_TextureManager_Init();
    InterfaceManager_Init();

    GameInfo info = {};
    GameSettings_GetGameInfo(&info);
    FileManager_SetAppInfo(Port_Resolve<const char>(info.name), Port_Resolve<const char>(info.id),
                           Port_Resolve<const char>(info.title), Port_Resolve<const char>(info.fileName),
                           Port_Resolve<const char>(info.icon));

    // Both modes below want the components but not the game's own states: converting stops here
    // with success, and the viewer's start result becomes the result of the whole call.
    if (Port_Converting())
        return 1;
    if (Port_ViewerOn())
        return Port_ViewerStart();
    return StateManager_GotoState(STATE_GAME_MANAGER) == -1 ? 0 : 1;
}

s32 Main_Loop()
{
    // The viewer takes over the whole frame, so no queued state, heartbeat or autopilot runs
    // beside it.
    if (Port_ViewerOn())
        return Port_ViewerFrame();
    const s32 queued = StateManager_QueuedState();
    // A queued change is made before the heartbeat. It worked only if the call returns the very
    // state asked for; otherwise the frame ends here with 0 and no heartbeat runs.
    if (queued != STATE_NONE && StateManager_GotoState(queued) != queued) {
        EndIfAStateDidNotStart();
        return 0;
    }
    GameSettings_PortAutoSaveUnlocks();
    Port_OnlineHeartbeat();
    // The result is kept and returned last, so the autopilot and the check for a refused state
    // still run on a frame whose heartbeat returns 0.
    const s32 alive = Heartbeat_Process();
    Port_AutopilotFrame();
    // A state may change to another from its own heartbeat.
    EndIfAStateDidNotStart();
    return alive;
}

s32 Main_Shutdown()
{
    PlayerManager_Destroy();
    ThingManager_VORDA_Destroy();
    Input_Destroy();
    ShaderHolder_Destroy();
    VertexColorSeqManager_Destroy();
    MatrixCache_Destroy();
    World_Destroy();
    Geometry_Destroy();
    StateManager_Destroy();
    CameraManager_Destroy();
    Trigger_Destroy();
    Action_Destroy();
    LogHandler_Destroy();
    FileManager_Destroy();
    Gfx_Destroy();
    StateGameManager_Release();
    FileStreaming_Destroy();
    SoundManager_Destroy();
    // This runs after the last destroy call, so what is still allocated here is what those calls
    // left behind.
    HeapDump();
    return 1;
}
