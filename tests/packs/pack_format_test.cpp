// Pack archives of every release: the writer's archives read back through the
// archive readers, the table-of-contents and entry-offset rules, damaged
// archives refused with their messages, and the relocation rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "data_pack.h"
#include "game_main.h"
#include "pack_writer.h"
#include "game_heap.h"

using namespace PackWriter;

namespace {

// Turns the bytes of an archive back into decoded records and compares them with what the writer
// was given, for each of the five layouts. ReadArchive drives the reading: head first, then for
// each entry its start, header, layout, tables and table check, with one ReadPack kept per entry
// that passes. Pairs and Words do the decoding and rely on the layout checks having run before
// them. Other tests skip the archive and hand the checks a small header and tables of their own.
// The relocation tests work on blocks of the game heap, which has to exist before they allocate.
struct ReadPack {
    FileTOCEntry entry;
    u64 start = 0;
    // A geometry entry leaves header and layout zero and fills quad and quadLayout; other entries
    // do the reverse.
    DataPackFileHeader header{};
    PackLayout layout{};
    QuadPackHeader quad{};
    QuadLayout quadLayout{};
    // Decoded copies, so they can be compared with the writer's tables directly. For a geometry
    // entry gx holds the shader list, and the sound tables stay empty.
    std::vector<DataPackPair> relocs, gx, soundRelocs, texRelocs;
    std::vector<u32> pointers, soundPointers;
};

// Each pair takes 8 bytes, the slot word and then the ref word, both decoded in the release's byte
// order. Nothing here checks the range, so the caller must have had the layout accepted against
// the file size first. With n at 0 no byte of f is touched.
std::vector<DataPackPair> Pairs(const std::vector<u8>& f, u64 at, u32 n, u32 release)
{
    std::vector<DataPackPair> out(n);
    for (u32 i = 0; i < n; i++)
        out[i] = {PackFile_Word(&f[at + 8 * i], release), PackFile_Word(&f[at + 8 * i + 4], release)};
    return out;
}

// Same precondition as Pairs, with 4 bytes per entry: entry 3 of a table at 100 is read from 112.
std::vector<u32> Words(const std::vector<u8>& f, u64 at, u32 n, u32 release)
{
    std::vector<u32> out(n);
    for (u32 i = 0; i < n; i++)
        out[i] = PackFile_Word(&f[at + 4 * i], release);
    return out;
}

// Reads a whole archive the way the loader does, refusing at the first fault.
bool ReadArchive(const std::vector<u8>& f, Layout l, std::vector<ReadPack>* out, std::string* why)
{
    char msg[256] = "";
    const u32 rel = ReleaseOf(l);
    const bool proto = IsProto(l);
    u32 count = 0;
    // Copies whatever the last check wrote to msg, so it must be called straight after the check
    // that failed. Packs already pushed to out stay there.
    auto fail = [&] {
        *why = msg;
        return false;
    };
    if (!PackFile_ReadArchiveHead(f.data(), rel, proto, f.size(), nullptr, &count, msg, sizeof msg))
        return fail();
    for (u32 i = 0; i < count; i++) {
        ReadPack p;
        // The entry table starts right behind the archive head, and the reader picks entry i out
        // of it.
        PackFile_ReadEntry(&f[PACK_ARCHIVE_HEAD], i, rel, &p.entry);
        if (!PackFile_EntryStart(p.entry, i, count, proto, &p.start, msg, sizeof msg))
            return fail();
        if (p.entry.type == DATAPACK_GEOMETRY) {
            // Must come before the quadrant's header is read. start is a u64, so the sum cannot
            // wrap at 32 bits. No PackFile check has filled msg here, so the text goes straight to
            // why, and the comma expression then yields false.
            if (p.start + p.entry.quadSize > f.size())
                return *why = "quadrant past the file", false;
            PackFile_ReadQuadHeader(&f[p.start], rel, &p.quad);
            if (!PackFile_QuadLayout(p.quad, p.entry.quadSize, &p.quadLayout, msg, sizeof msg))
                return fail();
            const QuadLayout& q = p.quadLayout;
            // Quadrant layouts count from the quadrant's own start, so p.start is added to each
            // offset. The layouts of the other packs are file positions already.
            p.relocs = Pairs(f, p.start + q.relocs, p.quad.numRelocs, rel);
            p.gx = Pairs(f, p.start + q.shaderList, p.quad.numShaders, rel);
            p.texRelocs = Pairs(f, p.start + q.texRelocs, p.quad.numTexRelocs, rel);
            p.pointers = Words(f, p.start + q.pointers, p.quad.numPointers, rel);
            // Quadrants carry no sound tables, hence the null third and last members.
            PackTables t{p.relocs.data(), p.gx.data(), nullptr, p.texRelocs.data(), p.pointers.data(), nullptr};
            if (!PackFile_CheckQuadTables(p.quad, q, p.entry.quadSize, t, msg, sizeof msg))
                return fail();
        } else {
            // Covers the fixed header only. The header's counts are still unchecked at this point;
            // PackFile_Layout gets the file size to judge the tables they describe.
            if (p.start + sizeof(DataPackFileHeader) > f.size())
                return *why = "header past the file", false;
            PackFile_ReadHeader(&f[p.start], rel, &p.header);
            const DataPackFileHeader& h = p.header;
            if (!PackFile_Layout(h, rel, proto, p.start, f.size(), &p.layout, msg, sizeof msg))
                return fail();
            const PackLayout& L = p.layout;
            p.relocs = Pairs(f, L.relocs, h.numRelocs, rel);
            p.gx = Pairs(f, L.gxList, h.numGX, rel);
            p.soundRelocs = Pairs(f, L.soundRelocs, h.numSoundRelocs, rel);
            p.texRelocs = Pairs(f, L.texRelocs, h.numTexRelocs, rel);
            p.pointers = Words(f, L.pointers, h.numPointers, rel);
            // Without sound data the table is not read, whatever numSoundPointers says, and the
            // vector stays empty.
            if (h.soundDataSize)
                p.soundPointers = Words(f, L.soundTable, h.numSoundPointers, rel);
            PackTables t{p.relocs.data(),    p.gx.data(),       p.soundRelocs.data(),
                         p.texRelocs.data(), p.pointers.data(), p.soundPointers.data()};
            // Runs on the decoded copies, so all the tables have to be read before it.
            if (!PackFile_CheckTables(h, t, msg, sizeof msg))
                return fail();
        }
        out->push_back(p);
    }
    return true;
}

// Order counts: the same pairs in another order are a mismatch. The sizes are compared first
// because the loop indexes b by the length of a.
bool SamePairs(const std::vector<DataPackPair>& a, const std::vector<DataPackPair>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].slot != b[i].slot || a[i].ref != b[i].ref)
            return false;
    }
    return true;
}

