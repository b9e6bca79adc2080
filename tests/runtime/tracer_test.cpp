// Tracers: the 15-point ring recorded one point per 16 ms tick, its colour
// steps and texture frames, and the shaded ribbon it draws.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "components.h"
#include "effect_writer.h"
#include "gfx.h"
#include "frame_fixture.h"
#include "math3d.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "weapons.h"

namespace {

using EffectWriter::Block;
using EffectWriter::Placed;

// The parts of a tracer definition that tests vary; Make fills in the rest with fixed values.
struct Def {
    u8 axis = 0;
    u8 head[4] = {200, 100, 0, 255};
    u8 tail[4] = {0, 250, 255, 255};
    std::vector<u32> frames;
};

class Tracers : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        ThingManager_VORDA_Init();
    }
    void TearDown() override { ThingManager_VORDA_Release(); }
    // Builds a definition with its colour keys and frame list in one block, places it, and creates
    // a tracer at (1, 2, 3) that refers to it by handle.
    TracerThing* Make(const Def& d)
    {
        Block b;
        TracerDef def{};
        def.shadeArg = 6;
        def.axis = d.axis;
        def.length = 2.0f;
        def.endLength = 0.6f;
        def.scrollSpeed = 10.0f;
        def.uvScale = 0.5f;
        // Equals length less endLength, 2.0 - 0.6. The colour test sees a fourteenth of it, 0.1,
        // taken from each side per tick.
        def.fade = 1.4f;
        def.headColour.count = def.tailColour.count = 1;
        def.numFrames = u32(d.frames.size());
        // The definition's offset in the block. Its key and frame pointers are linked at this
        // offset plus the field's own.
        const u32 at = b.Add(def);
        KeyColor head{}, tail{};
        memcpy(head.c, d.head, 4);
        memcpy(tail.c, d.tail, 4);
        b.Link(at + offsetof(TracerDef, headColour.keys), b.Add(head));
        b.Link(at + offsetof(TracerDef, tailColour.keys), b.Add(tail));
        if (!d.frames.empty())
            b.Link(at + offsetof(TracerDef, frames), b.AddBytes(d.frames.data(), 4 * d.frames.size()));
        // The tracer refers to its definition by handle, so the block must outlive it. TearDown
        // releases the things before the fixture's members are destroyed.
        placed_.push_back(std::make_unique<Placed>(b));
        TracerParams p{};
        p.pos = Vector4{1, 2, 3, 1};
        p.def.v = placed_.back()->Handle(at);
        return reinterpret_cast<TracerThing*>(ThingManager_VORDA_CreateThing(THING_TRACER, &p));
    }
    static s32 ShadedDrawn()
    {
        Gfx_BeginScene();
        return g_pGDL->groupTriShadedCount;
    }
    std::vector<std::unique_ptr<Placed>> placed_;
};

TEST_F(Tracers, TheRingFillsToFifteenPointsAndDrawsThirteenSegments)
{
    TracerThing* t = Make(Def{});
    ASSERT_NE(t, nullptr);
    const Tracer& s = tracers[t->index];
    EXPECT_EQ(s.active, 1);
    EXPECT_EQ(s.texFrame, 0xFFFF) << "no frames: no texture animation";
    // Ticks add up over the cases: 1, 2, 7, 15, 25. Each segment between neighbouring points takes
    // two triangles, so 7 points give 6 segments and 12 triangles. At 15 points only 13 of the 14
    // possible segments are drawn, hence 26.
    const struct {
        u32 ticks;
        u16 points;
        s32 triangles;
    } cases[] = {{1, 1, 0}, {1, 2, 2}, {5, 7, 12}, {8, 15, 26}, {10, 15, 26}};
    for (const auto& c : cases) {
        for (u32 i = 0; i < c.ticks; i++) {
            t->base.pos().x += 1.0f;
            Tracer_Move(&t->base);
        }
        EXPECT_EQ(s.numPoints, c.points);
        // Starts the shaded count again from zero, so each case sees only its own triangles.
        Gfx_BeginScene();
        Tracer_Render(&t->base);
        EXPECT_EQ(g_pGDL->groupTriShadedCount, c.triangles) << c.points << " points";
    }
    // Between ticks the newest point moves with the thing; no point is added.
    Frame(5);
    const u32 newest = s.newest.v;
    t->base.pos().x += 10.0f;
    Tracer_Move(&t->base);
    EXPECT_EQ(s.newest.v, newest);
    // One edge of the ribbon lies `length`, 2.0, from the thing along the axis.
    EXPECT_FLOAT_EQ(Port_Resolve<TracerPoint>(newest)->pos.x, t->base.pos().x + 2.0f);
    Thing_ReleaseOp(&t->base);
    EXPECT_EQ(s.active, 0);
    EXPECT_EQ(t->def.v, 0u);
}

