// The launcher's side of a conversion child run, with a shell script standing
// in for the program: the lines it reads, the swap of the finished folder, and
// every way a run can end without touching the earlier converted folder.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fileio.h"
#include "launcher.h"
#include "log_capture.h"
#include "port_state.h"
#include "rename_fault.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

// The stand-in child: FAKE_MODE says how it behaves; it sees the launcher's
// environment, so FAKE_QDL carries the stamp it writes.
const char kScript[] = R"(#!/bin/sh
part="$2"; data="$4"
case "$FAKE_MODE" in
swap)
  echo "@convert 0 2 QPS/ENGLISH/FK_share"
  mkdir -p "$part"; echo packed > "$part/FK_share.qdl"
  printf 'qdl=%s\nsource=%s\npacks=2\n' "$FAKE_QDL" "$data" > "$part/converted.txt"
  echo "@convert 2 2 done"; exit 0 ;;
nofile)
  echo "@convert 1 2 dir/Track01"; mkdir -p "$part"; exit 0 ;;
error)
  echo "ignored line"; echo "@error a pack didn't load"; exit 1 ;;
silent)
  exit 3 ;;
env)
  echo "@error dialog=$ZOLT_NO_DIALOG dump=${ZOLT_DUMP-unset} start=${ZOLT_START-unset} args=$1 $3"; exit 1 ;;
sleep)
  echo "@convert 0 1 Track02"; mkdir -p "$part"; echo $$ > "$part/pid"; exec sleep 30 ;;
esac
exit 9
)";

// Each instance resets the converted PC folder to a known earlier state and points the launcher at
// the fake child. The folder lies under ZOLT_PREF_DIR and is shared by all instances, so two must
// not be alive at once. That variable has to be set beforehand, as getenv's result goes straight
// into a std::string.
struct Fixture {
    std::string dir, copy, folder, script;
    Launcher* L = nullptr;
    std::string stamp;

    Fixture()
    {
        dir = TestEnv::MakeTempDir("zolt-convert");
        copy = dir + "/copy";
        fs::create_directories(copy);
        script = dir + "/fake-game";
        // The size leaves out the string's closing NUL, which would otherwise end up in the
        // script.
        TestEnv::WriteFile(script, kScript, sizeof kScript - 1);
        fs::permissions(script, fs::perms::owner_all);
        folder = std::string(getenv("ZOLT_PREF_DIR")) + "/converted/pc";
        fs::remove_all(folder);
        fs::remove_all(folder + ".part");
        // The earlier conversion, which every failure must leave as it was.
        fs::create_directories(folder);
        TestEnv::WriteFile(folder + "/converted.txt", "qdl=0.0.0\n", 10);
        TestEnv::WriteFile(folder + "/old.qdl", "earlier", 7);
        u32 v, c, s;
        Qdl_Stamp(&v, &c, &s);
        stamp = std::to_string(v) + "." + std::to_string(c) + "." + std::to_string(s);
        // With the real stamp in its environment, the child's converted.txt counts as current
        // after a swap; the earlier folder's 0.0.0 is there only to be recognised.
        setenv("FAKE_QDL", stamp.c_str(), 1);
        L = new Launcher();
        L->src.path[PORT_RELEASE_PC] = SDL_strdup(copy.c_str());
        // Only the pointer is stored, so script must not be reassigned while the fixture lives,
        // and the destructor clears the pointer before the string dies.
        g_port.program = script.c_str();
    }
    ~Fixture()
    {
        // A test that stopped early can leave a child running; it is cancelled while the Launcher
        // still exists.
        if (L->converter)
            launcher::PollConvert(*L, 1);
        g_port.program = nullptr;
        FreeSources(&L->src);
        delete L;
        unsetenv("FAKE_MODE");
    }
    // The mode goes into the environment before the start, because the child gets its copy then. A
    // failed ASSERT here leaves only this function, not the calling test.
    void Run(const char* mode)
    {
        setenv("FAKE_MODE", mode, 1);
        launcher::StartConvert(*L, PORT_RELEASE_PC);
        ASSERT_NE(L->converter, nullptr) << L->status;
        EXPECT_STREQ(L->status, "Converting the PC copy...");
    }
    // The run advances only through PollConvert, which clears converter once the child has ended
    // and its result is dealt with. After 20 seconds the wait gives up and fails instead of
    // hanging the suite.
    void Wait()
    {
        const u64 start = SDL_GetTicks();
        while (L->converter && SDL_GetTicks() - start < 20000) {
            launcher::PollConvert(*L, 0);
            SDL_Delay(5);
        }
        ASSERT_EQ(L->converter, nullptr);
    }
    std::map<std::string, std::string> Earlier() const
    {
        return {{"converted.txt", "qdl=0.0.0\n"}, {"old.qdl", "earlier"}};
    }
    // Reads names and full contents, so comparing with Earlier() catches a changed, missing or
    // additional file alike. It expects plain files only, since nothing descends into subfolders.
    std::map<std::string, std::string> Folder() const
    {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::vector<uint8_t> b = TestEnv::ReadFile(e.path().string());
            out[e.path().filename().string()] = std::string(b.begin(), b.end());
        }
        return out;
    }
    void ExpectUntouched() const
    {
        EXPECT_EQ(Folder(), Earlier());
        EXPECT_FALSE(fs::exists(folder + ".part"));
        EXPECT_FALSE(fs::exists(folder + ".old"));
    }
};

