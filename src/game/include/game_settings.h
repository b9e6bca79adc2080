// game_settings.h -- the numbered code variables, the general settings, the
// running game's unlock record, the master control record and the save file.
#pragma once

#include <cstddef>

#include "common.h"
#include "services.h"

struct CodeVariables {
    s32 playerVehicle[4];
    s32 playerItem[4];
    s32 controllerState[4];
    s32 currentRound;
    s32 playerWins[4];
    s32 playerStuntPoints[4];
    s32 playerKills[4];
    s8 playerWinner[4];
    f32 scriptVars[30];
    s32 pauseInput;
    s8 roundCheckEnabled;
    s32 versusMode;
    s32 versusRoundTime;   // the set value times 300,000
    s32 versusKillTarget;
    s32 versusPointTarget; // the set value times 1,000
    s32 versusNumRounds;
    s8 versusUseWins;
    s32 numCars;
    s32 itemIDMode;
    s8 vsItemRespawn;
    s8 roundsComplete;
    s8 demoMode;
    s8 jettisonWildCards;
    s8 pauseEnabled;
    u32 device;     // card slot: 1 A, 2 B
    s32 fileIndex;  // save slot 1-8
    s8 mcResults[3]; // last save, load, format or delete: 1 success
    s8 bOverwritingFile;
    s8 blockReset;
    s32 currentMission;
    u8 cheatsEnabled[12];
};
extern CodeVariables g_codeVariables;

struct AudioSettings {
    u8 sfxVolume;
    u8 musicVolume;
    u8 speakerMode;
    u8 handling; // 0 normal, 2 the alternative handling
};
static_assert(sizeof(AudioSettings) == 4);

struct ControllerSettings {
    u8 forceFeedback;
    u8 configuration; // index into the control bindings
    u8 binding[16];   // stick mode, substick mode, 14 keys
};
static_assert(sizeof(ControllerSettings) == 18);

struct SaveSlotInfo {
    u8 valid;
    char name[11];
    s32 year;
    s32 month;
    s32 day;
    u32 hour;
    s32 minute;
};
static_assert(sizeof(SaveSlotInfo) == 32);
static_assert(offsetof(SaveSlotInfo, year) == 12 && offsetof(SaveSlotInfo, minute) == 28);

struct GeneralGameSettings {
    s32 difficulty;
    AudioSettings audio;
    ControllerSettings controllers[4];
    SaveSlotInfo slots[8];
};
static_assert(sizeof(GeneralGameSettings) == 336);
static_assert(offsetof(GeneralGameSettings, audio) == 4 && offsetof(GeneralGameSettings, controllers) == 8 &&
              offsetof(GeneralGameSettings, slots) == 80);
extern GeneralGameSettings g_generalGameSettings;

struct FennRacerGameData {
    s8 cars[33];
    s8 tracks[57];
    u8 reserved[57];
    s8 items[12];
    s8 cheats[11];
    s8 extras[5];
    u8 reserved2;
    u16 miscValues[30];
    s32 vehicle;
    s32 item;
};
static_assert(sizeof(FennRacerGameData) == 244);
static_assert(offsetof(FennRacerGameData, items) == 147 && offsetof(FennRacerGameData, cheats) == 159 &&
              offsetof(FennRacerGameData, extras) == 170 && offsetof(FennRacerGameData, miscValues) == 176 &&
              offsetof(FennRacerGameData, vehicle) == 236 && offsetof(FennRacerGameData, item) == 240);

struct GOutpostGameData {
    s8 cars[20];
    s8 missions[10];
    s8 cheats[11];
    s8 extras[5];
    u16 miscValues[30];
    u8 reserved[2];
    s32 progressionID;
    s32 progression;
    s8 bValid;
    u8 reserved2[3];
    u8 playerStats[56];
    s32 actions[500];
    f32 timerTime[50];
    u8 timerMode[50][2];
    f32 variableValue[50];
    u8 variableMode[50][2];
    u8 creatureMode[200];
    u8 itemMode[1000];
    u8 instanceMode[2000];
    u8 pathEnabled[500];
    u8 carMode[50];
    u8 reserved3[2];
    f32 carPos[50][3];
    f32 carHealth[50];
    u8 carSpawned[50];
    u8 reserved4[2];
    s32 vehicle;
    s32 item;
};
static_assert(sizeof(GOutpostGameData) == 7388);
static_assert(offsetof(GOutpostGameData, miscValues) == 46 && offsetof(GOutpostGameData, progressionID) == 108 &&
              offsetof(GOutpostGameData, bValid) == 116 && offsetof(GOutpostGameData, playerStats) == 120 &&
              offsetof(GOutpostGameData, actions) == 176 && offsetof(GOutpostGameData, timerTime) == 2176 &&
              offsetof(GOutpostGameData, variableValue) == 2476 && offsetof(GOutpostGameData, creatureMode) == 2776 &&
              offsetof(GOutpostGameData, itemMode) == 2976 && offsetof(GOutpostGameData, instanceMode) == 3976 &&
              offsetof(GOutpostGameData, pathEnabled) == 5976 && offsetof(GOutpostGameData, carMode) == 6476 &&
              offsetof(GOutpostGameData, carPos) == 6528 && offsetof(GOutpostGameData, carHealth) == 7128 &&
              offsetof(GOutpostGameData, carSpawned) == 7328 && offsetof(GOutpostGameData, vehicle) == 7380);
extern FennRacerGameData g_FennRacerGameData;
extern GOutpostGameData g_GOutpostGameData;

