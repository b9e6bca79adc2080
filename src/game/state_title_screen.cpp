// state_title_screen.cpp -- state 2: runs the main menu's interface script
// from the menu pack, keeps it across the movies the menu plays, and starts
// the demo loop when the menu idles.
#include "autopilot.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "game_states.h"
#include "math3d.h"
#include "port_state.h"
#include "services.h"
#include "state.h"
#include "time_handler.h"

// Sets up the title screen around one interface script and reacts to the messages that script
// sends. StateTitleScreen_SetMenuFile must name the pack before Init, which loads it and starts
// the script; the heartbeat then runs and draws it, and TitleScreen_Interface turns its messages
// into queued state changes. When a message announces a movie, the script and a flag are kept, so
// that Shutdown leaves the pack loaded and the next Init can start the script again without
// loading.
const char* g_mainMenuFile;
s32 g_mainMenuFileID;
DataPack* g_pTitleDataPack;
void* g_pInterfaceScript;
s8 g_bPlayingFMV;
// Works as a done mark: LoadMenu sets it to 0, and the first heartbeat after that releases the
// texture cache and sets it to 1.
s8 g_clearTextureCache;
// The difficulty as it was before TitleScreen_RunDemoLoop overwrote it; LoadMenu puts it back in
// demo mode.
s32 g_gameDifficulty;

namespace {

// The level the next ordered demo will show; unused for the choice when the demo picks at random.
s32 s_progressionIndex;

// The renderer's buffers are flushed so the menu's first frame starts clean.
void EmptyFrames()
{
    for (int i = 0; i < 2; i++) {
        Gfx_BeginScene();
        Gfx_EndScene();
        Gfx_FlipBuffers();
    }
}

// Starts the menu's interface from its pack; false when the pack or its script is missing.
bool LoadMenu()
{
    if (!g_mainMenuFile)
        return false;
    const s32 slot = FileStreaming_LoadDataPack(g_mainMenuFile, 1, u32(g_mainMenuFileID), 0);
    DataPack* pack = slot >= 0 ? FileStreaming_InitializeDataPack(u32(slot), 1, 1) : nullptr;
    void* script = pack ? DataPack_GetScript(pack, u32(g_mainMenuFileID)) : nullptr;
    // A failed load, a failed initialisation and a missing script all end up here, because each
    // earlier step passes null on.
    if (!script) {
        FileStreaming_RequirePackFile(g_mainMenuFile);
        return false;
    }
    g_pTitleDataPack = pack;
    // When the port has started something of its own from the script, the normal menu interface is
    // not created.
    if (!Port_StartTitle(script))
        InterfaceManager_Create(script, nullptr, TitleScreen_Interface);
    g_clearTextureCache = 0;
    if (GameSettings_DemoMode()) {
        GameSettings_SetCodeVariable(200, 0, u32(g_gameDifficulty));
        GameSettings_SetCodeVariable(408, 0, 0);
    }
    return true;
}

} // namespace

// Keeps the pointer and not a copy, so the string must stay valid for as long as the title screen
// may load its menu.
void StateTitleScreen_SetMenuFile(const char* file, s32 fileID)
{
    g_mainMenuFile = file;
    g_mainMenuFileID = fileID;
}

s32 StateTitleScreen_Init(s32 previous)
{
    Port_AutopilotTitle(previous);
    Gfx_SetProjectionMatrix(90);
    Gfx_StateTextureBlendMode(2);
    EmptyFrames();
    GameSettings_ResetGame();
    ShowStats_Init();
    Gfx_TextureManager_Init();
    StateGameManager_RefreshMCPTextures();

    // The sound keeps playing across the start-up screens and the menu's movies.
    const bool keepSound = previous == STATE_GAME_MANAGER || previous == STATE_MOVIE;
    ProcessManager_Init();
    ProcessManager_Add("TimeHandler", nullptr, TimeHandler_Heartbeat, nullptr, 0);
    ProcessManager_Add("Input", Input_Init, Input_Heartbeat, nullptr, PROCESS_ACTIVE);
    ProcessManager_Add("SoundManager", keepSound ? nullptr : SoundManager_Init, SoundManager_Heartbeat, nullptr,
                       PROCESS_ACTIVE);
    ProcessManager_Add("Interface", InterfaceManager_Init, InterfaceManager_Heartbeat, InterfaceManager_Render,
                       PROCESS_ACTIVE);
    ProcessManager_Add("Particle", ParticleManager_Init, ParticleManager_Heartbeat, ParticleManager_Render, 0);
    ProcessManager_Add("Shader", nullptr, ShaderHolder_Heartbeat, nullptr, 0);
    ProcessManager_Add("ThingManager", ThingManager_VORDA_Init, ThingManager_VORDA_Heartbeat,
                       ThingManager_VORDA_Render, 0);
    ProcessManager_Add("Lid Handler", LidHandler_InitProcess, LidHandler_Heartbeat, nullptr, PROCESS_ACTIVE);

    // Coming from a movie is not enough: if the pack was released in the meantime, the menu is
    // loaded again like on a first entry.
    if (previous == STATE_MOVIE && g_pTitleDataPack) {
        // The menu's movie is over: its pack stayed loaded, and the same script starts again.
        DataPack_RefreshTextures(g_pTitleDataPack);
        InterfaceManager_Create(g_pInterfaceScript, nullptr, TitleScreen_Interface);
        // Cleared so that the next Shutdown releases the pack, unless another movie is announced
        // first.
        g_bPlayingFMV = 0;
        g_pInterfaceScript = nullptr;
    } else if (!LoadMenu()) {
        // The 0 makes StateManager_GotoState refuse the title and record it as a refused entry.
        return 0;
    }

    CameraManager_Init();
    CameraManager_Pause(1);
    PlayerManager_Init();
    PlayerManager_NewHumanPlayer();
    const Vector4 lo = {-500, -500, -500, 0}, hi = {500, 500, 500, 0};
    Grid_Init(&lo, &hi, 16, 16);
    ViewManager_SetCamera(CameraManager_GetNewCamera(), 0);
    GameSettings_ResetPlayerVehicleItem();
    Port_StartTitleLate();
    return 1;
}

