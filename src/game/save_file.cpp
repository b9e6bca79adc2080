// save_file.cpp -- the save file on the memory card: its status for the menus,
// the list of save slots, saving, loading, autosave and autoload.
#include <cstdio>
#include <cstring>

#include "file_manager.h"
#include "game_settings.h"
#include "port_content.h"
#include "port_hud.h"
#include "port_saves.h"
#include "port_state.h"

// Reads, checks and writes one save file per card through a single buffer, g_pSavedGameData: a
// header, the settings with eight slot labels, then eight blocks of game data. Saving reads the
// file into the buffer, edits it there and writes it back whole. Status 0 (no save in slot 1, but
// saving is possible) and 1 (slot 1 is taken) allow a save; higher values block it.
// GameSettings_SaveGame relies on a checksum recorded beforehand by GameSettings_SetSaveGameName
// or the autosave. It puts the new save in slot 1 and pushes others back.
u8 g_bRefreshMC;
// While set, this also keeps GameSettings_GetMemoryCardStatus from reusing its answer for a card
// that was ready before. GameSettings_GetActiveMemoryCardFileName clears it when it rebuilds the
// list.
u8 g_bRefreshMC_FileList;
u8 g_bRefreshMC_FileInfo;
// Ten characters and a terminator. An empty name tells the autosave that no save has been named
// yet.
char g_saveFileName[11];
// Checksum of the card's file when the name was chosen; -1 equals what CardChecksum answers when
// there is no file to open.
s32 g_saveFileCheckSum = -1;
u8 g_bValidFileName[8];
// A line takes 10 characters of name, 4 spaces, 10 of date, 1 space, 5 of time, 1 space and AM or
// PM: 33 and a terminator, within the 41.
char g_fileNames[8][41];
u8 s_portUnlocked;

