// The converted-pack cache: packs of writer-made archives recorded while they
// load from their source and placed from the cache on the next load, giving
// the same memory; damaged, stale or truncated files and entries refused with
// the pack loaded from source; the recorder's failure reasons; a writer killed
// between any two of its steps; and the modes and paths.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data_folder.h"
#include "data_pack.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "fresh_process.h"
#include "game_heap.h"
#include "game_main.h"
#include "log_capture.h"
#include "pack_hooks.h"
#include "pack_writer.h"
#include "qdl_fixtures.h"
#include "port_services.h"
#include "qdl.h"
#include "standin_calls.h"
#include "test_env.h"
#include "testland.h"

using namespace PackWriter;
using namespace QdlFixtures;

namespace {

std::string CacheFile(const std::string& root, Layout l, const std::string& stem)
{
    static const char* const folder[] = {"gc", "pc", "ps2"};
    std::string s = stem;
    for (char& c : s)
        c = char(tolower(c));
    return root + "/" + folder[ReleaseOf(l)] + "/" + s + ".qdl";
}

QdlHeader ReadHeader(const std::string& path)
{
    QdlHeader h{};
    const std::vector<u8> bytes = TestEnv::ReadFile(path);
    if (bytes.size() >= sizeof h)
        memcpy(&h, bytes.data(), sizeof h);
    return h;
}

// A cache file in memory, its rows and entries editable, written back with
// its table and table-of-contents CRCs made right again.
struct CacheImage {
    std::vector<u8> bytes;
    QdlHeader& H() { return *reinterpret_cast<QdlHeader*>(bytes.data()); }
    QdlSection* Rows() { return reinterpret_cast<QdlSection*>(bytes.data() + H().sectionTableOffset); }
    QdlSection& Last() { return Rows()[H().numSections - 1]; }
    QdlTocEntry* Toc() { return reinterpret_cast<QdlTocEntry*>(bytes.data() + Last().offset); }
    QdlPackInfo& Info(u32 entry) { return *reinterpret_cast<QdlPackInfo*>(bytes.data() + Rows()[Toc()[entry].packSection].offset); }
    // The first row of `kind` that holds bytes.
    QdlSection& RowOf(u32 kind)
    {
        for (u32 i = 0; i < H().numSections; i++)
            if (Rows()[i].kind == kind && Rows()[i].size)
                return Rows()[i];
        ADD_FAILURE() << "no section of kind " << kind;
        return Rows()[0];
    }
    void Flip(u64 at) { bytes.at(at) ^= 0x10; }
    // The pack info changed: its CRC in the checks section follows.
    void InfoChanged(u32 entry)
    {
        const u32 row = Toc()[entry].packSection;
        u32* checks = reinterpret_cast<u32*>(bytes.data() + Rows()[row + 1].offset);
        for (u32 i = 0; i < Rows()[row + 1].size / 8; i++)
            if (checks[2 * i] == row)
                checks[2 * i + 1] = Qdl_Crc32(&Info(entry), sizeof(QdlPackInfo));
    }
    void Seal()
    {
        H().reserved[1] = Qdl_Crc32(Rows(), H().numSections * sizeof(QdlSection));
        H().reserved[2] = Qdl_Crc32(Toc(), Last().size);
    }
};

class Qdl : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureGameHeap(); }
    void SetUp() override
    {
        // A song an earlier test left loaded would be freed inside the first pass only.
        DestroyMusic();
        StandIn_Reset();
        cache_ = TestEnv::MakeTempDir("qdl-cache");
    }
    void TearDown() override
    {
        data_.Close();
        Qdl_SetModes(0, 0);
    }
    // The archives written into a new data folder.
    void WriteSources(const std::vector<Source>& archives, Layout l)
    {
        data_.Open("qdl");
        for (const Source& a : archives) {
            const std::string path = data_ + "/" + ArchivePath(l, a.stem);
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            ASSERT_TRUE(TestEnv::WriteFile(path, a.built.bytes));
        }
    }
    // One pass over every pack with the cache in these modes, the archives opened afresh.
    std::vector<std::vector<u8>> Pass(const std::vector<Source>& archives, int reading, int writing)
    {
        Qdl_Use(cache_.c_str(), reading, writing);
        TestEnv::UseDataFolder(data_);
        StandIn_Reset();
        TestEnv::SettleGameHeap();
        return LoadAll(archives);
    }

    TestEnv::DataFolder data_;
    std::string cache_;
};

