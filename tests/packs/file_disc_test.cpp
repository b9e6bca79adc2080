// The file layer's disc devices over a data folder: the four slots, reads at
// the bounce-buffer boundary and at the file's end, positions, and chunk files.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "data_pack.h"
#include "file_manager.h"
#include "game_heap.h"
#include "game_main.h"
#include "pack_writer.h"
#include "port_state.h"
#include "test_env.h"

namespace {

// Each test gets its own temporary data folder, which the disc device reads through
// g_port.dataDir. Put writes a file there and returns its bytes for comparison with what the layer
// reads.
class FileDisc : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureGameHeap();
        dir_ = TestEnv::MakeTempDir("zolt-files");
        // Copied with SDL_strdup to match the SDL_free in TearDown.
        g_port.dataDir = SDL_strdup(dir_.c_str());
        FileManager_Create();
    }
    void TearDown() override
    {
        FileManager_Destroy();
        SDL_free(g_port.dataDir);
        g_port.dataDir = nullptr;
    }
    std::vector<u8> Put(const std::string& name, size_t size)
    {
        std::vector<u8> b(size);
        // 13 * 256 is 0 modulo 256, so the first term alone would repeat every 256 bytes. Adding i
        // / 256 makes bytes 256 apart differ by 1, and a read from the wrong page shows up.
        for (size_t i = 0; i < size; i++)
            b[i] = u8(i * 13 + i / 256);
        EXPECT_TRUE(TestEnv::WriteFile(dir_ + "/" + name, b));
        return b;
    }
    std::string dir_;
};

TEST_F(FileDisc, FourSlotsThenRefusal)
{
    Put("a.bin", 10);
    s32 size = 0;
    s32 h[4];
    for (s32 i = 0; i < 4; i++) {
        h[i] = File_Open(0, "a.bin", 0, &size);
        // The slot is in the low byte, so the four handles run from 0x100 to 0x103.
        EXPECT_EQ(h[i], i | 0x100);
    }
    EXPECT_EQ(size, 10);
    EXPECT_EQ(File_Open(0, "a.bin", 0, nullptr), -1);
    File_Close(h[2]);
    // The freed slot 2 is used again, which gives the same handle value as the one just closed.
    EXPECT_EQ(File_Open(0, "a.bin", 0, nullptr), 2 | 0x100);
    EXPECT_EQ(File_Open(0, "missing.bin", 0, nullptr), -1);
}

TEST_F(FileDisc, NamesReachTheDiscLowerCasedWithSlashes)
{
    // Put doesn't create folders, so this has to come first.
    ASSERT_EQ(SDL_CreateDirectory((dir_ + "/packs").c_str()), true);
    const std::vector<u8> want = Put("packs/car.bin", 40);
    const s32 h = File_Open(0, "PACKS\\Car.BIN", 0, nullptr);
    ASSERT_NE(h, -1);
    std::vector<u8> got(40);
    EXPECT_GT(File_Read(h, 40, got.data()), 0);
    EXPECT_EQ(got, want);
}

// Reads on both sides of the bounce-buffer boundary land exactly `size`
// bytes: nothing past them in the caller's buffer changes.
TEST_F(FileDisc, ReadsAtTheBounceBoundaryStayInsideTheBuffer)
{
    const std::vector<u8> file = Put("big.bin", 51200 + 100);
    for (s32 size : {FILE_DIRECT_READ - 1, FILE_DIRECT_READ, FILE_DIRECT_READ + 1, FILE_DIRECT_READ + 32}) {
        SCOPED_TRACE(size);
        const s32 h = File_Open(0, "big.bin", 0, nullptr);
        ASSERT_NE(h, -1);
        // Starting at byte 3 makes the read unaligned, so a layer that rounded the offset would
        // return the wrong bytes.
        File_Seek(h, 3, 0);
        // The 64 bytes after the requested ones keep the value 0xA5 unless the read writes too
        // far.
        std::vector<u8> dst(size_t(size) + 64, 0xA5);
        // The returned count may be larger than the size asked for, but the position checked below
        // moves by exactly `size`.
        EXPECT_GE(File_Read(h, size, dst.data()), size);
        EXPECT_EQ(memcmp(dst.data(), file.data() + 3, size_t(size)), 0);
        for (size_t i = size_t(size); i < dst.size(); i++)
            ASSERT_EQ(dst[i], 0xA5) << "byte " << i << " past the read";
        EXPECT_EQ(Port_FileTell(h), 3 + size);
        File_Close(h);
    }
}

