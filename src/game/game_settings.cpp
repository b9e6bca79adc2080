// game_settings.cpp -- code variables, the general settings, the game data of
// both game types, cheats and the master control record.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <optional>

#include "data_pack.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "gfx_config.h"
#include "port_content.h"
#include "sdk_dvd.h"
#include "sdk_os.h"
#include "state.h"
#include "components.h"

// Holds the numbered variables that scripts read and write, with the settings and game data behind
// them. A get or a set first deals with the special number ranges and with online players 5 to 8,
// then makes sure the defaults are in place, and passes the rest to a table function picked by the
// hundreds of the number. The master control record is loaded on first use, and its game type
// decides which of the two game data blocks is used. Changes to sound and controller settings are
// applied at once.
CodeVariables g_codeVariables;
GeneralGameSettings g_generalGameSettings;
FennRacerGameData g_FennRacerGameData;
GOutpostGameData g_GOutpostGameData;
void* g_pGameData;
u8* g_pSavedGameData;
u8 g_bGameSettingsInitialized;

namespace {

alignas(8) u8 g_FKsavedGameData[SAVE_FK_SIZE];
alignas(8) u8 g_GOPsavedGameData[SAVE_GOP_SIZE];

GameInfo g_gameInfo[2];
// Answered by GameSettings_Info while there is no master control record.
GameInfo s_noMcpInfo;

// The handles of the information texts exist before main, as the file layer is
// told about them before anything else runs.
struct GameSettings_InitGameInfo {
    GameSettings_InitGameInfo()
    {
        const char* rows[3][5] = {
            {"Fenn Racer(TM)   Skarn Dash", "FennRacer.elf", "zolt", "zolt", "fk.ico"},
            {"Glacier Out Post", "SLUS_001.00", "GlacierOutpost", "GlacierOutpost", "gop.ico"},
            {"Quillmark Engine", "SLUS_001.00", "SavesFolder", "saveFile", "jv.ico"},
        };
        // The first two rows are indexed by game type, so their order must match the type numbers.
        // Version and data size are not known yet; GameSetting_Init fills them in.
        GameInfo* out[3] = {&g_gameInfo[0], &g_gameInfo[1], &s_noMcpInfo};
        for (int i = 0; i < 3; i++) {
            out[i]->name = Port_PtrToHandle(rows[i][0]);
            out[i]->id = Port_PtrToHandle(rows[i][1]);
            out[i]->title = Port_PtrToHandle(rows[i][2]);
            out[i]->fileName = Port_PtrToHandle(rows[i][3]);
            out[i]->icon = Port_PtrToHandle(rows[i][4]);
        }
    }
} s_initGameInfo;

// Marks that the load was attempted, not that it worked: with s_mcp null it means there is no
// record to be had.
bool s_mcpTried;
MCP* s_mcp;
s32 s_mcpSlot = -1;
u8* s_mcpBase; // the block the record lies in, to see that the slot still holds it
s32 s_portExtraPorts[4][6]; // players 5-8: vehicle, item, wins, stunt points, kills, winner
FennRacerGameData s_portOnlineSaved;
// Two bits for each of 1024 numbers, one for reads and one for writes: 2048 bits fill 256 of the
// 257 bytes.
u8 s_logged[1024 / 8 * 2 + 1];
u8 s_loggedCheat;

enum { EXTRA_VEHICLE, EXTRA_ITEM, EXTRA_WINS, EXTRA_STUNT, EXTRA_KILLS, EXTRA_WINNER };

// Without a master control record the game counts as type 0.
s32 GameType()
{
    MCP* mcp = GameSettings_GetMCP();
    return mcp ? mcp->gameType : 0;
}

// Lets a script use a variable before anything has run the init: the first call sets the defaults,
// later ones find the flag set.
void EnsureInit()
{
    GameSettings_GetMCP();
    if (!g_bGameSettingsInitialized)
        GameSetting_Init();
}

// Out-of-table arguments are reported once per variable and direction, so a
// script that polls every frame does not flood the log.
void PastTable(s32 number, bool set, u32 argument)
{
    // Writing 201 gives bit 201 * 2 + 1 = 403, which is bit 3 of byte 50. Numbers 1024 apart share
    // a bit, so the mask keeps the index in range at the price of a message now and then.
    const u32 bit = (u32(number) & 1023) * 2 + (set ? 1 : 0);
    if (s_logged[bit / 8] & (1 << (bit % 8)))
        return;
    s_logged[bit / 8] |= u8(1 << (bit % 8));
    Port_Log("codevar: %s 0x%X with argument %u, past its table: %s\n", set ? "set" : "get", u32(number), argument,
             set ? "ignored" : "0");
}

s8* Cheats()
{
    return GameType() == 1 ? g_GOutpostGameData.cheats : g_FennRacerGameData.cheats;
}
s8* Extras()
{
    return GameType() == 1 ? g_GOutpostGameData.extras : g_FennRacerGameData.extras;
}
u16* MiscValues()
{
    return GameType() == 1 ? g_GOutpostGameData.miscValues : g_FennRacerGameData.miscValues;
}
s32* GameDataVehicle()
{
    return GameType() == 1 ? &g_GOutpostGameData.vehicle : &g_FennRacerGameData.vehicle;
}
s32* GameDataItem()
{
    return GameType() == 1 ? &g_GOutpostGameData.item : &g_FennRacerGameData.item;
}

bool OnlineMenus() { return Port_OnlineActive() && StateManager_CurrState() != STATE_GAME_PLAY; }

// Script variables are floats that scripts may push past any integer. Values
// stored from an unsigned word above the signed range read back as that word.
u32 ScriptVarWord(f32 v)
{
    // 2147483648 is 2 to the power 31, the first value a signed word cannot hold. -5.0 takes the
    // signed way and reads as 4294967291, while 3000000000.0 takes the unsigned one.
    return v < 2147483648.0f ? u32(Port_FloatToInt<s32>(v)) : Port_FloatToInt<u32>(v);
}

bool IsPlayer(u32 argument) { return argument >= 1 && argument <= 4; }
bool IsOnlinePlayer(u32 argument) { return Port_OnlineActive() && argument >= 5 && argument <= 8; }

s8 Flag(u32 value) { return value ? 1 : 0; }

// The unlock state of car, track or item `argument`; T1 has its own arrays.
u32 GetUnlock(s32 number, u32 argument, s32 cheat, s32 kind)
{
    const s32 type = GameType();
    // The kind's cheat, or being online outside of play, opens everything at once, except for
    // reserved content in game type 0. This comes before any range check, so even an argument past
    // the table gets an answer.
    if (GameSettings_IsCheatEnabled(cheat) || OnlineMenus()) {
        if (type == 0)
            return Port_ContentReserved(kind, argument) ? 0 : 1;
        return 1;
    }
    if (type == 0) {
        if (argument < Port_ContentCount(kind))
            return Port_ContentUnlocked(kind, argument);
    } else if (kind == 0 && argument < 20) {
        return u32(g_GOutpostGameData.cars[argument]);
    } else if (kind == 1 && argument < 10) {
        // The other game keeps plain arrays of 20 cars and 10 missions, and has no items to
        // unlock, so kind 2 reads as 0 without a message.
        return u32(g_GOutpostGameData.missions[argument]);
    } else if (kind == 2) {
        return 0;
    }
    PastTable(number, false, argument);
    return 0;
}

// An argument past the table is dropped without a message, unlike in GetUnlock. Any value but 0 is
// stored as 1.
void SetUnlock(s32 number, u32 argument, u32 value, s32 kind)
{
    const s32 type = GameType();
    if (type == 0) {
        if (argument < Port_ContentCount(kind))
            Port_ContentSetUnlocked(kind, argument, Flag(value));
    } else if (type == 1 && kind == 0 && argument < 20) {
        g_GOutpostGameData.cars[argument] = Flag(value);
    } else if (type == 1 && kind == 1 && argument < 10) {
        g_GOutpostGameData.missions[argument] = Flag(value);
    }
    (void)number;
}

// The highest unlocked track of [low, high], counted from low; 0 when none.
u32 HighestTrack(s32 low, s32 high)
{
    // Searching from the top makes the first hit the answer: in 5 to 18, with 5 and 7 unlocked, it
    // is 2. If only the lowest track is open the answer is 0, the same as for none.
    for (s32 t = high; t >= low; t--)
        if (g_FennRacerGameData.tracks[t])
            return u32(t - low);
    return 0;
}

// The player playing on that port, if any.
const Player* PlayerOfPort(u32 port)
{
    // The list ends at its first empty entry, and the first player with that port is the answer.
    for (u32 i = 0; const Player* player = PlayerManager_GetPlayerByIndex(i); i++)
        if (player->port == s32(port))
            return player;
    return nullptr;
}

/** A table's answer, or none when the argument is past its range. */
using TableAnswer = std::optional<u32>;
// Kept apart from an answer of 0: GetTable reports this one in the log before it returns 0.
constexpr std::nullopt_t kPast = std::nullopt;

/** Unlocks, cheats and extras (100s). */
TableAnswer UnlockValue(s32 number, u32 a)
{
    CodeVariables& cv = g_codeVariables;
    switch (number) {
    // The last two arguments are the cheat that opens the whole kind and the kind itself. They do
    // not run in step: cheat 3 opens the tracks and cheat 2 the items.
    case 100: return GetUnlock(number, a, 1, 0);
    case 101: return GetUnlock(number, a, 3, 1);
    case 102: return GetUnlock(number, a, 2, 2);
    case 104:
        if (a > 4) return kPast;
        return GameSettings_IsCheatEnabled(4) ? 1 : u32(Extras()[a]);
    case 105: return GameSettings_IsCheatEnabled(9);
    case 106:
        if (a > 10) return kPast;
        // Entry 10 stands for all of them: once it is set, each argument from 0 to 10 reads as 1.
        return (Cheats()[a] || Cheats()[10]) ? 1 : 0;
    case 107:
        if (a > 11) return kPast;
        return GameSettings_IsCheatEnabled(s32(a));
    case 108:
        if (a > 11) return kPast;
        // 107 answers whether the cheat counts as on, with the overrides of
        // GameSettings_IsCheatEnabled; this one answers the byte as it was stored.
        return cv.cheatsEnabled[a];
    default: return 0u;
    }
}

/** The settings and each player's controller, car and item (200s). */
TableAnswer SetupValue(s32 number, u32 a)
{
    CodeVariables& cv = g_codeVariables;
    GeneralGameSettings& gs = g_generalGameSettings;
    // With argument 0 this wraps to 4294967295, so each case has to check the argument before it
    // uses p as an index.
    const u32 p = a - 1;
    switch (number) {
    case 200: return u32(gs.difficulty);
    case 201:
        if (!IsPlayer(a)) return kPast;
        if (Input_GetContollersPluggedIn() & (1u << p))
            return u32(cv.controllerState[p]);
        // Reading this variable can change state: for a controller that is not plugged in, the
        // player's vehicle choice is dropped and the controller state goes back to its default of
        // 1.
        cv.playerVehicle[p] = -1;
        cv.controllerState[p] = 1;
        return 0;
    case 202:
        if (a > 29) return kPast;
        return MiscValues()[a];
    case 203:
        // During play the car comes from the start tile of the player on that port, whichever port
        // it is. Only without such a tile do the stored choices below count.
        if (g_pStateManager && StateManager_CurrState() == STATE_GAME_PLAY) {
            const Player* player = PlayerOfPort(a);
            const TileCar* tile = player ? Port_Resolve<TileCar>(player->tileCar) : nullptr;
            if (tile)
                return tile->vehicle;
        }
        if (IsOnlinePlayer(a))
            return u32(s_portExtraPorts[a - 5][EXTRA_VEHICLE]);
        // Player 1's choice lives in the game data as well, and outside versus mode that copy is
        // the one that counts.
        if (a == 1)
            return u32(cv.versusMode != 0 ? cv.playerVehicle[0] : *GameDataVehicle());
        if (!IsPlayer(a)) return kPast;
        return u32(cv.playerVehicle[p]);
    case 204:
        if (!IsPlayer(a)) return kPast;
        return u32(cv.playerItem[p]);
    case 205: {
        u32 n = 0;
        // -1 marks a player without a vehicle, so this counts the players who have chosen one.
        for (s32 v : cv.playerVehicle)
            n += v != -1;
        return n;
    }
    case 206:
        if (!IsPlayer(a)) return kPast;
        return gs.controllers[p].configuration;
    case 207: return gs.audio.musicVolume;
    case 208: return gs.audio.sfxVolume;
    case 209:
        if (!IsPlayer(a)) return kPast;
        return gs.controllers[p].forceFeedback;
    case 210:
        if (!IsPlayer(a)) return kPast;
        return cv.playerVehicle[p] != -1 ? 1 : 0;
    case 211: {
        const u32 plugged = Input_GetContollersPluggedIn();
        u32 n = 0;
        for (u32 i = 0; i < 4; i++)
            n += (plugged >> i) & 1;
        return n;
    }
    case 212: {
        const u32 plugged = Input_GetContollersPluggedIn();
        for (u32 i = 0; const Player* player = PlayerManager_GetPlayerByIndex(i); i++) {
            // Finds the first human player whose controller has been pulled. The number is counted
            // from 1, so device 0 answers 1 and 0 is left to mean that nobody is affected. The
            // range check keeps the shift within the word.
            if (Player_IsHuman(player) && player->device >= 0 && player->device < 32 && !(plugged & (1u << player->device)))
                return u32(player->device + 1);
        }
        return 0;
    }
    case 213: return u32(cv.pauseInput);
    case 214: return gs.audio.speakerMode;
    default: return 0u;
    }
}

/** The versus setup (300s). */
TableAnswer VersusValue(s32 number, u32 a)
{
    CodeVariables& cv = g_codeVariables;
    switch (number) {
    case 300: return u32(cv.roundCheckEnabled);
    case 301: return u32(cv.versusMode);
    case 302: return u32(cv.versusRoundTime);
    case 303: return u32(cv.versusKillTarget);
    case 304: return u32(cv.versusPointTarget);
    case 305: return u32(cv.versusNumRounds);
    case 306: return u32(cv.versusUseWins);
    case 307: return u32(cv.numCars);
    case 308: return u32(cv.itemIDMode);
    case 309: return u32(cv.jettisonWildCards);
    case 310: return u32(cv.vsItemRespawn);
    default: return 0u;
    }
}

/** The round and its players' results (400s). */
TableAnswer RoundValue(s32 number, u32 a)
{
    CodeVariables& cv = g_codeVariables;
    const u32 p = a - 1;
    switch (number) {
    case 400: return u32(cv.currentRound);
    case 401:
        if (!IsPlayer(a)) return kPast;
        return u32(cv.playerWins[p]);
    case 402:
        if (!IsPlayer(a)) return kPast;
        return u32(cv.playerStuntPoints[p]);
    case 403:
        if (!IsPlayer(a)) return kPast;
        return u32(cv.playerKills[p]);
    case 404:
        if (!IsPlayer(a)) return kPast;
        return u32(cv.playerWinner[p]);
    case 405:
        if (GameType() != 0) return 0;
        // 13 is 18 - 5, the answer for the last track of the range, so the cheat gives the same as
        // having it unlocked. Variable 409 does this with 56 - 39 = 17.
        return GameSettings_IsCheatEnabled(3) ? 13 : HighestTrack(5, 18);
    case 406: {
        const Player* player = PlayerOfPort(a);
        // A human answers the port, a computer player 5, and a port nobody holds 0.
        return player ? (Player_IsHuman(player) ? u32(player->port) : 5) : 0;
    }
    case 407: return u32(cv.roundsComplete);
    case 408: return u32(cv.demoMode);
    case 409:
        if (GameType() != 0) return 0;
        return GameSettings_IsCheatEnabled(3) ? 17 : HighestTrack(39, 56);
    case 410: {
        u32 n = 0;
        for (u32 i = 0; const WorldObjective* o = World_GetObjective(i); i++) {
            const WorldObjectiveInfo* info = o->info.get();
            n += info && info->mode == 23;
        }
        return n;
    }
    case 411: return u32(cv.pauseEnabled);
    case 412:
        if (a > 29) return kPast;
        return ScriptVarWord(cv.scriptVars[a]);
    default: return 0u;
    }
}

/** The memory card (500s). */
TableAnswer CardValue(s32 number, u32 a)
{
    CodeVariables& cv = g_codeVariables;
    switch (number) {
    case 500: {
        u32 device = 0;
        // 500 and 501 make the same call: this one answers the status, the next one the device the
        // call wrote.
        return u32(GameSettings_GetDefaultMemoryCardStatus(&device, 0));
    }
    case 501: {
        u32 device = 0;
        GameSettings_GetDefaultMemoryCardStatus(&device, 0);
        return device;
    }
    case 502: return u32(GameSettings_GetMemoryCardStatus(s32(a), 0));
    case 503: return cv.device;
    case 504: return u32(cv.fileIndex);
    case 505: return u32(cv.mcResults[0]);
    case 506: return u32(cv.mcResults[1]);
    case 507: return u32(cv.bOverwritingFile);
    case 508: return u32(cv.currentMission);
    case 509: return u32(cv.mcResults[2]);
    case 510: return u32(cv.blockReset);
    default: return 0u;
    }
}

/** The data's release (600s). */
TableAnswer ReleaseValue(s32 number, u32 a)
{
    switch (number) {
    case 600: {
        const int release = Port_DataRelease();
        // Release 1 reads as 0, release 2 as 1 and anything else as 2.
        return release == 1 ? 0 : release == 2 ? 1 : 2;
    }
    case 601: return 1;
    default: return 0u;
    }
}

u32 GetTable(s32 number, u32 a)
{
    // The order of the functions must follow the hundreds: 305 / 100 - 1 = 2 picks VersusValue.
    // The range check below keeps the index between 0 and 5.
    static TableAnswer (*const kFamilies[])(s32, u32) = {UnlockValue, SetupValue, VersusValue,
                                                         RoundValue,  CardValue,  ReleaseValue};
    if (number < 100 || number >= 700)
        return 0;
    const TableAnswer v = kFamilies[number / 100 - 1](number, a);
    if (v)
        return *v;
    PastTable(number, false, a);
    return 0;
}

/** Unlocks, cheats and extras (100s). False when the argument is past the table. */
bool SetUnlockValue(s32 number, u32 a, u32 v)
{
    CodeVariables& cv = g_codeVariables;
    switch (number) {
    case 100: SetUnlock(number, a, v, 0); return true;
    case 101: SetUnlock(number, a, v, 1); return true;
    case 102:
        // The other game has no items, so the write is ignored there.
        if (GameType() == 0)
            SetUnlock(number, a, v, 2);
        return true;
    case 104:
        if (a <= 4) Extras()[a] = Flag(v);
        return true;
    case 105: Cheats()[9] = Flag(v); return true;
    case 106:
        if (a <= 10) Cheats()[a] = Flag(v);
        return true;
    case 107:
        // 107 stores 0 or 1, while 108 stores the low byte of the value as it is.
        if (a <= 10) cv.cheatsEnabled[a] = u8(Flag(v));
        return true;
    case 108:
        if (a <= 10) cv.cheatsEnabled[a] = u8(v);
        return true;
    default: return true;
    }
}

/** The settings and each player's controller, car and item (200s). False when the argument is past the table. */
bool SetSetupValue(s32 number, u32 a, u32 v)
{
    CodeVariables& cv = g_codeVariables;
    GeneralGameSettings& gs = g_generalGameSettings;
    const u32 p = a - 1;
    switch (number) {
    case 200: gs.difficulty = s32(v); return true;
    case 201:
        if (!IsPlayer(a)) return false;
        cv.controllerState[p] = s32(v);
        return true;
    case 202:
        if (a <= 29) MiscValues()[a] = u16(v);
        return true;
    case 203:
        if (!IsPlayer(a)) return false;
        cv.playerVehicle[p] = s32(v);
        // The game data copy must follow, as reading 203 for player 1 outside versus mode answers
        // from there.
        if (a == 1)
            *GameDataVehicle() = s32(v);
        return true;
    case 204:
        if (!IsPlayer(a)) return false;
        cv.playerItem[p] = s32(v);
        if (a == 1)
            *GameDataItem() = s32(v);
        return true;
    case 206:
        if (!IsPlayer(a)) return false;
        gs.controllers[p].configuration = u8(v);
        GameSettings_ApplyDefaultGameData();
        return true;
    case 207:
        // The limit is applied before the value is cut to a byte; the other way round 300 would
        // become 44 instead of 100.
        gs.audio.musicVolume = u8(v < 100 ? v : 100);
        GameSettings_ApplyDefaultGameData();
        return true;
    case 208:
        gs.audio.sfxVolume = u8(v < 100 ? v : 100);
        GameSettings_ApplyDefaultGameData();
        return true;
    case 209:
        if (!IsPlayer(a)) return false;
        gs.controllers[p].forceFeedback = u8(v);
        GameSettings_ApplyDefaultGameData();
        // Switching it on also activates the pad's feedback and sends it an effect at once; 0 is
        // only stored and applied.
        if (v) {
            Input_SetForceFeedbackActive(s32(p), 1);
            Input_SetForceFeedback(s32(p), 0, 1.0f, 5.0f);
        }
        return true;
    case 213: cv.pauseInput = s32(v); return true;
    case 214:
        gs.audio.speakerMode = u8(v < 100 ? v : 100);
        GameSettings_ApplyDefaultGameData();
        return true;
    default: return true;
    }
}

/** The versus setup (300s). False when the argument is past the table. */
bool SetVersusValue(s32 number, u32 a, u32 v)
{
    CodeVariables& cv = g_codeVariables;
    switch (number) {
    case 300: cv.roundCheckEnabled = Flag(v); return true;
    case 301: cv.versusMode = s32(v); return true;
    // Scripts set the time in units of 300000 but read back the product: setting 2 makes the
    // variable 600000. The point target works the same way with 1000.
    case 302: cv.versusRoundTime = s32(v * 300000u); return true;
    case 303: cv.versusKillTarget = s32(v); return true;
    case 304: cv.versusPointTarget = s32(v * 1000u); return true;
    case 305: cv.versusNumRounds = s32(v); return true;
    case 306: cv.versusUseWins = Flag(v); return true;
    case 307: cv.numCars = s32(v); return true;
    case 308: cv.itemIDMode = s32(v); return true;
    case 309: cv.jettisonWildCards = Flag(v); return true;
    case 310: cv.vsItemRespawn = Flag(v); return true;
    default: return true;
    }
}

/** The round and its players' results (400s). False when the argument is past the table. */
bool SetRoundValue(s32 number, u32 a, u32 v)
{
    CodeVariables& cv = g_codeVariables;
    const u32 p = a - 1;
    switch (number) {
    case 400: cv.currentRound = s32(v); return true;
    case 401:
        if (!IsPlayer(a)) return false;
        cv.playerWins[p] = s32(v);
        return true;
    case 402:
        if (!IsPlayer(a)) return false;
        cv.playerStuntPoints[p] = s32(v);
        return true;
    case 403:
        if (!IsPlayer(a)) return false;
        cv.playerKills[p] = s32(v);
        return true;
    case 404:
        if (!IsPlayer(a)) return false;
        cv.playerWinner[p] = Flag(v);
        return true;
    case 407: cv.roundsComplete = Flag(v); return true;
    case 408: cv.demoMode = Flag(v); return true;
    case 411: cv.pauseEnabled = Flag(v); return true;
    case 412:
        // A float holds whole numbers exactly only up to 16777216, so 16777217 reads back as
        // 16777216.
        if (a <= 29) cv.scriptVars[a] = f32(v);
        return true;
    default: return true;
    }
}

/** The memory card (500s). False when the argument is past the table. */
bool SetCardValue(s32 number, u32 a, u32 v)
{
    CodeVariables& cv = g_codeVariables;
    switch (number) {
    case 503: cv.device = v; return true;
    case 504:
        cv.fileIndex = s32(v);
        // The answer for variable 507 depends on the chosen file, so it is worked out again after
        // the index has changed.
        GameSettings_DetermineIfOverwritingFile();
        return true;
    case 510: cv.blockReset = Flag(v); return true;
    default: return true;
    }
}

void SetTable(s32 number, u32 a, u32 v)
{
    // There is no entry for the 600s, which can only be read; the range check therefore stops at
    // 600 here and at 700 in GetTable.
    static bool (*const kFamilies[])(s32, u32, u32) = {SetUnlockValue, SetSetupValue, SetVersusValue, SetRoundValue,
                                                       SetCardValue};
    if (number < 100 || number >= 600)
        return;
    // Only the per-player variables report a write past their table.
    if (!kFamilies[number / 100 - 1](number, a, v))
        PastTable(number, true, a);
}

} // namespace