TEST(ConvertChild, ASuccessfulRunIsSwappedIn)
{
    Fixture f;
    f.Run("swap");
    f.Wait();
    EXPECT_STREQ(f.L->status, "The PC copy is converted: 2 packs.");
    EXPECT_EQ(f.L->convDone, 2);
    EXPECT_EQ(f.L->convTotal, 2);
    EXPECT_EQ(f.L->convState[PORT_RELEASE_PC], 1);
    // The child writes a single .qdl file but reports packs=2, so this number comes from what the
    // child reported and not from counting files.
    EXPECT_EQ(f.L->convPacks[PORT_RELEASE_PC], 2);
    EXPECT_EQ(f.Folder().count("FK_share.qdl"), 1u);
    // The new folder replaces the earlier one whole; merging the two would leave this file behind.
    EXPECT_EQ(f.Folder().count("old.qdl"), 0u);
    EXPECT_FALSE(fs::exists(f.folder + ".part"));
    EXPECT_FALSE(fs::exists(f.folder + ".old"));
}

TEST(ConvertChild, EveryFailureLeavesTheEarlierFolder)
{
    // Exit code 0 is not enough: nofile ends cleanly without a converted.txt and still fails,
    // named by the last part of dir/Track01. An @error line supplies the reason itself, and a
    // child that printed no progress stopped "at the start".
    const struct {
        const char* mode;
        const char* status;
    } cases[] = {
        {"nofile", "Not converted: the converter stopped (0) at Track01."},
        {"error", "Not converted: a pack didn't load"},
        {"silent", "Not converted: the converter stopped (3) at the start."},
        {"env", "Not converted: dialog=1 dump=unset start=unset args=--convert-qdl --data"},
    };
    // Set in the launcher's own environment to prove they are withheld from the child:
    // ${ZOLT_DUMP-unset} prints "unset" only when the variable is absent, not when it is empty.
    setenv("ZOLT_DUMP", "x", 1);
    setenv("ZOLT_START", "race", 1);
    for (const auto& c : cases) {
        Fixture f;
        f.Run(c.mode);
        f.Wait();
        EXPECT_STREQ(f.L->status, c.status) << c.mode;
        f.ExpectUntouched();
    }
    unsetenv("ZOLT_DUMP");
    unsetenv("ZOLT_START");
}

