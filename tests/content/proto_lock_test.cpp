// The prototype's cars and tracks in the content numbers file, by mode, each
// mode in a fresh process (the mode is decided once a run); and the names,
// car redirections and links that send loads to the prototype's archives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fresh_process.h"
#include "jsonc.h"
#include "log_capture.h"
#include "pack_hooks.h"
#include "port_content.h"
#include "port_proto.h"
#include "test_env.h"

namespace {

// A fresh run's body executes in another process, so the parent judges it by two things: that it
// ran at all, and that it ended with status 0. The child's error text goes with either failure, as
// that is where its own failed checks show.
void ExpectRan(const TestEnv::FreshRun& run)
{
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
}

// A folder of the test's own; a fresh process takes its parent's, which its mode's switches name.
std::string Dir()
{
    // The test body up to RunFresh runs again in the child, which has to arrive at the same folder
    // as its parent. A new temporary folder there would leave the child looking for files that the
    // parent or an earlier run wrote elsewhere.
    const char* parent = TestEnv::IsFreshProcess() ? getenv("ZOLT_PROTO_DIR") : nullptr;
    return parent ? parent : TestEnv::MakeTempDir("proto-lock");
}

std::vector<std::string> Env(const std::string& mode, const std::string& root)
{
    // ZOLT_PROTO_DIR is the variable Dir() reads back in the child, so every run that calls Dir()
    // needs it set to the parent's folder.
    return {"ZOLT_PROTO=" + mode, "ZOLT_PROTO_DIR=" + root, "ZOLT_PREF_DIR=" + root};
}

// A numbers file parsed into memory. The Lock owns the tree and frees it at the end of its scope,
// so the nodes that Car and Track return are good only while it lives, and it must not be copied.
struct Lock {
    JsonNode* root = nullptr;
    explicit Lock(const std::string& path)
    {
        const std::vector<uint8_t> bytes = TestEnv::ReadFile(path);
        root = Json_Parse(reinterpret_cast<const char*>(bytes.data()), bytes.size(), nullptr, 0);
    }
    ~Lock() { Json_Free(root); }
    const JsonNode* Car(u32 n) const
    {
        return Json_Get(Json_Get(root, "cars"), ("uid://ps2proto-car-" + std::to_string(n)).c_str());
    }
    const JsonNode* Track(const char* world) const
    {
        // The id ends in the world's last path part alone, so "bat2_l9" finds the entry whose
        // world is the whole path ending in bat2_l9.
        return Json_Get(Json_Get(root, "tracks"), (std::string("uid://ps2proto-track-") + world).c_str());
    }
    int Count(const char* section) const
    {
        const JsonNode* s = Json_Get(root, section);
        // A section that is absent counts as 0, the same as an empty one.
        return s ? s->count : 0;
    }
};

} // namespace

