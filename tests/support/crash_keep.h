// crash_keep.h -- what a program a test started leaves when it dies of a
// fatal signal (a crash, an abort): its whole log, the stack of every thread
// and a core where the system lets one be written, kept in a folder that
// outlives the test, whose paths the test's failure names.
//
// The programs are started with a small library preloaded
// (tests/tools/crash_catch.c) whose handler writes the stacks through gdb
// and leaves the core in a watch folder; TestEnv::Run, RunFresh and
// ChildProcess use a CrashWatch each, so every test that runs the game has it.
#pragma once

#include <string>
#include <vector>

namespace TestEnv {

class CrashWatch {
public:
    /** A watch folder of its own; nothing is preloaded where the library is not built. */
    CrashWatch();
    ~CrashWatch();
    CrashWatch(const CrashWatch&) = delete;
    CrashWatch& operator=(const CrashWatch&) = delete;

    /** What a started program's environment gains ("NAME=value" each); none when unwatched. */
    std::vector<std::string> Env() const;
    /** The same as shell words that export them, for a command line: "" or "export ...; ". */
    std::string ShellPrefix() const;

    /**
     * After the programs ended: when one died of a signal, moves what it left
     * and `log` (the run's whole output) to a folder that outlives the test
     * and answers a note that names the folder and what is in it (a line per
     * program that died); "" when none did. The folder is then Kept().
     */
    std::string Collect(const std::string& log);
    /** The folder Collect kept, or "". */
    const std::string& Kept() const { return m_kept; }

private:
    std::string m_watch, m_kept;
};

/**
 * This process's environment with `add` ("NAME=value" each; of two with one
 * name, the later) in place of the variables of the same names, and without
 * those named in `drop`.
 */
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& add,
                                         const std::vector<std::string>& drop = {});

/**
 * Where kept folders go: $ZOLT_CRASH_KEEP when set (a CI run can collect
 * them from there), else the system's temporary folder.
 */
std::string CrashKeepRoot();

} // namespace TestEnv