// Each layout's archives recorded from their source, then placed: the memory
// is the source load's, byte for byte (the heap gives the same blocks either
// way, so pointers compare as they are), though the packs' bodies in the
// archive were spoilt in between and only the cache can have given them.
TEST_F(Qdl, PlacedPacksAreTheSourceLoadsMemory)
{
    struct Case {
        const char* name;
        Layout layout;
        std::vector<Source> archives;
    };
    const Case cases[] = {
        {"sample PC", Layout::PC, Sample(Layout::PC)},
        {"sample GameCube", Layout::GameCube, Sample(Layout::GameCube)},
        {"sample PS2", Layout::PS2, Sample(Layout::PS2)},
        {"testland PC", Layout::PC, Land(Layout::PC)},
        {"testland GameCube", Layout::GameCube, Land(Layout::GameCube)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSources(c.archives, c.layout);
        std::filesystem::remove_all(cache_);
        const std::vector<std::vector<u8>> plain = Pass(c.archives, 0, 0);
        TestEnv::LogCapture log;
        const std::vector<std::vector<u8>> recorded = Pass(c.archives, 0, 1);
        EXPECT_EQ(log.Count("not cached"), 0);
        EXPECT_EQ(log.Count("qdl: writing"), 0);
        ASSERT_EQ(recorded.size(), plain.size());
        for (size_t i = 0; i < plain.size(); i++)
            EXPECT_TRUE(recorded[i] == plain[i]) << "recording changed block " << i;
        for (const Source& a : c.archives) {
            const std::string file = CacheFile(cache_, c.layout, a.stem);
            ASSERT_TRUE(std::filesystem::exists(file)) << file;
            SpoilPackBodies(data_ + "/" + ArchivePath(c.layout, a.stem), a.built);
        }
        log.Clear();
        const std::vector<std::vector<u8>> placed = Pass(c.archives, 1, 0);
        EXPECT_EQ(log.Count("is damaged"), 0);
        EXPECT_EQ(log.Count("out of date"), 0);
        ASSERT_EQ(placed.size(), plain.size());
        for (size_t i = 0; i < plain.size(); i++)
            EXPECT_TRUE(placed[i] == plain[i]) << "block " << i << " placed differs";
    }
}

// Every stale, damaged or truncated file or entry is refused with its line,
// and its packs load from source to the same memory as before.
TEST_F(Qdl, RefusedFilesAndEntriesLoadFromSource)
{
    const std::vector<Source> archives = Sample(Layout::PC);
    WriteSources(archives, Layout::PC);
    const std::string source = data_ + "/" + ArchivePath(Layout::PC, "FK_share");
    const std::string file = CacheFile(cache_, Layout::PC, "FK_share");
    struct stat st;
    ASSERT_EQ(stat(source.c_str(), &st), 0);
    const struct timespec sourceTimes[2] = {st.st_atim, st.st_mtim};
    const std::vector<std::vector<u8>> plain = Pass(archives, 0, 0);
    Pass(archives, 0, 1);
    const std::vector<u8> pristine = TestEnv::ReadFile(file);
    ASSERT_FALSE(pristine.empty());

    constexpr const char* kStale = "is out of date, loading the source";
    constexpr const char* kDamaged = "is damaged, loading the source";
    struct Case {
        const char* name;
        const char* line;
        std::function<void(CacheImage&)> damage;
    };
    const u32 dataSizeAt = offsetof(QdlPackInfo, header) + offsetof(DataPackFileHeader, dataSize);
    const Case cases[] = {
        {"the source's time changed", kStale,
         [&](CacheImage&) {
             const struct timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 10, st.st_mtim.tv_nsec}};
             utimensat(AT_FDCWD, source.c_str(), later, 0);
         }},
        {"magic", kStale, [](CacheImage& c) { c.H().magic[3] = '2'; }},
        {"version", kStale, [](CacheImage& c) { c.H().version = 2; }},
        {"source size", kStale, [](CacheImage& c) { c.H().sourceSize++; }},
        {"settings", kStale, [](CacheImage& c) { c.H().settings = 1; }},
        {"mixed build's stamp", kStale, [](CacheImage& c) { c.H().reserved[0] = 7; }},
        {"no sections", kStale, [](CacheImage& c) { c.H().numSections = 0; }},
        {"too many sections", kStale, [](CacheImage& c) { c.H().numSections = QDL_MAX_SECTIONS + 1; }},
        {"table past the file", kStale, [](CacheImage& c) { c.H().sectionTableOffset = u32(c.bytes.size()); }},
        {"a row past the file", kStale,
         [](CacheImage& c) {
             c.Rows()[0].offset = c.bytes.size() - 8;
             c.Seal();
         }},
        {"a row inside the header", kStale,
         [](CacheImage& c) {
             c.Rows()[0].offset = 0;
             c.Seal();
         }},
        {"last row not the table of contents", kStale,
         [](CacheImage& c) {
             c.Last().kind = QDL_KIND_SEGMENT;
             c.Seal();
         }},
        {"table of contents of odd size", kStale,
         [](CacheImage& c) {
             c.Last().size -= 4;
             c.Seal();
         }},
        {"an entry naming a row that is not pack info", kStale,
         [](CacheImage& c) {
             c.Toc()[0].packSection = 0;
             c.Seal();
         }},
        {"a byte of the section table", kStale, [](CacheImage& c) { c.Flip(c.H().sectionTableOffset + 5); }},
        {"a byte of the table of contents", kStale, [](CacheImage& c) { c.Flip(c.Last().offset + 9); }},
        {"truncated", kStale, [](CacheImage& c) { c.bytes.resize(c.bytes.size() / 2); }},
        {"a byte of a segment", kDamaged, [](CacheImage& c) { c.Flip(c.RowOf(QDL_KIND_SEGMENT).offset + 1); }},
        {"a byte of the fix-ups", kDamaged, [](CacheImage& c) { c.Flip(c.RowOf(QDL_KIND_FIXUPS).offset); }},
        {"a byte of pack info", kDamaged, [](CacheImage& c) { c.Flip(c.RowOf(QDL_KIND_PACK).offset + 200); }},
        {"a byte of the checks", kDamaged, [](CacheImage& c) { c.Flip(c.RowOf(QDL_KIND_CHECKS).offset + 4); }},
        {"recorded header size", kDamaged,
         [](CacheImage& c) {
             c.Info(0).headerSize = 100;
             c.InfoChanged(0);
         }},
        {"main size against its header", kDamaged,
         [&](CacheImage& c) {
             for (u32 i = 0; i < c.Last().size / sizeof(QdlTocEntry); i++)
                 if (c.Info(i).headerSize) {
                     u8* at = reinterpret_cast<u8*>(&c.Info(i)) + dataSizeAt;
                     u32 v;
                     memcpy(&v, at, 4);
                     v += 64;
                     memcpy(at, &v, 4);
                     c.InfoChanged(i);
                     return;
                 }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        utimensat(AT_FDCWD, source.c_str(), sourceTimes, 0);
        CacheImage image{pristine};
        c.damage(image);
        ASSERT_TRUE(TestEnv::WriteFile(file, image.bytes));
        TestEnv::LogCapture log;
        const std::vector<std::vector<u8>> loaded = Pass(archives, 1, 0);
        EXPECT_GE(log.Count(c.line), 1);
        ASSERT_EQ(loaded.size(), plain.size());
        for (size_t i = 0; i < plain.size(); i++)
            EXPECT_TRUE(loaded[i] == plain[i]) << "block " << i << " differs";
    }

    // With writing on, a file whose source changed is replaced by one holding
    // the pack that loaded first; the next appends.
    const struct timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 20, 0}};
    utimensat(AT_FDCWD, source.c_str(), later, 0);
    ASSERT_TRUE(TestEnv::WriteFile(file, pristine));
    Qdl_Use(cache_.c_str(), 1, 1);
    TestEnv::UseDataFolder(data_);
    // A share pack: it loads no other pack inside its own load.
    const std::vector<FileTOCEntry>& entries = archives[0].built.entries;
    const FileTOCEntry& first = *std::find_if(entries.begin(), entries.end(),
                                              [](const FileTOCEntry& e) { return e.type == DATAPACK_SHARE; });
    DataPack* pack = static_cast<DataPack*>(Allocate(sizeof(DataPack), 0, "test"));
    *pack = DataPack{};
    ASSERT_EQ(DataPack_LoadFile("FK_share", pack, first.type, first.id), 1);
    DataPack_ReleaseDataPack(pack);
    Deallocate(pack);
    const QdlHeader h = ReadHeader(file);
    EXPECT_EQ(h.sourceTime, s64(st.st_mtim.tv_sec + 20) * 1000000000);
    CacheImage image{TestEnv::ReadFile(file)};
    EXPECT_EQ(image.Last().size, sizeof(QdlTocEntry)) << "only the pack just loaded";
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
    for (s32 t = 0; t < s32(DATAPACK_NUM_TYPES); t++)
        FileStreaming_ReleaseAllDataPacks(t, 1);
    FileStreaming_HeartBeat();
}

