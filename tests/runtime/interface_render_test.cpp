// Open screens drawn into the frame's 2-D list: pictures by anchor and
// rotation, text by anchor and scale, heads-up objects moved outward on wide
// views, the radar, the minimap and the heads-up log.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "components.h"
#include "fonts.h"
#include "fresh_process.h"
#include "gfx.h"
#include "gx_recorder.h"
#include "iface_slot_fixture.h"
#include "interface_manager.h"
#include "log_capture.h"
#include "player.h"
#include "runtime_fixture.h"
#include "state.h"
#include "textures.h"
#include "thing_manager.h"
#include "world_records.h"

namespace {

using IfaceFixture::Obj;

// An x/y pair, used for places on the 640 x 480 layout and, in the minimap cases, for texture
// coordinates.
struct Pt {
    f32 x, y;
};

// The game state the drawing reads, for as long as the value lives.
struct InState {
    StateManager sm{};
    // Members are initialised before the constructor body runs, so this holds the pointer that was
    // set before this value took over. Values may therefore nest: each puts back the one outside
    // it, as when the wide test declares a menu state while its play state still lives.
    StateManager* was = g_pStateManager;
    explicit InState(s32 state)
    {
        sm.current = state;
        g_pStateManager = &sm;
    }
    ~InState() { g_pStateManager = was; }
};

// Brings drawing up from nothing with one view of 640 x 480. That size is the layout the tests
// place objects in, whatever window size is passed; only the window makes a view wide.
void Frame(u32 w, u32 h)
{
    GXRec::Install();
    GXRec::SetWindowSize(int(w), int(h));
    Gfx_Create();
    Gfx_CreateView(0, 640, 480);
    ViewManager_SetSinglePlayer();
    g_CurrentViews = 1;
    Gfx_BeginScene();
    Gfx_FontManager_Init();
    InterfaceManager_Init();
    // Whatever the set-up may have listed is dropped, so a test counts only the rects of its own
    // draws.
    g_pGDL->numRects2D = 0;
}

// A copy of the list as it stands now. A later draw does not reach it, so a test calls this again
// after each render.
std::vector<GDLRect> Rects() { return {g_pGDL->rects2D, g_pGDL->rects2D + g_pGDL->numRects2D}; }

// Corners 0 and 2 lie opposite each other, so their middle is the centre even of a turned rect:
// (110, 180) and (90, 220) give (100, 200).
Pt Centre(const GDLRect& r) { return {(r.v[0].x + r.v[2].x) / 2, (r.v[0].y + r.v[2].y) / 2}; }

// Builds a definition whose other fields are zero, so it has no text record and no animation until
// a test sets `sub` or `anim`. Anchors run from -1 (the position is the left or top edge) over 0
// (the middle) to 1 (the right or bottom edge).
IfaceObjectDef Def(u8 type, f32 ax = 0, f32 ay = 0, u8 role = 0)
{
    IfaceObjectDef d{};
    d.type = type;
    d.role = role;
    d.anchorX = ax;
    d.anchorY = ay;
    return d;
}

// A shown object of slot `slot` at `pos`, `scale` large, white, with texture 3.
InterfaceObject& Show(s32 slot, u32 i, Vector4 pos, Vector4 scale)
{
    // The live object of an open screen is changed here, so the screen must be opened first.
    // Texts, fonts and anchors are left alone; callers set those through the returned reference.
    InterfaceObject& o = Obj(slot, i);
    o.visible.value = 1;
    o.pos.v = pos;
    o.scale.v = scale;
    std::memset(o.color.color, 255, 4);
    o.texture = 3;
    return o;
}

// A 640 x 480 frame for each test, where the view is no wider than the layout and nothing is
// shifted. The screens' records are laid in `block`, which lives as long as the fixture and so
// outlasts the screens that refer to it.
class IfaceRender : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        Frame(640, 480);
    }
    void TearDown() override
    {
        // Runs while `block` still exists, so the screens are dropped before the records they were
        // opened from.
        InterfaceManager_Init();
        Gfx_FontManager_Init();
    }
    ScriptBlock block;
};

