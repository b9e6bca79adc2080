// The real game with testland's levels checked at the world's load: good.json
// applies, bad.json is refused at its last patch, and the race that follows
// plays exactly as one without the check. In a fresh process the world pack
// loaded headless is digested before good.json is applied and after bad.json
// (whose apply first takes good.json out) has failed: the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "data_pack.h"
#include "frame_of_play.h"
#include "fresh_process.h"
#include "port_level.h"
#include "test_env.h"
#include "testland.h"
#include "trigger.h"
#include "world.h"

namespace {

// One run of the game: its exit status, its whole output, and the same output cut into lines.
struct GameRun {
    int status = -1;
    std::string log;
    std::vector<std::string> lines;
    bool HasPrefix(const std::string& prefix) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    // Keeps the order of the log, which lets two runs be compared line by line.
    std::vector<std::string> Starting(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }
};

// Plays one test-drive race on the given data. Standard error is merged into the log, so failures
// show there too, and a hung game is ended by timeout after 180 seconds, which the status check
// then catches.
GameRun Game(const std::string& env, const std::string& data)
{
    GameRun r;
    r.status = TestEnv::Run("SDL_AUDIO_DRIVER=dummy ZOLT_NO_DIALOG=1 ZOLT_NO_MOVIE=1 ZOLT_NO_VIWAIT=1 ZOLT_NO_VSYNC=1 "
                            "ZOLT_TESTDRIVE=1 ZOLT_START=race ZOLT_AUTOPILOT=1 ZOLT_DETERMINISTIC=1 " +
                                env + " timeout 180 " + TestEnv::BinDir() +
                                "/game --renderer opengl --window 320x240 --data " + data + " 2>&1",
                            &r.log);
    std::istringstream in(r.log);
    for (std::string line; std::getline(in, line);)
        r.lines.push_back(line);
    return r;
}

// The number of registered triggers of each type, indexed by type; a trigger left behind or lost
// by an undo changes its entry.
std::vector<u32> Registered()
{
    std::vector<u32> counts;
    for (u32 type = 0; type < TRIGGER_NUM_TYPES; type++) {
        u32 n;
        Trigger_Registered(type, &n);
        counts.push_back(n);
    }
    return counts;
}

// Two whole runs of the game compare what a player would see, then a fresh process compares the
// bytes themselves.
TEST(LevelGate, CheckedLevelsLeaveTheWorldAsItWas)
{
    const std::string root = TestEnv::MakeTempDir("zolt-level-gate");
    const std::string data = root + "/T", levels = data + "/testland-levels";
    std::string out;
    ASSERT_EQ(TestEnv::Run(TestEnv::BinDir() + "/make-testland --model drive " + data + " 2>&1", &out), 0) << out;

    // The list names two levels, so two "levelcheck: " lines must come out, in the list's order.
    const GameRun checked = Game("ZOLT_LEVEL_CHECK=" + levels + "/check.txt", data);
    EXPECT_EQ(checked.status, 0) << checked.log;
    const std::vector<std::string> checks = checked.Starting("levelcheck: ");
    // An assertion, since both lines are indexed below.
    ASSERT_EQ(checks.size(), 2u) << checked.log;
    EXPECT_NE(checks[0].find("/good.json: applied"), std::string::npos) << checks[0];
    EXPECT_NE(checks[1].find("/bad.json: not applied: patch 1: "), std::string::npos) << checks[1];
    EXPECT_TRUE(checked.HasPrefix("testdrive: in the race after ")) << checked.log;
    EXPECT_TRUE(checked.HasPrefix("autopilot: PASSED: the level won (")) << checked.log;

    const GameRun plain = Game("", data);
    EXPECT_EQ(plain.status, 0) << plain.log;
    // With ZOLT_DETERMINISTIC set, every autopilot line must agree, not just the win; a trace left
    // by the checked levels would show as a difference.
    EXPECT_EQ(checked.Starting("autopilot: "), plain.Starting("autopilot: "));

    const TestEnv::FreshRun digest = TestEnv::RunFresh("digest", {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1"}, [&] {
        // A failed ASSERT leaves only the inner lambda, and the callback might not be reached at
        // all. In both cases this stays false and the check after PlayFromTitle fails.
        bool done = false;
        TestEnv::PlayFromTitle(data, 1, {}, [&](int) {
            DataPack* pack = g_worldData.worldPack.get();
            ASSERT_NE(pack, nullptr);
            const std::vector<u8> before(pack->base.get(), pack->base.get() + pack->dataSize);
            // The trigger table's handle and count live in the DataPack, outside the bytes copied
            // above, so they are kept apart.
            const u32 triggers = pack->triggers.v, numTriggers = pack->numTriggers;
            const std::vector<u32> registered = Registered();
            const u32 cars = g_worldData.world->numTileCars;
            char err[256] = "";
            ASSERT_EQ(Port_LevelApply(pack, Testland::kWorld, (levels + "/good.json").c_str(), err, sizeof err), 1)
                << err;
            // One more car proves good.json really changed the world; otherwise equal bytes at the
            // end would mean little.
            EXPECT_EQ(g_worldData.world->numTileCars, cars + 1);
            // The failing apply has two things to undo: good.json, which it takes out first, and
            // its own patch 0, made before patch 1 is refused.
            EXPECT_EQ(Port_LevelApply(pack, Testland::kWorld, (levels + "/bad.json").c_str(), err, sizeof err), 0);
            EXPECT_EQ(std::string(err).rfind("patch 1: ", 0), 0u) << err;
            const std::vector<u8> after(pack->base.get(), pack->base.get() + pack->dataSize);
            // Compared inside EXPECT_TRUE so that a mismatch doesn't print two whole packs.
            EXPECT_TRUE(after == before) << "the world pack's bytes after the undo";
            EXPECT_EQ(pack->triggers.v, triggers);
            EXPECT_EQ(pack->numTriggers, numTriggers);
            EXPECT_EQ(Registered(), registered);
            done = true;
        });
        EXPECT_TRUE(done);
    });
    EXPECT_TRUE(digest.ran) << digest.err;
    EXPECT_EQ(digest.status, 0) << digest.err;
    // Failures in the fresh process don't reach this one by themselves, so each is raised again
    // here.
    for (const std::string& f : digest.failures)
        ADD_FAILURE() << f;
}

} // namespace