const Layout kLayouts[] = {Layout::GameCube, Layout::PC, Layout::PS2, Layout::Proto177, Layout::Proto179};

class PackLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(PackLayouts, WriterArchivesReadBack)
{
    const Layout l = GetParam();
    const u32 rel = ReleaseOf(l);
    Archive a = SampleArchive(l);
    const Built b = a.Build();
    std::vector<ReadPack> packs;
    std::string why;
    // These two have to be ASSERTs, since the lines below index packs[0] and packs[2].
    ASSERT_TRUE(ReadArchive(b.bytes, l, &packs, &why)) << why;
    ASSERT_EQ(packs.size(), 3u);

    for (size_t i = 0; i < packs.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(packs[i].start, b.starts[i]);
        EXPECT_EQ(packs[i].entry.version, VersionOf(l));
    }

    // The car pack: every count, table and the blob's words in this release's order.
    const Pack& car = a.PackAt(0);
    const ReadPack& p = packs[0];
    EXPECT_EQ(p.entry.type, DATAPACK_CAR);
    EXPECT_EQ(p.entry.id, 3u);
    EXPECT_EQ(p.header.dataSize, car.data.Size());
    EXPECT_EQ(p.header.soundDataSize, car.sound.Size());
    EXPECT_EQ(p.header.numTextures, 1u);
    EXPECT_EQ(p.header.shaderOffset, car.shaderOffset);
    EXPECT_EQ(p.header.songOffset, car.songOffset);
    EXPECT_STREQ(p.header.refs[0].name, "FK_share");
    EXPECT_EQ(p.header.refs[0].id, 1u);
    EXPECT_EQ(p.header.refs[0].pack.v, 0u);
    EXPECT_TRUE(SamePairs(p.relocs, car.relocs));
    EXPECT_TRUE(SamePairs(p.gx, car.gx));
    EXPECT_TRUE(SamePairs(p.soundRelocs, car.soundRelocs));
    EXPECT_TRUE(SamePairs(p.texRelocs, car.texRelocs));
    EXPECT_EQ(p.pointers, car.data.Pointers());
    EXPECT_EQ(p.soundPointers, car.sound.Pointers());
    // Still an offset from the blob's start, because nothing has been relocated. The relocation
    // test below sees the same word become the handle of base + 28.
    EXPECT_EQ(PackFile_Word(&b.bytes[p.layout.blob + 8], rel), 28u); // the script's root record
    EXPECT_EQ(PackFile_Word(&b.bytes[p.layout.blob + 16], rel), 0x11223344u);
    // Looks at the raw first byte instead of a decoded value, so it shows the order of the 16-bit
    // field itself: high byte first on the GameCube, low byte first elsewhere.
    EXPECT_EQ(b.bytes[p.layout.blob + 20], rel == PACK_RELEASE_GC ? 0x55 : 0x66); // a 16-bit field
    // The song is plain bytes, so its tag reads the same in every release and is compared without
    // decoding. songOffset counts from the start of the sound data.
    EXPECT_EQ(memcmp(&b.bytes[p.layout.soundData + car.songOffset], "RIFF", 4), 0);
    // On PS2 the next pack starts at the next multiple of the alignment A: an end of A + 1 gives
    // 2A, while an end of exactly A stays A. Other layouts put the next pack directly at the end.
    if (l == Layout::PS2)
        EXPECT_EQ(b.starts[1], (p.layout.end + PACK_PS2_ALIGN - 1) / PACK_PS2_ALIGN * PACK_PS2_ALIGN);
    else
        EXPECT_EQ(b.starts[1], p.layout.end);

