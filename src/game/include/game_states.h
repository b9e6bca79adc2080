// game_states.h -- what the game's states offer one another and the level's
// scripts: the game manager's scripts, the title screen's menu and demo loop,
// the movie list, the progression's level ends, the play state's pause and
// exit, the world loader, and the interfaces started during play.
#pragma once

#include "components.h"

struct MCP;

// The game manager (state 12).
struct GameManagerState {
    H32<MCP> mcp; // the master control record; 0 until an entry found one
    s32 unused4; // the current start-up step
};
extern GameManagerState g_GameManagerState;
/** The streaming slot of the running start-up step's interface pack; -1 for none. */
extern s32 g_interfacePackID;
/** A start-up step's interface is running. */
extern u8 g_bInterfacePlaying;
void StateGameManager_InterfaceHandler(IfaceMsg* msg);
/** The progression script of that index (the demo's while a demo plays); 0 for none. */
u32 StateGameManager_GetProgScript(s32 index);
void StateGameManager_RefreshMCPTextures();

// The title screen (state 2) and the movie state (state 3).
/** The menu pack's name, and its id (also its script's id). */
extern const char* g_mainMenuFile;
extern s32 g_mainMenuFileID;
extern DataPack* g_pTitleDataPack;
/** The menu's interface script to start again after the movie it plays. */
extern void* g_pInterfaceScript;
/** The menu started a movie: its interfaces and pack stay for the return. */
extern s8 g_bPlayingFMV;
extern s8 g_clearTextureCache;
/** Handle of the movie list text; 0 for none. */
extern u32 g_moviePlaybackName;
extern u32 g_curMovieIndex;
extern s32 g_returnState;
/** Frames in a row without a skip key. */
extern u8 g_buttonUpCnt;
void StateTitleScreen_SetMenuFile(const char* file, s32 fileID);
void TitleScreen_Interface(IfaceMsg* msg);
void TitleScreen_RunDemoLoop();
/** The difficulty to restore when a demo ends. */
extern s32 g_gameDifficulty;
/** `list`: handle of a comma-separated list of movie names. */
void StateMovie_SetMovieToPlay(u32 list);
/** The next name of the movie list (at most 31 characters); null when the list is done. */
const char* StateMovie_GetNextMovieName();

// The progression manager (state 11).
void StateProgressionManager_SetProgressionID(s32 id, s32 subID);
void StateProgressionManager_GetProgressionID(s32* id, s32* subID);
void StateProgressionManager_RestartCurrentLevel();
/** data[0]: the end kind (4 won); data[1]: the closing sequence. */
s32 ActionEndLevel(s32* data);
extern s32 g_GameProgressionID;
extern u8 g_bLoadingDemoLand;

/** One step of loading the world pack `world` and all it needs: the next step, 7 loaded, 8 failed. */
s32 LoadWorldProcess(char* world, s8 loaded);

// The play state (state 5).
/** Sets g_targetGameState and g_bExitStateGamePlay: play ends towards `state`. */
void ExitStateGamePlay(s32 state);
extern s32 g_targetGameState;
extern u8 g_bExitStateGamePlay;
/** Pauses (1) or resumes (0) play: cameras, sound, force feedback, interfaces, the world. */
void GamePlay_SetPaused(s32 paused);
s32 ActionPauseGame(s32* data);
extern s32 g_gamePlayCallback;
extern s32 g_pauseState;
extern u8 g_bFreezeWorld;
extern u8 g_bRenderWorld;

// Interfaces during play.
void GamePlay_Interface(IfaceMsg* msg);
void GamePlay_PauseOptions_HandleInput(IfaceMsg* msg);
s32 ActionPlayInterfacePack(void* data);
s32 ActionEndInterfacePack(void* data);
s32 TriggerInterfacePackEnd(void* data);
void InterfaceHasEnded(u32 iface);
void InterfaceDataPackRouter(IfaceMsg* msg);
void InterfaceInputAnimator_Initialize();
void InterfaceInputAnimator_Release();
void InterfaceInputAnimator_HeartBeat();
void InterfaceInputAnimator_SetCounter(s32 which, f32 value);
void InterfaceInputAnimator_Count(s32 which, s32 direction, f32 limit);
f32 InterfaceInputAnimator_GetLRCounter();
void InterfaceInputAnimator_SetCallBack(IfaceCallback callBack, const IfaceMsg* data);
void IcefallDropShip(IfaceMsg* msg);
void IcefallDropShipInfo(InterfaceHudInfo* info);