namespace {

// Callers receive a pointer to this buffer, so the text lasts until the next call rewrites it.
char s_levelDetails[256];
// Slot, 1 to 8, of the save last loaded or written; 0 while there is none. The autosave reuses it.
s32 s_portSaveIndex;
bool s_autoLoaded;

// 114,688 bytes. It is checked when the card has no save file yet.
constexpr u64 kRoomNeeded = 0x1C000;
constexpr s32 MC_STATUS_DAMAGED = 9; // a save file is there but is not valid

void EnsureSettings()
{
    GameSettings_GetMCP();
    if (!g_bGameSettingsInitialized)
        GameSetting_Init();
}

// Header and settings lie before SAVE_GAME_DATA_OFFSET. The block size depends on the running
// game, so settings must be initialised before the size is used.
u32 SaveSize() { return SAVE_GAME_DATA_OFFSET + 8 * GameSettings_Info().gameDataSize; }
const char* SaveName() { return Port_Resolve<const char>(GameSettings_Info().fileName); }

SaveFileHeader* Header() { return reinterpret_cast<SaveFileHeader*>(g_pSavedGameData); }
GeneralGameSettings* FileSettings()
{
    return reinterpret_cast<GeneralGameSettings*>(g_pSavedGameData + SAVE_SETTINGS_OFFSET);
}
SaveSlotInfo* FileSlots() { return FileSettings()->slots; }
u8* FileGameData(s32 slot) // slot 1-8
{
    // Slots count from 1, so slot 3 starts two blocks in. The labels in FileSlots count from 0,
    // and slot 3 is labelled by entry 2.
    return g_pSavedGameData + SAVE_GAME_DATA_OFFSET + GameSettings_Info().gameDataSize * u32(slot - 1);
}

// A card's settings are outside input: each one is brought into the range the
// menus can set, so a crafted file cannot hand the sound layer a volume above
// full or the controls a configuration the master control record lacks.
void ClampSettings(GeneralGameSettings& gs)
{
    // A difficulty of 7 becomes 3 and one of -2 becomes 0.
    if (gs.difficulty < 0 || gs.difficulty > 3)
        gs.difficulty = gs.difficulty < 0 ? 0 : 3;
    AudioSettings& a = gs.audio;
    a.sfxVolume = a.sfxVolume < 100 ? a.sfxVolume : 100;
    a.musicVolume = a.musicVolume < 100 ? a.musicVolume : 100;
    a.speakerMode = a.speakerMode < 100 ? a.speakerMode : 100;
    if (a.handling != 2)
        a.handling = 0;
    const MCP* mcp = GameSettings_GetMCP();
    // Without a master control record the count is 0, so each controller falls back to
    // configuration 0.
    const u32 configurations = mcp ? mcp->numBindings : 0;
    for (ControllerSettings& c : gs.controllers) {
        c.forceFeedback = c.forceFeedback ? 1 : 0;
        if (c.configuration >= configurations)
            c.configuration = 0;
    }
}

// Reads the card's save file into the save buffer. A read that fails leaves a
// header that cannot validate, so stale bytes are never taken for the file.
bool ReadSaveFile(s32 cardSlot)
{
    EnsureSettings();
    // If the open fails, the buffer still holds whatever was read earlier, perhaps a valid file
    // from the other card. Callers must therefore test this result before SaveFileValid. True
    // means that the file opened, not that its contents are good.
    const s32 h = File_Open(cardSlot + 10, SaveName(), 0, nullptr);
    if (h == -1)
        return false;
    if (!File_Read(h, s32(SaveSize()), g_pSavedGameData))
        memset(Header(), 0, sizeof(SaveFileHeader));
    File_Close(h);
    return true;
}

bool SaveFileValid()
{
    const SaveFileHeader* hdr = Header();
    const u32 version = GameSettings_Info().version;
    // The checksum starts at the settings, leaving out the header that stores it. It is worked out
    // last, once magic and version match.
    return hdr->magic == SAVE_MAGIC && hdr->version == version &&
           hdr->checksum == FileManager_GetChecksum(version, g_pSavedGameData + SAVE_SETTINGS_OFFSET);
}

// What is wrong with the save file in the save buffer, for the player.
const char* WhyInvalid()
{
    // Follows the order of SaveFileValid and blames the checksum when the first two tests pass, so
    // the answer has a meaning just for a file that SaveFileValid rejected.
    const SaveFileHeader* hdr = Header();
    if (hdr->magic != SAVE_MAGIC)
        return "it is not a save of this game";
    if (hdr->version != GameSettings_Info().version)
        return "its size is not this game's";
    return "its data fails its checksum";
}

// A save file on the card that does not read as one: it would block saving
// for good, and no menu says why. It is kept on the card under another name,
// the player is told on screen and in the log, and the game goes on as with
// no save, so that the next save starts a new file. Answers the card's
// status afterwards.
s32 KeepDamagedSave(u32 device)
{
    const char* why = ReadSaveFile(s32(device)) ? WhyInvalid() : "it cannot be read";
    char kept[40] = "";
    const char slot = device == 2 ? 'B' : 'A';
    // When the file cannot be set aside the status stays damaged, which is above 1 and so keeps
    // saves from going ahead.
    if (!File_KeepDamaged(s32(device) + 10, SaveName(), kept, sizeof kept)) {
        Port_Log("memory card: the save %s on card %c is damaged (%s) and could not be set aside: saving stays "
                 "blocked until it is deleted\n",
                 SaveName(), slot, why);
        return MC_STATUS_DAMAGED;
    }
    Port_Log("memory card: the save %s on card %c is damaged (%s); it is kept on the card as %s, and a new save "
             "starts\n",
             SaveName(), slot, why, kept);
    char notice[200];
    snprintf(notice, sizeof notice, "The save on memory card %c is damaged: %s. It is kept on the card as %s; a new "
             "save starts.", slot, why, kept);
    Port_Notice(notice);
    // The file is gone from its usual name, so the cached status and lists are out of date; the
    // forced query below looks at the cards again.
    g_bRefreshMC = g_bRefreshMC_FileList = g_bRefreshMC_FileInfo = 1;
    return GameSettings_GetDefaultMemoryCardStatus(&device, 1);
}

// The card's save-file checksum word; -1 when the file does not open.
s32 CardChecksum(s32 cardSlot) { return ReadSaveFile(cardSlot) ? Header()->checksum : -1; }

bool WriteSaveFile(s32 cardSlot)
{
    SaveFileHeader* hdr = Header();
    hdr->magic = SAVE_MAGIC;
    hdr->version = GameSettings_Info().version;
    // The settings and slots must be in their final state by now: a change after this line would
    // make the file fail its own check on the next read.
    hdr->checksum = FileManager_GetChecksum(hdr->version, g_pSavedGameData + SAVE_SETTINGS_OFFSET);
    const s32 h = File_Open(cardSlot + 10, SaveName(), FILE_FLAG_CREATE | 4, nullptr);
    if (h == -1)
        return false;
    const bool ok = File_Write(h, s32(SaveSize()), g_pSavedGameData) == 1;
    File_Close(h);
    return ok;
}

void SetRefreshFlags() { g_bRefreshMC = g_bRefreshMC_FileList = g_bRefreshMC_FileInfo = 1; }

s32 MapError(s32 error)
{
    // Device errors become menu statuses. -7 to -11 map to 10 to 14, so -9 gives 10 + 2 = 12, and
    // an unlisted error gives 2. No error maps to 9, which is kept for a damaged save.
    switch (error) {
    case -1: return 3;
    case -2: return 7;
    case -3: return 6;
    case -4: return 5;
    case -5: return 4;
    case -6: return 8;
    default: return error <= -7 && error >= -11 ? 10 + (-7 - error) : 2;
    }
}

} // namespace

