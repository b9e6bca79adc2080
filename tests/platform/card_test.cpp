// The memory card in slot A over memcardA/: mounting from host files, the
// console's result codes, free-block arithmetic, safe host names and writes
// that never lose the previous contents.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sdk_card.h"
#include "test_env.h"

namespace {

// Tests the slot A memory card calls against real files in a host folder. Each test starts from an
// empty folder, puts host files in it, mounts the card and then compares both the result codes and
// the host files with what is expected. Files put straight into the folder are looked up only
// after a mount, so tests that add some later mount again. CARDInit runs once for the suite while
// the mount is undone after each test, so no test inherits a mounted card.
class Card : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CARDInit(); }

    void SetUp() override
    {
        // ZOLT_PREF_DIR must be set, because a null pointer cannot become a std::string. The
        // trailing slash lets tests append a file name directly.
        dir_ = std::string(getenv("ZOLT_PREF_DIR")) + "/memcardA/";
        TestEnv::Run("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'");
    }
    void TearDown() override { CARDUnmount(CARD_SLOT_A); }

    // The ASSERT here leaves only this helper; the calling test goes on after a failed write.
    void HostFile(const std::string& name, size_t size, u8 fill = 0)
    {
        std::vector<u8> b(size, fill);
        ASSERT_TRUE(TestEnv::WriteFile(dir_ + name, b));
    }
    s32 Mount() { return CARDMount(CARD_SLOT_A, nullptr, nullptr); }

    std::string dir_;
};

TEST_F(Card, MountsHostFilesEndingInSav)
{
    HostFile("abc.sav", 100);
    HostFile("x.txt", 10);
    HostFile(".sav", 3);
    ASSERT_EQ(Mount(), CARD_RESULT_READY);
    CARDFileInfo fi;
    ASSERT_EQ(CARDOpen(CARD_SLOT_A, "abc", &fi), CARD_RESULT_READY);
    EXPECT_EQ(fi.chan, 0);
    EXPECT_EQ(fi.length, 100);
    CARDStat st;
    ASSERT_EQ(CARDGetStatus(CARD_SLOT_A, fi.fileNo, &st), CARD_RESULT_READY);
    EXPECT_STREQ(st.fileName, "abc");
    EXPECT_EQ(st.length, 100u);
    ASSERT_EQ(CARDOpen(CARD_SLOT_A, "", &fi), CARD_RESULT_READY);
    EXPECT_EQ(fi.length, 3);
    EXPECT_EQ(CARDOpen(CARD_SLOT_A, "x", &fi), CARD_RESULT_NOFILE);
    EXPECT_EQ(CARDOpen(CARD_SLOT_A, "ABC", &fi), CARD_RESULT_NOFILE);
    s32 freeBytes = 0, freeFiles = 0;
    ASSERT_EQ(CARDFreeBlocks(CARD_SLOT_A, &freeBytes, &freeFiles), CARD_RESULT_READY);
    // abc.sav and .sav each take one of the 127 directory entries and x.txt takes none: 127 - 2 =
    // 125.
    EXPECT_EQ(freeFiles, 125);
}

TEST_F(Card, CreateNamesAndLimits)
{
    ASSERT_EQ(Mount(), CARD_RESULT_READY);
    CARDFileInfo fi;
    // The longest accepted name has 31 characters. The second name uses another letter, so cutting
    // it to 31 would not make it collide with the first.
    const std::string n31(31, 'a'), n32(32, 'b');
    EXPECT_EQ(CARDCreate(CARD_SLOT_A, n31.c_str(), 10, &fi), CARD_RESULT_READY);
    // The host file has the exact length asked for, not a whole 8192-byte block.
    EXPECT_EQ(TestEnv::ReadFile(dir_ + n31 + ".sav").size(), 10u);
    EXPECT_EQ(CARDCreate(CARD_SLOT_A, n32.c_str(), 10, &fi), CARD_RESULT_NAMETOOLONG);
    EXPECT_EQ(CARDCreate(CARD_SLOT_A, n31.c_str(), 10, &fi), CARD_RESULT_EXIST);
    // Names that would leave the card's folder never reach the host.
    for (const char* bad : {"../escape", "a/b", "a\\b", ".."}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(CARDCreate(CARD_SLOT_A, bad, 10, &fi), CARD_RESULT_IOERROR);
    }
    struct stat st;
    EXPECT_NE(stat((dir_ + "../escape.sav").c_str(), &st), 0);
    // The 127th file fills the directory; the 128th finds no entry.
    for (int i = 1; i < CARD_MAX_FILE - 1; i++)
        HostFile("f" + std::to_string(i) + ".sav", 0);
    // Mounting again, with no unmount between, picks up the files just added: 125 of them plus the
    // 31-character one make 126, leaving one entry for "last".
    ASSERT_EQ(Mount(), CARD_RESULT_READY);
    EXPECT_EQ(CARDCreate(CARD_SLOT_A, "last", 0, &fi), CARD_RESULT_READY);
    EXPECT_EQ(CARDCreate(CARD_SLOT_A, "one-more", 0, &fi), CARD_RESULT_NOENT);
    ASSERT_EQ(Mount(), CARD_RESULT_READY);
    s32 freeBytes = 0, freeFiles = -1;
    CARDFreeBlocks(CARD_SLOT_A, &freeBytes, &freeFiles);
    EXPECT_EQ(freeFiles, 0);
    // Only the 10-byte file uses a block; the empty files take directory entries but no space.
    EXPECT_EQ(freeBytes, (CARD_USABLE_BLOCKS - 1) * 8192);
}

