// Telling the copies apart (GameCube folder or image, PC, PS2, the prototype),
// the case-insensitive lookup they rest on, sources.cfg read and written, and
// the first copy found before there is a sources.cfg.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "data_pack.h"
#include "disc_image_writer.h"
#include "fresh_process.h"
#include "log_capture.h"
#include "pack_writer.h"
#include "port_state.h"
#include "releases.h"
#include "sdk_dvd.h"
#include "sources_cases.h"
#include "test_env.h"
#include "testland.h"

using PackWriter::ArchivePath;
using PackWriter::Layout;

namespace {

using Bytes = std::vector<u8>;

// Writes one file below `root` and makes its missing parent folders first. The ASSERT inside
// returns from Put alone, so after a failed write the calling test is marked failed but still runs
// on.
void Put(const std::string& root, const std::string& rel, const Bytes& bytes)
{
    const std::filesystem::path path = std::filesystem::path(root) / rel;
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(TestEnv::WriteFile(path.string(), bytes));
}

void PutText(const std::string& root, const std::string& rel, const std::string& text)
{
    // The bytes are the text's characters with no closing zero, so "abc" makes a file of 3 bytes;
    // SumEntry's totals count on that.
    Put(root, rel, Bytes(text.begin(), text.end()));
}

// The head of a PS2 shared archive: the two magic words and the version, little-endian.
Bytes Head(u32 version)
{
    Bytes b;
    // Lowest byte first, whatever the host's byte order: version 183 (0xB7) becomes B7 00 00 00.
    // Three words make 12 bytes, which is why the 11 zero bytes in SourceOfTellsTheCopiesApart are
    // one byte too short to be a head.
    for (u32 w : {PACK_MAGIC0, PACK_MAGIC1, version})
        for (int i = 0; i < 4; i++)
            b.push_back(u8(w >> (8 * i)));
    return b;
}

Bytes Image(const char* file)
{
    TestDisc::DiscImageWriter w;
    w.AddFile(file, "share");
    return w.Build();
}

// Takes ownership of an SDL-allocated string: it is copied, then freed, so a caller must not use
// the pointer again. Null becomes "(null)", which lets one EXPECT_EQ cover both a found path and
// none.
std::string Text(char* owned)
{
    std::string s = owned ? owned : "(null)";
    SDL_free(owned);
    return s;
}

// ZOLT_PREF_DIR must be set, since a std::string can't be built from null. NothingIsReadOrWritten
// unsets the variable and therefore never calls this.
std::string PrefDir() { return getenv("ZOLT_PREF_DIR"); }

std::string ReadText(const std::string& path)
{
    const Bytes b = TestEnv::ReadFile(path);
    return std::string(b.begin(), b.end());
}

// Stands in for DataIn as the data check and accepts no path, so a copy that SourceOf still names
// was recognised without the check's consent.
char* RefuseAll(const char*) { return nullptr; }

// Gives each test a new folder for its copies and closes the disc afterwards, so an image opened
// by one test doesn't stay open for the next. The preferences folder is not made here: tests that
// use sources.cfg write their own starting text into it.
class Releases : public ::testing::Test {
protected:
    void SetUp() override { tmp_ = TestEnv::MakeTempDir("zolt-releases"); }
    void TearDown() override { Disc_Close(); }
    std::string tmp_;
};

// Needs a file system that tells upper from lower case: QPS and qps must exist side by side. On
// one that doesn't, the second write would land on the first file and the exact spelling could not
// be told from the folded one.
TEST_F(Releases, FindNoCaseTakesTheExactSpellingFirst)
{
    PutText(tmp_, "QPS/ENGLISH/FK_share.qps", "exact");
    PutText(tmp_, "qps/english/fk_share.qps", "folded");
    PutText(tmp_, "Only/One.TXT", "one");
    struct Case {
        const char* rel;
        const char* want; // under tmp_; null: not found
    };
    // The lookup goes component by component. An exact name wins at its own level even if the next
    // one has to be matched by listing, a doubled slash adds no component, and a path that goes on
    // below a file finds nothing.
    static const Case kCases[] = {
        {"QPS/ENGLISH/FK_share.qps", "QPS/ENGLISH/FK_share.qps"},
        {"qps/english/fk_share.qps", "qps/english/fk_share.qps"},
        {"QPS/english/FK_SHARE.QPS", "QPS/ENGLISH/FK_share.qps"}, // spelled otherwise: the listing's match
        {"qps/ENGLISH/FK_share.qps", "qps/english/fk_share.qps"}, // each component on its own
        {"only/one.txt", "Only/One.TXT"},
        {"ONLY//ONE.txt", "Only/One.TXT"},
        {"only/two.txt", nullptr},
        {"only/one.txt/deeper", nullptr},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.rel);
        EXPECT_EQ(Text(Port_FindNoCase(tmp_.c_str(), k.rel)), k.want ? tmp_ + "/" + k.want : "(null)");
    }
    // An empty relative path is the root itself, and a root that already ends in a slash doesn't
    // get a second one. Null for either argument gives null.
    EXPECT_EQ(Text(Port_FindNoCase(tmp_.c_str(), "")), tmp_);
    EXPECT_EQ(Text(Port_FindNoCase((tmp_ + "/").c_str(), "only")), tmp_ + "/Only");
    EXPECT_EQ(Port_FindNoCase(nullptr, "x"), nullptr);
    EXPECT_EQ(Port_FindNoCase(tmp_.c_str(), nullptr), nullptr);
}

