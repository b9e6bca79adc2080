// The JSON save store in a preference folder of its own: backups, unchanged
// texts, damaged and hand-edited texts, the card's save copied in once, peeks,
// kept members following their slots, imports and deletes.
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "jsonc.h"
#include "log_capture.h"
#include "saves_fixture.h"

namespace {

// Swaps the first match only. A `from` that isn't there fails the test through EXPECT_NE and gives
// the text back unchanged, so a test can't pass on an edit that never took place.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // EXPECT_NE doesn't stop the function, so this guard is still needed: replace() at npos would
    // throw std::out_of_range.
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The text without its closing sha256 line.
std::string Unclosed(const std::string& text) { return text.substr(0, text.rfind("// sha256: ")); }

// Variant(n) shows up in the text as difficulty n, which lets the test tell the texts apart. Seven
// writes, 0 to 6, leave six files: the current text and five backups, with Variant(0) rotated out.
TEST_F(SaveStore, WritesKeepFiveBackupsAndAnUnchangedTextWritesNothing)
{
    TestEnv::LogCapture log;
    for (int n = 0; n < 7; n++)
        ASSERT_TRUE(Write(Variant(n)));
    EXPECT_EQ(log.Count("saves: wrote default/zolt.json"), 7);
    EXPECT_EQ(Files(), (std::vector<std::string>{"zolt.1.json", "zolt.2.json", "zolt.3.json", "zolt.4.json",
                                                 "zolt.5.json", "zolt.json"}));
    EXPECT_EQ(Read(), Variant(6));
    // Backup k holds the text of k writes ago; the first text is gone.
    for (int k = 1; k <= 5; k++) {
        const std::string name = "zolt." + std::to_string(k) + ".json";
        // With 6 as the current text, backup 1 must hold difficulty 5 and backup 5 must hold
        // difficulty 1. The comma in the pattern ends the number, so 1 can't match a longer one
        // such as 10.
        EXPECT_NE(Text(name).find("\"difficulty\": " + std::to_string(6 - k) + ","), std::string::npos) << name;
        EXPECT_EQ(ShaOf(Text(name)), Sha::Good) << name;
    }
    EXPECT_EQ(ShaOf(Text("zolt.json")), Sha::Good);

    const std::string before = Text("zolt.json"), backup = Text("zolt.1.json");
    // The bytes alone can't show a rewrite with the same text, so the file's time is compared too.
    const auto stamp = std::filesystem::last_write_time(dir_ + "zolt.json");
    // An unchanged save still counts as a success for the caller, though no file is touched.
    ASSERT_TRUE(Write(Variant(6)));
    EXPECT_EQ(std::filesystem::last_write_time(dir_ + "zolt.json"), stamp);
    EXPECT_EQ(Text("zolt.json"), before);
    // A rotation here would have put Variant(6) in place of Variant(5) in the first backup and
    // pushed the older ones towards the end.
    EXPECT_EQ(Text("zolt.1.json"), backup);
    EXPECT_EQ(Files().size(), 6u);
}

TEST_F(SaveStore, ATextEditedWithItsShaLineReadsAsDamagedAndIsSetAsideNeverOverwritten)
{
    ASSERT_TRUE(Write(Variant(1)));
    ASSERT_TRUE(Write(Variant(2)));
    const std::string backup = Text("zolt.1.json");
    // The sha256 line stays as it was while the data under it changes, so the two no longer agree.
    const std::string edited = Replaced(Text("zolt.json"), "\"difficulty\": 2,", "\"difficulty\": 3,");
    Put("zolt.json", edited);
    TestEnv::LogCapture log;
    // Variant(3) would parse, but the failed hash rules it out and the read falls back to the
    // newest backup, Variant(1).
    EXPECT_EQ(Read(), Variant(1));
    EXPECT_EQ(log.Count("saves: zolt.json fails its sha256 (damaged, or edited without deleting the sha256 line); "
                        "loaded the backup zolt.1.json"),
              1);
    EXPECT_EQ(Read(), Variant(1)); // unchanged files are not read again
    // Still one after two reads: the second one got its answer without going through the fallback
    // again.
    EXPECT_EQ(log.Count("loaded the backup"), 1);

    // The next write moves the edited text aside and leaves the backups as they were.
    ASSERT_TRUE(Write(Variant(4)));
    EXPECT_EQ(log.Count("saves: zolt.json fails its sha256 (damaged, or edited without deleting the sha256 line); "
                        "moved to zolt.damaged.json"),
              1);
    // There is no zolt.2.json: the damaged text was not rotated in as a backup, which would have
    // pushed the good Variant(1) one place on.
    EXPECT_EQ(Files(), (std::vector<std::string>{"zolt.1.json", "zolt.damaged.json", "zolt.json"}));
    EXPECT_EQ(Text("zolt.damaged.json"), edited);
    EXPECT_EQ(Read(), Variant(4));

    // A second damaged text does not replace the first.
    const std::string second = Replaced(Text("zolt.json"), "\"difficulty\": 4,", "\"difficulty\": 5,");
    // The damaged text now in place comes from Variant(4), so it differs from the one set aside
    // before and the two can be told apart afterwards.
    Put("zolt.json", second);
    ASSERT_TRUE(Write(Variant(6)));
    // The older damaged text gives up the plain name and gets a number; the newer one then takes
    // zolt.damaged.json. Both survive the write.
    EXPECT_EQ(log.Count("saves: zolt.damaged.json kept as zolt.damaged.2.json"), 1);
    EXPECT_EQ(Text("zolt.damaged.2.json"), edited);
    EXPECT_EQ(Text("zolt.damaged.json"), second);
    EXPECT_EQ(Text("zolt.1.json"), backup);
    // The four are zolt.json, zolt.1.json and the two damaged texts.
    EXPECT_EQ(Files().size(), 4u);

    // With no good text left the save reads as absent, and every file stays.
    Put("zolt.json", "{");
    Put("zolt.1.json", "");
    // Drops the lines of the earlier reads, so the counts below belong to this read alone.
    log.Clear();
    EXPECT_TRUE(Read().empty());
    // The patterns stop before the JSON parser's own wording, so the test doesn't depend on it.
    EXPECT_EQ(log.Count("saves: no good zolt save in default (the save doesn't parse: line 1: "), 1);
    EXPECT_EQ(log.Count("saves:   backup 1 doesn't parse: "), 1);
    std::vector<u8> file(SAVE_FK_SIZE);
    char what[160];
    // The peek tells three results apart: 1 for a save, 0 for none and -1 for one that can't be
    // used. Here files exist but none is good, so it must not answer 0 like an empty folder.
    EXPECT_EQ(Port_SavesPeek("zolt", file.data(), u32(file.size()), what, sizeof what), -1);
    EXPECT_STREQ(what, "saves/default/zolt.json is damaged and has no good backup");
    EXPECT_EQ(Files().size(), 4u);
}

TEST_F(SaveStore, ATextEditedWithoutItsShaLineIsReadAndBecomesTheNextBackup)
{
    ASSERT_TRUE(Write(Variant(1)));
    ASSERT_TRUE(Write(Variant(2)));
    // Unclosed cuts from the last "// sha256: " to the end before the edit is made. Without that
    // line there is no hash for the changed data to fail.
    const std::string edited = Replaced(Unclosed(Text("zolt.json")), "\"difficulty\": 2,", "\"difficulty\": 7,");
    Put("zolt.json", edited);
    TestEnv::LogCapture log;
    EXPECT_EQ(Read(), Variant(7));
    EXPECT_EQ(log.Count("saves: zolt.json has no sha256 line: read as edited by hand"), 1);
    ASSERT_TRUE(Write(Variant(8)));
    // The edited text is rotated byte for byte, with no sha256 line added, and Variant(1) moves on
    // from backup 1 to backup 2.
    EXPECT_EQ(Text("zolt.1.json"), edited);
    EXPECT_NE(Text("zolt.2.json").find("\"difficulty\": 1,"), std::string::npos);
}

TEST_F(SaveStore, TheTestSwitchLeavesTheOldTextCurrent)
{
    ASSERT_TRUE(Write(Variant(1)));
    const std::string before = Text("zolt.json");
    // Stops the write between its two steps: the new text is in zolt.json.tmp, but zolt.json has
    // not been replaced yet. This stands in for a run that ends at that point.
    Port_SavesTestFailAfterTemp(1);
    TestEnv::LogCapture log;
    EXPECT_FALSE(Write(Variant(2)));
    EXPECT_EQ(log.Count("saves: test: the write stops after zolt.json.tmp"), 1);
    EXPECT_EQ(Text("zolt.json"), before);
    // The temporary file already holds the new data, so the read below also shows that a leftover
    // zolt.json.tmp is not taken for the save.
    EXPECT_NE(Text("zolt.json.tmp").find("\"difficulty\": 2,"), std::string::npos);
    EXPECT_EQ(Read(), Variant(1));
}

TEST_F(SaveStore, TheCardsSaveIsCopiedInOnce)
{
    auto card = SaveWriter::Full(SaveWriter::Kind::Zolt);
    ASSERT_TRUE(SaveWriter::WriteCardSave(pref_, *card));
    // The save's bare bytes, to compare with what the store returns; the card file wraps them in a
    // block, as CardBlock builds it further down.
    const std::vector<u8> cardSave = SaveWriter::Bytes(*card);
    std::vector<u8> file(SAVE_FK_SIZE);
    char what[160];
    // A peek reads the card without writing anything.
    EXPECT_EQ(Port_SavesPeek("zolt", file.data(), u32(file.size()), what, sizeof what), 1);
    EXPECT_STREQ(what, "memcardA/zolt.sav (imported first)");
    EXPECT_EQ(file, cardSave);
    EXPECT_TRUE(Files().empty());

    TestEnv::LogCapture log;
    // Asking whether the save exists is what triggers the import, unlike the peek before it.
    EXPECT_TRUE(Port_SavesExists("zolt"));
    EXPECT_EQ(log.Count("saves: imported memcardA/zolt.sav into saves/default/zolt.json (the original is kept)"), 1);
    EXPECT_EQ(Files(), (std::vector<std::string>{"zolt.imported", "zolt.json"}));
    EXPECT_EQ(Text("zolt.imported"), "memcardA/zolt.sav\n");
    // The pattern runs on into the next line, so it also fixes the place of imported_from directly
    // before the settings.
    EXPECT_NE(Text("zolt.json").find("\"imported_from\": \"memcardA/zolt.sav\",\n  \"settings\""), std::string::npos);
    EXPECT_EQ(Read(), cardSave);
    EXPECT_EQ(Port_SavesPeek("zolt", file.data(), u32(file.size()), what, sizeof what), 1);
    EXPECT_STREQ(what, "saves/default/zolt.json");
    // The import copies: the card's file must still hold the same block afterwards.
    EXPECT_EQ(TestEnv::ReadFile(pref_ + "/memcardA/zolt.sav"), SaveWriter::CardBlock(cardSave));

    // Deleted, the save stays deleted in later runs while the marker is there.
    EXPECT_TRUE(Port_SavesDelete("zolt"));
    // The single file is zolt.json. The marker zolt.imported is not counted and stays behind, and
    // that is what keeps the card's save from returning.
    EXPECT_EQ(log.Count("saves: deleted zolt (1 files moved to default/deleted/)"), 1);
    EXPECT_EQ(Files("deleted"), std::vector<std::string>{"zolt.json"});
    EXPECT_FALSE(Port_SavesDelete("zolt"));
    // Makes the store drop what it remembers in this process, so the calls after it behave as in a
    // new run.
    Port_SavesForget();
    EXPECT_FALSE(Port_SavesExists("zolt"));
    EXPECT_TRUE(Read().empty());
    // The card still holds a good save, but with the marker there the peek doesn't offer it
    // either.
    EXPECT_EQ(Port_SavesPeek("zolt", file.data(), u32(file.size()), what, sizeof what), 0);
    EXPECT_STREQ(what, "no save yet");
    // The listing writes a folder with a slash at its end.
    EXPECT_EQ(Files(), (std::vector<std::string>{"deleted/", "zolt.imported"}));

    // Without the marker the next run copies it again.
    std::filesystem::remove(dir_ + "zolt.imported");
    Port_SavesForget();
    EXPECT_TRUE(Port_SavesExists("zolt"));
    // The log was not cleared, so two means the first import and this one.
    EXPECT_EQ(log.Count("saves: imported memcardA/zolt.sav"), 2);
}

TEST_F(SaveStore, ABadCardSaveStaysAsItIs)
{
    auto card = SaveWriter::Full(SaveWriter::Kind::Zolt);
    std::vector<u8> block = SaveWriter::CardBlock(SaveWriter::Bytes(*card));
    // One flipped bit leaves the length right but makes the stored checksum and the data's
    // disagree.
    block[2112 + 8] ^= 1;
    std::filesystem::create_directories(pref_ + "/memcardA");
    ASSERT_TRUE(TestEnv::WriteFile(pref_ + "/memcardA/zolt.sav", block));
    // The first 100 bytes of the block are too few for a save. The file's name is in lower case,
    // while the store is asked for "GlacierOutpost" below.
    ASSERT_TRUE(TestEnv::WriteFile(pref_ + "/memcardA/glacieroutpost.sav", block.data(), 100));
    TestEnv::LogCapture log;
    EXPECT_FALSE(Port_SavesExists("zolt"));
    EXPECT_FALSE(Port_SavesExists("GlacierOutpost"));
    EXPECT_EQ(log.Count("saves: memcardA/zolt.sav not imported: checksum 0x"), 1);
    EXPECT_EQ(log.Count("saves: memcardA/glacieroutpost.sav not imported: too short; it stays as it is"), 1);
    EXPECT_FALSE(Port_SavesExists("zolt")); // tried once a run
    // Three questions but two messages, one for each file: the second question about zolt doesn't
    // read the card again.
    EXPECT_EQ(log.Count("not imported"), 2);
    EXPECT_TRUE(Files().empty());
    // Filled with ones so that the comparison with zeros below proves the peek cleared the buffer
    // when it found no save.
    std::vector<u8> file(SAVE_FK_SIZE, 1);
    char what[160];
    EXPECT_EQ(Port_SavesPeek("zolt", file.data(), u32(file.size()), what, sizeof what), 0);
    EXPECT_STREQ(what, "no save yet");
    EXPECT_EQ(file, std::vector<u8>(SAVE_FK_SIZE));
    // A rejected card save is neither repaired nor moved.
    EXPECT_EQ(TestEnv::ReadFile(pref_ + "/memcardA/zolt.sav"), block);
}

TEST_F(SaveStore, NamesAndSizesOfNoKindAreRefused)
{
    TestEnv::LogCapture log;
    std::vector<u8> file(SAVE_FK_SIZE, 1);
    EXPECT_FALSE(Port_SavesRead("other", file.data(), u32(file.size())));
    EXPECT_EQ(file, std::vector<u8>(SAVE_FK_SIZE));
    // One byte short of SAVE_FK_SIZE, which is 2300: a known name with a wrong size is refused
    // just as an unknown name is.
    EXPECT_FALSE(Port_SavesWrite("zolt", file.data(), 2299));
    EXPECT_EQ(log.Count("saves: other: no such save (2300 bytes)"), 1);
    EXPECT_EQ(log.Count("saves: zolt: no such save (2299 bytes)"), 1);
    EXPECT_FALSE(Port_SavesWriteImported("other", file.data(), u32(file.size()), "x"));
    // The two lines come from the read and the write above, so the refused import returns false
    // without a line of its own.
    EXPECT_EQ(log.Count("no such save"), 2);
    char what[32];
    EXPECT_EQ(Port_SavesPeek("zolt", file.data(), 2301, what, sizeof what), -1);
    EXPECT_STREQ(what, "no such save");
    // The store takes the bare name; a file name with its extension is not a kind.
    EXPECT_FALSE(Port_SavesExists("zolt.json"));
    // Slots run from 0 to 7, so 8 is the first index past the end.
    EXPECT_EQ(Port_SavesKept("zolt", 8), nullptr);
    // Case does not matter: the sibling game's file layer names its file in capitals.
    EXPECT_TRUE(Port_SavesWrite("GlacierOutpost", SaveWriter::Bytes(*SaveWriter::Full(SaveWriter::Kind::Outpost)).data(),
                                u32(SAVE_GOP_SIZE)));
    EXPECT_EQ(Files(), std::vector<std::string>{"glacieroutpost.json"});
}

// A text whose slot 2 ("MOVER") and slot 4 ("REDATED") keep a registered car's unlock.
std::string KeptText()
{
    auto save = SaveWriter::Empty(SaveWriter::Kind::Zolt);
    SaveWriter::Label(save.get(), 2, "MOVER");
    SaveWriter::Label(save.get(), 4, "REDATED");
    JsonWriter w;
    Jw_Init(&w);
    Port_SaveToJson(SaveWriter::Bytes(*save).data(), Port_SaveKindByName("zolt"), "default", nullptr, &w);
    // Copied before Jw_Free, since the buffer belongs to the writer.
    std::string text = w.buf;
    Jw_Free(&w);
    for (const char* name : {"\"MOVER\"", "\"REDATED\""}) {
        // The label's name comes before its slot's "cars" in the text, so searching on from it
        // finds the section of that slot and not of another.
        const size_t cars = text.find("\"cars\": {\n", text.find(name));
        // Entries are indented by eight spaces, so a brace after six closes the section. The new
        // entry goes in after the last car, with a leading comma. name[1] is the first letter
        // behind the quote: MOVER gets the value 5, REDATED 6.
        text.insert(text.find("\n      }", cars), ",\n        \"uid://mod-car\": {\"unlocked\": true, \"value\": " +
                                                         std::string(name[1] == 'M' ? "5" : "6") + "}");
    }
    return text;
}

TEST_F(SaveStore, KeptMembersFollowTheirSlotAndTheLiveSlotTakesTheRegistrysUnlocks)
{
    // Registered before the text is read, so the id kept in it belongs to a car the registry
    // knows.
    const u32 modCar = u32(Port_ContentRegister(PORT_CONTENT_CAR, "uid://mod-car", 1, 0));
    std::filesystem::create_directories(dir_);
    Put("zolt.json", KeptText());
    std::vector<u8> file = Read();
    ASSERT_FALSE(file.empty());
    // Gives -1 when the member isn't there, a number none of the checks below expects.
    auto value = [](const JsonNode* kept) {
        return Json_GetInt(Json_Get(Json_Get(kept, "cars"), "uid://mod-car"), "value", -1);
    };
    EXPECT_EQ(value(Port_SavesKept("zolt", 2)), 5);
    EXPECT_EQ(value(Port_SavesKept("zolt", 4)), 6);

    // The game moves slot 2 to slot 5 and saves slot 4 again at another time.
    SaveSlotInfo labels[8];
    // The eight labels sit in one run from byte 92. They are copied out, changed and copied back,
    // which avoids reading structs from a byte buffer in place.
    memcpy(labels, &file[92], sizeof labels);
    // Just the label moves, not the slot's game data, so it is the label by which the store must
    // recognise the slot.
    labels[5] = labels[2];
    labels[2] = SaveSlotInfo{};
    // The label in slot 4 now matches none of the old ones exactly, yet its members must stay
    // because it is still the same slot and name.
    labels[4].minute += 1;
    memcpy(&file[92], labels, sizeof labels);
    ASSERT_TRUE(Write(file));
    // Moved, not copied: the slot left behind keeps nothing.
    EXPECT_EQ(Port_SavesKept("zolt", 2), nullptr);
    EXPECT_EQ(value(Port_SavesKept("zolt", 5)), 5);
    EXPECT_EQ(value(Port_SavesKept("zolt", 4)), 6);

    // A game save into slot 0 stores the registry's unlocks there, once.
    Port_ContentSetUnlocked(PORT_CONTENT_CAR, modCar, 9);
    // Names slot 0 as the one the next write fills from the registry; the call holds for a single
    // write.
    Port_ContentNoteLiveSlot(0);
    ASSERT_TRUE(Write(file));
    EXPECT_EQ(value(Port_SavesKept("zolt", 0)), 9);
    Port_ContentSetUnlocked(PORT_CONTENT_CAR, modCar, 0);
    // Without a changed byte the store would find its text unchanged and write nothing, and the
    // check below would prove nothing.
    file[12] = 3; // another text, no game save before it
    ASSERT_TRUE(Write(file));
    // The registry's 0 is not taken over, since no live slot was noted before this write.
    EXPECT_EQ(value(Port_SavesKept("zolt", 0)), 9);
}

// Empty labels are all alike: the members kept for an unlabelled slot stay
// with it, and equal bytes written again give the same text.
TEST_F(SaveStore, KeptMembersOfAnUnlabelledSlotStayWithIt)
{
    std::filesystem::create_directories(dir_);
    // Slot 1 has neither name nor date, so its label is all zeros like those of the unused slots.
    // Its vehicle id is one nothing knows, which is what makes the slot keep something.
    Put("zolt.json", R"({"format_version": 1, "game": "zolt", "settings": {},
        "saves": [{"slot": 1, "extras": [0, 0, 0, 0, 2], "vehicle": "uid://elsewhere"}]})");
    const std::vector<u8> file = Read();
    ASSERT_FALSE(file.empty());
    // The first pass rewrites the hand-written text in the store's own form and turns it into
    // backup 1. The second gives the same text and adds no backup.
    for (int write = 0; write < 2; write++) {
        SCOPED_TRACE(write);
        ASSERT_TRUE(Write(file));
        // Slot 0 comes first among the equal labels, so a search by label alone would hand it the
        // members of slot 1.
        EXPECT_EQ(Port_SavesKept("zolt", 0), nullptr);
        EXPECT_STREQ(Json_GetString(Json_Get(Port_SavesKept("zolt", 1), "refs"), "vehicle", ""), "uid://elsewhere");
        EXPECT_EQ(Read(), file);
    }
    // The second write found its text there already.
    EXPECT_EQ(Files(), (std::vector<std::string>{"zolt.1.json", "zolt.json"}));
}

