// Disc import from images the tests write: DEFLATE against zlib, cabinets of
// every block kind and reserve, ISO 9660 images in plain and raw sectors and
// through cue sheets, the PS2 and PC imports with their damage and cancel.
#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cabinet_writer.h"
#include "iso_image_writer.h"
#include "pcdisc.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

// A small generator makes the bytes from the seed alone, so a test can call it again with the same
// arguments instead of keeping the expected content. It takes bits from 16 up because the low bits
// of such a generator repeat after short periods. With `text` set, the value picks one of the 26
// characters of the phrase, which gives data that compresses well; otherwise the result is noise.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed, bool text)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        v[i] = text ? uint8_t("the quick brown car jumps "[(x >> 16) % 26]) : uint8_t(x >> 16);
    }
    return v;
}

std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Every file below `dir`, by path relative to it.
std::map<std::string, std::vector<uint8_t>> Tree(const std::string& dir)
{
    std::map<std::string, std::vector<uint8_t>> out;
    // The directory iterator throws on a folder that doesn't exist, so a missing folder is
    // reported as an empty tree. Empty folders don't show up either, as only regular files are
    // entered.
    if (!fs::exists(dir))
        return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out[fs::relative(e.path(), dir).string()] = TestEnv::ReadFile(e.path().string());
    return out;
}

// Compresses in a single call. The negative window size asks zlib for bare DEFLATE data with no
// header or checksum around it, which is the form the decoder under test takes. The buffer is
// sized by deflateBound, so Z_FINISH can complete at once, and it is then cut to the bytes
// written.
std::vector<uint8_t> ZlibRaw(const std::vector<uint8_t>& in, int level, int strategy)
{
    z_stream z = {};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    std::vector<uint8_t> out(deflateBound(&z, uLong(in.size())) + 16);
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Copies whatever was decoded before freeing the decoder's buffer, on failure as well as on
// success. The limit is 1 MiB unless the caller gives another, so larger outputs must pass their
// own.
bool Inflated(const std::vector<uint8_t>& z, std::vector<uint8_t>* out, uint32_t limit = 1u << 20)
{
    pcdisc::Out o;
    o.limit = limit;
    const int ok = pcdisc::Inflate(z.data(), z.size(), o);
    if (out)
        out->assign(o.data, o.data + o.size);
    pcdisc::FreeOut(o);
    return ok != 0;
}

// Bits written low first, as DEFLATE reads them.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t n = 0;
    // `n` counts all bits written so far, and a new byte is opened whenever it reaches a multiple
    // of 8. Put(1, 1) followed by Put(3, 2) sets bits 0, 1 and 2, which gives the byte 7.
    void Put(uint32_t v, uint32_t count)
    {
        for (uint32_t i = 0; i < count; i++, n++) {
            if (n % 8 == 0)
                bytes.push_back(0);
            bytes.back() |= uint8_t(((v >> i) & 1) << (n % 8));
        }
    }
    // A Huffman code, most significant bit first.
    void Code(uint32_t code, uint32_t len)
    {
        // Counts from len - 1 down to 0 without the unsigned index passing below zero inside the
        // loop. Code(1, 7) writes six zeros and then a one.
        for (uint32_t i = len; i-- > 0;)
            Put((code >> i) & 1, 1);
    }
};

TEST(DiscInflate, DecodesWhatZlibWritesInEveryBlockKind)
{
    // The level and strategy steer zlib towards the block kind wanted. At 70,000 bytes the stored
    // case needs more than one block, since a stored block holds at most 65,535. The empty case
    // still has a stream to decode, but no output.
    const struct {
        const char* what;
        int level, strategy;
        size_t size;
        bool text;
    } cases[] = {
        {"stored", 0, Z_DEFAULT_STRATEGY, 70000, false},
        {"fixed", 9, Z_FIXED, 50000, true},
        {"dynamic", 9, Z_DEFAULT_STRATEGY, 90000, true},
        {"dynamic over noise", 6, Z_DEFAULT_STRATEGY, 5000, false},
        {"runs", 9, Z_RLE, 40000, true},
        {"empty", 9, Z_DEFAULT_STRATEGY, 0, true},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> in = Bytes(c.size, 7, c.text);
        std::vector<uint8_t> out;
        EXPECT_TRUE(Inflated(ZlibRaw(in, c.level, c.strategy), &out)) << c.what;
        EXPECT_EQ(out, in) << c.what;
    }
    // The output may not pass its limit.
    const std::vector<uint8_t> in = Bytes(1000, 3, true);
    // The limit is inclusive: 1,000 bytes fit a limit of 1,000 and fail at 999.
    EXPECT_FALSE(Inflated(ZlibRaw(in, 9, Z_DEFAULT_STRATEGY), nullptr, 999));
    EXPECT_TRUE(Inflated(ZlibRaw(in, 9, Z_DEFAULT_STRATEGY), nullptr, 1000));
}

