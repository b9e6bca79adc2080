// Immediate vertices, display-list decoding and the display-list cache.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>

#include "gx_dl_writer.h"
#include "gx_recorder.h"
#include "log_capture.h"
#include "sdk_os.h"
#include "test_arena.h"

namespace {

// Checks how immediate vertices and display lists are decoded, and when the display-list cache
// replays, rebuilds or forgets a list. A test describes the vertex layout, writes big-endian bytes
// with DLWriter, gives them an address with Place and calls them, then reads the decoded vertices
// from the recorder. The cache and its counters belong to the whole process, so Now is read before
// and after a step and only the difference counts. A draw with a batch came from the cache's
// vertex pool; one without was decoded and drawn directly.
struct Stats {
    u32 hit, miss, drop, abort, flush;
    u32 first, rebuild, stable, fmt, arr, mtx, skip;
};

Stats Now()
{
    // Left unset here; the two calls below fill all twelve counters between them.
    Stats s;
    GX_FifoStats(&s.hit, &s.miss, &s.drop, &s.abort, &s.flush);
    GX_FifoDiag(&s.first, &s.rebuild, &s.stable, &s.fmt, &s.arr, &s.mtx, &s.skip);
    return s;
}

class GXFifoTest : public ::testing::Test {
protected:
    GXRec::Recorder* rec = nullptr;

    void SetUp() override
    {
        rec = &GXRec::Install();
        GXInit(nullptr, 0);
        // The tests then name only the attributes they use, and these decide how many bytes a
        // vertex takes.
        GXClearVtxDesc();
    }

    // Position only, three f32 in the stream.
    void PosF32(u32 fmt = 0)
    {
        GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
        GXSetVtxAttrFmt(fmt, GX_VA_POS, 1, GX_F32, 0);
    }

    const GXVertex& OnlyVertex()
    {
        EXPECT_EQ(rec->draws.size(), 1u);
        // at() throws on an empty list, so a missing draw fails the test and does not read past
        // the end.
        EXPECT_EQ(rec->draws.at(0).verts.size(), 1u);
        return rec->draws.at(0).verts.at(0);
    }
};

// The cache knows lists by address; a list placed here never shares an
// address with another test's list, whatever order the tests run in.
const u8* Place(const DLWriter& w)
{
    static u8 s_lists[1 << 20];
    static size_t s_used;
    // A single list may take at most the whole 1 MiB.
    if (s_used + w.size() > sizeof s_lists)
        s_used = 0;
    u8* p = s_lists + s_used;
    std::memcpy(p, w.data(), w.size());
    // Rounds up so that each list starts at a multiple of 32 from the front: a size of 100 moves
    // on by 128.
    s_used += (w.size() + 31) & ~size_t{31};
    return p;
}

void RunList(const DLWriter& w) { GXCallDisplayList(Place(w), w.size()); }

// Vertices lie at x, x + 1 and x + 2, so pos[0] tells which list was drawn. Before padding the
// list has 39 bytes: opcode, two-byte count and nine floats.
DLWriter Triangle(f32 x, u32 fmt = 0)
{
    DLWriter w;
    w.Draw(GX_TRIANGLES, fmt, 3);
    for (int i = 0; i < 3; i++)
        w.F32(x + i).F32(0).F32(0);
    return w.Pad32();
}

TEST_F(GXFifoTest, DecodesComponentTypesAndFractions)
{
    struct Case {
        u8 type, frac, cnt;
        u8 bytes[12];
        u32 n;
        f32 want[3];
    };
    // Integers are divided by 2 to the power frac. For GX_S8 with 2, 0xF8 is -8 and gives -2. For
    // GX_U16 with 8, 0x0180 is 384 and gives 1.5. For GX_S16 with 4, 0xFFF0 is -16 and gives -1.
    // Floats ignore the fraction, 5 in that row.
    static const Case kCases[] = {
        {GX_U8, 0, 1, {200, 1, 0}, 3, {200, 1, 0}},
        {GX_S8, 2, 1, {0xF8, 4, 0x80}, 3, {-2, 1, -32}},
        {GX_U16, 8, 1, {0x01, 0x80, 0xFF, 0xFF, 0, 0}, 6, {1.5f, 255.99609375f, 0}},
        {GX_S16, 4, 1, {0xFF, 0xF0, 0x00, 0x18, 0x80, 0x00}, 6, {-1, 1.5f, -2048}},
        {GX_F32, 5, 1, {0x3F, 0xA0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0}, 12, {1.25f, -2, 0}},
        {7, 0, 1, {0x3F, 0xA0, 0, 0, 0xC0, 0, 0, 0, 0x3F, 0x80, 0, 0}, 12, {1.25f, -2, 1}}, // counts as f32
        {GX_S8, 0, 0, {5, 6, 99}, 2, {5, 6, 0}}, // x and y only
    };
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " frac " << int(c.frac));
        // OnlyVertex expects a single draw, so the last case's record has to go.
        GXRec::Clear();
        GXSetVtxAttrFmt(0, GX_VA_POS, c.cnt, c.type, c.frac);
        DLWriter w;
        w.Draw(GX_POINTS, 0, 1);
        for (u32 i = 0; i < c.n; i++)
            w.U8(c.bytes[i]);
        w.Pad32();
        RunList(w);
        const GXVertex& v = OnlyVertex();
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(v.pos[i], c.want[i]) << "component " << i;
    }
}