    if (IsProto(l)) {
        // Tables, then references and pointers, then the blob; nothing padded.
        EXPECT_EQ(p.layout.soundData, p.layout.soundTable + 4 * p.header.numSoundPointers);
        EXPECT_EQ(p.layout.texRelocs, p.layout.soundRelocs + 8 * p.header.numSoundRelocs);
        // In a prototype the blob is the last part of the pack, so the texture references lie
        // before it; in a retail pack they follow it.
        EXPECT_EQ(p.layout.blob + p.header.dataSize, p.layout.end);
    } else {
        // The padding is measured from the section's own start, not from the start of the file, so
        // the distance is a multiple of 32 even where the positions themselves are not.
        EXPECT_EQ((p.layout.soundData - p.layout.soundTable) % 32, 0u);
        EXPECT_EQ((p.layout.blob - p.layout.relocs) % 32, 0u);
        EXPECT_EQ(p.layout.texRelocs, p.layout.blob + p.header.dataSize);
    }
    if (l == Layout::PS2) {
        EXPECT_EQ(p.layout.soundTable % PACK_PS2_ALIGN, 0u);
        EXPECT_EQ(p.layout.relocs % PACK_PS2_ALIGN, 0u);
    }

    // The quadrant pack of world 5.
    const ReadPack& q = packs[2];
    EXPECT_EQ(q.entry.type, DATAPACK_GEOMETRY);
    EXPECT_EQ(q.entry.id, 5u);
    // World quadrant ids hold two 16-bit halves: 2 and 9 make 0x00020009.
    EXPECT_EQ(q.entry.quadId, (2u << 16) | 9u);
    EXPECT_EQ(q.quad.valid, 1u);
    EXPECT_EQ(q.quad.dataSize, 12u);
    // Comes to 120, counted from the quadrant's start, which is why the next line adds q.start.
    EXPECT_EQ(q.quadLayout.base, 84u + 8 + 8 + 8 + 12);
    EXPECT_EQ(PackFile_Word(&b.bytes[q.start + q.quadLayout.base], rel), 8u);
    EXPECT_EQ(q.relocs.size(), 1u);
    EXPECT_EQ(q.gx.size(), 1u);
}

