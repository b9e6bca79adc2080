// state_progression.cpp -- game state 11: walks a progression script's levels
// (opening steps, the world loaded in slices under its loading interface, the
// closing sequence of a finished level) and the level-ending action.
#include "components.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "game_states.h"
#include "progression.h"
#include "sdk_os.h"
#include "services.h"
#include "state.h"
#include "time_handler.h"
#include "world.h"

// Moves a player through a script of levels a little at a time, one heartbeat after another. The
// place in the script lives in globals because movies and play leave this state and come back to
// it: Init picks the phase from the state it came from, and Heartbeat then walks opening steps,
// loads the world, or walks the closing sequence, which leads to the next level's opening steps.
// ActionEndLevel and the restart function run during play and leave behind the result that Init
// and the closing phase read.
GameProgressionState g_GameProgressionState;
GameProgressionEndState g_GameProgressionEndState = {PROG_END_WON, 0};
s32 g_GameProgressionID;
// Read by Init on the way back from play: set, the same level begins again at its opening steps;
// clear, its closing sequence runs. It stays set until ActionEndLevel clears it.
u8 g_bRestartCurrentLevel;
u8 g_bLoadingDemoLand;
s32 loadingInterfaceID;

namespace {

// These two values of `worldState` end the loading slices; Init and the phase changes put it back
// to 0 so that the next world is loaded afresh.
constexpr s32 WORLD_LOADED = 7;
constexpr s32 WORLD_FAILED = 8;

// One heartbeat's loading slice: 250 ms of the 40.5 MHz time base, or this many loader calls.
constexpr OSTime SLICE_TICKS = 10124999;
constexpr u32 SLICE_CALLS = 65536;

// Set by a script start that found no script, so that the first heartbeat
// leaves instead of taking the missing script for "DemoLand".
constexpr s32 PHASE_IDLE = -1;

char s_demoLand[] = "DemoLand";

// Progression records lie in the master control record's pack; a table that
// runs past it is taken as missing.
template <class T> T* Entry(H32<T> array, u32 count, u32 index)
{
    // A signed index cast by the caller is caught here too: -1 arrives as 4294967295 and counts as
    // missing.
    if (index >= count)
        return nullptr;
    T* base = FileStreaming_PackTable(array, count);
    return base ? base + index : nullptr;
}

/** Loads an interface pack and starts its script; the interface id, or -1 when it cannot start. */
s32 StartInterfacePack(const ProgPack* pp, bool quiet)
{
    const char* name = FileStreaming_PackName(pp->name);
    // The sounds are held off only around the load itself and come back on whether or not it
    // succeeds.
    if (quiet)
        DataPack_EnableLoadingSounds(0);
    const s32 slot = name ? FileStreaming_LoadDataPack(name, DATAPACK_INTERFACE, u32(pp->id), 0) : -1;
    if (quiet)
        DataPack_EnableLoadingSounds(1);
    DataPack* pack = slot >= 0 ? FileStreaming_InitializeDataPack(u32(slot), DATAPACK_INTERFACE, 1) : nullptr;
    void* script = DataPack_GetScript(pack, u32(pp->id));
    const s32 id = script ? InterfaceManager_Create(script, nullptr, nullptr) : -1;
    // Only a pack that got a slot has something to give back. On success the pack stays loaded,
    // and the caller hands it to ReleaseInterfacePack once the interface has ended.
    if (id < 0) {
        Port_Log("progression: the interface pack %s %d cannot start", name ? name : "(unnamed)", int(pp->id));
        if (slot >= 0)
            FileStreaming_ReleaseDataPack(u32(slot), DATAPACK_INTERFACE);
    }
    return id;
}

// StartInterfacePack returns the interface id and not the slot, so the slot is looked up again by
// name and id. A pack that is not found is passed over.
void ReleaseInterfacePack(const ProgPack* pp)
{
    const char* name = FileStreaming_PackName(pp->name);
    const s32 slot = name ? FileStreaming_GetPackID(name, DATAPACK_INTERFACE, u32(pp->id)) : -1;
    if (slot >= 0)
        FileStreaming_ReleaseDataPack(u32(slot), DATAPACK_INTERFACE);
}

// Resets the place within a level but keeps `index`, which
// StateProgressionManager_SetProgressionID or the last closing sequence has set.
void StartScript()
{
    GameProgressionState& st = g_GameProgressionState;
    st.script.v = StateGameManager_GetProgScript(g_GameProgressionID);
    st.phase = PROG_PHASE_STEPS;
    st.step = 0;
    st.loaded = 0;
    st.worldState = 0;
    g_GameProgressionEndState = {PROG_END_WON, 0};
    const ProgScript* script = FileStreaming_PackTable(st.script);
    if (!script) {
        // Nothing to walk: leave the way a finished progression leaves.
        Port_Log("progression: script %d does not exist", int(g_GameProgressionID));
        st.phase = PHASE_IDLE;
        StateManager_QueueChange(GameSettings_DemoMode() ? STATE_GAME_MANAGER : STATE_TITLE_SCREEN);
        return;
    }
    // A script played to its end leaves the index past the last level, so the next start begins
    // over: with 3 levels, index 3 becomes 0.
    if (st.index >= script->count)
        st.index = 0;
    Port_Log("progression: script %d level %d of %d, registered track %d", int(g_GameProgressionID), int(st.index),
             int(script->count), int(Port_ContentTrackOfLevel(g_GameProgressionID, st.index)));
}

/**
 * Phase 1. A failed world is not played: once its loading interface has gone
 * the level's packs are released and the progression returns to the title.
 */
void LoadingPhase(const ProgLevel* level, char* world)
{
    GameProgressionState& st = g_GameProgressionState;
    const ProgPack* pp = level ? FileStreaming_PackTable(level->pack) : nullptr;
    if (pp && !pp->name)
        pp = nullptr;
    if (pp && !st.loaded) {
        loadingInterfaceID = StartInterfacePack(pp, true);
        // Set even when the start gave -1, so a pack that cannot start is tried once and not again
        // on each slice.
        st.loaded = 1;
    }

    ProcessManager_RunFrame(false);

    // The result comes from an earlier heartbeat, which also asked the loading interface to end.
    // The phase waits here until no interface is active, because the pack released below holds the
    // script that interface was started from.
    if (st.worldState == WORLD_LOADED || st.worldState == WORLD_FAILED) {
        if (InterfaceManager_GetTotalActiveInterfaces())
            return;
        if (st.loaded) {
            if (pp)
                ReleaseInterfacePack(pp);
            st.loaded = 0;
        }
        if (st.worldState == WORLD_FAILED) {
            World_Unload();
            StateManager_GotoState(GameSettings_DemoMode() ? STATE_GAME_MANAGER : STATE_TITLE_SCREEN);
            return;
        }
        DataPack_CloseFiles();
        StateManager_QueueChange(STATE_GAME_PLAY);
        return;
    }

    // No time limit under a fixed step, so a load takes as many frames on every machine.
    const bool timed = Port_FixedStepUs() == 0;
    const OSTime start = OSGetTime();
    for (u32 calls = 1;; calls++) {
        st.worldState = LoadWorldProcess(world, 0);
        // The slice also stops while the loading thread runs, so the frame loop goes on instead of
        // spinning on the loader. The time test fires from 10125000 ticks on, which is 0.25 s at
        // 40.5 MHz; it is checked between calls, so one long call can overrun it.
        if (st.worldState == WORLD_LOADED || st.worldState == WORLD_FAILED || IsLoadingThreadRunning() ||
            calls >= SLICE_CALLS || (timed && OSGetTime() - start > SLICE_TICKS))
            break;
    }
    if (st.worldState == WORLD_FAILED)
        Port_Log("progression: the world %s failed to load; back to the title", world);
    // Reached once per load: from the next heartbeat on, the test at the top of the function
    // returns before the loader is called again.
    if ((st.worldState == WORLD_LOADED || st.worldState == WORLD_FAILED) && st.loaded)
        InterfaceManager_EndInterface(loadingInterfaceID);
}

void RunStep(const ProgStep* step)
{
    GameProgressionState& st = g_GameProgressionState;
    switch (step ? step->type : 0xFF) {
    case PROG_STEP_MOVIE:
        // The step is not advanced here. StateMovie returns to the state that asked for it, and
        // Init then counts the step as done.
        StateMovie_SetMovieToPlay(step->data);
        StateManager_QueueChange(STATE_MOVIE);
        return;
    case PROG_STEP_INTERFACE: {
        const ProgPack* pp = FileStreaming_PackTable<const ProgPack>(step->data);
        // One interface step spans several heartbeats: the first starts the pack, the following
        // ones run frames while an interface is active, and the last clears `loaded`, moves on and
        // releases the pack.
        if (!st.loaded) {
            // A screen that cannot start is passed rather than waited for.
            if (!pp || StartInterfacePack(pp, false) < 0)
                st.step++;
            else
                st.loaded = 1;
            return;
        }
        if (InterfaceManager_GetTotalActiveInterfaces()) {
            ProcessManager_RunFrame(true);
            return;
        }
        st.loaded = 0;
        st.step++;
        if (pp)
            ReleaseInterfacePack(pp);
        FileStreaming_HeartBeat();
        SoundManager_Init();
        return;
    }
    default:
        return; // an unknown step holds the sequence where it is
    }
}

} // namespace