TEST_F(GXFifoTest, DecodesColourTypes)
{
    struct Case {
        u8 type, cnt;
        u8 bytes[4];
        u32 n;
        u8 want[4];
    };
    // Short channels are widened by repeating their top bits, so the largest value reaches 255. In
    // 0x8410, red 16 becomes 128 + 4 = 132 and green 32 becomes 128 + 2 = 130. Four-bit values are
    // multiplied by 17. The bytes FC 08 01 split into 63, 0, 32 and 1, which give 255, 0, 130 and
    // 4.
    static const Case kCases[] = {
        {GX_RGB565, 1, {0x84, 0x10}, 2, {132, 130, 132, 255}},
        {GX_RGB8, 1, {1, 2, 3}, 3, {1, 2, 3, 255}},
        {GX_RGBX8, 1, {1, 2, 3, 9}, 4, {1, 2, 3, 255}},
        {GX_RGBA4, 1, {0x12, 0x34}, 2, {17, 34, 51, 68}},
        {GX_RGBA6, 1, {0xFC, 0x08, 0x01}, 3, {255, 0, 130, 4}},
        {GX_RGBA8, 1, {1, 2, 3, 4}, 4, {1, 2, 3, 4}},
        {GX_RGBA8, 0, {1, 2, 3, 4}, 4, {1, 2, 3, 255}}, // an RGB format keeps alpha opaque
        {9, 1, {5, 6, 7, 8}, 4, {5, 6, 7, 8}},           // counts as RGBA8
    };
    // A texture coordinate after the colour shows how many bytes the colour took.
    GXSetVtxDesc(GX_VA_CLR1, GX_DIRECT);
    GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    GXSetVtxAttrFmt(0, GX_VA_TEX0, 0, GX_U8, 0);
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "colour type " << int(c.type) << " cnt " << int(c.cnt));
        GXRec::Clear();
        GXSetVtxAttrFmt(0, GX_VA_CLR1, c.cnt, c.type, 0);
        DLWriter w;
        w.Draw(GX_POINTS, 0, 1);
        for (u32 i = 0; i < c.n; i++)
            w.U8(c.bytes[i]);
        // The coordinate that must come out as 77. A colour read with the wrong length would leave
        // another byte in its place.
        w.U8(77).Pad32();
        RunList(w);
        const GXVertex& v = OnlyVertex();
        EXPECT_EQ(0, std::memcmp(v.clr[1], c.want, 4))
            << int(v.clr[1][0]) << " " << int(v.clr[1][1]) << " " << int(v.clr[1][2]) << " " << int(v.clr[1][3]);
        EXPECT_EQ(v.tex[0][0], 77.0f);
        const u8 white[4] = {255, 255, 255, 255};
        EXPECT_EQ(0, std::memcmp(v.clr[0], white, 4)) << "colour 0 stays white when absent";
    }
}

