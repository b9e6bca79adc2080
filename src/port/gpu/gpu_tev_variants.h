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

constexpr int kGPUTevVariants = 9;
inline constexpr GPUTevVariantKey kGPUTevVariantKeys[kGPUTevVariants] = {
    {2017, kTevModulate},  {2017, kTevPass},  {10209, kTevModulate}, {10209, kTevPass}, {4065, kTevModulate},
    {12257, kTevModulate}, {12257, kTevPass}, {9921, kTevModulate},  {4065, kTevPass},
};
