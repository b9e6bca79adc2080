// Screen flashes (slots, intensity, mode 5, enabled, duration) and effect
// lines (slots, lengths kept or recomputed, death at the start point, frozen).
#include "effects_fixture.h"

using namespace fx;

namespace {

// Flashes go through two steps: the heartbeat runs the colour keys into a tint and counts the time
// down, and the render writes the tint to the window's overlay. The helpers build the definitions
// and mark the overlay so that a write can be told from none.
class Flashes : public EffectsTest {
protected:
    // The colour track has one key, so the tint before intensity is constantly (200, 100, 50,
    // 255). The records live in the fixture's store, so the handles hold until the test ends.
    FlashDef* Def(u8 mode, u8 enabled = 1, s32 duration = 0)
    {
        FlashColor c{};
        c.mode = mode;
        c.keys = Track<KeyColor>({Col(200, 100, 50, 255, 0)});
        FlashDef d{};
        d.enabled = enabled;
        d.duration = duration;
        d.colorKey = H32<FlashColor>::From(New(c));
        return New(d);
    }
    // Values that none of the flashes here produce, so an overlay left alone is recognised
    // afterwards.
    static void ClearOverlay()
    {
        g_pWindow->overlayColor = {1, 2, 3, 4};
        g_pWindow->overlayMode = 0xFFFF;
    }
};

TEST_F(Flashes, IntensityScalesColourOrAlpha)
{
    struct Case {
        u8 mode;
        f32 intensity;
        GXColor tint;
    };
    // Modes 0 and 2 scale the colour and keep alpha: 200 x 0.5 = 100. Mode 5 keeps the colour and
    // scales alpha: 255 x 0.5 = 127.5, cut to 127. Each channel is held to 0..255 by itself: with
    // 4.0, red 800 and green 400 become 255 while blue is 50 x 4 = 200.
    static const Case kCases[] = {
        {0, 0.5f, {100, 50, 25, 255}},
        {5, 0.5f, {200, 100, 50, 127}},
        {2, 4.0f, {255, 255, 200, 255}}, // held at full
        {2, -1.0f, {0, 0, 0, 255}},
    };
    const Vector4 at = P(0, 0, 0);
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << ", intensity " << c.intensity);
        // Empties the slots, so this case's flash gets slot 0 and the one before doesn't tint the
        // overlay as well.
        FlashHolder_Init();
        ASSERT_EQ(FlashHolder_Add(Def(c.mode), &at, 7, c.intensity), 0);
        FlashHolder_Heartbeat();
        // Cleared between heartbeat and render, so what is read below was written by the render.
        ClearOverlay();
        FlashHolder_Render();
        const GXColor& o = g_pWindow->overlayColor;
        EXPECT_EQ(g_pWindow->overlayMode, c.mode);
        EXPECT_EQ(o.r, c.tint.r);
        EXPECT_EQ(o.g, c.tint.g);
        EXPECT_EQ(o.b, c.tint.b);
        EXPECT_EQ(o.a, c.tint.a);
    }
}

TEST_F(Flashes, SlotsDurationAndDisabledFlashes)
{
    const Vector4 at = P(0, 0, 0);
    FlashDef* forEver = Def(0);
    // Slots are handed out from 0 upwards and the index is the return value; -1 means that none is
    // free.
    for (s32 i = 0; i < 16; i++)
        ASSERT_EQ(FlashHolder_Add(forEver, &at, 0, 1.0f), i);
    EXPECT_EQ(FlashHolder_Add(forEver, &at, 0, 1.0f), -1) << "the 17th";

    // A 25 ms flash lasts two 10 ms frames and goes in the third.
    FlashHolder_Init();
    FlashDef* brief = Def(0, 1, 25);
    FlashHolder_Add(brief, &at, 0, 1.0f);
    FlashHolder_Heartbeat();
    FlashHolder_Heartbeat();
    // 25 - 10 - 10 = 5. The next 10 ms are more than what is left, so the slot is freed instead of
    // the unsigned count running below zero.
    EXPECT_EQ(g_pFlash[0].remaining, 5u);
    FlashHolder_Heartbeat();
    // A zero definition handle marks a free slot.
    EXPECT_EQ(g_pFlash[0].flash.v, 0u);
    EXPECT_EQ(FlashHolder_Add(forEver, &at, 0, 1.0f), 0) << "its slot is free again";

    // A disabled flash runs its keys but never tints.
    FlashHolder_Init();
    FlashHolder_Add(Def(0, 0), &at, 0, 1.0f);
    FlashHolder_Heartbeat();
    EXPECT_EQ(g_pFlash[0].tint.r, 200);
    ClearOverlay();
    FlashHolder_Render();
    // The marks from ClearOverlay are still there, although the tint was worked out.
    EXPECT_EQ(g_pWindow->overlayMode, 0xFFFFu);
    EXPECT_EQ(g_pWindow->overlayColor.r, 1);
}

