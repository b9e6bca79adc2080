// port_content.h -- the content registry: a stable number, a textual id and a
// live unlock byte for every car, track and item the running game offers.
//
// Each kind numbers its base entries from 0 (the retail ones first, then, for
// cars, the car archive's further cars) and its registered entries after
// them. A base entry's id is the kind's pattern followed by its number in
// decimal; a registered entry has the id it was registered with, and the
// numbers file (ids.lock) keeps its number for good. The registry is filled
// once at start-up and never shrinks while the game runs.
//
// Every function runs on the game thread or the loading thread under the
// giant lock; the registry has no lock of its own. Texts it hands out stay
// valid until Port_ContentReset.
#pragma once

#include "port.h"

struct JsonNode;
struct NetReader;
struct NetWriter;

/** Content kinds; any other number is no kind, and every function says what it answers for one. */
enum : s32 {
    PORT_CONTENT_CAR = 0,
    PORT_CONTENT_TRACK = 1,
    PORT_CONTENT_ITEM = 2,
    PORT_CONTENT_KINDS = 3,
};

/** The most entries a kind may register, placeholders included; numbers stop 4,096 past the base count. */
constexpr u32 PORT_CONTENT_MAX_REGISTERED = 4096;
/** The longest id, in bytes. */
constexpr u32 PORT_CONTENT_MAX_ID = 255;

/** One entry to register. The registry copies every text; the caller keeps its record. */
struct PortContentEntry {
    const char* id;        ///< non-empty, at most 255 bytes
    s32 number;            ///< the number wanted, or -1 for the next free one
    s32 alias;             ///< the base entry whose data it uses (below the base count), or -1
    s8 def;                ///< default unlock byte
    s8 reserved;           ///< 1: a placeholder that holds its number and offers nothing
    const char* name;      ///< name shown in menus, or null
    const char* suffix;    ///< text shown after the name, or null
    const char* thumbnail; ///< picture link, or null
    const char* world;     ///< a track's world, or null
    const char* data;      ///< link to the entry's own data, or null
};

// ---------------------------------------------------------------------------
// Counts.

/**
 * The number of entries of a kind: its base count plus its registered entries.
 *
 * \returns the count; 0 for no such kind.
 * \threadsafety Under the giant lock.
 * \sa Port_ContentBaseCount, Port_ContentRetailCount
 */
u32 Port_ContentCount(s32 kind);

/**
 * The base count of a kind: the larger of its retail count and the count set
 * at start-up.
 *
 * \returns the base count; 0 for no such kind.
 * \threadsafety Under the giant lock.
 * \sa Port_ContentSetBaseCount
 */
u32 Port_ContentBaseCount(s32 kind);

/**
 * The retail count of a kind: 33 cars, 57 tracks, 12 items.
 *
 * \returns the retail count; 0 for no such kind.
 * \threadsafety Under the giant lock.
 */
u32 Port_ContentRetailCount(s32 kind);

/**
 * Whether entry `i` is a placeholder: a registered entry that holds its
 * number but has no id, no data and no unlock byte.
 *
 * \returns 1 for a reserved entry, 0 for any other entry, a number past the
 *          count or no such kind.
 * \threadsafety Under the giant lock.
 */
s32 Port_ContentReserved(s32 kind, u32 i);

/**
 * Set a kind's base count to the larger of its retail count and `n`, and grow
 * the live unlock bytes to the new count. Refused, with "content: %s: the
 * count is set before anything is registered" logged, once anything of the
 * kind is registered.
 *
 * \threadsafety Under the giant lock.
 * \sa Port_ContentBaseCount
 */
void Port_ContentSetBaseCount(s32 kind, u32 n);

// ---------------------------------------------------------------------------
// Registration.

/**
 * Register one entry of a kind. A number past the count fills the gap with
 * placeholders; a refusal registers nothing and logs why (an empty or null id,
 * no such kind and no memory log nothing).
 *
 * \returns the entry's number; -1 when it was refused.
 * \threadsafety Under the giant lock.
 * \sa Port_ContentRegister
 */
s32 Port_ContentRegisterEntry(s32 kind, const PortContentEntry* entry);

/**
 * Register an entry under the next free number, with no texts.
 *
 * \returns the entry's number; -1 when it was refused.
 * \threadsafety Under the giant lock.
 * \sa Port_ContentRegisterEntry
 */
s32 Port_ContentRegister(s32 kind, const char* id, s32 alias, s8 def);

// ---------------------------------------------------------------------------
// Lookups.

