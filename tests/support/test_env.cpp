/*
 * Gives a test process its own tree of temporary folders and the means to run commands and read or
 * write files. StartProcess comes first: it makes the root and publishes it in the environment, so
 * that marked child processes nest their folders inside it. Folders made later go under that root,
 * or under the system's temporary folder if there is none yet. EndProcess removes the tree, but
 * only in the process that made it as owner.
 */
#include "test_env.h"

#include "crash_keep.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace TestEnv {

namespace {

// Passed to the children this process starts, so their folders live in ours.
constexpr const char* kRootVar = "ZOLT_TEST_ROOT";
// gtest's flag for a death test's child, and ours for RunInChild's.
constexpr const char* kDeathChildFlag = "--gtest_internal_run_death_test";
constexpr const char* kChildFlag = "--zolt_child";

std::string s_root;
bool s_ownsRoot;
pid_t s_owner; // a forked child inherits the exit handler but not the folder

// mkdtemp rewrites the X's in place, so it needs a writable, null-terminated copy. An empty string
// means failure.
std::string MakeDirIn(const std::string& base, const char* prefix)
{
    std::string tmpl = base + "/" + prefix + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        return std::string();
    return std::string(buf.data());
}

std::string SystemTemp()
{
    const char* base = getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

// gtest's flag is matched by its start because a value follows it; ours must match whole.
bool IsChild(int argc, char** argv)
{
    for (int i = 1; i < argc; i++)
        if (!strncmp(argv[i], kDeathChildFlag, strlen(kDeathChildFlag)) || !strcmp(argv[i], kChildFlag))
            return true;
    return false;
}

void EndAtExit() { EndProcess(); }

} // namespace

void StartProcess(int argc, char** argv)
{
    const char* parent = getenv(kRootVar);
    std::error_code ec;
    // The variable alone is not enough: a test program that inherits it without a child flag
    // makes, and later deletes, a root of its own.
    if (IsChild(argc, argv) && parent && *parent && std::filesystem::is_directory(parent, ec)) {
        s_root = MakeDirIn(parent, "child");
        s_ownsRoot = false;
    } else {
        s_root = MakeDirIn(SystemTemp(), "zolt-test");
        s_ownsRoot = true;
        s_owner = getpid();
        // Covers ends through exit(). After an explicit EndProcess the root is empty, so the
        // handler does nothing.
        atexit(EndAtExit);
    }
    if (s_root.empty()) {
        fprintf(stderr, "test: cannot make a temporary folder in %s\n", SystemTemp().c_str());
        exit(2);
    }
    setenv(kRootVar, s_root.c_str(), 1);
    // Never the person's own: card, settings and data-search tests delete what they find there.
    const std::string pref = MakeDirIn(s_root, "pref");
    if (pref.empty()) {
        fprintf(stderr, "test: cannot make a preference folder in %s\n", s_root.c_str());
        exit(2);
    }
    setenv("ZOLT_PREF_DIR", pref.c_str(), 1);
}

void EndProcess()
{
    if (!s_ownsRoot || s_root.empty() || getpid() != s_owner)
        return;
    std::error_code ec;
    std::filesystem::remove_all(s_root, ec);
    s_root.clear();
}

std::string Root() { return s_root; }

std::string SelfPath()
{
    char buf[4096];
    // readlink adds no terminator, so the string is built from the length it returns.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

std::string MakeTempDir(const char* prefix)
{
    return MakeDirIn(s_root.empty() ? SystemTemp() : s_root, prefix);
}

int Run(const std::string& command, std::string* output)
{
    // Set up before the command, since its prefix goes in front of it; Collect waits until pclose
    // has seen the command end.
    CrashWatch watch;
    FILE* p = popen((watch.ShellPrefix() + command).c_str(), "r");
    if (!p)
        return -1;
    std::string log;
    char chunk[4096];
    size_t n;
    // Reads to the end before pclose, so a command with much output cannot block on a full pipe.
    // Only stdout arrives here unless the command redirects stderr.
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
        log.append(chunk, n);
    int status = pclose(p);
    // Where the test prints the output on its failure, it names what a crash left.
    const std::string kept = watch.Collect(log);
    if (!kept.empty()) {
        log += kept;
        fprintf(stderr, "%s", kept.c_str());
    }
    if (output)
        output->append(log);
    if (status == -1)
        return -1;
    // An exit status of 3 gives 3; a shell ended by signal 11 gives 128 + 11 = 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool HaveProgram(const char* name)
{
    return Run(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const void* data, size_t size)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(f);
}

std::string BinDir() { return ZOLT_BIN_DIR; }
std::string SourceDir() { return ZOLT_SOURCE_DIR; }

} // namespace TestEnv
