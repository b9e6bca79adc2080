// The content registry: ids and numbers, registration and its refusals,
// placeholders, live unlock bytes and the online stash.
#include <gtest/gtest.h>

#include <string>

#include "game_settings.h"
#include "log_capture.h"
#include "port_content.h"
#include "test_arena.h"

namespace {

// The registry is one state for the whole process. It is reset before each test and again after
// it, so that nothing registered here reaches the tests that follow.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { Port_ContentReset(); }
    void TearDown() override { Port_ContentReset(); }

    // Registers an entry and returns its number, or -1 if it is refused. A number of -1 asks for
    // the next free one, alias is the base entry whose data it uses, def is its starting unlock
    // byte, and reserved makes it a placeholder.
    static s32 Reg(s32 kind, const char* id, s32 number = -1, s32 alias = 0, s8 def = 0, s8 reserved = 0,
                   const char* data = nullptr)
    {
        PortContentEntry e = {};
        e.id = id;
        e.number = number;
        e.alias = alias;
        e.def = def;
        e.reserved = reserved;
        e.data = data;
        e.name = "shown";
        return Port_ContentRegisterEntry(kind, &e);
    }
    static std::string Id(s32 kind, u32 i)
    {
        // The buffer starts as "unset", so a success that wrote nothing shows up as a wrong id. It
        // has room for the longest id, 255 bytes, and its terminator.
        char buf[300] = "unset";
        return Port_ContentIdOf(kind, i, buf, sizeof buf) ? buf : "-";
    }
    static s64 Index(s32 kind, const char* id)
    {
        // The preset 12345 gives away a lookup that reports success without setting the index.
        u32 i = 12345;
        return Port_ContentIndexOf(kind, id, &i) ? s64(i) : -1;
    }
};

TEST_F(Registry, BaseIdsAreThePatternAndADecimalNumberBelowTheBaseCount)
{
    struct Case {
        s32 kind;
        const char* id;
        s64 index; // -1: no entry
    };
    // An entry has just one spelling of its id, so "07" or "+1" must not find what "7" or "1"
    // would. The twenty-digit number is there for overflow: it must not wrap round to an index
    // that exists.
    const Case cases[] = {
        {2, "base://mcp/item/07", -1}, // leading zero
        {2, "base://mcp/item/0", 0},
        {2, "base://mcp/item/+1", -1},
        {2, "base://mcp/item/1 ", -1},
        {2, "base://mcp/item/12", -1}, // 12 items: 0 to 11
        {2, "base://mcp/item/11", 11},
        {2, "base://mcp/item/", -1},
        {2, "base://mcp/item/99999999999999999999", -1},
        {1, "base://mcp/track/56", 56},
        {0, "base://FK_Cars/car_32", 32},
        {0, "base://FK_Cars/car_33", -1},
        {0, "base://mcp/item/1", -1}, // another kind's pattern
        {3, "base://mcp/item/1", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Index(c.kind, c.id), c.index);
    }
    EXPECT_EQ(Index(0, nullptr), -1);
    EXPECT_EQ(Id(1, 56), "base://mcp/track/56");
    EXPECT_EQ(Id(1, 57), "-");
    EXPECT_EQ(Port_ContentCount(0), 33u);

    char cut[8] = "xxxxxxx";
    // A size of 5 has room for "base" and the terminator. The id is cut to fit and the call still
    // succeeds, so the caller can't tell from the result that it was cut.
    EXPECT_EQ(Port_ContentIdOf(1, 12, cut, 5), 1);
    EXPECT_STREQ(cut, "base");

    // Further base cars carry ids too, up to the base count.
    Port_ContentSetBaseCount(0, 40);
    // With the count at 40 the ids run from car_0 to car_39, past the 33 retail cars.
    EXPECT_EQ(Index(0, "base://FK_Cars/car_39"), 39);
    EXPECT_EQ(Index(0, "base://FK_Cars/car_40"), -1);
    EXPECT_EQ(Id(0, 39), "base://FK_Cars/car_39");
}

