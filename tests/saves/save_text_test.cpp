// The save kinds' bytes in either byte order and the save text: round trips,
// the text's exact shape, every check of the reader with its message, and the
// content ids it names and keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jsonc.h"
#include "port_content.h"
#include "port_saves.h"
#include "save_writer.h"

namespace {

using SaveWriter::Kind;

// Goes through the kind's file name, so the tests use the same lookup as callers that have a name.
const PortSaveKind* KindOf(Kind k) { return Port_SaveKindByName(SaveWriter::FileName(k)); }

// Checks that the writer reports success and returns its text. The string is a copy, taken before
// Jw_Free gives the buffer back; a writer without a buffer gives "".
std::string ToText(const std::vector<u8>& file, const PortSaveKind* kind, const PortSaveExtras* extras = nullptr)
{
    JsonWriter w;
    Jw_Init(&w);
    EXPECT_EQ(Port_SaveToJson(file.data(), kind, "default", extras, &w), 1);
    std::string s = w.buf ? w.buf : "";
    Jw_Free(&w);
    return s;
}

// The text read into a save file; the reader's message ("" on success).
std::string FromText(const std::string& text, const PortSaveKind* kind, std::vector<u8>* file,
                     PortSaveExtras* extras = nullptr)
{
    // Starts empty, so an empty message after the read means that the reader had nothing to
    // report.
    char err[256] = "";
    JsonNode* root = Json_Parse(text.data(), text.size(), err, sizeof err);
    // The prefix tells broken JSON apart from JSON that parsed but that the save reader refused.
    if (!root)
        return std::string("parse: ") + err;
    // Filled with 0xEE rather than zeros, so a byte the reader forgets to set shows up in the
    // comparisons.
    file->assign(Port_SaveFileSize(kind), 0xEE);
    const int ok = Port_SaveFromJson(root, kind, file->data(), extras, err, sizeof err);
    // The tree goes before the caller looks at `extras`, so whatever is kept there must not point
    // into it.
    Json_Free(root);
    // Holds both ways: a success leaves no message, and a failure must give one.
    EXPECT_EQ(ok == 1, err[0] == 0) << err;
    return err;
}

// The content registry is shared by the whole process, so it is reset before and after a test to
// keep one test's cars out of the next. extras_ owns the trees a read puts in it, and TearDown
// frees them even when an assertion ended the test early.
class SaveText : public ::testing::Test {
protected:
    void SetUp() override { Port_ContentReset(); }
    void TearDown() override
    {
        Port_SaveExtrasFree(&extras_);
        Port_ContentReset();
    }
    // Zeroed, so it starts with no kept trees and an empty import note.
    PortSaveExtras extras_ = {};
};

TEST_F(SaveText, BothKindsInBothOrdersGoThroughTheTextAndBack)
{
    // Two kinds in two byte orders make four rounds. extras_ is used again in each, so a read also
    // has to replace what the round before left in it.
    for (Kind k : {Kind::Zolt, Kind::Outpost}) {
        const PortSaveKind* kind = KindOf(k);
        ASSERT_NE(kind, nullptr);
        const auto save = SaveWriter::Full(k);
        // The reference for both orders: whatever order the bytes come in, the store works with
        // them in host order.
        const std::vector<u8> host = SaveWriter::Bytes(*save);
        ASSERT_EQ(Port_SaveFileSize(kind), host.size());
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(kind->fileName) + (big ? " big-endian" : " host order"));
            std::vector<u8> file(host.size()), back;
            char err[128] = "";
            // The flag tells the reader that the bytes are big-endian; it doesn't find out by
            // itself.
            ASSERT_EQ(Port_SaveFromBinary(SaveWriter::Bytes(*save, big).data(), u32(host.size()), big ? 1 : 0, kind,
                                          file.data(), err, sizeof err),
                      1)
                << err;
            EXPECT_EQ(file, host);
            const std::string text = ToText(file, kind);
            ASSERT_EQ(FromText(text, kind, &back, &extras_), "");
            EXPECT_EQ(back, host);
            // Writing the result once more catches a loss that the bytes alone wouldn't show, such
            // as a member held in the extras.
            EXPECT_EQ(ToText(back, kind, &extras_), text);
        }
    }
}