TEST_F(GXFifoTest, DecodesNormalsWithFixedFractions)
{
    struct Case {
        u8 type, cnt;
        std::vector<u8> bytes;
        s8 want[3];
    };
    // Normals are stored as s8 with 64 for 1.0. An s16 has 14 fraction bits, so 0x4000 gives 64
    // and 0xE000 gives -32. Floats are multiplied by 64, rounded and limited: 2.5 would be 160 and
    // stops at 127, -3 stops at -127, and 1/128 gives 0.5, which rounds to 1.
    const Case kCases[] = {
        {GX_S8, 0, {64, 0xC0, 32}, {64, -64, 32}},
        {GX_S16, 0, {0x40, 0x00, 0xE0, 0x00, 0x00, 0x01}, {64, -32, 0}},
        {GX_F32, 0, {0x40, 0x20, 0, 0, 0xC0, 0x40, 0, 0, 0x3C, 0, 0, 0}, {127, -127, 1}}, // 2.5, -3, 1/128
        {GX_S8, 1, {64, 0, 0, 1, 2, 3, 4, 5, 6}, {64, 0, 0}},                                // nine: first three kept
    };
    GXSetVtxDesc(GX_VA_NRM, GX_DIRECT);
    GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    GXSetVtxAttrFmt(0, GX_VA_TEX0, 0, GX_U8, 0);
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "normal type " << int(c.type) << " cnt " << int(c.cnt));
        GXRec::Clear();
        GXSetVtxAttrFmt(0, GX_VA_NRM, c.cnt, c.type, 3); // the format's fraction is not used
        DLWriter w;
        w.Draw(GX_POINTS, 0, 1);
        for (u8 b : c.bytes)
            w.U8(b);
        // Read back as the texture coordinate, which shows that all nine components of the last
        // case were consumed though only three are kept.
        w.U8(9).Pad32();
        RunList(w);
        const GXVertex& v = OnlyVertex();
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(v.nrm[i], c.want[i]) << "component " << i;
        EXPECT_EQ(v.nrm[3], 0);
        EXPECT_EQ(v.tex[0][0], 9.0f);
    }
}

TEST_F(GXFifoTest, MatrixSlotFromTheStreamOrTheCurrentMatrix)
{
    PosF32();
    // Matrix numbers count rows, three to a matrix, so 9 is slot 3 and 30 is slot 10.
    GXSetCurrentMtx(9);
    RunList(Triangle(0));
    GXSetCurrentMtx(30);
    RunList(Triangle(1));
    GXSetVtxDesc(GX_VA_PNMTXIDX, GX_DIRECT);
    DLWriter w;
    // The matrix byte comes before the position in each vertex and overrides the current matrix. 6
    // gives slot 2; 33 would give 11 and is held at 10.
    w.Draw(GX_LINES, 0, 2).U8(6).F32(0).F32(0).F32(0).U8(33).F32(0).F32(0).F32(0).Pad32();
    RunList(w);
    ASSERT_EQ(rec->draws.size(), 3u);
    EXPECT_EQ(rec->draws[0].verts[0].mtxIdx, 3.0f);
    EXPECT_EQ(rec->draws[1].verts[0].mtxIdx, 10.0f);
    EXPECT_EQ(rec->draws[2].verts[0].mtxIdx, 2.0f);
    EXPECT_EQ(rec->draws[2].verts[1].mtxIdx, 10.0f);
}

