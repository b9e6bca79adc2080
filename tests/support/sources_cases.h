// sources_cases.h -- sources.cfg texts and the record each must read as: the
// launcher tests read them, and make-seeds writes them as the sources fuzz
// target's seeds.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace SourcesCases {

struct Case {
    const char* name;
    std::string text;
    std::array<const char*, 4> paths; // by release index; null: not imported
    int play = -1, mix = 0, skip = 0, tab = -1, proto = 0, ifacePS2 = 0;
};

const std::vector<Case>& All();

} // namespace SourcesCases
