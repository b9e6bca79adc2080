// Finding the game data: a folder (or its files/ subfolder) with one of the
// marker files in any case, a disc image, a folder holding an image, and the
// texts shown when nothing usable is found.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "disc_image_writer.h"
#include "port_state.h"
#include "sdk_dvd.h"
#include "test_env.h"

namespace {

void Put(const std::string& root, const std::string& rel, const std::string& text = "x")
{
    std::string path = root + "/" + rel;
    mkdir(root.c_str(), 0755);
    for (size_t at = path.find('/', root.size() + 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
    ASSERT_TRUE(TestEnv::WriteFile(path, text.data(), text.size()));
}

std::vector<uint8_t> Image(const char* id, const char* file)
{
    TestDisc::DiscImageWriter w(id);
    w.AddFile(file, "share");
    return w.Build();
}

std::string Check(const std::string& dir)
{
    char* found = DataIn(dir.c_str());
    std::string out = found ? found : "(none)";
    SDL_free(found);
    return out;
}

class DataSearch : public ::testing::Test {
protected:
    void SetUp() override { tmp_ = TestEnv::MakeTempDir("zolt-data"); }
    void TearDown() override { Disc_Close(); }
    std::string tmp_;
};

TEST_F(DataSearch, FoldersWithAMarkerInAnyCase)
{
    Put(tmp_ + "/a", "files/FK_share.qgc");
    Put(tmp_ + "/b", "fk_SHARE.QPC");
    Put(tmp_ + "/c", "qps/English/Fk_Share.qps");
    Put(tmp_ + "/d", "FK_share.qps");
    mkdir((tmp_ + "/e").c_str(), 0755);
    mkdir((tmp_ + "/e/FK_share.qgc").c_str(), 0755); // a folder of that name is no marker
    Put(tmp_ + "/f", "worlds_/FK_share.qgc");        // nor is the file anywhere else

    EXPECT_EQ(Check(tmp_ + "/a//"), tmp_ + "/a/files");
    EXPECT_EQ(Check(tmp_ + "/b"), tmp_ + "/b");
    EXPECT_EQ(Check(tmp_ + "/c/"), tmp_ + "/c");
    EXPECT_EQ(Check(tmp_ + "/d"), tmp_ + "/d");
    EXPECT_EQ(Check(tmp_ + "/e"), "(none)");
    EXPECT_EQ(Check(tmp_ + "/f"), "(none)");
    EXPECT_EQ(Check(tmp_ + "/missing"), "(none)");
    EXPECT_EQ(Check(""), "(none)");
    EXPECT_EQ(DataIn(nullptr), nullptr);
}

TEST_F(DataSearch, DiscImagesAndFoldersHoldingThem)
{
    std::string dir = tmp_ + "/images";
    mkdir(dir.c_str(), 0755);
    ASSERT_TRUE(TestDisc::Save(dir + "/other.iso", Image("ZTST01", "readme.txt")));
    ASSERT_TRUE(TestDisc::Save(dir + "/broken.gcm", std::vector<uint8_t>(100, 0)));
    ASSERT_TRUE(TestDisc::Save(dir + "/Game.ISO", Image("GZTE70", "fk_share.QGC")));
    Put(dir, "notes.txt");

    EXPECT_EQ(Check(dir + "/"), dir + "/Game.ISO");
    EXPECT_TRUE(Disc_IsOpen()); // the accepted image stays open
    EXPECT_STREQ(Disc_GameID(), "GZTE70");
    EXPECT_EQ(Check(dir + "/Game.ISO"), dir + "/Game.ISO");
    EXPECT_EQ(Check(dir + "/other.iso"), "(none)");
    EXPECT_FALSE(Disc_IsOpen());
    EXPECT_EQ(Check(dir), dir + "/Game.ISO"); // a new check closes nothing it accepts
}

class DataNotFound : public DataSearch {
protected:
    [[noreturn]] static void Find(const std::string& data)
    {
        SDL_free(g_port.dataDir);
        g_port.dataDir = data.empty() ? nullptr : SDL_strdup(data.c_str());
        FindDataDir();
        exit(0);
    }
};

TEST_F(DataNotFound, NamesWhatWasWrong)
{
    std::string other = tmp_ + "/other.iso";
    ASSERT_TRUE(TestDisc::Save(other, Image("ZTST01", "readme.txt")));
    std::string tiny = tmp_ + "/tiny.iso";
    ASSERT_TRUE(TestDisc::Save(tiny, std::vector<uint8_t>(1087, 0)));
    std::string folder = tmp_ + "/empty";
    mkdir(folder.c_str(), 0755);

    // The user's data, not a fault of the program: status 1, no core dump.
    const auto ends = ::testing::ExitedWithCode(1);
    EXPECT_EXIT(Find(other), ends, "Game data not found.*The disc image can't be used:.*other.iso is a GameCube disc "
                                   "\\(ZTST01\\) but not Fenn Racer: Skarn Dash");
    EXPECT_EXIT(Find(tiny), ends, "The disc image can't be used:.*tiny.iso: too small to be a GameCube disc image");
    EXPECT_EXIT(Find(folder), ends, "Expected a GameCube disc image \\(.iso\\) or the extracted disc files "
                                    "\\(FK_share.qgc, worlds_/, audio_/ ...\\) in:.*empty");
}

TEST_F(DataNotFound, WithoutDataTheSearchIsListed)
{
    // Nothing in the program's folder, orig/ or the preference folder: the message lists them.
    EXPECT_EXIT(Find(""), ::testing::ExitedWithCode(1),
                "Game data not found.*The game needs your own GameCube disc.*Put either in one of:.*"
                "orig.*/pref-.*or pass the location with --data PATH");

    // With dialogs on the launcher is asked; without a display its window
    // can't open, and with nothing chosen that is the end.
    EXPECT_DEATH(
        {
            unsetenv("ZOLT_NO_DIALOG");
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            Find("");
        },
        "The launcher could not open \\(.*\\), and no game data is chosen: pass it with --data PATH\\.");

    // A damaged sources.cfg is named with what is wrong with it, kept as it
    // is, and the places searched are still listed.
    const std::string pref = getenv("ZOLT_PREF_DIR");
    const std::string damaged = "gc=/gone\n\x02" "ELF";
    ASSERT_TRUE(TestEnv::WriteFile(pref + "/sources.cfg", damaged.data(), damaged.size()));
    EXPECT_EXIT(Find(""), ::testing::ExitedWithCode(1),
                "Game data not found.*/pref-[^ ]*/sources.cfg is damaged: byte 9 is 0x02, which is not text\\. It "
                "is kept as it is: import your copies again on the launcher's Games page \\(--launcher\\), which "
                "writes it anew, or remove it\\..*Put either in one of:.*orig.*/pref-.*or pass the location with "
                "--data PATH");
    EXPECT_EQ(TestEnv::ReadFile(pref + "/sources.cfg"), std::vector<uint8_t>(damaged.begin(), damaged.end()));
    // A sound one whose copy is gone says where it was; nothing was searched,
    // so the launcher is named instead of a list.
    const std::string gone = "gc=/gone/away\nplay=gc\n";
    ASSERT_TRUE(TestEnv::WriteFile(pref + "/sources.cfg", gone.data(), gone.size()));
    EXPECT_EXIT(Find(""), ::testing::ExitedWithCode(1),
                "Game data not found.*The GameCube copy that was chosen to play is no longer at /gone/away\\..*"
                "Import it in the launcher \\(--launcher\\), or pass the location with --data PATH");
    std::filesystem::remove(pref + "/sources.cfg");

    // Data in the preference folder is found, as an absolute path.
    Put(pref, "files/FK_share.qgc");
    SDL_free(g_port.dataDir);
    g_port.dataDir = nullptr;
    FindDataDir();
    ASSERT_NE(g_port.dataDir, nullptr);
    EXPECT_EQ(std::string(g_port.dataDir), pref + "/files");
    SDL_free(g_port.dataDir);
    g_port.dataDir = nullptr;
}

} // namespace
