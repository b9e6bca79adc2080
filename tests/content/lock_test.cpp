// The content numbers file: numbering, renumbering and leaving out, what is
// registered from it, the text written back and when it is written, and
// writes that fail or are cut short.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "content_fixtures.h"
#include "fresh_process.h"
#include "jsonc.h"
#include "log_capture.h"
#include "port_content.h"
#include "rename_fault.h"
#include "test_env.h"

namespace {

using ContentFixtures::LockText;

// Every text comparison below starts from this block, byte for byte, and adds "next" and the three
// sections after it. If the writer's opening comment or its spacing changes, this must change with
// it.
const std::string kHead = "{\n"
                          "  // ZOLT-SDL content numbers (the README's \"Where the game keeps its files\"). The game assigns a number to each\n"
                          "  // entry without one and writes this file back; an entry keeps its number for good (\"active\":\n"
                          "  // false keeps it for content that's away), and \"next\" never goes down, so numbers aren't reused.\n"
                          "  \"format_version\": 1,\n";

// Keeps the bytes exactly as they are on the disk, so a comparison also sees line breaks and the
// end of the file.
std::string Slurp(const std::string& path)
{
    const std::vector<uint8_t> b = TestEnv::ReadFile(path);
    return std::string(b.begin(), b.end());
}

class Lock : public ::testing::Test {
protected:
    // The file where the game keeps it: in the preference folder.
    void SetUp() override
    {
        // The numbers live in state shared by the whole process. Expected counts such as 41 hold
        // only when a test starts with the base content alone.
        Port_ContentReset();
        path_ = std::string(getenv("ZOLT_PREF_DIR")) + "/ids.lock";
    }
    void TearDown() override
    {
        Port_ContentReset();
        // remove_all takes a missing path without complaint and removes a folder too; one test
        // puts a folder where the temporary file goes.
        std::filesystem::remove_all(path_);
        std::filesystem::remove_all(path_ + ".tmp");
    }

    // Writes the text as the file and loads it; the content lines logged, with the path as "P".
    s32 Load(const std::string& text)
    {
        TestEnv::WriteFile(path_, text.data(), text.size());
        return LoadAgain();
    }
    // Loads whatever is on the disk and doesn't reset the registered content first, so a test that
    // plays the next start calls Port_ContentReset itself. The answer counts the entries
    // registered with data; it is 0 with no file and -1 when the file can't be used.
    s32 LoadAgain()
    {
        // The capture begins just before the load, so lines_ holds what this one load logged and
        // nothing from an earlier one.
        TestEnv::LogCapture log;
        const s32 n = Port_ContentLoadLock(path_.c_str());
        lines_.clear();
        for (const auto& l : log.Lines()) {
            std::string t = l.text;
            // Replaces each occurrence, not just the first, so the expected lines don't depend on
            // where the preference folder is.
            for (size_t at; (at = t.find(path_)) != std::string::npos;)
                t.replace(at, path_.size(), "P");
            // A search from the end that may only match at 0 is a test for a prefix. Lines that
            // don't come from the content code are dropped.
            if (t.rfind("content: ", 0) == 0)
                lines_.push_back(t);
        }
        return n;
    }
    std::string Text() const { return Slurp(path_); }
    // Gives -1 for an id that isn't registered. Since 0 is a valid number, the wider signed type
    // keeps the two answers apart.
    static s64 Number(s32 kind, const char* id)
    {
        u32 i;
        return Port_ContentIndexOf(kind, id, &i) ? s64(i) : -1;
    }

