// The mods folder: which entries are mods, the load order (id, mods.jsonc,
// "after"), whether each mod is as its packer checked it, the report of
// problems, and mods.jsonc written back after the user's changes.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "fresh_process.h"
#include "log_capture.h"
#include "mods_fixture.h"
#include "mods_internal.h"

namespace {

using ModsWriter::Mod;

// Lays out a temporary mods folder for each test, runs the scan and compares the list, the report
// lines and the log with exact expected values. Mods come from ModsWriter through Put, and single
// files are then edited or added to make the odd cases. The scan keeps its result as global state,
// so an index given to Port_ModsInfo, Port_ModsMove or Port_ModsSetEnabled means a position in the
// current order and shifts after a move, a removal or another scan. Changes to the order or the
// switches update the report at once, while Port_ModsSave has to be called before they reach
// mods.jsonc.
class ModsFolder : public ModsTest {};

// Edits check.json as text, so everything but the replaced piece stays as the writer made it. Only
// the first match changes, and `modDir` has to end in "/". The ASSERTs leave this helper alone,
// not the test that called it, so a caller goes on after a failure here.
void RewriteCheck(const std::string& modDir, const std::string& from, const std::string& to)
{
    const std::vector<uint8_t> b = TestEnv::ReadFile(modDir + "check.json");
    std::string text(b.begin(), b.end());
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    ASSERT_TRUE(TestEnv::WriteFile(modDir + "check.json", text.data(), text.size()));
}

// The good mods are put in the reverse of the expected order, so the order of creation can't
// account for the result.
TEST_F(ModsFolder, FindsTheModsAndReportsFoldersItCannotRead)
{
    // The second argument is spliced into the manifest as raw JSON members, hence the escaped
    // quotes and no outer braces.
    Mod b = Named("uid://b", "\"version\": \"2\", \"author\": \"Bea\", \"description\": \"Bees\"");
    b.name = "Bee";
    Put("second", b);
    Put("first", Named("uid://a"));
    // Skipped: hidden, work folders and anything named ".part", no manifest.
    Put(".hidden", Named("uid://h"));
    // ".part" counts wherever it stands in the name: "cars.partial" and "c.part-1" are both passed
    // over, though neither ends in it.
    Put("cars.partial", Named("uid://p"));
    Put("c.part-1", Named("uid://c"));
    // Neither an empty folder nor a loose file at the top is a problem to report: both are missing
    // from the expected lines below.
    ASSERT_EQ(mkdir((dir_ + "empty").c_str(), 0755), 0);
    ASSERT_TRUE(TestEnv::WriteFile(dir_ + "notes.txt", "x", 1));
    // Reported: a manifest that does not parse, or lacks the id or version.
    for (const auto& [folder, text] : std::vector<std::pair<std::string, std::string>>{
             {"broken", "{ \"id\": "},
             {"noid", "{ \"format_version\": 1, \"id\": \"sample\" }"},
             {"v2", "{ \"format_version\": 2, \"id\": \"uid://v\" }"},
             {"list", "[1]"},
         }) {
        // A given `manifest` is written as it stands, in place of the one built from id, name and
        // members. That is how text that doesn't even parse gets into mod.jsonc.
        Mod m;
        m.manifest = text;
        Put(folder, m);
    }

    // The capture has to start before the scan, because the problems are logged while it runs.
    TestEnv::LogCapture log;
    // The result counts the mods that could be read. The four reported folders get no index, so
    // positions 0 and 1 are the two good ones.
    EXPECT_EQ(Port_ModsScan(), 2);
    EXPECT_EQ(Order(true), (std::vector<std::string>{"uid://a/first", "uid://b/second"}));
    const PortModInfo* a = Port_ModsInfo(0);
    // Without a name in the manifest the id is shown instead. The other texts come back as ""
    // rather than null, so a caller can print them without a test.
    EXPECT_STREQ(a->name, "uid://a");
    EXPECT_STREQ(a->version, "");
    EXPECT_STREQ(a->author, "");
    EXPECT_STREQ(a->description, "");
    EXPECT_EQ(a->enabled, 1);
    EXPECT_EQ(a->checked, 1);
    EXPECT_EQ(a->problems, 0);
    const PortModInfo* bi = Port_ModsInfo(1);
    EXPECT_STREQ(bi->name, "Bee");
    EXPECT_STREQ(bi->version, "2");
    EXPECT_STREQ(bi->author, "Bea");
    EXPECT_STREQ(bi->description, "Bees");
    // An index outside the list gives null on either side; 2 is the first one past two mods.
    EXPECT_EQ(Port_ModsInfo(2), nullptr);
    EXPECT_EQ(Port_ModsInfo(-1), nullptr);
    // The lines follow the folder names, not the order the folders were written in: "list" was
    // made last and comes second. A parse error carries the parser's own text and line number,
    // while a manifest that parses but doesn't fit names the two members it was judged by. An
    // array such as "[1]" falls in the second group.
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "broken: not a mod this version reads (line 1: unterminated object)",
                           "list: not a mod this version reads (id, format_version)",
                           "noid: not a mod this version reads (id, format_version)",
                           "v2: not a mod this version reads (id, format_version)",
                       }));
    EXPECT_EQ(log.Count("mods: noid: not a mod this version reads (id, format_version)"), 1);
    EXPECT_EQ(Port_ModsReportLine(4), nullptr);

    // The folder's name gains its separator; without the variable it is the preference folder's.
    char* dir = Port_ModsDir();
    // The string belongs to the caller and is released with SDL_free before `dir` is used again.
    EXPECT_EQ(std::string(dir), dir_);
    SDL_free(dir);
    // The same folder without its last "/" has to give the same string as before, so the separator
    // is added only where it is lacking.
    const std::string bare = dir_.substr(0, dir_.size() - 1);
    setenv("ZOLT_MODS_DIR", bare.c_str(), 1);
    dir = Port_ModsDir();
    EXPECT_EQ(std::string(dir), dir_);
    SDL_free(dir);
    // An empty value counts as no value: the folder is then "mods/" below Port_PrefPath, not the
    // current directory.
    setenv("ZOLT_MODS_DIR", "", 1);
    dir = Port_ModsDir();
    char* pref = Port_PrefPath();
    EXPECT_EQ(std::string(dir), std::string(pref) + "mods/");
    SDL_free(dir);
    SDL_free(pref);
}