MCP* GameSettings_GetMCP()
{
    if (s_mcpTried) {
        // Once its pack has been released (at the program's end) the record
        // is gone: answer none rather than a pointer into freed memory.
        if (s_mcp) {
            const StreamingPack* sp = FileStreaming_Slot(u32(s_mcpSlot), 3);
            if (!sp || !sp->used || sp->pack.base.get() != s_mcpBase)
                s_mcp = nullptr;
        }
        return s_mcp;
    }
    // Raised before the load, so that a failed one is not tried again on each later call; those
    // answer null until GameSettings_ForgetMCP.
    s_mcpTried = true;
    const s32 slot = FileStreaming_LoadDataPack("mcp", 3, 0, 0);
    if (slot < 0)
        return nullptr;
    DataPack* pack = FileStreaming_InitializeDataPack(u32(slot), 3, 1);
    if (!pack)
        return nullptr;
    s_mcp = static_cast<MCP*>(DataPack_GetScript(pack, 0));
    // The record is read whole: one that runs past its pack is refused.
    if (s_mcp && !DataPack_HoldsRange(pack, Port_PtrToHandle(s_mcp), sizeof(MCP))) {
        Port_Log("mcp: the master control record runs past its pack; not used");
        s_mcp = nullptr;
    }
    // Slot and base are kept together because a slot can be filled anew: only if the same block
    // still lies in it does the record's pointer hold.
    s_mcpSlot = slot;
    s_mcpBase = pack->base.get();
    // The information rows and save sizes exist for the two known games only;
    // an unknown game type runs as this game.
    if (s_mcp && s_mcp->gameType > 1)
        s_mcp->gameType = 0;
    return s_mcp;
}

