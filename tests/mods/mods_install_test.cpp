// Installing ".qmod" packages: a good package and one over its older copy,
// every refusal with its message (nothing of a refused package reaches the
// mods folder), packages made by zip and checked by unzip, a full disk and a
// process killed mid-install, and `game --install-mod` as a process.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "fresh_process.h"
#include "log_capture.h"
#include "mods_fixture.h"
#include "mods_internal.h"
#include "testland.h"

namespace {

using ModsWriter::Entry;
using ModsWriter::File;
using ModsWriter::Mod;

// Hands package files to Port_ModsInstall and checks its answer together with what it leaves in
// the mods folder. Packages are built in memory by ModsWriter, bent as entries or raw bytes where
// a case needs it, and saved in a separate folder, so Tree(dir_) shows the install's work alone. A
// success has to leave the writer's files and nothing else; a refusal has to leave the folder as
// it was. The fault tests run the install in a child process, because a file size limit or a
// sudden exit would hit the test program too.
class ModsInstall : public ModsTest {
protected:
    void SetUp() override
    {
        // Sets dir_ and ZOLT_MODS_DIR. Without it the installs would go to the preference folder.
        ModsTest::SetUp();
        packages_ = TestEnv::MakeTempDir("packages") + "/";
    }

    // A name used again overwrites the earlier package. EXPECT is used because an ASSERT can't
    // stand in a function that returns a value.
    std::string Save(const std::string& name, const std::vector<u8>& bytes)
    {
        const std::string path = packages_ + name;
        EXPECT_TRUE(TestEnv::WriteFile(path, bytes));
        return path;
    }
    /** "" when installed, else the reason. */
    static std::string Install(const std::string& path)
    {
        char err[1024];
        // Filled with junk so that an install which succeeds without writing to the buffer is
        // noticed: success has to leave "" there, and a failure some text.
        memset(err, '#', sizeof err);
        const int ok = Port_ModsInstall(path.c_str(), err, sizeof err);
        EXPECT_EQ(ok == 1, err[0] == '\0') << err;
        return err;
    }