/**
 * Write entry `i`'s id into `buf`, cut to `size` bytes with its terminator.
 *
 * \returns 1 after writing it; 0, writing nothing, for a placeholder, a number
 *          past the count or no such kind.
 * \threadsafety Under the giant lock.
 * \sa Port_ContentIndexOf
 */
s32 Port_ContentIdOf(s32 kind, u32 i, char* buf, u32 size);

/**
 * Find the entry an id names: a registered entry's id exactly, or the kind's
 * pattern followed by a decimal number below the base count, written without
 * sign, blank, leading zero or anything after it.
 *
 * \returns 1 with the number in `*index`; 0 when no entry has that id (also
 *          for a null id or no such kind).
 * \threadsafety Under the giant lock.
 * \sa Port_ContentIdOf
 */
s32 Port_ContentIndexOf(s32 kind, const char* id, u32* index);

/**
 * The base entry whose data entry `i` uses.
 *
 * \returns `i` for a base entry, the alias of a registered one (-1 for none),
 *          0 for a placeholder, -1 for a number past the count or no such kind.
 * \threadsafety Under the giant lock.
 */
s32 Port_ContentDataOf(s32 kind, u32 i);

/**
 * How a registered entry shows in menus: its name, suffix and thumbnail (each
 * possibly null), owned by the registry. Any pointer may be null.
 *
 * \returns 1 for a registered entry; 2, storing three nulls, for a
 *          placeholder; 0, storing nothing, for a base entry, a number past
 *          the count or no such kind.
 * \threadsafety Under the giant lock.
 */
s32 Port_ContentLook(s32 kind, u32 i, const char** name, const char** suffix, const char** thumbnail);

/** The link to a registered entry's own data; null for any other entry. \threadsafety Under the giant lock. */
const char* Port_ContentDataLink(s32 kind, u32 i);

/** The world a registered track loads; null for any other entry. \threadsafety Under the giant lock. */
const char* Port_ContentWorld(s32 kind, u32 i);

// ---------------------------------------------------------------------------
// Live unlock bytes: 0 locked, anything else unlocked (values other than 1
// are kept as they are). A retail entry's byte mirrors the game's own.

/**
 * The live unlock byte of entry `i`.
 *
 * \returns the byte; 0 for a placeholder, a number past the count or no such kind.
 * \threadsafety Under the giant lock.
 * \sa Port_ContentSetUnlocked
 */
s8 Port_ContentUnlocked(s32 kind, u32 i);

/**
 * Set the live unlock byte of entry `i`, and for a retail entry the game's
 * own byte too when it is bound. Placeholders, numbers past the count and no
 * such kind are ignored.
 *
 * \threadsafety Under the giant lock.
 * \sa Port_ContentUnlocked
 */
void Port_ContentSetUnlocked(s32 kind, u32 i, s8 v);

/**
 * Unlock entry `i` for this run only (the test unlock switches): the byte it
 * had is remembered, and every save stores that byte in place of the live
 * one until a saved game is loaded. Numbers past the count are ignored.
 *
 * \threadsafety Under the giant lock.
 * \sa Port_ContentSavedByte, Port_ContentUndoTestUnlocks
 */
void Port_ContentTestUnlock(s32 kind, u32 i);

/**
 * The byte a save stores for entry `i`: the live one, or for an entry a test
 * switch unlocked, the one it had before.
 *
 * \threadsafety Under the giant lock.
 */
s8 Port_ContentSavedByte(s32 kind, u32 i);

/**
 * In a copy of the game's own unlock bytes about to be saved (retail cars,
 * tracks and items; a null array is passed over), put back the bytes the
 * test switches changed.
 *
 * \threadsafety Under the giant lock.
 */
void Port_ContentUndoTestUnlocks(s8* cars, s8* tracks, s8* items);

/**
 * Bind the game's own unlock bytes of the retail cars, tracks and items; each
 * array holds at least the kind's retail count. Called once at start-up, after
 * Port_ContentInit.
 *
 * \threadsafety Under the giant lock.
 * \sa Port_ContentFromGameData
 */
void Port_ContentBindGameData(s8* cars, s8* tracks, s8* items);

/**
 * Set every live unlock byte to its default: the retail ones from the game's
 * own bytes, further base entries to 0, registered ones to their default (0
 * for a placeholder). Called after binding, after loading a saved game and at
 * the end of an online session.
 *
 * \threadsafety Under the giant lock.
 */
void Port_ContentFromGameData();

// ---------------------------------------------------------------------------
// The live slot: the save slot whose kept unlocks the next JSON save write refreshes.

/**
 * Remember the save slot (0 to 7) the game is saving into; -1 for none.
 *
 * \threadsafety Under the giant lock.
 * \sa Port_ContentTakeLiveSlot
 */
