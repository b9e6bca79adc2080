// ai_script_seeds.h -- the seed inputs of the computer-driver script fuzz
// target: a box car and a script tree in one relocatable blob.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common.h"

namespace AIScriptSeeds {

/** Named inputs: trees that work, and ones too big, too deep or circular. */
std::vector<std::pair<std::string, std::vector<u8>>> All();

} // namespace AIScriptSeeds