// Corner 0 of an unturned picture is the position less size x (anchor + 1) / 2. For 40 x 20 at
// (100, 200), anchor 0 gives (100 - 20, 200 - 10) = (80, 190), and anchor 1 gives (60, 180).
TEST_F(IfaceRender, PicturesSitByTheirAnchorTurnAboutItAndTakeTheirUvEntries)
{
    struct Case {
        f32 ax, ay, rot;
        // Two opposite corners pin down place, size and turn together. With the quarter turn,
        // corner 2 goes from (20, 10) to (-10, 20) off the centre, which is (90, 220).
        Pt corner0, corner2;
    };
    static const Case kCases[] = {
        {-1, -1, 0, {100, 200}, {140, 220}},
        {0, 0, 0, {80, 190}, {120, 210}},
        {1, 1, 0, {60, 180}, {100, 200}},
        {0, 0, 90, {110, 180}, {90, 220}}, // (-20, -10) turned a quarter: (10, -20)
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.ax << " " << c.ay << " " << c.rot);
        InterfaceManager_Init();
        g_pGDL->numRects2D = 0;
        ASSERT_EQ(IfaceFixture::Open(0, IfaceFixture::Header(block, {Def(IFACE_DEF_IMAGE, c.ax, c.ay)})), 0);
        InterfaceObject& o = Show(0, 0, {100, 200, 0, 1}, {40, 20, 1, 1});
        // The x part of the rotation is the turn on the screen, in degrees.
        o.rot.v.x = c.rot;
        o.blendMode = 2;
        o.color.color[3] = 77;
        // Every entry gets a value of its own, 0 to 0.7, so a texture coordinate in the result
        // tells which entry it came from.
        for (int k = 0; k < 8; k++)
            o.uv.key.uv[k] = f32(k) / 10;
        InterfaceManager_RenderInterface(&g_interface[0]);
        const auto rects = Rects();
        ASSERT_EQ(rects.size(), 1u);
        const GDLRect& r = rects[0];
        EXPECT_NEAR(r.v[0].x, c.corner0.x, 1e-3f);
        EXPECT_NEAR(r.v[0].y, c.corner0.y, 1e-3f);
        EXPECT_NEAR(r.v[2].x, c.corner2.x, 1e-3f);
        EXPECT_NEAR(r.v[2].y, c.corner2.y, 1e-3f);
        // The s values come from entries 0 and 6 and the t values from entries 1 and 7, with the
        // larger t at corners 0 and 1. Entries 2 to 5 show up in no corner.
        const f32 st[4][2] = {{0, 0.7f}, {0.6f, 0.7f}, {0.6f, 0.1f}, {0, 0.1f}};
        for (int k = 0; k < 4; k++) {
            EXPECT_FLOAT_EQ(r.v[k].s, st[k][0]) << k;
            EXPECT_FLOAT_EQ(r.v[k].t, st[k][1]) << k;
            EXPECT_EQ(r.v[k].color.a, 77);
        }
        EXPECT_EQ(r.tex, 3);
        EXPECT_EQ(r.blendMode, 2);
        // The anchor's offset must stay out of the object, or the picture would creep further with
        // each draw.
        EXPECT_EQ(o.pos.v.x, 100.0f);
    }

    // No texture: nothing; a depth: drawn at once, behind the list.
    InterfaceObject& o = Obj(0, 0);
    // The object of the last case is used again, so the list is emptied by hand before each new
    // count.
    g_pGDL->numRects2D = 0;
    o.texture = 0xFFFF;
    InterfaceManager_RenderInterface(&g_interface[0]);
    EXPECT_TRUE(Rects().empty());
    o.texture = 3;
    o.pos.v.z = 5;
    // The recorder keeps the draws of the whole test, so the check is on one more than before and
    // not on a total.
    const size_t before = GXRec::Get().draws.size();
    InterfaceManager_RenderInterface(&g_interface[0]);
    EXPECT_TRUE(Rects().empty());
    EXPECT_EQ(GXRec::Get().draws.size(), before + 1);
}

// Three ways to be left out of a draw: the hidden flag, a visibility track still marked as reset,
// and a visibility of 0. Each object fails just one of them, so one empty list checks all three.
TEST_F(IfaceRender, HiddenUnmovedAndInvisibleObjectsDrawNothingAndInvisibleOnesRestart)
{
    ASSERT_EQ(IfaceFixture::Open(0, IfaceFixture::Header(block, {Def(IFACE_DEF_IMAGE), Def(IFACE_DEF_IMAGE),
                                                                  Def(IFACE_DEF_IMAGE)})), 0);
    Show(0, 0, {100, 100, 0, 1}, {10, 10, 1, 1}).hidden = 1;
    Show(0, 1, {100, 100, 0, 1}, {10, 10, 1, 1}).visible.reset = 1;
    InterfaceObject& off = Show(0, 2, {100, 100, 0, 1}, {10, 10, 1, 1});
    off.visible.value = 0;
    InterfaceManager_RenderInterface(&g_interface[0]);
    EXPECT_TRUE(Rects().empty());
    // An object at visibility 0 has its five other tracks marked for a restart, so that when it is
    // shown again its animation begins at the start and not where it stopped.
    EXPECT_TRUE(off.pos.reset && off.rot.reset && off.scale.reset && off.color.reset && off.uv.reset);

    // Listed, but finished loading out: skipped by the frame's draw.
    off.visible.value = 1;
    // Listed once for both renders below; the second still finds the screen in the list.
    InterfaceManager_AddInterfaceToRender(0, 5);
    g_interface[0].state = IFACE_ENDING;
    // An ending screen with no time left is finished and gives nothing. With 10 left, as set
    // further down, it is still loading out and is drawn.
    g_interface[0].timer = 0;
    InterfaceManager_Render();
    EXPECT_TRUE(Rects().empty());
    g_interface[0].timer = 10;
    InterfaceManager_Render();
    // Only the third object counts: the first is still hidden and the second still marked as
    // reset.
    EXPECT_EQ(Rects().size(), 1u);
}