// Makes the next GameSettings_GetMCP load the record again. The pack itself is not released here.
void GameSettings_ForgetMCP()
{
    s_mcpTried = false;
    s_mcp = nullptr;
    s_mcpSlot = -1;
    s_mcpBase = nullptr;
}

s32 GameSettings_GetGameType() { return GameType(); }

const GameInfo& GameSettings_Info()
{
    MCP* mcp = GameSettings_GetMCP();
    // Loading turns a game type above 1 into 0, which keeps this index within the two rows.
    return mcp ? g_gameInfo[mcp->gameType] : s_noMcpInfo;
}

void GameSettings_GetGameInfo(GameInfo* out) { *out = GameSettings_Info(); }

void GameSettings_ResetGame()
{
    CodeVariables& cv = g_codeVariables;
    cv.currentRound = 1;
    cv.versusMode = 0;
    // Written straight to the fields, without the factors of the setters: 300000 and 1000 are what
    // setting variables 302 and 304 to 1 would give.
    cv.versusRoundTime = 300000;
    cv.versusKillTarget = 10;
    cv.versusPointTarget = 1000;
    memset(cv.playerWinner, 0, sizeof cv.playerWinner);
    cv.roundCheckEnabled = 0;
    cv.versusNumRounds = 3;
    cv.versusUseWins = 0;
    cv.numCars = 3;
    cv.itemIDMode = 1;
    cv.vsItemRespawn = 1;
    cv.pauseEnabled = 1;
    for (int i = 0; i < 4; i++)
        cv.playerWins[i] = cv.playerStuntPoints[i] = cv.playerKills[i] = 0;
}

