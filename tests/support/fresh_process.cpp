/*
 * Runs the body of a test in a child process, which is this same program started again with a
 * filter for the current test alone. Spawn tells the child its part and its report file through
 * two environment variables; StartFreshChild must run in the child before the test does, since
 * opening the report is what makes IsFreshProcess, RunFresh and StartFresh take the child's side.
 * The child appends short marked records to that file as the body runs. In the parent, RunFresh
 * waits for the child to end, then turns the records, the exit status and the captured output into
 * a FreshRun and into failures of the calling test.
 */
#include "fresh_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "crash_keep.h"
#include "test_env.h"

namespace TestEnv {
namespace {

constexpr const char* kPartVar = "ZOLT_FRESH_PART";
constexpr const char* kReportVar = "ZOLT_FRESH_REPORT";
constexpr char kEnd = '\x1e'; // ends each record of the report

// In the child: the report file, appended to as checks fail, so that a body
// that ends the process early still leaves what it found. Only the body's
// checks count: the test's code before it also runs for the parts the child
// was not started for, with nothing to check.
FILE* s_report;
// Set just before the body is called; until then the Reporter drops what it hears.
bool s_inBody;
int s_childFailures;

class Reporter : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& r) override
    {
        if (!s_inBody || (!r.failed() && !r.skipped()))
            return;
        // A skip is recorded but not counted, so a body that only skips still exits with 0; the
        // parent learns of it from its S record.
        if (r.failed())
            s_childFailures++;
        // A record is a letter, the place and the message, as in "Fa.cpp:12: text", closed by kEnd
        // rather than a newline because messages may span several lines.
        std::fprintf(s_report, "%c%s:%d: %s%c", r.skipped() ? 'S' : 'F', r.file_name() ? r.file_name() : "?",
                     r.line_number(), r.message(), kEnd);
        // Flushed for each record, since a crash or _exit would lose whatever stdio still holds.
        std::fflush(s_report);
    }
};

// The open report doubles as the mark of a child process.
bool InChild() { return s_report != nullptr; }

std::string ReadAll(const std::string& path)
{
    const std::vector<uint8_t> b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

std::string CurrentTest()
{
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    // There is no current test outside a running one; the name is then empty.
    return t ? std::string(t->test_suite_name()) + "." + t->name() : std::string();
}

} // namespace

bool IsFreshProcess() { return InChild(); }

void StartFreshChild()
{
    const char* report = getenv(kReportVar);
    if (!report || !*report)
        return;
    s_report = std::fopen(report, "ab");
    if (!s_report) {
        std::fprintf(stderr, "test: cannot write the report %s\n", report);
        // The body is not reached then, so RunFresh finds no R record and reports status 2 with
        // this message from stderr.
        std::exit(2);
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new Reporter);
}

namespace {

// Starts this test again in a fresh process for `part`, its output and report in `dir`.
pid_t Spawn(const std::string& part, const std::vector<std::string>& env, const std::string& dir)
{
    // RunFresh builds the same three names to read the files back; change them in both places.
    const std::string outPath = dir + "/out", errPath = dir + "/err", reportPath = dir + "/report";
    std::vector<std::string> args = {SelfPath(), "--zolt_child", "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=" + CurrentTest(), "--gtest_brief=1"};
    std::vector<std::string> vars = EnvironmentWith(env, {kPartVar, kReportVar});
    vars.push_back(std::string(kPartVar) + "=" + part);
    vars.push_back(std::string(kReportVar) + "=" + reportPath);
    // These arrays point into the strings of args and vars, so neither vector may change before
    // posix_spawn returns. Both arrays must end in a null pointer.
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Output goes to files instead of pipes, so the parent can simply wait: a child that prints a
    // lot never blocks on a full pipe.
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    // posix_spawn returns the error number itself and need not set errno.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << args[0] << ": " << strerror(spawned);
        return -1;
    }
    return pid;
}