// Text is placed as one block by the same anchor rule as a picture. Two glyphs of 10 and a gap of
// 2 make 22, so anchor 0 starts at 300 - 11 = 289 and 200 - 8 = 192, and anchor 1 at 278 and 184.
TEST_F(IfaceRender, TextSitsByItsAnchorAndScale)
{
    // The font is made from texture 7, so the texture is given its width before the font is added.
    m_texture[7].texWidth = 256;
    const s32 font = Gfx_FontManager_AddFont(7, 1, 16, 16, 10);
    struct Case {
        f32 ax, ay;
        bool scaled;
        Pt first; // top left of the first glyph
        f32 glyphW;
    };
    // "AB" with spacing 2 measures 22 x 16.
    static const Case kCases[] = {
        {-1, -1, false, {300, 200}, 10},
        {0, 0, false, {289, 192}, 10},
        {1, 1, false, {278, 184}, 10},
        {0, 0, true, {278, 176}, 20}, // scale (2, 3): half sizes 22 and 24
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.ax << " " << c.scaled);
        InterfaceManager_Init();
        g_pGDL->numRects2D = 0;
        IfaceText text{};
        // The object's scale is (2, 3) in every case. This flag of the text record decides whether
        // it counts: without it the glyphs stay 10 wide, with it they become 20 wide and the block
        // 44 x 48.
        text.scaled = c.scaled;
        // The text's blend mode comes from its record, where a picture takes it from the object;
        // the 4 is looked for in the rects below.
        text.blend = 4;
        IfaceObjectDef def = Def(IFACE_DEF_TEXT, c.ax, c.ay);
        def.sub = ScriptBlock::H(block.Record(text));
        ASSERT_EQ(IfaceFixture::Open(0, IfaceFixture::Header(block, {def})), 0);
        InterfaceObject& o = Show(0, 0, {300, 200, 0, 1}, {2, 3, 1, 1});
        o.fontId = u8(font);
        std::strcpy(o.text, "AB");
        // The length of the text and the number of characters shown so far are kept apart. Both
        // are 2 here, so the whole text is out.
        o.textLen = o.textShown = 2;
        // The x part of the text size is the gap between glyphs.
        o.textSize.v.x = 2;
        o.color.color[0] = 9;
        InterfaceManager_RenderInterface(&g_interface[0]);
        const auto rects = Rects();
        ASSERT_EQ(rects.size(), 2u);
        EXPECT_FLOAT_EQ(rects[0].v[0].x, c.first.x);
        EXPECT_FLOAT_EQ(rects[0].v[0].y, c.first.y);
        EXPECT_FLOAT_EQ(rects[0].v[2].x - rects[0].v[0].x, c.glyphW);
        EXPECT_EQ(rects[0].blendMode, 4);
        EXPECT_EQ(rects[0].v[0].color.r, 9);
    }

    // Typed text shows its first characters, none at 0; a paragraph stops the font manager there.
    InterfaceObject& o = Obj(0, 0);
    // One glyph gives one rect, so the number of characters shown is also the number of rects
    // expected.
    for (u16 shown : {0, 1}) {
        g_pGDL->numRects2D = 0;
        o.textShown = shown;
        InterfaceManager_RenderInterface(&g_interface[0]);
        EXPECT_EQ(Rects().size(), shown);
    }
    g_pGDL->numRects2D = 0;
    // `textShown` is still 1 from the loop, so the paragraph must stop after the same single
    // glyph.
    o.paragraph = 1;
    InterfaceManager_RenderInterface(&g_interface[0]);
    EXPECT_EQ(Rects().size(), 1u);
}

// A message a level's script sets for a player is drawn by the text whose role
// shows it, glyph by glyph, once.
TEST_F(IfaceRender, APlayerMessageIsDrawnByItsRole)
{
    m_texture[7].texWidth = 256;
    const s32 font = Gfx_FontManager_AddFont(7, 1, 16, 16, 10);
    IfaceText text{};
    // The role ties the text object to a player's message; nothing else in the record names it.
    IfaceObjectDef def = Def(IFACE_DEF_TEXT, -1, -1, 66);
    def.sub = ScriptBlock::H(block.Record(text));
    ASSERT_EQ(IfaceFixture::Open(0, IfaceFixture::Header(block, {def})), 0);
    const char* said = ScriptBlock::P<char>(block.WordsAndText({}, "GO NOW"));
    // Player 1's message goes to `g_playerMessage2`, as the players count from 0 and the variables
    // from 1.
    InterfaceManager_SetPlayerMessage(said, 1);
    InterfaceHudInfo info{};
    InterfaceObject& o = Show(0, 0, {300, 200, 0, 1}, {1, 1, 1, 1});
    // Moving the object is what takes the message over: its text is put into the object and the
    // global is cleared, so a later move does not take it a second time. Drawing then works from
    // the object alone.
    InterfaceManager_MoveObject(&g_interface[0], &o, &info, 16.0f);
    EXPECT_EQ(g_playerMessage2, nullptr) << "taken";
    // The move may have changed place, scale and colour, so they are set anew. The text the move
    // put in is not touched by this.
    Show(0, 0, {300, 200, 0, 1}, {1, 1, 1, 1}).fontId = u8(font);
    InterfaceManager_RenderInterface(&g_interface[0]);
    const auto rects = Rects();
    ASSERT_EQ(rects.size(), 5u) << "a glyph for each letter of \"GO NOW\" but the blank";
    EXPECT_FLOAT_EQ(rects[0].v[0].x, 300);
    EXPECT_FLOAT_EQ(rects[0].v[0].y, 200);
}