int s_killAt, s_steps;
void KillAtStep(const char*)
{
    if (++s_steps == s_killAt)
        _exit(0); // as a crash: what the streams still buffer is lost
}

const FileTOCEntry& EntryOfType(const Source& a, u32 type)
{
    return *std::find_if(a.built.entries.begin(), a.built.entries.end(),
                         [&](const FileTOCEntry& e) { return e.type == type; });
}

// A writer that ends after any number of its steps, appending to a file and
// writing one anew: the next run finds every pack right, from the cache
// where the entry was complete and from source otherwise.
TEST_F(Qdl, AWriterEndedAtAnyStepLosesNothing)
{
    const std::vector<Source> archives = Sample(Layout::PC);
    const u32 kType[] = {DATAPACK_SHARE, DATAPACK_CAR};
    if (TestEnv::IsFreshProcess()) {
        // Only the child's body runs here, on the parent's folders.
        TestEnv::RunFresh("writer", {}, [&] {
            s_killAt = atoi(getenv("ZOLT_QDL_TEST_KILL"));
            TestEnv::UseDataFolder(getenv("ZOLT_QDL_TEST_DATA"));
            Qdl_Use(getenv("ZOLT_QDL_TEST_CACHE"), 0, 1);
            g_qdlWriteWatch = KillAtStep;
            const FileTOCEntry& e = EntryOfType(archives[0], kType[atoi(getenv("ZOLT_QDL_TEST_TYPE"))]);
            DataPack pack{};
            DataPack_LoadFile("FK_share", &pack, e.type, e.id);
            printf("finished\n");
        });
        return;
    }
    WriteSources(archives, Layout::PC);
    const std::string file = CacheFile(cache_, Layout::PC, "FK_share");
    const std::vector<std::vector<u8>> plain = Pass(archives, 0, 0);
    // The share pack alone in the cache: the car appends to it.
    const FileTOCEntry& share = EntryOfType(archives[0], DATAPACK_SHARE);
    Qdl_Use(cache_.c_str(), 0, 1);
    TestEnv::UseDataFolder(data_);
    DataPack pack{};
    ASSERT_EQ(DataPack_LoadFile("FK_share", &pack, share.type, share.id), 1);
    DataPack_ReleaseDataPack(&pack);
    DataPack_CloseFiles();
    const std::vector<u8> one = TestEnv::ReadFile(file);
    CacheImage stale{one};
    stale.H().version = 9; // a file of another format: written anew
    struct Scenario {
        const char* name;
        std::vector<u8> before;
        int type;
    };
    const Scenario scenarios[] = {{"append", one, 1}, {"anew", stale.bytes, 0}};
    for (const Scenario& sc : scenarios) {
        bool finished = false;
        int runs = 0;
        for (int n = 1; n < 40 && !finished; n++, runs++) {
            SCOPED_TRACE(std::string(sc.name) + " ended before step " + std::to_string(n));
            ASSERT_TRUE(TestEnv::WriteFile(file, sc.before));
            const TestEnv::FreshRun run = TestEnv::RunFresh(
                "writer",
                {"ZOLT_QDL_TEST_KILL=" + std::to_string(n), "ZOLT_QDL_TEST_DATA=" + data_.Path(),
                 "ZOLT_QDL_TEST_CACHE=" + cache_, "ZOLT_QDL_TEST_TYPE=" + std::to_string(sc.type)},
                [] {});
            ASSERT_TRUE(run.ran);
            finished = run.out.find("finished") != std::string::npos;
            TestEnv::LogCapture log;
            const std::vector<std::vector<u8>> loaded = Pass(archives, 1, 0);
            EXPECT_EQ(log.Count("is damaged"), 0);
            ASSERT_EQ(loaded.size(), plain.size());
            for (size_t i = 0; i < plain.size(); i++)
                EXPECT_TRUE(loaded[i] == plain[i]) << "block " << i << " differs";
            if (finished || sc.type == 1) {
                EXPECT_EQ(log.Count("out of date"), 0) << "the file still holds its complete entries";
            }
        }
        EXPECT_TRUE(finished);
        EXPECT_GE(runs, 3) << "the writer ended between its steps";
    }
}

