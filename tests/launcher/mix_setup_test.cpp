// Mixed-build setup: the releases found, the stamp over the recipe and the
// pack files, the archive listing, reading a release's file, the manifest,
// the launcher's probe and the end of a build run.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "disc_image_writer.h"
#include "fileio.h"
#include "jsonc.h"
#include "log_capture.h"
#include "mix.h"
#include "port_services.h"
#include "rename_fault.h"
#include "sdk_dvd.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

// The program's data check as the mix sees it: a folder as it is, a disc image opened.
char* Check(const char* path)
{
    // A regular file is accepted when Disc_Open takes it, and the image then stays open, which is
    // why TearDown closes one. An accepted path goes back as an SDL_strdup copy; null refuses the
    // release.
    if (Port_IsRegularFile(path))
        return Disc_Open(path) ? SDL_strdup(path) : nullptr;
    // The error_code overload turns a path that can't be examined into a plain false, where the
    // other overload would throw through the mix's own code.
    std::error_code ec;
    return fs::is_directory(path, ec) ? SDL_strdup(path) : nullptr;
}

// Makes the parent folders too, so a test can name a deep path directly. A failed ASSERT returns
// from this helper alone: the test is marked failed but runs on.
void Put(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(TestEnv::WriteFile(path, text.data(), text.size()));
}

// Three small release trees in a temporary folder, reached through environment variables. Those
// variables, the mix and the open disc image belong to the whole process, so whatever TearDown
// left behind would change the next test.
struct MixSetupTest : ::testing::Test {
    std::string dir, recipe;
    void SetUp() override
    {
        dir = TestEnv::MakeTempDir("mixsetup");
        // The preference folder is not part of the test's own folder, so a sources.cfg left there
        // has to go before a setup can see it.
        remove((std::string(getenv("ZOLT_PREF_DIR")) + "/sources.cfg").c_str());
        setenv("ZOLT_QDL_DIR", (dir + "/qdl").c_str(), 1);
        Roots(dir + "/gc", dir + "/pc", dir + "/ps2");
        // FK_share exists in the three releases, with a different extension, case and content in
        // each, so the tests can tell which one was listed or read.
        Put(dir + "/gc/FK_share.qgc", "gc share");
        Put(dir + "/gc/sub/FK_a.qgc", "gc a");
        Put(dir + "/pc/FK_share.qpc", "pc share!");
        Put(dir + "/pc/FK_c.qpc", "pc c");
        // A pack in a folder whose name starts with a dot: the listing test expects no FK_h.
        Put(dir + "/pc/.hidden/FK_h.qpc", "hidden");
        Put(dir + "/ps2/QPS/ENGLISH/fk_SHARE.qps", "ps2");
        Put(dir + "/ps2/QPS/ENGLISH/FK_b.qps", "ps2 b");
        recipe = dir + "/r.jsonc";
        Put(recipe, R"({"name": "t", "releases": ["gc", "pc", "ps2"]})");
    }
    void TearDown() override
    {
        PortMix_Clear();
        if (Disc_IsOpen())
            Disc_Close();
        for (const char* k : {"ZOLT_MIX_GC", "ZOLT_MIX_PC", "ZOLT_MIX_PS2", "ZOLT_QDL_DIR", "ZOLT_MIX_MANIFEST"})
            unsetenv(k);
        // The fault is process-wide as well: left set, it would go on failing renames in later
        // tests.
        RenameFault::Set(nullptr);
        fs::remove_all(dir);
    }
    static void Roots(const std::string& gc, const std::string& pc, const std::string& ps2)
    {
        setenv("ZOLT_MIX_GC", gc.c_str(), 1);
        setenv("ZOLT_MIX_PC", pc.c_str(), 1);
        setenv("ZOLT_MIX_PS2", ps2.c_str(), 1);
    }
    // A setup that must succeed; its stamp.
    u32 Setup(int building = 0, const char* name = nullptr)
    {
        // Clearing first lets one test set up repeatedly. The check below is an EXPECT because an
        // ASSERT can't be used in a function that returns a value.
        PortMix_Clear();
        char err[512] = "";
        EXPECT_TRUE(Port_MixSetup(name ? name : recipe.c_str(), building, Check, err, sizeof err)) << err;
        return Port_MixStamp();
    }
};

