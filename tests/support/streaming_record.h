// streaming_record.h -- replaces the world's two quadrant-streaming requests
// in the programs that link it: each call is recorded with the quadrants'
// ids and the threaded flag, and a load marks its quadrants loaded through a
// loader the test may set.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "world.h"

namespace StreamingRecord {

/** "load(1,2) threaded" / "load(3) now" / "active(1,2)" / "active()", in call order. */
std::vector<std::string>& Calls();
/** Forgets the calls and goes back to the default loader (marks `loaded`, no geometry). */
void Reset();
/** What a load does to each quadrant it names. */
void SetLoader(std::function<void(WorldQuad*)> loader);
/** The quadrants the last active-set call named. */
const std::vector<WorldQuad*>& Active();

} // namespace StreamingRecord