// Recording by hand: a main block whose slots point at its start, one past its
// end, nowhere (0) and into another pack; an extra block that points back.
TEST_F(Qdl, SlotsBecomeOffsetsAndFixUps)
{
    data_.Open("qdl");
    const std::string source = data_ + "/hand.qpc";
    ASSERT_TRUE(TestEnv::WriteFile(source, std::vector<u8>(64, 1)));
    Qdl_Use(cache_.c_str(), 0, 1);
    QdlFile* f = Qdl_OpenFile("hand.qgc", 1, source.c_str());
    ASSERT_NE(f, nullptr);

    constexpr u32 kSize = 64;
    u8* main = static_cast<u8*>(Allocate(kSize, 0, "test"));
    u8* extra = static_cast<u8*>(Allocate(32, 0, "test"));
    const u32 h = Port_PtrToHandle(main);
    const u32 words[8] = {h, h + kSize, 0, 0x12345678, h + 8, 0, 0, 0};
    memcpy(main, words, sizeof words);
    memset(extra, 0, 32);
    const u32 back = h + 4;
    memcpy(extra + 4, &back, 4);
    const u32 pointers[] = {0, 4, 8, 16};
    const u32 refs[] = {12, 0x30005};
    u8 header[120];
    memset(header, 0xA5, sizeof header);
    Qdl_BeginPack(f, 0x40, 3, 9);
    Qdl_PackHeader(header, sizeof header);
    Qdl_NoteBlock(7, extra, 32);
    Qdl_NoteSlot(extra + 4);
    TestEnv::LogCapture log;
    Qdl_EndPack(extra, main, kSize, main, pointers, 4, refs, 1);
    EXPECT_EQ(log.Count("qdl:"), 0);
    Qdl_CloseFile(f);

    Qdl_Use(cache_.c_str(), 1, 0);
    f = Qdl_OpenFile("hand.qgc", 1, source.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Qdl_FindPack(f, 0x41), nullptr);
    QdlPack* p = Qdl_FindPack(f, 0x40);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Qdl_HeaderSize(p), 120u);
    EXPECT_EQ(Qdl_SegSize(p, 0), kSize);
    EXPECT_EQ(Qdl_SegSize(p, 7), 32u);
    EXPECT_EQ(Qdl_BlockRole(p, 7), 0u) << "the block kept as the pack's soundData";
    u32 off;
    EXPECT_EQ(Qdl_BankRef(p, &off), -1);
    u8* main2 = static_cast<u8*>(Allocate(kSize, 0, "test"));
    u8* extra2 = static_cast<u8*>(Allocate(32, 0, "test"));
    Qdl_ReadSeg(p, 0, main2, 0, kSize);
    u32 stored[5];
    memcpy(stored, main2, sizeof stored);
    EXPECT_EQ(stored[0], 0u);
    EXPECT_EQ(stored[1], kSize) << "one past the end is the block's own";
    EXPECT_EQ(stored[3], 0u) << "a cross-pack slot is stored 0";
    Qdl_PlaceSeg(p, 0, main2);
    Qdl_ReadSeg(p, 7, extra2, 0, 32);
    Qdl_PlaceSeg(p, 7, extra2);
    Qdl_PlaceSeg(p, 0, main2); // placed again: nothing is added twice
    const u32 h2 = Port_PtrToHandle(main2);
    memcpy(stored, main2, sizeof stored);
    EXPECT_EQ(stored[0], h2);
    EXPECT_EQ(stored[1], h2 + kSize);
    EXPECT_EQ(stored[2], 0u);
    EXPECT_EQ(stored[3], 0u);
    EXPECT_EQ(stored[4], h2 + 8);
    u32 w;
    memcpy(&w, extra2 + 4, 4);
    EXPECT_EQ(w, h2 + 4) << "the converter's slot";
    Qdl_FreePack(p);
    Qdl_CloseFile(f);
    for (u8* b : {main, extra, main2, extra2})
        Deallocate(b);
}