TEST_F(MixSetupTest, StampFollowsRecipeAndPackFiles)
{
    TestEnv::LogCapture log;
    const u32 a = Setup();
    EXPECT_NE(a, 0u);
    EXPECT_EQ(Setup(), a) << "the same inputs, the same stamp";
    // Two setups have run since the capture began, and each logs this line once, hence 2.
    EXPECT_EQ(log.Count(("mix: recipe t, GameCube look, yellow (GameCube) interface; gc " + dir + "/gc, pc " + dir +
                         "/pc, ps2 " + dir + "/ps2")
                            .c_str()),
              2);
    EXPECT_STREQ(Port_MixCacheName(), "mix-t");
    EXPECT_TRUE(Port_MixActive());
    EXPECT_FALSE(Port_MixBuilding());

    // Neither file has the extension of the release it lies in: notes.txt is no pack, and a .qpc
    // in the GameCube's folder is not a GameCube pack.
    Put(dir + "/pc/notes.txt", "not a pack");
    Put(dir + "/gc/FK_share.qpc", "another release's extension");
    EXPECT_EQ(Setup(), a) << "files of other extensions do not count";

    const fs::path share = dir + "/ps2/QPS/ENGLISH/fk_SHARE.qps";
    // Moves the time without touching the content or size, so the changed stamp can come from
    // nothing but the time.
    fs::last_write_time(share, fs::last_write_time(share) + std::chrono::seconds(5));
    const u32 b = Setup();
    EXPECT_NE(b, a) << "a touched pack";

    Put(recipe, R"({"name": "t", "releases": ["gc", "pc", "ps2"], "look": "pc"})");
    EXPECT_NE(Setup(), b) << "another recipe text";
    EXPECT_EQ(Port_MixLookGC(), 0);

    // A release whose folder is gone is no error: the setup goes on with the other two, and the
    // missing one's slot, index 2, has no root.
    fs::remove_all(dir + "/ps2");
    log.Clear();
    const u32 c = Setup();
    EXPECT_EQ(log.Count(("mix: the ps2 release is not at " + dir + "/ps2, left out").c_str()), 1);
    EXPECT_EQ(Port_MixRoot(2), nullptr);
    EXPECT_EQ(PortMix_State().numOrder, 2);
    EXPECT_NE(c, 0u);
}

TEST_F(MixSetupTest, BuildingNamesThePartFolderAndDropsAStaleOne)
{
    // A leftover of an earlier build. The setup deletes the whole folder and doesn't make a new
    // one, so packs from two builds can't mix.
    Put(dir + "/qdl/mix-t.part/stale.qdl", "x");
    Setup(1);
    EXPECT_TRUE(Port_MixBuilding());
    EXPECT_STREQ(Port_MixCacheName(), "mix-t.part");
    EXPECT_FALSE(fs::exists(dir + "/qdl/mix-t.part"));
    // The caller owns the returned path and frees it with SDL_free.
    char* folder = PortMix_CacheFolder();
    EXPECT_EQ(std::string(folder), dir + "/qdl/mix-t.part");
    SDL_free(folder);
}

TEST_F(MixSetupTest, RecipeAndReleaseErrors)
{
    char err[512];
    EXPECT_FALSE(Port_MixSetup((dir + "/none.jsonc").c_str(), 0, Check, err, sizeof err));
    EXPECT_EQ(std::string(err), "the recipe " + dir + "/none.jsonc can't be read");
    Put(recipe, R"({"releases": []})");
    EXPECT_FALSE(Port_MixSetup(recipe.c_str(), 0, Check, err, sizeof err));
    // Compares the first 45 characters, up to and including "(so"; the rest of the message is left
    // open.
    EXPECT_EQ(std::string(err).substr(0, 45), "none of the recipe's releases is imported (so");
    EXPECT_FALSE(Port_MixActive());
}