TEST_F(Card, ReadWriteBoundsAndResults)
{
    ASSERT_EQ(Mount(), CARD_RESULT_READY);
    CARDFileInfo fi;
    ASSERT_EQ(CARDCreate(CARD_SLOT_A, "save", 64, &fi), CARD_RESULT_READY);
    const u8 data[4] = {1, 2, 3, 4};
    // Four bytes at offset 60 end exactly at the file's length of 64, the last position that fits.
    ASSERT_EQ(CARDWrite(&fi, data, 4, 60), CARD_RESULT_READY);
    std::vector<u8> host = TestEnv::ReadFile(dir_ + "save.sav");
    ASSERT_EQ(host.size(), 64u);
    EXPECT_EQ(host[60], 1);
    EXPECT_EQ(host[63], 4);

    struct Case {
        s32 length, offset, result;
    };
    // A read is accepted when offset + length stays within 64: 63 + 1 fits, 64 + 1 does not. The
    // full read comes last, so buf holds the whole file for the check after the loop.
    const Case cases[] = {
        {1, 63, CARD_RESULT_READY}, {1, 64, CARD_RESULT_LIMIT}, {1, -1, CARD_RESULT_LIMIT},
        {65, 0, CARD_RESULT_LIMIT}, {64, 0, CARD_RESULT_READY},
    };
    // Larger than the longest request, 65 bytes, so even a read wrongly accepted stays inside the
    // buffer.
    u8 buf[80];
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " at " << c.offset);
        EXPECT_EQ(CARDRead(&fi, buf, c.length, c.offset), c.result);
    }
    EXPECT_EQ(buf[63], 4);

    CARDFileInfo other = fi;
    // File numbers run from 0 to 126, so 127 is out of range and fatal, while the next number is
    // valid but has no file.
    other.fileNo = 127;
    EXPECT_EQ(CARDRead(&other, buf, 1, 0), CARD_RESULT_FATAL_ERROR);
    other.fileNo = fi.fileNo + 1;
    EXPECT_EQ(CARDRead(&other, buf, 1, 0), CARD_RESULT_NOFILE);
    // An open file stays usable across an unmount; a vanished host file is an I/O error.
    CARDUnmount(CARD_SLOT_A);
    EXPECT_EQ(CARDRead(&fi, buf, 1, 0), CARD_RESULT_READY);
    ASSERT_EQ(remove((dir_ + "save.sav").c_str()), 0);
    EXPECT_EQ(CARDRead(&fi, buf, 1, 0), CARD_RESULT_IOERROR);
}

// The card file is replaced whole: when the new contents cannot be written,
// the previous save is still there, byte for byte.
TEST_F(Card, FailedWriteKeepsThePreviousContents)
{
    // The fill differs from the zeros written below, so even a partly replaced file would show.
    HostFile("save.sav", 16, 0x5A);
    ASSERT_EQ(Mount(), CARD_RESULT_READY);
    CARDFileInfo fi;
    ASSERT_EQ(CARDOpen(CARD_SLOT_A, "save", &fi), CARD_RESULT_READY);
    // A folder holding the temporary's name blocks its creation even for root, whom file
    // permissions would not stop.
    ASSERT_EQ(mkdir((dir_ + "save.sav.tmp").c_str(), 0755), 0); // the temporary cannot be created
    const u8 data[16] = {};
    EXPECT_EQ(CARDWrite(&fi, data, 16, 0), CARD_RESULT_IOERROR);
    EXPECT_EQ(TestEnv::ReadFile(dir_ + "save.sav"), std::vector<u8>(16, 0x5A));
}