    std::string path_;
    std::vector<std::string> lines_;
};

TEST_F(Lock, EntriesWithoutANumberGetTheNextAndTheFileIsWrittenBack)
{
    // The entry has no number and "next" for cars is 40, so it takes 40 and "next" is written as
    // 41, although 33 to 39 are free.
    EXPECT_EQ(Load(LockText("next-40")), 1);
    EXPECT_EQ(lines_, std::vector<std::string>{"content: P: cars uid://a is number 40"});
    EXPECT_EQ(Number(0, "uid://a"), 40);
    // The alias names base car 3, so number 40 uses that car's data.
    EXPECT_EQ(Port_ContentDataOf(0, 40), 3);
    // The count is the highest number plus one, not the number of cars that exist: 33 base cars (0
    // to 32), placeholders from 33 to 39, and the new one at 40.
    EXPECT_EQ(Port_ContentCount(0), 41u);
    EXPECT_EQ(Port_ContentReserved(0, 33), 1) << "below it, placeholders";
    EXPECT_EQ(Text(), kHead + "  \"next\": {\"cars\": 41, \"tracks\": 57, \"items\": 12},\n"
                              "  \"cars\": {\n"
                              "    \"uid://a\": {\n"
                              "      \"number\": 40,\n"
                              "      \"alias\": \"base://FK_Cars/car_3\"\n"
                              "    }\n"
                              "  },\n"
                              "  \"tracks\": {},\n"
                              "  \"items\": {}\n"
                              "}\n");
    // The temporary file becomes the content file by a rename, so none is left after a write that
    // worked.
    EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));

    // Read again on the next start: the same numbers, nothing logged, nothing written.
    const std::string written = Text();
    // Forgets the numbers in memory, so the second load can take them only from the file.
    Port_ContentReset();
    EXPECT_EQ(LoadAgain(), 1);
    EXPECT_TRUE(lines_.empty());
    EXPECT_EQ(Number(0, "uid://a"), 40);
    EXPECT_EQ(Text(), written);
}