TEST(ConvertChild, CancelAndAKillFromOutsideLeaveTheEarlierFolder)
{
    for (const bool outside : {false, true}) {
        Fixture f;
        f.Run("sleep");
        const u64 start = SDL_GetTicks();
        // The pid file shows that the child is running and its work folder exists, so ending it
        // now really leaves something to clean up. Polling goes on meanwhile so the progress line
        // is read.
        while (!fs::exists(f.folder + ".part/pid") && SDL_GetTicks() - start < 10000) {
            launcher::PollConvert(*f.L, 0);
            SDL_Delay(5);
        }
        ASSERT_TRUE(fs::exists(f.folder + ".part/pid"));
        if (outside) {
            const std::vector<uint8_t> pid = TestEnv::ReadFile(f.folder + ".part/pid");
            // The script uses exec for its sleep, so the pid it wrote is still the process to kill
            // and no sleeping grandchild stays behind.
            ASSERT_EQ(kill(atoi(std::string(pid.begin(), pid.end()).c_str()), SIGKILL), 0);
            f.Wait();
            // rfind with position 0 tests for a prefix. The number in the brackets is left open;
            // the name after it must be the last one reported.
            EXPECT_EQ(std::string(f.L->status).rfind("Not converted: the converter stopped (", 0), 0u) << f.L->status;
            EXPECT_NE(std::string(f.L->status).find(") at Track02."), std::string::npos) << f.L->status;
        } else {
            // Cancelling is complete within this one call: converter is already null on the next
            // line, with no further polling.
            launcher::PollConvert(*f.L, 1);
            EXPECT_EQ(f.L->converter, nullptr);
            EXPECT_STREQ(f.L->status, "Conversion cancelled: nothing changed.");
        }
        f.ExpectUntouched();
    }
}

int s_failRename = 0; // 1 fails moving the folder aside, 2 moving the work folder in
// The match is on the source name. "/pc" fits only the finished folder, not "/pc.part", and a move
// back from a ".old" name fits neither test, so the restoring rename can succeed.
bool FailingRename(const char* from, const char*)
{
    return (s_failRename == 1 && RenameFault::EndsWith(from, "/pc")) ||
           (s_failRename == 2 && RenameFault::EndsWith(from, ".part"));
}

TEST(ConvertChild, AFailedRenamePutsTheEarlierFolderBack)
{
    for (int which : {1, 2}) {
        Fixture f;
        s_failRename = which;
        RenameFault::Set(FailingRename);
        f.Run("swap");
        f.Wait();
        // The hook is global and is removed before the checks. A failed ASSERT inside Run or Wait
        // returns only from those, so this line is still reached.
        RenameFault::Set(nullptr);
        const std::string want = std::string(which == 1 ? "Not converted: could not replace " : "Not converted: could not finish ") +
                                 f.folder + ": " + strerror(EACCES);
        EXPECT_EQ(f.L->status, want);
        f.ExpectUntouched();
    }
}

TEST(ConvertChild, LinesAreCutAndRead)
{
    Launcher L;
    // "@convert 1 2 " takes 13 characters and the a's 580, which makes 593. "/b" brings it to 595,
    // so four c's fit into the 599 that are kept, and the last path part reads "bcccc".
    const std::string longName = std::string(580, 'a') + "/b" + std::string(100, 'c') + "/d";
    const std::string feed = "noise\n@convert 1 2 " + longName + "\n@convert 3 4\n@convert x 4 y\n@error  two\n";
    // In pieces, as the pipe may give them.
    const size_t second = feed.find('\n', 6) + 1;
    // Ten bytes end in the middle of "@convert", so the parser has to keep the unfinished line
    // between calls.
    launcher::FeedConvert(L, feed.data(), 10);
    launcher::FeedConvert(L, feed.data() + 10, 30);
    launcher::FeedConvert(L, feed.data() + 40, second - 40);
    EXPECT_EQ(L.convDone, 1);
    EXPECT_STREQ(L.convName, "bcccc"); // 599 characters kept: the rest, and its "/", are lost
    launcher::FeedConvert(L, feed.data() + second, feed.size() - second);
    // The line with x for a number is ignored whole, so 3 of 4 and the empty name from the line
    // before it stay. After "@error" one space is the separator and the second belongs to the
    // message.
    EXPECT_EQ(L.convDone, 3);
    EXPECT_EQ(L.convTotal, 4);
    EXPECT_STREQ(L.convName, "");
    EXPECT_STREQ(L.convError, " two");
}

