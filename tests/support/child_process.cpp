// child_process.cpp -- a child program with piped input and output.
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "crash_keep.h"
#include "test_env.h"

namespace TestEnv {

namespace {

// The steady clock keeps timeouts right when the system time is changed.
int MsSince(std::chrono::steady_clock::time_point t0)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

} // namespace

ChildProcess::ChildProcess() = default;

// A child still running is killed and then reaped, so it leaves no zombie and its error file is
// complete before Collect gets it.
ChildProcess::~ChildProcess()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    // It may have died of a fault before it was killed: say so, the test is past asking.
    if (m_watch && m_kept.empty()) {
        const std::string kept = m_watch->Collect(Errors());
        if (!kept.empty())
            fprintf(stderr, "%s", kept.c_str());
    }
    if (m_in >= 0)
        close(m_in);
    if (m_out >= 0)
        close(m_out);
}

bool ChildProcess::Start(const std::vector<std::string>& argv)
{
    int in[2], out[2];
    // Close-on-exec keeps these ends out of other programs the test starts; a stray copy of the
    // write end would hide the end of input from this child. The copies made on descriptors 0 and
    // 1 stay open in the child.
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    // Standard error goes to a file, so the child cannot stall on a pipe that is not being read.
    m_errPath = MakeTempDir("child") + "/stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    m_watch = std::make_unique<CrashWatch>();
    // envp points into these strings, so `vars` must stay alive and unchanged until the spawn is
    // done.
    std::vector<std::string> vars = EnvironmentWith(m_watch->Env());
    std::vector<char*> envp;
    for (std::string& v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    // The path is used as given, with no search through PATH, and argv must hold at least one
    // entry.
    const int r = posix_spawn(&m_pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The child's ends are closed here. If out[1] stayed open, reading would never meet the end of
    // output.
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
    if (r != 0) {
        // Keeps the destructor from signalling a process that was not started. The pipe ends are
        // already in m_in and m_out, and the destructor closes them.
        m_pid = -1;
        return false;
    }
    return true;
}

// A partial write counts as failure, and so does sending after Finish, which sets m_in to -1.
bool ChildProcess::Send(const std::string& line)
{
    const std::string text = line + "\n";
    return m_in >= 0 && write(m_in, text.data(), text.size()) == ssize_t(text.size());
}

// Lines already buffered are returned first, even when the timeout is 0 or negative. Text without
// a line end stays in m_pending and is not returned when the output ends.
bool ChildProcess::ReadLine(std::string* line, int timeoutMs)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        const size_t nl = m_pending.find('\n');
        if (nl != std::string::npos) {
            *line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            return true;
        }
        const int left = timeoutMs - MsSince(t0);
        if (m_out < 0)
            return false;
        pollfd p = {m_out, POLLIN, 0};
        // With no time left poll only looks, so output that is ready is still read. An interrupted
        // poll is tried again while time remains.
        if (poll(&p, 1, left > 0 ? left : 0) <= 0) {
            if (left <= 0)
                return false;
            continue;
        }
        char b[4096];
        const ssize_t n = read(m_out, b, sizeof b);
        if (n <= 0)
            return false;
        m_pending.append(b, size_t(n));
    }
}

bool ChildProcess::WaitFor(const std::string& prefix, std::string* line, int timeoutMs,
                           std::vector<std::string>* skipped)
{
    const auto t0 = std::chrono::steady_clock::now();
    std::string l;
    // Each read gets what is left of the total: after 300 of 1000 ms the next may wait 700.
    while (ReadLine(&l, timeoutMs - MsSince(t0))) {
        if (l.compare(0, prefix.size(), prefix) == 0) {
            if (line)
                *line = l;
            return true;
        }
        if (skipped)
            skipped->push_back(l);
    }
    return false;
}

// Input is closed first so that a child reading to the end of its input can finish. Output is not
// read while waiting, so a child that fills the pipe will not end. On a timeout it keeps running
// and m_pid stays set: call again, or let the destructor kill it.
int ChildProcess::Finish(int timeoutMs)
{
    if (m_in >= 0) {
        close(m_in);
        m_in = -1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    while (m_pid > 0) {
        int status = 0;
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            // The pid is forgotten once reaped, since the system may give the number to another
            // process.
            m_pid = -1;
            m_kept = m_watch ? m_watch->Collect(Errors()) : std::string();
            if (!m_kept.empty())
                fprintf(stderr, "%s", m_kept.c_str());
            // Death by a signal is reported as 128 plus its number, so SIGKILL (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (MsSince(t0) > timeoutMs)
            return -1;
        usleep(5000);
    }
    return -1;
}

// A file that cannot be opened reads as empty, so this also works before Start.
std::string ChildProcess::Errors() const
{
    std::ifstream f(m_errPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()) + m_kept;
}

} // namespace TestEnv