TEST_F(Releases, SourceOfTellsTheCopiesApart)
{
    const std::string ps2Share = ArchivePath(Layout::PS2, "FK_share");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Bytes>> files;
        const char* path;  // under the case's folder ("" the folder itself)
        bool refuse;       // the data check refuses everything
        int release;
        const char* found; // under the case's folder; null: none
        u32 version;
    };
    // Results are 0 GameCube, 1 PC, 2 PS2, 3 the prototype, -1 no copy, and -2 a PS2 head whose
    // data the check refuses. The head's version decides between the last kinds: 183 is PS2 and
    // still needs the check, 177 and 179 are the prototype even when the check refuses, and 182 is
    // reported by PS2Version but belongs to no copy. With both archives in one folder the
    // GameCube's wins.
    const Case kCases[] = {
        {"gamecube", {{"FK_share.qgc", {1}}}, "", false, 0, "", 0},
        {"gamecube files", {{"files/FK_share.qgc", {1}}}, "", false, 0, "files", 0},
        {"gamecube image", {{"game.iso", Image("fk_share.qgc")}}, "game.iso", false, 0, "game.iso", 0},
        {"pc", {{"FK_share.qpc", {1}}}, "", false, 1, "", 0},
        {"both archives", {{"FK_share.qpc", {1}}, {"FK_share.qgc", {1}}}, "", false, 0, "", 0},
        {"ps2", {{ps2Share, Head(183)}}, "", false, 2, "", 183},
        {"ps2 refused", {{ps2Share, Head(183)}}, "", true, -2, nullptr, 183},
        {"ps2 at the root", {{"FK_share.qps", Head(183)}}, "", false, 2, "", 183},
        {"ps2 cased otherwise", {{"qps/English/fK_SHARE.QPS", Head(183)}}, "", false, 2, "", 183},
        {"ps2 beside a prototype spelled otherwise",
         {{ps2Share, Head(183)}, {"QPS/ENGLISH/fk_share.qps", Head(177)}}, "", false, 2, "", 183},
        {"short head, then the root's",
         {{ps2Share, Bytes(11, 0)}, {"FK_share.qps", Head(183)}}, "", false, 2, "", 183},
        {"prototype 177", {{ps2Share, Head(177)}}, "", true, 3, "", 177},
        {"prototype 179", {{"fk_share.qps", Head(179)}}, "", true, 3, "", 179},
        {"version 182", {{ps2Share, Head(182)}}, "", false, -1, nullptr, 182},
        {"nothing", {{"readme.txt", {1}}}, "", false, -1, nullptr, 0},
        {"missing", {}, "gone", false, -1, nullptr, 0},
    };
    int n = 0;
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        // A numbered folder for each case keeps one case's archives out of the next one's lookup.
        const std::string dir = tmp_ + "/" + std::to_string(n++);
        std::filesystem::create_directories(dir);
        for (const auto& [rel, bytes] : k.files)
            Put(dir, rel, bytes);
        const std::string path = *k.path ? dir + "/" + k.path : dir;
        EXPECT_EQ(PS2Version(path.c_str()), k.version);
        // Starts as a pointer that is neither null nor valid, so SourceOf has to store null itself
        // when it finds nothing; a pointer left untouched could not pass as "(null)".
        char* found = reinterpret_cast<char*>(1);
        EXPECT_EQ(SourceOf(k.refuse ? RefuseAll : DataIn, path.c_str(), &found), k.release);
        // Three outcomes share this line: null expects no path, "" expects the case's folder
        // itself, and other text a path below it, as "files" gives dir/files.
        EXPECT_EQ(Text(found), k.found ? (*k.found ? dir + "/" + k.found : dir) : "(null)");
    }
    char* found = reinterpret_cast<char*>(1);
    EXPECT_EQ(SourceOf(DataIn, nullptr, &found), -1);
    EXPECT_EQ(found, nullptr);
}

