// Animated materials (shared running shaders, stable indices, bindings and
// what a frame writes into bound material records) and the world's coloured
// lights (tiles, the registered vertex-colour set, colour queries).
#include "effects_fixture.h"

#include "components.h"
#include "geometry.h"
#include "level_arena.h"
#include "log_capture.h"
#include "pack_hooks.h"
#include "services.h"
#include "shader_holder.h"
#include "trigger.h"

using namespace fx;

namespace {

// A key's duration is the time taken to reach it from the key before, so the first key of a track
// has 0. The members after it stay zero.
inline KeyPoint Pt(f32 x, f32 y, f32 duration) { return KeyPoint{x, y, duration, 0, 0, {}}; }

// The holder is made after the base fixture is up and destroyed before the base goes down. Each
// test so begins with an empty holder, which the indices counted from 0 in the tests below rely
// on.
class Shaders : public EffectsTest {
protected:
    void SetUp() override
    {
        EffectsTest::SetUp();
        ShaderHolder_Create();
    }
    void TearDown() override
    {
        ShaderHolder_Destroy();
        EffectsTest::TearDown();
    }

    // Every call makes a new record with a handle of its own. The holder shares by handle and not
    // by content: two default definitions with equal fields still get two shaders.
    u32 Def(ShaderDef d = {}) { return Port_PtrToHandle(New(d)); }
    /** A material record with its parameters, both filled with marker bytes. */
    GeometryGroup* Material(ShaderParams** params)
    {
        ShaderParams p;
        // 0xEE in every byte makes any later write to the parameters visible, even a write of 0.
        std::memset(&p, 0xEE, sizeof p);
        *params = New(p);
        GeometryGroup g{};
        // The handle in uvScroll is how the holder gets from a material to the parameters it
        // writes, so the test keeps the pointer to look at them afterwards.
        g.uvScroll = Port_PtrToHandle(*params);
        g.textureOverride = 0xBEEF;
        return New(g);
    }
};

TEST_F(Shaders, OneDefinitionSharesAShaderUntilItsLastRemoval)
{
    const u32 def = Def();
    const u16 first = ShaderHolder_AddShader(def);
    // The second add takes another reference on the same slot: the index is the same and
    // numShaders stays 1, but two removals are now needed before the slot is free.
    EXPECT_EQ(ShaderHolder_AddShader(def), first);
    EXPECT_EQ(g_shaderHolder.numShaders, 1u);
    ShaderHolder_RemoveShader(def);
    EXPECT_NE(ShaderHolder_RunningShader(first), 0u) << "one reference is left";
    ShaderHolder_RemoveShader(def);
    EXPECT_EQ(ShaderHolder_RunningShader(first), 0u);
    EXPECT_EQ(g_shaderHolder.numShaders, 0u);
    // A removal without a matching add must leave the count at 0 and not take it below.
    ShaderHolder_RemoveShader(def); // nothing left to remove
    EXPECT_EQ(g_shaderHolder.numShaders, 0u);
}

TEST_F(Shaders, IndicesStayTheirsAcrossARemovalAndAFullHolderAnswersNone)
{
    const u32 a = Def(), b = Def(), c = Def();
    ASSERT_EQ(ShaderHolder_AddShader(a), 0);
    ASSERT_EQ(ShaderHolder_AddShader(b), 1);
    ASSERT_EQ(ShaderHolder_AddShader(c), 2);
    ShaderParams* params;
    GeometryGroup* gx = Material(&params);
    // Bound to the last index on purpose. Were the last shader moved into the slot freed below,
    // index 2 held here would point at nothing.
    ShaderHolder_AddGX(gx, 2);
    ShaderHolder_RemoveShader(a);
    EXPECT_NE(ShaderHolder_RunningShader(1), 0u);
    EXPECT_NE(ShaderHolder_RunningShader(2), 0u) << "the last shader keeps its index";
    EXPECT_EQ(g_shaderHolder.numGX, 1u) << "the binding to the last shader stands";
    EXPECT_EQ(g_shaderHolder.gx[0].shader, 2u);
    // Slot 0 is free at this point, so the binding is dropped and numGX stays 1.
    ShaderHolder_AddGX(Material(&params), 0);
    EXPECT_EQ(g_shaderHolder.numGX, 1u) << "a freed slot takes no binding";
    EXPECT_EQ(ShaderHolder_AddShader(Def()), 0) << "the freed slot is reused";

    TestEnv::LogCapture log;
    // Slots 0 to 2 are taken again, so the new shaders get 3, 4 and so on, and the loop ends with
    // the holder exactly full.
    for (u32 i = 3; i < SHADER_SLOTS; i++)
        ASSERT_EQ(ShaderHolder_AddShader(Def()), i);
    // Two refusals but one log line: the full holder is reported once, not on every failed add.
    EXPECT_EQ(ShaderHolder_AddShader(Def()), SHADER_NONE);
    EXPECT_EQ(ShaderHolder_AddShader(Def()), SHADER_NONE);
    EXPECT_EQ(log.Count("animated materials"), 1);
    // The "no shader" answer can be handed straight on to AddGX, which ignores it, so a caller
    // need not check what AddShader returned.
    ShaderHolder_AddGX(Material(&params), SHADER_NONE);
    EXPECT_EQ(g_shaderHolder.numGX, 1u);

    // This definition was added once, so one removal retires index 2. The binding made at the
    // start must go too, or it would follow whichever shader takes the slot next.
    ShaderHolder_RemoveShader(c);
    EXPECT_EQ(g_shaderHolder.numGX, 0u) << "a retired shader takes its bindings with it";
}

TEST_F(Shaders, BindingsAreOneAMaterialAndStopAt128)
{
    const u16 s = ShaderHolder_AddShader(Def());
    ShaderParams* params;
    GeometryGroup* gx = Material(&params);
    ShaderHolder_AddGX(gx, s);
    // A material already bound is found again and not entered twice. A second entry would use up
    // room and outlive a removal that takes out one.
    ShaderHolder_AddGX(gx, s);
    EXPECT_EQ(g_shaderHolder.numGX, 1u);
    ShaderHolder_AddGX(nullptr, s);
    EXPECT_EQ(g_shaderHolder.numGX, 1u);

    TestEnv::LogCapture log;
    // One material is bound already, and the loop adds SHADER_BINDINGS + 1 more. With 128 places
    // that is 129 adds: 127 fit, the last two are refused, and the log again has a single line.
    for (u32 i = 1; i < SHADER_BINDINGS + 2; i++)
        ShaderHolder_AddGX(Material(&params), s);
    EXPECT_EQ(g_shaderHolder.numGX, SHADER_BINDINGS);
    EXPECT_EQ(log.Count("animated material records"), 1);

    // Removal goes by handle where AddGX took the pointer. The entry removed is the first, so the
    // rest must close the gap for entries 0 to numGX - 1 to be live.
    ShaderHolder_RemoveGX(Port_PtrToHandle(gx));
    EXPECT_EQ(g_shaderHolder.numGX, SHADER_BINDINGS - 1);
    for (u32 i = 0; i < g_shaderHolder.numGX; i++)
        EXPECT_NE(g_shaderHolder.gx[i].gx.v, Port_PtrToHandle(gx));
}

TEST_F(Shaders, AFrameWritesTheTracksIntoBoundMaterials)
{
    // Colour and scroll run 100 ms from their first key to the second; the
    // texture cycle shows 7 then 9, 50 ms each.
    ShaderDef anim{};
    anim.colorKeys = Track<KeyColor>({Col(0, 0, 0, 255, 0), Col(200, 100, 50, 255, 100)});
    anim.pointKeys = Track<KeyPoint>({Pt(0, 0, 0), Pt(1, 2, 100)});
    anim.textureKeys = H32<TextureKeyAnim>::From(New(TextureKeyAnim{2, Array<u32>({7, 9}), 50}));
    // One key of each track: nothing to animate, so nothing is ever written.
    ShaderDef still{};
    still.colorKeys = Track<KeyColor>({Col(10, 20, 30, 40, 0)});
    still.pointKeys = Track<KeyPoint>({Pt(5, 5, 0)});
    // A movie without texture keys: the movie's texture, 0.
    ShaderDef movie{};
    movie.isMovie = 1;

    ShaderParams *pa, *ps, *pm;
    GeometryGroup *ga = Material(&pa), *gs = Material(&ps), *gm = Material(&pm);
    // Added first in a fresh holder, so this shader has index 0, which the copy at the end of the
    // test asks for.
    ShaderHolder_AddGX(ga, ShaderHolder_AddShader(Def(anim)));
    ShaderHolder_AddGX(gs, ShaderHolder_AddShader(Def(still)));
    ShaderHolder_AddGX(gm, ShaderHolder_AddShader(Def(movie)));
    ShaderParams marker;
    std::memset(&marker, 0xEE, sizeof marker);

    SetFrame(50);
    ShaderHolder_Heartbeat(); // the tracks start and run 50 ms: halfway, texture 9
    // At 50 ms with 50 ms a texture the cycle has moved on by 50 / 50 = 1 step, from 7 to 9.
    EXPECT_EQ(ga->textureOverride, 9);
    // Halfway between the keys: 0 to 200 gives 100, 0 to 100 gives 50, and 0 to 50 gives 25. The
    // scroll is halved alike, 1 to 0.5 and 2 to 1.
    EXPECT_EQ(pa->color.r, 100);
    EXPECT_EQ(pa->color.g, 50);
    EXPECT_EQ(pa->color.b, 25);
    EXPECT_EQ(pa->mode, 2u);
    EXPECT_FLOAT_EQ(pa->scrollX, 0.5f);
    EXPECT_FLOAT_EQ(pa->scrollY, 1.0f);

    // The whole record is compared, so a write to a field this test doesn't name would show as
    // well.
    EXPECT_EQ(std::memcmp(ps, &marker, sizeof marker), 0) << "one-key tracks write neither colour, mode nor scroll";
    EXPECT_EQ(gs->textureOverride, 0xBEEF);
    // The override was 0xBEEF, so the 0 was really written, while the parameters of the movie's
    // material stay as they were.
    EXPECT_EQ(gm->textureOverride, 0);
    EXPECT_EQ(std::memcmp(pm, &marker, sizeof marker), 0);

    // A draw-distance copy of a material follows its shader the same way.
    ShaderParams* pc;
    GeometryGroup* copy = Material(&pc);
    // The copy isn't in the binding list. Refreshing it writes the shader's present state at once,
    // without another heartbeat, and takes the shader's handle where AddGX takes its index.
    ShaderHolder_RefreshGX(copy, ShaderHolder_RunningShader(0));
    EXPECT_EQ(copy->textureOverride, 9);
    EXPECT_FLOAT_EQ(pc->scrollY, 1.0f);
    ShaderHolder_RefreshGX(copy, ShaderHolder_RunningShader(5)); // no such shader: nothing
}

class VertexColors : public EffectsTest {
protected:
    // Runs after the switch action test too, which never calls Init, so Destroy must also work on
    // a manager that was not set up.
    void TearDown() override
    {
        VertexColorSeqManager_Destroy();
        EffectsTest::TearDown();
    }
};

TEST_F(VertexColors, LightsRunTheirTracksAndTheFirstOpenQuadrantsSetIsKept)
{
    TestEnv::LevelArena level;
    auto colors = level.Array<KeyColor>({Col(0, 0, 0, 255, 0), Col(100, 200, 40, 255, 100)});
    auto oneKey = level.Array<KeyColor>({Col(9, 9, 9, 9, 0)});
    const u32 fading = Port_PtrToHandle(level.New(KeyTrack{2, colors}));
    const u32 steady = Port_PtrToHandle(level.New(KeyTrack{1, oneKey}));
    VertexColorLight lights[2] = {};
    lights[0].keys.v = fading;
    lights[1].keys.v = steady;
    World* w = level.world();
    w->lights = level.Array<VertexColorLight>({lights[0], lights[1]});
    w->numLights = 2;
    WorldQuad quads[3] = {};
    // A quadrant with a tree is passed over. The second and third both lack one, and the first of
    // them, 0x2222, is taken.
    quads[0].bsp = 1;
    quads[0].vertices.v = 0x1111;
    quads[1].vertices.v = 0x2222;
    quads[2].vertices.v = 0x3333;
    w->quads.v = level.Array<WorldQuad>({quads[0], quads[1], quads[2]});
    w->numQuads = 3;
    // Init reads the lights and quadrants from the installed level, so the world has to be
    // complete before this call.
    level.Install();

    VertexColorSeqManager_Init();
    ASSERT_EQ(g_iTotalVertexColorTiles, 2u);
    ASSERT_EQ(g_iTotalVertexColorSeq, 1u);
    EXPECT_EQ(g_pVertexColorSeqList[0], 0x2222u) << "the first quadrant without a tree, and only it";
    // The lookup goes by address. A light is 16 bytes, so +16 is the start of the second one,
    // while +8 lies inside the first and matches no light.
    EXPECT_EQ(VertexColorSeqManager_GetLightIndex(w->lights + 16), 1);
    EXPECT_EQ(VertexColorSeqManager_GetLightIndex(w->lights + 8), -1);

    SetFrame(50);
    VertexColorSeqManager_Heartbeat();
    VertexColorSeqManager_Heartbeat(); // 100 ms: the end of the track
    VertexColorSeqManager_Heartbeat(); // and it stays there
    GXColor end{};
    VertexColorSeqManager_GetLightColor(0, &end);
    EXPECT_EQ(end.g, 200);
    // A second Init starts the tracks anew: one beat of 50 ms then gives half of 100, 200 and 40,
    // not the end colour. It also replaces the registered set, as the count of 1 further down
    // shows.
    VertexColorSeqManager_Init();
    VertexColorSeqManager_Heartbeat();
    GXColor c{1, 2, 3, 4};
    VertexColorSeqManager_GetLightColor(0, &c);
    EXPECT_EQ(c.r, 50);
    EXPECT_EQ(c.g, 100);
    EXPECT_EQ(c.b, 20);
    VertexColorSeqManager_GetLightColor(1, &c);
    EXPECT_EQ(c.r, 9);
    c = GXColor{1, 2, 3, 4};
    // u32(-1) is what a failed GetLightIndex turns into when passed on. Like index 2, one past the
    // last light, it leaves the caller's colour alone.
    VertexColorSeqManager_GetLightColor(u32(-1), &c);
    VertexColorSeqManager_GetLightColor(2, &c);
    EXPECT_EQ(c.r, 1);
    EXPECT_EQ(c.a, 4);

    VertexColorSeqManager_AddVertices(0x4444);
    VertexColorSeqManager_AddVertices(0);
    // Taking out the first entry brings 0x4444 to the front. The 0 added before it was not
    // entered, so one set is left.
    VertexColorSeqManager_RemoveVertices(0x2222);
    ASSERT_EQ(g_iTotalVertexColorSeq, 1u);
    EXPECT_EQ(g_pVertexColorSeqList[0], 0x4444u);
}

TEST_F(VertexColors, TheSwitchActionSetsClearsAndTogglesItsSets)
{
    VertexColorSeq* a = New(VertexColorSeq{{}, 0});
    VertexColorSeq* b = New(VertexColorSeq{{}, 1});
    struct Case {
        u32 mode;
        u32 a, b;
    };
    // The cases build on each other: mode 1 sets both although they start at 0 and 1, 2 flips them
    // to 0 and then back to 1, and 0 clears them. The unknown mode 7 leaves them at 0.
    static const Case kCases[] = {{1, 1, 1}, {2, 0, 0}, {2, 1, 1}, {0, 0, 0}, {7, 0, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.mode);
        // The action's words are the mode, the number of sets, then one handle for each set.
        u32 words[] = {c.mode, 2, Port_PtrToHandle(a), Port_PtrToHandle(b)};
        EXPECT_EQ(ActionVertexColorSeqChangeMode(words), 1);
        EXPECT_EQ(a->enabled, c.a);
        EXPECT_EQ(b->enabled, c.b);
    }
    u32 stray[] = {1, 1, 0x1234};
    // Words in game memory: a count past their block is refused whole.
    TestEnv::LevelArena block;
    u32* tooMany = Port_Resolve<u32>(block.Array<u32>({1, 0xFFFFFFF0u, Port_PtrToHandle(a)}));
    EXPECT_EQ(ActionVertexColorSeqChangeMode(stray), 1) << "a word that names nothing is passed over";
    EXPECT_EQ(ActionVertexColorSeqChangeMode(tooMany), 1);
    // The first handle is a good one and mode 1 would have set it, so the 0 shows the count is
    // checked before any set is touched.
    EXPECT_EQ(a->enabled, 0u);
}

} // namespace
