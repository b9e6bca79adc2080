// GameCube disc images read in place: the file table walk, reads and seeks
// inside an image, and every refusal with the text the user sees.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>

#include "disc_image_writer.h"
#include "sdk_dvd.h"
#include "test_env.h"

namespace {

using TestDisc::DiscImageWriter;
using TestDisc::Layout;

// One image is open at a time for the whole program, so it is closed after each test and can't
// reach the next one.
class DiscImage : public ::testing::Test {
protected:
    void SetUp() override { dir_ = TestEnv::MakeTempDir("zolt-disc"); }
    void TearDown() override { Disc_Close(); }

    // Repeated calls with the default name replace the same file. The check is an EXPECT because
    // an ASSERT can't be used in a function that returns a value.
    std::string Write(const std::vector<uint8_t>& image, const char* name = "game.iso")
    {
        std::string path = dir_ + "/" + name;
        EXPECT_TRUE(TestDisc::Save(path, image));
        return path;
    }

    // The order matters to the tests below: FK_share.qgc comes before the folders, and music.bin
    // is last, so cutting one byte off the image damages that file. The layout, if asked for,
    // gives the place of the table and its records for patching.
    static std::vector<uint8_t> Sample(Layout* layout = nullptr)
    {
        DiscImageWriter w("GZTE70");
        w.AddFile("FK_share.qgc", "share");
        w.AddFile("worlds_/Level1/World.QGC", "level one world");
        w.AddFile("worlds_/Level2/world.qgc", "level two");
        w.AddFile("audio_/music.bin", std::vector<uint8_t>(100, 0xAB));
        return w.Build(layout);
    }

    static std::string ReadAll(SDL_IOStream* io)
    {
        std::string out;
        // Smaller than the longer contents, so a read has to go on where the last one stopped: the
        // 15 characters of "level one world" come as 7, 7 and 1.
        char buf[7];
        size_t n;
        while ((n = SDL_ReadIO(io, buf, sizeof buf)) > 0)
            out.append(buf, n);
        return out;
    }