// The same decision on whole testland copies instead of single archives. Each must be found at
// exactly the path given, the GameCube one as a disc image and the others as folders.
TEST_F(Releases, TestlandCopiesOfEachRelease)
{
    ASSERT_TRUE(Testland::Write(tmp_ + "/pc"));
    ASSERT_TRUE(TestDisc::Save(tmp_ + "/gc.iso", Testland::DiscImage()));
    ASSERT_TRUE(Testland::Write(tmp_ + "/ps2", Testland::Default(), Layout::PS2));
    ASSERT_TRUE(Testland::Write(tmp_ + "/proto", Testland::Default(), Layout::Proto177));
    const std::pair<const char*, int> kCopies[] = {{"gc.iso", 0}, {"pc", 1}, {"ps2", 2}, {"proto", 3}};
    for (const auto& [name, release] : kCopies) {
        SCOPED_TRACE(name);
        char* found = nullptr;
        EXPECT_EQ(SourceOf(DataIn, (tmp_ + "/" + name).c_str(), &found), release);
        EXPECT_EQ(Text(found), tmp_ + "/" + name);
    }
}

void ExpectRecord(const Sources& s, const SourcesCases::Case& k)
{
    // A missing path is compared as "(null)", so it can't pass for an empty one. The std::string
    // on the right makes this a comparison of characters, not of pointers.
    for (int r = 0; r < PORT_RELEASES; r++)
        EXPECT_EQ(s.path[r] ? s.path[r] : "(null)", std::string(k.paths[r] ? k.paths[r] : "(null)")) << kReleaseKeys[r];
    EXPECT_EQ(s.play, k.play);
    EXPECT_EQ(s.mix, k.mix);
    EXPECT_EQ(s.skip, k.skip);
    EXPECT_EQ(s.tab, k.tab);
    EXPECT_EQ(s.proto, k.proto);
    EXPECT_EQ(s.ifacePS2, k.ifacePS2);
}