// Matches that overlap what they write, at every reach around the copy's
// step, and an output that grows its buffer several times over.
TEST(DiscInflate, OverlappingMatchesAndAGrowingOutput)
{
    std::vector<uint8_t> periodic;
    // Each period from 1 to 17 is repeated 300 times, 45,900 bytes in all. A match can then be
    // longer than its distance, so the decoder must read bytes that the same match has just
    // written. Copying in wide steps without regard to the distance would give wrong bytes.
    for (uint32_t period = 1; period <= 17; period++) {
        const std::vector<uint8_t> unit = Bytes(period, period, false);
        for (int i = 0; i < 300; i++)
            periodic.insert(periodic.end(), unit.begin(), unit.end());
    }
    std::vector<uint8_t> out;
    EXPECT_TRUE(Inflated(ZlibRaw(periodic, 9, Z_DEFAULT_STRATEGY), &out));
    EXPECT_EQ(out, periodic);

    std::vector<uint8_t> big = Bytes(5u << 20, 11, true);
    for (size_t i = 0; i < big.size(); i += 4099) // some noise, so that not all is matches
        big[i] = uint8_t(i >> 3);
    // The 5 MiB output is over the helper's default limit, so its exact size is passed instead.
    EXPECT_TRUE(Inflated(ZlibRaw(big, 6, Z_DEFAULT_STRATEGY), &out, uint32_t(big.size())));
    EXPECT_TRUE(out == big);
}

TEST(DiscInflate, RefusesDamagedStreams)
{
    // Each hand-made stream starts with a 1 bit for the last block and two bits for the block
    // type. The bits are written field by field because zlib itself wouldn't produce such streams.
    std::map<std::string, std::vector<uint8_t>> cases;
    {
        BitWriter b; // block type 3
        b.Put(1, 1);
        b.Put(3, 2);
        cases["type 3"] = b.bytes;
    }
    {
        BitWriter b; // a fixed block whose first code is a match: nothing to reach back to
        b.Put(1, 1);
        b.Put(1, 2);
        b.Code(0b0000001, 7); // length 3
        b.Code(0, 5);         // distance 1
        b.Code(0, 7);         // end of block
        cases["distance before the output"] = b.bytes;
    }
    {
        BitWriter b; // code-length codes: three of length 1
        b.Put(1, 1);
        b.Put(2, 2);
        b.Put(0, 5);
        b.Put(0, 5);
        b.Put(0, 4); // four code-length codes: 16, 17, 18, 0
        // One bit can tell only two codes apart, so three codes of length 1 can't form a valid
        // set.
        for (int i = 0; i < 4; i++)
            b.Put(i < 3 ? 1 : 0, 3);
        cases["over-subscribed"] = b.bytes;
    }
    {
        BitWriter b; // 18 (138 zeros) twice: past HLIT + HDIST = 258
        b.Put(1, 1);
        b.Put(2, 2);
        b.Put(0, 5);
        b.Put(0, 5);
        b.Put(15, 4); // all 19 code-length codes
        for (int i = 0; i < 19; i++)
            b.Put(i == 2 || i == 17 ? 1 : 0, 3); // 18 and 1, one bit each: 1 is "0", 18 is "1"
        // Each pass writes code 18 with 127 in its seven extra bits, which stands for 11 + 127 =
        // 138 zeros. The first leaves 120 of the 258 lengths to fill, so the second runs past
        // them.
        for (int i = 0; i < 2; i++) {
            b.Code(1, 1);
            b.Put(127, 7);
        }
        cases["repeat past the lengths"] = b.bytes;
    }
    {
        BitWriter b; // a stored block whose length's complement is wrong
        b.Put(1, 1);
        b.Put(0, 2);
        // Five bits fill up the byte begun by the three header bits, because a stored block's
        // length starts on a byte boundary. The complement of 4 would be 0xFFFB, but 4 is written
        // again.
        b.Put(0, 5);
        b.Put(4, 16);
        b.Put(4, 16);
        cases["stored complement"] = b.bytes;
    }
    const std::vector<uint8_t> whole = ZlibRaw(Bytes(5000, 1, true), 9, Z_DEFAULT_STRATEGY);
    // The first half is valid as far as it goes, but the input ends before the end-of-block code.
    cases["cut short"] = std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2);
    for (const auto& [what, bytes] : cases)
        EXPECT_FALSE(Inflated(bytes, nullptr)) << what;
}

