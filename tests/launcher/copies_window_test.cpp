// The real `game` on testland's PS2 copy: it starts like the PC copy and
// reaches the title screen, with the prototype's mode asked for with or
// without a prototype copy to use.
#include <gtest/gtest.h>

#include <string>

#include "pack_writer.h"
#include "test_env.h"
#include "testland.h"

namespace {

int Count(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

TEST(Copies, ThePS2CopyReachesTheTitleScreen)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-copies");
    ASSERT_TRUE(Testland::Write(dir + "/ps2", Testland::Default(), PackWriter::Layout::PS2));
    ASSERT_TRUE(Testland::Write(dir + "/proto", Testland::Default(), PackWriter::Layout::Proto177));
    struct Case {
        const char* name;
        std::string env;
        int refusals; // "prototype: " lines but the numbers file's
    };
    const Case kCases[] = {
        {"plain", "ZOLT_PROTO=", 0},
        {"cars without a prototype", "ZOLT_PROTO=cars ZOLT_PROTO_DIR=", 1},
        {"cars with the prototype copy", "ZOLT_PROTO=cars ZOLT_PROTO_DIR=" + dir + "/proto", 0},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        std::string out;
        // The title screen waits for a choice: the run is stopped once it is up.
        // The log is made first: counted before the game opens it, the wait would end at once.
        TestEnv::Run("cd " + dir + " && : > log && (env " + k.env + " " + TestEnv::BinDir() +
                         "/game --data ps2 --window 320x240 > log 2>&1 & pid=$!; i=0; "
                         "while [ \"$(grep -c 'STATE_GAME_MANAGER -> STATE_NONE' log)\" -lt 2 ] && [ $i -lt 600 ] && "
                         "kill -0 $pid 2>/dev/null; do sleep 0.1; i=$((i+1)); done; sleep 0.5; kill $pid 2>/dev/null; "
                         "wait $pid; cat log)",
                     &out);
        EXPECT_EQ(Count(out, "state STATE_GAME_MANAGER -> STATE_NONE"), 2) << out;
        EXPECT_NE(out.find("data pack testmenu: type 1 id 0"), std::string::npos) << out;
        EXPECT_EQ(out.find("Game data not found"), std::string::npos) << out;
        EXPECT_EQ(out.find("fatal"), std::string::npos) << out;
        EXPECT_EQ(out.find("damaged"), std::string::npos) << out;
        // With the prototype on, its cars are entered in ids.lock: not a refusal.
        EXPECT_EQ(Count(out, "prototype: ") - Count(out, " brought up to date for mode "), k.refusals) << out;
        if (k.refusals) {
            EXPECT_EQ(Count(out, "prototype: mode cars, but no prototype imported (ps2beta= in sources.cfg, "
                                 "ZOLT_PROTO_DIR); off"),
                      1)
                << out;
        }
    }
}

} // namespace
