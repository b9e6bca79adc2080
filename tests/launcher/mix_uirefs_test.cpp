// The list of share-pack textures that interfaces show: entries and their
// upgrade, uirefs.txt written and read back, and the child run that makes it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "log_capture.h"
#include "mix.h"
#include "port_services.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

std::string Text(const std::string& path)
{
    const std::vector<u8> b = TestEnv::ReadFile(path);
    return std::string(b.begin(), b.end());
}

void Put(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(TestEnv::WriteFile(path, text.data(), text.size()));
}

// Fills in the mix state by hand instead of running Port_MixSetup, so these tests need neither a
// recipe nor releases.
struct UiRefsTest : ::testing::Test {
    std::string dir, cache, head;
    void SetUp() override
    {
        dir = TestEnv::MakeTempDir("mixuirefs");
        setenv("ZOLT_QDL_DIR", dir.c_str(), 1);
        MixState& m = PortMix_State();
        m.on = 1;
        // The leading zeros matter: the stamp must be written with eight digits, as 00c0ffee.
        m.stamp = 0x00c0ffee;
        SDL_strlcpy(m.cacheName, "mix-u", sizeof m.cacheName);
        cache = dir + "/mix-u";
        u32 v, c, s;
        Qdl_Stamp(&v, &c, &s);
        // The two lines that tie a file to one build, used for both uirefs.txt and built.cfg. They
        // are made from Qdl_Stamp's current numbers, so a change of those doesn't break the tests.
        head = "stamp=00c0ffee\nqdl=" + std::to_string(v) + "." + std::to_string(c) + "." + std::to_string(s) + "\n";
    }
    void TearDown() override
    {
        PortMix_Clear();
        unsetenv("ZOLT_QDL_DIR");
        fs::remove_all(dir);
    }
    // A stand-in for the program: its `--mix-scan` run writes `body` as uirefs.txt and exits with `status`.
    std::string Program(const std::string& body, int status)
    {
        const std::string path = dir + "/scan.sh";
        Put(dir + "/body.txt", body);
        // The script checks its arguments first and exits with 9 if they are not exactly
        // --mix-scan and r.jsonc, so a wrong command line shows up as a failed run.
        Put(path, "#!/bin/sh\n[ \"$1\" = --mix-scan ] && [ \"$2\" = r.jsonc ] || exit 9\nmkdir -p " + cache +
                      " && cp " + dir + "/body.txt " + cache + "/uirefs.txt\nexit " + std::to_string(status) + "\n");
        // The script is started as a program, so it needs its execute bit.
        chmod(path.c_str(), 0755);
        return path;
    }
};

TEST_F(UiRefsTest, EntriesUpgradeFontToArtAndKeepGeometryApart)
{
    PortMix_AddUiRef("U_share", 7, 3, PORTMIX_UI_FONT);
    // The same texture in another case. Art replaces font, and the font added again on the next
    // line must not lower it back.
    PortMix_AddUiRef("u_SHARE", 7, 3, PORTMIX_UI_ART);
    PortMix_AddUiRef("U_share", 7, 3, PORTMIX_UI_FONT);
    PortMix_AddUiRef("U_share", 7, 3, PORTMIX_UI_GEOMETRY);
    // The last argument chooses the kind: 0 looks for a texture entry, 1 for a geometry entry with
    // the same name and numbers.
    const PortMixUiRef* tex = PortMix_FindUiRef("U_share", 7, 3, 0);
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->what, PORTMIX_UI_ART) << "art over font, listed once";
    const PortMixUiRef* geo = PortMix_FindUiRef("U_share", 7, 3, 1);
    ASSERT_NE(geo, nullptr);
    EXPECT_NE(geo, tex);
    EXPECT_EQ(PortMix_FindUiRef("U_share", 8, 3, 0), nullptr);
}