struct CabCase {
    const char* what;
    TestCab::Options o;
};

TEST(DiscCabinet, ExtractsEveryBlockKindAndReserve)
{
    // Each set changes one aspect of the layout and leaves the rest at its default, so a failure
    // points to that aspect. All of them are built from the same files and must unpack to the same
    // tree.
    TestCab::Options stored, fixed, reserves, flagOnly, small;
    stored.blocks = TestCab::Blocks::Stored;
    fixed.blocks = TestCab::Blocks::Fixed;
    reserves.headerReserve = 20;
    reserves.folderReserve = 3;
    reserves.dataReserve = 5;
    flagOnly.reserve = true;
    small.blockSize = 1000;
    const CabCase cases[] = {{"dynamic", {}}, {"stored", stored}, {"fixed", fixed},
                             {"reserves", reserves}, {"reserve flag, no bytes", flagOnly}, {"small blocks", small}};
    TestCab::CabinetWriter w;
    w.AddFile("FK_share.qpc", Bytes(80000, 1, true), 0); // several blocks, matches across them
    w.AddFile("empty.txt", std::vector<uint8_t>{}, 0);
    w.AddFile("noise.bin", Bytes(40000, 2, false), 1);
    w.AddFile("Track01.qpc", Bytes(3000, 3, true), 1);
    for (const CabCase& c : cases) {
        const std::vector<uint8_t> cab = w.Build(c.o);
        const std::string dest = TestEnv::MakeTempDir("zolt-cab");
        std::atomic<int> progress{0};
        char err[256] = {};
        ASSERT_EQ(pcdisc::ExtractCab(cab.data(), cab.size(), dest.c_str(), &progress, nullptr, err, sizeof err), 1)
            << c.what << ": " << err;
        // Progress counts files, the empty one included, so it ends at 4.
        EXPECT_EQ(progress.load(), 4) << c.what;
        const auto tree = Tree(dest);
        ASSERT_EQ(tree.size(), 4u) << c.what;
        EXPECT_EQ(tree.at("FK_share.qpc"), Bytes(80000, 1, true)) << c.what;
        EXPECT_TRUE(tree.at("empty.txt").empty()) << c.what;
        EXPECT_EQ(tree.at("noise.bin"), Bytes(40000, 2, false)) << c.what;
        EXPECT_EQ(tree.at("Track01.qpc"), Bytes(3000, 3, true)) << c.what;

        // cabextract takes every block but the last to hold 32 KiB, as real cabinets do.
        if (TestEnv::HaveProgram("cabextract") && c.o.blockSize == 32768) {
            const std::string theirs = TestEnv::MakeTempDir("zolt-cabextract");
            ASSERT_TRUE(TestEnv::WriteFile(theirs + "/t.cab", cab));
            std::string out;
            ASSERT_EQ(TestEnv::Run("cd " + theirs + " && cabextract -q -d x t.cab 2>&1", &out), 0) << c.what << out;
            EXPECT_EQ(Tree(theirs + "/x"), tree) << c.what;
        }
    }
    // The skip stands after the loop so that the importer's own checks run on every machine. Only
    // the comparison depends on the tool.
    if (!TestEnv::HaveProgram("cabextract"))
        GTEST_SKIP() << "cabextract is not installed: the comparison with it was left out";
}