// Each case goes through a full circle: raw text to record, record to file, file to a second
// record. Comparing records rather than text lets a case spell its lines in a way the writer would
// not.
TEST_F(Releases, SourcesCfgReadWrittenAndReadAgain)
{
    const std::string file = PrefDir() + "/sources.cfg";
    for (const SourcesCases::Case& k : SourcesCases::All()) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(TestEnv::WriteFile(file, k.text.data(), k.text.size()));
        Sources s;
        ASSERT_TRUE(LoadSources(&s));
        ExpectRecord(s, k);

        ASSERT_TRUE(SaveSources(&s));
        Sources again;
        again.tab = 3; // cleared by the reading
        ASSERT_TRUE(LoadSources(&again));
        ExpectRecord(again, k);
        FreeSources(&again);
        FreeSources(&s);
    }
    // Written in the table's order, one line each.
    const SourcesCases::Case& all = SourcesCases::All().back();
    Sources s;
    ReadSources(&s, all.text.data(), all.text.size());
    // This equality holds only while the last case in SourcesCases::All() is written exactly as
    // the writer writes it; a case added after it must keep to that or this check fails.
    EXPECT_EQ(Text(SourcesText(&s)), all.text);
    // With the mixed game chosen, the one "play" line names it.
    s.mix = 1;
    EXPECT_EQ(Text(SourcesText(&s)),
              "gc=/g\npc=/p\nps2=/s\nps2beta=/b\nplay=mix:ultimate\nproto=added\nskip=1\ninterface=ps2\ntab=mods\n");
    FreeSources(&s);
    // A freed record reads as an empty one and gives no lines, so it can be used again for the
    // loads below.
    EXPECT_EQ(Text(SourcesText(&s)), "");

    std::filesystem::remove(file);
    // With no file the load reports false and leaves both choices at -1, meaning none chosen.
    EXPECT_FALSE(LoadSources(&s));
    EXPECT_EQ(s.play, -1);
    EXPECT_EQ(s.tab, -1);
}

// A save goes through sources.cfg.tmp. The folder put in its place holds a file, so it can be
// neither opened for writing nor replaced as an empty folder could, and the save has to fail
// before it touches the old text.
TEST_F(Releases, AFailedWriteLeavesTheOldFile)
{
    const std::string file = PrefDir() + "/sources.cfg";
    PutText(PrefDir(), "sources.cfg", "pc=/old\nplay=pc\n");
    PutText(PrefDir(), "sources.cfg.tmp/blocker", "x"); // a folder where the temporary file goes
    Sources s;
    s.path[0] = SDL_strdup("/new");
    s.play = 0;
    TestEnv::LogCapture log;
    EXPECT_FALSE(SaveSources(&s));
    EXPECT_EQ(log.Count("sources.cfg: "), 1);
    EXPECT_EQ(ReadText(file), "pc=/old\nplay=pc\n");
    // A failed save must not clear away what stood in the temporary file's place.
    EXPECT_TRUE(std::filesystem::exists(PrefDir() + "/sources.cfg.tmp/blocker"));

    std::filesystem::remove_all(PrefDir() + "/sources.cfg.tmp");
    // The same record saves once the way is free, which shows that the failure left it whole, and
    // no temporary file stays behind.
    EXPECT_TRUE(SaveSources(&s));
    EXPECT_EQ(ReadText(file), "gc=/new\nplay=gc\n");
    EXPECT_FALSE(std::filesystem::exists(PrefDir() + "/sources.cfg.tmp"));
    FreeSources(&s);
}

