// Attached effects (time-0 values, the visibility cone, a corona's depth
// fade) and radar blips (depth limits, the health bar, the own blip hidden in
// one view).
#include "effects_fixture.h"

#include <array>

#include "components.h"
#include "state.h"
#include "test_players.h"
#include "thing_manager.h"
#include "thing_ops.h"

using namespace fx;

namespace {

// AttachThing_SlaveTransform leaves the first bit set when the camera lies outside the effect's
// cone; the second is set on creation when the effect has nothing to animate. Both are spelled out
// here as numbers, so a change of the flag layout has to be carried over by hand.
constexpr u32 OUTSIDE_CONE = 0x10, STILL = 0x4000;

// A uniform scale key: x goes into the first three components and the fourth stays 1. The duration
// is the time in ms taken to reach this key from the one before it.
inline KeyScale S(f32 x, f32 duration) { return KeyScale{{x, x, x, 1.0f}, 0, 0, {}, duration, {}}; }

// Adds to the base fixture what a thing needs to be created and drawn: the thing manager, a camera
// matrix and the state of play. Blips builds on it too.
class Attached : public EffectsTest {
protected:
    void SetUp() override
    {
        // The base comes first, since it makes the game heap and the view that the thing manager
        // and the camera calls work on.
        EffectsTest::SetUp();
        ThingManager_VORDA_Init();
        // Looking down +z from the origin.
        const Vector4 pos = P(0, 0, 0), ahead = V(0, 0, 1), up = V(0, 1, 0), side = V(1, 0, 0);
        // The camera is set twice: the matrix serves the transforms to the screen, while SetCamera
        // fills the cameraPos of every window. The cone test moves the second alone.
        Gfx_SetCameraMatrix(&pos, &ahead, &up, &side);
        SetCamera(pos);
        // The global is pointed at a member of this fixture, so the old pointer is kept and must
        // be put back before the fixture is destroyed.
        savedState_ = g_pStateManager;
        state_.current = STATE_GAME_PLAY;
        g_pStateManager = &state_;
    }
    void TearDown() override
    {
        g_pStateManager = savedState_;
        ThingManager_VORDA_Release();
        EffectsTest::TearDown();
    }

    // Copies info into the fixture's store, so the handle in the params stays good for the whole
    // test and later changes to the caller's info don't reach an effect already made.
    AttachThing* Make(const AttachInfo& info, Vector4 at = P(0, 0, 0))
    {
        AttachParams p{};
        p.info = H32<AttachInfo>::From(New(info));
        p.pos = at;
        return reinterpret_cast<AttachThing*>(ThingManager_VORDA_CreateThing(THING_ATTACH, &p));
    }
    // Gives the w of the transformed point, the depth against which ranges are compared. The world
    // matrix is cleared first so that p is taken as a point of the world.
    static f32 Depth(Vector4 p)
    {
        Gfx_SetWorldMatrix(nullptr);
        Vector4 s;
        Gfx_TransformVector(&p.x, &s.x);
        return s.w;
    }
    // Rows 0 to 2 are the axes and row 3 is the position, as the tests that fill in an owner rely
    // on.
    static Matrix4 Identity()
    {
        Matrix4 m{};
        m.v[0].x = m.v[1].y = m.v[2].z = m.v[3].w = 1.0f;
        return m;
    }

    StateManager state_{};
    StateManager* savedState_ = nullptr;
};

// The frame of 500 ms would move a running track far along, so unchanged values show that the
// effect stands still.
TEST_F(Attached, OneKeyTracksGiveTheirTimeZeroValuesAndNeverAdvance)
{
    AttachInfo info{};
    info.type = 0;
    info.blend = 3;
    info.visual = 0x10007;
    info.colorKeys = Track<KeyColor>({Col(10, 20, 30, 40, 0)});
    info.scaleKeys = Track<KeyScale>({S(5, 0)});
    info.scale2Keys = Track<KeyScale>({S(45, 0)});
    AttachThing* a = Make(info, P(1, 2, 3));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->base.flags & STILL);
    SetFrame(500);
    AttachThing_Move(&a->base);
    // The count before the draw is also the index of the sprite the draw will add.
    const u32 before = g_pGDL->numSprites;
    AttachThing_Draw(&a->base);
    ASSERT_EQ(g_pGDL->numSprites, before + 1);
    const GDLSprite& s = g_pGDL->sprites[before];
    EXPECT_EQ(g_pGDL->spriteHeads[7], before) << "texture number from the low 16 bits";
    EXPECT_EQ(s.pos.x, 1.0f);
    EXPECT_EQ(s.pos.z, 3.0f);
    // The scale track ends up in pos.w as the size, and the second scale track in rot as the
    // angle.
    EXPECT_EQ(s.pos.w, 5.0f);
    EXPECT_EQ(s.rot, 45.0f);
    EXPECT_EQ((std::array<u8, 5>{s.r, s.g, s.b, s.a, s.blendMode}), (std::array<u8, 5>{10, 20, 30, 40, 3}));