void GameSettings_SetDefaultControllerState()
{
    for (s32& s : g_codeVariables.controllerState)
        s = 1;
}

void GameSettings_ResetPlayerVehicleItem()
{
    // -1 means nothing chosen; 0 would count as a vehicle in variables 205 and 210.
    for (int i = 0; i < 4; i++)
        g_codeVariables.playerVehicle[i] = g_codeVariables.playerItem[i] = -1;
}

void GameSettings_ResetControllerConfig(s32 player)
{
    if (player < 1 || player > 4)
        return;
    u8* binding = g_generalGameSettings.controllers[player - 1].binding;
    // Cleared first, so that a missing record or a broken link in the chain below leaves a binding
    // of zeros and not the old one.
    memset(binding, 0, 16);
    MCP* mcp = GameSettings_GetMCP();
    if (!mcp || mcp->numBindings == 0 || !mcp->bindings)
        return;
    // bindings -> first set (array of handles) -> first ControlBinding (name, settings, keys).
    const u32* sets = FileStreaming_PackTable<const u32>(mcp->bindings, mcp->numBindings);
    const u32* set = sets ? FileStreaming_PackTable<const u32>(sets[0]) : nullptr;
    // Three words are asked for because the binding has three; the settings are the second of
    // them.
    const u32* first = set ? FileStreaming_PackTable<const u32>(set[0], 3) : nullptr;
    const u8* settings = first ? FileStreaming_PackTable<const u8>(first[1], 16) : nullptr;
    if (settings)
        memcpy(binding, settings, 16);
}

