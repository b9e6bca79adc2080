// The mixer through the seam the thread uses: batch sizes from the device
// queue, samples played back by the interpolation formula at whole ratios,
// ends and loops, the delay effect and the aux buses.
#include <cmath>

#include "sound_fixture.h"

namespace {

// One full effect voice at pan 0 with one voice playing: the envelope and the
// left and right gains the gain law gives.
constexpr f32 kEnv = 32766.0f / 32768.0f;
constexpr f32 kLeft = f32(23078 * 32766 / 131072) / 32768.0f;
constexpr f32 kRight = f32(23260 * 32766 / 131072) / 32768.0f;

std::vector<s16> Sine16(u32 n, f64 period)
{
    std::vector<s16> s(n);
    for (u32 i = 0; i < n; i++)
        s[i] = s16(std::lround(20000.0 * std::sin(2.0 * M_PI * i / period)));
    return s;
}

TEST(AXBatch, BlocksFromTheQueuedBytes)
{
    struct Case {
        s32 queued;
        u32 blocks;
    };
    static const Case kCases[] = {
        {0, 16},                      // dry queue (or the start)
        {-5, 16},                     // a failed query counts as dry
        {20480 - 1279, 0},            // under one block of room: wait
        {20480 - 1280, 1},            // exactly one block
        {20480 - 3 * 1280 - 1, 3},    // room in whole blocks
        {20480, 0},                   // full
        {30000, 0},                   // more than the target
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.queued);
        EXPECT_EQ(AX_PortBatchBlocks(c.queued), c.blocks);
    }
}

class Mixer : public SoundTest {};

// 16-bit and 8-bit sines at ratio 1.0 and 2.0: every output sample is the
// source sample at the voice's position, through the envelope and the gains.
TEST_F(Mixer, SinesAtWholeRatiosFollowTheFormula)
{
    const std::vector<s16> wide = Sine16(2000, 109.0);
    std::vector<s8> narrow(2000);
    for (u32 i = 0; i < narrow.size(); i++)
        narrow[i] = s8(std::lround(100.0 * std::sin(2.0 * M_PI * i / 37.0)));
    for (u32 bits : {16u, 8u}) {
        for (u32 ratio : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << bits << "-bit at ratio " << ratio);
            SetUp();
            const u16 h = bits == 16 ? Make16(wide, 48000 * ratio) : Make8(narrow, 48000 * ratio);
            ASSERT_NE(h, 0);
            ASSERT_NE(Play(h), 0);
            const std::vector<f32> out = Mix(3);
            for (u32 i = 0; i < 3 * AX_BLOCK_FRAMES; i++) {
                const u32 at = i * ratio;
                const f32 x = bits == 16 ? f32(wide[at]) / 32768.0f : f32(narrow[at]) / 128.0f;
                ASSERT_NEAR(out[2 * i], x * kEnv * kLeft, 1e-6f) << "frame " << i;
                ASSERT_NEAR(out[2 * i + 1], x * kEnv * kRight, 1e-6f) << "frame " << i;
            }
        }
    }
}

// A one-shot whose end falls in the middle of a block: silent for the rest of
// the block, stopped for the next, and its voice freed by the next update.
TEST_F(Mixer, OneShotEndsMidBlock)
{
    std::vector<s16> s(100, 16000);
    const u16 h = Make16(s, 48000);
    const s32 id = Play(h);
    ASSERT_NE(id, 0);
    const std::vector<f32> out = Mix(2);
    EXPECT_NEAR(out[2 * 99], 16000.0f / 32768.0f * kEnv * kLeft, 1e-6f);
    for (u32 i = 100; i < 2 * AX_BLOCK_FRAMES; i++)
        ASSERT_EQ(out[2 * i], 0.0f) << "frame " << i;
    EXPECT_EQ(SetVoiceVol(id, 100), 0) << "the ended voice was freed by the second block's update";
}