// A number can't stand if it is taken by another entry, belongs to base content (below 33 for
// cars) or is past the last one allowed, 4128. The entry isn't lost: it goes on to get a number
// from "next", and the corrected file must then load without a word.
TEST_F(Lock, NumbersThatCannotStandAreGivenNewOnes)
{
    struct Case {
        const char* text;
        s32 answer;
        std::vector<std::string> lines;
        std::vector<std::pair<const char*, s64>> numbers; // car ids and their numbers
        const char* next;                                  // "next" as written
    };
    const Case cases[] = {
        {"two-35", 3,
         {"content: P: uid://second: number 35 is taken; it gets a new one", "content: P: cars uid://third is number 36",
          "content: P: cars uid://second is number 37"},
         {{"uid://first", 35}, {"uid://third", 36}, {"uid://second", 37}},
         "\"next\": {\"cars\": 38, \"tracks\": 57, \"items\": 12}"},
        {"bad-numbers", 2,
         {"content: P: next cars -5: past 4129; the next past the numbers instead",
          "content: P: uid://high: number 4200 is past 4128; it gets a new one",
          "content: P: uid://low: number 10 is base content's; it gets a new one",
          "content: P: cars uid://high is number 33", "content: P: cars uid://low is number 34"},
         {{"uid://high", 33}, {"uid://low", 34}},
         "\"next\": {\"cars\": 35, \"tracks\": 57, \"items\": 12}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Port_ContentReset();
        EXPECT_EQ(Load(LockText(c.text)), c.answer);
        EXPECT_EQ(lines_, c.lines);
        for (const auto& [id, number] : c.numbers)
            EXPECT_EQ(Number(0, id), number) << id;
        EXPECT_NE(Text().find(c.next), std::string::npos) << Text();
        const std::string written = Text();
        Port_ContentReset();
        EXPECT_EQ(LoadAgain(), c.answer);
        // The message after << is evaluated only when the check fails, so lines_[0] isn't read
        // while the list is empty.
        EXPECT_TRUE(lines_.empty()) << lines_[0];
        EXPECT_EQ(Text(), written);
    }
}

TEST_F(Lock, InactiveAndDatalessEntriesHoldTheirNumbersAsPlaceholders)
{
    // Four entries hold 33 to 36: two are registered, and two only keep their place. The answer
    // counts the first two.
    const std::string text = LockText("inactive");
    EXPECT_EQ(Load(text), 2);
    EXPECT_TRUE(lines_.empty());
    EXPECT_EQ(Text(), text) << "complete: left as it was";
    EXPECT_EQ(Number(0, "uid://one"), 33);
    EXPECT_EQ(Port_ContentUnlocked(0, 33), 1) << "\"unlocked\": true is its default";
    EXPECT_EQ(Number(0, "uid://two"), 34);
    EXPECT_STREQ(Port_ContentDataLink(0, 34), "proto://2");
    EXPECT_EQ(Number(0, "uid://away"), -1);
    // 33 base cars plus all four entries, because a placeholder takes up its number like any
    // other.
    EXPECT_EQ(Port_ContentCount(0), 37u);
    // For a placeholder, unlocking has no effect and Port_ContentLook answers 2, where a
    // registered entry answers 1.
    for (u32 i : {35u, 36u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Port_ContentReserved(0, i), 1);
        Port_ContentSetUnlocked(0, i, 1);
        EXPECT_EQ(Port_ContentUnlocked(0, i), 0);
        EXPECT_EQ(Port_ContentLook(0, i, nullptr, nullptr, nullptr), 2);
    }

    Port_ContentReset();
    EXPECT_EQ(Load(LockText("bad-ids")), 1);
    EXPECT_EQ(lines_, (std::vector<std::string>{
                          "content: P: base://mcp/track/3: not a uid:// id; left out",
                          "content: P: uid://t: no base entry uid://other to use the data of",
                          "content: P: tracks uid://t is number 57",
                          "content: P: uid://i: no base entry base://mcp/item/03 to use the data of",
                      }));
    EXPECT_EQ(Port_ContentReserved(1, 57), 1) << "neither alias nor data";
    EXPECT_EQ(Port_ContentReserved(2, 12), 1);
    EXPECT_EQ(Number(2, "uid://j"), 13);
    // Starts as something other than null, so the check below shows that Port_ContentLook cleared
    // it. The file keeps the "name": 7 that was read as absent.
    const char* name = "x";
    EXPECT_EQ(Port_ContentLook(2, 13, &name, nullptr, nullptr), 1);
    EXPECT_EQ(name, nullptr) << "a member of the wrong type counts as absent";
    // The base id and the repeated one leave the file; the bad aliases stay as they were.
    EXPECT_EQ(Text(), kHead + "  \"next\": {\"cars\": 33, \"tracks\": 58, \"items\": 14},\n"
                              "  \"cars\": {},\n"
                              "  \"tracks\": {\n"
                              "    \"uid://t\": {\n"
                              "      \"number\": 57,\n"
                              "      \"alias\": \"uid://other\"\n"
                              "    }\n"
                              "  },\n"
                              "  \"items\": {\n"
                              "    \"uid://i\": {\n"
                              "      \"number\": 12,\n"
                              "      \"alias\": \"base://mcp/item/03\"\n"
                              "    },\n"
                              "    \"uid://j\": {\n"
                              "      \"number\": 13,\n"
                              "      \"alias\": \"base://mcp/item/4\",\n"
                              "      \"name\": 7\n"
                              "    }\n"
                              "  }\n"
                              "}\n");
}

TEST_F(Lock, OtherWritersMembersAreCarriedAfterTheNumberInFileOrder)
{
    // A file with nothing to add or correct must come back byte for byte, members the game doesn't
    // use included.
    const std::string complete = LockText("complete");
    EXPECT_EQ(Load(complete), 3);
    EXPECT_TRUE(lines_.empty());
    EXPECT_EQ(Text(), complete);
    EXPECT_STREQ(Port_ContentWorld(1, 57), "levels/dunes");

    // The same file with a "next" that is one short is written back whole, as it
    // was; so is one on a line, its entries out of order and "number" anywhere.
    std::string behind = complete;
    behind.replace(behind.find("\"cars\": 35"), 10, "\"cars\": 34");
    const std::string moved = R"({"format_version": 1, "next": {"cars": 34, "tracks": 58, "items": 12}, "cars": {
"uid://p": {"source": {"disc": "proto", "car": [2, 0.5]}, "number": 34, "data": "proto://car/2"},
"uid://m": {"alias": "base://FK_Cars/car_4", "mod": "dunes", "number": 33, "name": "Dune Buggy", "number": 3}},
"tracks": {"uid://t": {"number": 57, "alias": "base://mcp/track/12", "world": "levels/dunes"}}})";
    for (const std::string& text : {behind, moved}) {
        Port_ContentReset();
        EXPECT_EQ(Load(text), 3);
        EXPECT_TRUE(lines_.empty());
        EXPECT_EQ(Text(), complete) << text;
    }
}

