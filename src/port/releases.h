// releases.h -- the player's copies of the game: which release a folder or
// disc image holds, the copies and choices kept in sources.cfg, the first copy
// found before there is a sources.cfg, and the case-insensitive path lookup
// that the data check, the disc layer and the mixed builds share.
#pragma once

#include <SDL3/SDL.h>

#include <string_view>

#include "fileio.h"
#include "port.h"
#include "port_services.h"

/** Release indices: every copy is addressed by one of these and by its key. */
enum : int { PORT_RELEASE_GC = 0, PORT_RELEASE_PC = 1, PORT_RELEASE_PS2 = 2, PORT_RELEASE_PROTO = 3 };
constexpr int PORT_RELEASES = 4;
/** The release keys of sources.cfg, by release index. */
constexpr const char* kReleaseKeys[PORT_RELEASES] = {"gc", "pc", "ps2", "ps2beta"};
/** The names the player sees, by release index. */
constexpr const char* kReleaseNames[PORT_RELEASES] = {"GameCube", "PC", "PlayStation 2", "PS2 prototype (beta)"};
/** The launcher's pages, by number, as sources.cfg names them. */
constexpr const char* kLauncherTabs[] = {"play", "games", "saves", "convert", "mods", "settings"};
constexpr int PORT_LAUNCHER_TABS = 6;

/** What sources.cfg holds: the copies and the player's choices. */
struct Sources {
    char* path[PORT_RELEASES] = {}; // absolute folder or image path of each imported copy (owned), or null
    int play = -1;     // release 0-2 chosen to play, -1 none; the prototype is never played by itself
    int mix = 0;       // 1: the mixed game "ultimate" is played instead of one copy
    int skip = 0;      // 1: start without the launcher window
    int tab = -1;      // launcher page last shown, -1 none
    int proto = 0;     // prototype mode 0-3
    int ifacePS2 = 0;  // 1: the mixed game uses the PS2's menus
};

/**
 * Find `rel` ("/"-separated, relative) under `dir`, one component at a time:
 * a component spelled exactly as it exists is taken as it is, any other is
 * matched without regard to case against the folder's listing, the first
 * match in listing order winning.
 *
 * \returns the path as stored on disk (free with SDL_free); a copy of `dir`
 *          for an empty `rel`; null when a component is missing.
 * \threadsafety Any thread.
 */
char* Port_FindNoCase(const char* dir, const char* rel);

/** The version word of the PS2 shared archive in `dir` ("QPS/ENGLISH/" or the root), 0 when none can be read. */
u32 PS2Version(const char* dir);

/**
 * Which release `path` holds. The prototype (versions 177 and 179) is taken
 * without the data check; any other goes through `check`.
 *
 * \param found receives the data path to store for the copy (free with
 *              SDL_free), null for -1 and -2.
 * \returns 0-3; -1 for no game data; -2 for a PS2 copy the data check refuses.
 */
int SourceOf(Port_DataCheck check, const char* path, char** found);

/** Frees the paths and sets every field to its empty value. */
void FreeSources(Sources* s);
/** Reads a sources.cfg text into `s` (cleared first); later lines override earlier ones. */
void ReadSources(Sources* s, const char* text, size_t size);
/**
 * What is wrong with a sources.cfg text: a byte that is no text, or a line
 * that begins with no key the file holds.
 *
 * \returns false for a sound text; true, with the first fault in `why`, else.
 */
bool SourcesDamage(const char* text, size_t size, char* why, size_t whySize);
/**
 * Reads the preference folder's sources.cfg into `s` (cleared first). A
 * damaged file is read as far as it goes, logged, and what is wrong with it
 * goes to `damage` (as SourcesDamage says it); `damage` is emptied otherwise.
 *
 * \returns false when there is no file to read.
 */
bool LoadSources(Sources* s, char* damage = nullptr, size_t damageSize = 0);
/** The text of sources.cfg for `s` (free with SDL_free), or null when memory runs out. */
char* SourcesText(const Sources* s);
/**
 * Writes sources.cfg from `s` through a synced "sources.cfg.tmp"; a failure
 * logs "sources.cfg: ..." and leaves the old file as it was.
 */
bool SaveSources(const Sources* s);

/**
 * Reads sources.cfg into `s`; only when there is none to read (an empty one
 * is read), finds a first copy: datadir.txt in the preference folder, then
 * `search`. The first that is a GameCube, PC or PS2 copy becomes the copy to
 * play, stored absolute, and sources.cfg is written at once. A damaged
 * sources.cfg that chooses no copy is searched past the same way, but kept:
 * a copy found then plays without being written; `damage` describes the file
 * (see LoadSources).
 */
void FindSources(Sources* s, Port_DataCheck check, Port_DataSearch search, char* damage = nullptr,
                 size_t damageSize = 0);

/** The preference folder's file `name` (free with SDL_free), or null without a preference folder. */
char* PrefFile(const char* name);
/** The launcher page whose key is `name` in any case, or -1. */
int TabNamed(const char* name);
/** Whether `name`, found in any case, is a regular file under `dir`. */
bool IsFile(const char* dir, const char* name);
/** `path` made absolute against the current folder (free with SDL_free). */
char* Absolute(const char* path);

/** Where SumEntry adds up a folder's size. */
struct SumState {
    u64 total = 0;
    PortWalk walk;
};
/**
 * A folder-listing callback (SDL_EnumerateDirectory, user data a SumState)
 * that adds the sizes of every file below the folder to `total`.
 */
SDL_EnumerationResult SDLCALL SumEntry(void* userdata, const char* dirname, const char* fname);

/** The folder of the converted copy of release `key` (free with SDL_free), or null without a preference folder. */
char* Port_ConvertedDir(const char* key);

/**
 * The next non-empty line of a sources.cfg text: lines end at CR or LF, and a
 * line that holds a control byte other than a tab (a NUL, say) is no text and
 * is skipped. Answers false at the end of the text.
 */
bool Port_NextConfigLine(const char** at, const char* end, std::string_view* line);
