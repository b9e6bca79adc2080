// progression.h -- the progression scripts of the "mcp" pack (levels, their
// opening steps, loading interface, world and closing sequences) and the
// progression manager's own state. The records are read in place from pack
// data; every pointer field is a 32-bit handle, 0 for none.
#pragma once

#include "common.h"

struct ProgLevel;
struct ProgSequence;

/** A step of a level's opening or of a closing sequence. */
struct ProgStep {
    u8 type; // PROG_STEP_*
    u8 pad[3];
    u32 data; // movie: handle of the movie list text; interface: handle of a ProgPack
};
static_assert(sizeof(ProgStep) == 8 && offsetof(ProgStep, data) == 4);

constexpr u8 PROG_STEP_MOVIE = 0;
constexpr u8 PROG_STEP_INTERFACE = 1;

/** An interface pack: its file and the pack's id there, which is also its script's id. */
struct ProgPack {
    H32<char> name; // the pack file name
    s32 id;
};
static_assert(sizeof(ProgPack) == 8 && offsetof(ProgPack, id) == 4);

/** A closing sequence: its steps, then how many levels the script moves on (0 replays). */
struct ProgSequence {
    u32 count;
    H32<ProgStep> steps; // [count]
    u16 advance;
    u8 pad[2];
};
static_assert(sizeof(ProgSequence) == 12 && offsetof(ProgSequence, steps) == 4 &&
              offsetof(ProgSequence, advance) == 8);

struct ProgSeqList {
    u32 count;
    H32<ProgSequence> seqs; // [count]
};
static_assert(sizeof(ProgSeqList) == 8 && offsetof(ProgSeqList, seqs) == 4);

struct ProgLevel {
    u32 count;  // opening steps
    H32<ProgStep> steps; // [count]
    H32<ProgPack> pack;  // the loading interface's; 0 for none
    H32<char> world;     // the world pack's name
    ProgSeqList win;
    ProgSeqList lose;
};
static_assert(sizeof(ProgLevel) == 32 && offsetof(ProgLevel, steps) == 4 && offsetof(ProgLevel, pack) == 8 &&
              offsetof(ProgLevel, world) == 12 && offsetof(ProgLevel, win) == 16 && offsetof(ProgLevel, lose) == 24);

struct ProgScript {
    s32 count;  // levels
    H32<ProgLevel> levels; // [count]
};
static_assert(sizeof(ProgScript) == 8 && offsetof(ProgScript, levels) == 4);

// ---------------------------------------------------------------------------
// The progression manager (state 11).

constexpr s32 PROG_PHASE_STEPS = 0;   // the level's opening steps
constexpr s32 PROG_PHASE_LOADING = 1; // loading the level's world
constexpr s32 PROG_PHASE_CLOSING = 2; // the closing sequence after the level ended

constexpr s32 PROG_END_WON = 4;

struct GameProgressionState {
    H32<ProgScript> script; // the running one; 0 for none
    s32 phase;      // PROG_PHASE_*; any other value idles the state
    s32 index;      // level within the script
    u32 step;       // step within the opening steps or the closing sequence
    s8 loaded;      // 1 while an interface this state started is up
    u8 pad[3];
    s32 worldState; // last answer of LoadWorldProcess; 7 once loaded
};

struct GameProgressionEndState {
    s32 kind;     // PROG_END_WON, anything else lost
    s32 sequence; // closing sequence within the matching list
};

extern GameProgressionState g_GameProgressionState;
extern GameProgressionEndState g_GameProgressionEndState;
extern s32 g_GameProgressionID;
extern u8 g_bRestartCurrentLevel;
extern u8 g_bLoadingDemoLand;
extern s32 loadingInterfaceID;

s32 StateProgressionManager_Init(s32 prevState);
s32 StateProgressionManager_Heartbeat();
s32 StateProgressionManager_Shutdown(s32 next);
void StateProgressionManager_SetProgressionID(s32 id, s32 subID);
void StateProgressionManager_GetProgressionID(s32* id, s32* subID);
void StateProgressionManager_RestartCurrentLevel();
/** data[0]: the end kind (4 won); data[1]: the closing sequence. Always 1. */
s32 ActionEndLevel(s32* data);