s32 GameSettings_GetMemoryCardStatus(s32 device, u8 bForce)
{
    static s32 s_calls;
    static s32 s_slot = -1;
    static s32 s_answer = 2;
    static s32 s_deviceStatus = -1;
    // Menus ask often, so the last answer is repeated unless the call is forced, a refresh is due,
    // the slot differs or this is the thirtieth call. Forced calls count towards the thirty as
    // well.
    if (++s_calls >= 30)
        s_calls = 0;
    else if (!bForce && !g_bRefreshMC && device == s_slot)
        return s_answer;

    // Taken before the statics are overwritten, as the shortcut further down compares the old
    // state with the new.
    const s32 previousSlot = s_slot;
    const s32 previousStatus = s_deviceStatus;
    s_slot = device;
    g_bRefreshMC = 0;
    s32 status;
    // Blocks until the device reports something other than 2.
    do
        status = FileManager_GetDeviceStatus(device + 10);
    while (status == 2);
    s_deviceStatus = status;
    if (status == 3) {
        s_answer = MapError(FileManager_GetDeviceLastError(device + 10));
        return s_answer;
    }
    if (status != 1) {
        s_answer = 2;
        return s_answer;
    }
    // The card was ready last time and still is, so the file is not read again. g_bRefreshMC alone
    // does not get past this point; it takes the file-list flag, a forced call or another slot.
    if (previousStatus == 1 && !bForce && !g_bRefreshMC_FileList && previousSlot == device)
        return s_answer;
    if (!FileManager_IsDeviceFormatted(device + 10)) {
        s_answer = 4;
        return s_answer;
    }
    if (ReadSaveFile(device) && SaveFileValid()) {
        // Saves are put in slot 1 and fill the rest from there, so the first label tells whether
        // there is a save at all. A file that holds settings alone answers 0.
        s_answer = FileSlots()[0].valid ? 1 : 0;
        return s_answer;
    }
    // The file did not validate. If it opens, it is there but damaged; if not, there is no file
    // and the question becomes whether a new one fits.
    const s32 h = File_Open(device + 10, SaveName(), 0, nullptr);
    if (h != -1) {
        File_Close(h);
        s_answer = MC_STATUS_DAMAGED;
        return s_answer;
    }
    u64 freeBytes = 0, total = 0;
    if (!FileManager_GetDeviceFreeSpace(device + 10, &freeBytes, &total))
        s_answer = 2;
    else
        s_answer = freeBytes < kRoomNeeded ? 3 : 0;
    return s_answer;
}

