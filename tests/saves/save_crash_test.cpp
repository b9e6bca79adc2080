// The store against a full disk and a process killed while it writes, in
// fresh processes and without anything in the store that knows of the test.
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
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

TEST_F(SaveStore, AWriterKilledAtAnyMomentLeavesAGoodSave)
{
    // Texts of three sizes, so that a kill falls in every step of a write.
    const std::vector<std::vector<u8>> saves = {Variant(1, 1), Variant(2, 8), Variant(3, 4)};
    if (!TestEnv::IsFreshProcess()) {
        ASSERT_TRUE(Write(saves[0]));
    }
    const std::string ready = pref_ + "/ready";
    std::mt19937 rng(66);
    for (int round = 0; round < 30; round++) {
        SCOPED_TRACE("kill " + std::to_string(round));
        std::filesystem::remove(ready);
        const int pid = TestEnv::StartFresh("writer", InThisFolder(), [&] {
            Port_SavesTestFailAfterTemp(0);
            for (u32 n = 0;; n++) {
                Write(saves[n % saves.size()]);
                if (n == 0)
                    TestEnv::WriteFile(ready, "", 0);
            }
        });
        ASSERT_GT(pid, 0);
        for (int i = 0; i < 2000 && !std::filesystem::exists(ready); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(std::filesystem::exists(ready)) << "the writer never wrote";
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

        Port_SavesForget();
        const std::vector<u8> got = Read();
        EXPECT_TRUE(got == saves[0] || got == saves[1] || got == saves[2]);
        for (const std::string& name : Files()) {
            EXPECT_EQ(name.find("damaged"), std::string::npos) << name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) {
                EXPECT_EQ(ShaOf(Text(name)), Sha::Good) << name;
            }
        }
    }
}

} // namespace
