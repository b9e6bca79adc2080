// The prototype's settings, each decided once a run (so each case runs in a
// fresh process): its mode from ZOLT_PROTO or sources.cfg, its folder, the
// "~" names, and the identity of its files.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fresh_process.h"
#include "log_capture.h"
#include "proto.h"
#include "test_env.h"

namespace {

// Backslashes in `rel` are ordinary characters in a Linux file name, so such a path makes a single
// file and no folders; the identity test relies on this.
void PutText(const std::string& root, const std::string& rel, const std::string& text)
{
    const std::filesystem::path path = std::filesystem::path(root) / rel;
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(TestEnv::WriteFile(path.string(), text.data(), text.size()));
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty, or the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(ProtoSettings, ModeAndFolderFromTheEnvironmentAndSourcesCfg)
{
    // The folder is only named here: the mode needs one named, not one that exists.
    const std::string dir = "/nowhere/proto", other = "/nowhere/other";
    struct Case {
        const char* name;
        const char* proto;   // ZOLT_PROTO ("" unset)
        const char* protoDir; // ZOLT_PROTO_DIR ("" unset); "{dir}" and "{other}" stand for the two folders
        const char* sources; // sources.cfg; null: none
        s32 mode;
        const char* root;    // "{dir}", "{other}" or null
        const char* logged;  // the one "prototype: " line; null: none
    };
    // Empty values are passed over: after "proto=" the next line's replace counts, giving 3. Keys
    // are matched with their case, so PS2BETA is ignored and ps2beta gives the folder, while mode
    // words may have any case. The folder is reported even when the mode is off, and a mode
    // without a folder falls back to 0.
    static const Case kCases[] = {
        {"replace in capitals", "REPLACE", "{dir}", nullptr, 3, "{dir}", nullptr},
        {"no such word", "everything", "{dir}", nullptr, 0, "{dir}",
         "prototype: no import mode \"everything\" (off, cars, added, replace); off"},
        {"cars without a folder", "", "", "proto=cars\n", 0, nullptr,
         "prototype: mode cars, but no prototype imported (ps2beta= in sources.cfg, ZOLT_PROTO_DIR); off"},
        {"folder after an empty line", "", "", "ps2beta=\r\nps2beta={dir}\r\nproto=Added\r\n", 2, "{dir}", nullptr},
        {"a key needs its value", "", "", "proto=\nproto=replace\nPS2BETA={other}\nps2beta={dir}\n", 3, "{dir}",
         nullptr},
        {"environment over the file", "off", "{other}", "proto=cars\nps2beta={dir}\n", 0, "{other}", nullptr},
        {"nothing", "", "", nullptr, 0, nullptr, nullptr},
    };
    auto fill = [&](const std::string& t) { return Replaced(Replaced(t, "{dir}", dir), "{other}", other); };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        const std::vector<std::string> env = {std::string("ZOLT_PROTO=") + k.proto, "ZOLT_PROTO_DIR=" + fill(k.protoDir)};
        // The body runs in a process of its own, because the first question settles the mode and
        // folder for the rest of that process.
        const TestEnv::FreshRun run = TestEnv::RunFresh(k.name, env, [&] {
            // Must be written before the first call below, which reads it once and for all.
            if (k.sources)
                PutText(getenv("ZOLT_PREF_DIR"), "sources.cfg", fill(k.sources));
            TestEnv::LogCapture log;
            EXPECT_EQ(Port_ProtoMode(), k.mode);
            // Asked twice on purpose: the answer must hold, and the count below shows that the
            // message was not logged a second time.
            EXPECT_EQ(Port_ProtoMode(), k.mode);
            const char* root = Port_ProtoRoot();
            // A null root is turned into text, so that it can be compared and printed like a path.
            EXPECT_EQ(root ? root : "(null)", k.root ? fill(k.root) : "(null)");
            EXPECT_EQ(log.Count("prototype: "), k.logged ? 1 : 0);
            if (k.logged) {
                EXPECT_EQ(log.Count(k.logged), 1);
            }
        });
        EXPECT_TRUE(run.ran);
    }
}

TEST(ProtoSettings, NamesKeysAndSettings)
{
    struct Name {
        const char* name;
        const char* rest; // null: not the prototype's
    };
    // Slashes at the front are skipped, and then "~" must come first: "//~FK_Cars" gives
    // "FK_Cars", but a "~" after a folder doesn't count. Slashes behind it stay, and "~" alone
    // gives an empty rest, which is different from null.
    static const Name kNames[] = {
        {"//~FK_Cars", "FK_Cars"}, {"FK_Cars", nullptr}, {"~", ""}, {"worlds_/~x.qgc", nullptr},
        {"/~/a.qgc", "/a.qgc"},    {"", nullptr},
    };
    for (const Name& n : kNames) {
        const char* rest = Port_ProtoName(n.name);
        EXPECT_EQ(rest ? rest : "(null)", std::string(n.rest ? n.rest : "(null)")) << n.name;
    }
    EXPECT_EQ(Port_ProtoName(nullptr), nullptr);

    EXPECT_STREQ(Port_ProtoModeKey(2), "added");
    // Numbers outside 0 to 3 read as "off", so a caller gets a usable word for them.
    EXPECT_STREQ(Port_ProtoModeKey(-1), "off");
    EXPECT_STREQ(Port_ProtoModeKey(4), "off");
    EXPECT_EQ(Port_ProtoModeNamed("Cars"), 1);
    EXPECT_EQ(Port_ProtoModeNamed("OFF"), 0);
    // Whole words only. An unknown word gives -1 and not 0, so that it can be told apart from
    // "off".
    EXPECT_EQ(Port_ProtoModeNamed("car"), -1);
    EXPECT_EQ(Port_ProtoModeNamed(""), -1);
    EXPECT_EQ(Port_ProtoModeNamed(nullptr), -1);

    // Covers three kinds of line end: "\n", "\r\n" and a lone "\r". The lone one ends the first,
    // empty ps2beta line, so the value comes from the second.
    const std::string text = "proto_debughud=1\nproto=cars\r\nps2beta=\rps2beta=/p\n";
    auto setting = [&](const char* key) {
        char* v = Port_ProtoSettingIn(text.data(), text.size(), key);
        const std::string out = v ? v : "(null)";
        // The value is the caller's to free, and it has been copied into `out` by then; a null
        // from a missing key is fine for SDL_free.
        SDL_free(v);
        return out;
    };
    EXPECT_EQ(setting("proto"), "cars");
    EXPECT_EQ(setting("proto_debughud"), "1");
    EXPECT_EQ(setting("ps2beta"), "/p");
    // A key must match up to the "=": ps2 is not found in ps2beta, just as proto above is not
    // taken from proto_debughud.
    EXPECT_EQ(setting("ps2"), "(null)");
}

// FNV-1a 64 of the files' lower-case names and little-endian sizes, in name order.
std::string ExpectedIdentity(const std::vector<std::pair<std::string, u64>>& files)
{
    // With no files the result is this start value itself, which is what the "empty" case expects.
    // The list must come in already sorted and in lower case, as nothing here does that.
    u64 h = 0xCBF29CE484222325ull;
    for (const auto& [name, size] : files) {
        for (char c : name)
            h = (h ^ u8(c)) * 0x100000001B3ull;
        // The size goes in as eight bytes, lowest first: 12 is 0c followed by seven zero bytes.
        for (int i = 0; i < 8; i++)
            h = (h ^ u8(size >> (8 * i))) * 0x100000001B3ull;
    }
    // Sixteen hex digits and the terminator.
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

TEST(ProtoSettings, IdentityNamesTheFilesWhateverTheirCase)
{
    const std::string tmp = TestEnv::MakeTempDir("zolt-identity");
    // `movieSize` is the file's content; its length is what counts, so "12345" makes a size of 5
    // and "123456" one of 6.
    auto base = [&](const std::string& dir, const char* movieSize = "12345") {
        PutText(dir, "QPS/ENGLISH/FK_share.qps", "0123456789ab");
        PutText(dir, "movie.thp", movieSize);
    };
    base(tmp + "/base");
    PutText(tmp + "/cased", "qps/english/fk_SHARE.QPS", "0123456789ab");
    PutText(tmp + "/cased", "MOVIE.THP", "12345");
    // One file with backslashes in its name, which must count the same as the file
    // QPS/ENGLISH/FK_share.qps in folders.
    PutText(tmp + "/backslashes", "QPS\\ENGLISH\\FK_share.qps", "0123456789ab");
    PutText(tmp + "/backslashes", "movie.thp", "12345");
    base(tmp + "/added");
    PutText(tmp + "/added", "extra", "x");
    base(tmp + "/resized", "123456");
    base(tmp + "/loop");
    // A link's target is relative to the folder it lies in: `up` leads back to QPS and `here` to
    // the root of the copy. The identity must stay the base's, so the walk may neither go round
    // nor count the files twice.
    std::filesystem::create_directory_symlink("..", tmp + "/loop/QPS/ENGLISH/up");
    std::filesystem::create_directory_symlink(".", tmp + "/loop/here");
    std::filesystem::create_directories(tmp + "/empty");

    const std::string expected = ExpectedIdentity({{"movie.thp", 5}, {"qps/english/fk_share.qps", 12}});
    struct Case {
        const char* dir;  // under tmp; null: no folder set
        const char* want; // "same": the base's; "other": an identity of its own; else the text itself
    };
    // An existing folder without files still has an identity, while a missing folder, or none set,
    // gives an empty string.
    static const Case kCases[] = {
        {"base", "same"},     {"cased", "same"}, {"backslashes", "same"}, {"loop", "same"},
        {"added", "other"},   {"resized", "other"}, {"empty", "cbf29ce484222325"}, {"missing", ""},
        {nullptr, ""},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.dir ? k.dir : "no folder");
        const std::vector<std::string> env = {"ZOLT_PROTO_DIR=" + (k.dir ? tmp + "/" + k.dir : std::string())};
        const TestEnv::FreshRun run = TestEnv::RunFresh(k.dir ? k.dir : "none", env, [] {
            // Printed so that the parent process can compare it; the semicolon shows where the
            // value ends, even when it is empty.
            printf("identity=%s;", Port_ProtoIdentity());
            EXPECT_STREQ(Port_ProtoIdentity(), Port_ProtoIdentity());
        });
        // (In the fresh processes the other cases find nothing to check.)
        const size_t at = run.out.find("identity="), end = run.out.find(';', at);
        // If "identity=" is missing, `at` is npos and the search for the semicolon gives npos too,
        // so testing `end` covers both.
        if (TestEnv::IsFreshProcess() || end == std::string::npos) {
            EXPECT_TRUE(run.ran) << run.out;
            continue;
        }
        // 9 is the length of "identity=".
        const std::string got = run.out.substr(at + 9, end - at - 9);
        if (std::string(k.want) == "same")
            EXPECT_EQ(got, expected);
        else if (std::string(k.want) == "other")
            EXPECT_TRUE(got.size() == 16 && got != expected) << got;
        else
            EXPECT_EQ(got, k.want);
    }
}

} // namespace