// Builds the process list and managers anew on each entry, then chooses where to resume from
// `prevState`. Returning 0 makes StateManager_GotoState refuse the entry, which is what happens
// for a state not listed in the switch.
s32 StateProgressionManager_Init(s32 prevState)
{
    GameProgressionState& st = g_GameProgressionState;

    ShowStats_Init();
    Gfx_TextureManager_Init();
    StateGameManager_RefreshMCPTextures();
    ProcessManager_Init();
    ProcessManager_Add("TimeHandler", nullptr, TimeHandler_Heartbeat, nullptr, 0);
    ProcessManager_Add("Input", Input_Init, Input_Heartbeat, nullptr, PROCESS_ACTIVE);
    ProcessManager_Add("SoundManager", SoundManager_Init, SoundManager_Heartbeat, nullptr, PROCESS_ACTIVE);
    ProcessManager_Add("Interface", InterfaceManager_Init, InterfaceManager_Heartbeat, InterfaceManager_Render,
                       PROCESS_ACTIVE);
    ProcessManager_Add("Particles", ParticleManager_Init, ParticleManager_Heartbeat, ParticleManager_Render, 0);
    ProcessManager_Add("Shader", nullptr, ShaderHolder_Heartbeat, nullptr, 0);
    ProcessManager_Add("ThingManager", ThingManager_VORDA_Init, ThingManager_VORDA_Heartbeat,
                       ThingManager_VORDA_Render, 0);
    ProcessManager_Add("LidHandler", LidHandler_InitProcess, LidHandler_Heartbeat, nullptr, PROCESS_ACTIVE);

    Gfx_FontManager_Init();
    Gfx_SetEnviroMapMode(1);
    CameraManager_Init();
    ViewManager_Init();
    PlayerManager_Init();
    PlayerManager_NewHumanPlayer();

    const Vector4 lo = {-500.0f, -500.0f, -500.0f, 0.0f};
    const Vector4 hi = {500.0f, 500.0f, 500.0f, 0.0f};
    Grid_Init(&lo, &hi, 16, 16);

    // A new camera is requested only when the manager has none.
    ViewManager_SetCamera(CameraManager_GetNumCameras() ? nullptr : CameraManager_GetNewCamera(), 0);

    if (s32(GameSettings_GetCodeVariable(301, 0)) == 4)
        GameSettings_SetCodeVariable(301, 0, 0);

    switch (prevState) {
    case STATE_TITLE_SCREEN:
    case STATE_PROGRESSION_MANAGER:
        StartScript();
        return 1;
    case STATE_GAME_MANAGER:
        if (GameSettings_DemoMode()) {
            StartScript();
        } else {
            // Goes straight to loading, without opening steps. The script is whatever an earlier
            // start left; with none, the heartbeat loads DemoLand.
            st.phase = PROG_PHASE_LOADING;
            st.worldState = 0;
        }
        return 1;
    case STATE_MOVIE:
        if (GameSettings_DemoMode()) {
            StateManager_QueueChange(STATE_TITLE_SCREEN);
            return 1;
        }
        if (!st.script)
            return 0;
        // Only in these phases does `step` stand on the movie that has just been played.
        if (st.phase == PROG_PHASE_STEPS || st.phase == PROG_PHASE_CLOSING)
            st.step++;
        return 1;
    case STATE_GAME_PLAY:
        st.worldState = 0;
        // Without a script the phase is left alone: play was entered from the loading phase, so
        // DemoLand is loaded again.
        if (st.script) {
            st.step = 0;
            st.phase = g_bRestartCurrentLevel ? PROG_PHASE_STEPS : PROG_PHASE_CLOSING;
        }
        return 1;
    default:
        return 0;
    }
}