// The layout's name becomes the suffix of the test name, so LayoutName has to give each layout a
// distinct name of letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(AllReleases, PackLayouts, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(LayoutName(info.param)); });

TEST(PackArchive, ArchivePathsFollowTheRelease)
{
    EXPECT_EQ(ArchivePath(Layout::GameCube, "FK_share"), "FK_share.qgc");
    EXPECT_EQ(ArchivePath(Layout::PC, "FK_share"), "FK_share.qpc");
    EXPECT_EQ(ArchivePath(Layout::PS2, "FK_share"), "QPS/ENGLISH/FK_share.qps");
}

// 84 entries and the head fit in the loader's first 2,048-byte read; 85 need
// the table read again, and every entry past the first read is still found.
TEST(PackArchive, TableOfContentsBoundary)
{
    // An entry takes 24 bytes and the head 16: 84 * 24 + 16 = 2032, and one more entry makes 2056,
    // past 2048.
    EXPECT_EQ(PackFile_TOCBytes(84), 2032u);
    EXPECT_LE(PackFile_TOCBytes(84), PACK_TOC_FIRST_READ);
    EXPECT_GT(PackFile_TOCBytes(85), PACK_TOC_FIRST_READ);
    // One retail and one prototype layout, because the two measure an entry's offset from
    // different places.
    for (Layout l : {Layout::GameCube, Layout::Proto179}) {
        SCOPED_TRACE(LayoutName(l));
        Archive a(l);
        // Each pack's id and only word are its index, so a pack found at the wrong place shows up
        // as a wrong number.
        for (u32 i = 0; i < 85; i++)
            a.AddPack(DATAPACK_SHARE, i).data.U32(i);
        const Built b = a.Build();
        u32 count = 0;
        ASSERT_TRUE(PackFile_ReadArchiveHead(b.bytes.data(), ReleaseOf(l), IsProto(l), b.bytes.size(), nullptr,
                                             &count, nullptr, 0));
        ASSERT_EQ(count, 85u);
        std::vector<ReadPack> packs;
        std::string why;
        ASSERT_TRUE(ReadArchive(b.bytes, l, &packs, &why)) << why;
        EXPECT_EQ(packs[84].entry.id, 84u);
        EXPECT_EQ(PackFile_Word(&b.bytes[packs[84].layout.blob], ReleaseOf(l)), 84u);
    }
}

TEST(PackArchive, EntryStartAndVersionRules)
{
    // With a 16-byte head and 24-byte entries, the retail start is 16 + 10 * 24 + 100 = 356, and
    // the prototype start is 16 + 6 * 24 + 100 = 260. Version 183 passes in both kinds of read,
    // 177 and 179 only as prototypes, and 182 in neither.
    struct Case {
        u32 version;
        bool proto;
        bool ok;
        u64 start;
    };
    // Index 5 of 10 with offset 100: after the table in a retail read, after
    // the entry itself in a prototype read.
    const Case cases[] = {
        {183, false, true, 356}, {183, true, true, 260}, {177, true, true, 260},
        {179, true, true, 260},  {179, false, false, 0}, {182, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << (c.proto ? " proto" : " retail"));
        FileTOCEntry e = {c.version, DATAPACK_CAR, 0, 0, 0, 100};
        u64 start = 0;
        char why[128] = "";
        EXPECT_EQ(PackFile_EntryStart(e, 5, 10, c.proto, &start, why, sizeof why), c.ok);
        if (c.ok) {
            EXPECT_EQ(start, c.start);
        } else {
            EXPECT_NE(strstr(why, "out of date"), nullptr) << why;
        }
    }
}

