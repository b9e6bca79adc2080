// The console graphics setters: what each records in g_gx.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gx_recorder.h"

namespace {

// g_gx is global and outlives a test, so GXInit sets the defaults again before each one.
class GXStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The recorder has to be in place before GXInit, since the first test counts the init call
        // that it makes.
        GXRec::Install();
        GXInit(nullptr, 0);
    }
};

const f32 kIdentity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

// Word 6 holds the bits of a float. Copying them avoids reading an integer object through a float
// pointer, which C++ does not allow.
f32 MaxLod(const GXTexObj& o)
{
    f32 f;
    std::memcpy(&f, &o.w[6], 4);
    return f;
}

TEST_F(GXStateTest, InitSetsTheDefaults)
{
    // The tests spot-check entries of the per-stage and per-channel arrays, mostly away from index
    // 0, so that a default written to the first entry alone would fail.
    const GXState& s = g_gx;
    const f32 vp[6] = {0, 0, 640, 480, 0, 1};
    EXPECT_EQ(0, std::memcmp(s.viewport, vp, sizeof vp));
    EXPECT_EQ(s.scissor[2], 640u);
    EXPECT_EQ(s.scissor[3], 480u);
    EXPECT_EQ(0, std::memcmp(s.posMtx[10], kIdentity, sizeof kIdentity));
    EXPECT_EQ(0, std::memcmp(s.texMtx[9], kIdentity, sizeof kIdentity));
    EXPECT_EQ(s.numTexGens, 1);
    EXPECT_EQ(s.texGen[3].func, 1);
    EXPECT_EQ(s.texGen[3].src, 7);
    // Texture matrix ids start at 30 and step by 3, so 60 is the id just past slot 9, the last one
    // that can be loaded.
    EXPECT_EQ(s.texGen[3].mtx, 60u);
    EXPECT_EQ(s.numChans, 1);
    EXPECT_EQ(s.chan[2].matSrc, 1);
    EXPECT_EQ(s.chan[2].attnFn, 2);
    EXPECT_EQ(s.chan[2].enable, 0);
    EXPECT_EQ(s.matColor[1].r, 255);
    EXPECT_EQ(s.matColor[1].a, 255);
    EXPECT_EQ(s.ambColor[0].a, 0);
    EXPECT_EQ(s.numTevStages, 1);
    // Stages 0 to 7 start with the texture map of their own number; from stage 8 on, map and
    // coordinate are 255.
    EXPECT_EQ(s.tev[7].texMap, 7);
    EXPECT_EQ(s.tev[8].texMap, 255);
    EXPECT_EQ(s.tev[8].texCoord, 255);
    EXPECT_EQ(s.tev[5].channel, 4);
    const u8 replaceC[4] = {CC_ZERO, CC_ZERO, CC_ZERO, CC_TEXC};
    EXPECT_EQ(0, std::memcmp(s.tev[0].colorIn, replaceC, 4));
    EXPECT_EQ(s.tev[0].colorClamp, 1);
    const u8 comp[5] = {7, 0, 0, 7, 0};
    EXPECT_EQ(0, std::memcmp(s.alphaComp, comp, 5));
    EXPECT_EQ(s.zEnable, 1);
    EXPECT_EQ(s.zFunc, 3);
    EXPECT_EQ(s.zUpdate, 1);
    EXPECT_EQ(s.cullMode, 2);
    EXPECT_EQ(s.blendType, 0);
    EXPECT_EQ(s.blendSrc, 4);
    EXPECT_EQ(s.blendDst, 5);
    EXPECT_EQ(s.colorUpdate, 1);
    EXPECT_EQ(s.alphaUpdate, 1);
    // One GXInit must reach the renderer as exactly one init call.
    EXPECT_EQ(GXRec::CallsStarting("init").size(), 1u);
}