TEST_F(Releases, SmallHelpers)
{
    // Case is ignored but the whole name must match: "save" is not accepted for "Saves".
    EXPECT_EQ(TabNamed("Saves"), 2);
    EXPECT_EQ(TabNamed("SETTINGS"), 5);
    EXPECT_EQ(TabNamed("save"), -1);
    EXPECT_EQ(TabNamed(nullptr), -1);

    char* cwd = SDL_GetCurrentDirectory();
    // SDL ends the current directory with a separator, so the expected paths below are joined
    // without adding one.
    const std::string here = cwd;
    SDL_free(cwd);
    // These count as absolute already and come back unchanged: a leading slash, a leading pair of
    // backslashes, and a drive letter with its colon, even with no slash after it.
    for (const char* kept : {"/abs/x", "\\\\server\\x", "C:games", "c:\\games"})
        EXPECT_EQ(Text(Absolute(kept)), kept);
    EXPECT_EQ(Text(Absolute("orig/files")), here + "orig/files");
    EXPECT_EQ(Text(Absolute("")), here);

    EXPECT_EQ(Text(Port_ConvertedDir("ps2")), PrefDir() + "/converted/ps2");
    EXPECT_EQ(Text(PrefFile("sources.cfg")), PrefDir() + "/sources.cfg");

    PutText(tmp_, "Sub/File.bin", "abc");
    EXPECT_TRUE(IsFile(tmp_.c_str(), "sub/file.BIN"));
    // The name matches once case is ignored, but it is a folder, so it is not a file.
    EXPECT_FALSE(IsFile(tmp_.c_str(), "SUB"));
    EXPECT_FALSE(IsFile(tmp_.c_str(), "sub/none"));
}

TEST_F(Releases, SumEntryAddsEveryFileOnceThroughLinkLoops)
{
    PutText(tmp_, "a.bin", "abc");
    PutText(tmp_, "sub/b.bin", "hello");
    PutText(tmp_, "sub/deeper/c.bin", std::string(1000, 'c'));
    // Both links lead back into the tree, one to the parent and one to its own folder. A walk that
    // followed them without remembering where it had been would count the same files again.
    ASSERT_EQ(symlink("..", (tmp_ + "/sub/up").c_str()), 0);
    ASSERT_EQ(symlink(".", (tmp_ + "/sub/deeper/here").c_str()), 0);
    SumState sum;
    EXPECT_TRUE(SDL_EnumerateDirectory(tmp_.c_str(), SumEntry, &sum));
    // 3 + 5 + 1000 bytes, each file counted once.
    EXPECT_EQ(sum.total, 1008u);

    // A chain deeper than the walk goes counts the files it reaches.
    std::string deep = tmp_ + "/chain";
    for (int i = 0; i < 40; i++)
        deep += "/d";
    PutText(deep, "far.bin", "far");
    PutText(tmp_ + "/chain/d", "near.bin", "near");
    SumState chain;
    EXPECT_TRUE(SDL_EnumerateDirectory((tmp_ + "/chain").c_str(), SumEntry, &chain));
    // Only near.bin's 4 bytes, one folder down, are counted; far.bin's 3 lie 40 folders down, past
    // the walk's depth. Stopping there is not an error, as the enumeration still returns true.
    EXPECT_EQ(chain.total, 4u);
}

// --- A first copy, before there is a sources.cfg -------------------------

char* NoSearch()
{
    ADD_FAILURE() << "the default search ran";
    return nullptr;
}

char* FindsNothing() { return nullptr; }

// Holds copies of what FindSources left behind, so it stays valid after Discover frees the record.
struct Discovered {
    std::string sources; // sources.cfg afterwards; "(none)" when not written
    std::string gc, pc;
    int play = -1;
};

Discovered Discover(Port_DataSearch search)
{
    Sources s;
    // FindSources may write sources.cfg itself, so the file is looked at only after it returns.
    FindSources(&s, DataIn, search);
    Discovered d;
    const std::string file = PrefDir() + "/sources.cfg";
    d.sources = std::filesystem::exists(file) ? ReadText(file) : "(none)";
    d.gc = s.path[0] ? s.path[0] : "";
    d.pc = s.path[1] ? s.path[1] : "";
    d.play = s.play;
    FreeSources(&s);
    return d;
}

