// `game` in viewer mode on testland, driven by the test client program: the
// packs of every testland archive listed, testcars' car 0 loaded after its
// share pack and typed by the written schemas, and the mode's switches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "test_env.h"

namespace {

// Runs the client's check on a fresh testland (of `model` when given); its last line and exit status.
void ClientCheck(const std::string& check, const char* model = nullptr)
{
    const std::string dir = TestEnv::MakeTempDir("viewer-gate");
    const std::string data = dir + "/T";
    {
        TestEnv::ChildProcess make;
        std::vector<std::string> args = {TestEnv::BinDir() + "/make-testland", data};
        if (model)
            args.insert(args.begin() + 1, {"--model", model});
        ASSERT_TRUE(make.Start(args));
        ASSERT_EQ(make.Finish(60000), 0) << make.Errors();
    }
    TestEnv::ChildProcess client;
    ASSERT_TRUE(client.Start({"/usr/bin/env", "python3", TestEnv::SourceDir() + "/tests/support/viewer_client.py",
                              "--game", TestEnv::BinDir() + "/game", "--data", data, "--schemas",
                              data + "/schemas", check}));
    std::string line, last;
    while (client.ReadLine(&line, 120000))
        last = line;
    EXPECT_EQ(client.Finish(10000), 0) << last << "\n" << client.Errors();
    EXPECT_EQ(last.rfind("viewer: PASSED: ", 0), 0u) << last << "\n" << client.Errors();
}

TEST(ViewerGate, ListsAndLoadsTestlandsPacks) { ClientCheck("packs"); }

// Idle headless frames still serve and count; the token is cut to 79
// characters; ZOLT_VIEWER_WINDOW beginning with "1" shows the window.
TEST(ViewerMode, SwitchesAndIdleFrames) { ClientCheck("mode"); }

// The camera and replayed input as the client computes them, a number of the
// car's record set and read back, a pointer refused a plain number, and the
// title screen found with its root and events.
TEST(ViewerGate, CameraEditsAndInterfaces) { ClientCheck("edit"); }

// The frame ring mapped by the client: its header, slot order, pacing, reuse
// and renewal; screenshots equal to the ring's frame; media through the blob.
TEST(ViewerGate, FramesScreenshotsAndMedia) { ClientCheck("frames"); }

// Testland's world loaded through the game's loader, its overlays in their
// colours in a screenshot, start 0 checked, a level file applied and dropped,
// the cars' envelope saved, and the world let go.
TEST(ViewerGate, WorldLevelsAndChecks) { ClientCheck("world", "drive"); }

} // namespace