TEST_F(Registry, RegisteredEntriesFollowTheBaseEntriesAndPlaceholdersFillGaps)
{
    TestEnv::LogCapture log;
    // Tracks 0 to 56 are the base, so asking for 60 leaves 57, 58 and 59 to be filled. The count
    // becomes 61, not 58.
    EXPECT_EQ(Reg(1, "uid://t", 57 + 3, 12), 60);
    EXPECT_EQ(Port_ContentCount(1), 61u);
    for (u32 i = 57; i < 60; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Port_ContentReserved(1, i), 1);
        EXPECT_EQ(Id(1, i), "-");
        EXPECT_EQ(Port_ContentUnlocked(1, i), 0);
        // A placeholder points to base entry 0, so a caller that indexes by the answer still gets
        // an entry that exists.
        EXPECT_EQ(Port_ContentDataOf(1, i), 0);
        const char* name = "x";
        const char* suffix = "x";
        const char* thumb = "x";
        // Look answers 2 for a placeholder, 1 for a registered entry and 0 for a base entry. The
        // pointers start at "x" to show that they are cleared and not just left alone.
        EXPECT_EQ(Port_ContentLook(1, i, &name, &suffix, &thumb), 2);
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(thumb, nullptr);
        Port_ContentSetUnlocked(1, i, 1);
        EXPECT_EQ(Port_ContentUnlocked(1, i), 0) << "a placeholder takes no unlock";
    }
    EXPECT_EQ(Index(1, "uid://t"), 60);
    EXPECT_EQ(Index(1, "uid://T"), -1) << "ids match exactly";
    EXPECT_EQ(Index(1, ""), -1) << "a placeholder's empty id names nothing";
    EXPECT_EQ(Port_ContentDataOf(1, 60), 12);
    // Number 61 isn't registered yet, so -1 here means no such entry. Further down the same -1
    // comes from an entry that has data of its own, and only the data link tells the two apart.
    EXPECT_EQ(Port_ContentDataOf(1, 61), -1);
    EXPECT_EQ(Port_ContentDataOf(1, 5), 5);
    const char* name = nullptr;
    // Null may be passed for the parts of the look that aren't wanted.
    EXPECT_EQ(Port_ContentLook(1, 60, &name, nullptr, nullptr), 1);
    EXPECT_STREQ(name, "shown");
    EXPECT_EQ(Port_ContentLook(1, 5, &name, nullptr, nullptr), 0);

    // The next free number, and an entry that uses data of its own.
    EXPECT_EQ(Reg(1, "uid://own", -1, -1, 1, 0, "pack://own"), 61);
    EXPECT_EQ(Port_ContentDataOf(1, 61), -1);
    EXPECT_STREQ(Port_ContentDataLink(1, 61), "pack://own");
    EXPECT_EQ(Port_ContentDataLink(1, 60), nullptr);
    EXPECT_EQ(Port_ContentUnlocked(1, 61), 1) << "the live byte starts at the entry's default";
    // Filling a gap is normal and is not logged.
    EXPECT_EQ(log.Count("content: "), 0);

    // A placeholder's id registers again, under a new number.
    EXPECT_EQ(Reg(0, "uid://r", -1, 0, 0, 1), 33);
    // The placeholder has number 33 but can't be found by its id.
    EXPECT_EQ(Index(0, "uid://r"), -1);
    // Number 33 stays with the placeholder, so the entry gets 34. Numbers are not handed out
    // twice.
    EXPECT_EQ(Reg(0, "uid://r"), 34);
    EXPECT_EQ(Index(0, "uid://r"), 34);
}

