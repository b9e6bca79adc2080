// The real `game` on what a new user may point it at instead of the game
// data: nothing, an empty or missing folder, a file that is no disc image, a
// disc image cut short, a folder without the start-up record. Each run ends by
// itself with status 1 and its message, and without a call stack: the data
// are the user's to mend, not a fault for a crash reporter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc_image_writer.h"
#include "test_env.h"
#include "testland.h"

namespace {

std::vector<uint8_t> Noise(size_t size)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = 12345;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

TEST(StartFailures, EndWithTheirMessageAndStatus1)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-bad-data");
    const std::string text = "not the disc you wanted!\n";
    ASSERT_EQ(text.size(), 25u);
    ASSERT_TRUE(TestEnv::WriteFile(dir + "/notes.txt", text.data(), text.size()));
    ASSERT_TRUE(TestEnv::WriteFile(dir + "/noise.bin", Noise(100 * 1024)));
    std::vector<u8> image = Testland::DiscImage();
    image.resize(image.size() / 2);
    ASSERT_TRUE(TestDisc::Save(dir + "/half.iso", image));
    ASSERT_TRUE(Testland::Write(dir + "/gamecube", Testland::Default(), PackWriter::Layout::GameCube));
    ASSERT_EQ(TestEnv::Run("mkdir " + dir + "/empty " + dir + "/share"), 0);
    ASSERT_TRUE(TestEnv::WriteFile(dir + "/share/FK_share.qgc", TestEnv::ReadFile(dir + "/gamecube/FK_share.qgc")));

    struct Case {
        const char* what;
        std::string args;
        const char* firstLine;
        const char* reason; // further on in the message
    };
    const Case cases[] = {
        {"no data anywhere", "", "Game data not found.", "or pass the location with --data PATH"},
        {"an empty folder", "--data empty", "Game data not found.", "disc files"},
        {"a path that does not exist", "--data missing", "Game data not found.", "disc files"},
        {"a 25-byte text file", "--data notes.txt", "Game data not found.", "too small to be a GameCube disc image"},
        {"100 KB of random bytes", "--data noise.bin", "Game data not found.", "not a GameCube disc image"},
        {"a disc image cut in half", "--data half.iso", "Game data not found.", "half.iso: the image is cut short ("},
        {"only the share archive", "--data share", "The game data are incomplete: mcp.qgc can't be opened.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        // A run that does not end by itself is stopped at 10 s (status 124).
        const int status = TestEnv::Run("cd " + dir + " && ZOLT_NO_DIALOG=1 timeout -k 5 10 " + TestEnv::BinDir() +
                                            "/game " + c.args + " --window 320x240 2>&1",
                                        &out);
        EXPECT_EQ(status, 1) << out;
        const size_t first = out.find(std::string(c.firstLine) + "\n");
        EXPECT_NE(first, std::string::npos) << out;
        EXPECT_NE(out.find(c.reason, first), std::string::npos) << out;
        EXPECT_EQ(out.find("at 0x"), std::string::npos) << out;
    }
}

} // namespace