void GameSetting_Init()
{
    // Raised before anything else, because the init sets code variables itself further down, and
    // those calls come back through EnsureInit: with the flag still 0 they would start the init
    // over and over.
    g_bGameSettingsInitialized = 1;
    CodeVariables& cv = g_codeVariables;
    memset(&cv, 0, sizeof cv);
    cv.device = 1;
    GameSettings_SetDefaultControllerState();
    // Has to follow the memset, which leaves the vehicles and items at 0, a valid choice.
    GameSettings_ResetPlayerVehicleItem();
    GameSettings_ResetGame();

    memset(&g_generalGameSettings, 0, sizeof g_generalGameSettings);
    g_generalGameSettings.audio.speakerMode = u8(OSGetSoundMode());
    g_generalGameSettings.audio.sfxVolume = 100;
    g_generalGameSettings.audio.musicVolume = 100;
    for (s32 port = 1; port <= 4; port++) {
        GameSettings_ResetControllerConfig(port);
        g_generalGameSettings.controllers[port - 1].forceFeedback = 1;
    }

    // Each game type has its own version, save buffer and game data; this branch returns before
    // the content tables are set up, as they serve type 0 only.
    if (GameType() == 1) {
        g_gameInfo[1].version = 59440;
        g_gameInfo[1].gameDataSize = 7388;
        g_pSavedGameData = g_GOPsavedGameData;
        memset(&g_GOutpostGameData, 0, sizeof g_GOutpostGameData);
        g_pGameData = &g_GOutpostGameData;
        g_GOutpostGameData.cars[0] = 1;
        g_GOutpostGameData.missions[0] = 1;
        g_GOutpostGameData.item = 0;
        // Both are needed: entry 10 has to be set in the game data and switched on before
        // GameSettings_IsCheatEnabled reports cheats 1 to 4 as on.
        GameSettings_SetCodeVariable(106, 10, 1);
        GameSettings_SetCodeVariable(107, 10, 1);
        return;
    }
    g_gameInfo[0].version = 2288;
    g_gameInfo[0].gameDataSize = 244;
    g_pSavedGameData = g_FKsavedGameData;
    FennRacerGameData& gd = g_FennRacerGameData;
    memset(&gd, 0, sizeof gd);
    g_pGameData = &gd;
    for (int c = 0; c <= 5; c++)
        gd.cars[c] = 1;
    for (int t : {0, 5, 19, 20, 21, 22, 29, 30, 31, 32, 39})
        gd.tracks[t] = 1;
    gd.items[0] = gd.items[1] = gd.items[2] = 1;
    gd.extras[0] = gd.extras[1] = gd.extras[4] = 1;
    gd.item = 0;
    Port_ContentInit();
    // The starting unlocks must already be in the arrays when they are handed over, because the
    // next call takes the content state from the game data.
    Port_ContentBindGameData(gd.cars, gd.tracks, gd.items);
    Port_ContentFromGameData();
}