TEST_F(SaveStore, AnImportKeepsTheTextBeforeIt)
{
    ASSERT_TRUE(Write(Variant(1)));
    const std::string before = Text("zolt.json");
    const std::vector<u8> merged = Variant(2, 3);
    TestEnv::LogCapture log;
    ASSERT_TRUE(Port_SavesWriteImported("zolt", merged.data(), u32(merged.size()), "save.gci (GameCube)"));
    // The copy is made beside the normal rotation, so the text before the import is found twice:
    // here and as backup 1. Later writes move it along the backups, but not out of this file.
    EXPECT_EQ(Text("zolt.before-import.json"), before);
    EXPECT_EQ(Text("zolt.1.json"), before);
    EXPECT_NE(Text("zolt.json").find("\"imported_from\": \"save.gci (GameCube)\""), std::string::npos);
    EXPECT_EQ(Read(), merged);
    // The first import's note stays with the save.
    ASSERT_TRUE(Port_SavesWriteImported("zolt", Variant(3).data(), SAVE_FK_SIZE, "other.gci (GameCube)"));
    EXPECT_NE(Text("zolt.json").find("\"imported_from\": \"save.gci (GameCube)\""), std::string::npos);
    // The capture began after the first plain write, so the two lines belong to the two imports.
    EXPECT_EQ(log.Count("saves: wrote default/zolt.json"), 2);
    EXPECT_EQ(Files(), (std::vector<std::string>{"zolt.1.json", "zolt.2.json", "zolt.before-import.json", "zolt.json"}));
}

