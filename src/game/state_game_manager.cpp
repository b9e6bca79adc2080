// state_game_manager.cpp -- state 12: walks the start-up steps of the master
// control record (movies, interface packs, the default card data) and then
// hands the main menu to the title screen.
#include "file_manager.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "game_states.h"
#include "pack_hooks.h"
#include "services.h"
#include "state.h"
#include "time_handler.h"

GameManagerState g_GameManagerState;
s32 g_interfacePackID = -1;
u8 g_bInterfacePlaying;

namespace {

MCP* Mcp() { return FileStreaming_PackTable<MCP>(g_GameManagerState.mcp.v); }

// Whether the running interface step has made its attempt to start its
// interface; it waits for every interface to end without starting another.
bool s_stepStarted;

void LoadMenuAhead(const MCP* mcp)
{
    if (const char* name = FileStreaming_PackName(mcp->menuName))
        FileStreaming_LoadDataPack(name, 1, u32(mcp->menuFile), 0);
}

// Answers whether the step is finished (the advance rule may follow).
bool InterfaceStep(const MCP* mcp, const MCPStep& step, bool last, bool loadCard)
{
    if (Port_StartSkipsIntro()) {
        if (last)
            LoadMenuAhead(mcp);
        return true;
    }
    if (!g_bInterfacePlaying && !s_stepStarted) {
        s_stepStarted = true;
        const u32* ref = FileStreaming_PackTable(step.pack, 2);
        const char* name = ref ? FileStreaming_PackName(ref[0]) : nullptr;
        if (name) {
            const u32 id = ref[1];
            g_interfacePackID = FileStreaming_LoadDataPack(name, 1, id, 0);
            DataPack* pack =
                g_interfacePackID >= 0 ? FileStreaming_InitializeDataPack(u32(g_interfacePackID), 1, 1) : nullptr;
            // An interface that does not start would never send its release, and
            // the walk would wait for it for ever.
            if (pack && InterfaceManager_Create(DataPack_GetScript(pack, id), nullptr,
                                                StateGameManager_InterfaceHandler) >= 0)
                g_bInterfacePlaying = 1;
        }
        if (last)
            LoadMenuAhead(mcp);
    }
    ProcessManager_RunFrame(true);
    // Another interface may outlive the step's own, whose release has already
    // cleared the flag: the step waits for it without claiming it as its own,
    // which nothing would ever clear.
    if (g_bInterfacePlaying || InterfaceManager_GetTotalActiveInterfaces())
        return false;
    s_stepStarted = false;
    if (g_interfacePackID >= 0)
        FileStreaming_ReleaseDataPack(u32(g_interfacePackID), 1);
    g_interfacePackID = -1;
    if (loadCard)
        GameSettings_LoadDefaultMemoryCardData();
    return true;
}

void Advance(bool loadCard)
{
    if (g_bInterfacePlaying || GameSettings_DemoMode())
        return;
    if (loadCard)
        GameSettings_LoadDefaultMemoryCardData();
    g_GameManagerState.unused4++;
}

} // namespace

s32 StateGameManager_Init(s32)
{
    ShowStats_Init();
    ProcessManager_Init();
    ProcessManager_Add("TimeHandler", nullptr, TimeHandler_Heartbeat, nullptr, 0);
    ProcessManager_Add("Input", Input_Init, Input_Heartbeat, nullptr, PROCESS_ACTIVE);
    ProcessManager_Add("SoundManager", SoundManager_Init, SoundManager_Heartbeat, nullptr, PROCESS_ACTIVE);
    ProcessManager_Add("Interface", InterfaceManager_Init, InterfaceManager_Heartbeat, InterfaceManager_Render,
                       PROCESS_ACTIVE);
    ProcessManager_Add("ThingManager", ThingManager_VORDA_Init, ThingManager_VORDA_Heartbeat,
                       ThingManager_VORDA_Render, 0);
    ProcessManager_Add("LidHandler", LidHandler_InitProcess, LidHandler_Heartbeat, nullptr, PROCESS_ACTIVE);

    CameraManager_Init();
    PlayerManager_Init();
    const Vector4 lo = {-500, -500, -500, 0}, hi = {500, 500, 500, 0};
    Grid_Init(&lo, &hi, 16, 16);
    if (CameraManager_GetActiveCameras() == 0)
        ViewManager_SetCamera(CameraManager_GetNewCamera(), 0);

    GameManagerState& gm = g_GameManagerState;
    s_stepStarted = false;
    if (GameSettings_DemoMode()) {
        GameSettings_SetCodeVariable(200, 0, u32(g_gameDifficulty));
        GameSettings_SetCodeVariable(408, 0, 0);
        if (MCP* mcp = Mcp())
            gm.unused4 = s32(mcp->numSteps) - 1;
    }
    if (gm.mcp)
        return 1;

    GameSetting_Init();
    MCP* mcp = GameSettings_GetMCP();
    // Without the record's file there is no menu to reach: the road would
    // cycle between the progression and a title screen that cannot start.
    // A file that opens but holds no record still hands over to the progression.
    if (!mcp)
        FileStreaming_RequirePackFile("mcp");
    gm.mcp.v = mcp ? Port_PtrToHandle(mcp) : 0;
    if (mcp && !mcp->skipWorldPacks)
        gm.unused4 = 0;
    else
        StateManager_QueueChange(STATE_PROGRESSION_MANAGER);
    return 1;
}