bool GameSettings_DemoMode() { return g_codeVariables.demoMode != 0; }

u8 GameSettings_IsCheatEnabled(s32 cheat)
{
    if (Port_AllCheats())
        return 1;
    const s8* cheats = Cheats();
    const u8* on = g_codeVariables.cheatsEnabled;
    // Cheat 9 asks whether any cheat has been unlocked, so it looks at entries 0 to 8 and 10 but
    // not at its own.
    if (cheat == 9) {
        for (int i = 0; i <= 8; i++)
            if (cheats[i])
                return 1;
        return cheats[10] ? 1 : 0;
    }
    // Entry 10 works as a master switch for cheats 1 to 4; the others need their own switch below.
    if (cheat >= 1 && cheat <= 4 && cheats[10] && on[10])
        return 1;
    if (cheat >= 0 && cheat <= 11)
        return on[cheat] ? 1 : 0;
    // One flag serves all arguments, so only the first cheat number past the table is logged. 0x6B
    // is variable 107.
    if (!s_loggedCheat) {
        s_loggedCheat = 1;
        Port_Log("codevar: %s 0x%X with argument %u, past its table: %s\n", "get", 0x6Bu, u32(cheat), "0");
    }
    return 0;
}

u32 GameSettings_GetCodeVariable(s32 number, u32 argument)
{
    // Graphics options are answered by their own layer and need none of the defaults, so they come
    // before EnsureInit.
    if (number >= 4096 && number <= 4101)
        return Port_GfxGet(u32(number));
    if (number == 4112)
        return g_generalGameSettings.audio.handling == 2 ? 1 : 0;
    if (Port_OnlineActive() && argument >= 5 && argument <= 8) {
        // 203 is missing on purpose of order: it goes on to SetupValue, which looks at the
        // player's start tile before it falls back to the extra table.
        const s32* extra = s_portExtraPorts[argument - 5];
        switch (number) {
        case 204: return u32(extra[EXTRA_ITEM]);
        case 401: return u32(extra[EXTRA_WINS]);
        case 402: return u32(extra[EXTRA_STUNT]);
        case 403: return u32(extra[EXTRA_KILLS]);
        case 404: return u32(extra[EXTRA_WINNER]);
        default: break;
        }
    }
    if (number >= 4352 && number <= 4607) {
        // The number carries a first index and the argument a second one: 4355 asks for index 3.
        // The pair becomes a track, which is then handled as variable 101.
        argument = Port_ContentTrackAt(u32(number - 4352), argument);
        number = 101;
    }
    EnsureInit();
    // Arguments 5-10 of 201 name no controller: log once and answer 0.
    return GetTable(number, argument);
}