// Every path returns 1, since a heartbeat that returns 0 ends the main loop.
s32 StateProgressionManager_Heartbeat()
{
    GameProgressionState& st = g_GameProgressionState;
    if (st.phase != PROG_PHASE_STEPS && st.phase != PROG_PHASE_LOADING && st.phase != PROG_PHASE_CLOSING)
        return 1;

    const ProgScript* script = FileStreaming_PackTable(st.script);
    const ProgLevel* level = nullptr;
    char* world = s_demoLand;
    if (!script) {
        g_bLoadingDemoLand = 1;
    } else {
        if (st.index >= 0 && st.index < script->count)
            level = Entry(script->levels, u32(script->count), u32(st.index));
        // Besides a damaged table, this is the normal way out of a finished script, whose index
        // has moved past the last level.
        if (!level) {
            StateManager_GotoState(GameSettings_DemoMode() ? STATE_GAME_MANAGER : STATE_TITLE_SCREEN);
            return 1;
        }
        static char s_noName[] = "";
        // The loader takes the name as it was stored; it is read, never written.
        char* name = const_cast<char*>(FileStreaming_PackName(level->world));
        world = name ? name : s_noName;
    }

    if (st.phase == PROG_PHASE_LOADING) {
        LoadingPhase(level, world);
        return 1;
    }
    // DemoLand has no level record, so there are no steps or closing sequences to walk.
    if (!level)
        return 1;

    // A step table that does not lie in the pack is passed over as if empty
    // (waiting on it would hold the level for ever).
    const ProgStep* step = nullptr;
    if (st.phase == PROG_PHASE_STEPS) {
        step = Entry(level->steps, level->count, st.step);
        // Running off the end of the opening steps is what starts the loading, on the next
        // heartbeat.
        if (!step) {
            st.phase = PROG_PHASE_LOADING;
            return 1;
        }
    } else {
        // Any kind other than PROG_END_WON takes the losing list; `sequence` then picks the entry
        // in it.
        const ProgSeqList& list = g_GameProgressionEndState.kind == PROG_END_WON ? level->win : level->lose;
        const ProgSequence* seq = Entry(list.seqs, list.count, u32(g_GameProgressionEndState.sequence));
        if (!seq) {
            StateManager_GotoState(STATE_TITLE_SCREEN);
            return 1;
        }
        step = Entry(seq->steps, seq->count, st.step);
        if (!step) {
            st.phase = PROG_PHASE_STEPS;
            // `advance` decides what follows: 0 plays the same level again, 1 goes on to the next.
            // In a script of 3 levels, index 2 with an advance of 1 gives 3, and the next
            // heartbeat finds no level there and leaves.
            st.index += seq->advance;
            st.worldState = 0;
            st.step = 0;
            return 1;
        }
    }
    RunStep(step);
    return 1;
}

