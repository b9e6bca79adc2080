// probe_scenes.h -- small scenes drawn through the console graphics calls
// into an 80 x 60 EFB, each with the pixels it must show; the renderer tests
// draw them on every renderer.
#pragma once

#include <functional>
#include <vector>

#include "gx.h"
#include "gx_render.h"

namespace Probe {

constexpr int kW = 80, kH = 60; // 4:3, so the game's screen covers the whole EFB

// Console enumerations the scenes use.
enum : u32 {
    TEV_MODULATE = 0, TEV_REPLACE = 3, TEV_PASSCLR = 4,
    COLOR0A0 = 4, TEXCOORD0 = 0, TEXMAP0 = 0, NULL_ID = 0xFF,
    SRC_REG = 0, SRC_VTX = 1, DF_CLAMP = 2, AF_NONE = 2,
    CMP_GREATER = 4, CMP_ALWAYS = 7, AOP_AND = 0, AOP_OR = 1,
    FOG_LINEAR = 2, CLAMP = 0,
    CC_C0 = 2, CA_A0 = 1, TEV_COMP_A8_GT = 14,
};

struct Px {
    int x, y;
    u8 rgba[4];
};

struct Scene {
    const char* name;
    std::function<void()> draw;
    std::vector<Px> expect; // alpha 0 means "alpha not checked"
};

/** Opens `r` on a kW x kH window and makes it the current renderer (a failed open fails the test). */
void OpenWindowRenderer(GXRenderer* r);
/** Closes the renderer OpenWindowRenderer opened and its window; nothing when it opened none. */
void CloseWindowRenderer();
/** Fresh console state with the vertex format the scenes write: position, normal, colour, one coordinate. */
void StartScene();
/** An axis-aligned rectangle in clip space at depth -0.5, texture (0,0) at its top-left. */
void Rect(f32 x0, f32 y0, f32 x1, f32 y1, GXColor c, f32 s0 = 0, f32 s1 = 1);
void FullScreen(GXColor c);
/** An 8 x 8 CMPR image in game memory: red, green, blue and white quarters. */
void* CmprQuarters();
void LoadTexture(void* image, u32 fmt, u16 w, u16 h);
std::vector<Scene> Scenes();
/** The whole EFB, read back (the read must succeed). */
std::vector<u8> Read();

/**
 * Clears to (255, 128, 64, 0) and checks every pixel read back, draws a
 * green top band and checks the two read slots: rows top first, nothing
 * written past the image, a busy slot refused, a too-large image dropped.
 */
void ClearReadBackAndGrabs();

inline const GXColor kWhite{255, 255, 255, 255};

} // namespace Probe
