// The file layer's card devices: the status test, the card block the save
// travels in, error numbers, refused and failed reads and writes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_manager.h"
#include "sdk_card.h"
#include "game_heap.h"
#include "test_env.h"

namespace {

// Card A is a host folder here, emptied before each test. Tests reach it through the file layer
// and also look at or change the host files directly.
class FileCard : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        EnsureGameHeap();
        CARDInit();
    }
    void SetUp() override
    {
        // ZOLT_PREF_DIR must be set in the environment, as a std::string can't be made from null.
        dir_ = std::string(getenv("ZOLT_PREF_DIR")) + "/memcardA/";
        TestEnv::Run("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'");
        FileManager_Create();
        // These names show up in the results: the first and third form the save's title, and
        // "fennsave" is the name of the host file before ".sav".
        FileManager_SetAppInfo("Fenn Racer", "FENN", "Skarn Dash", "fennsave", "icon");
    }
    void TearDown() override { FileManager_Destroy(); }

    // A save already on the card, as the layer writes it.
    void WriteSave(const std::vector<u8>& data)
    {
        // Opened in mixed case on purpose: the tests then look for "fennsave.sav", so the layer
        // must lower the name.
        const s32 h = File_Open(FILE_DEVICE_CARD_A, "FennSave", FILE_FLAG_CREATE | 4, nullptr);
        ASSERT_NE(h, -1);
        // A write answers 1 for success, whereas a read answers the number of bytes.
        ASSERT_EQ(File_Write(h, s32(data.size()), data.data()), 1);
        File_Close(h);
    }

    std::string dir_;
};

TEST_F(FileCard, SaveTravelsInTheCardBlock)
{
    std::vector<u8> save(100);
    // Steps of 7 give 100 different values, so a save shifted by even one byte would not compare
    // equal.
    for (size_t i = 0; i < save.size(); i++)
        save[i] = u8(i * 7);
    WriteSave(save);
    const std::vector<u8> host = TestEnv::ReadFile(dir_ + "fennsave.sav");
    // A save of 100 bytes still takes a whole 8192-byte block. The two texts stand at 0 and 32 and
    // the data at 2112, which leaves 8192 - 2112 = 6080 bytes for it.
    ASSERT_EQ(host.size(), 8192u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&host[0]), "Fenn Racer Skarn Dash Save");
    EXPECT_STREQ(reinterpret_cast<const char*>(&host[32]), "Game Data");
    EXPECT_EQ(memcmp(&host[2112], save.data(), save.size()), 0);

    const s32 h = File_Open(FILE_DEVICE_CARD_A, "fennsave", 0, nullptr);
    // Slot 0 in the low byte, then the 0x100 that disc handles carry too, then the device from bit
    // 16 up: 11 here, where a disc handle has 0.
    ASSERT_EQ(h, 0 | 0x100 | (11 << 16));
    std::vector<u8> back(100);
    EXPECT_EQ(File_Read(h, 100, back.data()), 100);
    EXPECT_EQ(back, save);
    // The block holds 6,080 bytes of save; a larger read fails instead of reading past it.
    std::vector<u8> big(6081, 0xCC);
    // Works right after the read of 100 bytes, so a card read starts at the beginning of the save
    // each time; with a moving position, 100 + 6080 would run past the end.
    EXPECT_EQ(File_Read(h, 6080, big.data()), 6080);
    EXPECT_EQ(File_Read(h, 6081, big.data()), 0);
    EXPECT_EQ(big[6080], 0xCC);
    File_Close(h);
}

