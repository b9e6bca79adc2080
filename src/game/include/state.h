// state.h -- the game's state table and the per-state process list.
#pragma once

#include "common.h"

enum {
    STATE_NONE = -1,
    STATE_TITLE_SCREEN = 2,
    STATE_MOVIE = 3,
    STATE_START_MENU = 4,
    STATE_GAME_PLAY = 5,
    STATE_RENDER_TEST = 6,
    STATE_SHUTDOWN = 8,
    STATE_PROGRESSION_MANAGER = 11,
    STATE_GAME_MANAGER = 12,
};

extern StateManager* g_pStateManager;
/** The current state's heartbeat and interrupt functions, null for none. */
extern StateHeartbeatFn Heartbeat_Process;
extern void (*Interrupt_Process)();

void StateManager_Create();
void StateManager_Destroy();
s32 StateManager_CurrState();
/** Asks for a change at the next frame; answers the state queued afterwards, -1 when refused. */
s32 StateManager_QueueChange(s32 state);
/** Takes the queued state (-1 for none) and clears the queue. */
s32 StateManager_QueuedState();
/** Changes state at once; answers `state` on success, else the current state. */
s32 StateManager_GotoState(s32 state);
/**
 * The state whose entry was refused by the last such refusal (STATE_NONE when
 * none since the last call), and forgets it.
 */
s32 StateManager_TakeRefusedEntry();
/** Writes the state's log name into `str` (at least 32 bytes) and answers it. */
char* State_GetGameStateStr(s32 state, char* str);

extern ProcessManager g_processManager;

void ProcessManager_Create();
void ProcessManager_Init();
/** Appends an entry, calling `init` at once; the entry past the last slot is refused. */
void ProcessManager_Add(const char* name, ProcessFn init, ProcessFn update, ProcessFn render, u32 flags);
void ProcessManager_Release(const char* name);
/** The update pass: every entry, or only those flagged PROCESS_ACTIVE when `activeOnly`. */
void ProcessManager_Heartbeat(s32 activeOnly);
/** The render pass: every entry with a render function, or only the flagged ones unless `all`. */
void ProcessManager_Render(s32 all);
/** One whole frame of a state: timed, every process updated and drawn (views prepared first when asked). */
void ProcessManager_RunFrame(bool views);
