// The mods' cars, items and tracks in the content numbers file: their entries
// written from the manifests, kept with their numbers while a mod is off or
// gone, the last mod winning an id, tracks' worlds, when the file is written,
// and the level files the mods' tracks name.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "jsonc.h"
#include "log_capture.h"
#include "mods.h"
#include "mods_writer.h"
#include "port_content.h"
#include "test_env.h"

namespace {

std::string Slurp(const std::string& path)
{
    const std::vector<uint8_t> b = TestEnv::ReadFile(path);
    return std::string(b.begin(), b.end());
}

class ModsLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        mods_ = TestEnv::MakeTempDir("mods") + "/";
        lock_ = TestEnv::MakeTempDir("lock") + "/ids.lock";
        setenv("ZOLT_MODS_DIR", mods_.c_str(), 1);
        unsetenv("ZOLT_MODS");
        Port_ContentReset();
    }
    void TearDown() override
    {
        unsetenv("ZOLT_MODS");
        ModsWriter::TurnOffMods();
        Port_ContentReset();
    }

    // A mod of that id whose manifest carries `members` (JSON text), in a folder of its name.
    void Put(const std::string& id, const std::string& members)
    {
        ModsWriter::Mod m;
        m.id = id;
        m.name = id.substr(6);
        m.members = members;
        ASSERT_TRUE(ModsWriter::WriteFolder(mods_ + m.name, ModsWriter::Files(m)));
    }
    int IndexOf(const std::string& id) const
    {
        for (int i = 0; i < Port_ModsCount(); i++)
            if (id == Port_ModsInfo(i)->id)
                return i;
        return -1;
    }

    // A start: the mods bring their entries, then the file is read and numbered.
    // The "mods: " lines logged, with the path as "P".
    void Start()
    {
        TestEnv::LogCapture log;
        Port_ModsSyncLock(lock_.c_str());
        Port_ContentReset();
        Port_ContentLoadLock(lock_.c_str());
        lines_.clear();
        for (const auto& l : log.Lines()) {
            std::string t = l.text;
            for (size_t at; (at = t.find(lock_)) != std::string::npos;)
                t.replace(at, lock_.size(), "P");
            if (t.rfind("mods: ", 0) == 0)
                lines_.push_back(t);
        }
    }
    static s64 Number(s32 kind, const char* id)
    {
        u32 i;
        return Port_ContentIndexOf(kind, id, &i) ? s64(i) : -1;
    }
    // Member `key` of the entry `id` in `section` as JSON text ("" when absent).
    std::string Member(const char* section, const char* id, const char* key) const
    {
        const std::string text = Slurp(lock_);
        JsonNode* doc = Json_Parse(text.data(), text.size(), nullptr, 0);
        const JsonNode* m = Json_Get(Json_Get(Json_Get(doc, section), id), key);
        JsonWriter w;
        Jw_Init(&w);
        if (m)
            Jw_Node(&w, nullptr, m);
        std::string out = m && w.buf ? std::string(w.buf, w.len) : "";
        Jw_Free(&w);
        Json_Free(doc);
        return out;
    }
    // The members of entry `id` in `section`, in order.
    std::vector<std::string> Keys(const char* section, const char* id) const
    {
        const std::string text = Slurp(lock_);
        JsonNode* doc = Json_Parse(text.data(), text.size(), nullptr, 0);
        const JsonNode* e = Json_Get(Json_Get(doc, section), id);
        std::vector<std::string> keys;
        for (const JsonNode* m = e ? e->child : nullptr; m; m = m->next)
            keys.push_back(m->key);
        Json_Free(doc);
        return keys;
    }
    ino_t Inode() const
    {
        struct stat st = {};
        return stat(lock_.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    std::string mods_, lock_;
    std::vector<std::string> lines_;
};

TEST_F(ModsLock, AModOffAndOnAgainKeepsItsNumbers)
{
    Put("uid://alpha", "\"cars\": {\"uid://a-car\": {\"extends\": \"base://FK_Cars/car_5\", \"name\": \"A\"}},\n"
                       "  \"items\": {\"uid://a-item\": {\"extends\": \"base://mcp/item/2\", \"unlocked\": true}},\n"
                       "  \"tracks\": {\"uid://a-track\": {\"extends\": \"base://mcp/track/0\"}}");
    Put("uid://beta", "\"cars\": {\"uid://b-car\": {\"extends\": \"base://FK_Cars/car_1\"}}");
    Port_ModsScan();
    Start();
    EXPECT_EQ(lines_, std::vector<std::string>{"mods: P brought up to date with the mods' entries"});
    EXPECT_EQ(Number(PORT_CONTENT_CAR, "uid://a-car"), 33);
    EXPECT_EQ(Number(PORT_CONTENT_CAR, "uid://b-car"), 34);
    EXPECT_EQ(Number(PORT_CONTENT_ITEM, "uid://a-item"), 12);
    EXPECT_EQ(Number(PORT_CONTENT_TRACK, "uid://a-track"), 57);
    // "extends" is the entry's alias; the mod and its switches come along.
    EXPECT_EQ(Port_ContentDataOf(PORT_CONTENT_CAR, 33), 5);
    EXPECT_EQ(Member("cars", "uid://a-car", "alias"), "\"base://FK_Cars/car_5\"");
    EXPECT_EQ(Member("cars", "uid://a-car", "mod"), "\"uid://alpha\"");
    EXPECT_EQ(Member("items", "uid://a-item", "unlocked"), "true");
    EXPECT_EQ(Member("cars", "uid://a-car", "unlocked"), "false");

    // Off: its entries stay, away, holding their numbers; the other mod's keep theirs.
    Port_ModsSetEnabled(IndexOf("uid://alpha"), 0);
    Start();
    EXPECT_EQ(Member("cars", "uid://a-car", "active"), "false");
    EXPECT_EQ(Member("tracks", "uid://a-track", "active"), "false");
    EXPECT_EQ(Member("cars", "uid://b-car", "active"), "true");
    EXPECT_EQ(Number(PORT_CONTENT_CAR, "uid://a-car"), -1);
    EXPECT_EQ(Port_ContentReserved(PORT_CONTENT_CAR, 33), 1);
    EXPECT_EQ(Number(PORT_CONTENT_CAR, "uid://b-car"), 34);

    // On again: the same numbers, nothing renumbered.
    Port_ModsSetEnabled(IndexOf("uid://alpha"), 1);
    Start();
    EXPECT_EQ(Member("cars", "uid://a-car", "active"), "true");
    EXPECT_EQ(Number(PORT_CONTENT_CAR, "uid://a-car"), 33);
    EXPECT_EQ(Number(PORT_CONTENT_ITEM, "uid://a-item"), 12);
    EXPECT_EQ(Number(PORT_CONTENT_TRACK, "uid://a-track"), 57);

    // Gone from the folder, or every mod off by switch: away, and the file written.
    std::filesystem::remove_all(mods_ + "beta");
    Port_ModsScan();
    Start();
    EXPECT_EQ(Member("cars", "uid://b-car", "active"), "false");
    EXPECT_EQ(Number(PORT_CONTENT_CAR, "uid://a-car"), 33);
    setenv("ZOLT_MODS", "0", 1);
    Start();
    EXPECT_EQ(lines_, std::vector<std::string>{"mods: P brought up to date with the mods' entries"});
    for (const auto& [section, id] : std::vector<std::pair<const char*, const char*>>{
             {"cars", "uid://a-car"}, {"items", "uid://a-item"}, {"tracks", "uid://a-track"}})
        EXPECT_EQ(Member(section, id, "active"), "false") << id;
    EXPECT_EQ(Port_ContentCount(PORT_CONTENT_CAR), 35u) << "the numbers stay taken";
}

TEST_F(ModsLock, TheLastModToBringAnIdWins)
{
    Put("uid://alpha", "\"cars\": {\"uid://fastcar\": {\"extends\": \"base://FK_Cars/car_2\", \"name\": \"Alpha's\", "
                       "\"thumbnail\": \"a.png\"}}");
    Put("uid://beta", "\"cars\": {\"uid://fastcar\": {\"extends\": \"base://FK_Cars/car_7\", \"name\": \"Beta's\"}}");
    Port_ModsScan();
    Start();
    EXPECT_EQ(Member("cars", "uid://fastcar", "mod"), "\"uid://beta\"");
    EXPECT_EQ(Member("cars", "uid://fastcar", "name"), "\"Beta's\"");
    EXPECT_EQ(Member("cars", "uid://fastcar", "thumbnail"), "") << "what the winner lacks is not there";
    EXPECT_EQ(Port_ContentDataOf(PORT_CONTENT_CAR, 33), 7);
    EXPECT_EQ(Port_ContentCount(PORT_CONTENT_CAR), 34u) << "one entry";

    // The winner off: the other brings it, under the same number; a changed
    // member moves to the end of the entry, an unchanged one stays.
    Port_ModsSetEnabled(IndexOf("uid://beta"), 0);
    Start();
    EXPECT_EQ(Member("cars", "uid://fastcar", "mod"), "\"uid://alpha\"");
    EXPECT_EQ(Number(PORT_CONTENT_CAR, "uid://fastcar"), 33);
    EXPECT_EQ(Keys("cars", "uid://fastcar"),
              (std::vector<std::string>{"number", "unlocked", "alias", "name", "thumbnail", "mod", "active"}));
}

TEST_F(ModsLock, ATracksWorldIsItsOwnPackOrTheWorldItNames)
{
    struct Case {
        const char* member;
        const char* world; // as written; "" absent
    };
    const Case cases[] = {
        {"\"worldPack\": \"tracks/desert.qgc\"", "\"@mod\\\\dunes\\\\tracks\\\\desert\""},
        // A dot of a folder stays: the world is the mod's file.
        {"\"worldPack\": \"tracks.old/desert\"", "\"@mod\\\\dunes\\\\tracks.old\\\\desert\""},
        {"\"worldPack\": \"desert.v2.qgc\"", "\"@mod\\\\dunes\\\\desert.v2\""},
        // A pack outside the mod is none: the world named stands.
        {"\"worldPack\": \"../desert.qgc\", \"world\": \"worlds\\\\oasis\"", "\"worlds\\\\oasis\""},
        {"\"worldPack\": 5, \"world\": \"w\"", "\"w\""},
        {"\"extends\": \"base://mcp/track/0\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        std::filesystem::remove_all(mods_ + "dunes");
        std::filesystem::remove(lock_);
        Put("uid://dunes", std::string("\"tracks\": {\"uid://desert\": {") + c.member + "}}");
        Port_ModsScan();
        Start();
        EXPECT_EQ(Member("tracks", "uid://desert", "world"), c.world);
    }
}

TEST_F(ModsLock, TheFileIsWrittenOnlyWhenAnEntryChanges)
{
    // No mod and no file: none is made.
    Port_ModsScan();
    Start();
    EXPECT_FALSE(std::filesystem::exists(lock_));

    Put("uid://alpha", "\"cars\": {\"uid://a-car\": {\"extends\": \"base://FK_Cars/car_5\"}, \"no-uid\": {}}");
    Port_ModsScan();
    Start();
    const std::string text = Slurp(lock_);
    EXPECT_EQ(text.find("no-uid"), std::string::npos) << "only uid:// ids are numbered";
    const ino_t inode = Inode();
    Start();
    EXPECT_TRUE(lines_.empty());
    EXPECT_EQ(Slurp(lock_), text);
    EXPECT_EQ(Inode(), inode) << "not replaced";

    // A file that is no JSON object is left alone, with its line.
    for (const char* bad : {"{ \"cars\": ", "[1, 2]"}) {
        TestEnv::WriteFile(lock_, bad, strlen(bad));
        Start();
        EXPECT_EQ(lines_, std::vector<std::string>{"mods: P isn't readable; the mods' entries aren't added to it"})
            << bad;
        EXPECT_EQ(Slurp(lock_), bad);
    }
}

TEST_F(ModsLock, ATracksLevelIsTheLastModsThatIsAFileOfIt)
{
    Put("uid://alpha", "\"tracks\": {\"uid://t\": {\"level\": \"levels/t.json\"}}");
    Put("uid://beta", "\"tracks\": {\"uid://t\": {\"level\": \"../t.json\"}}");
    Put("uid://gamma", "\"tracks\": {\"uid://t\": {\"level\": \"mine.json\"}, \"uid://u\": {}}");
    Port_ModsScan();
    auto level = [](const char* id) {
        char* p = Port_ModsTrackLevel(id);
        const std::string s = p ? p : "";
        SDL_free(p);
        return s;
    };
    EXPECT_EQ(level("uid://t"), mods_ + "gamma/mine.json");
    Port_ModsSetEnabled(IndexOf("uid://gamma"), 0);
    TestEnv::LogCapture log;
    EXPECT_EQ(level("uid://t"), mods_ + "alpha/levels/t.json") << "beta's is passed over";
    EXPECT_EQ(log.Count("mods: beta: track uid://t: level ../t.json isn't a file in the mod"), 1);
    EXPECT_EQ(Port_ModsReportLine(Port_ModsReportCount() - 1),
              std::string("beta: track uid://t: level ../t.json isn't a file in the mod"));
    EXPECT_EQ(level("uid://u"), "");
    EXPECT_EQ(level(nullptr), "");
    setenv("ZOLT_MODS", "0", 1);
    EXPECT_EQ(level("uid://t"), "");
}

} // namespace