TEST_F(GXStateTest, MatrixLoadsKeepSlotTenTheIdentity)
{
    f32 m[3][4] = {{2, 0, 0, 1}, {0, 2, 0, 2}, {0, 0, 2, 3}};
    // The slot is the id divided by 3: 27 fills slot 9, while 30 would be slot 10 and is ignored,
    // so that slot stays the identity.
    GXLoadPosMtxImm(m, 27);
    EXPECT_EQ(0, std::memcmp(g_gx.posMtx[9], m, sizeof m));
    GXLoadPosMtxImm(m, 30);
    EXPECT_EQ(0, std::memcmp(g_gx.posMtx[10], kIdentity, sizeof kIdentity));

    GXLoadTexMtxImm(m, 33, 1); // 2x4: row 2 becomes (0, 0, 0, 1)
    const f32 want[3][4] = {{2, 0, 0, 1}, {0, 2, 0, 2}, {0, 0, 0, 1}};
    EXPECT_EQ(0, std::memcmp(g_gx.texMtx[1], want, sizeof want));
    // Texture slots are (id - 30) / 3: 33 was slot 1 and 57 is slot 9. As a full 3x4 load it keeps
    // the matrix's own third row.
    GXLoadTexMtxImm(m, 57, 0);
    EXPECT_EQ(0, std::memcmp(g_gx.texMtx[9], m, sizeof m));
    GXLoadTexMtxImm(m, 60, 0); // out of range: nothing
    // 29 lies just below the first id. Signed division would turn (29 - 30) / 3 into 0, which is
    // why slot 0 is the one checked.
    GXLoadTexMtxImm(m, 29, 0);
    EXPECT_EQ(0, std::memcmp(g_gx.texMtx[0], kIdentity, sizeof kIdentity));
}

TEST_F(GXStateTest, ChannelIdsSelectEntriesAndColourBytes)
{
    // Id 4 sets entries 0 and 2 together, and id 5 sets entries 1 and 3. Neither may touch the
    // other pair.
    GXSetChanCtrl(4, 1, 1, 0, 0x5, 2, 1);
    EXPECT_EQ(g_gx.chan[0].enable, 1);
    EXPECT_EQ(g_gx.chan[2].lightMask, 5u);
    EXPECT_EQ(g_gx.chan[1].enable, 0);
    GXSetChanCtrl(5, 1, 0, 0, 0x80, 1, 0);
    EXPECT_EQ(g_gx.chan[1].lightMask, 0x80u);
    EXPECT_EQ(g_gx.chan[3].lightMask, 0x80u);
    GXSetChanCtrl(6, 0, 0, 0, 0, 0, 0); // ignored
    EXPECT_EQ(g_gx.chan[0].enable, 1);

    // Id 2 writes only the alpha of entry 0, id 1 only the red, green and blue of entry 1, and id
    // 4 all four bytes of entry 0. The bytes left alone show the default of zero.
    GXSetChanAmbColor(2, GXColor{10, 20, 30, 40});
    EXPECT_EQ(std::memcmp(&g_gx.ambColor[0], "\0\0\0\x28", 4), 0);
    GXSetChanAmbColor(1, GXColor{10, 20, 30, 40});
    EXPECT_EQ(std::memcmp(&g_gx.ambColor[1], "\x0a\x14\x1e\0", 4), 0);
    GXSetChanAmbColor(4, GXColor{1, 2, 3, 4});
    EXPECT_EQ(std::memcmp(&g_gx.ambColor[0], "\x01\x02\x03\x04", 4), 0);
    // Id 3 is the alpha of entry 1; the default material colour is white, so the other bytes
    // remain 0xff.
    GXSetChanMatColor(3, GXColor{9, 9, 9, 7});
    EXPECT_EQ(std::memcmp(&g_gx.matColor[1], "\xff\xff\xff\x07", 4), 0);
}