    std::string packages_;
};

Mod Sample(const std::string& readme = "hello")
{
    Mod m;
    m.name = "Sample";
    // The order matters to the tests below: Files() puts mod.jsonc first, then these, then
    // check.json, so index 1 is docs/readme.md and the last entry is the check file.
    m.files = {{"docs/readme.md", readme}, {"cars/a.json", "{}"}};
    return m;
}

// Zips the list just as given. Unlike Package it builds no check.json, so a test can ship files
// that disagree with theirs.
std::vector<u8> ZipOf(const std::vector<File>& files) { return ModsWriter::Zip(ModsWriter::Entries(files)); }

// Zip stores numbers with the low byte first: 50 4B 03 04 reads as 0x04034B50. The top byte is
// made unsigned before its shift, since 0x80 or more moved up by 24 would not fit an int.
u32 Get32(const std::vector<u8>& b, size_t at) { return u32(b[at]) | b[at + 1] << 8 | b[at + 2] << 16 | u32(b[at + 3]) << 24; }
// Overwrites four bytes in place, low byte first, and adjusts nothing else, so the rest of the
// package still describes the old value.
void Set32(std::vector<u8>& b, size_t at, u32 v)
{
    for (int i = 0; i < 4; i++)
        b[at + size_t(i)] = u8(v >> (8 * i));
}
// The first central directory entry of a package without a trailing comment.
size_t FirstDirEntry(const std::vector<u8>& b) { return Get32(b, b.size() - 22 + 16); }

TEST_F(ModsInstall, InstallsAndReplacesAnOlderCopy)
{
    Put("zz-extra", Named("uid://extra"));
    const char* order = "{ \"order\": [\"uid://extra\"] }";
    ASSERT_TRUE(TestEnv::WriteFile(dir_ + "mods.jsonc", order, strlen(order)));
    TestEnv::LogCapture log;
    // Package takes the mod and makes check.json with it, so this one is consistent as it stands.
    const std::string first = Save("first.qmod", ModsWriter::Package(Sample()));
    EXPECT_EQ(Install(first), "");
    EXPECT_EQ(Tree(dir_ + "sample"), Tree(ModsWriter::Files(Sample())));
    EXPECT_EQ(log.Count("mods: installed uid://sample from " + first), 1);
    // No scan is called here: the install has already brought the list up to date.
    ASSERT_EQ(Port_ModsCount(), 2);
    EXPECT_EQ(Order(true), (std::vector<std::string>{"uid://extra/zz-extra", "uid://sample/sample"}));
    EXPECT_EQ(Port_ModsInfo(1)->checked, 1);

    // A newer version with a file less and folder entries, a comment of the
    // most bytes the end record may have after it; the user's list stays.
    Mod next = Sample("hello again");
    // Drops cars/a.json. The old folder has to be replaced, not written over, or that file would
    // survive and the comparison below would fail.
    next.files.pop_back();
    // The ending is accepted in capitals, and the name keeps its case on disk.
    next.files.push_back({"music/Theme.OGG", "ogg"});
    std::vector<Entry> entries = ModsWriter::Entries(ModsWriter::Files(next));
    // Folder entries go in front of the files. They aren't listed in check.json, and that must not
    // count as a difference.
    entries.insert(entries.begin(), {{"music/", ""}, {"docs/", ""}});
    // The refusals below use 65538, one more, and there the package is no longer recognised.
    EXPECT_EQ(Install(Save("next.qmod", ModsWriter::Zip(entries, 65537))), "");
    EXPECT_EQ(Tree(dir_ + "sample"), Tree(ModsWriter::Files(next)));
    // Tree gives a folder an entry of its own but leaves out its root. So the 3 are "sample/",
    // "zz-extra/" and mods.jsonc, and a forgotten work folder would raise the total.
    EXPECT_EQ(Tree(dir_).size(), Tree(dir_ + "sample").size() + Tree(dir_ + "zz-extra").size() + 3)
        << "the two mod folders and mods.jsonc, nothing more";
    const std::vector<u8> kept = TestEnv::ReadFile(dir_ + "mods.jsonc");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), order);

    // A copy of the same mod in another folder goes.
    Put("sample-1.0", Sample());
    Port_ModsScan();
    EXPECT_EQ(Port_ModsCount(), 3);
    // The other copy is found by its id, as its folder name has nothing to do with the target's.
    EXPECT_EQ(Install(first), "");
    EXPECT_EQ(log.Count("mods: uid://sample replaces the copy in sample-1.0"), 1);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "sample-1.0"));
    EXPECT_EQ(Order(true), (std::vector<std::string>{"uid://extra/zz-extra", "uid://sample/sample"}));
}

