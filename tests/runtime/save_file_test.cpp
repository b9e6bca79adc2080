// The save file on the emulated card: what a save writes, its validation and
// the card status, the newest-first slot order, loading and autosave.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_manager.h"
#include "game_settings.h"
#include "log_capture.h"
#include "port_hud.h"
#include "runtime_fixture.h"
#include "sdk_card.h"
#include "test_env.h"

namespace {

class SaveFile : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        path_ = UseEmptyCard();
    }
    void TearDown() override { FileManager_Destroy(); }

    // A save named `name` into slot `index`, as the menus make it.
    s32 Save(const char* name, s32 index)
    {
        GameSettings_SetCodeVariable(504, 0, u32(index));
        s32 letters[10];
        for (s32 i = 0; i < 10; i++) {
            const char c = i < s32(strlen(name)) ? name[i] : ' ';
            letters[i] = c >= 'A' && c <= 'Z' ? c - 'A' : c >= '0' && c <= '9' ? 26 + c - '0' : 36;
        }
        GameSettings_SetSaveGameName(letters);
        return GameSettings_SaveGame();
    }
    std::vector<u8> Data() // the save file inside the card block
    {
        const std::vector<u8> block = TestEnv::ReadFile(path_);
        if (block.size() != MEMCARD_SECTOR)
            return {};
        const u32 size = SAVE_GAME_DATA_OFFSET + 8 * GameSettings_Info().gameDataSize;
        return std::vector<u8>(block.begin() + MEMCARD_DATA_OFFSET, block.begin() + MEMCARD_DATA_OFFSET + size);
    }
    void PutData(const std::vector<u8>& data)
    {
        std::vector<u8> block = TestEnv::ReadFile(path_);
        ASSERT_EQ(block.size(), MEMCARD_SECTOR);
        memcpy(&block[MEMCARD_DATA_OFFSET], data.data(), data.size());
        ASSERT_TRUE(TestEnv::WriteFile(path_, block));
        g_bRefreshMC = g_bRefreshMC_FileList = 1;
    }
    static std::string SlotName(const std::vector<u8>& data, s32 slot)
    {
        return std::string(reinterpret_cast<const char*>(&data[92 + 32 * (slot - 1) + 1]));
    }
    static u32 Word(const std::vector<u8>& d, size_t at)
    {
        u32 v;
        memcpy(&v, &d[at], 4);
        return v;
    }

    std::string path_;
};

TEST_F(SaveFile, RoundTripValidatesAndAChecksumOffByOneIsDamaged)
{
    ASSERT_LE(GameSettings_GetMemoryCardStatus(1, 1), 1);
    g_generalGameSettings.difficulty = 3;
    g_codeVariables.cheatsEnabled[2] = g_codeVariables.cheatsEnabled[11] = 1;
    ASSERT_EQ(Save("ABC", 1), 1);
    EXPECT_EQ(GameSettings_GetCodeVariable(505, 0), 1u);

    std::vector<u8> data = Data();
    ASSERT_FALSE(data.empty());
    const GameInfo& info = GameSettings_Info();
    EXPECT_EQ(Word(data, 0), SAVE_MAGIC);
    EXPECT_EQ(Word(data, 4), info.version);
    ASSERT_LE(12 + info.version, data.size());
    EXPECT_EQ(s32(Word(data, 8)), FileManager_GetChecksum(info.version, &data[12]));
    EXPECT_EQ(Word(data, 12), 3u); // difficulty heads the settings
    EXPECT_EQ(data[92], 1);        // slot 1 holds the save
    EXPECT_EQ(SlotName(data, 1), "ABC       ");
    EXPECT_EQ(GameSettings_GetMemoryCardStatus(1, 1), 1);

    // Loading gives back the settings and switches the session's cheats off, but not cheat 11.
    g_generalGameSettings.difficulty = 0;
    GameSettings_SetCodeVariable(504, 0, 1);
    ASSERT_EQ(GameSettings_LoadGame(), 1);
    EXPECT_EQ(g_generalGameSettings.difficulty, 3);
    EXPECT_EQ(g_codeVariables.cheatsEnabled[2], 0);
    EXPECT_EQ(g_codeVariables.cheatsEnabled[11], 1);
    EXPECT_EQ(GameSettings_GetCodeVariable(506, 0), 1u);

    const u32 sum = Word(data, 8);
    const u32 off = sum + 1;
    memcpy(&data[8], &off, 4);
    PutData(data);
    EXPECT_EQ(GameSettings_GetMemoryCardStatus(1, 1), 9);
    EXPECT_EQ(GameSettings_LoadGame(), 0);
    EXPECT_EQ(GameSettings_GetCodeVariable(506, 0), 0u);
    // A damaged file blocks saving.
    EXPECT_EQ(Save("XYZ", 1), 0);
    memcpy(&data[8], &sum, 4);
    PutData(data);
    EXPECT_EQ(GameSettings_GetMemoryCardStatus(1, 1), 1);
}