s32 GameSettings_GetDefaultMemoryCardStatus(u32* device, u8 bForce)
{
    // Starting at 10 makes the first call query the cards; after that the answer is reused for
    // nine calls.
    static s32 s_calls = 10;
    static u32 s_slot = 1;
    static s32 s_answer = 2;
    if (++s_calls > 9 || bForce || g_bRefreshMC) {
        s_calls = 0;
        g_bRefreshMC = 0;
        const s32 a = GameSettings_GetMemoryCardStatus(1, 1);
        const s32 b = GameSettings_GetMemoryCardStatus(2, 1);
        // Card 1 wins unless it answers 2 and card 2 does not. With a damaged save on card 1 (9)
        // and a good one on card 2 (1), the answer is still card 1 and 9.
        if (a == 2 && b != 2) {
            s_slot = 2;
            s_answer = b;
        } else {
            s_slot = 1;
            s_answer = a;
        }
    }
    if (device)
        *device = s_slot;
    return s_answer;
}

const char* GameSettings_GetActiveMemoryCardFileName(u8 bNoDefault, s32 index, const char* defaultName)
{
    static s32 s_slot = -1;
    static s32 s_status = -1;
    const s32 device = s32(g_codeVariables.device);
    const s32 status = GameSettings_GetMemoryCardStatus(device, 0);
    if (device != s_slot || status != s_status || g_bRefreshMC_FileList) {
        s_slot = device;
        s_status = status;
        g_bRefreshMC_FileList = 0;
        // Cleared first, so a card without a readable save leaves no old names marked as valid.
        memset(g_bValidFileName, 0, sizeof g_bValidFileName);
        if (status == 1 && ReadSaveFile(device) && SaveFileValid()) {
            const SaveSlotInfo* slots = FileSlots();
            for (s32 k = 0; k < 8; k++) {
                const SaveSlotInfo& s = slots[k];
                // Slots are filled from the front, so the first free one ends the list.
                if (!s.valid) {
                    snprintf(g_fileNames[k], sizeof g_fileNames[k], "%s", defaultName ? defaultName : "");
                    break;
                }
                g_bValidFileName[k] = 1;
                char name[11];
                // Copied with its own terminator, so a name in the file that lacks one cannot run
                // on into the next field.
                memcpy(name, s.name, 10);
                name[10] = 0;
                // Hour 0 shows as 12 AM, 12 as 12 PM and 13 as 1 PM.
                const u32 hour12 = s.hour % 12 == 0 ? 12 : s.hour % 12;
                snprintf(g_fileNames[k], sizeof g_fileNames[k], "%10s    %2d/%2d/%4d %2u:%02d %s", name, s.month,
                         s.day, s.year, hour12, s.minute, s.hour < 12 ? "AM" : "PM");
            }
        }
    }
    if (index < 1 || index > 8)
        return nullptr;
    if (g_bValidFileName[index - 1])
        return g_fileNames[index - 1];
    if (bNoDefault)
        return nullptr;
    // Offers the default name for the first free slot alone: with saves in 1 and 2, index 3 gets
    // it and index 4 gets null. Testing index 1 first avoids reading entry -1.
    if (index == 1 || g_bValidFileName[index - 2])
        return defaultName;
    return nullptr;
}

