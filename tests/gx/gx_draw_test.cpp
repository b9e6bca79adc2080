// Draw records, screen mapping and the host frame buffer's life.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gx/gx_neighbours.h"
#include "gx_recorder.h"
#include "log_capture.h"
#include "test_env.h"

namespace {

// Checks what GX state, draws and copies become when they reach the host renderer. Tests set state
// through the GX calls, then read GXRec's recorder, which keeps submitted draws with their
// uniforms in draws and renderer calls as text in calls. Start must install the recorder and set
// the window size before GXInit, because GXInit creates the frame buffer at that size. Tests of
// environment switches run in a child process and report through its exit code.
class GXDrawTest : public ::testing::Test {
protected:
    GXRec::Recorder* rec = nullptr;
    // Six is the largest count a case sends, so DrawOne's n must not go above it.
    GXVertex tri[6]{};

    void SetUp() override { Start(1280, 720); }
    // The view count is a global that GXInit is not relied on to reset; split screen must not leak
    // into the next test.
    void TearDown() override { g_CurrentViews = 1; }

    void Start(int w, int h)
    {
        g_CurrentViews = 1;
        rec = &GXRec::Install();
        GXRec::SetWindowSize(w, h);
        GXInit(nullptr, 0);
        // x holds the vertex's index, so a test can read the submitted order back from pos[0].
        for (int i = 0; i < 6; i++)
            tri[i].pos[0] = static_cast<f32>(i);
    }