// ---------------------------------------------------------------------------
// Lines.

constexpr u32 kScript = 0x5678;

// Builds line descriptions and reads the live line table. A line takes its lengths and start
// colour from the LineDef and its life, end colour and death effects from the LineInfo that points
// to it.
class Lines : public EffectsTest {
protected:
    LineInfo* Info(s32 life, std::vector<KeyF32> lengths, u8 followVelocity = 0, u8 normalizeDir = 0)
    {
        LineDef d{};
        d.blendMode = 4;
        d.followVelocity = followVelocity;
        d.normalizeDir = normalizeDir;
        d.base = 1.5f;
        d.keys = Track(lengths);
        d.colourKeys = Track<KeyColor>({Col(1, 2, 3, 4, 0)});
        LineInfo i{};
        i.data = H32<LineDef>::From(New(d));
        i.life = life;
        i.colourKeys = Track<KeyColor>({Col(5, 6, 7, 8, 0)});
        return New(i);
    }
    static void Add(const LineInfo* info, Vector4 start, Vector4 dir, Vector4 accel = V(0, 0, 0))
    {
        LineManager_Add(info, &start, &dir, &accel);
    }
    // A reference into the live table, not a copy: it shows the changes of later heartbeats.
    static const Line& At(u32 i) { return g_lineManager.lines[i]; }
    // Compares x, y and z; w is left out.
    static void ExpectNear(const Vector4& got, const Vector4& want)
    {
        EXPECT_NEAR(got.x, want.x, 1e-4f);
        EXPECT_NEAR(got.y, want.y, 1e-4f);
        EXPECT_NEAR(got.z, want.z, 1e-4f);
    }
};