// Objects of role 3 have no fixed place: their own position is an offset from the selected object,
// and their anchor also spreads them over the width of its text, so they can sit at its two ends.
TEST_F(IfaceRender, AFollowerTakesTheSelectionsPlaceAndItsTextWidth)
{
    m_texture[7].texWidth = 256;
    // The font's size track has this one key, whose x of 12 is the glyph size before `charWidth`
    // is added.
    const KeyScale size{{12, 0, 0, 0}, 0, 0, {}, 0, {}};
    IfaceFont font{};
    font.charWidth = 3;
    font.size = {1, ScriptBlock::H(block.Record(size))};
    IfaceText text{};
    text.font = H32<IfaceFont>::From(block.Record(font));
    IfaceObjectDef textDef = Def(IFACE_DEF_TEXT);
    textDef.sub = ScriptBlock::H(block.Record(text));
    ASSERT_EQ(IfaceFixture::Open(0, IfaceFixture::Header(block, {textDef, Def(IFACE_DEF_IMAGE, -0.5f, 0, 3),
                                                                  Def(IFACE_DEF_IMAGE, 0.5f, 0, 3)})), 0);
    InterfaceObject& sel = Show(0, 0, {200, 100, 0, 1}, {1, 1, 1, 1});
    std::strcpy(sel.text, "ABCD");
    g_interface[0].selected = H32<InterfaceObject>::From(&sel);
    Show(0, 1, {5, 0, 0, 1}, {10, 10, 1, 1});
    Show(0, 2, {5, 0, 0, 1}, {10, 10, 1, 1});
    sel.texture = 0xFFFF;
    InterfaceManager_RenderInterface(&g_interface[0]);
    const auto rects = Rects();
    // The selection gives no rect of its own here, so the two rects are the followers in object
    // order.
    ASSERT_EQ(rects.size(), 2u);
    // Width 4 x (12 + 3) = 60: anchor -0.5 moves by -15, anchor 0.5 by +15, from 200 + 5.
    EXPECT_FLOAT_EQ(rects[0].v[0].x, 190 - 2.5f);
    EXPECT_FLOAT_EQ(rects[1].v[0].x, 220 - 7.5f);
    EXPECT_FLOAT_EQ(Obj(0, 1).pos.v.x, 5) << "restored";

    g_pGDL->numRects2D = 0;
    // Followers of a hidden selection are left out too, though they are shown themselves.
    sel.hidden = 1;
    InterfaceManager_RenderInterface(&g_interface[0]);
    EXPECT_TRUE(Rects().empty());
}

// ---------------------------------------------------------------------------
// Wide views: each window size stays for the process, so each runs in its own.

void InFreshFrame(u32 w, u32 h, const std::function<void()>& body)
{
    const TestEnv::FreshRun run = TestEnv::RunFresh("", {}, [&] {
        // The tests that come here have no fixture whose set-up would do this, so the heap is made
        // ready before the frame.
        EnsureGameHeap();
        Frame(w, h);
        body();
        // Reached even when an ASSERT in `body` fails, since that returns from `body` alone. The
        // failure must then come out through the status below.
        InterfaceManager_Init();
    });
    // Checked apart from the status, so a process that never started is not taken for a pass.
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
}

