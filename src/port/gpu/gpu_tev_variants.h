// gpu_tev_variants.h -- the pixel setups that get a precompiled specialised
// shader on the SDL GPU renderer (it cannot compile shaders while running).
// The build writes each row's shader with the same generator the OpenGL
// renderer uses at run time and compiles it ahead of time.
#pragma once

#include "port.h"

struct GPUTevVariantKey {
    u32 misc;
    u64 stage0; // the other fifteen stage words are 0
};

// Stage word of texture map 0 at coordinate 0 times colour channel 0, both parts.
constexpr u64 kTevModulate = 0x1041ECFF51E00ull;
// Stage word of colour channel 0 as it is, no texture.
constexpr u64 kTevPass = 0x10417FF5FFE40ull;

// Stage word of the shadow pass's darkening: register 0's colour, and its
// alpha where the texture's alpha is above zero (alpha compare 14), under
// the pass's always-passing alpha test (misc 4065).
constexpr u64 kTevShadow = 0x21041CF85FFF00ull;

// Software rasterizers run the general shader several times slower than a
// specialised one, so the setups that cover the screen in a race have one:
// the ground under exponential fog (misc 36833) and the shadow darkening.
constexpr int kGPUTevVariants = 12;
inline constexpr GPUTevVariantKey kGPUTevVariantKeys[kGPUTevVariants] = {
    {2017, kTevModulate},  {2017, kTevPass},  {10209, kTevModulate}, {10209, kTevPass},
    {4065, kTevModulate},  {12257, kTevModulate}, {12257, kTevPass}, {9921, kTevModulate},
    {4065, kTevPass},      {36833, kTevModulate}, {36833, kTevPass}, {4065, kTevShadow},
};
