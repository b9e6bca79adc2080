// A menu screen's text drawn on the OpenGL renderer and read back: each
// glyph shows the colour of its cell in the font texture, where the glyph
// layout puts it.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "components.h"
#include "data_folder.h"
#include "fonts.h"
#include "gfx.h"
#include "gx_render.h"
#include "iface_slot_fixture.h"
#include "interface_manager.h"
#include "probe_scenes.h"
#include "runtime_fixture.h"
#include "tex_writer.h"
#include "textures.h"

namespace {

using namespace Probe;

constexpr int kTexSide = 256, kCell = 64; // four cells a row

// Cell n's colour: one of seven, never black, channels full or empty.
struct Rgb {
    int r, g, b;
};
Rgb CellColour(int n)
{
    const int bits = n % 7 + 1;
    return {(bits & 1) ? 255 : 0, (bits & 2) ? 255 : 0, (bits & 4) ? 255 : 0};
}

class InterfaceTextGL : public RuntimeTest {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
        OpenWindowRenderer(&g_gxGL);
    }
    static void TearDownTestSuite()
    {
        CloseWindowRenderer();
        g_gxr = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    void SetUp() override
    {
        RuntimeTest::SetUp();
        folder_.Open("iface-text-gl");
        Gfx_TextureHandler_Destroy();
        Gfx_TextureHandler_Create();
    }
    void TearDown() override
    {
        InterfaceManager_Init();
        Gfx_FontManager_Init();
        Gfx_TextureHandler_Destroy();
    }

    TestEnv::DataFolder folder_;
};

TEST_F(InterfaceTextGL, MenuTextShowsEachGlyphsCellWhereTheLayoutPutsIt)
{
    // Rows top first; the font's first row of cells is the image's bottom one.
    std::vector<u8> body;
    for (int y = 0; y < kTexSide; y++)
        for (int x = 0; x < kTexSide; x++) {
            const int row = (kTexSide - 1 - y) / kCell, col = x / kCell;
            const Rgb c = CellColour(row * (kTexSide / kCell) + col);
            body.insert(body.end(), {u8(c.b), u8(c.g), u8(c.r), 255});
        }
    const std::vector<u8> btf = TexWriter::Btf(1, kTexSide, kTexSide, 32, 0, 0, body);
    std::ofstream(folder_ + "/font.btf", std::ios::binary)
        .write(reinterpret_cast<const char*>(btf.data()), std::streamsize(btf.size()));
    const s32 tex = Gfx_LoadTexture("font");
    ASSERT_GT(tex, 0);

    StartScene();
    Gfx_Create();
    Gfx_CreateView(0, 640, 480);
    g_CurrentViews = 1;
    Gfx_BeginScene();
    Gfx_FontManager_Init();
    const s32 font = Gfx_FontManager_AddFont(u16(tex), 1, kCell, kCell, kCell);
    ASSERT_EQ(font, 0);

    // A menu row: its text anchored at its top left, lower case printed as capitals.
    ScriptBlock block;
    IfaceText text{};
    text.blend = 0;
    IfaceObjectDef def{};
    def.type = IFACE_DEF_TEXT;
    def.anchorX = def.anchorY = -1;
    def.sub = ScriptBlock::H(block.Record(text));
    InterfaceManager_Init();
    ASSERT_EQ(IfaceFixture::Open(0, IfaceFixture::Header(block, {def})), 0);
    InterfaceObject& o = IfaceFixture::Obj(0, 0);
    o.visible.value = 1;
    o.pos.v = {64, 160, 0, 1};
    o.scale.v = {1, 1, 1, 1};
    std::memset(o.color.color, 255, 4);
    o.fontId = u8(font);
    const char* shown = "b0 f9";
    std::strcpy(o.text, shown);
    o.textLen = o.textShown = u16(std::strlen(shown));
    InterfaceManager_AddInterfaceToRender(0, 5);
    InterfaceManager_Render();
    ASSERT_EQ(g_pGDL->numRects2D, 4u) << "the space draws nothing";

    Gfx_SetOrthoMatrix();
    Render_StateZEnable(0);
    Render_StateCullMode(0);
    Render_StateAlphaBlendEnable(0);
    Render_DrawRectangles();
    const std::vector<u8> px = Read();

    // Cells in the capitals-only set: digits 0 to 9, then A at 10.
    const char glyphs[5] = {'B', '0', ' ', 'F', '9'};
    const int cells[5] = {11, 0, -1, 15, 9};
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(glyphs[i]);
        if (cells[i] < 0)
            continue;
        // Glyph i spans x 64 + 64 i to 128 + 64 i, y 160 to 224: its centre pixel.
        const int x = (64 + 64 * i + 32) / 8, y = (160 + 32) / 8;
        const u8* p = &px[(size_t(y) * kW + size_t(x)) * 4];
        const Rgb want = CellColour(cells[i]);
        EXPECT_NEAR(p[0], want.r, 2);
        EXPECT_NEAR(p[1], want.g, 2);
        EXPECT_NEAR(p[2], want.b, 2);
    }
    // The space's place and the screen above the line stay cleared.
    const int empty[2][2] = {{(64 + 128 + 32) / 8, (160 + 32) / 8}, {12, 10}};
    for (const auto& e : empty) {
        const u8* p = &px[(size_t(e[1]) * kW + size_t(e[0])) * 4];
        EXPECT_LE(p[0] + p[1] + p[2], 6) << e[0] << "," << e[1];
    }
}

} // namespace