// 1280 x 720 is 4/3 as wide in shape as 640 x 480, so the view spans 640 x 4/3 = 853.3 layout
// units. The extra 213.3 is split, which gives the shift of 320 / 3 = 106.7 on each side.
TEST(IfaceRenderWide, HeadsUpObjectsMoveToTheEdgesOfA16By9View)
{
    InFreshFrame(1280, 720, [] {
        f32 wx = 1, wy = 1;
        Port_ViewWiden(&wx, &wy);
        ASSERT_NEAR(wx, 4.0f / 3, 1e-4f);
        ScriptBlock block;
        const InState play(STATE_GAME_PLAY);
        Player owner{};
        // A player's display: each object by its own layout x.
        ASSERT_EQ(IfaceFixture::Open(0, IfaceFixture::Header(block, {Def(0), Def(0), Def(0), Def(0)})), 0);
        g_interface[0].owner = H32<Player>::From(&owner);
        // One object for each side and one in the middle: 100 goes left to -6.7, 320 stays, and
        // 500 goes right to 606.7.
        const f32 xs[3] = {100, 320, 500};
        for (u32 i = 0; i < 3; i++)
            Show(0, i, {xs[i], 50, 0, 1}, {10, 10, 1, 1});
        Show(0, 3, {320, 40, 0, 1}, {640, 20, 1, 1}); // a strip stretches
        InterfaceManager_RenderInterface(&g_interface[0]);
        auto rects = Rects();
        ASSERT_EQ(rects.size(), 4u);
        const f32 moved[3] = {100 - 320.0f / 3, 320, 500 + 320.0f / 3};
        for (u32 i = 0; i < 3; i++)
            EXPECT_NEAR(Centre(rects[i]).x, moved[i], 1e-3f) << i;
        // The strip covers the layout's full width, so a shift would leave a gap; it is widened
        // about its centre instead, to 853.3.
        EXPECT_NEAR(rects[3].v[2].x - rects[3].v[0].x, 640 * 4.0f / 3, 1e-3f);
        EXPECT_NEAR(Centre(rects[3]).x, 320, 1e-3f);
        EXPECT_EQ(Obj(0, 0).pos.v.x, 100.0f) << "for this draw only";

        // A screen without owner moves as a whole: every key of every object counts.
        const KeyScale keys[2] = {{{60, 0, 0, 0}, 0, 0, {}, 0, {}}, {{300, 0, 0, 0}, 0, 0, {}, 0, {}}};
        IfaceObjAnim anim{};
        // The track holds a count and the handle of its first key. The second key is recorded
        // directly after the first so that the two lie side by side as an array; nothing may be
        // recorded between them. The count of 1 hides the second key for now.
        anim.pos = {1, ScriptBlock::H(block.Record(keys[0]))};
        block.Record(keys[1]);
        IfaceObjectDef keyed = Def(0);
        keyed.anim = H32<IfaceObjAnim>::From(block.Record(anim));
        ASSERT_EQ(IfaceFixture::Open(1, IfaceFixture::Header(block, {Def(0), Def(0), keyed})), 1);
        // All positions and the one counted key lie on the left, so the screen counts as a left
        // one and all three objects shift by the same 106.7.
        Show(1, 0, {50, 50, 0, 1}, {10, 10, 1, 1});
        Show(1, 1, {150, 50, 0, 1}, {10, 10, 1, 1});
        Show(1, 2, {60, 50, 0, 1}, {10, 10, 1, 1});
        g_pGDL->numRects2D = 0;
        InterfaceManager_RenderInterface(&g_interface[1]);
        rects = Rects();
        ASSERT_EQ(rects.size(), 3u);
        EXPECT_NEAR(Centre(rects[0]).x, 50 - 320.0f / 3, 1e-3f);
        EXPECT_NEAR(Centre(rects[1]).x, 150 - 320.0f / 3, 1e-3f);

        // The keyed object's second key reaches 300: nothing moves.
        anim.pos.count = 2;
        // The block holds its own copy of the record, so the new count has to be written there;
        // changing the local `anim` alone would do nothing.
        std::memcpy(keyed.anim.get(), &anim, sizeof anim);
        g_pGDL->numRects2D = 0;
        InterfaceManager_RenderInterface(&g_interface[1]);
        rects = Rects();
        ASSERT_EQ(rects.size(), 3u);
        EXPECT_NEAR(Centre(rects[0]).x, 50, 1e-3f);

        // Outside play nothing shifts, and a full-screen quarter grows by the factor.
        const InState menu(STATE_TITLE_SCREEN);
        ASSERT_EQ(IfaceFixture::Open(2, IfaceFixture::Header(block, {Def(0, 1, -1)})), 2);
        Show(2, 0, {320, 240, 0, 1}, {320, 240, 1, 1});
        g_pGDL->numRects2D = 0;
        InterfaceManager_RenderInterface(&g_interface[0]);
        InterfaceManager_RenderInterface(&g_interface[2]);
        rects = Rects();
        // Slot 0 gives its four objects first, so the picture of slot 2 is rect 4.
        ASSERT_EQ(rects.size(), 5u);
        EXPECT_NEAR(Centre(rects[0]).x, 100, 1e-3f);
        // From 320 x 240 to 426.7 x 320: height grows with width, so the picture keeps its shape.
        EXPECT_NEAR(rects[4].v[2].x - rects[4].v[0].x, 320 * 4.0f / 3, 1e-3f);
        EXPECT_NEAR(rects[4].v[2].y - rects[4].v[0].y, 240 * 4.0f / 3, 1e-3f);
    });
}