TEST_F(Registry, RefusalsRegisterNothingAndSayWhy)
{
    const std::string longId = "uid://" + std::string(250, 'x');
    // The cases below count on this entry being number 33, the first after the base cars.
    ASSERT_EQ(Reg(0, "uid://a"), 33);
    struct Case {
        s32 kind;
        std::string id;
        s32 number, alias;
        std::string line; // empty: refused without a message
    };
    // Alias 33 is refused although car 33 exists, because an alias has to be a base entry. The
    // last number allowed is 33 + 4095 = 4128, so 4129 is the first one refused.
    const Case cases[] = {
        {3, "uid://z", -1, 0, ""},
        {0, "", -1, 0, ""},
        {0, longId, -1, 0, "content: cars: an id of 256 characters (" + longId.substr(0, 40) + "...): at most 255; left out"},
        {0, "uid://a", -1, 0, "content: cars: uid://a is already number 33"},
        {0, "base://FK_Cars/car_7", -1, 0, "content: cars: base://FK_Cars/car_7 is already number 7"},
        {0, "uid://b", -1, 33, "content: cars: uid://b: no base entry 33 to use the data of"},
        {0, "uid://b", 33, 0, "content: cars: uid://b: number 33 is taken"},
        {0, "uid://b", 5, 0, "content: cars: uid://b: number 5 is taken"},
        {0, "uid://b", 33 + 4096, 0, "content: cars: uid://b: number 4129 is more than 4096 past the base content; left out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        TestEnv::LogCapture log;
        EXPECT_EQ(Reg(c.kind, c.id.c_str(), c.number, c.alias), -1);
        const auto lines = log.Lines();
        // The whole log is compared, so a second message for the same refusal fails as well.
        ASSERT_EQ(lines.size(), c.line.empty() ? 0u : 1u);
        if (!c.line.empty()) {
            EXPECT_EQ(lines[0].text, c.line);
        }
    }
    // Still 34: the refused numbers left no placeholders behind either.
    EXPECT_EQ(Port_ContentCount(0), 34u);
    EXPECT_EQ(Port_ContentRegisterEntry(0, nullptr), -1);
    EXPECT_EQ(Reg(0, longId.substr(0, 255).c_str()), 34) << "255 bytes is an id";
    EXPECT_EQ(Reg(0, "uid://b", 33 + 4095, -5), 33 + 4095) << "the last number, and a negative alias passes";
    EXPECT_EQ(Port_ContentDataOf(0, 33 + 4095), -5);

    TestEnv::LogCapture log;
    EXPECT_EQ(Reg(0, "uid://c"), -1);
    EXPECT_EQ(log.Count("content: cars: uid://c: more than 4096 registered; left out"), 1);

    // Kind 3 has nothing.
    EXPECT_EQ(Port_ContentCount(3), 0u);
    EXPECT_EQ(Port_ContentBaseCount(3), 0u);
    EXPECT_EQ(Port_ContentRetailCount(3), 0u);
    EXPECT_EQ(Port_ContentDataOf(3, 0), -1);
    EXPECT_EQ(Port_ContentUnlocked(3, 0), 0);
    EXPECT_EQ(Port_ContentRegister(-1, "uid://q", -1, 0), -1);
}

TEST_F(Registry, TheBaseCountIsSetBeforeRegistrationAndNeverBelowRetail)
{
    Port_ContentSetBaseCount(0, 10);
    // A count below the retail one is raised to it: 10 gives 33.
    EXPECT_EQ(Port_ContentBaseCount(0), 33u);
    Port_ContentSetBaseCount(0, 40);
    EXPECT_EQ(Port_ContentBaseCount(0), 40u);
    // Alias 39 is accepted only because the base was raised to 40 first.
    ASSERT_EQ(Port_ContentRegister(0, "uid://a", 39, 0), 40);

    TestEnv::LogCapture log;
    Port_ContentSetBaseCount(0, 50);
    EXPECT_EQ(log.Count("content: cars: the count is set before anything is registered"), 1);
    EXPECT_EQ(Port_ContentBaseCount(0), 40u);
    EXPECT_EQ(Port_ContentCount(0), 41u);
    Port_ContentSetBaseCount(1, 60); // another kind is still free
    EXPECT_EQ(Port_ContentBaseCount(1), 60u);

    // The reset drops the raised counts of both kinds along with the entries.
    Port_ContentReset();
    EXPECT_EQ(Port_ContentBaseCount(0), 33u);
    EXPECT_EQ(Port_ContentCount(1), 57u);
}

TEST_F(Registry, RetailBytesMirrorTheGamesOwnAndOtherValuesAreKept)
{
    // The sizes are the retail counts. Only these bytes belong to the game; the registry keeps the
    // values for numbers beyond them itself.
    s8 cars[33] = {}, tracks[57] = {}, items[12] = {};
    cars[1] = 1;
    Port_ContentSetBaseCount(0, 35);
    // The base is 35 here, so this entry is number 35. Numbers 33 and 34 are further base cars
    // with no byte in the game's array.
    const s32 reg = Port_ContentRegister(0, "uid://a", 4, 1);
    Port_ContentBindGameData(cars, tracks, items);
    Port_ContentFromGameData();
    EXPECT_EQ(Port_ContentUnlocked(0, 1), 1);
    EXPECT_EQ(Port_ContentUnlocked(0, 34), 0) << "a further base car starts locked";
    EXPECT_EQ(Port_ContentUnlocked(0, u32(reg)), 1);

    Port_ContentSetUnlocked(0, 5, 2);
    EXPECT_EQ(Port_ContentUnlocked(0, 5), 2);
    // A retail unlock is written through to the game's byte with its value, 2, not reduced to 0 or
    // 1.
    EXPECT_EQ(cars[5], 2);
    Port_ContentSetUnlocked(0, u32(reg), -3);
    EXPECT_EQ(Port_ContentUnlocked(0, u32(reg)), -3);
    Port_ContentSetUnlocked(0, 34, 1);
    EXPECT_EQ(Port_ContentUnlocked(0, 34), 1);
    EXPECT_EQ(cars[32], 0) << "nothing past the game's own bytes is written";
    Port_ContentSetUnlocked(0, 36, 1); // past the count: ignored

    // A change made straight in the game's bytes is seen only after the next
    // Port_ContentFromGameData.
    cars[5] = 0;
    Port_ContentFromGameData();
    EXPECT_EQ(Port_ContentUnlocked(0, 5), 0);
    EXPECT_EQ(Port_ContentUnlocked(0, 34), 0);
    // The -3 set above is gone. Reading the game's data puts a registered entry back to its
    // default, 1, and a further base car back to locked.
    EXPECT_EQ(Port_ContentUnlocked(0, u32(reg)), 1);
}

TEST_F(Registry, AnOnlineSessionUndoesWhatItUnlocked)
{
    // GameSetting_Init needs the heap to be there first.
    TestEnv::EnsureGameHeap();
    GameSetting_Init();
    const u32 car = u32(Port_ContentRegister(0, "uid://a", 3, 0));
    const u32 item = u32(Port_ContentRegister(2, "uid://i", 0, 0));
    // This unlock comes before the session and must outlast it, even though the session locks the
    // car.
    Port_ContentSetUnlocked(0, car, 1);
    ASSERT_EQ(Port_ContentUnlocked(0, 10), 0);

    GameSettings_PortOnlineBegin();
    Port_ContentSetUnlocked(0, car, 0);
    Port_ContentSetUnlocked(2, item, 1);
    Port_ContentSetUnlocked(0, 10, 1);
    EXPECT_EQ(g_FennRacerGameData.cars[10], 1);
    GameSettings_PortOnlineEnd();

    // The session's end restores the earlier values in both directions: the car it locked is open
    // again and the item it unlocked is locked. For retail car 10 the game's own byte goes back
    // too.
    EXPECT_EQ(Port_ContentUnlocked(0, car), 1);
    EXPECT_EQ(Port_ContentUnlocked(2, item), 0);
    EXPECT_EQ(Port_ContentUnlocked(0, 10), 0);
    EXPECT_EQ(g_FennRacerGameData.cars[10], 0);
}

TEST_F(Registry, TheLiveSlotIsTakenOnce)
{
    // None is -1, since 0 is a slot like any other.
    EXPECT_EQ(Port_ContentTakeLiveSlot(), -1);
    Port_ContentNoteLiveSlot(0);
    EXPECT_EQ(Port_ContentTakeLiveSlot(), 0);
    // Taking the slot clears it, so a second caller gets none.
    EXPECT_EQ(Port_ContentTakeLiveSlot(), -1);
    Port_ContentNoteLiveSlot(3);
    Port_ContentReset();
    EXPECT_EQ(Port_ContentTakeLiveSlot(), -1);
}

} // namespace
