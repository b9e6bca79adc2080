// Durable file writes: whole-file writes, failures that leave no temporary,
// replacing by rename, stream sync, tree removal that never follows a link,
// and a writer killed at random moments.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fileio.h"
#include "test_env.h"

namespace {

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; i++)
        v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}

std::string Error()
{
    return SDL_GetError();
}

// Runs in a child: writes `size` bytes under a file-size limit, prints the
// answer and the error, and exits 0 when no temporary is left behind.
[[noreturn]] void WriteUnderSizeLimit(const std::string& tmp, rlim_t limit, size_t size)
{
    signal(SIGXFSZ, SIG_IGN);
    const rlimit lim = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &lim);
    const std::vector<uint8_t> data = Pattern(size, 4);
    const int ok = Port_WriteFileSynced(tmp.c_str(), data.data(), data.size());
    fprintf(stderr, "answer %d: %s\n", ok, SDL_GetError());
    _exit(Exists(tmp) ? 1 : 0);
}

} // namespace

TEST(DurableWrite, WritesWholeFilesAndReplacesThem)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-fileio");
    const std::string target = dir + "/save.bin";
    const std::string tmp = target + ".tmp";

    ASSERT_TRUE(TestEnv::WriteFile(target, Pattern(9000, 1)));
    const std::vector<uint8_t> data = Pattern(5000, 2);
    ASSERT_EQ(Port_WriteFileSynced(tmp.c_str(), data.data(), data.size()), 1) << Error();
    ASSERT_EQ(Port_ReplaceFile(tmp.c_str(), target.c_str()), 1) << Error();
    EXPECT_EQ(TestEnv::ReadFile(target), data);
    EXPECT_FALSE(Exists(tmp));

    // Rewriting cuts a longer file; 0 bytes gives an empty file.
    ASSERT_EQ(Port_WriteFileSynced(target.c_str(), data.data(), 10), 1) << Error();
    EXPECT_EQ(TestEnv::ReadFile(target).size(), 10u);
    ASSERT_EQ(Port_WriteFileSynced(target.c_str(), nullptr, 0), 1) << Error();
    EXPECT_TRUE(Exists(target));
    EXPECT_TRUE(TestEnv::ReadFile(target).empty());

    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

TEST(DurableWrite, FailuresNameThePathAndTheReason)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-fileio");
    const std::string missing = dir + "/no/such/folder/file.bin";
    EXPECT_EQ(Port_WriteFileSynced(missing.c_str(), "x", 1), 0);
    EXPECT_EQ(Error(), "can't create " + missing + ": No such file or directory");

    const std::string from = dir + "/absent.tmp";
    const std::string to = dir + "/target";
    EXPECT_EQ(Port_ReplaceFile(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(Error(), "can't rename " + from + " to " + to + ": No such file or directory");
}

TEST(DurableWrite, FailedWriteRemovesItsTemporaryAndKeepsTheTarget)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-fileio");
    const std::string target = dir + "/save.bin";
    const std::string tmp = target + ".tmp";
    const std::vector<uint8_t> old = Pattern(300, 3);
    ASSERT_TRUE(TestEnv::WriteFile(target, old));

    // A file-size limit makes the first write partial and the next one fail.
    EXPECT_EXIT(WriteUnderSizeLimit(tmp, 1000, 5000), testing::ExitedWithCode(0),
                "answer 0: can't write .*/save\\.bin\\.tmp: File too large");
    EXPECT_FALSE(Exists(tmp));
    EXPECT_EQ(TestEnv::ReadFile(target), old);
}

TEST(DurableWrite, ReplaceWithoutAFolderSyncsTheCurrentOne)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-fileio");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const int wrote = Port_WriteFileSynced("plain.tmp", "abc", 3);
    const int replaced = Port_ReplaceFile("plain.tmp", "plain");
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(wrote, 1);
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(TestEnv::ReadFile(dir + "/plain").size(), 3u);
}