void GameSettings_SetCodeVariable(s32 number, u32 argument, u32 value)
{
    if (number >= 4096 && number <= 4101) {
        Port_GfxSet(u32(number), value);
        return;
    }
    if (number == 4112) {
        const u8 want = value ? 2 : 0;
        // An unchanged setting stops here; a real change goes on as a write of 1 to misc value 0
        // of the game data.
        if (g_generalGameSettings.audio.handling == want)
            return;
        g_generalGameSettings.audio.handling = want;
        number = 202;
        argument = 0;
        value = 1;
    } else {
        if (Port_OnlineActive() && argument >= 5 && argument <= 8) {
            s32* extra = s_portExtraPorts[argument - 5];
            switch (number) {
            case 203: extra[EXTRA_VEHICLE] = s32(value); return;
            case 204: extra[EXTRA_ITEM] = s32(value); return;
            case 401: extra[EXTRA_WINS] = s32(value); return;
            case 402: extra[EXTRA_STUNT] = s32(value); return;
            case 403: extra[EXTRA_KILLS] = s32(value); return;
            case 404: extra[EXTRA_WINNER] = value ? 1 : 0; return;
            // Other variables of players 5 to 8 go on to the tables.
            default: break;
            }
        }
        if (number >= 4352 && number <= 4607) {
            argument = Port_ContentTrackAt(u32(number - 4352), argument);
            number = 101;
        }
    }
    // Has to run before SetTable: it compares with the stored state to tell a new unlock from a
    // repeated one, and after the write each entry would look unlocked.
    GameSettings_PortNoteUnlock(number, argument, value);
    EnsureInit();
    SetTable(number, argument, value);
}