s32 StateProgressionManager_Shutdown(s32)
{
    PlayerManager_Release();
    g_GameProgressionState.loaded = 0;
    FileStreaming_ReleaseAllDataPacks(DATAPACK_INTERFACE, 1);
    // A loaded world means that play comes next and needs the level's packs, so only the interface
    // packs go. Otherwise, as when a movie step leaves this state, the other types are released as
    // well, apart from DATAPACK_LINK.
    if (g_GameProgressionState.worldState != WORLD_LOADED) {
        for (s32 type = 0; type < s32(DATAPACK_NUM_TYPES); type++)
            if (type != DATAPACK_INTERFACE && type != DATAPACK_LINK)
                FileStreaming_ReleaseAllDataPacks(type, 1);
    }
    return 1;
}

// Only stores the numbers; the script itself is looked up when StartScript next runs.
void StateProgressionManager_SetProgressionID(s32 id, s32 subID)
{
    g_GameProgressionID = id;
    g_GameProgressionState.index = subID;
}

void StateProgressionManager_GetProgressionID(s32* id, s32* subID)
{
    *id = g_GameProgressionID;
    *subID = g_GameProgressionState.index;
}

void StateProgressionManager_RestartCurrentLevel()
{
    g_bRestartCurrentLevel = 1;
    ExitStateGamePlay(STATE_PROGRESSION_MANAGER);
}

// `data[0]` is the kind of ending and `data[1]` the index of the closing sequence within that
// kind's list. Demo mode ignores both and returns to the game manager.
s32 ActionEndLevel(s32* data)
{
    Port_Log("progression: the level ends: %s (sequence %d)", data[0] == PROG_END_WON ? "won" : "lost", int(data[1]));
    if (GameSettings_DemoMode()) {
        ExitStateGamePlay(STATE_GAME_MANAGER);
        return 1;
    }
    // An earlier restart may have left this set, and Init would then skip the closing sequence.
    g_bRestartCurrentLevel = 0;
    g_GameProgressionEndState = {data[0], data[1]};
    ExitStateGamePlay(STATE_PROGRESSION_MANAGER);
    return 1;
}