s32 StateGameManager_Heartbeat()
{
    const MCP* mcp = Mcp();
    if (!mcp) {
        StateManager_GotoState(STATE_PROGRESSION_MANAGER);
        return 1;
    }
    GameManagerState& gm = g_GameManagerState;
    const u32 index = u32(gm.unused4);
    // Steps that do not lie in the record's pack are not walked.
    const MCPStep* steps = FileStreaming_PackTable(mcp->steps, mcp->numSteps);
    if (index >= mcp->numSteps || !steps) {
        if (index < mcp->numSteps)
            Port_Log("game manager: the start-up steps lie outside their pack; skipped");
        StateTitleScreen_SetMenuFile(FileStreaming_PackName(mcp->menuName), mcp->menuFile);
        StateManager_QueueChange(STATE_TITLE_SCREEN);
        return 1;
    }
    const MCPStep& step = steps[index];
    const bool last = index + 1 == mcp->numSteps;
    const bool loadCard = step.type == 1;
    switch (step.type) {
    case 0:
        // A start shortcut goes straight to its screen or race: the start-up
        // movies are part of the introduction it skips.
        if (step.movie && !Port_StartSkipsIntro()) {
            StateMovie_SetMovieToPlay(step.movie.v);
            StateManager_QueueChange(STATE_MOVIE);
        }
        break;
    case 1:
        if (last && !InterfaceStep(mcp, step, last, loadCard))
            return 1;
        break;
    case 4:
        if (!InterfaceStep(mcp, step, last, loadCard))
            return 1;
        break;
    default:
        break;
    }
    Advance(loadCard);
    return 1;
}

s32 StateGameManager_Shutdown(s32)
{
    if (GameSettings_DemoMode())
        FileStreaming_ReleaseAllDataPacks(1, 1);
    FileStreaming_HeartBeat();
    ShowStats_Release();
    return 1;
}

void StateGameManager_Release() { FileStreaming_ReleaseAllDataPacks(3, 1); }

void StateGameManager_InterfaceHandler(IfaceMsg* msg)
{
    if (msg->type != 5)
        return;
    if (GameSettings_DemoMode())
        StateManager_QueueChange(STATE_PROGRESSION_MANAGER);
    g_bInterfacePlaying = 0;
}

u32 StateGameManager_GetProgScript(s32 index)
{
    const MCP* mcp = GameSettings_GetMCP();
    if (!mcp)
        return 0;
    if (GameSettings_DemoMode()) {
        const MCPDemo* demo = FileStreaming_PackTable(mcp->demo);
        return demo ? demo->script.v : 0;
    }
    const u32* scripts = FileStreaming_PackTable<const u32>(mcp->scripts, mcp->numScripts);
    return scripts && u32(index) < mcp->numScripts ? scripts[index] : 0;
}

void StateGameManager_RefreshMCPTextures()
{
    const s32 slot = FileStreaming_LoadDataPack("mcp", 3, 0, 0);
    if (slot < 0)
        return;
    DataPack* pack = FileStreaming_InitializeDataPack(u32(slot), 3, 1);
    if (!pack || !pack->base)
        return;
    const u16* ids = pack->textureIDs.get();
    for (u32 i = 0; ids && i < pack->numTextures; i++)
        Gfx_UnLoadTexture(ids[i]);
    DataPack_RefreshTextures(pack);
}