    std::string dir_;
};

TEST_F(DiscImage, FindsNestedFilesInAnyCase)
{
    ASSERT_TRUE(Disc_Open(Write(Sample()).c_str())) << SDL_GetError();
    EXPECT_TRUE(Disc_IsOpen());
    EXPECT_STREQ(Disc_GameID(), "GZTE70");

    // Paths match in any case, with either kind of slash, with a slash in front and with slashes
    // repeated. A name must match in full and under its own folders.
    static const struct {
        const char* path;
        const char* content; // null: not found
    } kCases[] = {
        {"FK_share.qgc", "share"},
        {"/fk_SHARE.QGC", "share"},
        {"worlds_/level1/world.qgc", "level one world"},
        {"\\WORLDS_\\LEVEL2\\WORLD.qgc", "level two"},
        {"worlds_//Level1///World.QGC", "level one world"},
        {"worlds_/Level1", nullptr},           // a folder is not a file
        {"worlds_/Level3/world.qgc", nullptr}, // missing folder
        {"FK_share.qgc/x", nullptr},           // a file is not a folder
        {"world.qgc", nullptr},                // only under its folders
        {"FK_share.qg", nullptr},              // same prefix, other length
        {"", nullptr},
        {"///", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        SDL_IOStream* io = Disc_OpenFile(c.path);
        if (!c.content) {
            EXPECT_EQ(io, nullptr);
            continue;
        }
        ASSERT_NE(io, nullptr) << SDL_GetError();
        EXPECT_EQ(ReadAll(io), c.content);
        SDL_CloseIO(io);
    }
}

TEST_F(DiscImage, SeeksAndReadsStayInsideTheFile)
{
    ASSERT_TRUE(Disc_Open(Write(Sample()).c_str()));
    SDL_IOStream* io = Disc_OpenFile("audio_/music.bin");
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(SDL_GetIOSize(io), 100);
    // The end itself is a valid position, one byte further is not.
    EXPECT_EQ(SDL_SeekIO(io, 100, SDL_IO_SEEK_SET), 100);
    EXPECT_EQ(SDL_SeekIO(io, 101, SDL_IO_SEEK_SET), -1);
    EXPECT_STREQ(SDL_GetError(), "seek outside the file");
    EXPECT_EQ(SDL_SeekIO(io, -1, SDL_IO_SEEK_SET), -1);
    // Counted from the end of the file, not of the image: 100 - 10 = 90, which leaves 10 bytes for
    // the read of 64.
    EXPECT_EQ(SDL_SeekIO(io, -10, SDL_IO_SEEK_END), 90);
    u8 buf[64];
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(SDL_ReadIO(io, buf, sizeof buf), 10u); // only what the file holds
    EXPECT_EQ(buf[9], 0xAB);
    EXPECT_EQ(buf[10], 0); // nothing of the next file
    EXPECT_EQ(SDL_ReadIO(io, buf, sizeof buf), 0u);
    // At the end a read gives 0 bytes with the EOF status. The status is what tells this from a
    // failed read, which also gives 0.
    EXPECT_EQ(SDL_GetIOStatus(io), SDL_IO_STATUS_EOF);
    SDL_CloseIO(io);
}

TEST_F(DiscImage, FilesOfAReplacedImageNoLongerRead)
{
    // Both images have the same bytes, so the old stream's offset would find the right data in the
    // new one. The read can fail only if the stream knows which image it belongs to.
    std::vector<uint8_t> image = Sample();
    ASSERT_TRUE(Disc_Open(Write(image).c_str()));
    SDL_IOStream* io = Disc_OpenFile("audio_/music.bin");
    ASSERT_NE(io, nullptr);
    // Another image replaces the first: the old file must not read from it.
    ASSERT_TRUE(Disc_Open(Write(image, "other.iso").c_str()));
    u8 buf[8];
    EXPECT_EQ(SDL_ReadIO(io, buf, sizeof buf), 0u);
    EXPECT_EQ(SDL_GetIOStatus(io), SDL_IO_STATUS_ERROR);
    EXPECT_STREQ(SDL_GetError(), "the disc image is damaged");
    // The stream is still the caller's to close after its image has gone.
    SDL_CloseIO(io);
}

TEST_F(DiscImage, RefusesWhatItCannotRead)
{
    Layout lay;
    const std::vector<uint8_t> good = Sample(&lay);
    const std::string noTable = "the disc image has no readable file table (a trimmed or damaged image?)";
    const std::string damaged = "the disc image's file table is damaged";
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        std::string error;
    };
    std::vector<Case> cases;
    // Each case is a copy of the good image with one big-endian word replaced, so the refusal
    // comes from that word alone.
    auto with = [&](const char* what, size_t offset, uint32_t value, std::string error) {
        std::vector<uint8_t> img = good;
        TestDisc::PutBE32(img, offset, value);
        cases.push_back({what, img, error});
    };
    cases.push_back({"1,087 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 1087),
                     "too small to be a GameCube disc image"});
    // The word at 0x428 is the table's size and the one at 0x424 its offset. A record takes 12
    // bytes, so 11 can't hold even the root; 16,777,217 is one byte over 16 MiB.
    with("table size 11", 0x428, 11, noTable);
    with("table size 16,777,217", 0x428, 16777217, noTable);
    with("table beyond the image", 0x424, static_cast<uint32_t>(good.size()), noTable);
    // One byte more than the image has from the table's start to its end. The size itself is
    // plausible, so this is met when the table is read and has its own text.
    with("table cut short", 0x428, static_cast<uint32_t>(good.size() - lay.fstOffset + 1),
         "the disc image's file table is unreadable (a trimmed or damaged image?)");
    // A record is three words. The first tells folder from file, and 0 there makes the root a
    // file. For the root the third word is the number of entries.
    with("root not a folder", lay.Record(0), 0, damaged);
    with("no entries", lay.Record(0) + 8, 0, damaged);
    with("more entries than the table holds", lay.Record(0) + 8, lay.fstSize / 12 + 1, damaged);
    // An unfinished copy: every file's bytes must lie in the image, named by its path.
    cases.push_back({"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1),
                     "the image is cut short (audio_/music.bin lies past its end)"});
    // In a file's record the third word is its length. As long as the whole image, it must run
    // past the end from any offset above 0.
    with("a nested file past the end", lay.Record(lay.index.at("worlds_/Level2/world.qgc")) + 8,
         static_cast<uint32_t>(good.size()), "the image is cut short (worlds_/Level2/world.qgc lies past its end)");
    // The second word is the file's offset. With the 5 bytes of "share" the sum would wrap to 4 in
    // 32 bits and seem to lie inside the image, so the end has to be worked out in a wider type.
    with("an offset past the end", lay.Record(lay.index.at("FK_share.qgc")) + 4, 0xFFFFFFFF,
         "the image is cut short (FK_share.qgc lies past its end)");
    {
        // Long enough to pass the size check, so it is the leading bytes that get it refused, with
        // advice in place of a plain "not a disc".
        std::vector<uint8_t> gcz(2048, 0);
        gcz[0] = 0x01, gcz[1] = 0xC0, gcz[2] = 0x0B, gcz[3] = 0xB1;
        cases.push_back({"gcz", gcz,
                         "that is a compressed .gcz image; convert it to .iso first (Dolphin: right-click "
                         "the game > Convert File..., format ISO)"});
        std::vector<uint8_t> wii(2048, 0);
        TestDisc::PutBE32(wii, 0x18, 0x5D1C9EA3);
        cases.push_back({"wii", wii, "that is a Wii disc image, not a GameCube one"});
        cases.push_back({"zeros", std::vector<uint8_t>(4096, 0), "not a GameCube disc image"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Disc_Open(Write(c.image).c_str()));
        EXPECT_EQ(SDL_GetError(), c.error);
        // A refused image leaves nothing open, and a file asked for afterwards gives null.
        EXPECT_FALSE(Disc_IsOpen());
        EXPECT_EQ(Disc_OpenFile("FK_share.qgc"), nullptr);
    }
    EXPECT_FALSE(Disc_Open((dir_ + "/missing.iso").c_str()));
    EXPECT_FALSE(Disc_IsOpen());
}

// A crafted table whose folder ends at or before itself must not loop the walk.
TEST_F(DiscImage, CraftedFolderEndStopsTheWalk)
{
    Layout lay;
    std::vector<uint8_t> base = Sample(&lay);
    uint32_t folder = lay.index.at("worlds_/Level1");
    // Looking for Level2, the walk skips Level1 by jumping to the end its record names. An end at
    // the folder itself, one before it, or 0 would send it back over the same records for ever.
    for (uint32_t end : {folder, folder - 1, 0u}) {
        SCOPED_TRACE(end);
        std::vector<uint8_t> image = base;
        TestDisc::PutBE32(image, lay.Record(folder) + 8, end);
        // The image still opens, as the folder's end is checked when a lookup walks over it.
        ASSERT_TRUE(Disc_Open(Write(image).c_str()));
        EXPECT_EQ(Disc_OpenFile("worlds_/Level2/world.qgc"), nullptr);
        EXPECT_STREQ(SDL_GetError(), "the disc image's file table is damaged");
    }
    // An end past the table is refused too, and files before the folder still open.
    std::vector<uint8_t> image = base;
    // One more than the number of entries, so the jump would leave the table.
    TestDisc::PutBE32(image, lay.Record(folder) + 8, lay.entries + 1);
    ASSERT_TRUE(Disc_Open(Write(image).c_str()));
    EXPECT_EQ(Disc_OpenFile("worlds_/Level2/world.qgc"), nullptr);
    // This record comes before the damaged folder, so the lookup is done before it gets there.
    SDL_IOStream* io = Disc_OpenFile("FK_share.qgc");
    EXPECT_NE(io, nullptr);
    SDL_CloseIO(io);
}

TEST(DiscImageName, TakesTheThreeEndingsInAnyCase)
{
    EXPECT_TRUE(Disc_IsImageName("a/b/game.iso"));
    EXPECT_TRUE(Disc_IsImageName("GAME.GCM"));
    EXPECT_TRUE(Disc_IsImageName("x.Gcz"));
    EXPECT_FALSE(Disc_IsImageName("game.iso.txt"));
    EXPECT_FALSE(Disc_IsImageName("iso"));
    EXPECT_FALSE(Disc_IsImageName(nullptr));
    EXPECT_FALSE(Disc_IsImageName("game.isoo"));
}

} // namespace