// Every way a record fails: logged once at the end with its reason, the file
// left without the pack, the load itself untouched.
TEST_F(Qdl, RecorderFailuresAreLoggedOnceAndWriteNothing)
{
    data_.Open("qdl");
    const std::string source = data_ + "/fail.qpc";
    ASSERT_TRUE(TestEnv::WriteFile(source, std::vector<u8>(64, 1)));
    u8* main = static_cast<u8*>(Allocate(64, 0, "test"));
    u8* blocks[9];
    for (u8*& b : blocks)
        b = static_cast<u8*>(Allocate(32, 0, "test"));
    u8* sound = static_cast<u8*>(Allocate(64, 0, "test"));
    struct Case {
        const char* reason;
        std::function<void(u32 (&pointers)[1], u32& numPointers, u32 (&refs)[2], u32& numRefs)> calls;
    };
    u8 big[129] = {};
    const Case cases[] = {
        {"pack header too big", [&](auto&, u32&, auto&, u32&) { Qdl_PackHeader(big, 129); }},
        {"too many kept values",
         [&](auto&, u32&, auto&, u32&) {
             for (int i = 0; i < 5; i++)
                 Qdl_KeepValue(main + 4 * i);
         }},
        {"too many blocks",
         [&](auto&, u32&, auto&, u32&) {
             for (u8* b : blocks)
                 Qdl_NoteBlock(7, b, 32);
         }},
        {"a segment allocated twice",
         [&](auto&, u32&, auto&, u32&) {
             Qdl_NoteBlock(2, blocks[0], 32);
             Qdl_NoteBlock(2, blocks[1], 32);
         }},
        {"a block not 32-byte aligned", [&](auto&, u32&, auto&, u32&) { Qdl_NoteBlock(3, blocks[0] + 4, 16); }},
        {"a pointer slot outside the pack", [&](auto& p, u32& n, auto&, u32&) { p[0] = 64, n = 1; }},
        {"a cross-pack relocation is also a pointer slot",
         [&](auto& p, u32& n, auto& r, u32& nr) { p[0] = 8, n = 1, r[0] = 8, r[1] = 0x20001, nr = 1; }},
        {"a converter's pointer outside the pack", [&](auto&, u32&, auto&, u32&) { Qdl_NoteSlot(main + 20); }},
        {"the song bank is outside the pack",
         [&](auto&, u32&, auto&, u32&) { Qdl_Sound(sound, 64, nullptr, 0, sound, blocks[0]); }},
        {"a kept value outside the pack", [&](auto&, u32&, auto&, u32&) { Qdl_KeepValue(blocks[0]); }},
    };
    Qdl_Use(cache_.c_str(), 0, 1);
    QdlFile* f = Qdl_OpenFile("fail.qgc", 1, source.c_str());
    ASSERT_NE(f, nullptr);
    u32 at = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        memset(main, 0, 64);
        const u32 outside = 0x12345678;
        memcpy(main + 20, &outside, 4);
        u32 pointers[1] = {}, refs[2] = {}, numPointers = 0, numRefs = 0;
        TestEnv::LogCapture log;
        Qdl_BeginPack(f, at += 0x100, 1, 1);
        c.calls(pointers, numPointers, refs, numRefs);
        Qdl_EndPack(nullptr, main, 64, main, pointers, numPointers, refs, numRefs);
        EXPECT_EQ(log.Count("qdl:"), 1);
        EXPECT_EQ(log.Count(std::string("not cached: ") + c.reason), 1);
        EXPECT_EQ(Qdl_NumEntries(f), 0u);
    }
    // A record inside a failed one is its own, and the failed one still pops.
    TestEnv::LogCapture log;
    Qdl_BeginPack(f, 0x10, 1, 1);
    Qdl_PackHeader(big, 129);
    Qdl_BeginPack(f, 0x20, 1, 2);
    Qdl_EndPack(nullptr, main, 64, main, nullptr, 0, nullptr, 0);
    Qdl_EndPack(nullptr, main, 64, main, nullptr, 0, nullptr, 0);
    EXPECT_EQ(log.Count("not cached"), 1);
    ASSERT_EQ(Qdl_NumEntries(f), 1u);
    EXPECT_EQ(Qdl_EntryOffset(f, 0), 0x20u);

    // No failure: a listed pointer whose word names memory outside the pack is
    // kept as the loader relocated it; the pack is cached and a line says so.
    {
        TestEnv::LogCapture listed;
        const u32 outside = 0x12345678;
        memcpy(main + 20, &outside, 4);
        u32 pointers[1] = {20};
        Qdl_BeginPack(f, 0x30, 1, 3);
        Qdl_EndPack(nullptr, main, 64, main, pointers, 1, nullptr, 0);
        EXPECT_EQ(listed.Count("1 listed pointers outside the pack, relocated as listed"), 1);
        EXPECT_EQ(listed.Count("not cached"), 0);
        EXPECT_EQ(Qdl_NumEntries(f), 2u);
    }
    Qdl_CloseFile(f);
    Deallocate(main);
    Deallocate(sound);
    for (u8* b : blocks)
        Deallocate(b);
}

} // namespace

