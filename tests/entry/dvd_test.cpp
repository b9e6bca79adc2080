// Disc paths resolved against a data folder (any case, PC and PS2 pack names,
// base-name fallback, unsafe paths refused) and against an open disc image.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "disc_image_writer.h"
#include "fresh_process.h"
#include "log_capture.h"
#include "port_state.h"
#include "sdk_dvd.h"
#include "test_env.h"

namespace {

void Put(const std::string& root, const std::string& rel, const std::string& text)
{
    std::string path = root + "/" + rel;
    mkdir(root.c_str(), 0755);
    for (size_t at = path.find('/', root.size() + 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
    ASSERT_TRUE(TestEnv::WriteFile(path, text.data(), text.size()));
}

class DvdFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        outer_ = TestEnv::MakeTempDir("zolt-dvd");
        root_ = outer_ + "/data";
        mkdir(root_.c_str(), 0755);
        Put(root_, "FK_Share.QGC", "gc share");
        Put(root_, "Worlds_/Level1/World.qgc", "gc world");
        Put(root_, "FK_IPack.qpc", "pc interface");
        Put(root_, "both.qpc", "pc both");
        Put(root_, "QPS/ENGLISH/both.qps", "ps2 both");
        Put(root_, "QPS/ENGLISH/Cars_/Car1.qps", "ps2 car");
        Put(root_, "rootonly.qps", "ps2 at the root");
        Put(root_, "movies/intro.thp", "movie");
        Put(root_, "\xC3\x84rger.qgc", "umlaut"); // "Ärger.qgc" in UTF-8
        Put(outer_, "secret.qgc", "outside the data folder");
        g_port.dataDir = SDL_strdup(root_.c_str());
    }
    void TearDown() override
    {
        Disc_Close();
        SDL_free(g_port.dataDir);
        g_port.dataDir = nullptr;
    }

    // Opens a path; answers its content and writes its release, or "" when nothing answers.
    static std::string Open(const char* path, u32* format = nullptr)
    {
        DVDFileInfo fi;
        memset(&fi, 0xCD, sizeof fi);
        if (!DVDOpen(path, &fi)) {
            EXPECT_EQ(fi.host, nullptr);
            return "";
        }
        std::string text(fi.length, '\0');
        EXPECT_EQ(DVDReadPrio(&fi, text.data(), static_cast<s32>(fi.length), 0, 0), static_cast<s32>(fi.length));
        EXPECT_EQ(fi.startAddr, 0u);
        EXPECT_EQ(fi.proto, 0u);
        if (format)
            *format = fi.format;
        DVDClose(&fi);
        EXPECT_EQ(fi.host, nullptr);
        return text;
    }

    std::string outer_, root_;
};

TEST_F(DvdFolder, ResolvesPathsLikeTheConsole)
{
    static const struct {
        const char* path;
        const char* content; // "" = not found
        u32 format;
    } kCases[] = {
        {"FK_share.qgc", "gc share", 0},
        {"/fk_share.QGC", "gc share", 0},
        {"worlds_/level1/world.qgc", "gc world", 0},
        {"nowhere/FK_SHARE.qgc", "gc share", 0}, // a missing folder: the base name at the root
        {"fk_ipack.qgc", "pc interface", 1},
        {"both.qgc", "pc both", 1},               // the PC name before the PS2 one
        {"cars_/car1.qgc", "ps2 car", 2},         // under QPS/ENGLISH/ with its folders
        {"rootonly.qgc", "ps2 at the root", 2},
        {"movies/intro.thp", "movie", 0},
        {"movies/intro.qgc", "", 0},              // fallbacks only rename ".qgc" files that exist
        {"../secret.qgc", "", 0},                 // never outside the data folder
        {"/worlds_/../../secret.qgc", "", 0},
        {"C:/secret.qgc", "", 0},
        {"\\secret.qgc", "", 0},
        {"\xC3\x84RGER.QGC", "umlaut", 0},          // ASCII letters in any case, as on a disc image
        {"\xC3\xA4rger.qgc", "", 0},                // "ärger.qgc": other letters exactly
        {"worlds_", "", 0},                       // a folder is not a file
        {"", "", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        u32 format = 99;
        EXPECT_EQ(Open(c.path, &format), c.content);
        if (*c.content) {
            EXPECT_EQ(format, c.format);
        }
    }
    EXPECT_EQ(Port_DataRelease(), 1); // the interface pack came from the PC name
}

// A file some copies lack (the lid check's) is no fault when it is missing:
// nothing is logged; any other missing file is named.
TEST_F(DvdFolder, AnOptionalFileMissingIsNotLogged)
{
    DVDFileInfo fi;
    TestEnv::LogCapture log;
    EXPECT_FALSE(Port_DVDOpenAs("bsfile", &fi, TRUE));
    EXPECT_EQ(log.Count("DVDOpen"), 0);
    EXPECT_FALSE(DVDOpen("bsfile", &fi));
    EXPECT_EQ(log.Count("DVDOpen: bsfile not found"), 1);
    Put(root_, "bsfile", "lid");
    ASSERT_TRUE(Port_DVDOpenAs("bsfile", &fi, TRUE));
    EXPECT_EQ(fi.length, 3u);
    DVDClose(&fi);
}

// Asked before any interface pack opened (the asset viewer's hello, a menu's
// code variable), the release is the folder's: its shared archive's name.
TEST(DvdRelease, KnownBeforeTheInterfacePackOpens)
{
    static const struct {
        const char* share;
        int release;
    } kCases[] = {{"FK_share.qgc", 0}, {"fk_SHARE.qpc", 1}, {"QPS/ENGLISH/FK_share.qps", 2}, {"other.qgc", 0}};
    // Each in a process of its own, as the answer is found once; a child's
    // failed check is reported here.
    const std::string outer = TestEnv::MakeTempDir("zolt-dvd-release");
    std::vector<TestEnv::FreshRun> runs;
    for (const auto& c : kCases) {
        const std::string root = outer + "/" + std::to_string(runs.size());
        Put(root, c.share, "share");
        runs.push_back(TestEnv::RunFresh(c.share, {}, [&] {
            g_port.dataDir = SDL_strdup(root.c_str());
            EXPECT_EQ(Port_DataRelease(), c.release) << c.share;
        }));
    }
    for (const TestEnv::FreshRun& run : runs)
        EXPECT_TRUE(run.ran) << run.err;
}

// One comparison for every name the disc layer matches: folders, disc images
// and file endings all fold ASCII letters and nothing else.
TEST(DiscNames, OnlyASCIILettersFold)
{
    static const struct {
        const char* a;
        const char* b;
        int sign; // of Port_NameCmp(a, b)
    } kCases[] = {
        {"FK_share.qgc", "fk_SHARE.QGC", 0},
        {"", "", 0},
        {"a", "ab", -1},
        {"[", "{", -1},                 // '[' is no letter: 0x5B against 0x7B
        {"\xC3\x84", "\xC3\xA4", -1}, // "Ä" and "ä"
        {"\xE2\x84\xAA", "k", 1},      // the Kelvin sign is not "k"
        {"stra\xC3\x9F" "e", "strasse", 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        const int r = Port_NameCmp(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        const int back = Port_NameCmp(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
    EXPECT_EQ(Port_NameCmpN("FK_IPack.qpc", "fk_ipack.QGC", 9), 0);
    EXPECT_NE(Port_NameCmpN("FK_IPack.qpc", "fk_ipack.QGC", 11), 0);
    EXPECT_EQ(Port_NameCmpN("ab", "AB\0x", 5), 0) << "stops at the end of both";
}

TEST_F(DvdFolder, AnOpenImageAnswersAloneWithoutFallbacks)
{
    TestDisc::DiscImageWriter w;
    w.AddFile("FK_share.qgc", "image share");
    w.AddFile("Worlds_/Level1/World.qgc", "image world");
    std::string image = outer_ + "/game.iso";
    ASSERT_TRUE(TestDisc::Save(image, w.Build()));
    ASSERT_TRUE(Disc_Open(image.c_str()));
    SDL_free(g_port.dataDir);
    g_port.dataDir = SDL_strdup(image.c_str());

    u32 format = 99;
    EXPECT_EQ(Open("fk_share.qgc", &format), "image share");
    EXPECT_EQ(format, 0u);
    EXPECT_EQ(Open("WORLDS_/level1/world.qgc"), "image world");
    EXPECT_EQ(Open("both.qgc"), "");     // the folder's PC and PS2 names are not tried
    EXPECT_EQ(Open("FK_IPack.qgc"), ""); // nor is any folder

    // Movies use the same root.
    SDL_IOStream* io = Port_OpenDiscFile("worlds_/level1/world.qgc");
    ASSERT_NE(io, nullptr);
    SDL_CloseIO(io);
}

TEST_F(DvdFolder, ReadsCountAndCompleteAtOnce)
{
    DVDFileInfo fi;
    ASSERT_TRUE(DVDOpen("movies/intro.thp", &fi));
    char buf[64];
    u32 before = g_portDiscReads;
    EXPECT_EQ(DVDReadPrio(&fi, buf, 32, 0, 2), 5); // short at the end of the file
    EXPECT_EQ(g_portDiscReads, before);
    EXPECT_EQ(DVDReadPrio(&fi, buf, 33, 0, 2), 5);
    EXPECT_EQ(g_portDiscReads, before + 1);
    // A counted read names its file by the path it was opened by, for scripted input's log.
    ASSERT_NE(Port_DiscLastRead(), nullptr);
    EXPECT_STREQ(Port_DiscLastRead(), "movies/intro.thp");
    DVDFileInfo other;
    ASSERT_TRUE(DVDOpen("FK_Share.QGC", &other));
    EXPECT_EQ(DVDReadPrio(&other, buf, 8, 0, 2), 8);
    EXPECT_STREQ(Port_DiscLastRead(), "movies/intro.thp") << "a read not counted names nothing";
    EXPECT_EQ(DVDReadPrio(&other, buf, 64, 0, 2), 8);
    EXPECT_STREQ(Port_DiscLastRead(), "FK_Share.QGC");
    DVDClose(&other);
    EXPECT_EQ(DVDReadPrio(&fi, buf, 40, 0, 2), 5);
    EXPECT_STREQ(Port_DiscLastRead(), "movies/intro.thp") << "a path opened before keeps its name";
    EXPECT_EQ(DVDReadPrio(&fi, buf, 4, -1, 2), -1);

    static s32 s_result;
    static DVDFileInfo* s_file;
    s_result = -2;
    EXPECT_TRUE(DVDReadAsyncPrio(&fi, buf, 3, 2, [](s32 r, DVDFileInfo* f) { s_result = r, s_file = f; }, 0));
    EXPECT_EQ(s_result, 3); // done before the call returned
    EXPECT_EQ(s_file, &fi);
    EXPECT_EQ(std::string(buf, 3), "vie");
    EXPECT_FALSE(DVDReadAsyncPrio(&fi, buf, 3, -5, [](s32 r, DVDFileInfo*) { s_result = r; }, 0));
    EXPECT_EQ(s_result, -1);
    DVDClose(&fi);

    DVDDriveInfo info;
    memset(&info, 0xFF, sizeof info);
    static s32 s_inquiry;
    EXPECT_TRUE(DVDInquiryAsync(nullptr, &info, [](s32 r, DVDCommandBlock*) { s_inquiry = r; }));
    EXPECT_EQ(s_inquiry, 32);
    EXPECT_EQ(info.bytes[0], 0);
    EXPECT_EQ(info.bytes[31], 0);
}

TEST_F(DvdFolder, PrototypePathsOpenFromThePrototypeFolder)
{
    std::string proto = outer_ + "/proto";
    Put(proto, "QPS/ENGLISH/Car9.qps", "proto car");
    Put(proto, "share2.qps", "proto share");
    setenv("ZOLT_PROTO_DIR", proto.c_str(), 1);

    DVDFileInfo fi;
    ASSERT_TRUE(DVDOpen("/~car9.qgc", &fi));
    EXPECT_EQ(fi.format, 2u);
    EXPECT_EQ(fi.proto, 1u);
    EXPECT_EQ(fi.length, 9u);
    DVDClose(&fi);
    ASSERT_TRUE(DVDOpen("~share2.qgc", &fi));
    DVDClose(&fi);
    EXPECT_FALSE(DVDOpen("~FK_share.qgc", &fi));   // never from the data folder
    EXPECT_FALSE(DVDOpen("~../secret.qgc", &fi));
    EXPECT_EQ(Open("worlds_/~level1/world.qgc"), ""); // a "~" further on is an ordinary path
}

} // namespace