void Port_ContentNoteLiveSlot(s32 slot);

/**
 * The remembered save slot, which becomes -1 again: a save write that follows
 * no game save finds none and leaves the kept unlocks as they are.
 *
 * \returns the slot, or -1.
 * \threadsafety Under the giant lock.
 * \sa Port_ContentNoteLiveSlot, Port_ContentStoreKept
 */
s32 Port_ContentTakeLiveSlot();

// ---------------------------------------------------------------------------
// The online stash.

/**
 * With `restore` 0, keep a copy of every kind's live bytes past its retail
 * ones (replacing the previous copy); with any other value, copy them back.
 * The copy lasts until the next one or Port_ContentReset, so an online session
 * bracketed by the two undoes whatever it unlocked.
 *
 * \threadsafety Under the giant lock.
 */
void Port_ContentStash(s32 restore);

/**
 * Return the registry to its state before start-up: no registered entries,
 * no live bytes, no stash, the retail base counts, nothing bound, no live slot.
 *
 * \threadsafety Under the giant lock.
 */
void Port_ContentReset();

// ---------------------------------------------------------------------------
// The numbers file and kept unlocks.

/**
 * Read the numbers file at `path`, give a number to every entry without one,
 * register its entries and write it back when numbers were given or a "next"
 * value changed (through "<path>.tmp", synced, then moved over it). Every
 * entry that is renumbered, left out or numbered is logged; a file that cannot
 * be written logs "content: %s can't be written" and the registrations stand.
 *
 * \returns the entries registered that are not placeholders; 0 for a null
 *          path or a file that cannot be read (nothing logged or written); -1
 *          for a file that is not a JSON object (logged, nothing registered,
 *          the file left as it is).
 * \threadsafety Under the giant lock, once at start-up.
 */
s32 Port_ContentLoadLock(const char* path);

/**
 * Set the live bytes of every entry past the retail ones to their defaults,
 * then to the values `kept` holds for their ids ({"unlocked": bool, "value":
 * byte}, a boolean or a byte). A null `kept` just resets them.
 *
 * \threadsafety Under the giant lock.
 * \sa Port_ContentStoreKept
 */
void Port_ContentLoadKept(const JsonNode* kept);

/**
 * Store the live bytes of every entry past the retail ones that has an id
 * into the kept object `*kept` (created when null), one member per id under
 * the kind's section; a stored member moves to the end of its section, and
 * members of ids the registry does not know stay.
 *
 * \threadsafety Under the giant lock.
 * \sa Port_ContentLoadKept, Port_ContentTakeLiveSlot
 */
void Port_ContentStoreKept(JsonNode** kept);

/**
 * The entries of a kind past its retail ones that `kept` marks as unlocked.
 *
 * \returns the count; 0 for no such kind, a null `kept` or no section of the kind.
 * \threadsafety Under the giant lock.
 */
u32 Port_ContentKeptUnlocked(s32 kind, const JsonNode* kept);

// ---------------------------------------------------------------------------
// Online choices: a car or item choice travels as the base number whose data
// the entry uses, then the registered entry's id (5 to 260 bytes).

/**
 * Append the encoding of entry `n` of a kind to `w` (a negative `n`, for no
 * choice, goes as it is).
 *
 * \threadsafety Under the giant lock.
 * \sa Port_ContentReadChoice
 */
void Port_ContentWriteChoice(NetWriter* w, s32 kind, s32 n);

/**
 * Read one encoded choice from `r` and answer the entry to use here: the local
 * number of a known id, else the base number received (logging that the
 * other player's entry isn't here), else the kind's fallback (car 0, or -1).
 * A cut message clears the reader's ok and still answers a base number or the
 * fallback.
 *
 * \threadsafety Under the giant lock.
 * \sa Port_ContentWriteChoice
 */
s32 Port_ContentReadChoice(NetReader* r, s32 kind);

// ---------------------------------------------------------------------------
// Pack sources.

/**
 * The id of the pack a load of (`name`, `type`, `id`) reads: a registered
 * car's load reads its alias's car pack, or what its data link names. The
 * archive it reads from may differ too (Port_ContentPackSource says which).
 *
 * \threadsafety Under the giant lock.
 */
u32 Port_ContentPackId(const char* name, u32 type, u32 id);

// ---------------------------------------------------------------------------
// Start-up and the track table.

/** Fill the registry once per process, before the game binds its unlock bytes. */
void Port_ContentInit();
/**
 * The track that value `local` of a world select's track variable stands for
 * in progression `prog`: past the progression's last base track, the
 * registered tracks it offers in order; otherwise `local` itself.
 */
u32 Port_ContentTrackAt(u32 prog, u32 local);