const char* GameSettings_GetActiveMemoryCardLevelDetails()
{
    static s32 s_slot = -1;
    static s32 s_status = -1;
    static s32 s_fileIndex = -1;
    CodeVariables& cv = g_codeVariables;
    const s32 device = s32(cv.device);
    const s32 status = GameSettings_GetMemoryCardStatus(device, 0);
    if (device != s_slot || status != s_status)
        g_bRefreshMC_FileInfo = 1;
    const bool changed = device != s_slot || status != s_status || cv.fileIndex != s_fileIndex;
    if (!changed && !g_bRefreshMC_FileInfo) {
        s_levelDetails[0] = 0;
        cv.currentMission = 0;
        return s_levelDetails;
    }
    s_slot = device;
    s_status = status;
    s_fileIndex = cv.fileIndex;
    // Null means there is no file or slot to describe, whereas a free slot gives an empty text.
    if (cv.fileIndex < 1 || cv.fileIndex > 8 || status != 1)
        return nullptr;
    if (!ReadSaveFile(device) || !SaveFileValid())
        return nullptr;
    const s32 type = GameSettings_GetGameType();
    if (type == 1 || !FileSlots()[cv.fileIndex - 1].valid) {
        s_levelDetails[0] = 0;
        cv.currentMission = 0;
        return s_levelDetails;
    }
    if (type != 0)
        return s_levelDetails;
    // The slot is examined in a local copy, so browsing saves leaves the game in progress alone.
    FennRacerGameData gd;
    memcpy(&gd, FileGameData(cv.fileIndex), sizeof gd);
    // Scans downwards and stops at the first unlocked track, so gaps below it do not matter.
    auto highest = [&](s32 low, s32 high) {
        for (s32 t = high; t >= low; t--)
            if (gd.tracks[t])
                return t;
        return 1;
    };
    auto count = [](const s8* a, s32 low, s32 high) {
        s32 n = 0;
        for (s32 i = low; i <= high; i++)
            n += a[i] != 0;
        return n;
    };
    const s32 mission = highest(5, 18);
    const s32 challenge = highest(39, 56);
    const s32 cars = count(gd.cars, 0, 32) + s32(Port_ContentKeptUnlocked(0, GameSettings_PortKept(cv.fileIndex - 1)));
    const s32 items = count(gd.items, 3, 11);
    const s32 races = count(gd.tracks, 33, 34);
    const s32 battles = count(gd.tracks, 23, 26);
    s32 carEntries = 0;
    for (u32 c = 0; c < Port_ContentCount(0); c++)
        carEntries += Port_ContentReserved(0, c) ? 0 : 1;
    // Full marks with 33 car entries: 18 + 56 + 33 + 9 + 2 + 4 - 47 = 75, divided by 33 + 42 = 75,
    // gives 100%. The cast drops the fraction, so 74 of 75 shows as 98.
    const s32 progress =
        s32(f32(mission + challenge + cars + items + races + battles - 47) / f32(carEntries + 42) * 100.0f);
    snprintf(s_levelDetails, sizeof s_levelDetails,
             "Mission %d|Challenge %d|Available Cars %d|Available Items %d|Available Races %d|Available Battles "
             "%d|Completed %d%%",
             mission - 4, challenge - 38, cars, items + 3, races + 4, battles + 4, progress);
    // Counts from 0 where the text counts from 1: track 7 as the highest mission reads Mission 3
    // and stores 2.
    cv.currentMission = mission - 5;
    return s_levelDetails;
}

void GameSettings_GetSaveGameName(s32 letters[10])
{
    const s32 index = g_codeVariables.fileIndex;
    const char* line = GameSettings_GetActiveMemoryCardFileName(1, index, nullptr);
    char text[16];
    if (line) {
        // The line starts with the name padded to ten characters, so ten can be copied whatever
        // the name's length.
        memcpy(text, line, 10);
        text[10] = 0;
    } else {
        const s32 type = GameSettings_GetGameType();
        snprintf(text, sizeof text, type == 0 ? "FK SKA D %d" : type == 1 ? "G OUTPOST%d" : "SAVE GAME%d", index);
    }
    for (s32 i = 0; i < 10; i++) {
        const char c = i < s32(strlen(text)) ? text[i] : ' ';
        // Codes for the name entry: 0 to 25 are letters, 26 to 35 digits and 36 a blank. C becomes
        // 2, 7 becomes 33, and anything else, lower case included, becomes 36.
        letters[i] = c >= 'A' && c <= 'Z' ? c - 'A' : c >= '0' && c <= '9' ? 26 + (c - '0') : 36;
    }
}