namespace {

// The modes, the setting and the root come from the environment once per
// process; a 0 or a word leaves a mode off.
TEST(QdlModes, FromTheEnvironment)
{
    struct Case {
        const char* part;
        std::vector<std::string> env;
        int reading, writing, envSet, settings;
        const char* root; // under the preference folder when it starts with "pref:"
    };
    const Case cases[] = {
        {"none", {}, 0, 0, 0, 0, "pref:qdl"},
        {"read", {"ZOLT_QDL=1"}, 1, 0, 1, 0, "pref:qdl"},
        {"zero", {"ZOLT_QDL=0"}, 0, 0, 1, 0, "pref:qdl"},
        {"word", {"ZOLT_QDL=yes", "ZOLT_QDL_WRITE=2"}, 0, 1, 1, 0, "pref:qdl"},
        {"empty dir", {"ZOLT_QDL_DIR="}, 0, 0, 1, 0, "pref:qdl"},
        {"dir", {"ZOLT_QDL_DIR=/somewhere/else", "ZOLT_PS2CULL=3"}, 0, 0, 1, 1, "/somewhere/else"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        TestEnv::RunFresh(c.part, c.env, [&] {
            EXPECT_EQ(Qdl_Reading(), c.reading);
            EXPECT_EQ(Qdl_Writing(), c.writing);
            EXPECT_EQ(Qdl_EnvSet(), c.envSet);
            u32 version, compiler, settings;
            Qdl_Stamp(&version, &compiler, &settings);
            EXPECT_EQ(version, 1u);
            EXPECT_EQ(compiler, 1u);
            EXPECT_EQ(settings, u32(c.settings));
            std::string root = c.root;
            if (root.rfind("pref:", 0) == 0) {
                char* pref = Port_PrefPath();
                root = std::string(pref) + root.substr(5);
                SDL_free(pref);
            }
            Qdl_SetModes(0, 1);
            const std::string source = TestEnv::MakeTempDir("qdl-src") + "/a.qpc";
            ASSERT_TRUE(TestEnv::WriteFile(source, std::vector<u8>(8)));
            QdlFile* f = Qdl_OpenFile("A.QGC", 1, source.c_str());
            ASSERT_NE(f, nullptr);
            EXPECT_STREQ(Qdl_Path(f), (root + "/pc/a.qdl").c_str());
            EXPECT_STREQ(Qdl_SourcePath(f), source.c_str());
            Qdl_CloseFile(f);
        });
    }
}

// Only archive names give cache files, and only their stems reach the path.
TEST(QdlPaths, NamesAndFolders)
{
    const std::string root = TestEnv::MakeTempDir("qdl-root");
    const std::string source = root + "/source.bin";
    ASSERT_TRUE(TestEnv::WriteFile(source, std::vector<u8>(8)));
    struct Case {
        const char* name;
        u32 fmt;
        const char* folder;
        const char* path; // after the root; null: no file
    };
    const Case cases[] = {
        {"/Dir/TestLand.QGC", 0, nullptr, "/gc/testland.qdl"},
        {"a\\b\\Car.qgc", 1, nullptr, "/pc/car.qdl"},
        {"x.qgc", 2, nullptr, "/ps2/x.qdl"},
        {"Proto.qgc", 2, "ps2proto", "/ps2proto/proto.qdl"},
        {"../../up.qgc", 1, nullptr, "/pc/up.qdl"},
        {"x.qpc", 1, nullptr, nullptr},
        {"x.qgc", 3, nullptr, nullptr},
        {"..qgc", 1, nullptr, nullptr},
        {"dir/.qgc", 1, nullptr, nullptr},
    };
    Qdl_Use(root.c_str(), 0, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QdlFile* f = Qdl_OpenFileIn(c.name, c.fmt, source.c_str(), c.folder);
        if (!c.path) {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(std::string(Qdl_Path(f)), root + c.path);
        Qdl_CloseFile(f);
    }
    EXPECT_EQ(Qdl_OpenFile("x.qgc", 1, (root + "/missing").c_str()), nullptr) << "no source";
    EXPECT_EQ(Qdl_OpenFile("x.qgc", 1, nullptr), nullptr);
    Qdl_SetModes(0, 0);
    EXPECT_EQ(Qdl_OpenFile("x.qgc", 1, source.c_str()), nullptr) << "neither mode on";
}

} // namespace

namespace {

// The zip CRC-32: its check value, and a sum continued over two parts.
TEST(QdlCrc, CheckValueAndContinuation)
{
    EXPECT_EQ(Qdl_Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Qdl_Crc32("", 0), 0u);
    const char text[] = "the quick brown fox jumps over the lazy dog, twice over";
    EXPECT_EQ(Qdl_Crc32(text + 13, sizeof text - 13, Qdl_Crc32(text, 13)), Qdl_Crc32(text, sizeof text));

    // Sections of every size round the lengths at which the sum changes its
    // way of stepping, from any alignment, against the sum bit by bit.
    std::vector<u8> bytes(5000);
    u32 x = 12345;
    for (u8& b : bytes)
        b = u8((x = x * 1103515245u + 12345u) >> 16);
    auto bitwise = [&](size_t from, size_t n) {
        u32 crc = ~0u;
        for (size_t i = from; i < from + n; i++) {
            crc ^= bytes[i];
            for (int k = 0; k < 8; k++)
                crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
        return ~crc;
    };
    for (size_t n : {255u, 256u, 257u, 271u, 319u, 320u, 321u, 1000u, 1023u, 1024u, 1025u, 1087u, 1295u, 1536u, 4093u})
        for (size_t from : {0u, 1u, 7u, 16u})
            EXPECT_EQ(Qdl_Crc32(bytes.data() + from, n), bitwise(from, n)) << n << " from " << from;
    EXPECT_EQ(Qdl_Crc32(bytes.data() + 300, 4000, Qdl_Crc32(bytes.data(), 300)), bitwise(0, 4300));
}

} // namespace