// 2560 x 720 is 2.67 times as wide in shape as the layout, more than the limit of 1.75, so the
// quarter becomes 320 x 1.75 = 560 wide and not 853.
TEST(IfaceRenderWide, AFullScreenQuarterGrowsByAtMostSevenQuarters)
{
    InFreshFrame(2560, 720, [] {
        ScriptBlock block;
        const InState menu(STATE_TITLE_SCREEN);
        // A corner needs both anchors at -1 or 1. The first object has that; the second is centred
        // in x, and so keeps its size though it is just as large.
        ASSERT_EQ(IfaceFixture::Open(0, IfaceFixture::Header(block, {Def(0, -1, 1), Def(0, 0, 1)})), 0);
        Show(0, 0, {320, 240, 0, 1}, {320, 240, 1, 1});
        Show(0, 1, {320, 240, 0, 1}, {320, 240, 1, 1}); // not a corner: unchanged
        InterfaceManager_RenderInterface(&g_interface[0]);
        const auto rects = Rects();
        ASSERT_EQ(rects.size(), 2u);
        EXPECT_NEAR(rects[0].v[2].x - rects[0].v[0].x, 320 * 1.75f, 1e-3f);
        EXPECT_NEAR(rects[0].v[0].x, 320, 1e-3f) << "the anchored edge stays";
        EXPECT_NEAR(rects[1].v[2].x - rects[1].v[0].x, 320, 1e-3f);
    });
}

// ---------------------------------------------------------------------------
// Radar and minimap.

class IfaceRadar : public IfaceRender {
protected:
    // The thing pools are global, so they are saved whole and then emptied: every car and blip is
    // marked free, and a draw sees only what the test takes into use. Car 0 becomes the vehicle of
    // `owner`, at (1000, 0, 1000).
    void SetUp() override
    {
        IfaceRender::SetUp();
        std::memcpy(&saved, &g_thingManager_VORDA, sizeof saved);
        for (CarA& c : g_thingManager_VORDA.cars)
            c.base.flags = THING_FLAG_FREE;
        for (RadarBlip& b : g_thingManager_VORDA.radarBlips)
            b.base.flags = THING_FLAG_FREE;
        Thing& car = g_thingManager_VORDA.cars[0].base;
        car.flags = 0;
        car.mtxRows = g_identity;
        car.pos() = {1000, 0, 1000, 1};
        owner.vehicle = H32<Thing>::From(&car);
    }
    void TearDown() override
    {
        // The pools go back as bytes before the base class tears down, so later tests find them as
        // they were.
        std::memcpy(&g_thingManager_VORDA, &saved, sizeof saved);
        IfaceRender::TearDown();
    }
    // The car turned to face the world direction at `deg` from +x towards +z.
    static void Face(f32 deg)
    {
        Thing& car = g_thingManager_VORDA.cars[0].base;
        const f32 r = deg * 0.017453292f;
        // Only the forward axis is set, to (1, 0, 0) for 0 degrees and (0, 0, 1) for 90. The other
        // axes stay as in the identity matrix, so the rows are not a full rotation.
        car.axis(2) = {std::cos(r), 0, std::sin(r), 0};
    }
    ThingPools saved;
    Player owner{};
};

