// Save import: each container recognised and read into the card layout, each
// damage with its message, the merge into the store's save, and an import
// applied through the store.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "file_manager.h"
#include "fresh_process.h"
#include "log_capture.h"
#include "save_containers.h"
#include "saves_fixture.h"
#include "testland.h"

namespace {

using SaveWriter::Kind;

// A save of this game whose slot 0 "TESTLAND" and slot 2 "SECOND" hold a few unlocks.
std::unique_ptr<SaveWriter::Save> Sample()
{
    // Slot 1 stays unlabelled between the two saves, so a reader that packs slots together or
    // stops at the first gap is caught. Slot 0 has one default car (0) beside two that aren't (4
    // and 7), which the import tests count apart.
    auto save = SaveWriter::Empty(Kind::Zolt);
    save->settings.difficulty = 1;
    save->settings.audio = AudioSettings{90, 70, 1, 0};
    // The four controllers get 9, 10, 11 and 12, so a conversion that swaps or repeats controllers
    // gives a different file.
    for (int c = 0; c < 4; c++)
        save->settings.controllers[c].binding[3] = u8(c + 9);
    SaveWriter::Label(save.get(), 0, "TESTLAND");
    SaveWriter::Label(save.get(), 2, "SECOND");
    save->zolt[0].cars[0] = save->zolt[0].cars[4] = save->zolt[0].cars[7] = 1;
    save->zolt[0].tracks[12] = 1;
    save->zolt[0].vehicle = 4;
    save->zolt[2].items[3] = 2;
    return save;
}

// The same save in the two byte orders: host order, which the reader has to give back for every
// container, and big-endian, as the GameCube containers hold it.
std::vector<u8> Host(const SaveWriter::Save& s) { return SaveWriter::Bytes(s); }
std::vector<u8> Big(const SaveWriter::Save& s) { return SaveWriter::Bytes(s, true); }

// Fills up with zeros to a whole number of card blocks. A `blocks` too small for the bytes would
// cut them, so it has to cover the file.
std::vector<u8> Padded(std::vector<u8> b, size_t blocks)
{
    b.resize(blocks * SaveWriter::kGcBlock, 0);
    return b;
}

// The save takes as many blocks as the list has entries, and the list's order is the order of the
// chain: {9, 6} puts the first part in block 9 and the rest in block 6. The size is taken before
// the list is moved away.
SaveWriter::GcFile OurGcFile(const std::vector<u8>& saveFile, std::vector<int> blocks)
{
    SaveWriter::GcFile f;
    f.bytes = Padded(SaveWriter::CardBlock(saveFile), blocks.size());
    f.blocks = std::move(blocks);
    return f;
}

// A save of the other game under its own file name, for the cards on which the reader has to pass
// over it or refuse it.
SaveWriter::GcFile OutpostGcFile(int block)
{
    SaveWriter::GcFile f;
    f.names.file = "glacieroutpost";
    f.bytes = Padded(SaveWriter::CardBlock(Big(*SaveWriter::Empty(Kind::Outpost))), 1);
    f.blocks = {block};
    return f;
}

// The save's file has the name of its folder, with an icon file before it, so the reader has to
// find the save by name and not take the first file.
SaveWriter::Ps2Folder Ps2Folder(const std::string& name, const std::vector<u8>& save)
{
    return {name, {{"icon.sys", std::vector<u8>(964, 0x11)}, {name, save}}};
}

// Low byte first, and just these two bytes: a wider field keeps its upper bytes. The caller sees
// to it that `at + 1` is inside the vector.
void Put16(std::vector<u8>& b, size_t at, u32 v)
{
    b[at] = u8(v);
    b[at + 1] = u8(v >> 8);
}

// The result of one read with its message. In the store's tests below, `Read()` is the fixture's
// method, since a class member is found before this type.
struct Read {
    int ok;
    std::string err;
    PortImportSource src;
};

// The caller closes `src` after a read that worked. `err` isn't set beforehand, so the reader has
// to leave a terminated text in it on success too, an empty one.
Read ReadBytes(const std::vector<u8>& b)
{
    Read r{};
    char err[512];
    r.ok = Port_SaveImportRead(b.data(), b.size(), "in/file", &r.src, err, sizeof err);
    r.err = err;
    return r;
}

// Copies the save out, so the result can still be compared after the source is closed. A source
// without a save gives an empty vector.
std::vector<u8> FileOf(const PortImportSource& src)
{
    return src.saveFile ? std::vector<u8>(src.saveFile, src.saveFile + SAVE_FK_SIZE) : std::vector<u8>();
}

// Every container is made from the same sample and has to come back as the same bytes in host
// order, so the table checks the recognition, the byte order and the layout in one comparison.
TEST(SaveImport, EachContainerIsRecognisedAndGivesTheSaveInTheCardLayout)
{
    const auto save = Sample();
    auto ps2 = Sample();
    ps2->settings.difficulty = 0; // the PS2 keeps a settings byte of its own instead
    const std::vector<u8> ps2Save = SaveWriter::Ps2Save(*save);
    SaveWriter::GcCard card;
    // The other game's save comes first in the directory, and our chain runs backwards from block
    // 9 to 6. A reader that takes the first entry, or reads on from the first block, gets the
    // wrong bytes.
    card.files = {OutpostGcFile(5), OurGcFile(Big(*save), {9, 6})};
    SaveWriter::Ps2Card ps2Card;
    ps2Card.folders = {Ps2Folder("BASLUS-31877", ps2Save)};
    SaveWriter::Ps2Card otherName = ps2Card;
    // A folder of some other title comes first and ours has a suffix, so the save has to be found
    // by the start of the name. The larger page also checks that the page size is taken from the
    // card.
    otherName.folders = {{"BASLUS-00001", {{"x", std::vector<u8>(10, 1)}}}, Ps2Folder("BASLUS-31877-B", ps2Save)};
    otherName.pageLen = 1024;
    otherName.perCluster = 1;
    const std::string ps2Where = "/BASLUS-31877/BASLUS-31877";
    // `container` counts from 0 to 6 in the order of the kinds below, and `release` is 0 for
    // GameCube, 1 for PC and 2 for PS2. `where` names the save inside its container. `expected`
    // only points at the samples above, which outlive the table.
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        int container, release;
        std::string where;
        const SaveWriter::Save* expected;
    };
    const Case cases[] = {
        {"card file, host order", SaveWriter::CardBlock(Host(*save)), 0, 0, "zolt", save.get()},
        {"card file, big-endian", SaveWriter::CardBlock(Big(*save)), 0, 0, "zolt", save.get()},
        {".gci", SaveWriter::Gci(Big(*save)), 1, 0, "GKVEQ9 zolt", save.get()},
        {".gci of three blocks", SaveWriter::Gci(Big(*save), {"GKVP", "Q9", "zolt"}, 3), 1, 0, "GKVPQ9 zolt",
         save.get()},
        {"GameCube card", SaveWriter::GcCardImage(card), 2, 0, "GKVEQ9 zolt", save.get()},
        {"PC save", SaveWriter::PcSave(*save), 3, 1, "skarnDash", save.get()},
        {"PS2 save", ps2Save, 4, 2, "BASLUS-31877", ps2.get()},
        {"PS2 card", SaveWriter::Ps2CardImage(ps2Card), 5, 2, ps2Where, ps2.get()},
        {"PS2 card, folder of another name", SaveWriter::Ps2CardImage(otherName), 5, 2,
         "/BASLUS-31877-B/BASLUS-31877-B", ps2.get()},
        {".psu", SaveWriter::Psu(Ps2Folder("BASLUS-31877", ps2Save)), 6, 2, ps2Where, ps2.get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Read r = ReadBytes(c.bytes);
        EXPECT_EQ(r.ok, 1) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_STREQ(r.src.path, "in/file");
        EXPECT_EQ(r.src.container, c.container);
        EXPECT_EQ(r.src.release, c.release);
        EXPECT_EQ(r.src.where, c.where);
        EXPECT_EQ(FileOf(r.src), Host(*c.expected));
        // Closing also has to clear the pointer, so that a closed source can't be taken for one
        // that holds a save.
        Port_SaveImportClose(&r.src);
        EXPECT_EQ(r.src.saveFile, nullptr);
    }

    // What the conversions keep beside the save.
    Read pc = ReadBytes(SaveWriter::PcSave(*save, 0x30));
    // The writer numbers the PC's control bytes from 0x30, 14 to a player. Player 1 therefore
    // starts at 0x30 + 14 = 62, and the last byte of player 3 is 0x30 + 42 + 13 = 103; a wrong
    // stride or field order gives other numbers.
    EXPECT_EQ(pc.src.pc[1].buttons[0], 0x30 + 14);
    EXPECT_EQ(pc.src.pc[3].pad, 0x30 + 14 * 3 + 13);
    Port_SaveImportClose(&pc.src);
    Read p = ReadBytes(ps2Save);
    // The PS2's own settings byte is kept beside the save, whose difficulty reads 0 in the table
    // above.
    EXPECT_EQ(p.src.ps2Settings0, 7);
    char name[12];
    EXPECT_EQ(Port_SaveImportSlotName(&p.src, 2, name, sizeof name), 1);
    EXPECT_STREQ(name, "SECOND");
    // An unused slot answers 0 and still has to write an empty name: the buffer holds "SECOND"
    // from the call before.
    EXPECT_EQ(Port_SaveImportSlotName(&p.src, 1, name, sizeof name), 0);
    EXPECT_STREQ(name, "");
    Port_SaveImportClose(&p.src);
}

// Spare bytes follow each page, so a reader that takes the image for plain data drifts by 16 bytes
// a page. The same card is read in both forms and has to give the same save.
TEST(SaveImport, APs2CardReadsTheSameWithAndWithoutSpareBytes)
{
    const std::vector<u8> ps2Save = SaveWriter::Ps2Save(*Sample());
    for (int pageLen : {512, 1024}) {
        SaveWriter::Ps2Card card;
        card.pageLen = pageLen;
        // Two pages of 512 or one of 1024: the cluster is 1024 bytes in both rounds, and only the
        // page length changes.
        card.perCluster = pageLen == 512 ? 2 : 1;
        card.folders = {Ps2Folder("BASLUS-31877", ps2Save)};
        Read plain = ReadBytes(SaveWriter::Ps2CardImage(card));
        card.spare = true;
        const std::vector<u8> spared = SaveWriter::Ps2CardImage(card);
        // Makes sure that the image does have its spare bytes, for instance 528 bytes to a page of
        // 512. Without them the comparison below would compare two plain cards.
        ASSERT_EQ(spared.size() % size_t(pageLen + 16), 0u);
        Read withSpare = ReadBytes(spared);
        EXPECT_EQ(plain.ok, 1) << plain.err;
        EXPECT_EQ(withSpare.ok, 1) << withSpare.err;
        // Two failed reads would both give an empty vector and compare equal, so the save has to
        // be there first.
        EXPECT_FALSE(FileOf(plain.src).empty());
        EXPECT_EQ(FileOf(plain.src), FileOf(withSpare.src));
        Port_SaveImportClose(&plain.src);
        Port_SaveImportClose(&withSpare.src);
    }
}

// Each input is a good file with one thing changed, so that the message can only come from that
// change. The messages are compared whole: a change of wording in the reader has to be made here
// too.
TEST(SaveImport, DamageAndOtherKindsAreRefusedWithTheirMessages)
{
    const auto save = Sample();
    const std::vector<u8> pc = SaveWriter::PcSave(*save);
    const std::vector<u8> ps2Save = SaveWriter::Ps2Save(*save);
    const std::string other = "a Glacier Outpost save: only Fenn Racer progress is imported";

    std::vector<u8> pcShort(pc.begin(), pc.begin() + 2000);
    std::vector<u8> pcFlipped = pc;
    // One bit of the data, with the stored checksum left as it was.
    pcFlipped[900] ^= 1;
    std::vector<u8> pcOutpost = pc;
    // Bytes 4 to 6 become 0x68, 0xE8 and 0. This alone has to make the reader name the other game;
    // no checksum is worked out again here.
    Put16(pcOutpost, 4, 59496);
    pcOutpost[6] = 0;

    std::vector<u8> gciShort = SaveWriter::Gci(Big(*save), {}, 2);
    // A .gci is a 64-byte header and its blocks of 8192 bytes. Two blocks are declared and one is
    // cut off, which leaves 64 + 8192 = 8256 bytes, the number in the message.
    gciShort.resize(gciShort.size() - SaveWriter::kGcBlock);

    SaveWriter::GcCard good;
    good.files = {OurGcFile(Big(*save), {5})};
    std::vector<u8> mapsBad = SaveWriter::GcCardImage(good);
    // Blocks 3 and 4 are the two copies of the block map, and blocks 1 and 2 below the two copies
    // of the directory. Both copies have to be damaged, as one good copy is enough to read the
    // card.
    mapsBad[3 * SaveWriter::kGcBlock + 100] ^= 1;
    mapsBad[4 * SaveWriter::kGcBlock + 100] ^= 1;
    std::vector<u8> dirsBad = SaveWriter::GcCardImage(good);
    dirsBad[SaveWriter::kGcBlock + 9] ^= 1;
    dirsBad[2 * SaveWriter::kGcBlock + 9] ^= 1;
    SaveWriter::GcCard leaving;
    // The chain goes on from block 5 to block 40, past the end of this card. The message has to
    // name the block that can't be followed.
    leaving.files = {OurGcFile(Big(*save), {5, 40})};
    SaveWriter::GcCard outpostOnly;
    outpostOnly.files = {OutpostGcFile(5)};
    SaveWriter::GcCard outpostAsZolt;
    outpostAsZolt.files = {OutpostGcFile(5)};
    // Only the name in the directory is ours; the bytes are still the other game's save. The
    // reader has to look at the save itself and not trust the entry.
    outpostAsZolt.files[0].names.file = "zolt";
    SaveWriter::GcCard tooLong;
    tooLong.files = {OurGcFile(Big(*save), {5})};
    // The list becomes 5 and then 6 eleven times, 12 blocks in all, and the bytes grow to match.
    // The expected message is about the entry's length, not about the repeated block.
    tooLong.files[0].blocks.resize(12, 6);
    tooLong.files[0].bytes.resize(12 * SaveWriter::kGcBlock);

    SaveWriter::Ps2Card ps2Card;
    ps2Card.folders = {Ps2Folder("BASLUS-31877", ps2Save)};
    std::vector<u8> superBad = SaveWriter::Ps2CardImage(ps2Card);
    // The page length in the superblock becomes 256, which is neither of the lengths this file's
    // cards use, while the text that marks a PS2 card stays intact.
    Put16(superBad, 40, 256);
    std::vector<u8> fatEmpty = SaveWriter::Ps2CardImage(ps2Card);
    Put16(fatEmpty, 80, 0);
    std::vector<u8> ps2Flipped = ps2Save;
    // The save is damaged inside a card that is itself in order, so the message is the one for a
    // bad checksum with the save's path on the card before it.
    ps2Flipped[500] ^= 4;
    SaveWriter::Ps2Card damagedSave;
    damagedSave.folders = {Ps2Folder("BASLUS-31877", ps2Flipped)};
    std::vector<u8> ps2CardShort(100, 0);
    // The 28 characters are copied without the terminating zero. They are enough to recognise a
    // PS2 card, so a file of 100 bytes is reported as a card cut short and not as an unknown file.
    memcpy(ps2CardShort.data(), "Sony PS2 Memory Card Format ", 28);

    const std::vector<u8> psu = SaveWriter::Psu(Ps2Folder("BASLUS-31877", ps2Save));
    // File data in a .psu is padded to 1024 bytes, so this drops the last piece of the save, the
    // last file in the folder.
    std::vector<u8> psuShort(psu.begin(), psu.end() - 1024);
    std::vector<u8> psuMode = psu;
    // Entries are 512 bytes and start with their mode. The folder, "." and ".." come first, so
    // entry 3 is that of the first file, icon.sys.
    Put16(psuMode, 3 * 512, 0x0001);
    const std::vector<u8> psuEmpty = SaveWriter::Psu({"BASLUS-31877", {{"icon.sys", std::vector<u8>(10, 1)}}});

    std::vector<u8> tiny = {1, 2, 3};
    const std::vector<u8> maxHead = SaveWriter::MaxHead();
    const std::string maxMessage = "an Action Replay MAX save (.max): its compression isn't supported; export the save "
                                   "as .psu, or import the card image";
    const std::string unknown = "not a save or memory card this knows (GameCube .gci or card image, the PC's "
                                "skarnDash, a PS2 card image or .psu)";

    // Bytes of a name that don't print have to show as question marks, each on its own: "zo",
    // 0x7F, "lt" and a line feed become "zo?lt?".
    const struct {
        const char* name;
        std::vector<u8> bytes;
        std::string err;
    } cases[] = {
        {"unknown", tiny, unknown},
        {"unknown, 64 KiB of zeros", std::vector<u8>(65536 + 1, 0), unknown},
        {".max", maxHead, maxMessage},
        {".max head alone", std::vector<u8>(maxHead.begin(), maxHead.begin() + 12), maxMessage},
        {"PC cut short", pcShort, "cut short: 2000 bytes of 2356"},
        {"PC checksum", pcFlipped, "fails its checksum (damaged)"},
        {"PC, the other game", pcOutpost, other},
        {".gci of another kind", SaveWriter::Gci(Big(*save), {"GKVE", "Q9", "glacieroutpost"}),
         "a GameCube save of another kind (GKVEQ9 \"glacieroutpost\")"},
        {".gci, names that do not print", SaveWriter::Gci(Big(*save), {"GKV\x01", "Q9", "zo\x7Flt\n"}),
         "a GameCube save of another kind (GKV?Q9 \"zo?lt?\")"},
        {".gci holding the other game's save", SaveWriter::Gci(Big(*SaveWriter::Empty(Kind::Outpost))), other},
        {".gci length", gciShort, "a .gci of 2 blocks, but 8256 bytes"},
        {"card, both block maps bad", mapsBad, "the card's block map is damaged (neither copy passes its checksum)"},
        {"card, both directories bad", dirsBad, "not a GameCube memory card image (no directory passes its checksum)"},
        {"card, chain leaving it", SaveWriter::GcCardImage(leaving), "the save's block chain is damaged (block 40)"},
        {"card, only the other game", SaveWriter::GcCardImage(outpostOnly),
         "only a Glacier Outpost save on this card: only Fenn Racer progress is imported"},
        {"card, the other game's save as ours", SaveWriter::GcCardImage(outpostAsZolt), other},
        {"card, no saves", SaveWriter::GcCardImage(SaveWriter::GcCard{}), "no Fenn Racer: Skarn Dash save on this card"},
        {"card, entry longer than the card", SaveWriter::GcCardImage(tooLong),
         "the save's directory entry is damaged (12 blocks)"},
        {"PS2 card cut short", ps2CardShort, "the PS2 card is cut short (100 bytes)"},
        {"PS2 superblock", superBad, "the PS2 card's superblock is damaged"},
        {"PS2 FAT empty", fatEmpty, "the PS2 card's FAT is damaged"},
        {"PS2 card, damaged save", SaveWriter::Ps2CardImage(damagedSave),
         "/BASLUS-31877/BASLUS-31877: fails its checksum (damaged)"},
        {"PS2 card, no save", SaveWriter::Ps2CardImage(SaveWriter::Ps2Card{}),
         "no Fenn Racer: Skarn Dash save on this card (BASLUS-31877)"},
        {".psu cut short", psuShort, "a damaged .psu (\"BASLUS-31877\" is cut short)"},
        {".psu mode", psuMode, "a damaged .psu (an entry of mode 0x0001)"},
        {".psu without the save", psuEmpty, "no save named BASLUS-31877 in this .psu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Read r = ReadBytes(c.bytes);
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.err, c.err);
        // A refused file leaves no save behind, so there is nothing to close here.
        EXPECT_EQ(r.src.saveFile, nullptr);
    }
}

// A GameCube card keeps two directory copies, each with an update counter. The image made here has
// a different save in each, so the save that comes back tells which directory was used.
TEST(SaveImport, ACardReadsFromItsGoodCopiesAndTheNewerOfTwo)
{
    auto older = Sample();
    auto newer = Sample();
    // This one track is all that tells the two saves apart.
    newer->zolt[0].tracks[20] = 1;
    SaveWriter::GcCard a, b;
    // The saves lie in different blocks, 5 and 6, so that both fit on the mixed card without one
    // overwriting the other.
    a.files = {OurGcFile(Big(*older), {5})};
    b.files = {OurGcFile(Big(*newer), {6})};
    // Directory copy 1 from card a, copy 2 from card b; b's counter wraps past a's.
    auto mixed = [&](int counterA, int counterB, bool damageB) {
        a.dirCounter[0] = counterA;
        b.dirCounter[1] = counterB;
        std::vector<u8> img = SaveWriter::GcCardImage(a);
        const std::vector<u8> other = SaveWriter::GcCardImage(b);
        // Directory copy 2 and the save it points to, block 6, go over together: the directory
        // alone would point at a block without a save. The block maps stay those of card a.
        memcpy(&img[2 * SaveWriter::kGcBlock], &other[2 * SaveWriter::kGcBlock], SaveWriter::kGcBlock);
        memcpy(&img[6 * SaveWriter::kGcBlock], &other[6 * SaveWriter::kGcBlock], SaveWriter::kGcBlock);
        if (damageB)
            img[2 * SaveWriter::kGcBlock + 70] ^= 1;
        Read r = ReadBytes(img);
        EXPECT_EQ(r.ok, 1) << r.err;
        std::vector<u8> got = FileOf(r.src);
        Port_SaveImportClose(&r.src);
        return got;
    };
    EXPECT_EQ(mixed(1, 2, false), Host(*newer));
    // As 16-bit values, 3 - 0xFFFF is 4, so the copy with counter 3 is four updates ahead. A plain
    // comparison would take 65535 for the newer one.
    EXPECT_EQ(mixed(0xFFFF, 3, false), Host(*newer)); // a signed 16-bit difference
    EXPECT_EQ(mixed(3, 2, false), Host(*older));
    EXPECT_EQ(mixed(7, 7, false), Host(*older));      // a tie: the first
    // Copy 2 has the higher counter but fails its checksum, so the counters may only be compared
    // between copies that are good.
    EXPECT_EQ(mixed(1, 2, true), Host(*older));       // one damaged copy: the other
}

// ---------------------------------------------------------------------------
// Merging.

struct Source {
    // Reads a container for the length of a test and closes it at the end, also when an ASSERT
    // leaves the test early. The file name in the fixed path, "in.bin", is what the store's tests
    // look for in `imported_from`.
    PortImportSource src{};
    explicit Source(const std::vector<u8>& bytes)
    {
        char err[256];
        // An ASSERT can't be used in a constructor, so a failed read is only reported here and the
        // test goes on with what the reader left in `src`.
        EXPECT_EQ(Port_SaveImportRead(bytes.data(), bytes.size(), "saves/in.bin", &src, err, sizeof err), 1) << err;
    }
    ~Source() { Port_SaveImportClose(&src); }
};

// `opt` is to be the options the plan was made with, and null where the merge had none.
std::string Describe(const PortImportPlan& plan, int i, const PortImportOptions* opt = nullptr)
{
    char line[512];
    Port_SaveImportDescribe(&plan, i, opt, line, sizeof line);
    return line;
}

// Copied out instead of read in place, as a byte vector promises no alignment for the struct. The
// slots lie one after another, so slot 2 starts two sizes after the offset.
FennRacerGameData SlotData(const std::vector<u8>& file, int slot)
{
    FennRacerGameData d;
    memcpy(&d, &file[SAVE_GAME_DATA_OFFSET + sizeof d * size_t(slot)], sizeof d);
    return d;
}
// A slot's name and date are in the settings, apart from its progress in `SlotData`; a merge has
// to keep both at the same slot number.
SaveSlotInfo SlotLabel(const std::vector<u8>& file, int slot)
{
    SaveSlotInfo l;
    memcpy(&l, &file[SAVE_SETTINGS_OFFSET + offsetof(GeneralGameSettings, slots) + sizeof l * size_t(slot)], sizeof l);
    return l;
}

// The merged file is a valid save with its header set.
void ExpectValid(const std::vector<u8>& file)
{
    // Reads the merged bytes as the store would read a save. The converted copy in `check` isn't
    // used; only the answer and its message count.
    std::vector<u8> check(SAVE_FK_SIZE);
    char err[128];
    EXPECT_EQ(Port_SaveFromBinary(file.data(), u32(file.size()), 0, Port_SaveKindByName("zolt"), check.data(), err,
                                  sizeof err),
              1)
        << err;
}

// Both rounds merge the same source, so the merge must leave it as it was.
TEST(SaveImportMerge, APcSaveIntoNothingBecomesNewSavesWithTheDefaultCarsOnlyByChoice)
{
    auto save = SaveWriter::Empty(Kind::Zolt);
    save->settings.difficulty = 2;
    SaveWriter::Label(save.get(), 3, "ALPHA");
    FennRacerGameData& d = save->zolt[3];
    d.cars[0] = d.cars[1] = d.cars[4] = 1;
    d.tracks[12] = 1;
    d.vehicle = 1;
    d.miscValues[5] = 77;
    Source pc(SaveWriter::PcSave(*save));

    for (int withCars : {0, 1}) {
        SCOPED_TRACE(withCars);
        // -1 takes every source and every slot; the last value says whether the default cars are
        // brought along.
        const PortImportOptions opt = {-1, -1, withCars};
        // A target of zeros stands for having no save yet.
        std::vector<u8> target(SAVE_FK_SIZE, 0);
        PortImportPlan plan{};
        Port_SaveImportMerge(target.data(), &pc.src, 1, &opt, &plan);
        ExpectValid(target);
        ASSERT_EQ(plan.numSlots, 1);
        const PortImportSlot& s = plan.slots[0];
        EXPECT_EQ(s.from, 3);
        EXPECT_EQ(s.into, 0);
        EXPECT_EQ(s.isNew, 1);
        // A bit for each car: 3 is bits 0 and 1, the default cars that this save owns. They are
        // reported in both rounds, whether brought or not, so that the choice can be offered.
        EXPECT_EQ(s.defaultCars, 3u);
        EXPECT_EQ(plan.defaultCarsOffered, 3u);
        EXPECT_EQ(SlotLabel(target, 0).valid, 1);
        EXPECT_STREQ(SlotLabel(target, 0).name, "ALPHA");
        const FennRacerGameData got = SlotData(target, 0);
        EXPECT_EQ(got.cars[0], withCars);
        EXPECT_EQ(got.cars[1], withCars);
        EXPECT_EQ(got.miscValues[5], 77);
        // The difficulty is the first value of the settings. With no save in the target, it comes
        // from the import.
        s32 difficulty;
        memcpy(&difficulty, &target[SAVE_SETTINGS_OFFSET], 4);
        EXPECT_EQ(difficulty, 2);
        // A new save counts as one change, and so does each unlock: 1 + 3 cars + 1 track is 5
        // here, and 1 + 1 car + 1 track is 3 below. The script value 77 is copied in both rounds
        // but not counted for a new save.
        if (withCars) {
            EXPECT_EQ(got.vehicle, 1);
            EXPECT_EQ(plan.changes, 5);
            EXPECT_EQ(Describe(plan, 0, &opt), "\"ALPHA\" -> new save: 3 cars (0 1 4), 1 track (12)");
        } else {
            // The source had car 1 selected, which was left out. Keeping that choice would select
            // a car the save doesn't own.
            EXPECT_EQ(got.vehicle, 4); // the lowest car it has
            EXPECT_EQ(plan.changes, 3);
            EXPECT_EQ(Describe(plan, 0, &opt),
                      "\"ALPHA\" -> new save: 1 car (4), 1 track (12); 2 default cars (0 1) left out");
        }
    }
}

// Each table is merged value by value, and the higher value stays. A second import of the same
// file therefore finds nothing to raise.
TEST(SaveImportMerge, ValuesOnlyGoUpAndTheSameFileTwiceChangesNothing)
{
    auto have = SaveWriter::Empty(Kind::Zolt);
    SaveWriter::Label(have.get(), 1, "TESTLAND");
    FennRacerGameData& h = have->zolt[1];
    h.cars[5] = 3;
    h.cars[6] = 1;
    h.items[1] = 1;
    h.cheats[2] = 4;
    h.miscValues[0] = 9;
    std::vector<u8> target = Host(*have);

    auto from = SaveWriter::Empty(Kind::Zolt);
    // "TESTLAND" is in slot 0 here and in slot 1 of the target: saves are matched by name, not by
    // slot number.
    SaveWriter::Label(from.get(), 0, "TESTLAND");
    SaveWriter::Label(from.get(), 1, "OTHER");
    from->settings.slots[0].year = 2030; // later
    FennRacerGameData& f = from->zolt[0];
    f.cars[5] = 2;    // lower: kept at 3
    f.cars[6] = -1;   // lower, signed: kept
    f.cars[4] = 1;    // added
    f.cars[7] = 1;    // added
    f.tracks[12] = 1; // added
    f.items[1] = 5;   // raised
    f.cheats[2] = -3; // lower
    f.cheats[9] = 1;  // added
    f.extras[4] = 1;  // added
    f.miscValues[0] = 20;
    from->zolt[1].tracks[0] = 1;
    Source gc(SaveWriter::Gci(Big(*from)));

    PortImportPlan plan{};
    Port_SaveImportMerge(target.data(), &gc.src, 1, nullptr, &plan);
    ExpectValid(target);
    ASSERT_EQ(plan.numSlots, 2);
    EXPECT_EQ(plan.slots[0].into, 1);
    EXPECT_EQ(plan.slots[0].isNew, 0);
    EXPECT_STREQ(plan.slots[0].intoName, "TESTLAND");
    EXPECT_EQ(plan.slots[0].scriptValues, 1);
    // No save of the target has this name, so it goes into the first free slot, 0.
    EXPECT_EQ(plan.slots[1].into, 0);
    EXPECT_EQ(plan.slots[1].isNew, 1);
    EXPECT_EQ(Describe(plan, 0),
              "\"TESTLAND\" -> \"TESTLAND\": 2 cars (4 7), 1 track (12), 1 extra (4), 1 cheat (9), 1 raised, "
              "script values");
    EXPECT_EQ(Describe(plan, 1), "\"OTHER\" -> new save: 1 track (0)");
    // Cars 4 and 7, track 12, extra 4, cheat 9, the raised item and the script values make 7; the
    // new save and its one track make 2. The lower values and the later date aren't counted.
    EXPECT_EQ(plan.changes, 7 + 2);
    const FennRacerGameData got = SlotData(target, 1);
    EXPECT_EQ(got.cars[5], 3);
    EXPECT_EQ(got.cars[6], 1);
    EXPECT_EQ(got.items[1], 5);
    EXPECT_EQ(got.cheats[2], 4);
    EXPECT_EQ(got.miscValues[0], 20);
    EXPECT_EQ(SlotLabel(target, 1).year, 2030);

    // The same file again: nothing changes.
    const std::vector<u8> before = target;
    // The plan is used again as it is, so the merge has to start its counts afresh: it held 9
    // changes before this call.
    Port_SaveImportMerge(target.data(), &gc.src, 1, nullptr, &plan);
    EXPECT_EQ(plan.changes, 0);
    EXPECT_EQ(target, before);
    EXPECT_EQ(Describe(plan, 0), "\"TESTLAND\" -> \"TESTLAND\": nothing new");
}

// Two rules of their own: the date moves whenever the import's is later, and the script values
// move only when the import has more progress. Neither follows from the other.
TEST(SaveImportMerge, DatesAndScriptValuesFollowTheSaveThatIsFurtherOn)
{
    auto have = SaveWriter::Empty(Kind::Zolt);
    SaveWriter::Label(have.get(), 0, "A");
    have->zolt[0].cars[3] = have->zolt[0].cars[4] = 1;
    have->zolt[0].miscValues[1] = 5;
    auto from = SaveWriter::Empty(Kind::Zolt);
    SaveWriter::Label(from.get(), 0, "A");
    from->zolt[0].cars[3] = 1; // less progress
    // 6 is higher than the 5 in the target, but script values aren't raised one by one as unlocks
    // are. They stay, since this save has one car against two.
    from->zolt[0].miscValues[1] = 6;
    from->settings.slots[0].minute -= 1; // earlier
    // A year whose date order needs more than 32 bits; the later of the two.
    auto far = SaveWriter::Empty(Kind::Zolt);
    SaveWriter::Label(far.get(), 0, "A");
    far->settings.slots[0].year = 4000;

    std::vector<u8> target = Host(*have);
    Source less(SaveWriter::CardBlock(Host(*from)));
    PortImportPlan plan{};
    Port_SaveImportMerge(target.data(), &less.src, 1, nullptr, &plan);
    EXPECT_EQ(plan.changes, 0);
    EXPECT_EQ(SlotData(target, 0).miscValues[1], 5);
    EXPECT_EQ(SlotLabel(target, 0).minute, 30);

    Source later(SaveWriter::CardBlock(Host(*far)));
    // This save has no unlocks at all, yet its later date is taken.
    Port_SaveImportMerge(target.data(), &later.src, 1, nullptr, &plan);
    EXPECT_EQ(SlotLabel(target, 0).year, 4000);
    // Back from year 4000 to 2024 is no later date.
    Source back(SaveWriter::CardBlock(Host(*have)));
    Port_SaveImportMerge(target.data(), &back.src, 1, nullptr, &plan);
    EXPECT_EQ(SlotLabel(target, 0).year, 4000);
}

// The first merge has a full target and two sources, the second an empty target and options that
// pick one slot of one source.
TEST(SaveImportMerge, ANinthNameHasNoRoomAndTheOptionsNarrowTheImport)
{
    auto full = SaveWriter::Empty(Kind::Zolt);
    for (int s = 0; s < 8; s++)
        SaveWriter::Label(full.get(), s, std::string(1, char('A' + s)));
    auto one = SaveWriter::Empty(Kind::Zolt);
    SaveWriter::Label(one.get(), 4, "NINTH");
    SaveWriter::Label(one.get(), 6, "C");
    one->zolt[4].cars[9] = one->zolt[6].cars[9] = 1;
    Source a(SaveWriter::CardBlock(Host(*one)));
    Source b(SaveWriter::Ps2Save(*one));
    // These copies share the buffers of `a` and `b`, which stay their owners and close them at the
    // end of the test.
    const PortImportSource srcs[2] = {a.src, b.src};

    std::vector<u8> target = Host(*full);
    PortImportPlan plan{};
    Port_SaveImportMerge(target.data(), srcs, 2, nullptr, &plan);
    // Two named slots from each of two sources, listed source by source: a's slots 4 and 6, then
    // b's slots 4 and 6.
    ASSERT_EQ(plan.numSlots, 4);
    EXPECT_EQ(plan.slots[0].into, -1);
    EXPECT_EQ(plan.slots[0].changes, 0);
    EXPECT_EQ(Describe(plan, 0), "\"NINTH\": no room (8 saves already)");
    EXPECT_EQ(plan.slots[1].into, 2);
    EXPECT_EQ(plan.slots[3].source, 1);
    // Only car 9 of "C" counts, and only once: by the time b is merged, a has already brought it.
    // "NINTH" has no slot to go to, so it adds nothing.
    EXPECT_EQ(plan.changes, 1);

    // Source 1, its slot 6, and no default cars. `from` and `source` keep the numbers of the
    // input, while `into` is the first free slot.
    const PortImportOptions onlyB = {1, 6, 0};
    target = Host(*SaveWriter::Empty(Kind::Zolt));
    Port_SaveImportMerge(target.data(), srcs, 2, &onlyB, &plan);
    ASSERT_EQ(plan.numSlots, 1);
    EXPECT_EQ(plan.slots[0].source, 1);
    EXPECT_EQ(plan.slots[0].from, 6);
    EXPECT_EQ(plan.slots[0].into, 0);
}

// ---------------------------------------------------------------------------
// Preview and apply through the store.

class SaveImportStore : public SaveStore {
protected:
    std::string PutFile(const std::string& name, const std::vector<u8>& bytes)
    {
        const std::string path = pref_ + "/" + name;
        // Only an EXPECT can be used here, as an ASSERT can't leave a function that returns a
        // value.
        EXPECT_TRUE(TestEnv::WriteFile(path, bytes.data(), bytes.size()));
        return path;
    }
};

TEST_F(SaveImportStore, ApplyWritesThroughTheStoreAndKeepsTheTextBefore)
{
    // The JSON store is on for the whole of a run, so in a run of its own.
    std::vector<std::string> env = InThisFolder();
    env.push_back("ZOLT_SAVES=json");
    // The checks in this block run in the fresh process, which starts with the setting already in
    // its environment.
    const TestEnv::FreshRun run = TestEnv::RunFresh("apply", env, [&] {
        auto have = SaveWriter::Empty(Kind::Zolt);
        SaveWriter::Label(have.get(), 0, "TESTLAND");
        have->zolt[0].cars[3] = 1;
        ASSERT_TRUE(Write(Host(*have)));
        const std::string textBefore = Text("zolt.json");

        const std::string psu = PutFile("in.psu", SaveWriter::Psu(Ps2Folder("BASLUS-31877", SaveWriter::Ps2Save(*Sample()))));
        PortImportSource src;
        char err[256];
        ASSERT_EQ(Port_SaveImportOpen(psu.c_str(), &src, err, sizeof err), 1) << err;

        PortImportPlan plan;
        // A preview gives the same plan as applying would, but must leave the folder alone; the
        // two checks after the counts make sure of that.
        ASSERT_EQ(Port_SaveImportPreview(&src, 1, nullptr, &plan, err, sizeof err), 1) << err;
        EXPECT_EQ(std::string(plan.target), "saves/default/zolt.json");
        EXPECT_EQ(plan.changes, 3 + 2); // slot 0: cars 4 7, track 12; slot 2 new, with item 3
        EXPECT_EQ(Text("zolt.json"), textBefore);
        EXPECT_FALSE(std::filesystem::exists(dir_ + "zolt.before-import.json"));

        TestEnv::LogCapture log;
        ASSERT_EQ(Port_SaveImportApply(&src, 1, nullptr, &plan, err, sizeof err), 1) << err;
        // The text before the import is kept twice: under a name of its own, and as backup 1 from
        // the ordinary rotation of a write.
        EXPECT_EQ(Text("zolt.before-import.json"), textBefore);
        EXPECT_EQ(Text("zolt.1.json"), textBefore);
        // The text names only the file and its release, while the log line has the whole path and
        // the place of the save inside the container.
        EXPECT_NE(Text("zolt.json").find("\"imported_from\": \"in.psu (PS2)\""), std::string::npos) << Text("zolt.json");
        EXPECT_EQ(log.Count("saves: imported " + psu + ", PS2 save export (.psu): /BASLUS-31877/BASLUS-31877"), 1);
        const std::vector<u8> now = Read();
        ASSERT_FALSE(now.empty());
        EXPECT_EQ(SlotData(now, 0).cars[3], 1);
        EXPECT_EQ(SlotData(now, 0).cars[7], 1);
        EXPECT_EQ(SlotData(now, 0).cars[0], 0); // a default car, left out
        EXPECT_STREQ(SlotLabel(now, 1).name, "SECOND");

        // Again: no changes, no write.
        ASSERT_EQ(Port_SaveImportApply(&src, 1, nullptr, &plan, err, sizeof err), 1) << err;
        EXPECT_EQ(plan.changes, 0);
        // A second write would have moved backup 1 on to backup 2, so the absence of this file
        // shows that nothing was written.
        EXPECT_FALSE(std::filesystem::exists(dir_ + "zolt.2.json"));
        Port_SaveImportClose(&src);
    });
    // Without this, a process that never started would let the test pass with none of the checks
    // above made.
    EXPECT_TRUE(run.ran);
}

TEST_F(SaveImportStore, AnImportIntoAnEmptyStoreAndIntoADamagedOne)
{
    // The JSON store is on for the whole of a run, so in a run of its own.
    std::vector<std::string> env = InThisFolder();
    env.push_back("ZOLT_SAVES=json");
    const TestEnv::FreshRun run = TestEnv::RunFresh("empty and damaged", env, [&] {
        Source gci(SaveWriter::Gci(Big(*Sample())));
        PortImportPlan plan;
        char err[256];
        // Applies without a preview before it: the plan is made by this call and needs no earlier
        // one.
        ASSERT_EQ(Port_SaveImportApply(&gci.src, 1, nullptr, &plan, err, sizeof err), 1) << err;
        EXPECT_EQ(std::string(plan.target), "no save yet");
        const std::vector<u8> now = Read();
        ASSERT_FALSE(now.empty());
        EXPECT_EQ(SlotData(now, 0).cars[0], 1); // a GameCube save brings every car
        EXPECT_NE(Text("zolt.json").find("\"imported_from\": \"in.bin (GameCube)\""), std::string::npos);

        Put("zolt.json", "damaged");
        // The text was changed without the store's methods, so the store has to drop what it
        // remembers before it is asked again.
        Port_SavesForget();
        // The import was the only write so far and there was no text before it, so there is no
        // backup to fall back on. The preview has to refuse instead of taking the damaged save for
        // an empty one.
        EXPECT_EQ(Port_SaveImportPreview(&gci.src, 1, nullptr, &plan, err, sizeof err), 0);
        EXPECT_STREQ(err, "saves/default/zolt.json is damaged and has no good backup: nothing is imported into it");
    });
    EXPECT_TRUE(run.ran);
}

TEST_F(SaveImportStore, WithTheStoreOffTheMemoryCardsSaveTakesTheImport)
{
    // The card's save is what the game plays: it is the one added to, and
    // the next start reads the import from it; the store takes it too.
    auto have = SaveWriter::Empty(Kind::Zolt);
    SaveWriter::Label(have.get(), 0, "TESTLAND");
    have->zolt[0].cars[3] = 1;
    std::filesystem::create_directories(pref_ + "/memcardA");
    const std::string card = pref_ + "/memcardA/zolt.sav";
    ASSERT_TRUE(TestEnv::WriteFile(card, SaveWriter::CardBlock(Host(*have))));
    // The rest of the test depends on the store being off, which is why it runs in this process
    // and without the setting.
    ASSERT_EQ(Port_SavesJson(), 0);

    Source gci(SaveWriter::Gci(Big(*Sample())));
    PortImportPlan plan;
    char err[256];
    ASSERT_EQ(Port_SaveImportPreview(&gci.src, 1, nullptr, &plan, err, sizeof err), 1) << err;
    EXPECT_STREQ(plan.target, "memcardA/zolt.sav");
    TestEnv::LogCapture log;
    ASSERT_EQ(Port_SaveImportApply(&gci.src, 1, nullptr, &plan, err, sizeof err), 1) << err;
    EXPECT_EQ(log.Count("saves: wrote memcardA/zolt.sav"), 1);
    const std::vector<u8> block = TestEnv::ReadFile(card);
    // The whole card file is written back, not just the save in it: the title at its start, read
    // up to its terminating zero, and the save at its own offset.
    ASSERT_EQ(block.size(), size_t(MEMCARD_SECTOR));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data())), "Fenn Racer Skarn Dash Save");
    const std::vector<u8> saved(block.begin() + MEMCARD_DATA_OFFSET, block.begin() + MEMCARD_DATA_OFFSET + SAVE_FK_SIZE);
    EXPECT_EQ(SlotData(saved, 0).cars[3], 1); // what the card had
    EXPECT_EQ(SlotData(saved, 0).cars[7], 1); // and what was imported
    EXPECT_STREQ(SlotLabel(saved, 1).name, "SECOND");
    EXPECT_NE(Text("zolt.json").find("\"imported_from\": \"in.bin (GameCube)\""), std::string::npos);

    // A card file that is no save is not written over.
    std::vector<u8> damaged = block;
    // One bit inside the save, with the title left intact, so the file still looks like a card
    // file and only its contents are bad.
    damaged[MEMCARD_DATA_OFFSET + 100] ^= 0x40;
    ASSERT_TRUE(TestEnv::WriteFile(card, damaged));
    EXPECT_EQ(Port_SaveImportPreview(&gci.src, 1, nullptr, &plan, err, sizeof err), 0);
    // Checks that the message starts with this text; the reason in the brackets is left open, and
    // the end is looked for separately.
    EXPECT_EQ(std::string(err).rfind("memcardA/zolt.sav, which can't be read (", 0), 0u) << err;
    EXPECT_NE(std::string(err).find("): nothing is imported into it"), std::string::npos) << err;
    EXPECT_EQ(TestEnv::ReadFile(card), damaged);
}

