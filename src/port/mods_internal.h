// mods_internal.h -- what the mods components share: the list entry, the
// rules for the file names a mod may hold, the packer's check file and the
// digests it lists.
#pragma once

#include <cstddef>

#include "jsonc.h"
#include "mods.h"

/** One mod of the list, which is kept in load order. */
struct Mod {
    PortModInfo info;
    char* dir;     ///< the mod's folder, ending in "/" (owned)
    JsonNode* doc; ///< the parsed mod.jsonc (owned); the manifest is read from it
    int cycle;     ///< 1 when placed although its "after" list could not be honoured
};

/** Mod i in load order, or null out of range; valid until the next scan. */
Mod* PortMods_Entry(int i);

/**
 * A name that stays inside the mod's folder: not empty, no leading "/", no
 * "\" or ":", no segment ".." and no empty one but after a final "/".
 */
bool PortMods_SafeName(const char* name);
/**
 * A name of a kind of file a mod holds: no segment begins with "." and the
 * ending is one of the packer's (.json .jsonc .png .wav .gltf .glb .bin .mid
 * .md .txt .ogg .mp3 .flac, any case).
 */
bool PortMods_AllowedName(const char* name);

/**
 * Whether a parsed check.json is the packer's, for the mod `modId`.
 *
 * \returns null when acceptable, else the reason as the user reads it.
 */
const char* PortMods_CheckManifest(const JsonNode* check, const char* modId);

/** SHA-256 as 64 lower-case hex digits and a terminator. */
using PortModsDigest = char[65];
void PortMods_Sha256(const void* data, size_t size, PortModsDigest out);
/**
 * Whether a check.json "files" member (an object with "size" and "sha256")
 * describes a file of `size` bytes with the digest `digest`.
 */
bool PortMods_Listed(const JsonNode* member, u64 size, const char* digest);

/** The reason in SDL's error text: what follows its last ": ". */
const char* PortMods_ErrorReason();

/** `text` with every control byte replaced by "?", for report and log lines. */
void PortMods_Printable(char* text);

/**
 * Hears each step of an install that changes the mods folder ("write" with
 * the file's path, "aside" and "place" with the folder moved), before it is
 * taken. The game never sets it (one test of a null pointer a step); crash
 * tests end their process from it.
 */
extern void (*g_modsInstallWatch)(const char* step, const char* path);

/** Whether mod i is on: enabled, and ZOLT_MODS is not "0". False out of range. */
bool PortMods_On(int i);

/** Adds a line to the report (logged when the report lacks it) until the next rebuild. */
void PortMods_Report(const char* fmt, ...) PORT_PRINTF(1, 2);

/**
 * Writes the writer's text to "<path>.tmp", synced, and moves it over `path`.
 *
 * \returns 1 when written; 0 with "mods: can't write %s: %s" in the log.
 */
int PortMods_WriteWhole(const char* path, const JsonWriter& w);

/** Whether ZOLT_MODS_LOG was set at the first Port_ModsInit. */
bool PortMods_Logging();

/**
 * Whether `key` is a pack link ("base://" archive "/" type name "_" id) of the
 * pack `archive` (any case, whole length) of that type and id.
 *
 * \returns what follows the link and its "/" ("" at the end), or null.
 */
const char* PortMods_PackLink(const char* key, const char* archive, u32 type, u32 id);