TEST(DiscCabinet, RefusesDamageWithItsSentence)
{
    TestCab::CabinetWriter w;
    w.AddFile("a.qpc", Bytes(50000, 4, true));
    TestCab::Options lzx, set, next;
    lzx.compression = 3;
    set.flags = 1;
    next.flags = 2;
    const std::vector<uint8_t> good = w.Build();
    // The offset of the first data block. Its header takes eight bytes: a checksum, the packed
    // size at 4 and the unpacked size at 6. The data follows at 8 and begins with the letters CK,
    // which the next change breaks.
    const uint32_t block = TestCab::FirstBlocks(good)[0];

    std::vector<uint8_t> noCk = good;
    noCk[block + 8] = 'X';
    std::vector<uint8_t> cut(good.begin(), good.end() - 10);
    std::vector<uint8_t> bigBlock = good; // an uncompressed size past 32,768
    // The bytes 0x01 0x80 read as 0x8001, or 32,769: one more than a block may unpack to.
    bigBlock[block + 6] = 0x01;
    bigBlock[block + 7] = 0x80;
    std::vector<uint8_t> notCab = good;
    notCab[0] = 'X';
    std::vector<uint8_t> manyFolders = good;
    // Bytes 26 and 27 hold the folder count. At 65,535 folders of eight bytes each, the table
    // alone would need 524,280 bytes, far more than this cabinet has.
    manyFolders[26] = 0xFF;
    manyFolders[27] = 0xFF;

    TestCab::CabinetWriter unsafe;
    // If the name were used as it stands, the file would land beside the destination folder
    // instead of in it. The loop below looks for it there.
    unsafe.AddFile("../escape.qpc", "x");
    TestCab::CabinetWriter outside;
    outside.AddFile("a.qpc", "abcd");
    std::vector<uint8_t> past = outside.Build();
    // The file entry comes after the 36-byte header and one folder entry of 8 bytes, and starts
    // with the file's size. The folder unpacks to 4 bytes while the entry now claims 9.
    past[36 + 8] = 9; // the entry's size: past the folder's bytes

    const struct {
        const char* what;
        std::vector<uint8_t> cab;
        const char* err;
    } cases[] = {
        {"LZX", w.Build(lzx), "ZOLT.cab: compression type 3 (only MSZIP is read)"},
        {"continued", w.Build(set), "ZOLT.cab is one part of a set: not the disc's"},
        {"continues", w.Build(next), "ZOLT.cab is one part of a set: not the disc's"},
        {"no CK", noCk, "ZOLT.cab: a damaged block in folder 0"},
        {"cut block", cut, "ZOLT.cab: a damaged block in folder 0"},
        {"block too big", bigBlock, "ZOLT.cab: a damaged block in folder 0"},
        {"not a cabinet", notCab, "ZOLT.cab is not a cabinet"},
        {"short", std::vector<uint8_t>(good.begin(), good.begin() + 30), "ZOLT.cab is not a cabinet"},
        {"folders past the end", manyFolders, "ZOLT.cab is damaged"},
        {"unsafe name", unsafe.Build(), "ZOLT.cab: a damaged file entry"},
        {"file past the folder", past, "ZOLT.cab: a damaged file entry"},
    };
    for (const auto& c : cases) {
        const std::string dest = TestEnv::MakeTempDir("zolt-cab-bad");
        char err[256] = {};
        // Progress and cancel are both null here: a caller that needs neither may leave them out.
        EXPECT_EQ(pcdisc::ExtractCab(c.cab.data(), c.cab.size(), dest.c_str(), nullptr, nullptr, err, sizeof err), 0)
            << c.what;
        EXPECT_STREQ(err, c.err) << c.what;
        EXPECT_FALSE(fs::exists(fs::path(dest).parent_path() / "escape.qpc")) << c.what;
    }
}

// A PS2 disc's QPS/ENGLISH: the shared archive carries the version at byte 8.
TestIso::IsoImageWriter Ps2Disc(uint32_t version)
{
    std::vector<uint8_t> share = Bytes(5000, 9, false);
    // The version is read as a little-endian number, so the three bytes above the first are
    // cleared. Left as noise, they would turn 183 into some other value.
    share[8] = uint8_t(version);
    share[9] = share[10] = share[11] = 0;
    TestIso::IsoImageWriter w;
    w.AddFile("QPS/ENGLISH/FK_share.qps", share);
    w.AddFile("QPS/ENGLISH/Tracks/Track01.qps", Bytes(300000, 10, false)); // more than one chunk
    w.AddFile("QPS/ENGLISH/Tracks/empty.qps", std::vector<uint8_t>{});
    w.AddFile("QPS/OTHER/left.qps", "not copied");
    w.AddFile("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.00;1");
    return w;
}

