// The real `game` on testland with ZOLT_SAVES=json: the first run copies the
// memory card's save into the JSON store and plays it, the second plays it
// from the store, and the text's closing line is the hash sha256sum gives. A
// PS2 save imported into a fresh store is played the same way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "port_content.h"
#include "port_saves.h"

#include "test_env.h"
#include "testland.h"

namespace {

// One run up to the title screen; its log.
std::string RunToTitle(const std::string& dir)
{
    std::string out;
    TestEnv::Run("cd " + dir + " && : > log && (ZOLT_PREF_DIR=" + dir + "/pref ZOLT_SAVES=json " + TestEnv::BinDir() +
                     "/game --data data --window 320x240 > log 2>&1 & pid=$!; i=0; "
                     "while [ \"$(grep -c 'STATE_GAME_MANAGER -> STATE_NONE' log 2>/dev/null)\" != 2 ] && [ $i -lt 600 ] "
                     "&& kill -0 $pid 2>/dev/null; do sleep 0.1; i=$((i+1)); done; sleep 0.5; kill $pid 2>/dev/null; "
                     "wait $pid; cat log)",
                 &out);
    return out;
}

TEST(JsonSaves, TheGamePlaysTheCardsSaveFromTheStore)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-saves");
    ASSERT_TRUE(Testland::Write(dir + "/data"));
    ASSERT_TRUE(Testland::WritePref(dir + "/pref"));
    const std::string autoload = "autoload: save \"" + std::string(Testland::kSaveName) + "\"";
    const std::string imported = "saves: imported memcardA/zolt.sav into saves/default/zolt.json (the original is kept)";

    const std::string first = RunToTitle(dir);
    EXPECT_NE(first.find("saves: JSON store, profile \"default\" (ZOLT_SAVES=json)"), std::string::npos) << first;
    const size_t copy = first.find(imported);
    EXPECT_NE(copy, std::string::npos) << first;
    EXPECT_NE(first.find(autoload, copy == std::string::npos ? 0 : copy), std::string::npos) << first;

    const std::string second = RunToTitle(dir);
    EXPECT_EQ(second.find("saves: imported"), std::string::npos) << second;
    EXPECT_NE(second.find(autoload), std::string::npos) << second;

    // Everything before the closing line hashes to the hash it names.
    std::string hashes;
    const std::string text = dir + "/pref/saves/default/zolt.json";
    ASSERT_EQ(TestEnv::Run("head -n -1 '" + text + "' | sha256sum | cut -c1-64; tail -n 1 '" + text + "'", &hashes), 0);
    const size_t nl = hashes.find('\n');
    ASSERT_NE(nl, std::string::npos) << hashes;
    EXPECT_EQ(hashes.substr(nl + 1), "// sha256: " + hashes.substr(0, nl) + "\n");
}

TEST(JsonSaves, TheGamePlaysASaveImportedFromAPs2Export)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-import");
    ASSERT_TRUE(Testland::Write(dir + "/data"));
    ASSERT_TRUE(Testland::WriteImportSaves(dir + "/data"));
    const char* was = getenv("ZOLT_PREF_DIR");
    const std::string oldPref = was ? was : "";
    setenv("ZOLT_PREF_DIR", (dir + "/pref").c_str(), 1);
    Port_SavesForget();
    Port_ContentReset();
    PortImportSource src;
    PortImportPlan plan;
    char err[256];
    const std::string psu = dir + "/data/testland-saves/testland.psu";
    ASSERT_EQ(Port_SaveImportOpen(psu.c_str(), &src, err, sizeof err), 1) << err;
    EXPECT_EQ(Port_SaveImportApply(&src, 1, nullptr, &plan, err, sizeof err), 1) << err;
    Port_SaveImportClose(&src);
    Port_SavesForget();
    setenv("ZOLT_PREF_DIR", oldPref.c_str(), 1);
    EXPECT_EQ(plan.changes, 4); // a new save with two cars and a track

    const std::string log = RunToTitle(dir);
    EXPECT_EQ(log.find("saves: imported"), std::string::npos) << log;
    EXPECT_NE(log.find("autoload: save \"" + std::string(Testland::kSaveName) + "\""), std::string::npos) << log;
}

} // namespace