// Each step is (tail - head) / 15 cut towards zero: -200 / 15 = -13.3 gives -13, not -14; 150 / 15
// gives 10 and 255 / 15 gives 17.
TEST_F(Tracers, ColourStepsAreTruncatedFifteenths)
{
    TracerThing* t = Make(Def{});
    const Tracer& s = tracers[t->index];
    Tracer_Move(&t->base);
    // Head (200, 100, 0, 255) to tail (0, 250, 255, 255).
    EXPECT_EQ(s.colorDelta[0], -13);
    EXPECT_EQ(s.colorDelta[1], 10);
    EXPECT_EQ(s.colorDelta[2], 17);
    EXPECT_EQ(s.colorDelta[3], 0);
    const TracerPoint* first = s.newest.get();
    // With the move above this makes 15 ticks, which just fills the ring. The first point is still
    // in its slot and has taken 14 colour steps, so its first channel is 200 - 182 = 18.
    for (int i = 0; i < 14; i++)
        Tracer_Move(&t->base);
    EXPECT_EQ(first->color[0], 200 - 13 * 14);
    EXPECT_EQ(first->color[2], 17 * 14);
    // The newest point's edges lie `length` along the right axis either side; a tick later they close in.
    const TracerPoint* p = s.newest.get();
    // pos and vel hold the point's two opposite edges, so their distance is twice the length of
    // 2.0.
    EXPECT_FLOAT_EQ(p->pos.x - p->vel.x, 4.0f);
    Tracer_Move(&t->base);
    // Each edge moves in by 1.4 / 14 = 0.1, so the width drops from 4.0 to 3.8.
    EXPECT_FLOAT_EQ(p->pos.x - p->vel.x, 4.0f - 2 * 1.4f / 14);
}

TEST_F(Tracers, AnAxisPastTwoRecordsNoGeometryAndFramesStepEvery16Ms)
{
    Def still;
    still.axis = 3;
    TracerThing* t = Make(still);
    // Taken before the move, because the tail slot is the one the next tick uses. With axis 3 the
    // ring still advances to it, but its position is not written.
    const TracerPoint* p = tracers[t->index].tail.get();
    const Vector4 was = p->pos;
    Tracer_Move(&t->base);
    EXPECT_EQ(tracers[t->index].newest.get(), p);
    EXPECT_EQ(std::memcmp(&p->pos, &was, sizeof was), 0) << "the point keeps what it had";

    Def anim;
    anim.frames = {0x10007, 8, 9};
    TracerThing* a = Make(anim);
    const Tracer& s = tracers[a->index];
    EXPECT_NE(a->index, t->index);
    EXPECT_EQ(s.texFrame, 7) << "low 16 bits of the first frame";
    // One frame per tick, returning to the first after the third.
    const u16 want[] = {8, 9, 7, 8};
    for (u16 w : want) {
        Tracer_Move(&a->base);
        EXPECT_EQ(s.texFrame, w);
    }
    // The range includes its start: one that begins at the definition's handle matches, and one
    // that begins just past it does not.
    EXPECT_EQ(Tracer_Invalidate(&a->base, a->def.v, a->def.v + 1), 1);
    EXPECT_EQ(Tracer_Invalidate(&a->base, a->def.v + 1, a->def.v + 100), 0);
}

} // namespace