// In a fresh process: runs the body of its own part and ends the process.
void RunOwnPart(const std::string& part, const std::function<void()>& body)
{
    const char* mine = getenv(kPartVar);
    // A child started for part "b" returns here when the test reaches part "a" and goes on to the
    // next call. An unset variable counts as the empty part.
    if (part != (mine ? mine : ""))
        return;
    // Written before the body runs, so the parent can tell a body that ended the process early
    // from one that was never reached.
    std::fprintf(s_report, "R%c", kEnd);
    std::fflush(s_report);
    s_inBody = true;
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    std::fclose(s_report);
    s_report = nullptr;
    // Through exit, so the leak checker still looks at the child.
    std::exit(s_childFailures ? 1 : 0);
}

} // namespace

int StartFresh(const std::string& part, const std::vector<std::string>& env, const std::function<void()>& body)
{
    if (InChild()) {
        RunOwnPart(part, body);
        // Reached in a child whose part is another one; the -1 is the same answer as for a failed
        // start.
        return -1;
    }
    return Spawn(part, env, MakeTempDir("fresh"));
}

FreshRun RunFresh(const std::string& part, const std::vector<std::string>& env, const std::function<void()>& body)
{
    FreshRun run;
    if (InChild()) {
        RunOwnPart(part, body);
        return run;
    }

    const std::string dir = MakeTempDir("fresh");
    const std::string outPath = dir + "/out", errPath = dir + "/err", reportPath = dir + "/report";
    CrashWatch watch;
    // The test's own variables come last: they win over the watch's.
    std::vector<std::string> watched = watch.Env();
    watched.insert(watched.end(), env.begin(), env.end());
    const pid_t pid = Spawn(part, watched, dir);
    // Spawn has already raised the failure; ran stays false and status stays -1.
    if (pid < 0)
        return run;
    int status = 0;
    // A signal handled in this process interrupts the wait; without the retry the files would be
    // read while the child still writes them.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit with 3 gives 3; death by signal 11 gives 139.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadAll(outPath);
    run.err = ReadAll(errPath);
    run.err += watch.Collect("stdout:\n" + run.out + "\nstderr:\n" + run.err);
    run.kept = watch.Kept();

    const std::string report = ReadAll(reportPath);
    const std::string where = part.empty() ? "in a fresh process" : "in a fresh process (" + part + ")";
    bool skipped = false;
    // "R", kEnd, "Fa.cpp:3: x", kEnd sets ran and then adds the failure "a.cpp:3: x". A last
    // record without its end mark, from a child that died while writing, is taken up to the end of
    // the text.
    for (size_t at = 0; at < report.size();) {
        size_t end = report.find(kEnd, at);
        if (end == std::string::npos)
            end = report.size();
        const std::string record = report.substr(at, end - at);
        at = end + 1;
        if (record.empty())
            continue;
        if (record[0] == 'R') {
            run.ran = true;
        } else if (record[0] == 'F') {
            run.failures.push_back(record.substr(1));
            ADD_FAILURE() << where << ": " << record.substr(1);
        } else if (record[0] == 'S') {
            skipped = true;
            ADD_FAILURE() << where << ", a skip (a fresh process has nothing to skip for): " << record.substr(1);
        }
    }
    // A body that never ran and a bad exit that no record explains each become a failure here.
    // Failed checks and skips were already reported in the loop, so for failed checks only the
    // child's stderr is printed as well.
    if (!run.ran)
        ADD_FAILURE() << where << ": the body never ran (status " << run.status << ")\nstdout:\n"
                      << run.out << "\nstderr:\n" << run.err;
    else if (run.status != 0 && run.failures.empty() && !skipped)
        ADD_FAILURE() << where << ": ended with status " << run.status << " and no failed check\nstderr:\n"
                      << run.err;
    else if (!run.failures.empty())
        std::fprintf(stderr, "%s: stderr of the fresh process:\n%s\n", CurrentTest().c_str(), run.err.c_str());
    // With an error code, remove_all reports a file system error there instead of throwing, so a
    // failed clean-up does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return run;
}

std::vector<std::string> PrintedLines(const std::string& out, const std::string& prefix)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line.substr(prefix.size()));
    return lines;
}

} // namespace TestEnv