TEST_F(MixSetupTest, DiscImagesAsRoots)
{
    TestDisc::DiscImageWriter w;
    w.AddFile("FK_share.qgc", "share");
    ASSERT_TRUE(TestEnv::WriteFile(dir + "/gc.iso", w.Build()));
    TestEnv::LogCapture log;
    // The same image stands in for two releases: the GameCube accepts it as its root, while the PC
    // needs a folder and is left out.
    Roots(dir + "/gc.iso", dir + "/gc.iso", dir + "/ps2");
    const u32 a = Setup();
    EXPECT_EQ(log.Count("mix: the pc release is a disc image, left out (import it as a folder)"), 1);
    EXPECT_EQ(Port_MixRoot(1), nullptr);
    EXPECT_EQ(std::string(Port_MixRoot(0)), dir + "/gc.iso");
    EXPECT_TRUE(Disc_IsOpen()) << "the GameCube's image stays open";
    std::vector<std::string> names;
    // A lambda without captures converts to the plain function pointer the call takes; the vector
    // travels through the user pointer instead.
    Port_MixArchives([](const char* n, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(n); }, &names);
    // The two names come from the PS2 folder alone, so the shared archive keeps the PS2's
    // spelling, fk_SHARE.
    EXPECT_EQ(names, (std::vector<std::string>{"FK_b", "fk_SHARE"})) << "the image lists nothing";
    // The next setup opens the image again through Check, so it is closed here first.
    Disc_Close();

    const fs::path iso = dir + "/gc.iso";
    fs::last_write_time(iso, fs::last_write_time(iso) + std::chrono::seconds(5));
    EXPECT_NE(Setup(), a) << "the image's time is hashed";
    Disc_Close();

    // A build with only the image lists no archive and builds no pack.
    Put(recipe, R"({"name": "t", "releases": ["gc"]})");
    // The GameCube's image is now the sole release, and an image adds nothing to the listing, so
    // the build has no archive to convert.
    Setup(1);
    names.clear();
    Port_MixArchives([](const char* n, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(n); }, &names);
    EXPECT_TRUE(names.empty());
    testing::internal::CaptureStdout();
    // Zero packs is a failed build: the call returns false and reports it as an "@error" line on
    // standard output.
    EXPECT_FALSE(Port_MixBuildFinish(0, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "@error no pack was built\n");
}

TEST_F(MixSetupTest, ArchivesListedOncePerStemInReleaseOrder)
{
    const u32 before = Setup();
    // The link points back to a folder above it. A walk that followed it blindly would find
    // FK_share again as sub/loop/FK_share, or never end.
    fs::create_directory_symlink(dir + "/gc", dir + "/gc/sub/loop"); // a folder reached twice is walked once
    EXPECT_EQ(Setup(), before);
    std::vector<std::string> names;
    Port_MixArchives([](const char* n, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(n); }, &names);
    // Names are relative to the release's pack folder, without extension and with backslashes, so
    // QPS/ENGLISH is not part of them. They come sorted by name: the PS2's FK_b leads and the
    // GameCube's sub\FK_a ends the list. FK_share appears once, in the spelling of the earlier
    // releases and not the PS2's fk_SHARE.
    EXPECT_EQ(names, (std::vector<std::string>{"FK_b", "FK_c", "FK_share", "sub\\FK_a"}));
}

TEST_F(MixSetupTest, ReadsAnyReleasesFile)
{
    Setup();
    char buf[16] = {};
    // The PC's file holds the 9 bytes "pc share!"; reading from offset 3 leaves 6, fewer than the
    // buffer takes. The zeroed buffer ends the string for the next check.
    EXPECT_EQ(Port_MixRead(1, "FK_share.qgc", 3, buf, sizeof buf), 6u);
    EXPECT_STREQ(buf, "share!") << "the PC's file for the GameCube name";
    // The name is found whatever its case, and the read stops at the 2 bytes asked for, without a
    // terminator.
    EXPECT_EQ(Port_MixRead(0, "fk_share.QGC", 0, buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "gc");
    EXPECT_EQ(Port_MixRead(0, "FK_none.qgc", 0, buf, 2), 0u);
    EXPECT_EQ(Port_MixRead(3, "FK_share.qgc", 0, buf, 2), 0u) << "no prototype replace mode";
    PortMix_Clear();
    EXPECT_EQ(Port_MixRead(0, "FK_share.qgc", 0, buf, 2), 0u) << "no mix";
}

TEST_F(MixSetupTest, ManifestIdsAreJsonStrings)
{
    Setup();
    Port_MixManifest("base://a/car_1/texture/1", 0, 1, 2);
    EXPECT_FALSE(fs::exists(dir + "/qdl/mix-t")) << "not while playing without ZOLT_MIX_MANIFEST";
    // Set after a call that wrote nothing, so that first call must not have settled the matter for
    // the rest of the run.
    setenv("ZOLT_MIX_MANIFEST", "1", 1);
    // The id holds a quote and a backslash, which would break the line if they were written
    // unescaped.
    Port_MixManifestUI("base://a\"b\\/car_1/texture/1", 1, 7, 0xABCull, "art");
    Port_MixManifest("base://a/car_1/sound/2", 2, 2, 1);
    // Closed before the file is read back, so that both lines are in it.
    Port_MixManifestClose();
    const std::vector<u8> bytes = TestEnv::ReadFile(dir + "/qdl/mix-t/manifest-play.jsonl");
    const std::string text(bytes.begin(), bytes.end());
    const size_t nl = text.find('\n');
    ASSERT_NE(nl, std::string::npos);
    // The file is one JSON object per line; passing nl as the length keeps the parser to the
    // first.
    JsonNode* line = Json_Parse(text.data(), nl, nullptr, 0);
    ASSERT_NE(line, nullptr) << text;
    EXPECT_STREQ(Json_GetString(line, "id", ""), "base://a\"b\\/car_1/texture/1");
    EXPECT_STREQ(Json_GetString(line, "from", ""), "pc");
    EXPECT_EQ(Json_GetInt(line, "i", 0), 7);
    // The 64-bit value is a string of 16 hex digits: as a JSON number it could lose low bits in
    // readers that use doubles.
    EXPECT_STREQ(Json_GetString(line, "x", ""), "0000000000000abc");
    EXPECT_STREQ(Json_GetString(line, "ui", ""), "art");
    Json_Free(line);
    // Compared as text to fix the order of the keys; a line from Port_MixManifest has no "ui" key.
    EXPECT_EQ(text.substr(nl + 1), "{\"id\":\"base://a/car_1/sound/2\",\"from\":\"ps2\",\"i\":2,\"x\":\"0000000000000001\"}\n");
}

TEST_F(MixSetupTest, ProbeUndoesEverything)
{
    PortMixInfo info;
    char err[256];
    ASSERT_TRUE(Port_MixProbe(recipe.c_str(), Check, &info, err, sizeof err)) << err;
    EXPECT_STREQ(info.name, "t");
    EXPECT_EQ(std::string(info.dir), dir + "/qdl/mix-t");
    EXPECT_EQ(info.releases, 3);
    EXPECT_FALSE(Port_MixActive());
    EXPECT_EQ(Port_MixRoot(0), nullptr);
    const u32 stamp = info.stamp;
    // The probe left nothing set, yet a real setup of the same recipe arrives at the stamp it
    // reported.
    EXPECT_EQ(Setup(), stamp);
    // With a mix running, a probe is refused before it can disturb that mix, whose stamp stays as
    // it was.
    EXPECT_FALSE(Port_MixProbe(recipe.c_str(), Check, &info, err, sizeof err));
    EXPECT_STREQ(err, "a mixed build is running");
    EXPECT_TRUE(Port_MixActive());
    EXPECT_EQ(Port_MixStamp(), stamp);
}

// Picks the renames that are to fail: those that move a ".part" name. Others go through, so a
// previous folder that was moved aside can still be moved back.
bool FromPart(const char* from, const char*) { return RenameFault::EndsWith(from, ".part"); }

TEST_F(MixSetupTest, FinishSwapsTheBuiltFolderIn)
{
    Put(dir + "/qdl/mix-t/old.qdl", "previous");
    const u32 stamp = Setup(1);
    // Has to follow Setup(1), which deletes a .part folder it finds.
    Put(dir + "/qdl/mix-t.part/fk_share.qdl", "new");
    testing::internal::CaptureStdout();
    // Three packs and one failure still make a finished build; the failure is merely recorded in
    // built.cfg.
    ASSERT_TRUE(Port_MixBuildFinish(3, 1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "@convert 3 3 done\n");
    const std::vector<u8> cfg = TestEnv::ReadFile(dir + "/qdl/mix-t/built.cfg");
    char want[128];
    u32 v, c, s;
    Qdl_Stamp(&v, &c, &s);
    SDL_snprintf(want, sizeof want, "stamp=%08x\nqdl=%u.%u.%u\npacks=3\nfailed=1\n", stamp, v, c, s);
    EXPECT_EQ(std::string(cfg.begin(), cfg.end()), want);
    EXPECT_TRUE(fs::exists(dir + "/qdl/mix-t/fk_share.qdl"));
    EXPECT_FALSE(fs::exists(dir + "/qdl/mix-t/old.qdl"));
    EXPECT_FALSE(fs::exists(dir + "/qdl/mix-t.part"));
    EXPECT_FALSE(fs::exists(dir + "/qdl/mix-t.old"));
    EXPECT_TRUE(PortMix_OfThisBuild(reinterpret_cast<const char*>(cfg.data()), cfg.size()));
    // 25 is the length of the text, 15 for the stamp line and 10 for the qdl line; the text is
    // passed with a length because file bytes have no terminator.
    EXPECT_FALSE(PortMix_OfThisBuild("stamp=00000000\nqdl=1.1.0\n", 25));

    // A failed swap leaves the previous folder as it was.
    Setup(1);
    Put(dir + "/qdl/mix-t.part/fk_share.qdl", "newer");
    RenameFault::Set(FromPart);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Port_MixBuildFinish(2, 0));
    const std::string out = testing::internal::GetCapturedStdout();
    // 26 is the 24 characters before the path plus the 2 of "/q"; what follows is not compared.
    EXPECT_EQ(out.substr(0, 26 + dir.size()), "@error could not finish " + dir + "/q") << out;
    const std::vector<u8> kept = TestEnv::ReadFile(dir + "/qdl/mix-t/fk_share.qdl");
    // Still "new" and not "newer". The failed build's .part folder is gone as well, so nothing
    // half swapped remains for the next setup.
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "new");
    EXPECT_TRUE(fs::exists(dir + "/qdl/mix-t/built.cfg"));
    EXPECT_FALSE(fs::exists(dir + "/qdl/mix-t.part"));
    EXPECT_FALSE(fs::exists(dir + "/qdl/mix-t.old"));
}

} // namespace