TEST(PackArchive, DamagedArchivesAreRefusedWithTheirFault)
{
    struct Case {
        Damage d;
        const char* message;
    };
    // Only part of each message is matched, as the numbers around it can differ by layout. The
    // huge count is picked for its wrap: 178956971 * 24 + 16 is 4294967320, which would be just 24
    // in 32 bits, so the size has to be worked out in 64.
    const Case cases[] = {
        {Damage::BadMagic, "not a pack archive"},
        {Damage::OldVersion, "out of date: version 182"},
        {Damage::CountPastFile, "table of 178956971 entries needs 4294967320 bytes"},
        {Damage::TruncatedTable, "entries needs"},
        {Damage::EntryOldVersion, "entry is out of date: version 182"},
        {Damage::PackPastFile, "but the file ends at"},
        {Damage::HugeCounts, "but the file ends at"},
        {Damage::TruncatedPack, "but the file ends at"},
        {Damage::PointerOutsideBlob, "pointer 3 ("},
        {Damage::SlotOutsideBlob, "texture slot 2"},
        {Damage::TextureIndexPastCount, "names texture 1 of 1"},
        {Damage::DisplayListOutside, "display list 1 at"},
    };
    for (Layout l : kLayouts) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << LayoutName(l) << " " << DamageName(c.d));
            std::vector<ReadPack> packs;
            std::string why;
            // Every case damages a fresh sample. ReadArchive stops at the first fault, so the
            // message also shows which check caught it.
            EXPECT_FALSE(ReadArchive(Damaged(SampleArchive(l), c.d), l, &packs, &why));
            EXPECT_NE(why.find(c.message), std::string::npos) << why;
        }
    }
}

// References at or below 0xFFFF are this pack's; above, (pack id << 16) | index of a share pack.
TEST(PackTables, LocalAndShareReferences)
{
    // Every count left at zero lets its table pointer be null below; only numRelocs is set.
    DataPackFileHeader h{};
    h.dataSize = 64;
    h.numTextures = 2;
    h.numRelocs = 1;
    struct Case {
        u32 slot, ref;
        bool ok;
    };
    // A slot needs its whole word inside the 64 bytes: 60 + 4 fits, 61 + 4 does not. The top bit
    // marks the second slot form and is no part of the offset, so 0x8000003C is 60 again. With two
    // textures, reference 1 is the last local one, and 0xFFFF still counts as local. 0x10000 names
    // index 0 of pack 1, which this pack's own count cannot judge.
    const Case cases[] = {
        {0, 1, true},           {60, 0, true},          {61, 0, false},
        {0, 2, false},          {0, 0xFFFF, false},     {0, 0x10000, true},
        {0x80000010, 0, true},  {0x8000003C, 0, true},  {0x8000003D, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.slot << " " << c.ref);
        const DataPackPair reloc = {c.slot, c.ref};
        PackTables t{&reloc, nullptr, nullptr, nullptr, nullptr, nullptr};
        EXPECT_EQ(PackFile_CheckTables(h, t, nullptr, 0), c.ok);
    }
}