TEST_F(GXStateTest, TevSettersPresetsAndRanges)
{
    // Each component is clamped to a byte: -5 becomes 0 and 300 becomes 255, while 128 and 255
    // pass unchanged.
    GXSetTevColorS10(1, GXColorS10{-5, 300, 128, 255});
    EXPECT_EQ(std::memcmp(&g_gx.tevReg[1], "\x00\xff\x80\xff", 4), 0);
    GXSetTevColor(6, GXColor{1, 2, 3, 4}); // register modulo 4
    EXPECT_EQ(g_gx.tevReg[2].a, 4);

    // The same preset is set on two stages because stage 0 has no stage before it: it takes the
    // rasterised colour where stage 1 takes the previous result.
    GXSetTevOp(0, 0);
    GXSetTevOp(1, 0);
    EXPECT_EQ(g_gx.tev[0].colorIn[2], CC_RASC);
    EXPECT_EQ(g_gx.tev[0].alphaIn[2], CA_RASA);
    EXPECT_EQ(g_gx.tev[1].colorIn[2], CC_CPREV);
    EXPECT_EQ(g_gx.tev[1].alphaIn[2], CA_APREV);
    GXSetTevOp(2, 1); // decal
    const u8 decal[4] = {CC_CPREV, CC_TEXC, CC_TEXA, CC_ZERO};
    EXPECT_EQ(0, std::memcmp(g_gx.tev[2].colorIn, decal, 4));
    GXSetTevOp(3, 9); // any other preset passes the previous colour
    EXPECT_EQ(g_gx.tev[3].colorIn[3], CC_CPREV);
    EXPECT_EQ(g_gx.tev[3].alphaIn[3], CA_APREV);

    GXSetTevColorIn(17, 1, 2, 3, 4); // stage modulo 16
    EXPECT_EQ(g_gx.tev[1].colorIn[3], 4);
    // Unlike GXSetTevColorIn, these two setters do not wrap the stage. Wrapping 16 would land on
    // stage 0, so a copy of that stage is compared.
    GXTevStage before = g_gx.tev[0];
    GXSetTevOp(16, 0);      // out of range: nothing
    GXSetTevOrder(16, 1, 1, 1);
    EXPECT_EQ(0, std::memcmp(&before, &g_gx.tev[0], sizeof before));
    GXSetTevAlphaOp(4, 1, 2, 3, 0, 2);
    EXPECT_EQ(g_gx.tev[4].alphaOp, 1);
    EXPECT_EQ(g_gx.tev[4].alphaScale, 3);
    EXPECT_EQ(g_gx.tev[4].alphaOut, 2);
}

TEST_F(GXStateTest, VertexFormatSettersIgnoreOutOfRange)
{
    GXSetVtxDesc(GX_VA_POS, GX_INDEX16);
    // 21 is one past the last attribute, which is GX_VA_TEX0 + 7 = 20; likewise 8 is one past the
    // last format, 7.
    GXSetVtxDesc(21, GX_DIRECT);
    GXSetVtxAttrFmt(7, GX_VA_TEX0 + 7, 1, GX_S16, 12);
    GXSetVtxAttrFmt(8, GX_VA_POS, 1, GX_F32, 0);
    // g_gx keeps the pointer and not the bytes, so the array is static and remains valid after the
    // test returns.
    static const u8 arr[4] = {};
    GXSetArray(GX_VA_CLR0, arr, 4);
    EXPECT_EQ(g_gx.vcd[GX_VA_POS], GX_INDEX16);
    EXPECT_EQ(g_gx.vat[7][20].type, GX_S16);
    EXPECT_EQ(g_gx.vat[7][20].frac, 12);
    EXPECT_EQ(g_gx.array[GX_VA_CLR0], arr);
    EXPECT_EQ(g_gx.arrayStride[GX_VA_CLR0], 4);
    GXClearVtxDesc();
    EXPECT_EQ(g_gx.vcd[GX_VA_POS], 0);
}