TEST_F(ModsFolder, LoadOrderFromIdsUserOrderAndAfter)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Mod>> mods; // folder, mod
        const char* modsJsonc;                         // null: none
        std::vector<std::string> order;                // id/folder
        // Runs parallel to `order`, not to `mods`. For the doubled id it is {0, 1, 1}: "disabled"
        // reaches the copy in "one" and leaves the one in "two" on.
        std::vector<int> enabled;
        std::vector<std::string> lines;
    };
    auto after = [](const char* id, const char* ids) { return Named(id, std::string("\"after\": ") + ids); };
    const Case cases[] = {
        {"by id", {{"z", Named("uid://b")}, {"y", Named("uid://c")}, {"x", Named("uid://a")}}, nullptr,
         {"uid://a/x", "uid://b/z", "uid://c/y"}, {1, 1, 1}, {}},
        {"a partial order first, the rest by id",
         {{"a", Named("uid://a")}, {"b", Named("uid://b")}, {"c", Named("uid://c")}, {"d", Named("uid://d")}},
         "{ \"order\": [\"uid://c\", \"uid://x\", \"uid://a\", \"uid://c\", 7] }",
         {"uid://c/c", "uid://a/a", "uid://b/b", "uid://d/d"}, {1, 1, 1, 1}, {}},
        {"turned off", {{"a", Named("uid://a")}, {"b", Named("uid://b")}}, "{ \"disabled\": [\"uid://b\", \"uid://q\"] }",
         {"uid://a/a", "uid://b/b"}, {1, 0}, {}},
        {"one id in two folders: the first by folder name is the one named",
         {{"two", Named("uid://same")}, {"one", Named("uid://same")}, {"a", Named("uid://a")}},
         "{ \"order\": [\"uid://same\", \"uid://same\"], \"disabled\": [\"uid://same\"] }",
         {"uid://same/one", "uid://a/a", "uid://same/two"}, {0, 1, 1}, {}},
        {"after", {{"a", after("uid://a", "[\"uid://c\", \"uid://c\", \"uid://a\", \"uid://none\"]")},
                   {"b", Named("uid://b")}, {"c", Named("uid://c")}},
         nullptr, {"uid://b/b", "uid://c/c", "uid://a/a"}, {1, 1, 1}, {}},
        {"after outranks the user's order",
         {{"a", after("uid://a", "[\"uid://b\"]")}, {"b", Named("uid://b")}},
         "{ \"order\": [\"uid://a\", \"uid://b\"] }", {"uid://b/b", "uid://a/a"}, {1, 1}, {}},
        {"a cycle: the first of it in order is placed and reported",
         {{"a", after("uid://a", "[\"uid://b\"]")}, {"b", after("uid://b", "[\"uid://a\"]")}, {"c", Named("uid://c")}},
         nullptr, {"uid://c/c", "uid://a/a", "uid://b/b"}, {1, 1, 1},
         {"uid://a: the mods its \"after\" names come after it in turn (a cycle); it loads in the list's order"}},
        {"a damaged mods.jsonc: by id, every mod on", {{"b", Named("uid://b")}, {"a", Named("uid://a")}},
         "{ \"order\": [\"uid://b\"], \"disabled\": [\"uid://a\"", {"uid://a/a", "uid://b/b"}, {1, 1},
         {"mods.jsonc: line 1: unterminated array; the order is by id"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per case, since the mods and mods.jsonc of the case before would be scanned
        // too. Put writes to dir_ while the scan reads the variable, so both have to change
        // together.
        dir_ = TestEnv::MakeTempDir("mods") + "/";
        setenv("ZOLT_MODS_DIR", dir_.c_str(), 1);
        for (const auto& [folder, mod] : c.mods)
            Put(folder, mod);
        // Null leaves the file out altogether, which is the state before a user has saved
        // anything, and gives no report line.
        if (c.modsJsonc) {
            ASSERT_TRUE(TestEnv::WriteFile(dir_ + "mods.jsonc", c.modsJsonc, strlen(c.modsJsonc)));
        }
        Port_ModsScan();
        EXPECT_EQ(Order(true), c.order);
        std::vector<int> enabled;
        for (int i = 0; i < Port_ModsCount(); i++)
            enabled.push_back(Port_ModsInfo(i)->enabled);
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_EQ(Lines(), c.lines);
    }
}

TEST_F(ModsFolder, CheckedOnlyAsThePackerCheckedIt)
{
    // "hello" is 5 bytes long and "{}" is 2, so the text "\"size\": 5," that a case rewrites
    // belongs to docs/readme.md.
    const std::vector<ModsWriter::File> extra = {{"docs/readme.md", "hello"}, {"cars/a.json", "{}"}};
    struct Case {
        const char* name;
        // Gets the mod's folder with its closing "/". The lambdas capture nothing, which lets them
        // convert to a plain function pointer.
        void (*spoil)(const std::string& modDir); // null: as shipped
        int checked;
    };
    // Each case spoils one thing. "hellO" is as long as "hello", so the size still agrees and only
    // the digest can tell them apart. A size of 5.5 would match if it were cut to 5, so it has to
    // be refused for not being whole.
    const Case cases[] = {
        {"as shipped", nullptr, 1},
        {"a file edited", [](const std::string& d) { ASSERT_TRUE(TestEnv::WriteFile(d + "docs/readme.md", "hellO", 5)); }, 0},
        {"a file gone", [](const std::string& d) { remove((d + "cars/a.json").c_str()); }, 0},
        {"no check.json", [](const std::string& d) { remove((d + "check.json").c_str()); }, 0},
        {"another mod's check.json", [](const std::string& d) { RewriteCheck(d, "uid://sample", "uid://other"); }, 0},
        {"a listed name outside the folder",
         [](const std::string& d) {
             // The outside file lands beside the mod's folder with the very bytes the list
             // describes. Size and digest would agree if it were read, so it is the name that has
             // to be turned down.
             ASSERT_TRUE(TestEnv::WriteFile(d + "../outside.md", "hello", 5));
             RewriteCheck(d, "\"docs/readme.md\"", "\"../outside.md\"");
         },
         0},
        {"a listed size that is not a whole number",
         [](const std::string& d) { RewriteCheck(d, "\"size\": 5,", "\"size\": 5.5,"); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir_ = TestEnv::MakeTempDir("mods") + "/";
        setenv("ZOLT_MODS_DIR", dir_.c_str(), 1);
        Mod m;
        m.name = "Sample";
        m.files = extra;
        Put("sample", m);
        // The change has to come after Put and before the scan, because the scan is what compares
        // the files with check.json.
        if (c.spoil)
            c.spoil(dir_ + "sample/");
        ASSERT_EQ(Port_ModsScan(), 1);
        const PortModInfo* info = Port_ModsInfo(0);
        EXPECT_EQ(info->checked, c.checked);
        // A mod that fails the check stays on. It only gains one report line, which is why
        // `problems` is 1 - checked.
        EXPECT_EQ(info->enabled, 1);
        EXPECT_EQ(info->problems, 1 - c.checked);
        EXPECT_EQ(Lines(), c.checked ? std::vector<std::string>{}
                                     : std::vector<std::string>{"Sample: put in by hand, not checked by the packer"});
    }
}

TEST_F(ModsFolder, CheckFileReasonsInOrder)
{
    // An empty object is enough for a listed file here: PortMods_CheckManifest looks at whether
    // mod.jsonc is listed, not at sizes or digests.
    const std::string files = "\"files\": {\"mod.jsonc\": {}}";
    // Ends in a comma so that a case can append its own "files" member or put another member in
    // between.
    const std::string good = "\"tool\": \"tools/qdl_mod.py\", \"format_version\": 1, \"tool_version\": 2, "
                             "\"mod\": \"uid://m\", \"result\": \"no game data found\", ";
    struct Case {
        std::string text;
        const char* id;
        const char* reason; // null: accepted
    };
    // Cases with more than one thing wrong pin down the order of the tests. The one from other.py
    // also names another mod and gets the version message, so the tool and versions come before
    // the id; the wrong-id cases have everything else right. A second "tool_version" is no error,
    // and 1.5 is refused as it isn't whole.
    const Case cases[] = {
        {"{" + good + files + "}", "uid://m", nullptr},
        {"{" + good + "\"tool_version\": 3, " + files + "}", "uid://m", nullptr},
        {"[]", "uid://m", "check.json isn't readable"},
        {"{\"tool\": \"other.py\", \"mod\": \"uid://x\"}", "uid://m",
         "check.json isn't one this version reads (pack the mod again with a packer of this version)"},
        {"{\"tool\": \"tools/qdl_mod.py\", \"format_version\": 2, \"tool_version\": 2}", "uid://m",
         "check.json isn't one this version reads (pack the mod again with a packer of this version)"},
        {"{\"tool\": \"tools/qdl_mod.py\", \"format_version\": 1, \"tool_version\": 1.5}", "uid://m",
         "check.json isn't one this version reads (pack the mod again with a packer of this version)"},
        {"{" + good + files + "}", "uid://other", "check.json is another mod's"},
        {"{" + good + files + "}", nullptr, "check.json is another mod's"},
        {"{\"tool\": \"tools/qdl_mod.py\", \"format_version\": 1, \"tool_version\": 2, \"mod\": \"uid://m\", " + files +
             "}",
         "uid://m", "check.json doesn't say the mod passed"},
        {"{" + good + "\"files\": {\"a.json\": {}}}", "uid://m", "check.json lists no files"},
        {"{" + good + "\"files\": [\"mod.jsonc\"]}", "uid://m", "check.json lists no files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Every text here is valid JSON, even "[]", so a null document would mean a broken case.
        // The null and 0 say that no parser message is wanted.
        JsonNode* doc = Json_Parse(c.text.data(), c.text.size(), nullptr, 0);
        ASSERT_NE(doc, nullptr);
        const char* reason = PortMods_CheckManifest(doc, c.id);
        // EXPECT_STREQ takes two null pointers as equal, so an accepted file is compared the same
        // way as a refused one.
        EXPECT_STREQ(reason, c.reason);
        Json_Free(doc);
    }
    // A null document, which stands for a file that didn't parse, gives the same message as JSON
    // that isn't an object.
    EXPECT_STREQ(PortMods_CheckManifest(nullptr, "uid://m"), "check.json isn't readable");
}

// Two mods that set or bring the same things: the later one wins and each
// line names it; lines follow the order and the mods turned on.
TEST_F(ModsFolder, ReportNamesTheModThatLoses)
{
    // %N differs between the two mods, so the entries holding it never meet. %F names a field one
    // mod sets alone: both patch car_1, yet only maxRpm and upshiftRpm clash, since patches are
    // compared field by field.
    const std::string sections =
        "\"patches\": {\"base://FK_Cars/car_1/CarAInfo/0\": {\"maxRpm\": %A, \"upshiftRpm\": 1, \"%F\": 1}, "
        "\"base://FK_Cars/car_%N/CarAInfo/0\": {}},\n"
        "\"recipes\": {\"base://FK_Cars/car_1/texture/0\": [], \"base://FK_Cars/car_%N/texture/0\": []},\n"
        "\"sounds\": {\"base://audio/audio_0/sound/3\": \"a.wav\"},\n"
        "\"cars\": {\"uid://racer\": {}, \"uid://racer%N\": {}},\n"
        "\"items\": {\"uid://ball\": {}}, \"tracks\": {}, \"music\": {\"base://w/world_1\": \"m.ogg\"}";
    // The inner loop runs until the marker is gone from the text, so a value must not contain its
    // own marker or it would never end.
    auto with = [&](const char* id, const char* name, const char* n, const char* field) {
        std::string s = sections;
        for (auto [from, to] : {std::pair<std::string, std::string>{"%A", "1"}, {"%F", field}, {"%N", n}})
            for (size_t at; (at = s.find(from)) != std::string::npos;)
                s.replace(at, from.size(), to);
        Mod m = Named(id, s);
        m.name = name;
        return m;
    };
    Put("alpha", with("uid://a", "Al\tpha", "2", "gears"));
    Put("beta", with("uid://b", "Beta", "3", "gripScale"));
    Mod gamma = Named("uid://c", "\"cars\": {\"uid://racer\": {}}");
    gamma.name = "Gamma";
    Put("gamma", gamma);

    TestEnv::LogCapture log;
    ASSERT_EQ(Port_ModsScan(), 3);
    EXPECT_STREQ(Port_ModsInfo(0)->name, "Al\tpha"); // as read; the lines show it printable
    const std::vector<std::string> all = {
        "Al?pha and Beta both set base://FK_Cars/car_1/CarAInfo/0 maxRpm: Beta's applies",
        "Al?pha and Beta both set base://FK_Cars/car_1/CarAInfo/0 upshiftRpm: Beta's applies",
        "Al?pha and Beta both recolour base://FK_Cars/car_1/texture/0: Beta's applies",
        "Al?pha and Beta both replace base://audio/audio_0/sound/3: Beta's applies",
        "Al?pha and Beta both bring uid://racer: Beta's is used",
        "Al?pha and Gamma both bring uid://racer: Gamma's is used",
        "Al?pha and Beta both bring uid://ball: Beta's is used",
        "Al?pha and Beta both bring base://w/world_1: Beta's is used",
        "Beta and Gamma both bring uid://racer: Gamma's is used",
    };
    EXPECT_EQ(Lines(), all);
    // A clash counts on the later mod of the pair, the one whose value applies. Beta has the 7
    // lines shared with Al?pha, Gamma one with each of the others, together the 9 lines above.
    EXPECT_EQ(Port_ModsInfo(0)->problems, 0);
    EXPECT_EQ(Port_ModsInfo(1)->problems, 7);
    EXPECT_EQ(Port_ModsInfo(2)->problems, 2);
    for (const std::string& line : all)
        EXPECT_EQ(log.Count("mods: " + line), 1) << line;

    // Beta off: only Alpha and Gamma meet.
    log.Clear();
    Port_ModsSetEnabled(1, 0);
    // The report is rebuilt by the switch itself, with no scan in between. A line that was already
    // in the report isn't logged a second time.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Al?pha and Gamma both bring uid://racer: Gamma's is used"}));
    EXPECT_EQ(Port_ModsInfo(1)->problems, 0);
    EXPECT_EQ(log.Lines().size(), 0u) << "the line stood before";
    // Beta on again and first: now Alpha wins against it.
    Port_ModsSetEnabled(1, 1);
    // Takes the mod at index 1 to index 0 and shifts the rest down. The pair now reads the other
    // way round, and index 1 in the checks below is Al?pha.
    Port_ModsMove(1, 0);
    EXPECT_EQ(Order(), (std::vector<std::string>{"uid://b", "uid://a", "uid://c"}));
    EXPECT_EQ(Lines()[0], "Beta and Al?pha both set base://FK_Cars/car_1/CarAInfo/0 maxRpm: Al?pha's applies");
    EXPECT_EQ(Port_ModsInfo(1)->problems, 7);

    // With ZOLT_MODS "0" no mod is on and nothing is reported; the variable is read each time.
    EXPECT_EQ(Port_ModsActive(), 1);
    setenv("ZOLT_MODS", "0", 1);
    EXPECT_EQ(Port_ModsActive(), 0);
    // The report dates from the last change, so it takes a scan to empty it after the variable is
    // set.
    Port_ModsScan();
    EXPECT_EQ(Port_ModsReportCount(), 0);
    // The variable overrides the mods without touching their own switches.
    EXPECT_EQ(Port_ModsInfo(0)->enabled, 1);
    // Only the exact text "0" turns the mods off; "00" doesn't.
    setenv("ZOLT_MODS", "00", 1);
    EXPECT_EQ(Port_ModsActive(), 1);
    // The second way to be inactive: the variable allows mods, but none of the three is on.
    for (int i = 0; i < 3; i++)
        Port_ModsSetEnabled(i, 0);
    EXPECT_EQ(Port_ModsActive(), 0);
}

TEST_F(ModsFolder, UserChangesAreSavedAndReadBack)
{
    for (const char* id : {"uid://a", "uid://b", "uid://c"})
        Put(std::string(id + 6), Named(id));
    ASSERT_EQ(Port_ModsScan(), 3);
    Port_ModsMove(2, 0);
    Port_ModsSetEnabled(1, 0);
    // -1 and 3 are the nearest indexes outside a list of three. Either argument of a move being
    // out of range leaves the order alone.
    for (int bad : {-1, 3}) {
        Port_ModsMove(bad, 0);
        Port_ModsMove(0, bad);
        Port_ModsSetEnabled(bad, 0);
    }
    EXPECT_EQ(Order(), (std::vector<std::string>{"uid://c", "uid://a", "uid://b"}));
    ASSERT_EQ(Port_ModsSave(), 1);
    const std::vector<uint8_t> b = TestEnv::ReadFile(dir_ + "mods.jsonc");
    // Compared byte for byte, the heading comment included. The scan further down reads this same
    // file, so the reader has to accept that comment.
    EXPECT_EQ(std::string(b.begin(), b.end()),
              "// ZOLT-SDL mods: the load order (first loads first) and the mods turned off.\n"
              "{\n"
              "  \"order\": [\n"
              "    \"uid://c\",\n"
              "    \"uid://a\",\n"
              "    \"uid://b\"\n"
              "  ],\n"
              "  \"disabled\": [\n"
              "    \"uid://a\"\n"
              "  ]\n"
              "}\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "mods.jsonc.tmp"));
    ASSERT_EQ(Port_ModsScan(), 3);
    EXPECT_EQ(Order(), (std::vector<std::string>{"uid://c", "uid://a", "uid://b"}));
    EXPECT_EQ(Port_ModsInfo(1)->enabled, 0);

    // Removing a mod deletes its folder and rescans.
    EXPECT_EQ(Port_ModsRemove(3), 0);
    EXPECT_EQ(Port_ModsRemove(0), 1);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "c"));
    EXPECT_EQ(Order(), (std::vector<std::string>{"uid://a", "uid://b"}));

    // A mods folder not there yet is made; one that cannot be is logged.
    const std::string fresh = dir_ + "new/mods";
    // "new" is missing as well, so saving has to create two levels.
    setenv("ZOLT_MODS_DIR", fresh.c_str(), 1);
    Port_ModsScan();
    ASSERT_EQ(Port_ModsSave(), 1);
    const std::vector<uint8_t> e = TestEnv::ReadFile(fresh + "/mods.jsonc");
    EXPECT_NE(std::string(e.begin(), e.end()).find("\"order\": [],\n  \"disabled\": []\n}\n"), std::string::npos);
    // A plain file where the folder should be makes every path below it fail with "Not a
    // directory", whatever rights the test runs with.
    ASSERT_TRUE(TestEnv::WriteFile(dir_ + "file", "x", 1));
    setenv("ZOLT_MODS_DIR", (dir_ + "file").c_str(), 1);
    TestEnv::LogCapture log;
    EXPECT_EQ(Port_ModsSave(), 0);
    EXPECT_EQ(log.Count("mods: can't write " + dir_ + "file/mods.jsonc: Not a directory"), 1);
}

TEST_F(ModsFolder, InitLogsTheModsOnce)
{
    // This body runs twice over. The parent passes an empty function and reads the output; the
    // child it starts comes in here and does the work. A new process is needed because logging
    // once depends on no earlier Port_ModsInit.
    if (TestEnv::IsFreshProcess()) {
        TestEnv::RunFresh("init", {}, [] {
            // The child's own SetUp has just pointed the variable at a folder of its own, so the
            // parent's folder travels under another name.
            setenv("ZOLT_MODS_DIR", getenv("ZOLT_TEST_MODS"), 1);
            if (const char* v = getenv("ZOLT_TEST_SWITCH"))
                setenv("ZOLT_MODS", v, 1); // the fixture unset it
            TestEnv::LogCapture log;
            Port_ModsInit();
            Port_ModsInit();
            for (const auto& line : log.Lines())
                if (!strncmp(line.text.c_str(), "mods: ", 6))
                    printf("%s\n", line.text.c_str());
        });
        return;
    }
    Put("a", Named("uid://a"));
    Put("b", Named("uid://b"));
    const char* off = "{ \"disabled\": [\"uid://b\"] }";
    ASSERT_TRUE(TestEnv::WriteFile(dir_ + "mods.jsonc", off, strlen(off)));
    const std::string mods = "ZOLT_TEST_MODS=" + dir_;
    const TestEnv::FreshRun listed = TestEnv::RunFresh("init", {mods, "ZOLT_MODS_LOG="}, {});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("mods: 2 in the mods folder, some on\nmods: 1. uid://a\nmods: 2. uid://b (off)\n"),
              std::string::npos)
        << listed.out;
    // The first and the last place found are the same, so the heading was printed once although
    // Port_ModsInit ran twice.
    EXPECT_EQ(listed.out.find("in the mods folder"), listed.out.rfind("in the mods folder"));
    const TestEnv::FreshRun quiet = TestEnv::RunFresh("init", {mods, "ZOLT_TEST_SWITCH=0"}, {});
    EXPECT_NE(quiet.out.find("mods: 2 in the mods folder, all off\n"), std::string::npos) << quiet.out;
    // With the mods switched off the heading stands alone and no mod is listed.
    EXPECT_EQ(quiet.out.find("uid://"), std::string::npos);
}

// A "-old" folder without its mod is what an install ended between its two
// moves leaves: the scan moves it back.
TEST_F(ModsFolder, ScanMendsAnInstallCutBetweenItsMoves)
{
    Mod m;
    m.name = "Old";
    Put("sample.part-old", m);
    Put("sample.part", Named("uid://sample"));
    Put("other.part-old", Named("uid://other")); // its mod is there: left alone
    Put("other", Named("uid://other"));
    TestEnv::LogCapture log;
    // The two are "other" and the "sample" just moved back. The work folders still there aren't
    // counted.
    ASSERT_EQ(Port_ModsScan(), 2);
    EXPECT_EQ(Order(true), (std::vector<std::string>{"uid://other/other", "uid://sample/sample"}));
    EXPECT_STREQ(Port_ModsInfo(1)->name, "Old");
    EXPECT_EQ(Port_ModsInfo(1)->checked, 1);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "sample.part-old"));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "other.part-old"));
    EXPECT_EQ(log.Count("mods: sample is back from sample.part-old, where an install cut short had moved it"), 1);
}

} // namespace
