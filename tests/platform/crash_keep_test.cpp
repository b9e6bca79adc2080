// A program a test starts that dies of a fatal signal leaves its whole log,
// the stack of every thread and a core (or why there is none) in a kept
// folder that the test's output names: through a shell command and in a
// fresh process of the test program, with a second thread standing by.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "crash_keep.h"
#include "fresh_process.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

bool Mentions(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string TextOf(const fs::path& p)
{
    const std::vector<uint8_t> b = TestEnv::ReadFile(p.string());
    return std::string(b.begin(), b.end());
}

// The folder of the one program that died, in a kept folder.
fs::path OnlyProgram(const std::string& kept)
{
    fs::path found;
    int n = 0;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(kept, ec))
        if (e.is_directory())
            found = e.path(), n++;
    EXPECT_EQ(n, 1) << kept;
    return found;
}

// Named so that its frame can be found in the stacks.
[[gnu::noinline]] void AbortWhileAnotherThreadWaits()
{
    std::atomic<bool> started{false};
    std::thread waiting([&] {
        started = true;
        pause();
    });
    while (!started)
        std::this_thread::yield();
    fprintf(stderr, "the last line before the abort\n");
    fflush(stderr);
    abort();
}

bool HaveCatcher() { return access((TestEnv::BinDir() + "/crash-catch.so").c_str(), R_OK) == 0; }

TEST(CrashKeep, AProgramDeadOfASignalLeavesItsLogStacksAndCore)
{
    if (!HaveCatcher())
        GTEST_SKIP() << "crash-catch.so is not built";
    const bool gdb = TestEnv::HaveProgram("gdb");

    // A shell command: its output names the kept folder, which holds the whole
    // log. Where gdb cannot look into the dying program (tracing not allowed),
    // the stacks are read from its core when there is one.
    struct Case {
        const char* name;
        const char* before; // shell words before the fault
    };
    const Case cases[] = {{"gdb looks in", ""}, {"gdb cannot look in", "export ZOLT_CRASH_GDB=/nonexistent; "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        const int status = TestEnv::Run(std::string(c.before) +
                                            "echo said before the fault; sh -c 'kill -SEGV $$'; echo and after 2>&1",
                                        &out);
        EXPECT_EQ(status, 0) << out;
        const size_t at = out.find("crash kept in ");
        ASSERT_NE(at, std::string::npos) << out;
        const std::string kept = out.substr(at + 14, out.find(' ', at + 14) - at - 14);
        EXPECT_TRUE(Mentions(TextOf(fs::path(kept) / "log"), "said before the fault\nand after\n")) << kept;
        const fs::path shell = OnlyProgram(kept);
        EXPECT_TRUE(Mentions(TextOf(shell / "signal"), std::to_string(SIGSEGV) + " ")) << TextOf(shell / "signal");
        EXPECT_TRUE(Mentions(out, "died of signal " + std::to_string(SIGSEGV))) << out;
        const bool core = Mentions(out, "its core: " + shell.string());
        EXPECT_TRUE(core || Mentions(out, "no core")) << out;
        if (gdb && (core || !*c.before)) {
            EXPECT_TRUE(Mentions(TextOf(shell / "stacks"), "#0 ")) << TextOf(shell / "stacks");
            EXPECT_TRUE(Mentions(out, "the stack of every thread: " + (shell / "stacks").string())) << out;
        } else {
            EXPECT_TRUE(Mentions(out, "no stacks")) << out;
        }
        std::error_code ec;
        fs::remove_all(kept, ec);
    }
}

TEST(CrashKeep, AFreshProcessDeadOfASignalLeavesTheStackOfEachThread)
{
    if (!HaveCatcher())
        GTEST_SKIP() << "crash-catch.so is not built";
    const bool gdb = TestEnv::HaveProgram("gdb");

    // The test program itself, two threads: the stacks show both and where it
    // aborted. The parent's report of the death is caught here.
    ::testing::TestPartResultArray reported;
    std::optional<::testing::ScopedFakeTestPartResultReporter> catcher;
    if (!TestEnv::IsFreshProcess())
        catcher.emplace(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &reported);
    const TestEnv::FreshRun died = TestEnv::RunFresh("abort", {}, [] { AbortWhileAnotherThreadWaits(); });
    catcher.reset();
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(Mentions(reported.GetTestPartResult(0).message(), "crash kept in " + died.kept))
        << reported.GetTestPartResult(0).message();
    ASSERT_FALSE(died.kept.empty()) << died.err;
    EXPECT_EQ(died.status, 128 + SIGABRT);
    EXPECT_TRUE(Mentions(died.err, "crash kept in " + died.kept)) << died.err;
    EXPECT_TRUE(Mentions(TextOf(fs::path(died.kept) / "log"), "the last line before the abort")) << died.kept;
    const fs::path self = OnlyProgram(died.kept);
    EXPECT_TRUE(Mentions(TextOf(self / "signal"), TestEnv::SelfPath())) << TextOf(self / "signal");
    if (gdb) {
        const std::string stacks = TextOf(self / "stacks");
        EXPECT_TRUE(Mentions(stacks, "AbortWhileAnotherThreadWaits")) << stacks;
        EXPECT_TRUE(Mentions(stacks, "Thread 2 (")) << stacks;
    }
    std::error_code ec;
    fs::remove_all(died.kept, ec);
}

} // namespace
