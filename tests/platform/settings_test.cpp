// Run-wide switches, the preference folder, byte swapping, the LCG and the
// console stubs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "port.h"
#include "sdk_os.h"
#include "test_env.h"

namespace {

struct SwitchCase {
    const char* deterministic; // null = unset
    const char* seed;
    const char* step;
    const char* expect;        // "seed=%u step=%u" and, where due, part of the log line
};

// Numbers follow the C prefixes: 0x10 is 16 and 010 is 8. 4294967297 is 2^32 + 1 and keeps its low
// 32 bits, 1. A rejected step falls back to 16667 us, about a sixtieth of a second, in
// deterministic mode and to 0, the real clock, otherwise. Such inputs appear twice because a case
// checks only one piece of the output.
const SwitchCase kSwitchCases[] = {
    {nullptr, nullptr, nullptr, "seed=77 step=0"},
    {"1", nullptr, nullptr, "seed=1 step=16667"},
    {"", "0x10", nullptr, "seed=16 step=16667"},
    {nullptr, "010", "0x10", "seed=8 step=16"},
    {nullptr, "4294967297", "34000", "seed=1 step=34000"},
    {"1", nullptr, "50000", "ZOLT_FIXEDSTEP=50000: not 0-34000 us, using 16667"},
    {"1", nullptr, "50000", "seed=1 step=16667"},
    {nullptr, nullptr, "-1", "ZOLT_FIXEDSTEP=-1: not 0-34000 us, using the real clock"},
    {nullptr, nullptr, "-1", "seed=77 step=0"},
};

// Null removes the variable, so a value inherited from the shell cannot leak into a case.
void Set(const char* name, const char* value)
{
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

TEST(SettingsDeathTest, SeedAndFixedStepFollowTheEnvironment)
{
    // Each answer is read once per process, so every case runs in a child.
    for (const SwitchCase& c : kSwitchCases) {
        SCOPED_TRACE(c.expect);
        // The environment changes stay inside the child. It prints both answers to stderr, where
        // the expected text is looked for next to the log lines.
        EXPECT_EXIT(
            {
                Set("ZOLT_DETERMINISTIC", c.deterministic);
                Set("ZOLT_SEED", c.seed);
                Set("ZOLT_FIXEDSTEP", c.step);
                u32 seed = Port_Seed(77);
                u32 step = Port_FixedStepUs();
                fprintf(stderr, "seed=%u step=%u\n", seed, step);
                exit(0);
            },
            ::testing::ExitedWithCode(0), ::testing::HasSubstr(c.expect));
    }
}

TEST(Settings, PrefPathFromTheEnvironment)
{
    std::string saved = getenv("ZOLT_PREF_DIR");
    std::string base = TestEnv::MakeTempDir("zolt-prefpath");

    std::string plain = base + "/sub";
    setenv("ZOLT_PREF_DIR", plain.c_str(), 1);
    char* p = Port_PrefPath();
    ASSERT_NE(p, nullptr);
    // A path without a closing separator gets one, and the folder, which did not exist before, is
    // created by the call.
    EXPECT_EQ(std::string(p), plain + "/");
    struct stat st;
    EXPECT_EQ(stat(plain.c_str(), &st), 0);
    // The returned string belongs to the caller and is released with SDL_free.
    SDL_free(p);

    // A closing backslash already counts as a separator, so no slash is added.
    std::string backslash = base + "/win\\";
    setenv("ZOLT_PREF_DIR", backslash.c_str(), 1);
    p = Port_PrefPath();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), backslash);
    SDL_free(p);

    setenv("ZOLT_PREF_DIR", saved.c_str(), 1);
}

// SDL keeps a copy of the environment taken when it first looks; a switch
// set afterwards (a test, a child run) must still be seen.
TEST(Settings, SwitchesAreReadFromTheLiveEnvironment)
{
    // Has to come before setenv: it makes SDL take its copy while the switch is still missing.
    SDL_GetEnvironment();
    setenv("ZOLT_LIVE_SWITCH", "on", 1);
    EXPECT_STREQ(Port_Env("ZOLT_LIVE_SWITCH"), "on");
    unsetenv("ZOLT_LIVE_SWITCH");
    EXPECT_EQ(Port_Env("ZOLT_LIVE_SWITCH"), nullptr);
}

TEST(Settings, SwapsReverseEachElementInPlace)
{
    // The first byte lies outside every swapped range and shows up a write that starts too early.
    u8 bytes[11] = {0xEE, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // A count of 0 must leave the data as it is.
    Port_SwapArray16(bytes + 1, 0);
    EXPECT_EQ(bytes[1], 1);
    Port_SwapArray16(bytes + 1, 2); // unaligned on purpose
    const u8 after16[] = {0xEE, 2, 1, 4, 3, 5};
    EXPECT_EQ(0, memcmp(bytes, after16, sizeof after16));
    // The range starts at index 3, so the words are 4, 3, 5, 6 and 7, 8, 9, 10, the first already
    // changed by the 16-bit swap.
    Port_SwapArray32(bytes + 3, 2);
    const u8 after32[] = {0xEE, 2, 1, 6, 5, 3, 4, 10, 9, 8, 7};
    EXPECT_EQ(0, memcmp(bytes, after32, sizeof after32)) << "bytes 3..10 reversed in two words";
}

TEST(Settings, RandIsTheAnsiGenerator)
{
    Port_SRand(1);
    // From seed 1 the first state is 1103515245 + 12345 = 1103527590, and its bits 16 to 30 give
    // 16838.
    const int expected[] = {16838, 5758, 10113, 17515, 31051, 5627};
    for (int v : expected)
        EXPECT_EQ(Port_Rand(), v);
}

TEST(Settings, ConsoleFontStubsDrawNothing)
{
    OSFontHeader font;
    // The fill pattern makes sure that the zeros checked below were written by the call.
    memset(&font, 0x5A, sizeof font);
    EXPECT_FALSE(OSInitFont(&font));
    EXPECT_EQ(font.fontType, 0);
    EXPECT_EQ(font.sheetWidth, 0);

    void* image = &font;
    s32 x = 9, y = 9, w = 9;
    const char* text = "ab";
    // The text pointer moves on one character although nothing is drawn, so a caller's loop over
    // the string still ends. At the terminator it stays where it is.
    EXPECT_EQ(OSGetFontTexture(text, &image, &x, &y, &w), text + 1);
    EXPECT_EQ(image, nullptr);
    // The combined value is 0 only if all three outputs were cleared from their 9s.
    EXPECT_EQ(x | y | w, 0);
    EXPECT_EQ(OSGetFontTexture(text + 2, &image, &x, &y, &w), text + 2);
}

} // namespace
