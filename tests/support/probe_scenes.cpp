// probe_scenes.cpp -- the renderer tests' probe scenes.
#include "probe_scenes.h"

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>

#include "gx/gx_tex.h"
#include "port_state.h"
#include "tex_writer.h"
#include "test_arena.h"

namespace Probe {

namespace {
// Draws small pictures through the console graphics calls and pairs each with the pixels it must
// leave, so different renderers can be held to the same answers. A renderer is opened first and
// closed last; in between, StartScene has to run before each drawing, because the scenes change
// blending, fog, lighting and texture stages and do not put them back. Rect feeds the geometry and
// Read fetches the result. Texture images sit at fixed offsets in the shared game arena, spaced so
// that they do not overlap.
bool s_open; // OpenWindowRenderer opened the current renderer
} // namespace

void OpenWindowRenderer(GXRenderer* r)
{
    g_port.winW = kW;
    g_port.winH = kH;
    g_port.fullscreen = 0;
    g_gxr = r;
    // A failed assertion returns from this function at once, so s_open stays false and
    // CloseWindowRenderer then does nothing.
    ASSERT_EQ(g_gxr->open(), 1);
    s_open = true;
}

void CloseWindowRenderer()
{
    // A set-up that stopped before the renderer opened (no display) left
    // nothing to close; its failure is already reported.
    if (!s_open)
        return;
    // Cleared first, so a second call returns early instead of closing the renderer twice.
    s_open = false;
    // Its textures and cached meshes belong to the renderer that goes.
    GX_TexCacheReset();
    GX_MeshReset();
    // The renderer closes while its window still exists; the window goes only afterwards.
    g_gxr->close();
    SDL_DestroyWindow(g_port.window);
    g_port.window = nullptr;
}

void StartScene()
{
    GXInit(nullptr, 0);
    GX_DrawBeginFrame();
    const GXColor black{0, 0, 0, 255};
    GXSetCopyClear(black, 0xFFFFFF);
    const f32 clearRgba[4] = {0, 0, 0, 1};
    g_gxr->clear(clearRgba, 1.0f);
    const f32 ident[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // With an identity projection the positions written by Rect are already clip coordinates: x
    // from -1 to 1 spans the 80 columns, and y = 1 is the top row.
    GXSetProjection(ident, 1);
    GXSetCullMode(0);
    // Depth testing is off, so a later rectangle covers an earlier one even though Rect puts them
    // all at the same depth.
    GXSetZMode(0, 7, 0);
    GXClearVtxDesc();
    // These four direct attributes fix what each vertex must contain. Rect writes exactly this
    // sequence, so a change here needs the same change there.
    GXSetVtxDesc(GX_VA_POS, GX_DIRECT);
    GXSetVtxDesc(GX_VA_NRM, GX_DIRECT);
    GXSetVtxDesc(GX_VA_CLR0, GX_DIRECT);
    GXSetVtxDesc(GX_VA_TEX0, GX_DIRECT);
    GXSetVtxAttrFmt(0, GX_VA_POS, 1, GX_F32, 0);
    GXSetVtxAttrFmt(0, GX_VA_NRM, 0, GX_F32, 0);
    GXSetVtxAttrFmt(0, GX_VA_CLR0, 1, GX_RGBA8, 0);
    GXSetVtxAttrFmt(0, GX_VA_TEX0, 1, GX_F32, 0);
}

void Rect(f32 x0, f32 y0, f32 x1, f32 y1, GXColor c, f32 s0, f32 s1)
{
    const f32 xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    const f32 ss[4] = {s0, s1, s1, s0}, ts[4] = {0, 0, 1, 1};
    // The count of 4 must match the loop below. Each vertex is 36 bytes: three position floats,
    // three normal floats, four colour bytes and two texture floats; one value too many or too few
    // would shift everything after it.
    GXBegin(GX_QUADS, 0, 4);
    for (int i = 0; i < 4; i++) {
        GXWGFifo_f32(xs[i]);
        GXWGFifo_f32(ys[i]);
        GXWGFifo_f32(-0.5f);
        GXWGFifo_f32(0);
        GXWGFifo_f32(0);
        // The normal (0, 0, 1) points at the light of the lit scene, which stands at z = 10.
        GXWGFifo_f32(1);
        GXWGFifo_u8(c.r);
        GXWGFifo_u8(c.g);
        GXWGFifo_u8(c.b);
        GXWGFifo_u8(c.a);
        GXWGFifo_f32(ss[i]);
        GXWGFifo_f32(ts[i]);
    }
}

void FullScreen(GXColor c) { Rect(-1, 1, 1, -1, c); }

void* CmprQuarters()
{
    // Built on the first call and kept, so later calls return the same address without writing the
    // image again.
    static u8* image = nullptr;
    if (!image) {
        const uint8_t idx[16] = {};
        std::vector<u8> bytes;
        // The colours are RGB565, one 4 x 4 block each, in the order top left, top right, bottom
        // left, bottom right. Every index is 0, which selects the block's first colour, so each
        // block is solid.
        for (u16 c : {0xF800, 0x07E0, 0x001F, 0xFFFF})
            TexWriter::Append(bytes, TexWriter::CmprBlock(c, 0, idx));
        // The arena must exist before an address is taken from it.
        TestEnv::EnsureArena();
        image = g_portArena + (3u << 20);
        std::memcpy(image, bytes.data(), bytes.size());
    }
    return image;
}

void LoadTexture(void* image, u32 fmt, u16 w, u16 h)
{
    // The object is static and outlives the call, but each call overwrites it, so one texture at a
    // time is described, on map 0.
    static GXTexObj obj;
    GXInitTexObj(&obj, image, w, h, fmt, CLAMP, CLAMP, 0);
    GXLoadTexObj(&obj, 0);
}

std::vector<Scene> Scenes()
{
    std::vector<Scene> s;
    // The 8 x 8 image is stretched over 80 x 60, so each quarter covers 40 x 30 pixels and the
    // four probes lie at the quarters' centres. The stage order is left as StartScene set it.
    s.push_back({"replace with a CMPR texture",
                 [] {
                     LoadTexture(CmprQuarters(), TF_CMPR, 8, 8);
                     GXSetTevOp(0, TEV_REPLACE);
                     FullScreen(kWhite);
                 },
                 {{20, 15, {255, 0, 0, 255}}, {60, 15, {0, 255, 0, 255}}, {20, 45, {0, 0, 255, 255}},
                  {60, 45, {255, 255, 255, 255}}}});
    s.push_back({"modulate by the vertex colour",
                 [] {
                     LoadTexture(CmprQuarters(), TF_CMPR, 8, 8);
                     // Each channel is texture times vertex colour over 255: the red quarter gives
                     // 255 * 128 / 255 = 128 and no green or blue.
                     GXSetTevOp(0, TEV_MODULATE);
                     GXSetTevOrder(0, TEXCOORD0, TEXMAP0, COLOR0A0);
                     FullScreen(GXColor{128, 64, 255, 255});
                 },
                 {{20, 15, {128, 0, 0, 255}}, {60, 15, {0, 64, 0, 255}}, {20, 45, {0, 0, 255, 255}},
                  {60, 45, {128, 64, 255, 255}}}});
    s.push_back({"a lit colour channel",
                 [] {
                     GXSetNumChans(1);
                     // Ambient and material both come from registers, and the light mask 1 selects
                     // the light loaded below as 1.
                     GXSetChanCtrl(COLOR0A0, 1, SRC_REG, SRC_REG, 1, DF_CLAMP, AF_NONE);
                     GXSetChanAmbColor(COLOR0A0, GXColor{64, 64, 64, 255});
                     GXSetChanMatColor(COLOR0A0, GXColor{255, 255, 128, 255});
                     GXLightObj light;
                     // Only position and colour are filled in below, so the remaining fields are
                     // zeroed rather than left indeterminate.
                     std::memset(&light, 0, sizeof light);
                     GXInitLightPos(&light, 0, 0, 10);
                     GXInitLightColor(&light, GXColor{255, 64, 0, 255});
                     GXLoadLightObjImm(&light, 1);
                     GXSetNumTevStages(1);
                     GXSetTevOp(0, TEV_PASSCLR);
                     GXSetTevOrder(0, NULL_ID, NULL_ID, COLOR0A0);
                     FullScreen(GXColor{9, 9, 9, 9}); // the vertex colour must not show
                 },
                 // lit = ambient + light (the light is straight ahead): (319, 128, 64) clamped
                 {{40, 30, {255, 128, 32, 0}}, {5, 5, {255, 128, 32, 0}}}});
    s.push_back({"linear fog half way",
                 [] {
                     GXSetTevOp(0, TEV_PASSCLR);
                     GXSetTevOrder(0, NULL_ID, NULL_ID, COLOR0A0);
                     // Rect's depth of 0.5 lies midway between the fog's start 0 and end 1, so red
                     // and blue mix evenly to (128, 0, 128).
                     GXSetFog(FOG_LINEAR, 0.0f, 1.0f, 0.1f, 10.0f, GXColor{0, 0, 255, 255});
                     FullScreen(GXColor{255, 0, 0, 255});
                 },
                 {{40, 30, {128, 0, 128, 255}}}});
    s.push_back({"alpha test keeps only the opaque half",
                 [] {
                     GXSetTevOp(0, TEV_PASSCLR);
                     GXSetTevOrder(0, NULL_ID, NULL_ID, COLOR0A0);
                     // Alpha 51 fails "greater than 128" and leaves the cleared black with its
                     // alpha 255; 204 passes. The second test always passes, so AND leaves the
                     // decision to the first.
                     GXSetAlphaCompare(CMP_GREATER, 128, AOP_AND, CMP_ALWAYS, 0);
                     Rect(-1, 1, 0, -1, GXColor{255, 255, 255, 51});
                     Rect(0, 1, 1, -1, GXColor{255, 255, 255, 204});
                 },
                 {{20, 30, {0, 0, 0, 255}}, {60, 30, {255, 255, 255, 204}}}});
    s.push_back({"a frame-buffer copy drawn back mirrored",
                 [] {
                     GXSetTevOp(0, TEV_PASSCLR);
                     GXSetTevOrder(0, NULL_ID, NULL_ID, COLOR0A0);
                     Rect(-1, 1, 1, 0, GXColor{255, 0, 0, 255});
                     Rect(-1, 0, 0, -1, GXColor{0, 255, 0, 255});
                     Rect(0, 0, 1, -1, GXColor{0, 0, 255, 255});
                     // The address is taken when this scene first runs, so the arena must be in
                     // place by then.
                     static u8* dest = g_portArena + (4u << 20);
                     // The source is given in the game's 640 x 480 units and the copy is reduced
                     // to kW x kH.
                     GXSetTexCopySrc(0, 0, 640, 480);
                     GXSetTexCopyDst(kW, kH, TF_RGBA8, 0);
                     // The 1 also clears the EFB after the copy, so what is probed comes from the
                     // texture and not from the first three rectangles.
                     GXCopyTex(dest, 1);
                     LoadTexture(dest, TF_RGBA8, kW, kH);
                     GXSetTevOp(0, TEV_REPLACE);
                     GXSetTevOrder(0, TEXCOORD0, TEXMAP0, COLOR0A0);
                     Rect(-1, 1, 1, -1, kWhite, 1, 0); // s runs right to left
                 },
                 {{40, 10, {255, 0, 0, 255}}, {20, 45, {0, 0, 255, 255}}, {60, 45, {0, 255, 0, 255}}}});
    s.push_back({"the shadow pass's darkening: an alpha compare of the texture",
                 [] {
                     GXSetTevOp(0, TEV_PASSCLR);
                     GXSetTevOrder(0, NULL_ID, NULL_ID, COLOR0A0);
                     FullScreen(GXColor{255, 0, 0, 255});
                     // An 8 x 8 intensity image (its alpha too): the left half 0, the right half 200.
                     static u8* image = g_portArena + (3u << 20) + 4096;
                     // I8 tiles are 8 texels wide and 4 high, so i % 8 is the column in both tiles
                     // of the image.
                     for (int i = 0; i < 64; i++)
                         image[i] = i % 8 < 4 ? 0 : 200;
                     LoadTexture(image, TF_I8, 8, 8);
                     GXSetTevOrder(0, TEXCOORD0, TEXMAP0, NULL_ID);
                     GXSetTevColorIn(0, CC_ZERO, CC_ZERO, CC_ZERO, CC_C0);
                     GXSetTevColorOp(0, 0, 0, 0, 1, 0);
                     // Together with the compare below this gives alpha 100 where the texture's
                     // alpha exceeds 0, and 0 elsewhere. The colour is register C0, black.
                     GXSetTevAlphaIn(0, CA_TEXA, CA_ZERO, CA_A0, CA_ZERO);
                     GXSetTevAlphaOp(0, TEV_COMP_A8_GT, 0, 0, 1, 0);
                     GXSetTevColor(1, GXColor{0, 0, 0, 100});
                     GXSetAlphaCompare(CMP_ALWAYS, 0, AOP_OR, CMP_ALWAYS, 0); // as the pass leaves it
                     // Blends by source alpha: on the right 255 * (255 - 100) / 255 = 155 red
                     // remains, on the left alpha 0 keeps 255.
                     GXSetBlendMode(1, 4, 5, 3);
                     FullScreen(kWhite);
                 },
                 // Where the texture's alpha is above zero the red goes 100/255 of the way to black.
                 {{10, 30, {255, 0, 0, 0}}, {70, 30, {155, 0, 0, 0}}}});
    return s;
}

std::vector<u8> Read()
{
    // The 0xEE fill makes bytes the read did not write stand out from cleared black.
    std::vector<u8> px(static_cast<size_t>(kW) * kH * 4, 0xEE);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(g_gxr->readEFB(px.data()), 1);
    return px;
}

// Needs StartScene first, as the band is drawn with its vertex format and projection.
void ClearReadBackAndGrabs()
{
    const f32 rgba[4] = {1.0f, 0.5f, 0.25f, 0.0f};
    g_gxr->clear(rgba, 1.0f);
    const std::vector<u8> px = Read();
    for (size_t i = 0; i < px.size(); i += 4) {
        ASSERT_EQ(px[i], 255);
        // 0.5 * 255 is 127.5 and 0.25 * 255 is 63.75, so a renderer may round either way; 0 and 1
        // must come back exact.
        ASSERT_NEAR(px[i + 1], 128, 1);
        ASSERT_NEAR(px[i + 2], 64, 1);
        ASSERT_EQ(px[i + 3], 0);
    }

    // A top band tells the rows' order.
    GXSetTevOp(0, TEV_PASSCLR);
    GXSetTevOrder(0, NULL_ID, NULL_ID, COLOR0A0);
    Rect(-1, 1, 1, 0.5f, GXColor{0, 255, 0, 255});
    // The 64 spare bytes keep their 0xEE unless a fetch writes past the image.
    std::vector<u8> grab(static_cast<size_t>(kW) * kH * 4 + 64, 0xEE);
    int w = 0, h = 0;
    EXPECT_EQ(g_gxr->grabFetch(0, grab.data(), kW * 4, kW, kH, &w, &h, 1), -1) << "nothing pending";
    ASSERT_EQ(g_gxr->grabStart(0), 1);
    EXPECT_EQ(g_gxr->grabStart(0), 0) << "the slot still holds a read";
    EXPECT_EQ(g_gxr->grabStart(2), 0);
    // The last argument 0 asks without waiting, so both "not ready" (0) and "done" (1) are valid.
    // A finished fetch empties the slot, which is why the waiting fetch runs only after a 0.
    const int early = g_gxr->grabFetch(0, grab.data(), kW * 4, kW, kH, &w, &h, 0);
    EXPECT_TRUE(early == 0 || early == 1);
    if (early == 0) {
        EXPECT_EQ(g_gxr->grabFetch(0, grab.data(), kW * 4, kW, kH, &w, &h, 1), 1);
    }
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    EXPECT_EQ(grab[1], 255) << "row 0 is the top row";
    EXPECT_EQ(grab[(static_cast<size_t>(kH - 1) * kW) * 4 + 1], 128);
    EXPECT_EQ(grab[static_cast<size_t>(kW) * kH * 4], 0xEE) << "nothing written past the image";

    ASSERT_EQ(g_gxr->grabStart(1), 1);
    EXPECT_EQ(g_gxr->grabFetch(1, grab.data(), kW * 4, kW - 1, kH, &w, &h, 1), -1) << "too wide";
    EXPECT_EQ(g_gxr->grabStart(1), 1) << "a refused image frees the slot";
    // With no room at all this fetch is refused too, which empties slot 1 again.
    EXPECT_EQ(g_gxr->grabFetch(1, nullptr, 0, 0, 0, &w, &h, 1), -1);
}

} // namespace Probe