s32 StateTitleScreen_Heartbeat()
{
    ShowStats_StartFrame();
    ViewManager_PrepForRender();
    ProcessManager_Heartbeat(0);
    ShowStats_BeginScene();
    ProcessManager_Render(1);
    Wheel_PlayAllAirborne();
    ShowStats_EndScene();
    // Done after the scene has ended, so the first frame of a newly loaded menu is drawn before
    // the cache goes.
    if (!g_clearTextureCache) {
        TextureManager_ReleaseCache();
        g_clearTextureCache = 1;
    }
    return 1;
}

s32 StateTitleScreen_Shutdown(s32)
{
    EmptyFrames();
    ShowStats_Release();
    // While a movie plays, the interfaces and the pack are left alone, because Init restarts the
    // menu from that same pack.
    if (!g_bPlayingFMV) {
        InterfaceManager_ReleaseAllInterfaces();
        FileStreaming_ReleaseAllDataPacks(1, 1);
        g_pTitleDataPack = nullptr;
    }
    return 1;
}

void TitleScreen_Interface(IfaceMsg* msg)
{
    switch (msg->type) {
    case 5:
        if (GameSettings_DemoMode())
            StateManager_QueueChange(STATE_PROGRESSION_MANAGER);
        break;
    case 6:
        msg->result = 4;
        break;
    case 9:
        // Queues the title while it is already running. The change then goes through Shutdown and
        // Init like any other, so the menu is released and loaded afresh.
        StateManager_QueueChange(STATE_TITLE_SCREEN);
        break;
    case 15:
        if (IsLoadingThreadRunning())
            msg->result = 11;
        break;
    case 17:
        // The script must be saved before the state changes: Init uses it to bring the menu back
        // after the movie.
        g_pInterfaceScript = Port_HandleToPtr(msg->value);
        g_bPlayingFMV = 1;
        msg->result = 4;
        break;
    default:
        break;
    }
}

// Chooses the next demo level and prepares the settings for it; nothing starts here. The
// progression state picks up the level when it is next entered. Without a demo list the settings
// stay untouched.
void TitleScreen_RunDemoLoop()
{
    const MCP* mcp = GameSettings_GetMCP();
    const MCPDemo* demo = mcp ? FileStreaming_PackTable(mcp->demo) : nullptr;
    const u32* list = demo ? FileStreaming_PackTable(demo->script) : nullptr;
    if (!list)
        return;
    // The first word of the list is its length, and only that is read: the chosen number itself
    // serves as the level index.
    const u32 count = list[0];
    s32 number;
    if (demo->bRandom == 0)
        number = s_progressionIndex++;
    else
        number = RandomNumberGenerator_GetRandomInteger(0, s32(count));
    // With a count of 3 in ordered mode the calls give 0, 1, 2; the fourth draws 3, which becomes
    // 0 with the index set to 1, so the fifth gives 1. A random number equal to the count is also
    // brought back to 0.
    if (u32(number) >= count) {
        number = 0;
        s_progressionIndex = 1;
    }
    // Levels 0 to 5 get the value 3, those from 6 on get 2.
    GameSettings_SetCodeVariable(301, 0, number <= 5 ? 3 : 2);
    // Must be read before variable 200 is overwritten below.
    g_gameDifficulty = GameSettings_GetDifficulty();
    GameSettings_SetCodeVariable(408, 0, 1);
    GameSettings_SetCodeVariable(307, 0, 3);
    GameSettings_SetCodeVariable(305, 0, 1);
    GameSettings_SetCodeVariable(200, 0, 3);
    StateProgressionManager_SetProgressionID(0, number);
}
