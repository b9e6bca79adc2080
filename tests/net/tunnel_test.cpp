// The tunnel program, played by a shell script the test writes: the public
// name and the registration read from its output, readiness 15 s after the
// registration (on the transport's clock), its end seen, and where the real
// program is looked for.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "log_capture.h"
#include "net_fixture.h"
#include "tunnel_program.h"

namespace {

using namespace NetTest;

const std::string kDomain = std::string(".") + NET_QUICK_TUNNEL_DOMAIN;
// The game's port the fake program is told to forward to: nothing listens on it.
constexpr u16 kPort = 50123;

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Whether the process is gone: not running, and not left unreaped.
bool Gone(int pid)
{
    return !Exists("/proc/" + std::to_string(pid));
}

std::string WriteScript(const std::string& dir, const std::string& name, const std::string& body)
{
    const std::string path = dir + "/" + name;
    const std::string text = "#!/bin/sh\n" + body;
    EXPECT_TRUE(TestEnv::WriteFile(path, text.data(), text.size()));
    chmod(path.c_str(), 0755);
    return path;
}

int ReadPid(const std::string& path)
{
    for (int i = 0; i < 200; i++) {
        const std::vector<u8> b = TestEnv::ReadFile(path);
        if (!b.empty() && b.back() == '\n')
            return atoi(std::string(b.begin(), b.end()).c_str());
        Sleep(10);
    }
    return -1;
}

struct Tunnel : ::testing::Test {
    FakeClock clock{500000};
    std::string dir = TestEnv::MakeTempDir("tunnel");
    void TearDown() override
    {
        Port_TunnelStop();
        TunnelProgram::Set(nullptr);
    }
    // Starts a fake program with `body`; its pid once it has written it.
    int Start(const std::string& body)
    {
        const std::string script =
            WriteScript(dir, "fake-tunnel", "echo $$ > \"" + dir + "/pid\"\necho \"$@\" > \"" + dir + "/args\"\n" + body);
        TunnelProgram::Set(script.c_str());
        EXPECT_EQ(Port_TunnelStart(kPort), 1);
        return ReadPid(dir + "/pid");
    }
    int Poll(std::string* name = nullptr)
    {
        char b[128] = "unchanged";
        const int r = Port_TunnelPoll(b, sizeof b);
        if (name)
            *name = b;
        return r;
    }
};

TEST_F(Tunnel, TheNameIsReadyFifteenSecondsAfterTheFirstRegistration)
{
    const std::string longLine(3000, 'x');
    const int pid = Start("read line && echo stdin-open > \"" + dir + "/stdin\"\n"
                          "echo 'INF Requesting new quick tunnel'\n"
                          "echo '|  https://able-brave-cat-dog" + kDomain + "  |'\n"
                          // Ignored: no "https://", no "-", and a line too long.
                          "echo 'see http://plain-name-abc-def" + kDomain + "'\n"
                          "echo 'https://nohyphensinthisname" + kDomain + "'\n"
                          "printf '%s https://too-long-line-name" + kDomain + "\\n' " + longLine + "\n"
                          "echo 'INF Registered tunnel connection connIndex=0'\n"
                          "while [ ! -f \"" + dir + "/go\" ]; do sleep 0.02; done\n"
                          "echo 'INF Registered tunnel connection connIndex=1'\n"
                          "exec sleep 60\n");
    ASSERT_GT(pid, 0);
    Sleep(1000); // the reader takes in what was written while the clock stands
    const std::vector<u8> args = TestEnv::ReadFile(dir + "/args");
    EXPECT_EQ(std::string(args.begin(), args.end()),
              "tunnel --no-autoupdate --url http://127.0.0.1:" + std::to_string(kPort) + "\n");
    EXPECT_FALSE(Exists(dir + "/stdin")) << "standard input is closed";
    std::string name;
    EXPECT_EQ(Poll(&name), 0);
    EXPECT_EQ(name, "unchanged");
    // A second registration line moves nothing.
    clock.Add(10000);
    TestEnv::WriteFile(dir + "/go", "", 0);
    Sleep(1000);
    clock.Add(4999);
    EXPECT_EQ(Poll(), 0);
    clock.Add(1);
    EXPECT_EQ(Poll(&name), 1);
    EXPECT_EQ(name, "able-brave-cat-dog");
    char small[5];
    EXPECT_EQ(Port_TunnelPoll(small, sizeof small), 1);
    EXPECT_STREQ(small, "able");

    Port_TunnelStop();
    EXPECT_TRUE(Gone(pid));
    EXPECT_EQ(Poll(), -1);
}

TEST_F(Tunnel, AProgramKilledFromOutsideEndsTheTunnel)
{
    const int pid = Start("echo 'https://able-brave-cat-dog" + kDomain + "'\nexec sleep 60\n");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Poll(), 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int r = 0;
    for (int i = 0; i < 200 && (r = Poll()) == 0; i++)
        Sleep(10);
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(Gone(pid)) << "reaped, not left a zombie";
    EXPECT_EQ(Poll(), -1);
}

TEST_F(Tunnel, AProgramWhoseOutputEndsEndsTheTunnel)
{
    const int pid = Start("exec >/dev/null 2>&1\nexec sleep 60\n");
    ASSERT_GT(pid, 0);
    int r = 0;
    for (int i = 0; i < 200 && (r = Poll()) == 0; i++)
        Sleep(10);
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(Gone(pid)) << "stopped and reaped though it still ran";
}

// The search, without the seam: the fixed folders first, then only the
// absolute entries of the search path; a relative entry is never tried.
TEST_F(Tunnel, OnlyAbsoluteSearchPathEntriesAreTried)
{
    TunnelProgram::Set(nullptr);
    for (const char* fixed : {"/opt/homebrew/bin/cloudflared", "/usr/local/bin/cloudflared", "/usr/bin/cloudflared"})
        if (Exists(fixed))
            GTEST_SKIP() << fixed << " is installed";
    const std::string marker = dir + "/started";
    std::filesystem::create_directories(dir + "/rel");
    std::filesystem::create_directories(dir + "/abs");
    WriteScript(dir, "cloudflared", "touch \"" + marker + "\"\n");
    WriteScript(dir + "/rel", "cloudflared", "touch \"" + marker + "\"\n");
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    const std::filesystem::path oldDir = std::filesystem::current_path();
    std::filesystem::current_path(dir);

    TestEnv::LogCapture log;
    setenv("PATH", (std::string(".:rel::") + dir + "/abs").c_str(), 1);
    EXPECT_EQ(Port_TunnelStart(kPort), 0);
    EXPECT_EQ(log.Count("tunnel: no cloudflared found; https://"), 1);
    EXPECT_EQ(Poll(), -1);

    const std::string real = WriteScript(dir + "/abs", "cloudflared", "echo $$ > \"" + dir + "/pid\"\nexec sleep 60\n");
    EXPECT_EQ(Port_TunnelStart(kPort), 1);
    EXPECT_EQ(log.Count("tunnel: started " + real), 1);
    const int pid = ReadPid(dir + "/pid");
    EXPECT_GT(pid, 0);
    // A new start stops the one that runs.
    EXPECT_EQ(Port_TunnelStart(kPort), 1);
    EXPECT_TRUE(Gone(pid));

    setenv("PATH", oldPath.c_str(), 1);
    std::filesystem::current_path(oldDir);
    Sleep(200);
    EXPECT_FALSE(Exists(marker)) << "a relative entry's program was started";
}

TEST(TunnelOutput, NamesInLines)
{
    struct Case {
        std::string line;
        std::string name; // empty: none
    };
    const std::string a125(125, 'a');
    const Case cases[] = {
        {"https://able-brave-cat-dog" + kDomain, "able-brave-cat-dog"},
        {"INF |  https://a1-B2-c3" + kDomain + "/path  |", "a1-B2-c3"},
        {"https://" + a125 + "-b" + kDomain, a125 + "-b"},
        {"https://" + a125 + "-bc" + kDomain, ""},            // 128 long
        {"https://abcdefg-" + kDomain, "abcdefg-"},
        {"https://abc-def" + kDomain, ""},            // 7 long
        {"https://nohyphenhere" + kDomain, ""},       // no "-"
        {"http://able-brave-cat" + kDomain, ""},      // not https
        {"xhttps:/able-brave-cat" + kDomain, ""},     // nothing like it before
        {"able-brave-cat" + kDomain, ""},             // nothing before
        {"https://able-brave-cat.example.com", ""},   // another domain
        {"https://x.y-able-brave" + kDomain, ""},     // the run stops at "."
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        char out[128] = "";
        const int found = Tunnel_FindName(c.line.c_str(), out);
        EXPECT_EQ(found, c.name.empty() ? 0 : 1);
        if (found) {
            EXPECT_EQ(std::string(out), c.name);
        }
    }
}

TEST(TunnelOutput, LinesInPiecesAndOverlongLinesDroppedWhole)
{
    const std::string text = "one\ntwo\n" + std::string(2046, 'k') + "\n" + std::string(2047, 'x') + " tail\n" +
                             std::string(5000, 'y') + "\nlast\nunfinished";
    for (u32 piece : {1u, 7u, 2047u, 9000u}) {
        SCOPED_TRACE(piece);
        TunnelLines r = {};
        std::vector<std::string> lines;
        for (size_t at = 0; at < text.size(); at += piece)
            TunnelLines_Feed(&r, text.data() + at, u32(std::min<size_t>(piece, text.size() - at)),
                             [](void* user, const char* line) { static_cast<std::vector<std::string>*>(user)->push_back(line); },
                             &lines);
        EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", std::string(2046, 'k'), "last"}));
    }
}

} // namespace
