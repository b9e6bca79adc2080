// start_shortcut.h -- online play's moves of the open top-level screen, and
// the ZOLT_START shortcut into a menu, a world, car or item select, or a race.
#pragma once

#include "common.h"
#include "iface_script.h"

constexpr u32 START_MAX_SCREENS = 512; // screens the shortcut's search collects

/** 1 when a slot in use shows `header`. */
s32 Port_InterfaceIsUp(const InterfaceHeader* header);
/** Takes the open top-level screen back to `header` when it is in its history (cut there); 0 when not. */
s32 Port_InterfaceGoBack(const InterfaceHeader* header);
/** Moves the open top-level screen to `header`: back through its history when there, else forward. */
void Port_InterfaceGoto(const InterfaceHeader* header);
/**
 * Makes the selection screen `header` (or its child screen of that `id`) open
 * at entry `n` of `count`: the constants counting `count` or `retail` entries
 * shift with the screen's list.
 */
void StartAt(const InterfaceHeader* header, u16 id, s32 n, u32 count, u32 retail);
/** Forgets the shortcut's state, as at start-up: the next title screen may take it again. */
void Port_StartReset();

// The content registry's part in the shortcut.
/** Learns the tracks the menus reached from `title` offer. */
void Port_ContentLearnTracks(InterfaceHeader* title);
/** The level of progression `progression` that plays registered track `track`; -1 none. */
s32 Port_ContentLevelOfTrack(s32 progression, s32 track);
/** Widens the world select and moves its level windows so `level` is in the middle; 0 when it has no track select. */
s32 Port_ContentTrackSelectAt(InterfaceHeader* worldSelect, s32 level);
/** Widens the screen's lists for the registered content. */
void Port_ContentPatchInterface(InterfaceHeader* header);