// Expects the three files Ps2Disc puts below QPS/ENGLISH and nothing else, so the other folder and
// SYSTEM.CNF must have been left behind. The ASSERT ends only this helper, and the calling test
// goes on.
void ExpectPs2Tree(const std::string& dir, uint32_t version)
{
    const auto tree = Tree(dir);
    ASSERT_EQ(tree.size(), 3u) << dir;
    EXPECT_EQ(tree.at("QPS/ENGLISH/FK_share.qps")[8], version);
    EXPECT_EQ(tree.at("QPS/ENGLISH/Tracks/Track01.qps"), Bytes(300000, 10, false));
    EXPECT_TRUE(tree.at("QPS/ENGLISH/Tracks/empty.qps").empty());
}

// Adds the slash that the import expects after the preference folder, and supplies a counter of
// its own when the caller has none. Both buffers start out zeroed, so `dest` and `err` come back
// empty if the import writes nothing to them.
int ImportPs2(const std::string& image, const std::string& pref, std::string* dest, std::string* err,
              std::atomic<int>* cancel = nullptr, std::atomic<int>* progress = nullptr)
{
    char d[1200] = {}, e[256] = {};
    std::atomic<int> count{0};
    const int ok = Port_ImportPS2Disc(image.c_str(), (pref + "/").c_str(), d, sizeof d, progress ? progress : &count,
                                      cancel, e, sizeof e);
    *dest = d;
    *err = e;
    return ok;
}

TEST(DiscImport, PS2ImagesInEveryFormLandByTheirVersion)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-ps2disc");
    TestIso::Save(dir + "/retail.iso", Ps2Disc(183).Build());
    TestIso::Save(dir + "/beta.bin", Ps2Disc(179).Build(true));
    fs::create_directories(dir + "/cues");
    // A cue sheet in another folder naming its image with a path; one beside
    // its image naming it bare, in a FILE line that follows others.
    TestEnv::WriteFile(dir + "/cues/beta.cue", "FILE \"../beta.bin\" BINARY\n", 26);
    // This sheet has Windows line ends, an indented keyword in small letters and a name without
    // quotes, and the parser has to accept all three.
    const std::string bare = "REM made by a test\r\n  file beta.bin BINARY\r\n  TRACK 01 MODE1/2352\r\n";
    TestEnv::WriteFile(dir + "/bare.cue", bare.data(), bare.size());
    // The version in the shared archive picks the folder: 183 goes to ps2 and 179 to ps2beta. The
    // file names of the images play no part in it.
    const struct {
        const char* image;
        const char* folder;
        uint32_t version;
    } cases[] = {{"retail.iso", "ps2", 183}, {"cues/beta.cue", "ps2beta", 179}, {"bare.cue", "ps2beta", 179}};
    for (const auto& c : cases) {
        const std::string pref = TestEnv::MakeTempDir("zolt-ps2pref");
        std::string dest, err;
        std::atomic<int> progress{0};
        ASSERT_EQ(ImportPs2(dir + "/" + c.image, pref, &dest, &err, nullptr, &progress), 1) << c.image << ": " << err;
        EXPECT_EQ(dest, pref + "/" + c.folder) << c.image;
        EXPECT_EQ(progress.load(), 3) << c.image;
        ExpectPs2Tree(dest, c.version);
        EXPECT_FALSE(fs::exists(dest + ".part")) << c.image;
    }
    if (TestEnv::HaveProgram("xorriso")) {
        const std::string pref = TestEnv::MakeTempDir("zolt-ps2pref");
        std::string dest, err;
        ASSERT_EQ(ImportPs2(dir + "/retail.iso", pref, &dest, &err), 1) << err;
        std::string out;
        ASSERT_EQ(TestEnv::Run("xorriso -osirrox on -indev " + dir + "/retail.iso -extract /QPS/ENGLISH " + dir +
                                   "/theirs 2>&1",
                               &out),
                  0)
            << out;
        // xorriso puts the contents of the folder it extracts straight into the target, so the
        // QPS/ENGLISH prefix is added back before the trees are compared.
        std::map<std::string, std::vector<uint8_t>> theirs;
        for (auto& [path, bytes] : Tree(dir + "/theirs"))
            theirs["QPS/ENGLISH/" + path] = bytes;
        EXPECT_EQ(Tree(dest), theirs);
    } else {
        GTEST_SKIP() << "xorriso is not installed: the comparison with it was left out";
    }
}

