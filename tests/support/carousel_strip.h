// carousel_strip.h -- a five-slot carousel screen as the selection screens lay
// one out: a selector row stepping the picture variable; resting pictures,
// frames and locks at slots -2 to 2 (x 320 + 100 k); and, for each slide
// direction, pictures and frames sliding one slot between -3 and 3.
#pragma once

#include <vector>

#include "script_builder.h"

namespace CarouselStrip {

constexpr u32 kDirVar = 0, kPicVar = 1, kLockVar = 2; // the lock variable: 0..9, offset 4
constexpr u32 kLockCode = 300;

struct Spec {
    std::vector<s32> slots = {-2, -1, 0, 1, 2}; // resting picture positions
    s32 picMin = 0, picMax = 32, picOffset = 0;
    u32 extraVars = 0;    // constants added after the strip's three
    u32 extraObjects = 0; // plain images added at the end
};

/** The x of slot k. */
inline f32 X(s32 k) { return 320.0f + 100.0f * f32(k); }

/** The strip, id 77: 40 objects and 3 variables with the default spec. */
ScriptBuilder::Screen Strip(const Spec& spec = {});

} // namespace CarouselStrip