// In one frame the start moves by the old velocity, 0.01 x 10 = 0.1 along x, and then the
// acceleration adds 0.001 x 10 = 0.01 to the velocity's y. That is why the start's y is still 1
// after the frame.
TEST_F(Lines, LengthKeptOrRecomputed)
{
    struct Case {
        const char* name;
        std::vector<KeyF32> lengths;
        u8 followVelocity, normalizeDir;
        Vector4 endAfterFrame; // relative to the start after one 10 ms frame
    };
    // Moving along x at 0.01 per ms: one frame's movement m is 0.1.
    const Case cases[] = {
        {"one key: length 2 x 1.5 kept", {F(2, 0)}, 0, 0, V(3.0f, 0, 0)},
        // Recomputed ends lie one frame's movement beyond start + dir x length.
        {"two keys: 1 to 3 over 20 ms, at 10 ms", {F(1, 0), F(3, 20)}, 0, 0, V(3.0f + 0.1f, 0, 0)},
        // The velocity (0.01, 0.01) as it is, unnormalised, times the kept length 3.
        {"following velocity", {F(2, 0)}, 1, 0, V(0.03f + 0.1f, 0.03f, 0)},
        {"following velocity, normalised", {F(2, 0)}, 1, 1, V(2.1213203f + 0.1f, 2.1213203f, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineManager_Init();
        const LineInfo* info = Info(1000, c.lengths, c.followVelocity, c.normalizeDir);
        Add(info, P(1, 1, 1), V(0.01f, 0, 0), V(0, 0.001f, 0));
        const Line& l = At(0);
        // The end at creation is checked for the kept length alone: 1 + 3 = 4. The direction is
        // brought to unit length, or the 0.01 would give 1.03.
        if (c.lengths.size() < 2 && !c.followVelocity)
            ExpectNear(l.end, P(4, 1, 1));
        LineManager_Heartbeat();
        ExpectNear(l.start, P(1.1f, 1, 1));
        ExpectNear(l.vel, V(0.01f, 0.01f, 0));
        const Vector4 rel = {l.end.x - l.start.x, l.end.y - l.start.y, l.end.z - l.start.z, 0};
        ExpectNear(rel, c.endAfterFrame);
    }
}

TEST_F(Lines, SlotsRunOutAtTheHundredAndTwentyNinth)
{
    const LineInfo* info = Info(1000, {F(1, 0)});
    for (int i = 0; i < 128; i++)
        Add(info, P(f32(i), 0, 0), V(1, 0, 0));
    // The line too many is dropped without taking over a slot: no start of 999 turns up below.
    Add(info, P(999, 0, 0), V(1, 0, 0));
    for (u32 i = 0; i < LINE_SLOTS; i++)
        EXPECT_EQ(At(i).start.x, f32(i));
    LineManager_Render();
    EXPECT_EQ(g_pGDL->numLines, 128u);
}

TEST_F(Lines, ShortLifeDiesAtItsStartOnTheFirstFrame)
{
    LineInfo* info = Info(5, {F(1, 0)});
    // The count must match the array behind fx; here it is one script.
    info->numFx = 1;
    info->fx.v = Array<u32>({kScript});
    Add(info, P(3, 4, 5), V(0.5f, 0, 0));
    // The life of 5 ms is less than the 10 ms frame, so the line ends before it moves: a step of
    // 0.5 x 10 would have put the effect at x 8. The line's velocity is passed on to the effect.
    LineManager_Heartbeat();
    EXPECT_EQ(At(0).info.v, 0u);
    ASSERT_EQ(StandIn_EventSeqParams().size(), 1u);
    const DebrisParams& d = StandIn_EventSeqParams()[0];
    EXPECT_EQ(d.debris, kScript);
    ExpectNear(d.pos, P(3, 4, 5));
    EXPECT_EQ(d.vel.x, 0.5f);
    EXPECT_EQ(d.quat.w, 1.0f);
}

// Pack words that name nothing: no line is made, a live line whose
// definition stops resolving ends, and a flash without its colour shows nothing.
TEST_F(Lines, DescriptionsThatNameNothingMakeNothing)
{
    // A word that resolves to no record, as opposed to the zero that stands for none.
    constexpr u32 kNothing = 0x5EB;
    struct Case {
        const char* name;
        void (*damage)(LineInfo*);
    };
    static const Case kCases[] = {
        {"definition", [](LineInfo* i) { i->data.v = kNothing; }},
        {"length keys", [](LineInfo* i) { i->data.get()->keys.keys = kNothing; }},
        {"end colour keys", [](LineInfo* i) { i->colourKeys.keys = kNothing; }},
        {"death effects", [](LineInfo* i) { i->numFx = 2, i->fx.v = kNothing; }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LineInfo* info = Info(1000, {F(1, 0)});
        // The damage is done before the add, so the add itself must refuse. Slot 0 stays empty,
        // which lets the next case and the good line below use it.
        c.damage(info);
        Add(info, P(1, 2, 3), V(1, 0, 0));
        EXPECT_EQ(At(0).info.v, 0u);
    }
    LineInfo* info = Info(1000, {F(1, 0)});
    Add(info, P(1, 2, 3), V(1, 0, 0));
    ASSERT_NE(At(0).info.v, 0u);
    // Damaged while the line is alive: the heartbeat looks the definition up again and ends the
    // line.
    info->data.v = kNothing;
    LineManager_Heartbeat();
    EXPECT_EQ(At(0).info.v, 0u);

    FlashDef d{};
    d.enabled = 1;
    d.colorKey.v = kNothing;
    // The add accepts this flash, as the definition itself resolves; its missing colour matters
    // only later, when there is nothing to tint with.
    ASSERT_GE(FlashHolder_Add(New(d), nullptr, 0, 1.0f), 0);
    FlashHolder_Heartbeat();
    g_pWindow->overlayMode = 0xFFFF;
    FlashHolder_Render();
    EXPECT_EQ(g_pWindow->overlayMode, 0xFFFF);
    // Drops the flash, whose definition belongs to this test's store.
    FlashHolder_Init();
}

TEST_F(Lines, FrozenLinesStayAndAreDrawn)
{
    const LineInfo* info = Info(1000, {F(1, 0)});
    Add(info, P(1, 2, 3), V(0.1f, 0, 0));
    LineManager_Heartbeat();
    // A copy, since a reference would change with the table and the comparison would prove
    // nothing.
    const Line before = At(0);
    g_bFreezeWorld = 1;
    LineManager_Heartbeat();
    EXPECT_EQ(At(0).start.x, before.start.x);
    EXPECT_EQ(At(0).life, before.life);
    LineManager_Render();
    ASSERT_EQ(g_pGDL->numLines, 1u);
    GDLFXLine2D drawn;
    // The entry's bytes are copied out to be read as a GDLFXLine2D.
    std::memcpy(&drawn, &g_pGDL->lines[0], sizeof drawn);
    EXPECT_EQ(drawn.p0.x, before.start.x);
    EXPECT_EQ(drawn.p1.x, before.end.x);
    EXPECT_EQ(drawn.c0.r, 1) << "the definition's keys colour the start";
    EXPECT_EQ(drawn.c1.r, 5) << "the info's keys colour the end";
    // The flag carries the definition's blend mode.
    EXPECT_EQ(drawn.flag, 4);
}

} // namespace