    // A second colour key: the tracks run.
    info.colorKeys = Track<KeyColor>({Col(0, 0, 0, 255, 0), Col(200, 0, 0, 255, 100)});
    // The scale tracks still have one key each: one track with two keys is enough to clear the
    // bit.
    AttachThing* b = Make(info);
    EXPECT_FALSE(b->base.flags & STILL);
    SetFrame(50);
    AttachThing_Move(&b->base);
    // 50 of the second key's 100 ms have passed, so red is halfway from 0 to 200.
    EXPECT_EQ(b->color.color[0], 100);
}

// The angle is measured from the axis to the edge: with 90 degrees, a camera at (10, 0, 0) is
// exactly on the edge, still seen but with a fade of 0.
TEST_F(Attached, TheConeFadesFromItsAxisToItsEdge)
{
    struct Case {
        f32 angle;
        Vector4 camera;
        bool seen;
        f32 fade;
    };
    static const Case kCases[] = {
        {90.0f, P(0, 0, 10), true, 1.0f},   // along the axis
        {90.0f, P(10, 0, 0), true, 0.0f},   // on the edge
        {90.0f, P(0, 0, -10), false, 0.0f}, // behind
        {0.0f, P(0, 0, 10), true, 1.0f},    // a cone of 0 shows on its axis
        {0.0f, P(0, 1, 10), false, 0.0f},   // and nowhere else
    };
    const AttachCone* cone = New(AttachCone{V(0, 0, 1), 0.0f});
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "angle " << c.angle << ", camera " << c.camera.x << " " << c.camera.y
                                        << " " << c.camera.z);
        // One cone record serves all cases, so its angle has to be rewritten before the effect of
        // this case is made and transformed.
        const_cast<AttachCone*>(cone)->angle = c.angle;
        AttachInfo info{};
        info.directional = 1;
        info.cone = H32<AttachCone>::From(cone);
        info.colorKeys = Track<KeyColor>({Col(255, 255, 255, 255, 0)});
        AttachThing* a = Make(info);
        SetCamera(c.camera);
        Matrix4 owner = Identity();
        // The fade and the flag are worked out here from the camera's position, so the camera must
        // be moved first. An identity owner leaves the axis along +z.
        AttachThing_SlaveTransform(&a->base, &owner);
        EXPECT_EQ(!(a->base.flags & OUTSIDE_CONE), c.seen);
        // For a camera outside the cone just the flag and the missing sprite count; fade is left
        // unchecked.
        if (c.seen) {
            EXPECT_NEAR(a->fade, c.fade, 1e-6f);
        }
        const u32 before = g_pGDL->numSprites;
        AttachThing_Draw(&a->base);
        EXPECT_EQ(g_pGDL->numSprites, before + (c.seen ? 1 : 0));
    }

    // Directional without its cone: seen from everywhere, at full brightness.
    AttachInfo bare{};
    // The cone handle stays zero, and the camera is put where the cone along +z would have hidden
    // the effect.
    bare.directional = 1;
    AttachThing* a = Make(bare);
    SetCamera(P(0, 0, -10));
    Matrix4 owner = Identity();
    AttachThing_SlaveTransform(&a->base, &owner);
    EXPECT_FALSE(a->base.flags & OUTSIDE_CONE);
    EXPECT_EQ(a->fade, 1.0f);
}