/** One start-up step of the master control record. */
struct MCPStep {
    u8 type; // 0 movie, 1 memory-card data, 4 interface
    u8 pad[3];
    H32<char> movie; // a comma-separated movie list
    H32<u32> pack;   // a pack reference: name handle, id
};
static_assert(sizeof(MCPStep) == 12);

/** The demo loop's record that the master control record names. */
struct MCPDemo {
    u8 bRandom;
    u8 reserved[3];
    u32 time;   // ms the demo plays
    H32<u32> script; // the demo progression list: a count, then the progressions
};
static_assert(sizeof(MCPDemo) == 12);

/** The master control record: script 0 of the "mcp" pack. */
struct MCP {
    u8 skipWorldPacks;
    u8 gameType;
    u8 reserved[2];
    u32 menuName;
    u32 carsPack;
    u32 itemsPack;
    u32 sharePack;
    u32 envmapX;
    u32 envmapY;
    u8 reserved2[8];
    H32<MCPDemo> demo;
    s32 menuFile;
    u32 numSteps;
    H32<MCPStep> steps; // [numSteps]
    u32 numScripts;
    u32 scripts;
    u32 numBindings;
    u32 bindings;
};
static_assert(sizeof(MCP) == 68);
static_assert(offsetof(MCP, demo) == 36 && offsetof(MCP, menuFile) == 40 && offsetof(MCP, numSteps) == 44 &&
              offsetof(MCP, bindings) == 64);

/** The save file's header; the general settings and the eight slots' game data follow. */
struct SaveFileHeader {
    u32 magic;    // 4
    u32 version;  // bytes the checksum covers, from offset 12
    s32 checksum;
};
static_assert(sizeof(SaveFileHeader) == 12);
constexpr u32 SAVE_MAGIC = 4;
constexpr u32 SAVE_SETTINGS_OFFSET = 12;
constexpr u32 SAVE_GAME_DATA_OFFSET = 348;
constexpr u32 SAVE_FK_SIZE = 2300;
constexpr u32 SAVE_GOP_SIZE = 59452;

// Settings and code variables.
void GameSetting_Init();
MCP* GameSettings_GetMCP();
/** Forgets the record found (or not found) so far: the next look-up reads the data folder's "mcp" again. */
void GameSettings_ForgetMCP();
s32 GameSettings_GetGameType();
u32 GameSettings_GetCodeVariable(s32 number, u32 argument);
void GameSettings_SetCodeVariable(s32 number, u32 argument, u32 value);
u8 GameSettings_IsCheatEnabled(s32 cheat);
/** Whether the title screen's demo loop is playing (code variable 408). */
bool GameSettings_DemoMode();
/** The item pack id to load for an item id: item 3 turns into 77 when cheat 8 is on in game type 0. */
u32 GameSettings_ItemRule(u32 id);
void GameSettings_ResetGame();
void GameSettings_SetDefaultControllerState();
void GameSettings_ResetPlayerVehicleItem();
void GameSettings_ResetControllerConfig(s32 player);
s32 GameSettings_GetDifficulty();
s32 GameSettings_GetNumOfPlayers();
ControllerSettings* GameSettings_GetControllerSettings(s32 player);
AudioSettings* GameSettings_GetAudioSettings();
void GameSettings_ApplyDefaultGameData();
s32 GameSettings_PortHandling();
void GameSettings_GameBoyConnected();
void GameSettings_PortOnlineBegin();
void GameSettings_PortOnlineEnd();
/** The active game type's unlock record and the buffer that holds a whole save file of that type. */
extern u8 g_bGameSettingsInitialized;
extern void* g_pGameData;
extern u8* g_pSavedGameData;

// The save file.
s32 GameSettings_GetMemoryCardStatus(s32 device, u8 bForce);
s32 GameSettings_GetDefaultMemoryCardStatus(u32* device, u8 bForce);
const char* GameSettings_GetActiveMemoryCardFileName(u8 bNoDefault, s32 index, const char* defaultName);
const char* GameSettings_GetActiveMemoryCardLevelDetails();
void GameSettings_GetSaveGameName(s32 letters[10]);
void GameSettings_SetSaveGameName(const s32 letters[10]);
void GameSettings_DetermineIfOverwritingFile();
s32 GameSettings_SaveGame();
s32 GameSettings_SaveGeneralGameData();
s32 GameSettings_LoadGame();
s32 GameSettings_LoadDefaultMemoryCardData();
s32 GameSettings_FormatMemoryCard();
s32 GameSettings_DeleteGameFile();
void GameSettings_PortAutoSave();
void GameSettings_PortAutoLoad(s32 device);
/** Brings the game data up to date before a save: the progression, and for game type 1 the running level. */
void GameSettings_GatherGameData();
/** Puts a game type 1 save's level snapshot back into the loaded world; play's start runs it. */
void GameSettings_RestoreGameData();
/** Puts the snapshot's score block back into the only human player. */
void GameSettings_RestorePlayerStats();
void GameSettings_GetLoadedProgression(s32* progressionID, s32* step);
/** Marks a new unlock so that the main loop autosaves it. */
void GameSettings_PortNoteUnlock(s32 number, u32 argument, u32 value);
extern u8 g_bRefreshMC;
extern u8 g_bRefreshMC_FileList;
extern u8 g_bRefreshMC_FileInfo;
extern char g_saveFileName[11];
extern s32 g_saveFileCheckSum;
/** The save file's name, checksum size and slot size of the running game type. */
const GameInfo& GameSettings_Info();