TEST_F(GXFifoTest, IndexedAttributesReadHostOrderArrays)
{
    // Only the stream is big-endian. These arrays are ordinary host floats and must not be
    // swapped.
    static const f32 pos[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    static const u8 clr[4][4] = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 4}};
    GXSetVtxDesc(GX_VA_POS, GX_INDEX8);
    GXSetVtxDesc(GX_VA_CLR0, GX_INDEX16);
    GXSetVtxAttrFmt(0, GX_VA_POS, 1, GX_F32, 0);
    GXSetVtxAttrFmt(0, GX_VA_CLR0, 1, GX_RGBA8, 0);
    GXSetArray(GX_VA_POS, pos, 12);
    GXSetArray(GX_VA_CLR0, clr, 4);
    DLWriter w;
    // Each vertex is a one-byte position index and a two-byte colour index: the first takes pos[2]
    // and clr[3], the second pos[0] and clr[1].
    w.Draw(GX_LINES, 0, 2).U8(2).U16(3).U8(0).U16(1).Pad32();
    RunList(w);
    ASSERT_EQ(rec->draws.size(), 1u);
    const auto& v = rec->draws[0].verts;
    EXPECT_EQ(v[0].pos[0], 7.0f);
    EXPECT_EQ(v[0].pos[2], 9.0f);
    EXPECT_EQ(v[0].clr[0][2], 4);
    EXPECT_EQ(v[1].pos[1], 2.0f);
    EXPECT_EQ(v[1].clr[0][0], 2);
}

TEST_F(GXFifoTest, ArrayReadsStopAtTheArenaEnd)
{
    TestEnv::EnsureArena();
    u8* end = g_portArena + g_portArenaSize;
    const f32 xy[2] = {5, 6};
    std::memcpy(end - 8, xy, 8); // x and y inside, z would lie beyond
    GXSetVtxDesc(GX_VA_POS, GX_INDEX16);
    GXSetVtxAttrFmt(0, GX_VA_POS, 1, GX_F32, 0);
    // With a stride of 16, index 1 starts 8 bytes past the end and 0xFFFF about 1 MiB past it.
    // Both must read as zeros, and their vertices are still drawn.
    GXSetArray(GX_VA_POS, end - 8, 16);
    DLWriter w;
    w.Draw(GX_POINTS, 0, 3).U16(0).U16(1).U16(0xFFFF).Pad32();
    RunList(w);
    ASSERT_EQ(rec->draws.size(), 1u);
    const auto& v = rec->draws[0].verts;
    EXPECT_EQ(v[0].pos[0], 5.0f);
    EXPECT_EQ(v[0].pos[1], 6.0f);
    EXPECT_EQ(v[0].pos[2], 0.0f);
    for (int i = 1; i < 3; i++)
        for (f32 c : v[i].pos)
            EXPECT_EQ(c, 0.0f);
}

TEST_F(GXFifoTest, ImmediatePrimitivesDrawWhenComplete)
{
    PosF32(2);
    auto vertex = [](f32 x) {
        GXWGFifo_f32(x);
        GXWGFifo_f32(0);
        GXWGFifo_f32(0);
    };
    // The count given here is what completes the primitive: the draw goes out with the fourth
    // vertex, without a closing call.
    GXBegin(GX_QUADS, 2, 4);
    for (int i = 0; i < 4; i++)
        vertex(static_cast<f32>(i));
    vertex(9); // beyond the announced size: dropped
    ASSERT_EQ(rec->draws.size(), 1u);
    EXPECT_EQ(rec->draws[0].call.prim, GXR_TRIANGLES);
    const f32 order[6] = {0, 1, 2, 0, 2, 3};
    ASSERT_EQ(rec->draws[0].verts.size(), 6u);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(rec->draws[0].verts[i].pos[0], order[i]);
    // Immediate vertices do not live in the cache's pool.
    EXPECT_EQ(rec->draws[0].call.batch, nullptr);

    GXBegin(GX_QUADS, 2, 4);
    for (int i = 0; i < 3; i++)
        vertex(0);
    // Only three of the four vertices came. They must neither be drawn nor run on into this strip.
    GXBegin(GX_TRIANGLESTRIP, 2, 3); // abandons the short quad
    GXWGFifo_u32(0x3F800000);        // (1, 0, 0) through every writer
    GXWGFifo_u16(0);
    GXWGFifo_u16(0);
    // One, one and two bytes together form the four bytes of z. The writers add to one byte
    // stream, whatever the width of each write.
    GXWGFifo_u8(0);
    GXWGFifo_s8(0);
    GXWGFifo_s16(0);
    GXWGFifo_s32(0x40000000); // 2.0f
    GXWGFifo_f32(0);
    GXWGFifo_f32(0);
    vertex(3);
    ASSERT_EQ(rec->draws.size(), 2u);
    EXPECT_EQ(rec->draws[1].call.prim, GXR_TRIANGLESTRIP);
    EXPECT_EQ(rec->draws[1].verts[0].pos[0], 1.0f);
    EXPECT_EQ(rec->draws[1].verts[1].pos[0], 2.0f);
    EXPECT_EQ(rec->draws[1].verts[2].pos[0], 3.0f);
}