TEST(DiscImport, PS2DamageFailsWithItsSentenceAndKeepsTheEarlierCopy)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-ps2bad");
    const std::string pref = TestEnv::MakeTempDir("zolt-ps2keep");
    fs::create_directories(pref + "/ps2");
    // Every case below uses this same preference folder, so the one tree comparison at the end
    // covers the failed imports and the cancelled one together.
    TestEnv::WriteFile(pref + "/ps2/earlier.txt", "kept", 4);

    TestIso::Save(dir + "/v182.iso", Ps2Disc(182).Build());
    TestIso::IsoImageWriter unsafe = Ps2Disc(183);
    unsafe.AddFile("QPS/ENGLISH/a:b", "x");
    TestIso::Save(dir + "/unsafe.iso", unsafe.Build());
    TestIso::IsoImageWriter none;
    none.AddFile("QPS/ENGLISH/other.qps", "x");
    TestIso::Save(dir + "/none.iso", none.Build());
    std::vector<uint8_t> notIso = Ps2Disc(183).Build();
    // The volume descriptor is in sector 16, at 16 * 2048 = 32,768 in an image of plain sectors.
    // Its identifier CD001 starts one byte in, so this changes the C.
    notIso[16 * 2048 + 1] = 'X';
    TestIso::Save(dir + "/notiso.iso", notIso);
    TestEnv::WriteFile(dir + "/empty.cue", "REM nothing\n", 12);

    const struct {
        const char* image;
        const char* err;
    } cases[] = {
        {"v182.iso", "a PS2 disc of an unknown version (182)"},
        {"unsafe.iso", "a damaged name on the disc"},
        {"none.iso", "no QPS/ENGLISH/FK_share.qps: not a Fenn Racer Skarn Dash PS2 disc"},
        {"notiso.iso", "not an ISO 9660 disc image"},
        {"missing.iso", "could not open the disc image"},
        {"empty.cue", "could not open the disc image"},
    };
    for (const auto& c : cases) {
        std::string dest, err;
        EXPECT_EQ(ImportPs2(dir + "/" + c.image, pref, &dest, &err), 0) << c.image;
        EXPECT_EQ(err, c.err) << c.image;
    }
    std::string dest, err;
    // Cancelled halfway: once the first file is out, while a big one is copied chunk by chunk.
    TestIso::IsoImageWriter big = Ps2Disc(183);
    // The 64 MiB file keeps the copy busy long enough for the other thread to see the first
    // finished file and ask for the cancel.
    big.AddFile("QPS/ENGLISH/Tracks/big.qps", Bytes(64u << 20, 11, false));
    TestIso::Save(dir + "/good.iso", big.Build());
    std::atomic<int> cancel{0}, progress{0};
    std::thread watch([&] {
        while (progress.load() < 1)
            std::this_thread::yield();
        cancel = 1;
    });
    EXPECT_EQ(ImportPs2(dir + "/good.iso", pref, &dest, &err, &cancel, &progress), 0);
    // Releases the watching thread if the import returned before any file was done. Without it the
    // thread would spin forever and join would never return.
    progress = 1;
    watch.join();
    EXPECT_EQ(err, "cancelled");
    // The earlier file must be the only one left in the whole preference folder, so a partly
    // written folder would fail this too.
    EXPECT_EQ(Tree(pref), (std::map<std::string, std::vector<uint8_t>>{{"ps2/earlier.txt", {'k', 'e', 'p', 't'}}}));
}

TEST(DiscImport, AFolderListingItselfIsCopiedOnce)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-ps2loop");
    TestIso::IsoImageWriter w = Ps2Disc(183);
    w.AddLink("QPS/ENGLISH/Tracks", "AGAIN", "QPS/ENGLISH"); // back up to its parent
    w.AddLink("QPS/ENGLISH", "SELF", "QPS/ENGLISH");
    TestIso::Save(dir + "/loop.iso", w.Build());
    const std::string pref = TestEnv::MakeTempDir("zolt-ps2loop-pref");
    std::string dest, err;
    // Both links lead back to a folder already being copied, and following them each time would
    // never end. The import must succeed all the same, and the tree must hold the three files
    // once, with nothing below AGAIN or SELF.
    ASSERT_EQ(ImportPs2(dir + "/loop.iso", pref, &dest, &err), 1) << err;
    ExpectPs2Tree(dest, 183);
}