void GameSettings_SetSaveGameName(const s32 letters[10])
{
    if (Port_OnlineActive())
        return;
    for (s32 i = 0; i < 10; i++) {
        const s32 l = letters[i];
        g_saveFileName[i] = l >= 0 && l < 26 ? char('A' + l) : l >= 26 && l < 36 ? char('0' + l - 26) : ' ';
    }
    g_saveFileName[10] = 0;
    // GameSettings_SaveGame compares the card with this value, so the device must be chosen before
    // the name is set. Reading it also replaces the save buffer.
    g_saveFileCheckSum = CardChecksum(s32(g_codeVariables.device));
}

void GameSettings_DetermineIfOverwritingFile()
{
    const s32 i = g_codeVariables.fileIndex;
    // Relies on the valid flags left by the last list that
    // GameSettings_GetActiveMemoryCardFileName built.
    g_codeVariables.bOverwritingFile = i >= 1 && i <= 8 && g_bValidFileName[i - 1] ? 1 : 0;
}

s32 GameSettings_SaveGame()
{
    // During online play the call reports success without writing anything.
    if (Port_OnlineActive())
        return 1;
    EnsureSettings();
    CodeVariables& cv = g_codeVariables;
    const s32 device = s32(cv.device);
    const u32 dataSize = GameSettings_Info().gameDataSize;
    if (GameSettings_GetMemoryCardStatus(device, 1) > 1 || cv.fileIndex < 1 || cv.fileIndex > 8) {
        cv.mcResults[0] = 0;
        return 0;
    }
    // A save never replaces a file that changed since its name was chosen.
    if (CardChecksum(device) != g_saveFileCheckSum) {
        cv.mcResults[0] = 0;
        return 0;
    }
    // With no usable file the labels are blanked, so leftovers in the buffer do not pass for
    // saves.
    if (!ReadSaveFile(device) || !SaveFileValid())
        memset(FileSlots(), 0, sizeof(SaveSlotInfo) * 8);
    // Makes room at slot 1 by moving the slots before the chosen one back by one. For fileIndex 3,
    // slot 2 goes to 3 and then 1 to 2; the old slot 3 is lost and 4 to 8 stay put. Going
    // downwards matters, since going up would copy slot 1 over them.
    for (s32 k = cv.fileIndex - 1; k >= 1; k--) {
        FileSlots()[k] = FileSlots()[k - 1];
        memmove(FileGameData(k + 1), FileGameData(k), dataSize);
    }
    memcpy(g_generalGameSettings.slots, FileSlots(), sizeof g_generalGameSettings.slots);
    SaveSlotInfo slot = {};
    slot.valid = 1;
    memcpy(slot.name, g_saveFileName, sizeof slot.name);
    slot.name[10] = 0;
    s32 hour = 0;
    GetSystemDate(&slot.year, &slot.month, &slot.day, &hour, &slot.minute);
    slot.hour = u32(hour);
    // The settings in memory keep the labels the file gets, so the next autosave sees slot 1 taken.
    g_generalGameSettings.slots[0] = slot;
    // Copies the labels along with the settings, so it has to come after the new label is in entry
    // 0.
    memcpy(FileSettings(), &g_generalGameSettings, sizeof g_generalGameSettings);
    GameSettings_GatherGameData();
    memcpy(FileGameData(1), g_pGameData, dataSize);
    if (GameSettings_GetGameType() == 0) {
        // Applied to the copy in the save buffer, so the game in progress keeps its test unlocks
        // while the file does not get them.
        FennRacerGameData* saved = reinterpret_cast<FennRacerGameData*>(FileGameData(1));
        Port_ContentUndoTestUnlocks(saved->cars, saved->tracks, saved->items);
    }
    Port_ContentNoteLiveSlot(Port_SavesJson() ? 0 : -1);
    if (!WriteSaveFile(device)) {
        cv.mcResults[0] = 0;
        SetRefreshFlags();
        return 0;
    }
    cv.mcResults[0] = 1;
    SetRefreshFlags();
    // Whichever slot was chosen, the save now sits in slot 1, and the next autosave must look for
    // it there.
    s_portSaveIndex = 1;
    return 1;
}