TEST_F(GXFifoTest, CachedListReplaysTheSameDraws)
{
    PosF32();
    // Format 1 is made equal to format 0, so the list called with it below decodes to the same
    // vertices.
    PosF32(1);
    const DLWriter w = Triangle(1);
    const u8* list = Place(w);
    const Stats s0 = Now();
    GXCallDisplayList(list, w.size());
    GXCallDisplayList(list, w.size());
    const Stats s1 = Now();
    EXPECT_EQ(s1.miss - s0.miss, 1u);
    EXPECT_EQ(s1.hit - s0.hit, 1u);
    ASSERT_EQ(rec->draws.size(), 2u);
    EXPECT_EQ(rec->draws[0].verts.size(), 3u);
    // Whole vertices are compared, so a field the cache failed to keep would show.
    EXPECT_EQ(0, std::memcmp(rec->draws[0].verts.data(), rec->draws[1].verts.data(), 3 * sizeof(GXVertex)));
    const GXVtxBatch* b = rec->draws[1].call.batch;
    ASSERT_NE(b, nullptr) << "draws from the pool carry the batch";
    EXPECT_EQ(b->cap, 262144u);

    // Another vertex format or another current matrix is another entry.
    const DLWriter other = Triangle(1, 1);
    RunList(other);
    // The matrix slot is stored in the cached vertices, so replaying the entry under another
    // matrix would draw with the old slot.
    GXSetCurrentMtx(3);
    GXCallDisplayList(list, w.size());
    const Stats s2 = Now();
    EXPECT_EQ(s2.miss - s1.miss, 2u);
    EXPECT_EQ(s2.hit, s1.hit);
    EXPECT_EQ(rec->draws[3].verts[0].mtxIdx, 1.0f);
}

TEST_F(GXFifoTest, RecordsJoinListPrimitivesOnly)
{
    PosF32();
    DLWriter w;
    // Lists of separate triangles can be put end to end, but each strip has to stay a draw of its
    // own, or extra triangles would join the two.
    for (u32 prim : {GX_TRIANGLESTRIP, GX_TRIANGLESTRIP, GX_TRIANGLES, GX_TRIANGLES, GX_QUADS}) {
        // Seven vertices make one whole quad and three left over.
        const u32 n = prim == GX_QUADS ? 7 : 3;
        w.Draw(prim, 0, n);
        for (u32 i = 0; i < n; i++)
            w.F32(static_cast<f32>(i)).F32(1).F32(2);
    }
    w.Pad32();
    const Stats s0 = Now();
    RunList(w);
    EXPECT_EQ(Now().miss - s0.miss, 1u);
    // Two strips, then the two triangle lists and the quads' six triangle vertices as one record.
    ASSERT_EQ(rec->draws.size(), 3u);
    EXPECT_EQ(rec->draws[0].call.prim, GXR_TRIANGLESTRIP);
    EXPECT_EQ(rec->draws[1].call.prim, GXR_TRIANGLESTRIP);
    EXPECT_EQ(rec->draws[2].call.prim, GXR_TRIANGLES);
    // 3 + 3 from the triangle lists and 6 from the quad.
    EXPECT_EQ(rec->draws[2].verts.size(), 12u);
    EXPECT_EQ(rec->draws[2].verts[11].pos[0], 3.0f) << "the seventh quad vertex is consumed and dropped";
}