TEST_F(SaveFile, SavesStayNewestFirst)
{
    // The menus offer the free slot after the used ones, so each save lands there.
    const char* names[] = {"S1", "S2", "S3", "S4", "S5"};
    for (s32 i = 0; i < 5; i++)
        ASSERT_EQ(Save(names[i], i + 1), 1) << names[i];
    ASSERT_EQ(Save("NEW", 3), 1);
    const std::vector<u8> data = Data();
    ASSERT_FALSE(data.empty());
    const char* expected[] = {"NEW", "S5", "S4", "S2", "S1"};
    for (s32 slot = 1; slot <= 5; slot++)
        EXPECT_EQ(SlotName(data, slot).substr(0, strlen(expected[slot - 1])), expected[slot - 1]) << slot;
    EXPECT_EQ(data[92 + 32 * 5], 0); // slot 6 stays free

    // The menus list the used slots and one free slot after them.
    EXPECT_NE(GameSettings_GetActiveMemoryCardFileName(0, 5, "EMPTY"), nullptr);
    EXPECT_STREQ(GameSettings_GetActiveMemoryCardFileName(0, 6, "EMPTY"), "EMPTY");
    EXPECT_EQ(GameSettings_GetActiveMemoryCardFileName(0, 7, "EMPTY"), nullptr);
    EXPECT_EQ(GameSettings_GetActiveMemoryCardFileName(1, 6, "EMPTY"), nullptr);

    // A short name is right-aligned in its line: seven blanks, then A, B, C.
    std::vector<u8> edited = data;
    memset(&edited[93], 0, 11);
    memcpy(&edited[93], "ABC", 3);
    const s32 sum = FileManager_GetChecksum(Word(edited, 4), &edited[12]);
    memcpy(&edited[8], &sum, 4);
    PutData(edited);
    GameSettings_SetCodeVariable(504, 0, 1);
    EXPECT_EQ(GameSettings_GetCodeVariable(507, 0), 1u);
    s32 letters[10];
    GameSettings_GetSaveGameName(letters);
    const s32 want[10] = {36, 36, 36, 36, 36, 36, 36, 0, 1, 2};
    for (s32 i = 0; i < 10; i++)
        EXPECT_EQ(letters[i], want[i]) << i;
}

TEST_F(SaveFile, ASaveRefusesAFileThatChangedSinceItsNameWasChosen)
{
    ASSERT_EQ(Save("ONE", 1), 1);
    GameSettings_SetCodeVariable(504, 0, 1);
    s32 letters[10] = {19, 22, 14, 36, 36, 36, 36, 36, 36, 36};
    GameSettings_SetSaveGameName(letters);
    const std::vector<u8> before = TestEnv::ReadFile(path_);
    g_saveFileCheckSum += 1; // another save landed in between
    EXPECT_EQ(GameSettings_SaveGame(), 0);
    EXPECT_EQ(GameSettings_GetCodeVariable(505, 0), 0u);
    EXPECT_EQ(TestEnv::ReadFile(path_), before);
}

TEST_F(SaveFile, SlotLinesUseATwelveHourClock)
{
    ASSERT_EQ(Save("CLOCK", 1), 1);
    std::vector<u8> data = Data();
    struct Case {
        u32 hour;
        const char* shown;
    };
    const Case cases[] = {{0, "12:07 AM"}, {11, "11:07 AM"}, {12, "12:07 PM"}, {23, "11:07 PM"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hour);
        memcpy(&data[92 + 24], &c.hour, 4);
        const s32 minute = 7;
        memcpy(&data[92 + 28], &minute, 4);
        const s32 sum = FileManager_GetChecksum(Word(data, 4), &data[12]);
        memcpy(&data[8], &sum, 4);
        PutData(data);
        const char* line = GameSettings_GetActiveMemoryCardFileName(0, 1, "EMPTY");
        ASSERT_NE(line, nullptr);
        EXPECT_NE(std::string(line).find(c.shown), std::string::npos) << line;
    }
}

