// How testland's screens look on the OpenGL renderer, drawn by the game's own
// main loop and read back: the title menu's rows glyph by glyph where the font
// layout puts them; in play the radar blip and the turning map; on a 16:9
// window the heads-up readouts moved to the edges; and the real `game`'s
// heads-up log naming the pause menu's rows and class.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fonts.h"
#include "fresh_process.h"
#include "gfx_config.h"
#include "frame_of_play.h"
#include "gfx.h"
#include "gx_render.h"
#include "gx_tex.h"
#include "interface_manager.h"
#include "player.h"
#include "port.h"
#include "test_env.h"
#include "testland.h"
#include "textures.h"
#include "world.h"

namespace {

constexpr int kW = 640, kH = 480;

// What the children note as their frame is read back.
std::vector<u8> s_font, s_map;
Vector4 s_carPos, s_carForward;

// A texture as the renderer was given it (with the look the settings ask for), rows as stored.
std::vector<u8> Decoded(u16 id, u32 w, u32 h)
{
    std::vector<u8> rgba(size_t(w) * h * 4);
    EXPECT_EQ(GX_PortDecodeTexObj(&m_gxTexObjArray[id], 0, rgba.data()), 1) << "texture " << id;
    return rgba;
}

// The texture of the first font in use whose cells are the menu font's.
s32 MenuFontTexture()
{
    for (const Font& f : g_fontManager.fonts)
        if (f.inUse && f.width == f32(Testland::kMenuFontCell) && f.caseMode == 1)
            return f.texture;
    return -1;
}

struct Rgb {
    int r, g, b;
};

int Mismatch(const u8* got, Rgb want, int tolerance)
{
    return std::max({std::abs(got[0] - want.r), std::abs(got[1] - want.g), std::abs(got[2] - want.b)}) > tolerance;
}

// The glyph cell of `c` in the capitals-only letter set; -1 for a space.
int Cell(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        c = char(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z')
        return 10 + c - 'A';
    return -1;
}

TEST(InterfaceLook, TitleRowsShowEachGlyphWhereTheFontLayoutPutsIt)
{
    const std::string data = TestEnv::MakeTempDir("iface-look-title");
    ASSERT_TRUE(Testland::Write(data));
    const TestEnv::FreshRun run =
        TestEnv::RunFresh("title", {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "SDL_AUDIO_DRIVER=dummy"}, [&] {
            TestEnv::FrameToRead what;
            what.titleFrame = 40; // the screen's load-in is long over
            const std::vector<u8> px = TestEnv::ReadFrame(data, g_gxGL, what, [] {
                const s32 tex = MenuFontTexture();
                ASSERT_GE(tex, 0) << "the menu font is not in use";
                s_font = Decoded(u16(tex), 256, 256);
            });
            ASSERT_EQ(px.size(), size_t(kW) * kH * 4);
            ASSERT_FALSE(s_font.empty());

            // The background picture samples the texture's corner, which the
            // renderer got as the settings' look made it: the PC copy stores
            // it brighter, as the PC release does, and the GameCube look gives
            // the GameCube texel back; the picture shows that texel once, not
            // darkened again by its own colour.
            const Rgb back{s_font[0], s_font[1], s_font[2]};
            if (Port_PCTexturesLookGC()) {
                EXPECT_EQ(back.b, 0x80) << "the look gives a PC texture the GameCube colour, once";
            }
            EXPECT_EQ(Mismatch(&px[(size_t(4) * kW + 4) * 4], back, 2), 0) << "the background";

            // Each row centred on kMenuTextX: n glyphs of a cell each, side
            // by side (the texts add no spacing of their own). The texts
            // print opaque (blend 0), so a glyph's box shows its cell whole:
            // the lit texels in the text's colour (white, the selected row
            // yellow), the others as stored, black.
            const Rgb white{255, 255, 255}, yellow{255, 208, 0};
            const struct {
                const char* text;
                f32 y;
                Rgb colour;
            } rows[] = {{"Main Menu", Testland::kMenuFirstRowY, white},
                        // The rows as the menu patch spaces them: 195 + 23k.
                        {"One Player", 195.0f, yellow},
                        {"Options", 195.0f + 4 * 23.0f, white}};
            constexpr int kCell = int(Testland::kMenuFontCell);
            for (const auto& row : rows) {
                SCOPED_TRACE(row.text);
                const int n = int(std::string(row.text).size()), width = n * kCell;
                const int x0 = int(Testland::kMenuTextX) - width / 2, y0 = int(row.y) - kCell / 2;
                int bad = 0, lit = 0;
                // The line's box, a cell's margin left and right, and above
                // and below the gap the 23-unit rows leave between boxes.
                constexpr int kGap = (23 - kCell) / 2;
                for (int y = y0 - kGap; y < y0 + kCell + kGap; y++)
                    for (int x = x0 - kCell; x < x0 + width + kCell; x++) {
                        const bool inBox = x >= x0 && x < x0 + width && y >= y0 && y < y0 + kCell;
                        const int i = (x - x0) / kCell, gx = (x - x0) % kCell, gy = y - y0;
                        const int cell = inBox ? Cell(row.text[i]) : -1;
                        const bool on = cell >= 0 && Testland::MenuGlyphLit(u32(cell), u32(gx), u32(gy));
                        lit += on;
                        const Rgb want = on ? row.colour : inBox && cell >= 0 ? Rgb{0, 0, 0} : back;
                        const u8* got = &px[(size_t(y) * kW + size_t(x)) * 4];
                        if (Mismatch(got, want, 2) && bad++ < 4)
                            ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << int(got[0]) << " " << int(got[1])
                                          << " " << int(got[2]) << ", want " << want.r << " " << want.g << " "
                                          << want.b;
                    }
                EXPECT_EQ(bad, 0);
                EXPECT_GT(lit, 0);
            }
        });
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
}

// Bilinear sample of a square RGBA texture at (s, t), t 0 at the first row stored.
Rgb Sample(const std::vector<u8>& tex, u32 side, f32 s, f32 t)
{
    const f32 fx = s * f32(side) - 0.5f, fy = t * f32(side) - 0.5f;
    const int x = int(std::floor(fx)), y = int(std::floor(fy));
    const f32 ax = fx - f32(x), ay = fy - f32(y);
    auto at = [&](int tx, int ty, int c) {
        tx = std::clamp(tx, 0, int(side) - 1);
        ty = std::clamp(ty, 0, int(side) - 1);
        return f32(tex[(size_t(ty) * side + size_t(tx)) * 4 + size_t(c)]);
    };
    int out[3];
    for (int c = 0; c < 3; c++)
        out[c] = int(std::lround((at(x, y, c) * (1 - ax) + at(x + 1, y, c) * ax) * (1 - ay) +
                                 (at(x, y + 1, c) * (1 - ax) + at(x + 1, y + 1, c) * ax) * ay));
    return {out[0], out[1], out[2]};
}

TEST(InterfaceLook, PlayShowsTheRadarBlipAndTheMapTurnedWithTheCar)
{
    const std::string data = TestEnv::MakeTempDir("iface-look-play");
    ASSERT_TRUE(Testland::Write(data));
    const TestEnv::FreshRun run =
        TestEnv::RunFresh("play", {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "SDL_AUDIO_DRIVER=dummy"}, [&] {
            const std::vector<u8> px = TestEnv::ReadFrameOfPlay(data, g_gxGL, 30, [] {
                const WorldGameData* gd = World_GetGameData();
                ASSERT_NE(gd, nullptr);
                s_map = Decoded(u16(gd->mapTexture & 0xFFFF), Testland::kMapSide, Testland::kMapSide);
                const Player* p = PlayerManager_GetHumanPlayerByIndex(0);
                ASSERT_NE(p, nullptr);
                const Thing* car = p->vehicle.get();
                ASSERT_NE(car, nullptr);
                s_carPos = car->pos();
                s_carForward = car->mtxRows.v[2];
            });
            ASSERT_EQ(px.size(), size_t(kW) * kH * 4);
            ASSERT_FALSE(s_map.empty());
            auto pixel = [&](int x, int y) { return &px[(size_t(y) * kW + size_t(x)) * 4]; };

            // Both cars' blips lie within a unit of the radar's centre (they
            // start 10 apart, a twentieth of that on the radar): 8 units
            // square in the blip colour, and nothing of it 6 units out.
            const Rgb blip{Testland::kBlipColor[0], Testland::kBlipColor[1], Testland::kBlipColor[2]};
            const int rx = int(Testland::kHudRadar[0]), ry = int(Testland::kHudRadar[1]);
            for (int dy = -2; dy < 2; dy++)
                for (int dx = -2; dx < 2; dx++)
                    EXPECT_EQ(Mismatch(pixel(rx + dx, ry + dy), blip, 2), 0) << "blip at " << dx << ", " << dy;
            EXPECT_EQ(Mismatch(pixel(rx + 6, ry - 6), blip, 40), 1) << "beside the blips";

            // The map: the rectangle's corners take texture coordinates round
            // the car's place on the map, turned by its heading; inside, the
            // coordinates run linearly between them. It is added to what lies
            // behind it (blend mode 2), the ground as it shows beside the map.
            constexpr f32 kScale = 2.0f * Testland::kMapReach;
            const f32 cu = 0.5f + s_carPos.x / kScale, cv = 0.5f - s_carPos.z / kScale;
            const f32 h = std::atan2(s_carForward.z, s_carForward.x) + 2.3561945f;
            const f32 c = std::cos(h), s = std::sin(h), k = Testland::kMapHalf;
            const f32 st0[2] = {cu - k * c, cv + k * s}, st1[2] = {cu + k * s, cv + k * c},
                      st3[2] = {cu - k * s, cv - k * c};
            const int mx = int(Testland::kHudMap[0]), my = int(Testland::kHudMap[1]);
            const int side = int(Testland::kHudMapSide);
            int bad = 0;
            for (int y = my + 2; y < my + side - 2; y += 3)
                for (int x = mx + 2; x < mx + side - 2; x += 3) {
                    if (std::abs(x - (mx + side / 2)) <= 2 && std::abs(y - (my + side / 2)) <= 2)
                        continue; // the car's mark
                    const f32 fx = (f32(x) + 0.5f - f32(mx)) / f32(side), fy = (f32(y) + 0.5f - f32(my)) / f32(side);
                    const Rgb want = Sample(s_map, Testland::kMapSide, st0[0] + (st1[0] - st0[0]) * fx + (st3[0] - st0[0]) * fy,
                                            st0[1] + (st1[1] - st0[1]) * fx + (st3[1] - st0[1]) * fy);
                    const u8* behind = pixel(mx - 4, y);
                    const Rgb sum{std::min(255, behind[0] + want.r), std::min(255, behind[1] + want.g),
                                  std::min(255, behind[2] + want.b)};
                    const u8* got = pixel(x, y);
                    if (Mismatch(got, sum, 4) && bad++ < 4)
                        ADD_FAILURE() << "map pixel (" << x << ", " << y << ") " << int(got[0]) << " " << int(got[1])
                                      << " " << int(got[2]) << ", want " << sum.r << " " << sum.g << " " << sum.b;
                }
            EXPECT_EQ(bad, 0);
            // The car's mark: 2 x 2 units of white (which saturates) at the map's centre.
            EXPECT_EQ(Mismatch(pixel(mx + side / 2 - 1, my + side / 2 - 1), Rgb{255, 255, 255}, 2), 0) << "the mark";
        });
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
}

// The left edge of the speed text's glyphs and the radar blips' centre, as the
// frame queued them, printed by the child for the parent.
void PrintHudPlaces()
{
    const GDL& l = *g_pGDL;
    f32 speedX = 1e9f, blipX = 0.0f;
    int blips = 0;
    for (u32 i = 0; i < l.numRects2D; i++) {
        const GDLRect& r = l.rects2D[i];
        const GXColor& col = r.v[0].color;
        if (r.tex == 0xFFFF && col.r == Testland::kBlipColor[0] && col.g == Testland::kBlipColor[1] &&
            col.b == Testland::kBlipColor[2] && std::fabs(r.v[1].x - r.v[0].x - 8.0f) < 1e-3f) {
            blipX += (r.v[0].x + r.v[1].x) / 2;
            blips++;
        } else if (r.tex != 0xFFFF && std::fabs(r.v[0].y - Testland::kHudSpeed[1]) < 20.0f) {
            speedX = std::min(speedX, r.v[0].x);
        }
    }
    printf("hud: %.3f %.3f %d\n", speedX, blips ? blipX / f32(blips) : 0.0f, blips);
}

TEST(InterfaceLook, WideWindowMovesTheHeadsUpReadoutsToItsEdges)
{
    const std::string data = TestEnv::MakeTempDir("iface-look-wide");
    ASSERT_TRUE(Testland::Write(data));
    const int sizes[2][2] = {{640, 480}, {1280, 720}};
    TestEnv::FreshRun runs[2];
    for (int i = 0; i < 2; i++)
        runs[i] = TestEnv::RunFresh(
            "wide" + std::to_string(i), {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "SDL_AUDIO_DRIVER=dummy"}, [&] {
                TestEnv::FrameToRead what;
                what.frameOfPlay = 30;
                what.w = sizes[i][0];
                what.h = sizes[i][1];
                EXPECT_FALSE(TestEnv::ReadFrame(data, g_gxGL, what, PrintHudPlaces).empty());
            });
    f32 speed[2] = {}, blip[2] = {};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(sizes[i][0]);
        EXPECT_TRUE(runs[i].ran) << runs[i].err;
        ASSERT_EQ(runs[i].status, 0) << runs[i].err;
        const std::vector<std::string> lines = TestEnv::PrintedLines(runs[i].out, "hud: ");
        ASSERT_EQ(lines.size(), 1u) << runs[i].out;
        int blips = 0;
        ASSERT_EQ(sscanf(lines[0].c_str(), "%f %f %d", &speed[i], &blip[i], &blips), 3);
        EXPECT_EQ(blips, 2) << "a blip for each car";
        EXPECT_LT(speed[i], 1e8f) << "no speed text queued";
    }
    // The view is 4/3 as wide as the game's: readouts left of 192 move a third
    // of the screen's 640 units left, those right of 448 as far right.
    EXPECT_NEAR(speed[1] - speed[0], -320.0f / 3.0f, 0.05f);
    EXPECT_NEAR(blip[1] - blip[0], 320.0f / 3.0f, 0.05f);
}

// The real `game` on the default folder, started straight into the race:
// Start in play opens the world's pause menu, a screen without an
// owner; the log names its rows in the middle of the screen.
TEST(InterfaceLook, HudLogNamesThePauseMenusRowsAndClass)
{
    const std::string dir = TestEnv::MakeTempDir("iface-look-hudlog");
    Testland::Model m = Testland::Default();
    m.world.endTimerMs = 60000; // play lasts until the menu is open
    ASSERT_TRUE(Testland::Write(dir + "/data", m));
    std::string out;
    TestEnv::Run("cd " + dir +
                     " && (ZOLT_HUDLOG=1 ZOLT_DETERMINISTIC=1 ZOLT_START=race ZOLT_NO_DIALOG=1 "
                     "SDL_AUDIO_DRIVER=dummy ZOLT_AUTOINPUT='+60:start' " +
                     TestEnv::BinDir() +
                     "/game --renderer opengl --data data --window 320x240 > log 2>&1 & pid=$!; i=0; "
                     "while ! grep -q 'hudlog: .*header id 9 ' log && [ $i -lt 600 ] && kill -0 $pid 2>/dev/null; do "
                     "sleep 0.1; i=$((i+1)); done; kill $pid 2>/dev/null; wait $pid; cat log)",
                 &out);
    const size_t at = out.find("hudlog: no-owner interface, header id 9 ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find(", 4 objects: 0:k5/r0@320 \"Paused\" 1:k5/r0@320 \"Resume\" 2:k5/r0@320 \"Save\" "
                        "3:k5/r0@320 \"Quit\" -> centre"),
              std::string::npos)
        << line;
}

} // namespace
