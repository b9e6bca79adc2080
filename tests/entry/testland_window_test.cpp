// The real `game` on the synthetic data, as a folder and as a GameCube disc
// image: it reads the master control record, walks the start-up steps (two
// movies in state 3 first) and reaches the title screen's menu.
#include <gtest/gtest.h>

#include <string>

#include "disc_image_writer.h"
#include "test_env.h"
#include "testland.h"

TEST(Testland, GameWalksTheStartUpStepsToTheTitleScreen)
{
    struct Case {
        const char* what;
        const char* data; // the --data argument, in the case's folder
    };
    for (const Case& c : {Case{"folder", "data"}, Case{"disc image", "data.iso"}}) {
        SCOPED_TRACE(c.what);
        const std::string dir = TestEnv::MakeTempDir("zolt-testland");
        if (std::string(c.data) == "data")
            ASSERT_TRUE(Testland::Write(dir + "/data"));
        else
            ASSERT_TRUE(TestDisc::Save(dir + "/data.iso", Testland::DiscImage()));
        std::string out;
        // The title screen waits for a choice: the run is stopped once it is up
        // (the game manager leaves for state 3, then for state 2; both are logged
        // as "STATE_NONE"). A title screen that could not start would have ended
        // the run by then. The log is made first: counted before the game opens
        // it, the wait would end at once.
        TestEnv::Run("cd " + dir + " && : > log && (" + TestEnv::BinDir() + "/game --data " + c.data +
                         " --window 320x240 > log 2>&1 & pid=$!; i=0; "
                         "while [ \"$(grep -c 'STATE_GAME_MANAGER -> STATE_NONE' log)\" -lt 2 ] && [ $i -lt 600 ] && kill -0 $pid 2>/dev/null; "
                         "do sleep 0.1; i=$((i+1)); done; sleep 0.5; "
                         "if kill -0 $pid 2>/dev/null; then echo '@still running'; kill $pid; fi; wait $pid; cat log)",
                     &out);
        EXPECT_NE(out.find("@still running"), std::string::npos) << out;
        EXPECT_EQ(out.find("Game data not found"), std::string::npos) << out;
        EXPECT_NE(out.find("state STATE_NONE -> STATE_GAME_MANAGER"), std::string::npos) << out;
        EXPECT_NE(out.find("state STATE_GAME_MANAGER -> STATE_NONE"), std::string::npos) << out;
        // Both movies played, and the game manager took over again after them.
        const size_t logo = out.find("movie testlogo.thp: 64x48, 3 frames at 29.97 fps, audio 2 ch 32000 Hz");
        const size_t intro = out.find("movie testintro.thp: 32x48, 3 frames at 29.97 fps, audio 0 ch 0 Hz");
        EXPECT_NE(logo, std::string::npos) << out;
        EXPECT_NE(intro, std::string::npos) << out;
        EXPECT_NE(out.find("state STATE_NONE -> STATE_GAME_MANAGER", intro), std::string::npos) << out;
        // Nothing went wrong on the way: the title screen's menu pack loaded.
        EXPECT_EQ(out.find("fatal"), std::string::npos) << out;
        EXPECT_EQ(out.find("damaged"), std::string::npos) << out;
        EXPECT_EQ(out.find("can't"), std::string::npos) << out;
    }
}
