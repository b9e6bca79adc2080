// The content start-up, which runs once per process, so each case in a fresh
// one: the archives' tables of contents in the GameCube and PC layouts, the
// numbers file with the mods' entries before the test entries, the test
// switches, and the packs that registered cars and items read through the
// real loader. The test unlocks and the screens that wait for them.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "components.h"
#include "data_folder.h"
#include "data_pack.h"
#include "file_streaming.h"
#include "fresh_process.h"
#include "game_settings.h"
#include "jsonc.h"
#include "log_capture.h"
#include "mods_writer.h"
#include "pack_hooks.h"
#include "pack_writer.h"
#include "port_content.h"
#include "port_content_local.h"
#include "script_builder.h"
#include "test_arena.h"
#include "test_env.h"


// The autosave's flag (save_file.cpp): a new unlock asks for an autosave.
extern u8 s_portUnlocked;

namespace {

using PackWriter::Layout;

// Reading a loaded pack's record tells which pack the data came from: kMarker + 5 is pack 5,
// whatever number it was asked for under.
constexpr u32 kMarker = 0xCA000000u; // a pack's one record: the marker plus the pack's id

// Packs of `type` with these ids, each with one script of its own id.
PackWriter::Archive Packs(Layout l, u32 type, const std::vector<u32>& ids)
{
    PackWriter::Archive a(l);
    for (u32 id : ids) {
        PackWriter::Pack& p = a.AddPack(type, id);
        p.BeginScripts(1);
        // The script has the pack's own id, so a pack loaded for another number has to answer to
        // that number instead. The loader test below checks this.
        p.SetScript(0, p.data.U32(kMarker + id), id);
    }
    return a;
}

// Both ends are included: Ids(0, 39) gives 40 ids.
std::vector<u32> Ids(u32 from, u32 to)
{
    std::vector<u32> ids;
    for (u32 i = from; i <= to; i++)
        ids.push_back(i);
    return ids;
}

// A data folder of car packs 0 to 39 and item packs 0 to 15, written once per layout and process.
std::string Folder(Layout l)
{
    static std::string dirs[2];
    // One folder for each layout. An empty string means it hasn't been written yet in this
    // process.
    std::string& dir = dirs[l == Layout::GameCube ? 0 : 1];
    if (dir.empty()) {
        dir = TestEnv::MakeTempDir("content-data");
        EXPECT_TRUE(PackWriter::WriteArchive(dir, "FK_Cars", Packs(l, DATAPACK_CAR, Ids(0, 39))));
        // The same cars under a folder and in lower case, for the loads that name the archive as
        // "sub/fk_cars".
        EXPECT_TRUE(PackWriter::WriteArchive(dir + "/sub", "fk_cars", Packs(l, DATAPACK_CAR, Ids(0, 39))));
        EXPECT_TRUE(PackWriter::WriteArchive(dir, "FK_Items", Packs(l, DATAPACK_ITEM, Ids(0, 15))));
    }
    return dir;
}

// In the fresh process: the content started on `dir`; the lines it logged
// that begin with "content: " or "mods: ", with `path` shown as "P".
std::vector<std::string> StartOn(const std::string& dir, const std::string& path = "")
{
    // The heap and the data folder have to be in place before Port_ContentInit, which reads the
    // archives' tables of contents from that folder. It does its work only once per process, so
    // there is no second try with another folder.
    TestEnv::EnsureGameHeap();
    TestEnv::UseDataFolder(dir);
    TestEnv::LogCapture log;
    Port_ContentInit();
    std::vector<std::string> lines;
    for (const auto& l : log.Lines()) {
        std::string t = l.text;
        // Temporary paths differ from run to run, so each occurrence becomes "P" to let whole
        // lines be compared. The check for an empty path is needed: find would match an empty
        // string every time and the loop would not end.
        for (size_t at; !path.empty() && (at = t.find(path)) != std::string::npos;)
            t.replace(at, path.size(), "P");
        if (t.rfind("content: ", 0) == 0 || t.rfind("mods: ", 0) == 0)
            lines.push_back(t);
    }
    return lines;
}

// Looks for the whole line, not a part of it.
bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The checks inside a run fail in the child. Without this look at its status the parent test would
// pass regardless.
void ExpectRan(const TestEnv::FreshRun& run)
{
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(ContentStart, TheCarArchiveGivesTheCarBaseCount)
{
    for (Layout l : {Layout::GameCube, Layout::PC}) {
        const std::string name = PackWriter::LayoutName(l);
        // Ids past 1023 are no car of the base content.
        std::vector<u32> ids = Ids(0, 39);
        // Car 2000 must not raise the base count to 2001. It stays at 40, and a load of pack 2000
        // is passed on unchanged.
        ids.push_back(2000);
        // This folder has no item archive, which is why the log below says that FK_Items can't be
        // read while the items stay at their retail 12.
        const std::string wide = TestEnv::MakeTempDir("content-wide");
        ASSERT_TRUE(PackWriter::WriteArchive(wide, "FK_Cars", Packs(l, DATAPACK_CAR, ids)));
        // A head whose count is 70,000: the table is not read.
        const std::string bad = TestEnv::MakeTempDir("content-bad");
        std::vector<u8> bytes = Packs(l, DATAPACK_CAR, {0, 1}).Bytes();
        const u32 count = 70000;
        // The count is written over the four bytes at offset 12 in the layout's byte order. 70,000
        // is 0x11170, so the GameCube archive gets 00 01 11 70 and the PC one 70 11 01 00.
        for (int i = 0; i < 4; i++)
            bytes[12 + size_t(i)] = u8(count >> (l == Layout::GameCube ? 24 - 8 * i : 8 * i));
        ASSERT_TRUE(TestEnv::WriteFile(bad + "/" + PackWriter::ArchivePath(l, "FK_Cars"), bytes));

        ExpectRan(TestEnv::RunFresh(name + " wide", {}, [&] {
            const std::vector<std::string> lines = StartOn(wide);
            EXPECT_EQ(Port_ContentBaseCount(PORT_CONTENT_CAR), 40u);
            EXPECT_EQ(Port_ContentPackId("FK_Cars", DATAPACK_CAR, 2000), 2000u);
            EXPECT_TRUE(Has(lines, "content: FK_Items's TOC can't be read")) << ::testing::PrintToString(lines);
            // The summary comes last, after any complaint about an archive.
            EXPECT_EQ(lines.back(), "content: 40 cars (40 in FK_Cars), 57 tracks, 12 items");
            // Start-up runs once per process.
            TestEnv::LogCapture again;
            Port_ContentInit();
            EXPECT_EQ(again.Count("content: "), 0);
        }));
        ExpectRan(TestEnv::RunFresh(name + " count", {}, [&] {
            const std::vector<std::string> lines = StartOn(bad);
            // With no table to go by, the base count is the retail 33, and the summary gives 0 for
            // the cars found in the archive.
            EXPECT_EQ(Port_ContentBaseCount(PORT_CONTENT_CAR), 33u);
            EXPECT_TRUE(Has(lines, "content: FK_Cars's TOC can't be read")) << ::testing::PrintToString(lines);
            EXPECT_EQ(lines.back(), "content: 33 cars (0 in FK_Cars), 57 tracks, 12 items");
        }));
    }
}

TEST(ContentStart, TestSwitchesRegisterEntries)
{
    struct Case {
        const char* name;
        std::vector<std::string> env;
        s32 kind;
        u32 count;
        std::vector<s32> aliases; // of the first registered entries
        const char* line;         // a line logged, or null
    };
    // The folder has 40 cars, so three more make 43. Test cars and items stop at 64 each: 40 + 64
    // = 104 and 12 + 64 = 76. Item aliases start over after 11. Tracks by count go round 39, 0,
    // 19, 29 and 5, one further each round. In an alias list a part that is no number or no track
    // is passed over, but an empty part ends the list: " -1, 4,,7" registers only 4.
    const Case cases[] = {
        {"cars", {"ZOLT_TEST_EXTRA_CARS=3"}, PORT_CONTENT_CAR, 43, {3, 4, 5},
         "content: test: car 42 is uid://zolt-test-extra-car-2, the pack of car 5"},
        {"a huge count", {"ZOLT_TEST_EXTRA_CARS=99999999999999999999999"}, PORT_CONTENT_CAR, 104, {3, 4}, nullptr},
        {"items", {"ZOLT_TEST_EXTRA_ITEMS=100"}, PORT_CONTENT_ITEM, 76, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1},
         nullptr},
        {"tracks by count", {"ZOLT_TEST_EXTRA_TRACKS=11"}, PORT_CONTENT_TRACK, 68,
         {39, 0, 19, 29, 5, 40, 1, 20, 30, 6, 41}, "content: test: track 57 is uid://zolt-test-extra-track-0, the level of track 39"},
        {"alias=3,x", {"ZOLT_TEST_EXTRA_TRACKS=alias=3,x"}, PORT_CONTENT_TRACK, 58, {3}, nullptr},
        {"alias=60", {"ZOLT_TEST_EXTRA_TRACKS=alias=60"}, PORT_CONTENT_TRACK, 57, {}, "content: test: no track 60 to alias"},
        {"alias= -1, 4,,7", {"ZOLT_TEST_EXTRA_TRACKS=alias= -1, 4,,7"}, PORT_CONTENT_TRACK, 58, {4},
         "content: test: no track -1 to alias"},
        {"0", {"ZOLT_TEST_EXTRA_TRACKS=0"}, PORT_CONTENT_TRACK, 57, {}, nullptr},
    };
    for (const Case& c : cases)
        ExpectRan(TestEnv::RunFresh(c.name, c.env, [&] {
            // The child builds its own data folder, since Folder keeps its paths for one process
            // only.
            const std::vector<std::string> lines = StartOn(Folder(Layout::PC));
            const u32 base = Port_ContentBaseCount(c.kind);
            EXPECT_EQ(Port_ContentCount(c.kind), c.count);
            // Registered entries follow the base, so the first alias belongs to number base + 0.
            for (size_t k = 0; k < c.aliases.size(); k++)
                EXPECT_EQ(Port_ContentDataOf(c.kind, base + u32(k)), c.aliases[k]) << k;
            if (c.line) {
                EXPECT_TRUE(Has(lines, c.line)) << ::testing::PrintToString(lines);
            }
        }));

    // What every test entry carries: its suffix, and the pictures and world the switches give.
    ExpectRan(TestEnv::RunFresh("looks", {"ZOLT_TEST_EXTRA_CARS=1", "ZOLT_TEST_EXTRA_CAR_THUMB=car.png",
                                          "ZOLT_TEST_EXTRA_TRACKS=1", "ZOLT_TEST_EXTRA_TRACK_WORLD=worlds\\w"},
                                [&] {
                                    StartOn(Folder(Layout::PC));
                                    const char *name, *suffix, *thumb;
                                    // Car 40 is the first after the folder's 40 cars, and so the
                                    // test car.
                                    ASSERT_EQ(Port_ContentLook(PORT_CONTENT_CAR, 40, &name, &suffix, &thumb), 1);
                                    // A test entry has no name, only the suffix that tells it from
                                    // the car it is based on.
                                    EXPECT_EQ(name, nullptr);
                                    EXPECT_STREQ(suffix, " (test)");
                                    EXPECT_STREQ(thumb, "car.png");
                                    EXPECT_STREQ(Port_ContentWorld(PORT_CONTENT_TRACK, 57), "worlds\\w");
                                    // Test entries start locked; the unlock switches are separate.
                                    EXPECT_EQ(Port_ContentUnlocked(PORT_CONTENT_CAR, 40), 0);
                                }));
}

TEST(ContentStart, TheModsEntriesComeFromTheNumbersFileBeforeTheTestEntries)
{
    const std::string mods = TestEnv::MakeTempDir("content-mods");
    ModsWriter::Mod m;
    m.id = "uid://m";
    // The mod's car has no number of its own. It gets one when the numbers file is brought up to
    // date, and "extends" becomes its alias.
    m.members = "\"cars\": {\"uid://m-car\": {\"extends\": \"base://FK_Cars/car_5\"}}";
    ASSERT_TRUE(ModsWriter::WriteFolder(mods + "/m", ModsWriter::Files(m)));
    // Only the folder exists at this point. The run has to create the file.
    const std::string lock = TestEnv::MakeTempDir("content-lock") + "/numbers.lock";
    ExpectRan(TestEnv::RunFresh("lock", {"ZOLT_MODS_DIR=" + mods, "ZOLT_IDS_LOCK=" + lock, "ZOLT_TEST_EXTRA_CARS=1"},
                                [&] {
                                    // The child has run the lines above too, so its own "lock"
                                    // names another temporary folder. The path really in use is
                                    // the one in the environment, and that is the one to replace
                                    // with "P".
                                    const std::vector<std::string> lines =
                                        StartOn(Folder(Layout::PC), getenv("ZOLT_IDS_LOCK"));
                                    // The whole list is compared, so the order counts and no
                                    // further line may appear. The mod's car has to come before
                                    // the test car: it gets 40 from the file and the test car
                                    // takes the next number, 41. The other way round, a test
                                    // switch would shift the numbers that mods keep.
                                    EXPECT_EQ(lines, (std::vector<std::string>{
                                                         "mods: 1 in the mods folder, some on",
                                                         "mods: P brought up to date with the mods' entries",
                                                         "content: P: cars uid://m-car is number 40",
                                                         "content: 1 entries from P",
                                                         "content: test: car 41 is uid://zolt-test-extra-car-0, "
                                                         "the pack of car 3",
                                                         "content: 42 cars (40 in FK_Cars), 57 tracks, 12 items",
                                                     }));
                                    EXPECT_EQ(Port_ContentDataOf(PORT_CONTENT_CAR, 40), 5);
                                }));
    // The parent checks this after the child has ended, so the file was really written to disk.
    EXPECT_TRUE(std::filesystem::exists(lock));

    // Without ZOLT_IDS_LOCK (or with it empty) the file is the preference folder's.
    ExpectRan(TestEnv::RunFresh("pref", {"ZOLT_MODS_DIR=" + mods, "ZOLT_IDS_LOCK="}, [&] {
        StartOn(Folder(Layout::PC));
        u32 i = 0;
        EXPECT_EQ(Port_ContentIndexOf(PORT_CONTENT_CAR, "uid://m-car", &i), 1);
        // The same number as with a file named by the switch: the first after the 40 base cars.
        EXPECT_EQ(i, 40u);
        char* pref = Port_PrefPath();
        ASSERT_NE(pref, nullptr);
        // The preference path ends in a separator already, so the file name is added directly.
        EXPECT_TRUE(std::filesystem::exists(std::string(pref) + "ids.lock"));
        // The caller owns the path and frees it with SDL_free.
        SDL_free(pref);
    }));
}

TEST(ContentStart, RegisteredCarsAndItemsReadTheirPacks)
{
    // Car 40 uses car 5's pack, car 41 data of its own; items 12 and 13 are
    // placeholders, item 14 has data of its own and item 15 uses item 2's.
    const std::string lockText = "{\"cars\": {\"uid://alias5\": {\"number\": 40, \"alias\": \"base://FK_Cars/car_5\"},\n"
                                 "  \"uid://own\": {\"number\": 41, \"data\": \"packs/own\"}},\n"
                                 " \"items\": {\"uid://own-item\": {\"number\": 14, \"data\": \"packs/item\"},\n"
                                 "  \"uid://item2\": {\"number\": 15, \"alias\": \"base://mcp/item/2\"}}}\n";
    for (Layout l : {Layout::GameCube, Layout::PC}) {
        // The archives differ between the layouts but the numbers file doesn't. Each layout gets a
        // fresh copy, so neither run depends on the other.
        const std::string lock = TestEnv::MakeTempDir("content-lock") + "/ids.lock";
        ASSERT_TRUE(TestEnv::WriteFile(lock, lockText.data(), lockText.size()));
        ExpectRan(TestEnv::RunFresh(PackWriter::LayoutName(l), {"ZOLT_IDS_LOCK=" + lock}, [&] {
            StartOn(Folder(l));
            // The 40 base cars plus numbers 40 and 41. The cases below rely on 40 having an alias
            // and 41 having none.
            ASSERT_EQ(Port_ContentCount(PORT_CONTENT_CAR), 42u);
            // An id is changed only for a car pack from an archive whose last path part is
            // FK_Cars, in any case and after either kind of slash. FK_Cars_2 and the marked
            // ~FK_Cars are other archives. Even there, a car with its own data and a number past
            // the count keep their ids.
            const struct {
                const char* name;
                u32 type, id, read;
            } sources[] = {
                {"FK_Cars", DATAPACK_CAR, 5, 5},
                {"FK_Cars", DATAPACK_CAR, 40, 5},
                {"data/sub/fk_cars", DATAPACK_CAR, 40, 5},
                {"C:\\game\\FK_CARS", DATAPACK_CAR, 40, 5},
                {"FK_Cars", DATAPACK_CAR, 41, 41}, // its own data, under its own number
                {"FK_Cars", DATAPACK_CAR, 60, 60}, // past the count
                {"FK_Items", DATAPACK_CAR, 40, 40},
                {"FK_Cars_2", DATAPACK_CAR, 40, 40},
                {"~FK_Cars", DATAPACK_CAR, 40, 40},
                {"FK_Cars", DATAPACK_ITEM, 40, 40},
                {nullptr, DATAPACK_CAR, 40, 40},
            };
            for (const auto& s : sources)
                EXPECT_EQ(Port_ContentPackId(s.name, s.type, s.id), s.read) << (s.name ? s.name : "null") << " " << s.id;

            // Through the loader: pack 5 is read, and its script answers to 40 alone.
            for (const char* archive : {"FK_Cars", "sub/fk_cars"}) {
                // Asked for as car 40 throughout. The loader has to turn that into pack 5 by
                // itself, with and without a folder in the name.
                const s32 slot = FileStreaming_LoadDataPack(archive, DATAPACK_CAR, 40, 0);
                // The slot must not be negative, as it is cast to u32 in the calls below.
                ASSERT_GE(slot, 0) << archive;
                const DataPack* pack = FileStreaming_InitializeDataPack(u32(slot), DATAPACK_CAR, 1);
                ASSERT_NE(pack, nullptr) << archive;
                // The script is looked up under 40 although the pack stores it as 5.
                const u32* root = static_cast<const u32*>(DataPack_GetScript(pack, 40));
                ASSERT_NE(root, nullptr) << archive;
                EXPECT_EQ(*root, kMarker + 5) << archive;
                // The stored id no longer finds anything, so the pack can't be taken for car 5's.
                EXPECT_EQ(DataPack_GetScript(pack, 5), nullptr) << archive;
                // Released before the next archive loads its own car 40.
                FileStreaming_ReleaseDataPack(u32(slot), DATAPACK_CAR);
            }

            // A base item is its own pack, a placeholder uses item 0's and item 15 follows its
            // alias to 2. Item 14 has its own data and answers 18, which is outside the 0 to 15
            // that FK_Items holds here. Numbers that aren't items, 16 and -1, come back unchanged.
            const struct {
                s32 n, pack;
            } items[] = {{5, 5}, {12, 0}, {14, 18}, {15, 2}, {16, 16}, {-1, -1}};
            for (const auto& i : items)
                EXPECT_EQ(Port_ContentItemPack(i.n), i.pack) << i.n;
        }));
    }
}

TEST(ContentStart, TestUnlocksLandOncePerKind)
{
    ExpectRan(TestEnv::RunFresh("unlocks",
                                {"ZOLT_TEST_EXTRA_ITEMS=5", "ZOLT_TEST_UNLOCK_ITEMS=13,14,,15",
                                 "ZOLT_TEST_UNLOCK_CARS=4294967302", "ZOLT_TEST_UNLOCK_TRACKS="},
                                [&] {
                                    // The entries have to be registered first, then the game's
                                    // settings set up, and only then the unlocks made. Items 12 to
                                    // 16 are the five test items.
                                    StartOn(Folder(Layout::PC));
                                    GameSetting_Init();
                                    TestEnv::LogCapture log;
                                    for (s32 kind = 0; kind < PORT_CONTENT_KINDS; kind++)
                                        TestUnlock(kind);
                                    EXPECT_EQ(Port_ContentUnlocked(PORT_CONTENT_ITEM, 13), 1);
                                    EXPECT_EQ(Port_ContentUnlocked(PORT_CONTENT_ITEM, 14), 1);
                                    // The empty part in "13,14,,15" ends the list, as it does for
                                    // the track aliases, so 15 is not reached.
                                    EXPECT_EQ(Port_ContentUnlocked(PORT_CONTENT_ITEM, 15), 0);
                                    // 2^32 + 6 names no car: not car 6.
                                    EXPECT_EQ(Port_ContentUnlocked(PORT_CONTENT_CAR, 6), 0);
                                    EXPECT_EQ(log.Count("content: test: unlocking item "), 2);
                                    // The request is logged with the number as written, though it
                                    // unlocks nothing. Cut to 32 bits it would have become 6.
                                    EXPECT_EQ(log.Count("content: test: unlocking car 4294967302"), 1);
                                    // A switch that is set but empty asks for nothing.
                                    EXPECT_EQ(log.Count("content: test: unlocking track"), 0);
                                    // Once per kind: a lock set since stays.
                                    Port_ContentSetUnlocked(PORT_CONTENT_ITEM, 13, 0);
                                    // Cleared so that the count below sees only the second call.
                                    log.Clear();
                                    TestUnlock(PORT_CONTENT_ITEM);
                                    EXPECT_EQ(Port_ContentUnlocked(PORT_CONTENT_ITEM, 13), 0);
                                    EXPECT_EQ(log.Count("content: "), 0);
                                }));
}

// A test unlock is the run's: it is not progress to autosave, and a save
// stores what the entry had before, retail byte or kept member alike, until
// a saved game is loaded.
TEST(ContentStart, TestUnlocksAreTheRunsAndNeverSaved)
{
    ExpectRan(TestEnv::RunFresh("the run's", {"ZOLT_TEST_EXTRA_ITEMS=2", "ZOLT_TEST_UNLOCK_ITEMS=3,13"}, [&] {
        StartOn(Folder(Layout::PC));
        GameSetting_Init();
        // Set to 0 after the start-up, so that only the test unlock could raise it.
        s_portUnlocked = 0;
        TestUnlock(PORT_CONTENT_ITEM);
        EXPECT_EQ(s_portUnlocked, 0) << "a test unlock asked for an autosave";
        // One of each sort: item 3 is retail and has a byte in the game's data, while 13 is a
        // registered test item that is kept by its id.
        for (const u32 i : {3u, 13u}) {
            SCOPED_TRACE(i);
            EXPECT_EQ(Port_ContentUnlocked(PORT_CONTENT_ITEM, i), 1);
            // The live value is 1 but the value to save is still 0, what the item had before the
            // test unlock.
            EXPECT_EQ(Port_ContentSavedByte(PORT_CONTENT_ITEM, i), 0);
        }
        // The retail byte in a copy about to be saved goes back.
        s8 items[12] = {};
        // Item 4 stands for an unlock the player earned. It must survive the undo, or saving would
        // lose progress.
        items[3] = items[4] = 1;
        // Null leaves out a kind, so only the items' copy is worked on. The live bytes are not
        // what is changed here: the run keeps its unlock.
        Port_ContentUndoTestUnlocks(nullptr, nullptr, items);
        EXPECT_EQ(items[3], 0);
        EXPECT_EQ(items[4], 1) << "a byte no test changed";
        // The test item is kept as locked.
        JsonNode* kept = nullptr;
        // Starts from null and gets a new tree, which the caller has to free.
        Port_ContentStoreKept(&kept);
        ASSERT_NE(kept, nullptr);
        char id[PORT_CONTENT_MAX_ID + 1];
        ASSERT_TRUE(Port_ContentIdOf(PORT_CONTENT_ITEM, 13, id, sizeof id));
        const JsonNode* member = Json_Get(Json_Get(kept, "items"), id);
        // The member has to be there even though the item is locked.
        ASSERT_NE(member, nullptr);
        const JsonNode* unlocked = Json_Get(member, "unlocked");
        ASSERT_NE(unlocked, nullptr);
        // The type is checked first, because a member of another type could also have 0 in its
        // boolean field.
        EXPECT_EQ(unlocked->type, JSON_BOOL);
        EXPECT_EQ(unlocked->boolean, 0);
        Json_Free(kept);
        // A loaded save decides from then on.
        Port_ContentLoadKept(nullptr);
        // Loading, even with nothing kept, ends the memory of what was there before the test
        // unlock. From here the saved byte is the live one again.
        EXPECT_EQ(Port_ContentSavedByte(PORT_CONTENT_ITEM, 3), Port_ContentUnlocked(PORT_CONTENT_ITEM, 3));
    }));
}

TEST(ContentStart, ScreensThatTestUnlocksByIndex)
{
    TestEnv::EnsureGameHeap();
    using ScriptBuilder::Condition;
    // Builds a screen whose first object is empty and whose second has the conditions, so the
    // search has to go past the first object to find them.
    auto screen = [](std::vector<Condition> conds) {
        ScriptBuilder::Screen s;
        ScriptBuilder::Object o;
        o.condType = 0;
        o.conditions = std::move(conds);
        s.objects = {ScriptBuilder::Object{}, o};
        return s;
    };
    // A condition on one code. With byVar its argument is a variable, otherwise a constant; only
    // the variable kind is to be found.
    auto test = [](u32 code, bool byVar) {
        Condition c;
        c.type = 2;
        c.code = code;
        c.arg.isVar = byVar ? 1 : 0;
        c.arg.var = 3;
        return c;
    };
    // A test counts under its own code, so 100 is found for 100 but not for 101 or 102. Code 4360
    // also counts as a test of 101, while 4608 lies past that range and doesn't. The empty
    // condition ahead of 4360 shows that the search goes on after one that doesn't match.
    const struct {
        const char* name;
        ScriptBuilder::Screen screen;
        std::vector<std::pair<u32, s32>> answers; // code, answer
    } cases[] = {
        {"cars by index", screen({test(100, true)}), {{100, 1}, {101, 0}, {102, 0}}},
        {"a constant car", screen({test(100, false)}), {{100, 0}}},
        {"a track's own variable", screen({Condition{}, test(4360, true)}), {{101, 1}, {100, 0}, {4360, 1}}},
        {"past the tracks' variables", screen({test(4608, true)}), {{101, 0}}},
        {"no conditions", screen({}), {{100, 0}, {101, 0}}},
        {"no objects", ScriptBuilder::Screen{}, {{100, 0}}},
    };
    for (const auto& c : cases) {
        const ScriptBuilder::PlacedScreen placed(c.screen);
        for (const auto& [code, answer] : c.answers)
            EXPECT_EQ(TestsUnlockByVar(placed.header(), code), answer) << c.name << " " << code;
    }
    // A screen that isn't there tests nothing, and asking about it is allowed.
    EXPECT_EQ(TestsUnlockByVar(nullptr, 100), 0);
}

} // namespace