// Between the two ranges the colour is scaled by (far - depth) / (far - near). For the halfway
// case that is (1.5w - w) / (1.5w - 0.5w) = 0.5, so red 200 becomes 100.
TEST_F(Attached, ACoronaDimsPastItsFadeStartToBlackAtItsMaximumDepth)
{
    const Vector4 at = P(0, 0, 40);
    const f32 w = Depth(at);
    ASSERT_GT(w, 1.0f);
    struct Case {
        const char* what;
        bool hasRange;
        f32 near, far;
        bool drawn;
        u8 red;
    };
    // The ranges are multiples of the measured depth w, so the cases hold whatever the projection
    // gives. With equal ranges the depth counts as not yet past the start, and the colour stays
    // whole.
    const Case cases[] = {
        {"at the fade start", true, w, 2 * w, true, 200},
        {"at the maximum depth", true, w / 2, w, true, 0},
        {"halfway", true, w / 2, 1.5f * w, true, 100},
        {"equal ranges, at both", true, w, w, true, 200},
        {"past the maximum depth", true, w / 4, w / 2, false, 0},
        {"without a range", false, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AttachInfo info{};
        info.type = 1;
        info.visual = 12;
        info.colorKeys = Track<KeyColor>({Col(200, 100, 50, 77, 0)});
        info.scaleKeys = Track<KeyScale>({S(8, 0)});
        if (c.hasRange)
            info.range.v = Array<f32>({c.near, c.far});
        AttachThing* a = Make(info, at);
        // Type 1 is drawn among the 2D sprites, not the world sprites that the type 0 test counts.
        const u32 before = g_pGDL->num2DSprites;
        AttachThing_Draw(&a->base);
        ASSERT_EQ(g_pGDL->num2DSprites, before + (c.drawn ? 1 : 0));
        if (!c.drawn)
            continue;
        const GDL2DSprite& s = g_pGDL->sprites2D[before];
        EXPECT_NEAR(s.color.r, c.red, 1);
        EXPECT_EQ(s.color.a, 77) << "alpha is kept";
        EXPECT_EQ(s.tex, 12);
    }

    // Split screen: the corona goes at its first draw.
    AttachInfo info{};
    info.type = 1;
    info.range.v = Array<f32>({w, 2 * w});
    // Made while there is still one view, and with a range that would show it whole, so its
    // release comes from the draw in split screen.
    AttachThing* a = Make(info, at);
    ViewManager_SetTwoPlayerHorizontal();
    AttachThing_Draw(&a->base);
    EXPECT_TRUE(a->base.flags & THING_FLAG_RELEASED);
}

class Blips : public Attached {
protected:
    // The blip sits on the view axis once raised, so its depth equals the z asked for. Health is
    // written to the finished blip.
    RadarBlip* MakeBlip(f32 depth, f32 health = 1.0f)
    {
        RadarBlipData d{};
        d.showBar = 1;
        d.showSprite = 1;
        d.size = 4.0f;
        d.height = 10.0f;
        d.texture = 0x30005;
        d.color = H32<GXColor>::From(New(GXColor{255, 255, 255, 200}));
        RadarBlipParams p{};
        p.data = H32<RadarBlipData>::From(New(d));
        p.pos = P(0, -6, depth); // drawn 6 higher: straight ahead
        auto* b = reinterpret_cast<RadarBlip*>(ThingManager_VORDA_CreateThing(THING_RADAR_BLIP, &p));
        b->health = health;
        return b;
    }
    struct Drawn {
        u32 sprites, rects;
    };
    // Returns what this one draw added, so earlier draws in the same frame don't disturb the
    // counts.
    static Drawn Draw(RadarBlip* b)
    {
        const u32 s = g_pGDL->num2DSprites, r = g_pGDL->numRects;
        RadarBlip_Draw(&b->base);
        return Drawn{g_pGDL->num2DSprites - s, g_pGDL->numRects - r};
    }
    static f32 Width(const GDLRect& r) { return r.v[1].x - r.v[0].x; }
};

TEST_F(Blips, NearBlipsShowTheirBarOnlyAndTheNearestNothing)
{
    ASSERT_NEAR(Depth(P(0, 0, 60)), 60.0f, 0.01f) << "the test places blips by their depth";
    struct Case {
        f32 depth;
        u32 sprites, rects;
    };
    // The bar is two rectangles, the green part and the red part. It appears somewhere between
    // depth 9 and 30, the sprite between 30 and 60.
    static const Case kCases[] = {{9, 0, 0}, {30, 0, 2}, {60, 1, 2}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.depth);
        const Drawn d = Draw(MakeBlip(c.depth));
        EXPECT_EQ(d.sprites, c.sprites);
        EXPECT_EQ(d.rects, c.rects);
    }
    // Reads the last sprite drawn, so the case of depth 60 has to stay last in the table.
    const GDL2DSprite& s = g_pGDL->sprites2D[g_pGDL->num2DSprites - 1];
    EXPECT_EQ(s.tex, 5);
    EXPECT_EQ(s.color.a, 10) << "200 x (60 - 50) / 200";
}

