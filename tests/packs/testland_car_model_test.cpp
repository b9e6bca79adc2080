// testland's car model in its two forms: the display lists a GameCube car pack
// holds convert, as that pack loads, to exactly the model a PC car pack holds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "anim_writer.h"
#include "game_heap.h"
#include "game_main.h"
#include "gc_geometry_writer.h"
#include "geometry_writer.h"
#include "port_geometry.h"

namespace {

// Copying the bytes out avoids reading through a cast pointer, which would need the address
// aligned for T.
template <class T> T Get(const u8* p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
const u8* At(u32 handle) { return static_cast<const u8*>(Port_HandleToPtr(handle)); }

TEST(TestlandCarModel, TheGameCubeFormConvertsToThePcForm)
{
    EnsureGameHeap();
    for (bool skinned : {false, true}) {
        SCOPED_TRACE(skinned ? "skinned" : "rigid");
        const GeomWriter::Model want = GCGeometry::CarModelConverted(skinned);
        PackWriter::Blob b;
        // The offset of the model record in the blob; the checks below add it to the placed base.
        const u32 h = GCGeometry::Write(b, GCGeometry::CarModel(skinned));
        const AnimWriter::Placed placed(b); // relocated as the loader leaves it
        u8* base = placed.Base();
        // Conversion updates the model record in place, so the results are read from the base
        // again, through handles. The returned block belongs to this test until it is deallocated.
        void* block = PortGeometry_ConvertGC(base, b.Size(), b.Pointers().data(), u32(b.Pointers().size()), nullptr, 0);
        ASSERT_NE(block, nullptr) << g_portGeometryStats.why;
        // Expected to be 2 on both passes, so the figure covers one conversion and doesn't add up
        // over them.
        EXPECT_EQ(g_portGeometryStats.levels, 2u);

        const f32* dist = reinterpret_cast<const f32*>(At(Get<u32>(base + h + 12)));
        EXPECT_EQ(std::vector<f32>(dist, dist + 2), want.distances) << "the level-of-detail distances";
        EXPECT_EQ(Get<u16>(base + h + 4), want.skipDraw);
        const u8* levels = At(Get<u32>(base + h + 8));
        for (u32 l = 0; l < 2; l++) {
            SCOPED_TRACE(l);
            const GeomWriter::Level& w = want.levels[l];
            // Level records lie 24 bytes apart: layout at 0, group count at 2, then handles to the
            // groups at 8, the vertex buffer at 12 and the bone counts at 16.
            const u8* rec = levels + 24 * l;
            EXPECT_EQ(Get<u16>(rec), w.layout);
            // Asserted because the loop below walks as many group records as the wanted model has.
            ASSERT_EQ(Get<u16>(rec + 2), w.groups.size());
            const u8* groups = At(Get<u32>(rec + 8));
            for (size_t g = 0; g < w.groups.size(); g++) {
                const u8* gr = groups + 32 * g;
                EXPECT_EQ(Get<u16>(gr + 2), w.groups[g].flags);
                EXPECT_EQ(Get<u16>(gr + 26), w.groups[g].texture);
                const u16* idx = reinterpret_cast<const u16*>(At(Get<u32>(gr + 28)));
                // The word at 16 counts triangles, each with three indices, so 2 triangles compare
                // 6 values.
                EXPECT_EQ(std::vector<u16>(idx, idx + 3 * Get<u32>(gr + 16)), w.groups[g].indices) << "group " << g;
            }
            const u8* vb = At(Get<u32>(rec + 12));
            const u8 *pos = At(Get<u32>(vb)), *clr = At(Get<u32>(vb + 4)), *uv = At(Get<u32>(vb + 8)),
                     *nrm = At(Get<u32>(vb + 12));
            // No vertex count is read; it comes from the gap between the arrays at 16 bytes a
            // position, so 64 bytes mean 4 vertices.
            ASSERT_EQ(size_t(clr - pos) / 16, w.pos.size()) << "vertices (the colours follow the positions)";
            for (size_t v = 0; v < w.pos.size(); v++) {
                SCOPED_TRACE(v);
                // Comparing bytes demands identical floats, down to the sign of a zero.
                EXPECT_EQ(memcmp(pos + 16 * v, &w.pos[v], 16), 0);
                EXPECT_EQ(memcmp(clr + 4 * v, &w.clr[v], 4), 0);
                EXPECT_EQ(memcmp(uv + 8 * v, w.uv[v].data(), 8), 0);
                EXPECT_EQ(memcmp(nrm + 16 * v, &w.nrm[v], 16), 0);
            }
            // A rigid model has no bone counts, and its handle must then be zero.
            if (skinned)
                EXPECT_EQ(memcmp(At(Get<u32>(rec + 16)), w.boneCounts.data(), 32), 0);
            else
                EXPECT_EQ(Get<u32>(rec + 16), 0u);
        }
        // Released only after the last comparison of this form, before the next pass converts
        // again.
        Deallocate(block);
    }
}

} // namespace