TEST_F(SaveText, BytesAreCheckedForSizeMagicVersionAndChecksumInThatOrder)
{
    const PortSaveKind* kind = KindOf(Kind::Zolt);
    const std::vector<u8> good = SaveWriter::Bytes(*SaveWriter::Full(Kind::Zolt));
    u32 sum;
    // The checksum sits at byte 8. Its real value is needed to make a wrong one and to word the
    // message that is expected for it.
    memcpy(&sum, &good[8], 4);
    // Copies the good save and overwrites 32-bit words at the given byte offsets: 0 is the magic,
    // 4 the version, 8 the checksum. The checksum is not computed again.
    auto with = [&](std::initializer_list<std::pair<u32, u32>> words) {
        std::vector<u8> b = good;
        for (auto [at, value] : words)
            memcpy(&b[at], &value, 4);
        return b;
    };
    char stale[64];
    snprintf(stale, sizeof stale, "checksum 0x%08X, the data's is 0x%08X", sum + 1, sum);
    struct Case {
        std::vector<u8> bytes;
        u32 len;
        std::string message;
    };
    // Rows with several wrong words fix the order of the checks: with magic, version and checksum
    // all wrong the message speaks of the magic, and with the last two wrong, of the version. The
    // big-endian row reads 4 as 0x04000000, which is 67108864.
    const Case cases[] = {
        {good, 2299, "2299 bytes, a save is 2300"},
        {with({{0, 5}}), 2300, "magic 5, not 4"},
        {with({{4, 59440}}), 2300, "version 0xE830, not 0x8F0"},
        {with({{8, sum + 1}}), 2300, stale},
        {with({{0, 9}, {4, 1}, {8, sum + 1}}), 2300, "magic 9, not 4"},
        {with({{4, 1}, {8, sum + 1}}), 2300, "version 0x1, not 0x8F0"},
        // Big-endian bytes taken as host order.
        {SaveWriter::Bytes(*SaveWriter::Full(Kind::Zolt), true), 2300, "magic 67108864, not 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<u8> file(2300);
        char err[128] = "";
        // The length is passed apart from the bytes, so the first row can claim 2299 while its
        // buffer holds 2300.
        EXPECT_EQ(Port_SaveFromBinary(c.bytes.data(), c.len, 0, kind, file.data(), err, sizeof err), 0);
        EXPECT_EQ(err, c.message);
    }
}

// Stored and hand-edited texts rely on this shape: a small save, byte for byte.
TEST_F(SaveText, ASmallSaveHasThisText)
{
    // The values are picked so that the different ways of writing a member turn up in one text.
    // Slots 0 and 1 stay zero and must be missing from it.
    auto save = SaveWriter::Empty(Kind::Zolt);
    save->settings.difficulty = 1;
    save->settings.audio = AudioSettings{100, 90, 0, 0};
    save->settings.controllers[0].forceFeedback = 1;
    // The last of a controller's 18 bytes. Together with forceFeedback in the first it gives
    // "0100", thirty zeros and "ff", 36 digits in all, so both ends of the record are checked.
    save->settings.controllers[0].binding[15] = 0xFF;
    SaveWriter::Label(save.get(), 2, "ABC");
    FennRacerGameData& d = save->zolt[2];
    // An unlock of 1 is written as plain true, while another non-zero number such as the 3 below
    // adds a "value" to it.
    d.cars[0] = 1;
    d.cars[1] = 3;
    // The last of the 57 tracks, with a negative value: it must count as unlocked and keep its
    // sign.
    d.tracks[56] = -1;
    d.extras[0] = 1;
    d.extras[4] = -1;
    // The largest 16-bit value, which must not come out as -1.
    d.miscValues[29] = 65535;
    // No item, so the number itself is written. The vehicle is left at 0, which is a real car and
    // is written as its id.
    d.item = -1;
    snprintf(extras_.importedFrom, sizeof extras_.importedFrom, "memcardA/zolt.sav");

    // Builds the expected text of one unlock section with n entries numbered from 0. `special`
    // replaces the members of single entries, and the last entry gets no comma.
    auto unlocks = [](const char* section, const char* pattern, int n, const std::vector<std::string>& special) {
        std::string s = "      \"" + std::string(section) + "\": {\n";
        for (int i = 0; i < n; i++) {
            // An index past the end of `special` and an empty string in it both mean a locked
            // entry, so a caller fills in just the ones that differ.
            const std::string value = i < int(special.size()) && !special[i].empty() ? special[i] : "\"unlocked\": false";
            s += "        \"" + std::string(pattern) + std::to_string(i) + "\": {" + value + "}" + (i + 1 < n ? ",\n" : "\n");
        }
        return s + "      },\n";
    };
    std::vector<std::string> tracks(57);
    tracks[56] = "\"unlocked\": true, \"value\": -1";
    const std::string controller0 = "0100" + std::string(30, '0') + "ff", zero(36, '0');
    // The text ends at the closing brace: the sha256 line its header speaks of is not part of what
    // Port_SaveToJson writes.
    const std::string expected =
        "// Fenn Racer: Skarn Dash save (ZOLT-SDL). Yours to read and edit.\n"
        "// After editing, delete the sha256 line at the end: with it, a changed\n"
        "// file reads as damaged and the newest backup is loaded instead.\n"
        "{\n"
        "  \"format_version\": 1,\n"
        "  \"game\": \"zolt\",\n"
        "  \"profile\": \"default\",\n"
        "  \"imported_from\": \"memcardA/zolt.sav\",\n"
        "  \"settings\": {\n"
        "    \"difficulty\": 1,\n"
        "    \"sfx_volume\": 100,\n"
        "    \"music_volume\": 90,\n"
        "    \"speaker_mode\": 0,\n"
        "    \"controllers\": [\n"
        "      \"" + controller0 + "\",\n"
        "      \"" + zero + "\",\n"
        "      \"" + zero + "\",\n"
        "      \"" + zero + "\"\n"
        "    ]\n"
        "  },\n"
        "  \"saves\": [\n"
        "    {\n"
        "      \"slot\": 2,\n"
        "      \"valid\": true,\n"
        "      \"name\": \"ABC\",\n"
        "      \"date\": [2024, 5, 17, 21, 32],\n" +
        unlocks("cars", "base://FK_Cars/car_", 33, {"\"unlocked\": true", "\"unlocked\": true, \"value\": 3"}) +
        unlocks("tracks", "base://mcp/track/", 57, tracks) + unlocks("items", "base://mcp/item/", 12, {}) +
        "      \"cheats\": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0],\n"
        "      \"extras\": [1, 0, 0, 0, -1],\n"
        "      \"script_values\": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
        "65535],\n"
        "      \"vehicle\": \"base://FK_Cars/car_0\",\n"
        "      \"item\": -1\n"
        "    }\n"
        "  ]\n"
        "}\n";
    EXPECT_EQ(ToText(SaveWriter::Bytes(*save), KindOf(Kind::Zolt), &extras_), expected);
}

// A text of this game's kind with these settings and saves.
std::string Zolt(const std::string& settings, const std::string& saves, const std::string& more = "")
{
    // `more` goes in between the game and the settings, as members with a leading comma.
    return R"({"format_version": 1, "game": "zolt")" + more + R"(, "settings": )" + settings + R"(, "saves": )" + saves +
           "}";
}
// Slot 0 with these members.
std::string Slot0(const std::string& members) { return R"([{"slot": 0, )" + members + "}]"; }
// The other game's counterpart: empty settings and slot 0 with these members.
std::string Outpost(const std::string& members)
{
    return R"({"format_version": 1, "game": "goutpost", "settings": {}, "saves": [{"slot": 0, )" + members + "}]}";
}

TEST_F(SaveText, EachCheckOfTheReaderGivesItsMessage)
{
    // `outpost` picks the kind the text is read as and is false unless a row sets it.
    struct Case {
        std::string text;
        const char* message;
        bool outpost = false;
    };
    // 36 digits are the 18 bytes of one controller, so in the row that uses it just the third
    // entry is wrong.
    const std::string hex36(36, 'a');
    // The rows go from the whole text through the settings to the slots and then the Outpost
    // members. From the point where a slot's number is known, the message ends with that slot.
    // Many values are the first past their range: 128 for a signed byte, 256 for an unsigned one,
    // 2147483648 for a signed 32-bit number.
    const Case cases[] = {
        {"[]", "not an object"},
        {R"({"game": "zolt", "settings": {}, "saves": []})", "no format_version"},
        {R"({"format_version": 0, "game": "zolt"})", "no format_version"},
        {R"({"format_version": 2, "game": "zolt"})", "format_version 2 is newer than this build's 1"},
        {R"({"format_version": 1, "game": "goutpost", "settings": {}, "saves": []})", "game is \"goutpost\", not \"zolt\""},
        {R"({"format_version": 1, "settings": {}, "saves": []})", "game is \"\", not \"zolt\""},
        {R"({"format_version": 1, "game": "zolt", "settings": [], "saves": []})", "no settings"},
        {R"({"format_version": 1, "game": "zolt", "settings": {}})", "no saves"},
        {Zolt("{}", "{}"), "no saves"},
        // Only the first failure speaks.
        {R"({"format_version": 1, "game": "zolt", "settings": {"sfx_volume": 256}})", "sfx_volume: 256 out of range"},
        {Zolt(R"({"difficulty": 1.5})", "[]"), "difficulty: not an integer"},
        {Zolt(R"({"difficulty": 2147483648})", "[]"), "difficulty: 2147483648 out of range"},
        {Zolt(R"({"handling": "2"})", "[]"), "handling: not an integer"},
        {Zolt(R"({"controllers": []})", "[]"), "controllers: not 4"},
        {Zolt(R"({"controllers": [")" + hex36 + R"(", ")" + hex36 + R"(", "abc", ")" + hex36 + R"("]})", "[]"),
         "controllers[2]: not 18 bytes of hex"},
        {Zolt("{}", "[{}]"), "a save without its slot (0-7)"},
        {Zolt("{}", R"([{"slot": 8}])"), "slot: 8 out of range"},
        {Zolt("{}", R"([{"slot": "1"}])"), "slot: not an integer"},
        {Zolt("{}", R"([{"slot": 1}, {"slot": 1}])"), "slot 1 twice"},
        {Zolt("{}", R"([{"slot": 3, "valid_value": 256}])"), "valid_value: 256 out of range (slot 3)"},
        {Zolt("{}", Slot0(R"("name": "ABCDEFGHIJKL")")), "name: longer than 11 (slot 0)"},
        {Zolt("{}", Slot0(R"("name": "A", "name_bytes": "41")")), "name_bytes: not 11 bytes of hex (slot 0)"},
        {Zolt("{}", Slot0(R"("date": [2024, 5, 17, 21])")), "date: not [year, month, day, hour, minute] (slot 0)"},
        {Zolt("{}", Slot0(R"("date": [2024, 5, 17, -1, 0])")), "date: -1 out of range (slot 0)"},
        {Zolt("{}", Slot0(R"("date": [2024, 5, 17, 4294967296, 0])")), "date: 4294967296 out of range (slot 0)"},
        {Zolt("{}", Slot0(R"("cars": [])")), "cars: not an object (slot 0)"},
        {Zolt("{}", Slot0(R"("tracks": {"base://mcp/track/1": "yes"})")), "base://mcp/track/1: not an integer (slot 0)"},
        {Zolt("{}", Slot0(R"("items": {"uid://x": 128})")), "uid://x: 128 out of range (slot 0)"},
        {Zolt("{}", Slot0(R"("cars": {"base://FK_Cars/car_1": {"unlocked": true, "value": 200}})")),
         "value: 200 out of range (slot 0)"},
        {Zolt("{}", Slot0(R"("cheats": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0])")),
         "cheats: not an array of at most 11 (slot 0)"},
        {Zolt("{}", Slot0(R"("extras": [256])")), "extras: 256 out of range (slot 0)"},
        {Zolt("{}", Slot0(R"("script_values": [-1])")), "script_values: -1 out of range (slot 0)"},
        {Zolt("{}", Slot0(R"("vehicle": true)")), "vehicle: not an integer (slot 0)"},
        {Zolt("{}", Slot0(R"("item": 2147483648)")), "item: 2147483648 out of range (slot 0)"},
        {Zolt("{}", Slot0(R"("unused_5a": "00")")), "unused_5a: not 57 bytes of hex (slot 0)"},
        {Zolt("{}", Slot0(R"("unused_af": -1)")), "unused_af: -1 out of range (slot 0)"},
        {Outpost(R"("missions": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11])"), "missions: not an array of at most 10 (slot 0)",
         true},
        {Outpost(R"("unused": "0000")"), "unused: not 9 bytes of hex (slot 0)", true},
        {Outpost(R"("world": {"player_stats": "zz"})"), "player_stats: not 56 bytes of hex (slot 0)", true},
        {Outpost(R"("world": {"timers": [{"mode": [1, 2]}]})"), "timers.time: not a number (slot 0)", true},
        {Outpost(R"("world": {"variables": [{"value": "0xZZ"}]})"), "variables.value: not a number (slot 0)", true},
        {Outpost(R"("world": {"timers": [{"time": 1, "mode": [1, 2, 3]}]})"),
         "mode: not an array of at most 2 (slot 0)", true},
        {Outpost(R"("world": {"cars": [{"pos": [1, 2]}]})"), "cars.pos: not an array of 3 (slot 0)", true},
        {Outpost(R"("world": {"cars": [{"pos": [1, 2, true], "health": 1}]})"), "cars.pos: not a number (slot 0)",
         true},
        {Outpost(R"("world": {"cars": [{"pos": [1, 2, 3]}]})"), "cars.health: not a number (slot 0)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<u8> file;
        // Set beforehand so that the check below shows a failed read clearing the note, not merely
        // leaving it alone.
        extras_.importedFrom[0] = 'x';
        EXPECT_EQ(FromText(c.text, KindOf(c.outpost ? Kind::Outpost : Kind::Zolt), &file, &extras_), c.message);
        // A failed read must not leave kept trees behind, whatever it had read before it stopped.
        for (const JsonNode* k : extras_.kept)
            EXPECT_EQ(k, nullptr);
        EXPECT_STREQ(extras_.importedFrom, "");
    }
}

TEST_F(SaveText, EdgesOfTheTextRead)
{
    const PortSaveKind* zolt = KindOf(Kind::Zolt);
    std::vector<u8> file;
    // No slots is a valid save; absent volumes are full.
    ASSERT_EQ(FromText(Zolt("{}", "[]"), zolt, &file), "");
    auto expect = SaveWriter::Empty(Kind::Zolt);
    // Absent volumes become 100 instead of 0, so a text without them doesn't read as a muted game.
    expect->settings.audio = AudioSettings{100, 100, 0, 0};
    EXPECT_EQ(file, SaveWriter::Bytes(*expect));
    // The handling byte of older texts; "handling" wins over it.
    ASSERT_EQ(FromText(Zolt(R"({"audio_unused": 2})", "[]"), zolt, &file), "");
    // Byte 19 of the file is where the handling value lands, under either name.
    EXPECT_EQ(file[19], 2);
    ASSERT_EQ(FromText(Zolt(R"({"handling": 0, "audio_unused": 2})", "[]"), zolt, &file), "");
    // The zero counts because the member is there; it is not taken for a missing one that the
    // older name may fill in.
    EXPECT_EQ(file[19], 0);
    // A name of 11 bytes has no terminator and no name_bytes; stray bytes after a short one come back.
    auto names = SaveWriter::Empty(Kind::Zolt);
    // Eleven letters fill the field to its end, which leaves no room for a terminator.
    SaveWriter::Label(names.get(), 0, "ELEVENBYTES");
    SaveWriter::Label(names.get(), 1, "ABC");
    // Puts three bytes behind the terminator of "ABC". As hex the field is 414243, 00, 01797a and
    // four zero bytes, eleven in all, and a plain string would lose what follows the first zero.
    memcpy(names->settings.slots[1].name + 4, "\x01yz", 3);
    const std::string text = ToText(SaveWriter::Bytes(*names), zolt);
    // The pattern runs from the name straight to the date, so it fails if a name_bytes member
    // stands between them.
    EXPECT_NE(text.find("\"name\": \"ELEVENBYTES\",\n      \"date\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"name\": \"ABC\",\n      \"name_bytes\": \"4142430001797a00000000\""), std::string::npos)
        << text;
    ASSERT_EQ(FromText(text, zolt, &file), "");
    EXPECT_EQ(file, SaveWriter::Bytes(*names));
    // A slot with only a label is written; a slot of zeros is not, unless it keeps something.
    EXPECT_NE(text.find("\"slot\": 1,"), std::string::npos);
    EXPECT_EQ(text.find("\"slot\": 2,"), std::string::npos);
    // An empty object is enough to have the slot written. It belongs to extras_ from here on and
    // is freed in TearDown.
    extras_.kept[2] = Json_NewObject();
    EXPECT_NE(ToText(SaveWriter::Bytes(*names), zolt, &extras_).find("\"slot\": 2,"), std::string::npos);
}

TEST_F(SaveText, FloatsThatAreNoNumbersKeepTheirBits)
{
    const PortSaveKind* outpost = KindOf(Kind::Outpost);
    auto save = SaveWriter::Full(Kind::Outpost);
    const std::string text = ToText(SaveWriter::Bytes(*save), outpost);
    // 0x7F800000 is infinity and 0x7FC01234 a NaN with extra bits. JSON has no number for either,
    // so their bits are written as a hex string.
    EXPECT_NE(text.find(R"({"time": "0x7F800000", "mode": [4, 200]})"), std::string::npos);
    EXPECT_NE(text.find(R"({"value": "0x7FC01234", "mode": [251, 1]})"), std::string::npos);
    // Hand-written: lower-case digits and a short form give the same bits.
    std::vector<u8> file;
    // The hex string is a bit pattern, not a value: "0x1" sets the lowest bit and doesn't mean
    // 1.0. The plain number 1e39 is beyond the largest float, about 3.4e38, and becomes infinity.
    ASSERT_EQ(FromText(Outpost(R"("world": {"timers": [{"time": "0x7fc01234"}, {"time": "0x1"}, {"time": 1e39}]})"),
                       outpost, &file),
              "");
    u32 bits[3];
    // Compared as integers, because a NaN is not equal even to itself.
    memcpy(bits, &file[SAVE_GAME_DATA_OFFSET + offsetof(GOutpostGameData, timerTime)], sizeof bits);
    EXPECT_EQ(bits[0], 0x7FC01234u);
    EXPECT_EQ(bits[1], 1u);
    EXPECT_EQ(bits[2], 0x7F800000u);
}

// Unlocks past the retail entries and car numbers by id, with the real registry.
TEST_F(SaveText, IdsNothingKnowsAndRegisteredEntriesSurviveRoundTrips)
{
    const PortSaveKind* zolt = KindOf(Kind::Zolt);
    const u32 modCar = u32(Port_ContentRegister(PORT_CONTENT_CAR, "uid://mod-car", 1, 0));
    // The retail cars take 0 to 32, so the first one registered gets 33.
    ASSERT_EQ(modCar, 33u);
    const std::string text = Zolt("{}", Slot0(R"("valid": true, "name": "MODS",
        "cars": {"base://FK_Cars/car_2": true, "uid://mod-car": {"unlocked": true, "value": 3, "inactive": true},
                 "uid://gone": 2},
        "items": {"base://mcp/item/12": {"unlocked": true}},
        "vehicle": "uid://elsewhere", "item": "base://mcp/item/4")"));
    std::vector<u8> file;
    ASSERT_EQ(FromText(text, zolt, &file, &extras_), "");
    FennRacerGameData d;
    memcpy(&d, &file[SAVE_GAME_DATA_OFFSET], sizeof d);
    EXPECT_EQ(d.cars[2], 1);
    // The bytes can't hold an unknown id, so they say -1 and the id itself is kept under "refs".
    EXPECT_EQ(d.vehicle, -1);
    EXPECT_EQ(d.item, 4);
    ASSERT_NE(extras_.kept[0], nullptr);
    EXPECT_EQ(Json_GetString(Json_Get(extras_.kept[0], "refs"), "vehicle", ""), std::string("uid://elsewhere"));
    // The registry sees the kept unlock of its car.
    Port_ContentLoadKept(extras_.kept[0]);
    EXPECT_EQ(Port_ContentUnlocked(PORT_CONTENT_CAR, modCar), 3);

    // Written back as read, "inactive" recomputed: the registered car is known, the others are not.
    const std::string known = ToText(file, zolt, &extras_);
    // The text read in said "inactive" for this car, but the flag is gone because the registry
    // knows the id now.
    EXPECT_NE(known.find(R"("uid://mod-car": {"unlocked": true, "value": 3},)"), std::string::npos) << known;
    // The bare 2 comes back in the full form, and the entry is marked because nothing has
    // registered its id.
    EXPECT_NE(known.find(R"("uid://gone": {"unlocked": true, "value": 2, "inactive": true})"), std::string::npos);
    EXPECT_NE(known.find(R"("base://mcp/item/12": {"unlocked": true, "inactive": true})"), std::string::npos);
    EXPECT_NE(known.find(R"("vehicle": "uid://elsewhere",)"), std::string::npos);
    EXPECT_NE(known.find(R"("item": "base://mcp/item/4")"), std::string::npos);

    // Its mod gone, the car's unlock is kept as inactive, and comes back whole with it.
    Port_ContentReset();
    const std::string gone = ToText(file, zolt, &extras_);
    EXPECT_NE(gone.find(R"("uid://mod-car": {"unlocked": true, "value": 3, "inactive": true},)"), std::string::npos);
    // Read into the same record: the trees it held go first (the leak checker watches).
    std::vector<u8> back;
    ASSERT_EQ(FromText(gone, zolt, &back, &extras_), "");
    EXPECT_EQ(back, file);
    // Reading the inactive form and writing it again changes nothing, so any number of runs
    // without the mod lose nothing.
    EXPECT_EQ(ToText(back, zolt, &extras_), gone);
    Port_ContentRegister(PORT_CONTENT_CAR, "uid://mod-car", 1, 0);
    // Registering the id again is enough to get the earlier text back; the value 3 came through
    // the kept members, not through the registry.
    EXPECT_EQ(ToText(back, zolt, &extras_), known);
}

} // namespace