TEST(DurableWrite, SyncIOFlushesFileStreamsAndPassesMemoryStreams)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-fileio");
    const std::string path = dir + "/stream.bin";
    SDL_IOStream* io = SDL_IOFromFile(path.c_str(), "wb");
    ASSERT_NE(io, nullptr) << Error();
    ASSERT_EQ(SDL_WriteIO(io, "hello", 5), 5u);
    EXPECT_EQ(Port_SyncIO(io), 1) << Error();
    // Flushed before the stream is closed.
    EXPECT_EQ(TestEnv::ReadFile(path).size(), 5u);
    SDL_CloseIO(io);

    char mem[16];
    SDL_IOStream* m = SDL_IOFromMem(mem, sizeof mem);
    ASSERT_NE(m, nullptr);
    SDL_WriteIO(m, "x", 1);
    EXPECT_EQ(Port_SyncIO(m), 1) << Error();
    SDL_CloseIO(m);
}

TEST(DurableWrite, RemoveTreeRemovesLinksNotTheirTargets)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-fileio");
    const std::string keep = dir + "/keep";
    const std::string tree = dir + "/tree";
    ASSERT_EQ(mkdir(keep.c_str(), 0755), 0);
    ASSERT_TRUE(TestEnv::WriteFile(keep + "/precious", "p", 1));
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub/deeper").c_str(), 0755), 0);
    ASSERT_TRUE(TestEnv::WriteFile(tree + "/a", "a", 1));
    ASSERT_TRUE(TestEnv::WriteFile(tree + "/sub/deeper/b", "b", 1));
    ASSERT_EQ(symlink(keep.c_str(), (tree + "/sub/to-keep").c_str()), 0);
    ASSERT_EQ(symlink((keep + "/precious").c_str(), (tree + "/to-file").c_str()), 0);

    Port_RemoveTree(tree.c_str());
    EXPECT_FALSE(Exists(tree));
    EXPECT_TRUE(Exists(keep + "/precious"));

    // A link named directly goes, its folder stays whole, also when the name
    // ends in a separator (which would make the system follow the link).
    const std::string link = dir + "/link";
    for (const char* tail : {"", "/", "//"}) {
        SCOPED_TRACE(tail);
        ASSERT_EQ(symlink(keep.c_str(), link.c_str()), 0);
        Port_RemoveTree((link + tail).c_str());
        EXPECT_FALSE(Exists(link));
        EXPECT_TRUE(Exists(keep + "/precious"));
    }

    Port_RemoveTree((dir + "/never-was").c_str()); // nothing to do, nothing reported
    Port_RemoveTree((keep + "/precious").c_str()); // a plain file
    EXPECT_FALSE(Exists(keep + "/precious"));
}

// A writer replacing one file over and over is killed at random moments; the
// target must always hold one whole version, never a mix or a cut.
TEST(DurableWrite, KilledWriterLeavesOldOrNewContent)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-fileio");
    const std::string target = dir + "/save.bin";
    const std::string tmp = target + ".tmp";
    const std::vector<uint8_t> versions[2] = {Pattern(40000, 5), Pattern(70000, 6)};
    ASSERT_TRUE(TestEnv::WriteFile(target, versions[0]));

    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delayUs(0, 15000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int kills = 0, sawNew = 0;
    // At least 20 rounds however slow the machine is; the time cap only stops extra ones.
    for (int round = 0; round < 150 && (round < 20 || std::chrono::steady_clock::now() < deadline); round++) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            const char go = 1;
            if (write(ready[1], &go, 1) != 1)
                _exit(4);
            for (unsigned i = 1;; i++) {
                const std::vector<uint8_t>& v = versions[i & 1];
                if (!Port_WriteFileSynced(tmp.c_str(), v.data(), v.size()))
                    _exit(2);
                if (!Port_ReplaceFile(tmp.c_str(), target.c_str()))
                    _exit(3);
            }
        }
        close(ready[1]);
        char go = 0;
        ASSERT_EQ(read(ready[0], &go, 1), 1);
        close(ready[0]);
        usleep(static_cast<useconds_t>(delayUs(rng)));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with status " << WEXITSTATUS(status);
        kills++;

        const std::vector<uint8_t> now = TestEnv::ReadFile(target);
        const bool isOld = now == versions[0], isNew = now == versions[1];
        ASSERT_TRUE(isOld || isNew) << "round " << round << ": " << now.size() << " bytes of neither version";
        sawNew += isNew;
    }
    EXPECT_GE(kills, 20);
    RecordProperty("kills", kills);
    RecordProperty("new_version_seen", sawNew);
}