TEST(ProtoLock, ModeAddedMakesEveryEntryAndLaterModesKeepTheirNumbers)
{
    // Both runs share this folder and their order matters: "off" works on the file that "added"
    // wrote.
    const std::string dir = Dir();
    const std::string path = dir + "/ids.lock";
    ExpectRan(TestEnv::RunFresh("added", Env("added", dir), [&] {
        TestEnv::LogCapture log;
        Port_ProtoSyncLock(path.c_str());
        EXPECT_EQ(log.Count("prototype: " + path + " brought up to date for mode added"), 1);
        // New numbers start where the content ends, so they are compared with these counts. With a
        // count of 33, car 1 gets 33, car 12 gets 34, car 17 gets 35 and car 0 gets 36.
        const u32 cars = Port_ContentCount(PORT_CONTENT_CAR), tracks = Port_ContentBaseCount(PORT_CONTENT_TRACK);
        Lock l(path);
        ASSERT_NE(l.root, nullptr);
        EXPECT_EQ(Json_GetInt(l.root, "format_version", 0), 1);
        EXPECT_EQ(l.Count("cars"), 36);
        EXPECT_EQ(l.Count("tracks"), 48);
        // The own cars first, then the others in rising order.
        const u32 order[] = {1, 12, 17, 0, 2, 3};
        // The default of -1 can't equal a count, so a missing entry fails here too.
        for (u32 k = 0; k < 6; k++)
            EXPECT_EQ(Json_GetInt(l.Car(order[k]), "number", -1), s64(cars + k)) << order[k];
        // An own car has a full name and so no suffix. The others are the reverse, as car 2 shows
        // below: a suffix and no name.
        const JsonNode* own = l.Car(12);
        EXPECT_STREQ(Json_GetString(own, "name", ""), "Lantern 14 II*");
        EXPECT_EQ(Json_Get(own, "suffix"), nullptr);
        EXPECT_STREQ(Json_GetString(own, "alias", ""), "base://FK_Cars/car_0");
        EXPECT_STREQ(Json_GetString(own, "thumbnail", ""), "proto://FK_IPack/interface_3/texture/31");
        // Car 2 stands on base car 5 but reads its own data. Replace mode uses the same pair the
        // other way round, where base car 5 reads prototype car 2.
        const JsonNode* other = l.Car(2);
        EXPECT_STREQ(Json_GetString(other, "alias", ""), "base://FK_Cars/car_5");
        EXPECT_STREQ(Json_GetString(other, "data", ""), "proto://FK_Cars/car_2");
        EXPECT_STREQ(Json_GetString(other, "suffix", ""), " (prototype)");
        EXPECT_EQ(Json_Get(other, "name"), nullptr);
        EXPECT_EQ(Json_GetBool(other, "active", 0), 1);
        EXPECT_EQ(Json_GetBool(other, "unlocked", 0), 1);
        const JsonNode* bat = l.Track("bat2_l9");
        EXPECT_STREQ(Json_GetString(bat, "world", ""), "~worlds_\\mp_\\battle_\\bat2_l9");
        EXPECT_STREQ(Json_GetString(bat, "alias", ""), "base://mcp/track/20");
        EXPECT_EQ(Json_GetInt(l.Track("world1"), "number", -1), s64(tracks));
        EXPECT_STREQ(Json_GetString(l.Track("ch2_l3"), "world", ""), "~worlds_\\sp_\\chal1_\\ch2_l3");
        // The file keeps the next free number for each kind. With a count of 33, the 36 cars take
        // 33 to 68 and the next is 69.
        EXPECT_EQ(Json_GetInt(Json_Get(l.root, "next"), "cars", -1), s64(cars + 36));
        EXPECT_EQ(Json_GetInt(Json_Get(l.root, "next"), "tracks", -1), s64(tracks + 48));

        // Again in the same mode: nothing to change, nothing written.
        const std::vector<uint8_t> before = TestEnv::ReadFile(path);
        TestEnv::LogCapture again;
        Port_ProtoSyncLock(path.c_str());
        // The bare prefix counts any message of the prototype's, not just the one about bringing
        // the file up to date.
        EXPECT_EQ(again.Count("prototype: "), 0);
        EXPECT_EQ(TestEnv::ReadFile(path), before);
    }));
    ExpectRan(TestEnv::RunFresh("off", Env("off", dir), [&] {
        // Parsed before the sync, so it still holds the old numbers after the file is rewritten.
        Lock was(path);
        Port_ProtoSyncLock(path.c_str());
        Lock l(path);
        EXPECT_EQ(l.Count("cars"), 36);
        EXPECT_EQ(l.Count("tracks"), 48);
        for (u32 c : {0u, 1u, 35u}) {
            // The default is 1, so an entry without the member fails instead of passing as
            // inactive.
            EXPECT_EQ(Json_GetBool(l.Car(c), "active", 1), 0) << c;
            // The two defaults differ on purpose: a number missing from both files would otherwise
            // compare equal.
            EXPECT_EQ(Json_GetInt(l.Car(c), "number", -1), Json_GetInt(was.Car(c), "number", -2)) << c;
        }
        EXPECT_EQ(Json_GetBool(l.Track("world3"), "active", 1), 0);
    }));
}

TEST(ProtoLock, CarsAndReplaceModesAddTheOwnCarsOnly)
{
    for (const char* mode : {"cars", "replace"}) {
        SCOPED_TRACE(mode);
        // A folder for each mode, so that "replace" doesn't start from the file "cars" left.
        const std::string dir = Dir();
        const std::string path = dir + "/ids.lock";
        ExpectRan(TestEnv::RunFresh(mode, Env(mode, dir), [&] {
            Port_ProtoSyncLock(path.c_str());
            Lock l(path);
            EXPECT_EQ(l.Count("cars"), 3);
            EXPECT_EQ(l.Count("tracks"), 0);
            // The same three that come first in the order of mode "added".
            for (u32 c : {1u, 12u, 17u})
                EXPECT_EQ(Json_GetBool(l.Car(c), "active", 0), 1) << c;
            EXPECT_STREQ(Json_GetString(l.Car(17), "name", ""), "Harrow*");
        }));
    }
}

