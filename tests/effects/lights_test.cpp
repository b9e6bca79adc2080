// Dynamic lights (slots, life, following, point lights, screen tint), the
// lighting of cars from a tiny world's light volumes (white without them,
// ambient sums, falloff, easing, full tables), coronas (limits, screen
// bounds, turns of the ray test, fading) and lens flares (strength, fade,
// mirrored elements, ray-test gating, slot counting).
#include <cmath>

#include "data_gen.h"
#include "effects_fixture.h"
#include "level_arena.h"
#include "lights.h"
#include "volumes.h"

using namespace fx;
using TestEnv::LevelArena;
using TestEnv::VolumeGridSpec;
using TestEnv::VolumeSpec;

namespace {

// An opaque colour; the alpha of 255 is not compared by SameRgb.
GXColor Rgb(u8 r, u8 g, u8 b) { return GXColor{r, g, b, 255}; }

// Leaves alpha out, since the lighting tests are about the three colour channels.
bool SameRgb(const GXColor& a, const GXColor& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// ---------------------------------------------------------------------------
// Dynamic lights.

class DynamicLights : public EffectsTest {
protected:
    // Starts each test with empty light slots, once the base has made the heap and the window.
    void SetUp() override
    {
        EffectsTest::SetUp();
        LightHolder_Init();
    }
    // Returns a handle because that is what LightHolder_Add takes, with 0 for no description. The
    // switches are separate: pointLight lets the light reach cars, enabled lets it tint the
    // screen. Both tracks have one key, so radius and colour stay constant.
    u32 Def(f32 radius, GXColor c, u8 pointLight = 1, u8 enabled = 0, u32 lifeMin = 0, u32 lifeRange = 0)
    {
        LightHolderDef d{};
        d.enabled = enabled;
        d.pointLight = pointLight;
        d.overlayMode = 2;
        d.lifeMin = lifeMin;
        d.lifeRange = lifeRange;
        d.radiusKeys = Track<KeyF32>({F(radius, 0)});
        d.colorKeys = Track<KeyColor>({Col(c.r, c.g, c.b, 255, 0)});
        return Port_PtrToHandle(New(d));
    }
};

// The life is lifeMin plus a random share of lifeRange, and the keys run at lifeMin / life, so a
// longer life stretches them. With both at zero the light has no end.
TEST_F(DynamicLights, SlotsLifeAndFollowing)
{
    const Vector4 at = P(1, 2, 3);
    const u32 endless = Def(10, Rgb(1, 1, 1));
    for (s32 i = 0; i < 16; i++)
        ASSERT_EQ(LightHolder_Add(endless, &at, nullptr), i);
    EXPECT_EQ(LightHolder_Add(endless, &at, nullptr), -1) << "the 17th";
    EXPECT_EQ(LightHolder_Add(0, &at, nullptr), -1) << "no description";

    // No life and no range: alive after a long while, gone when deleted.
    for (int i = 0; i < 1000; i++)
        LightHolder_Heartbeat();
    EXPECT_NE(g_pLight[3].def.v, 0u);
    // Deleting clears the definition handle, which marks the slot as free. An index of -1, as a
    // failed add returns, is accepted and does nothing.
    LightHolder_Delete(3);
    LightHolder_Delete(-1);
    EXPECT_EQ(g_pLight[3].def.v, 0u);

    // 25 ms (random 0 of a range of 40) lasts two 10 ms frames; its keys run at 25/25.
    LightHolder_Init();
    ASSERT_EQ(LightHolder_Add(Def(10, Rgb(1, 1, 1), 1, 0, 25, 40), &at, nullptr), 0);
    EXPECT_EQ(g_pLight[0].rate, 1.0f);
    // 25 - 10 - 10 leaves 5, less than the third frame takes, so the light ends there.
    LightHolder_Heartbeat();
    LightHolder_Heartbeat();
    EXPECT_EQ(g_pLight[0].life, 5u);
    LightHolder_Heartbeat();
    EXPECT_EQ(g_pLight[0].def.v, 0u);

    // A random half of a range of 100 over a minimum of 100: keys run at 100/150.
    SetRandom(0.5f);
    // The light before has ended, so slot 0 is taken again: 100 + 0.5 x 100 = 150.
    LightHolder_Add(Def(10, Rgb(1, 1, 1), 1, 0, 100, 100), &at, nullptr);
    EXPECT_EQ(g_pLight[0].life, 150u);
    EXPECT_NEAR(g_pLight[0].rate, 100.0f / 150.0f, 1e-6f);

    // A followed thing carries the light; with the handle cleared it is back at its own place.
    Thing* car = New<Thing>();
    car->pos() = P(50, 0, 0);
    LightHolder_Init();
    // Both a place and a thing are given. The thing's position is read at each call, so moving the
    // car moves the light, while the light's own place is kept for when the handle is gone.
    LightHolder_Add(endless, &at, car);
    EXPECT_EQ(LightHolder_Position(g_pLight[0]).x, 50.0f);
    car->pos().x = 60;
    EXPECT_EQ(LightHolder_Position(g_pLight[0]).x, 60.0f);
    g_pLight[0].thing = {};
    EXPECT_EQ(LightHolder_Position(g_pLight[0]).x, 1.0f);
}

// Of the lights that reach the car the first three slots win, not the nearest or brightest. Slots
// 2 to 5 hold reds 1 to 4 at first; slot 2 is then refilled with 7, so slots 2, 3 and 4 give 7, 2,
// 3, and red 4 in slot 5 is the fourth and left out.
TEST_F(DynamicLights, FirstThreeReachingPointLightsInSlotOrder)
{
    const Vector4 car = P(0, 0, 0);
    const Vector4 near = P(5, 0, 0), far = P(50, 0, 0);
    LightHolder_Add(Def(10, Rgb(9, 0, 0), 0), &near, nullptr); // not a point light
    LightHolder_Add(Def(10, Rgb(8, 0, 0)), &far, nullptr);     // out of reach
    for (u8 i = 1; i <= 4; i++)
        LightHolder_Add(Def(10, Rgb(i, 0, 0)), &near, nullptr);
    const Vector4 edge = P(10, 0, 0);
    // Frees the slot of red 1, which the next add reuses as the lowest free one.
    LightHolder_Delete(2);
    LightHolder_Add(Def(10, Rgb(7, 0, 0)), &edge, nullptr); // slot 2, at exactly its radius
    // Radius and colour come from the key tracks, which the heartbeat runs, so it has to precede
    // the choice of lights.
    LightHolder_Heartbeat();
    LightHolder_SetRenderState(&car);
    ASSERT_EQ(g_state.numPointLights, 3);
    EXPECT_EQ(g_state.pointLights[0].color.r, 7);
    EXPECT_EQ(g_state.pointLights[1].color.r, 2);
    EXPECT_EQ(g_state.pointLights[2].color.r, 3);
    EXPECT_EQ(g_state.pointLights[0].radius, 10.0f);

    LightHolder_Init();
    // The render state still holds three lights from the call before; a call that finds none must
    // set the count back to 0.
    LightHolder_SetRenderState(&car);
    EXPECT_EQ(g_state.numPointLights, 0) << "the last car's lights are removed";
}

// The lights are 20 away with a radius of 20, so a camera at z 0 is exactly on the rim and counts
// as inside, while z -0.5 is 20.5 away and outside. The two enabled lights add up to (100, 80, 0);
// the blue one isn't enabled.
TEST_F(DynamicLights, ScreenTintWhileTheCameraIsInside)
{
    const Vector4 at = P(0, 0, 20);
    LightHolder_Add(Def(20, Rgb(100, 0, 0), 0, 1), &at, nullptr);
    LightHolder_Add(Def(20, Rgb(0, 80, 0), 0, 1), &at, nullptr);
    LightHolder_Add(Def(20, Rgb(0, 0, 250), 0, 0), &at, nullptr); // not enabled
    LightHolder_Heartbeat();
    for (f32 z : {0.0f, -0.5f}) {
        SCOPED_TRACE(z);
        // The tint is added to what the overlay holds, so each round starts from black.
        g_pWindow->overlayColor = {0, 0, 0, 0};
        g_pWindow->overlayMode = 0;
        g_pWindow->cameraPos = P(0, 0, z);
        LightHolder_Render();
        const bool inside = z == 0.0f;
        EXPECT_EQ(g_pWindow->overlayMode, inside ? 2u : 0u);
        EXPECT_TRUE(SameRgb(g_pWindow->overlayColor, inside ? Rgb(100, 80, 0) : Rgb(0, 0, 0)));
    }
}

// ---------------------------------------------------------------------------
// Cars lit by the level.

class CarLighting : public EffectsTest {
protected:
    // Builds a level of its own for each test, with light volumes in an arena, and reads what
    // LightManager_LightThing leaves in the render state. No level is installed until Start is
    // called.
    void SetUp() override
    {
        EffectsTest::SetUp();
        LightHolder_Init();
        arena_ = std::make_unique<LevelArena>();
    }
    void TearDown() override
    {
        // The volumes are let go before the arena that holds them. The light manager is set up
        // again once the level is gone, so its counts and records don't carry over to the next
        // test.
        VolumeManager_Release();
        arena_.reset();
        LightManager_Initialize();
        EffectsTest::TearDown();
    }
    /** A sphere light volume of radius 100 at the origin. */
    VolumeSpec Volume(u8 type, GXColor c, u8 falloff = 0, f32 inner = 0, f32 outer = 0, s8 subtract = 0)
    {
        // Direction (0, 1, 0) is also the axis Car gives its things, so a directional light falls
        // on them in full.
        VolumeLight vl{};
        vl.light.r = c.r;
        vl.light.g = c.g;
        vl.light.b = c.b;
        vl.light.type = type;
        vl.light.subtract = subtract;
        vl.light.direction = V(0, 1, 0);
        vl.falloff = falloff;
        vl.innerDist = inner;
        vl.outerDist = outer;
        VolumeSpec v;
        v.type = VOLUME_LIGHT;
        v.center = P(0, 0, 0);
        // The volume stores its radius squared.
        v.radiusSq = 100.0f * 100.0f;
        v.data = LevelArena::Handle(arena_->New(vl));
        return v;
    }
    // Installs a level with the given volumes. One cell from -200 to 200 on each axis holds them
    // all, so a position such as 500 lies outside the grid as well.
    void Start(std::vector<VolumeSpec> volumes)
    {
        VolumeGridSpec spec;
        spec.origin[0] = spec.origin[1] = spec.origin[2] = -200.0f;
        spec.cellSize[0] = spec.cellSize[1] = spec.cellSize[2] = 400.0f;
        spec.volumes = std::move(volumes);
        TestEnv::AddVolumes(*arena_, spec);
        arena_->world()->collision.v = LevelArena::Handle(arena_->New<u32>(1));
        // The world must be complete and installed before the two managers start, as they read
        // their volumes from it.
        arena_->Install();
        VolumeManager_Initialize();
        LightManager_Initialize();
    }
    // A thing is taken for a car by its vtable. With isCar false it is lit at once, which spares a
    // test the easing that cars go through.
    Thing* Car(Vector4 at, bool isCar = true)
    {
        Thing* t = New<Thing>();
        t->pos() = at;
        t->axis(2) = V(0, 1, 0);
        if (isCar)
            t->vtable = H32<u32>::From(g_carAVTable);
        return t;
    }
    std::unique_ptr<LevelArena> arena_;
};

TEST_F(CarLighting, WhiteWithoutLightVolumes)
{
    VolumeSpec fog;
    fog.type = VOLUME_FOG;
    fog.radiusSq = 1e6f;
    Start({fog});
    // Some other colour than white, so that the white found below must have been set by the call.
    g_state.ambientColor = g_state.lightColor = Rgb(1, 2, 3);
    Thing* car = Car(P(0, 0, 0));
    LightManager_LightThing(car);
    EXPECT_TRUE(SameRgb(g_state.ambientColor, Rgb(255, 255, 255)));
    EXPECT_TRUE(SameRgb(g_state.lightColor, Rgb(255, 255, 255)));
    EXPECT_EQ(g_numThingsToLight, 0u) << "no record is made";
}

// Ambient lights are summed per channel and held at 255: red 200 + 200 gives 255, green 10 + 20
// gives 30. Of the seven directional lights five are kept.
TEST_F(CarLighting, LevelSetUpSumsAmbientAndKeepsFiveDirectionals)
{
    std::vector<VolumeSpec> v = {Volume(LIGHT_AMBIENT, Rgb(200, 10, 0)), Volume(LIGHT_AMBIENT, Rgb(200, 20, 0))};
    for (int i = 0; i < 7; i++)
        v.push_back(Volume(LIGHT_DIRECTIONAL, Rgb(10, 0, 0)));
    // A vertex-colour light naming an entry past the world's lights follows none.
    VolumeSpec odd = Volume(LIGHT_VERTEX_COLOR, Rgb(0, 0, 0));
    Port_Resolve<VolumeLight>(odd.data)->light.index = 12345;
    v.push_back(odd);
    Start(v);
    EXPECT_EQ(g_bLightVolumesExist, 1);
    EXPECT_EQ(g_ambientColor[0], 255);
    EXPECT_EQ(g_ambientColor[1], 30);
    EXPECT_EQ(g_numDirectionalLights, 5u);

    // Not a car: worked out at once. Directional: 100 + 5 x 10 along the up axis.
    Thing* thing = Car(P(500, 500, 500), false);
    LightManager_LightThing(thing);
    EXPECT_TRUE(SameRgb(g_state.lightColor, Rgb(255, 30, 0))) << "parallel: the ambient alone outside the volumes";
    EXPECT_TRUE(SameRgb(g_state.ambientColor, Rgb(150, 100, 100)));
    thing->axis(2) = V(0, -1, 0);
    // The thing already has a record; marking it dirty makes the next call work it out again with
    // the turned axis.
    g_ThingLightingData[thing->lightIndex].dirty = 1;
    LightManager_LightThing(thing);
    EXPECT_TRUE(SameRgb(g_state.ambientColor, Rgb(100, 100, 100))) << "lights facing away add nothing";
}

// Between the distances the light is scaled by (outer - x) / (outer - inner): at 40 within 20 to
// 60 that is 20 / 40, so red 200 gives 100. With subtract those 100 are taken from the 150 of the
// second volume, which leaves 50.
TEST_F(CarLighting, FalloffBetweenInnerAndOuterDistances)
{
    struct Case {
        f32 inner, outer, x;
        s8 subtract;
        u8 red;
    };
    static const Case kCases[] = {
        {20, 60, 10, 0, 200},  // inside the inner distance: whole
        {20, 60, 40, 0, 100},  // halfway
        {20, 60, 80, 0, 0},    // past the outer distance: nothing, never negative
        {30, 30, 50, 0, 200},  // equal distances: whole
        {20, 60, 40, 1, 50},   // subtracted from the 150 of the other volume
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.inner << ".." << c.outer << " at " << c.x);
        VolumeSpec base = Volume(0, Rgb(150, 0, 0));
        std::vector<VolumeSpec> v = {Volume(0, Rgb(200, 0, 0), 1, c.inner, c.outer, c.subtract)};
        if (c.subtract)
            v.push_back(base);
        Start(v);
        // Not a car, so the first call already gives the final colour.
        Thing* thing = Car(P(c.x, 0, 0), false);
        LightManager_LightThing(thing);
        EXPECT_NEAR(g_state.lightColor.r, c.red, 1);
        // Each case needs a level of its own, so the volumes are released before their arena is
        // replaced. After the last case TearDown releases once more, with nothing started since.
        VolumeManager_Release();
        arena_ = std::make_unique<LevelArena>();
    }
}

// A car is eased towards its target over a cycle of draws. The first car reads 0, then 25 more
// each draw up to 225, and the eleventh draw brings the remaining 30.
TEST_F(CarLighting, RedVolumeIsReachedWithinElevenDrawsNeverInOneJump)
{
    Start({Volume(0, Rgb(255, 0, 0))});
    Thing* first = Car(P(0, 0, 0));
    Thing* second = Car(P(0, 0, 0));
    std::vector<int> reds[2];
    for (int draw = 0; draw < 11; draw++) {
        // The cars take turns, so each index in reds is one round of drawing with both cars lit
        // once.
        LightManager_LightThing(first);
        reds[0].push_back(g_state.lightColor.r);
        LightManager_LightThing(second);
        reds[1].push_back(g_state.lightColor.r);
    }
    EXPECT_EQ(first->lightIndex, 0u);
    EXPECT_EQ(second->lightIndex, 1u);
    EXPECT_EQ(reds[0].front(), 0) << "the first draw only sets the target";
    for (size_t i = 1; i < reds[0].size(); i++) {
        EXPECT_GE(reds[0][i], reds[0][i - 1]);
        // Steps of 25 and the last one home: never the whole way at once.
        EXPECT_LE(reds[0][i] - reds[0][i - 1], 255 - 25 * 9) << "draw " << i;
    }
    EXPECT_EQ(reds[0].back(), 255);
    // The second car's cycle starts five draws on: its first one is shorter.
    EXPECT_EQ(reds[1].front(), 0);
    // Four steps of 25 after the first draw; the sixth draw ends the short cycle and goes straight
    // to 255.
    EXPECT_EQ(reds[1][4], 100);
    EXPECT_EQ(reds[1][5], 255);

    // A record that is another thing's gets a record of its own.
    Thing* third = Car(P(0, 0, 0));
    // Index 0 belongs to the first car. The call must notice this and take the next free record,
    // 2, which starts from black like any new one.
    third->lightIndex = 0;
    LightManager_LightThing(third);
    EXPECT_EQ(third->lightIndex, 2u);
    EXPECT_EQ(g_state.lightColor.r, 0);

    // With every record taken a car is lit as it stands.
    g_numThingsToLight = LIGHT_RECORDS;
    Thing* late = Car(P(0, 0, 0));
    LightManager_LightThing(late);
    EXPECT_EQ(g_state.lightColor.r, 255);
    EXPECT_EQ(g_numThingsToLight, LIGHT_RECORDS);
}

// ---------------------------------------------------------------------------
// Coronas and lens flares.

class Coronas : public EffectsTest {
protected:
    // Coronas and flares are checked through the 2D sprites they add, so the sprite count starts
    // at zero. The field of view is set before the camera, which the helpers here rely on to find
    // points for given screen positions.
    void SetUp() override
    {
        EffectsTest::SetUp();
        Gfx_SetProjectionMatrix(60.0f);
        Gfx_SetCameraMatrix(nullptr, nullptr, nullptr, nullptr); // from the origin down -z
        g_pGDL->num2DSprites = 0;
        LensFlare_Init();
        CoronaHolder_Init();
    }
    // The colour runs from black to (200, 100, 0) over 100 ms, the same as the default fade time,
    // so the red shows how far the fade has come: 2 per ms. A lens of 0 means no flare.
    u32 Data(u32 lens = 0, u16 fadeTime = 100)
    {
        CoronaData d{};
        d.type = 2;
        d.fadeTime = fadeTime;
        d.size = 8;
        d.texture = 0x10007;
        d.colorTrack = Track<KeyColor>({Col(0, 0, 0, 255, 0), Col(200, 100, 0, 255, 100)});
        d.lens.v = lens;
        return Port_PtrToHandle(New(d));
    }
    static f32 ScreenX(const Vector4& p)
    {
        f32 s[4];
        Gfx_TransformVector(&p.x, s);
        return s[0];
    }
    // The point at depth 100 whose screen x is `x`, the projection being linear across at a fixed depth.
    static Vector4 AtScreenX(f32 x)
    {
        // Measures the screen x of two points 10 apart at the same depth and takes the wanted x
        // from the straight line through them, so no projection numbers are written into the test.
        const f32 x0 = ScreenX(P(0, 0, -100)), x1 = ScreenX(P(10, 0, -100));
        return P(10.0f * (x - x0) / (x1 - x0), 0, -100);
    }
};

TEST_F(Coronas, LimitsAndTheirLensFlares)
{
    const Vector4 at = P(0, 0, -100);
    const u32 flare = Port_PtrToHandle(New(FlareData{}));
    EXPECT_EQ(CoronaHolder_Add(0, &at), -1);
    EXPECT_EQ(CoronaHolder_Add(Data(flare), &at), 0);
    // The corona keeps the index of the flare made along with it, or -1 when its data names none.
    EXPECT_EQ(g_aCorona[0].flare, 0);
    EXPECT_EQ(g_pFlare[0].flare.v, flare);
    const u32 plain = Data();
    for (s32 i = 1; i < 64; i++)
        ASSERT_EQ(CoronaHolder_Add(plain, &at), i);
    EXPECT_EQ(g_aCorona[1].flare, -1);
    EXPECT_EQ(CoronaHolder_Add(plain, &at), -1) << "the 65th";
}

// The screen bound lies 50 beyond the edge. A corona outside it or behind the camera is set back
// to time 0 and not drawn.
TEST_F(Coronas, ScreenEdgeAndTurnsOfTheRayTest)
{
    const u32 d = Data();
    const Vector4 kept = AtScreenX(-49.98f), dropped = AtScreenX(-50.1f), behind = P(0, 0, 100);
    CoronaHolder_Add(d, &kept);
    CoronaHolder_Add(d, &dropped);
    CoronaHolder_Add(d, &behind);
    for (u32 i = 0; i < 3; i++) {
        // Started by hand, so no ray test turn is needed first and a time put back to 0 can be
        // seen.
        g_aCorona[i].time = 5;
        g_aCorona[i].playing = 1;
    }
    std::vector<u32> tested;
    for (int frame = 0; frame < 5; frame++) {
        CoronaHolder_Render();
        tested.push_back(g_coronaRayTest);
    }
    // The turn goes up by one per render and starts over after 3. With coronas 0 to 2 that leaves
    // one turn, 3, that names none of them.
    EXPECT_EQ(tested, (std::vector<u32>{1, 2, 3, 0, 1}));
    EXPECT_EQ(g_aCorona[0].time, 5u) << "x -50 is still on screen";
    EXPECT_EQ(g_aCorona[1].time, 0u) << "x -50.1 is not";
    EXPECT_EQ(g_aCorona[2].time, 0u);
    // Corona 0 alone is drawn, once in each of the five frames.
    EXPECT_EQ(g_pGDL->num2DSprites, 5u);
    const GDL2DSprite& s = g_pGDL->sprites2D[0];
    EXPECT_NEAR(s.x, -49.98f, 0.01f);
    EXPECT_EQ(s.tex, 7);
    EXPECT_EQ(s.flag, 2);
    EXPECT_EQ(s.size, 8.0f);
}

TEST_F(Coronas, FadeInOverFadeTimeAndOutWhenHidden)
{
    const Vector4 at = P(0, 0, -100);
    CoronaHolder_Add(Data(), &at);
    std::vector<u32> sprites, reds;
    // The heartbeat moves the time and the colour, and the render has the ray test turn that
    // starts the corona, so a start found in one frame shows in the next.
    for (int frame = 0; frame < 13; frame++) {
        CoronaHolder_Heartbeat();
        g_pGDL->num2DSprites = 0;
        CoronaHolder_Render();
        sprites.push_back(g_pGDL->num2DSprites);
        reds.push_back(g_aCorona[0].color.color[0]);
    }
    // The ray turn comes at the second render (the first names no corona), then 10 ms a frame up to 100 ms.
    EXPECT_EQ(sprites[1], 0u);
    EXPECT_EQ(sprites[2], 1u);
    // The time is 10 ms here, a tenth of the way to 200. Four frames later it is 50 ms and the red
    // 100.
    EXPECT_EQ(reds[2], 20u);
    EXPECT_EQ(reds[6], 100u);
    EXPECT_EQ(g_aCorona[0].time, 100u);
    // The thirteen frames go one past the full fade, and the time and colour stay at their end.
    EXPECT_EQ(reds.back(), 200u);

    // Stands in for a ray test that finds the corona hidden. The time now runs back: 100 - 10 = 90
    // and red 200 x 0.9 = 180.
    g_aCorona[0].playing = 0;
    CoronaHolder_Heartbeat();
    EXPECT_EQ(g_aCorona[0].time, 90u);
    EXPECT_EQ(g_aCorona[0].color.color[0], 180);
    // Longer than the 90 ms left, so the unsigned time must stop at 0 and not wrap round.
    SetFrame(95);
    CoronaHolder_Heartbeat();
    EXPECT_EQ(g_aCorona[0].time, 0u);
    EXPECT_EQ(g_aCorona[0].color.color[0], 180) << "the colour is left as it was";
}

class LensFlares : public Coronas {
protected:
    // Hides the corona's Data, which takes other arguments. The default fade lies at 1000 to 2000,
    // far past the depths most cases use, so it has no effect on them. The overlay switch is on
    // just when an overlay handle is given.
    u32 Data(u8 rayTest, std::vector<FlareElement> elements, f32 fadeStart = 1000, f32 fadeEnd = 2000, u32 ov = 0)
    {
        FlareData d{};
        d.rayTest = rayTest;
        d.count = u32(elements.size());
        d.elements.v = Array(elements);
        d.fadeStart = fadeStart;
        d.fadeEnd = fadeEnd;
        d.overlay = ov != 0;
        d.ov.v = ov;
        return Port_PtrToHandle(New(d));
    }
    // The place is a factor along the line through the screen's centre: 1 is the light's own point
    // and -1 the point opposite. The flag picks whether strength fades the colour or the alpha.
    static FlareElement Element(f32 pos, u8 flag = 0)
    {
        FlareElement e{};
        e.color = {200, 100, 50, 100};
        e.size = 3;
        e.pos = pos;
        e.texture = 5;
        e.flag = flag;
        return e;
    }
    // With the default camera the screen point of (px, py, -depth) is x = 320 (1 - px / depth), y = 240 (1 + py / depth).
    static Vector4 At(f32 x, f32 y, f32 depth = 100)
    {
        // For (400, 300) at depth 100 this gives (-25, 25, -100): x is mirrored because the
        // default camera looks down -z.
        return P((1.0f - x / 320.0f) * depth, (y / 240.0f - 1.0f) * depth, -depth);
    }
};

// The strengths fit 1 - (r - d) / 240, with r the distance from the screen's centre and d how far
// below it the light is. At (400, 300) r is 100 and d is 60, which gives 200 / 240; straight above
// by 120 it is 1 - 240 / 240 = 0. The depth fade is a further factor.
TEST_F(LensFlares, StrengthFadeAndMirroredElements)
{
    struct Case {
        f32 x, y, depth, fadeStart, fadeEnd;
        f32 e; // -1: not drawn
    };
    static const Case kCases[] = {
        {320, 240, 100, 1000, 2000, 1.0f},
        {320, 120, 100, 1000, 2000, -1},   // 120 above the centre: strength 0
        {320, 360, 100, 1000, 2000, 1.0f}, // 120 below: strength 1
        {400, 300, 100, 1000, 2000, 200.0f / 240.0f},
        {320, 240, 150, 100, 200, 0.5f},   // halfway through the fade
        {320, 240, 100, 100, 100, 1.0f},   // at the start of a fade of no length
        {320, 240, 101, 100, 100, -1},     // past it
        {320, 240, 250, 100, 200, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " depth " << c.depth);
        LensFlare_Init();
        const Vector4 p = At(c.x, c.y, c.depth);
        // The first element sits on the light and fades its colour, the second is mirrored and
        // fades its alpha, so one render checks both.
        ASSERT_EQ(LensFlare_Add(Data(0, {Element(1), Element(-1, 5)}, c.fadeStart, c.fadeEnd), nullptr, &p), 0);
        g_pGDL->num2DSprites = 0;
        LensFlare_Render();
        // A strength of 0 adds no sprites at all, not black ones.
        if (c.e < 0) {
            EXPECT_EQ(g_pGDL->num2DSprites, 0u);
            continue;
        }
        ASSERT_EQ(g_pGDL->num2DSprites, 2u);
        const GDL2DSprite& at = g_pGDL->sprites2D[0];
        const GDL2DSprite& mirrored = g_pGDL->sprites2D[1];
        EXPECT_NEAR(at.x, c.x, 1.0f);
        EXPECT_NEAR(at.y, c.y, 1.0f);
        EXPECT_NEAR(mirrored.x, 640 - c.x, 1.0f);
        EXPECT_NEAR(mirrored.y, 480 - c.y, 1.0f);
        EXPECT_EQ(at.z, -1.0f);
        EXPECT_NEAR(at.color.r, 200 * c.e, 1.0f) << "flag 0 fades the colour";
        EXPECT_EQ(at.color.a, 100);
        EXPECT_EQ(mirrored.color.r, 200);
        EXPECT_NEAR(mirrored.color.a, 100 * c.e, 1.0f) << "flag 5 fades the alpha";
        EXPECT_EQ(at.tex, 5);
        EXPECT_EQ(at.size, 3.0f);
    }
}

TEST_F(LensFlares, OverlayScalesItsColourOrAlpha)
{
    const Vector4 p = At(320, 240);
    for (u8 mode : {2, 5}) {
        SCOPED_TRACE(int(mode));
        LensFlare_Init();
        // The last value scales the overlay: in mode 2 the colour is halved and alpha stays 80, in
        // mode 5 alpha becomes 80 x 0.5 = 40 and the colour stays. The light is at the centre,
        // where its own strength is 1.
        FlareOverlay ov{{100, 60, 200, 80}, mode, {}, 0.5f};
        // With no elements, the overlay is all this flare can show.
        LensFlare_Add(Data(0, {}, 1000, 2000, Port_PtrToHandle(New(ov))), nullptr, &p);
        g_pWindow->overlayMode = 0;
        LensFlare_Render();
        EXPECT_EQ(g_pWindow->overlayMode, mode);
        const GXColor& o = g_pWindow->overlayColor;
        if (mode > 3)
            EXPECT_TRUE(o.r == 100 && o.g == 60 && o.b == 200 && o.a == 40);
        else
            EXPECT_TRUE(o.r == 50 && o.g == 30 && o.b == 100 && o.a == 80);
    }
}

TEST_F(LensFlares, RayTestedFlaresShowAfterTheirTurnAndSlotsAreCounted)
{
    const Vector4 p = At(320, 240);
    const u32 tested = Data(1, {Element(1)});
    LensFlare_Add(Data(0, {Element(1)}), nullptr, &p); // never tested: always shown
    LensFlare_Add(tested, nullptr, &p);
    std::vector<u32> sprites;
    // One render is one turn. The tested flare is in slot 1, whose turn is the third, and it is
    // drawn in that same render.
    for (int frame = 0; frame < 3; frame++) {
        g_pGDL->num2DSprites = 0;
        LensFlare_Render();
        sprites.push_back(g_pGDL->num2DSprites);
    }
    EXPECT_EQ(sprites, (std::vector<u32>{1, 1, 2})) << "tested: 2 (none), 0, then 1";

    LensFlare_Init();
    for (s32 i = 0; i < 64; i++)
        ASSERT_EQ(LensFlare_Add(tested, nullptr, &p), i);
    EXPECT_EQ(LensFlare_Add(tested, nullptr, &p), -1);
    EXPECT_EQ(LensFlare_Add(0, nullptr, &p), -1);
    LensFlare_Init();
    for (int i = 0; i < 4; i++)
        LensFlare_Add(tested, nullptr, &p);
    LensFlare_Delete(2);
    // The count is a bound for loops over the slots, not the number of live flares: slot 3 is
    // still used, so it stays 4.
    EXPECT_EQ(g_activeFlares, 4u);
    LensFlare_Delete(3);
    // With 3 gone as well, the bound drops past the empty slot 2 down to slot 1.
    EXPECT_EQ(g_activeFlares, 2u) << "one more than the next used slot";
    LensFlare_Delete(-1);
    EXPECT_EQ(g_activeFlares, 2u);
    // The lowest free slot is taken, and the bound rises with it.
    EXPECT_EQ(LensFlare_Add(tested, nullptr, &p), 2);
    EXPECT_EQ(g_activeFlares, 3u);
}

} // namespace
