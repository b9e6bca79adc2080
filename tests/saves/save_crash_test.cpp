// The store against a full disk and a process killed while it writes, in
// fresh processes and without anything in the store that knows of the test.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fresh_process.h"
#include "log_capture.h"
#include "saves_fixture.h"

namespace {

TEST_F(SaveStore, AFullDiskFailsTheWriteAndLeavesEveryFileAsItWas)
{
    std::vector<std::string> texts;
    if (!TestEnv::IsFreshProcess()) {
        for (int n = 0; n < 6; n++)
            ASSERT_TRUE(Write(Variant(n)));
        for (const std::string& name : Files())
            texts.push_back(Text(name));
    }
    const std::vector<u8> bigger = Variant(6, 8);

    TestEnv::RunFresh("full disk", InThisFolder(), [&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = rlim_t(SaveWriter::Text(bigger, SaveWriter::Kind::Zolt).size() - 1);
        const rlimit lim = {limit, limit};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
        TestEnv::LogCapture log;
        EXPECT_FALSE(Write(bigger));
        EXPECT_EQ(log.Count("saves: can't write " + dir_ + "zolt.json.tmp: File too large"), 1);
    });
    EXPECT_EQ(Files(), (std::vector<std::string>{"zolt.1.json", "zolt.2.json", "zolt.3.json", "zolt.4.json",
                                                 "zolt.5.json", "zolt.json"}));
    for (size_t i = 0; i < texts.size(); i++)
        EXPECT_EQ(Text(Files()[i]), texts[i]) << Files()[i];
    EXPECT_EQ(Read(), Variant(5));
}

// The rename that fails: the one to a name ending in `s_failTo`.
std::string s_failTo;
bool RenameFailingTo(const char*, const char* to) { return RenameFault::EndsWith(to, s_failTo.c_str()); }

TEST_F(SaveStore, ADamagedTextThatCannotBeSetAsideStopsTheWriteAndStays)
{
    struct Case {
        const char* what;
        const char* failTo;
        bool olderDamaged; // a text set aside before is there
    };
    static const Case kCases[] = {
        {"the damaged text", "zolt.damaged.json", false},
        {"the damaged text set aside before", "zolt.damaged.2.json", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir_);
        ASSERT_TRUE(Write(Variant(1)));
        ASSERT_TRUE(Write(Variant(2)));
        Put("zolt.json", "{ damaged");
        if (c.olderDamaged)
            Put("zolt.damaged.json", "older");
        const std::vector<std::string> files = Files();
        const std::string backup = Text("zolt.1.json");

        s_failTo = c.failTo;
        RenameFault::Set(RenameFailingTo);
        TestEnv::LogCapture log;
        EXPECT_FALSE(Write(Variant(3)));
        RenameFault::Set(nullptr);
        const std::string from = c.olderDamaged ? "zolt.damaged.json" : "zolt.json";
        EXPECT_EQ(log.Count("saves: can't rename " + dir_ + from + " to " + dir_ + c.failTo + ": Permission denied"),
                  1);
        // Nothing moved, nothing overwritten, no temporary file left; the backup still reads.
        EXPECT_EQ(Files(), files);
        EXPECT_EQ(Text("zolt.json"), "{ damaged");
        EXPECT_EQ(Text("zolt.1.json"), backup);
        if (c.olderDamaged) {
            EXPECT_EQ(Text("zolt.damaged.json"), "older");
        }
        EXPECT_EQ(Read(), Variant(1));

        // Once the rename works, the next write sets the text aside.
        ASSERT_TRUE(Write(Variant(3)));
        EXPECT_EQ(Text("zolt.damaged.json"), "{ damaged");
        EXPECT_EQ(Read(), Variant(3));
    }
}

// Saves numbered 1, 2, 3 and on, written by a process that is killed while it writes.
class SaveKills : public SaveStore {
protected:
    // A save's number is its difficulty; texts of three sizes, so that kills fall in every step of a write.
    static std::vector<u8> Numbered(int n)
    {
        static constexpr int kSlots[] = {1, 8, 4};
        return Variant(n, kSlots[n % 3]);
    }
    static int NumberOf(const std::string& text)
    {
        const size_t at = text.find("\"difficulty\": ");
        return at == std::string::npos ? -1 : atoi(text.c_str() + at + 14);
    }

    struct Figures {
        int rounds = 0, writes = 0;
        int lastNoted = 0;   // kills that left the last save noted as the current text
        int unnoted = 0;     // and those that left the save written but not yet noted
        int midRotation = 0; // kills that left the backups other than a finished write leaves them
        int copies = 0;      // of those, kills after backup 1 became a copy of the current text
        int leftTemps = 0;   // kills that left a temporary file
        double seconds = 0;
    };