// Loops: the overshoot at ratio 2.0 continues past the loop start, and a loop
// shorter than the overshoot wraps round itself, never past its end.
TEST_F(Mixer, LoopsWrapByTheirOvershoot)
{
    struct Case {
        const char* name;
        u32 length, loopStart, rate;
        std::vector<u32> positions; // of the first output frames
    };
    const Case kCases[] = {
        // end 100: 0, 2, ... 100, then 102 is 1 past the end: loop start 50 + 1.
        {"overshoot at 2.0", 101, 50, 96000, {}},
        {"2-sample loop at 1.0", 2, 0, 48000, {0, 1, 0, 1, 0, 1}},
        {"2-sample loop at 2.0", 2, 0, 96000, {0, 0, 0, 0}},
        {"1-sample loop at 2.9", 1, 0, 140000, {0, 0, 0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::vector<s16> s(c.length);
        for (u32 i = 0; i < c.length; i++)
            s[i] = s16(100 * (i + 1));
        const u16 h = Make16(s, c.rate, c.loopStart);
        ASSERT_NE(Play(h), 0);
        const std::vector<f32> out = Mix(2);
        std::vector<u32> want = c.positions;
        if (want.empty()) {
            for (u32 p = 0; p <= 100; p += 2)
                want.push_back(p);
            want.push_back(51);
            want.push_back(53);
        }
        // A 1-sample loop interpolates toward its own start: the same sample.
        for (u32 i = 0; i < want.size(); i++)
            ASSERT_NEAR(out[2 * i], f32(s[want[i]]) / 32768.0f * kEnv * kLeft, 1e-6f) << "frame " << i;
        for (u32 i = 0; i < 2 * AX_BLOCK_FRAMES; i++)
            ASSERT_NE(out[2 * i], 0.0f) << "a looping voice never goes silent: frame " << i;
    }
}

// A 1 ms delay with 50 % feedback and full output hears an impulse again at
// 48, 96 and 144 samples, halving each time; only the delayed signal returns.
TEST_F(Mixer, DelayEchoesAnImpulse)
{
    // Both delay lines belong to the reverb: free one.
    AXRegisterAuxBCallback(nullptr, nullptr);
    AXFXDelayShutdown(&g_reverb[1]);
    AXFX_DELAY d{};
    for (u32 c = 0; c < 3; c++) {
        d.delay[c] = 1;
        d.feedback[c] = 50;
        d.output[c] = 100;
    }
    AXFXDelayInit(&d);
    f32 left[AX_BLOCK_FRAMES] = {1.0f}, right[AX_BLOCK_FRAMES] = {};
    PortAuxData data{left, right};
    AXFXDelayCallback(&data, &d);
    for (u32 i = 0; i < AX_BLOCK_FRAMES; i++) {
        const f32 want = i == 48 ? 1.0f : i == 96 ? 0.5f : i == 144 ? 0.25f : 0.0f;
        ASSERT_FLOAT_EQ(left[i], want) << i;
        ASSERT_EQ(right[i], 0.0f) << i;
    }
    AXFXDelayShutdown(&d);
}

TEST_F(Mixer, DelaySettingsAreClamped)
{
    AXFX_DELAY d{};
    struct Case {
        u32 delay, feedback, output, size, currentFeedback, currentOutput;
    };
    static const Case kCases[] = {
        {0, 0, 0, 48, 0, 0},
        {5000, 150, 200, 48000, 99, 100},
        {20, 99, 100, 960, 99, 100},
    };
    for (const Case& c : kCases) {
        for (u32 ch = 0; ch < 3; ch++) {
            d.delay[ch] = c.delay;
            d.feedback[ch] = c.feedback;
            d.output[ch] = c.output;
        }
        AXFXDelaySettings(&d);
        EXPECT_EQ(d.currentSize[2], c.size);
        EXPECT_EQ(d.currentFeedback[0], c.currentFeedback);
        EXPECT_EQ(d.currentOutput[1], c.currentOutput);
    }
}

// An aux bus that has sends but no callback is dropped; with the delay on it
// the send comes back 10 ms later.
TEST_F(Mixer, AuxSendsAreHeardOnlyThroughTheirEffect)
{
    std::vector<s16> s(4000, 16000);
    const u16 h = Make16(s, 48000);
    const s32 id = Play(h);
    ASSERT_NE(id, 0);
    AXVPB* axv = Voice_FromId(id)->axv;
    Mix(1);
    axv->vAuxBL = axv->vAuxBR = 0x7FFF;
    AXRegisterAuxBCallback(nullptr, nullptr);
    const f32 dry = Mix(1)[0];
    EXPECT_NEAR(dry, 16000.0f / 32768.0f * kEnv * kLeft, 1e-6f);
    for (u32 c = 0; c < 3; c++)
        g_reverb[1].output[c] = 100;
    AXFXDelaySettings(&g_reverb[1]);
    AXRegisterAuxBCallback(AXFXDelayCallback, &g_reverb[1]);
    axv->vAuxBL = axv->vAuxBR = 0x7FFF;
    const std::vector<f32> out = Mix(4);
    EXPECT_NEAR(out[0], dry, 1e-6f) << "nothing in the 10 ms line yet";
    EXPECT_NEAR(out[2 * 480], dry + 16000.0f / 32768.0f * kEnv, 1e-4f) << "the send, one line later";
}

// Stealing takes the lowest priority strictly below the asker's, the
// lowest-numbered among equals, and tells its owner first.
TEST_F(Mixer, StealingTakesTheLowestPriorityBelow)
{
    static AXVPB* s_stolen;
    s_stolen = nullptr;
    auto robbed = [](AXVPB* v) { s_stolen = v; };
    AXVPB* voices = AX_PortVoices();
    for (u32 i = 0; i < AX_MAX_VOICES; i++)
        ASSERT_EQ(AXAcquireVoice(i == 7 || i == 9 ? 3 : 20, robbed, i), &voices[i]);
    struct Case {
        u32 priority;
        s32 taken; // -1: none
    };
    static const Case kCases[] = {{3, -1}, {4, 7}, {4, 9}, {4, -1}, {21, 7}, {21, 9}, {21, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.priority);
        s_stolen = nullptr;
        AXVPB* got = AXAcquireVoice(c.priority, robbed, 99);
        if (c.taken < 0) {
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(s_stolen, nullptr);
        } else {
            EXPECT_EQ(got, &voices[c.taken]);
            EXPECT_EQ(s_stolen, &voices[c.taken]);
            EXPECT_EQ(got->priority, c.priority);
            EXPECT_EQ(got->userContext, 99u);
        }
    }
    for (u32 i = 0; i < AX_MAX_VOICES; i++)
        AXFreeVoice(&voices[i]);
}

TEST(AXDeath, FreeingAForeignVoiceIsFatal)
{
    AXVPB foreign{};
    EXPECT_DEATH(AXFreeVoice(&foreign), "not an AX voice");
}

} // namespace