s32 GameSettings_SaveGeneralGameData()
{
    u32 device = 1;
    const s32 status = GameSettings_GetDefaultMemoryCardStatus(&device, 0);
    if (status != 0 && status != 1)
        return 0;
    if (!ReadSaveFile(s32(device)) || !SaveFileValid())
        memset(FileSlots(), 0, sizeof(SaveSlotInfo) * 8);
    // The file's labels replace those in memory before the settings are written back, so a
    // settings save leaves the list of saves and their game data as the card has them.
    memcpy(g_generalGameSettings.slots, FileSlots(), sizeof g_generalGameSettings.slots);
    memcpy(FileSettings(), &g_generalGameSettings, sizeof g_generalGameSettings);
    const bool ok = WriteSaveFile(s32(device));
    g_codeVariables.mcResults[0] = ok ? 1 : 0;
    return ok ? 1 : 0;
}

s32 GameSettings_LoadGame()
{
    CodeVariables& cv = g_codeVariables;
    if (cv.fileIndex < 1 || cv.fileIndex > 8 || !ReadSaveFile(s32(cv.device)) || !SaveFileValid()) {
        cv.mcResults[1] = 0;
        return 0;
    }
    memcpy(g_pGameData, FileGameData(cv.fileIndex), GameSettings_Info().gameDataSize);
    if (GameSettings_GetGameType() == 0 && g_pGameData == &g_FennRacerGameData) {
        FennRacerGameData& gd = g_FennRacerGameData;
        Port_ContentFromGameData();
        Port_ContentLoadKept(GameSettings_PortKept(cv.fileIndex - 1));
        const u32 cars = Port_ContentCount(0);
        // -1 passes as it is. A number beyond the content count or a reserved entry becomes
        // vehicle 0, so with 35 entries 34 is the highest accepted; an item out of range becomes
        // -1 instead.
        if (gd.vehicle < -1 || (gd.vehicle >= 0 && (u32(gd.vehicle) >= cars || Port_ContentReserved(0, u32(gd.vehicle)))))
            gd.vehicle = 0;
        if (gd.item < -1 || (gd.item >= 0 && u32(gd.item) >= Port_ContentCount(2)))
            gd.item = -1;
    }
    memcpy(&g_generalGameSettings, FileSettings(), sizeof g_generalGameSettings);
    ClampSettings(g_generalGameSettings);
    SetRefreshFlags();
    // Ties later autosaves to the loaded slot. The save's name is not set here;
    // GameSettings_PortAutoLoad copies it separately.
    s_portSaveIndex = cv.fileIndex;
    memset(cv.cheatsEnabled, 0, 11);
    cv.mcResults[1] = 1;
    return 1;
}

s32 GameSettings_LoadDefaultMemoryCardData()
{
    u32 device = 1;
    s32 status = GameSettings_GetDefaultMemoryCardStatus(&device, 0);
    // Done before the status test, because a file successfully set aside leaves a card that can be
    // saved to.
    if (status == MC_STATUS_DAMAGED)
        status = KeepDamagedSave(device);
    if (status != 0 && status != 1)
        return 0;
    if (!ReadSaveFile(s32(device)) || !SaveFileValid())
        return 0;
    memcpy(&g_generalGameSettings, FileSettings(), sizeof g_generalGameSettings);
    ClampSettings(g_generalGameSettings);
    // The defaults come first, so the autoload on the next line can replace them with slot 1's
    // data and they remain if it does not load.
    GameSettings_ApplyDefaultGameData();
    GameSettings_PortAutoLoad(s32(device));
    return 1;
}

const JsonNode* GameSettings_PortKept(s32 slot)
{
    return Port_SavesJson() ? Port_SavesKept(SaveName(), slot) : nullptr;
}