// The bar is 24 wide and the green part is 24 x health, held at 24. At 1/25 that is 0.96, less
// than one unit, and it is dropped to 0.
TEST_F(Blips, TheBarIsAllRedBelowOneTwentyFourthAndAllGreenAtFullHealth)
{
    struct Case {
        f32 health;
        f32 green;
    };
    static const Case kCases[] = {{1.0f / 25.0f, 0.0f}, {0.5f, 12.0f}, {1.0f, 24.0f}, {3.0f, 24.0f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.health);
        ASSERT_EQ(Draw(MakeBlip(300, c.health)).rects, 2u);
        // The green part is added before the red one, so they are the last two rectangles in that
        // order.
        const GDLRect& green = g_pGDL->rects[g_pGDL->numRects - 2];
        const GDLRect& red = g_pGDL->rects[g_pGDL->numRects - 1];
        EXPECT_FLOAT_EQ(Width(green), c.green);
        EXPECT_FLOAT_EQ(Width(red), 24.0f - c.green);
        EXPECT_EQ(green.v[0].color.g, 255);
        EXPECT_EQ(green.v[0].color.a, 200);
        EXPECT_EQ(red.v[0].color.r, 255);
        EXPECT_EQ(red.v[0].color.a, 255);
        EXPECT_EQ(red.tex, 0xFFFF);
    }
}

TEST_F(Blips, AHumansOwnBlipIsHiddenInOneViewOnly)
{
    TestPlayers::Reset();
    Player* human = TestPlayers::Human(1);
    Player* computer = TestPlayers::Computer();
    RadarBlip* b = MakeBlip(300);
    b->base.player = H32<Player>::From(human);
    EXPECT_EQ(Draw(b).sprites, 0u);
    b->base.player = H32<Player>::From(computer);
    EXPECT_EQ(Draw(b).sprites, 1u) << "a computer player's blip shows";
    // The owner is still the computer player, whose blip has just been shown, so the state alone
    // hides it.
    state_.current = STATE_PROGRESSION_MANAGER;
    EXPECT_EQ(Draw(b).sprites, 0u) << "outside play";
    state_.current = STATE_GAME_PLAY;

    b->base.player = H32<Player>::From(human);
    ViewManager_SetTwoPlayerHorizontal();
    g_CurrentViews = 3;
    for (s32 i = 0; i < 2; i++) {
        // Split screen brings a second window, so each gets its camera matrix before the blip is
        // projected into it.
        Gfx_SetRenderWindow(i);
        const Vector4 pos = P(0, 0, 0), ahead = V(0, 0, 1), up = V(0, 1, 0), side = V(1, 0, 0);
        Gfx_SetCameraMatrix(&pos, &ahead, &up, &side);
    }
    EXPECT_EQ(Draw(b).sprites, 2u) << "in split screen every view shows it";

    // showSprite is zero here, and the hidden flag is already there after creation, without a
    // draw.
    RadarBlipData hidden{};
    RadarBlipParams p{};
    p.data = H32<RadarBlipData>::From(New(hidden));
    Thing* t = ThingManager_VORDA_CreateThing(THING_RADAR_BLIP, &p);
    EXPECT_TRUE(t->flags & THING_FLAG_HIDDEN) << "without a sprite nothing of it is drawn";
}

TEST_F(Blips, PlacementTakesTheOwnersHeadingOnly)
{
    // Owner turned 90 degrees about y and pitched: forward row (1, 0.5, 0).
    Matrix4 owner = Identity();
    owner.v[2] = V(1, 0.5f, 0);
    owner.v[3] = P(100, 200, 300);
    Vector4 local = P(1, 2, 3), out;
    // The heading is (1, 0, 0) once the pitch is dropped: local z 3 goes to x, 100 + 3, and local
    // x 1 to z, 300 + 1. The height is added as it is, 200 + 2, with no share of the forward row's
    // 0.5.
    RadarBlip_SlavePosYawOnly(&owner, &local, &out);
    EXPECT_FLOAT_EQ(out.x, 103.0f);
    EXPECT_FLOAT_EQ(out.y, 202.0f);
    EXPECT_FLOAT_EQ(out.z, 301.0f);
    owner.v[2] = V(0, 1, 0); // straight up: no heading
    // With no heading to turn by, the offset is added unrotated: 100 + 1 and 300 + 3.
    RadarBlip_SlavePosYawOnly(&owner, &local, &out);
    EXPECT_FLOAT_EQ(out.x, 101.0f);
    EXPECT_FLOAT_EQ(out.z, 303.0f);
}

} // namespace