TEST_F(SaveImportStore, OpenRefusesWhatIsNoFileOrTooBig)
{
    // Not set beforehand: a refused open has to clear `saveFile` itself, which the check after the
    // second call relies on.
    PortImportSource src;
    char err[256];
    EXPECT_EQ(Port_SaveImportOpen(pref_.c_str(), &src, err, sizeof err), 0);
    EXPECT_STREQ(err, "not a file");
    const std::string big = pref_ + "/big.ps2";
    // One byte over 64 MiB: 67108864 + 1. The file is made longer without writing its contents, so
    // the test stays quick.
    std::filesystem::resize_file(PutFile("big.ps2", {1}), (64u << 20) + 1);
    EXPECT_EQ(Port_SaveImportOpen(big.c_str(), &src, err, sizeof err), 0);
    EXPECT_STREQ(err, "too big for a save or memory card (67108865 bytes)");
    EXPECT_EQ(src.saveFile, nullptr);
    // 7 and 3 are the first numbers past the seven containers and three releases; a name has to
    // come back for them too.
    EXPECT_STREQ(Port_SaveContainerName(7), "?");
    EXPECT_STREQ(Port_SaveReleaseName(3), "?");
}

TEST_F(SaveImportStore, TestlandsSavesOfOtherReleasesEachHoldItsSave)
{
    ASSERT_TRUE(Testland::WriteImportSaves(pref_));
    // The saves are only previewed, so nothing is stored between the rounds and each file meets
    // the same empty store. That is why the count of changes is 4 for all three.
    for (const char* file : {"testland.psu", "testland.gci", "testland.ps2"}) {
        SCOPED_TRACE(file);
        PortImportSource src;
        char err[256], name[12];
        ASSERT_EQ(Port_SaveImportOpen((pref_ + "/testland-saves/" + file).c_str(), &src, err, sizeof err), 1) << err;
        EXPECT_EQ(Port_SaveImportSlotName(&src, 0, name, sizeof name), 1);
        EXPECT_STREQ(name, Testland::kSaveName);
        PortImportPlan plan;
        ASSERT_EQ(Port_SaveImportPreview(&src, 1, nullptr, &plan, err, sizeof err), 1) << err;
        EXPECT_EQ(plan.changes, 4);
        Port_SaveImportClose(&src);
    }
}

} // namespace
