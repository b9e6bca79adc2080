// child_process.h -- a program a test starts and talks to while it runs: lines
// to its standard input, lines from its standard output, its standard error
// kept in a file for the test to read afterwards. Killed when dropped.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace TestEnv {

class CrashWatch;

class ChildProcess {
public:
    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /** Starts argv[0] (a path) with its arguments; false when it cannot start. */
    bool Start(const std::vector<std::string>& argv);
    /** Writes `line` and a line end to its standard input. */
    bool Send(const std::string& line);
    /** The next line of its output, waiting up to `timeoutMs`; false at the end or on time. */
    bool ReadLine(std::string* line, int timeoutMs);
    /**
     * Reads lines until one starts with `prefix`, up to `timeoutMs` in all;
     * the lines passed over are added to `skipped` when given.
     */
    bool WaitFor(const std::string& prefix, std::string* line, int timeoutMs,
                 std::vector<std::string>* skipped = nullptr);
    /**
     * Closes its input and waits up to `timeoutMs` for it to end; its exit
     * status, or -1. When it died of a fatal signal, Errors() ends with where
     * its log, stacks and core were kept (crash_keep.h).
     */
    int Finish(int timeoutMs);
    /** What it wrote to standard error so far. */
    std::string Errors() const;
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::string m_pending, m_errPath, m_kept;
    std::unique_ptr<CrashWatch> m_watch;
};

} // namespace TestEnv
