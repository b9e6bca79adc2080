// port_level.h -- level files: a "zolt-level" document applied to the loaded
// world pack and taken out again byte for byte, the checks that guard it, the
// start override and the test drive.
#pragma once

#include "common.h"

struct DataPack;
struct WorldVolume;

/**
 * Keeps a copy of a world pack's pointer list (byte offsets of its pointer
 * words); only the last world pack's list is kept.
 * \threadsafety Under the giant lock; may run on the loading thread.
 */
void Port_LevelNotePack(DataPack* pack, const u32* pointers, u32 count);
/**
 * After a world pack loads: undoes an applied level, runs the checks of
 * ZOLT_LEVEL_CHECK, then applies ZOLT_LEVEL or the mod track's level.
 * \param world the world's pack name; \param track the track number or -1.
 */
void Port_LevelWorldLoaded(DataPack* pack, const char* world, s32 track);
/**
 * Applies the level file at `path` to `pack`, undoing the applied one first.
 * \param world the world name the document must be made for, or null for no check.
 * \returns 1 when applied; else 0 and a sentence in `err`.
 */
s32 Port_LevelApply(DataPack* pack, const char* world, const char* path, char* err, u32 errSize);
/** The applied level's id (its file path through `path`), or null when none. */
const char* Port_LevelCurrent(const char** path);
/** Drops the kept pointer list of `pack`, and takes its level out when it has one. */
void Port_LevelPackReleased(DataPack* pack);
/** The same place in a grown array for an address in the old one; else `p`. */
void* Port_LevelLiveOf(void* p);
/** The world's own place for an address in a grown array (null past its old end); else `p`. */
void* Port_LevelBaseOf(void* p);
/**
 * Whether `bytes` bytes at handle `h` lie in one block of the level applied to
 * `pack` (a grown array, a table or a part): the world's tables may lead there.
 */
s32 Port_LevelHoldsRange(const DataPack* pack, u32 h, u64 bytes);
/** The level's volume part `i` and its part id. \returns 0 out of range or with no level. */
s32 Port_LevelVolume(u32 i, WorldVolume** volume, const char** id);
/**
 * Applies an empty level in strict mode when ZOLT_LEVEL_SWEEP begins with
 * "1", logs "ok" or the reason, and undoes it.
 */
void Port_LevelSweep(DataPack* pack, const char* name);
/** A copy of `name` kept for the program's life; null once 256 are kept. */
const char* Port_LevelPackName(const char* name);