TEST_F(GXFifoTest, FreeingAnArrayDropsItsLists)
{
    // The program's game heap, its free blocks in address order: the two
    // blocks are neighbours, and the other tests' heaps stay as they were.
    TestEnv::EnsureGameHeap();
    TestEnv::SettleGameHeap();
    const OSHeapHandle heap = __OSCurrHeap;
    // 64 bytes hold the 16 floats set below; the list reads the first 36 of them, three positions
    // with a stride of 12.
    auto* pos = static_cast<f32*>(OSAllocFromHeap(heap, 64));
    void* other = OSAllocFromHeap(heap, 64);
    for (int i = 0; i < 16; i++)
        pos[i] = static_cast<f32>(i);
    GXSetVtxDesc(GX_VA_POS, GX_INDEX8);
    GXSetVtxAttrFmt(0, GX_VA_POS, 1, GX_F32, 0);
    GXSetArray(GX_VA_POS, pos, 12);
    DLWriter w;
    w.Draw(GX_TRIANGLES, 0, 3).U8(0).U8(1).U8(2).Pad32();

    const u8* list = Place(w);
    const Stats s0 = Now();
    GXCallDisplayList(list, w.size());
    // This block lies next to pos, so a range reaching past its own end would wrongly drop the
    // list.
    OSFreeToHeap(heap, other);
    GXCallDisplayList(list, w.size());
    const Stats s1 = Now();
    EXPECT_EQ(s1.hit - s0.hit, 1u) << "unrelated memory leaves the list cached";

    OSFreeToHeap(heap, pos);
    // Read before the next call, so the drop is known to happen in OSFreeToHeap itself.
    const Stats s2 = Now();
    EXPECT_GE(s2.drop - s1.drop, 1u);
    // Taken again for the next call (first fit: the same place), which reads it.
    ASSERT_EQ(OSAllocFromHeap(heap, 64), static_cast<void*>(pos));
    GXCallDisplayList(list, w.size());
    EXPECT_EQ(Now().miss - s2.miss, 1u);
    const Stats s3 = Now();
    Port_InvalidateDisplayLists(pos, 0); // an empty range drops nothing
    GXCallDisplayList(list, w.size());
    EXPECT_EQ(Now().hit - s3.hit, 1u);
    OSFreeToHeap(heap, pos);
}

TEST_F(GXFifoTest, ListsThatKeepChangingRunUncached)
{
    PosF32();
    const DLWriter w = Triangle(0);
    // The bytes lie in Place's own array, which is not const, so they may be changed.
    u8* list = const_cast<u8*>(Place(w));
    const Stats s0 = Now();
    for (int run = 0; run < 5; run++) { // the bytes change at the same address each time
        // Byte 3 follows the opcode and the count, so it is the top byte of the first x: the list
        // stays well formed and only a value changes.
        list[3] = static_cast<u8>(run);
        GXCallDisplayList(list, w.size());
    }
    const Stats s1 = Now();
    // Run 0 is the first sight of the list, and runs 1 to 4 each find other bytes. The third
    // change comes in run 3, so runs 3 and 4 are the two skipped.
    EXPECT_EQ(s1.rebuild - s0.rebuild, 4u);
    EXPECT_EQ(s1.skip - s0.skip, 2u) << "volatile after the third change";
    EXPECT_EQ(rec->draws.size(), 5u) << "skipped lists are still drawn";

    // Seen unchanged under an unchanged state: cached again.
    GXCallDisplayList(list, w.size());
    // The call before this one found run 4's bytes again and built the entry, so this one can
    // replay it.
    GXCallDisplayList(list, w.size());
    const Stats s2 = Now();
    EXPECT_EQ(s2.stable - s1.stable, 1u);
    EXPECT_EQ(s2.hit - s1.hit, 1u);
}