TEST_F(GXStateTest, TextureObjects)
{
    static u8 image[64];
    GXTexObj o;
    GXInitTexObj(&o, image, 256, 64, 14, 1, 2, 1);
    // Width goes in the upper half of the word and height in the lower. Word 3 is packed in the
    // same way by bytes, with wrap modes 1 and 2 giving 0x102.
    EXPECT_EQ(o.w[1], 256u << 16 | 64u);
    EXPECT_EQ(o.w[2], 14u);
    EXPECT_EQ(o.w[3], 0x102u);
    EXPECT_EQ(o.w[4], 1u);
    EXPECT_EQ(o.w[5], 0x501u) << "bilinear between levels until told otherwise";
    // With mipmaps the highest level follows from the larger side: 256 is 2 to the 8th, so 8.
    // Without mipmaps, or for a 1x1 image, it is 0.
    EXPECT_EQ(MaxLod(o), 8.0f);
    EXPECT_EQ(GXGetTexObjData(&o), image);
    GXInitTexObj(&o, image, 256, 64, 14, 1, 2, 0);
    EXPECT_EQ(o.w[5], 0x101u) << "bilinear until told otherwise";
    EXPECT_EQ(MaxLod(o), 0.0f);
    GXInitTexObj(&o, image, 1, 1, 0, 0, 0, 1);
    EXPECT_EQ(MaxLod(o), 0.0f);
    // An explicit call replaces both filters and the level limit derived by GXInitTexObj.
    GXInitTexObjLOD(&o, 5, 1, 0, 3.5f, 0, 0, 0, 0);
    EXPECT_EQ(o.w[5], 0x501u);
    EXPECT_EQ(MaxLod(o), 3.5f);
    GXInitTexObj(&o, nullptr, 8, 8, 0, 0, 0, 0);
    EXPECT_EQ(GXGetTexObjData(&o), nullptr);

    GXLoadTexObj(&o, 3);
    EXPECT_EQ(g_gx.texLoaded[3], 1);
    // Slot 8 is out of range and ignored; slot 3 must still hold the object loaded before.
    GXLoadTexObj(&o, 8);
    EXPECT_EQ(0, std::memcmp(&g_gx.texObj[3], &o, sizeof o));
}

TEST_F(GXStateTest, LightObjects)
{
    GXLightObj l{};
    GXInitLightPos(&l, 1, 2, 3);
    GXInitLightColor(&l, GXColor{255, 0, 51, 255});
    GXInitLightAttnK(&l, 0.5f, 0.25f, 0.125f);
    const GXLightState before = g_gx.light[1];
    // The light is chosen by a bit mask, so 0 names no light and nothing is loaded.
    GXLoadLightObjImm(&l, 0);
    EXPECT_EQ(0, std::memcmp(&before, &g_gx.light[1], sizeof before));
    GXLoadLightObjImm(&l, 6); // lowest set bit: slot 1 only
    EXPECT_EQ(g_gx.light[1].pos[2], 3.0f);
    EXPECT_EQ(g_gx.light[1].k[1], 0.25f);
    // Colour bytes are stored divided by 255: 255 becomes 1 and 51 becomes 0.2.
    EXPECT_FLOAT_EQ(g_gx.light[1].color[0], 1.0f);
    EXPECT_FLOAT_EQ(g_gx.light[1].color[2], 0.2f);
    EXPECT_EQ(g_gx.light[2].pos[2], 0.0f);

    // One row: the reference distance, the brightness wanted there, the function number and the
    // three k values expected.
    struct Case {
        f32 dist, bright;
        u32 fn;
        f32 k[3];
    };
    // Brightness is 1 / (k0 + k1 d + k2 d^2). For 0.5 at distance 10 the divisor must be 2:
    // function 1 gets there with 0.1 x 10, function 3 with 0.01 x 100, and function 2 with half
    // from each. A distance of 0, a brightness of 1, or functions 0 and 4 give no falloff.
    static const Case kCases[] = {
        {0, 0.5f, 1, {1, 0, 0}},   {10, 1.0f, 1, {1, 0, 0}},    {10, 0.5f, 0, {1, 0, 0}},
        {10, 0.5f, 4, {1, 0, 0}},  {10, 0.5f, 1, {1, 0.1f, 0}}, {10, 0.5f, 2, {1, 0.05f, 0.005f}},
        {10, 0.5f, 3, {1, 0, 0.01f}},
    };
    for (const Case& c : kCases) {
        // All rows share the same check, so the trace tells which one failed.
        SCOPED_TRACE(testing::Message() << c.dist << " " << c.bright << " fn " << c.fn);
        GXInitLightDistAttn(&l, c.dist, c.bright, c.fn);
        const LightObj* o = reinterpret_cast<const LightObj*>(&l);
        for (int i = 0; i < 3; i++)
            EXPECT_FLOAT_EQ(o->k[i], c.k[i]);
    }
}

