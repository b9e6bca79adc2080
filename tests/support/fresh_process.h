// fresh_process.h -- runs part of a test in a fresh process of this test
// program: for what the game reads once per process (switches, the start-up)
// and for bodies that end the process. The child runs the same test with the
// same set-up up to the body, runs the body and ends; each check that failed
// there is reported here with its message and place, and a child that ended
// badly without a failed check is reported with its exit status and stderr.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace TestEnv {

struct FreshRun {
    bool ran = false;  // the child reached the body
    int status = -1;   // exit status; 128 + signal when a signal ended it
    std::string out;   // what it wrote to stdout
    std::string err;   // and to stderr
    std::vector<std::string> failures; // "file:line: message" of each failed check
    std::string kept;  // when it died of a fatal signal: the folder of its log, stacks and core (crash_keep.h)
};

/**
 * In this process: starts this test again in a fresh process with `env`
 * ("NAME=value" each) added to the environment, reports what it found as
 * above and answers what the child did. In that fresh process: runs `body`
 * if `part` is the part it was started for and ends the process. Several
 * parts may share one test: the fresh process runs the test's code up to its
 * own part, so start them all before checking what they found.
 */
FreshRun RunFresh(const std::string& part, const std::vector<std::string>& env, const std::function<void()>& body);

/**
 * RunFresh without waiting: in this process, starts the fresh process and
 * answers its process id (-1 when it could not start), for the caller to end
 * (a signal, or `body` returning) and reap with waitpid; nothing it found is
 * reported. In that fresh process: runs `body` if `part` is its part and ends
 * the process.
 */
int StartFresh(const std::string& part, const std::vector<std::string>& env, const std::function<void()>& body);

/** True in a fresh process that RunFresh or StartFresh started. */
bool IsFreshProcess();

/** Called by the test entry: in a fresh process, collects its failed checks for the parent. */
void StartFreshChild();

/** The lines of a fresh run's output that begin with `prefix`, without it, in order. */
std::vector<std::string> PrintedLines(const std::string& out, const std::string& prefix);

} // namespace TestEnv
