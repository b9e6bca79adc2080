// Kept unlocks: the unlock bytes past the retail entries as a save slot keeps
// them, read into the live bytes, stored from them, and counted.
#include <gtest/gtest.h>

#include <string>

#include "content_fixtures.h"
#include "jsonc.h"
#include "port_content.h"

namespace {

// Reports a parse failure with EXPECT, so a null tree can still come back. The caller owns the
// tree and ends it with Json_Free.
JsonNode* Parse(const std::string& text)
{
    char err[160] = "";
    JsonNode* n = Json_Parse(text.data(), text.size(), err, sizeof err);
    EXPECT_NE(n, nullptr) << err;
    return n;
}

// The text is copied out before Jw_Free gives the buffer back; a null buffer counts as an empty
// string.
std::string Written(const JsonNode* n)
{
    JsonWriter w;
    Jw_Init(&w);
    Jw_Node(&w, nullptr, n);
    std::string s = w.buf ? w.buf : "";
    Jw_Free(&w);
    return s;
}

// Numbers follow registration order, after the base entries: items i, j, k and l are 12 to 15. The
// last argument of Port_ContentRegister is the default byte, so one_, i and j start at 0 and two_,
// k and l at 1.
class Kept : public ::testing::Test {
protected:
    void SetUp() override
    {
        Port_ContentReset();
        Port_ContentSetBaseCount(0, 34); // car 33: a further base car
        one_ = u32(Port_ContentRegister(0, "uid://one", 1, 0));
        two_ = u32(Port_ContentRegister(0, "uid://two", 1, 1));
        // Registered through the entry struct, this car is neither counted nor written by the
        // tests below.
        PortContentEntry r = {"uid://r", -1, 1, 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr};
        Port_ContentRegisterEntry(0, &r);
        for (const char* id : {"uid://i", "uid://j"})
            Port_ContentRegister(2, id, 0, 0);
        for (const char* id : {"uid://k", "uid://l"})
            Port_ContentRegister(2, id, 0, 1);
    }
    void TearDown() override { Port_ContentReset(); }

    u32 one_ = 0, two_ = 0;
};

TEST_F(Kept, MembersReadAsBytes)
{
    struct Case {
        const char* member;
        s8 value;
    };
    const Case cases[] = {
        {R"({"unlocked": true, "value": 3})", 3},
        {R"({"unlocked": true, "value": 300})", 1},
        {R"({"unlocked": false, "value": -128})", -128},
        {R"({"unlocked": true, "value": 2.5})", 1},
        {R"({"value": "2"})", 0},
        {R"({})", 0},
        {"true", 1},
        {"false", 0},
        {"5", 5},
        {"-1", -1},
        {"128", 0},
        {"\"x\"", 0},
        {"null", 0},
        {"[1]", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        JsonNode* kept = Parse(std::string(R"({"items": {"uid://k": )") + c.member + "}}");
        Port_ContentLoadKept(kept);
        EXPECT_EQ(Port_ContentUnlocked(2, 14), c.value);
        // Any byte but 0 counts as unlocked, -128 and -1 included.
        EXPECT_EQ(Port_ContentKeptUnlocked(2, kept), c.value ? 1u : 0u);
        Json_Free(kept);
    }
}

TEST_F(Kept, LoadingSetsDefaultsThenTheKeptValues)
{
    // Set away from its default of 0 first, or the reset checked below would prove nothing.
    Port_ContentSetUnlocked(0, 33, 1);
    JsonNode* kept = Parse(ContentFixtures::KeptText());
    Port_ContentLoadKept(kept);
    EXPECT_EQ(Port_ContentUnlocked(0, one_), 3);
    EXPECT_EQ(Port_ContentUnlocked(0, two_), 1);
    EXPECT_EQ(Port_ContentUnlocked(0, 33), 0) << "no member: back to its default";
    EXPECT_EQ(Port_ContentUnlocked(2, 12), 5);
    EXPECT_EQ(Port_ContentUnlocked(2, 13), 0);
    EXPECT_EQ(Port_ContentUnlocked(2, 14), 1);
    EXPECT_EQ(Port_ContentUnlocked(2, 15), 1);

    // Cars one_ (3) and two_ (1) make the two; car 33 reads 0 and adds none.
    EXPECT_EQ(Port_ContentKeptUnlocked(0, kept), 2u) << "uid://gone is no car here";
    EXPECT_EQ(Port_ContentKeptUnlocked(2, kept), 2u);
    EXPECT_EQ(Port_ContentKeptUnlocked(1, kept), 0u);
    EXPECT_EQ(Port_ContentKeptUnlocked(3, kept), 0u);
    EXPECT_EQ(Port_ContentKeptUnlocked(0, nullptr), 0u);

    // A null tree loads as one without members: only the defaults remain, 0 for one_ and 1 for
    // two_.
    Port_ContentLoadKept(nullptr);
    EXPECT_EQ(Port_ContentUnlocked(0, one_), 0);
    EXPECT_EQ(Port_ContentUnlocked(0, two_), 1);
    EXPECT_EQ(Port_ContentUnlocked(2, 12), 0);
    Json_Free(kept);
}

TEST_F(Kept, StoringRefreshesMembersAtTheEndAndKeepsUnknownOnes)
{
    Port_ContentSetUnlocked(0, 33, 1);
    Port_ContentSetUnlocked(0, one_, 2);
    Port_ContentSetUnlocked(0, two_, -1);
    Port_ContentSetUnlocked(2, 12, 1);
    JsonNode* kept = Parse(R"({"cars": {"uid://one": 1, "uid://gone": true, "uid://one": 0}, "items": 4, "x": 1})");
    Port_ContentStoreKept(&kept);
    EXPECT_EQ(Written(kept), "{\n"
                             "  \"cars\": {\"uid://gone\": true, \"base://FK_Cars/car_33\": {\"unlocked\": true}, "
                             "\"uid://one\": {\"unlocked\": true, \"value\": 2}, "
                             "\"uid://two\": {\"unlocked\": true, \"value\": -1}},\n"
                             "  \"x\": 1,\n"
                             "  \"items\": {\"uid://i\": {\"unlocked\": true}, \"uid://j\": {\"unlocked\": false}, "
                             "\"uid://k\": {\"unlocked\": true}, \"uid://l\": {\"unlocked\": true}}\n"
                             "}");

    // What was stored reads back.
    Port_ContentLoadKept(nullptr);
    // The null load has just put back 0, 1 and 0, so the 2, -1 and 1 below can only come from the
    // tree.
    Port_ContentLoadKept(kept);
    EXPECT_EQ(Port_ContentUnlocked(0, one_), 2);
    EXPECT_EQ(Port_ContentUnlocked(0, two_), -1);
    EXPECT_EQ(Port_ContentUnlocked(2, 12), 1);
    Json_Free(kept);

    // No object yet: one is made. Nothing past the retail entries: none is.
    JsonNode* made = nullptr;
    // Only types with entries past the retail ones get a section, so cars appear and tracks don't.
    Port_ContentStoreKept(&made);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(Json_Get(made, "cars"), nullptr);
    EXPECT_EQ(Json_Get(made, "tracks"), nullptr);
    Json_Free(made);
    Port_ContentReset();
    JsonNode* none = nullptr;
    Port_ContentStoreKept(&none);
    EXPECT_EQ(none, nullptr);
}

} // namespace
