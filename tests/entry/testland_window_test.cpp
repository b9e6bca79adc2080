// The real `game` on the synthetic data folder: it reads the master control
// record, walks the start-up steps and reaches the title screen's menu.
#include <gtest/gtest.h>

#include <string>

#include "test_env.h"
#include "testland.h"

TEST(Testland, GameWalksTheStartUpStepsToTheTitleScreen)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-testland");
    ASSERT_TRUE(Testland::Write(dir + "/data"));
    std::string out;
    // The title screen waits for a choice: the run is stopped once it is up
    // (the game manager leaves for state 2, logged as "STATE_NONE").
    TestEnv::Run("cd " + dir + " && (" + TestEnv::BinDir() +
                     "/game --data data --window 320x240 > log 2>&1 & pid=$!; i=0; "
                     "while ! grep -q 'STATE_GAME_MANAGER -> STATE_NONE' log && [ $i -lt 600 ] && kill -0 $pid 2>/dev/null; "
                     "do sleep 0.1; i=$((i+1)); done; sleep 0.5; kill $pid 2>/dev/null; wait $pid; cat log)",
                 &out);
    EXPECT_EQ(out.find("Game data not found"), std::string::npos) << out;
    EXPECT_NE(out.find("state STATE_NONE -> STATE_GAME_MANAGER"), std::string::npos) << out;
    EXPECT_NE(out.find("state STATE_GAME_MANAGER -> STATE_NONE"), std::string::npos) << out;
    // Nothing went wrong on the way: the title screen's menu pack loaded.
    EXPECT_EQ(out.find("fatal"), std::string::npos) << out;
    EXPECT_EQ(out.find("damaged"), std::string::npos) << out;
}
