// mods.h -- the mods folder: the mods found in it, checked against their
// packer's file list and put in load order, the problems the user is shown,
// mods.jsonc (the user's order and the mods turned off), and installing
// ".qmod" packages into it.
//
// Everything here runs on the main thread. The list has no lock: the pack
// hooks that read it on the loading thread do so under the giant lock.
#pragma once

#include "port.h"

/** One mod as the launcher shows it and online play fingerprints it. */
struct PortModInfo {
    const char* id;          ///< "uid://" and a name (borrowed from the manifest)
    const char* name;        ///< the manifest's "name", else the id
    const char* version;     ///< the manifest's texts, else ""
    const char* author;
    const char* description;
    char* folder;            ///< the folder's own name in the mods folder (owned)
    int enabled;             ///< 0 when mods.jsonc or the user turned it off
    int checked;             ///< 1 when every file check.json lists is there as the packer checked it
    int problems;            ///< report lines that name this mod as the one that loses or is unchecked
};

/**
 * The mods folder: ZOLT_MODS_DIR when set and not empty, else "mods/" in the
 * preference folder; always ending in a separator.
 *
 * \returns a path to free with SDL_free, or null without a preference folder.
 */
char* Port_ModsDir();

/**
 * Scans the mods folder once per run (later calls do nothing) and logs how
 * many mods it holds; with ZOLT_MODS_LOG set (read here, once) each of them.
 */
void Port_ModsInit();

/**
 * Drops the list and the report and builds both again from the folder; every
 * PortModInfo handed out before is gone.
 *
 * \returns the number of mods found.
 */
int Port_ModsScan();

int Port_ModsCount();
/** Mod i in load order, or null out of range; valid until the next scan. */
const PortModInfo* Port_ModsInfo(int i);
/** Turns mod i on or off (out of range does nothing); nothing is written until Port_ModsSave. */
void Port_ModsSetEnabled(int i, int enabled);
/** Moves mod i to position `to`, the mods between shifting by one; out of range does nothing. */
void Port_ModsMove(int i, int to);
/**
 * Writes mods.jsonc (the load order and the mods turned off), making the mods
 * folder when missing.
 *
 * \returns 1 when written; 0 with a "mods: can't write" line in the log.
 */
int Port_ModsSave();
/** Deletes mod i's folder and scans again; 1 when the folder is gone, 0 for an index out of range. */
int Port_ModsRemove(int i);

int Port_ModsReportCount();
/** Report line i (borrowed until the report changes), or null out of range. */
const char* Port_ModsReportLine(int i);

/**
 * 1 when ZOLT_MODS is not exactly "0" (read on every call) and at least one
 * mod is enabled: a mod is on only then.
 */
s32 Port_ModsActive();

/**
 * Unpacks a ".qmod" package into the mods folder, after checking every entry
 * against the package's check.json, and swaps it in under the mod's name.
 * The mods folder is scanned again whatever the outcome.
 *
 * \param err receives the reason of a refusal (cut to errSize, terminator included).
 * \returns 1 when the mod is installed, 0 otherwise.
 */
int Port_ModsInstall(const char* package, char* err, u32 errSize);

/**
 * Brings the content numbers file at `path` up to date with the cars, items
 * and tracks the mods that are on bring: each gets or keeps its entry (the
 * last mod to list an id wins), and the entries of mods gone or off are
 * marked "active": false so their numbers stay. An unreadable file is left
 * as it is (logged); the file is written only when an entry changed.
 * Called once at start-up, before the file is read and numbered.
 */
void Port_ModsSyncLock(const char* path);

/**
 * The level file a mod gives for the track with content id `trackId`: the
 * last mod that is on and names one wins; a "level" that is no file of its
 * mod is reported and passed over.
 *
 * \returns a path to free with SDL_free, or null.
 */
char* Port_ModsTrackLevel(const char* trackId);
