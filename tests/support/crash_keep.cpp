/*
 * Catches crashes of the programs a test starts and keeps what they leave. A CrashWatch makes a
 * watch folder if the catching library can be read; Env or ShellPrefix then hand the library and
 * the folder to the programs, so they are needed before the start. Collect comes after the
 * programs end: it moves what is in the folder to a kept one and returns a note for the test's
 * output. Without the library m_watch stays empty, and these calls return nothing. The destructor
 * removes the watch folder, so Collect must come first.
 */
#include "crash_keep.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "test_env.h"

extern char** environ;

namespace TestEnv {
namespace {

namespace fs = std::filesystem;

// The files the handler itself writes in a program's folder; anything else there is its core.
constexpr const char* kSignalFile = "signal";
constexpr const char* kStacksFile = "stacks";

std::string CatchLibrary()
{
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's runtime wants to be the first library a program loads.
    return std::string();
#else
    const std::string lib = BinDir() + "/crash-catch.so";
    // An empty answer switches the whole watch off, because the constructor then makes no folder.
    return access(lib.c_str(), R_OK) == 0 ? lib : std::string();
#endif
}

const std::string& Gdb()
{
    // PATH is searched once per run, so a later change to it has no effect. Empty when no entry
    // holds a gdb that can be run.
    static const std::string s_gdb = [] {
        const char* path = getenv("PATH");
        std::istringstream dirs(path ? path : "");
        for (std::string dir; std::getline(dirs, dir, ':');)
            if (!dir.empty() && access((dir + "/gdb").c_str(), X_OK) == 0)
                return dir + "/gdb";
        return std::string();
    }();
    return s_gdb;
}

std::string ShellQuote(const std::string& s)
{
    std::string q = "'";
    // Inside single quotes only the quote itself is special, so it is written as close, escaped
    // quote, reopen: it's becomes 'it'\''s'.
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string ReadText(const std::string& path)
{
    const std::vector<uint8_t> b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

std::string TestName()
{
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = t ? std::string(t->test_suite_name()) + "." + t->name() : "test";
    // The name becomes part of a folder's path, and parameterised tests have slashes in theirs:
    // A/B.c/0 turns into A_B.c_0.
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_')
            c = '_';
    return name;
}

// Moves a folder, copying where a rename cannot (another file system).
bool MoveFolder(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec)
        return true;
    fs::copy(from, to, fs::copy_options::recursive, ec);
    if (ec)
        return false;
    // Once the copy is complete the move counts as done, even if the source cannot be removed.
    fs::remove_all(from, ec);
    return true;
}

uintmax_t FileBytes(const std::string& path)
{
    std::error_code ec;
    const uintmax_t n = fs::file_size(path, ec);
    // A missing file counts as 0 bytes, so callers treat it like an empty one.
    return ec ? 0 : n;
}

// Why no core is beside the stacks.
std::string NoCoreReason()
{
    std::string pattern = ReadText("/proc/sys/kernel/core_pattern");
    while (!pattern.empty() && (pattern.back() == '\n' || pattern.back() == ' '))
        pattern.pop_back();
    // The pattern is looked at before the limit: a pipe or an absolute path sends cores elsewhere,
    // whatever the limit says.
    if (!pattern.empty() && pattern[0] == '|')
        return "no core here: this system hands cores to " + pattern.substr(1) +
               " (/proc/sys/kernel/core_pattern); ask it (coredumpctl, apport) for one";
    if (!pattern.empty() && pattern[0] == '/')
        return "no core here: this system writes cores by the pattern " + pattern +
               " (/proc/sys/kernel/core_pattern); look there";
    // The hard limit is the one that counts, since a program can raise its soft limit up to it.
    rlimit limit{};
    if (getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_max == 0)
        return "no core: the core size limit is 0 (ulimit -Hc)";
    return "no core was written (a sanitizer's runtime turns them off)";
}

// One program's folder in the kept folder: a line that says what is there.
std::string Describe(const fs::path& dir)
{
    // The signal file holds the number, the pid and then the program, which takes the rest of the
    // line so that a path may contain spaces. A missing file leaves both numbers 0 and the name
    // empty.
    std::istringstream signal(ReadText((dir / kSignalFile).string()));
    int sig = 0;
    long pid = 0;
    std::string program;
    signal >> sig >> pid;
    signal >> std::ws;
    std::getline(signal, program);
    if (program.empty())
        program = "a program";

    std::string core;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name != kSignalFile && name != kStacksFile && e.is_regular_file())
            core = e.path().string();
    }
    const std::string stacks = (dir / kStacksFile).string();
    // The handler's gdb could not look in (tracing not allowed here): the core still tells.
    if (FileBytes(stacks) == 0 && !core.empty() && !Gdb().empty() && program != "a program")
        Run(ShellQuote(Gdb()) + " -batch -nx -ex 'info threads' -ex 'thread apply all bt' " + ShellQuote(program) + " " +
            ShellQuote(core) + " >" + ShellQuote(stacks) + " 2>&1");