TEST_F(Lock, FilesThatAreNotAnObjectAreLeftAlone)
{
    // Writing back would destroy text that someone may only have mistyped, so the loader answers
    // -1, logs one line and registers nothing: the count stays at the 33 base cars.
    for (const char* name : {"not-json", "array"}) {
        SCOPED_TRACE(name);
        const std::string text = LockText(name);
        EXPECT_EQ(Load(text), -1);
        ASSERT_EQ(lines_.size(), 1u);
        EXPECT_EQ(lines_[0].rfind("content: P: ", 0), 0u) << lines_[0];
        EXPECT_NE(lines_[0].find("; no entries from it (the file is left as it is)"), std::string::npos) << lines_[0];
        EXPECT_EQ(Text(), text);
        EXPECT_EQ(Port_ContentCount(0), 33u);
    }
    // lines_ is still that of the last pass, the array. Its reason is fixed wording, while the
    // reason for text that doesn't parse is checked above only at its start and end.
    EXPECT_EQ(lines_[0], "content: P: not an object; no entries from it (the file is left as it is)");

    // With no file there is nothing to number, so none is created and the answer is 0, not -1. A
    // null path gives 0 as well.
    std::filesystem::remove(path_);
    EXPECT_EQ(LoadAgain(), 0);
    EXPECT_TRUE(lines_.empty());
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_EQ(Port_ContentLoadLock(nullptr), 0);
}

TEST_F(Lock, FiveThousandNewCarsFillTheNumbersAndTheRestWait)
{
    // The numbers 33 to 4128 make 4096 places, so cars 0 to 4095 get one and the last 904 don't.
    EXPECT_EQ(Load(ContentFixtures::NewCars(5000)), 4096);
    EXPECT_EQ(Port_ContentCount(0), 33u + 4096);
    EXPECT_EQ(Number(0, "uid://car-0"), 33);
    EXPECT_EQ(Number(0, "uid://car-4095"), 4128);
    EXPECT_EQ(Number(0, "uid://car-4096"), -1);
    // One line for each car, whether it got a number (4096) or was left out (904).
    ASSERT_EQ(lines_.size(), 5000u);
    EXPECT_EQ(lines_[4095], "content: P: cars uid://car-4095 is number 4128");
    EXPECT_EQ(lines_[4096], "content: P: uid://car-4096: no number left below 4129; left out");

    // The cars that found no number come first, with -1, then the rest by number.
    auto entry = [](int car, int number) {
        return "    \"uid://car-" + std::to_string(car) + "\": {\n      \"number\": " + std::to_string(number) +
               ",\n      \"alias\": \"base://FK_Cars/car_1\"\n    }";
    };
    std::string expected = kHead + "  \"next\": {\"cars\": 4129, \"tracks\": 57, \"items\": 12},\n  \"cars\": {\n";
    // Each of these takes a comma, since the numbered cars always follow; only car 4095 closes the
    // section without one.
    for (int car = 4096; car < 5000; car++)
        expected += entry(car, -1) + ",\n";
    for (int car = 0; car < 4096; car++)
        expected += entry(car, 33 + car) + (car < 4095 ? ",\n" : "\n");
    expected += "  },\n  \"tracks\": {},\n  \"items\": {}\n}\n";
    EXPECT_EQ(Text(), expected);

    Port_ContentReset();
    // The cars written with -1 ask for a number again, find none and are logged again, 5000 - 4096
    // = 904 lines. The text must come out the same, or the file would change at every start.
    EXPECT_EQ(LoadAgain(), 4096);
    EXPECT_EQ(lines_.size(), 904u) << "only the waiting cars are told again";
    EXPECT_EQ(Number(0, "uid://car-4095"), 4128);
    EXPECT_EQ(Text(), expected);
}