TEST_F(Card, FreeBlocksRoundUpPerFile)
{
    HostFile("a.sav", 8192);
    HostFile("b.sav", 8193);
    ASSERT_EQ(Mount(), CARD_RESULT_READY);
    s32 freeBytes = 0, freeFiles = 0;
    ASSERT_EQ(CARDFreeBlocks(CARD_SLOT_A, &freeBytes, &freeFiles), CARD_RESULT_READY);
    // 8192 bytes fill one block and 8193 need two, so 3 of the 251 blocks are used.
    EXPECT_EQ(freeBytes, (251 - 3) * 8192);
    EXPECT_EQ(freeFiles, 125);
    // More host data than a card holds reports no room rather than a negative figure.
    HostFile("big.sav", 260 * 8192);
    ASSERT_EQ(Mount(), CARD_RESULT_READY);
    CARDFreeBlocks(CARD_SLOT_A, &freeBytes, &freeFiles);
    // The files now need 3 + 260 = 263 blocks, 12 more than there are, and the result stops at 0.
    EXPECT_EQ(freeBytes, 0);
}

TEST_F(Card, SlotBAndUnmountedSlotA)
{
    // The marker value 77 shows that a failed probe leaves both outputs untouched.
    s32 mem = 77, sector = 77;
    EXPECT_EQ(CARDProbeEx(CARD_SLOT_B, &mem, &sector), CARD_RESULT_NOCARD);
    EXPECT_EQ(mem, 77);
    EXPECT_EQ(sector, 77);
    // The probe answers for slot A although nothing has been mounted in this test.
    EXPECT_EQ(CARDProbeEx(CARD_SLOT_A, &mem, &sector), CARD_RESULT_READY);
    EXPECT_EQ(mem, 16);
    EXPECT_EQ(sector, 8192);
    EXPECT_EQ(CARDMount(CARD_SLOT_B, nullptr, nullptr), CARD_RESULT_NOCARD);
    CARDFileInfo fi;
    EXPECT_EQ(CARDCreate(CARD_SLOT_B, "x", 1, &fi), CARD_RESULT_NOCARD);
    CARDUnmount(CARD_SLOT_A);
    u32 size = 0;
    EXPECT_EQ(CARDGetSectorSize(CARD_SLOT_A, &size), CARD_RESULT_NOCARD);
    // The sector size is filled in even though the call reports no card.
    EXPECT_EQ(size, 8192u);
    EXPECT_EQ(CARDOpen(CARD_SLOT_A, "x", &fi), CARD_RESULT_NOCARD);
    EXPECT_EQ(CARDCheck(CARD_SLOT_A), CARD_RESULT_NOCARD);
}

TEST_F(Card, FormatDeleteAndStatus)
{
    HostFile("keep.sav", 20);
    HostFile("gone.sav", 20);
    ASSERT_EQ(Mount(), CARD_RESULT_READY);
    EXPECT_EQ(CARDFormat(CARD_SLOT_A), CARD_RESULT_READY);
    CARDFileInfo fi;
    // The format call reports success yet keeps the existing files, so "keep" still opens.
    ASSERT_EQ(CARDOpen(CARD_SLOT_A, "keep", &fi), CARD_RESULT_READY);
    CARDStat st;
    ASSERT_EQ(CARDGetStatus(CARD_SLOT_A, fi.fileNo, &st), CARD_RESULT_READY);
    st.iconAddr = 64;
    ASSERT_EQ(CARDSetStatus(CARD_SLOT_A, fi.fileNo, &st), CARD_RESULT_READY);
    // Read into a second struct, so the value must come from the card and not from the caller's
    // copy.
    CARDStat back;
    CARDGetStatus(CARD_SLOT_A, fi.fileNo, &back);
    EXPECT_EQ(back.iconAddr, 64u);
    // Here 127 gives NOFILE, whereas CARDRead answers the same number with a fatal error.
    EXPECT_EQ(CARDGetStatus(CARD_SLOT_A, 127, &back), CARD_RESULT_NOFILE);
    EXPECT_EQ(CARDClose(&fi), CARD_RESULT_READY);
    // Closing marks the handle as unused by setting its channel to -1.
    EXPECT_EQ(fi.chan, -1);

    EXPECT_EQ(CARDDelete(CARD_SLOT_A, "gone"), CARD_RESULT_READY);
    EXPECT_EQ(CARDDelete(CARD_SLOT_A, "gone"), CARD_RESULT_NOFILE);
    struct stat s;
    // Deletion reaches the host folder at once, without an unmount, and touches only the named
    // file.
    EXPECT_NE(stat((dir_ + "gone.sav").c_str(), &s), 0);
    EXPECT_EQ(stat((dir_ + "keep.sav").c_str(), &s), 0);
}

} // namespace
