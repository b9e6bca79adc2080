// content_screens.h -- screens and progressions for the content widening's
// tests and fuzz seeds: a car select whose five-slot carousel ranges over the
// retail cars, a world select of progression 3 with level and track windows,
// and a data folder whose "mcp" lists given progression scripts.
#pragma once

#include <string>
#include <vector>

#include "progression_writer.h"
#include "script_builder.h"

namespace ContentScreens {

/** from, from + 1, ... (`count` numbers). */
std::vector<u32> Range(u32 from, u32 count);
/** stem0, stem1, ... (`count` names). */
std::vector<std::string> Numbered(const char* stem, u32 count);
/** A text showing entry `var` of the names. */
ScriptBuilder::Object NameList(const std::vector<std::string>& names, s32 var);

/**
 * The carousel strip as a car select (id 2): slot variables 3, 4, 1 (the
 * middle), 5 and 6 stored as 31, 32, 0, 1, 2 over cars 0..32; each resting
 * picture (objects 1, 4, 7, 10, 13) reads its slot's variable from pictures
 * 100..132; the locks test car unlocks (100) by the middle; the last object
 * names the middle's car ("car0".."car32").
 */
ScriptBuilder::Screen CarSelect();

/**
 * A world select (id 43) of progression 3: levels 0..9 in the middle variable
 * 1 (offset 2) with windows 3 (+1) and 5 (-1), tracks 10..19 in the middle
 * variable 2 (offset 12) with window 4 (+1). Objects: 0 the level row
 * (starts progression 3 at variable 1, shown by track variable 2's unlock),
 * 1 shown by track variable 4's unlock, 2 a picture of variable 1 (200..209)
 * with that condition, 3 and 5 pictures of variables 3 and 5 (300..309)
 * without conditions, 4 the track names ("t0".."t19") of variable 2.
 */
ScriptBuilder::Screen WorldSelect();

/** Makes a new data folder whose "mcp" lists `scripts` the game's; false when it cannot. */
bool UseMcp(const std::vector<ProgWriter::Script>& scripts);

} // namespace ContentScreens
