// lights_seeds.h -- inputs of the lights fuzz target: twenty-two 64-byte
// records (light descriptions 0-3, coronas 4-7, flares 8-11, flare overlays
// 12-13, world volumes 14-17 and their light records 18-21), a 1,024-byte
// block of key and list words, then 40-byte operations. Handles inside
// records are written as offsets into the word block (lists and tracks) or
// as an odd word picking a slot (a corona's flare, a flare's overlay, a
// volume's light record), as the target links them.
#pragma once

#include <vector>

#include "port.h"

namespace LightsSeeds {

/** Lights, coronas and flares made and run from a moving camera, with lit cars in a red and an ambient volume. */
std::vector<u8> Sample(bool full);

} // namespace LightsSeeds