TEST_F(SaveStore, DeleteMovesTheTextAndBackupsAside)
{
    for (int n = 0; n < 3; n++)
        ASSERT_TRUE(Write(Variant(n)));
    std::filesystem::create_directories(dir_ + "deleted");
    // An older deleted save under the same name: the new one replaces it, as the difficulty of 2
    // below shows.
    Put("deleted/zolt.json", "older");
    TestEnv::LogCapture log;
    EXPECT_TRUE(Port_SavesDelete("zolt"));
    EXPECT_EQ(log.Count("saves: deleted zolt (3 files moved to default/deleted/)"), 1);
    // Nothing was imported here, so there is no marker and the folder of deleted texts is all that
    // remains.
    EXPECT_EQ(Files(), std::vector<std::string>{"deleted/"});
    EXPECT_EQ(Files("deleted"), (std::vector<std::string>{"zolt.1.json", "zolt.2.json", "zolt.json"}));
    EXPECT_NE(Text("deleted/zolt.json").find("\"difficulty\": 2,"), std::string::npos);
    EXPECT_FALSE(Port_SavesExists("zolt"));
    EXPECT_TRUE(Read().empty());
}

} // namespace

namespace {

TEST_F(SaveStore, AHugeTextIsNotLoadedWhole)
{
    ASSERT_TRUE(Write(Variant(1)));
    ASSERT_TRUE(Write(Variant(2)));
    // One byte past 16 MiB (16777216). Growing the file leaves its good text at the front, and the
    // log names the size as the reason for refusing it.
    std::filesystem::resize_file(dir_ + "zolt.json", (16u << 20) + 1);
    TestEnv::LogCapture log;
    EXPECT_EQ(Read(), Variant(1));
    EXPECT_EQ(log.Count("saves: zolt.json unreadable (over 16 MiB); loaded the backup zolt.1.json"), 1);
}

TEST_F(SaveStore, WithoutAPreferenceFolderTheLogSaysWhereTheSavesAre)
{
    const std::string work = pref_ + "/work";
    std::filesystem::create_directories(work);
    TestEnv::RunFresh("no preference folder", InThisFolder(), [&] {
        // These have to go before the first write, or the store could still find a preference
        // folder through them.
        for (const char* v : {"ZOLT_PREF_DIR", "XDG_DATA_HOME", "HOME"})
            unsetenv(v);
        // The fallback folder lies under the working folder, so this keeps the test's files out of
        // wherever it was started.
        ASSERT_EQ(chdir(work.c_str()), 0);
        TestEnv::LogCapture log;
        ASSERT_TRUE(Write(Variant(1)));
        ASSERT_TRUE(Write(Variant(2)));
        // Asked from the system instead of using `work`, since the two can be spelled differently,
        // for example through a symbolic link.
        const std::string here = std::filesystem::current_path().string();
        // Two writes, one message.
        EXPECT_EQ(log.Count("saves: no preference folder: the saves are kept in " + here + "/saves/default/"), 1);
    });
    // The backup comes from the second write, so both writes reached the folder under `work`.
    EXPECT_TRUE(std::filesystem::exists(work + "/saves/default/zolt.1.json"));
}

} // namespace