TEST(ConvertChild, ConvertedStateFromItsText)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-convstate");
    const std::string pack = dir + "/Track01.qdl";
    TestEnv::WriteFile(pack, "12345", 5);
    SDL_PathInfo info;
    ASSERT_TRUE(SDL_GetPathInfo(pack.c_str(), &info));
    u32 v, c, s;
    Qdl_Stamp(&v, &c, &s);
    const std::string qdl = "qdl=" + std::to_string(v) + "." + std::to_string(c) + "." + std::to_string(s) + "\n";
    // A pack line holds size, modification time and path, separated by tabs. It matches the file
    // on disk exactly, so the cases below can spoil one part at a time.
    const std::string file = "file=5\t" + std::to_string(info.modify_time) + "\t" + pack + "\n";
    // State 1 is current and 2 is out of date. The pack count is read independently of the state,
    // as "no stamp" shows with 2 and 1, and is 0 without a packs line. A carriage return before
    // the line end does not count as part of the source.
    const struct {
        const char* what;
        std::string text;
        int state, packs;
    } cases[] = {
        {"current", qdl + "source=/copy\r\npacks=7\n" + file, 1, 7},
        {"no file lines", qdl + "source=/copy\npacks=3\n", 1, 3},
        {"another stamp", "qdl=0." + std::to_string(c) + "." + std::to_string(s) + "\nsource=/copy\n", 2, 0},
        {"a stamp with more", qdl.substr(0, qdl.size() - 1) + ".1\nsource=/copy\n", 2, 0},
        {"no stamp", "source=/copy\npacks=1\n", 2, 1},
        {"another source", qdl + "source=/moved\npacks=2\n", 2, 2},
        {"a touched pack", qdl + "source=/copy\nfile=6\t" + std::to_string(info.modify_time) + "\t" + pack + "\n", 2, 0},
        {"a pack's other time", qdl + "source=/copy\nfile=5\t1\t" + pack + "\n", 2, 0},
        {"a missing pack", qdl + "source=/copy\nfile=5\t0\t" + dir + "/gone.qdl\n", 2, 0},
        {"no line", "\n\r\n", 2, 0},
    };
    for (const auto& t : cases) {
        // Starting from -1 shows that the count is written in every case, even when it is 0.
        int packs = -1;
        EXPECT_EQ(launcher::ConvertedText(t.text.data(), t.text.size(), "/copy", &packs), t.state) << t.what;
        EXPECT_EQ(packs, t.packs) << t.what;
    }
    int packs = -1;
    // State 0 is kept for a path that does not exist, unlike the empty text above, which gives 2.
    EXPECT_EQ(launcher::ConvertedState((dir + "/none").c_str(), "/copy", &packs), 0);
    EXPECT_EQ(packs, 0);
}

TEST(ConvertChild, TheQdlFolderSwitchKeepsPlayOffTheConvertedFolder)
{
    Fixture f;
    f.Run("swap");
    f.Wait();
    ASSERT_EQ(f.L->convState[PORT_RELEASE_PC], 1);
    f.L->src.play = PORT_RELEASE_PC;
    // The variable is set in the first pass and gone in the second, which shows that it is looked
    // up again for each play. The returned path is the copy both times; only the log line tells
    // whether the converted packs are used.
    for (const bool env : {true, false}) {
        if (env)
            setenv("ZOLT_QDL_DIR", f.dir.c_str(), 1);
        // Created inside the loop, so each pass counts only its own messages.
        TestEnv::LogCapture log;
        char* path = launcher::PlayChosen(*f.L);
        EXPECT_STREQ(path, f.copy.c_str());
        SDL_free(path);
        EXPECT_EQ(log.Count("launcher: the PC copy loads from its converted packs, "), env ? 0 : 1);
        unsetenv("ZOLT_QDL_DIR");
    }
    Qdl_Use(nullptr, 0, 0);
}

} // namespace
