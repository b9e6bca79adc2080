// The fresh-process runner: each failed check of the body comes back with its
// message, and a child that dies comes back with its status and stderr.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "fresh_process.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(FreshProcess, ReportsEachFailedCheckAndHowTheChildEnded)
{
    const TestEnv::FreshRun passed = TestEnv::RunFresh("pass", {"ZOLT_FRESH_SAMPLE=7"}, [] {
        EXPECT_STREQ(getenv("ZOLT_FRESH_SAMPLE"), "7");
        printf("said on stdout\n");
    });
    EXPECT_TRUE(passed.ran);
    EXPECT_EQ(passed.status, 0);
    EXPECT_TRUE(passed.failures.empty());
    EXPECT_TRUE(Has(passed.out, "said on stdout")) << passed.out;

    // The failures the parent reports are caught here (in the parent only:
    // the child's own checks must reach its reporter).
    ::testing::TestPartResultArray reported;
    std::optional<::testing::ScopedFakeTestPartResultReporter> catcher;
    if (!TestEnv::IsFreshProcess())
        catcher.emplace(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &reported);
    const TestEnv::FreshRun failed = TestEnv::RunFresh("fail", {}, [] {
        EXPECT_EQ(1, 2) << "one is not two";
        ADD_FAILURE() << "a second failure";
        printf("after the checks\n");
    });
    const TestEnv::FreshRun died = TestEnv::RunFresh("die", {}, [] {
        fprintf(stderr, "about to abort\n");
        abort();
    });
    catcher.reset();

    EXPECT_TRUE(failed.ran);
    EXPECT_EQ(failed.status, 1);
    ASSERT_EQ(failed.failures.size(), 2u);
    EXPECT_TRUE(Has(failed.failures[0], "one is not two")) << failed.failures[0];
    EXPECT_TRUE(Has(failed.failures[0], "fresh_process_test.cpp:")) << "with its place";
    EXPECT_TRUE(Has(failed.failures[1], "a second failure")) << failed.failures[1];
    EXPECT_TRUE(Has(failed.out, "after the checks")) << "a failed check does not stop the body";

    EXPECT_TRUE(died.ran);
    EXPECT_EQ(died.status, 128 + SIGABRT);
    EXPECT_TRUE(Has(died.err, "about to abort")) << died.err;
    std::error_code ec;
    if (!died.kept.empty())
        std::filesystem::remove_all(died.kept, ec); // crash_keep_test looks at what is in it

    ASSERT_EQ(reported.size(), 3);
    EXPECT_TRUE(Has(reported.GetTestPartResult(0).message(), "one is not two"));
    EXPECT_TRUE(Has(reported.GetTestPartResult(1).message(), "a second failure"));
    EXPECT_TRUE(Has(reported.GetTestPartResult(2).message(), "status 134"));
    EXPECT_TRUE(Has(reported.GetTestPartResult(2).message(), "about to abort"));
}

} // namespace
