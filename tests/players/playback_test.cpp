// The input recorder through the "Player" process: two players' sticks
// recorded to a memory-card file and played back, a recording too long for a
// card file, and playbacks from data files over a block's end and cut short.
#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_manager.h"
#include "log_capture.h"
#include "players_fixture.h"
#include "port_state.h"
#include "sdk_card.h"
#include "test_env.h"

namespace {

struct Block {
    s8 x, y, x2, y2;
    bool operator==(const Block&) const = default;
};
Block Of(const Player* p) { return {p->stickX, p->stickY, p->stick2X, p->stick2Y}; }
std::ostream& operator<<(std::ostream& o, const Block& b)
{
    return o << int(b.x) << "," << int(b.y) << "," << int(b.x2) << "," << int(b.y2);
}

class Playback : public PlayersTest {
protected:
    static void SetUpTestSuite() { CARDInit(); }
    void SetUp() override
    {
        PlayersTest::SetUp();
        const std::string card = std::string(getenv("ZOLT_PREF_DIR")) + "/memcardA/";
        TestEnv::Run("rm -rf '" + card + "' && mkdir -p '" + card + "'");
        dir_ = TestEnv::MakeTempDir("zolt-playback");
        g_port.dataDir = SDL_strdup(dir_.c_str());
        FileManager_Create();
        FileManager_SetAppInfo("Fenn Racer", "FENN", "Skarn Dash", "fennsave", "icon");
        human_ = TestPlayers::Human(1);
        computer_ = TestPlayers::Computer(); // the newest: it reads first
        ASSERT_NE(computer_, nullptr);
    }
    void TearDown() override
    {
        Playback_StopRecording();
        FileManager_Destroy();
        SDL_free(g_port.dataDir);
        g_port.dataDir = nullptr;
        PlayersTest::TearDown();
    }
    // What frame f of a driven session holds: the person steers with the pad, the computer's driver writes its block.
    static Sticks PadOf(u32 f) { return {s8(f * 5), s8(100 - f), 0, 0}; }
    static Block ComputerOf(u32 f) { return {s8(f * 7 + 3), s8(f * 3), 0, 0}; }
    void Drive(u32 f)
    {
        const Block c = ComputerOf(f);
        computer_->stickX = c.x;
        computer_->stickY = c.y;
        Frame(PadOf(f));
    }
    // A frame of playback: whatever the pad and the driver do now is not what comes back.
    void Replay()
    {
        computer_->stickX = computer_->stickY = 99;
        Frame({-99, -99, 44, 44});
    }
    // The file a recording of `frames` frames of the session above would hold, with the
    // person's second stick at (-f, f) (bits 16-23 of each element).
    std::vector<u8> RecordingOf(u32 frames) const
    {
        std::vector<s32> e;
        for (u32 f = 0; f < frames; f++) {
            const Block c = ComputerOf(f);
            const Sticks h = PadOf(f);
            e.push_back(c.x);
            e.push_back(c.y);
            e.push_back(s32(u32(u16(s16(h.x))) | u32(u8(s8(-s32(f)))) << 16));
            e.push_back(s32(u32(u16(s16(h.y))) | u32(u8(s8(f))) << 16));
        }
        std::vector<u8> bytes(e.size() * 4);
        memcpy(bytes.data(), e.data(), bytes.size());
        return bytes;
    }
    std::string dir_;
    Player* human_ = nullptr;
    Player* computer_ = nullptr;
};

TEST_F(Playback, TwoPlayersRecordedOnTheCardComeBackByteForByteThenThePause)
{
    constexpr u32 kFrames = 300; // four elements a frame: one card file holds at most 1,520
    ASSERT_TRUE(Playback_StartRecording(FILE_DEVICE_CARD_A, "playback"));
    EXPECT_FALSE(Playback_StartRecording(FILE_DEVICE_CARD_A, "playback")) << "one at a time";
    std::vector<Block> people, computers;
    for (u32 f = 0; f < kFrames; f++) {
        Drive(f);
        people.push_back(Of(human_));
        computers.push_back(Of(computer_));
    }
    EXPECT_EQ(Playback_StopRecording(), 4 * kFrames);
    EXPECT_EQ(g_playbackStatus, PLAYBACK_OFF);

    ASSERT_TRUE(Playback_StartPlayback(FILE_DEVICE_CARD_A, "playback", 4 * kFrames));
    for (u32 f = 0; f < kFrames; f++) {
        SCOPED_TRACE(f);
        EXPECT_EQ(g_playbackStatus, PLAYBACK_PLAYING);
        EXPECT_EQ(g_pauseState, 0);
        Replay();
        ASSERT_EQ(Of(human_), people[f]);
        ASSERT_EQ(Of(computer_), computers[f]);
    }
    EXPECT_EQ(g_playbackStatus, PLAYBACK_OFF) << "the last element ends it";
    EXPECT_EQ(g_pauseState, 1);
    EXPECT_EQ(g_fileIOHandle, ~0u);
    Frame({12, 34, 0, 0});
    EXPECT_EQ(human_->stickX, 12) << "the pad again";
}

TEST_F(Playback, ALockedComputerRecordsNothing)
{
    ASSERT_TRUE(Playback_StartRecording(FILE_DEVICE_CARD_A, "playback"));
    computer_->flags = PLAYER_FLAG_LOCKED;
    Drive(0);
    EXPECT_EQ(Playback_StopRecording(), 2u) << "the person's two elements";
}

// A card file holds one sector: a whole block cannot be written, which is said once.
TEST_F(Playback, ABlockTooLargeForTheCardIsReported)
{
    TestEnv::LogCapture log;
    ASSERT_TRUE(Playback_StartRecording(FILE_DEVICE_CARD_A, "playback"));
    for (u32 f = 0; f < 2100; f++)
        Drive(f);
    EXPECT_EQ(Playback_StopRecording(), 8400u);
    EXPECT_EQ(log.Count("playback: a block of 4096 elements could not be written; the recording is lost"), 1);
}

// Over 1,100 frames two players' elements span two blocks of the file.
TEST_F(Playback, AFileOverABlocksEndPlaysBackEveryFrame)
{
    constexpr u32 kFrames = 1100;
    ASSERT_TRUE(TestEnv::WriteFile(dir_ + "/rec.bin", RecordingOf(kFrames)));
    ASSERT_TRUE(Playback_StartPlayback(FILE_DEVICE_DISC, "rec.bin", 4 * kFrames));
    for (u32 f = 0; f < kFrames; f++) {
        SCOPED_TRACE(f);
        ASSERT_EQ(g_playbackStatus, PLAYBACK_PLAYING);
        Replay();
        const Sticks h = PadOf(f);
        ASSERT_EQ(Of(computer_), ComputerOf(f));
        ASSERT_EQ(Of(human_), (Block{h.x, h.y, s8(-s32(f)), s8(f)}));
    }
    EXPECT_EQ(g_playbackStatus, PLAYBACK_OFF);
    EXPECT_EQ(g_pauseState, 1);
}

// A file shorter than asked ends on the last element it delivered.
TEST_F(Playback, ATruncatedFileEndsOnItsLastElement)
{
    std::vector<u8> bytes = RecordingOf(1100);
    bytes.resize(4 * (4096 + 100));
    ASSERT_TRUE(TestEnv::WriteFile(dir_ + "/rec.bin", bytes));
    ASSERT_TRUE(Playback_StartPlayback(FILE_DEVICE_DISC, "rec.bin", 4 * 1100));
    for (u32 f = 0; f < 1024; f++) {
        Replay();
        ASSERT_EQ(Of(computer_), ComputerOf(f)) << f;
    }
    EXPECT_EQ(g_playbackStatus, PLAYBACK_PLAYING);
    Replay();
    EXPECT_EQ(g_playbackStatus, PLAYBACK_OFF);
    EXPECT_EQ(g_pauseState, 1);
    EXPECT_EQ(computer_->stickX, PadOf(1023).y) << "the person's last element, once more";
    EXPECT_EQ(human_->stickX, -99) << "the pad again";

    EXPECT_FALSE(Playback_StartPlayback(FILE_DEVICE_DISC, "rec.bin", 0));
    EXPECT_FALSE(Playback_StartPlayback(FILE_DEVICE_DISC, "none.bin", 4));
    ASSERT_TRUE(TestEnv::WriteFile(dir_ + "/short.bin", std::vector<u8>(12)));
    EXPECT_FALSE(Playback_StartPlayback(FILE_DEVICE_DISC, "short.bin", 4)) << "not one whole block to read";
    EXPECT_EQ(g_playbackStatus, PLAYBACK_OFF);
}

} // namespace
