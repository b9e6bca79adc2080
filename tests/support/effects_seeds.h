// effects_seeds.h -- inputs of the effects fuzz target: sixteen 64-byte
// records (infos 0-3, geometry anims 4-7, sprite anims 8-11, line
// definitions 12-13, a flash 14 and its colour 15), a 1,024-byte block of key
// and list words, then 60-byte operations. Handles inside records are
// written as offsets into the word block (for lists and tracks) or as the
// slot to use (an info's anim), as the target links them.
#pragma once

#include <vector>

#include "port.h"

namespace EffectsSeeds {

/** A geometry particle, a sprite, a keyed line and a flash, made and run; `split` adds a split, frozen stretch. */
std::vector<u8> Sample(bool split);

} // namespace EffectsSeeds