TEST_F(GXFifoTest, OversizedCutShortAndBadLists)
{
    PosF32();
    // Longer than 1 MiB: always uncached.
    std::vector<u8> big(1048577, 0);
    const DLWriter tri = Triangle(4);
    // Only the triangle's 39 bytes are copied. The zeros after it are no-ops, which make the list
    // long without adding draws.
    std::memcpy(big.data(), tri.data(), 3 + 36);
    const Stats s0 = Now();
    GXCallDisplayList(big.data(), static_cast<u32>(big.size()));
    EXPECT_EQ(Now().miss, s0.miss);
    ASSERT_EQ(rec->draws.size(), 1u);
    EXPECT_EQ(rec->draws[0].verts[2].pos[0], 6.0f);

    // A draw cut short by the end of the list draws nothing.
    GXRec::Clear();
    DLWriter shortList;
    // Five vertices need 60 bytes and only 8 follow. Without Pad32 the list really ends there.
    shortList.Draw(GX_TRIANGLES, 0, 5).F32(1).F32(1);
    RunList(shortList);
    EXPECT_TRUE(rec->draws.empty());

    // An unknown opcode stops the list; what came before is drawn, uncached.
    TestEnv::LogCapture log;
    DLWriter bad = Triangle(0);
    bad.U8(0x07);
    const DLWriter more = Triangle(1);
    // This good triangle lies behind the unknown opcode and must not be drawn: with no known
    // length for 0x07, the decoder cannot tell where the next command starts.
    bad.bytes.insert(bad.bytes.end(), more.bytes.begin(), more.bytes.end());
    const Stats s1 = Now();
    RunList(bad);
    const Stats s2 = Now();
    EXPECT_EQ(s2.abort - s1.abort, 1u);
    ASSERT_EQ(rec->draws.size(), 1u);
    // A list that was not decoded to its end must not be kept for replay.
    EXPECT_EQ(rec->draws[0].call.batch, nullptr);
    EXPECT_GE(log.Count("GX: unknown display list opcode 0x07"), 1);

    // Skipped register loads and no-ops between draws.
    GXRec::Clear();
    DLWriter cmds;
    // Each command has its own length, and one wrong length would put the decoder out of step
    // before the triangle. 0x08 takes 5 more bytes. 0x10 has a header whose upper half is the word
    // count less one, so 1 means two words. 0x20 takes 4 bytes and 0x40 takes 8.
    cmds.U8(0x08).U8(0).U32(0).U8(0x10).U32(0x00010000).U32(0).U32(0).U8(0x20).U32(0).U8(0x40).U32(0).U32(0);
    // 0x48 stands alone; 0x61 takes 4 bytes.
    cmds.U8(0x48).U8(0x61).U32(0);
    const DLWriter t = Triangle(2);
    cmds.bytes.insert(cmds.bytes.end(), t.bytes.begin(), t.bytes.end());
    RunList(cmds);
    ASSERT_EQ(rec->draws.size(), 1u);
    EXPECT_EQ(rec->draws[0].verts[0].pos[0], 2.0f);
}

TEST_F(GXFifoTest, PoolOverflowFarIntoThePoolResetsTheCache)
{
    // One-byte vertices (an index with no array) make big lists cheap.
    GXSetVtxDesc(GX_VA_POS, GX_INDEX8);
    GXSetArray(GX_VA_POS, nullptr, 0);
    auto points = [](u32 commands) {
        DLWriter w;
        for (u32 c = 0; c < commands; c++) {
            // The most vertices a two-byte count can hold.
            w.Draw(GX_POINTS, 0, 65535);
            w.bytes.resize(w.bytes.size() + 65535, 0);
        }
        return w.Pad32();
    };
    // The pool has room for 262144 vertices. first needs 2 * 65535 = 131070 and fits; big needs 5
    // * 65535 = 327675 and does not.
    const DLWriter first = points(2), big = points(5);
    const u8* firstAt = Place(first);
    const u8* bigAt = Place(big);
    GXCallDisplayList(firstAt, first.size());
    GXCallDisplayList(firstAt, first.size());
    ASSERT_EQ(rec->draws.size(), 2u) << "the two point commands are one record";
    ASSERT_NE(rec->draws[1].call.batch, nullptr);
    // A reset changes this number, so pool contents from before and after it can be told apart.
    const u32 gen = rec->draws[1].call.batch->gen;
    EXPECT_GE(GX_FifoPoolUsed(), 131070u);

    const Stats s0 = Now();
    GXCallDisplayList(bigAt, big.size()); // cannot fit behind the first list
    const Stats s1 = Now();
    EXPECT_EQ(s1.abort - s0.abort, 1u);
    EXPECT_EQ(s1.flush - s0.flush, 1u);
    EXPECT_EQ(GX_FifoPoolUsed(), 0u);
    // Two draws from the first list and five from the big one. Uncached commands are not joined
    // into one record.
    ASSERT_EQ(rec->draws.size(), 7u) << "drawn uncached, one draw per command";
    EXPECT_EQ(rec->draws[6].verts.size(), 65535u);
    EXPECT_EQ(rec->draws[6].call.batch, nullptr);

    GXCallDisplayList(firstAt, first.size());
    const Stats s2 = Now();
    EXPECT_EQ(s2.miss - s1.miss, 1u) << "the reset forgot every list";
    ASSERT_NE(rec->draws.back().call.batch, nullptr);
    // The list is back in the pool, but under a new generation: a copy of the old pool no longer
    // matches.
    EXPECT_NE(rec->draws.back().call.batch->gen, gen);
}