s32 GameSettings_GetDifficulty() { return g_generalGameSettings.difficulty; }

// In online play only one player counts, however many take part.
s32 GameSettings_GetNumOfPlayers() { return Port_OnlineActive() ? 1 : PlayerManager_PlayerHumanCount(); }

// Players are counted from 1. The pointer leads to the live settings, so a write through it takes
// effect without the setters, and without GameSettings_ApplyDefaultGameData.
ControllerSettings* GameSettings_GetControllerSettings(s32 player)
{
    if (player < 1 || player > 4)
        return nullptr;
    return &g_generalGameSettings.controllers[player - 1];
}

AudioSettings* GameSettings_GetAudioSettings() { return &g_generalGameSettings.audio; }

void GameSettings_ApplyDefaultGameData()
{
    const AudioSettings& a = g_generalGameSettings.audio;
    SetPlayerControls();
    // Scales 0 to 100 up to 0 to 32767: a volume of 50 gives 16383.5, which is cut to 16383.
    SetMusicGVol(u32(f32(a.musicVolume) * 32767.0f / 100.0f));
    SetSFXVol(s32(f32(a.sfxVolume) * 32767.0f / 100.0f));
    SetSpeakerMode(a.speakerMode);
    OSSetSoundMode(a.speakerMode);
}

s32 GameSettings_PortHandling()
{
    // A value in the environment goes before the stored setting. Text that does not start with a
    // number is read as 0.
    const char* env = Port_Env("ZOLT_HANDLING");
    if (env && *env)
        return s32(strtol(env, nullptr, 10));
    return g_generalGameSettings.audio.handling;
}

void GameSettings_GameBoyConnected()
{
    if (GameType() != 0)
        return;
    for (u32 c = 0; c < 3; c++)
        Port_ContentSetUnlocked(0, c, 1);
}

void GameSettings_PortOnlineBegin()
{
    // A full copy, so that whatever an online session unlocks can be undone. The begin and end
    // calls belong in pairs: an end without a begin would bring back an old or empty copy.
    s_portOnlineSaved = g_FennRacerGameData;
    Port_ContentStash(0);
}

extern u8 s_portUnlocked;

void GameSettings_PortOnlineEnd()
{
    g_FennRacerGameData = s_portOnlineSaved;
    // Must follow the restore, as the content state is taken from the game data.
    Port_ContentFromGameData();
    Port_ContentStash(1);
    s_portUnlocked = 0;
}

void GameSettings_PortNoteUnlock(s32 number, u32 argument, u32 value)
{
    // Clearing an entry never counts as an unlock, and neither does a write to any other variable.
    if (!value || (number != 100 && number != 101 && number != 102 && number != 104))
        return;
    EnsureInit();
    bool fresh = false;
    if (GameType() == 0) {
        if (number == 104)
            fresh = argument <= 4 && !g_FennRacerGameData.extras[argument];
        else {
            const s32 kind = number - 100;
            // Counts only if the entry exists and is still locked, so a script that repeats an
            // unlock does not raise the flag again.
            fresh = argument < Port_ContentCount(kind) && !Port_ContentUnlocked(kind, argument);
        }
    } else {
        if (number == 100)
            fresh = argument < 20 && !g_GOutpostGameData.cars[argument];
        else if (number == 101)
            fresh = argument < 10 && !g_GOutpostGameData.missions[argument];
        else if (number == 104)
            fresh = argument <= 4 && !g_GOutpostGameData.extras[argument];
    }
    if (fresh)
        s_portUnlocked = 1;
}

u32 GameSettings_ItemRule(u32 id)
{
    // In game type 0, id 3 becomes 77 while cheat 8 is on; other ids, and id 3 in the other game,
    // come back unchanged.
    if (id == 3 && GameSettings_GetGameType() == 0)
        return GameSettings_IsCheatEnabled(8) ? 77 : 3;
    return id;
}