TEST_F(UiRefsTest, SavedListReadsBackOnlyForThisBuild)
{
    const PortMixUiRef refs[] = {{"R_share", 4, 10, PORTMIX_UI_ART}, {"R_other", 5, 65535, PORTMIX_UI_GEOMETRY}};
    ASSERT_TRUE(Port_MixUiRefsSave(refs, 2));
    // One "ref" line per entry: name, the two numbers, then the kind, 1 for art and 3 for
    // geometry. 65535 must come through whole.
    EXPECT_EQ(Text(cache + "/uirefs.txt"), head + "count=2\nref R_share 4 10 1\nref R_other 5 65535 3\n");
    // No temporary file may stay beside the list once it is saved.
    EXPECT_FALSE(fs::exists(cache + "/uirefs.txt.part"));
    TestEnv::LogCapture log;
    // With no program to fall back on, success means that the saved file itself was accepted.
    EXPECT_TRUE(Port_MixUiRefsLoad(nullptr, nullptr));
    EXPECT_EQ(log.Count("mix: 2 textures of share packs shown by other packs' interfaces (uirefs.txt)"), 1);
    EXPECT_NE(PortMix_FindUiRef("r_share", 4, 10, 0), nullptr);

    // The file's head now names a different stamp than the running mix, so the list is refused
    // although its entries are sound.
    PortMix_State().stamp = 0x1234;
    EXPECT_FALSE(Port_MixUiRefsLoad(nullptr, nullptr)) << "another build's list";
    EXPECT_EQ(log.Count("mix: no uirefs.txt, and no program to make it: shared interface textures follow the "
                        "\"best\" rule"),
              1);
    // The right stamp again, so that the count is the one thing wrong: 3 announced, 2 lines
    // present.
    PortMix_State().stamp = 0x00c0ffee;
    Put(cache + "/uirefs.txt", head + "count=3\nref R_short 1 1 1\nref R_short 1 2 2\n");
    EXPECT_FALSE(Port_MixUiRefsLoad(nullptr, nullptr)) << "fewer lines than the count";
    PortMix_State().building = 1;
    EXPECT_FALSE(Port_MixUiRefsLoad(nullptr, nullptr)) << "a build collects its own";
}

TEST_F(UiRefsTest, ChildRunMakesTheListAndDropsPacksCachedWithoutIt)
{
    // The pack was cached before a list existed, so the textures in it were chosen without knowing
    // which ones interfaces show. It has to be dropped once the list names it.
    Put(cache + "/c_share.qdl", "mixed without the list");
    Put(cache + "/testland.qdl", "not named");
    Put(dir + "/x.qdl", "outside the folder");
    TestEnv::LogCapture log;
    // There is no uirefs.txt yet, so the load has to run the program. C_Share differs in case from
    // the cached file c_share.qdl, and ../x would lead to the x.qdl above the cache folder.
    const std::string program = Program(head + "count=2\nref C_Share 9 1 1\nref ../x 9 1 1\n", 0);
    ASSERT_TRUE(Port_MixUiRefsLoad(program.c_str(), "r.jsonc"));
    // Both entries count, including the one whose name may not be used to delete a file.
    EXPECT_EQ(log.Count("mix: 2 textures of share packs shown by other packs' interfaces (--mix-scan, "), 1);
    EXPECT_EQ(log.Count(("mix: " + cache + "/c_share.qdl was cached without the list: mixed again").c_str()), 1);
    EXPECT_FALSE(fs::exists(cache + "/c_share.qdl"));
    EXPECT_TRUE(fs::exists(cache + "/testland.qdl"));
    EXPECT_TRUE(fs::exists(dir + "/x.qdl")) << "a name with \"..\" deletes nothing";

    // A finished build of this stamp keeps its packs.
    fs::remove(cache + "/uirefs.txt");
    // The matching head in built.cfg marks the folder as a finished build of this stamp, whose
    // packs already took the list into account. The old uirefs.txt had to go first, or the load
    // would read it and never start the program.
    Put(cache + "/built.cfg", head + "packs=3\nfailed=0\n");
    Put(cache + "/c_share.qdl", "built with the list");
    ASSERT_TRUE(Port_MixUiRefsLoad(program.c_str(), "r.jsonc"));
    EXPECT_TRUE(fs::exists(cache + "/c_share.qdl"));

    fs::remove(cache + "/uirefs.txt");
    log.Clear();
    // The script's exit status, 3, makes the load fail and appears in the log; the mix then does
    // without a list.
    EXPECT_FALSE(Port_MixUiRefsLoad(Program("", 3).c_str(), "r.jsonc"));
    EXPECT_EQ(log.Count("mix: --mix-scan failed (3): shared interface textures follow the \"best\" rule"), 1);
    EXPECT_FALSE(Port_MixUiRefsLoad((dir + "/none").c_str(), "r.jsonc"));
    // A program that can't be started is reported differently from one that ran and failed. What
    // follows the last colon is not compared.
    EXPECT_EQ(log.Count(("mix: could not start " + dir + "/none --mix-scan: ").c_str()), 1);
}

} // namespace