// The movie names differ in case on purpose: FKBOOT.BIK has to be matched without regard to case
// and comes out as fkboot.bik. The third movie isn't one the import looks for and must stay on the
// disc.
TestIso::IsoImageWriter PcDisc(const std::vector<uint8_t>& cab, bool movies)
{
    TestIso::IsoImageWriter w;
    w.AddFile("ZOLT.cab", cab);
    w.AddFile("AUTORUN.INF", "[autorun]");
    if (movies) {
        w.AddFile("FMV_/FKBOOT.BIK", "boot movie");
        w.AddFile("FMV_/fk_end.bik", "end movie");
        w.AddFile("FMV_/unlisted.bik", "not copied");
    }
    return w;
}

TEST(DiscImport, PCDiscUnpacksTheCabinetAndTheListedMovies)
{
    TestCab::CabinetWriter cw;
    cw.AddFile("FK_share.qpc", Bytes(70000, 5, true));
    cw.AddFile("Track01.qpc", Bytes(2000, 6, false));
    const std::vector<uint8_t> cab = cw.Build();
    const std::string dir = TestEnv::MakeTempDir("zolt-pcdisc");
    TestIso::Save(dir + "/pc.iso", PcDisc(cab, true).Build());
    TestIso::Save(dir + "/plain.bin", PcDisc(cab, false).Build(true));
    TestEnv::WriteFile(dir + "/plain.cue", "FILE plain.bin BINARY\n", 22);

    const std::string pref = TestEnv::MakeTempDir("zolt-pcpref");
    fs::create_directories(pref + "/pc");
    // This file has to be gone after the import, because a successful one replaces the folder
    // instead of adding to it.
    TestEnv::WriteFile(pref + "/pc/earlier.txt", "gone", 4);
    std::atomic<int> progress{0};
    char err[256] = {};
    ASSERT_EQ(Port_ImportPCDisc((dir + "/pc.iso").c_str(), (pref + "/pc").c_str(), &progress, nullptr, err, sizeof err),
              1)
        << err;
    // Two files from the cabinet and two movies make 4.
    EXPECT_EQ(progress.load(), 4);
    auto tree = Tree(pref + "/pc");
    ASSERT_EQ(tree.size(), 4u);
    EXPECT_EQ(tree.at("FK_share.qpc"), Bytes(70000, 5, true));
    EXPECT_EQ(tree.at("Track01.qpc"), Bytes(2000, 6, false));
    EXPECT_EQ(Text(tree.at("FMV_/fkboot.bik")), "boot movie");
    EXPECT_EQ(Text(tree.at("FMV_/fk_end.bik")), "end movie");
    EXPECT_FALSE(fs::exists(pref + "/pc.old"));
    EXPECT_FALSE(fs::exists(pref + "/pc.part"));

    // The second disc has no movies, which is no error. The ones from the first import must vanish
    // along with the rest of the old folder, leaving the cabinet's two files.
    ASSERT_EQ(Port_ImportPCDisc((dir + "/plain.cue").c_str(), (pref + "/pc").c_str(), &progress, nullptr, err,
                                sizeof err),
              1)
        << err;
    // From here on `tree` is the state that each failed import has to leave untouched.
    tree = Tree(pref + "/pc");
    EXPECT_EQ(tree.size(), 2u);
    EXPECT_FALSE(fs::exists(pref + "/pc/FMV_"));

    // Failures leave the copy there as it was.
    TestIso::IsoImageWriter noCab;
    noCab.AddFile("SETUP.EXE", "x");
    TestIso::Save(dir + "/nocab.iso", noCab.Build());
    TestCab::Options lzx;
    lzx.compression = 3;
    // This disc has valid movies beside a cabinet that can't be read, so the import must not leave
    // the movies behind when it fails.
    TestIso::Save(dir + "/lzx.iso", PcDisc(cw.Build(lzx), true).Build());
    const struct {
        const char* image;
        const char* err;
    } cases[] = {{"nocab.iso", "no ZOLT.cab: not the Fenn Racer Skarn Dash PC disc"},
                 {"lzx.iso", "ZOLT.cab: compression type 3 (only MSZIP is read)"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Port_ImportPCDisc((dir + "/" + c.image).c_str(), (pref + "/pc").c_str(), &progress, nullptr, err,
                                    sizeof err),
                  0);
        EXPECT_STREQ(err, c.err);
        EXPECT_EQ(Tree(pref + "/pc"), tree) << c.image;
        EXPECT_FALSE(fs::exists(pref + "/pc.part")) << c.image;
    }
}

} // namespace
