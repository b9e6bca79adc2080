// materials_seeds.h -- inputs of the materials fuzz target: a 2,048-byte
// block of 64-byte slots (shader definitions 0-3, attached effect
// definitions 4-7, blip descriptions 8-9, material records 10-13, free words
// after), then 16-byte operations. A word 0xAA000000 | offset in the block
// stands for a pointer to that offset, as the target relocates it.
#pragma once

#include <vector>

#include "port.h"

namespace MaterialsSeeds {

/** Scrolling, tinted and cycling shaders bound to materials; a sprite, a corona, a cone, a spinning model and blips; `split` adds a split-screen stretch. */
std::vector<u8> Sample(bool split);

} // namespace MaterialsSeeds
