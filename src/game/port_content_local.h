// port_content_local.h -- what the content start-up shares with the pack
// sources and the menu widening: the archives whose tables of contents it
// read, and the test unlocks.
#pragma once

#include "port.h"

struct InterfaceHeader;

/** A pack archive whose table of contents the registry read at start-up. */
struct Archive {
    s32 kind;      ///< the content kind it holds
    u32 type;      ///< the pack type of its entries
    char name[64]; ///< its name, without extension
    u8 has[128];   ///< bit (id % 8) of byte (id / 8): pack id 0 to 1023 present with that type
    u32 maxId;     ///< the highest such id + 1; 0 when none or unreadable
};

/** The archives, fixed once the start-up has run. */
enum : s32 { PORT_ARCHIVE_CARS = 0, PORT_ARCHIVE_ITEMS = 1 };
const Archive& PortContent_Archive(s32 which);

/** Archive names as the loader is given them: by their last path component, in any case. */
bool PortContent_SameArchive(const char* name, const Archive& archive);

/**
 * Applies the kind's test unlock switch (ZOLT_TEST_UNLOCK_CARS and its kin)
 * once per process; the menu widening calls it when a screen that tests the
 * kind's unlocks by index is made, after the saved game was loaded.
 */
void TestUnlock(s32 kind);

/**
 * Whether a screen tests the unlock code variable `code` with an index taken
 * from a screen variable (for 101, the tracks, also any of 4352 to 4607).
 */
s32 TestsUnlockByVar(const InterfaceHeader* header, u32 code);

// ---------------------------------------------------------------------------
// The track table: which progression offers which registered tracks.

/** A world select's level objects: the progression they start and their variables. */
struct TrackSelect {
    u32 prog; ///< the progression the level objects start (0 to 63)
    u32 lvar; ///< the variable holding the level to start
    u32 tvar; ///< the variable holding the track whose unlock byte shows the object
};

/** What the registry knows of one progression. */
struct Family {
    s8 known;     ///< 1 once learned
    s32 first;    ///< the track of level 0
    s32 last;     ///< the track of its last level before the extension
    u32 levels;   ///< its level count before the extension
    u32 numExtra; ///< registered tracks added
    u32* extra;   ///< the registered tracks added, ascending; level `levels` + k plays extra[k]
};

/** Progressions 0 to 63 have families; none past them. */
constexpr u32 PORT_CONTENT_FAMILIES = 64;

/** The family of progression `prog`; null for 64 and above. */
const Family* PortContent_Family(u32 prog);

/** 1 after storing the screen's track select into `ts`: the first object that has one wins; 0 when none. */
s32 FindTrackSelect(const InterfaceHeader* header, TrackSelect* ts);

/**
 * Zeroed storage for what the content builds for the game's records (widened
 * lists, progression scripts): kept for the run, in the game's heap, listed as
 * built storage so pack words and table reads may name it. Null when none is left.
 */
void* PortContent_Alloc(u64 bytes);
