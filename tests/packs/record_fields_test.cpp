// The blob writer's records: every described record stored big-endian reads
// back field by field equal to its little-endian copy, and fields set, linked
// and given references through their members land where the loader reads them.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "pack_writer.h"
#include "record_fields.h"

using namespace PackWriter;

namespace {

// Builds the value byte by byte, lowest byte first, so the result doesn't depend on the host's
// byte order: bytes 34 12 at width 2 give 0x1234. The width may be at most 4, since v holds 32
// bits.
u32 ReadLE(const u8* p, u32 width)
{
    u32 v = 0;
    for (u32 i = 0; i < width; i++)
        v |= u32(p[i]) << (8 * i);
    return v;
}

// Each step pushes the earlier bytes up by eight bits, so the first byte ends highest: 12 34 at
// width 2 gives 0x1234.
u32 ReadBE(const u8* p, u32 width)
{
    u32 v = 0;
    for (u32 i = 0; i < width; i++)
        v = (v << 8) | p[i];
    return v;
}

// A field as the description walks it: where it lies, its width and its value on this host.
struct Field {
    size_t off;
    u32 width, host;
};

// The checks, once for every record: only the walk that lists the fields is
// made per record type, which keeps this file's build light.
void CheckFields(const char* type, const u8* raw, size_t size, const std::vector<u8>& le, const std::vector<u8>& be,
                 const std::vector<Field>& fields)
{
    SCOPED_TRACE(type);
    // The sizes are asserted, not just expected, because the field loop indexes both copies by
    // offset and would read past a shorter one.
    ASSERT_EQ(le.size(), size);
    ASSERT_EQ(be.size(), size);
    EXPECT_EQ(memcmp(le.data(), raw, size), 0);
    // The widths must add up to the record's size, so a member the walk leaves out, or padding no
    // field describes, shows as a difference.
    size_t covered = 0;
    for (const Field& f : fields) {
        EXPECT_EQ(ReadLE(&le[f.off], f.width), f.host) << "field at " << f.off;
        EXPECT_EQ(ReadBE(&be[f.off], f.width), f.host) << "field at " << f.off << ", " << f.width << " bytes";
        covered += f.width;
    }
    EXPECT_EQ(covered, size);
}

template <class T> void CheckBothOrders()
{
    // Every byte distinct within its field and never zero, so a field stored
    // at the wrong width or place shows.
    T r;
    u8 raw[sizeof(T)];
    // The pattern runs 1 to 255 and starts over: byte 0 holds 1, byte 254 holds 255 and byte 255
    // holds 1 again.
    for (size_t i = 0; i < sizeof(T); i++)
        raw[i] = u8(i % 255 + 1);
    memcpy(&r, raw, sizeof(T));

    Blob b;
    // The first record of an empty blob must land at offset 0, because the walk's offsets, which
    // also start at 0, index the emitted bytes directly.
    ASSERT_EQ(b.Record(r), 0u) << typeid(T).name();
    std::vector<Field> fields;
    RecordFields::Walk(
        r, 0,
        [&](size_t off, const void* p, u32 width) {
            // Cleared first, as a field narrower than four bytes fills only part of it. On a
            // little-endian host a two-byte field holding 01 02 becomes 0x0201.
            u32 host = 0;
            memcpy(&host, p, width);
            fields.push_back({off, width, host});
        },
        [](size_t, const auto*) {});
    CheckFields(typeid(T).name(), raw, sizeof(T), b.Emit(false), b.Emit(true), fields);
}

// Standard pairs compare with == and print in a failure message, so a whole table can be checked
// against a literal list.
std::vector<std::pair<u32, u32>> AsPairs(const std::vector<DataPackPair>& t)
{
    std::vector<std::pair<u32, u32>> out;
    for (const DataPackPair& e : t)
        out.push_back({e.slot, e.ref});
    return out;
}

} // namespace

TEST(RecordFields, EveryRecordReadsBackTheSameInBothByteOrders)
{
    // The tag pointer only carries the record type into the lambda; its value isn't used.
    RecordFields::ForEachRecord([](auto* tag) { CheckBothOrders<std::remove_pointer_t<decltype(tag)>>(); });
}

TEST(RecordFields, SetAndLinkGoThroughTheMembers)
{
    Blob b;
    const u32 name = b.Text("level");
    // Five letters and the terminator take 6 bytes, and the blob is expected to stand at 8 after
    // them.
    EXPECT_EQ(b.Size(), 8u);
    ProgLevel level{};
    const u32 at = b.Record(level);
    b.Set(at, &ProgLevel::count, 3);
    // Two member pointers reach a field of a nested record: the first picks the sequence list
    // inside the level, the second the field within it.
    b.Set(at, &ProgLevel::win, &ProgSeqList::count, 2);
    b.Link(at, &ProgLevel::world, name);
    b.Link(at, &ProgLevel::lose, &ProgSeqList::seqs, name);
    const QuadItem item{};
    const u32 it = b.Record(item);
    b.Set(it, &QuadItem::id, 0xBEEF);
    b.Set(it, &QuadItem::hi, 0x7F);

    const std::vector<u8> be = b.Emit(true);
    EXPECT_EQ(ReadBE(&be[at + offsetof(ProgLevel, count)], 4), 3u);
    EXPECT_EQ(ReadBE(&be[at + offsetof(ProgLevel, win)], 4), 2u);
    EXPECT_EQ(ReadBE(&be[at + offsetof(ProgLevel, world)], 4), name);
    EXPECT_EQ(ReadBE(&be[at + offsetof(ProgLevel, lose) + offsetof(ProgSeqList, seqs)], 4), name);
    EXPECT_EQ(ReadBE(&be[it + offsetof(QuadItem, id)], 2), 0xBEEFu);
    EXPECT_EQ(be[it + offsetof(QuadItem, hi)], 0x7F);
    // Only the two links are listed, in the order they were made; plain values set through Set
    // leave no pointer entry.
    EXPECT_EQ(b.Pointers(), (std::vector<u32>{at + u32(offsetof(ProgLevel, world)),
                                              at + u32(offsetof(ProgLevel, lose) + offsetof(ProgSeqList, seqs))}));
}