// Wide reads land the bytes a plain read lands, exactly `size` of them, at
// any offset and length, and refuse a read past the end without moving on.
TEST_F(FileDisc, WideReadsLandWhatPlainReadsLand)
{
    // Three full wide-read units and a remainder, so the longest reads need several stripes and
    // end in an uneven one.
    const s32 fileSize = 3 * PORT_WIDE_READ + 123;
    const std::vector<u8> file = Put("wide.bin", size_t(fileSize));
    struct Case {
        s32 at, size;
    };
    // One byte under the wide size, exactly that size from an odd offset, a read that ends on the
    // file's last byte, an uneven length in the middle, and the whole file.
    const Case cases[] = {
        {0, PORT_WIDE_READ - 1}, {7, PORT_WIDE_READ}, {7, fileSize - 7}, {64, 2 * PORT_WIDE_READ + 65}, {0, fileSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << " bytes at " << c.at);
        const s32 h = File_Open(0, "wide.bin", 0, nullptr);
        ASSERT_NE(h, -1);
        std::vector<u8> plain(size_t(c.size) + 64, 0xA5), wide(size_t(c.size) + 64, 0xA5);
        File_Seek(h, c.at, 0);
        EXPECT_GE(File_Read(h, c.size, plain.data()), c.size);
        File_Seek(h, c.at, 0);
        EXPECT_GE(File_ReadWide(h, c.size, wide.data()), c.size);
        EXPECT_EQ(Port_FileTell(h), c.at + c.size);
        // Both buffers began with the same 0xA5 fill, so comparing them whole also checks the 64
        // bytes past the read.
        EXPECT_EQ(wide, plain);
        EXPECT_EQ(memcmp(wide.data(), file.data() + c.at, size_t(c.size)), 0);
        File_Close(h);
    }
    const s32 h = File_Open(0, "wide.bin", 0, nullptr);
    ASSERT_NE(h, -1);
    std::vector<u8> b(static_cast<size_t>(fileSize));
    File_Seek(h, 1, 0);
    // From position 1 the file is one byte too short, so the whole read is refused and the
    // position stays at 1.
    EXPECT_EQ(File_ReadWide(h, fileSize, b.data()), 0);
    EXPECT_EQ(Port_FileTell(h), 1);
    // A file cut short after it was opened fails the stripe that meets its end.
    ASSERT_EQ(truncate((dir_ + "/wide.bin").c_str(), 2 * PORT_WIDE_READ), 0);
    File_Seek(h, 0, 0);
    EXPECT_EQ(File_ReadWide(h, fileSize, b.data()), 0);
    EXPECT_EQ(Port_FileTell(h), 0);
    File_Close(h);
}

TEST_F(FileDisc, ReadsAtTheFileEnd)
{
    const std::vector<u8> file = Put("end.bin", 100);
    const s32 h = File_Open(0, "end.bin", 0, nullptr);
    ASSERT_NE(h, -1);
    u8 b[128];
    // A read of nothing answers 1, which means success and is not a byte count.
    EXPECT_EQ(File_Read(h, 0, b), 1);
    File_Seek(h, 60, 0);
    // 60 + 41 = 101 goes past the 100 bytes. There is no partial read: the answer is 0 and the
    // position stays.
    EXPECT_EQ(File_Read(h, 41, b), 0);
    EXPECT_EQ(Port_FileTell(h), 60);
    EXPECT_GE(File_Read(h, 40, b), 40);
    EXPECT_EQ(memcmp(b, file.data() + 60, 40), 0);
    EXPECT_EQ(Port_FileTell(h), 100);
    EXPECT_EQ(File_Read(h, 1, b), 0);

    // Peeking reads at an absolute offset without moving the position.
    EXPECT_EQ(Port_FilePeek(h, 10, b, 4), 4u);
    EXPECT_EQ(memcmp(b, file.data() + 10, 4), 0);
    EXPECT_EQ(Port_FileTell(h), 100);
    // Relative to the current position: 100 - 90 = 10, which the align call then rounds up to 32.
    File_Seek(h, -90, 1);
    Port_FileAlign(h, 32);
    EXPECT_EQ(Port_FileTell(h), 32);

    // A handle whose slot byte does not match is not this file's.
    File_Close(h & 0xFF);
    // Still open at 32 after the mismatched close, which must be ignored. After the real close the
    // same handle reads nothing.
    EXPECT_GE(File_Read(h, 4, b), 4);
    File_Close(h);
    EXPECT_EQ(File_Read(h, 4, b), 0);
}

TEST_F(FileDisc, ChunkFilesLoadRelocated)
{
    PackWriter::Blob data;
    // Four words at offsets 0, 4, 8 and 12. The two pointers are stored as offsets, to the start
    // and to the last word, and must come back as handles to p and p + 12.
    data.U32(0x1234);
    data.Pointer(0);
    data.Pointer(12);
    data.U32(0x5678);
    ASSERT_TRUE(TestEnv::WriteFile(dir_ + "/npp.ani", PackWriter::ChunkFile(data)));
    u8* p = static_cast<u8*>(LoadDataChunkFile("NPP.ANI"));
    ASSERT_NE(p, nullptr);
    u32 w[4];
    memcpy(w, p, 16);
    EXPECT_EQ(w[0], 0x1234u);
    EXPECT_EQ(w[1], Port_PtrToHandle(p));
    EXPECT_EQ(w[2], Port_PtrToHandle(p + 12));
    EXPECT_EQ(w[3], 0x5678u);
    // The loaded block belongs to the caller, who returns it with Deallocate.
    Deallocate(p);

    // A file without any pointers must load as well.
    PackWriter::Blob plain;
    plain.U32(7);
    ASSERT_TRUE(TestEnv::WriteFile(dir_ + "/plain.gn", PackWriter::ChunkFile(plain)));
    p = static_cast<u8*>(LoadDataChunkFile("plain.gn"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 7);
    Deallocate(p);

    EXPECT_EQ(LoadDataChunkFile("missing.gn"), nullptr);
    std::vector<u8> bad = PackWriter::ChunkFile(data);
    // The data is 16 bytes long and a word at 13 would end at 17.
    bad[8] = 13; // a pointer whose word runs past the data
    ASSERT_TRUE(TestEnv::WriteFile(dir_ + "/bad.gn", bad));
    EXPECT_EQ(LoadDataChunkFile("bad.gn"), nullptr);
    bad = PackWriter::ChunkFile(data);
    // One byte missing at the end is enough for the file to be refused.
    bad.resize(bad.size() - 1);
    ASSERT_TRUE(TestEnv::WriteFile(dir_ + "/short.gn", bad));
    EXPECT_EQ(LoadDataChunkFile("short.gn"), nullptr);
    ASSERT_TRUE(TestEnv::WriteFile(dir_ + "/empty.gn", PackWriter::ChunkFile(PackWriter::Blob{})));
    EXPECT_EQ(LoadDataChunkFile("empty.gn"), nullptr) << "no data, nothing handed back";
}

} // namespace
