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