TEST_F(Lock, AFileThatCannotBeWrittenStaysAsItWasAndTheNumbersStand)
{
    // A folder where the temporary file would go.
    std::filesystem::create_directory(path_ + ".tmp");
    const std::string text = LockText("next-40");
    EXPECT_EQ(Load(text), 1);
    // The line about the number comes first and the failure last, because the numbers are given
    // out before the file is written.
    EXPECT_EQ(lines_.back(), "content: P can't be written");
    // The number is good for this run even though the file doesn't hold it.
    EXPECT_EQ(Number(0, "uid://a"), 40);
    EXPECT_EQ(Text(), text);
    EXPECT_TRUE(std::filesystem::is_directory(path_ + ".tmp")) << "what was there is not ours to remove";
}

// The process ends after the new text is on the disk and before it replaces
// the file: the file is as it was, and the next start gives the same numbers.
TEST_F(Lock, ARunCutShortBeforeTheReplaceLeavesTheFileAndNumbersAlike)
{
    const std::string text = LockText("two-35");
    TestEnv::WriteFile(path_, text.data(), text.size());
    // The function given to RunFresh captures nothing, so the path reaches the other process
    // through an environment variable.
    const TestEnv::FreshRun cut = TestEnv::RunFresh("cut", {"ZOLT_IDS_LOCK=" + path_}, [] {
        // The run ends at the move: the new text is on the disk, the old file still in place.
        RenameFault::Set([](const char*, const char* to) {
            // Only the move onto ids.lock ends the run; a rename to another name returns false
            // from here.
            if (!RenameFault::EndsWith(to, "ids.lock"))
                return false;
            // Printed from inside the rename, so these are the numbers the run already held in
            // memory before the file was replaced. A missing id prints 0, which can't match the
            // numbers expected below.
            for (const char* id : {"uid://first", "uid://second", "uid://third"}) {
                u32 i = 0;
                printf("%s=%u\n", id, Port_ContentIndexOf(0, id, &i) ? i : 0u);
            }
            // _exit doesn't flush stdio, so without this the printed numbers could be lost.
            fflush(stdout);
            _exit(0);
        });
        Port_ContentReset();
        Port_ContentLoadLock(getenv("ZOLT_IDS_LOCK"));
        // Reached only if the load returns without moving anything onto ids.lock.
        ADD_FAILURE() << "the file was written through";
    });
    ASSERT_TRUE(cut.ran);
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(Text(), text);
    EXPECT_TRUE(std::filesystem::exists(path_ + ".tmp"));

    // SetUp left this process with base content only, so the numbers come from the old file alone.
    // The temporary file left by the cut run must not get in the way: it is gone after this load,
    // and the new text is in place.
    EXPECT_EQ(LoadAgain(), 3);
    std::string numbers;
    for (const char* id : {"uid://first", "uid://second", "uid://third"})
        numbers += std::string(id) + "=" + std::to_string(Number(0, id)) + "\n";
    // Same layout as the printf in the cut run, so one comparison checks the three ids and their
    // numbers.
    EXPECT_EQ(cut.out, numbers);
    EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
    EXPECT_NE(Text(), text);
}

} // namespace
