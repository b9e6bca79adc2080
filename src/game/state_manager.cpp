// state_manager.cpp -- the table of game states and the rules for changing them.
#include <cstdio>
#include <cstring>

#include "game_main.h"
#include "services.h"
#include "state.h"

// Holds one row of callbacks per game state and carries out the changes between states. A change
// is either left in `next` by StateManager_QueueChange until StateManager_QueuedState collects it,
// or made at once by StateManager_GotoState, which runs the old state's exit, then the new state's
// enter, and only then swaps the global callback pointers. StateManager_Create must come before
// queueing or switching, as neither tests the table for null.
StateManager* g_pStateManager;
StateHeartbeatFn Heartbeat_Process;
void (*Interrupt_Process)();

namespace {
s32 s_refusedEntry = STATE_NONE;

void SetRow(GameState& row, StateHeartbeatFn heartbeat, StateChangeFn enter, StateChangeFn exit)
{
    row.interrupt = 0;
    row.heartbeat = FnHandle(heartbeat);
    row.enter = FnHandle(enter);
    row.exit = FnHandle(exit);
}
} // namespace

void StateManager_Create()
{
    auto* sm = static_cast<StateManager*>(Allocate(sizeof(StateManager), 0, "StateManager"));
    // Rows not filled in below keep heartbeat 0, the mark by which StateManager_GotoState refuses
    // a state.
    std::memset(sm, 0, sizeof *sm);
    SetRow(sm->states[STATE_TITLE_SCREEN], StateTitleScreen_Heartbeat, StateTitleScreen_Init,
           StateTitleScreen_Shutdown);
    SetRow(sm->states[STATE_MOVIE], StateMovie_Heartbeat, StateMovie_Init, StateMovie_Shutdown);
    SetRow(sm->states[STATE_GAME_PLAY], StateGamePlay_Heartbeat, StateGamePlay_Init, StateGamePlay_Shutdown);
    SetRow(sm->states[STATE_RENDER_TEST], StateRenderTest_Heartbeat, StateRenderTest_Init,
           StateRenderTest_Shutdown);
    SetRow(sm->states[STATE_SHUTDOWN], StateShutdown_Heartbeat, StateShutdown_Init, StateShutdown_Shutdown);
    SetRow(sm->states[STATE_PROGRESSION_MANAGER], StateProgressionManager_Heartbeat,
           StateProgressionManager_Init, StateProgressionManager_Shutdown);
    SetRow(sm->states[STATE_GAME_MANAGER], StateGameManager_Heartbeat, StateGameManager_Init,
           StateGameManager_Shutdown);
    sm->current = STATE_NONE;
    sm->next = STATE_NONE;
    g_pStateManager = sm;
    s_refusedEntry = STATE_NONE;
}

void StateManager_Destroy()
{
    Deallocate(g_pStateManager);
    g_pStateManager = nullptr;
}

s32 StateManager_CurrState()
{
    return g_pStateManager ? g_pStateManager->current : STATE_NONE;
}

// The first request wins: with STATE_MOVIE pending, asking for the title changes nothing and
// returns STATE_MOVIE. A caller learns of a refusal by comparing the result with what it asked
// for.
s32 StateManager_QueueChange(s32 state)
{
    StateManager* sm = g_pStateManager;
    if (sm->next != STATE_NONE)
        return sm->next;
    // Only the shut-down may be asked for while the disc cannot be read.
    if (state != STATE_SHUTDOWN && FileManager_GetDeviceStatus(0) != 1)
        return sm->next;
    sm->next = state;
    return state;
}

// Reading empties the slot, which also lets the next StateManager_QueueChange in.
s32 StateManager_QueuedState()
{
    const s32 state = g_pStateManager->next;
    g_pStateManager->next = STATE_NONE;
    return state;
}

s32 StateManager_TakeRefusedEntry()
{
    const s32 state = s_refusedEntry;
    s_refusedEntry = STATE_NONE;
    return state;
}

// `str` needs at least 26 bytes, for the 25 characters of STATE_PROGRESSION_MANAGER and the
// terminator.
char* State_GetGameStateStr(s32 state, char* str)
{
    const char* name;
    switch (state) {
    case STATE_START_MENU: name = "STATE_START_MENU"; break;
    case STATE_GAME_PLAY: name = "STATE_GAME_PLAY"; break;
    case STATE_SHUTDOWN: name = "STATE_SHUTDOWN"; break;
    case STATE_PROGRESSION_MANAGER: name = "STATE_PROGRESSION_MANAGER"; break;
    case STATE_GAME_MANAGER: name = "STATE_GAME_MANAGER"; break;
    default: name = "STATE_NONE"; break;
    }
    std::strcpy(str, name);
    return str;
}

s32 StateManager_GotoState(s32 state)
{
    StateManager* sm = g_pStateManager;
    const s32 current = sm->current;
    // The unsigned compare also turns away negative numbers: -1 becomes 4294967295.
    if (static_cast<u32>(state) >= static_cast<u32>(STATE_COUNT))
        return current;
    const GameState& to = sm->states[state];
    // A state without a heartbeat would leave the main loop nothing to run.
    if (to.heartbeat == 0) {
        Port_Log("state: %d has no heartbeat; the change is refused", state);
        return current;
    }

    char from[32], name[32];
    Port_Log("state %s -> %s", State_GetGameStateStr(current, from), State_GetGameStateStr(state, name));
    Port_LevelStateChanged(current, state);

    if (current != STATE_NONE) {
        // Only the low byte of the answer counts, and it must be 1 to go on. `current` still names
        // the old state while both callbacks run.
        if (u32 h = sm->states[current].exit; h && (FnFromHandle<s32(s32)>(h)(state) & 0xFF) != 1)
            return current;
    }
    // The old state's exit has already run here, unlike in the refusals above; the recorded state
    // lets a caller notice that through StateManager_TakeRefusedEntry.
    if (to.enter && (FnFromHandle<s32(s32)>(to.enter)(current) & 0xFF) != 1) {
        s_refusedEntry = state;
        return current;
    }

    Interrupt_Process = FnFromHandle<void()>(to.interrupt);
    Heartbeat_Process = FnFromHandle<s32()>(to.heartbeat);
    sm->current = state;
    return state;
}