// A blip is placed by its offset from the car, turned so that the car's heading points up. 200
// units ahead come out 10 above the centre; 2,000 would be 100 at that scale, so that blip is held
// at the ring, 47 from the centre.
TEST_F(IfaceRadar, BlipsTurnWithTheCarAndThoseOutOfRangeSitOnTheRingInRed)
{
    const GXColor colour{10, 200, 30, 255};
    RadarBlipData data{};
    // The rects are expected to carry 9, the low 16 bits of this value.
    data.radarTexture = 0x10009;
    data.radarColor.v = ScriptBlock::H(block.Record(colour));
    const u32 dataH = ScriptBlock::H(block.Record(data));
    const Vector4 at[2] = {{1000, 0, 3000, 1}, {1000, 0, 1200, 1}}; // 2,000 and 200 ahead
    for (u32 i = 0; i < 2; i++) {
        RadarBlip& b = g_thingManager_VORDA.radarBlips[i];
        b.base.flags = 0;
        b.base.pos() = at[i];
        b.data.v = dataH;
    }
    // The object of role 7 only marks the radar's centre, here (500, 400).
    ASSERT_EQ(IfaceFixture::Open(0, IfaceFixture::Header(block, {Def(0, 0, 0, 7)})), 0);
    g_interface[0].owner = H32<Player>::From(&owner);
    Show(0, 0, {500, 400, 0, 1}, {10, 10, 1, 1});
    Face(90); // heading +z
    // The counter goes up once for each draw of the radar, not for each blip: two blips take it
    // from 3 to 4.
    g_radarBlip = 3;
    InterfaceManager_RenderInterface(&g_interface[0]);
    auto rects = Rects();
    ASSERT_EQ(rects.size(), 2u) << "the radar object itself is not drawn";
    EXPECT_EQ(g_radarBlip, 4);
    EXPECT_NEAR(Centre(rects[0]).x, 500, 1e-3f);
    EXPECT_NEAR(Centre(rects[0]).y, 400 - 47, 1e-3f);
    // The ring's red is the blip's own red of 10 with green and blue set to 0; alpha stays. The
    // near blip keeps its green of 200.
    EXPECT_EQ(rects[0].v[0].color.r, 10);
    EXPECT_EQ(rects[0].v[0].color.g, 0);
    EXPECT_EQ(rects[0].v[0].color.b, 0);
    EXPECT_EQ(rects[0].v[0].color.a, 255);
    EXPECT_NEAR(Centre(rects[1]).y, 400 - 10, 1e-3f);
    EXPECT_EQ(rects[1].v[0].color.g, 200);
    EXPECT_EQ(rects[0].tex, 9);
    // One picture of the blip's texture is a quarter wide and a quarter high.
    EXPECT_FLOAT_EQ(rects[0].v[0].s, 0.25f);
    EXPECT_FLOAT_EQ(rects[0].v[2].s, 0.5f);
    EXPECT_FLOAT_EQ(rects[0].v[0].t, 0.5f);
    EXPECT_FLOAT_EQ(rects[0].v[2].t, 0.75f);
    // Blips have a size of their own; the object's scale of 10 does not count.
    EXPECT_FLOAT_EQ(rects[0].v[2].x - rects[0].v[0].x, 8);

    // Turned to head +x, the blip ahead is still straight up; the counter wraps after 15.
    Face(0);
    // The z distance is moved over to x, so the blips at 3000 and 1200 are again 2,000 and 200
    // ahead of a car that now heads along +x.
    for (auto& b : g_thingManager_VORDA.radarBlips)
        b.base.pos() = {b.base.pos().z, 0, 1000, 1};
    g_radarBlip = 15;
    g_pGDL->numRects2D = 0;
    InterfaceManager_RenderInterface(&g_interface[0]);
    rects = Rects();
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_NEAR(Centre(rects[0]).x, 500, 1e-3f);
    EXPECT_NEAR(Centre(rects[0]).y, 400 - 47, 1e-3f);
    EXPECT_EQ(g_radarBlip, 0);
    EXPECT_FLOAT_EQ(rects[0].v[0].s, 0.0f);

    // No vehicle: nothing.
    owner.vehicle = {};
    g_pGDL->numRects2D = 0;
    InterfaceManager_RenderInterface(&g_interface[0]);
    EXPECT_TRUE(Rects().empty());
}

// The map's picture stays upright on the screen while its texture coordinates turn. Their centre
// is position / scale + offset: 1000 / 1000 + 0.5 = 1.5 in s, and -1000 / 1000 + 0.5 = -0.5 in t,
// so t runs against z.
TEST_F(IfaceRadar, TheMinimapTurnsItsTextureWithTheCar)
{
    TestEnv::WorldRecords world;
    WorldGameData& gd = world.gameData;
    gd.mapTexture = 12;
    gd.mapScaleX = gd.mapScaleZ = 1000;
    gd.mapOffsetX = 0.5f;
    gd.mapOffsetZ = 0.5f;
    gd.mapHalfW = gd.mapHalfH = 0.25f;
    world.Install();
    ASSERT_EQ(IfaceFixture::Open(0, IfaceFixture::Header(block, {Def(0, 0, 0, 30)})), 0);
    g_interface[0].owner = H32<Player>::From(&owner);
    Show(0, 0, {400, 300, 0, 1}, {100, 80, 1, 1});
    struct Case {
        f32 heading;     // degrees from +x towards +z
        Pt corner0;      // its texture coordinates
    };
    // Centre (1.5, -0.5); h = heading + 135 degrees.
    static const Case kCases[] = {
        {-135, {1.25f, -0.5f}},
        {-45, {1.5f, -0.25f}},
        {45, {1.75f, -0.5f}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.heading);
        Face(c.heading);
        g_pGDL->numRects2D = 0;
        InterfaceManager_RenderInterface(&g_interface[0]);
        const auto rects = Rects();
        ASSERT_EQ(rects.size(), 2u);
        const GDLRect& r = rects[0];
        EXPECT_NEAR(r.v[0].s, c.corner0.x, 1e-5f);
        EXPECT_NEAR(r.v[0].t, c.corner0.y, 1e-5f);
        EXPECT_EQ(r.tex, 12);
        EXPECT_EQ(r.blendMode, 2);
        // The map starts at the object's position although its anchor is 0, which would put a
        // plain picture's left edge at 350.
        EXPECT_FLOAT_EQ(r.v[0].x, 400);
        EXPECT_FLOAT_EQ(r.v[2].x, 500);
        EXPECT_FLOAT_EQ(r.v[2].y, 380);
        // The second rect is the car's mark: 2 wide, without a texture, in the middle of the map
        // at 400 + 100 / 2.
        EXPECT_FLOAT_EQ(Centre(rects[1]).x, 450);
        EXPECT_FLOAT_EQ(rects[1].v[2].x - rects[1].v[0].x, 2);
        EXPECT_EQ(rects[1].tex, 0xFFFF);
    }
    // Positions are divided by the scale, so 0 has to be caught first. The car's mark goes with
    // the map.
    World_GetGameData()->mapScaleX = 0;
    g_pGDL->numRects2D = 0;
    InterfaceManager_RenderInterface(&g_interface[0]);
    EXPECT_TRUE(Rects().empty()) << "a map scale of 0 draws no map";
}