TEST_F(Releases, FirstCopyFromDatadirTxtOrTheDefaultSearch)
{
    const std::string pc = tmp_ + "/pc", proto = tmp_ + "/proto", work = tmp_ + "/work";
    Put(pc, "FK_share.qpc", {1});
    Put(proto, ArchivePath(Layout::PS2, "FK_share"), Head(177));
    // The default search starts from the current directory, so this copy is found once a case has
    // changed into `work`.
    Put(work, "orig/files/FK_share.qgc", {1});
    Put(work, "rel/FK_share.qpc", {1});
    const std::string expectPc = "pc=" + pc + "\nplay=pc\n";

    struct Case {
        const char* name;
        std::string datadir; // null-like "": no datadir.txt
        bool search;         // the default search may run (from `work`, whose orig/ holds a copy)
        std::string sources; // sources.cfg afterwards
        std::string gcPath, pcPath;
        int play;
    };
    const Case kCases[] = {
        {"datadir", pc, false, expectPc, "", pc, 1},
        {"datadir LF", pc + "\n", false, expectPc, "", pc, 1},
        {"datadir CR LF", pc + "\r\n", false, expectPc, "", pc, 1},
        {"datadir relative", "rel", false, "pc=" + work + "/rel\nplay=pc\n", "", work + "/rel", 1},
        // Only one line break is dropped, and spaces stay: these name no folder.
        {"datadir two line breaks", pc + "\n\n", true, "gc=" + work + "/orig/files\nplay=gc\n", work + "/orig/files",
         "", 0},
        {"datadir trailing space", pc + " ", true, "gc=" + work + "/orig/files\nplay=gc\n", work + "/orig/files", "",
         0},
        {"default search", "", true, "gc=" + work + "/orig/files\nplay=gc\n", work + "/orig/files", "", 0},
        {"prototype dropped", proto, false, "(none)", "", "", -1},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        const TestEnv::FreshRun run = TestEnv::RunFresh(k.name, {}, [&] {
            // The working directory belongs to the whole process, so the change is made inside the
            // fresh run and doesn't reach the other tests.
            ASSERT_EQ(chdir(work.c_str()), 0);
            if (!k.datadir.empty())
                PutText(PrefDir(), "datadir.txt", k.datadir);
            // Picks how strict the case is. With `search` the real default search runs; where no
            // copy is expected it may be asked but finds nothing; otherwise datadir.txt must be
            // enough, and NoSearch fails the test if it is called.
            const Discovered d = Discover(k.search ? SearchForLauncher : k.play < 0 ? FindsNothing : NoSearch);
            EXPECT_EQ(d.sources, k.sources);
            EXPECT_EQ(d.gc, k.gcPath);
            EXPECT_EQ(d.pc, k.pcPath);
            EXPECT_EQ(d.play, k.play);
        });
        EXPECT_TRUE(run.ran);
    }

    // An existing sources.cfg, even an empty one, is all there is.
    const TestEnv::FreshRun run = TestEnv::RunFresh("empty sources.cfg", {}, [&] {
        ASSERT_EQ(chdir(work.c_str()), 0);
        PutText(PrefDir(), "datadir.txt", pc);
        PutText(PrefDir(), "sources.cfg", "");
        // datadir.txt names a good copy here, yet play stays -1 and the file stays empty: neither
        // datadir.txt nor the default search is consulted.
        const Discovered d = Discover(NoSearch);
        EXPECT_EQ(d.sources, "");
        EXPECT_EQ(d.play, -1);
    });
    EXPECT_TRUE(run.ran);

    // A damaged one is named, kept as it is, and searched past only when it
    // chooses no copy; a copy found then plays without being written.
    struct Damaged {
        const char* name;
        std::string text;
        int play;
        const char* why;
    };
    // Both end with the same PC copy by different ways. The binary text chooses nothing, so the
    // path comes from datadir.txt; the second keeps the choice made by its two good lines despite
    // the bad third one.
    const Damaged kDamaged[] = {
        {"binary", std::string("\x01garbage\n"), 1, "byte 0 is 0x01, which is not text"},
        {"a copy still chosen", "pc=" + pc + "\nplay=pc\nwhatever\n", 1,
         "line 3 (\"whatever\") is not one of its lines"},
    };
    for (const Damaged& k : kDamaged) {
        SCOPED_TRACE(k.name);
        const TestEnv::FreshRun damaged = TestEnv::RunFresh(k.name, {}, [&] {
            ASSERT_EQ(chdir(work.c_str()), 0);
            PutText(PrefDir(), "datadir.txt", pc);
            PutText(PrefDir(), "sources.cfg", k.text);
            TestEnv::LogCapture log;
            Sources s;
            char why[160] = "?";
            FindSources(&s, DataIn, NoSearch, why, sizeof why);
            EXPECT_STREQ(why, k.why);
            EXPECT_EQ(s.play, k.play);
            EXPECT_EQ(Text(SDL_strdup(s.path[1] ? s.path[1] : "(null)")), pc);
            // In the binary case a copy was found, but saving it would overwrite the damaged text,
            // so the file must still match byte for byte.
            EXPECT_EQ(ReadText(PrefDir() + "/sources.cfg"), k.text);
            EXPECT_EQ(log.Count(std::string("sources.cfg: ") + PrefDir() + "/sources.cfg is damaged: " + k.why +
                                "; it is kept as it is"),
                      1);
            FreeSources(&s);
        });
        EXPECT_TRUE(damaged.ran);
    }
}