TEST_F(GXStateTest, ProjectionReadBackAndProject)
{
    const f32 persp[4][4] = {{2, 0, 0.5f, 0}, {0, 3, 0.25f, 0}, {0, 0, -1, -2}, {0, 0, -1, 0}};
    GXSetProjection(persp, 0);
    f32 p[7];
    GXGetProjectionv(p);
    // The type comes first, then the scale and column 2 of rows 0 and 1, then the last two entries
    // of row 2.
    const f32 wantP[7] = {0, 2, 0.5f, 3, 0.25f, -1, -2};
    EXPECT_EQ(0, std::memcmp(p, wantP, sizeof p));

    f32 vp[6];
    GXSetViewport(10, 20, 640, 480, 0, 1);
    GXGetViewportv(vp);
    EXPECT_EQ(vp[1], 20.0f);

    // A point 4 units in front: x = 1 projects to xc = (1 x 2 + -4 x 0.5) / 4 = 0.
    f32 sx, sy, sz;
    GXProject(1, 2, -4, kIdentity, p, vp, &sx, &sy, &sz);
    EXPECT_FLOAT_EQ(sx, 330.0f);                                  // 320 + 10 + 640 x 0 / 2
    // Screen y runs downward, so the projected value is subtracted: (6 - 1) / 4 = 1.25 gives 260 -
    // 300 = -40, and nothing clips it to the viewport.
    EXPECT_FLOAT_EQ(sy, 240 + 20 - 480 * ((2 * 3 - 4 * 0.25f) / 4) / 2);
    // Depth is (4 - 2) / 4 = 0.5 scaled by the depth range and added to its far value 1, giving
    // 1.5.
    EXPECT_FLOAT_EQ(sz, (4.0f - 2.0f) / 4.0f + 1.0f);

    const f32 ortho[4][4] = {{0.5f, 0, 0, -1}, {0, 0.5f, 0, 1}, {0, 0, 1, 0.5f}, {0, 0, 0, 1}};
    GXSetProjection(ortho, 1);
    GXGetProjectionv(p);
    // An orthographic matrix has its offsets in column 3, so that column is stored where the
    // perspective form stores column 2.
    const f32 wantO[7] = {1, 0.5f, -1, 0.5f, 1, 1, 0.5f};
    EXPECT_EQ(0, std::memcmp(p, wantO, sizeof p));
    // No division by depth here: x = 4 x 0.5 - 1 = 1 gives 650, and y = 0 + 1 = 1 gives 20.
    GXProject(4, 0, 0, kIdentity, p, vp, &sx, &sy, &sz);
    EXPECT_FLOAT_EQ(sx, 330 + 640 * 1.0f / 2);
    EXPECT_FLOAT_EQ(sy, 260 - 480 * 1.0f / 2);
}

TEST_F(GXStateTest, OverscanCopiesTheRecord)
{
    // out starts zeroed, so the comparison can only succeed if the whole record was copied; the
    // margins of 8 change nothing in it.
    GXRenderModeObj in{640, 480, 448, 0, {1, 2, 3, 4, 5, 6, 7}}, out{};
    GXAdjustForOverscan(&in, &out, 8, 8);
    EXPECT_EQ(0, std::memcmp(&in, &out, sizeof in));
    // Input and output may be the same record, and a null input must simply return.
    GXAdjustForOverscan(&in, &in, 8, 8);
    GXAdjustForOverscan(nullptr, &out, 8, 8);
    EXPECT_EQ(GXSetDispCopyYScale(1.0f), 480.0f);
}

} // namespace