    // Kills the writer `rounds` times at random moments. The writer, in a
    // fresh process, saves the numbers after the current text's one by one
    // through the store and notes each in a file once the store answered.
    // After each kill the
    // store reads the last save noted or the one after it (written, not yet
    // noted), no text in the folder is torn, and the backups are the saves
    // before it, the oldest perhaps dropped by a rotation under way and the
    // current one perhaps already copied to backup 1. A write made then keeps
    // the five saves before it: the write that was cut short cost no backup.
    void Rounds(int rounds, u32 seed, Figures* fig)
    {
        const std::string ready = pref_ + "/ready", noted = pref_ + "/noted";
        // Kills fall within the first three writes of each writer: the time
        // of one is that of the writes here (a disk's sync may take long).
        double writeUs = 0;
        const auto timedWrite = [&](int n) {
            const auto t = std::chrono::steady_clock::now();
            const BOOL ok = Write(Numbered(n));
            const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count();
            writeUs = writeUs == 0 ? us : writeUs * 0.8 + us * 0.2;
            return ok;
        };
        if (!TestEnv::IsFreshProcess()) {
            ASSERT_TRUE(timedWrite(1));
        }
        std::mt19937 rng(seed);
        const auto began = std::chrono::steady_clock::now();
        int current = 1;
        for (int round = 0; round < rounds; round++) {
            SCOPED_TRACE("kill " + std::to_string(round));
            std::filesystem::remove(ready);
            std::filesystem::remove(noted);
            const int first = current + 1;
            const int pid = TestEnv::StartFresh("writer", {InThisFolder()[0], "KILL_FIRST=" + std::to_string(first)}, [&] {
                const int from = atoi(getenv("KILL_FIRST"));
                const int fd = open(noted.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
                TestEnv::WriteFile(ready, "", 0);
                for (int n = from;; n++) {
                    char line[32];
                    const int len = snprintf(line, sizeof line, Write(Numbered(n)) ? "%d\n" : "failed %d\n", n);
                    if (write(fd, line, size_t(len)) != len)
                        _exit(3);
                }
            });
            ASSERT_GT(pid, 0);
            for (int i = 0; i < 2000 && !std::filesystem::exists(ready); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_TRUE(std::filesystem::exists(ready)) << "the writer never started";
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % u32(3 * writeUs + 1)));
            kill(pid, SIGKILL);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

            // One whole line per write the store answered.
            const std::vector<uint8_t> b = TestEnv::ReadFile(noted);
            const std::string lines(b.begin(), b.end());
            ASSERT_EQ(lines.find("failed"), std::string::npos) << lines;
            const size_t end = lines.rfind('\n');
            const int last = end == std::string::npos ? first - 1 : atoi(lines.c_str() + lines.rfind('\n', end - 1) + 1);
            fig->writes += last - first + 1;

            Port_SavesForget();
            const std::vector<u8> got = Read();
            current = NumberOf(Text("zolt.json"));
            ASSERT_TRUE(current == last || current == last + 1) << current << " after " << last << " noted";
            ASSERT_EQ(got, Numbered(current));
            (current == last ? fig->lastNoted : fig->unnoted)++;
            int backup[6] = {};
            for (const std::string& name : Files()) {
                ASSERT_EQ(name.find("damaged"), std::string::npos) << name;
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
                    fig->leftTemps++;
                    continue;
                }
                ASSERT_EQ(ShaOf(Text(name)), Sha::Good) << name;
                if (name != "zolt.json")
                    backup[atoi(name.c_str() + 5)] = NumberOf(Text(name));
            }
            // Backups newest first, none from after the current text.
            std::vector<int> kept;
            for (int k = 1; k <= 5; k++) {
                if (!backup[k])
                    continue;
                ASSERT_TRUE(kept.empty() || backup[k] < kept.back()) << "backup " << k;
                ASSERT_TRUE(backup[k] < current || (k == 1 && backup[k] == current)) << "backup " << k;
                kept.push_back(backup[k]);
            }
            for (int n = std::max(1, current - 4); n < current; n++)
                ASSERT_NE(std::find(kept.begin(), kept.end(), n), kept.end()) << "save " << n << " lost";
            bool finished = true;
            for (int k = 1; k <= 5; k++)
                finished &= backup[k] == std::max(0, current - k);
            fig->midRotation += !finished;
            fig->copies += backup[1] == current;

            // The next write repairs what the kill left.
            ASSERT_TRUE(timedWrite(++current));
            for (int k = 1; k <= 5; k++) {
                const std::string name = "zolt." + std::to_string(k) + ".json";
                if (current - k >= 1)
                    ASSERT_EQ(NumberOf(Text(name)), current - k) << name;
                else
                    ASSERT_FALSE(std::filesystem::exists(dir_ + name)) << name;
            }
            fig->rounds++;
        }
        fig->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        printf("kills %d, saves written %d, in %.1f s (a write %.1f ms): the last save noted %d, written but not "
               "noted %d; backups mid-rotation %d (backup 1 already a copy %d), temporary files left %d\n",
               fig->rounds, fig->writes, fig->seconds, writeUs / 1000, fig->lastNoted, fig->unnoted, fig->midRotation,
               fig->copies, fig->leftTemps);
    }
};

TEST_F(SaveKills, AWriterKilledAtAnyMomentCostsAtMostTheSaveBeingWritten)
{
    Figures fig;
    Rounds(50, 66, &fig);
    EXPECT_EQ(fig.rounds, 50);
}

// The same a thousand times, by hand: test_saves --gtest_also_run_disabled_tests
// --gtest_filter='SaveKills.DISABLED_*'
TEST_F(SaveKills, DISABLED_AThousandKills)
{
    Figures fig;
    Rounds(1000, 1000, &fig);
    EXPECT_EQ(fig.rounds, 1000);
}

} // namespace