// ---------------------------------------------------------------------------
// Layout x and the heads-up log.

TEST_F(IfaceRender, LayoutFollowsAnchorsAndParentsToDepthTen)
{
    std::vector<IfaceObjectDef> defs(12, Def(0));
    ASSERT_EQ(IfaceFixture::Open(0, IfaceFixture::Header(block, defs)), 0);
    for (u32 i = 0; i < 12; i++)
        Obj(0, i).pos.v.x = f32(i + 1);
    // 0 -> 1 -> 2 anchored; 2's parent is 3.
    Obj(0, 0).anchor = H32<InterfaceObject>::From(&Obj(0, 1));
    Obj(0, 1).anchor = H32<InterfaceObject>::From(&Obj(0, 2));
    Obj(0, 2).parent = H32<InterfaceObject>::From(&Obj(0, 3));
    // An anchored object takes the place of its anchor and its own x drops out, while a parent's x
    // is added. So 1 and 2 are passed over, and 3 + 4 = 7 is left.
    EXPECT_EQ(Port_HudLayoutX(&Obj(0, 0), 0), 3.0f + 4.0f);
    // A loop of anchors ends at the tenth step.
    Obj(0, 5).anchor = H32<InterfaceObject>::From(&Obj(0, 6));
    Obj(0, 6).anchor = H32<InterfaceObject>::From(&Obj(0, 5));
    const f32 x = Port_HudLayoutX(&Obj(0, 5), 0);
    // Which of the two is reached depends on how the steps are counted; what matters is that the
    // call returns with one of them.
    EXPECT_TRUE(x == 6.0f || x == 7.0f);
    Obj(0, 8).parent = H32<InterfaceObject>::From(&Obj(0, 8));
    EXPECT_GT(Port_HudLayoutX(&Obj(0, 8), 0), 0.0f) << "a parent loop ends too";
}

// The class tells which way a screen would shift as a whole: all of it on one side, all in the
// middle, or spread so that no single shift fits, as with 100 and 500.
TEST(IfaceHudLog, NoOwnerScreensAreLoggedWithTheirClass)
{
    struct Case {
        std::vector<f32> xs;
        const char* cls;
    };
    const Case cases[] = {
        {{50, 150}, "left"}, {{500, 600}, "right"}, {{200, 400}, "centre"}, {{100, 500}, "MIXED"}, {{}, "empty"},
    };
    // The variable is given to a process of its own, so the log is on there and the other tests do
    // not see it.
    const TestEnv::FreshRun run = TestEnv::RunFresh("", {"ZOLT_HUDLOG=1"}, [&] {
        EnsureGameHeap();
        Frame(640, 480);
        ScriptBlock block;
        const InState play(STATE_GAME_PLAY);
        for (const Case& c : cases) {
            InterfaceManager_Init();
            std::vector<IfaceObjectDef> defs(c.xs.size(), Def(0));
            // Each screen also has a child object, which must not count: with no other object the
            // class is still "empty", and beside 500 and 600 it is still "right".
            defs.push_back(Def(IFACE_DEF_CHILD));
            ASSERT_EQ(IfaceFixture::Open(0, IfaceFixture::Header(block, defs)), 0);
            for (size_t i = 0; i < c.xs.size(); i++)
                Obj(0, u32(i)).pos.v.x = c.xs[i];
            TestEnv::LogCapture log;
            Port_HudLog(0, " (child)");
            std::string text;
            // The parts looked for may be spread over several lines, so the lines are joined
            // before the search.
            for (const auto& l : log.Lines())
                text += l.text + "\n";
            EXPECT_NE(text.find("hudlog: no-owner interface (child), header id 0"), std::string::npos) << text;
            EXPECT_NE(text.find(std::string(" -> ") + c.cls), std::string::npos) << text;
            if (!c.xs.empty()) {
                // Object 0 is listed with its x as a whole number, such as " 0:k0/r0@50".
                EXPECT_NE(text.find(" 0:k0/r0@" + std::to_string(int(c.xs[0]))), std::string::npos) << text;
            }
        }
        // With an owner, or outside play: no line.
        Player owner{};
        // The screen of the last case is still open, so the owner is all that has changed since a
        // line was written for it.
        g_interface[0].owner = H32<Player>::From(&owner);
        TestEnv::LogCapture log;
        Port_HudLog(0, "");
        EXPECT_EQ(log.Count("hudlog"), 0);
    });
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
}

} // namespace