// A pointer table is checked by its largest entry before it is walked: the
// refusal still names the first entry outside the blob, wherever it lies in
// the table (inside or after the wide steps), on a table at any alignment.
TEST(PackTables, PointerTablesNameTheirFirstEntryOutside)
{
    constexpr u32 kData = 4096;
    struct Bad {
        u32 at, value;
    };
    struct Case {
        u32 count;
        std::vector<Bad> bad;
    };
    // The last legal word starts at 4092. Values near the top of the range, such as 0xFFFFFFFC,
    // would wrap to 0 when 4 is added in 32 bits. In the last case the bad entries are listed out
    // of order, and entry 3 must be the one named, though 517 holds the larger value.
    const Case cases[] = {
        {1, {}},
        {1, {{0, kData - 3}}},
        {31, {{30, 0xFFFFFFFF}}},
        {32, {{0, kData}}},
        {33, {{32, 0xFFFFFFFC}}},
        {100, {}},
        {100, {{64, kData - 2}, {65, 0xFFFFFFFF}}},
        {1000, {{999, kData - 3}}},
        {1000, {{517, 0x80000000}, {3, kData}}},
    };
    for (const Case& c : cases) {
        for (u32 shift = 0; shift < 4; shift++) {
            SCOPED_TRACE(testing::Message() << c.count << " entries, " << c.bad.size() << " outside, shifted " << shift);
            std::vector<u32> table(c.count);
            for (u32 i = 0; i < c.count; i++)
                table[i] = (i * 52) % (kData - 3); // the last legal word, kData - 4, among them
            // Has to come before the bad values are stored: with a single entry both land at index
            // 0, and the bad one must win.
            table[c.count / 2] = kData - 4;
            for (const Bad& b : c.bad)
                table[b.at] = b.value;
            std::vector<u8> bytes(4 * c.count + shift);
            memcpy(bytes.data() + shift, table.data(), 4 * table.size());
            const u32* stored = reinterpret_cast<const u32*>(bytes.data() + shift);

            DataPackFileHeader h{};
            h.dataSize = kData;
            h.numPointers = c.count;
            PackTables t{};
            t.pointers = stored;
            char why[160] = "";
            u32 first = c.count;
            // Works out the expected entry one by one, in 64 bits so that 0xFFFFFFFF + 4 does not
            // wrap. first stays at the count when nothing lies outside, and that is the case the
            // check must accept.
            for (u32 i = 0; i < c.count && first == c.count; i++)
                if (u64(table[i]) + 4 > kData)
                    first = i;
            EXPECT_EQ(PackFile_CheckTables(h, t, why, sizeof why), first == c.count);
            if (first < c.count) {
                const std::string want = "pointer " + std::to_string(first) + " (" + std::to_string(table[first]) + ")";
                EXPECT_NE(std::string(why).find(want), std::string::npos) << why;
            }
        }
    }
}

// The palette data's offset is checked like the other offsets, when the pack has palettes.
TEST(PackTables, PaletteOffset)
{
    struct Case {
        u32 palettes, paletteOffset;
        bool ok;
    };
    // An offset equal to dataSize passes and one byte more fails. With no palettes the offset is
    // not looked at, so even 0xFFFFFFF0 is accepted.
    const Case cases[] = {{1, 64, true}, {1, 65, false}, {3, 0xFFFFFFF0, false}, {0, 0xFFFFFFF0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.palettes << " " << c.paletteOffset);
        DataPackFileHeader h{};
        h.dataSize = 64;
        h.palettes = c.palettes;
        h.paletteOffset = c.paletteOffset;
        EXPECT_EQ(PackFile_CheckTables(h, PackTables{}, nullptr, 0), c.ok);
    }
}