TEST(RecordFields, MisusesAreRefused)
{
    // The lambdas capture nothing, so they convert to plain function pointers and each misuse can
    // be one row of the table.
    static const struct {
        const char* what;
        void (*use)(Blob& b, Pack& p, u32 level, u32 item);
    } kCases[] = {
        {"a second pointer entry for one field",
         [](Blob& b, Pack&, u32 level, u32) {
             // The target is the same both times; it is the repeated use of the field that has to
             // throw.
             b.Link(level, &ProgLevel::world, 0);
             b.Link(level, &ProgLevel::world, 0);
         }},
        {"a pointer to the end of the blob", [](Blob& b, Pack&, u32 level, u32) { b.Link(level, &ProgLevel::world, b.Size()); }},
        {"a field of a record that is not there", [](Blob& b, Pack&, u32, u32 item) { b.Set(item, &ProgLevel::count, 1); }},
        {"a field at an offset inside a record", [](Blob& b, Pack&, u32 level, u32) { b.Set(level + 4, &ProgLevel::count, 1); }},
        {"a nested member of another record",
         [](Blob& b, Pack&, u32 level, u32) { b.Link(level + 4, &ProgSeqList::seqs, 0); }},
        {"a raw word set across two half fields",
         [](Blob& b, Pack&, u32, u32 item) { b.SetU32(item + u32(offsetof(QuadItem, id)), 1); }},
        {"a texture and a pointer on one word",
         [](Blob& b, Pack& p, u32 level, u32) {
             b.Link(level, &ProgLevel::world, 0);
             p.Texture(level, &ProgLevel::world, 0);
         }},
        {"a sound on a byte field", [](Blob&, Pack& p, u32, u32 item) { p.Sound(item, &QuadItem::hi, 0); }},
        {"a share reference without a share id", [](Blob&, Pack& p, u32 level, u32) { p.Share(level, &ProgLevel::pack, 0, 1); }},
        {"a local reference outside the blob",
         [](Blob& b, Pack& p, u32 level, u32) { p.Local(level, &ProgLevel::pack, b.Size()); }},
        {"a second sound slot", [](Blob&, Pack& p, u32 level, u32) {
             p.Sound(level, &ProgLevel::count, 0);
             p.Sound(level, &ProgLevel::count, 1);
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Every case gets a new pack, so entries left by one misuse can't be the reason the next
        // one throws.
        Pack p;
        const u32 level = p.data.Record(ProgLevel{});
        const u32 item = p.data.Record(QuadItem{});
        // Exceptions derived from std::logic_error, such as std::out_of_range, satisfy this as
        // well.
        EXPECT_THROW(c.use(p.data, p, level, item), std::logic_error);
    }
}

TEST(RecordFields, ReferencesOnFieldsFillTheirTables)
{
    Pack p;
    Blob& b = p.data;
    const u32 level = b.Record(ProgLevel{});
    const u32 item = b.Record(QuadItem{});
    p.Texture(level, &ProgLevel::count, 2);                      // 32-bit form
    p.Texture(item, &QuadItem::id, (4u << 16) | 1);              // two 16-bit halves: the 16-bit form
    p.Sound(level, &ProgLevel::steps, (3u << 16) | 5);
    p.Local(level, &ProgLevel::pack, item);
    p.Share(level, &ProgLevel::world, 2, 7);
    const u32 idAt = item + u32(offsetof(QuadItem, id));
    // The top bit of the slot marks the 16-bit form; the reference keeps its two halves, here
    // 0x00040001. The count field lies at offset 0, so its slot is the level's own offset.
    EXPECT_EQ(AsPairs(p.relocs), (std::vector<std::pair<u32, u32>>{{level, 2}, {idAt | 0x80000000u, (4u << 16) | 1}}));
    EXPECT_EQ(AsPairs(p.soundRelocs), (std::vector<std::pair<u32, u32>>{{level + 4, (3u << 16) | 5}}));
    // Local and share references go into one table. The upper half of the entry is the share id
    // and the lower half the index, so share 2, index 7 gives 0x00020007, while 0 marks a local
    // reference.
    EXPECT_EQ(AsPairs(p.texRelocs), (std::vector<std::pair<u32, u32>>{{level + 8, 0}, {level + 12, (2u << 16) | 7}}));
    // A local reference's table entry doesn't name its target; the offset is stored in the field
    // itself.
    EXPECT_EQ(ReadLE(&b.Host()[level + 8], 4), item);
}