    // One draw through the whole builder; null when it was dropped.
    const GXRec::Draw* DrawOne(u32 prim = GX_TRIANGLES, u32 n = 3)
    {
        // Comparing counts tells a dropped draw from the one before it, which back() would still
        // return. The result points into rec->draws, so read it before the next draw or Clear.
        const size_t before = rec->draws.size();
        GX_Draw(prim, tri, n);
        return rec->draws.size() > before ? &rec->draws.back() : nullptr;
    }
};

TEST_F(GXDrawTest, SafeAreaAndWidening)
{
    struct Case {
        int w, h;
        int safe[4];
        // How many times wider and higher the window is than the safe area.
        f32 wx, wy;
    };
    // The safe area is the largest centred 4:3 rectangle. At 1280 x 720 it is 720 * 4 / 3 = 960
    // wide, which leaves 160 at each side and widens x by 1280 / 960. At 640 x 600 the spare room
    // is above and below, so y widens by 600 / 480 = 1.25.
    static const Case kCases[] = {
        {1280, 720, {160, 0, 960, 720}, 1280.0f / 960, 1},
        {640, 600, {0, 60, 640, 480}, 1, 1.25f},
        {640, 480, {0, 0, 640, 480}, 1, 1},
        {1, 480, {0, 240, 1, 1}, 1, 480}, // a sliver keeps a pixel: no division by zero
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        Start(c.w, c.h);
        // The 0.5 in the last column shows that the x offset is scaled along with the x scale.
        const f32 proj[4][4] = {{1, 0, 0, 0.5f}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        GXSetProjection(proj, 1);
        GXSetViewport(10, 10, 100, 100, 0.25f, 0.75f);
        const GXRec::Draw* d = DrawOne();
        ASSERT_NE(d, nullptr);
        // With one view the game's 100 x 100 viewport gives way to the whole window, and only its
        // depth range 0.25 to 0.75 is kept.
        const f32 vp[6] = {0, 0, static_cast<f32>(c.w), static_cast<f32>(c.h), 0.25f, 0.75f};
        EXPECT_EQ(0, std::memcmp(d->call.viewport, vp, sizeof vp));
        const int sc[4] = {0, 0, c.w, c.h};
        EXPECT_EQ(0, std::memcmp(d->call.scissor, sc, sizeof sc));
        // Dividing by the widening keeps the picture's proportions: at 1280 x 720 the scale 1
        // becomes 0.75 and the offset 0.5 becomes 0.375.
        EXPECT_FLOAT_EQ(d->vs.proj[0][0], 1 / c.wx);
        EXPECT_FLOAT_EQ(d->vs.proj[0][3], 0.5f / c.wx);
        EXPECT_FLOAT_EQ(d->vs.proj[1][1], 1 / c.wy);
        EXPECT_EQ(d->vs.proj[2][2], 1.0f);

        f32 wx, wy;
        Port_ViewWiden(&wx, &wy);
        EXPECT_FLOAT_EQ(wx, c.wx);
        EXPECT_FLOAT_EQ(wy, c.wy);

        const u8 pixel[4] = {1, 2, 3, 4};
        // Drops the draw recorded above, so that the three calls counted below all come from
        // GX_PortDrawImage. d must not be read after this.
        GXRec::Clear();
        GX_PortDrawImage(pixel, 1, 1);
        char want[64];
        // The recorder writes corners, not sizes: at 1280 x 720 the image runs from 160, 0 to
        // 1120, 720.
        std::snprintf(want, sizeof want, "drawImage 1 1 %d %d %d %d", c.safe[0], c.safe[1], c.safe[0] + c.safe[2],
                      c.safe[1] + c.safe[3]);
        ASSERT_EQ(rec->calls.size(), 3u);
        // The clear comes first, so the bars beside the image are black.
        EXPECT_EQ(rec->calls[0], "clear 0 0 0 1 1");
        EXPECT_EQ(rec->calls[1], want);
        EXPECT_EQ(rec->calls[2], "copyDisp 0 0 " + std::to_string(c.w) + " " + std::to_string(c.h));
    }
}

TEST_F(GXDrawTest, Letterbox)
{
    struct Case {
        int w, h, aw, ah;
        int out[4];
    };
    // Fits the aspect aw:ah into w x h and centres it. For 1920 x 1080, 1080 * 4 / 3 is 1440 and
    // (1920 - 1440) / 2 is 240. For 1000 x 1000, the height becomes 750 with 125 above and below.
    static const Case kCases[] = {
        {1920, 1080, 4, 3, {240, 0, 1440, 1080}},
        {1000, 1000, 4, 3, {0, 125, 1000, 750}},
        {640, 480, 4, 3, {0, 0, 640, 480}},
        {100000, 3, 100000, 3, {0, 0, 100000, 3}}, // products beyond 32 bits
    };
    for (const Case& c : kCases) {
        int out[4];
        GX_Letterbox(c.w, c.h, c.aw, c.ah, out);
        EXPECT_EQ(0, std::memcmp(out, c.out, sizeof out)) << c.w << "x" << c.h << ": " << out[0] << " " << out[1]
                                                          << " " << out[2] << " " << out[3];
    }
}

TEST_F(GXDrawTest, SplitScreenMapsGameRectangles)
{
    // With several views the game's own viewport and scissor are used, mapped into the safe area.
    g_CurrentViews = 3;
    GXSetViewport(0, 0, 320, 240, 0, 1);
    GXSetScissor(320, 240, 320, 240);
    const GXRec::Draw* d = DrawOne();
    ASSERT_NE(d, nullptr);
    // Safe area of 1280 x 720 is x 160, 960 x 720: the game's 640 x 480 scales by 1.5.
    const f32 vp[6] = {160, 0, 480, 360, 0, 1};
    EXPECT_EQ(0, std::memcmp(d->call.viewport, vp, sizeof vp));
    // x is 160 + 320 * 1.5 = 640, y is 240 * 1.5 = 360, and the size 320 x 240 becomes 480 x 360.
    const int sc[4] = {640, 360, 480, 360};
    EXPECT_EQ(0, std::memcmp(d->call.scissor, sc, sizeof sc));
    EXPECT_EQ(d->vs.proj[0][0], g_gx.proj[0][0]) << "no widening in split screen";
    f32 wx, wy;
    Port_ViewWiden(&wx, &wy);
    EXPECT_EQ(wx, 1.0f);
    EXPECT_EQ(wy, 1.0f);

    // The display copy source is the game's screen when set.
    GXSetDispCopySrc(0, 0, 320, 240);
    GXSetScissor(0, 0, 320, 240);
    d = DrawOne();
    ASSERT_NE(d, nullptr);
    // The game's screen is now 320 wide, so the scale is 960 / 320 = 3 and the viewport of 320
    // fills the safe area.
    EXPECT_EQ(d->call.viewport[2], 960.0f);

    // Scissors that leave the EFB, and viewports under a pixel, are not submitted.
    GXSetDispCopySrc(0, 0, 0, 0);
    // The left edge maps to 160 + 800 * 1.5 = 1360, beyond the 1280 pixels of the window.
    GXSetScissor(800, 0, 100, 100);
    EXPECT_EQ(DrawOne(), nullptr);
    // The scissor is whole again, so only the viewport, 0.5 * 1.5 = 0.75 pixels wide, can cause
    // the drop.
    GXSetScissor(0, 0, 640, 480);
    GXSetViewport(0, 0, 0.5f, 240, 0, 1);
    EXPECT_EQ(DrawOne(), nullptr);
}

TEST_F(GXDrawTest, BlendDepthAndCullTranslation)
{
    struct Case {
        u8 type, src, dst, colorUpdate, alphaUpdate;
        u8 blend, bsrc, bdst, revSub;
    };
    // Codes 2 and 3 mean the other side's colour, so the same code gives DST_COLOR as source and
    // SRC_COLOR as destination. A factor out of range, 9, comes out like 7. Type 3 ignores its
    // factors and subtracts with ONE and ONE. Types 0 and 2 leave blending off but still translate
    // the factors.
    static const Case kCases[] = {
        {0, 4, 5, 1, 1, 0, GXR_BF_SRC_ALPHA, GXR_BF_INV_SRC_ALPHA, 0},
        {1, 4, 5, 1, 1, 1, GXR_BF_SRC_ALPHA, GXR_BF_INV_SRC_ALPHA, 0},
        {1, 2, 2, 1, 1, 1, GXR_BF_DST_COLOR, GXR_BF_SRC_COLOR, 0},
        {1, 3, 3, 1, 1, 1, GXR_BF_INV_DST_COLOR, GXR_BF_INV_SRC_COLOR, 0},
        {1, 6, 7, 1, 1, 1, GXR_BF_DST_ALPHA, GXR_BF_INV_DST_ALPHA, 0},
        {1, 9, 9, 1, 1, 1, GXR_BF_INV_DST_ALPHA, GXR_BF_INV_DST_ALPHA, 0},
        {3, 4, 5, 1, 1, 1, GXR_BF_ONE, GXR_BF_ONE, 1},
        {2, 1, 0, 1, 1, 0, GXR_BF_ONE, GXR_BF_ZERO, 0},
        // Alpha alone decreased by the source.
        {1, 0, 3, 0, 1, 1, GXR_BF_ONE, GXR_BF_ONE, 1},
        {1, 0, 3, 1, 1, 1, GXR_BF_ZERO, GXR_BF_INV_SRC_COLOR, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " factors " << int(c.src) << ", "
                                        << int(c.dst) << " writes " << int(c.colorUpdate) << int(c.alphaUpdate));
        // The mode is set before the write masks, and the alpha-only row still expects a
        // subtraction, so the translation must see the masks as they are at the draw.
        GXSetBlendMode(c.type, c.src, c.dst, 0);
        GXSetColorUpdate(c.colorUpdate);
        GXSetAlphaUpdate(c.alphaUpdate);
        const GXRec::Draw* d = DrawOne();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->call.blend, c.blend);
        EXPECT_EQ(d->call.blendSrc, c.bsrc);
        EXPECT_EQ(d->call.blendDst, c.bdst);
        EXPECT_EQ(d->call.blendRevSub, c.revSub);
        EXPECT_EQ(d->call.colorWrite, c.colorUpdate);
    }
    // Values out of range keep their low bits: depth function 12 arrives as 4, and cull mode 7 as
    // 3.
    GXSetZMode(1, 12, 0);
    GXSetCullMode(7);
    const GXRec::Draw* d = DrawOne();
    EXPECT_EQ(d->call.depthTest, 1);
    EXPECT_EQ(d->call.depthFunc, 4);
    EXPECT_EQ(d->call.depthWrite, 0);
    EXPECT_EQ(d->call.cull, 3);
}

TEST_F(GXDrawTest, PrimitiveCodes)
{
    struct Case {
        u32 code, n;
        int prim; // -1: nothing drawn
        u32 drawn;
    };
    // Six quad vertices hold one whole quad, and the two left over are dropped. That quad becomes
    // two triangles, again six vertices. Three vertices make no quad, so nothing is submitted.
    static const Case kCases[] = {
        {GX_QUADS, 6, GXR_TRIANGLES, 6},      {GX_QUADS, 3, -1, 0},
        {GX_TRIANGLES, 3, GXR_TRIANGLES, 3},  {GX_TRIANGLESTRIP, 4, GXR_TRIANGLESTRIP, 4},
        {GX_TRIANGLEFAN, 5, GXR_TRIANGLEFAN, 5}, {GX_LINES, 2, GXR_LINES, 2},
        {GX_LINESTRIP, 3, GXR_LINESTRIP, 3},  {GX_POINTS, 1, GXR_POINTS, 1},
        {0x88, 6, -1, 0},                     {GX_TRIANGLES, 0, -1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " x " << std::dec << c.n);
        const GXRec::Draw* d = DrawOne(c.code, c.n);
        if (c.prim < 0) {
            EXPECT_EQ(d, nullptr);
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->call.prim, c.prim);
        ASSERT_EQ(d->verts.size(), c.drawn);
        // Vertices passed to GX_Draw come from the caller, not from the display-list pool or a
        // stored mesh.
        EXPECT_EQ(d->call.batch, nullptr);
        EXPECT_EQ(d->call.mesh, nullptr);
        if (c.code == GX_QUADS) {
            // The quad is split along the diagonal from vertex 0 to vertex 2, so both triangles
            // keep its winding.
            const f32 order[6] = {0, 1, 2, 0, 2, 3};
            for (int i = 0; i < 6; i++)
                EXPECT_EQ(d->verts[i].pos[0], order[i]);
        }
    }

    // The address 1 only stands for a mesh that exists, and nothing here reads through it. The
    // draw covers 36 vertices from vertex 12, with matrix slot 10.
    GXMeshDraw mesh{reinterpret_cast<void*>(1), nullptr, 12, 36, 10.0f};
    GX_DrawMesh(&mesh);
    const GXRec::Draw& m = rec->draws.back();
    EXPECT_EQ(m.call.prim, GXR_TRIANGLES);
    EXPECT_EQ(m.call.n, 36u);
    // The vertices stay in the mesh, so the draw carries only their range.
    EXPECT_TRUE(m.verts.empty());
    EXPECT_EQ(m.mesh.first, 12u);
    EXPECT_EQ(m.mesh.slot, 10.0f);
}

TEST_F(GXDrawTest, UniformBlocksCarryTheState)
{
    GXSetTexCoordGen2(1, 0, 5, 36, 0, 0);
    GXSetTexCoordGen2(2, 1, 4, 60, 0, 0);
    GXSetNumTexGens(3);
    GXSetNumChans(2);
    GXSetChanCtrl(1, 1, 1, 0, 0x81, 2, 1);
    GXSetChanAmbColor(0, GXColor{255, 0, 0, 0});
    GXLightObj l{};
    GXInitLightPos(&l, 1, 2, 3);
    // 0x10 is a mask with bit 4 set, so the light lands in lightPos[4].
    GXLoadLightObjImm(&l, 0x10);
    GXSetTevOrder(0, 1, 2, 5);
    GXSetTevOrder(1, 0, 255, 255);
    GXSetTevOrder(2, 0, 0, 2);
    GXSetNumTevStages(3);
    GXSetTevColor(2, GXColor{51, 102, 153, 204});
    GXSetAlphaCompare(4, 10, 1, 2, 20);
    // Start and end are both 10. Such a range would divide by zero, so fog type 2 is expected as 0
    // below.
    GXSetFog(2, 10, 10, 1, 100, GXColor{255, 255, 255, 255});
    const GXRec::Draw* d = DrawOne();
    ASSERT_NE(d, nullptr);
    const GXVSUniforms& vs = d->vs;
    // Texture matrix numbers start at 30 and go up by 3, so 36 becomes (36 - 30) / 3 = 2. The
    // identity, 60, becomes -1.
    EXPECT_EQ(vs.texGen[1][2], 2);
    EXPECT_EQ(vs.texGen[1][1], 5);
    EXPECT_EQ(vs.texGen[2][2], -1);
    EXPECT_EQ(vs.chan[1][0], 1);
    EXPECT_EQ(vs.chan[1][3], 0x81);
    EXPECT_EQ(vs.chanFn[1][0], 2);
    EXPECT_EQ(vs.amb[0][0], 1.0f);
    EXPECT_EQ(vs.lightPos[4][2], 3.0f);
    EXPECT_EQ(vs.counts[0], 3);
    EXPECT_EQ(vs.counts[1], 2);
    // The block holds three rows for each matrix, so row 30 is the first row of matrix 10; 16
    // bytes are its four floats.
    EXPECT_EQ(0, std::memcmp(vs.posMtx[30], g_gx.posMtx[10][0], 16));

    const GXFSUniforms& fs = d->fs;
    // The third number is the colour channel's index: 5 becomes 1 and 2 becomes 0. The value 255,
    // for none, passes through unchanged.
    const s32 order0[4] = {1, 2, 1, 0}, order1[4] = {0, 255, 255, 0}, order2[4] = {0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(fs.order[0], order0, 16));
    EXPECT_EQ(0, std::memcmp(fs.order[1], order1, 16));
    EXPECT_EQ(0, std::memcmp(fs.order[2], order2, 16));
    EXPECT_EQ(fs.cin[0][3], CC_TEXC);
    EXPECT_EQ(fs.cop[0][3], 1);
    // Colours are scaled to 0..1: 204 / 255 is 0.8.
    EXPECT_FLOAT_EQ(fs.reg[2][3], 0.8f);
    const s32 comp[4] = {4, 10, 1, 2};
    EXPECT_EQ(0, std::memcmp(fs.alphaComp, comp, 16));
    EXPECT_EQ(fs.misc[0], 3);
    // The alpha compare has five values and its block four places, so the second reference, 20,
    // travels here.
    EXPECT_EQ(fs.misc[1], 20);
    EXPECT_EQ(fs.misc[2], 0) << "an empty fog range turns fog off";
    EXPECT_EQ(fs.misc[3], 0);
    GXSetFog(2, 10, 20, 1, 100, GXColor{255, 0, 0, 255});
    d = DrawOne();
    EXPECT_EQ(d->fs.misc[2], 2);
    EXPECT_EQ(d->fs.fogParam[1], 20.0f);
    EXPECT_EQ(d->fs.fogColor[1], 0.0f);

    // A loaded map without a texture is unbound with a zero sampler.
    GXTexObj o;
    // Both wrap modes are 1, so the 0 read back below shows a zeroed sampler and not this object's
    // settings.
    GXInitTexObj(&o, nullptr, 8, 8, 0, 1, 1, 0);
    GXLoadTexObj(&o, 2);
    d = DrawOne();
    EXPECT_EQ(d->call.tex[2], nullptr);
    EXPECT_EQ(d->call.samp[2].wrapS, 0);
}

TEST_F(GXDrawTest, FrameBufferLife)
{
    // SetUp's GXInit made this one call; nothing is cleared until a frame begins.
    ASSERT_EQ(rec->calls.size(), 1u);
    EXPECT_EQ(rec->calls[0], "init 1280 720");
    GXSetCopyClear(GXColor{255, 0, 51, 255}, 0xFFFFFF);
    GX_PortBeginFrame();
    GX_PortBeginFrame();
    EXPECT_EQ(GXRec::CallsStarting("clear").size(), 1u) << "the first frame clears, later ones do not";
    EXPECT_EQ(rec->calls.back(), "clear 1 0 0.2 1 1");

    // The new size takes effect at the next GX_PortBeginFrame, not here. The resized buffer has no
    // contents yet, so that frame clears once more and the one after it does not.
    GXRec::SetWindowSize(800, 600);
    GXRec::Clear();
    GX_PortBeginFrame();
    GX_PortBeginFrame();
    ASSERT_EQ(rec->calls.size(), 2u);
    EXPECT_EQ(rec->calls[0], "resize 800 600");
    EXPECT_EQ(rec->calls[1], "clear 1 0 0.2 1 1");
    int w, h;
    GX_DrawEfbSize(&w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);

    GXRec::Clear();
    GXSetCopyClear(GXColor{0, 0, 0, 0}, 0);
    // The flag asks for a clear after the copy, so the order in the list below matters: clearing
    // first would copy an empty picture.
    GXCopyDisp(nullptr, 1);
    GXCopyDisp(nullptr, 0);
    // The first copy to a texture also creates it, at the frame buffer's size.
    GXCopyTex(nullptr, 1);
    GX_PortPresent();
    const std::vector<std::string> want = {"copyDisp 0 0 800 600",  "clear 0 0 0 0 0",     "copyDisp 0 0 800 600",
                                           "texCreate 0 800 600 1", "copyEFB 0 0 800 600", "clear 0 0 0 0 0",
                                           "present"};
    EXPECT_EQ(rec->calls, want);
}

// Switches read once per process: each case runs in a fresh copy of the test program.
TEST_F(GXDrawTest, FrameDumpEverySixtiethCopy)
{
    // In this style the child starts the program again and runs the test from its beginning, so a
    // switch already read in the parent does not count.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string dir = TestEnv::MakeTempDir("gxdump");
    auto dump = [&] {
        SDL_setenv_unsafe("ZOLT_DUMP", dir.c_str(), 1);
        TestEnv::LogCapture log;
        GX_Draw(GX_TRIANGLES, tri, 3);
        // Copies are numbered from 0, so 121 of them reach frame 120 and give exactly three dumps:
        // 0, 60 and 120.
        for (int i = 0; i < 121; i++)
            GXCopyDisp(nullptr, 0);
        auto exists = [&](const char* name) { return SDL_GetPathInfo((dir + "/" + name).c_str(), nullptr); };
        const bool files = exists("frame00000.bmp") && exists("frame00060.bmp") && exists("frame00120.bmp") &&
                           !exists("frame00001.bmp") && !exists("frame00061.bmp");
        // The counts start again at each dump: the single draw belongs to frame 0, and frame 60
        // reports none.
        const bool lines = log.Count("frame 0: 1 draws, 3 vertices since last dump (recorder, 0.00 ms/frame)") == 1 &&
                           log.Count("frame 60: 0 draws") == 1 && log.Count("  dl cache: ") == 3 &&
                           log.Count("  textures: ") == 3 && log.Count("  process: ") == 3;
        std::exit(files && lines ? 0 : 1);
    };
    EXPECT_EXIT(dump(), testing::ExitedWithCode(0), "");
}

TEST_F(GXDrawTest, DebugDrawing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto debug = [&] {
        SDL_setenv_unsafe("ZOLT_GXDEBUG", "1", 1);
        // Blending on and colour writes off are what debug drawing has to override to make every
        // triangle visible.
        GXSetBlendMode(1, 4, 5, 0);
        GXSetColorUpdate(0);
        const GXRec::Draw* d = DrawOne();
        const bool ok = d && d->fs.misc[3] == 1 && !d->call.blend && !d->call.depthTest && d->call.colorWrite &&
                        d->call.alphaWrite && d->call.cull == 0;
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(debug(), testing::ExitedWithCode(0), "");
}

TEST_F(GXDrawTest, TevSetupLogKeepsEachSetupOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string dir = TestEnv::MakeTempDir("gxtev");
    const std::string path = dir + "/keys.txt";
    auto run = [&] {
        // The file already knows the default setup: one replace stage.
        GXFSUniforms known1{};
        // These values must match the state GXInit leaves, or the first draw would count as a new
        // setup.
        known1.misc[0] = 1;
        const s32 cin[4] = {15, 15, 15, 8}, ain[4] = {7, 7, 7, 4}, op[4] = {0, 0, 0, 1}, comp[4] = {7, 0, 0, 7};
        std::memcpy(known1.cin[0], cin, 16);
        std::memcpy(known1.ain[0], ain, 16);
        std::memcpy(known1.cop[0], op, 16);
        std::memcpy(known1.aop[0], op, 16);
        std::memcpy(known1.alphaComp, comp, 16);
        // Two digits for each byte and the terminator.
        char hex[sizeof(GXFSUniforms) * 2 + 1];
        GX_TevKeyToHex(&known1, hex);
        // The zz line is no key: it must be skipped, so that the log counts one known setup and
        // not two.
        const std::string known = std::string("zz\n") + hex + "\n";
        TestEnv::WriteFile(path, known.data(), known.size());
        SDL_setenv_unsafe("ZOLT_TEVKEYS", path.c_str(), 1);
        TestEnv::LogCapture log;
        DrawOne();
        GXSetTevColor(1, GXColor{9, 9, 9, 9}); // values only: the same setup
        DrawOne();
        // A second stage makes a new setup. It is drawn twice, but only the first draw may add a
        // line.
        GXSetNumTevStages(2);
        DrawOne();
        DrawOne();
        const auto bytes = TestEnv::ReadFile(path);
        // One key and its line end, by which the file must have grown.
        const size_t line = sizeof(GXFSUniforms) * 2 + 1;
        const bool ok = log.Count("ZOLT_TEVKEYS: 1 setups in " + path) == 1 && bytes.size() == known.size() + line;
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
    auto cannotOpen = [&] {
        SDL_setenv_unsafe("ZOLT_TEVKEYS", dir.c_str(), 1); // a folder
        TestEnv::LogCapture log;
        DrawOne();
        std::exit(log.Count("ZOLT_TEVKEYS: can't open " + dir + ": ") == 1 ? 0 : 1);
    };
    EXPECT_EXIT(cannotOpen(), testing::ExitedWithCode(0), "");
}

} // namespace
