// mods_writer.h -- mods as the outside packer makes them: a mod's files with
// its manifest and a check.json of real sizes and SHA-256 digests, written
// as a folder of the mods folder or packed into a ".qmod" zip of stored
// entries. Tests build their variants (a deflated entry, bad names, files
// check.json doesn't match, a trailing comment) from the same pieces.
#pragma once

#include <string>
#include <vector>

#include "port.h"
#include "port_services.h"

namespace ModsWriter {

/** One file of a mod: its "/"-separated name in the mod and its bytes. */
struct File {
    std::string name;
    std::string bytes;
};

/** A mod: mod.jsonc made from its fields (or given whole), and its other files. */
struct Mod {
    std::string id = "uid://sample";
    std::string name;     // the manifest's "name"; empty: none
    std::string members;  // further members of mod.jsonc, as JSON text ("\"after\": [\"uid://a\"]")
    std::string manifest; // when not empty, the whole mod.jsonc instead
    std::vector<File> files;
};

/** The mod's mod.jsonc. */
std::string Manifest(const Mod& mod);
/** The packer's check.json for mod `id` listing `files` (mod.jsonc among them) with their sizes and digests. */
std::string CheckJson(const std::string& id, const std::vector<File>& files);
/** Every file of the mod as the packer ships it: mod.jsonc, the others, check.json last. */
std::vector<File> Files(const Mod& mod);
/** Writes the files into the folder `dir`, making it and the folders the names need. */
bool WriteFolder(const std::string& dir, const std::vector<File>& files);

/** One entry of a package; a name ending in "/" is a folder entry. */
struct Entry {
    std::string name;
    std::string bytes;
    bool deflate = false; // compressed with zlib's deflate (method 8) instead of stored
};
/**
 * A zip archive of the entries, in order: local headers with their data, the
 * central directory and the end record, then `trailing` bytes of comment
 * (the end record counts up to 65,535 of them).
 */
std::vector<u8> Zip(const std::vector<Entry>& entries, size_t trailing = 0);
/** The entries of the mod's files, stored. */
std::vector<Entry> Entries(const std::vector<File>& files);
/** The mod packed as the packer packs it. */
std::vector<u8> Package(const Mod& mod);

/**
 * Points ZOLT_MODS_DIR at a new folder holding one checked mod and scans it,
 * so that Port_ModsActive answers 1; answers the folder.
 */
std::string TurnOnAMod();
/** Unsets ZOLT_MODS_DIR and scans the preference folder's (empty) mods folder. */
void TurnOffMods();

/**
 * Points ZOLT_MODS_DIR at a new folder holding one mod whose "music" gives
 * `tracks` (each file copied into the mod; an intro entry goes with the
 * track after it) for the packs `archive` of that type and each of the ids, and scans it.
 */
std::string MusicMod(const std::string& archive, u32 type, const std::vector<u32>& ids,
                     const std::vector<PortModMusic>& tracks);

/** The mod of testland.qmod, uid://testland. */
/** The testland mod; with a level text, its track takes it as good.json. */
Mod TestlandMod(const std::string& level = "");

} // namespace ModsWriter