TEST_F(ModsInstall, RefusalsNameTheirReason)
{
    const std::vector<File> files = ModsWriter::Files(Sample());
    // Relies on check.json being the last file the writer lists.
    const std::vector<File> body(files.begin(), files.end() - 1); // without check.json
    // Joins any set of files to any check file text, so the two can contradict each other.
    auto withCheck = [&](std::vector<File> fs, const std::string& check) {
        fs.push_back({"check.json", check});
        return ZipOf(fs);
    };
    auto entries = [&](std::vector<Entry> es) { return ModsWriter::Zip(es); };
    // Puts the entry right after mod.jsonc or at the end, and leaves check.json as it was. A bad
    // name is therefore refused before anyone asks whether it is listed.
    auto more = [&](const Entry& e, bool atEnd = false) {
        std::vector<Entry> es = ModsWriter::Entries(files);
        es.insert(atEnd ? es.end() : es.begin() + 1, e);
        return ModsWriter::Zip(es);
    };
    auto idPackage = [](const std::string& id) {
        Mod m = Sample();
        m.id = id;
        return ModsWriter::Package(m);
    };
    // `field` is an offset within the first central directory entry: 0 is its signature, 20 the
    // stored size, 24 the full size, 28 the name length and 42 the place of the local header. Four
    // bytes are written, so a 0 at 28 clears the extra field's length as well as the name's.
    auto patched = [&](size_t field, u32 value) {
        std::vector<u8> b = ZipOf(files);
        Set32(b, FirstDirEntry(b) + field, value);
        return b;
    };
    // Both sizes get the same value, as they must for a stored entry. What is left to object to is
    // that the data would run past the end of the package.
    std::vector<u8> pastEnd = patched(20, 0x40000000);
    Set32(pastEnd, FirstDirEntry(pastEnd) + 24, 0x40000000);
    std::vector<u8> noEndRecord = ZipOf(files);
    // One byte short, the 22 bytes of the end record no longer fit at the end of the file.
    noEndRecord.resize(noEndRecord.size() - 1);
    std::vector<Entry> deflated = ModsWriter::Entries(files);
    deflated[1].deflate = true;
    std::vector<File> edited = files;
    // As long as the original, so the change shows in the digest and not in the size.
    edited[1].bytes = "hellO";
    std::vector<File> extraListed = body;
    // Goes into the check file alone. The package then holds fewer files than were checked.
    extraListed.push_back({"extra.json", "{}"});
    Mod v2;
    v2.manifest = "{ \"id\": \"uid://sample\", \"format_version\": 2 }";

    struct Case {
        const char* name;
        std::vector<u8> bytes;
        std::string message; // "%P" stands for the package's path
    };
    // The entry "a/../../x.json" is marked deflated through its third member and reports
    // compression, so that test comes before the one for the name. The zero byte needs the
    // explicit length 8 to stay in the string, and the message stops at it, leaving "a". For
    // "a.json/b" the ending is looked for in the last segment, where there is none.
    const Case cases[] = {
        {"too short", {'P', 'K', 5, 6}, "not a .qmod (zip) package"},
        {"no end record", noEndRecord, "not a .qmod (zip) package"},
        {"a comment a byte too long", ModsWriter::Zip(ModsWriter::Entries(files), 65538), "not a .qmod (zip) package"},
        {"no entries", entries({}), "no mod.jsonc in it"},
        {"a directory entry without its signature", patched(0, 0x04034B50), "the package is damaged"},
        {"local header elsewhere", patched(42, 7), "the package is damaged"},
        {"empty name", patched(28, 0), "the package is damaged"},
        {"data past the end", pastEnd, "mod.jsonc: not a name or place a package may use"},
        {"deflated", entries(deflated), "docs/readme.md: compressed (the packer stores entries)"},
        {"parent segment", more({"../x.json", "{}"}), "../x.json: not a name or place a package may use"},
        {"backslash", more({"a\\b.json", "{}"}), "a\\b.json: not a name or place a package may use"},
        {"leading slash", more({"/x.json", "{}"}), "/x.json: not a name or place a package may use"},
        {"colon", more({"c:x.json", "{}"}), "c:x.json: not a name or place a package may use"},
        {"empty segment", more({"cars//a.json", "{}"}), "cars//a.json: not a name or place a package may use"},
        {"zero byte", more({std::string("a\0b.json", 8), "{}"}), "a: not a name or place a package may use"},
        {"unsafe and deflated", more({"a/../../x.json", "{}", true}),
         "a/../../x.json: compressed (the packer stores entries)"},
        {"hidden", more({".hidden/x.json", "{}"}),
         ".hidden/x.json: not a kind of file a mod holds (the packer's check reads .json .jsonc .png .wav .gltf .glb "
         ".bin .mid .md .txt .ogg .mp3 .flac)"},
        {"program", more({"run.exe", ""}),
         "run.exe: not a kind of file a mod holds (the packer's check reads .json .jsonc .png .wav .gltf .glb .bin "
         ".mid .md .txt .ogg .mp3 .flac)"},
        {"ending in a folder name", more({"a.json/b", ""}),
         "a.json/b: not a kind of file a mod holds (the packer's check reads .json .jsonc .png .wav .gltf .glb .bin "
         ".mid .md .txt .ogg .mp3 .flac)"},
        {"twice", more({"docs/readme.md", "hello"}, true), "docs/readme.md: twice in the package"},
        {"no manifest", ZipOf({files.back()}), "no mod.jsonc in it"},
        {"no check file", ZipOf(body), "not made by the packer (no check.json)"},
        {"capital letter", idPackage("uid://Cars"), "mod.jsonc has no id this version reads"},
        {"nothing after uid://", idPackage("uid://"), "mod.jsonc has no id this version reads"},
        {"14 characters", idPackage("uid://abcdefghijklmn"), "mod.jsonc has no id this version reads"},
        {"no uid://", idPackage("sample"), "mod.jsonc has no id this version reads"},
        {"format 2", ModsWriter::Package(v2), "mod.jsonc has no id this version reads"},
        {"damaged manifest", withCheck({{"mod.jsonc", "{"}}, ModsWriter::CheckJson("uid://sample", {{"mod.jsonc", "{"}})),
         "mod.jsonc has no id this version reads"},
        {"damaged check file", withCheck(body, "{"), "check.json isn't readable"},
        {"another mod's check file", withCheck(body, ModsWriter::CheckJson("uid://other", body)),
         "check.json is another mod's"},
        {"a file changed", ZipOf(edited), "docs/readme.md isn't the file the packer checked"},
        {"a file more listed", withCheck(body, ModsWriter::CheckJson("uid://sample", extraListed)),
         "check.json lists files the package doesn't have"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Save("refused.qmod", c.bytes);
        EXPECT_EQ(Install(path), c.message);
        // All the cases share one mods folder. That works only while nothing gets in, and a work
        // folder left by one refusal would fail the cases after it too.
        EXPECT_TRUE(Tree(dir_).empty()) << "nothing reached the mods folder";
    }

    const std::string missing = packages_ + "missing.qmod";
    EXPECT_EQ(Install(missing), "can't read " + missing);
    // A folder exists and can be opened, yet gets the same answer as a missing file.
    EXPECT_EQ(Install(packages_), "can't read " + packages_);
    // Over 1 GB the package is refused unread (the file is sparse).
    const std::string huge = packages_ + "huge.qmod";
    const int fd = open(huge.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // One byte over 2^30. Extending the file this way writes no data, so the test doesn't need a
    // gigabyte of disk.
    ASSERT_EQ(ftruncate(fd, (off_t(1) << 30) + 1), 0);
    close(fd);
    EXPECT_EQ(Install(huge), "can't read " + huge + ": larger than 1 GB");
    // A message is cut to the caller's buffer.
    char small[8];
    // Eight bytes hold seven characters and the closing zero, and "can't r" is exactly seven.
    EXPECT_EQ(Port_ModsInstall(missing.c_str(), small, sizeof small), 0);
    EXPECT_STREQ(small, "can't r");
}

TEST_F(ModsInstall, AFolderInTheWayStays)
{
    const std::string path = Save("sample.qmod", ModsWriter::Package(Sample()));
    struct Case {
        const char* name;
        // Gets the path without a closing "/", because one of the cases makes it a plain file.
        void (*make)(const std::string& target);
        const char* holds;
    };
    const Case cases[] = {
        {"another mod",
         [](const std::string& t) {
             // The folder has the right name but the wrong id. An install replaces a folder only
             // when it holds the same mod.
             ASSERT_TRUE(ModsWriter::WriteFolder(t, ModsWriter::Files(Named("uid://other"))));
         },
         "uid://other"},
        {"no manifest", [](const std::string& t) { ASSERT_EQ(mkdir(t.c_str(), 0755), 0); }, "no mod"},
        {"a file", [](const std::string& t) { ASSERT_TRUE(TestEnv::WriteFile(t, "x", 1)); }, "no mod"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before put there, folder or file.
        std::filesystem::remove_all(dir_ + "sample");
        c.make(dir_ + "sample");
        // Taken after the obstacle is in place, so the comparison at the end covers both its
        // contents and any work folder the install might have left.
        const auto before = Tree(dir_);
        EXPECT_EQ(Install(path), std::string("sample/ is in the way: it holds ") + c.holds);
        EXPECT_EQ(Tree(dir_), before);
    }
}

// Packages made by zip from a folder: stored ones install the same as the
// writer's, deflated ones are refused; unzip accepts the writer's.
TEST_F(ModsInstall, PeerToolsAgreeOnTheFormat)
{
    ASSERT_TRUE(TestEnv::HaveProgram("zip") && TestEnv::HaveProgram("unzip")) << "zip and unzip are part of the test set-up";
    Mod m = Sample();
    // 4000 equal letters shrink a great deal, so zip is sure to deflate this file; it may store
    // tiny ones as they are.
    m.files.push_back({"docs/long.txt", std::string(4000, 'a')});
    const std::vector<File> files = ModsWriter::Files(m);
    const std::string ours = Save("ours.qmod", ModsWriter::Package(m));
    std::string out;
    // With -t unzip reads every entry and compares its checksum, so this covers the writer's
    // headers and CRCs alike.
    EXPECT_EQ(TestEnv::Run("unzip -tq " + ours + " 2>&1", &out), 0) << out;

    const std::string src = TestEnv::MakeTempDir("mod-source");
    ASSERT_TRUE(ModsWriter::WriteFolder(src, files));
    // The writer's digests are sha256sum's.
    out.clear();
    // Prints the digest, two spaces and the name for each file, in the order given. The expected
    // text below is put together in the same form.
    ASSERT_EQ(TestEnv::Run("cd " + src + " && sha256sum docs/long.txt mod.jsonc", &out), 0);
    const std::vector<u8> check = TestEnv::ReadFile(src + "/check.json");
    JsonNode* doc = Json_Parse(reinterpret_cast<const char*>(check.data()), check.size(), nullptr, 0);
    const JsonNode* listed = Json_Get(doc, "files");
    EXPECT_EQ(out, std::string(Json_GetString(Json_Get(listed, "docs/long.txt"), "sha256", "")) + "  docs/long.txt\n" +
                       Json_GetString(Json_Get(listed, "mod.jsonc"), "sha256", "") + "  mod.jsonc\n");
    Json_Free(doc);

    // -0 stores without compressing and -X leaves out extra file attributes. -r adds entries for
    // the folders and takes the files as it finds them, so the install can't count on the writer's
    // order.
    ASSERT_EQ(TestEnv::Run("cd " + src + " && zip -q -0 -X -r " + packages_ + "stored.qmod ."), 0);
    ASSERT_EQ(TestEnv::Run("cd " + src + " && zip -q -X -r " + packages_ + "deflated.qmod ."), 0);
    EXPECT_EQ(Install(packages_ + "stored.qmod"), "");
    EXPECT_EQ(Tree(dir_ + "sample"), Tree(files));
    // Removed so that the last check can tell a refused package from a copy that was there
    // already.
    std::filesystem::remove_all(dir_ + "sample");
    const std::string refused = Install(packages_ + "deflated.qmod");
    // Only the end of the message is compared, because which deflated file comes first is up to
    // zip.
    EXPECT_NE(refused.find(": compressed (the packer stores entries)"), std::string::npos) << refused;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "sample"));
}

// Installs in a fresh process that meets a full disk, or ends at a step.
class ModsInstallFaults : public ModsInstall {
protected:
    // The child's half. It takes its input from the environment and answers on standard output as
    // "1 " or "0 reason".
    static void Child()
    {
        setenv("ZOLT_MODS_DIR", getenv("ZOLT_TEST_MODS"), 1);
        if (const char* limit = getenv("ZOLT_TEST_FSIZE")) {
            // By default this signal ends the process. Ignored, it lets the write past the limit
            // fail with "File too large", which the install then has to handle like a full disk.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit lim = {rlim_t(atol(limit)), rlim_t(atol(limit))};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        // The watch lambda captures nothing, so it reads the step from the environment each time
        // it is called.
        if (getenv("ZOLT_TEST_KILL"))
            g_modsInstallWatch = [](const char* step, const char*) {
                // Counts over all calls, and only "write" steps raise it. With "write 3" the first
                // two compare as "write 1" and "write 2" and go by; the third ends the process.
                // "place" matches by name without counting.
                static int writes;
                const std::string at = getenv("ZOLT_TEST_KILL");
                if (at == step || (!strcmp(step, "write") && at == "write " + std::to_string(++writes)))
                    _exit(0); // as if killed: nothing is cleaned up
            };
        char err[1024] = "";
        const int ok = Port_ModsInstall(getenv("ZOLT_TEST_PACKAGE"), err, sizeof err);
        printf("%d %s\n", ok, err);
    }
    TestEnv::FreshRun Run(const std::string& package, const std::string& setting)
    {
        // The empty function is for the parent's side; the child takes the other branch at the top
        // of its test and runs Child.
        return TestEnv::RunFresh("install", {"ZOLT_TEST_MODS=" + dir_, "ZOLT_TEST_PACKAGE=" + package, setting}, {});
    }
    // The second version: a large file between small ones.
    static Mod Next()
    {
        Mod m = Sample("new");
        // 262144 bytes, four times the 65536 the disk test allows, so the files before it fit and
        // this one breaks off partway.
        m.files.push_back({"big.bin", std::string(256 << 10, 'b')});
        m.files.push_back({"z.json", "{}"});
        return m;
    }
};

TEST_F(ModsInstallFaults, AFullDiskLeavesTheOldCopy)
{
    // The child stops here. The cast lets the call stand in a return, as a test body returns
    // nothing.
    if (TestEnv::IsFreshProcess())
        return (void)TestEnv::RunFresh("install", {}, Child);
    // Installed by the parent, which has no size limit.
    ASSERT_EQ(Install(Save("old.qmod", ModsWriter::Package(Sample()))), "");
    const auto before = Tree(dir_);
    const TestEnv::FreshRun run = Run(Save("next.qmod", ModsWriter::Package(Next())), "ZOLT_TEST_FSIZE=65536");
    // The child ended normally: the failed write came back as a refusal, not as a crash.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("0 can't write " + dir_ + "sample.part/big.bin: File too large\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(Tree(dir_), before) << "no work folder, the old copy as it was";
}

TEST_F(ModsInstallFaults, AnInstallKilledMidwayIsMendedOrCleanedUp)
{
    if (TestEnv::IsFreshProcess())
        return (void)TestEnv::RunFresh("install", {}, Child);
    const std::string next = Save("next.qmod", ModsWriter::Package(Next()));
    // "write 3" ends the install while the work folder is being filled and the old copy is still
    // in place; "place" ends it with the old copy moved aside and the new one not yet moved in.
    for (const char* at : {"write 3", "place"}) {
        SCOPED_TRACE(at);
        // Takes the mods folder itself away too, so the next install also has to create it.
        std::filesystem::remove_all(dir_);
        ASSERT_EQ(Install(Save("old.qmod", ModsWriter::Package(Sample()))), "");
        const auto old = Tree(dir_ + "sample");
        const TestEnv::FreshRun run = Run(next, std::string("ZOLT_TEST_KILL=") + at);
        EXPECT_EQ(run.status, 0) << run.err;
        // _exit doesn't flush or return, so the child's result line is never printed. Any output
        // would mean the step wasn't reached.
        EXPECT_EQ(run.out, "") << "the install never returned";
        EXPECT_TRUE(std::filesystem::exists(dir_ + "sample.part"));
        if (!strcmp(at, "place")) {
            // Killed between the two moves: the scan puts the old copy back.
            EXPECT_FALSE(std::filesystem::exists(dir_ + "sample"));
            EXPECT_EQ(Tree(dir_ + "sample.part-old"), old);
        }
        // One mod in both cases: the half-written work folder is passed over, and in the "place"
        // case the old copy is found again.
        ASSERT_EQ(Port_ModsScan(), 1);
        EXPECT_EQ(Port_ModsInfo(0)->checked, 1);
        EXPECT_EQ(Tree(dir_ + "sample"), old);
        // The next install leaves no work folder behind.
        EXPECT_EQ(Install(next), "");
        // The 1 is the "sample/" entry itself. There is no mods.jsonc here, so anything more would
        // be a leftover.
        EXPECT_EQ(Tree(dir_).size(), Tree(dir_ + "sample").size() + 1);
        EXPECT_FALSE(std::filesystem::exists(dir_ + "sample.part"));
        EXPECT_FALSE(std::filesystem::exists(dir_ + "sample.part-old"));
        EXPECT_EQ(Tree(dir_ + "sample"), Tree(ModsWriter::Files(Next())));
    }
}

// `game --install-mod FILE` ends the program: 0 when installed, 1 with "FILE: reason".
TEST_F(ModsInstall, TheGameInstallsFromItsCommandLine)
{
    ASSERT_TRUE(TestEnv::HaveProgram("unzip")) << "unzip is part of the test set-up";
    const std::string pref = TestEnv::MakeTempDir("pref");
    // ZOLT_MODS_DIR is set but empty, which sends the game to "mods/" below the preference folder.
    // The value the fixture exported would otherwise be inherited.
    const std::string game = "ZOLT_PREF_DIR=" + pref + " ZOLT_MODS_DIR= " + TestEnv::BinDir() + "/game --install-mod ";
    const std::string junk = Save("junk.qmod", {1, 2, 3});
    std::string out;
    EXPECT_EQ(TestEnv::Run(game + junk + " 2>&1", &out), 1);
    EXPECT_NE(out.find(junk + ": not a .qmod (zip) package"), std::string::npos) << out;

    // testland.qmod as make-testland writes it: the mods folder holds what unzip lists.
    const std::string land = TestEnv::MakeTempDir("testland");
    ASSERT_EQ(TestEnv::Run(TestEnv::BinDir() + "/make-testland " + land), 0);
    const std::string qmod = land + "/testland.qmod";
    out.clear();
    // Prints one name per line and nothing else.
    ASSERT_EQ(TestEnv::Run("unzip -Z1 " + qmod, &out), 0);
    std::map<std::string, std::string> listed;
    // Takes each piece up to its newline. The names become keys with empty values, so they compare
    // with the installed ones whatever the order.
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
        listed[out.substr(at, nl - at)] = "";
    }
    const std::string installed = pref + "/mods/testland";
    // Round 0 installs into an empty place, round 1 over the first result after its readme.md was
    // changed.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        std::string said;
        EXPECT_EQ(TestEnv::Run(game + qmod + " 2>&1", &said), 0) << said;
        // Installing over the mod already there says so.
        EXPECT_EQ(said.find("mods: uid://testland replaces the copy in testland") != std::string::npos, round == 1)
            << said;
        std::map<std::string, std::string> names;
        // Folder keys end in "/" and are left out, because the package lists files alone.
        for (const auto& [name, bytes] : Tree(installed))
            if (name.back() != '/')
                names[name] = "";
        EXPECT_EQ(names, listed);
        // The mod is generated again here, so this compares the bytes and not just the names. In
        // round 1 it also shows that the changed readme.md is gone.
        EXPECT_EQ(Tree(installed),
                  Tree(ModsWriter::Files(ModsWriter::TestlandMod(Testland::LevelGood(Testland::ComputerRace())))));
        // The second install replaces a copy changed by hand.
        ASSERT_TRUE(TestEnv::WriteFile(installed + "/readme.md", "changed", 7));
    }
    // The extra entry is "testland/" itself: two installs left neither a work folder nor a
    // mods.jsonc.
    EXPECT_EQ(Tree(pref + "/mods").size(), Tree(installed).size() + 1);
}

} // namespace