    std::string text = program + " (pid " + std::to_string(pid) + ") died of signal " + std::to_string(sig) + " (" +
                       strsignal(sig) + "); ";
    if (FileBytes(stacks) > 0)
        text += "the stack of every thread: " + stacks;
    else
        text += Gdb().empty() ? "no stacks (no gdb on this system)" : "no stacks (gdb could not read the process)";
    text += "; " + (core.empty() ? NoCoreReason() : "its core: " + core);
    return text;
}

} // namespace

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& add, const std::vector<std::string>& drop)
{
    std::vector<std::string> vars;
    for (char** e = environ; *e; e++) {
        const std::string v = *e;
        // Whole names are compared, so dropping FOO leaves FOOBAR in place.
        const std::string name = v.substr(0, v.find('='));
        bool replaced = false;
        for (const std::string& d : drop)
            replaced |= d == name;
        for (const std::string& a : add)
            replaced |= a.substr(0, a.find('=')) == name;
        if (!replaced)
            vars.push_back(v);
    }
    // Of two in `add` with one name, the later.
    for (size_t i = 0; i < add.size(); i++) {
        // The name keeps its "=", so that FOO= does not match a later FOOBAR=. Each entry in add
        // therefore needs one.
        const std::string name = add[i].substr(0, add[i].find('=') + 1);
        bool later = false;
        for (size_t j = i + 1; j < add.size(); j++)
            later |= add[j].compare(0, name.size(), name) == 0;
        if (!later)
            vars.push_back(add[i]);
    }
    return vars;
}

std::string CrashKeepRoot()
{
    const char* keep = getenv("ZOLT_CRASH_KEEP");
    // A variable set to nothing counts as unset, here and for TMPDIR below.
    if (keep && *keep)
        return keep;
    const char* tmp = getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

CrashWatch::CrashWatch()
{
    if (!CatchLibrary().empty())
        m_watch = MakeTempDir("crash-watch");
}

CrashWatch::~CrashWatch()
{
    std::error_code ec;
    if (!m_watch.empty())
        fs::remove_all(m_watch, ec);
}

std::vector<std::string> CrashWatch::Env() const
{
    if (m_watch.empty())
        return {};
    std::vector<std::string> env;
    const char* preload = getenv("LD_PRELOAD");
    // A library already being preloaded stays in the list, after this one.
    env.push_back("LD_PRELOAD=" + CatchLibrary() + (preload && *preload ? std::string(" ") + preload : ""));
    env.push_back("ZOLT_CRASH_WATCH=" + m_watch);
    if (!Gdb().empty())
        env.push_back("ZOLT_CRASH_GDB=" + Gdb());
    // AddressSanitizer refuses to start when a library is loaded before its
    // runtime; this one intercepts nothing, so the order does not matter.
    const char* asan = getenv("ASAN_OPTIONS");
    // The caller's own options are kept in front, joined by a colon.
    env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
    return env;
}

std::string CrashWatch::ShellPrefix() const
{
    const std::vector<std::string> env = Env();
    if (env.empty())
        return std::string();
    // An export reaches each command that follows in the shell line, where a plain assignment
    // would reach only the first.
    std::string prefix = "export";
    for (const std::string& v : env) {
        const size_t eq = v.find('=');
        prefix += " " + v.substr(0, eq + 1) + ShellQuote(v.substr(eq + 1));
    }
    return prefix + "; ";
}

std::string CrashWatch::Collect(const std::string& log)
{
    std::error_code ec;
    // An empty folder means that nothing crashed, and the empty note says so.
    if (m_watch.empty() || fs::is_empty(m_watch, ec))
        return std::string();
    fs::create_directories(CrashKeepRoot(), ec);
    std::string name = CrashKeepRoot() + "/zolt-crash-" + TestName() + "-XXXXXX";
    // mkdtemp writes the chosen letters over the X's in name itself, so name is the real path
    // afterwards.
    if (!mkdtemp(name.data())) {
        m_kept = m_watch; // left where it is, at least for the rest of this test
        // With no name left, the destructor does not remove the folder the note points to, and Env
        // returns nothing from now on.
        m_watch.clear();
    } else {
        m_kept = name;
        WriteFile(m_kept + "/log", log.data(), log.size());
        // Moving the entries out empties the watch folder, so a later Collect tells only of newer
        // crashes.
        for (const fs::directory_entry& e : fs::directory_iterator(m_watch, ec))
            MoveFolder(e.path(), fs::path(m_kept) / e.path().filename());
    }
    std::string note = "\ncrash kept in " + m_kept + " (the whole log: " + m_kept + "/log):\n";
    for (const fs::directory_entry& e : fs::directory_iterator(m_kept, ec))
        if (e.is_directory())
            note += "  " + Describe(e.path()) + "\n";
    return note;
}

} // namespace TestEnv