TEST(ProtoLock, FilesItCannotReadAreLeftAlone)
{
    const std::string dir = Dir();
    const std::string array = dir + "/array.lock", none = dir + "/none.lock";
    // This is valid JSON, but its top level is an array, which can't hold the sections. Writing
    // entries to it would destroy what the user has there.
    ASSERT_TRUE(TestEnv::WriteFile(array, std::vector<uint8_t>{'[', '1', ']', '\n'}));
    ExpectRan(TestEnv::RunFresh("unreadable", Env("added", dir), [&] {
        TestEnv::LogCapture log;
        Port_ProtoSyncLock(array.c_str());
        EXPECT_EQ(log.Count("prototype: " + array + " isn't readable; its entries aren't added to it"), 1);
        EXPECT_EQ(TestEnv::ReadFile(array), (std::vector<uint8_t>{'[', '1', ']', '\n'}));
    }));
    ExpectRan(TestEnv::RunFresh("off without a file", Env("off", dir), [&] {
        Port_ProtoSyncLock(none.c_str());
        // ReadFile gives no bytes for a file that isn't there, so this holds as long as no entries
        // were written.
        EXPECT_TRUE(TestEnv::ReadFile(none).empty());
    }));
}

TEST(ProtoLoads, NamesCarsAndLinksLeadToThePrototypesArchives)
{
    const std::string dir = Dir();
    ExpectRan(TestEnv::RunFresh("replace", Env("replace", dir), [&] {
        const char* source = nullptr;
        // Retail car 5 reads prototype car 2 from its copy of the archive.
        EXPECT_EQ(Port_ProtoReplacement("dir/fk_cars", 0, 5, &source), 2u);
        // The folder and the case of the asked name don't matter. The answer has the archive's own
        // spelling after the mark.
        EXPECT_STREQ(source, "~FK_Cars");
        const char* again = nullptr;
        Port_ProtoReplacement("FK_CARS", 0, 0, &again);
        // This compares the pointers, not the text: both spellings lead to one stored name.
        EXPECT_EQ(again, source) << "a name is made once";
        struct Case {
            const char* archive;
            u32 type, id;
        };
        // Three loads that aren't redirected: a car number with no replacement, another pack type
        // and another archive. Each gets back its own id and the very name it asked with.
        for (const Case c : {Case{"FK_Cars", 0, 33}, Case{"FK_Cars", 1, 5}, Case{"testcars", 0, 5}}) {
            const char* s = nullptr;
            EXPECT_EQ(Port_ProtoReplacement(c.archive, c.type, c.id, &s), c.id) << c.archive << c.id;
            EXPECT_STREQ(s, c.archive);
        }
        const char* link = "kept";
        // The 17 comes from the link. The 3 passed in is the id to keep when the link is no good,
        // as the cases below show.
        EXPECT_EQ(Port_ProtoLink("proto://FK_Cars/car_17", 0, 3, &link), 17u);
        EXPECT_STREQ(link, "~FK_Cars");
        // In turn: another scheme, no digits, a letter after the digits, no pack part, an empty
        // archive name, and a number that belongs to the archive's name instead of the pack. All
        // leave both the id and the name as they were.
        for (const char* bad : {"base://FK_Cars/car_17", "proto://FK_Cars/car_", "proto://FK_Cars/car_1x",
                                "proto://FK_Cars", "proto:///car_2", "proto://a_9/car"}) {
            const char* s = "kept";
            EXPECT_EQ(Port_ProtoLink(bad, 0, 3, &s), 3u) << bad;
            EXPECT_STREQ(s, "kept") << bad;
        }
        // Sixteen names at most for the run.
        for (int i = 0; i < 15; i++)
            EXPECT_NE(Port_ProtoArchive(("a" + std::to_string(i)).c_str()), nullptr) << i;
        // FK_Cars took one name and a0 to a14 took fifteen, so the sixteen are used up. It also
        // shows that the bad links took none.
        EXPECT_EQ(Port_ProtoArchive("one more"), nullptr);
        // A full table still answers for names it has, found without regard to case and spelled as
        // first made.
        EXPECT_STREQ(Port_ProtoArchive("A0"), "~a0");
    }));

    DataPackRef refs[2] = {};
    memcpy(refs[0].name, "FK_share", 9);
    memcpy(refs[1].name, "abcdefghijk", 11); // 11 characters: no room for the mark
    Port_ProtoRefs(refs);
    EXPECT_STREQ(refs[0].name, "~FK_share");
    // A name of 11 characters has no terminator to rely on, so the length is given.
    EXPECT_EQ(std::string(refs[1].name, 11), "abcdefghijk");
    Port_ProtoRefs(refs);
    EXPECT_STREQ(refs[0].name, "~FK_share") << "marked once";
    DataPackRef ten[2] = {};
    memcpy(ten[0].name, "abcdefghij", 10);
    Port_ProtoRefs(ten);
    // Ten characters and the mark fill the 11 exactly, the longest name that can be marked.
    EXPECT_EQ(std::string(ten[0].name, 11), "~abcdefghij");
    EXPECT_EQ(ten[1].name[0], 0) << "an empty name stays empty";
}