TEST(PackTables, SongPlace)
{
    struct Case {
        u32 songOffset, soundDataSize, numSoundRelocs;
        bool has;
        u32 at;
    };
    // A zero songOffset has two meanings: with sound relocations present there is no song, without
    // them the song starts at 0. A pack without sound data has none either way.
    const Case cases[] = {
        {0, 64, 0, true, 0}, {0, 64, 1, false, 0}, {8, 64, 1, true, 8}, {0, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        DataPackFileHeader h{};
        h.songOffset = c.songOffset;
        h.soundDataSize = c.soundDataSize;
        h.numSoundRelocs = c.numSoundRelocs;
        // A value no case expects, so a call that reports a song without storing its place is
        // noticed.
        u32 at = 99;
        EXPECT_EQ(PackFile_SongOffset(h, &at), c.has);
        if (c.has) {
            EXPECT_EQ(at, c.at);
        }
    }
}

TEST(PackRelocation, TextureSlotsInBothForms)
{
    u8 blob[24];
    // The filler shows writes that stray outside a slot; the last three checks look at bytes 0, 8
    // and 20.
    memset(blob, 0xEE, sizeof blob);
    // The marked form writes two 16-bit halves at offset 0x10, zero and then the texture. The
    // plain form at offset 4 writes one 32-bit word.
    DataPack_WriteTextureSlot(blob, 0x80000010, 0x1234);
    u16 pair[2];
    memcpy(pair, blob + 16, 4);
    EXPECT_EQ(pair[0], 0);
    EXPECT_EQ(pair[1], 0x1234);
    DataPack_WriteTextureSlot(blob, 4, 0x00056789);
    u32 w;
    memcpy(&w, blob + 4, 4);
    EXPECT_EQ(w, 0x00056789u);
    EXPECT_EQ(blob[0], 0xEE);
    EXPECT_EQ(blob[8], 0xEE);
    EXPECT_EQ(blob[20], 0xEE);
}

// A blob relocated in the arena: pointers become handles of their targets and
// the script table finds its roots by id.
TEST(PackRelocation, PointersAndScriptTable)
{
    // The block must come from the game heap, because relocated words are 32-bit handles and not
    // full pointers.
    EnsureGameHeap();
    Archive a = SampleArchive(Layout::PC);
    const Pack& car = a.PackAt(0);
    const std::vector<u8>& host = car.data.Host();
    u8* base = static_cast<u8*>(Allocate(u32(host.size()), 0, "test"));
    memcpy(base, host.data(), host.size());
    // Each listed word holds an offset into the blob and becomes the handle of that place in the
    // block, so it must run once only on a fresh copy.
    UpdatePointers(car.data.Pointers().data(), u32(car.data.Pointers().size()), base);

    DataPack pack{};
    pack.base = H32<u8>::From(base);
    pack.dataSize = u32(host.size());
    u32 root;
    memcpy(&root, base + 8, 4);
    EXPECT_EQ(root, Port_PtrToHandle(base + 28)); // the script pointer now names its record
    void* script = DataPack_GetScript(&pack, 42);
    ASSERT_NE(script, nullptr);
    u32 target;
    // The record's own first word was relocated as well, so it leads on to base + 16, where the
    // sample keeps 0x11223344.
    memcpy(&target, script, 4);
    EXPECT_EQ(target, Port_PtrToHandle(base + 16));
    EXPECT_EQ(DataPack_GetScript(&pack, 7), nullptr);
    DataPack empty{};
    EXPECT_EQ(DataPack_GetScript(&empty, 42), nullptr);

    // The table's count and place, and each root, must lie in the pack's data.
    struct Case {
        const char* what;
        u32 at, value;
    };
    // The table lies at the front of the data: its count at 0, the handle of its entries at 4 and
    // the root of entry 42 at 8. base + dataSize is the first handle past the data, so the end is
    // exclusive.
    const Case cases[] = {
        {"a count past the data", 0, 1000},
        {"entries before the data", 4, pack.base.v - 8},
        {"a root outside the data", 8, pack.base.v + pack.dataSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The word is put back after each case, so that only one fault is present at a time. The
        // lookup after the loop confirms that the table works again.
        u32 saved;
        memcpy(&saved, base + c.at, 4);
        memcpy(base + c.at, &c.value, 4);
        EXPECT_EQ(DataPack_GetScript(&pack, 42), nullptr);
        memcpy(base + c.at, &saved, 4);
    }
    EXPECT_NE(DataPack_GetScript(&pack, 42), nullptr);
    Deallocate(base);
}

// Relocation shared among threads leaves the words the plain pass leaves,
// whatever the table holds: entries out of blob order, repeated, or sharing
// part of a word, where the order of the additions matters.
TEST(PackRelocation, RunsInPartsMatchThePlainPass)
{
    EnsureGameHeap();
    constexpr u32 kSize = 64 * 1024;
    std::vector<u8> bytes(kSize);
    // The i / 251 term keeps the pattern from repeating every 256 bytes, so a word handled at the
    // wrong place is likely to differ.
    for (u32 i = 0; i < kSize; i++)
        bytes[i] = u8(i * 7 + i / 251);
    std::vector<u32> inOrder;
    for (u32 at = 0; at + 4 <= kSize; at += 16)
        inOrder.push_back(at);

    struct Case {
        const char* what;
        std::vector<u32> table;
    };
    std::vector<Case> cases;
    cases.push_back({"in blob order", inOrder});
    {
        std::vector<u32> t = inOrder;
        std::reverse(t.begin(), t.end());
        cases.push_back({"reversed", t});
    }
    {
        std::vector<u32> t = inOrder;
        // Swaps 11 pairs among the 4096 entries, leaving the table nearly sorted.
        for (size_t i = 0; i + 97 < t.size(); i += 389)
            std::swap(t[i], t[i + 97]);
        cases.push_back({"a few out of order", t});
    }
    {
        std::vector<u32> t;
        // Each word gets the handle added twice, so an entry dropped as a duplicate or lost
        // between threads changes the result.
        for (u32 at = 0; at + 4 <= kSize; at += 8) {
            t.push_back(at);
            t.push_back(at);
        }
        cases.push_back({"every entry repeated", t});
    }
    {
        // Neighbours share half a word: the order of the additions shows in the carries.
        std::vector<u32> t;
        for (u32 at = 0; at + 4 <= kSize; at += 2)
            t.push_back(at);
        cases.push_back({"overlapping", t});
        // The case above holds its own copy of t, so reversing it here leaves that one alone.
        std::reverse(t.begin(), t.end());
        cases.push_back({"overlapping, reversed", t});
    }
    {
        std::vector<u32> t;
        // The product wraps in 32 bits, which is well defined for unsigned values. The remainder
        // is at most kSize - 5, so the whole word stays inside the block, at any alignment.
        for (u32 i = 0; i < 5000; i++)
            t.push_back((i * 2654435761u) % (kSize - 4));
        cases.push_back({"scattered", t});
    }
    // The last word of the block, in a table with fewer entries than there are parts.
    cases.push_back({"one entry", {kSize - 4}});
    // All 3000 additions hit one word, so parts that worked on it at the same time could lose some
    // of them.
    cases.push_back({"all at one word", std::vector<u32>(3000, 40)});

    // Both passes run over one block, so they add the same handle.
    u8* block = static_cast<u8*>(Allocate(kSize, 0, "relocated"));
    std::vector<u8> plain(kSize);
    for (const Case& c : cases) {
        // Relocation adds in place, so the block is reset to the same bytes before every pass;
        // otherwise the handles would pile up from run to run.
        memcpy(block, bytes.data(), kSize);
        UpdatePointers(c.table.data(), u32(c.table.size()), block);
        memcpy(plain.data(), block, kSize);
        for (u32 parts : {2u, 3u, 4u, 7u, PORT_HELPER_PARTS})
            for (s64 shift : {s64(0), s64(100), s64(-5000)}) {
                SCOPED_TRACE(::testing::Message() << c.what << ", " << parts << " parts, shift " << shift);
                memcpy(block, bytes.data(), kSize);
                UpdatePointersParts(c.table.data(), u32(c.table.size()), block, parts, shift, kSize + 3000);
                EXPECT_EQ(memcmp(block, plain.data(), kSize), 0);
            }
    }
    Deallocate(block);
}

TEST(ChunkFile, CheckedBeforeRelocation)
{
    Blob none;
    none.U32(5);
    // Starting both at 9 shows that the check stores its results, the count of zero included.
    u32 n = 9, size = 9;
    std::vector<u8> f = ChunkFile(none);
    EXPECT_TRUE(PackFile_CheckChunk(f.data(), f.size(), &n, &size, nullptr, 0));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(size, 4u);

    Blob two;
    // Two pointer words make 8 bytes of data, so 4 is the last offset whose word still fits.
    two.Pointer(4);
    two.Pointer(0);
    f = ChunkFile(two);
    ASSERT_TRUE(PackFile_CheckChunk(f.data(), f.size(), &n, &size, nullptr, 0));
    EXPECT_EQ(n, 2u);

    char why[128];
    std::vector<u8> bad = f;
    bad[8] = 5; // first offset 5: its word runs past the 8 bytes of data
    EXPECT_FALSE(PackFile_CheckChunk(bad.data(), bad.size(), &n, &size, why, sizeof why));
    EXPECT_NE(strstr(why, "pointer 0 (5)"), nullptr) << why;
    bad = f;
    // Byte 3 is the top of the pointer count, so 2 becomes 0x40000002. Four bytes each make
    // 0x100000008, which cut to 32 bits is 8, exactly the size of the real table.
    bad[3] = 0x40; // a pointer count whose table wraps 32-bit sizes
    EXPECT_FALSE(PackFile_CheckChunk(bad.data(), bad.size(), &n, &size, why, sizeof why));
    // The offsets start at byte 8, so 7 bytes do not even hold the two counts before them.
    EXPECT_FALSE(PackFile_CheckChunk(f.data(), 7, &n, &size, why, sizeof why));
}

} // namespace
