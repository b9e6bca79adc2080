// Logging, the one-time notices and the fatal path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "log_capture.h"
#include "port.h"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Both arrays spell the same text but are separate objects. The second call with "once" is dropped
// and the call with "same" is logged, so three calls leave two lines: the repeat check goes by
// address, not content.
TEST(Log, TodoIsToldApartByTextPointer)
{
    TestEnv::LogCapture log;
    static const char once[] = "voice format";
    static const char same[] = "voice format";
    Port_Todo("Mix", once);
    Port_Todo("Mix", once);
    Port_Todo("Mix", same);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "TODO Mix: voice format");
    EXPECT_EQ(lines[0].priority, SDL_LOG_PRIORITY_WARN);
}

TEST(Log, LineGoesOutAtInformationPriority)
{
    TestEnv::LogCapture log;
    Port_Log("audio: %d voices", 64);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "audio: 64 voices");
    EXPECT_EQ(lines[0].priority, SDL_LOG_PRIORITY_INFO);
}

TEST(LogDeathTest, FatalLogsTheCutMessageWithTheStackAndAborts)
{
    std::string longText(1023, 'a');
    longText += "TAIL";
    // The statement runs in a child process, so the abort does not end the test run. The cut falls
    // right after 1023 characters: all the a's must reach stderr, nothing of "TAIL" may.
    EXPECT_EXIT(Port_Fatal("%s", longText.c_str()), ::testing::KilledBySignal(SIGABRT),
                AllOf(HasSubstr(std::string(1023, 'a')), Not(HasSubstr("TAIL")), HasSubstr("  at 0x")));
}

} // namespace