TEST_F(SaveFile, ADamagedSaveAtStartIsKeptOnTheCardAndANewOneStarts)
{
    const std::string name = Port_Resolve<const char>(GameSettings_Info().fileName);
    std::string file = name; // the card's own name for it, in lower case
    for (char& c : file)
        c = char(tolower(static_cast<unsigned char>(c)));
    const std::string kept = path_.substr(0, path_.rfind('/') + 1) + file + ".damaged.sav";
    // Twice: the second damaged save takes the place of the first one kept.
    for (const char* saved : {"FIRST", "SECOND"}) {
        SCOPED_TRACE(saved);
        ASSERT_EQ(Save(saved, 1), 1);
        std::vector<u8> data = Data();
        ASSERT_FALSE(data.empty());
        data[8] ^= 0x01; // the checksum word no longer matches the data
        PutData(data);
        const std::vector<u8> damaged = TestEnv::ReadFile(path_);
        ASSERT_EQ(GameSettings_GetMemoryCardStatus(1, 1), 9);

        TestEnv::LogCapture log;
        g_bRefreshMC = 1; // as at a start: the default card is read afresh
        EXPECT_EQ(GameSettings_LoadDefaultMemoryCardData(), 0);
        EXPECT_EQ(log.Count("memory card: the save " + name + " on card A is damaged (its data fails its checksum); it "
                            "is kept on the card as " + file + ".damaged, and a new save starts"),
                  1);
        EXPECT_TRUE(Port_NoticeShown());
        EXPECT_EQ(TestEnv::ReadFile(kept), damaged);
        EXPECT_TRUE(TestEnv::ReadFile(path_).empty()) << "the damaged file is no longer the save";
        // Nothing blocks a new save now.
        EXPECT_EQ(GameSettings_GetMemoryCardStatus(1, 1), 0);
    }
    ASSERT_EQ(Save("NEW", 1), 1);
    EXPECT_EQ(GameSettings_GetMemoryCardStatus(1, 1), 1);
}

TEST_F(SaveFile, SettingsReadFromACardAreClampedToTheirRanges)
{
    ASSERT_EQ(Save("RANGE", 1), 1);
    std::vector<u8> data = Data();
    ASSERT_FALSE(data.empty());
    struct Case {
        s32 difficulty, wantDifficulty;
        u8 volume, wantVolume, handling, wantHandling, feedback, wantFeedback;
    };
    const Case cases[] = {
        {9, 3, 250, 100, 1, 0, 7, 1},
        {-4, 0, 101, 100, 255, 0, 0, 0},
        {2, 2, 100, 100, 2, 2, 1, 1}, // in range: kept
    };
    // Both ways a card's settings come in: loading a slot, and the start-up's default data.
    for (const bool viaSlot : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (viaSlot ? "slot " : "default ") << c.difficulty);
            memcpy(&data[12], &c.difficulty, 4);
            data[16] = data[17] = data[18] = c.volume; // effects, music, speakers
            data[19] = c.handling;
            for (u32 port = 0; port < 4; port++) {
                data[20 + 18 * port] = c.feedback;
                data[21 + 18 * port] = 200; // no master control record: only configuration 0 exists
            }
            const s32 sum = FileManager_GetChecksum(Word(data, 4), &data[12]);
            memcpy(&data[8], &sum, 4);
            PutData(data);
            if (viaSlot) {
                GameSettings_SetCodeVariable(504, 0, 1);
                ASSERT_EQ(GameSettings_LoadGame(), 1);
            } else {
                ASSERT_EQ(GameSettings_LoadDefaultMemoryCardData(), 1);
            }
            const GeneralGameSettings& gs = g_generalGameSettings;
            EXPECT_EQ(gs.difficulty, c.wantDifficulty);
            EXPECT_EQ(gs.audio.sfxVolume, c.wantVolume);
            EXPECT_EQ(gs.audio.musicVolume, c.wantVolume);
            EXPECT_EQ(gs.audio.speakerMode, c.wantVolume);
            EXPECT_EQ(gs.audio.handling, c.wantHandling);
            for (const ControllerSettings& ctl : gs.controllers) {
                EXPECT_EQ(ctl.forceFeedback, c.wantFeedback);
                EXPECT_EQ(ctl.configuration, 0);
            }
        }
    }
}

TEST_F(SaveFile, NewUnlockAutosaves)
{
    TestEnv::LogCapture log;
    g_saveFileName[0] = 0; // no name chosen yet this run
    ASSERT_EQ(GameSettings_GetCodeVariable(100, 10), 0u);
    GameSettings_SetCodeVariable(100, 10, 1);
    GameSettings_PortAutoSaveUnlocks();
    EXPECT_EQ(log.Count("autosave: unlocked something"), 1);
    EXPECT_EQ(log.Count("autosave: \"FK SKA D 1\""), 1);
    const std::vector<u8> data = Data();
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(SlotName(data, 1), "FK SKA D 1");
    // Nothing new: no second save.
    GameSettings_SetCodeVariable(100, 10, 1);
    GameSettings_PortAutoSaveUnlocks();
    EXPECT_EQ(log.Count("autosave: unlocked something"), 1);
}

} // namespace