TEST(SourcesDamage, NamesTheFirstLineOrByteThatIsNotTheFiles)
{
    static const struct {
        std::string text;
        const char* why; // null: sound
    } kCases[] = {
        {"", nullptr},
        {"gc=/g\r\nplay=gc\n\nproto=cars\nproto_debughud=1\ntab=Saves\ninterface=ps2\nskip=1\n", nullptr},
        {"play=whatever\n", nullptr}, // a known key: the value is the reader's to judge
        {"gc=/g\nhello\n", "line 2 (\"hello\") is not one of its lines"},
        {"play=gc\r\n\r\nfoo=1", "line 3 (\"foo=1\") is not one of its lines"},
        {"gc\n", "line 1 (\"gc\") is not one of its lines"},
        {"GC=/g\n", "line 1 (\"GC=/g\") is not one of its lines"},
        {"\xEF\xBB\xBFgc=/g\n", "line 1 (\"\xEF\xBB\xBFgc=/g\") is not one of its lines"},
        {std::string(40, 'x') + "\n", "line 1 (\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\") is not one of its lines"},
        {std::string("gc=/g\0x", 7), "byte 5 is 0x00, which is not text"},
        {"gc=/g\tx\n", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        char why[160] = "unchanged";
        // The size is passed along with the data, so the check sees past a zero byte.
        EXPECT_EQ(SourcesDamage(c.text.data(), c.text.size(), why, sizeof why), c.why != nullptr);
        if (c.why) {
            EXPECT_STREQ(why, c.why);
        }
    }
}

TEST(ReleasesNoPreferences, NothingIsReadOrWritten)
{
    // Runs in a fresh process because the environment is process-wide: later tests still need
    // ZOLT_PREF_DIR. XDG_DATA_HOME and HOME go too, since SDL would derive a preferences folder
    // from either on Linux.
    const TestEnv::FreshRun run = TestEnv::RunFresh("", {}, [] {
        unsetenv("ZOLT_PREF_DIR");
        unsetenv("XDG_DATA_HOME");
        unsetenv("HOME");
        EXPECT_EQ(PrefFile("sources.cfg"), nullptr);
        EXPECT_EQ(Port_ConvertedDir("gc"), nullptr);
        Sources s;
        EXPECT_FALSE(LoadSources(&s));
        TestEnv::LogCapture log;
        EXPECT_FALSE(SaveSources(&s));
        EXPECT_EQ(log.Count("sources.cfg: "), 1);
    });
    EXPECT_TRUE(run.ran);
}

} // namespace