// Switches read once per process: each case runs in a fresh copy of the test program.
TEST_F(GXFifoTest, CacheSwitches)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs these lines too before it reaches its own EXPECT_EXIT, so the layout and the
    // list are ready there.
    PosF32();
    const DLWriter w = Triangle(0);
    const u8* list = Place(w);
    auto runTwice = [&] {
        const Stats s0 = Now();
        GXCallDisplayList(list, w.size());
        GXCallDisplayList(list, w.size());
        // The second call is the only one that can hit: 1 with the cache on, 0 with it off.
        return Now().hit - s0.hit;
    };
    auto zeroKeepsItOn = [&] {
        // The value counts, not the mere presence of the variable.
        SDL_setenv_unsafe("ZOLT_NO_DLCACHE", "0", 1);
        std::exit(runTwice() == 1 ? 0 : 1);
    };
    auto oneTurnsItOff = [&] {
        SDL_setenv_unsafe("ZOLT_NO_DLCACHE", "1", 1);
        const u32 hits = runTwice();
        // Both calls must still draw, the second without a batch.
        std::exit(hits == 0 && rec->draws.size() == 2 && !rec->draws[1].call.batch ? 0 : 1);
    };
    EXPECT_EXIT(zeroKeepsItOn(), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(oneTurnsItOff(), testing::ExitedWithCode(0), "");
}

TEST_F(GXFifoTest, VerificationDropsAStaleEntry)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto verify = [&] {
        SDL_setenv_unsafe("ZOLT_DLVERIFY", "1", 1);
        TestEnv::LogCapture log;
        // A static array is not game heap memory, so no free tells the cache when it changes.
        static f32 pos[9] = {1, 0, 0, 2, 0, 0, 3, 0, 0};
        GXSetVtxDesc(GX_VA_POS, GX_INDEX8);
        GXSetVtxAttrFmt(0, GX_VA_POS, 1, GX_F32, 0);
        GXSetArray(GX_VA_POS, pos, 12);
        DLWriter w;
        w.Draw(GX_TRIANGLES, 0, 3).U8(0).U8(1).U8(2).Pad32();
        const u8* list = Place(w);
        GXCallDisplayList(list, w.size());
        GXCallDisplayList(list, w.size()); // verified hit
        // This is the x of the second vertex. The list's own bytes stay the same, so only decoding
        // it again can show the change.
        pos[3] = 7;                        // changed behind the cache's back
        GXCallDisplayList(list, w.size());
        // The second draw still has 2 and the third has 7: on a mismatch the fresh vertices are
        // drawn, not the stored ones. One mismatch in the log means that the unchanged hit passed.
        const bool ok = rec->draws.size() == 3 && rec->draws[1].verts[1].pos[0] == 2.0f &&
                        rec->draws[2].verts[1].pos[0] == 7.0f && log.Count("GX: DL cache mismatch") == 1 &&
                        log.Count("GX: display-list cache on (verify)") == 1;
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(verify(), testing::ExitedWithCode(0), "");
}

} // namespace