TEST_F(FileCard, DeviceStatusAndErrors)
{
    EXPECT_EQ(FileManager_GetDeviceStatus(FILE_DEVICE_CARD_A), 1); // empty card with room
    EXPECT_EQ(File_Open(FILE_DEVICE_CARD_A, "fennsave", 0, nullptr), -1);
    EXPECT_EQ(FileManager_GetDeviceLastError(FILE_DEVICE_CARD_A), 0); // no such file
    // On a card, formatted here means that the game's save is on it: false on this empty card,
    // true once WriteSave has run.
    EXPECT_FALSE(FileManager_IsDeviceFormatted(FILE_DEVICE_CARD_A));

    // SetUp makes a folder for card A only. Without one the card is unusable, and the create flag
    // doesn't change that.
    EXPECT_EQ(FileManager_GetDeviceStatus(FILE_DEVICE_CARD_B), 3);
    EXPECT_EQ(File_Open(FILE_DEVICE_CARD_B, "fennsave", FILE_FLAG_CREATE, nullptr), -1);
    EXPECT_EQ(FileManager_GetDeviceLastError(FILE_DEVICE_CARD_B), 0);

    WriteSave({1, 2, 3});
    EXPECT_EQ(FileManager_GetDeviceStatus(FILE_DEVICE_CARD_A), 1);
    EXPECT_TRUE(FileManager_IsDeviceFormatted(FILE_DEVICE_CARD_A));

    // No save and no room: unusable, and the game hears "no space".
    ASSERT_TRUE(File_Delete(FILE_DEVICE_CARD_A, "fennsave"));
    EXPECT_FALSE(File_Delete(FILE_DEVICE_CARD_A, "fennsave"));
    // 251 blocks of 8192 bytes use up the whole card.
    ASSERT_TRUE(TestEnv::WriteFile(dir_ + "other.sav", std::vector<u8>(251 * 8192)));
    EXPECT_EQ(FileManager_GetDeviceStatus(FILE_DEVICE_CARD_A), 3);
    EXPECT_EQ(FileManager_GetDeviceLastError(FILE_DEVICE_CARD_A), -1);
    EXPECT_EQ(FileManager_GetDeviceStatus(0), 1);
    EXPECT_EQ(FileManager_GetDeviceStatus(2), 0);
}

// A write that cannot be stored reports failure and leaves the player's save as it was.
TEST_F(FileCard, FailedWritesKeepTheSave)
{
    WriteSave({9, 9, 9});
    const std::vector<u8> before = TestEnv::ReadFile(dir_ + "fennsave.sav");
    const s32 h = File_Open(FILE_DEVICE_CARD_A, "fennsave", 0, nullptr);
    ASSERT_NE(h, -1);
    // One byte over the limit, the smallest size that must be refused.
    std::vector<u8> tooBig(MEMCARD_DATA_MAX + 1, 1);
    EXPECT_EQ(File_Write(h, s32(tooBig.size()), tooBig.data()), 0);
    EXPECT_EQ(TestEnv::ReadFile(dir_ + "fennsave.sav"), before);
    File_Close(h);

    const s32 h2 = File_Open(FILE_DEVICE_CARD_A, "fennsave", 0, nullptr);
    ASSERT_NE(h2, -1);
    // A directory at the temporary file's path stops that file from being created. The save is
    // written there first, so the old one must come through untouched.
    ASSERT_EQ(mkdir((dir_ + "fennsave.sav.tmp").c_str(), 0755), 0);
    const u8 data[3] = {4, 5, 6};
    EXPECT_EQ(File_Write(h2, 3, data), 0);
    EXPECT_EQ(FileManager_GetDeviceLastError(FILE_DEVICE_CARD_A), -4); // input/output error
    File_Close(h2);
    EXPECT_EQ(TestEnv::ReadFile(dir_ + "fennsave.sav"), before);
}

TEST(FileLayer, ChecksumAndNameCompare)
{
    const u8 zeros[3] = {0, 0, 0};
    // Both results equal the sum of the bytes plus their count: 0 + 3, and 510 + 2 = 512. The
    // length therefore matters even for zeros, and the sum isn't cut to 8 bits.
    EXPECT_EQ(FileManager_GetChecksum(3, zeros), 3);
    const u8 ff[2] = {0xFF, 0xFF};
    EXPECT_EQ(FileManager_GetChecksum(2, ff), 512);

    struct Case {
        const char *a, *b;
        int sign;
    };
    // "a" against "B" shows that case is folded before ordering: by raw character codes 'a' (97)
    // would come after 'B' (66).
    const Case cases[] = {
        {"Track.GN", "track.gn", 0}, {"ab", "abc", -1}, {"abc", "ab", 1}, {"a", "B", -1}, {"", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        const int r = stricmp(c.a, c.b);
        // Reduces the result to -1, 0 or 1, so the table fixes only the order; the check after the
        // loop fixes the exact value for one pair.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
    EXPECT_EQ(stricmp("ab", "abc"), -1);
}

TEST(FileLayer, InvalidHandlesDoNothing)
{
    FileManager_Create();
    File_Close(-1);
    u8 b[4];
    EXPECT_EQ(File_Read(-1, 4, b), 0);
    // Slots run from 0 to 3, so slot 4 is the first one out of range.
    EXPECT_EQ(File_Read(0x104, 4, b), 0);
    // A well-formed handle for slot 0, but nothing is open there.
    EXPECT_EQ(Port_FileTell(0x100), 0);
    EXPECT_EQ(Port_FileFormat(0x100), 0u);
    u64 freeBytes = 0, total = 0;
    EXPECT_TRUE(FileManager_GetDeviceFreeSpace(11, &freeBytes, &total));
    EXPECT_EQ(freeBytes, 879609302220800ull);
}

} // namespace