void GameSettings_PortAutoLoad(s32 device)
{
    if (s_autoLoaded)
        return;
    // Set before the other tests, so the one attempt is used up even when it loads nothing.
    s_autoLoaded = true;
    if (Port_ResetSave()) {
        Port_Log("reset-save: default game data, no autoload\n");
        return;
    }
    if (!g_generalGameSettings.slots[0].valid)
        return;
    CodeVariables& cv = g_codeVariables;
    cv.device = u32(device);
    cv.fileIndex = 1;
    if (!GameSettings_LoadGame())
        return;
    // With the name and s_portSaveIndex both set, the next autosave replaces this save instead of
    // starting a new one.
    memcpy(g_saveFileName, g_generalGameSettings.slots[0].name, 10);
    g_saveFileName[10] = 0;
    Port_Log("autoload: save \"%s\"\n", g_saveFileName);
}

void GameSettings_PortAutoSave()
{
    if (Port_OnlineActive())
        return;
    const s32 status = GameSettings_GetMemoryCardStatus(1, 1);
    if (status > 1) {
        Port_Log("autosave: save file unusable (status %d)\n", status);
        return;
    }
    CodeVariables& cv = g_codeVariables;
    // The autosave goes to card 1, and the menu's device and file index are changed along with it.
    cv.device = 1;
    s32 index = 8;
    if (s_portSaveIndex && g_saveFileName[0]) {
        index = s_portSaveIndex;
    } else {
        // Looks for the first free slot among 1 to 7 and otherwise stays at 8, so with a full list
        // the oldest position is given up.
        for (s32 k = 1; k <= 7; k++) {
            if (!g_generalGameSettings.slots[k - 1].valid) {
                index = k;
                break;
            }
        }
    }
    cv.fileIndex = index;
    if (!g_saveFileName[0]) // a new save: `index` is the free slot's, 1 to 8
        snprintf(g_saveFileName, sizeof g_saveFileName, "FK SKA D %c", char('0' + index % 10));
    // Recorded just before saving so that the changed-file test in GameSettings_SaveGame compares
    // the card with its present state.
    g_saveFileCheckSum = CardChecksum(1);
    if (GameSettings_SaveGame())
        Port_Log("autosave: \"%s\"\n", g_saveFileName);
    else
        Port_Log("autosave: failed\n");
}

void GameSettings_PortAutoSaveUnlocks()
{
    // Online play leaves the flag set, so the unlock is saved by a later call. In demo mode the
    // flag is already cleared below, and the unlock triggers no save.
    if (!s_portUnlocked || Port_OnlineActive())
        return;
    s_portUnlocked = 0;
    if (g_codeVariables.demoMode)
        return;
    Port_Log("autosave: unlocked something\n");
    GameSettings_PortAutoSave();
}

s32 GameSettings_FormatMemoryCard()
{
    const s32 r = FileManager_FormatDevice(s32(g_codeVariables.device) + 10);
    // Set even after a failure, as the card may no longer match the cached answers.
    SetRefreshFlags();
    g_codeVariables.mcResults[2] = s8(r ? 1 : 0);
    return r;
}

s32 GameSettings_DeleteGameFile()
{
    if (Port_OnlineActive())
        return 0;
    EnsureSettings();
    // Removes the whole file, with its settings and eight slots. The result shares mcResults[2]
    // with formatting.
    const s32 r = File_Delete(s32(g_codeVariables.device) + 10, SaveName());
    SetRefreshFlags();
    g_codeVariables.mcResults[2] = s8(r ? 1 : 0);
    return r;
}

void GameSettings_GetLoadedProgression(s32* progressionID, s32* step)
{
    const s32 type = GameSettings_GetGameType();
    // A game type other than 0 or 1 leaves both outputs untouched, so callers need to give them
    // starting values. Type 1 also puts the saved vehicle in place for the first player.
    if (type == 1) {
        *progressionID = g_GOutpostGameData.progressionID;
        *step = g_GOutpostGameData.progression;
        g_codeVariables.playerVehicle[0] = g_GOutpostGameData.vehicle;
    } else if (type == 0) {
        *progressionID = 0;
        *step = 0;
    }
}
